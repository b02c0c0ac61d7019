// GIMP XCF: GIMP's files and the script's older and uncompressed forms against the normal-blend
// composite of their layers, version, precision, compression and layer-count rules, RLE runs,
// damaged files, hostile sizes and the scratch memory of one layer.
#include <gtest/gtest.h>

#include <vector>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"

i32 XCF_RleDecodeChannel(const u8 *bytes, u64 length, u64 *position, u8 *out, u64 count);
void XCF_BlendLayerPixels(u8 *canvas, u32 canvas_width, u32 canvas_height, const u8 *level, u32 level_width,
                          u32 level_height, i32 x_offset, i32 y_offset, u32 opacity, u32 bytes_per_pixel,
                          const u8 (*colour_map)[3], u32 colour_count);
RasterImage *XCF_DecodeCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled);

namespace xcf_test {
using namespace raster_fixtures;
using namespace raster_test;

struct FixtureCase {
  const char *name;
  u32 width, height;
};
// See tests/fixtures/xcf/make_fixtures.sh.
const FixtureCase fixture_cases[] = {
    {"gimp_layers", 48, 32}, {"gimp_opacity", 37, 21}, {"gimp_grey", 37, 21}, {"gimp_indexed", 37, 21},
    {"v011_rle", 48, 32},    {"v011_none", 48, 32},    {"v010_rle", 48, 32},  {"v000_none", 48, 32},
};

TEST(Xcf, FixturesEqualTheNormalBlendOfTheirLayers) {
  TestArena test;
  for (const FixtureCase &c : fixture_cases) {
    RasterImage image = DecodeOnce(XCF_Decode, test.arena, Fixture("xcf", std::string(c.name) + ".xcf"));
    ExpectPixelsEqual(image, Fixture("xcf", std::string(c.name) + ".rgba"), c.name);
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, c.height) << c.name;
    EXPECT_EQ(image.channels, 4) << c.name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Xcf) << c.name;
  }
  // GIMP writes version 11 (8-byte pointers) with RLE tiles and stores 50 % opacity as 128, which
  // the reference blends with.
  std::string opacity = Fixture("xcf", "gimp_opacity.xcf");
  EXPECT_EQ(opacity.substr(9, 4), "v011");
  EXPECT_NE(opacity.find(U32BE(6) + U32BE(4) + U32BE(127)), std::string::npos);
}

TEST(Xcf, DamagedFixturesNeverOverrun) {
  for (const char *name : {"gimp_layers", "gimp_indexed", "v010_rle", "v000_none"}) {
    ExpectSurvivesDamage(XCF_Decode, Fixture("xcf", std::string(name) + ".xcf"), name);
  }
}

// The image property list of GIMP's file starts at 30; the compression property is its first.
TEST(Xcf, HeaderRules) {
  TestArena test;
  std::string gimp = Fixture("xcf", "gimp_layers.xcf");
  std::string old = Fixture("xcf", "v010_rle.xcf");
  ASSERT_EQ(gimp.substr(30, 9), U32BE(17) + U32BE(1) + Bytes({1}));
  struct Case {
    std::string bytes;
    bool decodes;
    const char *what;
  };
  const Case cases[] = {
      {Put(gimp, 26, U32BE(100)), true, "precision 100"},
      {Put(gimp, 26, U32BE(0)), true, "precision 0"},
      {Put(gimp, 26, U32BE(200)), false, "precision 200 (16-bit)"},
      {Put(gimp, 26, U32BE(250)), false, "precision 250"},
      {Put(gimp, 38, Bytes({2})), false, "zlib tiles"},
      {Put(gimp, 38, Bytes({3})), false, "fractal tiles"},
      {Put(gimp, 9, "x011"), false, "version field without v"},
      {Put(gimp, 9, "v01a"), false, "version field with a letter"},
      // Read with 4-byte pointers, GIMP's 8-byte ones point nowhere useful.
      {Put(gimp, 9, "v010"), false, "version 11 file read as version 10"},
      {Put(old, 14, U32BE(0)), false, "width 0"},
      {Put(old, 14, U32BE(65535)) + "", false, "65535 wide"},
      {Put(Put(old, 14, U32BE(16384)), 18, U32BE(16384)), true, "16384 x 16384 canvas with small layers"},
      {Put(old, 26, U32BE(150) + U32BE(17) + U32BE(1)).substr(0, 30), false, "cut in the properties"},
      {gimp.substr(0, 25), false, "shorter than the header"},
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(XCF_Decode, test.arena, c.bytes);
    ExpectWellFormed(image, c.what);
    EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.what;
  }
}

