// The content store's tables: blobs by hash, keys with their ring of recent bindings, and the
// mark-and-sweep tick that frees unbound, idle blobs.
#include "tw_content/content.h"

#include <xxhash.h>

#include <atomic>

#include "tw_base/async.h"
#include "tw_base/atomics.h"
#include "tw_base/checksum.h"
#include "tw_base/intrinsics.h"
#include "tw_base/run_loop.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

struct C_Blob {
  C_Blob *next;  // first: the free-list link
  C_Blob *prev;
  U128 hash;
  Arena *arena;  // owns the bytes; null for an empty blob
  Str8 data;
  AccessPin pin;
  u64 epoch;  // atomic: the latest content epoch that submitted or marked the blob
};

struct C_KeyRecord {
  C_KeyRecord *next;
  C_KeyRecord *prev;
  C_Key key;
  U128 ring[C_KEY_HISTORY];  // binding n at n mod C_KEY_HISTORY
  u64 count;
};

struct C_BlobSlot {
  C_Blob *first;
  C_Blob *last;
};

struct C_KeySlot {
  C_KeyRecord *first;
  C_KeyRecord *last;
};

// Slot heads are stored atomically under the stripe's exclusive lock, so that the tick passes
// the many empty slots (twenty thousand of them, on every cycle of the lanes) without locking
// each. A record that appears in a slot seen empty is as new as one added after the slot's
// scan: its blob carries the current epoch and outlives this tick.
template <typename T>
static void C_SlotSetFirst(T **first, T *record) {
  __atomic_store_n(first, record, __ATOMIC_RELAXED);
}
template <typename T>
static b32 C_SlotLooksEmpty(T *const *first) {
  return __atomic_load_n(first, __ATOMIC_RELAXED) == 0;
}

// The pieces each table of a tick is cut into for the lanes to take as they arrive.
#define C_TICK_PIECES 64
// Rounds used in turn on the lanes: a woken lane may run several cycles behind lane 0.
#define C_TICK_ROUNDS 8

// One tick's shared record on the lanes: the epoch lane 0 read, and the pieces of the mark and
// of the sweep.
struct C_TickRound {
  u64 epoch;
  LaneClaims mark;
  LaneClaims sweep;
};

struct C_State {
  Arena *arena;
  OS_Handle tick_mutex;  // keeps two content ticks from overlapping
  u64 epoch;  // atomic, starts at 1
  // Ticks on the lanes take the rounds in turn. A lane may come to a round after lane 0 has
  // left it, so lane 0 zeroes a round again only after every lane has taken the hand-offs made
  // up to the next round's (round_free_after): a lane that has taken that one has left this.
  C_TickRound rounds[C_TICK_ROUNDS];
  u32 round_free_after[C_TICK_ROUNDS];
  u64 lane_round_count;
  C_BlobSlot *blob_slots;
  StripeArray blob_stripes;
  C_KeySlot *key_slots;
  StripeArray key_stripes;
};

static std::atomic<C_State *> c_state;

static C_State *C_StateGet(void) {
  C_State *s = c_state.load(std::memory_order_acquire);
  AssertText(s != 0, "content store used before C_Init");
  return s;
}

static void C_LaneTick(void) { C_AsyncTick(C_TickParams{C_TICK_IDLE_US, C_TICK_MIN_UPDATE_TICKS}); }

void C_Init(void) {
  if (c_state.load(std::memory_order_acquire)) return;
  Arena *arena = ArenaAlloc(ArenaParams{arena_defaults.flags, arena_defaults.reserve_size, arena_defaults.commit_size, 0,
                                        "content:115"});
  C_State *s = PushStruct(arena, C_State);
  s->arena = arena;
  s->tick_mutex = OS_MutexAlloc();
  s->epoch = 1;
  for (u64 i = 0; i < ArrayCount(s->round_free_after); i += 1) s->round_free_after[i] = LaneHandOffMade();
  s->blob_slots = PushArray(arena, C_BlobSlot, C_BLOB_SLOT_COUNT);
  s->blob_stripes = StripeArray_Alloc(arena);
  s->key_slots = PushArray(arena, C_KeySlot, C_KEY_SLOT_COUNT);
  s->key_stripes = StripeArray_Alloc(arena);
  c_state.store(s, std::memory_order_release);
  Async_RegisterTick(AsyncTickSlot_Content, C_LaneTick);
}

