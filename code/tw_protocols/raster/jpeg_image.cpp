// Whole-image JPEG reconstruction shared by a lane group: block reconstruction from coefficient
// buffers, the choice of colour path, row-by-row conversion into the RGBA buffer, progress
// reports, and the conversion of rows while a sequential scan is still being decoded.
#include <immintrin.h>

#include "tw_protocols/raster/jpeg_decoder.h"

#include <immintrin.h>

#include "tw_base/async.h"
#include "tw_os/os_thread.h"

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

// Converts image row y into out (width RGBA pixels) from the planes of components c (the
// decoder's own, or a lane's copy of them). `work` holds four rows of width bytes for resampled
// components.
static void JpegImage_ConvertRow(const JpegDecoder *d, const JpegComponent *c, const JpegConvertPlan *plan, i32 y,
                                 u8 *out, u8 *work) {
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
  if (!c->coefficients && !c->narrow_coefficients) return 0;
  i32 cols = (JpegComponentTrueSize(d->width, c->h, d->hmax) + 7) / 8;
  cols = Min(cols, c->blocks_per_row);
  alignas(32) i32 wide[64];
  for (i64 by = first_row; by < end_row; by++) {
    u64 first = (u64)by * (u64)c->blocks_per_row;
    for (i32 bx = 0; bx < cols; bx++) {
      u64 index = first + (u64)bx;
      const i32 *block = c->coefficients ? c->coefficients + 64 * index : wide;
      if (!c->coefficients) {
        // Narrow blocks are widened: the same values through the same reconstruction.
        const i16 *narrow = c->narrow_coefficients + 64 * index;
        for (u32 i = 0; i < 64; i += 8) {
          __m128i v = _mm_loadu_si128((const __m128i *)(narrow + i));
          _mm256_store_si256((__m256i *)(wide + i), _mm256_cvtepi16_epi32(v));
        }
      }
      if (!JPEG_ReconstructBlock(d, c, bx, (i32)by, block)) return 0;
    }
  }
  return 1;
}

