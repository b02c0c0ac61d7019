// The status bar in whole UI frames over a test application state with its preferences in a
// private data root: the messages it posts, its switches, the pin and the lock saved to the
// preference file, and the workspace button's menu.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "app_state_areas.h"
#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/status_bar.h"
#include "apps/orlet/workspace/widgets/image_facts.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "test_temp_folder.h"
#include "tests/tw_ui/ui_frame_support.h"
#include "tw_base/cfg.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

namespace app_status_bar_test {
using namespace ui_test;

Rect2F32 TestWindowClientRect(OS_Window *) { return Rect2F32{0, 0, 800, 600}; }

UI_Box *FindById(UI_Box *root, const char *id) {
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if (b->string.size && Str8FindNeedle(b->string, 0, Str8C(id), 0) < b->string.size) return b;
  }
  return &UI_NilBox;
}

// The box that the id names below its nearest keyed ancestor, as the UI core keys it.
UI_Box *FindByKey(UI_Box *root, const char *id) {
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    UI_Key seed = 0;
    for (UI_Box *a = b->parent; !UI_BoxIsNil(a) && !seed; a = a->parent) seed = a->key;
    if (b->key && b->key == UI_KeyFromString(seed, Str8C(id))) return b;
  }
  return &UI_NilBox;
}

Vec2F32 Centre(UI_Box *box) { return Vec2F32{(box->rect.x0 + box->rect.x1) / 2, (box->rect.y0 + box->rect.y1) / 2}; }

std::string AsString(Str8 s) { return std::string((char *)s.str, s.size); }

class StatusBarFrames : public UIFrameTest {
 protected:
  static AppState record;
  TestTempFolder root;
  // At 96 dpi and font 16: u = 14, b = 2.725 u.
  const f32 f = 16, s = 1, u = 14, b = 2.725f * 14;
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;

  void SetUp() override {
    UIFrameTest::SetUp();
    memset((void *)&record, 0, sizeof(record));
    TestApp_AttachAreas(&record);
    setenv("TOLVAN_WORKBENCH_ROOT", root.Path().c_str(), 1);
    record.arena = ArenaAllocDefault();
    App_LoadPrefs(&record);
    app_state = &record;
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = TestWindowClientRect;
  }
  void TearDown() override {
    ui_window_client_rect = saved_client_rect;
    App_StopPrefsSaver(&record);
    app_state = 0;
    ArenaRelease(record.arena);
    unsetenv("TOLVAN_WORKBENCH_ROOT");
    UIFrameTest::TearDown();
  }

  // Pixels below the bar; 0 puts it at the bottom of the window as the frame does.
  f32 room_below = 0;

  // The content above, the bar at the bottom of a column of the window's size.
  void Frame(void) {
    Begin();
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Column(Str8Lit("###root_column"));
    UI_Size fill = {UI_SizeKind_ParentPercent, 1, 0};
    UI_Signal spacer = {};
    UI_Spacer(&spacer, &fill);
    App_StatusBar(b, f, s);
    UI_Size below = {UI_SizeKind_Pixels, room_below, 1};
    UI_Spacer(&spacer, &below);
    UI_PopParent();
    UI_PopParent();
    End();
  }
  void Click(UI_Box *box) {
    ASSERT_FALSE(UI_BoxIsNil(box));
    Vec2F32 at = Centre(box);
    PressAt(at);
    UI_Event ev = {};
    ev.kind = UI_EventKind_Release;
    ev.key = OS_Key_LeftMouseButton;
    ev.position = at;
    Add(ev);
    Frame();
  }
  void SwitchesOff(void) {
    AppPrefsMirror *p = &record.preferences->pref;
    p->status_meters = p->status_messages = p->status_workspace = p->status_pin = p->status_lock = 0;
  }
  // The preference as the file holds it; -1 when the file lacks the key.
  int Saved(const char *key) {
    App_FlushPrefs(&record);
    Arena *arena = ArenaAllocDefault();
    Cfg *cfg = PushStruct(arena, Cfg);
    cfg->arena = arena;
    int value = -1;
    if (Cfg_Parse(cfg, record.preferences->prefs_path) && Cfg_NodeFromKey(cfg, Str8C(key))) value = Cfg_GetB32(cfg, Str8C(key), 0);
    ArenaRelease(arena);
    return value;
  }
  UI_Box *Bar(void) { return UI_BoxFromKeyLookup(UI_KeyFromString(0, Str8Lit("###ui_status_bar"))); }
  std::string Posted(const char *category) {
    u64 key = UI_KeyFromString(0, Str8C(category));
    for (u64 i = 0; i < ui->app_message_count; i += 1) {
      if (ui->app_messages[i].category == key) return std::string((char *)ui->app_messages[i].text, ui->app_messages[i].length);
    }
    return "<none>";
  }
};
AppState StatusBarFrames::record;

