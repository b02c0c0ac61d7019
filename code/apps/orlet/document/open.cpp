// Open requests: recording a request, the per-frame step that reads and decodes it, the folder
// navigation, the image endings, the decode routing and the synchronous in-memory open.
#include "apps/orlet/document/open.h"

#include "apps/orlet/document/clipboard.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/document/read.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/wake.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/document/archive_state.h"
#include "apps/orlet/document/document_state.h"
#include "tw_base/async.h"
#include "tw_base/fmt.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_dialog.h"
#include "tw_os/os_file.h"
#include "tw_os/os_time.h"
#include "tw_protocols/pdf/pdf_render.h"
#include "tw_protocols/raster/cbz.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_ui/widgets/ui_widgets.h"

#define APP_CBZ_NO_PAGES "Not a readable CBZ (no image pages)"
#define APP_CBZ_PAGE_STATUS "CBZ %llu / %llu \xE2\x80\x94 %S"
// The bytes of a status message the status bar shows.
#define APP_FAILED_MESSAGE_MAX (UI_APP_MESSAGE_TEXT_CAP - 1ull)

static u64 app_pdf_entry_count;

AppOpenRecord *App_OpenRecordGet(void) {
  AppState *state = app_state;
  return state ? &state->document->open_record : 0;
}

void App_OpenRecordReset(void) {
  AppState *state = app_state;
  if (!state) return;
  state->document->open_record = AppOpenRecord{};
  if (state->document->open_record_arena) ArenaClear(state->document->open_record_arena);
}

static void App_OpenRecordPath(AppDocumentState *document, Str8 path) {
  AppOpenRecord *record = &document->open_record;
  if (!document->open_record_arena) document->open_record_arena = ArenaAllocDefault();
  if (record->open_count < APP_OPEN_RECORD_MAX) {
    record->paths[record->open_count] = PushStr8Copy(document->open_record_arena, path);
  }
  record->open_count += 1;
}

////////////////////////////////
// Status message

// A name of at most room bytes, cut on a character with "…" ending it when it does not fit.
static Str8 App_FailedNameFit(Arena *arena, Str8 name, u64 room) {
  Str8 ellipsis = Str8Lit("\xE2\x80\xA6");
  if (name.size <= room) return name;
  if (room <= ellipsis.size) return Str8PrefixUtf8(name, room);
  return PushStr8F(arena, "%S%S", Str8PrefixUtf8(name, room - ellipsis.size), ellipsis);
}

// The path that failed, why, and which picture the window shows now: the rows of this file that
// arrived, or the image shown before, by its name. The status bar shows a message's first
// APP_FAILED_MESSAGE_MAX bytes: where the whole path would push the reason and what is shown out
// of them, the file is named without its folder, and names still too long share the room left.
static void App_FailedToLoad(Str8 path, Str8 reason, b32 rows_shown = 0) {
  AppState *state = app_state;
  App_ClipboardCopyWaitOpenFailed();
  TempArena scratch = ScratchBegin(0, 0);
  Str8 why = reason.size ? PushStr8F(scratch.arena, APP_FAILED_REASON, reason) : Str8{};
  Str8 shown = {};
  Str8 tail = rows_shown ? Str8Lit(APP_FAILED_ROWS_SHOWN) : Str8{};
  if (!rows_shown && state && state->document->has_image && state->document->image_path.size) {
    shown = PathLeafFromStr8(state->document->image_path);
  }
  Str8 message = PushStr8F(scratch.arena, APP_FAILED_TO_LOAD "%S%S", path, why, tail);
  if (shown.size) message = PushStr8F(scratch.arena, "%S" APP_FAILED_STILL_SHOWING, message, shown);
  if (message.size > APP_FAILED_MESSAGE_MAX) {
    Str8 name = PathLeafFromStr8(path);
    u64 fixed = message.size - path.size - shown.size;
    u64 room = fixed < APP_FAILED_MESSAGE_MAX ? APP_FAILED_MESSAGE_MAX - fixed : 0;
    u64 name_room = name.size, shown_room = shown.size;
    if (name_room + shown_room > room) {
      u64 half = room / 2;
      if (name_room <= half) {
        shown_room = room - name_room;
      } else if (shown_room <= half) {
        name_room = room - shown_room;
      } else {
        name_room = half;
        shown_room = room - half;
      }
    }
    message = PushStr8F(scratch.arena, APP_FAILED_TO_LOAD "%S%S", App_FailedNameFit(scratch.arena, name, name_room),
                        why, tail);
    if (shown.size) {
      message = PushStr8F(scratch.arena, "%S" APP_FAILED_STILL_SHOWING, message,
                          App_FailedNameFit(scratch.arena, shown, shown_room));
    }
  }
  App_SetStatusMessage(message);
  ScratchEnd(scratch);
}

