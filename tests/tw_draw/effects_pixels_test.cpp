// Backdrop effects and pass order on the software adapter: blur against a CPU separable
// Gaussian of the same weights, invert against the inverted frame, long invert chains, the
// invert pass running last, the driver's heap over frames of moving effects, and the glyph
// passes' quad index buffer.
#include "draw_gpu_helpers.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator, which takes every malloc in the process; g++ ships no header of it.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace effects_pixels_test {
using namespace draw_test;

TEST(BlurWeights, TableEntriesAndTaps) {
  f32 entries[32][4];
  EXPECT_EQ(GPU_VK_BlurWeights(1.0f, entries), 1u);
  EXPECT_EQ(entries[0][0], 1.0f);
  EXPECT_EQ(entries[1][0], 0.0f);
  // Radius 1.5: two taps, but w[0] is above 1, so only the unit entry.
  EXPECT_EQ(GPU_VK_BlurWeights(1.5f, entries), 2u);
  EXPECT_EQ(entries[0][0], 1.0f);
  EXPECT_EQ(entries[1][0], 0.0f);
  EXPECT_EQ(GPU_VK_BlurWeights(80.0f, entries), 32u);
  f32 entries63[32][4];
  GPU_VK_BlurWeights(63.0f, entries63);
  EXPECT_EQ(memcmp(entries, entries63, sizeof entries), 0);
  // Radius 6: sigma 2.5, six taps merged into pairs (1, 2), (3, 4), (5, 6).
  EXPECT_EQ(GPU_VK_BlurWeights(6.0f, entries), 4u);
  f32 sigma = 2.5f, norm = 1.0f / std::sqrt(sigma * 6.2831855f * sigma);
  auto w = [&](int i) { return i < 6 ? norm * std::pow(2.7182817f, -(f32)(i * i) / (2 * sigma * sigma)) : 0.0f; };
  EXPECT_FLOAT_EQ(entries[0][0], w(0));
  EXPECT_FLOAT_EQ(entries[1][0], w(1) + w(2));
  EXPECT_FLOAT_EQ(entries[1][1], 1 + w(2) / (w(1) + w(2)));
  EXPECT_FLOAT_EQ(entries[3][0], w(5));
  EXPECT_FLOAT_EQ(entries[3][1], 5.0f);
}

class EffectsPixels : public DrawPixelTest {
 protected:
  // An opaque scene with edges to blur or invert.
  void DrawScene(void) {
    Vec4F32 background = {0.1f, 0.1f, 0.12f, 1}, white = {1, 1, 1, 1}, orange = {1, 0.45f, 0.05f, 1};
    Rect2F32 all = R(0, 0, 96, 64), square = R(20, 14, 44, 40), bar = R(50, 8, 58, 58);
    DR_Rect(&all, &background, 0, 0, 0);
    DR_Rect(&square, &white, 0, 0, 0);
    DR_Rect(&bar, &orange, 0, 0, 0);
  }
};

