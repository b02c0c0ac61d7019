// On a display (Xvfb in the test script) with an empty data root: a switch asked for between
// frames is applied by the next frame; and the program itself, started and closed the way a
// desktop closes it (WM_DELETE_WINDOW), leaves the preferences, the stock default.oaw and a
// fresh rules.oar, with the default workspace active and last; with an enabled rule sending
// PNGs to a workspace, an opened PNG makes that workspace active; a fitted view fits the canvas
// of the workspace switched to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "app_open_support.h"
#include "app_test_support.h"
#include "apps/orlet/app.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/chrome/status_bar.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/workspace/rules_table.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/workspace/workspaces.h"
#include "apps/orlet/workspace/model/rules.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/model/default.h"
#include "apps/orlet/workspace/model/params.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "test_temp_folder.h"
#include "tw_base/arena.h"
#include "tw_base/cfg.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_file.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"

namespace {

xcb_atom_t WsRunAtom(xcb_connection_t *c, const char *name) {
  xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (u16)strlen(name), name), 0);
  xcb_atom_t atom = reply ? reply->atom : (xcb_atom_t)XCB_ATOM_NONE;
  free(reply);
  return atom;
}

// A top-level window of the display that takes WM_DELETE_WINDOW and belongs to the process.
xcb_window_t WsRunFindWindow(xcb_connection_t *c, xcb_window_t root, pid_t pid) {
  xcb_atom_t net_pid = WsRunAtom(c, "_NET_WM_PID");
  xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), 0);
  if (!tree) return 0;
  xcb_window_t found = 0;
  xcb_window_t *children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; i += 1) {
    xcb_get_property_reply_t *p =
        xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], net_pid, XCB_ATOM_CARDINAL, 0, 1), 0);
    if (p && xcb_get_property_value_length(p) == 4 && *(u32 *)xcb_get_property_value(p) == (u32)pid) {
      found = children[i];
    }
    free(p);
  }
  free(tree);
  return found;
}

std::string WsRunSavedString(Cfg *cfg, const char *key) {
  CfgNode *node = Cfg_NodeFromKey(cfg, Str8C(key));
  if (!node || node->type != CfgType_Str8) return "<none>";
  return TestStdString(node->string_value);
}

xcb_window_t WsRunWaitForWindow(xcb_connection_t *c, pid_t pid, u64 timeout_ms) {
  u64 end = OS_NowMicroseconds() + timeout_ms * 1000;
  xcb_window_t window = XCB_NONE;
  while (!window && OS_NowMicroseconds() < end) {
    window = app_test::WindowOfProcess(c, pid);
    if (!window) usleep(50000);
    int status = 0;
    if (!window && waitpid(pid, &status, WNOHANG) == pid) return XCB_NONE;
  }
  return window;
}

// Closes the window as a desktop does; the exit code, or -1.
int WsRunCloseAndWait(xcb_connection_t *c, pid_t pid, xcb_window_t window) {
  if (window) app_test::SendClose(c, window);
  return app_test::WaitExit(pid, window ? 60000 : 0);
}

}  // namespace

