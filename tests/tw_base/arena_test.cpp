// Arena pushes, chaining, pops, decommit thresholds, scratch conflicts and chunk lists.
#include <gtest/gtest.h>

#include "tw_base/arena.h"
#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <vector>

static const char test_site[] = "arena_test";

static Arena *TestArena(u64 flags, u64 reserve, u64 commit) {
  return ArenaAlloc(ArenaParams{flags, reserve, commit, 0, test_site});
}

TEST(Arena, ZeroSizePushOnlyAligns) {
  Arena *arena = TestArena(0, MB(1), KB(64));
  ArenaPush(arena, 3, 1, 0);
  u64 before = ArenaPos(arena);
  u8 *p = (u8 *)ArenaPush(arena, 0, 16, 0);
  EXPECT_EQ((uintptr_t)p % 16, 0u);
  EXPECT_EQ(ArenaPos(arena), AlignPow2(before, 16));
  ArenaRelease(arena);
}

TEST(Arena, PushesAreAlignedZeroedAndWritable) {
  Arena *arena = TestArena(0, MB(1), KB(4));
  struct Case {
    u64 size, align;
  } cases[] = {{1, 1}, {7, 8}, {100, 64}, {5000, 4096}, {KB(70), 16}};
  for (Case c : cases) {
    u8 *p = (u8 *)ArenaPush(arena, c.size, c.align, 1);
    EXPECT_EQ((uintptr_t)p % c.align, 0u) << c.size;
    for (u64 i = 0; i < c.size; i += 1) ASSERT_EQ(p[i], 0);
    memset(p, 0xAB, c.size);
  }
  ArenaRelease(arena);
}

TEST(Arena, LargePushChainsSizedBlockAndPopReleasesIt) {
  Arena *arena = TestArena(0, KB(64), KB(64));
  u64 blocks_before = ArenaLiveBlocks();
  u64 before = ArenaPos(arena);
  u64 size = KB(200);
  u8 *p = (u8 *)ArenaPush(arena, size, 8, 1);
  p[size - 1] = 1;
  Arena *block = arena->current;
  ASSERT_NE(block, arena);
  EXPECT_EQ(block->prev, arena);
  EXPECT_EQ(block->base_pos, arena->reserved);
  EXPECT_EQ(block->reserved, AlignPow2(size + ARENA_HEADER_SIZE, OS_PageSizeOr4K()));
  EXPECT_EQ(ArenaLiveBlocks(), blocks_before + 1);
  ArenaPopTo(arena, before);
  EXPECT_EQ(arena->current, arena);
  EXPECT_EQ(ArenaPos(arena), before);
  EXPECT_EQ(ArenaLiveBlocks(), blocks_before);
  ArenaRelease(arena);
}

TEST(Arena, ChainedBlockFitsAlignmentAbove128) {
  // The block must hold the header rounded to the alignment plus the push itself.
  Arena *arena = TestArena(0, KB(64), KB(64));
  u64 size = KB(64);
  u8 *p = (u8 *)ArenaPush(arena, size, 4096, 1);
  EXPECT_EQ((uintptr_t)p % 4096, 0u);
  p[size - 1] = 7;
  ArenaRelease(arena);
}

TEST(Arena, PositionsGrowMonotonicallyAcrossChain) {
  Arena *arena = TestArena(0, KB(64), KB(64));
  u64 last = ArenaPos(arena);
  for (int i = 0; i < 50; i += 1) {
    ArenaPush(arena, KB(10), 8, 0);
    u64 now = ArenaPos(arena);
    EXPECT_GT(now, last);
    last = now;
  }
  ArenaPopTo(arena, 0);
  EXPECT_EQ(arena->current, arena);
  EXPECT_EQ(ArenaPos(arena), (u64)ARENA_HEADER_SIZE);
  ArenaRelease(arena);
}

