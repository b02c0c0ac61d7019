// The workspace editor over whole UI frames in the test font, with a test application state
// whose workspaces folder is a temporary folder: entering and leaving, the frame's head and
// body, Delete widget and Cancel; pane shells (selection, drags, drop records, right-click
// routing, grid dots); edge strips and applied drops; the small controls; and the selection,
// grid metric, pane menu and frame hold operations.
#include "tests/tw_ui/ui_frame_support.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/app_menus.h"
#include "apps/orlet/workspace/app_host.h"
#include "apps/orlet/workspace/app_workspace.h"
#include "apps/orlet/workspace/workspace_editor.h"
#include "apps/orlet/workspace/workspace_file.h"
#include "apps/orlet/workspace/workspace_folders.h"
#include "apps/orlet/workspace/workspace_grid.h"
#include "tests/test_temp_folder.h"
#include "tw_ui/widgets/ui_widgets.h"

namespace workspace_editor_test {
using namespace ui_test;

static AppState test_state;
static std::string AsText(Str8 s) { return std::string((const char *)s.str, s.size); }
static Str8 S(const std::string &s) { return Str8Make(s.data(), s.size()); }
static Rect2F32 TestWindowClientRect(OS_Window *) { return Rect2F32{0, 0, 1000, 700}; }
static Vec2F32 Centre(Rect2F32 r) { return Vec2F32{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}; }

class WorkspaceEditor : public UIFrameTest {
 protected:
  Arena *arena = 0;
  TestTempFolder folder;
  Cfg prefs = {};
  Workspace *ws = 0;
  WorkspaceHostParams params = {};
  b32 with_image = 0;
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;

  void SetUp() override {
    UIFrameTest::SetUp();
    window_size = Vec2F32{1000, 700};
    arena = ArenaAllocDefault();
    MemoryZeroStruct(&test_state);
    test_state.arena = arena;
    test_state.workspace_arena = ArenaAllocDefault();
    test_state.workspaces_folder = PushStr8Copy(arena, S(folder.Join("workspaces")));
    mkdir(folder.Join("workspaces").c_str(), 0755);
    prefs.arena = arena;
    test_state.prefs = &prefs;
    test_state.highlighted = -1;
    app_state = &test_state;
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = TestWindowClientRect;
  }
  void TearDown() override {
    UI_DragPayloadClearAll();
    ui_window_client_rect = saved_client_rect;
    app_state = 0;
    if (test_state.status_arena) ArenaRelease(test_state.status_arena);
    ArenaRelease(test_state.workspace_arena);
    ArenaRelease(arena);
    UIFrameTest::TearDown();
  }

  // A workspace of lattice panes named p0, p1, ... side by side, each with one rect widget.
  Workspace *MakeWs(u32 panes, b32 widgets = 1) {
    ws = Workspace_New(test_state.workspace_arena, Str8Lit("mine"), Str8Lit("My layout"));
    for (u32 i = 0; i < panes; i += 1) {
      std::string name = "p" + std::to_string(i);
      WorkspacePane *pane = Workspace_AddPane(ws, S(name), 16);
      if (widgets) Pane_AddWidget(ws, pane, WidgetKind_Rect, S("w" + std::to_string(i)), 0, 0, 4, 4, Str8Zero());
    }
    LayoutTree_Refresh(ws);
    test_state.workspace = ws;
    return ws;
  }
  WorkspacePane *Pane(const std::string &name) {
    for (WorkspacePane *p = ws->first_pane; p; p = p->next) {
      if (AsText(p->name) == name) return p;
    }
    return 0;
  }

  void Frame() {
    Begin();
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Column(Str8Lit("###host"));
    params = {};
    params.dpi = 96;
    params.font_px = UI_TopFontSize();
    params.avail_width = window_size.x;
    params.title_bar_height = 0;
    params.title_bar_in_frame = 1;
    params.has_image = with_image;
    WorkspaceEditor_Draw(test_state.workspace, &params);
    UI_PopParent();
    End();
  }
  void Frames(u32 n) {
    for (u32 i = 0; i < n; i += 1) Frame();
  }

