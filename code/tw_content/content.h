// The content store: byte blobs kept by their XXH3-128 hash, stable keys bound to the hash of
// their latest contents, and the eviction of blobs that no key points to any more.
#pragma once

#include "tw_base/access.h"
#include "tw_base/str8.h"

#define C_HASH_SEED 5381
#define C_BLOB_SLOT_COUNT 16384
#define C_KEY_SLOT_COUNT 4096
#define C_KEY_HISTORY 64

// Two keys are equal when root and id are; reserved enters the key's hash only.
struct C_Key {
  u64 root;
  u64 reserved;
  U128 id;
};
static_assert(sizeof(C_Key) == 32, "a content key is 32 bytes");

struct C_TickParams {
  u64 idle_time_us;
  u64 min_update_ticks;
};

// The async lanes run the content tick with these.
#define C_TICK_IDLE_US 5000000ull
#define C_TICK_MIN_UPDATE_TICKS 2

// Creates the store once and registers its tick with the async lanes; later calls do
// nothing. The store lives for the process.
void C_Init(void);

// Stores the bytes under their hash (once: equal bytes submitted again are dropped) and binds
// the key to it. The blob adopts the arena that holds the bytes and the holder is set to
// null; without an arena the bytes are copied into one of the blob's own.
U128 C_SubmitData(C_Key key, Arena **arena_holder, Str8 data);
// The hash currently bound to the key; zero when it was never bound or has been unbound.
U128 C_HashFromKey(C_Key key);
// The bytes of the blob, pinned in the scope until it closes; empty when there is none.
Str8 C_DataFromHash(Access *access, U128 hash);
// Forgets the key and its bindings; the tick frees the blobs once nothing else marks them.
void C_UnbindKey(C_Key key);
// Eviction, run by every lane of a group together (or by one thread alone).
void C_AsyncTick(C_TickParams params);

inline b32 U128Match(U128 a, U128 b) { return a.u64s[0] == b.u64s[0] && a.u64s[1] == b.u64s[1]; }
inline b32 U128IsZero(U128 a) { return (a.u64s[0] | a.u64s[1]) == 0; }
inline b32 C_KeyMatch(C_Key a, C_Key b) { return a.root == b.root && U128Match(a.id, b.id); }
