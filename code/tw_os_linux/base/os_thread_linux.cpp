// The OS entity pool on pthreads: mutexes, read/write mutexes, condition variables, barriers
// and threads with their start trampoline, timed joins, naming and the lane barrier.
#include "tw_os_linux/base/os_thread_linux.h"

#include <errno.h>
#include <linux/futex.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <immintrin.h>

#include "tw_os/os_crash.h"
#include "tw_os/os_time.h"

////////////////////////////////
// Entity pool

static pthread_mutex_t os_lnx_entity_lock = PTHREAD_MUTEX_INITIALIZER;
static Arena *os_lnx_entity_arena;
static OS_LNX_Entity *os_lnx_entity_free;

std::atomic<u64> os_lnx_lane_barrier_word;

OS_LNX_Entity *OS_LNX_EntityAlloc(u32 kind) {
  pthread_mutex_lock(&os_lnx_entity_lock);
  OS_LNX_Entity *entity = os_lnx_entity_free;
  if (entity) {
    os_lnx_entity_free = entity->next;
  } else {
    if (!os_lnx_entity_arena) os_lnx_entity_arena = ArenaAllocDefault();
    entity = PushArrayNoZero(os_lnx_entity_arena, OS_LNX_Entity, 1);
  }
  pthread_mutex_unlock(&os_lnx_entity_lock);
  MemoryZeroStruct(entity);
  entity->kind = kind;
  return entity;
}

void OS_LNX_EntityRelease(OS_LNX_Entity *entity) {
  entity->kind = OS_LNX_EntityKind_Null;
  pthread_mutex_lock(&os_lnx_entity_lock);
  entity->next = os_lnx_entity_free;
  os_lnx_entity_free = entity;
  pthread_mutex_unlock(&os_lnx_entity_lock);
}

static OS_Handle OS_LNX_HandleFromEntity(OS_LNX_Entity *entity) { return OS_Handle{{(u64)(uintptr_t)entity}}; }

static OS_LNX_Entity *OS_LNX_EntityFromHandle(OS_Handle handle, u32 kind) {
  OS_LNX_Entity *entity = (OS_LNX_Entity *)(uintptr_t)handle.u64s[0];
  AssertText(entity != 0 && entity->kind == kind, "OS handle of the wrong kind");
  return entity;
}

////////////////////////////////
// Deadlines

u32 OS_LNX_TimeoutMsFromDeadline(u64 deadline_us) {
  if (deadline_us == U64Max) return U32Max;
  return OS_LNX_TimeoutMsBetween(OS_NowMicroseconds(), deadline_us);
}

u32 OS_LNX_TimeoutMsBetween(u64 now, u64 deadline_us) {
  if (deadline_us == U64Max) return U32Max;
  if (now >= deadline_us) return 0;
  u64 left = deadline_us - now;
  u64 ms = left / 1000 + (left % 1000 != 0);
  // A far deadline stays finite rather than turning into "wait for ever".
  return (u32)Min(ms, (u64)U32Max - 1);
}

