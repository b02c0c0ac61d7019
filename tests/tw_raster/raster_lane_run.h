// Decoding on every lane of the running group at once, for tests that compare a lane group's
// result with the single-lane one.
#pragma once

#include "tw_base/async.h"
#include "tw_protocols/raster/raster_dispatch.h"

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

}  // namespace lane_test
