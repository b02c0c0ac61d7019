// The workspace editor over whole UI frames in the test font, with a test application state
// whose workspaces folder is a temporary folder: entering and leaving, the frame's head and
// body, Delete widget and Cancel; pane shells (selection, drags, drop records, right-click
// routing, grid dots); edge strips and applied drops; the small controls; and the selection,
// grid metric, pane menu and frame hold operations.
#include "tests/tw_ui/ui_frame_support.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/palette/rose_widget.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/workspace/host.h"
#include "apps/orlet/workspace/workspaces.h"
#include "apps/orlet/workspace/editor/editor.h"
#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/model/grid.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tests/test_temp_folder.h"
#include "tests/tw_draw/draw_test_helpers.h"
#include "tw_ui/widgets/ui_widgets.h"

namespace workspace_editor_test {
using namespace ui_test;

// One record shared by the tests in this process, so SetUp zeroes it before each test and no test
// can count on values from an earlier one.
static AppState test_state;
static std::string AsText(Str8 s) { return std::string((const char *)s.str, s.size); }
// The result points at the string's own bytes, with no arena to copy into. With a temporary
// argument it is good only until the end of that statement, which is why SetUp copies the folder
// path with PushStr8Copy.
static Str8 S(const std::string &s) { return Str8Make(s.data(), s.size()); }
// Stands in for the platform's window query through the ui_window_client_rect pointer. It keeps
// answering 1000 x 700 even in the frame hold test, which resizes by changing window_size alone.
static Rect2F32 TestWindowClientRect(OS_Window *) { return Rect2F32{0, 0, 1000, 700}; }
static Vec2F32 Centre(Rect2F32 r) { return Vec2F32{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}; }

// Fixture that plays the application around the editor. A test builds a workspace with MakeWs,
// enters the editor, runs frames until the boxes have rectangles, looks these up by box string,
// queues input and runs further frames that consume it. Positions must come from RectOf after at
// least one laid-out frame, and again after anything that moves the panes.
class WorkspaceEditor : public UIFrameTest {
 protected:
  Arena *arena = 0;
  TestTempFolder folder;
  Cfg prefs = {};
  // The workspace MakeWs built last. Frame draws the one in test_state instead, and the two can
  // part once App_ApplyWorkspaceSwitch has run, so tests that reload read the state's pointer.
  Workspace *ws = 0;
  WorkspaceHostParams params = {};
  // Frame copies this into params.has_image. Tests that need an image also set has_image in the
  // document state, as the two are separate flags.
  b32 with_image = 0;
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;

  void SetUp() override {
    UIFrameTest::SetUp();
    window_size = Vec2F32{1000, 700};
    arena = ArenaAllocDefault();
    // The wipe has to come before TestApp_AttachAreas: the area pointers used on the following
    // lines live in this record and would be zeroed with it.
    MemoryZeroStruct(&test_state);
    TestApp_AttachAreas(&test_state);
    test_state.arena = arena;
    // Workspaces get an arena of their own, apart from the one that holds the folder path and the
    // preferences. TearDown releases whichever arena the state holds at that time.
    test_state.workspaces->workspace_arena = ArenaAllocDefault();
    test_state.workspaces->workspaces_folder = PushStr8Copy(arena, S(folder.Join("workspaces")));
    mkdir(folder.Join("workspaces").c_str(), 0755);
    prefs.arena = arena;
    test_state.preferences->prefs = &prefs;
    test_state.palette->highlighted = -1;
    app_state = &test_state;
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = TestWindowClientRect;
  }
  // Undoes SetUp in reverse. Drag payloads and the client rectangle pointer live outside
  // test_state, so zeroing the record in the next SetUp would not reset them. The arenas go last,
  // after app_state no longer points at a record that refers to them.
  void TearDown() override {
    UI_DragPayloadClearAll();
    ui_window_client_rect = saved_client_rect;
    app_state = 0;
    // SetUp makes no status arena itself, so the pointer may still be null here.
    if (test_state.document->status_arena) ArenaRelease(test_state.document->status_arena);
    ArenaRelease(test_state.workspaces->workspace_arena);
    ArenaRelease(arena);
    UIFrameTest::TearDown();
  }

  // A workspace of lattice panes named p0, p1, ... side by side, each with one rect widget.
  Workspace *MakeWs(u32 panes, b32 widgets = 1) {
    // May be called again within a test, as the case loops do: each call makes a fresh workspace
    // in the same arena and puts it in the state, and the earlier ones stay in memory until the
    // arena is released. Editor state is not touched, so a loop calls WorkspaceEditor_Enter again
    // where it needs a clean record.
    ws = Workspace_New(test_state.workspaces->workspace_arena, Str8Lit("mine"), Str8Lit("My layout"));
    for (u32 i = 0; i < panes; i += 1) {
      std::string name = "p" + std::to_string(i);
      WorkspacePane *pane = Workspace_AddPane(ws, S(name), 16);
      if (widgets) Pane_AddWidget(ws, pane, WidgetKind_Rect, S("w" + std::to_string(i)), 0, 0, 4, 4, Str8Zero());
    }
    // Runs after the last pane is added, since the tests read layout_root and expect a tree that
    // covers the panes; with two panes the root is a split.
    LayoutTree_Refresh(ws);
    test_state.workspaces->workspace = ws;
    return ws;
  }
  // Returns null for an unknown name. The tests dereference the result directly, so they must ask
  // for panes that MakeWs made.
  WorkspacePane *Pane(const std::string &name) {
    for (WorkspacePane *p = ws->first_pane; p; p = p->next) {
      if (AsText(p->name) == name) return p;
    }
    return 0;
  }

  // One whole application frame: input queued so far is taken in by Begin, the editor is built
  // inside a host column, End lays it out, and the rectangles are recorded for the following
  // frame.
  void Frame() {
    Begin();
    // The host takes 100 percent of its parent on both axes, so the editor's rectangles follow
    // window_size. Both sizes are set just ahead of the column they are meant for.
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Column(Str8Lit("###host"));
    // Rebuilt from nothing on each frame, so a change a test makes to window_size or with_image
    // takes effect on the next Frame.
    params = {};
    params.dpi = 96;
    params.font_px = UI_TopFontSize();
    params.avail_width = window_size.x;
    params.title_bar_height = 0;
    params.title_bar_in_frame = 1;
    params.has_image = with_image;
    WorkspaceEditor_Draw(test_state.workspaces->workspace, &params);
    UI_PopParent();
    // A pane menu body, as the pane context menus would build it, keeps an opened menu open.
    if (UI_ContextMenu(UI_KeyFromString(0, Str8Lit("###oaw_pane_ctx_menu")))) {
      UI_LabelText(Str8Lit("item"));
      UI_ContextMenuEnd();
    }
    End();
    // The application frame records the editor's rectangles after layout.
    WorkspaceEditor_RecordFrameRects(UI_BoxFromKeyLookup(UI_KeyFromString(area->key, Str8Lit("###host"))));
  }
  // Tests run two or three frames before reading rectangles, because a box built for the first
  // time has no earlier layout to be hit-tested or measured against.
  void Frames(u32 n) {
    for (u32 i = 0; i < n; i += 1) Frame();
  }

