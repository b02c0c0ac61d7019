// A file dialog shown beside the frame thread, on a real X display: the window's gatherings go
// on while it is open, its input is refused as a modal dialog refuses it, the answer comes as a
// file-dialog event, and giving the dialog up ends the outside tool at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <atomic>
#include <fstream>
#include <string>

#include "test_temp_folder.h"
#include "arena_site_blocks.h"
#include "wm_display.h"

namespace wm_dialog_window_test {

using namespace wm_display;

class WmDialogWindow : public WmDisplayTest {};

// Answers once the test lets it.
std::atomic<u32> fake_release;
std::atomic<u32> fake_calls;
OS_FileDialogResult HeldDialog(Arena *arena, const OS_FileDialogRequest *request, void *) {
  fake_calls += 1;
  while (!fake_release.load()) usleep(1000);
  return OS_FileDialogResult{OS_DialogStatus_Chosen, PushStr8Copy(arena, request->folder)};
}

TEST_F(WmDialogWindow, InputIsRefusedWhileOpenAndTheAnswerComesAsAnEvent) {
  OS_Window *window = OpenFocusedWindow(driver, arena, 0);
  static const OS_DialogProvider held = {"held", HeldDialog, 0, 0};
  OS_DialogProvidersSet(&held, 1);
  fake_release = 0;
  fake_calls = 0;
  u32 key_a = KeycodeForKeysym(XKB_KEY_a);
  ASSERT_NE(key_a, 0u);

  ASSERT_TRUE(OS_FileDialogBegin(Str8Lit("Open"), Str8Lit("/tmp/pictures/"), 7));
  EXPECT_TRUE(OS_FileDialogIsOpen());
  // One dialog at a time.
  EXPECT_FALSE(OS_FileDialogBegin(Str8Lit("Open"), Str8Lit("/other/"), 8));
  Rect2F32 rect = OS_WindowRect(window);
  FakeKey(driver, key_a, 1);
  FakeKey(driver, key_a, 0);
  FakeMotion(driver, (i32)rect.x0 + 40, (i32)rect.y0 + 40);
  FakeButton(driver, 1, 1);
  FakeButton(driver, 1, 0);
  // The gatherings go on (they wake at their deadline) and bring none of that input: the
  // gathering that reads all of it brings the refused key press and click alone.
  Collected refused = PumpInput(driver, arena, [](const Collected &c) {
    return c.Count(OS_EventKind_RefusedPress) >= 2 && fake_calls.load() >= 1;
  });
  for (u32 kind : {OS_EventKind_Press, OS_EventKind_Release, OS_EventKind_Text, OS_EventKind_MouseMove,
                   OS_EventKind_FileDialog}) {
    EXPECT_EQ(refused.Count(kind), 0u) << kind;
  }
  EXPECT_EQ(fake_calls.load(), 1u);
  // The key's press (not its release) and the click are reported, as refused: the key by its
  // name, the click with its button and place.
  ASSERT_EQ(refused.Count(OS_EventKind_RefusedPress), 2u);
  const OS_Event *typed = refused.First(OS_EventKind_RefusedPress);
  EXPECT_EQ(typed->window, window);
  EXPECT_EQ(typed->key, (u32)OS_Key_A);
  const OS_Event *click = 0;
  for (const OS_Event &e : refused.events) {
    if (e.kind == OS_EventKind_RefusedPress && e.key == (u32)OS_Key_LeftMouseButton) click = &e;
  }
  ASSERT_NE(click, nullptr);
  EXPECT_EQ(click->window, window);
  EXPECT_EQ(click->key, (u32)OS_Key_LeftMouseButton);
  EXPECT_EQ(click->position.x, 40.f);
  EXPECT_EQ(click->position.y, 40.f);

  fake_release = 1;
  Collected answered =
      PumpUntil(arena, [](const Collected &c) { return c.Count(OS_EventKind_FileDialog) > 0; }, 30000);
  const OS_Event *event = answered.First(OS_EventKind_FileDialog);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->dialog.tag, 7u);
  EXPECT_EQ(event->dialog.status, (u32)OS_DialogStatus_Chosen);
  EXPECT_EQ(std::string((const char *)event->dialog.path.str, event->dialog.path.size), "/tmp/pictures/");
  EXPECT_FALSE(OS_FileDialogIsOpen());

  // Input reaches the window again.
  FakeKey(driver, key_a, 1);
  FakeKey(driver, key_a, 0);
  Collected after = PumpInput(driver, arena, [](const Collected &c) { return c.Count(OS_EventKind_Release) > 0; });
  EXPECT_EQ(after.Count(OS_EventKind_Press), 1u);
  OS_DialogProvidersSet(0, 0);
}

