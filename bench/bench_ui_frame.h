// Shared set-up of the benchmarks that time whole UI frames: fonts and GPU once per process, and
// a frame that opens a fixed-size "##oaw_host" box at the origin.
#pragma once

#include "apps/orlet/fonts.h"
#include "tw_base/thread_ctx.h"
#include "tw_draw/draw.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_memory.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"

// The application's fonts, with the GPU started once for the process.
inline FNT_Key BenchUI_Fonts(void) {
  static FNT_Key font = [] {
    OS_SystemFactsGet();
    if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
    FNT_Init();
    GPU_Init();
    return App_RegisterFonts().body;
  }();
  return font;
}

struct BenchUI_Frame {
  FNT_Key font;
  UI_Theme *theme;
  UI_EventList events;
  UI_IconSet icons;
};

inline BenchUI_Frame BenchUI_FrameMake(FNT_Key font) {
  BenchUI_Frame f = {};
  f.font = font;
  f.theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  return f;
}

// Begins a frame at font size 16 and pushes a width x height "##oaw_host" box as the parent.
inline UI_Box *BenchUI_BeginHost(BenchUI_Frame *f, f32 width, f32 height) {
  FNT_BeginFrame();
  DR_BeginFrame(0);
  DR_PushBucket(DR_BucketMake());
  UI_BeginFrame(0, &f->events, &f->icons, f->theme, UI_AnimRatesAllOne(), 1 / 60.f, 1 / 60.f);
  UI_PushFont(f->font);
  UI_PushFontSize(16);
  UI_SetNextFixedX(0);
  UI_SetNextFixedY(0);
  UI_SetNextFixedWidth(width);
  UI_SetNextFixedHeight(height);
  UI_Box *host = UI_BoxFromString(0, Str8Lit("##oaw_host"));
  UI_PushParent(host);
  return host;
}

// Pops the host and ends the frame's build and layout; the caller draws.
inline void BenchUI_EndHost(void) {
  UI_PopParent();
  UI_EndFrame();
}
