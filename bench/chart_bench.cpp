// Chart data: Chart_ComputeData on a 12 MP RGBA picture (4000 x 3000, the reference script's
// formula picture), on a fingerprint miss (a new image serial each call: a full sampled count)
// and on a hit (the same picture again). The numpy reference script's time for the same arrays
// on this machine is reported beside them (goals: under 5 ms for the miss, under 1 us for the
// hit).
// Chart widgets: one frame of a four-chart workspace (rgb lines, hue bars, lightness bars and the
// hue x lightness grid) from the build through layout to the end of the draw pass, after the
// first (goal: under 1 ms of CPU); and the export picture of every kind with its PNG encoding
// (goal: under 5 ms each), also zoomed 10^12-fold.
// The colour rose resized from 300 to 900 px in 10 px steps, one build a step: the bytes its arena
// holds at the end against the last raster's (goal: one raster, 3.1 MiB).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "bench_ui_frame.h"
#include "apps/orlet/fonts.h"
#include "apps/orlet/workspace/widgets/chart_data.h"
#include "apps/orlet/workspace/widgets/chart_export.h"
#include "apps/orlet/workspace/widgets/chart_widget.h"
#include "apps/orlet/palette/rose_raster.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "tw_base/thread_ctx.h"
#include "tw_color/color_spaces.h"
#include "tw_draw/draw.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_memory.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"

namespace {

// The picture of tests/fixtures/charts/make_chart_reference.py: one channel high, one low, one
// free, in tiles that change which is which.
std::vector<u8> &Picture(void) {
  static std::vector<u8> pixels = [] {
    static const u32 order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    u32 w = 4000, h = 3000;
    std::vector<u8> p((size_t)w * h * 4);
    for (u32 y = 0; y < h; y += 1) {
      for (u32 x = 0; x < w; x += 1) {
        u8 *q = &p[((size_t)y * w + x) * 4];
        const u32 *o = order[(x / 37 + y / 23) % 6];
        q[o[0]] = (u8)(160 + (x * 7 + y * 2) % 96);
        q[o[1]] = (u8)((x * 3 + y * 5) % 96);
        q[o[2]] = (u8)((x * 11 + y * 13) % 256);
        q[3] = 255;
      }
    }
    return p;
  }();
  return pixels;
}

// The numpy script's median time in milliseconds for the same picture, or -1 when it cannot run.
f64 NumpyMilliseconds(void) {
  static f64 ms = [] {
    FILE *pipe = popen("/usr/bin/python3 " ORLET_FIXTURES_DIR "/charts/make_chart_reference.py --time", "r");
    if (!pipe) return -1.0;
    char line[64] = {};
    f64 value = -1;
    if (fgets(line, sizeof(line), pipe)) value = atof(line);
    return pclose(pipe) == 0 ? value : -1.0;
  }();
  return ms;
}

void ShowPicture(AppState *record) {
  std::vector<u8> &pixels = Picture();
  record->document->has_image = 1;
  record->document->displayed_pixels = pixels.data();
  record->document->displayed_size[0] = 4000;
  record->document->displayed_size[1] = 3000;
  record->document->image_generation = 1;
  app_state = record;
}

void BM_ChartComputeDataMiss(benchmark::State &state) {
  static AppState record;
  TestApp_AttachAreas(&record);
  ShowPicture(&record);
  for (auto _ : state) {
    record.document->image_generation += 1;
    Chart_ComputeData();
    benchmark::DoNotOptimize(chart_data.stamp);
  }
  u64 samples = 0;
  for (u32 i = 0; i < CHART_LEVEL_BINS; i += 1) samples += chart_data.red[i];
  state.counters["samples"] = (f64)samples;
  state.counters["numpy_ms"] = NumpyMilliseconds();
  app_state = 0;
}
BENCHMARK(BM_ChartComputeDataMiss)->Unit(benchmark::kMillisecond);

void BM_ChartComputeDataHit(benchmark::State &state) {
  static AppState record;
  TestApp_AttachAreas(&record);
  ShowPicture(&record);
  Chart_ComputeData();
  for (auto _ : state) {
    Chart_ComputeData();
    benchmark::DoNotOptimize(chart_data.stamp);
  }
  app_state = 0;
}
BENCHMARK(BM_ChartComputeDataHit)->Unit(benchmark::kNanosecond);

Rect2F32 ChartWindow(OS_Window *) { return Rect2F32{0, 0, 1200, 800}; }

void BM_ChartWorkspaceFrame(benchmark::State &state) {
  FNT_Key font = BenchUI_Fonts();
  ui_window_client_rect = ChartWindow;
  static AppState record;
  MemoryZeroStruct(&record);
  TestApp_AttachAreas(&record);
  ShowPicture(&record);
  record.document->displayed_rows = 3000;
  static const char *params[4] = {"chart_kind=rgb;show_x=1;show_y=1", "chart_kind=hue;series=bins",
                                  "chart_kind=lightness", "chart_kind=hue_lightness"};
  static const char *names[4] = {"rgb", "hue", "lightness", "grid"};
  WorkspaceWidget widgets[4] = {};
  for (u32 i = 0; i < 4; i += 1) {
    widgets[i].kind = WidgetKind_Chart;
    widgets[i].name = Str8C(names[i]);
    widgets[i].params = Str8C(params[i]);
  }
  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  BenchUI_Frame frame_ui = BenchUI_FrameMake(font);
  auto frame = [&] {
    BenchUI_BeginHost(&frame_ui, 1200, 800);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Column(Str8Lit("###rows"));
    for (u32 r = 0; r < 2; r += 1) {
      UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
      UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 0.5f, 0});
      UI_Row(PushStr8F(UI_FrameArena(), "###row%u", r));
      for (u32 c = 0; c < 2; c += 1) {
        UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 0.5f, 0});
        UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
        UI_Column(PushStr8F(UI_FrameArena(), "###cell%u", r * 2 + c));
        Widget_DrawChart(&widgets[r * 2 + c]);
        UI_PopParent();
      }
      UI_PopParent();
    }
    UI_PopParent();
    BenchUI_EndHost();
    UI_Draw(ui->root);
  };
  for (int i = 0; i < 3; i += 1) frame();
  for (auto _ : state) frame();
  UI_StateSelect(0);
  app_state = 0;
}
BENCHMARK(BM_ChartWorkspaceFrame)->Unit(benchmark::kMicrosecond);

