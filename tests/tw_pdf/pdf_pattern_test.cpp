// Patterns and shadings: the Part's cases, a hostile tiling pattern, and pages against
// Ghostscript by PSNR over the filled area.
#include <math.h>

#include <chrono>

#include "tw_pdf/pdf_page_support.h"
#include "tw_protocols/pdf/pdf_pattern.h"

using namespace pdf_page_test;

namespace pdf_pattern_test {

// A document whose given objects are numbered from 5, with a fresh page budget for each instance,
// so one case cannot use up the allowance of another.
struct PatternDoc {
  TestArena test;
  Arena *page_arena = ArenaAllocDefault();
  PdfPageBudget budget;
  PdfDocument *doc = 0;
  explicit PatternDoc(const std::vector<std::string> &objects) {
    doc = pdf_test::Open(test.arena, OnePage("", "", objects));
    PDF_PageBudgetInit(&budget, page_arena, 0);
  }
  ~PatternDoc() { ArenaRelease(page_arena); }
};

const f64 kIdentity[6] = {1, 0, 0, 1, 0, 0};

// Gives the same five elements as the re operator: a move, three lines and a close, starting at
// (x0, y0) and going along x first. The close element has no point of its own.
std::vector<PdfPathElem> Box(f64 x0, f64 y0, f64 x1, f64 y1) {
  std::vector<PdfPathElem> e(5);
  e[0].kind = PdfPath_Move, e[0].pts[0] = {x0, y0};
  e[1].kind = PdfPath_Line, e[1].pts[0] = {x1, y0};
  e[2].kind = PdfPath_Line, e[2].pts[0] = {x1, y1};
  e[3].kind = PdfPath_Line, e[3].pts[0] = {x0, y1};
  e[4].kind = PdfPath_Close;
  return e;
}

// An entry to be spliced into a shading dictionary. With N at 1 the blend is linear, so halfway
// along the colour is half red and half blue.
const char *kRedToBlue = "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";

TEST(PdfPattern, ShadingCases) {
  for (bool extend : {false, true}) {
    // The axis runs straight up from y = 0 to 100 and has no width. One unit of margin on each
    // side makes the bitmap 2 × 102 and puts its corner at (-1, -1).
    PatternDoc s({std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 0 100] ") + kRedToBlue +
             (extend ? " /Extend [true true]" : "") + " >>"});
    PdfBitmap b;
    ASSERT_TRUE(PDF_ParseShading(s.test.arena, s.doc, &s.budget, PDF_GetObject(s.doc, 5, 0), kIdentity, &b));
    ASSERT_EQ(b.width, 2u);
    ASSERT_EQ(b.height, 102u);
    EXPECT_EQ(b.placement[4], -1);
    EXPECT_EQ(b.placement[5], -1);
    // The top row lies above y = 100 and the bottom row below y = 0, so both are beyond the ends
    // of the axis and are painted only with Extend. Row 2 is near y = 98.5, almost pure blue, and
    // row 99 near y = 1.5, almost pure red.
    const u8 *top = b.pixels, *bottom = b.pixels + 4 * 2 * 101;
    const u8 *near_top = b.pixels + 4 * 2 * 2, *near_bottom = b.pixels + 4 * 2 * 99;
    EXPECT_EQ(top[3], extend ? 255 : 0);
    EXPECT_EQ(bottom[3], extend ? 255 : 0);
    EXPECT_GT(near_top[2], 240);
    EXPECT_GT(near_bottom[0], 240);
  }
  {
    // The circles grow from radius 0 to 50 around (50, 50). A corner of the box is about 70 units
    // from the centre, outside the larger circle, and stays transparent without Extend.
    PatternDoc s({std::string("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 0 50 50 50] ") + kRedToBlue + " >>"});
    PdfBitmap b;
    ASSERT_TRUE(PDF_ParseShading(s.test.arena, s.doc, &s.budget, PDF_GetObject(s.doc, 5, 0), kIdentity, &b));
    EXPECT_EQ(b.pixels[3], 0);                                  // a corner
    EXPECT_EQ(b.pixels[4 * (50 * b.width + 50) + 3], 255);      // the centre
    EXPECT_GT(b.pixels[4 * (50 * b.width + 50)], 240);          // red at t0
  }
  {
    // Both circles are the same, so the radius gives no position along the gradient. The disc is
    // expected in the start colour: 8 pixels right of the centre is within the radius of 10 and is
    // red, and the corner stays clear.
    PatternDoc s({std::string("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 10 50 50 10] ") + kRedToBlue + " >>"});
    PdfBitmap b;
    ASSERT_TRUE(PDF_ParseShading(s.test.arena, s.doc, &s.budget, PDF_GetObject(s.doc, 5, 0), kIdentity, &b));
    const u8 *inside = b.pixels + 4 * ((b.height / 2) * b.width + b.width / 2 + 8);
    EXPECT_EQ(inside[3], 255);
    EXPECT_EQ(inside[0], 255);
    EXPECT_EQ(b.pixels[3], 0);
  }
  // These shading types are refused with a false return, so no pixels may be read from b
  // afterwards.
  for (u32 type : {1u, 4u, 7u}) {
    PatternDoc s({"<< /ShadingType " + std::to_string(type) + " /ColorSpace /DeviceRGB /Coords [0 0 0 100] >>"});
    PdfBitmap b;
    EXPECT_FALSE(PDF_ParseShading(s.test.arena, s.doc, &s.budget, PDF_GetObject(s.doc, 5, 0), kIdentity, &b)) << type;
  }
}

