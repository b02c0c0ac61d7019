// UI core: a steady frame of 2,000 keyed text boxes in 20 columns, built from scratch and laid
// out on both axes in the built-in body font, as the frame loop does every frame. A steady
// frame finds every box again by its key, so the state's own arena (where keyed boxes, cache
// nodes and colour entries live) must not grow. Also the frame begin and end of such a frame
// alone (goal: under 0.5 ms), and a colour asked for again by tag phrase (goal: under 100 ns).
#include <benchmark/benchmark.h>

#include "apps/orlet/fonts.h"
#include "tw_base/thread_ctx.h"
#include "tw_draw/draw.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_memory.h"
#include "tw_ui/ui_inc.h"

namespace {

const u32 kColumns = 20;
const u32 kRows = 100;

FNT_Key BodyFont(void) {
  static FNT_Key body = [] {
    OS_SystemFactsGet();
    if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
    FNT_Init();
    return App_RegisterFonts().body;
  }();
  return body;
}

void BuildFrame(UI_State *ui, FNT_Key font) {
  ui->frame_index += 1;
  ui->boxes_built = 0;
  ArenaClear(UI_FrameArena());
  UI_StacksReset();
  FNT_BeginFrame();
  UI_PushFont(font);
  UI_SetNextFixedWidth(1920);
  UI_SetNextFixedHeight(1080);
  ui->root = UI_BoxFromString(0, Str8Lit("###bench_root"));
  UI_PushParent(ui->root);
  UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, 20, 1});
  for (u32 c = 0; c < kColumns; c += 1) {
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Box *column = UI_Column(Str8Zero());
    UI_PushPrefWidth(UI_Size{UI_SizeKind_TextContent, 4, 1});
    for (u32 r = 0; r < kRows; r += 1) {
      UI_BoxFromStringF(UI_BoxFlag_DrawText | UI_BoxFlag_MouseClickable, "Item %u of %u###item_%u", r, c, r);
    }
    UI_PopPrefWidth();
    UI_PopParent();
    (void)column;
  }
  UI_PopPrefHeight();
  UI_PopParent();
  UI_LayoutAxis(ui->root, UI_Axis_X);
  UI_LayoutAxis(ui->root, UI_Axis_Y);
}

void BM_UISteadyFrame(benchmark::State &state) {
  FNT_Key font = BodyFont();
  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  BuildFrame(ui, font);
  BuildFrame(ui, font);
  u64 arena_pos = ArenaPos(ui->arena);
  for (auto _ : state) BuildFrame(ui, font);
  if (ArenaPos(ui->arena) != arena_pos) state.SkipWithError("a steady frame allocated keyed boxes");
  state.counters["boxes"] = (f64)ui->boxes_built;
  state.counters["state_arena_growth"] = (f64)(ArenaPos(ui->arena) - arena_pos);
  UI_StateSelect(0);
}
BENCHMARK(BM_UISteadyFrame)->Unit(benchmark::kMicrosecond);

void BuildBoxes(void) {
  UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, 20, 1});
  for (u32 c = 0; c < kColumns; c += 1) {
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Column(Str8Zero());
    UI_PushPrefWidth(UI_Size{UI_SizeKind_TextContent, 4, 1});
    for (u32 r = 0; r < kRows; r += 1) {
      UI_BoxFromStringF(UI_BoxFlag_DrawText | UI_BoxFlag_MouseClickable, "Item %u of %u###item_%u", r, c, r);
    }
    UI_PopPrefWidth();
    UI_PopParent();
  }
  UI_PopPrefHeight();
}

// The frame begin and end around 2,000 built boxes; only they are timed.
void BM_UIFrameBeginEnd(benchmark::State &state) {
  FNT_Key font = BodyFont();
  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  UI_Theme *theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  ui->theme = ui->last_theme = theme;
  UI_EventList events = {};
  UI_IconSet icons = {};
  icons.font = FNT_Key{1, 1};
  auto frame = [&](b32 timed) {
    UI_BeginFrame(0, &events, &icons, theme, UI_AnimRatesAllOne(), 1 / 60.f, 1 / 60.f);
    if (timed) state.PauseTiming();
    FNT_BeginFrame();
    UI_PushFont(font);
    UI_SetNextFixedX(0);
    UI_SetNextFixedY(0);
    UI_SetNextFixedWidth(1920);
    UI_SetNextFixedHeight(1080);
    UI_PushParent(UI_BoxFromString(0, Str8Lit("###bench_area")));
    BuildBoxes();
    if (timed) state.ResumeTiming();
    UI_EndFrame();
  };
  for (int i = 0; i < 4; i += 1) frame(0);
  u64 arena_pos = ArenaPos(ui->arena);
  for (auto _ : state) frame(1);
  if (ArenaPos(ui->arena) != arena_pos) state.SkipWithError("a steady frame allocated outside the frame arena");
  state.counters["state_arena_growth"] = (f64)(ArenaPos(ui->arena) - arena_pos);
  UI_StateSelect(0);
}
BENCHMARK(BM_UIFrameBeginEnd)->Unit(benchmark::kMicrosecond);

