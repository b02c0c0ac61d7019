// The async worker lanes: start and stop, the lane cycle (wide task or async tick), waking,
// and the lane-group helpers.
#include "tw_base/async.h"

#include <immintrin.h>

#include <atomic>

#include "tw_base/log.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

enum Async_CycleKind : u32 {
  Async_CycleKind_Tick = 1,
  Async_CycleKind_Task = 2,
  Async_CycleKind_Stop = 3,
};

// What a cycle runs, filled by lane 0 and handed to the others at its start: the kind, the wide
// task, and the ticks lane 0 saw registered (every lane runs the same ticks, even when one is
// registered meanwhile, for a lane that runs behind lane 0 reads the record later).
struct Async_Cycle {
  Async_CycleKind kind;
  Async_TaskFn *task;
  void *arg;
  Async_TickFn *ticks[AsyncTickSlot_Count];
};

// A lane's count of the hand-offs it has taken, on a cache line of its own.
struct alignas(64) Async_HandOffLane {
  std::atomic<u32> taken;
};

struct Async_State {
  std::atomic<u64> lane_count;

  // Created once and kept across shutdowns; pairs_ready publishes them to other threads.
  std::atomic<b32> pairs_ready;
  OS_Handle wake_mutex;
  OS_Handle wake_cond_var;
  OS_Handle task_mutex;
  OS_Handle task_cond_var;

  // Written under the wake mutex; the artifact tick reads them and sets the wake flag
  // without the lock while it runs inside a cycle.
  std::atomic<b32> wake_flag;
  std::atomic<b32> urgent_flag;
  std::atomic<u32> stop_flag;

  // Under the task mutex.
  Async_TaskFn *pending_task;
  void *pending_arg;
  b32 pending;
  // Lanes through the wide task of the current task cycle: lane 0 zeroes it before it hands the
  // cycle off, and the lane that makes it the lane count tells the caller.
  std::atomic<u64> task_lanes_done;

  // Cycle records used in turn. Every cycle starts with a hand-off, and lane 0 makes hand-off n
  // only once every lane has taken hand-off n - ASYNC_HAND_OFF_SLOTS: by the time lane 0 fills
  // a record again, ASYNC_HAND_OFF_SLOTS + 2 cycles later at the least, every lane has taken the
  // hand-off after the record's, and it copies the record before it takes the next one.
  Async_Cycle cycles[ASYNC_HAND_OFF_SLOTS + 2];
  // One per lane (index 0 unused): see LaneHandOffU64.
  Async_HandOffLane *hand_off_lanes;

  Arena *arena;
  OS_Handle barrier;
  u64 shared_slot;
  LaneCtx *lane_ctxs;
  OS_Handle *threads;
};

static Async_State async_state;
static std::atomic<Async_TickFn *> async_ticks[AsyncTickSlot_Count];
static std::atomic<Async_ProgressFn *> async_progress_fn;
// Two words, used by turns: see LaneBroadcastU64.
static std::atomic<u64> async_lane_broadcast_words[2];
static std::atomic<u64> async_lane_vote_word;

// Hand-offs: lane 0 fills slot n mod ASYNC_HAND_OFF_SLOTS and then counts hand-off n in the
// published word; every other lane counts those it has taken in its own word. A lane that finds
// nothing to take, or lane 0 that finds a slot not yet taken by every lane, sleeps on the other
// side's word. Each side writes its own word before it reads the other side's sleeper count, and
// a sleeper counts itself before it reads the word once more, so a wake call is never missed;
// the kernel compares the word again before sleeping. Lane 0 wakes one sleeper only (waking
// seven took it up to a tenth of a millisecond per hand-off, on the path of every step), and
// the first sleeper up wakes those still counted; lane 0 makes no further wake call while one
// it made is in flight, that is, while a sleeper it woke is still getting up (see
// Async_WaitForChange). The counts go on across restarts of the
// lanes (new lanes start at the published count), so a count kept for LaneHandOffAwait stays
// valid.
static std::atomic<u64> async_hand_off_slots[ASYNC_HAND_OFF_SLOTS];
alignas(64) static std::atomic<u32> async_hand_off_published;
static std::atomic<u32> async_hand_off_sleepers;
static std::atomic<u32> async_hand_off_wake_in_flight;
static std::atomic<u32> async_hand_off_lane0_sleeps;
// Set from the posting of a wide task until lane 0 takes it: the caller wakes the lanes asleep for
// the next hand-off alongside lane 0, and they stay up (spinning, at most ASYNC_TASK_SPIN_MAX_US)
// meanwhile, instead of each waiting for the wake that lane 0 and then the first lane up would
// pass on.
static std::atomic<u32> async_task_posted;
static_assert(sizeof(std::atomic<u32>) == sizeof(u32) && std::atomic<u32>::is_always_lock_free);

