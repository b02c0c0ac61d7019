// Sequence and picture parameter sets, scaling lists and short-term reference picture sets.
// Fields are read in the standard's order; counts that size a loop and values that later
// arithmetic depends on are checked against the standard's ranges, and a truncated set is
// accepted with whatever values the exhausted reader yields.
#include "tw_protocols/heif/hevc/hevc_params.h"

#include "tw_base/arena.h"
#include "tw_protocols/heif/hevc/hevc_nal.h"

// Fills all 24 lists. Size 0 (4x4) is flat 16; the larger sizes take the intra table for matrix
// ids 0 to 2 and the inter table for 3 to 5. Every DC is 16.
void HEVC_ScalingListDefault(HevcScalingList *out) {
  for (u32 size_id = 0; size_id < 4; size_id += 1) {
    for (u32 matrix_id = 0; matrix_id < 6; matrix_id += 1) {
      const u8 *src = size_id == 0 ? 0 : matrix_id < 3 ? hevc_default_scaling_intra : hevc_default_scaling_inter;
      for (u32 i = 0; i < 64; i += 1) out->list[size_id][matrix_id][i] = src ? src[i] : 16;
      out->dc[size_id][matrix_id] = 16;
    }
  }
}

// Starts from the default lists and overwrites those the stream codes, either as a copy of an
// earlier list or as deltas. A value out of range returns 0 with out partly overwritten; both
// callers in this file then zero the whole parameter set.
i32 HEVC_ReadScalingListData(HevcBitReader *r, HevcScalingList *out) {
  HEVC_ScalingListDefault(out);
  for (u32 size_id = 0; size_id < 4; size_id += 1) {
    // Size 3 (32x32) codes matrix ids 0 and 3 only, so the loop and the reference distance both
    // move in steps of 3.
    u32 step = size_id == 3 ? 3 : 1;
    // 16 coefficients for 4x4 and 64 for 8x8. The formula gives 256 and 1024 for the larger sizes,
    // which is capped because they code an 8x8 list plus a separate DC.
    u32 coef_num = Min(64u, 1u << (4 + (size_id << 1)));
    for (u32 matrix_id = 0; matrix_id < 6; matrix_id += step) {
      u8 *list = out->list[size_id][matrix_id];
      if (!HEVC_BitRead(r)) {
        u64 delta = HEVC_BitsReadUe(r);
        // Keeps the reference list at or above id 0. At size 3 and matrix id 3, a delta of 1 gives
        // list 0, while a delta of 2 gives 6 > 3 and is refused.
        if (delta * step > matrix_id) return 0;
        if (delta != 0) {
          u32 ref = matrix_id - (u32)delta * step;
          // The reference id is below matrix_id, so that list is already final and the two ranges
          // cannot overlap. The DC has to travel with it, since it is stored outside the 64
          // entries.
          memcpy(list, out->list[size_id][ref], 64);
          out->dc[size_id][matrix_id] = out->dc[size_id][ref];
        }
        // delta 0: the default list, already in place.
        continue;
      }
      // The first delta counts from 8 or, for 16x16 and 32x32, from the DC value just read.
      i32 next = 8;
      if (size_id > 1) {
        i64 dc_minus8 = HEVC_BitsReadSe(r);
        // The range leaves a DC of 1 to 255, which fits the byte it is stored in.
        if (dc_minus8 < -7 || dc_minus8 > 247) return 0;
        next = (i32)dc_minus8 + 8;
        out->dc[size_id][matrix_id] = (u8)next;
      }
      for (u32 i = 0; i < coef_num; i += 1) {
        i64 delta = HEVC_BitsReadSe(r);
        if (delta < -128 || delta > 127) return 0;
        // Adding 256 keeps the sum non-negative before the modulo, because next is at least 0 and
        // delta at least -128. From 250 a delta of 10 wraps to 4; from 8 a delta of -20 wraps to
        // 244.
        next = (next + (i32)delta + 256) % 256;
        list[i] = (u8)next;
      }
    }
  }
  // 32x32 chroma blocks of 4:4:4 pictures scale with the 16x16 chroma lists.
  for (u32 matrix_id = 1; matrix_id < 6; matrix_id += 1) {
    // List 3 was coded in its own right in the loop above. Ids 1, 2, 4 and 5 were skipped there by
    // the step of 3 and are filled here, once the 16x16 lists are final.
    if (matrix_id == 3) continue;
    memcpy(out->list[3][matrix_id], out->list[2][matrix_id], 64);
    out->dc[3][matrix_id] = out->dc[2][matrix_id];
  }
  return 1;
}

#define HEVC_MAX_RPS_PICTURES 16u

