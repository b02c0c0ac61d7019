// Modular channels through the tree specialised to each channel (one leaf, a table on one
// property, a smaller walk) against the per-sample walk of the whole tree: every fixture, and
// bit-flipped versions of files of each tree shape, give the same pixels and the same code.
#include <filesystem>

#include "tw_jxl/jxl_test_support.h"

using namespace jxl_test;

namespace {

struct ChannelDecoded {
  u32 code = 0;
  std::vector<u8> rgba;
};

ChannelDecoded DecodeWith(const std::string &file, b32 reference) {
  ChannelDecoded d;
  MemoryDecoder m(file);
  m.decoder->modular_reference = reference;
  JxlPlane plane = {};
  d.code = JxlDecoder_DecodeRgba8(m.decoder, 0, &plane);
  for (i32 y = 0; plane.pixels && y < plane.height; y += 1) {
    d.rgba.insert(d.rgba.end(), plane.pixels + (i64)y * plane.stride, plane.pixels + (i64)y * plane.stride + plane.width);
  }
  JxlPlane_Free(&plane);
  return d;
}

std::vector<std::string> FixtureNames(void) {
  std::string here = __FILE__;
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(here.substr(0, here.rfind('/')) + "/../fixtures/jxl")) {
    if (entry.path().extension() == ".jxl") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(JxlModularChannel, SpecialisedTreesMatchTheWalkOnEveryFixture) {
  i32 decoded = 0;
  for (const std::string &name : FixtureNames()) {
    SCOPED_TRACE(name);
    std::string file = ReadFixture(name);
    ChannelDecoded fast = DecodeWith(file, 0), walk = DecodeWith(file, 1);
    EXPECT_EQ(CodeText(fast.code), CodeText(walk.code));
    EXPECT_TRUE(fast.rgba == walk.rgba);
    decoded += fast.code == 0;
  }
  EXPECT_GT(decoded, 100);
}

// Flipped bits change trees, splits, predictors and residuals: fewer or more leaves, children
// outside the tree, predictors above 13, samples out of range.
TEST(JxlModularChannel, DamagedTreesFailAlike) {
  const char *const files[] = {
      "ll_rgb_e3.jxl",   // decisions on the weighted predictor's error only: the table
      "ll_pred_5.jxl",   // one leaf
      "ll_rgb_e9.jxl",   // many properties: the walk
      "ll_prevch.jxl",   // properties of earlier channels: the whole tree per sample
      "ll_squeeze.jxl",
  };
  for (const char *name : files) {
    SCOPED_TRACE(name);
    std::string file = ReadFixture(name);
    i32 failed = 0, runs = 0;
    for (u64 bit = 0; bit < file.size() * 8; bit += 1 + file.size() * 8 / 400) {
      std::string bad = file;
      bad[bit / 8] = (char)(bad[bit / 8] ^ (1 << (bit % 8)));
      ChannelDecoded fast = DecodeWith(bad, 0), walk = DecodeWith(bad, 1);
      EXPECT_EQ(CodeText(fast.code), CodeText(walk.code)) << bit;
      EXPECT_TRUE(fast.rgba == walk.rgba) << bit;
      failed += walk.code != 0;
      runs += 1;
    }
    EXPECT_GT(failed, runs / 10);
  }
}

}  // namespace
