// The async worker lanes: a fixed group of threads that sleep until woken and then run either
// one wide task on every lane or the async tick; lane barriers, the lane broadcast word and
// the even row split that lane-shared work uses.
#pragma once

#include "tw_base/cmdline.h"
#include "tw_base/thread_ctx.h"

typedef void Async_TaskFn(void *arg);
// A layer's share of the async tick; run by every lane together.
typedef void Async_TickFn(void);

// The layers above the base register their ticks at start-up; a cycle runs them in this
// order, then flushes each lane's log.
enum AsyncTickSlot {
  AsyncTickSlot_ArtifactCache,
  AsyncTickSlot_Content,
  AsyncTickSlot_FileStreams,
  AsyncTickSlot_Count,
};

#define ASYNC_WAKE_POLL_US 1000000ull
#define ASYNC_TASK_POLL_US 10000000ull
#define ASYNC_DEFAULT_LANE_CAP 2
#define ASYNC_HAND_OFF_SLOTS 64

// Returns the tick the slot held before.
Async_TickFn *Async_RegisterTick(AsyncTickSlot slot, Async_TickFn *tick);

// Lanes: "async_thread_count" when given and parsable, else the processor count minus one
// capped at 2; an unparsable value gives the processor count minus one. At least 1, and
// never more than the processor count, so a bad preference cannot start a thread flood.
u64 Async_LaneCountFromCmdLine(CmdLine *cmd_line, u64 processor_count);

// Starts the lanes once (cmd_line may be null); does nothing while they run.
void Async_Init(CmdLine *cmd_line);
// Stops and joins the lanes; does nothing when none run.
void Async_Shutdown(void);
// The running lane count; 0 while the lanes are stopped.
u64 Async_LaneCount(void);
// Runs the task on every lane at once and returns when all are done; with at most one lane
// it runs on the calling thread. Called from one thread only, never from a lane.
void Async_WideInvoke(Async_TaskFn *task, void *arg);
// Starts a cycle; urgent also asks the artifact tick to cut its normal batch short.
void Async_Wake(b32 urgent);
// Asks for another cycle without taking the wake lock; only for code running in a cycle.
void Async_RequestCycle(void);
b32 Async_UrgentFlag(void);

// Work beside the thread that watches it (on the lanes, or a reader thread) telling it that
// something it publishes changed: rows of an image arrived, a creation or a read ended. The
// registered function runs on the reporting thread, so it is quick and takes no lock a lane may
// hold; with none registered a report does nothing.
typedef void Async_ProgressFn(void);
// Returns the function registered before.
Async_ProgressFn *Async_SetProgressFn(Async_ProgressFn *fn);
void Async_ReportProgress(void);

////////////////////////////////
// Lane groups. Every lane of a group calls these the same number of times with the same
// arguments, also on failure paths: a lane that leaves early holds the others at the barrier.

// The barrier of the calling thread's group; nothing with one lane.
void LaneSync(void);
// Lane 0's value, on every lane of the group.
u64 LaneBroadcastU64(u64 value);
// Lane 0's value, on every lane of the group, without a meeting: lane 0 leaves it and goes on at
// once, the other lanes wait only for lane 0. Lane 0 may run ahead of lanes that sleep through
// its work, so what the value points to must stay put until the group next meets at a barrier
// (or, for records used in turn, until every lane has taken later hand-offs: lane 0 makes
// hand-off n only once every lane has taken hand-off n - ASYNC_HAND_OFF_SLOTS, and waits for
// that alone).
u64 LaneHandOffU64(u64 value);
// How many hand-offs lane 0 has made so far. With LaneHandOffAwait, lane 0 learns when every
// lane has left work that it began before taking a later hand-off.
u32 LaneHandOffMade(void);
// On lane 0: waits until every lane of the group has taken the first `made` hand-offs (a count
// that LaneHandOffMade gave); they take them in order, so each has then left whatever it did
// before it took the last of them. Nothing with one lane.
void LaneHandOffAwait(u32 made);
// Work cut into pieces that the lanes of a group take as they arrive: lane 0 waits only for
// pieces being worked on, never for a lane still waking (it does every piece itself if need be).
// Lane 0 zeroes the record before it hands it off; a lane that arrives after the last piece was
// taken finds nothing to do, so the record must stay put until every lane has left it.
struct LaneClaims {
  u32 next;      // atomic: pieces taken (may run past the count)
  u32 done;      // atomic: pieces finished
  u32 sleepers;  // atomic: lanes asleep waiting for done to reach the count
};
// Takes the next of `count` pieces into *piece; false once all are taken.
b32 LaneClaimNext(LaneClaims *claims, u32 count, u32 *piece);
// Counts a taken piece finished; the last wakes the lanes waiting for all of them.
void LaneClaimDone(LaneClaims *claims, u32 count);
// Returns once all `count` pieces are finished.
void LaneClaimsAwait(LaneClaims *claims, u32 count);

// True on every lane when any lane passed true: how a failure on one lane reaches them all.
b32 LaneAnyTrue(b32 value);

// The share of n items of lane idx in a group of count lanes: n / count consecutive items
// starting at idx * (n / count) + min(idx, n mod count), one more when idx < n mod count.
Rng1U64 LaneRangeOf(u64 n, u64 lane_idx, u64 lane_count);
Rng1U64 LaneRange(u64 n);

// Narrows the calling thread to a group of one (index 0, no barrier, the given private
// broadcast slot) for work that lane 0 does alone; returns the context to restore.
LaneCtx LaneCtxBeginSingle(u64 *private_slot);
void LaneCtxRestore(LaneCtx saved);