// Reads one set and keeps nothing but its number of entries, which a later predicted set needs to
// know how many flags to read. num_delta_pocs must already hold the counts of the sets below idx.
// The output may be entry idx of that same array, as only lower entries are read. On failure the
// count stays 0.
i32 HEVC_ReadStRefPicSet(HevcBitReader *r, u32 idx, u32 num_sets, const u8 *num_delta_pocs, u8 *out_num_delta_pocs) {
  *out_num_delta_pocs = 0;
  // Set 0 has no earlier set to be predicted from, so the flag is not in the stream.
  b32 inter_rps = idx != 0 ? HEVC_BitRead(r) : 0;
  if (inter_rps) {
    // The distance is coded only for a set that follows the SPS's own list (idx equal to
    // num_sets). Inside the SPS idx is smaller, so the reference is the set directly before.
    u64 delta_idx_minus1 = idx == num_sets ? HEVC_BitsReadUe(r) : 0;
    // The 64-bit sum cannot wrap at the largest 32-bit code. With idx 3, a coded 0 refers to set 2
    // and a coded 2 to set 0; a coded 3 is refused, as ref would drop below 0.
    if (delta_idx_minus1 + 1 > idx) return 0;
    u32 ref = idx - (u32)(delta_idx_minus1 + 1);
    HEVC_BitRead(r);  // delta_rps_sign
    if (HEVC_BitsReadUe(r) > 32767) return 0;  // abs_delta_rps_minus1
    u32 count = 0;
    // The bound is inclusive: a reference set with 4 entries is followed by 5 groups of flags, one
    // for each entry and one for the reference set itself.
    for (u32 j = 0; j <= num_delta_pocs[ref]; j += 1) {
      u32 used_by_curr_pic = HEVC_BitRead(r);
      // The second flag is present only when the first is 0; otherwise it is inferred as 1.
      // Reading it unconditionally would shift every later field.
      u32 use_delta = used_by_curr_pic ? 1 : HEVC_BitRead(r);
      count += use_delta;
    }
    // A full reference set of 16 has 17 groups of flags, so the count can pass the limit by one.
    if (count > HEVC_MAX_RPS_PICTURES) return 0;
    *out_num_delta_pocs = (u8)count;
    return 1;
  }
  u32 num_negative = HEVC_BitsReadUe(r);
  if (num_negative > HEVC_MAX_RPS_PICTURES) return 0;
  u32 num_positive = HEVC_BitsReadUe(r);
  // The test above keeps this subtraction from wrapping. With 10 negative pictures, at most 6
  // positive ones are accepted, which also bounds the loop below.
  if (num_positive > HEVC_MAX_RPS_PICTURES - num_negative) return 0;
  for (u32 i = 0; i < num_negative + num_positive; i += 1) {
    if (HEVC_BitsReadUe(r) > 32767) return 0;  // delta_poc_s0/s1_minus1
    HEVC_BitRead(r);                           // used_by_curr_pic_s0/s1_flag
  }
  *out_num_delta_pocs = (u8)(num_negative + num_positive);
  return 1;
}

// Clears everything read so far, so a refused set carries no half-parsed values, and only then
// records the reason. The 0 it returns lets a caller refuse and return in one statement.
static i32 Hevc_Refuse(HevcSps *sps, HevcFailure failure) {
  MemoryZeroStruct(sps);
  sps->failure = failure;
  return 0;
}

// Moves the reader past one sub-layer's buffer entries. The values are dropped, but sub_pic must
// match the flag read earlier because it adds two codes to each entry.
static i32 Hevc_SubLayerHrd(HevcBitReader *r, u32 cpb_cnt, b32 sub_pic) {
  for (u32 k = 0; k < cpb_cnt; k += 1) {
    HEVC_BitsReadUe(r);  // bit_rate_value_minus1
    HEVC_BitsReadUe(r);  // cpb_size_value_minus1
    if (sub_pic) {
      HEVC_BitsReadUe(r);  // cpb_size_du_value_minus1
      HEVC_BitsReadUe(r);  // bit_rate_du_value_minus1
    }
    HEVC_BitRead(r);  // cbr_flag
  }
  return 1;
}

