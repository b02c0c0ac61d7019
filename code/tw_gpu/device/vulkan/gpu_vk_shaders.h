// The SPIR-V shaders compiled from code/tw_gpu/shaders at build time and embedded in the
// program, as the generated source lists them.
#pragma once

#include "tw_base/base_core.h"

struct GPU_VK_EmbeddedShader {
  u32 stage;  // 0 vertex, 1 pixel, 2 compute
  const char *name;
  const u32 *words;
  u64 byte_size;
};

extern const GPU_VK_EmbeddedShader gpu_vk_embedded_shaders[];
extern const u32 gpu_vk_embedded_shader_count;
