// GPU colour kernels: the palette histogram (ColorHist), the tile chroma peaks (ColorSoftChroma),
// both in one submission, and the palette lookup that recolours an image (ColorLookup). Each
// kernel call builds its pass list in scratch memory, submits it once and reads its storage
// buffers back (the lookup excepted, which the application waits for).
#include <cstring>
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
      params->height == 0 || !count_valid || params->first_row >= params->height) {
    return 0;
  }
  u32 rows = params->height - params->first_row;
  if (params->row_count) rows = Min(rows, params->row_count);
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
  p->groups_y = (rows + 7) >> 3;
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

////////////////////////////////
// Histogram and tile chroma peaks

GPU_ColorKernelHooks gpu_color_kernel_hooks;

#define GPU_VK_SOFT_CHROMA_BUFFERS 7
#define GPU_VK_HIST_BUFFERS 5

// The storage buffers of the two kernels, made together and released together.
struct GPU_VK_ColorKernelBuffers {
  GPU_StorageBuffer soft[GPU_VK_SOFT_CHROMA_BUFFERS];  // per-pixel, best q A, B, peaks A, B, counts A, B
  GPU_StorageBuffer hist[GPU_VK_HIST_BUFFERS];         // counts, sums 0..2, first pixel
};

static void GPU_VK_ColorKernelBuffersRelease(GPU_VK_ColorKernelBuffers *b) {
  for (GPU_StorageBuffer buffer : b->soft) {
    if (buffer) GPU_StorageBufferRelease(buffer);
  }
  for (GPU_StorageBuffer buffer : b->hist) {
    if (buffer) GPU_StorageBufferRelease(buffer);
  }
}

static b32 GPU_VK_MakeSoftChromaBuffers(GPU_VK_ColorKernelBuffers *b, u32 width, u32 height) {
  TempArena scratch = ScratchBegin(0, 0);
  u64 per_pixel = (u64)width * height * 16;
  u8 *zeros = PushArray(scratch.arena, u8, per_pixel);
  u8 ones[256];
  memset(ones, 0xFF, sizeof(ones));
  b32 ok = zeros != 0;
  for (u32 i = 0; ok && i < GPU_VK_SOFT_CHROMA_BUFFERS; i += 1) {
    const void *bytes = (i == 3 || i == 4) ? (const void *)ones : zeros;
    b->soft[i] = GPU_StorageBufferAlloc(bytes, i == 0 ? per_pixel : 256, GPU_HeapKind_Default, 1);
    ok = b->soft[i] != 0;
  }
  ScratchEnd(scratch);
  return ok;
}

static b32 GPU_VK_MakeHistBuffers(GPU_VK_ColorKernelBuffers *b, u64 bins) {
  TempArena scratch = ScratchBegin(0, 0);
  u32 *zeros = PushArray(scratch.arena, u32, bins);
  u32 *ones = PushArrayNoZero(scratch.arena, u32, bins);
  b32 ok = zeros && ones;
  if (ok) memset(ones, 0xFF, bins * 4);
  for (u32 i = 0; ok && i < GPU_VK_HIST_BUFFERS; i += 1) {
    b->hist[i] = GPU_StorageBufferAlloc(i == 4 ? ones : zeros, bins * 4, GPU_HeapKind_Default, 1);
    ok = b->hist[i] != 0;
  }
  ScratchEnd(scratch);
  return ok;
}

static GPU_DispatchParams *GPU_VK_PushColorPass(Arena *arena, GPU_PassList *list, GPU_Pipeline pipeline, u32 width,
                                                u32 height, GPU_Texture texture, GPU_UniformBuffer constants,
                                                const GPU_StorageBuffer *rw, u32 rw_count) {
  GPU_DispatchParams *p = (GPU_DispatchParams *)GPU_PassListPush(arena, list, GPU_PassKind_Dispatch, 1)->payload;
  p->pipeline = pipeline;
  p->groups_x = (width + 7) >> 3;
  p->groups_y = (height + 7) >> 3;
  p->groups_z = 1;
  p->textures[0] = texture;
  p->texture_count = 1;
  p->uniforms[0] = constants;
  p->uniform_count = 1;
  for (u32 i = 0; i < rw_count; i += 1) p->rw_buffers[i] = rw[i];
  p->rw_buffer_count = rw_count;
  return p;
}

// The two soft-chroma passes; 0 when a constant block cannot be made.
static b32 GPU_VK_PushSoftChromaPasses(Arena *arena, GPU_PassList *list, GPU_Texture texture, u32 width, u32 height,
                                       u32 param, const GPU_VK_ColorKernelBuffers *b) {
  for (u32 pass = 0; pass < 2; pass += 1) {
    GPU_SoftChromaParams constants = {width, height, 8, pass, param, {0, 0, 0}};
    GPU_UniformBuffer uniform = GPU_UniformBufferFromData(&constants, sizeof(constants));
    if (!uniform) return 0;
    GPU_VK_PushColorPass(arena, list, gpu_compute_pipeline_ids.color_soft_chroma, width, height, texture, uniform,
                         b->soft, GPU_VK_SOFT_CHROMA_BUFFERS);
  }
  return 1;
}

