// What the pass executor and the 2-D pass encoders share: the recording context of one window
// submission, rendering scopes on the frame, the viewport rule, pipeline and descriptor binding.
#pragma once

#include "tw_gpu/device/vulkan/gpu_vk.h"
#include "tw_gpu/gpu_pass.h"

// One window submission. Copies cannot happen inside a rendering scope, so the scope on the
// frame is opened lazily by the draws and closed around backdrop copies and the blur's
// scratch pass.
struct GPU_VK_PassContext {
  OS_Window *os_window;
  GPU_VK_Window *window;
  VkCommandBuffer cmd;
  b32 rendering;
  b32 rendering_depth;  // the open scope also has the window's depth buffer
  VkPipeline bound_pipeline;  // set only when it changes
  u32 pipeline_binds;  // binds and draws recorded, for tests
  u32 draws;
};

// One constant-buffer binding: the bytes go to the frame's constants tail; without bytes the
// uniform buffer's own block is bound.
struct GPU_UniformSlot {
  GPU_UniformBuffer buffer;
  const void *bytes;
  u64 byte_count;
};

void GPU_VK_PassBeginRendering(GPU_VK_PassContext *ctx);
// Opens a scope on the frame with the window's depth buffer of the frame size (made when
// missing); the frame's first 3-D draw since the counter was reset clears it to 1.0. 0 when the
// window has no frame to draw into.
b32 GPU_VK_PassBeginRenderingWithDepth(GPU_VK_PassContext *ctx);
void GPU_VK_PassEndRendering(GPU_VK_PassContext *ctx);
void GPU_VK_PassBindPipeline(GPU_VK_PassContext *ctx, VkPipeline pipeline);
void GPU_VK_PassSetViewport(GPU_VK_PassContext *ctx, f32 x, f32 y, f32 w, f32 h);
void GPU_VK_PassSetScissor(GPU_VK_PassContext *ctx, i32 x0, i32 y0, i32 x1, i32 y1);
// Sets the viewport of a pass whose payload asks for the viewport rect (all zero: the whole
// frame) and gives the size the shaders are told.
Vec2F32 GPU_VK_PassViewportRule(GPU_VK_PassContext *ctx, Rect2F32 viewport_rect);

// Pushes the descriptors of one draw: SRV slots take the textures (their sRGB view where they
// have one), then the storage buffers, then the default texture; CBV slots the uniform slots;
// a given sampler goes to sampler slot 0. The software rasteriser ignores immutable samplers
// in pushed sets, so the layout's sampler is pushed as well. 0 when the constants do not fit
// the frame slot (logged once per slot).
b32 GPU_VK_BindPassDescriptors(GPU_VK_PassContext *ctx, GPU_VK_BuiltPipeline *pipeline, u32 srv_count, u32 cbv_count, GPU_Texture *textures,
                               u32 texture_count, GPU_UniformSlot *uniforms, u32 uniform_count, GPU_VK_Resource **buffers, u32 buffer_count,
                               VkSampler sampler);

// The 256-byte batch constants of the rectangle pass (rect_layout 1) or of the triangle, shape
// and stroke passes, as their shaders read them.
void GPU_VK_FillBatchConstants(f32 out[64], DR_Batch *batch, Vec2F32 viewport_size, b32 rect_layout, b32 with_clip);

// Encoders (gpu_vk_encoders.cpp, gpu_vk_effects.cpp).
void GPU_VK_EncodeRectPass(GPU_VK_PassContext *ctx, GPU_BatchedPassParams *params);
void GPU_VK_EncodeTri2DPass(GPU_VK_PassContext *ctx, GPU_BatchedPassParams *params);
void GPU_VK_EncodeStroke2DPass(GPU_VK_PassContext *ctx, GPU_BatchedPassParams *params);
void GPU_VK_EncodeShapePass(GPU_VK_PassContext *ctx, GPU_ShapePassParams *params);
void GPU_VK_EncodeSlugPass(GPU_VK_PassContext *ctx, GPU_SlugPassParams *params);
void GPU_VK_EncodeBlurPass(GPU_VK_PassContext *ctx, GPU_BlurParams *params);
void GPU_VK_EncodeInvertPass(GPU_VK_PassContext *ctx, DR_InvertRecord *first);
void GPU_VK_EncodeScenePass(GPU_VK_PassContext *ctx, struct GPU_Scene3DParams *params);
void GPU_VK_EncodeShadowPass(GPU_VK_PassContext *ctx, struct GPU_ShadowParams *params);
// The scene's lights as the shaders get them: at most 8; none gives one white light from
// normalize(0.35, 0.55, 0.75). Returns the count.
u32 GPU_VK_SceneLights(const struct GPU_Scene3DParams *params, struct GPU_Light3D out[8]);

// The 512-byte blur weight table and its tap count for a radius.
u32 GPU_VK_BlurWeights(f32 radius, f32 out_entries[32][4]);

// The glyph passes' shared index buffer with room for at least the given quads; a replaced
// buffer goes through the deferred-release lists because frames in flight may read it.
GPU_VK_Resource *GPU_VK_QuadIndexBuffer(u32 quads);

// Damage (gpu_vk_damage.cpp). Notes the list's items as the window's last, and gives 1 with the
// rectangles it must redraw (possibly none) when the window's last frame may be kept outside
// them; 0 asks for a full frame.
b32 GPU_VK_PassListDamage(GPU_VK_Window *w, GPU_PassList *list, GPU_Rect out[GPU_VK_DAMAGE_RECT_CAP], u32 *count_out);

// Logs the first pass of a kind that has no encoder; true when this call logged.
b32 GPU_VK_NotePassKindWithoutEncoder(u32 kind);
void GPU_VK_ExecutePass(GPU_VK_PassContext *ctx, GPU_Pass *pass);
