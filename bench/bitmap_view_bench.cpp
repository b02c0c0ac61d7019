// Bitmap view: the canvas draw of a zoomed-out 8000 x 6000 image filling a 1920 x 1080 canvas
// with the checkerboard and both grid steps, into a fresh draw bucket (goal: under 0.5 ms of
// CPU per frame).
#include <benchmark/benchmark.h>

#include "tw_base/thread_ctx.h"
#include "tw_draw/draw.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_memory.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"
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

}  // namespace
