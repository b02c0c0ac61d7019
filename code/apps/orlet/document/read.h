// Reads for open requests: one detached reader thread per request, reading a file in chunks
// into one buffer on the job's own arena, fetching an internet shortcut's link or taking a page
// out of a comic-book archive, and the main thread's side of cancelled jobs.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"
#include "tw_os/os_file.h"

#define APP_READ_CHUNK MB(8)
// Archives above this size or with more image pages are not opened.
#define APP_CBZ_MAX_BYTES 0x20000000ull
#define APP_CBZ_MAX_PAGES 8192
// Only this many first bytes of an internet shortcut are searched for its link.
#define APP_LINK_SEARCH_SIZE 4096
// A link's whole fetch, every redirect together, is given up after this long.
#define APP_LINK_TIMEOUT_MS 15000u

enum AppReadKind : u32 {
  AppReadKind_File = 0,     // the whole file
  AppReadKind_Link = 1,     // an internet shortcut's http(s) link fetched
  AppReadKind_Archive = 2,  // a comic-book archive opened and its first page taken out
  AppReadKind_Page = 3,     // a page of an open archive taken out
};

// A comic-book archive shared by the state and the page reads running on it: its bytes and the
// record over them live on its arena, which goes with the last hold.
struct CbzArchive;
struct AppArchive {
  Arena *arena;
  CbzArchive *cbz;
  u64 holds;  // atomic
};
void App_ArchiveHold(AppArchive *archive);
void App_ArchiveRelease(AppArchive *archive);

enum AppReadResult : u64 {
  AppReadResult_None = 0,
  AppReadResult_Ok = 1,
  AppReadResult_Failed = 2,
};

// Why a read brought no bytes, written by the reader before done.
enum AppReadFailure : u32 {
  AppReadFailure_None = 0,
  AppReadFailure_Missing = 1,    // no file at the path
  AppReadFailure_NotOpened = 2,  // there, but it could not be opened
  AppReadFailure_Folder = 3,
  AppReadFailure_Empty = 4,
  AppReadFailure_TooLarge = 5,     // above the read's size cap
  AppReadFailure_ReadShort = 6,    // the read ended before the size measured
  AppReadFailure_NoLink = 7,       // a shortcut without an http(s) link
  AppReadFailure_NotFetched = 8,   // the link's fetch failed
  AppReadFailure_NoPage = 9,       // the archive's page could not be taken out
  AppReadFailure_NotRegular = 10,  // a pipe, a device or a socket
  AppReadFailure_PageTooLarge = 11,  // the archive's page is past the zip size guard
};

// One per file read, the first allocation on its own arena. The main thread writes cancel; the
// reader writes bytes, result and then done, and never touches the job after done; a job the
// program left at its end is marked abandoned instead, and the reader frees it when it ends.
struct ImageReadJob {
  ImageReadJob *next;  // link of the finished-jobs list
  Arena *arena;        // owns the job, the path copy and the bytes
  u8 *bytes;
  u64 byte_count;
  u64 cancel;       // atomic
  u64 result;       // atomic, AppReadResult
  u64 done;         // atomic: 1 done, 2 abandoned
  Str8 path;        // zero-terminated copy
  u32 chunk_reads;  // reads made, for tests; written by the reader before done
  u32 kind;         // AppReadKind
  // A dropped or pasted link or archive: read instead of the file, on an arena the reader takes.
  Arena *given_arena;
  Str8 given;
  u64 deadline_us;  // a link's: the main thread gives the fetch up at this time
  // Archive: the archive read, handed on with the page it opens on (its first that can be
  // taken out). Page: the archive held while the page is taken out of it, and the page's entry.
  AppArchive *archive;
  u64 page;
  Str8 name;     // the link fetched or the page's name, on the job's arena
  b32 no_pages;  // Archive: the bytes are not an archive with image pages
  u32 failure;   // AppReadFailure when no bytes came
  u64 size_cap;  // the cap the read was held to, for the message of a file above it
  u64 page_size;         // a page too large: its size unpacked
  u64 page_packed_size;  // and packed
};

// A zeroed job on a new arena with a copy of the path.
ImageReadJob *App_ReadJobAlloc(Str8 path);
// Body of the reader thread.
void App_ReadFileThread(void *job);
// Launches the reader and detaches it at once; 0 when no thread could be started.
b32 App_ReadJobLaunch(ImageReadJob *job);
// True once the reader has finished with the job (an acquire compare-exchange of done).
b32 App_ReadJobDone(ImageReadJob *job);
// Sets the cancel flag and moves the job onto the finished list; its arena stays until done.
void App_ReadJobCancel(ImageReadJob **finished_list, ImageReadJob *job);
// Releases what a job the reader has ended with (or never started on) still owns.
void App_ReadJobRelease(ImageReadJob *job);
// Releases finished-list jobs whose reader has ended; returns how many remain that end within a
// chunk of their cancel (a link's fetch ends by its own deadline and is not waited for).
u64 App_ReadJobsReclaim(ImageReadJob **finished_list);
// The program's end: releases the finished-list jobs whose reader has ended and leaves the rest
// to free themselves when their reader ends (a link's fetch may take to its deadline).
void App_ReadJobsAbandon(ImageReadJob **finished_list);
// The deadline of later links' fetches (tests shorten it); 0 restores the default.
void App_SetLinkTimeoutMs(u32 timeout_ms);