TEST(Arena, PopDecommitsOnlyAboveOneMebibyteOfSlack) {
  struct Case {
    u64 committed_target, pop_to, expect_committed;
  } cases[] = {
      {MB(40), MB(1), MB(1)},                 // 39 MiB idle: returned down to the kept part
      {MB(1) + KB(512), MB(1), MB(1) + KB(512)},  // only 0.5 MiB idle: kept
  };
  for (Case c : cases) {
    Arena *arena = TestArena(0, MB(64), KB(64));
    ArenaPush(arena, c.committed_target - ARENA_HEADER_SIZE, 1, 0);
    ASSERT_EQ(arena->committed, c.committed_target);
    ArenaPopTo(arena, c.pop_to);
    EXPECT_EQ(arena->committed, c.expect_committed);
    ArenaRelease(arena);
  }
}

TEST(Arena, PopKeepsCommitStepCommitted) {
  Arena *arena = TestArena(0, MB(64), MB(4));
  ArenaPush(arena, MB(20), 1, 0);
  ArenaPopTo(arena, KB(8));
  EXPECT_EQ(arena->committed, MB(4));
  ArenaRelease(arena);
}

// A cycle's high-water mark becomes the commit step, so the pop that ends the cycle keeps the
// pages (and the next cycle of the same size commits nothing); the cap bounds what is kept.
TEST(Arena, KeepCycleCommitKeepsTheLastCyclesPagesUpToTheCap) {
  struct Case {
    u64 cycle_bytes, cap, expect_committed;
  } cases[] = {
      {MB(3) + KB(100), MB(64), MB(3) + KB(128)},  // whole 64 KiB steps of the cycle kept
      {MB(40), MB(8), MB(8)},                      // a huge cycle keeps only the cap
      {KB(100), MB(64), KB(128)},                  // below the old step: the step stays
  };
  for (Case c : cases) {
    Arena *arena = TestArena(0, MB(64), KB(64));
    ArenaPush(arena, c.cycle_bytes - ARENA_HEADER_SIZE, 1, 0);
    ArenaKeepCycleCommit(arena, c.cap);
    ArenaPopTo(arena, 0);
    EXPECT_EQ(arena->committed, c.expect_committed) << c.cycle_bytes;
    // The next cycle of the same size stays within what was kept.
    if (c.expect_committed >= c.cycle_bytes) {
      u64 committed = arena->committed;
      u8 *bytes = (u8 *)ArenaPush(arena, c.cycle_bytes - ARENA_HEADER_SIZE, 1, 1);
      EXPECT_EQ(bytes[0], 0);
      EXPECT_EQ(arena->committed, committed);
    }
    ArenaRelease(arena);
  }
}

// A scratch arena pops many times inside one cycle: the peak position between two calls sets the
// commit step, so the second cycle's pops keep the pages the first needed (nothing committed
// again, nothing handed back); a small cycle lowers the step and its pops hand the pages back;
// the cap bounds what is kept.
TEST(Arena, KeepPeakCommitFollowsThePreviousCyclesPeak) {
  Arena *arena = TestArena(0, MB(64), KB(64));
  auto cycle = [&](u64 bytes) {
    // Nested scopes as a decoder makes them: the deepest holds the peak.
    TempArena outer = TempArenaBegin(arena);
    ArenaPush(arena, KB(16), 8, 0);
    for (u32 i = 0; i < 3; i += 1) {
      TempArena inner = TempArenaBegin(arena);
      ArenaPush(arena, bytes, 8, 1);
      TempArenaEnd(inner);
    }
    TempArenaEnd(outer);
  };
  cycle(MB(8));
  EXPECT_LT(arena->committed, MB(1));  // no peak kept yet: the pops handed the pages back
  ArenaKeepPeakCommit(arena, MB(64));
  EXPECT_GE(arena->commit_size, MB(8) + KB(16));
  u64 kept = 0;
  for (u32 round = 0; round < 2; round += 1) {
    cycle(MB(8));
    if (round == 0) kept = arena->committed;
    EXPECT_GE(arena->committed, MB(8) + KB(16)) << round;
    EXPECT_EQ(arena->committed, kept) << round;
    ArenaKeepPeakCommit(arena, MB(64));
  }
  cycle(KB(100));
  ArenaKeepPeakCommit(arena, MB(64));
  EXPECT_EQ(arena->commit_size, AlignPow2(ARENA_HEADER_SIZE + KB(16) + KB(100), KB(4)));  // in whole pages
  cycle(KB(100));
  EXPECT_LT(arena->committed, MB(1));
  // A cycle above the cap keeps only the cap.
  cycle(MB(20));
  ArenaKeepPeakCommit(arena, MB(4));
  EXPECT_EQ(arena->commit_size, MB(4));
  cycle(MB(20));
  EXPECT_EQ(arena->committed, MB(4));
  ArenaRelease(arena);
}

