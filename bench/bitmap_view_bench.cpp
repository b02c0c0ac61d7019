// Bitmap view: the canvas draw of a zoomed-out 8000 x 6000 image filling a 1920 x 1080 canvas
// with the checkerboard and both grid steps, into a fresh draw bucket (goal: under 0.5 ms of
// CPU per frame); and the bitmap inspector at 4K with the pointer over the image: its four
// rulers built and drawn for one frame (goal: well under 1 ms, since it runs every frame while
// the pointer moves).
#include <benchmark/benchmark.h>

#include "apps/orlet/fonts.h"
#include "bench_ui_frame.h"

#include "tw_base/thread_ctx.h"
#include "tw_draw/draw.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_memory.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/widgets/ui_bitmap_inspector.h"
#include "tw_ui/widgets/ui_bitmap_view.h"

namespace {

void BM_BitmapCanvasDrawZoomedOut(benchmark::State &state) {
  OS_SystemFactsGet();
  if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  UI_Theme *theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  UI_EventList events = {};
  UI_BeginFrame(0, &events, 0, theme, UI_AnimRatesAllOne(), 1 / 60.f, 1 / 60.f);

  ImageViewState view = {};
  view.zoom = 0.2f;  // 1600 x 1200: the canvas is covered
  view.min_zoom = 0.01f;
  view.max_zoom = 256;
  view.image_size[0] = 8000;
  view.image_size[1] = 6000;
  view.checkerboard = 1;
  view.grid = 1;
  view.checker_cell_size = 16;
  UI_Box canvas = UI_NilBox;
  canvas.rect = Rect2F32{0, 0, 1920, 1080};
  canvas.font_size = 16;
  u64 instances = 0;
  for (auto _ : state) {
    DR_BeginFrame(0);
    DR_Bucket *bucket = DR_BucketMake();
    DR_PushBucket(bucket);
    UI_BitmapCanvasDraw(&canvas, &view);
    instances = 0;
    for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) {
      GPU_BatchedPassParams *params = (GPU_BatchedPassParams *)p->payload;
      for (DR_Batch *b = params->first_batch; b; b = b->next) instances += b->instances.total_bytes / b->instances.element_size;
    }
  }
  state.counters["instances"] = (f64)instances;
  UI_StateSelect(0);
}
BENCHMARK(BM_BitmapCanvasDrawZoomedOut)->Unit(benchmark::kMicrosecond);

Rect2F32 Canvas4K(OS_Window *) { return Rect2F32{0, 0, 3840, 2160}; }

// The rulers alone: the frame's build, layout and draw, less the canvas's checkerboard (off).
void BM_InspectorRulersAt4K(benchmark::State &state) {
  FNT_Key font = BenchUI_Fonts();
  ui_window_client_rect = Canvas4K;
  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  UI_Theme *theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  UI_EventList events = {};
  ImageViewState view = {};
  view.zoom = 0.31f;
  view.min_zoom = 0.01f;
  view.max_zoom = 256;
  view.override_size[0] = 8000;
  view.override_size[1] = 6000;
  view.rulers_shown = 1;
  UI_BitmapInspectorParams params = {};
  params.state = &view;
  params.ppi = 300;
  params.unit = UI_RulerUnit_Centimetres;
  params.font = font;
  params.font_size = 16;
  params.crosshair = 1;
  params.pixel_color = Vec4F32{0.8f, 0.7f, 0.9f, 1};
  params.unit_color = Vec4F32{0.5f, 0.7f, 0.9f, 1};
  u64 build_us = 0, layout_us = 0, draw_us = 0, frames = 0;
  f32 wobble = 0;
  auto frame = [&] {
    FNT_BeginFrame();
    DR_BeginFrame(0);
    DR_PushBucket(DR_BucketMake());
    // The pointer moves over the image every frame, as while the user reads positions.
    wobble = wobble > 40 ? 0 : wobble + 1;
    ui->mouse = Vec2F32{1900 + wobble, 1000 + wobble};
    UI_BeginFrame(0, &events, 0, theme, UI_AnimRatesAllOne(), 1 / 60.f, 1 / 60.f);
    UI_PushFont(font);
    UI_BitmapInspectorResult result = {};
    UI_BitmapInspector(&result, 0, &params, Str8Lit("###bench"));
    UI_PopFont();
    UI_EndFrame();
    UI_Draw(ui->root);
    build_us += UI_BuildMicroseconds;
    layout_us += UI_LayoutMicroseconds;
    draw_us += UI_DrawMicroseconds;
    frames += 1;
  };
  // Bands settled and labels faded in.
  for (int i = 0; i < 60; i += 1) frame();
  build_us = layout_us = draw_us = 0;
  for (auto _ : state) frame();
  f64 n = (f64)state.iterations();
  state.counters["build_us"] = (f64)build_us / n;
  state.counters["layout_us"] = (f64)layout_us / n;
  state.counters["draw_us"] = (f64)draw_us / n;
  UI_StateSelect(0);
}
BENCHMARK(BM_InspectorRulersAt4K)->Unit(benchmark::kMicrosecond);

}  // namespace