  UI_Box *Find(const std::string &string) {
    // Walks the tree in pre-order and returns the first box whose full string matches, including
    // the part after the hash marks. A miss gives the nil box, not null, so callers can read its
    // rect or flags without a check but must use UI_BoxIsNil to tell whether the box exists.
    UI_Box *root = ui->root;
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      if (AsText(b->string) == string) return b;
    }
    return &UI_NilBox;
  }
  // Collects display strings in tree order, counting the root itself. A nil root gives an empty
  // list, so an empty result alone does not tell a box without text from a box that is absent.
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

  // Only queues the events. Nothing reacts until the next Frame, which lets a test put a press, a
  // release and other state into the same frame.
  void ReleaseAt(Vec2F32 p, u32 button = OS_Key_LeftMouseButton) {
    MoveTo(p);
    UI_Event ev = {};
    ev.kind = UI_EventKind_Release;
    ev.key = button;
    ev.position = p;
    Add(ev);
  }
  void Click(Vec2F32 p, u32 button = OS_Key_LeftMouseButton) {
    // Press and release are both queued ahead of a single Frame, so the editor sees the whole
    // click at once. fake_buttons_down stays 0, unlike in Drag, where the button has to read as
    // held between frames.
    PressAt(p, button);
    ReleaseAt(p, button);
    Frame();
    now_us += 500000;  // no double clicks between tests' clicks
  }
  // Presses at from, moves to each point in its own frame with the button held, releases at the
  // last point and runs one more frame.
  void Drag(Vec2F32 from, std::vector<Vec2F32> path) {
    PressAt(from);
    // The press event and the held state are separate inputs: the event starts the press, and this
    // flag is what says in later frames that the button is still down. It is cleared before the
    // release is queued so that the two agree.
    fake_buttons_down[0] = 1;
    Frame();
    for (Vec2F32 p : path) {
      MoveTo(p);
      Frame();
    }
    fake_buttons_down[0] = 0;
    // The path must have at least one point, as back() on an empty vector is undefined.
    ReleaseAt(path.back());
    Frame();
    MoveTo(path.back());
    Frame();
    now_us += 500000;
  }
  WorkspaceEditorState *St() { return &test_state.workspaces->workspace_editor; }
};

////////////////////////////////
// State, head, body, Delete widget and Cancel

TEST_F(WorkspaceEditor, EnterAndLeaveSetTheStateRecord) {
  // The second case has no panes at all, so entering must cope with having no first pane to select
  // and leave the selected name empty.
  struct Case {
    u32 panes;
    const char *selected;
  } cases[] = {{2, "p0"}, {0, ""}};
  for (const Case &c : cases) {
    MakeWs(c.panes);
    WorkspaceEditorState *s = St();
    // Fills the record with leftovers from an imagined earlier session, which Enter has to wipe.
    // Names are kept as bytes plus a length, so both are set by hand.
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
    // The planted values are positive, so a sum shows any that survive: 5 + 5 if both cell
    // coordinates stay, 5 if one does, and 0 only when both were reset.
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
    // Checks the lengths only; the bytes of the old names may remain in the buffers.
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
  // With an empty title the head falls back to the workspace's name, "mine".
  ws->title = Str8Zero();
  Frame();
  EXPECT_EQ(Texts(Find("##oaw_edit_side_head")), std::vector<std::string>{"Editing mine"});

  // A selected widget: Back and its kind; one that vanished: Back and "Widget", an empty body.
  WorkspaceEditor_SelectWidget(Str8Lit("w1"));
  Frames(2);
  EXPECT_FALSE(UI_BoxIsNil(Find("\xEE\xA9\xA3###oaw_insp_back_head")));
  // Enter selected p0 while w1 lives in p1, yet the head still finds its kind. The second text is
  // that kind, "rect", and not the widget's name.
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
  // The head is built from the selection as it stands when the frame is drawn, so one more frame
  // shows the workspace title again.
  Frame();
  EXPECT_EQ(Texts(Find("##oaw_edit_side_head")), std::vector<std::string>{"Editing mine"});
}

// The head and the Delete button work for a widget of another pane, but the deletion looks only in
// the selected one. With p1 selected w1 goes and one widget is left; with p0 selected both stay.
// The widget selection and the resize state are cleared in either case.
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
    // p0 keeps its own widget throughout, so p1 holds one fewer than the workspace total: 1 - 1 =
    // 0 after the deletion, 2 - 1 = 1 without it.
    EXPECT_EQ(Pane("p1")->widget_count, c.left - 1) << c.pane;
    EXPECT_EQ(Pane("p1")->first_widget == 0, c.left == 1) << c.pane;
    EXPECT_EQ(SelectedWidget(), "") << c.pane;
    EXPECT_EQ(St()->resize_key, 0u);
    EXPECT_EQ(St()->resize_anim_size[0], 0.f);
  }
}

TEST_F(WorkspaceEditor, CancelReloadsTheActiveWorkspaceFromItsFile) {
  MakeWs(2);
  // The file name has to be the workspace's name plus the extension, inside workspaces_folder,
  // because the reload starts from the active name and not from this path.
  std::string path = folder.Join("workspaces/mine.oaw");
  ASSERT_TRUE(Workspace_SaveFile(ws, S(path)));
  Workspace_SetActiveName(&prefs, Str8Lit("mine"));
  WorkspaceEditor_Enter();
  // The third pane exists only in memory. The file still has two, and that difference is what
  // shows later that Cancel reloaded instead of keeping the edits.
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
  EXPECT_TRUE(test_state.workspaces->workspace_switch_pending);
  // The fixture's Frame does not apply pending switches, so the test does it by hand, as a step
  // between frames.
  App_ApplyWorkspaceSwitch(&test_state);
  // Read through the state: ws still refers to the workspace from before the reload.
  ASSERT_NE(test_state.workspaces->workspace, nullptr);
  EXPECT_EQ(test_state.workspaces->workspace->pane_count, 2u);
  EXPECT_EQ(AsText(test_state.workspaces->workspace->name), "mine");
  EXPECT_EQ(St()->editing, 0u);
}

TEST_F(WorkspaceEditor, ANewWorkspaceSwitchEntersTheEditorAndAnyOtherLeavesIt) {
  MakeWs(1);
  ASSERT_TRUE(Workspace_SaveFile(ws, S(folder.Join("workspaces/mine.oaw"))));
  struct Case {
    b32 edit;
    // The order of the cases matters. The first leaves the editor open, so the second shows that a
    // switch without the edit flag really closes it.
    u32 editing;
  } cases[] = {{1, 1}, {0, 0}};
  for (const Case &c : cases) {
    App_SwitchWorkspace(Str8Lit("mine"), 1);
    // The flag is set after the switch is requested and before it is applied, since applying is
    // the step that acts on it.
    test_state.workspaces->workspace_switch_edit = c.edit;
    App_ApplyWorkspaceSwitch(&test_state);
    EXPECT_EQ(St()->editing, c.editing);
    EXPECT_EQ(Selected(), c.edit ? "p0" : "");
  }
}

