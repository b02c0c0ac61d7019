// The viewport tools on a real window (Xvfb, lavapipe) against committed reference pictures: a
// fixed picture with the grid, the rule of thirds and the golden spiral from each corner, a
// navigator beside a zoomed view, and the animation toolbar of the tagged sprite; and no pixel
// read out while another window covers the pointer.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app_frames.h"
#include "apps/orlet/app.h"
#include "apps/orlet/document/animation.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "test_temp_folder.h"
#include "tests/app/app_bare_viewport.h"
#include "tests/app/app_open_support.h"
#include "tests/app/app_reference_shot.h"
#include "tests/tw_wm/wm_display.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"
#include <string>

namespace app_view_tools_window_test {
using namespace wm_display;

const i32 kW = 320, kH = 200;

class AppViewToolsWindow : public ::testing::Test {
 protected:
  xcb_connection_t *driver = 0;
  DisplayLock *lock = 0;
  Arena *arena = 0;
  TestTempFolder *root = 0;
  std::vector<u8> picture = std::vector<u8>((size_t)kW * kH * 4);

  void SetUp() override {
    driver = DriverConnect();
    if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    lock = new DisplayLock;
    root = new TestTempFolder;
    setenv("TOLVAN_WORKBENCH_ROOT", root->Path().c_str(), 1);
    OS_WM_Init();
    ASSERT_TRUE(OS_WM_Available());
    GPU_Init();
    FNT_Init();
    AC_Init();
    arena = ArenaAllocDefault();
    Str8List args = {};
    Str8ListPush(arena, &args, Str8Lit("orlet"));
    Str8ListPush(arena, &args, Str8Lit("--clean"));
    CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);
    App_OpenRecordReset();
    App_Init(&cmd_line, 0);
    ASSERT_NE(app_state, nullptr);
    ASSERT_NE(app_state->chrome->window, nullptr);
    app_test::BareViewports(app_state->workspaces->workspace);
    // Dark and light bands, so that the guides' shadows show on both.
    for (i32 y = 0; y < kH; y += 1) {
      for (i32 x = 0; x < kW; x += 1) {
        u8 *p = &picture[4 * ((size_t)y * kW + x)];
        p[0] = (u8)(x * 255 / kW), p[1] = (u8)(((x / 40 + y / 40) & 1) ? 200 : 40), p[2] = (u8)(y * 255 / kH), p[3] = 255;
      }
    }
  }
  void TearDown() override {
    if (!driver) return;
    if (app_state) App_Shutdown(0);
    FNT_Shutdown();
    GPU_Shutdown();
    OS_WM_Shutdown();
    ArenaRelease(arena);
    unsetenv("TOLVAN_WORKBENCH_ROOT");
    app_lifecycle = AppLifecycle{};
    delete root;
    delete lock;
  }
  void Frames(u32 count) {
    for (u32 i = 0; i < count; i += 1) {
      app_lifecycle.run_loop.frame_requested = 1;
      FNT_BeginFrame();
      App_Frame();
      usleep(10000);
    }
  }
  template <class Done>
  bool FramesUntil(Done done) {
    return app_test::FramesUntilWith([&] { Frames(1); }, done);
  }
  // The frame that reads everything the driver has sent so far (XTEST input included).
  void FrameWithInput(void) {
    InputDelivered(driver);
    Frames(1);
  }
  // True when the last frame asked for no further one: no animation runs, nothing waits for the
  // next frame.
  static bool Settled(void) { return app_test::Settled(); }
  // Frames, once the input sent so far is there to read, until one asks for no other: what the
  // last one shows has settled (the view fitted, no fade under way).
  bool FramesUntilSettled(void) {
    InputDelivered(driver);
    return FramesUntil([] { return Settled(); });
  }
  void Install(void) {
    RasterImage image = {};
    image.pixels = picture.data();
    image.size = picture.size();
    image.width = kW;
    image.height = kH;
    image.channels = 4;
    image.format = RasterFormat_Png;
    image.frame_count = 1;
    ASSERT_TRUE(App_InstallImage(app_state->arena, Str8Lit("/pictures/guides.png"), Str8{}, &image, 0));
    app_state->document->image_path = Str8Lit("/pictures/guides.png");
  }
  ImageView *Viewport(void) { return ImageView_FindOrCreate(Str8Lit("###ImageView_viewport")); }
  GPU_Pixels Shot(void) { return GPU_WindowReadLastFrame(arena, app_state->chrome->gpu_window); }
  // Away from the window, so that no hover shows.
  void PointerAway(void) {
    Rect2F32 w = OS_WindowRect(app_state->chrome->window);
    FakeMotion(driver, (i32)w.x0 - 50, (i32)w.y0 - 50);
  }
};

