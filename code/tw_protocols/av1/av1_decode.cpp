// The decoder entry: OBUs, the frame to decode and its tile groups, size checks, allocation
// and the tiles, shared out to the lanes of the calling group.
#include "tw_protocols/av1/av1_decode.h"

#include "tw_protocols/av1/av1_rgba.h"
#include "tw_protocols/av1/av1_transform.h"

#include "tw_base/async.h"
#include "tw_base/atomics.h"
#include "tw_protocols/raster/raster_image.h"

const char *AV1_FailureText(Av1Failure failure, Av1HeaderRefusal refusal) {
  switch (failure) {
    case Av1Failure_None: return "no failure";
    case Av1Failure_Arguments: return "no data";
    case Av1Failure_NoObu: return "no OBU in the data";
    case Av1Failure_NoSequenceHeader: return "no sequence header";
    case Av1Failure_NoFrame: return "no frame";
    case Av1Failure_HighBitDepth: return "bit depth above 8 is not supported";
    case Av1Failure_FrameHeader:
      switch (refusal) {
        case Av1HeaderRefusal_ShowExistingFrame: return "frame shows an existing frame";
        case Av1HeaderRefusal_NotKeyFrame: return "frame is not a key frame";
        case Av1HeaderRefusal_HiddenFrame: return "frame is not shown";
        case Av1HeaderRefusal_FrameSizeOverride: return "frame size override is not supported";
        case Av1HeaderRefusal_Superres: return "super-resolution is not supported";
        case Av1HeaderRefusal_Segmentation: return "segmentation is not supported";
        case Av1HeaderRefusal_QuantizerMatrix: return "quantizer matrices are not supported";
        default: return "frame header refused";
      }
    case Av1Failure_NoTileData: return "no tile data";
    case Av1Failure_TileGroups: return "tile groups do not cover the tiles in order";
    case Av1Failure_TileSize: return "tile size runs past the data";
    case Av1Failure_FrameSize: return "frame size out of range";
    case Av1Failure_PixelLimit: return "frame exceeds the pixel limit";
    case Av1Failure_DeclaredSizeLarger: return "declared size exceeds the coded size";
    case Av1Failure_Cancelled: return "cancelled";
  }
  return "unknown failure";
}

u64 AV1_ReadLeb128(const u8 *data, u64 size, u64 *position) {
  u64 value = 0;
  for (u32 i = 0; i < 8 && *position < size; i += 1) {
    u8 byte = data[*position];
    *position += 1;
    value |= (u64)(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) break;
  }
  return value;
}

u32 AV1_SplitObus(const u8 *data, u64 size, Av1ObuRef *obus, u32 capacity) {
  u32 count = 0;
  u64 at = 0;
  while (data && at < size && count < capacity) {
    u8 header = data[at];
    u64 pos = at + 1;
    Av1ObuRef obu = {};
    obu.obu_type = (header >> 3) & 15;
    if (header & 4) {  // obu_extension_flag
      if (pos >= size) break;
      obu.temporal_id = data[pos] >> 5;
      obu.spatial_id = (data[pos] >> 3) & 3;
      pos += 1;
    }
    u64 payload_size;
    if (header & 2) {  // obu_has_size_field
      payload_size = AV1_ReadLeb128(data, size, &pos);
    } else {
      payload_size = size - pos;
    }
    // Written so that a huge obu_size cannot wrap.
    if (payload_size > size - pos) break;
    obu.payload = data + pos;
    obu.payload_size = payload_size;
    obus[count++] = obu;
    at = pos + payload_size;
  }
  return count;
}

static i32 Av1_Fail(Av1Frame *out, Av1Failure failure) {
  out->failure = failure;
  return 0;
}