static struct timespec OS_LNX_TimespecAfterMs(clockid_t clock, u32 ms) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += (long)(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

////////////////////////////////
// Mutexes

OS_Handle OS_MutexAlloc(void) {
  OS_LNX_Entity *entity = OS_LNX_EntityAlloc(OS_LNX_EntityKind_Mutex);
  pthread_mutex_init(&entity->mutex, 0);
  return OS_LNX_HandleFromEntity(entity);
}

void OS_MutexRelease(OS_Handle mutex) {
  if (OS_HandleIsZero(mutex)) return;
  OS_LNX_Entity *entity = OS_LNX_EntityFromHandle(mutex, OS_LNX_EntityKind_Mutex);
  pthread_mutex_destroy(&entity->mutex);
  OS_LNX_EntityRelease(entity);
}

void OS_MutexTake(OS_Handle mutex) { pthread_mutex_lock(&OS_LNX_EntityFromHandle(mutex, OS_LNX_EntityKind_Mutex)->mutex); }

b32 OS_MutexTryTake(OS_Handle mutex) {
  return pthread_mutex_trylock(&OS_LNX_EntityFromHandle(mutex, OS_LNX_EntityKind_Mutex)->mutex) == 0;
}

void OS_MutexDrop(OS_Handle mutex) { pthread_mutex_unlock(&OS_LNX_EntityFromHandle(mutex, OS_LNX_EntityKind_Mutex)->mutex); }

////////////////////////////////
// Read/write mutexes

OS_Handle OS_RWMutexAlloc(void) {
  OS_LNX_Entity *entity = OS_LNX_EntityAlloc(OS_LNX_EntityKind_RWMutex);
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  // glibc prefers readers by default; a steady stream of readers would starve a writer.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&entity->rw_mutex, &attr);
  pthread_rwlockattr_destroy(&attr);
  return OS_LNX_HandleFromEntity(entity);
}

void OS_RWMutexRelease(OS_Handle rw_mutex) {
  if (OS_HandleIsZero(rw_mutex)) return;
  OS_LNX_Entity *entity = OS_LNX_EntityFromHandle(rw_mutex, OS_LNX_EntityKind_RWMutex);
  pthread_rwlock_destroy(&entity->rw_mutex);
  OS_LNX_EntityRelease(entity);
}

void OS_RWMutexTakeShared(OS_Handle rw_mutex) {
  pthread_rwlock_rdlock(&OS_LNX_EntityFromHandle(rw_mutex, OS_LNX_EntityKind_RWMutex)->rw_mutex);
}

void OS_RWMutexDropShared(OS_Handle rw_mutex) {
  pthread_rwlock_unlock(&OS_LNX_EntityFromHandle(rw_mutex, OS_LNX_EntityKind_RWMutex)->rw_mutex);
}

void OS_RWMutexTakeExclusive(OS_Handle rw_mutex) {
  pthread_rwlock_wrlock(&OS_LNX_EntityFromHandle(rw_mutex, OS_LNX_EntityKind_RWMutex)->rw_mutex);
}

void OS_RWMutexDropExclusive(OS_Handle rw_mutex) {
  pthread_rwlock_unlock(&OS_LNX_EntityFromHandle(rw_mutex, OS_LNX_EntityKind_RWMutex)->rw_mutex);
}

////////////////////////////////
// Condition variables

OS_Handle OS_CondVarAlloc(void) {
  OS_LNX_Entity *entity = OS_LNX_EntityAlloc(OS_LNX_EntityKind_CondVar);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&entity->cond_var.cond, &attr);
  pthread_condattr_destroy(&attr);
  pthread_mutex_init(&entity->cond_var.mutex, 0);
  return OS_LNX_HandleFromEntity(entity);
}

void OS_CondVarRelease(OS_Handle cond_var) {
  if (OS_HandleIsZero(cond_var)) return;
  OS_LNX_Entity *entity = OS_LNX_EntityFromHandle(cond_var, OS_LNX_EntityKind_CondVar);
  pthread_cond_destroy(&entity->cond_var.cond);
  pthread_mutex_destroy(&entity->cond_var.mutex);
  OS_LNX_EntityRelease(entity);
}

typedef int OS_LNX_LockFn(void *lock);

// Drops the caller's lock and sleeps. The broadcast count is read under the condition
// variable's mutex before the caller's lock is dropped, so a broadcast made after the drop
// (by a thread that changed the condition under that lock) is never missed.
static b32 OS_LNX_CondVarSleep(OS_LNX_Entity *cv, u64 deadline_us, void *lock, OS_LNX_LockFn *drop, OS_LNX_LockFn *take) {
  u32 timeout_ms = OS_LNX_TimeoutMsFromDeadline(deadline_us);
  if (timeout_ms == 0) return 0;
  struct timespec until = {};
  if (timeout_ms != U32Max) until = OS_LNX_TimespecAfterMs(CLOCK_MONOTONIC, timeout_ms);
  OS_LNX_CondVarPayload *payload = &cv->cond_var;
  pthread_mutex_lock(&payload->mutex);
  u64 seen = payload->broadcast_count;
  drop(lock);
  b32 woken = 0;
  for (;;) {
    if (payload->broadcast_count != seen) {
      woken = 1;
      break;
    }
    int rc = timeout_ms == U32Max ? pthread_cond_wait(&payload->cond, &payload->mutex)
                                  : pthread_cond_timedwait(&payload->cond, &payload->mutex, &until);
    if (rc == ETIMEDOUT) {
      woken = payload->broadcast_count != seen;
      break;
    }
  }
  pthread_mutex_unlock(&payload->mutex);
  take(lock);
  return woken;
}

