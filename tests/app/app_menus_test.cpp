// The application menus in whole UI frames over a test application state with its preferences
// and workspaces folder in a private data root: the file menu and its submenus, the workspace
// rows per active workspace and in their places while the folder or the active workspace changes
// under the open level, the Help rows per update state and the modals they open, the
// palette menu and its Copy and Visualization levels with their messages, and the workspace
// export and import through a fake dialog provider: a copy exported into the workspaces folder,
// the import's bound on the file's size and its messages.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_file_dialog_support.h"
#include "app_state_areas.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/dialogs.h"
#include "apps/orlet/chrome/menus.h"
#include "apps/orlet/palette/menu.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/views/image_menu.h"
#include "apps/orlet/workspace/widgets/chart_menu.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/update/updater.h"
#include "apps/orlet/update/update_state.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "test_temp_folder.h"
#include "tests/tw_ui/ui_frame_support.h"
#include "tw_os/os_clipboard.h"
#include "tw_os/os_dialog.h"
#include "tw_os/os_file.h"

namespace app_menus_test {
using namespace ui_test;

Rect2F32 TestWindowClientRect(OS_Window *) { return Rect2F32{0, 0, 800, 600}; }

std::string Std(Str8 s) { return std::string((char *)s.str, s.size); }

Vec2F32 Centre(UI_Box *box) { return Vec2F32{(box->rect.x0 + box->rect.x1) / 2, (box->rect.y0 + box->rect.y1) / 2}; }

// The dialog the user would answer, with what it was asked.
struct FakeDialog {
  u32 status = OS_DialogStatus_Unavailable;
  std::string path;
  u32 calls = 0;
  b32 last_save = 0;
  std::string last_title, last_folder, last_name;
};
FakeDialog fake_dialog;

OS_FileDialogResult FakeFileDialog(Arena *arena, const OS_FileDialogRequest *request, void *) {
  fake_dialog.calls += 1;
  fake_dialog.last_save = request->save;
  fake_dialog.last_title = Std(request->title);
  fake_dialog.last_folder = Std(request->folder);
  fake_dialog.last_name = Std(request->name);
  OS_FileDialogResult result = {};
  result.status = fake_dialog.status;
  if (fake_dialog.status == OS_DialogStatus_Chosen) result.path = PushStr8Copy(arena, Str8C(fake_dialog.path.c_str()));
  return result;
}

class MenuFrames : public UIFrameTest {
 protected:
  static AppState record;
  TestTempFolder root;
  std::string folder;
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;
  OS_DialogProvider provider = {"fake", FakeFileDialog, 0, 0};

  void SetUp() override {
    UIFrameTest::SetUp();
    memset((void *)&record, 0, sizeof(record));
    TestApp_AttachAreas(&record);
    setenv("TOLVAN_WORKBENCH_ROOT", root.Path().c_str(), 1);
    record.arena = ArenaAllocDefault();
    App_LoadPrefs(&record);
    folder = root.Join("workspaces");
    mkdir(folder.c_str(), 0700);
    record.workspaces->workspaces_folder = PushStr8Copy(record.arena, Str8C(folder.c_str()));
    app_state = &record;
    *app_state->update = AppUpdateState{};
    app_menu_target = AppMenuTarget{};
    image_menu = ImageMenuRecord{};
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = TestWindowClientRect;
    fake_dialog = FakeDialog{};
    OS_DialogProvidersSet(&provider, 1);
  }
  void TearDown() override {
    OS_DialogProvidersSet(0, 0);
    ui_window_client_rect = saved_client_rect;
    App_StopPrefsSaver(&record);
    app_state = 0;
    ArenaRelease(record.arena);
    unsetenv("TOLVAN_WORKBENCH_ROOT");
    UIFrameTest::TearDown();
  }

  // The frame's share: an area the menus anchor to, then the menus in the frame's order.
  UI_Box *widget = &UI_NilBox;
  void Frame(void) {
    now_us += 16667;
    Begin();
    App_ClearImageMenuSuppressed();
    UI_SetNextFixedX(600);
    UI_SetNextFixedY(400);
    UI_SetNextFixedWidth(100);
    UI_SetNextFixedHeight(100);
    widget = UI_BoxFromString(UI_BoxFlag_MouseClickable, Str8Lit("###widget"));
    UI_SignalFromBox(widget);
    UI_PopParent();
    App_FileMenu();
    App_OpenImageMenuAtPointer();
    App_ImageMenuBuild();
    App_PaletteMenu();
    App_MenuKeysInit();
    App_ChartMenuBuild();
    End();
  }
  void Frames(u32 n) {
    for (u32 i = 0; i < n; i += 1) Frame();
  }
  void OpenFileMenu(void) {
    Frame();
    UI_CtxMenuOpen(App_FileMenuKey(), ui->root->key, Vec2F32{10, 10});
    Frames(3);
  }
  void CloseMenus(void) {
    UI_CtxMenuClose();
    Frames(30);
  }