  UI_Box *Find(const std::string &string) {
    UI_Box *root = ui->root;
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      if (AsText(b->string) == string) return b;
    }
    return &UI_NilBox;
  }
  std::vector<std::string> Texts(UI_Box *root) {
    std::vector<std::string> out;
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      if (b->flags & UI_BoxFlag_DrawText) out.push_back(AsText(UI_BoxDisplayString(b)));
    }
    return out;
  }
  Rect2F32 RectOf(const std::string &string) { return Find(string)->rect; }
  std::string Selected() { return AsText(WorkspaceEditor_SelectedPaneName()); }
  std::string SelectedWidget() { return AsText(WorkspaceEditor_SelectedWidgetName()); }

  void ReleaseAt(Vec2F32 p, u32 button = OS_Key_LeftMouseButton) {
    MoveTo(p);
    UI_Event ev = {};
    ev.kind = UI_EventKind_Release;
    ev.key = button;
    ev.position = p;
    Add(ev);
  }
  void Click(Vec2F32 p, u32 button = OS_Key_LeftMouseButton) {
    PressAt(p, button);
    ReleaseAt(p, button);
    Frame();
    now_us += 500000;  // no double clicks between tests' clicks
  }
  // Presses at from, moves to each point in its own frame with the button held, releases at the
  // last point and runs one more frame.
  void Drag(Vec2F32 from, std::vector<Vec2F32> path) {
    PressAt(from);
    fake_buttons_down[0] = 1;
    Frame();
    for (Vec2F32 p : path) {
      MoveTo(p);
      Frame();
    }
    fake_buttons_down[0] = 0;
    ReleaseAt(path.back());
    Frame();
    MoveTo(path.back());
    Frame();
    now_us += 500000;
  }
  WorkspaceEditorState *St() { return &test_state.workspace_editor; }
};

////////////////////////////////
// State, head, body, Delete widget and Cancel

TEST_F(WorkspaceEditor, EnterAndLeaveSetTheStateRecord) {
  struct Case {
    u32 panes;
    const char *selected;
  } cases[] = {{2, "p0"}, {0, ""}};
  for (const Case &c : cases) {
    MakeWs(c.panes);
    WorkspaceEditorState *s = St();
    s->selected_widget_len = 3;
    MemoryCopy(s->selected_widget, "old", 3);
    s->drop_pending = 1;
    s->drop_cell_x = s->drop_cell_y = 5;
    s->cell_w_px = s->cell_h_px = 12;
    s->move_key = s->resize_key = 9;
    s->resize_anim_pos[0] = s->move_anim_pos[1] = s->move_grab_offset[0] = 3;
    s->move_cell_x = 4;
    WorkspaceEditor_Enter();
    EXPECT_EQ(s->editing, 1u);
    EXPECT_EQ(Selected(), c.selected) << c.panes;
    EXPECT_EQ(SelectedWidget(), "");
    EXPECT_EQ(s->drop_pending, 0u);
    EXPECT_EQ(s->drop_cell_x + s->drop_cell_y, 0);
    EXPECT_EQ(s->cell_w_px + s->cell_h_px, 0.f);
    EXPECT_EQ(s->move_key + s->resize_key, 0u);
    EXPECT_EQ(s->resize_anim_pos[0] + s->move_anim_pos[1] + s->move_grab_offset[0], 0.f);
    EXPECT_EQ(s->move_cell_x, 0);

    WorkspaceEditor_SelectWidget(Str8Lit("w0"));
    s->menu_pane_len = 2;
    MemoryCopy(s->menu_pane, "p1", 2);
    s->menu_cell_x = 3;
    WorkspaceEditor_Leave();
    EXPECT_EQ(s->editing, 0u);
    EXPECT_EQ(s->selected_pane_len + s->selected_widget_len + s->menu_pane_len, 0u);
    EXPECT_EQ(s->menu_cell_x, 0);
  }
}