TEST_F(EffectsPixels, BlurMatchesASeparableGaussianOfTheSameWeights) {
  Equip(96, 64);
  DR_Bucket *plain_bucket = Begin();
  DrawScene();
  Frame plain = Render(plain_bucket);
  DR_Bucket *bucket = Begin();
  DrawScene();
  Rect2F32 area = R(30, 10, 70, 50);
  f32 radius = 6;
  DR_Blur(&area, radius, 0);
  Frame blurred = Render(bucket);

  // The CPU reference: the blur's own weights at whole-pixel taps, horizontal then vertical, in
  // linear light, with the frame's edges clamped.
  f32 w[8] = {};
  f32 sigma = (radius - 1) * 0.5f, norm = 1.0f / std::sqrt(sigma * 6.2831855f * sigma);
  for (int i = 0; i < 6; i += 1) w[i] = norm * std::pow(2.7182817f, -(f32)(i * i) / (2 * sigma * sigma));
  i32 W = plain.width, H = plain.height;
  static f32 linear[64][96][3], horizontal[64][96][3];
  for (i32 y = 0; y < H; y += 1) {
    for (i32 x = 0; x < W; x += 1) {
      for (int c = 0; c < 3; c += 1) linear[y][x][c] = LinearFromByte(plain.At(x, y)[c]);
    }
  }
  auto clampi = [](i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); };
  for (i32 y = 0; y < H; y += 1) {
    for (i32 x = 0; x < W; x += 1) {
      for (int c = 0; c < 3; c += 1) {
        f32 sum = w[0] * linear[y][x][c];
        for (i32 i = 1; i < 6; i += 1) sum += w[i] * (linear[y][clampi(x - i, 0, W - 1)][c] + linear[y][clampi(x + i, 0, W - 1)][c]);
        horizontal[y][x][c] = sum;
      }
    }
  }
  u32 mismatches = 0;
  for (i32 y = 0; y < H; y += 1) {
    for (i32 x = 0; x < W; x += 1) {
      b32 inside = x >= 30 && x < 70 && y >= 10 && y < 50;
      for (int c = 0; c < 3; c += 1) {
        f32 want = LinearFromByte(plain.At(x, y)[c]);
        if (inside) {
          want = w[0] * horizontal[y][x][c];
          for (i32 i = 1; i < 6; i += 1) want += w[i] * (horizontal[clampi(y - i, 0, H - 1)][x][c] + horizontal[clampi(y + i, 0, H - 1)][x][c]);
        }
        // The scratch target keeps linear values in 8 bits, as the horizontal pass writes them.
        f32 got = LinearFromByte(blurred.At(x, y)[c]);
        if (std::fabs(got - want) > 0.006f && mismatches++ < 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": " << got << " against " << want;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(EffectsPixels, InvertFlipsTheFrameInSrgbTermsWithStrength) {
  Equip(96, 64);
  DR_Bucket *bucket = Begin();
  DrawScene();
  Rect2F32 full = R(10, 10, 40, 30), half = R(50, 30, 90, 60);
  DR_Invert(&full, 0, 1, 0, 0);
  DR_Invert(&half, 0, 0.5f, 0, 0);
  Frame frame = Render(bucket);
  DR_Bucket *plain_bucket = Begin();
  DrawScene();
  Frame plain = Render(plain_bucket);
  u32 mismatches = CountMismatches(frame, 2, [&](i32 x, i32 y, u8 out[4]) {
    const u8 *p = plain.At(x, y);
    MemoryCopy(out, p, 4);
    b32 in_full = x >= 10 && x < 40 && y >= 10 && y < 30, in_half = x >= 50 && x < 90 && y >= 30 && y < 60;
    for (int c = 0; c < 3; c += 1) {
      if (in_full) out[c] = (u8)(255 - p[c]);
      if (in_half) out[c] = SrgbByte(0.5f * LinearFromByte((u8)(255 - p[c])) + 0.5f * LinearFromByte(p[c]));
    }
  });
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(EffectsPixels, CrosshairInvertLiftsMidGreysAwayFromThemselves) {
  // Effect 2 inverts black and white as effect 0 does, but moves a mid grey, which plain
  // inversion leaves almost unchanged, well away from itself.
  Equip(30, 4);
  DR_Bucket *bucket = Begin();
  Vec4F32 greys[3] = {{0, 0, 0, 1}, {0.2140411f, 0.2140411f, 0.2140411f, 1}, {1, 1, 1, 1}};  // sRGB 0, 128, 255
  for (u32 i = 0; i < 3; i += 1) {
    Rect2F32 r = R((f32)(10 * i), 0, (f32)(10 * i + 10), 4);
    DR_Rect(&r, &greys[i], 0, 0, 0);
  }
  Rect2F32 all = R(0, 0, 30, 4);
  DR_Invert(&all, 2, 1, 0, 0);
  Frame frame = Render(bucket);
  EXPECT_NEAR(frame.At(5, 2)[0], 255, 2);
  EXPECT_GT(std::abs((int)frame.At(15, 2)[0] - 128), 60);
  EXPECT_LT(frame.At(25, 2)[0], 90);
}

TEST_F(EffectsPixels, InvertPassesRunAfterEveryOtherPass) {
  Equip(32, 16);
  DR_Bucket *bucket = Begin();
  Vec4F32 red = {1, 0, 0, 1}, green = {0, 1, 0, 1};
  Rect2F32 all = R(0, 0, 32, 16), left = R(0, 0, 16, 16);
  DR_Rect(&all, &red, 0, 0, 0);
  DR_Invert(&left, 0, 1, 0, 0);
  DR_Rect(&left, &green, 0, 0, 0);  // recorded after the invert, drawn before it
  ASSERT_EQ(PassCount(bucket), 3u);
  Frame frame = Render(bucket);
  u32 mismatches = CountMismatches(frame, 1, [&](i32 x, i32, u8 out[4]) {
    // Green inverted is magenta; the right half stays red.
    out[0] = 255, out[1] = 0, out[2] = x < 16 ? 255 : 0, out[3] = 255;
  });
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(EffectsPixels, LongInvertChainsCopyTheirRegionsInBatches) {
  Equip(96, 64);
  DR_Bucket *bucket = Begin();
  DrawScene();
  // 130 records: the first 128 fill the frame's top rows in 4 x 4 cells; record 129 lies on
  // record 1 (inverting it back), record 130 on fresh pixels of the bottom row.
  for (u32 i = 0; i < 128; i += 1) {
    Rect2F32 cell = R((f32)(4 * (i % 24)), (f32)(4 * (i / 24)), (f32)(4 * (i % 24) + 4), (f32)(4 * (i / 24) + 4));
    DR_Invert(&cell, 0, 1, 0, 0);
  }
  Rect2F32 again = R(0, 0, 4, 4), fresh = R(88, 56, 92, 60);
  DR_Invert(&again, 0, 1, 0, 0);
  DR_Invert(&fresh, 0, 1, 0, 0);
  Frame frame = Render(bucket);
  DR_Bucket *plain_bucket = Begin();
  DrawScene();
  Frame plain = Render(plain_bucket);
  u32 mismatches = CountMismatches(frame, 2, [&](i32 x, i32 y, u8 out[4]) {
    const u8 *p = plain.At(x, y);
    MemoryCopy(out, p, 4);
    u32 cell = (u32)(y / 4) * 24 + (u32)(x / 4);
    b32 inverted = (y < 24 && cell < 128 && !(x < 4 && y < 4)) || (x >= 88 && x < 92 && y >= 56 && y < 60);
    if (inverted) {
      for (int c = 0; c < 3; c += 1) out[c] = (u8)(255 - p[c]);
    }
  });
  EXPECT_EQ(mismatches, 0u);
}

// Bytes the process has taken from malloc and not freed, the driver's included.
static u64 HeapBytesInUse(void) {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

TEST_F(EffectsPixels, MovingEffectsKeepTheDriversHeapFlatOverFrames) {
  // Every frame moves the effects, so each draw's constants differ from the last frame's. A
  // shader that branches on one of them is compiled again by lavapipe at each such draw and
  // the copy kept: the heap grew by about a megabyte a frame under the crosshair's inversion.
  Equip(96, 64);
  auto frame = [&](u32 i) {
    DR_Bucket *bucket = Begin();
    DrawScene();
    f32 dx = (f32)(i % 16);
    Rect2F32 line = R(dx, 0, dx + 1, 64), band = R(10, 20 + dx, 80, 24 + dx), area = R(30, 10, 70, 50);
    DR_Invert(&line, 2, 1, 0, 0);
    DR_Invert(&band, 0, 0.5f + 0.02f * dx, 4, 1.5f);
    DR_Blur(&area, 2.0f + dx, 4);
    Render(bucket);
  };
  for (u32 i = 0; i < 4; i += 1) frame(i);
  u64 before = HeapBytesInUse();
  for (u32 i = 4; i < 36; i += 1) frame(i);
  i64 growth = (i64)HeapBytesInUse() - (i64)before;
  EXPECT_LT(growth, (i64)MB(1)) << "32 frames took " << growth << " bytes";
}

// The window-sized images beside the frame's target are made by the passes that read them: a
// frame of plain draws has none, an invert adds the backdrop, a blur its scratch target; the
// 3-D depth buffer is one image shared by the frame slots.
TEST_F(EffectsPixels, WindowSizedImagesAreMadeOnlyByThePassesThatNeedThem) {
  Equip(96, 64);
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(window);
  ASSERT_NE(w, nullptr);
  for (int frame = 0; frame < 4; frame += 1) {
    DR_Bucket *bucket = Begin();
    DrawScene();
    Render(bucket);
  }
  EXPECT_EQ(GPU_VK_TextureFromHandle(w->backdrop_texture), nullptr);
  EXPECT_EQ(GPU_VK_TextureFromHandle(w->scratch_target), nullptr);
  EXPECT_EQ(w->depth_buffer.image, (VkImage)0);

  DR_Bucket *bucket = Begin();
  DrawScene();
  Rect2F32 area = R(10, 10, 40, 30);
  DR_Invert(&area, 0, 1, 0, 0);
  Render(bucket);
  GPU_VK_Resource *backdrop = GPU_VK_TextureFromHandle(w->backdrop_texture);
  ASSERT_NE(backdrop, nullptr);
  EXPECT_EQ(backdrop->width, 96u);
  EXPECT_EQ(backdrop->height, 64u);
  EXPECT_EQ(GPU_VK_TextureFromHandle(w->scratch_target), nullptr);

  bucket = Begin();
  DrawScene();
  DR_Blur(&area, 6, 0);
  Render(bucket);
  EXPECT_NE(GPU_VK_TextureFromHandle(w->scratch_target), nullptr);
  EXPECT_EQ(w->depth_buffer.image, (VkImage)0);
}

TEST_F(EffectsPixels, QuadIndexBufferGrowsAtLeastDoublingAndDefersTheOldOne) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Resource *first = GPU_VK_QuadIndexBuffer(300);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(s->quad_index_capacity, 300u);
  EXPECT_EQ(first->stride, 1800u);
  GPU_VK_Resource *grown = GPU_VK_QuadIndexBuffer(1000);
  EXPECT_EQ(s->quad_index_capacity, 1000u);
  EXPECT_NE(grown, first);
  b32 deferred = 0;
  for (GPU_VK_Resource *r = s->deferred[s->deferred_counter]; r; r = r->link) deferred |= r == first;
  EXPECT_TRUE(deferred);  // released only once the frames that may use it are done
  EXPECT_EQ(GPU_VK_QuadIndexBuffer(400), grown);
  EXPECT_EQ(GPU_VK_QuadIndexBuffer(1100), s->quad_index_buffer);
  EXPECT_EQ(s->quad_index_capacity, 2000u);
  GPU_WaitIdle();
}

}  // namespace effects_pixels_test
