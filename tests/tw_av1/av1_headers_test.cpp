// Sequence and frame headers of streams from real encoders (libaom, SVT-AV1, avifenc), checked
// element by element against what ffmpeg's trace_headers read from the same bytes
// (tests/fixtures/av1/make_fixtures.sh).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "tw_protocols/av1/av1_decode.h"
#include "tw_raster/raster_fixtures.h"

using raster_fixtures::Fixture;

namespace {

// Turns the recorded trace of one fixture into a lookup table, one name=value pair per text line.
// A line such as frame.base_q_idx=100 gives the key frame.base_q_idx and the number 100. Values go
// through atoll, so text that is not a number is stored as 0 rather than reported.
std::map<std::string, i64> Facts(const std::string &name) {
  std::map<std::string, i64> facts;
  std::string text = Fixture("av1", name + ".facts");
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline still counts: its end becomes the end of the text, and the
    // step below then moves past the size and ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // The split is at the first equals sign. A line without one, including an empty line, adds
    // nothing.
    size_t eq = line.find('=');
    // A repeated name (one per operating point) keeps its last value, as the record does.
    if (eq != std::string::npos) facts[line.substr(0, eq)] = atoll(line.substr(eq + 1).c_str());
    at = end + 1;
  }
  return facts;
}

// Ties a key of the facts table to a function that recomputes that number from the parsed headers.
// A function is needed because the headers keep some elements in another form than the trace, such
// as a size instead of a size minus one.
struct FieldCheck {
  const char *trace_name;
  std::function<i64(const Av1SequenceHeader &, const Av1FrameHeader &)> value;
};

// The prefix joins the name at compile time, so "still_picture" is looked up as
// "seq.still_picture". The expression sees only s here and only f in FRM, and its result is
// converted to i64 to match the facts.
#define SEQ(name, expr) {"seq." name, [](const Av1SequenceHeader &s, const Av1FrameHeader &) -> i64 { return (expr); }}
#define FRM(name, expr) {"frame." name, [](const Av1SequenceHeader &, const Av1FrameHeader &f) -> i64 { return (expr); }}