// A size in the unit that keeps it a whole number of at least 1: MiB, KiB or bytes.
static Str8 App_ByteSizeText(Arena *arena, u64 size) {
  if (size >= MB(1)) return PushStr8F(arena, "%llu MiB", (unsigned long long)(size / MB(1)));
  if (size >= KB(1)) return PushStr8F(arena, "%llu KiB", (unsigned long long)(size / KB(1)));
  return PushStr8F(arena, "%llu bytes", (unsigned long long)size);
}

// The zip guard a page failed: its size unpacked, else how far it unpacks from its packed size.
static Str8 App_PageTooLargeReason(Arena *arena, u64 size, u64 packed_size) {
  Str8 unpacked = App_ByteSizeText(arena, size);
  if (size > ZIP_MAX_ENTRY_BYTES || packed_size == 0) {
    return PushStr8F(arena, "the page is too large (%S unpacked; a page may have at most %S)", unpacked,
                     App_ByteSizeText(arena, ZIP_MAX_ENTRY_BYTES));
  }
  return PushStr8F(
      arena, "the page is too large (%S unpacked from %S; a page may unpack to at most %llu times its packed size)",
      unpacked, App_ByteSizeText(arena, packed_size), (unsigned long long)ZIP_MAX_RATIO);
}

// Why a read brought no bytes, in words.
static Str8 App_ReadFailureReason(Arena *arena, ImageReadJob *job) {
  switch (job->failure) {
    case AppReadFailure_Missing:
      return Str8Lit("no such file");
    case AppReadFailure_NotOpened:
      return Str8Lit("the file could not be opened");
    case AppReadFailure_Folder:
      return Str8Lit("it is a folder");
    case AppReadFailure_Empty:
      return Str8Lit("the file is empty");
    case AppReadFailure_TooLarge:
      return PushStr8F(arena, APP_FAILED_TOO_LARGE, (unsigned long long)(job->size_cap / MB(1)));
    case AppReadFailure_ReadShort:
      return Str8Lit("the file could not be read to its end");
    case AppReadFailure_NoLink:
      return Str8Lit("the shortcut holds no link");
    case AppReadFailure_NotFetched:
      return Str8Lit("its link could not be fetched");
    case AppReadFailure_NoPage:
      return Str8Lit("the page could not be taken out of the archive");
    case AppReadFailure_NotRegular:
      return Str8Lit("it is not a regular file");
    case AppReadFailure_PageTooLarge:
      return App_PageTooLargeReason(arena, job->page_size, job->page_packed_size);
    default:
      return Str8Lit("it could not be read");
  }
}

// Why bytes that were read did not become an image: no decoder knows them, they end before their
// format's structure does (at byte N, their size), their headers show what the decoder leaves out
// or a size past its limits, or they are damaged or of a kind not decoded.
static Str8 App_DecodeFailureReason(Arena *arena, Str8 bytes, Str8 file_name, u32 route, RasterFormat format) {
  if (route == AppDecodeRoute_None) {
    // TGA has no magic and the content tests take no colour-mapped TGA: a file named so still says
    // what it uses.
    if (Str8EndsWith(file_name, Str8Lit(".tga"), StringMatchFlag_CaseInsensitive)) {
      Str8 refusal = Raster_RefusalReason(arena, RasterFormat_Tga, bytes);
      if (refusal.size) return refusal;
    }
    return Str8Lit(APP_FAILED_UNKNOWN_KIND);
  }
  if (route == AppDecodeRoute_Pdf) return Str8Lit("the PDF page could not be drawn");
  Str8 name = Raster_FormatDisplayName(format);
  if (Raster_EndsEarly(format, bytes))
    return PushStr8F(arena, "%S data truncated at byte %llu", name, (unsigned long long)bytes.size);
  Str8 refusal = Raster_RefusalReason(arena, format, bytes);
  if (refusal.size) return refusal;
  return PushStr8F(arena, "damaged or unsupported %S data", name);
}

////////////////////////////////
// Requests

static void App_PrepareOpenArena(AppState *state) {
  if (!state->open_arena) state->open_arena = ArenaAllocDefault();
  ArenaClear(state->open_arena);
}

void App_CancelReadJob(void) {
  AppState *state = app_state;
  if (!state) return;
  if (state->document->read_job) {
    App_ReadJobCancel(&state->document->finished_read_jobs, state->document->read_job);
    state->document->read_job = 0;
  }
  state->document->pending_bytes = Str8{};
  state->document->pending_given = Str8{};
  state->document->pending_bytes_alone = 0;
  if (state->document->bytes_arena) {
    ArenaRelease(state->document->bytes_arena);
    state->document->bytes_arena = 0;
  }
}

