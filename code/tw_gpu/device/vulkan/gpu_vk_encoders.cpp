// The instanced 2-D pass encoders: rectangles and images, triangles, strokes, shapes and glyph
// quads. Each
// batch is one set of constants and one upload of its instances; rectangles draw one run per
// texture, since the device samples one bound image per draw.
#include "tw_gpu/device/vulkan/gpu_vk_passes.h"

enum GPU_VK_Builtin : u32 {
  GPU_VK_Builtin_Rect = 0,
  GPU_VK_Builtin_Tri2D = 1,
  GPU_VK_Builtin_Shape = 2,
  GPU_VK_Builtin_Stroke2D = 3,
  GPU_VK_Builtin_Slug2D = 4,
};

// Pushes the batch constants and the instances and binds the instances as the vertex stream;
// false skips the batch (ring overflow, logged once per slot).
static b32 GPU_VK_UploadBatch(GPU_VK_PassContext *ctx, DR_Batch *batch, const f32 constants[64], VkDescriptorBufferInfo *constants_out) {
  GPU_VK_State *s = gpu_vk_state;
  u64 constants_offset = 0, instances_offset = 0;
  if (!GPU_VK_FrameRingPushConstants(constants, 256, &constants_offset)) return 0;
  if (!GPU_VK_FrameRingPushChunks(&batch->instances, &instances_offset)) return 0;
  *constants_out = {s->frame_upload.buffer, constants_offset, 256};
  VkDeviceSize offset = instances_offset;
  vkCmdBindVertexBuffers(ctx->cmd, 0, 1, &s->frame_upload.buffer, &offset);
  return 1;
}

static VkWriteDescriptorSet GPU_VK_UniformWrite(const VkDescriptorBufferInfo *info) {
  VkWriteDescriptorSet write = GPU_VK_Struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  write.dstBinding = GPU_VK_BINDING_B;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  write.pBufferInfo = info;
  return write;
}

// The view a rectangle instance's descriptor index names; the default texture for an index
// whose record holds no image.
static VkImageView GPU_VK_ViewFromDescriptorIndex(u32 index) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Resource *record = index < s->texture_count ? s->textures[index] : 0;
  if (!record || !record->image) record = s->default_texture;
  return record ? record->view : VK_NULL_HANDLE;
}

