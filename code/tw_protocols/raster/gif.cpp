// The GIF decoder: acceptance and set-up, the frame-by-frame block walk that draws each frame on
// the canvas and stores a full-canvas snapshot, the one-call decode shared by the lanes of a
// group, and the incremental step (one frame per call).
#include "tw_base/async.h"
#include "tw_protocols/raster/gif.h"
#include "tw_protocols/raster/gif_internal.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace {

b32 GifCancelSet(u32 *cancel_word) {
  if (!cancel_word) return 0;
  u32 expected = 0;
  return !__atomic_compare_exchange_n(cancel_word, &expected, 0, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

}  // namespace

b32 GIF_SetUp(GifProgressiveState *s, Arena *arena, Arena *work_arena, Str8 bytes, b32 clear_frames) {
  MemoryZeroStruct(s);
  if (!arena || !bytes.str || bytes.size < 13 || Raster_SniffFormat(bytes) != RasterFormat_Gif) return 0;
  u32 frame_count = 0;
  u16 width = 0, height = 0;
  u8 background_index = 0, flags = 0;
  u64 data_offset = 0;
  if (!GIF_Probe(bytes.str, bytes.size, &frame_count, &width, &height, &background_index, &flags, &data_offset)) return 0;
  // Every size against the limits before the first push: a small file may ask for 4096 frames
  // of a 65535 x 65535 canvas.
  if (frame_count < 1 || frame_count > GIF_MAX_FRAMES || !Raster_DimensionsOk(width, height, 4)) return 0;
  u64 frame_bytes = (u64)width * height * 4;
  u64 total_bytes = 0;
  if (MulU64Overflow(frame_bytes, frame_count, &total_bytes)) return 0;
  // The whole working set: the stored frames, the canvas and the saved area of an animation,
  // the joined data (up to the file) and the index buffer (one byte a pixel), and the lanes'
  // index plan, which holds at most one more canvas of indices.
  u64 working = 0;
  b32 sizes_ok = Raster_AddBytes(&working, total_bytes, 1) && Raster_AddBytes(&working, frame_count, sizeof(u32)) &&
                 Raster_AddBytes(&working, frame_count > 1 ? 2 : 0, frame_bytes) &&
                 Raster_AddBytes(&working, bytes.size, 1) && Raster_AddBytes(&working, 2, (u64)width * height);
  if (!sizes_ok || !Raster_WorkingSetOk(working)) return 0;

  s->frame_count = frame_count;
  s->width = width;
  s->height = height;
  s->background_index = background_index;
  s->frame_bytes = frame_bytes;
  s->pixel_count = (u64)width * height;
  // Cleared (here, or by GIF_ClearFrames across the lanes), so that no pixel a frame leaves
  // unwritten shows earlier memory. The arena clears only pages it used before.
  s->frames = (u8 *)ArenaPush(arena, total_bytes, 16, clear_frames);
  s->durations = PushArray(arena, u32, frame_count);
  if (frame_count > 1) {
    s->canvas = (u8 *)ArenaPush(work_arena, frame_bytes, 16, 0);
    s->saved_area = (u8 *)ArenaPush(work_arena, frame_bytes, 16, 0);
  } else {
    s->canvas = s->frames;
  }

  s->cursor = ByteReader_Make(bytes);
  s->cursor.pos = 13;
  if (flags & 0x80) {
    s->global_count = 2u << (flags & 7);
    if (!GIF_ReadColorTable(&s->cursor, s->global_count, s->global_table)) return 0;
  }
  if (background_index < s->global_count) s->background_color = s->global_table[background_index] | 0xFF000000u;
  if (frame_count > 1) GIF_FillRect(s->canvas, width, height, GifRect{0, 0, width, height}, s->background_color);
  else s->pending_fill = 1;
  s->cursor.pos = data_offset;
  return 1;
}

b32 GIF_WalkToImage(GifProgressiveState *s, GifFrameHeader *h) {
  GifReader *r = &s->cursor;
  for (;;) {
    if (r->failed || !ByteReader_CanRead(r, 1)) return 0;
    u8 block = ByteReader_U8(r);
    if (block == 0x3B) return 0;
    if (block == 0x21) {
      u8 label = ByteReader_U8(r);
      if (r->failed) return 0;
      if (label == 0xF9) {
        u8 size = ByteReader_U8(r);
        if (r->failed || size < 4) return 0;
        u8 packed = ByteReader_U8(r);
        u16 delay = ByteReader_U16LE(r);
        u8 transparent_index = ByteReader_U8(r);
        ByteReader_Skip(r, size - 4u);
        u8 terminator = ByteReader_U8(r);
        if (r->failed || terminator != 0) return 0;
        s->transparency = packed & 1;
        s->transparency_seen |= packed & 1;
        s->disposal = (packed >> 2) & 7;
        s->delay = delay;
        s->transparent_index = transparent_index;
      } else if (!GIF_SkipSubBlocks(r)) {
        return 0;
      }
      continue;
    }
    if (block != 0x2C) return 0;
    u16 x = ByteReader_U16LE(r), y = ByteReader_U16LE(r);
    u16 width = ByteReader_U16LE(r), height = ByteReader_U16LE(r);
    u8 flags = ByteReader_U8(r);
    if (r->failed || width == 0 || height == 0) return 0;
    h->rect = GifRect{x, y, width, height};
    h->interlaced = (flags >> 6) & 1;
    if (flags & 0x80) {
      h->table_count = 2u << (flags & 7);
      if (!GIF_ReadColorTable(r, h->table_count, h->table)) return 0;
    } else {
      h->table_count = s->global_count;
      MemoryCopy(h->table, s->global_table, sizeof(u32) * s->global_count);
    }
    h->minimum_code_size = ByteReader_U8(r);
    if (r->failed) return 0;
    b32 fits = (u64)x + width <= s->width && (u64)y + height <= s->height;
    h->direct = !h->interlaced && !s->transparency && fits && x == 0 && y == 0 && width == s->width &&
                height == s->height;
    return 1;
  }
}

namespace {

// The frame's sub-blocks joined, LZW-decoded to indices and placed on the canvas. The data and
// index buffers are pushed when a frame first needs them (full-canvas opaque frames do not).
b32 GifDrawThroughIndices(GifProgressiveState *s, Arena *work_arena, const GifFrameHeader *h) {
  if (!s->data_buffer) s->data_buffer = (u8 *)ArenaPush(work_arena, s->cursor.size, 16, 0);
  if (!s->index_buffer) s->index_buffer = (u8 *)ArenaPush(work_arena, s->pixel_count, 16, 0);
  GifReader *r = &s->cursor;
  u64 total = 0;
  for (;;) {
    u8 length = ByteReader_U8(r);
    if (r->failed) return 0;
    if (length == 0) break;
    const u8 *block = ByteReader_Take(r, length);
    if (!block || total + length > r->size) return 0;
    MemoryCopy(s->data_buffer + total, block, length);
    total += length;
  }
  u64 frame_pixels = (u64)h->rect.width * h->rect.height;
  if (total == 0 || frame_pixels > s->pixel_count) return 0;
  u64 count = 0;
  if (!GIF_LzwDecode(h->minimum_code_size, s->data_buffer, total, s->index_buffer, frame_pixels, &count)) return 0;

  GIF_PlaceIndexRows((u32 *)s->canvas, s->width, s->height, h, s->index_buffer,
                     s->transparency ? s->transparent_index : 256u, 0, s->height);
  return 1;
}

}  // namespace

void GIF_ClearFrames(GifProgressiveState *s) {
  // In whole pages, so that no two lanes touch the same page.
  u64 total = s->frame_bytes * s->frame_count;
  Rng1U64 pages = LaneRange((total + KB(4) - 1) / KB(4));
  u64 begin = Min(pages.min * KB(4), total), end = Min(pages.max * KB(4), total);
  if (end > begin) MemoryZero(s->frames + begin, end - begin);
  LaneSync();
}

void GIF_FinishPixels(GifProgressiveState *s, u32 stored) {
  u64 count = s->pixel_count * stored;
  Rng1U64 range = LaneRange(count);
  u32 *pixels = (u32 *)s->frames;
  u32 background = s->background_color & 0x00FFFFFFu;
  for (u64 i = range.min; i < range.max; i++) {
    u32 p = pixels[i];
    pixels[i] = ((p >> 24) == 0 ? background : p) | 0xFF000000u;
  }
  LaneSync();
}

void GIF_FillImage(RasterImage *image, const GifProgressiveState *s, u32 stored) {
  MemoryZeroStruct(image);
  Raster_SetStillImage(image, s->frames, s->frame_bytes * stored, s->width, s->height,
                       Raster_SourceChannels(1, s->transparency_seen), RasterFormat_Gif);
  image->frame_count = stored;
  image->frame_durations = s->durations;
}

u32 GIF_DecodeNextFrame(GifProgressiveState *s, Arena *arena, Str8 bytes) {
  (void)bytes;  // the cursor holds them
  b32 lane0 = LaneIdx() == 0;
  GifFrameHeader header;
  b32 found = 0;
  if (lane0) {
    found = !s->ended && s->frames_stored < s->frame_count && GIF_WalkToImage(s, &header);
    if (found) {
      s->frame_rect = header.rect;
      s->frame_disposal = s->disposal;
      s->frame_direct = header.direct;
    } else {
      s->ended = 1;
    }
  }
  // Lane 0 writes nothing in the record that the others read from here up to the next broadcast.
  if (!LaneBroadcastU64(found)) return 0;
  u8 *canvas = s->canvas, *saved = s->saved_area, *frames = s->frames;
  u32 width = s->width, height = s->height, background = s->background_color;
  GifRect rect = s->frame_rect, previous_rect = s->previous_rect;
  u32 disposal = s->frame_disposal, previous_disposal = s->previous_disposal, saved_valid = s->saved_valid;
  u32 stored = s->frames_stored, frame_count = s->frame_count;
  u64 frame_bytes = s->frame_bytes;
  b32 pending_fill = s->pending_fill && !s->frame_direct;

  if (previous_disposal == 2) GIF_FillFrameRect(canvas, width, height, previous_rect, background);
  if (previous_disposal == 3 && saved_valid && saved) GIF_CopyRectLanes(canvas, saved, width, height, previous_rect);
  if (disposal == 3 && saved) GIF_CopyRectLanes(saved, canvas, width, height, rect);
  if (pending_fill) GIF_FillFrameRect(canvas, width, height, GifRect{0, 0, width, height}, background);

  b32 ok = 0;
  if (lane0) {
    if (header.direct) {
      ok = GIF_LzwDecodeRgba(&s->cursor, header.minimum_code_size, header.table, header.table_count, (u32 *)canvas,
                             s->pixel_count);
    } else {
      ok = GifDrawThroughIndices(s, arena, &header);
    }
  }
  // A failed decode reaches every lane here, so all of them leave the walk together.
  ok = (b32)LaneBroadcastU64(ok);
  if (!ok) {
    if (lane0) s->ended = 1;
    return 0;
  }
  if (stored < frame_count && canvas != frames + stored * frame_bytes) {
    GIF_CopyCanvasLanes(frames, stored * frame_bytes, canvas, width, height);
  }
  if (lane0) {
    if (pending_fill) s->pending_fill = 0;
    s->saved_valid = disposal == 3 && saved;
    if (stored < frame_count) {
      s->durations[stored] = s->delay;
      s->frames_stored = stored + 1;
    }
    s->previous_rect = rect;
    s->previous_disposal = (u8)disposal;
    s->delay = 0;
    s->transparency = 0;
    s->transparent_index = 0;
    s->disposal = 0;
  }
  return 1;
}

void GIF_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  b32 lane0 = LaneIdx() == 0;
  GifProgressiveState *state = 0;
  TempArena scratch = {};
  if (lane0) {
    scratch = ScratchBegin(&arena, 1);
    state = PushStruct(scratch.arena, GifProgressiveState);
    if (!GIF_SetUp(state, arena, scratch.arena, bytes, LaneCount() == 1)) state = 0;
  }
  state = (GifProgressiveState *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)state);
  if (state) {
    // A large frames buffer in used memory takes one lane a long time to clear.
    if (LaneCount() > 1) GIF_ClearFrames(state);
    if (LaneCount() > 1 && state->frame_count > 1) {
      // Frame by frame the other lanes would wait at a barrier through every LZW stream.
      GIF_DecodeFramesOnLanes(state, arena, bytes);
    } else {
      while (GIF_DecodeNextFrame(state, lane0 ? scratch.arena : 0, bytes)) {
      }
    }
    u32 stored = (u32)LaneBroadcastU64(lane0 ? state->frames_stored : 0);
    if (stored) {
      GIF_FinishPixels(state, stored);
      GIF_FillImage(out, state, stored);
    }
  }
  // The other lanes are done with the record on lane 0's scratch once they pass this barrier.
  LaneSync();
  if (lane0) ScratchEnd(scratch);
}

