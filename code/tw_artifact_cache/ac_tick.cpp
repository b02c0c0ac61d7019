// The artifact tick (eviction, the urgent and normal batches of queued creations, their
// statuses) and the evictor thread that cancels creations nobody asks for any more.
#include "tw_artifact_cache/ac_internal.h"

#include "tw_base/async.h"
#include "tw_base/atomics.h"
#include "tw_base/run_loop.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

// Set while the thread runs create functions inside a tick; requests made then mark their
// entries nested and never wait.
static thread_local u64 *ac_tick_marker;
// The request whose create function this thread is running.
static thread_local AC_Request *ac_tick_request;

b32 AC_InsideTick(void) { return ac_tick_marker != 0; }

b32 AC_TickRequestHash(AC_CreateFunc *kind_id, Str8 key, u64 *key_hash) {
  AC_Request *request = ac_tick_request;
  if (!request || request->create != kind_id || request->key.str != key.str || request->key.size != key.size) return 0;
  *key_hash = request->key_hash;
  return 1;
}

////////////////////////////////
// Semaphore

void AC_SemaphorePost(AC_Semaphore *semaphore) {
  OS_MutexTake(semaphore->mutex);
  semaphore->count = 1;
  if (semaphore->waiting != 0) OS_CondVarBroadcast(semaphore->cond_var);
  OS_MutexDrop(semaphore->mutex);
}

void AC_SemaphoreWakeAll(AC_Semaphore *semaphore) {
  OS_MutexTake(semaphore->mutex);
  OS_CondVarBroadcast(semaphore->cond_var);
  OS_MutexDrop(semaphore->mutex);
}

void AC_SemaphoreWait(AC_Semaphore *semaphore) {
  OS_MutexTake(semaphore->mutex);
  semaphore->waiting += 1;
  while (semaphore->count == 0) OS_CondVarWait(semaphore->cond_var, semaphore->mutex, U64Max);
  semaphore->waiting -= 1;
  semaphore->count -= 1;
  OS_MutexDrop(semaphore->mutex);
}

////////////////////////////////
// Scans

static b32 AC_EntryIdle(AC_Entry *entry, u64 now, u64 update_tick) {
  // An entry given up by its holder goes once unpinned, without its idle time.
  u64 idle_time_us = AtomicLoadU32(&entry->evict_unpinned) ? 0 : entry->idle_time_us;
  return AtomicLoadU64(&entry->pin.ref_count) == 0 &&
         AC_SaturatingAdd(AtomicLoadU64(&entry->pin.last_touch_us), idle_time_us) <= now &&
         AC_SaturatingAdd(AtomicLoadU64(&entry->pin.last_touch_tick), AC_EVICT_MIN_UPDATE_TICKS) <= update_tick;
}

static b32 AC_EntryEvictable(AC_State *s, AC_Entry *entry, u64 now, u64 update_tick) {
  if (!AC_EntryIdle(entry, now, update_tick) || AtomicLoadU64(&entry->pending_count) != 0) return 0;
  // An entry asked for by a running create function lives until a tick has ended with the
  // normal set empty after its latest touch.
  return !AtomicLoadU32(&entry->nested) || AtomicLoadU64(&s->epoch) > AtomicLoadU64(&entry->epoch);
}

static b32 AC_EntryAbandoned(AC_Entry *entry, u64 now, u64 update_tick) {
  return AC_EntryIdle(entry, now, update_tick) && AtomicLoadU64(&entry->pending_count) != 0;
}

static void AC_EvictSlot(AC_State *s, AC_Kind *kind, u64 slot_idx, u64 now, u64 update_tick) {
  AC_EntrySlot *slot = &kind->slots[slot_idx];
  if (AC_SlotLooksEmpty(slot)) return;
  Stripe *stripe = StripeFromSlot(&kind->stripes, slot_idx);
  b32 any = 0;
  OS_RWMutexTakeShared(stripe->rw_mutex);
  for (AC_Entry *entry = slot->first; entry && !any; entry = entry->next) {
    any = AC_EntryEvictable(s, entry, now, update_tick);
  }
  OS_RWMutexDropShared(stripe->rw_mutex);
  if (!any) return;
  OS_RWMutexTakeExclusive(stripe->rw_mutex);
  for (AC_Entry *entry = slot->first, *next = 0; entry; entry = next) {
    next = entry->next;
    if (!AC_EntryEvictable(s, entry, now, update_tick)) continue;
    if (entry->prev) entry->prev->next = entry->next;
    else AC_SlotSetFirst(slot, entry->next);
    if (entry->next) entry->next->prev = entry->prev;
    else slot->last = entry->prev;
    if (kind->destroy) {
      AC_Artifact value = entry->value;
      kind->destroy(&value);
    }
    if (entry->key_arena && entry->key_arena_taken) {
      ArenaRelease(entry->key_arena);
    } else if (entry->key_arena) {
      AC_KeyArenaKeep(s, entry->key_arena);
    }
    entry->key_arena = 0;
    // A holder of an AC_EntryRef may still look at the record: it must not see the released key.
    entry->key = 0;
    entry->key_size = 0;
    Stripe_FreeRecord(stripe, entry);
  }
  OS_RWMutexDropExclusive(stripe->rw_mutex);
}

