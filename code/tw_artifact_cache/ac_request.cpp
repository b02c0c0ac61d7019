// The artifact cache's state, start-up and shutdown, kinds and entries, the request path, the
// peek and the value store.
#include "tw_artifact_cache/ac_internal.h"

#include "tw_base/async.h"
#include "tw_base/atomics.h"
#include "tw_base/checksum.h"
#include "tw_base/intrinsics.h"
#include "tw_base/run_loop.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

// Null before AC_Init and again after AC_Shutdown. The release store that publishes the pointer
// pairs with the acquire loads below, so a thread that sees it also sees the fields filled in
// before that store.
std::atomic<AC_State *> ac_state;

b32 AC_Initialised(void) { return ac_state.load(std::memory_order_acquire) != 0; }

AC_State *AC_StateGet(void) {
  AC_State *s = ac_state.load(std::memory_order_acquire);
  AssertText(s != 0, "artifact cache used before AC_Init");
  return s;
}

////////////////////////////////
// Start-up and shutdown

static Arena *AC_SetArenaAlloc(void) {
  return ArenaAlloc(ArenaParams{arena_defaults.flags, arena_defaults.reserve_size, arena_defaults.commit_size, 0,
                                "core:56"});
}

// A second call returns at once. The check and the store that publishes the state are separate
// steps, so start-up must be left to one thread.
void AC_Init(void) {
  if (ac_state.load(std::memory_order_acquire)) return;
  Arena *arena = ArenaAlloc(ArenaParams{arena_defaults.flags, arena_defaults.reserve_size, arena_defaults.commit_size, 0,
                                        "core:47"});
  AC_State *s = PushStruct(arena, AC_State);
  s->arena = arena;
  s->kind_slots = PushArray(arena, AC_Kind *, AC_KIND_SLOT_COUNT);
  s->kind_stripes = StripeArray_Alloc(arena);
  for (u64 i = 0; i < AC_Set_Count; i += 1) {
    s->sets[i].mutex = OS_MutexAlloc();
    s->sets[i].arena = AC_SetArenaAlloc();
    s->sets[i].arena_base = ArenaPos(s->sets[i].arena);
  }
  s->tick_mutex = OS_MutexAlloc();
  for (u64 i = 0; i < ArrayCount(s->batch_arenas); i += 1) {
    s->batch_arenas[i] = AC_SetArenaAlloc();
    s->batch_arena_bases[i] = ArenaPos(s->batch_arenas[i]);
  }
  // Covers only the arenas that the lanes take in turn; the extra one at the end of batch_arenas
  // has no count. No tick has used these yet, so they wait for no hand-off beyond those already
  // made.
  for (u64 i = 0; i < ArrayCount(s->batch_free_after); i += 1) s->batch_free_after[i] = LaneHandOffMade();
  s->semaphore.mutex = OS_MutexAlloc();
  s->semaphore.cond_var = OS_CondVarAlloc();
  // Published before the evictor starts and the tick is registered, so that both find the state
  // complete. The evictor's handle is the one field written afterwards.
  ac_state.store(s, std::memory_order_release);
  s->evictor = OS_ThreadLaunch(AC_EvictorThread, s);
  Async_RegisterTick(AsyncTickSlot_ArtifactCache, AC_AsyncTick);
}

