// The title bar on a real window, driven with XTEST: without a desktop a drag on the bar's
// empty middle moves the window and a press on a button does not; with the test standing in
// for a desktop the middle asks for a move and the buttons ask for maximise and minimise; the
// maximised window offers a restore; the close button ends the program after its shutdown hook.
// And quick clicks (press and release together) on the toolbar's menu and the Options dialog.
#include <math.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "app_test_support.h"
#include "apps/orlet/chrome/dialogs.h"
#include "apps/orlet/chrome/menus.h"
#include "apps/orlet/chrome/title_bar.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/workspace/rules_page.h"
#include "apps/orlet/workspace/rules_table.h"
#include "tests/app/app_reference_shot.h"
#include "tests/app/app_window_grab.h"
#include "tw_ui/ui_internal.h"

using app_test::AppUnderTest;
using namespace wm_display;

namespace {

UI_Box *ChromeBox(const char *id) {
  UI_State *ui = UI_StateGet();
  UI_Box *root = ui->root;
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if (b->string.size && Str8FindNeedle(b->string, 0, Str8C(id), 0) < b->string.size) return b;
  }
  return &UI_NilBox;
}

// Root-window coordinates of a client point.
Vec2F32 OnScreen(Vec2F32 client) {
  Rect2F32 rect = OS_WindowRect(app_state->chrome->window);
  return Vec2F32{rect.x0 + client.x, rect.y0 + client.y};
}

Vec2F32 Centre(UI_Box *box) { return Vec2F32{(box->rect.x0 + box->rect.x1) / 2, (box->rect.y0 + box->rect.y1) / 2}; }

// The middle of the bar: between the menu button and the minimise button.
Vec2F32 BarMiddle(void) {
  UI_Box *bar = ChromeBox("##oa_title_bar");
  return Vec2F32{(bar->rect.x0 + bar->rect.x1) / 2, (bar->rect.y0 + bar->rect.y1) / 2};
}

void PressDragRelease(xcb_connection_t *c, Vec2F32 from, Vec2F32 by) {
  Vec2F32 at = OnScreen(from);
  FakeMotion(c, (i32)at.x, (i32)at.y);
  FakeButton(c, 1, 1);
  FakeMotion(c, (i32)(at.x + by.x), (i32)(at.y + by.y));
  FakeButton(c, 1, 0);
}

void ClickAt(xcb_connection_t *c, Vec2F32 client) {
  Vec2F32 at = OnScreen(client);
  FakeMotion(c, (i32)at.x, (i32)at.y);
  FakeButton(c, 1, 1);
  FakeButton(c, 1, 0);
}

// The first client message of the type that reaches the test's connection while the
// application runs frames: the click's events are read first (the limit only ends a test that
// would otherwise hang).
xcb_client_message_event_t AwaitMessage(AppUnderTest &app, xcb_connection_t *c, xcb_atom_t type) {
  xcb_client_message_event_t message = {};
  InputDelivered(c);
  u64 end = OS_NowMicroseconds() + 30000000;
  while (!message.type && OS_NowMicroseconds() < end) {
    app.Frame();
    Sync(c);
    while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE && !message.type &&
          ((xcb_client_message_event_t *)event)->type == type) {
        message = *(xcb_client_message_event_t *)event;
      }
      free(event);
    }
  }
  return message;
}

}  // namespace

TEST(AppChromeWindow, WithoutADesktopTheBarsMiddleDragsTheWindowAndItsButtonsDoNot) {
  DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_FALSE(os_lnx_wm->wm_running);
  ASSERT_TRUE(app.FramesUntilMapped());
  // The bar laid out at rest, so that its places are those the frame hit-tests.
  ASSERT_TRUE(app.FramesUntilSettled());
  xcb_connection_t *driver = DriverConnect();
  Rect2F32 before = OS_WindowRect(app_state->chrome->window);

  PressDragRelease(driver, BarMiddle(), Vec2F32{40, 30});
  // The frame that reads the drag moves the window; the server's answer shows it.
  Rect2F32 moved = before;
  InputDelivered(driver);
  app.FramesUntil([&] {
    moved = OS_WindowRect(app_state->chrome->window);
    return moved.x0 != before.x0 || moved.y0 != before.y0;
  });
  EXPECT_EQ(moved.x0, before.x0 + 40);
  EXPECT_EQ(moved.y0, before.y0 + 30);

  // A drag that starts on the menu button is a press on the button: the window stays.
  ASSERT_TRUE(app.FramesUntilSettled());
  PressDragRelease(driver, Centre(ChromeBox("##oa_app_menu")), Vec2F32{40, 30});
  // The frame that reads the whole drag; a move it asked for would show in the rectangle read
  // from the server after it.
  app.FrameWithInput(driver);
  Rect2F32 after = OS_WindowRect(app_state->chrome->window);
  EXPECT_EQ(after.x0, moved.x0);
  EXPECT_EQ(after.y0, moved.y0);
}