static int OS_LNX_MutexDropFn(void *lock) { return pthread_mutex_unlock((pthread_mutex_t *)lock); }
static int OS_LNX_MutexTakeFn(void *lock) { return pthread_mutex_lock((pthread_mutex_t *)lock); }
static int OS_LNX_RWDropFn(void *lock) { return pthread_rwlock_unlock((pthread_rwlock_t *)lock); }
static int OS_LNX_RWTakeExclusiveFn(void *lock) { return pthread_rwlock_wrlock((pthread_rwlock_t *)lock); }

b32 OS_CondVarWait(OS_Handle cond_var, OS_Handle mutex, u64 deadline_us) {
  OS_LNX_Entity *cv = OS_LNX_EntityFromHandle(cond_var, OS_LNX_EntityKind_CondVar);
  OS_LNX_Entity *lock = OS_LNX_EntityFromHandle(mutex, OS_LNX_EntityKind_Mutex);
  return OS_LNX_CondVarSleep(cv, deadline_us, &lock->mutex, OS_LNX_MutexDropFn, OS_LNX_MutexTakeFn);
}

b32 OS_CondVarWaitRW(OS_Handle cond_var, OS_Handle rw_mutex, u64 deadline_us) {
  OS_LNX_Entity *cv = OS_LNX_EntityFromHandle(cond_var, OS_LNX_EntityKind_CondVar);
  OS_LNX_Entity *lock = OS_LNX_EntityFromHandle(rw_mutex, OS_LNX_EntityKind_RWMutex);
  return OS_LNX_CondVarSleep(cv, deadline_us, &lock->rw_mutex, OS_LNX_RWDropFn, OS_LNX_RWTakeExclusiveFn);
}

void OS_CondVarBroadcast(OS_Handle cond_var) {
  OS_LNX_CondVarPayload *payload = &OS_LNX_EntityFromHandle(cond_var, OS_LNX_EntityKind_CondVar)->cond_var;
  pthread_mutex_lock(&payload->mutex);
  payload->broadcast_count += 1;
  pthread_cond_broadcast(&payload->cond);
  pthread_mutex_unlock(&payload->mutex);
}

////////////////////////////////
// Barriers

OS_Handle OS_BarrierAlloc(u64 count) {
  if (count == 0 || count > U32Max) return OS_HandleZero();
  OS_LNX_Entity *entity = OS_LNX_EntityAlloc(OS_LNX_EntityKind_Barrier);
  if (pthread_barrier_init(&entity->barrier, 0, (unsigned)count) != 0) {
    OS_LNX_EntityRelease(entity);
    return OS_HandleZero();
  }
  return OS_LNX_HandleFromEntity(entity);
}

void OS_BarrierRelease(OS_Handle barrier) {
  if (OS_HandleIsZero(barrier)) return;
  OS_LNX_Entity *entity = OS_LNX_EntityFromHandle(barrier, OS_LNX_EntityKind_Barrier);
  pthread_barrier_destroy(&entity->barrier);
  OS_LNX_EntityRelease(entity);
}

void OS_BarrierWait(OS_Handle barrier) {
  pthread_barrier_wait(&OS_LNX_EntityFromHandle(barrier, OS_LNX_EntityKind_Barrier)->barrier);
}

// The generation half of the barrier word, the 32 bits a futex waits on (x86 is little-endian,
// so the high half sits at the higher address). The low half counts arrivals; its top bit says
// that a waiter of the current generation sleeps, so the last arrival makes the wake call only
// then and a barrier that every lane reaches while the others still spin needs no system call.
static_assert(sizeof(std::atomic<u64>) == 8 && std::atomic<u64>::is_always_lock_free);
static u32 *OS_LNX_LaneBarrierGenerationAddress(void) {
  return (u32 *)(void *)&os_lnx_lane_barrier_word + 1;
}