void App_ResetOpen(void) {
  AppState *state = app_state;
  if (!state) return;
  App_CancelDecodeJob();
  App_CancelReadJob();
  App_OpenWakeDisarm();
  state->document->open_pending = 0;
  state->document->pending_path = Str8{};
  state->document->pending_bytes = Str8{};
  state->document->pending_routed = 0;
  state->document->pending_route = AppDecodeRoute_None;
  state->document->pending_format = 0;
  state->document->pending_kind = AppReadKind_File;
  state->document->pending_name = Str8{};
  state->document->pending_page = 0;
  if (state->archives->pending_archive) App_ArchiveRelease(state->archives->pending_archive);
  state->archives->pending_archive = 0;
  if (state->open_arena) ArenaClear(state->open_arena);
}

// How a request's bytes are read: an archive and a shortcut by their names' endings.
static u32 App_ReadKindFromName(Str8 name) {
  if (Str8EndsWith(name, Str8Lit(".cbz"), StringMatchFlag_CaseInsensitive)) return AppReadKind_Archive;
  if (Str8EndsWith(name, Str8Lit(".url"), StringMatchFlag_CaseInsensitive)) return AppReadKind_Link;
  return AppReadKind_File;
}

// The open's own message, the one its decode clears once there is an image to look at.
static void App_SetOpenStatus(AppState *state, Str8 message) {
  App_SetStatusMessage(message);
  state->document->open_status_serial = App_StatusMessageSerial();
}

void App_OpenPath(Str8 path) {
  if (path.size == 0) return;
  AppState *state = app_state;
  if (!state) return;
  App_OpenRecordPath(state->document, path);
  // The path may live in the open arena of an earlier request: copied aside first.
  TempArena scratch = ScratchBegin(0, 0);
  Str8 absolute = OS_AbsolutePathFromPath(scratch.arena, path);
  if (absolute.size == 0) absolute = PushStr8Copy(scratch.arena, path);
  App_ResetOpen();
  App_PrepareOpenArena(state);
  state->document->open_pending = 1;
  state->document->pending_path = PushStr8Copy(state->open_arena, absolute);
  state->document->pending_kind = App_ReadKindFromName(absolute);
  ScratchEnd(scratch);
  App_SetOpenStatus(state, Str8Lit("Opening\xE2\x80\xA6"));
}

static void App_OpenBytesOn(Str8 name, Str8 bytes, Arena *bytes_arena) {
  AppState *state = app_state;
  if (!state || bytes.size == 0) {
    if (bytes_arena) ArenaRelease(bytes_arena);
    return;
  }
  if (name.size == 0) name = Str8Lit(APP_DROPPED_IMAGE_NAME);
  TempArena scratch = ScratchBegin(0, 0);
  Str8 name_copy = PushStr8Copy(scratch.arena, name);
  App_ResetOpen();
  // Dropped and pasted bytes meet the same size cap as files.
  if (bytes.size > OS_READ_SIZE_CAP) {
    if (bytes_arena) ArenaRelease(bytes_arena);
    App_FailedToLoad(name_copy,
                     PushStr8F(scratch.arena, APP_FAILED_TOO_LARGE, (unsigned long long)(OS_READ_SIZE_CAP / MB(1))));
    ScratchEnd(scratch);
    return;
  }
  App_PrepareOpenArena(state);
  state->document->pending_kind = App_ReadKindFromName(name_copy);
  u8 *copy = bytes.str;
  if (bytes_arena) {
    state->document->bytes_arena = bytes_arena;
    state->document->pending_bytes_alone = state->document->pending_kind == AppReadKind_File;
  } else {
    // A link or an archive is read from these bytes by its reader, which takes their arena.
    Arena *arena = state->open_arena;
    if (state->document->pending_kind != AppReadKind_File) arena = state->document->bytes_arena = ArenaAllocDefault();
    copy = PushArrayNoZero(arena, u8, bytes.size);
    MemoryCopy(copy, bytes.str, bytes.size);
  }
  state->document->open_pending = 1;
  state->document->pending_path = PushStr8Copy(state->open_arena, name_copy);
  if (state->document->pending_kind == AppReadKind_File) state->document->pending_bytes = Str8Make(copy, bytes.size);
  else state->document->pending_given = Str8Make(copy, bytes.size);
  ScratchEnd(scratch);
  App_SetOpenStatus(state, Str8Lit("Decoding\xE2\x80\xA6"));
}

void App_OpenBytes(Str8 name, Str8 bytes) { App_OpenBytesOn(name, bytes, 0); }