////////////////////////////////
// Pane shells

TEST_F(WorkspaceEditor, AClickSelectsAPaneBeforeItsWidgetsSeeThePointer) {
  MakeWs(2, 0);
  // The charts cover the whole 16 x 16 lattice, so the centre of a pane is over a chart and a
  // press that got past the editor would land on it.
  Pane_AddWidget(ws, Pane("p0"), WidgetKind_Chart, Str8Lit("c0"), 0, 0, 16, 16, Str8Lit("chart_kind=rgb"));
  Pane_AddWidget(ws, Pane("p1"), WidgetKind_Chart, Str8Lit("c1"), 0, 0, 16, 16, Str8Lit("chart_kind=rgb"));
  WorkspaceEditor_Enter();
  // A widget of p0 is selected to begin with, so the click on p1 has to clear the widget selection
  // as well as move the pane selection.
  WorkspaceEditor_SelectWidget(Str8Lit("c0"));
  Frames(3);
  Vec2F32 in1 = Centre(RectOf("##oaw_pshell_p1"));
  // The first press in the unselected pane goes to its shell, not to the chart under it.
  PressAt(in1);
  fake_buttons_down[0] = 1;
  Frame();
  // active_key[0] is the box that holds the left button. It is read while the button is down,
  // since the release gives it up.
  EXPECT_EQ(AsText(UI_BoxFromKeyLookup(ui->active_key[0])->string), "##oaw_pshell_p1");
  fake_buttons_down[0] = 0;
  ReleaseAt(in1);
  Frame();
  EXPECT_EQ(Selected(), "p1");
  EXPECT_EQ(SelectedWidget(), "");
  now_us += 500000;
  // Now selected, the pane keeps the press too: in edit mode a press on a pane is the editor's.
  PressAt(in1);
  fake_buttons_down[0] = 1;
  Frame();
  // Once the pane is selected its shell no longer takes the press; the pane's content box does,
  // still ahead of the chart inside it.
  EXPECT_EQ(AsText(UI_BoxFromKeyLookup(ui->active_key[0])->string), "##oaw_leaf_grid_content_p1");
  fake_buttons_down[0] = 0;
  ReleaseAt(in1);
  Frame();
  EXPECT_EQ(Selected(), "p1");
}

// A selected rose pane: a drag or a wheel over any dial leaves the rose's settings alone (a drag
// becomes a pane drag), and a right press still opens the rose's own menu.
TEST_F(WorkspaceEditor, ASelectedRosePaneKeepsThePointerFromTheRose) {
  // The menu keys are compared at the end of the test, so they have to be set up before any frame
  // builds a menu.
  App_MenuKeysInit();
  with_image = 1;
  test_state.document->has_image = 1;
  test_state.palette->marker_count = 3;
  for (u32 i = 0; i < 3; i += 1) test_state.palette->marker_colors[i] = Vec4F32{0.2f * i, 0.5f, 0.8f - 0.2f * i, 1};
  enum { Top, Right, Bottom, Left };
  struct Case {
    const char *what;
    int dial;
    b32 wheel;
    f32 amount;  // pixels dragged along the dial, or wheel delta
  } cases[] = {
      {"drag the animation dial", Top, 0, 60},   {"drag the animation dial back", Top, 0, -60},
      {"wheel on the animation dial", Top, 1, -120}, {"wheel on the animation dial up", Top, 1, 120},
      {"drag the chroma dial", Right, 0, 60},    {"wheel on the count dial", Bottom, 1, -120},
      {"drag the dither dial", Left, 0, 60},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // rose_settings is a global outside test_state, so SetUp does not reset it. Each case starts
    // from the same values, and the end of the test puts them back for the tests that follow.
    rose_settings = RoseSettings{0.1f, 0.04f, 0, 0, 0, 0, 0, 0, 0, 0};
    MakeWs(2, 0);
    Pane_AddWidget(ws, Pane("p1"), WidgetKind_Rose, Str8Lit("x"), 0, 0, 16, 16, Str8Zero());
    WorkspaceEditor_Enter();
    WorkspaceEditor_SelectPane(Str8Lit("p1"));
    Frames(3);
    RoseSettings before = rose_settings;  // the chroma snapped to its step
    UI_Box *rose = Find("#####oaw_rose_x_rose_arcs");
    ASSERT_FALSE(UI_BoxIsNil(rose));
    Rect2F32 r = rose->rect;
    RoseGeometry g = Rose_Geometry(r.x1 - r.x0, r.y1 - r.y0, UI_TopFontSize());
    Vec2F32 centre = Centre(r);
    f32 in = 0.7f * g.radius;  // inside the dial's quarter, clear of the pane's edge
    // The four dials sit on the four sides of the rose. y grows downwards, so the top dial is at
    // centre.y - in.
    Vec2F32 on = c.dial == Top      ? Vec2F32{centre.x, centre.y - in}
                 : c.dial == Right  ? Vec2F32{centre.x + in, centre.y}
                 : c.dial == Bottom ? Vec2F32{centre.x, centre.y + in}
                                    : Vec2F32{centre.x - in, centre.y};
    if (c.wheel) {
      WheelAt(on, c.amount);
      Frames(2);
    } else {
      // Drags run along the dial: sideways on the top and bottom ones, up or down on the left and
      // right ones.
      Vec2F32 along = c.dial == Top || c.dial == Bottom ? Vec2F32{c.amount, 0} : Vec2F32{0, c.amount};
      PressAt(on);
      fake_buttons_down[0] = 1;
      Frame();
      EXPECT_EQ(AsText(UI_BoxFromKeyLookup(ui->active_key[0])->string), "##oaw_leaf_grid_content_p1");
      // Half the way is 30 px, already past the 6 px at which a pane drag starts; the second move
      // then carries on with the drag under way.
      MoveTo(Vec2F32{on.x + along.x / 2, on.y + along.y / 2});
      Frame();
      MoveTo(Vec2F32{on.x + along.x, on.y + along.y});
      Frame();
      EXPECT_TRUE(UI_DragPayloadActive(0));  // the drag moves the pane
      fake_buttons_down[0] = 0;
      ReleaseAt(Vec2F32{on.x + along.x, on.y + along.y});
      Frames(2);
      // Payloads outlive the workspace of a case, so a leftover one would make the next case start
      // in the middle of a drag.
      UI_DragPayloadClearAll();
    }
    EXPECT_EQ(rose_settings.animate, 0.f);
    EXPECT_EQ(rose_settings.chroma, before.chroma);
    EXPECT_EQ(rose_settings.dither, before.dither);
    EXPECT_EQ(rose_settings.count_set_by_user, 0u);
    EXPECT_EQ(Selected(), "p1");
    now_us += 500000;
  }
  // The rose's menu on a right press, with its "Visualization" row.
  Click(Centre(RectOf("#####oaw_rose_x_rose_arcs")), OS_Key_RightMouseButton);
  EXPECT_TRUE(UI_CtxMenuIsOpen(app_menu_keys.palette));
  EXPECT_EQ(app_menu_target.visualisation_row, 1u);
  UI_CtxMenuClose();
  // Gives the closed menu time to fade out, as a fading menu still affects how pointer events are
  // routed.
  Frames(30);
  rose_settings = RoseSettings{0.1f, 0.04f, 0, 0, 0, 0, 0, 0, 0, 0};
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
      // The payload carries the kind 3, a label for display and the bare pane name as data; the
      // name identifies which pane is moving.
      EXPECT_EQ(UI_DragPayloadKind(0), 3u);
      EXPECT_EQ(AsText(UI_DragPayloadLabel(0, 0)), "Pane p0");
      EXPECT_EQ(AsText(UI_DragPayloadData(0, 0)), "p0");
    }
    fake_buttons_down[0] = 0;
    // Released where the press began, over the dragged pane itself, so the drag ends without
    // changing the layout.
    ReleaseAt(from);
    Frames(2);
    EXPECT_FALSE(UI_DragPayloadActive(0));
    now_us += 500000;
  }
}