TEST(AppWorkspaceRun, FirstStartAndCloseLeaveTheWorkspaceFiles) {
  const char *display = getenv("DISPLAY");
  if (!display) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  int screen_index = 0;
  xcb_connection_t *c = xcb_connect(display, &screen_index);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    GTEST_SKIP() << "the X display cannot be reached";
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_index; i += 1) xcb_screen_next(&screens);
  xcb_window_t root = screens.data->root;

  TestTempFolder data;
  pid_t pid = fork();
  if (pid == 0) {
    setenv("TOLVAN_WORKBENCH_ROOT", data.Path().c_str(), 1);
    TestUseUserFolders(data.Path(), data.Path() + "/runtime");
    execl(ORLET_EXE, ORLET_EXE, "--clean", (char *)nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Start-up under the sanitizers on the software adapter can take a while, the more so on a
  // loaded machine; the limit only ends a run that would otherwise hang.
  xcb_window_t window = 0;
  for (u64 end = OS_NowMicroseconds() + 60000000ull; !window && OS_NowMicroseconds() < end;) {
    window = WsRunFindWindow(c, root, pid);
    if (!window) usleep(50 * 1000);
    int status = 0;
    if (!window && waitpid(pid, &status, WNOHANG) == pid) FAIL() << "the program ended before its window showed";
  }
  if (!window) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    xcb_disconnect(c);
    FAIL() << "no window within 60 s";
  }
  xcb_client_message_event_t message = {};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = WsRunAtom(c, "WM_PROTOCOLS");
  message.data.data32[0] = WsRunAtom(c, "WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, (const char *)&message);
  xcb_flush(c);
  int status = -1;
  for (u64 end = OS_NowMicroseconds() + 60000000ull; OS_NowMicroseconds() < end;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    status = -1;
    usleep(50 * 1000);
  }
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  xcb_disconnect(c);
  ASSERT_TRUE(WIFEXITED(status)) << "the program did not end after the close message";
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::string prefs = data.Path() + "/local/orletapp/prefs";
  EXPECT_EQ(TestReadFile(prefs + "/workspaces/default.oaw"), TestStdString(Workspace_EmbeddedDefaultBytes()));
  Arena *arena = ArenaAllocDefault();
  RuleSet *fresh = Rules_New(arena);
  Rules_AddExamples(fresh);
  Str8 rules = {};
  ASSERT_TRUE(Rules_Serialize(arena, fresh, &rules));
  EXPECT_EQ(TestReadFile(prefs + "/workspaces/rules.oar"), TestStdString(rules));
  Cfg saved = {arena, 0, 0, 0};
  ASSERT_TRUE(Cfg_Parse(&saved, TestStr8(prefs + "/orletapp.cfg")));
  EXPECT_EQ(WsRunSavedString(&saved, "workspace.active"), "default");
  EXPECT_EQ(WsRunSavedString(&saved, "workspace.last"), "default");
  ArenaRelease(arena);
}

TEST(AppWorkspaceRun, SwitchAskedBetweenFramesTakesEffectInALaterFrame) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  TestTempFolder root;
  setenv("TOLVAN_WORKBENCH_ROOT", root.Path().c_str(), 1);
  OS_WM_Init();
  if (!OS_WM_Available()) {
    OS_WM_Shutdown();
    unsetenv("TOLVAN_WORKBENCH_ROOT");
    GTEST_SKIP() << "the X display cannot be reached";
  }
  GPU_Init();
  FNT_Init();
  Arena *arena = ArenaAllocDefault();
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("orlet"));
  Str8ListPush(arena, &args, Str8Lit("--clean"));
  CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);
  App_OpenRecordReset();
  App_Init(&cmd_line, 0);
  ASSERT_NE(app_state, nullptr);
  Workspace *art = Workspace_BuildDefault(arena);
  art->name = Str8Lit("art");
  ASSERT_TRUE(Workspace_SaveNamed(arena, app_state->workspaces->workspaces_folder, art));
  FNT_BeginFrame();
  EXPECT_EQ(App_Frame(), 0u);
  Workspace *before = app_state->workspaces->workspace;
  App_SwitchWorkspace(Str8Lit("art"), 1);
  EXPECT_EQ(app_state->workspaces->workspace, before);
  // The file is read beside the frames; the switch takes effect in the frame that has it.
  u64 end = OS_NowMicroseconds() + 30000000ull;
  while (app_state->workspaces->workspace == before && OS_NowMicroseconds() < end) {
    app_lifecycle.run_loop.frame_requested = 1;
    FNT_BeginFrame();
    EXPECT_EQ(App_Frame(), 0u);
  }
  ASSERT_NE(app_state->workspaces->workspace, nullptr);
  EXPECT_EQ(TestStdString(app_state->workspaces->workspace->name), "art");
  EXPECT_EQ(TestStdString(Workspace_ActiveName(app_state->preferences->prefs)), "art");
  App_Shutdown(0);
  FNT_Shutdown();
  GPU_Shutdown();
  OS_WM_Shutdown();
  ArenaRelease(arena);
  unsetenv("TOLVAN_WORKBENCH_ROOT");
  app_lifecycle = AppLifecycle{};
}

