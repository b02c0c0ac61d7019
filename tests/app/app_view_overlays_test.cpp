// The composition guides and navigator outlines drawn into a captured draw bucket: grid and
// thirds positions, the shadow rule, the golden rectangle and the spiral's arc count and stop,
// which views a navigator outlines and the navigator colours by widget id.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/views/overlays.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tests/tw_draw/draw_test_helpers.h"
#include "tw_color/color_spaces.h"

namespace app_view_overlays_test {
using namespace draw_test;

// The instances of every batch of the bucket's passes of one kind.
template <typename T>
static std::vector<T> Instances(DR_Bucket *bucket, u32 kind) {
  std::vector<T> out;
  for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) {
    if (p->kind != kind) continue;
    for (DR_Batch *b = Batched(p)->first_batch; b; b = b->next) {
      for (u32 i = 0; i < InstanceCount(b); i++) out.push_back(*InstanceAt<T>(b, i));
    }
  }
  return out;
}

class ViewOverlays : public ::testing::Test {
 protected:
  static AppState record;
  void SetUp() override {
    memset((void *)&record, 0, sizeof(record));
    TestApp_AttachAreas(&record);
    app_state = &record;
    record.document->has_image = 1;
    record.document->image_width = 100;
    record.document->image_height = 100;
    record.frame_counter = 50;
  }
  void TearDown() override { app_state = 0; }
  // A view showing the 100 x 100 image at zoom 1 in a 200 x 200 canvas: the image lies on
  // 50..150 both ways.
  static ImageView *View(const char *name) {
    ImageView *view = ImageView_FindOrCreate(Str8C(name));
    view->state.zoom = 1;
    view->canvas_rect[2] = view->canvas_rect[3] = 200;
    return view;
  }
};
AppState ViewOverlays::record;

TEST_F(ViewOverlays, GridAndThirdsLinesSitAtTheirFractionsOfTheImageRectangle) {
  struct Case {
    u32 divisions;
    u32 grid, thirds;
    std::vector<f32> at;  // positions, both ways, of the lines in drawing order
  } cases[] = {
      {4, 1, 0, {75, 100, 125}},
      {1, 1, 0, {75, 100, 125}},  // below 2 counts as 4
      {0, 1, 0, {75, 100, 125}},
      {2, 1, 0, {100}},
      {40, 1, 0, {56.25f, 62.5f, 68.75f, 75, 81.25f, 87.5f, 93.75f, 100, 106.25f, 112.5f, 118.75f, 125, 131.25f, 137.5f, 143.75f}},
      {4, 0, 1, {50 + 100 / 3.f, 50 + 200 / 3.f}},
      {4, 0, 0, {}},
  };
  for (const Case &c : cases) {
    ImageView *view = View("###v");
    view->grid_shown = c.grid;
    view->thirds_shown = c.thirds;
    view->grid_divisions = c.divisions;
    DR_Bucket *bucket = BeginFrameWithBucket();
    View_DrawCompositionGuides(0, view);
    std::vector<DR_LineInstance> lines = Instances<DR_LineInstance>(bucket, GPU_PassKind_Stroke2D);
    ASSERT_EQ(lines.size(), c.at.size() * 4) << c.divisions << ": a shadow and a stroke each way per position";
    for (size_t i = 0; i < c.at.size(); i++) {
      const DR_LineInstance *v = &lines[i * 4 + 1], *h = &lines[i * 4 + 3];
      EXPECT_NEAR(v->p0.x, c.at[i], 1e-3) << c.divisions;
      EXPECT_EQ(v->p0.y, 50.f);
      EXPECT_EQ(v->p1.y, 150.f);
      EXPECT_NEAR(h->p0.y, c.at[i], 1e-3) << c.divisions;
      EXPECT_EQ(h->p0.x, 50.f);
      EXPECT_EQ(h->p1.x, 150.f);
      const DR_LineInstance *shadow = &lines[i * 4];
      EXPECT_EQ(shadow->thickness, 1.5f);
      EXPECT_EQ(v->thickness, 1.0f);
      EXPECT_NEAR(shadow->p0.x, v->p0.x + 1, 1e-3);
      EXPECT_NEAR(shadow->p0.y, v->p0.y + 1, 1e-3);
    }
  }

  // Nothing without a zoom, an image, or an image rectangle of at least 4 pixels.
  ImageView *view = View("###v");
  view->grid_shown = 1;
  struct Off {
    f32 zoom;
    b32 has_image;
  } offs[] = {{0, 1}, {-1, 1}, {1, 0}, {0.03f, 1}};  // 3 pixels
  for (const Off &o : offs) {
    view->state.zoom = o.zoom;
    record.document->has_image = o.has_image;
    DR_Bucket *bucket = BeginFrameWithBucket();
    View_DrawCompositionGuides(0, view);
    EXPECT_EQ(PassCount(bucket), 0u) << o.zoom << " " << o.has_image;
  }
}

