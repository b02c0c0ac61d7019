// The window manager on a real X display (the test script starts Xvfb): close requests, windows
// another program destroys, keys,
// text, buttons and the wheel sent with XTEST, focus and minimise, frame pacing, custom-frame
// moves and resizes without a desktop window manager, and cursors.
#include <gtest/gtest.h>

#include <functional>
#include <xcb/xfixes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "wm_display.h"

namespace wm_window_test {

using namespace wm_display;

class WmWindow : public WmDisplayTest {};

TEST_F(WmWindow, CloseRequestGivesOneCloseEventAndTheWindowStays) {
  OS_Window *window = OpenFocusedWindow(driver, arena, OS_WindowFlag_CustomFrame);
  xcb_window_t id = (xcb_window_t)window->native_window;

  // What a desktop sends when the user closes the window.
  xcb_intern_atom_reply_t *protocols = xcb_intern_atom_reply(driver, xcb_intern_atom(driver, 0, 12, "WM_PROTOCOLS"), 0);
  xcb_intern_atom_reply_t *del = xcb_intern_atom_reply(driver, xcb_intern_atom(driver, 0, 16, "WM_DELETE_WINDOW"), 0);
  xcb_client_message_event_t message = {};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id;
  message.type = protocols->atom;
  message.data.data32[0] = del->atom;
  message.data.data32[1] = XCB_CURRENT_TIME;
  free(protocols);
  free(del);
  xcb_send_event(driver, 0, id, XCB_EVENT_MASK_NO_EVENT, (const char *)&message);

  Collected got = PumpInput(driver, arena, [](const Collected &c) { return c.Count(OS_EventKind_Close) >= 1; });
  ASSERT_EQ(got.Count(OS_EventKind_Close), 1u);
  EXPECT_EQ(got.First(OS_EventKind_Close)->window, window);
  xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(driver, xcb_get_geometry(driver, id), 0);
  EXPECT_NE(geometry, nullptr) << "the window must stay until the application closes it";
  free(geometry);

  OS_WindowClose(window);
  Sync(os_lnx_wm->connection);
  xcb_generic_error_t *error = 0;
  geometry = xcb_get_geometry_reply(driver, xcb_get_geometry(driver, id), &error);
  EXPECT_EQ(geometry, nullptr);
  EXPECT_NE(error, nullptr);
  free(geometry);
  free(error);
}

// An event read off the socket into the connection's queue wakes no poll on the socket: a
// gathering that would block finds it there first. The desktop's close is read into the queue by
// a reply the gathering thread waited for, or held back by a selection read for the next
// gathering; either way a blocking gathering whose deadline is seconds away returns the close at
// once rather than waking up at the deadline without it.
TEST_F(WmWindow, ACloseAlreadyReadIntoTheQueueEndsABlockingGathering) {
  OS_Window *window = OpenFocusedWindow(driver, arena, 0);
  xcb_window_t id = (xcb_window_t)window->native_window;
  auto atom = [&](const char *name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(driver, xcb_intern_atom(driver, 0, (u16)strlen(name), name), 0);
    xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    free(reply);
    return a;
  };
  enum Reader { ReplyWaited, SelectionRead };
  struct Case {
    const char *what;
    Reader reader;
  } cases[] = {{"a reply waited for after it", ReplyWaited}, {"a selection read held it back", SelectionRead}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PumpFor(arena, 50);
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    xcb_send_event(driver, 0, id, XCB_EVENT_MASK_NO_EVENT, (const char *)&message);
    Sync(driver);
    if (c.reader == ReplyWaited) {
      Sync(os_lnx_wm->connection);
    } else {
      // The driver owns the selection and never answers: the read waits out its 300 ms, and the
      // close it met meanwhile waits for the next gathering.
      xcb_window_t owner = xcb_generate_id(driver);
      xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
      xcb_create_window(driver, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                        XCB_COPY_FROM_PARENT, 0, 0);
      xcb_atom_t selection = atom("ORLET_TEST_SILENT");
      xcb_set_selection_owner(driver, owner, selection, XCB_CURRENT_TIME);
      Sync(driver);
      OS_LNX_ClipRead read = OS_LNX_SelectionConvert(arena, selection, XCB_ATOM_STRING, XCB_CURRENT_TIME,
                                                     OS_NowMicroseconds() + 300000, 0);
      EXPECT_FALSE(read.ok);
      xcb_destroy_window(driver, owner);
      Sync(driver);
    }
    u64 start = OS_NowMicroseconds();
    OS_LNX_SetFrameDeadline(start + 5000000);
    OS_EventList list = OS_LNX_WaitForEvents(arena, 1);
    u32 closes = 0, wake_ups = 0;
    for (OS_EventNode *node = list.first; node; node = node->next) {
      closes += node->event.kind == OS_EventKind_Close;
      wake_ups += node->event.kind == OS_EventKind_WakeUp;
    }
    EXPECT_EQ(closes, 1u);
    EXPECT_EQ(wake_ups, 0u) << "the gathering waited for its deadline";
    EXPECT_LT(OS_NowMicroseconds() - start, 4000000u);
  }
}

// Another program destroys the window: its close is reported once, with the window, and the
// window's id is forgotten so that nothing more is sent to it. The window layer learns it from
// the window's DestroyNotify, or, where it hears nothing of the destruction itself, from the
// error of a request to the window.
TEST_F(WmWindow, AWindowAnotherProgramDestroysIsReportedClosedOnce) {
  struct Case {
    const char *what;
    bool structure_events;
  } cases[] = {{"its DestroyNotify", true}, {"the error of a request to it", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    OS_Window *window = OpenFocusedWindow(driver, arena, 0);
    xcb_window_t id = (xcb_window_t)window->native_window;
    if (!c.structure_events) {
      u32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(os_lnx_wm->connection, id, XCB_CW_EVENT_MASK, &mask);
      Sync(os_lnx_wm->connection);
    }
    xcb_destroy_window(driver, id);
    Sync(driver);
    if (!c.structure_events) OS_WindowShow(window);
    Collected got = PumpInput(driver, arena, [](const Collected &g) { return g.Count(OS_EventKind_Close) >= 1; });
    ASSERT_EQ(got.Count(OS_EventKind_Close), 1u);
    EXPECT_EQ(got.First(OS_EventKind_Close)->window, window);
    EXPECT_EQ(window->native_window, 0u);
    EXPECT_EQ(OS_LNX_WindowFromNative(id), nullptr);

    // What the application still asks of the window goes nowhere and reports nothing more.
    OS_WindowShow(window);
    OS_WindowSetMaximized(window, 1);
    OS_WindowResizeKeepPosition(window, Vec2F32{400, 300});
    Sync(os_lnx_wm->connection);
    got = PumpInput(driver, arena);
    EXPECT_EQ(got.Count(OS_EventKind_Close), 0u);
    OS_WindowClose(window);
  }
}

TEST_F(WmWindow, ModifierKeysRepeatsAndRightSide) {
  OpenFocusedWindow(driver, arena, 0);
  u32 ctrl = KeycodeForKeysym(XKB_KEY_Control_L);
  u32 a = KeycodeForKeysym(XKB_KEY_a);
  u32 b = KeycodeForKeysym(XKB_KEY_b);
  u32 alt_l = KeycodeForKeysym(XKB_KEY_Alt_L);
  u32 alt_r = KeycodeForKeysym(XKB_KEY_Alt_R);
  ASSERT_TRUE(ctrl && a && b && alt_l && alt_r);

  // Ctrl alone carries no Ctrl bit; Ctrl+A does, and gives no text.
  FakeKey(driver, ctrl, 1);
  FakeKey(driver, a, 1);
  FakeKey(driver, a, 0);
  FakeKey(driver, ctrl, 0);
  Collected got = PumpInput(driver, arena, [](const Collected &c) { return c.Count(OS_EventKind_Release) >= 2; });
  std::vector<OS_Event> presses = got.Only(OS_EventKind_Press);
  std::vector<OS_Event> releases = got.Only(OS_EventKind_Release);
  ASSERT_EQ(presses.size(), 2u);
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(presses[0].key, (u32)OS_Key_Ctrl);
  EXPECT_EQ(presses[0].modifiers, 0u);
  EXPECT_EQ(presses[1].key, (u32)OS_Key_A);
  EXPECT_EQ(presses[1].modifiers, (u32)OS_Modifier_Ctrl);
  EXPECT_EQ(releases[0].key, (u32)OS_Key_A);
  EXPECT_EQ(releases[0].modifiers, (u32)OS_Modifier_Ctrl);
  EXPECT_EQ(releases[1].key, (u32)OS_Key_Ctrl);
  EXPECT_EQ(releases[1].modifiers, 0u);
  EXPECT_EQ(got.Count(OS_EventKind_Text), 0u);

  // A held key: the first press is no repeat, the server's repeats are, the release is not.
  FakeKey(driver, b, 1);
  got = PumpInput(driver, arena, [](const Collected &c) { return c.Only(OS_EventKind_Press).size() >= 3; });
  FakeKey(driver, b, 0);
  Collected after = PumpInput(driver, arena, [](const Collected &c) { return c.Count(OS_EventKind_Release) >= 1; });
  got.events.insert(got.events.end(), after.events.begin(), after.events.end());
  presses = got.Only(OS_EventKind_Press);
  ASSERT_GE(presses.size(), 3u);
  EXPECT_EQ(presses[0].repeat, 0u);
  for (u64 i = 1; i < presses.size(); i += 1) EXPECT_EQ(presses[i].repeat, 1u) << i;
  for (const OS_Event &e : presses) EXPECT_EQ(e.key, (u32)OS_Key_B);
  ASSERT_EQ(got.Count(OS_EventKind_Release), 1u);
  EXPECT_EQ(got.First(OS_EventKind_Release)->repeat, 0u);
  EXPECT_EQ(got.Count(OS_EventKind_Text), presses.size());

  // Right Alt is reported as right-side, left Alt is not; neither carries its own bit.
  FakeKey(driver, alt_r, 1);
  FakeKey(driver, alt_r, 0);
  FakeKey(driver, alt_l, 1);
  FakeKey(driver, alt_l, 0);
  got = PumpInput(driver, arena, [](const Collected &c) { return c.Count(OS_EventKind_Release) >= 2; });
  presses = got.Only(OS_EventKind_Press);
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].key, (u32)OS_Key_Alt);
  EXPECT_EQ(presses[0].right_side, 1u);
  EXPECT_EQ(presses[1].key, (u32)OS_Key_Alt);
  EXPECT_EQ(presses[1].right_side, 0u);
  for (const OS_Event &e : got.events) {
    if (e.kind == OS_EventKind_Press || e.kind == OS_EventKind_Release) {
      EXPECT_EQ(e.modifiers & OS_Modifier_Alt, 0u);
    }
  }
}

