// The palette location markers as recorded into a draw bucket: which markers are drawn, their
// squares on whole pixels, the clip to the viewport, and one set per view drawn this frame.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/markers.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/views/view_state.h"
#include "tests/tw_draw/draw_test_helpers.h"

namespace app_palette_markers_test {
using namespace draw_test;

static AppState record;

class AppPaletteMarkers : public ::testing::Test {
 protected:
  void SetUp() override {
    memset((void *)&record, 0, sizeof(record));
    TestApp_AttachAreas(&record);
    record.palette->highlighted = -1;
    record.document->has_image = 1;
    record.document->image_width = 100;
    record.document->image_height = 80;
    app_state = &record;
  }
  void TearDown() override { app_state = 0; }
  void Marker(u64 i, u32 x, u32 y, Vec4F32 colour = {0.2f, 0.4f, 0.6f, 1}) {
    record.palette->marker_x[i] = x;
    record.palette->marker_y[i] = y;
    record.palette->marker_colors[i] = colour;
    record.palette->marker_count = Max(record.palette->marker_count, i + 1);
  }
  static ImageViewState View(f32 zoom, f32 pan_x, f32 pan_y) {
    ImageViewState s = {};
    s.zoom = zoom;
    s.pan[0] = pan_x;
    s.pan[1] = pan_y;
    return s;
  }
  // Every rectangle instance of the bucket, in recording order.
  static std::vector<DR_RectInstance> Instances(DR_Bucket *bucket) {
    std::vector<DR_RectInstance> out;
    for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) {
      if (p->kind != GPU_PassKind_Rect) continue;
      for (DR_Batch *b = Batched(p)->first_batch; b; b = b->next) {
        for (u32 i = 0; i < InstanceCount(b); i += 1) out.push_back(*InstanceAt<DR_RectInstance>(b, i));
      }
    }
    return out;
  }
};

// Zoom 2 in a 400 x 300 viewport: the 100 x 80 image covers (100, 70)..(300, 230), and pixel
// (x, y) has its centre at (2x + 101, 2y + 71).
TEST_F(AppPaletteMarkers, LastColumnDrawnPastItSkippedHighlightLargerAllOnWholePixels) {
  Marker(0, 99, 0);
  Marker(1, 100, 10);  // one column past the image
  Marker(2, 10, 10, Vec4F32{1, 0, 0, 0.5f});
  Marker(3, 5, 80);    // one row past the image
  record.palette->highlighted = 2;
  DR_Bucket *bucket = BeginFrameWithBucket();
  ImageViewState view = View(2, 0, 0);
  Rect2F32 r = R(0, 0, 400, 300);
  View_DrawPaletteMarkers(&view, r);
  std::vector<DR_RectInstance> got = Instances(bucket);
  ASSERT_EQ(got.size(), 4u);
  // The white frames first, then the colour squares, in marker order.
  ExpectRectEq(got[0].dst, R(293, 65, 305, 77));
  ExpectRectEq(got[1].dst, R(112, 82, 130, 100));
  ExpectRectEq(got[2].dst, R(294, 66, 304, 76));
  ExpectRectEq(got[3].dst, R(114, 84, 128, 98));
  for (u32 i = 0; i < 2; i += 1) {
    EXPECT_EQ(got[i].colors[0].x, 1.0f);
    EXPECT_EQ(got[i].colors[3].w, 1.0f);
  }
  EXPECT_EQ(memcmp(&got[2].colors[1], &record.palette->marker_colors[0], sizeof(Vec4F32)), 0);
  EXPECT_EQ(memcmp(&got[3].colors[2], &record.palette->marker_colors[2], sizeof(Vec4F32)), 0);
  for (const DR_RectInstance &inst : got) {
    EXPECT_EQ(inst.corner_radii[0], 0.0f);
    EXPECT_EQ(inst.border_thickness, 0.0f);
    EXPECT_EQ(inst.edge_softness, 0.0f);
    ExpectRectEq(inst.clip, r);
  }
  // A half-pixel pan puts the centres on halves, which round away from zero.
  bucket = BeginFrameWithBucket();
  view = View(1, 0.5f, 0);
  View_DrawPaletteMarkers(&view, r);
  got = Instances(bucket);
  ASSERT_EQ(got.size(), 4u);
  // x 99: (99.5 - 50 - 0.5) + 200 = 249, y 0: (0.5 - 40) + 150 = 110.5 -> 111.
  ExpectRectEq(got[0].dst, R(243, 105, 255, 117));
}

