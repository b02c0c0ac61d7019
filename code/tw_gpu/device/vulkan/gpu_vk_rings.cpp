// Command submission on the one timeline, fence waits, frame ring consumers and slots, the
// persistently mapped upload ring, per-slot segment buffers, uniform recycling per frame slot
// and the deferred release of textures and buffers.
#include "tw_gpu/device/vulkan/gpu_vk.h"

#include "tw_os/os_time.h"

////////////////////////////////
// Submission and barriers

VkCommandBuffer GPU_VK_CmdBegin(GPU_VK_CmdContext *ctx) {
  // The pool's one command buffer is reused only after its last submission completed.
  GPU_VK_WaitForFenceValue(ctx->last_value);
  // Resetting the whole pool recycles the memory behind its command buffer, which Vulkan allows
  // only once the GPU has finished with it; the wait above ensures that. A context that has not
  // submitted yet holds 0 and passes the wait at once.
  GPU_VK_CHECK(vkResetCommandPool(gpu_vk_state->device, ctx->pool, 0));
  VkCommandBufferBeginInfo begin = GPU_VK_Struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  GPU_VK_CHECK(vkBeginCommandBuffer(ctx->cmd, &begin));
  return ctx->cmd;
}

// Reserves the next timeline value, has the submission signal it and returns it, so callers can
// wait for just this piece of work. With fence_value at 7, the submission signals 7, the caller
// gets 7 and the counter moves on to 8. Any of the three handles may be null.
u64 GPU_VK_QueueSubmit(VkCommandBuffer cmd, VkSemaphore wait_binary, VkSemaphore signal_binary) {
  GPU_VK_State *s = gpu_vk_state;
  u64 value = s->fence_value;
  // A timeline semaphore accepts only rising values, so the counter advances with each submission
  // and a value is not handed out twice.
  s->fence_value += 1;
  VkSemaphoreSubmitInfo wait = GPU_VK_Struct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
  wait.semaphore = wait_binary;
  wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkSemaphoreSubmitInfo signals[2] = {GPU_VK_Struct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO),
                                       GPU_VK_Struct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO)};
  signals[0].semaphore = s->timeline;
  signals[0].value = value;
  signals[0].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  signals[1].semaphore = signal_binary;
  signals[1].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkCommandBufferSubmitInfo cmd_info = GPU_VK_Struct<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO);
  cmd_info.commandBuffer = cmd;
  VkSubmitInfo2 submit = GPU_VK_Struct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
  // A null handle is dropped by setting its count to 0, so Vulkan does not read the filled-in
  // struct behind the pointer. The timeline signal sits first in the array so that a count of 1
  // keeps it and leaves out the binary semaphore.
  submit.waitSemaphoreInfoCount = wait_binary ? 1 : 0;
  submit.pWaitSemaphoreInfos = &wait;
  submit.commandBufferInfoCount = cmd ? 1 : 0;
  submit.pCommandBufferInfos = &cmd_info;
  submit.signalSemaphoreInfoCount = signal_binary ? 2 : 1;
  submit.pSignalSemaphoreInfos = signals;
  GPU_VK_CHECK(vkQueueSubmit2(s->queue, 1, &submit, VK_NULL_HANDLE));
  return value;
}

// Closes the recording begun by GPU_VK_CmdBegin and submits it without binary semaphores. The
// value kept in last_value is what the next GPU_VK_CmdBegin waits for; passing wait makes the call
// block until the GPU is done, as a readback needs.
u64 GPU_VK_CmdSubmit(GPU_VK_CmdContext *ctx, b32 wait) {
  // Texture uploads stamp their textures; any other work may write what a frame samples.
  if (ctx != &gpu_vk_state->texture_cmds) GPU_VK_NoteForeignChange();
  GPU_VK_CHECK(vkEndCommandBuffer(ctx->cmd));
  ctx->last_value = GPU_VK_QueueSubmit(ctx->cmd, VK_NULL_HANDLE, VK_NULL_HANDLE);
  if (wait) GPU_VK_WaitForFenceValue(ctx->last_value);
  return ctx->last_value;
}

