// Workspace folders, switching, the pin and routing on a started application (no display)
// with its data root in a private temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "apps/orlet/app.h"
#include "apps/orlet/chrome/menus.h"
#include "apps/orlet/lifecycle_state.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/workspace/workspaces.h"
#include "apps/orlet/workspace/rules_page.h"
#include "apps/orlet/workspace/rules_table.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/workspace/editor/editor.h"
#include "apps/orlet/workspace/model/rules.h"
#include "apps/orlet/workspace/model/default.h"
#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "test_temp_folder.h"
#include "tw_base/arena.h"
#include "tw_base/cfg.h"

namespace {

// A started application over a fresh data root; shut down when the case ends.
struct WsApp {
  TestTempFolder root;
  std::string prefs_dir, folder;
  Arena *arena = ArenaAllocDefault();
  AppState *state = nullptr;
  WsApp() {
    setenv("TOLVAN_WORKBENCH_ROOT", root.Path().c_str(), 1);
    prefs_dir = root.Path() + "/local/orletapp/prefs";
    folder = prefs_dir + "/workspaces";
    Str8List args = {};
    Str8ListPush(arena, &args, Str8Lit("orlet"));
    Str8ListPush(arena, &args, Str8Lit("--clean"));
    static CmdLine cmd_line;
    cmd_line = CmdLine_FromArgList(arena, &args, 0);
    App_OpenRecordReset();
    App_Init(&cmd_line, 0);
    state = app_state;
  }
  ~WsApp() {
    if (app_state) App_Shutdown(0);
    ArenaRelease(arena);
    unsetenv("TOLVAN_WORKBENCH_ROOT");
  }
  std::string Pref(const char *key) {
    CfgNode *node = Cfg_NodeFromKey(state->preferences->prefs, Str8C(key));
    if (!node || node->type != CfgType_Str8) return "<none>";
    return TestStdString(node->string_value);
  }
  bool HasPref(const char *key) { return Cfg_NodeFromKey(state->preferences->prefs, Str8C(key)) != nullptr; }
  std::string ActiveWorkspace() { return state->workspaces->workspace ? TestStdString(state->workspaces->workspace->name) : "<none>"; }
  void Switch(const char *name, b32 by_user) {
    App_SwitchWorkspace(Str8C(name), by_user);
    App_ApplyWorkspaceSwitch(state);
  }
  void SaveWorkspace(const char *name, const char *title) {
    Workspace *ws = Workspace_BuildDefault(arena);
    ws->name = Str8C(name);
    ws->title = Str8C(title);
    ASSERT_TRUE(Workspace_SaveNamed(arena, TestStr8(folder), ws));
  }
  void WriteRules(RuleSet *set) { ASSERT_TRUE(Rules_SaveFile(set, TestStr8(folder + "/rules.oar"))); }
  size_t FileCount(const std::string &dir) {
    size_t n = 0;
    WorkspaceList *list = Workspace_ListFolder(arena, TestStr8(dir));
    for (WorkspaceListEntry *e = list ? list->first : nullptr; e; e = e->next) n += 1;
    return n;
  }
};

std::string FreshRulesBytes() {
  Arena *arena = ArenaAllocDefault();
  RuleSet *set = Rules_New(arena);
  Rules_AddExamples(set);
  Str8 bytes = {};
  Rules_Serialize(arena, set, &bytes);
  std::string out = TestStdString(bytes);
  ArenaRelease(arena);
  return out;
}

}  // namespace

TEST(AppWorkspace, StartupWritesTheFilesAndLoadsTheDefault) {
  WsApp app;
  ASSERT_NE(app.state, nullptr);
  EXPECT_EQ(TestStdString(app.state->workspaces->workspaces_folder), app.folder);
  EXPECT_EQ(TestReadFile(app.folder + "/default.oaw"), TestStdString(Workspace_EmbeddedDefaultBytes()));
  EXPECT_EQ(TestReadFile(app.folder + "/rules.oar"), FreshRulesBytes());
  EXPECT_EQ(app.ActiveWorkspace(), "default");
  EXPECT_EQ(app.state->workspaces->workspace->widget_count, 11u);
  App_Shutdown(0);
  Arena *arena = ArenaAllocDefault();
  Cfg saved = {arena, 0, 0, 0};
  ASSERT_TRUE(Cfg_Parse(&saved, TestStr8(app.prefs_dir + "/orletapp.cfg")));
  for (const char *key : {"workspace.active", "workspace.last"}) {
    CfgNode *node = Cfg_NodeFromKey(&saved, Str8C(key));
    ASSERT_TRUE(node && node->type == CfgType_Str8) << key;
    EXPECT_EQ(TestStdString(node->string_value), "default") << key;
  }
  ArenaRelease(arena);
}