// A zenity that never answers, first on PATH: giving the dialog up kills it and whatever it
// started, and does not wait for it. The window manager's shutdown ends it with no answer; a
// cancel (the close prompt's) ends it as its Cancel button would, the answer coming as any does.
TEST_F(WmDialogWindow, GivingUpEndsAToolThatNeverAnswers) {
  TestTempFolder bin;
  std::string pid_file = bin.Join("pid");
  {
    std::ofstream tool(bin.Join("zenity"));
    tool << "#!/bin/sh\nsleep 60 &\necho $! > '" << pid_file << "'\nwait\n";
  }
  chmod(bin.Join("zenity").c_str(), 0755);
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin.Path() + ":" + old_path).c_str(), 1);
  const char *bus = getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string old_bus = bus ? bus : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no portal: the zenity provider answers
  static const OS_DialogProvider zenity_only[] = {os_lnx_zenity_provider};
  OS_DialogProvidersSet(zenity_only, 1);

  for (bool shutdown : {false, true}) {
    SCOPED_TRACE(shutdown ? "the window manager's shutdown" : "a cancel");
    unlink(pid_file.c_str());
    ASSERT_TRUE(OS_FileDialogBegin(Str8Lit("Open"), Str8Lit("/tmp/"), 1));
    u64 end = OS_NowMicroseconds() + 10000000;
    pid_t sleeper = 0;
    while (!sleeper && OS_NowMicroseconds() < end) {
      std::ifstream in(pid_file);
      in >> sleeper;
      if (!sleeper) usleep(10000);
    }
    ASSERT_GT(sleeper, 0);
    if (shutdown) {
      u64 start = OS_NowMicroseconds();
      OS_LNX_DialogShutdown();
      u64 took = OS_NowMicroseconds() - start;
      EXPECT_LT(took, 1000000u);
    } else {
      OS_FileDialogCancel();
      Collected answered =
          PumpUntil(arena, [](const Collected &c) { return c.Count(OS_EventKind_FileDialog) > 0; }, 30000);
      const OS_Event *event = answered.First(OS_EventKind_FileDialog);
      ASSERT_NE(event, nullptr);
      EXPECT_EQ(event->dialog.tag, 1u);
      EXPECT_EQ(event->dialog.status, (u32)OS_DialogStatus_Cancelled);
      EXPECT_EQ(event->dialog.path.size, 0u);
    }
    EXPECT_FALSE(OS_FileDialogIsOpen());
    // The tool's own child went with it.
    u64 gone_by = OS_NowMicroseconds() + 30000000;
    while (kill(sleeper, 0) == 0 && OS_NowMicroseconds() < gone_by) usleep(10000);
    EXPECT_NE(kill(sleeper, 0), 0);
  }

  OS_DialogProvidersSet(0, 0);
  setenv("PATH", old_path.c_str(), 1);
  if (bus) setenv("DBUS_SESSION_BUS_ADDRESS", old_bus.c_str(), 1);
}

// A dialog that answers only after the window manager has shut down, as a portal call blocked up
// to the bus timeout does: the late thread frees its own job, and touches nothing the shutdown
// freed (the sanitizer holds it to that).
TEST_F(WmDialogWindow, AnAnswerAfterShutdownFreesItsOwnJob) {
  static const OS_DialogProvider held = {"held", HeldDialog, 0, 0};
  OS_DialogProvidersSet(&held, 1);
  fake_release = 0;
  fake_calls = 0;
  i64 blocks_before = TestLiveBlocksMadeIn("wm_dialogs.cpp");

  ASSERT_TRUE(OS_FileDialogBegin(Str8Lit("Open"), Str8Lit("/tmp/pictures/"), 3));
  u64 end = OS_NowMicroseconds() + 10000000;
  while (fake_calls.load() == 0 && OS_NowMicroseconds() < end) usleep(1000);
  ASSERT_EQ(fake_calls.load(), 1u);
  OS_WM_Shutdown();
  EXPECT_FALSE(OS_FileDialogIsOpen());

  fake_release = 1;
  end = OS_NowMicroseconds() + 10000000;
  while (TestLiveBlocksMadeIn("wm_dialogs.cpp") != blocks_before && OS_NowMicroseconds() < end) usleep(1000);
  EXPECT_EQ(TestLiveBlocksMadeIn("wm_dialogs.cpp"), blocks_before) << "the dialog's job was left behind";
  OS_DialogProvidersSet(0, 0);
}

}  // namespace wm_dialog_window_test