// A full barrier: all earlier writes finish and become visible before any later command touches
// the image. It covers every mip level and array layer, so they must all be in old_layout when it
// runs. It names no stages of its own, which costs some parallelism but suits any caller.
void GPU_VK_ImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout old_layout, VkImageLayout new_layout, VkImageAspectFlags aspect) {
  VkImageMemoryBarrier2 barrier = GPU_VK_Struct<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.oldLayout = old_layout;
  barrier.newLayout = new_layout;
  // Both families are ignored because no queue ownership changes hands; only the layout and the
  // memory visibility do.
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange.aspectMask = aspect;
  barrier.subresourceRange.levelCount = VK_REMAINING_MIP_LEVELS;
  barrier.subresourceRange.layerCount = VK_REMAINING_ARRAY_LAYERS;
  VkDependencyInfo dependency = GPU_VK_Struct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cmd, &dependency);
}

void GPU_VK_MemoryBarrier(VkCommandBuffer cmd) {
  VkMemoryBarrier2 barrier = GPU_VK_Struct<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  // The host stage and host read access make GPU writes visible to the CPU as well, so mapped
  // memory can be read once the submission's fence value has been waited for.
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_HOST_READ_BIT;
  VkDependencyInfo dependency = GPU_VK_Struct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cmd, &dependency);
}

////////////////////////////////
// Fence waits

u64 GPU_VK_CompletedFenceValue(void) {
  // The counter holds the highest value signalled so far. Work tagged with that value or a lower
  // one is finished, which is the test GPU_VK_WaitForFenceValue uses.
  u64 value = 0;
  GPU_VK_CHECK(vkGetSemaphoreCounterValue(gpu_vk_state->device, gpu_vk_state->timeline, &value));
  return value;
}

// Zero stands for no submission and returns immediately, so cleared fence fields need no special
// case. The wait has no practical timeout: pass only values that came from GPU_VK_QueueSubmit, or
// it blocks until something signals them.
void GPU_VK_WaitForFenceValue(u64 value) {
  if (value == 0 || GPU_VK_CompletedFenceValue() >= value) return;
  VkSemaphoreWaitInfo wait = GPU_VK_Struct<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
  wait.semaphoreCount = 1;
  wait.pSemaphores = &gpu_vk_state->timeline;
  wait.pValues = &value;
  GPU_VK_CHECK(vkWaitSemaphores(gpu_vk_state->device, &wait, U64Max));
}

void GPU_VK_WaitForGpuIdle(void) {
  // An empty submission still signals the timeline, and its signal comes after all work submitted
  // earlier to the same queue. Waiting for it therefore drains the queue without tracking each
  // submission.
  u64 value = GPU_VK_QueueSubmit(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE);
  GPU_VK_WaitForFenceValue(value);
}

// Waits for the last submission recorded for each frame slot of the window. Slots that hold 0 cost
// nothing.
void GPU_VK_WaitWindowFences(GPU_VK_Window *window) {
  for (u32 i = 0; i < GPU_VK_FRAME_SLOTS; i += 1) GPU_VK_WaitForFenceValue(window->slot_fence_values[i]);
}

void GPU_VK_WaitAllWindowFences(void) {
  for (GPU_VK_Window *w = gpu_vk_state->window_first; w; w = w->next) GPU_VK_WaitWindowFences(w);
}

void GPU_VK_WaitForCompute(void) {
  // The value is cleared after the wait, so later calls skip the timeline query until new compute
  // work records its own value.
  if (gpu_vk_state->last_compute_fence_value) {
    GPU_VK_WaitForFenceValue(gpu_vk_state->last_compute_fence_value);
    gpu_vk_state->last_compute_fence_value = 0;
  }
}

////////////////////////////////
// Consumers and the upload ring

