// The workspace editor end to end on a display (Xvfb in the test script), driven with XTEST:
// the palette pane of the default workspace turned into a chart, made fluid and saved; user.oaw,
// read by
// the independent stdlib reader, holds the chart, and the program started next on the same
// data root shows it as tests/app/reference/editor_saved_chart_pane.rgbz does.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "app_open_support.h"
#include "app_test_support.h"
#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/workspace/editor/editor.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tests/app/app_reference_shot.h"
#include "tests/app/app_window_grab.h"
#include "tests/tw_wm/wm_display.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"

namespace app_editor_save_window_test {

using app_open_support::FixturePath;

std::string AsText(Str8 s) { return std::string((const char *)s.str, s.size); }

// The box of the current UI whose string is this or ends in '#' and this id.
UI_Box *FindBox(const std::string &id) {
  UI_State *ui = UI_StateGet();
  if (!ui) return &UI_NilBox;
  for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
    std::string s = AsText(b->string);
    if (s == id) return b;
    if (s.size() > id.size() && s.compare(s.size() - id.size(), id.size(), id) == 0 && s[s.size() - id.size() - 1] == '#') {
      return b;
    }
  }
  return &UI_NilBox;
}


// Channels that differ by more than the tolerance; all of them when the sizes differ.
size_t Differing(const app_test::RgbShot &a, const app_test::RgbShot &b, int tolerance) {
  if (a.width != b.width || a.height != b.height) return (size_t)-1;
  size_t count = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 1) count += abs((int)a.rgb[i] - (int)b.rgb[i]) > tolerance;
  return count;
}

// The artifact cache the decodes go through, ended after the application that pins its entries.
struct CacheScope {
  CacheScope() { AC_Init(); }
  ~CacheScope() { AC_Shutdown(); }
};

class AppEditorSave : public ::testing::Test {
 protected:
  xcb_connection_t *driver = nullptr;

  void SetUp() override {
    driver = getenv("DISPLAY") ? wm_display::DriverConnect() : nullptr;
    if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  }
  // Frames until the box is shown and stays in place from one frame to the next, any menu or
  // dialog faded in; the client point at its middle.
  Vec2F32 SteadyBoxCentre(app_test::AppUnderTest &app, const std::string &id) {
    Rect2F32 last = {};
    app.FramesUntil([&] {
      UI_State *ui = UI_StateGet();
      UI_Box *box = FindBox(id);
      bool steady = !UI_BoxIsNil(box) && memcmp(&box->rect, &last, sizeof(last)) == 0 &&
                    (!ui->ctx_menu_open || ui->ctx_menu_fade >= 0.99f) &&
                    (!ui->modal_active || ui->modal.fade >= 0.999f);
      last = UI_BoxIsNil(box) ? Rect2F32{} : box->rect;
      return steady;
    });
    UI_Box *box = FindBox(id);
    EXPECT_FALSE(UI_BoxIsNil(box)) << id;
    return Vec2F32{(box->rect.x0 + box->rect.x1) / 2, (box->rect.y0 + box->rect.y1) / 2};
  }
  // The pointer moved to the client point, and frames until the interface has it there.
  void PointerTo(app_test::AppUnderTest &app, Vec2F32 client) {
    Rect2F32 window = OS_WindowRect(app_state->chrome->window);
    i32 x = (i32)(window.x0 + client.x), y = (i32)(window.y0 + client.y);
    wm_display::FakeMotion(driver, x, y);
    app.FrameWithInput(driver);
    Vec2F32 want = {x - window.x0, y - window.y0};
    EXPECT_TRUE(app.FramesUntil([&] {
      Vec2F32 mouse = UI_StateGet()->mouse;
      return fabsf(mouse.x - want.x) < 1 && fabsf(mouse.y - want.y) < 1;
    })) << "the pointer was not seen at " << want.x << ", " << want.y;
  }
  // The left button pressed or released, and the frame that reads it.
  void Button(app_test::AppUnderTest &app, b32 press) {
    wm_display::FakeButton(driver, 1, press);
    app.FrameWithInput(driver);
  }
  // A left click with XTEST on the middle of the box, each step seen by a frame.
  void Click(app_test::AppUnderTest &app, const std::string &id) {
    Vec2F32 at = SteadyBoxCentre(app, id);
    if (HasFailure()) return;
    PointerTo(app, at);
    Button(app, 1);
    Button(app, 0);
  }
  // A left-button drag with XTEST from the middle of the box by dx pixels, each step seen by a
  // frame, then frames until the release is taken.
  void Drag(app_test::AppUnderTest &app, const std::string &id, i32 dx) {
    Vec2F32 at = SteadyBoxCentre(app, id);
    if (HasFailure()) return;
    PointerTo(app, at);
    Button(app, 1);
    EXPECT_TRUE(app.FramesUntil([] { return UI_StateGet()->active_key[0] != 0; })) << "the press was not seen";
    for (i32 step = 1; step <= 10; step += 1) PointerTo(app, Vec2F32{at.x + dx * step / 10.f, at.y});
    Button(app, 0);
    EXPECT_TRUE(app.FramesUntil([] { return UI_StateGet()->active_key[0] == 0; })) << "the release was not seen";
  }
};