TEST(AppWorkspace, SwitchesAreQueuedAndFallBackToTheDefault) {
  WsApp app;
  app.SaveWorkspace("art", "Art");
  Workspace *before = app.state->workspaces->workspace;
  App_SwitchWorkspace(Str8Lit("art"), 1);
  // Nothing changes during the frame that asked.
  EXPECT_EQ(app.state->workspaces->workspace, before);
  EXPECT_EQ(app.Pref("workspace.active"), "default");
  App_ApplyWorkspaceSwitch(app.state);
  EXPECT_EQ(app.ActiveWorkspace(), "art");
  EXPECT_EQ(app.Pref("workspace.active"), "art");
  EXPECT_EQ(app.Pref("workspace.last"), "art");
  CfgNode *used = Cfg_NodeFromKey(app.state->preferences->prefs, Str8Lit("workspace.used.art"));
  ASSERT_TRUE(used && used->type == CfgType_S64);
  EXPECT_GT(used->int_value, 1600000000ll * 1000000ll);  // wall-clock microseconds

  // A routing switch writes active and used but not last.
  app.SaveWorkspace("pixels", "Pixels");
  app.Switch("pixels", 0);
  EXPECT_EQ(app.Pref("workspace.active"), "pixels");
  EXPECT_EQ(app.Pref("workspace.last"), "art");
  EXPECT_TRUE(app.HasPref("workspace.used.pixels"));

  // No file: the embedded default, and the active name follows.
  app.Switch("missing", 1);
  EXPECT_EQ(app.ActiveWorkspace(), "default");
  EXPECT_EQ(app.Pref("workspace.active"), "default");

  // "default" without default.oaw: the file is written first, then read.
  ASSERT_EQ(remove((app.folder + "/default.oaw").c_str()), 0);
  app.Switch("default", 1);
  EXPECT_EQ(TestReadFile(app.folder + "/default.oaw"), TestStdString(Workspace_EmbeddedDefaultBytes()));
  EXPECT_EQ(app.ActiveWorkspace(), "default");

  // The last request of a frame wins; the editor is left.
  app.state->workspaces->workspace_editor.editing = 1;
  App_SwitchWorkspace(Str8Lit("pixels"), 1);
  App_SwitchWorkspace(Str8Lit("art"), 1);
  App_ApplyWorkspaceSwitch(app.state);
  EXPECT_EQ(app.ActiveWorkspace(), "art");
  EXPECT_FALSE(app.state->workspaces->workspace_editor.editing);
  App_ApplyWorkspaceSwitch(app.state);  // nothing pending
  EXPECT_EQ(app.ActiveWorkspace(), "art");

  // A switch still pending at shutdown is applied before the last save.
  App_SwitchWorkspace(Str8Lit("pixels"), 0);
  App_Shutdown(0);
  Arena *arena = ArenaAllocDefault();
  Cfg saved = {arena, 0, 0, 0};
  ASSERT_TRUE(Cfg_Parse(&saved, TestStr8(app.prefs_dir + "/orletapp.cfg")));
  CfgNode *active = Cfg_NodeFromKey(&saved, Str8Lit("workspace.active"));
  ASSERT_TRUE(active && active->type == CfgType_Str8);
  EXPECT_EQ(TestStdString(active->string_value), "pixels");
  ArenaRelease(arena);
}