// Takes no stripe lock while it walks the kinds and entries, so no request, read or tick may still
// be running or come later. The steps go from the users of the state to the memory under it.
void AC_Shutdown(void) {
  AC_State *s = ac_state.load(std::memory_order_acquire);
  if (!s) return;
  Async_RegisterTick(AsyncTickSlot_ArtifactCache, 0);
  // The stop word is set before the two wakes, so that the evictor finds it set when it wakes. The
  // post reaches it inside AC_SemaphoreWait, the wake-all in its pause; the join must come before
  // the mutex and condition variable it sleeps on are released.
  __atomic_store_n(&s->stop, 1u, __ATOMIC_RELEASE);
  AC_SemaphorePost(&s->semaphore);
  AC_SemaphoreWakeAll(&s->semaphore);
  OS_ThreadJoin(s->evictor, U64Max);
  OS_CondVarRelease(s->semaphore.cond_var);
  OS_MutexRelease(s->semaphore.mutex);
  OS_MutexRelease(s->tick_mutex);
  for (u64 i = 0; i < ArrayCount(s->batch_arenas); i += 1) ArenaRelease(s->batch_arenas[i]);
  for (u64 i = 0; i < AC_Set_Count; i += 1) {
    OS_MutexRelease(s->sets[i].mutex);
    ArenaRelease(s->sets[i].arena);
  }
  // Key arenas can be reached only through the entries, the entries lie in their kind's stripe
  // arenas, and the kinds lie in the arenas of kind_stripes. The release therefore runs from the
  // inside outwards; another order would read freed memory.
  for (u64 slot_idx = 0; slot_idx < AC_KIND_SLOT_COUNT; slot_idx += 1) {
    for (AC_Kind *kind = s->kind_slots[slot_idx]; kind; kind = kind->next) {
      for (u64 i = 0; i < kind->slot_count; i += 1) {
        for (AC_Entry *entry = kind->slots[i].first; entry; entry = entry->next) {
          if (entry->key_arena) ArenaRelease(entry->key_arena);
        }
      }
      StripeArray_Release(&kind->stripes);
    }
  }
  if (s->spare_key_arena) ArenaRelease(s->spare_key_arena);
  StripeArray_Release(&s->kind_stripes);
  // The state lies in its own arena, so the global pointer is cleared before that arena goes.
  ac_state.store(0, std::memory_order_release);
  ArenaRelease(s->arena);
}

////////////////////////////////
// Kinds and entries

static u64 AC_KindSlotIndex(AC_CreateFunc *kind_id) {
  // The bytes of the function's address are hashed, not the code it points to. Functions tend to
  // lie at aligned addresses, which a plain remainder could crowd into a few slots.
  u64 address = (u64)(uintptr_t)kind_id;
  return HashXXH3_64(&address, sizeof(address), 0) % AC_KIND_SLOT_COUNT;
}

static AC_Kind *AC_KindFind(AC_State *s, u64 slot_idx, AC_CreateFunc *kind_id) {
  for (AC_Kind *kind = s->kind_slots[slot_idx]; kind; kind = kind->next) {
    if (kind->create == kind_id) return kind;
  }
  return 0;
}

AC_Kind *AC_KindFromId(AC_CreateFunc *kind_id) {
  AC_State *s = AC_StateGet();
  u64 slot_idx = AC_KindSlotIndex(kind_id);
  Stripe *stripe = StripeFromSlot(&s->kind_stripes, slot_idx);
  OS_RWMutexTakeShared(stripe->rw_mutex);
  AC_Kind *kind = AC_KindFind(s, slot_idx, kind_id);
  OS_RWMutexDropShared(stripe->rw_mutex);
  return kind;
}

// Finds the kind under the shared lock, which is enough for every request but a kind's first. The
// first request fixes the destroy function and the slot count for good; different values in later
// params are ignored.
static AC_Kind *AC_KindFromParams(AC_State *s, AC_ArtifactParams *params) {
  u64 slot_idx = AC_KindSlotIndex(params->create);
  Stripe *stripe = StripeFromSlot(&s->kind_stripes, slot_idx);
  OS_RWMutexTakeShared(stripe->rw_mutex);
  AC_Kind *kind = AC_KindFind(s, slot_idx, params->create);
  OS_RWMutexDropShared(stripe->rw_mutex);
  if (kind) return kind;
  OS_RWMutexTakeExclusive(stripe->rw_mutex);
  // Looked up again because another thread may have added the kind between the two locks. Without
  // this the same create function could get two kinds, each with its own entries.
  kind = AC_KindFind(s, slot_idx, params->create);
  if (!kind) {
    kind = PushStruct(stripe->arena, AC_Kind);
    kind->create = params->create;
    kind->destroy = params->destroy;
    kind->slot_count = Max(params->slot_count, (u64)AC_MIN_ENTRY_SLOTS);
    kind->slots = PushArray(stripe->arena, AC_EntrySlot, kind->slot_count);
    kind->stripes = StripeArray_Alloc(stripe->arena);
    kind->next = s->kind_slots[slot_idx];
    // The head is stored last, when the kind is filled in and linked to the rest of the chain.
    AC_KindSlotSetFirst(&s->kind_slots[slot_idx], kind);
  }
  OS_RWMutexDropExclusive(stripe->rw_mutex);
  return kind;
}

u64 AC_KeyHash(Str8 key) { return HashXXH3_64(key, AC_KEY_HASH_SEED); }

