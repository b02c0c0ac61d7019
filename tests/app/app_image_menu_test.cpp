// The image context menu in whole UI frames over a test application state: which rows it shows,
// how its rows keep their places while it is open (in the palette, chart and pane menus that hold
// them as well), which right presses open it (this frame's, one a box claimed, the title bar's)
// and which do not (one inside the open menu, one a widget turned into its own menu, one already
// handled, one under a modal or another menu), and Quit.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/lifecycle_state.h"
#include "apps/orlet/chrome/menus.h"
#include "apps/orlet/palette/menu.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/views/image_menu.h"
#include "apps/orlet/workspace/widgets/chart_menu.h"
#include "apps/orlet/chrome/title_bar.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/workspace/editor/editor.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "tests/tw_ui/ui_frame_support.h"

namespace app_image_menu_test {
using namespace ui_test;

Rect2F32 TestWindowClientRect(OS_Window *) { return Rect2F32{0, 0, 800, 600}; }

std::string AsString(Str8 s) { return std::string((char *)s.str, s.size); }

Vec2F32 Centre(UI_Box *box) { return Vec2F32{(box->rect.x0 + box->rect.x1) / 2, (box->rect.y0 + box->rect.y1) / 2}; }

class ImageMenuFrames : public UIFrameTest {
 protected:
  static AppState record;
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;
  // The widget that turns a right press into its own menu (the file menu, which is built every
  // frame) when this is set.
  b32 widget_opens_menu = 0;
  UI_Box *widget = 0;
  // The workspace whose editor pane menu the frame builds, when set.
  Workspace *pane_menu_workspace = 0;

  void SetUp() override {
    UIFrameTest::SetUp();
    memset((void *)&record, 0, sizeof(record));
    TestApp_AttachAreas(&record);
    app_state = &record;
    app_lifecycle.run_loop.quit_requested = 0;
    image_menu = ImageMenuRecord{};
    title_bar_frame = TitleBarFrameValues{};
    SetClipboardHasImage(0);
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = TestWindowClientRect;
  }
  void TearDown() override {
    ui_window_client_rect = saved_client_rect;
    app_state = 0;
    app_lifecycle.run_loop.quit_requested = 0;
    image_menu = ImageMenuRecord{};
    title_bar_frame = TitleBarFrameValues{};
    UIFrameTest::TearDown();
  }
  // The clipboard's answer as the cache holds it for the current clipboard change.
  void SetClipboardHasImage(b32 has) {
    record.document->clipboard_image_checked = 1;
    record.document->clipboard_change_seen = OS_ClipboardChangeCount();
    record.document->clipboard_has_image = has;
  }

  // The frame's share: a clickable content box filling the window with a widget box in its
  // corner, then the menus in the frame's order.
  void Frame(void) {
    now_us += 16667;
    Begin();
    App_ClearImageMenuSuppressed();
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Box *content = UI_BoxFromString(UI_BoxFlags_Clickable, Str8Lit("###content"));
    UI_PushParent(content);
    UI_SetNextFixedX(700);
    UI_SetNextFixedY(500);
    UI_SetNextFixedWidth(100);
    UI_SetNextFixedHeight(100);
    widget = UI_BoxFromString(UI_BoxFlags_Clickable, Str8Lit("###widget"));
    UI_Signal sig = UI_SignalFromBox(widget);
    if (widget_opens_menu && (sig.flags & UI_SignalFlagButton(UI_SignalFlag_Pressed, 2))) {
      App_OpenMenuAtPointer(App_FileMenuKey(), widget);
    }
    UI_PopParent();
    UI_SignalFromBox(content);
    UI_PopParent();
    App_FileMenu();
    App_OpenImageMenuAtPointer();
    App_ImageMenuBuild();
    App_PaletteMenu();
    App_MenuKeysInit();
    App_ChartMenuBuild();
    if (pane_menu_workspace) WorkspaceEditor_PaneContextMenus(pane_menu_workspace);
    End();
  }
  void RightPress(Vec2F32 p) { PressAt(p, OS_Key_RightMouseButton); }
  void Release(Vec2F32 p, u32 button) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Release;
    ev.key = button;
    ev.position = p;
    Add(ev);
  }
  b32 ImageMenuOpen(void) { return UI_CtxMenuIsOpen(App_ImageMenuKey()) && ui->ctx_menu_open; }
  Vec2F32 MenuTopLeft(void) { return Vec2F32{ui->ctx_menu_root->rect.x0, ui->ctx_menu_root->rect.y0}; }

