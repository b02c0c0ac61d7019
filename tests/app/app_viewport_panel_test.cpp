// The viewport panel in whole UI frames over a texture of the software adapter: the hint without
// an image, the locked view that refits with its widget, the navigator's bare view, the editor
// that takes input, menu and hovered pixel away, the hovered pixel and the image menu, the
// inspector with rulers publishing the pixel under the pointer, and the user stopping a zoom
// animation.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "app_state_areas.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/menus.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/views/viewport_panel.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tests/tw_ui/ui_frame_support.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_window.h"
#include "tw_ui/widgets/ui_bitmap_view.h"
#include "tw_ui/widgets/ui_rulers.h"

namespace app_viewport_panel_test {
using namespace ui_test;

class AppViewportPanel : public UIFrameTest {
 protected:
  static AppState record;
  static void SetUpTestSuite() { GPU_Init(); }
  static void TearDownTestSuite() { GPU_Shutdown(); }
  GPU_Texture texture = 0;
  App_ViewportPanelOptions options = {1, 1, 1, 0, 0};
  UI_Key menu_key = 0;

  void SetUp() override {
    UIFrameTest::SetUp();
    memset((void *)&record, 0, sizeof(record));
    TestApp_AttachAreas(&record);
    app_state = &record;
    image_menu = ImageMenuRecord{};
    menu_key = UI_KeyFromString(0, Str8Lit(APP_IMAGE_MENU_NAME));
  }
  void TearDown() override {
    app_state = 0;
    if (texture) GPU_TextureRelease(texture);
    GPU_WaitIdle();
    UIFrameTest::TearDown();
  }
  void LoadImage(i32 w, i32 h) {
    texture = GPU_TextureAlloc((u64)(u32)w | ((u64)(u32)h << 32), 0, 0, 0, GPU_Format_R8G8B8A8_UNORM);
    ASSERT_NE(texture, 0u);
    record.document->image_texture = texture;
    record.document->image_width = w, record.document->image_height = h;
    record.document->has_image = 1;
  }
  // One frame with the panel in the test area (the widget's box); after lets a test look
  // inside the frame before it ends.
  template <class F>
  void Frame(F after) {
    record.frame_counter += 1;
    record.view->pointer_over_image = record.view->hovered_pixel_valid = 0;
    Begin();
    App_ClearImageMenuSuppressed();
    App_ViewportPanel(96, Str8{}, &options);
    after();
    UI_PopParent();
    End();
  }
  void Frame(void) {
    Frame([] {});
  }
  ImageView *View(void) { return ImageView_FindOrCreate(Str8{}); }
  void Wheel(Vec2F32 at) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Scroll;
    ev.position = at;
    ev.scroll = Vec2F32{0, 40};
    ev.wheel = 1;
    Add(ev);
  }
};
AppState AppViewportPanel::record;

TEST_F(AppViewportPanel, WithoutAnImageTheHintShows) {
  b32 found = 0;
  Frame([&] {
    for (UI_Box *b = area->first; !UI_BoxIsNil(b); b = b->first) {
      if (b->flags & UI_BoxFlag_DrawText) found = Str8FindNeedle(b->string, 0, Str8Lit(APP_EMPTY_TEXT), 0) == 0;
    }
  });
  EXPECT_TRUE(found);
  EXPECT_EQ(record.view->canvas_key, 0u);
  EXPECT_EQ(record.view->view_count, 1u);
}

TEST_F(AppViewportPanel, LockedViewTakesNoInputAndRefitsWithItsWidget) {
  LoadImage(1000, 500);
  // The bare view fills the widget: its fit is the widget's.
  options = {0, 0, 1, 0, 0};
  Frame();
  Frame();
  ImageView *view = View();
  EXPECT_NEAR(view->state.zoom, 0.8f * 0.98f, 1e-5);
  EXPECT_NE(record.view->canvas_key, 0u);
  UI_Box *canvas = UI_BoxFromKeyLookup(record.view->canvas_key);
  EXPECT_EQ(canvas->flags & (UI_BoxFlags_Clickable | UI_BoxFlag_Scroll), 0u);
  // The per-call flags do not outlive the call.
  EXPECT_EQ(view->state.input_off, 0u);
  EXPECT_EQ(view->state.fit_no_enlarge, 0u);
  EXPECT_EQ(view->zoomable, 0u);

  // Wheel, drag and right press change nothing and open nothing.
  Vec2F32 at = {400, 300};
  Wheel(at);
  PressAt(at, OS_Key_RightMouseButton);
  Frame([&] { EXPECT_FALSE(UI_CtxMenuIsOpen(menu_key)); });
  EXPECT_NEAR(view->state.zoom, 0.8f * 0.98f, 1e-5);

  // A smaller widget: fitted again, and a small image is never enlarged.
  window_size = {400, 300};
  Frame();
  Frame();
  EXPECT_NEAR(view->state.zoom, 0.4f * 0.98f, 1e-5);
  window_size = {4000, 3000};
  Frame();
  Frame();
  EXPECT_FLOAT_EQ(view->state.zoom, 1);
}

