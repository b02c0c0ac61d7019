// Text showing through the content interpreter: text-run items (measured, never painted) and
// Type3 glyph bitmaps. The interpreter's runs are checked against pdftotext's word boxes and
// text on the committed font fixtures, Type3 pages against pdftoppm, the text-showing edge cases
// as a table, and self-drawing or huge Type3 glyphs end quickly.
#include <math.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "tw_pdf/pdf_page_support.h"
#include "tw_protocols/pdf/pdf_font.h"
#include "tw_protocols/pdf/pdf_text_ops.h"

using namespace pdf_page_test;

namespace pdf_text_test {

// The first page's display list, run as the page entry runs it.
struct PageRun {
  TestArena test;
  Arena *page_arena = ArenaAllocDefault();
  PdfDocument *doc = 0;
  PdfPageBudget budget;
  PdfRenderResult result = {};
  explicit PageRun(const std::string &pdf) : bytes(pdf) {
    doc = pdf_test::Open(test.arena, bytes);
    PdfPageInfo page;
    if (!doc->ok || !PDF_PageFromIndex(doc, 0, &page)) return;
    PDF_PageBudgetInit(&budget, page_arena, 0);
    PDF_RenderPage(&result, test.arena, doc, &page, &budget);
  }
  ~PageRun() { ArenaRelease(page_arena); }
  std::vector<const PdfDisplayItem *> Items(u32 kind) const {
    std::vector<const PdfDisplayItem *> out;
    for (u64 i = 0; i < result.item_count; i += 1)
      if (result.items[i].kind == kind) out.push_back(&result.items[i]);
    return out;
  }
  std::string bytes;
};

struct Word {
  f64 x, y;
  std::string text;
};

std::vector<Word> ReadWords(const std::string &name) {
  std::ifstream in(FixtureDir("pdf") + name);
  std::vector<Word> words;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    Word w;
    row >> w.x >> w.y;
    std::getline(row >> std::ws, w.text);
    words.push_back(w);
  }
  return words;
}

std::string WithoutSpace(const std::string &s) {
  std::string out;
  for (char c : s)
    if (!isspace((unsigned char)c) && c != '\f') out += c;
  return out;
}

struct PlacedGlyph {
  f64 x, y, end_x;
  u32 unicode;
};

std::string Utf8(u32 c) {
  u8 buf[4];
  u32 n = UTF8Encode(buf, c);
  return std::string((const char *)buf, n);
}

// Words as pdftotext splits them on these pages: at spaces, changes of line and gaps of more
// than a point.
std::vector<Word> Words(const std::vector<PlacedGlyph> &glyphs, f64 page_top) {
  std::vector<Word> words;
  bool open = false;
  f64 line_y = 0, end_x = 0;
  for (const PlacedGlyph &g : glyphs) {
    if (g.unicode == ' ' || g.unicode == 0xA0) {
      open = false;
      continue;
    }
    bool gap = g.x - end_x > 1;
    end_x = g.end_x;
    if (!open || gap || fabs(g.y - line_y) > 0.01) {
      words.push_back(Word{g.x, page_top - g.y, ""});
      line_y = g.y;
      open = true;
    }
    words.back().text += Utf8(g.unicode);
  }
  return words;
}

TEST(PdfText, RunsPlaceWordsAndTextAsPdftotext) {
  // Glyphs are placed from the recorded runs alone: a code's origin is the run's rendering
  // matrix applied to (advance before it / Tfs, 0), Th cancelling out. Each word's start must
  // lie within half a point of pdftotext's, and the runs read through their fonts must give
  // its text. The pages are 200 points high.
  for (const char *name : {"font_cairo_tt", "font_cairo_tt_nounicode", "font_cairo_cid", "font_gs",
                           "font_gs_nounicode", "font_cid_cmap", "font_cid_gidmap"}) {
    SCOPED_TRACE(name);
    PageRun run(pdf_test::Fixture(std::string(name) + ".pdf"));
    ASSERT_TRUE(run.result.ok);
    std::vector<const PdfDisplayItem *> runs = run.Items(PdfItem_Text);
    ASSERT_FALSE(runs.empty());
    EXPECT_TRUE(run.Items(PdfItem_Bitmap).empty());
    PdfFont *cache = 0;
    std::string text;
    std::vector<PlacedGlyph> glyphs;
    for (const PdfDisplayItem *it : runs) {
      PdfFont *font = PDF_LoadFont(run.test.arena, run.doc, it->font, &cache);
      ASSERT_TRUE(font);
      ASSERT_GT(it->font_size, 0);
      EXPECT_EQ(it->text[it->text_length], 0);
      Str8 s = Str8Make(it->text, it->text_length);
      text += pdf_test::S(PDF_FontTextUnicode(run.test.arena, font, s));
      const f64 *m = it->text_matrix;
      u64 at = 0;
      u32 code = 0;
      f64 u = 0;
      while (true) {
        u64 before = at;
        if (!PDF_FontNextCode(font, s, &at, &code)) break;
        f64 next = u + PDF_FontTextAdvance(font, Str8Make(s.str + before, at - before), it->font_size,
                                           it->char_spacing, it->word_spacing, 1) /
                           it->font_size;
        glyphs.push_back(PlacedGlyph{m[0] * u + m[4], m[1] * u + m[5], m[0] * next + m[4],
                                     PDF_FontCodeToUnicode(font, code)});
        u = next;
      }
    }
    std::vector<Word> got = Words(glyphs, 200), want = ReadWords(std::string(name) + ".words");
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i += 1) {
      EXPECT_EQ(got[i].text, want[i].text) << "word " << i;
      EXPECT_NEAR(got[i].x, want[i].x, 0.5) << want[i].text;
    }
    EXPECT_EQ(WithoutSpace(text), WithoutSpace(pdf_test::Fixture(std::string(name) + ".txt")));
  }
}

