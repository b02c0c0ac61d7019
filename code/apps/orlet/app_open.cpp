// Open requests: recording a request, the per-frame step that reads and decodes it, the folder
// navigation, the image endings, the decode routing and the synchronous in-memory open.
#include "apps/orlet/app_open.h"

#include "apps/orlet/app_decode.h"
#include "apps/orlet/app_prefs.h"
#include "apps/orlet/app_read.h"
#include "apps/orlet/app_state.h"
#include "tw_base/fmt.h"
#include "tw_gpu/gpu.h"
#include "tw_net/url.h"
#include "tw_os/os_dialog.h"
#include "tw_os/os_file.h"
#include "tw_os/os_time.h"
#include "tw_protocols/pdf/pdf_render.h"
#include "tw_protocols/raster/cbz.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_sniff.h"

#define APP_FAILED_TO_LOAD "Failed to load image from path: %S"
#define APP_CBZ_NO_PAGES "Not a readable CBZ (no image pages)"
#define APP_CBZ_PAGE_STATUS "CBZ %llu / %llu \xE2\x80\x94 %S"

static AppOpenRecord app_open_record;
static Arena *app_open_record_arena;
static u64 app_pdf_entry_count;

AppOpenRecord *App_OpenRecordGet(void) { return &app_open_record; }

void App_OpenRecordReset(void) {
  app_open_record = AppOpenRecord{};
  if (app_open_record_arena) ArenaClear(app_open_record_arena);
}

static void App_OpenRecordPath(Str8 path) {
  if (!app_open_record_arena) app_open_record_arena = ArenaAllocDefault();
  if (app_open_record.open_count < APP_OPEN_RECORD_MAX) {
    app_open_record.paths[app_open_record.open_count] = PushStr8Copy(app_open_record_arena, path);
  }
  app_open_record.open_count += 1;
}

////////////////////////////////
// Status message

void App_SetStatusMessage(Str8 message) {
  AppState *state = app_state;
  if (!state) return;
  if (message.size == 0) {
    state->status_message = Str8{};
    return;
  }
  // The message may come from anywhere, also from the previous copy: copied aside first.
  TempArena scratch = ScratchBegin(0, 0);
  Str8 copy = PushStr8Copy(scratch.arena, message);
  if (!state->status_arena) state->status_arena = ArenaAllocDefault();
  ArenaClear(state->status_arena);
  state->status_message = PushStr8Copy(state->status_arena, copy);
  ScratchEnd(scratch);
}

static void App_FailedToLoad(Str8 path) {
  TempArena scratch = ScratchBegin(0, 0);
  App_SetStatusMessage(PushStr8F(scratch.arena, APP_FAILED_TO_LOAD, path));
  ScratchEnd(scratch);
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
  if (state->read_job) {
    App_ReadJobCancel(&state->finished_read_jobs, state->read_job);
    state->read_job = 0;
  }
  state->pending_bytes = Str8{};
  if (state->bytes_arena) {
    ArenaRelease(state->bytes_arena);
    state->bytes_arena = 0;
  }
}

void App_ResetOpen(void) {
  AppState *state = app_state;
  if (!state) return;
  App_CancelDecodeJob();
  App_CancelReadJob();
  state->open_pending = 0;
  state->pending_path = Str8{};
  state->pending_bytes = Str8{};
  if (state->open_arena) ArenaClear(state->open_arena);
}

void App_OpenPath(Str8 path) {
  if (path.size == 0) return;
  App_OpenRecordPath(path);
  AppState *state = app_state;
  if (!state) return;
  // The path may live in the open arena of an earlier request: copied aside first.
  TempArena scratch = ScratchBegin(0, 0);
  Str8 absolute = OS_AbsolutePathFromPath(scratch.arena, path);
  if (absolute.size == 0) absolute = PushStr8Copy(scratch.arena, path);
  App_CancelDecodeJob();
  App_CancelReadJob();
  App_PrepareOpenArena(state);
  state->open_pending = 1;
  state->pending_path = PushStr8Copy(state->open_arena, absolute);
  state->pending_bytes = Str8{};
  ScratchEnd(scratch);
  App_SetStatusMessage(Str8Lit("Opening\xE2\x80\xA6"));
}

