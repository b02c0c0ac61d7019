// The application frame showing an image on a real window (Xvfb in the test script), installed
// the way the decode path installs one, in the default workspace's viewport pane (a bare view,
// without the inspector's rulers and crosshair over the compared pixels): at zoom 1
// centred with the texture's values on screen, dragged with XTEST by exactly the pointer's
// travel, zoomed by three wheel notches about the pointer with bilinear pixels, a photo larger
// than the pane fitted and centred, and the panes beside it (fields, the 48-px palette pane).
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app_frames.h"
#include "apps/orlet/app.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/driver.h"
#include "apps/orlet/palette/job.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "apps/orlet/workspace/model/params.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "test_temp_folder.h"
#include "tests/app/app_bare_viewport.h"
#include "tests/app/app_reference_shot.h"
#include "tests/tw_wm/wm_display.h"
#include "tw_base/arena.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/widgets/ui_bitmap_view.h"

namespace app_frame_view_test {
using namespace wm_display;

const i32 kW = 64, kH = 48;
// The title bar's and the status bar's height at font 16: 2.725 bar units of 14 px.
const f32 kBar = 2.725f * 14;

// An opaque picture with smooth ramps and sharp edges, so that both a shift and the filter show.
static void MakePicture(u8 *rgba) {
  for (i32 y = 0; y < kH; y += 1) {
    for (i32 x = 0; x < kW; x += 1) {
      u8 *p = rgba + 4 * (y * kW + x);
      p[0] = (u8)(x * 4);
      p[1] = (u8)(y * 5);
      p[2] = ((x / 8 + y / 8) & 1) ? 220 : 30;
      p[3] = 255;
    }
  }
}

class AppFrameView : public ::testing::Test {
 protected:
  xcb_connection_t *driver = 0;
  DisplayLock *lock = 0;
  Arena *arena = 0;
  TestTempFolder *root = 0;
  u8 picture[kW * kH * 4];
  // A large photo's pixels, which the palette's worker may read until TearDown.
  std::vector<u8> photo;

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
    MakePicture(picture);
    // The pointer off the window, wherever the test before left it: no hover or tooltip shows
    // until a test moves it.
    PointerTo(-50, -50);
  }
  void TearDown() override {
    if (!driver) return;
    if (app_state) {
      // The palette's worker reads the test's pixels, which stay until it has ended (the shutdown
      // waits for it only so long).
      u64 end = OS_NowMicroseconds() + 60000000;
      while (App_PaletteWorkerRuns() && OS_NowMicroseconds() < end) usleep(1000);
      if (app_state->document->image_texture) GPU_TextureRelease(app_state->document->image_texture);
      app_state->document->image_texture = 0;
      App_Shutdown(0);
    }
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
  // last one shows has settled (the view fitted, no fade or zoom under way).
  bool FramesUntilSettled(void) {
    InputDelivered(driver);
    return FramesUntil([] { return Settled(); });
  }
  // What the decode path does once a texture is there.
  void Install(i32 w, i32 h, const u8 *pixels) {
    GPU_Texture old = app_state->document->image_texture;
    app_state->document->image_texture = GPU_TextureAlloc((u64)(u32)w | ((u64)(u32)h << 32), pixels, 0, 0, GPU_Format_R8G8B8A8_UNORM);
    ASSERT_NE(app_state->document->image_texture, 0u);
    if (old) GPU_TextureRelease(old);
    i32 ow = app_state->document->image_width, oh = app_state->document->image_height;
    app_state->document->image_width = w, app_state->document->image_height = h;
    app_state->document->has_image = 1;
    // What the install of the RGB picture_64x48.png sets, so the program's own window matches.
    app_state->document->channels = 3;
    // The status bar shows the file name that the program started with the picture shows.
    app_state->document->image_path = Str8Lit("/pictures/picture.png");
    ImageView_ResetAll(0, ow, oh, w, h);
    // The pixels go to the palette driver and the pixel-art score as the install hands them on.
    App_SetPaletteSource((u8 *)pixels, w, h);
    App_UpdatePixelArtScore(pixels, w, h);
    ImageView_SetSmoothingAll();
  }
  // Frames until the palette of the pixels handed over has been made and has faded in, and the
  // frame asks for no other, as the program shows it once idle.
  void SettlePalette(void) {
    InputDelivered(driver);
    EXPECT_TRUE(FramesUntil([] {
      AppPaletteState *palette = app_state->palette;
      return palette->palette_done_for == palette->palette_source_serial && !App_PaletteWantsFrame() && Settled();
    }));
    EXPECT_FALSE(App_PaletteWantsFrame());
  }
  // The default workspace's viewport widget is named "viewport".
  ImageView *ViewRecord(void) { return ImageView_FindOrCreate(Str8Lit("###ImageView_viewport")); }
  ImageViewState *View(void) { return &ViewRecord()->state; }
  Rect2F32 Canvas(void) {
    ImageView *v = ViewRecord();
    return Rect2F32{v->canvas_rect[0], v->canvas_rect[1], v->canvas_rect[2], v->canvas_rect[3]};
  }
  Rect2F32 ImageRect(void) {
    Rect2F32 r;
    ImageViewState *s = View();
    return *UI_BitmapScreenRect(&r, s->pan[0], s->pan[1], s->zoom, Canvas(), kW, kH);
  }
  // The viewport toolbar under the canvas, which ends the pane.
  Rect2F32 Toolbar(void) {
    UI_Box *root = UI_StateGet()->root;
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      if (Str8Match(b->string, Str8Lit("##oa_vp_zoom_bar_###ImageView_viewport"), 0)) return b->rect;
    }
    return Rect2F32{};
  }
  GPU_Pixels Shot(void) {
    GPU_Pixels p = GPU_WindowReadLastFrame(arena, app_state->chrome->gpu_window);
    EXPECT_NE(p.rgba, nullptr);
    return p;
  }
  // Largest channel difference between the screen at (x0, y0) and the picture, pixel for pixel.
  i32 MaxDiffAt(GPU_Pixels shot, i32 x0, i32 y0) {
    i32 worst = 0;
    for (i32 y = 0; y < kH; y += 1) {
      for (i32 x = 0; x < kW; x += 1) {
        const u8 *s = shot.rgba + 4 * ((u64)(y0 + y) * shot.width + (x0 + x));
        const u8 *p = picture + 4 * (y * kW + x);
        for (int c = 0; c < 3; c += 1) worst = std::max(worst, abs((int)s[c] - (int)p[c]));
      }
    }
    return worst;
  }
  void PointerTo(f32 x, f32 y) {
    Rect2F32 w = OS_WindowRect(app_state->chrome->window);
    FakeMotion(driver, (i32)w.x0 + (i32)x, (i32)w.y0 + (i32)y);
  }
};