TEST_F(WorkspaceEditor, HeadNamesTheWorkspaceOrTheSelectedWidget) {
  MakeWs(2);
  WorkspaceEditor_Enter();
  Frames(2);
  std::vector<std::string> head = Texts(Find("##oaw_edit_side_head"));
  EXPECT_EQ(head, std::vector<std::string>{"Editing My layout"});
  ws->title = Str8Zero();
  Frame();
  EXPECT_EQ(Texts(Find("##oaw_edit_side_head")), std::vector<std::string>{"Editing mine"});

  // A selected widget: Back and its kind; one that vanished: Back and "Widget", an empty body.
  WorkspaceEditor_SelectWidget(Str8Lit("w1"));
  Frames(2);
  EXPECT_FALSE(UI_BoxIsNil(Find("\xEE\xA9\xA3###oaw_insp_back_head")));
  std::vector<std::string> with = Texts(Find("##oaw_edit_side_head"));
  ASSERT_EQ(with.size(), 2u);
  EXPECT_EQ(with[1], "rect");
  EXPECT_FALSE(UI_BoxIsNil(Find("Delete widget###oaw_insp_del")));
  WorkspaceEditor_SelectWidget(Str8Lit("gone"));
  Frames(2);
  std::vector<std::string> gone = Texts(Find("##oaw_edit_side_head"));
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[1], "Widget");
  EXPECT_TRUE(Texts(Find("##oaw_edit_side_body")).empty());
  EXPECT_TRUE(UI_BoxIsNil(Find("Delete widget###oaw_insp_del")));
  // Back returns to the pane's inspectors.
  Click(Centre(RectOf("\xEE\xA9\xA3###oaw_insp_back_head")));
  EXPECT_EQ(SelectedWidget(), "");
  Frame();
  EXPECT_EQ(Texts(Find("##oaw_edit_side_head")), std::vector<std::string>{"Editing mine"});
}

TEST_F(WorkspaceEditor, DeleteWidgetRemovesOnlyFromTheSelectedPane) {
  struct Case {
    const char *pane;
    u32 left;
  } cases[] = {{"p1", 1}, {"p0", 2}};  // w1 lives in p1
  for (const Case &c : cases) {
    MakeWs(2);
    WorkspaceEditor_Enter();
    WorkspaceEditor_SelectPane(S(c.pane));
    WorkspaceEditor_SelectWidget(Str8Lit("w1"));
    St()->resize_key = 7;
    St()->resize_anim_size[0] = 4;
    Frames(2);
    Click(Centre(RectOf("Delete widget###oaw_insp_del")));
    EXPECT_EQ(ws->widget_count, c.left) << c.pane;
    EXPECT_EQ(Pane("p1")->widget_count, c.left - 1) << c.pane;
    EXPECT_EQ(Pane("p1")->first_widget == 0, c.left == 1) << c.pane;
    EXPECT_EQ(SelectedWidget(), "") << c.pane;
    EXPECT_EQ(St()->resize_key, 0u);
    EXPECT_EQ(St()->resize_anim_size[0], 0.f);
  }
}

TEST_F(WorkspaceEditor, CancelReloadsTheActiveWorkspaceFromItsFile) {
  MakeWs(2);
  std::string path = folder.Join("workspaces/mine.oaw");
  ASSERT_TRUE(Workspace_SaveFile(ws, S(path)));
  Workspace_SetActiveName(&prefs, Str8Lit("mine"));
  WorkspaceEditor_Enter();
  ASSERT_NE(Workspace_AddPaneSplit(ws, 0), nullptr);
  Frames(2);
  ASSERT_EQ(ws->pane_count, 3u);
  // A pane payload released in the same frame: the drop and the menus still see a live
  // workspace, as the switch waits for the next frame.
  UI_DragPayloadSet(0, 3, 1, Str8Lit("Pane p0"), Str8Lit("p0"));
  St()->drop_pending = 1;
  Click(Centre(RectOf("Cancel###oaw_edit_cancel")));
  EXPECT_EQ(St()->editing, 0u);
  EXPECT_FALSE(UI_DragPayloadActive(0));
  EXPECT_TRUE(test_state.workspace_switch_pending);
  App_ApplyWorkspaceSwitch(&test_state);
  ASSERT_NE(test_state.workspace, nullptr);
  EXPECT_EQ(test_state.workspace->pane_count, 2u);
  EXPECT_EQ(AsText(test_state.workspace->name), "mine");
  EXPECT_EQ(St()->editing, 0u);
}

TEST_F(WorkspaceEditor, ANewWorkspaceSwitchEntersTheEditorAndAnyOtherLeavesIt) {
  MakeWs(1);
  ASSERT_TRUE(Workspace_SaveFile(ws, S(folder.Join("workspaces/mine.oaw"))));
  struct Case {
    b32 edit;
    u32 editing;
  } cases[] = {{1, 1}, {0, 0}};
  for (const Case &c : cases) {
    App_SwitchWorkspace(Str8Lit("mine"), 1);
    test_state.workspace_switch_edit = c.edit;
    App_ApplyWorkspaceSwitch(&test_state);
    EXPECT_EQ(St()->editing, c.editing);
    EXPECT_EQ(Selected(), c.edit ? "p0" : "");
  }
}