#define OS_LNX_LANE_BARRIER_SLEEPER 0x80000000u
// How long a waiter spins before it sleeps: about as long as lane 0's bookkeeping between two
// barriers of a tick. Not longer: a lane that the scheduler put on the same processor as the
// one it waits for holds that one off for the whole spin (yielding instead hands the processor
// to any other runnable task for a whole time slice). A longer spin by the lane that has just
// woken the others (so that the woken lanes do not put it to sleep in turn) was tried: the
// wrapper benchmark's median got slower on a busy machine. Fewer barriers per tick do the same
// without spinning.
#define OS_LNX_LANE_BARRIER_SPIN_NS 10000ull

static u64 OS_LNX_MonotonicNs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (u64)now.tv_sec * 1000000000ull + (u64)now.tv_nsec;
}

// Mended fault: the waiters used to sleep 1 ms per poll after 64 polls, which turned every short
// wait into whole idle milliseconds on every lane (a progressive step paid it several times).
// A waiter now spins briefly, then marks the word and sleeps on its generation half until the
// last arrival, which has moved the generation on, wakes every sleeper.
void LaneBarrier(u64 lane_count) {
  Assert(lane_count > 0 && lane_count < OS_LNX_LANE_BARRIER_SLEEPER);
  u64 word = os_lnx_lane_barrier_word.load(std::memory_order_acquire);
  u32 generation;
  for (;;) {
    generation = (u32)(word >> 32);
    u32 low = (u32)word;
    u32 arrived = (low & ~OS_LNX_LANE_BARRIER_SLEEPER) + 1;
    u64 next = arrived == (u32)lane_count ? ((u64)(u32)(generation + 1) << 32) : (((u64)generation << 32) | (low + 1));
    if (os_lnx_lane_barrier_word.compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_acquire)) {
      if (arrived == (u32)lane_count) {
        if (low & OS_LNX_LANE_BARRIER_SLEEPER) {
          syscall(SYS_futex, OS_LNX_LaneBarrierGenerationAddress(), FUTEX_WAKE_PRIVATE, INT32_MAX, 0, 0, 0);
        }
        return;
      }
      break;
    }
  }
  // The spin is bounded in time, not in polls: a pause lasts from a few to over a hundred cycles
  // depending on the processor.
  u64 spin_end = OS_LNX_MonotonicNs() + OS_LNX_LANE_BARRIER_SPIN_NS;
  for (u32 polls = 1;; polls += 1) {
    _mm_pause();
    if ((u32)(os_lnx_lane_barrier_word.load(std::memory_order_acquire) >> 32) != generation) return;
    if ((polls & 31) == 0 && OS_LNX_MonotonicNs() >= spin_end) break;
  }
  word = os_lnx_lane_barrier_word.load(std::memory_order_acquire);
  while ((u32)(word >> 32) == generation) {
    if (!((u32)word & OS_LNX_LANE_BARRIER_SLEEPER)) {
      // The mark goes in only while the generation is still ours: a failed exchange (a later
      // arrival, or the last one) reloads the word and looks again.
      u64 marked = word | OS_LNX_LANE_BARRIER_SLEEPER;
      if (!os_lnx_lane_barrier_word.compare_exchange_weak(word, marked, std::memory_order_acq_rel,
                                                          std::memory_order_acquire)) {
        continue;
      }
    }
    // The kernel compares the generation under its own lock before sleeping, so a wake that
    // moves it on between the load and the sleep is never missed.
    syscall(SYS_futex, OS_LNX_LaneBarrierGenerationAddress(), FUTEX_WAIT_PRIVATE, generation, 0, 0, 0);
    word = os_lnx_lane_barrier_word.load(std::memory_order_acquire);
  }
}

u32 LaneBarrierGeneration(void) { return (u32)(os_lnx_lane_barrier_word.load(std::memory_order_acquire) >> 32); }

void OS_AddressWait(u32 *address, u32 expected) {
  syscall(SYS_futex, address, FUTEX_WAIT_PRIVATE, expected, 0, 0, 0);
}