TEST_F(AppFrameView, ImageAtZoomOneCentredDraggedAndWheelZoomed) {
  Frames(1);
  ASSERT_TRUE(app_state->chrome->window_shown);
  Install(kW, kH, picture);
  // The pane's view is made at the first host frame and fits once its canvas is stable.
  ASSERT_TRUE(FramesUntilSettled());
  ImageViewState *s = View();
  EXPECT_FLOAT_EQ(s->zoom, 1);
  Rect2F32 canvas = Canvas();
  // The viewport pane: 0.72 of the window less half the splitter, the height between the title
  // bar and the status bar.
  EXPECT_EQ(canvas.x0, 0);
  EXPECT_NEAR(canvas.x1 - canvas.x0, 1200 * 0.72f - 2.5f, 1);  // whole pixels
  EXPECT_FLOAT_EQ(canvas.y0, floorf(kBar));
  // The canvas ends at the viewport toolbar (bar height 28 and 0.7 font sizes), the pane at the
  // status bar.
  Rect2F32 toolbar = Toolbar();
  EXPECT_FLOAT_EQ(canvas.y1, toolbar.y0);
  EXPECT_NEAR(toolbar.y1 - toolbar.y0, 28 + 0.7f * 16, 1);
  EXPECT_FLOAT_EQ(toolbar.y1, floorf(800 - kBar));
  f32 cx = (canvas.x0 + canvas.x1) / 2;
  Rect2F32 r = ImageRect();
  EXPECT_NEAR(r.x0, cx - kW / 2, 1);
  EXPECT_FLOAT_EQ(r.y0, floorf((canvas.y0 + canvas.y1) / 2 - kH / 2 + 0.5f));
  GPU_Pixels shot = Shot();
  ASSERT_NE(shot.rgba, nullptr);
  EXPECT_LE(MaxDiffAt(shot, (i32)r.x0, (i32)r.y0), 1);

  // Drag by (30, 20) with the left button: the same pixels, exactly that far.
  xcb_set_input_focus(driver, XCB_INPUT_FOCUS_POINTER_ROOT, (xcb_window_t)app_state->chrome->window->native_window, XCB_CURRENT_TIME);
  Sync(driver);
  PointerTo(cx, 400);
  FrameWithInput();
  FakeButton(driver, 1, 1);
  FrameWithInput();
  PointerTo(cx + 15, 410);
  FrameWithInput();
  PointerTo(cx + 30, 420);
  FrameWithInput();
  FakeButton(driver, 1, 0);
  ASSERT_TRUE(FramesUntilSettled());
  Rect2F32 moved = ImageRect();
  EXPECT_FLOAT_EQ(moved.x0, r.x0 + 30);
  EXPECT_FLOAT_EQ(moved.y0, r.y0 + 20);
  shot = Shot();
  EXPECT_LE(MaxDiffAt(shot, (i32)r.x0 + 30, (i32)r.y0 + 20), 1);

  // Three notches away from the user over a point of the image.
  Vec2F32 at = {moved.x0 + 20, moved.y0 + 10};
  PointerTo(at.x, at.y);
  ASSERT_TRUE(FramesUntilSettled());
  f32 ix = (at.x - cx) / s->zoom + s->pan[0];
  for (u32 i = 0; i < 3; i += 1) {
    FakeButton(driver, 4, 1);
    FakeButton(driver, 4, 0);
    FrameWithInput();
  }
  ASSERT_TRUE(FramesUntilSettled());
  f32 z = powf(1 + 4 / 30.f, 3);
  EXPECT_NEAR(s->zoom, z, 1e-4);
  EXPECT_NEAR((at.x - cx) / s->zoom + s->pan[0], ix, 1e-3);
  Rect2F32 big = ImageRect();
  EXPECT_NEAR(big.x1 - big.x0, roundf(kW * z), 0.01);
  shot = Shot();
  // The screen against a bilinear resize of the picture over the predicted rectangle.
  f64 total = 0;
  u64 count = 0;
  for (i32 y = (i32)big.y0 + 1; y < (i32)big.y1 - 1; y += 1) {
    for (i32 x = (i32)big.x0 + 1; x < (i32)big.x1 - 1; x += 1) {
      f32 u = (x + 0.5f - big.x0) / (big.x1 - big.x0) * kW - 0.5f;
      f32 v = (y + 0.5f - big.y0) / (big.y1 - big.y0) * kH - 0.5f;
      i32 u0 = (i32)floorf(u), v0 = (i32)floorf(v);
      f32 fu = u - u0, fv = v - v0;
      auto texel = [&](i32 tx, i32 ty, int c) {
        tx = std::min(std::max(tx, 0), kW - 1);
        ty = std::min(std::max(ty, 0), kH - 1);
        return (f32)picture[4 * (ty * kW + tx) + c];
      };
      const u8 *px = shot.rgba + 4 * ((u64)y * shot.width + x);
      for (int c = 0; c < 3; c += 1) {
        f32 want = (texel(u0, v0, c) * (1 - fu) + texel(u0 + 1, v0, c) * fu) * (1 - fv) +
                   (texel(u0, v0 + 1, c) * (1 - fu) + texel(u0 + 1, v0 + 1, c) * fu) * fv;
        total += fabs(px[c] - want);
        count += 1;
      }
    }
  }
  ASSERT_GT(count, 0u);
  RecordProperty("mean_difference", std::to_string(total / count));
  EXPECT_LE(total / count, 2.0);
}

