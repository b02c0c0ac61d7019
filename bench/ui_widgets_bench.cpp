// Widget library: an open context menu of 40 command rows with hotkey caps, from the build
// through layout to the end of the draw pass (goal: under 0.3 ms of CPU per frame).
#include <benchmark/benchmark.h>

#include "apps/orlet/fonts.h"
#include "tw_base/thread_ctx.h"
#include "tw_draw/draw.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_memory.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/widgets/ui_widgets.h"

namespace {

// Times complete UI frames that hold a button and one open context menu of 40 rows, from the frame
// begin to the end of the draw pass. Four untimed frames first open the menu and let it settle.
// The timed loop then repeats the same frame, and the UI's own build, layout and draw times are
// summed over it and reported as averages per frame.
Rect2F32 FullHd(OS_Window *) { return Rect2F32{0, 0, 1920, 1080}; }

void BM_UIMenuOf40Rows(benchmark::State &state) {
  static FNT_Key font = [] {
    OS_SystemFactsGet();
    if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
    FNT_Init();
    GPU_Init();
    return App_RegisterFonts().body;
  }();
  // UI_BeginFrame gets 0 for its window below; FullHd ignores its argument, so the hook answers
  // 1920 x 1080 even without one.
  ui_window_client_rect = FullHd;
  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  UI_Theme *theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  UI_EventList events = {};
  UI_IconSet icons = {};
  UI_Key menu = 0x40;
  u64 frame_index = 0;
  u64 build_us = 0, layout_us = 0, draw_us = 0;
  auto frame = [&] {
    FNT_BeginFrame();
    DR_BeginFrame(0);
    DR_PushBucket(DR_BucketMake());
    UI_BeginFrame(0, &events, &icons, theme, UI_AnimRatesAllOne(), 1 / 60.f, 1 / 60.f);
    UI_PushFont(font);
    UI_SetNextFixedX(0);
    UI_SetNextFixedY(0);
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 30, 1});
    UI_Signal anchor = {};
    UI_Button(&anchor, 0, Str8Lit("Menu"));
    // frame_index starts at 0, so the menu opens once, in the second warm-up frame. The button has
    // to be built first, because its box key is the anchor; the offset of 30 equals the button's
    // height.
    if (frame_index == 1) UI_CtxMenuOpen(menu, anchor.box->key, Vec2F32{0, 30});
    if (UI_ContextMenu(menu)) {
      for (u32 i = 0; i < 40; i += 1) {
        TempArena scratch = ScratchBegin(0, 0);
        UI_Signal row = {};
        // Rows 0, 3, 6 and so on up to 39 pass 1, which is 14 of the 40 rows; the other 26 pass 0.
        UI_MenuItemHotkey(&row, i % 3 == 0 ? 1 : 0, PushStr8F(scratch.arena, "Ctrl+%u", i),
                          PushStr8F(scratch.arena, "Command %u", i));
        ScratchEnd(scratch);
      }
    }
    // Called whether or not UI_ContextMenu returned true, so it stays outside the if.
    UI_ContextMenuEnd();
    UI_EndFrame();
    UI_Draw(ui->root);
    build_us += UI_BuildMicroseconds;
    layout_us += UI_LayoutMicroseconds;
    draw_us += UI_DrawMicroseconds;
    frame_index += 1;
  };
  for (int i = 0; i < 4; i += 1) frame();
  if (!UI_CtxMenuIsOpen(menu)) state.SkipWithError("the menu did not open");
  // Drops the warm-up frames' times, so the sums divided by n cover timed frames alone.
  build_us = layout_us = draw_us = 0;
  for (auto _ : state) frame();
  f64 n = (f64)state.iterations();
  state.counters["build_us"] = (f64)build_us / n;
  state.counters["layout_us"] = (f64)layout_us / n;
  state.counters["draw_us"] = (f64)draw_us / n;
  UI_StateSelect(0);
}
BENCHMARK(BM_UIMenuOf40Rows)->Unit(benchmark::kMicrosecond);

}  // namespace
