// The chrome over a workspace that holds what a file may bring, on a display (Xvfb in the test
// script) driven with XTEST: with widgets at cells and sizes of 65535 or fields stacked past their
// panes active, nothing of the workspace reaches over the title bar or the status bar, and their
// menu button and workspace button still open their menus.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "app_open_support.h"
#include "app_test_support.h"
#include "apps/orlet/chrome/menus.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/model/params.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "apps/orlet/workspace/workspaces.h"
#include "tests/tw_wm/wm_display.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"

namespace app_workspace_chrome_window_test {

using app_open_support::FixturePath;

std::string AsText(Str8 s) { return std::string((const char *)s.str, s.size); }

// The box of the current UI whose string is this or ends in '#' and this id, or whose key is
// this id's under its parents' nearest key.
UI_Box *FindBox(const std::string &id) {
  UI_State *ui = UI_StateGet();
  if (!ui) return &UI_NilBox;
  for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
    std::string s = AsText(b->string);
    if (s == id) return b;
    if (s.size() > id.size() && s.compare(s.size() - id.size(), id.size(), id) == 0 && s[s.size() - id.size() - 1] == '#') {
      return b;
    }
    UI_Key seed = 0;
    for (UI_Box *a = b->parent; !UI_BoxIsNil(a) && !seed; a = a->parent) seed = a->key;
    if (b->key && b->key == UI_KeyFromString(seed, Str8C(id.c_str()))) return b;
  }
  return &UI_NilBox;
}

