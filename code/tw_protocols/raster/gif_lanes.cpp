// An animation decoded by a lane group of two or more. Lane 0 walks the block structure once;
// then, a batch of frames at a time, the lanes decode the frames' LZW streams in parallel (one
// frame per lane at a time) and draw every frame of the batch in order, each lane on its own
// band of canvas rows, with no barrier between frames. Drawing row by row gives each band the
// same pixels the frame-by-frame walk gives the whole canvas.
#include "tw_base/async.h"
#include "tw_protocols/raster/gif_internal.h"

namespace {

struct GifLaneFrame {
  GifFrameHeader header;
  u32 disposal;
  u32 skip_index;  // the transparent index, or 256 for none
  u16 delay;
  u64 data_pos;    // the first sub-block's length byte
  u64 data_size;   // all sub-blocks joined
  u64 pixels;      // width x height
  u64 index_offset;  // in the batch's index store
  u32 ok;          // the stream gave exactly `pixels` indices
};

struct GifLanePlan {
  GifLaneFrame *frames;
  u32 frame_count;  // frames the walk found
  u8 *indices;
  u64 index_capacity;
  u64 largest_data;
  u64 next_frame;  // atomic: the next frame of the batch to decode
};

// Index store bound: a batch holds frames up to this many pixels (or one larger frame).
#define GIF_LANE_BATCH_PIXELS MB(32)

// The walk of GIF_DecodeNextFrame without drawing: each frame's header, graphic control values
// and data position, up to the first frame that would end the walk.
void GifPlanFrames(GifProgressiveState *s, Arena *scratch, GifLanePlan *plan) {
  plan->frames = PushArray(scratch, GifLaneFrame, s->frame_count);
  u64 largest_pixels = 0, total_pixels = 0;
  while (plan->frame_count < s->frame_count) {
    GifLaneFrame *f = &plan->frames[plan->frame_count];
    if (!GIF_WalkToImage(s, &f->header)) break;
    f->disposal = s->disposal;
    f->skip_index = s->transparency ? s->transparent_index : 256u;
    f->delay = s->delay;
    s->disposal = 0, s->delay = 0, s->transparency = 0, s->transparent_index = 0;
    f->pixels = (u64)f->header.rect.width * f->header.rect.height;
    if (f->pixels > s->pixel_count) break;
    f->data_pos = s->cursor.pos;
    for (;;) {
      u8 length = ByteReader_U8(&s->cursor);
      if (s->cursor.failed || length == 0) break;
      f->data_size += length;
      ByteReader_Skip(&s->cursor, length);
    }
    if (s->cursor.failed || f->data_size == 0) break;
    plan->largest_data = Max(plan->largest_data, f->data_size);
    largest_pixels = Max(largest_pixels, f->pixels);
    total_pixels += f->pixels;
    plan->frame_count++;
  }
  plan->index_capacity = Min(total_pixels, Max(largest_pixels, (u64)GIF_LANE_BATCH_PIXELS));
  plan->indices = (u8 *)ArenaPush(scratch, plan->index_capacity, 16, 0);
}

b32 GifDecodeFrameIndices(Str8 bytes, GifLaneFrame *f, u8 *data, u8 *indices) {
  GifReader r = ByteReader_Make(bytes);
  r.pos = f->data_pos;
  u64 total = 0;
  for (;;) {
    u8 length = ByteReader_U8(&r);
    if (r.failed || length == 0) break;
    const u8 *block = ByteReader_Take(&r, length);
    if (!block || total + length > f->data_size) return 0;
    MemoryCopy(data + total, block, length);
    total += length;
  }
  u64 count = 0;
  return GIF_LzwDecode(f->header.minimum_code_size, data, total, indices, f->pixels, &count);
}

// The part of a rectangle within canvas rows [first_row, end_row).
GifRect BandOf(GifRect rect, u64 first_row, u64 end_row) {
  i64 top = Max((i64)rect.y, (i64)first_row);
  i64 bottom = Min((i64)rect.y + (i64)rect.height, (i64)end_row);
  GifRect band = rect;
  band.y = (i32)top;  // at most 65535 + 65535
  band.height = bottom > top ? (u32)(bottom - top) : 0;
  return band;
}

}  // namespace

