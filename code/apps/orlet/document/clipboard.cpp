// Copy and paste of images through the clipboard, and the encoders the copy uses.
#include "apps/orlet/document/clipboard.h"

#include "apps/orlet/document/decode.h"
#include "apps/orlet/document/image_format.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/document/read.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/archive_state.h"
#include "apps/orlet/document/document_state.h"
#include "tw_base/fmt.h"
#include "tw_os/os_clipboard.h"
#include "tw_os/os_drop.h"
#include "tw_os/os_file.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"
#include "tw_os/os_window.h"
#include "tw_protocols/raster/raster_dispatch.h"

////////////////////////////////
// Encoders

static b32 App_EncodeCancelled(void *word) { return __atomic_load_n((const u32 *)word, __ATOMIC_ACQUIRE) != 0; }

Str8 App_EncodePng(Arena *arena, i32 width, i32 height, Str8 pixels, const u32 *cancel) {
  Str8 result = {};
  if (width < 1 || height < 1 || (u64)width > (u64)(INT32_MAX / 4)) return result;
  u64 need = (u64)width * (u64)height * 4;
  if (pixels.size < need) return result;
  RasterImage image = {};
  Raster_SetStillImage(&image, pixels.str, need, (u32)width, (u32)height, 4, RasterFormat_Png);
  // Fast rather than small: the clipboard's PNG is read once and thrown away.
  RasterEncodeOptions options = {};
  options.compression = 1;
  if (cancel) {
    options.cancelled = App_EncodeCancelled;
    options.cancel_user = (void *)cancel;
  }
  RasterEncoded encoded = {};
  Raster_Encode(&encoded, arena, RasterFormat_Png, &image, &options);
  if (encoded.data && encoded.size) result = Str8Make(encoded.data, encoded.size);
  return result;
}

b32 App_ClipboardPutPngOrPixels(Str8 png, i32 width, i32 height, Str8 pixels) {
  b32 placed = png.size && OS_ClipboardSetImage(Str8Lit("image/png"), png, Str8{}, width, height, pixels);
  if (!placed && pixels.size) placed = OS_ClipboardSetPixels(width, height, pixels);
  return placed;
}

u32 Clipboard_PutPng(const u8 *pixels, i32 width, i32 height) {
  if (!pixels || width < 1 || height < 1) return 0;
  Str8 raw = Str8Make((u8 *)pixels, (u64)width * (u64)height * 4);
  TempArena scratch = ScratchBegin(0, 0);
  Str8 png = App_EncodePng(scratch.arena, width, height, raw);
  u32 ok = App_ClipboardPutPngOrPixels(png, width, height, raw) ? 1 : 0;
  ScratchEnd(scratch);
  return ok;
}

// The frame on screen as RGBA8 bytes with its size; empty without one.
static Str8 App_ShownPixels(i32 size[2]) {
  u8 *pixels = 0;
  size[0] = size[1] = 0;
  if (!App_DisplayedPixels(&pixels, size) || !pixels) return Str8{};
  return Str8Make(pixels, (u64)size[0] * (u64)size[1] * 4);
}

// The first frame of an image's bytes decoded on the arena, with its size; empty when they do not
// decode.
static Str8 App_PixelsFromBytes(Arena *arena, Str8 bytes, Str8 name, i32 size[2]) {
  size[0] = size[1] = 0;
  RasterImage image = App_DecodeBytes(arena, bytes, name);
  if (!Raster_ImageIsValid(&image) || image.size / 4 / image.width < image.height) return Str8{};
  size[0] = (i32)image.width;
  size[1] = (i32)image.height;
  return Str8Make(image.pixels, (u64)image.width * (u64)image.height * 4);
}