AC_Entry *AC_EntryFind(AC_EntrySlot *slot, Str8 key) {
  // The whole chain is tried by address first, so that a request carrying the entry's own key
  // never compares bytes with an earlier entry of the same size. The null test keeps an empty key
  // without a buffer out of this pass; the second pass then matches it by its size.
  for (AC_Entry *entry = slot->first; entry; entry = entry->next) {
    if (entry->key_size == key.size && entry->key == key.str && entry->key) return entry;
  }
  for (AC_Entry *entry = slot->first; entry; entry = entry->next) {
    if (entry->key_size == key.size && MemoryMatch(entry->key, key.str, key.size)) return entry;
  }
  return 0;
}

Arena *AC_KeyArenaTake(AC_State *s, u64 key_size) {
  u64 page = OS_PageSizeOr4K();
  u64 needed = AlignPow2(key_size + ARENA_HEADER_SIZE, page);
  // The exchange takes the spare out of the state, so two threads can never copy keys into the
  // same arena.
  Arena *spare = __atomic_exchange_n(&s->spare_key_arena, (Arena *)0, __ATOMIC_ACQ_REL);
  // Example: a key that needs 4 MB with its header gets a reservation of 5 MB. Kept as the spare,
  // that arena later serves needs above 2.5 MB and up to 5 MB; a smaller key would tie up far more
  // memory than it fills.
  if (spare && needed <= spare->reserved && needed > spare->reserved / 2) {
    // Everything it has committed stays: the pop keeps its commit step.
    ArenaKeepCycleCommit(spare, spare->reserved);
    ArenaClear(spare);
    return spare;
  }
  // A spare of the wrong size goes back for a later key. If another thread has kept an arena in
  // the meantime, that one is released in its favour.
  if (spare) AC_KeyArenaKeep(s, spare);
  u64 reserve = AlignPow2(needed + needed / 4, page);
  return ArenaAlloc(ArenaParams{ArenaFlag_NoChain, reserve, needed, 0, "artifact_cache:key"});
}

// Takes over ownership of the arena in either case, so the caller must not touch it afterwards.
// The limit applies to the whole reservation: with the added quarter, a need of up to about 6.4 MB
// stays within 8 MB.
void AC_KeyArenaKeep(AC_State *s, Arena *arena) {
  if (arena->reserved > AC_SPARE_KEY_ARENA_MAX) {
    ArenaRelease(arena);
    return;
  }
  Arena *previous = __atomic_exchange_n(&s->spare_key_arena, arena, __ATOMIC_ACQ_REL);
  if (previous) ArenaRelease(previous);
}

// A new entry at the tail of the slot, pending its first creation. The stripe's lock is held
// exclusively.
static AC_Entry *AC_EntryCreate(AC_State *s, Stripe *stripe, AC_EntrySlot *slot, Str8 key, u64 idle_time_us,
                                Arena *key_arena) {
  // Records on the stripe's free list are linked through next. Their key buffer is saved across
  // the zeroing, so that a reused record with a small key usually needs no new memory from the
  // stripe's arena, which only grows.
  AC_Entry *entry = (AC_Entry *)stripe->free_list;
  u8 *key_buffer = 0;
  u64 key_buffer_capacity = 0;
  if (entry) {
    stripe->free_list = entry->next;
    key_buffer = entry->key_buffer;
    key_buffer_capacity = entry->key_buffer_capacity;
    MemoryZeroStruct(entry);
  } else {
    entry = PushStruct(stripe->arena, AC_Entry);
  }
  // Small keys are copied even when the requester offers an arena: key_arena_taken then stays 0
  // and the arena remains the requester's. Buffers grow in steps of 64 bytes, so a key of 100
  // bytes gets 128.
  if (key.size <= AC_KEY_BUFFER_MAX) {
    if (key.size > key_buffer_capacity) {
      key_buffer_capacity = Max(AlignPow2(key.size, 64), (u64)64);
      key_buffer = PushArrayNoZero(stripe->arena, u8, key_buffer_capacity);
    }
    entry->key = key_buffer;
  } else if (key_arena) {
    // The requester's bytes become the key where they lie: a whole file is not copied.
    entry->key_arena = key_arena;
    entry->key_arena_taken = 1;
    entry->key = key.str;
  } else {
    entry->key_arena = AC_KeyArenaTake(s, key.size);
    entry->key = PushArrayNoZero(entry->key_arena, u8, key.size);
  }
  entry->key_buffer = key_buffer;
  entry->key_buffer_capacity = key_buffer_capacity;
  if (!entry->key_arena_taken) MemoryCopy(entry->key, key.str, key.size);
  entry->key_size = key.size;
  // The entry is born with its creation already claimed, so other requesters fail to claim it and
  // the caller that made it must queue the request.
  entry->pending_count = 1;
  entry->idle_time_us = idle_time_us;
  entry->prev = slot->last;
  if (slot->last) slot->last->next = entry;
  else AC_SlotSetFirst(slot, entry);
  slot->last = entry;
  return entry;
}

