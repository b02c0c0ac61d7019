// Reader threads of open requests (files, internet shortcuts' links, comic-book archives and
// their pages) and the reclaiming of cancelled reads.
#include "apps/orlet/document/read.h"

#include "tw_base/async.h"
#include "tw_http/url.h"
#include "tw_os/os_file.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"
#include "tw_protocols/raster/cbz.h"

static u32 app_link_timeout_ms = APP_LINK_TIMEOUT_MS;

void App_SetLinkTimeoutMs(u32 timeout_ms) { app_link_timeout_ms = timeout_ms ? timeout_ms : APP_LINK_TIMEOUT_MS; }

ImageReadJob *App_ReadJobAlloc(Str8 path) {
  Arena *arena = ArenaAllocDefault();
  ImageReadJob *job = PushStruct(arena, ImageReadJob);
  job->arena = arena;
  job->path = PushStr8Copy(arena, path);
  job->deadline_us = OS_NowMicroseconds() + (u64)app_link_timeout_ms * 1000;
  return job;
}

void App_ArchiveHold(AppArchive *archive) { __atomic_add_fetch(&archive->holds, 1ull, __ATOMIC_ACQ_REL); }

void App_ArchiveRelease(AppArchive *archive) {
  if (!archive || __atomic_sub_fetch(&archive->holds, 1ull, __ATOMIC_ACQ_REL) != 0) return;
  Zip_CloseReader(&archive->cbz->reader);
  ArenaRelease(archive->arena);
}

static b32 App_ReadCancelled(ImageReadJob *job) { return __atomic_load_n(&job->cancel, __ATOMIC_ACQUIRE) != 0; }

