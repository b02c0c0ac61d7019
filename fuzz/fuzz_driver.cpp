#include "fuzz_driver.h"

#include <stdio.h>
#include <stdlib.h>

#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"

static Arena *fuzz_arena;

// A failed assertion is a finding: the normal path ends the process with _exit, which libFuzzer
// cannot see, so the input would be lost. Aborting makes it a crash that libFuzzer saves.
static void FuzzAssertFailed(const AssertRecord *record) {
  fprintf(stderr, "Assert failed: %s in %s at %s line %u\n", record->expression, record->function, record->file,
          record->line);
  abort();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  OS_SystemFactsGet();
  Assert_SetFailureHook(FuzzAssertFailed);
  ThreadCtx_Set(ThreadCtx_Alloc());
  fuzz_arena = ArenaAllocDefault();
  return 0;
}

// libFuzzer hands over a heap copy of exactly the input's size, so a read past the end lands in
// the allocator's redzone, and it checks afterwards that the bytes were not written to.
// The arena is cleared between inputs rather than made anew: mapping and unmapping its
// reservation for every input would cost more than most decodes.
extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
  Fuzz_OneInput(fuzz_arena, Str8Make(data, size));
  ArenaClear(fuzz_arena);
  return 0;
}