// Binds the batch constants, the run's texture and the three samplers (pushed, because the
// software rasteriser ignores immutable samplers in pushed sets) and draws the run.
static void GPU_VK_DrawRectRun(GPU_VK_PassContext *ctx, GPU_VK_BuiltPipeline *pipeline, const VkDescriptorBufferInfo *constants,
                               u32 texture_index, u32 first, u32 count) {
  GPU_VK_State *s = gpu_vk_state;
  VkDescriptorImageInfo images[4] = {
      {VK_NULL_HANDLE, GPU_VK_ViewFromDescriptorIndex(texture_index), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {s->point_border_sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED},
      {s->point_clamp_sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED},
      {s->linear_clamp_sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED},
  };
  VkWriteDescriptorSet writes[5];
  writes[0] = GPU_VK_UniformWrite(constants);
  for (u32 i = 0; i < 4; i += 1) {
    VkWriteDescriptorSet *write = &writes[1 + i];
    *write = GPU_VK_Struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write->dstBinding = i == 0 ? GPU_VK_BINDING_T : GPU_VK_BINDING_S + (i - 1);
    write->descriptorCount = 1;
    write->descriptorType = i == 0 ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLER;
    write->pImageInfo = &images[i];
  }
  s->cmd_push_descriptor_set(ctx->cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->layout, 0, 5, writes);
  vkCmdDraw(ctx->cmd, 4, count, 0, first);
  ctx->draws += 1;
}

// A rectangle whose pixels use no texel: neither a textured quad (-1) nor an image box (-2,
// -3), and colour only.
static b32 GPU_VK_RectIsColorOnly(const DR_RectInstance *instance) {
  f32 softness = instance->edge_softness;
  return instance->color_only != 0.0f && softness != -1.0f && softness != -2.0f && softness != -3.0f;
}

void GPU_VK_EncodeRectPass(GPU_VK_PassContext *ctx, GPU_BatchedPassParams *params) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_BuiltPipeline *pipeline = &s->builtin[GPU_VK_Builtin_Rect];
  if (!pipeline->pipeline) return;
  // Colour-only runs of the default blend draw with the rectangle shader specialised to sample
  // nothing, once the background build has made it: on a software adapter the samples are most
  // of a rectangle pixel's cost, and the pixels are the same.
  GPU_VK_BuiltPipeline *color_pipeline = &s->builtin[GPU_VK_BUILTIN_RECT_COLOR];
  b32 color_ready = GPU_VK_BuiltinPipelinesReady() && color_pipeline->pipeline;
  GPU_VK_PassBeginRendering(ctx);
  Vec2F32 viewport = GPU_VK_PassViewportRule(ctx, params->viewport_rect);
  GPU_VK_PassSetScissor(ctx, 0, 0, ctx->window->width, ctx->window->height);
  for (DR_Batch *batch = params->first_batch; batch; batch = batch->next) {
    u32 element_size = batch->instances.element_size;
    if (batch->instances.total_bytes == 0 || element_size != sizeof(DR_RectInstance)) continue;
    u32 variant = batch->pipeline_variant < GPU_VK_BLEND_VARIANTS ? batch->pipeline_variant : 0;
    if (variant != 0) GPU_VK_AwaitBuiltinPipelines();
    VkPipeline state = pipeline->variants[variant] ? pipeline->variants[variant] : pipeline->pipeline;
    b32 split_color = color_ready && variant == 0;
    f32 constants[64];
    GPU_VK_FillBatchConstants(constants, batch, viewport, 1, 0);
    VkDescriptorBufferInfo constants_info;
    if (!GPU_VK_UploadBatch(ctx, batch, constants, &constants_info)) continue;

    // Runs of consecutive instances with one texture (and, where split, one kind) share a draw.
    u32 first = 0, count = 0, run_index = 0;
    b32 run_color = 0;
    u32 instance = 0;
    for (ChunkListChunk *chunk = batch->instances.first; chunk; chunk = chunk->next) {
      DR_RectInstance *instances = (DR_RectInstance *)chunk->data;
      u32 n = chunk->bytes_used / element_size;
      for (u32 i = 0; i < n; i += 1, instance += 1) {
        u32 index = instances[i].texture_index;
        b32 color = split_color && GPU_VK_RectIsColorOnly(&instances[i]);
        if (count && index == run_index && color == run_color) {
          count += 1;
          continue;
        }
        if (count) {
          GPU_VK_PassBindPipeline(ctx, run_color ? color_pipeline->pipeline : state);
          GPU_VK_DrawRectRun(ctx, run_color ? color_pipeline : pipeline, &constants_info, run_index, first, count);
        }
        first = instance;
        count = 1;
        run_index = index;
        run_color = color;
      }
    }
    if (count) {
      GPU_VK_PassBindPipeline(ctx, run_color ? color_pipeline->pipeline : state);
      GPU_VK_DrawRectRun(ctx, run_color ? color_pipeline : pipeline, &constants_info, run_index, first, count);
    }
  }
}

// Triangles and strokes: one constants block and one instance upload per batch.
static void GPU_VK_EncodeSimpleBatches(GPU_VK_PassContext *ctx, GPU_BatchedPassParams *params, u32 builtin, u32 element_size, b32 per_vertex) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_AwaitBuiltinPipelines();
  GPU_VK_BuiltPipeline *pipeline = &s->builtin[builtin];
  if (!pipeline->pipeline) return;
  GPU_VK_PassBeginRendering(ctx);
  Vec2F32 viewport = GPU_VK_PassViewportRule(ctx, params->viewport_rect);
  GPU_VK_PassSetScissor(ctx, 0, 0, ctx->window->width, ctx->window->height);
  GPU_VK_PassBindPipeline(ctx, pipeline->pipeline);
  for (DR_Batch *batch = params->first_batch; batch; batch = batch->next) {
    if (batch->instances.total_bytes == 0 || batch->instances.element_size != element_size) continue;
    f32 constants[64];
    GPU_VK_FillBatchConstants(constants, batch, viewport, 0, per_vertex);
    VkDescriptorBufferInfo constants_info;
    if (!GPU_VK_UploadBatch(ctx, batch, constants, &constants_info)) continue;
    VkWriteDescriptorSet write = GPU_VK_UniformWrite(&constants_info);
    s->cmd_push_descriptor_set(ctx->cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->layout, 0, 1, &write);
    u32 count = batch->instances.total_bytes / element_size;
    if (per_vertex) vkCmdDraw(ctx->cmd, count, 1, 0, 0);
    else vkCmdDraw(ctx->cmd, 4, count, 0, 0);
  }
}

