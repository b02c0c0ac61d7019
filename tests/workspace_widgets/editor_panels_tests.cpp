// The workspace editor's inspectors, widget shells, navigator colours, drag chip and saving over
// whole UI frames in the test font (16 px), with a test application state whose workspaces
// folder is a temporary folder. Written files are read back by the independent stdlib reader
// tests/fixtures/workspace/read_oaw.py.
#include "tests/tw_ui/ui_frame_support.h"

#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/workspace/workspaces.h"
#include "apps/orlet/workspace/editor/panels.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/model/grid.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tests/test_temp_folder.h"
#include "tw_color/color_spaces.h"
#include "tw_ui/widgets/ui_widgets.h"

namespace editor_panels_test {
using namespace ui_test;

static AppState test_state;
static std::string AsText(Str8 s) { return std::string((const char *)s.str, s.size); }
static Vec2F32 Centre(UI_Box *b) { return Vec2F32{(b->rect.x0 + b->rect.x1) / 2, (b->rect.y0 + b->rect.y1) / 2}; }
// Menus fit themselves into the window's client area.
static Rect2F32 TestWindowClientRect(OS_Window *) { return Rect2F32{0, 0, 1000, 800}; }

// A Python expression (no single quotes) over the reader's JSON (d) of a written file, printed; "<unread>" when
// the reader refused the file.
static std::string OawQuery(const std::string &path, const std::string &expression) {
  std::string command = "/usr/bin/python3 " ORLET_FIXTURES_DIR "/workspace/read_oaw.py '" + path +
                        "' 2>/dev/null | /usr/bin/python3 -c 'import json, sys; d = json.load(sys.stdin); print(" +
                        expression + ", end=\"\")' 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return "<unread>";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  return pclose(pipe) == 0 ? out : "<unread>";
}
static bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}
static u32 EntryCount(const std::string &dir) {
  std::string command = "ls -A '" + dir + "' | wc -l";
  FILE *pipe = popen(command.c_str(), "r");
  u32 n = 0;
  if (pipe && fscanf(pipe, "%u", &n) != 1) n = 0;
  if (pipe) pclose(pipe);
  return n;
}

class EditorPanels : public UIFrameTest {
 protected:
  Arena *arena = 0;
  TestTempFolder folder;
  Cfg prefs = {};
  Workspace *ws = 0;
  WorkspaceHostParams params = {};
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;

  void SetUp() override {
    UIFrameTest::SetUp();
    window_size = Vec2F32{1000, 800};
    arena = ArenaAllocDefault();
    MemoryZeroStruct(&test_state);
    TestApp_AttachAreas(&test_state);
    test_state.arena = arena;
    test_state.workspaces->workspace_arena = ArenaAllocDefault();
    test_state.workspaces->workspaces_folder = PushStr8Copy(arena, TestStr8(Folder()));
    mkdir(Folder().c_str(), 0755);
    prefs = Cfg{arena, 0, 0, 0};
    test_state.preferences->prefs = &prefs;
    app_state = &test_state;
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = TestWindowClientRect;
    // A visible mark, so a marked menu row can be told from the others.
    icons.font = TestFontKey();
    icons.glyphs[10] = Str8Lit("v");
    UseWorkspace("default", "Default");
  }
  void TearDown() override {
    ui_window_client_rect = saved_client_rect;
    app_state = 0;
    if (test_state.document->status_arena) ArenaRelease(test_state.document->status_arena);
    ArenaRelease(test_state.workspaces->workspace_arena);
    if (test_state.workspaces->workspace_edit_base_arena) ArenaRelease(test_state.workspaces->workspace_edit_base_arena);
    ArenaRelease(arena);
    UIFrameTest::TearDown();
  }
  std::string Folder() { return folder.Join("workspaces"); }
  std::string FilePath(const char *name) { return Folder() + "/" + name + ".oaw"; }
  std::string Active() { return AsText(Workspace_ActiveName(&prefs)); }

  // A fresh active workspace of one lattice pane (16 columns) "a" on the workspace arena; the editor
  // open on it, so its edits are what the tests make after this.
  void UseWorkspace(const char *name, const char *title) {
    ArenaClear(test_state.workspaces->workspace_arena);
    ws = Workspace_New(test_state.workspaces->workspace_arena, Str8C(name), Str8C(title));
    WorkspacePane *pane = Workspace_AddPane(ws, Str8Lit("a"), 16);
    pane->kind = PaneKind_Lattice;
    WorkspacePane *panes[1] = {pane};
    ws->layout_root = LayoutTree_BuildEven(ws, panes, 1);
    test_state.workspaces->workspace = ws;
    MemoryZeroStruct(&test_state.workspaces->workspace_editor);
    WorkspaceEditor_Enter();
    test_state.workspaces->workspace_switch_pending = 0;
    test_state.document->status_message = Str8{};
  }
  void WriteWorkspaceFile(const char *name, const char *title = 0) {
    Workspace *other = Workspace_New(arena, Str8C(name), Str8C(title ? title : name));
    Workspace_AddPane(other, Str8Lit("p"), 16);
    ASSERT_TRUE(Workspace_SaveNamed(arena, TestStr8(Folder()), other));
  }
  std::string PendingSwitch() {
    if (!test_state.workspaces->workspace_switch_pending) return "<none>";
    return std::string((const char *)test_state.workspaces->workspace_switch_name, test_state.workspaces->workspace_switch_name_size);
  }

  void ResetParams() {
    params = {};
    params.dpi = 96;
    params.font_px = 16;
    params.avail_width = 1000;
  }
  // One frame with the body built in a column as wide as the editor's sidebar.
  template <class F>
  void Frame(F body, f32 width = 304) {
    ResetParams();
    Begin();
    UI_SetNextPrefWidth(Px(width));
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Column(Str8Lit("###host"));
    body();
    UI_PopParent();
    End();
  }
  // One frame of the whole editor in the test area.
  void EditorFrame(void) {
    ResetParams();
    Begin();
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Column(Str8Lit("###host"));
    if (test_state.workspaces->workspace_editor.editing && test_state.workspaces->workspace) WorkspaceEditor_Draw(test_state.workspaces->workspace, &params);
    UI_PopParent();
    End();
    now_us += 16000;
  }
  void Frames(u32 n) {
    for (u32 i = 0; i < n; i += 1) EditorFrame();
  }
  // Past the double-click time, so the next press is a single one.
  void Wait(void) { now_us += 2000000; }
  void KeyEvent(u32 kind, u32 key, u32 character, u32 modifiers = 0) {
    OS_EventList os = {};
    OS_EventNode node = {};
    node.event.kind = kind;
    node.event.key = key;
    node.event.character = character;
    node.event.modifiers = modifiers;
    node.event.timestamp = now_us;
    os.first = os.last = &node;
    os.count = 1;
    UI_EventList converted = {};
    UI_EventsFromOS(&converted, event_arena, 0, &os);
    for (UI_EventNode *n = converted.first; n; n = n->next) UI_EventListPush(event_arena, &frame_events, &n->event);
  }
  void TypeText(const char *text) {
    for (const char *c = text; *c; c += 1) KeyEvent(OS_EventKind_Text, 0, (u8)*c);
  }
  // Press and release on the box in two editor frames.
  void ClickBox(const std::string &string, u32 button = OS_Key_LeftMouseButton) {
    Wait();
    Frames(2);
    UI_Box *b = Find(string);
    ASSERT_FALSE(UI_BoxIsNil(b)) << string;
    Vec2F32 p = Centre(b);
    if (getenv("EDITOR_TEST_DEBUG")) printf("click %s at %g %g (%g %g %g %g)\n", string.c_str(), p.x, p.y, b->rect.x0, b->rect.y0, b->rect.x1, b->rect.y1);
    PressAt(p, button);
    fake_buttons_down[button - OS_Key_LeftMouseButton] = 1;
    EditorFrame();
    ReleaseAt(p, button);
    fake_buttons_down[button - OS_Key_LeftMouseButton] = 0;
    EditorFrame();
  }
  // A menu row takes its press and release in one frame, as a quick click gives them.
  void ClickMenuRow(const std::string &string) {
    Wait();
    Frames(3);
    UI_Box *b = Find(string);
    ASSERT_FALSE(UI_BoxIsNil(b)) << string;
    Vec2F32 p = Centre(b);
    PressAt(p);
    ReleaseAt(p);
    Frames(2);
  }
  WorkspacePane *PaneNamed(const char *name) {
    for (WorkspacePane *p = ws->first_pane; p; p = p->next) {
      if (AsText(p->name) == name) return p;
    }
    return 0;
  }
  std::string Selected(void) {
    WorkspaceEditorState *ed = &test_state.workspaces->workspace_editor;
    return std::string(ed->selected_pane, ed->selected_pane_len);
  }
  // The axis of the split above the pane, or -1 when none.
  int ParentAxis(WorkspacePane *pane) {
    LayoutTree_Refresh(ws);
    LayoutNode *leaf = LayoutTree_FindPaneLeaf(ws->layout_root, pane);
    LayoutNode *parent = leaf ? LayoutTree_FindParent(ws->layout_root, leaf) : 0;
    return parent && parent->is_split ? (int)parent->axis : -1;
  }
  // Opens the pane menu on the pane's shell as a right press would.
  void OpenPaneMenu(WorkspacePane *pane) {
    Frames(2);
    UI_Box *shell = Find(std::string("##oaw_pshell_") + AsText(pane->name));
    ASSERT_FALSE(UI_BoxIsNil(shell));
    WorkspaceEditor_OpenPaneMenu(ws, pane, shell, shell->rect.x0, shell->rect.y0, shell->rect.x1, shell->rect.y1);
    Frames(3);
  }

