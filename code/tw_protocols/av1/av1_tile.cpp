// The superblock walk of a tile, partition trees and the loop-restoration syntax (read so the
// symbol decoder stays in step; no restoration is applied).
#include "tw_protocols/av1/av1_block.h"

#include <immintrin.h>

#include "tw_base/atomics.h"
#include "tw_protocols/av1/av1_rgba.h"
#include "tw_protocols/av1/av1_tables.h"

static u32 Av1_Block128(const Av1DecodeCtx *ctx) {
  return ctx->fh->use_128x128_superblock ? AV1_BLOCK_128X128 : AV1_BLOCK_64X64;
}

u32 AV1_PartitionSubsize(u32 partition, u32 block_size) {
  if (partition >= 10 || block_size >= 22) return AV1_BLOCK_INVALID;
  return AV1_Partition_Subsize[partition][block_size];
}

static b32 Av1_Inside(const Av1DecodeCtx *ctx, i64 r, i64 c) {
  return c >= ctx->tile_mi_col_start && c < ctx->tile_mi_col_end && r >= ctx->tile_mi_row_start &&
         r < ctx->tile_mi_row_end;
}

u32 AV1_PartitionContext(const Av1DecodeCtx *ctx, u32 r, u32 c, u32 block_size) {
  u32 bsl = AV1_Mi_Width_Log2[block_size];
  u64 stride = ctx->mi_cols_padded;
  u32 above = Av1_Inside(ctx, (i64)r - 1, c) && AV1_Mi_Width_Log2[ctx->mi_sizes[(r - 1) * stride + c]] < bsl;
  u32 left = Av1_Inside(ctx, r, (i64)c - 1) && AV1_Mi_Height_Log2[ctx->mi_sizes[r * stride + c - 1]] < bsl;
  return left * 2 + above;
}

u16 *AV1_PartitionCdf(Av1DecodeCtx *ctx, u32 bsl, u32 context, u32 *symbols) {
  context = Min(context, 3u);
  switch (bsl) {
    case 1: *symbols = 4; return ctx->cdfs.partition_w8[context];
    case 2: *symbols = 10; return ctx->cdfs.partition_w16[context];
    case 3: *symbols = 10; return ctx->cdfs.partition_w32[context];
    case 4: *symbols = 10; return ctx->cdfs.partition_w64[context];
    default: *symbols = 8; return ctx->cdfs.partition_w128[context];
  }
}

// The probability (inverted scale) of the partitions listed in mask, from an inverted CDF of n
// symbols whose last entry is the adaptation counter.
static u32 Av1_PartitionMass(const u16 *cdf, u32 n, u32 mask) {
  u32 sum = 0;
  for (u32 k = 0; k < n; k += 1) {
    if (!(mask & (1u << k))) continue;
    u32 before = k == 0 ? 32768u : cdf[k - 1];
    u32 after = k == n - 1 ? 0u : cdf[k];
    sum += before - after;
  }
  return sum;
}

