// Lossy (VarDCT) JPEG XL: cjxl files decoded against djxl's decode within float rounding (the
// restoration filters off) or a calibrated PSNR (filters on, not applied), the coverage of
// transform types and orders across the fixtures, the inverse transforms against a direct
// evaluation of their formulas, coefficient orders, weights, LF smoothing and hostile streams.
#include <math.h>
#include <stdio.h>

#include <sstream>

#include "tw_jxl/jxl_test_support.h"
#include "tw_protocols/jxl/jxl_vardct.h"
#include "tw_protocols/raster/inflate.h"

using namespace jxl_test;

namespace {

struct VdFacts {
  std::string name;
  i32 width, height;
  std::string max_diff, psnr;
};

std::vector<VdFacts> VdReadFacts(const char *facts = "vardct.facts") {
  std::istringstream in(ReadFixture(facts));
  std::vector<VdFacts> rows;
  VdFacts f;
  while (in >> f.name >> f.width >> f.height >> f.max_diff >> f.psnr) rows.push_back(f);
  return rows;
}

// djxl's RGBA8 pixels: the fixture stores row differences of column differences.
std::vector<u8> VdReference(const VdFacts &f) {
  std::string z = ReadFixture(f.name + ".rgba.z");
  u64 n = (u64)f.width * f.height * 4;
  std::vector<u8> d(n);
  EXPECT_TRUE(Inflate_ToBuffer(d.data(), n, (const u8 *)z.data(), z.size()));
  i64 row = (i64)f.width * 4;
  for (i64 y = 1; y < f.height; y += 1) {
    for (i64 x = 0; x < row; x += 1) d[y * row + x] = (u8)(d[y * row + x] + d[(y - 1) * row + x]);
  }
  for (i64 y = 0; y < f.height; y += 1) {
    for (i64 x = 4; x < row; x += 1) d[y * row + x] = (u8)(d[y * row + x] + d[y * row + x - 4]);
  }
  return d;
}

struct VdDecoded {
  u32 code = 0;
  i32 width = 0, height = 0;
  std::vector<u8> rgba;
};

VdDecoded VdDecode(const std::string &bytes, u64 budget = 0) {
  VdDecoded r;
  MemoryDecoder m(bytes, budget);
  JxlPlane out = {};
  JxlDecoder_ReadHeaders(m.decoder);
  u64 before = m.decoder->memory_in_use;
  r.code = JxlDecoder_DecodeRgba8(m.decoder, 0, &out);
  if (r.code == 0) {
    r.width = m.decoder->header.width;
    r.height = m.decoder->header.height;
    for (i32 y = 0; y < r.height; y += 1) {
      r.rgba.insert(r.rgba.end(), out.pixels + (i64)y * out.stride, out.pixels + (i64)y * out.stride + r.width * 4);
    }
  }
  JxlPlane_Free(&out);
  EXPECT_LE(m.decoder->memory_in_use, before + (u64)m.decoder->input.capacity);
  return r;
}

TEST(JxlVarDct, FixturesMatchDjxl) {
  i32 n = 0;
  for (const VdFacts &f : VdReadFacts()) {
    SCOPED_TRACE(f.name);
    VdDecoded d = VdDecode(ReadFixture(f.name + ".jxl"));
    if (f.psnr == "-") {
      EXPECT_EQ(CodeText(d.code), f.max_diff);
      continue;
    }
    n += 1;
    ASSERT_EQ(d.code, 0u) << CodeText(d.code);
    ASSERT_EQ(d.width, f.width);
    ASSERT_EQ(d.height, f.height);
    std::vector<u8> ref = VdReference(f);
    i32 max_diff = 0;
    f64 sum = 0, sq = 0;
    u64 colour = 0;
    for (u64 i = 0; i < ref.size(); i += 1) {
      i32 e = abs((i32)ref[i] - (i32)d.rgba[i]);
      max_diff = e > max_diff ? e : max_diff;
      sum += e;
      if (i % 4 != 3) {
        sq += (f64)e * e;
        colour += 1;
      }
    }
    f64 mse = sq / (f64)colour;
    f64 psnr = mse > 0 ? 10 * log10(255.0 * 255.0 / mse) : 99.0;
    printf("  %-20s %4dx%-4d max %3d mean %.4f PSNR %.2f dB\n", f.name.c_str(), f.width, f.height, max_diff,
           sum / (f64)ref.size(), psnr);
    EXPECT_LE(max_diff, std::stoi(f.max_diff));
    EXPECT_GE(psnr, std::stod(f.psnr));
  }
  EXPECT_GE(n, 18);
}

// Two LF groups whose groups keep their coefficients until every section is read instead of
// being rendered as they are read: alpha, which the RGBA8 render needs complete
// (lanes_fixtures.sh).
TEST(JxlVarDct, KeptCoefficientsMatchDjxl) {
  i32 n = 0;
  for (const VdFacts &f : VdReadFacts("lanes.facts")) {
    SCOPED_TRACE(f.name);
    std::string bytes = ReadFixture(f.name + ".jxl");
    MemoryDecoder m(bytes);
    JxlDecoder_ReadHeaders(m.decoder);
    JxlState st = m.State();
    JxlFrameHeader fh = {};
    ASSERT_EQ(FrameHeader_Read(&st, &fh), 0u);
    EXPECT_EQ(m.decoder->header.num_extra_channels, 1);
    EXPECT_EQ(fh.num_lf_groups, 2);
    JxlFrameHeader_Free(&fh);
    VdDecoded d = VdDecode(bytes);
    ASSERT_EQ(d.code, 0u) << CodeText(d.code);
    std::vector<u8> ref = VdReference(f);
    ASSERT_EQ(ref.size(), d.rgba.size());
    i32 max_diff = 0;
    for (u64 i = 0; i < ref.size(); i += 1) max_diff = std::max(max_diff, abs((i32)ref[i] - (i32)d.rgba[i]));
    EXPECT_LE(max_diff, std::stoi(f.max_diff));
    n += 1;
  }
  EXPECT_EQ(n, 1);
}

}  // namespace

