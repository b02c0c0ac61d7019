// The rose's dials on recorded draw instances: nothing below a radius of 2, one dial when only
// the chroma is there, knobs at the ends of their spans, and the dither half's dots on whole
// pixels chosen by their screen position.
#include "tests/tw_ui/ui_frame_support.h"

#include <math.h>

#include <algorithm>
#include <vector>

#include "apps/orlet/palette/rose_dials.h"
#include "apps/orlet/palette/rose_widget.h"
#include "tests/tw_draw/draw_test_helpers.h"

namespace rose_dials_test {
using namespace ui_test;
using namespace draw_test;

// A copy of the instance fields the tests need, so they can be read after the frame has ended.
struct Line {
  Vec2F32 p0, p1;
  Vec4F32 color;
  f32 thickness;
};

// What one Draw call produced. dots and dot_colors run in parallel, and a dot keeps only its
// corner, relative to the box; its x1 and y1 stay 0.
struct Recorded {
  u32 shapes = 0, lines = 0;
  std::vector<Line> strokes;
  std::vector<Rect2F32> dots;  // 1 x 1 rectangles
  std::vector<Vec4F32> dot_colors;
};

class RoseDials : public UIFrameTest {
 protected:
  // Builds dials centred in a 400 x 400 box. Angles are in turns with y pointing down, so 0.25 is
  // the bottom, and each dial spans 0.1 to either side of its middle. A position of -1 leaves a
  // dial out; without all, only the first one has a value.
  RoseDialsDraw Dials(f32 radius, b32 all) {
    RoseDialsDraw d = {};
    d.centre = Vec2F32{200, 200};
    d.radius = radius;
    d.band = 9;
    f32 h = 0.1f;
    f32 angles[4][2] = {{-h, h}, {0.5f + h, 0.5f - h}, {0.25f + h, 0.25f - h}, {-0.25f - h, -0.25f + h}};
    memcpy(d.angles, angles, sizeof(angles));
    f32 positions[4] = {0.3f, all ? 0.5f : -1, all ? 0.25f : -1, all ? 1.0f : -1};
    memcpy(d.positions, positions, sizeof(positions));
    return d;
  }
  // Draws into a fresh bucket, then sorts the instances by the kind of pass they landed in.
  // Everything is copied out before End.
  Recorded Draw(RoseDialsDraw *d, Rect2F32 rect) {
    Recorded out;
    Begin();
    DR_Bucket *bucket = BeginFrameWithBucket();
    // Starts from the nil box and sets only the rectangle, so no box tree or layout is needed.
    UI_Box box = UI_NilBox;
    box.rect = rect;
    Rose_DrawDials(&box, d);
    for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) {
      for (DR_Batch *b = Batched(p)->first_batch; b; b = b->next) {
        u32 n = InstanceCount(b);
        if (p->kind == GPU_PassKind_Shape) out.shapes += n;
        if (p->kind == GPU_PassKind_Stroke2D) {
          for (u32 i = 0; i < n; i += 1) {
            DR_LineInstance *l = InstanceAt<DR_LineInstance>(b, i);
            out.strokes.push_back(Line{l->p0, l->p1, l->color, l->thickness});
          }
        }
        if (p->kind == GPU_PassKind_Rect) {
          for (u32 i = 0; i < n; i += 1) {
            DR_RectInstance *r = InstanceAt<DR_RectInstance>(b, i);
            Rect2F32 dst = {r->dst.x0, r->dst.y0, r->dst.x1, r->dst.y1};
            // Size alone tells a dot from other rectangles. The exact comparison works because
            // dots lie on whole pixels.
            if (dst.x1 - dst.x0 == 1 && dst.y1 - dst.y0 == 1) {
              // Stored relative to the box, so that drawings at different places can be compared
              // directly.
              out.dots.push_back(Rect2F32{dst.x0 - rect.x0, dst.y0 - rect.y0, 0, 0});
              out.dot_colors.push_back(r->colors[0]);
            }
          }
        }
      }
    }
    End();
    return out;
  }
};

TEST_F(RoseDials, RadiusBelowTwoDrawsNothingAndOnlyTheChromaDrawsOneDial) {
  Rect2F32 rect = {0, 0, 400, 400};
  RoseDialsDraw tiny = Dials(1.5f, 1);
  Recorded none = Draw(&tiny, rect);
  EXPECT_EQ(none.shapes, 0u);
  EXPECT_TRUE(none.dots.empty());
  RoseDialsDraw one = Dials(150, 0);
  EXPECT_EQ(Draw(&one, rect).shapes, 2u) << "one knob: outline and fill";
  RoseDialsDraw four = Dials(150, 1);
  Recorded all = Draw(&four, rect);
  // Four knobs with two shapes each.
  EXPECT_EQ(all.shapes, 8u);
  EXPECT_FALSE(all.dots.empty()) << "the dither dial's pixel half";
}

