// The public read-back of a window's last finished frame: nothing before the first frame, then
// always the newest frame (also once the capture slots wrap), rows top to bottom as R, G, B, A.
#include "draw_gpu_helpers.h"

namespace frame_readback_test {
using namespace draw_test;

class FrameReadback : public DrawPixelTest {};

TEST_F(FrameReadback, NewestFrameOfAnOffscreenWindow) {
  Equip(10, 6);
  EXPECT_EQ(GPU_WindowReadLastFrame(arena, window).rgba, nullptr) << "no frame finished yet";
  EXPECT_EQ(GPU_WindowReadLastFrame(arena, 0).rgba, nullptr);
  struct Case {
    Vec4F32 color;
    Rect2F32 rect;
    u8 inside[4];
  } cases[] = {
      {{1, 0, 0, 1}, R(0, 0, 10, 6), {255, 0, 0, 255}},
      {{0, 0, 1, 1}, R(0, 0, 3, 2), {0, 0, 255, 255}},
      {{0, 1, 0, 1}, R(7, 4, 10, 6), {0, 255, 0, 255}},
      {{1, 1, 1, 1}, R(3, 0, 4, 6), {255, 255, 255, 255}},
      {{1, 0, 1, 1}, R(0, 5, 10, 6), {255, 0, 255, 255}},
      {{0, 1, 1, 1}, R(9, 0, 10, 1), {0, 255, 255, 255}},
  };
  for (const Case &c : cases) {
    DR_Bucket *bucket = Begin();
    DR_Rect(&c.rect, &c.color, 0, 0, 0);
    Frame frame = Render(bucket);
    ASSERT_EQ(frame.width, 10);
    ASSERT_EQ(frame.height, 6);
    u32 mismatches = CountMismatches(frame, 0, [&](i32 x, i32 y, u8 want[4]) {
      b32 in = x >= c.rect.x0 && x < c.rect.x1 && y >= c.rect.y0 && y < c.rect.y1;
      for (int k = 0; k < 4; k += 1) want[k] = in ? c.inside[k] : 0;
    });
    EXPECT_EQ(mismatches, 0u) << c.rect.x0 << "," << c.rect.y0;
  }
  GPU_WindowUnequip(0, window);
  EXPECT_EQ(GPU_WindowReadLastFrame(arena, window).rgba, nullptr) << "a released window has no frames";
  window = 0;
}

}  // namespace frame_readback_test
