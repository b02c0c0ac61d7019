// The status grid in the application on lavapipe under Xvfb: its wide and narrow layouts against
// reference pictures with injected meters and statistics, the VSync box rebuilding the swap chain
// with a present mode that waits, or one that does not, and the Crash button in a child process.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <sodium.h>

#include <string>

#include "app_test_support.h"
#include "apps/orlet/chrome/meters.h"
#include "apps/orlet/chrome/status_grid.h"
#include "apps/orlet/chrome/window_state.h"
#include "tests/app/app_reference_shot.h"
#include "tw_base/blob.h"
#include "tw_crash_report/crash_report.h"
#include "tw_os/os_crash.h"
#include "tw_gpu/device/vulkan/gpu_vk.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/widgets/ui_widgets.h"

using app_test::AppUnderTest;
using namespace wm_display;

namespace {

MetersCounters shot_counters;
void ShotCounters(MetersCounters *out) { *out = shot_counters; }
u64 ShotUsage(void) { return 3725000000ull; }

UI_Box *GridBox(const char *id) {
  UI_State *ui = UI_StateGet();
  for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
    if (b->string.size && Str8FindNeedle(b->string, 0, Str8C(id), 0) < b->string.size) return b;
  }
  return &UI_NilBox;
}

void PointerAway(xcb_connection_t *driver) {
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  FakeMotion(driver, screen->width_in_pixels - 2, screen->height_in_pixels - 2);
}

// Counters and statistics that do not depend on the machine: a frame at 60 Hz that keeps its
// budget, a quarter-full upload ring and 300 MiB of working set; a fixed usage time and build
// text; a frame graph rising and falling around the budget.
struct InjectedMeters {
  InjectedMeters() {
    shot_counters = MetersCounters{};
    shot_counters.refresh_hz = 60;
    shot_counters.run_loop_frame_time = 0.0125f;
    shot_counters.has_ui = 1;
    shot_counters.ui_build_us = 4000;
    shot_counters.ui_layout_us = 1500;
    shot_counters.ui_draw_us = 2500;
    shot_counters.gpu_up = 1;
    shot_counters.ring_high_water = 1ull << 20;
    shot_counters.ring_slot_size = 4ull << 20;
    shot_counters.working_set = 300ull << 20;
    meters_read_counters = ShotCounters;
    meters_usage_microseconds = ShotUsage;
    meters_build_text = Str8Lit("Orlet (0.1.6) - Oct  6 2026 [e7f15c0e]");
  }
  ~InjectedMeters() {
    meters_read_counters = Meters_ReadCounters;
    meters_build_text = Str8Zero();
  }
  // The rings and counts as a long session would leave them.
  static void Fill(void) {
    UI_State *ui = UI_StateGet();
    UI_FrameMeters *m = &ui->frame_meters;
    for (u32 i = 0; i < UI_FRAME_METER_RING; i += 1) m->frame_time_ring[i] = 8.0f + 12.0f * sinf(i * 0.15f) * sinf(i * 0.15f);
    m->ring_count = UI_FRAME_METER_RING;
    m->ring_head = 0;
    m->over_budget_frames = 17;
    FillStatistics();
  }
  static void FillStatistics(void) {
    UI_FrameStats *st = &UI_StateGet()->frame_stats;
    st->start_us = 1;
    st->sample_count = 5000;
    for (u32 i = 0; i < UI_FRAME_STATS_RING; i += 1) {
      st->frame_time_ring[i] = 0.0166f + 0.004f * (i % 7 == 0);
      st->meter_time_ring[i] = 8.0f + (f32)(i % 5);
    }
    st->ring_count = st->meter_ring_count = UI_FRAME_STATS_RING;
    st->smoothed = 0.0171f;
    st->maximum = 0.05f;
    st->smoothed_meter_ms = 9.25f;
  }
};