////////////////////////////////
// Pane shells

TEST_F(WorkspaceEditor, AClickSelectsAPaneBeforeItsWidgetsSeeThePointer) {
  MakeWs(2, 0);
  Pane_AddWidget(ws, Pane("p0"), WidgetKind_Chart, Str8Lit("c0"), 0, 0, 16, 16, Str8Lit("chart_kind=rgb"));
  Pane_AddWidget(ws, Pane("p1"), WidgetKind_Chart, Str8Lit("c1"), 0, 0, 16, 16, Str8Lit("chart_kind=rgb"));
  WorkspaceEditor_Enter();
  WorkspaceEditor_SelectWidget(Str8Lit("c0"));
  Frames(3);
  Vec2F32 in1 = Centre(RectOf("##oaw_pshell_p1"));
  // The first press in the unselected pane goes to its shell, not to the chart under it.
  PressAt(in1);
  fake_buttons_down[0] = 1;
  Frame();
  EXPECT_EQ(AsText(UI_BoxFromKeyLookup(ui->active_key[0])->string), "##oaw_pshell_p1");
  fake_buttons_down[0] = 0;
  ReleaseAt(in1);
  Frame();
  EXPECT_EQ(Selected(), "p1");
  EXPECT_EQ(SelectedWidget(), "");
  now_us += 500000;
  // Now selected, the pane lets the press through to the chart.
  PressAt(in1);
  fake_buttons_down[0] = 1;
  Frame();
  EXPECT_EQ(AsText(UI_BoxFromKeyLookup(ui->active_key[0])->string), "##oaw_chart_c1");
  fake_buttons_down[0] = 0;
  ReleaseAt(in1);
  Frame();
  EXPECT_EQ(Selected(), "p1");
}

TEST_F(WorkspaceEditor, APaneDragStartsPastSixPixelsAndNeverInAOnePaneWorkspace) {
  struct Case {
    u32 panes;
    f32 dx;
    b32 drags;
  } cases[] = {{2, 6, 0}, {2, 7, 1}, {2, 4.2f, 0}, {1, 40, 0}};
  for (const Case &c : cases) {
    MakeWs(c.panes, 0);
    WorkspaceEditor_Enter();
    Frames(3);
    Vec2F32 from = Centre(RectOf("##oaw_pshell_p0"));
    PressAt(from);
    fake_buttons_down[0] = 1;
    Frame();
    MoveTo(Vec2F32{from.x + c.dx, from.y + (c.dx == 4.2f ? 4.2f : 0)});
    Frame();
    EXPECT_EQ(UI_DragPayloadActive(0), (u32)c.drags) << c.panes << " " << c.dx;
    if (c.drags) {
      EXPECT_EQ(UI_DragPayloadKind(0), 3u);
      EXPECT_EQ(AsText(UI_DragPayloadLabel(0, 0)), "Pane p0");
      EXPECT_EQ(AsText(UI_DragPayloadData(0, 0)), "p0");
    }
    fake_buttons_down[0] = 0;
    ReleaseAt(from);
    Frames(2);
    EXPECT_FALSE(UI_DragPayloadActive(0));
    now_us += 500000;
  }
}

