// GPU compute on the device the layer picks (lavapipe here): the palette lookup that recolours
// a 4000 × 3000 image with 16 colours, timed from the call to the end of the wait for it (the
// image upload and the lookup buffer are made once, outside the loop), and an empty compute
// submission with its wait, the fixed cost of every kernel call.
#include <benchmark/benchmark.h>

#include <vector>

#include "tw_base/thread_ctx.h"
#include "tw_gpu/gpu_compute.h"
#include "tw_os/os_memory.h"

namespace {

void GpuBenchInit(void) {
  static b32 up = 0;
  if (up) return;
  OS_SystemFactsGet();
  if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
  GPU_Init();
  up = 1;
}

void BM_ColorLookupApply4000x3000(benchmark::State &state) {
  GpuBenchInit();
  const u32 w = 4000, h = 3000, n = 16;
  std::vector<u8> pixels((size_t)w * h * 4);
  u32 s = 17;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    s = s * 1664525u + 1013904223u;
    pixels[i] = (u8)(s >> 24), pixels[i + 1] = (u8)(s >> 16), pixels[i + 2] = (u8)(s >> 8), pixels[i + 3] = 255;
  }
  // 16 colours spread over OKLab's range; the coordinates need not be exact for timing.
  std::vector<f32> lookup(n * 8);
  for (u32 i = 0; i < n; i += 1) {
    lookup[i * 4 + 0] = (f32)i / n, lookup[i * 4 + 1] = ((i * 7) % n) / (f32)n * 0.4f - 0.2f;
    lookup[i * 4 + 2] = ((i * 5) % n) / (f32)n * 0.4f - 0.2f;
    for (u32 k = 0; k < 4; k += 1) lookup[(n + i) * 4 + k] = k == 3 ? 1.0f : (f32)((i * (k + 3)) % n) / n;
  }
  GPU_Texture source = GPU_TextureAlloc((u64)w | ((u64)h << 32), pixels.data(), 0, 0, GPU_Format_R8G8B8A8_UNORM);
  GPU_Texture destination = GPU_TextureAlloc((u64)w | ((u64)h << 32), 0, 1, 0, GPU_Format_R8G8B8A8_UNORM);
  GPU_StorageBuffer buffer = GPU_StorageBufferAlloc(lookup.data(), lookup.size() * 4, GPU_HeapKind_Default, 0);
  if (!source || !destination || !buffer) return state.SkipWithError("GPU resources could not be made");
  GPU_ColorLookupParams params = {};
  params.width = w, params.height = h, params.color_count = n, params.unused0 = 1;
  for (auto _ : state) {
    if (!GPU_ColorLookupApply(source, &params, buffer, destination)) return state.SkipWithError("lookup refused");
    GPU_VK_ReadComputeTimestamps();
  }
  GPU_StorageBufferRelease(buffer);
  GPU_TextureRelease(source);
  GPU_TextureRelease(destination);
}

void BM_EmptyComputeSubmission(benchmark::State &state) {
  GpuBenchInit();
  GPU_PassList list = {};
  for (auto _ : state) {
    GPU_ComputeSubmit(&list);
    GPU_VK_ReadComputeTimestamps();
  }
}

}  // namespace

BENCHMARK(BM_ColorLookupApply4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmptyComputeSubmission)->Unit(benchmark::kMicrosecond)->UseRealTime();
