// The artifact cache's shared state: kinds, entry slots, request sets, the evictor semaphore,
// and the operations the request path and the tick share.
#pragma once

#include <atomic>

#include "tw_artifact_cache/artifact_cache.h"

// Keys up to this size are copied into a buffer that stays with the entry record.
#define AC_KEY_BUFFER_MAX KB(4)
// The largest key arena (its reservation, a quarter over its key) the cache keeps for the next
// large key once its entry has gone: a photo's file. A larger key's pages would stay resident
// beside the next image for the few milliseconds of faults they save a decode that takes far
// longer.
#define AC_SPARE_KEY_ARENA_MAX MB(8)

// The head is written with atomic stores under the stripe's exclusive lock, so that the scans
// may pass an empty slot without taking its lock; everything else is read under the lock.
struct AC_EntrySlot {
  AC_Entry *first;
  AC_Entry *last;
};

inline void AC_SlotSetFirst(AC_EntrySlot *slot, AC_Entry *entry) { __atomic_store_n(&slot->first, entry, __ATOMIC_RELAXED); }
// A slot seen empty may gain an entry at once; such an entry was just touched, so no scan is
// owed anything for it.
inline b32 AC_SlotLooksEmpty(AC_EntrySlot *slot) { return __atomic_load_n(&slot->first, __ATOMIC_RELAXED) == 0; }

struct AC_Kind;
// Kind slot heads, like entry slot heads, are stored atomically under the kind stripe's
// exclusive lock, so that the scans of every tick pass the many empty slots without locking
// them. A kind that appears in a slot seen empty has only entries touched since.
inline void AC_KindSlotSetFirst(AC_Kind **slot, AC_Kind *kind) { __atomic_store_n(slot, kind, __ATOMIC_RELAXED); }
inline b32 AC_KindSlotLooksEmpty(AC_Kind **slot) { return __atomic_load_n(slot, __ATOMIC_RELAXED) == 0; }

struct AC_Kind {
  AC_Kind *next;
  AC_CreateFunc *create;  // the kind's identity
  AC_DestroyFunc *destroy;
  u64 slot_count;
  AC_EntrySlot *slots;
  StripeArray stripes;
};

struct AC_Request {
  AC_Request *next;
  Str8 key;  // the entry's key copy, which lives while the creation is pending
  // The requester's hash of the key: the tick finds the entry again without hashing a key that
  // may be a whole file at every step.
  u64 key_hash;
  u64 generation;
  u32 *cancel_word;
  AC_CreateFunc *create;
};

struct AC_RequestQueue {
  AC_Request *first;
  AC_Request *last;
  u64 count;
};

struct AC_RequestSet {
  OS_Handle mutex;
  Arena *arena;  // the queued requests; popped back to arena_base by every tick
  u64 arena_base;
  AC_RequestQueue high;
  AC_RequestQueue normal;
};

enum AC_SetIndex {
  AC_Set_Urgent = 0,
  AC_Set_Normal = 1,
  AC_Set_Count = 2,
};

// A semaphore with a maximum count of 1. A post wakes only threads inside AC_SemaphoreWait, so
// the evictor's pause (on the same condition variable) is not broken by every tick.
struct AC_Semaphore {
  OS_Handle mutex;
  OS_Handle cond_var;
  u64 count;
  u64 waiting;  // threads inside AC_SemaphoreWait; under the mutex
};

#define AC_LANE_BATCH_ARENAS 4

struct AC_State {
  Arena *arena;
  u64 epoch;  // atomic; advances in ticks that end with the normal set empty
  AC_Kind **kind_slots;
  StripeArray kind_stripes;
  AC_RequestSet sets[AC_Set_Count];
  // Ticks run one at a time: on the lanes, or on a waiting requester while none run.
  OS_Handle tick_mutex;
  // The batches of the ticks. Ticks on the lanes take the first AC_LANE_BATCH_ARENAS arenas in
  // turn: lanes other than lane 0 may still be in a tick when lane 0 has left it (on a busy
  // machine a woken lane can run several steps behind), so such an arena is popped back
  // to its base only after every lane has taken the hand-offs counted in its free_after (those
  // made up to the next tick's batches, which a lane takes only after it left the tick that
  // used the arena). A tick run by one thread alone uses the last, which no other thread reads.
  Arena *batch_arenas[AC_LANE_BATCH_ARENAS + 1];
  u64 batch_arena_bases[AC_LANE_BATCH_ARENAS + 1];
  u32 batch_free_after[AC_LANE_BATCH_ARENAS];
  u64 lane_tick_count;
  AC_Semaphore semaphore;
  OS_Handle evictor;
  u32 stop;  // atomic
  // Atomic: the key arena of the latest evicted large key, its pages still mapped and written.
  // Mapping, faulting in and unmapping a whole file's worth of pages costs several times the
  // copy itself, so the next large key of a similar size is copied into it.
  Arena *spare_key_arena;
};

extern std::atomic<AC_State *> ac_state;

AC_State *AC_StateGet(void);
// Lookup only; null when the kind was never asked for.
AC_Kind *AC_KindFromId(AC_CreateFunc *kind_id);
u64 AC_KeyHash(Str8 key);
inline u64 AC_EntrySlotFromHash(AC_Kind *kind, u64 key_hash) { return key_hash % kind->slot_count; }
// A key that is the entry's own copy (the key of a queued request) is recognised by its address
// before any bytes are compared.
AC_Entry *AC_EntryFind(AC_EntrySlot *slot, Str8 key);
// An arena for a large key's copy: the kept one when the key fills more than half of it, else a
// new one with room for a key a quarter larger.
Arena *AC_KeyArenaTake(AC_State *s, u64 key_size);
// Keeps the arena of an evicted key as the spare (releasing the one kept before), or releases
// it when it is larger than the cache keeps.
void AC_KeyArenaKeep(AC_State *s, Arena *arena);

// The tick's value store for partial results; refreshes the entry's touch time and tick.
void AC_StoreValue(AC_Kind *kind, Str8 key, AC_Artifact value);
void AC_StoreValueHashed(AC_Kind *kind, Str8 key, u64 key_hash, AC_Artifact value);
// The hash of the key a create function was handed, when this thread is running that request
// inside the tick (so a peek of its own key skips hashing it again).
b32 AC_TickRequestHash(AC_CreateFunc *kind_id, Str8 key, u64 *key_hash);
// The end of a cancelled creation.
void AC_PublishResult(AC_Request *request, AC_Artifact value);
// Appends a copy of the request to the set's queue.
void AC_EnqueueRequest(AC_RequestSet *set, b32 high_priority, AC_Request request);

void AC_SemaphorePost(AC_Semaphore *semaphore);
void AC_SemaphoreWait(AC_Semaphore *semaphore);
// Wakes every sleeper on the semaphore's condition variable (the evictor's pause included).
void AC_SemaphoreWakeAll(AC_Semaphore *semaphore);
void AC_EvictorThread(void *state);

inline u64 AC_SaturatingAdd(u64 a, u64 b) {
  u64 sum;
  return AddU64Overflow(a, b, &sum) ? U64Max : sum;
}
