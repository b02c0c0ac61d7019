// Decode jobs on the artifact cache, the per-frame upload of new rows, installation, the
// document resets and the GPU switch.
#include "apps/orlet/document/decode.h"

#include "apps/orlet/document/animation.h"
#include "apps/orlet/document/clipboard.h"
#include "apps/orlet/document/image_format.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/document/read.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/archive_state.h"
#include "apps/orlet/document/document_state.h"
#include "tw_base/async.h"
#include "tw_draw/draw_slug.h"
#include "tw_protocols/pdf/pdf_render.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_os/os_file.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

AppTextureOps app_texture_ops = {GPU_TextureAlloc, GPU_TextureUpdateRegion, GPU_TextureRelease,
                                 GPU_TextureAllocOverPixels};

static GPU_Texture App_TextureAlloc(i32 w, i32 h) {
  u64 size = (u64)(u32)w | ((u64)(u32)h << 32);
  return app_texture_ops.alloc(size, 0, 0, 0, GPU_Format_R8G8B8A8_UNORM);
}

// The device has let go of the rows a texture sampled in place: their cache entry may go, and
// goes now when the document gave it up.
static void App_TexturePixelsReleased(void *context) {
  AccessClose((Access *)context);
  AC_EvictionScanSoon();
}

// A texture over the decode's own rows where the device samples host memory, so the image is
// not held twice: the rows stay pinned in the cache until the texture's release completes.
// 0 (nothing pinned) where that cannot be.
static GPU_Texture App_TextureAllocOverDecode(ImageDecodeJob *job, u8 *pixels, i32 w, i32 h) {
  if (!app_texture_ops.alloc_over || !job || !job->access || !pixels) return 0;
  Access *pin = AccessOpen();
  AC_EntryRead read = AC_EntryReadRef(pin, job->ref, job->bytes);
  RasterArtifact *record = read.stage == AC_EntryStage_Gone ? 0 : (RasterArtifact *)(uintptr_t)read.value.u64s[0];
  GPU_Texture texture = 0;
  if (record && Raster_ViewSnapshot(&record->view).pixels == pixels) {
    u64 size = (u64)(u32)w | ((u64)(u32)h << 32);
    texture = app_texture_ops.alloc_over(size, pixels, (u64)w * (u64)h * 4, App_TexturePixelsReleased, pin);
  }
  if (!texture) AccessClose(pin);
  return texture;
}

void App_DocumentLetGo(Access *access, Arena *arena) {
  AppState *state = app_state;
  if (state && state->document->hooks.let_go) {
    state->document->hooks.let_go(access, arena);
    return;
  }
  if (access) App_TexturePixelsReleased(access);
  if (arena) ArenaRelease(arena);
}

// Pixel memory the document gives up: held while a copy's worker reads it in place, then on
// through the palette's worker, which may still read it too.
static void App_LetGo(Access *access, Arena *arena) {
  if (App_ClipboardCopyHolds(access, arena)) return;
  App_DocumentLetGo(access, arena);
}

static void App_ResetViews(AppState *state, u32 keep, i32 old_w, i32 old_h, i32 new_w, i32 new_h) {
  if (state->document->hooks.views_reset) state->document->hooks.views_reset(keep, old_w, old_h, new_w, new_h);
}

static void App_ReleaseImageTexture(AppState *state) {
  if (state->document->image_texture) app_texture_ops.release(state->document->image_texture);
  state->document->image_texture = 0;
  state->document->image_texture_pixels = 0;
}

static b32 App_TextureHasSize(GPU_Texture texture, i32 w, i32 h) {
  return texture != 0 && GPU_TextureSize(texture) == ((u64)(u32)w | ((u64)(u32)h << 32));
}

// Rows [y0, y1) of a w-wide RGBA8 image, in calls of at most 8 MiB each.
static void App_UploadRows(GPU_Texture texture, const u8 *pixels, i32 w, i32 y0, i32 y1) {
  u64 row_bytes = (u64)w * 4;
  i32 rows_per_call = (i32)Max((u64)1, (u64)APP_UPLOAD_CAP_BYTES / row_bytes);
  for (i32 y = y0; y < y1; y += rows_per_call) {
    i32 end = Min(y1, y + rows_per_call);
    app_texture_ops.update(texture, GPU_Rect{0, y, w, end}, pixels + (u64)y * row_bytes);
  }
}

static AC_ArtifactParams App_DecodeParams(ImageDecodeJob *job) {
  AC_ArtifactParams params = {};
  params.create = job->kind;
  params.destroy = Raster_ArtifactDestroy;
  params.slot_count = 0;
  params.generation = 1;
  params.idle_time_us = APP_DECODE_IDLE_US;
  params.pending_out = &job->working;
  switch (job->format) {
    case RasterFormat_Png:
    case RasterFormat_Jpeg:
    case RasterFormat_Gif:
    case RasterFormat_Tiff:
    case RasterFormat_Apng:
    case RasterFormat_Heic:  // wavefront rows on the lanes
    case RasterFormat_Avif:  // tiles on the lanes
    case RasterFormat_Jxl:   // a frame's groups on the lanes
      params.flags = AC_Flag_HighPriority;
      break;
    default:
      break;
  }
  params.entry_ref_out = &job->ref;
  params.key_arena = job->key_arena_taken ? 0 : job->key_arena;
  params.key_arena_taken_out = &job->key_arena_taken;
  return params;
}