// True once the open grid has faded in, its adapter rows are there and the box whose string holds
// the id lies where it lay in the frame before: the place a click goes. (Without injected meters
// the picture changes every frame.)
bool GridBoxAtRest(const char *id, Rect2F32 &last) {
  UI_Box *box = GridBox(id);
  bool rest = UI_StateGet()->modal.fade >= 1 && !GPU_AdapterListPending() && !UI_BoxIsNil(box) &&
              box->rect.x1 > box->rect.x0 && memcmp(&box->rect, &last, sizeof(last)) == 0;
  last = UI_BoxIsNil(box) ? Rect2F32{} : box->rect;
  return rest;
}

// Opens the grid and runs frames until its opening has finished and its adapter rows are there
// (their list is made beside the frames), then lays the statistics down and runs three more
// frames: each adds one sample of the injected counters to the frame graph the reference shows,
// and the draw load shown is that of the frame before.
void OpenGridAndSettle(AppUnderTest &app) {
  App_StatusGridModalOpen(Rect2F32{});
  UI_State *ui = UI_StateGet();
  ASSERT_TRUE(app.FramesUntil([&] { return ui->modal.fade >= 1 && !GPU_AdapterListPending(); }));
  InjectedMeters::Fill();
  for (u32 i = 0; i < 3; i += 1) {
    // The open grid adds a sample every frame: the statistics are laid down again before each.
    InjectedMeters::FillStatistics();
    // A clock step of zero: the meters take the run loop's frame time of the injected counters.
    app_state->chrome->frame_clock.last_time_us = OS_NowMicroseconds() + 10000000ull;
    app.Frame();
  }
}

}  // namespace

TEST(AppStatusGridWindow, WideLayoutMatchesItsReference) {
  DisplayLock display_lock;
  InjectedMeters injected;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  PointerAway(DriverConnect());
  ASSERT_TRUE(app.FramesUntilMapped());
  OpenGridAndSettle(app);
  UI_Box *panel = GridBox("##oa_grid_meters_modal_panel");
  ASSERT_FALSE(UI_BoxIsNil(panel));
  EXPECT_FLOAT_EQ(panel->rect.x1 - panel->rect.x0, 1088);
  EXPECT_FALSE(UI_BoxIsNil(GridBox("Layout overlays and diagnostics")));
  app_test::ExpectFrameMatchesReference(GPU_WindowReadLastFrame(app.arena(), app_state->chrome->gpu_window), "status_grid_wide.rgbz");
}

TEST(AppStatusGridWindow, NarrowCompactLayoutMatchesItsReference) {
  DisplayLock display_lock;
  InjectedMeters injected;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  PointerAway(DriverConnect());
  // At font 24 the panel of a 1200 x 800 window is 1056 px wide: under 48 font sizes.
  app_state->chrome->base_font_size = 24;
  ASSERT_TRUE(app.FramesUntilMapped());
  OpenGridAndSettle(app);
  UI_Box *panel = GridBox("##oa_grid_meters_modal_panel");
  ASSERT_FALSE(UI_BoxIsNil(panel));
  EXPECT_FLOAT_EQ(panel->rect.x1 - panel->rect.x0, 1056);
  // Compact: the debug pane's description is left out.
  EXPECT_TRUE(UI_BoxIsNil(GridBox("Layout overlays and diagnostics")));
  app_test::ExpectFrameMatchesReference(GPU_WindowReadLastFrame(app.arena(), app_state->chrome->gpu_window), "status_grid_narrow.rgbz");
}

