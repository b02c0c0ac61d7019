// GPU test helpers: a fixture that brings the device up on the software adapter with a log to
// read, one whose device starts use a temporary cache folder, log-line counting, a tri2d draw
// recorded into a window's open frame, and an offscreen frame open for pass encoders.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "test_temp_folder.h"
#include "tw_gpu/device/vulkan/gpu_vk.h"
#include "tw_gpu/device/vulkan/gpu_vk_passes.h"

namespace gpu_test {

// Messages of the thread's pending log records that contain the needle.
inline u64 CountLogLines(const char *needle) {
  Log *log = ThreadLog_Get();
  u64 count = 0;
  if (!log) return 0;
  Str8 n = Str8C(needle);
  for (LogRecord *r = log->first; r; r = r->next) {
    if (Str8FindNeedle(r->message, 0, n, 0) < r->message.size) count += 1;
  }
  return count;
}

class GpuTest : public ::testing::Test {
 protected:
  Log *log = 0;
  void SetUp() override {
    log = LogAlloc();
    ThreadLog_Set(log);
    GPU_Init();
  }
  void TearDown() override {
    GPU_Shutdown();
    ThreadLog_Set(0);
    LogRelease(log);
  }
};

// Starts of the device with the cache folder (XDG_CACHE_HOME) in a temporary folder; the test
// starts the device itself, and the fixture shuts it down and restores the variable.
class GpuCacheHomeTest : public ::testing::Test {
 protected:
  TestTempFolder folder;
  std::string saved_cache_home;
  bool had_cache_home = false;
  Log *log = 0;
  void SetUp() override {
    const char *home = getenv("XDG_CACHE_HOME");
    had_cache_home = home != nullptr;
    if (home) saved_cache_home = home;
    setenv("XDG_CACHE_HOME", folder.Path().c_str(), 1);
    log = LogAlloc();
    ThreadLog_Set(log);
  }
  void TearDown() override {
    if (GPU_IsUp()) GPU_Shutdown();
    ThreadLog_Set(0);
    LogRelease(log);
    if (had_cache_home) setenv("XDG_CACHE_HOME", saved_cache_home.c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");
  }
};

struct Tri2DVertex {
  f32 position[3];
  f32 color[4];
  f32 pad;
};
static_assert(sizeof(Tri2DVertex) == 32, "tri2d vertices are 32 bytes");

// One triangle covering the whole target in a linear colour, drawn with the built-in tri2d
// pipeline into the window's open frame.
inline void DrawFullTriangle(GPU_VK_Window *w, f32 r, f32 g, f32 b, f32 a) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_BuiltPipeline *pipeline = &s->builtin[1];
  ASSERT_NE(pipeline->pipeline, (VkPipeline)0);
  GPU_VK_FrameRingBegin(w->ring_consumer, w->frame_slot);
  f32 fw = (f32)w->width, fh = (f32)w->height;
  Tri2DVertex vertices[3] = {
      {{-fw, -fh, 0}, {r, g, b, a}, 0},
      {{3 * fw, -fh, 0}, {r, g, b, a}, 0},
      {{-fw, 3 * fh, 0}, {r, g, b, a}, 0},
  };
  ChunkListChunk chunk = {0, (u8 *)vertices, sizeof(vertices), sizeof(vertices)};
  ChunkList list = {&chunk, &chunk, 1, sizeof(vertices), sizeof(Tri2DVertex)};
  u64 vertex_offset = 0, constants_offset = 0;
  ASSERT_TRUE(GPU_VK_FrameRingPushChunks(&list, &vertex_offset));
  f32 constants[24] = {fw, fh, 1.0f, 1.0f, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, -1e30f, -1e30f, -1e30f, -1e30f};
  ASSERT_TRUE(GPU_VK_FrameRingPushConstants(constants, sizeof(constants), &constants_offset));

  VkCommandBuffer cmd = GPU_VK_WindowCommandBuffer(w);
  VkRenderingAttachmentInfo color = GPU_VK_Struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  color.imageView = w->current_view;
  color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  color.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo rendering = GPU_VK_Struct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  rendering.renderArea = {{0, 0}, {(u32)w->width, (u32)w->height}};
  rendering.layerCount = 1;
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachments = &color;
  vkCmdBeginRendering(cmd, &rendering);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->pipeline);
  VkDescriptorBufferInfo uniform = {s->frame_upload.buffer, constants_offset, 256};
  VkWriteDescriptorSet write = GPU_VK_Struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  write.dstBinding = GPU_VK_BINDING_B;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  write.pBufferInfo = &uniform;
  s->cmd_push_descriptor_set(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->layout, 0, 1, &write);
  VkDeviceSize offset = vertex_offset;
  vkCmdBindVertexBuffers(cmd, 0, 1, &s->frame_upload.buffer, &offset);
  VkViewport viewport = {0, 0, fw, fh, 0, 1};
  vkCmdSetViewport(cmd, 0, 1, &viewport);
  GPU_VK_SetScissorFromClip(w, Rect2F32{0, 0, fw, fh});
  vkCmdDraw(cmd, 3, 1, 0, 0);
  vkCmdEndRendering(cmd);
  GPU_VK_FrameRingEnd();
}

// An offscreen window with its frame open, and a recording context on it.
struct OpenFrame {
  GPU_VK_NativeWindow native;
  GPU_Window window;
  GPU_VK_Window *w;
  GPU_VK_PassContext ctx;
};

inline OpenFrame BeginFrame(i32 width, i32 height) {
  OpenFrame f = {};
  f.native = GPU_VK_NativeWindow{0, 0, width, height, 0};
  f.window = GPU_VK_WindowEquipNative(f.native);
  f.w = GPU_VK_WindowFromHandle(f.window);
  GPU_VK_WindowBeginFrameNative(f.native, f.window);
  GPU_VK_FrameRingBegin(f.w->ring_consumer, f.w->frame_slot);
  f.ctx.window = f.w;
  f.ctx.cmd = GPU_VK_WindowCommandBuffer(f.w);
  return f;
}

// Ends the frame and gives up the window; with an arena, reads the finished frame onto it first.
inline GPU_Pixels EndFrame(OpenFrame *f, Arena *read_arena = 0) {
  GPU_VK_PassEndRendering(&f->ctx);
  GPU_VK_FrameRingEnd();
  GPU_VK_WindowEndFrameNative(f->window);
  GPU_WaitIdle();
  GPU_Pixels pixels = read_arena ? GPU_WindowReadLastFrame(read_arena, f->window) : GPU_Pixels{};
  GPU_WindowUnequip(0, f->window);
  return pixels;
}

}  // namespace gpu_test
