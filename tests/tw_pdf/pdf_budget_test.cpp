// Small hostile files that reach for gigabytes or hours when a repeat, a cache hit or a failure
// goes uncharged: each must end inside the page and document budgets, measured by the arenas'
// own accounting of committed memory.
#include "tw_pdf/pdf_page_support.h"

using namespace pdf_page_test;

namespace pdf_budget_test {

#define BUDGET_TEST_PEAK_MAX (256ull << 20)

struct BudgetCase {
  const char *file;
  // 0 the page runs to its end; 1 it ends with the budget error; 2 the document budget refuses
  // the file before a page is found (the open fails with the budget error, or the page lookup
  // fails with the budget spent); 3 the page runs to its end and drawing it ends with the
  // budget spent, so the first page is refused.
  u32 limit;
  // When nonzero, the stream budget spent lies in [spent_min_mib, 1.5 × spent_min_mib): a
  // decode charged once, not once per use.
  u64 spent_min_mib;
};

// The page run on its own, with its error, and then the whole first-page entry; each inside
// the memory bound.
void ExpectBounded(const BudgetCase &c) {
  std::string bytes = pdf_test::Fixture(c.file);
  ASSERT_FALSE(bytes.empty()) << c.file;
  u64 base = ArenaPeakCommittedReset();
  {
    TestArena test;
    PdfDocument *doc = pdf_test::Open(test.arena, bytes);
    ASSERT_TRUE(doc) << c.file;
    PdfPageInfo page = {};
    b32 found = doc->ok && PDF_PageFromIndex(doc, 0, &page);
    if (c.limit == 2) {
      EXPECT_FALSE(found) << c.file;
      EXPECT_TRUE(doc->error_code == PdfError_Limit || doc->budget_spent) << c.file;
    }
    ASSERT_EQ(found, c.limit != 2) << c.file;
  }
  if (c.limit != 2) {
    TestArena test;
    PdfDocument *doc = pdf_test::Open(test.arena, bytes);
    PdfPageInfo page = {};
    ASSERT_TRUE(doc && doc->ok && PDF_PageFromIndex(doc, 0, &page)) << c.file;
    Arena *page_arena = ArenaAllocDefault();
    PdfPageBudget budget;
    PDF_PageBudgetInit(&budget, page_arena, 0);
    PdfRenderResult result;
    PDF_RenderPage(&result, test.arena, doc, &page, &budget);
    EXPECT_EQ(result.error == PdfError_Limit, c.limit == 1) << c.file;
    if (c.spent_min_mib) {
      u64 spent = PDF_PAGE_STREAM_BUDGET - budget.stream_bytes;
      EXPECT_GE(spent, c.spent_min_mib << 20) << c.file;
      EXPECT_LT(spent, (c.spent_min_mib << 20) * 3 / 2) << c.file;
    }
    ArenaRelease(page_arena);
  }
  EXPECT_LT(ArenaPeakCommitted() - base, BUDGET_TEST_PEAK_MAX) << c.file << " page run";
  base = ArenaPeakCommittedReset();
  {
    TestArena test;
    RasterImage image;
    PDF_DecodeFirstPage(&image, test.arena, AsStr8(bytes), 0);
    // A page past a budget is refused whole, never shown blank or in part.
    EXPECT_EQ(Raster_ImageIsValid(&image), c.limit == 0) << c.file;
  }
  EXPECT_LT(ArenaPeakCommitted() - base, BUDGET_TEST_PEAK_MAX) << c.file << " first page";
}

TEST(PdfBudget, HostileFilesEndInsideTheBudgets) {
  const BudgetCase cases[] = {
      // One 32 MiB part listed 2,000 times: the join is charged, repeats included.
      {"budget_contents_repeat.pdf", 1, 0},
      // An object that fails to parse, drawn 1,000 times: the failure is read once.
      {"budget_failed_objstm.pdf", 0, 0},
      // The same failing place in the object stream under 1,000 object numbers: parsed once.
      {"budget/budget_failed_objstm_shared.pdf", 0, 0},
      // An Indexed space with a 32 MiB lookup set a million times: parsed and charged once.
      {"budget_indexed_lookup_sc.pdf", 0, 32},
      // 64 cross-reference streams of 32 MiB each through Prev: the document budget ends the open.
      {"budget/budget_xref_prev_chain.pdf", 2, 0},
      // 200 page-tree nodes before the page, each in an object stream of 32 MiB: the nodes past
      // the document budget are not read, and the page found after them fails for it.
      {"budget/budget_kids_objstm.pdf", 1, 0},
      // 10,000 fonts sharing a CMap of 262,144 pairs: parsed once, each font charged.
      {"budget/budget_fonts_shared_cmap.pdf", 0, 0},
      // A mask declared 100 x 100 holding a 12000 x 12000 JPEG, in 100 colours: the frame is
      // read from the JPEG's header and refused before it is decoded.
      {"budget/budget_dct_mask_colours.pdf", 0, 0},
      // A 1024 x 1024 JPEG mask painted over most of the page in 256 colours: one decode, each
      // paint charged by its pixels (a recoloured copy per colour took the 1 GiB bitmap budget).
      {"budget/budget_dct_mask_256_colours.pdf", 0, 0},
      // 99,900 full-page fills, then a non-isolated 2048 x 2048 group drawn 20 times: its
      // backdrop is charged by the pixels each item covers, and the page is refused up front.
      {"budget/budget_nonisolated_backdrop.pdf", 1, 0},
      // A 2048 x 2048 knockout group of 20,000 full fills: each fill pays four times its box.
      {"budget/budget_knockout_fills.pdf", 1, 0},
      // 20,000 full fills straight on a 2048 x 2048 page (1.4 KB): each pays for its pixels.
      {"budget/budget_page_fills.pdf", 3, 0},
      // 100,000 optional-content groups, all off, and 100,000 runs naming the last of them:
      // each run asks the hidden set once, by object number, and the listed groups are not read.
      {"budget/budget_optional_groups.pdf", 0, 0},
      // A one-ink 4096 x 4096 image whose tint transform stitches 100,000 sub-functions: its
      // 256-entry table parses only the sub-functions it chooses.
      {"budget/budget_stitching_tint.pdf", 0, 0},
  };
  for (const BudgetCase &c : cases) ExpectBounded(c);
}

// A JPEG mask is read as bits like any mask (one decode, recoloured per fill colour): its
// 16 x 16 samples, dark on the left, give two bytes a row, so mask rows alternate between
// painted and clear in bands of four. Read off pdftoppm at 96 dpi.
TEST(PdfBudget, JpegMaskPaintsEachFillColourFromOneDecode) {
  pdf_page_test::Rgb page = Render(pdf_test::Fixture("dct_mask_two_colours.pdf"));
  ASSERT_EQ(page.width, 200u);
  ASSERT_EQ(page.height, 100u);
  struct Probe {
    u32 x, y;
    u8 rgb[3];
  };
  const Probe probes[] = {
      {25, 10, {255, 0, 0}},    {125, 10, {0, 0, 255}},    {25, 37, {255, 255, 255}}, {125, 37, {255, 255, 255}},
      {25, 50, {255, 0, 0}},    {125, 50, {0, 0, 255}},    {25, 90, {255, 255, 255}}, {125, 90, {255, 255, 255}},
  };
  for (const Probe &p : probes) {
    const u8 *px = &page.px[3 * ((u64)p.y * page.width + p.x)];
    for (u32 c = 0; c < 3; c += 1) EXPECT_NEAR(px[c], p.rgb[c], 8) << p.x << "," << p.y;
  }
}

// The 256-colour mask is decoded once: the bitmap budget pays for its JPEG frame and its
// coverage (4 bytes a pixel each), whatever the number of colours; and the page shows the last
// colour painted (255/256, 1/256, 3/6) where the mask paints and white elsewhere.
TEST(PdfBudget, MaskInManyColoursIsDecodedAndChargedOnce) {
  std::string bytes = pdf_test::Fixture("budget/budget_dct_mask_256_colours.pdf");
  TestArena test;
  PdfDocument *doc = pdf_test::Open(test.arena, bytes);
  PdfPageInfo page = {};
  ASSERT_TRUE(doc && doc->ok && PDF_PageFromIndex(doc, 0, &page));
  Arena *page_arena = ArenaAllocDefault();
  PdfPageBudget budget;
  PDF_PageBudgetInit(&budget, page_arena, 0);
  PdfRenderResult result;
  PDF_RenderPage(&result, test.arena, doc, &page, &budget);
  EXPECT_EQ(result.error, 0u);
  EXPECT_LE(PDF_PAGE_BITMAP_BUDGET - budget.bitmap_bytes, 2ull * 1024 * 1024 * 4);
  ArenaRelease(page_arena);

  pdf_page_test::Rgb shown = Render(bytes);
  ASSERT_EQ(shown.width, 267u);
  ASSERT_EQ(shown.height, 267u);
  // Read off pdftoppm at 96 dpi: the mask's samples are its bit stream, in diagonal bands.
  struct Probe {
    u32 x, y;
    bool painted;
  } probes[] = {{50, 50, false},   {150, 50, true},   {100, 130, true}, {200, 130, false},
                {140, 190, false}, {230, 190, true}, {5, 5, false}};
  const u8 last[3] = {254, 1, 128};
  for (const Probe &p : probes) {
    const u8 *px = &shown.px[3 * ((u64)p.y * shown.width + p.x)];
    for (u32 c = 0; c < 3; c += 1) EXPECT_NEAR(px[c], p.painted ? last[c] : 255, 12) << p.x << "," << p.y;
  }
}

// A resource dictionary long enough to be looked up through the page's key index answers every
// key as the list does: the first of repeated keys, nothing for absent keys or prefixes, and
// one index per dictionary however many lookups.
TEST(PdfBudget, LongResourceDictionariesAnswerLikeTheList) {
  for (u32 count : {(u32)PDF_DICT_INDEX_MIN - 1, (u32)PDF_DICT_INDEX_MIN, 100u, 5000u}) {
    TestArena test;
    Arena *page_arena = ArenaAllocDefault();
    PdfPageBudget budget;
    PDF_PageBudgetInit(&budget, page_arena, 0);
    PdfObject *dict = PDF_NewObject(test.arena, PdfObj_Dict);
    std::vector<std::string> keys;
    for (u32 i = 0; i < count; i += 1) keys.push_back("F" + std::to_string(i % (count - 3)));  // the last 3 repeat
    keys.push_back("");
    for (const std::string &k : keys) {
      PdfObject *value = PDF_NewObject(test.arena, PdfObj_Integer);
      PDF_DictAppend(test.arena, dict, Str8Make((u8 *)k.data(), k.size()), value);
    }
    std::vector<std::string> asked = keys;
    for (const char *k : {"F", "F1x", "G0", "f1"}) asked.push_back(k);
    for (const std::string &k : asked) {
      Str8 key = Str8Make((u8 *)k.data(), k.size());
      EXPECT_EQ(PDF_PageResourceGetRaw(&budget, dict, key), PDF_DictGetRaw(dict, key)) << count << " " << k;
    }
    EXPECT_EQ(budget.dict_indexes.count, count + 1 >= PDF_DICT_INDEX_MIN ? 1u : 0u) << count;
    EXPECT_FALSE(budget.spent);
    ArenaRelease(page_arena);
  }
}

}  // namespace pdf_budget_test
