// Per-thread logs, their registry, the record text and the console output.
#include "tw_base/log.h"

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

#include "tw_os/os_thread.h"

////////////////////////////////
// Minimum levels

static std::atomic<i32> log_min_levels[LogCategory_Count] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// A category outside the enum falls back to slot 0, so a bad value cannot index past
// log_min_levels: 14 and 200 both read and write the minimum of category 0.
static u32 LogCategoryIndex(LogCategory category) { return category < LogCategory_Count ? (u32)category : 0; }

void LogSetMinLevel(LogCategory category, LogLevel level) {
  // Relaxed order is enough because no other data is published through a level; a thread logging
  // at the same moment sees either the old minimum or the new one.
  log_min_levels[LogCategoryIndex(category)].store(level, std::memory_order_relaxed);
}

void LogSetAllMinLevels(LogLevel level) {
  for (std::atomic<i32> &min_level : log_min_levels) min_level.store(level, std::memory_order_relaxed);
}

LogLevel LogMinLevel(LogCategory category) {
  return (LogLevel)log_min_levels[LogCategoryIndex(category)].load(std::memory_order_relaxed);
}

b32 LogLevelPasses(LogLevel level, LogCategory category) {
  // Debug is refused before the comparison, so even a minimum of LogLevel_Debug lets no debug
  // record through. With a minimum of Warn (2), Info (1) fails and Error (3) passes.
  return level != LogLevel_Debug && level >= LogMinLevel(category);
}

////////////////////////////////
// Registry and output lock

struct LogRegistry {
  // Only the first count entries are live, and their order is not the order of registration, since
  // LogRelease moves the last entry into the gap. Both fields are guarded by the registry mutex.
  Log *logs[LOG_REGISTRY_CAP];
  u64 count;
};

static LogRegistry log_registry;

static OS_Handle LogRegistryMutex(void) {
  // A function-local static is created once, on the first call, even when threads race for it, so
  // the mutex does not depend on the order of static initialisation.
  static OS_Handle mutex = OS_MutexAlloc();
  return mutex;
}

static OS_Handle LogOutputMutex(void) {
  // Innermost of the three kinds of lock: LogFlushAll takes the registry mutex, then a log's lock,
  // then this one. Taking them in another order could deadlock.
  static OS_Handle mutex = OS_MutexAlloc();
  return mutex;
}

Log *LogAlloc(void) {
  Arena *arena = ArenaAllocDefault();
  // The log is placed in the arena it then owns. The list, the pending count and the registered
  // flag are not set here, so they rely on PushStruct returning zeroed memory.
  Log *log = PushStruct(arena, Log);
  log->arena = arena;
  // Records get an arena of their own so that a flush can drop them all at once without touching
  // the Log itself.
  log->record_arena = ArenaAllocDefault();
  log->lock = OS_MutexAlloc();
  OS_Handle registry_mutex = LogRegistryMutex();
  OS_MutexTake(registry_mutex);
  // With 64 logs registered, a further one still records and flushes for its thread, but
  // LogFlushAll does not reach it. Its registered flag stays 0, which makes LogRelease skip the
  // search.
  if (log_registry.count < LOG_REGISTRY_CAP) {
    log_registry.logs[log_registry.count] = log;
    log_registry.count += 1;
    log->registered = 1;
  }
  OS_MutexDrop(registry_mutex);
  return log;
}

void LogRelease(Log *log) {
  if (!log) return;
  // The thread's pointer has to be cleared before the arenas go, or the next LogPushRecord on this
  // thread would write into released memory. Records pending in any other log are dropped
  // unwritten.
  if (ThreadLog_Get() == log) {
    LogFlush(log);
    ThreadLog_Set(0);
  }
  if (log->registered) {
    // LogFlushAll holds the registry mutex while it flushes, so once the log is out of the
    // registry nobody else touches it.
    OS_Handle registry_mutex = LogRegistryMutex();
    OS_MutexTake(registry_mutex);
    for (u64 i = 0; i < log_registry.count; i += 1) {
      if (log_registry.logs[i] == log) {
        log_registry.count -= 1;
        // The last entry fills the gap: removing A from A, B, C leaves C, B. When the log is
        // itself the last entry, this copies it onto itself.
        log_registry.logs[i] = log_registry.logs[log_registry.count];
        break;
      }
    }
    log->registered = 0;
    OS_MutexDrop(registry_mutex);
  }
  // The arena holding the log goes last, because its lock and record arena are still read from it
  // here.
  OS_MutexRelease(log->lock);
  ArenaRelease(log->record_arena);
  ArenaRelease(log->arena);
}

////////////////////////////////
// Records

static void LogFlushLocked(Log *log) {
  // The caller must hold the log's lock. LogPushRecord comes here directly because it already has
  // it, while LogFlush takes it first.
  if (log->pending_count == 0) return;
  for (LogRecord *record = log->first; record; record = record->next) {
    // A scratch scope for each record keeps the memory needed to that of one rendered line, not of
    // the whole backlog.
    TempArena scratch = ScratchBegin(0, 0);
    LogWriteLine((LogLevel)record->level, LogRecordToString(scratch.arena, record));
    ScratchEnd(scratch);
  }
  // Popping the arena to 0 gives back every record, so the list must be emptied too, or the next
  // push would link itself to a dead node.
  log->first = 0;
  log->last = 0;
  log->pending_count = 0;
  ArenaPopTo(log->record_arena, 0);
}

