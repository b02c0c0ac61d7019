// The lossy WebP (VP8 key frame) decoder: boolean entropy decoding, the frame header and
// macroblock modes, coefficient tokens, intra prediction, inverse transforms and conversion to
// RGBA. Internal to the WebP codec; WebP_DecodeVP8 in webp.h is the entry point.
#pragma once

#include "tw_protocols/raster/webp.h"

////////////////////////////////
// Tables of RFC 6386 (webp_vp8_tables.cpp)

extern const i8 VP8_KeyFrameLumaTree[8];
extern const u8 VP8_KeyFrameLumaProbs[4];
extern const i8 VP8_ChromaTree[6];
extern const u8 VP8_KeyFrameChromaProbs[3];
extern const i8 VP8_SubblockTree[18];
extern const u8 VP8_KeyFrameSubblockProbs[10][10][9];
extern const u8 VP8_CoefficientBands[16];
extern const u8 VP8_Zigzag[16];
extern const u8 VP8_Category3Probs[4];
extern const u8 VP8_Category4Probs[5];
extern const u8 VP8_Category5Probs[6];
extern const u8 VP8_Category6Probs[12];
extern const u8 VP8_CoefficientUpdateProbs[4][8][3][11];
extern const u8 VP8_DefaultCoefficientProbs[4][8][3][11];
extern const u16 VP8_DcQuantLookup[128];
extern const u16 VP8_AcQuantLookup[128];

////////////////////////////////
// Boolean decoder

// One partition's decoder. `value` holds the bits not yet decided; the 8-bit window compared
// with a split sits at bits [bit_count, bit_count + 8). Past the partition's end zero bytes are
// shifted in, so reading never fails.
struct VP8_BoolDecoder {
  const u8 *data;
  u64 size;
  u64 position;
  u64 value;
  u32 range;      // 128..255 between decisions
  i32 bit_count;  // negative: bytes are loaded before the next decision
};

// Fails when the range is empty or null.
b32 VP8_BoolInit(VP8_BoolDecoder *d, const u8 *data, u64 size);

inline void VP8_BoolLoad(VP8_BoolDecoder *d) {
  if (d->position + 8 <= d->size) {
    // Seven bytes at once, most significant first.
    const u8 *p = d->data + d->position;
    u64 bytes = ((u64)p[0] << 48) | ((u64)p[1] << 40) | ((u64)p[2] << 32) | ((u64)p[3] << 24) | ((u64)p[4] << 16) |
                ((u64)p[5] << 8) | (u64)p[6];
    d->value = (d->value << 56) | bytes;
    d->position += 7;
    d->bit_count += 56;
    return;
  }
  while (d->bit_count < 0) {
    u64 byte = d->position < d->size ? d->data[d->position++] : 0;
    d->value = (d->value << 8) | byte;
    d->bit_count += 8;
  }
}

// One decision with probability `probability` / 256 of a 0.
__attribute__((always_inline)) inline u32 VP8_ReadBool(VP8_BoolDecoder *d, u32 probability) {
  if (d->bit_count < 0) VP8_BoolLoad(d);
  u32 split = 1 + (((d->range - 1) * probability) >> 8);
  u64 big_split = (u64)split << d->bit_count;
  u32 bit;
  if (d->value >= big_split) {
    d->value -= big_split;
    d->range -= split;
    bit = 1;
  } else {
    d->range = split;
    bit = 0;
  }
  u32 shift = (u32)__builtin_clz(d->range) - 24;
  d->range <<= shift;
  d->bit_count -= (i32)shift;
  return bit;
}

// n bits with probability 128, most significant first.
u32 VP8_ReadLiteral(VP8_BoolDecoder *d, u32 bit_count);
// A flag, then an n-bit magnitude and a sign bit (1 negative); 0 when the flag is clear.
i32 VP8_ReadFlaggedSigned(VP8_BoolDecoder *d, u32 bit_count);
// Walks a tree (a positive entry indexes the next pair, an entry <= 0 is minus a leaf) with the
// probability probs[i / 2] at pair i.
u32 VP8_ReadTree(VP8_BoolDecoder *d, const i8 *tree, const u8 *probs);

////////////////////////////////
// Decoder state

struct VP8_MacroblockInfo {
  u8 luma_mode;  // 0 DC, 1 V, 2 H, 3 TM, 4 sub-block prediction
  u8 chroma_mode;
  u8 subblock_modes[16];  // raster order, for luma mode 4
  u8 uses_subblocks;
  u8 skips_coefficients;
  u8 segment;
};

