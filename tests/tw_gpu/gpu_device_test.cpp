// GPU device: start-up and shutdown on the software adapter, adapter choice by environment and
// preference, the preference text, the no-adapter exit, vsync and frame statistics.
#include <stdlib.h>

#include "gpu_test_helpers.h"
#include "test_temp_folder.h"
#include "tw_os/os_time.h"

namespace gpu_device_test {

using gpu_test::CountLogLines;
using gpu_test::GpuTest;

TEST(GpuDevice, InitShutdownTwice) {
  Log *log = LogAlloc();
  ThreadLog_Set(log);
  for (int i = 0; i < 2; i += 1) {
    GPU_Init();
    ASSERT_TRUE(GPU_IsUp());
    EXPECT_TRUE(gpu_adapter_known);
    EXPECT_NE(gpu_vk_state->default_texture, nullptr);
    EXPECT_NE(gpu_vk_state->builtin[1].pipeline, (VkPipeline)0);
    EXPECT_EQ(gpu_vk_state->ring_total, GPU_VK_RING_MIN_TOTAL);
    GPU_AdapterArray adapters = GPU_AdapterList();
    EXPECT_GE(adapters.count, 1u);
    GPU_Shutdown();
    EXPECT_FALSE(GPU_IsUp());
    EXPECT_FALSE(gpu_adapter_known);
    EXPECT_EQ(GPU_AdapterList().count, 0u);
  }
  GPU_Shutdown();  // a second shutdown does nothing
  ThreadLog_Set(0);
  LogRelease(log);
}

// Begun on a thread of its own, the start ends with the same device as a start in place; the
// finish is needed once, and a shutdown without it waits for the start first.
TEST(GpuDevice, InitOnItsOwnThread) {
  Log *log = LogAlloc();
  ThreadLog_Set(log);
  EXPECT_FALSE(GPU_InitPending());  // nothing begun
  GPU_InitBegin();
  // Pending turns false only once the whole start is done, so a caller that saw it false
  // finds the device complete before it finishes the start.
  while (GPU_InitPending()) OS_SleepMilliseconds(1);
  ASSERT_TRUE(GPU_IsUp());
  EXPECT_NE(gpu_vk_state->default_texture, nullptr);
  EXPECT_EQ(gpu_vk_state->capture_slot_count, (u32)GPU_VK_CAPTURE_SLOTS);  // the start's last step
  GPU_InitFinish();
  EXPECT_FALSE(GPU_InitPending());
  ASSERT_TRUE(GPU_IsUp());
  EXPECT_TRUE(gpu_adapter_known);
  EXPECT_NE(gpu_vk_state->default_texture, nullptr);
  EXPECT_NE(gpu_vk_state->builtin[1].pipeline, (VkPipeline)0);
  EXPECT_EQ(gpu_vk_state->ring_total, GPU_VK_RING_MIN_TOTAL);
  GPU_InitFinish();
  GPU_Shutdown();
  EXPECT_FALSE(GPU_IsUp());
  GPU_InitBegin();
  GPU_Shutdown();
  EXPECT_FALSE(GPU_IsUp());
  ThreadLog_Set(0);
  LogRelease(log);
}

// A start on its own thread hands over once the first frame's pipelines (the rectangle's default
// blend, the glyphs, the inversion) exist; the rest are built behind it and awaited by their
// first use. A shutdown straight after the hand-over waits for them.
TEST(GpuDevice, FirstFrameWaitHandsOverItsPipelinesFirst) {
  for (int shutdown_early = 0; shutdown_early < 2; shutdown_early += 1) {
    GPU_InitBegin();
    GPU_InitWaitFirstFrame();
    EXPECT_FALSE(GPU_InitPending());
    ASSERT_TRUE(GPU_IsUp());
    GPU_VK_State *s = gpu_vk_state;
    const u32 first_frame[] = {0, 4, 6};
    for (u32 i : first_frame) {
      EXPECT_NE(s->builtin[i].pipeline, (VkPipeline)0) << i;
      EXPECT_EQ(s->builtin[i].pipeline, s->builtin[i].variants[0]) << i;
    }
    EXPECT_GT(s->init_us, 0u);
    if (!shutdown_early) {
      GPU_VK_AwaitBuiltinPipelines();
      for (u32 i = 0; i < GPU_VK_BUILTIN_COUNT; i += 1) EXPECT_NE(s->builtin[i].pipeline, (VkPipeline)0) << i;
      for (u32 v = 1; v < GPU_VK_BLEND_VARIANTS; v += 1) EXPECT_NE(s->builtin[0].variants[v], (VkPipeline)0) << v;
      EXPECT_GE(s->all_builtins_build_us, s->builtin_build_us);
    }
    GPU_Shutdown();
    EXPECT_FALSE(GPU_IsUp());
  }
}

// The built-in pipelines are made on several threads: every one of them, and each blend variant
// of the rectangle pipeline (built-in 0), ends up built and distinct.
TEST(GpuDevice, EveryBuiltinPipelineAndVariantIsBuilt) {
  GPU_Init();
  GPU_VK_State *s = gpu_vk_state;
  for (u32 i = 0; i < GPU_VK_BUILTIN_COUNT; i += 1) {
    GPU_VK_BuiltPipeline *p = &s->builtin[i];
    EXPECT_NE(p->pipeline, (VkPipeline)0) << i;
    EXPECT_EQ(p->variants[0], p->pipeline) << i;
    EXPECT_NE(p->layout, (VkPipelineLayout)0) << i;
    EXPECT_EQ(p->variant_count, i == 0 ? (u32)GPU_VK_BLEND_VARIANTS : 1u) << i;
    for (u32 v = 1; v < p->variant_count; v += 1) {
      EXPECT_NE(p->variants[v], (VkPipeline)0) << i << " " << v;
      for (u32 u = 0; u < v; u += 1) EXPECT_NE(p->variants[v], p->variants[u]) << i << " " << v;
    }
  }
  GPU_Shutdown();
}

TEST(GpuDevice, SecondInitAsserts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GPU_Init();
  EXPECT_DEATH(GPU_Init(), "gpu_vk_state == 0");
  GPU_Shutdown();
}

TEST(GpuDevice, NoAdapterExitsWithMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VK_ICD_FILENAMES", "/nonexistent/no_driver.json", 1);
        setenv("VK_DRIVER_FILES", "/nonexistent/no_driver.json", 1);
        GPU_Init();
      },
      ::testing::ExitedWithCode(1), "No Vulkan adapter found");
}