i32 AV1_ReadFrame(const u8 *data, u64 size, Av1Frame *out) {
  MemoryZeroStruct(out);
  if (!data || size == 0) return Av1_Fail(out, Av1Failure_Arguments);
  Av1ObuRef obus[AV1_MAX_OBUS];
  u32 count = AV1_SplitObus(data, size, obus, AV1_MAX_OBUS);
  if (count == 0) return Av1_Fail(out, Av1Failure_NoObu);
  // The frame is the last frame or frame header OBU; its sequence header the last one before
  // it; its tile groups the tile group OBUs that follow it.
  i32 seq_index = -1, frame_index = -1, frame_seq_index = -1;
  u32 groups[AV1_MAX_OBUS];
  u32 group_count = 0;
  for (u32 i = 0; i < count; i += 1) {
    u8 type = obus[i].obu_type;
    if (type == AV1_OBU_SEQUENCE_HEADER) {
      seq_index = (i32)i;
    } else if (type == AV1_OBU_FRAME || type == AV1_OBU_FRAME_HEADER) {
      frame_index = (i32)i;
      frame_seq_index = seq_index;
      group_count = 0;
    } else if (type == AV1_OBU_TILE_GROUP && frame_index >= 0) {
      groups[group_count++] = i;
    }
  }
  if (frame_index < 0) return Av1_Fail(out, Av1Failure_NoFrame);
  if (frame_seq_index < 0) return Av1_Fail(out, Av1Failure_NoSequenceHeader);
  Av1ObuRef *seq_obu = &obus[frame_seq_index];
  if (!AV1_ParseSequenceHeader(seq_obu->payload, seq_obu->payload_size, &out->seq)) {
    return Av1_Fail(out, Av1Failure_NoSequenceHeader);
  }
  // Samples are kept in 8 bits; deeper streams are refused rather than decoded wrongly.
  if (out->seq.BitDepth != 8) return Av1_Fail(out, Av1Failure_HighBitDepth);
  Av1ObuRef *frame_obu = &obus[frame_index];
  Av1BitReader reader = AV1_BitReaderMake(frame_obu->payload, frame_obu->payload_size);
  if (!AV1_ParseFrameHeader(&reader, &out->seq, &out->fh, frame_obu->temporal_id, frame_obu->spatial_id,
                            &out->refusal)) {
    return Av1_Fail(out, Av1Failure_FrameHeader);
  }
  AV1_ByteAlign(&reader);
  out->fh.header_bytes = AV1_BytePos(&reader);
  if (frame_obu->obu_type == AV1_OBU_FRAME) {
    if (reader.overrun || out->fh.header_bytes >= frame_obu->payload_size) return Av1_Fail(out, Av1Failure_NoTileData);
    out->tile_groups[out->tile_group_count++] =
        Av1Span{frame_obu->payload + out->fh.header_bytes, frame_obu->payload_size - out->fh.header_bytes};
  }
  for (u32 g = 0; g < group_count && out->tile_group_count < AV1_MAX_OBUS; g += 1) {
    Av1ObuRef *obu = &obus[groups[g]];
    out->tile_groups[out->tile_group_count++] = Av1Span{obu->payload, obu->payload_size};
  }
  if (out->tile_group_count == 0) return Av1_Fail(out, Av1Failure_NoTileData);
  return 1;
}