  // A row's texts joined with '|': the check mark as "[x]", the other glyphs (submenu arrow,
  // back arrow) left out.
  std::string Texts(UI_Box *row) {
    std::string texts;
    for (UI_Box *t = row->first; !UI_BoxIsNil(t); t = UI_BoxPreOrderNext(t, row)) {
      if (!(t->flags & UI_BoxFlag_DrawText)) continue;
      Str8 shown = UI_BoxDisplayString(t);
      std::string text = Std(shown);
      if (shown.size && Str8Match(shown, ui->icons.glyphs[10], 0)) {
        text = "[x]";
      } else {
        for (u32 i = 0; i < UI_ICON_SLOT_COUNT; i += 1) {
          if (shown.size && Str8Match(shown, ui->icons.glyphs[i], 0)) text.clear();
        }
      }
      if (!text.empty()) texts += (texts.empty() ? "" : "|") + text;
    }
    return texts;
  }
  // The shown level's rows in order: a clickable row as its texts joined with '|' (in brackets
  // when greyed), a header as "#" and its text, a separator as "-".
  std::vector<std::string> Rows(void) {
    std::vector<std::string> rows;
    UI_Box *menu = ui->ctx_menu_root;
    for (UI_Box *b = menu; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, menu)) {
      if (UI_BoxIsNil(b->parent) || UI_BoxIsNil(b->parent->parent) || b->parent->child_layout_axis != UI_Axis_Y) continue;
      b32 row = (b->flags & UI_BoxFlag_MouseClickable) != 0;
      b32 header = (b->flags & UI_BoxFlag_FocusNavSkip) && b->child_layout_axis == UI_Axis_X;
      if (row || header) {
        std::string texts = Texts(b);
        if (row && (b->flags & UI_BoxFlag_Disabled)) texts = "(" + texts + ")";
        rows.push_back(header ? "#" + texts : texts);
      } else if ((b->flags & UI_BoxFlag_DrawBackground) && b->pref_size[UI_Axis_Y].kind == UI_SizeKind_Pixels &&
                 b->pref_size[UI_Axis_Y].value == 1 && !b->string.size) {
        rows.push_back("-");
      }
    }
    return rows;
  }
  // The clickable row whose texts, joined as Rows joins them, are these.
  UI_Box *Row(const char *texts) {
    UI_Box *menu = ui->ctx_menu_root;
    for (UI_Box *b = menu; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, menu)) {
      if (!(b->flags & UI_BoxFlag_MouseClickable)) continue;
      if (Texts(b) == texts) return b;
    }
    return &UI_NilBox;
  }
  // A click on the row, then frames until a level change has settled.
  void Click(const char *texts) {
    UI_Box *row = Row(texts);
    ASSERT_FALSE(UI_BoxIsNil(row)) << texts;
    Vec2F32 at = Centre(row);
    PressAt(at);
    UI_Event ev = {};
    ev.kind = UI_EventKind_Release;
    ev.key = OS_Key_LeftMouseButton;
    ev.position = at;
    Add(ev);
    Frame();
    Frames(3);
  }
  // A workspace file in the folder with this name and title.
  void AddWorkspace(const char *name, const char *title) {
    Arena *arena = ArenaAllocDefault();
    Workspace *ws = Workspace_New(arena, Str8C(name), Str8C(title));
    ASSERT_TRUE(Workspace_SaveFile(ws, Str8C((folder + "/" + name + ".oaw").c_str())));
    ArenaRelease(arena);
  }
  std::string Status(void) { return Std(record.document->status_message); }
};
AppState MenuFrames::record;

TEST_F(MenuFrames, FileMenuAndItsRoutingAndHelpLevels) {
  OpenFileMenu();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Open...|Ctrl+O", "Default apps...", "-", "Workspace", "Routing", "Options",
                                              "Help"}));
  // A submenu row replaces the level; Back returns to the file menu.
  Click("Routing");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Back", "Routing rules"}));
  Click("Back");
  EXPECT_TRUE(UI_CtxMenuIsOpen(App_FileMenuKey()));
  Click("Routing");
  Click("Routing rules");
  EXPECT_TRUE(record.chrome->rules_page_open);
  EXPECT_FALSE(ui->ctx_menu_open);
  CloseMenus();

  OpenFileMenu();
  Click("Help");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Back", "Version", "Licenses", "Status grid"}));
  CloseMenus();

  // Options opens its modal and closes the menu.
  OpenFileMenu();
  Click("Options");
  EXPECT_EQ(ui->modal.key, App_OptionsModalKey());
  EXPECT_FALSE(ui->ctx_menu_open);
}

TEST_F(MenuFrames, HelpRowsFollowTheUpdaterAndOpenTheirModals) {
  UI_Key grid_key = UI_KeyFromString(0, Str8Lit("###ui_grid_meters_modal"));
  struct Case {
    const char *version;   // the available-version text
    u32 phase_before;
    const char *row;       // clicked
    const char *label;     // the version row's label
    UI_Key modal;
    u32 phase_after;
    b32 check_delay;
  } cases[] = {
      {"", AppUpdatePhase_Idle, "Version", "Version", App_VersionsModalKey(), AppUpdatePhase_CheckRequested, 1},
      {"0.2.0", AppUpdatePhase_UpdateAvailable, "Update Available", "Update Available", App_VersionsModalKey(),
       AppUpdatePhase_CheckRequested, 1},
      // A download or an installation under way is not turned into a new check.
      {"0.2.0", AppUpdatePhase_Downloading, "Update Available", "Update Available", App_VersionsModalKey(),
       AppUpdatePhase_Downloading, 0},
      {"", AppUpdatePhase_Installing, "Version", "Version", App_VersionsModalKey(), AppUpdatePhase_Installing, 0},
      {"", AppUpdatePhase_Failed, "Licenses", "Version", App_LicensesModalKey(), AppUpdatePhase_Failed, 0},
      {"", AppUpdatePhase_Idle, "Status grid", "Version", grid_key, AppUpdatePhase_Idle, 0},
  };
  UI_Key version_row_key = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.row);
    *app_state->update = AppUpdateState{};
    record.update->available_version_size = (u32)strlen(c.version);
    memcpy(record.update->available_version, c.version, record.update->available_version_size);
    app_state->update->phase = c.phase_before;
    OpenFileMenu();
    Click("Help");
    UI_Box *version_row = Row(c.label);
    ASSERT_FALSE(UI_BoxIsNil(version_row));
    // Both labels share one id, so the row is the same box whatever it reads.
    if (!version_row_key) version_row_key = version_row->key;
    EXPECT_EQ(version_row->key, version_row_key);
    Click(c.row);
    EXPECT_EQ(ui->modal.key, c.modal);
    EXPECT_EQ(app_state->update->phase, c.phase_after);
    EXPECT_EQ(app_state->update->check_delay, c.check_delay);
    EXPECT_FALSE(ui->ctx_menu_open);
    CloseMenus();
  }
}

TEST_F(MenuFrames, WorkspaceRowsFollowTheActiveWorkspace) {
  AddWorkspace("default", "Default");
  AddWorkspace("shots", "Default");
  struct Case {
    const char *active;
    std::vector<std::string> rows;
  } cases[] = {
      // No deleting the workspace named "default"; one titled "Default" but named otherwise
      // may go. The check mark follows the name, not the title.
      {"default", {"Back", "[x]|Default", "Default", "-", "Edit workspace", "New workspace", "Duplicate workspace", "-",
                   "Export workspace\xE2\x80\xA6", "Import workspace\xE2\x80\xA6"}},
      {"shots", {"Back", "Default", "[x]|Default", "-", "Edit workspace", "New workspace", "Duplicate workspace",
                 "Delete workspace", "-", "Export workspace\xE2\x80\xA6", "Import workspace\xE2\x80\xA6"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.active);
    Workspace_SetActiveName(record.preferences->prefs, Str8C(c.active));
    OpenFileMenu();
    Click("Workspace");
    std::vector<std::string> rows = Rows();
    // The folder's enumeration order is not sorted: compare the two workspace rows as a set.
    ASSERT_EQ(rows.size(), c.rows.size());
    std::vector<std::string> got_ws(rows.begin() + 1, rows.begin() + 3), want_ws(c.rows.begin() + 1, c.rows.begin() + 3);
    std::sort(got_ws.begin(), got_ws.end());
    std::sort(want_ws.begin(), want_ws.end());
    EXPECT_EQ(got_ws, want_ws);
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 3, rows.end()), std::vector<std::string>(c.rows.begin() + 3, c.rows.end()));
    CloseMenus();
  }
}

