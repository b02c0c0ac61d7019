// The uncompressed frame header on the path of a shown key frame: frame and render size, tile
// info, quantisation, segmentation, delta q/lf, loop filter, CDEF, loop restoration, TX mode
// and film grain, in the standard's order. Everything else is refused.
#include "tw_protocols/av1/av1_headers.h"

// The smallest k with (blk_size << k) >= target.
static u32 Av1_TileLog2(u32 blk_size, u32 target) {
  // blk_size must not be 0, or the loop could not reach a nonzero target. Sizes 64 and 100 give 1.
  u32 k = 0;
  while (((u64)blk_size << k) < target) k += 1;
  return k;
}

u32 AV1_CoeffCdfQContext(u32 base_q_idx) {
  if (base_q_idx <= 20) return 0;
  if (base_q_idx <= 60) return 1;
  if (base_q_idx <= 120) return 2;
  return 3;
}

// Needs sbCols, sbRows and sbShift set beforehand. Both branches fill the start arrays and counts,
// then share the closing entries and the tile id fields.
void AV1_ParseTileInfo(Av1BitReader *r, Av1FrameHeader *fh) {
  u32 sb_cols = fh->sbCols, sb_rows = fh->sbRows;
  // sbShift counts 4x4 units, so adding 2 gives log2 of the superblock side in samples: 4 becomes
  // 6, for 64 samples.
  u32 sb_size_log2 = fh->sbShift + 2;
  // With 64-sample superblocks the limits are 64 superblocks across and 2304 in area; with
  // 128-sample ones, 32 and 576.
  u32 max_tile_width_sb = 4096 >> sb_size_log2;
  u32 max_tile_area_sb = (4096 * 2304) >> (2 * sb_size_log2);
  u32 min_log2_tile_cols = Av1_TileLog2(max_tile_width_sb, sb_cols);
  u32 max_log2_tile_cols = Av1_TileLog2(1, Min(sb_cols, 64u));
  u32 max_log2_tile_rows = Av1_TileLog2(1, Min(sb_rows, 64u));
  u32 min_log2_tiles = Max(min_log2_tile_cols, Av1_TileLog2(max_tile_area_sb, sb_rows * sb_cols));
  u32 uniform_tile_spacing_flag = AV1_ReadBit(r);
  if (uniform_tile_spacing_flag) {
    // Starts at the fewest columns the width limit permits. Each 1 bit doubles the count, and no
    // bit is read once the maximum is reached.
    fh->TileColsLog2 = min_log2_tile_cols;
    while (fh->TileColsLog2 < max_log2_tile_cols && AV1_ReadBit(r)) fh->TileColsLog2 += 1;
    // Rounding up can leave fewer tiles than the log2 suggests: 9 superblocks at log2 3 give width
    // 2 and starts 0, 2, 4, 6, 8, so TileCols is 5 while TileColsLog2 stays 3.
    u32 tile_width_sb = (sb_cols + (1u << fh->TileColsLog2) - 1) >> fh->TileColsLog2;
    u32 i = 0;
    for (u32 start = 0; start < sb_cols && i < 64; start += tile_width_sb) fh->MiColStarts[i++] = start;
    fh->TileCols = i;
    // Rows must supply whatever part of the minimum tile count the columns did not; the comparison
    // keeps the unsigned subtraction from wrapping.
    u32 min_log2_tile_rows = min_log2_tiles > fh->TileColsLog2 ? min_log2_tiles - fh->TileColsLog2 : 0;
    fh->TileRowsLog2 = min_log2_tile_rows;
    while (fh->TileRowsLog2 < max_log2_tile_rows && AV1_ReadBit(r)) fh->TileRowsLog2 += 1;
    u32 tile_height_sb = (sb_rows + (1u << fh->TileRowsLog2) - 1) >> fh->TileRowsLog2;
    i = 0;
    for (u32 start = 0; start < sb_rows && i < 64; start += tile_height_sb) fh->MiRowStarts[i++] = start;
    fh->TileRows = i;
  } else {
    u32 widest_tile_sb = 0, start = 0, i = 0;
    for (; start < sb_cols && i < 64; i += 1) {
      fh->MiColStarts[i] = start;
      // ns(n) codes 0..n-1, so adding 1 gives a tile of at least one superblock that does not pass
      // the frame edge.
      u32 size_sb = AV1_ReadNs(r, Min(sb_cols - start, max_tile_width_sb)) + 1;
      widest_tile_sb = Max(size_sb, widest_tile_sb);
      start += size_sb;
    }
    fh->TileCols = i;
    fh->TileColsLog2 = Av1_TileLog2(1, fh->TileCols);
    // The height limit follows from the area and the widest column: 80x60 superblocks of 64
    // samples have min_log2_tiles 2, so 4800 >> 3 is 600, and a widest column of 40 allows 15
    // rows.
    u32 area_sb = min_log2_tiles > 0 ? (sb_rows * sb_cols) >> (min_log2_tiles + 1) : sb_rows * sb_cols;
    u32 max_tile_height_sb = Max(area_sb / Max(widest_tile_sb, 1u), 1u);
    start = 0;
    i = 0;
    for (; start < sb_rows && i < 64; i += 1) {
      fh->MiRowStarts[i] = start;
      start += AV1_ReadNs(r, Min(sb_rows - start, max_tile_height_sb)) + 1;
    }
    fh->TileRows = i;
    fh->TileRowsLog2 = Av1_TileLog2(1, fh->TileRows);
  }
  // A count that ends below 1 becomes one tile spanning the frame.
  if (fh->TileCols < 1) {
    fh->TileCols = 1;
    fh->MiColStarts[0] = 0;
  }
  if (fh->TileRows < 1) {
    fh->TileRows = 1;
    fh->MiRowStarts[0] = 0;
  }
  // The closing entries let a tile's end be read as the next tile's start. The loops stop at 64
  // tiles, so the index stays within the 65 slots.
  fh->MiColStarts[fh->TileCols] = sb_cols;
  fh->MiRowStarts[fh->TileRows] = sb_rows;
  fh->TileSizeBytes = 1;
  if (fh->TileColsLog2 > 0 || fh->TileRowsLog2 > 0) {
    // The id's width comes from the log2 values, not the tile counts, so 5 uniform columns at log2
    // 3 still use 3 bits. A single tile codes neither field.
    fh->context_update_tile_id = AV1_ReadBits(r, fh->TileColsLog2 + fh->TileRowsLog2);
    fh->TileSizeBytes = AV1_ReadBits(r, 2) + 1;
  }
}

