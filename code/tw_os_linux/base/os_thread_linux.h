// The Linux OS entity records behind OS_Handle, the pool that recycles them, the deadline
// conversion of the timed waits and the lane barrier word.
#pragma once

#include <pthread.h>

#include <atomic>

#include "tw_os/os_thread.h"

enum OS_LNX_EntityKind : u32 {
  OS_LNX_EntityKind_Null = 0,
  OS_LNX_EntityKind_Thread = 1,
  OS_LNX_EntityKind_Mutex = 2,
  OS_LNX_EntityKind_RWMutex = 3,
  OS_LNX_EntityKind_CondVar = 4,
  OS_LNX_EntityKind_Barrier = 5,
};

struct OS_LNX_ThreadPayload {
  OS_ThreadFunction *func;
  void *param;
  pthread_t handle;
  u32 thread_id;  // written by the thread itself
  // The launcher and the thread each own the record; the last one to let go returns it to
  // the pool, so a join that gives up early never frees it under the running thread.
  u32 owners;
};

// The condition variable counts broadcasts under its own mutex; a waiter notes the count
// before it drops the caller's lock, so one wait works with mutexes and read/write mutexes.
struct OS_LNX_CondVarPayload {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  u64 broadcast_count;
};

struct OS_LNX_Entity {
  OS_LNX_Entity *next;
  u32 kind;
  union {
    OS_LNX_ThreadPayload thread;
    pthread_mutex_t mutex;
    pthread_rwlock_t rw_mutex;
    OS_LNX_CondVarPayload cond_var;
    pthread_barrier_t barrier;
  };
};

// A zeroed record of the kind, from the free list or the entity arena.
OS_LNX_Entity *OS_LNX_EntityAlloc(u32 kind);
// Any thread may return a record.
void OS_LNX_EntityRelease(OS_LNX_Entity *entity);

// Milliseconds left until the deadline, rounded up; 0 when it has passed; U32Max for U64Max.
u32 OS_LNX_TimeoutMsFromDeadline(u64 deadline_us);
// The same against a given clock reading.
u32 OS_LNX_TimeoutMsBetween(u64 now_us, u64 deadline_us);

// The thread start trampoline; the argument is the thread's entity.
void *OS_LNX_ThreadEntry(void *entity);

// Low 32 bits: lanes arrived at the current barrier; high 32 bits: the barrier generation.
extern std::atomic<u64> os_lnx_lane_barrier_word;
