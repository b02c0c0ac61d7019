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
#include "tw_os/os_file.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"
#include "tw_os/os_window.h"
#include "tw_protocols/raster/raster_dispatch.h"

////////////////////////////////
// Encoders

Str8 App_EncodePng(Arena *arena, i32 width, i32 height, Str8 pixels) {
  Str8 result = {};
  if (width < 1 || height < 1 || (u64)width > (u64)(INT32_MAX / 4)) return result;
  u64 need = (u64)width * (u64)height * 4;
  if (pixels.size < need) return result;
  RasterImage image = {};
  Raster_SetStillImage(&image, pixels.str, need, (u32)width, (u32)height, 4, RasterFormat_Png);
  // Fast rather than small: the clipboard's PNG is read once and thrown away.
  RasterEncodeOptions options = {};
  options.compression = 1;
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

enum AppCopyJobState : u32 {
  AppCopyJobState_Running = 0,
  AppCopyJobState_Done = 1,       // result written; the worker still wakes the loop
  AppCopyJobState_Finished = 2,   // the worker touches nothing more
  AppCopyJobState_Abandoned = 3,  // the frame gave it up; the worker frees the job
};

// A copy made beside the frame: the frame copies what the worker reads onto the job's arena, so
// the worker never touches the document; the worker writes the results and then the state, and
// the frame places them on the clipboard, which only the frame's thread may own.
struct AppCopyJob {
  Arena *arena;       // owns the job, what it was given and what it made
  Arena *read_arena;  // the file's bytes when the worker read them, handed to the document
  u32 state;          // AppCopyJobState, atomic
  u32 image_generation;
  // Given.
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

// The decode and the encodes. The file's bytes first: once the palette has its sample a still
// image's pixels are given up, and then the bytes are the only way to the image, whatever its
// size. Bytes read only now are decoded only for want of shown pixels.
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
  // A decoder takes scratch arenas of its own besides the one it decodes onto.
  Arena *decode_arena = ArenaAllocDefault();
  job->pixels = job->shown;
  job->size[0] = job->shown_size[0];
  job->size[1] = job->shown_size[1];
  if (job->pixels.size == 0) {
    // One decode serves the PNG and the bitmap.
    if (job->still) job->pixels = App_PixelsFromBytes(job->arena, job->source, job->image_path, job->size);
    job->png = App_EncodePng(job->arena, job->size[0], job->size[1], job->pixels);
  } else {
    i32 size[2] = {};
    Str8 decoded = job->still && job->kept_bytes.size
                       ? App_PixelsFromBytes(decode_arena, job->kept_bytes, job->image_path, size)
                       : Str8{};
    if (decoded.size) job->png = App_EncodePng(job->arena, size[0], size[1], decoded);
    else job->png = App_EncodePng(job->arena, job->size[0], job->size[1], job->pixels);
  }
  ArenaRelease(decode_arena);
  if (!App_CopySourceGoesOut(job)) {
    job->own = App_EncodeInFormat(job->arena, job->shown, job->shown_size[0], job->shown_size[1], job->channels,
                                  job->image_format, job->image_path);
  }
  job->image = App_CopyJobForms(job);
}

static void App_CopyJobThread(void *param) {
  OS_SetThreadName(Str8Lit("clipboard copy"));
  AppCopyJob *job = (AppCopyJob *)param;
  if (app_clipboard_copy_before_work) app_clipboard_copy_before_work();
  if (__atomic_load_n(&job->state, __ATOMIC_ACQUIRE) == AppCopyJobState_Running) App_CopyJobWork(job);
  u32 running = AppCopyJobState_Running;
  if (__atomic_compare_exchange_n(&job->state, &running, (u32)AppCopyJobState_Done, 0, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    OS_WakeWait();
    __atomic_store_n(&job->state, (u32)AppCopyJobState_Finished, __ATOMIC_RELEASE);
  } else {
    OS_ClipboardImageRelease(job->image);
    if (job->read_arena) ArenaRelease(job->read_arena);
    ArenaRelease(job->arena);
  }
}

static void App_CopyJobRelease(AppCopyJob *job) {
  OS_ClipboardImageRelease(job->image);
  if (job->read_arena) ArenaRelease(job->read_arena);
  ArenaRelease(job->arena);
}

void App_ClipboardCopyGiveUp(void) {
  AppState *state = app_state;
  AppCopyJob *job = state ? state->document->copy_job : 0;
  if (!job) return;
  state->document->copy_job = 0;
  u32 running = AppCopyJobState_Running;
  if (__atomic_compare_exchange_n(&job->state, &running, (u32)AppCopyJobState_Abandoned, 0, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    return;
  }
  // It ended just now and is only waking the loop.
  while (__atomic_load_n(&job->state, __ATOMIC_ACQUIRE) != AppCopyJobState_Finished) OS_SleepMilliseconds(1);
  App_CopyJobRelease(job);
}

b32 App_ClipboardCopyRunning(void) {
  AppState *state = app_state;
  return state && state->document->copy_job != 0;
}

void App_CopyImageToClipboard(void) {
  AppState *state = app_state;
  if (!state) return;
  App_ClipboardCopyGiveUp();
  if (!state->document->has_image) {
    App_SetStatusMessage(Str8Lit(APP_COPY_NO_IMAGE_MESSAGE));
    return;
  }
  AppDocumentState *doc = state->document;
  Arena *arena = ArenaAllocDefault();
  AppCopyJob *job = PushStruct(arena, AppCopyJob);
  job->arena = arena;
  job->image_generation = doc->image_generation;
  job->kept_bytes = PushStr8Copy(arena, doc->source_bytes);
  // Only the file the image was read from: an archive page's path is its name inside the
  // archive, and the made-up names are no files.
  if (doc->source_bytes.size == 0 && doc->image_path.size && !App_IsPseudoPath(doc->image_path) &&
      !state->archives->cbz_open) {
    job->file_path = PushStr8Copy(arena, doc->image_path);
    job->file_size = doc->file_size;
  }
  job->shown = PushStr8Copy(arena, App_ShownPixels(job->shown_size));
  job->still = doc->frame_count <= 1;
  job->image_path = PushStr8Copy(arena, doc->image_path);
  job->mime_type = PushStr8Copy(arena, doc->mime_type);
  job->image_format = doc->image_format;
  job->channels = doc->channels;
  job->image_width = doc->image_width;
  job->image_height = doc->image_height;
  OS_Handle thread = OS_ThreadLaunch(App_CopyJobThread, job);
  if (OS_HandleIsZero(thread)) {
    ArenaRelease(arena);
    App_SetStatusMessage(Str8Lit(APP_COPY_FAILED_MESSAGE));
    return;
  }
  OS_ThreadJoin(thread, 0);
  doc->copy_job = job;
  App_SetStatusMessage(Str8Lit(APP_COPY_RUNNING_MESSAGE));
}

void App_ClipboardCopyPoll(void) {
  AppState *state = app_state;
  AppCopyJob *job = state ? state->document->copy_job : 0;
  if (!job) return;
  // Another image took the screen: its copy is not this one.
  if (job->image_generation != state->document->image_generation) {
    App_ClipboardCopyGiveUp();
    if (Str8Match(state->document->status_message, Str8Lit(APP_COPY_RUNNING_MESSAGE), 0)) App_SetStatusMessage(Str8{});
    return;
  }
  if (__atomic_load_n(&job->state, __ATOMIC_ACQUIRE) != AppCopyJobState_Finished) return;
  state->document->copy_job = 0;
  AppDocumentState *doc = state->document;
  // The bytes read for the copy are kept from then on, as if read for the image.
  if (job->read_arena && doc->has_image && doc->source_bytes.size == 0) {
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
  App_CopyJobRelease(job);
  App_SetStatusMessage(message);
  ScratchEnd(scratch);
}

////////////////////////////////
// Paste

// Other programs' images stop at the clipboard's read cap; this program's own copy is checked here.
// The clipboard's image bytes, or empty; bytes above the whole-file read cap count as none.
static Str8 App_ClipboardImageBytes(Arena *arena) {
  Str8 bytes = OS_ClipboardGetImage(arena);
  return bytes.size <= OS_READ_SIZE_CAP ? bytes : Str8{};
}

void App_PasteClipboardImage(void) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 bytes = App_ClipboardImageBytes(scratch.arena);
  if (bytes.size) {
    App_OpenBytes(Str8Lit(APP_CLIPBOARD_IMAGE_NAME), bytes);
  } else {
    App_SetStatusMessage(Str8Lit(APP_PASTE_NO_IMAGE_MESSAGE));
  }
  ScratchEnd(scratch);
}

void App_PasteImageOrPath(void) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 bytes = App_ClipboardImageBytes(scratch.arena);
  if (bytes.size) {
    App_OpenBytes(Str8Lit(APP_CLIPBOARD_IMAGE_NAME), bytes);
  } else {
    Str8 text = OS_ClipboardGetText(scratch.arena);
    Str8 path = text.size ? PathNormalizedFromStr8(scratch.arena, text) : Str8{};
    if (path.size && OS_FileExists(path)) App_OpenPath(path);
  }
  ScratchEnd(scratch);
}

b32 App_ClipboardHasImage(void) {
  AppState *state = app_state;
  if (!state) return 0;
  u64 change = OS_ClipboardChangeCount();
  if (state->document->clipboard_image_checked && state->document->clipboard_change_seen == change)
    return state->document->clipboard_has_image;
  // The bytes and their decode on an arena of their own: a decoder takes scratch arenas besides.
  Arena *arena = ArenaAllocDefault();
  b32 has_image = 0;
  Str8 bytes = App_ClipboardImageBytes(arena);
  if (bytes.size) {
    state->document->clipboard_decodes += 1;
    RasterImage image = App_DecodeBytes(arena, bytes, Str8Lit(APP_CLIPBOARD_IMAGE_NAME));
    has_image = Raster_ImageIsValid(&image);
  }
  ArenaRelease(arena);
  state->document->clipboard_image_checked = 1;
  state->document->clipboard_change_seen = change;
  state->document->clipboard_has_image = has_image;
  return has_image;
}
