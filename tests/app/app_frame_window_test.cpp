// The application frame on a real window, driven like a user would (XTEST keys, a desktop's
// close request, a resize and a minimise from outside): the empty window's screenshot against
// its committed reference, the global keys, drops, the minimum size, the minimised window and
// the close that ends the run.
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>

#include "app_test_support.h"
#include "apps/orlet/app.h"
#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "tw_ui/ui_internal.h"

using app_test::AppUnderTest;

namespace {

// Reference screenshot: "ORLRGB1" and a zero, u32 width, u32 height, then the zlib stream of
// the RGB rows. Rewritten instead of compared when ORLET_UPDATE_APP_REFERENCE is set.
const char *kReference = ORLET_APP_REFERENCE_DIR "/empty_window.rgbz";

struct Shot {
  u32 width = 0, height = 0;
  std::vector<u8> rgb;
};

Shot GrabWindow(xcb_connection_t *c, xcb_window_t window, u32 width, u32 height) {
  Shot shot;
  xcb_get_image_reply_t *image = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, (u16)width, (u16)height, 0xFFFFFFFF), 0);
  if (!image) return shot;
  if (xcb_get_image_data_length(image) == (i32)(width * height * 4)) {
    const u8 *bgrx = xcb_get_image_data(image);
    shot.width = width;
    shot.height = height;
    shot.rgb.resize((size_t)width * height * 3);
    for (size_t i = 0; i < (size_t)width * height; i += 1) {
      shot.rgb[3 * i + 0] = bgrx[4 * i + 2];
      shot.rgb[3 * i + 1] = bgrx[4 * i + 1];
      shot.rgb[3 * i + 2] = bgrx[4 * i + 0];
    }
  }
  free(image);
  return shot;
}

bool WriteReference(const Shot &shot) {
  uLongf packed_size = compressBound((uLong)shot.rgb.size());
  std::vector<u8> packed(packed_size);
  if (compress2(packed.data(), &packed_size, shot.rgb.data(), (uLong)shot.rgb.size(), 9) != Z_OK) return false;
  FILE *out = fopen(kReference, "wb");
  if (!out) return false;
  fwrite("ORLRGB1", 1, 8, out);
  fwrite(&shot.width, 4, 1, out);
  fwrite(&shot.height, 4, 1, out);
  fwrite(packed.data(), 1, packed_size, out);
  return fclose(out) == 0;
}

Shot ReadReference(void) {
  Shot shot;
  FILE *in = fopen(kReference, "rb");
  if (!in) return shot;
  std::vector<u8> bytes;
  u8 buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(in);
  if (bytes.size() < 16 || memcmp(bytes.data(), "ORLRGB1", 8) != 0) return shot;
  u32 width, height;
  memcpy(&width, &bytes[8], 4);
  memcpy(&height, &bytes[12], 4);
  if (width > 4096 || height > 4096) return shot;
  std::vector<u8> rgb((size_t)width * height * 3);
  uLongf size = (uLongf)rgb.size();
  if (uncompress(rgb.data(), &size, bytes.data() + 16, (uLong)(bytes.size() - 16)) != Z_OK || size != rgb.size()) {
    return shot;
  }
  shot.width = width;
  shot.height = height;
  shot.rgb = rgb;
  return shot;
}

struct ShotInk {
  i32 x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

// The text: pixels much brighter than the dark background, between the title bar and the
// status bar (2.725 x 14 px each at font 16).
ShotInk FindShotInk(const Shot &shot) {
  ShotInk box;
  const u32 bar = 39;
  for (u32 y = bar; y + bar < shot.height; y += 1) {
    for (u32 x = 0; x < shot.width; x += 1) {
      const u8 *p = &shot.rgb[3 * ((size_t)y * shot.width + x)];
      if (p[0] + p[1] + p[2] > 3 * 140) {
        box.x0 = Min(box.x0, (i32)x);
        box.y0 = Min(box.y0, (i32)y);
        box.x1 = Max(box.x1, (i32)x);
        box.y1 = Max(box.y1, (i32)y);
      }
    }
  }
  return box;
}

void PressCombo(xcb_connection_t *c, std::vector<u32> keysyms) {
  for (u32 sym : keysyms) wm_display::FakeKey(c, wm_display::KeycodeForKeysym(sym), 1);
  for (size_t i = keysyms.size(); i-- > 0;) wm_display::FakeKey(c, wm_display::KeycodeForKeysym(keysyms[i]), 0);
}

const u32 kControl = 0xffe3, kShift = 0xffe1, kJ = 0x006a;

u32 on_quit_calls;
void CountingQuit(void *data) {
  on_quit_calls += 1;
  App_ShutdownHook(data);
}

}  // namespace

