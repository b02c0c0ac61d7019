// Whole-image JPEG reconstruction shared by a lane group: block reconstruction from coefficient
// buffers, the choice of colour path, row-by-row conversion into the RGBA buffer, progress
// reports, and the conversion of rows while a sequential scan is still being decoded.
#include <immintrin.h>

#include "tw_protocols/raster/jpeg_decoder.h"

#include <immintrin.h>

#include "tw_base/async.h"

enum JpegPath : u32 {
  JpegPath_Gray,     // one component at the image size
  JpegPath_FullRgb,  // three full-size components with ids "R", "G", "B"
  JpegPath_FullCmyk,
  JpegPath_FullYcc,  // YCbCr, darkened by K when a full-size fourth component exists
  JpegPath_Ycc420,   // 4:2:0 at a size of whole MCUs, nearest chroma
  JpegPath_General,  // every component resampled to the image size
};

struct JpegConvertPlan {
  u32 path;
  b32 rgb_ids;
  b32 k_full;
  b32 at_image_size[4];
  JpegResampleTable tables[4];  // for the components not at the image size (general path)
};

static b32 JpegImage_AtImageSize(const JpegDecoder *d, const JpegComponent *c) {
  return c->plane && c->plane_width == d->width && c->plane_height == d->height;
}

static b32 JpegImage_RgbIds(const JpegDecoder *d) {
  return d->component_count >= 3 && d->components[0].id == 'R' && d->components[1].id == 'G' &&
         d->components[2].id == 'B';
}

// The same choice on every lane; only the resample tables are allocated.
static JpegConvertPlan *JpegImage_BuildPlan(JpegDecoder *d, Arena *arena) {
  JpegConvertPlan *plan = PushStruct(arena, JpegConvertPlan);
  const JpegComponent *c = d->components;
  u32 n = d->component_count;
  for (u32 i = 0; i < n; i++) plan->at_image_size[i] = JpegImage_AtImageSize(d, &c[i]);
  plan->rgb_ids = JpegImage_RgbIds(d);
  b32 full = n >= 3 && plan->at_image_size[0] && plan->at_image_size[1] && plan->at_image_size[2];
  plan->k_full = n == 4 && plan->at_image_size[3];
  b32 is420 = n == 3 && !plan->rgb_ids && plan->at_image_size[0] && !full && c[0].h == d->hmax && c[0].v == d->vmax &&
              2 * c[1].h == d->hmax && 2 * c[1].v == d->vmax && 2 * c[2].h == d->hmax && 2 * c[2].v == d->vmax &&
              c[1].plane_width > 0 && c[1].plane_height > 0 && c[2].plane_width > 0 && c[2].plane_height > 0;
  if (n == 1 && plan->at_image_size[0]) {
    plan->path = JpegPath_Gray;
  } else if (full && n == 3 && plan->rgb_ids) {
    plan->path = JpegPath_FullRgb;
  } else if (full && n == 4 && d->adobe_transform == 0 && plan->k_full) {
    plan->path = JpegPath_FullCmyk;
  } else if (full) {
    plan->path = JpegPath_FullYcc;
  } else if (is420) {
    plan->path = JpegPath_Ycc420;
  } else {
    plan->path = JpegPath_General;
    for (u32 i = 0; i < n; i++) {
      if (!plan->at_image_size[i]) JPEG_BuildResampleTable(d, &c[i], d->width, &plan->tables[i], arena);
    }
  }
  return plan;
}

static const u8 *JpegImage_PlaneRow(const JpegComponent *c, i32 y) { return JpegPlaneRow(c, y); }