TEST(AppChromeWindow, WithADesktopTheBarAsksForMoveMaximiseAndMinimise) {
  DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  ASSERT_TRUE(app.FramesUntilSettled());
  xcb_connection_t *driver = DriverConnect();
  // The driver stands in for the desktop: it takes the root's redirect and reads the requests.
  u32 mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
  xcb_generic_error_t *error =
      xcb_request_check(driver, xcb_change_window_attributes_checked(driver, os_lnx_wm->root, XCB_CW_EVENT_MASK, &mask));
  if (error) {
    free(error);
    GTEST_SKIP() << "another client manages the display";
  }
  OS_LNX_WMState saved = *os_lnx_wm;
  os_lnx_wm->wm_running = 1;
  os_lnx_wm->wm_supports_moveresize = 1;
  os_lnx_wm->wm_supports_state = 1;

  Vec2F32 middle = BarMiddle();
  ClickAt(driver, middle);
  xcb_client_message_event_t move = AwaitMessage(app, driver, app_test::Atom(driver, "_NET_WM_MOVERESIZE"));
  EXPECT_EQ(move.window, (xcb_window_t)app_state->chrome->window->native_window);
  EXPECT_EQ(move.data.data32[2], 8u);
  // The click's release read before the next click.
  app.FrameWithInput(driver);

  ClickAt(driver, Centre(ChromeBox("##oa_title_max")));
  xcb_client_message_event_t state = AwaitMessage(app, driver, app_test::Atom(driver, "_NET_WM_STATE"));
  EXPECT_EQ(state.data.data32[0], 1u);  // add
  xcb_atom_t vert = app_test::Atom(driver, "_NET_WM_STATE_MAXIMIZED_VERT");
  xcb_atom_t horz = app_test::Atom(driver, "_NET_WM_STATE_MAXIMIZED_HORZ");
  EXPECT_TRUE((state.data.data32[1] == vert && state.data.data32[2] == horz) ||
              (state.data.data32[1] == horz && state.data.data32[2] == vert));
  app.FrameWithInput(driver);

  ClickAt(driver, Centre(ChromeBox("##oa_title_min")));
  xcb_client_message_event_t change = AwaitMessage(app, driver, app_test::Atom(driver, "WM_CHANGE_STATE"));
  EXPECT_EQ(change.window, (xcb_window_t)app_state->chrome->window->native_window);
  EXPECT_EQ(change.data.data32[0], 3u);  // IconicState

  mask = 0;
  xcb_change_window_attributes(driver, os_lnx_wm->root, XCB_CW_EVENT_MASK, &mask);
  Sync(driver);
  os_lnx_wm->wm_running = saved.wm_running;
  os_lnx_wm->wm_supports_moveresize = saved.wm_supports_moveresize;
  os_lnx_wm->wm_supports_state = saved.wm_supports_state;
}

TEST(AppChromeWindow, AMaximisedWindowOffersARestore) {
  DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  OS_WindowSetMaximized(app_state->chrome->window, 1);
  app.FramesUntil([] { return OS_WindowIsMaximized(app_state->chrome->window) != 0; });
  ASSERT_TRUE(OS_WindowIsMaximized(app_state->chrome->window));
  // The frame that reads the server's new size, then the bar at rest in it.
  app.FrameWithInput(DriverConnect());
  ASSERT_TRUE(app.FramesUntilSettled());
  UI_Box *button = ChromeBox("##oa_title_max");
  ASSERT_FALSE(UI_BoxIsNil(button));
  EXPECT_EQ(Str8FindNeedle(button->string, 0, Str8Lit("\xEE\xA8\xA2##"), 0), 0u) << "the restore glyph U+EA22";

  // Resting on the button shows its tooltip.
  xcb_connection_t *driver = DriverConnect();
  Vec2F32 at = OnScreen(Centre(button));
  FakeMotion(driver, (i32)at.x, (i32)at.y);
  bool restore_shown = false;
  InputDelivered(driver);
  app.FramesUntil([&] {
    UI_Box *tips = UI_StateGet()->tooltip_root;
    for (UI_Box *b = tips; !UI_BoxIsNil(b) && !restore_shown; b = UI_BoxPreOrderNext(b, tips)) {
      restore_shown = (b->flags & UI_BoxFlag_DrawText) && Str8Match(UI_BoxDisplayString(b), Str8Lit("Restore"), 0);
    }
    return restore_shown;
  });
  EXPECT_TRUE(restore_shown);

  // The click asks for a restore, which the frame carries out.
  ClickAt(driver, Centre(ChromeBox("##oa_title_max")));
  InputDelivered(driver);
  app.FramesUntil([] { return !OS_WindowIsMaximized(app_state->chrome->window); });
  EXPECT_FALSE(OS_WindowIsMaximized(app_state->chrome->window));
  EXPECT_FALSE(app_state->chrome->maximize_request);
}