void AV1_DecodePartition(Av1DecodeCtx *ctx, u32 r, u32 c, u32 block_size) {
  if (r >= ctx->MiRows || c >= ctx->MiCols || block_size >= 22) return;
  u32 num4x4 = AV1_Num_4x4_Blocks_Wide[block_size];
  u32 half = num4x4 >> 1, quarter = half >> 1;
  b32 has_rows = r + half < ctx->MiRows;
  b32 has_cols = c + half < ctx->MiCols;
  u32 partition;
  if (block_size < AV1_BLOCK_8X8) {
    partition = AV1_PARTITION_NONE;
  } else {
    u32 bsl = AV1_Mi_Width_Log2[block_size];
    u32 n = 0;
    u16 *cdf = AV1_PartitionCdf(ctx, bsl, AV1_PartitionContext(ctx, r, c, block_size), &n);
    if (has_rows && has_cols) {
      partition = AV1_ReadSymbolInline(ctx->sd, cdf, n);
    } else if (has_cols) {
      // split_or_horz: every partition that splits vertically counts as SPLIT.
      u32 mask = (1u << AV1_PARTITION_VERT) | (1u << AV1_PARTITION_SPLIT) | (1u << AV1_PARTITION_HORZ_A) |
                 (1u << AV1_PARTITION_VERT_A) | (1u << AV1_PARTITION_VERT_B);
      if (block_size != AV1_BLOCK_128X128) mask |= 1u << AV1_PARTITION_VERT_4;
      u16 bool_cdf[2] = {(u16)Min(Av1_PartitionMass(cdf, n, mask), 32767u), 0};
      partition = AV1_ReadSymbolFixed(ctx->sd, bool_cdf, 2) ? AV1_PARTITION_SPLIT : AV1_PARTITION_HORZ;
    } else if (has_rows) {
      u32 mask = (1u << AV1_PARTITION_HORZ) | (1u << AV1_PARTITION_SPLIT) | (1u << AV1_PARTITION_HORZ_A) |
                 (1u << AV1_PARTITION_HORZ_B) | (1u << AV1_PARTITION_VERT_A);
      if (block_size != AV1_BLOCK_128X128) mask |= 1u << AV1_PARTITION_HORZ_4;
      u16 bool_cdf[2] = {(u16)Min(Av1_PartitionMass(cdf, n, mask), 32767u), 0};
      partition = AV1_ReadSymbolFixed(ctx->sd, bool_cdf, 2) ? AV1_PARTITION_SPLIT : AV1_PARTITION_VERT;
    } else {
      partition = AV1_PARTITION_SPLIT;
    }
  }
  u32 sub = AV1_PartitionSubsize(partition, block_size);
  u32 split = AV1_PartitionSubsize(AV1_PARTITION_SPLIT, block_size);
  if (sub >= 22) return;  // only a damaged stream can name a partition the size does not have
  switch (partition) {
    case AV1_PARTITION_NONE:
      AV1_DecodeIntraBlock(ctx, r, c, sub);
      break;
    case AV1_PARTITION_HORZ:
      AV1_DecodeIntraBlock(ctx, r, c, sub);
      if (has_rows) AV1_DecodeIntraBlock(ctx, r + half, c, sub);
      break;
    case AV1_PARTITION_VERT:
      AV1_DecodeIntraBlock(ctx, r, c, sub);
      if (has_cols) AV1_DecodeIntraBlock(ctx, r, c + half, sub);
      break;
    case AV1_PARTITION_SPLIT:
      AV1_DecodePartition(ctx, r, c, sub);
      AV1_DecodePartition(ctx, r, c + half, sub);
      AV1_DecodePartition(ctx, r + half, c, sub);
      AV1_DecodePartition(ctx, r + half, c + half, sub);
      break;
    case AV1_PARTITION_HORZ_A:
      AV1_DecodeIntraBlock(ctx, r, c, split);
      AV1_DecodeIntraBlock(ctx, r, c + half, split);
      AV1_DecodeIntraBlock(ctx, r + half, c, sub);
      break;
    case AV1_PARTITION_HORZ_B:
      AV1_DecodeIntraBlock(ctx, r, c, sub);
      AV1_DecodeIntraBlock(ctx, r + half, c, split);
      AV1_DecodeIntraBlock(ctx, r + half, c + half, split);
      break;
    case AV1_PARTITION_VERT_A:
      AV1_DecodeIntraBlock(ctx, r, c, split);
      AV1_DecodeIntraBlock(ctx, r + half, c, split);
      AV1_DecodeIntraBlock(ctx, r, c + half, sub);
      break;
    case AV1_PARTITION_VERT_B:
      AV1_DecodeIntraBlock(ctx, r, c, sub);
      AV1_DecodeIntraBlock(ctx, r, c + half, split);
      AV1_DecodeIntraBlock(ctx, r + half, c + half, split);
      break;
    case AV1_PARTITION_HORZ_4:
      for (u32 i = 0; i < 4; i += 1)
        if (i < 3 || r + quarter * 3 < ctx->MiRows) AV1_DecodeIntraBlock(ctx, r + quarter * i, c, sub);
      break;
    default:
      for (u32 i = 0; i < 4; i += 1)
        if (i < 3 || c + quarter * 3 < ctx->MiCols) AV1_DecodeIntraBlock(ctx, r, c + quarter * i, sub);
      break;
  }
}