TEST(PdfText, ShowingEdgeCases) {
  // Fonts: F1 TrueType with widths 500 (250 for the space), F2 Type0 with DW 1000, F3 a Type3
  // font naming only "a" (widths 600 and 400 thousandths through FontMatrix 0.001), F4 a
  // Type3 font in FontMatrix 0.01 (widths 50 and 60, so 500 and 600 thousandths).
  std::string widths;
  for (int i = 32; i <= 122; i += 1) widths += i == 32 ? "250 " : "500 ";
  auto fonts = std::vector<std::string>{
      "<< /Type /Font /Subtype /TrueType /FirstChar 32 /LastChar 122 /Widths [" + widths + "] >>",
      "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /Type /Font /Subtype "
      "/CIDFontType2 /DW 1000 >>] >>",
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs "
      "<< /a 9 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 98 /Widths [600 400] >>",
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] /CharProcs "
      "<< /a 9 0 R /b 9 0 R >> /Encoding << /Differences [97 /a /b] >> /FirstChar 97 /LastChar 98 /Widths [50 60] >>",
      Stream("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"),
  };
  const std::string resources = "/Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 7 0 R /F4 8 0 R >> >>";
  struct Case {
    const char *what;
    std::string content;
    u64 runs, glyphs;
    f64 tm_e;  // Tm's translation after the text, from a start at x 100
  } cases[] = {
      {"five letters, 12 pt, widths 500", "BT 100 0 Td /F1 12 Tf (hello) Tj ET", 1, 0, 130},
      {"Tw on a one-byte space", "BT 100 0 Td /F1 10 Tf 3 Tw (a b) Tj ET", 1, 0, 100 + 5 + 2.5 + 3 + 5},
      {"no Tw on a two-byte space", "BT 100 0 Td /F2 10 Tf 3 Tw <00200041> Tj ET", 1, 0, 120},
      {"odd last byte of a two-byte font", "BT 100 0 Td /F2 10 Tf <004100> Tj ET", 1, 0, 110},
      {"no font: 500 per byte", "BT 100 0 Td /Missing 10 Tf (abc) Tj ET", 1, 0, 115},
      {"Tc and Tz", "BT 100 0 Td /F1 10 Tf 1 Tc 50 Tz (ab) Tj ET", 1, 0, 100 + (5 + 1 + 5 + 1) * 0.5},
      {"TJ numbers and strings", "BT 100 0 Td /F1 10 Tf [(a) -1000 (b) 500] TJ ET", 2, 0, 100 + 5 + 10 + 5 - 5},
      {"Type3 \"ab\" with only \"a\" named", "BT 100 0 Td /F3 10 Tf (ab) Tj ET", 0, 1, 110},
      {"Type3 in FontMatrix 0.01", "BT 100 0 Td /F4 10 Tf (ab) Tj ET", 0, 2, 111},
      {"Type3 Tc per glyph", "BT 100 0 Td /F4 10 Tf 2 Tc (ab) Tj ET", 0, 2, 115},
      {"Tm scaled by 2", "BT 2 0 0 2 100 0 Tm /F1 12 Tf (hello) Tj ET", 1, 0, 160},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A trailing marker run in F1 at the moved Tm shows where the text ended.
    PageRun run(OnePage("/MediaBox [0 0 300 100] " + resources,
                        c.content.substr(0, c.content.size() - 2) + "/F1 10 Tf 1 0 0 1 0 0 cm (z) Tj ET", fonts));
    ASSERT_TRUE(run.result.ok);
    std::vector<const PdfDisplayItem *> runs = run.Items(PdfItem_Text);
    ASSERT_EQ(runs.size(), c.runs + 1);
    EXPECT_EQ(run.Items(PdfItem_Bitmap).size(), c.glyphs);
    EXPECT_NEAR(runs.back()->text_matrix[4], c.tm_e, 1e-9);
  }
}

