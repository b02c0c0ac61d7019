// PDF functions: each type with its domain, bounds and encode cases, the per-page cache, and
// hostile dictionaries (self-listing stitching, oversized sample tables, NaN results).
#include <math.h>

#include <chrono>
#include <string>
#include <vector>

#include "tw_pdf/pdf_test_support.h"
#include "tw_protocols/pdf/pdf_function.h"

using namespace pdf_test;

namespace {

std::string FnStream(const std::string &dict_entries, const std::string &data) {
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace

namespace {

struct FnDoc {
  TestArena a;
  PdfDocument *doc;
  PdfFunctionCache cache;
  explicit FnDoc(const std::vector<std::string> &objects) {
    doc = Open(a.arena, CatalogFile(objects));
    cache = PDF_FunctionCacheMake(a.arena);
  }
  PdfObject *Obj(u32 n) { return PDF_GetObject(doc, n, 0); }
  // Evaluates object n; NaN outputs when it fails.
  std::vector<f64> Eval(u32 n, std::vector<f64> in, u32 outs) {
    std::vector<f64> out(outs, -7);
    if (!PDF_EvalFunction(&cache, doc, Obj(n), in.data(), (u32)in.size(), out.data(), outs)) return {};
    return out;
  }
};

TEST(PdfFunction, Exponential) {
  FnDoc f({
      "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>",           // 2
      "<< /FunctionType 2.0 /Domain [0 2] /C0 [0] /C1 [1] /N 1 >>",         // 3 (a real type)
      "<< /FunctionType 2 /N 3 >>",                                          // 4
      "<< /FunctionType 2 /Domain [0.5 1] /C0 [1 0.2] /C1 [0 0.6] /N 1 >>",  // 5
      "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>",                    // 6
      "<< /Domain [0 1] >>",                                                 // 7
      "<< /FunctionType /Two >>",                                            // 8
  });
  EXPECT_EQ(f.Eval(2, {0.5}, 1), std::vector<f64>({0.25}));
  EXPECT_EQ(f.Eval(3, {1}, 1), std::vector<f64>({0.5}));
  EXPECT_EQ(f.Eval(4, {0.5}, 3), std::vector<f64>({0.125, 0.125, 0.125}));
  EXPECT_EQ(f.Eval(4, {2}, 1), std::vector<f64>({1}));    // clamped to the domain
  EXPECT_EQ(f.Eval(4, {-1}, 1), std::vector<f64>({0}));
  std::vector<f64> c = f.Eval(5, {0.75}, 3);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NEAR(c[0], 0.5, 1e-12);
  EXPECT_NEAR(c[1], 0.4, 1e-12);
  EXPECT_NEAR(c[2], 0.5, 1e-12);  // past C0 and C1: 0 to 1
  EXPECT_TRUE(f.Eval(6, {0.5}, 1).empty());
  EXPECT_TRUE(f.Eval(7, {0.5}, 1).empty());
  EXPECT_TRUE(f.Eval(8, {0.5}, 1).empty());
  EXPECT_TRUE(f.Eval(2, {0.5}, 9).empty());
  EXPECT_TRUE(f.Eval(2, {}, 1).empty());
  EXPECT_TRUE(f.Eval(99, {0.5}, 1).empty());
}

TEST(PdfFunction, Sampled) {
  std::string two = std::string("\x00\xff", 2);
  // 2 × 3 grid, two outputs, 16-bit: sample (i, j) = (i·1000 + j, 65535 − j).
  std::string grid;
  for (int j = 0; j < 3; j += 1) {
    for (int i = 0; i < 2; i += 1) {
      int a = i * 1000 + j, b = 65535 - j;
      grid += (char)(a >> 8), grid += (char)(a & 255), grid += (char)(b >> 8), grid += (char)(b & 255);
    }
  }
  FnDoc f({
      FnStream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", two),            // 2
      FnStream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 4", two),            // 3
      FnStream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8", two),            // 4
      FnStream("/FunctionType 0 /Domain [0 1 10 20] /Size [2 3] /BitsPerSample 16", grid),               // 5
      FnStream("/FunctionType 0 /Domain [0 1] /Range [10 20 0 2] /Size [2] /BitsPerSample 8", two),      // 6
      "<< /FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8 >>",                                 // 7
      FnStream("/FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample /Eight", two),                     // 8
      FnStream("/FunctionType 0 /Domain [0 1] /Size [0] /BitsPerSample 8", two),                          // 9
  });
  EXPECT_EQ(f.Eval(2, {0.49}, 1), std::vector<f64>({0.0}));
  EXPECT_EQ(f.Eval(2, {0.5}, 1), std::vector<f64>({1.0}));
  EXPECT_EQ(f.Eval(2, {NAN}, 1), std::vector<f64>({0.0}));
  EXPECT_EQ(f.Eval(2, {1e300}, 1), std::vector<f64>({1.0}));
  EXPECT_TRUE(f.Eval(2, {0.5}, 2).empty());  // two outputs need four bytes
  EXPECT_TRUE(f.Eval(3, {0.5}, 1).empty());
  EXPECT_TRUE(f.Eval(4, {0.5}, 1).empty());
  std::vector<f64> g = f.Eval(5, {1, 15.1}, 2);  // sample (1, 1)
  ASSERT_EQ(g.size(), 2u);
  EXPECT_DOUBLE_EQ(g[0], 1001 / 65535.0);
  EXPECT_DOUBLE_EQ(g[1], 65534 / 65535.0);
  g = f.Eval(5, {0.2, 20}, 2);  // sample (0, 2)
  ASSERT_EQ(g.size(), 2u);
  EXPECT_DOUBLE_EQ(g[0], 2 / 65535.0);
  EXPECT_TRUE(f.Eval(5, {0.2}, 2).empty());  // Size has two entries
  EXPECT_TRUE(f.Eval(6, {1}, 2).empty());    // too little data for two outputs
  EXPECT_EQ(f.Eval(6, {1}, 1), std::vector<f64>({20}));
  EXPECT_TRUE(f.Eval(7, {0.5}, 1).empty());                 // not a stream
  EXPECT_EQ(f.Eval(8, {0.7}, 1), std::vector<f64>({1.0}));  // a non-numeric size counts as 8 bits
  EXPECT_TRUE(f.Eval(9, {0.5}, 1).empty());
}

TEST(PdfFunction, Stitching) {
  FnDoc f({
      "<< /FunctionType 3 /Domain [0 1] /Functions [3 0 R 4 0 R] /Bounds [0.5] /Encode [0 1 0 1] >>",  // 2
      "<< /FunctionType 2 /C0 [0] /C1 [0.25] >>",                                                        // 3
      "<< /FunctionType 2 /C0 [0.5] /C1 [1] >>",                                                         // 4
      "<< /FunctionType 3 /Domain [0 10] /Functions [3 0 R 4 0 R 3 0 R] /Bounds [2 6] "
      "/Encode [1 0 0 1 0 0.5] >>",                                                                       // 5
      "<< /FunctionType 3 /Functions [] >>",                                                             // 6
      "<< /FunctionType 3 /Domain [0 1] /Functions [3 0 R 4 0 R] >>",                                    // 7
  });
  EXPECT_EQ(f.Eval(2, {0.5}, 1), std::vector<f64>({0.5}));
  std::vector<f64> low = f.Eval(2, {0.4999}, 1);
  ASSERT_EQ(low.size(), 1u);
  EXPECT_NEAR(low[0], 0.4999 * 2 * 0.25, 1e-9);
  EXPECT_EQ(f.Eval(2, {1}, 1), std::vector<f64>({1}));
  // Domain [0 10], bounds 2 and 6: x = 1 in function 0 encoded 1..0 gives t = 0.5 → 0.125.
  EXPECT_EQ(f.Eval(5, {1}, 1), std::vector<f64>({0.125}));
  EXPECT_EQ(f.Eval(5, {4}, 1), std::vector<f64>({0.75}));
  std::vector<f64> last = f.Eval(5, {8}, 1);  // t = 0.5 → 0.25 → 0.0625
  ASSERT_EQ(last.size(), 1u);
  EXPECT_NEAR(last[0], 0.0625, 1e-12);
  EXPECT_EQ(f.Eval(5, {20}, 1), std::vector<f64>({0.125}));
  EXPECT_TRUE(f.Eval(6, {0.5}, 1).empty());
  EXPECT_EQ(f.Eval(7, {0.9}, 1), std::vector<f64>({0.225}));  // no Bounds: always the first function
}

// Bounds out of order: the chosen sub-function is still the first whose bound lies above the
// input (the last when none does), as a walk through the bounds in file order finds it.
TEST(PdfFunction, StitchingBoundsOutOfOrder) {
  FnDoc f({
      "<< /FunctionType 3 /Domain [0 10] /Functions [3 0 R 4 0 R 5 0 R 6 0 R] /Bounds [6 2 8] "
      "/Encode [0 1 0 1 0 1 0 1] >>",  // 2
      "<< /FunctionType 2 /C0 [0] /C1 [0] >>",        // 3
      "<< /FunctionType 2 /C0 [0.25] /C1 [0.25] >>",  // 4
      "<< /FunctionType 2 /C0 [0.5] /C1 [0.5] >>",    // 5
      "<< /FunctionType 2 /C0 [1] /C1 [1] >>",        // 6
  });
  const struct {
    f64 in, out;
  } cases[] = {{1, 0}, {4, 0}, {6, 0.5}, {7, 0.5}, {8, 1}, {9, 1}, {10, 1}};
  for (auto c : cases) EXPECT_EQ(f.Eval(2, {c.in}, 1), std::vector<f64>({c.out})) << c.in;
}

TEST(PdfFunction, ParsedOncePerCache) {
  FnDoc f({FnStream("/FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8", std::string("\x00\xff", 2))});
  PdfFunction *first = PDF_ParseFunction(&f.cache, f.doc, f.Obj(2), 1);
  ASSERT_NE(first, nullptr);
  u64 used = ArenaPos(f.a.arena);
  for (int i = 0; i < 1000; i += 1) ASSERT_EQ(f.Eval(2, {i / 1000.0}, 1).size(), 1u);
  EXPECT_EQ(PDF_ParseFunction(&f.cache, f.doc, f.Obj(2), 1), first);
  EXPECT_EQ(ArenaPos(f.a.arena), used);
}

// A stitching function parses a sub-function when an input first chooses it, and only then:
// a tint table's 256 inputs never reach every one of 100,000 sub-functions.
TEST(PdfFunction, StitchingParsesOnlyTheChosenSubFunctions) {
  const u32 subs = 1000;
  std::string refs, bounds, encode;
  std::vector<std::string> objs = {""};
  for (u32 i = 0; i < subs; i += 1) {
    refs += std::to_string(3 + i) + " 0 R ";
    if (i + 1 < subs) bounds += std::to_string(i + 1) + " ";
    encode += "0 1 ";
    objs.push_back("<< /FunctionType 2 /C0 [" + std::to_string(i) + "] /C1 [" + std::to_string(i + 1) + "] >>");
  }
  objs[0] = "<< /FunctionType 3 /Domain [0 " + std::to_string(subs) + "] /Functions [" + refs + "] /Bounds [" +
            bounds + "] /Encode [" + encode + "] >>";
  FnDoc f(objs);
  const struct {
    f64 in, out;
    u64 parsed;  // functions in the cache after this input: the stitching one and those chosen
  } cases[] = {{0.5, 0.5, 2}, {0.25, 0.25, 2}, {999.5, 999.5, 3}, {500.5, 500.5, 4}, {0.75, 0.75, 4}};
  for (auto c : cases) {
    EXPECT_EQ(f.Eval(2, {c.in}, 1), std::vector<f64>({c.out})) << c.in;
    EXPECT_EQ(f.cache.entries.count, c.parsed) << c.in;
  }
}

TEST(PdfFunction, HostileDictionaries) {
  auto start = std::chrono::steady_clock::now();
  // Each stitching level lists the next twice; the last one lists the first.
  std::vector<std::string> objs;
  for (int i = 0; i < 12; i += 1) {
    int next = i == 11 ? 2 : i + 3;
    objs.push_back("<< /FunctionType 3 /Functions [" + std::to_string(next) + " 0 R " + std::to_string(next) +
                   " 0 R] /Bounds [0.5] >>");
  }
  objs.push_back("<< /FunctionType 3 /Functions [14 0 R] >>");  // 14: lists itself
  objs.push_back(FnStream("/FunctionType 0 /Size [65536 65536 65536 65536] /BitsPerSample 8 "
                        "/Domain [0 1 0 1 0 1 0 1]",
                        "0123456789"));                                                               // 15
  objs.push_back(FnStream("/FunctionType 0 /Size [4294967295 4294967295] /BitsPerSample 16 /Domain [0 1 0 1]",
                        "0123456789"));                                                               // 16
  objs.push_back("<< /FunctionType 2 /C0 [0.5] /C1 [0.5] /N -1 >>");                                   // 17
  objs.push_back("<< /FunctionType 2 /C0 [0] /C1 [1] /N -2 >>");                                       // 18
  FnDoc f(objs);
  EXPECT_TRUE(f.Eval(2, {0.3}, 1).empty());
  EXPECT_TRUE(f.Eval(14, {0.3}, 1).empty());
  EXPECT_TRUE(f.Eval(15, {0.1, 0.2, 0.3, 0.4}, 1).empty());
  EXPECT_TRUE(f.Eval(16, {0.1, 0.2}, 1).empty());
  // 0^−1 is infinite; times a zero difference it is NaN. The caller clamps what comes out.
  std::vector<f64> nan_out = f.Eval(17, {0}, 1);
  ASSERT_EQ(nan_out.size(), 1u);
  EXPECT_TRUE(isnan(nan_out[0]));
  std::vector<f64> inf_out = f.Eval(18, {0}, 1);
  ASSERT_EQ(inf_out.size(), 1u);
  EXPECT_TRUE(isinf(inf_out[0]));
  // Only a runaway case; speed is measured in bench/.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
}

TEST(PdfFunction, DomainHelpers) {
  FnDoc f({"<< /FunctionType 2 /Domain [1 /x 3 4] >>", "<< /FunctionType 2 /Domain [1] >>"});
  f64 d[4] = {9, 9, 9, 9};
  PDF_ReadDomain(f.doc, f.Obj(2), 2, d);
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], 9);  // a non-number keeps the caller's value
  EXPECT_EQ(d[3], 4);
  PDF_ReadDomain(f.doc, f.Obj(3), 2, d);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[3], 1);
  f64 dom[4] = {0, 1, 5, 2};  // an inverted pair ends on its upper bound
  f64 v[2] = {-3, 7};
  PDF_ClampToDomain(dom, 2, v);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 2);
}

}  // namespace
