// Drops through the program's frame: an XDND drag from a second X connection delivers an
// image's bytes, which are decoded and installed under the drop's made-up name, a drop of
// several files opens the first, and a shortcut whose link the drop could not use is not
// fetched again (the network tests' scenario server plays the web).
#include "app_open_support.h"
#include "app_test_support.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_http/http.h"
#include "tw_net/net_test_support.h"
#include "tw_wm/wm_drag_source.h"

using namespace app_open_support;

namespace app_drop_test {

static std::string FileUri(const std::string &path) {
  std::string out = "file://";
  for (unsigned char ch : path) {
    if (isalnum(ch) || ch == '/' || ch == '.' || ch == '_' || ch == '-') {
      out += (char)ch;
    } else {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", ch);
      out += hex;
    }
  }
  return out;
}

TEST(AppDrop, ImageBytesAndFilesThroughTheFrame) {
  wm_display::DisplayLock display_lock;
  app_test::AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  AC_Init();
  // The drop log goes to the test's own folder.
  setenv("XDG_STATE_HOME", app.Root().Join("state").c_str(), 1);
  ASSERT_TRUE(app.FramesUntilMapped());
  Rect2F32 rect = OS_WindowRect(app_state->chrome->window);
  xcb_window_t target = (xcb_window_t)app_state->chrome->window->native_window;

  wm_drag::FakeSource image;
  image.types = {{"image/png", ReadBytes(FixturePath("photo.png"))}};
  image.Drag(target, (i32)rect.x0 + 50, (i32)rect.y0 + 80);
  u64 end = OS_NowMicroseconds() + 30000000;
  while (!(image.finished && app_state->document->has_image && !App_IsBusy()) && OS_NowMicroseconds() < end) {
    app.Frame();
    usleep(1000);
  }
  EXPECT_TRUE(image.finished_accepted);
  ASSERT_TRUE(app_state->document->has_image);
  EXPECT_EQ(Std(app_state->document->image_path), "<dropped-image>.png");
  EXPECT_EQ(app_state->document->image_width, 61);
  EXPECT_EQ(app_state->document->image_height, 47);

  std::vector<std::string> paths;
  std::string list;
  for (const char *name : {"one.png", "two.png", "three.png"}) {
    paths.push_back(app.Root().Join(name));
    ASSERT_TRUE(TestWriteFile(paths.back(), ReadBytes(FixturePath("photo.png"))));
    list += FileUri(paths.back()) + "\r\n";
  }
  App_OpenRecordReset();
  wm_drag::FakeSource files;
  files.types = {{"text/uri-list", list}};
  files.Drag(target, (i32)rect.x0 + 50, (i32)rect.y0 + 80);
  AppOpenRecord *record = App_OpenRecordGet();
  end = OS_NowMicroseconds() + 30000000;
  while (!(files.finished && record->open_count > 0) && OS_NowMicroseconds() < end) {
    app.Frame();
    usleep(1000);
  }
  EXPECT_TRUE(files.finished_accepted);
  ASSERT_EQ(record->open_count, 1u);
  EXPECT_EQ(Std(record->paths[0]), paths[0]);
  EXPECT_NE(TestReadFile(app.Root().Join("state/Kettleworth/orlet/drop.log")).find("path-only count=3"),
            std::string::npos);
  unsetenv("XDG_STATE_HOME");
}

TEST(AppDrop, AShortcutLinkTheDropRefusedIsNotFetchedAgain) {
  NET_REQUIRE_SERVER();
  wm_display::DisplayLock display_lock;
  app_test::AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  setenv("XDG_STATE_HOME", app.Root().Join("state").c_str(), 1);
  ASSERT_TRUE(app.FramesUntilMapped());
  auto marks = [&] {
    Arena *arena = ArenaAllocDefault();
    std::string count = Std(Http_Request(arena, TestStr8(server.Url("/marks")), Str8Zero(), 0).body);
    ArenaRelease(arena);
    return count;
  };
  std::string before = marks();
  // The link names a loopback address, which the drop's address rule refuses; it answers an image.
  std::string shortcut = app.Root().Join("image.url");
  ASSERT_TRUE(TestWriteFile(shortcut, "[InternetShortcut]\r\nURL=" + server.Url("/mark") + "\r\n"));
  Rect2F32 rect = OS_WindowRect(app_state->chrome->window);
  wm_drag::FakeSource source;
  source.types = {{"text/uri-list", FileUri(shortcut) + "\r\n"}};
  source.Drag((xcb_window_t)app_state->chrome->window->native_window, (i32)rect.x0 + 50, (i32)rect.y0 + 80);
  std::string failed = "Failed to load image from path: " + shortcut;
  u64 end = OS_NowMicroseconds() + 30000000;
  while (!(source.finished && Std(app_state->document->status_message) == failed) && OS_NowMicroseconds() < end) {
    app.Frame();
    usleep(1000);
  }
  // Whatever the open started has ended before the server is asked.
  app.FramesUntil([] { return !App_IsBusy(); });
  EXPECT_TRUE(source.finished_accepted);
  EXPECT_EQ(Std(app_state->document->status_message), failed);
  EXPECT_FALSE(app_state->document->has_image);
  EXPECT_EQ(marks(), before) << "the link was requested";
  unsetenv("XDG_STATE_HOME");
}

}  // namespace app_drop_test
