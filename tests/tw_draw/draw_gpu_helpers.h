// Pixel-test helpers: the device on the software adapter, an offscreen window, one recorded
// bucket executed as a frame and read back through the public read-back, and the CPU side of
// the colour pipeline.
#pragma once

#include <cmath>

#include "draw_test_helpers.h"
#include "tw_gpu/device/vulkan/gpu_vk_passes.h"

namespace draw_test {

// Linear to the 8-bit sRGB value the target stores, and back.
inline u8 SrgbByte(f32 linear) {
  linear = std::fmin(std::fmax(linear, 0.0f), 1.0f);
  f32 s = linear < 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return (u8)std::lround(s * 255.0f);
}

inline f32 LinearFromByte(u8 byte) {
  f32 c = byte / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// RGBA bytes of a read-back frame, row by row.
struct Frame {
  i32 width;
  i32 height;
  u8 *pixels;
  const u8 *At(i32 x, i32 y) const { return pixels + 4 * ((u64)y * (u64)width + (u64)x); }
};

// A straight colour drawn over transparent black with the default blend, as the target keeps
// it: rgb x alpha in linear light, then sRGB; alpha as it is.
inline void ExpectedOverTransparent(f32 r, f32 g, f32 b, f32 a, u8 out[4]) {
  out[0] = SrgbByte(r * a);
  out[1] = SrgbByte(g * a);
  out[2] = SrgbByte(b * a);
  out[3] = (u8)std::lround(std::fmin(std::fmax(a, 0.0f), 1.0f) * 255.0f);
}

class DrawPixelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GPU_Init(); }
  static void TearDownTestSuite() { GPU_Shutdown(); }

  Log *log = 0;
  Arena *arena = 0;
  GPU_VK_NativeWindow native = {};
  GPU_Window window = 0;

  void SetUp() override {
    log = LogAlloc();
    ThreadLog_Set(log);
    arena = ArenaAllocDefault();
  }
  void TearDown() override {
    if (window) GPU_WindowUnequip(0, window);
    ArenaRelease(arena);
    ThreadLog_Set(0);
    LogRelease(log);
  }

  void Equip(i32 width, i32 height) {
    // No native window: offscreen targets of this size.
    native = GPU_VK_NativeWindow{0, 0, width, height, 0};
    window = GPU_VK_WindowEquipNative(native);
    ASSERT_NE(window, 0u);
  }

  // Starts a draw frame with a fresh bucket; draw, then call Render.
  DR_Bucket *Begin(void) { return BeginFrameWithBucket(); }

  // Executes the bucket as one frame of the window and reads the frame back.
  Frame Render(DR_Bucket *bucket) {
    GPU_VK_WindowBeginFrameNative(native, window);
    DR_SubmitBucket(0, window, bucket);
    GPU_VK_WindowEndFrameNative(window);
    return ReadLastFrame();
  }

  Frame ReadLastFrame(void) {
    GPU_Pixels pixels = GPU_WindowReadLastFrame(arena, window);
    EXPECT_NE(pixels.rgba, nullptr);
    return Frame{pixels.width, pixels.height, pixels.rgba};
  }

  u64 CountLogLines(const char *needle) {
    u64 count = 0;
    Str8 n = Str8C(needle);
    for (LogRecord *r = log->first; r; r = r->next) {
      if (Str8FindNeedle(r->message, 0, n, 0) < r->message.size) count += 1;
    }
    return count;
  }
};

// Counts pixels of the frame whose channels differ from the expected ones by more than the
// tolerance; expected gives the four bytes of (x, y).
template <typename Expected>
inline u32 CountMismatches(const Frame &frame, i32 tolerance, Expected expected, u32 report_limit = 5) {
  u32 mismatches = 0;
  for (i32 y = 0; y < frame.height; y += 1) {
    for (i32 x = 0; x < frame.width; x += 1) {
      u8 want[4];
      expected(x, y, want);
      const u8 *got = frame.At(x, y);
      b32 bad = 0;
      for (int c = 0; c < 4; c += 1) bad |= std::abs((int)got[c] - (int)want[c]) > tolerance;
      if (bad) {
        if (mismatches < report_limit) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is (" << (int)got[0] << ", " << (int)got[1] << ", " << (int)got[2] << ", "
                        << (int)got[3] << "), expected (" << (int)want[0] << ", " << (int)want[1] << ", " << (int)want[2] << ", "
                        << (int)want[3] << ")";
        }
        mismatches += 1;
      }
    }
  }
  return mismatches;
}

}  // namespace draw_test
