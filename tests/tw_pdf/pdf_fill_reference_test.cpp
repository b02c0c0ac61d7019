// Fills compared with poppler's pdftoppm without anti-aliasing on hand-written one-page PDFs
// holding the same path. pdftoppm decides edge pixels by its own coverage rule, so only
// axis-aligned rectangles on whole device pixels must match everywhere; elsewhere every pixel
// outside a 1-pixel band around the reference's edges must match.
#include <math.h>

#include <string>
#include <vector>

#include "tw_pdf/pdf_test_support.h"
#include "tw_protocols/pdf/pdf_raster.h"

using namespace raster_fixtures;

namespace {

// A 72 × 72 point page renders to 96 × 96 pixels at 96 dpi.
const i32 kSize = 96;
// Maps page points to pixels with y turned downwards: x becomes 4x/3 and y becomes 96 - 4y/3. The
// point (7.5, 15) lands on pixel corner (10, 76).
const f64 kDevice[6] = {96.0 / 72, 0, 0, -96.0 / 72, 0, 96};

// Builds one path in two forms at once, elements for our filler and content-stream operators for
// pdftoppm. Every segment goes through Point, which keeps the two in step. The other methods
// return the shape so calls can be chained.
struct Shape {
  std::vector<PdfPathElem> el;
  std::string ops;
  void Point(u32 kind, std::vector<f64> v, const char *op) {
    PdfPathElem e = {};
    e.kind = kind;
    // Coordinates are taken in x, y pairs. Closing passes none, so the element keeps its zeroed
    // points.
    for (size_t i = 0; i + 1 < v.size(); i += 2) e.pts[i / 2] = PdfPoint{v[i], v[i + 1]};
    el.push_back(e);
    char buf[64];
    for (f64 x : v) {
      // The text form is rounded to four decimals while the elements keep full doubles, a
      // difference far below one pixel.
      snprintf(buf, sizeof(buf), "%.4f ", x);
      ops += buf;
    }
    ops += op;
    ops += "\n";
  }
  Shape &M(f64 x, f64 y) { return Point(PdfPath_Move, {x, y}, "m"), *this; }
  Shape &L(f64 x, f64 y) { return Point(PdfPath_Line, {x, y}, "l"), *this; }
  Shape &C(f64 a, f64 b, f64 c, f64 d, f64 e, f64 f) { return Point(PdfPath_Curve, {a, b, c, d, e, f}, "c"), *this; }
  Shape &Z() { return Point(PdfPath_Close, {}, "h"), *this; }
  // The flag reverses the order of the corners. The area is the same, but under the nonzero rule
  // an inner box wound the other way cuts a hole.
  Shape &Box(f64 x0, f64 y0, f64 x1, f64 y1, bool clockwise = false) {
    if (clockwise) return M(x0, y0).L(x0, y1).L(x1, y1).L(x1, y0).Z();
    return M(x0, y0).L(x1, y0).L(x1, y1).L(x0, y1).Z();
  }
  Shape &Circle(f64 cx, f64 cy, f64 r) {
    // The usual constant for drawing a quarter circle with one cubic curve. For a radius of 20 the
    // control points lie about 11.05 from the curve's ends.
    const f64 k = 0.5522847498 * r;
    M(cx + r, cy).C(cx + r, cy + k, cx + k, cy + r, cx, cy + r).C(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
    return C(cx - r, cy - k, cx - k, cy - r, cx, cy - r).C(cx + k, cy - r, cx + r, cy - k, cx + r, cy).Z();
  }
};

std::string OnePagePdf(const std::string &content) {
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> at;
  for (size_t i = 0; i < objs.size(); i += 1) {
    // Position i holds the offset of object i + 1, so the rows written later come out in object
    // order.
    at.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  // One more than the number of objects, because the table also counts the free entry for object
  // 0.
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : at) {
    char row[32];
    snprintf(row, sizeof(row), "%010zu 00000 n \n", o);
    out += row;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// pdftoppm's grey rendering of the page: 1 for black, 0 for white.
std::vector<u8> Reference(const Shape &s, bool even_odd) {
  std::string pdf = OnePagePdf("0 g\n" + s.ops + (even_odd ? "f*" : "f") + "\n");
  std::string path = WriteTempFile(pdf, ".pdf");
  std::string pgm = CommandOutput("pdftoppm -r 96 -gray -aa no -aaVector no '" + path + "' 2>/dev/null");
  remove(path.c_str());
  std::vector<u8> out;
  std::string header = "P5\n96 96\n255\n";
  // A missing or odd-sized image gives an empty result, which the caller's size assertion reports
  // instead of comparing garbage.
  if (pgm.size() != header.size() + kSize * kSize || pgm.compare(0, header.size(), header) != 0) return out;
  // Without the cast to u8, white would be negative where char is signed and would count as black.
  for (i32 i = 0; i < kSize * kSize; i += 1) out.push_back((u8)pgm[header.size() + i] < 128);
  return out;
}

std::vector<u8> Ours(const Shape &s, bool even_odd) {
  // Starts as opaque white, four bytes a pixel, so unpainted pixels match the reference's white
  // paper.
  std::vector<u8> px(4 * kSize * kSize, 255);
  const f32 black[3] = {0, 0, 0};
  PDF_FillPath(px.data(), kSize, kSize, s.el.data(), s.el.size(), kDevice, black, 1, 0,
               even_odd ? PdfFill_EvenOdd : PdfFill_NonZero);
  std::vector<u8> out;
  for (i32 i = 0; i < kSize * kSize; i += 1) out.push_back(px[4 * i] < 128);
  return out;
}

// Pixels that differ outside the reference's edge band (everything when exact is set).
u32 Mismatches(const std::vector<u8> &ref, const std::vector<u8> &ours, bool exact) {
  u32 bad = 0;
  for (i32 y = 0; y < kSize; y += 1) {
    for (i32 x = 0; x < kSize; x += 1) {
      u8 v = ref[y * kSize + x];
      bool band = false;
      for (i32 dy = -1; dy <= 1 && !exact; dy += 1) {
        for (i32 dx = -1; dx <= 1; dx += 1) {
          i32 nx = x + dx, ny = y + dy;
          // A pixel is in the band when any of its eight neighbours differs from it in the
          // reference. Neighbours beyond the page are ignored, so the page border makes no band of
          // its own.
          if (nx >= 0 && ny >= 0 && nx < kSize && ny < kSize && ref[ny * kSize + nx] != v) band = true;
        }
      }
      if (!band && ours[y * kSize + x] != v) bad += 1;
    }
  }
  return bad;
}

TEST(PdfFillReference, MatchesPdftoppm) {
  if (!ToolInstalled("pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) not installed";
  struct Case {
    const char *what;
    Shape shape;
    bool exact;
  };
  Shape star;
  for (u32 k = 0; k < 5; k += 1) {
    // Each step turns 144 degrees, so the outline crosses itself. The middle is wound twice:
    // filled under nonzero, empty under even-odd.
    f64 a = M_PI / 2 + k * 4 * M_PI / 5;
    if (k == 0) star.M(36 + 30 * cos(a), 36 + 30 * sin(a));
    else star.L(36 + 30 * cos(a), 36 + 30 * sin(a));
  }
  star.Z();
  // The exact cases use coordinates that 4/3 turns into whole pixels, such as 7.5 to 10 and 54.75
  // to 73. The nested squares tell the rules apart: wound alike, the inner one is a hole only
  // under even-odd. The triangle is left open, since filling closes it implicitly.
  std::vector<Case> cases = {
      {"rectangle on whole pixels", Shape().Box(7.5, 15, 60, 54.75), true},
      {"rectangle on whole pixels, wound the other way", Shape().Box(0.75, 0, 72, 3, true), true},
      // pdftoppm fills general paths (unlike single rectangles) including the pixels their right
      // and bottom edges touch, so even on whole pixels only the band rule holds.
      {"nested squares wound the same way", Shape().Box(6, 6, 66, 66).Box(24, 24, 48, 48), false},
      {"nested squares wound opposite ways", Shape().Box(6, 6, 66, 66).Box(24, 24, 48, 48, true), false},
      {"nested squares off the pixel grid", Shape().Box(5.1, 6.3, 65.2, 66.9).Box(23.3, 24.1, 47.7, 48.2), false},
      {"five-point star", star, false},
      {"two overlapping circles", Shape().Circle(26, 36, 20).Circle(46, 36, 20), false},
      {"triangle with sub-pixel vertices", Shape().M(3.3, 4.1).L(68.2, 20.7).L(30.9, 69.4), false},
  };
  for (Case &c : cases) {
    for (bool even_odd : {false, true}) {
      std::vector<u8> ref = Reference(c.shape, even_odd);
      ASSERT_EQ(ref.size(), (size_t)kSize * kSize) << c.what;
      std::vector<u8> ours = Ours(c.shape, even_odd);
      EXPECT_EQ(Mismatches(ref, ours, c.exact), 0u) << c.what << (even_odd ? " even-odd" : " nonzero");
      // Two blank pages would agree perfectly, so the reference must also show some paint. The
      // smallest shape, the thin rectangle, covers 95 x 4 = 380 pixels.
      u32 painted = 0;
      for (u8 v : ref) painted += v;
      EXPECT_GT(painted, 100u) << c.what;
    }
  }
}

}  // namespace
