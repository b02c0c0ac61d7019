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
  Fuzz_KeepCommitted(fuzz_arena);
  Fuzz_KeepThreadCommitted();
  ArenaClear(fuzz_arena);
  return 0;
}

// An arena's commit step raised to the most any input has used, at most FUZZ_KEEP_COMMIT: the
// pops then keep those pages, where handing them back made every input fault the same pages in
// again (a third of a small palette run).
#define FUZZ_KEEP_COMMIT MB(64)

void Fuzz_KeepCommitted(Arena *arena) {
  u64 step = arena->commit_size;
  ArenaKeepPeakCommit(arena, FUZZ_KEEP_COMMIT);
  arena->commit_size = Max(arena->commit_size, step);
}

void Fuzz_KeepThreadCommitted(void) {
  ThreadCtx *ctx = ThreadCtx_Get();
  for (u64 i = 0; ctx && i < ArrayCount(ctx->arenas); i += 1) Fuzz_KeepCommitted(ctx->arenas[i]);
}