// A version-10 file with 4-byte pointers, written here: layers (listed top first) of `width` x
// `height` solid colour at the given offsets, RLE tiles.
struct Layer {
  u32 width, height;
  i32 x, y;
  u8 rgba[4];
  u32 opacity = 255;
  u32 visible = 1;
};
std::string Rle(const std::string &plane) {
  std::string out;
  for (size_t i = 0; i < plane.size();) {
    size_t n = std::min<size_t>(plane.size() - i, 65535);
    out += Bytes({127}) + U16BE((u32)n) + plane.substr(i, 1);
    i += n;
  }
  return out;
}
std::string XcfFile(u32 width, u32 height, const std::vector<Layer> &layers, const std::string &version = "v010") {
  std::string head = "gimp xcf " + version + std::string(1, '\0') + U32BE(width) + U32BE(height) + U32BE(0) +
                     U32BE(150) + U32BE(17) + U32BE(1) + Bytes({1}) + U32BE(0) + U32BE(0);
  u32 base = (u32)(head.size() + 4 * (layers.size() + 2));
  std::string table, body;
  for (const Layer &l : layers) {
    u32 at = base + (u32)body.size();
    table += U32BE(at);
    std::string record = U32BE(l.width) + U32BE(l.height) + U32BE(1) + U32BE(2) + "L" + Zeros(1) + U32BE(6) + U32BE(4) +
                         U32BE(l.opacity) + U32BE(8) + U32BE(4) + U32BE(l.visible) + U32BE(15) + U32BE(8) +
                         U32BE((u32)l.x) + U32BE((u32)l.y) + U32BE(0) + U32BE(0);
    u32 hierarchy_at = at + (u32)record.size() + 8;
    record += U32BE(hierarchy_at) + U32BE(0);
    u32 level_at = hierarchy_at + 12 + 8;
    std::string hierarchy = U32BE(l.width) + U32BE(l.height) + U32BE(4) + U32BE(level_at) + U32BE(0);
    u32 tiles_x = (l.width + 63) / 64, tiles_y = (l.height + 63) / 64;
    u32 tiles_at = level_at + 8 + 4 * (tiles_x * tiles_y + 1);
    std::string level = U32BE(l.width) + U32BE(l.height), tiles;
    for (u32 ty = 0; ty < tiles_y; ty += 1) {
      for (u32 tx = 0; tx < tiles_x; tx += 1) {
        level += U32BE(tiles_at + (u32)tiles.size());
        u32 count = std::min(64u, l.width - tx * 64) * std::min(64u, l.height - ty * 64);
        for (int c = 0; c < 4; c += 1) tiles += Rle(std::string(count, (char)l.rgba[c]));
      }
    }
    level += U32BE(0);
    body += record + hierarchy + level + tiles;
  }
  table += U32BE(0) + U32BE(0);
  return head + table + body;
}