i32 AV1_LocateTiles(const Av1Frame *frame, Av1Span *tiles, Av1Failure *failure) {
  const Av1FrameHeader *fh = &frame->fh;
  u32 num_tiles = fh->TileCols * fh->TileRows;
  u32 tile_bits = fh->TileColsLog2 + fh->TileRowsLog2;
  u32 size_bytes = Min(Max(fh->TileSizeBytes, 1u), 4u);
  u32 next_tile = 0;
  *failure = Av1Failure_None;
  for (u32 g = 0; g < frame->tile_group_count; g += 1) {
    Av1Span group = frame->tile_groups[g];
    Av1BitReader r = AV1_BitReaderMake(group.data, group.size);
    u32 tg_start = 0, tg_end = num_tiles - 1;
    if (num_tiles > 1 && AV1_ReadBit(&r)) {  // tile_start_and_end_present_flag
      tg_start = AV1_ReadBits(&r, tile_bits);
      tg_end = AV1_ReadBits(&r, tile_bits);
    }
    AV1_ByteAlign(&r);
    if (r.overrun) {
      *failure = Av1Failure_NoTileData;
      return 0;
    }
    // Every tile once, in order: a group that repeats, skips or overruns tiles is refused.
    if (tg_start != next_tile || tg_end < tg_start || tg_end >= num_tiles) {
      *failure = Av1Failure_TileGroups;
      return 0;
    }
    u64 at = AV1_BytePos(&r);
    for (u32 t = tg_start; t <= tg_end; t += 1) {
      u64 remaining = group.size - at;
      u64 tile_size;
      if (t == tg_end) {
        tile_size = remaining;
      } else {
        if (remaining < size_bytes) {
          *failure = Av1Failure_TileSize;
          return 0;
        }
        u64 tile_size_minus_1 = 0;
        for (u32 b = 0; b < size_bytes; b += 1) tile_size_minus_1 |= (u64)group.data[at + b] << (8 * b);
        at += size_bytes;
        remaining -= size_bytes;
        tile_size = tile_size_minus_1 + 1;
        if (tile_size > remaining) {
          *failure = Av1Failure_TileSize;
          return 0;
        }
      }
      if (tile_size == 0) {
        *failure = t == tg_end && tg_end == num_tiles - 1 ? Av1Failure_NoTileData : Av1Failure_TileSize;
        return 0;
      }
      tiles[t] = Av1Span{group.data + at, tile_size};
      at += tile_size;
    }
    next_tile = tg_end + 1;
  }
  if (next_tile != num_tiles) {
    *failure = Av1Failure_TileGroups;
    return 0;
  }
  return 1;
}

// mi_sizes, y_modes, uv_modes, skips, is_inters, tx_sizes, tx_types; with screen content tools
// two palette sizes and 16 palette colours; with intra block copy two vector components.
static constexpr u64 kAv1MapBytesPer4x4 = 7;
static constexpr u64 kAv1PaletteMapBytesPer4x4 = 2 + 16;
static constexpr u64 kAv1VectorMapBytesPer4x4 = 8;

// What lane 0 prepares for the group: the frame, its tiles, one decoding record per lane that
// can take a tile (the maps and planes shared, the contexts of a tile its own) and the claims
// the lanes take tiles by.
struct Av1FrameJob {
  Av1Frame frame;
  Av1Span *tiles;
  u32 num_tiles;
  u32 worker_count;
  Av1DecodeCtx *lane_ctxs;
  Av1RgbaTarget rgba;
  u8 *rgba_pixels;
  u64 rgba_size;
  LaneClaims claims;
  u32 cancelled;  // atomic: a tile saw the cancel flag
};

struct Av1PrepareResult {
  Av1FrameJob *job;
  Av1Failure failure;
  Av1HeaderRefusal refusal;
};

// A plane's stride for rows of width bytes: whole 64-byte lines, an odd number of them.
static u32 Av1_PlaneStride(u32 width) {
  u32 lines = (width + 63) / 64;
  return (lines | 1) * 64;
}

static Av1PrepareResult Av1_PrepareFail(Av1Failure failure, Av1HeaderRefusal refusal) {
  Av1PrepareResult result = {};
  result.failure = failure;
  result.refusal = refusal;
  return result;
}