TEST(AppStatusGridWindow, VsyncBoxRebuildsTheSwapChain) {
  DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  xcb_connection_t *driver = DriverConnect();
  PointerAway(driver);
  ASSERT_TRUE(app.FramesUntilMapped());
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(app_state->chrome->gpu_window);
  ASSERT_NE(w, nullptr);
  // The frame paces itself: presents start without waiting for the vertical blank.
  EXPECT_EQ(GPU_Vsync(), 0u);
  EXPECT_NE(w->present_mode, VK_PRESENT_MODE_FIFO_KHR);
  UI_ModalOpenFrom(UI_GridMetersModalKey(), Rect2F32{});
  // Open and at rest: the box lies where the clicks go.
  Rect2F32 last = {};
  ASSERT_TRUE(app.FramesUntil([&] { return GridBoxAtRest("VSync##oa_meters_modal_vsync", last); }));

  struct Step {
    u32 vsync;
    bool fifo;
  } steps[] = {{1, true}, {0, false}};
  for (const Step &step : steps) {
    UI_Box *box = GridBox("VSync##oa_meters_modal_vsync");
    ASSERT_FALSE(UI_BoxIsNil(box));
    Rect2F32 window = OS_WindowRect(app_state->chrome->window);
    i32 x = (i32)(window.x0 + (box->rect.x0 + box->rect.x1) / 2), y = (i32)(window.y0 + (box->rect.y0 + box->rect.y1) / 2);
    // The pointer's move read, then the click's: the frame that reads the click turns the flag.
    FakeMotion(driver, x, y);
    app.FrameWithInput(driver);
    FakeButton(driver, 1, 1);
    FakeButton(driver, 1, 0);
    InputDelivered(driver);
    app.FramesUntil([&] { return GPU_Vsync() == step.vsync; });
    ASSERT_EQ(GPU_Vsync(), step.vsync);
    PointerAway(driver);
    InputDelivered(driver);
    // The swap chain is made again at a frame's start: the frames until it has been.
    app.FramesUntil([&] { return (w->present_mode == VK_PRESENT_MODE_FIFO_KHR) == step.fifo; });
    EXPECT_EQ(w->present_mode == VK_PRESENT_MODE_FIFO_KHR, step.fifo);
  }

  // A click that finds the flag already at the value it would store writes nothing.
  GPU_VsyncEnable();
  EXPECT_FALSE(Meters_VsyncClick(0));
  EXPECT_EQ(GPU_Vsync(), 1u);
  EXPECT_TRUE(Meters_VsyncClick(1));
  EXPECT_EQ(GPU_Vsync(), 0u);
  EXPECT_FALSE(Meters_VsyncClick(1));
  EXPECT_EQ(GPU_Vsync(), 0u);
}

namespace {

// The sections of a sealed report opened with the test key pair; empty when it does not open.
std::vector<std::pair<u32, std::string>> OpenReport(const std::string &file, const u8 *public_key, const u8 *secret_key) {
  std::vector<std::pair<u32, std::string>> sections;
  CrashReportHeader header = {};
  if (!CrashReport_ReadHeader(Str8Make(file.data(), file.size()), &header)) return sections;
  if (header.sealed_size != file.size() - CRASH_REPORT_HEADER_SIZE || header.sealed_size < crypto_box_SEALBYTES) return sections;
  std::vector<u8> container(header.sealed_size - crypto_box_SEALBYTES);
  if (crypto_box_seal_open(container.data(), (const u8 *)file.data() + CRASH_REPORT_HEADER_SIZE, header.sealed_size,
                           public_key, secret_key) != 0) {
    return sections;
  }
  Arena *arena = ArenaAllocDefault();
  Str8 list = CompressedBlob_Decode(arena, Str8Make(container.data(), container.size()));
  u32 count = 0;
  if (list.size >= 8) memcpy(&count, list.str, 4);
  u64 at = 8;
  for (u32 i = 0; i < count && list.size - at >= 16; i += 1) {
    u32 kind = 0;
    u64 size = 0;
    memcpy(&kind, list.str + at, 4);
    memcpy(&size, list.str + at + 8, 8);
    if (size > list.size - at - 16) break;
    sections.emplace_back(kind, std::string((const char *)list.str + at + 16, size));
    at += 16 + size;
  }
  ArenaRelease(arena);
  return sections;
}

}  // namespace