static RasterArtifact *App_RecordFromValue(AC_Artifact value) { return (RasterArtifact *)(uintptr_t)value.u64s[0]; }

static void App_JobTakeValue(ImageDecodeJob *job, AC_Artifact value) {
  RasterArtifact *record = App_RecordFromValue(value);
  job->view = record ? Raster_ViewSnapshot(&record->view) : RasterImageView{};
  // The image record is complete once the view says finished (published after it).
  if (record && job->view.finished) job->summary.image = record->image;
  if (job->summary.image.format == 0) job->summary.image.format = job->format;
  job->summary.source = 1;
}

// The request of a decode start, repeated when the entry was cancelled or is gone.
static void App_RequestDecode(ImageDecodeJob *job) {
  AC_ArtifactParams params = App_DecodeParams(job);
  job->working = 0;
  AC_Artifact value = AC_ArtifactFromKey(job->access, job->bytes, &params, OS_NowMicroseconds());
  App_JobTakeValue(job, value);
  // Pins the entry from now on, also while it is only queued.
  AC_EntryRead read = AC_EntryReadRef(job->access, job->ref, job->bytes);
  job->stage = read.stage;
  if (read.stage == AC_EntryStage_Working) job->working = 1;
  if (!AC_ArtifactIsZero(read.value)) App_JobTakeValue(job, read.value);
}

b32 App_StartDecodeJob(Str8 bytes, AppDecodeRoute route, RasterFormat format, Arena **bytes_arena) {
  AppState *state = app_state;
  if (!state || bytes.size == 0) return 0;
  state->document->gpu_failed = 0;
  ImageDecodeJob *job = PushStruct(state->open_arena, ImageDecodeJob);
  state->document->rows_uploaded = 0;
  state->document->last_pass_seen = 0;
  state->document->completed_pass = 0;
  state->document->pass_uploading_from_top = 0;
  job->bytes = bytes;
  job->key_arena = bytes_arena ? *bytes_arena : 0;
  job->format = route == AppDecodeRoute_Raster ? format : 0;
  if (job->format) job->kind = Raster_ArtifactMakerFromFormat(job->format);
  // A PDF has no raster identifier; its first page is an artifact of its own kind.
  else if (route == AppDecodeRoute_Pdf) job->kind = PDF_ArtifactCompute_FirstPage;
  if (!job->kind) return 0;
  job->access = AccessOpen();
  App_RequestDecode(job);
  if (job->key_arena_taken) *bytes_arena = 0;
  if (job->stage != AC_EntryStage_Working && job->stage != AC_EntryStage_Done) {
    AccessClose(job->access);
    job->access = 0;
    return 0;
  }
  state->document->decode_job = job;
  state->document->decode_in_flight = 1;
  return 1;
}

static b32 App_ViewCompleteEnough(const RasterImageView *view) {
  if (view->height < 1 || view->rows_ready < 1 || view->rows_ready + 8 < view->height) return 0;
  if (view->finished) return view->valid;
  return view->passes_ready == 0;
}

void App_SetPaletteSource(u8 *pixels, i32 w, i32 h) {
  AppState *state = app_state;
  if (!state) return;
  if (state->document->hooks.hand_over) state->document->hooks.hand_over(pixels, w, h);
  state->document->displayed_pixels = pixels;
  state->document->displayed_size[0] = w;
  state->document->displayed_size[1] = h;
  state->document->displayed_rows = h;
  state->document->palette_source_changed = 1;
}