TEST(AppWorkspace, NamesThatAreNotPlainNeverTouchTheDisk) {
  WsApp app;
  // A victim one folder up, reachable by "../victim".
  ASSERT_TRUE(TestWriteFile(app.prefs_dir + "/victim.oaw", TestStdString(Workspace_EmbeddedDefaultBytes())));
  const std::string names[] = {"a/b", "a\\b", "c:d", "..", ".", std::string(300, 'n'), "new\nline",
                               std::string("nul\0x", 5), "../victim", ""};
  size_t files = app.FileCount(app.folder);
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Workspace_IsPlainName(TestStr8(name)));
    Workspace *ws = Workspace_BuildDefault(app.arena);
    ws->name = TestStr8(name);
    EXPECT_FALSE(Workspace_SaveNamed(app.arena, TestStr8(app.folder), ws));
    EXPECT_EQ(Workspace_PathForName(app.arena, TestStr8(app.folder), TestStr8(name)).size, 0u);
    if (name.empty()) continue;
    app.Switch(name.c_str(), 1);
    EXPECT_EQ(app.ActiveWorkspace(), "default");
    // Delete with the name forced into the preferences, as a damaged file could.
    Cfg_SetStr8(app.state->preferences->prefs, Str8Lit("workspace.active"), TestStr8(name));
    App_DeleteActiveWorkspace();
    EXPECT_FALSE(app.state->workspaces->workspace_switch_pending);
  }
  EXPECT_EQ(app.FileCount(app.folder), files);
  EXPECT_TRUE(TestPathExists(app.prefs_dir + "/victim.oaw"));
  EXPECT_TRUE(Workspace_IsPlainName(Str8Lit("my workspace (2)")));
  EXPECT_TRUE(Workspace_IsPlainName(TestStr8(std::string(255, 'n'))));
  // Keys of odd names are escaped.
  EXPECT_EQ(TestStdString(Workspace_UsedKey(app.arena, Str8Lit("a b=%"))), "workspace.used.a%20b%3D%25");
}

// A workspace file past what a frame draws, already in the folder (written by another build or by
// hand), is read as an unreadable one: start-up and a switch fall back to the default, so the
// program never comes back to a frame it cannot draw. One at the budget loads, as does one of
// many light widgets (40 fields, more than 32) that the editor saved before there was a budget.
TEST(AppWorkspace, AFilePastTheFrameBudgetLoadsAsTheDefault) {
  WsApp app;
  // The widgets spread over the panes, their kinds taken in turn.
  auto write = [&](const char *name, u32 widgets, std::vector<i32> kinds) {
    Arena *arena = ArenaAllocDefault();
    Workspace *ws = Workspace_New(arena, Str8C(name), Str8C(name));
    for (u32 p = 0; p < WORKSPACE_MAX_PANES; p += 1) {
      WorkspacePane *pane = Workspace_AddPane(ws, Str8Lit("pane"), 16);
      pane->kind = PaneKind_Lattice;
      for (u32 i = 0; i < widgets / WORKSPACE_MAX_PANES + (p < widgets % WORKSPACE_MAX_PANES); i += 1) {
        Pane_AddWidget(ws, pane, kinds[i % kinds.size()], Str8Lit("w"), 65535, (u16)i, 65535, 1, Str8Zero());
      }
    }
    EXPECT_EQ(ws->widget_count, widgets);
    EXPECT_TRUE(Workspace_SaveNamed(arena, TestStr8(app.folder), ws));
    ArenaRelease(arena);
  };
  u32 heaviest = WORKSPACE_FRAME_BUDGET / WidgetKind_FrameCost(WidgetKind_Viewport);
  struct Case {
    const char *name;
    u32 widgets;
    std::vector<i32> kinds;
    const char *loaded;
  } cases[] = {
      {"bound", heaviest, {WidgetKind_Viewport}, "bound"},
      {"fields", 40, {WidgetKind_Field}, "fields"},
      {"past", heaviest + 1, {WidgetKind_Viewport}, "default"},
      {"mix", 40, {WidgetKind_Chart, WidgetKind_Viewport}, "default"},
      {"full",
       WORKSPACE_MAX_PANES * WORKSPACE_MAX_PANE_WIDGETS,
       {WidgetKind_Field, WidgetKind_Rose, WidgetKind_Rect},
       "default"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name, c.widgets, c.kinds);
    Workspace_SetActiveName(app.state->preferences->prefs, Str8C(c.name));
    App_LoadStartupWorkspace(app.state);
    EXPECT_EQ(app.ActiveWorkspace(), c.loaded);
    EXPECT_EQ(app.Pref("workspace.active"), c.loaded);
    EXPECT_TRUE(Workspace_FitsFrameBudget(app.state->workspaces->workspace));
    app.Switch(c.name, 1);
    EXPECT_EQ(app.ActiveWorkspace(), c.loaded);
    app.Switch("default", 1);
  }
}

// The message of a workspace not loaded: its "%S" are the reason, then the file.
static std::string NotLoadedMessage(const std::string &reason, const std::string &file) {
  std::string text = APP_WORKSPACE_NOT_LOADED;
  size_t at = text.find("%S");
  text.replace(at, 2, reason);
  text.replace(text.find("%S", at + reason.size()), 2, file);
  return text;
}

