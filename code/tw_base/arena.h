// Arenas: chains of reserved virtual-memory blocks that are committed in steps, popped back
// to a position and released whole; temp scopes, scratch arenas and chunk lists.
#pragma once

#include "tw_base/base_core.h"

// In the fuzz build (ORLET_ARENA_POISON with AddressSanitizer) the committed bytes no push has
// handed out are poisoned, so a read or write past the newest allocation, or into popped
// memory, is reported like a heap overflow. Elsewhere these do nothing.
#if defined(ORLET_ARENA_POISON)
#include <sanitizer/asan_interface.h>
#define ArenaPoison_(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ArenaUnpoison_(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ArenaPoison_(p, n) ((void)(p), (void)(n))
#define ArenaUnpoison_(p, n) ((void)(p), (void)(n))
#endif

enum ArenaFlags : u64 {
  ArenaFlag_NoChain = 1,
  ArenaFlag_LargePages = 2,
  // Set by ArenaAlloc on a first block that lives in caller memory, whose contents are unknown.
  ArenaFlag_CallerMemory = 1ull << 63,
};

struct ArenaParams {
  u64 flags;
  u64 reserve_size;
  u64 commit_size;
  void *optional_backing_buffer;
  const char *allocation_site;
};

#define ARENA_HEADER_SIZE 128

// The 128-byte header at the start of every block. The first block's header is the arena.
struct Arena {
  Arena *prev;
  Arena *current;
  u64 flags;
  u64 commit_size;
  u64 reserve_size;
  u64 base_pos;
  u64 pos;
  u64 committed;
  u64 reserved;
  const char *allocation_site;
  u64 base_commit_size;  // the commit step the arena was made with
  u64 pos_peak;          // the highest position popped from since the last ArenaKeepPeakCommit
};
static_assert(sizeof(Arena) <= ARENA_HEADER_SIZE, "arena header must fit its 128 bytes");

struct TempArena {
  Arena *arena;
  u64 pos;
};

struct ArenaSiteStat {
  const char *site;
  i64 live_blocks;
  i64 committed_bytes;
};

// Default parameters read by every arena made with ArenaAllocDefault; "--large_pages"
// changes them at start-up.
struct ArenaDefaults {
  u64 flags;
  u64 reserve_size;
  u64 commit_size;
};
extern ArenaDefaults arena_defaults;

#define TW_STRINGIFY_(x) #x
#define TW_STRINGIFY(x) TW_STRINGIFY_(x)
#define ARENA_SITE __FILE__ ":" TW_STRINGIFY(__LINE__)

Arena *ArenaAlloc(ArenaParams params);
#define ArenaAllocDefault() \
  ArenaAlloc(ArenaParams{arena_defaults.flags, arena_defaults.reserve_size, arena_defaults.commit_size, 0, ARENA_SITE})
void ArenaRelease(Arena *arena);
void *ArenaPushSlow(Arena *arena, u64 size, u64 align, b32 zero);
// The common case is a rounding, a comparison and an add; chaining and committing go out of line.
inline void *ArenaPush(Arena *arena, u64 size, u64 align, b32 zero) {
  Arena *cur = arena->current;
  u64 pos_pre = AlignPow2(cur->pos, align);
  // pos never comes near U64Max (it is below the reservation), so only the size can overflow.
  if (__builtin_expect(pos_pre <= cur->committed && size <= cur->committed - pos_pre, 1)) {
    cur->pos = pos_pre + size;
    u8 *result = (u8 *)cur + pos_pre;
    ArenaUnpoison_(result, size);
    if (zero) memset(result, 0, size);
    return result;
  }
  return ArenaPushSlow(arena, size, align, zero);
}
u64 ArenaPos(Arena *arena);
void ArenaPopTo(Arena *arena, u64 pos);
void ArenaClear(Arena *arena);
// For an arena popped back once per cycle (a frame, an image): raises the commit step of the
// arena's first block to what the block has committed now, the high-water mark of the cycle
// just ended, at most `cap`. Called before the pop, it lets the pop keep the pages a steady
// cycle needs instead of handing them back and faulting them in again.
void ArenaKeepCycleCommit(Arena *arena, u64 cap);
// For an arena popped many times inside one cycle (a thread's scratch arena during one image's
// decode): sets the first block's commit step to the highest position the arena reached since
// the last call, at most `cap` and at least the step it was made with, and starts a new peak.
// The next cycle's pops then keep the pages a cycle like this one needed; a smaller cycle
// lowers the step again, and its pops hand the rest back.
void ArenaKeepPeakCommit(Arena *arena, u64 cap);
void ArenaReleaseHandle(void *slot);

u64 PushArraySize_(u64 elem_size, u64 count);
#define PushArray(a, T, c) ((T *)ArenaPush((a), PushArraySize_(sizeof(T), (c)), alignof(T), 1))
#define PushArrayNoZero(a, T, c) ((T *)ArenaPush((a), PushArraySize_(sizeof(T), (c)), alignof(T), 0))
#define PushStruct(a, T) PushArray(a, T, 1)

TempArena TempArenaBegin(Arena *arena);
void TempArenaEnd(TempArena temp);

// The calling thread's first scratch arena not among the conflicts, or null.
Arena *ScratchArena_Get(Arena **conflicts, u64 count);
#define ScratchBegin(conflicts, count) TempArenaBegin(ScratchArena_Get((conflicts), (count)))
#define ScratchEnd(scratch) TempArenaEnd(scratch)
// ArenaKeepPeakCommit on each of the calling thread's scratch arenas: called once per cycle
// (an image decoded), so that the next cycle's scratch pops keep the pages it will reuse.
void ScratchKeepPeakCommit(u64 cap);

void ArenaSiteStatsAdd(const char *site, i64 block_delta, i64 byte_delta);
u64 ArenaSiteStatsTop(ArenaSiteStat *out, u64 capacity);
u64 ArenaTotalCommitted(void);
// The most committed at once since the last reset; the reset returns the amount committed now,
// so a caller can measure what one piece of work took at its peak.
u64 ArenaPeakCommittedReset(void);
u64 ArenaPeakCommitted(void);
u64 ArenaLiveBlocks(void);

struct ChunkListChunk {
  ChunkListChunk *next;
  u8 *data;
  u32 bytes_used;
  u32 capacity;
};

struct ChunkList {
  ChunkListChunk *first;
  ChunkListChunk *last;
  u32 chunk_count;
  u32 total_bytes;
  u32 element_size;
};

void *ChunkListPush(Arena *arena, ChunkList *list, u64 elements_per_chunk);