void App_UploadDecodedRows(RasterImageView *view, i32 *rows_uploaded) {
  AppState *state = app_state;
  if (!state || !view) return;
  ImageDecodeJob *job = state->document->decode_job;
  i32 height = (i32)view->height;
  // Passes: a newer pass, or the end of a multi-pass decode that was not shown in full.
  b32 newer_pass = (i32)view->passes_ready > state->document->last_pass_seen;
  // The end's upload from the top begins once: paced over several polls (a large image), it goes on
  // from where it got to, not from the top again at each poll.
  b32 restart = newer_pass || (view->finished && view->valid && view->passes_ready > 0 &&
                               state->document->completed_pass < (i32)view->passes_ready &&
                               state->document->pass_uploading_from_top != (i32)view->passes_ready);
  if ((i32)view->rows_ready <= *rows_uploaded && !restart) {
    if (App_ViewCompleteEnough(view)) App_SetPaletteSource(view->pixels, (i32)view->width, height);
    return;
  }
  i32 w = (i32)view->width, h = height;
  if (w < 1 || h < 1 || !view->pixels || !Raster_DimensionsOk((u64)w, (u64)h, 4)) return;

  b32 first_upload = job && !job->uploads_began;
  // A texture over other rows (an earlier image's, or an earlier creation's) never takes these.
  b32 over_other_rows = state->document->image_texture_pixels && state->document->image_texture_pixels != view->pixels;
  if (!App_TextureHasSize(state->document->image_texture, w, h) || first_upload || over_other_rows) {
    b32 shown_before = state->document->has_image && state->document->image_texture != 0;
    i32 old_w = state->document->image_width, old_h = state->document->image_height;
    b32 size_changed = !App_TextureHasSize(state->document->image_texture, w, h);
    if (size_changed || first_upload || over_other_rows) {
      GPU_Texture texture = App_TextureAllocOverDecode(job, view->pixels, w, h);
      u8 *over = texture ? view->pixels : 0;
      if (!texture && (size_changed || over_other_rows)) texture = App_TextureAlloc(w, h);
      if (!texture && (size_changed || over_other_rows)) {
        state->document->gpu_failed = 1;
        return;
      }
      if (texture) {
        App_ReleaseImageTexture(state);
        state->document->image_texture = texture;
        state->document->image_texture_pixels = over;
      }
    }
    // The new image takes the screen: only now does the one before it give up its document, so
    // a decode that fails before this leaves that image whole.
    if (first_upload) App_ResetForNewImage();
    if (job) job->uploads_began = 1;
    // Provisional until the install writes the image's own values.
    state->document->image_width = w;
    state->document->image_height = h;
    state->document->has_image = 1;
    state->document->image_format = RasterFormat_Jpeg;
    state->document->channels = 3;
    state->document->decoded_pixels = view->pixels;
    state->document->decoded_size = (u64)w * (u64)h * 4;
    state->document->frame_byte_size = state->document->decoded_size;
    state->document->frame_count = 1;
    state->document->current_frame = 0;
    state->document->playing = 0;
    if (state->document->view_reset_pending || !shown_before) {
      App_ResetViews(state, 0, old_w, old_h, w, h);
      state->document->view_reset_pending = 0;
    } else if (size_changed) {
      App_ResetViews(state, 1, old_w, old_h, w, h);
    }
    state->document->pixel_art_score = 0;
  }

  // A texture over these rows has them already: an update copies nothing and only says which
  // rows changed.
  b32 in_place = state->document->image_texture_pixels == view->pixels;
  if (newer_pass) {
    b32 keep = 0;
    if (!view->finished) {
      if (state->document->last_pass_seen > 0) {
        keep = 1;
      } else if (*rows_uploaded >= h) {
        keep = 1;
        state->document->completed_pass = (i32)view->passes_ready;
      }
    }
    // A texture over the decode's rows shows a later pass wherever it is drawn again, kept or
    // not: the pass's rows are announced, so every place that shows them redraws.
    if (!keep || in_place) *rows_uploaded = 0;
    state->document->last_pass_seen = (i32)view->passes_ready;
  } else if (restart) {
    *rows_uploaded = 0;
  }
  if (restart && *rows_uploaded == 0) state->document->pass_uploading_from_top = (i32)view->passes_ready;

  i32 ready = Min((i32)view->rows_ready, h);
  b32 uploaded = 0;
  if (ready > *rows_uploaded) {
    // In place nothing is paced over frames (each paced step would hand the palette the same
    // pixels again).
    i32 rows_per_call = (i32)Max((u64)1, (u64)APP_UPLOAD_CAP_BYTES / ((u64)w * 4));
    i32 end = in_place ? ready : Min(ready, *rows_uploaded + rows_per_call);
    App_UploadRows(state->document->image_texture, view->pixels, w, *rows_uploaded, end);
    *rows_uploaded = end;
    uploaded = 1;
    if (state->document->hooks.rows_arrived) state->document->hooks.rows_arrived();
    if (end >= h) state->document->completed_pass = state->document->last_pass_seen;
  }
  if (App_ViewCompleteEnough(view)) App_SetPaletteSource(view->pixels, w, h);
  if (!state->document->palette_source_changed && uploaded) {
    state->document->displayed_pixels = view->pixels;
    state->document->displayed_size[0] = w;
    state->document->displayed_size[1] = *rows_uploaded;
    if (*rows_uploaded >= h) state->document->displayed_rows = h;
  }
}