TEST_F(WmWindow, TextArrivesAsCodePoints) {
  OpenFocusedWindow(driver, arena, 0);
  u32 a = KeycodeForKeysym(XKB_KEY_a);
  u32 shift = KeycodeForKeysym(XKB_KEY_Shift_L);
  u32 backspace = KeycodeForKeysym(XKB_KEY_BackSpace);
  ASSERT_TRUE(a && shift && backspace);

  // Give two unused keycodes a character outside the basic plane and one with an accent.
  u32 spare[2] = {};
  u32 found = 0;
  struct xkb_keymap *keymap = os_lnx_wm->xkb_keymap;
  for (u32 code = 200; code < 255 && found < 2; code += 1) {
    if (xkb_keymap_num_layouts_for_key(keymap, code) == 0) spare[found++] = code;
  }
  ASSERT_EQ(found, 2u);
  u32 syms[2] = {0x0101F600, XKB_KEY_eacute};  // U+1F600, U+00E9
  for (u32 i = 0; i < 2; i += 1) xcb_change_keyboard_mapping(driver, 1, (xcb_keycode_t)spare[i], 1, &syms[i]);
  // The window manager reloads the keymap when the server reports the change.
  PumpInput(driver, arena, [&](const Collected &) {
    return xkb_keymap_num_layouts_for_key(os_lnx_wm->xkb_keymap, spare[1]) > 0;
  });

  FakeKey(driver, a, 1), FakeKey(driver, a, 0);
  FakeKey(driver, shift, 1), FakeKey(driver, a, 1), FakeKey(driver, a, 0), FakeKey(driver, shift, 0);
  FakeKey(driver, backspace, 1), FakeKey(driver, backspace, 0);
  FakeKey(driver, spare[0], 1), FakeKey(driver, spare[0], 0);
  FakeKey(driver, spare[1], 1), FakeKey(driver, spare[1], 0);
  Collected got = PumpInput(driver, arena, [](const Collected &c) { return c.Count(OS_EventKind_Text) >= 4; });
  std::vector<OS_Event> text = got.Only(OS_EventKind_Text);
  ASSERT_EQ(text.size(), 4u);
  EXPECT_EQ(text[0].character, 'a');
  EXPECT_EQ(text[1].character, 'A');
  EXPECT_EQ(text[1].modifiers, (u32)OS_Modifier_Shift);
  EXPECT_EQ(text[2].character, 0x1F600u);
  EXPECT_EQ(text[3].character, 0xE9u);

  u32 none[2] = {0, 0};
  for (u32 i = 0; i < 2; i += 1) xcb_change_keyboard_mapping(driver, 1, (xcb_keycode_t)spare[i], 1, &none[i]);
  Sync(driver);
}

