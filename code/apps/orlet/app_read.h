// File reads for open requests: one detached reader thread per file, reading in chunks into
// one buffer on the job's own arena, and the main thread's side of cancelled jobs.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"
#include "tw_os/os_file.h"

#define APP_READ_CHUNK MB(8)

enum AppReadResult : u64 {
  AppReadResult_None = 0,
  AppReadResult_Ok = 1,
  AppReadResult_Failed = 2,
};

// One per file read, the first allocation on its own arena. The main thread writes cancel; the
// reader writes bytes, result and then done, and never touches the job after done.
struct ImageReadJob {
  ImageReadJob *next;  // link of the finished-jobs list
  Arena *arena;  // owns the job, the path copy and the bytes
  u8 *bytes;
  u64 byte_count;
  u64 cancel;  // atomic
  u64 result;  // atomic, AppReadResult
  u64 done;    // atomic
  Str8 path;   // zero-terminated copy
  u32 chunk_reads;  // reads made, for tests; written by the reader before done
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
// Releases the arenas of finished-list jobs whose reader has ended; returns how many remain.
u64 App_ReadJobsReclaim(ImageReadJob **finished_list);
