// The viewport toolbar in whole UI frames over a test application state: typed zoom
// percentages, the slider's logarithmic ends, the Layers menu and the overlay popups (closing
// with their overlay, the grid divisions, placement near the window's edges), white first guides
// and the palette view asked for again when snapping turns on.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/views/viewport_toolbar.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tests/tw_ui/ui_frame_support.h"
#include "tw_ui/widgets/ui_widgets.h"

namespace app_viewport_toolbar_test {
using namespace ui_test;

Rect2F32 TestWindowClientRect(OS_Window *) { return Rect2F32{0, 0, 800, 600}; }

std::string AsString(Str8 s) { return std::string((char *)s.str, s.size); }
Vec2F32 Centre(UI_Box *box) { return Vec2F32{(box->rect.x0 + box->rect.x1) / 2, (box->rect.y0 + box->rect.y1) / 2}; }

#define VIEW_NAME "###v"

class ViewportToolbar : public UIFrameTest {
 protected:
  static AppState record;
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;
  ImageView *view = 0;
  // The canvas above the toolbar takes presses as the picture does.
  UI_BoxFlags canvas_flags = 0;

  void SetUp() override {
    UIFrameTest::SetUp();
    memset((void *)&record, 0, sizeof(record));
    TestApp_AttachAreas(&record);
    app_state = &record;
    record.document->has_image = 1;
    record.document->image_width = 400;
    record.document->image_height = 300;
    view = ImageView_FindOrCreate(Str8Lit(VIEW_NAME));
    view->state.zoom = 1;
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = TestWindowClientRect;
  }
  void TearDown() override {
    ui_window_client_rect = saved_client_rect;
    app_state = 0;
    UIFrameTest::TearDown();
  }
  // The toolbar at the bottom of the window, as under a viewport.
  void Frame(void) {
    now_us += 16667;
    Begin();
    UI_SetNextChildLayoutAxis(UI_Axis_Y);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_PushParent(UI_BoxFromString(0, Str8Lit("###column")));
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Box *canvas = UI_BoxFromString(canvas_flags, Str8Lit("###canvas"));
    if (canvas_flags) UI_SignalFromBox(canvas);
    App_ViewportChrome(Str8Lit(VIEW_NAME));
    UI_PopParent();
    End();
  }
  void Release(Vec2F32 p) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Release;
    ev.key = OS_Key_LeftMouseButton;
    ev.position = p;
    Add(ev);
  }
  void Return(void) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Press;
    ev.key = OS_Key_Return;
    ev.action = UI_EventAction_Accept;
    Add(ev);
  }
  UI_Box *Find(const std::string &string) {
    for (UI_Box *root : {ui->root, ui->ctx_menu_root}) {
      for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
        if (AsString(b->string) == string) return b;
      }
    }
    return &UI_NilBox;
  }
  // The first box whose string ends in this text.
  UI_Box *FindEnding(const std::string &end) {
    for (UI_Box *root : {ui->root, ui->ctx_menu_root}) {
      for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
        std::string s = AsString(b->string);
        if (s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0) return b;
      }
    }
    return &UI_NilBox;
  }
  UI_Box *Slider(void) { return Find("##oa_vp_zoom_" VIEW_NAME); }
  // The floating text box over the slider.
  std::string SliderLabel(void) {
    UI_Box *slider = Slider();
    for (UI_Box *b = slider->first; !UI_BoxIsNil(b); b = b->next) {
      if ((b->flags & UI_BoxFlag_DrawText) && (b->flags & UI_BoxFlag_FloatingX)) return AsString(UI_BoxDisplayString(b));
    }
    return "<none>";
  }
  f32 SliderFraction(void) { return ((UI_FillBarParams *)Slider()->custom_draw_user)->fraction; }
  void Click(UI_Box *box) {
    ASSERT_FALSE(UI_BoxIsNil(box));
    Vec2F32 at = Centre(box);
    PressAt(at);
    Release(at);
    Frame();
  }
  static UI_Key PopupKey(const char *kind) {
    return UI_KeyFromString(0, Str8C((std::string("###oa_vp_") + kind + "_" VIEW_NAME).c_str()));
  }
};
AppState ViewportToolbar::record;