// Lane 0's serial part: headers, size checks, tiles and every allocation. Nothing is popped
// here; the caller pops both arenas on failure.
static Av1PrepareResult Av1_PrepareFrame(const Av1DecodeRequest *request, u64 lane_count) {
  Arena *arena = request->arena;
  Av1FrameJob *job = PushStruct(arena, Av1FrameJob);
  Av1Frame *frame = &job->frame;
  if (!AV1_ReadFrame(request->data, request->size, frame)) return Av1_PrepareFail(frame->failure, frame->refusal);
  const Av1SequenceHeader *seq = &frame->seq;
  const Av1FrameHeader *fh = &frame->fh;

  // The picture is decoded at its coded size; a declared size only limits and crops.
  u32 coded_width = fh->FrameWidth, coded_height = fh->FrameHeight;
  if (coded_width < 1 || coded_width > AV1_MAX_FRAME_SIDE || coded_height < 1 || coded_height > AV1_MAX_FRAME_SIDE) {
    return Av1_PrepareFail(Av1Failure_FrameSize, Av1HeaderRefusal_None);
  }
  if ((u64)coded_width * coded_height > AV1_MAX_PIXELS) return Av1_PrepareFail(Av1Failure_PixelLimit, Av1HeaderRefusal_None);
  u32 display_width = coded_width, display_height = coded_height;
  if (request->width >= 1 && request->height >= 1) {
    if (request->width > coded_width || request->height > coded_height) {
      return Av1_PrepareFail(Av1Failure_DeclaredSizeLarger, Av1HeaderRefusal_None);
    }
    display_width = request->width;
    display_height = request->height;
  }

  // Planes cover the superblock grid, so whole transform blocks at the right and bottom edges
  // land inside them.
  // Each stride is an odd number of 64-byte lines: a stride with a large power-of-two factor
  // (4096 for a 4096-wide picture) puts every row of a block in the same few cache sets, and
  // each row's load behind the previous row's store at the same 4 KiB offset.
  u32 sb_size_log2 = fh->sbShift + 2;
  u32 luma_stride = Av1_PlaneStride(fh->sbCols << sb_size_log2), luma_rows = fh->sbRows << sb_size_log2;
  u32 chroma_stride = Av1_PlaneStride((fh->sbCols << sb_size_log2) >> seq->subsampling_x);
  u32 chroma_rows = luma_rows >> seq->subsampling_y;
  u32 mi_cols_padded = fh->sbCols << fh->sbShift, mi_rows_padded = fh->sbRows << fh->sbShift;
  u32 num_tiles = fh->TileCols * fh->TileRows;
  u32 worker_count = (u32)Min(Max(lane_count, (u64)1), (u64)num_tiles);
  u32 cdef_cols = Max((fh->MiCols + 3) / 4, 1u), cdef_rows = Max((fh->MiRows + 3) / 4, 1u);
  u64 working_set = 0;
  b32 sizes_ok = Raster_AddBytes(&working_set, luma_rows, luma_stride) &&
                 Raster_AddBytes(&working_set, 2ull * chroma_rows, chroma_stride) &&
                 Raster_AddBytes(&working_set, worker_count, sizeof(Av1DecodeCtx) + AV1_MAX_COEFFS * sizeof(i32)) &&
                 Raster_AddBytes(&working_set, num_tiles, sizeof(Av1Span)) &&
                 Raster_AddBytes(&working_set, (u64)worker_count * (3 * 2 + 1), (u64)mi_cols_padded + mi_rows_padded) &&
                 Raster_AddBytes(&working_set, cdef_rows, cdef_cols) &&
                 Raster_AddBytes(&working_set, (u64)mi_cols_padded * mi_rows_padded,
                                 kAv1MapBytesPer4x4 + (fh->allow_screen_content_tools ? kAv1PaletteMapBytesPer4x4 : 0) +
                                     (fh->allow_intrabc ? kAv1VectorMapBytesPer4x4 : 0));
  if (request->rgba_arena) sizes_ok = sizes_ok && Raster_AddBytes(&working_set, (u64)display_width * display_height, 4);
  if (!sizes_ok || !Raster_WorkingSetOk(working_set)) return Av1_PrepareFail(Av1Failure_PixelLimit, Av1HeaderRefusal_None);

  job->tiles = PushArrayNoZero(arena, Av1Span, num_tiles);
  Av1Failure tile_failure;
  if (!AV1_LocateTiles(frame, job->tiles, &tile_failure)) return Av1_PrepareFail(tile_failure, Av1HeaderRefusal_None);
  job->num_tiles = num_tiles;
  job->worker_count = worker_count;

  // The maps are set up tile by tile (Av1_SetUpTileArea) and the planes superblock by superblock,
  // on the lane that decodes them: the first touch of their pages is shared out with the tiles.
  // A large luma plane starts on a 2 MiB boundary: the arena's first 2 MiB already hold small
  // pages (its header and first pushes), and a plane starting among them would fault its first
  // part in 4 KiB at a time where a fresh range faults in one huge page.
  u64 luma_bytes = (u64)luma_stride * luma_rows;
  u8 *y = (u8 *)ArenaPush(arena, luma_bytes, luma_bytes >= MB(2) ? MB(2) : 8, 0);
  u8 *u = (u8 *)ArenaPush(arena, (u64)chroma_stride * chroma_rows, 8, 0);
  u8 *v = (u8 *)ArenaPush(arena, (u64)chroma_stride * chroma_rows, 8, 0);

  Av1DecodeCtx shared = {};
  shared.fh = fh;
  shared.seq = seq;
  shared.planes[0] = y;
  shared.planes[1] = u;
  shared.planes[2] = v;
  shared.luma_stride = luma_stride;
  shared.chroma_stride = chroma_stride;
  shared.MiCols = fh->MiCols;
  shared.MiRows = fh->MiRows;
  shared.mi_cols_padded = mi_cols_padded;
  shared.mi_rows_padded = mi_rows_padded;
  shared.filter_intra_mode = -1;
  shared.cdef_cols = cdef_cols;
  shared.cdef_rows = cdef_rows;
  shared.cdef_idx = PushArrayNoZero(arena, u8, (u64)cdef_cols * cdef_rows);
  u64 map_count = (u64)mi_cols_padded * mi_rows_padded;
  shared.mi_sizes = PushArrayNoZero(arena, u8, map_count);
  shared.y_modes = PushArrayNoZero(arena, u8, map_count);
  shared.uv_modes = PushArrayNoZero(arena, u8, map_count);
  shared.skips = PushArrayNoZero(arena, u8, map_count);
  shared.is_inters = PushArrayNoZero(arena, u8, map_count);
  shared.tx_sizes = PushArrayNoZero(arena, u8, map_count);
  shared.tx_types = PushArrayNoZero(arena, u8, map_count);
  // Palettes exist only with screen content tools, vectors only with intra block copy.
  if (fh->allow_screen_content_tools) {
    for (u32 p = 0; p < 2; p += 1) {
      shared.palette_sizes[p] = PushArrayNoZero(arena, u8, map_count);
      shared.palette_colors[p] = PushArrayNoZero(arena, u8, map_count * 8);
    }
  }
  if (fh->allow_intrabc) shared.mvs = PushArrayNoZero(arena, i32, map_count * 2);
  shared.current_q_index = fh->base_q_idx;
  shared.cancel = request->cancel;

  if (request->rgba_arena) {
    job->rgba_pixels = Raster_AllocPixels(request->rgba_arena, display_width, display_height, 4, &job->rgba_size);
    if (!job->rgba_pixels) return Av1_PrepareFail(Av1Failure_PixelLimit, Av1HeaderRefusal_None);
    Av1Planes layout = {};
    layout.y = y;
    layout.u = u;
    layout.v = v;
    layout.display_width = display_width;
    layout.display_height = display_height;
    layout.luma_stride = luma_stride;
    layout.chroma_stride = chroma_stride;
    layout.mono_chrome = seq->mono_chrome;
    layout.color_range = seq->color_range;
    layout.subsampling_x = seq->subsampling_x;
    layout.subsampling_y = seq->subsampling_y;
    layout.matrix_coefficients =
        request->matrix_coefficients >= 0 ? (u8)Min(request->matrix_coefficients, 255) : seq->matrix_coefficients;
    AV1_RgbaTargetInit(&job->rgba, &layout, job->rgba_pixels);
    shared.rgba = &job->rgba;
  }

  // The context arrays a tile resets and writes are each lane's own.
  job->lane_ctxs = PushArrayNoZero(arena, Av1DecodeCtx, worker_count);
  for (u32 w = 0; w < worker_count; w += 1) {
    Av1DecodeCtx *ctx = &job->lane_ctxs[w];
    MemoryCopy(ctx, &shared, sizeof(shared));
    for (u32 p = 0; p < 3; p += 1) {
      ctx->above_level_ctx[p] = PushArrayNoZero(arena, u8, mi_cols_padded);
      ctx->left_level_ctx[p] = PushArrayNoZero(arena, u8, mi_rows_padded);
      ctx->above_dc_ctx[p] = PushArray(arena, u8, mi_cols_padded);
      ctx->left_dc_ctx[p] = PushArray(arena, u8, mi_rows_padded);
    }
    ctx->above_txfm_ctx = PushArrayNoZero(arena, u8, mi_cols_padded);
    ctx->left_txfm_ctx = PushArrayNoZero(arena, u8, mi_rows_padded);
    ctx->coeffs = PushArray(arena, i32, AV1_MAX_COEFFS);
    ctx->coeff_level_map = (u8 *)ArenaPush(arena, AV1_LEVEL_MAP_BYTES, 32, 1);
  }
  Av1PrepareResult result = {};
  result.job = job;
  return result;
}