TEST(AppFrameWindow, EmptyWindowMatchesItsReferenceScreenshot) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  // The pointer off the window, wherever the test before left it: no hover or tooltip shows.
  xcb_connection_t *driver = wm_display::DriverConnect();
  Rect2F32 rect = OS_WindowRect(app_state->chrome->window);
  wm_display::FakeMotion(driver, (i32)rect.x0 - 50, (i32)rect.y0 - 50);
  wm_display::InputDelivered(driver);
  ASSERT_TRUE(app.FramesUntilSettled());
  // The screen read back once it shows the frame drawn last: its present may still be on its way
  // to the server.
  xcb_window_t window = (xcb_window_t)app_state->chrome->window->native_window;
  GPU_Pixels drawn = GPU_WindowReadLastFrame(app.arena(), app_state->chrome->gpu_window);
  ASSERT_NE(drawn.rgba, nullptr);
  ASSERT_EQ(drawn.width, 1200);
  ASSERT_EQ(drawn.height, 800);
  auto shows_drawn = [&](const Shot &s) {
    for (size_t i = 0; i < s.rgb.size(); i += 1) {
      if (s.rgb[i] != drawn.rgba[4 * (i / 3) + i % 3]) return false;
    }
    return !s.rgb.empty();
  };
  Shot shot;
  for (u64 end = OS_NowMicroseconds() + 30000000; OS_NowMicroseconds() < end; usleep(10000)) {
    wm_display::InputDelivered(driver);
    shot = GrabWindow(driver, window, 1200, 800);
    if (shot.rgb.empty() || shows_drawn(shot)) break;
  }
  if (shot.rgb.empty()) GTEST_SKIP() << "the display is not 24-bit with 32-bit pixels";
  EXPECT_TRUE(shows_drawn(shot)) << "the screen shows the frame drawn last";

  ShotInk hint = FindShotInk(shot);
  ASSERT_GE(hint.x1, 0);
  EXPECT_NEAR((hint.x0 + hint.x1) / 2.0, 600, 4);
  EXPECT_NEAR((hint.y0 + hint.y1) / 2.0, 400, 6);

  if (getenv("ORLET_UPDATE_APP_REFERENCE")) {
    ASSERT_TRUE(WriteReference(shot));
    return;
  }
  Shot reference = ReadReference();
  ASSERT_EQ(reference.width, 1200u) << "reference missing or damaged: " << kReference;
  ASSERT_EQ(reference.height, 800u);
  // One level either way, as the other references allow: the software adapter's glyph edges
  // round differently on other processors.
  size_t differing = 0;
  for (size_t i = 0; i < shot.rgb.size(); i += 1) differing += abs((int)shot.rgb[i] - (int)reference.rgb[i]) > 1;
  EXPECT_EQ(differing, 0u);
}