void App_OpenBytesIn(Str8 name, Str8 bytes, Arena *bytes_arena) { App_OpenBytesOn(name, bytes, bytes_arena); }

static void App_OpenFailed(Str8 path, Str8 reason) {
  AppState *state = app_state;
  // A page that failed still moves the position: the next step goes on from it.
  if (state && state->document->pending_kind == AppReadKind_Page)
    state->archives->cbz_page_index = state->document->pending_page;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 copy = PushStr8Copy(scratch.arena, path);
  Str8 why = PushStr8Copy(scratch.arena, reason);
  App_ResetOpen();
  App_FailedToLoad(copy, why);
  ScratchEnd(scratch);
}

// The reader of the pending request. A page read holds the open archive; a link or an archive
// given as bytes is read from them.
static ImageReadJob *App_ReadJobForRequest(AppState *state) {
  ImageReadJob *job = App_ReadJobAlloc(state->document->pending_path);
  job->kind = state->document->pending_kind;
  if (job->kind == AppReadKind_Page) {
    job->archive = state->archives->archive;
    job->page = state->document->pending_page;
    App_ArchiveHold(state->archives->archive);
  } else if (state->document->pending_given.size && job->kind == AppReadKind_Link) {
    job->given = PushStr8Copy(job->arena, Str8Prefix(state->document->pending_given, APP_LINK_SEARCH_SIZE));
  } else if (state->document->pending_given.size) {
    job->given_arena = state->document->bytes_arena;
    job->given = state->document->pending_given;
    state->document->bytes_arena = 0;
    state->document->pending_given = Str8{};
  }
  return job;
}

static void App_SetPageStatus(AppState *state, Str8 name) {
  TempArena scratch = ScratchBegin(0, 0);
  App_SetStatusMessage(PushStr8F(scratch.arena, APP_CBZ_PAGE_STATUS,
                                 (unsigned long long)(state->archives->cbz_page_index + 1),
                                 (unsigned long long)state->archives->cbz_archive->page_count, name));
  ScratchEnd(scratch);
}

// The request's end once its image is installed: a page becomes the page shown; an archive
// replaces the one open, on the page its reader took out; anything else ends the open archive.
static void App_OpenSucceeded(AppState *state, u32 kind, Str8 path, Str8 name, u64 page, AppArchive *archive) {
  if (kind == AppReadKind_Page) {
    state->archives->cbz_page_index = page;
    App_SetPageStatus(state, name);
    return;
  }
  App_CloseArchive();
  // What was posted while the decode ran (a copy made, a refused paste) stands.
  if (App_StatusMessageSerial() == state->document->open_status_serial) App_SetStatusMessage(Str8{});
  if (archive) {
    state->archives->archive = archive;
    state->archives->cbz_archive = archive->cbz;
    state->archives->cbz_page_index = page;
    state->archives->cbz_open = 1;
    App_SetPageStatus(state, name);
  }
  if (kind != AppReadKind_File) App_RecordSessionImage(state, path);
}

// The route of the request's bytes, worked out once per request.
static AppDecodeRoute App_RequestRoute(AppState *state, Str8 bytes) {
  if (!state->document->pending_routed) {
    RasterFormat format = 0;
    state->document->pending_route = App_DecodeRouteFromBytes(bytes, Str8{}, &format);
    state->document->pending_format = format;
    state->document->pending_routed = 1;
  }
  return (AppDecodeRoute)state->document->pending_route;
}