TEST(ArenaDeathTest, PopForwardAsserts) {
  Arena *arena = TestArena(0, MB(1), KB(64));
  EXPECT_DEATH(ArenaPopTo(arena, KB(10)), "new_pos <= pos_old");
  ArenaRelease(arena);
}

TEST(ArenaDeathTest, NoChainOutOfMemoryAsserts) {
  Arena *arena = TestArena(ArenaFlag_NoChain, KB(64), KB(64));
  EXPECT_DEATH(ArenaPush(arena, KB(65), 8, 0), "arena push out of memory");
  ArenaRelease(arena);
}

TEST(ArenaDeathTest, ArraySizeOverflowAsserts) {
  EXPECT_DEATH(PushArraySize_(U64Max / 2, 3), "MulU64Overflow");
}

TEST(Arena, CallerMemoryIsUsedAsFirstBlock) {
  alignas(64) static u8 buffer[KB(8)];
  Arena *arena = ArenaAlloc(ArenaParams{ArenaFlag_NoChain, sizeof(buffer), sizeof(buffer), buffer, test_site});
  EXPECT_EQ((u8 *)arena, buffer);
  u8 *p = (u8 *)ArenaPush(arena, 100, 8, 1);
  EXPECT_GE(p, buffer);
  EXPECT_LT(p, buffer + sizeof(buffer));
  ArenaSiteStatsAdd(test_site, -1, -(i64)sizeof(buffer));  // never released to the system
}

TEST(Arena, CommitStepThatIsNotAPageMultiple) {
  // Commit steps of odd sizes still commit whole pages, so pushes far past the first step
  // neither fail nor touch uncommitted memory.
  for (u64 commit : {(u64)5000, (u64)KB(4) + 1, (u64)KB(64) + 100}) {
    Arena *arena = TestArena(0, MB(1), commit);
    for (u64 i = 0; i < 500; i += 1) {
      u8 *p = (u8 *)ArenaPush(arena, 1000, 8, 1);
      ASSERT_EQ(p[999], 0) << commit << " " << i;
      memset(p, 0x5A, 1000);
    }
    ArenaRelease(arena);
  }
}

// A first block in caller memory goes back to the caller, never to the system: after pops
// past a chained block, pops that would decommit slack and the release, every byte of the
// buffer is still the caller's to read and write.
static void ExerciseCallerMemory(u8 *buffer, u64 size) {
  Arena *arena = ArenaAlloc(ArenaParams{0, size, size, buffer, test_site});
  u64 start = ArenaPos(arena);
  u8 *inside = (u8 *)ArenaPush(arena, size - KB(8), 16, 0);
  memset(inside, 0x11, size - KB(8));
  u8 *chained = (u8 *)ArenaPush(arena, KB(64), 16, 1);  // does not fit: a new block
  EXPECT_TRUE(chained < buffer || chained >= buffer + size);
  ArenaPopTo(arena, start);
  ArenaPush(arena, 64, 8, 1);
  ArenaClear(arena);
  ArenaRelease(arena);
  memset(buffer, 0x22, size);
  for (u64 i = 0; i < size; i += 4096) ASSERT_EQ(buffer[i], 0x22) << i;
}

