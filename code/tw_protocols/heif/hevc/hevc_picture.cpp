// The picture record and the slice segment header reader.
#include "tw_protocols/heif/hevc/hevc_picture.h"

#include "tw_protocols/raster/raster_image.h"

// Builds a decoded picture's sample planes and reads the headers of the slice segments that fill
// it. Initialisation checks the parameter sets and size, copies both sets into the picture and
// pushes bordered u16 planes on the caller's arena. The header reader then works from those
// copies, so it needs an initialised picture. It keeps the last independent header in the picture,
// because a dependent segment takes its slice fields from there, so segments must be parsed in
// stream order. A refusal zeroes the record, leaves only the failure code in it and returns 0.
static i32 Hevc_PictureRefuse(HevcPicture *picture, HevcFailure failure) {
  MemoryZeroStruct(picture);
  picture->failure = failure;
  return 0;
}

// Every word of a plane of w x h samples inside its border, or the border alone. Whole rows are
// copied from the first: word by word, a small picture's borders cost more than its decode under
// the fuzzer's instrumentation.
static void Hevc_PlaneGrey(u16 *plane, u32 w, u32 h, b32 border_only) {
  u64 stride = w + 2 * HEVC_PLANE_BORDER;
  for (u64 i = 0; i < stride; i += 1) plane[i] = 2048;
  u64 rows = h + 2 * HEVC_PLANE_BORDER;
  for (u64 y = 1; y < rows; y += 1) {
    // Jumps over the picture rows, which the loop at the end handles. With h = 10, y goes from the
    // last top border row straight to the first bottom border row.
    if (border_only && y == HEVC_PLANE_BORDER) y += h;
    memcpy(plane + stride * y, plane, stride * sizeof(u16));
  }
  if (!border_only) return;
  u64 band = stride * HEVC_PLANE_BORDER;
  // The skipped rows get only their left and right borders. The w samples between them stay
  // unwritten.
  for (u32 y = 0; y < h; y += 1) {
    u16 *row = plane + band + stride * y;
    memcpy(row, plane, HEVC_PLANE_BORDER * sizeof(u16));
    memcpy(row + HEVC_PLANE_BORDER + w, plane, HEVC_PLANE_BORDER * sizeof(u16));
  }
}

// The rectangle is in luma samples, with x1 and y1 exclusive. The luma loops do not clamp it, so
// the caller must keep it inside the picture; only the chroma ends are clamped.
void HEVC_PictureFillGrey(HevcPicture *picture, u32 x0, u32 y0, u32 x1, u32 y1) {
  for (u32 y = y0; y < y1; y += 1) {
    u16 *row = HEVC_PlaneAt(picture->luma, picture->luma_stride, 0, y);
    for (u32 x = x0; x < x1; x += 1) row[x] = 2048;
  }
  // The chroma planes exist only when initialisation found a chroma format, so a null cb means
  // luma is all there is.
  if (!picture->cb) return;
  u32 format = picture->sps.chroma_format_idc;
  u32 sub_w = format == 1 || format == 2 ? 2 : 1, sub_h = format == 1 ? 2 : 1;
  // Starts round down and ends round up, so a chroma sample partly covered by the rectangle is
  // filled too. In 4:2:0, x0 = 3 and x1 = 5 give chroma columns 1 and 2, which span luma columns 2
  // to 5.
  u32 cx1 = Min((x1 + sub_w - 1) / sub_w, picture->chroma_width);
  u32 cy1 = Min((y1 + sub_h - 1) / sub_h, picture->chroma_height);
  for (u32 y = y0 / sub_h; y < cy1; y += 1) {
    u16 *cb = HEVC_PlaneAt(picture->cb, picture->chroma_stride, 0, y);
    u16 *cr = HEVC_PlaneAt(picture->cr, picture->chroma_stride, 0, y);
    for (u32 x = x0 / sub_w; x < cx1; x += 1) cb[x] = cr[x] = 2048;
  }
}