TEST_F(AppFrameView, LargePhotoIsFittedAndCentred) {
  Frames(2);
  photo.assign((u64)1920 * 1080 * 4, 128);
  for (u64 i = 3; i < photo.size(); i += 4) photo[i] = 255;
  Install(1920, 1080, photo.data());
  ASSERT_TRUE(FramesUntilSettled());
  ImageViewState *s = View();
  Rect2F32 canvas = Canvas();
  f32 ratio = std::min((canvas.x1 - canvas.x0) / 1920, (canvas.y1 - canvas.y0) / 1080);
  EXPECT_NEAR(s->zoom, 0.98f * ratio, 1e-5);
  EXPECT_FLOAT_EQ(s->pan[0], 0);
  EXPECT_FLOAT_EQ(s->pan[1], 0);
  Rect2F32 r;
  UI_BitmapScreenRect(&r, s->pan[0], s->pan[1], s->zoom, canvas, 1920, 1080);
  EXPECT_NEAR((r.x0 + r.x1) / 2, (canvas.x0 + canvas.x1) / 2, 0.5);
  EXPECT_NEAR((r.y0 + r.y1) / 2, (canvas.y0 + canvas.y1) / 2, 0.5);
  // Grey inside the rectangle, the background outside.
  GPU_Pixels shot = Shot();
  ASSERT_NE(shot.rgba, nullptr);
  i32 mid = (i32)((canvas.x0 + canvas.x1) / 2);
  const u8 *inside = shot.rgba + 4 * ((u64)400 * shot.width + mid);
  EXPECT_NEAR(inside[0], 128, 1);
  const u8 *outside = shot.rgba + 4 * ((u64)((i32)r.y0 - 3) * shot.width + mid);
  EXPECT_GT(abs((int)outside[0] - 128) + abs((int)outside[2] - 128), 6);
}