static U128 C_HashFromData(Str8 data) {
  XXH128_hash_t h = XXH3_128bits_withSeed(data.str, data.size, C_HASH_SEED);
  return U128{{h.low64, h.high64}};
}

static u64 C_KeySlotIndex(C_Key key) { return HashXXH3_64(&key, sizeof(key), C_HASH_SEED) % C_KEY_SLOT_COUNT; }
static u64 C_BlobSlotIndex(U128 hash) { return hash.u64s[1] % C_BLOB_SLOT_COUNT; }

static C_Blob *C_BlobFind(C_BlobSlot *slot, U128 hash) {
  for (C_Blob *blob = slot->first; blob; blob = blob->next) {
    if (U128Match(blob->hash, hash)) return blob;
  }
  return 0;
}

static C_KeyRecord *C_KeyFind(C_KeySlot *slot, C_Key key) {
  for (C_KeyRecord *record = slot->first; record; record = record->next) {
    if (C_KeyMatch(record->key, key)) return record;
  }
  return 0;
}

U128 C_SubmitData(C_Key key, Arena **arena_holder, Str8 data) {
  C_State *s = C_StateGet();
  U128 hash = C_HashFromData(data);
  Arena *arena = arena_holder ? *arena_holder : 0;
  if (arena_holder) *arena_holder = 0;
  if (!arena && data.size > 0) {
    // The blob must own its bytes; a caller without an arena gets a copy made here.
    u64 size = AlignPow2(data.size + ARENA_HEADER_SIZE, 4096);
    arena = ArenaAlloc(ArenaParams{ArenaFlag_NoChain, size, size, 0, "content:copy"});
    data = PushStr8Copy(arena, data);
  }

  u64 epoch = AtomicLoadU64(&s->epoch);
  u64 blob_slot_idx = C_BlobSlotIndex(hash);
  C_BlobSlot *blob_slot = &s->blob_slots[blob_slot_idx];
  Stripe *blob_stripe = StripeFromSlot(&s->blob_stripes, blob_slot_idx);
  Arena *duplicate = 0;
  OS_RWMutexTakeExclusive(blob_stripe->rw_mutex);
  C_Blob *blob = C_BlobFind(blob_slot, hash);
  if (blob) {
    duplicate = arena;
  } else {
    blob = (C_Blob *)Stripe_AllocRecord(blob_stripe, sizeof(C_Blob), alignof(C_Blob));
    blob->hash = hash;
    blob->arena = arena;
    blob->data = data;
    blob->prev = blob_slot->last;
    if (blob_slot->last) blob_slot->last->next = blob;
    else C_SlotSetFirst(&blob_slot->first, blob);
    blob_slot->last = blob;
  }
  AtomicRaiseU64(&blob->epoch, epoch);
  // Held until the key points at the blob: two ticks may pass between the epoch read above and
  // the binding below, and the blob would then look unbound and old.
  AtomicAddU64(&blob->pin.ref_count, 1);
  OS_RWMutexDropExclusive(blob_stripe->rw_mutex);
  if (duplicate) ArenaRelease(duplicate);

  u64 key_slot_idx = C_KeySlotIndex(key);
  C_KeySlot *key_slot = &s->key_slots[key_slot_idx];
  Stripe *key_stripe = StripeFromSlot(&s->key_stripes, key_slot_idx);
  OS_RWMutexTakeExclusive(key_stripe->rw_mutex);
  C_KeyRecord *record = C_KeyFind(key_slot, key);
  if (!record) {
    record = (C_KeyRecord *)Stripe_AllocRecord(key_stripe, sizeof(C_KeyRecord), alignof(C_KeyRecord));
    record->key = key;
    record->prev = key_slot->last;
    if (key_slot->last) key_slot->last->next = record;
    else C_SlotSetFirst(&key_slot->first, record);
    key_slot->last = record;
  }
  record->ring[record->count % C_KEY_HISTORY] = hash;
  record->count += 1;
  OS_RWMutexDropExclusive(key_stripe->rw_mutex);

  // From this epoch on every tick's mark sees the binding. Under the exclusive lock, so that a
  // sweep never pairs the epoch from before this raise with the pin count from after the release.
  OS_RWMutexTakeExclusive(blob_stripe->rw_mutex);
  AtomicRaiseU64(&blob->epoch, AtomicLoadU64(&s->epoch));
  AtomicSubU64(&blob->pin.ref_count, 1);
  OS_RWMutexDropExclusive(blob_stripe->rw_mutex);
  return hash;
}

