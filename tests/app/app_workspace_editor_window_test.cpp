// The workspace editor on a real window, driven with XTEST: the editor on the default workspace
// matches its reference picture, a drag of the viewport pane onto the fields pane swaps their
// places, and Cancel brings back the layout of the workspace's file; Duplicate with that swap
// unsaved asks first, and Save keeps the swap in both the workspace and its copy. Closing the
// window with unsaved edits in the editor or on the routing-rules page asks the same first, also
// about a name still being typed, which Save takes.
#include <math.h>
#include <string.h>

#include <string>

#include "app_test_support.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/model/rules.h"
#include "apps/orlet/workspace/rules_page.h"
#include "apps/orlet/workspace/rules_table.h"
#include "apps/orlet/workspace/workspaces.h"
#include "apps/orlet/workspace/editor/editor.h"
#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tests/app/app_reference_shot.h"
#include "tw_ui/ui_internal.h"

using app_test::AppUnderTest;
using namespace wm_display;

namespace {

UI_Box *EditorBox(const char *string) {
  UI_Box *root = UI_StateGet()->root;
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if (Str8Match(b->string, Str8C(string), 0)) return b;
  }
  return &UI_NilBox;
}

Vec2F32 OnScreen(Vec2F32 client) {
  Rect2F32 rect = OS_WindowRect(app_state->chrome->window);
  return Vec2F32{rect.x0 + client.x, rect.y0 + client.y};
}

Vec2F32 Centre(Rect2F32 r) { return Vec2F32{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}; }

void MoveTo(xcb_connection_t *c, Vec2F32 client) {
  Vec2F32 at = OnScreen(client);
  FakeMotion(c, (i32)at.x, (i32)at.y);
}

// The pointer moved to the client point, and frames until the interface has it there.
void PointerTo(xcb_connection_t *c, AppUnderTest &app, Vec2F32 client) {
  MoveTo(c, client);
  app.FrameWithInput(c);
  Rect2F32 rect = OS_WindowRect(app_state->chrome->window);
  Vec2F32 at = OnScreen(client);
  Vec2F32 want = {(f32)(i32)at.x - rect.x0, (f32)(i32)at.y - rect.y0};
  EXPECT_TRUE(app.FramesUntil([&] {
    Vec2F32 mouse = UI_StateGet()->mouse;
    return fabsf(mouse.x - want.x) < 1 && fabsf(mouse.y - want.y) < 1;
  })) << "the pointer was not seen at " << want.x << ", " << want.y;
}

// The left button pressed or released, and the frame that reads it.
void Button(xcb_connection_t *c, AppUnderTest &app, b32 press) {
  FakeButton(c, 1, press);
  app.FrameWithInput(c);
}

// No workspace switch is asked for or being read (the read runs beside the frames).
bool SwitchDone() { return !app_state->workspaces->workspace_switch_pending && !app_state->workspaces->workspace_load; }