// At start-up the pane's canvas takes several layouts to reach its size; the frame that first has
// the texture already shows the picture fitted, and the frames after it draw the same pixels.
TEST_F(AppFrameView, FirstFrameWithTheImageShowsItAsLaterFramesDo) {
  Frames(1);
  photo.assign((u64)1920 * 1080 * 4, 0);
  for (u64 i = 0; i < photo.size() / 4; i += 1) {
    u64 x = i % 1920, y = i / 1920;
    u8 *p = &photo[4 * i];
    p[0] = (u8)(x / 8), p[1] = (u8)(y / 5), p[2] = ((x / 64 + y / 64) & 1) ? 200 : 40, p[3] = 255;
  }
  Install(1920, 1080, photo.data());
  Frames(1);
  ImageView *view = ViewRecord();
  EXPECT_EQ(view->drawn_frame, (u32)app_state->frame_counter);
  EXPECT_FALSE(view->fit_pending);
  EXPECT_FALSE(view->centre_pending);
  EXPECT_FALSE(view->state.frozen);
  Rect2F32 canvas = Canvas();
  ASSERT_GT(canvas.x1 - canvas.x0, 100);
  f32 zoom = view->state.zoom;
  EXPECT_NEAR(zoom, 0.98f * std::min((canvas.x1 - canvas.x0) / 1920, (canvas.y1 - canvas.y0) / 1080), 1e-5);
  GPU_Pixels first = Shot();
  ASSERT_NE(first.rgba, nullptr);
  std::vector<u8> first_pixels(first.rgba, first.rgba + (u64)first.width * first.height * 4);

  // The frames after it, until one asks for no other.
  ASSERT_TRUE(FramesUntilSettled());
  EXPECT_EQ(view->state.zoom, zoom);
  Rect2F32 later_canvas = Canvas();
  EXPECT_EQ(later_canvas.x0, canvas.x0);
  EXPECT_EQ(later_canvas.x1, canvas.x1);
  EXPECT_EQ(later_canvas.y0, canvas.y0);
  EXPECT_EQ(later_canvas.y1, canvas.y1);
  GPU_Pixels later = Shot();
  ASSERT_NE(later.rgba, nullptr);
  ASSERT_EQ(later.width, first.width);
  ASSERT_EQ(later.height, first.height);
  u32 differing = 0;
  for (i32 y = (i32)canvas.y0; y < (i32)canvas.y1; y += 1) {
    for (i32 x = (i32)canvas.x0; x < (i32)canvas.x1; x += 1) {
      u64 at = 4 * ((u64)y * later.width + x);
      differing += MemoryMatch(&first_pixels[at], later.rgba + at, 3) ? 0 : 1;
    }
  }
  EXPECT_EQ(differing, 0u);
}

// The first box of the frame's tree whose string (key text or display text) is exactly this.
static UI_Box *FindBox(const char *string) {
  UI_Box *root = UI_StateGet()->root;
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    Str8 t = (b->flags & UI_BoxFlag_DrawText) ? UI_BoxDisplayString(b) : b->string;
    if (t.size == strlen(string) && MemoryMatch(t.str, string, t.size)) return b;
  }
  return &UI_NilBox;
}