  // A box anywhere in the tree (menus live outside the host) whose string is this, or whose
  // string ends in "#" followed by this id, else the box keyed by the string with seed 0.
  UI_Box *Find(const std::string &string) {
    UI_Box *root = ui->root;
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      std::string s = AsText(b->string);
      if (s == string) return b;
      if (s.size() > string.size() && s.compare(s.size() - string.size(), string.size(), string) == 0 &&
          s[s.size() - string.size() - 1] == '#') {
        return b;
      }
    }
    // Text fields key their box by the id with seed 0.
    return UI_BoxFromKeyLookup(UI_KeyFromString(0, TestStr8(string)));
  }
  bool Has(const std::string &string) { return !UI_BoxIsNil(Find(string)); }
  // The shown text of the first text box inside the box of that string.
  std::string Shown(const std::string &string) {
    UI_Box *box = Find(string);
    for (UI_Box *b = box; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, box)) {
      if ((b->flags & UI_BoxFlag_DrawText) && UI_BoxDisplayString(b).size) return AsText(UI_BoxDisplayString(b));
    }
    return "<none>";
  }
  // A menu row carries the selection mark.
  bool Marked(const std::string &string) {
    UI_Box *box = Find(string);
    for (UI_Box *b = box; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, box)) {
      if (b != box && (b->flags & UI_BoxFlag_DrawText) && AsText(UI_BoxDisplayString(b)) == "v") return true;
    }
    return false;
  }
  // One fill pane holding one widget, as the only pane.
  WorkspaceWidget *FillPaneWith(i32 kind, const char *name, const char *params_text) {
    ws->first_pane->kind = PaneKind_Fill;
    return Pane_AddWidget(ws, ws->first_pane, kind, Str8C(name), 0, 0, 1, 1, Str8C(params_text));
  }
  UI_Box *FindText(const std::string &text) {
    UI_Box *root = ui->root;
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      if ((b->flags & UI_BoxFlag_DrawText) && AsText(UI_BoxDisplayString(b)) == text) return b;
    }
    return &UI_NilBox;
  }
  void ReleaseAt(Vec2F32 p, u32 button = OS_Key_LeftMouseButton) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Release;
    ev.key = button;
    ev.position = p;
    Add(ev);
  }
  // A click on the box: a frame with the press, one with the release.
  template <class F>
  void Click(const std::string &string, F body) {
    for (u32 i = 0; i < 3; i += 1) Frame(body);
    UI_Box *b = Find(string);
    ASSERT_FALSE(UI_BoxIsNil(b)) << string;
    Vec2F32 p = Centre(b);
    PressAt(p);
    fake_buttons_down[0] = 1;
    Frame(body);
    ReleaseAt(p);
    fake_buttons_down[0] = 0;
    Frame(body);
  }
  // A menu row takes its press and release in one frame, as a quick click gives them.
  template <class F>
  void ClickMenu(const std::string &string, F body) {
    for (u32 i = 0; i < 3; i += 1) Frame(body);
    UI_Box *b = Find(string);
    ASSERT_FALSE(UI_BoxIsNil(b)) << string;
    Vec2F32 p = Centre(b);
    PressAt(p);
    ReleaseAt(p);
    Frame(body);
    Frame(body);
  }
};