static void GPU_VK_RingRecomputeSlots(void) {
  GPU_VK_State *s = gpu_vk_state;
  // The ring is cut into equal slots, so a change of either the total or the slot count moves slot
  // boundaries. The callers must make sure no frame in flight still reads the old ranges. The
  // division rounds down and leaves any remainder unused.
  s->ring_slot_size = s->ring_total / s->frame_ring_slot_count;
}

// Hands out an index that owns GPU_VK_FRAME_SLOTS consecutive ring slots. A freed index is taken
// first, since it leaves the slot layout alone; only a new index at the end makes the ring be
// divided again.
u32 GPU_VK_AcquireConsumer(void) {
  GPU_VK_State *s = gpu_vk_state;
  for (u32 i = 0; i < s->consumer_count; i += 1) {
    if (!s->consumer_table[i]) {
      s->consumer_table[i] = 1;
      return i;
    }
  }
  Assert(s->consumer_count < GPU_VK_CONSUMER_CAP);
  // One more consumer raises the slot count and shifts the slot boundaries, so the windows' frames
  // must finish reading before the ring is divided again or replaced.
  GPU_VK_WaitAllWindowFences();
  u32 index = s->consumer_count;
  s->consumer_table[index] = 1;
  s->consumer_count += 1;
  s->frame_ring_slot_count = GPU_VK_FRAME_SLOTS * s->consumer_count;
  // Including the current total keeps the ring from shrinking here. The loop below then doubles it
  // until one slot holds more than the largest use seen: with a 3 MiB high-water mark and 6 slots,
  // 16 MiB gives about 2.7 MiB each and grows to 32 MiB, about 5.3 MiB each.
  u64 wanted = Max(Max((u64)s->frame_ring_slot_count * GPU_VK_RING_SLOT_SIZE, GPU_VK_RING_MIN_TOTAL), s->ring_total);
  while (wanted / s->frame_ring_slot_count < s->high_water + 1) wanted *= 2;
  if (wanted > s->ring_total) GPU_VK_FrameRingResizeUploadBuffer(wanted);
  else GPU_VK_RingRecomputeSlots();
  return index;
}

// Renumbers the windows densely and sizes the ring afresh for them. Unlike GPU_VK_AcquireConsumer
// it may shrink the ring, because it forgets the high-water mark and any pending growth.
void GPU_VK_RebuildConsumers(void) {
  GPU_VK_State *s = gpu_vk_state;
  // The compute path keeps its index; the windows follow in list order.
  MemoryZero(s->consumer_table, sizeof(s->consumer_table));
  u32 count = 0;
  u32 next = 0;
  for (GPU_VK_Window *w = s->window_first; w; w = w->next) {
    // Steps over the index that compute keeps. With compute at 1, three windows get 0, 2 and 3.
    if (next == s->compute_consumer) next += 1;
    w->ring_consumer = next;
    s->consumer_table[next] = 1;
    next += 1;
    count += 1;
  }
  s->consumer_table[s->compute_consumer] = 1;
  count += 1;
  // The compute index can lie beyond the dense count: with compute at 5 and two windows, the count
  // is 3 but six consumers are needed for index 5 to have slots.
  s->consumer_count = Max(count, s->compute_consumer + 1);
  s->frame_ring_slot_count = GPU_VK_FRAME_SLOTS * s->consumer_count;
  s->high_water = 0;
  s->pending_size = 0;
  s->resize_pending = 0;
  u64 wanted = Max((u64)s->frame_ring_slot_count * GPU_VK_RING_SLOT_SIZE, GPU_VK_RING_MIN_TOTAL);
  if (s->frame_upload.buffer && s->ring_total == wanted) GPU_VK_RingRecomputeSlots();
  else GPU_VK_FrameRingResizeUploadBuffer(wanted);
}