// Nothing is pushed on the arena and no field is filled until every check has passed, so a refused
// picture costs no arena memory. With deferred set, the samples inside the borders are left
// uninitialised and must be written before they are read; HEVC_PictureFillGrey can do that for
// areas that are not decoded.
static i32 Hevc_PictureInitPlanes(HevcPicture *picture, Arena *arena, const HevcSps *sps, const HevcPps *pps, u32 width,
                                  u32 height, b32 deferred) {
  if (!picture) return 0;
  // Clears has_slice as well, so the first segment parsed for this picture has to be an
  // independent one. sps and pps must not point into the picture itself, since they are read after
  // this.
  MemoryZeroStruct(picture);
  if (!arena || !sps || !pps) return Hevc_PictureRefuse(picture, HevcFailure_Input);
  // The chroma depth is ignored for monochrome, which has no chroma planes to store.
  if (sps->bit_depth_luma != 8 || (sps->chroma_format_idc != 0 && sps->bit_depth_chroma != 8)) {
    return Hevc_PictureRefuse(picture, HevcFailure_BitDepth);
  }
  // The caller's size must equal the one in the SPS. The pixel limit binds before the side limit
  // on large pictures: 16384 x 488 is 7,995,392 and passes, 16384 x 489 is 8,011,776 and is
  // refused.
  if (width == 0 || height == 0 || width > HEVC_MAX_SIDE || height > HEVC_MAX_SIDE ||
      (u64)width * height > HEVC_MAX_PIXELS || width != sps->pic_width_in_luma_samples ||
      height != sps->pic_height_in_luma_samples || sps->log2_ctb_size < 4 || sps->log2_ctb_size > 6) {
    return Hevc_PictureRefuse(picture, HevcFailure_PictureSize);
  }
  u32 chroma_width = 0, chroma_height = 0;
  if (sps->chroma_format_idc == 3) {
    chroma_width = width;
    chroma_height = height;
  } else if (sps->chroma_format_idc != 0) {
    // Odd sizes round up so that the last luma column or row still has a chroma sample: 5 x 5 luma
    // gives 3 x 3 in 4:2:0 and 3 x 5 in 4:2:2.
    chroma_width = (width + 1) / 2;
    chroma_height = sps->chroma_format_idc == 1 ? (height + 1) / 2 : height;
  }
  u64 luma_words = (u64)(width + 2 * HEVC_PLANE_BORDER) * (height + 2 * HEVC_PLANE_BORDER);
  // Words of one chroma plane. The sum below counts them at 4 bytes each because cb and cr both
  // hold 2-byte samples.
  u64 chroma_words = chroma_width ? (u64)(chroma_width + 2 * HEVC_PLANE_BORDER) * (chroma_height + 2 * HEVC_PLANE_BORDER) : 0;
  u64 working = 0;
  // The planes and the RGBA made from them live at once.
  if (!Raster_DimensionsOk(width, height, 4) || !Raster_AddBytes(&working, luma_words, 2) ||
      !Raster_AddBytes(&working, chroma_words, 4) || !Raster_AddBytes(&working, (u64)width * height, 4) ||
      !Raster_WorkingSetOk(working)) {
    return Hevc_PictureRefuse(picture, HevcFailure_PictureSize);
  }
  picture->arena = arena;
  picture->sps = *sps;
  picture->pps = *pps;
  picture->width = width;
  picture->height = height;
  picture->ctb_size = 1u << sps->log2_ctb_size;
  // A partial CTB at the right or bottom edge counts as a whole one: width 100 with 64-sample CTBs
  // gives 2.
  picture->width_in_ctbs = (width + picture->ctb_size - 1) / picture->ctb_size;
  picture->height_in_ctbs = (height + picture->ctb_size - 1) / picture->ctb_size;
  picture->chroma_width = chroma_width;
  picture->chroma_height = chroma_height;
  picture->luma_stride = width + 2 * HEVC_PLANE_BORDER;
  picture->planes_deferred = deferred;
  picture->luma = PushArrayNoZero(arena, u16, luma_words);
  Hevc_PlaneGrey(picture->luma, width, height, deferred);
  if (chroma_words) {
    picture->chroma_stride = chroma_width + 2 * HEVC_PLANE_BORDER;
    picture->cb = PushArrayNoZero(arena, u16, chroma_words);
    picture->cr = PushArrayNoZero(arena, u16, chroma_words);
    Hevc_PlaneGrey(picture->cb, chroma_width, chroma_height, deferred);
    Hevc_PlaneGrey(picture->cr, chroma_width, chroma_height, deferred);
  }
  return 1;
}

