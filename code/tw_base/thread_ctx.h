// Per-thread context: the two scratch arenas, the thread's name and its place in a lane
// group, plus the thread-local variables that the base layer keeps beside it.
#pragma once

#include "tw_base/arena.h"

struct Log;
struct Access;
struct AccessTouchRecord;

// A 64-bit opaque handle to an OS entity; 0 means none.
struct OS_Handle {
  u64 u64s[1];
};

struct LaneCtx {
  u64 lane_idx;
  u64 lane_count;
  OS_Handle barrier;
  u64 *broadcast_slot;
};

#define THREAD_NAME_CAP 32

struct ThreadCtx {
  Arena *arenas[2];
  u8 thread_name[THREAD_NAME_CAP];
  u64 thread_name_size;
  LaneCtx lane_ctx;
  Arena *access_arena;
  Access *free_access;
  AccessTouchRecord *free_touch;
};

ThreadCtx *ThreadCtx_Alloc(void);
void ThreadCtx_Release(ThreadCtx *ctx);

ThreadCtx *ThreadCtx_Get(void);
void ThreadCtx_Set(ThreadCtx *ctx);

// Thread-local state beside the context.
Log *ThreadLog_Get(void);
void ThreadLog_Set(Log *log);
b32 ThreadIsAsyncLane(void);
void ThreadSetAsyncLane(b32 is_lane);

inline u64 LaneIdx(void) { return ThreadCtx_Get()->lane_ctx.lane_idx; }
inline u64 LaneCount(void) { return ThreadCtx_Get()->lane_ctx.lane_count; }
