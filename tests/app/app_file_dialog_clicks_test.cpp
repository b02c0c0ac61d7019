// Clicks on a real window while a stand-in file dialog stands open: the window's own close button
// and the image menu's Quit end the program as the system's close does; any other click is kept
// from the window and says that a file dialog is open.
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "app_open_support.h"
#include "app_test_support.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/services/refused_press.h"
#include "apps/orlet/views/image_menu.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_os/os_dialog.h"
#include "tw_ui/ui_internal.h"

using app_open_support::S8;
using app_open_support::Std;
using app_test::AppUnderTest;
using namespace wm_display;

namespace app_file_dialog_clicks_test {

// A dialog that stands open until the test lets it answer.
std::atomic<bool> dialog_release{false};
OS_FileDialogResult HeldDialog(Arena *, const OS_FileDialogRequest *, void *) {
  while (!dialog_release.load()) usleep(1000);
  return OS_FileDialogResult{OS_DialogStatus_Cancelled, Str8{}};
}

UI_Box *BoxWithString(UI_Box *root, const char *text, bool whole) {
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    std::string label((const char *)b->string.str, b->string.size);
    if ((b->flags & UI_BoxFlag_MouseClickable) && (whole ? label == text : label.find(text) != std::string::npos)) return b;
  }
  return &UI_NilBox;
}

Vec2F32 Centre(Rect2F32 r) { return Vec2F32{floorf((r.x0 + r.x1) / 2), floorf((r.y0 + r.y1) / 2)}; }

void PressAt(xcb_connection_t *c, Vec2F32 client, u8 button) {
  Rect2F32 window = OS_WindowRect(app_state->chrome->window);
  FakeMotion(c, (i32)(window.x0 + client.x), (i32)(window.y0 + client.y));
  FakeButton(c, button, 1);
  FakeButton(c, button, 0);
}

TEST(AppFileDialogClicks, OwnCloseControlsEndTheProgramAndOtherClicksSaySo) {
  enum Target { TitleClose, MenuQuit, Image, TitleMaximise };
  struct Case {
    const char *what;
    Target target;
    bool ends;
  } cases[] = {
      {"the title bar's close button", TitleClose, true},
      {"the image menu's Quit", MenuQuit, true},
      {"the image", Image, false},
      {"the title bar's maximise button", TitleMaximise, false},
  };
  static const OS_DialogProvider held = {"held", HeldDialog, 0, 0};
  DisplayLock display_lock;
  AC_Init();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AppUnderTest app;
    if (!app.Started()) {
      AC_Shutdown();
      GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    }
    xcb_connection_t *driver = DriverConnect();
    ASSERT_TRUE(app.FramesUntilMapped());
    App_OpenPath(S8(app_open_support::FixturePath("photo.png")));
    app.FramesUntilSettled([] { return app_state->document->has_image && !App_IsBusy(); });
    ASSERT_TRUE(app_state->document->has_image);
    Rect2F32 client = OS_WindowClientRect(app_state->chrome->window);
    if (c.target == MenuQuit) {
      PressAt(driver, Centre(client), 3);
      InputDelivered(driver);
      app.FramesUntil([] { return UI_CtxMenuIsOpen(App_ImageMenuKey()) != 0; });
      ASSERT_TRUE(UI_CtxMenuIsOpen(App_ImageMenuKey()));
      // The menu at rest, its rows where the click goes.
      ASSERT_TRUE(app.FramesUntilSettled());
    }

    dialog_release = false;
    OS_DialogProvidersSet(&held, 1);
    App_SetStatusMessage(Str8Lit("before"));
    App_ShowOpenDialog();
    ASSERT_TRUE(OS_FileDialogIsOpen());
    ASSERT_TRUE(app.FramesUntilSettled());
    UI_State *ui = UI_StateGet();
    UI_Box *box = &UI_NilBox;
    Vec2F32 at = Centre(client);
    if (c.target == TitleClose) box = BoxWithString(ui->root, "##oa_title_close", false);
    if (c.target == TitleMaximise) box = BoxWithString(ui->root, "##oa_title_max", false);
    if (c.target == MenuQuit) box = BoxWithString(ui->ctx_menu_root, "Quit", true);
    if (c.target != Image) {
      ASSERT_FALSE(UI_BoxIsNil(box));
      at = Centre(box->rect);
    }
    PressAt(driver, at, 1);
    // The frames from the one that reads the click until the program ends or says why not (the
    // limit only ends a test that would otherwise hang).
    InputDelivered(driver);
    u32 ended = 0;
    for (u64 end = OS_NowMicroseconds() + 30000000; !ended && Std(app_state->document->status_message) == "before" &&
                                                    OS_NowMicroseconds() < end;) {
      ended = app.Frame();
    }
    EXPECT_EQ(ended != 0, c.ends);
    EXPECT_EQ(app_state->quit != 0, c.ends);
    if (c.ends) {
      EXPECT_EQ(Std(app_state->document->status_message), "before");
    } else {
      EXPECT_EQ(Std(app_state->document->status_message), APP_DIALOG_OPEN_MESSAGE);
      EXPECT_FALSE(app_state->chrome->maximize_request);
      EXPECT_TRUE(OS_FileDialogIsOpen());
    }
    dialog_release = true;
    OS_DialogProvidersSet(0, 0);
  }
  AC_Shutdown();
}

}  // namespace app_file_dialog_clicks_test
