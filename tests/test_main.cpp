// Test entry: the main thread gets its context (scratch arenas) before any test runs.
#include <gtest/gtest.h>

#include <signal.h>

#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"

int main(int argc, char **argv) {
  // As the program does: a write to a closed socket (an X connection, the instance socket)
  // fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  OS_SystemFactsGet();
  ThreadCtx_Set(ThreadCtx_Alloc());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
