// Colour spaces: each family with Indexed bounds and missing tint transforms, nesting through
// references, and Separation/DeviceN tint transforms against an independent Python evaluation
// of the same dictionaries (make_colour_fixtures.py).
#include <math.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tw_pdf/pdf_test_support.h"
#include "tw_protocols/pdf/pdf_colorspace.h"

using namespace pdf_test;

namespace {

// A space of the kind and component count alone, the other fields empty.
PdfColorSpace Space(u32 kind, u32 components) {
  PdfColorSpace space = {};
  space.kind = kind;
  space.component_count = components;
  return space;
}

// Bundles a document with the arena and function cache its colour spaces need. The arena member
// comes first because the constructor hands it to both Open and the cache, and members are
// destroyed in reverse order.
struct CsDoc {
  TestArena a;
  PdfDocument *doc;
  PdfFunctionCache cache;
  explicit CsDoc(const std::string &bytes) {
    doc = Open(a.arena, bytes);
    cache = PDF_FunctionCacheMake(a.arena);
  }
  // The strings given to CatalogFile are numbered from 2, as the notes beside them show, so Obj(2)
  // is the first. Inserting one shifts every later number and the references between them.
  PdfObject *Obj(u32 n) { return PDF_GetObject(doc, n, 0); }
  bool Parse(u32 n, PdfColorSpace *cs) { return PDF_ParseColorSpace(a.arena, doc, Obj(n), cs); }
  std::vector<f32> Rgb(const PdfColorSpace *cs, std::vector<f64> c) {
    // The start value -1 lies outside the 0 to 1 range of a colour, so a channel left unwritten
    // fails the comparison. The component count is the vector's size, which lets tests pass too
    // few components or none.
    f32 out[3] = {-1, -1, -1};
    PDF_ColorToRgb(out, &cache, doc, cs, c.data(), (u32)c.size());
    return {out[0], out[1], out[2]};
  }
};

TEST(PdfColorSpace, FamiliesAndParsing) {
  struct Name {
    const char *name;
    u32 family;
  };
  // 7 is the answer for a name that is no gray, RGB or CMYK family. Lab and Pattern get it too,
  // and so does a name in the wrong case.
  for (Name n : {Name{"DeviceGray", 0}, {"G", 0}, {"CalGray", 0}, {"DeviceRGB", 1}, {"RGB", 1}, {"CalRGB", 1},
                 {"DeviceCMYK", 2}, {"CMYK", 2}, {"Lab", 7}, {"Pattern", 7}, {"", 7}, {"devicergb", 7}}) {
    EXPECT_EQ(PDF_ColorSpaceFamilyFromName(Str8C(n.name)), n.family) << n.name;
  }
  CsDoc d(CatalogFile({
      "[/Indexed /DeviceRGB 300 <000000ff0000>]",                      // 2
      "[/Indexed /DeviceRGB 3.9 <00>]",                                // 3
      "<< /N 4 /Length 0 >>\nstream\n\nendstream",                     // 4
      "[/ICCBased 4 0 R]",                                             // 5
      "<< /N 7 /Length 0 >>\nstream\n\nendstream",                     // 6
      "[/ICCBased 6 0 R]",                                             // 7
      "[/DeviceN [/a /b /c /d /e /f /g /h /i] /DeviceCMYK 10 0 R]",    // 8
      "[/DeviceN /All /DeviceCMYK 10 0 R]",                            // 9
      "<< /FunctionType 2 /C0 [0 0 0 0] /C1 [0 0 0 1] >>",             // 10
      "[/CalRGB << /Gamma [1 1 1] >>]",                                // 11
      "[/Lab << >>]",                                                  // 12
      "[]",                                                            // 13
      "<< /N 1 /Alternate /Nonsense /Length 0 >>\nstream\n\nendstream",  // 14
      "[/ICCBased 14 0 R]",                                            // 15
      "[/Indexed /DeviceRGB 1 5]",                                     // 16
      "[/Separation /Spot /Lab 10 0 R]",                               // 17
      "[/Indexed /DeviceRGB 1]",                                       // 18
      "<< /Filter /Unknown /Length 3 >>\nstream\nabc\nendstream",      // 19
      "[/Indexed /DeviceGray 1 19 0 R]",                               // 20
  }));
  PdfColorSpace cs;
  ASSERT_TRUE(d.Parse(2, &cs));
  EXPECT_EQ(cs.kind, (u32)PdfCs_Indexed);
  // The declared 300 is cut to 255, the highest index a byte can hold. The lookup length stays at
  // the 6 bytes present, so it can be shorter than the index range implies.
  EXPECT_EQ(cs.hival, 255u);
  EXPECT_EQ(cs.lookup_length, 6u);
  ASSERT_TRUE(d.Parse(3, &cs));
  // 3.9 is truncated, not rounded to 4, and a table of a single byte does not stop the parse.
  EXPECT_EQ(cs.hival, 3u);
  ASSERT_TRUE(d.Parse(5, &cs));
  EXPECT_EQ(cs.component_count, 4u);
  EXPECT_EQ(d.Rgb(&cs, {1, 0, 0, 0}), std::vector<f32>({0, 1, 1}));  // like DeviceCMYK
  ASSERT_TRUE(d.Parse(7, &cs));
  // An N of 7 matches no device space, and the result is three components treated as RGB.
  EXPECT_EQ(cs.component_count, 3u);
  EXPECT_EQ(d.Rgb(&cs, {0.25, 0.5, 2}), std::vector<f32>({0.25, 0.5, 1}));  // like DeviceRGB
  // Nine colorant names are refused here, whereas object 9, with a bare name in place of the
  // array, counts as one component.
  EXPECT_FALSE(d.Parse(8, &cs));
  ASSERT_TRUE(d.Parse(9, &cs));
  EXPECT_EQ(cs.component_count, 1u);
  ASSERT_TRUE(d.Parse(11, &cs));
  // The Gamma entry has no effect on the kind: a calibrated RGB space becomes plain RGB.
  EXPECT_EQ(cs.kind, (u32)PdfCs_Rgb);
  EXPECT_FALSE(d.Parse(12, &cs));
  EXPECT_FALSE(d.Parse(13, &cs));
  ASSERT_TRUE(d.Parse(15, &cs));  // a failing Alternate leaves the one made from N
  EXPECT_EQ(cs.alternate->kind, (u32)PdfCs_Gray);
  // The refusals that follow each break one part: a lookup that is a number, an alternate space of
  // Lab, a lookup left out, and a lookup stream whose filter is unknown.
  EXPECT_FALSE(d.Parse(16, &cs));
  EXPECT_FALSE(d.Parse(17, &cs));
  EXPECT_FALSE(d.Parse(18, &cs));
  EXPECT_FALSE(d.Parse(20, &cs));
  // Nothing at all is gray.
  ASSERT_TRUE(PDF_ParseColorSpace(d.a.arena, d.doc, nullptr, &cs));
  EXPECT_EQ(cs.kind, (u32)PdfCs_Gray);
}

TEST(PdfColorSpace, Conversions) {
  CsDoc d(CatalogFile({
      "[/Indexed /DeviceRGB 7 <000000 101010 202020 303030 404040 505050 606060 707070>]",  // 2
      "[/Indexed /DeviceRGB 3 <000000 ffffff 0000ff 00ff>]",                               // 3: entry 3 short
      "[/Separation /Spot /DeviceCMYK]",                                                    // 4: too short
      "[/Separation /Spot /DeviceRGB /None]",                                               // 5: no function
      "[/DeviceN [/a /b] /DeviceCMYK << /FunctionType 4 >>]",                               // 6: failing function
  }));
  PdfColorSpace gray = Space(PdfCs_Gray, 1), rgb = Space(PdfCs_Rgb, 3), cmyk = Space(PdfCs_Cmyk, 4);
  EXPECT_EQ(d.Rgb(&gray, {0.5}), std::vector<f32>({0.5, 0.5, 0.5}));
  EXPECT_EQ(d.Rgb(&gray, {-2}), std::vector<f32>({0, 0, 0}));
  // NaN must become 0. Ordinary comparisons with NaN are false, so a clamp written carelessly
  // would let it through.
  EXPECT_EQ(d.Rgb(&gray, {NAN}), std::vector<f32>({0, 0, 0}));
  EXPECT_EQ(d.Rgb(&gray, {}), std::vector<f32>({0, 0, 0}));
  EXPECT_EQ(d.Rgb(nullptr, {0.25}), std::vector<f32>({0.25, 0.25, 0.25}));
  // 0.2f is used on both sides so that widening to double and narrowing again returns the same
  // float. A plain 0.2 in the input and 0.2f in the result would rest on rounding.
  EXPECT_EQ(d.Rgb(&rgb, {0.2f, 1.5, NAN}), std::vector<f32>({0.2f, 1, 0}));
  EXPECT_EQ(d.Rgb(&rgb, {0.5}), std::vector<f32>({0.5, 0, 0}));  // missing components are 0
  EXPECT_EQ(d.Rgb(&cmyk, {0, 0, 0, 1}), std::vector<f32>({0, 0, 0}));
  EXPECT_EQ(d.Rgb(&cmyk, {1, 0, 0, 0}), std::vector<f32>({0, 1, 1}));
  // Black multiplies instead of adding: red is (1 - 0.5) * (1 - 0.5) = 0.25 and green 0.75 * 0.5 =
  // 0.375. All these values are exact in binary, so equality is fair.
  EXPECT_EQ(d.Rgb(&cmyk, {0.5, 0.25, 0, 0.5}), std::vector<f32>({0.25, 0.375, 0.5}));

  PdfColorSpace cs;
  ASSERT_TRUE(d.Parse(2, &cs));
  // Entry i of this table is a grey of 0x10 * i, so the red channel scaled back to a byte tells
  // which entry was chosen.
  auto level = [&](f64 c) { return d.Rgb(&cs, {c})[0] * 255.0f; };
  EXPECT_FLOAT_EQ(level(2.5), 0x30);  // entry 3
  EXPECT_FLOAT_EQ(level(-1), 0x00);
  // An index past the end takes the last entry, 7, just as a negative one takes entry 0.
  EXPECT_FLOAT_EQ(level(12), 0x70);
  EXPECT_FLOAT_EQ(level(NAN), 0x00);
  ASSERT_TRUE(d.Parse(3, &cs));
  EXPECT_EQ(d.Rgb(&cs, {2}), std::vector<f32>({0, 0, 1}));
  // Entry 3 needs bytes 9 to 11, but the string ends at byte 10. The two bytes that do exist, 00
  // and ff, must not leak into the colour.
  EXPECT_EQ(d.Rgb(&cs, {3}), std::vector<f32>({0, 0, 0}));  // one byte short: black
  EXPECT_FALSE(d.Parse(4, &cs));
  ASSERT_TRUE(d.Parse(5, &cs));
  EXPECT_EQ(d.Rgb(&cs, {0.75}), std::vector<f32>({0.75, 0, 0}));  // tint as the first component
  ASSERT_TRUE(d.Parse(6, &cs));
  // With the function failing, the tints go straight into the CMYK alternate as cyan 0 and magenta
  // 1, and the missing components are 0. That gives (1, 0, 1).
  EXPECT_EQ(d.Rgb(&cs, {0, 1}), std::vector<f32>({1, 0, 1}));
  // Spaces built by hand can lack what the parser would demand. A Separation without an alternate,
  // and a kind that does not exist, both give black.
  PdfColorSpace sep_without = Space(PdfCs_Separation, 1);
  EXPECT_EQ(d.Rgb(&sep_without, {1}), std::vector<f32>({0, 0, 0}));
  PdfColorSpace other = Space(99, 1);
  EXPECT_EQ(d.Rgb(&other, {1}), std::vector<f32>({0, 0, 0}));
}

TEST(PdfColorSpace, SelfContainingSpacesFail) {
  auto start = std::chrono::steady_clock::now();
  CsDoc d(CatalogFile({
      "[/Indexed 2 0 R 1 <0000>]",                                   // 2: its own base
      "[/Indexed 4 0 R 1 <00>]",                                     // 3
      "[/Separation /S 3 0 R << /FunctionType 2 >>]",                // 4: through another
      "[/ICCBased 6 0 R]",                                           // 5
      "<< /N 3 /Alternate 5 0 R /Length 0 >>\nstream\n\nendstream",  // 6: an ICC alternate of itself
      "[/Indexed [/Indexed [/Indexed [/Indexed [/Indexed [/Indexed [/Indexed /DeviceRGB 1 <00>] 1 <00>] 1 <00>] 1 "
      "<00>] 1 <00>] 1 <00>] 1 <00>]",                               // 7: eight levels with the base
      "[/Indexed 7 0 R 1 <00>]",                                     // 8: nine levels
  }));
  PdfColorSpace cs;
  EXPECT_FALSE(d.Parse(2, &cs));
  // Object 3 has 4 as its base and 4 has 3 as its alternate, so the loop closes only after two
  // references.
  EXPECT_FALSE(d.Parse(3, &cs));
  ASSERT_TRUE(d.Parse(5, &cs));  // the alternate gives up; N gives RGB
  EXPECT_EQ(d.Rgb(&cs, {0.5, 0.5, 0.5}), std::vector<f32>({0.5, 0.5, 0.5}));
  // Seven Indexed arrays plus DeviceRGB make eight levels, the deepest that parses. Object 8 adds
  // one more through a reference, so the depth must carry over from object to object.
  EXPECT_TRUE(d.Parse(7, &cs));
  EXPECT_FALSE(d.Parse(8, &cs));
  // Only a runaway case; speed is measured in bench/.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
}

TEST(PdfColorSpace, TintTransformsMatchAnIndependentEvaluation) {
  TestArena a;
  PdfDocument *doc = Open(a.arena, Fixture("colour_functions.pdf"));
  PdfFunctionCache cache = PDF_FunctionCacheMake(a.arena);
  std::ifstream expected(std::string(ORLET_FIXTURES_DIR) + "/pdf/colour_functions.expected");
  ASSERT_TRUE(expected.good());
  std::string line;
  u32 checked = 0;
  u32 last_number = 0;
  PdfColorSpace cs = {};
  // Each line holds an object number, the input components, a colon and the three expected
  // channels.
  while (std::getline(expected, line)) {
    std::istringstream in(line);
    u32 number;
    in >> number;
    // The component count differs between spaces, so words are collected until the colon.
    std::vector<f64> comps;
    std::string word;
    while (in >> word && word != ":") comps.push_back(std::stod(word));
    f64 want[3];
    in >> want[0] >> want[1] >> want[2];
    // A space is parsed again only when the object number changes, so consecutive lines for one
    // object share it. Starting from 0 forces the first parse, as object 0 is never a usable
    // object in a PDF.
    if (number != last_number) {
      ASSERT_TRUE(PDF_ParseColorSpace(a.arena, doc, PDF_GetObject(doc, number, 0), &cs)) << number;
      last_number = number;
    }
    f32 got[3];
    PDF_ColorToRgb(got, &cache, doc, &cs, comps.data(), (u32)comps.size());
    // One 8-bit level of tolerance per channel. The assertion stops at the first bad line and
    // prints it.
    for (int i = 0; i < 3; i += 1) ASSERT_NEAR(got[i], want[i], 1.0 / 255) << line;
    checked += 1;
  }
  // Guards against an empty or truncated expectation file, with which the loop would pass without
  // comparing much.
  EXPECT_GT(checked, 300u);
}

}  // namespace