TEST_F(WorkspaceEditor, ADraggedPaneRecordsADropOnlyOverAnotherPane) {
  // Three panes cover the three roles: p0 is selected by Enter, p1 is dragged and p2 is neither,
  // so both kinds of drop site appear.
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
    // The recorded origin is the top-left corner of the site's rectangle.
    EXPECT_EQ(site->rect.x0, St()->drop_origin[0]);
    EXPECT_EQ(site->rect.y0, St()->drop_origin[1]);
  }
  fake_buttons_down[0] = 0;
  // Letting go over p1, the pane being dragged, ends the drag with no swap.
  ReleaseAt(Centre(RectOf("##oaw_pshell_p1")));
  Frames(2);
  EXPECT_FALSE(UI_DragPayloadActive(0));
}

TEST_F(WorkspaceEditor, RightClicksOpenTheMenuOfWhatIsUnderThePointer) {
  App_MenuKeysInit();
  with_image = 1;
  test_state.document->has_image = 1;
  test_state.palette->marker_count = 3;
  for (u32 i = 0; i < 3; i += 1) test_state.palette->marker_colors[i] = Vec4F32{0.2f * i, 0.5f, 0.8f - 0.2f * i, 1};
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
    // The rose and the palette open the same menu key. What tells them apart is visualisation_row
    // in the menu target, 1 for the rose and 0 for the palette.
    UI_Key want = menu == "pane" ? pane_menu : menu == "chart" ? app_menu_keys.chart : app_menu_keys.palette;
    EXPECT_TRUE(UI_CtxMenuIsOpen(want)) << c.menu;
    if (menu == "rose" || menu == "palette") {
      EXPECT_EQ(app_menu_target.visualisation_row, (u32)(menu == "rose")) << c.menu;
    }
    // Only the pane menu selects the pane under the pointer. A widget's own menu leaves the
    // selection on p0, where Enter put it.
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
    // Planted after Enter, which would zero them. Values of 3 and 4 that survive the frames show
    // that a pane without a lattice does not write the metrics.
    St()->cell_w_px = 3;
    St()->cell_h_px = 4;
    Frames(3);
    EXPECT_EQ(!UI_BoxIsNil(Find("##oaw_grid_dots_p0")), c.dots) << c.kind;
    if (c.dots) {
      Rect2F32 content = RectOf("##oaw_leaf_grid_content_p0");
      // MakeWs gives the pane a lattice of 16 and it has no widgets, so a cell is a sixteenth of
      // the content on each axis.
      EXPECT_FLOAT_EQ(St()->cell_w_px, (content.x1 - content.x0) / 16) << c.kind;
      EXPECT_FLOAT_EQ(St()->cell_h_px, (content.y1 - content.y0) / 16) << c.kind;
    } else {
      EXPECT_EQ(St()->cell_w_px, 3.f) << c.kind;
      EXPECT_EQ(St()->cell_h_px, 4.f) << c.kind;
    }
  }
}

////////////////////////////////
// Edge strips and drops

// Two panes side by side, p0 on the left with 72 % of the width.
static void WidthSplit(Workspace *ws) {
  LayoutNode *root = ws->layout_root;
  // A failed assertion returns from this helper only, not from the test that called it.
  ASSERT_TRUE(root && root->is_split);
  root->axis = 0;
  // The two ratios add up to 1. The uneven split makes the places tell apart by width, which the
  // swap test relies on.
  root->ratio = 0.72f;
  root->ratio_rest = 0.28f;
}

TEST_F(WorkspaceEditor, DraggingAPaneOntoAnotherSwapsTheirPlaces) {
  MakeWs(2);
  WidthSplit(ws);
  WorkspaceEditor_Enter();
  Frames(3);
  // Taken before the swap and kept, both as drag targets and to compare the widths afterwards.
  Rect2F32 left = RectOf("##oaw_pshell_p0"), right = RectOf("##oaw_pshell_p1");
  ASSERT_LT(left.x1, right.x0);
  PressAt(Centre(left));
  fake_buttons_down[0] = 1;
  Frame();
  // Over the other pane with the button held, for several frames: nothing is applied.
  for (u32 i = 0; i < 3; i += 1) {
    MoveTo(Centre(right));
    Frame();
    EXPECT_EQ(ws->layout_root->first->pane, Pane("p0"));
    EXPECT_EQ(St()->drop_pending, 1u);
  }
  fake_buttons_down[0] = 0;
  ReleaseAt(Centre(right));
  Frame();
  MoveTo(Centre(right));
  Frame();
  EXPECT_FALSE(UI_DragPayloadActive(0));
  // The swap exchanges the panes held by the two leaves and leaves the nodes alone, so p1 now
  // stands first in the tree.
  EXPECT_EQ(ws->layout_root->first->pane, Pane("p1"));
  EXPECT_EQ(ws->layout_root->second->pane, Pane("p0"));
  EXPECT_EQ(Selected(), "p0");
  EXPECT_EQ(ws->first_pane, Pane("p0"));  // the pane list keeps its order
  Frames(2);
  Rect2F32 now_left = RectOf("##oaw_pshell_p1"), now_right = RectOf("##oaw_pshell_p0");
  EXPECT_LT(now_left.x1, now_right.x0);
  // Size belongs to the place and not to the pane: p1 takes over the 72 % that p0 had.
  EXPECT_NEAR(now_left.x1 - now_left.x0, left.x1 - left.x0, 1.0f);
}