// Opens one slot for writing and must run before any push. The slot is split in two: general data
// grows from the start up to general_limit, and tail constants grow from general_limit to
// slot_end. The caller must have waited for the slot's previous frame, since its bytes are
// overwritten from the start.
void GPU_VK_FrameRingBegin(u32 consumer, u32 frame_slot) {
  GPU_VK_State *s = gpu_vk_state;
  // Only the frame slot's remainder counts, so a running index works as well as a small one. If
  // there were 2 frame slots, consumer 1 with frame slot 1 gives 1 + 2 * 1 = 3, and frame slot 3
  // gives 3 + 2 * (1 - 1) = 3 too.
  u32 slot = frame_slot + GPU_VK_FRAME_SLOTS * (consumer - frame_slot / GPU_VK_FRAME_SLOTS);
  AssertText(slot < s->frame_ring_slot_count, "slot < GPU_VK_STATE->frame_ring_slot_count");
  s->current_slot = slot;
  s->slot_start = slot * s->ring_slot_size;
  s->slot_end = s->slot_start + s->ring_slot_size;
  s->general_cursor = s->slot_start;
  // A slot no larger than the tail gives all its space to general data. The tail is then empty and
  // each tail push of one byte or more fails.
  s->general_limit = s->slot_end > s->slot_start + GPU_VK_RING_TAIL_SIZE ? s->slot_end - GPU_VK_RING_TAIL_SIZE : s->slot_end;
  s->constants_cursor = s->general_limit;
  s->overflow_reported = 0;
  // Restarting the count lets this frame reuse the slot's segment buffers from the first one; the
  // buffers themselves are kept.
  if (slot < GPU_VK_SLOT_STORAGE_SLOTS) {
    s->slot_storage_count[slot] = 0;
    s->slot_storage_overflow_logged[slot] = 0;
  }
}

// Only records the wish for a larger ring, as frames in flight may be reading the present one;
// GPU_VK_ApplyPendingRingResize carries it out. Doubling continues until a slot is big enough: 16
// MiB over 4 slots, asked for 5 MiB each, becomes 32 MiB with 8 MiB each.
static void GPU_VK_RequestRingSize(u64 at_least_per_slot) {
  GPU_VK_State *s = gpu_vk_state;
  u64 total = Max(s->ring_total, (u64)1);
  while (total / s->frame_ring_slot_count < at_least_per_slot) total *= 2;
  if (total > s->ring_total) {
    s->pending_size = Max(s->pending_size, total);
    s->resize_pending = 1;
  }
}

// Takes a snapshot of how far the open slot is filled. Handing it to GPU_VK_FrameRingContinue
// after the same slot is opened again lets later writes follow the earlier ones instead of
// covering them.
GPU_VK_RingCursors GPU_VK_FrameRingCursors(void) {
  GPU_VK_State *s = gpu_vk_state;
  u32 storage = s->current_slot < GPU_VK_SLOT_STORAGE_SLOTS ? s->slot_storage_count[s->current_slot] : 0;
  return GPU_VK_RingCursors{s->general_cursor, s->constants_cursor, storage};
}

void GPU_VK_FrameRingContinue(GPU_VK_RingCursors cursors) {
  GPU_VK_State *s = gpu_vk_state;
  // A cursor outside its part of the open slot is ignored, as after a resize moved the boundaries;
  // the cursor set by GPU_VK_FrameRingBegin then stays.
  if (cursors.general >= s->slot_start && cursors.general <= s->general_limit) s->general_cursor = cursors.general;
  if (cursors.constants >= s->general_limit && cursors.constants <= s->slot_end) s->constants_cursor = cursors.constants;
  if (s->current_slot < GPU_VK_SLOT_STORAGE_SLOTS) s->slot_storage_count[s->current_slot] = cursors.storage_count;
}

void GPU_VK_FrameRingEnd(void) {
  GPU_VK_State *s = gpu_vk_state;
  // Adds the bytes used in both parts, alignment gaps included but the unused space between them
  // left out. A slot filled to the last byte also asks for growth, hence the comparison with >=
  // and the + 1.
  u64 used = (s->general_cursor - s->slot_start) + (s->constants_cursor - s->general_limit);
  s->high_water = Max(s->high_water, used);
  if (s->high_water >= s->ring_slot_size) GPU_VK_RequestRingSize(s->high_water + 1);
}