i8 AV1_ReadDeltaQ(Av1BitReader *r) {
  if (!AV1_ReadBit(r)) return 0;
  // A signed 7-bit value spans -64..63, so the cast to i8 loses nothing.
  return (i8)AV1_ReadSu(r, 7);
}

void AV1_ParseQuantizationParams(Av1BitReader *r, const Av1SequenceHeader *seq, Av1FrameHeader *fh) {
  fh->base_q_idx = (u8)AV1_ReadBits(r, 8);
  fh->DeltaQYDc = AV1_ReadDeltaQ(r);
  if (!seq->mono_chrome) {
    // Without this flag V has no bits of its own and copies U's deltas. Monochrome streams skip
    // the whole block and keep the zeros set by AV1_ParseFrameHeader.
    u32 diff_uv_delta = seq->separate_uv_delta_q ? AV1_ReadBit(r) : 0;
    fh->DeltaQUDc = AV1_ReadDeltaQ(r);
    fh->DeltaQUAc = AV1_ReadDeltaQ(r);
    if (diff_uv_delta) {
      fh->DeltaQVDc = AV1_ReadDeltaQ(r);
      fh->DeltaQVAc = AV1_ReadDeltaQ(r);
    } else {
      fh->DeltaQVDc = fh->DeltaQUDc;
      fh->DeltaQVAc = fh->DeltaQUAc;
    }
  }
  fh->using_qmatrix = AV1_ReadBit(r);
  if (fh->using_qmatrix) {
    fh->qm_y = (u8)AV1_ReadBits(r, 4);
    fh->qm_u = (u8)AV1_ReadBits(r, 4);
    // V's matrix level depends on the sequence flag alone, not on diff_uv_delta.
    fh->qm_v = seq->separate_uv_delta_q ? (u8)AV1_ReadBits(r, 4) : fh->qm_u;
  }
}