TEST_F(ViewOverlays, TheShadowIsBlackUnderLightGuidesAndWhiteUnderDarkOnes) {
  struct Case {
    f32 hsv[3];
    Vec4F32 shadow;
  } cases[] = {
      {{0, 0, 1}, {0, 0, 0, 0.7f}},               // white
      {{0.66f, 1, 0.4f}, {1, 1, 1, 0.75f}},       // dark blue
      {{0.16f, 1, 1}, {0, 0, 0, 0.7f}},           // yellow
      {{0, 0, 0}, {1, 1, 1, 0.75f}},              // black
  };
  for (const Case &c : cases) {
    ImageView *view = View("###v");
    view->thirds_shown = 1;
    view->guide_colours_set = 1;
    memcpy(view->thirds_colour, c.hsv, sizeof(c.hsv));
    DR_Bucket *bucket = BeginFrameWithBucket();
    View_DrawCompositionGuides(0, view);
    std::vector<DR_LineInstance> lines = Instances<DR_LineInstance>(bucket, GPU_PassKind_Stroke2D);
    ASSERT_EQ(lines.size(), 8u);
    Vec4F32 s = lines[0].color;
    EXPECT_NEAR(s.x, c.shadow.x, 1e-5) << c.hsv[2];
    EXPECT_NEAR(s.y, c.shadow.y, 1e-5);
    EXPECT_NEAR(s.z, c.shadow.z, 1e-5);
    EXPECT_NEAR(s.w, c.shadow.w, 1e-5);
    // The stroke: the HSV colour at alpha 0.92, decoded from sRGB.
    f32 rgb[3];
    RGBFromHSV(rgb, c.hsv);
    Vec4F32 expected = LinearFromSrgbColor(Vec4F32{rgb[0], rgb[1], rgb[2], 0.92f});
    EXPECT_NEAR(lines[1].color.x, expected.x, 1e-5);
    EXPECT_NEAR(lines[1].color.z, expected.z, 1e-5);
    EXPECT_NEAR(lines[1].color.w, 0.92f, 1e-5);
  }
  // A view drawn before its toolbar was ever shown has white guides.
  ImageView *fresh = ImageView_FindOrCreate(Str8Lit("###fresh"));
  fresh->state.zoom = 1;
  fresh->canvas_rect[2] = fresh->canvas_rect[3] = 200;
  fresh->grid_shown = 1;
  BeginFrameWithBucket();
  View_DrawCompositionGuides(0, fresh);
  for (f32 *c : {fresh->grid_colour, fresh->thirds_colour, fresh->golden_colour}) {
    EXPECT_EQ(c[0], 0.f);
    EXPECT_EQ(c[1], 0.f);
    EXPECT_EQ(c[2], 1.f);
  }
}