TEST_F(WmWindow, ButtonsAndWheel) {
  OS_Window *window = OpenFocusedWindow(driver, arena, 0, 100, 120);
  FakeButton(driver, 1, 1);
  FakeButton(driver, 1, 0);
  FakeButton(driver, 3, 1);
  FakeButton(driver, 3, 0);
  for (u32 button = 4; button <= 7; button += 1) {
    FakeButton(driver, button, 1);
    FakeButton(driver, button, 0);
  }
  Collected got = PumpInput(driver, arena, [](const Collected &c) { return c.Count(OS_EventKind_Scroll) >= 4; });

  std::vector<OS_Event> presses = got.Only(OS_EventKind_Press);
  std::vector<OS_Event> releases = got.Only(OS_EventKind_Release);
  ASSERT_EQ(presses.size(), 2u);
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(presses[0].key, (u32)OS_Key_LeftMouseButton);
  EXPECT_EQ(releases[0].key, (u32)OS_Key_LeftMouseButton);
  EXPECT_EQ(presses[1].key, (u32)OS_Key_RightMouseButton);
  EXPECT_EQ(presses[0].position.x, 100.0f);
  EXPECT_EQ(presses[0].position.y, 120.0f);
  EXPECT_EQ(presses[0].window, window);

  std::vector<OS_Event> scrolls = got.Only(OS_EventKind_Scroll);
  ASSERT_EQ(scrolls.size(), 4u);
  struct {
    f32 x, y;
  } expected[4] = {{0, 40}, {0, -40}, {-40, 0}, {40, 0}};
  for (u32 i = 0; i < 4; i += 1) {
    EXPECT_EQ(scrolls[i].scroll.x, expected[i].x) << i;
    EXPECT_EQ(scrolls[i].scroll.y, expected[i].y) << i;
    EXPECT_EQ(scrolls[i].wheel, 1u);
    EXPECT_EQ(scrolls[i].position.x, 100.0f);
  }
  EXPECT_TRUE(OS_KeyIsDown(OS_Key_LeftMouseButton) == 0);
  // Button state is as of the latest gathering.
  FakeButton(driver, 1, 1);
  InputDelivered(driver);
  OS_LNX_WaitForEvents(arena, 0);
  EXPECT_TRUE(OS_KeyIsDown(OS_Key_LeftMouseButton));
  FakeButton(driver, 1, 0);
  InputDelivered(driver);
  OS_LNX_WaitForEvents(arena, 0);
  EXPECT_TRUE(OS_KeyIsDown(OS_Key_LeftMouseButton) == 0);
}

