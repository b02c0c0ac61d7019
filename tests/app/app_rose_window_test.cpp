// The colour rose with its dials on a real window (lavapipe on Xvfb), in a workspace of one rose
// pane, for the seven-colour palette of the raster model (tests/fixtures/rose): dither off and on
// against reference pictures, and the disc's inside, dither off, against the stdlib-Python model
// of the raster run at the side the window shows.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "app_open_support.h"
#include "app_test_support.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/palette/rose_widget.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tests/app/app_reference_shot.h"
#include "tests/tw_wm/wm_display.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_color/color_spaces.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"

namespace app_rose_window_test {
using namespace app_test;
using namespace wm_display;

#include "tests/fixtures/rose/rose_model.inc"

struct CacheScope {
  CacheScope() { AC_Init(); }
  ~CacheScope() { AC_Shutdown(); }
};

static UI_Box *RoseBox(void) {
  UI_State *ui = UI_StateGet();
  for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
    if (b->custom_draw == (UI_BoxCustomDrawFn *)Rose_DrawTexture) return b;
  }
  return &UI_NilBox;
}

// The model's characters for the seven colours at this side and chroma; empty on failure.
static std::string ModelRaster(u32 size, f32 chroma) {
  char command[512];
  snprintf(command, sizeof(command), "/usr/bin/python3 %s/rose/make_rose_model.py 7 %u %.9g", ORLET_FIXTURES_DIR, size,
           (double)chroma);
  FILE *pipe = popen(command, "r");
  if (!pipe) return std::string();
  std::string out;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
  return pclose(pipe) == 0 && out.size() == (size_t)size * size ? out : std::string();
}

