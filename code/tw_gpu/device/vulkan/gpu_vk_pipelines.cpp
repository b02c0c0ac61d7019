// Shader blob tables by stage, the process-wide registry of 128 pipeline descriptions found
// by name, pipeline building (push-descriptor layouts, dynamic rendering) and the built-in 2-D
// pipelines.
#include "tw_gpu/device/vulkan/gpu_vk.h"

#include <xxhash.h>

#include "tw_os/os_memory.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

#include "tw_gpu/device/vulkan/gpu_vk_shaders.h"

// The registry lives for the process: it survives GPU_Shutdown, and its pipelines are built
// again on the next device at first use.
static GPU_VK_RegistrySlot gpu_vk_registry[GPU_VK_REGISTRY_CAP];
// Runs parallel to gpu_vk_registry: index i holds the device objects built from the description in
// slot i. These objects belong to the current device, so GPU_VK_ReleaseAllPipelines zeroes them
// while the descriptions stay.
static GPU_VK_BuiltPipeline gpu_vk_registry_built[GPU_VK_REGISTRY_CAP];
static u32 gpu_vk_registry_count;
// Holds the names that registry descriptions point to. It is separate from the state's arena
// because the slots must stay readable after the state has gone.
static Arena *gpu_vk_registry_arena;

// The first word of a SPIR-V module in the host's byte order. A blob stored in the opposite order
// reads as 0x03022307 and is refused.
#define GPU_VK_SPIRV_MAGIC 0x07230203u

// Blob tables and registry lookups share this hash and seed. Blob entries keep just the hash and
// not the name, so storing and finding must both go through here.
static u64 GPU_VK_NameHash(Str8 name) { return XXH3_64bits_withSeed(name.str, name.size, GPU_VK_HASH_SEED); }

u32 GPU_VK_RegistryCount(void) { return gpu_vk_registry_count; }

////////////////////////////////
// Registration and lookup

void GPU_VK_RegisterShaderBlobs(GPU_VK_ShaderModule *module) {
  // The blob tables must already exist, since they are indexed below without a check;
  // GPU_VK_RegisterBuiltinShaders makes them. Bytecode and names are copied, so the caller may
  // free the module's memory after the call.
  GPU_VK_State *s = gpu_vk_state;
  for (u64 i = 0; i < module->blob_count; i += 1) {
    GPU_VK_ShaderBlob *blob = &module->blobs[i];
    // An empty blob is skipped without a log line. The stage check also keeps the index into
    // blob_tables in range.
    if (blob->byte_size == 0 || blob->stage >= GPU_VK_ShaderStage_Count) continue;
    u32 magic = 0;
    if (blob->bytecode && blob->byte_size >= 4) MemoryCopy(&magic, blob->bytecode, 4);
    // SPIR-V is a sequence of 32-bit words; anything else cannot make a shader module.
    if (magic != GPU_VK_SPIRV_MAGIC || blob->byte_size % 4 != 0) {
      LogMsgF(LogLevel_UserError, "shader %S has missing/invalid embedded bytecode (size %llu); rebuild the shaders", blob->name,
              (unsigned long long)blob->byte_size);
      // One bad blob does not stop the rest; a pipeline that needs it reports the missing shader
      // when it is built.
      continue;
    }
    GPU_VK_BlobEntry *entry = PushStruct(s->arena, GPU_VK_BlobEntry);
    entry->name_hash = GPU_VK_NameHash(blob->name);
    // The copy is aligned to 4 bytes because GPU_VK_ShaderModuleFromBlob hands it to Vulkan as an
    // array of u32 words.
    entry->bytecode = (u8 *)ArenaPush(s->arena, blob->byte_size, 4, 0);
    MemoryCopy(entry->bytecode, blob->bytecode, blob->byte_size);
    entry->byte_size = blob->byte_size;
    GPU_VK_BlobBucket *bucket = &s->blob_tables[blob->stage][entry->name_hash % GPU_VK_BLOB_BUCKETS];
    // Entries are appended at the tail, so a bucket keeps registration order. GPU_VK_FindBlob
    // depends on that order to let the latest blob of a name win.
    if (bucket->last) bucket->last->next = entry;
    else bucket->first = entry;
    bucket->last = entry;
    bucket->count += 1;
  }
  if (!gpu_vk_registry_arena) gpu_vk_registry_arena = ArenaAllocDefault();
  for (u64 i = 0; i < module->desc_count; i += 1) {
    GPU_VK_PipelineDesc *desc = &module->descs[i];
    if (desc->name.size == 0) continue;
    // A description that finds the registry full is dropped.
    if (gpu_vk_registry_count >= GPU_VK_REGISTRY_CAP) break;
    // Takes the lowest free slot. The count check above means that one exists, as the count rises
    // with each slot that is occupied.
    for (u32 slot = 0; slot < GPU_VK_REGISTRY_CAP; slot += 1) {
      GPU_VK_RegistrySlot *r = &gpu_vk_registry[slot];
      if (r->occupied) continue;
      // Raising the generation makes handles to an earlier occupant of the slot fail their
      // comparison. A slot's first occupant gets generation 1.
      r->generation += 1;
      r->occupied = 1;
      r->desc = *desc;
      // The struct copy above still points at the module's strings, so all four names are replaced
      // by copies that live as long as the registry.
      r->desc.name = PushStr8Copy(gpu_vk_registry_arena, desc->name);
      r->desc.vertex_shader_name = PushStr8Copy(gpu_vk_registry_arena, desc->vertex_shader_name);
      r->desc.pixel_shader_name = PushStr8Copy(gpu_vk_registry_arena, desc->pixel_shader_name);
      r->desc.compute_shader_name = PushStr8Copy(gpu_vk_registry_arena, desc->compute_shader_name);
      gpu_vk_registry_count += 1;
      break;
    }
  }
}

