// UI core: a steady frame of 2,000 keyed text boxes in 20 columns, built from scratch and laid
// out on both axes in the built-in body font, as the frame loop does every frame. A steady
// frame finds every box again by its key, so the state's own arena (where keyed boxes live)
// must not grow.
#include <benchmark/benchmark.h>

#include "apps/orlet/orlet_fonts.h"
#include "tw_base/thread_ctx.h"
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

}  // namespace