void App_OpenBytes(Str8 name, Str8 bytes) {
  AppState *state = app_state;
  if (!state || bytes.size == 0) return;
  if (name.size == 0) name = Str8Lit(APP_DROPPED_IMAGE_NAME);
  App_CancelDecodeJob();
  App_CancelReadJob();
  // Dropped and pasted bytes meet the same size cap as files.
  if (bytes.size > OS_READ_SIZE_CAP) {
    App_ResetOpen();
    App_FailedToLoad(name);
    return;
  }
  TempArena scratch = ScratchBegin(0, 0);
  Str8 name_copy = PushStr8Copy(scratch.arena, name);
  App_PrepareOpenArena(state);
  u8 *copy = PushArrayNoZero(state->open_arena, u8, bytes.size);
  MemoryCopy(copy, bytes.str, bytes.size);
  state->open_pending = 1;
  state->pending_path = PushStr8Copy(state->open_arena, name_copy);
  state->pending_bytes = Str8Make(copy, bytes.size);
  ScratchEnd(scratch);
  App_SetStatusMessage(Str8Lit("Decoding\xE2\x80\xA6"));
}

static b32 App_HasEnding(Str8 path, const char *ending) {
  Str8 tail = Str8Lit("");
  Str8 want = Str8C(ending);
  if (path.size < want.size) return 0;
  tail = Str8Skip(path, path.size - want.size);
  return Str8Match(tail, want, StringMatchFlag_CaseInsensitive);
}

static void App_OpenFailed(Str8 path) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 copy = PushStr8Copy(scratch.arena, path);
  App_ResetOpen();
  App_FailedToLoad(copy);
  ScratchEnd(scratch);
}

// One step of the open request; without may_poll_decode it returns once the decode has started
// (the GPU may still be coming up, so nothing is uploaded).
static void App_PollPendingOpenStep(b32 may_poll_decode) {
  AppState *state = app_state;
  if (!state) return;
  App_ReadJobsReclaim(&state->finished_read_jobs);
  if (!state->open_pending || state->pending_path.size == 0) return;

  if (state->pending_path.size >= 4 &&
      (App_HasEnding(state->pending_path, ".cbz") || App_HasEnding(state->pending_path, ".url"))) {
    TempArena scratch = ScratchBegin(0, 0);
    Str8 path = PushStr8Copy(scratch.arena, state->pending_path);
    App_ResetOpen();
    // "Opening…" goes; a message the open sets itself (the archive's page, or that it holds no
    // pages) stays, and a failure without one gets the usual message.
    App_SetStatusMessage(Str8{});
    if (App_OpenContainerOrLink(state->arena, path)) {
      App_RecordSessionImage(state, path);
    } else if (state->status_message.size == 0) {
      App_FailedToLoad(path);
    }
    ScratchEnd(scratch);
    return;
  }

  if (state->pending_bytes.size == 0) {
    if (!state->read_job) {
      ImageReadJob *job = App_ReadJobAlloc(state->pending_path);
      // When no thread can be started the job is dropped and the request waits for the next frame.
      if (App_ReadJobLaunch(job)) state->read_job = job;
      else ArenaRelease(job->arena);
      return;
    }
    if (!App_ReadJobDone(state->read_job)) return;
    ImageReadJob *job = state->read_job;
    state->read_job = 0;
    if (__atomic_load_n(&job->result, __ATOMIC_ACQUIRE) != AppReadResult_Ok || job->byte_count == 0) {
      ArenaRelease(job->arena);
      App_OpenFailed(state->pending_path);
      return;
    }
    state->pending_bytes = Str8Make(job->bytes, job->byte_count);
    if (state->bytes_arena) ArenaRelease(state->bytes_arena);
    state->bytes_arena = job->arena;
    App_SetStatusMessage(Str8Lit("Decoding\xE2\x80\xA6"));
  }

  if (!state->decode_in_flight) {
    RasterFormat format = 0;
    AppDecodeRoute route = App_DecodeRouteFromBytes(state->pending_bytes, Str8{}, &format);
    // A PDF page renders in the decode job like any image, so the window keeps answering and
    // the next open cancels it.
    if (route == AppDecodeRoute_Pdf) app_pdf_entry_count += 1;
    if (!App_StartDecodeJob(state->pending_bytes)) {
      App_OpenFailed(state->pending_path);
      return;
    }
    // The cache keeps a copy of the bytes as the entry's key, pinned while the job lives: the
    // read copy goes, so a large file is not held twice.
    Str8 key = AC_EntryKey(state->decode_job->ref, state->pending_bytes);
    if (key.size == state->pending_bytes.size && key.str != state->pending_bytes.str && state->bytes_arena) {
      state->decode_job->bytes = key;
      state->pending_bytes = key;
      ArenaRelease(state->bytes_arena);
      state->bytes_arena = 0;
    }
  }

  if (state->decode_in_flight && may_poll_decode) {
    b32 had_image = state->has_image && state->image_texture != 0;
    i32 rows_before = state->rows_uploaded;
    b32 ended = App_PollDecodeJob(state->decode_job, &state->rows_uploaded);
    if (!ended) {
      // While it runs the message goes as soon as there is an image to look at.
      if (had_image || state->rows_uploaded != rows_before) App_SetStatusMessage(Str8{});
      return;
    }
    TempArena scratch = ScratchBegin(0, 0);
    Str8 path = PushStr8Copy(scratch.arena, state->pending_path);
    b32 ok = App_FinishDecodeJob();
    // A decode that failed after its first rows replaced the image shown is shown as far as it got.
    b32 partial = !ok && App_InstallPartialDecode(path);
    App_ResetOpen();
    // An image from outside the archive replaced its page: stepping goes through the folder again.
    if (ok || partial) App_CloseArchive();
    if (ok) App_SetStatusMessage(Str8{});
    else App_FailedToLoad(path);
    ScratchEnd(scratch);
  }
}