U128 C_HashFromKey(C_Key key) {
  C_State *s = C_StateGet();
  u64 slot_idx = C_KeySlotIndex(key);
  Stripe *stripe = StripeFromSlot(&s->key_stripes, slot_idx);
  U128 result = {};
  OS_RWMutexTakeShared(stripe->rw_mutex);
  C_KeyRecord *record = C_KeyFind(&s->key_slots[slot_idx], key);
  if (record) {
    u64 looks = Min(record->count, (u64)C_KEY_HISTORY);
    for (u64 n = 0; n < looks; n += 1) {
      U128 hash = record->ring[(record->count - 1 - n) % C_KEY_HISTORY];
      if (!U128IsZero(hash)) {
        result = hash;
        break;
      }
    }
  }
  OS_RWMutexDropShared(stripe->rw_mutex);
  return result;
}

Str8 C_DataFromHash(Access *access, U128 hash) {
  if (U128IsZero(hash)) return Str8Zero();
  C_State *s = C_StateGet();
  u64 slot_idx = C_BlobSlotIndex(hash);
  Stripe *stripe = StripeFromSlot(&s->blob_stripes, slot_idx);
  Str8 result = {};
  OS_RWMutexTakeShared(stripe->rw_mutex);
  C_Blob *blob = C_BlobFind(&s->blob_slots[slot_idx], hash);
  if (blob) {
    if (access) AccessTouch(access, &blob->pin, stripe->cond_var, stripe->rw_mutex);
    result = blob->data;
  }
  OS_RWMutexDropShared(stripe->rw_mutex);
  return result;
}

void C_UnbindKey(C_Key key) {
  C_State *s = C_StateGet();
  u64 slot_idx = C_KeySlotIndex(key);
  C_KeySlot *slot = &s->key_slots[slot_idx];
  Stripe *stripe = StripeFromSlot(&s->key_stripes, slot_idx);
  OS_RWMutexTakeExclusive(stripe->rw_mutex);
  C_KeyRecord *record = C_KeyFind(slot, key);
  if (record) {
    if (record->prev) record->prev->next = record->next;
    else C_SlotSetFirst(&slot->first, record->next);
    if (record->next) record->next->prev = record->prev;
    else slot->last = record->prev;
    Stripe_FreeRecord(stripe, record);
  }
  OS_RWMutexDropExclusive(stripe->rw_mutex);
}

////////////////////////////////
// Tick

static u64 C_SaturatingAdd(u64 a, u64 b) {
  u64 sum;
  return AddU64Overflow(a, b, &sum) ? U64Max : sum;
}

static void C_MarkBlob(C_State *s, U128 hash, u64 epoch) {
  u64 slot_idx = C_BlobSlotIndex(hash);
  Stripe *stripe = StripeFromSlot(&s->blob_stripes, slot_idx);
  OS_RWMutexTakeShared(stripe->rw_mutex);
  C_Blob *blob = C_BlobFind(&s->blob_slots[slot_idx], hash);
  if (blob) AtomicRaiseU64(&blob->epoch, epoch);
  OS_RWMutexDropShared(stripe->rw_mutex);
}

static b32 C_BlobEvictable(C_Blob *blob, u64 epoch, C_TickParams params, u64 now, u64 update_tick) {
  return AtomicLoadU64(&blob->epoch) + 1 < epoch && AtomicLoadU64(&blob->pin.ref_count) == 0 &&
         C_SaturatingAdd(AtomicLoadU64(&blob->pin.last_touch_us), params.idle_time_us) <= now &&
         C_SaturatingAdd(AtomicLoadU64(&blob->pin.last_touch_tick), params.min_update_ticks) <= update_tick;
}