b32 App_PollDecodeJob(ImageDecodeJob *job, i32 *rows_uploaded) {
  AppState *state = app_state;
  if (!job || !state) return 1;
  b32 cached = job->kind && job->access;
  if (cached) {
    // The lanes step the decode on their own; without lanes this thread steps it.
    if (job->stage == AC_EntryStage_Working && Async_LaneCount() == 0) AC_AsyncTick();
    AC_EntryRead read = AC_EntryReadRef(job->access, job->ref, job->bytes);
    job->stage = read.stage;
    if (read.stage == AC_EntryStage_Gone || read.stage == AC_EntryStage_Idle) {
      // A cancelled creation (or an evicted entry) is asked for again, never taken as a failure.
      App_RequestDecode(job);
      return state->document->gpu_failed ? 1 : 0;
    }
    App_JobTakeValue(job, read.value);
    job->working = read.stage == AC_EntryStage_Working;
    // Only an entry that has completed ends the job: a creation queued again may still show
    // the finished view of the pass that was cancelled.
    if (read.stage != AC_EntryStage_Done) job->view.finished = 0;
  } else {
    Raster_PeekImageView(&job->view, &job->summary, job->bytes);
    job->working = !job->view.finished;
  }
  RasterImageView view = job->view;
  App_UploadDecodedRows(&view, rows_uploaded);
  if (state->document->gpu_failed) return 1;
  if (!job->working && !view.finished) return 1;
  if (!view.finished) return 0;
  if (!view.valid || view.height < 1) return 1;
  return *rows_uploaded >= (i32)view.height;
}

b32 App_DecodeWantsFrame(ImageDecodeJob *job, i32 rows_uploaded) {
  if (!job) return 0;
  if (!job->kind || !job->access || job->stage != AC_EntryStage_Working) return 1;
  i32 height = (i32)job->view.height;
  return height >= 1 && Min((i32)job->view.rows_ready, height) > rows_uploaded;
}

b32 App_FinishDecodeJob(void) {
  AppState *state = app_state;
  if (!state) return 0;
  ImageDecodeJob *job = state->document->decode_job;
  if (!job || state->document->gpu_failed) return 0;
  RasterImageView view;
  Raster_PeekImageView(&view, &job->summary, job->bytes);
  // Without a raster identifier the peek cannot find the entry; the view read this frame is its.
  if (job->format == 0) view = job->view;
  RasterImage image = job->summary.image;
  if (!view.valid || !view.pixels || !Raster_ImageIsValid(&image)) return 0;
  Access *let_go = 0;
  // The document is the entry's last user: once its pins go (the decoded rows after the
  // palette's copy, the texture over them when another image replaces it), the entry goes with
  // them instead of holding a full image for its idle time. Opening the file again decodes it
  // again.
  AC_EvictWhenUnpinned(job->ref, job->bytes);
  if (image.frame_count > 1) {
    // Animated images are copied once, so the cache may evict its entry, once the install has
    // read the bytes (which may be the entry's key copy).
    state->document->decoded_arena = ArenaAllocDefault();
    Raster_CopyImage(&state->document->decoded_image, state->document->decoded_arena, &image);
    let_go = job->access;
  } else {
    // A still image stays pinned in the cache for as long as it is the document.
    state->document->decoded_image = image;
    state->document->decoded_access = job->access;
  }
  job->access = 0;
  b32 final = state->document->rows_uploaded >= (i32)image.height && image.height >= 1;
  // A link's image is named by its link, an archive's page by the page's name.
  Str8 name = state->document->pending_name.size ? state->document->pending_name : state->document->pending_path;
  b32 installed = App_InstallImage(state->arena, name, job->bytes, &state->document->decoded_image, final);
  App_LetGo(let_go, 0);
  return installed;
}

b32 App_InstallPartialDecode(Str8 path) {
  AppState *state = app_state;
  ImageDecodeJob *job = state ? state->document->decode_job : 0;
  if (!job || !job->uploads_began) return 0;
  RasterImageView view = job->view;
  i32 w = (i32)view.width, h = (i32)view.height, rows = Min(state->document->rows_uploaded, h);
  b32 installed = 0;
  if (!state->document->gpu_failed && rows >= 1 && view.pixels && Raster_DimensionsOk((u64)w, (u64)h, 4)) {
    // A copy of its own: the cache lets the failed decode's entry go. The rows that never
    // arrived stay empty.
    TempArena scratch = ScratchBegin(0, 0);
    Str8 name = PushStr8Copy(scratch.arena, path);
    u64 frame = (u64)w * (u64)h * 4;
    Arena *arena = ArenaAllocDefault();
    u8 *pixels = PushArray(arena, u8, frame);
    MemoryCopy(pixels, view.pixels, (u64)w * (u64)rows * 4);
    // The document no longer points into the entry, so the job's cancel leaves it alone.
    job->uploads_began = 0;
    App_ReleaseDecodedImage();
    state->document->decoded_arena = arena;
    Raster_SetStillImage(&state->document->decoded_image, pixels, frame, (u32)w, (u32)h, (u8)state->document->channels,
                         job->format);
    installed = App_InstallImage(state->arena, name, job->bytes, &state->document->decoded_image, 0);
    if (installed) {
      // The copy is the only source of what is shown; the palette reads the rows that arrived.
      state->document->keep_pixels = 1;
      App_SetPaletteSource(pixels, w, rows);
    }
    ScratchEnd(scratch);
  }
  // The image before it is gone from the screen: nothing, rather than its name over these rows.
  if (!installed) state->document->has_image = 0;
  return installed;
}