TEST_F(WorkspaceEditor, AReleaseOnItselfOrOutsideEveryPaneChangesNothing) {
  MakeWs(2);
  WidthSplit(ws);
  WorkspaceEditor_Enter();
  Frames(3);
  Rect2F32 left = RectOf("##oaw_pshell_p0");
  Rect2F32 stage = RectOf("##oaw_edge_stage");
  // The first end is 30 px away but still inside p0. The second is 4 px into the stage's corner,
  // within the 8 px margin around the layout, so it lies over no pane.
  std::vector<Vec2F32> ends = {Vec2F32{Centre(left).x + 30, Centre(left).y}, Vec2F32{stage.x0 + 4, stage.y0 + 4}};
  for (Vec2F32 end : ends) {
    // The 20 px step starts the drag before the pointer goes to its end point; without it the
    // release might only be a click.
    Drag(Centre(left), {Vec2F32{Centre(left).x + 20, Centre(left).y}, end});
    EXPECT_FALSE(UI_DragPayloadActive(0)) << end.x;
    EXPECT_EQ(St()->drop_pending, 0u);
    EXPECT_EQ(ws->layout_root->first->pane, Pane("p0")) << end.x;
    EXPECT_FLOAT_EQ(ws->layout_root->ratio, 0.72f);
  }
  // The next press starts a new drag.
  PressAt(Centre(left));
  fake_buttons_down[0] = 1;
  Frame();
  MoveTo(Vec2F32{Centre(left).x + 20, Centre(left).y});
  Frame();
  EXPECT_TRUE(UI_DragPayloadActive(0));
  fake_buttons_down[0] = 0;
  ReleaseAt(Centre(left));
  Frames(2);
}

TEST_F(WorkspaceEditor, EdgeButtonsAddPanesUntilEight) {
  MakeWs(1);
  WorkspaceEditor_Enter();
  WorkspaceEditor_SelectWidget(Str8Lit("w0"));
  Frames(3);
  Click(Centre(RectOf("\xEE\xAD\xB2##ui_bar_oaw_edge_left")));
  ASSERT_EQ(ws->pane_count, 2u);
  WorkspacePane *added = ws->last_pane;
  // The new pane is appended to the pane list, whatever edge was used, and takes the selection.
  // Its place on the left shows only in the tree, as the first child of a split along axis 0.
  EXPECT_EQ(Selected(), AsText(added->name));
  EXPECT_EQ(SelectedWidget(), "");
  ASSERT_TRUE(ws->layout_root && ws->layout_root->is_split);
  EXPECT_EQ(ws->layout_root->axis, 0u);
  EXPECT_EQ(ws->layout_root->first->pane, added);

  const char *bands[] = {"##oaw_edge_top", "##oaw_edge_left", "##oaw_edge_right", "##oaw_edge_bot"};
  while (ws->pane_count < 8) ASSERT_NE(Workspace_AddPaneSplit(ws, 3), nullptr);
  Frames(2);
  // At eight panes the bands are still laid out but hold no button text. Deleting one pane, down
  // to seven, brings one button back to each band.
  for (const char *band : bands) EXPECT_TRUE(Texts(Find(band)).empty()) << band;
  ASSERT_TRUE(Workspace_DeletePane(ws, ws->last_pane));
  Frames(2);
  for (const char *band : bands) EXPECT_EQ(Texts(Find(band)).size(), 1u) << band;
}

TEST_F(WorkspaceEditor, BandsAndTheHostInsetFollowTheFontSize) {
  MakeWs(2);
  WorkspaceEditor_Enter();
  Frames(3);
  // The pixel numbers below hold for a 16 px font only, so the test stops here if the fixture's
  // size differs.
  ASSERT_EQ(UI_TopFontSize(), 16.f);
  Frames(1);
  Rect2F32 top = RectOf("##oaw_edge_top"), left = RectOf("##oaw_edge_left");
  Rect2F32 right = RectOf("##oaw_edge_right"), bottom = RectOf("##oaw_edge_bot");
  // 24 + 28 + 11.2 px asked for; the layout places edges on whole pixels.
  EXPECT_NEAR(Find("##oaw_edge_top")->pref_size[UI_Axis_Y].value, 63.2f, 1e-3);
  EXPECT_NEAR(Find("##oaw_edge_bot")->pref_size[UI_Axis_Y].value, 63.2f, 1e-3);
  EXPECT_NEAR(Find("##oaw_edge_left")->pref_size[UI_Axis_X].value, 63.2f, 1e-3);
  EXPECT_NEAR(Find("##oaw_edge_right")->pref_size[UI_Axis_X].value, 63.2f, 1e-3);
  // These are the rectangles after rounding, which may be up to a pixel off the size asked for,
  // hence the wider tolerance than for pref_size.
  EXPECT_NEAR(top.y1 - top.y0, 63.2f, 1.f);
  EXPECT_NEAR(bottom.y1 - bottom.y0, 63.2f, 1.f);
  EXPECT_NEAR(left.x1 - left.x0, 63.2f, 1.f);
  EXPECT_NEAR(right.x1 - right.x0, 63.2f, 1.f);
  Rect2F32 stage = RectOf("##oaw_edge_stage"), host = RectOf("##oaw_layout_stage");
  // The layout is inset by the same 8 px on each of the four sides of the stage.
  EXPECT_NEAR(host.x0 - stage.x0, 8.f, 0.01f);
  EXPECT_NEAR(host.y0 - stage.y0, 8.f, 0.01f);
  EXPECT_NEAR(stage.x1 - host.x1, 8.f, 0.01f);
  EXPECT_NEAR(stage.y1 - host.y1, 8.f, 0.01f);
}

////////////////////////////////
// Small controls

TEST_F(WorkspaceEditor, ParamValueLabels) {
  struct Case {
    const char *value, *label;
  } cases[] = {
      {"0", "Off"},       {"1", "On"},         {"metric", "Metric"},         {"METRIC", "Metric"},
      {"chroma", "Chroma"}, {"CHROMA", "CHROMA"}, {"imperial", "Imperial"},   {"Imperial", "Imperial"},
      {"palette", "Palette"}, {"hist", "Histogram"}, {"line", "Line"},        {"bins", "Bins"},
      {"rgb", "RGB"},     {"hue", "Hue"},      {"Hue", "Hue"},               {"lightness", "Lightness"},
      {"hue_lightness", "Hue x lightness"},    {"hue_chroma", "Hue x chroma"}, {"other", "other"},
      {"", "\xE2\x80\x94"},
  };
  for (const Case &c : cases) EXPECT_EQ(AsText(WorkspaceEditor_ParamValueLabel(Str8C(c.value))), c.label) << c.value;
}