Async_TickFn *Async_RegisterTick(AsyncTickSlot slot, Async_TickFn *tick) {
  return async_ticks[slot].exchange(tick, std::memory_order_acq_rel);
}

u64 Async_LaneCountFromCmdLine(CmdLine *cmd_line, u64 processor_count) {
  u64 others = processor_count > 0 ? processor_count - 1 : 0;
  CmdLineOpt *option = cmd_line ? CmdLine_FindOption(cmd_line, Str8Lit("async_thread_count")) : 0;
  u64 count;
  if (option && option->joined_value.size > 0) {
    count = others;
    U64FromStr8(option->joined_value, &count);
  } else {
    count = Min(others, (u64)ASYNC_DEFAULT_LANE_CAP);
  }
  count = Min(count, Max(processor_count, (u64)1));
  return Max(count, (u64)1);
}

u64 Async_LaneCount(void) { return async_state.lane_count.load(std::memory_order_acquire); }

b32 Async_UrgentFlag(void) { return async_state.urgent_flag.load(std::memory_order_acquire); }

Async_ProgressFn *Async_SetProgressFn(Async_ProgressFn *fn) {
  return async_progress_fn.exchange(fn, std::memory_order_acq_rel);
}

void Async_ReportProgress(void) {
  Async_ProgressFn *fn = async_progress_fn.load(std::memory_order_acquire);
  if (fn) fn();
}

void Async_RequestCycle(void) { async_state.wake_flag.exchange(1, std::memory_order_acq_rel); }

void Async_Wake(b32 urgent) {
  if (!async_state.pairs_ready.load(std::memory_order_acquire)) return;
  OS_MutexTake(async_state.wake_mutex);
  async_state.wake_flag.store(1, std::memory_order_release);
  if (urgent) async_state.urgent_flag.store(1, std::memory_order_release);
  OS_CondVarBroadcast(async_state.wake_cond_var);
  OS_MutexDrop(async_state.wake_mutex);
}

static void Async_RunTick(const Async_Cycle *cycle) {
  for (u64 slot = 0; slot < AsyncTickSlot_Count; slot += 1) {
    if (cycle->ticks[slot]) cycle->ticks[slot]();
  }
  LogFlush(ThreadLog_Get());
}