void AV1_ParseLoopFilterParams(Av1BitReader *r, Av1FrameHeader *fh, b32 more_than_one_plane) {
  // These frames code no loop filter bits, so CodedLossless and allow_intrabc must be final before
  // the call; the levels then stay 0.
  if (fh->CodedLossless || fh->allow_intrabc) return;
  fh->loop_filter_level[0] = (u8)AV1_ReadBits(r, 6);
  fh->loop_filter_level[1] = (u8)AV1_ReadBits(r, 6);
  // Chroma levels are coded only when at least one luma level is nonzero.
  if (more_than_one_plane && (fh->loop_filter_level[0] || fh->loop_filter_level[1])) {
    fh->loop_filter_level[2] = (u8)AV1_ReadBits(r, 6);
    fh->loop_filter_level[3] = (u8)AV1_ReadBits(r, 6);
  }
  fh->loop_filter_sharpness = (u8)AV1_ReadBits(r, 3);
  // The short circuit matters: the second bit exists only when the first is 1. The deltas below
  // are read just to advance the reader.
  if (AV1_ReadBit(r) && AV1_ReadBit(r)) {  // loop_filter_delta_enabled, loop_filter_delta_update
    for (u32 i = 0; i < 8; i += 1) {
      if (AV1_ReadBit(r)) AV1_ReadSu(r, 7);  // update_ref_delta, loop_filter_ref_deltas
    }
    for (u32 i = 0; i < 2; i += 1) {
      if (AV1_ReadBit(r)) AV1_ReadSu(r, 7);  // update_mode_delta, loop_filter_mode_deltas
    }
  }
}

void AV1_ParseCdefParams(Av1BitReader *r, const Av1SequenceHeader *seq, Av1FrameHeader *fh) {
  fh->cdef_bits = 0;
  if (fh->CodedLossless || fh->allow_intrabc || !seq->enable_cdef) return;
  AV1_ReadBits(r, 2);  // cdef_damping_minus_3
  fh->cdef_bits = AV1_ReadBits(r, 2);
  // There are 1 << cdef_bits strength sets, so 2 means four sets: 48 bits with chroma, 24 without.
  // Only cdef_bits is kept.
  for (u32 i = 0; i < (1u << fh->cdef_bits); i += 1) {
    AV1_ReadBits(r, 4 + 2);                        // cdef_y_pri_strength, cdef_y_sec_strength
    if (!seq->mono_chrome) AV1_ReadBits(r, 4 + 2);  // the UV strengths
  }
}