b32 App_UploadFullImage(u8 *pixels, i32 w, i32 h) {
  AppState *state = app_state;
  if (!state || w < 1 || h < 1 || !Raster_DimensionsOk((u64)w, (u64)h, 4)) return 0;
  // Other rows (an animation's frame) go into a texture of their own, not into the decode's.
  b32 over_other_rows = state->document->image_texture_pixels && state->document->image_texture_pixels != pixels;
  if (!App_TextureHasSize(state->document->image_texture, w, h) || over_other_rows) {
    GPU_Texture texture = App_TextureAlloc(w, h);
    if (!texture) return 0;
    App_ReleaseImageTexture(state);
    state->document->image_texture = texture;
  }
  if (pixels) {
    App_UploadRows(state->document->image_texture, pixels, w, 0, h);
    GPU_FlushTextureUploads();
  }
  state->document->image_width = w;
  state->document->image_height = h;
  return state->document->image_texture != 0;
}

void App_ShowFrame(u64 frame, b32 mark) {
  AppState *state = app_state;
  if (!state || !state->document->decoded_pixels || !state->document->frame_byte_size ||
      state->document->image_width < 1 || state->document->image_height < 1) {
    return;
  }
  u64 count = Max((u64)state->document->frame_count, (u64)1);
  u64 lo = 0, hi = count - 1;
  const AsepriteTagList *tags = state->document->tags;
  i32 active = state->document->tag_playback.active_tag;
  if (state->document->tag_playback_on && state->document->tag_playback.mode == AsepritePlay_SelectedTag && tags &&
      active >= 0 && (u32)active < tags->count) {
    u64 from = Min((u64)tags->tags[active].from_frame, count - 1),
        to = Min((u64)tags->tags[active].to_frame, count - 1);
    lo = Min(from, to);
    hi = Max(from, to);
  }
  frame = frame < lo ? lo : Min(frame, hi);
  // The playback's step direction and ping-pong turn are left alone: it shows each frame it
  // steps to through here, and resetting them would stop a ping-pong tag from turning back.
  if (state->document->tag_playback_on) state->document->tag_playback.current_frame = (u32)frame;
  state->document->current_frame = frame;
  u64 offset = 0, end = 0;
  if (MulU64Overflow(frame, state->document->frame_byte_size, &offset) ||
      AddU64Overflow(offset, state->document->frame_byte_size, &end) || end > state->document->decoded_size) {
    return;
  }
  u8 *pixels = state->document->decoded_pixels + offset;
  App_UploadFullImage(pixels, state->document->image_width, state->document->image_height);
  if (mark && state->document->hooks.hand_over)
    state->document->hooks.hand_over(pixels, state->document->image_width, state->document->image_height);
  state->document->displayed_pixels = pixels;
  state->document->displayed_size[0] = state->document->image_width;
  state->document->displayed_size[1] = state->document->image_height;
  state->document->displayed_rows = state->document->image_height;
}

b32 App_DisplayedPixels(u8 **pixels_out, i32 size_out[2]) {
  AppState *state = app_state;
  if (!state || !state->document->has_image) return 0;
  if (state->document->displayed_pixels && state->document->displayed_size[0] >= 1 &&
      state->document->displayed_size[1] >= 1) {
    *pixels_out = state->document->displayed_pixels;
    size_out[0] = state->document->displayed_size[0];
    size_out[1] = state->document->displayed_size[1];
    return 1;
  }
  u64 offset = 0, end = 0;
  if (state->document->decoded_pixels && state->document->frame_byte_size &&
      !MulU64Overflow(state->document->current_frame, state->document->frame_byte_size, &offset) &&
      !AddU64Overflow(offset, state->document->frame_byte_size, &end) && end <= state->document->decoded_size) {
    *pixels_out = state->document->decoded_pixels + offset;
    size_out[0] = state->document->image_width;
    size_out[1] = state->document->image_height;
    return 1;
  }
  return 0;
}

static b32 App_ArenaHolds(Arena *arena, Str8 text) {
  u64 first = (u64)(uintptr_t)text.str, end = first + text.size;
  for (Arena *block = arena ? arena->current : 0; block; block = block->prev) {
    u64 base = (u64)(uintptr_t)block;
    if (first < base + block->reserved && base < end) return 1;
  }
  return 0;
}

// Text from the arena itself (the document's own path or source installed again) is set aside
// first, as the clear frees it. Anything else is copied once: the source runs to megabytes, and
// each copy's fresh pages are faulted in on the frame that shows the image.
static void App_CopyInto(Arena **arena, Str8 *out, Str8 text) {
  TempArena scratch = ScratchBegin(0, 0);
  if (App_ArenaHolds(*arena, text)) text = PushStr8Copy(scratch.arena, text);
  if (!*arena) *arena = ArenaAllocDefault();
  ArenaClear(*arena);
  *out = PushStr8Copy(*arena, text);
  ScratchEnd(scratch);
}