// Whether this requester must queue a creation: the entry holds no finished value of the
// wanted generation and this call won the pending count's step from 0 to 1. An entry whose
// creation was cancelled before it finished is queued again this way.
static b32 AC_ClaimCreation(AC_Entry *entry, u64 wanted_generation) {
  // Generations are compared for equality only, so a finished value of a later generation also
  // counts as missing. Requesters get here under the shared lock too, and the exchange lets just
  // one of them queue: of two that want generation 4 while 3 is finished, one moves the count from
  // 0 to 1 and the other gets 0.
  if (AtomicLoadU64(&entry->completed_count) != 0 && entry->generation == wanted_generation) return 0;
  return AtomicCompareExchangeU64(&entry->pending_count, 0, 1);
}

static void AC_TouchEntry(AC_State *s, Access *access, AC_Entry *entry, Stripe *stripe) {
  if (access) AccessTouch(access, &entry->pin, stripe->cond_var, stripe->rw_mutex);
  AtomicStoreU64(&entry->epoch, AtomicLoadU64(&s->epoch));
}

// Only the record is copied; its key and cancel word still point into the entry.
// AC_ArtifactFromKey calls this with a stripe's lock held, so a thread that holds a set's mutex
// must not take a stripe's lock.
void AC_EnqueueRequest(AC_RequestSet *set, b32 high_priority, AC_Request request) {
  OS_MutexTake(set->mutex);
  AC_Request *copy = PushStruct(set->arena, AC_Request);
  *copy = request;
  // The copy becomes the tail, so a link carried in by the caller's record must not survive.
  copy->next = 0;
  AC_RequestQueue *queue = high_priority ? &set->high : &set->normal;
  if (queue->last) queue->last->next = copy;
  else queue->first = copy;
  queue->last = copy;
  queue->count += 1;
  OS_MutexDrop(set->mutex);
}

////////////////////////////////
// Requests