// Reads the per-pixel records (into scratch memory) and a to d back; 0 records on a failure.
static u32 *GPU_VK_ReadSoftChroma(Arena *scratch, const GPU_VK_ColorKernelBuffers *b, u32 width, u32 height, u32 *a,
                                  u32 *bb, u32 *c, u32 *d) {
  u64 pixels = (u64)width * height;
  u32 *records = PushArrayNoZero(scratch, u32, pixels * 4);
  u32 *outs[4] = {a, bb, c, d};
  b32 ok = records && GPU_StorageBufferReadbackTo(records, b->soft[0], 0, pixels * 16);
  for (u32 i = 0; ok && i < 4; i += 1) ok = GPU_StorageBufferReadbackTo(outs[i], b->soft[3 + i], 0, 256);
  return ok ? records : 0;
}

// The first three words (OKLab) of each 16-byte record, tightly packed.
static void GPU_VK_CopyPerPixel(u32 *per_pixel, const u32 *records, u32 width, u32 height) {
  u64 pixels = (u64)width * height;
  for (u64 i = 0; i < pixels; i += 1) MemoryCopy(per_pixel + i * 3, records + i * 4, 12);
}

static b32 GPU_VK_ReadHist(const GPU_VK_ColorKernelBuffers *b, u64 bins, u32 *out0, u32 *out1, u32 *out2, u32 *out3,
                           u32 *out4) {
  u32 *outs[5] = {out0, out1, out2, out3, out4};
  for (u32 i = 0; i < GPU_VK_HIST_BUFFERS; i += 1) {
    if (outs[i] && !GPU_StorageBufferReadbackTo(outs[i], b->hist[i], 0, bins * 4)) return 0;
  }
  return 1;
}

static b32 GPU_VK_HistParamsUsable(const u8 *pixels, const GPU_ColorHistParams *params, u64 bins) {
  // Positions are packed in 16 bits; the grid must be the bins the shader indexes.
  return pixels && params && params->width && params->height && bins && params->mode <= 2 &&
         params->width <= 65536 && params->height <= 65536 &&
         (u64)params->grid_x * params->grid_y * params->grid_z == bins && bins <= U32Max;
}

static GPU_Texture GPU_VK_PixelTexture(const u8 *pixels, u32 width, u32 height) {
  return GPU_TextureAlloc((u64)width | ((u64)height << 32), pixels, 0, 0, GPU_Format_R8G8B8A8_UNORM);
}

b32 GPU_ColorHistCompute(const u8 *pixels, const GPU_ColorHistParams *params, u32 *out0, u32 *out1, u32 *out2,
                         u32 *out3, u32 *out4, u64 bins) {
  if (!out0 || !out1 || !out2 || !out3 || !GPU_VK_HistParamsUsable(pixels, params, bins) || !gpu_vk_state) return 0;
  GPU_VK_InitComputePipelines();
  if (!gpu_compute_pipeline_ids.color_hist) return 0;
  GPU_VK_ColorKernelBuffers b = {};
  GPU_Texture texture = GPU_VK_PixelTexture(pixels, params->width, params->height);
  GPU_UniformBuffer constants = GPU_UniformBufferFromData(params, sizeof(*params));
  b32 result = 0;
  if (texture && constants && GPU_VK_MakeHistBuffers(&b, bins)) {
    TempArena scratch = ScratchBegin(0, 0);
    GPU_PassList list = {};
    GPU_VK_PushColorPass(scratch.arena, &list, gpu_compute_pipeline_ids.color_hist, params->width, params->height,
                         texture, constants, b.hist, GPU_VK_HIST_BUFFERS);
    GPU_ComputeSubmit(&list);
    result = GPU_VK_ReadHist(&b, bins, out0, out1, out2, out3, out4);
    ScratchEnd(scratch);
  }
  GPU_VK_ColorKernelBuffersRelease(&b);
  if (texture) GPU_TextureRelease(texture);
  return result;
}

b32 GPU_ColorSoftChromaCompute(GPU_Texture texture, u32 width, u32 height, u32 param, u32 *per_pixel, u32 *a, u32 *b,
                               u32 *c, u32 *d) {
  if (!texture || !per_pixel || !a || !b || !c || !d || width == 0 || height == 0 || width > 65536 ||
      height > 65536 || !gpu_vk_state) {
    return 0;
  }
  GPU_VK_InitComputePipelines();
  if (!gpu_compute_pipeline_ids.color_soft_chroma) return 0;
  GPU_VK_ColorKernelBuffers buffers = {};
  b32 result = 0;
  if (GPU_VK_MakeSoftChromaBuffers(&buffers, width, height)) {
    TempArena scratch = ScratchBegin(0, 0);
    GPU_PassList list = {};
    if (GPU_VK_PushSoftChromaPasses(scratch.arena, &list, texture, width, height, param, &buffers)) {
      GPU_ComputeSubmit(&list);
      u32 *records = GPU_VK_ReadSoftChroma(scratch.arena, &buffers, width, height, a, b, c, d);
      if (records) GPU_VK_CopyPerPixel(per_pixel, records, width, height);
      result = records != 0;
    }
    ScratchEnd(scratch);
  }
  GPU_VK_ColorKernelBuffersRelease(&buffers);
  return result;
}