TEST_F(ViewOverlays, TheGoldenRectangleIsCentredAndTheSpiralStopsAfterTwelveArcsOrBelowThreePixels) {
  struct Rect {
    Rect2F32 r;
    Rect2F32 g;
  } rects[] = {
      {{0, 0, 1000, 500}, {95.49f, 0, 904.51f, 500}},           // 500 phi wide, centred
      {{0, 0, 1000, 800}, {0, 90.983f, 1000, 709.017f}},        // 1000 / phi high
      {{10, 20, 510, 2020}, {10, 615.492f, 510, 1424.508f}},    // portrait: 500 phi high
      {{0, 0, 300, 400}, {26.393f, 0, 273.607f, 400}},          // portrait: 400 / phi wide
  };
  for (const Rect &c : rects) {
    Rect2F32 g = View_GoldenRect(c.r);
    EXPECT_NEAR(g.x0, c.g.x0, 0.01f);
    EXPECT_NEAR(g.y0, c.g.y0, 0.01f);
    EXPECT_NEAR(g.x1, c.g.x1, 0.01f);
    EXPECT_NEAR(g.y1, c.g.y1, 0.01f);
  }
  EXPECT_NEAR(View_GoldenRect(Rect2F32{0, 0, 1000, 500}).x1 - View_GoldenRect(Rect2F32{0, 0, 1000, 500}).x0, 809.017f, 0.01f);

  Vec4F32 white = {1, 1, 1, 1};
  struct Spiral {
    Rect2F32 r;
    u32 arcs;
  } spirals[] = {
      {{0, 0, 100000, 61803.4f}, 12},  // the remaining square is still large after twelve
      {{0, 0, 100, 61.8034f}, 7},      // 61.8, 38.2, 23.6, 14.6, 9, 5.6, 3.4, then 2.1 is below 3
      {{0, 0, 20, 12.36f}, 3},         // 12.4, 7.6, 4.7, then 2.9 is below 3
      {{0, 0, 7, 100}, 0},             // below 8 wide: nothing
  };
  for (const Spiral &s : spirals) {
    for (u32 corner = 0; corner < 4; corner++) {
      BeginFrameWithBucket();
      EXPECT_EQ(View_DrawGoldenSpiral(s.r, corner, white), s.arcs) << s.r.x1 << " corner " << corner;
    }
  }

  // The first quarter arc of each corner starts in that corner's side of the golden rectangle:
  // the spiral winds in towards the opposite end.
  Rect2F32 r = {0, 0, 1618.034f, 1000};
  struct Corner {
    u32 corner;
    b32 left;
    b32 top;
  } corners[] = {{0, 1, 0}, {1, 0, 0}, {2, 0, 1}, {3, 1, 1}};
  for (const Corner &c : corners) {
    DR_Bucket *bucket = BeginFrameWithBucket();
    View_DrawGoldenSpiral(r, c.corner, white);
    std::vector<DR_LineInstance> lines = Instances<DR_LineInstance>(bucket, GPU_PassKind_Stroke2D);
    ASSERT_FALSE(lines.empty());
    // The first arc is the biggest: a 1000-pixel square at the left or the right end.
    f32 min_x = 1e9f, max_x = -1e9f;
    for (const DR_LineInstance &l : lines) {
      if (l.thickness != 1.0f) continue;
      min_x = Min(min_x, Min(l.p0.x, l.p1.x));
      max_x = Max(max_x, Max(l.p0.x, l.p1.x));
      break;
    }
    if (c.left) {
      EXPECT_LT(min_x, 1000.f) << c.corner;
    } else {
      EXPECT_GT(max_x, 618.f) << c.corner;
    }
  }
}

