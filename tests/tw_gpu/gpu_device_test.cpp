// GPU device: start-up and shutdown on the software adapter, adapter choice and preference.
#include <gtest/gtest.h>

#include "tw_gpu/device/vulkan/gpu_vk.h"

TEST(GpuDevice, InitShutdownTwice) {
  for (int i = 0; i < 2; i += 1) {
    GPU_Init();
    EXPECT_TRUE(GPU_IsUp());
    EXPECT_TRUE(gpu_adapter_known);
    GPU_Shutdown();
    EXPECT_FALSE(GPU_IsUp());
    EXPECT_FALSE(gpu_adapter_known);
  }
}