// The tile's area of the maps (their initial values): every superblock of the padded grid
// belongs to one tile, so the tiles together set up all of it. The planes are made grey a
// superblock at a time as the walk reaches them (AV1_DecodeTileSuperblocks).
static void Av1_SetUpTileArea(const Av1DecodeCtx *ctx, u32 tile_row, u32 tile_col) {
  const Av1FrameHeader *fh = ctx->fh;
  u32 c0 = Min(fh->MiColStarts[tile_col] << fh->sbShift, ctx->mi_cols_padded);
  u32 c1 = Min(fh->MiColStarts[tile_col + 1] << fh->sbShift, ctx->mi_cols_padded);
  u32 r0 = Min(fh->MiRowStarts[tile_row] << fh->sbShift, ctx->mi_rows_padded);
  u32 r1 = Min(fh->MiRowStarts[tile_row + 1] << fh->sbShift, ctx->mi_rows_padded);
  if (c0 >= c1 || r0 >= r1) return;
  u64 n = c1 - c0;
  for (u32 r = r0; r < r1; r += 1) {
    u64 at = (u64)r * ctx->mi_cols_padded + c0;
    MemoryZero(ctx->mi_sizes + at, n);
    MemoryZero(ctx->y_modes + at, n);
    MemoryZero(ctx->uv_modes + at, n);
    MemoryZero(ctx->skips + at, n);
    memset(ctx->is_inters + at, 2, n);
    MemoryZero(ctx->tx_sizes + at, n);
    MemoryZero(ctx->tx_types + at, n);
    for (u32 p = 0; p < 2; p += 1) {
      if (!ctx->palette_sizes[p]) continue;
      MemoryZero(ctx->palette_sizes[p] + at, n);
      MemoryZero(ctx->palette_colors[p] + at * 8, n * 8);
    }
    if (ctx->mvs) MemoryZero(ctx->mvs + at * 2, n * 2 * sizeof(i32));
  }
  // The CDEF map as the blocks index it, by 64x64 area (superblock edges fall on them).
  u32 k0 = Min(c0 >> 4, ctx->cdef_cols), k1 = Min((c1 + 15) >> 4, ctx->cdef_cols);
  for (u32 r = r0 >> 4; r < Min((r1 + 15) >> 4, ctx->cdef_rows); r += 1)
    memset(ctx->cdef_idx + (u64)r * ctx->cdef_cols + k0, 255, k1 - k0);
}

