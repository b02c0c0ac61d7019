// GPU frame rings: consumers and ring sizes, pushes up to the general limit, the overflow log
// once per slot, the resize requested by a full slot, the constants tail and segment buffers.
#include "gpu_test_helpers.h"

namespace gpu_ring_test {

using gpu_test::CountLogLines;
using gpu_test::GpuTest;

// Builds a list of chunks that all point at one 1 MiB buffer of zeros, so a large push needs no
// large allocation. Eight chunks cover at most 8 MiB, while total_bytes is set from count
// regardless, so keep count within that. For example, 4 MiB less 256 KiB becomes three full chunks
// and one of 768 KiB.
static b32 PushBytes(u64 count, u64 *offset) {
  static u8 zeros[MB(1)];
  ChunkListChunk chunks[8];
  ChunkList list = {};
  u64 left = count;
  u32 n = 0;
  while (left && n < 8) {
    u64 part = Min(left, (u64)sizeof(zeros));
    chunks[n] = {0, zeros, (u32)part, (u32)part};
    if (n) chunks[n - 1].next = &chunks[n];
    left -= part;
    n += 1;
  }
  // A count of zero leaves an empty list with null ends. The chunks are locals, so the list is
  // valid only during this call.
  list.first = n ? &chunks[0] : 0;
  list.last = n ? &chunks[n - 1] : 0;
  list.chunk_count = n;
  list.total_bytes = (u32)count;
  list.element_size = 1;
  return GPU_VK_FrameRingPushChunks(&list, offset);
}

// Each consumer brings three slots of 4 MiB. The fixture starts with one consumer and 12 MiB;
// equipping a window makes that six slots and 24 MiB, and unequipping it goes back.
TEST_F(GpuTest, RingGrowsWithConsumersAndShrinksAtUnequip) {
  GPU_VK_State *s = gpu_vk_state;
  EXPECT_EQ(s->consumer_count, 1u);
  EXPECT_EQ(s->frame_ring_slot_count, 3u);
  EXPECT_EQ(s->ring_total, MB(12));
  EXPECT_EQ(s->ring_slot_size, MB(4));
  GPU_VK_NativeWindow native = {0, 0, 4, 4, 0};
  GPU_Window window = GPU_VK_WindowEquipNative(native);
  EXPECT_EQ(s->frame_ring_slot_count, 6u);
  EXPECT_EQ(s->ring_total, MB(24));
  EXPECT_EQ(CountLogLines("GPU frame upload ring capacity is now 24 MiB total (4096 KiB per in-flight frame slot)"), 1u);
  EXPECT_EQ(GPU_VK_WindowFromHandle(window)->ring_consumer, 1u);
  GPU_WindowUnequip(0, window);
  EXPECT_EQ(s->consumer_count, 1u);
  EXPECT_EQ(s->frame_ring_slot_count, 3u);
  EXPECT_EQ(s->ring_total, MB(12));
  EXPECT_EQ(s->consumer_table[s->compute_consumer], 1u);
}

TEST_F(GpuTest, PushesFitUpToTheGeneralLimitAndOverflowsLogOncePerSlot) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_FrameRingBegin(s->compute_consumer, 0);
  EXPECT_EQ(s->slot_start, 0u);
  // The last 256 KiB of the 4 MiB slot are held back for tail constants, so other pushes stop at
  // 3.75 MiB.
  EXPECT_EQ(s->general_limit, MB(4) - KB(256));
  u64 offset = 0;
  ASSERT_TRUE(PushBytes(8, &offset));
  EXPECT_EQ(offset, 0u);
  // Chunks start 16-byte aligned; this one ends exactly on the general limit.
  ASSERT_TRUE(PushBytes(s->general_limit - 16, &offset));
  EXPECT_EQ(offset, 16u);
  EXPECT_EQ(s->general_cursor, s->general_limit);
  EXPECT_FALSE(PushBytes(1, &offset));
  EXPECT_FALSE(PushBytes(1, &offset));
  u8 constants[100] = {};
  // These constants come out of the same general area, so they are refused too, and the three
  // refusals share one log line.
  EXPECT_FALSE(GPU_VK_FrameRingPushConstants(constants, sizeof(constants), &offset));
  EXPECT_EQ(CountLogLines("GPU frame upload ring overflow"), 1u);
  GPU_VK_FrameRingEnd();
  GPU_VK_FrameRingBegin(s->compute_consumer, 0);
  // Beginning the slot again rewinds its cursor and lets it log once more. Slot 0 starts at offset
  // 0, so general_limit can serve as a byte count here.
  ASSERT_TRUE(PushBytes(s->general_limit, &offset));
  EXPECT_FALSE(PushBytes(1, &offset));
  EXPECT_EQ(CountLogLines("GPU frame upload ring overflow"), 2u);
  GPU_VK_FrameRingEnd();
}