i32 HEVC_PictureInit(HevcPicture *picture, Arena *arena, const HevcSps *sps, const HevcPps *pps, u32 width, u32 height) {
  return Hevc_PictureInitPlanes(picture, arena, sps, pps, width, height, 0);
}

i32 HEVC_PictureInitDeferred(HevcPicture *picture, Arena *arena, const HevcSps *sps, const HevcPps *pps, u32 width,
                             u32 height) {
  return Hevc_PictureInitPlanes(picture, arena, sps, pps, width, height, 1);
}

// Ceil(Log2(n)) for n >= 1.
static u32 Hevc_CeilLog2(u64 n) {
  // 5 gives 3, 8 gives 3 and 1 gives 0. Zero also gives 0, which the long-term reference code
  // relies on when the SPS lists no pictures. The bound of 64 keeps the shift defined.
  u32 bits = 0;
  while (bits < 64 && (1ull << bits) < n) bits += 1;
  return bits;
}

// Also wipes fields already read, so a caller never sees a half-filled header.
static i32 Hevc_SliceRefuse(HevcSliceHeader *out, HevcFailure failure) {
  MemoryZeroStruct(out);
  out->failure = failure;
  return 0;
}

// Both ends are inclusive. The test runs on the 64-bit value before it is narrowed to the header's
// field.
static b32 Hevc_SeIn(i64 v, i64 lo, i64 hi) { return v >= lo && v <= hi; }