// One step of the open request; without may_poll_decode it returns once the decode has started
// (the GPU may still be coming up, so nothing is uploaded).
static void App_PollPendingOpenStep(b32 may_poll_decode) {
  AppState *state = app_state;
  if (!state) return;
  App_ReadJobsReclaim(&state->document->finished_read_jobs);
  if (!state->document->open_pending || state->document->pending_path.size == 0) return;

  if (state->document->pending_bytes.size == 0) {
    if (!state->document->read_job) {
      if (state->document->pending_kind == AppReadKind_Page && !state->archives->archive) {
        App_OpenFailed(state->document->pending_path, Str8Lit("the archive is no longer open"));
        return;
      }
      ImageReadJob *job = App_ReadJobForRequest(state);
      // When no thread can be started the job is dropped and the request waits for the next
      // frame, its given bytes back with it.
      if (App_ReadJobLaunch(job)) {
        state->document->read_job = job;
      } else {
        if (job->given_arena) {
          state->document->bytes_arena = job->given_arena;
          state->document->pending_given = job->given;
          job->given_arena = 0;
        }
        App_ReadJobRelease(job);
      }
      return;
    }
    if (!App_ReadJobDone(state->document->read_job)) {
      // A link's fetch is given up at its deadline, whatever the network does.
      if (state->document->read_job->kind == AppReadKind_Link &&
          OS_NowMicroseconds() >= state->document->read_job->deadline_us) {
        App_OpenFailed(state->document->pending_path, Str8Lit("its link's fetch took too long"));
      }
      return;
    }
    ImageReadJob *job = state->document->read_job;
    state->document->read_job = 0;
    if (__atomic_load_n(&job->result, __ATOMIC_ACQUIRE) != AppReadResult_Ok || job->byte_count == 0) {
      b32 no_pages = job->no_pages;
      TempArena scratch = ScratchBegin(0, 0);
      Str8 reason = App_ReadFailureReason(scratch.arena, job);
      App_ReadJobRelease(job);
      if (no_pages) {
        App_ResetOpen();
        App_ClipboardCopyWaitOpenFailed();
        App_SetStatusMessage(Str8Lit(APP_CBZ_NO_PAGES));
      } else {
        App_OpenFailed(state->document->pending_path, reason);
      }
      ScratchEnd(scratch);
      return;
    }
    state->document->pending_bytes = Str8Make(job->bytes, job->byte_count);
    if (job->name.size) state->document->pending_name = PushStr8Copy(state->open_arena, job->name);
    // An archive opens on the page its reader took out.
    if (job->kind == AppReadKind_Archive) state->document->pending_page = job->page;
    state->archives->pending_archive = job->archive;
    job->archive = 0;
    if (state->document->bytes_arena) ArenaRelease(state->document->bytes_arena);
    state->document->bytes_arena = job->arena;
    // A page keeps the previous page's message until it shows.
    if (state->document->pending_kind != AppReadKind_Page) App_SetOpenStatus(state, Str8Lit("Decoding\xE2\x80\xA6"));
  }

  if (!state->document->decode_in_flight) {
    AppDecodeRoute route = App_RequestRoute(state, state->document->pending_bytes);
    // A PDF page renders in the decode job like any image, so the window keeps answering and
    // the next open cancels it.
    if (route == AppDecodeRoute_Pdf) __atomic_fetch_add(&app_pdf_entry_count, 1, __ATOMIC_RELAXED);
    Arena **alone = state->document->pending_bytes_alone ? &state->document->bytes_arena : 0;
    b32 started = App_StartDecodeJob(state->document->pending_bytes, route, state->document->pending_format, alone);
    if (!state->document->bytes_arena) state->document->pending_bytes_alone = 0;
    if (!started) {
      TempArena scratch = ScratchBegin(0, 0);
      Str8 name = state->document->pending_name.size ? state->document->pending_name : state->document->pending_path;
      Str8 reason = route == AppDecodeRoute_None
                        ? App_DecodeFailureReason(scratch.arena, state->document->pending_bytes, name, route, 0)
                        : Str8Lit("it could not be decoded");
      App_OpenFailed(state->document->pending_path, reason);
      ScratchEnd(scratch);
      return;
    }
    // The cache keeps the bytes as the entry's key, pinned while the job lives: given bytes in
    // their own arena become the key where they lie; otherwise the read copy goes once the cache
    // has its own, so a large file is not held twice.
    Str8 key = AC_EntryKey(state->document->decode_job->ref, state->document->pending_bytes);
    if (key.size == state->document->pending_bytes.size && key.str != state->document->pending_bytes.str &&
        state->document->bytes_arena) {
      state->document->decode_job->bytes = key;
      // The job offered this arena as the key's; a request made again must not offer it.
      state->document->decode_job->key_arena = 0;
      state->document->pending_bytes = key;
      ArenaRelease(state->document->bytes_arena);
      state->document->bytes_arena = 0;
    }
  }

  if (state->document->decode_in_flight && may_poll_decode) {
    b32 had_image = state->document->has_image && state->document->image_texture != 0;
    i32 rows_before = state->document->rows_uploaded;
    b32 ended = App_PollDecodeJob(state->document->decode_job, &state->document->rows_uploaded);
    if (!ended) {
      // While it runs the open's own message goes as soon as there is an image to look at; a
      // message posted since (a copy made or waiting for the decode, a refused paste) stands.
      b32 shows = had_image || state->document->rows_uploaded != rows_before;
      if (shows && state->document->pending_kind != AppReadKind_Page &&
          App_StatusMessageSerial() == state->document->open_status_serial)
        App_SetStatusMessage(Str8{});
      return;
    }
    TempArena scratch = ScratchBegin(0, 0);
    Str8 path = PushStr8Copy(scratch.arena, state->document->pending_path);
    Str8 name = PushStr8Copy(scratch.arena, state->document->pending_name.size ? state->document->pending_name
                                                                               : state->document->pending_path);
    u32 kind = state->document->pending_kind;
    u64 page = state->document->pending_page;
    AppArchive *archive = state->archives->pending_archive;
    state->archives->pending_archive = 0;
    b32 ok = App_FinishDecodeJob();
    Str8 reason = {};
    ImageDecodeJob *job = state->document->decode_job;
    if (!ok && (state->document->gpu_failed || Raster_ImageIsValid(&job->summary.image))) {
      reason = Str8Lit("the GPU could not hold the image");
    } else if (!ok) {
      reason = App_DecodeFailureReason(scratch.arena, job->bytes, name, state->document->pending_route, job->format);
    }
    // A decode that failed after its first rows replaced the image shown is shown as far as it got.
    b32 partial = !ok && App_InstallPartialDecode(path);
    b32 copy_waits = App_ClipboardCopyWaitTake();
    App_ResetOpen();
    if (ok) {
      App_OpenSucceeded(state, kind, path, name, page, archive);
      archive = 0;
    } else {
      // An image from outside the archive replaced its page: stepping goes through the folder
      // again. A page that failed still moves the position.
      if (partial && kind != AppReadKind_Page) App_CloseArchive();
      if (kind == AppReadKind_Page) state->archives->cbz_page_index = page;
      App_FailedToLoad(path, reason, partial);
    }
    // A copy asked for while this decode's rows stood on screen is of the image they became.
    if (copy_waits) App_ClipboardCopyDecodeEnded(ok, reason);
    if (archive) App_ArchiveRelease(archive);
    ScratchEnd(scratch);
  }
}