// One tile on the calling lane's record: its bounds, the context resets, the symbol decoder and
// the default CDFs. 0 when the cancel flag was seen.
static i32 Av1_DecodeTile(Av1FrameJob *job, Av1DecodeCtx *ctx, u32 t) {
  const Av1FrameHeader *fh = &job->frame.fh;
  u32 row = t / fh->TileCols, col = t % fh->TileCols;
  Av1_SetUpTileArea(ctx, row, col);
  ctx->tile_mi_col_start = Min(fh->MiColStarts[col] << fh->sbShift, fh->MiCols);
  ctx->tile_mi_col_end = Min(fh->MiColStarts[col + 1] << fh->sbShift, fh->MiCols);
  ctx->tile_mi_row_start = Min(fh->MiRowStarts[row] << fh->sbShift, fh->MiRows);
  ctx->tile_mi_row_end = Min(fh->MiRowStarts[row + 1] << fh->sbShift, fh->MiRows);
  // The whole arrays, as the standard's clear_above_context does: the chroma entries of a tile
  // sit at its luma columns halved, and a lane's arrays hold whatever its last tile left.
  u32 cols = ctx->mi_cols_padded, rows = ctx->mi_rows_padded;
  for (u32 p = 0; p < 3; p += 1) {
    MemoryZero(ctx->left_level_ctx[p], rows);
    MemoryZero(ctx->left_dc_ctx[p], rows);
    MemoryZero(ctx->above_level_ctx[p], cols);
    MemoryZero(ctx->above_dc_ctx[p], cols);
  }
  memset(ctx->above_txfm_ctx, 5, cols);
  memset(ctx->left_txfm_ctx, 5, rows);
  // Each tile starts from the frame's q index (the delta q values of a tile do not reach the
  // next), which keeps tiles independent of the order they are decoded in.
  ctx->current_q_index = fh->base_q_idx;
  ctx->filter_intra_mode = -1;
  Av1SymbolDecoder symbol_decoder;
  ctx->sd = &symbol_decoder;
  AV1_SymbolInit(&symbol_decoder, job->tiles[t].data, job->tiles[t].size, fh->disable_cdf_update);
  AV1_InitDefaultCdfs(&ctx->cdfs, fh->base_q_idx);
  // A damaged tile keeps whatever it reconstructed; the frame is still returned.
  i32 finished = AV1_DecodeTileSuperblocks(ctx);
  ctx->sd = nullptr;
  return finished;
}