void BM_ChartRenderImage(benchmark::State &state) {
  static const char *kinds[8] = {"rgb", "rgb", "lightness", "hue", "chroma", "hue_lightness", "hue_chroma", "palette"};
  u32 index = (u32)state.range(0);
  if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
  static AppState record;
  MemoryZeroStruct(&record);
  TestApp_AttachAreas(&record);
  ShowPicture(&record);
  record.document->displayed_rows = 3000;
  record.palette->marker_count = 16;
  for (u32 i = 0; i < 16; i += 1) {
    record.palette->marker_shares[i] = 12.0f - (f32)i * 0.5f;
    record.palette->marker_colors[i] = Vec4F32{(f32)i / 16.f, 0.4f, 0.6f, 1};
  }
  Chart_ComputeData();
  u32 line = index == 0 ? 1 : 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Chart_RenderImage(Str8C(kinds[index]), line, 1, 0, 0, 0, 0, 0, 0));
  }
  state.SetLabel(std::string(kinds[index]) + (line ? " lines" : " bars"));
  app_state = 0;
}
BENCHMARK(BM_ChartRenderImage)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

// "Copy view" of rgb lines zoomed to an x domain 1e-12 wide: the lines' ends lie about 10^14 px
// outside the picture (goal: under 50 ms).
void BM_ChartRenderDeepZoom(benchmark::State &state) {
  if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
  static AppState record;
  MemoryZeroStruct(&record);
  TestApp_AttachAreas(&record);
  ShowPicture(&record);
  record.document->displayed_rows = 3000;
  Chart_ComputeData();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Chart_RenderImage(Str8Lit("rgb"), 1, 0, 1, 0.51, 0.51 + 1e-12, 0, 0, 0));
  }
  app_state = 0;
}
BENCHMARK(BM_ChartRenderDeepZoom)->Unit(benchmark::kMillisecond);

void BM_RoseResize300To900(benchmark::State &state) {
  if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
  RoseEntry entries[8] = {};
  for (u32 i = 0; i < 8; i += 1) {
    entries[i].linear = Vec4F32{(f32)(i & 1), (f32)((i >> 1) & 1), (f32)(i >> 2), 1};
    f32 in[3] = {entries[i].linear.x, entries[i].linear.y, entries[i].linear.z};
    SrgbFromLinearRgb(entries[i].srgb, in);
  }
  u64 held = 0, last = 0;
  for (auto _ : state) {
    Arena *arena = ArenaAllocDefault();
    RoseRaster raster = {};
    raster.entries = entries;
    raster.entry_count = 8;
    u64 start = ArenaPos(arena);
    for (u32 side = 300; side <= 900; side += 10) {
      raster.size = side;
      Palette_BuildRose(arena, &raster);
    }
    held = ArenaPos(arena) - start;
    last = (u64)raster.size * raster.size * 4;
    ArenaRelease(arena);
  }
  state.counters["held_MiB"] = (f64)held / 1048576.0;
  state.counters["raster_MiB"] = (f64)last / 1048576.0;
}
BENCHMARK(BM_RoseResize300To900)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