void App_PollPendingOpen(void) {
  AppState *state = app_state;
  if (state && state->document->open_pending) App_OpenWakeArm();
  App_PollPendingOpenStep(1);
}

b32 App_OpenWantsFrame(void) {
  AppState *state = app_state;
  if (!state || !state->document->open_pending) return 0;
  if (!state->document->decode_in_flight)
    return !state->document->read_job || App_ReadJobDone(state->document->read_job);
  // Without lanes the frame runs the decode's steps itself.
  if (Async_LaneCount() == 0) return 1;
  return App_DecodeWantsFrame(state->document->decode_job, state->document->rows_uploaded);
}

u64 App_OpenFrameDue(void) {
  AppState *state = app_state;
  ImageReadJob *job = state && state->document->open_pending ? state->document->read_job : 0;
  return job && job->kind == AppReadKind_Link && !App_ReadJobDone(job) ? job->deadline_us : 0;
}

// A PDF page may draw for minutes on the lanes, which the rest of start-up reads its files
// through: it starts with the frames, as any later open does.
static b32 App_ReadIsPdf(AppState *state, ImageReadJob *job) {
  return job && App_ReadJobDone(job) && __atomic_load_n(&job->result, __ATOMIC_ACQUIRE) == AppReadResult_Ok &&
         App_RequestRoute(state, Str8Make(job->bytes, job->byte_count)) == AppDecodeRoute_Pdf;
}

void App_PollPendingOpenAtStart(void) {
  AppState *state = app_state;
  if (!state || !state->document->open_pending) return;
  b32 gpu_coming_up = GPU_InitPending();
  // A link is never fetched before the window shows.
  if (state->document->pending_kind == AppReadKind_Link) return;
  if (App_ReadIsPdf(state, state->document->read_job)) return;
  App_PollPendingOpenStep(0);
  // The window is about to wait for the GPU's start on its thread: the read is awaited while
  // that runs, so the decode goes on the lanes during the wait and the first frame can show the
  // image. Start-up's own files (settings, workspace) have been read by now.
  if (!gpu_coming_up || !state->document->open_pending || state->document->decode_in_flight) return;
  ImageReadJob *job = state->document->read_job;
  while (job && GPU_InitPending() && !App_ReadJobDone(job)) OS_SleepMilliseconds(1);
  if (!job || !App_ReadJobDone(job) || App_ReadIsPdf(state, job)) return;
  App_PollPendingOpenStep(0);
}

void App_ShowOpenDialog(void) {
  AppState *state = app_state;
  if (!state) return;
  TempArena scratch = ScratchBegin(0, 0);
  // A trailing separator keeps a folder name with a dot from being taken for a file to save.
  Str8 folder = state->document->start_folder;
  if (folder.size && folder.str[folder.size - 1] != '/') folder = PushStr8Cat(scratch.arena, folder, Str8Lit("/"));
  OS_FileDialogBegin(Str8Lit("Open image"), folder, AppFileDialog_OpenImage);
  ScratchEnd(scratch);
}

////////////////////////////////
// Synchronous opens and decode routing

