// Colour rose raster: Palette_BuildRose of 24 colours at 512 px (goal: under 8 ms) and 1024 px
// (reported), each call with a new chroma so the cache never answers, as while it breathes; and
// one frame of a workspace whose only pane is a breathing rose, from the build through layout to
// the end of the draw pass with the texture upload (goal: under 10 ms of CPU).
#include <benchmark/benchmark.h>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "bench_ui_frame.h"
#include "apps/orlet/fonts.h"
#include "apps/orlet/workspace/host.h"
#include "apps/orlet/palette/rose_raster.h"
#include "apps/orlet/palette/rose_widget.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "tw_base/str8.h"
#include "tw_base/thread_ctx.h"
#include "tw_draw/draw.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_memory.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"

namespace {

void BM_RoseBuild(benchmark::State &state) {
  if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
  Arena *arena = ArenaAllocDefault();
  RoseEntry entries[24];
  for (u32 i = 0; i < 24; i += 1) {
    Vec4F32 c = {(f32)(i % 4) / 3.0f, (f32)((i / 4) % 3) / 2.0f, (f32)(i % 5) / 4.0f, 1};
    entries[i].linear = c;
    f32 in[3] = {c.x, c.y, c.z};
    SrgbFromLinearRgb(entries[i].srgb, in);
  }
  RoseRaster raster = {};
  raster.entries = entries;
  raster.entry_count = 24;
  raster.dither_on = 1;
  raster.dither_amount = 0.04f;
  u32 k = 0;
  for (auto _ : state) {
    raster.size = (u32)state.range(0);
    raster.chroma = 0.05f + 0.2f * (f32)(k++ % 100) / 100.0f;
    Palette_BuildRose(arena, &raster);
    benchmark::DoNotOptimize(raster.pixels[0]);
  }
  ArenaRelease(arena);
}
BENCHMARK(BM_RoseBuild)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

Rect2F32 Window(OS_Window *) { return Rect2F32{0, 0, 1200, 800}; }

void BM_RoseAnimatingFrame(benchmark::State &state) {
  FNT_Key font = BenchUI_Fonts();
  ui_window_client_rect = Window;
  static AppState record;
  MemoryZeroStruct(&record);
  TestApp_AttachAreas(&record);
  app_state = &record;
  Arena *arena = ArenaAllocDefault();
  record.document->has_image = 1;
  record.palette->marker_count = 24;
  for (u32 i = 0; i < 24; i += 1) {
    record.palette->marker_colors[i] = Vec4F32{(f32)(i % 4) / 3.0f, (f32)((i / 4) % 3) / 2.0f, (f32)(i % 5) / 4.0f, 1};
  }
  record.palette->palette_generation = 1;
  Workspace *ws = Workspace_New(arena, Str8Lit("rose"), Str8Lit("Rose"));
  WorkspacePane *pane = Workspace_AddPane(ws, Str8Lit("rose"), 1);
  pane->kind = PaneKind_Fill;
  Pane_AddWidget(ws, pane, WidgetKind_Rose, Str8Lit("rose"), 0, 0, 1, 1, Str8Zero());
  WorkspacePane *panes[1] = {pane};
  ws->layout_root = LayoutTree_BuildEven(ws, panes, 1);
  LayoutTree_Refresh(ws);
  rose_settings = RoseSettings{0.1f, 0.04f, 0, 1, 0, 0, 0, 0, 0, 0};

  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  BenchUI_Frame frame_ui = BenchUI_FrameMake(font);
  auto frame = [&] {
    BenchUI_BeginHost(&frame_ui, 1200, 800);
    WorkspaceHostParams params = {};
    params.dpi = 96;
    params.font_px = 16;
    params.avail_width = 1200;
    params.has_image = 1;
    WorkspaceHost_Draw(ws, &params);
    BenchUI_EndHost();
    UI_Draw(ui->root);
  };
  for (int i = 0; i < 10; i += 1) frame();
  if (!RoseRasterCurrent || !RoseRasterCurrent->texture) state.SkipWithError("no rose texture (no Vulkan device)");
  // Every frame moves the chroma, so every frame rebuilds and uploads the raster.
  for (auto _ : state) frame();
  state.counters["rose_px"] = RoseRasterCurrent ? (f64)RoseRasterCurrent->size : 0;
  if (RoseRasterCurrent) Rose_ReleaseTexture(RoseRasterCurrent);
  RoseRasterCurrent = 0;
  UI_StateSelect(0);
  app_state = 0;
  ArenaRelease(arena);
}
BENCHMARK(BM_RoseAnimatingFrame)->Unit(benchmark::kMillisecond);

}  // namespace