// A still image decoded again from its kept bytes, on the arena: the first frame with its size;
// empty for an animation (its copy shows the frame on screen) or when the bytes do not decode.
static Str8 App_SourcePixels(Arena *arena, i32 size[2]) {
  AppState *state = app_state;
  size[0] = size[1] = 0;
  if (!state || !state->document->has_image || state->document->source_bytes.size == 0 ||
      state->document->frame_count > 1)
    return Str8{};
  return App_PixelsFromBytes(arena, state->document->source_bytes, state->document->image_path, size);
}

Str8 App_EncodeClipboardPng(Arena *arena) {
  AppState *state = app_state;
  if (!state || !state->document->has_image) return Str8{};
  // A decoder takes scratch arenas of its own besides the one it decodes onto.
  Arena *decode_arena = ArenaAllocDefault();
  i32 size[2];
  Str8 pixels = App_SourcePixels(decode_arena, size);
  if (pixels.size == 0) pixels = App_ShownPixels(size);
  Str8 png = App_EncodePng(arena, size[0], size[1], pixels);
  ArenaRelease(decode_arena);
  return png;
}

// Pixels encoded in the format with that format's MIME type (the name picks it for a format
// without one of its own); empty when the format has no encoder.
static AppEncodedImage App_EncodeInFormat(Arena *arena, Str8 pixels, i32 width, i32 height, u32 channels, u32 format,
                                          Str8 name) {
  AppEncodedImage result = {};
  if (pixels.size == 0) return result;
  RasterImage frame = {};
  Raster_SetStillImage(&frame, pixels.str, pixels.size, (u32)width, (u32)height, (u8)channels, (RasterFormat)format);
  RasterEncodeOptions options = {};
  options.quality = 95;
  RasterEncoded encoded = {};
  Raster_Encode(&encoded, arena, (RasterFormat)format, &frame, &options);
  if (!encoded.data || encoded.size == 0) return result;
  result.bytes = Str8Make(encoded.data, encoded.size);
  result.mime_type = ImageFormat_MimeType(arena, format, name);
  return result;
}

AppEncodedImage App_EncodeInOwnFormat(Arena *arena) {
  AppState *state = app_state;
  if (!state || !state->document->has_image) return AppEncodedImage{};
  i32 size[2];
  Str8 pixels = App_ShownPixels(size);
  return App_EncodeInFormat(arena, pixels, size[0], size[1], state->document->channels, state->document->image_format,
                            state->document->image_path);
}

// Names that stand for bytes which never came from a file of that name.
static b32 App_IsPseudoPath(Str8 path) {
  return Str8Match(path, Str8Lit(APP_CLIPBOARD_IMAGE_NAME), StringMatchFlag_CaseInsensitive) ||
         Str8Match(path, Str8Lit(APP_DROPPED_IMAGE_NAME), StringMatchFlag_CaseInsensitive);
}

b32 App_EnsureSourceBytes(void) {
  AppState *state = app_state;
  if (!state || !state->document->has_image) return 0;
  if (state->document->source_bytes.size) return 1;
  // An archive page's path is its name inside the archive, not a file.
  if (state->document->image_path.size == 0 || App_IsPseudoPath(state->document->image_path) ||
      state->archives->cbz_open)
    return 0;
  // Only the file the image was read from: the same size it had then, and under the read cap.
  FileProperties props = OS_FilePropertiesFromPath(state->document->image_path);
  if (props.size == 0 || props.size > OS_READ_SIZE_CAP || props.size != state->document->file_size) return 0;
  App_ClipboardCopyHoldSource();
  if (!state->document->source_arena) state->document->source_arena = ArenaAllocDefault();
  ArenaClear(state->document->source_arena);
  Str8 bytes = OS_DataFromFilePath(state->document->source_arena, state->document->image_path);
  if (bytes.size != props.size) {
    ArenaClear(state->document->source_arena);
    return 0;
  }
  state->document->source_bytes = bytes;
  return 1;
}

////////////////////////////////
// Copy

void (*app_clipboard_copy_before_work)(void) = 0;
void (*app_clipboard_copy_wake)(void) = OS_WakeWait;