TEST_F(ViewOverlays, TheNavigatorOutlinesOtherZoomableViewsDrawnThisOrTheLastFrame) {
  ImageView *nav = View("###nav");
  nav->state.zoom = 0.5f;
  struct Other {
    const char *name;
    u32 zoomable;
    u32 frames_ago;
    f32 zoom;
    b32 outlined;
  } others[] = {
      {"###a", 1, 0, 2, 1},  {"###b", 0, 0, 2, 0},  // zoom controls off
      {"###c", 1, 1, 2, 1},  {"###d", 1, 2, 2, 0},  // not drawn for two frames
      {"###e", 1, 0, 0, 0},                         // no zoom
  };
  u32 expected = 0;
  for (const Other &o : others) {
    ImageView *u = View(o.name);
    u->zoomable = o.zoomable;
    u->drawn_frame = (u32)record.frame_counter - o.frames_ago;
    u->state.zoom = o.zoom;
    u->state.pan[0] = 10;
    u->canvas_rect[2] = u->canvas_rect[3] = 100;
    expected += o.outlined;
  }
  UI_Box box = {};
  box.rect = Rect2F32{0, 0, 200, 200};
  box.font_size = 20;
  DR_Bucket *bucket = BeginFrameWithBucket();
  View_DrawNavigator(&box, nav);
  std::vector<DR_RectInstance> rects = Instances<DR_RectInstance>(bucket, GPU_PassKind_Rect);
  ASSERT_EQ(rects.size(), expected);
  // 100 px at zoom 2 shows 50 image pixels round pan (10, 0); at the navigator's zoom 0.5 round
  // its centre (100, 100): 92.5..117.5 by 87.5..112.5, an outline 2.4 px thick.
  ExpectRectEq(rects[0].dst, Rect2F32{92.5f, 87.5f, 117.5f, 112.5f});
  EXPECT_FLOAT_EQ(rects[0].border_thickness, 2.4f);
  EXPECT_FLOAT_EQ(rects[0].edge_softness, 1.0f);
}

TEST_F(ViewOverlays, NavigatorColoursComeFromTheWidgetIdOrItsParameters) {
  Arena *arena = ArenaAllocDefault();
  Workspace *ws = Workspace_New(arena, Str8Lit("test"), Str8Lit("Test"));
  WorkspacePane *pane = Workspace_AddPane(ws, Str8Lit("pane"), 4);
  Pane_AddWidget(ws, pane, WidgetKind_ViewportBasic, Str8Lit("left"), 0, 0, 1, 1, ParamString{});
  Pane_AddWidget(ws, pane, WidgetKind_ViewportBasic, Str8Lit("right"), 1, 0, 1, 1, ParamString{});
  Pane_AddWidget(ws, pane, WidgetKind_ViewportBasic, Str8Lit("tuned"), 2, 0, 1, 1,
                 ParamString{Str8Lit("nav_hue=0.3;nav_sat=2;nav_val=0.5")});
  record.workspaces->workspace = ws;
  struct Case {
    const char *name;
    u32 index;
    f32 hsv[3];
  } cases[] = {
      {"###ImageView_left", 5, {0.02f, 0.72f, 0.92f}},   // FNV-1a("left") mod 8 = 0
      {"###ImageView_right", 5, {0.62f, 0.72f, 0.92f}},  // FNV-1a("right") mod 8 = 5
      {"###ImageView_tuned", 5, {0.3f, 0.72f, 0.5f}},    // a saturation outside 0..1 keeps the default
      {"###ImageView_gone", 0, {0.5f, 0.72f, 0.92f}},    // no widget: (index + 1) ^ basis, mod 8 = 4
      {"###ImageView_gone", 1, {0.88f, 0.72f, 0.92f}},   // mod 8 = 7
      {"###other", 2, {0.75f, 0.72f, 0.92f}},            // not a widget's view; mod 8 = 6
  };
  for (const Case &c : cases) {
    ImageView view = {};
    strcpy(view.name, c.name);
    view.name_len = (u32)strlen(c.name);
    ImageView_NavColor(&view, c.index);
    EXPECT_EQ(view.nav_colour_valid, 1u);
    EXPECT_NEAR(view.nav_colour[0], c.hsv[0], 1e-6) << c.name << " " << c.index;
    EXPECT_NEAR(view.nav_colour[1], c.hsv[1], 1e-6) << c.name;
    EXPECT_NEAR(view.nav_colour[2], c.hsv[2], 1e-6) << c.name;
  }
  record.workspaces->workspace = 0;
  ArenaRelease(arena);
}

}  // namespace app_view_overlays_test