static i32 Av1_SignedSubexpWithRef(Av1SymbolDecoder *d, i32 low, i32 high, u32 k, i32 reference) {
  return (i32)AV1_ReadSubexpWithRef(d, (u32)(reference - low), (u32)(high - low), k) + low;
}

void AV1_ReadRestorationUnit(Av1DecodeCtx *ctx, u32 plane, u32 frame_type) {
  Av1SymbolDecoder *d = ctx->sd;
  u32 type;
  if (frame_type == (u32)AV1_RESTORE_WIENER) {
    type = AV1_ReadBoolAdapt(d, ctx->cdfs.use_wiener) ? AV1_RESTORE_WIENER : AV1_RESTORE_NONE;
  } else if (frame_type == (u32)AV1_RESTORE_SGRPROJ) {
    type = AV1_ReadBoolAdapt(d, ctx->cdfs.use_sgrproj) ? AV1_RESTORE_SGRPROJ : AV1_RESTORE_NONE;
  } else {
    type = AV1_ReadSymbol(d, ctx->cdfs.restoration_type, 3);
  }
  if (type == (u32)AV1_RESTORE_WIENER) {
    for (u32 pass = 0; pass < 2; pass += 1) {
      for (u32 j = plane ? 1 : 0; j < 3; j += 1) {
        i32 v = Av1_SignedSubexpWithRef(d, AV1_Wiener_Taps_Min[j], AV1_Wiener_Taps_Max[j] + 1, AV1_Wiener_Taps_K[j],
                                        ctx->ref_lr_wiener[plane][pass][j]);
        ctx->ref_lr_wiener[plane][pass][j] = v;
      }
    }
  } else if (type == (u32)AV1_RESTORE_SGRPROJ) {
    u32 set = AV1_ReadLiteral(d, AV1_SGRPROJ_PARAMS_BITS);
    for (u32 i = 0; i < 2; i += 1) {
      i32 radius = AV1_Sgr_Params[set][i * 2];
      i32 mn = AV1_Sgrproj_Xqd_Min[i], mx = AV1_Sgrproj_Xqd_Max[i];
      i32 v = 0;
      if (radius) {
        v = Av1_SignedSubexpWithRef(d, mn, mx + 1, AV1_SGRPROJ_PRJ_SUBEXP_K, ctx->ref_sgr_xqd[plane][i]);
      } else if (i == 1) {
        v = Min(Max((1 << AV1_SGRPROJ_PRJ_BITS) - ctx->ref_sgr_xqd[plane][0], mn), mx);
      }
      ctx->ref_sgr_xqd[plane][i] = v;
    }
  }
}

