// Backdrop effects: the two-pass blur through the window's scratch target and the invert
// regions. Both first copy the frame's pixels under them into the backdrop texture, which
// needs the rendering scope closed around the copy.
#include "tw_gpu/device/vulkan/gpu_vk_passes.h"

#include <math.h>

#define GPU_VK_Builtin_Blur 5
#define GPU_VK_Builtin_Invert 6
#define GPU_VK_BLUR_RADIUS_MAX 63.0f
// Invert regions copied at once; a longer chain is copied and drawn in batches of this many.
#define GPU_VK_INVERT_COPY_BATCH 128

u32 GPU_VK_BlurWeights(f32 radius, f32 out_entries[32][4]) {
  f32 r = Min(radius, GPU_VK_BLUR_RADIUS_MAX);
  i32 n = (i32)roundf(r);
  f32 sigma = (r - 1.0f) * 0.5f;
  f32 w[64] = {1.0f};
  if (sigma > 0 && n > 0) {
    f32 norm = 1.0f / sqrtf(sigma * 6.2831855f * sigma);
    for (i32 i = 0; i < n; i += 1) w[i] = norm * powf(2.7182817f, -(f32)(i * i) / (2.0f * sigma * sigma));
  }
  MemoryZero(out_entries, sizeof(f32) * 32 * 4);
  if (w[0] > 1.0f) {
    out_entries[0][0] = 1.0f;
  } else {
    out_entries[0][0] = w[0];
    // Two neighbouring taps become one linear sample between them, weighted by their sum.
    for (i32 i = 1; i < n; i += 2) {
      f32 both = w[i] + w[i + 1];
      out_entries[(i + 1) / 2][0] = both;
      out_entries[(i + 1) / 2][1] = both > 0 ? (f32)i + w[i + 1] / both : (f32)i;
    }
  }
  return (u32)(Max(n, 0) >> 1) + 1;
}

static void GPU_VK_EnsureScratchTarget(GPU_VK_Window *w, i32 width, i32 height) {
  if (width < 1 || height < 1) return;
  GPU_VK_Resource *scratch = GPU_VK_TextureFromHandle(w->scratch_target);
  if (scratch && (i32)scratch->width >= width && (i32)scratch->height >= height) return;
  // Frames in flight may still sample the old one: it goes through the deferred list.
  GPU_TextureRelease(w->scratch_target);
  w->scratch_target = GPU_VK_TextureAllocInternal((u32)width, (u32)height, 0, 0, 1, GPU_Format_R8G8B8A8_UNORM, 0);
}