u64 App_PdfEntryCount(void) { return __atomic_load_n(&app_pdf_entry_count, __ATOMIC_RELAXED); }

// The PDF renderer's synchronous entry (the clipboard's callers, the copy's worker among them):
// the first page at 96 dpi on the calling thread, with no cancel word, so the page budgets alone
// bound it.
static RasterImage App_DecodePdfFirstPage(Arena *arena, Str8 bytes) {
  __atomic_fetch_add(&app_pdf_entry_count, 1, __ATOMIC_RELAXED);
  RasterImage image = {};
  PDF_DecodeFirstPage(&image, arena, bytes, 0);
  return image;
}

AppDecodeRoute App_DecodeRouteFromBytes(Str8 bytes, Str8 name, RasterFormat *format_out) {
  RasterFormat format = name.size ? Raster_FormatFromExtension(name) : 0;
  if (format == 0) format = Raster_SniffFormat(bytes);
  if (format_out) *format_out = format;
  if (format != 0) return AppDecodeRoute_Raster;
  // Only bytes nothing else recognises go to the PDF renderer: a PNG or JPEG whose metadata
  // happens to hold the signature stays an image.
  if (bytes.size >= 5) {
    Str8 head = Str8Prefix(bytes, APP_PDF_SEARCH_SIZE);
    if (Str8FindNeedle(head, 0, Str8Lit("%PDF-"), 0) < head.size) return AppDecodeRoute_Pdf;
  }
  return AppDecodeRoute_None;
}

RasterImage App_DecodeBytes(Arena *arena, Str8 bytes, Str8 name) {
  RasterImage image = {};
  RasterFormat format = 0;
  switch (App_DecodeRouteFromBytes(bytes, name, &format)) {
    case AppDecodeRoute_Pdf:
      image = App_DecodePdfFirstPage(arena, bytes);
      break;
    case AppDecodeRoute_Raster:
      Raster_Decode(&image, arena, format, bytes);
      break;
    default:
      break;
  }
  if (!Raster_ImageIsValid(&image)) image = RasterImage{};
  return image;
}

b32 App_OpenBytesNow(Arena *arena, Str8 name, Str8 bytes) {
  AppState *state = app_state;
  if (!state || bytes.size == 0) return 0;
  // Clipboard images too go to the decoded-image arena rather than the caller's, so that
  // repeated pastes do not pile up in a long-lived arena.
  Arena *decoded_arena = ArenaAllocDefault();
  RasterImage image = App_DecodeBytes(decoded_arena, bytes, name);
  if (!Raster_ImageIsValid(&image)) {
    // The image shown keeps its document whole.
    ArenaRelease(decoded_arena);
    if (!state->document->image_texture) state->document->has_image = 0;
    return 0;
  }
  App_ResetDocument();
  state->document->gpu_failed = 0;
  state->document->view_reset_pending = 1;
  App_ReleaseDecodedImage();
  state->document->decoded_arena = decoded_arena;
  state->document->decoded_image = image;
  return App_InstallImage(arena, name, bytes, &state->document->decoded_image, 1);
}

////////////////////////////////
// Comic-book archives and internet shortcuts

void App_CloseArchive(void) {
  AppState *state = app_state;
  if (!state) return;
  // A page read still running holds the archive until it ends.
  if (state->archives->archive) App_ArchiveRelease(state->archives->archive);
  state->archives->archive = 0;
  state->archives->cbz_archive = 0;
  state->archives->cbz_page_index = 0;
  state->archives->cbz_open = 0;
}

b32 App_OpenCbzPage(Arena *arena, u64 index) {
  (void)arena;
  AppState *state = app_state;
  if (!state || !state->archives->cbz_open || !state->archives->archive ||
      index >= state->archives->cbz_archive->page_count)
    return 0;
  TempArena scratch = ScratchBegin(0, 0);
  CbzPage *page = &state->archives->cbz_archive->pages[index];
  Str8 name = PushStr8Copy(scratch.arena, page->name.size ? page->name : Str8Lit("page"));
  App_ResetOpen();
  App_PrepareOpenArena(state);
  state->document->open_pending = 1;
  state->document->pending_path = PushStr8Copy(state->open_arena, name);
  state->document->pending_kind = AppReadKind_Page;
  state->document->pending_page = index;
  ScratchEnd(scratch);
  return 1;
}

////////////////////////////////
// Folder navigation

// The endings stepping takes, and links, which are opened only on purpose.
b32 App_IsSupportedExtension(Str8 name) {
  RasterEndingTable table = Raster_EndingTable();
  for (u32 i = 0; i < table.count; i += 1) {
    const RasterEnding *row = &table.rows[i];
    if ((row->flags & RasterEndingFlag_Steps) &&
        Str8EndsWith(name, Str8C(row->text), StringMatchFlag_CaseInsensitive)) {
      return 1;
    }
  }
  return Str8EndsWith(name, Str8Lit(".url"), StringMatchFlag_CaseInsensitive);
}