static void Av1_FillPlanes(const Av1FrameJob *job, Av1Planes *planes) {
  const Av1SequenceHeader *seq = &job->frame.seq;
  const Av1FrameHeader *fh = &job->frame.fh;
  const Av1DecodeCtx *ctx = &job->lane_ctxs[0];
  planes->y = ctx->planes[0];
  planes->u = ctx->planes[1];
  planes->v = ctx->planes[2];
  planes->width = fh->FrameWidth;
  planes->height = fh->FrameHeight;
  planes->luma_stride = ctx->luma_stride;
  planes->chroma_stride = ctx->chroma_stride;
  planes->luma_rows = fh->sbRows << (fh->sbShift + 2);
  planes->chroma_rows = planes->luma_rows >> seq->subsampling_y;
  planes->BitDepth = seq->BitDepth;
  planes->mono_chrome = seq->mono_chrome;
  planes->color_range = seq->color_range;
  planes->subsampling_x = seq->subsampling_x;
  planes->subsampling_y = seq->subsampling_y;
  planes->color_primaries = seq->color_primaries;
  planes->transfer_characteristics = seq->transfer_characteristics;
  planes->matrix_coefficients = seq->matrix_coefficients;
}

i32 AV1_Decode(const Av1DecodeRequest *request, Av1Planes *planes, RasterImage *rgba) {
  // Only lane 0 looks at the arguments; the others follow its broadcast.
  b32 lane0 = LaneIdx() == 0;
  b32 usable = 0;
  u64 arena_start = 0, rgba_start = 0;
  Av1PrepareResult prepared = {};
  if (lane0) {
    if (planes) MemoryZeroStruct(planes);
    if (rgba) MemoryZeroStruct(rgba);
    usable = planes && request && !(request->rgba_arena && !rgba);
    if (usable && (!request->arena || !request->data || request->size == 0)) {
      planes->failure = Av1Failure_Arguments;
      usable = 0;
    }
    if (usable) {
      arena_start = ArenaPos(request->arena);
      rgba_start = request->rgba_arena ? ArenaPos(request->rgba_arena) : 0;
      prepared = Av1_PrepareFrame(request, LaneCount());
    }
  }
  Av1FrameJob *job = (Av1FrameJob *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)prepared.job);
  if (job) {
    u64 lane = LaneIdx();
    // Lanes beyond the tile count have no record and nothing to take.
    if (lane < job->worker_count) {
      Av1DecodeCtx *ctx = &job->lane_ctxs[lane];
      u32 tile = 0;
      while (LaneClaimNext(&job->claims, job->num_tiles, &tile)) {
        if (AtomicLoadU32(&job->cancelled)) continue;
        if (!Av1_DecodeTile(job, ctx, tile)) AtomicStoreU32(&job->cancelled, 1);
      }
    }
    // Every tile is done once the group has met; lane 0 alone reads the outcome, as the job goes
    // with the arena on failure.
    LaneSync();
  }
  u64 outcome = 0;
  if (lane0 && usable) {
    Av1Failure failure = job ? Av1Failure_None : prepared.failure;
    if (job && AtomicLoadU32(&job->cancelled)) failure = Av1Failure_Cancelled;
    if (failure == Av1Failure_None) {
      Av1_FillPlanes(job, planes);
      planes->display_width = request->width >= 1 && request->height >= 1 ? request->width : planes->width;
      planes->display_height = request->width >= 1 && request->height >= 1 ? request->height : planes->height;
      if (rgba && request->rgba_arena) {
        // An alpha plane is an image of its own, not drawn here.
        Raster_SetStillImage(rgba, job->rgba_pixels, job->rgba_size, job->rgba.width, job->rgba.height,
                             Raster_SourceChannels(!planes->mono_chrome, 0), request->format_id);
        rgba->frame_count = 1;
      }
      outcome = 1;
    } else {
      ArenaPopTo(request->arena, arena_start);
      if (request->rgba_arena) ArenaPopTo(request->rgba_arena, rgba_start);
      MemoryZeroStruct(planes);
      planes->failure = failure;
      planes->refusal = job ? Av1HeaderRefusal_None : prepared.refusal;
    }
  }
  return (i32)LaneBroadcastU64(outcome);
}

i32 AV1_DecodeFrame(Arena *arena, const u8 *data, u64 size, u32 width, u32 height, Av1Planes *planes) {
  return AV1_DecodeFrameCancellable(arena, data, size, width, height, nullptr, planes);
}

i32 AV1_DecodeFrameCancellable(Arena *arena, const u8 *data, u64 size, u32 width, u32 height,
                               const u32 *cancel, Av1Planes *planes) {
  Av1DecodeRequest request = {};
  request.arena = arena;
  request.data = data;
  request.size = size;
  request.width = width;
  request.height = height;
  request.cancel = cancel;
  request.matrix_coefficients = -1;
  // The calling thread alone, whatever group it belongs to.
  u64 private_slot = 0;
  LaneCtx saved = LaneCtxBeginSingle(&private_slot);
  i32 ok = AV1_Decode(&request, planes, nullptr);
  LaneCtxRestore(saved);
  return ok;
}
