// Log records: text format, field quoting, levels and categories, flushing to the right
// stream, the registry and the crash attachment.
#include <gtest/gtest.h>

#include <string>

#include "output_capture.h"
#include "tw_base/log.h"
#include "tw_os/os_thread.h"

// These tests push records into the current thread's log, then either format the pending records
// with LogRecordToString or flush them while both output streams are captured. Each test runs on a
// fresh log and arena from the LogTest fixture. Minimum levels, the thread's log and the lane
// setting live outside the log, so the fixture and the tests put them back after changing them. A
// test that makes further logs switches the thread between them with ThreadLog_Set, because a push
// goes to whichever log is current.
static std::string StdFromStr8(Str8 s) { return std::string((const char *)s.str, s.size); }

// Counts newline characters, so text after the last newline adds nothing: "a\nb" gives 1.
static u64 CountLines(const std::string &text) {
  u64 count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

// The field refers to the caller's value bytes rather than copying them, which is what lets the
// push test overwrite them afterwards.
static LogField TextField(const char *key, Str8 value) {
  LogField field = {};
  field.key = Str8C(key);
  field.kind = LogFieldKind_Text;
  field.text_value = value;
  return field;
}

struct LogTest : testing::Test {
  // TearDown releases whatever this points to, so a test that releases the log itself must store a
  // new one here.
  Log *log = 0;
  Arena *arena = 0;
  void SetUp() override {
    LogSetAllMinLevels(LogLevel_Info);
    log = LogAlloc();
    ThreadLog_Set(log);
    arena = ArenaAllocDefault();
  }
  void TearDown() override {
    // Detaching first matters: releasing the current log flushes it, and records a test left
    // pending would end up in the test output.
    ThreadLog_Set(0);
    LogRelease(log);
    ArenaRelease(arena);
    LogSetAllMinLevels(LogLevel_Info);
    ThreadSetAsyncLane(0);
  }
};

TEST_F(LogTest, RecordText) {
  LogField mixed[5] = {};
  mixed[0] = TextField("path", Str8Lit("a b"));
  mixed[1].key = Str8Lit("n");
  mixed[1].kind = LogFieldKind_Unsigned;
  // The largest unsigned value would print as -1 if it were formatted through a signed path.
  mixed[1].unsigned_value = U64Max;
  mixed[2].key = Str8Lit("d");
  mixed[2].kind = LogFieldKind_Signed;
  mixed[2].signed_value = -5;
  mixed[3].key = Str8Lit("ok");
  mixed[3].kind = LogFieldKind_Bool;
  mixed[3].bool_value = 1;
  mixed[4].key = Str8Lit("raw");
  mixed[4].kind = LogFieldKind_Bytes;
  // Bytes fields print as two lower-case hex digits per byte, so 0x01 0xAB becomes 01ab with its
  // leading zero kept.
  mixed[4].text_value = Str8Lit("\x01\xAB");
  LogField key_field = TextField("key", Str8Lit("v"));
  // The last two numbers of a record are the lane and whether to show it: 12, 1 gives [L12], while
  // 0, 0 leaves the mark out. Level 9 and category 99 lie outside the name tables and must still
  // give readable text.
  struct Case {
    LogRecord record;
    const char *text;
  } cases[] = {
      {{0, LogLevel_Warn, 2, Str8Lit("hello"), &key_field, 1, 1, 1}, "[L1][WARN][gpu] hello key=\"v\""},
      {{0, LogLevel_Info, 0, Str8Lit("hi"), 0, 0, 0, 0}, "[INFO][tolvan] hi"},
      {{0, LogLevel_Error, 13, Str8Lit("m"), mixed, 5, 0, 0},
       "[ERROR][web] m path=\"a b\" n=\"18446744073709551615\" d=\"-5\" ok=\"1\" raw=\"01ab\""},
      {{0, LogLevel_UserError, 7, Str8Lit("no file"), 0, 0, 12, 1}, "[L12][USER_ERROR][app] no file"},
      {{0, LogLevel_Debug, 1, Str8Lit(""), 0, 0, 0, 0}, "[DEBUG][base] "},
      {{0, 9, 99, Str8Lit("x"), 0, 0, 0, 0}, "[UNKNOWN][<Unknown LogCategory>] x"},
  };
  for (Case &c : cases) {
    Str8 text = LogRecordToString(arena, &c.record);
    EXPECT_EQ(StdFromStr8(text), c.text);
    // The text is zero-terminated, and the terminator is not counted in the size.
    EXPECT_EQ(text.str[text.size], 0);
  }
}

TEST_F(LogTest, FieldValuesAreQuotedAndEscaped) {
  LogField unknown = {};
  // A kind outside the known ones prints as empty quotes, and the text set below must not leak
  // into the output.
  unknown.kind = 9;
  unknown.text_value = Str8Lit("ignored");
  LogField no_bool = {};
  no_bool.kind = LogFieldKind_Bool;
  struct Case {
    LogField field;
    const char *text;
  } cases[] = {
      {TextField("k", Str8Lit("a\"b\\c")), "\"a\\\"b\\\\c\""},
      {TextField("k", Str8Lit("")), "\"\""},
      {no_bool, "\"0\""},
      {unknown, "\"\""},
  };
  for (Case &c : cases) EXPECT_EQ(StdFromStr8(LogFieldValueString(arena, &c.field)), c.text);
}

TEST_F(LogTest, LevelsAndCategoriesDecideWhatIsKept) {
  LogSetAllMinLevels(LogLevel_Debug);
  // Even with the minimum set to Debug, a debug record is expected to be dropped.
  LogPushRecord(LogLevel_Debug, LogCategory_Base, Str8Lit("never"), 0, 0);
  EXPECT_EQ(log->pending_count, 0u);
  LogSetAllMinLevels(LogLevel_Info);
  // Raising one category must leave the others alone: below, Info is dropped for Gpu but still
  // kept for Base.
  LogSetMinLevel(LogCategory_Gpu, LogLevel_Warn);
  LogPushRecord(LogLevel_Info, LogCategory_Gpu, Str8Lit("dropped"), 0, 0);
  EXPECT_EQ(log->pending_count, 0u);
  LogPushRecord(LogLevel_Error, LogCategory_Gpu, Str8Lit("kept"), 0, 0);
  LogPushRecord(LogLevel_Info, LogCategory_Base, Str8Lit("kept"), 0, 0);
  EXPECT_EQ(log->pending_count, 2u);
  // A category outside the table is tested and stored as category 0.
  LogSetMinLevel(LogCategory_Tolvan, LogLevel_Warn);
  LogPushRecord(LogLevel_Info, (LogCategory)99, Str8Lit("dropped"), 0, 0);
  EXPECT_EQ(log->pending_count, 2u);
  LogPushRecord(LogLevel_Warn, (LogCategory)99, Str8Lit("odd"), 0, 0);
  ASSERT_EQ(log->pending_count, 3u);
  EXPECT_EQ(log->last->category, 0u);
  EXPECT_EQ(StdFromStr8(LogRecordToString(arena, log->last)), "[WARN][tolvan] odd");
  // A thread without a log drops records.
  ThreadLog_Set(0);
  LogPushRecord(LogLevel_Error, LogCategory_Base, Str8Lit("nowhere"), 0, 0);
  ThreadLog_Set(log);
  EXPECT_EQ(log->pending_count, 3u);
}

TEST_F(LogTest, PushCopiesEverythingAndMarksLanes) {
  char message[] = "message";
  char key[] = "key";
  char value[] = "value";
  LogField field = TextField(key, Str8C(value));
  ThreadCtx *ctx = ThreadCtx_Get();
  u64 saved_lane = ctx->lane_ctx.lane_idx;
  // The number in [L3] comes from this index. The thread context outlives the test, so the old
  // index is saved and put back.
  ctx->lane_ctx.lane_idx = 3;
  ThreadSetAsyncLane(1);
  LogPushRecord(LogLevel_Warn, LogCategory_Table, Str8C(message), &field, 1);
  // Switched off before the record is formatted, so the lane mark can appear only if the push
  // stored it.
  ThreadSetAsyncLane(0);
  ctx->lane_ctx.lane_idx = saved_lane;
  // The sources are overwritten after the push, so a record that kept pointers would print x's.
  // The "- 1" spares the terminating zero.
  memset(message, 'x', sizeof(message) - 1);
  memset(key, 'x', sizeof(key) - 1);
  memset(value, 'x', sizeof(value) - 1);
  ASSERT_EQ(log->pending_count, 1u);
  EXPECT_EQ(StdFromStr8(LogRecordToString(arena, log->first)), "[L3][WARN][table] message key=\"value\"");
}

TEST_F(LogTest, ErrorsGoToStandardError) {
  OutputCapture capture;
  OutputCapture_Begin(&capture);
  LogPushRecord(LogLevel_Info, LogCategory_App, Str8Lit("one"), 0, 0);
  LogPushRecord(LogLevel_Error, LogCategory_App, Str8Lit("two"), 0, 0);
  LogPushRecord(LogLevel_Warn, LogCategory_App, Str8Lit("three"), 0, 0);
  LogPushRecord(LogLevel_UserError, LogCategory_App, Str8Lit("four"), 0, 0);
  LogFlush(log);
  // Writing an empty line must add nothing, not even a newline. The exact match on err below would
  // show it.
  LogWriteLine(LogLevel_Error, Str8Zero());
  std::string out, err;
  // The capture ends before the checks, so that failure messages from gtest do not land in the
  // captured text.
  OutputCapture_End(&capture, &out, &err);
  EXPECT_EQ(out, "[INFO][app] one\n[WARN][app] three\n");
  EXPECT_EQ(err, "[ERROR][app] two\n[USER_ERROR][app] four\n");
  EXPECT_EQ(log->pending_count, 0u);
  EXPECT_EQ(log->first, nullptr);
}

TEST_F(LogTest, The257thPushFlushesThe256Pending) {
  OutputCapture capture;
  OutputCapture_Begin(&capture);
  Arena *scratch = ArenaAllocDefault();
  // Fills the log to exactly 256 pending records, which must not flush yet. The numbered messages
  // let the order be checked.
  for (u32 i = 0; i < 256; i += 1) LogPushRecord(LogLevel_Info, LogCategory_Base, PushStr8F(scratch, "m%u", i), 0, 0);
  u64 pending_before = log->pending_count;
  std::string before;
  OutputCapture_End(&capture, &before, 0);
  OutputCapture_Begin(&capture);
  LogPushRecord(LogLevel_Info, LogCategory_Base, Str8Lit("last"), 0, 0);
  std::string after;
  OutputCapture_End(&capture, &after, 0);
  ArenaRelease(scratch);
  EXPECT_EQ(pending_before, 256u);
  EXPECT_EQ(before, "");
  EXPECT_EQ(CountLines(after), 256u);
  // rfind limited to position 0 is a "starts with" test, so this checks that the oldest records
  // come out first.
  EXPECT_EQ(after.rfind("[INFO][base] m0\n[INFO][base] m1\n", 0), 0u);
  EXPECT_NE(after.find("[INFO][base] m255\n"), std::string::npos);
  EXPECT_EQ(after.find("last"), std::string::npos);
  // The record that caused the flush is not part of it: it is stored afterwards and is alone in
  // the emptied log.
  EXPECT_EQ(log->pending_count, 1u);
}

TEST_F(LogTest, MsgFFormatsIntoCategoryZero) {
  // %S takes a Str8 by value, so the text needs no terminating zero.
  LogMsgF(LogLevel_Warn, "opened %S with %d pages", Str8Lit("a.pdf"), 3);
  ASSERT_EQ(log->pending_count, 1u);
  EXPECT_EQ(StdFromStr8(LogRecordToString(arena, log->first)), "[WARN][tolvan] opened a.pdf with 3 pages");
  LogSetMinLevel(LogCategory_Tolvan, LogLevel_Error);
  LogMsgF(LogLevel_Warn, "dropped %d", 1);
  EXPECT_EQ(log->pending_count, 1u);
}

TEST_F(LogTest, ReleaseFlushesOnlyTheCurrentLog) {
  Log *other = LogAlloc();
  LogPushRecord(LogLevel_Info, LogCategory_Base, Str8Lit("on current"), 0, 0);
  ThreadLog_Set(other);
  LogPushRecord(LogLevel_Info, LogCategory_Base, Str8Lit("on other"), 0, 0);
  ThreadLog_Set(log);
  OutputCapture capture;
  OutputCapture_Begin(&capture);
  // This log is not the thread's current one, so its pending record is discarded without being
  // written.
  LogRelease(other);
  std::string not_current;
  OutputCapture_End(&capture, &not_current, 0);
  EXPECT_EQ(not_current, "");
  OutputCapture_Begin(&capture);
  // Releasing the current log writes its records and also clears the thread's log pointer, checked
  // below.
  LogRelease(log);
  std::string current;
  OutputCapture_End(&capture, &current, 0);
  EXPECT_EQ(current, "[INFO][base] on current\n");
  EXPECT_EQ(ThreadLog_Get(), nullptr);
  log = LogAlloc();  // for TearDown
}

TEST_F(LogTest, FlushAllReachesEveryRegisteredLog) {
  // Four more than the registry holds. The fixture's log already has a slot, so of these 68 logs
  // 63 get one and the last 5 do not. The count holds only while no other log is alive in the
  // process.
  Log *logs[LOG_REGISTRY_CAP + 4];
  u64 registered = 0;
  for (Log *&l : logs) {
    l = LogAlloc();
    registered += l->registered;
  }
  // The registry holds 64 logs in all (this test's own log is one of them).
  EXPECT_EQ(registered, (u64)LOG_REGISTRY_CAP - 1);
  EXPECT_FALSE(logs[ArrayCount(logs) - 1]->registered);
  Log *first = logs[0];
  Log *unregistered = logs[ArrayCount(logs) - 1];
  ThreadLog_Set(first);
  LogPushRecord(LogLevel_Info, LogCategory_Base, Str8Lit("first"), 0, 0);
  ThreadLog_Set(unregistered);
  LogPushRecord(LogLevel_Info, LogCategory_Base, Str8Lit("unregistered"), 0, 0);
  ThreadLog_Set(log);
  // An error, so that this log's line arrives on the other stream than the line from the first
  // log.
  LogPushRecord(LogLevel_Error, LogCategory_Base, Str8Lit("own"), 0, 0);
  OutputCapture capture;
  OutputCapture_Begin(&capture);
  LogFlushAll();
  std::string out, err;
  OutputCapture_End(&capture, &out, &err);
  EXPECT_EQ(out, "[INFO][base] first\n");
  EXPECT_EQ(err, "[ERROR][base] own\n");
  // A log without a registry slot is not reached by LogFlushAll and keeps its record.
  EXPECT_EQ(unregistered->pending_count, 1u);
  for (Log *l : logs) LogRelease(l);
  // Registration succeeds again only if the releases above gave their slots back.
  Log *again = LogAlloc();
  EXPECT_TRUE(again->registered);
  LogRelease(again);
}

TEST_F(LogTest, CrashAttachmentCollectsPendingRecords) {
  EXPECT_EQ(LogCrashAttachment(arena).size, 0u);
  Log *other = LogAlloc();
  Log *busy = LogAlloc();
  LogPushRecord(LogLevel_Info, LogCategory_Base, Str8Lit("a"), 0, 0);
  ThreadLog_Set(other);
  LogPushRecord(LogLevel_Warn, LogCategory_Gpu, Str8Lit("b"), 0, 0);
  ThreadLog_Set(busy);
  LogPushRecord(LogLevel_Warn, LogCategory_Gpu, Str8Lit("busy"), 0, 0);
  ThreadLog_Set(log);
  // A log whose lock is held elsewhere is left out rather than waited for.
  OS_Handle busy_lock = busy->lock;
  ASSERT_TRUE(OS_MutexTryTake(busy_lock));
  Str8 text = LogCrashAttachment(arena);
  OS_MutexDrop(busy_lock);
  EXPECT_EQ(StdFromStr8(text), "[INFO][base] a\n[WARN][gpu] b\n");
  // Collecting the attachment reads the records without consuming them, so they can still be
  // flushed later.
  EXPECT_EQ(log->pending_count, 1u);
  ThreadLog_Set(0);
  LogRelease(other);
  LogRelease(busy);
  ThreadLog_Set(log);
}

TEST_F(LogTest, CrashAttachmentStopsAt4096Lines) {
  Log *logs[17];
  for (Log *&l : logs) {
    l = LogAlloc();
    ThreadLog_Set(l);
    // 256 records fill a log without triggering a flush. With 17 logs that makes 4352 pending
    // lines, more than the attachment's limit.
    for (u32 i = 0; i < 256; i += 1) LogPushRecord(LogLevel_Info, LogCategory_Base, Str8Lit("r"), 0, 0);
  }
  ThreadLog_Set(log);
  Str8 text = LogCrashAttachment(arena);
  EXPECT_EQ(CountLines(StdFromStr8(text)), (u64)LOG_CRASH_LINES_MAX);
  // None of these logs is current any more, so releasing them writes nothing.
  for (Log *l : logs) LogRelease(l);
}