// A workspace saved into the folder, a workspace file that goes and a switch of the active
// workspace while the Workspace level is open grey or enable rows in their places and insert none:
// a click aimed at a row where the level showed it when it opened does what that row says, or
// nothing when it is greyed. Opened again, the level shows the folder and the workspace as they
// are.
TEST_F(MenuFrames, WorkspaceRowsKeepTheirPlacesWhileTheLevelIsOpen) {
  enum Change { AddShots, RemoveShots, ActivateDefault, ActivateShots };
  const char *ellipsis = "\xE2\x80\xA6";
  std::string export_row = std::string("Export workspace") + ellipsis, import_row = std::string("Import workspace") + ellipsis;
  struct Case {
    const char *what;
    b32 shots_file;  // shots.oaw, titled "Shots", beside default.oaw when the level opens
    const char *active;
    Change change;
    std::vector<std::string> rows;  // while open; the workspace rows sorted
    std::string clicked;
    b32 exports;       // else the click does nothing and the level stays open
    size_t reopened;   // rows of the level opened again
  } cases[] = {
      {"a workspace is saved into the folder", 0, "default", AddShots,
       {"Back", "[x]|Default", "-", "Edit workspace", "New workspace", "Duplicate workspace", "-", export_row, import_row},
       export_row, 1, 10},
      {"a workspace's file goes", 1, "default", RemoveShots,
       {"Back", "(Shots)", "[x]|Default", "-", "Edit workspace", "New workspace", "Duplicate workspace", "-", export_row,
        import_row},
       "Shots", 0, 9},
      {"the active workspace becomes default", 1, "shots", ActivateDefault,
       {"Back", "Shots", "[x]|Default", "-", "Edit workspace", "New workspace", "Duplicate workspace",
        "(Delete workspace)", "-", export_row, import_row},
       "Delete workspace", 0, 10},
      {"the active workspace stops being default", 1, "default", ActivateShots,
       {"Back", "Default", "[x]|Shots", "-", "Edit workspace", "New workspace", "Duplicate workspace", "-", export_row,
        import_row},
       export_row, 1, 11},
  };
  std::string shots_path = folder + "/shots.oaw";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(shots_path.c_str());
    AddWorkspace("default", "Default");
    if (c.shots_file) AddWorkspace("shots", "Shots");
    Workspace_SetActiveName(record.preferences->prefs, Str8C(c.active));
    record.workspaces->workspace_switch_pending = 0;
    fake_dialog = FakeDialog{};
    OpenFileMenu();
    Click("Workspace");
    size_t opened = Rows().size();
    UI_Box *target = Row(c.clicked.c_str());
    ASSERT_FALSE(UI_BoxIsNil(target));
    Vec2F32 aim = Centre(target);

    switch (c.change) {
      case AddShots: AddWorkspace("shots", "Shots"); break;
      case RemoveShots: ASSERT_EQ(unlink(shots_path.c_str()), 0); break;
      case ActivateDefault: Workspace_SetActiveName(record.preferences->prefs, Str8Lit("default")); break;
      case ActivateShots: Workspace_SetActiveName(record.preferences->prefs, Str8Lit("shots")); break;
    }
    Frames(2);
    std::vector<std::string> rows = Rows();
    EXPECT_EQ(rows.size(), opened);
    size_t workspace_rows = std::find(rows.begin(), rows.end(), "-") - rows.begin();
    std::sort(rows.begin() + 1, rows.begin() + workspace_rows);
    EXPECT_EQ(rows, c.rows);

    PressAt(aim);
    UI_Event release = {};
    release.kind = UI_EventKind_Release;
    release.key = OS_Key_LeftMouseButton;
    release.position = aim;
    Add(release);
    Frame();
    if (c.exports) {
      EXPECT_TRUE(app_test::AnswerFileDialog());
      EXPECT_EQ(fake_dialog.last_title, "Export workspace");
      EXPECT_FALSE(ui->ctx_menu_open);
    } else {
      EXPECT_FALSE(OS_FileDialogIsOpen());
      EXPECT_TRUE(ui->ctx_menu_open);
      EXPECT_FALSE(record.workspaces->workspace_switch_pending);
      EXPECT_EQ(access((folder + "/" + Std(Workspace_ActiveName(record.preferences->prefs)) + ".oaw").c_str(), F_OK), 0);
    }
    CloseMenus();

    OpenFileMenu();
    Click("Workspace");
    rows = Rows();
    EXPECT_EQ(rows.size(), c.reopened);
    for (const std::string &row : rows) EXPECT_NE(row[0], '(') << row;
    CloseMenus();
  }
}

TEST_F(MenuFrames, ASwitchRowSwitchesByUserAndPinsWhenAsked) {
  AddWorkspace("shots", "Shots ##1");
  record.preferences->pref.workspace_pin_on_switch = 1;
  OpenFileMenu();
  Click("Workspace");
  // A title holding "##" shows whole.
  Click("Shots ##1");
  EXPECT_TRUE(record.workspaces->workspace_switch_pending);
  EXPECT_TRUE(record.workspaces->workspace_switch_by_user);
  EXPECT_EQ(std::string((char *)record.workspaces->workspace_switch_name, record.workspaces->workspace_switch_name_size), "shots");
  EXPECT_TRUE(record.workspaces->workspace_auto_pinned);
  EXPECT_FALSE(ui->ctx_menu_open);
}

TEST_F(MenuFrames, EditWorkspaceLeavesTheRulesPage) {
  record.chrome->rules_page_open = 1;
  OpenFileMenu();
  Click("Workspace");
  Click("Edit workspace");
  EXPECT_FALSE(record.chrome->rules_page_open);
  EXPECT_FALSE(ui->ctx_menu_open);
}

// Takes whatever text is put on the clipboard.
static std::string menu_clipboard_text;
static void KeepClipboardText(Str8 text, void *) { menu_clipboard_text.assign((const char *)text.str, text.size); }

