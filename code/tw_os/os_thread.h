// Threads, mutexes, read/write mutexes, condition variables and barriers handed out as
// OS_Handles into the process-wide entity pool; thread naming and the lane barrier.
#pragma once

#include "tw_base/thread_ctx.h"
#include "tw_base/fmt.h"
#include "tw_base/str8.h"

typedef void OS_ThreadFunction(void *param);

inline OS_Handle OS_HandleZero(void) { return OS_Handle{{0}}; }
inline b32 OS_HandleIsZero(OS_Handle handle) { return handle.u64s[0] == 0; }

// Mutexes (not recursive).
OS_Handle OS_MutexAlloc(void);
void OS_MutexRelease(OS_Handle mutex);
void OS_MutexTake(OS_Handle mutex);
// True when the mutex was free and is now held.
b32 OS_MutexTryTake(OS_Handle mutex);
void OS_MutexDrop(OS_Handle mutex);

// Read/write mutexes; a waiting writer holds back new readers.
OS_Handle OS_RWMutexAlloc(void);
void OS_RWMutexRelease(OS_Handle rw_mutex);
void OS_RWMutexTakeShared(OS_Handle rw_mutex);
void OS_RWMutexDropShared(OS_Handle rw_mutex);
void OS_RWMutexTakeExclusive(OS_Handle rw_mutex);
void OS_RWMutexDropExclusive(OS_Handle rw_mutex);

// Condition variables. A wait drops the lock, sleeps until a broadcast or the deadline
// (microseconds of OS_NowMicroseconds; U64Max waits without one; a deadline already passed
// does not sleep) and takes the lock again. True when woken by a broadcast. Spurious
// returns are possible: callers test their condition in a loop.
OS_Handle OS_CondVarAlloc(void);
void OS_CondVarRelease(OS_Handle cond_var);
b32 OS_CondVarWait(OS_Handle cond_var, OS_Handle mutex, u64 deadline_us);
// The read/write mutex must be held exclusively.
b32 OS_CondVarWaitRW(OS_Handle cond_var, OS_Handle rw_mutex, u64 deadline_us);
void OS_CondVarBroadcast(OS_Handle cond_var);

// Barriers for a fixed number of threads; zero handle when the count is not usable.
OS_Handle OS_BarrierAlloc(u64 count);
void OS_BarrierRelease(OS_Handle barrier);
void OS_BarrierWait(OS_Handle barrier);

// Lane groups meet here: returns once lane_count threads have called it. One process-wide word
// of arrivals and generation; a waiter spins briefly, then sleeps on the word until the last
// arrival wakes it.
void LaneBarrier(u64 lane_count);
// The number of lane barriers completed so far: the same on every lane of a group between two
// barriers.
u32 LaneBarrierGeneration(void);

// Waiting on a word: OS_AddressWait sleeps while *address holds `expected`, until a wake on the
// address (it may also return early; callers test their condition in a loop).
void OS_AddressWait(u32 *address, u32 expected);
void OS_AddressWakeAll(u32 *address);
// Wakes at most one waiter: a cheaper call for a waker that must not stall, when the woken waiter
// wakes the rest. Says whether a waiter was woken (none may be asleep on the word yet).
b32 OS_AddressWakeOne(u32 *address);

// Threads. The new thread gets its own ThreadCtx for the life of the function.
OS_Handle OS_ThreadLaunch(OS_ThreadFunction *func, void *param);
// Waits for the thread until the deadline (U64Max: no deadline; 0: just looks) and gives up
// the handle either way; a thread still running then runs on detached. True when the thread
// had ended (also for a zero handle).
b32 OS_ThreadJoin(OS_Handle thread, u64 deadline_us);
u32 OS_ThreadId(void);

// Names the calling thread for the system (which keeps at most 15 bytes).
void OS_SetThreadName(Str8 name);
// Keeps the first THREAD_NAME_CAP bytes in the thread's context and passes the whole name on
// to OS_SetThreadName.
void OS_SetThreadNameF_(Str8 name);
template <class... A>
inline void OS_SetThreadNameF(FmtArg<A...> fmt, A... args) {
  TempArena scratch = ScratchBegin(0, 0);
  OS_SetThreadNameF_(PushStr8F<A...>(scratch.arena, fmt, args...));
  ScratchEnd(scratch);
}
// Debuggers that take thread colours have no Linux counterpart; kept so callers compile.
void OS_DebuggerThreadColor(u32 thread_id, u32 rgba);