static void Async_ThreadMain(void *param) {
  LaneCtx lane = *(LaneCtx *)param;
  ThreadCtx *ctx = ThreadCtx_Get();
  ThreadSetAsyncLane(1);
  ctx->lane_ctx = lane;
  Log *log = LogAlloc();
  ThreadLog_Set(log);
  OS_SetThreadNameF("async_thread_%I64u", lane.lane_idx);
  OS_DebuggerThreadColor(OS_ThreadId(), 0x404040ff);

  Async_State *s = &async_state;
  b32 lane0 = lane.lane_idx == 0;
  // Lane 0's copy of the stop flag, taken at the end of each tick cycle: the lanes leave at the
  // start of the next cycle, so a wide task pending at shutdown still runs first.
  u32 stop_copy = 0;
  u64 cycle_count = 0;
  for (;;) {
    // A cycle starts with a hand-off, not a meeting: lane 0 goes on into the tick while the
    // other lanes, asleep through the previous cycle's step, are still waking. They meet lane 0
    // again only where the work needs them (a lane step, the end of a create function).
    Async_Cycle *record = 0;
    if (lane0) {
      record = &s->cycles[cycle_count % ArrayCount(s->cycles)];
      MemoryZeroStruct(record);
      record->kind = Async_CycleKind_Tick;
      if (stop_copy) {
        record->kind = Async_CycleKind_Stop;
      } else {
        OS_MutexTake(s->wake_mutex);
        // The stop flag ends the wait too: a shutdown whose wake was used up by a pending wide
        // task must still get its closing tick cycle.
        while (!s->wake_flag.load(std::memory_order_acquire) && !s->stop_flag.load(std::memory_order_acquire)) {
          OS_CondVarWait(s->wake_cond_var, s->wake_mutex, OS_NowMicroseconds() + ASYNC_WAKE_POLL_US);
        }
        s->wake_flag.store(0, std::memory_order_release);
        s->urgent_flag.store(0, std::memory_order_release);
        OS_MutexDrop(s->wake_mutex);
        OS_MutexTake(s->task_mutex);
        if (s->pending) {
          record->task = s->pending_task;
          record->arg = s->pending_arg;
          record->kind = Async_CycleKind_Task;
          // The previous task's lanes all counted before its caller saw it done and posted this one.
          s->task_lanes_done.store(0, std::memory_order_relaxed);
          // Taken: the lanes kept up for it go back to their usual short spin once it is handed off.
          async_task_posted.store(0, std::memory_order_relaxed);
        }
        OS_MutexDrop(s->task_mutex);
      }
      for (u64 slot = 0; slot < AsyncTickSlot_Count; slot += 1) {
        record->ticks[slot] = async_ticks[slot].load(std::memory_order_acquire);
      }
      cycle_count += 1;
    }
    Async_Cycle cycle = *(Async_Cycle *)(uintptr_t)LaneHandOffU64((u64)(uintptr_t)record);
    if (cycle.kind == Async_CycleKind_Stop) break;
    if (cycle.kind == Async_CycleKind_Tick) {
      Async_RunTick(&cycle);
      if (lane0) stop_copy = s->stop_flag.load(std::memory_order_acquire);
    } else {
      cycle.task(cycle.arg);
      // The last lane out tells the caller: one wake on the caller's path, where a meeting first
      // and lane 0 then made two (lane 0, asleep at the meeting, and then the caller).
      if (s->task_lanes_done.fetch_add(1, std::memory_order_acq_rel) + 1 == lane.lane_count) {
        OS_MutexTake(s->task_mutex);
        s->pending = 0;
        OS_CondVarBroadcast(s->task_cond_var);
        OS_MutexDrop(s->task_mutex);
      }
      LaneSync();
    }
  }

  LogRelease(log);
  ThreadSetAsyncLane(0);
}

void Async_Init(CmdLine *cmd_line) {
  Async_State *s = &async_state;
  if (s->lane_count.load(std::memory_order_acquire) != 0) return;
  if (!s->pairs_ready.load(std::memory_order_acquire)) {
    s->wake_mutex = OS_MutexAlloc();
    s->wake_cond_var = OS_CondVarAlloc();
    s->task_mutex = OS_MutexAlloc();
    s->task_cond_var = OS_CondVarAlloc();
    s->pairs_ready.store(1, std::memory_order_release);
  }
  s->arena = ArenaAllocDefault();
  s->stop_flag.store(0, std::memory_order_release);
  s->wake_flag.store(0, std::memory_order_release);
  s->urgent_flag.store(0, std::memory_order_release);
  // No lane runs: the new lanes have taken every hand-off made so far.
  u32 hand_offs_made = async_hand_off_published.load(std::memory_order_relaxed);
  async_hand_off_sleepers.store(0, std::memory_order_relaxed);
  async_hand_off_wake_in_flight.store(0, std::memory_order_relaxed);
  async_hand_off_lane0_sleeps.store(0, std::memory_order_relaxed);

  u64 lane_count = Async_LaneCountFromCmdLine(cmd_line, OS_SystemFactsGet()->processor_count);
  // Nothing waits on the barrier entity (lanes meet at LaneBarrier); it travels in every
  // lane's context for code that wants a group-local barrier.
  s->barrier = OS_BarrierAlloc(lane_count);
  s->lane_ctxs = PushArray(s->arena, LaneCtx, lane_count);
  s->threads = PushArray(s->arena, OS_Handle, lane_count);
  s->hand_off_lanes = PushArray(s->arena, Async_HandOffLane, lane_count);
  for (u64 i = 0; i < lane_count; i += 1) s->hand_off_lanes[i].taken.store(hand_offs_made, std::memory_order_relaxed);
  s->lane_count.store(lane_count, std::memory_order_release);
  for (u64 i = 0; i < lane_count; i += 1) {
    s->lane_ctxs[i] = LaneCtx{i, lane_count, s->barrier, &s->shared_slot};
    s->threads[i] = OS_ThreadLaunch(Async_ThreadMain, &s->lane_ctxs[i]);
    // A lane that never starts would hold the others at the barrier for ever.
    AssertText(!OS_HandleIsZero(s->threads[i]), "async lane thread could not be started");
  }
}

