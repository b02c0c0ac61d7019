// GPU windows offscreen: frames clear to transparent black, a drawn frame reads back through the
// crash captures as PNG, the capture ring keeps the last four frames, backdrop copies, depth
// buffers and the pass-region and scissor rules.
#include <stb_image.h>

#include "gpu_test_helpers.h"
#include "tw_crash_report/crash_report.h"

namespace gpu_window_test {

using gpu_test::DrawFullTriangle;
using gpu_test::GpuTest;

struct Capture {
  u64 serial;
  u32 width;
  u32 height;
  u8 *rgba;  // decoded, stbi_image_free
};

static Capture DecodeCapture(Str8 body) {
  Capture c = {};
  if (body.size < 24) return c;
  u32 header[4];
  MemoryCopy(&c.serial, body.str, 8);
  MemoryCopy(header, body.str + 8, 16);
  c.width = header[0];
  c.height = header[1];
  EXPECT_EQ((u64)header[2], body.size - 24);
  EXPECT_EQ(header[3], 0u);
  int w = 0, h = 0, n = 0;
  c.rgba = stbi_load_from_memory(body.str + 24, (int)(body.size - 24), &w, &h, &n, 4);
  EXPECT_EQ((u32)w, c.width);
  EXPECT_EQ((u32)h, c.height);
  return c;
}

class GpuWindowTest : public GpuTest {
 protected:
  GPU_VK_NativeWindow native = {0, 0, 8, 6, 0};
  GPU_Window window = 0;
  GPU_VK_Window *w = 0;
  Arena *arena = 0;
  void SetUp() override {
    GpuTest::SetUp();
    window = GPU_VK_WindowEquipNative(native);
    w = GPU_VK_WindowFromHandle(window);
    arena = ArenaAllocDefault();
  }
  void TearDown() override {
    ArenaRelease(arena);
    GPU_WindowUnequip(0, window);
    GpuTest::TearDown();
  }
};

TEST_F(GpuWindowTest, OffscreenFrameClearsAndReadsBack) {
  ASSERT_TRUE(w->offscreen);
  EXPECT_EQ(w->width, 8);
  EXPECT_EQ(w->height, 6);
  EXPECT_EQ(GPU_CrashCaptureAttachments(arena).node_count, 0u);  // no frame yet
  GPU_VK_WindowBeginFrameNative(native, window);
  EXPECT_FALSE(GPU_WindowFrameSkipped(window));
  GPU_VK_WindowEndFrameNative(window);
  GPU_WaitIdle();
  Str8List captures = GPU_CrashCaptureAttachments(arena);
  ASSERT_EQ(captures.node_count, 1u);
  Capture c = DecodeCapture(captures.first->string);
  ASSERT_NE(c.rgba, nullptr);
  EXPECT_EQ(c.serial, 0u);
  for (u32 i = 0; i < 8 * 6 * 4; i += 1) ASSERT_EQ(c.rgba[i], 0) << i;
  stbi_image_free(c.rgba);
}

// The first frame of a window: the show step runs once, after the GPU has finished the frame
// (its timeline value reached), and also for a skipped frame.
static u32 show_calls;
static u64 show_completed_value;
static void RecordShow(void) {
  show_calls += 1;
  show_completed_value = GPU_VK_CompletedFenceValue();
}

TEST_F(GpuWindowTest, ShowingEndRunsTheShowStepOnceTheFrameIsFinished) {
  show_calls = 0;
  GPU_VK_WindowBeginFrameNative(native, window);
  DrawFullTriangle(w, 0.5f, 1.0f, 0.0f, 1.0f);
  u32 slot = w->frame_slot;
  GPU_WindowEndFrameShowing(0, window, RecordShow);
  EXPECT_EQ(show_calls, 1u);
  EXPECT_NE(w->slot_fence_values[slot], 0u);
  EXPECT_GE(show_completed_value, w->slot_fence_values[slot]);

  // A skipped frame (nothing open) still shows the window.
  GPU_WindowEndFrameShowing(0, window, RecordShow);
  EXPECT_EQ(show_calls, 2u);
  GPU_WindowEndFrameShowing(0, 0, RecordShow);
  EXPECT_EQ(show_calls, 3u);
}

TEST_F(GpuWindowTest, DrawnFrameIsSrgbEncoded) {
  GPU_VK_WindowBeginFrameNative(native, window);
  DrawFullTriangle(w, 0.5f, 1.0f, 0.0f, 1.0f);
  GPU_VK_WindowEndFrameNative(window);
  GPU_WaitIdle();
  Str8List captures = GPU_CrashCaptureAttachments(arena);
  ASSERT_EQ(captures.node_count, 1u);
  Capture c = DecodeCapture(captures.first->string);
  ASSERT_NE(c.rgba, nullptr);
  // Linear 0.5 is written as sRGB 188; red and blue keep their places after the BGRA frame.
  for (u32 p = 0; p < 8 * 6; p += 1) {
    EXPECT_NEAR(c.rgba[4 * p + 0], 188, 1) << p;
    EXPECT_EQ(c.rgba[4 * p + 1], 255) << p;
    EXPECT_EQ(c.rgba[4 * p + 2], 0) << p;
    EXPECT_EQ(c.rgba[4 * p + 3], 255) << p;
  }
  stbi_image_free(c.rgba);
}

TEST_F(GpuWindowTest, CaptureRingKeepsTheLastFourFramesOldestFirst) {
  const f32 reds[5] = {0.1f, 0.2f, 0.3f, 0.4f, 1.0f};
  for (u32 frame = 0; frame < 5; frame += 1) {
    GPU_VK_WindowBeginFrameNative(native, window);
    DrawFullTriangle(w, reds[frame], 0, 0, 1);
    GPU_VK_WindowEndFrameNative(window);
  }
  EXPECT_EQ(w->capture_cursor, 1u);  // the fifth frame reused slot 0
  EXPECT_EQ(w->capture_serial, 5u);
  GPU_WaitIdle();
  Str8List captures = GPU_CrashCaptureAttachments(arena);
  ASSERT_EQ(captures.node_count, 4u);
  u32 frame = 1;
  u8 previous_red = 0;
  for (Str8Node *n = captures.first; n; n = n->next, frame += 1) {
    Capture c = DecodeCapture(n->string);
    ASSERT_NE(c.rgba, nullptr);
    EXPECT_EQ(c.serial, frame);
    EXPECT_GT(c.rgba[0], previous_red);
    previous_red = c.rgba[0];
    stbi_image_free(c.rgba);
  }
  EXPECT_EQ(previous_red, 255);

  // The crash report's hook adds the same captures as sections of kind 2.
  CrashReport *report = CrashReport_Begin(arena, 0, AssertRecord{});
  GPU_CrashCaptureHook(report);
  EXPECT_EQ(report->section_count, 4u);
  for (CrashReportSection *section = report->first; section; section = section->next) {
    EXPECT_EQ(section->kind, (u32)CrashReportSectionKind_GpuCapture);
  }
}

TEST_F(GpuWindowTest, BackdropCopiesRegionsOfTheFrame) {
  // The first copy makes the backdrop, at the window's size.
  EXPECT_EQ(GPU_VK_TextureFromHandle(w->backdrop_texture), nullptr);
  GPU_VK_WindowBeginFrameNative(native, window);
  DrawFullTriangle(w, 1, 1, 1, 1);
  GPU_Rect regions[2] = {{1, 1, 3, 2}, {-5, 4, 2, 100}};
  GPU_VK_CopyBackBufferRegions(w, regions, 2);
  GPU_VK_WindowEndFrameNative(window);
  GPU_VK_Resource *backdrop = GPU_VK_TextureFromHandle(w->backdrop_texture);
  ASSERT_NE(backdrop, nullptr);
  EXPECT_EQ(backdrop->width, 8u);
  EXPECT_NE(backdrop->view_srgb, (VkImageView)0);
  u32 texels[8 * 6];
  ASSERT_TRUE(GPU_VK_TextureReadback(w->backdrop_texture, GPU_Rect{0, 0, 8, 6}, texels));
  for (i32 y = 0; y < 6; y += 1) {
    for (i32 x = 0; x < 8; x += 1) {
      b32 copied = (x >= 1 && x < 3 && y == 1) || (x < 2 && y >= 4);
      EXPECT_EQ(texels[y * 8 + x], copied ? 0xFFFFFFFFu : 0u) << x << "," << y;
    }
  }
}

// The staging buffer goes after GPU_VK_STAGING_IDLE_FRAMES window frames without an upload,
// an upload in between starts the count again, and an upload after the release makes a new one.
TEST_F(GpuWindowTest, StagingGoesAfterFramesWithoutUploads) {
  auto frames = [&](u32 count) {
    for (u32 i = 0; i < count; i += 1) {
      GPU_VK_WindowBeginFrameNative(native, window);
      GPU_VK_WindowEndFrameNative(window);
    }
  };
  GPU_Texture texture = GPU_TextureAlloc((u64)4 | ((u64)4 << 32), 0, 0, 0, GPU_Format_R8G8B8A8_UNORM);
  ASSERT_NE(texture, 0u);
  u32 pixels[16];
  for (u32 i = 0; i < 16; i += 1) pixels[i] = 0xFF000000u | i;
  GPU_TextureUpdateRegion(texture, GPU_Rect{0, 0, 4, 4}, pixels);
  ASSERT_NE(gpu_vk_state->staging.buffer, (VkBuffer)0);
  // These frames submit no passes, which would flush the uploads.
  GPU_FlushTextureUploads();
  frames(GPU_VK_STAGING_IDLE_FRAMES - 1);
  GPU_TextureUpdateRegion(texture, GPU_Rect{0, 0, 2, 2}, pixels);
  GPU_FlushTextureUploads();
  frames(GPU_VK_STAGING_IDLE_FRAMES);
  EXPECT_NE(gpu_vk_state->staging.buffer, (VkBuffer)0) << "an upload restarts the count";
  frames(1);
  EXPECT_EQ(gpu_vk_state->staging.buffer, (VkBuffer)0);
  EXPECT_EQ(GPU_StagingStatsGet().size, 0u);

  for (u32 i = 0; i < 16; i += 1) pixels[i] = 0xFF00FF00u | i;
  GPU_TextureUpdateRegion(texture, GPU_Rect{0, 0, 4, 4}, pixels);
  EXPECT_EQ(gpu_vk_state->staging.size, (u64)GPU_VK_STAGING_MIN);
  GPU_FlushTextureUploads();
  u32 back[16] = {};
  ASSERT_TRUE(GPU_VK_TextureReadback(texture, GPU_Rect{0, 0, 4, 4}, back));
  EXPECT_EQ(memcmp(back, pixels, sizeof(back)), 0);
  GPU_TextureRelease(texture);
}

// The backdrop goes after GPU_VK_EFFECT_IDLE_FRAMES frames without a pass that copies into it,
// a copy in between starts the count again, and a copy after the release makes a new one that
// holds that frame's pixels.
TEST_F(GpuWindowTest, BackdropGoesAfterFramesWithoutEffects) {
  auto frames = [&](u32 count, b32 copy, f32 shade) {
    for (u32 i = 0; i < count; i += 1) {
      GPU_VK_WindowBeginFrameNative(native, window);
      if (copy) {
        DrawFullTriangle(w, shade, shade, shade, 1);
        GPU_Rect region = {0, 0, 8, 6};
        GPU_VK_CopyBackBufferRegions(w, &region, 1);
      }
      GPU_VK_WindowEndFrameNative(window);
    }
  };
  frames(1, 1, 1);
  ASSERT_NE(GPU_VK_TextureFromHandle(w->backdrop_texture), nullptr);
  frames(GPU_VK_EFFECT_IDLE_FRAMES, 0, 0);
  frames(1, 1, 1);
  frames(GPU_VK_EFFECT_IDLE_FRAMES, 0, 0);
  EXPECT_NE(GPU_VK_TextureFromHandle(w->backdrop_texture), nullptr) << "a copy restarts the count";
  frames(1, 0, 0);
  EXPECT_EQ(w->backdrop_texture, 0u);

  frames(1, 1, 0);
  GPU_VK_Resource *backdrop = GPU_VK_TextureFromHandle(w->backdrop_texture);
  ASSERT_NE(backdrop, nullptr);
  EXPECT_EQ(backdrop->width, 8u);
  EXPECT_EQ(backdrop->height, 6u);
  u32 texels[8 * 6];
  ASSERT_TRUE(GPU_VK_TextureReadback(w->backdrop_texture, GPU_Rect{0, 0, 8, 6}, texels));
  for (u32 i = 0; i < 8 * 6; i += 1) EXPECT_EQ(texels[i], 0xFF000000u) << i;
}

TEST_F(GpuWindowTest, DepthBuffersFollowTheSize) {
  GPU_VK_EnsureDepthBuffer(w, 8, 6);
  VkImage first = w->depth_buffer.image;
  EXPECT_NE(first, (VkImage)0);
  GPU_VK_EnsureDepthBuffer(w, 8, 6);
  EXPECT_EQ(w->depth_buffer.image, first);
  GPU_VK_EnsureDepthBuffer(w, 0, 6);
  EXPECT_EQ(w->depth_width, 8);
  GPU_VK_EnsureDepthBuffer(w, 4, 4);
  EXPECT_EQ(w->depth_width, 4);
}

TEST_F(GpuWindowTest, EmptyClientSizeGivesTheDefaultOffscreenSize) {
  GPU_VK_NativeWindow empty = {0, 0, 0, 0, 0};
  GPU_Window other = GPU_VK_WindowEquipNative(empty);
  GPU_VK_Window *o = GPU_VK_WindowFromHandle(other);
  EXPECT_EQ(o->width, 1280);
  EXPECT_EQ(o->height, 860);
  EXPECT_EQ(o->ring_consumer, 2u);
  EXPECT_EQ(gpu_vk_state->frame_ring_slot_count, 9u);
  GPU_WindowUnequip(0, other);
  EXPECT_EQ(gpu_vk_state->frame_ring_slot_count, 6u);
  EXPECT_EQ(w->ring_consumer, 1u);
}

TEST(GpuWindowRules, PassRegionAndScissor) {
  const f32 none = -1e30f;
  struct Case {
    Rect2F32 rect, clip;
    f32 margin;
    Rect2F32 expected;
  } cases[] = {
      {{10, 10, 20, 20}, {none, none, none, none}, 2, {8, 8, 22, 22}},
      {{-5, -5, 20, 20}, {none, none, none, none}, 0, {0, 0, 20, 20}},
      {{10, 10, 20, 20}, {12, 0, 100, 15}, 0, {12, 10, 20, 15}},
      {{10, 10, 20, 20}, {30, 30, 40, 40}, 0, {0, 0, 100, 50}},  // empty: the whole target
      {{10, 10, 20, 20}, {5, 5, 5, 5}, 1, {9, 9, 21, 21}},  // an empty clip is not applied
      {{90, 40, 200, 90}, {none, none, none, none}, 4, {86, 36, 100, 50}},
  };
  for (Case &c : cases) {
    Rect2F32 r = GPU_VK_PassRegion(c.rect, c.clip, c.margin, 100, 50);
    EXPECT_EQ(r.x0, c.expected.x0);
    EXPECT_EQ(r.y0, c.expected.y0);
    EXPECT_EQ(r.x1, c.expected.x1);
    EXPECT_EQ(r.y1, c.expected.y1);
  }
  GPU_Rect s = GPU_VK_ScissorFromRect(Rect2F32{1.5f, -3, 7.2f, 60}, 100, 50);
  EXPECT_EQ(s.x0, 1);
  EXPECT_EQ(s.y0, 0);
  EXPECT_EQ(s.x1, 8);
  EXPECT_EQ(s.y1, 50);
  s = GPU_VK_ScissorFromRect(Rect2F32{120, 10, 130, 5}, 100, 50);
  EXPECT_EQ(s.x0, 100);
  EXPECT_EQ(s.x1, 100);
  EXPECT_EQ(s.y1, 10);
}

}  // namespace gpu_window_test