// Dequantisation factors of one quantizer index, [0] DC and [1] AC.
struct VP8_QuantFactors {
  i32 y1[2];
  i32 y2[2];
  i32 uv[2];
};

#define VP8_MAX_PARTITIONS 8

struct VP8_Decoder {
  u32 width;
  u32 height;
  u32 mb_columns;
  u32 mb_rows;
  // The samples of one macroblock row (16 luma lines, 8 chroma lines) under one line that holds
  // the row above (127 above the frame) and beside a column of 129 to the left; y, u and v point
  // at the first sample of the row. Each finished row goes to the RGBA pixels at once.
  u8 *y;
  u8 *u;
  u8 *v;
  u32 y_stride;
  u32 uv_stride;
  u8 *pixels;  // width x height x 4, on the caller's arena

  VP8_BoolDecoder first;
  u32 partition_count;
  VP8_BoolDecoder partitions[VP8_MAX_PARTITIONS];

  u32 segmentation_enabled;
  u32 update_segment_map;
  u32 update_segment_data;
  u32 segment_values_absolute;
  i8 segment_quantizer[4];
  i8 segment_filter_level[4];  // parsed only
  u8 segment_probs[3];
  u32 filter_type;  // parsed only
  u32 filter_level;
  u32 sharpness;
  u32 base_quantizer;
  i32 quantizer_deltas[5];  // Y1 DC, Y2 DC, Y2 AC, chroma DC, chroma AC
  u8 coefficient_probs[4][8][3][11];
  u32 skip_enabled;
  u32 skip_probability;

  VP8_MacroblockInfo *macroblocks;  // row-major
  u8 *above_contexts;               // 9 per macroblock column
  u8 left_contexts[9];
};

////////////////////////////////
// Steps

// Reads the header and every macroblock's modes from the first partition; the macroblock infos
// are pushed on the arena. Fails on colour space 1.
b32 VP8_ParseFrameHeader(VP8_Decoder *d, Arena *arena);
void VP8_DequantFactors(const VP8_Decoder *d, i32 q, VP8_QuantFactors *out);
// One block's tokens from index `first`, dequantised into `block` at natural positions; returns
// the index after the last coefficient read (`first` when the block ends at once).
u32 VP8_ReadCoefficients(VP8_BoolDecoder *br, const u8 (*probs)[3][11], u32 context, u32 first, const i32 *factors,
                         i16 *block);
// The 25 blocks of one macroblock (0..15 Y, 16..19 U, 20..23 V, 24 Y2) with their end positions.
void VP8_ParseResiduals(VP8_Decoder *d, VP8_BoolDecoder *br, const VP8_MacroblockInfo *mb, u32 column,
                        const VP8_QuantFactors *q, i16 *coefficients, u8 *ends);
void VP8_DecodeMacroblocks(VP8_Decoder *d);

// Reconstruction (prediction, inverse transforms) of one macroblock into the row's planes.
void VP8_ReconstructMacroblock(VP8_Decoder *d, const VP8_MacroblockInfo *mb, u32 row, u32 column,
                               i16 *coefficients, const u8 *ends);
// The lines of a finished macroblock row to RGBA8 with nearest chroma.
void VP8_YuvToRgba(VP8_Decoder *d, u32 mb_row);

// Predictors on a block at `dst` inside a plane whose row above and column to the left hold the
// edge samples (size 16 or 8).
void VP8_PredictLuma16(u8 *dst, u32 stride, u32 mode, b32 has_above, b32 has_left);
void VP8_PredictChroma8(u8 *dst, u32 stride, u32 mode, b32 has_above, b32 has_left);
void VP8_PredictDC(u8 *dst, u32 stride, u32 size, b32 has_above, b32 has_left);
void VP8_PredictTM(u8 *dst, u32 stride, u32 size);
// Edges of a 4 x 4 sub-block: above[-1] the corner, above[0..7] the row above and above-right,
// left[0..3] the column to the left.
void VP8_SubblockEdges(const VP8_Decoder *d, u32 row, u32 column, u32 sby, u32 sbx, u8 *above, u8 *left);
void VP8_PredictSubblock(u8 *dst, u32 stride, u32 mode, const u8 *above, const u8 *left);

void VP8_InverseWht(const i16 *in, i16 *out_dc, u32 out_step);
void VP8_InverseDctAdd(const i16 *in, u8 *dst, u32 stride);
void VP8_DcOnlyAdd(i32 dc, u8 *dst, u32 stride);
