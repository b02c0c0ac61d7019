// The artifact cache: 32-byte values made once per (kind, key) by create functions that run on
// the async lanes, shared between threads and frames, pinned by access scopes, evicted when
// idle; the artifact tick and the evictor thread that cancels abandoned creations.
#pragma once

#include "tw_base/access.h"
#include "tw_base/str8.h"

// Its meaning belongs to the kind; a value whose first word is 0 counts as no value.
struct AC_Artifact {
  u64 u64s[4];
};

enum AC_Status : u32 {
  AC_Status_Done = 0,       // finished: the value replaces the entry's value
  AC_Status_Again = 1,      // not finished: a nonzero value is stored as the partial value
  AC_Status_DoneKeep = 2,   // finished: the entry keeps the value it holds
  AC_Status_Cancelled = 3,  // saw its cancel word set and stopped
};

// Runs in the artifact tick. Reads the cancel word atomically, reports through the status (0
// on entry) and may change the generation its value belongs to. High-priority kinds are
// called by every lane of the group with the same arguments; only lane 0's result counts.
//
// A stepwise creation publishes a partial value that other threads read while it goes on
// stepping: whatever that value points to (rows ready, a finished flag) is written with
// release stores after the data it describes, and read with acquire loads.
typedef AC_Artifact AC_CreateFunc(Str8 key, u32 *cancel_word, u32 *status, u64 *generation);
// Frees what a value owns; called on a copy of the value, under the entry's stripe lock.
typedef void AC_DestroyFunc(AC_Artifact *value);

enum AC_Flag : u32 {
  AC_Flag_Wait = 1,          // wait (until the deadline) for a value of the wanted generation
  AC_Flag_Urgent = 2,        // the urgent set: cuts the normal batch of a running tick short
  AC_Flag_HighPriority = 4,  // runs on every lane at once
};

struct AC_Entry;
struct AC_EntryRef {
  AC_Entry *entry;
  Stripe *stripe;
};

struct AC_ArtifactParams {
  AC_CreateFunc *create;  // also the kind's identity
  AC_DestroyFunc *destroy;
  u64 slot_count;  // entry slots of the kind; below AC_MIN_ENTRY_SLOTS means that many
  u64 generation;
  u64 idle_time_us;  // before eviction
  u32 *stale_out;  // may be null
  u32 *pending_out;  // may be null
  u32 flags;  // AC_Flag
  AC_EntryRef *entry_ref_out;  // may be null
  // An arena that holds the key alone (may be null): a new entry for a large key takes it, and
  // frees it once evicted, instead of copying the key; *key_arena_taken_out (may be null) says
  // whether it did. An arena not taken stays the caller's.
  Arena *key_arena;
  u32 *key_arena_taken_out;
};

// An entry holder's view. With the stripe's lock held shared a holder of an AC_EntryRef may
// read the first value word and the two counts and touch the pin into its scope.
struct AC_Entry {
  AC_Entry *next;  // first: the free-list link
  AC_Entry *prev;
  u8 *key;  // the key copy: in key_buffer, or in key_arena for a large key
  u64 key_size;
  // Small keys are copied into a buffer on the stripe's arena that stays with the record
  // when it is recycled; large keys (a whole file's bytes) get an arena of their own that
  // eviction hands back to the cache, which keeps only the latest one for the next large key,
  // so evicted keys never pile up.
  u8 *key_buffer;
  u64 key_buffer_capacity;
  Arena *key_arena;
  b32 key_arena_taken;  // the requester's arena, freed with the entry rather than kept
  u64 generation;
  AC_Artifact value;
  AccessPin pin;
  u64 pending_count;    // atomic
  u64 completed_count;  // atomic
  u64 idle_time_us;
  u64 epoch;  // atomic: the cache epoch at the latest touch
  u32 cancel_word;  // atomic
  u32 nested;  // atomic: asked for from inside a running create function
  u32 evict_unpinned;  // atomic: given up by its holder; cleared when it is asked for again
};