void App_PollPendingOpen(void) { App_PollPendingOpenStep(1); }

// A PDF page may draw for minutes on the lanes, which the rest of start-up reads its files
// through: it starts with the frames, as any later open does.
static b32 App_ReadIsPdf(ImageReadJob *job) {
  return job && App_ReadJobDone(job) && __atomic_load_n(&job->result, __ATOMIC_ACQUIRE) == AppReadResult_Ok &&
         App_DecodeRouteFromBytes(Str8Make(job->bytes, job->byte_count), Str8{}, 0) == AppDecodeRoute_Pdf;
}

void App_PollPendingOpenAtStart(void) {
  AppState *state = app_state;
  if (!state || !state->open_pending) return;
  b32 gpu_coming_up = GPU_InitPending();
  if (App_ReadIsPdf(state->read_job)) return;
  App_PollPendingOpenStep(0);
  // The window is about to wait for the GPU's start on its thread: the read is awaited while
  // that runs, so the decode goes on the lanes during the wait and the first frame can show the
  // image. Start-up's own files (settings, workspace) have been read by now.
  if (!gpu_coming_up || !state->open_pending || state->decode_in_flight) return;
  ImageReadJob *job = state->read_job;
  while (job && GPU_InitPending() && !App_ReadJobDone(job)) OS_SleepMilliseconds(1);
  if (!job || !App_ReadJobDone(job) || App_ReadIsPdf(job)) return;
  App_PollPendingOpenStep(0);
}

void App_ShowOpenDialog(void) {
  AppState *state = app_state;
  if (!state) return;
  TempArena scratch = ScratchBegin(0, 0);
  // A trailing separator keeps a folder name with a dot from being taken for a file to save.
  Str8 folder = state->start_folder;
  if (folder.size && folder.str[folder.size - 1] != '/') folder = PushStr8Cat(scratch.arena, folder, Str8Lit("/"));
  OS_FileDialogResult result = OS_FileDialogRun(scratch.arena, Str8Lit("Open image"), folder);
  if (result.status == OS_DialogStatus_Chosen && result.path.size) {
    App_OpenPath(result.path);
  } else if (result.status == OS_DialogStatus_Unavailable) {
    App_SetStatusMessage(Str8Lit(APP_NO_FILE_DIALOG_MESSAGE));
  }
  ScratchEnd(scratch);
}

////////////////////////////////
// Synchronous opens and decode routing

u64 App_PdfEntryCount(void) { return app_pdf_entry_count; }

// The PDF renderer's synchronous entry (the clipboard's callers): the first page at 96 dpi on
// this thread, with no cancel word, so the page budgets alone bound it.
static RasterImage App_DecodePdfFirstPage(Arena *arena, Str8 bytes) {
  app_pdf_entry_count += 1;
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
    if (!state->image_texture) state->has_image = 0;
    return 0;
  }
  App_ResetDocument();
  state->gpu_failed = 0;
  state->view_reset_pending = 1;
  App_ReleaseDecodedImage();
  state->decoded_arena = decoded_arena;
  state->decoded_image = image;
  return App_InstallImage(arena, name, bytes, &state->decoded_image, 1);
}

////////////////////////////////
// Comic-book archives and internet shortcuts

void App_CloseArchive(void) {
  AppState *state = app_state;
  if (!state) return;
  if (state->cbz_archive) Zip_CloseReader(&state->cbz_archive->reader);
  if (state->cbz_arena) ArenaRelease(state->cbz_arena);
  state->cbz_archive = 0;
  state->cbz_arena = 0;
  state->cbz_bytes = Str8{};
  state->cbz_page_index = 0;
  state->cbz_open = 0;
}