AC_Artifact AC_ArtifactFromKey(Access *access, Str8 key, AC_ArtifactParams *params, u64 deadline) {
  // Works in two stages: a look under the shared lock, then, if there is no usable value or a
  // creation must be queued, a loop under the exclusive lock that makes the entry, queues the
  // request and may wait. A deadline of 0 never waits. When no value is found the result is zero
  // and stale is reported as 1.
  AC_State *s = AC_StateGet();
  AC_Kind *kind = AC_KindFromParams(s, params);
  AC_Artifact out = {};
  u32 stale = 1;
  u32 pending = 0;
  u64 wanted = params->generation;
  b32 wait_flag = (params->flags & AC_Flag_Wait) != 0;
  b32 urgent = (params->flags & AC_Flag_Urgent) != 0;
  // A create function that asks for an artifact marks its entry nested and never waits:
  // the creation it waits for could only run in the tick it is holding up.
  b32 inside_tick = AC_InsideTick();
  u64 key_hash = AC_KeyHash(key);
  u64 slot_idx = AC_EntrySlotFromHash(kind, key_hash);
  AC_EntrySlot *slot = &kind->slots[slot_idx];
  Stripe *stripe = StripeFromSlot(&kind->stripes, slot_idx);
  b32 copied = 0;
  b32 must_queue = 0;
  b32 claim_decided = 0;
  Arena *key_arena = params->key_arena;

  // Fast look under the shared lock: the per-frame request of a finished value ends here.
  OS_RWMutexTakeShared(stripe->rw_mutex);
  AC_Entry *entry = AC_EntryFind(slot, key);
  if (entry) {
    // The claim is made once per entry. If this call won it here, a second try in the loop would
    // find the count at 1 and lose, and the creation would never be queued.
    claim_decided = 1;
    // A new request withdraws an earlier AC_EvictWhenUnpinned.
    AtomicStoreU32(&entry->evict_unpinned, 0);
    if (params->entry_ref_out) *params->entry_ref_out = AC_EntryRef{entry, stripe};
    u64 completed = AtomicLoadU64(&entry->completed_count);
    // Without the wait flag a finished value of another generation is good enough for now: it is
    // returned as stale, and the claim below sees to its replacement.
    if (completed != 0 && (entry->generation == wanted || !wait_flag)) {
      out = entry->value;
      copied = 1;
      stale = entry->generation != wanted;
      AC_TouchEntry(s, access, entry, stripe);
    }
    must_queue = AC_ClaimCreation(entry, wanted);
    if (inside_tick) AtomicStoreU32(&entry->nested, 1);
  }
  OS_RWMutexDropShared(stripe->rw_mutex);

  if (!(copied && !must_queue)) {
    b32 queued = 0;
    OS_RWMutexTakeExclusive(stripe->rw_mutex);
    for (;;) {
      u64 now = OS_NowMicroseconds();
      // Looked up afresh on every pass, since the stripe's lock was let go before the loop and is
      // let go again by each wait; the earlier pointer may by now belong to another key.
      entry = AC_EntryFind(slot, key);
      if (!entry) {
        // Also when an entry seen before was evicted meanwhile: a new entry is a new creation.
        entry = AC_EntryCreate(s, stripe, slot, key, params->idle_time_us, key_arena);
        if (key_arena && entry->key_arena_taken) {
          // From here on the entry owns the arena and the requester must not release it. The flag
          // is never written as 0, so the caller has to clear it beforehand.
          if (params->key_arena_taken_out) *params->key_arena_taken_out = 1;
          key_arena = 0;  // taken once: an entry made again copies the key
        }
        if (inside_tick) entry->nested = 1;
        must_queue = 1;
        // A request queued earlier in this call belonged to the entry that has gone, so the new
        // one needs its own.
        queued = 0;
        claim_decided = 1;
      } else if (!claim_decided) {
        claim_decided = 1;
        AtomicStoreU32(&entry->evict_unpinned, 0);
        must_queue = AC_ClaimCreation(entry, wanted);
        if (inside_tick) AtomicStoreU32(&entry->nested, 1);
      } else if (AtomicLoadU64(&entry->completed_count) == 0 && AtomicLoadU64(&entry->pending_count) == 0 &&
                 AtomicCompareExchangeU64(&entry->pending_count, 0, 1)) {
        // The creation this caller waits for was cancelled (its cancel word was set before
        // the caller came): nothing else would queue it again.
        must_queue = 1;
        queued = 0;
      }
      AtomicStoreU64(&entry->pin.last_touch_us, now);
      AtomicStoreU64(&entry->pin.last_touch_tick, UpdateTick_Get());
      if (params->entry_ref_out) *params->entry_ref_out = AC_EntryRef{entry, stripe};

      if (must_queue && !queued) {
        queued = 1;
        // The key is the entry's copy, not the caller's, so the caller's bytes need not outlive
        // this call. The urgent flag picks the set and the priority flag the queue within it,
        // independently of each other.
        AC_Request request = {0, Str8Make(entry->key, entry->key_size), key_hash, wanted, &entry->cancel_word,
                              params->create};
        b32 high_priority = (params->flags & AC_Flag_HighPriority) != 0;
        AC_EnqueueRequest(&s->sets[urgent ? AC_Set_Urgent : AC_Set_Normal], high_priority, request);
        if (Async_LaneCount() > 0) Async_Wake(urgent);
      }

      u64 completed = AtomicLoadU64(&entry->completed_count);
      if (!copied) {
        b32 generation_differs = entry->generation != wanted;
        if (completed != 0 && !(generation_differs && wait_flag && now < deadline)) {
          out = entry->value;
          copied = 1;
        } else if (entry->value.u64s[0] != 0) {
          out = entry->value;  // a partial value, or a finished one of another generation
          copied = 1;
        }
        if (copied) {
          stale = generation_differs;
          AC_TouchEntry(s, access, entry, stripe);
        }
      }
      // Pending means that no finished value exists yet. A finished value of another generation,
      // returned while its replacement is being made, gives stale 1 and pending 0.
      pending = copied && completed == 0;

      b32 may_wait = now < deadline && !ThreadIsAsyncLane() && !inside_tick;
      if (!may_wait || (copied && completed != 0)) break;
      if (access && AtomicLoadU64(&entry->pending_count) != 0) {
        AccessTouch(access, &entry->pin, stripe->cond_var, stripe->rw_mutex);
      }
      // Without lanes nobody else would run the creation, so this thread runs the tick itself. The
      // stripe's lock must be dropped first, because the results are stored under that same lock
      // and the thread would block on itself.
      if (Async_LaneCount() == 0) {
        OS_RWMutexDropExclusive(stripe->rw_mutex);
        AC_AsyncTick();
        OS_RWMutexTakeExclusive(stripe->rw_mutex);
      } else {
        // The condition variable is shared by all entries of the stripe, so a wake may concern
        // another key; the next pass checks everything again. After a timeout that pass finds the
        // deadline reached and leaves the loop.
        OS_CondVarWaitRW(stripe->cond_var, stripe->rw_mutex, deadline);
      }
    }
    if (!copied && AtomicLoadU64(&entry->pending_count) != 0) pending = 1;
    OS_RWMutexDropExclusive(stripe->rw_mutex);
  }

  if (params->stale_out) *params->stale_out = stale;
  if (params->pending_out) *params->pending_out = pending;
  return out;
}