// The body of the crash test below, run by it in a fresh process of this test program (so that
// the data folders follow its environment); skipped in any other run.
TEST(AppStatusGridWindow, CrashButtonChildBody) {
  const char *crashes = getenv("ORLET_STATUS_GRID_CRASH_FOLDER");
  if (!crashes) GTEST_SKIP() << "run by CrashButtonEndsThroughTheCrashPathWithASealedReport";
  DisplayLock display_lock;
  OS_LNX_InstallCrashHandler();
  CrashReport_Install();
  OS_LNX_SetCrashReportFolder(Str8C(crashes));
  AppUnderTest app;
  if (!app.Started() || !app.FramesUntilMapped()) _exit(77);
  App_StatusGridModalOpen(Rect2F32{});
  Rect2F32 last = {};
  if (!app.FramesUntil([&] { return GridBoxAtRest("Crash##oa_meters_modal_crash", last); })) _exit(79);
  UI_Box *crash = GridBox("Crash##oa_meters_modal_crash");
  if (UI_BoxIsNil(crash)) _exit(78);
  xcb_connection_t *driver = DriverConnect();
  Rect2F32 window = OS_WindowRect(app_state->chrome->window);
  i32 x = (i32)(window.x0 + (crash->rect.x0 + crash->rect.x1) / 2), y = (i32)(window.y0 + (crash->rect.y0 + crash->rect.y1) / 2);
  // The pointer's move read, then the click's: the frame that reads the click crashes.
  FakeMotion(driver, x, y);
  app.FrameWithInput(driver);
  FakeButton(driver, 1, 1);
  FakeButton(driver, 1, 0);
  app.FrameWithInput(driver);
  _exit(3);
}

// The Crash button in a child process with the crash handler installed as the process entry
// installs it: the process ends through the crash path, which leaves one sealed report.
TEST(AppStatusGridWindow, CrashButtonEndsThroughTheCrashPathWithASealedReport) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_GE(sodium_init(), 0);
  u8 public_key[crypto_box_PUBLICKEYBYTES], secret_key[crypto_box_SECRETKEYBYTES];
  crypto_box_keypair(public_key, secret_key);
  TestTempFolder temp;
  std::string crashes = temp.Join("crashes"), xdg = temp.Join("xdg"), err = temp.Join("stderr");
  // The test key pair sits where the crash-report tool keeps it.
  std::string folder = xdg;
  mkdir(xdg.c_str(), 0700);
  for (const char *part : {"Kettleworth", "crash_report_tool", "local", "private_keys", "current"}) {
    folder += std::string("/") + part;
    mkdir(folder.c_str(), 0700);
  }
  ASSERT_TRUE(TestWriteFile(folder + "/public.key", std::string((char *)public_key, 32)));

  // The child takes the display lock itself.
  pid_t child = fork();
  if (child == 0) {
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    setenv("ORLET_STATUS_GRID_CRASH_FOLDER", crashes.c_str(), 1);
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    const char *argv[] = {"/proc/self/exe", "--gtest_filter=AppStatusGridWindow.CrashButtonChildBody", 0};
    execv(argv[0], (char **)argv);
    _exit(127);
  }
  ASSERT_GT(child, 0);
  int exit_code = app_test::WaitExit(child, 120000);
  std::string text = TestReadFile(err);
  if (exit_code == 77) GTEST_SKIP() << "no usable display in the child";
  ASSERT_EQ(exit_code, 1) << text;
  EXPECT_NE(text.find("crash requested from the status grid"), std::string::npos) << text;
  EXPECT_NE(text.find("An encrypted crash report was saved to:\n"), std::string::npos) << text;

  std::vector<std::string> reports;
  if (DIR *dir = opendir(crashes.c_str())) {
    while (dirent *entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 5 && name.substr(name.size() - 5) == ".encr") reports.push_back(name);
    }
    closedir(dir);
  }
  ASSERT_EQ(reports.size(), 1u);
  std::vector<std::pair<u32, std::string>> sections = OpenReport(TestReadFile(crashes + "/" + reports[0]), public_key, secret_key);
  std::string report_text;
  for (auto &s : sections) {
    if (s.first == CrashReportSectionKind_Text) report_text = s.second;
  }
  EXPECT_NE(report_text.find("failed in Meters_Crash"), std::string::npos) << report_text;
  EXPECT_NE(report_text.find("Expression: crash requested from the status grid"), std::string::npos) << report_text;
}