// A page of 500 text boxes from the build to the end of the draw pass (goal: under 2 ms of
// CPU), with the build, layout and draw times the UI records; a steady page makes no run-cache
// misses. Argument 1 gives every box a background and a border, so rectangles and glyphs
// alternate and each box starts new passes of the draw layer.
void BM_UIPageToDraw(benchmark::State &state) {
  FNT_Key font = BodyFont();
  static b32 gpu = [] {
    GPU_Init();
    return 1;
  }();
  (void)gpu;
  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  UI_Theme *theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  UI_EventList events = {};
  UI_IconSet icons = {};
  icons.font = FNT_Key{1, 1};
  u64 build_us = 0, layout_us = 0, draw_us = 0;
  UI_BoxFlags looks = state.range(0) ? UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder : 0;
  auto frame = [&] {
    FNT_BeginFrame();
    DR_BeginFrame(0);
    DR_PushBucket(DR_BucketMake());
    UI_BeginFrame(0, &events, &icons, theme, UI_AnimRatesAllOne(), 1 / 60.f, 1 / 60.f);
    UI_PushFont(font);
    UI_SetNextFixedX(0);
    UI_SetNextFixedY(0);
    UI_SetNextFixedWidth(1920);
    UI_SetNextFixedHeight(1080);
    UI_SetNextChildLayoutAxis(UI_Axis_X);
    UI_PushParent(UI_BoxFromString(UI_BoxFlag_Clip, Str8Lit("###bench_page")));
    UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, 20, 1});
    for (u32 c = 0; c < 10; c += 1) {
      UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
      UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
      UI_Column(Str8Zero());
      UI_PushPrefWidth(UI_Size{UI_SizeKind_Pixels, 180, 1});
      for (u32 r = 0; r < 50; r += 1) {
        UI_BoxFromStringF(UI_BoxFlag_DrawText | UI_BoxFlag_MouseClickable | looks, "Setting %u of column %u###s_%u", r, c, r);
      }
      UI_PopPrefWidth();
      UI_PopParent();
    }
    UI_PopPrefHeight();
    UI_PopParent();
    UI_EndFrame();
    UI_Draw(ui->root);
    build_us += UI_BuildMicroseconds;
    layout_us += UI_LayoutMicroseconds;
    draw_us += UI_DrawMicroseconds;
  };
  for (int i = 0; i < 4; i += 1) frame();
  build_us = layout_us = draw_us = 0;
  FNT_SetStatsEnabled(1);
  FNT_Stats before = FNT_GetStats();
  for (auto _ : state) frame();
  FNT_Stats after = FNT_GetStats();
  FNT_SetStatsEnabled(0);
  f64 n = (f64)state.iterations();
  state.counters["build_us"] = (f64)build_us / n;
  state.counters["layout_us"] = (f64)layout_us / n;
  state.counters["draw_us"] = (f64)draw_us / n;
  state.counters["run_cache_misses"] = (f64)(after.misses - before.misses);
  if (after.misses != before.misses) state.SkipWithError("a steady page missed the run cache");
  UI_StateSelect(0);
}
BENCHMARK(BM_UIPageToDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same phrase asked for again within a frame, under an enclosing tag.
void BM_UIColorLookup(benchmark::State &state) {
  FNT_Key font = BodyFont();
  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  UI_Theme *theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  UI_EventList events = {};
  UI_IconSet icons = {};
  icons.font = FNT_Key{1, 1};
  UI_BeginFrame(0, &events, &icons, theme, UI_AnimRatesAllOne(), 1 / 60.f, 1 / 60.f);
  UI_PushFont(font);
  UI_PushTags(Str8Lit("accent background"));
  Vec4F32 sum = {};
  UI_ColorFromTagString(Str8Lit("weak text"));
  for (auto _ : state) {
    Vec4F32 c = UI_ColorFromTagString(Str8Lit("weak text"));
    sum.x += c.x;
  }
  benchmark::DoNotOptimize(sum);
  UI_PopTags();
  UI_EndFrame();
  UI_StateSelect(0);
}
BENCHMARK(BM_UIColorLookup);

}  // namespace