TEST_F(MenuFrames, PaletteCopyRowsSayWhatHappened) {
  struct Case {
    u64 entries;
    b32 text_provider;
    const char *row;
    const char *message;
  } cases[] = {
      {0, 1, ".pal", "No palette to copy"},
      {0, 0, "PNG (px strip)", "No palette to copy"},
      // These frames own no X clipboard: only a text provider takes anything.
      {3, 0, ".pal", "Failed to copy palette"},
      {3, 1, ".pal", "Copied palette .pal"},
      {3, 0, "PNG (px strip)", "Failed to copy palette strip"},
  };
  static const OS_ClipboardProvider text_provider = {"menu test", 0, 0, KeepClipboardText};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.entries << " " << c.row);
    record.palette->marker_count = c.entries;
    for (u64 i = 0; i < c.entries; i += 1) record.palette->marker_colors[i] = Vec4F32{1, 0, 0, 1};
    menu_clipboard_text.clear();
    OS_ClipboardProviderSet(c.text_provider ? &text_provider : 0);
    App_SetStatusMessage(Str8Lit("before"));
    Frame();
    App_MenuKeysInit();
    app_menu_target.visualisation_row = 0;
    App_OpenMenuAtPointer(app_menu_keys.palette, widget);
    Frames(3);
    Click("Palette");
    std::vector<std::string> rows = Rows();
    EXPECT_EQ(rows, (std::vector<std::string>{"Back", "#Copy", ".pal", "PNG (px strip)"}));
    Click(c.row);
    OS_ClipboardProviderSet(0);
    EXPECT_EQ(Status(), c.message);
    EXPECT_EQ(menu_clipboard_text, c.text_provider && c.entries ? "JASC-PAL\n0100\n3\n255 0 0\n255 0 0\n255 0 0\n" : "");
    EXPECT_FALSE(ui->ctx_menu_open);
    CloseMenus();
  }
}

// The header's line spans the row from the end of its text to the trailing gap, so that it is
// drawn at all.
TEST_F(MenuFrames, TheCopyHeadersLineFillsTheRow) {
  Frame();
  App_OpenRoseMenu(widget);
  Frames(3);
  Click("Visualization");
  UI_Box *fill = &UI_NilBox;
  for (UI_Box *b = ui->ctx_menu_root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->ctx_menu_root)) {
    if (b->custom_draw == App_MenuHeaderLine) fill = b;
  }
  ASSERT_FALSE(UI_BoxIsNil(fill));
  UI_Box *header = fill->parent;
  EXPECT_EQ(Std(header->string), "Copy###oa_vis_copy_hdr");
  EXPECT_TRUE(header->flags & UI_BoxFlag_FocusNavSkip);
  UI_Box *row = Row("Copy chart");
  ASSERT_FALSE(UI_BoxIsNil(row));
  EXPECT_FLOAT_EQ(header->rect.x1 - header->rect.x0, row->rect.x1 - row->rect.x0);
  EXPECT_GT(fill->rect.x1 - fill->rect.x0, 10.f);
  EXPECT_NEAR(header->rect.x1 - fill->rect.x1, 0.55f * 0.72f * UI_TopFontSize(), 1);
}