TEST_F(AppFrameView, DefaultWorkspaceShowsViewportFieldsAndPalettePanes) {
  Frames(1);
  Install(kW, kH, picture);
  ASSERT_TRUE(FramesUntilSettled());
  Rect2F32 canvas = Canvas();
  EXPECT_NEAR(canvas.x1, 1200 * 0.72f - 2.5f, 1);
  // The fields column right of the first splitter shows the image's size.
  UI_Box *width_label = FindBox("Width"), *height_label = FindBox("Height");
  ASSERT_FALSE(UI_BoxIsNil(width_label));
  ASSERT_FALSE(UI_BoxIsNil(height_label));
  EXPECT_GT(width_label->rect.x0, canvas.x1 + 5);
  EXPECT_FALSE(UI_BoxIsNil(FindBox("64")));
  EXPECT_FALSE(UI_BoxIsNil(FindBox("48")));
  EXPECT_FALSE(UI_BoxIsNil(FindBox("Channels")));
  // The palette pane: 48 px on the right, the whole height between the bars.
  UI_Box *palette = FindBox("##oaw_fill_palette");
  ASSERT_FALSE(UI_BoxIsNil(palette));
  EXPECT_NEAR(palette->rect.x1, 1200, 1);  // the UI core rounds the lengths to whole pixels
  EXPECT_FLOAT_EQ(palette->rect.x1 - palette->rect.x0, 48);
  EXPECT_FLOAT_EQ(palette->rect.y0, canvas.y0);
  EXPECT_FLOAT_EQ(palette->rect.y1, Toolbar().y1);
  UI_Box *fields = FindBox("##oaw_stack_fields");
  ASSERT_FALSE(UI_BoxIsNil(fields));
  EXPECT_NEAR(fields->rect.x1, 1200 - 48 - 5, 1);
  // The whole window against its committed reference (rewritten when ORLET_UPDATE_APP_REFERENCE
  // is set; see tests/app/reference/README.md).
  SettlePalette();
  app_test::ExpectFrameMatchesReference(Shot(), "default_workspace_64x48.rgbz");

  // With an image the frame keeps the sidebar width within 120 and the client width less 258.
  app_state->chrome->side_panel_width = 5000;
  Frames(1);
  EXPECT_FLOAT_EQ(app_state->chrome->side_panel_width, 1200 - 258);
  app_state->chrome->side_panel_width = 10;
  Frames(1);
  EXPECT_FLOAT_EQ(app_state->chrome->side_panel_width, 120);
}

// A fields pane longer than the window scrolls: its bar shows the two arrow glyphs of the icon
// font, the splitters their grips, and a name holding "##" shows whole on the status bar.
TEST_F(AppFrameView, LongFieldsPaneShowsItsScrollArrowsGripsAndAWholeName) {
  Frames(1);
  Install(kW, kH, picture);
  app_state->document->image_path = Str8Lit("/pictures/a##b.png");
  Workspace *ws = app_state->workspaces->workspace;
  ASSERT_NE(ws, nullptr);
  WorkspacePane *fields_pane = 0;
  for (WorkspacePane *pane = ws->first_pane; pane && !fields_pane; pane = pane->next) {
    for (WorkspaceWidget *w = pane->first_widget; w; w = w->next) {
      if (w->kind == WidgetKind_Field) fields_pane = pane;
    }
  }
  ASSERT_NE(fields_pane, nullptr);
  const char *ids[] = {"width", "height", "channels", "file_kb"};
  for (u32 i = 0; i < 120; i += 1) {
    Str8 name = PushStr8F(ws->arena, "long_field_%u", i);
    ParamString params = Params_Set(ws->arena, ParamString{}, Str8Lit("field_id"), Str8C(ids[i % 4]));
    ASSERT_NE(Pane_AddWidget(ws, fields_pane, WidgetKind_Field, name, 0, 0, 1, 1, params), nullptr);
  }
  // A larger font, so that the pane's rows run past its height.
  app_state->chrome->base_font_size = 22;
  ASSERT_TRUE(FramesUntilSettled());
  // Both arrows of the bar, drawn in the icon font.
  UI_State *ui = UI_StateGet();
  u32 arrows = 0;
  for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
    if (!(b->flags & UI_BoxFlag_DrawText) || !FNT_KeyMatch(b->font, app_state->chrome->icon_font)) continue;
    Str8 glyph = UI_BoxDisplayString(b);
    if (Str8Match(glyph, ui->icons.glyphs[6], 0) || Str8Match(glyph, ui->icons.glyphs[8], 0)) arrows += 1;
  }
  EXPECT_EQ(arrows, 2u);
  // The status bar's file name is the text after the last '/', whole.
  b32 whole_name = 0;
  for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
    if (!(b->flags & UI_BoxFlag_DrawText)) continue;
    for (DR_StyledString *piece = b->styled_strings.first; piece; piece = piece->next) {
      if (Str8Match(piece->text, Str8Lit("a##b.png"), 0)) whole_name = 1;
    }
  }
  EXPECT_TRUE(whole_name);
  PointerTo(-50, -50);
  SettlePalette();
  app_test::ExpectFrameMatchesReference(Shot(), "long_fields_whole_name.rgbz");
}