UI_Box *FindSuffix(const char *suffix) {
  UI_State *ui = UI_StateGet();
  std::string want = suffix;
  for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
    std::string s((const char *)b->string.str, b->string.size);
    if (s.size() >= want.size() && s.compare(s.size() - want.size(), want.size(), want) == 0) return b;
  }
  return &UI_NilBox;
}

// Layers > Overlays is a menu like the Layers level: rows of one height stacked inside the
// panel, each check mark centred in its row, and the last row reachable with a click.
TEST_F(AppViewToolsWindow, TheOverlaysLevelIsLaidOutAsAMenu) {
  Frames(1);
  Install();
  PointerAway();
  ASSERT_TRUE(FramesUntilSettled());
  Rect2F32 w = OS_WindowRect(app_state->chrome->window);
  auto click = [&](const std::string &suffix) {
    UI_Box *b = FindSuffix(suffix.c_str());
    ASSERT_FALSE(UI_BoxIsNil(b)) << suffix;
    FakeMotion(driver, (i32)(w.x0 + (b->rect.x0 + b->rect.x1) / 2), (i32)(w.y0 + (b->rect.y0 + b->rect.y1) / 2));
    FrameWithInput();
    FakeButton(driver, 1, 1);
    FrameWithInput();
    FakeButton(driver, 1, 0);
    ASSERT_TRUE(FramesUntilSettled()) << suffix;
  };
  const std::string view = "###ImageView_viewport";
  click("layers_" + view);
  click("oa_guide_overlays_" + view);
  Rect2F32 panel = UI_StateGet()->ctx_menu_root->rect;
  UI_Box *back = FindSuffix(("oa_guide_overlays_back_" + view).c_str());
  ASSERT_FALSE(UI_BoxIsNil(back));
  f32 row_h = back->rect.y1 - back->rect.y0;
  f32 y = back->rect.y1;
  for (const char *guide : {"grid", "thirds", "golden"}) {
    SCOPED_TRACE(guide);
    UI_Box *row = FindSuffix(("oa_guide_" + std::string(guide) + "_" + view).c_str());
    UI_Box *mark = FindSuffix(("oa_guide_mark_" + std::string(guide) + "_" + view).c_str());
    ASSERT_FALSE(UI_BoxIsNil(row));
    ASSERT_FALSE(UI_BoxIsNil(mark));
    EXPECT_NEAR(row->rect.y1 - row->rect.y0, row_h, 0.5f);
    EXPECT_NEAR(row->rect.y0, y, 0.5f);
    y = row->rect.y1;
    EXPECT_LE(row->rect.y1, panel.y1);
    EXPECT_GE(mark->rect.x0, panel.x0);
    EXPECT_LE(mark->rect.x1, panel.x1);
    EXPECT_NEAR((mark->rect.y0 + mark->rect.y1) / 2, (row->rect.y0 + row->rect.y1) / 2, 1.0f);
  }
  EXPECT_FALSE(Viewport()->golden_shown);
  click("oa_guide_golden_" + view);
  EXPECT_TRUE(Viewport()->golden_shown);
}

TEST_F(AppViewToolsWindow, GuidesFromEachCornerMatchTheirReferences) {
  Frames(1);
  Install();
  PointerAway();
  ASSERT_TRUE(FramesUntilSettled());
  const char *names[4] = {"guides_corner_top_left.rgbz", "guides_corner_top_right.rgbz", "guides_corner_bottom_right.rgbz",
                          "guides_corner_bottom_left.rgbz"};
  for (u8 corner = 0; corner < 4; corner += 1) {
    ImageView *view = Viewport();
    // The grid and the thirds once; each corner's spiral on its own picture.
    view->grid_shown = corner == 0;
    view->grid_divisions = 6;
    view->thirds_shown = corner == 0;
    view->golden_shown = 1;
    view->golden_corner = corner;
    view->guide_colours_set = 1;
    f32 grid[3] = {0, 0, 1}, thirds[3] = {0.6f, 0.9f, 0.5f}, golden[3] = {0.12f, 1, 1};
    memcpy(view->grid_colour, grid, sizeof(grid));
    memcpy(view->thirds_colour, thirds, sizeof(thirds));
    memcpy(view->golden_colour, golden, sizeof(golden));
    ASSERT_TRUE(FramesUntilSettled());
    app_test::ExpectFrameMatchesReference(Shot(), names[corner]);
  }
}

