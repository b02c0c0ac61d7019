// Small hostile files that reach for gigabytes or hours when a repeat, a cache hit or a failure
// goes uncharged: each must end inside the page and document budgets, measured by the arenas'
// own accounting of committed memory.
#include "tw_pdf/pdf_page_support.h"

using namespace pdf_page_test;

namespace pdf_budget_test {

#define BUDGET_TEST_PEAK_MAX (256ull << 20)

struct BudgetCase {
  const char *file;
  b32 limit;  // the page ends with the budget error rather than running to its end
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
    ASSERT_TRUE(doc && doc->ok) << c.file;
    PdfPageInfo page = {};
    ASSERT_TRUE(PDF_PageFromIndex(doc, 0, &page)) << c.file;
    Arena *page_arena = ArenaAllocDefault();
    PdfPageBudget budget;
    PDF_PageBudgetInit(&budget, page_arena, 0);
    PdfRenderResult result;
    PDF_RenderPage(&result, test.arena, doc, &page, &budget);
    EXPECT_EQ(result.error == PdfError_Limit, (bool)c.limit) << c.file;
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
  }
  EXPECT_LT(ArenaPeakCommitted() - base, BUDGET_TEST_PEAK_MAX) << c.file << " first page";
}

TEST(PdfBudget, HostileFilesEndInsideTheBudgets) {
  const BudgetCase cases[] = {
      // One 32 MiB part listed 2,000 times: the join is charged, repeats included.
      {"budget_contents_repeat.pdf", 1, 0},
      // An object that fails to parse, drawn 1,000 times: the failure is read once.
      {"budget_failed_objstm.pdf", 0, 0},
      // An Indexed space with a 32 MiB lookup set a million times: parsed and charged once.
      {"budget_indexed_lookup_sc.pdf", 0, 32},
  };
  for (const BudgetCase &c : cases) ExpectBounded(c);
}

}  // namespace pdf_budget_test