  // The menu's rows in order: each clickable row as its texts joined with '|' (in brackets when
  // greyed), each separator as "-".
  std::vector<std::string> Rows(void) {
    std::vector<std::string> rows;
    UI_Box *root = ui->ctx_menu_root;
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      std::string label = AsString(b->string);
      if ((b->flags & UI_BoxFlag_MouseClickable) && !label.empty() && label.find("##") == std::string::npos) {
        std::string texts;
        for (UI_Box *t = b->first; !UI_BoxIsNil(t); t = UI_BoxPreOrderNext(t, b)) {
          std::string text = AsString(t->string);
          text = text.substr(0, text.find("##"));
          if ((t->flags & UI_BoxFlag_DrawText) && !text.empty()) texts += (texts.empty() ? "" : "|") + text;
        }
        rows.push_back((b->flags & UI_BoxFlag_Disabled) ? "(" + texts + ")" : texts);
      } else if ((b->flags & UI_BoxFlag_DrawBackground) && b->pref_size[UI_Axis_Y].kind == UI_SizeKind_Pixels &&
                 b->pref_size[UI_Axis_Y].value == 1 && !b->string.size) {
        rows.push_back("-");
      }
    }
    return rows;
  }
  UI_Box *RowLabelled(const char *label) {
    UI_Box *root = ui->ctx_menu_root;
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      if ((b->flags & UI_BoxFlag_MouseClickable) && AsString(b->string) == label) return b;
    }
    return &UI_NilBox;
  }
  // Opens the image menu with a right press on the content and lays it out.
  void OpenAt(Vec2F32 p) {
    RightPress(p);
    Frame();
    Release(p, OS_Key_RightMouseButton);
    Frame();
    Frame();
    ASSERT_TRUE(ImageMenuOpen());
  }
};
AppState ImageMenuFrames::record;