TEST(AppWorkspaceRun, EnabledPngRuleSendsTheOpenedImageToItsWorkspace) {
  wm_display::DisplayLock display_lock;
  xcb_connection_t *driver = getenv("DISPLAY") ? wm_display::DriverConnect() : nullptr;
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  TestTempFolder root;
  std::string runtime = root.Join("runtime"), pictures = root.Join("pictures");
  std::string prefs = root.Path() + "/local/orletapp/prefs", folder = prefs + "/workspaces";
  ASSERT_EQ(system(("mkdir -p " + runtime + " " + pictures + " " + folder).c_str()), 0);
  chmod(runtime.c_str(), 0700);
  Arena *arena = ArenaAllocDefault();
  Workspace *pixels = Workspace_BuildDefault(arena);
  pixels->name = Str8Lit("pixels");
  pixels->title = Str8Lit("Pixels");
  ASSERT_TRUE(Workspace_SaveNamed(arena, TestStr8(folder), pixels));
  RuleSet *set = Rules_New(arena);
  Rules_AddExamples(set);
  RoutingRule *rule = Rules_AddRule(set, Str8Lit("PNG to pixels"), Str8Lit("pixels"), 1);
  Rules_AddCondition(set, rule, RuleConditionKind_PathGlob, Str8Lit("*.png"));
  ASSERT_TRUE(Rules_SaveFile(set, TestStr8(folder + "/rules.oar")));
  ArenaRelease(arena);
  using namespace app_open_support;
  WriteBytes(pictures + "/x.png", ReadBytes(FixturePath("photo.png")));

  pid_t pid = app_test::SpawnProgram(root.Path(), runtime, pictures, {"x.png"});
  ASSERT_GT(pid, 0);
  xcb_window_t window = WsRunWaitForWindow(driver, pid, 60000);
  // The switch is applied at the start of a frame after the install and saved at once.
  std::string cfg = prefs + "/orletapp.cfg";
  u64 end = OS_NowMicroseconds() + 60000000ull;
  while (window && app_test::SavedString(cfg, "workspace.active") != "pixels" && OS_NowMicroseconds() < end) {
    usleep(50000);
  }
  EXPECT_EQ(WsRunCloseAndWait(driver, pid, window), 0);
  ASSERT_NE(window, (xcb_window_t)XCB_NONE) << "no window within 60 s";
  EXPECT_EQ(app_test::SavedString(cfg, "workspace.active"), "pixels");
  // A routing switch is not the user's choice: the last choice stays the start-up's default.
  EXPECT_EQ(app_test::SavedString(cfg, "workspace.last"), "default");
}

namespace {

// The workspace rows the frame just built, by their names.
std::set<std::string> WorkspaceRows(void) {
  std::set<std::string> rows;
  UI_State *ui = UI_StateGet();
  for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
    std::string text((const char *)b->string.str, b->string.size);
    size_t at = text.find("###oa_ws_row_");
    if (at != std::string::npos) rows.insert(text.substr(at + 13));
  }
  return rows;
}

void SaveWorkspace(Arena *arena, const std::string &name) {
  Workspace *ws = Workspace_BuildDefault(arena);
  ws->name = PushStr8Copy(arena, TestStr8(name));
  ws->title = ws->name;
  ASSERT_TRUE(Workspace_SaveNamed(arena, app_state->workspaces->workspaces_folder, ws));
}

// The application in this process with its window, alone on the display.
class AppWorkspaceWindow : public ::testing::Test {
 protected:
  wm_display::DisplayLock display_lock_;
  app_test::AppUnderTest app;
};

}  // namespace

// The status bar's workspace menu standing open over a folder of 50 workspaces lists them once,
// again when a workspace is added, and again when it opens the next time.
TEST_F(AppWorkspaceWindow, MenuListsTheFolderWhenItOpensAndWhenTheFolderChanges) {
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  Arena *arena = ArenaAllocDefault();
  std::set<std::string> want = {"default"};
  for (int i = 0; i < 50; i++) {
    char name[16];
    snprintf(name, sizeof(name), "ws%02d", i);
    SaveWorkspace(arena, name);
    want.insert(name);
  }
  UI_Key menu = UI_KeyFromString(0, Str8Lit(STATUS_BAR_WORKSPACE_MENU_NAME));
  UI_CtxMenuOpen(menu, 0, Vec2F32{200, 200});
  app.FramesUntil([&] { return UI_CtxMenuIsOpen(menu) && !WorkspaceRows().empty(); });
  ASSERT_TRUE(UI_CtxMenuIsOpen(menu));
  EXPECT_EQ(WorkspaceRows(), want);
  u32 listings = app_state->workspaces->workspace_listings;
  for (int i = 0; i < 30; i++) app.Frame();
  EXPECT_EQ(app_state->workspaces->workspace_listings, listings) << "the folder was listed again while nothing changed";
  EXPECT_EQ(WorkspaceRows(), want);

  SaveWorkspace(arena, "late");
  want.insert("late");
  app.FramesUntil([&] { return WorkspaceRows() == want; });
  EXPECT_EQ(WorkspaceRows(), want);
  EXPECT_EQ(app_state->workspaces->workspace_listings, listings + 1);

  // Closed until a frame builds no row, then open again.
  UI_CtxMenuClose();
  app.FramesUntil([] { return WorkspaceRows().empty(); });
  UI_CtxMenuOpen(menu, 0, Vec2F32{200, 200});
  app.FramesUntil([&] { return UI_CtxMenuIsOpen(menu) && !WorkspaceRows().empty(); });
  EXPECT_EQ(WorkspaceRows(), want);
  EXPECT_EQ(app_state->workspaces->workspace_listings, listings + 2);
  ArenaRelease(arena);
}