TEST_F(StatusBarFrames, MessagesSwitchedOffPostNothingAndTheControlsSitAtTheRightEnd) {
  record.document->has_image = 1;
  record.document->image_path = Str8Lit("/pictures/cat.png");
  record.document->status_message = Str8Lit("Saved");
  Frame();
  Frame();
  EXPECT_EQ(Posted("###oa_status_path"), "cat.png");
  EXPECT_EQ(Posted("###oa_status_message"), "Saved");
  ASSERT_FALSE(UI_BoxIsNil(FindById(Bar(), "##ui_app_messages")));

  record.preferences->pref.status_messages = 0;
  for (u32 i = 0; i < 3; i += 1) Frame();
  EXPECT_EQ(ui->app_message_count, 0u);
  EXPECT_TRUE(UI_BoxIsNil(FindById(Bar(), "##ui_app_messages")));
  // Workspace button, pin and lock in that order, the lock's column 0.5 u from the right edge.
  UI_Box *workspace = FindByKey(Bar(), "###oa_status_workspace");
  UI_Box *pin = FindById(Bar(), "##oa_status_pin");
  UI_Box *lock = FindById(Bar(), "##oa_status_lock");
  ASSERT_FALSE(UI_BoxIsNil(workspace));
  ASSERT_FALSE(UI_BoxIsNil(pin));
  ASSERT_FALSE(UI_BoxIsNil(lock));
  EXPECT_EQ(lock->parent->rect.x1, 800 - 0.5f * u);
  EXPECT_LT(pin->rect.x1, lock->rect.x0);
  EXPECT_LT(workspace->rect.x1, pin->rect.x0);
  EXPECT_GT(workspace->rect.x0, 600.f);
}

TEST_F(StatusBarFrames, WithEveryItemOffTheBarDrawsItsBackgroundAndTopBorderOnly) {
  SwitchesOff();
  record.document->has_image = 1;
  record.document->image_path = Str8Lit("/pictures/cat.png");
  Frame();
  Frame();
  UI_Box *bar = Bar();
  ASSERT_FALSE(UI_BoxIsNil(bar));
  EXPECT_EQ(bar->flags & (UI_BoxFlag_DrawBackground | UI_BoxFlags_AnyBorder | UI_BoxFlag_DrawText),
            UI_BoxFlag_DrawBackground | (1ull << 31));
  EXPECT_EQ(bar->rect.y1, 600.f);
  u64 drawing = 0;
  for (UI_Box *d = bar->first; !UI_BoxIsNil(d); d = UI_BoxPreOrderNext(d, bar)) {
    drawing += (d->flags & (UI_BoxFlag_DrawBackground | UI_BoxFlags_AnyBorder | UI_BoxFlag_DrawText |
                            UI_BoxFlags_Clickable | UI_BoxFlag_DrawDropShadow)) != 0;
    drawing += d->custom_draw != 0;
  }
  EXPECT_EQ(drawing, 0u);
  EXPECT_EQ(ui->app_message_count, 0u);
}