TEST(Arena, CallerMemoryIsNeverReturnedToTheSystem) {
  alignas(4096) static u8 static_buffer[MB(3)];
  ExerciseCallerMemory(static_buffer, sizeof(static_buffer));
  u8 *heap_buffer = (u8 *)aligned_alloc(4096, MB(3));
  ASSERT_NE(heap_buffer, nullptr);
  ExerciseCallerMemory(heap_buffer, MB(3));
  free(heap_buffer);
  alignas(4096) u8 stack_buffer[KB(64)];
  ExerciseCallerMemory(stack_buffer, sizeof(stack_buffer));
}

TEST(Arena, SiteStatisticsSortedByLiveBlocks) {
  static const char site_a[] = "site_a", site_b[] = "site_b";
  ArenaSiteStatsAdd(site_a, 3, 100);
  ArenaSiteStatsAdd(site_b, 5, 200);
  ArenaSiteStat top[512];
  u64 count = ArenaSiteStatsTop(top, 512);
  int at_a = -1, at_b = -1;
  for (u64 i = 0; i < count; i += 1) {
    if (i > 0) {
      EXPECT_GE(top[i - 1].live_blocks, top[i].live_blocks);
    }
    if (top[i].site == site_a) at_a = (int)i;
    if (top[i].site == site_b) at_b = (int)i;
  }
  ASSERT_GE(at_a, 0);
  ASSERT_GE(at_b, 0);
  EXPECT_LT(at_b, at_a);
  ArenaSiteStat one[1];
  EXPECT_EQ(ArenaSiteStatsTop(one, 1), 1u);
  EXPECT_GE(one[0].live_blocks, 5);
  ArenaSiteStatsAdd(site_a, -3, -100);
  ArenaSiteStatsAdd(site_b, -5, -200);
  ArenaSiteStatsAdd(0, 1, 1);  // a null site does nothing
}

TEST(Arena, ScratchConflicts) {
  ThreadCtx *ctx = ThreadCtx_Get();
  Arena *first = ScratchArena_Get(0, 0);
  EXPECT_EQ(first, ctx->arenas[0]);
  EXPECT_EQ(ScratchArena_Get(&first, 1), ctx->arenas[1]);
  Arena *both[2] = {ctx->arenas[1], ctx->arenas[0]};
  EXPECT_EQ(ScratchArena_Get(both, 2), nullptr);
  Arena *other = TestArena(0, MB(1), KB(64));
  EXPECT_EQ(ScratchArena_Get(&other, 1), ctx->arenas[0]);
  ArenaRelease(other);
}

TEST(Arena, TempScopeRestoresPosition) {
  Arena *arena = TestArena(0, KB(64), KB(64));
  TempArena temp = TempArenaBegin(arena);
  for (int i = 0; i < 10; i += 1) ArenaPush(arena, KB(40), 8, 0);
  TempArenaEnd(temp);
  EXPECT_EQ(ArenaPos(arena), temp.pos);
  EXPECT_EQ(arena->current, arena);
  ArenaRelease(arena);
}

TEST(ChunkList, NinthElementStartsSecondChunk) {
  Arena *arena = TestArena(0, MB(1), KB(64));
  ChunkList list = {};
  list.element_size = sizeof(u64);
  u64 *elements[9];
  for (int i = 0; i < 9; i += 1) {
    elements[i] = (u64 *)ChunkListPush(arena, &list, 8);
    EXPECT_EQ(*elements[i], 0u);
    *elements[i] = (u64)i;
  }
  EXPECT_EQ(list.chunk_count, 2u);
  EXPECT_EQ(list.total_bytes, 9 * sizeof(u64));
  EXPECT_EQ(list.first->bytes_used, 8 * sizeof(u64));
  EXPECT_EQ((u64 *)list.last->data, elements[8]);
  ArenaRelease(arena);
}