GPU_VK_BlobEntry *GPU_VK_FindBlob(u32 stage, Str8 name) {
  GPU_VK_State *s = gpu_vk_state;
  // Answers 0 before the device state or the stage's table exists, so callers can treat that case
  // like an unknown shader.
  if (!s || stage >= GPU_VK_ShaderStage_Count || !s->blob_tables[stage]) return 0;
  u64 hash = GPU_VK_NameHash(name);
  GPU_VK_BlobEntry *found = 0;
  // The last entry wins, so a later registration of a name replaces an earlier one.
  for (GPU_VK_BlobEntry *e = s->blob_tables[stage][hash % GPU_VK_BLOB_BUCKETS].first; e; e = e->next) {
    if (e->name_hash == hash) found = e;
  }
  return found;
}

// Packs slot + 1 into the low 32 bits of the handle and the generation into the high 32. Slot 4 in
// generation 1 gives 0x0000000100000005. The added 1 keeps 0 free to mean not found. If a name was
// registered twice, the lowest slot is returned.
GPU_Pipeline GPU_PipelineFromName(Str8 name) {
  u64 hash = GPU_VK_NameHash(name);
  for (u32 slot = 0; slot < GPU_VK_REGISTRY_CAP; slot += 1) {
    GPU_VK_RegistrySlot *r = &gpu_vk_registry[slot];
    if (r->occupied && GPU_VK_NameHash(r->desc.name) == hash) return (u64)(slot + 1) | ((u64)r->generation << 32);
  }
  return 0;
}

// Needs no device, so a description can be read before any pipeline is built. A handle whose
// generation differs from the slot's is stale and gives 0.
GPU_VK_PipelineDesc *GPU_VK_PipelineDescFromHandle(GPU_Pipeline handle) {
  u32 low = (u32)handle;
  if (handle == 0 || low < 1 || low > GPU_VK_REGISTRY_CAP) return 0;
  GPU_VK_RegistrySlot *r = &gpu_vk_registry[low - 1];
  if (!r->occupied || r->generation != (u32)(handle >> 32)) return 0;
  return &r->desc;
}

// Builds the pipeline on first use, on the calling thread, and so needs the device state. The
// built flag is read and set without a lock, so calls for one handle must not overlap.
GPU_VK_BuiltPipeline *GPU_VK_PipelineFromHandle(GPU_Pipeline handle) {
  u32 low = (u32)handle;
  if (handle == 0 || low < 1 || low > GPU_VK_REGISTRY_CAP || !gpu_vk_state) return 0;
  GPU_VK_BuiltPipeline *built = &gpu_vk_registry_built[low - 1];
  GPU_VK_RegistrySlot *r = &gpu_vk_registry[low - 1];
  if (!r->occupied || r->generation != (u32)(handle >> 32)) return 0;
  if (!built->built) {
    GPU_VK_InitializePipelineFromDesc(&r->desc, built);
    // Set even when building failed: a missing shader is then logged once, not on each lookup.
    // GPU_VK_ReleasePipeline clears the flag, which lets the next device try again.
    built->built = 1;
  }
  // A failed build leaves the pipeline handle null, and callers get 0 instead of a half-filled
  // struct.
  return built->pipeline ? built : 0;
}

////////////////////////////////
// Building

struct GPU_VK_VertexAttribute {
  VkFormat format;
  u32 offset;
};

// How one vertex buffer record is read. With per_instance set the record advances once per
// instance, otherwise once per vertex. The bound of 12 attributes must match the local array in
// GPU_VK_CreateGraphicsPipeline.
struct GPU_VK_InputLayout {
  u32 stride;
  b32 per_instance;
  u32 attribute_count;
  GPU_VK_VertexAttribute attributes[12];
};

// Short names for the table below, undefined again right after it. The letter gives float or
// unsigned integer, the digit the number of 32-bit components.
#define F4 VK_FORMAT_R32G32B32A32_SFLOAT
#define F3 VK_FORMAT_R32G32B32_SFLOAT
#define F2 VK_FORMAT_R32G32_SFLOAT
#define F1 VK_FORMAT_R32_SFLOAT
#define U1 VK_FORMAT_R32_UINT
#define U2 VK_FORMAT_R32G32_UINT
// Layouts 1 to 7, attributes at locations 0 upward; strides are the draw layer's records.
static const GPU_VK_InputLayout gpu_vk_input_layouts[8] = {
    {},
    {176, 1, 11, {{F4, 0}, {F4, 16}, {F4, 32}, {F4, 48}, {F4, 64}, {F4, 80}, {F4, 96}, {F4, 112}, {U1, 128}, {F4, 144}, {F4, 160}}},
    {32, 0, 2, {{F3, 0}, {F4, 12}}},
    {80, 0, 5, {{F3, 0}, {F3, 16}, {F4, 32}, {F2, 48}, {F4, 64}}},
    {128, 1, 8, {{F4, 0}, {F4, 16}, {F4, 32}, {F4, 48}, {F4, 64}, {F4, 80}, {F4, 96}, {F4, 112}}},
    {80, 1, 7, {{F4, 0}, {F4, 16}, {F1, 32}, {U1, 36}, {U1, 40}, {F4, 44}, {F4, 60}}},
    {80, 1, 8, {{F2, 0}, {F2, 8}, {F4, 16}, {F1, 32}, {F1, 36}, {F2, 40}, {F4, 48}, {F4, 64}}},
    // The glyph location and band words are integers: one two-word UINT attribute at 24.
    {80, 0, 7, {{F2, 0}, {F2, 8}, {F2, 16}, {U2, 24}, {F4, 32}, {F4, 48}, {F4, 64}}},
};
#undef F4
#undef F3
#undef F2
#undef F1
#undef U1
#undef U2