TEST(PdfPattern, TilingCases) {
  auto tiling = [](const std::string &entries) {
    return Stream("/PatternType 1 /PaintType 1 /TilingType 1 " + entries, "0 0 1 rg 0 0 5 5 re f");
  };
  {
    PatternDoc s({"<< /PatternType 3 >>", tiling("/BBox [0 0 10 20] /XStep 10 /YStep 20")});
    std::vector<PdfPathElem> box = Box(0, 0, 100, 100);
    PdfBitmap b;
    // A PatternType of 3 is neither tiling nor shading, so the fill is refused.
    EXPECT_FALSE(PDF_FillPathWithPattern(s.test.arena, s.doc, &s.budget, PDF_GetObject(s.doc, 5, 0), kIdentity,
                                         box.data(), box.size(), 0, &b));
    // No PatternType: tiling. XStep 0 with BBox [0 0 10 20]: a step of 10.
    PatternDoc t({Stream("/BBox [0 0 10 20] /XStep 0 /YStep 20", "0 0 1 rg 0 0 5 5 re f")});
    ASSERT_TRUE(PDF_FillPathWithPattern(t.test.arena, t.doc, &t.budget, PDF_GetObject(t.doc, 5, 0), kIdentity,
                                        box.data(), box.size(), 0, &b));
    // The path box of 100 gets one unit of margin on each side.
    ASSERT_EQ(b.width, 102u);
    // The cell is painted at one pixel per unit but at least 16 pixels a side, and copied
    // unscaled: the 5-unit square of each 10-unit tile covers 8 pixels from the tile's start
    // (columns 1 … 8 and 11 … 18 in the row just above page y 3).
    u32 row = b.height - 1 - 3;
    EXPECT_EQ(b.pixels[4 * (row * b.width + 3) + 3], 255);
    EXPECT_EQ(b.pixels[4 * (row * b.width + 13) + 3], 255);
    EXPECT_EQ(b.pixels[4 * (row * b.width + 10) + 3], 0);
  }
  {
    // A path box of 1022 × 510 grows to 1024 × 512: a 512 × 256 target.
    PatternDoc s({tiling("/BBox [0 0 10 10] /XStep 10 /YStep 10")});
    // The target is halved on both sides together, which keeps the proportions of the path.
    std::vector<PdfPathElem> box = Box(0, 0, 1022, 510);
    PdfBitmap b;
    ASSERT_TRUE(PDF_FillPathWithPattern(s.test.arena, s.doc, &s.budget, PDF_GetObject(s.doc, 5, 0), kIdentity,
                                        box.data(), box.size(), 0, &b));
    EXPECT_EQ(b.width, 512u);
    EXPECT_EQ(b.height, 256u);
  }
  {
    // XStep 1e-9 (a step of 1) with a 2048 × 2048 cell ends.
    PatternDoc s({Stream("/PatternType 1 /BBox [0 0 2048 2048] /XStep 0.000000001 /YStep 0.000000001",
                    "0 0 1 rg 0 0 2048 2048 re f")});
    std::vector<PdfPathElem> box = Box(0, 0, 600, 600);
    PdfBitmap b;
    auto start = std::chrono::steady_clock::now();
    // The return value is left unchecked: this case asks only that the call comes back in time.
    PDF_FillPathWithPattern(s.test.arena, s.doc, &s.budget, PDF_GetObject(s.doc, 5, 0), kIdentity, box.data(),
                            box.size(), 0, &b);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 30.0);
    if (getenv("ORLET_PDF_TIMES")) printf("tiling pattern, XStep 1e-9, 2048 cell: %.3f s\n", took);
  }
}

