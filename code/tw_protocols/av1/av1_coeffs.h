// The coefficients of one intra transform block (the standard's coeffs() syntax with its
// context derivations): all_zero, the luma transform type, the end of block, levels in reverse
// scan order, signs and Golomb remainders, delivered dequantised in the inverse transform's
// layout (row-major, Min(32, w) per row). The above/left level and DC-sign contexts are the
// standard's arrays, one byte per 4x4 column or row of the plane.
#pragma once

#include <immintrin.h>

#include "tw_base/base_core.h"
#include "tw_protocols/av1/av1_transform.h"

struct Av1SymbolDecoder;
struct Av1Cdfs;
struct Av1Quantizer;

// memset for the rows of the context arrays, block maps and decoded flags, at most 32 bytes
// but for the largest blocks: two overlapping stores rather than a library call for a few bytes.
inline void AV1_FillBytes(u8 *dst, u8 value, u64 n) {
  if (n >= 16) {
    if (n > 32) {
      memset(dst, value, n);
      return;
    }
    __m128i v = _mm_set1_epi8((char)value);
    _mm_storeu_si128((__m128i *)dst, v);
    _mm_storeu_si128((__m128i *)(dst + n - 16), v);
    return;
  }
  u64 v = 0x0101010101010101ull * value;
  if (n >= 8) {
    __builtin_memcpy(dst, &v, 8);
    __builtin_memcpy(dst + n - 8, &v, 8);
  } else if (n >= 4) {
    __builtin_memcpy(dst, &v, 4);
    __builtin_memcpy(dst + n - 4, &v, 4);
  } else if (n > 0) {
    dst[0] = value;
    dst[n - 1] = value;
    dst[n / 2] = value;
  }
}

// Per-plane context arrays of a tile. Entries at or beyond max_x4 / max_y4 (the plane's size in
// 4x4 units as the standard computes it: MiCols >> subsampling_x) are never read or written.
struct Av1CoeffContext {
  u8 *above_level[3];
  u8 *above_dc[3];
  u8 *left_level[3];
  u8 *left_dc[3];
  i32 max_x4[3], max_y4[3];
  // AV1_LEVEL_MAP_BYTES zeros, 32-byte aligned, that the reader leaves zero again; null has
  // each transform block clear a map of its own.
  u8 *level_map;
};

struct Av1CoeffBlock {
  u32 plane;
  i32 x4, y4;            // the transform block in 4x4 units of its plane
  u32 tx_size;           // AV1_TX_*
  u32 block_w, block_h;  // the plane's residual block size in samples (all_zero context)
  u32 lossless;
  u32 reduced_tx_set;
  u32 q_index_for_type;  // base_q_idx (segment q ignoring delta q): 0 reads no transform type
  u32 y_mode, uv_mode;   // the block's luma and chroma modes (UV_CFL_PRED = 13)
  u32 use_filter_intra, filter_intra_mode;
  const Av1Quantizer *quantizer;  // steps of the block's q index
  // Intra block copy blocks take the inter transform sets; their chroma blocks use the type of
  // the luma transform block at the same place (the standard's TxTypes), given here.
  u32 is_inter;
  u32 inter_chroma_tx_type;
};

// The standard's helpers, exposed for their tests.
u32 AV1_TxSizeContext(u32 tx_size);
u32 AV1_IntraTxSet(u32 tx_size, u32 reduced_tx_set);  // 0 DCT only, 1 or 2
u32 AV1_InterTxSet(u32 tx_size, u32 reduced_tx_set);  // 0 DCT only, 1, 2 or 3
u32 AV1_TxClass(u32 tx_type);
// The scan of tx_size and type as coefficient positions (count: coded width x height).
void AV1_GetScan(u16 *out, u32 tx_size, u32 tx_type);
u32 AV1_TxbSkipContext(const Av1CoeffContext *ctx, const Av1CoeffBlock *b);
u32 AV1_DcSignContext(const Av1CoeffContext *ctx, const Av1CoeffBlock *b);
// get_coeff_base_ctx for position pos (not the end of block) over levels (capped at 3 or
// more) laid out row-major with the adjusted width.
u32 AV1_CoeffBaseContext(u32 tx_size, u32 tx_class, u32 pos, const u8 *levels);
u32 AV1_CoeffBaseEobContext(u32 tx_size, u32 c);
u32 AV1_CoeffBrContext(u32 tx_size, u32 tx_class, u32 pos, const u8 *levels);
// The same two contexts as the decoding loop computes them: map entries laid out with
// AV1_LEVEL_PAD zero columns after each row (stride: adjusted width + AV1_LEVEL_PAD) and
// AV1_LEVEL_PAD zero rows below, read without bounds checks. The forms above are their
// reference. An entry holds a level up to 15 in its low six bits and the level capped at 3 in
// its top two, so the sums of neighbours need no cap per entry.
constexpr u32 AV1_LEVEL_PAD = 4;
inline u8 AV1_LevelMapEntry(u32 level) { return (u8)(level | (level < 3 ? level : 3) << 6); }
constexpr u32 AV1_LEVEL_MAP_BYTES = (32 + AV1_LEVEL_PAD) * (32 + AV1_LEVEL_PAD) + 32;
u32 AV1_CoeffBaseContextPadded(u32 tx_size, u32 tx_class, u32 pos, const u8 *padded_levels);
u32 AV1_CoeffBrContextPadded(u32 tx_size, u32 tx_class, u32 pos, const u8 *padded_levels);

// Reads one transform block. coeffs receives AV1_MAX_COEFFS dequantised values (cleared
// first); *tx_type the type for AV1_ReconstructTransformBlock (AV1_TX_TYPE_WHT when lossless).
// Returns the end of block, 0 for an all-zero block. The context arrays are updated.
u32 AV1_ReadCoefficients(Av1SymbolDecoder *d, Av1Cdfs *cdfs, Av1CoeffContext *ctx,
                         const Av1CoeffBlock *b, i32 *coeffs, u32 *tx_type);
// The same on a buffer that already holds AV1_MAX_COEFFS zeros: only the non-zero values are
// written, all inside the coded area (Min(32, w) x Min(32, h) entries) and below
// *written_end (one past the highest position written, 0 for none; may be null), which the
// caller clears again after use. Spares a transform block of 4 x 4 the clearing of 4 KiB.
// *reach (may be null) receives how far the non-zero values reach, for
// AV1_ReconstructTransformBlockWithin.
u32 AV1_ReadCoefficientsOnZeros(Av1SymbolDecoder *d, Av1Cdfs *cdfs, Av1CoeffContext *ctx,
                                const Av1CoeffBlock *b, i32 *coeffs, u32 *tx_type, u32 *written_end = nullptr,
                                Av1CoeffReach *reach = nullptr);

// The standard's get_palette_color_context for the colour map entry at (row, col) (row, col
// not both 0): the neighbours' colour order (n entries of order) and the context 0..4.
u32 AV1_PaletteColorContext(const u8 *color_map, i64 stride, u32 row, u32 col, u32 n, u8 *order);