TEST(AppRoseWindow, RoseWithDialsMatchesItsReferencesAndTheRasterModel) {
  DisplayLock display_lock;
  CacheScope cache;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  xcb_connection_t *driver = DriverConnect();
  ASSERT_NE(driver, nullptr);
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  FakeMotion(driver, screen->width_in_pixels - 2, screen->height_in_pixels - 2);
  InputDelivered(driver);
  ASSERT_TRUE(app.FramesUntilMapped());

  // An image for the rose to show the palette of; the palette is then the model's.
  App_OpenPath(app_open_support::S8(app_open_support::FixturePath("photo.png")));
  app_open_support::RunOpen();
  app.FramesUntil([] { return !app_state->document->open_pending && app_state->palette->marker_count > 0; });
  ASSERT_TRUE(app_state->document->has_image);
  Workspace *ws = Workspace_New(app_state->workspaces->workspace_arena, Str8Lit("rose"), Str8Lit("Rose"));
  WorkspacePane *pane = Workspace_AddPane(ws, Str8Lit("rose"), 1);
  pane->kind = PaneKind_Fill;
  ASSERT_NE(Pane_AddWidget(ws, pane, WidgetKind_Rose, Str8Lit("rose"), 0, 0, 1, 1, Str8Zero()), nullptr);
  WorkspacePane *panes[1] = {pane};
  ws->layout_root = LayoutTree_BuildEven(ws, panes, 1);
  LayoutTree_Refresh(ws);
  app_state->workspaces->workspace = ws;
  app_state->palette->marker_count = 7;
  for (u32 i = 0; i < 7; i += 1) app_state->palette->marker_colors[i] = rose_model_palette_7[i];
  app_state->palette->palette_generation += 1;

  struct Shot {
    f32 dither;
    const char *reference;
  } shots[] = {{0, "rose_dials_dither_off.rgbz"}, {0.1f, "rose_dials_dither_on.rgbz"}};
  for (const Shot &shot : shots) {
    SCOPED_TRACE(shot.reference);
    rose_settings = RoseSettings{0.1f, shot.dither, 0, 0, 0, 0, 0, 0, 0, 0};
    // The frame at rest with the new settings and palette.
    ASSERT_TRUE(app.FramesUntilSettled());
    ASSERT_NE(RoseRasterCurrent, nullptr);
    ASSERT_TRUE(RoseRasterCurrent->valid);
    EXPECT_EQ(RoseRasterCurrent->dither_on, shot.dither > 0 ? 1u : 0u);
    GPU_Pixels pixels = GPU_WindowReadLastFrame(app.arena(), app_state->chrome->gpu_window);
    ExpectFrameMatchesReference(pixels, shot.reference, 2);
    if (shot.dither > 0) continue;

    // The disc's inside against the model: every pixel whose raster pixel and its eight
    // neighbours take one colour in the model (sampling between pixels cannot change it), away
    // from the rim's soft edge.
    UI_Box *box = RoseBox();
    ASSERT_FALSE(UI_BoxIsNil(box));
    f32 w = box->rect.x1 - box->rect.x0, h = box->rect.y1 - box->rect.y0, s = Min(w, h);
    f32 x0 = box->rect.x0 + (w - s) / 2, y0 = box->rect.y0 + (h - s) / 2;
    u32 size = RoseRasterCurrent->size;
    EXPECT_LE(fabsf((f32)size - s), 1.f) << "a raster of the side shown";
    std::string model = ModelRaster(size, RoseRasterCurrent->chroma);
    ASSERT_FALSE(model.empty()) << "the raster model did not run";
    u8 expected[7][3];
    for (u32 i = 0; i < 7; i += 1) {
      f32 in[3] = {rose_model_palette_7[i].x, rose_model_palette_7[i].y, rose_model_palette_7[i].z}, srgb[3];
      SrgbFromLinearRgb(srgb, in);
      for (u32 c = 0; c < 3; c += 1) expected[i][c] = (u8)floorf(Min(Max(srgb[c], 0.f), 1.f) * 255.0f + 0.5f);
    }
    f32 centre = ((f32)size - 1) / 2, radius = (f32)size / 2 - 0.5f;
    u32 checked = 0, inside = 0, differing = 0;
    for (i32 y = (i32)floorf(y0); y < (i32)ceilf(y0 + s); y += 1) {
      for (i32 x = (i32)floorf(x0); x < (i32)ceilf(x0 + s); x += 1) {
        i32 i = (i32)floorf(((f32)x + 0.5f - x0) * (f32)size / s), j = (i32)floorf(((f32)y + 0.5f - y0) * (f32)size / s);
        if (i < 1 || j < 1 || i >= (i32)size - 1 || j >= (i32)size - 1) continue;
        f32 dx = (f32)i - centre, dy = (f32)j - centre;
        if (sqrtf(dx * dx + dy * dy) > radius - 3) continue;
        inside += 1;
        char k = model[(size_t)j * size + i];
        b32 uniform = k >= 'A' && k < 'A' + 7;
        for (i32 v = -1; v <= 1 && uniform; v += 1) {
          for (i32 u = -1; u <= 1; u += 1) uniform &= model[(size_t)(j + v) * size + (i + u)] == k;
        }
        if (!uniform) continue;
        checked += 1;
        const u8 *p = pixels.rgba + ((size_t)y * pixels.width + x) * 4;
        const u8 *e = expected[k - 'A'];
        b32 same = 1;
        for (u32 c = 0; c < 3; c += 1) same &= abs((int)p[c] - (int)e[c]) <= 2;
        if (!same && differing++ < 5) {
          ADD_FAILURE() << "(" << x << ", " << y << ") is " << (int)p[0] << " " << (int)p[1] << " " << (int)p[2]
                        << ", the model's colour " << k << " is " << (int)e[0] << " " << (int)e[1] << " " << (int)e[2];
        }
      }
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(checked, inside * 9 / 10) << "most of the disc lies inside one colour's area";
  }
  rose_settings = RoseSettings{0.1f, 0.04f, 0, 0, 0, 0, 0, 0, 0, 0};
}

}  // namespace app_rose_window_test
