// Key and button state on a real X display: the answers between two gatherings come from one
// round trip, and they equal the server's live state after every step of a press/release
// sequence sent with XTEST.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "wm_display.h"

namespace wm_key_state_test {

using namespace wm_display;

class WmKeyState : public WmDisplayTest {};

struct WatchedKey {
  u32 key;
  u32 keysym;  // 0 for a mouse button
  u32 button;  // X button number, 0 for a key
};

static const WatchedKey watched[] = {
    {OS_Key_Ctrl, XKB_KEY_Control_L, 0},     {OS_Key_Shift, XKB_KEY_Shift_L, 0},
    {OS_Key_Alt, XKB_KEY_Alt_L, 0},          {OS_Key_A, XKB_KEY_a, 0},
    {OS_Key_B, XKB_KEY_b, 0},                {OS_Key_LeftMouseButton, 0, 1},
    {OS_Key_MiddleMouseButton, 0, 2},        {OS_Key_RightMouseButton, 0, 3},
};

// The server's state asked on the test's own connection, independent of the layer.
static b32 LiveIsDown(xcb_connection_t *c, const WatchedKey &w) {
  if (w.button) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_pointer_reply_t *reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), 0);
    b32 down = reply && (reply->mask & (XCB_BUTTON_MASK_1 << (w.button - 1)));
    free(reply);
    return down;
  }
  u32 code = KeycodeForKeysym(w.keysym);
  xcb_query_keymap_reply_t *reply = xcb_query_keymap_reply(c, xcb_query_keymap(c), 0);
  b32 down = reply && (reply->keys[code / 8] & (1u << (code % 8)));
  free(reply);
  return down;
}

TEST_F(WmKeyState, AnswersFollowPressesAndReleasesAtOneRoundTripPerGathering) {
  OpenFocusedWindow(driver, arena, 0);
  for (const WatchedKey &w : watched) {
    if (w.keysym) {
      ASSERT_NE(KeycodeForKeysym(w.keysym), 0u) << w.key;
    }
  }
  struct Step {
    u32 index;  // into watched
    b32 press;
  } steps[] = {
      {0, 1}, {1, 1}, {3, 1}, {0, 0}, {2, 1}, {5, 1}, {1, 0}, {7, 1}, {4, 1}, {3, 0},
      {5, 0}, {6, 1}, {2, 0}, {7, 0}, {4, 0}, {6, 0}, {0, 1}, {5, 1}, {5, 0}, {0, 0},
  };
  b32 expected[ArrayCount(watched)] = {};
  for (u32 s = 0; s < ArrayCount(steps); s += 1) {
    const WatchedKey &w = watched[steps[s].index];
    if (w.button) {
      FakeButton(driver, w.button, steps[s].press);
    } else {
      FakeKey(driver, KeycodeForKeysym(w.keysym), steps[s].press);
    }
    expected[steps[s].index] = steps[s].press;
    OS_LNX_WaitForEvents(arena, 0);

    u64 trips_before = os_lnx_wm->key_state_round_trips;
    // A frame asks many times across its passes; every answer comes from the one reading.
    for (u32 pass = 0; pass < 3; pass += 1) {
      for (u32 k = 0; k < ArrayCount(watched); k += 1) {
        b32 answer = OS_KeyIsDown(watched[k].key) != 0;
        EXPECT_EQ(answer, expected[k]) << "step " << s << " key " << watched[k].key << " pass " << pass;
        EXPECT_EQ(answer, LiveIsDown(driver, watched[k])) << "step " << s << " key " << watched[k].key;
      }
    }
    EXPECT_EQ(os_lnx_wm->key_state_round_trips - trips_before, 1u) << "step " << s;
  }
}

TEST_F(WmKeyState, AnswersHoldUntilTheNextGathering) {
  OpenFocusedWindow(driver, arena, 0);
  u32 b = KeycodeForKeysym(XKB_KEY_b);
  ASSERT_NE(b, 0u);
  struct Case {
    u32 key;
    b32 is_button;
  } cases[] = {{OS_Key_B, 0}, {OS_Key_LeftMouseButton, 1}};
  for (const Case &c : cases) {
    OS_LNX_WaitForEvents(arena, 0);
    EXPECT_FALSE(OS_KeyIsDown(c.key)) << c.key;
    u64 trips_before = os_lnx_wm->key_state_round_trips;
    if (c.is_button) {
      FakeButton(driver, 1, 1);
    } else {
      FakeKey(driver, b, 1);
    }
    // The frame keeps the picture it started with: no new question reaches the server.
    EXPECT_FALSE(OS_KeyIsDown(c.key)) << c.key;
    EXPECT_EQ(os_lnx_wm->key_state_round_trips, trips_before) << c.key;
    OS_LNX_WaitForEvents(arena, 0);
    EXPECT_TRUE(OS_KeyIsDown(c.key)) << c.key;
    if (c.is_button) {
      FakeButton(driver, 1, 0);
    } else {
      FakeKey(driver, b, 0);
    }
    OS_LNX_WaitForEvents(arena, 0);
    EXPECT_FALSE(OS_KeyIsDown(c.key)) << c.key;
  }
}

}  // namespace wm_key_state_test
