// The routing-rules page on a real window (lavapipe on Xvfb), driven through XTEST: three rules
// against an open PNG match their reference picture; Add rule, typing in the name field, a
// workspace picked from the menu and Save leave the rules.oar the independent generator writes
// (tests/fixtures/workspace/make_fixtures.py); the program started on a PNG then routes it to
// the picked workspace.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "app_open_support.h"
#include "app_test_support.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/workspace/rules_table.h"
#include "apps/orlet/workspace/model/default.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tests/app/app_reference_shot.h"
#include "tests/tw_wm/wm_display.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/cfg.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"

namespace app_rules_page_window_test {
using namespace app_test;
using namespace wm_display;

// The artifact cache the open goes through, ended after the application that pins its entries.
struct CacheScope {
  CacheScope() { AC_Init(); }
  ~CacheScope() { AC_Shutdown(); }
};

static std::string WorkspaceFixture(const char *name) {
  return app_open_support::ReadBytes(std::string(ORLET_FIXTURES_DIR) + "/workspace/" + name);
}

// The box whose key text is this, or the text field of that id (their keys have seed 0).
static UI_Box *FindBox(const char *string) {
  UI_State *ui = UI_StateGet();
  size_t length = strlen(string);
  for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
    if (b->string.size == length && memcmp(b->string.str, string, length) == 0) return b;
  }
  return UI_BoxFromKeyLookup(UI_KeyFromString(0, Str8C(string)));
}

// The box whose key text ends in this id (row labels change with the table).
static UI_Box *FindById(const char *id) {
  UI_State *ui = UI_StateGet();
  size_t length = strlen(id);
  for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
    if (b->string.size >= length && memcmp(b->string.str + b->string.size - length, id, length) == 0) return b;
  }
  return &UI_NilBox;
}

static void PointerTo(xcb_connection_t *driver, Vec2F32 client) {
  Rect2F32 w = OS_WindowRect(app_state->chrome->window);
  FakeMotion(driver, (i32)w.x0 + (i32)client.x, (i32)w.y0 + (i32)client.y);
}

static void PointerAway(xcb_connection_t *driver) {
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  FakeMotion(driver, screen->width_in_pixels - 2, screen->height_in_pixels - 2);
}

// The pointer moved to the client point, and frames until the interface has it there.
static void PointerSeenAt(AppUnderTest &app, xcb_connection_t *driver, Vec2F32 client) {
  Rect2F32 w = OS_WindowRect(app_state->chrome->window);
  PointerTo(driver, client);
  app.FrameWithInput(driver);
  Vec2F32 want = {(f32)((i32)w.x0 + (i32)client.x) - w.x0, (f32)((i32)w.y0 + (i32)client.y) - w.y0};
  EXPECT_TRUE(app.FramesUntil([&] {
    Vec2F32 mouse = UI_StateGet()->mouse;
    return fabsf(mouse.x - want.x) < 1 && fabsf(mouse.y - want.y) < 1;
  })) << "the pointer was not seen at " << want.x << ", " << want.y;
}

// The left button pressed or released, and the frame that reads it.
static void Button(AppUnderTest &app, xcb_connection_t *driver, b32 press) {
  FakeButton(driver, 1, press);
  app.FrameWithInput(driver);
}

// A left click at a point of the box (fractions of its width and height), as a user gives it:
// once the box is shown and stays in place from one frame to the next (a menu faded in), the
// pointer moves there, then the button goes down and up, each step seen by a frame.
static void ClickBox(AppUnderTest &app, xcb_connection_t *driver, UI_Box *(*find)(const char *), const char *name,
                     f32 fx = 0.5f, f32 fy = 0.5f) {
  Rect2F32 last = {};
  app.FramesUntil([&] {
    UI_State *ui = UI_StateGet();
    UI_Box *box = find(name);
    bool steady = !UI_BoxIsNil(box) && memcmp(&box->rect, &last, sizeof(last)) == 0 &&
                  (!ui->ctx_menu_open || ui->ctx_menu_fade >= 0.99f);
    last = UI_BoxIsNil(box) ? Rect2F32{} : box->rect;
    return steady;
  });
  UI_Box *box = find(name);
  ASSERT_FALSE(UI_BoxIsNil(box)) << name;
  Rect2F32 r = box->rect;
  PointerSeenAt(app, driver, Vec2F32{floorf(r.x0 + fx * (r.x1 - r.x0)), floorf(r.y0 + fy * (r.y1 - r.y0))});
  Button(app, driver, 1);
  Button(app, driver, 0);
}

// Each character's key pressed and released, and the frame that reads them.
static void TypeText(AppUnderTest &app, xcb_connection_t *driver, const char *text) {
  for (const char *c = text; *c; c += 1) {
    u32 code = KeycodeForKeysym((u32)(u8)*c);  // Latin-1 keysyms equal their characters
    ASSERT_NE(code, 0u) << *c;
    FakeKey(driver, code, 1);
    FakeKey(driver, code, 0);
    app.FrameWithInput(driver);
  }
}