// Save and Save As, one case each from its own start; the files and the preference after each.
TEST_F(EditorPanels, Saving) {
  struct Case {
    const char *what;
    const char *name, *title, *active;
    std::vector<const char *> files;  // written before
    b32 save_as;
    const char *file, *file_title, *active_after, *name_after, *switch_to;
  } cases[] = {
      {"stock default", "default", "Default", "default", {}, 0, "user", "User", "user", "user", "<none>"},
      {"user taken", "default", "Default", "default", {"user"}, 0, "user_2", "User 2", "user_2", "user_2", "<none>"},
      {"empty title", "default", "", "default", {"user"}, 0, "user_2", "User 2", "user_2", "user_2", "<none>"},
      {"custom title", "default", "Mine", "default", {}, 0, "user", "Mine", "user", "user", "<none>"},
      {"named by the preference", "drawn", "Drawn", "painted", {}, 0, "painted", "Drawn", "painted", "painted",
       "<none>"},
      {"save as default", "default", "Default", "default", {"default"}, 1, "default_2", "Default copy", "default",
       "default_2", "default_2"},
      {"save as, empty title", "portrait", "", "portrait", {"portrait"}, 1, "portrait_2", "portrait copy", "portrait",
       "portrait_2", "portrait_2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *f : c.files) WriteWorkspaceFile(f);
    UseWorkspace(c.name, c.title);
    Workspace_SetActiveName(&prefs, Str8C(c.active));
    Workspace *before = test_state.workspaces->workspace;
    if (c.save_as) WorkspaceEditor_SaveAs();
    else WorkspaceEditor_Save();
    EXPECT_EQ(OawQuery(FilePath(c.file), "d[\"name\"], d[\"title\"]"), std::string(c.file) + " " + c.file_title);
    EXPECT_EQ(Active(), c.active_after);
    EXPECT_EQ(AsText(ws->name), c.name_after);
    EXPECT_EQ(test_state.workspaces->workspace_editor.editing, 0u);
    EXPECT_EQ(PendingSwitch(), c.switch_to);
    // The switch is queued: the workspace stays the active record, whole, for this frame.
    EXPECT_EQ(test_state.workspaces->workspace, before);
    EXPECT_EQ(ws->pane_count, 1u);
    EXPECT_EQ(test_state.document->status_message.size, 0u);
    for (const char *f : c.files) unlink(FilePath(f).c_str());
    unlink(FilePath(c.file).c_str());
  }

  // The last chosen workspace, which routing falls back to, follows the stock default's new
  // name; one that named another workspace stays.
  const char *lasts[][2] = {{"default", "user"}, {"portraits", "portraits"}};
  for (auto &last : lasts) {
    UseWorkspace("default", "Default");
    Workspace_SetActiveName(&prefs, Str8Lit("default"));
    Cfg_SetStr8(&prefs, Str8Lit("workspace.last"), Str8C(last[0]));
    WorkspaceEditor_Save();
    EXPECT_EQ(AsText(Workspace_PrefString(&prefs, Str8Lit("workspace.last"))), last[1]);
    unlink(FilePath("user").c_str());
  }

  // Saving again under the new name overwrites user.oaw.
  UseWorkspace("default", "Default");
  Workspace_SetActiveName(&prefs, Str8Lit("default"));
  WorkspaceEditor_Save();
  ws->title = Str8Lit("Renamed");
  test_state.workspaces->workspace_editor.editing = 1;
  WorkspaceEditor_Save();
  EXPECT_EQ(OawQuery(FilePath("user"), "d[\"title\"]"), "Renamed");
  EXPECT_FALSE(Exists(FilePath("user_2")));
  EXPECT_EQ(Active(), "user");
  EXPECT_EQ(test_state.workspaces->workspace_editor.editing, 0u);
}

// A write that fails keeps the editor open with the name and title as they were, and says so (the
// tests may run as root, so no permission bits): a folder where the active workspace's file would
// go, then a file where the workspaces folder would be, for the stock default's Save and Save As,
// whose new names pass over a name whose path is taken.
TEST_F(EditorPanels, FailedSavesKeepTheEditorAndTheIdentity) {
  UseWorkspace("art", "Art");
  mkdir(FilePath("art").c_str(), 0755);
  Workspace_SetActiveName(&prefs, Str8Lit("art"));
  WorkspaceEditor_Save();
  EXPECT_EQ(test_state.workspaces->workspace_editor.editing, 1u);
  EXPECT_EQ(AsText(ws->name), "art");
  EXPECT_EQ(AsText(ws->title), "Art");
  EXPECT_EQ(AsText(test_state.document->status_message), "Workspace was not saved");
  EXPECT_EQ(Active(), "art");
  // Nothing beside the folder in the way: no partial or temporary file.
  EXPECT_EQ(EntryCount(Folder()), 1u);
  EXPECT_EQ(EntryCount(FilePath("art")), 0u);

  rmdir(FilePath("art").c_str());
  rmdir(Folder().c_str());
  ASSERT_TRUE(TestWriteFile(Folder(), "not a folder"));
  UseWorkspace("default", "Default");
  Workspace_SetActiveName(&prefs, Str8Lit("default"));
  WorkspaceEditor_Save();
  EXPECT_EQ(test_state.workspaces->workspace_editor.editing, 1u);
  EXPECT_EQ(AsText(ws->name), "default");
  EXPECT_EQ(AsText(ws->title), "Default");
  EXPECT_EQ(AsText(test_state.document->status_message), "Workspace was not saved");
  EXPECT_EQ(Active(), "default");

  UseWorkspace("default", "Default");
  WorkspaceEditor_SaveAs();
  EXPECT_EQ(test_state.workspaces->workspace_editor.editing, 1u);
  EXPECT_EQ(AsText(ws->name), "default");
  EXPECT_EQ(AsText(ws->title), "Default");
  EXPECT_EQ(PendingSwitch(), "<none>");
  EXPECT_EQ(TestReadFile(Folder()), "not a folder");

  // A preference naming no plain file name never becomes a path: a failed write.
  UseWorkspace("art", "Art");
  Workspace_SetActiveName(&prefs, Str8Lit("../art"));
  WorkspaceEditor_Save();
  EXPECT_EQ(test_state.workspaces->workspace_editor.editing, 1u);
  EXPECT_EQ(AsText(ws->name), "art");
  EXPECT_EQ(AsText(test_state.document->status_message), "Workspace was not saved");
  EXPECT_FALSE(Exists(folder.Join("art.oaw")));
}

// The panel inspector and the pane menu, each case from its own start.
TEST_F(EditorPanels, PanelInspector) {
  // The sidebar's "horizontally" puts the new pane beside, the menu's "horizontal" below; the
  // new pane is selected either way.
  struct SplitCase {
    const char *what;
    b32 menu;
    int axis;
  } splits[] = {{"sidebar", 0, 0}, {"menu", 1, 1}};
  for (const SplitCase &c : splits) {
    SCOPED_TRACE(c.what);
    UseWorkspace("art", "Art");
    WorkspaceEditor_SelectPane(Str8Lit("a"));
    if (c.menu) {
      OpenPaneMenu(ws->first_pane);
      ClickMenuRow("Split panel horizontal");
    } else {
      ClickBox("ui_bar_oaw_side_sc");
    }
    ASSERT_EQ(ws->pane_count, 2u);
    WorkspacePane *added = ws->first_pane->next;
    EXPECT_EQ(ParentAxis(added), c.axis);
    EXPECT_EQ(Selected(), AsText(added->name));
  }

  // "default" has no Delete; one pane has no trash and no "Delete panel"; two panes have both.
  UseWorkspace("default", "Default");
  Frames(2);
  EXPECT_TRUE(Has("Duplicate###oaw_ws_dup"));
  EXPECT_FALSE(Has("Delete###oaw_ws_del"));
  EXPECT_FALSE(Has("ui_bar_oaw_side_tr"));
  OpenPaneMenu(ws->first_pane);
  EXPECT_TRUE(Has("Split panel vertical"));
  EXPECT_FALSE(Has("Delete panel"));
  UI_CtxMenuClose();
  UseWorkspace("art", "Art");
  Workspace_SplitPane(ws, ws->first_pane, 0);
  Frames(2);
  EXPECT_TRUE(Has("Delete###oaw_ws_del"));
  EXPECT_TRUE(Has("ui_bar_oaw_side_tr"));
  OpenPaneMenu(ws->first_pane);
  EXPECT_TRUE(Has("Delete panel"));
  ClickMenuRow("Delete panel");
  EXPECT_EQ(ws->pane_count, 1u);
  EXPECT_EQ(Selected(), AsText(ws->first_pane->name));

  // Duplicate only queues the switch: the frame goes on with the workspace it began with.
  UseWorkspace("art", "Art");
  Workspace_SetActiveName(&prefs, Str8Lit("art"));
  WriteWorkspaceFile("art");
  ClickBox("Duplicate###oaw_ws_dup");
  EXPECT_EQ(PendingSwitch(), "art_2");
  EXPECT_EQ(test_state.workspaces->workspace, ws);
  EXPECT_EQ(AsText(ws->name), "art");
  // So does Delete.
  UseWorkspace("art", "Art");
  ClickBox("Delete###oaw_ws_del");
  EXPECT_FALSE(Exists(FilePath("art")));
  EXPECT_EQ(PendingSwitch(), "default");
  EXPECT_EQ(test_state.workspaces->workspace, ws);
  EXPECT_EQ(ws->pane_count, 1u);
}

TEST_F(EditorPanels, Rename) {
  // Typed text committed with Return; an empty or unchanged text changes nothing.
  struct Case {
    const char *typed;
    const char *title;
  } cases[] = {{"Portraits", "Portraits"}, {"", "Art"}, {"Art", "Art"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    UseWorkspace("art", "Art");
    ClickBox("##oaw_ws_rename");
    // Select everything and type over it.
    KeyEvent(OS_EventKind_Press, OS_Key_A, 0, OS_Modifier_Ctrl);
    EditorFrame();
    KeyEvent(OS_EventKind_Press, OS_Key_Delete, 0);
    TypeText(c.typed);
    EditorFrame();
    KeyEvent(OS_EventKind_Press, OS_Key_Return, 0);
    Frames(2);
    EXPECT_EQ(AsText(ws->title), c.title);
    EXPECT_EQ(AsText(ws->name), "art");
  }
}

// A name typed without Return is the title once the field loses the focus: Tab, a click
// elsewhere, Save, the window's close (the unsaved-edits check asks about it, and the prompt's
// Save writes it); Escape alone throws the typing away.
TEST_F(EditorPanels, ATypedNameIsTheTitleOnceTheFieldLosesTheFocus) {
  enum How { ByTab, ByClickElsewhere, BySave, ByClose, ByEscape };
  struct Case {
    const char *what;
    How how;
    const char *title;
    const char *file_title;  // what the workspace's file says after, 0: not written
  } cases[] = {
      {"Tab", ByTab, "Portraits", 0},
      {"a click elsewhere", ByClickElsewhere, "Portraits", 0},
      {"Save", BySave, "Portraits", "Portraits"},
      {"the window's close", ByClose, "Portraits", "Portraits"},
      {"Escape", ByEscape, "Art", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UseWorkspace("art", "Art");
    Workspace_SetActiveName(&prefs, Str8Lit("art"));
    ClickBox("##oaw_ws_rename");
    KeyEvent(OS_EventKind_Press, OS_Key_A, 0, OS_Modifier_Ctrl);
    EditorFrame();
    TypeText("Portraits");
    EditorFrame();
    switch (c.how) {
      case ByTab: {
        KeyEvent(OS_EventKind_Press, OS_Key_Tab, 0);
        Frames(2);
      } break;
      case ByClickElsewhere: {
        // The gap above the field, under the section heading.
        Rect2F32 field = Find("##oaw_ws_rename")->rect;
        Vec2F32 p = {field.x0 + 4, field.y0 - 2};
        Wait();
        PressAt(p);
        fake_buttons_down[0] = 1;
        EditorFrame();
        ReleaseAt(p);
        fake_buttons_down[0] = 0;
        Frames(2);
      } break;
      case BySave: ClickBox("Save###oaw_edit_save"); break;
      case ByClose: {
        EXPECT_TRUE(App_HoldQuitForUnsavedEdits(&test_state));
        EXPECT_EQ(test_state.workspaces->workspace_prompt_command, (u32)AppWorkspaceCommand_Quit);
        test_state.workspaces->workspace_prompt_command = 0;
        WorkspaceEditor_Save();  // the prompt's Save
      } break;
      case ByEscape: {
        KeyEvent(OS_EventKind_Press, OS_Key_Esc, 0);
        Frames(2);
        EXPECT_FALSE(App_WorkspaceHasUnsavedEdits(&test_state));
      } break;
    }
    EXPECT_EQ(AsText(ws->title), c.title);
    EXPECT_EQ(AsText(ws->name), "art");
    if (c.file_title) EXPECT_EQ(OawQuery(FilePath("art"), "d[\"title\"]"), c.file_title);
    else EXPECT_FALSE(Exists(FilePath("art")));
    unlink(FilePath("art").c_str());
  }
}

// Save As titles the copy "<title> copy", numbered past the titles other workspaces show, as
// Duplicate and Import number theirs.
TEST_F(EditorPanels, SaveAsNumbersTheCopysTitle) {
  struct Case {
    std::vector<std::pair<const char *, const char *>> files;  // name and title, written before
    const char *copy_title;
  } cases[] = {
      {{{"holiday", "holiday"}}, "holiday copy"},
      {{{"holiday", "holiday"}, {"trip", "holiday copy"}}, "holiday copy 2"},
      {{{"holiday", "holiday"}, {"trip", "holiday copy"}, {"beach", "holiday copy 2"}}, "holiday copy 3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.copy_title);
    for (auto &f : c.files) WriteWorkspaceFile(f.first, f.second);
    UseWorkspace("holiday", "holiday");
    Workspace_SetActiveName(&prefs, Str8Lit("holiday"));
    WorkspaceEditor_SaveAs();
    EXPECT_EQ(PendingSwitch(), "holiday_2");
    EXPECT_EQ(OawQuery(FilePath("holiday_2"), "d[\"title\"]"), c.copy_title);
    for (auto &f : c.files) unlink(FilePath(f.first).c_str());
    unlink(FilePath("holiday_2").c_str());
  }
}

TEST_F(EditorPanels, PaneSize) {
  // Fluid to fixed without a split stays fluid.
  UseWorkspace("art", "Art");
  ClickBox("Fluid###oaw_pane_size_mode");
  EXPECT_EQ(ws->first_pane->size_mode, (u32)PaneSizeMode_Fluid);
  EXPECT_TRUE(Has("Fluid###oaw_pane_size_mode"));

  // In a width split: 288 px wide, the height has no split to take.
  WorkspacePane *right = Workspace_SplitPane(ws, ws->first_pane, 0);
  ASSERT_NE(right, nullptr);
  WorkspaceEditor_SelectPane(Str8Lit("a"));
  ClickBox("Fluid###oaw_pane_size_mode");
  WorkspacePane *a = PaneNamed("a");
  EXPECT_EQ(a->size_mode, (u32)PaneSizeMode_Fixed);
  EXPECT_EQ(a->fixed_w, 288);
  EXPECT_EQ(a->fixed_h, 0);
  EXPECT_TRUE(Has("px###oaw_pane_fw"));
  EXPECT_TRUE(Has("n/a (no height split)###oaw_pane_fh_off"));

  // The slider: steps of 8 within 0 ... 640; at 0 x 0 the pane turns fluid.
  Frames(2);
  UI_Box *slider = Find("px###oaw_pane_fw");
  ASSERT_FALSE(UI_BoxIsNil(slider));
  Vec2F32 from = Centre(slider);
  struct Drag {
    f32 to_x;
  } drags[] = {{from.x + 37}, {from.x + 800}, {from.x - 800}};
  for (const Drag &d : drags) {
    Wait();
    Frames(1);
    slider = Find("px###oaw_pane_fw");
    Vec2F32 start = Centre(slider);
    PressAt(start);
    fake_buttons_down[0] = 1;
    EditorFrame();
    MoveTo(Vec2F32{d.to_x, start.y});
    EditorFrame();
    ReleaseAt(Vec2F32{d.to_x, start.y});
    fake_buttons_down[0] = 0;
    EditorFrame();
    EXPECT_EQ(a->fixed_w % 8, 0) << a->fixed_w;
    EXPECT_LE(a->fixed_w, 640);
    if (a->fixed_w == 0) break;
  }
  EXPECT_EQ(a->fixed_w, 0);
  Frames(1);
  EXPECT_EQ(a->size_mode, (u32)PaneSizeMode_Fluid);

  // A fixed pane whose sibling turns fixed on the same axis loses that size next frame.
  a->size_mode = PaneSizeMode_Fixed;
  a->fixed_w = 288;
  Frames(1);
  right->size_mode = PaneSizeMode_Fixed;
  right->fixed_w = 200;
  Frames(1);
  EXPECT_EQ(a->fixed_w, 0);
  EXPECT_EQ(a->size_mode, (u32)PaneSizeMode_Fluid);
}

// The text boxes under a box, with their shown text.
static std::vector<UI_Box *> TextBoxesUnder(UI_Box *root) {
  std::vector<UI_Box *> out;
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if ((b->flags & UI_BoxFlag_DrawText) && UI_BoxDisplayString(b).size) out.push_back(b);
  }
  return out;
}
static bool Overlap(Rect2F32 a, Rect2F32 b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }
// The text runs past the right edge its box and the clipping boxes above it leave.
static bool Clipped(UI_Box *box) {
  f32 right = box->rect.x1;
  for (UI_Box *b = box->parent; !UI_BoxIsNil(b); b = b->parent) {
    if (b->flags & UI_BoxFlag_Clip) right = Min(right, b->rect.x1);
  }
  return box->runs.width > right - UI_BoxTextPosition(box).x + 0.5f;
}

// The "Fixed px" rows: each label once, inside its row, no text over another, none cut, for a
// pane fixed in a width split and in a height split.
TEST_F(EditorPanels, FixedSizeRowsShowEachLabelOnceAndWhole) {
  struct Case {
    const char *what;
    u32 axis;
    const char *width_control, *height_control;
  } cases[] = {
      {"width split", 0, "px###oaw_pane_fw", "n/a (no height split)###oaw_pane_fh_off"},
      {"height split", 1, "n/a (no width split)###oaw_pane_fw_off", "px###oaw_pane_fh"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UseWorkspace("art", "Art");
    ASSERT_NE(Workspace_SplitPane(ws, ws->first_pane, c.axis), nullptr);
    WorkspacePane *a = PaneNamed("a");
    a->size_mode = PaneSizeMode_Fixed;
    (c.axis ? a->fixed_h : a->fixed_w) = 200;
    WorkspaceEditor_SelectPane(Str8Lit("a"));
    Frames(3);
    ASSERT_EQ(a->size_mode, (u32)PaneSizeMode_Fixed);
    ASSERT_TRUE(Has(c.width_control));
    ASSERT_TRUE(Has(c.height_control));
    UI_Box *sidebar = Find("##oaw_edit_sidebar");
    ASSERT_FALSE(UI_BoxIsNil(sidebar));
    std::vector<UI_Box *> texts = TextBoxesUnder(sidebar);
    for (const char *label : {"Width px", "Height px"}) {
      u32 n = 0;
      for (UI_Box *b : texts) n += AsText(UI_BoxDisplayString(b)) == label;
      EXPECT_EQ(n, 1u) << label;
    }
    for (const char *row : {"oaw_pane_fw_row", "oaw_pane_fh_row"}) {
      UI_Box *box = Find(row);
      ASSERT_FALSE(UI_BoxIsNil(box)) << row;
      std::vector<UI_Box *> inside = TextBoxesUnder(box);
      EXPECT_GE(inside.size(), 1u) << row;
      for (UI_Box *t : inside) {
        std::string text = AsText(UI_BoxDisplayString(t));
        EXPECT_FALSE(Clipped(t)) << row << ": \"" << text << "\" " << t->runs.width << " in " << t->rect.x0 << ".." << t->rect.x1;
        EXPECT_GE(t->rect.y0, box->rect.y0 - 0.5f) << row << ": " << text;
        EXPECT_LE(t->rect.y1, box->rect.y1 + 0.5f) << row << ": " << text;
      }
    }
    // No text box over another anywhere in the sidebar, the slider's boxes included.
    std::vector<UI_Box *> rows_and_controls = texts;
    for (const char *control : {c.width_control, c.height_control}) rows_and_controls.push_back(Find(control));
    for (size_t i = 0; i < rows_and_controls.size(); i += 1) {
      for (size_t k = i + 1; k < rows_and_controls.size(); k += 1) {
        UI_Box *x = rows_and_controls[i], *y = rows_and_controls[k];
        bool nested = false;
        for (UI_Box *p = x; !UI_BoxIsNil(p); p = p->parent) nested |= p == y;
        for (UI_Box *p = y; !UI_BoxIsNil(p); p = p->parent) nested |= p == x;
        if (nested) continue;
        EXPECT_FALSE(Overlap(x->rect, y->rect))
            << AsText(x->string) << " \"" << AsText(UI_BoxDisplayString(x)) << "\" over " << AsText(y->string) << " \""
            << AsText(UI_BoxDisplayString(y)) << "\"";
      }
    }
  }
}

// The empty pane's hint in panes of several widths: whole when it fits, else cut after a whole
// word with an ellipsis, never wider than the pane.
TEST_F(EditorPanels, EmptyPaneHintIsCutAtAWord) {
  const std::string whole = "Empty panel \xE2\x80\x94 pick a widget type";
  struct Case {
    u16 width;
    const char *shown;
  } cases[] = {
      {600, "Empty panel \xE2\x80\x94 pick a widget type"},
      {300, "Empty panel \xE2\x80\x94 pick a\xE2\x80\xA6"},
      {200, "Empty panel\xE2\x80\xA6"},
      {120, "Empty\xE2\x80\xA6"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    UseWorkspace("art", "Art");
    WorkspacePane *empty = Workspace_SplitPane(ws, ws->first_pane, 0);
    ASSERT_NE(empty, nullptr);
    empty->kind = PaneKind_Fill;
    empty->size_mode = PaneSizeMode_Fixed;
    empty->fixed_w = c.width;
    Frames(4);
    UI_Box *shell = Find(std::string("##oaw_pshell_") + AsText(empty->name));
    ASSERT_FALSE(UI_BoxIsNil(shell));
    UI_Box *hint = &UI_NilBox;
    for (UI_Box *t : TextBoxesUnder(shell)) {
      if (AsText(UI_BoxDisplayString(t)).rfind("Empty", 0) == 0) hint = t;
    }
    ASSERT_FALSE(UI_BoxIsNil(hint));
    EXPECT_EQ(AsText(UI_BoxDisplayString(hint)), c.shown) << "pane " << (shell->rect.x1 - shell->rect.x0) << " px";
    EXPECT_FALSE(Clipped(hint));
    EXPECT_GE(hint->rect.x0, shell->rect.x0);
    EXPECT_LE(hint->rect.x0 + hint->runs.width, shell->rect.x1);
  }
}

TEST_F(EditorPanels, LatticeCheckBox) {
  // Without "appearance.experimental" there is no Layout row.
  UseWorkspace("art", "Art");
  Frames(2);
  EXPECT_FALSE(Has("Lattice###oaw_pane_lattice"));
  test_state.preferences->pref.experimental = 1;
  struct Case {
    const char *what;
    std::vector<i32> kinds;
    u32 kind_after;
  } cases[] = {
      {"one field widget", {WidgetKind_Field}, PaneKind_Fields},
      {"one chart", {WidgetKind_Chart}, PaneKind_Fill},
      {"no widget", {}, PaneKind_Fill},
      {"two widgets", {WidgetKind_Field, WidgetKind_Field}, PaneKind_Lattice},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UseWorkspace("art", "Art");
    u16 x = 0;
    for (i32 kind : c.kinds) {
      Pane_AddWidget(ws, ws->first_pane, kind, PushStr8F(ws->arena, "w%u", x), x, 0, 1, 1, Str8Lit("field_id=width"));
      x += 2;
    }
    ClickBox("Lattice###oaw_pane_lattice");
    EXPECT_EQ(ws->first_pane->kind, c.kind_after);
  }
  // Ticking a fill pane makes it a lattice again.
  ws->first_pane->kind = PaneKind_Fill;
  ClickBox("Lattice###oaw_pane_lattice");
  EXPECT_EQ(ws->first_pane->kind, (u32)PaneKind_Lattice);
}

TEST_F(EditorPanels, FieldRows) {
  // Three field rows; removing the middle one leaves two, with "Add field" below them.
  UseWorkspace("art", "Art");
  WorkspacePane *pane = ws->first_pane;
  pane->kind = PaneKind_Fields;
  const char *ids[] = {"exif_iso", "", "exif_gps"};
  const char *shown[] = {"ISO", "field", "GPS"};
  for (u32 i = 0; i < 3; i += 1) {
    Pane_AddWidget(ws, pane, WidgetKind_Field, PushStr8F(ws->arena, "f%u", i), 0, 0, 1, 1,
                   PushStr8F(ws->arena, "field_id=%s", ids[i]));
  }
  Frames(2);
  for (u32 i = 0; i < 3; i += 1) {
    EXPECT_EQ(Shown("oaw_field_pick_f" + std::to_string(i)), shown[i]) << i;
  }
  ClickBox("oaw_field_del_f1");
  EditorFrame();
  EXPECT_EQ(pane->widget_count, 2u);
  EXPECT_EQ(ws->widget_count, 2u);
  EXPECT_TRUE(Has("oaw_field_pick_f0"));
  EXPECT_FALSE(Has("oaw_field_pick_f1"));
  EXPECT_TRUE(Has("oaw_field_pick_f2"));
  UI_Box *last_row = Find("oaw_field_pick_f2");
  UI_Box *add = Find("Add field###oaw_fields_add");
  EXPECT_GE(add->rect.y0, last_row->rect.y1);

  // The field menu marks the current field; choosing one sets "field_id".
  ClickBox("oaw_field_pick_f0");
  Frames(3);
  EXPECT_TRUE(Marked("ISO###oaw_field_item_19"));
  EXPECT_FALSE(Marked("Width###oaw_field_item_0"));
  ClickMenuRow("Height###oaw_field_item_1");
  EXPECT_EQ(AsText(pane->first_widget->params), "field_id=height");

  // Add field appends a 1 x 1 "field_id=width" field, not selected.
  ClickBox("Add field###oaw_fields_add");
  EXPECT_EQ(pane->widget_count, 3u);
  EXPECT_EQ(AsText(pane->last_widget->params), "field_id=width");
  EXPECT_EQ(test_state.workspaces->workspace_editor.selected_widget_len, 0u);
}

TEST_F(EditorPanels, OptionRows) {
  // A chart of "hue_lightness" has no Series row; its Chart button reads "Hue x lightness".
  UseWorkspace("art", "Art");
  FillPaneWith(WidgetKind_Chart, "c", "chart_kind=hue_lightness");
  Frames(2);
  EXPECT_EQ(Shown("oaw_param_c_chart_kind"), "Hue x lightness");
  EXPECT_FALSE(Has("oaw_param_c_series"));
  EXPECT_TRUE(Has("oaw_checkrow_X axis###oaw_check_c_show_x"));

  // Units written "METRIC" show Metric, marked in the menu (both ignore case); choosing
  // Imperial writes the choice.
  UseWorkspace("art", "Art");
  WorkspaceWidget *viewport = FillPaneWith(WidgetKind_Viewport, "v", "units=METRIC");
  Frames(2);
  EXPECT_EQ(Shown("oaw_param_v_units"), "Metric");
  ClickBox("oaw_param_v_units");
  Frames(3);
  EXPECT_TRUE(Marked("Metric###oaw_param_item_0"));
  EXPECT_FALSE(Marked("Imperial###oaw_param_item_1"));
  ClickMenuRow("Imperial###oaw_param_item_1");
  EXPECT_EQ(AsText(viewport->params), "units=imperial");

  // "Show rulers" without "rulers" is on (the effective value); a click writes "rulers=0".
  UseWorkspace("art", "Art");
  viewport = FillPaneWith(WidgetKind_Viewport, "v", "zoom=1");
  ClickBox("Show rulers###oaw_check_v_rulers");
  EXPECT_EQ(AsText(Params_Get(viewport->params, Str8Lit("rulers"))), "0");
  ClickBox("Show rulers###oaw_check_v_rulers");
  EXPECT_EQ(AsText(Params_Get(viewport->params, Str8Lit("rulers"))), "1");

  // Palette from the type menu on a fill pane with a viewport beside another pane: a palette
  // strip, 48 px wide.
  UseWorkspace("art", "Art");
  FillPaneWith(WidgetKind_Viewport, "v", "");
  Workspace_SplitPane(ws, ws->first_pane, 0);
  WorkspaceEditor_SelectPane(ws->first_pane->name);
  ClickBox("oaw_pane_widget_type");
  ClickMenuRow("Palette###oaw_pane_widget_type_3");
  WorkspacePane *pane = ws->first_pane;
  ASSERT_EQ(pane->widget_count, 1u);
  EXPECT_EQ(pane->first_widget->kind, WidgetKind_Palette);
  EXPECT_EQ(pane->size_mode, (u32)PaneSizeMode_Fixed);
  EXPECT_EQ(pane->fixed_w, 48);

  // In a workspace of one pane the strip is 48 px wide too, and stays so in the frames after.
  UseWorkspace("art", "Art");
  FillPaneWith(WidgetKind_Viewport, "v", "");
  WorkspaceEditor_SelectPane(ws->first_pane->name);
  ClickBox("oaw_pane_widget_type");
  ClickMenuRow("Palette###oaw_pane_widget_type_3");
  Frames(3);
  pane = ws->first_pane;
  ASSERT_EQ(pane->widget_count, 1u);
  EXPECT_EQ(pane->first_widget->kind, WidgetKind_Palette);
  EXPECT_EQ(pane->size_mode, (u32)PaneSizeMode_Fixed);
  EXPECT_EQ(pane->fixed_w, 48);
}

// A workspace 32 short of the frame budget: six rose panes, a lattice pane with a rose and a
// viewport, and a fields pane of ten fields (7 x 256 + 64 + 10 x 16 = 2,016 of 2,048). A change
// the budget cannot take is greyed where it is offered and changes nothing when asked for.
TEST_F(EditorPanels, ChangesPastTheFrameBudgetAreGreyedAndChangeNothing) {
  // The ten fields' cost stays; fields_in_pane of them in the fields pane, the rest in the lattice.
  auto build = [&](u32 fields_in_pane = 10) {
    ArenaClear(test_state.workspaces->workspace_arena);
    ws = Workspace_New(test_state.workspaces->workspace_arena, Str8Lit("full"), Str8Lit("Full"));
    WorkspacePane *panes[8] = {};
    for (u32 i = 0; i < 8; i += 1) {
      panes[i] = Workspace_AddPane(ws, TestStr8("p" + std::to_string(i)), 16);
      panes[i]->kind = i < 6 ? PaneKind_Fill : i == 6 ? PaneKind_Lattice : PaneKind_Fields;
    }
    for (u32 i = 0; i < 6; i += 1) {
      Pane_AddWidget(ws, panes[i], WidgetKind_Rose, TestStr8("rose" + std::to_string(i)), 0, 0, 1, 1, Str8Zero());
    }
    Pane_AddWidget(ws, panes[6], WidgetKind_Rose, Str8Lit("rose6"), 0, 0, 4, 4, Str8Zero());
    Pane_AddWidget(ws, panes[6], WidgetKind_Viewport, Str8Lit("view"), 4, 0, 4, 4, Str8Zero());
    for (u32 i = 0; i < 10; i += 1) {
      b32 in_pane = i < fields_in_pane;
      Pane_AddWidget(ws, panes[in_pane ? 7 : 6], WidgetKind_Field, TestStr8("f" + std::to_string(i)),
                     in_pane ? 0 : (u16)(8 + i), 0, 1, 1, Str8Lit("field_id=width"));
    }
    ws->layout_root = LayoutTree_BuildEven(ws, panes, 8);
    test_state.workspaces->workspace = ws;
    MemoryZeroStruct(&test_state.workspaces->workspace_editor);
    WorkspaceEditor_Enter();
    EXPECT_EQ(Workspace_FrameCost(ws), 2016u);
  };
  auto greyed = [&](const std::string &row) {
    UI_Box *box = Find(row);
    EXPECT_FALSE(UI_BoxIsNil(box)) << row;
    return (box->flags & UI_BoxFlag_Disabled) != 0;
  };

  // The fields pane's Widget menu: a rose (256 for the fields' 160) is greyed, the rest fit.
  struct KindCase {
    i32 kind;
    const char *label;
    bool fits;
  } set_cases[] = {
      {WidgetKind_Viewport, "Viewport", true}, {WidgetKind_Palette, "Palette", true},
      {WidgetKind_Rose, "Rose", false},        {WidgetKind_Field, "Fields", true},
      {WidgetKind_Chart, "Chart", true},
  };
  build();
  WorkspacePane *fields = PaneNamed("p7");
  WorkspaceEditor_SelectPane(fields->name);
  ClickBox("oaw_pane_widget_type");
  Frames(3);
  for (const KindCase &c : set_cases) {
    EXPECT_EQ(greyed(std::string(c.label) + "###oaw_pane_widget_type_" + std::to_string(c.kind)), !c.fits) << c.label;
  }
  // A click on the greyed row leaves every field where it was.
  ClickMenuRow("Rose###oaw_pane_widget_type_9");
  EXPECT_EQ(fields->kind, (u32)PaneKind_Fields);
  EXPECT_EQ(fields->widget_count, 10u);
  EXPECT_EQ(ws->widget_count, 18u);
  // Asked for directly, the change is refused before anything changes.
  WorkspaceEditor_SetPaneWidgetKind(ws, fields, WidgetKind_Rose);
  EXPECT_EQ(fields->kind, (u32)PaneKind_Fields);
  ASSERT_EQ(fields->widget_count, 10u);
  EXPECT_EQ(AsText(fields->first_widget->name), "f0");
  EXPECT_EQ(AsText(fields->last_widget->name), "f9");
  EXPECT_EQ(Workspace_FrameCost(ws), 2016u);
  // A kind that fits replaces the fields.
  WorkspaceEditor_SetPaneWidgetKind(ws, fields, WidgetKind_Chart);
  ASSERT_EQ(fields->widget_count, 1u);
  EXPECT_EQ(fields->first_widget->kind, WidgetKind_Chart);

  // The lattice pane's Add widget menu: only what fits in the 32 left is offered.
  struct KindCase add_cases[] = {
      {WidgetKind_Viewport, "Viewport", false}, {WidgetKind_Palette, "Palette", true},
      {WidgetKind_Rose, "Rose", false},         {WidgetKind_Field, "Fields", true},
      {WidgetKind_Chart, "Chart", false},
  };
  build();
  WorkspacePane *lattice = PaneNamed("p6");
  OpenPaneMenu(lattice);
  ClickMenuRow("Add widget###oaw_pane_ctx_add");
  for (const KindCase &c : add_cases) {
    EXPECT_EQ(greyed(std::string(c.label) + "###oaw_pane_wctx_" + std::to_string(c.kind)), !c.fits) << c.label;
  }
  ClickMenuRow("Chart###oaw_pane_wctx_5");
  EXPECT_EQ(lattice->widget_count, 2u);
  EXPECT_EQ(Workspace_FrameCost(ws), 2016u);
  UI_CtxMenuClose();

  // Add field: two more fit (2,048), then the button is greyed and a click adds nothing. Three
  // fields in the pane keep the button inside the window.
  build(3);
  fields = PaneNamed("p7");
  WorkspaceEditor_SelectPane(fields->name);
  for (u32 i = 0; i < 3; i += 1) ClickBox("oaw_fields_add");
  EXPECT_EQ(fields->widget_count, 5u);
  EXPECT_EQ(Workspace_FrameCost(ws), 2048u);
  Frames(2);
  EXPECT_TRUE(greyed("Add field###oaw_fields_add"));
}

// The shell's geometry on a 200 x 100 px cell and on a 5 x 40 px one, from the first frame.
TEST_F(EditorPanels, ShellGeometry) {
  WorkspaceShellGeometry g = WorkspaceEditor_ShellGeometry(200, 100, 16);
  EXPECT_FLOAT_EQ(g.t, 5.6f);
  EXPECT_FLOAT_EQ(g.r, 6.4f);
  EXPECT_FLOAT_EQ(g.L, 11.2f);
  EXPECT_FLOAT_EQ(g.i, 12.f);
  EXPECT_FLOAT_EQ(g.inner_w, 176.f);
  EXPECT_FLOAT_EQ(g.inner_h, 76.f);
  EXPECT_FLOAT_EQ(g.edge_across, 166.4f);

  UseWorkspace("art", "Art");
  WorkspacePane *pane = ws->first_pane;
  WorkspaceWidget *widget = Pane_AddWidget(ws, pane, WidgetKind_Rect, Str8Lit("r"), 0, 0, 1, 1, Str8Zero());
  WorkspaceEditor_SelectWidget(Str8Lit("r"));
  struct Case {
    f32 w, h;
    f32 ring_x, ring_y, ring_w, ring_h;
    f32 n_x, n_y, n_w, n_h;
  } cases[] = {
      {200, 100, 12, 12, 176, 76, 16.8f, 5.6f, 166.4f, 6.4f},
      // Narrower than 8 px: the parent's fixed size, each side at least 8.
      {5, 40, 2.8f, 2.8f, 2.4f, 34.4f, 1.2f + 2.4f, 1.2f, 1, 1.6f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.w);
    for (u32 frame = 0; frame < 2; frame += 1) {
      Frame([&] {
        UI_SetNextFixedX(400);
        UI_SetNextFixedY(100);
        UI_SetNextFixedWidth(c.w);
        UI_SetNextFixedHeight(c.h);
        UI_Box *cell = UI_BoxFromString(0, PushStr8F(ws->arena, "###cell_%u", (u32)c.w));
        UI_PushParent(cell);
        WorkspaceEditor_WidgetShell(pane, widget, &params);
        UI_PopParent();
      });
      UI_Box *ring = Find("##oaw_wgrip_ring_r");
      ASSERT_FALSE(UI_BoxIsNil(ring));
      EXPECT_NEAR(ring->fixed_position[0], c.ring_x, 1e-3) << frame;
      EXPECT_NEAR(ring->fixed_position[1], c.ring_y, 1e-3);
      EXPECT_NEAR(ring->fixed_size[0], c.ring_w, 1e-3);
      EXPECT_NEAR(ring->fixed_size[1], c.ring_h, 1e-3);
      UI_Box *n = Find("##oaw_wresize_n_r");
      ASSERT_FALSE(UI_BoxIsNil(n));
      EXPECT_NEAR(n->fixed_position[0], c.n_x, 1e-3);
      EXPECT_NEAR(n->fixed_position[1], c.n_y, 1e-3);
      EXPECT_NEAR(n->fixed_size[0], c.n_w, 1e-3);
      EXPECT_NEAR(n->fixed_size[1], c.n_h, 1e-3);
    }
  }
}

// The resize rule alone: whole cells from the pointer's movement, folded at the grid's edges.
TEST_F(EditorPanels, ResizeRect) {
  struct Case {
    u16 start[4];
    i32 dx, dy;
    u32 right, left, bottom, top;
    u16 want[4];
  } cases[] = {
      {{2, 2, 4, 3}, 2, 0, 1, 0, 1, 0, {2, 2, 6, 3}},
      {{1, 0, 2, 2}, -3, 0, 0, 1, 0, 0, {0, 0, 3, 2}},
      {{0, 5, 2, 2}, 0, -9, 0, 0, 0, 1, {0, 0, 2, 7}},
      {{60, 0, 2, 2}, 10, 0, 1, 0, 0, 0, {60, 0, 4, 2}},
      {{3, 3, 2, 2}, 0, -5, 0, 0, 1, 0, {3, 3, 2, 1}},
  };
  for (const Case &c : cases) {
    u16 out[4];
    WorkspaceEditor_ResizeRect(c.start, c.dx, c.dy, c.right, c.left, c.bottom, c.top, out);
    EXPECT_EQ(std::vector<u16>(out, out + 4), std::vector<u16>(c.want, c.want + 4));
  }
}

// Drags on a lattice pane in the editor's live frame.
class EditorShellDrags : public EditorPanels {
 protected:
  WorkspacePane *pane = 0;
  void SetUp() override {
    EditorPanels::SetUp();
    UseWorkspace("art", "Art");
    pane = ws->first_pane;
  }
  WorkspaceWidget *AddWidget(const char *name, u16 x, u16 y, u16 w, u16 h) {
    return Pane_AddWidget(ws, pane, WidgetKind_Rect, Str8C(name), x, y, w, h, Str8Zero());
  }
  void Select(const char *widget) {
    WorkspaceEditor_SelectPane(pane->name);
    WorkspaceEditor_SelectWidget(Str8C(widget));
  }
  f32 CellW() { return WorkspaceEditor_CellWidthPx(); }
  f32 CellH() { return WorkspaceEditor_CellHeightPx(); }
  // Presses on the box, moves by (dx, dy) pixels over a few frames and, unless told not to,
  // releases there.
  void Drag(const std::string &string, f32 dx, f32 dy, bool release = true) {
    Wait();
    Frames(3);
    UI_Box *b = Find(string);
    ASSERT_FALSE(UI_BoxIsNil(b)) << string;
    Vec2F32 p = Centre(b);
    PressAt(p);
    fake_buttons_down[0] = 1;
    EditorFrame();
    for (u32 i = 1; i <= 4; i += 1) {
      MoveTo(Vec2F32{p.x + dx * i / 4, p.y + dy * i / 4});
      EditorFrame();
    }
    if (!release) return;
    ReleaseAt(Vec2F32{p.x + dx, p.y + dy});
    fake_buttons_down[0] = 0;
    Frames(2);
  }
  std::string Rect(WorkspaceWidget *w) {
    return std::to_string(w->x) + "," + std::to_string(w->y) + " " + std::to_string(w->w) + "x" + std::to_string(w->h);
  }
  std::string Preview() {
    u16 *r = test_state.workspaces->workspace_editor.resize_rect;
    return std::to_string(r[0]) + "," + std::to_string(r[1]) + " " + std::to_string(r[2]) + "x" + std::to_string(r[3]);
  }
};

TEST_F(EditorShellDrags, ResizeHandles) {
  // se by 2.4 cells right and 0.4 down previews 6 x 3; the release applies it.
  WorkspaceWidget *a = AddWidget("a", 2, 2, 4, 3);
  Select("a");
  Frames(2);
  Drag("##oaw_wresize_se_a", 2.4f * CellW(), 0.4f * CellH(), false);
  EXPECT_EQ(Preview(), "2,2 6x3");
  EXPECT_NE(test_state.workspaces->workspace_editor.resize_key, 0u);
  ReleaseAt(ui->mouse);
  fake_buttons_down[0] = 0;
  Frames(2);
  EXPECT_EQ(Rect(a), "2,2 6x3");
  EXPECT_EQ(test_state.workspaces->workspace_editor.resize_key, 0u);

  // w of a widget at x 1 by 3 cells left: x 0, one cell wider.
  UseWorkspace("art", "Art");
  pane = ws->first_pane;
  WorkspaceWidget *b = AddWidget("b", 1, 4, 2, 2);
  Select("b");
  Drag("##oaw_wresize_w_b", -3 * CellW(), 0);
  EXPECT_EQ(Rect(b), "0,4 3x2");

  // Into another widget: the last free preview stays and is applied.
  UseWorkspace("art", "Art");
  pane = ws->first_pane;
  WorkspaceWidget *c = AddWidget("c", 0, 0, 2, 2);
  AddWidget("d", 4, 0, 2, 2);
  Select("c");
  Drag("##oaw_wresize_e_c", 5 * CellW(), 0);
  EXPECT_EQ(Rect(c), "0,0 4x2");
}

TEST_F(EditorShellDrags, MovingAWidget) {
  // 5 px selects without moving; 7 px moves.
  WorkspaceWidget *a = AddWidget("a", 0, 0, 2, 2);
  AddWidget("blocker", 6, 0, 2, 2);
  Drag("##oaw_weat_a", 5, 0);
  EXPECT_EQ(AsText(WorkspaceEditor_SelectedWidgetName()), "a");
  EXPECT_EQ(Rect(a), "0,0 2x2");
  EXPECT_EQ(test_state.workspaces->workspace_editor.move_key, 0u);
  WorkspaceEditor_SelectWidget(Str8Zero());
  Drag("##oaw_weat_a", 3 * CellW() + 7, 0, false);
  EXPECT_NE(test_state.workspaces->workspace_editor.move_key, 0u);
  EXPECT_EQ(AsText(WorkspaceEditor_SelectedWidgetName()), "a");
  ReleaseAt(ui->mouse);
  fake_buttons_down[0] = 0;
  Frames(2);
  EXPECT_EQ(Rect(a), "3,0 2x2");
  EXPECT_EQ(test_state.workspaces->workspace_editor.move_key, 0u);

  // Onto the blocker's cells: the last free cell is kept and the release lands there.
  Drag("##oaw_weat_a", 3 * CellW(), 0);
  EXPECT_EQ(Rect(a), "4,0 2x2");
}

TEST_F(EditorShellDrags, APanePayloadTurnsHandlesAndCatchBoxOff) {
  // A pane payload registered in every frame (the editor applies and clears one that no held
  // box carries): presses and drags on a handle or on the widget change nothing.
  WorkspaceWidget *a = AddWidget("a", 2, 2, 2, 2);
  struct Case {
    const char *box;
    b32 selected;
  } cases[] = {{"##oaw_wresize_se_a", 1}, {"##oaw_weat_a", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.box);
    if (c.selected) Select("a");
    else WorkspaceEditor_SelectWidget(Str8Zero());
    Wait();
    Frames(3);
    UI_Box *b = Find(c.box);
    ASSERT_FALSE(UI_BoxIsNil(b));
    Vec2F32 p = Centre(b);
    PressAt(p);
    fake_buttons_down[0] = 1;
    for (u32 i = 0; i <= 4; i += 1) {
      if (i) MoveTo(Vec2F32{p.x + i * CellW(), p.y + i * CellH()});
      UI_DragPayloadSet(0, 3, 1, Str8Lit("Pane x"), Str8Lit("x"));
      EditorFrame();
      EXPECT_EQ(test_state.workspaces->workspace_editor.resize_key, 0u);
      EXPECT_EQ(test_state.workspaces->workspace_editor.move_key, 0u);
    }
    ReleaseAt(ui->mouse);
    fake_buttons_down[0] = 0;
    UI_DragPayloadSet(0, 3, 1, Str8Lit("Pane x"), Str8Lit("x"));
    EditorFrame();
    UI_DragPayloadClearAll();
    Frames(1);
    EXPECT_EQ(test_state.workspaces->workspace_editor.selected_widget_len, c.selected ? 1u : 0u);
    EXPECT_EQ(Rect(a), "2,2 2x2");
  }
}

// A right press on a widget of the selected pane opens the widget's own menu, else the pane menu
// at the widget's cell.
TEST_F(EditorShellDrags, RightPressOpensTheWidgetsMenu) {
  App_MenuKeysInit();
  test_state.document->has_image = 1;
  test_state.palette->marker_count = 3;
  for (u32 i = 0; i < 3; i += 1) test_state.palette->marker_colors[i] = Vec4F32{0.2f * i, 0.5f, 0.8f - 0.2f * i, 1};
  struct Case {
    i32 kind;
    const char *params;
    const char *menu;
  } cases[] = {
      {WidgetKind_Palette, "", "palette"},
      {WidgetKind_Rose, "", "rose"},
      {WidgetKind_Chart, "chart_kind=hue;series=line", "chart"},
      {WidgetKind_Rect, "", "pane"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.menu);
    UseWorkspace("art", "Art");
    pane = ws->first_pane;
    Pane_AddWidget(ws, pane, c.kind, Str8Lit("x"), 3, 2, 8, 8, Str8C(c.params));
    app_menu_target.visualisation_row = 1;
    ClickBox("##oaw_weat_x", OS_Key_RightMouseButton);
    std::string menu = c.menu;
    UI_Key pane_menu = UI_KeyFromString(0, Str8Lit("###oaw_pane_ctx_menu"));
    UI_Key want = menu == "pane" ? pane_menu : menu == "chart" ? app_menu_keys.chart : app_menu_keys.palette;
    EXPECT_TRUE(UI_CtxMenuIsOpen(want));
    if (menu == "palette" || menu == "rose") {
      EXPECT_EQ(app_menu_target.visualisation_row, (u32)(menu == "rose"));
    }
    if (menu == "chart") {
      EXPECT_EQ(std::string(app_menu_target.kind_name, app_menu_target.kind_name_size), "hue");
    }
    if (menu == "pane") {
      WorkspaceEditorState *ed = &test_state.workspaces->workspace_editor;
      EXPECT_EQ(std::string(ed->menu_pane, ed->menu_pane_len), "a");
      // A cell of the pane's grid under the pointer, which lies on the widget.
      EXPECT_GE(ed->menu_cell_x, 3);
      EXPECT_LE(ed->menu_cell_x, 10);
      EXPECT_GE(ed->menu_cell_y, 2);
      EXPECT_LE(ed->menu_cell_y, 9);
    }
    UI_CtxMenuClose();
    Frames(30);
  }
}

TEST_F(EditorShellDrags, AddWidgetMenu) {
  // A free menu cell of a 16-column lattice takes a 24 x 16 viewport; the grid widens to 24.
  struct Case {
    const char *what;
    u16 menu_x, menu_y;
    b32 full_top;
    const char *want;
  } cases[] = {
      {"free menu cell", 0, 0, 0, "0,0 24x16"},
      // The menu cell is taken: the first free place, scanned over the pane's columns.
      {"menu cell taken", 0, 0, 1, "0,1 24x16"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UseWorkspace("art", "Art");
    pane = ws->first_pane;
    if (c.full_top) AddWidget("top", 0, 0, 64, 1);
    pane->lattice = c.full_top ? 64 : 16;
    OpenPaneMenu(pane);
    test_state.workspaces->workspace_editor.menu_cell_x = c.menu_x;
    test_state.workspaces->workspace_editor.menu_cell_y = c.menu_y;
    ClickMenuRow("Add widget###oaw_pane_ctx_add");
    ClickMenuRow("Viewport###oaw_pane_wctx_1");
    WorkspaceWidget *added = pane->last_widget;
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->kind, WidgetKind_Viewport);
    EXPECT_EQ(Rect(added), c.want);
    EXPECT_EQ(AsText(WorkspaceEditor_SelectedWidgetName()), AsText(added->name));
    if (!c.full_top) {
      EXPECT_EQ(PaneGrid_Columns(pane), 24u);
    }
  }

  // The place rule: a full grid of the footprint's size falls back to the first free place.
  UseWorkspace("art", "Art");
  pane = ws->first_pane;
  AddWidget("left", 0, 0, 8, 4);
  u32 x = 99, y = 99;
  WorkspaceEditor_AddWidgetPlace(pane, 2, 2, 8, 4, &x, &y);
  EXPECT_EQ(x, 8u);
  EXPECT_EQ(y, 0u);
  // With no free place at all the menu cell is used after all.
  AddWidget("all", 0, 4, 64, 60);
  AddWidget("rest", 8, 0, 56, 4);
  WorkspaceEditor_AddWidgetPlace(pane, 3, 5, 8, 4, &x, &y);
  EXPECT_EQ(x, 3u);
  EXPECT_EQ(y, 5u);

  // Without a pane under it the menu holds Back and "No pane".
  UseWorkspace("art", "Art");
  OpenPaneMenu(ws->first_pane);
  ClickMenuRow("Add widget###oaw_pane_ctx_add");
  MemoryCopy(test_state.workspaces->workspace_editor.menu_pane, "gone", 4);
  test_state.workspaces->workspace_editor.menu_pane_len = 4;
  Frames(3);
  EXPECT_TRUE(Has("Back###oaw_pane_wctx_back"));
  EXPECT_TRUE(Has("No pane"));
  EXPECT_FALSE(Has("Viewport###oaw_pane_wctx_1"));
}

// Navigator colours: a viewport without zoom lists the zoomable viewports with a swatch each.
class EditorNavigator : public EditorPanels {
 protected:
  WorkspaceWidget *nav = 0, *main_view = 0;
  // A fill pane with the navigator (selected) beside a fill pane with a zoomable viewport.
  void TwoViewports(const char *main_params) {
    UseWorkspace("art", "Art");
    nav = FillPaneWith(WidgetKind_Viewport, "nav", "zoom=0");
    WorkspacePane *other = Workspace_SplitPane(ws, ws->first_pane, 0);
    other->kind = PaneKind_Fill;
    main_view = Pane_AddWidget(ws, other, WidgetKind_Viewport, Str8Lit("main"), 0, 0, 1, 1, Str8C(main_params));
    WorkspaceEditor_SelectPane(ws->first_pane->name);
  }
  // The default colour by a model of its own: FNV-1a of the name picks one of eight hues.
  static Vec4F32 DefaultColor(const char *name) {
    u32 hash = 2166136261u;
    for (const char *c = name; *c; c += 1) hash = (hash ^ (u8)*c) * 16777619u;
    const f32 hues[8] = {0.02f, 0.1f, 0.18f, 0.33f, 0.5f, 0.62f, 0.75f, 0.88f};
    f32 hsv[3] = {hues[hash & 7], 0.72f, 0.92f}, rgb[3];
    RGBFromHSV(rgb, hsv);
    return LinearFromSrgbColor(Vec4F32{rgb[0], rgb[1], rgb[2], 1});
  }
  static void ExpectColor(Vec4F32 got, Vec4F32 want) {
    EXPECT_NEAR(got.x, want.x, 1e-5);
    EXPECT_NEAR(got.y, want.y, 1e-5);
    EXPECT_NEAR(got.z, want.z, 1e-5);
    EXPECT_NEAR(got.w, want.w, 1e-5);
  }
};

TEST_F(EditorNavigator, SectionAndSwatches) {
  // Without another zoomable viewport there is no section; a zoomable viewport never has one.
  UseWorkspace("art", "Art");
  FillPaneWith(WidgetKind_Viewport, "nav", "zoom=0");
  Frames(2);
  EXPECT_TRUE(UI_BoxIsNil(FindText("Navigator colors")));
  TwoViewports("zoom=1");
  nav->params = Str8Lit("zoom=1");
  Frames(2);
  EXPECT_TRUE(UI_BoxIsNil(FindText("Navigator colors")));

  // The default swatch colour depends only on the name; a stored hue outside 0..1 is ignored.
  const char *stored[] = {"", "nav_hue=1.7"};
  for (const char *extra : stored) {
    SCOPED_TRACE(extra);
    TwoViewports(extra);
    Frames(2);
    EXPECT_FALSE(UI_BoxIsNil(FindText("Navigator colors")));
    UI_Box *swatch = Find("##oaw_nav_swatch_main");
    ASSERT_FALSE(UI_BoxIsNil(swatch));
    ExpectColor(swatch->background_color, DefaultColor("main"));
  }
  // A stored colour is shown as stored.
  TwoViewports("nav_hue=0.5;nav_sat=1;nav_val=1");
  Frames(2);
  ExpectColor(Find("##oaw_nav_swatch_main")->background_color, LinearFromSrgbColor(Vec4F32{0, 1, 1, 1}));
}

TEST_F(EditorNavigator, PickerWritesAllThreeValuesIntoOneBuffer) {
  TwoViewports("zoom=1");
  ClickBox("##oaw_nav_swatch_main");
  Frames(3);
  UI_Box *pad = Find("##oaw_nav_sv_main");
  ASSERT_FALSE(UI_BoxIsNil(pad));
  EXPECT_TRUE(Has("##oaw_nav_hue_main"));

  // Hovering changes nothing.
  MoveTo(Centre(pad));
  Frames(2);
  EXPECT_EQ(AsText(main_view->params), "zoom=1");

  // Each frame of a drag writes all three; after the first write the arena does not grow.
  Vec2F32 p = Centre(pad);
  PressAt(p);
  fake_buttons_down[0] = 1;
  EditorFrame();
  u64 arena_pos = ArenaPos(ws->arena);
  for (u32 i = 0; i < 200; i += 1) {
    MoveTo(Vec2F32{p.x + (f32)(i % 40) - 20, p.y + (f32)(i % 30) - 15});
    EditorFrame();
    std::string params_text = AsText(main_view->params);
    ASSERT_NE(params_text.find("nav_hue="), std::string::npos) << params_text;
    ASSERT_NE(params_text.find("nav_sat="), std::string::npos);
    ASSERT_NE(params_text.find("nav_val="), std::string::npos);
    EXPECT_EQ(AsText(Params_Get(main_view->params, Str8Lit("zoom"))), "1");
  }
  EXPECT_EQ(ArenaPos(ws->arena), arena_pos);
  ReleaseAt(ui->mouse);
  fake_buttons_down[0] = 0;
  Frames(2);
  // The values are "%.3f" in 0..1, and the swatch shows them.
  f32 hsv[3];
  WorkspaceEditor_NavHSV(main_view, 0, hsv);
  f32 rgb[3];
  RGBFromHSV(rgb, hsv);
  ExpectColor(Find("##oaw_nav_swatch_main")->background_color, LinearFromSrgbColor(Vec4F32{rgb[0], rgb[1], rgb[2], 1}));
  EXPECT_EQ(AsText(Params_Get(main_view->params, Str8Lit("nav_val"))).size(), 5u);
}

// The drag chip: its text, where it sits, and that it lies above the editor.
TEST_F(EditorPanels, DragChip) {
  UseWorkspace("art", "Art");
  Workspace_SplitPane(ws, ws->first_pane, 0);
  struct Case {
    const char *label;
    b32 drop;
    const char *text;
  } cases[] = {{"", 0, "Add"}, {"Pane b", 0, "Pane b"}, {"Pane b", 1, "Pane b"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Vec2F32 pointer = {700, 300};
    MoveTo(pointer);
    // Registered again each frame: with no box holding the button the editor applies and
    // clears a payload at the end of the frame.
    for (u32 i = 0; i < 3; i += 1) {
      UI_DragPayloadSet(0, 3, 1, Str8C(c.label), Str8Lit("b"));
      ResetParams();
      Begin();
      UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
      UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
      UI_Column(Str8Lit("###host"));
      UI_PopParent();
      WorkspaceEditorState *ed = &test_state.workspaces->workspace_editor;
      ed->drop_pending = c.drop;
      ed->drop_origin[0] = 420;
      ed->drop_origin[1] = 90;
      ed->drop_cell_x = 2;
      ed->drop_cell_y = 1;
      ed->cell_w_px = 10;
      ed->cell_h_px = 20;
      WorkspaceEditor_DragChip();
      End();
    }
    UI_Box *chip = Find("###oaw_dnd_chip");
    ASSERT_FALSE(UI_BoxIsNil(chip));
    EXPECT_EQ(Shown("###oaw_dnd_chip"), c.text);
    Vec2F32 want = c.drop ? Vec2F32{420 + 2 * 10, 90 + 1 * 20} : Vec2F32{pointer.x + 8, pointer.y + 8};
    EXPECT_FLOAT_EQ(chip->rect.x0, want.x);
    EXPECT_FLOAT_EQ(chip->rect.y0, want.y);
    // The chip's layer comes before the test area among the root's children: drawn above it.
    u32 layer_index = 0, area_index = 0, index = 0;
    for (UI_Box *b = ui->root->first; !UI_BoxIsNil(b); b = b->next, index += 1) {
      if (b == chip->parent) layer_index = index;
      if (b == area) area_index = index;
    }
    EXPECT_EQ(chip->parent, ui->drag_root);
    EXPECT_LT(layer_index, area_index);
    UI_DragPayloadClearAll();
  }
}

}  // namespace editor_panels_test