static void AC_CancelSlot(AC_Kind *kind, u64 slot_idx, u64 now, u64 update_tick) {
  AC_EntrySlot *slot = &kind->slots[slot_idx];
  if (AC_SlotLooksEmpty(slot)) return;
  Stripe *stripe = StripeFromSlot(&kind->stripes, slot_idx);
  b32 any = 0;
  OS_RWMutexTakeShared(stripe->rw_mutex);
  for (AC_Entry *entry = slot->first; entry && !any; entry = entry->next) {
    any = AC_EntryAbandoned(entry, now, update_tick);
  }
  OS_RWMutexDropShared(stripe->rw_mutex);
  if (!any) return;
  OS_RWMutexTakeExclusive(stripe->rw_mutex);
  for (AC_Entry *entry = slot->first; entry; entry = entry->next) {
    if (AC_EntryAbandoned(entry, now, update_tick)) AtomicStoreU32(&entry->cancel_word, 1);
  }
  OS_RWMutexDropExclusive(stripe->rw_mutex);
}

// Each lane takes its share of every kind's entry slots; the evictor, a group of one, all.
typedef void AC_SlotFn(AC_State *s, AC_Kind *kind, u64 slot_idx, u64 now, u64 update_tick);

static void AC_ScanKinds(AC_State *s, AC_SlotFn *fn) {
  u64 now = OS_NowMicroseconds();
  u64 update_tick = UpdateTick_Get();
  for (u64 kind_slot = 0; kind_slot < AC_KIND_SLOT_COUNT; kind_slot += 1) {
    if (AC_KindSlotLooksEmpty(&s->kind_slots[kind_slot])) continue;
    Stripe *kind_stripe = StripeFromSlot(&s->kind_stripes, kind_slot);
    OS_RWMutexTakeShared(kind_stripe->rw_mutex);
    for (AC_Kind *kind = s->kind_slots[kind_slot]; kind; kind = kind->next) {
      Rng1U64 range = LaneRange(kind->slot_count);
      for (u64 slot_idx = range.min; slot_idx < range.max; slot_idx += 1) fn(s, kind, slot_idx, now, update_tick);
    }
    OS_RWMutexDropShared(kind_stripe->rw_mutex);
  }
}

static void AC_CancelSlotFn(AC_State *s, AC_Kind *kind, u64 slot_idx, u64 now, u64 update_tick) {
  (void)s;
  AC_CancelSlot(kind, slot_idx, now, update_tick);
}

////////////////////////////////
// Evictor thread

// Sleeps for the pause unless the stop flag is raised; AC_Shutdown wakes it early.
static void AC_EvictorSleep(AC_State *s) {
  u64 deadline = OS_NowMicroseconds() + AC_EVICTOR_SLEEP_US;
  OS_MutexTake(s->semaphore.mutex);
  while (!__atomic_load_n(&s->stop, __ATOMIC_ACQUIRE) && OS_NowMicroseconds() < deadline) {
    OS_CondVarWait(s->semaphore.cond_var, s->semaphore.mutex, deadline);
  }
  OS_MutexDrop(s->semaphore.mutex);
}

void AC_EvictorThread(void *state) {
  AC_State *s = (AC_State *)state;
  AC_EvictorSleep(s);
  while (!__atomic_load_n(&s->stop, __ATOMIC_ACQUIRE)) {
    AC_SemaphoreWait(&s->semaphore);
    if (__atomic_load_n(&s->stop, __ATOMIC_ACQUIRE)) break;
    AC_ScanKinds(s, AC_CancelSlotFn);
    AC_SemaphorePost(&s->semaphore);
    AC_EvictorSleep(s);
  }
}

////////////////////////////////
// Statuses