TEST(PdfText, TextRunRecordsTheTextState) {
  PageRun run(OnePage("/MediaBox [0 0 300 100] /Resources << /Font << /F1 5 0 R >> >>",
                      "0.5 0 0 rg 2 0 0 2 10 20 cm BT /F1 12 Tf 1.5 Tc 2.5 Tw 50 Tz 3 Ts 5 6 Td (Hi) Tj ET",
                      {"<< /Type /Font /Subtype /TrueType >>"}));
  std::vector<const PdfDisplayItem *> runs = run.Items(PdfItem_Text);
  ASSERT_EQ(runs.size(), 1u);
  const PdfDisplayItem &it = *runs[0];
  EXPECT_EQ(std::string((const char *)it.text, it.text_length), "Hi");
  EXPECT_EQ(pdf_test::S(it.font_name), "F1");
  EXPECT_EQ(it.font, PDF_GetObject(run.doc, 5, 0));
  EXPECT_EQ(it.font_size, 12);
  EXPECT_EQ(it.char_spacing, 1.5);
  EXPECT_EQ(it.word_spacing, 2.5);
  // [12·0.5 0 0 12 0 3] × [1 0 0 1 5 6] × [2 0 0 2 10 20]
  const f64 want[6] = {12, 0, 0, 24, 20, 38};
  for (int i = 0; i < 6; i += 1) EXPECT_NEAR(it.text_matrix[i], want[i], 1e-12) << i;
  EXPECT_EQ(it.text_rgb[0], 0.5f);
  EXPECT_EQ(it.text_rgb[1], 0.0f);
}