TEST_F(ImageMenuFrames, RowsFollowTheImageAndTheClipboard) {
  struct Case {
    b32 has_image, clipboard_image;
    std::vector<std::string> rows;
  } cases[] = {
      {0, 0, {"Open...|Ctrl+O", "-", "Quit"}},
      {0, 1, {"Open...|Ctrl+O", "Paste image|Ctrl+V", "-", "Quit"}},
      {1, 0, {"Open...|Ctrl+O", "Copy image|Ctrl+C", "-", "Quit"}},
      {1, 1, {"Open...|Ctrl+O", "Copy image|Ctrl+C", "Paste image|Ctrl+V", "-", "Quit"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "image " << c.has_image << " clipboard " << c.clipboard_image);
    record.document->has_image = c.has_image;
    SetClipboardHasImage(c.clipboard_image);
    OpenAt(Vec2F32{200, 150});
    EXPECT_EQ(Rows(), c.rows);
    UI_CtxMenuClose();
    for (u32 i = 0; i < 30; i += 1) Frame();
  }
}

// What the clipboard fills with or the image lets go of while a menu is open greys or enables a
// row in its place and inserts or removes none: a click aimed at a row as the menu opened does
// what that row says, or nothing when it is greyed. The palette, chart and pane menus hold the
// same rows; the next opening shows what is available then.
TEST_F(ImageMenuFrames, RowsKeepTheirPlacesWhileTheMenuIsOpen) {
  struct Availability {
    b32 has_image, clipboard_image;
  };
  struct Case {
    const char *what;
    Availability at_open, while_open;
    std::vector<std::string> rows;  // the image rows while open, a greyed one in brackets
    const char *clicked;            // the row the click aims at, where it was when the menu opened
    b32 quits;                      // else the click does nothing and the menu stays open
  } cases[] = {
      {"the copy reaches the clipboard", {1, 0}, {1, 1}, {"Open...|Ctrl+O", "Copy image|Ctrl+C", "-", "Quit"}, "Quit", 1},
      {"an image and the clipboard arrive", {0, 0}, {1, 1}, {"Open...|Ctrl+O", "-", "Quit"}, "Quit", 1},
      {"the clipboard empties", {1, 1}, {1, 0},
       {"Open...|Ctrl+O", "Copy image|Ctrl+C", "(Paste image|Ctrl+V)", "-", "Quit"}, "Paste image", 0},
      {"the image and the clipboard go", {1, 1}, {0, 0},
       {"Open...|Ctrl+O", "(Copy image|Ctrl+C)", "(Paste image|Ctrl+V)", "-", "Quit"}, "Copy image", 0},
      {"the image goes as the clipboard fills", {1, 0}, {0, 1},
       {"Open...|Ctrl+O", "(Copy image|Ctrl+C)", "-", "Quit"}, "Copy image", 0},
  };
  App_MenuKeysInit();
  struct Menu {
    const char *name;
    UI_Key key;  // 0: the image menu, opened by a right press
  } menus[] = {
      {"image", 0},
      {"palette", app_menu_keys.palette},
      {"chart", app_menu_keys.chart},
      {"pane", UI_KeyFromString(0, Str8Lit("###oaw_pane_ctx_menu"))},
  };
  Arena *arena = ArenaAllocDefault();
  pane_menu_workspace = Workspace_New(arena, Str8Lit("shots"), Str8Lit("Shots"));
  auto set = [&](Availability a) {
    record.document->has_image = a.has_image;
    SetClipboardHasImage(a.clipboard_image);
  };
  // The image rows a menu opened with this availability shows.
  auto rows_at_open = [](Availability a) {
    std::vector<std::string> rows = {"Open...|Ctrl+O"};
    if (a.has_image) rows.push_back("Copy image|Ctrl+C");
    if (a.clipboard_image) rows.push_back("Paste image|Ctrl+V");
    rows.push_back("-");
    rows.push_back("Quit");
    return rows;
  };
  auto open = [&](const Menu &menu) {
    if (menu.key) {
      UI_CtxMenuOpen(menu.key, ui->root->key, Vec2F32{200, 150});
      for (u32 i = 0; i < 3; i += 1) Frame();
    } else {
      OpenAt(Vec2F32{200, 150});
    }
    ASSERT_TRUE(UI_CtxMenuIsOpen(menu.key ? menu.key : App_ImageMenuKey()) && ui->ctx_menu_open);
  };
  auto tail = [](const std::vector<std::string> &rows, size_t n) {
    return std::vector<std::string>(rows.end() - std::min(n, rows.size()), rows.end());
  };
  for (const Menu &menu : menus) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << menu.name << " menu: " << c.what);
      set(c.at_open);
      open(menu);
      std::vector<std::string> opened = Rows();
      EXPECT_EQ(tail(opened, rows_at_open(c.at_open).size()), rows_at_open(c.at_open));
      UI_Box *target = RowLabelled(c.clicked);
      ASSERT_FALSE(UI_BoxIsNil(target));
      Vec2F32 aim = Centre(target);

      set(c.while_open);
      Frame();
      Frame();
      std::vector<std::string> rows = Rows();
      EXPECT_EQ(rows.size(), opened.size());
      EXPECT_EQ(tail(rows, c.rows.size()), c.rows);

      PressAt(aim);
      Release(aim, OS_Key_LeftMouseButton);
      Frame();
      EXPECT_EQ(record.quit, c.quits);
      EXPECT_EQ(ui->ctx_menu_open, (u32)!c.quits);
      record.quit = 0;
      app_lifecycle.run_loop.quit_requested = 0;
      UI_CtxMenuClose();
      for (u32 i = 0; i < 30; i += 1) Frame();

      // Opened again, it shows what is available now.
      open(menu);
      EXPECT_EQ(tail(Rows(), rows_at_open(c.while_open).size()), rows_at_open(c.while_open));
      UI_CtxMenuClose();
      for (u32 i = 0; i < 30; i += 1) Frame();
    }
  }
  pane_menu_workspace = 0;
  ArenaRelease(arena);
}

