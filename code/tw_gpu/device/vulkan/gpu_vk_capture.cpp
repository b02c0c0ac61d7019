// Frame captures: the last presented frames of the last captured window, read from their
// completed capture slots and encoded as PNG for crash reports, and a window's last frame read
// back for whoever asks (tests taking screenshots).
#include "tw_gpu/device/vulkan/gpu_vk.h"

#include <stdlib.h>

#include <stb_image_write.h>

#include "tw_crash_report/crash_report.h"

// Defined by the stb_image_write library but declared only in its implementation part.
extern "C" unsigned char *stbi_write_png_to_mem(const unsigned char *pixels, int stride_bytes, int x, int y, int n, int *out_len);

// Runs inside the crash handler without the lock: only slots whose copy has completed are read.
static b32 GPU_VK_CaptureSlotComplete(GPU_VK_CaptureSlot *slot) {
  u64 completed = 0;
  if (vkGetSemaphoreCounterValue(gpu_vk_state->device, gpu_vk_state->timeline, &completed) != VK_SUCCESS) return 0;
  return slot->readback.buffer && slot->fence_value != 0 && slot->fence_value <= completed;
}

u64 GPU_VK_TryFillBitmapFromCaptureSlot(u64 capacity, GPU_VK_Bitmap *bitmap, GPU_VK_Window *window, u32 slot_index) {
  if (!gpu_vk_state || !bitmap || !bitmap->pixels || !window || slot_index >= gpu_vk_state->capture_slot_count) return 0;
  GPU_VK_CaptureSlot *slot = &window->capture_slots[slot_index];
  if (!slot->readback.buffer || slot->byte_size == 0 || slot->width < 1 || slot->height < 1) return 0;
  u64 row_bytes = (u64)slot->width * 4;
  if (capacity < row_bytes * (u64)slot->height || !GPU_VK_CaptureSlotComplete(slot)) return 0;
  GPU_VK_BufferInvalidate(&slot->readback);
  u64 pitch = AlignPow2(row_bytes, 256);
  for (i32 y = 0; y < slot->height; y += 1) {
    const u8 *src = slot->readback.mapped + (u64)y * pitch;
    u8 *dst = bitmap->pixels + (u64)y * row_bytes;
    // Frames are stored B, G, R, A; the image wants R, G, B, A.
    for (i32 x = 0; x < slot->width; x += 1) {
      dst[4 * x + 0] = src[4 * x + 2];
      dst[4 * x + 1] = src[4 * x + 1];
      dst[4 * x + 2] = src[4 * x + 0];
      dst[4 * x + 3] = src[4 * x + 3];
    }
  }
  bitmap->size = row_bytes * (u64)slot->height;
  return (u64)(u32)slot->width | ((u64)(u32)slot->height << 32);
}

Str8 GPU_VK_EncodeBitmapPng(Arena *arena, u8 *pixels, i32 width, i32 height) {
  Str8 result = {};
  if (!pixels || width < 1 || height < 1) return result;
  int saved_level = stbi_write_png_compression_level;
  stbi_write_png_compression_level = 1;
  int length = 0;
  unsigned char *png = stbi_write_png_to_mem(pixels, width * 4, width, height, 4, &length);
  stbi_write_png_compression_level = saved_level;
  if (png && length > 0) result = PushStr8Copy(arena, Str8Make(png, (u64)length));
  free(png);
  return result;
}

Str8List GPU_CrashCaptureAttachments(Arena *arena) {
  Str8List list = {};
  GPU_VK_State *s = gpu_vk_state;
  if (!arena || !s || !s->capture_enabled || !s->last_capture_window) return list;
  GPU_VK_Window *window = s->last_capture_window;
  TempArena scratch = ScratchBegin(&arena, 1);
  GPU_VK_Bitmap bitmap = {(u8 *)ArenaPush(scratch.arena, GPU_VK_CAPTURE_PIXEL_CAP, 16, 0), 0};
  u32 order[GPU_VK_CAPTURE_SLOTS];
  u32 order_count = 0;
  for (u32 i = 0; i < s->capture_slot_count && i < GPU_VK_CAPTURE_SLOTS; i += 1) {
    if (!GPU_VK_CaptureSlotComplete(&window->capture_slots[i])) continue;
    // Insertion by serial keeps equal serials in slot order.
    u32 at = order_count;
    while (at > 0 && window->capture_slots[order[at - 1]].serial > window->capture_slots[i].serial) {
      order[at] = order[at - 1];
      at -= 1;
    }
    order[at] = i;
    order_count += 1;
  }
  for (u32 k = 0; k < order_count; k += 1) {
    u64 size = GPU_VK_TryFillBitmapFromCaptureSlot(GPU_VK_CAPTURE_PIXEL_CAP, &bitmap, window, order[k]);
    i32 width = (i32)(u32)size, height = (i32)(u32)(size >> 32);
    if (width < 1 || height < 1) continue;
    Str8 png = GPU_VK_EncodeBitmapPng(scratch.arena, bitmap.pixels, width, height);
    if (png.size == 0) continue;
    u8 *body = (u8 *)ArenaPush(arena, 24 + png.size, 8, 0);
    u64 serial = window->capture_slots[order[k]].serial;
    u32 header[4] = {(u32)width, (u32)height, (u32)png.size, 0};
    MemoryCopy(body, &serial, 8);
    MemoryCopy(body + 8, header, 16);
    MemoryCopy(body + 24, png.str, png.size);
    Str8ListPush(arena, &list, Str8Make(body, 24 + png.size));
  }
  ScratchEnd(scratch);
  return list;
}

void GPU_CrashCaptureHook(CrashReport *report) {
  if (!report || !report->arena) return;
  Str8List captures = GPU_CrashCaptureAttachments(report->arena);
  for (Str8Node *n = captures.first; n; n = n->next) CrashReport_AddSection(report, CrashReportSectionKind_GpuCapture, n->string);
}

GPU_Pixels GPU_WindowReadLastFrame(Arena *arena, GPU_Window window) {
  GPU_Pixels result = {};
  if (!arena || !gpu_vk_state) return result;
  GPU_VK_LOCKED;
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(window);
  if (!w || w->capture_serial == 0) return result;
  u32 slot_index = (w->capture_cursor + GPU_VK_CAPTURE_SLOTS - 1) % GPU_VK_CAPTURE_SLOTS;
  GPU_VK_CaptureSlot *slot = &w->capture_slots[slot_index];
  if (!slot->readback.buffer || slot->width < 1 || slot->height < 1) return result;
  GPU_VK_WaitForFenceValue(slot->fence_value);
  u64 bytes = 4ull * (u64)slot->width * (u64)slot->height;
  u64 pos = ArenaPos(arena);
  GPU_VK_Bitmap bitmap = {PushArrayNoZero(arena, u8, bytes), 0};
  u64 size = GPU_VK_TryFillBitmapFromCaptureSlot(bytes, &bitmap, w, slot_index);
  if (size == 0) {
    ArenaPopTo(arena, pos);
    return result;
  }
  result.width = (i32)(u32)size;
  result.height = (i32)(u32)(size >> 32);
  result.rgba = bitmap.pixels;
  return result;
}
