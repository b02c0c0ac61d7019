// Animated PNG: the probe, the decoder that composites every frame onto the canvas and keeps a
// full-canvas snapshot per frame (lane-shared frame expansion), and the encoder that compresses
// frames on the async lanes.
#include "tw_base/async.h"
#include "tw_base/checksum.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/png.h"
#include "tw_protocols/raster/raster_sniff.h"

b32 APNG_Probe(Str8 bytes) {
  if (bytes.size < 20 || !Bytes_MatchLit(bytes, 0, PNG_SIGNATURE)) return 0;
  for (u64 at = 8; Bytes_Has(bytes, at, 12);) {
    u64 length = LoadU32BE(bytes.str + at);
    if (!Bytes_Has(bytes, at + 12, length)) return 0;
    if (Bytes_MatchLit(bytes, at + 4, "acTL")) return 1;
    if (Bytes_MatchLit(bytes, at + 4, "IEND")) return 0;
    at += 12 + length;
  }
  return 0;
}

namespace {

// What lane 0 hands the other lanes: the layout of the image data and, for each frame in
// turn, the frame's stream and where it decodes to.
struct ApngDecodePlan {
  u8 ihdr[13];
  const u8 *palette;
  u32 palette_count;
  PngTransparency transparency;
  Arena *work_arena;  // lane 0's scratch arena: frame streams and filtered rows
  const u8 *frame_data;
  u64 frame_data_size;
  u8 *target;
  u32 frame_width;
  u32 frame_height;
  u32 narrow;  // every frame is small: lane 0 expands them all alone
};

// Below this many pixels in its largest frame an animation decodes on one lane: the lanes'
// barriers per frame would cost more than sharing such small frames saves.
#define APNG_WIDE_MIN_PIXELS (1u << 16)

struct ApngWalk {
  u8 ihdr[13];
  u32 canvas_width;
  u32 canvas_height;
  u32 declared_frames;
  const u8 *palette;
  u32 palette_count;
  PngTransparency transparency;
  APNG_FrameInfo *frames;
  u32 frame_count;
  u32 frame_capacity;
};

APNG_FrameInfo *ApngNewFrame(Arena *arena, ApngWalk *walk) {
  if (walk->frame_count == walk->frame_capacity) {
    u32 capacity = walk->frame_capacity ? walk->frame_capacity * 2 : 8;
    APNG_FrameInfo *grown = PushArray(arena, APNG_FrameInfo, capacity);
    MemoryCopy(grown, walk->frames, sizeof(APNG_FrameInfo) * walk->frame_count);
    walk->frames = grown;
    walk->frame_capacity = capacity;
  }
  APNG_FrameInfo *frame = &walk->frames[walk->frame_count++];
  MemoryZeroStruct(frame);
  return frame;
}

b32 ApngAppendData(Arena *arena, APNG_FrameInfo *frame, const u8 *data, u64 size) {
  if (size == 0) return 1;
  if (AddU64Overflow(frame->data_size, size, &frame->data_size)) return 0;
  PngIdatPiece *piece = PushStruct(arena, PngIdatPiece);
  piece->data = data;
  piece->size = size;
  if (frame->pieces.last) frame->pieces.last->next = piece;
  else frame->pieces.first = piece;
  frame->pieces.last = piece;
  frame->pieces.count++;
  return 1;
}

b32 ApngWalkChunks(Arena *arena, Str8 bytes, ApngWalk *walk) {
  MemoryZeroStruct(walk);
  if (!APNG_Probe(bytes)) return 0;
  b32 seen_ihdr = 0, seen_actl = 0;
  u32 sequence = 0;
  for (u64 at = 8; Bytes_Has(bytes, at, 12);) {
    u64 length = LoadU32BE(bytes.str + at);
    if (!Bytes_Has(bytes, at + 8, length) || bytes.size - (at + 8) - length < 4) return 0;
    const u8 *type = bytes.str + at + 4;
    const u8 *data = bytes.str + at + 8;
    at += 12 + length;
    if (memcmp(type, "IHDR", 4) == 0) {
      if (seen_ihdr || length != 13) return 0;
      seen_ihdr = 1;
      memcpy(walk->ihdr, data, 13);
      walk->canvas_width = LoadU32BE(data);
      walk->canvas_height = LoadU32BE(data + 4);
    } else if (memcmp(type, "acTL", 4) == 0) {
      if (!seen_ihdr || length != 8) return 0;
      seen_actl = 1;
      walk->declared_frames = LoadU32BE(data);
    } else if (memcmp(type, "PLTE", 4) == 0) {
      if (length % 3 != 0) return 0;
      walk->palette = data;
      walk->palette_count = (u32)(length / 3);
    } else if (memcmp(type, "tRNS", 4) == 0) {
      u8 color_type = walk->ihdr[9];
      PngTransparency *t = &walk->transparency;
      if (!seen_ihdr) continue;
      if (color_type == 0 && length == 2) {
        t->grey_key = LoadU16BE(data);
        t->present = 1;
      } else if (color_type == 2 && length == 6) {
        t->red_key = LoadU16BE(data);
        t->green_key = LoadU16BE(data + 2);
        t->blue_key = LoadU16BE(data + 4);
        t->present = 1;
      } else if (color_type == 3) {
        t->palette_alphas = (u8 *)data;
        t->palette_alpha_count = (u32)length;
      }
    } else if (memcmp(type, "fcTL", 4) == 0) {
      if (!seen_actl || length != 26 || LoadU32BE(data) != sequence) return 0;
      sequence++;
      APNG_FrameInfo *frame = ApngNewFrame(arena, walk);
      frame->width = LoadU32BE(data + 4);
      frame->height = LoadU32BE(data + 8);
      frame->x_offset = LoadU32BE(data + 12);
      frame->y_offset = LoadU32BE(data + 16);
      frame->delay_numerator = LoadU16BE(data + 20);
      frame->delay_denominator = LoadU16BE(data + 22);
      frame->dispose_op = data[24];
      frame->blend_op = data[25];
      frame->has_fctl = 1;
      if (frame->width == 0 || frame->height == 0 || frame->dispose_op > 2 || frame->blend_op > 1) return 0;
      // 64-bit sums: an offset near 2^32 must not wrap back inside the canvas.
      if ((u64)frame->x_offset + frame->width > walk->canvas_width) return 0;
      if ((u64)frame->y_offset + frame->height > walk->canvas_height) return 0;
    } else if (memcmp(type, "IDAT", 4) == 0 || memcmp(type, "fdAT", 4) == 0) {
      if (!seen_actl) return 0;
      if (type[0] == 'f') {
        if (length < 4 || LoadU32BE(data) != sequence) return 0;
        sequence++;
        data += 4;
        length -= 4;
      }
      if (walk->frame_count == 0) {
        // Image data before any fcTL: the default image, drawn as a frame of its own.
        APNG_FrameInfo *frame = ApngNewFrame(arena, walk);
        frame->width = walk->canvas_width;
        frame->height = walk->canvas_height;
      }
      if (!ApngAppendData(arena, &walk->frames[walk->frame_count - 1], data, length)) return 0;
    } else if (memcmp(type, "IEND", 4) == 0) {
      break;
    }
  }
  if (!seen_ihdr || !seen_actl || walk->canvas_width == 0 || walk->canvas_height == 0 || walk->frame_count == 0) {
    return 0;
  }
  // acTL counts the frames with a control chunk; a default image outside the animation comes
  // on top of them, so the last animation frame is not dropped for it.
  u32 declared = walk->declared_frames ? walk->declared_frames : walk->frame_count;
  if (!walk->frames[0].has_fctl && declared < U32Max) declared++;
  walk->frame_count = Min(declared, walk->frame_count);
  return 1;
}

u32 ApngDuration(const APNG_FrameInfo *frame) {
  u32 duration = 10;
  if (frame->has_fctl) {
    duration = frame->delay_denominator ? (u32)frame->delay_numerator * 100 / frame->delay_denominator
                                        : frame->delay_numerator;
  }
  return duration ? duration : 1;
}

// Joins a frame's pieces into one stream on the arena.
u8 *ApngJoinPieces(Arena *arena, const APNG_FrameInfo *frame) {
  u8 *joined = (u8 *)ArenaPush(arena, frame->data_size, 8, 0);
  u64 at = 0;
  for (PngIdatPiece *piece = frame->pieces.first; piece; piece = piece->next) {
    MemoryCopy(joined + at, piece->data, piece->size);
    at += piece->size;
  }
  return joined;
}

}  // namespace