struct ChooseCase {
  const char *what;
  GPU_VK_AdapterCandidate candidates[3];
  u32 count;
  b32 pref_present;
  u64 pref_lo;
  const char *warp;
  u32 expected;
  u32 hardware_count;
};

TEST(GpuDevice, AdapterChoice) {
  // Candidates: {lo, hi, dedicated memory, software, usable}.
  const GPU_VK_AdapterCandidate hw1 = {1, 0, GB(1), 0, 1}, hw2 = {2, 0, GB(2), 0, 1}, hw1b = {3, 0, GB(1), 0, 1};
  const GPU_VK_AdapterCandidate sw = {9, 0, GB(4), 1, 1}, broken = {7, 0, GB(8), 0, 0};
  ChooseCase cases[] = {
      {"more memory wins", {hw1, hw2}, 2, 0, 0, "", 1, 2},
      {"equal memory: first wins", {hw1, hw1b}, 2, 0, 0, "", 0, 2},
      {"hardware before software", {sw, hw1}, 2, 0, 0, "", 1, 1},
      {"warp 1", {hw1, sw}, 2, 0, 0, "1", 1, 1},
      {"warp 10", {hw1, sw}, 2, 0, 0, "10", 1, 1},
      {"warp 0", {hw1, sw}, 2, 0, 0, "0", 0, 1},
      {"warp true", {hw1, sw}, 2, 0, 0, "true", 0, 1},
      {"warp empty", {hw1, sw}, 2, 0, 0, "", 0, 1},
      {"warp 1 without software", {hw1, hw2}, 2, 0, 0, "1", 1, 2},
      {"preference names the software adapter", {hw2, sw}, 2, 1, 9, "", 1, 1},
      {"preference names an adapter that cannot run", {hw1, broken}, 2, 1, 7, "", 0, 1},
      {"preference names a missing adapter", {hw1, hw2}, 2, 1, 42, "", 1, 2},
      {"only software", {sw}, 1, 0, 0, "", 0, 0},
      {"none usable", {broken}, 1, 0, 0, "", U32Max, 0},
      {"warp beats preference", {hw1, sw}, 2, 1, 1, "1", 1, 1},
  };
  for (ChooseCase &c : cases) {
    u32 hardware = 99;
    u32 chosen = GPU_VK_ChooseAdapter(c.candidates, c.count, c.pref_present, c.pref_lo, 0, Str8C(c.warp), &hardware);
    EXPECT_EQ(chosen, c.expected) << c.what;
    EXPECT_EQ(hardware, c.hardware_count) << c.what;
  }
}