// Converts image row y into out (width RGBA pixels). `work` holds four rows of width bytes for
// resampled components.
static void JpegImage_ConvertRow(const JpegDecoder *d, const JpegConvertPlan *plan, i32 y, u8 *out, u8 *work) {
  const JpegComponent *c = d->components;
  i32 w = d->width;
  switch (plan->path) {
    case JpegPath_Gray:
      JPEG_GrayRowToRgba(out, JpegImage_PlaneRow(&c[0], y), w);
      return;
    case JpegPath_FullRgb:
      JPEG_RgbRowToRgba(out, JpegImage_PlaneRow(&c[0], y), JpegImage_PlaneRow(&c[1], y), JpegImage_PlaneRow(&c[2], y), w);
      return;
    case JpegPath_FullCmyk:
      JPEG_CmykRowToRgba(out, JpegImage_PlaneRow(&c[0], y), JpegImage_PlaneRow(&c[1], y), JpegImage_PlaneRow(&c[2], y),
                         JpegImage_PlaneRow(&c[3], y), w);
      return;
    case JpegPath_FullYcc:
      JPEG_YccRowToRgba(out, JpegImage_PlaneRow(&c[0], y), JpegImage_PlaneRow(&c[1], y), JpegImage_PlaneRow(&c[2], y),
                        plan->k_full ? JpegImage_PlaneRow(&c[3], y) : 0, w);
      return;
    case JpegPath_Ycc420: {
      i32 cy = Min(y / 2, c[1].plane_height - 1);
      i32 chroma_width = Min(c[1].plane_width, c[2].plane_width);
      JPEG_Ycc420RowToRgba(out, JpegImage_PlaneRow(&c[0], y), JpegImage_PlaneRow(&c[1], cy), JpegImage_PlaneRow(&c[2], cy),
                           w, chroma_width);
      return;
    }
    default:
      break;
  }
  const u8 *rows[4];
  for (u32 i = 0; i < d->component_count; i++) {
    if (plan->at_image_size[i]) {
      rows[i] = JpegImage_PlaneRow(&c[i], y);
    } else {
      u8 *row = work + (u64)i * (u64)w;
      JpegResampleRow(row, d, &c[i], &plan->tables[i], y);
      rows[i] = row;
    }
  }
  switch (d->component_count) {
    case 1:
      JPEG_GrayRowToRgba(out, rows[0], w);
      break;
    case 2:
      for (i32 x = 0; x < w; x++) {
        out[4 * x + 0] = out[4 * x + 1] = out[4 * x + 2] = 0;
        out[4 * x + 3] = 255;
      }
      break;
    case 3:
      if (plan->rgb_ids) {
        JPEG_RgbRowToRgba(out, rows[0], rows[1], rows[2], w);
      } else {
        JPEG_YccRowToRgba(out, rows[0], rows[1], rows[2], 0, w);
      }
      break;
    default:
      if (d->adobe_transform == 0) {
        JPEG_CmykRowToRgba(out, rows[0], rows[1], rows[2], rows[3], w);
      } else {
        JPEG_YccRowToRgba(out, rows[0], rows[1], rows[2], rows[3], w);
      }
      break;
  }
}

// The RGBA buffer of the whole image: the decoder's own when it holds every row, else a new one
// (not cleared) holding a copy of the rows the old one had; kept by the decoder only when a
// progress callback is set.
static u8 *JpegImage_EnsureBuffer(JpegDecoder *d) {
  if (d->rgba && d->rgba_rows >= d->height) return d->rgba;
  if (!Raster_DimensionsOk((u64)d->width, (u64)d->height, 4)) return 0;
  Arena *arena = d->output_arena ? d->output_arena : d->arena;
  u64 row_bytes = (u64)d->width * 4;
  u8 *buffer = (u8 *)ArenaPush(arena, row_bytes * (u64)d->height, 64, 0);
  if (d->rgba && d->rgba_rows > 0) MemoryCopy(buffer, d->rgba, row_bytes * (u64)Min(d->rgba_rows, d->height));
  if (d->progress_fn) {
    d->rgba = buffer;
    d->rgba_rows = d->height;
  }
  return buffer;
}

i32 JpegReconstructRowCount(const JpegDecoder *d, const JpegComponent *c) {
  i32 rows = (JpegComponentTrueSize(d->height, c->v, d->vmax) + 7) / 8;
  return Min(rows, c->block_rows);
}