// Byte order after folding A-Z to a-z; a prefix sorts first.
static i32 App_CompareFolded(Str8 a, Str8 b) {
  u64 n = Min(a.size, b.size);
  for (u64 i = 0; i < n; i += 1) {
    u8 ca = a.str[i], cb = b.str[i];
    if (ca >= 'A' && ca <= 'Z') ca += 32;
    if (cb >= 'A' && cb <= 'Z') cb += 32;
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size == b.size) return 0;
  return a.size < b.size ? -1 : 1;
}

void App_NavigateFolder(i32 step) {
  AppState *state = app_state;
  if (!state) return;
  AppOpenRecord *record = &state->document->open_record;
  if (record->navigate_count < APP_OPEN_RECORD_MAX) record->navigate_steps[record->navigate_count] = step;
  record->navigate_count += 1;
  if (state->archives->cbz_open && state->archives->cbz_archive && state->archives->cbz_archive->page_count) {
    // Pages wrap around both ways.
    i64 count = (i64)state->archives->cbz_archive->page_count;
    // Steps taken while a page is on its way go on from that page.
    b32 page_pending = state->document->open_pending && state->document->pending_kind == AppReadKind_Page;
    i64 index = (i64)(page_pending ? state->document->pending_page : state->archives->cbz_page_index) + step;
    while (index < 0) index += count;
    index %= count;
    if (!App_OpenCbzPage(state->arena, (u64)index)) {
      // The position moves past a page that failed; the previous page stays shown.
      state->archives->cbz_page_index = (u64)index;
      App_FailedToLoad(state->archives->cbz_archive->pages[index].name, Str8Lit("the page could not be opened"));
    }
    return;
  }
  if (state->document->image_path.size == 0) {
    App_SetStatusMessage(Str8Lit("No image loaded"));
    return;
  }
  // A step that failed to open moved the position all the same.
  Str8 path = state->document->navigate_path.size ? state->document->navigate_path : state->document->image_path;
  // '\\' is an ordinary byte of a file name on this system: only '/' ends the folder.
  u64 cut = path.size;
  for (u64 i = path.size; i > 0; i -= 1) {
    if (path.str[i - 1] == '/') {
      cut = i - 1;
      break;
    }
  }
  if (cut == path.size || cut + 1 >= path.size) {
    App_SetStatusMessage(Str8Lit("Cannot resolve current image folder"));
    return;
  }
  TempArena scratch = ScratchBegin(0, 0);
  Str8 folder = PushStr8Copy(scratch.arena, Str8Prefix(path, cut + 1));
  Str8 current = PushStr8Copy(scratch.arena, Str8Skip(path, cut + 1));
  Str8 first = {}, last = {}, previous = {}, next = {};
  u64 count = 0;
  OS_FileIter *iter = OS_FileIterBegin(scratch.arena, folder, OS_FileIterFlag_SkipFolders);
  OS_FileInfo info = {};
  while (OS_FileIterNext(scratch.arena, iter, &info)) {
    if (info.props.flags & FilePropertyFlag_Folder) continue;
    Str8 name = info.name;
    // Links are followed only when opened on purpose, never by stepping through a folder.
    if (!App_IsSupportedExtension(name) || Str8EndsWith(name, Str8Lit(".url"), StringMatchFlag_CaseInsensitive))
      continue;
    count += 1;
    if (first.size == 0 || App_CompareFolded(name, first) < 0) first = name;
    if (last.size == 0 || App_CompareFolded(name, last) > 0) last = name;
    i32 order = App_CompareFolded(name, current);
    if (order < 0 && (previous.size == 0 || App_CompareFolded(name, previous) > 0)) previous = name;
    if (order > 0 && (next.size == 0 || App_CompareFolded(name, next) < 0)) next = name;
  }
  OS_FileIterEnd(iter);
  if (count == 0) {
    App_SetStatusMessage(PushStr8F(scratch.arena, "No image files in folder: %S", folder));
  } else {
    Str8 target = step >= 0 ? (next.size ? next : first) : (previous.size ? previous : last);
    Str8 target_path = PushStr8Cat(scratch.arena, folder, target);
    if (!state->document->navigate_arena) state->document->navigate_arena = ArenaAllocDefault();
    ArenaClear(state->document->navigate_arena);
    state->document->navigate_path = PushStr8Copy(state->document->navigate_arena, target_path);
    App_OpenPath(target_path);
  }
  ScratchEnd(scratch);
}