namespace {

// A whole-file reader that holds reads of "slow.oaw" until released (at most 30 s), then leaves
// them to the system's reader; it counts the reads it held.
std::atomic<bool> slow_released{false};
std::atomic<u32> slow_reads{0};
b32 SlowWorkspaceReader(Arena *, Str8 path, Str8 *) {
  const char *tail = "/slow.oaw";
  u64 n = strlen(tail);
  if (path.size < n || memcmp(path.str + path.size - n, tail, n) != 0) return 0;
  slow_reads += 1;
  for (int i = 0; i < 6000 && !slow_released; i++) usleep(5000);
  return 0;
}

}  // namespace

// A workspace file whose read is held holds neither the frames nor the workspace shown: the
// switch takes effect in the frame that finds the read ended.
TEST_F(AppWorkspaceWindow, SwitchReadsTheWorkspaceBesideTheFrames) {
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  Arena *arena = ArenaAllocDefault();
  SaveWorkspace(arena, "slow");
  ArenaRelease(arena);
  slow_released = false;
  slow_reads = 0;
  OS_SetWholeFileReader(SlowWorkspaceReader);
  Workspace *before = app_state->workspaces->workspace;
  App_SwitchWorkspace(Str8Lit("slow"), 1);
  // Frames until the read has begun beside them, then frames go on while it is held.
  app.FramesUntil([] { return slow_reads >= 1; });
  for (int i = 0; i < 20; i++) app.Frame();
  EXPECT_EQ(slow_reads, 1u);
  EXPECT_EQ(app_state->workspaces->workspace, before) << "the switch took effect before its workspace was read";
  slow_released = true;
  app.FramesUntil([&] { return app_state->workspaces->workspace != before; });
  OS_SetWholeFileReader(0);
  ASSERT_NE(app_state->workspaces->workspace, nullptr);
  EXPECT_EQ(TestStdString(app_state->workspaces->workspace->name), "slow");
  EXPECT_EQ(TestStdString(Workspace_ActiveName(app_state->preferences->prefs)), "slow");
}

// Routing reads and parses the rules file once, and again only after the file changed.
TEST_F(AppWorkspaceWindow, RulesAreParsedOnceUntilTheirFileChanges) {
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  using namespace app_open_support;
  AC_Init();
  auto open = [&](const std::string &path) {
    App_OpenPath(TestStr8(path));
    u64 end = OS_NowMicroseconds() + 30000000ull;
    while (App_IsBusy() && OS_NowMicroseconds() < end) app.Frame();
    EXPECT_TRUE(app_state->document->has_image);
  };
  open(FixturePath("photo.png"));
  u32 loads = app_state->workspaces->rules_loads;
  EXPECT_GE(loads, 1u);
  for (int i = 0; i < 3; i++) open(FixturePath(i % 2 ? "photo.png" : "one.png"));
  EXPECT_EQ(app_state->workspaces->rules_loads, loads);

  Arena *arena = ArenaAllocDefault();
  Str8 rules_path = App_RulesPath(arena, app_state->workspaces->workspaces_folder);
  RuleSet *set = Rules_New(arena);
  RoutingRule *rule = Rules_AddRule(set, Str8Lit("PNG to default"), Str8Lit("default"), 1);
  Rules_AddCondition(set, rule, RuleConditionKind_PathGlob, Str8Lit("*.png"));
  ASSERT_TRUE(Rules_SaveFile(set, rules_path));
  open(FixturePath("photo.png"));
  EXPECT_EQ(app_state->workspaces->rules_loads, loads + 1);
  ASSERT_NE(app_state->workspaces->rules, nullptr);
  ASSERT_NE(app_state->workspaces->rules->first_rule, nullptr);
  EXPECT_EQ(TestStdString(app_state->workspaces->rules->first_rule->name), "PNG to default");
  ArenaRelease(arena);
}

