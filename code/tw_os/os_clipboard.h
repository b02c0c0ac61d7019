// The system clipboard: text and images, read and written. Text also goes through a registered
// provider that tests put their own in; without one the system's own serves it.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"

typedef Str8 OS_ClipboardGetTextFn(Arena *arena, void *user);
typedef void OS_ClipboardSetTextFn(Str8 text, void *user);

struct OS_ClipboardProvider {
  const char *name;
  OS_ClipboardGetTextFn *get_text;
  void *user;
  OS_ClipboardSetTextFn *set_text;
};

// Replaces the provider; null puts the system's own back.
void OS_ClipboardProviderSet(const OS_ClipboardProvider *provider);

// The clipboard's text as UTF-8 in the arena; empty when it holds no text or nothing can read it.
Str8 OS_ClipboardGetText(Arena *arena);
// Puts UTF-8 text on the clipboard (an empty text too). 1 once the registered provider took it or
// the selection is owned; 0 when nothing could write it.
b32 OS_ClipboardSetText(Str8 text);

// The bytes of an image file on the clipboard, in the arena; empty when there is none.
Str8 OS_ClipboardGetImage(Arena *arena);
// Whether the clipboard's owner lists an image type that a paste reads (PNG, JPEG, GIF, BMP),
// without reading the image. The owner's list is asked for after each change and arrives with
// the window's events; until it has, the answer is 0 and *known (optional) 0.
b32 OS_ClipboardOffersImage(b32 *known);
// A read of the clipboard beside the window's thread: its image file bytes when it offers an
// image, else, when asked for, its text. Begun on the window's thread, which it wakes when it
// ends; never null.
struct OS_ClipboardRead;
OS_ClipboardRead *OS_ClipboardReadBegin(b32 want_text);
// The same for the clipboard's text alone (a text field's paste).
OS_ClipboardRead *OS_ClipboardTextReadBegin(void);
// 1 once the read ended, with what it found (each empty when none), kept until the release.
b32 OS_ClipboardReadDone(OS_ClipboardRead *read, Str8 *image, Str8 *text);
// Takes the image an ended read found with the arena that holds it alone, which the caller
// releases; empty (and a null arena) when it found none or it was taken before.
Str8 OS_ClipboardReadTakeImage(OS_ClipboardRead *read, Arena **arena);
// Lets go of a read; one still running is given up and frees itself when it ends.
void OS_ClipboardReadRelease(OS_ClipboardRead *read);
// Places an encoded image under its MIME type, a PNG copy of it (unless it is a PNG itself) and
// the RGBA8 pixels (rows top to bottom) as a BMP file. 1 when anything was placed.
b32 OS_ClipboardSetImage(Str8 mime, Str8 encoded, Str8 png_copy, i32 width, i32 height, Str8 pixels);
// Places the RGBA8 pixels alone, as a BMP file. 1 when they were placed.
b32 OS_ClipboardSetPixels(i32 width, i32 height, Str8 pixels);
// The same forms as OS_ClipboardSetImage made ready on any thread (converted and copied), to be
// offered later by the window's thread; null when there is nothing to place.
struct OS_ClipboardImage;
OS_ClipboardImage *OS_ClipboardImageMake(Str8 mime, Str8 encoded, Str8 png_copy, i32 width, i32 height, Str8 pixels);
// Places a made image on the clipboard (the window's thread) and takes it; 1 when placed.
b32 OS_ClipboardImageOffer(OS_ClipboardImage *image);
// Lets go of a made image never offered.
void OS_ClipboardImageRelease(OS_ClipboardImage *image);

// Reads of other programs' clipboard data stop at this many bytes (OS_READ_SIZE_CAP unless tests
// lower it) and give empty.
void OS_ClipboardSetReadCap(u64 cap);

////////////////////////////////
// Formats and bitmap converters (pure)

// The clipboard format name of an image MIME type (compared ASCII case-insensitively): the
// canonical lower-case type for PNG, JPEG, GIF, WebP and BMP; empty for any other.
Str8 Clipboard_FormatForMime(Str8 mime);
// A packed DIB (info header, bit masks, colour table, pixels) made a BMP file by putting the
// 14-byte file header in front; empty when the header is unusable or its parts do not fit.
Str8 OS_W32_BmpFromDib(Arena *arena, Str8 dib);
// RGBA8 pixels (rows top to bottom) as a packed 32-bit DIB: a 40-byte info header, then the rows
// bottom-up in B, G, R, A order. Empty when the size is below 1 or the pixels are too few.
Str8 OS_W32_DibFromRgba(Arena *arena, i32 width, i32 height, Str8 pixels);
