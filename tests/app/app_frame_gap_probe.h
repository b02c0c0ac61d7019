// Frame-gap probe: runs the application's frames as its run loop does while something animates
// (every frame asked for at once) and records the longest time between two presented frames,
// counting whatever happens between two frames (a call the test makes itself included). Plain
// code over the application's frame, so tests and benchmarks share it.
#pragma once

#include <string.h>

#include <fstream>
#include <string>

#include "apps/orlet/frame.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/lifecycle_state.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_time.h"

namespace app_test {

struct FrameGapProbe {
  u64 presented = 0;       // frames presented since the last Reset
  u64 longest_gap_us = 0;  // longest time between two of them (or from Reset to the first)
  u64 last_present_us = 0;

  // Measuring starts now: the time until the next present counts as a gap.
  void Reset() {
    presented = 0;
    longest_gap_us = 0;
    last_present_us = OS_NowMicroseconds();
  }

  // One frame, asked for as an animation asks; returns App_Frame's quit answer.
  u32 Frame() {
    if (!last_present_us) Reset();
    app_lifecycle.run_loop.frame_requested = 1;
    FNT_BeginFrame();
    u32 quit = App_Frame();
    AppState *state = app_state;
    b32 shown = state && state->chrome->window && state->chrome->window_shown && !state->chrome->window->minimized && state->chrome->gpu_window &&
                !GPU_WindowFrameSkipped(state->chrome->gpu_window);
    if (shown) {
      u64 now = OS_NowMicroseconds();
      if (now - last_present_us > longest_gap_us) longest_gap_us = now - last_present_us;
      last_present_us = now;
      presented += 1;
    }
    return quit;
  }

  // Frames until done() holds (checked after each frame) or timeout_us passed; true when done.
  // A frame that answers quit ends the run too (false unless done).
  template <class Done>
  bool FramesUntil(u64 timeout_us, Done done) {
    u64 end = OS_NowMicroseconds() + timeout_us;
    while (OS_NowMicroseconds() < end) {
      u32 quit = Frame();
      if (done()) return true;
      if (quit) return false;
    }
    return false;
  }

  // Frames for the whole duration.
  void FramesFor(u64 duration_us) {
    FramesUntil(duration_us, [] { return false; });
  }
};

// A photo-like image as a binary PPM at the path (smooth ramps, noise and a checker of blocks),
// for scenes that need a large image without a fixture. False when it could not be written.
inline bool WriteLargePhotoPpm(const std::string &path, u32 w, u32 h) {
  std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::string bytes(header.size() + (size_t)w * h * 3, 0);
  memcpy(&bytes[0], header.data(), header.size());
  u32 seed = 12345;
  u8 *px = (u8 *)&bytes[header.size()];
  for (u32 y = 0; y < h; y += 1) {
    for (u32 x = 0; x < w; x += 1, px += 3) {
      seed = seed * 1664525u + 1013904223u;
      u32 noise = seed >> 27;
      px[0] = (u8)(x * 255 / w + noise);
      px[1] = (u8)(y * 255 / h + noise);
      px[2] = (u8)(((x / 400 + y / 300) & 1) ? 200 : 40);
    }
  }
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), (std::streamsize)bytes.size());
  return (bool)out;
}

}  // namespace app_test
