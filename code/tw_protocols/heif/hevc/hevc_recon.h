// Sample reconstruction of HEVC intra blocks (ITU-T H.265 clauses 8.4.4.2 and 8.6): reference
// sample filtering and the planar, DC and angular predictors, and the inverse DST-VII / DCT-II,
// for 8-bit samples.
#pragma once

#include "tw_base/base_core.h"

extern const i8 hevc_intra_pred_angle[35];
extern const i16 hevc_inv_angle[15];
extern const u8 hevc_chroma_422_mode[35];
extern const u8 hevc_ctx_idx_map[16];
extern const u8 hevc_level_scale[6];
extern const i8 hevc_dst4[4][4];
extern const i8 (*const hevc_dct32)[32];
// ScanOrder[log2BlockSize 0..3][scanIdx: diagonal, horizontal, vertical][sPos] = x | y << 4.
extern const u8 (*const hevc_scan_order)[3][64];

// The reference samples of one block of size N, after substitution of unavailable ones:
// left[0] = top[0] = p[-1][-1], left[1 + y] = p[-1][y] and top[1 + x] = p[x][-1] for 0..2N-1.
struct HevcIntraRefs {
  u8 left[129];
  u8 top[129];
};

// Fills the unavailable references (clause 8.4.4.2.2): avail_left/avail_top flag each entry
// like the arrays above. With none available every sample is 128.
void HEVC_IntraSubstitute(HevcIntraRefs *refs, const u8 *avail_left, const u8 *avail_top, u32 size);
// Predicts an N x N block (N = 1 << log2, 4..32) into pred (row stride N) with mode 0..34.
// filter_refs: the reference smoothing of clause 8.4.4.2.3 applies (luma, or chroma of 4:4:4);
// edge_filters: the DC and pure horizontal/vertical boundary filters apply (luma only);
// strong: strong_intra_smoothing_enabled_flag of luma.
void HEVC_IntraPredict(u8 *pred, HevcIntraRefs *refs, u32 log2, u32 mode, b32 filter_refs, b32 edge_filters,
                       b32 strong);
// The reference smoothing that HEVC_IntraPredict applies first for mode (0..34), in place.
// The reference line of angular mode 2..34 for an n x n block: ref[k] for k = -n..2n (ref must
// have n places before it), taken from the top edge for the vertical modes (18 and up) and the
// left one otherwise, with the other edge projected for negative angles.
void HEVC_IntraAngularRef(const HevcIntraRefs *refs, u32 mode, u32 n, u8 *ref);
void HEVC_IntraFilterForMode(HevcIntraRefs *refs, u32 log2, u32 mode, b32 filter_refs, b32 strong);

// In place: scaled coefficients to residuals (clause 8.6.4.2), columns first with the
// intermediate values clipped to 16 bits; dst selects the 4x4 DST-VII.
void HEVC_InverseTransform(i32 *coeffs, u32 log2, b32 dst);

// AVX2 forms, equal value for value to the scalar ones above (which stay as their reference in
// tests). Coefficients and residuals are 16-bit, N x N, row-major.

// The residual of HEVC_InverseTransform from scaled coefficients whose non-zero values all lie
// in the first `rows` rows and `cols` columns (both at most N; 0 gives a zero residual).
void HEVC_InverseTransformAvx2(const i16 *coeffs, i16 *residual, u32 log2, u32 rows, u32 cols, b32 dst);
// N x N samples of prediction (row stride N) plus residual (none when null), clipped to 8 bits,
// into the plane words at dst (row stride in words). The sum saturates at 16 bits first, which
// changes no clipped value.
void HEVC_StoreBlockAvx2(u16 *dst, u32 stride, const u8 *pred, const i16 *residual, u32 log2);
// HEVC_IntraPredict with the planar, DC and angular predictors of 8x8 and larger blocks in AVX2
// (4x4 blocks take the scalar form).
void HEVC_IntraPredictAvx2(u8 *pred, HevcIntraRefs *refs, u32 log2, u32 mode, b32 filter_refs, b32 edge_filters,
                           b32 strong);