TEST_F(RoseDials, KnobsSitAtTheFromAngleForTheMinimumAndTheToAngleForTheMaximum) {
  RoseDialsDraw d = Dials(150, 1);
  // From and to of each dial: right +h/-h, left 0.5-h/0.5+h, bottom 0.25+h/0.25-h, top -0.25-h/-0.25+h.
  f32 from[4] = {0.1f, 0.4f, 0.35f, -0.35f}, to[4] = {-0.1f, 0.6f, 0.15f, -0.15f};
  // The stored pairs do not all run the same way. Dial 1 stores 0.6 and 0.4 and starts at the
  // second, 0.4; dial 2 stores 0.35 and 0.15 and starts at the first, 0.35.
  for (u32 dial = 0; dial < 4; dial += 1) {
    d.positions[dial] = 0;
    EXPECT_NEAR(RoseDial_KnobAngle(&d, dial), from[dial], 1e-6f) << dial;
    d.positions[dial] = 1;
    EXPECT_NEAR(RoseDial_KnobAngle(&d, dial), to[dial], 1e-6f) << dial;
  }
}

TEST_F(RoseDials, TheDitherDotsAreTheSameAcrossFramesAndWholePixelMoves) {
  RoseDialsDraw d = Dials(150, 1);
  Recorded a = Draw(&d, Rect2F32{0, 0, 400, 400});
  Recorded b = Draw(&d, Rect2F32{0, 0, 400, 400});
  // Moved by 16 and 8 pixels, both multiples of 8, so the pattern chosen by screen position falls
  // on the same dots.
  Recorded moved = Draw(&d, Rect2F32{16, 8, 416, 408});
  ASSERT_FALSE(a.dots.empty());
  ASSERT_EQ(a.dots.size(), b.dots.size());
  ASSERT_EQ(a.dots.size(), moved.dots.size());
  for (size_t i = 0; i < a.dots.size(); i += 1) {
    EXPECT_EQ(a.dots[i].x0, b.dots[i].x0);
    EXPECT_EQ(a.dots[i].y0, moved.dots[i].y0);
    EXPECT_EQ(a.dots[i].x0, floorf(a.dots[i].x0)) << "whole pixels";
    EXPECT_EQ(memcmp(&a.dot_colors[i], &moved.dot_colors[i], sizeof(Vec4F32)), 0) << "a move by whole 8-pixel steps keeps the pattern";
  }
}

// The count dial's four quarters, from its first angle on, hold 1, 3, 5 and 7 concentric bands:
// each band one ring of its own hue, together filling the band's width less 2 px.
TEST_F(RoseDials, TheCountDialsQuartersHoldOneThreeFiveAndSevenBands) {
  // Starts with the chroma dial alone and then adds the bottom one, so the strokes of the left and
  // top dials cannot be mistaken for bands.
  RoseDialsDraw d = Dials(150, 0);
  d.positions[RoseDial_Bottom] = 0.5f;
  Recorded rec = Draw(&d, Rect2F32{0, 0, 400, 400});
  // Runs from 0.35 down to 0.15, so the first quarter is 0.35 to 0.30 and the filter below needs
  // Min and Max to order its ends.
  f32 first = d.angles[2][0], second = d.angles[2][1];
  // 9 - 2 = 7 px, which makes the bands 7, 2.33, 1.4 and 1 px wide. Each stroke is expected to be
  // 0.4 px thicker than its band.
  f32 width = d.band - 2;
  const u32 bands[4] = {1, 3, 5, 7};
  for (u32 q = 0; q < 4; q += 1) {
    SCOPED_TRACE(q);
    f32 qa = first + (second - first) * (f32)q / 4, qb = first + (second - first) * (f32)(q + 1) / 4;
    std::vector<f32> radii;
    std::vector<Vec4F32> colors;
    u32 segments = 0;
    for (const Line &l : rec.strokes) {
      // The middle of a straight segment lies slightly inside its arc, which is one reason the
      // radii are compared with a tolerance.
      Vec2F32 m = {(l.p0.x + l.p1.x) / 2 - d.centre.x, (l.p0.y + l.p1.y) / 2 - d.centre.y};
      f32 r = sqrtf(m.x * m.x + m.y * m.y), t = atan2f(m.y, m.x) / 6.2831855f;
      // The quarter's inside, away from the track's edges and end caps.
      if (t <= Min(qa, qb) || t >= Max(qa, qb) || fabsf(r - d.radius) > width / 2 || l.thickness > d.band) continue;
      segments += 1;
      EXPECT_NEAR(l.thickness, width / (f32)bands[q] + 0.4f, 1e-4f);
      b32 seen = 0;
      // Radii within 0.2 px count as one ring. The closest rings are 1 px apart, so neighbours are
      // not merged.
      for (f32 x : radii) seen |= fabsf(x - r) < 0.2f;
      if (!seen) radii.push_back(r);
      seen = 0;
      // Colours are compared byte for byte, so all segments of a band must share exactly one
      // colour for the count to match.
      for (const Vec4F32 &c : colors) seen |= memcmp(&c, &l.color, sizeof(c)) == 0;
      if (!seen) colors.push_back(l.color);
    }
    EXPECT_GT(segments, 0u);
    EXPECT_EQ(radii.size(), bands[q]);
    EXPECT_EQ(colors.size(), bands[q]);
    // Sorting puts neighbouring rings side by side, whatever order they were drawn in. The first
    // quarter has a single ring, so its loop does not run.
    std::sort(radii.begin(), radii.end());
    for (size_t i = 1; i < radii.size(); i += 1) EXPECT_NEAR(radii[i] - radii[i - 1], width / (f32)bands[q], 0.2f);
  }
}

}  // namespace rose_dials_test