TEST(AppChromeWindow, AMaximiseAskedForBeforeTheFirstShowIsAppliedWhenTheWindowShows) {
  DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_FALSE(app_state->chrome->window_shown);
  app_state->chrome->maximize_request = 1;
  app_state->chrome->maximize_target = 1;
  ASSERT_TRUE(app.FramesUntilMapped());
  EXPECT_FALSE(app_state->chrome->maximize_request);
  EXPECT_TRUE(app_state->chrome->window->maximize_on_first_show);
  app.FramesUntil([] { return OS_WindowIsMaximized(app_state->chrome->window) != 0; });
  // The frame that reads the server's answer to the maximised size.
  app.FrameWithInput(DriverConnect());
  EXPECT_TRUE(OS_WindowIsMaximized(app_state->chrome->window));
  EXPECT_EQ(OS_WindowClientRect(app_state->chrome->window).x1, (f32)os_lnx_wm->screen->width_in_pixels);
}

TEST(AppChromeWindow, TheCloseButtonEndsTheProgramAfterItsShutdownHook) {
  xcb_connection_t *driver = DriverConnect();
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  DisplayLock display_lock;
  TestTempFolder root;
  std::string runtime = root.Join("runtime");
  mkdir(runtime.c_str(), 0700);
  pid_t child = app_test::SpawnProgram(root.Path(), runtime, root.Path(), {"--clean"});
  xcb_window_t window = XCB_NONE;
  u64 start = OS_NowMicroseconds();
  while (!window && OS_NowMicroseconds() - start < 60000000ull) {
    usleep(50000);
    window = app_test::WindowOfProcess(driver, child);
  }
  ASSERT_NE(window, (xcb_window_t)XCB_NONE);
  xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(driver, xcb_get_geometry(driver, window), 0);
  ASSERT_NE(geometry, nullptr);
  xcb_window_t screen_root = xcb_setup_roots_iterator(xcb_get_setup(driver)).data->root;
  xcb_translate_coordinates_reply_t *origin =
      xcb_translate_coordinates_reply(driver, xcb_translate_coordinates(driver, window, screen_root, 0, 0), 0);
  ASSERT_NE(origin, nullptr);
  // At font 16: the bar is 2.725 x 14 px high, the close button 28 px wide, 8 px from the right.
  i32 wx = geometry->width - 8 - 14, wy = 19;
  i32 x = origin->dst_x + wx, y = origin->dst_y + wy;
  free(origin);
  free(geometry);
  // The close button drawn where the click goes (its glyph's light middle against the button's
  // ground 10 px to the left): the program has laid the bar out and hit-tests the button there.
  auto close_drawn = [&] {
    app_test::RgbShot shot = app_test::GrabWindow(driver, window);
    if (shot.width <= (u32)wx || shot.height <= (u32)wy) return false;
    const u8 *glyph = &shot.rgb[3 * ((size_t)wy * shot.width + wx)];
    const u8 *ground = &shot.rgb[3 * ((size_t)wy * shot.width + wx - 10)];
    return glyph[0] + glyph[1] + glyph[2] > ground[0] + ground[1] + ground[2] + 150;
  };
  bool drawn = false;
  for (u64 end = OS_NowMicroseconds() + 60000000ull; !(drawn = close_drawn()) && OS_NowMicroseconds() < end;) {
    usleep(20000);
  }
  if (!drawn) app_test::WaitExit(child, 0);
  ASSERT_TRUE(drawn) << "the close button never showed";
  // Whatever start-up saved goes: the file seen after the exit is the quit's save.
  std::string prefs = root.Path() + "/local/orletapp/prefs/orletapp.cfg";
  unlink(prefs.c_str());
  FakeMotion(driver, x, y);
  FakeButton(driver, 1, 1);
  FakeButton(driver, 1, 0);
  int exit_code = app_test::WaitExit(child, 60000);
  EXPECT_EQ(exit_code, 0);
  struct stat info;
  EXPECT_EQ(stat(prefs.c_str(), &info), 0) << "the hook saves";
}

