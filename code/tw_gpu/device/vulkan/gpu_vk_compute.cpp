// Compute: the compute pipelines registered once per process, the dispatch encoder (compute
// pipelines dispatch, graphics pipelines draw a strip or an indexed list), compute submissions on
// their own command buffer and frame slot, and the wait for the last of them.
#include <atomic>

#include "tw_gpu/device/vulkan/gpu_vk_passes.h"
#include "tw_gpu/gpu_compute.h"

GPU_ComputePipelineIds gpu_compute_pipeline_ids;

static b32 gpu_vk_compute_pipelines_registered;
static std::atomic<u64> gpu_vk_compute_submissions;

u64 GPU_VK_ComputeSubmissionCount(void) { return gpu_vk_compute_submissions.load(std::memory_order_relaxed); }

////////////////////////////////
// Registration

void GPU_VK_InitComputePipelines(void) {
  // A plain once-flag: the first call comes from GPU_Init on the main thread.
  if (gpu_vk_compute_pipelines_registered) return;
  GPU_VK_InitColorKernelHooks();
  // Only the dispatched kernels are registered: every other name of the compute table looks up
  // as 0. Counts: textures, storage buffers, constant buffers, storage images, rw buffers.
  struct Row {
    const char *name, *shader;
    u32 textures, buffers, constants, images, rw_buffers;
  } rows[] = {
      {"ColorHist", "gpu_d3d12_color_hist_shader_cs", 1, 0, 1, 0, 5},
      {"ColorSoftChroma", "gpu_d3d12_color_softchroma_shader_cs", 1, 0, 1, 0, 7},
      {"ColorLookup", "gpu_d3d12_color_lookup_shader_cs", 1, 1, 1, 1, 0},
  };
  GPU_VK_PipelineDesc descs[ArrayCount(rows)] = {};
  for (u32 i = 0; i < ArrayCount(rows); i += 1) {
    descs[i].name = Str8C(rows[i].name);
    descs[i].compute = 1;
    descs[i].compute_shader_name = Str8C(rows[i].shader);
    descs[i].texture_count = rows[i].textures;
    descs[i].buffer_count = rows[i].buffers;
    descs[i].constant_buffer_count = rows[i].constants;
    descs[i].uav_count = rows[i].images;
    descs[i].second_uav_count = rows[i].rw_buffers;
  }
  GPU_VK_ShaderModule module = {};
  module.descs = descs;
  module.desc_count = ArrayCount(rows);
  GPU_VK_RegisterShaderBlobs(&module);
  gpu_compute_pipeline_ids.color_hist = GPU_PipelineFromName(descs[0].name);
  gpu_compute_pipeline_ids.color_soft_chroma = GPU_PipelineFromName(descs[1].name);
  gpu_compute_pipeline_ids.color_lookup = GPU_PipelineFromName(descs[2].name);
  gpu_vk_compute_pipelines_registered = 1;
}

////////////////////////////////
// The dispatch encoder

static void GPU_VK_NoteDispatchWithoutPipeline(GPU_Pipeline pipeline) {
  static std::atomic<u32> logged;
  if (logged.exchange(1)) return;
  LogMsgF(LogLevel_Error, "gpu: dispatch pass with pipeline %llx that cannot be built; it records nothing",
          (unsigned long long)pipeline);
}

static GPU_VK_Resource *GPU_VK_DispatchBuffer(GPU_StorageBuffer handle) {
  GPU_VK_Resource *record = GPU_VK_StorageBufferFromHandle(handle);
  return record && record->valid && record->buffer.buffer ? record : 0;
}

static void GPU_VK_BufferBarrier(VkCommandBuffer cmd, VkAccessFlags2 src, VkAccessFlags2 dst, VkPipelineStageFlags2 dst_stage) {
  VkMemoryBarrier2 barrier = GPU_VK_Struct<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = src;
  barrier.dstStageMask = dst_stage;
  barrier.dstAccessMask = dst;
  VkDependencyInfo dependency = GPU_VK_Struct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cmd, &dependency);
}

