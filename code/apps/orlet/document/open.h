// Open requests: a path or bytes to open, carried out by a per-frame step that reads files on
// detached reader threads and hands the bytes to the decode job; the folder navigation, the
// extensions it takes for images and the synchronous in-memory open.
#pragma once

#include "tw_base/str8.h"
#include "tw_protocols/raster/raster_image.h"

#define APP_CLIPBOARD_IMAGE_NAME "<clipboard-image>"
#define APP_DROPPED_IMAGE_NAME "<dropped-image>"
// A failed open's message: the path, then why, then which picture is shown, e.g.
// "Failed to load image from path: /a/b.png — the file is empty; still showing a.png".
#define APP_FAILED_TO_LOAD "Failed to load image from path: %S"
#define APP_FAILED_REASON " \xE2\x80\x94 %S"
#define APP_FAILED_STILL_SHOWING "; still showing %S"
#define APP_FAILED_ROWS_SHOWN "; the rows that arrived are shown"
#define APP_FAILED_UNKNOWN_KIND "not an image of any known type"
#define APP_FAILED_TOO_LARGE "it is larger than %llu MiB"
// Only this many first bytes are searched for the PDF signature.
#define APP_PDF_SEARCH_SIZE 1024

struct AppOpenRecord;

// The log of the requests the current state made (document_state.h), which tests read to see
// what start-up, the frame and the hand-off asked for; null without a state. A state starts
// with an empty log; the reset empties it (nothing without a state).
AppOpenRecord *App_OpenRecordGet(void);
void App_OpenRecordReset(void);

// Request to open a file; empty paths are ignored. A ".cbz" archive opens on its first page and
// a ".url" shortcut's http(s) link is fetched; either way beside the frame, then decoded by the
// decode job like any file.
void App_OpenPath(Str8 path);
// Request to decode bytes already in memory (dropped or pasted); empty bytes are ignored. Bytes
// named like an archive or a shortcut are opened as one.
void App_OpenBytes(Str8 name, Str8 bytes);
// The same for bytes that fill an arena of their own, which the open takes instead of copying
// them (and releases when it ends).
void App_OpenBytesIn(Str8 name, Str8 bytes, Arena *bytes_arena);
// The per-frame step that carries out the pending request. It arms the frame's wake first, so
// news of the read or the decode after its look ends the frame's next wait.
void App_PollPendingOpen(void);
// The pending request needs the next frame at once: a read to launch or to take, a decode with
// no lane to run it, or rows ready that are not uploaded yet. Otherwise its reader and decode
// wake the frame when they have news.
b32 App_OpenWantsFrame(void);
// The time a link's fetch is given up, when one runs; 0 otherwise.
u64 App_OpenFrameDue(void);
// The same before the first frame, except that a PDF's first page and a link wait for the frames.
void App_PollPendingOpenAtStart(void);
// Next (+1) or previous (-1) page of the open archive, else image of the current image's
// folder; both wrap around.
void App_NavigateFolder(i32 step);
// ASCII case-insensitive ending test against the navigation's list of image endings.
b32 App_IsSupportedExtension(Str8 name);
// Begins the system's open dialog beside the frame, starting in the start folder; the frame
// opens the chosen path when the answer comes. Without any dialog provider, or when the dialog
// program fails, the status message says so.
#define APP_NO_FILE_DIALOG_MESSAGE "No file dialog available (install xdg-desktop-portal, zenity or kdialog)"
#define APP_FILE_DIALOG_FAILED_MESSAGE "The file dialog failed"
void App_ShowOpenDialog(void);

// Asks for page index (0-based, natural order) of the open archive, read beside the frame and
// decoded by the decode job; the page shows once decoded and a failure leaves the page shown.
// 0 without an open archive or for an index out of range.
b32 App_OpenCbzPage(Arena *arena, u64 index);
// Ends the open archive, if any: its record and, once no page read holds them, its bytes.
void App_CloseArchive(void);
b32 App_OpenBytesNow(Arena *arena, Str8 name, Str8 bytes);

enum AppDecodeRoute : u32 {
  AppDecodeRoute_None = 0,
  AppDecodeRoute_Raster = 1,
  AppDecodeRoute_Pdf = 2,
};
// Where bytes go: the raster decoder of the name's ending or of the content; the PDF renderer
// only when neither recognises them and "%PDF-" begins within the first 1024 bytes.
AppDecodeRoute App_DecodeRouteFromBytes(Str8 bytes, Str8 name, RasterFormat *format_out);
// Decodes on the calling thread; zeroed on failure.
RasterImage App_DecodeBytes(Arena *arena, Str8 bytes, Str8 name);
// Counts the PDF renderer's entries, for tests.
u64 App_PdfEntryCount(void);

// Clears every request, both jobs, the bytes read and the open arena.
void App_ResetOpen(void);
// Cancels the running read: its job moves to the finished list until its thread ends.
void App_CancelReadJob(void);
