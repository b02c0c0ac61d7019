// A large image's palette worked out beside the frame: a worker thread per run reads the pixels
// handed over and makes the palette on the run's own arena, then wakes the loop; the frame
// installs the result when it still belongs to those pixels and the settings, and holds pixel
// memory let go meanwhile until no worker reads it any more.
#pragma once

#include "apps/orlet/palette/driver.h"

struct Access;

// One run, the first allocation on its own arena. The frame writes cancel; the worker writes
// work, then read_done once it no longer reads the pixels, then done, after which it never
// touches the job.
struct AppPaletteJob {
  AppPaletteJob *next;  // link of the given-up list
  Arena *arena;         // owns the job and its result
  const u8 *pixels;
  i32 width, height;
  PaletteOptions options;
  u64 source_serial;  // the hand-over of the pixels it reads
  AppPaletteWork work;
  u64 cancel;     // atomic
  u64 read_done;  // atomic
  u64 done;       // atomic
};

// Tests: called by each worker before it reads the pixels and once it read them for the last
// time (null: nothing).
extern void (*app_palette_job_before_read)(void);
extern void (*app_palette_job_after_read)(void);

// Starts a run on the pixels with the current settings, unless one for the same pixels and
// settings is under way; a run for anything else is given up. At most one worker runs: while a
// given-up one still does, nothing starts (its end wakes the loop and the frame asks again).
// 0 when no worker could start.
b32 App_PaletteJobStart(const u8 *pixels, i32 w, i32 h);
// A worker, the current one or one given up, has not ended yet.
b32 App_PaletteWorkerRuns(void);
// The frame's side: a finished run is installed when it still belongs to the pixels shown and
// the settings, and dropped otherwise; given-up runs whose worker ended are released, and so is
// held pixel memory once no worker reads.
void App_PaletteJobPoll(void);
// The run under way is given up (a new image): its result is never installed.
void App_PaletteJobGiveUp(void);
// Pixel memory the document lets go (either may be null): released now, or held while a worker
// may still read it.
void App_PaletteLetGo(Access *access, Arena *arena);
// At shut-down: every run is given up, and the workers still reading are waited for (within a
// deadline) so the pixel memory can go; a worker still running after that keeps its arena.
void App_PaletteJobsShutdown(void);
