// GPU buffers: storage buffer rounding, initial bytes on every heap kind, readback cuts and
// release; uniform blocks and the exhausted pool.
#include "gpu_test_helpers.h"

namespace gpu_buffer_test {

using gpu_test::CountLogLines;
using gpu_test::GpuTest;

TEST_F(GpuTest, StorageBufferRoundsAndReadsBackWithinItsSize) {
  u8 bytes[6] = {1, 2, 3, 4, 5, 6};
  GPU_StorageBuffer buffer = GPU_StorageBufferAlloc(bytes, 6, GPU_HeapKind_Default, 0);
  ASSERT_NE(buffer, 0u);
  EXPECT_EQ(GPU_StorageBufferSize(buffer), 8u);
  u8 out[10];
  memset(out, 0xEE, sizeof(out));
  ASSERT_TRUE(GPU_StorageBufferReadbackTo(out, buffer, 4, 10));
  u8 expected[10] = {5, 6, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(memcmp(out, expected, sizeof(out)), 0);
  EXPECT_FALSE(GPU_StorageBufferReadbackTo(out, buffer, 8, 1));
  EXPECT_FALSE(GPU_StorageBufferReadbackTo(out, buffer, 0, 0));
  GPU_StorageBufferRelease(buffer);
  GPU_StorageBufferRelease(buffer);
  EXPECT_FALSE(GPU_StorageBufferReadbackTo(out, buffer, 0, 4));
  EXPECT_EQ(GPU_StorageBufferAlloc(bytes, 0, GPU_HeapKind_Default, 0), 0u);
}

TEST_F(GpuTest, StorageBufferHeapKinds) {
  struct Case {
    GPU_HeapKind kind;
    b32 uav;
  } cases[] = {{GPU_HeapKind_Default, 0}, {GPU_HeapKind_Upload, 0}, {GPU_HeapKind_Readback, 0}, {GPU_HeapKind_Upload, 1}};
  for (Case &c : cases) {
    u32 words[37];
    for (u32 i = 0; i < 37; i += 1) words[i] = 0x9E3779B9u * (i + 1);
    GPU_StorageBuffer buffer = GPU_StorageBufferAlloc(words, sizeof(words), c.kind, c.uav);
    ASSERT_NE(buffer, 0u);
    u32 back[37] = {};
    ASSERT_TRUE(GPU_StorageBufferReadbackTo(back, buffer, 0, sizeof(back)));
    EXPECT_EQ(memcmp(back, words, sizeof(words)), 0) << c.kind << " " << c.uav;
  }
}

TEST_F(GpuTest, UniformBlocksKeepTheFirst256BytesAndZeroTheRest) {
  u8 long_data[300];
  for (u32 i = 0; i < 300; i += 1) long_data[i] = (u8)(i + 1);
  GPU_VK_Resource *a = GPU_VK_UniformFromHandle(GPU_UniformBufferFromData(long_data, 300));
  ASSERT_NE(a, nullptr);
  u8 *block_a = gpu_vk_state->uniform_pool.mapped + a->uniform_offset;
  EXPECT_EQ(memcmp(block_a, long_data, 256), 0);
  GPU_VK_Resource *b = GPU_VK_UniformFromHandle(GPU_UniformBufferFromData(long_data, 10));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->uniform_offset % 256, 0u);
  EXPECT_NE(b->uniform_offset, a->uniform_offset);
  u8 *block_b = gpu_vk_state->uniform_pool.mapped + b->uniform_offset;
  EXPECT_EQ(memcmp(block_b, long_data, 10), 0);
  for (u32 i = 10; i < 256; i += 1) ASSERT_EQ(block_b[i], 0) << i;
  EXPECT_EQ(GPU_UniformBufferFromData(long_data, 0), 0u);
}

TEST_F(GpuTest, UniformPoolBeyond4096FailsWithALogLine) {
  u32 value = 7;
  for (u32 i = 0; i < GPU_VK_UNIFORM_CAP; i += 1) ASSERT_NE(GPU_UniformBufferFromData(&value, 4), 0u) << i;
  EXPECT_EQ(CountLogLines("uniform buffer pool exhausted"), 0u);
  EXPECT_EQ(GPU_UniformBufferFromData(&value, 4), 0u);
  EXPECT_EQ(CountLogLines("uniform buffer pool exhausted"), 1u);
}

TEST_F(GpuTest, UniformBlocksReturnWhenTheirFrameSlotComesBack) {
  GPU_VK_NativeWindow native = {0, 0, 4, 4, 0};
  GPU_Window window = GPU_VK_WindowEquipNative(native);
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(window);
  u32 value = 1;
  GPU_VK_WindowBeginFrameNative(native, window);
  GPU_VK_Resource *u = GPU_VK_UniformFromHandle(GPU_UniformBufferFromData(&value, 4));
  GPU_VK_WindowEndFrameNative(window);
  EXPECT_EQ(gpu_vk_state->uniform_in_use, nullptr);
  EXPECT_EQ(w->slot_uniforms[0], u);
  for (int frame = 0; frame < 3; frame += 1) {
    GPU_VK_WindowBeginFrameNative(native, window);
    GPU_VK_WindowEndFrameNative(window);
  }
  EXPECT_EQ(gpu_vk_state->uniform_free, u);
  GPU_WindowUnequip(0, window);
}

}  // namespace gpu_buffer_test