// The image menu over the picture, opened with a right click on the image: its rows with the
// clipboard holding no image, its look against a committed reference, and Quit, which the frame
// that takes the click finishes before it reports the end.
TEST_F(AppFrameView, ImageMenuOverThePictureMatchesItsReferenceAndQuitEndsTheFrame) {
  Frames(1);
  Install(kW, kH, picture);
  ASSERT_TRUE(FramesUntilSettled());
  // The clipboard's answer, cached for its current change: no image to paste.
  app_state->document->clipboard_image_checked = 1;
  app_state->document->clipboard_change_seen = OS_ClipboardChangeCount();
  app_state->document->clipboard_has_image = 0;
  Rect2F32 image = ImageRect();
  Rect2F32 window = OS_WindowRect(app_state->chrome->window);
  Vec2F32 at = {floorf((image.x0 + image.x1) / 2), floorf((image.y0 + image.y1) / 2)};
  FakeMotion(driver, (i32)(window.x0 + at.x), (i32)(window.y0 + at.y));
  FakeButton(driver, 3, 1);
  FakeButton(driver, 3, 0);
  UI_Key menu_key = UI_KeyFromString(0, Str8Lit("oa_image_menu"));
  InputDelivered(driver);
  FramesUntil([&] { return UI_CtxMenuIsOpen(menu_key) != 0; });
  ASSERT_TRUE(UI_CtxMenuIsOpen(menu_key));
  // Off the menu, so that no row shows hovered, and until its fade-in has run.
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  FakeMotion(driver, screen->width_in_pixels - 2, screen->height_in_pixels - 2);
  InputDelivered(driver);
  FramesUntil([] { return UI_StateGet()->ctx_menu_fade >= 1 && Settled(); });
  UI_State *ui = UI_StateGet();
  EXPECT_EQ(ui->ctx_menu_fade, 1.f);
  EXPECT_EQ(ui->ctx_menu_root->rect.x0, at.x);
  EXPECT_EQ(ui->ctx_menu_root->rect.y0, at.y);
  std::vector<std::string> rows;
  UI_Box *quit = &UI_NilBox;
  for (UI_Box *b = ui->ctx_menu_root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->ctx_menu_root)) {
    std::string label((char *)b->string.str, b->string.size);
    if (!(b->flags & UI_BoxFlag_MouseClickable) || label.empty() || label.find("##") != std::string::npos) continue;
    rows.push_back(label);
    if (label == "Quit") quit = b;
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Open...", "Copy image", "Quit"}));
  ASSERT_FALSE(UI_BoxIsNil(quit));

  SettlePalette();
  app_test::ExpectFrameMatchesReference(Shot(), "image_menu_over_picture.rgbz");

  // Quit: the frame that takes the click still runs to its end, then reports the end.
  Vec2F32 row = {(quit->rect.x0 + quit->rect.x1) / 2, (quit->rect.y0 + quit->rect.y1) / 2};
  FakeMotion(driver, (i32)(window.x0 + row.x), (i32)(window.y0 + row.y));
  FakeButton(driver, 1, 1);
  FakeButton(driver, 1, 0);
  InputDelivered(driver);
  u64 ended = 0;
  u64 frame_before = 0;
  for (u64 end = OS_NowMicroseconds() + 30000000; !ended && OS_NowMicroseconds() < end;) {
    ASSERT_FALSE(app_state->quit);
    frame_before = app_state->frame_counter;
    app_lifecycle.run_loop.frame_requested = 1;
    FNT_BeginFrame();
    ended = App_Frame();
    usleep(10000);
  }
  ASSERT_NE(ended, 0u);
  EXPECT_TRUE(app_state->quit);
  EXPECT_TRUE(app_lifecycle.run_loop.quit_requested);
  EXPECT_EQ(app_state->frame_counter, frame_before + 1);
  EXPECT_FALSE(UI_StateGet()->ctx_menu_open);
}

}  // namespace app_frame_view_test