// A workspace whose file cannot be shown (past the frame budget, without panes, damaged or gone)
// is replaced by the default, and the status bar says which file and why, in the words of an
// import's refusal: at start-up, on a switch read beside the frame and on one applied at once.
// The file stays as it was.
TEST(AppWorkspace, AWorkspaceThatCannotBeLoadedSaysWhyWhileTheDefaultShows) {
  WsApp app;
  // Nine roses over two lattice panes, as an earlier editor could save them.
  auto roses = [&]() {
    Arena *arena = ArenaAllocDefault();
    Workspace *ws = Workspace_New(arena, Str8Lit("roses"), Str8Lit("Roses"));
    for (u32 p = 0; p < 2; p += 1) {
      WorkspacePane *pane = Workspace_AddPane(ws, Str8Lit("pane"), 16);
      pane->kind = PaneKind_Lattice;
      for (u32 i = 0; i < 4 + p; i += 1) Pane_AddWidget(ws, pane, WidgetKind_Rose, Str8Lit("r"), 0, (u16)i, 1, 1, Str8Zero());
    }
    EXPECT_FALSE(Workspace_FitsFrameBudget(ws));
    EXPECT_TRUE(Workspace_SaveNamed(arena, TestStr8(app.folder), ws));
    ArenaRelease(arena);
  };
  auto paneless = [&]() {
    Arena *arena = ArenaAllocDefault();
    Workspace *ws = Workspace_New(arena, Str8Lit("bare"), Str8Lit("Bare"));
    EXPECT_TRUE(Workspace_SaveNamed(arena, TestStr8(app.folder), ws));
    ArenaRelease(arena);
  };
  roses();
  paneless();
  std::string damaged = TestStdString(Workspace_EmbeddedDefaultBytes()).substr(0, 40);
  ASSERT_TRUE(TestWriteFile(app.folder + "/broken.oaw", damaged));
  struct Case {
    const char *name;
    const char *reason;
  } cases[] = {
      {"roses", APP_WORKSPACE_REASON_TOO_MANY_WIDGETS},
      {"bare", APP_WORKSPACE_REASON_NO_PANES},
      {"broken", APP_WORKSPACE_REASON_NOT_READ},
      {"gone", APP_WORKSPACE_REASON_MISSING},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = app.folder + "/" + c.name + ".oaw";
    std::string bytes = TestReadFile(file);
    std::string expected = NotLoadedMessage(c.reason, std::string(c.name) + ".oaw");
    auto expect_default = [&](const char *how) {
      EXPECT_EQ(app.ActiveWorkspace(), "default") << how;
      EXPECT_EQ(app.Pref("workspace.active"), "default") << how;
      EXPECT_EQ(TestStdString(app.state->document->status_message), expected) << how;
      EXPECT_EQ(TestReadFile(file), bytes) << how;
      App_SetStatusMessage(Str8{});
    };

    Workspace_SetActiveName(app.state->preferences->prefs, Str8C(c.name));
    App_LoadStartupWorkspace(app.state);
    expect_default("start-up");
    EXPECT_EQ(TestStdString(app.state->workspaces->startup_refusal), expected);

    app.Switch(c.name, 1);
    expect_default("applied switch");

    App_SwitchWorkspace(Str8C(c.name), 1);
    for (int i = 0; i < 20000 && (app.state->workspaces->workspace_switch_pending || app.state->workspaces->workspace_load);
         i += 1) {
      App_StepWorkspaceSwitch(app.state);
      usleep(500);
    }
    expect_default("switch read beside the frame");
  }
  // A workspace that loads leaves no refusal behind and ends the word about one that did not,
  // unless something newer was said meanwhile.
  app.SaveWorkspace("fine", "Fine");
  Workspace_SetActiveName(app.state->preferences->prefs, Str8Lit("fine"));
  App_LoadStartupWorkspace(app.state);
  EXPECT_EQ(app.ActiveWorkspace(), "fine");
  EXPECT_EQ(app.state->workspaces->startup_refusal.size, 0u);
  app.Switch("roses", 1);
  app.Switch("fine", 1);
  EXPECT_EQ(app.ActiveWorkspace(), "fine");
  EXPECT_EQ(TestStdString(app.state->document->status_message), "");
  app.Switch("roses", 1);
  App_SetStatusMessage(Str8Lit("Copied image to clipboard"));
  app.Switch("fine", 1);
  EXPECT_EQ(TestStdString(app.state->document->status_message), "Copied image to clipboard");
}