namespace {

// The window's last presented frame against a reference of tests/app/reference (rewritten
// instead when ORLET_UPDATE_APP_REFERENCE is set), within one level per channel.
void ExpectShotMatches(AppUnderTest &app, const char *name) {
  app_test::ExpectFrameMatchesReference(GPU_WindowReadLastFrame(app.arena(), app_state->chrome->gpu_window), name);
}

// The pointer off the window, so that nothing shows hovered.
void PointerAway(void) {
  xcb_connection_t *driver = DriverConnect();
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  FakeMotion(driver, screen->width_in_pixels - 2, screen->height_in_pixels - 2);
}

}  // namespace

TEST(AppChromeWindow, DockedTitleBarAndStatusBarMatchTheirReference) {
  DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  PointerAway();
  App_SetStatusMessage(Str8Lit("Could not open /pictures/missing.png"));
  ASSERT_TRUE(app.FramesUntilMapped());
  ASSERT_TRUE(app.FramesUntilSettled());
  ExpectShotMatches(app, "title_status_docked.rgbz");
}

TEST(AppChromeWindow, HalfRevealedFloatingTitleBarMatchesItsReference) {
  DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  PointerAway();
  app_state->preferences->pref.title_quake = 1;
  ASSERT_TRUE(app.FramesUntilMapped());
  // Half shown, held there: a clock step of zero leaves the reveal where it is. The held reveal
  // asks for frames for ever; the rest of the interface comes to rest (it asks for none of its
  // own and the picture repeats).
  auto hold = [] {
    app_state->chrome->title_reveal[0] = app_state->chrome->title_reveal[1] = 0.5f;
    app_state->chrome->frame_clock.last_time_us = OS_NowMicroseconds() + 10000000ull;
  };
  hold();
  std::vector<u8> last;
  ASSERT_TRUE(app.FramesUntil([&] {
    if (!UI_StateGet()->frame_requested && !UI_StateGet()->timed_frames && app.PictureRepeats(last)) return true;
    if (UI_StateGet()->frame_requested || UI_StateGet()->timed_frames) last.clear();
    hold();
    return false;
  }));
  EXPECT_EQ(app_state->chrome->title_reveal[0], 0.5f);
  UI_Box *bar = ChromeBox("##oa_title_bar");
  ASSERT_FALSE(UI_BoxIsNil(bar));
  EXPECT_EQ(bar->rect.y0, floorf(-0.5f * 2.725f * 14));
  ExpectShotMatches(app, "title_floating_half.rgbz");
}

namespace {

// The clickable row of the open menu whose string holds the id.
UI_Box *MenuRow(const char *id) {
  UI_Box *menu = UI_StateGet()->ctx_menu_root;
  for (UI_Box *b = menu; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, menu)) {
    if ((b->flags & UI_BoxFlag_MouseClickable) && b->string.size && Str8FindNeedle(b->string, 0, Str8C(id), 0) < b->string.size) {
      return b;
    }
  }
  return &UI_NilBox;
}

}  // namespace

