// The palette's worker beside the frame: start, poll and install, giving up, and the pixel
// memory held while a worker reads it.
#include "apps/orlet/palette/job.h"

#include <string.h>

#include "apps/orlet/document/decode.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"
#include "tw_os/os_window.h"

// Shut-down waits this long at most for workers to stop reading pixels.
#define APP_PALETTE_JOB_EXIT_WAIT_US 500000ull

void (*app_palette_job_before_read)(void) = 0;
void (*app_palette_job_after_read)(void) = 0;

static b32 App_PaletteJobFlag(u64 *flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0; }

// Looks at the cancel word before each half of the work: a run given up stops at the next look.
static void App_PaletteJobThread(void *param) {
  AppPaletteJob *job = (AppPaletteJob *)param;
  if (app_palette_job_before_read) app_palette_job_before_read();
  b32 sampled = 0;
  if (!App_PaletteJobFlag(&job->cancel)) {
    sampled = App_PaletteWorkRead(job->arena, job->pixels, job->width, job->height, job->options, 1, &job->work);
  }
  __atomic_store_n(&job->read_done, 1ull, __ATOMIC_RELEASE);
  if (app_palette_job_after_read) app_palette_job_after_read();
  if (sampled && !App_PaletteJobFlag(&job->cancel)) App_PaletteWorkFinish(job->arena, job->options, 1, &job->work);
  // The last access to the job: after this the frame may release its arena. The wake brings
  // the frame that takes the result (or starts the run that waited for this worker to end).
  __atomic_store_n(&job->done, 1ull, __ATOMIC_RELEASE);
  OS_WakeWait();
}

// Whether any worker, the current one or one given up, may still read pixels.
static b32 App_PaletteWorkerReads(AppState *state) {
  if (state->palette->palette_job && !App_PaletteJobFlag(&state->palette->palette_job->read_done)) return 1;
  for (AppPaletteJob *job = state->palette->palette_jobs_given_up; job; job = job->next) {
    if (!App_PaletteJobFlag(&job->read_done)) return 1;
  }
  return 0;
}

static void App_PaletteReleaseNow(Access *access, Arena *arena) {
  if (access) {
    AccessClose(access);
    AC_EvictionScanSoon();
  }
  if (arena) ArenaRelease(arena);
}

static void App_PaletteReleaseHeld(AppState *state) {
  for (u32 i = 0; i < state->palette->palette_held_access_count; i += 1)
    App_PaletteReleaseNow(state->palette->palette_held_access[i], 0);
  for (u32 i = 0; i < state->palette->palette_held_arena_count; i += 1)
    App_PaletteReleaseNow(0, state->palette->palette_held_arena[i]);
  state->palette->palette_held_access_count = state->palette->palette_held_arena_count = 0;
}

b32 App_PaletteWorkerRuns(void) {
  AppState *state = app_state;
  if (!state) return 0;
  if (state->palette->palette_job && !App_PaletteJobFlag(&state->palette->palette_job->done)) return 1;
  for (AppPaletteJob *job = state->palette->palette_jobs_given_up; job; job = job->next) {
    if (!App_PaletteJobFlag(&job->done)) return 1;
  }
  return 0;
}

// Releases given-up runs whose worker has ended; true when none is left.
static b32 App_PaletteReclaimGivenUp(AppState *state) {
  for (AppPaletteJob **link = &state->palette->palette_jobs_given_up; *link;) {
    AppPaletteJob *job = *link;
    if (App_PaletteJobFlag(&job->done)) {
      *link = job->next;
      ArenaRelease(job->arena);
    } else {
      link = &job->next;
    }
  }
  return state->palette->palette_jobs_given_up == 0;
}

void App_PaletteJobGiveUp(void) {
  AppState *state = app_state;
  if (!state || !state->palette->palette_job) return;
  AppPaletteJob *job = state->palette->palette_job;
  state->palette->palette_job = 0;
  __atomic_store_n(&job->cancel, 1ull, __ATOMIC_RELEASE);
  job->next = state->palette->palette_jobs_given_up;
  state->palette->palette_jobs_given_up = job;
}

