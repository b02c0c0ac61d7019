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

// Decimal digits only, and no overflow; anything else is refused.
static b32 App_UsageNumber(Str8 text, u64 *out) {
  if (text.size == 0 || text.size > 20) return 0;
  u64 value = 0;
  for (u64 i = 0; i < text.size; i += 1) {
    u8 c = text.str[i];
    if (c < '0' || c > '9') return 0;
    u64 next = value * 10 + (u64)(c - '0');
    if (value > 1844674407370955161ull || next < value * 10) return 0;
    value = next;
  }
  *out = value;
  return 1;
}

// The next line, without its line feed and a carriage return before it.
static Str8 App_UsageNextLine(Str8 text, u64 *cursor) {
  u64 start = *cursor, end = start;
  while (end < text.size && text.str[end] != '\n') end += 1;
  *cursor = end < text.size ? end + 1 : end;
  Str8 line = Str8Substr(text, start, end);
  if (line.size && line.str[line.size - 1] == '\r') line.size -= 1;
  return line;
}

UsageStats App_UsageParse(Str8 text) {
  UsageStats stats = {};
  u64 cursor = 0;
  if (!Str8Match(App_UsageNextLine(text, &cursor), Str8Lit("USAGE1"), 0)) return stats;
  if (cursor >= text.size) return stats;
  if (!Str8Match(App_UsageNextLine(text, &cursor), Str8Lit("1"), 0)) {
    stats.foreign_version = 1;
    return stats;
  }
  while (cursor < text.size) {
    Str8 line = App_UsageNextLine(text, &cursor);
    if (line.size == 0) continue;
    if (line.size >= 6 && Str8Match(Str8Prefix(line, 6), Str8Lit("total "), 0)) {
      u64 total = 0;
      if (App_UsageNumber(Str8Skip(line, 6), &total)) stats.total_us = total;
      continue;
    }
    if (line.size < 3 || line.str[0] != 's' || line.str[1] != ' ') continue;
    if (stats.session_count >= APP_USAGE_SESSIONS_MAX) continue;
    u64 fields[3] = {};
    u32 field_count = 0;
    b32 bad = 0;
    u64 at = 2;
    while (at < line.size && field_count < 3) {
      while (at < line.size && line.str[at] == ' ') at += 1;
      u64 begin = at;
      while (at < line.size && line.str[at] != ' ') at += 1;
      if (at == begin) break;
      if (!App_UsageNumber(Str8Substr(line, begin, at), &fields[field_count])) bad = 1;
      field_count += 1;
    }
    if (bad || field_count < 3 || fields[0] == 0) continue;
    stats.sessions[stats.session_count++] = UsageSession{fields[0], fields[1], fields[2]};
  }
  return stats;
}

Str8 App_UsageText(Arena *arena, UsageStats *stats) {
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8List lines = {};
  Str8ListPush(scratch.arena, &lines, Str8Lit("USAGE1\n1\n"));
  Str8ListPushF(scratch.arena, &lines, "total %llu\n", stats->total_us);
  for (u32 i = 0; i < stats->session_count; i += 1) {
    UsageSession *s = &stats->sessions[i];
    Str8ListPushF(scratch.arena, &lines, "s %llu %llu %llu\n", s->session_id, s->accumulated_us, s->last_seen_us);
  }
  Str8 text = Str8ListJoin(arena, &lines, 0);
  ScratchEnd(scratch);
  return text;
}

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