TEST_F(StatusBarFrames, ThePinClickedUnpinsCompletelyOrPinsAndIsSaved) {
  struct Case {
    b32 pinned, auto_pinned;
    const char *glyph, *tooltip;
    b32 pinned_after;
  };
  const Case cases[] = {
      {0, 1, "\xEE\xAF\xA1", "Unpin workspace", 0},  // only auto-pinned still shows pinned
      {1, 0, "\xEE\xAF\xA1", "Unpin workspace", 0},
      {1, 1, "\xEE\xAF\xA1", "Unpin workspace", 0},
      {0, 0, "\xEE\xB2\x9F", "Pin workspace", 1},
  };
  for (const Case &c : cases) {
    record.preferences->pref.workspace_pinned = c.pinned;
    record.workspaces->workspace_auto_pinned = c.auto_pinned;
    Frame();
    Frame();
    UI_Box *pin = FindById(Bar(), "##oa_status_pin");
    ASSERT_FALSE(UI_BoxIsNil(pin));
    EXPECT_EQ(Str8FindNeedle(pin->string, 0, Str8C(c.glyph), 0), 0u) << c.tooltip;
    Click(pin);
    EXPECT_EQ(record.preferences->pref.workspace_pinned, c.pinned_after) << c.pinned << c.auto_pinned;
    EXPECT_FALSE(record.workspaces->workspace_auto_pinned) << c.pinned << c.auto_pinned;
    EXPECT_EQ(Saved("workspace.pinned"), (int)c.pinned_after) << c.pinned << c.auto_pinned;
  }
}

TEST_F(StatusBarFrames, TheLockClickedIsInvertedAndSaved) {
  for (b32 locked : {0, 1}) {
    record.preferences->pref.workspace_lock_size = locked;
    Frame();
    Frame();
    UI_Box *lock = FindById(Bar(), "##oa_status_lock");
    ASSERT_FALSE(UI_BoxIsNil(lock));
    const char *glyph = locked ? "\xEE\xAE\x8A" : "\xEE\xB2\x9E";
    EXPECT_EQ(Str8FindNeedle(lock->string, 0, Str8C(glyph), 0), 0u) << locked;
    Click(lock);
    EXPECT_EQ(record.preferences->pref.workspace_lock_size, !locked);
    EXPECT_EQ(Saved("workspace.lock_size"), (int)!locked);
  }
}

TEST_F(StatusBarFrames, TheWorkspaceButtonOpensItsMenuThenClosesEveryLevel) {
  UI_Key menu = UI_KeyFromString(0, Str8Lit(STATUS_BAR_WORKSPACE_MENU_NAME));
  // At the bottom of the window the menu, kept inside the window, covers its own button; with
  // room below the bar it opens beneath the button and leaves it free for the second click.
  room_below = 400;
  Frame();
  Frame();
  UI_Box *button = FindByKey(Bar(), "###oa_status_workspace");
  ASSERT_FALSE(UI_BoxIsNil(button));
  EXPECT_EQ(AsString(UI_BoxDisplayString(button)), "Workspace");
  Click(button);
  EXPECT_TRUE(UI_CtxMenuIsOpen(menu));
  Frame();
  EXPECT_TRUE(UI_CtxMenuIsOpen(menu));
  EXPECT_FALSE(UI_BoxIsNil(FindById(ui->ctx_menu_root, "Lock workspace")));
  Click(button);
  EXPECT_FALSE(ui->ctx_menu_open);
  EXPECT_EQ(ui->ctx_menu.depth, 0u);
  Frame();
  Click(button);
  EXPECT_TRUE(UI_CtxMenuIsOpen(menu));

  // The active workspace's title is shown whole, also with key markers in it.
  record.workspaces->workspace = Workspace_New(record.arena, Str8Lit("photos"), Str8Lit("Photos ## raw"));
  Frame();
  button = FindByKey(Bar(), "###oa_status_workspace");
  EXPECT_EQ(AsString(UI_BoxDisplayString(button)), "Photos ## raw");
}