// A pasted still image keeps its pixels, and with them its decode's pinned cache entry, for as
// long as it is shown: bytes that are that entry's key stay there instead of being copied on
// this thread (App_ReleaseDecodedImage copies them should the pin go first).
static b32 App_SourceStaysInEntry(AppState *state, Str8 source) {
  ImageDecodeJob *job = state->document->decode_job;
  return state->document->source_from_clipboard && state->document->decoded_access && job && source.size &&
         AC_EntryKey(job->ref, source).str == source.str;
}

static void App_ClearTags(AppState *state) {
  state->document->tags = 0;
  if (state->document->tags_arena) ArenaClear(state->document->tags_arena);
  state->document->tag_playback = AsepritePlayback{};
  state->document->tag_playback_on = 0;
}

b32 App_InstallImage(Arena *arena, Str8 path, Str8 source, RasterImage *image, b32 final) {
  (void)arena;
  AppState *state = app_state;
  if (!state) return 0;
  if (!image || !Raster_ImageIsValid(image)) {
    if (!state->document->image_texture) state->document->has_image = 0;
    return 0;
  }
  b32 had_texture = state->document->image_texture != 0;
  i32 old_w = state->document->image_width, old_h = state->document->image_height;
  i32 w = (i32)image->width, h = (i32)image->height;
  state->document->source_from_clipboard =
      Str8Match(path, Str8Lit(APP_CLIPBOARD_IMAGE_NAME), StringMatchFlag_CaseInsensitive);
  state->document->keep_pixels = state->document->source_from_clipboard;
  state->document->decoded_pixels = image->pixels;
  state->document->decoded_size = image->size;
  state->document->frame_count = Max(image->frame_count, 1u);
  state->document->frame_byte_size = (u64)w * (u64)h * 4;
  state->document->current_frame = 0;
  state->document->time_in_frame = 0;
  state->document->playback_speed = 1.0f;
  state->document->playing = state->document->frame_count >= 2 && App_AnimFormatPlays(image->format);
  state->document->frame_durations = state->document->frame_count > 1 ? image->frame_durations : 0;
  App_ClearTags(state);
  if (image->format == RasterFormat_Aseprite && image->format_extra) {
    // A copy of its own: the tags outlive the decoded image once its pixels are given up.
    if (!state->document->tags_arena) state->document->tags_arena = ArenaAllocDefault();
    state->document->tags =
        Aseprite_TagListCopy(state->document->tags_arena, (const AsepriteTagList *)image->format_extra);
    if (state->document->tags) {
      Aseprite_TagPlaybackInit(&state->document->tag_playback, image, AsepritePlay_All, 0);
      state->document->tag_playback_on = 1;
    }
  }
  state->document->image_format = image->format;
  // Copied with the path below: the pinned cache entry holding it is let go once the palette
  // has its small copy.
  state->document->metadata = 0;
  state->document->source_bytes = Str8{};
  state->document->source_in_entry = 0;
  // Bytes that are no file (dropped, pasted or fetched) are the only way back to the image once
  // its pixels are let go; an archive's page comes back from the archive.
  b32 page = state->document->pending_kind == AppReadKind_Archive || state->document->pending_kind == AppReadKind_Page;
  b32 no_file = !App_PathNamesFile(path) && !page;
  if (state->document->source_from_clipboard || no_file || source.size < APP_SOURCE_KEEP_BYTES) {
    App_ClipboardCopyHoldSource();
    if (App_SourceStaysInEntry(state, source)) {
      state->document->source_bytes = source;
      state->document->source_in_entry = 1;
    } else {
      App_CopyInto(&state->document->source_arena, &state->document->source_bytes, source);
    }
  }
  state->document->image_width = w;
  state->document->image_height = h;
  if (final && state->document->image_texture && App_TextureHasSize(state->document->image_texture, w, h)) {
    App_SetPaletteSource(image->pixels, w, h);
  } else {
    App_ShowFrame(state->document->current_frame, 1);
    if (!state->document->image_texture) {
      state->document->has_image = 0;
      return 0;
    }
  }
  App_CopyInto(&state->document->document_arena, &state->document->image_path, path);
  state->document->navigate_path = Str8{};
  if (image->metadata) state->document->metadata = ImageMetadata_Copy(state->document->document_arena, image->metadata);
  state->document->mime_type =
      ImageFormat_MimeType(state->document->document_arena, image->format, state->document->image_path);
  state->document->channels = image->channels;
  state->document->has_image = 1;
  App_RecordSessionImage(state, state->document->image_path);
  FileProperties props = OS_FilePropertiesFromPath(state->document->image_path);
  state->document->file_size = props.size ? props.size : source.size;
  if (state->document->view_reset_pending || !final) {
    App_ResetViews(state, had_texture && !state->document->view_reset_pending ? 1 : 0, old_w, old_h, w, h);
    state->document->view_reset_pending = 0;
  }
  if (state->document->hooks.installed) state->document->hooks.installed(image->pixels, w, h);
  return 1;
}