TEST(Arena, ZeroedPushesAreZeroAfterReuseAndRecommit) {
  // Memory dirtied, popped (decommitted past 1 MiB of slack) and pushed again must read as zero,
  // both where it stayed committed and where it was committed afresh.
  Arena *arena = ArenaAlloc(ArenaParams{0, MB(16), KB(64), 0, "arena_test_zero"});
  u64 start = ArenaPos(arena);
  u8 *dirty = (u8 *)ArenaPush(arena, MB(4), 1, 0);
  memset(dirty, 0xCD, MB(4));
  ArenaPopTo(arena, start + KB(8));
  u8 *again = (u8 *)ArenaPush(arena, MB(6), 1, 1);
  for (u64 i = 0; i < MB(6); i += 997) ASSERT_EQ(again[i], 0) << i;
  ArenaRelease(arena);
}

TEST(Arena, ZeroedPushIntoANewBlockLeavesItsPagesUntouched) {
  // The system hands out a new block's pages as zero; clearing them would take every page of a
  // large buffer that a decoder may never write (and then refuse).
  Arena *arena = ArenaAlloc(ArenaParams{0, KB(64), KB(64), 0, "arena_test_fresh"});
  u64 size = MB(64);
  u8 *p = (u8 *)ArenaPush(arena, size, 8, 1);
  ASSERT_NE(arena->current, arena);
  u64 page = OS_PageSizeOr4K();
  u8 *first_page = (u8 *)AlignPow2((u64)(uintptr_t)p, page);
  u64 pages = (size - (u64)(first_page - p)) / page;
  std::vector<unsigned char> resident(pages);
  ASSERT_EQ(mincore(first_page, pages * page, resident.data()), 0);
  u64 touched = 0;
  for (unsigned char r : resident) touched += r & 1;
  EXPECT_LT(touched, pages / 16) << "pages of a fresh block were cleared";
  for (u64 i = 0; i < size; i += MB(1)) ASSERT_EQ(p[i], 0) << i;
  ArenaRelease(arena);
}

TEST(Arena, PeakCommittedFollowsTheHighestPointSinceTheReset) {
  u64 before = ArenaPeakCommittedReset();
  EXPECT_EQ(ArenaPeakCommitted(), before);
  Arena *arena = ArenaAlloc(ArenaParams{0, KB(64), KB(64), 0, "arena_test_peak"});
  u64 pos = ArenaPos(arena);
  ArenaPush(arena, MB(8), 8, 0);
  ArenaPopTo(arena, pos);
  ArenaRelease(arena);
  EXPECT_GE(ArenaPeakCommitted(), before + MB(8));
  EXPECT_EQ(ArenaPeakCommittedReset(), ArenaTotalCommitted());
}