namespace {

struct VdUsage {
  u32 code = 0;
  u32 selects = 0, orders = 0;
};

// Reads the sections of a one-frame VarDCT file and reports the transform types and coefficient
// orders its varblocks use.
VdUsage VdFrameUsage(const std::string &bytes) {
  VdUsage u;
  MemoryDecoder m(bytes);
  JxlDecoder_ReadHeaders(m.decoder);
  JxlState st = m.State();
  JxlState *s = &st;
  JxlFrameHeader fh = {};
  JxlToc toc = {};
  if (!FrameHeader_Read(s, &fh) && !Toc_Read(s, &fh, &toc)) {
    if (toc.single_size > 0 || toc.count == 0) {
      LfGlobal_Read(s, &fh);
      for (i64 i = 0; i < fh.num_lf_groups; i += 1) LfGroup_Read(s, &fh, i);
      HfGlobal_Read(s, &fh);
      for (i32 p = 0; p < fh.num_passes; p += 1) {
        for (i64 g = 0; g < fh.num_groups; g += 1) PassGroup_Read(s, &fh, p, g);
      }
    } else {
      JxlState *cur = s;
      JxlSection sec;
      if (!Section_Open(&cur, &sec, toc.lf_global_offset, toc.lf_global_size)) {
        LfGlobal_Read(cur, &fh);
        Section_Close(&cur, &sec);
      }
      if (!Section_Open(&cur, &sec, toc.hf_global_offset, toc.hf_global_size)) {
        HfGlobal_Read(cur, &fh);
        Section_Close(&cur, &sec);
      }
      while (!s->error_code && toc.next < toc.count) Groups_DecodeNext(&cur, &fh, &toc);
    }
  }
  u.code = s->error_code;
  if (fh.vardct) {
    u.selects = fh.vardct->used_dct_selects;
    u.orders = fh.vardct->used_orders;
  }
  JxlToc_Free(&toc);
  JxlFrameHeader_Free(&fh);
  return u;
}

TEST(JxlVarDct, FixturesReachTransformTypesAndOrders) {
  u32 selects = 0, orders = 0;
  for (const VdFacts &f : VdReadFacts()) {
    if (f.psnr == "-") continue;
    VdUsage u = VdFrameUsage(ReadFixture(f.name + ".jxl"));
    EXPECT_EQ(u.code, 0u) << f.name << " " << CodeText(u.code);
    printf("  %-20s DctSelect", f.name.c_str());
    for (i32 i = 0; i < 27; i += 1) {
      if ((u.selects >> i) & 1) printf(" %d", i);
    }
    printf(" | orders");
    for (i32 i = 0; i < 13; i += 1) {
      if ((u.orders >> i) & 1) printf(" %d", i);
    }
    printf("\n");
    selects |= u.selects;
    orders |= u.orders;
  }
  printf("  cjxl files: DctSelect mask %07x, order mask %04x\n", selects, orders);
  // What cjxl 0.7 writes for these images: DctSelect 0, 2, 4 to 7, 10 to 14 and 16 to 20, orders
  // 0 to 4 and 6 to 8. The hand-built streams (vardct_streams.py) add the others.
  EXPECT_EQ(selects, 0x1F7CF5u);
  EXPECT_EQ(orders, 0x1DFu);
  std::istringstream streams(ReadFixture("vds.facts"));
  std::string name, code, ref;
  while (streams >> name >> code >> ref) {
    if (ref != "z") continue;
    VdUsage u = VdFrameUsage(ReadFixture(name + ".jxl"));
    EXPECT_EQ(u.code, 0u) << name;
    printf("  %-20s DctSelect mask %07x, order mask %04x\n", name.c_str(), u.selects, u.orders);
    selects |= u.selects;
    orders |= u.orders;
  }
  EXPECT_EQ(selects, 0x7FFFFFFu);
  EXPECT_EQ(orders, 0x1FFFu);
}

}  // namespace