enum AppCopyJobState : u32 {
  AppCopyJobState_Running = 0,
  AppCopyJobState_Finished = 1,   // the result is stored; the worker touches the job no more
  AppCopyJobState_Abandoned = 2,  // given up by the frame: the worker stops at its next look
  AppCopyJobState_Ended = 3,      // a given-up worker stopped; it touches the job no more
};

// A copy made beside the frame. The worker reads the frame on screen and the kept bytes where
// the document holds them: memory the document lets go meanwhile is held until no worker reads
// it (App_ClipboardCopyHolds). It writes the results, then the state, then wakes the loop; the
// frame places them on the clipboard, which only the frame's thread may own. One worker runs at a
// time: a copy asked for while a given-up one still runs waits, unlaunched, until that one ended.
struct AppCopyJob {
  Arena *arena;       // owns the job, what it was given and what it made
  Arena *read_arena;  // the file's bytes when the worker read them, handed to the document
  u32 state;          // AppCopyJobState, atomic
  u32 cancel;         // atomic: set as the frame gives the copy up; the PNG encode looks at it
  OS_Handle thread;   // the frame's: zero until launched
  // The picture asked for: the image, its frame, and whether its decode had ended.
  u32 image_generation;
  u64 frame;
  b32 decoded;
  // Given; kept_bytes and shown are the document's own memory.
  Str8 kept_bytes;  // the document's kept source bytes
  Str8 file_path;   // else the file to read them from, when it is the one shown
  u64 file_size;
  Str8 shown;  // the frame on screen, RGBA8
  i32 shown_size[2];
  b32 still;  // one frame: the PNG may come from the bytes decoded again
  Str8 image_path;
  Str8 mime_type;
  u32 image_format;
  u32 channels;
  i32 image_width, image_height;
  // Made.
  Str8 source;  // the kept bytes, else the bytes read now
  Str8 pixels;  // the frame on screen, else the bytes decoded
  i32 size[2];
  Str8 png;
  AppEncodedImage own;       // only when the source cannot go out under its own type
  OS_ClipboardImage *image;  // the forms to place, made ready for the frame to offer
};

// Memory the document let go while a copy's worker may still read it.
struct AppCopyHeld {
  AppCopyHeld *next;
  Access *access;
  Arena *arena;
};

static b32 App_CopyJobGivenUp(AppCopyJob *job) {
  return __atomic_load_n(&job->state, __ATOMIC_ACQUIRE) == AppCopyJobState_Abandoned;
}

// Whether the source bytes go on the clipboard under their own type (with the PNG standing in for
// a type the clipboard has no name for).
static b32 App_CopySourceGoesOut(AppCopyJob *job) {
  if (job->source.size == 0 || job->mime_type.size == 0 || Str8Match(job->mime_type, Str8Lit(APP_MIME_UNKNOWN), 0))
    return 0;
  return Clipboard_FormatForMime(job->mime_type).size || job->png.size;
}

// The richest forms that fit, made ready for the clipboard: the source bytes under their type,
// else the image encoded in its own format, else the PNG and the bitmap, else the bitmap alone.
static OS_ClipboardImage *App_CopyJobForms(AppCopyJob *job) {
  OS_ClipboardImage *image = 0;
  i32 w = job->size[0], h = job->size[1];
  if (App_CopySourceGoesOut(job)) {
    if (Clipboard_FormatForMime(job->mime_type).size) {
      image = OS_ClipboardImageMake(job->mime_type, job->source, job->png, w, h, job->pixels);
    } else {
      // The clipboard offers no target for this type: the PNG stands in for the file, so that a
      // TIFF, say, still reaches programs that read PNG and not only those that read bitmaps.
      image = OS_ClipboardImageMake(Str8Lit("image/png"), job->png, Str8{}, w, h, job->pixels);
    }
  }
  if (!image && job->own.bytes.size) {
    if (job->png.size == 0 && Str8Match(job->own.mime_type, Str8Lit("image/png"), 0)) job->png = job->own.bytes;
    if (Clipboard_FormatForMime(job->own.mime_type).size) {
      image = OS_ClipboardImageMake(job->own.mime_type, job->own.bytes, job->png, w, h, job->pixels);
    }
  }
  if (!image && job->png.size) image = OS_ClipboardImageMake(Str8Lit("image/png"), job->png, Str8{}, w, h, job->pixels);
  if (!image && job->pixels.size) image = OS_ClipboardImageMake(Str8{}, Str8{}, Str8{}, w, h, job->pixels);
  return image;
}

