// The HEVC picture record with its bordered sample planes, the slice segment header reader
// (ITU-T H.265 clause 7.3.6.1, every chroma format) and the conversion of the planes to RGBA.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/base_core.h"
#include "tw_protocols/heif/hevc/hevc_bits.h"
#include "tw_protocols/heif/hevc/hevc_cabac.h"
#include "tw_protocols/heif/hevc/hevc_params.h"

struct RasterImage;

enum : u32 {
  HevcSliceType_B = 0,
  HevcSliceType_P = 1,
  HevcSliceType_I = 2,
};

struct HevcSliceHeader {
  u8 first_slice_segment_in_pic_flag;
  u8 no_output_of_prior_pics_flag;
  u8 slice_pic_parameter_set_id;
  u8 dependent_slice_segment_flag;
  u32 slice_segment_address;
  // Slice fields: a dependent slice segment takes them from its independent one.
  u8 slice_type;
  u8 pic_output_flag;
  u8 colour_plane_id;
  u32 slice_pic_order_cnt_lsb;
  u8 short_term_ref_pic_set_sps_flag;
  u8 slice_temporal_mvp_enabled_flag;
  u8 slice_sao_luma_flag, slice_sao_chroma_flag;
  i32 slice_qp_delta;
  i32 slice_cb_qp_offset, slice_cr_qp_offset;
  u8 cu_chroma_qp_offset_enabled_flag;
  u8 deblocking_filter_override_flag;
  u8 slice_deblocking_filter_disabled_flag;  // the PPS's value unless overridden
  i32 slice_beta_offset_div2, slice_tc_offset_div2;
  u8 slice_loop_filter_across_slices_enabled_flag;
  i32 slice_qp;  // SliceQpY = 26 + init_qp_minus26 + slice_qp_delta, clamped to 0..51
  // Segment fields.
  u32 num_entry_point_offsets;
  u32 offset_len_minus1;
  u32 *entry_point_offset_minus1;  // num_entry_point_offsets values, in the arena given
  u32 slice_segment_header_extension_length;
  u64 slice_data_offset;  // RBSP byte where slice_segment_data() begins
  HevcFailure failure;
};

// Sample planes: one u16 word per sample holding the 8-bit value << 4 (2048 is 128); bit 15 is
// a mark that readers ignore ((word >> 4) & 0x7FF). Each plane has a 64-sample border on every
// side: sample (x, y) is at (y + 64) * stride + x + 64, stride = plane width + 128. Chroma planes
// are half width (4:2:0, 4:2:2) and half height (4:2:0), full size for 4:4:4, absent for 4:0:0.
#define HEVC_PLANE_BORDER 64u

struct HevcPicture {
  Arena *arena;
  HevcSps sps;
  HevcPps pps;
  HevcSliceHeader slice;  // the current independent slice segment's header
  b32 has_slice;
  u32 width, height;      // luma samples, the SPS's coded size
  u32 ctb_size;
  u32 width_in_ctbs, height_in_ctbs;
  u32 chroma_width, chroma_height;  // 0 for 4:0:0
  u16 *luma, *cb, *cr;
  u32 luma_stride, chroma_stride;
  // Made by HEVC_PictureInitDeferred: the samples inside the picture are set grey by the
  // decoder, each CTB as it starts it and the rest when the picture's units are decoded.
  b32 planes_deferred;
  // The container's colour description (an nclx colr), used when the VUI gives none.
  u8 container_colour_present;
  u8 container_matrix_coeffs;
  u8 container_full_range;
  HevcFailure failure;
};

// Sets up the record and its planes (every word 2048) on arena. width and height must be the
// SPS's picture size; the bit depth, each side (at most 16384), the pixel count (at most
// 8,000,000) and the raster limits are checked before anything is allocated. 1 on success;
// otherwise 0 with picture->failure set and nothing allocated.
i32 HEVC_PictureInit(HevcPicture *picture, Arena *arena, const HevcSps *sps, const HevcPps *pps, u32 width, u32 height);
// The same, with only the borders set grey: HEVC_DecodePictureUnits greys the rest, writing each
// sample inside the picture once where a whole-plane fill first would write it twice.
i32 HEVC_PictureInitDeferred(HevcPicture *picture, Arena *arena, const HevcSps *sps, const HevcPps *pps, u32 width,
                             u32 height);
// Sets grey the samples of every plane that lie in the luma rectangle [x0, x1) x [y0, y1),
// which must lie inside the picture.
void HEVC_PictureFillGrey(HevcPicture *picture, u32 x0, u32 y0, u32 x1, u32 y1);

inline u16 *HEVC_PlaneAt(u16 *plane, u32 stride, u32 x, u32 y) {
  return plane + (u64)(y + HEVC_PLANE_BORDER) * stride + x + HEVC_PLANE_BORDER;
}

// Reads a slice segment header from the reader over the slice NAL unit's RBSP. P and B slices
// are refused. Entry point offsets go on entry_arena (read and dropped when it is null). On
// success an independent segment's header becomes the picture's slice, and ctx (when given) is
// started over the slice data with its contexts initialised at SliceQpY. 0 with out->failure
// set on refusal.
i32 HEVC_ParseSliceHeader(HevcPicture *picture, HevcBitReader *reader, u32 nal_unit_type, Arena *entry_arena,
                          HevcSliceHeader *out, HevcSliceCtx *ctx);

// The displayed rectangle as RGBA: display size (the picture's when either is 0) at
// (crop_x, crop_y) ((0, 0) when outside the picture), clipped to the picture. Matrix and range
// from the VUI, else the container's colour description, else BT.601 limited range. Format id
// 17 (HEIC). out zeroed when the pixels cannot be allocated.
RasterImage *HEVC_PictureToRgba(RasterImage *out, Arena *arena, HevcPicture *picture, u32 display_width,
                                u32 display_height, u32 crop_x, u32 crop_y);