b32 App_IsBusy(void) {
  AppState *state = app_state;
  return state && (state->document->open_pending || state->document->decode_in_flight);
}

////////////////////////////////
// Resets

void App_CancelDecodeJob(void) {
  AppState *state = app_state;
  if (!state) return;
  // A decode that ended had its waiting copy taken first (App_ClipboardCopyWaitTake).
  if (state->document->decode_in_flight) App_ClipboardCopyWaitGiveUp();
  if (state->document->decode_in_flight && state->document->decode_job) {
    ImageDecodeJob *job = state->document->decode_job;
    // A creation still running stops now rather than once the cache finds the entry idle: a
    // page that draws for minutes would otherwise hold a lane, and the exit, for two seconds.
    if (job->access && !job->view.finished) AC_CancelEntryRef(job->ref, job->bytes);
    if (job->access) {
      // Nobody shows this image any more: its entry goes once unpinned, partial rows and all.
      AC_EvictWhenUnpinned(job->ref, job->bytes);
      // Rows already shown point into the entry this access pinned: once unpinned they may go,
      // so nothing keeps pointing at them. They had replaced the image before them, and no
      // document is theirs: nothing is shown rather than another file's name over them.
      if (job->uploads_began) {
        state->document->has_image = 0;
        state->document->decoded_pixels = 0;
        state->document->decoded_size = 0;
        state->document->displayed_pixels = 0;
        state->document->displayed_size[0] = state->document->displayed_size[1] = 0;
        state->document->displayed_rows = 0;
      }
      App_LetGo(job->access, 0);
    }
    job->access = 0;
    job->summary = RasterImageSummary{};
  }
  state->document->decode_in_flight = 0;
  state->document->decode_job = 0;
  state->document->rows_uploaded = 0;
  state->document->last_pass_seen = 0;
  state->document->completed_pass = 0;
  state->document->pass_uploading_from_top = 0;
}

void App_ResetDocument(void) {
  AppState *state = app_state;
  if (!state) return;
  state->document->image_generation += 1;
  state->document->palette_source_changed = 0;
  state->document->displayed_pixels = 0;
  state->document->displayed_size[0] = state->document->displayed_size[1] = 0;
  state->document->displayed_rows = 0;
  state->document->source_bytes = Str8{};
  state->document->source_in_entry = 0;
  App_ClipboardCopyHoldSource();
  if (state->document->source_arena) ArenaClear(state->document->source_arena);
  state->document->mime_type = Str8{};
  state->document->frame_count = 1;
  state->document->current_frame = 0;
  state->document->time_in_frame = 0;
  state->document->playback_speed = 1.0f;
  state->document->playing = 0;
  state->document->frame_durations = 0;
  state->document->metadata = 0;
  App_ClearTags(state);
  if (state->document->hooks.reset) state->document->hooks.reset();
}

void App_ResetForNewImage(void) {
  if (!app_state) return;
  App_ResetDocument();
  app_state->document->gpu_failed = 0;
  app_state->document->view_reset_pending = 1;
  App_ReleaseDecodedImage();
}

void App_ReleaseDecodedImage(void) {
  AppState *state = app_state;
  if (!state) return;
  b32 pinned = state->document->decoded_access != 0;
  if (state->document->source_in_entry) {
    // The kept bytes lie in the entry whose pin goes now: they get a copy of their own first.
    state->document->source_in_entry = 0;
    App_ClipboardCopyHoldSource();
    App_CopyInto(&state->document->source_arena, &state->document->source_bytes, state->document->source_bytes);
  }
  // The palette's worker may still read these pixels.
  App_LetGo(state->document->decoded_access, 0);
  state->document->decoded_access = 0;
  state->document->decoded_image = RasterImage{};
  b32 clear = 1;
  if (state->document->decoded_arena) {
    App_LetGo(0, state->document->decoded_arena);
    state->document->decoded_arena = 0;
  } else if (state->document->source_from_clipboard && !pinned) {
    // Pixels of a pasted image that neither the pin nor the arena held stay; unpinned cache
    // pixels may be evicted at any time, so those are never kept.
    clear = 0;
  }
  if (clear) {
    state->document->decoded_pixels = 0;
    state->document->decoded_size = 0;
    state->document->displayed_pixels = 0;
    state->document->displayed_size[0] = state->document->displayed_size[1] = 0;
    state->document->displayed_rows = 0;
  }
  state->document->source_from_clipboard = 0;
}

////////////////////////////////
// GPU switch

