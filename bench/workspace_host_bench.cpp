// Workspace host: one typical frame of the default workspace (viewport with a 1920 x 1080 image,
// nine fields, the palette pane) with no input, from the build through layout to the end of the
// draw pass in the built-in body font (goal: under 2 ms of CPU; no run-cache miss in steady
// frames). And one workspace editor frame of 8 panes holding 40 widgets, the same way (goal:
// under 2 ms of CPU).
#include <benchmark/benchmark.h>

#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "bench_ui_frame.h"
#include "apps/orlet/workspace/host.h"
#include "apps/orlet/workspace/model/default.h"
#include "apps/orlet/workspace/editor/editor.h"
#include "tw_gpu/gpu.h"

namespace {

Rect2F32 Window(OS_Window *) { return Rect2F32{0, 0, 1200, 800}; }

// A 1920 x 1080 photo installed in the application state, as the viewport pane shows it.
void InstallBenchImage(AppState *record) {
  record->document->has_image = 1;
  record->document->image_width = 1920;
  record->document->image_height = 1080;
  record->document->channels = 4;
  record->document->file_size = 812345;
  record->document->image_format = 2;
  record->chrome->side_panel_width = 240;
  record->document->image_path = Str8Lit("/photos/harbour.jpg");
  std::vector<u8> pixels((u64)1920 * 1080 * 4, 96);
  record->document->image_texture =
      GPU_TextureAlloc((u64)1920 | ((u64)1080 << 32), pixels.data(), 0, 0, GPU_Format_R8G8B8A8_UNORM);
  ImageView_ResetAll(0, 0, 0, 1920, 1080);
}

// The UI's build, layout and draw times summed over frames, reported per iteration.
struct FrameTimes {
  u64 build_us = 0, layout_us = 0, draw_us = 0;
  void Add() {
    build_us += UI_BuildMicroseconds;
    layout_us += UI_LayoutMicroseconds;
    draw_us += UI_DrawMicroseconds;
  }
  void Report(benchmark::State &state) const {
    f64 n = (f64)state.iterations();
    state.counters["build_us"] = (f64)build_us / n;
    state.counters["layout_us"] = (f64)layout_us / n;
    state.counters["draw_us"] = (f64)draw_us / n;
    state.counters["total_us"] = (f64)(build_us + layout_us + draw_us) / n;
  }
};

void BM_WorkspaceHostTypicalFrame(benchmark::State &state) {
  FNT_Key font = BenchUI_Fonts();
  ui_window_client_rect = Window;
  static AppState record;
  MemoryZeroStruct(&record);
  TestApp_AttachAreas(&record);
  app_state = &record;
  Arena *arena = ArenaAllocDefault();
  InstallBenchImage(&record);
  Workspace *ws = Workspace_BuildDefault(arena);

  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  BenchUI_Frame frame_ui = BenchUI_FrameMake(font);
  FrameTimes times;
  auto frame = [&] {
    record.frame_counter += 1;
    BenchUI_BeginHost(&frame_ui, 1200, 800);
    WorkspaceHostParams params = {};
    params.dpi = 96;
    params.font_px = 16;
    params.avail_width = 1200;
    params.has_image = 1;
    WorkspaceHost_Draw(ws, &params);
    BenchUI_EndHost();
    UI_Draw(ui->root);
    times.Add();
  };
  // Settle the view's fit and the fields' sizes.
  for (int i = 0; i < 60; i += 1) frame();
  if (!record.document->image_texture) state.SkipWithError("no texture (no Vulkan device)");
  times = FrameTimes{};
  FNT_SetStatsEnabled(1);
  FNT_Stats before = FNT_GetStats();
  for (auto _ : state) frame();
  FNT_Stats after = FNT_GetStats();
  times.Report(state);
  state.counters["run_cache_misses"] = (f64)(after.misses - before.misses);
  UI_StateSelect(0);
  if (record.document->image_texture) GPU_TextureRelease(record.document->image_texture);
  app_state = 0;
  ArenaRelease(arena);
}
BENCHMARK(BM_WorkspaceHostTypicalFrame)->Unit(benchmark::kMicrosecond);

// Eight lattice panes of five widgets each (rectangles, fields and charts) in the editor, with
// the image installed, no input and nothing selected but the first pane.
void BM_WorkspaceEditorFrame(benchmark::State &state) {
  FNT_Key font = BenchUI_Fonts();
  ui_window_client_rect = Window;
  static AppState record;
  MemoryZeroStruct(&record);
  TestApp_AttachAreas(&record);
  app_state = &record;
  Arena *arena = ArenaAllocDefault();
  InstallBenchImage(&record);
  Workspace *ws = Workspace_New(arena, Str8Lit("bench"), Str8Lit("Bench"));
  const i32 kinds[5] = {WidgetKind_Rect, WidgetKind_Field, WidgetKind_Chart, WidgetKind_Field, WidgetKind_Rect};
  const char *params[5] = {"", "field_id=width", "chart_kind=rgb;show_x=1;show_y=1", "field_id=height", ""};
  for (u32 p = 0; p < 8; p += 1) {
    WorkspacePane *pane = Workspace_AddPane(ws, PushStr8F(arena, "pane_%u", p), 16);
    for (u32 w = 0; w < 5; w += 1) {
      Pane_AddWidget(ws, pane, kinds[w], PushStr8F(arena, "w_%u_%u", p, w), (u16)(3 * w), (u16)(2 * w), 3, 2,
                     Str8C(params[w]));
    }
  }
  LayoutTree_Refresh(ws);
  record.workspaces->workspace = ws;
  WorkspaceEditor_Enter();

  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  BenchUI_Frame frame_ui = BenchUI_FrameMake(font);
  FrameTimes times;
  auto frame = [&] {
    record.frame_counter += 1;
    UI_Box *host = BenchUI_BeginHost(&frame_ui, 1200, 800);
    WorkspaceHostParams params = {};
    params.dpi = 96;
    params.font_px = 16;
    params.avail_width = 1200;
    params.has_image = 1;
    params.title_bar_in_frame = 1;
    WorkspaceEditor_Draw(ws, &params);
    BenchUI_EndHost();
    WorkspaceEditor_RecordFrameRects(host);
    UI_Draw(ui->root);
    times.Add();
  };
  for (int i = 0; i < 60; i += 1) frame();
  if (!record.document->image_texture) state.SkipWithError("no texture (no Vulkan device)");
  times = FrameTimes{};
  for (auto _ : state) frame();
  times.Report(state);
  WorkspaceEditor_Leave();
  UI_StateSelect(0);
  if (record.document->image_texture) GPU_TextureRelease(record.document->image_texture);
  app_state = 0;
  ArenaRelease(arena);
}
BENCHMARK(BM_WorkspaceEditorFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