// The whole regular file at the job's path onto the arena, at most size_cap bytes of it (a larger
// file reads nothing); empty on failure or cancel.
static Str8 App_ReadWholeFile(ImageReadJob *job, Arena *arena, u64 size_cap) {
  u64 count = 0;
  u8 *bytes = 0;
  u32 reads = 0;
  // Read-only is enough: no other process is kept out on this system, and the size comes from
  // the open handle so the file read is the file measured (a FIFO or device measures 0).
  u64 file = OS_FileOpen(OS_AccessFlag_Read, job->path);
  OS_FileStamp stamp = file ? OS_FileStampFromHandle(file) : OS_FileStamp{};
  u64 size = stamp.size;
  b32 regular = file && stamp.exists && !(stamp.flags & FilePropertyFlag_Folder);
  job->size_cap = size_cap;
  if (!file) {
    OS_FileStamp named = OS_FileStampFromPath(job->path);
    job->failure = !named.exists                             ? AppReadFailure_Missing
                   : (named.flags & FilePropertyFlag_Folder) ? AppReadFailure_Folder
                                                             : AppReadFailure_NotOpened;
  } else if (!regular) {
    job->failure = AppReadFailure_Folder;
  } else if (OS_FileEntryFromHandle(file).kind == OS_FileKind_Other) {
    job->failure = AppReadFailure_NotRegular;
  } else if (size == 0) {
    job->failure = AppReadFailure_Empty;
  } else if (size > size_cap) {
    job->failure = AppReadFailure_TooLarge;
  }
  if (regular && size != 0 && size <= size_cap && !App_ReadCancelled(job)) {
    bytes = PushArrayNoZero(arena, u8, size);
    while (count < size && !App_ReadCancelled(job)) {
      u64 chunk = Min(size - count, (u64)APP_READ_CHUNK);
      u64 got = OS_FileRead(file, Rng1U64{count, count + chunk}, bytes + count);
      reads += 1;
      if (got == 0) break;
      count += got;
      if (got != chunk) break;
    }
  }
  if (file) OS_FileClose(file);
  if (bytes && count < size) job->failure = AppReadFailure_ReadShort;
  job->chunk_reads = reads;
  if (App_ReadCancelled(job)) count = 0;
  return Str8Make(bytes, count);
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

static Str8 App_ReadLink(ImageReadJob *job) {
  Str8 head = job->given.size ? Str8Prefix(job->given, APP_LINK_SEARCH_SIZE)
                              : App_ReadFileHead(job->arena, job->path, APP_LINK_SEARCH_SIZE);
  Str8 link = App_LinkFromShortcut(head);
  if (link.size == 0 && head.size == 0 && job->given.size == 0) {
    job->failure = OS_FileStampFromPath(job->path).exists ? AppReadFailure_Empty : AppReadFailure_Missing;
  } else if (link.size == 0) {
    job->failure = AppReadFailure_NoLink;
  }
  if (link.size == 0 || App_ReadCancelled(job)) return Str8{};
  job->name = PushStr8Copy(job->arena, link);
  // A web shortcut reaches http(s) only, never a local file; the client caps the body and ends
  // the whole fetch, redirects included, by its default deadline.
  UrlFetchResult fetched = Url_FetchBytes(job->arena, job->name, 0);
  if (!fetched.ok || fetched.data.size == 0) job->failure = AppReadFailure_NotFetched;
  return fetched.ok ? fetched.data : Str8{};
}

// 1 when the page's sizes pass the zip guard, so that it may be taken out.
static b32 App_ArchivePageFits(CbzPage *page) {
  return page->entry && Zip_SizeGuard(page->entry->uncompressed_size, page->entry->compressed_size, 0);
}

// A page's bytes on the job's arena, or empty with the failure set. Sizes beyond the zip guard
// are refused outright as too large, and the extraction fails when the data inflates past the
// size the archive declares.
static Str8 App_ArchivePageBytes(ImageReadJob *job, ZipReader *reader, CbzPage *page) {
  Str8 bytes = {};
  if (!App_ArchivePageFits(page)) {
    job->failure = AppReadFailure_PageTooLarge;
    if (page->entry) {
      job->page_size = page->entry->uncompressed_size;
      job->page_packed_size = page->entry->compressed_size;
    }
  } else {
    bytes = Zip_ExtractEntry(job->arena, reader, page->entry_index);
    if (bytes.size == 0) job->failure = AppReadFailure_NoPage;
  }
  return bytes;
}

static void App_NamePage(ImageReadJob *job, CbzPage *page) {
  job->name = page->name.size ? PushStr8Copy(job->arena, page->name) : Str8Lit("page");
}

// The archive over the file's (or the given) bytes on an arena of its own, and its first page.
// The archive's reader is ended here: each page read opens one of its own over the bytes.
static Str8 App_ReadArchive(ImageReadJob *job) {
  Arena *arena = job->given_arena ? job->given_arena : ArenaAllocDefault();
  job->given_arena = 0;
  Str8 source = job->given.size ? job->given : App_ReadWholeFile(job, arena, APP_CBZ_MAX_BYTES);
  Str8 bytes = {};
  if (source.size && !App_ReadCancelled(job)) {
    CbzArchive *cbz = CBZ_Open(arena, source, CbzLimits{APP_CBZ_MAX_BYTES, APP_CBZ_MAX_PAGES});
    if (cbz->ok && cbz->page_count) {
      // The archive opens on its first page that can be taken out; a page too large says so
      // when it is stepped to.
      job->page = 0;
      while (job->page + 1 < cbz->page_count && !App_ArchivePageFits(&cbz->pages[job->page])) job->page += 1;
      bytes = App_ArchivePageBytes(job, &cbz->reader, &cbz->pages[job->page]);
      App_NamePage(job, &cbz->pages[job->page]);
      Zip_CloseReader(&cbz->reader);
      AppArchive *archive = PushStruct(arena, AppArchive);
      archive->arena = arena;
      archive->cbz = cbz;
      archive->holds = 1;
      job->archive = archive;
      return bytes;
    }
    Zip_CloseReader(&cbz->reader);
    job->no_pages = 1;
  }
  ArenaRelease(arena);
  return Str8{};
}

static Str8 App_ReadPage(ImageReadJob *job) {
  AppArchive *archive = job->archive;
  CbzPage *page = &archive->cbz->pages[job->page];
  App_NamePage(job, page);
  Str8 bytes = {};
  ZipReader reader = {};
  if (!App_ReadCancelled(job) && Zip_OpenFromMemory(job->arena, archive->cbz->source, &reader)) {
    bytes = App_ArchivePageBytes(job, &reader, page);
    Zip_CloseReader(&reader);
  }
  job->archive = 0;
  App_ArchiveRelease(archive);
  if (bytes.size == 0 && !job->failure) job->failure = AppReadFailure_NoPage;
  return bytes;
}

void App_ReadFileThread(void *param) {
  ImageReadJob *job = (ImageReadJob *)param;
  Str8 bytes = {};
  switch (job->kind) {
    case AppReadKind_Link:
      bytes = App_ReadLink(job);
      break;
    case AppReadKind_Archive:
      bytes = App_ReadArchive(job);
      break;
    case AppReadKind_Page:
      bytes = App_ReadPage(job);
      break;
    default:
      bytes = App_ReadWholeFile(job, job->arena, OS_READ_SIZE_CAP);
      break;
  }
  if (bytes.size != 0 && !App_ReadCancelled(job)) {
    job->bytes = bytes.str;
    job->byte_count = bytes.size;
    __atomic_store_n(&job->result, (u64)AppReadResult_Ok, __ATOMIC_RELEASE);
  } else {
    __atomic_store_n(&job->result, (u64)AppReadResult_Failed, __ATOMIC_RELEASE);
  }
  // The last access to the job: after this the main thread may release its arena. A job the
  // program left at its end is this thread's to free.
  u64 running = 0;
  if (!__atomic_compare_exchange_n(&job->done, &running, 1ull, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    App_ReadJobRelease(job);
    return;
  }
  Async_ReportProgress();
}

b32 App_ReadJobLaunch(ImageReadJob *job) {
  OS_Handle thread = OS_ThreadLaunch(App_ReadFileThread, job);
  if (OS_HandleIsZero(thread)) return 0;
  OS_ThreadJoin(thread, 0);
  return 1;
}

b32 App_ReadJobDone(ImageReadJob *job) {
  u64 expected = 1;
  return __atomic_compare_exchange_n(&job->done, &expected, 1ull, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void App_ReadJobCancel(ImageReadJob **finished_list, ImageReadJob *job) {
  if (!job) return;
  __atomic_exchange_n(&job->cancel, 1ull, __ATOMIC_ACQ_REL);
  job->next = *finished_list;
  *finished_list = job;
}

void App_ReadJobRelease(ImageReadJob *job) {
  if (!job) return;
  // A page read that never ran still holds its archive; an archive read hands its archive on.
  if (job->archive) App_ArchiveRelease(job->archive);
  if (job->given_arena) ArenaRelease(job->given_arena);
  ArenaRelease(job->arena);
}

void App_ReadJobsAbandon(ImageReadJob **finished_list) {
  App_ReadJobsReclaim(finished_list);
  for (ImageReadJob *job = *finished_list; job;) {
    ImageReadJob *next = job->next;
    u64 running = 0;
    if (!__atomic_compare_exchange_n(&job->done, &running, 2ull, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      App_ReadJobRelease(job);
    }
    job = next;
  }
  *finished_list = 0;
}

u64 App_ReadJobsReclaim(ImageReadJob **finished_list) {
  u64 remaining = 0;
  for (ImageReadJob **link = finished_list; *link;) {
    ImageReadJob *job = *link;
    if (App_ReadJobDone(job)) {
      *link = job->next;
      App_ReadJobRelease(job);
    } else {
      link = &job->next;
      if (job->kind != AppReadKind_Link) remaining += 1;
    }
  }
  return remaining;
}