b32 JpegReconstructBlockRows(JpegDecoder *d, JpegComponent *c, i32 first_row, i32 end_row) {
  if (!c->coefficients) return 0;
  i32 cols = (JpegComponentTrueSize(d->width, c->h, d->hmax) + 7) / 8;
  cols = Min(cols, c->blocks_per_row);
  for (i64 by = first_row; by < end_row; by++) {
    u64 first = (u64)by * (u64)c->blocks_per_row;
    for (i32 bx = 0; bx < cols; bx++) {
      u64 index = first + (u64)bx;
      if (!JPEG_ReconstructBlock(d, c, bx, (i32)by, c->coefficients + 64 * index)) return 0;
    }
  }
  return 1;
}

// Reconstructs the blocks of one component that lie inside the image, over this lane's block
// rows; 0 when a block fails.
static b32 JpegImage_ReconstructComponent(JpegDecoder *d, JpegComponent *c) {
  if (!c->coefficients) return 0;
  Rng1U64 range = LaneRange((u64)JpegReconstructRowCount(d, c));
  return JpegReconstructBlockRows(d, c, (i32)range.min, (i32)range.max);
}

i32 JPEG_DecodeImage(JpegDecoder *decoder, RasterImage *out) {
  JpegDecoder *d = decoder;
  b32 lane0 = LaneIdx() == 0;

  u8 *rgba = 0;
  if (lane0) rgba = JpegImage_EnsureBuffer(d);
  rgba = (u8 *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)rgba);
  if (!rgba) return 0;

  if (d->rgba_complete && d->rgba == rgba) {
    if (lane0) JPEG_FillImage(d, out, rgba);
    return 1;
  }

  if (!d->blocks_reconstructed) {
    for (u32 i = 0; i < d->component_count; i++) {
      b32 failed = !JpegImage_ReconstructComponent(d, &d->components[i]);
      // Every lane reaches this vote, also the one that failed, so none waits for a lane that left.
      if (LaneAnyTrue(failed)) return 0;
    }
  }

  JPEG_InitColorTables();
  JpegConvertPlan *plan = 0;
  if (lane0) plan = JpegImage_BuildPlan(d, d->arena);
  plan = (JpegConvertPlan *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)plan);

  Arena *conflicts[2] = {d->arena, d->output_arena ? d->output_arena : d->arena};
  TempArena scratch = ScratchBegin(conflicts, 2);
  u8 *work = plan->path == JpegPath_General ? PushArrayNoZero(scratch.arena, u8, 4 * (u64)d->width) : 0;
  u64 row_bytes = (u64)d->width * 4;
  i32 band = Max(8 * (i32)d->vmax, 8);
  Rng1U64 rows = LaneRange((u64)d->height);
  for (u64 y = rows.min; y < rows.max; y++) {
    JpegImage_ConvertRow(d, plan, (i32)y, rgba + y * row_bytes, work);
    if (lane0 && d->progress_fn && ((i32)(y + 1) % band == 0 || (i32)(y + 1) == d->height)) {
      d->progress_fn(d->progress_context, rgba, (u32)d->width, (u32)d->height, d->rows_reported, (i32)(y + 1));
      d->rows_reported = (i32)(y + 1);
    }
  }
  ScratchEnd(scratch);

  LaneSync();
  if (lane0) {
    if (d->progress_fn && d->rows_reported < d->height) {
      d->progress_fn(d->progress_context, rgba, (u32)d->width, (u32)d->height, d->rows_reported, d->height);
      d->rows_reported = d->height;
    }
    JPEG_FillImage(d, out, rgba);
  }
  return 1;
}

////////////////////////////////
// Rows converted while a sequential scan runs

