// Access scopes and touches recycled through per-thread free lists, and stripe arrays.
#include "tw_base/access.h"

#include "tw_base/atomics.h"
#include "tw_base/run_loop.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

// Keeps cache entries pinned for as long as a scope is open, and sets up the lock stripes that
// guard those entries. AccessTouch raises a pin's count and links a record of it into the scope;
// AccessClose walks those records, lowers each count and wakes waiters. Scopes and touch records
// come from the thread context's arena and go back to its free lists, so a scope must be closed on
// the thread that opened it.
static Arena *Access_ThreadArena(ThreadCtx *ctx) {
  if (!ctx->access_arena) {
    ctx->access_arena = ArenaAlloc(ArenaParams{arena_defaults.flags, arena_defaults.reserve_size,
                                               arena_defaults.commit_size, 0, "thread_ctx:229"});
  }
  return ctx->access_arena;
}

Access *AccessOpen(void) {
  ThreadCtx *ctx = ThreadCtx_Get();
  Access *access = ctx->free_access;
  if (access) {
    ctx->free_access = access->next;
  } else {
    access = PushArrayNoZero(Access_ThreadArena(ctx), Access, 1);
  }
  // Neither source gives clean memory: a recycled scope still holds its free-list link, and the
  // arena push does not zero.
  MemoryZeroStruct(access);
  return access;
}

void AccessTouch(Access *access, AccessPin *pin, OS_Handle cond_var, OS_Handle rw_mutex) {
  AtomicAddU64(&pin->ref_count, 1);
  AtomicExchangeU64(&pin->last_touch_us, OS_NowMicroseconds());
  AtomicExchangeU64(&pin->last_touch_tick, UpdateTick_Get());
  ThreadCtx *ctx = ThreadCtx_Get();
  AccessTouchRecord *touch = ctx->free_touch;
  if (touch) {
    ctx->free_touch = touch->next;
  } else {
    touch = PushArrayNoZero(Access_ThreadArena(ctx), AccessTouchRecord, 1);
  }
  touch->pin = pin;
  touch->cond_var = cond_var;
  touch->rw_mutex = rw_mutex;
  // Touching one pin twice links two records, so its count rises by two and closing takes both
  // off.
  touch->next = access->first_touch;
  access->first_touch = touch;
}

void AccessClose(Access *access) {
  ThreadCtx *ctx = ThreadCtx_Get();
  for (AccessTouchRecord *touch = access->first_touch, *next = 0; touch; touch = next) {
    next = touch->next;
    if (!OS_HandleIsZero(touch->rw_mutex) && !OS_HandleIsZero(touch->cond_var)) {
      // Taking the lock orders this release against a waiter that tested the count under
      // the same lock and is about to sleep, so it cannot miss the wake-up.
      OS_RWMutexTakeExclusive(touch->rw_mutex);
      AtomicSubU64(&touch->pin->ref_count, 1);
      // One condition variable serves all slots of a stripe, so every waiter wakes and tests its
      // own entry again.
      OS_CondVarBroadcast(touch->cond_var);
      OS_RWMutexDropExclusive(touch->rw_mutex);
    } else {
      AtomicSubU64(&touch->pin->ref_count, 1);
      if (!OS_HandleIsZero(touch->cond_var)) OS_CondVarBroadcast(touch->cond_var);
    }
    touch->next = ctx->free_touch;
    ctx->free_touch = touch;
  }
  access->first_touch = 0;
  // The scope now belongs to the free list; closing it a second time would link it to itself.
  access->next = ctx->free_access;
  ctx->free_access = access;
}

////////////////////////////////
// Stripes

u64 StripeCountFromProcessorCount(u64 processor_count) {
  // For example, 0 processors give 1 stripe, so the modulo in StripeFromSlot never divides by
  // zero, and 16 give 4.
  return Min(Max(processor_count, (u64)1), (u64)STRIPE_COUNT_MAX);
}

StripeArray StripeArray_Alloc(Arena *arena) {
  StripeArray array = {};
  array.count = StripeCountFromProcessorCount(OS_SystemFactsGet()->processor_count);
  array.v = PushArray(arena, Stripe, array.count);
  for (u64 i = 0; i < array.count; i += 1) {
    Stripe *stripe = &array.v[i];
    stripe->arena = ArenaAlloc(ArenaParams{arena_defaults.flags, arena_defaults.reserve_size, arena_defaults.commit_size,
                                           0, "sync:104"});
    stripe->rw_mutex = OS_RWMutexAlloc();
    stripe->cond_var = OS_CondVarAlloc();
    stripe->free_list = 0;
  }
  return array;
}

void StripeArray_Release(StripeArray *array) {
  if (!array->v) return;
  for (u64 i = 0; i < array->count; i += 1) {
    Stripe *stripe = &array->v[i];
    ArenaRelease(stripe->arena);
    OS_RWMutexRelease(stripe->rw_mutex);
    OS_CondVarRelease(stripe->cond_var);
  }
  // The array's memory stays with the arena it was pushed on; the null pointer makes a second
  // release return at once.
  array->v = 0;
  array->count = 0;
}

void *Stripe_AllocRecord(Stripe *stripe, u64 size, u64 align) {
  void *record = stripe->free_list;
  if (record) {
    stripe->free_list = *(void **)record;
    // Clears the old link along with the stale fields. No size is checked, so all records of a
    // stripe must share one size and alignment.
    MemoryZero(record, size);
  } else {
    record = ArenaPush(stripe->arena, size, align, 1);
  }
  return record;
}

void Stripe_FreeRecord(Stripe *stripe, void *record) {
  *(void **)record = stripe->free_list;
  stripe->free_list = record;
}