GPU_UploadRingStats GPU_UploadRingStatsGet(void) {
  GPU_UploadRingStats stats = {};
  // The check comes before the lock, so asking without a device simply returns zeros.
  if (!gpu_vk_state) return stats;
  GPU_VK_LOCKED;
  stats.slot_size = gpu_vk_state->ring_slot_size;
  stats.high_water = gpu_vk_state->high_water;
  return stats;
}

void GPU_VK_ReportUploadRingOverflow(u64 needed, u64 capacity) {
  GPU_VK_State *s = gpu_vk_state;
  // The message appears once per opened slot, however many pushes fail in it;
  // GPU_VK_FrameRingBegin arms it again.
  if (!s->overflow_reported) {
    s->overflow_reported = 1;
    LogMsgF(LogLevel_UserError, "GPU frame upload ring overflow: needed %u bytes this slot, capacity %u bytes (high-water %u bytes)", (u32)needed,
            (u32)capacity, (u32)s->high_water);
  }
  GPU_VK_RequestRingSize(Max(needed, s->high_water));
}

// Joins the chunks into one contiguous range of the ring, starting at a 16-byte boundary. On
// overflow it returns 0 and leaves both the cursor and offset_out untouched, so the caller must
// skip the draw and smaller pushes may still fit.
b32 GPU_VK_FrameRingPushChunks(ChunkList *list, u64 *offset_out) {
  GPU_VK_State *s = gpu_vk_state;
  u64 offset = AlignPow2(s->general_cursor, 16);
  u64 end = offset + list->total_bytes;
  if (end > s->general_limit) {
    GPU_VK_ReportUploadRingOverflow(end - s->slot_start, s->ring_slot_size);
    return 0;
  }
  u64 at = offset;
  for (ChunkListChunk *chunk = list->first; chunk; chunk = chunk->next) {
    MemoryCopy(s->frame_upload.mapped + at, chunk->data, chunk->bytes_used);
    at += chunk->bytes_used;
  }
  s->general_cursor = end;
  *offset_out = offset;
  return 1;
}

b32 GPU_VK_FrameRingPushConstants(const void *bytes, u64 count, u64 *offset_out) {
  GPU_VK_State *s = gpu_vk_state;
  // Vulkan lets a device demand at most 256 bytes of uniform offset alignment, so 256 suits every
  // device. With the cursor at 300 and 100 bytes to store, the block starts at 512 and the cursor
  // moves to 768; only the 100 bytes are written.
  u64 offset = AlignPow2(s->general_cursor, 256);
  u64 end = offset + AlignPow2(count, 256);
  if (end > s->general_limit) {
    GPU_VK_ReportUploadRingOverflow(end - s->slot_start, s->ring_slot_size);
    return 0;
  }
  MemoryCopy(s->frame_upload.mapped + offset, bytes, count);
  s->general_cursor = end;
  *offset_out = offset;
  return 1;
}

// Works like GPU_VK_FrameRingPushConstants but draws on the reserved tail, so these constants can
// still be stored when general data has filled its own part.
b32 GPU_VK_FrameRingPushTailConstants(const void *bytes, u64 count, u64 *offset_out) {
  GPU_VK_State *s = gpu_vk_state;
  u64 offset = AlignPow2(s->constants_cursor, 256);
  u64 end = offset + AlignPow2(count, 256);
  if (end > s->slot_end) {
    GPU_VK_ReportUploadRingOverflow((s->general_cursor - s->slot_start) + (end - s->general_limit), s->ring_slot_size);
    return 0;
  }
  MemoryCopy(s->frame_upload.mapped + offset, bytes, count);
  s->constants_cursor = end;
  *offset_out = offset;
  return 1;
}