// The caller owns the module and destroys it once the pipelines that use it are created; Vulkan
// does not need it after that. The blob itself stays in the state's arena.
static VkShaderModule GPU_VK_ShaderModuleFromBlob(GPU_VK_BlobEntry *blob) {
  VkShaderModuleCreateInfo info = GPU_VK_Struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  info.codeSize = blob->byte_size;
  info.pCode = (const u32 *)blob->bytecode;
  VkShaderModule module = 0;
  GPU_VK_CHECK(vkCreateShaderModule(gpu_vk_state->device, &info, 0, &module));
  return module;
}

// A format without a case of its own takes the state's target format. Pipelines name their
// attachment formats when they are created, so the result must match the image they later draw
// into.
static VkFormat GPU_VK_TargetVkFormat(u32 target_format) {
  switch (target_format) {
    case GPU_VK_TargetFormat_RGBA16F: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case GPU_VK_TargetFormat_RGBA32F: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case GPU_VK_TargetFormat_RGBA8: return VK_FORMAT_R8G8B8A8_UNORM;
    default: return gpu_vk_state->target_format;
  }
}

// Makes the descriptor set layout and the pipeline layout from the counts in the description. The
// shader register classes t, b, u and s are spread over separate binding ranges, and
// GPU_VK_BindPassDescriptors must push to the same numbers that are chosen here.
static void GPU_VK_CreateLayouts(GPU_VK_PipelineDesc *desc, GPU_VK_BuiltPipeline *pipeline) {
  GPU_VK_State *s = gpu_vk_state;
  VkShaderStageFlags stages = desc->compute ? VK_SHADER_STAGE_COMPUTE_BIT : (VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);
  VkDescriptorSetLayoutBinding bindings[64];
  u32 count = 0;
  // Each binding holds one descriptor and is visible to all stages of the pipeline. Bindings past
  // the array's 64 entries are not added.
  auto add = [&](u32 binding, VkDescriptorType type, const VkSampler *immutable) {
    if (count >= ArrayCount(bindings)) return;
    VkDescriptorSetLayoutBinding *b = &bindings[count++];
    *b = {};
    b->binding = binding;
    b->descriptorType = type;
    b->descriptorCount = 1;
    b->stageFlags = stages;
    b->pImmutableSamplers = immutable;
  };
  // Without descriptor indexing a bindless table becomes one image per run of draws.
  u32 texture_count = desc->bindless_textures ? 1 : desc->texture_count;
  for (u32 i = 0; i < texture_count; i += 1) add(GPU_VK_BINDING_T + i, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 0);
  // Storage buffers follow the textures in the same range. Two textures and one buffer take
  // GPU_VK_BINDING_T + 0, + 1 and + 2; with no textures the first buffer sits at + 0.
  for (u32 i = 0; i < desc->buffer_count; i += 1) add(GPU_VK_BINDING_T + texture_count + i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 0);
  for (u32 i = 0; i < desc->constant_buffer_count; i += 1) add(GPU_VK_BINDING_B + i, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0);
  for (u32 i = 0; i < desc->uav_count; i += 1) add(GPU_VK_BINDING_U + desc->uav_base_register + i, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 0);
  // The second group holds storage buffers in the same range as the storage images above. Vulkan
  // wants distinct binding numbers in a set, so the two register ranges in a description must not
  // overlap.
  for (u32 i = 0; i < desc->second_uav_count; i += 1) {
    add(GPU_VK_BINDING_U + desc->second_uav_base_register + i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 0);
  }
  // Samplers are declared just for pipelines that read textures. They are immutable, so the
  // state's samplers must be created before this call and outlive the layout.
  if (texture_count > 0) {
    add(GPU_VK_BINDING_S + 0, VK_DESCRIPTOR_TYPE_SAMPLER, desc->linear_sampler ? &s->linear_clamp_sampler : &s->point_border_sampler);
    if (desc->bindless_textures) {
      add(GPU_VK_BINDING_S + 1, VK_DESCRIPTOR_TYPE_SAMPLER, &s->point_clamp_sampler);
      add(GPU_VK_BINDING_S + 2, VK_DESCRIPTOR_TYPE_SAMPLER, &s->linear_clamp_sampler);
    }
  }
  VkDescriptorSetLayoutCreateInfo set_info = GPU_VK_Struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  // Descriptors are pushed into the command buffer draw by draw, so no descriptor pool or
  // allocated set is needed. The layout must carry this flag for that to be allowed.
  set_info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  set_info.bindingCount = count;
  set_info.pBindings = bindings;
  GPU_VK_CHECK(vkCreateDescriptorSetLayout(s->device, &set_info, 0, &pipeline->set_layout));
  VkPipelineLayoutCreateInfo layout_info = GPU_VK_Struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &pipeline->set_layout;
  GPU_VK_CHECK(vkCreatePipelineLayout(s->device, &layout_info, 0, &pipeline->layout));
}