// 1 when every source row of output row y lies within the first `decoded` MCU rows.
static b32 JpegImage_RowReady(const JpegDecoder *d, const JpegConvertPlan *plan, i32 y, i32 mcu_rows_done) {
  for (u32 i = 0; i < d->component_count; i++) {
    const JpegComponent *c = &d->components[i];
    i32 decoded = Min(mcu_rows_done * 8 * (i32)c->v, c->plane_height);
    i32 needed;
    if (plan->path == JpegPath_Ycc420 && i > 0) {
      needed = y / 2;
    } else if (plan->path != JpegPath_General || plan->at_image_size[i]) {
      needed = y;
    } else {
      i32 size = Max(1, Min(JpegComponentTrueSize(d->height, c->v, d->vmax), c->plane_height));
      u32 r0, r1;
      u16 weight;
      JpegResamplePosition(y, c->v, d->vmax, size, &r0, &r1, &weight);
      needed = (i32)(weight ? r1 : r0);
    }
    if (needed >= decoded) return 0;
  }
  return 1;
}

// The frames whose sequential scans convert rows as their MCU rows complete.
static b32 JpegImage_ConvertsByMcuRow(const JpegDecoder *d) {
  if (d->component_count != 3 || d->progressive) return 0;
  const JpegComponent *c = d->components;
  b32 layout420 = c[0].h == d->hmax && c[0].v == d->vmax && 2 * c[1].h == d->hmax && 2 * c[1].v == d->vmax &&
                  2 * c[2].h == d->hmax && 2 * c[2].v == d->vmax && !JpegImage_RgbIds(d);
  b32 same = c[0].h == d->hmax && c[0].v == d->vmax && c[1].h == d->hmax && c[1].v == d->vmax && c[2].h == d->hmax &&
             c[2].v == d->vmax;
  return layout420 || same;
}

b32 JPEG_RowsConvertDuringScan(const JpegDecoder *decoder) {
  const JpegDecoder *d = decoder;
  // The scan driver converts during a sequential Huffman scan of two components or more.
  return !d->arithmetic && !d->lossless && !d->hierarchical && d->scan.component_count == d->component_count &&
         JpegImage_ConvertsByMcuRow(d) && d->rgba && d->rgba_rows >= d->height && !d->progress_fn;
}

void JPEG_ConvertMcuRow(JpegDecoder *decoder, i32 mcu_row) {
  JpegDecoder *d = decoder;
  if (!JpegImage_ConvertsByMcuRow(d)) return;
  const JpegComponent *c = d->components;
  i32 y1 = Min(d->height, (mcu_row + 1) * 8 * (i32)d->vmax);
  b32 whole_buffer = d->rgba && d->rgba_rows >= d->height;
  if (d->progress_fn && !whole_buffer) {
    i64 pixels = (i64)d->width * d->height;
    if (pixels < 1 || pixels > 4194304) return;
  }
  if (!d->rgba) {
    if (!d->progress_fn || y1 <= mcu_row * 8 * (i32)d->vmax) return;
    Arena *arena = d->output_arena ? d->output_arena : d->arena;
    d->rgba = (u8 *)ArenaPush(arena, (u64)d->width * (u64)d->height * 4, 64, 0);
    d->rgba_rows = d->height;
  }
  if (d->rgba_rows < d->height) return;
  for (u32 i = 0; i < 3; i++) {
    if (!c[i].plane) return;
  }

  JPEG_InitColorTables();
  if (!d->convert_plan) d->convert_plan = JpegImage_BuildPlan(d, d->arena);
  const JpegConvertPlan *plan = (const JpegConvertPlan *)d->convert_plan;
  i32 first = d->rows_converted;
  i32 end = first;
  while (end < y1 && JpegImage_RowReady(d, plan, end, mcu_row + 1)) end++;
  if (end == first) return;

  Arena *conflicts[2] = {d->arena, d->output_arena ? d->output_arena : d->arena};
  TempArena scratch = ScratchBegin(conflicts, 2);
  u8 *work = plan->path == JpegPath_General ? PushArrayNoZero(scratch.arena, u8, 4 * (u64)d->width) : 0;
  u64 row_bytes = (u64)d->width * 4;
  for (i32 y = first; y < end; y++) JpegImage_ConvertRow(d, plan, y, d->rgba + (u64)y * row_bytes, work);
  ScratchEnd(scratch);
  d->rows_converted = end;
  if (d->progress_fn) {
    d->progress_fn(d->progress_context, d->rgba, (u32)d->width, (u32)d->height, d->rows_reported, end);
    d->rows_reported = end;
  }
  if (end == d->height) d->rgba_complete = 1;
}