#define AC_KIND_SLOT_COUNT 256
#define AC_MIN_ENTRY_SLOTS 256
#define AC_KEY_HASH_SEED 5381
#define AC_EVICT_MIN_UPDATE_TICKS 2
#define AC_EVICTOR_SLEEP_US 50000ull

// Creates the cache, its request sets and the evictor thread, and registers the artifact
// tick with the async lanes. Does nothing when the cache exists.
void AC_Init(void);
// After the async lanes have stopped: stops the evictor and releases the cache. Values still
// held by entries are not destroyed.
void AC_Shutdown(void);
b32 AC_Initialised(void);

// The request path: returns at once with what the cache holds, queuing a creation when the
// entry has none in flight and does not hold a finished value of the wanted generation;
// with AC_Flag_Wait it waits until the deadline (microseconds of OS_NowMicroseconds, U64Max:
// no limit) for a finished value, except on an async lane or inside a running create
// function, which never wait. The value is pinned in the scope (when one is given).
AC_Artifact AC_ArtifactFromKey(Access *access, Str8 key, AC_ArtifactParams *params, u64 deadline);
// What a holder of an AC_EntryRef sees of its entry, read under the stripe's shared lock.
enum AC_EntryStage : u32 {
  AC_EntryStage_Gone = 0,     // the entry no longer holds this key (evicted and reused)
  AC_EntryStage_Working = 1,  // a creation is queued or running
  AC_EntryStage_Done = 2,     // finished at least once
  AC_EntryStage_Idle = 3,     // neither: its creation was cancelled and must be asked for again
};
struct AC_EntryRead {
  AC_Artifact value;
  u32 stage;  // AC_EntryStage
};
// The per-frame look of a requester that remembered its entry: the value and the stage, and
// the entry pinned again in the scope (when one is given and the entry is not gone). The key
// is compared by size and its first and last bytes, which tells a reused record apart.
AC_EntryRead AC_EntryReadRef(Access *access, AC_EntryRef ref, Str8 key);
// The entry's own copy of the key, when it still holds this key (compared as AC_EntryReadRef
// does); empty otherwise. It lives as long as the entry does: a holder that pins the entry may
// let go of the bytes it asked with and use this copy instead.
Str8 AC_EntryKey(AC_EntryRef ref, Str8 key);
// A holder giving its entry up: a creation in progress for it sees its cancel word set now,
// as the cache sets it for an entry left idle, and is asked for again by a later request.
// Nothing happens when the entry no longer holds the key (compared as AC_EntryReadRef does).
void AC_CancelEntryRef(AC_EntryRef ref, Str8 key);
// A holder giving its entry up for good while it still pins it (so the key, which may be the
// entry's own copy, is alive): the first eviction scan that finds the entry unpinned takes it
// without waiting out its idle time, and the lanes are woken for a scan once the caller's pin
// goes. A request for the key before then keeps the entry as usual. Nothing happens when the
// entry no longer holds the key (compared as AC_EntryReadRef does).
void AC_EvictWhenUnpinned(AC_EntryRef ref, Str8 key);
// Wakes the lanes for an eviction scan: called after a pin of an entry given up has gone.
void AC_EvictionScanSoon(void);
// The partial value of a creation in progress, or zero; pins nothing.
AC_Artifact AC_Peek(AC_CreateFunc *kind_id, Str8 key);

// The artifact tick: every async lane together, or one thread alone.
void AC_AsyncTick(void);
// True on a thread that is running create functions inside the artifact tick.
b32 AC_InsideTick(void);

inline b32 AC_ArtifactIsZero(AC_Artifact a) { return a.u64s[0] == 0; }
inline b32 AC_ArtifactMatch(AC_Artifact a, AC_Artifact b) { return memcmp(&a, &b, sizeof(a)) == 0; }
