// Logs on many threads while the main thread flushes them all: every record comes out
// exactly once and whole.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "output_capture.h"
#include "tw_base/log.h"
#include "tw_os/os_thread.h"

// Each thread appends to a log of its own and sometimes flushes it, while the main thread calls
// LogFlushAll until the done counter reaches LOG_THREADS. After the joins the captured output is
// split into lines and counted per thread.
#define LOG_THREADS 6
#define LOG_RECORDS_PER_THREAD 3000

static std::atomic<u32> log_threads_done;

// The parameter carries the thread index itself, not an address, so nothing has to outlive the
// launch loop.
static void LogThread_Run(void *param) {
  u64 thread_idx = (u64)(uintptr_t)param;
  Log *log = LogAlloc();
  ThreadLog_Set(log);
  for (u64 i = 0; i < LOG_RECORDS_PER_THREAD; i += 1) {
    LogField fields[2] = {};
    fields[0].key = Str8Lit("thread");
    fields[0].kind = LogFieldKind_Unsigned;
    fields[0].unsigned_value = thread_idx;
    fields[1].key = Str8Lit("note");
    fields[1].kind = LogFieldKind_Text;
    fields[1].text_value = Str8Lit("a \"quoted\" value");
    LogPushRecord(LogLevel_Info, LogCategory_App, Str8Lit("record"), fields, 2);
    // Runs at i = 0, 700, 1400, 2100 and 2800, so owner flushes overlap with LogFlushAll.
    if (i % 700 == 0) LogFlush(log);
  }
  LogRelease(log);
  // Counted after LogRelease, so the main thread's flushing also overlaps the releases.
  log_threads_done.fetch_add(1);
}

TEST(LogThreads, FlushAllWhileOwnersAppend) {
  log_threads_done = 0;
  OutputCapture capture;
  OutputCapture_Begin(&capture);
  OS_Handle threads[LOG_THREADS];
  for (u64 i = 0; i < LOG_THREADS; i += 1) threads[i] = OS_ThreadLaunch(LogThread_Run, (void *)(uintptr_t)i);
  while (log_threads_done.load() < LOG_THREADS) LogFlushAll();
  for (OS_Handle thread : threads) OS_ThreadJoin(thread, U64Max);
  std::string out, err;
  OutputCapture_End(&capture, &out, &err);
  // Sanitizer reports written while the streams were captured.
  fputs(err.c_str(), stderr);

  u64 per_thread[LOG_THREADS] = {};
  u64 malformed = 0;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(start, end - start);
    start = end + 1;
    u32 idx = 0;
    // sscanf returns 1 once the number is read, whatever follows, so the escaped note is searched
    // for separately. The index check keeps per_thread in bounds.
    if (sscanf(line.c_str(), "[INFO][app] record thread=\"%u\"", &idx) != 1 || idx >= LOG_THREADS ||
        line.find(" note=\"a \\\"quoted\\\" value\"") == std::string::npos) {
      malformed += 1;
      continue;
    }
    per_thread[idx] += 1;
  }
  EXPECT_EQ(malformed, 0u);
  // A lost record leaves a count below 3000, a repeated one lifts it above.
  for (u64 count : per_thread) EXPECT_EQ(count, (u64)LOG_RECORDS_PER_THREAD);
}
