// Copying the current image to the clipboard in the forms other programs read (its own file
// bytes under their MIME type, a PNG and a bitmap) and pasting an image from it; the encoders
// the copy uses and the cached answer of whether the clipboard offers a pasteable image.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"

#define APP_COPY_NO_IMAGE_MESSAGE "No image loaded to copy"
#define APP_COPY_FAILED_MESSAGE "Failed to copy image to clipboard"
#define APP_PASTE_NO_IMAGE_MESSAGE "Clipboard does not contain an image"
#define APP_PASTE_NO_FILE_MESSAGE "Clipboard holds no image, and its text names no file"
#define APP_PASTE_RUNNING_MESSAGE "Reading the clipboard\xE2\x80\xA6"

#define APP_COPY_RUNNING_MESSAGE "Copying image to clipboard\xE2\x80\xA6"
#define APP_COPY_GIVEN_UP_MESSAGE "Copy given up: another image was opened before this one was decoded"

// Puts the current image on the clipboard beside the frame: a worker reads the frame on screen
// and the kept bytes in place, decodes and encodes, and the frame places the result once it is
// ready (App_ClipboardCopyPoll), saying so in the status message, also when another image took
// the screen meanwhile. Asked again for the same picture, the copy under way serves; for another
// picture, the copy under way is given up and stops at its next look, and the new one starts once
// it has: one copy works at a time. Asked while a decode's rows stand on screen, the copy waits
// for that decode's end and is then made of the finished image (App_ClipboardCopyDecodeEnded).
void App_CopyImageToClipboard(void);
// The frame's step: places a finished copy on the clipboard, passes on memory held for a copy's
// worker once none reads it, and says a waiting copy was given up once the open that replaced
// its decode has ended.
void App_ClipboardCopyPoll(void);
// The frame must run for the poll to say a waiting copy was given up.
b32 App_ClipboardCopyWantsFrame(void);
// A copy is being made, or waits for the decode under way.
b32 App_ClipboardCopyRunning(void);
// The decode under way ended: whether a copy waited for it, which then waits no more (taken
// before the end's reset, which would give it up).
b32 App_ClipboardCopyWaitTake(void);
// After the decode a copy waited for ended and the open said its end: the copy of the image it
// installed starts, or the status says the copy failed and why.
void App_ClipboardCopyDecodeEnded(b32 installed, Str8 reason);
// The decode under way is cancelled before its end (another open, the GPU switch, the program's
// end): a copy waiting for it is given up.
void App_ClipboardCopyWaitGiveUp(void);
// The open that gave a waiting copy up failed: no image was opened, so the copy says nothing over
// the open's reason, which stays in view.
void App_ClipboardCopyWaitOpenFailed(void);
// The program is ending: the copy under way (or waiting) is given up, its worker stopping at its
// next look while the rest of the shutdown goes on.
void App_ClipboardCopyGiveUp(void);
// Shutdown: the copy under way is given up and its worker waited for (to its next look), so
// nothing it reads goes before it ends; held memory is passed on.
void App_ClipboardCopyShutdown(void);
// Memory the document lets go (either may be null) while a copy's worker may still read it in
// place: held, and 1; passed on by the poll once no worker reads. 0 when nothing reads it.
struct Access;
b32 App_ClipboardCopyHolds(Access *access, Arena *arena);
// The kept bytes' arena is about to be emptied or refilled: while a copy's worker may read them,
// the arena is held whole and the document is left without one (it makes a new one).
void App_ClipboardCopyHoldSource(void);
// Tests hold the copy's worker here, before it reads or decodes anything.
extern void (*app_clipboard_copy_before_work)(void);
// The copy's worker wakes the loop through this once its result is stored (OS_WakeWait; tests
// delay what follows the wake).
extern void (*app_clipboard_copy_wake)(void);
// Opens the clipboard's image bytes as "<clipboard-image>", or says there are none. The bytes
// are read beside the frame: App_ClipboardPastePoll opens them once they are in.
void App_PasteClipboardImage(void);
// Ctrl+V: the clipboard's image when it holds one, else the file its text names, when that is an
// existing file; else it says which of them is missing. Read beside the frame, as above.
void App_PasteImageOrPath(void);
// The file a clipboard text names, normalised: the text without the white space around it, as a
// path or as a local file URI ("file:/p", "file:///p", "file://localhost/p"); empty when it is
// neither.
Str8 App_PathFromClipboardText(Arena *arena, Str8 text);
// The frame's step: opens what a paste's read found, or says what it did not find.
void App_ClipboardPastePoll(void);
// A paste is reading the clipboard.
b32 App_ClipboardPasteRunning(void);
// Gives the paste's read up; its worker ends on its own and frees what it holds.
void App_ClipboardPasteGiveUp(void);
// The clipboard's owner offers an image type a paste reads; whether its bytes decode is found
// only by the paste. Asked once per clipboard change (OS_ClipboardChangeCount) without waiting:
// 0 until the owner answered; every other call answers from the document state's cache.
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
// RGBA8 rows (width x 4 bytes each) as a PNG at compression level 1; empty on failure, and when
// the cancel word (if any) became nonzero during the encode.
Str8 App_EncodePng(Arena *arena, i32 width, i32 height, Str8 pixels, const u32 *cancel = 0);
// The PNG on the clipboard with the bitmap of the RGBA8 pixels beside it, or the bitmap alone when
// there is no PNG or placing the pair fails; 1 when anything was placed.
b32 App_ClipboardPutPngOrPixels(Str8 png, i32 width, i32 height, Str8 pixels);
// RGBA8 pixels on the clipboard as image/png with a bitmap beside it, or as the bitmap alone when
// encoding or that call fails. The result of the last clipboard call; 0 for no pixels.
u32 Clipboard_PutPng(const u8 *pixels, i32 width, i32 height);
// Makes sure the current image's source bytes are kept, reading its file when they are not; 1 when
// they are kept afterwards. The bytes live on the document's source arena.
b32 App_EnsureSourceBytes(void);