// A finished creation: the entry takes the value (status 0) or keeps its own (status 2), and
// the generation the create function left.
static void AC_Complete(AC_Request *request, AC_Artifact value, u32 status, u64 generation) {
  AC_Kind *kind = AC_KindFromId(request->create);
  if (!kind) return;
  u64 slot_idx = AC_EntrySlotFromHash(kind, request->key_hash);
  Stripe *stripe = StripeFromSlot(&kind->stripes, slot_idx);
  OS_RWMutexTakeExclusive(stripe->rw_mutex);
  AC_Entry *entry = AC_EntryFind(&kind->slots[slot_idx], request->key);
  if (entry) {
    if (status != AC_Status_DoneKeep) {
      if (kind->destroy && AtomicLoadU64(&entry->completed_count) != 0 && !AC_ArtifactMatch(value, entry->value)) {
        // Readers may still hold the old value; it goes once nobody pins it. A value without
        // a first word is nobody's to hold, and a requester waiting for this very completion
        // may pin the entry, so such a value is not waited for.
        if (entry->value.u64s[0] != 0) {
          for (;;) {
            b32 released = AtomicLoadU64(&entry->pin.ref_count) == 0 &&
                           AtomicLoadU64(&entry->pin.last_touch_us) <= OS_NowMicroseconds() &&
                           AtomicLoadU64(&entry->pin.last_touch_tick) <= UpdateTick_Get();
            if (released) break;
            OS_CondVarWaitRW(stripe->cond_var, stripe->rw_mutex, U64Max);
          }
        }
        AC_Artifact old_value = entry->value;
        kind->destroy(&old_value);
      }
      entry->value = value;
    }
    entry->generation = generation;
    if (AtomicLoadU64(&entry->pending_count) != 0) AtomicSubU64(&entry->pending_count, 1);
    AtomicAddU64(&entry->completed_count, 1);
  }
  OS_RWMutexDropExclusive(stripe->rw_mutex);
  OS_CondVarBroadcast(stripe->cond_var);
}

static void AC_HandleStatus(AC_State *s, AC_Request *request, u64 set_idx, b32 high_priority, AC_Artifact value,
                            u32 status, u64 generation) {
  if (status == AC_Status_Again && AtomicLoadU32(request->cancel_word) == 0) {
    AC_EnqueueRequest(&s->sets[set_idx], high_priority, *request);
    Async_RequestCycle();
    if (value.u64s[0] != 0) {
      AC_StoreValueHashed(AC_KindFromId(request->create), request->key, request->key_hash, value);
      // What the step published may have been reported before the entry held the value.
      Async_ReportProgress();
    }
  } else if (status == AC_Status_Again || status == AC_Status_Cancelled) {
    // A stepwise creation that ignored its set cancel word ends like one that honoured it;
    // left pending it could never be queued again.
    AC_PublishResult(request, value);
    Async_ReportProgress();
  } else {
    AC_Complete(request, value, status, generation);
    // A watcher that saw the finished view before the entry counted it done learns of it here.
    Async_ReportProgress();
  }
}

////////////////////////////////
// Tick

struct AC_Batch {
  AC_Request *high;
  u64 high_count;
  AC_Request *normal;
  u64 normal_count;
};

static AC_Request *AC_CopyQueue(Arena *arena, AC_RequestQueue *queue) {
  AC_Request *copy = PushArrayNoZero(arena, AC_Request, queue->count);
  u64 i = 0;
  for (AC_Request *request = queue->first; request; request = request->next) copy[i++] = *request;
  Assert(i == queue->count);
  return copy;
}

static AC_Batch AC_TakeBatch(Arena *arena, AC_RequestSet *set) {
  AC_Batch batch = {};
  OS_MutexTake(set->mutex);
  batch.high_count = set->high.count;
  batch.high = AC_CopyQueue(arena, &set->high);
  batch.normal_count = set->normal.count;
  batch.normal = AC_CopyQueue(arena, &set->normal);
  ArenaPopTo(set->arena, set->arena_base);
  MemoryZeroStruct(&set->high);
  MemoryZeroStruct(&set->normal);
  OS_MutexDrop(set->mutex);
  return batch;
}

static void AC_EvictSlotFn(AC_State *s, AC_Kind *kind, u64 slot_idx, u64 now, u64 update_tick) {
  AC_EvictSlot(s, kind, slot_idx, now, update_tick);
}