void OS_AddressWakeAll(u32 *address) { syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, INT32_MAX, 0, 0, 0); }

b32 OS_AddressWakeOne(u32 *address) { return syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, 1, 0, 0, 0) > 0; }

////////////////////////////////
// Threads

static void OS_LNX_ThreadLetGo(OS_LNX_Entity *entity) {
  if (std::atomic_ref<u32>(entity->thread.owners).fetch_sub(1, std::memory_order_acq_rel) == 1) {
    OS_LNX_EntityRelease(entity);
  }
}

void *OS_LNX_ThreadEntry(void *raw_entity) {
  OS_LNX_Entity *entity = (OS_LNX_Entity *)raw_entity;
  OS_ThreadFunction *func = entity->thread.func;
  void *param = entity->thread.param;
  std::atomic_ref<u32>(entity->thread.thread_id).store(OS_ThreadId(), std::memory_order_relaxed);
  OS_LNX_InstallCrashAltStack();
  ThreadCtx *ctx = ThreadCtx_Alloc();
  ThreadCtx_Set(ctx);
  // A thread without a function just ends.
  if (func) func(param);
  if (ThreadCtx_Get() == ctx) ThreadCtx_Set(0);
  ThreadCtx_Release(ctx);
  OS_LNX_ReleaseCrashAltStack();
  OS_LNX_ThreadLetGo(entity);
  return 0;
}

OS_Handle OS_ThreadLaunch(OS_ThreadFunction *func, void *param) {
  OS_LNX_Entity *entity = OS_LNX_EntityAlloc(OS_LNX_EntityKind_Thread);
  entity->thread.func = func;
  entity->thread.param = param;
  entity->thread.owners = 2;
  pthread_t handle;
  if (pthread_create(&handle, 0, OS_LNX_ThreadEntry, entity) != 0) {
    OS_LNX_EntityRelease(entity);
    return OS_HandleZero();
  }
  // Only the launcher reads the handle; the thread's own share of the record is unaffected.
  entity->thread.handle = handle;
  return OS_LNX_HandleFromEntity(entity);
}

b32 OS_ThreadJoin(OS_Handle thread, u64 deadline_us) {
  if (OS_HandleIsZero(thread)) return 1;
  OS_LNX_Entity *entity = OS_LNX_EntityFromHandle(thread, OS_LNX_EntityKind_Thread);
  pthread_t handle = entity->thread.handle;
  b32 ended;
  if (deadline_us == U64Max) {
    ended = pthread_join(handle, 0) == 0;
  } else {
    u32 timeout_ms = OS_LNX_TimeoutMsFromDeadline(deadline_us);
    if (timeout_ms == 0) {
      ended = pthread_tryjoin_np(handle, 0) == 0;
    } else {
      struct timespec until = OS_LNX_TimespecAfterMs(CLOCK_REALTIME, timeout_ms);
      ended = pthread_timedjoin_np(handle, 0, &until) == 0;
    }
  }
  // A thread that runs on is detached so that the system reclaims it when it ends; the
  // record stays with it until then.
  if (!ended) pthread_detach(handle);
  OS_LNX_ThreadLetGo(entity);
  return ended;
}

u32 OS_ThreadId(void) { return (u32)gettid(); }

void OS_SetThreadName(Str8 name) {
  // The kernel keeps 15 bytes; cut at a character boundary so tools show valid UTF-8.
  u64 size = Min(name.size, (u64)15);
  if (size < name.size) {
    while (size > 0 && (name.str[size] & 0xC0) == 0x80) size -= 1;
  }
  char text[16];
  MemoryCopy(text, name.str, size);
  text[size] = 0;
  pthread_setname_np(pthread_self(), text);
}

void OS_SetThreadNameF_(Str8 name) {
  ThreadCtx *ctx = ThreadCtx_Get();
  if (ctx) {
    u64 kept = Min(name.size, (u64)THREAD_NAME_CAP);
    MemoryCopy(ctx->thread_name, name.str, kept);
    ctx->thread_name_size = kept;
  }
  OS_SetThreadName(name);
}

void OS_DebuggerThreadColor(u32 thread_id, u32 rgba) {
  (void)thread_id;
  (void)rgba;
}