// hrd_parameters(1, max_sub_layers_minus1) of Annex E, read and dropped.
static i32 Hevc_SkipHrd(HevcBitReader *r, u32 max_sub_layers_minus1) {
  u32 nal_hrd = HEVC_BitRead(r);
  u32 vcl_hrd = HEVC_BitRead(r);
  u32 sub_pic = 0;
  // This block is present once if either kind of HRD is; when both flags are 0, sub_pic keeps its
  // 0.
  if (nal_hrd || vcl_hrd) {
    sub_pic = HEVC_BitRead(r);
    if (sub_pic) HEVC_BitsRead(r, 8 + 5 + 1 + 5);
    HEVC_BitsRead(r, 8);  // bit_rate_scale, cpb_size_scale
    if (sub_pic) HEVC_BitsRead(r, 4);
    HEVC_BitsRead(r, 15);  // three delay lengths
  }
  for (u32 i = 0; i <= max_sub_layers_minus1; i += 1) {
    u32 fixed_general = HEVC_BitRead(r);
    // A rate fixed in general is also fixed within the sequence, so the second flag is left out of
    // the stream and taken as 1.
    u32 fixed_within_cvs = fixed_general ? 1 : HEVC_BitRead(r);
    u32 low_delay = 0;
    if (fixed_within_cvs) {
      HEVC_BitsReadUe(r);  // elemental_duration_in_tc_minus1
    } else {
      low_delay = HEVC_BitRead(r);
    }
    u32 cpb_cnt_minus1 = 0;
    if (!low_delay) cpb_cnt_minus1 = HEVC_BitsReadUe(r);
    // Limits each table to 32 entries. This is the one way the function fails, and it makes the
    // VUI reader fail too.
    if (cpb_cnt_minus1 > 31) return 0;
    // The NAL and VCL tables follow one another and share the same entry count.
    if (nal_hrd) Hevc_SubLayerHrd(r, cpb_cnt_minus1 + 1, sub_pic);
    if (vcl_hrd) Hevc_SubLayerHrd(r, cpb_cnt_minus1 + 1, sub_pic);
  }
  return 1;
}

// Stores only the signal type and colour description. Everything else is read to reach the SPS
// extension flags that follow the VUI, so dropping or reordering a read here would corrupt those
// flags. It returns 0 only for a refused HRD; fields stored before that point remain.
static i32 Hevc_ReadVui(HevcBitReader *r, HevcSps *sps) {
  if (HEVC_BitRead(r)) {  // aspect_ratio_info_present_flag
    // 255 announces an explicit sample aspect ratio: a 16-bit width and a 16-bit height, read here
    // as one 32-bit field.
    if (HEVC_BitsRead(r, 8) == 255) HEVC_BitsRead(r, 32);
  }
  if (HEVC_BitRead(r)) HEVC_BitRead(r);  // overscan
  sps->video_signal_type_present_flag = (u8)HEVC_BitRead(r);
  if (sps->video_signal_type_present_flag) {
    HEVC_BitsRead(r, 3);  // video_format
    sps->video_full_range_flag = (u8)HEVC_BitRead(r);
    sps->colour_description_present_flag = (u8)HEVC_BitRead(r);
    if (sps->colour_description_present_flag) {
      sps->colour_primaries = (u8)HEVC_BitsRead(r, 8);
      sps->transfer_characteristics = (u8)HEVC_BitsRead(r, 8);
      sps->matrix_coeffs = (u8)HEVC_BitsRead(r, 8);
    }
  }
  if (HEVC_BitRead(r)) {  // chroma_loc_info_present_flag
    HEVC_BitsReadUe(r);
    HEVC_BitsReadUe(r);
  }
  HEVC_BitsRead(r, 3);  // neutral_chroma_indication, field_seq, frame_field_info_present
  if (HEVC_BitRead(r)) {  // default_display_window_flag
    for (u32 i = 0; i < 4; i += 1) HEVC_BitsReadUe(r);
  }
  if (HEVC_BitRead(r)) {  // vui_timing_info_present_flag
    HEVC_BitsRead(r, 32);
    HEVC_BitsRead(r, 32);
    if (HEVC_BitRead(r)) HEVC_BitsReadUe(r);  // vui_num_ticks_poc_diff_one_minus1
    if (HEVC_BitRead(r) && !Hevc_SkipHrd(r, sps->sps_max_sub_layers_minus1)) return 0;
  }
  if (HEVC_BitRead(r)) {  // bitstream_restriction_flag
    HEVC_BitsRead(r, 3);
    for (u32 i = 0; i < 5; i += 1) HEVC_BitsReadUe(r);
  }
  return 1;
}