TEST_F(WorkspaceEditor, GrowWidgetStopsAtNeighboursAndTheGridEdge) {
  struct Rect {
    u16 x, y, w, h;
  };
  struct Case {
    const char *what;
    u16 lattice;
    Rect widget;
    std::vector<Rect> others;
    // Directions to grow in, in the argument order of PaneGrid_GrowWidget, which is right, left,
    // down, up. The result is 1 when the widget changed and 0 when nothing could move.
    u32 right, left, down, up;
    u32 result;
    Rect after;
    u16 lattice_after;
  } cases[] = {
      {"blocked all round", 16, {4, 4, 2, 2}, {{6, 4, 1, 2}, {3, 4, 1, 2}, {4, 6, 2, 1}, {4, 3, 2, 1}}, 1, 1, 1, 1, 0,
       {4, 4, 2, 2}, 16},
      {"left from x 0 and up from y 0", 16, {0, 0, 2, 2}, {{2, 0, 1, 16}, {0, 2, 2, 1}}, 0, 1, 0, 1, 0, {0, 0, 2, 2}, 16},
      {"right to the lattice", 16, {0, 0, 2, 2}, {}, 1, 0, 0, 0, 1, {0, 0, 16, 2}, 16},
      {"lattice 0 grows to 5", 0, {0, 0, 1, 1}, {{5, 0, 1, 1}}, 0, 0, 0, 0, 0, {0, 0, 1, 1}, 0},
      {"down to 16 rows", 16, {2, 3, 1, 1}, {}, 0, 0, 1, 1, 1, {2, 0, 1, 16}, 16},
      {"at the 64-cell edge", 16, {60, 5, 4, 1}, {}, 1, 0, 0, 0, 0, {60, 5, 4, 1}, 16},
      {"right up to the 64-cell edge", 16, {62, 5, 1, 1}, {{0, 0, 64, 1}}, 1, 0, 0, 0, 1, {62, 5, 2, 1}, 64},
  };
  for (const Case &c : cases) {
    MakeWs(1, 0);
    WorkspacePane *pane = Pane("p0");
    pane->lattice = c.lattice;
    WorkspaceWidget *w = Pane_AddWidget(ws, pane, WidgetKind_Rect, Str8Lit("w"), c.widget.x, c.widget.y, c.widget.w,
                                        c.widget.h, Str8Zero());
    u32 i = 0;
    for (Rect o : c.others) Pane_AddWidget(ws, pane, WidgetKind_Rect, S("o" + std::to_string(i++)), o.x, o.y, o.w, o.h, Str8Zero());
    // Growth stops at the first neighbour or edge. From {2, 3, 1, 1}, up and down give y 0 and h
    // 16. From x 62 and w 1, growing right gives w 2, since 62 + 2 = 64 is the last edge; the
    // 64-wide neighbour in row 0 widens the grid without blocking row 5, and the pane's lattice
    // becomes 64.
    EXPECT_EQ(PaneGrid_GrowWidget(pane, w, c.right, c.left, c.down, c.up), c.result) << c.what;
    EXPECT_EQ(w->x, c.after.x) << c.what;
    EXPECT_EQ(w->y, c.after.y) << c.what;
    EXPECT_EQ(w->w, c.after.w) << c.what;
    EXPECT_EQ(w->h, c.after.h) << c.what;
    EXPECT_EQ(pane->lattice, c.lattice_after) << c.what;
  }
  // A lattice-0 pane: the widget grows right up to its neighbour and the lattice follows to 5.
  MakeWs(1, 0);
  WorkspacePane *pane = Pane("p0");
  pane->lattice = 0;
  WorkspaceWidget *w = Pane_AddWidget(ws, pane, WidgetKind_Rect, Str8Lit("w"), 0, 0, 1, 1, Str8Zero());
  Pane_AddWidget(ws, pane, WidgetKind_Rect, Str8Lit("n"), 5, 0, 1, 1, Str8Zero());
  // The neighbour starts at x 5, so the widget grows from 1 to 5 columns, and its right edge at 0
  // + 5 becomes the lattice.
  EXPECT_EQ(PaneGrid_GrowWidget(pane, w, 1, 0, 0, 0), 1u);
  EXPECT_EQ(w->w, 5);
  EXPECT_EQ(pane->lattice, 5);
}

TEST_F(WorkspaceEditor, GridDotsCoverTheGridIntersections) {
  struct Case {
    u32 widgets;
    // The dots are drawn fainter, 0.65 against 0.9, once the pane has a widget.
    f32 alpha;
  } cases[] = {{0, 0.9f}, {1, 0.65f}};
  for (const Case &c : cases) {
    MakeWs(1, c.widgets);
    Begin();
    DR_Bucket *bucket = draw_test::BeginFrameWithBucket();
    // A box on the stack, copied from the nil box so that fields not set here have neutral values.
    // The drawing needs only a rectangle and a font size, so no layout is run.
    UI_Box box = UI_NilBox;
    box.rect = Rect2F32{10, 20, 110, 120};
    box.font_size = 16;
    WorkspaceEditor_DrawGridDots(&box, Pane("p0"));
    std::vector<Rect2F32> dots;
    std::vector<f32> alphas;
    for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) {
      // Gathers the rectangle instances over the passes and batches of the bucket, in the order
      // they were drawn. The checks on the first and last dot depend on that order.
      if (p->kind != GPU_PassKind_Rect) continue;
      for (DR_Batch *b = draw_test::Batched(p)->first_batch; b; b = b->next) {
        for (u32 i = 0; i < draw_test::InstanceCount(b); i += 1) {
          DR_RectInstance *r = draw_test::InstanceAt<DR_RectInstance>(b, i);
          dots.push_back(Rect2F32{r->dst.x0, r->dst.y0, r->dst.x1, r->dst.y1});
          alphas.push_back(r->colors[0].w);
        }
      }
    }
    End();
    // 16 cells have 17 grid lines on each axis, so there are 289 dots, 6.25 px apart on the 100 px
    // box. The count is asserted because the next checks index into the list.
    ASSERT_EQ(dots.size(), 17u * 17u) << c.widgets;
    f32 radius = 1.92f;  // 0.12 x 16
    // Dots are centred on the intersections, the outer lines included, so the corner dots reach
    // one radius beyond the box.
    EXPECT_NEAR(dots[0].x0, 10 - radius, 1e-3);
    EXPECT_NEAR(dots[0].y0, 20 - radius, 1e-3);
    EXPECT_NEAR(dots.back().x1, 110 + radius, 1e-3);
    EXPECT_NEAR(dots.back().y1, 120 + radius, 1e-3);
    for (f32 a : alphas) EXPECT_NEAR(a, c.alpha, 1e-4) << c.widgets;
  }
}