TEST(GpuDevice, PreferenceText) {
  struct Case {
    const char *text;
    b32 present;
    u64 lo;
    u64 hi;
  } cases[] = {
      {"GPUPREF1\nadapter_lo 1a2b\nadapter_hi ff\n", 1, 0x1a2b, 0xff},
      {"adapter_lo ABCDEF\r\n\r\nadapter_hi 10", 1, 0xabcdef, 0x10},
      {"adapter_lo 1\nadapter_lo 2\nadapter_hi 3\n", 1, 2, 3},
      {"adapter_lo 1ffffffffffffffff\nadapter_hi 0", 1, 0xffffffffffffffffull, 0},
      {"GPUPREF1\nadapter_lo 1a2b\n", 0, 0, 0},
      {"adapter_lo1a2b\nadapter_hi ff\n", 0, 0, 0},
      {"ADAPTER_LO 1\nadapter_hi 2\n", 0, 0, 0},
      {"adapter_lo \nadapter_hi 2\n", 1, 0, 2},
      {"", 0, 0, 0},
  };
  for (Case &c : cases) {
    u64 lo = 77, hi = 77;
    b32 present = GPU_AdapterPrefParse(Str8C(c.text), &lo, &hi);
    EXPECT_EQ(present, c.present) << c.text;
    if (c.present) {
      EXPECT_EQ(lo, c.lo) << c.text;
      EXPECT_EQ(hi, c.hi) << c.text;
    }
  }
}

TEST(GpuDevice, WarpEnvironmentSelectsSoftwareAdapter) {
  setenv("TOLVAN_D3D12_WARP", "1", 1);
  GPU_Init();
  EXPECT_TRUE(gpu_adapter_is_software);
  // The software adapter never asks for light chrome through the UMA hint.
  EXPECT_FALSE(gpu_prefer_light_chrome);
  GPU_Shutdown();
  unsetenv("TOLVAN_D3D12_WARP");
}

TEST(GpuDevice, PreferenceChoosesAdapterAndSurvivesRestart) {
  GPU_Init();
  GPU_AdapterArray adapters = GPU_AdapterList();
  ASSERT_GE(adapters.count, 1u);
  GPU_AdapterInfo chosen = adapters.v[adapters.count - 1];
  EXPECT_EQ(chosen.luid_lo == gpu_adapter_luid_lo && chosen.luid_hi == gpu_adapter_luid_hi, adapters.count == 1);
  GPU_Shutdown();
  // As the application's menu does: preference variables set, effective at the next start.
  gpu_adapter_pref_loaded = 1;
  gpu_adapter_pref_present = 1;
  gpu_adapter_pref_luid_lo = chosen.luid_lo;
  gpu_adapter_pref_luid_hi = chosen.luid_hi;
  GPU_Init();
  EXPECT_EQ(gpu_adapter_luid_lo, chosen.luid_lo);
  EXPECT_EQ(gpu_adapter_luid_hi, chosen.luid_hi);
  EXPECT_EQ(gpu_adapter_is_software, (b32)chosen.software);
  GPU_Shutdown();
  // A preference naming no adapter is ignored.
  gpu_adapter_pref_luid_lo ^= 0x5a5a;
  GPU_Init();
  EXPECT_TRUE(gpu_adapter_known);
  GPU_Shutdown();
  EXPECT_TRUE(gpu_adapter_pref_present);  // shutdown keeps the preference
}