TEST(AppFrameWindow, GlobalKeysAndDrops) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  xcb_connection_t *driver = wm_display::DriverConnect();
  xcb_set_input_focus(driver, XCB_INPUT_FOCUS_POINTER_ROOT, (xcb_window_t)app_state->chrome->window->native_window,
                      XCB_CURRENT_TIME);
  app.FrameWithInput(driver);

  // Ctrl+J steps forward, Ctrl+Shift+J back; J alone does nothing.
  PressCombo(driver, {kJ});
  PressCombo(driver, {kControl, kJ});
  PressCombo(driver, {kControl, kShift, kJ});
  AppOpenRecord *record = App_OpenRecordGet();
  wm_display::InputDelivered(driver);
  app.FramesUntil([&] { return record->navigate_count >= 2; });
  ASSERT_EQ(record->navigate_count, 2u);
  EXPECT_EQ(record->navigate_steps[0], 1);
  EXPECT_EQ(record->navigate_steps[1], -1);

  // A drop of three files opens the first only; a drop without paths or bytes does nothing. The
  // frame's event step gets the list directly (app_drop_test drags over the display).
  Arena *arena = app.arena();
  OS_EventList events = {};
  OS_EventNode *node = PushStruct(arena, OS_EventNode);
  node->event.kind = OS_EventKind_FileDrop;
  node->event.window = app_state->chrome->window;
  for (const char *path : {"/pictures/one.png", "/pictures/two.png", "/pictures/three.png"}) {
    Str8ListPush(arena, &node->event.drop.paths, Str8C(path));
  }
  OS_EventNode *empty = PushStruct(arena, OS_EventNode);
  empty->event.kind = OS_EventKind_FileDrop;
  events.first = node;
  node->next = empty;
  events.last = empty;
  events.count = 2;
  App_FrameGlobalEvents(app_state, &events);
  ASSERT_EQ(record->open_count, 1u);
  EXPECT_EQ(std::string((char *)record->paths[0].str, record->paths[0].size), "/pictures/one.png");
}

// The "Button tooltips" setting reaches the interface in every frame.
TEST(AppFrameWindow, TooltipSettingReachesTheInterface) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  for (b32 on : {0, 1, 0}) {
    app_state->preferences->pref.button_tooltips = on;
    app.Frame();
    EXPECT_EQ(UI_StateGet()->tooltip.off, on ? 0u : 1u) << on;
  }
}

TEST(AppFrameWindow, TooSmallWindowGrowsBackInPlace) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  OS_Window *window = app_state->chrome->window;
  Rect2F32 before = OS_WindowRect(window);
  i32 min_w = window->min_width, min_h = window->min_height;
  ASSERT_GT(min_w, 300);
  ASSERT_GT(min_h, 200);

  // The user's resize, from outside: without a desktop window manager nothing holds the hints.
  xcb_connection_t *driver = wm_display::DriverConnect();
  u32 small[2] = {300, 200};
  xcb_configure_window(driver, (xcb_window_t)window->native_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       small);
  wm_display::InputDelivered(driver);
  bool seen_small = false, grown = false;
  app.FramesUntil([&] {
    Rect2F32 client = OS_WindowClientRect(window);
    seen_small = seen_small || client.x1 < 301;
    grown = seen_small && client.x1 >= min_w && client.y1 >= min_h;
    return grown;
  });
  EXPECT_TRUE(seen_small);
  EXPECT_TRUE(grown);
  // The server has carried out what the window layer asked of it.
  wm_display::InputDelivered(driver);
  xcb_get_geometry_reply_t *geometry =
      xcb_get_geometry_reply(driver, xcb_get_geometry(driver, (xcb_window_t)window->native_window), 0);
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->width, min_w);
  EXPECT_EQ(geometry->height, min_h);
  free(geometry);
  Rect2F32 after = OS_WindowRect(window);
  EXPECT_EQ(after.x0, before.x0);
  EXPECT_EQ(after.y0, before.y0);
}

namespace {

// Sets the root's _NET_WORKAREA as a desktop would (four cardinals per desktop, the current one
// named by _NET_CURRENT_DESKTOP), or deletes both for an empty list.
void SetWorkArea(xcb_connection_t *driver, const std::vector<u32> &areas, u32 current) {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(driver)).data->root;
  auto atom = [&](const char *name) {
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(driver, xcb_intern_atom(driver, 0, (u16)strlen(name), name), 0);
    xcb_atom_t result = reply ? reply->atom : (xcb_atom_t)XCB_ATOM_NONE;
    free(reply);
    return result;
  };
  if (areas.empty()) {
    xcb_delete_property(driver, root, atom("_NET_WORKAREA"));
    xcb_delete_property(driver, root, atom("_NET_CURRENT_DESKTOP"));
  } else {
    xcb_change_property(driver, XCB_PROP_MODE_REPLACE, root, atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 32,
                        (u32)areas.size(), areas.data());
    xcb_change_property(driver, XCB_PROP_MODE_REPLACE, root, atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &current);
  }
  wm_display::Sync(driver);
}