TEST_F(ImageMenuFrames, OpensAtThePressAndOnlyOncePerPress) {
  Vec2F32 at = {200, 150};
  OpenAt(at);
  EXPECT_EQ(MenuTopLeft().x, at.x);
  EXPECT_EQ(MenuTopLeft().y, at.y);

  // Closed, it stays closed: the claimed press the UI still remembers was handled already.
  UI_CtxMenuClose();
  for (u32 i = 0; i < 30; i += 1) Frame();
  EXPECT_FALSE(UI_CtxMenuIsOpenOrFading());

  // A press no box claims opens it too, and is taken out of the frame's events.
  Vec2F32 free_press = {300, 200};
  RightPress(free_press);
  now_us += 16667;
  Begin();
  App_ClearImageMenuSuppressed();
  App_OpenImageMenuAtPointer();
  b32 press_left = 0;
  for (UI_Event *e = 0; UI_NextEvent(&e);) press_left |= e->kind == UI_EventKind_Press;
  App_ImageMenuBuild();
  End();
  EXPECT_FALSE(press_left);
  EXPECT_TRUE(ImageMenuOpen());
}

TEST_F(ImageMenuFrames, ARightPressInsideTheOpenMenuDoesNotReopenIt) {
  Vec2F32 at = {200, 150};
  OpenAt(at);
  UI_Box *row = RowLabelled("Quit");
  ASSERT_FALSE(UI_BoxIsNil(row));
  Vec2F32 inside = Centre(row);
  RightPress(inside);
  Frame();
  Frame();
  EXPECT_TRUE(ImageMenuOpen());
  EXPECT_EQ(MenuTopLeft().x, at.x);
  EXPECT_EQ(MenuTopLeft().y, at.y);

  // Outside it, the press moves the menu there.
  Vec2F32 outside = {500, 400};
  RightPress(outside);
  Frame();
  Frame();
  EXPECT_TRUE(ImageMenuOpen());
  EXPECT_EQ(MenuTopLeft().x, outside.x);
  EXPECT_EQ(MenuTopLeft().y, outside.y);
}

TEST_F(ImageMenuFrames, APressAWidgetTurnsIntoItsMenuLeavesTheImageMenuShut) {
  widget_opens_menu = 1;
  Frame();
  Vec2F32 on_widget = Centre(widget);
  RightPress(on_widget);
  Frame();
  EXPECT_TRUE(UI_CtxMenuIsOpen(App_FileMenuKey()));
  EXPECT_FALSE(UI_CtxMenuIsOpen(App_ImageMenuKey()));
  EXPECT_EQ(ui->ctx_menu.anchor_key, widget->key);

  // The flag lasts one frame: once the widget's menu is gone, a press on the content opens the
  // image menu.
  UI_CtxMenuClose();
  for (u32 i = 0; i < 30; i += 1) Frame();
  OpenAt(Vec2F32{200, 150});
}

TEST_F(ImageMenuFrames, AnotherMenuOrAModalKeepsItShut) {
  Frame();
  UI_CtxMenuOpen(App_FileMenuKey(), ui->root->key, Vec2F32{10, 10});
  Frame();
  RightPress(Vec2F32{200, 150});
  Frame();
  EXPECT_FALSE(UI_CtxMenuIsOpen(App_ImageMenuKey()));
  UI_CtxMenuClose();
  for (u32 i = 0; i < 30; i += 1) Frame();

  ui->modal.requested = 1;
  RightPress(Vec2F32{200, 150});
  Frame();
  EXPECT_FALSE(UI_CtxMenuIsOpen(App_ImageMenuKey()));
}

TEST_F(ImageMenuFrames, TheTitleBarsForwardedPressOpensItThere) {
  Frame();
  title_bar_frame.pending = TitleBarPendingPress{UI_EventKind_Press, now_us + 1, 320, 12};
  Frame();
  Frame();
  EXPECT_TRUE(ImageMenuOpen());
  EXPECT_EQ(MenuTopLeft().x, 320.f);
  EXPECT_EQ(MenuTopLeft().y, 12.f);
  EXPECT_EQ(title_bar_frame.pending.kind, 0u);
}

TEST_F(ImageMenuFrames, QuitEndsTheRunAndClosesTheMenu) {
  OpenAt(Vec2F32{200, 150});
  UI_Box *quit = RowLabelled("Quit");
  ASSERT_FALSE(UI_BoxIsNil(quit));
  Vec2F32 at = Centre(quit);
  PressAt(at);
  Release(at, OS_Key_LeftMouseButton);
  Frame();
  EXPECT_TRUE(record.quit);
  EXPECT_TRUE(app_lifecycle.run_loop.quit_requested);
  EXPECT_FALSE(ui->ctx_menu_open);
}

}  // namespace app_image_menu_test