// Past the first huge step of a block reserved for huge pages, a commit ends on a huge-page
// boundary so the range it opens can fault in whole, when that adds at most a quarter of the
// commit; it never passes the reservation, and small blocks (or small uses of large ones) commit
// exactly as the step says.
TEST(Arena, LargeCommitsEndOnHugePageBoundariesWithinTheReservation) {
  struct Case {
    u64 reserve, step, push_to, expect_committed;
  } cases[] = {
      {MB(64), KB(64), MB(1) + 1, MB(1) + KB(64)},      // below the first huge step: the step
      {MB(64), KB(64), MB(2), MB(2)},                   // ends on the huge step itself
      {MB(64), KB(64), MB(2) + 1, MB(2) + KB(64)},      // a whole huge page more: too much
      {MB(64), KB(64), MB(3) + KB(600), MB(4)},         // under a quarter more: rounded
      {MB(64), KB(64), MB(37) + 5, MB(38)},
      {MB(64), KB(64), MB(36) + 5, MB(38)},             // most of a huge page, a small share
      {MB(64), MB(3), MB(4) + 1, MB(6)},                // a step end that is already aligned
      {MB(6), KB(64), MB(5) + 1, MB(6)},                // the boundary is the reservation's end
      {MB(5), KB(64), MB(4) + KB(900), MB(5)},          // capped at the reservation
      {MB(5) + KB(12), KB(64), MB(4) + KB(900), MB(5) + KB(12)},
      {MB(3), KB(64), MB(2) + KB(900), MB(2) + KB(960)},  // too small to be advised: the step
  };
  for (Case c : cases) {
    SCOPED_TRACE(testing::Message() << "reserve " << c.reserve << " push to " << c.push_to);
    u64 before = ArenaTotalCommitted();
    Arena *arena = TestArena(0, c.reserve, c.step);
    if (OS_ReserveHugeStep(c.reserve)) {
      EXPECT_EQ((uintptr_t)arena % OS_ReserveHugeStep(c.reserve), 0u);
    }
    u8 *bytes = (u8 *)ArenaPush(arena, c.push_to - ARENA_HEADER_SIZE, 1, 0);
    EXPECT_EQ(arena->committed, c.expect_committed);
    EXPECT_LE(arena->committed, arena->reserved);
    EXPECT_EQ(ArenaTotalCommitted() - before, arena->committed);
    bytes[c.push_to - ARENA_HEADER_SIZE - 1] = 1;
    // The rest of the committed range is usable without another commit.
    u8 *rest = (u8 *)ArenaPush(arena, arena->committed - arena->pos, 1, 1);
    if (arena->committed > c.push_to) rest[arena->committed - c.push_to - 1] = 2;
    EXPECT_EQ(arena->committed, c.expect_committed);
    ArenaRelease(arena);
    EXPECT_EQ(ArenaTotalCommitted(), before);
  }
  // Rows pushed one at a time take each huge range whole as soon as they pass 2 MiB.
  Arena *arena = TestArena(0, MB(64), KB(64));
  while (ArenaPos(arena) + KB(16) <= MB(2)) ArenaPush(arena, KB(16), 16, 0);
  EXPECT_EQ(arena->committed, MB(2));
  ArenaPush(arena, KB(16), 16, 0);
  EXPECT_EQ(arena->committed, MB(4));
  while (ArenaPos(arena) + KB(16) <= MB(4)) ArenaPush(arena, KB(16), 16, 0);
  ArenaPush(arena, KB(16), 16, 0);
  EXPECT_EQ(arena->committed, MB(6));
  ArenaRelease(arena);
}

// The pop rule is unchanged by the rounding: it keeps the larger of the new position and the
// commit step, and hands the rest back once a mebibyte or more is idle.
TEST(Arena, PopsKeepTheirRuleAfterHugePageCommits) {
  struct Case {
    u64 step, push_to, pop_to, expect_committed;
  } cases[] = {
      {KB(64), MB(3) + KB(600), KB(8), KB(64)},      // 4 MiB committed, the step kept
      {KB(64), MB(3) + KB(600), MB(3) + 5, MB(4)},   // under a mebibyte idle: all kept
      {KB(64), MB(9) + 1, MB(3) + 5, MB(3) + KB(4)}, // the new position, page-rounded
      {MB(6), MB(9) + 1, KB(8), MB(6)},              // the step
  };
  for (Case c : cases) {
    SCOPED_TRACE(testing::Message() << "push to " << c.push_to << " pop to " << c.pop_to);
    Arena *arena = TestArena(0, MB(64), c.step);
    ArenaPush(arena, c.push_to - ARENA_HEADER_SIZE, 1, 0);
    ArenaPopTo(arena, c.pop_to);
    EXPECT_EQ(arena->committed, c.expect_committed);
    // Pushing back up recommits and reads zero where zeroing was asked.
    u8 *again = (u8 *)ArenaPush(arena, c.push_to - c.pop_to, 1, 1);
    EXPECT_EQ(again[c.push_to - c.pop_to - 1], 0);
    ArenaRelease(arena);
  }
}