void AC_AsyncTick(void) {
  AC_State *s = AC_StateGet();
  b32 lane0 = LaneIdx() == 0;
  AC_Batch *batches = 0;
  b32 on_lanes = LaneCount() > 1;
  u64 tick = 0;
  u64 arena_idx = AC_LANE_BATCH_ARENAS;
  if (lane0) {
    OS_MutexTake(s->tick_mutex);
    // Lets one cancel scan run during this tick.
    AC_SemaphorePost(&s->semaphore);
    if (on_lanes) {
      tick = s->lane_tick_count;
      s->lane_tick_count += 1;
      arena_idx = tick % AC_LANE_BATCH_ARENAS;
    }
  }

  // Each lane scans its share when it gets here; lane 0 does not wait for the others, which may
  // still be waking. A scan that overlaps a running creation evicts nothing that creation
  // holds: its own entry is pending, and what it asked for is nested and lives until a tick has
  // ended after the request.
  AC_ScanKinds(s, AC_EvictSlotFn);

  if (lane0) {
    // The batches of an earlier tick: the lanes that ran behind lane 0 there have left it by now
    // unless they slept through several steps, and then lane 0 waits here.
    Arena *batch_arena = s->batch_arenas[arena_idx];
    if (on_lanes) LaneHandOffAwait(s->batch_free_after[arena_idx]);
    ArenaPopTo(batch_arena, s->batch_arena_bases[arena_idx]);
    batches = PushArray(batch_arena, AC_Batch, AC_Set_Count);
    u64 requests = 0;
    for (u64 b = 0; b < AC_Set_Count; b += 1) {
      batches[b] = AC_TakeBatch(batch_arena, &s->sets[b]);
      requests += batches[b].high_count + batches[b].normal_count;
    }
    // Without requests the lanes are told there is nothing, not where it is.
    if (requests == 0) batches = 0;
  }
  // Handed off: lane 0 goes on to the first creation while the others catch up.
  batches = (AC_Batch *)LaneHandOffU64((u64)(uintptr_t)batches);
  // A lane that has taken this hand-off has left the previous tick on the lanes.
  if (lane0 && on_lanes && tick > 0) s->batch_free_after[(tick - 1) % AC_LANE_BATCH_ARENAS] = LaneHandOffMade();
  AC_Batch taken[AC_Set_Count] = {};
  if (batches) MemoryCopy(taken, batches, sizeof(taken));

  u64 marker = 0;
  ac_tick_marker = &marker;
  for (u64 b = 0; b < AC_Set_Count; b += 1) {
    AC_Batch *batch = &taken[b];
    b32 normal_set = b == AC_Set_Normal;

    // High priority: every lane calls the create function together.
    u64 high_ran = 0;
    for (; high_ran < batch->high_count; high_ran += 1) {
      // Whether a cut is possible at all is the same on every lane; only then does the group
      // need lane 0's reading of the urgent flag (a due step runs without that round).
      if (normal_set && high_ran > 0) {
        b32 cut = lane0 && Async_UrgentFlag();
        if (LaneHandOffU64(cut)) break;
      }
      AC_Request *request = &batch->high[high_ran];
      u32 status = AC_Status_Done;
      u64 generation = request->generation;
      ac_tick_request = request;
      AC_Artifact value = request->create(request->key, request->cancel_word, &status, &generation);
      ac_tick_request = 0;
      // No meeting after the creation: a function that divides work meets its lanes itself, and
      // the other lanes (asleep while lane 0 stepped alone) would only cost lane 0 the call
      // that wakes them all. They go on to the next request, whose function waits for lane 0
      // where it needs it, or out of the tick.
      if (lane0) AC_HandleStatus(s, request, b, 1, value, status, generation);
    }

    // Normal priority: lane 0 alone, as a group of one; the other lanes go on without it.
    if (lane0) {
      u64 private_slot = 0;
      LaneCtx saved = LaneCtxBeginSingle(&private_slot);
      u64 normal_ran = 0;
      for (; normal_ran < batch->normal_count; normal_ran += 1) {
        if (normal_set && normal_ran > 0 && normal_ran >= batch->normal_count / 2 && Async_UrgentFlag()) break;
        AC_Request *request = &batch->normal[normal_ran];
        u32 status = AC_Status_Done;
        u64 generation = request->generation;
        ac_tick_request = request;
        AC_Artifact value = request->create(request->key, request->cancel_word, &status, &generation);
        ac_tick_request = 0;
        AC_HandleStatus(s, request, b, 0, value, status, generation);
      }
      LaneCtxRestore(saved);

      // What an urgent request cut short goes back behind anything queued meanwhile.
      if (normal_set && (high_ran < batch->high_count || normal_ran < batch->normal_count)) {
        for (u64 i = high_ran; i < batch->high_count; i += 1) AC_EnqueueRequest(&s->sets[b], 1, batch->high[i]);
        for (u64 i = normal_ran; i < batch->normal_count; i += 1) AC_EnqueueRequest(&s->sets[b], 0, batch->normal[i]);
        Async_RequestCycle();
      }
    }
  }

  // No closing barrier: the batches stay on their arena until every lane has left this tick.
  if (lane0) {
    OS_MutexTake(s->sets[AC_Set_Urgent].mutex);
    OS_MutexDrop(s->sets[AC_Set_Urgent].mutex);
    OS_MutexTake(s->sets[AC_Set_Normal].mutex);
    b32 normal_empty = s->sets[AC_Set_Normal].high.count == 0 && s->sets[AC_Set_Normal].normal.count == 0;
    OS_MutexDrop(s->sets[AC_Set_Normal].mutex);
    if (normal_empty) AtomicAddU64(&s->epoch, 1);
  }
  ac_tick_marker = 0;
  if (lane0) {
    // A cancel scan that started during this tick ends before the tick does.
    AC_SemaphoreWait(&s->semaphore);
    OS_MutexDrop(s->tick_mutex);
  }
}