void Async_Shutdown(void) {
  Async_State *s = &async_state;
  u64 lane_count = s->lane_count.load(std::memory_order_acquire);
  if (lane_count == 0) return;
  s->stop_flag.fetch_add(1, std::memory_order_acq_rel);
  OS_MutexTake(s->wake_mutex);
  s->wake_flag.store(1, std::memory_order_release);
  OS_CondVarBroadcast(s->wake_cond_var);
  OS_MutexDrop(s->wake_mutex);
  for (u64 i = 0; i < lane_count; i += 1) OS_ThreadJoin(s->threads[i], U64Max);
  s->lane_count.store(0, std::memory_order_release);
  s->stop_flag.store(0, std::memory_order_release);
  s->lane_ctxs = 0;
  s->threads = 0;
  s->hand_off_lanes = 0;
  OS_BarrierRelease(s->barrier);
  s->barrier = OS_HandleZero();
  ArenaRelease(s->arena);
  s->arena = 0;
}

void Async_WideInvoke(Async_TaskFn *task, void *arg) {
  if (!task) return;
  Async_State *s = &async_state;
  if (s->lane_count.load(std::memory_order_acquire) <= 1) {
    task(arg);
    return;
  }
  OS_MutexTake(s->task_mutex);
  s->pending_task = task;
  s->pending_arg = arg;
  s->pending = 1;
  OS_MutexDrop(s->task_mutex);
  async_task_posted.store(1, std::memory_order_seq_cst);
  Async_Wake(0);
  if (async_hand_off_sleepers.load(std::memory_order_seq_cst) != 0) {
    OS_AddressWakeAll((u32 *)(void *)&async_hand_off_published);
  }
  OS_MutexTake(s->task_mutex);
  while (s->pending) OS_CondVarWait(s->task_cond_var, s->task_mutex, OS_NowMicroseconds() + ASYNC_TASK_POLL_US);
  s->pending_task = 0;
  s->pending_arg = 0;
  OS_MutexDrop(s->task_mutex);
}

////////////////////////////////
// Lane groups

void LaneSync(void) {
  u64 count = LaneCount();
  if (count > 1) LaneBarrier(count);
}

// One barrier, not two: lane 0 writes the word of the current barrier generation's parity, and
// writes that word again only two generations later, after a barrier that every lane reaches
// once it has read it. Every lane of the group sees the same generation before it arrives (the
// barrier cannot end without it). Half the barriers is half the wake latencies a lane pays when
// the group has slept through lane 0's work.
u64 LaneBroadcastU64(u64 value) {
  u64 count = LaneCount();
  if (count <= 1) return value;
  b32 lane0 = LaneIdx() == 0;
  std::atomic<u64> *word = &async_lane_broadcast_words[LaneBarrierGeneration() & 1];
  if (lane0) word->store(value, std::memory_order_relaxed);
  LaneBarrier(count);
  return lane0 ? value : word->load(std::memory_order_relaxed);
}

#define ASYNC_HAND_OFF_SPIN_US 10
#define ASYNC_TASK_SPIN_MAX_US 500

// Spins until the word no longer holds `seen` (1) or `us` microseconds have passed (0); with
// `posted`, on while a wide task is posted, up to ASYNC_TASK_SPIN_MAX_US.
static b32 Async_SpinForChange(std::atomic<u32> *word, u32 seen, u64 us, b32 posted) {
  u64 start = OS_NowMicroseconds();
  for (u32 polls = 1;; polls += 1) {
    _mm_pause();
    if (word->load(std::memory_order_acquire) != seen) return 1;
    if ((polls & 31) != 0) continue;
    u64 spent = OS_NowMicroseconds() - start;
    if (spent < us) continue;
    if (!posted || !async_task_posted.load(std::memory_order_relaxed) || spent >= ASYNC_TASK_SPIN_MAX_US) return 0;
  }
}