TEST_F(WmWindow, PointerMotionIsOneMovePerGathering) {
  OS_Window *window = OpenFocusedWindow(driver, arena, 0, 10, 10);
  Rect2F32 rect = OS_WindowRect(window);
  for (i32 i = 1; i <= 5; i += 1) FakeMotion(driver, (i32)rect.x0 + 10 + 10 * i, (i32)rect.y0 + 20);
  Collected got = PumpInput(driver, arena);
  std::vector<OS_Event> moves = got.Only(OS_EventKind_MouseMove);
  ASSERT_GE(moves.size(), 1u);
  EXPECT_EQ(moves.back().position.x, 60.0f);
  EXPECT_EQ(moves.back().position.y, 20.0f);
  Vec2F32 mouse = OS_MouseFromWindowNow(window);
  EXPECT_EQ(mouse.x, 60.0f);
  EXPECT_EQ(mouse.y, 20.0f);

  // Outside the window, raw motion still moves the focused window's pointer.
  FakeMotion(driver, (i32)rect.x1 + 30, (i32)rect.y0 + 20);
  got = PumpInput(driver, arena);
  moves = got.Only(OS_EventKind_MouseMove);
  ASSERT_GE(moves.size(), 1u);
  EXPECT_EQ(moves.back().position.x, (f32)(rect.x1 - rect.x0) + 30);
}