////////////////////////////////
// Banded decode shared by a lane group

b32 JpegCanDecodeBanded(const JpegDecoder *decoder) {
  const JpegDecoder *d = decoder;
  if (d->progressive || d->arithmetic || d->lossless || d->hierarchical) return 0;
  if (d->scan.component_count != d->component_count) return 0;
  if (d->component_count == 1) return d->components[0].h == 1 && d->components[0].v == 1;
  return 1;
}

enum JpegBandStatus : u32 {
  JpegBand_Decoded = 1,  // the band is decoded and the scan goes on
  JpegBand_Ended = 2,    // the scan ended within or at the end of the band
  JpegBand_Failed = 3,
};

struct JpegBandSet {
  u8 *stream;
  u64 *row_offset;
  u32 *row_blocks;
  JpegRowStart *row_starts;
};

struct JpegBandPipeline {
  // With five lanes or more lane 0 only walks the data and the others decode the rows; with
  // fewer, lane 0 decodes into the coefficient stream so the others' share stays smaller than
  // its own.
  b32 walk_only;
  i32 band_mcu_rows;
  i32 band_count;
  i32 mcu_rows;
  i32 mcus_across;
  JpegBandSet sets[2];  // lane 0 fills one while the other lanes reconstruct the other
  u32 *status;          // per band, written by lane 0 before the barrier that ends its step
  u32 *failed;          // per step, set by a lane whose reconstruction failed
  u64 outcome;          // after the last band: 0 failed, 1 done, 2 later scans rewrote planes
  u8 *rgba;
  JpegConvertPlan *plan;
};

// The lanes meet once per band, and a lane that waits long at a barrier sleeps for a
// millisecond: a dozen bands keep those sleeps rare.
#define JPEG_BAND_TARGET_COUNT 12

JpegBandPipeline *JpegPrepareBanded(JpegDecoder *d) {
  u8 *rgba = JpegImage_EnsureBuffer(d);
  if (!rgba) return 0;
  JPEG_InitColorTables();
  JpegBandPipeline *p = PushStruct(d->arena, JpegBandPipeline);
  p->rgba = rgba;
  p->plan = JpegImage_BuildPlan(d, d->arena);
  if (d->component_count == 1) {
    p->mcus_across = (JpegComponentTrueSize(d->width, 1, 1) + 7) / 8;
    p->mcu_rows = (JpegComponentTrueSize(d->height, 1, 1) + 7) / 8;
  } else {
    p->mcus_across = (i32)(((i64)d->width + 8 * d->hmax - 1) / (8 * d->hmax));
    p->mcu_rows = (i32)(((i64)d->height + 8 * d->vmax - 1) / (8 * d->vmax));
  }
  p->band_mcu_rows = Max(1, (p->mcu_rows + JPEG_BAND_TARGET_COUNT - 1) / JPEG_BAND_TARGET_COUNT);
  p->band_count = (p->mcu_rows + p->band_mcu_rows - 1) / p->band_mcu_rows;
  u64 blocks_per_mcu = 0;
  for (u32 c = 0; c < d->component_count; c++) {
    blocks_per_mcu += d->component_count == 1 ? 1 : (u64)d->components[c].h * d->components[c].v;
  }
  u64 band_blocks = blocks_per_mcu * (u64)p->mcus_across * (u64)p->band_mcu_rows;
  p->walk_only = LaneCount() >= 5;
  for (u32 set = 0; set < 2; set++) {
    if (p->walk_only) {
      p->sets[set].row_starts = PushArray(d->arena, JpegRowStart, (u64)p->band_mcu_rows);
    } else {
      // Sized for the worst case; only the bytes written are ever touched.
      p->sets[set].stream = PushArrayNoZero(d->arena, u8, PushArraySize_(JPEG_BAND_BLOCK_BYTES, band_blocks));
      p->sets[set].row_offset = PushArray(d->arena, u64, (u64)p->band_mcu_rows);
    }
    p->sets[set].row_blocks = PushArray(d->arena, u32, (u64)p->band_mcu_rows);
  }
  p->status = PushArray(d->arena, u32, (u64)p->band_count);
  p->failed = PushArray(d->arena, u32, (u64)p->band_count + 1);
  return p;
}