// Waits until the word no longer holds `seen`: spins briefly (as the lane barrier does), then
// sleeps on it, counted in the sleepers word that the side changing it reads.
//
// With an in-flight flag (the hand-off word), the changing side wakes one sleeper and sets the
// flag, and makes no further wake call until a sleeper comes back and clears it. A sleeper
// comes back, uncounts itself, clears the flag and only then reads how many are still counted:
// it wakes them all when its word changed (the changing side woke it alone) or when it found
// the flag set (the changing side may have skipped a wake since). The flag stays set only when
// the wake call woke a sleeper, which comes back after the flag was set and clears it; when the
// call found nobody asleep in the kernel, the changing side clears the flag itself (a sleeper it
// saw counted may have read the new value and gone to sleep waiting for the next one, and a flag
// left set would then have skipped every later wake). A sleeper that was skipped is still
// counted when the flag is cleared.
static void Async_WaitForChange(std::atomic<u32> *word, u32 seen, std::atomic<u32> *sleepers,
                                std::atomic<u32> *wake_in_flight) {
  // Only the lanes waiting for a hand-off stay up for a posted task.
  b32 posted = wake_in_flight != 0;
  if (Async_SpinForChange(word, seen, ASYNC_HAND_OFF_SPIN_US, posted)) return;
  for (;;) {
    sleepers->fetch_add(1, std::memory_order_seq_cst);
    if (word->load(std::memory_order_seq_cst) == seen) OS_AddressWait((u32 *)(void *)word, seen);
    sleepers->fetch_sub(1, std::memory_order_seq_cst);
    b32 was_in_flight = wake_in_flight && wake_in_flight->exchange(0, std::memory_order_seq_cst) != 0;
    u32 left = sleepers->load(std::memory_order_seq_cst);
    b32 changed = word->load(std::memory_order_acquire) != seen;
    if ((changed || was_in_flight) && left != 0) OS_AddressWakeAll((u32 *)(void *)word);
    if (changed) return;
    if (posted && async_task_posted.load(std::memory_order_relaxed) && Async_SpinForChange(word, seen, 0, 1)) return;
  }
}

u64 LaneHandOffU64(u64 value) {
  u64 count = LaneCount();
  if (count <= 1) return value;
  Async_HandOffLane *lanes = async_state.hand_off_lanes;
  if (LaneIdx() == 0) {
    u32 n = async_hand_off_published.load(std::memory_order_relaxed);
    // The slot was last filled by hand-off n - ASYNC_HAND_OFF_SLOTS: every lane must have taken it.
    for (u64 lane = 1; lane < count; lane += 1) {
      std::atomic<u32> *taken = &lanes[lane].taken;
      for (u32 seen = taken->load(std::memory_order_acquire); (u32)(n - seen) >= ASYNC_HAND_OFF_SLOTS;
           seen = taken->load(std::memory_order_acquire)) {
        Async_WaitForChange(taken, seen, &async_hand_off_lane0_sleeps, 0);
      }
    }
    async_hand_off_slots[n % ASYNC_HAND_OFF_SLOTS].store(value, std::memory_order_relaxed);
    async_hand_off_published.store(n + 1, std::memory_order_seq_cst);
    // The flag first, then the count: a sleeper woken here comes back after the flag was set and
    // clears it. Without one woken the flag goes again, as nothing would clear it: a sleeper
    // counted but not yet asleep in the kernel either finds the word changed or has read this
    // hand-off's count and sleeps until the next one, whose wake must not be skipped.
    if (async_hand_off_wake_in_flight.exchange(1, std::memory_order_seq_cst) == 0) {
      if (async_hand_off_sleepers.load(std::memory_order_seq_cst) == 0 ||
          !OS_AddressWakeOne((u32 *)(void *)&async_hand_off_published)) {
        async_hand_off_wake_in_flight.store(0, std::memory_order_seq_cst);
      }
    }
    return value;
  }
  std::atomic<u32> *taken = &lanes[LaneIdx()].taken;
  u32 n = taken->load(std::memory_order_relaxed);
  // Lane 0 is never behind: anything but n means hand-off n is there.
  if (async_hand_off_published.load(std::memory_order_acquire) == n) {
    Async_WaitForChange(&async_hand_off_published, n, &async_hand_off_sleepers, &async_hand_off_wake_in_flight);
  }
  u64 out = async_hand_off_slots[n % ASYNC_HAND_OFF_SLOTS].load(std::memory_order_relaxed);
  taken->store(n + 1, std::memory_order_seq_cst);
  if (async_hand_off_lane0_sleeps.load(std::memory_order_seq_cst) != 0) OS_AddressWakeAll((u32 *)(void *)taken);
  return out;
}