// Through whole frames: the image fitted in the default workspace's viewport is fitted again in
// the larger viewport of a workspace holding nothing else, and again on the way back; a view the
// user zoomed keeps its zoom and pan.
TEST(AppWorkspaceRun, AFittedViewFitsTheCanvasOfTheWorkspaceSwitchedTo) {
  wm_display::DisplayLock display_lock;
  app_test::AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  AC_Init();
  ASSERT_TRUE(app.FramesUntilMapped());
  Workspace *wide = Workspace_New(app.arena(), Str8Lit("wide"), Str8Lit("Wide"));
  WorkspacePane *pane = Workspace_AddPane(wide, Str8Lit("viewport"), 24);
  pane->kind = PaneKind_Fill;
  Pane_AddWidget(wide, pane, WidgetKind_Viewport, Str8Lit("viewport"), 0, 0, 1, 1,
                 Params_DefaultForKind(WidgetKind_Viewport));
  wide->layout_root = LayoutTree_NewLeaf(wide, pane);
  wide->node_count = LayoutTree_Count(wide->layout_root);
  ASSERT_TRUE(Workspace_SaveNamed(app.arena(), app_state->workspaces->workspaces_folder, wide));

  using namespace app_open_support;
  const i32 w = 1920, h = 1080;
  App_OpenPath(S8(FixturePath("flat_1920x1080.jpg")));
  ImageView *view = 0;
  // Frames until the view has settled and stays so for ten frames (the limit only ends a run
  // that would otherwise hang).
  auto settle = [&]() {
    u32 still = 0;
    for (u64 end = OS_NowMicroseconds() + 60000000ull; OS_NowMicroseconds() < end && still < 10;) {
      app.Frame();
      view = ImageView_FindOrCreate(Str8Lit("###ImageView_viewport"));
      b32 settled = app_state->document->has_image && !App_IsBusy() && !view->fit_pending && !view->centre_pending &&
                    !view->animating && view->state.zoom > 0;
      still = settled ? still + 1 : 0;
    }
    ASSERT_EQ(still, 10u) << "the view did not settle";
  };
  auto canvas_width = [&]() { return view->canvas_rect[2] - view->canvas_rect[0]; };
  auto fit = [&]() {
    return ImageView_FitZoom(w, h, canvas_width(), view->canvas_rect[3] - view->canvas_rect[1]);
  };
  settle();
  ASSERT_EQ(app_state->document->image_width, w);
  f32 narrow_width = canvas_width(), narrow_zoom = view->state.zoom;
  ASSERT_GT(fit(), 0.f);
  ASSERT_LT(fit(), 1.f) << "the fit must not be capped for the test to tell the panes apart";
  // Fitted: the image's width on screen within two pixels of the fit's, centred.
  const f32 near = 2.0f / w;
  EXPECT_NEAR(view->state.zoom, fit(), near);

  const char *names[] = {"wide", "default"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    App_SwitchWorkspace(Str8C(name), 1);
    settle();
    EXPECT_EQ(TestStdString(app_state->workspaces->workspace->name), name);
    EXPECT_NEAR(view->state.zoom, fit(), near);
    EXPECT_LE(fabsf(view->state.pan[0]) * view->state.zoom, 1.f);
    EXPECT_LE(fabsf(view->state.pan[1]) * view->state.zoom, 1.f);
  }
  EXPECT_NEAR(view->state.zoom, narrow_zoom, near);

  // Zoomed and panned by the user: the switch leaves both alone.
  view->state.zoom = 0.5f;
  view->state.pan[0] = 100;
  view->state.pan[1] = -40;
  App_SwitchWorkspace(Str8Lit("wide"), 1);
  settle();
  EXPECT_GT(canvas_width(), narrow_width * 1.2f);
  EXPECT_EQ(view->state.zoom, 0.5f);
  EXPECT_NEAR(view->state.pan[0], 100.f, 0.5f);
  EXPECT_NEAR(view->state.pan[1], -40.f, 0.5f);

  // A small image fitted with the toolbar's fit, which enlarges: enlarged to the next canvas.
  App_OpenPath(S8(FixturePath("photo.png")));
  settle();
  app_state->view->current_view = view;
  ImageView_FitCurrent(61, 47);
  settle();
  auto enlarging = [&]() {
    return ImageView_FitZoomEnlarging(61, 47, canvas_width(), view->canvas_rect[3] - view->canvas_rect[1]);
  };
  EXPECT_NEAR(view->state.zoom, enlarging(), 2.0f / 61);
  App_SwitchWorkspace(Str8Lit("default"), 1);
  settle();
  EXPECT_NEAR(view->state.zoom, enlarging(), 2.0f / 61);
  EXPECT_GT(view->state.zoom, 4.f);
}
