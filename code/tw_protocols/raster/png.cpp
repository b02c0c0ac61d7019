// The PNG front: the one-call decoder shared by the lanes of a group, the stepwise decode of the
// incremental artifact (bands of rows, or an interlaced image in one go), and the eXIf chunk.
#include "tw_base/async.h"
#include "tw_protocols/raster/byte_reader.h"
#include "tw_protocols/raster/exif.h"
#include "tw_protocols/raster/png.h"

namespace {

void PngFillImage(RasterImage *image, Arena *arena, Str8 bytes, const PngDecodeState *state) {
  ImageMetadata *metadata = image->metadata;
  MemoryZeroStruct(image);
  image->pixels = state->pixels;
  image->size = state->pixel_size;
  image->width = state->width;
  image->height = state->height;
  image->channels = 4;
  image->format = RasterFormat_Png;
  image->frame_count = 1;
  image->metadata = metadata ? metadata : PNG_ReadExifChunk(arena, bytes);
}

b32 PngCancelSet(u32 *cancel_word) {
  if (!cancel_word) return 0;
  u32 expected = 0;
  return !__atomic_compare_exchange_n(cancel_word, &expected, 0, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void PngPublishPartial(RasterImageView *view, const PngDecodeState *d, u32 rows_ready, u32 stage, u32 band_height) {
  RasterImageView next = {};
  next.width = d->width;
  next.height = d->height;
  next.pixels = d->pixels;
  next.rows_ready = rows_ready;
  next.stage = stage;
  next.band_height = band_height;
  Raster_ViewPublish(view, &next);
}

void PngPublishFailed(RasterImageView *view) {
  RasterImage none = {};
  RasterImageView ended = Raster_ViewComplete(&none);
  Raster_ViewPublish(view, &ended);
}

}  // namespace

ImageMetadata *PNG_ReadExifChunk(Arena *arena, Str8 bytes) {
  if (!arena || !bytes.str || bytes.size < 20 || !Bytes_MatchLit(bytes, 0, PNG_SIGNATURE)) return 0;
  u64 at = 8;
  while (Bytes_Has(bytes, at, 12)) {
    u64 length = LoadU32BE(bytes.str + at);
    if (!Bytes_Has(bytes, at + 8, length) || bytes.size - (at + 8) - length < 4) return 0;
    const u8 *type = bytes.str + at + 4;
    if (memcmp(type, "IEND", 4) == 0) return 0;
    if (memcmp(type, "eXIf", 4) == 0 && length > 0) return EXIF_ParseBlock(arena, Str8Make(bytes.str + at + 8, length));
    at += 12 + length;
  }
  return 0;
}

void PNG_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  PngDecodeState *state = 0;
  if (LaneIdx() == 0) {
    state = PushStruct(arena, PngDecodeState);
    if (!PNG_ReadChunks(arena, bytes, state)) state = 0;
  }
  state = (PngDecodeState *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)state);
  if (!state) return;
  b32 ok = PNG_DecodeAllPasses(state);
  if (!LaneBroadcastU64(ok)) return;
  if (LaneIdx() == 0) {
    PngFillImage(out, arena, bytes, state);
  } else {
    // The other lanes hand back the same pixels without touching the arena.
    out->pixels = state->pixels;
    out->size = state->pixel_size;
    out->width = state->width;
    out->height = state->height;
    out->channels = 4;
    out->format = RasterFormat_Png;
    out->frame_count = 1;
  }
}

u64 PNG_ProgressiveStateSize(void) { return sizeof(PngProgressiveState); }

b32 PNG_ProgressiveStep(void *state_memory, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image,
                        u32 *cancel_word) {
  PngProgressiveState *state = (PngProgressiveState *)state_memory;
  if (!state || !view || !image) return 1;
  // The wrapper sees the flag too and reports the cancellation; nothing is touched here.
  if (PngCancelSet(cancel_word)) return 0;
  PngDecodeState *d = &state->decoder;

  if (!state->started) {
    MemoryZeroStruct(state);
    if (!PNG_ReadChunks(arena, bytes, d)) {
      PngPublishFailed(view);
      return 1;
    }
    // Rows not decoded yet are shown as transparent black, never as earlier memory.
    MemoryZero(d->pixels, d->pixel_size);
    state->row_mode = d->interlace_method == 0;
    state->whole_image_mode = d->interlace_method != 0;
    if (state->row_mode) {
      PngPublishPartial(view, d, 0, RasterStage_Rows, 1);
      state->rows_done = 0;
      state->previous_row = 0;
    }
    state->started = 1;
  }

  if (state->whole_image_mode) {
    if (state->whole_image_phase == 0) {
      PngPublishPartial(view, d, 0, RasterStage_Complete, d->height);
      state->whole_image_phase = 1;
      return 0;
    }
    if (!PNG_DecodeAllPasses(d)) {
      PngPublishFailed(view);
      return 1;
    }
    PngFillImage(image, arena, bytes, d);
    RasterImageView complete = Raster_ViewComplete(image);
    Raster_ViewPublish(view, &complete);
    return 1;
  }

  u32 height = d->height;
  if (state->rows_done >= height) {
    RasterImageView done = Raster_ViewSnapshot(view);
    done.finished = 1;
    done.valid = d->pixels != 0 && height != 0;
    Raster_ViewPublish(view, &done);
    return 1;
  }
  u32 remaining = height - state->rows_done;
  u32 band = height >> 3 ? height >> 3 : remaining;
  band = Min(band, remaining);
  u32 end = state->rows_done + band;
  if (!PNG_DecodeRows(d, state->rows_done, end, &state->previous_row)) {
    PngPublishFailed(view);
    return 1;
  }
  state->rows_done = end;
  if (end < height) {
    PngPublishPartial(view, d, end, RasterStage_Rows, 1);
    return 0;
  }
  PngFillImage(image, arena, bytes, d);
  RasterImageView complete = {};
  complete.width = d->width;
  complete.height = height;
  complete.pixels = d->pixels;
  complete.rows_ready = height;
  complete.finished = 1;
  complete.valid = d->pixels != 0 && d->width != 0 && height != 0;
  complete.stage = RasterStage_Rows;
  complete.band_height = 1;
  Raster_ViewPublish(view, &complete);
  return 1;
}