// The read, the decode and the encodes, looking between steps whether the copy was given up. The
// file's bytes first: once the palette has its sample a still image's pixels are given up, and
// then the bytes are the only way to the image, whatever its size. Bytes read only now are
// decoded only for want of shown pixels.
static void App_CopyJobWork(AppCopyJob *job) {
  job->source = job->kept_bytes;
  if (job->source.size == 0 && job->file_path.size) {
    FileProperties props = OS_FilePropertiesFromPath(job->file_path);
    if (props.size && props.size <= OS_READ_SIZE_CAP && props.size == job->file_size) {
      job->read_arena = ArenaAllocDefault();
      Str8 bytes = OS_DataFromFilePath(job->read_arena, job->file_path);
      if (bytes.size == props.size) {
        job->source = bytes;
      } else {
        ArenaRelease(job->read_arena);
        job->read_arena = 0;
      }
    }
  }
  if (App_CopyJobGivenUp(job)) return;
  // A decoder takes scratch arenas of its own besides the one it decodes onto.
  Arena *decode_arena = ArenaAllocDefault();
  job->pixels = job->shown;
  job->size[0] = job->shown_size[0];
  job->size[1] = job->shown_size[1];
  if (job->pixels.size == 0) {
    // One decode serves the PNG and the bitmap.
    if (job->still) job->pixels = App_PixelsFromBytes(job->arena, job->source, job->image_path, job->size);
    if (!App_CopyJobGivenUp(job)) {
      job->png = App_EncodePng(job->arena, job->size[0], job->size[1], job->pixels, &job->cancel);
    }
  } else {
    i32 size[2] = {};
    Str8 decoded = job->still && job->kept_bytes.size
                       ? App_PixelsFromBytes(decode_arena, job->kept_bytes, job->image_path, size)
                       : Str8{};
    Str8 from = decoded.size ? decoded : job->pixels;
    i32 *from_size = decoded.size ? size : job->size;
    if (!App_CopyJobGivenUp(job)) {
      job->png = App_EncodePng(job->arena, from_size[0], from_size[1], from, &job->cancel);
    }
  }
  ArenaRelease(decode_arena);
  if (App_CopyJobGivenUp(job)) return;
  if (!App_CopySourceGoesOut(job)) {
    job->own = App_EncodeInFormat(job->arena, job->shown, job->shown_size[0], job->shown_size[1], job->channels,
                                  job->image_format, job->image_path);
    if (App_CopyJobGivenUp(job)) return;
  }
  job->image = App_CopyJobForms(job);
}

static void App_CopyJobRelease(AppCopyJob *job) {
  OS_ClipboardImageRelease(job->image);
  if (job->read_arena) ArenaRelease(job->read_arena);
  ArenaRelease(job->arena);
}