// Mended fault: every lane used to meet the others four times per tick, and lane 0, which
// holds the tick mutex, waited at each meeting for lanes still waking from the step that lane 0
// had run alone. The key and blob tables are now cut into pieces that the lanes take as they
// arrive: lane 0 marks and sweeps whatever nobody else has taken and waits only for pieces
// being worked on. The sweep still begins after every mark has ended.
void C_AsyncTick(C_TickParams params) {
  C_State *s = C_StateGet();
  b32 lane0 = LaneIdx() == 0;
  b32 on_lanes = LaneCount() > 1;
  C_TickRound alone = {};
  C_TickRound *round = &alone;
  u64 round_idx = 0;
  if (lane0) {
    OS_MutexTake(s->tick_mutex);
    if (on_lanes) {
      round_idx = s->lane_round_count;
      s->lane_round_count += 1;
      LaneHandOffAwait(s->round_free_after[round_idx % C_TICK_ROUNDS]);
      round = &s->rounds[round_idx % C_TICK_ROUNDS];
      MemoryZeroStruct(round);
    }
    round->epoch = AtomicLoadU64(&s->epoch);
  }
  if (on_lanes) {
    round = (C_TickRound *)(uintptr_t)LaneHandOffU64((u64)(uintptr_t)round);
    if (lane0 && round_idx > 0) s->round_free_after[(round_idx - 1) % C_TICK_ROUNDS] = LaneHandOffMade();
  }
  u64 epoch = round->epoch;

  // Mark: the latest two bindings of every key keep their blobs.
  for (u32 piece = 0; LaneClaimNext(&round->mark, C_TICK_PIECES, &piece);) {
    Rng1U64 key_range = LaneRangeOf(C_KEY_SLOT_COUNT, piece, C_TICK_PIECES);
    for (u64 slot_idx = key_range.min; slot_idx < key_range.max; slot_idx += 1) {
      C_KeySlot *slot = &s->key_slots[slot_idx];
      if (C_SlotLooksEmpty(&slot->first)) continue;
      Stripe *stripe = StripeFromSlot(&s->key_stripes, slot_idx);
      OS_RWMutexTakeShared(stripe->rw_mutex);
      for (C_KeyRecord *record = slot->first; record; record = record->next) {
        u64 marks = Min(record->count, (u64)2);
        for (u64 n = 0; n < marks; n += 1) {
          U128 hash = record->ring[(record->count - 1 - n) % C_KEY_HISTORY];
          if (!U128IsZero(hash)) C_MarkBlob(s, hash, epoch);
        }
      }
      OS_RWMutexDropShared(stripe->rw_mutex);
    }
    LaneClaimDone(&round->mark, C_TICK_PIECES);
  }
  LaneClaimsAwait(&round->mark, C_TICK_PIECES);

  // Sweep: a shared look first; the exclusive lock only where something goes.
  u64 now = OS_NowMicroseconds();
  u64 update_tick = UpdateTick_Get();
  for (u32 piece = 0; LaneClaimNext(&round->sweep, C_TICK_PIECES, &piece);) {
    Rng1U64 blob_range = LaneRangeOf(C_BLOB_SLOT_COUNT, piece, C_TICK_PIECES);
    for (u64 slot_idx = blob_range.min; slot_idx < blob_range.max; slot_idx += 1) {
      C_BlobSlot *slot = &s->blob_slots[slot_idx];
      if (C_SlotLooksEmpty(&slot->first)) continue;
      Stripe *stripe = StripeFromSlot(&s->blob_stripes, slot_idx);
      b32 any = 0;
      OS_RWMutexTakeShared(stripe->rw_mutex);
      for (C_Blob *blob = slot->first; blob && !any; blob = blob->next) {
        any = C_BlobEvictable(blob, epoch, params, now, update_tick);
      }
      OS_RWMutexDropShared(stripe->rw_mutex);
      if (!any) continue;
      OS_RWMutexTakeExclusive(stripe->rw_mutex);
      for (C_Blob *blob = slot->first, *next = 0; blob; blob = next) {
        next = blob->next;
        if (!C_BlobEvictable(blob, epoch, params, now, update_tick)) continue;
        if (blob->prev) blob->prev->next = blob->next;
        else C_SlotSetFirst(&slot->first, blob->next);
        if (blob->next) blob->next->prev = blob->prev;
        else slot->last = blob->prev;
        if (blob->arena) ArenaRelease(blob->arena);
        Stripe_FreeRecord(stripe, blob);
      }
      OS_RWMutexDropExclusive(stripe->rw_mutex);
    }
    LaneClaimDone(&round->sweep, C_TICK_PIECES);
  }
  // Lane 0 moves the epoch on once every piece is swept; the other lanes go on at once.
  if (lane0) {
    LaneClaimsAwait(&round->sweep, C_TICK_PIECES);
    AtomicAddU64(&s->epoch, 1);
    OS_MutexDrop(s->tick_mutex);
  }
}