TEST_F(GpuTest, ConstantsAre256ByteBlocks) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_FrameRingBegin(s->compute_consumer, 1);
  u64 offset = 0;
  ASSERT_TRUE(PushBytes(3, &offset));
  u8 bytes[300];
  for (u32 i = 0; i < sizeof(bytes); i += 1) bytes[i] = (u8)i;
  // After three bytes the constants move up to the next 256-byte boundary. Their 300 bytes take
  // two blocks, 512 bytes, which leaves the cursor 768 past the slot start.
  ASSERT_TRUE(GPU_VK_FrameRingPushConstants(bytes, sizeof(bytes), &offset));
  EXPECT_EQ(offset, s->slot_start + 256);
  EXPECT_EQ(s->general_cursor, s->slot_start + 256 + 512);
  EXPECT_EQ(memcmp(s->frame_upload.mapped + offset, bytes, sizeof(bytes)), 0);
  ASSERT_TRUE(GPU_VK_FrameRingPushTailConstants(bytes, 10, &offset));
  EXPECT_EQ(offset, s->general_limit);
  EXPECT_EQ(s->constants_cursor, s->general_limit + 256);
  GPU_VK_FrameRingEnd();
  // The high water adds the bytes used in both areas, 768 and 256, without the gap between them.
  EXPECT_EQ(s->high_water, 768u + 256u);
}

TEST_F(GpuTest, AFullSlotRequestsTheNextDoublingAtTheNextFrame) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_NativeWindow native = {0, 0, 4, 4, 0};
  GPU_Window window = GPU_VK_WindowEquipNative(native);
  ASSERT_EQ(s->ring_total, MB(24));
  GPU_VK_FrameRingBegin(s->compute_consumer, 0);
  u64 offset = 0;
  ASSERT_TRUE(PushBytes(s->general_limit - s->slot_start, &offset));
  static u8 tail[KB(256)];
  ASSERT_TRUE(GPU_VK_FrameRingPushTailConstants(tail, sizeof(tail), &offset));
  GPU_VK_FrameRingEnd();
  EXPECT_EQ(s->high_water, MB(4));
  EXPECT_TRUE(s->resize_pending);
  // The full slot only records the wanted size. The ring keeps its 24 MiB until the window's next
  // frame begins, when six slots share 48 MiB at 8 MiB each.
  EXPECT_EQ(s->pending_size, MB(48));
  EXPECT_EQ(s->ring_total, MB(24));
  GPU_VK_WindowBeginFrameNative(native, window);
  EXPECT_EQ(s->ring_total, MB(48));
  EXPECT_EQ(s->ring_slot_size, MB(8));
  EXPECT_FALSE(s->resize_pending);
  GPU_VK_WindowEndFrameNative(window);
  GPU_WindowUnequip(0, window);
}

TEST_F(GpuTest, SmallSlotsHaveNoConstantsTail) {
  GPU_VK_State *s = gpu_vk_state;
  // 768 KiB over three slots gives 256 KiB each, no more than a tail would take, so general pushes
  // get the whole slot and even one tail byte is refused.
  GPU_VK_FrameRingResizeUploadBuffer(3 * KB(256));
  GPU_VK_FrameRingBegin(s->compute_consumer, 2);
  EXPECT_EQ(s->slot_start, 2 * KB(256));
  EXPECT_EQ(s->general_limit, s->slot_end);
  u64 offset = 0;
  u8 byte = 1;
  EXPECT_FALSE(GPU_VK_FrameRingPushTailConstants(&byte, 1, &offset));
  GPU_VK_FrameRingEnd();
}

TEST_F(GpuTest, SegmentBuffersPerSlot) {
  GPU_VK_State *s = gpu_vk_state;
  u8 segments[3 * 40];
  for (u32 i = 0; i < sizeof(segments); i += 1) segments[i] = (u8)i;
  GPU_VK_FrameRingBegin(s->compute_consumer, 0);
  GPU_VK_Resource *first = GPU_VK_SlotStorageBuffer(0, segments, 3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->element_size, 40u);
  // Three elements get room for 64 of 40 bytes. The 100 elements pushed later need 4,000 bytes and
  // get room for 128, which is 5,120.
  EXPECT_EQ(first->byte_size, 2560u);
  EXPECT_EQ(memcmp(first->buffer.mapped, segments, sizeof(segments)), 0);
  for (u32 i = 1; i < GPU_VK_SLOT_STORAGE_PER_SLOT; i += 1) ASSERT_NE(GPU_VK_SlotStorageBuffer(0, segments, 1), nullptr) << i;
  EXPECT_EQ(GPU_VK_SlotStorageBuffer(0, segments, 1), nullptr);
  EXPECT_EQ(GPU_VK_SlotStorageBuffer(0, segments, 1), nullptr);
  EXPECT_EQ(CountLogLines("segment buffers this frame"), 1u);
  GPU_VK_FrameRingEnd();
  // The next frame of the slot reuses its buffers; a larger array replaces the first one,
  // which waits on a deferred list for the frames that may still read it.
  GPU_VK_FrameRingBegin(s->compute_consumer, 0);
  static u8 many[100 * 40];
  GPU_VK_Resource *grown = GPU_VK_SlotStorageBuffer(0, many, 100);
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, first);
  EXPECT_EQ(grown->byte_size, 5120u);
  EXPECT_TRUE(first->valid);
  GPU_WaitIdle();
  EXPECT_FALSE(first->valid);
  EXPECT_EQ(GPU_VK_SlotStorageBuffer(64, many, 1), nullptr);
  GPU_VK_FrameRingEnd();
}

}  // namespace gpu_ring_test