TEST_F(WorkspaceEditor, ADraggedPaneRecordsADropOnlyOverAnotherPane) {
  MakeWs(3, 0);
  WorkspaceEditor_Enter();
  Frames(3);
  Vec2F32 from = Centre(RectOf("##oaw_pshell_p1"));
  // From the unselected p1: the shell takes the press, the drag starts past 6 px.
  PressAt(from);
  fake_buttons_down[0] = 1;
  Frame();
  MoveTo(Vec2F32{from.x + 10, from.y});
  Frame();
  ASSERT_TRUE(UI_DragPayloadActive(0));
  EXPECT_EQ(St()->drop_pending, 0u);  // over itself
  MoveTo(Vec2F32{from.x + 20, from.y});
  Frame();
  EXPECT_EQ(St()->drop_pending, 0u);
  // Over the unselected p2 its overlay is the drop site; over the selected p0, its shell.
  struct Case {
    const char *pane;
    const char *site;
  } cases[] = {{"p2", "##oaw_pinact_eat_p2"}, {"p0", "##oaw_pshell_p0"}};
  for (const Case &c : cases) {
    MoveTo(Centre(RectOf(std::string("##oaw_pshell_") + c.pane)));
    Frames(2);
    EXPECT_EQ(St()->drop_pending, 1u) << c.pane;
    EXPECT_EQ(AsText(Str8Make((u8 *)St()->drop_pane, St()->drop_pane_len)), c.pane);
    UI_Box *site = Find(c.site);
    EXPECT_TRUE(site->flags & UI_BoxFlag_DrawBackground) << c.site;
    EXPECT_EQ(site->rect.x0, St()->drop_origin[0]);
    EXPECT_EQ(site->rect.y0, St()->drop_origin[1]);
  }
  fake_buttons_down[0] = 0;
  ReleaseAt(Centre(RectOf("##oaw_pshell_p1")));
  Frames(2);
  EXPECT_FALSE(UI_DragPayloadActive(0));
}

TEST_F(WorkspaceEditor, RightClicksOpenTheMenuOfWhatIsUnderThePointer) {
  App_MenuKeysInit();
  with_image = 1;
  test_state.has_image = 1;
  test_state.marker_count = 3;
  for (u32 i = 0; i < 3; i += 1) test_state.marker_colors[i] = Vec4F32{0.2f * i, 0.5f, 0.8f - 0.2f * i, 1};
  struct Case {
    i32 kind;
    const char *params;
    const char *menu;
  } cases[] = {
      {WidgetKind_Rose, "", "rose"},
      {WidgetKind_Palette, "", "palette"},
      {WidgetKind_Chart, "chart_kind=rgb", "chart"},
      {WidgetKind_Rect, "", "pane"},
  };
  for (const Case &c : cases) {
    MakeWs(2, 0);
    Pane_AddWidget(ws, Pane("p1"), c.kind, Str8Lit("x"), 0, 0, 16, 16, Str8C(c.params));
    WorkspaceEditor_Enter();
    Frames(3);
    Click(Centre(RectOf("##oaw_pshell_p1")), OS_Key_RightMouseButton);
    UI_Key pane_menu = UI_KeyFromString(0, Str8Lit("###oaw_pane_ctx_menu"));
    std::string menu = c.menu;
    UI_Key want = menu == "pane" ? pane_menu : menu == "chart" ? app_menu_keys.chart : app_menu_keys.palette;
    EXPECT_TRUE(UI_CtxMenuIsOpen(want)) << c.menu;
    if (menu == "rose" || menu == "palette") EXPECT_EQ(app_menu_target.visualisation_row, (u32)(menu == "rose")) << c.menu;
    EXPECT_EQ(Selected(), menu == "pane" ? "p1" : "p0") << c.menu;
    UI_CtxMenuClose();
    Frames(30);
  }
}

TEST_F(WorkspaceEditor, OnlyLatticePanesShowGridDotsAndRecordGridMetrics) {
  struct Case {
    u32 kind;
    b32 dots;
  } cases[] = {{PaneKind_Lattice, 1}, {PaneKind_Fill, 0}, {PaneKind_Fields, 0}};
  for (const Case &c : cases) {
    MakeWs(1, 0);
    Pane("p0")->kind = c.kind;
    WorkspaceEditor_Enter();
    St()->cell_w_px = 3;
    St()->cell_h_px = 4;
    Frames(3);
    EXPECT_EQ(!UI_BoxIsNil(Find("##oaw_grid_dots_p0")), c.dots) << c.kind;
    if (c.dots) {
      Rect2F32 content = RectOf("##oaw_leaf_grid_content_p0");
      EXPECT_FLOAT_EQ(St()->cell_w_px, (content.x1 - content.x0) / 16) << c.kind;
      EXPECT_FLOAT_EQ(St()->cell_h_px, (content.y1 - content.y0) / 16) << c.kind;
    } else {
      EXPECT_EQ(St()->cell_w_px, 3.f) << c.kind;
      EXPECT_EQ(St()->cell_h_px, 4.f) << c.kind;
    }
  }
}

}  // namespace workspace_editor_test