// A page's bytes on the arena, or empty. Sizes beyond the zip guard are refused outright, and
// the extraction fails when the data inflates past the size the archive declares.
static Str8 App_ArchivePageBytes(Arena *arena, CbzArchive *archive, u64 index) {
  CbzPage *page = &archive->pages[index];
  ZipEntry *entry = page->entry;
  if (!entry || !Zip_SizeGuard(entry->uncompressed_size, entry->compressed_size, 0)) return Str8{};
  return Zip_ExtractEntry(arena, &archive->reader, page->entry_index);
}

// Decodes and installs one page of the archive; the status names the page on success.
static b32 App_OpenArchivePage(Arena *arena, CbzArchive *archive, u64 index) {
  if (!archive || index >= archive->page_count) return 0;
  TempArena scratch = ScratchBegin(&arena, 1);
  CbzPage *page = &archive->pages[index];
  Str8 name = page->name.size ? page->name : Str8Lit("page");
  Str8 bytes = App_ArchivePageBytes(scratch.arena, archive, index);
  b32 ok = App_OpenBytesNow(arena, name, bytes);
  if (ok) {
    App_SetStatusMessage(PushStr8F(scratch.arena, APP_CBZ_PAGE_STATUS, (unsigned long long)(index + 1),
                                   (unsigned long long)archive->page_count, name));
  }
  ScratchEnd(scratch);
  return ok;
}

b32 App_OpenCbzPage(Arena *arena, u64 index) {
  AppState *state = app_state;
  if (!state || !state->cbz_open || !state->cbz_archive || index >= state->cbz_archive->page_count) return 0;
  if (!App_OpenArchivePage(arena, state->cbz_archive, index)) return 0;
  state->cbz_page_index = index;
  return 1;
}

// The archive over bytes that live on bytes_arena; on success the state owns that arena and
// the archive replaces the one open before. A failure leaves the previous archive and image.
static b32 App_OpenArchive(Arena *arena, Arena *bytes_arena, Str8 bytes) {
  AppState *state = app_state;
  CbzArchive *archive = CBZ_Open(bytes_arena, bytes, CbzLimits{APP_CBZ_MAX_BYTES, APP_CBZ_MAX_PAGES});
  if (!archive->ok || archive->page_count == 0) {
    Zip_CloseReader(&archive->reader);
    App_SetStatusMessage(Str8Lit(APP_CBZ_NO_PAGES));
    return 0;
  }
  if (!App_OpenArchivePage(arena, archive, 0)) {
    Zip_CloseReader(&archive->reader);
    return 0;
  }
  App_CloseArchive();
  state->cbz_archive = archive;
  state->cbz_arena = bytes_arena;
  state->cbz_bytes = bytes;
  state->cbz_page_index = 0;
  state->cbz_open = 1;
  return 1;
}

// The first bytes of a regular file, at most max of them.
static Str8 App_ReadFileHead(Arena *arena, Str8 path, u64 max) {
  u64 file = OS_FileOpen(OS_AccessFlag_Read, path);
  if (!file) return Str8{};
  OS_FileStamp stamp = OS_FileStampFromHandle(file);
  Str8 head = {};
  if (stamp.exists && !(stamp.flags & FilePropertyFlag_Folder) && stamp.size != 0) {
    u64 size = Min(stamp.size, max);
    u8 *bytes = PushArrayNoZero(arena, u8, size);
    head = Str8Make(bytes, OS_FileRead(file, Rng1U64{0, size}, bytes));
  }
  OS_FileClose(file);
  return head;
}

// The link of an internet shortcut: the text after "URL=" up to the end of its line, within the
// first bytes of the file only; empty when there is none.
static Str8 App_LinkFromShortcut(Str8 head) {
  u64 at = Str8FindNeedle(head, 0, Str8Lit("URL="), StringMatchFlag_CaseInsensitive);
  if (at >= head.size) return Str8{};
  u64 start = at + 4, end = start;
  while (end < head.size && head.str[end] != '\r' && head.str[end] != '\n' && head.str[end] != 0) end += 1;
  return Str8Substr(head, start, end);
}