TEST_F(AppPaletteMarkers, PartlyOutsideDrawnWholeAndClippedWhollyOutsideNotDrawn) {
  // Zoom 8 with the image's top-left corner at the viewport's centre: pixel (x, y) centres at
  // (8x + 204, 8y + 154) in a 400 x 300 viewport; the visible image is (200, 150)..(400, 300).
  Marker(0, 0, 0);    // its frame reaches past the visible image's corner
  Marker(1, 24, 0);   // its frame reaches past the viewport's right edge
  Marker(2, 99, 79);  // far outside
  DR_Bucket *bucket = BeginFrameWithBucket();
  ImageViewState view = View(8, -50, -40);
  Rect2F32 r = R(0, 0, 400, 300);
  View_DrawPaletteMarkers(&view, r);
  std::vector<DR_RectInstance> got = Instances(bucket);
  ASSERT_EQ(got.size(), 4u);
  ExpectRectEq(got[0].dst, R(198, 148, 210, 160));
  ExpectRectEq(got[1].dst, R(390, 148, 402, 160));
  ExpectRectEq(got[3].dst, R(391, 149, 401, 159));
  for (const DR_RectInstance &inst : got) ExpectRectEq(inst.clip, r);

  // Nothing without a zoom, an image or a viewport.
  bucket = BeginFrameWithBucket();
  ImageViewState unfitted = View(0, 0, 0);
  View_DrawPaletteMarkers(&unfitted, r);
  View_DrawPaletteMarkers(0, r);
  View_DrawPaletteMarkers(&view, R(10, 10, 10, 50));
  EXPECT_TRUE(Instances(bucket).empty());
}

TEST_F(AppPaletteMarkers, EveryViewDrawnThisFrameGetsItsOwnMarkers) {
  Marker(0, 50, 40);
  record.palette->markers_shown = 1;
  record.frame_counter = 7;
  record.view->view_count = 3;
  f32 rects[3][4] = {{0, 0, 400, 300}, {400, 0, 600, 200}, {0, 300, 400, 600}};
  f32 zooms[3] = {1, 2, 1};
  for (u32 i = 0; i < 3; i += 1) {
    record.view->views[i].state = View(zooms[i], 0, 0);
    memcpy(record.view->views[i].canvas_rect, rects[i], sizeof(rects[i]));
    record.view->views[i].drawn_frame = i == 2 ? 6 : 7;  // the third was not drawn this frame
  }
  DR_Bucket *bucket = BeginFrameWithBucket();
  App_DrawPaletteMarkersOverViews();
  std::vector<DR_RectInstance> got = Instances(bucket);
  ASSERT_EQ(got.size(), 4u);
  // Pixel (50, 40) centres at each view's middle plus half a pixel at its zoom.
  ExpectRectEq(got[0].dst, R(195, 145, 207, 157));  // 200.5, 150.5 round to 201, 151
  ExpectRectEq(got[2].dst, R(495, 95, 507, 107));   // 500 + 1, 100 + 1
  ExpectRectEq(got[2].clip, R(400, 0, 600, 200));

  // Not shown: nothing drawn, though the table is filled.
  record.palette->markers_shown = 0;
  bucket = BeginFrameWithBucket();
  App_DrawPaletteMarkersOverViews();
  EXPECT_TRUE(Instances(bucket).empty());
}

}  // namespace app_palette_markers_test