TEST_F(ViewportToolbar, TypedPercentagesSetTheZoomAtOnceWithinTheLimits) {
  struct Case {
    const char *typed;
    f32 zoom;
    const char *label;
  } cases[] = {
      {"50", 0.5f, "50%"},
      {"0", 0.01f, "1%"},
      {"100000", 256.f, "25600%"},
      {"250", 2.5f, "250%"},
  };
  for (const Case &c : cases) {
    view->state.zoom = 1;
    view->state.fit_request = 1;
    view->animating = 1;
    Frame();
    ASSERT_FALSE(UI_BoxIsNil(Slider()));
    EXPECT_EQ(SliderLabel(), "100%");
    // A press on the slider makes it the target of typed numbers.
    ui->number_entry_key = Slider()->key;
    for (const char *p = c.typed; *p; p++) {
      char one[2] = {*p, 0};
      Text(one);
    }
    Frame();
    EXPECT_EQ(SliderLabel(), c.typed) << "the typed text while typing";
    EXPECT_EQ(view->state.zoom, 1.f) << "nothing changes before the number is accepted";
    Return();
    Frame();
    EXPECT_NEAR(view->state.zoom, c.zoom, c.zoom * 1e-5) << c.typed;
    EXPECT_EQ(view->animating, 0u) << c.typed;
    EXPECT_EQ(view->state.fit_request, 0u) << c.typed;
    EXPECT_EQ(SliderLabel(), c.label) << c.typed;
  }
}