// Reconstructs this worker's share of the MCU rows of band `band` from its stream: the blocks of
// a row come in MCU order, each MCU holding its components' blocks in scan order, rows of H.
static b32 JpegImage_ReconstructBand(JpegDecoder *d, const JpegBandPipeline *p, i32 band, const JpegBandSet *set,
                                     u64 worker, u64 workers) {
  i32 first_row = band * p->band_mcu_rows;
  i32 rows = Min(p->band_mcu_rows, p->mcu_rows - first_row);
  if (rows <= 0) return 1;
  if (p->walk_only) {
    Rng1U64 share = LaneRangeOf((u64)rows, worker, workers);
    for (u64 row = share.min; row < share.max; row++) {
      if (!set->row_blocks[row]) continue;
      if (!JpegDecodeMcuRow(d, &set->row_starts[row], first_row + (i32)row, set->row_blocks[row])) return 0;
    }
    return 1;
  }
  const JpegScanHeader *scan = &d->scan;
  b32 single = d->component_count == 1;
  alignas(32) i32 block[64];
  Rng1U64 share = LaneRangeOf((u64)rows, worker, workers);
  for (u64 row = share.min; row < share.max; row++) {
    i32 mcu_row = first_row + (i32)row;
    const u8 *in = set->stream + set->row_offset[row];
    u32 remaining = set->row_blocks[row];
    for (i32 mcu_col = 0; mcu_col < p->mcus_across && remaining; mcu_col++) {
      for (u32 ci = 0; ci < scan->component_count && remaining; ci++) {
        JpegComponent *c = &d->components[scan->component_index[ci]];
        i32 bh = single ? 1 : c->h, bv = single ? 1 : c->v;
        for (i32 y = 0; y < bv && remaining; y++) {
          for (i32 x = 0; x < bh && remaining; x++) {
            for (u32 i = 0; i < 64; i += 8) _mm256_store_si256((__m256i *)(block + i), _mm256_setzero_si256());
            memcpy(&block[0], in, 4);
            u32 n = in[4];
            const u8 *pairs = in + 5;
            for (u32 j = 0; j < n; j++) {
              i16 value;
              memcpy(&value, pairs + 3 * j + 1, 2);
              block[jpeg_zigzag_to_natural[pairs[3 * j] & 63]] = value;
            }
            in += 5 + 3 * n;
            remaining--;
            i32 bx = mcu_col * bh + x, by = mcu_row * bv + y;
            if (!JpegReconstructDecodedBlock(d, c, bx, by, block, n)) return 0;
          }
        }
      }
    }
  }
  return 1;
}

// The end of the rows whose sources lie within the first `mcu_rows_done` MCU rows, from `from`.
static i32 JpegImage_ReadyEnd(const JpegDecoder *d, const JpegConvertPlan *plan, i32 from, i32 mcu_rows_done) {
  i32 y = from;
  while (y < d->height && JpegImage_RowReady(d, plan, y, mcu_rows_done)) y++;
  return y;
}