b32 App_PaletteJobStart(const u8 *pixels, i32 w, i32 h) {
  AppState *state = app_state;
  if (!state || !pixels) return 0;
  PaletteOptions options = App_PaletteRunOptionsNow(w, h);
  AppPaletteJob *running = state->palette->palette_job;
  // The serial names the rows: a copy handed over at another address keeps the run on them.
  if (running && running->width == w && running->height == h &&
      running->source_serial == state->palette->palette_source_serial &&
      memcmp(&running->options, &options, sizeof(options)) == 0) {
    return 1;
  }
  App_PaletteJobGiveUp();
  // One worker at a time: the run waits for a given-up one to stop, whose end wakes the loop.
  if (!App_PaletteReclaimGivenUp(state)) return 1;
  Arena *arena = ArenaAllocDefault();
  AppPaletteJob *job = PushStruct(arena, AppPaletteJob);
  job->arena = arena;
  job->pixels = pixels;
  job->width = w;
  job->height = h;
  job->options = options;
  job->source_serial = state->palette->palette_source_serial;
  OS_Handle thread = OS_ThreadLaunch(App_PaletteJobThread, job);
  if (OS_HandleIsZero(thread)) {
    ArenaRelease(arena);
    return 0;
  }
  OS_ThreadJoin(thread, 0);
  state->palette->palette_job = job;
  return 1;
}

void App_PaletteJobPoll(void) {
  AppState *state = app_state;
  if (!state) return;
  App_PaletteReclaimGivenUp(state);
  if (!App_PaletteWorkerReads(state)) App_PaletteReleaseHeld(state);
  AppPaletteJob *job = state->palette->palette_job;
  if (!job || !App_PaletteJobFlag(&job->done)) return;
  state->palette->palette_job = 0;
  u8 *pixels = 0;
  i32 size[2] = {};
  b32 shown = App_PaletteSourcePixels(&pixels, size) && size[0] == job->width && size[1] == job->height &&
              job->source_serial == state->palette->palette_source_serial;
  PaletteOptions options = App_PaletteRunOptionsNow(job->width, job->height);
  // A result for other pixels or other settings is dropped; the run due for what is shown now
  // starts in this frame's steps.
  if (shown && state->palette->palette_recompute && memcmp(&job->options, &options, sizeof(options)) == 0) {
    state->palette->palette_generation += 1;
    state->palette->marker_count = 0;
    App_InstallPaletteWork(&job->work, job->width, job->height);
  }
  ArenaRelease(job->arena);
}

void App_PaletteLetGo(Access *access, Arena *arena) {
  AppState *state = app_state;
  if (!state || !App_PaletteWorkerReads(state)) {
    App_PaletteReleaseNow(access, arena);
    return;
  }
  b32 room = (!access || state->palette->palette_held_access_count < APP_PALETTE_HELD_MAX) &&
             (!arena || state->palette->palette_held_arena_count < APP_PALETTE_HELD_MAX);
  if (!room) {
    // Only a burst of opens within one worker's read fills the table: the read ends shortly.
    while (App_PaletteWorkerReads(state)) OS_SleepMilliseconds(1);
    App_PaletteReleaseHeld(state);
    App_PaletteReleaseNow(access, arena);
    return;
  }
  if (access) state->palette->palette_held_access[state->palette->palette_held_access_count++] = access;
  if (arena) state->palette->palette_held_arena[state->palette->palette_held_arena_count++] = arena;
}

void App_PaletteJobsShutdown(void) {
  AppState *state = app_state;
  if (!state) return;
  App_PaletteJobGiveUp();
  u64 deadline = OS_NowMicroseconds() + APP_PALETTE_JOB_EXIT_WAIT_US;
  while (App_PaletteWorkerReads(state) && OS_NowMicroseconds() < deadline) OS_SleepMilliseconds(1);
  // Memory a worker still reads after the deadline stays with it (the process is ending).
  if (!App_PaletteWorkerReads(state)) App_PaletteReleaseHeld(state);
  App_PaletteReclaimGivenUp(state);
}