// A typed percentage is the zoom once a press elsewhere takes the keys from the slider, as
// Return makes it; only Escape leaves the zoom as it was.
TEST_F(ViewportToolbar, ATypedPercentageIsTheZoomOnceAPressElsewhereTakesTheKeys) {
  enum How { ByClickOnThePicture, ByClickOnEmptySpace, ByClickOnAButton, ByEscape };
  struct Case {
    const char *what;
    How how;
    f32 zoom;
  } cases[] = {
      {"a click on the picture", ByClickOnThePicture, 2.5f},
      {"a click on empty space", ByClickOnEmptySpace, 2.5f},
      {"a click on the Layers button", ByClickOnAButton, 2.5f},
      {"Escape", ByEscape, 1.f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UI_CtxMenuClose();
    view->state.zoom = 1;
    canvas_flags = c.how == ByClickOnThePicture ? UI_BoxFlags_Clickable : 0;
    Frame();
    ASSERT_FALSE(UI_BoxIsNil(Slider()));
    // The slider the target of typed numbers with nothing typed, whatever the case before left.
    ui->number_entry_key = Slider()->key;
    ui->number_entry_typing = ui->number_entry_length = 0;
    for (const char *p = "250"; *p; p++) {
      char one[2] = {*p, 0};
      Text(one);
    }
    Frame();
    ASSERT_EQ(SliderLabel(), "250");
    ASSERT_EQ(view->state.zoom, 1.f);
    switch (c.how) {
      case ByClickOnThePicture:
      case ByClickOnEmptySpace: Click(Find("###canvas")); break;
      case ByClickOnAButton: Click(Find("\xEE\xAD\xA5##ui_bar_layers_" VIEW_NAME)); break;
      case ByEscape: {
        Escape();
        Frame();
      } break;
    }
    Frame();
    EXPECT_NEAR(view->state.zoom, c.zoom, c.zoom * 1e-5);
    EXPECT_EQ(SliderLabel(), c.how == ByEscape ? "100%" : "250%");
  }
}

TEST_F(ViewportToolbar, TheSliderRunsOverLog2OfTheZoomLimits) {
  // With limits 0.01 and 256 the slider spans log2 0.01 (about -6.64) to 8.
  struct Case {
    f32 min_zoom, max_zoom, zoom;
    f32 fraction;
  } cases[] = {
      {0.01f, 256, 256, 1},
      {0.01f, 256, 0.01f, 0},
      {0.01f, 256, 1, 6.643856f / (8 + 6.643856f)},
      {0.01f, 256, 0, 6.643856f / (8 + 6.643856f)},  // no zoom yet reads as 1
      {5, 2, 1, 6.643856f / (8 + 6.643856f)},        // unordered limits count as 0.01..256
      {0.5f, 4, 1000, 1},
  };
  for (const Case &c : cases) {
    view->state.min_zoom = c.min_zoom;
    view->state.max_zoom = c.max_zoom;
    view->state.zoom = c.zoom;
    Frame();
    EXPECT_NEAR(SliderFraction(), c.fraction, 1e-4) << c.min_zoom << " " << c.max_zoom << " " << c.zoom;
  }
}

TEST_F(ViewportToolbar, PopupsOpenBelowOrAboveAndLeftOrRightAlignedWithTheirButton) {
  Rect2F32 client = {0, 0, 800, 600};
  struct Case {
    Rect2F32 button;
    Vec2F32 size;
    Vec2F32 offset;
  } cases[] = {
      {{100, 100, 120, 120}, {200, 300}, {0, 20}},      // room below
      {{100, 560, 120, 580}, {200, 300}, {0, -300}},    // near the bottom: above
      {{100, 300, 120, 320}, {200, 300}, {0, -300}},    // 268 below, 288 above
      {{100, 260, 120, 280}, {200, 300}, {0, 20}},      // 308 below is enough
      {{700, 100, 720, 120}, {200, 300}, {-180, 20}},   // near the right edge: right-aligned
      {{700, 560, 720, 580}, {200, 300}, {-180, -300}},
      {{20, 100, 40, 120}, {900, 100}, {0, 20}},        // too wide either way: the larger side
  };
  for (const Case &c : cases) {
    Vec2F32 offset = App_ToolbarPopupOffset(client, c.button, c.size);
    EXPECT_EQ(offset.x, c.offset.x) << c.button.x0 << "," << c.button.y0;
    EXPECT_EQ(offset.y, c.offset.y) << c.button.x0 << "," << c.button.y0;
  }
  // A client too small to shrink by 12 a side is used whole.
  Vec2F32 tiny = App_ToolbarPopupOffset(Rect2F32{0, 0, 20, 20}, Rect2F32{0, 0, 10, 10}, Vec2F32{5, 5});
  EXPECT_EQ(tiny.y, 10.f);
  EXPECT_EQ(tiny.x, 0.f);

  // Through the Layers button near the bottom of the window the guides menu opens above it.
  Frame();
  UI_Box *layers = Find("\xEE\xAD\xA5##ui_bar_layers_" VIEW_NAME);
  Click(layers);
  EXPECT_TRUE(UI_CtxMenuIsOpen(PopupKey("guides")));
  Frame();
  Frame();
  EXPECT_LT(ui->ctx_menu_root->rect.y1, layers->rect.y0 + 1);
  // A second click closes it.
  Click(Find("\xEE\xAD\xA5##ui_bar_layers_" VIEW_NAME));
  EXPECT_FALSE(UI_CtxMenuIsOpen(PopupKey("guides")));
}

TEST_F(ViewportToolbar, TurningAnOverlayOffClosesItsPopupAndItsButtonGoes) {
  view->grid_shown = 1;
  Frame();
  UI_Box *button = Find("\xEE\xAC\x9D##ui_bar_layer_grid_" VIEW_NAME);
  Click(button);
  ASSERT_TRUE(UI_CtxMenuIsOpen(PopupKey("layer_grid")));
  Frame();
  view->grid_shown = 0;
  Frame();
  EXPECT_FALSE(ui->ctx_menu_open);
  EXPECT_FALSE(UI_CtxMenuIsOpen(PopupKey("layer_grid")));
  EXPECT_TRUE(UI_BoxIsNil(Find("\xEE\xAC\x9D##ui_bar_layer_grid_" VIEW_NAME)));
  // The other overlays' buttons come and go with them.
  view->thirds_shown = view->golden_shown = 1;
  Frame();
  EXPECT_FALSE(UI_BoxIsNil(Find("\xEE\xAD\xAB##ui_bar_layer_thirds_" VIEW_NAME)));
  EXPECT_FALSE(UI_BoxIsNil(Find("\xEE\xAF\x96##ui_bar_layer_golden_" VIEW_NAME)));
}

TEST_F(ViewportToolbar, TheGridPopupShowsAndStoresValidDivisions) {
  struct Case {
    u32 stored;
    u32 shown;
  } cases[] = {{0, 4}, {1, 4}, {7, 7}, {40, 16}, {16, 16}, {2, 2}};
  view->grid_shown = 1;
  Frame();
  Click(Find("\xEE\xAC\x9D##ui_bar_layer_grid_" VIEW_NAME));
  ASSERT_TRUE(UI_CtxMenuIsOpen(PopupKey("layer_grid")));
  for (const Case &c : cases) {
    view->grid_divisions = c.stored;
    Frame();
    EXPECT_EQ(view->grid_divisions, c.shown) << c.stored;
    UI_Box *slider = Find("##oa_vp_grid_marks_" VIEW_NAME);
    ASSERT_FALSE(UI_BoxIsNil(slider));
    UI_FillBarParams *bar = (UI_FillBarParams *)slider->custom_draw_user;
    EXPECT_NEAR(bar->fraction, (c.shown - 2) / 14.f, 1e-5) << c.stored;
  }
}

// Each overlay popup's controls sit inside its panel with room on both sides: the grid's slider,
// count and colour pad and hue bar, the thirds' and the golden spiral's pickers and corners.
TEST_F(ViewportToolbar, PopupControlsStayInsetFromThePopupsSides) {
  struct Case {
    const char *kind, *button;
    std::vector<std::string> controls;
  } cases[] = {
      {"layer_grid", "\xEE\xAC\x9D##ui_bar_layer_grid_" VIEW_NAME,
       {"##oa_vp_grid_marks_" VIEW_NAME, "###oa_sv_grid_" VIEW_NAME, "###oa_hue_grid_" VIEW_NAME}},
      {"layer_thirds", "##ui_bar_layer_thirds_" VIEW_NAME, {"###oa_sv_thirds_" VIEW_NAME, "###oa_hue_thirds_" VIEW_NAME}},
      {"layer_golden", "##ui_bar_layer_golden_" VIEW_NAME,
       {"###oa_sv_golden_" VIEW_NAME, "###oa_gchoice_tl_corner_" VIEW_NAME, "###oa_gchoice_br_corner_" VIEW_NAME}},
  };
  view->grid_shown = view->thirds_shown = view->golden_shown = 1;
  Frame();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    UI_CtxMenuClose();
    for (u32 i = 0; i < 30; i += 1) Frame();
    Click(FindEnding(c.button));
    ASSERT_TRUE(UI_CtxMenuIsOpen(PopupKey(c.kind)));
    for (u32 i = 0; i < 30; i += 1) Frame();
    Rect2F32 panel = ui->ctx_menu_root->rect;
    f32 f = 16, inset = 0.5f * f;
    for (const std::string &control : c.controls) {
      UI_Box *box = FindEnding(control);
      ASSERT_FALSE(UI_BoxIsNil(box)) << control;
      EXPECT_GE(box->rect.x0 - panel.x0, inset - 0.5f) << control << " at " << box->rect.x0 << ", panel from " << panel.x0;
      EXPECT_GE(panel.x1 - box->rect.x1, inset - 0.5f) << control << " to " << box->rect.x1 << ", panel to " << panel.x1;
    }
  }
}

