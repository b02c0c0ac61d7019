// GPU textures: size limits, uploads through the staging queue and readback, staging growth
// keeping queued bytes, the default texture, empty textures made without waiting, generations and
// deferred release, and textures over the caller's pixels.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gpu_test_helpers.h"

namespace gpu_texture_test {

using gpu_test::CountLogLines;
using gpu_test::GpuTest;

static u64 Size(i32 w, i32 h) { return (u64)(u32)w | ((u64)(u32)h << 32); }

static GPU_Texture EmptyTexture(i32 w, i32 h) { return GPU_TextureAlloc(Size(w, h), 0, 0, 0, GPU_Format_R8G8B8A8_UNORM); }

TEST_F(GpuTest, TextureSizeLimits) {
  struct Case {
    i32 w, h;
    b32 accepted;
  } cases[] = {{16384, 1, 1}, {1, 16384, 1}, {1, 1, 1}, {16385, 1, 0}, {1, 16385, 0}, {0, 10, 0}, {-1, 5, 0}, {10, 0, 0}};
  for (Case &c : cases) {
    u64 before = CountLogLines("GPU_VK_TextureAllocExFormat rejected");
    GPU_Texture t = EmptyTexture(c.w, c.h);
    EXPECT_EQ(t != 0, c.accepted) << c.w << "x" << c.h;
    EXPECT_EQ(CountLogLines("GPU_VK_TextureAllocExFormat rejected") - before, c.accepted ? 0u : 1u) << c.w << "x" << c.h;
    if (t) {
      EXPECT_EQ(GPU_TextureSize(t), Size(c.w, c.h));
    }
    GPU_TextureRelease(t);
  }
}

TEST_F(GpuTest, RegionUpdateUsesPitchedStagingAndRoundTrips) {
  GPU_Texture t = EmptyTexture(4, 4);
  ASSERT_NE(t, 0u);
  u32 block[9];
  for (u32 i = 0; i < 9; i += 1) block[i] = 0x01020300u + i;
  GPU_TextureUpdateRegion(t, GPU_Rect{1, 1, 4, 4}, block);
  GPU_VK_State *s = gpu_vk_state;
  ASSERT_NE(s->pending_last, nullptr);
  EXPECT_EQ(s->pending_last->row_pitch, 256u);
  EXPECT_EQ(s->pending_last->staging_offset, 0u);
  EXPECT_EQ(s->staging_used, 768u);
  GPU_TextureUpdateRegion(t, GPU_Rect{0, 0, 3, 3}, block);
  EXPECT_EQ(s->pending_last->staging_offset, 1024u);
  GPU_FlushTextureUploads();
  EXPECT_EQ(s->pending_first, nullptr);
  EXPECT_EQ(s->staging_used, 0u);

  u32 pixels[16];
  ASSERT_TRUE(GPU_VK_TextureReadback(t, GPU_Rect{0, 0, 4, 4}, pixels));
  for (u32 y = 0; y < 4; y += 1) {
    for (u32 x = 0; x < 4; x += 1) {
      u32 expected = 0;
      if (x >= 1 && y >= 1) expected = block[(y - 1) * 3 + (x - 1)];
      if (x < 3 && y < 3) expected = block[y * 3 + x];  // the second update lands on top
      EXPECT_EQ(pixels[y * 4 + x], expected) << x << "," << y;
    }
  }
}

TEST_F(GpuTest, UpdateOutsideTheTextureIsDropped) {
  GPU_Texture t = EmptyTexture(2, 2);
  u32 pixels[9] = {};
  GPU_TextureUpdateRegion(t, GPU_Rect{0, 0, 3, 3}, pixels);
  GPU_TextureUpdateRegion(t, GPU_Rect{1, 1, 1, 2}, pixels);  // empty
  EXPECT_EQ(gpu_vk_state->pending_first, nullptr);
  EXPECT_EQ(CountLogLines("outside the 2x2 texture"), 1u);
}

TEST_F(GpuTest, StagingGrowthKeepsQueuedBytes) {
  GPU_Texture small = EmptyTexture(2, 1);
  u32 small_pixels[2] = {0xAABBCCDDu, 0x11223344u};
  GPU_TextureUpdateRegion(small, GPU_Rect{0, 0, 2, 1}, small_pixels);
  EXPECT_EQ(gpu_vk_state->staging.size, (u64)KB(256));
  // 300 rows of 1,280 bytes: 384,000 bytes after the first 512-byte placement.
  const i32 w = 300, h = 300;
  GPU_Texture large = EmptyTexture(w, h);
  u32 *large_pixels = (u32 *)malloc(sizeof(u32) * w * h);
  for (i32 i = 0; i < w * h; i += 1) large_pixels[i] = 0xFF000000u | (u32)i;
  GPU_TextureUpdateRegion(large, GPU_Rect{0, 0, w, h}, large_pixels);
  EXPECT_EQ(gpu_vk_state->staging.size, (u64)KB(512));
  GPU_FlushTextureUploads();

  u32 small_back[2] = {};
  ASSERT_TRUE(GPU_VK_TextureReadback(small, GPU_Rect{0, 0, 2, 1}, small_back));
  EXPECT_EQ(small_back[0], small_pixels[0]);
  EXPECT_EQ(small_back[1], small_pixels[1]);
  u32 *large_back = (u32 *)malloc(sizeof(u32) * w * h);
  ASSERT_TRUE(GPU_VK_TextureReadback(large, GPU_Rect{0, 0, w, h}, large_back));
  EXPECT_EQ(memcmp(large_back, large_pixels, sizeof(u32) * w * h), 0);
  free(large_pixels);
  free(large_back);
}

TEST_F(GpuTest, TexelSizesOfWideFormats) {
  struct Case {
    GPU_Format format;
    u32 texel;
  } cases[] = {{GPU_Format_R32G32B32A32_UINT, 16}, {GPU_Format_R32G32B32A32_FLOAT, 16}, {GPU_Format_R16G16B16A16_FLOAT, 8}};
  for (Case &c : cases) {
    u8 pixels[3 * 2 * 16];
    for (u32 i = 0; i < sizeof(pixels); i += 1) pixels[i] = (u8)(i * 7 + 1);
    // Keep the float texels finite so they survive as bits.
    if (c.format != GPU_Format_R32G32B32A32_UINT) {
      for (u32 i = 0; i < sizeof(pixels); i += 1) pixels[i] &= 0x3F;
    }
    GPU_Texture t = GPU_TextureAlloc(Size(3, 2), pixels, 0, 0, c.format);
    ASSERT_NE(t, 0u);
    u8 back[sizeof(pixels)] = {};
    ASSERT_TRUE(GPU_VK_TextureReadback(t, GPU_Rect{0, 0, 3, 2}, back));
    EXPECT_EQ(memcmp(back, pixels, 3 * 2 * c.texel), 0) << c.format;
  }
}

TEST_F(GpuTest, DefaultTextureIsMagentaAndEmptyTexturesAreTransparent) {
  GPU_Texture default_texture = GPU_VK_HandleFromTexture(gpu_vk_state->default_texture);
  u8 texels[16 * 16 * 4];
  ASSERT_TRUE(GPU_VK_TextureReadback(default_texture, GPU_Rect{0, 0, 16, 16}, texels));
  for (u32 i = 0; i < 16 * 16; i += 1) {
    ASSERT_EQ(texels[4 * i + 0], 0xFF);
    ASSERT_EQ(texels[4 * i + 1], 0x00);
    ASSERT_EQ(texels[4 * i + 2], 0xFF);
    ASSERT_EQ(texels[4 * i + 3], 0xFF);
  }
  GPU_Texture empty = GPU_TextureAlloc(Size(5, 3), 0, 1, 1, GPU_Format_R8G8B8A8_UNORM);
  u32 zeros[15];
  memset(zeros, 0xAB, sizeof(zeros));
  ASSERT_TRUE(GPU_VK_TextureReadback(empty, GPU_Rect{0, 0, 5, 3}, zeros));
  for (u32 v : zeros) EXPECT_EQ(v, 0u);
}

TEST_F(GpuTest, ReleasedHandleIsStaleAndBindsTheDefault) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_Texture t = EmptyTexture(2, 2);
  GPU_VK_Resource *record = GPU_VK_TextureFromHandle(t);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(GPU_VK_TextureViewOrDefault(t, 0), record->view);
  GPU_TextureRelease(t);
  EXPECT_EQ(GPU_VK_TextureFromHandle(t), nullptr);
  EXPECT_EQ(GPU_VK_TextureViewOrDefault(t, 0), s->default_texture->view);
  EXPECT_EQ(GPU_TextureSize(t), 0u);
  EXPECT_NE(record->image, (VkImage)0);  // not freed before the frames that may use it end
  GPU_TextureRelease(t);  // a stale handle is not queued twice
  GPU_WaitIdle();
  EXPECT_EQ(record->image, (VkImage)0);
  GPU_Texture again = EmptyTexture(3, 3);
  GPU_VK_Resource *reused = GPU_VK_TextureFromHandle(again);
  EXPECT_EQ(reused, record);  // the freed record and its index come back
  EXPECT_EQ((u32)again, (u32)t);
  EXPECT_GT(again >> 32, t >> 32);
  EXPECT_EQ(GPU_VK_TextureFromHandle(t), nullptr);
  // A handle from outside the table, or the default texture, is not released.
  GPU_TextureRelease(0xFFFFull);
  GPU_TextureRelease(GPU_VK_HandleFromTexture(s->default_texture));
  GPU_WaitIdle();
  EXPECT_NE(s->default_texture->image, (VkImage)0);
}