void AV1_ReadSuperblockRestoration(Av1DecodeCtx *ctx, u32 r, u32 c) {
  const Av1FrameHeader *fh = ctx->fh;
  if (fh->allow_intrabc || !fh->lr_plane_mask) return;
  u32 block = Av1_Block128(ctx);
  u32 w = AV1_Num_4x4_Blocks_Wide[block], h = AV1_Num_4x4_Blocks_High[block];
  u32 planes = ctx->seq->mono_chrome ? 1 : 3;
  for (u32 plane = 0; plane < planes; plane += 1) {
    u32 frame_type = AV1_Remap_Lr_Type[fh->lr_type[plane] & 3];
    if (frame_type == (u32)AV1_RESTORE_NONE) continue;
    u32 sub_x = plane ? ctx->seq->subsampling_x : 0, sub_y = plane ? ctx->seq->subsampling_y : 0;
    u32 unit = 1u << (plane ? fh->lr_unit_shift_chroma : fh->lr_unit_shift_luma);
    u32 plane_h = (fh->FrameHeight + sub_y) >> sub_y, plane_w = (fh->FrameWidth + sub_x) >> sub_x;
    u32 unit_rows = Max((plane_h + (unit >> 1)) / unit, 1u);
    u32 unit_cols = Max((plane_w + (unit >> 1)) / unit, 1u);
    u32 row_start = (r * (4 >> sub_y) + unit - 1) / unit;
    u32 row_end = Min(unit_rows, ((r + h) * (4 >> sub_y) + unit - 1) / unit);
    u32 col_start = (c * (4 >> sub_x) + unit - 1) / unit;
    u32 col_end = Min(unit_cols, ((c + w) * (4 >> sub_x) + unit - 1) / unit);
    for (u32 ur = row_start; ur < row_end; ur += 1)
      for (u32 uc = col_start; uc < col_end; uc += 1) AV1_ReadRestorationUnit(ctx, plane, frame_type);
  }
}

static b32 Av1_CancelSeen(const u32 *cancel) {
  return cancel && AtomicLoadU32(cancel) != 0;
}

// The tile's columns of 4x4 rows [mi_row_begin, mi_row_end) to RGBA, when the decode makes it.
static void Av1_ConvertTileRows(const Av1DecodeCtx *ctx, u32 mi_row_begin, u32 mi_row_end) {
  if (!ctx->rgba || mi_row_begin >= mi_row_end) return;
  AV1_ConvertRgbaRect(ctx->rgba, ctx->tile_mi_col_start * 4, ctx->tile_mi_col_end * 4, mi_row_begin * 4, mi_row_end * 4);
}

// The superblock at (mi_row, mi_col) grey (128) in every plane, as it is before its blocks
// write it: done as the walk reaches the superblock, rather than over the whole picture
// beforehand. Planes cover the superblock grid.
static void Av1_GreySuperblock(const Av1DecodeCtx *ctx, u32 mi_row, u32 mi_col, u32 sb4) {
  for (u32 p = 0; p < 3; p += 1) {
    u32 sx = p ? ctx->seq->subsampling_x : 0, sy = p ? ctx->seq->subsampling_y : 0;
    u64 stride = p ? ctx->chroma_stride : ctx->luma_stride;
    u32 x0 = (mi_col * 4) >> sx, w = (sb4 * 4) >> sx;
    u32 y0 = (mi_row * 4) >> sy, h = (sb4 * 4) >> sy;
    u8 *at = ctx->planes[p] + (u64)y0 * stride + x0;
    // Superblock rows are 32, 64 or 128 samples wide: whole vectors.
    __m256i grey = _mm256_set1_epi8((char)128);
    for (u32 y = 0; y < h; y += 1)
      for (u32 x = 0; x < w; x += 32) _mm256_storeu_si256((__m256i *)(at + y * stride + x), grey);
  }
}