// The pointer is over the window only between its entering and its leaving, whatever point the
// display answers with: not while the window waits to be shown where the pointer is, nor while
// another window covers that point; a button held since a press in the window keeps it there.
TEST_F(WmWindow, ThePointerIsOverTheWindowOnlyBetweenItsEnterAndItsLeave) {
  auto over = [](Vec2F32 p) { return p.x >= 0 && p.y >= 0 && p.x < 320 && p.y < 240; };
  OS_Window *window = OS_WindowOpen(Vec2F32{320, 240}, Vec2F32{60, 50}, 0, Str8Lit("Test window"));
  Rect2F32 rect = OS_WindowRect(window);
  FakeMotion(driver, (i32)rect.x0 + 100, (i32)rect.y0 + 80);
  PumpInput(driver, arena);
  EXPECT_FALSE(over(OS_MouseFromWindowNow(window))) << "not shown yet";

  OS_WindowShow(window);
  PumpUntil(arena, [&](const Collected &) { return window->native->mapped != 0; }, 30000);
  rect = OS_WindowRect(window);
  FakeMotion(driver, (i32)rect.x0 + 100, (i32)rect.y0 + 80);
  PumpInput(driver, arena);
  Vec2F32 mouse = OS_MouseFromWindowNow(window);
  EXPECT_EQ(mouse.x, 100.0f);
  EXPECT_EQ(mouse.y, 80.0f);

  // A window above this one, under the pointer.
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  xcb_window_t cover = xcb_generate_id(driver);
  u32 override_redirect = 1;
  xcb_create_window(driver, XCB_COPY_FROM_PARENT, cover, screen->root, (i16)rect.x0 + 50, (i16)rect.y0 + 40, 150, 120, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
  auto show_cover = [&](b32 shown) {
    if (shown) xcb_map_window(driver, cover);
    else xcb_unmap_window(driver, cover);
    PumpInput(driver, arena);
  };
  show_cover(1);
  EXPECT_FALSE(over(OS_MouseFromWindowNow(window))) << "covered";
  EXPECT_FALSE(over(OS_MouseFromWindow(window))) << "covered";

  show_cover(0);
  EXPECT_EQ(OS_MouseFromWindowNow(window).x, 100.0f) << "uncovered";

  // Pressed in the window, then covered: the drag goes on.
  FakeButton(driver, 1, 1);
  show_cover(1);
  EXPECT_EQ(OS_MouseFromWindowNow(window).x, 100.0f) << "held";
  FakeButton(driver, 1, 0);
  xcb_destroy_window(driver, cover);
  PumpInput(driver, arena);
  OS_WindowClose(window);
}

// The pointer's leaving comes as a move and moves the window's kept pointer off the window at
// once, so the frame it wakes draws what the pointer showed gone: whether the pointer goes off
// the window or a window mapped over it comes under the pointer. The window has no keyboard
// focus (no raw motion follows the pointer), and the pointer was read just before, as while it
// still moved over the window.
TEST_F(WmWindow, ThePointersLeavingComesAsAMoveOffTheWindow) {
  auto over = [](Vec2F32 p) { return p.x >= 0 && p.y >= 0 && p.x < 320 && p.y < 240; };
  auto moved = [](const Collected &c) { return c.Count(OS_EventKind_MouseMove) > 0; };
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  xcb_set_input_focus(driver, XCB_INPUT_FOCUS_POINTER_ROOT, screen->root, XCB_CURRENT_TIME);
  OS_Window *window = OS_WindowOpen(Vec2F32{320, 240}, Vec2F32{60, 50}, 0, Str8Lit("Test window"));
  OS_WindowShow(window);
  PumpUntil(arena, [&](const Collected &) { return window->native->mapped != 0; }, 30000);
  Rect2F32 rect = OS_WindowRect(window);
  xcb_window_t cover = xcb_generate_id(driver);
  u32 override_redirect = 1;
  xcb_create_window(driver, XCB_COPY_FROM_PARENT, cover, screen->root, (i16)rect.x0 + 50, (i16)rect.y0 + 40, 150, 120, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
  struct Case {
    const char *what;
    std::function<void(void)> leave;
    std::function<void(void)> back;
  } cases[] = {
      {"off the window", [&] { FakeMotion(driver, (i32)rect.x1 + 30, (i32)rect.y0 + 80); }, [] {}},
      {"a window over it",
       [&] {
         xcb_map_window(driver, cover);
         Sync(driver);
       },
       [&] {
         xcb_unmap_window(driver, cover);
         Sync(driver);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeMotion(driver, (i32)rect.x0 + 100, (i32)rect.y0 + 80);
    PumpInput(driver, arena, moved);
    ASSERT_FALSE(window->native->focused);
    ASSERT_EQ(OS_MouseFromWindow(window).x, 100.0f);
    c.leave();
    Collected got = PumpInput(driver, arena, moved);
    std::vector<OS_Event> moves = got.Only(OS_EventKind_MouseMove);
    ASSERT_GE(moves.size(), 1u) << "the leaving woke no frame with a move";
    EXPECT_FALSE(over(moves.back().position));
    EXPECT_FALSE(over(OS_MouseFromWindow(window))) << "the kept pointer stayed on the window";
    c.back();
  }
  xcb_destroy_window(driver, cover);
  PumpInput(driver, arena);
  OS_WindowClose(window);
}

TEST_F(WmWindow, FocusMinimiseAndTheRunLoop) {
  OS_Window *window = OS_WindowOpen(Vec2F32{200, 150}, Vec2F32{-1, 40}, 0, Str8Lit("Focus"));
  OS_WindowShow(window);
  PumpUntil(arena, [&](const Collected &) { return window->native->mapped != 0; }, 30000);
  // A coordinate left to the system centres the window on that axis.
  Rect2F32 rect = OS_WindowRect(window);
  EXPECT_EQ(rect.y0, 40.0f);
  EXPECT_EQ(rect.x0, (f32)((os_lnx_wm->screen->width_in_pixels - 200) / 2));

  AppRunLoop loop = {};
  xcb_set_input_focus(driver, XCB_INPUT_FOCUS_POINTER_ROOT, (xcb_window_t)window->native_window, XCB_CURRENT_TIME);
  Sync(driver);
  u64 end = OS_NowMicroseconds() + 30000000;
  while (!loop.focused && OS_NowMicroseconds() < end) OS_GetEvents(arena, &loop, window);
  EXPECT_TRUE(loop.focused);
  EXPECT_TRUE(OS_WindowIsActive(window));

  OS_WindowMinimize(window);
  end = OS_NowMicroseconds() + 30000000;
  while (!loop.minimised && OS_NowMicroseconds() < end) OS_GetEvents(arena, &loop, window);
  EXPECT_TRUE(loop.minimised);
  EXPECT_TRUE(window->minimized);

  OS_WindowShow(window);
  end = OS_NowMicroseconds() + 30000000;
  while (loop.minimised && OS_NowMicroseconds() < end) OS_GetEvents(arena, &loop, window);
  EXPECT_FALSE(loop.minimised);
  EXPECT_TRUE(loop.focused);
}

TEST_F(WmWindow, PacingWakesOnceAtTheDeadline) {
  OpenFocusedWindow(driver, arena, 0);
  PumpInput(driver, arena);

  // Rate 0 paces timed frames at 15 per second: one wake-up without a window at the deadline.
  AppRunLoop loop = {};
  loop.focused = 1;
  loop.waiting_allowed = 1;
  loop.background_idling = 1;
  loop.timed_frames = 1;
  loop.target_frame_rate = 0;
  u64 start = OS_NowMicroseconds();
  OS_EventList list = OS_GetEvents(arena, &loop, 0);
  u64 waited = OS_NowMicroseconds() - start;
  ASSERT_EQ(list.count, 1u);
  EXPECT_EQ(list.first->event.kind, (u32)OS_EventKind_WakeUp);
  EXPECT_EQ(list.first->event.window, nullptr);
  EXPECT_GE(waited, 64000u);
  EXPECT_LT(waited, 2000000u);  // far below any wrong deadline, loose enough for a loaded machine
  EXPECT_EQ(OS_LNX_FrameDeadline(), 0u);
  // The frame meters read the time the previous gathering spent blocked.
  OS_GetEvents(arena, 0, 0);
  EXPECT_GE(OS_PreviousWaitMicroseconds(), 64000u);
  EXPECT_LE(OS_PreviousWaitMicroseconds(), waited);

  // Without a run loop the gathering never blocks and leaves the stored deadline alone.
  u64 deadline = OS_NowMicroseconds() + 5000000;
  OS_LNX_SetFrameDeadline(deadline);
  start = OS_NowMicroseconds();
  for (u32 i = 0; i < 5; i += 1) OS_GetEvents(arena, 0, 0);
  EXPECT_LT(OS_NowMicroseconds() - start, 1000000u);  // the stored deadline is 5 s away
  EXPECT_EQ(OS_LNX_FrameDeadline(), deadline);

  // Input ends a blocking wait before its deadline.
  loop.target_frame_rate = 1;
  FakeKey(driver, KeycodeForKeysym(XKB_KEY_a), 1);
  FakeKey(driver, KeycodeForKeysym(XKB_KEY_a), 0);
  start = OS_NowMicroseconds();
  list = OS_GetEvents(arena, &loop, 0);
  EXPECT_LT(OS_NowMicroseconds() - start, 900000u);  // before the 1 s deadline
  EXPECT_GE(list.count, 1u);
  EXPECT_NE(list.first->event.kind, (u32)OS_EventKind_WakeUp);
}

TEST_F(WmWindow, CustomFrameMovesAndResizesWithoutADesktop) {
  ASSERT_FALSE(os_lnx_wm->wm_running) << "these moves are the ones made without a desktop window manager";
  OS_Window *window = OpenFocusedWindow(driver, arena, OS_WindowFlag_CustomFrame, 160, 100);
  OS_WindowCaptionBegin(window, 32, 4);
  OS_WindowCaptionExclude(window, Rect2F32{280, 0, 320, 32});
  Rect2F32 before = OS_WindowRect(window);

  // A drag on the caption moves the window and produces no press.
  FakeMotion(driver, (i32)before.x0 + 160, (i32)before.y0 + 16);
  FakeButton(driver, 1, 1);
  FakeMotion(driver, (i32)before.x0 + 200, (i32)before.y0 + 46);
  FakeButton(driver, 1, 0);
  Collected got = PumpInput(driver, arena, [&](const Collected &) {
    Rect2F32 now = OS_WindowRect(window);
    return now.x0 == before.x0 + 40 && now.y0 == before.y0 + 30;
  });
  EXPECT_EQ(got.Count(OS_EventKind_Press), 0u);
  Rect2F32 moved = OS_WindowRect(window);
  EXPECT_EQ(moved.x0, before.x0 + 40);
  EXPECT_EQ(moved.y0, before.y0 + 30);

  // A press on the title bar's own button is an ordinary press.
  FakeMotion(driver, (i32)moved.x0 + 300, (i32)moved.y0 + 16);
  FakeButton(driver, 1, 1);
  FakeButton(driver, 1, 0);
  got = PumpInput(driver, arena, [](const Collected &c) { return c.Count(OS_EventKind_Release) >= 1; });
  ASSERT_EQ(got.Count(OS_EventKind_Press), 1u);
  EXPECT_EQ(got.First(OS_EventKind_Press)->position.x, 300.0f);

  // A drag on the bottom-right corner resizes; the window's minimum size holds.
  window->min_width = 200;
  window->min_height = 150;
  FakeMotion(driver, (i32)moved.x1 - 2, (i32)moved.y1 - 2);
  PumpInput(driver, arena, [&](const Collected &) {
    return window->native->applied_cursor == OS_LNX_CursorForKind(OS_CursorKind_SizeNWSE);
  });
  EXPECT_EQ(window->native->applied_cursor, OS_LNX_CursorForKind(OS_CursorKind_SizeNWSE));
  FakeButton(driver, 1, 1);
  FakeMotion(driver, (i32)moved.x1 + 48, (i32)moved.y1 + 18);
  FakeButton(driver, 1, 0);
  PumpInput(driver, arena, [&](const Collected &) {
    Rect2F32 now = OS_WindowClientRect(window);
    return now.x1 == 370.0f && now.y1 == 260.0f;
  });
  Rect2F32 client = OS_WindowClientRect(window);
  EXPECT_EQ(client.x1, 370.0f);
  EXPECT_EQ(client.y1, 260.0f);
  FakeMotion(driver, (i32)moved.x1 + 48 - 2, (i32)moved.y1 + 18 - 2);
  FakeButton(driver, 1, 1);
  FakeMotion(driver, (i32)moved.x0, (i32)moved.y0);
  FakeButton(driver, 1, 0);
  PumpInput(driver, arena, [&](const Collected &) {
    Rect2F32 now = OS_WindowClientRect(window);
    return now.x1 == 200.0f && now.y1 == 150.0f;
  });
  client = OS_WindowClientRect(window);
  EXPECT_EQ(client.x1, 200.0f);
  EXPECT_EQ(client.y1, 150.0f);

  // A double click on the caption maximises, and again restores.
  Rect2F32 rect = OS_WindowRect(window);
  FakeMotion(driver, (i32)rect.x0 + 100, (i32)rect.y0 + 10);
  for (u32 i = 0; i < 2; i += 1) {
    FakeButton(driver, 1, 1);
    FakeButton(driver, 1, 0);
  }
  PumpInput(driver, arena, [&](const Collected &) {
    return OS_WindowIsMaximized(window) && OS_WindowClientRect(window).x1 == (f32)os_lnx_wm->screen->width_in_pixels;
  });
  EXPECT_TRUE(OS_WindowIsMaximized(window));
  EXPECT_EQ(OS_WindowClientRect(window).x1, (f32)os_lnx_wm->screen->width_in_pixels);
  OS_WindowSetMaximized(window, 0);
  auto restored = [&](const Collected &) {
    return !OS_WindowIsMaximized(window) && OS_WindowClientRect(window).x1 == 200.0f;
  };
  PumpUntil(arena, restored, 30000);
  EXPECT_FALSE(OS_WindowIsMaximized(window));
  EXPECT_EQ(OS_WindowClientRect(window).x1, 200.0f);
}

TEST_F(WmWindow, EveryCursorKind) {
  OS_Window *window = OpenFocusedWindow(driver, arena, 0, 100, 100);
  for (u32 kind = 0; kind < OS_CursorKind_COUNT; kind += 1) {
    EXPECT_NE(OS_LNX_CursorForKind(kind), 0u) << "cursor kind " << kind;
  }

  // The pointer's image follows the cursor set over the window: nothing shows when hidden.
  xcb_xfixes_query_version_reply_t *version =
      xcb_xfixes_query_version_reply(driver, xcb_xfixes_query_version(driver, 4, 0), 0);
  ASSERT_NE(version, nullptr);
  free(version);
  auto visible_pixels = [&]() {
    // The window manager's own requests must have reached the server first.
    Sync(os_lnx_wm->connection);
    xcb_xfixes_get_cursor_image_reply_t *image =
        xcb_xfixes_get_cursor_image_reply(driver, xcb_xfixes_get_cursor_image(driver), 0);
    u32 visible = 0;
    if (image) {
      u32 *pixels = xcb_xfixes_get_cursor_image_cursor_image(image);
      for (i32 i = 0; i < image->width * image->height; i += 1) visible += (pixels[i] >> 24) != 0;
      free(image);
    }
    return visible;
  };
  OS_SetCursor(OS_CursorKind_IBeam);
  EXPECT_EQ(os_lnx_wm->current_cursor_kind, (u32)OS_CursorKind_IBeam);
  EXPECT_EQ(window->native->applied_cursor, OS_LNX_CursorForKind(OS_CursorKind_IBeam));
  EXPECT_GT(visible_pixels(), 0u);
  OS_SetCursor(OS_CursorKind_Hidden);
  EXPECT_EQ(visible_pixels(), 0u);
  OS_SetCursor(13);  // not a kind: ignored
  EXPECT_EQ(os_lnx_wm->current_cursor_kind, (u32)OS_CursorKind_Hidden);
  OS_SetCursor(OS_CursorKind_Arrow);
  EXPECT_GT(visible_pixels(), 0u);
}

}  // namespace wm_window_test