// The menu button opens the file menu; its Workspace row replaces the level with the workspace
// switch list (the default workspace, checked) and the workspace actions.
TEST(AppChromeWindow, FileMenuWithItsWorkspaceLevelMatchesItsReference) {
  DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  xcb_connection_t *driver = DriverConnect();
  PointerAway();
  ASSERT_TRUE(app.FramesUntilMapped());
  ASSERT_TRUE(app.FramesUntilSettled());
  UI_Box *button = ChromeBox("##oa_app_menu");
  ASSERT_FALSE(UI_BoxIsNil(button));
  ClickAt(driver, Centre(button));
  InputDelivered(driver);
  app.FramesUntil([] { return UI_CtxMenuIsOpen(App_FileMenuKey()) != 0; });
  ASSERT_TRUE(UI_CtxMenuIsOpen(App_FileMenuKey()));
  // The menu at rest, its rows where they stay.
  ASSERT_TRUE(app.FramesUntilSettled());
  UI_Box *workspace_row = MenuRow("###oa_file_workspace");
  ASSERT_FALSE(UI_BoxIsNil(workspace_row));
  ClickAt(driver, Centre(workspace_row));
  UI_Key level = UI_KeyFromString(0, Str8Lit("###oa_file_workspace_menu"));
  InputDelivered(driver);
  app.FramesUntil([&] { return UI_CtxMenuIsOpen(level) != 0; });
  ASSERT_TRUE(UI_CtxMenuIsOpen(level));
  // Off the menu, so that no row shows hovered, and until the fades have run.
  PointerAway();
  InputDelivered(driver);
  app.FramesUntilSettled([] { return UI_StateGet()->ctx_menu_fade >= 1; });
  EXPECT_EQ(UI_StateGet()->ctx_menu_fade, 1.f);
  EXPECT_FALSE(UI_BoxIsNil(MenuRow("###oa_file_workspace_back")));
  EXPECT_FALSE(UI_BoxIsNil(MenuRow("###oa_ws_row_default")));
  EXPECT_FALSE(UI_BoxIsNil(MenuRow("Edit workspace")));
  EXPECT_TRUE(UI_BoxIsNil(MenuRow("Delete workspace")));
  ExpectShotMatches(app, "file_menu_workspace_level.rgbz");
}

// Quick clicks: a press and its release that reach the program together, as a touchpad's tap
// sends them, act like a held click on the viewport toolbar's Snap to palette row and on an
// Options check box, and the frame that shows the change follows without further input.
namespace app_chrome_quick_click {

// The box whose key string ends in suffix, in the window's tree or an open menu's.
UI_Box *FindSuffix(const std::string &suffix) {
  UI_State *ui = UI_StateGet();
  for (UI_Box *root : {ui->root, ui->ctx_menu_root, ui->modal_root}) {
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      std::string s((const char *)b->string.str, b->string.size);
      if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0) return b;
    }
  }
  return &UI_NilBox;
}

// Whether the control (a toggle row, a check box) shows the check glyph somewhere inside it, as it
// does while its flag is set.
bool ShowsTick(const std::string &control) {
  UI_Box *row = FindSuffix(control);
  for (UI_Box *b = row; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, row)) {
    if (Str8Match(UI_BoxDisplayString(b), UI_StateGet()->icons.glyphs[10], 0)) return true;
  }
  return false;
}

class AppQuickClickWindow : public ::testing::Test {
 protected:
  DisplayLock display_lock;
  AppUnderTest app;
  xcb_connection_t *driver = DriverConnect();