TEST(Xcf, LayerRules) {
  TestArena test;
  auto refused = [&](const std::string &bytes) {
    RasterImage image = DecodeOnce(XCF_Decode, test.arena, bytes);
    ExpectWellFormed(image, "layer rules");
    return !Raster_ImageIsValid(&image);
  };
  auto pixel = [](const RasterImage &image, u32 x, u32 y) {
    const u8 *p = image.pixels + ((u64)y * image.width + x) * 4;
    return Bytes({p[0], p[1], p[2], p[3]});
  };
  // 130 layers of one pixel each at x = index: only the 128 topmost (listed first) are drawn.
  std::vector<Layer> many;
  for (u32 i = 0; i < 130; i += 1) many.push_back({1, 1, (i32)i, 0, {10, 20, 30, 255}});
  RasterImage image = DecodeOnce(XCF_Decode, test.arena, XcfFile(130, 1, many));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(pixel(image, 127, 0), Bytes({10, 20, 30, 255}));
  EXPECT_EQ(pixel(image, 128, 0), Zeros(4));
  EXPECT_EQ(pixel(image, 129, 0), Zeros(4));

  // Opacity 128 over opaque white: half-way; a hidden layer changes nothing; offsets clip.
  image = DecodeOnce(XCF_Decode, test.arena,
                     XcfFile(4, 4,
                             {{2, 2, -1, -1, {9, 9, 9, 255}, 255, 0},
                              {70, 70, -66, 2, {0, 0, 0, 255}, 128},
                              {4, 4, 0, 0, {255, 255, 255, 255}}}));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(pixel(image, 0, 0), Bytes({255, 255, 255, 255}));
  EXPECT_EQ(pixel(image, 3, 3), Bytes({127, 127, 127, 255}));  // (255 x 127 x 255 / 255) / 255
  EXPECT_EQ(pixel(image, 3, 1), Bytes({255, 255, 255, 255}));

  // A layer over 16384 wide fails the decode; a hierarchy of 5 bytes per pixel too.
  std::string wide = XcfFile(4, 4, {{16385, 1, 0, 0, {1, 2, 3, 255}}});
  EXPECT_TRUE(refused(wide));
  std::string file = XcfFile(4, 4, {{4, 4, 0, 0, {1, 2, 3, 255}}});
  size_t hierarchy = file.find(U32BE(4) + U32BE(4) + U32BE(4));
  ASSERT_NE(hierarchy, std::string::npos);
  EXPECT_TRUE(refused(Put(file, hierarchy + 8, U32BE(5))));
  // A tile pointer past the file leaves its tile transparent.
  size_t level = file.rfind(U32BE(4) + U32BE(4));
  image = DecodeOnce(XCF_Decode, test.arena, Put(file, level + 8, U32BE(0x7FFFFFFF)));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(pixel(image, 2, 2), Zeros(4));
  // A 16384 x 16384 level whose tile table is not in the file: refused before its level is pushed.
  std::string huge = XcfFile(4, 4, {{4, 4, 0, 0, {1, 2, 3, 255}}});
  huge = Put(huge, hierarchy, U32BE(16384) + U32BE(16384));
  huge = Put(huge, level, U32BE(16384) + U32BE(16384));
  EXPECT_TRUE(refused(huge));
}

TEST(Xcf, RleChannel) {
  struct Case {
    std::string in;
    u64 count;
    std::string out;  // empty: fails
  };
  const Case cases[] = {
      {Bytes({2, 7}), 3, Bytes({7, 7, 7})},
      {Bytes({127, 0, 4, 9}), 4, Bytes({9, 9, 9, 9})},
      {Bytes({128, 0, 2, 5, 6}), 2, Bytes({5, 6})},
      {Bytes({254, 5, 6}), 2, Bytes({5, 6})},
      {Bytes({0, 1, 255, 2}), 2, Bytes({1, 2})},
      {Bytes({2, 7}), 2, ""},       // a run past the count
      {Bytes({253, 5, 6}), 3, ""},  // literals past the input
      {Bytes({127, 0, 4}), 4, ""},  // a long run without its value
      {Bytes({128, 0}), 2, ""},     // a long literal without its count
      {Bytes({1, 7}), 3, ""},       // the input ends first
  };
  for (const Case &c : cases) {
    std::vector<u8> out(c.count);
    u64 position = 0;
    i32 ok = XCF_RleDecodeChannel((const u8 *)c.in.data(), c.in.size(), &position, out.data(), c.count);
    EXPECT_EQ(ok != 0, !c.out.empty()) << c.count;
    if (ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
    }
  }
}