TEST(GpuDevice, PreferenceFileUnderTheDataRoot) {
  TestTempFolder root;
  setenv("TOLVAN_WORKBENCH_ROOT", root.Path().c_str(), 1);
  gpu_adapter_pref_loaded = 0;
  GPU_Init();
  GPU_AdapterInfo adapter = GPU_AdapterList().v[0];
  GPU_Shutdown();
  // The first load made the folder "gpu" under the data root.
  std::string pref = root.Join("local/gpu/adapter.pref");
  char text[128];
  snprintf(text, sizeof(text), "GPUPREF1\nadapter_lo %llx\nadapter_hi %llx\n", (unsigned long long)adapter.luid_lo,
           (unsigned long long)adapter.luid_hi);
  ASSERT_TRUE(TestWriteFile(pref, text));
  GPU_AdapterPrefLoad();  // read at most once per process
  EXPECT_FALSE(gpu_adapter_pref_present);
  gpu_adapter_pref_loaded = 0;
  GPU_AdapterPrefLoad();
  EXPECT_TRUE(gpu_adapter_pref_loaded);
  ASSERT_TRUE(gpu_adapter_pref_present);
  EXPECT_EQ(gpu_adapter_pref_luid_lo, adapter.luid_lo);
  EXPECT_EQ(gpu_adapter_pref_luid_hi, adapter.luid_hi);
  GPU_Init();
  EXPECT_EQ(gpu_adapter_luid_lo, adapter.luid_lo);
  GPU_Shutdown();
  GPU_AdapterPrefClear();
  EXPECT_FALSE(gpu_adapter_pref_present);
  EXPECT_TRUE(gpu_adapter_pref_loaded);
  EXPECT_EQ(access(pref.c_str(), F_OK), -1);
  unsetenv("TOLVAN_WORKBENCH_ROOT");
}

TEST_F(GpuTest, AdapterListNamesTheSoftwareAdapter) {
  GPU_AdapterArray first = GPU_AdapterList();
  GPU_AdapterArray second = GPU_AdapterList();
  EXPECT_EQ(first.v, second.v);  // built once per state
  b32 found_current = 0;
  for (u64 i = 0; i < first.count; i += 1) {
    GPU_AdapterInfo *a = &first.v[i];
    EXPECT_GT(a->name.size, 0u);
    EXPECT_EQ(a->current, 0u);
    if (a->luid_lo == gpu_adapter_luid_lo && a->luid_hi == gpu_adapter_luid_hi) {
      found_current = 1;
      EXPECT_EQ((b32)a->software, gpu_adapter_is_software);
    }
  }
  EXPECT_TRUE(found_current);
}

TEST_F(GpuTest, VsyncAndFrameStats) {
  EXPECT_EQ(GPU_Vsync(), 1u);
  GPU_VsyncDisable();
  EXPECT_EQ(GPU_Vsync(), 0u);
  GPU_VsyncEnable();
  EXPECT_EQ(GPU_Vsync(), 1u);
  gpu_frame_stats.fence_wait_us = 17;
  gpu_frame_stats.present_wait_us = 5;
  GPU_FrameStatsAdvance();
  EXPECT_EQ(gpu_frame_stats.prev_fence_wait_us, 17u);
  EXPECT_EQ(gpu_frame_stats.prev_present_wait_us, 5u);
  EXPECT_EQ(gpu_frame_stats.fence_wait_us, 0u);
  EXPECT_TRUE(GPU_HandleMatch(0, 0));
  EXPECT_FALSE(GPU_HandleMatch(1, 0));
}

static VkResult FailingCall(VkResult result) { return result; }

TEST_F(GpuTest, CheckedCallFailureAssertsWithTheCallText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(GPU_VK_CHECK(FailingCall(VK_ERROR_OUT_OF_DEVICE_MEMORY)), "Assert failed: FailingCall\\(VK_ERROR_OUT_OF_DEVICE_MEMORY\\)");
  EXPECT_DEATH(GPU_VK_CHECK(FailingCall(VK_ERROR_DEVICE_LOST)), "Assert failed: FailingCall\\(VK_ERROR_DEVICE_LOST\\)");
}

}  // namespace gpu_device_test