// Entry records are recycled, never unmapped: reading a reused one is safe, and its key says
// whether it is still ours. Checking the ends keeps the per-frame cost fixed for large keys.
// Read under the stripe's lock.
static b32 AC_EntryHoldsKey(const AC_Entry *entry, Str8 key) {
  // Of a key of 1,000 bytes, bytes 0 to 63 and 936 to 999 are compared. Up to 128 bytes the two
  // ends meet or overlap, so the whole key is checked.
  u64 probe = Min(key.size, (u64)64);
  return entry->key != 0 && entry->key_size == key.size && MemoryMatch(entry->key, key.str, probe) &&
         MemoryMatch(entry->key + key.size - probe, key.str + key.size - probe, probe);
}

// Reads through the reference without hashing the key or searching the slot, and never queues a
// creation. A null reference, or a record that now holds another key, gives an all-zero result.
AC_EntryRead AC_EntryReadRef(Access *access, AC_EntryRef ref, Str8 key) {
  AC_EntryRead out = {};
  if (!ref.entry || !ref.stripe) return out;
  AC_State *s = AC_StateGet();
  OS_RWMutexTakeShared(ref.stripe->rw_mutex);
  AC_Entry *entry = ref.entry;
  b32 same = AC_EntryHoldsKey(entry, key);
  if (same) {
    out.value = entry->value;
    // Pending is tested first, so a finished value whose replacement is being made reads as
    // Working, with the older value still in out.
    if (AtomicLoadU64(&entry->pending_count) != 0) out.stage = AC_EntryStage_Working;
    else if (AtomicLoadU64(&entry->completed_count) != 0) out.stage = AC_EntryStage_Done;
    else out.stage = AC_EntryStage_Idle;
    AC_TouchEntry(s, access, entry, ref.stripe);
  }
  OS_RWMutexDropShared(ref.stripe->rw_mutex);
  return out;
}

// The result points at the entry's own bytes and the lock is dropped before returning, so it is
// valid only as long as the caller keeps the entry from being evicted.
Str8 AC_EntryKey(AC_EntryRef ref, Str8 key) {
  Str8 out = {};
  if (!ref.entry || !ref.stripe) return out;
  OS_RWMutexTakeShared(ref.stripe->rw_mutex);
  if (AC_EntryHoldsKey(ref.entry, key)) out = Str8Make(ref.entry->key, ref.entry->key_size);
  OS_RWMutexDropShared(ref.stripe->rw_mutex);
  return out;
}

void AC_CancelEntryRef(AC_EntryRef ref, Str8 key) {
  if (!ref.entry || !ref.stripe) return;
  OS_RWMutexTakeShared(ref.stripe->rw_mutex);
  AC_Entry *entry = ref.entry;
  // The word is set only while a creation is pending; left on an idle entry, it would cancel the
  // next creation instead. There is one word per entry, so the cancellation affects everyone who
  // waits for this key.
  if (AC_EntryHoldsKey(entry, key) && AtomicLoadU64(&entry->pending_count) != 0) {
    AtomicStoreU32(&entry->cancel_word, 1);
  }
  OS_RWMutexDropShared(ref.stripe->rw_mutex);
}