static void GPU_VK_EncodeComputeDispatch(GPU_VK_PassContext *ctx, GPU_DispatchParams *p, GPU_VK_PipelineDesc *desc,
                                         GPU_VK_BuiltPipeline *built) {
  GPU_VK_State *s = gpu_vk_state;
  u32 texture_count = Min(desc->texture_count, 8u), buffer_count = Min(desc->buffer_count, 8u);
  u32 cbv_count = Min(desc->constant_buffer_count, 8u), uav_count = Min(desc->uav_count, 8u);
  u32 second_uav_count = Min(desc->second_uav_count, 8u);
  // Every slot the pipeline declares must be filled: a storage binding left empty would be read
  // by the shader, so such a dispatch records nothing.
  GPU_VK_Resource *buffers[8] = {}, *rw_buffers[8] = {}, *rw_textures[8] = {}, *uniforms[8] = {};
  for (u32 i = 0; i < buffer_count; i += 1) {
    buffers[i] = i < p->buffer_count ? GPU_VK_DispatchBuffer(p->buffers[i]) : 0;
    if (!buffers[i]) return;
  }
  for (u32 i = 0; i < second_uav_count; i += 1) {
    rw_buffers[i] = i < p->rw_buffer_count ? GPU_VK_DispatchBuffer(p->rw_buffers[i]) : 0;
    if (!rw_buffers[i] || !rw_buffers[i]->allow_uav) return;
  }
  for (u32 i = 0; i < uav_count; i += 1) {
    rw_textures[i] = i < p->rw_texture_count ? GPU_VK_TextureFromHandle(p->rw_textures[i]) : 0;
    if (!rw_textures[i] || !rw_textures[i]->allow_uav) return;
  }
  for (u32 i = 0; i < cbv_count; i += 1) {
    uniforms[i] = i < p->uniform_count ? GPU_VK_UniformFromHandle(p->uniforms[i]) : 0;
    if (!uniforms[i]) return;
  }
  GPU_VK_PassEndRendering(ctx);
  VkCommandBuffer cmd = ctx->cmd;

  VkWriteDescriptorSet writes[41];
  VkDescriptorImageInfo images[17];
  VkDescriptorBufferInfo infos[24];
  u32 write_count = 0, image_count = 0, info_count = 0;
  auto write_at = [&](u32 binding, VkDescriptorType type) {
    VkWriteDescriptorSet *w = &writes[write_count++];
    *w = GPU_VK_Struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    w->dstBinding = binding;
    w->descriptorCount = 1;
    w->descriptorType = type;
    return w;
  };
  for (u32 i = 0; i < texture_count; i += 1) {
    // Compute kernels read the stored bytes: the plain view, never the sRGB one.
    GPU_Texture texture = i < p->texture_count ? p->textures[i] : 0;
    VkDescriptorImageInfo *image = &images[image_count++];
    *image = {VK_NULL_HANDLE, GPU_VK_TextureViewOrDefault(texture, 0), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    write_at(GPU_VK_BINDING_T + i, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE)->pImageInfo = image;
  }
  for (u32 i = 0; i < buffer_count; i += 1) {
    VkDescriptorBufferInfo *info = &infos[info_count++];
    *info = {buffers[i]->buffer.buffer, 0, buffers[i]->byte_size};
    write_at(GPU_VK_BINDING_T + texture_count + i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)->pBufferInfo = info;
  }
  for (u32 i = 0; i < cbv_count; i += 1) {
    VkDescriptorBufferInfo *info = &infos[info_count++];
    *info = {s->uniform_pool.buffer, uniforms[i]->uniform_offset, GPU_VK_UNIFORM_SIZE};
    write_at(GPU_VK_BINDING_B + i, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)->pBufferInfo = info;
  }
  for (u32 i = 0; i < uav_count; i += 1) {
    VkDescriptorImageInfo *image = &images[image_count++];
    *image = {VK_NULL_HANDLE, rw_textures[i]->view, VK_IMAGE_LAYOUT_GENERAL};
    write_at(GPU_VK_BINDING_U + desc->uav_base_register + i, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE)->pImageInfo = image;
  }
  for (u32 i = 0; i < second_uav_count; i += 1) {
    VkDescriptorBufferInfo *info = &infos[info_count++];
    *info = {rw_buffers[i]->buffer.buffer, 0, rw_buffers[i]->byte_size};
    write_at(GPU_VK_BINDING_U + desc->second_uav_base_register + i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)->pBufferInfo = info;
  }
  // The software rasteriser ignores immutable samplers in pushed sets: push the layout's.
  VkDescriptorImageInfo sampler_info = {desc->linear_sampler ? s->linear_clamp_sampler : s->point_border_sampler,
                                        VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  if (texture_count > 0) write_at(GPU_VK_BINDING_S, VK_DESCRIPTOR_TYPE_SAMPLER)->pImageInfo = &sampler_info;

  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, built->pipeline);
  if (write_count) s->cmd_push_descriptor_set(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, built->layout, 0, write_count, writes);
  // Storage images are GENERAL for the dispatch and back to their resting state after; earlier
  // transfers into the buffers (their initial contents) finish first.
  for (u32 i = 0; i < uav_count; i += 1) {
    GPU_VK_ImageBarrier(cmd, rw_textures[i]->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                        VK_IMAGE_ASPECT_COLOR_BIT);
  }
  GPU_VK_BufferBarrier(cmd, VK_ACCESS_2_MEMORY_WRITE_BIT, VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                       VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT);
  vkCmdDispatch(cmd, Max(p->groups_x, 1u), Max(p->groups_y, 1u), Max(p->groups_z, 1u));
  // Storage writes become visible to later dispatches, copies (readbacks) and the host.
  GPU_VK_BufferBarrier(cmd, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                       VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_HOST_READ_BIT,
                       VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT);
  for (u32 i = 0; i < uav_count; i += 1) {
    GPU_VK_ImageBarrier(cmd, rw_textures[i]->image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                        VK_IMAGE_ASPECT_COLOR_BIT);
  }
}

static void GPU_VK_EncodeGraphicsDispatch(GPU_VK_PassContext *ctx, GPU_DispatchParams *p, GPU_VK_PipelineDesc *desc,
                                          GPU_VK_BuiltPipeline *built) {
  GPU_VK_Window *w = ctx->window;
  // Drawing needs a frame to draw into: the compute frame record has none.
  if (!w->current_view || w->width < 1 || w->height < 1) return;
  u32 texture_count = Min(p->texture_count, 8u), uniform_count = Min(p->uniform_count, 8u);
  GPU_UniformSlot uniforms[8] = {};
  for (u32 i = 0; i < uniform_count; i += 1) uniforms[i].buffer = p->uniforms[i];
  if (desc->depth) {
    if (!GPU_VK_PassBeginRenderingWithDepth(ctx)) return;
  } else {
    GPU_VK_PassBeginRendering(ctx);
  }
  VkCommandBuffer cmd = ctx->cmd;
  GPU_VK_PassBindPipeline(ctx, built->pipeline);
  b32 bound = GPU_VK_BindPassDescriptors(ctx, built, desc->texture_count + desc->buffer_count, desc->constant_buffer_count,
                                         p->textures, texture_count, uniforms, uniform_count, 0, 0,
                                         desc->texture_count ? gpu_vk_state->point_border_sampler : VK_NULL_HANDLE);
  if (bound) {
    GPU_VK_PassSetViewport(ctx, 0, 0, (f32)w->width, (f32)w->height);
    GPU_VK_PassSetScissor(ctx, 0, 0, w->width, w->height);
    GPU_VK_Resource *vertices = GPU_VK_DispatchBuffer(p->vertex_buffer);
    if (vertices) {
      VkDeviceSize offset = 0;
      vkCmdBindVertexBuffers(cmd, 0, 1, &vertices->buffer.buffer, &offset);
    }
    u32 instances = Max(p->instance_count, 1u);
    GPU_VK_Resource *indices = GPU_VK_DispatchBuffer(p->index_buffer);
    if (indices && p->index_count > 0) {
      // Topology is baked into a Vulkan pipeline: the indexed form wants a triangle-list one.
      u32 count = Min(p->index_count, indices->byte_size / 4);
      vkCmdBindIndexBuffer(cmd, indices->buffer.buffer, 0, VK_INDEX_TYPE_UINT32);
      vkCmdDrawIndexed(cmd, count, instances, 0, 0, 0);
    } else {
      vkCmdDraw(cmd, 4, instances, 0, 0);
    }
    ctx->draws += 1;
  }
}

void GPU_VK_EncodeDispatchPass(GPU_VK_PassContext *ctx, GPU_DispatchParams *p) {
  if (!ctx || !ctx->window || !p) return;
  GPU_VK_PipelineDesc *desc = GPU_VK_PipelineDescFromHandle(p->pipeline);
  GPU_VK_BuiltPipeline *built = desc ? GPU_VK_PipelineFromHandle(p->pipeline) : 0;
  if (!desc || !built || !built->pipeline) {
    GPU_VK_NoteDispatchWithoutPipeline(p->pipeline);
    return;
  }
  if (built->compute) {
    GPU_VK_EncodeComputeDispatch(ctx, p, desc, built);
  } else {
    GPU_VK_EncodeGraphicsDispatch(ctx, p, desc, built);
  }
}

////////////////////////////////
// Submission

void GPU_ComputeSubmit(GPU_PassList *list) {
  GPU_VK_State *s = gpu_vk_state;
  if (!s || !list) return;
  GPU_VK_LOCKED;
  GPU_VK_FlushPendingTex2DUploads(0);
  // The compute frame record: only the ring consumer and frame slot 0 are set.
  GPU_VK_Window frame = {};
  frame.ring_consumer = s->compute_consumer;
  GPU_VK_FrameRingBegin(frame.ring_consumer, 0);
  GPU_VK_WaitForCompute();
  GPU_VK_PassContext ctx = {};
  ctx.window = &frame;
  ctx.cmd = GPU_VK_CmdBegin(&s->compute_cmds);
  for (GPU_Pass *pass = list->first; pass; pass = pass->next) {
    if (pass->kind == GPU_PassKind_Dispatch && pass->payload) GPU_VK_EncodeDispatchPass(&ctx, (GPU_DispatchParams *)pass->payload);
  }
  GPU_VK_PassEndRendering(&ctx);
  s->last_compute_fence_value = GPU_VK_CmdSubmit(&s->compute_cmds, 0);
  gpu_vk_compute_submissions.fetch_add(1, std::memory_order_relaxed);
  GPU_VK_FrameRingEnd();
}

b32 GPU_ComputeFinished(void) {
  GPU_VK_State *s = gpu_vk_state;
  if (!s) return 1;
  GPU_VK_LOCKED;
  return s->last_compute_fence_value == 0 || GPU_VK_CompletedFenceValue() >= s->last_compute_fence_value;
}

void GPU_ComputeWait(void) {
  if (!gpu_vk_state) return;
  GPU_VK_LOCKED;
  GPU_VK_WaitForCompute();
}