// A left-button drag in steps from one point to another, each step seen by a frame; the payload
// is up before the release, then frames until the drop is applied and done() holds.
template <class Done>
void DragPane(xcb_connection_t *driver, AppUnderTest &app, Vec2F32 from, Vec2F32 to, Done done) {
  PointerTo(driver, app, from);
  Button(driver, app, 1);
  EXPECT_TRUE(app.FramesUntil([] { return UI_StateGet()->active_key[0] != 0; })) << "the press was not seen";
  for (u32 i = 1; i <= 6; i += 1) {
    f32 t = i / 6.f;
    PointerTo(driver, app, Vec2F32{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
  }
  app.FramesUntil([] { return UI_DragPayloadActive(0); });
  EXPECT_TRUE(UI_DragPayloadActive(0));
  Button(driver, app, 0);
  app.FramesUntil([&] { return !UI_DragPayloadActive(0) && done(); });
}

// The fields pane laid out left of the viewport pane, as a drop of the one on the other leaves it.
bool FieldsShownFirst() {
  UI_Box *fields = EditorBox("##oaw_pshell_fields"), *viewport = EditorBox("##oaw_pshell_viewport");
  return !UI_BoxIsNil(fields) && !UI_BoxIsNil(viewport) && fields->rect.x1 < viewport->rect.x0;
}

// The first leaf of the split tree from the left.
Str8 FirstLeafPane(Workspace *ws) {
  LayoutNode *node = ws ? ws->layout_root : 0;
  while (node && node->is_split) node = node->first;
  return node && node->pane ? node->pane->name : Str8Zero();
}

// A started, mapped application and a driver connection, the pointer out of the way of every
// hover effect.
class AppWorkspaceEditorWindow : public ::testing::Test {
 protected:
  DisplayLock display_lock;
  AppUnderTest app;
  xcb_connection_t *driver = nullptr;
  void SetUp() override {
    if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    ASSERT_TRUE(app.FramesUntilMapped());
    driver = DriverConnect();
    ASSERT_NE(driver, nullptr);
    PointerTo(driver, app, Vec2F32{2, 700});
  }
  // Frames until the editor shows its panes and nothing moves any more.
  void EnterEditor() {
    WorkspaceEditor_Enter();
    EXPECT_TRUE(app.FramesUntil([] {
      return app_state->workspaces->workspace_editor.editing && !UI_BoxIsNil(EditorBox("##oaw_pshell_viewport"));
    }));
    EXPECT_TRUE(app.FramesUntilSettled());
  }
};

TEST_F(AppWorkspaceEditorWindow, DefaultWorkspaceEditorDragSwapsPanesAndCancelRestores) {
  ASSERT_NE(app_state->workspaces->workspace, nullptr);
  ASSERT_EQ(TestStdString(app_state->workspaces->workspace->name), "default");
  EnterEditor();
  ASSERT_TRUE(app_state->workspaces->workspace_editor.editing);
  ASSERT_FALSE(UI_BoxIsNil(EditorBox("##oaw_edit_sidebar")));
  app_test::ExpectFrameMatchesReference(GPU_WindowReadLastFrame(app.arena(), app_state->chrome->gpu_window),
                                        "workspace_editor_default.rgbz", 2);

  Rect2F32 viewport = EditorBox("##oaw_pshell_viewport")->rect;
  Rect2F32 fields = EditorBox("##oaw_pshell_fields")->rect;
  ASSERT_LT(viewport.x1, fields.x0);
  EXPECT_EQ(TestStdString(FirstLeafPane(app_state->workspaces->workspace)), "viewport");

  // Press on the viewport pane, move over the fields pane in steps, release there.
  DragPane(driver, app, Centre(viewport), Centre(fields), FieldsShownFirst);
  EXPECT_FALSE(UI_DragPayloadActive(0));
  EXPECT_EQ(TestStdString(FirstLeafPane(app_state->workspaces->workspace)), "fields");
  Rect2F32 fields_now = EditorBox("##oaw_pshell_fields")->rect;
  Rect2F32 viewport_now = EditorBox("##oaw_pshell_viewport")->rect;
  EXPECT_NEAR(fields_now.x0, viewport.x0, 1);
  EXPECT_LT(fields_now.x1, viewport_now.x0);
  EXPECT_NEAR(viewport_now.x1, fields.x1, 1);

  // Cancel: the editor closes and the workspace comes back from its file as it was.
  PointerTo(driver, app, Centre(EditorBox("Cancel###oaw_edit_cancel")->rect));
  Button(driver, app, 1);
  Button(driver, app, 0);
  app.FramesUntil([] {
    return !app_state->workspaces->workspace_editor.editing && SwitchDone() &&
           TestStdString(FirstLeafPane(app_state->workspaces->workspace)) == "viewport";
  });
  EXPECT_FALSE(app_state->workspaces->workspace_editor.editing);
  EXPECT_EQ(TestStdString(FirstLeafPane(app_state->workspaces->workspace)), "viewport");
  PointerTo(driver, app, Vec2F32{2, 700});
  EnterEditor();
  Rect2F32 restored = EditorBox("##oaw_pshell_viewport")->rect;
  EXPECT_NEAR(restored.x0, viewport.x0, 1);
  EXPECT_NEAR(restored.x1, viewport.x1, 1);
}

// A pane dropped on another swaps with it where the button came up, also when the pointer moves
// on at once: read with the release by one frame, or by the frame after it (the one that applies
// the drop), and wherever it goes (back onto the dragged pane, into the sidebar, out of the
// window). Each case drags the left pane onto the right one, so the order flips every time.
TEST_F(AppWorkspaceEditorWindow, APaneSwapIsDecidedWhereTheButtonCameUp) {
  EnterEditor();
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  struct Case {
    const char *what;
    const char *to;       // where the pointer goes: a box's centre, or none for off the window
    bool frame_between;   // the release read by a frame of its own before the move
  } cases[] = {
      {"stays on the target", "target", false},
      {"back onto the dragged pane, read with the release", "source", false},
      {"back onto the dragged pane, read by the next frame", "source", true},
      {"into the sidebar, read with the release", "##oaw_edit_sidebar", false},
      {"out of the window, read with the release", nullptr, false},
      {"out of the window, read by the next frame", nullptr, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PointerTo(driver, app, Vec2F32{2, 700});
    ASSERT_TRUE(app.FramesUntilSettled());
    std::string left = TestStdString(FirstLeafPane(app_state->workspaces->workspace));
    std::string right = left == "viewport" ? "fields" : "viewport";
    Rect2F32 source = EditorBox(("##oaw_pshell_" + left).c_str())->rect;
    Rect2F32 target = EditorBox(("##oaw_pshell_" + right).c_str())->rect;
    PointerTo(driver, app, Centre(source));
    Button(driver, app, 1);
    ASSERT_TRUE(app.FramesUntil([] { return UI_StateGet()->active_key[0] != 0; })) << "the press was not seen";
    for (u32 i = 1; i <= 6; i += 1) {
      f32 t = i / 6.f;
      PointerTo(driver, app, Vec2F32{Centre(source).x + (Centre(target).x - Centre(source).x) * t, Centre(source).y});
    }
    ASSERT_TRUE(app.FramesUntil([] { return UI_DragPayloadActive(0) != 0; }));
    FakeButton(driver, 1, 0);
    if (c.frame_between) app.FrameWithInput(driver);
    if (!c.to) {
      FakeMotion(driver, screen->width_in_pixels - 2, screen->height_in_pixels - 2);
    } else {
      Rect2F32 r = std::string(c.to) == "target" ? target : std::string(c.to) == "source" ? source : EditorBox(c.to)->rect;
      MoveTo(driver, Centre(r));
    }
    app.FrameWithInput(driver);
    ASSERT_TRUE(app.FramesUntil([] { return !UI_DragPayloadActive(0); }));
    EXPECT_EQ(TestStdString(FirstLeafPane(app_state->workspaces->workspace)), right) << "the drop was lost";
  }
}

// The Back button at the head of the editor's sidebar, level with the title bar, takes one click
// at 100 % and at 200 % interface size: the head's strip is the caption's height, and the window
// does not take the press there for a drag of the window.
TEST_F(AppWorkspaceEditorWindow, TheSidebarHeadsBackButtonTakesOneClick) {
  EnterEditor();
  Workspace *ws = app_state->workspaces->workspace;
  WorkspaceWidget *widget = 0;
  for (WorkspacePane *pane = ws->first_pane; pane && !widget; pane = pane->next) widget = pane->first_widget;
  ASSERT_NE(widget, nullptr);
  WorkspaceEditorState *editor = &app_state->workspaces->workspace_editor;
  for (f32 zoom : {1.f, 2.f}) {
    SCOPED_TRACE(zoom);
    app_state->preferences->pref.font_zoom = zoom;
    app_state->chrome->base_font_size = 16 * zoom;
    WorkspaceEditor_SelectWidget(widget->name);
    PointerTo(driver, app, Vec2F32{2, 700});
    // The button shown and in place from one frame to the next.
    Rect2F32 back = {};
    ASSERT_TRUE(app.FramesUntil([&] {
      UI_Box *box = EditorBox("\xEE\xA9\xA3###oaw_insp_back_head");
      bool steady = !UI_BoxIsNil(box) && memcmp(&box->rect, &back, sizeof(back)) == 0;
      back = UI_BoxIsNil(box) ? Rect2F32{} : box->rect;
      return steady;
    }));
    PointerTo(driver, app, Centre(back));
    FakeButton(driver, 1, 1);
    FakeButton(driver, 1, 0);
    app.FrameWithInput(driver);
    app.FramesUntil([&] { return editor->selected_widget_len == 0; });
    EXPECT_EQ(editor->selected_widget_len, 0u) << "the click was not taken";
  }
}

// A left click on the box once it is shown, stays in place from one frame to the next and any
// dialog has faded in, each step seen by a frame.
void Click(xcb_connection_t *driver, AppUnderTest &app, const char *id) {
  Rect2F32 last = {};
  app.FramesUntil([&] {
    UI_Box *box = EditorBox(id);
    bool steady = !UI_BoxIsNil(box) && memcmp(&box->rect, &last, sizeof(last)) == 0 &&
                  (!UI_StateGet()->modal_active || UI_StateGet()->modal.fade >= 0.999f);
    last = UI_BoxIsNil(box) ? Rect2F32{} : box->rect;
    return steady;
  });
  UI_Box *box = EditorBox(id);
  ASSERT_FALSE(UI_BoxIsNil(box)) << id;
  PointerTo(driver, app, Centre(box->rect));
  Button(driver, app, 1);
  Button(driver, app, 0);
}

TEST_F(AppWorkspaceEditorWindow, DuplicateWithUnsavedEditsAsksAndSaveKeepsThem) {
  EnterEditor();
  // Drawing the editor changes nothing of the workspace.
  EXPECT_FALSE(App_WorkspaceHasUnsavedEdits(app_state));

  DragPane(driver, app, Centre(EditorBox("##oaw_pshell_viewport")->rect),
           Centre(EditorBox("##oaw_pshell_fields")->rect), FieldsShownFirst);
  ASSERT_EQ(TestStdString(FirstLeafPane(app_state->workspaces->workspace)), "fields");
  EXPECT_TRUE(App_WorkspaceHasUnsavedEdits(app_state));

  // The editor's Duplicate asks before leaving the edits; nothing has switched yet.
  Click(driver, app, "Duplicate###oaw_ws_dup");
  app.FramesUntil([] { return !UI_BoxIsNil(EditorBox("Save###oaw_unsaved_save")); });
  EXPECT_TRUE(app_state->workspaces->workspace_editor.editing);
  EXPECT_EQ(TestStdString(app_state->workspaces->workspace->name), "default");
  ASSERT_FALSE(UI_BoxIsNil(EditorBox("Save###oaw_unsaved_save")));
  Click(driver, app, "Save###oaw_unsaved_save");
  // The save, then the copy's switch, whose read runs beside the frames.
  app.FramesUntil([] {
    return !app_state->workspaces->workspace_editor.editing && UI_BoxIsNil(EditorBox("Save###oaw_unsaved_save")) &&
           TestStdString(app_state->workspaces->workspace->name) == "user_2" && SwitchDone();
  });
  EXPECT_FALSE(app_state->workspaces->workspace_editor.editing);
  EXPECT_TRUE(UI_BoxIsNil(EditorBox("Save###oaw_unsaved_save")));
  // The default's edits were saved as "user", and the copy of it is active.
  std::string folder = TestStdString(app_state->workspaces->workspaces_folder);
  Workspace *saved = Workspace_LoadFile(app.arena(), TestStr8(folder + "/user.oaw"));
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(TestStdString(FirstLeafPane(saved)), "fields");
  EXPECT_EQ(TestStdString(app_state->workspaces->workspace->name), "user_2");
  EXPECT_EQ(TestStdString(app_state->workspaces->workspace->title), "User copy");
  EXPECT_EQ(TestStdString(FirstLeafPane(app_state->workspaces->workspace)), "fields");
}

// A click on the box held over frames, each step waited for: the pointer on it (followed while a
// dialog settles), the press taken, the release taken.
void ClickWhenShown(xcb_connection_t *driver, AppUnderTest &app, const char *id) {
  ASSERT_TRUE(app.FramesUntil([&] {
    UI_Box *box = EditorBox(id);
    UI_State *ui = UI_StateGet();
    if (UI_BoxIsNil(box)) return false;
    Rect2F32 r = box->rect;
    if (ui->mouse.x >= r.x0 && ui->mouse.x < r.x1 && ui->mouse.y >= r.y0 && ui->mouse.y < r.y1) {
      return ui->hot_key == box->key;
    }
    MoveTo(driver, Centre(r));
    InputDelivered(driver);
    return false;
  })) << id;
  UI_Key key = EditorBox(id)->key;
  FakeButton(driver, 1, 1);
  ASSERT_TRUE(app.FramesUntil([&] { return UI_StateGet()->active_key[0] == key; })) << id;
  FakeButton(driver, 1, 0);
  app.FrameWithInput(driver);
}

bool Quitting(void) { return app_state->quit || app_lifecycle.run_loop.quit_requested; }

TEST_F(AppWorkspaceEditorWindow, ClosingWithUnsavedEditsAsksFirst) {
  xcb_window_t window = (xcb_window_t)app_state->chrome->window->native_window;
  std::string folder = TestStdString(app_state->workspaces->workspaces_folder);
  std::string rules_path = folder + "/rules.oar";
  u32 panes = app_state->workspaces->workspace->pane_count;
  // The edit each kind makes (a pane split, the first example rule enabled), and whether its files
  // hold it.
  auto edit = [&](b32 rules) {
    if (rules) {
      app_state->chrome->rules_page_open = 1;
      ASSERT_TRUE(app.FramesUntil([] { return rules_editor.loaded && rules_editor.rule_count > 0; }));
      rules_editor.rules[0].enabled = 1;
    } else {
      WorkspaceEditor_Enter();
      ASSERT_TRUE(app.FramesUntil([] { return app_state->workspaces->workspace_editor.editing != 0; }));
      Workspace *ws = app_state->workspaces->workspace;
      ASSERT_NE(Workspace_SplitPane(ws, ws->first_pane, 0), nullptr);
    }
  };
  auto saved = [&](b32 rules) {
    Arena *arena = ArenaAllocDefault();
    bool held = false;
    if (rules) {
      RuleSet *set = Rules_LoadFile(arena, TestStr8(rules_path));
      held = set && set->first_rule && set->first_rule->enabled;
    } else {
      Workspace *ws = Workspace_LoadFile(arena, TestStr8(folder + "/user.oaw"));
      held = ws && ws->pane_count == panes + 1;
    }
    ArenaRelease(arena);
    return held;
  };
  Arena *arena = ArenaAllocDefault();
  RuleSet *examples = Rules_LoadFile(arena, TestStr8(rules_path));
  ASSERT_TRUE(examples && examples->first_rule && !examples->first_rule->enabled);
  ArenaRelease(arena);

  struct Case {
    const char *what;
    b32 rules;           // the edits are the rules page's, else the editor's
    const char *answer;  // the prompt's button
    b32 quits;
  } cases[] = {
      {"editor, keep editing", 0, "Keep editing###oaw_unsaved_keep", 0},
      {"editor, discard", 0, "Discard###oaw_unsaved_discard", 1},
      {"editor, save", 0, "Save###oaw_unsaved_save", 1},
      {"rules, keep editing", 1, "Keep editing###oaw_unsaved_keep", 0},
      {"rules, discard", 1, "Discard###oaw_unsaved_discard", 1},
      {"rules, save", 1, "Save###oaw_unsaved_save", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    edit(c.rules);
    ASSERT_TRUE(c.rules ? App_RulesHaveUnsavedEdits(app_state) : App_WorkspaceHasUnsavedEdits(app_state));
    app_test::SendClose(driver, window);
    app.FrameWithInput(driver);
    bool ended = false;
    ASSERT_TRUE(app.FramesUntil([&] {
      ended = ended || Quitting();
      return ended || !UI_BoxIsNil(EditorBox(c.answer));
    }));
    ASSERT_FALSE(ended) << "the close ended the program with the edits unsaved";
    ClickWhenShown(driver, app, c.answer);
    ASSERT_TRUE(app.FramesUntil([&] { return c.quits ? Quitting() : UI_BoxIsNil(EditorBox(c.answer)); }));
    EXPECT_EQ(saved(c.rules), std::string(c.answer).rfind("Save", 0) == 0);
    // Saved or dropped, the edits are gone with the page or the editor.
    if (c.quits) EXPECT_FALSE(c.rules ? app_state->chrome->rules_page_open || rules_editor.loaded
                                      : app_state->workspaces->workspace_editor.editing);
    if (!c.quits) {
      // Keep editing: the program runs on with the edits where they were.
      EXPECT_FALSE(Quitting());
      EXPECT_TRUE(c.rules ? App_RulesHaveUnsavedEdits(app_state) : App_WorkspaceHasUnsavedEdits(app_state));
    }
    // The next case starts from the files: no page, no editor, the saved workspace, no quit.
    app_state->quit = 0;
    app_lifecycle.run_loop.quit_requested = 0;
    if (app_state->chrome->rules_page_open) RulesPage_Cancel();
    if (app_state->workspaces->workspace_editor.editing) WorkspaceEditor_Leave();
    App_SwitchWorkspace(Workspace_ActiveName(app_state->preferences->prefs), 1);
    App_ApplyWorkspaceSwitch(app_state);
    app.Frame();
  }
}

// A name typed into the editor's name field and never entered is the workspace's title: Save
// writes it, and the window's close asks about it before the program ends, and its Save writes it.
TEST_F(AppWorkspaceEditorWindow, ANameTypedWithoutReturnIsSavedAndTheCloseAsksAboutIt) {
  xcb_window_t window = (xcb_window_t)app_state->chrome->window->native_window;
  std::string folder = TestStdString(app_state->workspaces->workspaces_folder);
  UI_Key field = UI_KeyFromString(0, Str8Lit("##oaw_ws_rename"));
  auto key = [&](u32 keysym, b32 press) { FakeKey(driver, KeycodeForKeysym(keysym), press); };
  struct Case {
    const char *what;
    const char *typed;
    b32 close;  // the window's close and the prompt's Save, else the editor's Save
  } cases[] = {{"Save", "trip", 0}, {"the window's close", "beach", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EnterEditor();
    Rect2F32 r = UI_BoxFromKeyLookup(field)->rect;
    PointerTo(driver, app, Centre(r));
    Button(driver, app, 1);
    Button(driver, app, 0);
    ASSERT_TRUE(app.FramesUntil([&] { return UI_StateGet()->text_focus_key == field; }));
    key(0xffe3, 1);  // Control_L
    key('a', 1);
    key('a', 0);
    key(0xffe3, 0);
    for (const char *ch = c.typed; *ch; ch += 1) {
      key((u8)*ch, 1);
      key((u8)*ch, 0);
    }
    app.FrameWithInput(driver);
    ASSERT_TRUE(app.FramesUntil([&] {
      UI_Box *edit = UI_BoxFromKeyLookup(UI_KeyFromString(field, Str8Lit("_editstr")));
      return !UI_BoxIsNil(edit) && TestStdString(UI_BoxDisplayString(edit)) == c.typed;
    }));
    if (c.close) {
      app_test::SendClose(driver, window);
      app.FrameWithInput(driver);
      bool ended = false;
      ASSERT_TRUE(app.FramesUntil([&] {
        ended = ended || Quitting();
        return ended || !UI_BoxIsNil(EditorBox("Save###oaw_unsaved_save"));
      }));
      ASSERT_FALSE(ended) << "the close ended the program without asking about the typed name";
      ClickWhenShown(driver, app, "Save###oaw_unsaved_save");
      ASSERT_TRUE(app.FramesUntil(Quitting));
    } else {
      Click(driver, app, "Save###oaw_edit_save");
      ASSERT_TRUE(app.FramesUntil([] { return !app_state->workspaces->workspace_editor.editing; }));
    }
    std::string active = TestStdString(Workspace_ActiveName(app_state->preferences->prefs));
    Workspace *saved = Workspace_LoadFile(app.arena(), TestStr8(folder + "/" + active + ".oaw"));
    ASSERT_NE(saved, nullptr) << active;
    EXPECT_EQ(TestStdString(saved->title), c.typed);
    app_state->quit = 0;
    app_lifecycle.run_loop.quit_requested = 0;
    app.Frame();
  }
}

}  // namespace