// Only marks the entry. The mark survives reads through AC_EntryReadRef and is cleared by the next
// AC_ArtifactFromKey for the key.
void AC_EvictWhenUnpinned(AC_EntryRef ref, Str8 key) {
  if (!ref.entry || !ref.stripe) return;
  OS_RWMutexTakeShared(ref.stripe->rw_mutex);
  if (AC_EntryHoldsKey(ref.entry, key)) AtomicStoreU32(&ref.entry->evict_unpinned, 1);
  OS_RWMutexDropShared(ref.stripe->rw_mutex);
}

void AC_EvictionScanSoon(void) {
  if (Async_LaneCount() > 0) Async_Wake(0);
}

// Returns a value only while a creation is pending, so a finished entry at rest gives zero. During
// the creation of another generation it may be the previous finished value. The entry is neither
// created nor touched.
AC_Artifact AC_Peek(AC_CreateFunc *kind_id, Str8 key) {
  AC_Artifact out = {};
  AC_Kind *kind = AC_KindFromId(kind_id);
  if (!kind) return out;
  u64 key_hash;
  if (!AC_TickRequestHash(kind_id, key, &key_hash)) key_hash = AC_KeyHash(key);
  u64 slot_idx = AC_EntrySlotFromHash(kind, key_hash);
  Stripe *stripe = StripeFromSlot(&kind->stripes, slot_idx);
  OS_RWMutexTakeShared(stripe->rw_mutex);
  AC_Entry *entry = AC_EntryFind(&kind->slots[slot_idx], key);
  if (entry && AtomicLoadU64(&entry->pending_count) != 0 && entry->value.u64s[0] != 0) out = entry->value;
  OS_RWMutexDropShared(stripe->rw_mutex);
  return out;
}

void AC_StoreValue(AC_Kind *kind, Str8 key, AC_Artifact value) {
  // A zero first word means no value. Tested before hashing, as the key may be a whole file.
  if (!kind || value.u64s[0] == 0) return;
  AC_StoreValueHashed(kind, key, AC_KeyHash(key), value);
}

// Leaves the pending and completed counts alone, so requesters see the value as partial until the
// creation ends. When the entry has gone, nothing is stored.
void AC_StoreValueHashed(AC_Kind *kind, Str8 key, u64 key_hash, AC_Artifact value) {
  if (!kind || value.u64s[0] == 0) return;
  u64 slot_idx = AC_EntrySlotFromHash(kind, key_hash);
  Stripe *stripe = StripeFromSlot(&kind->stripes, slot_idx);
  OS_RWMutexTakeExclusive(stripe->rw_mutex);
  AC_Entry *entry = AC_EntryFind(&kind->slots[slot_idx], key);
  if (entry) {
    entry->value = value;
    AtomicStoreU64(&entry->pin.last_touch_us, OS_NowMicroseconds());
    AtomicStoreU64(&entry->pin.last_touch_tick, UpdateTick_Get());
  }
  OS_RWMutexDropExclusive(stripe->rw_mutex);
  // Sent after the lock is dropped, so that the woken threads do not run straight into it.
  OS_CondVarBroadcast(stripe->cond_var);
}

// Stores what the creation had reached, if anything, and ends its claim without raising
// completed_count. An entry never finished is thereby left with both counts at 0, the state in
// which AC_ArtifactFromKey queues it again.
void AC_PublishResult(AC_Request *request, AC_Artifact value) {
  AC_Kind *kind = AC_KindFromId(request->create);
  if (!kind) return;
  AC_StoreValueHashed(kind, request->key, request->key_hash, value);
  u64 slot_idx = AC_EntrySlotFromHash(kind, request->key_hash);
  Stripe *stripe = StripeFromSlot(&kind->stripes, slot_idx);
  OS_RWMutexTakeExclusive(stripe->rw_mutex);
  AC_Entry *entry = AC_EntryFind(&kind->slots[slot_idx], request->key);
  if (entry) {
    // Cleared under the same lock that ends the claim, so the next creation does not start out
    // cancelled. The test below keeps the unsigned count from wrapping below 0, which would make
    // the entry look pending for ever.
    AtomicStoreU32(&entry->cancel_word, 0);
    if (AtomicLoadU64(&entry->pending_count) != 0) AtomicSubU64(&entry->pending_count, 1);
  }
  OS_RWMutexDropExclusive(stripe->rw_mutex);
  OS_CondVarBroadcast(stripe->cond_var);
}