static std::string RuleName(u32 i) {
  return std::string((const char *)rules_editor.rules[i].name, rules_editor.rules[i].name_size);
}
static std::string RuleWorkspace(u32 i) {
  return std::string((const char *)rules_editor.rules[i].workspace, rules_editor.rules[i].workspace_size);
}

TEST(AppRulesPageWindow, ClicksEditAndSaveTheRulesThatRouteTheNextStart) {
  DisplayLock display_lock;
  CacheScope cache;
  // Without the instance lock, so that the program started at the end is a first instance.
  AppUnderTest app({"--clean"}, false);
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  xcb_connection_t *driver = DriverConnect();
  ASSERT_NE(driver, nullptr);
  PointerAway(driver);
  ASSERT_TRUE(app.FramesUntilMapped());
  app.FrameWithInput(driver);
  std::string folder = TestStdString(app_state->workspaces->workspaces_folder);
  ASSERT_FALSE(folder.empty());

  // A "pixels" workspace for the menu, the three rules, and the one-pixel PNG open.
  Workspace *pixels = Workspace_BuildDefault(app.arena());
  pixels->name = Str8Lit("pixels");
  pixels->title = Str8Lit("Pixels");
  ASSERT_TRUE(Workspace_SaveNamed(app.arena(), app_state->workspaces->workspaces_folder, pixels));
  app_open_support::WriteBytes(folder + "/rules.oar", WorkspaceFixture("page_start.oar"));
  App_OpenPath(app_open_support::S8(app_open_support::FixturePath("one.png")));
  app_open_support::RunOpen();
  ASSERT_TRUE(app_state->document->has_image);

  RulesEditor_ResetState();
  app_state->chrome->rules_page_open = 1;
  // The page's frame at rest: the rules read, nothing moving any more.
  EXPECT_TRUE(app.FramesUntilSettled([] { return !UI_BoxIsNil(FindBox("sprites  (matches)##oar_row_1")); }));
  ASSERT_EQ(rules_editor.rule_count, 3u);
  EXPECT_FALSE(UI_BoxIsNil(FindBox("sprites  (matches)##oar_row_1")));
  ExpectFrameMatchesReference(GPU_WindowReadLastFrame(app.arena(), app_state->chrome->gpu_window),
                              "rules_page_three_rules.rgbz", 2);

  // Add rule, then " big" typed at the end of its name.
  ClickBox(app, driver, FindBox, "Add rule##oar_add");
  app.FramesUntil([] { return rules_editor.rule_count == 4; });
  ASSERT_EQ(rules_editor.rule_count, 4u);
  ASSERT_EQ(rules_editor.selected, 3u);
  ClickBox(app, driver, FindBox, "##oar_name_3", 0.95f);
  EXPECT_TRUE(app.FramesUntil([] { return UI_TextFieldHasFocus(); })) << "the name field took no focus";
  TypeText(app, driver, " big");
  app.FramesUntil([] { return RuleName(3) == "Rule 4 big"; });
  EXPECT_EQ(RuleName(3), "Rule 4 big");

  // The second rule gets the "pixels" workspace from the menu.
  ClickBox(app, driver, FindById, "##oar_row_1");
  app.FramesUntil([] { return rules_editor.selected == 1; });
  ASSERT_EQ(rules_editor.selected, 1u);
  ClickBox(app, driver, FindBox, "Choose workspace##oar_ws_1");
  ClickBox(app, driver, FindBox, "Pixels##oar_wspick_pixels");
  app.FramesUntil([] { return RuleWorkspace(1) == "pixels"; });
  EXPECT_EQ(RuleWorkspace(1), "pixels");

  ClickBox(app, driver, FindBox, "Save##oar_save");
  app.FramesUntil([] { return !app_state->chrome->rules_page_open; });
  EXPECT_FALSE(app_state->chrome->rules_page_open);
  EXPECT_EQ(app_open_support::ReadBytes(folder + "/rules.oar"), WorkspaceFixture("page_saved.oar"));
  PointerAway(driver);

  // The program started on a PNG in a folder of its own routes it to "pixels" and saves that.
  std::string pictures = app.Root().Join("pictures");
  ASSERT_EQ(mkdir(pictures.c_str(), 0755), 0);
  app_open_support::WriteBytes(pictures + "/x.png", app_open_support::ReadBytes(app_open_support::FixturePath("one.png")));
  pid_t pid = SpawnProgram(app.Root().Path(), app.Root().Join("runtime"), pictures, {"x.png"});
  ASSERT_GT(pid, 0);
  std::string cfg = app.Root().Path() + "/local/orletapp/prefs/orletapp.cfg";
  xcb_window_t window = XCB_NONE;
  u64 end = OS_NowMicroseconds() + 60000000ull;
  while (OS_NowMicroseconds() < end && (!window || SavedString(cfg, "workspace.active") != "pixels")) {
    if (!window) window = WindowOfProcess(driver, pid);
    usleep(50000);
  }
  if (window) SendClose(driver, window);
  EXPECT_EQ(WaitExit(pid, window ? 60000 : 0), 0);
  ASSERT_NE(window, (xcb_window_t)XCB_NONE) << "no window within 60 s";
  EXPECT_EQ(SavedString(cfg, "workspace.active"), "pixels");
}

}  // namespace app_rules_page_window_test
