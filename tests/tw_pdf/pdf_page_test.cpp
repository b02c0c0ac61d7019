// The page tree, the content interpreter, the display list, paths, optional content, form
// canvases, page runs with widget appearances and the first-page entry, case by case.
#include <math.h>

#include "tw_pdf/pdf_page_support.h"
#include "tw_protocols/pdf/pdf_canvas.h"
#include "tw_protocols/pdf/pdf_optional.h"

using namespace pdf_page_test;

namespace pdf_page_unit_test {

// An interpreter over the first page of a file, run by hand.
struct PageRun {
  // The document lives in this arena. Members are destroyed after the destructor body has run, so
  // the page and operand arenas are released while the document's memory still stands.
  TestArena out;
  Arena *page_arena = ArenaAllocDefault();
  Arena *operand_arena = ArenaAllocDefault();
  PdfDocument *doc = 0;
  // The interpreter is given the address of this member, so a test may lower a limit after
  // construction and the next Content call works under it.
  PdfPageBudget budget;
  PdfInterp *in = 0;
  // Only the page's resources go to the interpreter. The page's own content stream is not run
  // here, so what a test observes comes from its Content calls. The default is a page with no
  // extra entries and empty content.
  explicit PageRun(const std::string &pdf = OnePage("", "")) {
    doc = pdf_test::Open(out.arena, pdf);
    PdfPageInfo page = {};
    PDF_PageFromIndex(doc, 0, &page);
    PDF_PageBudgetInit(&budget, page_arena, 0);
    in = PDF_InterpMake(page_arena, operand_arena, out.arena, doc, page.resources, &budget);
  }
  ~PageRun() {
    ArenaRelease(page_arena);
    ArenaRelease(operand_arena);
  }
  // Each call runs on the same interpreter, so graphics state, display items and an unfinished
  // path carry over from one call to the next. Several tests build on that. The returned reference
  // allows chaining.
  PageRun &Content(const std::string &content) {
    PDF_RunContentStream(in, AsStr8(content));
    return *this;
  }
  // The depth is the index of the current state, so 0 is the initial one. Fetch the reference
  // again after a q or Q has run, because the current state is then a different stack entry.
  PdfGState &G() { return in->stack[in->depth]; }
};

// The tolerance is absolute, which suits numbers of page size. A NaN on either side makes the
// comparison false, so it fails the expectation rather than slipping through.
bool Near(f64 a, f64 b) { return fabs(a - b) < 1e-9; }



// --- Page tree ---

TEST(PdfPageTree, InheritanceOrderAndAttributes) {
  // Boxes are listed as left, bottom, right, top. When found is false the boxes and the rotation
  // are placeholders and are not compared.
  struct Case {
    const char *what;
    std::vector<std::string> objs;
    u64 index;
    bool found;
    f64 media[4];
    f64 crop[4];
    u32 rotate;
  };
  // Objects are numbered from 1 in list order: the catalog is 1, the root Pages node is 2 and the
  // rest start at 3. The references inside the cases depend on this numbering.
  auto tree = [](const std::string &pages, const std::vector<std::string> &rest) {
    std::vector<std::string> o = {"<< /Type /Catalog /Pages 2 0 R >>", pages};
    o.insert(o.end(), rest.begin(), rest.end());
    return o;
  };
  // None of these trees has a Count entry, so a page's index has to come from walking the leaves.
  // In the nested case objects 5 and 6 are pages 0 and 1, which makes object 4 page 2. Rotations
  // end up as a quarter turn from 0 to 270: -90 becomes 270, 450 becomes 90 and 90.7 drops its
  // fraction.
  std::vector<Case> cases = {
      {"MediaBox inherited", tree("<< /Type /Pages /Kids [3 0 R] /MediaBox [0 0 595 842] >>", {"<< /Type /Page >>"}), 0,
       true, {0, 0, 595, 842}, {0, 0, 595, 842}, 0},
      {"no MediaBox anywhere", tree("<< /Type /Pages /Kids [3 0 R] >>", {"<< /Type /Page >>"}), 0, true,
       {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
      {"MediaBox corners swapped", tree("<< /Type /Pages /Kids [3 0 R] >>", {"<< /Type /Page /MediaBox [612 792 0 0] >>"}),
       0, true, {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
      {"Kids [A B], B is index 2",
       tree("<< /Type /Pages /Kids [3 0 R 4 0 R] >>",
            {"<< /Type /Pages /Kids [5 0 R 6 0 R] >>", "<< /Type /Page /MediaBox [0 0 3 3] >>",
             "<< /Type /Page /MediaBox [0 0 1 1] >>", "<< /Type /Page /MediaBox [0 0 2 2] >>"}),
       2, true, {0, 0, 3, 3}, {0, 0, 3, 3}, 0},
      {"page 0's CropBox stays on page 0",
       tree("<< /Type /Pages /Kids [3 0 R 4 0 R] >>",
            {"<< /Type /Page /CropBox [1 1 5 5] >>", "<< /Type /Page >>"}),
       1, true, {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
      {"Rotate -90", tree("<< /Type /Pages /Kids [3 0 R] /Rotate -90 >>", {"<< /Type /Page >>"}), 0, true,
       {0, 0, 612, 792}, {0, 0, 612, 792}, 270},
      {"Rotate 450", tree("<< /Type /Pages /Kids [3 0 R] >>", {"<< /Type /Page /Rotate 450 >>"}), 0, true,
       {0, 0, 612, 792}, {0, 0, 612, 792}, 90},
      {"Rotate 90.7", tree("<< /Type /Pages /Kids [3 0 R] >>", {"<< /Type /Page /Rotate 90.7 >>"}), 0, true,
       {0, 0, 612, 792}, {0, 0, 612, 792}, 90},
      {"a Page with Kids is a leaf",
       tree("<< /Type /Pages /Kids [3 0 R 4 0 R] >>",
            {"<< /Type /Page /Kids [4 0 R] /MediaBox [0 0 7 7] >>", "<< /Type /Page /MediaBox [0 0 9 9] >>"}),
       1, true, {0, 0, 9, 9}, {0, 0, 9, 9}, 0},
      {"too few pages", tree("<< /Type /Pages /Kids [3 0 R] >>", {"<< /Type /Page >>"}), 1, false, {}, {}, 0},
      {"Kids cycle", tree("<< /Type /Pages /Kids [3 0 R] >>", {"<< /Type /Pages /Kids [2 0 R 3 0 R] >>"}), 0, false,
       {}, {}, 0},
  };
  for (const Case &c : cases) {
    TestArena test;
    PdfDocument *doc = pdf_test::Open(test.arena, File(c.objs));
    PdfPageInfo page;
    // A failed lookup has to stop the test here, since page is not initialised and the checks
    // below would read it.
    ASSERT_EQ((bool)PDF_PageFromIndex(doc, c.index, &page), c.found) << c.what;
    if (!c.found) continue;
    for (u32 i = 0; i < 4; i += 1) {
      EXPECT_EQ(page.media_box[i], c.media[i]) << c.what;
      EXPECT_EQ(page.crop_box[i], c.crop[i]) << c.what;
    }
    EXPECT_EQ(page.rotate, c.rotate) << c.what;
  }
}

// The tree holds no leaf at all, so the search cannot end early on a hit. It has to exhaust the
// tree, which is quick only if a node already seen is not entered again.
TEST(PdfPageTree, SharedKidsFortyLevelsDeepEndAtOnce) {
  // Each level's Kids name the next level twice: 2^40 paths without a visited set.
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>"};
  for (u32 level = 0; level < 40; level += 1) {
    // This pass appends object level + 2, so the next level is level + 3. The last pass appends
    // object 41 pointing to 42, the node with empty Kids that is added after the loop.
    u32 next = level + 3;
    objs.push_back("<< /Type /Pages /Kids [" + std::to_string(next) + " 0 R " + std::to_string(next) + " 0 R] >>");
  }
  objs.push_back("<< /Type /Pages /Kids [] >>");
  TestArena test;
  PdfDocument *doc = pdf_test::Open(test.arena, File(objs));
  PdfPageInfo page;
  EXPECT_FALSE(PDF_PageFromIndex(doc, 0, &page));
}

TEST(PdfGeometry, MatricesAndInversion) {
  TestArena test;
  PdfDocument *doc = pdf_test::Open(test.arena, OnePage("", ""));
  // Turns literal PDF text into an object. The parser expects the first token to have been read
  // already, so the lexer is advanced once before the call.
  auto parse = [&](const char *text) {
    PdfLexer lexer = PDF_LexerMake(Str8C(text));
    PdfToken first = PDF_NextToken(test.arena, &lexer);
    u32 ok = 0;
    return PDF_ParseObject(test.arena, &lexer, &doc->limits, 0, first, &ok);
  };
  f64 m[6];
  EXPECT_TRUE(PDF_ReadMatrix(doc, parse("[1 0 0 1 10 20]"), m));
  EXPECT_EQ(m[4], 10);
  EXPECT_EQ(m[5], 20);
  // The array still has six elements, but the third is the reference 3 0 R instead of a number.
  // The read fails and leaves the identity: m[4] held 10 from the read before, so finding 0 there
  // shows it was reset.
  EXPECT_FALSE(PDF_ReadMatrix(doc, parse("[1 0 3 0 R 1 10 20]"), m));
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[4], 0);
  // Scaling by 2 and then moving by 10 is undone by a scale of 0.5 and a move of -10 × 0.5 = -5.
  const f64 a[6] = {2, 0, 0, 2, 10, 10};
  f64 inv[6] = {7, 7, 7, 7, 7, 7};
  ASSERT_TRUE(PDF_InvertMatrix(a, inv));
  const f64 want[6] = {0.5, 0, 0, 0.5, -5, -5};
  for (u32 i = 0; i < 6; i += 1) EXPECT_TRUE(Near(inv[i], want[i])) << i;
  // The determinant is 1 × 4 - 2 × 2 = 0, so there is no inverse. The sevens put into the output
  // beforehand show that a failed inversion does not write its result.
  const f64 singular[6] = {1, 2, 2, 4, 0, 0};
  f64 untouched[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_FALSE(PDF_InvertMatrix(singular, untouched));
  EXPECT_EQ(untouched[0], 7);
  f64 r[4];
  // The string in third place counts as 0, and the corners are then put in order: x from 10 and 0
  // becomes 0 to 10, y from 20 and 5 becomes 5 to 20.
  PDF_ReadRect(r, doc, parse("[10 20 (x) 5]"));
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[2], 10);
  EXPECT_EQ(r[1], 5);
  EXPECT_EQ(r[3], 20);
}

// --- Interpreter ---

TEST(PdfInterpreter, GraphicsStateAndColour) {
  {
    PageRun run;
    // The scale is applied between q and Q, so restoring must bring back the matrix as it was
    // after the first cm, with the translation intact.
    run.Content("1 0 0 1 10 20 cm q 2 0 0 2 0 0 cm Q");
    EXPECT_EQ(run.in->depth, 0u);
    const f64 want[6] = {1, 0, 0, 1, 10, 20};
    for (u32 i = 0; i < 6; i += 1) EXPECT_EQ(run.G().ctm[i], want[i]);
  }
  {
    PageRun run;
    std::string qs;
    // The first 63 saves raise the depth from 0 to 63. The 64th finds the stack full and is
    // dropped, leaving the depth at its highest index.
    for (u32 i = 0; i < 64; i += 1) qs += "q ";
    run.Content(qs);
    EXPECT_EQ(run.in->depth, 63u);
    PageRun again;
    // A Q with nothing saved is ignored, so the depth stays 0 instead of going below the bottom of
    // the stack.
    again.Content("Q Q");
    EXPECT_EQ(again.in->depth, 0u);
  }
  {
    PageRun run;
    // The g operator leaves no parsed colour space behind, hence the null fill_space, and writes
    // the grey value to red, green and blue alike. 0.5 is exact in binary, so it can be compared
    // for equality; 0.2 and the others need a tolerance.
    run.Content("0.5 g");
    EXPECT_EQ(run.G().fill_space, nullptr);
    EXPECT_EQ(run.G().fill_rgb[0], 0.5f);
    EXPECT_EQ(run.G().fill_rgb[2], 0.5f);
    run.Content("/DeviceGray cs 0.2 sc");
    EXPECT_NEAR(run.G().fill_rgb[1], 0.2f, 1e-6);
    EXPECT_EQ(run.G().fill_component_count, 1u);
    // Each channel is (1 - ink) × (1 - black): 0.8 × 0.5 = 0.4, 0.6 × 0.5 = 0.3 and 0.4 × 0.5 =
    // 0.2. Adding the black to the ink first would give 0.3 for red instead.
    run.Content("0.2 0.4 0.6 0.5 k");
    EXPECT_NEAR(run.G().fill_rgb[0], 0.4f, 1e-6);
    EXPECT_NEAR(run.G().fill_rgb[1], 0.3f, 1e-6);
    EXPECT_NEAR(run.G().fill_rgb[2], 0.2f, 1e-6);
    run.Content("0.1 0.2 0.3 RG");
    EXPECT_NEAR(run.G().stroke_rgb[2], 0.3f, 1e-6);
  }
  {
    PageRun run;
    // Ten operands are more than a colour can hold, so sc takes the last eight, 3 to 10, and not
    // the first eight.
    run.Content("/DeviceRGB cs 1 2 3 4 5 6 7 8 9 10 sc");
    EXPECT_EQ(run.G().fill_component_count, 8u);
    for (u32 i = 0; i < 8; i += 1) EXPECT_EQ(run.G().fill_components[i], 3.0 + i);
  }
  {
    // 40 operands: only the first 32 reach the operator, so its top eight are 25 … 32.
    PageRun run;
    std::string ops = "/DeviceRGB cs ";
    for (u32 i = 1; i <= 40; i += 1) ops += std::to_string(i) + " ";
    run.Content(ops + "sc");
    for (u32 i = 0; i < 8; i += 1) EXPECT_EQ(run.G().fill_components[i], 25.0 + i);
  }
}

// A colour set again in the same parsed space with the same components reuses its conversion;
// any other space or component, fill or stroke, converts anew.
TEST(PdfInterpreter, RepeatedColoursInParsedSpaces) {
  // In A and C index 0 is red and 1 is green; in B index 0 is blue and 1 is yellow. A and C have
  // equal contents but are separate arrays in the file.
  std::string pdf = OnePage(
      "/Resources << /ColorSpace << /A [/Indexed /DeviceRGB 1 <FF0000 00FF00>] "
      "/B [/Indexed /DeviceRGB 1 <0000FF FFFF00>] /C [/Indexed /DeviceRGB 1 <FF0000 00FF00>] >> >>",
      "");
  PageRun run(pdf);
  // Both colours are what the state must hold after the step, including the one the step does not
  // touch.
  struct Step {
    const char *content;
    f32 fill[3], stroke[3];
  };
  // The order matters, because each step meets the conversion left by the one before. B 0 after A
  // 0 changes only the space, and A 1 after A 0 only the component. The stroke steps repeat a
  // colour last used for filling. The final two steps show that an index is rounded to the nearest
  // entry: 0.9 selects 1 and 0.4 selects 0.
  const Step steps[] = {
      {"/A cs 0 sc", {1, 0, 0}, {0, 0, 0}},        {"/A cs 0 sc", {1, 0, 0}, {0, 0, 0}},
      {"/B cs 0 sc", {0, 0, 1}, {0, 0, 0}},        {"/A cs 0 sc", {1, 0, 0}, {0, 0, 0}},
      {"/A cs 1 sc", {0, 1, 0}, {0, 0, 0}},        {"/B CS 1 SC", {0, 1, 0}, {1, 1, 0}},
      {"/B cs 1 sc", {1, 1, 0}, {1, 1, 0}},        {"/A CS 1 SC", {1, 1, 0}, {0, 1, 0}},
      {"/C cs 0 sc /A cs 0 sc", {1, 0, 0}, {0, 1, 0}}, {"/B cs 0.9 sc", {1, 1, 0}, {0, 1, 0}},
      {"/B cs 0.4 sc", {0, 0, 1}, {0, 1, 0}},
  };
  for (const Step &s : steps) {
    run.Content(s.content);
    for (u32 c = 0; c < 3; c += 1) {
      EXPECT_EQ(run.G().fill_rgb[c], s.fill[c]) << s.content << " fill " << c;
      EXPECT_EQ(run.G().stroke_rgb[c], s.stroke[c]) << s.content << " stroke " << c;
    }
  }
}

TEST(PdfInterpreter, PatternSelection) {
  std::string pdf = OnePage("/Resources << /ColorSpace << /P [/Pattern /DeviceRGB] >> /Pattern << /Dots 5 0 R >> >>",
                            "", {"<< /PatternType 1 >>"});
  PageRun run(pdf);
  // The name given to scn is looked up in the page's Pattern resources. The state holds the same
  // node that PDF_GetObject returns, so the test can compare pointers.
  run.Content("/P cs /Dots scn");
  ASSERT_NE(run.G().fill_pattern, nullptr);
  EXPECT_EQ(run.G().fill_pattern, PDF_GetObject(run.doc, 5, 0));
  // Once the space is DeviceRGB, a name no longer selects a pattern. It counts as one ordinary
  // operand with the value 0, which gives a single component of 0 and no pattern.
  run.Content("/DeviceRGB cs 0.5 0.5 0.5 sc /Dots scn");
  EXPECT_EQ(run.G().fill_pattern, nullptr);
  EXPECT_EQ(run.G().fill_components[0], 0);
  EXPECT_EQ(run.G().fill_component_count, 1u);
}

TEST(PdfInterpreter, TextStateMovesTheMatrices) {
  PageRun run;
  // Without a font each byte advances 500 thousandths: 5 + 5 (the -500) + 5.
  run.Content("BT /F1 10 Tf 100 Tz [(a) -500 (b)] TJ ET");
  EXPECT_TRUE(Near(run.in->tm[4], 15));
  // The quote operator moves to the next line before it shows its string, so both matrices drop by
  // the leading of 12. Showing x then advances tm along the line only, which leaves its vertical
  // part at -12.
  run.Content("BT 12 TL (x) ' ET");
  EXPECT_TRUE(Near(run.in->tlm[5], -12));
  EXPECT_TRUE(Near(run.in->tm[5], -12));
  run.Content("BT 12 TL 1 2 (x) \" ET");
  EXPECT_TRUE(Near(run.in->tlm[5], -12));
  EXPECT_TRUE(Near(run.G().word_spacing, 0));
  // TD sets the leading to the negated vertical move, 4, and moves to (3, -4). T* then goes down
  // by that leading, to -8, and keeps the line's start at x = 3.
  run.Content("BT 3 -4 TD T* ET");
  EXPECT_TRUE(Near(run.G().leading, 4));
  EXPECT_TRUE(Near(run.in->tlm[4], 3));
  EXPECT_TRUE(Near(run.in->tlm[5], -8));
}

TEST(PdfInterpreter, TokenBudget) {
  // "1 0 0 rg" is four tokens: a budget of 5 runs them, a budget of 4 stops before rg.
  for (u64 budget : {5ull, 4ull}) {
    PageRun run;
    // Replaces the limit set when the run was built. It counts tokens, operands included, so a
    // long operand list uses it up just as operators do.
    run.budget.operators = budget;
    run.Content("1 0 0 rg");
    EXPECT_EQ(run.G().fill_rgb[0], budget == 5 ? 1.0f : 0.0f) << budget;
    // Both runs end at exactly 0: the counter stops there and does not wrap around.
    EXPECT_EQ(run.budget.operators, 0u);
  }
}

TEST(PdfInterpreter, HiddenMarkedContentSkipsToItsEnd) {
  std::string pdf = OnePage("/Resources << /Properties << /Off 5 0 R >> >>", "", {"<< /Type /OCG /Name (x) >>"},
                            "/OCProperties << /OCGs [5 0 R] /D << /OFF [5 0 R] >> >>");
  PageRun run(pdf);
  // The BMC inside the hidden span needs its own EMC, so the first EMC ends only the inner span
  // and the 3 × 3 square is still hidden. Only the 4 × 4 square after the second EMC is painted,
  // and its far corner at x = 4 identifies it.
  run.Content("/OC /Off BDC 0 0 1 1 re f /X BMC 0 0 2 2 re f EMC 0 0 3 3 re f EMC 0 0 4 4 re f");
  ASSERT_EQ(run.in->item_count, 1u);
  EXPECT_EQ(run.in->items[0].elements[2].pts[0].x, 4);
  PageRun span(pdf);
  // The tag here is Span, not OC. The content is still hidden, because the property it names is a
  // group that is off.
  span.Content("/Span /Off BDC 0 0 1 1 re f EMC");
  EXPECT_EQ(span.in->item_count, 0u);
}

// --- Display list and paths ---

TEST(PdfDisplayList, CapAndGrowth) {
  PageRun run;
  PdfDisplayItem item = {};
  std::vector<u64> capacities;
  for (u32 i = 0; i < 100000; i += 1) {
    PDF_DisplayListPush(run.in, &item);
    // Records a capacity only when it differs from the one before, so the list shows each growth
    // step once.
    if (capacities.empty() || capacities.back() != run.in->item_capacity) capacities.push_back(run.in->item_capacity);
  }
  EXPECT_EQ(run.in->item_count, 100000u);
  EXPECT_FALSE(run.in->stopped);
  // The 100,000th item still fits without stopping the run. The one after it is dropped and sets
  // stopped, so the count stays at the cap.
  PDF_DisplayListPush(run.in, &item);
  EXPECT_EQ(run.in->item_count, 100000u);
  EXPECT_TRUE(run.in->stopped);
  // The capacity doubles from 64. The step after 65536 would be 131072, which is cut to the cap of
  // 100000.
  std::vector<u64> want = {64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 100000};
  EXPECT_EQ(capacities, want);
}

TEST(PdfPaths, ConstructionAndPainting) {
  {
    PageRun run;
    // A negative width is kept as written and not normalised: the corners run (10, 20), (0, 20),
    // (0, 25), (10, 25), followed by a close element.
    run.Content("10 20 -10 5 re");
    ASSERT_EQ(run.in->path_count, 5u);
    EXPECT_EQ(run.in->path[1].pts[0].x, 0);
    EXPECT_EQ(run.in->path[2].pts[0].y, 25);
    EXPECT_EQ(run.in->path[4].kind, (u32)PdfPath_Close);
  }
  {
    // v after m: the move's point, through the CTM current at v.
    PageRun run;
    // The current point is remembered in user space as (5, 6). The cm in between doubles the
    // scale, so the curve's first control point becomes (10, 12) and its end point x goes from 9
    // to 18.
    run.Content("5 6 m 2 0 0 2 0 0 cm 7 8 9 10 v");
    ASSERT_EQ(run.in->path_count, 2u);
    EXPECT_EQ(run.in->path[1].pts[0].x, 10);
    EXPECT_EQ(run.in->path[1].pts[0].y, 12);
    EXPECT_EQ(run.in->path[1].pts[2].x, 18);
  }
  {
    // h keeps the current point: v then starts from the point before the close.
    PageRun run;
    // The elements are move, line, close and curve, so the curve is at index 3. Its first control
    // point is (30, 40), the end of the line, and not the subpath's start at (0, 0).
    run.Content("0 0 m 30 40 l h 1 1 2 2 v");
    EXPECT_EQ(run.in->path[3].pts[0].x, 30);
    EXPECT_EQ(run.in->path[3].pts[0].y, 40);
  }
  {
    PageRun run;
    std::string ls = "0 0 m ";
    // With the move this makes 33 elements. One more line still fits in the 64 places, so the
    // array does not grow with every element.
    for (u32 i = 0; i < 32; i += 1) ls += "1 1 l ";
    run.Content(ls);
    EXPECT_EQ(run.in->path_capacity, 64u);
    run.Content("1 1 l");
    EXPECT_EQ(run.in->path_capacity, 64u);
  }
  struct PaintCase {
    const char *content;
    u32 items;
    u32 mode;
    u32 rule;
  };
  // W does not consume the path: a painting operator after it still fills, and n after it drops
  // the path without an item. An f without a path yields no item. S is expected to leave the fill
  // rule at 0.
  std::vector<PaintCase> paints = {
      {"0 0 5 5 re f", 1, PdfPaint_Fill, PdfFill_NonZero},   {"0 0 5 5 re F", 1, PdfPaint_Fill, PdfFill_NonZero},
      {"0 0 5 5 re f*", 1, PdfPaint_Fill, PdfFill_EvenOdd},  {"0 0 5 5 re B", 1, PdfPaint_FillStroke, PdfFill_NonZero},
      {"0 0 5 5 re b*", 1, PdfPaint_FillStroke, PdfFill_EvenOdd}, {"0 0 5 5 re S", 1, PdfPaint_Stroke, 0},
      {"0 0 5 5 re W n", 0, 0, 0},                           {"0 0 5 5 re W f", 1, PdfPaint_Fill, PdfFill_NonZero},
      {"0 0 5 5 re W* f*", 1, PdfPaint_Fill, PdfFill_EvenOdd}, {"f", 0, 0, 0},
  };
  for (const PaintCase &p : paints) {
    PageRun run;
    // The page has no resource called GS. An unknown graphics state must be passed over without
    // losing the operators after it, which the 0.25 grey of the item shows.
    run.Content(std::string("/GS gs 0.25 g ") + p.content);
    ASSERT_EQ(run.in->item_count, p.items) << p.content;
    // Painting or n uses up the path. If it stayed, the next paint operator would draw it again.
    EXPECT_EQ(run.in->path_count, 0u) << p.content;
    if (!p.items) continue;
    EXPECT_EQ(run.in->items[0].paint_mode, p.mode) << p.content;
    EXPECT_EQ(run.in->items[0].fill_rule, p.rule) << p.content;
    EXPECT_EQ(run.in->items[0].fill_rgb[0], 0.25f) << p.content;
  }
}

TEST(PdfPaths, FillAlphaIsRecordedAndDrawn) {
  // 72 points at 96 pixels per inch give 96 pixels. Black at half alpha over white is 127.5, hence
  // 128 with a tolerance of 1 at the centre pixel.
  std::string pdf = OnePage("/MediaBox [0 0 72 72] /Resources << /ExtGState << /Half << /ca 0.5 >> >> >>",
                            "/Half gs 0 0 0 rg 0 0 72 72 re f");
  Rgb page = Render(pdf);
  ASSERT_EQ(page.width, 96u);
  EXPECT_NEAR(page.px[3 * (48 * 96 + 48)], 128, 1);
}

// --- Optional content ---

TEST(PdfOptionalContent, DefaultConfiguration) {
  struct Case {
    const char *what;
    std::string oc;                      // the catalog's OCProperties entry
    std::vector<bool> hidden;            // groups 5, 6, 7 and the membership dictionary 8
  };
  const std::string groups = "/OCGs [5 0 R 6 0 R 7 0 R]";
  // Object 8 asks for all of groups 5 and 6 to be on, so it is hidden as soon as one of them is
  // off. A BaseState of OFF covers only groups listed in OCGs: with an empty list nothing is
  // hidden. An OFF entry that is not an array is ignored.
  std::vector<Case> cases = {
      {"no OCProperties", "", {false, false, false, false}},
      {"BaseState OFF, ON [B]", "/OCProperties << " + groups + " /D << /BaseState /OFF /ON [6 0 R] >> >>",
       {true, false, true, true}},
      {"OFF [A]", "/OCProperties << " + groups + " /D << /OFF [5 0 R] >> >>", {true, false, false, true}},
      {"OFF not an array", "/OCProperties << " + groups + " /D << /OFF 5 0 R >> >>", {false, false, false, false}},
      {"BaseState OFF, empty OCGs", "/OCProperties << /OCGs [] /D << /BaseState /OFF >> >>",
       {false, false, false, false}},
  };
  for (const Case &c : cases) {
    std::string pdf = OnePage("", "",
                              {"<< /Type /OCG >>", "<< /Type /OCG >>", "<< /Type /OCG >>",
                               "<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AllOn >>"},
                              c.oc);
    TestArena test;
    PdfDocument *doc = pdf_test::Open(test.arena, pdf);
    // Asked by reference, as content names a group, and then by node.
    for (u32 i = 0; i < 4; i += 1) {
      // A bare reference carries only the object number; the generation stays 0 from the
      // initialiser.
      PdfObject ref = {};
      ref.type = PdfObj_Ref;
      ref.ref.number = 5 + i;
      EXPECT_EQ((bool)PDF_OptionalContentHidden(doc, &ref), c.hidden[i]) << c.what << " by reference " << i;
    }
    for (u32 i = 0; i < 4; i += 1) {
      // The resolved node must give the same answer as the reference did, so both ways of finding
      // a group are held to one set of expectations.
      EXPECT_EQ((bool)PDF_OptionalContentHidden(doc, PDF_GetObject(doc, 5 + i, 0)), c.hidden[i]) << c.what << " " << i;
    }
  }
}

// A group asked about by reference is found by its number: the groups the lists name are not
// read, so a document of 100,000 groups costs one parse per group its content names.
TEST(PdfOptionalContent, ListedGroupsAreNotReadToAnswerByReference) {
  std::string pdf = OnePage("", "", {"<< /Type /OCG >>", "<< /Type /OCG >>", "<< /Type /OCG >>"},
                            "/OCProperties << /OCGs [5 0 R 6 0 R 7 0 R] /D << /OFF [5 0 R 6 0 R 7 0 R] >> >>");
  TestArena test;
  PdfDocument *doc = pdf_test::Open(test.arena, pdf);
  // Object 6 sits in the middle of the OFF list, so a search that read each entry on its way would
  // leave object 5 in the cache as well.
  PdfObject ref = {};
  ref.type = PdfObj_Ref;
  ref.ref.number = 6;
  EXPECT_TRUE(PDF_OptionalContentHidden(doc, &ref));
  // The cache is indexed by object number. It must exist by now because the group that was asked
  // about has been read, and it is the only one of the three found there.
  ASSERT_TRUE(doc->object_cache);
  EXPECT_TRUE(doc->object_cache[6]);
  EXPECT_FALSE(doc->object_cache[5]);
  EXPECT_FALSE(doc->object_cache[7]);
}

TEST(PdfOptionalContent, MarkedContentAndLoops) {
  // Object 5 names itself. Object 6 names 7 and 8, and 7 names 6 again, which closes the ring.
  // Object 8 is a real group and is switched off.
  std::string pdf = OnePage("/Resources << /Properties << /Self 5 0 R /Ring 6 0 R >> >>", "",
                            {"<< /Type /OCMD /OCGs 5 0 R >>", "<< /Type /OCMD /OCGs [7 0 R 8 0 R] >>",
                             "<< /Type /OCMD /OCGs [6 0 R] >>", "<< /Type /OCG >>"},
                            "/OCProperties << /OCGs [8 0 R] /D << /OFF [8 0 R] >> >>");
  PageRun run(pdf);
  // A membership dictionary naming itself is visible; a ring reaching a hidden group hides.
  run.Content("/OC /Self BDC 0 0 1 1 re f EMC");
  EXPECT_EQ(run.in->item_count, 1u);
  run.Content("/OC /Ring BDC 0 0 1 1 re f EMC");
  EXPECT_EQ(run.in->item_count, 1u);
  // An inline dictionary with no OC entry says nothing about visibility, so its content is
  // painted. With an OC entry pointing to the hidden group, as below, it is not. The counts add up
  // because the items stay in the same run.
  run.Content("/OC << /Lang (en) >> BDC 0 0 1 1 re f EMC");
  EXPECT_EQ(run.in->item_count, 2u);
  run.Content("/OC << /OC 8 0 R >> BDC 0 0 1 1 re f EMC");
  EXPECT_EQ(run.in->item_count, 2u);
}

// --- Canvas ---

TEST(PdfCanvas, GeometryAndPainting) {
  // A width of 0 marks a form that must be refused; its placement is not compared.
  struct Case {
    const char *bbox;
    f64 ctm[6];
    u32 w, h;
    f64 placement[6];
  };
  // Each side is raised to at least 16 pixels and cut to at most 2048 on its own, so 3000 × 1000
  // becomes 2048 × 1000. The placement keeps the true size on the page, 3000 × 1000, so only the
  // resolution changes. With a scale of 2 and an offset, 100 × 50 becomes 200 × 100 placed at (7,
  // 9).
  std::vector<Case> cases = {
      {"[0 0 5 5]", {1, 0, 0, 1, 0, 0}, 16, 16, {5, 0, 0, 5, 0, 0}},
      {"[0 0 3000 1000]", {1, 0, 0, 1, 0, 0}, 2048, 1000, {3000, 0, 0, 1000, 0, 0}},
      {"[10 10 0 0]", {1, 0, 0, 1, 0, 0}, 16, 16, {10, 0, 0, 10, 0, 0}},
      {"[0 0 100 50]", {2, 0, 0, 2, 7, 9}, 200, 100, {200, 0, 0, 100, 7, 9}},
      {"[0 0 100 50]", {NAN, 0, 0, 1, 0, 0}, 0, 0, {}},
      {"[0 0 10000000000 1]", {1e300, 0, 0, 1, 0, 0}, 0, 0, {}},  // 1e310 overflows
  };
  for (const Case &c : cases) {
    TestArena test;
    std::string pdf = OnePage("", "", {Stream(std::string("/Subtype /Form /BBox ") + c.bbox, "")});
    PdfDocument *doc = pdf_test::Open(test.arena, pdf);
    // Starting from 1 makes the expected 0 meaningful: a refusal has to write the sizes.
    u32 w = 1, h = 1;
    f64 placement[6] = {};
    PDF_FormBitmapGeometry(doc, PDF_GetObject(doc, 5, 0), c.ctm, &w, &h, placement);
    EXPECT_EQ(w, c.w) << c.bbox;
    EXPECT_EQ(h, c.h) << c.bbox;
    for (u32 i = 0; i < 6 && c.w; i += 1) EXPECT_EQ(placement[i], c.placement[i]) << c.bbox << " " << i;
  }
  // A blue square in a 20 × 20 form: opaque blue inside, transparent or white outside.
  for (u32 isolated : {1u, 0u}) {
    TestArena test;
    Arena *page_arena = ArenaAllocDefault();
    // The inline image covers the unit square at the origin, away from both sampled pixels. The
    // space after the second escape is needed in C++, since the E of EI is a hexadecimal digit and
    // would otherwise be read as part of it.
    std::string pdf = OnePage("", "", {Stream("/Subtype /Form /BBox [0 0 20 20]", "0 0 1 rg 0 0 10 10 re f BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02 EI 1 0 0 rg")});
    PdfDocument *doc = pdf_test::Open(test.arena, pdf);
    PdfPageBudget budget;
    PDF_PageBudgetInit(&budget, page_arena, 0);
    const f64 identity[6] = {1, 0, 0, 1, 0, 0};
    PdfBitmap b = {};
    ASSERT_TRUE(PDF_RenderFormToBitmap(test.arena, doc, &budget, PDF_GetObject(doc, 5, 0), identity, isolated, 0, 0, 0,
                                       &b));
    ASSERT_EQ(b.width, 20u);
    // Rows run from the top down with four bytes per pixel. Row 15 of 20 lies between y = 4 and 5,
    // so column 5 is inside the square; row 5 lies between y = 14 and 15, above it.
    const u8 *inside = b.pixels + 4 * (15 * 20 + 5);
    const u8 *outside = b.pixels + 4 * (5 * 20 + 15);
    EXPECT_EQ(inside[0], 0);
    EXPECT_EQ(inside[2], 255);
    EXPECT_EQ(inside[3], 255);
    EXPECT_EQ(outside[3], isolated ? 0 : 255);
    EXPECT_EQ(outside[0], isolated ? 0 : 255);
    // Rendering must charge the bitmap to the page's budget, so less than the full allowance is
    // left.
    EXPECT_LT(budget.bitmap_bytes, PDF_PAGE_BITMAP_BUDGET);
    ArenaRelease(page_arena);
  }
}

TEST(PdfCanvas, NestedFormsStopAtEightLevels) {
  // Form k (object 5 + k) fills the square k … k + 1 and draws form k + 1; nine levels.
  std::vector<std::string> forms;
  for (u32 k = 0; k < 9; k += 1) {
    // The square of form k starts at x = 2k, which leaves a clear column between neighbours and
    // gives each level a pixel of its own.
    std::string content = "0 g " + std::to_string(k * 2) + " 0 1 1 re f";
    std::string res;
    if (k < 8) {
      content += " /N Do";
      // Form k + 1 is object 6 + k. The last form has no child, so the chain ends by itself one
      // level past the limit.
      res = " /Resources << /XObject << /N " + std::to_string(6 + k) + " 0 R >> >>";
    }
    forms.push_back(Stream("/Subtype /Form /BBox [0 0 20 20]" + res, content));
  }
  TestArena test;
  Arena *page_arena = ArenaAllocDefault();
  PdfDocument *doc = pdf_test::Open(test.arena, OnePage("", "", forms));
  PdfPageBudget budget;
  PDF_PageBudgetInit(&budget, page_arena, 0);
  const f64 identity[6] = {1, 0, 0, 1, 0, 0};
  PdfBitmap b = {};
  ASSERT_TRUE(PDF_RenderFormToBitmap(test.arena, doc, &budget, PDF_GetObject(doc, 5, 0), identity, 1, 0, 0, 0, &b));
  for (u32 k = 0; k < 9; k += 1) {
    // Row 19 is the bottom row and column 2k belongs to form k. Forms 0 to 7 must be opaque there
    // and form 8 must be missing, while the render as a whole still succeeds.
    const u8 *px = b.pixels + 4 * (19 * 20 + 2 * k);
    EXPECT_EQ(px[3], k < 8 ? 255 : 0) << k;
  }
  ArenaRelease(page_arena);
}

// --- Page runs and annotations ---

TEST(PdfPageRun, ContentsArraysAndWidgets) {
  {
    // "0 0 10 10 re" split inside "10": the newline between the streams keeps "1" and "0" apart,
    // so re takes 0 1 0 10.
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>",
        "<< /Type /Page /Contents [4 0 R 6 0 R 5 0 R] >>", Stream("", "0 0 1"), Stream("", "0 10 re f 1 1 1 1 re f"),
        "(not a stream)"};
    TestArena test;
    Arena *page_arena = ArenaAllocDefault();
    PdfDocument *doc = pdf_test::Open(test.arena, File(objs));
    PdfPageInfo page;
    ASSERT_TRUE(PDF_PageFromIndex(doc, 0, &page));
    PdfPageBudget budget;
    PDF_PageBudgetInit(&budget, page_arena, 0);
    // Each stream is followed by a newline, the last one included. Object 6 is a string in the
    // middle of the array and contributes nothing, not even a newline.
    EXPECT_EQ(pdf_test::S(PDF_PageContents(page_arena, doc, &page, &budget)), "0 0 1\n0 10 re f 1 1 1 1 re f\n");
    PdfRenderResult result;
    PDF_RenderPage(&result, test.arena, doc, &page, &budget);
    EXPECT_TRUE(result.ok);
    ASSERT_EQ(result.item_count, 2u);
    // The operands 0 1 0 10 give a rectangle with no width that runs from y = 1 to y = 11. The
    // second rectangle shows that reading continues in step afterwards.
    EXPECT_EQ(result.items[0].elements[0].pts[0].y, 1);
    EXPECT_EQ(result.items[0].elements[2].pts[0].y, 11);
    EXPECT_EQ(result.items[1].elements[0].pts[0].x, 1);
    ArenaRelease(page_arena);
  }
  {
    // 300 widgets: the first 256 entries of Annots; a Link never; N by its first state.
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>", "",
                                     Stream("/Subtype /Form /BBox [0 0 100 20]", "0 0 1 rg 0 0 100 20 re f"),
                                     Stream("/Subtype /Form /BBox [0 0 100 20]", "1 0 0 rg 0 0 100 20 re f")};
    std::string annots = "/Annots [";
    objs.push_back("<< /Subtype /Link /Rect [0 0 10 10] /AP << /N 4 0 R >> >>");
    annots += "6 0 R ";
    objs.push_back("<< /Subtype /Widget /Rect [50 700 150 720] /AS /On /AP << /N << /Off 4 0 R /On 5 0 R >> >> >>");
    annots += "7 0 R ";
    // These 298 entries all name the same widget, object 8, which is appended only once below.
    // With the two before them Annots has 300 entries.
    for (u32 i = 0; i < 298; i += 1) annots += "8 0 R ";
    objs.push_back("<< /Subtype /Widget /Rect [0 0 10 10] /AP << /N 4 0 R >> >>");
    // The page had to be object 3, so its slot was left empty until the annotation list was
    // complete.
    objs[2] = "<< /Type /Page /MediaBox [0 0 612 792] " + annots + "] >>";
    TestArena test;
    Arena *page_arena = ArenaAllocDefault();
    PdfDocument *doc = pdf_test::Open(test.arena, File(objs));
    PdfPageInfo page;
    ASSERT_TRUE(PDF_PageFromIndex(doc, 0, &page));
    PdfPageBudget budget;
    PDF_PageBudgetInit(&budget, page_arena, 0);
    PdfRenderResult result;
    PDF_RenderPage(&result, test.arena, doc, &page, &budget);
    // The limit of 256 counts entries and not drawn widgets: the Link uses up one of them, which
    // leaves 255 items.
    ASSERT_EQ(result.item_count, 255u);
    const PdfBitmap &first = result.items[0].bitmap;
    EXPECT_EQ(result.items[0].kind, (u32)PdfItem_Bitmap);
    // The form's 100 × 20 box is fitted to the Rect, which has the same size, so the placement is
    // a plain 100 × 20 at (50, 700).
    const f64 placement[6] = {100, 0, 0, 20, 50, 700};
    for (u32 i = 0; i < 6; i += 1) EXPECT_TRUE(Near(first.placement[i], placement[i])) << i;
    EXPECT_EQ(first.pixels[2], 255);  // the Off state (listed first) is blue
    ArenaRelease(page_arena);
  }
}

// --- First-page entry ---

TEST(PdfFirstPage, SizesAndSignature) {
  struct Case {
    const char *what;
    std::string pdf;
    u32 w, h;
  };
  // A five-byte %PDF- starting at offset 1019 ends at 1023, the last of the first 1024 bytes. One
  // more space pushes it over that edge.
  std::string padded_1019 = std::string(1019, ' ');
  std::string letter = OnePage("/MediaBox [0 0 612 792]", "");
  // Points become pixels by 96 / 72, so Letter's 612 × 792 gives 816 × 1056, and a quarter turn
  // swaps the two. A width of 0.37 points is 0.49 pixels and rounds to nothing. Larger pages are
  // scaled as a whole to 2048 pixels, but a side does not drop below 1. A crop box that misses the
  // media box is ignored in favour of the media box.
  std::vector<Case> cases = {
      {"four bytes", "%PDF", 0, 0},
      {"signature at 1019", padded_1019 + letter, 816, 1056},
      {"signature at 1020", " " + padded_1019 + letter, 0, 0},
      {"Letter", letter, 816, 1056},
      {"Letter turned", OnePage("/MediaBox [0 0 612 792] /Rotate 90", ""), 1056, 816},
      {"zero width", OnePage("/MediaBox [0 0 0 792]", ""), 0, 0},
      {"narrower than 0.375 points", OnePage("/MediaBox [0 0 0.37 792]", ""), 0, 0},
      {"100000 × 1", OnePage("/MediaBox [0 0 100000 1]", ""), 2048, 1},
      {"3000 × 1000", OnePage("/MediaBox [0 0 3000 1000]", ""), 2048, 682},
      {"crop box off the media box", OnePage("/MediaBox [0 0 72 72] /CropBox [100 100 200 200]", ""), 96, 96},
  };
  for (const Case &c : cases) {
    TestArena test;
    RasterImage image;
    // Filling the result with junk proves that a failed decode clears the pixel pointer and the
    // width itself.
    memset(&image, 0xAB, sizeof(image));
    PDF_DecodeFirstPage(&image, test.arena, AsStr8(c.pdf), 0);
    if (c.w == 0) {
      EXPECT_EQ(image.pixels, nullptr) << c.what;
      EXPECT_EQ(image.width, 0u) << c.what;
      continue;
    }
    ASSERT_NE(image.pixels, nullptr) << c.what;
    EXPECT_EQ(image.width, c.w) << c.what;
    EXPECT_EQ(image.height, c.h) << c.what;
    EXPECT_EQ(image.channels, 4) << c.what;
    EXPECT_EQ(image.dpi_x, 96.0f) << c.what;
    EXPECT_EQ(image.size, 4ull * c.w * c.h) << c.what;
    // Nothing drawn: opaque white.
    bool white = true;
    // The bytes are folded into one flag, so a bad page reports a single failure instead of one
    // per byte.
    for (u64 i = 0; i < image.size; i += 1) white = white && image.pixels[i] == 255;
    EXPECT_TRUE(white) << c.what;
  }
  // Strokes and text leave a white page.
  Rgb strokes = Render(OnePage("/MediaBox [0 0 72 72]", "0 0 72 72 re S 10 10 m 60 60 l s BT /F1 12 Tf (Hi) Tj ET"));
  ASSERT_EQ(strokes.width, 96u);
  for (u8 v : strokes.px) ASSERT_EQ(v, 255);
}

TEST(PdfFirstPage, CancelledRenderReturnsNothing) {
  std::string content;
  // The content is long so that there is plenty of work left to abandon when the flag is seen.
  for (u32 i = 0; i < 20000; i += 1) content += "0 0 10 10 re f\n";
  std::string pdf = OnePage("/MediaBox [0 0 72 72]", content);
  TestArena test;
  u32 cancel = 1;
  RasterImage image;
  PDF_DecodeFirstPage(&image, test.arena, AsStr8(pdf), &cancel);
  EXPECT_EQ(image.pixels, nullptr);
  // The same file decodes once the flag is 0, so the null result before came from the cancellation
  // and not from the document.
  cancel = 0;
  PDF_DecodeFirstPage(&image, test.arena, AsStr8(pdf), &cancel);
  EXPECT_NE(image.pixels, nullptr);
}

}  // namespace
