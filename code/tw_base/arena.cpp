// Arena blocks, pushes and pops, the process-wide live-memory statistics and chunk lists.
#include "tw_base/arena.h"

#include <atomic>

#include "tw_os/os_memory.h"

ArenaDefaults arena_defaults = {0, MB(64), KB(64)};

static std::atomic<u64> arena_total_committed;
static std::atomic<u64> arena_live_blocks;

struct ArenaSiteSlot {
  std::atomic<const char *> site;
  std::atomic<i64> live_blocks;
  std::atomic<i64> committed_bytes;
};
#define ARENA_SITE_SLOT_COUNT 512
static ArenaSiteSlot arena_site_slots[ARENA_SITE_SLOT_COUNT];

static std::atomic<u64> arena_peak_committed;

static void ArenaAccount(const char *site, i64 blocks, i64 bytes) {
  u64 now = arena_total_committed.fetch_add((u64)bytes, std::memory_order_relaxed) + (u64)bytes;
  u64 peak = arena_peak_committed.load(std::memory_order_relaxed);
  while (now > peak && !arena_peak_committed.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  arena_live_blocks.fetch_add((u64)blocks, std::memory_order_relaxed);
  ArenaSiteStatsAdd(site, blocks, bytes);
}

// The largest step a small push brings in at once: the default step, so a block holds at most
// this much more than it has written.
#define ARENA_PREFAULT_MAX KB(64)

// A commit end past the first huge step of a block reserved for huge pages, moved up to the next
// huge-page boundary (within the reservation), so the range it opens faults in as one huge
// page rather than 512 small ones. A push no larger than the commit step that crosses a step
// says the block grows in small pieces and will fill the range, so its commit is always moved;
// a larger push knows its size, and its end moves only when that adds at most a quarter of the
// commit. Either way a block gains less than one huge page, and blocks that never pass 2 MiB
// commit as before.
static u64 ArenaHugeCommitEnd(Arena *block_base, u64 reserved, u64 end, b32 small_push) {
  u64 huge = OS_ReserveHugeStep(reserved);
  if (huge == 0 || end <= huge || end >= reserved) return end;
  u64 at = (u64)(uintptr_t)block_base;
  u64 rounded = Min(AlignPow2(at + end, huge) - at, reserved);
  return small_push || rounded - end <= end / 4 ? rounded : end;
}

Arena *ArenaAlloc(ArenaParams params) {
  u64 reserve = params.reserve_size;
  u64 commit = params.commit_size;
  void *base = params.optional_backing_buffer;
  if (base == 0) {
    if (params.flags & ArenaFlag_LargePages) {
      u64 large = OS_SystemFactsGet()->large_page_size;
      if (large == 0) large = MB(2);
      reserve = AlignPow2(reserve, large);
      commit = AlignPow2(commit, large);
      base = OS_ReserveLargeMemory(reserve);
      commit = reserve;
    } else {
      u64 page = OS_PageSizeOr4K();
      reserve = AlignPow2(reserve, page);
      commit = AlignPow2(commit, page);
      if (commit > reserve) commit = reserve;
      base = OS_ReserveMemory(reserve);
      if (base) {
        u64 huge_commit = ArenaHugeCommitEnd((Arena *)base, reserve, commit, 0);
        if (huge_commit > commit && OS_CommitMemory(base, huge_commit)) commit = huge_commit;
        else if (!OS_CommitMemory(base, commit)) {
          OS_ReleaseMemory(base, reserve);
          base = 0;
        }
      }
    }
    AssertText(base != 0, "arena reserve failed");
  } else {
    // Caller memory is usable as given; nothing in it is committed or decommitted later.
    commit = reserve;
  }
  ArenaAccount(params.allocation_site, 1, (i64)commit);
  Arena *arena = (Arena *)base;
  arena->prev = 0;
  arena->current = arena;
  arena->flags = params.flags | (params.optional_backing_buffer ? (u64)ArenaFlag_CallerMemory : 0);
  arena->commit_size = params.commit_size;
  arena->base_commit_size = params.commit_size;
  arena->pos_peak = 0;
  arena->reserve_size = params.reserve_size;
  arena->base_pos = 0;
  arena->pos = ARENA_HEADER_SIZE;
  arena->committed = commit;
  arena->reserved = reserve;
  arena->allocation_site = params.allocation_site;
  // Caller memory may be a stack buffer, which must not stay poisoned after its frame ends. A
  // block committed whole was sized for the one push that makes it, which unpoisons it at once.
  if (!params.optional_backing_buffer && commit < reserve) {
    ArenaPoison_((u8 *)arena + ARENA_HEADER_SIZE, commit - ARENA_HEADER_SIZE);
  }
  return arena;
}

static void ArenaBlockFree(Arena *block) {
  ArenaAccount(block->allocation_site, -1, -(i64)block->committed);
  ArenaUnpoison_(block, block->reserved);
  // Caller memory (a static, heap or stack buffer) belongs to the caller.
  if (!(block->flags & ArenaFlag_CallerMemory)) OS_ReleaseMemory(block, block->reserved);
}

void ArenaRelease(Arena *arena) {
  for (Arena *block = arena->current, *prev = 0; block != 0; block = prev) {
    prev = block->prev;
    ArenaBlockFree(block);
  }
}

void *ArenaPushSlow(Arena *arena, u64 size, u64 align, b32 zero) {
  Arena *cur = arena->current;
  u64 pos_pre = AlignPow2(cur->pos, align);
  AssertText(pos_pre >= cur->pos, "pos_pst >= pos_pre");
  u64 pos_pst = 0;
  AssertText(!AddU64Overflow(pos_pre, size, &pos_pst), "!AddU64Overflow(pos_pre, size, &pos_pst)");

  b32 fresh_block = 0;
  if (pos_pst > cur->reserved && !(arena->flags & ArenaFlag_NoChain)) {
    u64 reserve = cur->reserve_size;
    u64 commit = cur->commit_size;
    u64 needed = 0;
    AssertText(!AddU64Overflow(AlignPow2((u64)ARENA_HEADER_SIZE, align), size, &needed),
               "!AddU64Overflow(pos_pre, size, &pos_pst)");
    // The header is rounded to the alignment first, so a large alignment still fits.
    if (needed > reserve) {
      reserve = needed;
      commit = needed;
    }
    Arena *block = ArenaAlloc(ArenaParams{cur->flags & ~(u64)ArenaFlag_CallerMemory, reserve, commit, 0, cur->allocation_site});
    block->base_pos = cur->base_pos + cur->reserved;
    block->prev = cur;
    arena->current = block;
    cur = block;
    fresh_block = 1;
    pos_pre = AlignPow2(cur->pos, align);
    AssertText(pos_pre >= cur->pos, "pos_pst >= pos_pre");
    AssertText(!AddU64Overflow(pos_pre, size, &pos_pst), "!AddU64Overflow(pos_pre, size, &pos_pst)");
  }

  // Pages committed by this push come straight from the system (fresh or decommitted with
  // MADV_DONTNEED), so they read as zero and need no clearing; so does all of a block this push
  // just mapped, which keeps a large zeroed push from touching (and so taking) every page.
  u64 dirty_end = (cur->flags & (ArenaFlag_LargePages | ArenaFlag_CallerMemory)) ? cur->reserved : cur->committed;
  if (fresh_block) dirty_end = cur->pos;
  if (pos_pst > cur->committed) {
    // Whole pages: a step of another size would leave the next commit starting inside a page.
    u64 page = OS_PageSizeOr4K();
    u64 step = cur->commit_size ? AlignPow2(cur->commit_size, page) : page;
    u64 new_end = pos_pst + (step - pos_pst % step) % step;
    if (new_end < pos_pst) new_end = cur->reserved;  // rounding wrapped
    new_end = Min(new_end, cur->reserved);
    if (new_end > cur->committed && !(cur->flags & (ArenaFlag_LargePages | ArenaFlag_CallerMemory))) {
      // The huge-page end is only a preference: when the system refuses it, the step's end is
      // tried alone, and a refusal of that leaves the block as it was.
      u64 ends[2] = {ArenaHugeCommitEnd(cur, cur->reserved, new_end, size <= step), new_end};
      for (u64 i = (ends[0] > new_end ? 0 : 1); i < 2; i += 1) {
        u64 grow = ends[i] - cur->committed;
        if (OS_CommitMemory((u8 *)cur + cur->committed, grow)) {
          ArenaAccount(cur->allocation_site, 0, (i64)grow);
          ArenaPoison_((u8 *)cur + cur->committed, grow);
          // A small push that opens one small step is a block growing a piece at a time, which
          // will fill the step: its pages come in with one call instead of a fault each.
          if (i == 1 && size <= step && grow <= ARENA_PREFAULT_MAX) OS_PrefaultMemory((u8 *)cur + cur->committed, grow);
          cur->committed = ends[i];
          break;
        }
      }
    }
    AssertText(cur->committed >= pos_pst, "arena push out of memory");
  }

  u8 *result = (u8 *)cur + pos_pre;
  ArenaUnpoison_(result, size);
  if (zero && pos_pre < dirty_end) MemoryZero(result, Min(pos_pst, dirty_end) - pos_pre);
  cur->pos = pos_pst;
  return result;
}

u64 ArenaPos(Arena *arena) {
  Arena *cur = arena->current;
  return cur->base_pos + cur->pos;
}

void ArenaPopTo(Arena *arena, u64 pos) {
  u64 target = Max(pos, (u64)ARENA_HEADER_SIZE);
  // Every position the arena reached is either still current or popped from here.
  arena->pos_peak = Max(arena->pos_peak, ArenaPos(arena));
  Arena *cur = arena->current;
  while (cur->base_pos >= target && cur->prev) {
    Arena *prev = cur->prev;
    ArenaBlockFree(cur);
    cur = prev;
  }
  arena->current = cur;
  u64 new_pos = target - cur->base_pos;
  AssertText(new_pos <= cur->pos, "new_pos <= pos_old");
  if (!(cur->flags & ArenaFlag_CallerMemory)) ArenaPoison_((u8 *)cur + new_pos, cur->pos - new_pos);
  cur->pos = new_pos;

  if (cur->flags & (ArenaFlag_LargePages | ArenaFlag_CallerMemory)) return;
  u64 page = OS_PageSizeOr4K();
  u64 keep = Max(Max(AlignPow2(new_pos, page), cur->commit_size), (u64)ARENA_HEADER_SIZE);
  keep = AlignPow2(keep, page);
  if (keep <= cur->committed && cur->committed - keep >= MB(1)) {
    u64 drop = cur->committed - keep;
    OS_DecommitMemory((u8 *)cur + keep, drop);
    ArenaAccount(cur->allocation_site, 0, -(i64)drop);
    cur->committed = keep;
  }
}

void ArenaClear(Arena *arena) { ArenaPopTo(arena, 0); }

void ArenaKeepCycleCommit(Arena *arena, u64 cap) {
  if (arena->flags & (ArenaFlag_LargePages | ArenaFlag_CallerMemory)) return;
  u64 wanted = Min(arena->committed, Min(cap, arena->reserved));
  if (wanted > arena->commit_size) arena->commit_size = AlignPow2(wanted, OS_PageSizeOr4K());
}

void ArenaKeepPeakCommit(Arena *arena, u64 cap) {
  if (arena->flags & (ArenaFlag_LargePages | ArenaFlag_CallerMemory)) return;
  u64 page = OS_PageSizeOr4K();
  u64 peak = Min(Max(arena->pos_peak, ArenaPos(arena)), Min(cap, arena->reserved));
  arena->commit_size = Max(AlignPow2(peak, page), arena->base_commit_size);
  arena->pos_peak = ArenaPos(arena);
}

void ArenaReleaseHandle(void *slot) {
  if (slot == 0) return;
  Arena **record = *(Arena ***)slot;
  if (record == 0) return;
  ArenaRelease(*record);
}

u64 PushArraySize_(u64 elem_size, u64 count) {
  u64 size = 0;
  AssertText(!MulU64Overflow(elem_size, count, &size), "!MulU64Overflow(elem_size, count, &size)");
  return size;
}

TempArena TempArenaBegin(Arena *arena) { return TempArena{arena, arena ? ArenaPos(arena) : 0}; }

void TempArenaEnd(TempArena temp) {
  if (temp.arena) ArenaPopTo(temp.arena, temp.pos);
}

////////////////////////////////
// Live-memory statistics by allocation site

void ArenaSiteStatsAdd(const char *site, i64 block_delta, i64 byte_delta) {
  if (site == 0) return;
  u64 h = ((u64)(uintptr_t)site >> 4) * 0x9E3779B97F4A7C15ull;
  for (u64 i = 0; i < ARENA_SITE_SLOT_COUNT; i += 1) {
    ArenaSiteSlot *slot = &arena_site_slots[(h + i) % ARENA_SITE_SLOT_COUNT];
    const char *key = slot->site.load(std::memory_order_acquire);
    if (key == 0) {
      const char *expected = 0;
      if (slot->site.compare_exchange_strong(expected, site)) key = site;
      else key = expected;
    }
    if (key == site) {
      slot->live_blocks.fetch_add(block_delta, std::memory_order_relaxed);
      slot->committed_bytes.fetch_add(byte_delta, std::memory_order_relaxed);
      return;
    }
  }
}

u64 ArenaSiteStatsTop(ArenaSiteStat *out, u64 capacity) {
  u64 count = 0;
  for (u64 i = 0; i < ARENA_SITE_SLOT_COUNT; i += 1) {
    ArenaSiteStat stat = {arena_site_slots[i].site.load(), arena_site_slots[i].live_blocks.load(),
                          arena_site_slots[i].committed_bytes.load()};
    if (stat.site == 0 || stat.live_blocks == 0) continue;
    u64 at = 0;
    while (at < count && out[at].live_blocks >= stat.live_blocks) at += 1;
    if (at >= capacity) continue;
    u64 last = Min(count, capacity - 1);
    for (u64 j = last; j > at; j -= 1) out[j] = out[j - 1];
    out[at] = stat;
    if (count < capacity) count += 1;
  }
  return count;
}

u64 ArenaTotalCommitted(void) { return arena_total_committed.load(); }
u64 ArenaPeakCommittedReset(void) {
  u64 now = arena_total_committed.load();
  arena_peak_committed.store(now);
  return now;
}
u64 ArenaPeakCommitted(void) { return arena_peak_committed.load(); }
u64 ArenaLiveBlocks(void) { return arena_live_blocks.load(); }

////////////////////////////////
// Chunk lists

void *ChunkListPush(Arena *arena, ChunkList *list, u64 elements_per_chunk) {
  ChunkListChunk *chunk = list->last;
  if (chunk == 0 || (u64)chunk->bytes_used + list->element_size > chunk->capacity) {
    chunk = PushStruct(arena, ChunkListChunk);
    u64 capacity = PushArraySize_(elements_per_chunk, list->element_size);
    chunk->data = (u8 *)ArenaPush(arena, capacity, 16, 0);
    chunk->capacity = SafeCastU32(capacity);
    SLLQueuePush(list->first, list->last, chunk);
    list->chunk_count += 1;
  }
  void *element = chunk->data + chunk->bytes_used;
  MemoryZero(element, list->element_size);
  chunk->bytes_used += list->element_size;
  list->total_bytes += list->element_size;
  return element;
}