void GPU_VK_EncodeBlurPass(GPU_VK_PassContext *ctx, GPU_BlurParams *params) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Window *w = ctx->window;
  i32 W = w->width, H = w->height;
  f32 radius = Min(params->radius, GPU_VK_BLUR_RADIUS_MAX);

  // Preparation: the frame as drawn so far under the region goes to the backdrop.
  GPU_VK_PassEndRendering(ctx);
  GPU_VK_EnsureBackdropTexture(w, W, H);
  GPU_VK_EnsureScratchTarget(w, W, H);
  Rect2F32 region = GPU_VK_PassRegion(params->rect, params->clip, radius + 4.0f, (f32)W, (f32)H);
  GPU_Rect pixels = GPU_VK_ScissorFromRect(region, W, H);
  GPU_VK_CopyBackBufferRegions(w, &pixels, 1);

  GPU_VK_AwaitBuiltinPipelines();
  GPU_VK_BuiltPipeline *horizontal = &s->builtin[GPU_VK_BUILTIN_BLUR_SCRATCH];
  GPU_VK_BuiltPipeline *vertical = &s->builtin[GPU_VK_Builtin_Blur];
  GPU_VK_Resource *scratch = GPU_VK_TextureFromHandle(w->scratch_target);
  if (!GPU_VK_TextureFromHandle(w->backdrop_texture) || !scratch || !horizontal->pipeline || !vertical->pipeline) return;

  f32 weights[32][4];
  u32 taps = GPU_VK_BlurWeights(radius, weights);
  i32 rw = Max(pixels.x1 - pixels.x0, 1), rh = Max(pixels.y1 - pixels.y0, 1);
  f32 sx = (f32)rw / (f32)scratch->width, sy = (f32)rh / (f32)scratch->height;
  f32 tw = (f32)W, th = (f32)H;

  f32 h_block[64] = {}, v_block[64] = {};
  f32 *blocks[2] = {h_block, v_block};
  for (f32 *block : blocks) {
    MemoryCopy(block + 0, &params->rect, 16);
    MemoryCopy(block + 4, params->corner_radii, 16);
    MemoryCopy(&block[12], &taps, 4);
    block[13] = sx;
    block[14] = sy;
    MemoryCopy(block + 16, &region, 16);
  }
  h_block[8] = 1.0f / (f32)W;
  h_block[9] = 0;
  h_block[10] = (f32)W;
  h_block[11] = (f32)H;
  v_block[8] = 0;
  v_block[9] = sy / (f32)rh;
  v_block[10] = tw;
  v_block[11] = th;

  // Horizontal pass into the scratch target, from its origin.
  VkCommandBuffer cmd = ctx->cmd;
  GPU_VK_ImageBarrier(cmd, scratch->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  GPU_UniformSlot h_uniforms[2] = {{0, h_block, 256}, {0, weights, 512}};
  GPU_Texture backdrop = w->backdrop_texture;
  if (GPU_VK_BindPassDescriptors(ctx, horizontal, 1, 2, &backdrop, 1, h_uniforms, 2, 0, 0, s->linear_clamp_sampler)) {
    VkRenderingAttachmentInfo color = GPU_VK_Struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    color.imageView = scratch->view;
    color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;  // clears the render area, (0, 0, rw, rh)
    color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingInfo rendering = GPU_VK_Struct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    rendering.renderArea = {{0, 0}, {(u32)Min(rw, (i32)scratch->width), (u32)Min(rh, (i32)scratch->height)}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &color;
    vkCmdBeginRendering(cmd, &rendering);
    GPU_VK_PassBindPipeline(ctx, horizontal->pipeline);
    GPU_VK_PassSetViewport(ctx, 0, 0, (f32)rw, (f32)rh);
    // The whole region, not only the blurred rectangle's rows: the vertical pass reads rows up
    // to the radius above and below the rectangle, which would otherwise read as cleared
    // (transparent black) and darken the blur towards its top and bottom edges.
    GPU_VK_PassSetScissor(ctx, 0, 0, rw, rh);
    vkCmdDraw(cmd, 4, 1, 0, 0);
    vkCmdEndRendering(cmd);
  }
  GPU_VK_ImageBarrier(cmd, scratch->image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);

  // Vertical pass from the scratch target onto the frame, inside the region.
  GPU_VK_PassBeginRendering(ctx);
  GPU_UniformSlot v_uniforms[2] = {{0, v_block, 256}, {0, weights, 512}};
  GPU_Texture scratch_texture = w->scratch_target;
  if (!GPU_VK_BindPassDescriptors(ctx, vertical, 1, 2, &scratch_texture, 1, v_uniforms, 2, 0, 0, s->linear_clamp_sampler)) return;
  GPU_VK_PassBindPipeline(ctx, vertical->pipeline);
  GPU_VK_PassSetViewport(ctx, 0, 0, tw, th);
  GPU_VK_PassSetScissor(ctx, pixels.x0, pixels.y0, pixels.x1, pixels.y1);
  vkCmdDraw(cmd, 4, 1, 0, 0);
}

void GPU_VK_EncodeInvertPass(GPU_VK_PassContext *ctx, DR_InvertRecord *first) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Window *w = ctx->window;
  i32 W = w->width, H = w->height;
  GPU_VK_BuiltPipeline *pipeline = &s->builtin[GPU_VK_Builtin_Invert];
  GPU_VK_EnsureBackdropTexture(w, W, H);
  if (!pipeline->pipeline) return;
  GPU_Texture backdrop = w->backdrop_texture;

  // Each batch's regions are copied just before its records draw, so no record reads a
  // backdrop copied for an earlier batch (or an earlier frame).
  DR_InvertRecord *record = first;
  while (record) {
    GPU_Rect regions[GPU_VK_INVERT_COPY_BATCH];
    u32 count = 0;
    for (DR_InvertRecord *r = record; r && count < GPU_VK_INVERT_COPY_BATCH; r = r->next) {
      Rect2F32 region = GPU_VK_PassRegion(r->rect, r->clip, 4.0f + r->edge_softness, (f32)W, (f32)H);
      regions[count++] = GPU_VK_ScissorFromRect(region, W, H);
    }
    GPU_VK_PassEndRendering(ctx);
    GPU_VK_CopyBackBufferRegions(w, regions, count);
    if (!GPU_VK_TextureFromHandle(backdrop)) return;
    GPU_VK_PassBeginRendering(ctx);
    GPU_VK_PassBindPipeline(ctx, pipeline->pipeline);
    GPU_VK_PassSetViewport(ctx, 0, 0, (f32)W, (f32)H);
    for (u32 i = 0; i < count; i += 1, record = record->next) {
      Rect2F32 region = GPU_VK_PassRegion(record->rect, record->clip, 4.0f + record->edge_softness, (f32)W, (f32)H);
      f32 block[64] = {};
      MemoryCopy(block + 0, &record->rect, 16);
      MemoryCopy(block + 4, record->corner_radii, 16);
      block[8] = record->edge_softness;
      block[9] = record->strength <= 0 ? 1.0f : Min(record->strength, 1.0f);
      block[10] = (f32)W;
      block[11] = (f32)H;
      MemoryCopy(&block[12], &record->effect, 4);
      MemoryCopy(block + 16, &region, 16);
      MemoryCopy(block + 20, &gpu_invert_params, sizeof(gpu_invert_params));
      GPU_UniformSlot uniform = {0, block, 256};
      if (!GPU_VK_BindPassDescriptors(ctx, pipeline, 1, 1, &backdrop, 1, &uniform, 1, 0, 0, s->linear_clamp_sampler)) continue;
      GPU_VK_SetScissorFromClip(w, region);
      vkCmdDraw(ctx->cmd, 4, 1, 0, 0);
    }
  }
}
