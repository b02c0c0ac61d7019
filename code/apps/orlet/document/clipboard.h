// Copying the current image to the clipboard in the forms other programs read (its own file
// bytes under their MIME type, a PNG and a bitmap) and pasting an image from it; the encoders
// the copy uses and the cached answer of whether the clipboard holds a pasteable image.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"

#define APP_COPY_NO_IMAGE_MESSAGE "No image loaded to copy"
#define APP_COPY_FAILED_MESSAGE "Failed to copy image to clipboard"
#define APP_PASTE_NO_IMAGE_MESSAGE "Clipboard does not contain an image"

#define APP_COPY_RUNNING_MESSAGE "Copying image to clipboard\xE2\x80\xA6"

// Puts the current image on the clipboard beside the frame: its decode and encodes run on a
// worker, and the frame places the result once it is ready (App_ClipboardCopyPoll), saying so in
// the status message. A copy still running is given up.
void App_CopyImageToClipboard(void);
// The frame's step: places a finished copy on the clipboard; gives a copy up when another image
// took the screen meanwhile.
void App_ClipboardCopyPoll(void);
// A copy is being made.
b32 App_ClipboardCopyRunning(void);
// Gives the running copy up; its worker ends on its own and frees what it holds.
void App_ClipboardCopyGiveUp(void);
// Tests hold the copy's worker here, before it reads or decodes anything.
extern void (*app_clipboard_copy_before_work)(void);
// Opens the clipboard's image bytes as "<clipboard-image>", or says there are none.
void App_PasteClipboardImage(void);
// Ctrl+V: the clipboard's image when it holds one, else the file its text names, when that is an
// existing file; nothing otherwise. The clipboard's image is read once.
void App_PasteImageOrPath(void);
// The clipboard holds image bytes that decode. Read and decoded once per clipboard change
// (OS_ClipboardChangeCount); every other call answers from the document state's cache.
b32 App_ClipboardHasImage(void);

// The PNG of the current image: its kept source bytes decoded again, else the frame on screen.
Str8 App_EncodeClipboardPng(Arena *arena);
struct AppEncodedImage {
  Str8 mime_type;
  Str8 bytes;
};
// The frame on screen encoded in the image's own format with that format's MIME type; empty when
// the format has no encoder.
AppEncodedImage App_EncodeInOwnFormat(Arena *arena);
// RGBA8 rows (width x 4 bytes each) as a PNG at compression level 1; empty on failure.
Str8 App_EncodePng(Arena *arena, i32 width, i32 height, Str8 pixels);
// The PNG on the clipboard with the bitmap of the RGBA8 pixels beside it, or the bitmap alone when
// there is no PNG or placing the pair fails; 1 when anything was placed.
b32 App_ClipboardPutPngOrPixels(Str8 png, i32 width, i32 height, Str8 pixels);
// RGBA8 pixels on the clipboard as image/png with a bitmap beside it, or as the bitmap alone when
// encoding or that call fails. The result of the last clipboard call; 0 for no pixels.
u32 Clipboard_PutPng(const u8 *pixels, i32 width, i32 height);
// Makes sure the current image's source bytes are kept, reading its file when they are not; 1 when
// they are kept afterwards. The bytes live on the document's source arena.
b32 App_EnsureSourceBytes(void);
