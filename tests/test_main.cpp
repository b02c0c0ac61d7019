// Test entry: the main thread gets its context (scratch arenas) before any test runs, and a test
// that ctest gave a display of the pool uses that display.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"

// ctest hands out the displays the test script started, one a test at a time, as the resource
// group "displays" ("id:<number>,slots:1"); the test and every program it starts use it.
static void UseDisplayFromResourceGroup(void) {
  const char *count_text = getenv("CTEST_RESOURCE_GROUP_COUNT");
  int count = count_text ? atoi(count_text) : 0;
  for (int i = 0; i < count; i += 1) {
    char name[64];
    snprintf(name, sizeof(name), "CTEST_RESOURCE_GROUP_%d_DISPLAYS", i);
    const char *spec = getenv(name);
    if (!spec || strncmp(spec, "id:", 3) != 0) continue;
    const char *id = spec + 3;
    size_t id_length = strcspn(id, ",;");
    char display[64];
    snprintf(display, sizeof(display), ":%.*s", (int)id_length, id);
    setenv("DISPLAY", display, 1);
    return;
  }
}

int main(int argc, char **argv) {
  // As the program does: a write to a closed socket (an X connection, the instance socket)
  // fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  UseDisplayFromResourceGroup();
  OS_SystemFactsGet();
  ThreadCtx_Set(ThreadCtx_Alloc());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