TEST_F(AppViewportPanel, NavigatorWithoutZoomIsTheBareView) {
  LoadImage(200, 100);
  options = {1, 0, 0, 0, 1};
  Frame();
  Frame();
  UI_Box *canvas = UI_BoxFromKeyLookup(record.view->canvas_key);
  ASSERT_FALSE(UI_BoxIsNil(canvas));
  EXPECT_FLOAT_EQ(canvas->rect.x1 - canvas->rect.x0, 800);
  EXPECT_FLOAT_EQ(View()->state.zoom, 1);
  EXPECT_EQ(View()->drawn_frame, (u32)record.frame_counter);
}

TEST_F(AppViewportPanel, HoveredPixelAndImageMenuUnlessTheEditorIsOpen) {
  LoadImage(200, 100);
  options.rulers = 0;
  // The canvas takes the whole area, as the positions below assume: no toolbar under it.
  options.toolbar = 0;
  Frame();
  Frame();
  ImageView *view = View();
  ASSERT_FLOAT_EQ(view->state.zoom, 4 * 0.98f);
  // The image is 784 x 392 at (8, 104).
  Vec2F32 at = {8 + 4 * 0.98f * 50.5f, 104 + 4 * 0.98f * 20.25f};
  MoveTo(at);
  Frame();
  EXPECT_TRUE(record.view->pointer_over_image);
  ASSERT_TRUE(record.view->hovered_pixel_valid);
  EXPECT_NEAR(record.view->hovered_pixel[0], 50.5f, 0.01f);
  EXPECT_NEAR(record.view->hovered_pixel[1], 20.25f, 0.01f);

  PressAt(at, OS_Key_RightMouseButton);
  Frame([&] {
    EXPECT_TRUE(UI_CtxMenuIsOpen(menu_key));
    // The frame's own opener, later in the frame, leaves the menu on the canvas.
    App_OpenImageMenuAtPointer();
    EXPECT_EQ(ui->ctx_menu.anchor_key, record.view->canvas_key);
  });
  UI_CtxMenuClose();
  UI_Event up = {};
  up.kind = UI_EventKind_Release;
  up.key = OS_Key_RightMouseButton;
  up.position = at;
  Add(up);
  Frame();

  // The workspace editor is open: no input, no menu, no hovered pixel.
  record.workspaces->workspace_editor.editing = 1;
  Frame();
  MoveTo(at);
  PressAt(at, OS_Key_RightMouseButton);
  f32 zoom = view->state.zoom;
  Wheel(at);
  Frame([&] { EXPECT_FALSE(UI_CtxMenuIsOpen(menu_key)); });
  EXPECT_FALSE(record.view->pointer_over_image);
  EXPECT_FALSE(record.view->hovered_pixel_valid);
  EXPECT_FLOAT_EQ(view->state.zoom, zoom);
  EXPECT_EQ(UI_BoxFromKeyLookup(record.view->canvas_key)->flags & UI_BoxFlags_Clickable, 0u);
}