TEST_F(MenuFrames, TheRoseMenuShowsVisualizationAndTheStripsMenuHidesItAgain) {
  Frame();
  App_OpenRoseMenu(widget);
  Frames(3);
  EXPECT_TRUE(UI_CtxMenuIsOpen(app_menu_keys.palette));
  EXPECT_EQ(ui->ctx_menu.anchor_key, widget->key);
  EXPECT_EQ(app_menu_target.target_key, widget->key);
  EXPECT_EQ(std::string(app_menu_target.kind_name, app_menu_target.kind_name_size), "rose");
  EXPECT_TRUE(app_menu_target.rose);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Palette", "Visualization", "-", "Open...|Ctrl+O", "-", "Quit"}));
  CloseMenus();

  // The palette strip's opener.
  app_menu_target.visualisation_row = 0;
  App_OpenMenuAtPointer(app_menu_keys.palette, widget);
  Frames(3);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Palette", "-", "Open...|Ctrl+O", "-", "Quit"}));
  CloseMenus();

  // A chart's opener keeps the flag, makes the target a chart and cuts the kind to 31 bytes.
  app_menu_target.visualisation_row = 1;
  App_OpenChartMenu(widget, 0x1234, Str8Lit("a_chart_kind_name_longer_than_31_bytes"), 7, 9);
  Frames(3);
  EXPECT_TRUE(UI_CtxMenuIsOpen(app_menu_keys.chart));
  EXPECT_TRUE(app_menu_target.visualisation_row);
  EXPECT_FALSE(app_menu_target.rose);
  EXPECT_EQ(app_menu_target.target_key, 0x1234u);
  EXPECT_EQ(app_menu_target.kind_name_size, 31u);
  EXPECT_EQ(app_menu_target.kind_name[31], 0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Visualization", "-", "Open...|Ctrl+O", "-", "Quit"}));
}

TEST_F(MenuFrames, VisualizationCommandsReportForRoseAndChart) {
  struct Case {
    b32 rose;
    const char *row;
    const char *message;
  } cases[] = {
      // The palette is empty: the rose and the chart of kind "hist" have nothing to copy and
      // report failure.
      {1, "Copy chart", "Failed to copy chart"},
      {1, "Copy view", "Failed to copy view"},
      {1, "Reset", "Rose reset"},
      {0, "Copy chart", "Failed to copy chart"},
      {0, "Copy view", "Failed to copy view"},
      {0, "Reset", "Chart reset"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rose << " " << c.row);
    App_SetStatusMessage(Str8Lit("before"));
    Frame();
    if (c.rose) {
      App_OpenRoseMenu(widget);
    } else {
      App_OpenChartMenu(widget, 0x77, Str8Lit("hist"), 0, 0);
    }
    // The chart menu's Visualization row opens its level on hover: the pointer leaves the spot
    // the menu opened at.
    MoveTo(Vec2F32{790, 590});
    Frames(3);
    Click("Visualization");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Back", "#Copy", "Copy chart", "Copy view", "-", "Reset"}));
    Click(c.row);
    EXPECT_EQ(Status(), c.message);
    EXPECT_FALSE(ui->ctx_menu_open);
    CloseMenus();
  }
}

TEST(WorkspaceExport, ProposedNamesAndTheExtension) {
  Arena *arena = ArenaAllocDefault();
  struct NameCase {
    const char *name, *title, *want;
  } names[] = {
      {"set", "My/Set:two..", "My_Set_two"},
      {"set", ". . .", "workspace"},
      {"set", "", "set"},
      {"set", "a\"b*c<d>e?f\\g|h\x01i", "a_b_c_d_e_f_g_h_i"},
      {"set", "Caf\xC3\xA9 . ", "Caf\xC3\xA9"},
  };
  for (const NameCase &c : names) {
    Workspace *ws = Workspace_New(arena, Str8C(c.name), Str8C(c.title));
    EXPECT_EQ(Std(App_WorkspaceExportBaseName(arena, ws)), c.want) << c.title;
  }
  EXPECT_EQ(Std(App_WorkspaceExportBaseName(arena, 0)), "workspace");

  struct PathCase {
    const char *chosen, *want;
  } paths[] = {
      {"/t/x", "/t/x.oaw"},
      {"/t/x.oaw", "/t/x.oaw"},
      {"/t/x.OAW", "/t/x.OAW"},
      {"/t/x.oawx", "/t/x.oawx.oaw"},
      {"/t/x.oaw.bak", "/t/x.oaw.bak.oaw"},
      {"/t/oaw", "/t/oaw.oaw"},
  };
  for (const PathCase &c : paths) EXPECT_EQ(Std(App_WorkspaceExportPath(arena, Str8C(c.chosen))), c.want) << c.chosen;
  ArenaRelease(arena);
}

TEST_F(MenuFrames, ExportAndImportThroughTheDialog) {
  record.workspaces->workspace_arena = ArenaAllocDefault();
  record.workspaces->workspace = Workspace_New(record.workspaces->workspace_arena, Str8Lit("set"), Str8Lit("Holiday: 2024.."));
  Workspace_AddPane(record.workspaces->workspace, Str8Lit("pane"), 0);

  // Through the menu, with no dialog provider: the status message says so.
  OpenFileMenu();
  Click("Workspace");
  Click("Export workspace\xE2\x80\xA6");
  ASSERT_TRUE(app_test::AnswerFileDialog());
  EXPECT_EQ(fake_dialog.calls, 1u);
  EXPECT_TRUE(fake_dialog.last_save);
  EXPECT_EQ(fake_dialog.last_title, "Export workspace");
  EXPECT_EQ(fake_dialog.last_folder, folder);
  EXPECT_EQ(fake_dialog.last_name, "Holiday_ 2024.oaw");
  EXPECT_EQ(Status(), APP_NO_FILE_DIALOG_MESSAGE);
  CloseMenus();

  // A chosen name gets the extension unless it ends in it.
  std::string out = root.Join("out");
  mkdir(out.c_str(), 0700);
  struct Case {
    const char *chosen, *written;
  } cases[] = {{"a.OAW", "a.OAW"}, {"b.oawx", "b.oawx.oaw"}, {"c", "c.oaw"}};
  for (const Case &c : cases) {
    fake_dialog.status = OS_DialogStatus_Chosen;
    fake_dialog.path = out + "/" + c.chosen;
    App_SetStatusMessage(Str8Lit("before"));
    App_ExportWorkspace();
    ASSERT_TRUE(app_test::AnswerFileDialog());
    struct stat info;
    EXPECT_EQ(stat((out + "/" + c.written).c_str(), &info), 0) << c.written;
    EXPECT_EQ(Status(), "before");
  }
  // Cancelled: nothing written, nothing said.
  fake_dialog.status = OS_DialogStatus_Cancelled;
  fake_dialog.path.clear();
  App_ExportWorkspace();
  ASSERT_TRUE(app_test::AnswerFileDialog());
  EXPECT_EQ(Status(), "before");

  // Import: an open dialog in the workspaces folder; the imported workspace becomes the active
  // one by a user switch.
  record.preferences->pref.workspace_pin_on_switch = 1;
  fake_dialog.status = OS_DialogStatus_Chosen;
  fake_dialog.path = out + "/c.oaw";
  u32 calls = fake_dialog.calls;
  App_ImportWorkspace();
  ASSERT_TRUE(app_test::AnswerFileDialog());
  EXPECT_EQ(fake_dialog.calls, calls + 1);
  EXPECT_FALSE(fake_dialog.last_save);
  EXPECT_EQ(fake_dialog.last_title, "Import workspace");
  EXPECT_EQ(fake_dialog.last_folder, folder + "/");
  ASSERT_TRUE(record.workspaces->workspace_switch_pending);
  EXPECT_TRUE(record.workspaces->workspace_switch_by_user);
  Str8 active = Workspace_ActiveName(record.preferences->prefs);
  EXPECT_EQ(std::string((char *)record.workspaces->workspace_switch_name, record.workspaces->workspace_switch_name_size), Std(active));
  struct stat info;
  EXPECT_EQ(stat((folder + "/" + Std(active) + ".oaw").c_str(), &info), 0);
  EXPECT_TRUE(record.workspaces->workspace_auto_pinned);

  // A file that is no workspace changes nothing.
  record.workspaces->workspace_switch_pending = 0;
  record.workspaces->workspace_auto_pinned = 0;
  std::string junk = out + "/junk.oaw";
  FILE *f = fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("not a workspace", f);
  fclose(f);
  fake_dialog.path = junk;
  App_ImportWorkspace();
  ASSERT_TRUE(app_test::AnswerFileDialog());
  EXPECT_FALSE(record.workspaces->workspace_switch_pending);
  EXPECT_FALSE(record.workspaces->workspace_auto_pinned);
  EXPECT_EQ(Std(Workspace_ActiveName(record.preferences->prefs)), Std(active));
  ArenaRelease(record.workspaces->workspace_arena);
}

// The export proposes "<title>.oaw" in the workspaces folder; accepted for "default" titled
// "Default", it leaves Default.oaw beside default.oaw. Only the file a switch to the active name
// reads is ticked, both rows are rows of their own, and the copy's title tells them apart.
TEST_F(MenuFrames, AnExportedCopyBesideTheActiveWorkspaceIsNotTicked) {
  AddWorkspace("default", "Default");
  Workspace_SetActiveName(record.preferences->prefs, Str8Lit("default"));
  record.workspaces->workspace_arena = ArenaAllocDefault();
  record.workspaces->workspace = Workspace_New(record.workspaces->workspace_arena, Str8Lit("default"), Str8Lit("Default"));
  fake_dialog.status = OS_DialogStatus_Chosen;
  fake_dialog.path = folder + "/Default.oaw";
  App_ExportWorkspace();
  ASSERT_TRUE(app_test::AnswerFileDialog());
  EXPECT_EQ(fake_dialog.last_folder, folder);
  EXPECT_EQ(fake_dialog.last_name, "Default.oaw");
  struct stat info;
  ASSERT_EQ(stat((folder + "/Default.oaw").c_str(), &info), 0);

  OpenFileMenu();
  Click("Workspace");
  std::vector<std::string> rows = Rows();
  ASSERT_GE(rows.size(), 3u);
  std::vector<std::string> listed(rows.begin() + 1, rows.begin() + 3);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"Default copy", "[x]|Default"}));
  std::vector<std::string> keyed;
  for (UI_Box *b = ui->ctx_menu_root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->ctx_menu_root)) {
    std::string id = Std(b->string);
    if (b->key && id.rfind("###oa_ws_row_", 0) == 0) keyed.push_back(id);
  }
  std::sort(keyed.begin(), keyed.end());
  EXPECT_EQ(keyed, (std::vector<std::string>{"###oa_ws_row_Default", "###oa_ws_row_default"}));
  CloseMenus();
  ArenaRelease(record.workspaces->workspace_arena);
}

