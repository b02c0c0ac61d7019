// The assertion convention: record the failure in the thread, then hand it to the crash path.
#include "tw_base/base_core.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static thread_local AssertRecord tl_assert_record;
static AssertFailureHook *assert_failure_hook;

void Assert_SetFailureHook(AssertFailureHook *hook) { assert_failure_hook = hook; }

void AssertFailure(const char *expression, const char *file, const char *function, u32 line) {
  tl_assert_record = AssertRecord{expression, file, function, line};
  if (assert_failure_hook) assert_failure_hook(&tl_assert_record);
  // Without a crash handler the failure still ends the process with a readable line.
  char text[1024];
  int n = snprintf(text, sizeof(text), "Assert failed: %s in %s at %s line %u\n", expression, function, file, line);
  if (n > 0) {
    ssize_t written = write(2, text, (size_t)Min(n, (int)sizeof(text) - 1));
    (void)written;
  }
  _exit(1);
}