TEST_F(AppViewportPanel, WithRulersTheInspectorPublishesThePixelUnderThePointerButNotARulersAxis) {
  LoadImage(200, 100);
  Frame();
  Frame();
  Frame();
  ImageView *view = View();
  UI_Box *canvas = UI_BoxFromKeyLookup(record.view->canvas_key);
  ASSERT_FALSE(UI_BoxIsNil(canvas));
  // The rulers take the band around the canvas.
  f32 band = UI_RulerBandWidth(UI_TopFontSize());
  EXPECT_GE(canvas->rect.x0, floorf(band));
  EXPECT_NEAR(canvas->rect.y0, floorf(band), 1);
  EXPECT_GT(view->state.zoom, 0.f);
  Rect2F32 image;
  UI_BitmapScreenRect(&image, view->state.pan[0], view->state.pan[1], view->state.zoom, canvas->rect, 200, 100);
  Vec2F32 at = {image.x0 + (image.x1 - image.x0) * 0.25f, image.y0 + (image.y1 - image.y0) * 0.75f};
  MoveTo(at);
  Frame();
  EXPECT_TRUE(record.view->pointer_over_image);
  ASSERT_TRUE(record.view->hovered_pixel_valid);
  EXPECT_NEAR(record.view->hovered_pixel[0], 50, 0.01f);
  EXPECT_NEAR(record.view->hovered_pixel[1], 75, 0.01f);
  EXPECT_EQ(UI_BoxFromKeyLookup(record.view->canvas_key)->hover_cursor, (u32)OS_CursorKind_Cross);

  // Over the left ruler only the row is known: no pixel, and not over the image.
  MoveTo(Vec2F32{canvas->rect.x0 - 10, at.y});
  Frame();
  EXPECT_FALSE(record.view->pointer_over_image);
  EXPECT_FALSE(record.view->hovered_pixel_valid);
}

TEST_F(AppViewportPanel, DragOrWheelStopsAZoomAnimation) {
  LoadImage(200, 100);
  Frame();
  Frame();
  ImageView *view = View();
  Vec2F32 at = {400, 300};
  for (u32 kind = 0; kind < 2; kind += 1) {
    record.view->current_view = view;
    ImageView_ZoomTo(view->state.zoom * 3, 0, 0);
    record.view->current_view = 0;
    ASSERT_EQ(view->animating, 1u);
    Frame();
    ASSERT_EQ(view->animating, 1u);
    if (kind == 0) {
      PressAt(at);
      fake_buttons_down[0] = 1;
    } else {
      MoveTo(at);
      Wheel(at);
    }
    Frame();
    EXPECT_EQ(view->animating, 0u) << kind;
    fake_buttons_down[0] = 0;
    UI_Event up = {};
    up.kind = UI_EventKind_Release;
    up.key = OS_Key_LeftMouseButton;
    up.position = at;
    Add(up);
    Frame();
  }
}

// A fitted view follows every change of its canvas (a playback bar taking rows, a pane resized,
// the pane of another workspace) and ends at the fit of the new canvas, whole and centred; a
// view the user zoomed or panned keeps what the user chose.
TEST_F(AppViewportPanel, AFittedViewFollowsEveryChangeOfItsCanvasUntilTheUserZoomsOrPans) {
  struct Case {
    const char *name;
    Vec2F32 size;    // the widget's size after the change
    u32 user;        // 0 none, 1 a wheel notch, 2 a drag, before the change
  } cases[] = {
      {"playback bar", {1000, 760}, 0},
      {"pane narrowed", {700, 800}, 0},
      {"pane widened", {1400, 800}, 0},
      {"another workspace's pane", {600, 420}, 0},
      {"zoomed by the user", {700, 600}, 1},
      {"panned by the user", {700, 600}, 2},
  };
  const i32 w = 1280, h = 1000;
  for (const Case &c : cases) {
    ui_state->frame_requested = 0;
    window_size = {1000, 800};
    LoadImage(w, h);
    ImageView_ResetAll(0, 0, 0, w, h);
    ImageView *view = View();
    for (u32 i = 0; i < 60 && (view->fit_pending || view->centre_pending || view->fit_follows_canvas || i < 4); i += 1) Frame();
    ASSERT_FALSE(view->fit_pending || view->centre_pending) << c.name;
    auto fit_of_canvas = [&] {
      f32 cw = view->canvas_rect[2] - view->canvas_rect[0], ch = view->canvas_rect[3] - view->canvas_rect[1];
      return Min(0.98f * Min(cw / w, ch / h), 1.f);
    };
    EXPECT_NEAR(view->state.zoom, fit_of_canvas(), 1e-4) << c.name;
    Vec2F32 at = {500, 400};
    if (c.user == 1) {
      MoveTo(at);
      Wheel(at);
      Frame();
    } else if (c.user == 2) {
      PressAt(at);
      fake_buttons_down[0] = 1;
      Frame();
      MoveTo(Vec2F32{at.x + 60, at.y + 40});
      Frame();
      fake_buttons_down[0] = 0;
      UI_Event up = {};
      up.kind = UI_EventKind_Release;
      up.key = OS_Key_LeftMouseButton;
      up.position = Vec2F32{at.x + 60, at.y + 40};
      Add(up);
      Frame();
    }
    for (u32 i = 0; i < 60 && view->animating; i += 1) Frame();
    f32 zoom = view->state.zoom, pan[2] = {view->state.pan[0], view->state.pan[1]};
    window_size = c.size;
    for (u32 i = 0; i < 8; i += 1) Frame();
    Rect2F32 canvas = {view->canvas_rect[0], view->canvas_rect[1], view->canvas_rect[2], view->canvas_rect[3]};
    ASSERT_GT(canvas.x1 - canvas.x0, 100) << c.name;
    if (c.user) {
      EXPECT_FLOAT_EQ(view->state.zoom, zoom) << c.name;
      EXPECT_FLOAT_EQ(view->state.pan[0], pan[0]) << c.name;
      EXPECT_FLOAT_EQ(view->state.pan[1], pan[1]) << c.name;
    } else {
      EXPECT_NEAR(view->state.zoom, fit_of_canvas(), 1e-4) << c.name;
      Rect2F32 image;
      UI_BitmapScreenRect(&image, view->state.pan[0], view->state.pan[1], view->state.zoom, canvas, w, h);
      EXPECT_GE(image.y0, canvas.y0) << c.name;
      EXPECT_LE(image.y1, canvas.y1) << c.name;
      EXPECT_GE(image.x0, canvas.x0) << c.name;
      EXPECT_LE(image.x1, canvas.x1) << c.name;
    }
    // Once the canvas holds still the view asks for no more frames.
    EXPECT_FALSE(view->fit_follows_canvas) << c.name;
    GPU_TextureRelease(texture);
    texture = 0;
  }
}