TEST(PdfText, Type3PagesMatchPdftoppm) {
  if (!ToolInstalled("pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) not installed";
  std::string pdf = pdf_test::Fixture("font_type3.pdf");
  ASSERT_FALSE(pdf.empty());
  {
    PageRun run(pdf);
    // (abba ab) 6, (ab ba) 4, (ab) 2, (a b) 2, [(a) (b) (a)] 3: spaces have no ink.
    EXPECT_EQ(run.Items(PdfItem_Bitmap).size(), 17u);
    EXPECT_TRUE(run.Items(PdfItem_Text).empty());
  }
  Rgb ours = Render(pdf);
  ASSERT_EQ(ours.width, 400u);
  ASSERT_EQ(ours.height, 267u);
  Rgb ref = Poppler(pdf, 400, 267);
  ASSERT_EQ(ref.width, 400u);
  // Glyph bitmaps are made at about one pixel per point and stretched to the page's pixels.
  EXPECT_EQ(Mismatches(ref, ours, 3), 0u);
}

TEST(PdfText, Type3ShapeGlyphsTakeTheFillColourAndReuseOnlyMatchingPixels) {
  // A d1 glyph (its own colour ignored) shown red, red again further on, blue, then red at twice
  // the size; a d0 glyph keeps its own green. Only the second red glyph may share pixels.
  PageRun run(OnePage("/MediaBox [0 0 300 100] /Resources << /Font << /F1 5 0 R >> >>",
                      "BT /F1 10 Tf 1 0 0 rg 10 10 Td (aa) Tj 0 0 1 rg (a) Tj 1 0 0 rg /F1 20 Tf (a) Tj (b) Tj ET",
                      {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                       "/CharProcs << /a 6 0 R /b 7 0 R >> /Encoding << /Differences [97 /a /b] >> /FirstChar 97 "
                       "/LastChar 98 /Widths [1000 1000] >>",
                       Stream("", "1000 0 0 0 1000 1000 d1 0 1 0 rg 0 0 1000 1000 re f"),
                       Stream("", "1000 0 d0 0 1 0 rg 0 0 1000 1000 re f")}));
  std::vector<const PdfDisplayItem *> glyphs = run.Items(PdfItem_Bitmap);
  ASSERT_EQ(glyphs.size(), 5u);
  const u8 want[5][3] = {{255, 0, 0}, {255, 0, 0}, {0, 0, 255}, {255, 0, 0}, {0, 255, 0}};
  for (u32 i = 0; i < 5; i += 1) {
    const PdfBitmap &b = glyphs[i]->bitmap;
    ASSERT_TRUE(b.pixels && b.width && b.height);
    const u8 *p = b.pixels + 4 * ((u64)b.width * (b.height / 2) + b.width / 2);
    EXPECT_EQ(p[0], want[i][0]) << i;
    EXPECT_EQ(p[1], want[i][1]) << i;
    EXPECT_EQ(p[2], want[i][2]) << i;
    EXPECT_EQ(p[3], 255) << i;
  }
  EXPECT_EQ(glyphs[1]->bitmap.pixels, glyphs[0]->bitmap.pixels);
  EXPECT_NEAR(glyphs[1]->bitmap.placement[4] - glyphs[0]->bitmap.placement[4], 10, 1e-9);
  EXPECT_NE(glyphs[2]->bitmap.pixels, glyphs[0]->bitmap.pixels);
  EXPECT_NE(glyphs[3]->bitmap.pixels, glyphs[0]->bitmap.pixels);
  EXPECT_NEAR(glyphs[3]->bitmap.placement[0], 2 * glyphs[0]->bitmap.placement[0], 1e-9);
}

f64 Seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Each case ends well within this bound; it only catches a runaway.
const f64 kLooseSeconds = 30;

TEST(PdfText, HostileType3GlyphsEndQuickly) {
  struct Case {
    const char *what;
    std::string font_entries, proc, more;
  } cases[] = {
      // 2048 × 2048 point glyph boxes: the page's bitmap budget ends the drawing, the text still
      // advances.
      {"100,000 glyphs with a 2048-point FontBBox", "/FontBBox [0 0 2048 2048] /FontMatrix [1 0 0 1 0 0]",
       "1 0 0 0 2048 2048 d1 0 0 1 1 re f", ""},
      // The CharProc draws a form that draws itself: the canvas enters it once.
      {"a CharProc drawing a form that draws itself",
       "/FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /Resources << /XObject << /X 7 0 R >> >>",
       "1000 0 0 0 1000 1000 d1 /X Do", Stream("/Type /XObject /Subtype /Form /BBox [0 0 1000 1000] "
                                               "/Resources << /XObject << /X 7 0 R >> >>",
                                               "0 0 500 500 re f /X Do")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> more = {
        "<< /Type /Font /Subtype /Type3 " + c.font_entries +
            " /CharProcs << /a 6 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [0] >>",
        Stream("", c.proc)};
    if (!c.more.empty()) more.push_back(c.more);
    std::string content = "BT /F1 1 Tf 0 0 Td ";
    std::string line = "(" + std::string(1000, 'a') + ") Tj\n";
    for (int i = 0; i < 100; i += 1) content += line;
    content += "ET";
    f64 start = Seconds();
    PageRun run(OnePage("/MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >>", content, more));
    EXPECT_GT(run.Items(PdfItem_Bitmap).size(), 0u);
    EXPECT_LT(Seconds() - start, kLooseSeconds);
    Rgb page = Render(run.bytes);
    EXPECT_EQ(page.width, 816u);
    EXPECT_LT(Seconds() - start, kLooseSeconds);
  }
}

TEST(PdfText, Type3GlyphsInManyInlineFormsStayLinear) {
  // A form showing all 256 codes of a Type3 font, drawn 600 times: each glyph form is made once
  // for the page, not once per form run.
  std::string procs = "<< ", names = "[0 ", all;
  for (int c = 0; c < 256; c += 1) {
    procs += "/g" + std::to_string(c) + " 7 0 R ";
    names += "/g" + std::to_string(c) + " ";
    char hex[4];
    snprintf(hex, sizeof(hex), "%02X", c);
    all += hex;
  }
  std::string content;
  for (int i = 0; i < 600; i += 1) content += "/X Do\n";
  f64 start = Seconds();
  PageRun run(OnePage("/MediaBox [0 0 300 100] /Resources << /XObject << /X 5 0 R >> >>", content,
                      {Stream("/Type /XObject /Subtype /Form /BBox [0 0 300 100] /Resources << /Font << /F1 6 0 R >> >>",
                              "BT /F1 1 Tf <" + all + "> Tj ET"),
                       "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                       "/CharProcs " + procs + ">> /Encoding << /Differences " + names + "] >> >>",
                       Stream("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f")}));
  EXPECT_GT(run.Items(PdfItem_Bitmap).size(), 0u);
  EXPECT_LT(Seconds() - start, kLooseSeconds);
}

}  // namespace pdf_text_test
