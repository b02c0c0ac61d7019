// The fill rasteriser, the image draw and mask application on hand-computed pixels, and hostile
// geometry: non-finite and huge numbers, shapes outside the bitmap, very long paths.
#include <math.h>

#include <chrono>
#include <string>
#include <vector>

#include "tw_pdf/pdf_test_support.h"
#include "tw_protocols/pdf/pdf_raster.h"
#include "tw_protocols/raster/raster_image.h"

namespace {

const f64 kIdentity[6] = {1, 0, 0, 1, 0, 0};
const f32 kBlack[3] = {0, 0, 0};

struct Path {
  std::vector<PdfPathElem> el;
  Path &M(f64 x, f64 y) { return Add(PdfPath_Move, {x, y}); }
  Path &L(f64 x, f64 y) { return Add(PdfPath_Line, {x, y}); }
  Path &C(f64 x1, f64 y1, f64 x2, f64 y2, f64 x3, f64 y3) { return Add(PdfPath_Curve, {x1, y1}, {x2, y2}, {x3, y3}); }
  Path &Z() { return Add(PdfPath_Close, {}); }
  Path &Rect(f64 x0, f64 y0, f64 x1, f64 y1) { return M(x0, y0).L(x1, y0).L(x1, y1).L(x0, y1).Z(); }
  Path &Add(u32 kind, PdfPoint p0, PdfPoint p1 = {}, PdfPoint p2 = {}) {
    el.push_back(PdfPathElem{kind, {p0, p1, p2}});
    return *this;
  }
};

struct Bitmap {
  i32 w, h;
  std::vector<u8> px;
  Bitmap(i32 width, i32 height, u8 fill = 255) : w(width), h(height), px(4 * (size_t)width * height, fill) {}
  const u8 *At(i32 x, i32 y) const { return &px[4 * ((size_t)y * w + x)]; }
  // '#' where the pixel is black, '.' elsewhere; rows joined by '|'.
  std::string Mask() const {
    std::string s;
    for (i32 y = 0; y < h; y += 1) {
      if (y) s += '|';
      for (i32 x = 0; x < w; x += 1) s += At(x, y)[0] == 0 ? '#' : '.';
    }
    return s;
  }
};

std::string Fill(i32 w, i32 h, const Path &p, u32 rule, const f64 *m = kIdentity) {
  Bitmap b(w, h);
  PDF_FillPath(b.px.data(), w, h, p.el.data(), p.el.size(), m, kBlack, 1.0f, 0, rule);
  return b.Mask();
}

TEST(PdfFill, SpanAndRowRules) {
  struct Case {
    const char *what;
    Path path;
    const char *expected;  // 8 × 4
  };
  std::vector<Case> cases = {
      {"rectangle 2.3..5.7 paints columns 2 to 5", Path().Rect(2.3, 1, 5.7, 3),
       "........|..####..|..####..|........"},
      {"a sliver inside one column paints it", Path().Rect(3.1, 0, 3.2, 4), "...#....|...#....|...#....|...#...."},
      {"rows are sampled at their centres", Path().Rect(0, 1.6, 8, 2.4), "........|........|........|........"},
      {"row centre on the top edge is inside, on the bottom edge outside", Path().Rect(1, 0.5, 3, 2.5),
       ".##.....|.##.....|........|........"},
      {"triangle", Path().M(0, 0).L(8, 0).L(0, 4).Z(), "#######.|#####...|###.....|#......."},
      {"triangle without close", Path().M(0, 0).L(8, 0).L(0, 4), "#######.|#####...|###.....|#......."},
      {"partly outside", Path().Rect(-10, -5, 3, 2), "###.....|###.....|........|........"},
      {"wholly outside", Path().Rect(20, 1, 30, 3), "........|........|........|........"},
      {"wholly above", Path().Rect(0, -9, 8, -1), "........|........|........|........"},
      {"open subpath closed before the next move",
       Path().M(0, 0).L(2, 0).L(2, 4).M(5, 0).L(7, 0).L(7, 4).L(5, 4).Z(), "##...##.|##...##.|.#...##.|.#...##."},
      {"curve with control points on its ends is its chord", Path().M(0, 0).C(0, 0, 8, 4, 8, 4).L(0, 4).Z(),
       "#.......|###.....|#####...|#######."},
      {"elements before the first move are ignored", Path().L(5, 5).C(1, 1, 2, 2, 3, 3).Z().Rect(0, 0, 1, 1),
       "#.......|........|........|........"},
  };
  for (Case &c : cases) {
    for (u32 rule : {(u32)PdfFill_NonZero, (u32)PdfFill_EvenOdd}) {
      EXPECT_EQ(Fill(8, 4, c.path, rule), c.expected) << c.what << " rule " << rule;
    }
  }
}

TEST(PdfFill, FillRules) {
  Path same = Path().Rect(0, 0, 8, 8).Rect(2, 2, 6, 6);
  Path opposite = Path().Rect(0, 0, 8, 8).M(2, 2).L(2, 6).L(6, 6).L(6, 2).Z();
  const char *solid = "########|########|########|########|########|########|########|########";
  const char *holed = "########|########|##....##|##....##|##....##|##....##|########|########";
  EXPECT_EQ(Fill(8, 8, same, PdfFill_NonZero), solid);
  EXPECT_EQ(Fill(8, 8, same, PdfFill_EvenOdd), holed);
  EXPECT_EQ(Fill(8, 8, opposite, PdfFill_NonZero), holed);
  EXPECT_EQ(Fill(8, 8, opposite, PdfFill_EvenOdd), holed);

  // A five-point star drawn in one stroke: the centre pentagon winds twice.
  Path star;
  for (u32 k = 0; k < 5; k += 1) {
    f64 a = -M_PI / 2 + k * 4 * M_PI / 5;
    f64 x = 10 + 10 * cos(a), y = 10 + 10 * sin(a);
    if (k == 0) star.M(x, y);
    else star.L(x, y);
  }
  star.Z();
  std::string nz = Fill(20, 20, star, PdfFill_NonZero), eo = Fill(20, 20, star, PdfFill_EvenOdd);
  auto at = [](const std::string &m, i32 x, i32 y) { return m[(size_t)y * 21 + x]; };
  EXPECT_EQ(at(nz, 10, 10), '#');
  EXPECT_EQ(at(eo, 10, 10), '.');
  EXPECT_EQ(at(nz, 10, 1), '#');  // a point
  EXPECT_EQ(at(eo, 10, 1), '#');
  // Outside the centre both rules agree.
  size_t differ = 0;
  for (size_t i = 0; i < nz.size(); i += 1) differ += nz[i] != eo[i];
  EXPECT_GT(differ, 10u);
  EXPECT_LT(differ, 60u);

  // Two overlapping opaque circles keep no false hole under nonzero, and the lens is a hole
  // under even-odd.
  auto circle = [](Path &p, f64 cx, f64 cy, f64 r) {
    const f64 k = 0.5522847498 * r;
    p.M(cx + r, cy).C(cx + r, cy + k, cx + k, cy + r, cx, cy + r).C(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
    p.C(cx - r, cy - k, cx - k, cy - r, cx, cy - r).C(cx + k, cy - r, cx + r, cy - k, cx + r, cy).Z();
  };
  Path two;
  circle(two, 8, 10, 6);
  circle(two, 14, 10, 6);
  nz = Fill(24, 20, two, PdfFill_NonZero);
  eo = Fill(24, 20, two, PdfFill_EvenOdd);
  EXPECT_EQ(nz[10 * 25 + 11], '#');
  EXPECT_EQ(eo[10 * 25 + 11], '.');
  EXPECT_EQ(eo[10 * 25 + 4], '#');
}

TEST(PdfFill, CurvesBecomeEightChords) {
  // A quarter circle of radius 200 from (0, 0) to (200, 200), centre (0, 200), closed through
  // the centre. Eight chords cut inside the true arc by up to about 1 pixel, so each row's right
  // end must follow the chords through the Bernstein points at t = k/8.
  const f64 k = 0.5522847498 * 200;
  PdfPoint p0 = {0, 0}, p1 = {k, 0}, p2 = {200, 200 - k}, p3 = {200, 200};
  Path path = Path().M(p0.x, p0.y).C(p1.x, p1.y, p2.x, p2.y, p3.x, p3.y).L(0, 200).Z();
  std::vector<PdfPoint> chord;
  for (int i = 0; i <= 8; i += 1) {
    f64 t = i / 8.0, s = 1 - t;
    f64 w[4] = {s * s * s, 3 * t * s * s, 3 * t * t * s, t * t * t};
    chord.push_back({w[0] * p0.x + w[1] * p1.x + w[2] * p2.x + w[3] * p3.x,
                     w[0] * p0.y + w[1] * p1.y + w[2] * p2.y + w[3] * p3.y});
  }
  EXPECT_DOUBLE_EQ(chord[1].x, 0.287109375 * k + 0.041015625 * 200 + 0.001953125 * 200);
  Bitmap b(201, 200);
  PDF_FillPath(b.px.data(), 201, 200, path.el.data(), path.el.size(), kIdentity, kBlack, 1, 0, PdfFill_NonZero);
  u32 rows_off_arc = 0;
  for (i32 y = 0; y < 200; y += 1) {
    f64 yc = y + 0.5, x = 0;
    for (int i = 0; i < 8; i += 1) {
      if (chord[i].y <= yc && yc < chord[i + 1].y) {
        x = chord[i].x + (yc - chord[i].y) / (chord[i + 1].y - chord[i].y) * (chord[i + 1].x - chord[i].x);
      }
    }
    i32 end = 0;
    while (end < 201 && b.At(end, y)[0] == 0) end += 1;
    ASSERT_EQ(end, (i32)ceil(x)) << "row " << y;
    f64 arc = sqrt(200.0 * 200 - (200 - yc) * (200 - yc));
    rows_off_arc += (i32)ceil(arc) != end;
  }
  EXPECT_GT(rows_off_arc, 10u);  // the chords are visible: this is not the exact curve
}

TEST(PdfFill, TranslucentOverlapBlendsEachPixelOnce) {
  Path p = Path().Rect(0, 0, 6, 2).Rect(2, 0, 8, 2);
  Bitmap b(8, 2);
  const f32 red[3] = {1, 0, 0};
  PDF_FillPath(b.px.data(), 8, 2, p.el.data(), p.el.size(), kIdentity, red, 0.5f, 0, PdfFill_NonZero);
  for (i32 x = 0; x < 8; x += 1) EXPECT_EQ(b.At(x, 0)[1], b.At(0, 0)[1]) << x;
  // Spans of an even-odd fill that share a pixel column blend it once as well.
  Bitmap c(8, 1);
  Path q = Path().Rect(0, 0, 3.5, 1).Rect(3.7, 0, 8, 1);
  PDF_FillPath(c.px.data(), 8, 1, q.el.data(), q.el.size(), kIdentity, red, 0.5f, 0, PdfFill_EvenOdd);
  EXPECT_EQ(c.At(3, 0)[1], c.At(0, 0)[1]);
  EXPECT_EQ(c.At(0, 0)[1], 127);
}

TEST(PdfFill, ColourAlphaAndDeviceMatrix) {
  Bitmap b(4, 4, 0);
  const f32 color[3] = {1.0f, 0.5f, NAN};
  // Page space with y up, 4 units tall, mapped to pixels with y down.
  const f64 flip[6] = {1, 0, 0, -1, 0, 4};
  Path p = Path().Rect(0, 3, 2, 4);  // the top-left 2 × 1 pixels
  PDF_FillPath(b.px.data(), 4, 4, p.el.data(), p.el.size(), flip, color, 0.25f, 0, PdfFill_NonZero);
  const u8 *px = b.At(0, 0);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 128);
  EXPECT_EQ(px[2], 0);  // NaN counts as 0
  EXPECT_EQ(px[3], 64);
  EXPECT_EQ(b.At(1, 0)[3], 64);
  EXPECT_EQ(b.At(2, 0)[3], 0);
  EXPECT_EQ(b.At(0, 1)[3], 0);
}

TEST(PdfFill, HostileGeometry) {
  const char *empty = "........|........|........|........";
  const char *full = "########|########|########|########";
  f64 huge[6] = {1e308, 0, 0, 1e308, 0, 0};
  f64 twice[6];
  PDF_MatrixConcat(twice, huge, huge);
  EXPECT_TRUE(isinf(twice[0]));
  EXPECT_EQ(Fill(8, 4, Path().Rect(0, 0, 1, 1), PdfFill_NonZero, twice), empty);
  f64 nan_m[6] = {1, 0, 0, 1, NAN, 0};
  EXPECT_EQ(Fill(8, 4, Path().Rect(0, 0, 8, 4), PdfFill_NonZero, nan_m), empty);
  f64 singular[6] = {1, 1, 1, 1, 0, 0};
  EXPECT_EQ(Fill(8, 4, Path().Rect(0, 0, 8, 4), PdfFill_NonZero, singular), empty);
  EXPECT_EQ(Fill(8, 4, Path().Rect(0, 0, NAN, 4), PdfFill_NonZero), empty);
  EXPECT_EQ(Fill(8, 4, Path().Rect(0, 0, INFINITY, 4), PdfFill_EvenOdd), empty);
  // Finite but enormous: clamped to the bitmap.
  EXPECT_EQ(Fill(8, 4, Path().Rect(-1e300, -1e300, 1e300, 1e300), PdfFill_NonZero), full);
  EXPECT_EQ(Fill(8, 4, Path().M(-1e308, 0).L(1.7e308, 0).L(1.7e308, 4).L(-1e308, 4).Z(), PdfFill_EvenOdd), full);
  EXPECT_EQ(Fill(8, 4, Path().M(0, -1e300).L(8, 1e300).L(0, 1e300).Z(), PdfFill_NonZero),
            "####....|####....|####....|####....");
  f64 scaled[6] = {1e300, 0, 0, 1e300, 0, 0};
  EXPECT_EQ(Fill(8, 4, Path().Rect(0, 0, 1, 1), PdfFill_NonZero, scaled), full);
  // Null and empty arguments.
  Bitmap b(8, 4);
  Path p = Path().Rect(0, 0, 8, 4);
  PDF_FillPath(nullptr, 8, 4, p.el.data(), p.el.size(), kIdentity, kBlack, 1, 0, 0);
  PDF_FillPath(b.px.data(), 0, 4, p.el.data(), p.el.size(), kIdentity, kBlack, 1, 0, 0);
  PDF_FillPath(b.px.data(), 8, -4, p.el.data(), p.el.size(), kIdentity, kBlack, 1, 0, 0);
  PDF_FillPath(b.px.data(), 8, 4, nullptr, 5, kIdentity, kBlack, 1, 0, 0);
  PDF_FillPath(b.px.data(), 8, 4, p.el.data(), 0, kIdentity, kBlack, 1, 0, 0);
  EXPECT_EQ(b.Mask(), empty);
}

TEST(PdfFill, MillionElementPath) {
  // A spiral of a million short lines and curves: long paths of small elements stay cheap.
  Path p;
  p.el.reserve(1000001);
  p.M(408, 528);
  for (u32 i = 1; i <= 1000000; i += 1) {
    f64 a = i * 0.01, r = 500.0 * i / 1000000;
    f64 x = 408 + r * cos(a), y = 528 + r * sin(a);
    if (i % 10) p.L(x, y);
    else p.C(x + 0.1, y, x, y + 0.1, x, y);
  }
  Bitmap b(816, 1056);
  auto start = std::chrono::steady_clock::now();
  PDF_FillPath(b.px.data(), 816, 1056, p.el.data(), p.el.size(), kIdentity, kBlack, 0.5f, 0, PdfFill_EvenOdd);
  EXPECT_EQ(b.At(408, 528)[0], 127);
  // A million lines each across the whole page would be a billion crossings: refused quickly.
  Path zig;
  zig.el.reserve(1000001);
  zig.M(0, 0);
  for (u32 i = 0; i < 1000000; i += 1) zig.L((i * 7919u) % 816, i % 2 ? 1056 : 0);
  Bitmap z(816, 1056);
  PDF_FillPath(z.px.data(), 816, 1056, zig.el.data(), zig.el.size(), kIdentity, kBlack, 1, 0, PdfFill_NonZero);
  EXPECT_EQ(z.At(400, 500)[0], 255);
  // Only a runaway case; speed is measured in bench/.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
}

RasterImage Image(i32 w, i32 h, std::vector<u8> &px) {
  RasterImage im = {};
  im.pixels = px.data();
  im.width = w;
  im.height = h;
  return im;
}

TEST(PdfImage, SamplingAndFootprint) {
  // 2 × 2 image: red green / blue white, opaque.
  std::vector<u8> px = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  RasterImage im = Image(2, 2, px);
  const f64 flip[6] = {1, 0, 0, -1, 0, 8};
  auto draw = [&](const f64 *imat, const f64 *dmat, f32 alpha = 1) {
    Bitmap b(8, 8, 0);
    PDF_DrawImage(b.px.data(), 8, 8, &im, imat, dmat, alpha, 0);
    return b;
  };
  // 4 × 4 page units at (1, 1) in a y-up page: footprint columns 1..4, rows 3..6.
  const f64 place[6] = {4, 0, 0, 4, 1, 1};
  Bitmap b = draw(place, flip);
  auto rgb = [&](const Bitmap &bm, i32 x, i32 y) {
    const u8 *p = bm.At(x, y);
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
  };
  EXPECT_EQ(rgb(b, 1, 3), "255,0,0,255");  // image row 0 on the topmost row
  EXPECT_EQ(rgb(b, 4, 4), "0,255,0,255");
  EXPECT_EQ(rgb(b, 2, 5), "0,0,255,255");
  EXPECT_EQ(rgb(b, 4, 6), "255,255,255,255");
  EXPECT_EQ(rgb(b, 0, 3), "0,0,0,0");
  EXPECT_EQ(rgb(b, 5, 3), "0,0,0,0");
  EXPECT_EQ(rgb(b, 1, 2), "0,0,0,0");
  EXPECT_EQ(rgb(b, 1, 7), "0,0,0,0");

  // Half alpha scales the sample alpha.
  EXPECT_EQ(rgb(draw(place, flip, 0.5f), 1, 3), "255,0,0,128");
  // Near-singular, non-finite and huge matrices draw nothing; a footprint partly outside is
  // clipped.
  const f64 thin[6] = {1e-7, 0, 0, 1e-6, 1, 1};
  const f64 inf[6] = {INFINITY, 0, 0, 1, 0, 0};
  const f64 nan_m[6] = {1, 0, 0, NAN, 0, 0};
  const f64 huge[6] = {1e308, 0, 0, 1e308, 0, 0};
  for (const f64 *m : {thin, inf, nan_m}) {
    Bitmap e = draw(m, flip);
    for (u8 v : e.px) ASSERT_EQ(v, 0);
  }
  Bitmap e = draw(huge, huge);
  for (u8 v : e.px) ASSERT_EQ(v, 0);
  const f64 big[6] = {1e9, 0, 0, 1e9, -5e8, -5e8};
  Bitmap covered = draw(big, flip);
  for (i32 y = 0; y < 8; y += 1) {
    for (i32 x = 0; x < 8; x += 1) ASSERT_EQ(covered.At(x, y)[3], 255);
  }
  const f64 offside[6] = {4, 0, 0, 4, 6, 6};
  Bitmap partly = draw(offside, flip);
  EXPECT_EQ(rgb(partly, 6, 0), "0,0,255,255");
  EXPECT_EQ(rgb(partly, 7, 1), "0,0,255,255");  // image column 0 covers pixel columns 6 and 7
  EXPECT_EQ(rgb(partly, 7, 2), "0,0,0,0");
  EXPECT_EQ(rgb(partly, 5, 0), "0,0,0,0");

  // A quarter turn: the image's top row (v = 1) lands on column 1, its first sample (u = 0) at
  // the bottom.
  const f64 turn[6] = {0, -2, 2, 0, 0, 2};  // (u, v) -> (2v, 2 - 2u), y down
  Bitmap t = draw(turn, kIdentity);
  EXPECT_EQ(rgb(t, 1, 1), "255,0,0,255");
  EXPECT_EQ(rgb(t, 1, 0), "0,255,0,255");
  EXPECT_EQ(rgb(t, 0, 1), "0,0,255,255");
  EXPECT_EQ(rgb(t, 0, 0), "255,255,255,255");
  EXPECT_EQ(rgb(t, 2, 0), "0,0,0,0");
}

// A knockout fill must give what filling a copy of the backdrop and copying back, inside the
// box, the pixels that changed gives: over clear, opaque and noisy backdrops (some pixels
// already the fill's colour), opaque and translucent, in separable and non-separable modes.
TEST(PdfFill, KnockoutMatchesFillingACopyOfTheBackdrop) {
  const i32 w = 37, h = 23;
  Path shapes[] = {
      Path().Rect(3.4, 2.2, 30.6, 19.8).Rect(10, 5, 25, 15),
      Path().M(2, 1).C(40, 3, -5, 30, 33, 21).L(18, 0.5).Z().Rect(6, 6, 12, 12),
  };
  const u8 fill_byte[3] = {255, 0, 51};
  const f32 fill[3] = {1, 0, 0.2f};
  enum { Clear, Opaque, SameAsFill, Noisy };
  u32 seed = 12345;
  auto next = [&]() { return seed = seed * 1103515245u + 12345u, (u8)(seed >> 16); };
  for (u32 backdrop_kind : {Clear, Opaque, SameAsFill, Noisy}) {
    for (f32 alpha : {1.0f, 0.5f}) {
      for (u32 mode : {(u32)PdfBlend_Normal, (u32)PdfBlend_Multiply, (u32)PdfBlend_Luminosity}) {
        for (u32 rule : {(u32)PdfFill_NonZero, (u32)PdfFill_EvenOdd}) {
          for (const Path &path : shapes) {
            for (b32 narrow_box : {0, 1}) {
              Bitmap backdrop(w, h, 0), canvas(w, h);
              for (size_t i = 0; i < backdrop.px.size(); i += 4) {
                u8 *b = &backdrop.px[i];
                if (backdrop_kind == Opaque) b[0] = 10, b[1] = 200, b[2] = 90, b[3] = 255;
                if (backdrop_kind == SameAsFill) memcpy(b, fill_byte, 3), b[3] = 255;
                if (backdrop_kind == Noisy) {
                  for (u32 c = 0; c < 4; c += 1) b[c] = next();
                  if (b[0] < 64) memcpy(b, fill_byte, 3), b[3] = 255;
                }
                for (u32 c = 0; c < 4; c += 1) canvas.px[i + c] = next();
              }
              b32 uniform = memcmp(backdrop.px.data(), backdrop.px.data() + 4, backdrop.px.size() - 4) == 0;
              const i32 box[4] = {narrow_box ? 8 : 0, narrow_box ? 4 : 0, narrow_box ? 29 : w, narrow_box ? 17 : h};
              Bitmap expected = canvas, copy = backdrop;
              PDF_FillPath(copy.px.data(), w, h, path.el.data(), path.el.size(), kIdentity, fill, alpha, mode, rule);
              for (i32 y = box[1]; y < box[3]; y += 1) {
                for (i32 x = box[0]; x < box[2]; x += 1) {
                  size_t i = 4 * ((size_t)y * w + x);
                  if (memcmp(&copy.px[i], &backdrop.px[i], 4) != 0) memcpy(&expected.px[i], &copy.px[i], 4);
                }
              }
              PDF_FillPathKnockout(canvas.px.data(), backdrop.px.data(), uniform, w, h, box, path.el.data(),
                                   path.el.size(), kIdentity, fill, alpha, mode, rule);
              EXPECT_TRUE(canvas.px == expected.px) << "backdrop " << backdrop_kind << " alpha " << alpha << " mode "
                                                    << mode << " rule " << rule << " narrow " << narrow_box;
            }
          }
        }
      }
    }
  }
}

// A fill must give, at every pixel it covers, the bytes of compositing its colour over that
// pixel, whatever shortcut the span takes: one colour copied over a span, a span over one
// backdrop colour, per-channel tables over backdrops of one or several alphas, in every mode.
TEST(PdfFill, SpansMatchCompositingEachPixel) {
  const i32 w = 83, h = 29;
  Path shapes[] = {
      Path().Rect(1.4, 1.2, 80.6, 27.8).Rect(20, 5, 60, 15),
      Path().M(2, 1).C(90, 3, -5, 40, 79, 27).L(40, 0.5).Z(),
  };
  enum { Clear, Uniform, TwoAlphas, Noisy, UniformWithNoise };
  u32 seed = 777;
  auto next = [&]() { return seed = seed * 1103515245u + 12345u, (u8)(seed >> 16); };
  const f32 fill[3] = {0.9f, 0.1f, 0.55f};
  for (u32 backdrop_kind : {Clear, Uniform, TwoAlphas, Noisy, UniformWithNoise}) {
    for (f32 alpha : {1.0f, 0.5f, 0.2f}) {
      for (u32 mode = 0; mode < 16; mode += 1) {
        for (const Path &path : shapes) {
          Bitmap backdrop(w, h, 0);
          for (i32 y = 0; y < h; y += 1) {
            for (i32 x = 0; x < w; x += 1) {
              u8 *b = &backdrop.px[4 * ((size_t)y * w + x)];
              u8 uniform[4] = {30, 160, 220, 255};
              if (backdrop_kind == Uniform) memcpy(b, uniform, 4);
              if (backdrop_kind == TwoAlphas) memcpy(b, uniform, 4), b[0] = (u8)(x * 3), b[3] = x & 1 ? 255 : 90;
              if (backdrop_kind == Noisy) {
                for (u32 c = 0; c < 4; c += 1) b[c] = next();
                if (b[3] < 40) b[3] = 0;
              }
              if (backdrop_kind == UniformWithNoise) {
                memcpy(b, uniform, 4);
                if (x > 50 && y % 3 == 0) b[1] = next(), b[3] = 255 - (next() & 1);
              }
            }
          }
          Bitmap covered(w, h, 0), actual = backdrop, expected = backdrop;
          PDF_FillPath(covered.px.data(), w, h, path.el.data(), path.el.size(), kIdentity, fill, 1.0f, 0,
                       PdfFill_NonZero);
          PDF_FillPath(actual.px.data(), w, h, path.el.data(), path.el.size(), kIdentity, fill, alpha, mode,
                       PdfFill_NonZero);
          u32 covered_count = 0;
          for (size_t i = 0; i < expected.px.size(); i += 4) {
            if (covered.px[i + 3] == 0) continue;
            covered_count += 1;
            PDF_BlendPixel(&expected.px[i], PDF_UnitToByte(fill[0]), PDF_UnitToByte(fill[1]), PDF_UnitToByte(fill[2]),
                           PDF_UnitToByte(alpha), mode);
          }
          ASSERT_GT(covered_count, 500u);
          EXPECT_TRUE(actual.px == expected.px)
              << "backdrop " << backdrop_kind << " alpha " << alpha << " mode " << mode;
        }
      }
    }
  }
}

TEST(PdfMask, NearestSampleAndLuminosity) {
  // 2 × 2 mask: alpha 255, 0 / 128, 64; luminosity white, black / red, mid grey.
  std::vector<u8> mask = {255, 255, 255, 255, 0, 0, 0, 0, 255, 0, 0, 128, 128, 128, 128, 64};
  Bitmap b(4, 4, 200);
  PDF_MultiplyAlphaByMask(b.px.data(), 4, 4, mask.data(), 2, 2, 0);
  const u8 by_alpha[4][4] = {{200, 200, 0, 0}, {200, 200, 0, 0}, {100, 100, 50, 50}, {100, 100, 50, 50}};
  for (i32 y = 0; y < 4; y += 1) {
    for (i32 x = 0; x < 4; x += 1) {
      EXPECT_EQ(b.At(x, y)[3], by_alpha[y][x]) << x << "," << y;
      EXPECT_EQ(b.At(x, y)[0], 200);
    }
  }
  Bitmap l(4, 4, 200);
  PDF_MultiplyAlphaByMask(l.px.data(), 4, 4, mask.data(), 2, 2, 1);
  // Red: trunc(0.2126·255 + 0.5) = 54; grey 128 stays 128.
  const u8 by_lum[4][4] = {{200, 200, 0, 0}, {200, 200, 0, 0}, {42, 42, 100, 100}, {42, 42, 100, 100}};
  for (i32 y = 0; y < 4; y += 1) {
    for (i32 x = 0; x < 4; x += 1) EXPECT_EQ(l.At(x, y)[3], by_lum[y][x]) << x << "," << y;
  }
  PDF_MultiplyAlphaByMask(l.px.data(), 4, 4, nullptr, 2, 2, 1);
  PDF_MultiplyAlphaByMask(l.px.data(), 4, 4, mask.data(), 0, 2, 1);
  EXPECT_EQ(l.At(0, 0)[3], 200);
}

}  // namespace