static void JpegImage_ConvertRows(const JpegDecoder *d, const JpegConvertPlan *plan, u8 *rgba, u64 first, u64 end) {
  Arena *conflicts[2] = {d->arena, d->output_arena ? d->output_arena : d->arena};
  TempArena scratch = ScratchBegin(conflicts, 2);
  u8 *work = plan->path == JpegPath_General ? PushArrayNoZero(scratch.arena, u8, 4 * (u64)d->width) : 0;
  u64 row_bytes = (u64)d->width * 4;
  for (u64 y = first; y < end; y++) JpegImage_ConvertRow(d, plan, (i32)y, rgba + y * row_bytes, work);
  ScratchEnd(scratch);
}

i32 JpegDecodeBanded(JpegDecoder *decoder, JpegBandPipeline *pipeline, RasterImage *out) {
  JpegDecoder *d = decoder;
  JpegBandPipeline *p = pipeline;
  u64 lane = LaneIdx(), lanes = LaneCount();

  // Step k: lane 0 entropy-decodes band k into stream set k & 1; the other lanes reconstruct
  // band k - 1 and convert the rows whose sources lie in the bands before it. One barrier ends
  // each step. Lane 0 ends its last band with the scans that follow (EOI for a well-formed file).
  i32 last_step = p->band_count;
  i32 converted = 0;
  for (i32 k = 0; k <= last_step; k++) {
    i32 ready = k >= 1 ? JpegImage_ReadyEnd(d, p->plan, converted, (k - 1) * p->band_mcu_rows) : converted;
    if (lane == 0) {
      if (k < last_step) {
        const JpegBandSet *set = &p->sets[k & 1];
        d->band_stream = set->stream;
        d->band_stream_used = 0;
        d->band_row_offset = set->row_offset;
        d->band_row_starts = set->row_starts;
        d->band_row_blocks = set->row_blocks;
        MemoryZero(set->row_blocks, (u64)p->band_mcu_rows * sizeof(u32));
        d->band_first_mcu_row = k * p->band_mcu_rows;
        u32 more = 0;
        u64 scan_end = 0;
        u8 scan_marker = 0;
        i32 ok = JPEG_DecodeScan(d, &d->scan, d->scan_data_pos, &scan_end, &scan_marker, &d->resume, p->band_mcu_rows,
                                 &more);
        p->status[k] = !ok ? JpegBand_Failed : more ? JpegBand_Decoded : JpegBand_Ended;
        if (p->status[k] == JpegBand_Ended) {
          // Later scans reconstruct as they decode; one that rewrites planes has every row
          // converted again.
          d->band_stream = 0;
          d->band_row_starts = 0;
          u64 first_scan = d->scan_data_pos;
          b32 rest = JpegDecodeScansAfter(d, scan_marker, scan_end);
          p->outcome = rest ? (d->scan_data_pos != first_scan ? 2 : 1) : 0;
        }
      }
    } else {
      if (k >= 1 && !JpegImage_ReconstructBand(d, p, k - 1, &p->sets[(k - 1) & 1], lane - 1, lanes - 1)) {
        __atomic_store_n(&p->failed[k], 1u, __ATOMIC_RELAXED);
      }
      if (ready > converted) {
        Rng1U64 share = LaneRangeOf((u64)(ready - converted), lane - 1, lanes - 1);
        JpegImage_ConvertRows(d, p->plan, p->rgba, share.min + (u64)converted, share.max + (u64)converted);
      }
    }
    LaneSync();
    converted = ready;
    if (__atomic_load_n(&p->failed[k], __ATOMIC_RELAXED)) return 0;
    if (k < last_step) {
      if (p->status[k] == JpegBand_Failed) return 0;
      if (p->status[k] == JpegBand_Ended) last_step = k + 1;
    }
  }
  if (p->outcome == 0) return 0;

  i32 from = p->outcome == 2 ? 0 : converted;
  Rng1U64 share = LaneRange((u64)(d->height - from));
  JpegImage_ConvertRows(d, p->plan, p->rgba, share.min + (u64)from, share.max + (u64)from);
  LaneSync();
  if (lane == 0) JPEG_FillImage(d, out, p->rgba);
  return 1;
}
