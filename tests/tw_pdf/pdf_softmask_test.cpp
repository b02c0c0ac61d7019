// Soft masks: reading the ExtGState entry, masked fills, images and forms, and pages against
// Ghostscript.
#include "tw_pdf/pdf_page_support.h"
#include "tw_protocols/pdf/pdf_softmask.h"

using namespace pdf_page_test;

namespace pdf_softmask_test {

// A page over a 100 × 100 point box whose ExtGState /M sets the mask dictionary given, /N sets
// SMask /None and /K has no SMask; object 5 is the mask group (a white square over the left
// half), 6 a plain form.
std::string MaskPage(const std::string &mask, const std::string &content) {
  // The mask text is pasted in as PDF source, so it can be a dictionary or a bare name such as
  // /Other. The two streams become objects 5 and 6 by their order, which the 5 0 R in the tests'
  // masks and the 6 0 R here rely on.
  return OnePage("/MediaBox [0 0 100 100] /Resources << /ExtGState << /M << /SMask " + mask +
                     " >> /N << /SMask /None >> /K << /ca 1 >> >> /XObject << /F 6 0 R >> >>",
                 content,
                 {Stream("/Subtype /Form /BBox [0 0 100 100]", "1 g 0 0 50 100 re f"),
                  Stream("/Subtype /Form /BBox [0 0 100 100]", "0 0 1 rg 0 0 100 100 re f")});
}

// An interpreter over the first page's resources that has run nothing yet: the page's own content
// is not played, only what a test hands to Run. Graphics state carries over from one Run to the
// next, so a test can look at it between operators.
struct Page {
  TestArena test;
  Arena *page_arena = ArenaAllocDefault();
  Arena *operands = ArenaAllocDefault();
  PdfPageBudget budget;
  PdfInterp *in = 0;
  explicit Page(const std::string &pdf) {
    PdfDocument *doc = pdf_test::Open(test.arena, pdf);
    PdfPageInfo page = {};
    PDF_PageFromIndex(doc, 0, &page);
    PDF_PageBudgetInit(&budget, page_arena, 0);
    in = PDF_InterpMake(page_arena, operands, test.arena, doc, page.resources, &budget);
  }
  // The interpreter was built over these arenas, so neither it nor an item or bitmap read through
  // it may be used once the Page is gone.
  ~Page() {
    ArenaRelease(page_arena);
    ArenaRelease(operands);
  }
  void Run(const std::string &content) { PDF_RunContentStream(in, AsStr8(content)); }
  // Looks up the current depth on each call; call it again after a Run rather than keep the
  // reference.
  PdfGState &G() { return in->stack[in->depth]; }
};

TEST(PdfSoftMask, ReadingTheEntry) {
  struct Case {
    const char *mask;
    bool active;
    bool luminosity;
  };
  // A missing or unknown /S counts as luminosity, and only /Alpha changes that. Without a usable
  // /G (absent, or object 4, which is neither of the two forms), or with a name in place of the
  // dictionary, no mask is set.
  const Case cases[] = {
      {"<< /S /Luminosity /G 5 0 R >>", true, true}, {"<< /G 5 0 R >>", true, true},
      {"<< /S /Foo /G 5 0 R >>", true, true},        {"<< /S /Alpha /G 5 0 R >>", true, false},
      {"<< /S /Alpha >>", false, false},             {"<< /S /Alpha /G 4 0 R >>", false, false},
      {"/Other", false, false},
  };
  for (const Case &c : cases) {
    // A new Page for each case, so a mask set by an earlier one cannot pass for this one's.
    Page p(MaskPage(c.mask, ""));
    p.Run("/M gs");
    EXPECT_EQ((bool)p.G().soft_mask_active, c.active) << c.mask;
    if (c.active) {
      EXPECT_EQ((bool)p.G().soft_mask.luminosity, c.luminosity) << c.mask;
    }
  }
  Page p(MaskPage("<< /G 5 0 R >>", ""));
  // /K has no SMask entry, so it must leave the mask from /M in force; only an explicit /None
  // clears it.
  p.Run("/M gs /K gs");
  EXPECT_TRUE(p.G().soft_mask_active);
  p.Run("/N gs");
  EXPECT_FALSE(p.G().soft_mask_active);
}

TEST(PdfSoftMask, MaskedFillsImagesAndForms) {
  // Both passes expect the same pixels: nothing is painted beneath the fill, so Multiply has no
  // backdrop to darken it with.
  for (const char *blend : {"", "/Multiply"}) {
    std::string mask = "<< /G 5 0 R >>";
    std::string pdf = OnePage("/MediaBox [0 0 100 100] /Resources << /ExtGState << /M << /SMask " + mask +
                                  (std::string(blend).empty() ? "" : std::string(" /BM ") + blend) + " >> >> >>",
                              "", {Stream("/Subtype /Form /BBox [0 0 100 100]", "1 g 0 0 50 100 re f")});
    Page p(pdf);
    p.Run("/M gs 1 0 0 rg 0 0 100 100 re f");
    ASSERT_EQ(p.in->item_count, 1u) << blend;
    const PdfBitmap &b = p.in->items[0].bitmap;
    EXPECT_EQ(p.in->items[0].kind, (u32)PdfItem_Bitmap);
    ASSERT_EQ(b.width, 100u);
    EXPECT_EQ(b.placement[0], 100);
    // Row 50, columns 20 and 80, at bytes 20080 and 20320. The mask is white up to x 50, so the
    // first keeps full alpha and the second gets none. The fixed stride of 100 relies on the width
    // asserted above.
    const u8 *left = b.pixels + 4 * (50 * 100 + 20), *right = b.pixels + 4 * (50 * 100 + 80);
    EXPECT_EQ(left[0], 255) << blend;
    EXPECT_EQ(left[1], 0) << blend;
    EXPECT_EQ(left[3], 255) << blend;
    EXPECT_EQ(right[3], 0) << blend;
  }
  {
    // A form at fill alpha 0.5 under the mask: alpha halved after masking.
    std::string pdf = OnePage("/MediaBox [0 0 100 100] /Resources << /ExtGState << /M << /SMask << /G 5 0 R >> /ca 0.5 >> >>"
                              " /XObject << /F 6 0 R >> >>",
                              "", {Stream("/Subtype /Form /BBox [0 0 100 100]", "1 g 0 0 50 100 re f"),
                                   Stream("/Subtype /Form /BBox [0 0 100 100]", "0 0 1 rg 0 0 100 100 re f")});
    Page p(pdf);
    p.Run("/M gs /F Do");
    ASSERT_EQ(p.in->item_count, 1u);
    const PdfBitmap &b = p.in->items[0].bitmap;
    // Column 10 is under the white half: 1 × 0.5 × 255 = 127.5, stored as 128. Column 90 is
    // outside it and stays 0 whatever the fill alpha.
    EXPECT_EQ(b.pixels[4 * (50 * b.width + 10) + 3], 128);
    EXPECT_EQ(b.pixels[4 * (50 * b.width + 90) + 3], 0);
  }
  {
    // A mask whose group sets the same mask, and a failing mask (no group), record nothing more.
    std::string pdf = OnePage(
        "/MediaBox [0 0 100 100] /Resources << /ExtGState << /M << /SMask << /G 5 0 R >> >> >> >>", "",
        {Stream("/Subtype /Form /BBox [0 0 100 100] /Resources << /ExtGState << /M << /SMask << /G 5 0 R >> >> >> >>",
                "/M gs 1 g 0 0 50 100 re f")});
    Page p(pdf);
    p.Run("/M gs 1 0 0 rg 0 0 100 100 re f");
    // Zero or one item passes: the point is that the self-reference ends, not whether the outer
    // fill survives.
    EXPECT_LE(p.in->item_count, 1u);
  }
}

TEST(PdfSoftMask, PagesMatchGhostscript) {
  if (!ToolInstalled("gs")) GTEST_SKIP() << "gs (ghostscript) not installed";
  // 75 × 75 points give 100 × 100 pixels; the mask bitmap is about one pixel per point, so
  // only a 3-pixel band around the reference's edges is left out, with ±8 per channel.
  struct Case {
    const char *what;
    std::string pdf;
  };
  // White on the left gives mask 1, the grey lower right 0.5, and the unpainted upper right 0, so
  // one page covers full, partial and no red over the blue.
  const std::string group_lum = "1 g 0 0 37.5 75 re f 0.5 g 37.5 0 37.5 37.5 re f";
  // The alpha group paints only black, which read as luminosity would hide the whole fill. Read as
  // alpha it gives 1 on the left and 0.5 on the right.
  std::vector<Case> cases = {
      {"luminosity mask over a fill",
       OnePage("/MediaBox [0 0 75 75] /Resources << /ExtGState << /M << /SMask << /S /Luminosity /G 5 0 R >> >> >> >>",
               "0 0 1 rg 0 0 75 75 re f /M gs 1 0 0 rg 10 10 55 55 re f",
               {Stream("/Subtype /Form /BBox [0 0 75 75] /Group << /S /Transparency /CS /DeviceRGB >>", group_lum)})},
      {"alpha mask over a fill",
       OnePage("/MediaBox [0 0 75 75] /Resources << /ExtGState << /M << /SMask << /S /Alpha /G 5 0 R >> >> >> >>",
               "0 1 0 rg 0 0 75 75 re f /M gs 0 0 0 rg 10 10 55 55 re f",
               {Stream("/Subtype /Form /BBox [0 0 75 75] /Group << /S /Transparency >> /Resources << /ExtGState"
                       " << /H << /ca 0.5 >> >> >>",
                       "0 g 0 0 37.5 75 re f /H gs 37.5 0 37.5 75 re f")})},
  };
  for (const Case &c : cases) {
    Rgb ours = Render(c.pdf);
    ASSERT_EQ(ours.width, 100u) << c.what;
    Rgb ref = Ghostscript(c.pdf, 100, 100);
    ASSERT_EQ(ref.width, 100u) << c.what;
    EXPECT_EQ(Mismatches(ref, ours, 3, 8), 0u) << c.what;
  }
}

}  // namespace pdf_softmask_test