b32 App_OpenContainerOrLink(Arena *arena, Str8 path) {
  AppState *state = app_state;
  if (!state) return 0;
  // Everything read lives on an arena of its own, which an archive keeps for as long as it is
  // open; anything else is done with it once the image is installed.
  Arena *bytes_arena = 0;
  Str8 name = path;
  Str8 bytes = {};
  if (path.size >= 4 && App_HasEnding(path, ".url")) {
    bytes_arena = ArenaAllocDefault();
    Str8 link = App_LinkFromShortcut(App_ReadFileHead(bytes_arena, path, APP_LINK_SEARCH_SIZE));
    if (link.size) {
      name = link;
      // A web shortcut reaches http(s) only, never a local file; the client caps the body.
      UrlFetchResult fetched = Url_FetchBytes(bytes_arena, link, 0);
      if (fetched.ok) bytes = fetched.data;
    }
  } else {
    // The reader threads' read (regular files only, under the size cap), on this thread.
    ImageReadJob *job = App_ReadJobAlloc(path);
    App_ReadFileThread(job);
    bytes_arena = job->arena;
    if (job->result == AppReadResult_Ok) bytes = Str8Make(job->bytes, job->byte_count);
  }
  b32 ok = 0;
  if (bytes.size == 0) {
    ok = 0;
  } else if (App_HasEnding(path, ".cbz")) {
    ok = App_OpenArchive(arena, bytes_arena, bytes);
    if (ok) bytes_arena = 0;
  } else {
    ok = App_OpenBytesNow(arena, name, bytes);
    // The image replaced the archive's page; a failure leaves the page and its archive.
    if (ok) App_CloseArchive();
  }
  if (bytes_arena) ArenaRelease(bytes_arena);
  return ok;
}

////////////////////////////////
// Folder navigation

static const char *const app_image_endings[] = {
    ".png",  ".jpg",  ".jpeg", ".bmp",  ".tga",      ".gif",  ".psd",  ".hdr",  ".exr",  ".pic",     ".pnm",
    ".webp", ".heic", ".heif", ".avif", ".jxl",      ".tif",  ".tiff", ".xbm",  ".xpm",  ".mng",     ".fits",
    ".fit",  ".odg",  ".emf",  ".wmf",  ".ora",      ".kra",  ".raw",  ".ff",   ".farbfeld", ".qoi", ".ico",
    ".cur",  ".jp2",  ".j2c",  ".j2k",  ".jpx",      ".pcx",  ".ilbm", ".lbm",  ".iff",  ".ras",     ".sun",
    ".dds",  ".sgi",  ".svg",  ".plt",  ".hpgl",     ".hpg",  ".cgm",  ".tvg",  ".xcf",  ".psp",     ".pspimage",
    ".pict", ".pct",  ".eps",  ".epsf", ".mpo",      ".jps",  ".pns",  ".vic",  ".vicar", ".pdf",   ".rgb",
    ".rgba", ".bw",   ".url",
};
static_assert(ArrayCount(app_image_endings) == 69, "the navigation takes 69 endings");

b32 App_IsSupportedExtension(Str8 name) {
  for (u64 i = 0; i < ArrayCount(app_image_endings); i += 1) {
    if (App_HasEnding(name, app_image_endings[i])) return 1;
  }
  return 0;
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
  if (app_open_record.navigate_count < APP_OPEN_RECORD_MAX) {
    app_open_record.navigate_steps[app_open_record.navigate_count] = step;
  }
  app_open_record.navigate_count += 1;
  AppState *state = app_state;
  if (!state) return;
  if (state->cbz_open && state->cbz_archive && state->cbz_archive->page_count) {
    // Pages wrap around both ways.
    i64 count = (i64)state->cbz_archive->page_count;
    i64 index = (i64)state->cbz_page_index + step;
    while (index < 0) index += count;
    index %= count;
    if (!App_OpenCbzPage(state->arena, (u64)index)) {
      // The position moves past a page that failed; the previous page stays shown.
      state->cbz_page_index = (u64)index;
      App_FailedToLoad(state->cbz_archive->pages[index].name);
    }
    return;
  }
  if (state->image_path.size == 0) {
    App_SetStatusMessage(Str8Lit("No image loaded"));
    return;
  }
  // A step that failed to open moved the position all the same.
  Str8 path = state->navigate_path.size ? state->navigate_path : state->image_path;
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
    if (!App_IsSupportedExtension(name) || App_HasEnding(name, ".url")) continue;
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
    if (!state->navigate_arena) state->navigate_arena = ArenaAllocDefault();
    ArenaClear(state->navigate_arena);
    state->navigate_path = PushStr8Copy(state->navigate_arena, target_path);
    App_OpenPath(target_path);
  }
  ScratchEnd(scratch);
}