// A superblock inside the frame has every sample written by its transform blocks, so it needs
// no grey beforehand, unless its blocks stop short: a tile that stops at a damaged block, or a
// partition a damaged stream names that its size does not have. The within-frame 4x4 units of
// each plane that no transform block has reached (BlockDecoded still 0) are made grey after the
// superblock. Nothing writes samples outside its transform blocks' units, so no written unit is
// lost.
static void Av1_GreyUnwrittenUnits(const Av1DecodeCtx *ctx, u32 mi_row, u32 mi_col, u32 sb4) {
  for (u32 p = 0; p < 3; p += 1) {
    u32 sx = p ? ctx->seq->subsampling_x : 0, sy = p ? ctx->seq->subsampling_y : 0;
    u64 stride = p ? ctx->chroma_stride : ctx->luma_stride;
    u32 x0 = (mi_col * 4) >> sx, y0 = (mi_row * 4) >> sy;
    u32 units_w = sb4 >> sx, units_h = sb4 >> sy;  // the superblock lies inside the frame
    for (u32 uy = 0; uy < units_h; uy += 1) {
      const u8 *flags = &ctx->block_decoded[p][uy + 1][1];
      // Flags are 0 or 1: a row without a 0 byte is written whole (units_w is 4 to 32).
      u32 all = 1;
      for (u32 k = 0; k < units_w; k += 4) {
        u32 v;
        MemoryCopy(&v, flags + k, 4);
        all &= ((v - 0x01010101u) & ~v & 0x80808080u) == 0;
      }
      if (all) continue;
      for (u32 ux = 0; ux < units_w; ux += 1) {
        if (flags[ux]) continue;
        u8 *at = ctx->planes[p] + (u64)(y0 + uy * 4) * stride + x0 + ux * 4;
        for (u32 i = 0; i < 4; i += 1) memset(at + i * stride, 128, 4);
      }
    }
  }
}

// The bytes of a superblock row right of the superblock grid, up to each plane's stride (which
// is padded, see Av1_PlaneStride), grey like the rest: nothing decodes them, and the planes hold
// no bytes the decode did not set.
static void Av1_GreyStridePadding(const Av1DecodeCtx *ctx, u32 mi_row, u32 sb4) {
  for (u32 p = 0; p < 3; p += 1) {
    u32 sx = p ? ctx->seq->subsampling_x : 0, sy = p ? ctx->seq->subsampling_y : 0;
    u64 stride = p ? ctx->chroma_stride : ctx->luma_stride;
    u32 x0 = (ctx->mi_cols_padded * 4) >> sx;
    u32 y0 = (mi_row * 4) >> sy, h = (sb4 * 4) >> sy;
    for (u32 y = 0; y < h; y += 1) memset(ctx->planes[p] + (u64)(y0 + y) * stride + x0, 128, stride - x0);
  }
}

// A damaged tile's superblocks from (mi_row, mi_col) on, in walk order, left grey.
static void Av1_GreyRestOfTile(const Av1DecodeCtx *ctx, u32 mi_row, u32 mi_col, u32 sb4) {
  for (u32 r = mi_row; r < ctx->tile_mi_row_end; r += sb4) {
    // The walk greys a row's padding as it starts the row.
    if (r != mi_row && ctx->tile_mi_col_end == ctx->MiCols) Av1_GreyStridePadding(ctx, r, sb4);
    for (u32 c = r == mi_row ? mi_col : ctx->tile_mi_col_start; c < ctx->tile_mi_col_end; c += sb4)
      Av1_GreySuperblock(ctx, r, c, sb4);
  }
}

