// Access scopes that pin cache entries while a piece of work reads them, the pin embedded in
// every cache entry, and the lock stripes that guard the slots of every cache table.
#pragma once

#include "tw_base/thread_ctx.h"

// Every field changes only atomically (AtomicAddU64 and friends); eviction scans read all
// three under the entry's stripe lock.
struct AccessPin {
  u64 ref_count;
  u64 last_touch_us;
  u64 last_touch_tick;  // the global update tick at the latest touch
};

// One touch of a pin inside a scope.
struct AccessTouchRecord {
  AccessTouchRecord *next;
  AccessPin *pin;
  OS_Handle cond_var;  // woken when the pin is released; may be zero
  OS_Handle rw_mutex;  // the lock guarding the entry; may be zero
};

struct Access {
  Access *next;
  AccessTouchRecord *first_touch;
};

// A cleared scope from the calling thread's free list or its access arena. A scope is opened,
// touched into and closed on one thread.
Access *AccessOpen(void);
// Pins the entry until the scope closes. The caches call it while holding the entry's stripe
// lock and pass that stripe's condition variable and lock.
void AccessTouch(Access *access, AccessPin *pin, OS_Handle cond_var, OS_Handle rw_mutex);
// Releases every pin of the scope and wakes the threads waiting for them.
void AccessClose(Access *access);

// The locking unit of every cache table: slot s is guarded by stripe s mod count. Each
// stripe's arena holds the entries and key copies of its slots; recycled entries link
// through their first word on the free list.
struct Stripe {
  Arena *arena;
  OS_Handle rw_mutex;
  OS_Handle cond_var;
  void *free_list;
};

struct StripeArray {
  Stripe *v;
  u64 count;
};

#define STRIPE_COUNT_MAX 4

// The processor count (at least 1) capped at STRIPE_COUNT_MAX.
u64 StripeCountFromProcessorCount(u64 processor_count);
StripeArray StripeArray_Alloc(Arena *arena);
void StripeArray_Release(StripeArray *array);
inline Stripe *StripeFromSlot(StripeArray *array, u64 slot) { return &array->v[slot % array->count]; }

// Pops a recycled record of the stripe's free list, or pushes a new one on its arena; either
// way zeroed. The stripe's lock must be held exclusively.
void *Stripe_AllocRecord(Stripe *stripe, u64 size, u64 align);
// The record's first word becomes the link.
void Stripe_FreeRecord(Stripe *stripe, void *record);
