// JPEG XL VarDCT frames: the LF global values (quantiser, block context map, LF colour
// correlation), the HF global section with its dequantisation matrices and coefficient orders,
// the LF coefficients with adaptive smoothing, the varblock map, the HF coefficients of the pass
// groups, the inverse transforms of every size and the reconstruction to integer colour planes.
#pragma once

#include "tw_protocols/jxl/jxl_frame.h"
#include "tw_protocols/jxl/jxl_modular_xyb.h"

struct JxlTransformInfo {
  u8 log_rows, log_cols, kind, order;
};

// Library parameters of one matrix kind (mode as in the stream: 1 Hornuss, 2 DCT2, 3 DCT4,
// 4 DCT4x8, 5 AFV, 6 DCT); values per channel: fixed, then band set A, then band set B.
struct JxlDequantLibrary {
  u8 mode, fixed, bands_a, bands_b;
  const f32 *values;
};

// Parameters of one matrix kind, then its weights once computed (mode 8: multipliers, 1 / weight,
// three planes of rows x columns in the stored coefficient layout).
struct JxlDequantParams {
  u32 mode;
  u16 count_a, count_b;
  f32 *values;
};
#define JXL_DQ_COMPUTED 8u
// Parameter layout per channel (X, Y, B, each JXL_DQ_STRIDE floats): the fixed parameters from 0,
// the first band set from JXL_DQ_BAND_A, the second from JXL_DQ_BAND_B.
#define JXL_DQ_STRIDE 48
#define JXL_DQ_BAND_A 9
#define JXL_DQ_BAND_B 25

struct JxlVarblock {
  i32 offset;  // first coefficient in its pass group's coefficient planes
  i32 qf_index;
  f32 inv_hf_mul;
};

struct JxlVdLfGroup {
  i32 x0, y0, width, height;  // pixels, frame coordinates
  i32 bw, bh;                 // blocks
  JxlPlane x_from_y, b_from_y;
  u8 *lf_index;
  u32 *block_map;  // (DctSelect + 2) << 20 | varblock at a top-left cell, 1 << 20 | varblock when covered
  JxlVarblock *varblocks;
  i32 nb_varblocks;
  u32 ready;
};

// What a lane needs to render groups: one varblock of up to 256 x 256 per colour, the
// transform's scratch, the LLF scratch and one group's pixels per colour, rows of `tile_row`
// floats (the varblocks are put together there while it stays in the cache, then copied out a
// whole row at a time).
struct JxlVdScratch {
  f32 *coef[3];
  f32 *work;
  f32 *lf;
  f32 *tile[3];
  i32 tile_row;
  // Rendering straight to RGBA8: the output, the alpha plane (or none) and the colour transform.
  JxlPlane *rgba;
  const JxlPlane *alpha;
  JxlXybParams xyb;
};

// A lane's buffers, reused group after group: a group's quantised coefficients (three planes of
// JxlVarDct.group_coeffs floats, all zero between uses) and the render scratch. A lane claims a
// free one for each group it reads or renders.
struct JxlVdWorkspace {
  u32 busy;  // atomic
  u32 on_heap;  // taken when every one of the frame's was busy: freed when given back
  f32 *coeffs;
  JxlVdScratch scratch;
};
#define JXL_VD_WORKSPACES 64

#define JXL_MAX_PASSES 11

struct JxlVarDct {
  f32 m_lf[3];
  i32 global_scale, quant_lf;
  i32 nb_lf_thr[3];
  i32 lf_thr[3][15];
  i32 nb_qf_thr;
  i32 qf_thr[15];
  u8 *block_ctx_map;
  i32 block_ctx_map_size;
  i32 nb_block_ctx;
  f32 inv_colour_factor, base_correlation_x, base_correlation_b;
  i32 x_factor_lf, b_factor_lf;
  JxlDequantParams dq[17];
  u32 used_kinds, used_orders, computed_orders;
  u32 used_dct_selects;  // bit per DctSelect placed, for diagnostics and tests
  i32 num_hf_presets;
  i32 *order_code[JXL_MAX_PASSES][13][3];  // Lehmer code from HfGlobal; null for the natural order
  u32 *orders[JXL_MAX_PASSES][13][3];      // final orders once computed
  JxlEntropyCode hf_codes[JXL_MAX_PASSES];
  u32 hf_global_read;
  // Dequantised LF values of the whole frame (blocks), X, Y, B, with colour correlation applied.
  i32 lf_bw, lf_bh;
  f32 *lf[3];
  JxlVdLfGroup *groups;
  i64 nb_groups;
  // When set, the frame is rendered to this RGBA8 plane (8-bit samples, the colours converted
  // from XYB, alpha from extra channel rgba_alpha or opaque when it is -1) instead of its planes.
  JxlPlane *rgba;
  i32 rgba_alpha;
  // Coefficients of one pass group: floats per colour plane (the largest group's blocks * 64).
  i64 group_coeffs;
  // Once every LF group is read, the LF smoothed, the weights computed and the colour planes
  // allocated, a group is rendered as soon as its last pass is read, from a lane's workspace;
  // before that, with several passes, or when the alpha of an RGBA8 render is not decoded yet,
  // its coefficients are kept in a block of its own (kept[group]) until the frame is rendered.
  u32 render_ready;
  u32 render_at_read;
  u32 lf_smoothed;
  f32 **kept;
  i64 nb_pass_groups;
  JxlPlane colour[3];  // the colour planes until the frame's channel list takes them
  JxlVdWorkspace workspaces[JXL_VD_WORKSPACES];
};

