// WebP animation: "ANMF" frames composited on a canvas that starts and is disposed to
// transparent black, each frame's canvas kept as a snapshot, as the APNG decoder produces them.
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/exif.h"
#include "tw_protocols/raster/png.h"
#include "tw_protocols/raster/webp.h"

namespace {

// The canvas from the first source that gives one; 0 when none does.
b32 CanvasSize(const WebPChunkIndex *index, Str8 file, u32 *width, u32 *height) {
  const WebPChunkRef *vp8x = &index->vp8x, *vp8 = &index->vp8, *vp8l = &index->vp8l;
  if (index->has_vp8x && vp8x->size >= 10 && Bytes_Has(file, vp8x->offset, 10)) {
    const u8 *p = file.str + vp8x->offset;
    *width = 1 + ((u32)p[4] | ((u32)p[5] << 8) | ((u32)p[6] << 16));
    *height = 1 + ((u32)p[7] | ((u32)p[8] << 8) | ((u32)p[9] << 16));
    return 1;
  }
  if (index->has_vp8 && vp8->size >= 10 && Bytes_Has(file, vp8->offset, 10)) {
    const u8 *p = file.str + vp8->offset;
    *width = LoadU16LE(p + 6) & 0x3FFF;
    *height = LoadU16LE(p + 8) & 0x3FFF;
    return *width && *height;
  }
  if (index->has_vp8l && vp8l->size >= 5 && Bytes_Has(file, vp8l->offset, 5) && file.str[vp8l->offset] == 0x2F) {
    u32 bits = LoadU32LE(file.str + vp8l->offset + 1);
    *width = 1 + (bits & 0x3FFF);
    *height = 1 + ((bits >> 14) & 0x3FFF);
    return 1;
  }
  if (index->frame_count == 0) return 0;
  *width = index->frames[0].width;
  *height = index->frames[0].height;
  return *width >= 1 && *height >= 1;
}

void ClearRect(u8 *canvas, u32 canvas_width, u32 canvas_height, u32 x, u32 y, u32 width, u32 height) {
  if (x >= canvas_width || y >= canvas_height) return;
  u64 row_bytes = (u64)Min(width, canvas_width - x) * 4;
  u32 rows = Min(height, canvas_height - y);
  for (u32 r = 0; r < rows; r++) MemoryZero(canvas + ((u64)(y + r) * canvas_width + x) * 4, row_bytes);
}

}  // namespace

u32 WebP_DurationCentiseconds(u32 milliseconds) {
  u32 centiseconds = (u32)(((u64)milliseconds + 5) / 10);
  return centiseconds ? centiseconds : 1;
}

// Straight-alpha blending, the same as the APNG "over" operation: over an opaque pixel it is
// (source x a + canvas x (255 - a)) / 255, over a transparent one the source's own colour.
void WebP_CompositeFrame(u8 *canvas, u32 canvas_width, u32 canvas_height, const RasterImage *frame, u32 x, u32 y,
                         u32 blend) {
  if (!canvas || !frame || !frame->pixels) return;
  APNG_ComposeFrame(canvas, canvas_width, canvas_height, frame->pixels, frame->width, frame->height, x, y,
                    blend ? 1 : 0);
}

void WebP_DecodeAnimation(RasterImage *out, Arena *arena, Str8 file, const WebPChunkIndex *index) {
  MemoryZeroStruct(out);
  if (!arena || !index || index->frame_count == 0) return;
  u32 width = 0, height = 0;
  if (!CanvasSize(index, file, &width, &height)) return;
  // The canvas sides are 24-bit values: the canvas and all snapshots together stay within the
  // pixel limits before anything is pushed.
  if (!Raster_DimensionsOk(width, height, 4)) return;
  u64 canvas_bytes = (u64)width * height * 4, total_bytes = 0;
  u64 max_bytes = Raster_PixelLimits.max_bytes ? Raster_PixelLimits.max_bytes : U64Max;
  if (MulU64Overflow(canvas_bytes, index->frame_count, &total_bytes) || total_bytes > max_bytes) return;
  // The whole working set: the snapshots, the canvas and one decoded frame counted at the
  // canvas size (each frame is checked against the limits again when it is decoded).
  u64 working = total_bytes;
  if (!Raster_AddBytes(&working, canvas_bytes, 2) || !Raster_WorkingSetOk(working)) return;

  u8 *frames = PushArrayNoZero(arena, u8, total_bytes);
  u32 *durations = PushArray(arena, u32, index->frame_count);
  TempArena scratch = ScratchBegin(&arena, 1);
  u8 *canvas = PushArray(scratch.arena, u8, canvas_bytes);
  b32 ok = 1;
  for (u32 i = 0; i < index->frame_count && ok; i++) {
    const WebPFrameRecord *record = &index->frames[i];
    if (i > 0 && index->frames[i - 1].dispose) {
      const WebPFrameRecord *previous = &index->frames[i - 1];
      ClearRect(canvas, width, height, previous->x, previous->y, previous->width, previous->height);
    }
    TempArena frame_temp = TempArenaBegin(scratch.arena);
    RasterImage frame;
    WebP_DecodeFrame(&frame, scratch.arena, file, record);
    ok = frame.pixels != 0;
    if (ok) WebP_CompositeFrame(canvas, width, height, &frame, record->x, record->y, record->blend);
    TempArenaEnd(frame_temp);
    if (!ok) break;
    MemoryCopy(frames + (u64)i * canvas_bytes, canvas, canvas_bytes);
    durations[i] = WebP_DurationCentiseconds(record->duration);
  }
  ScratchEnd(scratch);
  if (!ok) return;
  out->pixels = frames;
  out->size = total_bytes;
  out->width = width;
  out->height = height;
  // The extended header's alpha flag says whether any frame carries alpha.
  b32 alpha = index->has_vp8x && index->vp8x.size >= 1 && (file.str[index->vp8x.offset] & 0x10);
  out->channels = Raster_SourceChannels(1, alpha);
  out->format = RasterFormat_WebP;
  out->frame_count = index->frame_count;
  out->frame_durations = durations;
  WebPMetadata *metadata = WebP_ReadMetadataChunks(arena, index, file);
  out->format_extra = metadata;
  if (metadata && metadata->exif.size && !out->metadata) out->metadata = EXIF_ParseBlock(arena, metadata->exif);
}