// At start-up with an image to open, the open's own message does not hide the refusal.
TEST(AppWorkspace, TheRefusalAtStartUpOutlastsTheStartUpOpen) {
  WsApp first;
  ASSERT_TRUE(TestWriteFile(first.folder + "/broken.oaw", "OAW1 not really"));
  Workspace_SetActiveName(first.state->preferences->prefs, Str8Lit("broken"));
  App_Shutdown(0);
  app_lifecycle = AppLifecycle{};
  Str8List args = {};
  Str8ListPush(first.arena, &args, Str8Lit("orlet"));
  std::string image = std::string(ORLET_FIXTURES_DIR) + "/app/baseline.jpg";
  Str8ListPush(first.arena, &args, TestStr8(image));
  static CmdLine cmd_line;
  cmd_line = CmdLine_FromArgList(first.arena, &args, 0);
  App_OpenRecordReset();
  App_Init(&cmd_line, 0);
  first.state = app_state;
  ASSERT_NE(app_state, nullptr);
  std::string expected = NotLoadedMessage(APP_WORKSPACE_REASON_NOT_READ, "broken.oaw");
  EXPECT_EQ(first.ActiveWorkspace(), "default");
  EXPECT_EQ(TestStdString(app_state->document->status_message), expected);
  EXPECT_EQ(TestReadFile(first.folder + "/broken.oaw"), "OAW1 not really");
}

TEST(AppWorkspace, ListingImportDuplicateDeleteAndNew) {
  WsApp app;
  ASSERT_TRUE(TestWriteFile(app.folder + "/.oaw", "x"));
  ASSERT_TRUE(TestWriteFile(app.folder + "/Caps.OAW", "not a workspace"));
  ASSERT_TRUE(TestWriteFile(app.folder + "/notes.txt", "x"));
  WorkspaceList *list = Workspace_ListFolder(app.arena, TestStr8(app.folder));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 2u);  // default.oaw and Caps.OAW
  bool caps = false;
  for (WorkspaceListEntry *e = list->first; e; e = e->next) {
    if (TestStdString(e->name) == "Caps") {
      caps = true;
      EXPECT_EQ(TestStdString(e->title), "Caps");
      EXPECT_FALSE(e->is_default);
    } else {
      EXPECT_TRUE(e->is_default);
      EXPECT_EQ(TestStdString(e->title), "Default");
    }
  }
  EXPECT_TRUE(caps);
  EXPECT_EQ(Workspace_ListFolder(app.arena, Str8Zero()), nullptr);
  WorkspaceList *none = Workspace_ListFolder(app.arena, TestStr8(app.root.Join("absent")));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->count, 0u);

  // Import of a workspace named "default" while default.oaw exists.
  std::string outside = app.root.Join("import.oaw");
  ASSERT_TRUE(TestWriteFile(outside, TestStdString(Workspace_EmbeddedDefaultBytes())));
  ASSERT_TRUE(Workspace_Import(app.arena, TestStr8(app.folder), app.state->preferences->prefs, TestStr8(outside)));
  Workspace *imported = Workspace_LoadFile(app.arena, TestStr8(app.folder + "/default_2.oaw"));
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(TestStdString(imported->name), "default_2");
  EXPECT_EQ(TestStdString(imported->title), "Default copy") << "a title the default's row does not show";
  EXPECT_EQ(app.Pref("workspace.active"), "default_2");
  EXPECT_FALSE(Workspace_Import(app.arena, TestStr8(app.folder), nullptr, TestStr8(app.root.Join("nope.oaw"))));
  app.Switch("default", 1);

  // Deleting while "default" is active does nothing.
  App_DeleteActiveWorkspace();
  EXPECT_FALSE(app.state->workspaces->workspace_switch_pending);
  EXPECT_TRUE(TestPathExists(app.folder + "/default.oaw"));

  // A duplicate of the default becomes active, titled "Default copy 2": the import took "Default
  // copy".
  App_DuplicateActiveWorkspace();
  App_ApplyWorkspaceSwitch(app.state);
  EXPECT_EQ(app.ActiveWorkspace(), "default_3");
  EXPECT_EQ(TestStdString(app.state->workspaces->workspace->title), "Default copy 2");
  EXPECT_TRUE(app.state->workspaces->workspace_auto_pinned);  // pin on switch is on by default

  // Deleting it removes the file and goes back to the default.
  App_DeleteActiveWorkspace();
  EXPECT_FALSE(TestPathExists(app.folder + "/default_3.oaw"));
  App_ApplyWorkspaceSwitch(app.state);
  EXPECT_EQ(app.ActiveWorkspace(), "default");

  // A new workspace: one empty fill pane, switched to, the editor asked for.
  App_NewWorkspace();
  App_ApplyWorkspaceSwitch(app.state);
  EXPECT_EQ(app.ActiveWorkspace(), "workspace");
  EXPECT_EQ(app.state->workspaces->workspace->pane_count, 1u);
  EXPECT_EQ(app.state->workspaces->workspace->first_pane->kind, (u32)PaneKind_Fill);
  EXPECT_TRUE(app.state->workspaces->workspace_editor.editing);
  EXPECT_EQ(app.Pref("workspace.last"), "workspace");
}