void APNG_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  b32 lane0 = LaneIdx() == 0;

  // Lane 0 walks the chunks and allocates; the other lanes follow through the plan.
  ApngDecodePlan *plan = 0;
  TempArena scratch = {};
  ApngWalk walk = {};
  u8 *pixels = 0, *canvas = 0, *saved = 0, *frame_buffer = 0;
  u32 *durations = 0;
  u64 canvas_bytes = 0;
  if (lane0) {
    scratch = ScratchBegin(&arena, 1);
    b32 ok = ApngWalkChunks(scratch.arena, bytes, &walk);
    // The whole working set against the byte limit before any allocation: all frames, the
    // canvas, the saved canvas, the frame buffer and the largest frame's filtered rows.
    u64 total_bytes = 0;
    ok = ok && Raster_DimensionsOk(walk.canvas_width, walk.canvas_height, 4);
    // The saved canvas only when a frame disposes to the previous canvas, and the frame buffer
    // only as large as the largest frame that is composited.
    b32 any_previous = 0;
    u64 largest_composited = 0, largest_frame = 0;
    for (u32 i = 0; ok && i < walk.frame_count; i++) {
      const APNG_FrameInfo *f = &walk.frames[i];
      any_previous |= f->has_fctl && f->dispose_op == 2;
      b32 whole = f->width == walk.canvas_width && f->height == walk.canvas_height;
      u64 frame_pixels = (u64)f->width * f->height;  // each side within the canvas's
      largest_frame = Max(largest_frame, frame_pixels);
      if (!whole || (f->has_fctl && f->blend_op == 1)) largest_composited = Max(largest_composited, frame_pixels * 4);
    }
    if (ok) {
      canvas_bytes = (u64)walk.canvas_width * walk.canvas_height * 4;
      u64 working = 0;
      // Filtered rows take at most 8 bytes a pixel and a filter byte a row.
      ok = Raster_AddBytes(&working, canvas_bytes, (u64)walk.frame_count + 1 + (any_previous ? 1 : 0)) &&
           Raster_AddBytes(&working, largest_composited, 1) && Raster_AddBytes(&working, largest_frame, 9) &&
           Raster_WorkingSetOk(working);
      total_bytes = canvas_bytes * walk.frame_count;
    }
    if (ok) {
      pixels = (u8 *)ArenaPush(arena, total_bytes, 16, 0);
      durations = PushArray(arena, u32, walk.frame_count);
      canvas = (u8 *)ArenaPush(scratch.arena, canvas_bytes, 16, 1);
      if (any_previous) saved = (u8 *)ArenaPush(scratch.arena, canvas_bytes, 16, 0);
      if (largest_composited) frame_buffer = (u8 *)ArenaPush(scratch.arena, largest_composited, 16, 0);
      plan = PushStruct(scratch.arena, ApngDecodePlan);
      memcpy(plan->ihdr, walk.ihdr, 13);
      plan->palette = walk.palette;
      plan->palette_count = walk.palette_count;
      plan->transparency = walk.transparency;
      plan->work_arena = scratch.arena;
      plan->narrow = largest_frame < APNG_WIDE_MIN_PIXELS;
    }
  }
  plan = (ApngDecodePlan *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)plan);
  if (!plan) {
    if (lane0) ScratchEnd(scratch);
    return;
  }
  u32 frame_count = (u32)LaneBroadcastU64(walk.frame_count);

  // Narrow plans run on lane 0 as a group of one; the other lanes wait at the final barrier.
  b32 narrow = plan->narrow;
  u64 private_slot = 0;
  LaneCtx lane_ctx = {};
  if (narrow && lane0) lane_ctx = LaneCtxBeginSingle(&private_slot);
  if (narrow && !lane0) frame_count = 0;

  b32 ok = 1;
  for (u32 i = 0; i < frame_count && ok; i++) {
    TempArena frame_temp = {};
    b32 ready = 0;
    const APNG_FrameInfo *frame = lane0 ? &walk.frames[i] : 0;
    b32 whole_source = 0;
    if (lane0) {
      const APNG_FrameInfo *previous = i > 0 ? &walk.frames[i - 1] : 0;
      u32 cw = walk.canvas_width, ch = walk.canvas_height;
      if (previous && previous->has_fctl) {
        if (previous->dispose_op == 1) {
          for (u32 r = 0; r < previous->height; r++) {
            MemoryZero(canvas + ((u64)(previous->y_offset + r) * cw + previous->x_offset) * 4, (u64)previous->width * 4);
          }
        } else if (previous->dispose_op == 2) {
          APNG_CopyRect(canvas, saved, cw, ch, previous->x_offset, previous->y_offset, previous->width, previous->height);
        }
      }
      if (frame->has_fctl && frame->dispose_op == 2) {
        APNG_CopyRect(saved, canvas, cw, ch, frame->x_offset, frame->y_offset, frame->width, frame->height);
      }
      ready = frame->data_size > 0;
      if (ready) {
        frame_temp = TempArenaBegin(scratch.arena);
        whole_source = frame->width == cw && frame->height == ch && (!frame->has_fctl || frame->blend_op == 0);
        u8 *slot = pixels + (u64)i * canvas_bytes;
        plan->frame_data = ApngJoinPieces(scratch.arena, frame);
        plan->frame_data_size = frame->data_size;
        plan->frame_width = frame->width;
        plan->frame_height = frame->height;
        if (!whole_source) plan->target = frame_buffer;
        else if (previous && previous->has_fctl && previous->dispose_op != 0) plan->target = canvas;
        else plan->target = slot;
      }
    }
    if (!LaneBroadcastU64(ready)) {
      ok = 0;
      break;
    }
    ok = APNG_DecodeFrameData(plan->work_arena, plan->ihdr, plan->palette, plan->palette_count, &plan->transparency,
                              plan->frame_data, plan->frame_data_size, plan->target, plan->frame_width,
                              plan->frame_height);
    if (lane0) {
      if (ok) {
        u8 *slot = pixels + (u64)i * canvas_bytes;
        if (plan->target == frame_buffer) {
          APNG_ComposeFrame(canvas, walk.canvas_width, walk.canvas_height, frame_buffer, frame->width, frame->height,
                            frame->x_offset, frame->y_offset, frame->has_fctl ? frame->blend_op : 0);
          MemoryCopy(slot, canvas, canvas_bytes);
        } else if (plan->target == canvas) {
          MemoryCopy(slot, canvas, canvas_bytes);
        } else {
          MemoryCopy(canvas, slot, canvas_bytes);
        }
        durations[i] = ApngDuration(frame);
      }
      TempArenaEnd(frame_temp);
    }
  }
  if (narrow && lane0) LaneCtxRestore(lane_ctx);
  // The other lanes are done with lane 0's scratch once they leave the last frame's barriers.
  LaneSync();
  if (lane0) {
    if (ok) {
      out->pixels = pixels;
      out->size = canvas_bytes * frame_count;
      out->width = walk.canvas_width;
      out->height = walk.canvas_height;
      out->channels = PNG_SourceChannels(walk.ihdr[9], &walk.transparency);
      out->format = RasterFormat_Apng;
      out->frame_count = frame_count;
      out->frame_durations = durations;
    }
    ScratchEnd(scratch);
  }
}