TEST_F(WorkspaceEditor, EatPointerEventsTakesPressesReleasesAndScrollsInside) {
  struct Ev {
    u32 kind;
    f32 x, y;
  };
  struct Case {
    const char *what;
    Rect2F32 rect;
    u32 menu;  // 1 open, 2 fading
    b32 held;  // a box holds the left button
    // Event kinds left in the queue, in order. The rows that keep 1, 2, 7, 6, 1, 1, 3 are those
    // where nothing is taken: they list the seven events below as press, release, scroll, move,
    // press, press and text.
    std::vector<u32> kept;
  } cases[] = {
      {"inside and on the edges", {10, 10, 50, 50}, 0, 0, {UI_EventKind_MouseMove, UI_EventKind_Press, UI_EventKind_Press, UI_EventKind_Text}},
      {"empty rectangle", {50, 10, 50, 50}, 0, 0, {1, 2, 7, 6, 1, 1, 3}},
      {"menu open", {10, 10, 50, 50}, 1, 0, {1, 2, 7, 6, 1, 1, 3}},
      {"menu fading", {10, 10, 50, 50}, 2, 0, {1, 2, 7, 6, 1, 1, 3}},
      {"a held button keeps its release", {10, 10, 50, 50}, 0, 1, {2, 6, 1, 1, 3}},
  };
  // Press, release and scroll inside; a move inside; presses on the right and bottom edges; text.
  Ev events[] = {{UI_EventKind_Press, 20, 20}, {UI_EventKind_Release, 20, 20}, {UI_EventKind_Scroll, 30, 30},
                 {UI_EventKind_MouseMove, 30, 30}, {UI_EventKind_Press, 50, 20}, {UI_EventKind_Press, 20, 50},
                 {UI_EventKind_Text, 20, 20}};
  for (const Case &c : cases) {
    for (const Ev &e : events) {
      UI_Event ev = {};
      ev.kind = e.kind;
      ev.key = e.kind == UI_EventKind_Press || e.kind == UI_EventKind_Release ? (u32)OS_Key_LeftMouseButton : 0u;
      ev.position = Vec2F32{e.x, e.y};
      if (e.kind == UI_EventKind_Text) ev.text = Str8Lit("a");
      Add(ev);
    }
    Begin();
    // The menu and button state is set after Begin, right before the call, and reset before End,
    // so that only the call under test sees it and the frame closes normally.
    if (c.menu == 1) ui->ctx_menu_open = 1;
    if (c.menu == 2) ui->ctx_menu_fade = 0.5f;
    // Any key other than 0 will do. With a box holding the button its release has to get through,
    // or that box would stay pressed.
    if (c.held) ui->active_key[0] = 12345;
    WorkspaceEditor_EatPointerEvents(c.rect.x0, c.rect.y0, c.rect.x1, c.rect.y1);
    std::vector<u32> kept;
    for (UI_Event *ev = 0; UI_NextEvent(&ev);) kept.push_back(ev->kind);
    ui->ctx_menu_open = 0;
    ui->ctx_menu_fade = 0;
    ui->active_key[0] = 0;
    End();
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

////////////////////////////////
// Selection, grid metrics, pane menu and frame hold

TEST_F(WorkspaceEditor, GridMetricsFollowThePaneGrid) {
  struct Case {
    const char *what;
    u16 lattice;
    b32 widget;
    f32 w, h;
    f32 cell_w, cell_h, width_px;
  } cases[] = {
      {"no content size", 16, 0, 0, 0, 1, 1, 1},
      {"lattice 24, a widget at x 60 w 10: 64 columns", 24, 1, 640, 160, 10, 10, 10},
      {"no widgets: 16 columns and 16 rows", 24, 0, 480, 320, 30, 20, 30},
  };
  for (const Case &c : cases) {
    MakeWs(1, 0);
    WorkspacePane *pane = Pane("p0");
    pane->lattice = c.lattice;
    if (c.widget) Pane_AddWidget(ws, pane, WidgetKind_Rect, Str8Lit("w"), 60, 0, 10, 1, Str8Zero());
    WorkspaceEditor_UpdateGridMetrics(pane, c.w, c.h);
    EXPECT_FLOAT_EQ(St()->cell_w_px, c.cell_w) << c.what;
    EXPECT_FLOAT_EQ(St()->cell_h_px, c.cell_h) << c.what;
    EXPECT_FLOAT_EQ(WorkspaceEditor_CellWidthPx(), c.width_px) << c.what;
  }
  // Unknown metrics fall back to twice the font size.
  St()->cell_w_px = St()->cell_h_px = 0;
  // The fallback reads the current font size, 16, so it has to be asked for inside a frame.
  Begin();
  EXPECT_FLOAT_EQ(WorkspaceEditor_CellWidthPx(), 32.f);
  EXPECT_FLOAT_EQ(WorkspaceEditor_CellHeightPx(), 32.f);
  St()->cell_w_px = 7;
  // With only the width known, the height takes the width's value before it falls back to the font
  // size.
  EXPECT_FLOAT_EQ(WorkspaceEditor_CellHeightPx(), 7.f);
  End();
}

TEST_F(WorkspaceEditor, ThePaneMenuNotesTheCellItWasOpenedAt) {
  struct Case {
    const char *what;
    b32 widget;
    Rect2F32 content;
    u16 x, y;
  } cases[] = {
      {"empty rectangle", 1, {0, 0, 0, 0}, 0, 0},
      {"pointer outside, top-left covered", 1, {100, 100, 260, 260}, 1, 0},
      {"pointer outside, no widgets", 0, {100, 100, 260, 260}, 0, 0},
      {"pointer on a cell", 1, {0, 0, 160, 160}, 3, 2},
  };
  for (const Case &c : cases) {
    // The menu is opened on the second pane, so a lookup that fell back to the first pane would be
    // caught.
    MakeWs(2, 0);
    WorkspacePane *pane = Pane("p1");
    if (c.widget) Pane_AddWidget(ws, pane, WidgetKind_Rect, Str8Lit("w"), 0, 0, 1, 1, Str8Zero());
    Begin();
    // With 160 px over 16 cells a cell is 10 px, so the pointer at (35, 25) is on cell (3, 2) of
    // the rectangle that starts at 0. The rectangle that starts at 100 does not contain it, and
    // the first free cell is noted instead: (1, 0) when a widget covers (0, 0), otherwise (0, 0).
    ui->mouse = Vec2F32{35, 25};
    // The menu needs a live box to attach to, so the call is made between Begin and End with a box
    // built in that frame.
    UI_Box *box = UI_BoxFromString(UI_BoxFlag_MouseClickable, Str8Lit("###anchor"));
    WorkspaceEditor_OpenPaneMenu(ws, pane, box, c.content.x0, c.content.y0, c.content.x1, c.content.y1);
    End();
    EXPECT_EQ(St()->menu_cell_x, c.x) << c.what;
    EXPECT_EQ(St()->menu_cell_y, c.y) << c.what;
    EXPECT_EQ(Selected(), "p1") << c.what;
    EXPECT_EQ(WorkspaceEditor_MenuPane(ws), pane) << c.what;
    WorkspaceEditor_ClearMenuTarget();
    EXPECT_EQ(St()->menu_pane_len, 0u);
    EXPECT_EQ(WorkspaceEditor_MenuPane(ws), pane);  // the selected pane stands in
    UI_CtxMenuClose();
  }
  // No box, or the nil box: nothing.
  WorkspaceEditor_SelectPane(Str8Lit("p0"));
  WorkspaceEditor_OpenPaneMenu(ws, Pane("p1"), &UI_NilBox, 0, 0, 10, 10);
  EXPECT_EQ(Selected(), "p0");
}

TEST_F(WorkspaceEditor, SettingAPaneWidgetKind) {
  struct Case {
    const char *what;
    i32 kind;
    // Decides which side of a palette strip gets fixed. In a height split the strip is 48 px high,
    // in a width split 48 px wide, and without a split it is treated as a width.
    u32 split_axis;  // 0 width, 1 height, 2 no split
    u32 pane_kind;
    u32 size_mode;
    u16 fixed_w, fixed_h;
    u32 mode_after;
    u16 w_after, h_after;
    u32 pane_kind_after;
    const char *params;
  } cases[] = {
      {"field on a viewport fill pane", WidgetKind_Field, 2, PaneKind_Fill, 0, 0, 0, 0, 0, 0, PaneKind_Fields, "field_id=width"},
      {"palette in a height split", WidgetKind_Palette, 1, PaneKind_Fill, 0, 0, 0, 1, 0, 48, PaneKind_Fill, ""},
      {"palette in a width split", WidgetKind_Palette, 0, PaneKind_Fill, 0, 0, 0, 1, 48, 0, PaneKind_Fill, ""},
      {"palette without a split", WidgetKind_Palette, 2, PaneKind_Fill, 0, 0, 0, 1, 48, 0, PaneKind_Fill, ""},
      {"rose on the palette strip", WidgetKind_Rose, 2, PaneKind_Fill, 1, 48, 0, 0, 0, 0, PaneKind_Fill, ""},
      {"rose on 48 x 30", WidgetKind_Rose, 2, PaneKind_Fill, 1, 48, 30, 1, 48, 30, PaneKind_Fill, ""},
      {"viewport basic becomes a viewport", WidgetKind_ViewportBasic, 2, PaneKind_Lattice, 0, 0, 0, 0, 0, 0, PaneKind_Fill,
       "rulers=1;zoom=1;units=metric"},
      {"chart", WidgetKind_Chart, 2, PaneKind_Fill, 0, 0, 0, 0, 0, 0, PaneKind_Fill, "chart_kind=rgb;show_x=1;show_y=1"},
  };
  for (const Case &c : cases) {
    MakeWs(c.split_axis == 2 ? 1 : 2, 0);
    WorkspacePane *pane = Pane("p0");
    if (c.split_axis != 2) ws->layout_root->axis = c.split_axis;
    pane->kind = c.pane_kind;
    pane->size_mode = c.size_mode;
    pane->fixed_w = c.fixed_w;
    pane->fixed_h = c.fixed_h;
    // Two widgets to begin with, one of them selected, so the call has to remove both, add a
    // single new one and drop the selection of a widget that is gone.
    Pane_AddWidget(ws, pane, WidgetKind_Viewport, Str8Lit("viewport"), 0, 0, 3, 3, Str8Zero());
    Pane_AddWidget(ws, pane, WidgetKind_Rect, Str8Lit("rect"), 3, 0, 3, 3, Str8Zero());
    WorkspaceEditor_SelectWidget(Str8Lit("rect"));
    WorkspaceEditor_SetPaneWidgetKind(ws, pane, c.kind);
    EXPECT_EQ(SelectedWidget(), "") << c.what;
    EXPECT_EQ(pane->kind, c.pane_kind_after) << c.what;
    EXPECT_EQ(pane->size_mode, c.mode_after) << c.what;
    EXPECT_EQ(pane->fixed_w, c.w_after) << c.what;
    EXPECT_EQ(pane->fixed_h, c.h_after) << c.what;
    ASSERT_EQ(pane->widget_count, 1u) << c.what;
    EXPECT_EQ(ws->widget_count, 1u) << c.what;
    WorkspaceWidget *w = pane->first_widget;
    ASSERT_EQ(w, pane->last_widget);
    // ViewportBasic is only a way of asking for a viewport with preset parameters; the widget
    // itself is stored as a Viewport.
    EXPECT_EQ(w->kind, c.kind == WidgetKind_ViewportBasic ? WidgetKind_Viewport : c.kind) << c.what;
    EXPECT_EQ(AsText(w->params), c.params) << c.what;
    EXPECT_EQ(w->x + w->y, 0);
    // The sizes are whole numbers, so a product of 1 means that both are 1.
    EXPECT_EQ(w->w * w->h, 1);
  }
}

TEST_F(WorkspaceEditor, TheFrameHoldsStillWhileAMenuIsOpen) {
  MakeWs(2);
  WorkspaceEditor_Enter();
  Frames(3);
  Rect2F32 before = RectOf("##oaw_edit_main_column");
  EXPECT_EQ(St()->frame_held, 0u);
  // Index 2 of these arrays is the right edge, x1, of the recorded rectangle.
  EXPECT_EQ(St()->live_main_column[2], before.x1);
  // A right click on the selected pane opens the pane menu; the next frame takes the hold.
  Click(Centre(RectOf("##oaw_pshell_p0")), OS_Key_RightMouseButton);
  Frames(2);
  ASSERT_TRUE(UI_CtxMenuIsOpen(UI_KeyFromString(0, Str8Lit("###oaw_pane_ctx_menu"))));
  EXPECT_EQ(St()->frame_held, 1u);
  EXPECT_EQ(St()->held_main_column[2], before.x1);
  EXPECT_GT(St()->held_host_width, 0.f);
  // A resize while the menu is up: the held rectangles and the main column stay.
  window_size = Vec2F32{1200, 800};
  Frames(3);
  EXPECT_EQ(St()->held_main_column[2], before.x1);
  EXPECT_EQ(RectOf("##oaw_edit_main_column").x1, before.x1);
  // Closed and faded: released; the next menu takes the new size.
  UI_CtxMenuClose();
  // The hold lasts through the fade, not just until the close call, so enough frames are run for
  // the menu to disappear.
  Frames(40);
  EXPECT_EQ(St()->frame_held, 0u);
  Rect2F32 after = RectOf("##oaw_edit_main_column");
  EXPECT_GT(after.x1, before.x1);
  Click(Centre(RectOf("##oaw_pshell_p0")), OS_Key_RightMouseButton);
  Frames(2);
  EXPECT_EQ(St()->frame_held, 1u);
  EXPECT_EQ(St()->held_main_column[2], after.x1);
}

TEST_F(WorkspaceEditor, LongNamesFromAFileLoadCutUniqueAndSelectable) {
  MakeWs(0, 0);
  std::string base(80, 'n');
  // Each name has 81 characters and the two differ only in the last. Cut to 63, both would be the
  // same run of n, so the loader also has to make them distinct or the second pane could not be
  // found by name.
  Workspace_AddPane(ws, S(base + "1"), 16);
  Workspace_AddPane(ws, S(base + "2"), 16);
  std::string path = folder.Join("workspaces/long.oaw");
  ASSERT_TRUE(Workspace_SaveFile(ws, S(path)));
  Workspace *loaded = Workspace_LoadFile(test_state.workspaces->workspace_arena, S(path));
  ASSERT_NE(loaded, nullptr);
  WorkspacePane *second = loaded->first_pane->next;
  ASSERT_NE(second, nullptr);
  EXPECT_LE(second->name.size, 63u);
  EXPECT_NE(AsText(second->name), AsText(loaded->first_pane->name));
  WorkspaceEditor_SelectPane(second->name);
  EXPECT_EQ(WorkspaceEditor_SelectedPane(loaded), second);
  // A longer name in the model is stored cut and then matches nothing: the first pane stands in.
  WorkspaceEditor_SelectPane(S(base));
  // The record holds 63 bytes of a name at most, so the 80 characters given here are cut on
  // storing.
  EXPECT_EQ(St()->selected_pane_len, 63u);
  EXPECT_EQ(WorkspaceEditor_SelectedPane(loaded), loaded->first_pane);
  EXPECT_EQ(Selected(), AsText(loaded->first_pane->name));
}

}  // namespace workspace_editor_test