// Making a texture with pixels submits nothing and waits for nothing: the copy goes with the
// next submission. The caller's memory is free again at once, and a texture released before
// its copy ran takes the copy with it. The large cases' staging, image and readback sit on
// imported host blocks on a software adapter, and their bytes come back the same.
TEST_F(GpuTest, TextureMadeWithPixelsIsNotWaitedForAndKeepsThem) {
  struct Case {
    i32 w, h;
    GPU_Format format;
    u32 texel;
    b32 host_block;  // on a software adapter that imports host memory
  } cases[] = {
      {1, 1, GPU_Format_R8G8B8A8_UNORM, 4, 0},       {3, 5, GPU_Format_R8G8B8A8_UNORM, 4, 0},
      {300, 7, GPU_Format_R8G8B8A8_UNORM, 4, 0},     {65, 3, GPU_Format_R16G16B16A16_FLOAT, 8, 0},
      {17, 9, GPU_Format_R32G32B32A32_UINT, 16, 0},  {1024, 512, GPU_Format_R8G8B8A8_UNORM, 4, 1},
      {960, 480, GPU_Format_R16G16B16A16_FLOAT, 8, 1},
  };
  GPU_VK_State *s = gpu_vk_state;
  for (const Case &c : cases) {
    std::vector<u8> pixels((size_t)c.w * c.h * c.texel), original;
    for (size_t i = 0; i < pixels.size(); i += 1) pixels[i] = (u8)(i * 131 + 7 + (i >> 8));
    original = pixels;
    // A texture released before its copy: the copy is dropped with it.
    GPU_Texture dropped = GPU_TextureAlloc(Size(c.w, c.h), pixels.data(), 0, 0, c.format);
    ASSERT_NE(dropped, 0u);
    u64 fence = s->fence_value;
    GPU_Texture t = GPU_TextureAlloc(Size(c.w, c.h), pixels.data(), 0, 0, c.format);
    ASSERT_NE(t, 0u);
    if (gpu_adapter_is_software && s->textures_over_pixels) {
      EXPECT_EQ(GPU_VK_TextureFromHandle(t)->host_block.base != 0, c.host_block != 0) << c.w << "x" << c.h;
      if (c.host_block) {
        EXPECT_NE(s->staging.host_block.base, nullptr) << c.w << "x" << c.h;
      }
    }
    EXPECT_EQ(s->fence_value, fence) << c.w << "x" << c.h;
    EXPECT_NE(s->pending_first, nullptr);
    GPU_TextureRelease(dropped);
    std::fill(pixels.begin(), pixels.end(), 0);
    std::vector<u8> back(pixels.size());
    ASSERT_TRUE(GPU_VK_TextureReadback(t, GPU_Rect{0, 0, c.w, c.h}, back.data()));
    EXPECT_EQ(back, original) << c.w << "x" << c.h << " format " << c.format;
    GPU_TextureRelease(t);
  }
  GPU_WaitIdle();
}