  void SetUp() override {
    if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    ASSERT_TRUE(app.FramesUntilMapped());
  }
  void Install(void) {
    static u8 pixels[64 * 48 * 4];
    for (u32 i = 0; i < sizeof(pixels); i += 4) {
      pixels[i] = (u8)(i * 7), pixels[i + 1] = (u8)(i >> 4), pixels[i + 2] = 90, pixels[i + 3] = 255;
    }
    RasterImage image = {};
    image.pixels = pixels;
    image.size = sizeof(pixels);
    image.width = 64;
    image.height = 48;
    image.channels = 4;
    image.format = RasterFormat_Png;
    image.frame_count = 1;
    ASSERT_TRUE(App_InstallImage(app_state->arena, Str8Lit("/pictures/quick.png"), Str8{}, &image, 0));
  }
  void PointerTo(UI_Box *box) {
    Rect2F32 w = OS_WindowRect(app_state->chrome->window);
    Vec2F32 at = {w.x0 + (box->rect.x0 + box->rect.x1) / 2, w.y0 + (box->rect.y0 + box->rect.y1) / 2};
    FakeMotion(driver, (i32)at.x, (i32)at.y);
  }
  // The pointer rests on the box (it is hot) and the program asks for no further frame. The
  // pointer follows the box while a dialog or menu still settles into place.
  void RestOn(const std::string &suffix) {
    ASSERT_TRUE(app.FramesUntil([&] {
      UI_Box *b = FindSuffix(suffix);
      UI_State *ui = UI_StateGet();
      if (UI_BoxIsNil(b)) return false;
      Rect2F32 r = b->rect;
      if (!(ui->mouse.x >= r.x0 && ui->mouse.x < r.x1 && ui->mouse.y >= r.y0 && ui->mouse.y < r.y1)) {
        PointerTo(b);
        InputDelivered(driver);
        return false;
      }
      return ui->hot_key == b->key && !app_lifecycle.run_loop.frame_requested;
    })) << suffix;
  }
  // The frames the program asks for itself until it asks for none and done() holds, and no
  // other; the test's own wake (after a limit that only ends a test that would otherwise hang)
  // means the program stopped asking before.
  void UntilRest(const std::function<bool(void)> &done) {
    bool test_woke = false;
    app_test::LoopFrames(OS_NowMicroseconds() + 20000000, [&] { return done() && app_test::Settled(); }, &test_woke);
    EXPECT_FALSE(test_woke) << "the program waited for further input before the change";
    EXPECT_TRUE(done());
  }
  // UntilRest, then nothing is left undrawn: a further frame shows what the last one showed.
  void UntilRestAndDrawn(const std::function<bool(void)> &done) {
    UntilRest(done);
    ExpectDrawn();
  }
  // A further frame shows what the last one showed.
  void ExpectDrawn(void) {
    std::vector<u8> last;
    app.PictureRepeats(last);
    app.Frame();
    EXPECT_TRUE(app.PictureRepeats(last)) << "the change waits for the next input";
  }
  // Maximised, with the server's configure to the work area's size read: the frame after it
  // shows the larger window.
  static bool FillsWorkArea(void) {
    OS_Window *window = app_state->chrome->window;
    return OS_WindowIsMaximized(window) && window->native->width == os_lnx_wm->work_area_width &&
           window->native->height == os_lnx_wm->work_area_height;
  }
  // The pointer off the window, at the screen's far corner.
  void PointerOffWindow(void) {
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
    FakeMotion(driver, screen->width_in_pixels - 2, screen->height_in_pixels - 2);
  }
  // A press and its release sent together, read by one frame.
  void QuickClick(void) {
    FakeButton(driver, 1, 1);
    FakeButton(driver, 1, 0);
    app.FrameWithInput(driver);
  }
  // A click held over frames.
  void SlowClick(const std::string &suffix) {
    UI_Box *box = FindSuffix(suffix);
    ASSERT_FALSE(UI_BoxIsNil(box)) << suffix;
    PointerTo(box);
    app.FrameWithInput(driver);
    FakeButton(driver, 1, 1);
    ASSERT_TRUE(app.FramesUntil([&] { return UI_StateGet()->active_key[0] != 0; }));
    FakeButton(driver, 1, 0);
    ASSERT_TRUE(app.FramesUntil([&] { return UI_StateGet()->active_key[0] == 0; }));
  }
};