u64 GIF_ProgressiveStateSize(void) { return sizeof(GifProgressiveState); }

namespace {

void GifPublish(RasterImageView *view, const GifProgressiveState *s, u32 finished, u32 valid) {
  RasterImageView next = {};
  next.width = s->width;
  next.height = s->height;
  next.pixels = s->frames;
  next.rows_ready = s->frames_stored ? s->height : 0;
  next.passes_ready = s->frames_stored;
  next.finished = finished;
  next.valid = valid;
  next.stage = RasterStage_Passes;
  next.band_height = s->height;
  Raster_ViewPublish(view, &next);
}

// Finished, no image.
void GifPublishFailed(RasterImageView *view) {
  RasterImageView failed = {};
  failed.finished = 1;
  failed.stage = RasterStage_Passes;
  Raster_ViewPublish(view, &failed);
}

b32 GifStepFinish(GifProgressiveState *s, RasterImageView *view, RasterImage *image) {
  s->ended = 1;
  if (s->frames_stored == 0) {
    GifPublishFailed(view);
    return 1;
  }
  GIF_FinishPixels(s, s->frames_stored);
  GIF_FillImage(image, s, s->frames_stored);
  GifPublish(view, s, 1, 1);
  return 1;
}

}  // namespace

b32 GIF_ProgressiveStep(void *state_memory, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image,
                        u32 *cancel_word) {
  GifProgressiveState *s = (GifProgressiveState *)state_memory;
  if (!s || !view || !image || GifCancelSet(cancel_word)) return 1;
  if (!s->initialised) {
    if (!GIF_SetUp(s, arena, arena, bytes, 1)) {
      MemoryZeroStruct(s);
      GifPublishFailed(view);
      return 1;
    }
    s->initialised = 1;
    GifPublish(view, s, 0, 0);
    return 0;
  }
  if (s->ended || s->frames_stored >= s->frame_count) return GifStepFinish(s, view, image);
  if (!GIF_DecodeNextFrame(s, arena, bytes)) return GifStepFinish(s, view, image);
  GifPublish(view, s, 0, 0);
  if (s->ended || s->frames_stored >= s->frame_count) return GifStepFinish(s, view, image);
  return 0;
}