// The minimum size the window's WM_NORMAL_HINTS give a desktop window manager.
std::pair<i32, i32> HintedMinimum(xcb_connection_t *driver, xcb_window_t window) {
  xcb_get_property_reply_t *reply = xcb_get_property_reply(
      driver, xcb_get_property(driver, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), 0);
  std::pair<i32, i32> result = {-1, -1};
  if (reply && xcb_get_property_value_length(reply) >= 7 * 4) {
    const u32 *hints = (const u32 *)xcb_get_property_value(reply);
    if (hints[0] & 16) result = {(i32)hints[5], (i32)hints[6]};
  }
  free(reply);
  return result;
}

}  // namespace

// At a large interface size the minimum never exceeds the desktop's work area (the root's
// _NET_WORKAREA), or the screen where no desktop sets one.
TEST(AppFrameWindow, MinimumSizeStaysWithinTheWorkArea) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  xcb_connection_t *driver = wm_display::DriverConnect();
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  OS_Window *window = app_state->chrome->window;
  xcb_window_t id = (xcb_window_t)window->native_window;
  f32 font_before = app_state->chrome->base_font_size;

  // The minimum at 200 % on this screen, which holds it whole.
  SetWorkArea(driver, {}, 0);
  app_state->chrome->base_font_size = 32;
  ASSERT_TRUE(app.FramesUntil(
      [&] { return window->min_width > 1000 && HintedMinimum(driver, id).first == window->min_width; }));
  i32 full_w = window->min_width, full_h = window->min_height;
  ASSERT_GT(full_h, 768) << "the case below needs a minimum taller than the work area";

  struct Case {
    const char *name;
    f32 font_size;
    std::vector<u32> areas;
    u32 current;
    i32 cap_w, cap_h;  // the area's size
  };
  const Case cases[] = {
      {"200 % on a 1366 x 768 desktop", 32, {0, 0, 1366, 768}, 0, 1366, 768},
      {"the current desktop's area, a panel off it", 32, {0, 0, 1366, 768, 0, 32, 1300, 700}, 1, 1300, 700},
      {"no work area: the screen", 64, {}, 0, screen->width_in_pixels, screen->height_in_pixels},
      {"a minimum that fits stays", 32, {0, 0, 1500, 900}, 0, 1500, 900},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetWorkArea(driver, c.areas, c.current);
    app_state->chrome->base_font_size = c.font_size;
    i32 want_w = c.font_size == 32 ? std::min(full_w, c.cap_w) : c.cap_w;
    i32 want_h = c.font_size == 32 ? std::min(full_h, c.cap_h) : c.cap_h;
    bool held = app.FramesUntil([&] {
      return window->min_width == want_w && window->min_height == want_h &&
             HintedMinimum(driver, id) == std::make_pair(want_w, want_h);
    });
    EXPECT_TRUE(held) << "minimum " << window->min_width << " x " << window->min_height << ", hinted "
                      << HintedMinimum(driver, id).first << " x " << HintedMinimum(driver, id).second << ", want "
                      << want_w << " x " << want_h;
  }
  SetWorkArea(driver, {}, 0);
  app_state->chrome->base_font_size = font_before;
  app.FramesUntil([&] { return window->min_width < full_w; });
}

namespace {

struct ServerRect {
  i32 x = 0, y = 0, w = 0, h = 0;
};

// The window's rectangle on the root as the server has it.
ServerRect WindowOnServer(xcb_connection_t *driver, xcb_window_t window) {
  ServerRect r;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(driver)).data->root;
  xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(driver, xcb_get_geometry(driver, window), 0);
  xcb_translate_coordinates_reply_t *origin =
      xcb_translate_coordinates_reply(driver, xcb_translate_coordinates(driver, window, root, 0, 0), 0);
  if (geometry && origin) r = ServerRect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
  free(geometry);
  free(origin);
  return r;
}