// The normal blend by its integer formula, for every canvas alpha and source alpha at a few
// opacities and colours, one pixel at a time.
TEST(Xcf, BlendFormula) {
  for (u32 opacity : {0u, 1u, 127u, 200u, 255u}) {
    for (u32 da = 0; da < 256; da += 1) {
      for (u32 a = 0; a < 256; a += 1) {
        u8 canvas[4] = {(u8)(da ? 200 : 0), (u8)(da ? 17 : 0), (u8)(da ? 90 : 0), (u8)da};
        const u8 source[4] = {5, 250, 128, (u8)a};
        u32 sa = a * opacity / 255, inverse = 255 - sa, out_a = inverse * da / 255 + sa;
        u8 want[4] = {0, 0, 0, 0};
        if (out_a) {
          for (int c = 0; c < 3; c += 1) want[c] = (u8)((canvas[c] * inverse * da / 255 + source[c] * sa) / out_a);
          want[3] = (u8)out_a;
        }
        XCF_BlendLayerPixels(canvas, 1, 1, source, 1, 1, 0, 0, opacity, 4, 0, 0);
        ASSERT_EQ(memcmp(canvas, want, 4), 0) << "opacity " << opacity << " da " << da << " a " << a;
      }
    }
  }
}

// A layer listed twice is drawn once (twice, its half opacity would build up to 191); a cancel
// word already set stops the decode before any layer, and says so.
TEST(Xcf, RepeatedLayersAndCancel) {
  TestArena test;
  Layer half = {4, 4, 0, 0, {200, 0, 0, 255}, 128};
  std::string file = XcfFile(4, 4, {half, half});
  size_t table = file.find(U32BE(0) + U32BE(0)) + 8;  // past the image's end property
  std::string first = file.substr(table, 4);
  ASSERT_NE(first, U32BE(0));
  RasterImage twice = DecodeOnce(XCF_Decode, test.arena, file);
  ASSERT_TRUE(Raster_ImageIsValid(&twice));
  EXPECT_EQ(twice.pixels[3], 191);
  RasterImage once = DecodeOnce(XCF_Decode, test.arena, Put(file, table + 4, first));
  ASSERT_TRUE(Raster_ImageIsValid(&once));
  EXPECT_EQ(std::string((const char *)once.pixels, 4), Bytes({200, 0, 0, 128}));

  u32 cancel = 1;
  b32 cancelled = 0;
  RasterImage image;
  XCF_DecodeCancellable(&image, test.arena, AsStr8(file), &cancel, &cancelled);
  EXPECT_FALSE(Raster_ImageIsValid(&image));
  EXPECT_TRUE(cancelled);
}

// Four 2048 x 512 layers: the scratch memory peaks at one layer's level (4 MiB), not four.
TEST(Xcf, ScratchPeaksAtOneLayer) {
  std::vector<Layer> layers;
  for (u32 i = 0; i < 4; i += 1) layers.push_back({2048, 512, 0, 0, {(u8)(i * 50), 7, 9, 255}, 200});
  std::string file = XcfFile(2048, 512, layers);
  TestArena test;
  ArenaPeakCommittedReset();
  u64 before = ArenaTotalCommitted();
  RasterImage image = DecodeOnce(XCF_Decode, test.arena, file);
  u64 peak = ArenaPeakCommitted() - before;
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  const u64 mib = 1 << 20;
  EXPECT_LT(peak, 2048ull * 512 * 4 * 2 + 2 * mib) << peak / mib << " MiB";
}

}  // namespace xcf_test