// A file manager's copy of holiday.oaw as holiday_2.oaw stores the name "holiday" too: every
// command that names a new workspace after "holiday" leaves that file as it was.
TEST(AppWorkspace, ACopiedWorkspaceFileIsNeverWrittenOver) {
  enum Command { Duplicate, SaveAs, Import };
  struct Case {
    const char *what;
    Command command;
  } cases[] = {{"duplicate", Duplicate}, {"save as", SaveAs}, {"import", Import}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WsApp app;
    app.SaveWorkspace("holiday", "Holiday");
    std::string copy = TestReadFile(app.folder + "/holiday.oaw");
    ASSERT_TRUE(TestWriteFile(app.folder + "/holiday_2.oaw", copy));
    app.Switch("holiday", 1);
    ASSERT_EQ(app.ActiveWorkspace(), "holiday");
    switch (c.command) {
      case Duplicate:
        App_DuplicateActiveWorkspace();
        break;
      case SaveAs:
        WorkspaceEditor_Enter();
        WorkspaceEditor_SaveAs();
        break;
      case Import: {
        std::string outside = app.root.Join("holiday.oaw");
        ASSERT_TRUE(TestWriteFile(outside, copy));
        ASSERT_TRUE(Workspace_Import(app.arena, TestStr8(app.folder), app.state->preferences->prefs, TestStr8(outside)));
      } break;
    }
    EXPECT_TRUE(TestReadFile(app.folder + "/holiday_2.oaw") == copy) << "the copy was written over";
    Workspace *made = Workspace_LoadFile(app.arena, TestStr8(app.folder + "/holiday_3.oaw"));
    EXPECT_NE(made, nullptr);
    if (made) EXPECT_EQ(TestStdString(made->name), "holiday_3");
  }
}

// A rules.oar that cannot be read: the rules page loads no rules and says why; a Save writes the
// table and keeps the unread file beside it under a backup name, which the message names.
TEST(AppWorkspace, AnUnreadRulesFileIsSaidAndKeptBesideASave) {
  struct Case {
    const char *what;
    std::string bytes;
    u64 size;  // extended to this size with zeros when larger
    const char *why;
  } cases[] = {
      {"over the bound", FreshRulesBytes(), RULES_FILE_MAX_BYTES + 1, "it is larger than 3 MiB"},
      {"refused by the parser", "OAR1 and then nothing that parses", 0, RULES_EDITOR_UNREAD_FALLBACK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WsApp app;
    std::string path = app.folder + "/rules.oar";
    ASSERT_TRUE(TestWriteFile(path, c.bytes));
    if (c.size) {
      ASSERT_EQ(truncate(path.c_str(), (off_t)c.size), 0);
    }
    std::string unread = TestReadFile(path);
    RulesEditor_ResetState();
    RulesEditor_LoadState();
    EXPECT_TRUE(rules_editor.file_unread);
    EXPECT_EQ(std::string((char *)rules_editor.file_problem, rules_editor.file_problem_size), c.why);
    EXPECT_EQ(rules_editor.rule_count, 0u);
    EXPECT_TRUE(TestReadFile(path) == unread) << "loading left the file as it was";

    ASSERT_TRUE(RulesEditor_AddRule());
    app.state->chrome->rules_page_open = 1;
    ASSERT_TRUE(RulesPage_Save());
    EXPECT_TRUE(TestReadFile(app.folder + "/rules.unread.oar") == unread) << "the unread file's bytes are kept";
    Arena *arena = ArenaAllocDefault();
    RuleSet *saved = Rules_LoadFile(arena, TestStr8(path));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->rule_count, 1u);
    ArenaRelease(arena);
    EXPECT_EQ(TestStdString(app.state->document->status_message),
              "The rules file that could not be read was kept as rules.unread.oar");
  }
}