// Reconstructs the blocks of one component that lie inside the image, over this lane's block
// rows; 0 when a block fails.
static b32 JpegImage_ReconstructComponent(JpegDecoder *d, JpegComponent *c) {
  if (!c->coefficients && !c->narrow_coefficients) return 0;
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
    JpegImage_ConvertRow(d, d->components, plan, (i32)y, rgba + y * row_bytes, work);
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
// Rows converted by a lane group while the last scans run

b32 JpegPrepareRowConversion(JpegDecoder *d) {
  if (!d->rgba || d->rgba_rows < d->height || d->progress_fn) return 0;
  JPEG_InitColorTables();
  d->convert_plan = JpegImage_BuildPlan(d, d->arena);
  return 1;
}

i32 JpegConvertSourceRow(const JpegDecoder *d, u32 component, i32 y) {
  const JpegConvertPlan *plan = (const JpegConvertPlan *)d->convert_plan;
  const JpegComponent *c = &d->components[component];
  if (plan->path == JpegPath_Ycc420 && component > 0) return Min(y / 2, c->plane_height - 1);
  if (plan->path != JpegPath_General || plan->at_image_size[component]) return y;
  i32 size = Max(1, Min(JpegComponentTrueSize(d->height, c->v, d->vmax), c->plane_height));
  u32 r0, r1;
  u16 weight;
  JpegResamplePosition(y, c->v, d->vmax, size, &r0, &r1, &weight);
  return (i32)Max(r0, r1);
}

static void JpegImage_ConvertRows(const JpegDecoder *d, const JpegComponent *c, const JpegConvertPlan *plan, u8 *rgba,
                                  u64 first, u64 end) {
  Arena *conflicts[2] = {d->arena, d->output_arena ? d->output_arena : d->arena};
  TempArena scratch = ScratchBegin(conflicts, 2);
  u8 *work = plan->path == JpegPath_General ? PushArrayNoZero(scratch.arena, u8, 4 * (u64)d->width) : 0;
  u64 row_bytes = (u64)d->width * 4;
  for (u64 y = first; y < end; y++) JpegImage_ConvertRow(d, c, plan, (i32)y, rgba + y * row_bytes, work);
  ScratchEnd(scratch);
}

void JpegConvertRows(JpegDecoder *d, i32 first, i32 end) {
  JpegImage_ConvertRows(d, d->components, (const JpegConvertPlan *)d->convert_plan, d->rgba, (u64)first, (u64)end);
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

  JpegConvertRows(d, first, end);
  d->rows_converted = end;
  if (d->progress_fn) {
    d->progress_fn(d->progress_context, d->rgba, (u32)d->width, (u32)d->height, d->rows_reported, end);
    d->rows_reported = end;
  }
  if (end == d->height) d->rgba_complete = 1;
}

////////////////////////////////
// Pipelined decode shared by a lane group

b32 JpegCanDecodeBanded(const JpegDecoder *decoder) {
  const JpegDecoder *d = decoder;
  if (d->progressive || d->arithmetic || d->lossless || d->hierarchical) return 0;
  if (d->scan.component_count != d->component_count) return 0;
  if (d->component_count == 1) return d->components[0].h == 1 && d->components[0].v == 1;
  return 1;
}

// When the lanes cannot share the scan's entropy decoding (see JpegChunk), lane 0
// entropy-decodes band after band (a few MCU rows, about 32 image rows) into a ring of
// coefficient blocks; the other lanes each take the next decoded band, reconstruct it into ring
// planes of the same depth and convert the output rows whose last source row lies in it. Each
// band hands over through words of its own (decoded, reconstructed, converted) that a waiter
// spins on briefly and then sleeps on, so a publisher only wakes a lane that waits for that very
// band.
// A band's blocks in decoding order: 64 i16 entries each (AC coefficients at their zigzag
// positions; lane 0 writes only the nonzero ones, so the reconstructing lane zeroes what it read)
// and the DC values. Lane 0's serial work per coefficient stays one store.
struct JpegPipeSlot {
  i16 *coef;
  i32 *dc;
};

// Bands in flight: slack enough that a worker woken late on a loaded machine does not hold lane 0
// back, while the streams and planes of the ring stay within a few MiB.
#define JPEG_PIPE_RING 8
// Image rows of a band: fewer, larger hand-overs than one per MCU row, still many per image.
#define JPEG_PIPE_BAND_ROWS 32
// Entropy-coded bytes of a chunk decoded by a lane of its own: enough that the few MCUs a chunk
// decodes before it falls into step stay a small part of it. The fuzz build sets a smaller one.
#ifndef JPEG_PIPE_CHUNK_BYTES
#define JPEG_PIPE_CHUNK_BYTES (16 * 1024)
#endif

// The states of a row's word.
enum : u32 {
  JpegPipe_Empty = 0,
  JpegPipe_Done = 1,
  JpegPipe_Sleeping = 2,  // still empty, and a waiter sleeps on it
  JpegPipe_Stopped = 3,   // decoded word only: lane 0 stopped before the row (damaged or cut scan)
};

struct JpegBandPipeline {
  i32 mcu_rows;
  i32 mcus_across;
  i32 band_rows;        // MCU rows of a band
  i32 bands;
  u32 ring;             // bands
  u32 blocks_per_row;   // blocks of one whole MCU row
  JpegPipeSlot *slots;  // band b in slot b % ring
  i32 *convert_start;   // bands + 1 entries: the output rows of band b's worker begin here
  i32 *first_source;    // per band: the lowest band its output rows read
  i32 *last_reader;     // per band k: the highest band whose output rows read k
  u32 *decoded;         // per band, the words of the three hand-overs
  u32 *reconstructed;
  u32 *converted;
  u32 *slot_zeroed;     // per slot after the first: its blocks were zeroed by a worker
  u64 slot_blocks;      // blocks of a slot
  // Room for a chunk per lane when the lanes may share the scan's entropy decoding (none when the
  // scan has restart intervals or blocks that share their tables); chunk_count of them are cut
  // once the lanes have found where the scan's data ends (none when it holds fill bytes, has no
  // end or is short). Lane 0 decodes bands only when there are none or they fail to join.
  JpegChunk *chunks;
  u32 chunk_room;
  u32 chunk_count;
  u32 chunks_joined;  // the chunks of the last run when they joined, else 0
  u64 *marker_at;     // per lane: the first marker in its part of the data, or ~0
  alignas(64) u32 next_band;  // the next band a worker takes
  alignas(64) u32 next_convert;  // the next band a lane converts, once the chunks joined
  alignas(64) u32 failed;     // a block failed to reconstruct
  u32 converted_prefix;       // bands converted, counted from the top (only with rows_ready)
  alignas(64) u32 workers_done;  // lanes other than 0 past their work
  u32 outcome;                   // lane 0's verdict, read by the others after the closing barrier
  u32 *rows_ready;
  u64 scan_end;  // after the last row: where the scan ended, and the marker that ended it
  u8 scan_marker;
  u8 *rgba;
  JpegConvertPlan *plan;
  JpegComponent components[4];  // the decoder's, as the pipeline starts
};

static void JpegPipe_Publish(u32 *word, u32 state) {
  if (__atomic_exchange_n(word, state, __ATOMIC_ACQ_REL) == JpegPipe_Sleeping) OS_AddressWakeAll(word);
}

// Waits until the row's word leaves the empty states and returns the state it holds. A sleeper
// marks the word before sleeping on it; the kernel compares the mark under its own lock, so a
// publisher that replaced it in between is never missed.
static u32 JpegPipe_Wait(u32 *word) {
  for (u32 spins = 0;; spins++) {
    u32 state = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    if (state != JpegPipe_Empty && state != JpegPipe_Sleeping) return state;
    // Short: idle workers spinning long take the processor from lane 0 on a loaded machine.
    if (spins < 256) {
      _mm_pause();
      continue;
    }
    u32 expected = JpegPipe_Empty;
    if (state == JpegPipe_Sleeping ||
        __atomic_compare_exchange_n(word, &expected, (u32)JpegPipe_Sleeping, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      OS_AddressWait(word, JpegPipe_Sleeping);
    }
  }
}

// The MCU row holding source row `row` of component c.
static i32 JpegPipe_McuRowOf(const JpegDecoder *d, const JpegComponent *c, i32 row) {
  i32 rows_per_mcu = 8 * (d->component_count == 1 ? 1 : (i32)c->v);
  return row / rows_per_mcu;
}

// The lowest and highest MCU rows output row y reads (as JpegImage_ConvertRow reads them).
static void JpegPipe_RowSources(const JpegDecoder *d, const JpegConvertPlan *plan, i32 y, i32 *out_lo, i32 *out_hi) {
  i32 lo = 0x7FFFFFFF, hi = 0;
  for (u32 i = 0; i < d->component_count; i++) {
    const JpegComponent *c = &d->components[i];
    i32 r0, r1;
    if (plan->path == JpegPath_Ycc420 && i > 0) {
      r0 = r1 = Min(y / 2, c->plane_height - 1);
    } else if (plan->path != JpegPath_General || plan->at_image_size[i]) {
      r0 = r1 = y;
    } else {
      i32 size = Max(1, Min(JpegComponentTrueSize(d->height, c->v, d->vmax), c->plane_height));
      u32 a, b;
      u16 weight;
      JpegResamplePosition(y, c->v, d->vmax, size, &a, &b, &weight);
      r0 = (i32)a;
      r1 = (i32)(weight ? b : a);
    }
    lo = Min(lo, JpegPipe_McuRowOf(d, c, Min(r0, r1)));
    hi = Max(hi, JpegPipe_McuRowOf(d, c, Max(r0, r1)));
  }
  *out_lo = lo;
  *out_hi = hi;
}

// The first marker in [from, to) of the data: the position of an FF not followed by 00 (a
// stuffed FF 00 may straddle `to`), or ~0.
static u64 JpegPipe_FirstMarker(const u8 *data, u64 size, u64 from, u64 to) {
  u64 pos = from;
  while (pos < to) {
    const u8 *ff = (const u8 *)memchr(data + pos, 0xFF, to - pos);
    if (!ff) return ~0ull;
    u64 q = (u64)(ff - data);
    if (q + 1 >= size || data[q + 1] != 0x00) return q;
    pos = q + 2;
  }
  return ~0ull;
}

// Gives each lane room for a chunk of the scan's entropy-coded data (see JpegChunk): the scan
// runs at most to the end of the file, so a chunk holds at most 1 / lanes of that, or under
// two of the smallest chunks when there are fewer than lanes.
// 1 when the lanes may share the scan's entropy decoding.
static b32 JpegPipe_MayShareEntropy(const JpegDecoder *d) {
  if (LaneCount() < 2 || d->restart_interval || d->scan_data_pos >= d->size) return 0;
  // Blocks that all share their tables decode alike in any place of the MCU: a chunk that guessed
  // the place wrong would never fall into step.
  const JpegScanHeader *scan = &d->scan;
  u32 blocks = 0;
  b32 alike = 1;
  for (u32 ci = 0; ci < scan->component_count; ci++) {
    const JpegComponent *c = &d->components[scan->component_index[ci]];
    const JpegComponent *c0 = &d->components[scan->component_index[0]];
    blocks += scan->component_count == 1 ? 1 : (u32)c->h * c->v;
    alike = alike && c->td == c0->td && c->ta == c0->ta;
  }
  if (blocks > 1 && alike) return 0;
  return (d->size - d->scan_data_pos) / JPEG_PIPE_CHUNK_BYTES >= 2;
}

// A chunk record per lane; each lane gives its chunk room once the chunks are cut.
static void JpegPipe_RoomForChunks(JpegDecoder *d, JpegBandPipeline *p) {
  u64 lanes = LaneCount();
  JpegChunk *chunks = PushArray(d->arena, JpegChunk, lanes);
  u64 *marker_at = PushArray(d->arena, u64, lanes);
  if (!chunks || !marker_at) return;
  p->chunks = chunks;
  p->marker_at = marker_at;
  p->chunk_room = (u32)lanes;
}

// A lane's room for its chunk's stream and MCU records, on its own scratch arena (whose pages
// stay from one decode to the next); the chunk is dead without it.
static void JpegPipe_ChunkRoom(const JpegBandPipeline *p, JpegChunk *c, Arena *arena) {
  // A stream takes about four bytes per byte of data; one of smooth blocks more, and a chunk
  // that runs out of room gives the decode back to lane 0.
  c->stream_cap = Min(8 * (c->end - c->start) + (256 << 10), (u64)U32Max);
  c->stream = PushArrayNoZero(arena, u8, c->stream_cap);
  c->mcu_cap = (u64)p->mcus_across * (u64)p->mcu_rows + 2;
  c->mcus = PushArrayNoZero(arena, JpegChunkMcu, c->mcu_cap);
  c->room_missing = !c->stream || !c->mcus;
}

// Every lane: finds the first marker in its part of the data after the scan's start, then, past
// the group's barrier, cuts the same chunks from the first one found (their ends and starts). The
// count of chunks, 0 when the lanes cannot share the scan.
static u32 JpegPipe_CutChunks(JpegDecoder *d, JpegBandPipeline *p) {
  u64 lanes = p->chunk_room;
  u64 idx = LaneIdx();
  u64 start = d->scan_data_pos;
  Rng1U64 part = LaneRangeOf(d->size - start, idx, lanes);
  p->marker_at[idx] = JpegPipe_FirstMarker(d->data, d->size, start + part.min, start + part.max);
  LaneSync();
  u64 end = ~0ull;
  for (u64 j = 0; j < lanes && end == ~0ull; j++) end = p->marker_at[j];
  // No end (a cut file), or fill bytes before the marker.
  if (end == ~0ull || end + 1 >= d->size || d->data[end + 1] == 0xFF || end <= start) return 0;
  u64 count = Min(lanes, (end - start) / JPEG_PIPE_CHUNK_BYTES);
  if (count < 2) return 0;
  if (idx < count) {
    JpegChunk *c = &p->chunks[idx];
    u64 step = (end - start) / count;
    c->start = start + step * idx;
    if (idx > 0 && d->data[c->start - 1] == 0xFF) c->start++;  // not on a stuffed zero
    c->end = end;
    if (idx + 1 < count) {
      c->end = start + step * (idx + 1);
      if (d->data[c->end - 1] == 0xFF) c->end++;
    }
  }
  return (u32)count;
}

JpegBandPipeline *JpegPrepareBanded(JpegDecoder *d) {
  JpegBandPipeline *p = PushStruct(d->arena, JpegBandPipeline);
  if (d->component_count == 1) {
    p->mcus_across = (JpegComponentTrueSize(d->width, 1, 1) + 7) / 8;
    p->mcu_rows = (JpegComponentTrueSize(d->height, 1, 1) + 7) / 8;
  } else {
    p->mcus_across = (i32)(((i64)d->width + 8 * d->hmax - 1) / (8 * d->hmax));
    p->mcu_rows = (i32)(((i64)d->height + 8 * d->vmax - 1) / (8 * d->vmax));
  }
  if (p->mcu_rows < 1 || p->mcus_across < 1) return 0;
  i32 mcu_height = d->component_count == 1 ? 8 : 8 * (i32)d->vmax;
  p->band_rows = Max(1, JPEG_PIPE_BAND_ROWS / mcu_height);
  p->bands = (p->mcu_rows + p->band_rows - 1) / p->band_rows;
  // Planes of every row when the lanes may share the entropy decoding: every band is then
  // decoded at once, and the lanes reconstruct them all before they convert any.
  b32 share = JpegPipe_MayShareEntropy(d);
  d->plane_ring_mcu_rows = share ? (u32)p->mcu_rows : JPEG_PIPE_RING * (u32)p->band_rows;
  d->planes_written_whole = 1;
  if (!JPEG_AllocComponentPlanes(d)) return 0;
  u8 *rgba = JpegImage_EnsureBuffer(d);
  if (!rgba) return 0;
  JPEG_InitColorTables();
  p->rgba = rgba;
  p->plan = JpegImage_BuildPlan(d, d->arena);

  // Which worker converts which output rows: those whose highest source row lies in its band
  // (kept in order when a row reads less far than the one before it).
  i32 n = p->bands;
  p->convert_start = PushArray(d->arena, i32, (u64)n + 1);
  p->first_source = PushArray(d->arena, i32, (u64)n);
  p->last_reader = PushArray(d->arena, i32, (u64)n);
  for (i32 m = 0; m < n; m++) p->first_source[m] = m;
  i32 group = 0, span = 0;
  for (i32 y = 0; y < d->height; y++) {
    i32 lo, hi;
    JpegPipe_RowSources(d, p->plan, y, &lo, &hi);
    lo /= p->band_rows;
    hi = Min(hi / p->band_rows, n - 1);
    while (group < hi) p->convert_start[++group] = y;
    p->first_source[group] = Min(p->first_source[group], lo);
    span = Max(span, group - p->first_source[group]);
  }
  while (group < n) p->convert_start[++group] = d->height;
  for (i32 k = 0; k < n; k++) p->last_reader[k] = k;
  for (i32 m = 0; m < n; m++) {
    for (i32 k = Max(0, p->first_source[m]); k < m; k++) p->last_reader[k] = Max(p->last_reader[k], m);
  }
  // The ring holds every band a conversion reads and the bands decoded ahead of it.
  p->ring = (u32)Max(JPEG_PIPE_RING, span + 3);
  if (p->ring != JPEG_PIPE_RING && !share) {
    d->plane_ring_mcu_rows = p->ring * (u32)p->band_rows;
    if (!JPEG_AllocComponentPlanes(d)) return 0;
  }

  u64 blocks_per_mcu = 0;
  for (u32 c = 0; c < d->component_count; c++) {
    blocks_per_mcu += d->component_count == 1 ? 1 : (u64)d->components[c].h * d->components[c].v;
  }
  u64 row_blocks = blocks_per_mcu * (u64)p->mcus_across;
  if (row_blocks > U32Max) return 0;
  p->blocks_per_row = (u32)row_blocks;
  p->slots = PushArray(d->arena, JpegPipeSlot, p->ring);
  for (u32 i = 0; i < p->ring; i++) {
    // Slot 0 is zeroed here; the workers zero the others as the decode starts.
    u64 blocks = row_blocks * (u64)p->band_rows;
    p->slot_blocks = blocks;
    p->slots[i].coef = (i16 *)ArenaPush(d->arena, PushArraySize_(64 * sizeof(i16), blocks), 64, i == 0);
    p->slots[i].dc = PushArrayNoZero(d->arena, i32, blocks);
    if (!p->slots[i].coef || !p->slots[i].dc) return 0;
  }
  memcpy(p->components, d->components, sizeof(p->components));
  p->decoded = PushArray(d->arena, u32, (u64)n);
  p->reconstructed = PushArray(d->arena, u32, (u64)n);
  p->converted = PushArray(d->arena, u32, (u64)n);
  p->slot_zeroed = PushArray(d->arena, u32, p->ring);
  if (share) JpegPipe_RoomForChunks(d, p);
  return p;
}

// Reconstructs MCU row mcu_row from its blocks in the band's slot (from block `first` on): the
// blocks come in MCU order, each MCU holding its components' blocks in scan order, rows of H.
// Each block's entries are zeroed again once read, ready for the band that reuses the slot.
static b32 JpegPipe_ReconstructRow(JpegDecoder *d, JpegComponent *comps, const JpegBandPipeline *p, i32 mcu_row,
                                   const JpegPipeSlot *slot, u64 first) {
  const JpegScanHeader *scan = &d->scan;
  b32 single = d->component_count == 1;
  i16 *zz = slot->coef + 64 * first;
  const i32 *dc = slot->dc + first;
  alignas(32) i32 block[64];
  for (u32 i = 0; i < 64; i += 8) _mm256_store_si256((__m256i *)(block + i), _mm256_setzero_si256());
  const __m256i zero = _mm256_setzero_si256();
  for (i32 mcu_col = 0; mcu_col < p->mcus_across; mcu_col++) {
    for (u32 ci = 0; ci < scan->component_count; ci++) {
      JpegComponent *c = &comps[scan->component_index[ci]];
      i32 bh = single ? 1 : c->h, bv = single ? 1 : c->v;
      for (i32 y = 0; y < bv; y++) {
        for (i32 x = 0; x < bh; x++) {
          // The entries into registers, the slot zeroed, and bit k of `ac` set when the AC
          // entry at zigzag position k is nonzero.
          alignas(32) i16 entries[64];
          u64 ac = 0;
          for (u32 q = 0; q < 4; q++) {
            __m256i v = _mm256_load_si256((const __m256i *)(zz + 16 * q));
            _mm256_store_si256((__m256i *)(entries + 16 * q), v);
            _mm256_store_si256((__m256i *)(zz + 16 * q), zero);
            __m256i is_zero = _mm256_cmpeq_epi16(v, zero);
            // packs interleaves the halves: bytes 0-7 and 16-23 stand for entries 0-7 and 8-15.
            u32 m = ~(u32)_mm256_movemask_epi8(_mm256_packs_epi16(is_zero, is_zero));
            ac |= (u64)((m & 0xFF) | ((m >> 8) & 0xFF00)) << (16 * q);
          }
          ac &= ~1ull;
          block[0] = *dc;
          for (u64 rest = ac; rest; rest &= rest - 1) {
            u32 k = (u32)__builtin_ctzll(rest);
            block[jpeg_zigzag_to_natural[k]] = entries[k];
          }
          zz += 64;
          dc++;
          i32 bx = mcu_col * bh + x, by = mcu_row * bv + y;
          b32 ok = JpegReconstructDecodedBlock(d, c, bx, by, block, ac ? 63 : 0);
          for (u64 rest = ac; rest; rest &= rest - 1) block[jpeg_zigzag_to_natural[__builtin_ctzll(rest)]] = 0;
          if (!ok) return 0;
        }
      }
    }
  }
  return 1;
}

// Reconstructs MCU row mcu_row from the joined chunks: each MCU's blocks from the stream of the
// chunk that holds it, DC values made true by the chunk's offsets (0 when one leaves the i32
// range, where the serial decode fails).
static b32 JpegPipe_ReconstructChunkRow(JpegDecoder *d, JpegComponent *comps, const JpegBandPipeline *p,
                                        i32 mcu_row) {
  const JpegScanHeader *scan = &d->scan;
  b32 single = d->component_count == 1;
  u64 g = (u64)mcu_row * (u64)p->mcus_across;
  u32 j = 0;
  while (j + 1 < p->chunk_count && p->chunks[j + 1].base <= g) j++;
  const JpegChunk *chunk = &p->chunks[j];
  const u8 *in = chunk->stream + chunk->mcus[chunk->first + g - chunk->base].offset;
  alignas(32) i32 block[64];
  for (u32 i = 0; i < 64; i += 8) _mm256_store_si256((__m256i *)(block + i), _mm256_setzero_si256());
  for (i32 mcu_col = 0; mcu_col < p->mcus_across; mcu_col++, g++) {
    if (j + 1 < p->chunk_count && p->chunks[j + 1].base == g) {
      chunk = &p->chunks[++j];
      in = chunk->stream + chunk->mcus[chunk->first].offset;
    }
    for (u32 ci = 0; ci < scan->component_count; ci++) {
      u32 index = scan->component_index[ci];
      JpegComponent *c = &comps[index];
      i32 bh = single ? 1 : c->h, bv = single ? 1 : c->v;
      for (i32 y = 0; y < bv; y++) {
        for (i32 x = 0; x < bh; x++) {
          i32 dc;
          memcpy(&dc, in, 4);
          i64 value = (i64)dc + chunk->dc_offset[index];
          if (value > 0x7FFFFFFF || value < -(i64)0x80000000) return 0;
          block[0] = (i32)value;
          u32 count = in[4];
          const u8 *pairs = in + 5;
          for (u32 k = 0; k < count; k++) {
            i16 v;
            memcpy(&v, pairs + 3 * k + 1, 2);
            block[jpeg_zigzag_to_natural[pairs[3 * k] & 63]] = v;
          }
          i32 bx = mcu_col * bh + x, by = mcu_row * bv + y;
          b32 ok = JpegReconstructDecodedBlock(d, c, bx, by, block, count);
          for (u32 k = 0; k < count; k++) block[jpeg_zigzag_to_natural[pairs[3 * k] & 63]] = 0;
          in = pairs + 3 * count;
          if (!ok) return 0;
        }
      }
    }
  }
  return 1;
}

// Lane 0, after every chunk decoded its own part and carried on into the next: follows the true
// decode from the scan's start through the links, gives each chunk its first MCU, its index in
// the scan and its DC offsets, and checks the scan's end as the serial decode does. 0 when the
// chunks do not join into exactly the serial decode of every MCU.
static b32 JpegPipe_JoinChunks(JpegDecoder *d, JpegBandPipeline *p) {
  u64 total = (u64)p->mcus_across * (u64)p->mcu_rows;
  u64 base = 0;
  i64 offset[4] = {};
  for (u32 j = 0; j < p->chunk_count; j++) {
    JpegChunk *c = &p->chunks[j];
    b32 last = j + 1 == p->chunk_count;
    // The last chunk's carried-on decode runs into the data's end; it is never linked.
    if (c->dead && !last) return 0;
    u64 first = 0;
    if (j == 0) {
      // A failure at the very first MCU also leaves chain_start 0: the first record then marks
      // where the decode started again, not the scan's start.
      if (c->chain_start != 0 || c->mcu_count == 0 || c->mcus[0].chain) return 0;
    } else {
      // Before its last restart the chunk's decode failed where the true one would have (the
      // last chunk's may also fail past the scan's last MCU: its MCUs are checked below).
      if (c->link == ~0ull || (!last && c->link < c->chain_start)) return 0;
      first = c->link;
      for (u32 i = 0; i < 4; i++) offset[i] += (i64)c->link_dc[i] - c->mcus[first].dc[i];
    }
    u64 count = c->mcu_count - first;
    if (last) {
      if (base > total || first + (total - base) > c->own_mcus) return 0;
      count = total - base;
      for (u64 i = first + 1; i < first + count; i++) {
        if (c->mcus[i].chain) return 0;
      }
    }
    c->first = first;
    c->base = base;
    memcpy(c->dc_offset, offset, sizeof(offset));
    base += count;
    if (base > total) return 0;
  }
  if (base != total) return 0;
  // The last MCU row decoded once more from its start, for the state the scan ends with.
  u64 g = total - (u64)p->mcus_across;
  u32 j = p->chunk_count - 1;
  while (j > 0 && p->chunks[j].base > g) j--;
  const JpegChunk *c = &p->chunks[j];
  const JpegChunkMcu *m = &c->mcus[c->first + g - c->base];
  return JpegChunkFinish(d, m->key, m->dc, (u64)p->mcus_across, &p->scan_end, &p->scan_marker);
}

void JpegPipelineReportRows(JpegBandPipeline *pipeline, u32 *rows_ready) { pipeline->rows_ready = rows_ready; }

u32 JpegPipelineChunksJoined(const JpegBandPipeline *pipeline) { return pipeline->chunks_joined; }

// Moves the converted prefix on over the rows done and raises the reported row count to it. A
// worker whose compare-exchange fails looks again from where the winner left the prefix.
static void JpegPipe_ReportRows(JpegBandPipeline *p) {
  u32 prefix = __atomic_load_n(&p->converted_prefix, __ATOMIC_ACQUIRE);
  for (;;) {
    u32 end = prefix;
    while (end < (u32)p->bands && __atomic_load_n(&p->converted[end], __ATOMIC_ACQUIRE) == JpegPipe_Done) end++;
    if (end == prefix) return;
    if (!__atomic_compare_exchange_n(&p->converted_prefix, &prefix, end, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      continue;
    }
    u32 rows = (u32)p->convert_start[end];
    u32 shown = __atomic_load_n(p->rows_ready, __ATOMIC_ACQUIRE);
    while (shown < rows &&
           !__atomic_compare_exchange_n(p->rows_ready, &shown, rows, 0, __ATOMIC_RELEASE, __ATOMIC_ACQUIRE)) {
    }
    if (shown < rows) Async_ReportProgress();
    prefix = end;
  }
}

// A worker's loop: the next band once lane 0 has decoded it, its reconstruction, then the
// conversion of its output rows once the bands they read above it are reconstructed too. Ends
// when the bands run out or lane 0 stopped before the band taken; bands before a stop are
// finished, since later workers may wait for them.
static void JpegPipe_Work(JpegDecoder *d, JpegBandPipeline *p) {
  // The components' planes and sampling, away from the DC predictions lane 0 writes beside them
  // for every block.
  JpegComponent comps[4];
  memcpy(comps, p->components, sizeof(comps));
  for (;;) {
    u32 m = __atomic_fetch_add(&p->next_band, 1u, __ATOMIC_RELAXED);
    if (m >= (u32)p->bands) return;
    if (JpegPipe_Wait(&p->decoded[m]) != JpegPipe_Done) return;
    const JpegPipeSlot *slot = &p->slots[m % p->ring];
    i32 first_row = (i32)m * p->band_rows;
    i32 rows = Min(p->band_rows, p->mcu_rows - first_row);
    for (i32 r = 0; r < rows; r++) {
      if (!JpegPipe_ReconstructRow(d, comps, p, first_row + r, slot, (u64)r * p->blocks_per_row)) {
        __atomic_store_n(&p->failed, 1u, __ATOMIC_RELAXED);
      }
    }
    JpegPipe_Publish(&p->reconstructed[m], JpegPipe_Done);
    for (i32 k = Max(0, p->first_source[m]); k < (i32)m; k++) JpegPipe_Wait(&p->reconstructed[k]);
    JpegImage_ConvertRows(d, comps, p->plan, p->rgba, (u64)p->convert_start[m], (u64)p->convert_start[m + 1]);
    JpegPipe_Publish(&p->converted[m], JpegPipe_Done);
    if (p->rows_ready) JpegPipe_ReportRows(p);
  }
}

// Every lane once the chunks joined: every band reconstructed from the chunks' streams into the
// planes (which then hold every row), then, past the group's barrier, every band's rows
// converted. Bands are taken one at a time, so a lane held up on a busy machine holds up one.
static void JpegPipe_WorkJoined(JpegDecoder *d, JpegBandPipeline *p) {
  JpegComponent comps[4];
  memcpy(comps, p->components, sizeof(comps));
  for (;;) {
    u32 m = __atomic_fetch_add(&p->next_band, 1u, __ATOMIC_RELAXED);
    if (m >= (u32)p->bands) break;
    i32 first_row = (i32)m * p->band_rows;
    i32 rows = Min(p->band_rows, p->mcu_rows - first_row);
    for (i32 r = 0; r < rows; r++) {
      if (!JpegPipe_ReconstructChunkRow(d, comps, p, first_row + r)) __atomic_store_n(&p->failed, 1u, __ATOMIC_RELAXED);
    }
  }
  LaneSync();
  for (;;) {
    u32 m = __atomic_fetch_add(&p->next_convert, 1u, __ATOMIC_RELAXED);
    if (m >= (u32)p->bands) break;
    JpegImage_ConvertRows(d, comps, p->plan, p->rgba, (u64)p->convert_start[m], (u64)p->convert_start[m + 1]);
    JpegPipe_Publish(&p->converted[m], JpegPipe_Done);
    if (p->rows_ready) JpegPipe_ReportRows(p);
  }
}

// Lane 0's part: the scan one band at a time into the ring, each slot reused once every
// conversion that reads its band is done. 1 when every row was decoded whole.
static b32 JpegPipe_Produce(JpegDecoder *d, JpegBandPipeline *p) {
  i32 done_prefix = 0;  // bands converted, counted from the top
  for (i32 m = 0; m < p->bands; m++) {
    if (m >= (i32)p->ring) {
      i32 needed = p->last_reader[m - (i32)p->ring];
      for (; done_prefix <= needed; done_prefix++) JpegPipe_Wait(&p->converted[done_prefix]);
    }
    JpegPipeSlot *slot = &p->slots[m % p->ring];
    if (m > 0 && m < (i32)p->ring) {
      if (LaneCount() > 1) {
        JpegPipe_Wait(&p->slot_zeroed[m]);
      } else {
        MemoryZero(slot->coef, p->slot_blocks * 64 * sizeof(i16));
      }
    }
    i32 first_row = m * p->band_rows;
    i32 rows = Min(p->band_rows, p->mcu_rows - first_row);
    d->band_coef = slot->coef;
    d->band_dc = slot->dc;
    d->band_blocks_used = 0;
    d->band_blocks_cap = (u64)rows * p->blocks_per_row;
    d->band_row_starts = 0;
    u32 more = 0;
    u64 scan_end = 0;
    u8 scan_marker = 0;
    i32 ok = JPEG_DecodeScan(d, &d->scan, d->scan_data_pos, &scan_end, &scan_marker, &d->resume, rows, &more);
    b32 last = m + 1 == p->bands;
    b32 whole = ok && (more || last) && d->band_blocks_used == d->band_blocks_cap;
    if (!whole) {
      // A damaged or cut scan: the single-lane decode gives the outcome. Every band from here on
      // is marked, so a worker that took one, or takes one later, leaves.
      d->band_coef = 0;
      for (i32 k = m; k < p->bands; k++) JpegPipe_Publish(&p->decoded[k], JpegPipe_Stopped);
      return 0;
    }
    if (last) {
      p->scan_end = scan_end;
      p->scan_marker = scan_marker;
    }
    JpegPipe_Publish(&p->decoded[m], JpegPipe_Done);
  }
  d->band_coef = 0;
  return 1;
}

i32 JpegDecodeBanded(JpegDecoder *decoder, JpegBandPipeline *pipeline, RasterImage *out) {
  JpegDecoder *d = decoder;
  JpegBandPipeline *p = pipeline;
  b32 lane0 = LaneIdx() == 0;
  b32 produced = 1;
  b32 joined = 0;
  u32 count = p->chunk_room == LaneCount() ? JpegPipe_CutChunks(d, p) : 0;
  Arena *conflicts[2] = {d->arena, d->output_arena ? d->output_arena : d->arena};
  TempArena chunk_scratch = {};
  if (count) {
    // Entropy decoding shared: every lane its chunk, then into the next one until they link.
    u64 idx = LaneIdx();
    if (idx < count) {
      chunk_scratch = ScratchBegin(conflicts, 2);
      JpegPipe_ChunkRoom(p, &p->chunks[idx], chunk_scratch.arena);
      JpegChunkDecodeOwn(d, &p->chunks[idx]);
    }
    LaneSync();
    if (idx + 1 < count) JpegChunkLink(d, &p->chunks[idx], &p->chunks[idx + 1]);
    LaneSync();
    if (lane0) {
      p->chunk_count = count;
      joined = JpegPipe_JoinChunks(d, p);
      p->chunks_joined = joined ? count : 0;
    }
    joined = (b32)LaneBroadcastU64(joined);
  }
  if (joined) {
    JpegPipe_WorkJoined(d, p);
  } else {
    if (lane0) {
      produced = JpegPipe_Produce(d, p);
    } else {
      // Slots 1 and on, shared out over the workers, before their first band.
      u64 workers = LaneCount() - 1;
      for (u64 s = LaneIdx(); s < p->ring; s += workers) {
        MemoryZero(p->slots[s].coef, p->slot_blocks * 64 * sizeof(i16));
        JpegPipe_Publish(&p->slot_zeroed[s], JpegPipe_Done);
      }
    }
    // Lane 0 joins the workers for the bands left once the scan is decoded.
    JpegPipe_Work(d, p);
  }
  if (!lane0) {
    // The others only count themselves out: lane 0 alone waits, and the group meets once, below.
    u32 done = __atomic_add_fetch(&p->workers_done, 1u, __ATOMIC_ACQ_REL);
    if (done == (u32)LaneCount() - 1) OS_AddressWakeAll(&p->workers_done);
  } else {
    u32 others = (u32)LaneCount() - 1;
    for (u32 spins = 0;; spins++) {
      u32 done = __atomic_load_n(&p->workers_done, __ATOMIC_ACQUIRE);
      if (done == others) break;
      if (spins < 256) {
        _mm_pause();
      } else {
        OS_AddressWait(&p->workers_done, done);
      }
    }
    u32 outcome = 0;
    if (produced && !__atomic_load_n(&p->failed, __ATOMIC_RELAXED)) {
      // The scans after the first: none (EOI) in a well-formed single-scan file; a later scan
      // rewrites planes whose rows are already converted, so such a file goes to the single-lane
      // decode.
      u64 first_scan = d->scan_data_pos;
      b32 rest = JpegDecodeScansAfter(d, p->scan_marker, p->scan_end);
      outcome = rest && d->scan_data_pos == first_scan;
    }
    p->outcome = outcome;
  }
  // Every caller meets the group once more before lane 0 lets go of the pipeline's memory (and
  // each lane of its chunk's).
  LaneSync();
  if (chunk_scratch.arena) ScratchEnd(chunk_scratch);
  if (!p->outcome) return 0;
  if (lane0) JPEG_FillImage(d, out, p->rgba);
  return 1;
}
