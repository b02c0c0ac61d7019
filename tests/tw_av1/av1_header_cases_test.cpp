// Header cases written bit by bit: timing and decoder-model syntax, operating points, the
// colour configurations, tile layouts, and the sections a lossless, IntraBC, monochrome or
// film-grain frame reads or skips. Each case checks the values and that the parse ends exactly
// at the last bit written.
#include <gtest/gtest.h>

#include <vector>

#include "tw_av1/av1_test_streams.h"
#include "tw_protocols/av1/av1_headers.h"

using av1_streams::BitWriter;

namespace {

// The sequence parser's reader is its own, so a case shows it stepped over the syntax exactly
// through the fields written after it.
Av1SequenceHeader ParseSequence(const BitWriter &w) {
  Av1SequenceHeader seq;
  EXPECT_EQ(AV1_ParseSequenceHeader(w.bytes.data(), w.bytes.size(), &seq), 1);
  return seq;
}

void PutColorConfig420(BitWriter &w) {
  w.Put(0, 1);  // high_bitdepth
  w.Put(0, 1);  // mono_chrome
  w.Put(0, 1);  // color_description_present_flag
  w.Put(0, 1);  // color_range
  w.Put(0, 2);  // chroma_sample_position
  w.Put(0, 1);  // separate_uv_delta_q
}

TEST(Av1HeaderCases, TimingDecoderModelAndOperatingPoints) {
  BitWriter w;
  w.Put(0, 3);  // seq_profile
  w.Put(0, 1);  // still_picture
  w.Put(0, 1);  // reduced_still_picture_header
  w.Put(1, 1);  // timing_info_present_flag
  w.Put(1001, 32);
  w.Put(60000, 32);
  w.Put(1, 1);  // equal_picture_interval
  w.Put(0, 3);  // uvlc: three leading zeros, a one, three bits: 0b101 + 7 = 12
  w.Put(1, 1);
  w.Put(5, 3);
  w.Put(1, 1);   // decoder_model_info_present_flag
  w.Put(9, 5);   // buffer_delay_length_minus_1: 10-bit delays
  w.Put(7, 32);  // num_units_in_decoding_tick
  w.Put(20, 5);  // buffer_removal_time_length_minus_1
  w.Put(30, 5);  // frame_presentation_time_length_minus_1
  w.Put(1, 1);   // initial_display_delay_present_flag
  w.Put(1, 5);   // two operating points
  // Operating point 0: level 9 (with seq_tier), decoder model with its three fields, a delay.
  w.Put(0x103, 12);
  w.Put(9, 5);
  w.Put(1, 1);
  w.Put(1, 1);
  w.Put(111, 10);
  w.Put(222, 10);
  w.Put(0, 1);
  w.Put(1, 1);
  w.Put(3, 4);
  // Operating point 1: level 5, no model, no delay.
  w.Put(0x101, 12);
  w.Put(5, 5);
  w.Put(0, 1);
  w.Put(0, 1);
  w.Put(10, 4);  // frame_width_bits_minus_1
  w.Put(10, 4);
  w.Put(1999, 11);
  w.Put(999, 11);
  w.Put(1, 1);  // frame_id_numbers_present_flag
  w.Put(5, 4);  // delta_frame_id_length_minus_2
  w.Put(2, 3);  // additional_frame_id_length_minus_1
  w.Put(1, 1);  // use_128x128_superblock
  w.Put(1, 1);  // enable_filter_intra
  w.Put(0, 1);  // enable_intra_edge_filter
  w.Put(0, 4);  // interintra, masked, warped, dual filter
  w.Put(1, 1);  // enable_order_hint
  w.Put(1, 1);  // enable_jnt_comp
  w.Put(0, 1);  // enable_ref_frame_mvs
  w.Put(0, 1);  // seq_choose_screen_content_tools
  w.Put(0, 1);  // seq_force_screen_content_tools: 0, so no integer-mv bits
  w.Put(6, 3);  // order_hint_bits_minus_1
  w.Put(1, 1);  // enable_superres
  w.Put(0, 1);  // enable_cdef
  w.Put(1, 1);  // enable_restoration
  PutColorConfig420(w);
  w.Put(1, 1);  // film_grain_params_present
  w.Trailing();
  Av1SequenceHeader seq = ParseSequence(w);
  EXPECT_EQ(seq.timing_info_present_flag, 1u);
  EXPECT_EQ(seq.equal_picture_interval, 1u);
  EXPECT_EQ(seq.decoder_model_info_present_flag, 1u);
  EXPECT_EQ(seq.buffer_removal_time_length, 21u);
  EXPECT_EQ(seq.frame_presentation_time_length, 31u);
  EXPECT_EQ(seq.operating_points_cnt, 2u);
  EXPECT_EQ(seq.operating_point_idc[0], 0x103);
  EXPECT_EQ(seq.operating_point_idc[1], 0x101);
  EXPECT_EQ(seq.decoder_model_present_for_this_op[0], 1);
  EXPECT_EQ(seq.decoder_model_present_for_this_op[1], 0);
  EXPECT_EQ(seq.seq_level_idx, 5);  // the second operating point's
  EXPECT_EQ(seq.max_frame_width, 2000u);
  EXPECT_EQ(seq.max_frame_height, 1000u);
  EXPECT_EQ(seq.frame_id_numbers_present_flag, 1u);
  EXPECT_EQ(seq.idLen, 5u + 2u + 3u);
  EXPECT_EQ(seq.use_128x128_superblock, 1u);
  EXPECT_EQ(seq.enable_filter_intra, 1u);
  EXPECT_EQ(seq.enable_intra_edge_filter, 0u);
  EXPECT_EQ(seq.enable_jnt_comp, 1u);
  EXPECT_EQ(seq.seq_force_screen_content_tools, 0u);
  EXPECT_EQ(seq.seq_force_integer_mv, 2u);
  EXPECT_EQ(seq.OrderHintBits, 7);
  EXPECT_EQ(seq.enable_superres, 1u);
  EXPECT_EQ(seq.enable_restoration, 1u);
  EXPECT_EQ(seq.subsampling_x, 1u);
  EXPECT_EQ(seq.film_grain_params_present, 1u);
}

TEST(Av1HeaderCases, ColorConfigurations) {
  struct Case {
    const char *what;
    u8 profile;
    std::vector<std::pair<u32, u32>> bits;  // color_config() as (value, width) pairs
    u32 depth, mono, range, ss_x, ss_y, separate_uv;
    u8 matrix;
  };
  const Case cases[] = {
      {"profile 0 4:2:0", 0, {{0, 1}, {0, 1}, {0, 1}, {1, 1}, {2, 2}, {1, 1}}, 8, 0, 1, 1, 1, 1, 2},
      {"profile 1 4:4:4 (no mono bit)", 1, {{0, 1}, {0, 1}, {0, 1}, {0, 1}}, 8, 0, 0, 0, 0, 0, 2},
      {"profile 2 8-bit 4:2:2", 2, {{0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}}, 8, 0, 1, 1, 0, 0, 2},
      {"profile 2 12-bit 4:2:2, no sample position",
       2,
       {{1, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {1, 1}},
       12, 0, 0, 1, 0, 1, 2},
      {"profile 2 12-bit 4:4:4", 2, {{1, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}, 12, 0, 0, 0, 0, 0, 2},
      {"profile 0 10-bit", 0, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 2}, {0, 1}}, 10, 0, 0, 1, 1, 0, 2},
      {"monochrome: range then nothing", 0, {{0, 1}, {1, 1}, {0, 1}, {1, 1}}, 8, 1, 1, 1, 1, 0, 2},
      {"sRGB identity: no range bit", 1, {{0, 1}, {1, 1}, {1, 8}, {13, 8}, {0, 8}, {1, 1}}, 8, 0, 1, 0, 0, 1, 0},
      {"BT.709 description", 0, {{0, 1}, {0, 1}, {1, 1}, {1, 8}, {1, 8}, {1, 8}, {0, 1}, {0, 2}, {0, 1}}, 8, 0, 0, 1, 1, 0, 1},
  };
  for (const Case &c : cases) {
    BitWriter w;
    for (auto [value, width] : c.bits) w.Put(value, width);
    w.Put(1, 1);  // a marker right after the colour configuration
    Av1BitReader r = AV1_BitReaderMake(w.bytes.data(), w.bytes.size());
    Av1SequenceHeader seq = {};
    EXPECT_EQ(AV1_ParseColorConfig(&r, c.profile, &seq), 1);
    EXPECT_EQ(AV1_ReadBit(&r), 1u) << c.what << ": the parse did not end where written";
    EXPECT_EQ(seq.BitDepth, c.depth) << c.what;
    EXPECT_EQ(seq.mono_chrome, c.mono) << c.what;
    EXPECT_EQ(seq.color_range, c.range) << c.what;
    EXPECT_EQ(seq.subsampling_x, c.ss_x) << c.what;
    EXPECT_EQ(seq.subsampling_y, c.ss_y) << c.what;
    EXPECT_EQ(seq.separate_uv_delta_q, c.separate_uv) << c.what;
    EXPECT_EQ(seq.matrix_coefficients, c.matrix) << c.what;
  }
}

Av1SequenceHeader ReducedSequence(u32 width, u32 height) {
  Av1SequenceHeader seq = {};
  seq.still_picture = 1;
  seq.reduced_still_picture_header = 1;
  seq.BitDepth = 8;
  seq.subsampling_x = seq.subsampling_y = 1;
  seq.seq_force_screen_content_tools = 2;
  seq.seq_force_integer_mv = 2;
  seq.max_frame_width = width;
  seq.max_frame_height = height;
  seq.operating_points_cnt = 1;
  return seq;
}

// Parses and expects the header to end exactly at the written bits.
Av1FrameHeader ParseFrame(const BitWriter &w, const Av1SequenceHeader &seq, const char *what) {
  Av1BitReader r = AV1_BitReaderMake(w.bytes.data(), w.bytes.size());
  Av1FrameHeader fh;
  Av1HeaderRefusal refusal;
  EXPECT_EQ(AV1_ParseFrameHeader(&r, &seq, &fh, 0, 0, &refusal), 1) << what << " refusal " << refusal;
  EXPECT_EQ(r.bit_pos, w.bits) << what;
  EXPECT_FALSE(r.overrun) << what;
  return fh;
}

TEST(Av1HeaderCases, UniformTilesOf1080p) {
  Av1SequenceHeader seq = ReducedSequence(1920, 1080);
  seq.enable_cdef = 1;
  seq.enable_restoration = 1;
  BitWriter w;
  w.Put(0, 1);  // disable_cdf_update
  w.Put(0, 1);  // allow_screen_content_tools
  w.Put(0, 1);  // render_and_frame_size_different
  w.Put(1, 1);  // uniform_tile_spacing_flag
  w.Put(1, 1);  // increment_tile_cols_log2
  w.Put(0, 1);
  w.Put(1, 1);  // increment_tile_rows_log2
  w.Put(0, 1);
  w.Put(2, 2);  // context_update_tile_id
  w.Put(3, 2);  // tile_size_bytes_minus_1
  w.Put(100, 8);
  w.Put(0, 3);  // no DC/AC deltas
  w.Put(0, 1);  // using_qmatrix
  w.Put(0, 1);  // segmentation_enabled
  w.Put(0, 1);  // delta_q_present
  w.Put(10, 6);
  w.Put(11, 6);
  w.Put(5, 6);
  w.Put(6, 6);
  w.Put(2, 3);  // loop_filter_sharpness
  w.Put(1, 1);  // loop_filter_delta_enabled
  w.Put(1, 1);  // loop_filter_delta_update
  for (u32 i = 0; i < 8; i += 1) {
    w.Put(i == 3, 1);
    if (i == 3) w.Put(0x7F, 7);  // -1
  }
  w.Put(1, 1);
  w.Put(3, 7);
  w.Put(0, 1);
  w.Put(1, 2);  // cdef_damping_minus_3
  w.Put(1, 2);  // cdef_bits: two strengths of 12 bits each
  w.Put(0xABC, 12);
  w.Put(0x123, 12);
  w.Put(1, 2);  // lr_type: switchable, none, Wiener
  w.Put(0, 2);
  w.Put(2, 2);
  w.Put(1, 1);  // lr_unit_shift
  w.Put(0, 1);  // lr_unit_extra_shift
  w.Put(1, 1);  // lr_uv_shift
  w.Put(1, 1);  // tx_mode_select
  w.Put(1, 1);  // reduced_tx_set
  Av1FrameHeader fh = ParseFrame(w, seq, "1080p");
  EXPECT_EQ(fh.MiCols, 480u);
  EXPECT_EQ(fh.MiRows, 270u);
  EXPECT_EQ(fh.sbCols, 30u);
  EXPECT_EQ(fh.sbRows, 17u);
  EXPECT_EQ(fh.TileCols, 2u);
  EXPECT_EQ(fh.TileRows, 2u);
  const u32 col_starts[] = {0, 15, 30}, row_starts[] = {0, 9, 17};
  for (u32 i = 0; i < 3; i += 1) {
    EXPECT_EQ(fh.MiColStarts[i], col_starts[i]);
    EXPECT_EQ(fh.MiRowStarts[i], row_starts[i]);
  }
  EXPECT_EQ(fh.context_update_tile_id, 2u);
  EXPECT_EQ(fh.TileSizeBytes, 4u);
  EXPECT_EQ(fh.loop_filter_level[2], 5);
  EXPECT_EQ(fh.loop_filter_level[3], 6);
  EXPECT_EQ(fh.loop_filter_sharpness, 2);
  EXPECT_EQ(fh.cdef_bits, 1u);
  EXPECT_EQ(fh.lr_type[0], 1);
  EXPECT_EQ(fh.lr_type[2], 2);
  EXPECT_EQ(fh.lr_plane_mask, 5);
  EXPECT_EQ(fh.lr_unit_shift_luma, 7);
  EXPECT_EQ(fh.lr_unit_shift_chroma, 6);
  EXPECT_EQ(fh.tx_mode_select, 1u);
  EXPECT_EQ(fh.reduced_tx_set, 1u);
}

// 16384 x 480 with explicit columns of 64 superblocks: rows are bounded by the area rule.
TEST(Av1HeaderCases, ExplicitTilesBoundedByArea) {
  Av1SequenceHeader seq = ReducedSequence(16384, 480);
  BitWriter w;
  w.Put(0, 3);  // disable_cdf_update, allow_screen_content_tools, render size
  w.Put(0, 1);  // uniform_tile_spacing_flag
  // Four widths of 64: ns(64) is 6 bits, value 63.
  for (u32 i = 0; i < 4; i += 1) w.Put(63, 6);
  // maxTileAreaSb = (8 x 256) >> 3 = 256, so rows are at most 4 high: ns(4) twice, value 3.
  w.Put(3, 2);
  w.Put(3, 2);
  w.Put(0, 3);  // context_update_tile_id (2 + 1 bits)
  w.Put(0, 2);  // tile_size_bytes_minus_1
  w.Put(0, 8);  // base_q_idx 0: lossless
  w.Put(0, 3);
  w.Put(0, 1);
  w.Put(0, 1);
  w.Put(0, 1);  // reduced_tx_set
  Av1FrameHeader fh = ParseFrame(w, seq, "explicit");
  EXPECT_EQ(fh.sbCols, 256u);
  EXPECT_EQ(fh.sbRows, 8u);
  EXPECT_EQ(fh.TileCols, 4u);
  EXPECT_EQ(fh.TileColsLog2, 2u);
  EXPECT_EQ(fh.TileRows, 2u);
  EXPECT_EQ(fh.TileRowsLog2, 1u);
  EXPECT_EQ(fh.MiColStarts[3], 192u);
  EXPECT_EQ(fh.MiColStarts[4], 256u);
  EXPECT_EQ(fh.MiRowStarts[1], 4u);
  EXPECT_EQ(fh.MiRowStarts[2], 8u);
  EXPECT_EQ(fh.TileSizeBytes, 1u);
}

// The sections a frame skips: lossless (no loop filter, CDEF, restoration or TX mode bits),
// IntraBC (loop filter zero, no CDEF or restoration), monochrome (one lr_type, no UV levels).
TEST(Av1HeaderCases, SkippedSections) {
  // Lossless with CDEF and restoration enabled in the sequence.
  {
    Av1SequenceHeader seq = ReducedSequence(640, 480);
    seq.enable_cdef = 1;
    seq.enable_restoration = 1;
    BitWriter w;
    w.Put(0, 3);
    w.Put(1, 1);  // uniform; 10 x 8 superblocks: one 0 increment bit each
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(0, 8);  // base_q_idx
    w.Put(0, 3);
    w.Put(0, 1);  // using_qmatrix
    w.Put(0, 1);  // segmentation_enabled (no delta_q_present at q 0)
    w.Put(1, 1);  // reduced_tx_set
    Av1FrameHeader fh = ParseFrame(w, seq, "lossless");
    EXPECT_EQ(fh.CodedLossless, 1u);
    EXPECT_EQ(fh.AllLossless, 1u);
    EXPECT_EQ(fh.tx_mode_select, 0u);
    EXPECT_EQ(fh.reduced_tx_set, 1u);
    EXPECT_EQ(fh.TileCols * fh.TileRows, 1u);
    EXPECT_EQ(fh.sbCols, 10u);
    EXPECT_EQ(fh.sbRows, 8u);
  }
  // A DC delta makes a q-0 frame lossy.
  {
    Av1SequenceHeader seq = ReducedSequence(64, 64);
    BitWriter w;
    w.Put(0, 3);
    w.Put(1, 1);
    w.Put(0, 8);
    w.Put(1, 1);  // DeltaQYDc coded
    w.Put(0x7E, 7);  // -2
    w.Put(0, 2);
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(0, 12);  // loop filter levels 0, 0
    w.Put(0, 3);
    w.Put(0, 1);
    w.Put(0, 1);  // tx_mode_select
    w.Put(0, 1);
    Av1FrameHeader fh = ParseFrame(w, seq, "q 0 with a delta");
    EXPECT_EQ(fh.DeltaQYDc, -2);
    EXPECT_EQ(fh.CodedLossless, 0u);
  }
  // IntraBC with screen content, CDEF and restoration enabled.
  {
    Av1SequenceHeader seq = ReducedSequence(64, 64);
    seq.enable_cdef = 1;
    seq.enable_restoration = 1;
    BitWriter w;
    w.Put(0, 1);  // disable_cdf_update
    w.Put(1, 1);  // allow_screen_content_tools
    w.Put(0, 1);  // force_integer_mv
    w.Put(0, 1);  // render size
    w.Put(1, 1);  // allow_intrabc
    w.Put(1, 1);  // uniform
    w.Put(77, 8);
    w.Put(0, 3);
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(1, 1);  // delta_q_present
    w.Put(2, 2);  // delta_q_res; no delta_lf_present with IntraBC
    w.Put(1, 1);  // tx_mode_select
    w.Put(0, 1);
    Av1FrameHeader fh = ParseFrame(w, seq, "intrabc");
    EXPECT_EQ(fh.allow_intrabc, 1u);
    EXPECT_EQ(fh.delta_q_present, 1u);
    EXPECT_EQ(fh.delta_q_res, 2u);
    EXPECT_EQ(fh.delta_lf_present, 0u);
    EXPECT_EQ(fh.loop_filter_level[0], 0);
    EXPECT_EQ(fh.cdef_bits, 0u);
    EXPECT_EQ(fh.lr_plane_mask, 0);
  }
  // Monochrome with restoration; delta lf with its resolution and multi flag.
  {
    Av1SequenceHeader seq = ReducedSequence(64, 64);
    seq.mono_chrome = 1;
    seq.enable_restoration = 1;
    BitWriter w;
    w.Put(0, 3);
    w.Put(1, 1);
    w.Put(50, 8);
    w.Put(0, 1);  // DeltaQYDc only
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(1, 1);  // delta_q_present
    w.Put(1, 2);
    w.Put(1, 1);  // delta_lf_present
    w.Put(3, 2);
    w.Put(1, 1);  // delta_lf_multi
    w.Put(9, 6);  // loop_filter_level[0], [1]; no UV levels
    w.Put(9, 6);
    w.Put(0, 3);
    w.Put(0, 1);
    w.Put(3, 2);  // lr_type of the one plane
    w.Put(0, 1);  // lr_unit_shift
    w.Put(0, 1);  // tx_mode_select
    w.Put(0, 1);
    Av1FrameHeader fh = ParseFrame(w, seq, "monochrome");
    EXPECT_EQ(fh.delta_lf_present, 1u);
    EXPECT_EQ(fh.delta_lf_res, 3u);
    EXPECT_EQ(fh.delta_lf_multi, 1u);
    EXPECT_EQ(fh.lr_type[0], 3);
    EXPECT_EQ(fh.lr_plane_mask, 1);
    EXPECT_EQ(fh.lr_unit_shift_luma, 6);
  }
}

TEST(Av1HeaderCases, FilmGrain) {
  // Lag 0 with one luma point and chroma scaled from luma: no luma coefficients, one per
  // chroma plane.
  Av1SequenceHeader seq = ReducedSequence(64, 64);
  seq.film_grain_params_present = 1;
  BitWriter w;
  w.Put(0, 3);
  w.Put(1, 1);
  w.Put(0, 8);  // lossless keeps the rest short
  w.Put(0, 3);
  w.Put(0, 1);
  w.Put(0, 1);
  w.Put(0, 1);  // reduced_tx_set
  w.Put(1, 1);  // apply_grain
  w.Put(0xBEEF, 16);
  w.Put(1, 4);  // num_y_points
  w.Put(0x1020, 16);
  w.Put(1, 1);  // chroma_scaling_from_luma
  w.Put(2, 2);  // grain_scaling_minus_8
  w.Put(0, 2);  // ar_coeff_lag
  w.Put(0x11, 8);  // one cb coefficient
  w.Put(0x22, 8);  // one cr coefficient
  w.Put(1, 2);
  w.Put(1, 2);
  w.Put(1, 1);  // overlap_flag
  w.Put(0, 1);
  Av1FrameHeader fh = ParseFrame(w, seq, "film grain");
  EXPECT_EQ(fh.apply_grain, 1u);
  // Lag 2 with cb and cr points: 12 luma coefficients, 13 per chroma plane, both offsets.
  BitWriter v;
  v.Put(0, 3);
  v.Put(1, 1);
  v.Put(0, 8);
  v.Put(0, 3);
  v.Put(0, 1);
  v.Put(0, 1);
  v.Put(0, 1);
  v.Put(1, 1);
  v.Put(1, 16);
  v.Put(2, 4);
  v.Put(0, 32);
  v.Put(0, 1);  // chroma_scaling_from_luma
  v.Put(1, 4);  // num_cb_points
  v.Put(0, 16);
  v.Put(2, 4);  // num_cr_points
  v.Put(0, 32);
  v.Put(0, 2);
  v.Put(2, 2);  // ar_coeff_lag
  v.Put(0, 8 * 12);
  v.Put(0, 8 * 13);
  v.Put(0, 8 * 13);
  v.Put(0, 4);
  v.Put(0, 25);  // cb_mult, cb_luma_mult, cb_offset
  v.Put(0, 25);
  v.Put(0, 2);
  ParseFrame(v, seq, "film grain, lag 2");
}

}  // namespace