// Replaces the ring at once, without waiting or deferring: callers must see to it that the GPU no
// longer reads the old buffer. The bounds of the open slot are not recomputed, so
// GPU_VK_FrameRingBegin must run before the next push.
void GPU_VK_FrameRingResizeUploadBuffer(u64 size) {
  GPU_VK_State *s = gpu_vk_state;
  if (size == 0) return;
  if (s->frame_upload.buffer && s->ring_total == size) {
    GPU_VK_RingRecomputeSlots();
    return;
  }
  u64 old_total = s->ring_total;
  GPU_VK_BufferDestroy(&s->frame_upload);
  s->ring_total = 0;
  s->ring_slot_size = 0;
  s->general_cursor = 0;
  VkBufferUsageFlags usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
                             VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  AssertText(GPU_VK_BufferCreate(&s->frame_upload, size, usage, GPU_VK_MemKind_Upload),
             "GPU_VK_BufferCreate(&GPU_VK_STATE->frame_upload, size, usage, GPU_VK_MemKind_Upload)");
  s->ring_total = size;
  GPU_VK_RingRecomputeSlots();
  if (!(old_total != 0 && old_total == size)) {
    LogMsgF(LogLevel_Info, "GPU frame upload ring capacity is now %u MiB total (%u KiB per in-flight frame slot)", (u32)(size / MB(1)),
            (u32)(s->ring_slot_size / KB(1)));
  }
}

void GPU_VK_ApplyPendingRingResize(void) {
  GPU_VK_State *s = gpu_vk_state;
  if (!s->resize_pending) return;
  // Windows and compute both read from the ring, so both must be finished before the resize
  // destroys the buffer.
  GPU_VK_WaitAllWindowFences();
  GPU_VK_WaitForCompute();
  if (!s->frame_upload.buffer || s->pending_size > s->ring_total) GPU_VK_FrameRingResizeUploadBuffer(s->pending_size);
  s->pending_size = 0;
  s->resize_pending = 0;
}

// Copies count elements into the slot's next segment buffer and returns it, or 0 when there is
// nothing to copy, the slot is out of range, the slot's buffers are used up or the allocation
// fails. Each call within a frame gets a different buffer, which stays with the slot for later
// frames.
GPU_VK_Resource *GPU_VK_SlotStorageBuffer(u32 slot, const void *src, u64 count) {
  GPU_VK_State *s = gpu_vk_state;
  if (slot >= GPU_VK_SLOT_STORAGE_SLOTS || !src || count == 0) return 0;
  if (s->slot_storage_count[slot] >= GPU_VK_SLOT_STORAGE_PER_SLOT) {
    // Reusing the last buffer would overwrite segments an earlier pass of this frame reads.
    if (!s->slot_storage_overflow_logged[slot]) {
      s->slot_storage_overflow_logged[slot] = 1;
      LogMsgF(LogLevel_UserError, "GPU slot %u used all %u segment buffers this frame; the pass is skipped", slot,
              (u32)GPU_VK_SLOT_STORAGE_PER_SLOT);
    }
    return 0;
  }
  u32 entry = s->slot_storage_count[slot];
  s->slot_storage_count[slot] += 1;
  u64 needed = count * GPU_VK_SLOT_STORAGE_ELEMENT;
  GPU_VK_Resource *buffer = s->slot_storage[slot][entry];
  u64 capacity = s->slot_storage_capacity[slot][entry];
  if (!buffer || capacity < needed) {
    // Frames in flight may still read the old buffer: it goes through the deferred lists.
    if (buffer) GPU_VK_DeferRelease(buffer);
    // Growing to at least twice the old capacity keeps reallocations rare. From 2560 bytes, a need
    // of 3000 gives 5120, while a need of 9000 gives exactly 9000.
    u64 new_capacity = Max(Max(needed, 2 * capacity), (u64)2560);
    buffer = GPU_VK_StorageBufferResource(new_capacity, GPU_HeapKind_Upload, 0, 0, 0);
    s->slot_storage[slot][entry] = buffer;
    // A failed allocation stores capacity 0 with the null buffer, so the next use of this entry
    // tries again.
    s->slot_storage_capacity[slot][entry] = buffer ? new_capacity : 0;
    if (!buffer) return 0;
  }
  buffer->element_size = GPU_VK_SLOT_STORAGE_ELEMENT;
  MemoryCopy(buffer->buffer.mapped, src, Min(needed, (u64)buffer->byte_size));
  GPU_VK_BufferFlush(&buffer->buffer);
  return buffer;
}

