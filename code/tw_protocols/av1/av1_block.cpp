// One block of an intra frame: intra_frame_mode_info (skip, CDEF index, delta q and delta loop
// filter, luma and chroma modes with angles and CfL alphas, palettes, filter intra), the colour
// index maps, the transform size, and the residual walk that predicts and reconstructs each
// transform block. Planes are padded to the superblock grid, so every transform block is
// written whole, as the standard does.
#include "tw_protocols/av1/av1_block.h"

#include <immintrin.h>

#include "tw_protocols/av1/av1_coeffs.h"
#include "tw_protocols/av1/av1_dequant.h"
#include "tw_protocols/av1/av1_intra.h"
#include "tw_protocols/av1/av1_tables.h"
#include "tw_protocols/av1/av1_transform.h"

namespace av1_block {

// The state of the block being decoded (the standard's block-level variables).
struct Av1Block {
  // Positions and the bw4/bh4 extents count units of 4x4 luma samples, in every plane; mi_size is
  // the index used for the block size tables.
  u32 mi_row, mi_col, mi_size, bw4, bh4;
  // Availability means lying inside the current tile. The chroma flags differ from the luma ones
  // for blocks one unit wide or high, whose chroma reaches one unit further back.
  u32 has_chroma, avail_u, avail_l, avail_u_chroma, avail_l_chroma;
  u32 skip, use_intrabc;  // an intra block copy block is the standard's is_inter block
  i32 mv[2];               // its vector, row and column in 1/8 samples
  u32 var_tx;              // luma transform sizes from the transform-size tree
  u32 y_mode, uv_mode;
  i32 angle_delta_y, angle_delta_uv;
  // Signed, with a magnitude of 1 to 16. Zero means that plane gets no luma contribution, which is
  // also the state left when no alpha is read.
  i32 cfl_alpha_u, cfl_alpha_v;
  u32 use_filter_intra, filter_intra_mode;
  // Zero means no palette; otherwise 2 to 8 colours, because the size symbol of seven values is
  // offset by 2.
  u32 palette_size_y, palette_size_uv;
  u8 palette_y[8], palette_u[8], palette_v[8];
  u32 tx_size;
  u32 lossless;
  // Right and bottom ends, in luma samples, of the last luma transform block predicted. Chroma
  // from luma needs them to know how far the luma it averages is filled in.
  i32 max_luma_w, max_luma_h;
  Av1Quantizer quantizer;
};

inline u32 BlockWidth(u32 size) { return (u32)AV1_Num_4x4_Blocks_Wide[size] * 4; }
inline u32 BlockHeight(u32 size) { return (u32)AV1_Num_4x4_Blocks_High[size] * 4; }

// The signed 64-bit coordinates let callers pass row - 1 or column - 2 at the frame edge: the
// result is negative and fails the test instead of wrapping to a huge unsigned value.
inline b32 Inside(const Av1DecodeCtx *ctx, i64 r, i64 c) {
  return c >= ctx->tile_mi_col_start && c < ctx->tile_mi_col_end && r >= ctx->tile_mi_row_start &&
         r < ctx->tile_mi_row_end;
}

// The per-unit maps are laid out with the padded column count as their stride, so using MiCols
// here would address the wrong row.
inline u64 MapIndex(const Av1DecodeCtx *ctx, u32 r, u32 c) { return (u64)r * ctx->mi_cols_padded + c; }

inline b32 IsDirectional(u32 mode) { return mode >= (u32)AV1_V_PRED && mode <= (u32)AV1_D67_PRED; }

inline b32 IsSmooth(u32 mode) {
  return mode == (u32)AV1_SMOOTH_PRED || mode == (u32)AV1_SMOOTH_V_PRED || mode == (u32)AV1_SMOOTH_H_PRED;
}

// A result of 22 or more is no real block size: it marks a shape the subsampling cannot produce.
// DecodeBlock ends the tile on it before any symbol of the block is read.
u32 PlaneResidualSize(const Av1DecodeCtx *ctx, u32 size, u32 plane) {
  u32 sx = plane ? ctx->seq->subsampling_x : 0, sy = plane ? ctx->seq->subsampling_y : 0;
  return AV1_Subsampled_Size[size][sx][sy];
}

// Smallest i with 2^i >= x, and 0 for x below 2. For x = 5, p runs 2, 4, 8 and the result is 3.
u32 CeilLog2(u32 x) {
  if (x < 2) return 0;
  u32 i = 1;
  u32 p = 2;
  while (p < x) {
    i += 1;
    p <<= 1;
  }
  return i;
}

// One CDEF index serves a 64x64 area and is coded with the first block in it that is not skipped.
// The skip flag must therefore be known before this runs.
void ReadCdef(Av1DecodeCtx *ctx, Av1Block *b) {
  const Av1FrameHeader *fh = ctx->fh;
  if (b->skip || fh->CodedLossless || !ctx->seq->enable_cdef || fh->allow_intrabc) return;
  // Rounds down to the 64x64 area, which is 16 units: mi_col 21 gives c = 16 and cc = 1.
  u32 r = b->mi_row & ~15u, c = b->mi_col & ~15u;
  u32 cr = r >> 4, cc = c >> 4;
  if (cr >= ctx->cdef_rows || cc >= ctx->cdef_cols) return;
  // 255 marks an area whose index has not been read. Without this test a second block in the area
  // would consume bits that are not in the stream.
  if (ctx->cdef_idx[cr * ctx->cdef_cols + cc] != 255) return;
  u8 idx = (u8)AV1_ReadLiteral(ctx->sd, (i32)fh->cdef_bits);
  // A block wider or higher than 64 samples covers several areas and sets them all from the one
  // index: with bw4 = 32 the columns c and c + 16 are written.
  for (u32 y = r; y < r + b->bh4; y += 16)
    for (u32 x = c; x < c + b->bw4; x += 16)
      if ((y >> 4) < ctx->cdef_rows && (x >> 4) < ctx->cdef_cols) ctx->cdef_idx[(y >> 4) * ctx->cdef_cols + (x >> 4)] = idx;
}

// delta_q_abs / delta_lf_abs with their remainder bits; the signed value.
i32 ReadDeltaValue(Av1SymbolDecoder *d, u16 *cdf) {
  u32 abs = AV1_ReadSymbolInline(d, cdf, 4);
  // The value 3 is an escape. Three bits give the width of the remainder, and the offset makes the
  // ranges join up: width 1 yields 3 to 4, width 2 yields 5 to 8, width 3 yields 9 to 16.
  if (abs == 3) {
    u32 rem_bits = AV1_ReadLiteral(d, 3) + 1;
    abs = AV1_ReadLiteral(d, (i32)rem_bits) + (1u << rem_bits) + 1;
  }
  // The sign bit is coded for non-zero values only, so reading it for a zero would put the symbol
  // decoder out of step.
  if (abs && AV1_ReadLiteral(d, 1)) return -(i32)abs;
  return (i32)abs;
}

void ReadDeltas(Av1DecodeCtx *ctx, Av1Block *b) {
  const Av1FrameHeader *fh = ctx->fh;
  u32 sb_size = fh->use_128x128_superblock ? AV1_BLOCK_128X128 : AV1_BLOCK_64X64;
  // A skipped block that fills its superblock has no residual to quantise, and the stream carries
  // no deltas for it.
  if (b->mi_size == sb_size && b->skip) return;
  // AV1_ReadIntraModeInfo clears this flag after each block, so once a block has passed through
  // here the following ones read nothing until it is set again.
  if (!ctx->read_deltas) return;
  i32 delta = ReadDeltaValue(ctx->sd, ctx->cdfs.delta_q);
  if (delta) {
    // The delta is relative to the running index in ctx, so changes add up from block to block.
    // With delta_q_res = 2, a delta of -3 moves the index by -12.
    i32 q = (i32)ctx->current_q_index + delta * (1 << fh->delta_q_res);
    // The lower bound is 1, not 0, so a delta cannot bring the running index down to zero.
    ctx->current_q_index = (u32)Min(Max(q, 1), 255);
  }
  if (fh->delta_lf_present) {
    // The values only steer the deblocking filter, which is not applied; they are read so the
    // symbol decoder stays in step.
    u32 count = 1;
    if (fh->delta_lf_multi) count = ctx->seq->mono_chrome ? 2 : 4;
    for (u32 i = 0; i < count; i += 1)
      ReadDeltaValue(ctx->sd, fh->delta_lf_multi ? ctx->cdfs.delta_lf_multi[i] : ctx->cdfs.delta_lf);
  }
}

// Merges the palettes above and to the left into one ascending list without duplicates and returns
// its length. Both inputs are already ascending, since AV1_ReadPaletteColors sorts before they are
// stored. Above {10, 20, 30} and left {20, 25} give {10, 20, 25, 30}. With two palettes of at most
// 8 colours, 16 entries of cache are enough.
u32 GetPaletteCache(const Av1DecodeCtx *ctx, const Av1Block *b, u32 plane, u8 *cache) {
  u32 above_n = 0, left_n = 0;
  const u8 *above_c = nullptr, *left_c = nullptr;
  // At the top row of a 64-sample band the palette above is ignored even when it is available, as
  // the standard requires, so the decoder need not keep palettes across that line.
  if ((b->mi_row * 4) % 64 && b->avail_u) {
    u64 i = MapIndex(ctx, b->mi_row - 1, b->mi_col);
    above_n = ctx->palette_sizes[plane][i];
    above_c = ctx->palette_colors[plane] + i * 8;
  }
  if (b->avail_l) {
    u64 i = MapIndex(ctx, b->mi_row, b->mi_col - 1);
    left_n = ctx->palette_sizes[plane][i];
    left_c = ctx->palette_colors[plane] + i * 8;
  }
  u32 ai = 0, li = 0, n = 0;
  while (ai < above_n && li < left_n) {
    u8 a = above_c[ai], l = left_c[li];
    if (l < a) {
      if (n == 0 || l != cache[n - 1]) cache[n++] = l;
      li += 1;
    } else {
      if (n == 0 || a != cache[n - 1]) cache[n++] = a;
      ai += 1;
      // An equal colour on the left is consumed together with the one above, so it enters the
      // cache once.
      if (l == a) li += 1;
    }
  }
  for (; ai < above_n; ai += 1)
    if (n == 0 || above_c[ai] != cache[n - 1]) cache[n++] = above_c[ai];
  for (; li < left_n; li += 1)
    if (n == 0 || left_c[li] != cache[n - 1]) cache[n++] = left_c[li];
  return n;
}

// Insertion sort in place; palettes have at most 8 entries, so the quadratic cost does not matter.
void SortColors(u8 *colors, u32 n) {
  for (u32 i = 1; i < n; i += 1)
    for (u32 j = i; j > 0 && colors[j - 1] > colors[j]; j -= 1) {
      u8 t = colors[j];
      colors[j] = colors[j - 1];
      colors[j - 1] = t;
    }
}

// The cached and new colours of a luma (plane 0) or U (plane 1) palette of size n.
void AV1_ReadPaletteColors(Av1DecodeCtx *ctx, const Av1Block *b, u32 plane, u32 n, u8 *colors) {
  Av1SymbolDecoder *d = ctx->sd;
  u8 cache[16];
  u32 cache_n = GetPaletteCache(ctx, b, plane, cache);
  u32 idx = 0;
  // One bit per cached colour says whether it is reused. The loop also stops once n colours are
  // chosen, and from there no further bits are coded.
  for (u32 i = 0; i < cache_n && idx < n; i += 1)
    if (AV1_ReadLiteral(d, 1)) colors[idx++] = cache[i];
  // The first new colour is sent in full; the later ones are sent as increases over the colour
  // before them.
  if (idx < n) colors[idx++] = (u8)AV1_ReadLiteral(d, 8);
  u32 bits = 0;
  if (idx < n) bits = 5 + AV1_ReadLiteral(d, 2);
  while (idx < n) {
    u32 delta = AV1_ReadLiteral(d, (i32)bits);
    // New luma colours are strictly increasing, so the coded delta is one less than the real step.
    // U colours may repeat and use the delta as it stands.
    if (plane == 0) delta += 1;
    u32 v = Min((u32)colors[idx - 1] + delta, 255u);
    colors[idx] = (u8)v;
    // The delta width shrinks as the room up to 255 does. After a luma colour of 250 the range is
    // 256 - 250 - 1 = 5, so at most 3 bits are used from then on; after 255 the range is 0 and the
    // width drops to 0.
    u32 range = 256 - v - (plane == 0 ? 1 : 0);
    bits = Min(bits, CeilLog2(range));
    idx += 1;
  }
  // Reused colours come first and new ones after them, each run ascending but not the whole. The
  // colour map indexes the sorted palette, and GetPaletteCache relies on sorted neighbours.
  SortColors(colors, n);
}

// Reads whether luma and chroma use a palette, and its colours. The y_mode and uv_mode of the
// block must be known first, as palettes are signalled only with DC prediction.
void ReadPaletteModeInfo(Av1DecodeCtx *ctx, Av1Block *b) {
  Av1SymbolDecoder *d = ctx->sd;
  // Grows with the area of the block: 8x8 gives 1 + 1 - 2 = 0 and 64x64 gives 4 + 4 - 2 = 6. The
  // caller admits no block small enough to make it negative.
  u32 bsize_ctx = AV1_Mi_Width_Log2[b->mi_size] + AV1_Mi_Height_Log2[b->mi_size] - 2;
  if (b->y_mode == (u32)AV1_DC_PRED) {
    u32 pctx = 0;
    if (b->avail_u && ctx->palette_sizes[0][MapIndex(ctx, b->mi_row - 1, b->mi_col)]) pctx += 1;
    if (b->avail_l && ctx->palette_sizes[0][MapIndex(ctx, b->mi_row, b->mi_col - 1)]) pctx += 1;
    if (AV1_ReadBoolAdaptInline(d, ctx->cdfs.palette_y_mode[bsize_ctx][pctx])) {
      b->palette_size_y = AV1_ReadSymbolInline(d, ctx->cdfs.palette_y_size[bsize_ctx], 7) + 2;
      AV1_ReadPaletteColors(ctx, b, 0, b->palette_size_y, b->palette_y);
    }
  }
  if (b->has_chroma && b->uv_mode == (u32)AV1_DC_PRED) {
    // The context is whether luma has just taken a palette, so the luma part has to be parsed
    // first.
    if (AV1_ReadBoolAdaptInline(d, ctx->cdfs.palette_uv_mode[b->palette_size_y > 0])) {
      u32 n = AV1_ReadSymbolInline(d, ctx->cdfs.palette_uv_size[bsize_ctx], 7) + 2;
      b->palette_size_uv = n;
      // The U colours come out sorted, while V is kept in coded order: both planes use the same
      // index map, so entry i of V belongs to entry i of U.
      AV1_ReadPaletteColors(ctx, b, 1, n, b->palette_u);
      if (AV1_ReadLiteral(d, 1)) {  // delta_encode_palette_colors_v
        u32 bits = 4 + AV1_ReadLiteral(d, 2);
        i32 v = (i32)AV1_ReadLiteral(d, 8);
        b->palette_v[0] = (u8)v;
        for (u32 i = 1; i < n; i += 1) {
          i32 delta = (i32)AV1_ReadLiteral(d, (i32)bits);
          if (delta && AV1_ReadLiteral(d, 1)) delta = -delta;
          // V deltas are signed and wrap modulo 256: 250 + 10 = 260 becomes 4, and 3 - 5 = -2
          // becomes 254.
          v = b->palette_v[i - 1] + delta;
          if (v < 0) v += 256;
          if (v >= 256) v -= 256;
          b->palette_v[i] = (u8)Min(Max(v, 0), 255);
        }
      } else {
        for (u32 i = 0; i < n; i += 1) b->palette_v[i] = (u8)AV1_ReadLiteral(d, 8);
      }
    }
  }
}

// Fills the index map in diagonal order and then pads the part beyond the frame edge. block_w is
// the stride of the map, and TransformBlock must use the same one.
void AV1_ReadPaletteColorMap(Av1DecodeCtx *ctx, u8 *map, u32 plane, u32 n, u32 block_w, u32 block_h, u32 onscreen_w,
                  u32 onscreen_h) {
  Av1SymbolDecoder *d = ctx->sd;
  map[0] = (u8)AV1_ReadNsBool(d, n);
  // i is row + column, so the loop walks anti-diagonals and the left, above and above-left
  // neighbours needed for the context are already decoded. For an 8x8 area, i = 9 covers columns 7
  // down to 2, which are rows 2 to 7.
  for (u32 i = 1; i < onscreen_h + onscreen_w - 1; i += 1) {
    i32 j_end = Max((i32)i - (i32)onscreen_h + 1, 0);
    for (i32 j = (i32)Min(i, onscreen_w - 1); j >= j_end; j -= 1) {
      u8 order[8];
      u32 row = i - (u32)j, col = (u32)j;
      // Besides the context this fills order, a ranking of the palette indices by their
      // neighbours; the symbol read next is a position in that ranking, not a palette index.
      u32 cctx = AV1_PaletteColorContext(map, block_w, row, col, n, order);
      u16 *cdf = plane ? ctx->cdfs.palette_uv_color[n - 2][cctx] : ctx->cdfs.palette_y_color[n - 2][cctx];
      u32 sym = AV1_ReadSymbolInline(d, cdf, n);
      map[row * block_w + col] = order[Min(sym, 7u)];
    }
  }
  // Columns outside the frame repeat the last coded one. This comes before the row copy below, so
  // the copied rows are complete over their full width.
  for (u32 i = 0; i < onscreen_h; i += 1)
    for (u32 j = onscreen_w; j < block_w; j += 1) map[i * block_w + j] = map[i * block_w + onscreen_w - 1];
  for (u32 i = onscreen_h; i < block_h; i += 1)
    MemoryCopy(map + i * block_w, map + (onscreen_h - 1) * block_w, block_w);
}

void ReadPaletteTokens(Av1DecodeCtx *ctx, Av1Block *b) {
  u32 block_h = BlockHeight(b->mi_size), block_w = BlockWidth(b->mi_size);
  // Indices are coded only for the part inside the frame: a block 64 samples high that starts 8
  // units above the bottom edge has 32 coded rows.
  u32 onscreen_h = Min(block_h, (ctx->MiRows - b->mi_row) * 4);
  u32 onscreen_w = Min(block_w, (ctx->MiCols - b->mi_col) * 4);
  if (b->palette_size_y)
    AV1_ReadPaletteColorMap(ctx, ctx->color_map_y, 0, b->palette_size_y, block_w, block_h, onscreen_w, onscreen_h);
  if (b->palette_size_uv) {
    u32 sx = ctx->seq->subsampling_x, sy = ctx->seq->subsampling_y;
    block_h >>= sy;
    block_w >>= sx;
    onscreen_h >>= sy;
    onscreen_w >>= sx;
    // Chroma less than 4 samples wide also covers the unit before it, so it is widened to 4: a
    // 4x16 block in 4:2:0 has a 2x8 chroma share and uses a 4x8 map.
    if (block_w < 4) {
      block_w += 2;
      onscreen_w += 2;
    }
    if (block_h < 4) {
      block_h += 2;
      onscreen_h += 2;
    }
    AV1_ReadPaletteColorMap(ctx, ctx->color_map_uv, 1, b->palette_size_uv, block_w, block_h, onscreen_w, onscreen_h);
  }
}

// The standard's find_mv_stack for an intra block copy block of an intra frame: only intra
// block copy neighbours carry vectors, there is no temporal or global motion, and vectors are
// whole samples. The first two stack entries after sorting, clamping and padding with zero.
struct Av1MvStack {
  // Candidate vectors, row then column, with equal vectors merged. The weight beside each one is
  // the sort key.
  i32 mv[8][2];
  u32 weight[8];
  u32 count;
  b32 found_match;
};

void AddRefMvCandidate(const Av1DecodeCtx *ctx, Av1MvStack *st, u32 r, u32 c, u32 weight) {
  u64 i = MapIndex(ctx, r, c);
  // DecodeBlock writes vectors for intra block copy blocks only, so mvs must not be read at a
  // position that belongs to another kind of block.
  if (ctx->is_inters[i] != 1) return;
  i32 cand[2] = {ctx->mvs[i * 2], ctx->mvs[i * 2 + 1]};
  // lower_mv_precision with force_integer_mv: round the magnitude to whole samples.
  for (u32 k = 0; k < 2; k += 1) {
    i32 a = cand[k] < 0 ? -cand[k] : cand[k];
    // Halves go towards zero: 12 (1.5 samples) gives 15 >> 3 = 1 and so 8, while 13 gives 16.
    i32 whole = ((a + 3) >> 3) << 3;
    cand[k] = cand[k] > 0 ? whole : -whole;
  }
  st->found_match = 1;
  // A vector already on the stack gains weight instead of taking another entry, so vectors shared
  // by several neighbours rise in the sort.
  for (u32 k = 0; k < st->count; k += 1)
    if (st->mv[k][0] == cand[0] && st->mv[k][1] == cand[1]) {
      st->weight[k] += weight;
      return;
    }
  // A new vector is dropped when the stack is full, though known ones can still gain weight.
  if (st->count < 8) {
    st->mv[st->count][0] = cand[0];
    st->mv[st->count][1] = cand[1];
    st->weight[st->count] = weight;
    st->count += 1;
  }
}

// Walks the row delta_row units above the block from left to right, stepping by the width of each
// neighbour met, and offers each one to AddRefMvCandidate weighted by the width it covers.
void ScanRow(const Av1DecodeCtx *ctx, const Av1Block *b, Av1MvStack *st, i32 delta_row) {
  // The scan is limited to the columns inside the frame and to 16 units, which is 64 samples.
  u32 end4 = Min(Min(b->bw4, ctx->MiCols - b->mi_col), 16u);
  i32 delta_col = 0;
  b32 step16 = b->bw4 >= 16;
  // The outer scans land on odd rows and columns, so one unit stands for its 8x8 area. With
  // delta_row = -3, mi_row 4 reads row 1 and mi_row 5 reads row 3.
  if (delta_row < -1) {
    delta_row += (i32)(b->mi_row & 1);
    delta_col = 1 - (i32)(b->mi_col & 1);
  }
  for (u32 i = 0; i < end4;) {
    i64 r = (i64)b->mi_row + delta_row, c = (i64)b->mi_col + delta_col + i;
    // Once one position is outside the tile, those further right are too, so the scan ends.
    if (!Inside(ctx, r, c)) break;
    u32 len = Min(b->bw4, (u32)AV1_Num_4x4_Blocks_Wide[ctx->mi_sizes[MapIndex(ctx, (u32)r, (u32)c)]]);
    if (delta_row < -1) len = Max(2u, len);
    // Blocks of 64 samples or more step at least 4 units, which bounds the scan to four
    // neighbours.
    if (step16) len = Max(4u, len);
    AddRefMvCandidate(ctx, st, (u32)r, (u32)c, len * 2);
    i += len;
  }
}

// The counterpart of ScanRow for the columns to the left: it steps by the neighbour's height and
// weights by the height covered.
void ScanCol(const Av1DecodeCtx *ctx, const Av1Block *b, Av1MvStack *st, i32 delta_col) {
  u32 end4 = Min(Min(b->bh4, ctx->MiRows - b->mi_row), 16u);
  i32 delta_row = 0;
  b32 step16 = b->bh4 >= 16;
  if (delta_col < -1) {
    delta_row = 1 - (i32)(b->mi_row & 1);
    delta_col += (i32)(b->mi_col & 1);
  }
  for (u32 i = 0; i < end4;) {
    i64 r = (i64)b->mi_row + delta_row + i, c = (i64)b->mi_col + delta_col;
    if (!Inside(ctx, r, c)) break;
    u32 len = Min(b->bh4, (u32)AV1_Num_4x4_Blocks_High[ctx->mi_sizes[MapIndex(ctx, (u32)r, (u32)c)]]);
    if (delta_col < -1) len = Max(2u, len);
    if (step16) len = Max(4u, len);
    AddRefMvCandidate(ctx, st, (u32)r, (u32)c, len * 2);
    i += len;
  }
}

// Looks at a single unit, such as a corner of the block, with a fixed weight of 4.
void ScanPoint(const Av1DecodeCtx *ctx, const Av1Block *b, Av1MvStack *st, i32 delta_row, i32 delta_col) {
  i64 r = (i64)b->mi_row + delta_row, c = (i64)b->mi_col + delta_col;
  // DecodeBlock leaves 0 or 1 in is_inters, so a 2 was not put there by a decoded block and the
  // position is passed over.
  if (Inside(ctx, r, c) && ctx->is_inters[MapIndex(ctx, (u32)r, (u32)c)] != 2) AddRefMvCandidate(ctx, st, (u32)r, (u32)c, 4);
}

// Bubble sort of [start, end) by falling weight. The strict comparison keeps equal weights in the
// order they were found, which decides the predicted vector on a tie.
void SortStack(Av1MvStack *st, u32 start, u32 end) {
  while (end > start) {
    u32 new_end = start;
    for (u32 i = start + 1; i < end; i += 1)
      if (st->weight[i - 1] < st->weight[i]) {
        u32 w = st->weight[i - 1];
        st->weight[i - 1] = st->weight[i];
        st->weight[i] = w;
        for (u32 k = 0; k < 2; k += 1) {
          i32 t = st->mv[i - 1][k];
          st->mv[i - 1][k] = st->mv[i][k];
          st->mv[i][k] = t;
        }
        new_end = i;
      }
    // Everything from the last swap onwards is already in place, so the next pass can stop there;
    // a pass without swaps sets end to start and finishes.
    end = new_end;
  }
}

// Reads one component of the vector difference in 1/8 samples. The result is a multiple of 8 and
// not zero, since the joint symbol has already told which components are zero.
i32 AV1_ReadMvComponent(Av1DecodeCtx *ctx, u32 comp) {
  Av1SymbolDecoder *d = ctx->sd;
  Av1Cdfs *cdfs = &ctx->cdfs;
  u32 sign = AV1_ReadBoolAdaptInline(d, cdfs->mv_sign[comp]);
  u32 mv_class = AV1_ReadSymbolInline(d, cdfs->mv_class[comp], 11);
  i32 mag;
  // Whole-sample vectors: the fraction is 3 and the high-precision bit 1 without being read.
  if (mv_class == 0) {
    // Class 0 covers one or two samples: the bit gives 8 or 16.
    mag = (i32)(AV1_ReadBoolAdaptInline(d, cdfs->mv_class0_bit[comp]) << 3) + 8;
  } else {
    i32 bits = 0;
    for (u32 i = 0; i < mv_class; i += 1) bits |= (i32)(AV1_ReadBoolAdaptInline(d, cdfs->mv_bit[comp][i]) << i);
    // Each class continues where the one before ends. Class 1 has one bit and gives 24 or 32 (3 or
    // 4 samples); class 2 has two bits and gives 40 to 64 (5 to 8 samples).
    mag = (2 << (mv_class + 2)) + (bits << 3) + 8;
  }
  return sign ? -mag : mag;
}

// Builds the candidate stack, derives the predicted vector from it and adds the coded difference.
// The order of the scans is part of the format: it decides which vectors enter a full stack and
// how ties are sorted.
void ReadIntraBlockCopyVector(Av1DecodeCtx *ctx, Av1Block *b) {
  Av1MvStack st = {};
  ScanRow(ctx, b, &st, -1);
  b32 found_above = st.found_match;
  st.found_match = 0;
  ScanCol(ctx, b, &st, -1);
  st.found_match = 0;
  // The unit above and to the right is consulted only for blocks of up to 64 samples a side.
  if (Max(b->bw4, b->bh4) <= 16) ScanPoint(ctx, b, &st, -1, (i32)b->bw4);
  if (st.found_match) found_above = 1;
  (void)found_above;  // the match counts only steer the contexts of inter frames
  // Entries found so far touch the block directly. They get a bonus weight and are sorted apart
  // from the later ones, so an outer candidate cannot move ahead of them.
  u32 nearest = st.count;
  for (u32 i = 0; i < nearest; i += 1) st.weight[i] += AV1_REF_CAT_LEVEL;
  ScanPoint(ctx, b, &st, -1, -1);
  ScanRow(ctx, b, &st, -3);
  ScanCol(ctx, b, &st, -3);
  if (b->bh4 > 1) ScanRow(ctx, b, &st, -5);
  if (b->bw4 > 1) ScanCol(ctx, b, &st, -5);
  SortStack(&st, 0, nearest);
  SortStack(&st, nearest, st.count);
  // Clamping of the found candidates; the missing ones are the zero global vector.
  i32 bw = (i32)BlockWidth(b->mi_size), bh = (i32)BlockHeight(b->mi_size);
  // Distances to the frame edges in 1/8 samples: mi_row 2 gives to_top = -(2 * 4 * 8) = -64. The
  // clamp below lets a vector reach past an edge by the block size plus a border.
  i32 to_top = -(i32)(b->mi_row * 4 * 8), to_bottom = ((i32)ctx->MiRows - (i32)b->bh4 - (i32)b->mi_row) * 4 * 8;
  i32 to_left = -(i32)(b->mi_col * 4 * 8), to_right = ((i32)ctx->MiCols - (i32)b->bw4 - (i32)b->mi_col) * 4 * 8;
  for (u32 i = 0; i < st.count; i += 1) {
    st.mv[i][0] = Min(Max(st.mv[i][0], to_top - (AV1_MV_BORDER + bh * 8)), to_bottom + AV1_MV_BORDER + bh * 8);
    st.mv[i][1] = Min(Max(st.mv[i][1], to_left - (AV1_MV_BORDER + bw * 8)), to_right + AV1_MV_BORDER + bw * 8);
  }
  // With fewer than two candidates the rest become zero, so the lines below can read entries 0 and
  // 1 even if nothing was found.
  for (u32 i = st.count; i < 2; i += 1) st.mv[i][0] = st.mv[i][1] = 0;
  i32 pred[2] = {st.mv[0][0], st.mv[0][1]};
  // A zero vector would copy the block from itself, so the second candidate is tried and, if that
  // is zero too, a fixed default is used.
  if (pred[0] == 0 && pred[1] == 0) {
    pred[0] = st.mv[1][0];
    pred[1] = st.mv[1][1];
  }
  if (pred[0] == 0 && pred[1] == 0) {
    i32 sb4 = ctx->fh->use_128x128_superblock ? 32 : 16;
    // In the first superblock row of the tile there is nothing above to copy from, so the default
    // points left, past the current superblock and the required delay. Elsewhere it points one
    // superblock up: 16 * 4 * 8 = 512, or 64 samples, for 64x64 superblocks.
    if ((i32)b->mi_row - sb4 < (i32)ctx->tile_mi_row_start) {
      pred[0] = 0;
      pred[1] = -(sb4 * 4 + AV1_INTRABC_DELAY_PIXELS) * 8;
    } else {
      pred[0] = -(sb4 * 4 * 8);
      pred[1] = 0;
    }
  }
  // One symbol tells which of the two components differ from the prediction. Component 0 is the
  // row and is read before the column.
  u32 joint = AV1_ReadSymbolInline(ctx->sd, ctx->cdfs.mv_joint, 4);
  i32 diff[2] = {0, 0};
  if (joint == (u32)AV1_MV_JOINT_HZVNZ || joint == (u32)AV1_MV_JOINT_HNZVNZ) diff[0] = AV1_ReadMvComponent(ctx, 0);
  if (joint == (u32)AV1_MV_JOINT_HNZVZ || joint == (u32)AV1_MV_JOINT_HNZVNZ) diff[1] = AV1_ReadMvComponent(ctx, 1);
  b->mv[0] = pred[0] + diff[0];
  b->mv[1] = pred[1] + diff[1];
}

// Parses the mode information in stream order. The reads adapt the CDFs and depend on the fields
// set before them, so neither their order nor their conditions can change without losing step with
// the stream.
void AV1_ReadIntraModeInfo(Av1DecodeCtx *ctx, Av1Block *b) {
  Av1SymbolDecoder *d = ctx->sd;
  Av1Cdfs *cdfs = &ctx->cdfs;
  const Av1FrameHeader *fh = ctx->fh;
  u32 skip_ctx = 0;
  if (b->avail_u) skip_ctx += ctx->skips[MapIndex(ctx, b->mi_row - 1, b->mi_col)];
  if (b->avail_l) skip_ctx += ctx->skips[MapIndex(ctx, b->mi_row, b->mi_col - 1)];
  b->skip = AV1_ReadBoolAdaptInline(d, cdfs->skip[skip_ctx]);
  ReadCdef(ctx, b);
  ReadDeltas(ctx, b);
  // Cleared even when ReadDeltas returned early, so a later block cannot pick up the deltas in
  // place of this one.
  ctx->read_deltas = 0;
  b->use_intrabc = fh->allow_intrabc ? AV1_ReadBoolAdaptInline(d, cdfs->intrabc) : 0;
  if (b->use_intrabc) {
    // Neighbours will see this block as DC in both planes. The early return leaves palettes,
    // angles, CfL alphas and filter intra at the zeros set by DecodeBlock.
    b->y_mode = AV1_DC_PRED;
    b->uv_mode = AV1_DC_PRED;
    ReadIntraBlockCopyVector(ctx, b);
    return;
  }
  // A neighbour outside the tile counts as DC when the contexts are chosen.
  u32 above_mode = b->avail_u ? ctx->y_modes[MapIndex(ctx, b->mi_row - 1, b->mi_col)] : AV1_DC_PRED;
  u32 left_mode = b->avail_l ? ctx->y_modes[MapIndex(ctx, b->mi_row, b->mi_col - 1)] : AV1_DC_PRED;
  b->y_mode = AV1_ReadSymbolInline(
      d, cdfs->intra_frame_y_mode[AV1_Intra_Mode_Context[above_mode]][AV1_Intra_Mode_Context[left_mode]], 13);
  if (b->mi_size >= AV1_BLOCK_8X8 && IsDirectional(b->y_mode))
    b->angle_delta_y = (i32)AV1_ReadSymbolInline(d, cdfs->angle_delta[b->y_mode - AV1_V_PRED], 7) - 3;
  if (b->has_chroma) {
    // Chroma from luma is limited to blocks of at most 32 samples a side, or to 4x4 chroma when
    // lossless. It also selects the CDF: the allowed case has one more symbol, the CfL mode
    // itself.
    b32 cfl_allowed;
    if (b->lossless && PlaneResidualSize(ctx, b->mi_size, 1) == AV1_BLOCK_4X4)
      cfl_allowed = 1;
    else
      cfl_allowed = !b->lossless && Max(BlockWidth(b->mi_size), BlockHeight(b->mi_size)) <= 32;
    b->uv_mode = cfl_allowed ? AV1_ReadSymbolInline(d, cdfs->uv_mode_cfl_allowed[b->y_mode], 14)
                             : AV1_ReadSymbolInline(d, cdfs->uv_mode_cfl_not_allowed[b->y_mode], 13);
    if (b->uv_mode == (u32)AV1_UV_CFL_PRED) {
      u32 signs = AV1_ReadSymbolInline(d, cdfs->cfl_sign, 8);
      // The joint sign splits into 0 (zero), 1 (negative) and 2 (positive) per plane. signs = 0
      // gives U zero and V negative, signs = 7 gives both positive; the offset of 1 leaves out
      // both being zero.
      u32 sign_u = (signs + 1) / 3, sign_v = (signs + 1) % 3;
      if (sign_u) {
        i32 a = (i32)AV1_ReadSymbolInline(d, cdfs->cfl_alpha[(sign_u - 1) * 3 + sign_v], 16) + 1;
        b->cfl_alpha_u = sign_u == 1 ? -a : a;
      }
      if (sign_v) {
        i32 a = (i32)AV1_ReadSymbolInline(d, cdfs->cfl_alpha[(sign_v - 1) * 3 + sign_u], 16) + 1;
        b->cfl_alpha_v = sign_v == 1 ? -a : a;
      }
    }
    if (b->mi_size >= AV1_BLOCK_8X8 && IsDirectional(b->uv_mode))
      b->angle_delta_uv = (i32)AV1_ReadSymbolInline(d, cdfs->angle_delta[b->uv_mode - AV1_V_PRED], 7) - 3;
  }
  if (b->mi_size >= AV1_BLOCK_8X8 && BlockWidth(b->mi_size) <= 64 && BlockHeight(b->mi_size) <= 64 &&
      fh->allow_screen_content_tools)
    ReadPaletteModeInfo(ctx, b);
  // Filter intra excludes a luma palette, so this test relies on the palette information having
  // been read above.
  if (ctx->seq->enable_filter_intra && b->y_mode == (u32)AV1_DC_PRED && b->palette_size_y == 0 &&
      Max(BlockWidth(b->mi_size), BlockHeight(b->mi_size)) <= 32) {
    b->use_filter_intra = AV1_ReadBoolAdaptInline(d, cdfs->filter_intra[b->mi_size]);
    if (b->use_filter_intra) b->filter_intra_mode = AV1_ReadSymbolInline(d, cdfs->filter_intra_mode, 5);
  }
}

u32 AboveTxWidth(const Av1DecodeCtx *ctx, const Av1Block *b) {
  if (!b->avail_u) return 64;
  u64 i = MapIndex(ctx, b->mi_row - 1, b->mi_col);
  // A skipped intra block copy neighbour has no transform of its own to compare with, so its whole
  // block width is used.
  if (ctx->skips[i] && ctx->is_inters[i] == 1) return BlockWidth(ctx->mi_sizes[i]);
  return AV1_Tx_Width[ctx->tx_sizes[i]];
}

u32 LeftTxHeight(const Av1DecodeCtx *ctx, const Av1Block *b) {
  if (!b->avail_l) return 64;
  u64 i = MapIndex(ctx, b->mi_row, b->mi_col - 1);
  if (ctx->skips[i] && ctx->is_inters[i] == 1) return BlockHeight(ctx->mi_sizes[i]);
  return AV1_Tx_Height[ctx->tx_sizes[i]];
}

// get_above_tx_width / get_left_tx_height at a position of the transform-size tree.
u32 AboveTxWidthAt(const Av1DecodeCtx *ctx, const Av1Block *b, u32 row, u32 col) {
  // At the top edge of the block the neighbour is another block and may be missing or skipped.
  // Further down, the unit above belongs to this block, and ReadVarTxSize has already stored its
  // size.
  if (row == b->mi_row) {
    if (!b->avail_u) return 64;
    u64 i = MapIndex(ctx, row - 1, col);
    if (ctx->skips[i] && ctx->is_inters[i] == 1) return BlockWidth(ctx->mi_sizes[i]);
  }
  return AV1_Tx_Width[ctx->tx_sizes[MapIndex(ctx, row - 1, col)]];
}

u32 LeftTxHeightAt(const Av1DecodeCtx *ctx, const Av1Block *b, u32 row, u32 col) {
  if (col == b->mi_col) {
    if (!b->avail_l) return 64;
    u64 i = MapIndex(ctx, row, col - 1);
    if (ctx->skips[i] && ctx->is_inters[i] == 1) return BlockHeight(ctx->mi_sizes[i]);
  }
  return AV1_Tx_Height[ctx->tx_sizes[MapIndex(ctx, row, col - 1)]];
}

// Reads the transform-size tree by recursion and writes each leaf into ctx->tx_sizes, where the
// context of the next node and later TransformTree find it.
void ReadVarTxSize(Av1DecodeCtx *ctx, Av1Block *b, u32 row, u32 col, u32 tx_size, u32 depth) {
  // Nodes that start outside the frame have no split flag in the stream.
  if (row >= ctx->MiRows || col >= ctx->MiCols) return;
  u32 split = 0;
  if (tx_size != (u32)AV1_TX_4X4 && depth != (u32)AV1_MAX_VARTX_DEPTH) {
    u32 above = AboveTxWidthAt(ctx, b, row, col) < AV1_Tx_Width[tx_size];
    u32 left = LeftTxHeightAt(ctx, b, row, col) < AV1_Tx_Height[tx_size];
    u32 size = Min(64u, Max(BlockWidth(b->mi_size), BlockHeight(b->mi_size)));
    u32 max_tx = size == 64 ? AV1_TX_64X64 : size == 32 ? AV1_TX_32X32 : size == 16 ? AV1_TX_16X16 : size == 8 ? AV1_TX_8X8 : AV1_TX_4X4;
    u32 sqr_up = AV1_Tx_Size_Sqr_Up[tx_size];
    // The context combines the size of the block, whether this node is below the largest
    // transform, and the two neighbours. An 8x8 block with both neighbours smaller gives 3 * 6 + 2
    // = 20, the last context.
    u32 tctx = (sqr_up != max_tx) * 3 + (AV1_TX_SIZES - 1 - max_tx) * 6 + above + left;
    split = AV1_ReadBoolAdaptInline(ctx->sd, ctx->cdfs.txfm_split[Min(tctx, 20u)]);
  }
  u32 w4 = AV1_Tx_Width[tx_size] / 4, h4 = AV1_Tx_Height[tx_size] / 4;
  if (split) {
    u32 sub = AV1_Split_Tx_Size[tx_size];
    u32 step_w = AV1_Tx_Width[sub] / 4, step_h = AV1_Tx_Height[sub] / 4;
    for (u32 i = 0; i < h4; i += step_h)
      for (u32 j = 0; j < w4; j += step_w) ReadVarTxSize(ctx, b, row + i, col + j, sub, depth + 1);
  } else {
    // A leaf can hang over the frame edge, so the writes are cut at the padded map size.
    for (u32 i = 0; i < h4 && row + i < ctx->mi_rows_padded; i += 1)
      for (u32 j = 0; j < w4 && col + j < ctx->mi_cols_padded; j += 1)
        ctx->tx_sizes[MapIndex(ctx, row + i, col + j)] = (u8)tx_size;
    // After the tree this holds the last leaf read; the sizes that luma reconstruction uses are
    // those in the map.
    b->tx_size = tx_size;
  }
}

// Sets the luma transform size in one of three ways: a tree for intra block copy blocks with a
// residual, 4x4 for lossless, or the largest size that fits, reduced by a coded depth.
void ReadTxSize(Av1DecodeCtx *ctx, Av1Block *b) {
  if (b->use_intrabc && ctx->fh->tx_mode_select && b->mi_size > AV1_BLOCK_4X4 && !b->skip && !b->lossless) {
    // Tells DecodeBlock to leave tx_sizes alone; filling the map with one size would overwrite the
    // tree.
    b->var_tx = 1;
    u32 max_tx = AV1_Max_Tx_Size_Rect[b->mi_size];
    u32 tw4 = AV1_Tx_Width[max_tx] / 4, th4 = AV1_Tx_Height[max_tx] / 4;
    for (u32 row = b->mi_row; row < b->mi_row + b->bh4; row += th4)
      for (u32 col = b->mi_col; col < b->mi_col + b->bw4; col += tw4) ReadVarTxSize(ctx, b, row, col, max_tx, 0);
    return;
  }
  if (b->lossless) {
    b->tx_size = AV1_TX_4X4;
    return;
  }
  u32 max_rect = AV1_Max_Tx_Size_Rect[b->mi_size];
  u32 max_depth = AV1_Max_Tx_Depth[b->mi_size];
  b->tx_size = max_rect;
  // An intra block copy block that is skipped keeps the largest size.
  if (b->mi_size > AV1_BLOCK_4X4 && ctx->fh->tx_mode_select && !(b->use_intrabc && b->skip)) {
    u32 above_w = 0, left_h = 0;
    if (b->avail_u) {
      u64 i = MapIndex(ctx, b->mi_row - 1, b->mi_col);
      // Here an intra block copy neighbour counts with its full block width whether or not it is
      // skipped.
      above_w = ctx->is_inters[i] == 1 ? BlockWidth(ctx->mi_sizes[i]) : AboveTxWidth(ctx, b);
    }
    if (b->avail_l) {
      u64 i = MapIndex(ctx, b->mi_row, b->mi_col - 1);
      left_h = ctx->is_inters[i] == 1 ? BlockHeight(ctx->mi_sizes[i]) : LeftTxHeight(ctx, b);
    }
    // Counts the neighbours at least as large as the biggest transform allowed here, giving 0 to
    // 2.
    u32 tctx = (above_w >= AV1_Tx_Width[max_rect]) + (left_h >= AV1_Tx_Height[max_rect]);
    u32 depth;
    switch (max_depth) {
      case 4: depth = AV1_ReadSymbolInline(ctx->sd, ctx->cdfs.tx_64x64[tctx], 3); break;
      case 3: depth = AV1_ReadSymbolInline(ctx->sd, ctx->cdfs.tx_32x32[tctx], 3); break;
      case 2: depth = AV1_ReadSymbolInline(ctx->sd, ctx->cdfs.tx_16x16[tctx], 3); break;
      default: depth = AV1_ReadBoolAdaptInline(ctx->sd, ctx->cdfs.tx_8x8[tctx]); break;
    }
    // Each level follows the split table once: a 64x64 block with depth 2 goes to 32x32 and then
    // to 16x16.
    for (u32 i = 0; i < depth; i += 1) b->tx_size = AV1_Split_Tx_Size[b->tx_size];
  }
}

// A skipped block reads no coefficients, so its stretch of the above and left contexts is zeroed.
// Otherwise later blocks would derive contexts from whatever was decoded there before.
void ResetBlockContext(Av1DecodeCtx *ctx, const Av1Block *b) {
  u32 planes = 1 + 2 * b->has_chroma;
  for (u32 p = 0; p < planes; p += 1) {
    u32 sx = p ? ctx->seq->subsampling_x : 0, sy = p ? ctx->seq->subsampling_y : 0;
    // Both ends are shifted, so a one-unit block that carries chroma still clears an entry: mi_col
    // 3 with subsampling runs from 3 >> 1 = 1 up to 4 >> 1 = 2.
    for (u32 i = b->mi_col >> sx; i < ((b->mi_col + b->bw4) >> sx); i += 1) {
      ctx->above_level_ctx[p][i] = 0;
      ctx->above_dc_ctx[p][i] = 0;
    }
    for (u32 i = b->mi_row >> sy; i < ((b->mi_row + b->bh4) >> sy); i += 1) {
      ctx->left_level_ctx[p][i] = 0;
      ctx->left_dc_ctx[p][i] = 0;
    }
  }
}

// get_filter_type: a smooth mode in the block above or to the left.
u32 SmoothNeighbour(const Av1DecodeCtx *ctx, const Av1Block *b, u32 plane) {
  u32 above = 0, left = 0;
  u32 sx = ctx->seq->subsampling_x, sy = ctx->seq->subsampling_y;
  if (plane == 0 ? b->avail_u : b->avail_u_chroma) {
    u32 r = b->mi_row - 1, c = b->mi_col;
    if (plane > 0) {
      // DecodeBlock stores uv_modes only for blocks that carry chroma, and of one-unit blocks
      // those are the ones at odd positions. The look-up therefore moves to an odd column and row:
      // mi_row 5 reads row 3, not row 4.
      if (sx && !(b->mi_col & 1)) c += 1;
      if (sy && (b->mi_row & 1)) r -= 1;
    }
    u64 i = MapIndex(ctx, r, c);
    above = IsSmooth(plane == 0 ? ctx->y_modes[i] : ctx->uv_modes[i]);
  }
  if (plane == 0 ? b->avail_l : b->avail_l_chroma) {
    u32 r = b->mi_row, c = b->mi_col - 1;
    if (plane > 0) {
      if (sx && (b->mi_col & 1)) c -= 1;
      if (sy && !(b->mi_row & 1)) r += 1;
    }
    u64 i = MapIndex(ctx, r, c);
    left = IsSmooth(plane == 0 ? ctx->y_modes[i] : ctx->uv_modes[i]);
  }
  return above || left;
}

// The largest transform that fits the chroma block, except that sides of 64 are cut to 32: 16x64
// becomes 16x32 and 64x64 becomes 32x32.
u32 ChromaTxSize(const Av1DecodeCtx *ctx, const Av1Block *b) {
  u32 uv = AV1_Max_Tx_Size_Rect[PlaneResidualSize(ctx, b->mi_size, 1)];
  if (AV1_Tx_Width[uv] == 64 || AV1_Tx_Height[uv] == 64) {
    if (AV1_Tx_Width[uv] == 16) return AV1_TX_16X32;
    if (AV1_Tx_Height[uv] == 16) return AV1_TX_32X16;
    return AV1_TX_32X32;
  }
  return uv;
}

// Predicts one transform block, then reads its coefficients and adds the residual before
// returning, because the next block predicts from these finished samples. base_x and base_y are in
// samples of the plane, while x and y count 4-sample units from there.
void TransformBlock(Av1DecodeCtx *ctx, Av1Block *b, u32 plane, u32 base_x, u32 base_y, u32 tx_size, u32 x,
                    u32 y) {
  const Av1SequenceHeader *seq = ctx->seq;
  u32 sx = plane ? seq->subsampling_x : 0, sy = plane ? seq->subsampling_y : 0;
  u32 start_x = base_x + 4 * x, start_y = base_y + 4 * y;
  u32 row = (start_y << sy) >> 2, col = (start_x << sx) >> 2;
  u32 sb_mask = ctx->fh->use_128x128_superblock ? 31 : 15;
  u32 sub_row = row & sb_mask, sub_col = col & sb_mask;
  u32 step_x = AV1_Tx_Width[tx_size] >> 2, step_y = AV1_Tx_Height[tx_size] >> 2;
  u32 max_x = (ctx->MiCols * 4) >> sx, max_y = (ctx->MiRows * 4) >> sy;
  // A transform block that starts outside the frame is neither predicted nor coded, so returning
  // here also keeps the symbol decoder in step.
  if (start_x >= max_x || start_y >= max_y) return;
  u8 *plane_data = ctx->planes[plane];
  i64 stride = plane ? ctx->chroma_stride : ctx->luma_stride;
  u8 (*decoded)[34] = ctx->block_decoded[plane];
  // The flags have a border row and column at index 0, hence the + 1: a block at the top of the
  // superblock has bd_row = 1 and can look at bd_row - 1.
  u32 bd_row = (sub_row >> sy) + 1, bd_col = (sub_col >> sx) + 1;
  u32 palette_size = plane ? b->palette_size_uv : b->palette_size_y;
  if (b->use_intrabc) {
    // Predicted for the whole block before the residual.
  } else if (palette_size) {
    const u8 *palette = plane == 0 ? b->palette_y : (plane == 1 ? b->palette_u : b->palette_v);
    const u8 *map = plane ? ctx->color_map_uv : ctx->color_map_y;
    // Has to repeat the stride ReadPaletteTokens used, including the widening of narrow chroma
    // blocks.
    u32 map_stride = BlockWidth(b->mi_size);
    if (plane) {
      map_stride >>= sx;
      if (map_stride < 4) map_stride += 2;
    }
    u32 w = AV1_Tx_Width[tx_size], h = AV1_Tx_Height[tx_size];
    for (u32 i = 0; i < h; i += 1) {
      u8 *dst = plane_data + (i64)(start_y + i) * stride + start_x;
      const u8 *src = map + (u64)(y * 4 + i) * map_stride + x * 4;
      for (u32 j = 0; j < w; j += 1) dst[j] = palette[src[j] & 7];
    }
  } else {
    b32 is_cfl = plane > 0 && b->uv_mode == (u32)AV1_UV_CFL_PRED;
    Av1IntraRequest req = {};
    req.plane = plane;
    // CfL starts from a DC prediction, and AV1_PredictCfl then works on the result.
    req.mode = plane == 0 ? b->y_mode : (is_cfl ? (u32)AV1_DC_PRED : b->uv_mode);
    req.angle_delta = plane == 0 ? b->angle_delta_y : b->angle_delta_uv;
    req.use_filter_intra = plane == 0 && b->use_filter_intra;
    req.filter_intra_mode = b->filter_intra_mode;
    // To the right of the block's first column the left neighbour is part of this same block and
    // so is present whatever lies outside; the same holds for rows below the first.
    req.have_left = (plane == 0 ? b->avail_l : b->avail_l_chroma) || x > 0;
    req.have_above = (plane == 0 ? b->avail_u : b->avail_u_chroma) || y > 0;
    // Whether the samples above right and below left exist depends on decoding order, not just on
    // position, so it is taken from the flags set at the end of this function.
    req.have_above_right = decoded[bd_row - 1][bd_col + step_x];
    req.have_below_left = decoded[bd_row + step_y][bd_col - 1];
    req.enable_intra_edge_filter = seq->enable_intra_edge_filter;
    req.smooth_neighbour = seq->enable_intra_edge_filter ? SmoothNeighbour(ctx, b, plane) : 0;
    u32 log2w = AV1_Tx_Width_Log2[tx_size], log2h = AV1_Tx_Height_Log2[tx_size];
    AV1_PredictIntra(plane_data, stride, (i32)start_x, (i32)start_y, log2w, log2h, (i32)max_x - 1, (i32)max_y - 1,
                     &req);
    if (is_cfl) {
      AV1_PredictCfl(plane_data, stride, ctx->planes[0], ctx->luma_stride, (i32)start_x, (i32)start_y, log2w, log2h,
                     sx, sy, plane == 1 ? b->cfl_alpha_u : b->cfl_alpha_v, b->max_luma_w, b->max_luma_h);
    }
  }
  if (plane == 0 && !b->use_intrabc) {
    // Residual handles luma before chroma within a chunk, so these ends are set by the time the
    // CfL prediction reads them.
    b->max_luma_w = (i32)(start_x + step_x * 4);
    b->max_luma_h = (i32)(start_y + step_y * 4);
  }
  if (!b->skip) {
    Av1CoeffContext cctx;
    // The contexts are pointers into the arrays of ctx, so what the coefficient reader updates is
    // seen by the following blocks.
    for (u32 p = 0; p < 3; p += 1) {
      cctx.above_level[p] = ctx->above_level_ctx[p];
      cctx.above_dc[p] = ctx->above_dc_ctx[p];
      cctx.left_level[p] = ctx->left_level_ctx[p];
      cctx.left_dc[p] = ctx->left_dc_ctx[p];
      u32 psx = p ? seq->subsampling_x : 0, psy = p ? seq->subsampling_y : 0;
      cctx.max_x4[p] = (i32)(ctx->MiCols >> psx);
      cctx.max_y4[p] = (i32)(ctx->MiRows >> psy);
    }
    cctx.level_map = ctx->coeff_level_map;
    u32 residual_size = PlaneResidualSize(ctx, b->mi_size, plane);
    Av1CoeffBlock cb = {};
    cb.plane = plane;
    cb.x4 = (i32)(start_x >> 2);
    cb.y4 = (i32)(start_y >> 2);
    cb.tx_size = tx_size;
    cb.block_w = BlockWidth(residual_size);
    cb.block_h = BlockHeight(residual_size);
    cb.lossless = b->lossless;
    cb.reduced_tx_set = ctx->fh->reduced_tx_set;
    cb.q_index_for_type = ctx->fh->base_q_idx;
    cb.y_mode = b->y_mode;
    cb.uv_mode = b->uv_mode;
    cb.use_filter_intra = b->use_filter_intra;
    cb.filter_intra_mode = b->filter_intra_mode;
    cb.quantizer = &b->quantizer;
    cb.is_inter = b->use_intrabc;
    if (plane > 0 && b->use_intrabc) {
      // Chroma takes the transform type of the luma at its position. For one-unit blocks the
      // chroma origin can lie before the block: mi_col 5 with subsampling gives 2 << 1 = 4, and
      // Max brings it back to 5.
      u32 lx = Max(b->mi_col, (start_x >> 2) << sx), ly = Max(b->mi_row, (start_y >> 2) << sy);
      cb.inter_chroma_tx_type = ctx->tx_types[MapIndex(ctx, Min(ly, ctx->mi_rows_padded - 1), Min(lx, ctx->mi_cols_padded - 1))];
    }
    i32 *coeffs = ctx->coeffs;
    u32 tx_type = 0;
    u32 written_end = 0;
    Av1CoeffReach reach;
    // Expects ctx->coeffs to be all zero and writes the non-zero values only. That is why the used
    // part is cleared again after reconstruction.
    u32 eob = AV1_ReadCoefficientsOnZeros(ctx->sd, &ctx->cdfs, &cctx, &cb, coeffs, &tx_type, &written_end, &reach);
    if (plane == 0 && ctx->fh->allow_intrabc) {
      // TxTypes: what the chroma blocks of intra block copy blocks look up (nothing else does).
      u8 stored = (u8)((eob == 0 || b->lossless) ? (u32)AV1_DCT_DCT : tx_type);
      for (u32 i = 0; i < step_y && row + i < ctx->mi_rows_padded; i += 1)
        AV1_FillBytes(ctx->tx_types + MapIndex(ctx, row + i, col), stored, Min(step_x, ctx->mi_cols_padded - col));
    }
    if (eob > 0) {
      AV1_ReconstructTransformBlockWithin(plane_data + (i64)start_y * stride + start_x, stride, tx_size, tx_type, coeffs,
                                          reach);
      // Back to zeros for the next block: every value written lies below written_end, and a
      // coded area is a whole number of 8-value vectors.
      for (u32 at = 0; at < written_end; at += 8) _mm256_storeu_si256((__m256i *)(coeffs + at), _mm256_setzero_si256());
    }
  }
  // Marked even without a residual, since the prediction alone makes the samples usable as
  // neighbours.
  for (u32 i = 0; i < step_y; i += 1)
    for (u32 j = 0; j < step_x; j += 1) decoded[bd_row + i][bd_col + j] = 1;
}

// Walks the luma area of an intra block copy block down to the sizes stored in tx_sizes. The
// longer side is halved first, so 32x16 becomes two 16x16 parts, and squares split into four in
// raster order.
void TransformTree(Av1DecodeCtx *ctx, Av1Block *b, u32 x, u32 y, u32 w, u32 h) {
  if (x >= ctx->MiCols * 4 || y >= ctx->MiRows * 4) return;
  u32 luma_tx = ctx->tx_sizes[MapIndex(ctx, y >> 2, x >> 2)];
  if (w <= AV1_Tx_Width[luma_tx] && h <= AV1_Tx_Height[luma_tx]) {
    // Finds the transform whose size is exactly w x h, which can be smaller than the stored one.
    u32 tx = 0;
    while (tx < (u32)AV1_TX_SIZES_ALL && !(AV1_Tx_Width[tx] == w && AV1_Tx_Height[tx] == h)) tx += 1;
    if (tx < (u32)AV1_TX_SIZES_ALL) TransformBlock(ctx, b, 0, x, y, tx, 0, 0);
  } else if (w > h) {
    TransformTree(ctx, b, x, y, w / 2, h);
    TransformTree(ctx, b, x + w / 2, y, w / 2, h);
  } else if (w < h) {
    TransformTree(ctx, b, x, y, w, h / 2);
    TransformTree(ctx, b, x, y + h / 2, w, h / 2);
  } else {
    TransformTree(ctx, b, x, y, w / 2, h / 2);
    TransformTree(ctx, b, x + w / 2, y, w / 2, h / 2);
    TransformTree(ctx, b, x, y + h / 2, w / 2, h / 2);
    TransformTree(ctx, b, x + w / 2, y + h / 2, w / 2, h / 2);
  }
}

// Goes through the block in chunks of at most 64x64, finishing all planes of a chunk before the
// next. A 128x128 block thus has its luma and chroma coefficients interleaved in four groups, as
// the stream does.
void Residual(Av1DecodeCtx *ctx, Av1Block *b) {
  u32 width_chunks = Max(1u, BlockWidth(b->mi_size) >> 6);
  u32 height_chunks = Max(1u, BlockHeight(b->mi_size) >> 6);
  u32 chunk_size = (width_chunks > 1 || height_chunks > 1) ? AV1_BLOCK_64X64 : b->mi_size;
  u32 planes = 1 + 2 * b->has_chroma;
  for (u32 cy = 0; cy < height_chunks; cy += 1)
    for (u32 cx = 0; cx < width_chunks; cx += 1) {
      for (u32 plane = 0; plane < planes; plane += 1) {
        u32 tx_size = b->lossless ? (u32)AV1_TX_4X4 : (plane ? ChromaTxSize(ctx, b) : b->tx_size);
        u32 step_x = AV1_Tx_Width[tx_size] >> 2, step_y = AV1_Tx_Height[tx_size] >> 2;
        u32 plane_size = PlaneResidualSize(ctx, chunk_size, plane);
        if (plane_size >= 22) continue;
        u32 n4w = AV1_Num_4x4_Blocks_Wide[plane_size], n4h = AV1_Num_4x4_Blocks_High[plane_size];
        u32 sx = plane ? ctx->seq->subsampling_x : 0, sy = plane ? ctx->seq->subsampling_y : 0;
        // Only this case can mix transform sizes in one block. Chroma and lossless blocks use a
        // single size and take the loop below.
        if (b->use_intrabc && !b->lossless && plane == 0) {
          TransformTree(ctx, b, (b->mi_col + (cx << 4)) * 4, (b->mi_row + (cy << 4)) * 4, n4w * 4, n4h * 4);
          continue;
        }
        // Shifting before multiplying moves a one-unit block at an odd position back to the start
        // of the chroma it shares: mi_col 5 gives (5 >> 1) * 4 = 8.
        u32 base_x = (b->mi_col >> sx) * 4, base_y = (b->mi_row >> sy) * 4;
        for (u32 y = 0; y < n4h; y += step_y)
          for (u32 x = 0; x < n4w; x += step_x)
            TransformBlock(ctx, b, plane, base_x, base_y, tx_size, x + ((cx << 4) >> sx), y + ((cy << 4) >> sy));
      }
    }
}

// compute_prediction of an intra block copy block: every plane of the block at once, from the
// block's own vector (in an intra frame every neighbour is intra, so no sub-block vectors).
// The luma source of the block's whole-sample vector lies inside the current tile and in its
// superblocks decoded so far (the standard's bounds for intra block copy vectors).
b32 IntraBlockCopySourceInTile(const Av1DecodeCtx *ctx, const Av1Block *b) {
  i64 x = (i64)b->mi_col * 4 + (b->mv[1] >> 3), y = (i64)b->mi_row * 4 + (b->mv[0] >> 3);
  i64 w = BlockWidth(b->mi_size), h = BlockHeight(b->mi_size);
  // The chroma of a 4-sample-wide or -high block also covers the 4x4 before it.
  if (b->has_chroma && b->bw4 == 1 && ctx->seq->subsampling_x) x -= 4, w += 4;
  if (b->has_chroma && b->bh4 == 1 && ctx->seq->subsampling_y) y -= 4, h += 4;
  if (!(x >= (i64)ctx->tile_mi_col_start * 4 && y >= (i64)ctx->tile_mi_row_start * 4 &&
        x + w <= (i64)ctx->tile_mi_col_end * 4 && y + h <= (i64)ctx->tile_mi_row_end * 4))
    return 0;
  // And from superblocks already decoded: its last superblock lies in a row above the block's,
  // or earlier in the same row (the standard's delay keeps conforming sources further back).
  // Samples not yet decoded are not yet made grey either.
  u32 sb_log2 = ctx->fh->sbShift + 2;
  // Uses the last sample of the source, its bottom right. With sb_log2 = 6, a block at x = 128, y
  // = 64 may copy from a source ending at (127, 127): same row, column 1 before column 2.
  i64 src_sb_row = (y + h - 1) >> sb_log2, src_sb_col = (x + w - 1) >> sb_log2;
  i64 sb_row = ((i64)b->mi_row * 4) >> sb_log2, sb_col = ((i64)b->mi_col * 4) >> sb_log2;
  return src_sb_row < sb_row || (src_sb_row == sb_row && src_sb_col < sb_col);
}

// Copies all planes before Residual runs, since TransformBlock skips prediction for these blocks
// and only adds the residual to what is already there.
void PredictIntraBlockCopy(Av1DecodeCtx *ctx, const Av1Block *b) {
  u32 planes = 1 + 2 * b->has_chroma;
  for (u32 plane = 0; plane < planes; plane += 1) {
    u32 plane_size = PlaneResidualSize(ctx, b->mi_size, plane);
    if (plane_size >= 22) continue;
    u32 sx = plane ? ctx->seq->subsampling_x : 0, sy = plane ? ctx->seq->subsampling_y : 0;
    u32 w = BlockWidth(plane_size), h = BlockHeight(plane_size);
    i32 x = (i32)((b->mi_col >> sx) * 4), y = (i32)((b->mi_row >> sy) * 4);
    i32 last_x = (i32)(((ctx->MiCols * 4) + sx) >> sx) - 1, last_y = (i32)(((ctx->MiRows * 4) + sy) >> sy) - 1;
    i64 stride = plane ? ctx->chroma_stride : ctx->luma_stride;
    AV1_PredictIntraBlockCopy(ctx->planes[plane], stride, x, y, w, h, b->mv[0], b->mv[1], sx, sy, last_x, last_y);
  }
}

// Decodes one block from parsing to samples. ctx->stop is sticky: once set, later calls return at
// once and the rest of the tile keeps its samples.
void DecodeBlock(Av1DecodeCtx *ctx, u32 r, u32 c, u32 size) {
  if (ctx->stop || size >= 22) return;
  // Symbols from far past the tile's end are no picture data (see the superblock walk).
  if (AV1_SymbolPastEnd(ctx->sd)) {
    ctx->stop = 1;
    return;
  }
  const Av1SequenceHeader *seq = ctx->seq;
  // The zero initialisation matters: palettes, CfL alphas, angles and filter intra are written
  // only when coded, and are read later regardless.
  Av1Block block = {};
  Av1Block *b = &block;
  b->mi_row = r;
  b->mi_col = c;
  b->mi_size = size;
  b->bw4 = AV1_Num_4x4_Blocks_Wide[size];
  b->bh4 = AV1_Num_4x4_Blocks_High[size];
  b->lossless = ctx->fh->CodedLossless;
  // With subsampling, a pair of one-unit blocks shares one chroma block, carried by the second of
  // them: at mi_row 2 a block one unit high has no chroma, at mi_row 3 it has.
  if (b->bh4 == 1 && seq->subsampling_y && (r & 1) == 0)
    b->has_chroma = 0;
  else if (b->bw4 == 1 && seq->subsampling_x && (c & 1) == 0)
    b->has_chroma = 0;
  else
    b->has_chroma = !seq->mono_chrome;
  b->avail_u = Inside(ctx, (i64)r - 1, c);
  b->avail_l = Inside(ctx, r, (i64)c - 1);
  if (b->has_chroma) {
    b->avail_u_chroma = b->avail_u;
    b->avail_l_chroma = b->avail_l;
    // The chroma of such a block starts one unit earlier, so its neighbour is two units away.
    if (seq->subsampling_y && b->bh4 == 1) b->avail_u_chroma = Inside(ctx, (i64)r - 2, c);
    if (seq->subsampling_x && b->bw4 == 1) b->avail_l_chroma = Inside(ctx, r, (i64)c - 2);
  }
  // A chroma block size the sampling cannot have (a partition a conforming stream never
  // makes, such as 4x16 in 4:2:2): the tile is damaged, the rest of it stays as it is.
  if (b->has_chroma && PlaneResidualSize(ctx, size, 1) >= 22) {
    ctx->stop = 1;
    return;
  }
  AV1_ReadIntraModeInfo(ctx, b);
  ReadPaletteTokens(ctx, b);
  ReadTxSize(ctx, b);
  // Needs the skip flag, and has to happen although the residual is not read, so that the contexts
  // do not keep stale values.
  if (b->skip) ResetBlockContext(ctx, b);
  // Computed per block because ReadDeltas may have moved the running index just before.
  AV1_QuantizerForQIndex(&b->quantizer, ctx->fh, AV1_BlockQIndex(ctx->fh, ctx->current_q_index));
  // A conforming stream copies from decoded superblocks of the tile only; a source outside the
  // tile could be another lane's tile being written, one in later superblocks is not decoded
  // yet: such a block ends the tile as damage does.
  if (b->use_intrabc && !IntraBlockCopySourceInTile(ctx, b)) {
    ctx->stop = 1;
    return;
  }

  // The maps later blocks (and this block's own edge filter) read, a row of the block at a time.
  u32 map_rows = Min(b->bh4, ctx->mi_rows_padded - r), map_cols = Min(b->bw4, ctx->mi_cols_padded - c);
  for (u32 y = 0; y < map_rows; y += 1) {
    u64 i = MapIndex(ctx, r + y, c);
    AV1_FillBytes(ctx->y_modes + i, (u8)b->y_mode, map_cols);
    // Blocks without chroma leave the entry alone; SmoothNeighbour looks at the positions of the
    // blocks that have it.
    if (b->has_chroma) AV1_FillBytes(ctx->uv_modes + i, (u8)b->uv_mode, map_cols);
    if (!b->var_tx) AV1_FillBytes(ctx->tx_sizes + i, (u8)b->tx_size, map_cols);
    if (b->use_intrabc)
      for (u32 x = 0; x < map_cols; x += 1) {
        ctx->mvs[(i + x) * 2] = b->mv[0];
        ctx->mvs[(i + x) * 2 + 1] = b->mv[1];
      }
  }
  if (b->use_intrabc) PredictIntraBlockCopy(ctx, b);
  Residual(ctx, b);
  // These maps describe finished blocks to later ones. A block that stops the tile above returns
  // before reaching them.
  for (u32 y = 0; y < map_rows; y += 1) {
    u64 row = MapIndex(ctx, r + y, c);
    AV1_FillBytes(ctx->is_inters + row, (u8)b->use_intrabc, map_cols);
    AV1_FillBytes(ctx->skips + row, (u8)b->skip, map_cols);
    AV1_FillBytes(ctx->mi_sizes + row, (u8)size, map_cols);
    // The palette maps exist only where screen content tools allow palettes; colours are read
    // only where the size is non-zero.
    if (!ctx->palette_sizes[0]) continue;
    for (u32 x = 0; x < map_cols; x += 1) {
      u64 i = row + x;
      // The sizes are stored even when zero, to replace those of an earlier block. For chroma only
      // the U colours are kept, as V is not predicted from neighbours.
      ctx->palette_sizes[0][i] = (u8)b->palette_size_y;
      ctx->palette_sizes[1][i] = (u8)b->palette_size_uv;
      if (b->palette_size_y) MemoryCopy(ctx->palette_colors[0] + i * 8, b->palette_y, 8);
      if (b->palette_size_uv) MemoryCopy(ctx->palette_colors[1] + i * 8, b->palette_u, 8);
    }
  }
}

}  // namespace av1_block

void AV1_DecodeIntraBlock(Av1DecodeCtx *ctx, u32 mi_row, u32 mi_col, u32 block_size) {
  av1_block::DecodeBlock(ctx, mi_row, mi_col, block_size);
}