// Entries that are not plain copies undo the parser's derivations. A stored 2 in the two seq_force
// fields means the choose flag was set. tx_mode is rebuilt as 0 for a lossless frame, 2 when the
// mode is selectable and 1 otherwise. seq_level_idx holds the last operating point's level, so
// with several points the entry for index 0 gives -1, which no coded level equals.
const FieldCheck kChecks[] = {
    SEQ("seq_profile", s.seq_profile),
    SEQ("still_picture", s.still_picture),
    SEQ("reduced_still_picture_header", s.reduced_still_picture_header),
    SEQ("seq_level_idx[0]", s.operating_points_cnt == 1 ? s.seq_level_idx : -1),
    SEQ("timing_info_present_flag", s.timing_info_present_flag),
    SEQ("decoder_model_info_present_flag", s.decoder_model_info_present_flag),
    SEQ("operating_points_cnt_minus_1", s.operating_points_cnt - 1),
    SEQ("operating_point_idc[0]", s.operating_point_idc[0]),
    SEQ("max_frame_width_minus_1", s.max_frame_width - 1),
    SEQ("max_frame_height_minus_1", s.max_frame_height - 1),
    SEQ("frame_id_numbers_present_flag", s.frame_id_numbers_present_flag),
    SEQ("use_128x128_superblock", s.use_128x128_superblock),
    SEQ("enable_filter_intra", s.enable_filter_intra),
    SEQ("enable_intra_edge_filter", s.enable_intra_edge_filter),
    SEQ("enable_interintra_compound", s.enable_interintra_compound),
    SEQ("enable_masked_compound", s.enable_masked_compound),
    SEQ("enable_warped_motion", s.enable_warped_motion),
    SEQ("enable_dual_filter", s.enable_dual_filter),
    SEQ("enable_order_hint", s.enable_order_hint),
    SEQ("enable_jnt_comp", s.enable_jnt_comp),
    SEQ("enable_ref_frame_mvs", s.enable_ref_frame_mvs),
    SEQ("seq_choose_screen_content_tools", s.seq_force_screen_content_tools == 2),
    SEQ("seq_force_screen_content_tools", s.seq_force_screen_content_tools),
    SEQ("seq_choose_integer_mv", s.seq_force_integer_mv == 2),
    SEQ("seq_force_integer_mv", s.seq_force_integer_mv),
    SEQ("order_hint_bits_minus_1", (i64)s.OrderHintBits - 1),
    SEQ("enable_superres", s.enable_superres),
    SEQ("enable_cdef", s.enable_cdef),
    SEQ("enable_restoration", s.enable_restoration),
    SEQ("high_bitdepth", s.BitDepth > 8),
    SEQ("mono_chrome", s.mono_chrome),
    SEQ("color_primaries", s.color_primaries),
    SEQ("transfer_characteristics", s.transfer_characteristics),
    SEQ("matrix_coefficients", s.matrix_coefficients),
    SEQ("color_range", s.color_range),
    SEQ("subsampling_x", s.subsampling_x),
    SEQ("subsampling_y", s.subsampling_y),
    SEQ("separate_uv_delta_q", s.separate_uv_delta_q),
    SEQ("film_grain_params_present", s.film_grain_params_present),
    FRM("disable_cdf_update", f.disable_cdf_update),
    FRM("allow_screen_content_tools", f.allow_screen_content_tools),
    FRM("allow_intrabc", f.allow_intrabc),
    FRM("use_superres", f.use_superres),
    FRM("tile_cols_log2", f.TileColsLog2),
    FRM("tile_rows_log2", f.TileRowsLog2),
    FRM("tile_size_bytes_minus1", f.TileSizeBytes - 1),
    FRM("context_update_tile_id", f.context_update_tile_id),
    FRM("base_q_idx", f.base_q_idx),
    FRM("delta_q_y_dc.delta_q", f.DeltaQYDc),
    FRM("delta_q_u_dc.delta_q", f.DeltaQUDc),
    FRM("delta_q_u_ac.delta_q", f.DeltaQUAc),
    FRM("delta_q_v_dc.delta_q", f.DeltaQVDc),
    FRM("delta_q_v_ac.delta_q", f.DeltaQVAc),
    FRM("using_qmatrix", f.using_qmatrix),
    FRM("segmentation_enabled", f.segmentation_enabled),
    FRM("delta_q_present", f.delta_q_present),
    FRM("delta_q_res", f.delta_q_res),
    FRM("delta_lf_present", f.delta_lf_present),
    FRM("delta_lf_res", f.delta_lf_res),
    FRM("delta_lf_multi", f.delta_lf_multi),
    FRM("loop_filter_level[0]", f.loop_filter_level[0]),
    FRM("loop_filter_level[1]", f.loop_filter_level[1]),
    FRM("loop_filter_level[2]", f.loop_filter_level[2]),
    FRM("loop_filter_level[3]", f.loop_filter_level[3]),
    FRM("loop_filter_sharpness", f.loop_filter_sharpness),
    FRM("cdef_bits", f.cdef_bits),
    FRM("lr_type[0]", f.lr_type[0]),
    FRM("lr_type[1]", f.lr_type[1]),
    FRM("lr_type[2]", f.lr_type[2]),
    FRM("tx_mode", f.CodedLossless ? 0 : f.tx_mode_select ? 2 : 1),
    FRM("reduced_tx_set", f.reduced_tx_set),
    FRM("apply_grain", f.apply_grain),
    FRM("header_bytes", (i64)f.header_bytes),
};

// Base names: the test below loads both a .obu stream and a .facts record for each, so a new entry
// needs the pair.
const char *kFixtures[] = {
    "yuv420", "yuv444", "yuv422", "mono", "full_header", "sb128", "tiles_2x2", "tile_groups", "screen",
    "lossless", "q_low", "q_mid", "q_high", "q_top", "filters", "film_grain", "delta_q", "odd_100x70",
    "odd_68x40", "odd_200x120", "avif_420", "avif_444", "avif_422", "avif_400", "delta_lf", "edge_filter_off",
    "reduced_tx_set", "palette_444",
};

// Runs the whole table against each fixture, so a new row in kChecks is compared in every stream
// whose trace has that name.
TEST(Av1Headers, EveryKeptFieldEqualsTraceHeaders) {
  for (const char *name : kFixtures) {
    SCOPED_TRACE(name);
    std::string bytes = Fixture("av1", std::string(name) + ".obu");
    std::map<std::string, i64> facts = Facts(name);
    Av1Frame frame;
    // A failed read leaves the whole test, not just this pass, so later fixtures are then not
    // compared.
    ASSERT_TRUE(AV1_ReadFrame((const u8 *)bytes.data(), bytes.size(), &frame))
        << AV1_FailureText(frame.failure, frame.refusal);
    u32 compared = 0;
    for (const FieldCheck &check : kChecks) {
      auto it = facts.find(check.trace_name);
      // The trace lists only elements it met in the stream, so a missing name is skipped and not
      // taken as zero.
      if (it == facts.end()) continue;
      EXPECT_EQ(check.value(frame.seq, frame.fh), it->second) << check.trace_name;
      compared += 1;
    }
    // The header size and a core of fields appear in every trace.
    EXPECT_TRUE(facts.count("frame.header_bytes"));
    // Guards against an empty pass: if the record were empty or its names no longer matched the
    // table, the loop would skip the checks and report nothing.
    EXPECT_GE(compared, 20u);
  }
}