b32 GPU_ColorHistSoftChromaCompute(const u8 *pixels, const GPU_ColorHistParams *params, u32 *out0, u32 *out1,
                                   u32 *out2, u32 *out3, u32 *out4, u64 bins, u32 *per_pixel, u32 *a, u32 *b, u32 *c,
                                   u32 *d) {
  if (!out0 || !out1 || !out2 || !out3 || !per_pixel || !a || !b || !c || !d ||
      !GPU_VK_HistParamsUsable(pixels, params, bins) || !gpu_vk_state) {
    return 0;
  }
  GPU_VK_InitComputePipelines();
  if (!gpu_compute_pipeline_ids.color_hist || !gpu_compute_pipeline_ids.color_soft_chroma) return 0;
  GPU_VK_ColorKernelBuffers buffers = {};
  u32 width = params->width, height = params->height;
  GPU_Texture texture = GPU_VK_PixelTexture(pixels, width, height);
  GPU_UniformBuffer constants = GPU_UniformBufferFromData(params, sizeof(*params));
  b32 result = 0;
  if (texture && constants && GPU_VK_MakeSoftChromaBuffers(&buffers, width, height) &&
      GPU_VK_MakeHistBuffers(&buffers, bins)) {
    TempArena scratch = ScratchBegin(0, 0);
    GPU_PassList list = {};
    if (GPU_VK_PushSoftChromaPasses(scratch.arena, &list, texture, width, height, params->soft_chroma_param,
                                    &buffers)) {
      GPU_VK_PushColorPass(scratch.arena, &list, gpu_compute_pipeline_ids.color_hist, width, height, texture,
                           constants, buffers.hist, GPU_VK_HIST_BUFFERS);
      GPU_ComputeSubmit(&list);
      u32 *records = GPU_VK_ReadSoftChroma(scratch.arena, &buffers, width, height, a, b, c, d);
      result = records && GPU_VK_ReadHist(&buffers, bins, out0, out1, out2, out3, out4);
      if (result) GPU_VK_CopyPerPixel(per_pixel, records, width, height);
    }
    ScratchEnd(scratch);
  }
  GPU_VK_ColorKernelBuffersRelease(&buffers);
  if (texture) GPU_TextureRelease(texture);
  return result;
}

u32 GPU_PalettePackStub(const void *pixels, i32 width, i32 height, const void *colors, u32 color_count, u32 param0,
                        u32 param1, void *out) {
  // No packing kernel exists: refused or not, the caller packs on the CPU.
  (void)pixels, (void)width, (void)height, (void)colors, (void)color_count, (void)param0, (void)param1, (void)out;
  return 0;
}

////////////////////////////////
// Hooks

static u32 GPU_VK_ColorHistHookFn(const u8 *pixels, const GPU_ColorHistParams *params, u32 *out0, u32 *out1,
                                  u32 *out2, u32 *out3, u32 *out4, u64 bins) {
  if (!params) return 0;
  GPU_ColorHistParams copy = *params;
  return GPU_ColorHistCompute(pixels, &copy, out0, out1, out2, out3, out4, bins);
}

static u32 GPU_VK_ColorHistSoftChromaHookFn(void *unused, const u8 *pixels, const GPU_ColorHistParams *params,
                                            u32 *out0, u32 *out1, u32 *out2, u32 *out3, u32 *out4, u64 bins,
                                            u32 *per_pixel, u32 *a, u32 *b, u32 *c, u32 *d) {
  (void)unused;
  if (!per_pixel || !params) return 0;
  GPU_ColorHistParams copy = *params;
  return GPU_ColorHistSoftChromaCompute(pixels, &copy, out0, out1, out2, out3, out4, bins, per_pixel, a, b, c, d);
}

static u32 GPU_VK_ColorSoftChromaHookFn(void *unused, const u8 *pixels, i32 width, i32 height, u32 param,
                                        u32 *per_pixel, u32 *a, u32 *b, u32 *c, u32 *d) {
  (void)unused;
  if (!pixels || !per_pixel || !a || !b || !c || !d || width < 1 || height < 1 || width > 65536 || height > 65536)
    return 0;
  GPU_Texture texture = GPU_VK_PixelTexture(pixels, (u32)width, (u32)height);
  if (!texture) return 0;
  b32 result = GPU_ColorSoftChromaCompute(texture, (u32)width, (u32)height, param, per_pixel, a, b, c, d);
  GPU_TextureRelease(texture);
  return result;
}

void GPU_VK_InitColorKernelHooks(void) {
  gpu_color_kernel_hooks.color_hist = GPU_VK_ColorHistHookFn;
  gpu_color_kernel_hooks.color_hist_soft_chroma = GPU_VK_ColorHistSoftChromaHookFn;
  gpu_color_kernel_hooks.soft_chroma = GPU_VK_ColorSoftChromaHookFn;
  gpu_color_kernel_hooks.palette_pack = GPU_PalettePackStub;
}
