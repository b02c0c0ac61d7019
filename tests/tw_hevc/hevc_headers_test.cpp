// Parameter sets and slice segment headers of the encoder fixtures against what libde265 reports
// of them, and the slice data start and entry points those headers imply.
#include <gtest/gtest.h>

#include <functional>

#include "tw_hevc/hevc_stream_support.h"
#include "tw_hevc/hevc_writer.h"

using hevc_test::Bytes;
using hevc_test::ParsedStream;
using raster_fixtures::TestArena;

namespace {

using Getter = std::function<i64(const ParsedStream &, const HevcSliceHeader &)>;

// Ties the key of one reported fact to the code that computes the same value from our parse. The
// getter takes both the stream and a slice header so that sequence and slice tables can share one
// type; each getter ignores the argument it has no use for.
struct Field {
  const char *fact;
  Getter get;
};

// Expands to the initializer of one Field. The prefix and the name join as adjacent string
// literals, so name must be a literal, and expr reads the parsed SPS through s. The cast to i64
// brings flags, unsigned sizes and signed offsets to one type for comparison.
#define SPS(name, expr) {"sps." name, [](const ParsedStream &p, const HevcSliceHeader &) -> i64 { const HevcSps &s = p.sps; return (i64)(expr); }}
// The VUI values are stored in HevcSps, so s is the SPS here as well; only the key prefix differs.
#define VUI(name, expr) {"vui." name, [](const ParsedStream &p, const HevcSliceHeader &) -> i64 { const HevcSps &s = p.sps; return (i64)(expr); }}
// Here s is the PPS, so the same spelling s.field reads another struct than in the two macros
// above.
#define PPS(name, expr) {"pps." name, [](const ParsedStream &p, const HevcSliceHeader &) -> i64 { const HevcPps &s = p.pps; return (i64)(expr); }}
// The key has no prefix because it depends on which slice is checked; the test puts the section
// name in front. The expression reads the header through h.
#define SLICE(name, expr) {name, [](const ParsedStream &, const HevcSliceHeader &h) -> i64 { return (i64)(expr); }}

// Facts that hold once for the stream. Where our structs store a value in another form, the
// expression converts it to the reported one: a minus1 field gets its 1 back, pic_init_qp adds 26,
// and a size difference is taken between two logarithms. With log2_ctb_size 6 and log2_min_cb_size
// 3 the difference is 3 and CtbSizeY is 1 << 6 = 64. The picture size in CTBs is read from the
// picture, not the SPS, so those entries are written without the macro.
const std::vector<Field> &SequenceFields() {
  // Built on the first call and kept, so the returned reference stays valid and the loops over
  // fixtures do not rebuild the table.
  static const std::vector<Field> fields = {
    SPS("sps_max_sub_layers", s.sps_max_sub_layers_minus1 + 1),
    SPS("seq_parameter_set_id", s.sps_seq_parameter_set_id),
    SPS("chroma_format_idc", s.chroma_format_idc),
    SPS("pic_width_in_luma_samples", s.pic_width_in_luma_samples),
    SPS("pic_height_in_luma_samples", s.pic_height_in_luma_samples),
    SPS("conformance_window_flag", s.conformance_window_flag),
    SPS("conf_win_left_offset", s.conf_win_left_offset),
    SPS("conf_win_right_offset", s.conf_win_right_offset),
    SPS("conf_win_top_offset", s.conf_win_top_offset),
    SPS("conf_win_bottom_offset", s.conf_win_bottom_offset),
    SPS("bit_depth_luma", s.bit_depth_luma),
    SPS("bit_depth_chroma", s.bit_depth_chroma),
    SPS("log2_max_pic_order_cnt_lsb", s.log2_max_pic_order_cnt_lsb),
    SPS("sps_max_dec_pic_buffering", s.sps_max_dec_pic_buffering_minus1 + 1),
    SPS("log2_min_luma_coding_block_size", s.log2_min_cb_size),
    SPS("log2_diff_max_min_luma_coding_block_size", s.log2_ctb_size - s.log2_min_cb_size),
    SPS("log2_min_transform_block_size", s.log2_min_tb_size),
    SPS("log2_diff_max_min_transform_block_size", s.log2_max_tb_size - s.log2_min_tb_size),
    SPS("max_transform_hierarchy_depth_intra", s.max_transform_hierarchy_depth_intra),
    SPS("scaling_list_enable_flag", s.scaling_list_enabled_flag),
    SPS("sps_scaling_list_data_present_flag", s.sps_scaling_list_data_present_flag),
    SPS("amp_enabled_flag", s.amp_enabled_flag),
    SPS("sample_adaptive_offset_enabled_flag", s.sample_adaptive_offset_enabled_flag),
    SPS("pcm_enabled_flag", s.pcm_enabled_flag),
    SPS("num_short_term_ref_pic_sets", s.num_short_term_ref_pic_sets),
    SPS("long_term_ref_pics_present_flag", s.long_term_ref_pics_present_flag),
    SPS("sps_temporal_mvp_enabled_flag", s.sps_temporal_mvp_enabled_flag),
    SPS("strong_intra_smoothing_enable_flag", s.strong_intra_smoothing_enabled_flag),
    SPS("vui_parameters_present_flag", s.vui_parameters_present_flag),
    SPS("sps_extension_present_flag", s.sps_extension_present_flag),
    SPS("sps_range_extension_flag", s.sps_range_extension_flag),
    SPS("CtbSizeY", 1 << s.log2_ctb_size),
    SPS("MinTBSizeY", 1 << s.log2_min_tb_size),
    SPS("MaxTBSizeY", 1 << s.log2_max_tb_size),
    {"sps.PicWidthInCtbsY", [](const ParsedStream &p, const HevcSliceHeader &) -> i64 { return p.picture.width_in_ctbs; }},
    {"sps.PicHeightInCtbsY", [](const ParsedStream &p, const HevcSliceHeader &) -> i64 { return p.picture.height_in_ctbs; }},
    VUI("video_signal_type_present_flag", s.video_signal_type_present_flag),
    VUI("video_full_range_flag", s.video_full_range_flag),
    VUI("colour_description_present_flag", s.colour_description_present_flag),
    VUI("colour_primaries", s.colour_primaries),
    VUI("transfer_characteristics", s.transfer_characteristics),
    VUI("matrix_coeffs", s.matrix_coeffs),
    PPS("pic_parameter_set_id", s.pps_pic_parameter_set_id),
    PPS("seq_parameter_set_id", s.pps_seq_parameter_set_id),
    PPS("dependent_slice_segments_enabled_flag", s.dependent_slice_segments_enabled_flag),
    PPS("sign_data_hiding_flag", s.sign_data_hiding_enabled_flag),
    PPS("cabac_init_present_flag", s.cabac_init_present_flag),
    PPS("num_ref_idx_l0_default_active", s.num_ref_idx_l0_default_active),
    PPS("num_ref_idx_l1_default_active", s.num_ref_idx_l1_default_active),
    PPS("pic_init_qp", 26 + s.init_qp_minus26),
    PPS("constrained_intra_pred_flag", s.constrained_intra_pred_flag),
    PPS("transform_skip_enabled_flag", s.transform_skip_enabled_flag),
    PPS("cu_qp_delta_enabled_flag", s.cu_qp_delta_enabled_flag),
    PPS("diff_cu_qp_delta_depth", s.diff_cu_qp_delta_depth),
    PPS("pic_cb_qp_offset", s.pps_cb_qp_offset),
    PPS("pic_cr_qp_offset", s.pps_cr_qp_offset),
    PPS("pps_slice_chroma_qp_offsets_present_flag", s.pps_slice_chroma_qp_offsets_present_flag),
    PPS("weighted_pred_flag", s.weighted_pred_flag),
    PPS("weighted_bipred_flag", s.weighted_bipred_flag),
    PPS("output_flag_present_flag", s.output_flag_present_flag),
    PPS("transquant_bypass_enable_flag", s.transquant_bypass_enabled_flag),
    PPS("tiles_enabled_flag", s.tiles_enabled_flag),
    PPS("entropy_coding_sync_enabled_flag", s.entropy_coding_sync_enabled_flag),
    PPS("pps_loop_filter_across_slices_enabled_flag", s.pps_loop_filter_across_slices_enabled_flag),
    PPS("deblocking_filter_control_present_flag", s.deblocking_filter_control_present_flag),
    PPS("pic_scaling_list_data_present_flag", s.pps_scaling_list_data_present_flag),
    PPS("lists_modification_present_flag", s.lists_modification_present_flag),
    PPS("log2_parallel_merge_level", s.log2_parallel_merge_level),
    PPS("num_extra_slice_header_bits", s.num_extra_slice_header_bits),
    PPS("slice_segment_header_extension_present_flag", s.slice_segment_header_extension_present_flag),
    PPS("pps_extension_flag", s.pps_extension_present_flag),
    PPS("pps_range_extension_flag", s.pps_range_extension_flag),
  };
  return fields;
}

// Facts that are checked again for each slice segment. The keys here are only the last part of the
// full key: "slice_type" is looked up as "slice.slice_type" for the first slice and
// "slice2.slice_type" for the second. A new entry needs no prefix.
const std::vector<Field> &SliceFields() {
  static const std::vector<Field> fields = {
    SLICE("first_slice_segment_in_pic_flag", h.first_slice_segment_in_pic_flag),
    SLICE("no_output_of_prior_pics_flag", h.no_output_of_prior_pics_flag),
    SLICE("slice_pic_parameter_set_id", h.slice_pic_parameter_set_id),
    SLICE("dependent_slice_segment_flag", h.dependent_slice_segment_flag),
    SLICE("slice_segment_address", h.slice_segment_address),
    SLICE("slice_type", h.slice_type),
    SLICE("slice_pic_order_cnt_lsb", h.slice_pic_order_cnt_lsb),
    SLICE("slice_sao_luma_flag", h.slice_sao_luma_flag),
    SLICE("slice_sao_chroma_flag", h.slice_sao_chroma_flag),
    SLICE("slice_qp_delta", h.slice_qp_delta),
    SLICE("slice_deblocking_filter_disabled_flag", h.slice_deblocking_filter_disabled_flag),
    SLICE("slice_loop_filter_across_slices_enabled_flag", h.slice_loop_filter_across_slices_enabled_flag),
    SLICE("num_entry_point_offsets", h.num_entry_point_offsets),
    SLICE("offset_len", h.offset_len_minus1 + 1),
  };
  return fields;
}

// Slice types are reported as letters and mapped to the enum values the parser stores; other facts
// are decimal numbers, possibly negative. Text that is no number makes std::stoll throw, which
// fails the test instead of comparing a made-up value.
i64 FactValue(const std::string &text) {
  if (text == "I") return HevcSliceType_I;
  if (text == "P") return HevcSliceType_P;
  if (text == "B") return HevcSliceType_B;
  return std::stoll(text);
}

// Walks the tables above rather than the fact files, so a fact without a Field is not compared,
// and a Field without a fact is skipped. The minimum counts keep such skips from emptying the
// test.
TEST(HevcHeaders, FixtureFieldsEqualLibde265) {
  for (const std::string &name : hevc_test::FixtureNames()) {
    TestArena arena;
    ParsedStream p;
    hevc_test::ParseStream(arena.arena, raster_fixtures::Fixture("hevc", name + ".hevc"), &p);
    // Checked in the order in which the results build on each other, so the first message names
    // the stage that failed. The getters below read all three structs.
    ASSERT_TRUE(p.sps_ok) << name << " failure " << p.sps.failure;
    ASSERT_TRUE(p.pps_ok) << name << " failure " << p.pps.failure;
    ASSERT_TRUE(p.picture_ok) << name << " failure " << p.picture.failure;
    std::map<std::string, std::string> facts = hevc_test::Facts(name);
    u32 compared = 0;
    // Stands in for the header argument, which the sequence getters do not read.
    HevcSliceHeader none = {};
    for (const Field &f : SequenceFields()) {
      auto it = facts.find(f.fact);
      // A missing fact is no error in itself, since not every stream reports every field; compared
      // counts those that were really checked.
      if (it == facts.end()) continue;
      EXPECT_EQ(f.get(p, none), FactValue(it->second)) << name << " " << f.fact;
      compared += 1;
    }
    // Without this floor an empty fact file, or a change in its key names, would let the fixture
    // pass with nothing compared.
    EXPECT_GE(compared, 60u) << name;
    ASSERT_FALSE(p.slices.empty()) << name;
    for (size_t i = 0; i < p.slices.size(); i += 1) {
      const hevc_test::ParsedSlice &s = p.slices[i];
      ASSERT_TRUE(s.ok) << name << " slice " << i << " failure " << s.header.failure;
      // The first section has no number and the next ones count from 2: index 0 gives "slice.",
      // index 1 "slice2." and index 2 "slice3.".
      std::string section = i == 0 ? "slice." : "slice" + std::to_string(i + 1) + ".";
      u32 slice_compared = 0;
      for (const Field &f : SliceFields()) {
        auto it = facts.find(section + f.fact);
        if (it == facts.end()) continue;
        EXPECT_EQ(f.get(p, s.header), FactValue(it->second)) << name << " " << section << f.fact;
        slice_compared += 1;
      }
      // At least half of the 14 slice fields must have been found, for the same reason as the
      // floor on the sequence fields.
      EXPECT_GE(slice_compared, 7u) << name << " slice " << i;
    }
    // Catches slices that our parser missed: after three parsed slices there must be no
    // "slice4.slice_type". The loop above could not notice, because it visits only the slices we
    // found.
    EXPECT_EQ(facts.count("slice" + std::to_string(p.slices.size() + 1) + ".slice_type"), 0u) << name;
  }
}

// Checks the computed offsets against the bytes of the stream itself, with no need for reported
// facts: a wrong start or a wrong offset length would soon leave the payload or land behind a zero
// byte.
TEST(HevcHeaders, SliceDataStartAndEntryPoints) {
  u32 with_entry_points = 0;
  for (const std::string &name : hevc_test::FixtureNames()) {
    TestArena arena;
    ParsedStream p;
    hevc_test::ParseStream(arena.arena, raster_fixtures::Fixture("hevc", name + ".hevc"), &p);
    for (const hevc_test::ParsedSlice &s : p.slices) {
      ASSERT_TRUE(s.ok) << name;
      // The header ends with alignment_bit_equal_to_one and zero bits (checked by the reader);
      // the first slice data byte follows in the payload.
      u64 payload_size = s.nal.size() - 2;
      // Offsets count from the payload, which starts after the two-byte NAL header. The strict
      // comparison demands at least one byte of slice data.
      ASSERT_LT(s.payload_data_offset, payload_size) << name;
      // Each substream but the last ends with end_of_subset_one_bit and byte alignment, so its
      // last byte is not zero, and the offsets leave bytes for the last substream.
      u64 at = s.payload_data_offset;
      // Moves at to the start of the next substream. From a data offset of 20, stored values 9 and
      // 4 give starts 30 and 35; the first substream then ends at payload byte 29, which is
      // s.nal[31] once the NAL header is counted.
      for (u32 offset_minus1 : s.entry_points) {
        at += (u64)offset_minus1 + 1;
        // Must come before the read below, which it keeps inside the unit.
        ASSERT_LT(at, payload_size) << name;
        EXPECT_NE(s.nal[2 + at - 1], 0) << name;
        with_entry_points += 1;
      }
      // The last substream has no offset of its own and runs to the end of the unit, where the
      // trailing stop bit makes the final byte non-zero.
      EXPECT_NE(s.nal.back(), 0) << name;
    }
  }
  // Makes sure the loop over entry points really ran; fixtures without any would pass the checks
  // above unseen.
  EXPECT_GT(with_entry_points, 20u);
}

// A refused SPS must leave nothing behind that looks usable: the reason is set, the width is 0, no
// picture is made, and the arena stands where it stood before the parse.
TEST(HevcHeaders, TenBitStreamIsRefusedBeforeAnyPictureMemory) {
  ParsedStream p;
  TestArena arena;
  // Taken before parsing, so that arena memory still held after the refusal shows up in the final
  // comparison.
  u64 before = ArenaPos(arena.arena);
  hevc_test::ParseStream(arena.arena, raster_fixtures::Fixture("hevc", "bit10_64x64.hevc"), &p);
  EXPECT_FALSE(p.sps_ok);
  EXPECT_EQ(p.sps.failure, HevcFailure_BitDepth);
  EXPECT_EQ(p.sps.pic_width_in_luma_samples, 0u);
  EXPECT_FALSE(p.picture_ok);
  EXPECT_EQ(ArenaPos(arena.arena), before);
}

// The standard allows coding-tree blocks of 16, 32 and 64 only (CtbLog2SizeY 4 to 6): an SPS
// declaring 8 x 8 blocks is refused; larger ones are clamped to 64 as before.
TEST(HevcHeaders, CodingTreeBlockSizes) {
  // The CTB exponent is 3 + log2_min_cb_minus3 + log2_diff_cb. The row {2, 1, 6} gives 3 + 2 + 1 =
  // 6, a CTB of 64; {0, 0, 0} gives 3 and is refused; {0, 4, 6} and {3, 1, 6} give 7 and are
  // expected back as 6. Several rows reach one size by different splits, so the sum is tested and
  // not one of its parts.
  struct Case {
    u64 log2_min_cb_minus3, log2_diff_cb;
    int ctb_log2;  // 0: refused
  } cases[] = {
      {0, 0, 0}, {0, 1, 4}, {1, 0, 4}, {0, 2, 5}, {0, 3, 6}, {2, 1, 6}, {3, 0, 6}, {0, 4, 6}, {3, 1, 6},
  };
  for (const Case &c : cases) {
    hevc_test::SpsSpec spec;
    spec.log2_min_cb_minus3 = c.log2_min_cb_minus3;
    spec.log2_diff_cb = c.log2_diff_cb;
    spec.log2_diff_tb = 1;
    spec.depth_intra = 0;
    Bytes sps = hevc_test::WriteSps(spec);
    HevcSps parsed;
    i32 ok = HEVC_ParseSps(&parsed, sps.data(), sps.size());
    EXPECT_EQ(ok != 0, c.ctb_log2 != 0) << c.log2_min_cb_minus3 << " + " << c.log2_diff_cb;
    // The size is compared only when the set was both accepted and meant to be, so a wrong verdict
    // is reported once, by the check above.
    if (ok && c.ctb_log2) {
      EXPECT_EQ(parsed.log2_ctb_size, c.ctb_log2);
    }
  }
}

}  // namespace