extern const JxlTransformInfo jxl_transforms[27];
extern const u8 jxl_matrix_size[17][2];
extern const u8 jxl_order_size[13][2];
extern const JxlDequantLibrary jxl_dequant_library[17];
extern const f32 jxl_afv_freqs[16];
extern const f32 jxl_afv_basis[16][16];
extern const u8 jxl_default_block_ctx_map[39];
extern const u8 jxl_nonzero_ctx[64];
extern const u8 jxl_freq_ctx[64];
extern const f32 jxl_dct_multipliers[256];

// Frame sections (the frame header owns the state, freed by VarDct_Free).
u32 VarDct_ReadLfGlobal(JxlState *s, JxlFrameHeader *fh);
u32 HfGlobal_Read(JxlState *s, JxlFrameHeader *fh);
u32 VarDct_ReadLfCoefficients(JxlState *s, JxlFrameHeader *fh, i64 lf_group);
u32 VarDct_ReadHfMetadata(JxlState *s, JxlFrameHeader *fh, i64 lf_group);
// Reads a pass group's coefficients, rendering the group when they are complete and the frame
// is ready for it (see JxlVarDct.render_ready).
u32 PassGroup_ReadHfCoeffs(JxlState *s, JxlFrameHeader *fh, i32 pass, i64 group);
// Once every LF group is read and HF global with them: smooths the LF, computes the weights in
// use and allocates the colour planes (none for an RGBA8 render), so that groups of the last pass
// can be rendered as they are read. Run once, before any group of the last pass, by one lane.
u32 VarDct_BeginRender(JxlState *s, JxlFrameHeader *fh);
// Whether VarDct_BeginRender can run now (every LF group read, HF global read) and has not.
b32 VarDct_CanBeginRender(const JxlFrameHeader *fh);
// Renders one group (pass-group numbering) from its coefficient planes, which are left zero.
void VarDct_RenderGroup(JxlState *s, JxlFrameHeader *fh, i64 group, f32 *coeffs, JxlVdScratch *sc);
// A free workspace of the frame (its buffers allocated on first use), or null with the failure.
JxlVdWorkspace *VdWorkspace_Take(JxlState *s, JxlFrameHeader *fh);
void VdWorkspace_Give(JxlVdWorkspace *w);
void VdWorkspace_Free(JxlVdWorkspace *w);
// Replaces the frame's channel list by the three colour planes followed by the extra channels
// (the colour planes without pixels when the frame is rendered to vd->rgba).
u32 VarDct_RenderFrame(JxlState *s, JxlFrameHeader *fh, const volatile u32 *cancel);
void VarDct_Free(JxlVarDct *vd);
// Smooths the frame's LF planes (all but the outermost blocks) where neighbours differ little,
// in bands of 16 rows taken by the lanes of a sharing group.
u32 Lf_AdaptiveSmooth(JxlState *s, JxlVarDct *vd);
// The same in bands of band_rows rows.
u32 Lf_AdaptiveSmoothBands(JxlState *s, JxlVarDct *vd, i32 band_rows);
// Smooths rows [y0, y1) (1 <= y0 < y1 <= lf_bh - 1) in place, given unsmoothed copies of the rows
// y0 - 1 (above) and y1 (below); rows: scratch of 6 * lf_bw floats.
void Lf_SmoothRows(JxlVarDct *vd, i32 y0, i32 y1, const f32 *const above[3], const f32 *const below[3], f32 *rows);

// Matrices and orders.
u32 Dequant_ReadParams(JxlState *s, JxlFrameHeader *fh, i32 kind, JxlDequantParams *params);
u32 Dequant_ComputeWeights(JxlState *s, i32 kind, JxlDequantParams *params);
u32 CoeffOrder_ComputeUsed(JxlState *s, JxlFrameHeader *fh);
// The natural order of a 2^lr x 2^lc stored block (lr <= lc): positions y * 2^lc + x.
void CoeffOrder_Natural(i32 lr, i32 lc, u32 *order);

// Dequantisation of one varblock's HF coefficients (jxl_vardct_render.cpp), with chroma from
// luma: out X += kx * Y and out B += kb * Y after each channel is dequantised.
struct JxlVbDequant {
  const f32 *q[3];      // quantised coefficients, X, Y, B
  const f32 *weights;   // 1 / matrix weight: three planes of `size`
  f32 mul[3], bias[3];  // per channel
  f32 bias_numerator, kx, kb;
  i32 size;             // a multiple of 64
};
// AVX2, and the scalar form, which gives the same bits.
void Varblock_Dequantise(const JxlVbDequant *d, f32 *const out[3]);
void Varblock_DequantiseScalar(const JxlVbDequant *d, f32 *const out[3]);

// Transforms (jxl_dct.cpp). The 1-D forms work on n contiguous values with a scratch of 2n.
void Dct1d_Inverse(f32 *v, i32 n, f32 *scratch);
void Dct1d_Forward(f32 *v, i32 n, f32 *scratch);
// In place on the varblock's coefficients; the result is R rows of C pixels. scratch holds
// R * C + 1024 floats.
void Idct2d(f32 *block, f32 *scratch, i32 log_rows, i32 log_cols);
// The inverse transform of a varblock, in place, its DCTs in AVX2.
void Varblock_Inverse(i32 dct_select, f32 *block, f32 *scratch);
// The scalar form of the same, which gives the same bits.
void Varblock_InverseScalar(i32 dct_select, f32 *block, f32 *scratch);
// The LLF coefficients of a varblock of rb x cb blocks from its LF values (rb rows of cb,
// row-major), written in the stored coefficient layout of the varblock with its row length.
void Llf_FromLf(const f32 *lf, i32 rb, i32 cb, f32 *out, i32 out_row, f32 *scratch);