void APNG_Encode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *options) {
  (void)options;
  MemoryZeroStruct(out);
  if (!arena || !source || !source->pixels) return;
  u32 frames = source->frame_count ? source->frame_count : 1;
  i32 width = (i32)source->width, height = (i32)source->height;
  if (width < 1 || height < 1) return;
  u64 frame_bytes, all_bytes, raw;
  if (MulU64Overflow((u64)width * 4, (u64)height, &frame_bytes) || MulU64Overflow(frame_bytes, frames, &all_bytes)) return;
  if (source->size < all_bytes || AddU64Overflow(frame_bytes, (u64)height, &raw) || raw > U32Max) return;

  u64 capacity = PNG_CompressBound(raw);
  u8 **outputs = PushArray(arena, u8 *, frames);
  u64 *sizes = PushArray(arena, u64, frames);
  TempArena scratch = ScratchBegin(&arena, 1);
  for (u32 i = 0; i < frames; i++) outputs[i] = (u8 *)ArenaPush(scratch.arena, capacity, 8, 0);

  // Level 1 on both paths, so the file does not depend on how many lanes compressed it.
  PngEncodeJob job = {};
  job.frames = source->pixels;
  job.frame_stride = frame_bytes;
  job.width = width;
  job.height = height;
  job.level = 1;
  job.frame_count = frames;
  job.outputs = outputs;
  job.output_capacity = capacity;
  job.output_sizes = sizes;
  u64 lanes = Async_LaneCount();
  if (frames >= 4 && lanes >= 2 && !ThreadIsAsyncLane()) {
    job.lane_count = (u32)Min((u64)frames, lanes);
    Async_WideInvoke(PNG_EncodeLaneWorker, &job);
  } else {
    job.lane_count = 1;
    u64 private_slot = 0;
    LaneCtx saved = LaneCtxBeginSingle(&private_slot);
    PNG_EncodeLaneWorker(&job);
    LaneCtxRestore(saved);
  }
  b32 ok = __atomic_load_n(&job.failures, __ATOMIC_ACQUIRE) == 0;

  u64 file_size = 65;
  for (u32 i = 0; ok && i < frames; i++) {
    ok = sizes[i] > 0 && sizes[i] < U32Max;
    file_size += sizes[i] + (i == 0 ? 50 : 54);
  }
  if (!ok || file_size > U32Max) {
    ScratchEnd(scratch);
    return;
  }
  u8 *data = (u8 *)ArenaPush(arena, file_size, 8, 0);
  memcpy(data, PNG_SIGNATURE, 8);
  u8 ihdr[13] = {(u8)(width >> 24), (u8)(width >> 16), (u8)(width >> 8), (u8)width, (u8)(height >> 24),
                 (u8)(height >> 16), (u8)(height >> 8), (u8)height, 8, 6, 0, 0, 0};
  u8 *p = PNG_WriteChunk(data + 8, "IHDR", ihdr, 13);
  u8 actl[8] = {(u8)(frames >> 24), (u8)(frames >> 16), (u8)(frames >> 8), (u8)frames, 0, 0, 0, 0};
  p = PNG_WriteChunk(p, "acTL", actl, 8);
  u32 sequence = 0;
  for (u32 i = 0; i < frames; i++) {
    u32 delay = source->frame_durations ? Min(source->frame_durations[i], 65535u) : 10;
    u8 fctl[26] = {(u8)(sequence >> 24), (u8)(sequence >> 16), (u8)(sequence >> 8), (u8)sequence,
                   ihdr[0], ihdr[1], ihdr[2], ihdr[3], ihdr[4], ihdr[5], ihdr[6], ihdr[7],
                   0, 0, 0, 0, 0, 0, 0, 0, (u8)(delay >> 8), (u8)delay, 0, 100, 0, 0};
    sequence++;
    p = PNG_WriteChunk(p, "fcTL", fctl, 26);
    if (i == 0) {
      p = PNG_WriteChunk(p, "IDAT", outputs[i], (u32)sizes[i]);
    } else {
      // fdAT: the sequence number, then the stream; written in place so the stream is copied once.
      u32 length = (u32)sizes[i] + 4;
      p[0] = (u8)(length >> 24), p[1] = (u8)(length >> 16), p[2] = (u8)(length >> 8), p[3] = (u8)length;
      memcpy(p + 4, "fdAT", 4);
      u8 *body = p + 8;
      body[0] = (u8)(sequence >> 24), body[1] = (u8)(sequence >> 16), body[2] = (u8)(sequence >> 8), body[3] = (u8)sequence;
      sequence++;
      MemoryCopy(body + 4, outputs[i], sizes[i]);
      u32 crc = Crc32Update(0, p + 4, 4 + length);
      u8 *end = body + length;
      end[0] = (u8)(crc >> 24), end[1] = (u8)(crc >> 16), end[2] = (u8)(crc >> 8), end[3] = (u8)crc;
      p = end + 4;
    }
  }
  p = PNG_WriteChunk(p, "IEND", 0, 0);
  Assert((u64)(p - data) == file_size);
  ScratchEnd(scratch);
  out->data = data;
  out->size = file_size;
  out->format = RasterFormat_Apng;
}
