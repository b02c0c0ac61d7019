// Frames until what a window test checks holds, and whether the picture is at rest: for the
// application's own test fixtures and for AppUnderTest alike.
#pragma once

#include <string.h>
#include <unistd.h>

#include <vector>

#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/lifecycle_state.h"
#include "tw_base/arena.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_time.h"

namespace app_test {

// Frames (each one `frame()`) until done() holds, at least one and for at most timeout_ms (a
// loaded machine's frames are slow; the limit only ends a test that would otherwise hang). True
// when it held.
template <class Frame, class Done>
bool FramesUntilWith(Frame frame, Done done, u64 timeout_ms = 30000) {
  u64 end = OS_NowMicroseconds() + timeout_ms * 1000;
  for (;;) {
    frame();
    if (done()) return true;
    if (OS_NowMicroseconds() > end) return false;
    usleep(1000);
  }
}

// True when the last frame asked for no further frame: no animation runs and nothing waits for
// the next frame.
inline bool Settled(void) { return !app_lifecycle.run_loop.frame_requested && !app_lifecycle.run_loop.timed_frames; }

// True when the program's last presented frame shows what the one read before it showed (`last`
// keeps the picture between calls; clear it to start over). The read goes on `arena` and is
// given back.
inline bool PictureRepeats(Arena *arena, std::vector<u8> &last) {
  u64 mark = ArenaPos(arena);
  GPU_Pixels shot = GPU_WindowReadLastFrame(arena, app_state->chrome->gpu_window);
  bool repeats = false;
  if (shot.rgba) {
    size_t size = (size_t)shot.width * shot.height * 4;
    repeats = last.size() == size && memcmp(last.data(), shot.rgba, size) == 0;
    last.assign(shot.rgba, shot.rgba + size);
  } else {
    last.clear();
  }
  ArenaPopTo(arena, mark);
  return repeats;
}

}  // namespace app_test