void LogPushRecord(LogLevel level, LogCategory category, Str8 message, LogField *fields, u64 field_count) {
  if (!LogLevelPasses(level, category)) return;
  Log *log = ThreadLog_Get();
  if (!log || !log->record_arena) return;
  OS_MutexTake(log->lock);
  // Flushing before the append caps the backlog at 256: the 257th record first writes out the
  // earlier 256 and is then the only one pending.
  if (log->pending_count >= LOG_FLUSH_THRESHOLD) LogFlushLocked(log);
  Arena *arena = log->record_arena;
  LogRecord *record = PushStruct(arena, LogRecord);
  record->level = level;
  record->category = LogCategoryIndex(category);
  // The text is copied because it need not outlive the call; LogMsgF formats it in scratch memory
  // that it releases straight afterwards.
  record->message = PushStr8Copy(arena, message);
  ThreadCtx *ctx = ThreadCtx_Get();
  // The lane is stored now because LogFlushAll may render the record on another thread, whose
  // context would give a different lane.
  if (ThreadIsAsyncLane() && ctx) {
    record->has_lane = 1;
    record->lane_idx = ctx->lane_ctx.lane_idx;
  }
  if (field_count > 0 && fields) {
    record->fields = PushArray(arena, LogField, field_count);
    record->field_count = field_count;
    for (u64 i = 0; i < field_count; i += 1) {
      LogField *src = &fields[i];
      LogField *dst = &record->fields[i];
      dst->key = PushStr8Copy(arena, src->key);
      dst->kind = src->kind;
      dst->unsigned_value = src->unsigned_value;
      dst->signed_value = src->signed_value;
      dst->bool_value = src->bool_value;
      // Only these two kinds use text_value, so only they need their bytes duplicated; the scalar
      // values are copied whatever the kind.
      if (src->kind == LogFieldKind_Text || src->kind == LogFieldKind_Bytes) {
        dst->text_value = PushStr8Copy(arena, src->text_value);
      }
    }
  }
  SLLQueuePush(log->first, log->last, record);
  log->pending_count += 1;
  OS_MutexDrop(log->lock);
}

void LogFlush(Log *log) {
  if (!log) return;
  OS_MutexTake(log->lock);
  LogFlushLocked(log);
  OS_MutexDrop(log->lock);
}

void LogFlushAll(void) {
  OS_Handle registry_mutex = LogRegistryMutex();
  OS_MutexTake(registry_mutex);
  // Holding the registry mutex over the whole walk keeps each log alive, since LogRelease must
  // take it to unregister a log before freeing it.
  for (u64 i = 0; i < log_registry.count; i += 1) LogFlush(log_registry.logs[i]);
  OS_MutexDrop(registry_mutex);
}

////////////////////////////////
// Text

Str8 LogCategoryName(LogCategory category) {
  // Indexed by the enum value, so the names must stay in the order of LogCategory.
  static const char *names[LogCategory_Count] = {
      "tolvan", "base", "gpu", "infer", "protocols", "table", "tools",
      "app",    "kv",   "blob", "rel",  "tsdb",      "raft",  "web",
  };
  if (category >= LogCategory_Count) return Str8Lit("<Unknown LogCategory>");
  return Str8C(names[category]);
}

static const char *LogLevelName(i32 level) {
  switch (level) {
    case LogLevel_Debug: return "DEBUG";
    case LogLevel_Info: return "INFO";
    case LogLevel_Warn: return "WARN";
    case LogLevel_Error: return "ERROR";
    case LogLevel_UserError: return "USER_ERROR";
  }
  return "UNKNOWN";
}

Str8 LogFieldValueString(Arena *arena, LogField *field) {
  // Naming the caller's arena as a conflict gives a different scratch arena, so the result
  // outlives ScratchEnd even when the caller passes scratch memory, as LogRecordToString does.
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 value = {};
  switch (field->kind) {
    case LogFieldKind_Text: value = field->text_value; break;
    case LogFieldKind_Unsigned: value = PushStr8F(scratch.arena, "%I64u", field->unsigned_value); break;
    case LogFieldKind_Signed: value = PushStr8F(scratch.arena, "%I64d", field->signed_value); break;
    case LogFieldKind_Bool: value = field->bool_value ? Str8Lit("1") : Str8Lit("0"); break;
    case LogFieldKind_Bytes: {
      static const char digits[] = "0123456789abcdef";
      u8 *hex = PushArrayNoZero(scratch.arena, u8, field->text_value.size * 2);
      for (u64 i = 0; i < field->text_value.size; i += 1) {
        hex[2 * i] = digits[field->text_value.str[i] >> 4];
        hex[2 * i + 1] = digits[field->text_value.str[i] & 15];
      }
      value = Str8{hex, field->text_value.size * 2};
    } break;
  }
  // Counting the escapes first gives the exact size: a"b has 3 bytes, 1 escape and 2 quotes, so 6,
  // plus an uncounted terminator.
  u64 escapes = 0;
  for (u64 i = 0; i < value.size; i += 1) escapes += value.str[i] == '"' || value.str[i] == '\\';
  u64 size = value.size + escapes + 2;
  u8 *out = PushArrayNoZero(arena, u8, size + 1);
  u64 at = 0;
  out[at++] = '"';
  for (u64 i = 0; i < value.size; i += 1) {
    if (value.str[i] == '"' || value.str[i] == '\\') out[at++] = '\\';
    out[at++] = value.str[i];
  }
  out[at++] = '"';
  out[at] = 0;
  ScratchEnd(scratch);
  return Str8{out, size};
}