UI_Box *BoxNamed(const char *id) {
  UI_Box *root = UI_StateGet()->root;
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if (b->string.size && Str8FindNeedle(b->string, 0, Str8C(id), 0) < b->string.size) return b;
  }
  return &UI_NilBox;
}

}  // namespace

// The first window, and the window after maximise and restore, lie within the desktop's work
// area on a 1366 x 768 desktop at 100 % and 200 % interface size; a stored size larger than the
// area is shrunk and a stored position moved onto it, and a stored placement that fits is kept.
TEST(AppFrameWindow, FirstAndRestoredWindowLieWithinTheWorkArea) {
  struct Case {
    const char *name;
    std::string prefs;
    std::vector<u32> area;  // x, y, width, height
    ServerRect exact;       // the placement wanted where it is given (width > 0)
  };
  const std::string zoom_200 = "appearance.font_zoom 2.0\n";
  const Case cases[] = {
      {"100 %, the first size", "", {0, 0, 1366, 768}, {}},
      {"200 %, the first size", zoom_200, {0, 0, 1366, 768}, {}},
      {"200 %, panels at the top and the left", zoom_200, {64, 32, 1302, 736}, {}},
      {"a stored size larger than the area and a position off it",
       "window.dim.x 2400.0\nwindow.dim.y 1500.0\nwindow.xy.x 900.0\nwindow.xy.y 700.0\n",
       {0, 0, 1366, 768},
       {0, 0, 1366, 768}},
      {"a stored position that puts the bottom off the area",
       "window.dim.x 900.0\nwindow.dim.y 600.0\nwindow.xy.x 300.0\nwindow.xy.y 400.0\n",
       {0, 0, 1366, 768},
       {300, 168, 900, 600}},
      {"a stored placement that fits stays", "window.dim.x 1000.0\nwindow.dim.y 600.0\nwindow.xy.x 100.0\nwindow.xy.y 50.0\n",
       {0, 0, 1366, 768},
       {100, 50, 1000, 600}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    wm_display::DisplayLock display_lock;
    xcb_connection_t *driver = wm_display::DriverConnect();
    if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    SetWorkArea(driver, c.area, 0);
    struct AreaReset {
      xcb_connection_t *driver;
      ~AreaReset() { SetWorkArea(driver, {}, 0); }
    } area_reset{driver};
    i32 ax = (i32)c.area[0], ay = (i32)c.area[1], aw = (i32)c.area[2], ah = (i32)c.area[3];
    auto inside = [&](ServerRect r) {
      return r.w > 0 && r.x >= ax && r.y >= ay && r.x + r.w <= ax + aw && r.y + r.h <= ay + ah;
    };
    auto describe = [](ServerRect r) {
      return std::to_string(r.w) + " x " + std::to_string(r.h) + " at " + std::to_string(r.x) + ", " +
             std::to_string(r.y);
    };

    AppUnderTest app({"--clean"}, true, c.prefs);
    if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    OS_Window *window = app_state->chrome->window;
    xcb_window_t id = (xcb_window_t)window->native_window;
    ASSERT_TRUE(app.FramesUntilMapped());
    // Laid out: the server's size is the one the last frame drew at, at least the minimum.
    auto laid_out = [&] {
      ServerRect r = WindowOnServer(driver, id);
      Rect2F32 client = OS_WindowClientRect(window);
      return r.w == (i32)client.x1 && r.h == (i32)client.y1 && r.w >= window->min_width &&
             r.h >= window->min_height;
    };
    ASSERT_TRUE(app.FramesUntilSettled(laid_out));
    ServerRect first = WindowOnServer(driver, id);
    EXPECT_TRUE(inside(first)) << "first window " << describe(first);
    if (c.exact.w > 0) {
      EXPECT_EQ(describe(first), describe(c.exact));
    }

    // Maximise and restore with the title bar's button.
    for (b32 maximise : {1, 0}) {
      UI_Box *button = BoxNamed("##oa_title_max");
      ASSERT_FALSE(UI_BoxIsNil(button));
      Rect2F32 rect = OS_WindowRect(window);
      i32 px = (i32)(rect.x0 + (button->rect.x0 + button->rect.x1) / 2);
      i32 py = (i32)(rect.y0 + (button->rect.y0 + button->rect.y1) / 2);
      // The pointer seen on the button before the press.
      wm_display::FakeMotion(driver, px, py);
      UI_Key key = button->key;
      app.FramesUntil([&] { return UI_StateGet()->hot_key == key; });
      wm_display::FakeButton(driver, 1, 1);
      wm_display::FakeButton(driver, 1, 0);
      app.FrameWithInput(driver);
      ASSERT_TRUE(app.FramesUntilSettled(
          [&] { return (OS_WindowIsMaximized(window) != 0) == (maximise != 0) && laid_out(); }))
          << (maximise ? "maximise" : "restore");
    }
    ServerRect restored = WindowOnServer(driver, id);
    EXPECT_TRUE(inside(restored)) << "restored window " << describe(restored);
    EXPECT_EQ(describe(restored), describe(first));
    wm_display::FakeMotion(driver, 0, 0);
  }
}

TEST(AppFrameWindow, MinimisedWindowNeitherPresentsNorAsksForFrames) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  Arena *arena = app.arena();
  GPU_Pixels shown = GPU_WindowReadLastFrame(arena, app_state->chrome->gpu_window);
  ASSERT_NE(shown.rgba, nullptr);
  size_t frame_bytes = (size_t)shown.width * shown.height * 4;

  // A minimised window's wait has no deadline: each frame is woken as input would wake it.
  auto frames_until_woken = [&](auto done) {
    for (u64 end = OS_NowMicroseconds() + 30000000; !done() && OS_NowMicroseconds() < end;) {
      OS_LNX_WakeWait();
      app.Frame();
    }
  };
  OS_WindowMinimize(app_state->chrome->window);
  frames_until_woken([] { return app_state->chrome->window->minimized != 0; });
  ASSERT_TRUE(app_state->chrome->window->minimized);
  // A new message would change the picture, were anything drawn.
  app_state->document->status_message = Str8Lit("A message that only a drawn frame would show");
  OS_LNX_WakeWait();
  EXPECT_EQ(app.Frame(), 0u);
  EXPECT_FALSE(app_lifecycle.run_loop.frame_requested);
  GPU_Pixels still = GPU_WindowReadLastFrame(arena, app_state->chrome->gpu_window);
  ASSERT_NE(still.rgba, nullptr);
  EXPECT_EQ(memcmp(shown.rgba, still.rgba, frame_bytes), 0);

  // Restored, it draws again.
  OS_WindowShow(app_state->chrome->window);
  frames_until_woken([] { return app_state->chrome->window->minimized == 0; });
  app.Frame();
  GPU_Pixels again = GPU_WindowReadLastFrame(arena, app_state->chrome->gpu_window);
  ASSERT_NE(again.rgba, nullptr);
  EXPECT_NE(memcmp(shown.rgba, again.rgba, frame_bytes), 0);
}

TEST(AppFrameWindow, CloseRunsTheHookOnceThenShutdownSavesAgain) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilMapped());
  std::string prefs = app.Root().Path() + "/local/orletapp/prefs/orletapp.cfg";
  AppRunLoop *loop = &app_lifecycle.run_loop;
  EXPECT_EQ(loop->on_quit, &App_ShutdownHook);
  loop->on_quit = CountingQuit;
  on_quit_calls = 0;
  unlink(prefs.c_str());

  app_test::SendClose(wm_display::DriverConnect(), (xcb_window_t)app_state->chrome->window->native_window);
  AppRunLoop_SetBeginFrame(FNT_BeginFrame);
  loop->frame_requested = 1;
  AppRunLoop_Run(loop);
  EXPECT_EQ(on_quit_calls, 1u);
  struct stat info;
  EXPECT_EQ(stat(prefs.c_str(), &info), 0) << "the hook saves";
  unlink(prefs.c_str());
  App_Shutdown(0);
  EXPECT_EQ(app_state, nullptr);
  EXPECT_EQ(stat(prefs.c_str(), &info), 0) << "shutdown saves again";
  EXPECT_EQ(on_quit_calls, 1u);
}