// PSNR over the filled area: the pixels the reference paints with no white pixel within two
// pixels (the edges of the fill are left out).
double Psnr(const Rgb &ref, const Rgb &ours) {
  double sum = 0;
  // Counts channels and not pixels, so sum / n is the mean squared error of a single channel.
  u64 n = 0;
  i32 w = (i32)ref.width, h = (i32)ref.height;
  auto white = [&](i32 x, i32 y) {
    const u8 *p = &ref.px[3 * ((size_t)y * w + x)];
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
  };
  for (i32 y = 0; y < h; y += 1) {
    for (i32 x = 0; x < w; x += 1) {
      bool near_white = false;
      for (i32 dy = -2; dy <= 2 && !near_white; dy += 1) {
        for (i32 dx = -2; dx <= 2 && !near_white; dx += 1) {
          i32 nx = x + dx, ny = y + dy;
          // The window includes the pixel itself, so unpainted pixels drop out too. Positions off
          // the page do not count as white, so a fill that reaches the page edge is compared up to
          // that edge.
          near_white = nx >= 0 && ny >= 0 && nx < w && ny < h && white(nx, ny);
        }
      }
      if (near_white) continue;
      size_t i = 3 * ((size_t)y * w + x);
      for (u32 c = 0; c < 3; c += 1) {
        double d = (double)ref.px[i + c] - ours.px[i + c];
        sum += d * d;
        n += 1;
      }
    }
  }
  // With nothing to compare, 0 makes the caller's threshold fail instead of passing an empty
  // comparison. An exact match gets a fixed 99, since the formula would divide by zero.
  if (n == 0) return 0;
  if (sum == 0) return 99;
  // A mean squared error of 65, about 8 levels per channel, gives 10 × log10(65025 / 65) = 30 dB,
  // the lowest value the test below accepts.
  return 10 * log10(255.0 * 255.0 / (sum / n));
}

