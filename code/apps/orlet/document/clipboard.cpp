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

// A still image decoded again from its kept bytes, on the arena: the first frame with its size;
// empty for an animation (its copy shows the frame on screen) or when the bytes do not decode.
static Str8 App_SourcePixels(Arena *arena, i32 size[2]) {
  AppState *state = app_state;
  size[0] = size[1] = 0;
  if (!state || !state->document->has_image || state->document->source_bytes.size == 0 || state->document->frame_count > 1) return Str8{};
  RasterImage image = App_DecodeBytes(arena, state->document->source_bytes, state->document->image_path);
  if (!Raster_ImageIsValid(&image) || image.size / 4 / image.width < image.height) return Str8{};
  size[0] = (i32)image.width;
  size[1] = (i32)image.height;
  return Str8Make(image.pixels, (u64)image.width * (u64)image.height * 4);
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

AppEncodedImage App_EncodeInOwnFormat(Arena *arena) {
  AppEncodedImage result = {};
  AppState *state = app_state;
  if (!state || !state->document->has_image) return result;
  i32 size[2];
  Str8 pixels = App_ShownPixels(size);
  if (pixels.size == 0) return result;
  RasterImage frame = {};
  Raster_SetStillImage(&frame, pixels.str, pixels.size, (u32)size[0], (u32)size[1], (u8)state->document->channels,
                       state->document->image_format);
  RasterEncodeOptions options = {};
  options.quality = 95;
  RasterEncoded encoded = {};
  Raster_Encode(&encoded, arena, state->document->image_format, &frame, &options);
  if (!encoded.data || encoded.size == 0) return result;
  result.bytes = Str8Make(encoded.data, encoded.size);
  result.mime_type = ImageFormat_MimeType(arena, state->document->image_format, state->document->image_path);
  return result;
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
  if (state->document->image_path.size == 0 || App_IsPseudoPath(state->document->image_path) || state->archives->cbz_open) return 0;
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

void App_CopyImageToClipboard(void) {
  AppState *state = app_state;
  if (!state) return;
  if (!state->document->has_image) {
    App_SetStatusMessage(Str8Lit(APP_COPY_NO_IMAGE_MESSAGE));
    return;
  }
  TempArena scratch = ScratchBegin(0, 0);
  // The file's bytes first: once the palette has its sample a still image's pixels are given up,
  // and then the bytes are the only way to the image, whatever its size. Bytes read only now are
  // decoded only for want of shown pixels.
  b32 kept = state->document->source_bytes.size != 0;
  b32 have_source = App_EnsureSourceBytes();
  Arena *decode_arena = ArenaAllocDefault();
  i32 size[2];
  Str8 pixels = App_ShownPixels(size);
  Str8 png = {};
  if (pixels.size == 0) {
    // One decode serves the PNG and the bitmap.
    pixels = App_SourcePixels(decode_arena, size);
    png = App_EncodePng(scratch.arena, size[0], size[1], pixels);
  } else {
    png = kept ? App_EncodeClipboardPng(scratch.arena) : App_EncodePng(scratch.arena, size[0], size[1], pixels);
  }
  b32 placed = 0;
  if (have_source && state->document->mime_type.size && !Str8Match(state->document->mime_type, Str8Lit(APP_MIME_UNKNOWN), 0)) {
    if (Clipboard_FormatForMime(state->document->mime_type).size) {
      placed = OS_ClipboardSetImage(state->document->mime_type, state->document->source_bytes, png, size[0], size[1], pixels);
    } else if (png.size) {
      // The clipboard offers no target for this type: the PNG stands in for the file, so that a
      // TIFF, say, still reaches programs that read PNG and not only those that read bitmaps.
      placed = OS_ClipboardSetImage(Str8Lit("image/png"), png, Str8{}, size[0], size[1], pixels);
    }
  }
  if (!placed) {
    AppEncodedImage own = App_EncodeInOwnFormat(scratch.arena);
    if (own.bytes.size) {
      if (png.size == 0 && Str8Match(own.mime_type, Str8Lit("image/png"), 0)) png = own.bytes;
      if (Clipboard_FormatForMime(own.mime_type).size) {
        placed = OS_ClipboardSetImage(own.mime_type, own.bytes, png, size[0], size[1], pixels);
      }
    }
  }
  if (!placed) placed = App_ClipboardPutPngOrPixels(png, size[0], size[1], pixels);
  ArenaRelease(decode_arena);
  if (placed) {
    App_SetStatusMessage(PushStr8F(scratch.arena, "Copied image to clipboard (%lldx%lld)", (long long)state->document->image_width,
                                   (long long)state->document->image_height));
  } else {
    App_SetStatusMessage(Str8Lit(APP_COPY_FAILED_MESSAGE));
  }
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
  if (state->document->clipboard_image_checked && state->document->clipboard_change_seen == change) return state->document->clipboard_has_image;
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
