// Usage statistics: the time in use, summed over every run and every instance, merged into the
// USAGE1 file beside the preferences under a lock file; the frame's periodic merge runs on a
// thread of its own.
#include "apps/orlet/desktop/desktop.h"

#include <atomic>

#include "apps/orlet/desktop/desktop_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "tw_base/fmt.h"
#include "tw_os/os_file.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

#define APP_USAGE_LOCK_TRIES 4
#define APP_USAGE_LOCK_TRIES_FINAL 40
#define APP_USAGE_LOCK_GAP_MS 5
// A blocked flush is retried this long before the regular gap would allow.
#define APP_USAGE_RETRY_BACKOFF_US 14000000ull

static u64 App_UsageAdd(u64 a, u64 b) { return a + b < a ? ~0ull : a + b; }

b32 App_UsageWrite(Str8 path, UsageStats *stats) {
  TempArena scratch = ScratchBegin(0, 0);
  b32 written = OS_WriteDataToFilePath(path, App_UsageText(scratch.arena, stats));
  ScratchEnd(scratch);
  return written;
}

// The lock file opened and locked exclusively; 0 when every try found it busy or unopenable.
static u64 App_UsageLock(Str8 lock_path, u32 tries) {
  for (u32 attempt = 0; attempt < tries; attempt += 1) {
    if (attempt > 0) OS_SleepMilliseconds(APP_USAGE_LOCK_GAP_MS);
    u64 lock = OS_FileLockOpen(lock_path, OS_FileLockFlag_Create | OS_FileLockFlag_OwnerOnly);
    if (lock == 0) continue;
    if (OS_FileLockTry(lock, 0)) return lock;
    OS_FileClose(lock);
  }
  return 0;
}

enum : u32 {
  AppUsageMerge_Written = 0,
  AppUsageMerge_LockBusy = 1,  // or the lock file could not be opened
  AppUsageMerge_Foreign = 2,   // a file of another version, left as it is
  AppUsageMerge_WriteFailed = 3,
};

struct AppUsageMergeResult {
  u32 status;
  b32 stored;   // the amount reached the file
  u64 overall;  // the file's total plus every session's time
};

// One read-modify-write of the usage file in the folder under its lock: `amount` joins this
// session's line (final: the total, with the line itself).
static AppUsageMergeResult App_UsageMerge(Str8 folder, u64 session_id, u64 amount, b32 final) {
  AppUsageMergeResult result = {};
  TempArena scratch = ScratchBegin(0, 0);
  Str8 usage_path = PushStr8F(scratch.arena, "%S/orletapp.usage", folder);
  Str8 lock_path = PushStr8F(scratch.arena, "%S.lock", usage_path);
  u64 lock = App_UsageLock(lock_path, final ? APP_USAGE_LOCK_TRIES_FINAL : APP_USAGE_LOCK_TRIES);
  if (lock == 0) {
    result.status = AppUsageMerge_LockBusy;
    ScratchEnd(scratch);
    return result;
  }

  // Persisted stamps are wall-clock time: the monotonic clock restarts with the machine.
  u64 now = OS_NowUnixMicroseconds();
  UsageStats *stats = PushStruct(scratch.arena, UsageStats);
  *stats = App_UsageParse(OS_DataFromFilePath(scratch.arena, usage_path));
  if (stats->foreign_version) {
    // A newer build's file is not ours to rewrite; the time waits until this build may write.
    result.status = AppUsageMerge_Foreign;
    OS_FileClose(lock);
    ScratchEnd(scratch);
    return result;
  }

  // Lines of sessions not seen for 90 s, or stamped in the future (a clock set back), are
  // folded into the total; the rest keep their order.
  u32 kept = 0;
  for (u32 i = 0; i < stats->session_count; i += 1) {
    UsageSession s = stats->sessions[i];
    b32 stale = s.last_seen_us == 0 || s.last_seen_us > now || now - s.last_seen_us > APP_USAGE_STALE_US;
    if (s.session_id != session_id && stale) {
      stats->total_us = App_UsageAdd(stats->total_us, s.accumulated_us);
    } else {
      stats->sessions[kept++] = s;
    }
  }
  stats->session_count = kept;
  i64 own = -1;
  for (u32 i = 0; i < stats->session_count; i += 1) {
    if (stats->sessions[i].session_id == session_id) own = (i64)i;
  }

  result.stored = 1;
  if (final) {
    if (own >= 0) {
      amount = App_UsageAdd(amount, stats->sessions[own].accumulated_us);
      stats->sessions[own] = stats->sessions[stats->session_count - 1];
      stats->session_count -= 1;
    }
    stats->total_us = App_UsageAdd(stats->total_us, amount);
  } else if (own >= 0) {
    UsageSession *s = &stats->sessions[own];
    s->accumulated_us = App_UsageAdd(s->accumulated_us, amount);
    s->last_seen_us = now;
  } else if (stats->session_count < APP_USAGE_SESSIONS_MAX) {
    stats->sessions[stats->session_count++] = UsageSession{session_id, amount, now};
  } else {
    result.stored = 0;  // every line belongs to a live session: the time stays pending
  }

  if (App_UsageWrite(usage_path, stats)) {
    result.overall = stats->total_us;
    for (u32 i = 0; i < stats->session_count; i += 1)
      result.overall = App_UsageAdd(result.overall, stats->sessions[i].accumulated_us);
  } else {
    result.status = AppUsageMerge_WriteFailed;
    result.stored = 0;
  }
  OS_FileClose(lock);
  ScratchEnd(scratch);
  return result;
}