TEST_F(StatusBarFrames, AnEmptyStatusMessageLeavesOnlyTheFileName) {
  record.document->has_image = 1;
  record.document->image_path = Str8Lit("/pictures/cat.png");
  record.document->status_message = Str8Lit("Saved");
  Frame();
  Frame();
  ASSERT_EQ(ui->app_message_count, 2u);
  record.document->status_message = Str8{};
  for (u32 i = 0; i < 3; i += 1) Frame();
  ASSERT_EQ(ui->app_message_count, 1u);
  EXPECT_EQ(Posted("###oa_status_path"), "cat.png");
  UI_Box *line = FindByKey(Bar(), "##dg_app_msg_line_cur");
  ASSERT_FALSE(UI_BoxIsNil(line));
  std::string shown = AsString(UI_BoxDisplayString(line));
  EXPECT_NE(shown.find("cat.png"), std::string::npos) << shown;
}

u64 status_test_clock_us = 0;
u64 StatusTestClock(void) { return status_test_clock_us; }

// A message said again in the same words (the same missing file handed over a second time) is
// shown at once, as a new one is, not after the file name's turn; one posted only once keeps its
// place in the turns.
TEST_F(StatusBarFrames, AMessageSaidAgainInTheSameWordsIsShownAtOnce) {
  u64 (*saved_clock)(void) = ui_app_message_now_us;
  ui_app_message_now_us = StatusTestClock;
  status_test_clock_us = 1000000;
  const u64 path_key = UI_KeyFromString(0, Str8Lit("###oa_status_path"));
  const u64 message_key = UI_KeyFromString(0, Str8Lit("###oa_status_message"));
  const Str8 failure = Str8Lit("Failed to load image from path: /pictures/missing.jpg \xE2\x80\x94 no such file");
  record.document->has_image = 1;
  record.document->image_path = Str8Lit("/pictures/cat.png");
  App_SetStatusMessage(failure);
  Frame();
  Frame();
  EXPECT_EQ(ui->app_message_shown_key, message_key);
  // The strip turns to the file name after the message's time.
  for (u32 i = 0; i < 40 && ui->app_message_shown_key != path_key; i += 1) {
    status_test_clock_us += 250000;
    Frame();
  }
  ASSERT_EQ(ui->app_message_shown_key, path_key);
  // Frames without a new message leave the turn as it is.
  Frame();
  EXPECT_EQ(ui->app_message_shown_key, path_key);
  App_SetStatusMessage(failure);
  Frame();
  EXPECT_EQ(ui->app_message_shown_key, message_key) << "the message said again waits for its turn";
  ui_app_message_now_us = saved_clock;
  if (record.document->status_arena) ArenaRelease(record.document->status_arena);
}

TEST_F(StatusBarFrames, TheFileNameIsTheTextAfterTheLastSlash) {
  struct Case {
    const char *path, *name;
  };
  const Case cases[] = {
      {"/pictures/cat.png", "cat.png"},
      {"cat.png", "cat.png"},  // no separator: the whole path
      {"pictures\\cat.png", "pictures\\cat.png"},  // '\' is an ordinary byte here
      {"/a/b\\c/d.gif", "d.gif"},
  };
  for (const Case &c : cases) EXPECT_EQ(AsString(App_StatusFileName(Str8C(c.path))), c.name) << c.path;

  record.document->has_image = 1;
  record.document->image_path = Str8Lit("cat.png");
  Frame();
  EXPECT_EQ(Posted("###oa_status_path"), "cat.png");
}

TEST_F(StatusBarFrames, TheStandoutLineShowsItsTextWhole) {
  Begin();
  App_StandoutLine(Str8Lit("f/2.8 ##1"));
  UI_Box *line = area->last;
  UI_PopParent();
  End();
  EXPECT_EQ(AsString(UI_BoxDisplayString(line)), "f/2.8 ##1");
}

}  // namespace app_status_bar_test