// Facts the trace shows only indirectly, per fixture.
TEST(Av1Headers, DerivedValuesOfTheMatrix) {
  // The columns after the name are expected values, in the order of the checks in the loop below.
  struct Case {
    const char *name;
    u32 ss_x, ss_y, mono, sb128, tiles, tile_groups, q_context, lossless, intrabc, delta_q;
  };
  // The four q_ rows walk through coefficient contexts 0 to 3. tiles_2x2 and tile_groups both have
  // four tiles and differ only in how many groups carry them.
  const Case cases[] = {
      {"yuv420", 1, 1, 0, 0, 1, 1, 2, 0, 0, 0},     {"yuv444", 0, 0, 0, 0, 1, 1, 2, 0, 0, 0},
      {"yuv422", 1, 0, 0, 0, 1, 1, 2, 0, 0, 0},     {"mono", 1, 1, 1, 0, 1, 1, 2, 0, 0, 0},
      {"sb128", 1, 1, 0, 1, 1, 1, 2, 0, 0, 0},      {"tiles_2x2", 1, 1, 0, 0, 4, 1, 2, 0, 0, 0},
      {"tile_groups", 1, 1, 0, 0, 4, 2, 2, 0, 0, 0}, {"screen", 1, 1, 0, 0, 1, 1, 2, 0, 1, 1},
      {"lossless", 1, 1, 0, 0, 1, 1, 0, 1, 0, 0},   {"q_low", 1, 1, 0, 0, 1, 1, 0, 0, 0, 0},
      {"q_mid", 1, 1, 0, 0, 1, 1, 1, 0, 0, 0},      {"q_high", 1, 1, 0, 0, 1, 1, 2, 0, 0, 0},
      {"q_top", 1, 1, 0, 0, 1, 1, 3, 0, 0, 0},      {"delta_q", 1, 1, 0, 0, 1, 1, 2, 0, 1, 1},
      {"avif_400", 1, 1, 1, 0, 1, 1, 2, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = Fixture("av1", std::string(c.name) + ".obu");
    Av1Frame frame;
    ASSERT_TRUE(AV1_ReadFrame((const u8 *)bytes.data(), bytes.size(), &frame));
    EXPECT_EQ(frame.seq.subsampling_x, c.ss_x);
    EXPECT_EQ(frame.seq.subsampling_y, c.ss_y);
    EXPECT_EQ(frame.seq.mono_chrome, c.mono);
    EXPECT_EQ(frame.fh.use_128x128_superblock, c.sb128);
    // The shift counts 4-sample units: 128 / 4 = 32 = 1 << 5, and 64 / 4 = 16 = 1 << 4.
    EXPECT_EQ(frame.fh.sbShift, c.sb128 ? 5u : 4u);
    EXPECT_EQ(frame.fh.TileCols * frame.fh.TileRows, c.tiles);
    EXPECT_EQ(frame.tile_group_count, c.tile_groups);
    // The context is derived from the frame's base index alone, so delta q does not move it.
    EXPECT_EQ(AV1_CoeffCdfQContext(frame.fh.base_q_idx), c.q_context);
    EXPECT_EQ(frame.fh.CodedLossless, c.lossless);
    EXPECT_EQ(frame.fh.allow_intrabc, c.intrabc);
    EXPECT_EQ(frame.fh.delta_q_present, c.delta_q);
  }
}

TEST(Av1Headers, OddSizesKeepTheirCodedSize) {
  struct Case {
    const char *name;
    u32 width, height, mi_cols, mi_rows;
  };
  // Sizes in 4-sample units are rounded up to a whole 8 samples, so they come out even. Width 100
  // would fit in 25 units but gives 2 * ((100 + 7) >> 3) = 26, and height 70 gives 2 * (77 >> 3) =
  // 18.
  const Case cases[] = {{"odd_100x70", 100, 70, 26, 18}, {"odd_68x40", 68, 40, 18, 10}, {"odd_200x120", 200, 120, 50, 30}};
  for (const Case &c : cases) {
    std::string bytes = Fixture("av1", std::string(c.name) + ".obu");
    Av1Frame frame;
    ASSERT_TRUE(AV1_ReadFrame((const u8 *)bytes.data(), bytes.size(), &frame)) << c.name;
    // The frame size stays as coded: 100 here, not the 104 samples that 26 units span.
    EXPECT_EQ(frame.fh.FrameWidth, c.width) << c.name;
    EXPECT_EQ(frame.fh.FrameHeight, c.height) << c.name;
    EXPECT_EQ(frame.fh.MiCols, c.mi_cols) << c.name;
    EXPECT_EQ(frame.fh.MiRows, c.mi_rows) << c.name;
  }
}

}  // namespace