static void App_CopyJobThread(void *param) {
  OS_SetThreadName(Str8Lit("clipboard copy"));
  AppCopyJob *job = (AppCopyJob *)param;
  if (app_clipboard_copy_before_work) app_clipboard_copy_before_work();
  if (!App_CopyJobGivenUp(job)) App_CopyJobWork(job);
  u32 running = AppCopyJobState_Running;
  if (!__atomic_compare_exchange_n(&job->state, &running, (u32)AppCopyJobState_Finished, 0, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    __atomic_store_n(&job->state, (u32)AppCopyJobState_Ended, __ATOMIC_RELEASE);
  }
  // Stored, then woken: the frame this wakes finds the result, or starts the copy that waited.
  app_clipboard_copy_wake();
}

// The copy asked for, or a given-up one whose worker may still run, may still read the
// document's memory; a copy waiting to start reads it once started.
static b32 App_CopyWorkerReads(AppState *state) {
  AppCopyJob *job = state->document->copy_job;
  return state->document->copy_given_up ||
         (job && __atomic_load_n(&job->state, __ATOMIC_ACQUIRE) == AppCopyJobState_Running);
}

// Released once its worker, if it had one, stored its end; with `wait`, after waiting for the
// worker to end. A worker past its store only wakes the loop, which is safe at any time: without
// `wait` it may run on detached.
static void App_CopyJobEnd(AppCopyJob *job, b32 wait) {
  OS_ThreadJoin(job->thread, wait ? U64Max : 0);
  App_CopyJobRelease(job);
}

// The frame gives the copy up: one never started goes now, a running one stops at its next look
// and is ended once it has, a finished one (a later picture was asked for) goes now.
static void App_CopyJobGiveUp(AppState *state, AppCopyJob *job) {
  // The encode stops at its next block of rows; a worker that has finished reads it no more.
  __atomic_store_n(&job->cancel, 1u, __ATOMIC_RELEASE);
  u32 running = AppCopyJobState_Running;
  if (!OS_HandleIsZero(job->thread) &&
      __atomic_compare_exchange_n(&job->state, &running, (u32)AppCopyJobState_Abandoned, 0, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    state->document->copy_given_up = job;
  } else {
    App_CopyJobEnd(job, 0);
  }
}

// Starts the copy asked for once no given-up worker runs; 0 when its thread could not start
// (the job is released then).
static b32 App_CopyJobLaunch(AppState *state) {
  AppCopyJob *job = state->document->copy_job;
  if (!job || !OS_HandleIsZero(job->thread) || state->document->copy_given_up) return 1;
  job->thread = OS_ThreadLaunch(App_CopyJobThread, job);
  if (!OS_HandleIsZero(job->thread)) return 1;
  state->document->copy_job = 0;
  App_CopyJobRelease(job);
  return 0;
}

b32 App_ClipboardCopyHolds(Access *access, Arena *arena) {
  AppState *state = app_state;
  if (!state || (!access && !arena) || !App_CopyWorkerReads(state)) return 0;
  AppDocumentState *doc = state->document;
  if (!doc->copy_held_arena) doc->copy_held_arena = ArenaAllocDefault();
  AppCopyHeld *held = PushStruct(doc->copy_held_arena, AppCopyHeld);
  held->access = access;
  held->arena = arena;
  held->next = doc->copy_held;
  doc->copy_held = held;
  return 1;
}

void App_ClipboardCopyHoldSource(void) {
  AppState *state = app_state;
  if (state && state->document->source_arena && App_ClipboardCopyHolds(0, state->document->source_arena)) {
    state->document->source_arena = 0;
  }
}

// Held memory goes on its way once no copy's worker reads it.
static void App_CopyReleaseHeld(AppState *state) {
  AppDocumentState *doc = state->document;
  if (!doc->copy_held || App_CopyWorkerReads(state)) return;
  AppCopyHeld *held = doc->copy_held;
  doc->copy_held = 0;
  for (; held; held = held->next) App_DocumentLetGo(held->access, held->arena);
  ArenaClear(doc->copy_held_arena);
}

void App_ClipboardCopyGiveUp(void) {
  AppState *state = app_state;
  if (!state) return;
  state->document->copy_waits = 0;
  state->document->copy_wait_given_up = 0;
  if (!state->document->copy_job) return;
  App_CopyJobGiveUp(state, state->document->copy_job);
  state->document->copy_job = 0;
}

void App_ClipboardCopyShutdown(void) {
  AppState *state = app_state;
  if (!state) return;
  AppDocumentState *doc = state->document;
  // The worker reads through the caches the layers free after the program: it is given up and
  // waited for, to its next look. At most one runs.
  App_ClipboardCopyGiveUp();
  if (doc->copy_given_up) App_CopyJobEnd(doc->copy_given_up, 1);
  doc->copy_given_up = 0;
  App_CopyReleaseHeld(state);
  if (doc->copy_held_arena) ArenaRelease(doc->copy_held_arena);
  doc->copy_held_arena = 0;
}

b32 App_ClipboardCopyRunning(void) {
  AppState *state = app_state;
  return state && (state->document->copy_job != 0 || state->document->copy_waits);
}

b32 App_ClipboardCopyWaitTake(void) {
  AppState *state = app_state;
  if (!state || !state->document->copy_waits) return 0;
  state->document->copy_waits = 0;
  return 1;
}

void App_ClipboardCopyDecodeEnded(b32 installed, Str8 reason) {
  AppState *state = app_state;
  if (!state) return;
  if (installed && state->document->has_image && !state->document->decode_in_flight) {
    App_CopyImageToClipboard();
    return;
  }
  TempArena scratch = ScratchBegin(0, 0);
  Str8 message = Str8Lit(APP_COPY_FAILED_MESSAGE);
  if (reason.size) message = PushStr8F(scratch.arena, "%S" APP_FAILED_REASON, message, reason);
  App_SetStatusMessage(message);
  ScratchEnd(scratch);
}

void App_ClipboardCopyWaitGiveUp(void) {
  AppState *state = app_state;
  if (!state || !state->document->copy_waits) return;
  state->document->copy_waits = 0;
  // Said once the open that replaced the decode has ended: its own messages come first.
  state->document->copy_wait_given_up = 1;
}

void App_ClipboardCopyWaitOpenFailed(void) {
  AppState *state = app_state;
  if (state) state->document->copy_wait_given_up = 0;
}

b32 App_ClipboardCopyWantsFrame(void) {
  AppState *state = app_state;
  return state && state->document->copy_wait_given_up && !state->document->open_pending;
}

void App_CopyImageToClipboard(void) {
  AppState *state = app_state;
  if (!state) return;
  AppDocumentState *doc = state->document;
  // What this copy says replaces what a given-up wait had still to say.
  doc->copy_wait_given_up = 0;
  // A copy under way goes on: it is the picture asked for then.
  if (!doc->has_image) {
    App_SetStatusMessage(Str8Lit(APP_COPY_NO_IMAGE_MESSAGE));
    return;
  }
  // Rows of a decode under way stand on screen: they are only part of the picture (or an early
  // pass of it), and its document is not made yet. The copy is of the image they become, made
  // once the decode has ended; the frames go on meanwhile.
  if (doc->decode_in_flight && doc->decode_job && doc->decode_job->uploads_began) {
    App_ClipboardCopyGiveUp();
    doc->copy_waits = 1;
    App_SetStatusMessage(Str8Lit(APP_COPY_RUNNING_MESSAGE));
    return;
  }
  i32 shown_size[2];
  Str8 shown = App_ShownPixels(shown_size);
  // The same picture asked for again, as a key held down asks: the copy under way (or finished
  // and about to be placed) is its copy. Pixels let go meanwhile change nothing of the picture.
  AppCopyJob *running = doc->copy_job;
  if (running && running->image_generation == doc->image_generation && running->frame == doc->current_frame &&
      running->decoded && !doc->decode_in_flight) {
    App_SetStatusMessage(Str8Lit(APP_COPY_RUNNING_MESSAGE));
    return;
  }
  Arena *arena = ArenaAllocDefault();
  AppCopyJob *job = PushStruct(arena, AppCopyJob);
  job->arena = arena;
  job->image_generation = doc->image_generation;
  job->frame = doc->current_frame;
  job->decoded = !doc->decode_in_flight;
  job->kept_bytes = doc->source_bytes;
  // Only the file the image was read from: an archive page's path is its name inside the
  // archive, and the made-up names are no files.
  if (doc->source_bytes.size == 0 && doc->image_path.size && !App_IsPseudoPath(doc->image_path) &&
      !state->archives->cbz_open) {
    job->file_path = PushStr8Copy(arena, doc->image_path);
    job->file_size = doc->file_size;
  }
  job->shown = shown;
  job->shown_size[0] = shown_size[0];
  job->shown_size[1] = shown_size[1];
  job->still = doc->frame_count <= 1;
  job->image_path = PushStr8Copy(arena, doc->image_path);
  job->mime_type = PushStr8Copy(arena, doc->mime_type);
  job->image_format = doc->image_format;
  job->channels = doc->channels;
  job->image_width = doc->image_width;
  job->image_height = doc->image_height;
  // The copy this one replaces stops at its next look; this one starts once it has (a copy still
  // waiting to start, as a later key press finds it, just goes).
  if (doc->copy_job) App_CopyJobGiveUp(state, doc->copy_job);
  doc->copy_job = job;
  b32 started = App_CopyJobLaunch(state);
  App_SetStatusMessage(started ? Str8Lit(APP_COPY_RUNNING_MESSAGE) : Str8Lit(APP_COPY_FAILED_MESSAGE));
}

void App_ClipboardCopyPoll(void) {
  AppState *state = app_state;
  if (!state) return;
  AppDocumentState *doc = state->document;
  if (doc->copy_wait_given_up && !doc->open_pending) {
    doc->copy_wait_given_up = 0;
    App_SetStatusMessage(Str8Lit(APP_COPY_GIVEN_UP_MESSAGE));
  }
  AppCopyJob *given_up = doc->copy_given_up;
  if (given_up && __atomic_load_n(&given_up->state, __ATOMIC_ACQUIRE) == AppCopyJobState_Ended) {
    doc->copy_given_up = 0;
    App_CopyJobEnd(given_up, 0);
    if (!App_CopyJobLaunch(state)) App_SetStatusMessage(Str8Lit(APP_COPY_FAILED_MESSAGE));
  }
  AppCopyJob *job = doc->copy_job;
  // Another image may have taken the screen meanwhile: the copy asked for still goes out.
  b32 finished = job && __atomic_load_n(&job->state, __ATOMIC_ACQUIRE) == AppCopyJobState_Finished;
  if (finished) doc->copy_job = 0;
  App_CopyReleaseHeld(state);
  if (!finished) return;
  // The bytes read for the copy are kept from then on, as if read for the image, while it is shown.
  if (job->read_arena && doc->has_image && doc->source_bytes.size == 0 &&
      job->image_generation == doc->image_generation && Str8Match(job->file_path, doc->image_path, 0)) {
    if (doc->source_arena) ArenaRelease(doc->source_arena);
    doc->source_arena = job->read_arena;
    doc->source_bytes = job->source;
    job->read_arena = 0;
  }
  // Only owning the selection is left to the frame; the forms were made beside it.
  b32 placed = OS_ClipboardImageOffer(job->image);
  job->image = 0;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 message = placed ? PushStr8F(scratch.arena, "Copied image to clipboard (%lldx%lld)", (long long)job->image_width,
                                    (long long)job->image_height)
                        : Str8Lit(APP_COPY_FAILED_MESSAGE);
  App_CopyJobEnd(job, 0);
  App_SetStatusMessage(message);
  ScratchEnd(scratch);
}

////////////////////////////////
// Paste

// The clipboard is read beside the frame, on a connection of its own; App_ClipboardPastePoll
// takes what it found and the open decodes it beside the frame too. A paste still reading goes
// on: a key held down asks again and again.
static void App_PasteBegin(b32 takes_text) {
  AppState *state = app_state;
  if (!state || state->document->paste_read) return;
  state->document->paste_read = OS_ClipboardReadBegin(takes_text);
  state->document->paste_takes_text = takes_text;
  // This program's own clipboard is answered at once.
  App_ClipboardPastePoll();
  if (state->document->paste_read) App_SetStatusMessage(Str8Lit(APP_PASTE_RUNNING_MESSAGE));
}

void App_PasteClipboardImage(void) { App_PasteBegin(0); }

static b32 App_IsWhiteSpace(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

Str8 App_PathFromClipboardText(Arena *arena, Str8 text) {
  // The white space around it (the newline a shell's command ends its output with) is no part
  // of the path.
  u64 start = 0, end = text.size;
  while (start < end && App_IsWhiteSpace(text.str[start])) start += 1;
  while (end > start && App_IsWhiteSpace(text.str[end - 1])) end -= 1;
  Str8 path = Str8Substr(text, start, end);
  TempArena scratch = ScratchBegin(&arena, 1);
  if (path.size >= 5 && Str8Match(Str8Prefix(path, 5), Str8Lit("file:"), StringMatchFlag_CaseInsensitive)) {
    path = OS_PathFromFileUri(scratch.arena, path);
  }
  Str8 result = path.size ? PathNormalizedFromStr8(arena, path) : Str8{};
  ScratchEnd(scratch);
  return result;
}

void App_PasteImageOrPath(void) { App_PasteBegin(1); }

void App_ClipboardPastePoll(void) {
  AppState *state = app_state;
  OS_ClipboardRead *read = state ? state->document->paste_read : 0;
  Str8 image = {}, text = {};
  if (!read || !OS_ClipboardReadDone(read, &image, &text)) return;
  state->document->paste_read = 0;
  // Other programs' images stop at the clipboard's read cap; this program's own is checked here.
  if (image.size > OS_READ_SIZE_CAP) image = Str8{};
  TempArena scratch = ScratchBegin(0, 0);
  Str8 path = {};
  if (image.size == 0 && state->document->paste_takes_text && text.size) {
    path = App_PathFromClipboardText(scratch.arena, text);
  }
  if (image.size) {
    // The bytes go to the open with their arena: a large image is not copied on this thread.
    Arena *image_arena = 0;
    image = OS_ClipboardReadTakeImage(read, &image_arena);
    App_OpenBytesIn(Str8Lit(APP_CLIPBOARD_IMAGE_NAME), image, image_arena);
  } else if (path.size && OS_FileExists(path)) {
    App_OpenPath(path);
  } else if (state->document->paste_takes_text && text.size) {
    App_SetStatusMessage(Str8Lit(APP_PASTE_NO_FILE_MESSAGE));
  } else {
    App_SetStatusMessage(Str8Lit(APP_PASTE_NO_IMAGE_MESSAGE));
  }
  ScratchEnd(scratch);
  OS_ClipboardReadRelease(read);
}

b32 App_ClipboardPasteRunning(void) {
  AppState *state = app_state;
  return state && state->document->paste_read != 0;
}

void App_ClipboardPasteGiveUp(void) {
  AppState *state = app_state;
  if (!state || !state->document->paste_read) return;
  OS_ClipboardReadRelease(state->document->paste_read);
  state->document->paste_read = 0;
  if (Str8Match(state->document->status_message, Str8Lit(APP_PASTE_RUNNING_MESSAGE), 0)) App_SetStatusMessage(Str8{});
}

b32 App_ClipboardHasImage(void) {
  AppState *state = app_state;
  if (!state) return 0;
  u64 change = OS_ClipboardChangeCount();
  if (state->document->clipboard_image_checked && state->document->clipboard_change_seen == change)
    return state->document->clipboard_has_image;
  // From the types the clipboard's owner offers, asked for once per change without waiting:
  // nothing is read or decoded for the menu.
  b32 known = 0;
  b32 offers = OS_ClipboardOffersImage(&known);
  if (known) {
    state->document->clipboard_image_checked = 1;
    state->document->clipboard_change_seen = change;
    state->document->clipboard_has_image = offers;
  }
  return offers;
}