// The default blend of every graphics pipeline: colour SRC_ALPHA / ONE_MINUS_SRC_ALPHA / ADD,
// alpha ONE / ONE / ADD, all channels written.
static VkPipelineColorBlendAttachmentState GPU_VK_DefaultBlend(void) {
  VkPipelineColorBlendAttachmentState blend = {};
  blend.blendEnable = VK_TRUE;
  // A source of 1.0 at alpha 0.25 over 0.5 gives 0.25 + 0.375 = 0.625. The source colour is
  // multiplied by alpha here, so the shader must write it unmultiplied.
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  // Alpha is summed, not blended: 0.5 drawn over 0.75 gives 1.25, which a UNORM target clamps to
  // 1.0.
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  return blend;
}

// Builds one pipeline object for one blend state. The layout in pipeline must already exist. The
// struct is read and not written here; the handle is returned, which lets several threads build
// variants of the same pipeline at once.
static VkPipeline GPU_VK_CreateGraphicsPipeline(GPU_VK_PipelineDesc *desc, GPU_VK_BuiltPipeline *pipeline, VkShaderModule vs, VkShaderModule ps,
                                                VkPipelineColorBlendAttachmentState blend) {
  GPU_VK_State *s = gpu_vk_state;
  VkPipelineShaderStageCreateInfo stages[2] = {GPU_VK_Struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
                                               GPU_VK_Struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vs;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = ps;
  stages[1].pName = "main";
  // Sets the fragment shader's specialization constant with id 0 to true. The value, the map entry
  // and the info are locals at function scope because Vulkan reads them through pointers at the
  // create call below.
  VkBool32 color_only = VK_TRUE;
  VkSpecializationMapEntry color_only_entry = {0, 0, sizeof(VkBool32)};
  VkSpecializationInfo specialization = {1, &color_only_entry, sizeof(color_only), &color_only};
  if (desc->color_only) stages[1].pSpecializationInfo = &specialization;

  // Layout 0 has no attributes, and an index past the table is treated the same way: no vertex
  // buffer is declared, so the vertex shader must make its vertices without one.
  const GPU_VK_InputLayout *layout = desc->input_layout < ArrayCount(gpu_vk_input_layouts) ? &gpu_vk_input_layouts[desc->input_layout] : 0;
  VkVertexInputBindingDescription binding = {};
  VkVertexInputAttributeDescription attributes[12];
  VkPipelineVertexInputStateCreateInfo vertex_input = GPU_VK_Struct<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  if (layout && layout->attribute_count) {
    binding.binding = 0;
    binding.stride = layout->stride;
    binding.inputRate = layout->per_instance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX;
    for (u32 i = 0; i < layout->attribute_count; i += 1) {
      // The fields are location, binding, format and offset. The location is the place in the
      // table's row, so reordering a row changes which shader input gets the data.
      attributes[i] = {i, 0, layout->attributes[i].format, layout->attributes[i].offset};
    }
    vertex_input.vertexBindingDescriptionCount = 1;
    vertex_input.pVertexBindingDescriptions = &binding;
    vertex_input.vertexAttributeDescriptionCount = layout->attribute_count;
    vertex_input.pVertexAttributeDescriptions = attributes;
  }
  VkPipelineInputAssemblyStateCreateInfo assembly = GPU_VK_Struct<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = desc->topology == GPU_VK_Topology_TriangleStrip ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport = GPU_VK_Struct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  // Only the counts are fixed here. Viewport and scissor are dynamic state, so the command buffer
  // must set both before it draws with this pipeline.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster = GPU_VK_Struct<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = desc->wireframe ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
  raster.cullMode = desc->no_cull ? VK_CULL_MODE_NONE : VK_CULL_MODE_BACK_BIT;
  // Matters only to descriptions that cull; the built-in pipelines all set no_cull.
  raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
  // Depth-only pipelines store depths slightly further away. A triangle whose depth changes by
  // 0.01 per pixel is moved by 2 x 0.01 = 0.02 plus one smallest depth step. When the result is
  // used as a shadow map, this keeps a surface from shadowing itself.
  raster.depthBiasEnable = desc->depth_only ? VK_TRUE : VK_FALSE;
  raster.depthBiasConstantFactor = desc->depth_only ? 1.0f : 0.0f;
  raster.depthBiasSlopeFactor = desc->depth_only ? 2.0f : 0.0f;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample = GPU_VK_Struct<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineDepthStencilStateCreateInfo depth = GPU_VK_Struct<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  // Vulkan writes no depth while the depth test is off. A depth_only description must therefore
  // set depth as well if its depths are to be stored.
  depth.depthTestEnable = desc->depth ? VK_TRUE : VK_FALSE;
  depth.depthWriteEnable = desc->depth ? VK_TRUE : VK_FALSE;
  // With LESS, the first of two fragments at equal depth stays, and a fragment at exactly 1.0
  // fails against a buffer cleared to 1.0.
  depth.depthCompareOp = VK_COMPARE_OP_LESS;
  VkPipelineColorBlendStateCreateInfo blend_state = GPU_VK_Struct<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  // Must agree with colorAttachmentCount in the rendering info below, so both use the same
  // condition.
  blend_state.attachmentCount = desc->depth_only ? 0 : 1;
  blend_state.pAttachments = &blend;
  VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic = GPU_VK_Struct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  VkFormat color_format = GPU_VK_TargetVkFormat(desc->target_format);
  // Takes the place of a render pass object. The formats given here must match those of the
  // rendering scope the pipeline is used in, including whether that scope has a depth buffer.
  VkPipelineRenderingCreateInfo rendering = GPU_VK_Struct<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
  rendering.colorAttachmentCount = desc->depth_only ? 0 : 1;
  rendering.pColorAttachmentFormats = &color_format;
  rendering.depthAttachmentFormat = (desc->depth || desc->depth_only) ? VK_FORMAT_D32_SFLOAT : VK_FORMAT_UNDEFINED;

  VkGraphicsPipelineCreateInfo info = GPU_VK_Struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.pNext = &rendering;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend_state;
  info.pDynamicState = &dynamic;
  info.layout = pipeline->layout;
  VkPipeline result = 0;
  // Threads may share the cache handle here: Vulkan synchronises a pipeline cache itself unless it
  // was created as externally synchronised.
  GPU_VK_CHECK(vkCreateGraphicsPipelines(s->device, s->pipeline_cache, 1, &info, 0, &result));
  return result;
}

// Blend variants 1-4 of the rectangle pipeline: exclusion, multiply, screen, add; destination
// alpha unchanged. These factors have no source alpha, so the shader writes rgb x alpha in
// variants. Variant 0 is the default blend.
static VkPipelineColorBlendAttachmentState GPU_VK_VariantBlend(u32 variant) {
  VkPipelineColorBlendAttachmentState blend = GPU_VK_DefaultBlend();
  // An unknown variant falls back to the default blend, which also keeps the row index below in
  // range.
  if (variant == 0 || variant >= GPU_VK_BLEND_VARIANTS) return blend;
  // Row variant - 1 holds the source and destination factors. With source and destination both
  // 0.5, exclusion gives 0.25 + 0.25 = 0.5, multiply 0.25, screen 0.5 + 0.25 = 0.75 and add 1.0.
  static const VkBlendFactor factors[4][2] = {
      {VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR},
      {VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ZERO},
      {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR},
      {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE},
  };
  blend.srcColorBlendFactor = factors[variant - 1][0];
  blend.dstColorBlendFactor = factors[variant - 1][1];
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT;
  return blend;
}

// Only a bindless pipeline with input layout 1 that is not color_only gets the blend variants;
// anything else has the default alone. Creation, job listing and GPU_VK_PipelineFinish all ask
// here, so their counts agree.
static u32 GPU_VK_VariantCount(GPU_VK_PipelineDesc *desc) {
  return (desc->bindless_textures && desc->input_layout == 1 && !desc->color_only) ? GPU_VK_BLEND_VARIANTS : 1;
}

// The shaders, the layouts and, for a graphics description, the shader modules of a pipeline;
// 0 (logged) when a shader is missing.
static b32 GPU_VK_PipelinePrepare(GPU_VK_PipelineDesc *desc, GPU_VK_BuiltPipeline *pipeline, VkShaderModule modules[2]) {
  pipeline->compute = desc->compute;
  if (desc->compute) {
    pipeline->compute_blob = GPU_VK_FindBlob(GPU_VK_ShaderStage_Compute, desc->compute_shader_name);
    if (!pipeline->compute_blob) {
      LogMsgF(LogLevel_UserError, "vulkan pipeline '%S' missing compute shader %S", desc->name, desc->compute_shader_name);
      return 0;
    }
  } else {
    pipeline->vertex_blob = GPU_VK_FindBlob(GPU_VK_ShaderStage_Vertex, desc->vertex_shader_name);
    pipeline->pixel_blob = GPU_VK_FindBlob(GPU_VK_ShaderStage_Pixel, desc->pixel_shader_name);
    if (!pipeline->vertex_blob || !pipeline->pixel_blob) {
      LogMsgF(LogLevel_UserError, "vulkan pipeline '%S' missing shader (vs %S ps %S)", desc->name, desc->vertex_shader_name, desc->pixel_shader_name);
      return 0;
    }
  }
  // Made only after the shaders are found, so a description that fails above leaves no Vulkan
  // objects behind.
  GPU_VK_CreateLayouts(desc, pipeline);
  // A compute pipeline's module is made by GPU_VK_InitializePipelineFromDesc instead, and both
  // entries of modules stay as the caller set them.
  if (!desc->compute) {
    modules[0] = GPU_VK_ShaderModuleFromBlob(pipeline->vertex_blob);
    modules[1] = GPU_VK_ShaderModuleFromBlob(pipeline->pixel_blob);
  }
  return 1;
}

// Completes a graphics pipeline whose variants have all been created. It must not run while
// another thread still builds one of them, because it destroys the shader modules they are built
// from. GPU_VK_ReleasePipeline relies on the variant_count set here.
static void GPU_VK_PipelineFinish(GPU_VK_PipelineDesc *desc, GPU_VK_BuiltPipeline *pipeline, VkShaderModule modules[2]) {
  // A pipeline handed to the first frame early is not written again while that frame reads it.
  if (!pipeline->pipeline) pipeline->pipeline = pipeline->variants[0];
  pipeline->variant_count = GPU_VK_VariantCount(desc);
  vkDestroyShaderModule(gpu_vk_state->device, modules[0], 0);
  vkDestroyShaderModule(gpu_vk_state->device, modules[1], 0);
}

// Builds everything on the calling thread, for registry descriptions and compute pipelines; the
// built-in ones go through the job list instead. When a shader is missing, pipeline->pipeline
// stays null and the caller has to check it.
void GPU_VK_InitializePipelineFromDesc(GPU_VK_PipelineDesc *desc, GPU_VK_BuiltPipeline *pipeline) {
  GPU_VK_State *s = gpu_vk_state;
  if (!desc || !pipeline || !s) return;
  VkShaderModule modules[2] = {};
  if (!GPU_VK_PipelinePrepare(desc, pipeline, modules)) return;
  if (desc->compute) {
    VkShaderModule cs = GPU_VK_ShaderModuleFromBlob(pipeline->compute_blob);
    VkComputePipelineCreateInfo info = GPU_VK_Struct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = cs;
    info.stage.pName = "main";
    info.layout = pipeline->layout;
    GPU_VK_CHECK(vkCreateComputePipelines(s->device, s->pipeline_cache, 1, &info, 0, &pipeline->pipeline));
    vkDestroyShaderModule(s->device, cs, 0);
    // Stored as variant 0 as well, because GPU_VK_ReleasePipeline destroys what it finds among the
    // variants.
    pipeline->variants[0] = pipeline->pipeline;
    pipeline->variant_count = 1;
    return;
  }
  for (u32 v = 0; v < GPU_VK_VariantCount(desc); v += 1) {
    pipeline->variants[v] = GPU_VK_CreateGraphicsPipeline(desc, pipeline, modules[0], modules[1], GPU_VK_VariantBlend(v));
  }
  GPU_VK_PipelineFinish(desc, pipeline, modules);
}

// Destroys the variants and the layouts. The pipeline field is an alias of variant 0 and is not
// destroyed on its own, which would free the same object twice. The GPU must have finished with
// all of them before the call.
void GPU_VK_ReleasePipeline(GPU_VK_BuiltPipeline *pipeline) {
  GPU_VK_State *s = gpu_vk_state;
  for (u32 v = 0; v < pipeline->variant_count; v += 1) {
    if (pipeline->variants[v]) vkDestroyPipeline(s->device, pipeline->variants[v], 0);
  }
  if (pipeline->layout) vkDestroyPipelineLayout(s->device, pipeline->layout, 0);
  if (pipeline->set_layout) vkDestroyDescriptorSetLayout(s->device, pipeline->set_layout, 0);
  MemoryZeroStruct(pipeline);
}

// Must run while the device still exists. Registry slots and their generations are untouched, so
// handles given out earlier stay valid and build again on the next device.
void GPU_VK_ReleaseAllPipelines(void) {
  GPU_VK_State *s = gpu_vk_state;
  for (u32 i = 0; i < GPU_VK_BUILTIN_COUNT; i += 1) GPU_VK_ReleasePipeline(&s->builtin[i]);
  for (u32 i = 0; i < GPU_VK_REGISTRY_CAP; i += 1) GPU_VK_ReleasePipeline(&gpu_vk_registry_built[i]);
}

////////////////////////////////
// Built-in pipelines and the embedded shaders

struct GPU_VK_BuiltinSpec {
  const char *base_name;
  u32 input_layout;
  u32 texture_count;
  u32 buffer_count;
  u32 constant_buffer_count;
  b32 bindless;
  b32 linear_sampler;
  u32 topology;
  u32 target_format;
  // 0 when the viewer's first frame does not draw with it; else the place of its default variant
  // among the first jobs, the slowest to build (the glyphs') first.
  u32 first_frame;
  b32 color_only;
};

// A row's position is its index in the state's builtin array, so rows cannot be moved freely. Two
// rows repeat a shader: the blur for an RGBA8 target, and the rectangle with color_only set.
// Fields left out at the end of a row are zero.
static const GPU_VK_BuiltinSpec gpu_vk_builtin_specs[GPU_VK_BUILTIN_COUNT] = {
    {"gpu_d3d12_rect_shader", 1, 1, 0, 1, 1, 0, GPU_VK_Topology_TriangleStrip, GPU_VK_TargetFormat_2D, 2},
    {"gpu_d3d12_tri2d_shader", 2, 0, 0, 1, 0, 0, GPU_VK_Topology_TriangleList, GPU_VK_TargetFormat_2D, 0},
    {"gpu_d3d12_shape_shader", 5, 0, 1, 1, 0, 0, GPU_VK_Topology_TriangleStrip, GPU_VK_TargetFormat_2D, 0},
    {"gpu_d3d12_stroke2d_shader", 6, 0, 0, 1, 0, 0, GPU_VK_Topology_TriangleStrip, GPU_VK_TargetFormat_2D, 0},
    {"gpu_d3d12_slug2d_shader", 7, 2, 0, 1, 0, 0, GPU_VK_Topology_TriangleList, GPU_VK_TargetFormat_2D, 1},
    {"gpu_d3d12_blur_shader", 0, 1, 0, 2, 0, 1, GPU_VK_Topology_TriangleStrip, GPU_VK_TargetFormat_2D, 0},
    {"gpu_d3d12_invert_shader", 0, 1, 0, 1, 0, 1, GPU_VK_Topology_TriangleStrip, GPU_VK_TargetFormat_2D, 3},
    {"gpu_d3d12_blur_shader", 0, 1, 0, 2, 0, 1, GPU_VK_Topology_TriangleStrip, GPU_VK_TargetFormat_RGBA8, 0},
    {"gpu_d3d12_rect_shader", 1, 1, 0, 1, 1, 0, GPU_VK_Topology_TriangleStrip, GPU_VK_TargetFormat_2D, 0, 1},
};

// The description of built-in pipeline index; 0 when its shaders are not in this program (its
// pass encoder then records nothing).
static b32 GPU_VK_BuiltinDesc(u32 index, GPU_VK_PipelineDesc *desc) {
  GPU_VK_State *s = gpu_vk_state;
  const GPU_VK_BuiltinSpec *spec = &gpu_vk_builtin_specs[index];
  Str8 base = Str8C(spec->base_name);
  *desc = {};
  desc->name = base;
  desc->topology = spec->topology;
  desc->bindless_textures = spec->bindless;
  // Set for all built-in pipelines, so the winding of their triangles does not matter.
  desc->no_cull = 1;
  desc->linear_sampler = spec->linear_sampler;
  desc->texture_count = spec->texture_count;
  desc->buffer_count = spec->buffer_count;
  desc->constant_buffer_count = spec->constant_buffer_count;
  // The name gpu_d3d12_rect_shader gives gpu_d3d12_rect_shader_vs and gpu_d3d12_rect_shader_ps,
  // which must match the embedded blobs' names. The strings live in the state's arena because the
  // description keeps pointing at them.
  desc->vertex_shader_name = PushStr8F(s->arena, "%S_vs", base);
  desc->pixel_shader_name = PushStr8F(s->arena, "%S_ps", base);
  desc->input_layout = spec->input_layout;
  desc->target_format = spec->target_format;
  desc->color_only = spec->color_only;
  // Only the vertex shader decides here, and its absence is not logged. If just the pixel shader
  // is missing, GPU_VK_PipelinePrepare finds that and logs it.
  return GPU_VK_FindBlob(GPU_VK_ShaderStage_Vertex, desc->vertex_shader_name) != 0;
}

// One pipeline object per job, the jobs taken in turn by several threads: a software adapter
// compiles each pipeline in vkCreateGraphicsPipelines, which Vulkan allows on any thread, and
// each job writes only its own variant. The default variants the first frame draws with are the
// first jobs; whichever thread ends the last of them hands them to the first frame, and the
// other jobs go on beside that frame.
struct GPU_VK_PipelineJobs {
  GPU_VK_PipelineDesc descs[GPU_VK_BUILTIN_COUNT];
  VkShaderModule modules[GPU_VK_BUILTIN_COUNT][2];
  // Together with variant this is the job list: entry n names one built-in and one of its blend
  // variants. There is room for every pair once.
  u8 builtin[GPU_VK_BUILTIN_COUNT * GPU_VK_BLEND_VARIANTS];
  u8 variant[GPU_VK_BUILTIN_COUNT * GPU_VK_BLEND_VARIANTS];
  b32 first_frame[GPU_VK_BUILTIN_COUNT];
  u32 count;
  u32 first_count;  // the first jobs, those of the first frame
  // The next job to claim. It runs past count, because each thread takes one number too many
  // before it stops.
  u32 next;         // atomic
  u32 first_left;   // atomic: first jobs not yet done
  u64 build_begin;
};

// The loop run by the calling thread and its helpers alike. Each turn claims a job number, builds
// that variant and, for the last of the first-frame jobs to end, hands over the first frame's
// pipelines.
static void GPU_VK_PipelineJobsRun(void *param) {
  GPU_VK_PipelineJobs *jobs = (GPU_VK_PipelineJobs *)param;
  GPU_VK_State *s = gpu_vk_state;
  for (;;) {
    // The increment alone makes the claim unique, so relaxed order is enough. The job list is
    // complete before the helpers start, and launching a thread makes those writes visible to it.
    u32 job = __atomic_fetch_add(&jobs->next, 1u, __ATOMIC_RELAXED);
    if (job >= jobs->count) break;
    u32 index = jobs->builtin[job], v = jobs->variant[job];
    GPU_VK_BuiltPipeline *pipeline = &s->builtin[index];
    pipeline->variants[v] = GPU_VK_CreateGraphicsPipeline(&jobs->descs[index], pipeline, jobs->modules[index][0], jobs->modules[index][1],
                                                          GPU_VK_VariantBlend(v));
    // The acquire-release count orders every first job's variant before the hand-over.
    if (job < jobs->first_count && __atomic_sub_fetch(&jobs->first_left, 1u, __ATOMIC_ACQ_REL) == 0) {
      for (u32 i = 0; i < GPU_VK_BUILTIN_COUNT; i += 1) {
        // From here the first frame may read this field while later jobs still run. Those jobs
        // write other variants, and GPU_VK_PipelineFinish leaves a field that is already set
        // alone.
        if (jobs->first_frame[i]) s->builtin[i].pipeline = s->builtin[i].variants[0];
      }
      s->builtin_build_us = OS_NowMicroseconds() - jobs->build_begin;
      // Reached by one thread at most, the one whose decrement gives 0. The pipeline fields must
      // all be set before this call.
      GPU_VK_StartFirstFrameReady();
    }
  }
}

// Has no bounds check. The arrays are large enough because GPU_VK_InitBuiltinPipelines adds a pair
// of built-in and variant no more than once.
static void GPU_VK_PipelineJobAdd(GPU_VK_PipelineJobs *jobs, u32 builtin, u32 variant) {
  jobs->builtin[jobs->count] = (u8)builtin;
  jobs->variant[jobs->count] = (u8)variant;
  jobs->count += 1;
}

// Counts the calling thread too, so there are at most three helpers.
#define GPU_VK_PIPELINE_THREADS_MAX 4

// Prepares all descriptions and shader modules on this thread, lists the jobs, runs them on
// several threads and finishes the pipelines after the join. The shaders must be registered
// before. It returns when all variants are done, though the first frame may have started earlier.
void GPU_VK_InitBuiltinPipelines(void) {
  GPU_VK_State *s = gpu_vk_state;
  // The code counts on zeroed memory: count, next and the first_frame flags are not set before
  // they are used.
  GPU_VK_PipelineJobs *jobs = PushStruct(s->arena, GPU_VK_PipelineJobs);
  jobs->build_begin = OS_NowMicroseconds();
  b32 prepared[GPU_VK_BUILTIN_COUNT] = {};
  for (u32 i = 0; i < GPU_VK_BUILTIN_COUNT; i += 1) {
    // A built-in left out here or by a failed prepare gets no jobs and no finish, and its pipeline
    // stays null.
    if (!GPU_VK_BuiltinDesc(i, &jobs->descs[i])) continue;
    prepared[i] = GPU_VK_PipelinePrepare(&jobs->descs[i], &s->builtin[i], jobs->modules[i]);
  }
  // Adds the first jobs in order of their place, not of their row. With the table above, places 1,
  // 2 and 3 give the slug, rectangle and invert pipelines, so first_count is 3 when all are
  // prepared.
  for (u32 place = 1; place <= GPU_VK_BUILTIN_COUNT; place += 1) {
    for (u32 i = 0; i < GPU_VK_BUILTIN_COUNT; i += 1) {
      if (!prepared[i] || gpu_vk_builtin_specs[i].first_frame != place) continue;
      GPU_VK_PipelineJobAdd(jobs, i, 0);
      jobs->first_frame[i] = 1;
    }
  }
  jobs->first_count = jobs->count;
  // The rectangle's other variants come first among the rest: the longest list of one shader.
  for (u32 i = 0; i < GPU_VK_BUILTIN_COUNT; i += 1) {
    if (!prepared[i]) continue;
    // Starts at variant 1 when the default variant is already among the first jobs, so it is not
    // built twice.
    for (u32 v = jobs->first_frame[i] ? 1 : 0; v < GPU_VK_VariantCount(&jobs->descs[i]); v += 1) GPU_VK_PipelineJobAdd(jobs, i, v);
  }
  // Must be set before a thread starts, since the workers count it down to 0.
  jobs->first_left = jobs->first_count;
  // Without first jobs no worker would reach the hand-over, so the signal is given here; otherwise
  // it would not come at all.
  if (jobs->first_count == 0) GPU_VK_StartFirstFrameReady();
  // This thread takes jobs too; a helper that cannot start leaves its share to the others.
  u32 processors = OS_SystemFactsGet()->processor_count;
  // With 8 processors this is Min(4, 8) - 1 = 3 helpers, with one processor none. The inner Max
  // keeps a reported count of 0 from wrapping below zero.
  u32 helper_count = Min((u32)GPU_VK_PIPELINE_THREADS_MAX, Max(processors, 1u)) - 1;
  OS_Handle helpers[GPU_VK_PIPELINE_THREADS_MAX] = {};
  for (u32 i = 0; i < helper_count; i += 1) helpers[i] = OS_ThreadLaunch(GPU_VK_PipelineJobsRun, jobs);
  GPU_VK_PipelineJobsRun(jobs);
  // All helpers must have ended before the loop below destroys the shader modules and reads the
  // variants. Handles of threads that did not start are zero and are skipped.
  for (u32 i = 0; i < helper_count; i += 1) {
    if (!OS_HandleIsZero(helpers[i])) OS_ThreadJoin(helpers[i], U64Max);
  }
  for (u32 i = 0; i < GPU_VK_BUILTIN_COUNT; i += 1) {
    if (prepared[i]) GPU_VK_PipelineFinish(&jobs->descs[i], &s->builtin[i], jobs->modules[i]);
  }
  s->all_builtins_build_us = OS_NowMicroseconds() - jobs->build_begin;
}

// Creates the blob table of each stage and fills it with the shaders embedded in the program. It
// has to run before any other registration and before GPU_VK_InitBuiltinPipelines, as both need
// the tables.
void GPU_VK_RegisterBuiltinShaders(void) {
  GPU_VK_State *s = gpu_vk_state;
  for (u32 stage = 0; stage < GPU_VK_ShaderStage_Count; stage += 1) s->blob_tables[stage] = PushArray(s->arena, GPU_VK_BlobBucket, GPU_VK_BLOB_BUCKETS);
  TempArena scratch = ScratchBegin(&s->arena, 1);
  GPU_VK_ShaderModule module = {};
  // Asks for at least one element, so the array is not empty when no shaders are embedded.
  module.blobs = PushArray(scratch.arena, GPU_VK_ShaderBlob, Max(gpu_vk_embedded_shader_count, 1u));
  for (u32 i = 0; i < gpu_vk_embedded_shader_count; i += 1) {
    const GPU_VK_EmbeddedShader *shader = &gpu_vk_embedded_shaders[i];
    module.blobs[module.blob_count++] = GPU_VK_ShaderBlob{shader->stage, Str8C(shader->name), shader->words, shader->byte_size};
  }
  // The module has no pipeline descriptions, so only the blob tables are filled and the registry
  // keeps its slots. The call copies the bytecode, which is why the scratch memory can be released
  // right after.
  GPU_VK_RegisterShaderBlobs(&module);

  ScratchEnd(scratch);
}