namespace {

TEST(JxlVarDctHostile, TruncationsEndShortOrWhole) {
  for (const char *name : {"vd_e7_d1.jxl", "vd_stripe.jxl", "vd_alpha_e3.jxl"}) {
    SCOPED_TRACE(name);
    std::string file = ReadFixture(name);
    for (u64 n = 0; n < file.size(); n += 1) {
      VdDecoded d = VdDecode(file.substr(0, n));
      ASSERT_EQ(CodeText(d.code), "shrt") << n;
    }
  }
}

TEST(JxlVarDctHostile, BitFlipsFailCleanly) {
  // Every third bit of a small file, and every bit of its first 40 bytes (headers, LF global,
  // HF global): any code or a picture, never a crash or a leak (checked by the sanitizers and
  // by VdDecode's memory check).
  std::string file = ReadFixture("vd_e7_d1.jxl");
  i32 decoded = 0, failed = 0;
  for (u64 bit = 0; bit < file.size() * 8; bit += bit < 320 ? 1 : 3) {
    std::string bad = file;
    bad[bit / 8] = (char)(bad[bit / 8] ^ (1 << (bit % 8)));
    VdDecoded d = VdDecode(bad);
    if (d.code == 0) decoded += 1;
    else failed += 1;
  }
  EXPECT_GT(failed, 100);
  EXPECT_GT(decoded, 10);
}

TEST(JxlVarDctHostile, WorkingMemoryBudget) {
  // The 2080-wide file needs its coefficient arrays (12 bytes a pixel) besides the planes.
  std::string file = ReadFixture("vd_wide.jxl");
  EXPECT_EQ(VdDecode(file).code, 0u);
  EXPECT_EQ(CodeText(VdDecode(file, 400000).code), "!mem");
  EXPECT_EQ(CodeText(VdDecode(ReadFixture("vd_flat.jxl"), 3000000).code), "!mem");
  // Refused from the frame header, before any section: little memory was ever in use.
  MemoryDecoder m(ReadFixture("vd_flat.jxl"), 3000000);
  JxlPlane out = {};
  EXPECT_EQ(CodeText(JxlDecoder_DecodeRgba8(m.decoder, 0, &out)), "!mem");
  EXPECT_LT(m.decoder->memory_peak, 300000u);
}

}  // namespace

namespace {

// Hand-built streams (vardct_streams.py): a block context map with LF and quantisation-field
// thresholds decodes as djxl does; a two-pass frame with shift 1 decodes as the one-pass
// frame of the combined coefficients and as djxl does; hostile ones end with their codes.
TEST(JxlVarDctStreams, PassesAndHostileStreams) {
  std::istringstream facts(ReadFixture("vds.facts"));
  std::string name, code, ref;
  std::vector<u8> onepass;
  i32 n = 0;
  while (facts >> name >> code >> ref) {
    SCOPED_TRACE(name);
    n += 1;
    VdDecoded d = VdDecode(ReadFixture(name + ".jxl"));
    EXPECT_EQ(CodeText(d.code), code);
    if (name == "vds_onepass") onepass = d.rgba;
    if (name == "vds_twopass") {
      ASSERT_FALSE(d.rgba.empty());
      EXPECT_TRUE(d.rgba == VdDecode(ReadFixture("vds_onepass.jxl")).rgba);
    }
    if (ref == "-") continue;
    if (ref == "z") {
      // Kept like the cjxl fixtures' references.
      VdFacts f = {name, d.width, d.height, "1", "0"};
      std::vector<u8> want = VdReference(f);
      ASSERT_EQ(want.size(), d.rgba.size());
      for (u64 i = 0; i < want.size(); i += 1) ASSERT_LE(abs((i32)want[i] - (i32)d.rgba[i]), 1) << i;
      continue;
    }
    ASSERT_EQ(ref.size(), d.rgba.size() * 2);
    for (u64 i = 0; i < d.rgba.size(); i += 1) {
      i32 want = std::stoi(ref.substr(2 * i, 2), 0, 16);
      ASSERT_LE(abs(want - (i32)d.rgba[i]), 1) << i;
    }
  }
  EXPECT_EQ(n, 15);
  EXPECT_FALSE(onepass.empty());
}

}  // namespace