TEST(AppWorkspace, PinToggle) {
  WsApp app;
  struct {
    b32 pinned, auto_pinned;
  } cases[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (auto &c : cases) {
    app.state->preferences->pref.workspace_pinned = c.pinned;
    app.state->workspaces->workspace_auto_pinned = c.auto_pinned;
    App_ToggleWorkspacePin();
    bool was_off = !c.pinned && !c.auto_pinned;
    EXPECT_EQ(app.state->preferences->pref.workspace_pinned, was_off ? 1u : 0u);
    EXPECT_EQ(app.state->workspaces->workspace_auto_pinned, 0u);
  }
}

TEST(AppWorkspace, RoutingInstalledImages) {
  WsApp app;
  app.SaveWorkspace("A", "A");
  app.SaveWorkspace("B", "B");
  app.SaveWorkspace("pixels", "Pixels");
  AppState *state = app.state;
  state->document->has_image = 1;
  state->document->image_path = Str8Lit("/pictures/photo.jpg");
  state->document->image_format = RasterFormat_Jpeg;
  auto route = [&] {
    App_RouteImageToWorkspace();
    App_ApplyWorkspaceSwitch(state);
    return app.Pref("workspace.active");
  };

  // The two disabled examples and no usable "workspace.last": nothing moves.
  Cfg_SetS64(state->preferences->prefs, Str8Lit("workspace.last"), 7);
  EXPECT_EQ(route(), "default");

  // The user chose A; a rule sends pixel art to B; an image matching nothing goes back to A.
  app.Switch("A", 1);
  state->workspaces->workspace_auto_pinned = 0;
  Arena *arena = ArenaAllocDefault();
  RuleSet *set = Rules_New(arena);
  Rules_AddExamples(set);
  RoutingRule *nameless = Rules_AddRule(set, Str8Lit("no target"), Str8Zero(), 1);
  Rules_AddCondition(set, nameless, RuleConditionKind_Label, Str8Lit("pixel_art"));
  RoutingRule *art = Rules_AddRule(set, Str8Lit("art"), Str8Lit("B"), 1);
  Rules_AddCondition(set, art, RuleConditionKind_Label, Str8Lit("pixel_art"));
  RoutingRule *later = Rules_AddRule(set, Str8Lit("later"), Str8Lit("pixels"), 1);
  Rules_AddCondition(set, later, RuleConditionKind_Label, Str8Lit("pixel_art"));
  app.WriteRules(set);
  state->document->pixel_art_score = 0.549f;
  EXPECT_EQ(route(), "A");
  state->document->pixel_art_score = 0.55f;
  EXPECT_EQ(route(), "B");  // the rule without a workspace is passed over
  EXPECT_EQ(app.Pref("workspace.last"), "A");
  // Already in B: the first match stops there, "later" is not consulted.
  EXPECT_EQ(route(), "B");
  state->document->pixel_art_score = 0.0f;
  EXPECT_EQ(route(), "A");

  // With the pin on nothing switches.
  state->document->pixel_art_score = 0.9f;
  state->preferences->pref.workspace_pinned = 1;
  EXPECT_EQ(route(), "A");
  state->preferences->pref.workspace_pinned = 0;
  state->workspaces->workspace_auto_pinned = 1;
  EXPECT_EQ(route(), "A");
  state->workspaces->workspace_auto_pinned = 0;
  state->document->has_image = 0;
  EXPECT_EQ(route(), "A");
  state->document->has_image = 1;

  // A rule naming a workspace that is not a plain name falls back to the default.
  RuleSet *odd = Rules_New(arena);
  RoutingRule *escape = Rules_AddRule(odd, Str8Lit("escape"), Str8Lit("../../victim"), 1);
  Rules_AddCondition(odd, escape, RuleConditionKind_Extensions, Str8Lit("jpg"));
  app.WriteRules(odd);
  EXPECT_EQ(route(), "default");

  // A damaged rule file with the magic is kept and gives no rules: back to the user's choice.
  ASSERT_TRUE(TestWriteFile(app.folder + "/rules.oar", "OAR1 damaged"));
  EXPECT_EQ(route(), "A");
  EXPECT_EQ(TestReadFile(app.folder + "/rules.oar"), "OAR1 damaged");
  ArenaRelease(arena);
}

// Edits made in the editor survive routing and wait for the user's answer before a command
// leaves them: kept, saved (then the command runs on the saved file) or discarded.
TEST(AppWorkspace, EditsInTheEditorAreNeverLeftSilently) {
  WsApp app;
  app.SaveWorkspace("A", "A");
  app.SaveWorkspace("B", "B");
  AppState *state = app.state;
  app.Switch("A", 1);
  state->workspaces->workspace_auto_pinned = 0;
  Arena *arena = ArenaAllocDefault();
  RuleSet *set = Rules_New(arena);
  RoutingRule *jpegs = Rules_AddRule(set, Str8Lit("jpegs"), Str8Lit("B"), 1);
  Rules_AddCondition(set, jpegs, RuleConditionKind_Extensions, Str8Lit("jpg"));
  app.WriteRules(set);
  state->document->has_image = 1;
  state->document->image_path = Str8Lit("/pictures/photo.jpg");
  state->document->image_format = RasterFormat_Jpeg;

  // Routing leaves the edited workspace alone while the editor is open.
  WorkspaceEditor_Enter();
  state->workspaces->workspace->title = Str8Lit("Edited");
  App_RouteImageToWorkspace();
  EXPECT_FALSE(state->workspaces->workspace_switch_pending);

  // Duplicate asks; keeping on editing drops the command and keeps the edits.
  App_DuplicateActiveWorkspace();
  EXPECT_FALSE(state->workspaces->workspace_switch_pending);
  EXPECT_EQ(state->workspaces->workspace_prompt_command, (u32)AppWorkspaceCommand_Duplicate);
  App_ResolveWorkspacePrompt(AppWorkspacePromptChoice_KeepEditing);
  EXPECT_EQ(state->workspaces->workspace_prompt_command, 0u);
  EXPECT_FALSE(state->workspaces->workspace_switch_pending);
  EXPECT_TRUE(state->workspaces->workspace_editor.editing);
  EXPECT_EQ(TestStdString(state->workspaces->workspace->title), "Edited");

  // Saving writes the edits, then the copy is made of them.
  App_DuplicateActiveWorkspace();
  App_ResolveWorkspacePrompt(AppWorkspacePromptChoice_Save);
  App_ApplyWorkspaceSwitch(state);
  Workspace *saved = Workspace_LoadFile(app.arena, TestStr8(app.folder + "/A.oaw"));
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(TestStdString(saved->title), "Edited");
  EXPECT_EQ(app.ActiveWorkspace(), "A_2");
  EXPECT_EQ(TestStdString(state->workspaces->workspace->title), "Edited copy");
  EXPECT_FALSE(state->workspaces->workspace_editor.editing);

  // Discarding switches to the chosen workspace and leaves the file as it was.
  WorkspaceEditor_Enter();
  state->workspaces->workspace->title = Str8Lit("Thrown away");
  App_SwitchWorkspaceByUser(Str8Lit("B"));
  EXPECT_FALSE(state->workspaces->workspace_switch_pending);
  EXPECT_EQ(state->workspaces->workspace_prompt_command, (u32)AppWorkspaceCommand_Switch);
  App_ResolveWorkspacePrompt(AppWorkspacePromptChoice_Discard);
  App_ApplyWorkspaceSwitch(state);
  EXPECT_EQ(app.ActiveWorkspace(), "B");
  EXPECT_FALSE(state->workspaces->workspace_editor.editing);
  Workspace *copy = Workspace_LoadFile(app.arena, TestStr8(app.folder + "/A_2.oaw"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(TestStdString(copy->title), "Edited copy");

  // Without edits nothing is asked; the switch out of the editor happens at once.
  WorkspaceEditor_Enter();
  App_SwitchWorkspaceByUser(Str8Lit("A"));
  EXPECT_EQ(state->workspaces->workspace_prompt_command, 0u);
  App_ApplyWorkspaceSwitch(state);
  EXPECT_EQ(app.ActiveWorkspace(), "A");
  EXPECT_FALSE(state->workspaces->workspace_editor.editing);
  ArenaRelease(arena);
}
