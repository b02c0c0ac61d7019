// AV1 intra prediction of one transform block of 8-bit samples, straight into its plane: the
// standard's edge preparation (defaults 127 / 129 / 128 where no neighbour exists, edge samples
// clamped to the decoded area), DC, smooth, Paeth, recursive filter intra and directional
// prediction with corner filter, edge filter and edge upsampling. Planes are padded so the
// whole w x h block can be written even where it overhangs the decoded area.
#pragma once

#include "tw_base/base_core.h"

struct Av1IntraRequest {
  u32 plane;        // 0 luma; filter intra applies to luma only
  u32 mode;         // DC_PRED .. PAETH_PRED (0..12)
  i32 angle_delta;  // -3..3, directional modes
  u32 use_filter_intra;
  u32 filter_intra_mode;  // 0..4
  // Neighbour availability as the block layer derives it (tile edges, decode order).
  u32 have_left, have_above, have_above_right, have_below_left;
  u32 enable_intra_edge_filter;  // from the sequence header
  u32 smooth_neighbour;          // the standard's filterType: a smooth mode above or left
};

// Predicts the (1 << log2w) x (1 << log2h) block at (x, y) of plane; max_x and max_y are the
// last decoded column and row of the plane ((MiCols * 4 >> subsampling) - 1 and likewise).
// The AVX2 form (the decoder's) and the scalar form (its reference) give the same bytes.
void AV1_PredictIntra(u8 *plane, i64 stride, i32 x, i32 y, u32 log2w, u32 log2h, i32 max_x,
                      i32 max_y, const Av1IntraRequest *request);
void AV1_PredictIntraScalar(u8 *plane, i64 stride, i32 x, i32 y, u32 log2w, u32 log2h, i32 max_x,
                            i32 max_y, const Av1IntraRequest *request);
// What both forms share, on gathered edges (above[-1] and left[-1] the corner): a directional
// mode's edge filtering and upsampling in place, which gives its angle, steps and upsampling;
// the scalar directional samples; filter intra.
struct Av1Directional {
  i32 p_angle, dx, dy;
  u32 up_above, up_left;
};
void AV1_PrepareDirectionalEdges(Av1Directional *out, i32 x, i32 y, u32 w, u32 h, i32 max_x,
                                 i32 max_y, i32 *above, i32 *left, const Av1IntraRequest *request);
void AV1_DirectionalPixels(u8 *dst, i64 stride, u32 w, u32 h, const Av1Directional *directional,
                           const i32 *above, const i32 *left);
void AV1_PredictFilterIntra(u8 *dst, i64 stride, u32 w, u32 h, const i32 *above, const i32 *left,
                            u32 filter_mode);

// The standard's intra edge filter strength (0..3) and upsampling choice for a w x h block,
// filter type and angle distance delta.
u32 AV1_EdgeFilterStrength(u32 w, u32 h, u32 filter_type, i32 delta);
u32 AV1_UseEdgeUpsample(u32 w, u32 h, u32 filter_type, i32 delta);
// Filters entries -1 .. size - 2 of edge (size <= 129) with the strength's kernel; entry -1
// keeps its value.
void AV1_FilterEdge(i32 *edge, u32 size, u32 strength);
// Doubles entries -1 .. count - 1 of edge (count <= 24) into -2 .. 2 * count - 2.
void AV1_UpsampleEdge(i32 *edge, u32 count);
// DC of the available edges: both (w + h samples), one side, or 128 for none.
u32 AV1_DcAverage(const i32 *above, const i32 *left, u32 log2w, u32 log2h, u32 have_above,
                  u32 have_left);

// Intra block copy of the w x h block at (x, y) of a plane (w, h up to 128) from the
// already-decoded part of the same plane: the standard's block prediction with the bilinear
// filter and no scaling. mv_row and mv_col are the block vector in 1/8 luma samples (whole
// luma samples for intra block copy, so subsampled chroma lands on half samples and is
// filtered). Source samples are clamped to last_x / last_y, the plane's last column and row of
// the decoded area ((MiCols * 4 + sub_x) >> sub_x) - 1 and likewise.
void AV1_PredictIntraBlockCopy(u8 *plane, i64 stride, i32 x, i32 y, u32 w, u32 h, i32 mv_row,
                               i32 mv_col, u32 sub_x, u32 sub_y, i32 last_x, i32 last_y);

// Chroma from luma on the w x h chroma block at (x, y) whose DC prediction is already in place:
// adds alpha (CflAlphaU or CflAlphaV, -16..16) times the block's luma minus its average. Luma
// positions are clamped below max_luma_w / max_luma_h (the standard's MaxLumaW / MaxLumaH).
void AV1_PredictCfl(u8 *chroma, i64 chroma_stride, const u8 *luma, i64 luma_stride, i32 x, i32 y,
                    u32 log2w, u32 log2h, u32 sub_x, u32 sub_y, i32 alpha, i32 max_luma_w,
                    i32 max_luma_h);
void AV1_PredictCflScalar(u8 *chroma, i64 chroma_stride, const u8 *luma, i64 luma_stride, i32 x,
                          i32 y, u32 log2w, u32 log2h, u32 sub_x, u32 sub_y, i32 alpha,
                          i32 max_luma_w, i32 max_luma_h);