// Exports and imports that fail say what failed; nothing switches.
TEST_F(MenuFrames, FailedExportsAndImportsSayWhatFailed) {
  record.workspaces->workspace_arena = ArenaAllocDefault();
  record.workspaces->workspace = Workspace_New(record.workspaces->workspace_arena, Str8Lit("set"), Str8Lit("Set"));
  Workspace_AddPane(record.workspaces->workspace, Str8Lit("pane"), 0);
  std::string out = root.Join("out");
  mkdir(out.c_str(), 0700);
  auto write = [](const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  };
  write(out + "/junk.oaw", "not a workspace");
  write(out + "/empty.oaw", "");
  ASSERT_TRUE(Workspace_SaveFile(record.workspaces->workspace, Str8C((out + "/good.oaw").c_str())));
  // A file where a folder would be: nothing can be written below it, whoever runs the test.
  std::string blocked = root.Join("blocked");
  write(blocked, "x");

  struct Case {
    const char *what;
    b32 is_export;
    std::string chosen;
    std::string workspaces_folder;  // empty: the usual one
    std::string message;
  } cases[] = {
      {"export below a file", 1, blocked + "/x", "", "Workspace could not be exported to " + blocked + "/x.oaw"},
      {"export into a missing folder", 1, root.Join("missing/inner.oaw"), "",
       "Workspace could not be exported to " + root.Join("missing/inner.oaw")},
      {"import of text", 0, out + "/junk.oaw", "", "Not a workspace file: " + out + "/junk.oaw"},
      {"import of an empty file", 0, out + "/empty.oaw", "", "Not a workspace file: " + out + "/empty.oaw"},
      {"import of a missing file", 0, out + "/none.oaw", "", "Not a workspace file: " + out + "/none.oaw"},
      {"import into a workspaces folder below a file", 0, out + "/good.oaw", blocked + "/workspaces",
       "Workspace could not be saved in the workspaces folder"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string workspaces = c.workspaces_folder.empty() ? folder : c.workspaces_folder;
    record.workspaces->workspaces_folder = PushStr8Copy(record.arena, Str8C(workspaces.c_str()));
    record.workspaces->workspace_switch_pending = 0;
    App_SetStatusMessage(Str8Lit("before"));
    fake_dialog.status = OS_DialogStatus_Chosen;
    fake_dialog.path = c.chosen;
    if (c.is_export) {
      App_ExportWorkspace();
    } else {
      App_ImportWorkspace();
    }
    ASSERT_TRUE(app_test::AnswerFileDialog());
    EXPECT_EQ(Status(), c.message);
    EXPECT_FALSE(record.workspaces->workspace_switch_pending);
    EXPECT_EQ(Std(Workspace_ActiveName(record.preferences->prefs)), "default");
  }
  ArenaRelease(record.workspaces->workspace_arena);
}

// A copy exported into the workspaces folder is a workspace of its own there: it bears the name of
// its file, which a switch and a delete reach it by, and a title no other workspace there shows.
// Outside the folder the copy is the workspace as it is.
TEST_F(MenuFrames, AnExportIntoTheWorkspacesFolderBecomesAWorkspaceOfItsOwn) {
  AddWorkspace("default", "Default");
  Workspace_SetActiveName(record.preferences->prefs, Str8Lit("default"));
  record.workspaces->workspace_arena = ArenaAllocDefault();
  record.workspaces->workspace =
      Workspace_New(record.workspaces->workspace_arena, Str8Lit("default"), Str8Lit("Default"));
  std::string out = root.Join("out");
  mkdir(out.c_str(), 0700);
  struct Case {
    std::string chosen;
    const char *name, *title;  // what the written file holds
  } cases[] = {
      {folder + "/Default.oaw", "Default", "Default copy"},
      {folder + "/Second", "Second", "Default copy 2"},
      {folder + "/default.oaw", "default", "Default"},  // its own file: no other row shows "Default"
      {out + "/Default.oaw", "default", "Default"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.chosen);
    fake_dialog.status = OS_DialogStatus_Chosen;
    fake_dialog.path = c.chosen;
    App_ExportWorkspace();
    ASSERT_TRUE(app_test::AnswerFileDialog());
    bool has_extension = c.chosen.size() > 4 && c.chosen.compare(c.chosen.size() - 4, 4, ".oaw") == 0;
    std::string written = has_extension ? c.chosen : c.chosen + ".oaw";
    Arena *arena = ArenaAllocDefault();
    Workspace *copy = Workspace_LoadFile(arena, Str8C(written.c_str()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Std(copy->name), c.name);
    EXPECT_EQ(Std(copy->title), c.title);
    ArenaRelease(arena);
    // The workspace shown keeps its own name and title.
    EXPECT_EQ(Std(record.workspaces->workspace->name), "default");
    EXPECT_EQ(Std(record.workspaces->workspace->title), "Default");
  }

  // The copy's row switches to the copy, and with it active the menu offers to delete it.
  OpenFileMenu();
  Click("Workspace");
  Click("Default copy");
  ASSERT_TRUE(record.workspaces->workspace_switch_pending);
  AppWorkspaceState *workspaces = record.workspaces;
  EXPECT_EQ(std::string((char *)workspaces->workspace_switch_name, workspaces->workspace_switch_name_size), "Default");
  record.workspaces->workspace_switch_pending = 0;
  Workspace_SetActiveName(record.preferences->prefs, Str8Lit("Default"));
  CloseMenus();
  OpenFileMenu();
  Click("Workspace");
  Click("Delete workspace");
  struct stat info;
  EXPECT_NE(stat((folder + "/Default.oaw").c_str(), &info), 0);
  EXPECT_EQ(stat((folder + "/default.oaw").c_str(), &info), 0);
  CloseMenus();
  ArenaRelease(record.workspaces->workspace_arena);
}

// Default exported outside the workspaces folder and imported again becomes default_2.oaw with a
// title of its own, as an export into the folder gets: the menu tells its row from Default's.
TEST_F(MenuFrames, AnImportedExportOfDefaultGetsATitleOfItsOwn) {
  AddWorkspace("default", "Default");
  Workspace_SetActiveName(record.preferences->prefs, Str8Lit("default"));
  record.workspaces->workspace_arena = ArenaAllocDefault();
  record.workspaces->workspace = Workspace_New(record.workspaces->workspace_arena, Str8Lit("default"), Str8Lit("Default"));
  Workspace_AddPane(record.workspaces->workspace, Str8Lit("pane"), 0);
  std::string out = root.Join("out");
  mkdir(out.c_str(), 0700);
  fake_dialog.status = OS_DialogStatus_Chosen;
  fake_dialog.path = out + "/Default.oaw";
  App_ExportWorkspace();
  ASSERT_TRUE(app_test::AnswerFileDialog());
  for (const char *copy : {"Default copy", "Default copy 2"}) {
    SCOPED_TRACE(copy);
    App_ImportWorkspace();
    ASSERT_TRUE(app_test::AnswerFileDialog());
    ASSERT_TRUE(record.workspaces->workspace_switch_pending);
    record.workspaces->workspace_switch_pending = 0;
    Str8 active = Workspace_ActiveName(record.preferences->prefs);
    Arena *arena = ArenaAllocDefault();
    Workspace *imported = Workspace_LoadFile(arena, Str8C((folder + "/" + Std(active) + ".oaw").c_str()));
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(Std(imported->title), copy);
    ArenaRelease(arena);
  }
  Workspace_SetActiveName(record.preferences->prefs, Str8Lit("default"));
  OpenFileMenu();
  Click("Workspace");
  std::vector<std::string> rows = Rows();
  ASSERT_GE(rows.size(), 4u);
  std::vector<std::string> listed(rows.begin() + 1, rows.begin() + 4);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"Default copy", "Default copy 2", "[x]|Default"}));
  CloseMenus();
  ArenaRelease(record.workspaces->workspace_arena);
}