void GPU_VK_EncodeTri2DPass(GPU_VK_PassContext *ctx, GPU_BatchedPassParams *params) {
  GPU_VK_EncodeSimpleBatches(ctx, params, GPU_VK_Builtin_Tri2D, sizeof(DR_TriVertex), 1);
}

void GPU_VK_EncodeStroke2DPass(GPU_VK_PassContext *ctx, GPU_BatchedPassParams *params) {
  GPU_VK_EncodeSimpleBatches(ctx, params, GPU_VK_Builtin_Stroke2D, sizeof(DR_LineInstance), 0);
}

void GPU_VK_EncodeShapePass(GPU_VK_PassContext *ctx, GPU_ShapePassParams *params) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_AwaitBuiltinPipelines();
  GPU_VK_BuiltPipeline *pipeline = &s->builtin[GPU_VK_Builtin_Shape];
  if (params->segment_count == 0 || !pipeline->pipeline) return;
  // None for more segment buffers than the slot holds: the pass is skipped (logged) rather
  // than overwriting the segments an earlier pass of this frame reads.
  GPU_VK_Resource *segments = GPU_VK_SlotStorageBuffer(s->current_slot, params->segments, params->segment_count);
  if (!segments) return;
  GPU_VK_PassBeginRendering(ctx);
  Vec2F32 viewport = GPU_VK_PassViewportRule(ctx, params->batched.viewport_rect);
  GPU_VK_PassSetScissor(ctx, 0, 0, ctx->window->width, ctx->window->height);
  GPU_VK_PassBindPipeline(ctx, pipeline->pipeline);
  for (DR_Batch *batch = params->batched.first_batch; batch; batch = batch->next) {
    if (batch->instances.total_bytes == 0 || batch->instances.element_size != sizeof(DR_ShapeInstance)) continue;
    f32 constants[64];
    GPU_VK_FillBatchConstants(constants, batch, viewport, 0, 0);
    GPU_UniformSlot uniform = {0, constants, 256};
    if (!GPU_VK_BindPassDescriptors(ctx, pipeline, 1, 1, 0, 0, &uniform, 1, &segments, 1, VK_NULL_HANDLE)) continue;
    u64 offset = 0;
    if (!GPU_VK_FrameRingPushChunks(&batch->instances, &offset)) continue;
    VkDeviceSize vertex_offset = offset;
    vkCmdBindVertexBuffers(ctx->cmd, 0, 1, &s->frame_upload.buffer, &vertex_offset);
    vkCmdDraw(ctx->cmd, 4, batch->instances.total_bytes / sizeof(DR_ShapeInstance), 0, 0);
  }
}

GPU_VK_Resource *GPU_VK_QuadIndexBuffer(u32 quads) {
  GPU_VK_State *s = gpu_vk_state;
  if (s->quad_index_buffer && s->quad_index_capacity >= quads) return s->quad_index_buffer;
  u64 capacity = Max(Max((u64)256, (u64)quads), 2 * (u64)s->quad_index_capacity);
  TempArena scratch = ScratchBegin(0, 0);
  u32 *indices = PushArrayNoZero(scratch.arena, u32, 6 * capacity);
  for (u64 q = 0; q < capacity; q += 1) {
    u32 v = (u32)(4 * q);
    u32 *quad = indices + 6 * q;
    quad[0] = v, quad[1] = v + 1, quad[2] = v + 2, quad[3] = v, quad[4] = v + 2, quad[5] = v + 3;
  }
  GPU_VK_Resource *buffer = GPU_VK_BufferResourceFromData(indices, 6 * capacity * sizeof(u32), 1, SafeCastU32(6 * capacity));
  ScratchEnd(scratch);
  if (!buffer) return 0;
  // Frames still in flight may draw with the old buffer.
  if (s->quad_index_buffer) GPU_VK_DeferRelease(s->quad_index_buffer);
  s->quad_index_buffer = buffer;
  s->quad_index_capacity = SafeCastU32(capacity);
  return buffer;
}