// The viewport with its rulers reads out the pixel under the pointer only while the pointer is
// over the window: a window above it, where the pointer rests, takes the crosshair and the
// read-outs away, though the display still answers with a point over the image.
TEST_F(AppViewToolsWindow, APointerOverAWindowAboveTheViewReadsOutNoPixel) {
  Workspace *ws = app_state->workspaces->workspace;
  ASSERT_NE(ws, nullptr);
  for (WorkspacePane *pane = ws->first_pane; pane; pane = pane->next) {
    for (WorkspaceWidget *w = pane->first_widget; w; w = w->next) {
      if (w->kind == WidgetKind_Viewport) w->params = Params_Set(ws->arena, w->params, Str8Lit("rulers"), Str8Lit("1"));
    }
  }
  Frames(1);
  Install();
  PointerAway();
  ASSERT_TRUE(FramesUntilSettled());
  const f32 *c = Viewport()->canvas_rect;
  Rect2F32 w = OS_WindowRect(app_state->chrome->window);
  i32 x = (i32)(w.x0 + (c[0] + c[2]) / 2), y = (i32)(w.y0 + (c[1] + c[3]) / 2);
  FakeMotion(driver, x, y);
  InputDelivered(driver);
  FramesUntil([] { return app_state->view->hovered_pixel_valid != 0; });
  EXPECT_TRUE(app_state->view->hovered_pixel_valid);

  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  xcb_window_t cover = xcb_generate_id(driver);
  u32 override_redirect = 1;
  xcb_create_window(driver, XCB_COPY_FROM_PARENT, cover, screen->root, (i16)(x - 40), (i16)(y - 30), 80, 60, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
  xcb_map_window(driver, cover);
  // The pointer's leaving, which the map causes, is there to read.
  InputDelivered(driver);
  FramesUntil([] { return !app_state->view->hovered_pixel_valid && !app_state->view->pointer_over_image; });
  EXPECT_FALSE(app_state->view->hovered_pixel_valid) << "covered";
  EXPECT_FALSE(app_state->view->pointer_over_image) << "covered";

  xcb_unmap_window(driver, cover);
  InputDelivered(driver);
  FramesUntil([] { return app_state->view->hovered_pixel_valid != 0; });
  EXPECT_TRUE(app_state->view->hovered_pixel_valid) << "uncovered";
  xcb_destroy_window(driver, cover);
  Sync(driver);
  PointerAway();
}

TEST_F(AppViewToolsWindow, ANavigatorOutlinesWhatTheZoomedViewShows) {
  Workspace *ws = app_state->workspaces->workspace;
  ASSERT_NE(ws, nullptr);
  // The fields pane holds the navigator instead of its fields.
  WorkspacePane *fields = 0;
  for (WorkspacePane *pane = ws->first_pane; pane; pane = pane->next) {
    if (pane->kind == PaneKind_Fields) fields = pane;
  }
  ASSERT_NE(fields, nullptr);
  fields->kind = PaneKind_Fill;
  fields->first_widget = fields->last_widget = 0;
  fields->widget_count = 0;
  ASSERT_NE(Pane_AddWidget(ws, fields, WidgetKind_ViewportBasic, Str8Lit("nav"), 0, 0, 1, 1, Str8Lit("zoom=0")), nullptr);
  Frames(1);
  Install();
  PointerAway();
  ASSERT_TRUE(FramesUntilSettled());
  ImageView *view = Viewport();
  view->state.zoom = 3;
  view->state.pan[0] = 60;
  view->state.pan[1] = -30;
  view->fit_pending = view->centre_pending = 0;
  ASSERT_TRUE(FramesUntilSettled());
  app_test::ExpectFrameMatchesReference(Shot(), "navigator_beside_zoomed_view.rgbz");
}

TEST_F(AppViewToolsWindow, TheAnimationToolbarOfATaggedSprite) {
  Frames(1);
  App_OpenPath(app_open_support::S8(std::string(ORLET_FIXTURES_DIR) + "/aseprite/tags.aseprite"));
  app_open_support::RunOpen();
  ASSERT_TRUE(App_AnimIsActive());
  App_AnimTagSelect(AsepritePlay_SelectedTag, 1);
  app_state->document->playing = 0;
  app_state->document->image_path = Str8Lit("/pictures/tags.aseprite");
  PointerAway();
  ASSERT_TRUE(FramesUntilSettled());
  app_test::ExpectFrameMatchesReference(Shot(), "animation_toolbar_tag_mode.rgbz");
}

}  // namespace app_view_tools_window_test