////////////////////////////////
// Deferred release and uniform recycling

void GPU_VK_DeferRelease(GPU_VK_Resource *resource) {
  if (!resource) return;
  GPU_VK_State *s = gpu_vk_state;
  // Pushes the resource onto the list of the current counter through its own link field. It must
  // therefore not be on any other list, nor be released twice.
  resource->link = s->deferred[s->deferred_counter];
  s->deferred[s->deferred_counter] = resource;
}

static void GPU_VK_FreeDeferredList(u32 list) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Resource *next = 0;
  for (GPU_VK_Resource *r = s->deferred[list]; r; r = next) {
    // The link is read before the release, because the record may be reused or gone afterwards.
    next = r->link;
    r->link = 0;
    if (r->kind == GPU_VK_ResourceKind_Texture) GPU_VK_FreeTextureRecord(r);
    else GPU_VK_ReleaseBufferResource(r);
  }
  s->deferred[list] = 0;
}

void GPU_VK_AdvanceDeferredReleases(void) {
  GPU_VK_State *s = gpu_vk_state;
  // The counter steps first, so the list freed is the oldest one. A resource released now is freed
  // when the counter returns to its list, GPU_VK_FRAME_SLOTS calls later.
  s->deferred_counter = (s->deferred_counter + 1) % GPU_VK_FRAME_SLOTS;
  GPU_VK_FreeDeferredList(s->deferred_counter);
}

// Frees every list regardless of age, so the GPU must be idle first, as GPU_WaitIdle arranges.
void GPU_VK_FlushDeferredReleases(void) {
  for (u32 i = 0; i < GPU_VK_FRAME_SLOTS; i += 1) GPU_VK_FreeDeferredList(i);
}

void GPU_TextureRelease(GPU_Texture texture) {
  if (!texture || !gpu_vk_state) return;
  GPU_VK_LOCKED;
  GPU_VK_Resource *record = GPU_VK_TextureFromHandle(texture);
  // A stale handle, or the texture standing in for missing ones, is not released.
  if (!record || record == gpu_vk_state->default_texture) return;
  GPU_VK_DeferRelease(record);
  GPU_VK_NoteForeignChange();
  // The handle dies now: later uses find a stale generation even before the record is freed.
  record->generation += 1;
}

// Moves the slot's uniform buffers to the shared free list, where any later pass may take and
// overwrite them. Call it only once the frame that used the slot has completed.
void GPU_VK_WindowRecycleSlot(GPU_VK_Window *window, u32 slot) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Resource *next = 0;
  for (GPU_VK_Resource *u = window->slot_uniforms[slot]; u; u = next) {
    next = u->link;
    u->link = s->uniform_free;
    s->uniform_free = u;
  }
  window->slot_uniforms[slot] = 0;
}

void GPU_VK_WindowRecycleAllSlots(GPU_VK_Window *window) {
  for (u32 i = 0; i < GPU_VK_FRAME_SLOTS; i += 1) GPU_VK_WindowRecycleSlot(window, i);
}

void GPU_WaitIdle(void) {
  if (!gpu_vk_state) return;
  GPU_VK_LOCKED;
  GPU_VK_State *s = gpu_vk_state;
  // Pending uploads go out first so that the waits below cover them too. The deferred lists are
  // emptied last, when nothing on the GPU can still use their contents.
  GPU_VK_FlushPendingTex2DUploads(1);
  GPU_VK_WaitForFenceValue(s->upload_fence_value);
  s->upload_fence_value = 0;
  s->uploads_in_flight = 0;
  GPU_VK_WaitForGpuIdle();
  GPU_VK_CHECK(vkDeviceWaitIdle(s->device));
  GPU_VK_FlushDeferredReleases();
}