u32 LaneHandOffMade(void) { return async_hand_off_published.load(std::memory_order_acquire); }

void LaneHandOffAwait(u32 made) {
  u64 count = LaneCount();
  if (count <= 1) return;
  Async_HandOffLane *lanes = async_state.hand_off_lanes;
  for (u64 lane = 1; lane < count; lane += 1) {
    std::atomic<u32> *taken = &lanes[lane].taken;
    for (u32 seen = taken->load(std::memory_order_acquire); (i32)(made - seen) > 0;
         seen = taken->load(std::memory_order_acquire)) {
      Async_WaitForChange(taken, seen, &async_hand_off_lane0_sleeps, 0);
    }
  }
}

b32 LaneClaimNext(LaneClaims *claims, u32 count, u32 *piece) {
  std::atomic_ref<u32> next(claims->next);
  // A look first: a lane that arrives late adds nothing to a count that is already through.
  if (next.load(std::memory_order_relaxed) >= count) return 0;
  u32 taken = next.fetch_add(1, std::memory_order_relaxed);
  if (taken >= count) return 0;
  *piece = taken;
  return 1;
}

// The last piece's lane reads the sleeper count after it counts the piece, and a waiter counts
// itself before it reads the done count once more, so a wake is never missed.
void LaneClaimDone(LaneClaims *claims, u32 count) {
  std::atomic_ref<u32> done(claims->done);
  if (done.fetch_add(1, std::memory_order_seq_cst) + 1 != count) return;
  if (std::atomic_ref<u32>(claims->sleepers).load(std::memory_order_seq_cst) != 0) OS_AddressWakeAll(&claims->done);
}

void LaneClaimsAwait(LaneClaims *claims, u32 count) {
  std::atomic_ref<u32> done(claims->done);
  std::atomic_ref<u32> sleepers(claims->sleepers);
  u64 spin_end = OS_NowMicroseconds() + ASYNC_HAND_OFF_SPIN_US;
  for (u32 polls = 1;; polls += 1) {
    if (done.load(std::memory_order_acquire) >= count) return;
    _mm_pause();
    if ((polls & 31) == 0 && OS_NowMicroseconds() >= spin_end) break;
  }
  for (;;) {
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    u32 seen = done.load(std::memory_order_seq_cst);
    if (seen < count) OS_AddressWait(&claims->done, seen);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
    if (done.load(std::memory_order_acquire) >= count) return;
  }
}

b32 LaneAnyTrue(b32 value) {
  u64 count = LaneCount();
  if (count <= 1) return value != 0;
  LaneBarrier(count);
  if (value) async_lane_vote_word.fetch_or(1, std::memory_order_relaxed);
  LaneBarrier(count);
  b32 any = async_lane_vote_word.load(std::memory_order_relaxed) != 0;
  LaneBarrier(count);
  // Cleared after every lane has read it; the next vote's first barrier orders this store
  // before any lane votes again.
  if (LaneIdx() == 0) async_lane_vote_word.store(0, std::memory_order_relaxed);
  return any;
}

Rng1U64 LaneRangeOf(u64 n, u64 lane_idx, u64 lane_count) {
  if (lane_count == 0) lane_count = 1;
  u64 per_lane = n / lane_count;
  u64 leftover = n % lane_count;
  u64 start = lane_idx * per_lane + Min(lane_idx, leftover);
  u64 end = start + per_lane + (lane_idx < leftover ? 1 : 0);
  return Rng1U64{Min(start, n), Min(end, n)};
}

Rng1U64 LaneRange(u64 n) { return LaneRangeOf(n, LaneIdx(), LaneCount()); }

LaneCtx LaneCtxBeginSingle(u64 *private_slot) {
  ThreadCtx *ctx = ThreadCtx_Get();
  LaneCtx saved = ctx->lane_ctx;
  ctx->lane_ctx = LaneCtx{0, 1, OS_Handle{{0}}, private_slot};
  return saved;
}

void LaneCtxRestore(LaneCtx saved) { ThreadCtx_Get()->lane_ctx = saved; }
