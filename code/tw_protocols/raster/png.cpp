// The PNG front: the one-call decoder shared by the lanes of a group (rows unfiltered while the
// data inflates in bands), the stepwise decode of the incremental artifact (bands of rows, or an
// interlaced image in one go; on a group of lanes a large image decodes as the one-call decoder
// does, its rows shown as they come), and the eXIf chunk.
#include <immintrin.h>

#include "tw_base/async.h"
#include "tw_os/os_time.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/inflate.h"
#include "tw_protocols/raster/exif.h"
#include "tw_protocols/raster/png.h"

namespace {

void PngFillImage(RasterImage *image, Arena *arena, Str8 bytes, const PngDecodeState *state) {
  ImageMetadata *metadata = image->metadata;
  MemoryZeroStruct(image);
  Raster_SetStillImage(image, state->pixels, state->pixel_size, state->width, state->height,
                       PNG_SourceChannels(state->color_type, &state->transparency), RasterFormat_Png);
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

// The last rows are done: the image is filled and the view shows every row, finished.
void PngPublishRowsDone(RasterImageView *view, RasterImage *image, Arena *arena, Str8 bytes, const PngDecodeState *d) {
  PngFillImage(image, arena, bytes, d);
  RasterImageView complete = {};
  complete.width = d->width;
  complete.height = d->height;
  complete.pixels = d->pixels;
  complete.rows_ready = d->height;
  complete.finished = 1;
  complete.valid = d->pixels != 0 && d->width != 0 && d->height != 0;
  complete.stage = RasterStage_Rows;
  complete.band_height = 1;
  Raster_ViewPublish(view, &complete);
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

namespace {

// A non-interlaced image decoded while it inflates, in bands: lane 0 inflates and publishes how
// many bytes are ready; the row lane (lane 1, or lane 0 itself between pieces) unfilters and
// converts every row whose bytes are there, while they are still in cache.
struct PngStreamedDecode {
  PngDecodeState *state;
  PngBand *band;
};

// Every lane of the group calls it; all return lane 0's outcome.
b32 PngDecodeStreamed(PngStreamedDecode *job) {
  const PngDecodeState *state = job->state;
  PngBand *band = job->band;
  u64 lane = LaneIdx(), lanes = LaneCount();
  if (lanes == 1) return PNG_BandDecodeRows(band, state, state->height);
  if (lane == 0) {
    // Until it ends, or fails (the flag is set).
    for (u32 waits = 0;;) {
      i32 r = PNG_BandInflateStep(band, state);
      if (r == 0) continue;
      if (r != PNG_BAND_WAIT_ROWS) break;
      // The row lane is behind by every buffer held: spin briefly, then let it have the core.
      u32 rows = __atomic_load_n(&band->rows_done, __ATOMIC_ACQUIRE);
      for (int spin = 0; spin < 64 && __atomic_load_n(&band->rows_done, __ATOMIC_ACQUIRE) == rows; spin++) _mm_pause();
      if (__atomic_load_n(&band->rows_done, __ATOMIC_ACQUIRE) == rows && ++waits % 16 == 0) OS_SleepMilliseconds(0);
    }
  } else if (lane == 1) {
    u32 height = state->height;
    while (band->rows_done < height) {
      u64 ready = __atomic_load_n(&band->inflated, __ATOMIC_ACQUIRE);
      PNG_BandRows(band, state, height);
      if (band->rows_done >= height || __atomic_load_n(&band->failed, __ATOMIC_ACQUIRE)) break;
      // Inflating is the slower half: wait for lane 0's next piece.
      for (int spin = 0; spin < 64 && __atomic_load_n(&band->inflated, __ATOMIC_ACQUIRE) == ready; spin++) _mm_pause();
    }
  }
  LaneSync();
  return (b32)LaneBroadcastU64(lane == 0 ? band->stream_ended && !__atomic_load_n(&band->failed, __ATOMIC_ACQUIRE) : 0);
}

}  // namespace

void PNG_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  // Lane 0 reads the chunks and allocates; the job lives on its scratch arena until every lane
  // has passed the last broadcast. The band buffers go on the image's arena, above the pixels,
  // and are popped off once the decode ends: an arena that keeps its pages has them ready for
  // the next decode, where a scratch arena would give them back and fault them in again.
  PngStreamedDecode *job = 0;
  TempArena scratch = {};
  u64 band_pos = 0;
  if (LaneIdx() == 0) {
    scratch = ScratchBegin(&arena, 1);
    job = PushStruct(scratch.arena, PngStreamedDecode);
    job->state = PushStruct(arena, PngDecodeState);
    PngDecodeState *state = job->state;
    PngIdatList idat;
    b32 ok = PNG_ParseChunks(arena, scratch.arena, bytes, state, &idat, 0);
    if (ok && state->interlace_method) {
      // Adam7 passes need the whole image data before the first pass.
      state->filtered = (u8 *)ArenaPush(scratch.arena, state->filtered_size, 8, 0);
      ok = PNG_InflateIdat(&idat, state->filtered, state->filtered_size);
    } else if (ok) {
      band_pos = ArenaPos(arena);
      job->band = PNG_BandBegin(arena, state, &idat);
      ok = job->band != 0;
    }
    if (!ok) job = 0;
  }
  job = (PngStreamedDecode *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)job);
  // The state is on the image's arena; the job may be gone once lane 0 has passed the last
  // broadcast, so no lane reads it after that.
  PngDecodeState *state = job ? job->state : 0;
  b32 ok = 0;
  if (job) {
    if (state->interlace_method) ok = (b32)LaneBroadcastU64(PNG_DecodeAllPasses(state));
    else ok = PngDecodeStreamed(job);
  }
  if (LaneIdx() == 0 && band_pos) ArenaPopTo(arena, band_pos);
  if (ok) {
    if (LaneIdx() == 0) {
      PngFillImage(out, arena, bytes, state);
    } else {
      // The other lanes hand back the same pixels without touching the arena.
      Raster_SetStillImage(out, state->pixels, state->pixel_size, state->width, state->height,
                           PNG_SourceChannels(state->color_type, &state->transparency), RasterFormat_Png);
    }
  }
  if (LaneIdx() == 0) ScratchEnd(scratch);
}

u64 PNG_ProgressiveStateSize(void) { return sizeof(PngProgressiveState); }

void PNG_ProgressiveStateRelease(void *state_memory) {
  PngProgressiveState *state = (PngProgressiveState *)state_memory;
  if (!state || !state->work_arena) return;
  ArenaRelease(state->work_arena);
  state->work_arena = 0;
  state->band = 0;
  state->decoder.filtered = 0;
}

static b32 PngStep(void *state_memory, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image,
                   u32 *cancel_word) {
  PngProgressiveState *state = (PngProgressiveState *)state_memory;
  if (!state || !view || !image) return 1;
  // The wrapper sees the flag too and reports the cancellation; nothing is touched here.
  if (PngCancelSet(cancel_word)) return 0;
  PngDecodeState *d = &state->decoder;

  if (!state->started) {
    // The band buffer, or an interlaced image's whole data, lives apart from the pixels.
    Arena *work = state->work_arena;
    MemoryZeroStruct(state);
    state->work_arena = work ? work : ArenaAllocDefault();
    state->started = 1;
    PngIdatList idat;
    b32 ok = PNG_ParseChunks(arena, state->work_arena, bytes, d, &idat, 1);
    if (ok && d->interlace_method) {
      d->filtered = (u8 *)ArenaPush(state->work_arena, d->filtered_size, 8, 0);
      ok = PNG_InflateIdat(&idat, d->filtered, d->filtered_size);
    } else if (ok) {
      state->band = PNG_BandBegin(state->work_arena, d, &idat);
      ok = state->band != 0;
    }
    if (!ok) {
      PngPublishFailed(view);
      return 1;
    }
    state->row_mode = d->interlace_method == 0;
    state->whole_image_mode = d->interlace_method != 0;
    if (state->row_mode) PngPublishPartial(view, d, 0, RasterStage_Rows, 1);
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

  if (state->lane_job) {
    // Chunks read by the lane step, now stepped on one lane: the bands publish the rows here.
    state->lane_job = 0;
    state->band->rows_ready = 0;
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
  u32 band_rows = height >> 3 ? height >> 3 : remaining;
  band_rows = Min(band_rows, remaining);
  u32 end = state->rows_done + band_rows;
  if (!PNG_BandDecodeRows(state->band, d, end)) {
    // Bad data shows only now, after the chunks: a call after the end starts over and ends the
    // same way, as when the chunks are refused.
    state->started = 0;
    PngPublishFailed(view);
    return 1;
  }
  state->rows_done = end;
  if (end < height) {
    PngPublishPartial(view, d, end, RasterStage_Rows, 1);
    return 0;
  }
  PngPublishRowsDone(view, image, arena, bytes, d);
  return 1;
}

// Below this many pixels the group's decode saves less than waking a lane costs.
#define PNG_LANE_STEP_MIN_PIXELS (256 * 256)

// A decode the lane step began and one lane finishes also ends its working memory here.
b32 PNG_ProgressiveStep(void *state_memory, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image,
                        u32 *cancel_word) {
  b32 ended = PngStep(state_memory, arena, bytes, view, image, cancel_word);
  if (ended) PNG_ProgressiveStateRelease(state_memory);
  return ended;
}

b32 PNG_ProgressiveLaneStep(void *state_memory, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image,
                            u32 *cancel_word) {
  PngProgressiveState *state = (PngProgressiveState *)state_memory;
  b32 lane0 = LaneIdx() == 0;
  // A large non-interlaced image takes two steps: lane 0 reads the chunks and shows the empty
  // view (so that the record is out before the decode), then the group decodes the image while
  // it inflates, the row lane raising the view's row count as it goes. Anything else (one
  // lane, a small or interlaced image, a cancel) is the one-lane step. Lane 0 hands the group
  // the decode, or nothing before it steps alone, so the other lanes never wait for its step.
  u64 word = 0;
  b32 group = 0;
  if (lane0) {
    group = LaneCount() > 1 && state && view && image && !PngCancelSet(cancel_word);
    if (group && state->lane_job) word = (u64)(uintptr_t)state->lane_job;
  }
  word = LaneHandOffU64(word);
  if (!word) {
    if (!lane0) return 0;
    // IHDR is the first chunk: width, height, and last the interlace method.
    b32 large = bytes.size > 28 && bytes.str[28] == 0 &&
                (u64)LoadU32BE(bytes.str + 16) * LoadU32BE(bytes.str + 20) >= PNG_LANE_STEP_MIN_PIXELS;
    if (group && !state->started && large) {
      Arena *work = state->work_arena;
      MemoryZeroStruct(state);
      state->work_arena = work ? work : ArenaAllocDefault();
      state->started = 1;
      state->row_mode = 1;
      PngDecodeState *d = &state->decoder;
      PngStreamedDecode *job = PushStruct(arena, PngStreamedDecode);
      PngIdatList idat;
      if (PNG_ParseChunks(arena, state->work_arena, bytes, d, &idat, 1)) state->band = PNG_BandBegin(state->work_arena, d, &idat);
      if (!state->band) {
        state->rows_done = d->height;
        PngPublishFailed(view);
        PNG_ProgressiveStateRelease(state);
        return 1;
      }
      job->state = d;
      job->band = state->band;
      job->band->rows_ready = &view->rows_ready;
      state->lane_job = job;
      PngPublishPartial(view, d, 0, RasterStage_Rows, 1);
      return 0;
    }
    u64 private_slot = 0;
    LaneCtx saved = LaneCtxBeginSingle(&private_slot);
    b32 ended = PNG_ProgressiveStep(state_memory, arena, bytes, view, image, cancel_word);
    LaneCtxRestore(saved);
    return ended;
  }
  PngStreamedDecode *job = (PngStreamedDecode *)(uintptr_t)word;
  b32 ok = PngDecodeStreamed(job);  // every lane returns lane 0's outcome
  if (lane0) {
    PngDecodeState *d = job->state;
    state->lane_job = 0;
    state->rows_done = d->height;
    if (ok) PngPublishRowsDone(view, image, arena, bytes, d);
    else PngPublishFailed(view);
    // Every lane has passed the decode's last meeting: the band buffer is no longer read.
    PNG_ProgressiveStateRelease(state);
  }
  return 1;
}
