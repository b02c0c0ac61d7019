// GPU layer from several threads: texture creation, updates, readback and release on worker
// threads while the main thread runs frames; the one lock keeps every result intact.
#include "gpu_test_helpers.h"
#include "tw_os/os_thread.h"

namespace gpu_threads_test {

using gpu_test::GpuTest;

struct WorkerResult {
  u32 seed;
  std::atomic<u32> mismatches;
  std::atomic<u32> rounds;
};

static void Worker(void *param) {
  WorkerResult *result = (WorkerResult *)param;
  for (u32 round = 0; round < 20; round += 1) {
    u32 pixels[6 * 5];
    for (u32 i = 0; i < ArrayCount(pixels); i += 1) pixels[i] = result->seed * 2654435761u + round * 97 + i;
    GPU_Texture t = GPU_TextureAlloc((u64)6 | ((u64)5 << 32), pixels, 0, 0, GPU_Format_R8G8B8A8_UNORM);
    u32 patch[4] = {result->seed, round, 7, 9};
    GPU_TextureUpdateRegion(t, GPU_Rect{2, 1, 4, 3}, patch);
    GPU_FlushTextureUploads();
    u32 back[6 * 5] = {};
    if (!GPU_VK_TextureReadback(t, GPU_Rect{0, 0, 6, 5}, back)) result->mismatches += 1;
    pixels[1 * 6 + 2] = patch[0];
    pixels[1 * 6 + 3] = patch[1];
    pixels[2 * 6 + 2] = patch[2];
    pixels[2 * 6 + 3] = patch[3];
    if (memcmp(back, pixels, sizeof(pixels)) != 0) result->mismatches += 1;
    GPU_TextureRelease(t);
    result->rounds += 1;
  }
}

TEST_F(GpuTest, TexturesFromWorkerThreadsWhileFramesRun) {
  GPU_VK_NativeWindow native = {0, 0, 8, 8, 0};
  GPU_Window window = GPU_VK_WindowEquipNative(native);
  WorkerResult results[3];
  OS_Handle threads[3];
  for (u32 i = 0; i < 3; i += 1) {
    results[i].seed = i + 1;
    results[i].mismatches = 0;
    results[i].rounds = 0;
    threads[i] = OS_ThreadLaunch(Worker, &results[i]);
  }
  u32 frames = 0;
  for (;;) {
    u32 done = 0;
    for (u32 i = 0; i < 3; i += 1) done += results[i].rounds == 20;
    if (done == 3) break;
    GPU_VK_WindowBeginFrameNative(native, window);
    GPU_VK_WindowEndFrameNative(window);
    frames += 1;
  }
  for (u32 i = 0; i < 3; i += 1) {
    EXPECT_TRUE(OS_ThreadJoin(threads[i], U64Max));
    EXPECT_EQ(results[i].mismatches.load(), 0u) << i;
  }
  EXPECT_GT(frames, 0u);
  GPU_WindowUnequip(0, window);
  GPU_WaitIdle();
}

}  // namespace gpu_threads_test