b32 App_SwitchGpu(void) {
  AppState *state = app_state;
  if (!state || !state->chrome->window || !state->chrome->gpu_window) return 0;
  u32 vsync = GPU_Vsync();
  TempArena scratch = ScratchBegin(0, 0);
  Str8 path = PushStr8Copy(scratch.arena, state->document->image_path);
  b32 had_image = state->document->has_image;
  App_ResetOpen();
  GPU_WaitIdle();
  App_ReleaseImageTexture(state);
  if (state->document->hooks.gpu_release) state->document->hooks.gpu_release();
  FNT_ReleaseFrameTextures();
  DR_SlugResetContext();
  GPU_WindowUnequip(state->chrome->window, state->chrome->gpu_window);
  state->chrome->gpu_window = 0;
  GPU_WaitIdle();
  GPU_Shutdown();
  GPU_Init();
  b32 ok = GPU_IsUp();
  if (ok) state->chrome->gpu_window = GPU_WindowEquip(state->chrome->window);
  ok = ok && state->chrome->gpu_window != 0;
  if (ok) {
    if (vsync) GPU_VsyncEnable();
    else GPU_VsyncDisable();
  }
  if (ok && had_image) {
    u8 *pixels = 0;
    i32 size[2] = {};
    b32 back = 0;
    if (App_DisplayedPixels(&pixels, size) && size[0] == state->document->image_width &&
        size[1] == state->document->image_height) {
      back = App_UploadFullImage(pixels, size[0], size[1]);
    }
    if (!back && state->document->decoded_pixels) {
      App_ShowFrame(state->document->current_frame, 0);
      back = state->document->image_texture != 0;
    }
    // The archive's page shown; a file by its path; anything else (dropped, pasted or linked
    // bytes, whose name is no path) by the bytes kept for it.
    if (!back && state->archives->cbz_open) back = App_OpenCbzPage(state->arena, state->archives->cbz_page_index);
    if (!back && App_PathNamesFile(path)) {
      App_OpenPath(path);
      back = 1;
    }
    if (!back && state->document->source_bytes.size) {
      Str8 source = PushStr8Copy(scratch.arena, state->document->source_bytes);
      App_OpenBytes(path.size ? path : Str8Lit("image"), source);
      back = 1;
    }
    if (!back) {
      state->document->has_image = 0;
      App_SetStatusMessage(Str8Lit("GPU switched \xE2\x80\x94 reopen the image"));
    }
  }
  ScratchEnd(scratch);
  return ok;
}

void App_ShutdownDocument(AppState *state) {
  if (!state || state != app_state) return;
  App_ResetOpen();
  App_CloseArchive();
  if (state->document->image_texture) {
    b32 over_rows = state->document->image_texture_pixels != 0;
    if (GPU_IsUp()) App_ReleaseImageTexture(state);
    // Its release lets go of the rows' pin now; textures over rows that earlier steps released
    // let go of theirs in the GPU's quiesce, which the layers' shutdown runs before the cache's.
    if (over_rows && GPU_IsUp()) GPU_WaitIdle();
    state->document->image_texture = 0;
    state->document->image_texture_pixels = 0;
  }
  if (state->document->hooks.palette_shutdown) state->document->hooks.palette_shutdown(GPU_IsUp());
  state->document->source_in_entry = 0;  // the kept bytes end with the entry: not copied now
  App_ReleaseDecodedImage();
  App_ResetDocument();
  state->document->decoded_pixels = 0;
  state->document->decoded_size = 0;
  state->document->frame_byte_size = 0;
  state->document->image_format = 0;
  // A reader ends within one chunk of seeing its cancel flag; one still running after that (a
  // link's fetch) frees its job when it ends.
  u64 deadline = OS_NowMicroseconds() + 2000000;
  OS_Handle mutex = OS_MutexAlloc();
  OS_Handle cond_var = OS_CondVarAlloc();
  OS_MutexTake(mutex);
  while (App_ReadJobsReclaim(&state->document->finished_read_jobs) != 0 && OS_NowMicroseconds() < deadline) {
    OS_CondVarWait(cond_var, mutex, OS_NowMicroseconds() + 1000);
  }
  OS_MutexDrop(mutex);
  OS_CondVarRelease(cond_var);
  OS_MutexRelease(mutex);
  App_ReadJobsAbandon(&state->document->finished_read_jobs);
  Arena **arenas[] = {&state->document->source_arena,   &state->document->document_arena,
                      &state->document->status_arena,   &state->document->tags_arena,
                      &state->document->navigate_arena, &state->document->open_record_arena};
  for (u64 i = 0; i < ArrayCount(arenas); i += 1) {
    if (*arenas[i]) ArenaRelease(*arenas[i]);
    *arenas[i] = 0;
  }
  state->document->status_message = Str8{};
  state->document->image_path = Str8{};
  state->document->navigate_path = Str8{};
  state->document->source_bytes = Str8{};
  state->document->open_record = AppOpenRecord{};
}