// A Warn record of the kv category from lane 2 with one field reads [L2][WARN][kv] message
// key="value". The pieces live in scratch memory and only the joined line goes to the arena.
Str8 LogRecordToString(Arena *arena, LogRecord *record) {
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8List pieces = {};
  if (record->has_lane) Str8ListPush(scratch.arena, &pieces, PushStr8F(scratch.arena, "[L%I64u]", record->lane_idx));
  Str8ListPush(scratch.arena, &pieces,
               PushStr8F(scratch.arena, "[%s][%S] %S", LogLevelName(record->level),
                         LogCategoryName((LogCategory)record->category), record->message));
  for (u64 i = 0; i < record->field_count; i += 1) {
    LogField *field = &record->fields[i];
    Str8ListPush(scratch.arena, &pieces,
                 PushStr8F(scratch.arena, " %S=%S", field->key, LogFieldValueString(scratch.arena, field)));
  }
  Str8 line = Str8ListJoin(arena, &pieces, 0);
  ScratchEnd(scratch);
  return line;
}

////////////////////////////////
// Output

static void LogWriteAll(int fd, struct iovec *parts, int part_count) {
  while (part_count > 0) {
    ssize_t written = writev(fd, parts, part_count);
    // An interrupted call has written nothing, so the same parts are simply offered again.
    if (written < 0 && errno == EINTR) continue;
    // A closed or broken stream loses the output.
    if (written <= 0) return;
    // Handles a short write by consuming the parts array in place. For a 10-byte line and its
    // newline, 4 bytes written leave 6 of the line; 10 written leave just the newline for the next
    // call.
    while (part_count > 0 && (size_t)written >= parts->iov_len) {
      written -= (ssize_t)parts->iov_len;
      parts += 1;
      part_count -= 1;
    }
    if (part_count > 0) {
      parts->iov_base = (u8 *)parts->iov_base + written;
      parts->iov_len -= (size_t)written;
    }
  }
}

void LogWriteLine(LogLevel level, Str8 line) {
  if (line.size == 0) return;
  int fd = (level == LogLevel_Error || level == LogLevel_UserError) ? 2 : 1;
  struct iovec parts[2] = {{line.str, line.size}, {(void *)"\n", 1}};
  OS_Handle output_mutex = LogOutputMutex();
  // The lock spans all the retries, so a line finished in several writes is not mixed with lines
  // from other threads.
  OS_MutexTake(output_mutex);
  LogWriteAll(fd, parts, 2);
  OS_MutexDrop(output_mutex);
}

////////////////////////////////
// Crash report

Str8 LogCrashAttachment(Arena *arena) {
  // Rendering needs the thread's scratch arenas.
  if (!ThreadCtx_Get()) return Str8{};
  // The crashing thread may hold any of these locks itself, so nothing here waits: a busy
  // registry narrows the view to the thread's own log, a busy log is left out.
  Log *logs[LOG_REGISTRY_CAP];
  u64 log_count = 0;
  OS_Handle registry_mutex = LogRegistryMutex();
  b32 have_registry = OS_MutexTryTake(registry_mutex);
  if (have_registry) {
    // The local array cannot overflow, as LogAlloc keeps count at or below LOG_REGISTRY_CAP.
    for (u64 i = 0; i < log_registry.count; i += 1) logs[log_count++] = log_registry.logs[i];
  } else if (ThreadLog_Get()) {
    logs[log_count++] = ThreadLog_Get();
  }
  Str8List lines = {};
  u64 line_count = 0;
  for (u64 i = 0; i < log_count && line_count < LOG_CRASH_LINES_MAX; i += 1) {
    Log *log = logs[i];
    if (!OS_MutexTryTake(log->lock)) continue;
    for (LogRecord *record = log->first; record && line_count < LOG_CRASH_LINES_MAX; record = record->next) {
      // Records are read but not removed, so a later flush still prints them.
      Str8ListPush(arena, &lines, LogRecordToString(arena, record));
      Str8ListPush(arena, &lines, Str8Lit("\n"));
      line_count += 1;
    }
    OS_MutexDrop(log->lock);
  }
  // Kept until the walk is over so that no registered log is released while its records are being
  // read.
  if (have_registry) OS_MutexDrop(registry_mutex);
  if (line_count == 0) return Str8{};
  return Str8ListJoin(arena, &lines, 0);
}
