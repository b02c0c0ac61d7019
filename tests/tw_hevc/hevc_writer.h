// Hand-made SPS, PPS and slice segment headers for the cases no encoder writes: every field the
// readers take, in the standard's order, with defaults of a 64x64 4:2:0 intra picture.
#pragma once

#include "tw_hevc/hevc_test_support.h"

namespace hevc_test {

// Serialises parameter sets and slice headers bit by bit, so tests can set single fields,
// including values a reader should refuse. Each spec struct feeds one writer, which emits the
// fields through a BitWriter, closes them with trailing bits and wraps them with Nal, giving a
// unit without a start code. Nothing is validated or shared between the specs: where a slice
// header's layout depends on the SPS or PPS, the caller repeats those facts in SliceSpec, and a
// mismatch shifts every later field.
struct SpsSpec {
  u64 chroma_format_idc = 1, width = 64, height = 64;
  u64 bit_depth_luma_minus8 = 0, bit_depth_chroma_minus8 = 0, log2_max_poc_lsb_minus4 = 4;
  u64 max_dec_pic_buffering_minus1 = 1;
  // The defaults give 8x8 minimum coding blocks, a CTB of 2^(3 + 3) = 64, and transform blocks
  // from 4x4 to 2^(2 + 3) = 32.
  u64 log2_min_cb_minus3 = 0, log2_diff_cb = 3, log2_min_tb_minus2 = 0, log2_diff_tb = 3, depth_intra = 1;
  bool scaling_list = false;
  const Bytes *scaling_list_data = nullptr;  // bits written by the caller, in a BitWriter's bytes
  // Counts bits, not bytes, so zero padding in the last byte is left out; the bytes must hold at
  // least this many.
  u32 scaling_list_data_bits = 0;
  bool amp = true, sao = true, pcm = false;
  u64 num_short_term_ref_pic_sets = 0, num_negative_pics = 1;
  bool long_term = false;
  u64 num_long_term_ref_pics_sps = 0;
  bool vui = false, video_signal_type = false, colour_description = false, timing_and_hrd = false;
  // Written only when vui and video_signal_type are set, and the matrix only with
  // colour_description as well.
  u64 full_range = 0, matrix_coeffs = 2;
  bool range_extension = false;
};

inline Bytes WriteSps(const SpsSpec &s) {
  BitWriter w;
  w.Bits(0, 4);  // vps id
  w.Bits(0, 3);  // max_sub_layers_minus1
  w.Bit(1);
  // With no extra sub-layers the profile, tier and level fields take exactly 96 bits.
  w.Bits(0, 32);
  w.Bits(0, 32);
  w.Bits(0, 32);  // profile_tier_level
  w.Ue(0);        // sps id
  w.Ue(s.chroma_format_idc);
  // separate_colour_plane_flag exists only for 4:4:4; writing it for other formats would shift the
  // width.
  if (s.chroma_format_idc == 3) w.Bit(0);
  w.Ue(s.width);
  w.Ue(s.height);
  w.Bit(0);  // conformance_window_flag
  w.Ue(s.bit_depth_luma_minus8);
  w.Ue(s.bit_depth_chroma_minus8);
  w.Ue(s.log2_max_poc_lsb_minus4);
  w.Bit(1);
  w.Ue(s.max_dec_pic_buffering_minus1);
  w.Ue(0);
  w.Ue(0);
  w.Ue(s.log2_min_cb_minus3);
  w.Ue(s.log2_diff_cb);
  w.Ue(s.log2_min_tb_minus2);
  w.Ue(s.log2_diff_tb);
  w.Ue(0);  // depth inter
  w.Ue(s.depth_intra);
  w.Bit(s.scaling_list);
  if (s.scaling_list) {
    // A zero here means the lists are enabled but not sent, which selects the standard's default
    // lists.
    w.Bit(s.scaling_list_data != nullptr);
    if (s.scaling_list_data) {
      // Copies most significant bit first, as BitWriter stores them: bit 10 is byte 1 shifted
      // right by 5. The data need not start on a byte boundary in the SPS.
      for (u32 i = 0; i < s.scaling_list_data_bits; i += 1) w.Bit(((*s.scaling_list_data)[i / 8] >> (7 - i % 8)) & 1);
    }
  }
  w.Bit(s.amp);
  w.Bit(s.sao);
  w.Bit(s.pcm);
  if (s.pcm) {
    // PCM samples of 7 + 1 = 8 bits for luma and chroma, with block sizes from 8x8 to 16x16.
    w.Bits(7, 4);
    w.Bits(7, 4);
    w.Ue(0);
    w.Ue(1);
    w.Bit(1);
  }
  w.Ue(s.num_short_term_ref_pic_sets);
  for (u64 i = 0; i < s.num_short_term_ref_pic_sets; i += 1) {
    // The first set has no earlier one to predict from, so the flag is absent there; zero in later
    // sets keeps them explicit.
    if (i > 0) w.Bit(0);  // inter_ref_pic_set_prediction_flag
    w.Ue(s.num_negative_pics);
    w.Ue(0);
    for (u64 k = 0; k < s.num_negative_pics; k += 1) {
      // The value is the POC distance minus one from the previous entry, so the pictures lie at
      // -1, -3, -6 and so on.
      w.Ue(k);
      w.Bit(1);
    }
  }
  w.Bit(s.long_term);
  if (s.long_term) {
    w.Ue(s.num_long_term_ref_pics_sps);
    // Packs the POC bits and the one-bit used flag into a single write. With 4 + 4 + 1 = 9 bits, i
    // = 3 is POC 1 with the flag set and i = 2 is POC 1 without it.
    for (u64 i = 0; i < s.num_long_term_ref_pics_sps; i += 1) w.Bits(i, (u32)s.log2_max_poc_lsb_minus4 + 4 + 1);
  }
  w.Bit(1);  // sps_temporal_mvp_enabled_flag
  w.Bit(1);  // strong_intra_smoothing_enabled_flag
  w.Bit(s.vui);
  if (s.vui) {
    w.Bit(1);
    // 255 is the extended aspect ratio code, which makes the two 16-bit sizes follow.
    w.Bits(255, 8);
    w.Bits(4, 16);
    w.Bits(3, 16);  // aspect ratio
    w.Bit(1);
    w.Bit(1);  // overscan
    w.Bit(s.video_signal_type);
    if (s.video_signal_type) {
      w.Bits(5, 3);
      w.Bit((u32)s.full_range);
      w.Bit(s.colour_description);
      if (s.colour_description) {
        w.Bits(1, 8);
        w.Bits(13, 8);
        w.Bits(s.matrix_coeffs, 8);
      }
    }
    w.Bit(1);
    w.Ue(2);
    w.Ue(2);       // chroma_loc_info
    w.Bits(0, 3);  // neutral chroma, field seq, frame field info
    w.Bit(1);
    for (u32 i = 0; i < 4; i += 1) w.Ue(i);  // default display window
    w.Bit(s.timing_and_hrd);
    if (s.timing_and_hrd) {
      w.Bits(1001, 32);
      w.Bits(60000, 32);
      w.Bit(1);
      w.Ue(0);
      w.Bit(1);  // vui_hrd_parameters_present_flag
      w.Bit(1);  // nal_hrd
      w.Bit(1);  // vcl_hrd
      w.Bit(1);  // sub_pic_hrd_params_present_flag
      // Four sub-picture fields of 8, 5, 1 and 5 bits in one write, present because the flag above
      // is 1.
      w.Bits(0x5A, 8 + 5 + 1 + 5);
      w.Bits(0x33, 8);
      w.Bits(2, 4);
      w.Bits(0x1234, 15);
      // With both rate flags zero the low-delay flag follows instead of a duration, and its zero
      // makes the CPB count present.
      w.Bit(0);  // fixed_pic_rate_general_flag
      w.Bit(0);  // fixed_pic_rate_within_cvs_flag
      w.Bit(0);  // low_delay_hrd_flag
      w.Ue(1);   // cpb_cnt_minus1: two entries in each sub-layer description
      // Once for NAL and once for VCL, two entries each. An entry has four values rather than two
      // because sub-picture parameters are on.
      for (u32 hrd = 0; hrd < 2; hrd += 1) {
        for (u32 k = 0; k < 2; k += 1) {
          w.Ue(1000 + k);
          w.Ue(2000);
          w.Ue(3);
          w.Ue(4);
          w.Bit(1);
        }
      }
    }
    w.Bit(1);
    w.Bits(0, 3);
    for (u32 i = 0; i < 5; i += 1) w.Ue(i + 1);  // bitstream restriction
  }
  w.Bit(s.range_extension);  // sps_extension_present_flag
  if (s.range_extension) {
    w.Bit(1);
    w.Bits(0, 7);
    w.Bits(0x155, 9);  // the nine range extension flags, alternating from 1
  }
  w.Trailing();
  return Nal(33, w.bytes);
}

// Fields under a switch are written only when it is on: tile fields need tiles, and the beta and
// tc offsets need deblocking_control without deblocking_disabled.
struct PpsSpec {
  u64 pps_id = 0;
  bool dependent_slices = false, output_flag_present = false;
  u64 num_extra_slice_header_bits = 0;
  i64 init_qp_minus26 = 0, cb_qp_offset = 0, cr_qp_offset = 0;
  bool cu_qp_delta = false;
  u64 diff_cu_qp_delta_depth = 0;
  bool slice_chroma_qp_offsets = false;
  bool tiles = false, wpp = false;
  u64 tile_columns_minus1 = 0, tile_rows_minus1 = 0;
  bool uniform_spacing = true;
  // For non-uniform spacing the caller supplies tile_columns_minus1 widths and tile_rows_minus1
  // heights, as the last column and row are implied. The counts are not checked against each
  // other.
  std::vector<u64> column_widths_minus1, row_heights_minus1;
  bool loop_filter_across_tiles = true, loop_filter_across_slices = true;
  bool deblocking_control = false, deblocking_override = false, deblocking_disabled = false;
  i64 beta_offset_div2 = 0, tc_offset_div2 = 0;
  bool header_extension = false;
};

inline Bytes WritePps(const PpsSpec &s) {
  BitWriter w;
  w.Ue(s.pps_id);
  // Refers to SPS id 0, the id WriteSps writes.
  w.Ue(0);
  w.Bit(s.dependent_slices);
  w.Bit(s.output_flag_present);
  w.Bits(s.num_extra_slice_header_bits, 3);
  w.Bit(1);  // sign data hiding
  w.Bit(0);  // cabac_init_present_flag
  w.Ue(0);
  w.Ue(0);
  w.Se(s.init_qp_minus26);
  w.Bit(0);
  w.Bit(0);
  w.Bit(s.cu_qp_delta);
  if (s.cu_qp_delta) w.Ue(s.diff_cu_qp_delta_depth);
  w.Se(s.cb_qp_offset);
  w.Se(s.cr_qp_offset);
  w.Bit(s.slice_chroma_qp_offsets);
  w.Bit(0);
  w.Bit(0);
  w.Bit(0);
  w.Bit(s.tiles);
  w.Bit(s.wpp);
  if (s.tiles) {
    w.Ue(s.tile_columns_minus1);
    w.Ue(s.tile_rows_minus1);
    w.Bit(s.uniform_spacing);
    if (!s.uniform_spacing) {
      for (u64 v : s.column_widths_minus1) w.Ue(v);
      for (u64 v : s.row_heights_minus1) w.Ue(v);
    }
    w.Bit(s.loop_filter_across_tiles);
  }
  w.Bit(s.loop_filter_across_slices);
  w.Bit(s.deblocking_control);
  if (s.deblocking_control) {
    w.Bit(s.deblocking_override);
    w.Bit(s.deblocking_disabled);
    if (!s.deblocking_disabled) {
      w.Se(s.beta_offset_div2);
      w.Se(s.tc_offset_div2);
    }
  }
  w.Bit(0);  // pps_scaling_list_data_present_flag
  w.Bit(0);  // lists_modification_present_flag
  w.Ue(1);   // log2_parallel_merge_level_minus2
  w.Bit(s.header_extension);
  w.Bit(0);  // pps_extension_present_flag
  w.Trailing();
  return Nal(34, w.bytes);
}

struct SliceSpec {
  u32 nal_type = 19;
  bool first = true, dependent = false;
  bool dependent_flag_present = false;  // the PPS enables dependent slice segments
  u64 sps_num_short_term_sets = 0;       // the SPS's num_short_term_ref_pic_sets
  // address_bits is the bit count for the picture's CTB total: a 64x64 picture with 16x16 CTBs has
  // 16, so 4 bits, and with one 64x64 CTB it is 0.
  u64 address = 0, address_bits = 0;
  u64 pps_id = 0, slice_type = 2;
  // poc_bits must equal log2_max_poc_lsb_minus4 + 4, which is 8 with the SpsSpec default.
  u64 poc_lsb = 5, poc_bits = 8;
  bool st_rps_from_sps = false;
  u64 st_rps_idx = 0, st_rps_idx_bits = 0, num_negative_pics = 2;
  bool sao = true;
  u64 sao_luma = 1, sao_chroma = 0;
  // WriteSps writes that flag as 1, so a non-IDR slice paired with its SPS needs true here.
  bool temporal_mvp = false;  // when the SPS enables it
  i64 qp_delta = -3;
  u64 num_entry_point_offsets = 0, offset_len_minus1 = 7;
  std::vector<u64> entry_points;
  bool wpp_or_tiles = false, header_extension = false;
  // Kept apart so that a header can announce more extension bytes than it holds.
  u64 extension_length = 0, extension_bytes_written = 0;
  u32 reserved_bits = 0;  // slice_reserved_flag bits, as many as the PPS's num_extra_slice_header_bits
  Bytes data = {0x9A, 0xBC, 0xDE};
};

inline Bytes WriteSlice(const SliceSpec &s) {
  BitWriter w;
  w.Bit(s.first);
  // Types 16 to 23 are the random access pictures, which carry no_output_of_prior_pics_flag here.
  if (s.nal_type >= 16 && s.nal_type <= 23) w.Bit(0);
  w.Ue(s.pps_id);
  if (!s.first) {
    if (s.dependent_flag_present) w.Bit(s.dependent);
    w.Bits(s.address, (u32)s.address_bits);
  }
  // A dependent segment inherits these fields from the preceding slice, so it goes straight to the
  // entry points.
  if (!s.dependent) {
    w.Bits(0, s.reserved_bits);
    w.Ue(s.slice_type);
    // IDR pictures (19 and 20) have an implied POC of zero and no reference sets.
    if (s.nal_type != 19 && s.nal_type != 20) {
      w.Bits(s.poc_lsb, (u32)s.poc_bits);
      w.Bit(s.st_rps_from_sps);
      if (!s.st_rps_from_sps) {
        if (s.sps_num_short_term_sets) w.Bit(0);  // inter_ref_pic_set_prediction_flag
        w.Ue(s.num_negative_pics);
        w.Ue(0);
        for (u64 k = 0; k < s.num_negative_pics; k += 1) {
          w.Ue(k);
          w.Bit(1);
        }
      } else {
        w.Bits(s.st_rps_idx, (u32)s.st_rps_idx_bits);
      }
      if (s.temporal_mvp) w.Bit(1);
    }
    if (s.sao) {
      w.Bit((u32)s.sao_luma);
      w.Bit((u32)s.sao_chroma);
    }
    // With init_qp_minus26 at 0, the default of -3 gives a slice QP of 26 - 3 = 23.
    w.Se(s.qp_delta);
    w.Bit(1);  // slice_loop_filter_across_slices_enabled_flag (PPS default enables it)
  }
  if (s.wpp_or_tiles) {
    w.Ue(s.num_entry_point_offsets);
    if (s.num_entry_point_offsets) {
      w.Ue(s.offset_len_minus1);
      // The width is capped at 64 because Bits shifts a 64-bit value; an oversized
      // offset_len_minus1 still goes into the header as given.
      for (u64 v : s.entry_points) w.Bits(v, (u32)std::min<u64>(s.offset_len_minus1 + 1, 64));
    }
  }
  if (s.header_extension) {
    w.Ue(s.extension_length);
    for (u64 i = 0; i < s.extension_bytes_written; i += 1) w.Bits(0xA5, 8);
  }
  w.Trailing();
  Bytes rbsp = w.bytes;
  // The data starts on the byte boundary Trailing leaves and is added before Nal, so emulation
  // prevention covers it too.
  rbsp.insert(rbsp.end(), s.data.begin(), s.data.end());
  return Nal(s.nal_type, rbsp);
}

}  // namespace hevc_test