TEST_F(ViewportToolbar, FirstUseMakesTheGuidesWhiteAndSnapAsksForAFreshPaletteView) {
  ImageView *fresh = ImageView_FindOrCreate(Str8Lit(VIEW_NAME));
  fresh->guide_colours_set = 0;
  fresh->grid_colour[0] = fresh->grid_colour[1] = 0.5f;
  Frame();
  EXPECT_EQ(fresh->guide_colours_set, 1u);
  for (f32 *c : {fresh->grid_colour, fresh->thirds_colour, fresh->golden_colour}) EXPECT_EQ(c[2], 1.f);
  EXPECT_EQ(fresh->grid_colour[1], 0.5f) << "only the value is set";

  // The Layers menu's snap row; turning it on drops the stored palette-view key.
  record.palette->palette_view_key = 1234;
  Click(Find("\xEE\xAD\xA5##ui_bar_layers_" VIEW_NAME));
  Frame();
  UI_Box *snap = Find("###oa_guide_snap_" VIEW_NAME);
  Click(snap);
  EXPECT_EQ(fresh->snap_to_palette, 1u);
  EXPECT_EQ(record.palette->palette_view_key, 0u);
  record.palette->palette_view_key = 99;
  Click(Find("###oa_guide_snap_" VIEW_NAME));
  EXPECT_EQ(fresh->snap_to_palette, 0u);
  EXPECT_EQ(record.palette->palette_view_key, 99u) << "turning it off keeps the key";

  // Overlays opens its submenu, whose rows switch the overlays.
  Click(Find("###oa_guide_overlays_" VIEW_NAME));
  Frame();
  EXPECT_TRUE(UI_CtxMenuIsOpen(PopupKey("overlays")));
  Click(Find("###oa_guide_thirds_" VIEW_NAME));
  EXPECT_EQ(fresh->thirds_shown, 1u);
  Click(Find("###oa_guide_overlays_back_" VIEW_NAME));
  Frame();
  EXPECT_TRUE(UI_CtxMenuIsOpen(PopupKey("guides")));

  // Nothing is built without an image or while the workspace editor is open.
  record.workspaces->workspace_editor.editing = 1;
  Frame();
  EXPECT_TRUE(UI_BoxIsNil(Slider()));
  record.workspaces->workspace_editor.editing = 0;
  record.document->has_image = 0;
  Frame();
  EXPECT_TRUE(UI_BoxIsNil(Slider()));
}

}  // namespace app_viewport_toolbar_test
