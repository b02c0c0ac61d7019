// Draw layer: recording a frame of 10,000 rectangles and 100 images, alone and with its
// submission into an offscreen frame on the software adapter (CPU time of the recording
// thread; the device's own rasterising runs elsewhere and is kept out of the timing). Text:
// recording 10,000 glyphs of the body font, and the whole frame time of 5,000 glyphs at 16 px
// on the software adapter, its rasterising included.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "tw_base/thread_ctx.h"
#include "apps/orlet/fonts.h"
#include "tw_draw/draw.h"
#include "tw_draw/draw_slug.h"
#include "tw_gpu/device/vulkan/gpu_vk.h"

namespace {

const u32 kRects = 10000;
const u32 kImages = 100;

struct BenchScene {
  GPU_Texture textures[kImages];
};

// Rectangles of every kind the interface draws (plain, rounded, bordered, soft, clipped,
// transparent), with an image after every hundred of them.
DR_Bucket *RecordFrame(const BenchScene *scene) {
  DR_BeginFrame(0);
  DR_Bucket *bucket = DR_BucketMake();
  DR_PushBucket(bucket);
  Vec4F32 color = {0.2f, 0.4f, 0.6f, 1.0f};
  Vec4F32 white = {1, 1, 1, 1};
  Rect2F32 src = {0, 0, 64, 64};
  u32 image = 0;
  for (u32 i = 0; i < kRects; i += 1) {
    f32 x = (f32)((i * 37) % 1200), y = (f32)((i * 91) % 800);
    Rect2F32 r = {x, y, x + 40, y + 24};
    if (i % 50 == 0) DR_PushClip(Rect2F32{x - 10, y - 10, x + 30, y + 20});
    if (i % 50 == 25) DR_PopClip();
    if (i % 200 == 0) DR_PushTransparency(0.25f);
    if (i % 200 == 100) DR_PopTransparency();
    DR_Rect(&r, &color, (f32)(i % 4) * 2.0f, (i % 7 == 0) ? 1.0f : 0.0f, (i % 3 == 0) ? 1.0f : 0.0f);
    if (i % (kRects / kImages) == 0 && image < kImages) {
      Rect2F32 dst = {x, y, x + 64, y + 64};
      DR_Image(&dst, &src, scene ? scene->textures[image] : 0, &white, 0, 0, 0);
      image += 1;
    }
  }
  benchmark::DoNotOptimize(bucket->pass_list.first);
  return bucket;
}

// The GPU layer's scratch memory comes from the thread's context.
void EnsureThreadContext(void) {
  if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
}

// Minor page faults of the calling thread so far.
f64 ThreadMinorFaults(void) {
  struct rusage usage = {};
  getrusage(RUSAGE_THREAD, &usage);
  return (f64)usage.ru_minflt;
}

// faults/frame: minor page faults per steady frame (after a first frame outside the count).
void BM_DrawRecordFrame(benchmark::State &state) {
  EnsureThreadContext();
  RecordFrame(0);
  f64 faults_before = ThreadMinorFaults();
  for (auto _ : state) RecordFrame(0);
  state.counters["faults/frame"] = (ThreadMinorFaults() - faults_before) / (f64)state.iterations();
  state.SetItemsProcessed(state.iterations() * (kRects + kImages));
}
BENCHMARK(BM_DrawRecordFrame)->Unit(benchmark::kMillisecond);

void BM_DrawRecordAndSubmitFrame(benchmark::State &state) {
  EnsureThreadContext();
  GPU_Init();
  static u8 pixels[64 * 64 * 4];
  BenchScene scene = {};
  for (u32 i = 0; i < kImages; i += 1) {
    for (u32 p = 0; p < sizeof pixels; p += 1) pixels[p] = (u8)(i + p);
    scene.textures[i] = GPU_TextureAlloc(64ull | (64ull << 32), pixels, 0, 0, GPU_Format_R8G8B8A8_UNORM);
  }
  GPU_VK_NativeWindow native = {0, 0, 1280, 860, 0};  // offscreen
  GPU_Window window = GPU_VK_WindowEquipNative(native);
  for (auto _ : state) {
    state.PauseTiming();
    GPU_VK_WindowBeginFrameNative(native, window);  // waits for the device to finish this slot's last frame
    state.ResumeTiming();
    DR_SubmitBucket(0, window, RecordFrame(&scene));
    state.PauseTiming();
    GPU_VK_WindowEndFrameNative(window);
    state.ResumeTiming();
  }
  GPU_WaitIdle();
  GPU_WindowUnequip(0, window);
  for (u32 i = 0; i < kImages; i += 1) GPU_TextureRelease(scene.textures[i]);
  GPU_Shutdown();
  state.SetItemsProcessed(state.iterations() * (kRects + kImages));
}
BENCHMARK(BM_DrawRecordAndSubmitFrame)->Unit(benchmark::kMillisecond);

// Lines of interface text in the body font at 16 px, 100 glyphs a line (spaces included,
// which make no quad), until the glyph count is reached.
const char kLine[] =
    "The quick brown fox jumps over the lazy dog; PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS 0123456789 (x)!";
static_assert(sizeof(kLine) - 1 == 100, "100 glyphs a line");

DR_Bucket *RecordGlyphs(FNT_Key font, u32 glyphs) {
  DR_BeginFrame(0);
  DR_Bucket *bucket = DR_BucketMake();
  DR_PushBucket(bucket);
  Vec4F32 color = {0.9f, 0.9f, 0.9f, 1.0f};
  Str8 line = Str8{(u8 *)kLine, sizeof(kLine) - 1};
  for (u32 i = 0; i < glyphs / 100; i += 1) {
    DR_SlugRun(font, 16, Vec2F32{(f32)(4 + (i / 50) * 620), (f32)(20 + (i % 50) * 17)}, &color, line);
  }
  benchmark::DoNotOptimize(bucket->pass_list.first);
  return bucket;
}

FNT_Key BenchFont(void) {
  EnsureThreadContext();
  static FNT_Key body = {};
  if (FNT_KeyIsZero(body)) {
    GPU_Init();
    FNT_Init();
    body = App_RegisterFonts().body;
  }
  return body;
}

// 10,000 glyphs take 3.2 MB of vertices; the draw arena keeps what the previous frame
// committed, so a steady frame faults no pages in (faults/frame).
void BM_DrawRecordGlyphs(benchmark::State &state) {
  FNT_Key font = BenchFont();
  u32 glyphs = (u32)state.range(0);
  RecordGlyphs(font, 100);  // face textures made outside the timing
  RecordGlyphs(font, glyphs);
  f64 faults_before = ThreadMinorFaults();
  for (auto _ : state) RecordGlyphs(font, glyphs);
  state.counters["faults/frame"] = (ThreadMinorFaults() - faults_before) / (f64)state.iterations();
  state.SetItemsProcessed(state.iterations() * glyphs);
}
BENCHMARK(BM_DrawRecordGlyphs)->Arg(10000)->Arg(2000)->Unit(benchmark::kMicrosecond);

// Wall time of a whole frame: recording, submission, and the device drawing it; the frame
// without glyphs is the baseline.
void BM_DrawGlyphFrame(benchmark::State &state) {
  FNT_Key font = BenchFont();
  u32 glyphs = (u32)state.range(0);
  GPU_VK_NativeWindow native = {0, 0, 1280, 860, 0};  // offscreen
  GPU_Window window = GPU_VK_WindowEquipNative(native);
  for (auto _ : state) {
    GPU_VK_WindowBeginFrameNative(native, window);
    DR_SubmitBucket(0, window, RecordGlyphs(font, glyphs));
    GPU_VK_WindowEndFrameNative(window);
    GPU_WaitIdle();
  }
  GPU_WindowUnequip(0, window);
  state.SetItemsProcessed(state.iterations() * glyphs);
}
BENCHMARK(BM_DrawGlyphFrame)->Arg(5000)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
