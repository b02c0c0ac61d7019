// GPU compute on the device the layer picks (lavapipe here): the palette lookup that recolours
// a 4000 × 3000 image with 16 colours, timed from the call to the end of the wait for it (the
// image upload and the lookup buffer are made once, outside the loop), and an empty compute
// submission with its wait, the fixed cost of every kernel call. Beside them the palette's two
// per-pixel stages on a 1024 × 768 photo-like image in CAM16-UCS (the application's working
// space): the combined histogram and soft-chroma kernel (upload, three passes, readbacks) against
// the CPU histogram and tile pass on one lane and on four. And the application's palette view of
// the same 4000 × 3000 image: its lookup buffer made from 16 palette colours, the lookup and the
// wait, as one frame's upload step runs it.
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "bench_lanes.h"
#include "apps/orlet/palette/view.h"
#include "apps/orlet/app_state.h"
#include "tw_base/async.h"
#include "tw_base/base_inc.h"
#include "tw_base/thread_ctx.h"
#include "tw_color/palette_color_table.h"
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
    GPU_ComputeWait();
  }
  GPU_StorageBufferRelease(buffer);
  GPU_TextureRelease(source);
  GPU_TextureRelease(destination);
}

void BM_PaletteViewBuild4000x3000(benchmark::State &state) {
  GpuBenchInit();
  const u32 w = 4000, h = 3000;
  std::vector<u8> pixels((size_t)w * h * 4);
  u32 s = 17;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    s = s * 1664525u + 1013904223u;
    pixels[i] = (u8)(s >> 24), pixels[i + 1] = (u8)(s >> 16), pixels[i + 2] = (u8)(s >> 8), pixels[i + 3] = 255;
  }
  static AppState record;
  memset((void *)&record, 0, sizeof(record));
  TestApp_AttachAreas(&record);
  app_state = &record;
  record.document->image_texture = GPU_TextureAlloc((u64)w | ((u64)h << 32), pixels.data(), 0, 0, GPU_Format_R8G8B8A8_UNORM);
  if (!record.document->image_texture) return state.SkipWithError("GPU resources could not be made");
  record.palette->marker_count = 16;
  for (u32 i = 0; i < 16; i += 1) {
    record.palette->marker_colors[i] = Vec4F32{(f32)(i % 4) / 3, (f32)(i / 4) / 3, (f32)((i * 5) % 16) / 15, 1};
  }
  for (auto _ : state) {
    if (!App_BuildPaletteViewTexture(1)) return state.SkipWithError("palette view not made");
  }
  App_ReleasePaletteView();
  GPU_TextureRelease(record.document->image_texture);
  app_state = 0;
}

void BM_EmptyComputeSubmission(benchmark::State &state) {
  GpuBenchInit();
  GPU_PassList list = {};
  for (auto _ : state) {
    GPU_ComputeSubmit(&list);
    GPU_ComputeWait();
  }
}

// Smooth colour fields with a hard edge and mild noise, as a reduced photo has.
const std::vector<u8> &PalettePixels(void) {
  static std::vector<u8> px;
  if (!px.empty()) return px;
  const u32 w = 1024, h = 768;
  px.resize((size_t)w * h * 4);
  u32 s = 5;
  for (u32 y = 0; y < h; y += 1) {
    for (u32 x = 0; x < w; x += 1) {
      s = s * 1664525u + 1013904223u;
      i32 noise = (i32)(s >> 28) - 8;
      u8 *p = &px[((size_t)y * w + x) * 4];
      i32 r = (i32)(255 * x / w) + noise, g = (i32)(200 * y / h) + noise, b = (x > w / 2 ? 220 : 40) + noise;
      p[0] = (u8)Min(Max(r, 0), 255), p[1] = (u8)Min(Max(g, 0), 255), p[2] = (u8)Min(Max(b, 0), 255), p[3] = 255;
    }
  }
  return px;
}

void BM_PaletteStagesGpuCombined1024x768(benchmark::State &state) {
  GpuBenchInit();
  const std::vector<u8> &px = PalettePixels();
  PaletteOptions o = PaletteOptions_Application();
  u64 bins = (u64)o.binsL * o.binsC * o.binsH;
  GPU_ColorHistParams params = {1024, 768, o.binsL, o.binsC, o.binsH, 0, 1, 0, 128, 1000000};
  f32 range = 1.0f;  // CAM16-UCS
  memcpy(&params.chroma_range_bits, &range, 4);
  std::vector<u32> out[5], per_pixel(1024 * 768 * 3), tiles[4];
  for (auto &v : out) v.assign(bins, 0);
  for (auto &v : tiles) v.assign(64, 0);
  for (auto _ : state) {
    u32 ok = gpu_color_kernel_hooks.color_hist_soft_chroma(0, px.data(), &params, out[0].data(), out[1].data(),
                                                           out[2].data(), out[3].data(), out[4].data(), bins,
                                                           per_pixel.data(), tiles[0].data(), tiles[1].data(),
                                                           tiles[2].data(), tiles[3].data());
    if (!ok) return state.SkipWithError("combined kernel refused");
  }
}

void StartLanes(u64 count) { BenchLanes_Restart("gpu_compute_bench", count); }

// The CPU stages the combined kernel replaces; Arg is the lane count (lanes run from 65,536
// pixels when the GPU is allowed, as in the application).
void BM_PaletteStagesCpu1024x768(benchmark::State &state) {
  GpuBenchInit();
  u64 lanes = (u64)state.range(0);
  StartLanes(lanes);
  const std::vector<u8> &px = PalettePixels();
  PaletteOptions o = PaletteOptions_Application();
  o.gpuAllowed = lanes > 1;
  o.lanesAllowed = lanes > 1;
  Arena *arena = ArenaAllocDefault();
  for (auto _ : state) {
    TempArena temp = TempArenaBegin(arena);
    // The colour table's passes on the lanes, else the plain single-thread passes.
    PaletteTablePasses passes = {};
    if (!o.lanesAllowed || !PaletteExtract_TablePasses(arena, arena, px.data(), 1024, 768, &o, o.gamut,
                                                       Palette_WorkingSpace_CAM16UCS, 1, 1, &passes)) {
      passes.bins =
          PaletteExtract_CpuHistogram(arena, px.data(), 1024, 768, &o, o.gamut, Palette_WorkingSpace_CAM16UCS);
      PaletteExtract_SoftChroma(arena, &passes.soft, px.data(), 1024, 768, (u32)o.gamut, (i32)o.gpuAllowed);
    }
    benchmark::DoNotOptimize(passes.bins.counts);
    benchmark::DoNotOptimize(passes.soft.ready);
    TempArenaEnd(temp);
  }
  ArenaRelease(arena);
  state.counters["lanes"] = (f64)Async_LaneCount();
}

}  // namespace

BENCHMARK(BM_PaletteStagesGpuCombined1024x768)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaletteStagesCpu1024x768)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorLookupApply4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaletteViewBuild4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmptyComputeSubmission)->Unit(benchmark::kMicrosecond)->UseRealTime();