// Expects a zeroed sps, since a field the stream omits is simply not written. Later reads depend
// on earlier values (sub-layer count, chroma format, POC length), so the order of the reads is
// fixed. Failures go through Hevc_Refuse, except a refused VUI, which only ends the parsing of
// flags.
static i32 Hevc_ReadSps(HevcBitReader *r, HevcSps *sps) {
  HEVC_BitsRead(r, 4);  // sps_video_parameter_set_id
  sps->sps_max_sub_layers_minus1 = (u8)HEVC_BitsRead(r, 3);
  if (sps->sps_max_sub_layers_minus1 > 6) return Hevc_Refuse(sps, HevcFailure_Range);
  HEVC_BitRead(r);  // sps_temporal_id_nesting_flag
  HEVC_SkipProfileTierLevel(r, sps->sps_max_sub_layers_minus1);
  u32 sps_id = HEVC_BitsReadUe(r);
  u32 chroma_format_idc = HEVC_BitsReadUe(r);
  if (sps_id > 15 || chroma_format_idc > 3) return Hevc_Refuse(sps, HevcFailure_Range);
  sps->sps_seq_parameter_set_id = (u8)sps_id;
  sps->chroma_format_idc = (u8)chroma_format_idc;
  if (chroma_format_idc == 3) sps->separate_colour_plane_flag = (u8)HEVC_BitRead(r);
  sps->pic_width_in_luma_samples = HEVC_BitsReadUe(r);
  sps->pic_height_in_luma_samples = HEVC_BitsReadUe(r);
  sps->conformance_window_flag = (u8)HEVC_BitRead(r);
  if (sps->conformance_window_flag) {
    sps->conf_win_left_offset = HEVC_BitsReadUe(r);
    sps->conf_win_right_offset = HEVC_BitsReadUe(r);
    sps->conf_win_top_offset = HEVC_BitsReadUe(r);
    sps->conf_win_bottom_offset = HEVC_BitsReadUe(r);
  }
  // Widened before the 8 is added, so that a huge code cannot wrap round to an accepted depth.
  u64 bit_depth_luma = (u64)HEVC_BitsReadUe(r) + 8;
  u64 bit_depth_chroma = (u64)HEVC_BitsReadUe(r) + 8;
  // Planes hold 8-bit samples: a deeper picture would decode to garbage, so it is refused here,
  // before any picture memory exists. Monochrome pictures have no chroma samples to hold.
  if (bit_depth_luma != 8 || (chroma_format_idc != 0 && bit_depth_chroma != 8)) {
    return Hevc_Refuse(sps, HevcFailure_BitDepth);
  }
  sps->bit_depth_luma = (u8)bit_depth_luma;
  // For monochrome the chroma depth has not been checked, so it is clamped to fit the byte.
  sps->bit_depth_chroma = (u8)Min(bit_depth_chroma, 255ull);
  u32 log2_max_poc_lsb_minus4 = HEVC_BitsReadUe(r);
  if (log2_max_poc_lsb_minus4 > 12) return Hevc_Refuse(sps, HevcFailure_Range);
  sps->log2_max_pic_order_cnt_lsb = (u8)(log2_max_poc_lsb_minus4 + 4);
  u32 ordering_info = HEVC_BitRead(r);
  // Without ordering info only the highest sub-layer is coded and the loop runs once. In both
  // cases the value left in the field is that of the highest sub-layer.
  for (u32 i = ordering_info ? 0 : sps->sps_max_sub_layers_minus1; i <= sps->sps_max_sub_layers_minus1; i += 1) {
    u32 max_dec_pic_buffering_minus1 = HEVC_BitsReadUe(r);
    HEVC_BitsReadUe(r);  // sps_max_num_reorder_pics
    HEVC_BitsReadUe(r);  // sps_max_latency_increase_plus1
    if (max_dec_pic_buffering_minus1 > 15) return Hevc_Refuse(sps, HevcFailure_Range);
    sps->sps_max_dec_pic_buffering_minus1 = (u8)max_dec_pic_buffering_minus1;
  }
  // The 64-bit sums keep large codes from wrapping past the range checks below.
  u64 log2_min_cb = (u64)HEVC_BitsReadUe(r) + 3;
  u64 log2_diff_cb = HEVC_BitsReadUe(r);
  u64 log2_min_tb = (u64)HEVC_BitsReadUe(r) + 2;
  u64 log2_diff_tb = HEVC_BitsReadUe(r);
  // Sizes beyond 64 (coding) and 32 (transform) blocks would overflow the shifts of every user.
  if (log2_min_cb > 6 || log2_min_tb > 5) return Hevc_Refuse(sps, HevcFailure_Range);
  // The standard allows no coding-tree block below 16 x 16 (CtbLog2SizeY 4 to 6); larger ones
  // are taken as 64 x 64.
  if (log2_min_cb + log2_diff_cb < 4) return Hevc_Refuse(sps, HevcFailure_Range);
  sps->log2_min_cb_size = (u8)log2_min_cb;
  // With a minimum block of 8 (log2 3), a difference of 3 gives 6, a 64x64 coding-tree block; a
  // difference of 5 gives 8 and is clamped to 6. The transform maximum below is clamped the same
  // way at 5.
  sps->log2_ctb_size = (u8)Max(Min(log2_min_cb + log2_diff_cb, 6ull), log2_min_cb);
  sps->log2_min_tb_size = (u8)log2_min_tb;
  sps->log2_max_tb_size = (u8)Max(Min(log2_min_tb + log2_diff_tb, 5ull), log2_min_tb);
  HEVC_BitsReadUe(r);  // max_transform_hierarchy_depth_inter
  u32 depth_intra = HEVC_BitsReadUe(r);
  // The depth cannot exceed the number of halvings from the coding-tree block to the smallest
  // transform: log2 sizes 6 and 2 allow 4. The inner Min stops the difference going negative when
  // the smallest transform is larger than the coding-tree block.
  if (depth_intra > (u32)(sps->log2_ctb_size - Min(sps->log2_min_tb_size, sps->log2_ctb_size))) {
    return Hevc_Refuse(sps, HevcFailure_Range);
  }
  sps->max_transform_hierarchy_depth_intra = (u8)depth_intra;
  sps->scaling_list_enabled_flag = (u8)HEVC_BitRead(r);
  if (sps->scaling_list_enabled_flag) {
    sps->sps_scaling_list_data_present_flag = (u8)HEVC_BitRead(r);
    if (sps->sps_scaling_list_data_present_flag) {
      if (!HEVC_ReadScalingListData(r, &sps->scaling_list)) return Hevc_Refuse(sps, HevcFailure_Range);
    } else {
      // Scaling enabled without coded lists means the default lists, which are not flat above 4x4.
      HEVC_ScalingListDefault(&sps->scaling_list);
    }
  }
  sps->amp_enabled_flag = (u8)HEVC_BitRead(r);
  sps->sample_adaptive_offset_enabled_flag = (u8)HEVC_BitRead(r);
  sps->pcm_enabled_flag = (u8)HEVC_BitRead(r);
  if (sps->pcm_enabled_flag) {
    // The 4-bit code gives 1 to 16 bits. Depths above 8 are refused below, in line with the 8-bit
    // planes.
    sps->pcm_sample_bit_depth_luma = (u8)(HEVC_BitsRead(r, 4) + 1);
    sps->pcm_sample_bit_depth_chroma = (u8)(HEVC_BitsRead(r, 4) + 1);
    u64 log2_min_pcm = (u64)HEVC_BitsReadUe(r) + 3;
    u64 log2_max_pcm = log2_min_pcm + HEVC_BitsReadUe(r);
    sps->pcm_loop_filter_disabled_flag = (u8)HEVC_BitRead(r);
    // PCM blocks must lie between the smallest coding block and the coding-tree block, with both
    // limits capped at 32x32. With 64x64 coding-tree blocks, a log2 maximum of 5 passes and 6 is
    // refused.
    if (sps->pcm_sample_bit_depth_luma > 8 || sps->pcm_sample_bit_depth_chroma > 8 ||
        log2_min_pcm < Min((u64)sps->log2_min_cb_size, 5ull) || log2_max_pcm > Min((u64)sps->log2_ctb_size, 5ull)) {
      return Hevc_Refuse(sps, HevcFailure_Range);
    }
    sps->log2_min_pcm_cb_size = (u8)log2_min_pcm;
    sps->log2_max_pcm_cb_size = (u8)log2_max_pcm;
  }
  u32 num_sets = HEVC_BitsReadUe(r);
  // Must come before the loop, which writes one num_delta_pocs entry per set.
  if (num_sets > HEVC_MAX_ST_RPS) return Hevc_Refuse(sps, HevcFailure_Range);
  sps->num_short_term_ref_pic_sets = (u8)num_sets;
  for (u32 i = 0; i < num_sets; i += 1) {
    // Sets are read in ascending order because a predicted set looks up the count of the set
    // before it.
    if (!HEVC_ReadStRefPicSet(r, i, num_sets, sps->num_delta_pocs, &sps->num_delta_pocs[i])) {
      return Hevc_Refuse(sps, HevcFailure_Range);
    }
  }
  sps->long_term_ref_pics_present_flag = (u8)HEVC_BitRead(r);
  if (sps->long_term_ref_pics_present_flag) {
    u32 num_long_term = HEVC_BitsReadUe(r);
    if (num_long_term > 32) return Hevc_Refuse(sps, HevcFailure_Range);
    sps->num_long_term_ref_pics_sps = (u8)num_long_term;
    // Each entry is a POC of log2_max_pic_order_cnt_lsb bits plus a one-bit usage flag, at most 17
    // bits after the check on the POC length.
    for (u32 i = 0; i < num_long_term; i += 1) HEVC_BitsRead(r, sps->log2_max_pic_order_cnt_lsb + 1u);
  }
  sps->sps_temporal_mvp_enabled_flag = (u8)HEVC_BitRead(r);
  sps->strong_intra_smoothing_enabled_flag = (u8)HEVC_BitRead(r);
  // 2 is the standard's code for unspecified. It is set before the VUI is read, so it stands
  // unless a colour description replaces it.
  sps->colour_primaries = sps->transfer_characteristics = sps->matrix_coeffs = 2;
  sps->vui_parameters_present_flag = (u8)HEVC_BitRead(r);
  b32 vui_ok = !sps->vui_parameters_present_flag || Hevc_ReadVui(r, sps);
  // An HRD description beyond the standard's counts leaves the extension flags unknown: they stay
  // 0 and the colour description read before it stands.
  if (vui_ok) {
    sps->sps_extension_present_flag = (u8)HEVC_BitRead(r);
    if (sps->sps_extension_present_flag) {
      sps->sps_range_extension_flag = (u8)HEVC_BitRead(r);
      HEVC_BitsRead(r, 7);  // multilayer, 3d, scc, 4bits
      if (sps->sps_range_extension_flag) {
        sps->transform_skip_rotation_enabled_flag = (u8)HEVC_BitRead(r);
        sps->transform_skip_context_enabled_flag = (u8)HEVC_BitRead(r);
        sps->implicit_rdpcm_enabled_flag = (u8)HEVC_BitRead(r);
        sps->explicit_rdpcm_enabled_flag = (u8)HEVC_BitRead(r);
        sps->extended_precision_processing_flag = (u8)HEVC_BitRead(r);
        sps->intra_smoothing_disabled_flag = (u8)HEVC_BitRead(r);
        sps->high_precision_offsets_enabled_flag = (u8)HEVC_BitRead(r);
        sps->persistent_rice_adaptation_enabled_flag = (u8)HEVC_BitRead(r);
        sps->cabac_bypass_alignment_enabled_flag = (u8)HEVC_BitRead(r);
      }
    }
  }
  // 64-bit copies, so that the product of the sides cannot overflow when it is compared with the
  // pixel limit.
  u64 width = sps->pic_width_in_luma_samples, height = sps->pic_height_in_luma_samples;
  if (width == 0 || height == 0 || width > HEVC_MAX_SIDE || height > HEVC_MAX_SIDE || width * height > HEVC_MAX_PIXELS) {
    return Hevc_Refuse(sps, HevcFailure_PictureSize);
  }
  // The standard makes both sides multiples of the minimum coding block; the per-4x4 maps are
  // sized from the picture, and a coding unit past its edge would read beyond them.
  u64 min_cb_mask = (1ull << sps->log2_min_cb_size) - 1;
  // With a minimum block of 8 the mask is 7: a width of 1920 passes, while 1922 leaves 2 and is
  // refused.
  if ((width & min_cb_mask) || (height & min_cb_mask)) return Hevc_Refuse(sps, HevcFailure_PictureSize);
  return 1;
}