// The superblock walk; *rows_done follows the superblock rows finished (in 4x4 rows).
static i32 Av1_WalkSuperblocks(Av1DecodeCtx *ctx, u32 *rows_done) {
  const Av1FrameHeader *fh = ctx->fh;
  ctx->stop = 0;  // a damaged tile ends itself only
  for (u32 p = 0; p < 3; p += 1)
    for (u32 pass = 0; pass < 2; pass += 1) {
      ctx->ref_sgr_xqd[p][pass] = AV1_Sgrproj_Xqd_Mid[pass];
      for (u32 i = 0; i < 3; i += 1) ctx->ref_lr_wiener[p][pass][i] = AV1_Wiener_Taps_Mid[i];
    }
  u32 sb_block = Av1_Block128(ctx);
  u32 sb4 = AV1_Num_4x4_Blocks_Wide[sb_block];
  for (u32 r = ctx->tile_mi_row_start; r < ctx->tile_mi_row_end; r += sb4) {
    if (Av1_CancelSeen(ctx->cancel)) return 0;
    // clear_left_context
    for (u32 p = 0; p < 3; p += 1) {
      MemoryZero(ctx->left_level_ctx[p], ctx->mi_rows_padded);
      MemoryZero(ctx->left_dc_ctx[p], ctx->mi_rows_padded);
    }
    if (ctx->tile_mi_col_end == ctx->MiCols) Av1_GreyStridePadding(ctx, r, sb4);
    for (u32 c = ctx->tile_mi_col_start; c < ctx->tile_mi_col_end; c += sb4) {
      ctx->read_deltas = fh->delta_q_present;
      // clear_cdef: the cdef map is kept per 64x64 area.
      for (u32 dr = 0; dr < sb4; dr += 16)
        for (u32 dc = 0; dc < sb4; dc += 16) {
          u32 cr = (r + dr) >> 4, cc = (c + dc) >> 4;
          if (cr < ctx->cdef_rows && cc < ctx->cdef_cols) ctx->cdef_idx[cr * ctx->cdef_cols + cc] = 255;
        }
      // clear_block_decoded_flags
      u32 planes = ctx->seq->mono_chrome ? 1 : 3;
      for (u32 p = 0; p < planes; p += 1) {
        u32 sub_x = p ? ctx->seq->subsampling_x : 0, sub_y = p ? ctx->seq->subsampling_y : 0;
        u32 sb_w4 = (ctx->tile_mi_col_end - c) >> sub_x;
        u32 sb_h4 = (ctx->tile_mi_row_end - r) >> sub_y;
        // Row -1 is decoded up to the tile's right edge, column -1 down to its bottom edge.
        u32 row_bytes = (sb4 >> sub_x) + 2, rows = (sb4 >> sub_y) + 2;
        u8(*flags)[34] = ctx->block_decoded[p];
        AV1_FillBytes(flags[0], 0, row_bytes);
        AV1_FillBytes(flags[0], 1, Min(sb_w4 + 1, row_bytes));
        for (u32 y = 1; y < rows; y += 1) {
          AV1_FillBytes(flags[y], 0, row_bytes);
          flags[y][0] = y - 1 < sb_h4;
        }
        flags[rows - 1][0] = 0;
      }
      // Symbols read from far past the tile's end are no picture data: the rest stays grey.
      if (AV1_SymbolPastEnd(ctx->sd)) {
        Av1_GreyRestOfTile(ctx, r, c, sb4);
        return 1;
      }
      // Superblocks over the frame's edge keep grey where no block writes; monochrome frames
      // never write their chroma planes.
      b32 whole = c + sb4 <= ctx->MiCols && r + sb4 <= ctx->MiRows && !ctx->seq->mono_chrome;
      if (!whole) Av1_GreySuperblock(ctx, r, c, sb4);
      AV1_ReadSuperblockRestoration(ctx, r, c);
      AV1_DecodePartition(ctx, r, c, sb_block);
      if (whole) Av1_GreyUnwrittenUnits(ctx, r, c, sb4);
      if (ctx->stop) {
        Av1_GreyRestOfTile(ctx, r, c + sb4, sb4);
        return 1;
      }
    }
    // No in-loop filter runs, so the row's samples are final: converted while still cached.
    u32 row_end = Min(r + sb4, ctx->tile_mi_row_end);
    Av1_ConvertTileRows(ctx, r, row_end);
    *rows_done = row_end;
  }
  return 1;
}

i32 AV1_DecodeTileSuperblocks(Av1DecodeCtx *ctx) {
  u32 rows_done = ctx->tile_mi_row_start;
  if (!Av1_WalkSuperblocks(ctx, &rows_done)) return 0;
  // The rows a damaged tile left as they were are converted too.
  Av1_ConvertTileRows(ctx, rows_done, ctx->tile_mi_row_end);
  return 1;
}