TEST_F(AppQuickClickWindow, AQuickClickActsAndItsChangeIsDrawn) {
  Install();
  ASSERT_TRUE(app.FramesUntil([] { return !UI_BoxIsNil(FindSuffix("layers_###ImageView_viewport")); }));
  ImageView *view = ImageView_FindOrCreate(Str8Lit("###ImageView_viewport"));
  struct Case {
    const char *what;
    std::function<void(void)> open;       // brings the control up
    const char *control;                  // its key string's end
    std::function<bool(void)> value;      // the state it switches, which its tick shows
  } cases[] = {
      {"Snap to palette", [&] { SlowClick("layers_###ImageView_viewport"); }, "###oa_guide_snap_###ImageView_viewport",
       [&] { return view->snap_to_palette != 0; }},
      {"Options check box",
       [&] {
         UI_CtxMenuClose();
         UI_ModalOpenFrom(App_OptionsModalKey(), Rect2F32{});
         ASSERT_TRUE(app.FramesUntil([] { return UI_StateGet()->modal.fade > 0.999f && !UI_CtxMenuIsOpenOrFading(); }));
       },
       "##oa_opt_pin_on_switch##sw", [] { return app_state->preferences->pref.workspace_pin_on_switch != 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.open();
    for (u32 round = 0; round < 3; round += 1) {
      SCOPED_TRACE(round);
      bool before = c.value();
      ASSERT_EQ(ShowsTick(c.control), before);
      RestOn(c.control);
      QuickClick();
      // The frame that read the press and the release acted on them.
      ASSERT_NE(c.value(), before) << "the click was lost";
      // The change shows in the frame that made it, or the program asks for the frame that does.
      if (ShowsTick(c.control) == before) {
        EXPECT_TRUE(app_lifecycle.run_loop.frame_requested) << "the change waits for the next input";
        app.Frame();
      }
      EXPECT_EQ(ShowsTick(c.control), !before);
    }
  }
}


// One click on an icon button acts, with the pointer moved onto it first and the window having
// taken the move: the title bar's buttons, the dialogs' close buttons and the viewport toolbar's,
// at 100 % and at 200 % interface size (where a dialog's close button lies over the title bar's
// strip). The frames after the click are the ones the program asks for itself, and the last of
// them shows the change (a closed dialog gone from the picture).
TEST_F(AppQuickClickWindow, OneClickOnAnIconButtonActs) {
  Install();
  auto bar_button = [](const char *id) { return std::string("##ui_bar_") + id; };
  auto open_modal = [&](UI_Key key) {
    return [this, key] {
      UI_ModalOpenFrom(key, Rect2F32{});
      ASSERT_TRUE(app.FramesUntil([] { return UI_StateGet()->modal.fade > 0.999f; }));
    };
  };
  auto modal_gone = [](UI_Key key) { return [key] { return !UI_ModalIsActive(key); }; };
  auto menu_shut = [this] {
    UI_CtxMenuClose();
    ASSERT_TRUE(app.FramesUntil([] { return !UI_CtxMenuIsOpenOrFading(); }));
  };
  struct Case {
    const char *what;
    std::function<void(void)> open;   // brings the button up
    std::string button;               // its key string's end
    std::function<bool(void)> acted;  // what its click does
    std::function<void(void)> undo;   // back to where the next case starts
  } cases[] = {
      {"title bar menu", [] {}, "##oa_app_menu", [] { return UI_CtxMenuIsOpen(App_FileMenuKey()) != 0; }, menu_shut},
      {"title bar maximise", [] {}, "##oa_title_max", FillsWorkArea,
       [&] {
         OS_WindowSetMaximized(app_state->chrome->window, 0);
         ASSERT_TRUE(app.FramesUntil([&] {
           app.FrameWithInput(driver);
           return !OS_WindowIsMaximized(app_state->chrome->window) &&
                  OS_WindowClientRect(app_state->chrome->window).x1 < os_lnx_wm->screen->width_in_pixels;
         }));
       }},
      {"title bar close", [] {}, "##oa_title_close",
       [] { return app_state->quit || app_lifecycle.run_loop.quit_requested; },
       [] {
         app_state->quit = 0;
         app_lifecycle.run_loop.quit_requested = 0;
       }},
      {"Options dialog close", open_modal(App_OptionsModalKey()), bar_button("##oa_options_close"),
       modal_gone(App_OptionsModalKey()), [] {}},
      {"Licenses dialog close", open_modal(App_LicensesModalKey()), bar_button("ui_dialog_close"),
       modal_gone(App_LicensesModalKey()), [] {}},
      {"Version dialog close", open_modal(App_VersionsModalKey()), bar_button("ui_dialog_close"),
       modal_gone(App_VersionsModalKey()), [] {}},
      {"viewport toolbar layers", [] {}, bar_button("layers_###ImageView_viewport"),
       [] { return UI_StateGet()->ctx_menu_open != 0; }, menu_shut},
  };
  for (f32 zoom : {1.f, 2.f}) {
    SCOPED_TRACE(zoom);
    app_state->preferences->pref.font_zoom = zoom;
    app_state->chrome->base_font_size = 16 * zoom;
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(app.FramesUntilSettled());
      c.open();
      RestOn(c.button);
      ASSERT_FALSE(c.acted());
      // One click, the press and the release a moment apart as a hand makes them.
      FakeButton(driver, 1, 1);
      Sync(driver);
      FakeButton(driver, 1, 0);
      InputDelivered(driver);
      UntilRestAndDrawn(c.acted);
      c.undo();
    }
  }
}


// Right after the window is maximised or restored, the pointer jumps to the button that undoes it
// and clicks at once, the jump, the press and the release read by one frame. The button moved
// with the window's size: the press is taken where the frame that shows the new size drew it.
TEST_F(AppQuickClickWindow, AClickWithThePointersJumpAfterMaximiseActs) {
  Install();
  auto restored = [] {
    OS_Window *window = app_state->chrome->window;
    return !OS_WindowIsMaximized(window) && window->native->width < os_lnx_wm->work_area_width;
  };
  ASSERT_TRUE(app.FramesUntilSettled());
  RestOn("##oa_title_max");
  struct Case {
    const char *what;
    std::function<bool(void)> acted;
  } cases[] = {
      {"maximise", FillsWorkArea}, {"restore", restored}, {"maximise again", FillsWorkArea}, {"restore again", restored}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PointerTo(FindSuffix("##oa_title_max"));
    FakeButton(driver, 1, 1);
    FakeButton(driver, 1, 0);
    InputDelivered(driver);
    // The program's own frames up to the first that shows the new size, and no other: the next
    // click comes before any further frame.
    bool test_woke = false;
    app_test::LoopFrames(OS_NowMicroseconds() + 20000000, c.acted, &test_woke);
    ASSERT_FALSE(test_woke) << "the click did nothing";
  }
  UntilRestAndDrawn(restored);
}

// What the pointer shows goes from the picture when the pointer leaves the window, without
// further input: a close button's tooltip, a rule's tooltip on the Routing page, a menu row's
// highlight, and the rulers' pointer marks
// after three wheel notches and an immediate move out. The frame before the move has just read
// the pointer, as one does while the pointer still moves inside.
TEST_F(AppQuickClickWindow, WhatThePointerShowsGoesWhenItLeavesTheWindow) {
  Install();
  struct Case {
    const char *what;
    std::function<void(void)> show;        // brings the pointer's mark up
    std::function<void(void)> leave;       // input sent before the move out, with it
    std::function<bool(void)> gone;        // the mark is off
  } cases[] = {
      {"tooltip of the Options close button",
       [&] {
         UI_ModalOpenFrom(App_OptionsModalKey(), Rect2F32{});
         ASSERT_TRUE(app.FramesUntil([] { return UI_StateGet()->modal.fade > 0.999f; }));
         RestOn("##ui_bar_##oa_options_close");
         ASSERT_TRUE(app.FramesUntil([] { return UI_StateGet()->tooltip.shown && app_test::Settled(); }));
       },
       [] {}, [] { return !UI_StateGet()->tooltip.shown && UI_StateGet()->hot_key == 0; }},
      {"tooltip of a rule on the Routing page",
       [&] {
         UI_StateGet()->modal.requested = 0;
         app_state->chrome->rules_page_open = 1;
         ASSERT_TRUE(app.FramesUntil([] {
           return UI_StateGet()->modal.fade == 0 && rules_editor.loaded && rules_editor.rule_count > 1;
         }));
         RestOn("##oar_row_1");
         ASSERT_TRUE(app.FramesUntil([] { return UI_StateGet()->tooltip.shown && app_test::Settled(); }));
       },
       [] {}, [] { return !UI_StateGet()->tooltip.shown && UI_StateGet()->hot_key == 0; }},
      {"highlight of a file menu row",
       [&] {
         RulesPage_Cancel();
         ASSERT_TRUE(app.FramesUntil([] { return !app_state->chrome->rules_page_open; }));
         RestOn("##oa_app_menu");
         QuickClick();
         ASSERT_TRUE(app.FramesUntil([] { return UI_CtxMenuIsOpen(App_FileMenuKey()) != 0; }));
         RestOn("Options");
       },
       [] {}, [] { return UI_StateGet()->hot_key == 0; }},
      {"rulers' pointer marks after three wheel notches",
       [&] {
         UI_CtxMenuClose();
         ASSERT_TRUE(app.FramesUntil([] { return !UI_CtxMenuIsOpenOrFading(); }));
         UI_Box *canvas = UI_BoxFromKeyLookup(app_state->view->canvas_key);
         ASSERT_FALSE(UI_BoxIsNil(canvas));
         PointerTo(canvas);
         InputDelivered(driver);
         ASSERT_TRUE(app.FramesUntil([] { return app_state->view->hovered_pixel_valid != 0; }));
       },
       [&] {
         for (u32 i = 0; i < 3; i += 1) {
           FakeButton(driver, 4, 1);
           FakeButton(driver, 4, 0);
         }
       },
       [] { return !app_state->view->hovered_pixel_valid && UI_StateGet()->hot_key == 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.show();
    ASSERT_FALSE(c.gone());
    // The window without the keyboard focus (a window the pointer passes over): no raw motion
    // follows the pointer off it. The frame that reads the focus's loss reads the pointer too.
    app_test::FocusRoot(driver);
    app.FrameWithInput(driver);
    c.leave();
    PointerOffWindow();
    InputDelivered(driver);
    UntilRestAndDrawn(c.gone);
  }
}

}  // namespace app_chrome_quick_click