// The slice fields of an independent slice segment (from slice_reserved_flag to
// slice_loop_filter_across_slices_enabled_flag).
static i32 Hevc_ReadSliceFields(HevcPicture *picture, HevcBitReader *r, u32 nal_unit_type, HevcSliceHeader *out) {
  const HevcSps *sps = &picture->sps;
  const HevcPps *pps = &picture->pps;
  // The extra bits carry nothing used here, but they must be consumed or every later field would
  // be read from the wrong position.
  HEVC_BitsRead(r, pps->num_extra_slice_header_bits);
  u32 slice_type = HEVC_BitsReadUe(r);
  if (slice_type > 2) return Hevc_SliceRefuse(out, HevcFailure_Range);
  // No inter prediction is built: P and B slices are refused rather than decoded as intra.
  if (slice_type != HevcSliceType_I) return Hevc_SliceRefuse(out, HevcFailure_SliceType);
  out->slice_type = (u8)slice_type;
  out->pic_output_flag = pps->output_flag_present_flag ? (u8)HEVC_BitRead(r) : 1;
  if (sps->separate_colour_plane_flag) out->colour_plane_id = (u8)HEVC_BitsRead(r, 2);
  // Types 19 and 20 are IDR pictures, whose headers carry no picture order count or reference
  // sets. Other intra pictures, such as CRA, do carry them, and they have to be parsed to reach
  // the fields behind them.
  if (nal_unit_type != 19 && nal_unit_type != 20) {
    out->slice_pic_order_cnt_lsb = HEVC_BitsRead(r, sps->log2_max_pic_order_cnt_lsb);
    out->short_term_ref_pic_set_sps_flag = (u8)HEVC_BitRead(r);
    if (!out->short_term_ref_pic_set_sps_flag) {
      // The set is read only to advance the reader; its count is dropped.
      u8 num_delta_pocs = 0;
      if (!HEVC_ReadStRefPicSet(r, sps->num_short_term_ref_pic_sets, sps->num_short_term_ref_pic_sets,
                                sps->num_delta_pocs, &num_delta_pocs)) {
        return Hevc_SliceRefuse(out, HevcFailure_Range);
      }
    } else {
      if (sps->num_short_term_ref_pic_sets == 0) return Hevc_SliceRefuse(out, HevcFailure_Range);
      u32 idx = HEVC_BitsRead(r, Hevc_CeilLog2(sps->num_short_term_ref_pic_sets));
      // The index width is rounded up to whole bits, so it can hold values with no set behind
      // them: 5 sets use 3 bits, and 5 to 7 are refused.
      if (idx >= sps->num_short_term_ref_pic_sets) return Hevc_SliceRefuse(out, HevcFailure_Range);
    }
    if (sps->long_term_ref_pics_present_flag) {
      u32 num_long_term_sps = 0;
      if (sps->num_long_term_ref_pics_sps > 0) num_long_term_sps = HEVC_BitsReadUe(r);
      if (num_long_term_sps > sps->num_long_term_ref_pics_sps) return Hevc_SliceRefuse(out, HevcFailure_Range);
      u32 num_long_term_pics = HEVC_BitsReadUe(r);
      // A picture holds at most 16 references in all.
      if (num_long_term_pics > 16) return Hevc_SliceRefuse(out, HevcFailure_Range);
      u32 lt_idx_bits = Hevc_CeilLog2(sps->num_long_term_ref_pics_sps);
      // Both counts are bounded before they are added, so the sum cannot wrap and a damaged header
      // cannot make this loop long. The values read are discarded.
      for (u32 i = 0; i < num_long_term_sps + num_long_term_pics; i += 1) {
        if (i < num_long_term_sps) {
          HEVC_BitsRead(r, lt_idx_bits);  // lt_idx_sps
        } else {
          HEVC_BitsRead(r, sps->log2_max_pic_order_cnt_lsb);  // poc_lsb_lt
          HEVC_BitRead(r);                                     // used_by_curr_pic_lt_flag
        }
        if (HEVC_BitRead(r)) HEVC_BitsReadUe(r);  // delta_poc_msb_cycle_lt
      }
    }
    if (sps->sps_temporal_mvp_enabled_flag) out->slice_temporal_mvp_enabled_flag = (u8)HEVC_BitRead(r);
  }
  if (sps->sample_adaptive_offset_enabled_flag) {
    out->slice_sao_luma_flag = (u8)HEVC_BitRead(r);
    // Separately coded colour planes count as monochrome here, so no chroma SAO bit is present
    // even though chroma_format_idc is not 0.
    u32 chroma_array_type = sps->separate_colour_plane_flag ? 0 : sps->chroma_format_idc;
    if (chroma_array_type != 0) out->slice_sao_chroma_flag = (u8)HEVC_BitRead(r);
  }
  i64 qp_delta = HEVC_BitsReadSe(r);
  if (!Hevc_SeIn(qp_delta, -128, 128)) return Hevc_SliceRefuse(out, HevcFailure_Range);
  out->slice_qp_delta = (i32)qp_delta;
  if (pps->pps_slice_chroma_qp_offsets_present_flag) {
    // The order matters: cb comes first in the stream, and separate declarators guarantee that it
    // is read first. Two reads inside one expression would not.
    i64 cb = HEVC_BitsReadSe(r), cr = HEVC_BitsReadSe(r);
    // Each slice offset and its sum with the PPS offset must lie in -12 to 12. A PPS offset of 8
    // with a slice offset of 5 is refused because the sum is 13.
    if (!Hevc_SeIn(cb, -12, 12) || !Hevc_SeIn(cr, -12, 12) || !Hevc_SeIn(cb + pps->pps_cb_qp_offset, -12, 12) ||
        !Hevc_SeIn(cr + pps->pps_cr_qp_offset, -12, 12)) {
      return Hevc_SliceRefuse(out, HevcFailure_Range);
    }
    out->slice_cb_qp_offset = (i32)cb;
    out->slice_cr_qp_offset = (i32)cr;
  }
  if (pps->chroma_qp_offset_list_enabled_flag) out->cu_chroma_qp_offset_enabled_flag = (u8)HEVC_BitRead(r);
  if (pps->deblocking_filter_override_enabled_flag) out->deblocking_filter_override_flag = (u8)HEVC_BitRead(r);
  // The PPS values stand unless the slice overrides them. An override that disables the filter
  // carries no offsets, so the PPS ones remain in the header.
  out->slice_deblocking_filter_disabled_flag = pps->pps_deblocking_filter_disabled_flag;
  out->slice_beta_offset_div2 = pps->pps_beta_offset_div2;
  out->slice_tc_offset_div2 = pps->pps_tc_offset_div2;
  if (out->deblocking_filter_override_flag) {
    out->slice_deblocking_filter_disabled_flag = (u8)HEVC_BitRead(r);
    if (!out->slice_deblocking_filter_disabled_flag) {
      i64 beta = HEVC_BitsReadSe(r), tc = HEVC_BitsReadSe(r);
      if (!Hevc_SeIn(beta, -6, 6) || !Hevc_SeIn(tc, -6, 6)) return Hevc_SliceRefuse(out, HevcFailure_Range);
      out->slice_beta_offset_div2 = (i32)beta;
      out->slice_tc_offset_div2 = (i32)tc;
    }
  }
  out->slice_loop_filter_across_slices_enabled_flag = pps->pps_loop_filter_across_slices_enabled_flag;
  // The bit is present only if the PPS allows filtering across slices and this slice runs SAO or
  // deblocking; otherwise the PPS value set above holds.
  if (pps->pps_loop_filter_across_slices_enabled_flag &&
      (out->slice_sao_luma_flag || out->slice_sao_chroma_flag || !out->slice_deblocking_filter_disabled_flag)) {
    out->slice_loop_filter_across_slices_enabled_flag = (u8)HEVC_BitRead(r);
  }
  i64 qp = 26 + (i64)pps->init_qp_minus26 + qp_delta;
  // Clamped to 0 to 51 before the context set-up uses it: init_qp_minus26 = 0 with a delta of 30
  // gives 56, stored as 51. slice_qp_delta keeps the value as read.
  out->slice_qp = (i32)(qp < 0 ? 0 : qp > 51 ? 51 : qp);
  return 1;
}

