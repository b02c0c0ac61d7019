// The options and notices dialogs on a real window at 1200 x 800, against reference pictures in
// tests/app/reference: the options page unsearched and searched "BAR", and the notices dialog;
// the options dialog inside the window at 200 % font zoom.

#include <string.h>
#include <unistd.h>

#include "app_test_support.h"
#include "apps/orlet/chrome/dialogs.h"
#include "apps/orlet/chrome/options.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "tests/app/app_reference_shot.h"
#include "tw_ui/ui_internal.h"

using app_test::AppUnderTest;
using namespace wm_display;

namespace {

void PointerAway(void) {
  xcb_connection_t *driver = DriverConnect();
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  FakeMotion(driver, screen->width_in_pixels - 2, screen->height_in_pixels - 2);
}

// Opens the modal and runs frames until it has faded in and the picture is at rest.
void OpenAndSettle(AppUnderTest &app, UI_Key key) {
  UI_ModalOpenFrom(key, Rect2F32{});
  UI_State *ui = UI_StateGet();
  ASSERT_TRUE(app.FramesUntilSettled([&] { return ui->modal.fade >= 0.999f; }));
}

void ExpectShotMatches(AppUnderTest &app, const char *name) {
  app_test::ExpectFrameMatchesReference(GPU_WindowReadLastFrame(app.arena(), app_state->chrome->gpu_window), name);
}

}  // namespace

TEST(AppOptionsWindow, OptionsDialogMatchesItsReferences) {
  DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  PointerAway();
  ASSERT_TRUE(app.FramesUntilMapped());
  ASSERT_TRUE(app.FramesUntilSettled());
  OpenAndSettle(app, App_OptionsModalKey());
  ASSERT_TRUE(UI_ModalIsActive(App_OptionsModalKey()));
  ExpectShotMatches(app, "options_dialog.rgbz");

  memcpy(app_state->chrome->options_search, "BAR", 3);
  app_state->chrome->options_search_size = 3;
  // The searched page at rest.
  ASSERT_TRUE(app.FramesUntilSettled());
  ExpectShotMatches(app, "options_dialog_bar.rgbz");
}

TEST(AppOptionsWindow, NoticesDialogMatchesItsReference) {
  DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  PointerAway();
  ASSERT_TRUE(app.FramesUntilMapped());
  ASSERT_TRUE(app.FramesUntilSettled());
  OpenAndSettle(app, App_LicensesModalKey());
  ASSERT_TRUE(UI_ModalIsActive(App_LicensesModalKey()));
  ExpectShotMatches(app, "notices_dialog.rgbz");
}

// At 200 % font zoom the dialog, 58 x 36 font sizes, is larger than the window: it lies inside
// it, a font size clear of each edge.
TEST(AppOptionsWindow, AtDoubleFontZoomTheDialogLiesInsideTheWindow) {
  DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  PointerAway();
  ASSERT_TRUE(app.FramesUntilMapped());
  app_state->preferences->pref.font_zoom = 2;
  app_state->chrome->base_font_size = 32;
  ASSERT_TRUE(app.FramesUntilSettled());
  OpenAndSettle(app, App_OptionsModalKey());
  ASSERT_TRUE(UI_ModalIsActive(App_OptionsModalKey()));
  Rect2F32 client = OS_WindowClientRect(app_state->chrome->window);
  f32 w = client.x1 - client.x0, h = client.y1 - client.y0;
  ASSERT_LT(w, 58 * 32);
  UI_Box *dialog = UI_BoxFromKeyLookup(Options_DialogKey());
  ASSERT_FALSE(UI_BoxIsNil(dialog));
  EXPECT_NEAR(dialog->rect.x0, 32, 1);
  EXPECT_NEAR(dialog->rect.x1, w - 32, 1);
  EXPECT_GE(dialog->rect.y0, 32 - 1);
  EXPECT_LE(dialog->rect.y1, h - 32 + 1);
}