TEST_F(AppEditorSave, APaletteTurnedChartIsSavedAndShownByTheNextStart) {
  wm_display::DisplayLock display_lock;
  std::string photo = FixturePath("photo.png");
  std::string root, folder;
  CacheScope cache;
  {
    // The next start must not hand its picture over to this instance: no instance lock here.
    app_test::AppUnderTest app({"--clean"}, false);
    ASSERT_TRUE(app.Started());
    ASSERT_TRUE(app.FramesUntilMapped());
    root = app.Root().Path();
    folder = AsText(app_state->workspaces->workspaces_folder);
    App_OpenPath(app_open_support::S8(photo));
    app_open_support::RunOpen();
    ASSERT_TRUE(app_state->document->has_image);

    WorkspaceEditor_Enter();
    ASSERT_EQ(app_state->workspaces->workspace_editor.editing, 1u);
    Click(app, "##oaw_pshell_palette");
    app.FramesUntil([] { return AsText(WorkspaceEditor_SelectedPaneName()) == "palette"; });
    EXPECT_EQ(AsText(WorkspaceEditor_SelectedPaneName()), "palette");
    Click(app, "oaw_pane_widget_type");
    Click(app, "Chart###oaw_pane_widget_type_5");
    // The item taken closes the menu.
    app.FramesUntil([] { return !UI_StateGet()->ctx_menu_open; });
    // The strip's fixed 48 px would leave the chart no room to draw: the pane turns fluid and
    // its splitter is dragged 200 px to the left.
    Click(app, "Fixed px###oaw_pane_size_mode");
    WorkspacePane *chart_pane = app_state->workspaces->workspace->last_pane;
    app.FramesUntil([&] { return chart_pane->size_mode == (u32)PaneSizeMode_Fluid; });
    EXPECT_EQ(chart_pane->size_mode, (u32)PaneSizeMode_Fluid);
    LayoutNode *root_node = app_state->workspaces->workspace->layout_root;
    LayoutNode *split = LayoutTree_FindParent(root_node, LayoutTree_FindPaneLeaf(root_node, chart_pane));
    ASSERT_NE(split, nullptr);
    f32 ratio = split->ratio;
    Drag(app, "###oaw_split_" + std::to_string(split->id), -200);
    EXPECT_LT(split->ratio, ratio - 0.2f);
    Click(app, "Save###oaw_edit_save");
    app.FramesUntil([] { return app_state->workspaces->workspace_editor.editing == 0; });
    EXPECT_EQ(app_state->workspaces->workspace_editor.editing, 0u);
    App_FlushPrefs(app_state);

    // The file as the independent reader sees it: the palette pane holds the chart.
    std::string command = "/usr/bin/python3 " ORLET_FIXTURES_DIR "/workspace/read_oaw.py '" + folder +
                          "/user.oaw' | /usr/bin/python3 -c 'import json, sys; d = json.load(sys.stdin); "
                          "print([(w[\"kind\"], w[\"params\"]) for p in d[\"panes\"] if p[\"name\"] == \"palette\" "
                          "for w in p[\"widgets\"]], d[\"title\"])'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    if (!fgets(line, sizeof(line), pipe)) line[0] = 0;
    pclose(pipe);
    EXPECT_EQ(std::string(line), "[(5, 'chart_kind=rgb;show_x=1;show_y=1')] User\n");

    // The next start on this data root, with the same picture.
    std::string runtime = root + "/runtime";
    pid_t pid = app_test::SpawnProgram(root, runtime, root, {photo});
    ASSERT_GT(pid, 0);
    xcb_window_t window = XCB_NONE;
    for (u64 end = OS_NowMicroseconds() + 60000000ull; !window && OS_NowMicroseconds() < end;) {
      usleep(50000);
      window = app_test::WindowOfProcess(driver, pid);
    }
    ASSERT_NE(window, (xcb_window_t)XCB_NONE);
    // The pointer rests in the screen's corner, away from every hover effect.
    wm_display::FakeMotion(driver, 1599, 999);

    const char *name = "editor_saved_chart_pane.rgbz";
    std::string reference_path = std::string(ORLET_APP_REFERENCE_DIR "/") + name;
    app_test::RgbShot reference = app_test::ReadRgbShot(reference_path);
    bool update = getenv("ORLET_UPDATE_APP_REFERENCE") != nullptr;
    app_test::RgbShot shot, last;
    // The picture arrives and the palette fades in over some frames: look until it matches (or,
    // when rewriting the reference, until two looks a second apart agree).
    for (u64 end = OS_NowMicroseconds() + 60000000ull; OS_NowMicroseconds() < end;) {
      usleep(update ? 1000000 : 200000);
      shot = app_test::GrabWindow(driver, window);
      if (update ? Differing(shot, last, 0) == 0 : Differing(shot, reference, 2) == 0) break;
      last = shot;
    }
    app_test::SendClose(driver, window);
    EXPECT_EQ(app_test::WaitExit(pid, 60000), 0);
    ASSERT_GT(shot.width, 0u);
    if (update) {
      ASSERT_TRUE(app_test::WriteRgbShot(reference_path, shot));
    } else {
      ASSERT_GT(reference.width, 0u) << "reference missing or damaged: " << reference_path;
      EXPECT_EQ(Differing(shot, reference, 2), 0u) << name;
    }
  }
}

}  // namespace app_editor_save_window_test
