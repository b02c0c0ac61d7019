// Atomic operations on plain integer fields, for records that are zeroed and recycled as a
// whole (cache entries, pins) and so cannot hold std::atomic members.
#pragma once

#include "tw_base/base_core.h"

inline u64 AtomicLoadU64(const u64 *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void AtomicStoreU64(u64 *p, u64 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
// Both return the new value.
inline u64 AtomicAddU64(u64 *p, u64 v) { return __atomic_add_fetch(p, v, __ATOMIC_ACQ_REL); }
inline u64 AtomicSubU64(u64 *p, u64 v) { return __atomic_sub_fetch(p, v, __ATOMIC_ACQ_REL); }
// Returns the previous value.
inline u64 AtomicExchangeU64(u64 *p, u64 v) { return __atomic_exchange_n(p, v, __ATOMIC_ACQ_REL); }
// True when *p held expected and now holds desired.
inline b32 AtomicCompareExchangeU64(u64 *p, u64 expected, u64 desired) {
  return __atomic_compare_exchange_n(p, &expected, desired, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}
// Raises *p to v when it is lower.
inline void AtomicRaiseU64(u64 *p, u64 v) {
  u64 seen = AtomicLoadU64(p);
  while (seen < v && !__atomic_compare_exchange_n(p, &seen, v, 1, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
}

inline u32 AtomicLoadU32(const u32 *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void AtomicStoreU32(u32 *p, u32 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
