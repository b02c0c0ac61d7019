// Raising a window and resizing it in place: without a desktop window manager the window layer
// restacks, maps and focuses itself; with one it asks through _NET_ACTIVE_WINDOW, dated by the
// launch id's time.
#include <gtest/gtest.h>

#include "wm_display.h"

namespace wm_raise_test {

using namespace wm_display;

// Checks raising and resizing by acting through the window layer and then asking the X server,
// over the separate driver connection, what really happened. Since the two connections are
// independent, the window layer's connection is synced after a raise before the driver looks at
// the outcome. The tests run without a desktop, except the one that makes the driver play that
// part; it changes the root's event mask and the shared wm_running flag, and puts both back before
// it ends.
class WmRaise : public WmDisplayTest {
 protected:
  // Returns once the window layer has seen the window mapped, so callers can go on to test
  // stacking and focus; the wait is bounded.
  OS_Window *OpenShown(i32 x, i32 y) {
    OS_Window *window = OS_WindowOpen(Vec2F32{320, 240}, Vec2F32{(f32)x, (f32)y}, 0, Str8Lit("Raise test"));
    OS_WindowShow(window);
    PumpUntil(arena, [&](const Collected &) { return window->native->mapped != 0; }, 30000);
    return window;
  }
  // The server's own answer, not the window layer's record. XCB_NONE also stands for a missing
  // reply.
  xcb_window_t Focus() {
    xcb_get_input_focus_reply_t *reply = xcb_get_input_focus_reply(driver, xcb_get_input_focus(driver), 0);
    xcb_window_t focus = reply ? reply->focus : XCB_NONE;
    free(reply);
    return focus;
  }
  // The top-most of the two windows among the root's children.
  xcb_window_t Upper(xcb_window_t a, xcb_window_t b) {
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(driver, xcb_query_tree(driver, os_lnx_wm->root), 0);
    xcb_window_t upper = XCB_NONE;
    xcb_window_t *children = xcb_query_tree_children(tree);
    for (i32 i = 0; i < xcb_query_tree_children_length(tree); i += 1) {
      // The last match wins, so the higher window is kept; with neither among the children the
      // result stays XCB_NONE.
      if (children[i] == a || children[i] == b) upper = children[i];  // bottom to top
    }
    free(tree);
    return upper;
  }
};

TEST_F(WmRaise, WithoutADesktopTheWindowRestacksMapsAndFocusesItself) {
  ASSERT_FALSE(os_lnx_wm->wm_running);
  OS_Window *lower = OpenShown(60, 50);
  OS_Window *upper = OpenShown(120, 90);
  xcb_window_t lower_id = (xcb_window_t)lower->native_window, upper_id = (xcb_window_t)upper->native_window;
  // The raise below proves something only if the other window starts on top.
  ASSERT_EQ(Upper(lower_id, upper_id), upper_id);

  OS_WindowRaise(lower, Str8{});
  Sync(os_lnx_wm->connection);
  EXPECT_EQ(Upper(lower_id, upper_id), lower_id);
  EXPECT_EQ(Focus(), lower_id);

  // A minimised window comes back.
  OS_WindowMinimize(upper);
  PumpUntil(arena, [&](const Collected &) { return upper->minimized != 0; }, 30000);
  ASSERT_TRUE(upper->minimized);
  OS_WindowRaise(upper, Str8Lit("launcher-1_TIME0"));
  Collected got =
      PumpUntil(arena, [&](const Collected &) { return upper->native->mapped && !upper->minimized; }, 30000);
  EXPECT_EQ(got.Count(OS_EventKind_Restored), 1u);
  // The window is mapped by now, which matters because X refuses focus to a window that is not
  // viewable. Focus and stacking are checked after this second raise.
  OS_WindowRaise(upper, Str8{});
  Sync(os_lnx_wm->connection);
  EXPECT_EQ(Focus(), upper_id);
  EXPECT_EQ(Upper(lower_id, upper_id), upper_id);
  OS_WindowClose(lower);
  OS_WindowClose(upper);
}

TEST_F(WmRaise, WithADesktopTheRequestCarriesTheLaunchTime) {
  // Opened before the redirect is taken: afterwards the server would hand the map request to the
  // driver instead of mapping the window.
  OS_Window *window = OpenShown(60, 50);
  // The driver stands in for the desktop: it takes the root's redirect and reads the requests.
  u32 mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
  // Only one client at a time may hold this redirect on the root. The checked form brings back the
  // refusal as an error, which leads to a skip instead of a failure.
  xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(driver, os_lnx_wm->root, XCB_CW_EVENT_MASK, &mask);
  xcb_generic_error_t *error = xcb_request_check(driver, cookie);
  if (error) {
    free(error);
    OS_WindowClose(window);
    GTEST_SKIP() << "another client manages the display";
  }
  // Set by hand, so that the raise goes the way it would with a desktop running.
  os_lnx_wm->wm_running = 1;
  xcb_intern_atom_reply_t *active =
      xcb_intern_atom_reply(driver, xcb_intern_atom(driver, 0, 18, "_NET_ACTIVE_WINDOW"), 0);
  ASSERT_NE(active, nullptr);

  struct Case {
    Str8 startup_id;
    u32 time;
  };
  // The digits after _TIME become the timestamp, so the first id gives 12345; an empty id and one
  // without that marker both give 0.
  const Case cases[] = {{Str8Lit("launcher-7_TIME12345"), 12345}, {Str8{}, 0}, {Str8Lit("no-time-here"), 0}};
  for (const Case &c : cases) {
    OS_WindowRaise(window, c.startup_id);
    Sync(os_lnx_wm->connection);
    xcb_client_message_event_t message = {};
    u64 end = OS_NowMicroseconds() + 30000000;
    // No atom is 0, so a zero type means nothing has arrived yet. After 30 seconds the message is
    // still all zeros and the expectations fail, rather than the test hanging.
    while (!message.type && OS_NowMicroseconds() < end) {
      xcb_generic_event_t *event = xcb_poll_for_event(driver);
      if (!event) {
        usleep(1000);
        continue;
      }
      // The top bit marks events sent by another client, as this one is: 161 & 0x7F gives 33, a
      // client message. Other events are dropped.
      if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        message = *(xcb_client_message_event_t *)event;
      }
      free(event);
    }
    EXPECT_EQ(message.type, active->atom);
    EXPECT_EQ(message.window, (xcb_window_t)window->native_window);
    EXPECT_EQ(message.data.data32[0], 1u);  // an application's request
    EXPECT_EQ(message.data.data32[1], c.time);
  }
  free(active);
  // Gives the redirect up again; while it was held, windows opened later by the window layer would
  // not be mapped.
  mask = 0;
  xcb_change_window_attributes(driver, os_lnx_wm->root, XCB_CW_EVENT_MASK, &mask);
  Sync(driver);
  os_lnx_wm->wm_running = 0;
  OS_WindowClose(window);
}

TEST_F(WmRaise, ResizeKeepsThePosition) {
  OS_Window *window = OpenShown(70, 40);
  Rect2F32 before = OS_WindowRect(window);
  OS_WindowResizeKeepPosition(window, Vec2F32{400, 300});
  // Waits for the width alone; the height is checked afterwards.
  PumpUntil(arena, [&](const Collected &) { return window->native->width == 400; }, 30000);
  Rect2F32 client = OS_WindowClientRect(window);
  EXPECT_EQ(client.x1, 400);
  EXPECT_EQ(client.y1, 300);
  Rect2F32 after = OS_WindowRect(window);
  // Compared with the position read before the resize, not with the 70, 40 asked for, so only a
  // move caused by the resize counts.
  EXPECT_EQ(after.x0, before.x0);
  EXPECT_EQ(after.y0, before.y0);
  OS_WindowClose(window);
}

}  // namespace wm_raise_test