// Takes the whole NAL unit with its 2-byte header, whose type is not checked here. Returns 1 with
// the set filled, or 0 with failure set; a null out gives a bare 0.
i32 HEVC_ParseSps(HevcSps *out, const u8 *nal, u64 count) {
  if (!out) return 0;
  MemoryZeroStruct(out);
  if (!nal || count < 4) return Hevc_Refuse(out, HevcFailure_Input);
  Arena *scratch = ScratchArena_Get(0, 0);
  if (!scratch) return Hevc_Refuse(out, HevcFailure_Input);
  // The unescaped copy lives on the scratch arena only until TempArenaEnd, which both outcomes
  // reach. Nothing stored in the set may point into it.
  TempArena temp = TempArenaBegin(scratch);
  HevcRbsp rbsp;
  i32 ok = HEVC_NalToRbsp(nal, count, scratch, &rbsp);
  if (ok) {
    HevcBitReader r = HEVC_BitReaderMake(rbsp.data, rbsp.size);
    ok = Hevc_ReadSps(&r, out);
  } else {
    Hevc_Refuse(out, HevcFailure_Input);
  }
  TempArenaEnd(temp);
  return ok;
}

// The PPS counterpart of Hevc_Refuse: it clears the set first, so that the failure code survives.
static i32 Hevc_RefusePps(HevcPps *pps, HevcFailure failure) {
  MemoryZeroStruct(pps);
  pps->failure = failure;
  return 0;
}