// Making a texture without pixels queues its clear and waits for nothing: with the queue held
// behind a semaphore only this test signals, the texture is made before the queue may go on,
// and it still reads back as transparent black. The large case sits on an imported host block.
TEST_F(GpuTest, TextureMadeWithoutPixelsIsClearedWithoutWaiting) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_WaitIdle();
  VkSemaphoreTypeCreateInfo type = GPU_VK_Struct<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo info = GPU_VK_Struct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
  info.pNext = &type;
  VkSemaphore hold = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateSemaphore(s->device, &info, 0, &hold), VK_SUCCESS);
  struct Case {
    i32 w, h;
    b32 uav;
  } cases[] = {{5, 3, 0}, {64, 64, 1}, {4000, 3000, 1}};
  for (const Case &c : cases) {
    VkSemaphoreSubmitInfo wait = GPU_VK_Struct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
    wait.semaphore = hold;
    wait.value = (u64)(&c - cases) + 1;
    wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    VkSubmitInfo2 submit = GPU_VK_Struct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
    submit.waitSemaphoreInfoCount = 1;
    submit.pWaitSemaphoreInfos = &wait;
    ASSERT_EQ(vkQueueSubmit2(s->queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
    // Lets the queue go after a while, whether or not the texture was made by then, so that a
    // clear that is waited for ends the test instead of hanging it.
    std::atomic<bool> made{false}, made_before_release{false};
    std::thread releaser([&] {
      for (int i = 0; i < 1000 && !made.load(); i += 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      made_before_release = made.load();
      VkSemaphoreSignalInfo signal = GPU_VK_Struct<VkSemaphoreSignalInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO);
      signal.semaphore = hold;
      signal.value = wait.value;
      vkSignalSemaphore(s->device, &signal);
    });
    GPU_Texture t = GPU_TextureAlloc(Size(c.w, c.h), 0, c.uav, 0, GPU_Format_R8G8B8A8_UNORM);
    made = true;
    releaser.join();
    ASSERT_NE(t, 0u);
    EXPECT_TRUE(made_before_release.load()) << c.w << "x" << c.h << ": the clear was waited for";
    std::vector<u32> back((size_t)c.w * c.h, 0xABABABABu);
    ASSERT_TRUE(GPU_VK_TextureReadback(t, GPU_Rect{0, 0, c.w, c.h}, back.data()));
    EXPECT_EQ(std::count(back.begin(), back.end(), 0u), (long)back.size()) << c.w << "x" << c.h;
    GPU_TextureRelease(t);
  }
  GPU_WaitIdle();
  vkDestroySemaphore(s->device, hold, 0);
}

TEST_F(GpuTest, DeferredReleaseWaitsThreeFrameStarts) {
  GPU_VK_NativeWindow native = {0, 0, 8, 8, 0};
  GPU_Window window = GPU_VK_WindowEquipNative(native);
  ASSERT_NE(window, 0u);
  GPU_Texture t = EmptyTexture(2, 2);
  GPU_VK_Resource *record = GPU_VK_TextureFromHandle(t);
  GPU_TextureRelease(t);
  for (int frame = 1; frame <= 3; frame += 1) {
    GPU_VK_WindowBeginFrameNative(native, window);
    EXPECT_EQ(record->image != 0, frame < 3) << "frame start " << frame;
    GPU_VK_WindowEndFrameNative(window);
  }
  GPU_WindowUnequip(0, window);
}

static void CountRelease(void *context) { *(u32 *)context += 1; }

TEST_F(GpuTest, TextureOverPixelsSamplesTheCallersRowsInPlace) {
  // Accepted only where the rows are exactly the image: a pitch of four bytes a texel (width a
  // multiple of 16 on lavapipe), no padding rows past them (height a multiple of 4) and an
  // address the device can bind.
  struct Case {
    i32 w, h;
    u64 shift;
    b32 accepted;
  } cases[] = {{64, 32, 0, 1}, {16, 4, 64, 1}, {33, 8, 0, 0}, {64, 30, 0, 0}, {64, 32, 4, 0}};
  Arena *arena = ArenaAllocDefault();
  for (Case &c : cases) {
    u64 bytes = (u64)c.w * (u64)c.h * 4;
    u8 *block = (u8 *)ArenaPush(arena, bytes + 4096 + c.shift, 4096, 1);
    u32 *pixels = (u32 *)(block + c.shift);
    for (u64 i = 0; i < bytes / 4; i += 1) pixels[i] = 0xFF000000u | (u32)(i * 2654435761u);
    u32 released = 0;
    GPU_Texture t = GPU_TextureAllocOverPixels(Size(c.w, c.h), (u8 *)pixels, bytes, CountRelease, &released);
    EXPECT_EQ(t != 0, c.accepted) << c.w << "x" << c.h << " shifted " << c.shift;
    if (!t) {
      EXPECT_EQ(released, 0u);  // nothing was taken
      continue;
    }
    EXPECT_EQ(GPU_TextureSize(t), Size(c.w, c.h));
    u32 *read = (u32 *)ArenaPush(arena, bytes, 64, 1);
    ASSERT_TRUE(GPU_VK_TextureReadback(t, GPU_Rect{0, 0, c.w, c.h}, read));
    EXPECT_EQ(memcmp(read, pixels, bytes), 0);
    // The caller's rows are the texels: a change shows without an upload, an update from the
    // rows themselves is nothing, and one from elsewhere lands in the rows.
    pixels[1] = 0x11223344u;
    GPU_TextureUpdateRegion(t, GPU_Rect{0, 1, c.w, c.h}, pixels + c.w);
    EXPECT_EQ(gpu_vk_state->pending_first, nullptr);
    u32 other[2] = {0xAABBCCDDu, 0x01020304u};
    GPU_TextureUpdateRegion(t, GPU_Rect{2, 3, 4, 4}, other);
    EXPECT_EQ(pixels[3 * c.w + 2], other[0]);
    EXPECT_EQ(pixels[3 * c.w + 3], other[1]);
    ASSERT_TRUE(GPU_VK_TextureReadback(t, GPU_Rect{0, 0, c.w, c.h}, read));
    EXPECT_EQ(memcmp(read, pixels, bytes), 0);
    // The rows are let go once, when the deferred release completes.
    GPU_TextureRelease(t);
    EXPECT_EQ(released, 0u);
    GPU_WaitIdle();
    EXPECT_EQ(released, 1u);
    GPU_WaitIdle();
    EXPECT_EQ(released, 1u);
  }
  // Shutdown lets go of a texture the caller kept.
  u8 *kept = (u8 *)ArenaPush(arena, 16 * 4 * 4, 4096, 1);
  u32 released = 0;
  GPU_Texture t = GPU_TextureAllocOverPixels(Size(16, 4), kept, 16 * 4 * 4, CountRelease, &released);
  ASSERT_NE(t, 0u);
  GPU_Shutdown();
  EXPECT_EQ(released, 1u);
  GPU_Init();
  ArenaRelease(arena);
}

TEST_F(GpuTest, TextureTableHoldsAtMost4095) {
  GPU_VK_State *s = gpu_vk_state;
  u32 alive = s->texture_count;  // the default texture and the window-less state's own
  GPU_Texture last = 0;
  for (u32 i = alive; i < GPU_VK_TEXTURE_CAP; i += 1) {
    last = EmptyTexture(1, 1);
    ASSERT_NE(last, 0u) << i;
  }
  EXPECT_EQ(EmptyTexture(1, 1), 0u);
  GPU_TextureRelease(last);
  GPU_WaitIdle();
  GPU_Texture again = EmptyTexture(1, 1);
  EXPECT_EQ((u32)again, (u32)last);
  EXPECT_GT(again >> 32, last >> 32);
}

}  // namespace gpu_texture_test