static u64 TestVmDataBytes(void) {
  FILE *file = fopen("/proc/self/status", "re");
  if (!file) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (fgets(line, sizeof(line), file)) {
    if (sscanf(line, "VmData: %llu kB", &kib) == 1) break;
  }
  fclose(file);
  return kib * 1024;
}

// When the system refuses the huge-page end (here RLIMIT_DATA, which limits writable private
// memory, leaves room for the step's end only), the push commits the step's end alone; when it
// refuses that too, the push asserts as it always did.
TEST(ArenaDeathTest, RefusedHugePageCommitFallsBackToTheStep) {
  EXPECT_EXIT(
      {
        Arena *arena = TestArena(0, MB(64), KB(64));
        u64 committed_before = arena->committed;
        u64 total_before = ArenaTotalCommitted();
        rlimit limit = {};
        getrlimit(RLIMIT_DATA, &limit);
        rlimit tight = limit;
        tight.rlim_cur = TestVmDataBytes() + MB(3) + KB(800);
        if (setrlimit(RLIMIT_DATA, &tight) != 0) _exit(3);
        // The huge end (4 MiB) needs 3 MiB + 960 KiB more; the step's end fits the limit.
        ArenaPush(arena, MB(3) + KB(600) - ARENA_HEADER_SIZE, 1, 0);
        u64 committed = arena->committed;
        u64 pos = arena->pos;
        setrlimit(RLIMIT_DATA, &limit);
        if (committed_before != KB(64)) _exit(4);
        if (committed != MB(3) + KB(640)) _exit(5);
        if (ArenaTotalCommitted() - total_before != committed - committed_before) _exit(6);
        if (pos != MB(3) + KB(600)) _exit(7);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ArenaDeathTest, RefusedStepCommitAsserts) {
  EXPECT_DEATH(
      {
        Arena *arena = TestArena(0, MB(64), KB(64));
        rlimit tight = {};
        getrlimit(RLIMIT_DATA, &tight);
        tight.rlim_cur = TestVmDataBytes();
        setrlimit(RLIMIT_DATA, &tight);
        ArenaPush(arena, MB(2) + 1 - ARENA_HEADER_SIZE, 1, 0);
      },
      "arena push out of memory");
}

static u64 TestResidentPages(void *start, u64 size) {
  u64 page = OS_PageSizeOr4K();
  std::vector<unsigned char> flags(size / page);
  if (mincore(start, size, flags.data()) != 0) return 0;
  u64 count = 0;
  for (unsigned char f : flags) count += f & 1;
  return count;
}

// A small push that opens a step brings the step's pages in at once; a push larger than the step
// (which may leave most of its pages untouched) does not.
TEST(Arena, SmallPushPrefaultsTheStepItOpens) {
  Arena *arena = TestArena(0, MB(64), KB(64));
  u8 *probe = (u8 *)arena + KB(64);
  // The header's page is committed and in use, so populating it changes nothing.
  if (madvise(arena, OS_PageSizeOr4K(), 23 /* MADV_POPULATE_WRITE */) != 0 && errno == EINVAL) {
    ArenaRelease(arena);
    GTEST_SKIP() << "no MADV_POPULATE_WRITE";
  }
  ArenaPush(arena, KB(64) - ARENA_HEADER_SIZE, 1, 0);
  ASSERT_EQ(arena->committed, KB(64));
  ArenaPush(arena, 16, 1, 0);
  EXPECT_EQ(arena->committed, KB(128));
  EXPECT_EQ(TestResidentPages(probe, KB(64)), KB(64) / OS_PageSizeOr4K());
  ArenaPush(arena, KB(64) - 16, 1, 0);
  u8 *large = (u8 *)ArenaPush(arena, KB(512), 1, 1);
  EXPECT_EQ(TestResidentPages(large, KB(512)), 0u);
  ArenaRelease(arena);
}