// The toolbar under a zoomable view, the overlay boxes over its canvas, the navigator's outline
// box, and the palette view in place of the image while the view snaps to palette.
TEST_F(AppViewportPanel, ToolbarOverlaysAndThePaletteViewWhileSnapping) {
  LoadImage(200, 100);
  options.rulers = 0;
  auto find = [&](const char *string) {
    for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
      if (b->string.size == strlen(string) && MemoryMatch(b->string.str, string, b->string.size)) return b;
    }
    return &UI_NilBox;
  };
  Frame();
  Frame();
  UI_Box *canvas = UI_BoxFromKeyLookup(record.view->canvas_key);
  UI_Box *bar = find("##oa_vp_zoom_bar_###ImageView");
  ASSERT_FALSE(UI_BoxIsNil(bar));
  EXPECT_NEAR(bar->rect.y0, canvas->rect.y1, 0.5f);
  EXPECT_NEAR(bar->rect.y1, 600, 0.5f);
  UI_Box *guides = find("##oa_vp_guides_overlay");
  ASSERT_FALSE(UI_BoxIsNil(guides));
  EXPECT_EQ(guides->parent, canvas);
  EXPECT_EQ(canvas->first, guides) << "drawn over the image boxes";
  EXPECT_TRUE(UI_BoxIsNil(find("##oa_vp_nav_overlay")));
  EXPECT_EQ(View()->state.texture, texture);

  GPU_Texture palette_view = GPU_TextureAlloc((u64)200 | ((u64)100 << 32), 0, 0, 0, GPU_Format_R8G8B8A8_UNORM);
  ASSERT_NE(palette_view, 0u);
  View()->snap_to_palette = 1;
  Frame();
  EXPECT_EQ(View()->state.texture, texture) << "no palette view made yet: the image";
  record.palette->palette_view_texture = palette_view;
  record.palette->palette_view_generation = record.document->image_generation;  // made of this image
  Frame();
  EXPECT_EQ(View()->state.texture, palette_view);
  View()->snap_to_palette = 0;
  Frame();
  EXPECT_EQ(View()->state.texture, texture);
  record.palette->palette_view_texture = 0;
  GPU_TextureRelease(palette_view);

  // A navigator: no toolbar, the outline box over its canvas.
  options = {0, 0, 1, 0, 1};
  Frame();
  Frame();
  EXPECT_TRUE(UI_BoxIsNil(find("##oa_vp_zoom_bar_###ImageView")));
  EXPECT_FALSE(UI_BoxIsNil(find("##oa_vp_nav_overlay")));
}

}  // namespace app_viewport_panel_test