// Glyph quads: four vertices each, drawn through the shared quad index buffer, under the
// pass's clip as the scissor.
void GPU_VK_EncodeSlugPass(GPU_VK_PassContext *ctx, GPU_SlugPassParams *params) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_BuiltPipeline *pipeline = &s->builtin[GPU_VK_Builtin_Slug2D];
  if (params->vertices.total_bytes == 0 || params->vertices.element_size == 0 || !pipeline->pipeline) return;
  GPU_VK_Resource *curve = GPU_VK_TextureFromHandle(params->curve_texture);
  GPU_VK_Resource *band = GPU_VK_TextureFromHandle(params->band_texture);
  if (!curve || !curve->image || !band || !band->image) return;
  GPU_VK_PassBeginRendering(ctx);
  GPU_VK_PassBindPipeline(ctx, pipeline->pipeline);
  Vec2F32 viewport = GPU_VK_PassViewportRule(ctx, params->viewport_rect);
  f32 cw = (f32)ctx->window->width, ch = (f32)ctx->window->height;
  if (cw < 1 || ch < 1) cw = viewport.x, ch = viewport.y;

  // Pixels to clip space with y pointing down, as Vulkan's clip space does.
  f32 constants[64] = {};
  constants[0] = 2.0f / viewport.x, constants[3] = -1.0f;
  constants[5] = 2.0f / viewport.y, constants[7] = -1.0f;
  constants[15] = 1.0f;
  constants[16] = viewport.x, constants[17] = viewport.y;
  constants[18] = params->scale > 0 ? params->scale : 1.0f;
  GPU_Texture textures[2] = {params->curve_texture, params->band_texture};
  GPU_UniformSlot uniform = {0, constants, 256};
  if (!GPU_VK_BindPassDescriptors(ctx, pipeline, 2, 1, textures, 2, &uniform, 1, 0, 0, s->point_border_sampler)) return;
  u64 offset = 0;
  if (!GPU_VK_FrameRingPushChunks(&params->vertices, &offset)) return;
  u32 vertex_count = params->vertices.total_bytes / params->vertices.element_size;
  if (vertex_count <= 3) return;
  u32 glyphs = vertex_count / 4;
  GPU_VK_Resource *indices = GPU_VK_QuadIndexBuffer(glyphs);
  if (!indices) return;

  Rect2F32 clip = params->clip;
  Rect2F32 scissor = {0, 0, cw, ch};
  if (!GPU_RectIsNoClip(clip)) {
    if (clip.x1 <= clip.x0 || clip.y1 <= clip.y0) return;
    scissor = Rect2F32{Max(clip.x0, 0.0f), Max(clip.y0, 0.0f), Min(clip.x1, cw), Min(clip.y1, ch)};
    if (scissor.x1 <= scissor.x0 || scissor.y1 <= scissor.y0) return;
  }
  GPU_VK_PassSetScissor(ctx, (i32)floorf(scissor.x0), (i32)floorf(scissor.y0), (i32)ceilf(scissor.x1), (i32)ceilf(scissor.y1));
  VkDeviceSize vertex_offset = offset;
  vkCmdBindVertexBuffers(ctx->cmd, 0, 1, &s->frame_upload.buffer, &vertex_offset);
  vkCmdBindIndexBuffer(ctx->cmd, indices->buffer.buffer, 0, VK_INDEX_TYPE_UINT32);
  vkCmdDrawIndexed(ctx->cmd, glyphs * 6, 1, 0, 0, 0);
}