// A failed export's message goes when a later export succeeds; a message of anything else stays.
TEST_F(MenuFrames, ASuccessfulExportClearsAnEarlierExportsFailure) {
  record.workspaces->workspace_arena = ArenaAllocDefault();
  record.workspaces->workspace = Workspace_New(record.workspaces->workspace_arena, Str8Lit("set"), Str8Lit("Set"));
  std::string out = root.Join("out");
  mkdir(out.c_str(), 0700);
  std::string blocked = root.Join("blocked");
  FILE *f = fopen(blocked.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  struct Case {
    const char *what;
    std::string first;          // the export before, or empty for a message set directly
    const char *other_message;  // set instead of an export
    const char *left;           // the message after the good export
  } cases[] = {
      {"below a file", blocked + "/x", nullptr, ""},
      {"into a missing folder", root.Join("missing/inner.oaw"), nullptr, ""},
      {"another message", "", "Not a workspace file: /x.oaw", "Not a workspace file: /x.oaw"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake_dialog.status = OS_DialogStatus_Chosen;
    if (c.other_message) {
      App_SetStatusMessage(Str8C(c.other_message));
    } else {
      fake_dialog.path = c.first;
      App_ExportWorkspace();
      ASSERT_TRUE(app_test::AnswerFileDialog());
      ASSERT_EQ(Status().rfind("Workspace could not be exported to ", 0), 0u) << Status();
    }
    fake_dialog.path = out + "/good.oaw";
    App_ExportWorkspace();
    ASSERT_TRUE(app_test::AnswerFileDialog());
    EXPECT_EQ(Status(), c.left);
  }
  ArenaRelease(record.workspaces->workspace_arena);
}

// A failed import's message goes when a later import succeeds; a message of anything else stays.
TEST_F(MenuFrames, ASuccessfulImportClearsAnEarlierImportsFailure) {
  record.workspaces->workspace_arena = ArenaAllocDefault();
  record.workspaces->workspace = Workspace_New(record.workspaces->workspace_arena, Str8Lit("set"), Str8Lit("Set"));
  Workspace_AddPane(record.workspaces->workspace, Str8Lit("pane"), 0);
  std::string out = root.Join("out");
  mkdir(out.c_str(), 0700);
  FILE *f = fopen((out + "/junk.oaw").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("not a workspace", f);
  fclose(f);
  ASSERT_TRUE(Workspace_SaveFile(record.workspaces->workspace, Str8C((out + "/good.oaw").c_str())));
  std::string blocked = root.Join("blocked");
  f = fopen(blocked.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  std::string large = out + "/large.oaw";
  f = fopen(large.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ftruncate(fileno(f), (off_t)WORKSPACE_FILE_MAX_BYTES + 1), 0);
  fclose(f);

  struct Case {
    const char *what;
    std::string first;             // the import before, or empty for a message set directly
    std::string first_folder;      // its workspaces folder, empty for the usual one
    const char *other_message;     // set instead of an import
    const char *left;              // the message after the good import; "*" for the first one's
  } cases[] = {
      {"not a workspace", out + "/junk.oaw", "", nullptr, ""},
      {"too large", large, "", nullptr, ""},
      {"not saved", out + "/good.oaw", blocked + "/workspaces", nullptr, ""},
      {"another message", "", "", "Failed to load /pictures/x.png", "Failed to load /pictures/x.png"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake_dialog.status = OS_DialogStatus_Chosen;
    if (c.other_message) {
      App_SetStatusMessage(Str8C(c.other_message));
    } else {
      std::string workspaces = c.first_folder.empty() ? folder : c.first_folder;
      record.workspaces->workspaces_folder = PushStr8Copy(record.arena, Str8C(workspaces.c_str()));
      fake_dialog.path = c.first;
      App_ImportWorkspace();
      ASSERT_TRUE(app_test::AnswerFileDialog());
      ASSERT_FALSE(record.workspaces->workspace_switch_pending);
      ASSERT_NE(Status(), "");
    }
    record.workspaces->workspaces_folder = PushStr8Copy(record.arena, Str8C(folder.c_str()));
    fake_dialog.path = out + "/good.oaw";
    App_ImportWorkspace();
    ASSERT_TRUE(app_test::AnswerFileDialog());
    EXPECT_TRUE(record.workspaces->workspace_switch_pending);
    record.workspaces->workspace_switch_pending = 0;
    EXPECT_EQ(Status(), c.left);
  }
  ArenaRelease(record.workspaces->workspace_arena);
}

// Whole-file reads of one path, counted: this stands in for the file caches' reader and declines,
// so the file is then read directly as without it.
static u32 workspace_whole_reads;
static std::string workspace_whole_reads_path;
static b32 CountWorkspaceWholeReads(Arena *, Str8 path, Str8 *) {
  if (Std(path) == workspace_whole_reads_path) workspace_whole_reads += 1;
  return 0;
}

// A workspace file past the bound is refused before a byte of it is read, the caching whole-file
// read is never asked, and no import keeps its bytes. Sizes are made with ftruncate, so the large
// files take no disk space.
TEST_F(MenuFrames, AWorkspaceImportIsRefusedBeforeReadingAFileLargerThanTheBound) {
  record.workspaces->workspace_arena = ArenaAllocDefault();
  record.workspaces->workspace = Workspace_New(record.workspaces->workspace_arena, Str8Lit("set"), Str8Lit("Set"));
  Workspace_AddPane(record.workspaces->workspace, Str8Lit("pane"), 0);
  Arena *arena = ArenaAllocDefault();
  Str8 bytes = {};
  ASSERT_TRUE(Workspace_Serialize(arena, record.workspaces->workspace, &bytes));
  // Bytes after the payload are ignored by the reader: a padded file is a valid one.
  std::string valid = Std(bytes);
  ArenaRelease(arena);
  std::string out = root.Join("out");
  mkdir(out.c_str(), 0700);
  std::string path = out + "/padded.oaw";
  OS_SetWholeFileReader(CountWorkspaceWholeReads);
  struct Case {
    u64 size;
    b32 imported;
    std::string message;
  } cases[] = {
      {WORKSPACE_FILE_MAX_BYTES, 1, "before"},
      {WORKSPACE_FILE_MAX_BYTES + 1, 0, "Not imported, larger than 16 MiB: " + path},
      {MB(500), 0, "Not imported, larger than 16 MiB: " + path},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(valid.data(), 1, valid.size(), f);
    ASSERT_EQ(ftruncate(fileno(f), (off_t)c.size), 0);
    fclose(f);
    record.workspaces->workspace_switch_pending = 0;
    App_SetStatusMessage(Str8Lit("before"));
    fake_dialog.status = OS_DialogStatus_Chosen;
    fake_dialog.path = path;
    App_ImportWorkspace();
    workspace_whole_reads = 0;
    workspace_whole_reads_path = path;
    u64 committed = ArenaPeakCommittedReset();
    ASSERT_TRUE(app_test::AnswerFileDialog());
    EXPECT_EQ(record.workspaces->workspace_switch_pending, c.imported);
    EXPECT_LT(ArenaPeakCommitted() - committed, WORKSPACE_FILE_MAX_BYTES + MB(8));
    EXPECT_LE(ArenaTotalCommitted(), committed + KB(256));
    EXPECT_EQ(workspace_whole_reads, 0u);
    EXPECT_EQ(Status(), c.message);
  }
  OS_SetWholeFileReader(0);
  ArenaRelease(record.workspaces->workspace_arena);
}

// An import takes only a workspace a frame can draw and the editor can build on: what a frame
// draws is the sum of its widgets' costs by kind, so as many of the heaviest kind as the budget
// holds are taken and one more refused, and many light ones (40 fields, more than 32, such as the
// editor saved before) are taken; a mix past the budget, eight full panes of mixed kinds (some at
// cells and sizes of 65535) and a workspace without a pane are refused with their reason, and
// nothing switches.
TEST_F(MenuFrames, AnImportHoldsAtMostWhatAFrameDrawsAndAPane) {
  std::string out = root.Join("out");
  mkdir(out.c_str(), 0700);
  // panes x widgets each, the widgets' kinds and cells taken in turn.
  auto write = [&](const char *name, u32 panes, u32 widgets, std::vector<i32> kinds, b32 far) {
    Arena *arena = ArenaAllocDefault();
    Workspace *ws = Workspace_New(arena, Str8C(name), Str8C(name));
    for (u32 p = 0; p < panes; p += 1) {
      WorkspacePane *pane = Workspace_AddPane(ws, Str8Lit("pane"), 16);
      pane->kind = PaneKind_Lattice;
      for (u32 i = 0; i < widgets; i += 1) {
        u16 x = (u16)(i % 64), y = (u16)(i / 64), size = 1;
        if (far && i % 7 == 0) x = y = size = 65535;
        Pane_AddWidget(ws, pane, kinds[i % kinds.size()], Str8Lit("w"), x, y, size, size, Str8Zero());
      }
    }
    std::string path = out + "/" + name + ".oaw";
    EXPECT_TRUE(Workspace_SaveFile(ws, Str8C(path.c_str())));
    ArenaRelease(arena);
    return path;
  };
  const std::vector<i32> mixed = {WidgetKind_Viewport, WidgetKind_Palette, WidgetKind_Chart, WidgetKind_Field,
                                  WidgetKind_Rect,     WidgetKind_Rose,    WidgetKind_Dials, WidgetKind_Sidebar};
  u32 heaviest = WORKSPACE_FRAME_BUDGET / WidgetKind_FrameCost(WidgetKind_Rose);
  struct Case {
    const char *what;
    std::string path;
    b32 imported;
    const char *refusal;  // the message's lead when refused
  } cases[] = {
      {"roses at the budget", write("bound", 1, heaviest, {WidgetKind_Rose}, 1), 1, ""},
      {"40 fields", write("fields", 4, 10, {WidgetKind_Field}, 0), 1, ""},
      {"one rose past the budget", write("past", 1, heaviest + 1, {WidgetKind_Rose}, 0), 0,
       "Not imported, more widgets than a frame can draw: "},
      {"a mix past the budget", write("mix", 4, 10, {WidgetKind_Viewport, WidgetKind_Chart, WidgetKind_Field}, 0), 0,
       "Not imported, more widgets than a frame can draw: "},
      {"eight full panes", write("full", 8, WORKSPACE_MAX_PANE_WIDGETS, mixed, 1), 0,
       "Not imported, more widgets than a frame can draw: "},
      {"no panes", write("empty", 0, 0, {WidgetKind_Rect}, 0), 0, "Not imported, it has no panes: "},
  };
  std::string active = "default";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    record.workspaces->workspace_switch_pending = 0;
    App_SetStatusMessage(Str8Lit("before"));
    fake_dialog.status = OS_DialogStatus_Chosen;
    fake_dialog.path = c.path;
    App_ImportWorkspace();
    ASSERT_TRUE(app_test::AnswerFileDialog());
    EXPECT_EQ(record.workspaces->workspace_switch_pending, c.imported);
    EXPECT_EQ(Status(), c.imported ? "before" : c.refusal + c.path);
    if (c.imported) active = Std(Workspace_ActiveName(record.preferences->prefs));
    EXPECT_EQ(Std(Workspace_ActiveName(record.preferences->prefs)), active);
  }
}

}  // namespace app_menus_test