bool Overlap(Rect2F32 a, Rect2F32 b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

// The part of the box its clipping ancestors leave, where it draws and takes clicks (a splitter's
// margin for the pointer aside).
Rect2F32 Clipped(UI_Box *box) {
  Rect2F32 r = box->rect;
  for (UI_Box *a = box->parent; !UI_BoxIsNil(a); a = a->parent) {
    if (!(a->flags & UI_BoxFlag_Clip)) continue;
    r = Rect2F32{Max(r.x0, a->rect.x0), Max(r.y0, a->rect.y0), Min(r.x1, a->rect.x1), Min(r.y1, a->rect.y1)};
  }
  return r;
}

// The artifact cache the decodes go through, ended after the application that pins its entries.
struct CacheScope {
  CacheScope() { AC_Init(); }
  ~CacheScope() { AC_Shutdown(); }
};

class AppWorkspaceChrome : public ::testing::Test {
 protected:
  xcb_connection_t *driver = nullptr;

  void SetUp() override {
    driver = getenv("DISPLAY") ? wm_display::DriverConnect() : nullptr;
    if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  }
  // The pointer moved to the client point, and frames until the interface has it there.
  void PointerTo(app_test::AppUnderTest &app, Vec2F32 client) {
    Rect2F32 window = OS_WindowRect(app_state->chrome->window);
    i32 x = (i32)(window.x0 + client.x), y = (i32)(window.y0 + client.y);
    wm_display::FakeMotion(driver, x, y);
    app.FrameWithInput(driver);
    Vec2F32 want = {x - window.x0, y - window.y0};
    EXPECT_TRUE(app.FramesUntil([&] {
      Vec2F32 mouse = UI_StateGet()->mouse;
      return fabsf(mouse.x - want.x) < 1 && fabsf(mouse.y - want.y) < 1;
    })) << "the pointer was not seen at " << want.x << ", " << want.y;
  }
  // A left click with XTEST on the middle of the box, each step seen by a frame.
  void Click(app_test::AppUnderTest &app, const std::string &id) {
    UI_Box *box = FindBox(id);
    ASSERT_FALSE(UI_BoxIsNil(box)) << id;
    PointerTo(app, Vec2F32{(box->rect.x0 + box->rect.x1) / 2, (box->rect.y0 + box->rect.y1) / 2});
    wm_display::FakeButton(driver, 1, 1);
    app.FrameWithInput(driver);
    wm_display::FakeButton(driver, 1, 0);
    app.FrameWithInput(driver);
  }
};

TEST_F(AppWorkspaceChrome, TheChromeStaysOverWhatAWorkspaceHolds) {
  // Four lattice panes of up to eight widgets each, laid out by the cases' rule, as many as the
  // frame budget takes (the most a workspace holds).
  struct Case {
    const char *name;
    void (*place)(u32 pane, u32 i, i32 *kind, u16 *x, u16 *y, u16 *w, u16 *h);
  } cases[] = {
      {"far",
       [](u32 p, u32 i, i32 *kind, u16 *x, u16 *y, u16 *w, u16 *h) {
         // Palettes and charts in two panes, viewports and charts in the others (a pane with a
         // viewport and a palette lays them out as viewport and sidebar); a quarter at the cells
         // of 65535, a third 65535 cells wide and tall, some of those at the origin.
         *kind = i % 2 ? WidgetKind_Chart : p % 2 ? WidgetKind_Viewport : WidgetKind_Palette;
         *x = *y = i % 4 == 0 ? 65535 : (u16)(i % 4);
         *w = *h = i % 3 == 0 ? 65535 : 1;
       }},
      {"fields",
       [](u32, u32 i, i32 *kind, u16 *x, u16 *y, u16 *w, u16 *h) {
         // Fields four rows tall each, stacked from the top far past the pane's bottom.
         *kind = WidgetKind_Field;
         *x = 0;
         *y = (u16)(4 * i);
         *w = 8;
         *h = 4;
       }},
  };
  wm_display::DisplayLock display_lock;
  CacheScope cache;
  app_test::AppUnderTest app({"--clean"}, false);
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(app.FramesUntilMapped());
  App_OpenPath(app_open_support::S8(FixturePath("photo.png")));
  app_open_support::RunOpen();
  ASSERT_TRUE(app_state->document->has_image);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Arena *arena = ArenaAllocDefault();
    Workspace *ws = Workspace_New(arena, Str8C(c.name), Str8C(c.name));
    for (u32 p = 0; p < 4; p += 1) {
      WorkspacePane *pane = Workspace_AddPane(ws, PushStr8F(arena, "pane%u", p), 16);
      pane->kind = PaneKind_Lattice;
      for (u32 i = 0; i < 8; i += 1) {
        i32 kind = 0;
        u16 x = 0, y = 0, w = 1, h = 1;
        c.place(p, i, &kind, &x, &y, &w, &h);
        if (!Workspace_HasRoomForWidget(ws, kind, 0)) continue;
        Str8 name = PushStr8F(arena, "w%u_%u", p, i);
        ASSERT_NE(Pane_AddWidget(ws, pane, kind, name, x, y, w, h, Params_DefaultForKind(kind)), nullptr);
      }
    }
    ASSERT_TRUE(Workspace_SaveNamed(arena, app_state->workspaces->workspaces_folder, ws));
    ArenaRelease(arena);
    // The pointer rests on the title bar's middle: a chart under it asks for frames while hovered.
    UI_Box *bar = FindBox("##oa_title_bar");
    ASSERT_FALSE(UI_BoxIsNil(bar));
    PointerTo(app, Vec2F32{(bar->rect.x0 + bar->rect.x1) / 2, (bar->rect.y0 + bar->rect.y1) / 2});
    App_SwitchWorkspace(Str8C(c.name), 1);
    ASSERT_TRUE(app.FramesUntilSettled(
        [&] { return app_state->workspaces->workspace && AsText(app_state->workspaces->workspace->name) == c.name; }));

    // Nothing under the workspace host draws or takes a click over the bars.
    UI_Box *title = FindBox("##oa_title_bar"), *host = FindBox("##oaw_host");
    UI_Box *status = UI_BoxFromKeyLookup(UI_KeyFromString(0, Str8Lit("###ui_status_bar")));
    ASSERT_FALSE(UI_BoxIsNil(title));
    ASSERT_FALSE(UI_BoxIsNil(status));
    ASSERT_FALSE(UI_BoxIsNil(host));
    u32 reaching = 0;
    for (UI_Box *b = host->first; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, host)) {
      Rect2F32 reach = Clipped(b);
      if (Overlap(reach, title->rect) || Overlap(reach, status->rect)) reaching += 1;
    }
    EXPECT_EQ(reaching, 0u) << "boxes of the workspace over the title bar or the status bar";

    // The title bar's menu button and the status bar's workspace button open their menus.
    Click(app, "oa_app_menu");
    EXPECT_TRUE(app.FramesUntil([] { return UI_CtxMenuIsOpen(App_FileMenuKey()) != 0; }))
        << "the menu button opened nothing";
    UI_CtxMenuClose();
    app.FramesUntil([] { return !UI_StateGet()->ctx_menu_open && UI_StateGet()->ctx_menu_fade < 0.01f; });
    Click(app, "###oa_status_workspace");
    EXPECT_TRUE(app.FramesUntil([] { return UI_StateGet()->ctx_menu_open != 0; }))
        << "the workspace button opened nothing";
    UI_CtxMenuClose();
    app.FramesUntil([] { return !UI_StateGet()->ctx_menu_open && UI_StateGet()->ctx_menu_fade < 0.01f; });
  }
}

}  // namespace app_workspace_chrome_window_test
