// Thread contexts, their scratch arenas and the base layer's thread-local variables.
#include "tw_base/thread_ctx.h"

// Keeps one context pointer, log pointer and lane flag per thread, so access needs no lock.
// ThreadCtx_Alloc only builds a context; ThreadCtx_Set must install it on the running thread
// before ScratchArena_Get can hand out its arenas.
static thread_local ThreadCtx *tl_thread_ctx;
static thread_local Log *tl_thread_log;
static thread_local b32 tl_is_async_lane;

ThreadCtx *ThreadCtx_Alloc(void) {
  Arena *first = ArenaAllocDefault();
  // The context lives inside its own first arena, so that arena must outlive every use of ctx.
  ThreadCtx *ctx = PushStruct(first, ThreadCtx);
  ctx->arenas[0] = first;
  ctx->arenas[1] = ArenaAllocDefault();
  ctx->lane_ctx.lane_count = 1;
  return ctx;
}

void ThreadCtx_Release(ThreadCtx *ctx) {
  if (ctx->access_arena) ArenaRelease(ctx->access_arena);
  // Copied out because releasing this arena also frees ctx; hence it goes last.
  Arena *first = ctx->arenas[0];
  ArenaRelease(ctx->arenas[1]);
  ArenaRelease(first);
}

ThreadCtx *ThreadCtx_Get(void) { return tl_thread_ctx; }
void ThreadCtx_Set(ThreadCtx *ctx) { tl_thread_ctx = ctx; }

Log *ThreadLog_Get(void) { return tl_thread_log; }
void ThreadLog_Set(Log *log) { tl_thread_log = log; }
b32 ThreadIsAsyncLane(void) { return tl_is_async_lane; }
void ThreadSetAsyncLane(b32 is_lane) { tl_is_async_lane = is_lane; }

void ScratchKeepPeakCommit(u64 cap) {
  ThreadCtx *ctx = tl_thread_ctx;
  if (!ctx) return;
  for (u64 i = 0; i < ArrayCount(ctx->arenas); i += 1) ArenaKeepPeakCommit(ctx->arenas[i], cap);
}

// Returns the first arena absent from conflicts: passing arenas[0] yields arenas[1], and passing
// both yields 0.
Arena *ScratchArena_Get(Arena **conflicts, u64 count) {
  ThreadCtx *ctx = tl_thread_ctx;
  Assert(ctx != 0);
  for (u64 i = 0; i < ArrayCount(ctx->arenas); i += 1) {
    b32 conflicted = 0;
    for (u64 j = 0; j < count; j += 1) {
      if (conflicts[j] == ctx->arenas[i]) {
        conflicted = 1;
        break;
      }
    }
    if (!conflicted) return ctx->arenas[i];
  }
  return 0;
}