void GIF_DecodeFramesOnLanes(GifProgressiveState *s, Arena *arena, Str8 bytes) {
  b32 lane0 = LaneIdx() == 0;
  GifLanePlan *plan = 0;
  TempArena plan_scratch = {};
  if (lane0) {
    plan_scratch = ScratchBegin(&arena, 1);
    plan = PushStruct(plan_scratch.arena, GifLanePlan);
    GifPlanFrames(s, plan_scratch.arena, plan);
  }
  plan = (GifLanePlan *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)plan);
  u32 width = s->width, height = s->height, background = s->background_color;
  u8 *canvas = s->canvas, *saved = s->saved_area;
  Rng1U64 band = LaneRange(height);

  TempArena data_scratch = ScratchBegin(&arena, 1);
  u8 *data = (u8 *)ArenaPush(data_scratch.arena, Max(plan->largest_data, (u64)1), 16, 0);
  u32 stored = 0;
  b32 stopped = 0;
  for (u32 first = 0; first < plan->frame_count && !stopped;) {
    u32 end = first;
    if (lane0) {
      u64 used = 0;
      while (end < plan->frame_count && (end == first || used + plan->frames[end].pixels <= plan->index_capacity)) {
        plan->frames[end].index_offset = used;
        used += plan->frames[end].pixels;
        end++;
      }
      __atomic_store_n(&plan->next_frame, (u64)first, __ATOMIC_RELAXED);
    }
    end = (u32)LaneBroadcastU64(end);

    // Streams: whichever lane is free takes the next frame.
    for (;;) {
      u64 k = __atomic_fetch_add(&plan->next_frame, 1, __ATOMIC_RELAXED);
      if (k >= end) break;
      GifLaneFrame *f = &plan->frames[k];
      f->ok = GifDecodeFrameIndices(bytes, f, data, plan->indices + f->index_offset);
    }
    LaneSync();

    // Drawing: every frame of the batch in order, on this lane's rows.
    for (u32 k = first; k < end; k++) {
      const GifLaneFrame *f = &plan->frames[k];
      if (!f->ok) {
        stopped = 1;
        break;
      }
      if (k > 0) {
        const GifLaneFrame *previous = &plan->frames[k - 1];
        GifRect rows = BandOf(previous->header.rect, band.min, band.max);
        if (previous->disposal == 2) GIF_FillRect(canvas, width, height, rows, background);
        if (previous->disposal == 3) GIF_CopyRect(canvas, saved, width, height, rows);
      }
      if (f->disposal == 3) GIF_CopyRect(saved, canvas, width, height, BandOf(f->header.rect, band.min, band.max));
      GIF_PlaceIndexRows((u32 *)canvas, width, height, &f->header, plan->indices + f->index_offset, f->skip_index,
                         (u32)band.min, (u32)band.max);
      u64 row_bytes = (u64)width * 4;
      if (band.max > band.min) {
        MemoryCopy(s->frames + k * s->frame_bytes + band.min * row_bytes, canvas + band.min * row_bytes,
                   (band.max - band.min) * row_bytes);
      }
      if (lane0) s->durations[k] = f->delay;
      stored = k + 1;
    }
    first = end;
    // The next batch's streams overwrite this batch's indices.
    LaneSync();
  }
  ScratchEnd(data_scratch);
  if (lane0) {
    s->frames_stored = stored;
    s->ended = 1;
  }
  // The plan lives on lane 0's scratch until every lane is done with it.
  LaneSync();
  if (lane0) ScratchEnd(plan_scratch);
}