void AV1_ParseLrParams(Av1BitReader *r, const Av1SequenceHeader *seq, Av1FrameHeader *fh) {
  // Defaults for frames without restoration, giving units of 256 samples.
  fh->lr_unit_shift_luma = 8;
  fh->lr_unit_shift_chroma = 8;
  if (fh->AllLossless || fh->allow_intrabc || !seq->enable_restoration) return;
  u32 planes = seq->mono_chrome ? 1 : 3;
  b32 uses_chroma_lr = 0;
  for (u32 i = 0; i < planes; i += 1) {
    fh->lr_type[i] = (u8)AV1_ReadBits(r, 2);
    if (fh->lr_type[i]) {
      fh->lr_plane_mask |= (u8)(1u << i);
      if (i > 0) uses_chroma_lr = 1;
    }
  }
  if (!fh->lr_plane_mask) return;
  u32 shift;
  if (seq->use_128x128_superblock) {
    shift = 7 + AV1_ReadBit(r);
  } else {
    // A second bit follows only if the first was 1, so 64-sample superblocks reach shifts 6, 7 or
    // 8, while 128-sample ones reach 7 or 8.
    shift = 6 + AV1_ReadBit(r);
    if (shift == 7) shift += AV1_ReadBit(r);  // lr_unit_extra_shift
  }
  fh->lr_unit_shift_luma = (u8)shift;
  u32 uv_shift = 0;
  // Chroma units can be halved only for 4:2:0 with a restored chroma plane; otherwise no bit is
  // coded and both shifts are equal.
  if (seq->subsampling_x && seq->subsampling_y && uses_chroma_lr) uv_shift = AV1_ReadBit(r);
  fh->lr_unit_shift_chroma = (u8)(shift - uv_shift);
}

// Keeps only apply_grain. The remaining reads step over the parameters, and the counts among them
// are held locally because they decide how many bits follow.
void AV1_ParseFilmGrainParams(Av1BitReader *r, const Av1SequenceHeader *seq, Av1FrameHeader *fh) {
  fh->apply_grain = 0;
  if (!seq->film_grain_params_present) return;
  fh->apply_grain = AV1_ReadBit(r);
  if (!fh->apply_grain) return;
  AV1_ReadBits(r, 16);  // grain_seed; a key frame always updates the grain
  u32 num_y_points = AV1_ReadBits(r, 4);
  for (u32 i = 0; i < num_y_points; i += 1) AV1_ReadBits(r, 16);  // point_y_value, point_y_scaling
  u32 chroma_scaling_from_luma = seq->mono_chrome ? 0 : AV1_ReadBit(r);
  u32 num_cb_points = 0, num_cr_points = 0;
  // Chroma points are absent for monochrome, when chroma scaling is taken from luma, and for 4:2:0
  // without luma points.
  if (!(seq->mono_chrome || chroma_scaling_from_luma ||
        (seq->subsampling_x == 1 && seq->subsampling_y == 1 && num_y_points == 0))) {
    num_cb_points = AV1_ReadBits(r, 4);
    for (u32 i = 0; i < num_cb_points; i += 1) AV1_ReadBits(r, 16);
    num_cr_points = AV1_ReadBits(r, 4);
    for (u32 i = 0; i < num_cr_points; i += 1) AV1_ReadBits(r, 16);
  }
  AV1_ReadBits(r, 2);  // grain_scaling_minus_8
  u32 ar_coeff_lag = AV1_ReadBits(r, 2);
  // The number of earlier neighbours within the lag: lag 3 gives 2 * 3 * 4 = 24. Chroma has one
  // more, 25, when luma points exist.
  u32 num_pos_luma = 2 * ar_coeff_lag * (ar_coeff_lag + 1);
  u32 num_pos_chroma = num_pos_luma;
  if (num_y_points) {
    num_pos_chroma = num_pos_luma + 1;
    for (u32 i = 0; i < num_pos_luma; i += 1) AV1_ReadBits(r, 8);
  }
  if (chroma_scaling_from_luma || num_cb_points) {
    for (u32 i = 0; i < num_pos_chroma; i += 1) AV1_ReadBits(r, 8);
  }
  if (chroma_scaling_from_luma || num_cr_points) {
    for (u32 i = 0; i < num_pos_chroma; i += 1) AV1_ReadBits(r, 8);
  }
  AV1_ReadBits(r, 2);  // ar_coeff_shift_minus_6
  AV1_ReadBits(r, 2);  // grain_scale_shift
  if (num_cb_points) AV1_ReadBits(r, 8 + 8 + 9);  // cb_mult, cb_luma_mult, cb_offset
  if (num_cr_points) AV1_ReadBits(r, 8 + 8 + 9);
  AV1_ReadBit(r);  // overlap_flag
  AV1_ReadBit(r);  // clip_to_restricted_range
}