// A merge's outcome in the state. Time that did not reach the file goes back to the pending
// time; a busy lock or a failed write is retried about a second later, a foreign file after
// the regular gap.
static void App_UsageApply(AppState *state, AppUsageMergeResult result, u64 amount) {
  u64 now = OS_NowMicroseconds();
  if (!result.stored) state->desktop->usage_pending_us = App_UsageAdd(state->desktop->usage_pending_us, amount);
  if (result.status == AppUsageMerge_LockBusy || result.status == AppUsageMerge_WriteFailed) {
    state->desktop->usage_last_flush_us = now > APP_USAGE_RETRY_BACKOFF_US ? now - APP_USAGE_RETRY_BACKOFF_US : now;
    return;
  }
  if (result.status == AppUsageMerge_Written) state->desktop->usage_overall_us = result.overall;
  state->desktop->usage_last_flush_us = now;
}

// The periodic merge runs beside the frame, which never waits on the disk: one job at a time,
// its inputs copied in, its result taken by a later frame.
struct AppUsageJob {
  OS_Handle thread;
  Arena *arena;
  Str8 folder;
  u64 session_id;
  u64 amount;
  AppUsageMergeResult result;
  std::atomic<u32> done;
  b32 running;  // main thread only
};
static AppUsageJob app_usage_job;

static void App_UsageJobThread(void *param) {
  AppUsageJob *job = (AppUsageJob *)param;
  OS_SetThreadName(Str8Lit("usage flush"));
  job->result = App_UsageMerge(job->folder, job->session_id, job->amount, 0);
  job->done.store(1, std::memory_order_release);
}

// The folder of the preferences file, where the usage file lives; empty without one.
static Str8 App_UsageFolder(AppState *state) {
  u64 slash = Str8FindNeedleReverse(state->preferences->prefs_path, 0, Str8Lit("/"), 0);
  return slash > 1 ? Str8Prefix(state->preferences->prefs_path, slash - 1) : Str8Zero();
}

static void App_UsageJobFinish(AppState *state, b32 wait) {
  AppUsageJob *job = &app_usage_job;
  if (!job->running || (!wait && !job->done.load(std::memory_order_acquire))) return;
  OS_ThreadJoin(job->thread, U64Max);
  job->running = 0;
  if (state) App_UsageApply(state, job->result, job->amount);
}

void App_UsageWait(AppState *state) { App_UsageJobFinish(state, 1); }

static void App_UsageEnsureSession(AppState *state) {
  if (state->desktop->usage_session_id == 0) {
    u64 id = OS_NowMicroseconds() ^ (u64)(uintptr_t)&app_state;
    state->desktop->usage_session_id = id ? id : 1;
  }
}

void App_UsageFlush(b32 final) {
  AppState *state = app_state;
  if (!state || state->preferences->prefs_path.size == 0) return;
  App_UsageWait(state);
  App_UsageEnsureSession(state);
  Str8 folder = App_UsageFolder(state);
  if (folder.size == 0) return;
  u64 amount = state->desktop->usage_pending_us;
  state->desktop->usage_pending_us = 0;
  App_UsageApply(state, App_UsageMerge(folder, state->desktop->usage_session_id, amount, final), amount);
}

void App_UsageFrame(AppState *state, f32 raw_frame_seconds) {
  if (!state) return;
  App_UsageJobFinish(state, 0);
  App_UsageEnsureSession(state);
  if (raw_frame_seconds > 0) {
    // A machine that slept through a frame does not count its sleep.
    f64 us = (f64)raw_frame_seconds * 1000000.0;
    u64 add = us >= (f64)APP_USAGE_FRAME_MAX_US ? APP_USAGE_FRAME_MAX_US : (u64)us;
    state->desktop->usage_pending_us = App_UsageAdd(state->desktop->usage_pending_us, add);
  }
  u64 now = OS_NowMicroseconds();
  b32 due =
      state->desktop->usage_last_flush_us == 0 || now - state->desktop->usage_last_flush_us >= APP_USAGE_FLUSH_GAP_US;
  AppUsageJob *job = &app_usage_job;
  Str8 folder = App_UsageFolder(state);
  if (!due || job->running || folder.size == 0) return;
  if (!job->arena) job->arena = ArenaAllocDefault();
  ArenaClear(job->arena);
  job->folder = PushStr8Copy(job->arena, folder);
  job->session_id = state->desktop->usage_session_id;
  job->amount = state->desktop->usage_pending_us;
  job->done.store(0, std::memory_order_relaxed);
  state->desktop->usage_pending_us = 0;
  state->desktop->usage_last_flush_us = now;
  job->thread = OS_ThreadLaunch(App_UsageJobThread, job);
  job->running = 1;
  if (OS_HandleIsZero(job->thread)) {
    // No thread to be had: merged here rather than not at all.
    job->running = 0;
    App_UsageApply(state, App_UsageMerge(job->folder, job->session_id, job->amount, 0), job->amount);
  }
}
