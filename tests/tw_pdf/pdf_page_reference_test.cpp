// First-page renders against pdftoppm without anti-aliasing at the same size: axis-aligned
// fills on whole device pixels equal everywhere, other pages outside a 1-pixel band around the
// reference's edges.
#include <math.h>

#include "tw_pdf/pdf_page_support.h"

using namespace pdf_page_test;

namespace pdf_page_reference_test {

// Checks first-page output against pdftoppm and, for form fields, against known coordinates.
// Hand-written pages and fixture files go through Render and Poppler at one size, and Mismatches
// counts the differing pixels. Both helpers return an empty Rgb on failure, so the sizes are
// asserted before any count is trusted. Without pdftoppm the two comparing tests are skipped; the
// last one inspects the display items directly and needs no tool.
TEST(PdfPageReference, HandWrittenPagesMatchPdftoppm) {
  if (!ToolInstalled("pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) not installed";
  const std::string letter = "/MediaBox [0 0 612 792]";
  // Two circles of radius 60, centred at x 200 and 260 and drawn in the same direction. The
  // overlap therefore has winding number 2: f fills it and f* leaves it open. The path carries no
  // paint operator, so each case appends its own.
  const std::string circles =
      "0 0 1 rg 140 400 m 140 433 167 460 200 460 c 233 460 260 433 260 400 c 260 367 233 340 200 340 c "
      "167 340 140 367 140 400 c h 200 400 m 200 433 227 460 260 460 c 293 460 320 433 320 400 c "
      "320 367 293 340 260 340 c 227 340 200 367 200 400 c h ";
  const std::string oc_groups = "6 0 R 7 0 R";
  const std::string marked = "/OC /A BDC 1 0 0 rg 0 0 300 300 re f EMC /OC /B BDC 0 1 0 rg 300 300 300 300 re f EMC";
  const std::string properties = "/Resources << /Properties << /A 6 0 R /B 7 0 R >> >>";
  struct Case {
    const char *what;
    std::string pdf;
    u32 width, height;
    bool exact;
  };
  // Expected sizes are points times 96/72: 612 by 792 gives 816 by 1056, and the CropBox of 540 by
  // 648 gives 720 by 864. In the first case the corners fall on whole pixels, 72 becoming 96 and
  // 216 becoming 288, so it can demand equality. Quarter turns swap the sides, and -90 must act as
  // 270.
  std::vector<Case> cases = {
      {"rectangles on whole pixels",
       OnePage(letter, "1 0 0 rg 72 72 216 144 re f 0 0.5 0 rg 0 0 612 36 re f 0.2 g 306 396 153 198 re f"), 816,
       1056, true},
      {"overlapping circles, nonzero", OnePage(letter, circles + "f"), 816, 1056, false},
      {"overlapping circles, even-odd", OnePage(letter, circles + "f*"), 816, 1056, false},
      {"q, Q and cm",
       OnePage(letter,
               "q 1 0 0 1 100 100 cm q 2 0 0 2 0 0 cm 0 0 1 rg 0 0 50 50 re f Q 1 0 0 rg 0 0 50 50 re f Q "
               "0 1 0 rg 0 0 30 30 re f q 0.7071 0.7071 -0.7071 0.7071 400 500 cm 0.5 0 0.5 rg -60 -30 120 60 re f Q"),
       816, 1056, false},
      {"gray triangle and square",
       OnePage(letter, "0.4 g 50 600 m 500 700 l 300 200 l f 0.6 g 400 100 100 100 re f"), 816, 1056,
       false},
      {"Rotate 90", OnePage(letter + " /Rotate 90", "1 0 0 rg 72 72 216 144 re f 0 0 1 rg 400 600 100 150 re f"),
       1056, 816, true},
      {"Rotate 180", OnePage(letter + " /Rotate 180", "1 0 0 rg 72 72 216 144 re f 0 0 1 rg 400 600 100 150 re f"),
       816, 1056, true},
      {"Rotate 270", OnePage(letter + " /Rotate -90", "1 0 0 rg 72 72 216 144 re f 0 0 1 rg 400 600 100 150 re f"),
       1056, 816, true},
      {"CropBox", OnePage(letter + " /CropBox [36 72 576 720]", "1 0 0 rg 0 0 306 396 re f 0 0 1 rg 306 396 306 396 re f"),
       720, 864, true},
      {"optional content off by OFF",
       OnePage(letter + properties, marked,
               {"<< /Type /OCG /Name (A) >>", "<< /Type /OCG /Name (B) >>"},
               "/OCProperties << /OCGs [" + oc_groups + "] /D << /OFF [6 0 R] >> >>"),
       816, 1056, true},
      {"optional content off by BaseState",
       OnePage(letter + properties, marked,
               {"<< /Type /OCG /Name (A) >>", "<< /Type /OCG /Name (B) >>"},
               "/OCProperties << /OCGs [" + oc_groups + "] /D << /BaseState /OFF /ON [6 0 R] >> >>"),
       816, 1056, true},
  };
  for (const Case &c : cases) {
    Rgb ours = Render(c.pdf);
    ASSERT_EQ(ours.width, c.width) << c.what;
    ASSERT_EQ(ours.height, c.height) << c.what;
    // Among these cases a page is wider than tall just when it has a quarter turn, so the
    // comparison serves as the sideways flag.
    Rgb ref = Poppler(c.pdf, c.width, c.height, c.width > c.height);
    ASSERT_EQ(ref.width, c.width) << c.what;
    // A band of 0 compares every pixel; a band of 1 leaves out pixels whose neighbours in the
    // reference differ from them.
    EXPECT_EQ(Mismatches(ref, ours, c.exact ? 0 : 1), 0u) << c.what;
  }
}

}  // namespace

namespace pdf_page_reference_test {

TEST(PdfPageReference, GhostscriptAndCairoPagesMatchPdftoppm) {
  if (!ToolInstalled("pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) not installed";
  for (const char *name : {"gs_fills.pdf", "cairo_fills.pdf", "widget_fill.pdf"}) {
    std::string pdf = pdf_test::Fixture(name);
    ASSERT_FALSE(pdf.empty()) << name;
    Rgb ours = Render(pdf);
    ASSERT_EQ(ours.width, 816u) << name;
    ASSERT_EQ(ours.height, 1056u) << name;
    Rgb ref = Poppler(pdf, 816, 1056);
    ASSERT_EQ(ref.width, 816u) << name;
    // The widget's appearance is painted at about one pixel per point and stretched, so its
    // inside may differ a little. Curves are flattened to 8 chords, which strays more than a
    // pixel from curves a few hundred pixels long (the wave shapes here): a few hundred pixels
    // of the page (under 0.05 %) may differ along them.
    bool widget = std::string(name) == "widget_fill.pdf";
    // The two allowances are of different kinds. The widget page may be off by up to 8 in a
    // channel but may have no pixel beyond that; the others get no colour tolerance but up to 400
    // differing pixels out of 861,696.
    EXPECT_LE(Mismatches(ref, ours, 1, widget ? 8 : 0), widget ? 0u : 400u) << name;
  }
}

TEST(PdfPageReference, ReportlabFieldsLandOnTheirRects) {
  std::string pdf = pdf_test::Fixture("reportlab_form.pdf");
  ASSERT_FALSE(pdf.empty());
  TestArena test;
  // The budget has an arena of its own, apart from the one passed to the render, and it is kept
  // until the items have been checked.
  Arena *page_arena = ArenaAllocDefault();
  PdfDocument *doc = pdf_test::Open(test.arena, pdf);
  PdfPageInfo page;
  ASSERT_TRUE(PDF_PageFromIndex(doc, 0, &page));
  PdfPageBudget budget;
  // The budget must be set up before PDF_RenderPage receives it.
  PDF_PageBudgetInit(&budget, page_arena, 0);
  PdfRenderResult result;
  PDF_RenderPage(&result, test.arena, doc, &page, &budget);
  // Rects are left, bottom, right, top in points. A bitmap's placement maps the unit square onto
  // the page, so the first field expects 240 0 0 24 72 650: width and height on the diagonal, the
  // lower left corner last, and no rotation or skew.
  const f64 rects[3][4] = {{72, 650, 312, 674}, {72, 600, 92, 620}, {320, 500, 520, 530}};
  u32 found = 0;
  for (u64 i = 0; i < result.item_count; i += 1) {
    const PdfDisplayItem &it = result.items[i];
    if (it.kind != PdfItem_Bitmap) continue;
    const f64 *p = it.bitmap.placement;
    for (const auto &r : rects) {
      // The corner and size are compared within 1e-6 because they come out of floating-point
      // arithmetic, while the skew terms must be exactly 0. The rects lie far apart, so one bitmap
      // can match at most one of them.
      if (fabs(p[4] - r[0]) < 1e-6 && fabs(p[5] - r[1]) < 1e-6 && fabs(p[0] - (r[2] - r[0])) < 1e-6 &&
          fabs(p[3] - (r[3] - r[1])) < 1e-6 && p[1] == 0 && p[2] == 0) {
        found += 1;
      }
    }
  }
  EXPECT_EQ(found, 3u);
  ArenaRelease(page_arena);
}

}  // namespace