static i32 Av1_Refuse(Av1HeaderRefusal *refusal, Av1HeaderRefusal why) {
  // refusal may be null; the 0 returned lets a caller refuse in one return statement.
  if (refusal) *refusal = why;
  return 0;
}

// Bits are read strictly in syntax order, since later fields have no position of their own: even
// unused values must be consumed. A refusal returns at once and leaves fh partly filled.
i32 AV1_ParseFrameHeader(Av1BitReader *r, const Av1SequenceHeader *seq, Av1FrameHeader *fh,
                         u32 temporal_id, u32 spatial_id, Av1HeaderRefusal *refusal) {
  if (refusal) *refusal = Av1HeaderRefusal_None;
  if (!r || !seq || !fh) return Av1_Refuse(refusal, Av1HeaderRefusal_Arguments);
  // Fields whose bits are absent rely on this zero, and lr_plane_mask is built up from it with OR.
  MemoryZeroStruct(fh);
  // The reduced still-picture header implies a shown key frame, so none of these bits are present.
  if (!seq->reduced_still_picture_header) {
    if (AV1_ReadBit(r)) return Av1_Refuse(refusal, Av1HeaderRefusal_ShowExistingFrame);
    if (AV1_ReadBits(r, 2) != 0) return Av1_Refuse(refusal, Av1HeaderRefusal_NotKeyFrame);
    if (!AV1_ReadBit(r)) return Av1_Refuse(refusal, Av1HeaderRefusal_HiddenFrame);
    if (seq->decoder_model_info_present_flag && !seq->equal_picture_interval) {
      AV1_ReadBits(r, seq->frame_presentation_time_length);  // temporal_point_info()
    }
    // A shown key frame: showable_frame 0 and error_resilient_mode 1 without bits.
  }
  fh->disable_cdf_update = AV1_ReadBit(r);
  // 2 means the frame codes the choice itself; 0 or 1 is the sequence's fixed answer.
  fh->allow_screen_content_tools =
      seq->seq_force_screen_content_tools == 2 ? AV1_ReadBit(r) : seq->seq_force_screen_content_tools;
  if (fh->allow_screen_content_tools && seq->seq_force_integer_mv == 2) AV1_ReadBit(r);  // force_integer_mv
  if (seq->frame_id_numbers_present_flag) AV1_ReadBits(r, seq->idLen);                  // current_frame_id
  if (!seq->reduced_still_picture_header) {
    if (AV1_ReadBit(r)) return Av1_Refuse(refusal, Av1HeaderRefusal_FrameSizeOverride);
  }
  AV1_ReadBits(r, seq->OrderHintBits);  // order_hint
  if (seq->decoder_model_info_present_flag) {
    if (AV1_ReadBit(r)) {  // buffer_removal_time_present_flag
      for (u32 op = 0; op < seq->operating_points_cnt; op += 1) {
        if (!seq->decoder_model_present_for_this_op[op]) continue;
        // Low bits of idc mark temporal layers and bits from 8 up mark spatial ones. For temporal
        // 1 and spatial 0, idc 0x103 has both bits 1 and 8 set, so the time is read; idc 0 covers
        // every layer.
        u32 idc = seq->operating_point_idc[op];
        u32 in_temporal_layer = (idc >> temporal_id) & 1;
        u32 in_spatial_layer = (idc >> (spatial_id + 8)) & 1;
        if (idc == 0 || (in_temporal_layer && in_spatial_layer)) AV1_ReadBits(r, seq->buffer_removal_time_length);
      }
    }
  }
  // frame_size() without override, superres_params(), render_size().
  fh->FrameWidth = seq->max_frame_width;
  fh->FrameHeight = seq->max_frame_height;
  if (seq->enable_superres) {
    fh->use_superres = AV1_ReadBit(r);
    if (fh->use_superres) {
      // A superres frame is coded narrower than it is shown; the upscaling is not built.
      return Av1_Refuse(refusal, Av1HeaderRefusal_Superres);
    }
  }
  // Rounded up to whole 8-sample units and counted in 4x4 units, so the result is even: width 100
  // gives 2 * 13 = 26.
  fh->MiCols = 2 * ((fh->FrameWidth + 7) >> 3);
  fh->MiRows = 2 * ((fh->FrameHeight + 7) >> 3);
  if (AV1_ReadBit(r)) AV1_ReadBits(r, 32);  // render_and_frame_size_different, render size
  // Intra block copy, once on, makes the loop filter, CDEF and restoration parsers below return
  // without reading.
  if (fh->allow_screen_content_tools) fh->allow_intrabc = AV1_ReadBit(r);
  if (!seq->reduced_still_picture_header && !fh->disable_cdf_update) AV1_ReadBit(r);  // disable_frame_end_update_cdf
  fh->use_128x128_superblock = seq->use_128x128_superblock;
  if (fh->use_128x128_superblock) {
    // Partial superblocks count as whole: 26 units need one 128-sample superblock here, or two of
    // 64 samples in the other branch.
    fh->sbCols = (fh->MiCols + 31) >> 5;
    fh->sbRows = (fh->MiRows + 31) >> 5;
    fh->sbShift = 5;
  } else {
    fh->sbCols = (fh->MiCols + 15) >> 4;
    fh->sbRows = (fh->MiRows + 15) >> 4;
    fh->sbShift = 4;
  }
  fh->superblock_level = fh->sbShift;
  AV1_ParseTileInfo(r, fh);
  AV1_ParseQuantizationParams(r, seq, fh);
  if (fh->using_qmatrix) return Av1_Refuse(refusal, Av1HeaderRefusal_QuantizerMatrix);
  fh->segmentation_enabled = AV1_ReadBit(r);
  // Segment ids change the block syntax and the quantiser per block; they are not decoded.
  if (fh->segmentation_enabled) return Av1_Refuse(refusal, Av1HeaderRefusal_Segmentation);
  // With base_q_idx 0 there is no bit and delta q stays off, which also rules out the delta_lf
  // fields.
  if (fh->base_q_idx > 0) fh->delta_q_present = AV1_ReadBit(r);
  if (fh->delta_q_present) fh->delta_q_res = AV1_ReadBits(r, 2);
  if (fh->delta_q_present) {
    if (!fh->allow_intrabc) fh->delta_lf_present = AV1_ReadBit(r);
    if (fh->delta_lf_present) {
      fh->delta_lf_res = AV1_ReadBits(r, 2);
      fh->delta_lf_multi = AV1_ReadBit(r);
    }
  }
  // Needs the quantiser fields and must precede the filter parsers and tx_mode_select, which omit
  // bits when it is set. Segmentation was refused above, so one test holds for the whole frame.
  fh->CodedLossless = fh->base_q_idx == 0 && fh->DeltaQYDc == 0 && fh->DeltaQUAc == 0 && fh->DeltaQUDc == 0 &&
                      fh->DeltaQVAc == 0 && fh->DeltaQVDc == 0;
  // The two can differ only under superres, which was refused above.
  fh->AllLossless = fh->CodedLossless;
  AV1_ParseLoopFilterParams(r, fh, !seq->mono_chrome);
  AV1_ParseCdefParams(r, seq, fh);
  AV1_ParseLrParams(r, seq, fh);
  fh->tx_mode_select = fh->CodedLossless ? 0 : AV1_ReadBit(r);
  // reference_select, skip_mode and allow_warped_motion are not coded for intra frames.
  fh->reduced_tx_set = AV1_ReadBit(r);
  AV1_ParseFilmGrainParams(r, seq, fh);
  return 1;
}
