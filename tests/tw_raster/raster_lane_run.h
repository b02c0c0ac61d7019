// Decoding on every lane of the running group at once, for tests that compare a lane group's
// result with the single-lane one.
#pragma once

#include "tw_base/async.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_view.h"

namespace lane_test {

// images[i] is lane i's result; every lane calls the decoder with the same arguments.
struct DecodeRun {
  RasterDecodeFn *decode;
  Str8 bytes;
  Arena *arena;
  RasterImage images[16];
};

inline void DecodeRunTask(void *arg) {
  DecodeRun *run = (DecodeRun *)arg;
  RasterImage image;
  run->decode(&image, run->arena, run->bytes);
  run->images[LaneIdx()] = image;
}

inline void DecodeOnLanes(DecodeRun *run) { Async_WideInvoke(DecodeRunTask, run); }

// A stepwise decoder's lane step called on every lane of the group, as the artifact wrapper
// calls it (only lane 0 gets the arena), until lane 0's step ends, or for at most stop_after
// steps when that is not 0.
struct StepRun {
  RasterProgressiveStepFn *step;
  void *state;
  Arena *arena;
  Str8 bytes;
  RasterImageView view;
  RasterImage image;
  u32 cancel;
  u32 stop_after;
  u32 steps;  // lane 0's count
};

inline void StepRunTask(void *arg) {
  StepRun *run = (StepRun *)arg;
  u32 steps = 0;
  for (b32 ended = 0; !ended && steps < 100 && (run->stop_after == 0 || steps < run->stop_after); steps++) {
    ended = run->step(run->state, LaneIdx() == 0 ? run->arena : 0, run->bytes, &run->view, &run->image, &run->cancel);
    // Lane 0's outcome: a step lane 0 takes alone may end early on the others.
    ended = (b32)LaneBroadcastU64(ended);
  }
  if (LaneIdx() == 0) run->steps = steps;
}

inline void StepOnLanes(StepRun *run) { Async_WideInvoke(StepRunTask, run); }

}  // namespace lane_test