// entry_arena and ctx may be null. The saved slice in the picture changes only after the last
// check, so a refused segment leaves the previous independent header in force. Single reads are
// not tested for running out of data; the overrun test near the end catches that.
i32 HEVC_ParseSliceHeader(HevcPicture *picture, HevcBitReader *r, u32 nal_unit_type, Arena *entry_arena,
                          HevcSliceHeader *out, HevcSliceCtx *ctx) {
  if (!out) return 0;
  MemoryZeroStruct(out);
  if (!picture || !r || !picture->luma) return Hevc_SliceRefuse(out, HevcFailure_Input);
  const HevcPps *pps = &picture->pps;
  out->first_slice_segment_in_pic_flag = (u8)HEVC_BitRead(r);
  // Types 16 to 23 are the random access range, the only ones that carry this flag.
  if (nal_unit_type >= 16 && nal_unit_type <= 23) out->no_output_of_prior_pics_flag = (u8)HEVC_BitRead(r);
  u32 pps_id = HEVC_BitsReadUe(r);
  // Compared at full width, since narrowing first would let an id of 256 pass as 0.
  if (pps_id != pps->pps_pic_parameter_set_id) return Hevc_SliceRefuse(out, HevcFailure_ParameterSet);
  out->slice_pic_parameter_set_id = (u8)pps_id;
  if (!out->first_slice_segment_in_pic_flag) {
    if (pps->dependent_slice_segments_enabled_flag) out->dependent_slice_segment_flag = (u8)HEVC_BitRead(r);
    u64 ctbs = (u64)picture->width_in_ctbs * picture->height_in_ctbs;
    // The address width follows from the picture size: 1920 x 1080 with 64-sample CTBs is 30 x 17
    // = 510 CTBs, so 9 bits are read and 510 and 511 are refused.
    out->slice_segment_address = HEVC_BitsRead(r, Hevc_CeilLog2(ctbs));
    if (out->slice_segment_address >= ctbs) return Hevc_SliceRefuse(out, HevcFailure_Range);
  }
  if (out->dependent_slice_segment_flag) {
    if (!picture->has_slice) return Hevc_SliceRefuse(out, HevcFailure_Order);
    // Saves this segment's own fields before the stored slice overwrites the whole record; they
    // are put back just after.
    HevcSliceHeader segment = *out;
    *out = picture->slice;
    out->first_slice_segment_in_pic_flag = segment.first_slice_segment_in_pic_flag;
    out->no_output_of_prior_pics_flag = segment.no_output_of_prior_pics_flag;
    out->dependent_slice_segment_flag = 1;
    out->slice_segment_address = segment.slice_segment_address;
  } else if (!Hevc_ReadSliceFields(picture, r, nal_unit_type, out)) {
    return 0;
  }
  // Entry points and the extension belong to one segment. Without this reset, a dependent segment
  // that has none would keep the count and pointer copied from the stored slice.
  out->num_entry_point_offsets = 0;
  out->offset_len_minus1 = 0;
  out->entry_point_offset_minus1 = 0;
  out->slice_segment_header_extension_length = 0;
  if (pps->tiles_enabled_flag || pps->entropy_coding_sync_enabled_flag) {
    u64 num = HEVC_BitsReadUe(r);
    // The standard's bound: one entry per CTB row (WPP), tile, or CTB row of each tile column.
    u64 columns = pps->num_tile_columns, rows = pps->num_tile_rows;
    // With 17 CTB rows and 2 x 2 tiles the bound is 16 for WPP alone, 3 for tiles alone and 33 for
    // both.
    u64 most = !pps->tiles_enabled_flag ? picture->height_in_ctbs - 1
               : !pps->entropy_coding_sync_enabled_flag ? columns * rows - 1
                                                        : columns * picture->height_in_ctbs - 1;
    if (num > most) return Hevc_SliceRefuse(out, HevcFailure_Range);
    if (num > 0) {
      u32 offset_len_minus1 = HEVC_BitsReadUe(r);
      if (offset_len_minus1 > 31) return Hevc_SliceRefuse(out, HevcFailure_Range);
      // Tested before the array is pushed, so a short header cannot claim memory for entries it
      // does not hold. 16 entries of 12 bits need 192 bits left.
      if (num * (offset_len_minus1 + 1) > HEVC_BitsRemaining(r)) return Hevc_SliceRefuse(out, HevcFailure_Truncated);
      // Without an arena the offsets are still read past and counted, so num_entry_point_offsets
      // can be above 0 while the pointer is null.
      u32 *offsets = entry_arena ? PushArrayNoZero(entry_arena, u32, num) : 0;
      for (u64 i = 0; i < num; i += 1) {
        u32 v = HEVC_BitsRead(r, offset_len_minus1 + 1);
        if (offsets) offsets[i] = v;
      }
      out->num_entry_point_offsets = (u32)num;
      out->offset_len_minus1 = offset_len_minus1;
      out->entry_point_offset_minus1 = offsets;
    }
  }
  if (pps->slice_segment_header_extension_present_flag) {
    u32 length = HEVC_BitsReadUe(r);
    if (length > 256) return Hevc_SliceRefuse(out, HevcFailure_Range);
    if ((u64)length * 8 > HEVC_BitsRemaining(r)) return Hevc_SliceRefuse(out, HevcFailure_Truncated);
    // The extension's content is skipped; only its length is kept.
    for (u32 i = 0; i < length; i += 1) HEVC_BitsRead(r, 8);
    out->slice_segment_header_extension_length = length;
  }
  // byte_alignment(): a one bit, then zero bits up to the byte boundary.
  u32 alignment_bit = HEVC_BitRead(r);
  while (!HEVC_BitsAligned(r)) HEVC_BitRead(r);
  // Tested before the alignment bit, so that running out of data is reported as truncation and not
  // as a bad field.
  if (r->overrun) return Hevc_SliceRefuse(out, HevcFailure_Truncated);
  if (alignment_bit != 1) return Hevc_SliceRefuse(out, HevcFailure_Range);
  // The reader is now at a byte boundary, so next is the offset of the first slice data byte
  // within r->data.
  out->slice_data_offset = r->next;
  out->failure = HevcFailure_None;
  if (!out->dependent_slice_segment_flag) {
    // Only independent headers are stored, so a run of dependent segments all inherit from the
    // same one. The copy shares the offsets pointer, which lives as long as the entry arena's
    // memory.
    picture->slice = *out;
    picture->has_slice = 1;
  }
  if (ctx) {
    MemoryZeroStruct(ctx);
    // The arithmetic decoder gets everything from the slice data to the end of the reader's
    // buffer, and reads it in place, so those bytes must outlive ctx.
    HEVC_CabacStart(&ctx->cabac, r->data + out->slice_data_offset, r->size - out->slice_data_offset);
    HEVC_CabacContextsInit(ctx->contexts, out->slice_qp);
  }
  return 1;
}
