// Hand-made parameter sets and slice segment headers: the clamps and refusals of the sequence
// parameter set, scaling list data, VUI and HRD skipping, tiles in the picture parameter set,
// slice headers of IDR, CRA and TRAIL I slices, dependent segments, entry points and the
// refusals of P/B slices, oversized entry point counts and short headers.
#include <gtest/gtest.h>

#include "tw_hevc/hevc_writer.h"
#include "tw_protocols/heif/hevc/hevc_picture.h"

using namespace hevc_test;
using raster_fixtures::TestArena;

namespace {

// Returns the structure even when parsing fails, with the result in ok, so that the refusal tests
// can read the failure code and the fields left behind. The local is not set before the call, so
// what they find there was put there by HEVC_ParseSps.
HevcSps ParseSps(const SpsSpec &spec, i32 *ok) {
  Bytes nal = WriteSps(spec);
  HevcSps sps;
  *ok = HEVC_ParseSps(&sps, nal.data(), nal.size());
  return sps;
}

// For picture parameter sets that must parse. EXPECT is used because the fatal ASSERT macros need
// a function that returns void; a failure is recorded and the structure still goes back to the
// test.
HevcPps ParsePps(const PpsSpec &spec) {
  Bytes nal = WritePps(spec);
  HevcPps pps;
  EXPECT_TRUE(HEVC_ParsePps(&pps, nal.data(), nal.size())) << pps.failure;
  return pps;
}

TEST(HevcParams, SequenceParameterSetClampsAndFields) {
  i32 ok = 0;
  SpsSpec spec;
  spec.log2_diff_cb = 4;  // CtbLog2SizeY 7
  spec.log2_diff_tb = 4;  // MaxTbLog2SizeY 6
  spec.depth_intra = 3;
  HevcSps sps = ParseSps(spec, &ok);
  ASSERT_TRUE(ok) << sps.failure;
  // The stream codes 7 and 6, and the parser accepts it but holds 6 and 5: a CTB of 64 and a
  // transform of 32 samples. Sizes above these are lowered, not refused.
  EXPECT_EQ(sps.log2_ctb_size, 6);
  EXPECT_EQ(sps.log2_max_tb_size, 5);
  // Without a VUI the colour fields take their inferred values: limited range, and matrix 2, which
  // H.265 defines as unspecified.
  EXPECT_EQ(sps.video_full_range_flag, 0);
  EXPECT_EQ(sps.matrix_coeffs, 2);

  // PCM fields and a full VUI (with HRD) before the colour description and extension flags.
  spec = SpsSpec();
  spec.pcm = true;
  spec.vui = spec.video_signal_type = spec.colour_description = spec.timing_and_hrd = true;
  spec.full_range = 1;
  spec.matrix_coeffs = 1;
  spec.range_extension = true;
  sps = ParseSps(spec, &ok);
  ASSERT_TRUE(ok) << sps.failure;
  EXPECT_EQ(sps.pcm_enabled_flag, 1);
  EXPECT_EQ(sps.pcm_sample_bit_depth_luma, 8);
  EXPECT_EQ(sps.log2_min_pcm_cb_size, 3);
  EXPECT_EQ(sps.log2_max_pcm_cb_size, 4);
  EXPECT_EQ(sps.pcm_loop_filter_disabled_flag, 1);
  EXPECT_EQ(sps.video_full_range_flag, 1);
  EXPECT_EQ(sps.colour_primaries, 1);
  EXPECT_EQ(sps.transfer_characteristics, 13);
  EXPECT_EQ(sps.matrix_coeffs, 1);
  // The extension flags come after the whole VUI in the bitstream. They read correctly only if the
  // timing and HRD fields, which are skipped, were consumed to the exact bit.
  EXPECT_EQ(sps.sps_extension_present_flag, 1);
  EXPECT_EQ(sps.sps_range_extension_flag, 1);
  // 0x155: 1 0 1 0 1 0 1 0 1.
  EXPECT_EQ(sps.transform_skip_rotation_enabled_flag, 1);
  // The nine range extension flags are written highest bit first and alternate, so a reader that
  // is off by one bit gets the opposite value for the flags checked here. This is the second flag,
  // hence 0.
  EXPECT_EQ(sps.transform_skip_context_enabled_flag, 0);
  EXPECT_EQ(sps.implicit_rdpcm_enabled_flag, 1);
  EXPECT_EQ(sps.intra_smoothing_disabled_flag, 0);
  EXPECT_EQ(sps.cabac_bypass_alignment_enabled_flag, 1);

  // Reference picture sets and long-term pictures as a CRA or TRAIL slice needs them.
  spec = SpsSpec();
  spec.num_short_term_ref_pic_sets = 3;
  spec.num_negative_pics = 2;
  spec.long_term = true;
  spec.num_long_term_ref_pics_sps = 3;
  sps = ParseSps(spec, &ok);
  ASSERT_TRUE(ok) << sps.failure;
  EXPECT_EQ(sps.num_short_term_ref_pic_sets, 3);
  // Index 2 is the last of the three sets, so the sets before it must have been read in full for
  // its count of 2 to come out.
  EXPECT_EQ(sps.num_delta_pocs[2], 2);
  EXPECT_EQ(sps.num_long_term_ref_pics_sps, 3);
  // This flag follows the reference picture sets and the long-term entries in the bitstream, so it
  // also guards against a miscount in either.
  EXPECT_EQ(sps.strong_intra_smoothing_enabled_flag, 1);

  // Monochrome pictures have no chroma samples, so their chroma depth does not matter.
  spec = SpsSpec();
  spec.chroma_format_idc = 0;
  // A chroma depth of 8 + 2 = 10 bits passes here only because chroma_format_idc is 0; the refusal
  // test sets the same depth on the default format and expects HevcFailure_BitDepth.
  spec.bit_depth_chroma_minus8 = 2;
  sps = ParseSps(spec, &ok);
  EXPECT_TRUE(ok) << sps.failure;
}

TEST(HevcParams, SequenceParameterSetRefusals) {
  struct Case {
    const char *what;
    SpsSpec spec;
    HevcFailure failure;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh default SpsSpec and changes just what it names, so the failure
  // code can be tied to that change.
  auto add = [&](const char *what, HevcFailure failure, auto change) {
    SpsSpec s;
    change(s);
    cases.push_back({what, s, failure});
  };
  // The side and the area have separate limits. 16385 x 1 is tiny in area and 8000000 x 1 has an
  // area that is accepted below, so both fail on their width; 4096 x 2048 has acceptable sides but
  // 8388608 samples.
  add("16385 x 1", HevcFailure_PictureSize, [](SpsSpec &s) { s.width = 16385, s.height = 1; });
  add("8000000 x 1", HevcFailure_PictureSize, [](SpsSpec &s) { s.width = 8000000, s.height = 1; });
  add("4096 x 2048", HevcFailure_PictureSize, [](SpsSpec &s) { s.width = 4096, s.height = 2048; });
  add("0 x 64", HevcFailure_PictureSize, [](SpsSpec &s) { s.width = 0; });
  // Depths are coded minus 8, so 9 means 17 bits, which is outside H.265, while 2 means 10 bits,
  // which the standard allows but this decoder refuses. Both give the same failure.
  add("17-bit luma", HevcFailure_BitDepth, [](SpsSpec &s) { s.bit_depth_luma_minus8 = 9; });
  add("10-bit luma", HevcFailure_BitDepth, [](SpsSpec &s) { s.bit_depth_luma_minus8 = 2; });
  add("10-bit chroma", HevcFailure_BitDepth, [](SpsSpec &s) { s.bit_depth_chroma_minus8 = 2; });
  // The coded value has 4 subtracted: 13 + 4 = 17, one above the limit of 16.
  add("log2_max_pic_order_cnt_lsb 17", HevcFailure_Range, [](SpsSpec &s) { s.log2_max_poc_lsb_minus4 = 13; });
  add("65 reference picture sets", HevcFailure_Range, [](SpsSpec &s) { s.num_short_term_ref_pic_sets = 65; });
  add("17 negative pictures", HevcFailure_Range, [](SpsSpec &s) { s.num_short_term_ref_pic_sets = 1, s.num_negative_pics = 17; });
  add("33 long-term pictures", HevcFailure_Range, [](SpsSpec &s) { s.long_term = true, s.num_long_term_ref_pics_sps = 33; });
  add("chroma_format_idc 4", HevcFailure_Range, [](SpsSpec &s) { s.chroma_format_idc = 4; });
  // The coded value has 3 subtracted: 3 + 4 = 7, a minimum block of 128 samples. Unlike an
  // oversized CTB, which is clamped, this is refused.
  add("128-sample minimum coding block", HevcFailure_Range, [](SpsSpec &s) { s.log2_min_cb_minus3 = 4; });
  add("transform depth beyond the CTB", HevcFailure_Range, [](SpsSpec &s) { s.depth_intra = 5; });
  add("a decoded picture buffer of 17", HevcFailure_Range, [](SpsSpec &s) { s.max_dec_pic_buffering_minus1 = 16; });
  for (const Case &c : cases) {
    i32 ok = 1;
    HevcSps sps = ParseSps(c.spec, &ok);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(sps.failure, c.failure) << c.what;
    // A refused set must not leave a usable picture size behind, even though the width is read
    // early and many of these cases fail on later fields.
    EXPECT_EQ(sps.pic_width_in_luma_samples, 0u) << c.what;
  }
  // The largest pictures inside the limits.
  for (auto [w, h] : {std::pair<u64, u64>{16384, 488}, {2000, 4000}}) {
    // 16384 x 488 is 7995392 samples at the widest accepted side, and 2000 x 4000 is exactly
    // 8000000, so both limits are inclusive.
    SpsSpec s;
    s.width = w;
    s.height = h;
    i32 ok = 0;
    HevcSps sps = ParseSps(s, &ok);
    EXPECT_TRUE(ok) << w << " x " << h << " " << sps.failure;
  }
}

TEST(HevcParams, ScalingListData) {
  BitWriter w;
  // Writes one explicitly coded list: the mode flag, a DC value for 16x16 and 32x32 (size_id above
  // 1), then differences between neighbours. The first difference is taken from 8, or from the DC
  // value when there is one. The larger sizes still code 64 entries, not one for each coefficient.
  auto coded = [&](u32 size_id, i32 dc, auto value) {
    w.Bit(1);
    i32 next = 8;
    if (size_id > 1) {
      w.Se(dc - 8);
      next = dc;
    }
    u32 n = size_id == 0 ? 16 : 64;
    for (u32 i = 0; i < n; i += 1) {
      i32 v = value(i);
      i32 delta = v - next;
      // Differences must fit in -128..127 and the reader adds them modulo 256. With DC 30 and a
      // first value of 250 the difference 220 becomes -36, and 30 - 36 + 256 gives 250 again.
      if (delta > 127) delta -= 256;
      if (delta < -128) delta += 256;
      w.Se(delta);
      next = v;
    }
  };
  // Writes a list that is not coded: delta 0 selects the default list, and any other delta names
  // the matrix that many steps before the current one.
  auto predicted = [&](u32 delta) {
    w.Bit(0);
    w.Ue(delta);
  };
  // The calls must follow the syntax order, size by size and matrix by matrix, since nothing in
  // the stream names the list. The first three sizes have six matrices each; 32x32 has only
  // matrices 0 and 3.
  coded(0, 0, [](u32 i) { return (i32)(16 + i); });  // 4x4 intra luma
  predicted(1);                                        // copy of matrix 0
  predicted(0);                                        // default
  predicted(3);
  predicted(0);
  predicted(5);
  coded(1, 0, [](u32 i) { return (i32)(20 + i % 7); });
  for (u32 m = 1; m < 6; m += 1) predicted(0);
  coded(2, 30, [](u32 i) { return (i32)(250 - i); });  // wraps past 255 in the deltas
  predicted(1);
  for (u32 m = 2; m < 6; m += 1) predicted(0);
  coded(3, 12, [](u32 i) { return (i32)(1 + i); });
  predicted(1);  // matrixId 3 from matrixId 0 (steps of 3)

  SpsSpec spec;
  spec.scaling_list = true;
  // The spec keeps a pointer to the writer's bytes, so w must outlive the ParseSps call. The bit
  // count goes along because the list data need not end at a byte boundary and the next SPS field
  // follows directly.
  spec.scaling_list_data = &w.bytes;
  spec.scaling_list_data_bits = w.bit_count;
  i32 ok = 0;
  HevcSps sps = ParseSps(spec, &ok);
  ASSERT_TRUE(ok) << sps.failure;
  ASSERT_EQ(sps.sps_scaling_list_data_present_flag, 1);
  const HevcScalingList &l = sps.scaling_list;
  for (u32 i = 0; i < 16; i += 1) {
    // The indices are size, matrix and position. Values are compared in the order they were coded,
    // so the lists are held in that order and not rearranged into rows and columns.
    EXPECT_EQ(l.list[0][0][i], 16 + i);
    EXPECT_EQ(l.list[0][1][i], 16 + i);
    EXPECT_EQ(l.list[0][2][i], 16);
    EXPECT_EQ(l.list[0][3][i], 16 + i);
    EXPECT_EQ(l.list[0][5][i], 16 + i);
  }
  for (u32 i = 0; i < 64; i += 1) {
    EXPECT_EQ(l.list[1][0][i], 20 + i % 7);
    // Matrices 0 to 2 default to the intra table and 3 to 5 to the inter table, which is why
    // matrix 4 is compared with the other one.
    EXPECT_EQ(l.list[1][1][i], hevc_default_scaling_intra[i]);
    EXPECT_EQ(l.list[1][4][i], hevc_default_scaling_inter[i]);
    EXPECT_EQ(l.list[2][0][i], 250 - i);
    EXPECT_EQ(l.list[2][1][i], 250 - i);
    EXPECT_EQ(l.list[3][0][i], 1 + i);
    EXPECT_EQ(l.list[3][3][i], 1 + i);
    EXPECT_EQ(l.list[3][1][i], 250 - i);  // 4:4:4 32x32 chroma from the 16x16 list
  }
  EXPECT_EQ(l.dc[2][0], 30);
  // Copying a reference list copies its DC as well, so matrix 1 gets 30, while a default list gets
  // a DC of 16, as matrix 2 shows.
  EXPECT_EQ(l.dc[2][1], 30);
  EXPECT_EQ(l.dc[2][2], 16);
  EXPECT_EQ(l.dc[3][0], 12);
  EXPECT_EQ(l.dc[3][3], 12);

  // Enabled without data: the default lists.
  spec = SpsSpec();
  spec.scaling_list = true;
  sps = ParseSps(spec, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(sps.scaling_list.list[0][4][7], 16);
  EXPECT_EQ(sps.scaling_list.list[1][2][63], 115);
  EXPECT_EQ(sps.scaling_list.list[3][3][63], 91);
  EXPECT_EQ(sps.scaling_list.dc[3][0], 16);

  // A reference matrix before the first one does not exist.
  BitWriter bad;
  // Matrix 0 with delta 1 would refer to matrix -1. The reader must refuse this before it uses the
  // index.
  bad.Bit(0);
  bad.Ue(1);
  spec.scaling_list_data = &bad.bytes;
  spec.scaling_list_data_bits = bad.bit_count;
  sps = ParseSps(spec, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(sps.failure, HevcFailure_Range);
}

TEST(HevcParams, PictureParameterSets) {
  PpsSpec spec;
  spec.tiles = true;
  spec.tile_columns_minus1 = 2;
  spec.tile_rows_minus1 = 1;
  // Set opposite to the flag for filtering across slices, which follows it in the bitstream, so
  // that reading one in place of the other shows.
  spec.loop_filter_across_tiles = false;
  spec.deblocking_control = true;
  spec.deblocking_override = true;
  spec.beta_offset_div2 = -2;
  spec.tc_offset_div2 = 3;
  spec.header_extension = true;
  HevcPps pps = ParsePps(spec);
  // Uniform spacing: no sizes are read, and the flags after them land where they belong.
  EXPECT_EQ(pps.num_tile_columns, 3);
  EXPECT_EQ(pps.num_tile_rows, 2);
  EXPECT_EQ(pps.uniform_spacing_flag, 1);
  EXPECT_EQ(pps.loop_filter_across_tiles_enabled_flag, 0);
  EXPECT_EQ(pps.pps_loop_filter_across_slices_enabled_flag, 1);
  EXPECT_EQ(pps.deblocking_filter_override_enabled_flag, 1);
  EXPECT_EQ(pps.pps_beta_offset_div2, -2);
  EXPECT_EQ(pps.pps_tc_offset_div2, 3);
  EXPECT_EQ(pps.log2_parallel_merge_level, 3u);
  EXPECT_EQ(pps.slice_segment_header_extension_present_flag, 1);

  // With explicit spacing the last column and the last row are not coded, as they take what
  // remains: three columns need two widths and two rows need one height.
  spec.uniform_spacing = false;
  spec.column_widths_minus1 = {4, 7};
  spec.row_heights_minus1 = {9};
  pps = ParsePps(spec);
  EXPECT_EQ(pps.column_width_minus1[0], 4);
  EXPECT_EQ(pps.column_width_minus1[1], 7);
  EXPECT_EQ(pps.row_height_minus1[0], 9);
  // The same flags are checked again because the sizes now stand before them in the bitstream.
  EXPECT_EQ(pps.loop_filter_across_tiles_enabled_flag, 0);
  EXPECT_EQ(pps.pps_tc_offset_div2, 3);

  // HEVC_ParsePps receives no SPS, so these limits hold for the set by itself. Several cases sit
  // one step outside the range: init_qp_minus26 ends at -26 and 25, the chroma offset at 12, the
  // beta offset at 6 and the id at 63.
  struct Refusal {
    const char *what;
    void (*change)(PpsSpec &);
  } refusals[] = {
    {"init_qp_minus26 26", [](PpsSpec &s) { s.init_qp_minus26 = 26; }},
    {"init_qp_minus26 -27", [](PpsSpec &s) { s.init_qp_minus26 = -27; }},
    {"cb offset 13", [](PpsSpec &s) { s.cb_qp_offset = 13; }},
    {"diff_cu_qp_delta_depth 4", [](PpsSpec &s) { s.cu_qp_delta = true, s.diff_cu_qp_delta_depth = 4; }},
    {"64 tile columns", [](PpsSpec &s) { s.tiles = true, s.tile_columns_minus1 = 64; }},
    {"beta offset 7", [](PpsSpec &s) { s.deblocking_control = true, s.beta_offset_div2 = 7; }},
    {"pps id 64", [](PpsSpec &s) { s.pps_id = 64; }},
  };
  for (const Refusal &r : refusals) {
    PpsSpec s;
    r.change(s);
    Bytes nal = WritePps(s);
    HevcPps out;
    EXPECT_FALSE(HEVC_ParsePps(&out, nal.data(), nal.size())) << r.what;
    EXPECT_EQ(out.failure, HevcFailure_Range) << r.what;
  }
}

// The NAL bytes behind a result are gone once ParseSlice returns, so the tests read the header
// fields and the starting CABAC state and decode nothing further.
struct SliceResult {
  i32 ok;
  HevcSliceHeader header;
  HevcSliceCtx ctx;
};

// The NAL type is passed separately because the RBSP starts after the two-byte NAL header. A
// successful parse also stores the header in the picture, so the order of calls on one picture
// matters: a later dependent segment takes its slice fields from there.
SliceResult ParseSlice(HevcPicture *picture, Arena *arena, const SliceSpec &spec) {
  Bytes nal = WriteSlice(spec);
  SliceResult result = {};
  HevcRbsp rbsp;
  EXPECT_TRUE(HEVC_NalToRbsp(nal.data(), nal.size(), arena, &rbsp));
  HevcBitReader r = HEVC_BitReaderMake(rbsp.data, rbsp.size);
  result.ok = HEVC_ParseSliceHeader(picture, &r, spec.nal_type, arena, &result.header, &result.ctx);
  return result;
}

// Keeps the parameter sets next to the picture that is initialised from pointers to them, so that
// all three share one lifetime.
struct PictureSetup {
  HevcSps sps;
  HevcPps pps;
  HevcPicture picture;
};

// Fills the caller's structure instead of returning one, since ASSERT needs a void function. The
// size passed to HEVC_PictureInit is the SPS's own, because a different one is refused.
void MakePicture(PictureSetup *s, Arena *arena, const SpsSpec &sps_spec, const PpsSpec &pps_spec) {
  i32 ok = 0;
  s->sps = ParseSps(sps_spec, &ok);
  ASSERT_TRUE(ok) << s->sps.failure;
  s->pps = ParsePps(pps_spec);
  ASSERT_TRUE(HEVC_PictureInit(&s->picture, arena, &s->sps, &s->pps, s->sps.pic_width_in_luma_samples,
                               s->sps.pic_height_in_luma_samples));
}

TEST(HevcSliceHeader, IntraSlicesOfEveryKind) {
  TestArena arena;
  PictureSetup s;
  SpsSpec sps_spec;
  // Three sets make the index in a slice header Ceil(Log2(3)) = 2 bits wide, which the cases below
  // must match in st_rps_idx_bits.
  sps_spec.num_short_term_ref_pic_sets = 3;
  sps_spec.long_term = false;
  PpsSpec pps_spec;
  pps_spec.num_extra_slice_header_bits = 2;
  pps_spec.init_qp_minus26 = 4;
  MakePicture(&s, arena.arena, sps_spec, pps_spec);

  // IDR: 14 header bits and 2 reserved ones end at a byte boundary, so the alignment takes a
  // whole byte and the slice data starts after it.
  SliceSpec idr;
  idr.reserved_bits = 2;
  SliceResult r = ParseSlice(&s.picture, arena.arena, idr);
  ASSERT_TRUE(r.ok) << r.header.failure;
  // 14 + 2 = 16 bits fill two bytes, and the alignment adds a third. A parser that skipped the
  // alignment at a byte boundary would give 2.
  EXPECT_EQ(r.header.slice_data_offset, 3u);
  EXPECT_EQ(r.ctx.cabac.value, 0x9ABCu);
  EXPECT_EQ(r.header.slice_type, HevcSliceType_I);
  EXPECT_EQ(r.header.slice_sao_luma_flag, 1);
  EXPECT_EQ(r.header.slice_sao_chroma_flag, 0);
  EXPECT_EQ(r.header.slice_qp_delta, -3);
  // 26 + init_qp_minus26 + slice_qp_delta = 26 + 4 - 3 = 27, the QP that the context tables below
  // must be initialised with.
  EXPECT_EQ(r.header.slice_qp, 27);
  u8 contexts[HEVC_CONTEXT_COUNT];
  HEVC_CabacContextsInit(contexts, 27);
  EXPECT_EQ(0, memcmp(contexts, r.ctx.contexts, HEVC_CONTEXT_COUNT));
  EXPECT_EQ(s.picture.slice.slice_qp, 27);

  // TRAIL_R and CRA I slices: picture order count and reference picture set, then SAO.
  struct Case {
    u32 nal_type;
    bool from_sps;
  } cases[] = {{1, false}, {21, false}, {21, true}, {0, true}};
  for (const Case &c : cases) {
    SliceSpec t;
    t.nal_type = c.nal_type;
    t.reserved_bits = 2;
    t.poc_lsb = 77;
    // When false the header carries its own reference picture set; when true it carries only an
    // index into the SPS's sets. Both lengths must lead to the same fields afterwards.
    t.st_rps_from_sps = c.from_sps;
    t.sps_num_short_term_sets = 3;
    t.st_rps_idx = 2;
    t.st_rps_idx_bits = 2;
    t.temporal_mvp = true;
    // The SAO flags and the QP delta differ from those of the IDR slice, so values left over from
    // the previous header would be noticed.
    t.sao_luma = 0;
    t.sao_chroma = 1;
    t.qp_delta = 5;
    r = ParseSlice(&s.picture, arena.arena, t);
    ASSERT_TRUE(r.ok) << c.nal_type << " " << r.header.failure;
    EXPECT_EQ(r.header.slice_pic_order_cnt_lsb, 77u);
    EXPECT_EQ(r.header.short_term_ref_pic_set_sps_flag, c.from_sps);
    EXPECT_EQ(r.header.slice_temporal_mvp_enabled_flag, 1);
    EXPECT_EQ(r.header.slice_sao_luma_flag, 0);
    EXPECT_EQ(r.header.slice_sao_chroma_flag, 1);
    EXPECT_EQ(r.header.slice_qp_delta, 5);
    EXPECT_EQ(r.header.slice_qp, 35);
    // The headers have different lengths, yet the same starting value is expected, which shows
    // that the slice data was found at the right byte.
    EXPECT_EQ(r.ctx.cabac.value, 0x9ABCu);
  }
}

TEST(HevcSliceHeader, SegmentsAndEntryPoints) {
  TestArena arena;
  PictureSetup s;
  SpsSpec sps_spec;
  // 640 / 64 = 10 columns and 480 / 64 = 7.5, rounded up to 8 rows, give 80 CTBs. A segment
  // address therefore takes 7 bits and runs from 0 to 79.
  sps_spec.width = 640;
  sps_spec.height = 480;  // 10 x 8 CTBs of 64
  PpsSpec pps_spec;
  pps_spec.dependent_slices = true;
  pps_spec.wpp = true;
  pps_spec.header_extension = true;
  MakePicture(&s, arena.arena, sps_spec, pps_spec);

  // The writer does not see the PPS, so these switches repeat what pps_spec enables. If they
  // disagreed, the header would be written with other fields than the parser expects.
  SliceSpec base;
  base.dependent_flag_present = true;
  base.wpp_or_tiles = true;
  base.header_extension = true;
  // A dependent segment before any independent one has no slice fields to take.
  SliceSpec dependent = base;
  dependent.first = false;
  dependent.dependent = true;
  dependent.address = 20;
  dependent.address_bits = 7;
  SliceResult r = ParseSlice(&s.picture, arena.arena, dependent);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.header.failure, HevcFailure_Order);

  SliceSpec first = base;
  first.num_entry_point_offsets = 3;
  // Each offset takes 9 + 1 = 10 bits, so 1023 is the largest value that fits and checks the full
  // width.
  first.offset_len_minus1 = 9;
  first.entry_points = {5, 700, 1023};
  first.extension_length = 2;
  first.extension_bytes_written = 2;
  r = ParseSlice(&s.picture, arena.arena, first);
  ASSERT_TRUE(r.ok) << r.header.failure;
  ASSERT_EQ(r.header.num_entry_point_offsets, 3u);
  EXPECT_EQ(r.header.offset_len_minus1, 9u);
  EXPECT_EQ(r.header.entry_point_offset_minus1[0], 5u);
  EXPECT_EQ(r.header.entry_point_offset_minus1[1], 700u);
  EXPECT_EQ(r.header.entry_point_offset_minus1[2], 1023u);
  EXPECT_EQ(r.header.slice_segment_header_extension_length, 2u);

  // The very segment that failed before is accepted now, because the picture holds the header of
  // an independent slice.
  r = ParseSlice(&s.picture, arena.arena, dependent);
  ASSERT_TRUE(r.ok) << r.header.failure;
  EXPECT_EQ(r.header.dependent_slice_segment_flag, 1);
  EXPECT_EQ(r.header.slice_segment_address, 20u);
  EXPECT_EQ(r.header.slice_qp_delta, -3);
  EXPECT_EQ(r.header.slice_sao_luma_flag, 1);
  // Entry points belong to the segment and are not inherited: the first one had three, this one
  // has none.
  EXPECT_EQ(r.header.num_entry_point_offsets, 0u);

  // The codes tell apart what is malformed (Range), what is legal but not supported (SliceType)
  // and what runs out of data (Truncated). Seven entry points are allowed for 8 CTB rows with WPP,
  // so that case passes the count check and fails only because 7 x 32 bits are not there.
  struct Refusal {
    const char *what;
    void (*change)(SliceSpec &);
    HevcFailure failure;
  } refusals[] = {
    {"P slice", [](SliceSpec &x) { x.slice_type = 1; }, HevcFailure_SliceType},
    {"B slice", [](SliceSpec &x) { x.slice_type = 0; }, HevcFailure_SliceType},
    {"slice_type 3", [](SliceSpec &x) { x.slice_type = 3; }, HevcFailure_Range},
    {"another PPS", [](SliceSpec &x) { x.pps_id = 1; }, HevcFailure_ParameterSet},
    {"2^32 - 2 entry points", [](SliceSpec &x) { x.num_entry_point_offsets = 4294967294ull; }, HevcFailure_Range},
    {"offset_len_minus1 40", [](SliceSpec &x) { x.num_entry_point_offsets = 2, x.offset_len_minus1 = 40, x.entry_points = {1, 2}; }, HevcFailure_Range},
    {"entry points beyond the data", [](SliceSpec &x) { x.num_entry_point_offsets = 7, x.offset_len_minus1 = 31, x.entry_points = {1}, x.data = {}; }, HevcFailure_Truncated},
    {"extension beyond the data", [](SliceSpec &x) { x.extension_length = 200, x.extension_bytes_written = 3, x.data = {}; }, HevcFailure_Truncated},
    {"extension of 257 bytes", [](SliceSpec &x) { x.extension_length = 257; }, HevcFailure_Range},
    {"address past the picture", [](SliceSpec &x) { x.first = false, x.address = 80, x.address_bits = 7; }, HevcFailure_Range},
  };
  for (const Refusal &refusal : refusals) {
    SliceSpec x = base;
    refusal.change(x);
    // Entry points get an arena of their own, since the RBSP extraction uses the other one and
    // would hide whether the refused header allocated something.
    TestArena entries;
    u64 before = ArenaPos(entries.arena);
    Bytes nal = WriteSlice(x);
    HevcRbsp rbsp;
    ASSERT_TRUE(HEVC_NalToRbsp(nal.data(), nal.size(), arena.arena, &rbsp));
    HevcBitReader reader = HEVC_BitReaderMake(rbsp.data, rbsp.size);
    HevcSliceHeader header;
    // No slice context is passed: these headers are refused, so there is no CABAC state to set up.
    EXPECT_FALSE(HEVC_ParseSliceHeader(&s.picture, &reader, x.nal_type, entries.arena, &header, 0)) << refusal.what;
    EXPECT_EQ(header.failure, refusal.failure) << refusal.what;
    // Even the count of 2^32 - 2 must leave the arena where it was, so the checks come before
    // memory is kept.
    EXPECT_EQ(ArenaPos(entries.arena), before) << refusal.what;
  }
  // The header of the independent slice stays the picture's after the refusals.
  EXPECT_EQ(s.picture.slice.slice_qp_delta, -3);
}

TEST(HevcPicture, PlanesByChromaFormat) {
  struct Case {
    u64 chroma_format_idc, width, height;
    u32 chroma_width, chroma_height;
  } cases[] = {{0, 64, 48, 0, 0}, {1, 64, 48, 32, 24}, {2, 64, 48, 32, 48}, {3, 64, 48, 64, 48}, {1, 8, 8, 4, 4}};
  for (const Case &c : cases) {
    TestArena arena;
    SpsSpec spec;
    spec.chroma_format_idc = c.chroma_format_idc;
    spec.width = c.width;
    spec.height = c.height;
    PictureSetup s;
    MakePicture(&s, arena.arena, spec, PpsSpec());
    HevcPicture &p = s.picture;
    EXPECT_EQ(p.chroma_width, c.chroma_width);
    EXPECT_EQ(p.chroma_height, c.chroma_height);
    // The border adds 128 to the width and to the height of a plane, whatever the picture size.
    // Chroma planes get the same 128, not a subsampled share of it.
    EXPECT_EQ(p.luma_stride, c.width + 128);
    EXPECT_EQ(p.ctb_size, 64u);
    // Partial CTBs count as whole ones, so the 8 x 8 picture also has a width of one.
    EXPECT_EQ(p.width_in_ctbs, 1u);
    EXPECT_EQ(p.cb == nullptr, c.chroma_format_idc == 0);
    // Every word, borders included, starts at 128 << 4.
    u64 luma_words = (u64)(c.width + 128) * (c.height + 128);
    // Indexing from 0 covers the border too, so luma points at the start of the allocation and not
    // at the first picture sample. Samples are held with four extra low bits, which makes mid-grey
    // 2048.
    for (u64 i = 0; i < luma_words; i += 1) ASSERT_EQ(p.luma[i], 2048);
    if (p.cb) {
      EXPECT_EQ(p.chroma_stride, c.chroma_width + 128);
      u64 chroma_words = (u64)(c.chroma_width + 128) * (c.chroma_height + 128);
      for (u64 i = 0; i < chroma_words; i += 1) ASSERT_TRUE(p.cb[i] == 2048 && p.cr[i] == 2048);
    }
  }
}

TEST(HevcPicture, RefusalsAllocateNothing) {
  i32 ok = 0;
  HevcSps sps = ParseSps(SpsSpec(), &ok);
  ASSERT_TRUE(ok);
  HevcPps pps = ParsePps(PpsSpec());
  struct Case {
    const char *what;
    u32 width, height;
    u8 bit_depth_luma, bit_depth_chroma;
    HevcFailure failure;
  } cases[] = {
    {"16385 x 1", 16385, 1, 8, 8, HevcFailure_PictureSize},
    {"8000000 x 1", 8000000, 1, 8, 8, HevcFailure_PictureSize},
    {"4096 x 2048", 4096, 2048, 8, 8, HevcFailure_PictureSize},
    {"not the SPS's size", 32, 32, 8, 8, HevcFailure_PictureSize},
    {"10-bit luma", 64, 64, 10, 8, HevcFailure_BitDepth},
    {"10-bit chroma", 64, 64, 8, 10, HevcFailure_BitDepth},
  };
  for (const Case &c : cases) {
    // HEVC_ParseSps would refuse these values itself, so a valid SPS is altered after parsing to
    // reach the checks that HEVC_PictureInit makes on its own.
    HevcSps changed = sps;
    // The case whose name starts with 'n' keeps the SPS at 64 x 64 while 32 x 32 is requested. In
    // the others both sizes agree, so a mismatch cannot be what fails them.
    changed.pic_width_in_luma_samples = c.what[0] == 'n' ? 64 : c.width;
    changed.pic_height_in_luma_samples = c.what[0] == 'n' ? 64 : c.height;
    changed.bit_depth_luma = c.bit_depth_luma;
    changed.bit_depth_chroma = c.bit_depth_chroma;
    TestArena arena;
    u64 before = ArenaPos(arena.arena);
    HevcPicture picture;
    EXPECT_FALSE(HEVC_PictureInit(&picture, arena.arena, &changed, &pps, c.width, c.height)) << c.what;
    EXPECT_EQ(picture.failure, c.failure) << c.what;
    EXPECT_EQ(picture.luma, nullptr) << c.what;
    EXPECT_EQ(ArenaPos(arena.arena), before) << c.what;
  }
}

}  // namespace

namespace {

TEST(HevcParams, PredictedReferencePictureSets) {
  // Picture counts of the sets already read. A predicted set has one entry more than its reference
  // set has pictures, so these counts decide how many flags are read.
  u8 num_delta_pocs[3] = {2, 3, 0};
  struct Case {
    // For each entry a 1 bit means used; a 0 bit is followed by a second bit that keeps or drops
    // it. In the first case 1, 0 1 and 0 0 are three entries, of which two are kept, so want is 2.
    u32 idx, num_sets;
    std::vector<int> bits;  // -1 separates nothing; values are written as single bits
    u64 delta_idx_minus1;   // written as ue when idx == num_sets
    i32 ok;
    u8 want;
  } cases[] = {
    // From set 0 (two pictures): three entries, used / not used but kept / dropped.
    {1, 2, {1, 0, 1, 0, 0}, 0, 1, 2},
    // A slice header's own set (idx == num_sets) predicted from set 1 (three pictures).
    {2, 2, {1, 1, 1, 1}, 0, 1, 4},
    // delta_idx_minus1 reaching before the first set.
    {2, 2, {}, 2, 0, 0},
  };
  for (const Case &c : cases) {
    hevc_test::BitWriter w;
    w.Bit(1);  // inter_ref_pic_set_prediction_flag
    // Only a slice header's own set codes how far back its reference lies; a set in the SPS uses
    // the one just before it. The reference is idx - (delta_idx_minus1 + 1): 2 - 1 = 1 in the
    // second case, and 2 - 3 = -1, refused, in the third.
    if (c.idx == c.num_sets) w.Ue(c.delta_idx_minus1);
    w.Bit(0);  // delta_rps_sign
    w.Ue(0);   // abs_delta_rps_minus1
    for (int b : c.bits) w.Bit(b);
    w.Trailing();
    HevcBitReader r = HEVC_BitReaderMake(w.bytes.data(), w.bytes.size());
    // Starts at a count that no case expects, so a reader that succeeds without writing its output
    // fails the check.
    u8 out = 99;
    EXPECT_EQ(HEVC_ReadStRefPicSet(&r, c.idx, c.num_sets, num_delta_pocs, &out), c.ok) << c.idx;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.idx;
    }
  }
}

}  // namespace
