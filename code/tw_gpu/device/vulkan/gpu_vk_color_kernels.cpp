// GPU colour kernels: the palette lookup that recolours an image (ColorLookup). The histogram
// and soft-chroma hooks of the palette module stay null: the CPU path is the reference its
// results must equal bit for bit, which float kernels on the GPU cannot promise.
#include <mutex>

#include "tw_gpu/device/vulkan/gpu_vk.h"
#include "tw_gpu/gpu_compute.h"

static std::mutex gpu_vk_last_lookup_lock;
static GPU_ColorLookupParams gpu_vk_last_lookup;

void GPU_VK_LastColorLookupParams(GPU_ColorLookupParams *out) {
  std::lock_guard<std::mutex> guard(gpu_vk_last_lookup_lock);
  *out = gpu_vk_last_lookup;
}

b32 GPU_ColorLookupApply(GPU_Texture source, const GPU_ColorLookupParams *params, GPU_StorageBuffer lookup,
                         GPU_Texture destination) {
  if (!params) return 0;
  b32 count_valid = params->mode == 2 ? params->pair_count >= 2 : params->color_count > 0;
  if (!source || !lookup || !destination || GPU_HandleMatch(source, destination) || params->width == 0 ||
      params->height == 0 || !count_valid) {
    return 0;
  }
  if (!gpu_vk_state) return 0;
  GPU_VK_InitComputePipelines();
  if (!gpu_compute_pipeline_ids.color_lookup) return 0;
  GPU_ColorLookupParams sent = *params;
  if (sent.lookup_size == 0) sent.lookup_size = 128;
  GPU_UniformBuffer constants = GPU_UniformBufferFromData(&sent, sizeof(sent));
  if (!constants) return 0;
  {
    std::lock_guard<std::mutex> guard(gpu_vk_last_lookup_lock);
    gpu_vk_last_lookup = sent;
  }
  TempArena scratch = ScratchBegin(0, 0);
  GPU_PassList list = {};
  GPU_Pass *pass = GPU_PassListPush(scratch.arena, &list, GPU_PassKind_Dispatch, 1);
  GPU_DispatchParams *p = (GPU_DispatchParams *)pass->payload;
  p->pipeline = gpu_compute_pipeline_ids.color_lookup;
  p->groups_x = (params->width + 7) >> 3;
  p->groups_y = (params->height + 7) >> 3;
  p->groups_z = 1;
  p->textures[0] = source;
  p->texture_count = 1;
  p->buffers[0] = lookup;
  p->buffer_count = 1;
  p->uniforms[0] = constants;
  p->uniform_count = 1;
  p->rw_textures[0] = destination;
  p->rw_texture_count = 1;
  GPU_ComputeSubmit(&list);
  ScratchEnd(scratch);
  return 1;
}