static b32 Hevc_InRange(i64 v, i64 lo, i64 hi) { return v >= lo && v <= hi; }

// Expects a zeroed pps. The SPS it names is recorded but not looked up, so values are checked
// against fixed limits and not against the picture size; tile widths, for instance, may still not
// fit the picture.
static i32 Hevc_ReadPps(HevcBitReader *r, HevcPps *pps) {
  u32 pps_id = HEVC_BitsReadUe(r);
  u32 sps_id = HEVC_BitsReadUe(r);
  if (pps_id > 63 || sps_id > 15) return Hevc_RefusePps(pps, HevcFailure_Range);
  pps->pps_pic_parameter_set_id = (u8)pps_id;
  pps->pps_seq_parameter_set_id = (u8)sps_id;
  pps->dependent_slice_segments_enabled_flag = (u8)HEVC_BitRead(r);
  pps->output_flag_present_flag = (u8)HEVC_BitRead(r);
  pps->num_extra_slice_header_bits = (u8)HEVC_BitsRead(r, 3);
  pps->sign_data_hiding_enabled_flag = (u8)HEVC_BitRead(r);
  pps->cabac_init_present_flag = (u8)HEVC_BitRead(r);
  // The two initialisers run left to right, so l0 gets the first code. Passing both reads as
  // arguments of one call would not guarantee that order.
  u32 l0 = HEVC_BitsReadUe(r), l1 = HEVC_BitsReadUe(r);
  i64 init_qp_minus26 = HEVC_BitsReadSe(r);
  // The accepted range puts the initial QP, 26 plus this value, at 0 to 51.
  if (l0 > 14 || l1 > 14 || !Hevc_InRange(init_qp_minus26, -26, 25)) return Hevc_RefusePps(pps, HevcFailure_Range);
  pps->num_ref_idx_l0_default_active = (u8)(l0 + 1);
  pps->num_ref_idx_l1_default_active = (u8)(l1 + 1);
  pps->init_qp_minus26 = (i32)init_qp_minus26;
  pps->constrained_intra_pred_flag = (u8)HEVC_BitRead(r);
  pps->transform_skip_enabled_flag = (u8)HEVC_BitRead(r);
  pps->cu_qp_delta_enabled_flag = (u8)HEVC_BitRead(r);
  if (pps->cu_qp_delta_enabled_flag) {
    pps->diff_cu_qp_delta_depth = HEVC_BitsReadUe(r);
    // Three halvings take a 64x64 coding-tree block down to 8x8, the smallest coding block.
    // Without the enabled flag the depth stays 0.
    if (pps->diff_cu_qp_delta_depth > 3) return Hevc_RefusePps(pps, HevcFailure_Range);
  }
  i64 cb = HEVC_BitsReadSe(r), cr = HEVC_BitsReadSe(r);
  if (!Hevc_InRange(cb, -12, 12) || !Hevc_InRange(cr, -12, 12)) return Hevc_RefusePps(pps, HevcFailure_Range);
  pps->pps_cb_qp_offset = (i32)cb;
  pps->pps_cr_qp_offset = (i32)cr;
  pps->pps_slice_chroma_qp_offsets_present_flag = (u8)HEVC_BitRead(r);
  pps->weighted_pred_flag = (u8)HEVC_BitRead(r);
  pps->weighted_bipred_flag = (u8)HEVC_BitRead(r);
  pps->transquant_bypass_enabled_flag = (u8)HEVC_BitRead(r);
  pps->tiles_enabled_flag = (u8)HEVC_BitRead(r);
  pps->entropy_coding_sync_enabled_flag = (u8)HEVC_BitRead(r);
  // Without tiles the picture counts as a single tile, so users can loop over columns and rows
  // without testing the flag.
  pps->num_tile_columns = pps->num_tile_rows = 1;
  pps->uniform_spacing_flag = 1;
  if (pps->tiles_enabled_flag) {
    u32 columns_minus1 = HEVC_BitsReadUe(r), rows_minus1 = HEVC_BitsReadUe(r);
    // Bounds the column and row loops below before they write the size arrays.
    if (columns_minus1 >= HEVC_MAX_TILE_SPLITS || rows_minus1 >= HEVC_MAX_TILE_SPLITS) {
      return Hevc_RefusePps(pps, HevcFailure_Range);
    }
    pps->num_tile_columns = (u8)(columns_minus1 + 1);
    pps->num_tile_rows = (u8)(rows_minus1 + 1);
    pps->uniform_spacing_flag = (u8)HEVC_BitRead(r);
    if (!pps->uniform_spacing_flag) {
      // The last column is not coded, since it takes what is left of the picture: three columns
      // code two widths. Rows work the same way.
      for (u32 i = 0; i < columns_minus1; i += 1) {
        u32 w = HEVC_BitsReadUe(r);
        // The limit also ensures that the value fits the 16-bit array entry.
        if (w > 1023) return Hevc_RefusePps(pps, HevcFailure_Range);
        pps->column_width_minus1[i] = (u16)w;
      }
      for (u32 i = 0; i < rows_minus1; i += 1) {
        u32 h = HEVC_BitsReadUe(r);
        if (h > 1023) return Hevc_RefusePps(pps, HevcFailure_Range);
        pps->row_height_minus1[i] = (u16)h;
      }
    }
    pps->loop_filter_across_tiles_enabled_flag = (u8)HEVC_BitRead(r);
  }
  pps->pps_loop_filter_across_slices_enabled_flag = (u8)HEVC_BitRead(r);
  pps->deblocking_filter_control_present_flag = (u8)HEVC_BitRead(r);
  if (pps->deblocking_filter_control_present_flag) {
    pps->deblocking_filter_override_enabled_flag = (u8)HEVC_BitRead(r);
    pps->pps_deblocking_filter_disabled_flag = (u8)HEVC_BitRead(r);
    // The offsets are coded only while the filter is on. They are in units of two, so -6 to 6
    // stands for -12 to 12.
    if (!pps->pps_deblocking_filter_disabled_flag) {
      i64 beta = HEVC_BitsReadSe(r), tc = HEVC_BitsReadSe(r);
      if (!Hevc_InRange(beta, -6, 6) || !Hevc_InRange(tc, -6, 6)) return Hevc_RefusePps(pps, HevcFailure_Range);
      pps->pps_beta_offset_div2 = (i32)beta;
      pps->pps_tc_offset_div2 = (i32)tc;
    }
  }
  pps->pps_scaling_list_data_present_flag = (u8)HEVC_BitRead(r);
  // When the flag is 0 the lists stay zero rather than default, so the flag has to be tested
  // before they are used.
  if (pps->pps_scaling_list_data_present_flag && !HEVC_ReadScalingListData(r, &pps->scaling_list)) {
    return Hevc_RefusePps(pps, HevcFailure_Range);
  }
  pps->lists_modification_present_flag = (u8)HEVC_BitRead(r);
  u32 merge_level_minus2 = HEVC_BitsReadUe(r);
  if (merge_level_minus2 > 4) return Hevc_RefusePps(pps, HevcFailure_Range);
  // Codes 0 to 4 give log2 sizes 2 to 6, that is 4x4 to 64x64.
  pps->log2_parallel_merge_level = merge_level_minus2 + 2;
  pps->slice_segment_header_extension_present_flag = (u8)HEVC_BitRead(r);
  // Transform skip is limited to 4x4 blocks unless the range extension below raises it.
  pps->log2_max_transform_skip_block_size = 2;
  pps->pps_extension_present_flag = (u8)HEVC_BitRead(r);
  if (pps->pps_extension_present_flag) {
    pps->pps_range_extension_flag = (u8)HEVC_BitRead(r);
    HEVC_BitsRead(r, 7);  // multilayer, 3d, scc, 4bits
    if (pps->pps_range_extension_flag) {
      // The size is coded only when transform skip is enabled; reading it regardless would shift
      // the two flags after it. The largest accepted code, 3, gives log2 size 5, or 32x32.
      if (pps->transform_skip_enabled_flag) {
        u32 log2_max_tskip_minus2 = HEVC_BitsReadUe(r);
        if (log2_max_tskip_minus2 > 3) return Hevc_RefusePps(pps, HevcFailure_Range);
        pps->log2_max_transform_skip_block_size = (u8)(log2_max_tskip_minus2 + 2);
      }
      pps->cross_component_prediction_enabled_flag = (u8)HEVC_BitRead(r);
      pps->chroma_qp_offset_list_enabled_flag = (u8)HEVC_BitRead(r);
      // The chroma QP offset lists and SAO offset scales that follow are not read; the flags
      // above tell the slice decoder that the picture uses them.
    }
  }
  return 1;
}

// Works as HEVC_ParseSps does, including the scratch copy released on both outcomes. It needs no
// parsed SPS, so the two sets can be parsed in either order.
i32 HEVC_ParsePps(HevcPps *out, const u8 *nal, u64 count) {
  if (!out) return 0;
  MemoryZeroStruct(out);
  if (!nal || count < 4) return Hevc_RefusePps(out, HevcFailure_Input);
  Arena *scratch = ScratchArena_Get(0, 0);
  if (!scratch) return Hevc_RefusePps(out, HevcFailure_Input);
  TempArena temp = TempArenaBegin(scratch);
  HevcRbsp rbsp;
  i32 ok = HEVC_NalToRbsp(nal, count, scratch, &rbsp);
  if (ok) {
    HevcBitReader r = HEVC_BitReaderMake(rbsp.data, rbsp.size);
    ok = Hevc_ReadPps(&r, out);
  } else {
    Hevc_RefusePps(out, HevcFailure_Input);
  }
  TempArenaEnd(temp);
  return ok;
}