TEST(PdfPattern, PagesMatchGhostscriptByPsnr) {
  if (!ToolInstalled("gs")) GTEST_SKIP() << "gs (ghostscript) not installed";
  // 150 × 150 points give 200 × 200 pixels.
  const std::string box = "/MediaBox [0 0 150 150]";
  struct Case {
    const char *what;
    std::string pdf;
  };
  // The tiling cell leaves two of its quarters unpainted. They stay white and are left out of the
  // comparison. Its squares of 15 points are 20 pixels wide, so at least 16 remain after the
  // two-pixel border on each side.
  std::vector<Case> cases = {
      {"axial shading pattern",
       OnePage(box + " /Resources << /Pattern << /P 5 0 R >> >>", "/Pattern cs /P scn 10 10 130 130 re f",
               {std::string("<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [10 10 140 100] ") +
                kRedToBlue + " /Extend [true true] >> >>"})},
      {"radial shading pattern",
       OnePage(box + " /Resources << /Pattern << /P 5 0 R >> >>", "/Pattern cs /P scn 20 20 110 110 re f",
               {std::string("<< /PatternType 2 /Shading << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [75 75 0 75 75 55] ") +
                kRedToBlue + " /Extend [false true] >> >>"})},
      {"tiling pattern",
       OnePage(box + " /Resources << /Pattern << /P 5 0 R >> >>", "/Pattern cs /P scn 0 0 150 150 re f",
               {Stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 30 30] /XStep 30 /YStep 30",
                       "0 0.5 0 rg 0 0 15 15 re f 0.9 0.6 0 rg 15 15 15 15 re f")})},
      // "sh" paints the shading's extent (clipping is not built), here its BBox.
      {"sh over its extent",
       OnePage(box + " /Resources << /Shading << /S 5 0 R >> >>", "/S sh",
               {std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 150 0] /BBox [10 10 140 140] ") +
                kRedToBlue + " /Extend [true true] >>"})},
  };
  for (const Case &c : cases) {
    Rgb ours = Render(c.pdf);
    // The sizes are asserted before the comparison, since Psnr indexes both images with one width.
    ASSERT_EQ(ours.width, 200u) << c.what;
    Rgb ref = Ghostscript(c.pdf, 200, 200);
    ASSERT_EQ(ref.width, 200u) << c.what;
    double psnr = Psnr(ref, ours);
    EXPECT_GE(psnr, 30.0) << c.what;
    if (getenv("ORLET_PDF_TIMES")) printf("%-30s PSNR %.1f dB\n", c.what, psnr);
  }
}

}  // namespace pdf_pattern_test

namespace pdf_pattern_test {

// g, rg and k choose a device colour: the pattern set before must not paint what follows.
TEST(PdfPattern, DeviceColourOperatorsClearTheFillPattern) {
  // 110 × 50 points give 147 × 67 pixels; each square is 50 points wide.
  const std::string box = "/MediaBox [0 0 110 50] /Resources << /Pattern << /P 5 0 R >> >>";
  // The blue square fills the whole 10 × 10 cell, so the pattern shows as solid blue. If it leaked
  // into the second square, that would be blue as well, which none of the cases expects.
  const std::string tiling = Stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10",
                                    "0 0 1 rg 0 0 10 10 re f");
  // With no black, full magenta and yellow leave only red, so the k case expects the same colour
  // as the rg case. Grey 0.5 is 127.5 of 255 and is compared with a tolerance of 1.
  struct Case {
    const char *colour;
    u8 rgb[3];
  } cases[] = {
      {"1 0 0 rg", {255, 0, 0}},
      {"0 1 1 0 k", {255, 0, 0}},
      {"0.5 g", {128, 128, 128}},
  };
  for (const Case &c : cases) {
    Rgb page = Render(OnePage(box, std::string("/Pattern cs /P scn 0 0 50 50 re f ") + c.colour + " 60 0 50 50 re f",
                              {tiling}));
    ASSERT_EQ(page.width, 147u) << c.colour;
    // The middle of each square.
    const u8 *first = &page.px[3 * (33 * page.width + 33)];
    // The second square runs from 60 to 110 points, so its middle at 85 × 96 / 72 is pixel 113.
    // Row 33 is the middle of the 67-pixel height.
    const u8 *second = &page.px[3 * (33 * page.width + 113)];
    EXPECT_EQ(first[0], 0) << c.colour;
    EXPECT_EQ(first[2], 255) << c.colour;
    for (int i = 0; i < 3; i += 1) EXPECT_NEAR(second[i], c.rgb[i], 1) << c.colour << " channel " << i;
  }
}

}  // namespace pdf_pattern_test
