// Per-thread logs: records with a level, a category, a message and key/value fields, kept
// until their thread flushes them to the console, and the registry that reaches every log.
#pragma once

#include "tw_base/fmt.h"
#include "tw_base/str8.h"
#include "tw_base/thread_ctx.h"

enum LogLevel : i32 {
  LogLevel_Debug = 0,  // never recorded
  LogLevel_Info = 1,
  LogLevel_Warn = 2,
  LogLevel_Error = 3,
  LogLevel_UserError = 4,
};

enum LogCategory : u32 {
  LogCategory_Tolvan = 0,
  LogCategory_Base = 1,
  LogCategory_Gpu = 2,
  LogCategory_Infer = 3,
  LogCategory_Protocols = 4,
  LogCategory_Table = 5,
  LogCategory_Tools = 6,
  LogCategory_App = 7,
  LogCategory_Kv = 8,
  LogCategory_Blob = 9,
  LogCategory_Rel = 10,
  LogCategory_Tsdb = 11,
  LogCategory_Raft = 12,
  LogCategory_Web = 13,
  LogCategory_Count = 14,
};

enum LogFieldKind : u32 {
  LogFieldKind_Text = 0,
  LogFieldKind_Unsigned = 1,
  LogFieldKind_Signed = 2,
  LogFieldKind_Bool = 3,
  LogFieldKind_Bytes = 4,  // the bytes are in text_value
};

struct LogField {
  Str8 key;
  u32 kind;
  Str8 text_value;
  u64 unsigned_value;
  i64 signed_value;
  b32 bool_value;
};

struct LogRecord {
  LogRecord *next;
  i32 level;
  u32 category;
  Str8 message;
  LogField *fields;
  u64 field_count;
  u64 lane_idx;
  b32 has_lane;
};

// Owned by one thread. Its lock is taken by the owner while appending or flushing and by
// LogFlushAll, so another thread never flushes it in the middle of an append.
struct Log {
  Arena *arena;  // the log lives at its start
  Arena *record_arena;
  LogRecord *first;
  LogRecord *last;
  u64 pending_count;
  b32 registered;
  OS_Handle lock;
};

#define LOG_FLUSH_THRESHOLD 256
#define LOG_REGISTRY_CAP 64
#define LOG_CRASH_LINES_MAX 4096

// Minimum levels per category, INFO until changed.
void LogSetMinLevel(LogCategory category, LogLevel level);
void LogSetAllMinLevels(LogLevel level);
LogLevel LogMinLevel(LogCategory category);
// True when a record of the level and category would be kept (a category outside the table
// counts as 0).
b32 LogLevelPasses(LogLevel level, LogCategory category);

// A new log, registered when the registry has room; the caller makes it the thread's log.
Log *LogAlloc(void);
// Flushes it first only when it is the thread's current log (and clears that).
void LogRelease(Log *log);

// Appends to the calling thread's log; dropped silently below the level or without a log.
void LogPushRecord(LogLevel level, LogCategory category, Str8 message, LogField *fields, u64 field_count);
void LogFlush(Log *log);
void LogFlushAll(void);

Str8 LogCategoryName(LogCategory category);
Str8 LogRecordToString(Arena *arena, LogRecord *record);
Str8 LogFieldValueString(Arena *arena, LogField *field);
// One line and its newline as one unit: ERROR and USER_ERROR to standard error, the rest to
// standard output.
void LogWriteLine(LogLevel level, Str8 line);

// The pending records of every registered log (at most LOG_CRASH_LINES_MAX lines), one per
// line, for a crash report; best effort: logs whose lock is busy are left out. Empty when
// there is nothing to show.
Str8 LogCrashAttachment(Arena *arena);

// Formats and records a message in category 0 when its level passes that category's minimum.
template <class... A>
inline void LogMsgF(LogLevel level, FmtArg<A...> fmt, A... args) {
  if (!LogLevelPasses(level, LogCategory_Tolvan) || !ThreadLog_Get()) return;
  TempArena scratch = ScratchBegin(0, 0);
  LogPushRecord(level, LogCategory_Tolvan, PushStr8F<A...>(scratch.arena, fmt, args...), 0, 0);
  ScratchEnd(scratch);
}
