// Usage statistics: the time in use, summed over every run and every instance, merged into the
// USAGE1 file beside the preferences under a lock file.
#include "apps/orlet/app_desktop.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tw_base/fmt.h"
#include "tw_os/os_file.h"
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

// The lock file opened and locked exclusively; -1 when every try found it busy or unopenable.
static int App_UsageLock(Str8 lock_path, u32 tries) {
  for (u32 attempt = 0; attempt < tries; attempt += 1) {
    if (attempt > 0) OS_SleepMilliseconds(APP_USAGE_LOCK_GAP_MS);
    int fd = open((const char *)lock_path.str, O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    close(fd);
  }
  return -1;
}

// The next periodic attempt comes about a second from now.
static void App_UsageRetrySoon(AppState *state) {
  u64 now = OS_NowMicroseconds();
  state->usage_last_flush_us = now > APP_USAGE_RETRY_BACKOFF_US ? now - APP_USAGE_RETRY_BACKOFF_US : now;
}

void App_UsageFlush(b32 final) {
  AppState *state = app_state;
  if (!state || state->prefs_path.size == 0) return;
  if (state->usage_session_id == 0) {
    state->usage_session_id = OS_NowMicroseconds();
    if (state->usage_session_id == 0) state->usage_session_id = 1;
  }
  u64 slash = Str8FindNeedleReverse(state->prefs_path, 0, Str8Lit("/"), 0);
  if (slash == 0) return;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 folder = Str8Prefix(state->prefs_path, slash - 1);
  Str8 usage_path = PushStr8F(scratch.arena, "%S/orletapp.usage", folder);
  Str8 lock_path = PushStr8F(scratch.arena, "%S.lock", usage_path);

  int lock_fd = App_UsageLock(lock_path, final ? APP_USAGE_LOCK_TRIES_FINAL : APP_USAGE_LOCK_TRIES);
  if (lock_fd < 0) {
    App_UsageRetrySoon(state);
    ScratchEnd(scratch);
    return;
  }

  // Persisted stamps are wall-clock time: the monotonic clock restarts with the machine.
  u64 now = OS_NowUnixMicroseconds();
  UsageStats *stats = PushStruct(scratch.arena, UsageStats);
  *stats = App_UsageParse(OS_DataFromFilePath(scratch.arena, usage_path));
  if (stats->foreign_version) {
    // A newer build's file is not ours to rewrite; the time waits until this build may write.
    state->usage_last_flush_us = OS_NowMicroseconds();
    close(lock_fd);
    ScratchEnd(scratch);
    return;
  }

  // Lines of sessions not seen for 90 s, or stamped in the future (a clock set back), are
  // folded into the total; the rest keep their order.
  u64 session_id = state->usage_session_id;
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

  u64 pending = state->usage_pending_us;
  b32 stored = 1;
  if (final) {
    if (own >= 0) {
      pending = App_UsageAdd(pending, stats->sessions[own].accumulated_us);
      stats->sessions[own] = stats->sessions[stats->session_count - 1];
      stats->session_count -= 1;
    }
    stats->total_us = App_UsageAdd(stats->total_us, pending);
  } else if (own >= 0) {
    UsageSession *s = &stats->sessions[own];
    s->accumulated_us = App_UsageAdd(s->accumulated_us, pending);
    s->last_seen_us = now;
  } else if (stats->session_count < APP_USAGE_SESSIONS_MAX) {
    stats->sessions[stats->session_count++] = UsageSession{session_id, pending, now};
  } else {
    stored = 0;  // every line belongs to a live session: the time stays pending
  }

  if (!App_UsageWrite(usage_path, stats)) {
    // Nothing reached the file, so nothing is taken from the pending time.
    App_UsageRetrySoon(state);
    close(lock_fd);
    ScratchEnd(scratch);
    return;
  }
  if (stored) state->usage_pending_us = 0;
  u64 overall = stats->total_us;
  for (u32 i = 0; i < stats->session_count; i += 1) overall = App_UsageAdd(overall, stats->sessions[i].accumulated_us);
  state->usage_overall_us = overall;
  state->usage_last_flush_us = OS_NowMicroseconds();
  close(lock_fd);
  ScratchEnd(scratch);
}

void App_UsageFrame(AppState *state, f32 raw_frame_seconds) {
  if (!state) return;
  if (state->usage_session_id == 0) {
    u64 id = OS_NowMicroseconds() ^ (u64)(uintptr_t)&app_state;
    state->usage_session_id = id ? id : 1;
  }
  if (raw_frame_seconds > 0) {
    // A machine that slept through a frame does not count its sleep.
    f64 us = (f64)raw_frame_seconds * 1000000.0;
    u64 add = us >= (f64)APP_USAGE_FRAME_MAX_US ? APP_USAGE_FRAME_MAX_US : (u64)us;
    state->usage_pending_us = App_UsageAdd(state->usage_pending_us, add);
  }
  u64 now = OS_NowMicroseconds();
  if (state->usage_last_flush_us == 0 || now - state->usage_last_flush_us >= APP_USAGE_FLUSH_GAP_US) {
    App_UsageFlush(0);
  }
}
