// SVG: hand-written documents against rsvg-convert (flat interiors exactly, gradients within 2,
// edge pixels left out since the reference anti-aliases and the viewer point-samples); the
// element, attribute, colour and path rules on hand-made documents; sizes; the nesting cap and
// damaged files.
#include <gtest/gtest.h>
#include <stb_image.h>

#include "raster_fixtures.h"
#include "vector_test_support.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace svg_test {
using namespace raster_fixtures;
using namespace vector_test;

TEST(Svg, InteriorsEqualRsvgConvert) {
  TestArena test;
  for (const char *name : {"shapes", "fills", "viewbox", "gradients"}) {
    std::string svg = Fixture("svg", std::string(name) + ".svg");
    std::string png = Fixture("svg", std::string(name) + ".png");
    int w = 0, h = 0, channels = 0;
    u8 *reference = stbi_load_from_memory((const u8 *)png.data(), (int)png.size(), &w, &h, &channels, 4);
    ASSERT_NE(reference, nullptr) << name;
    EXPECT_EQ(Raster_SniffFormat(AsStr8(svg)), (RasterFormat)RasterFormat_Svg) << name;
    RasterImage image = DecodeOnce(SVG_Decode, test.arena, svg);
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << name;
    ASSERT_EQ((int)image.width, w) << name;
    ASSERT_EQ((int)image.height, h) << name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Svg);
    EXPECT_EQ(image.dpi_x, 96.0f);
    auto ref = [&](int x, int y, int c) { return (int)reference[((size_t)y * w + x) * 4 + c]; };
    u32 flat = 0, smooth = 0, failures = 0;
    for (int y = 2; y < h - 2; y++) {
      for (int x = 2; x < w - 2; x++) {
        // The largest step from the pixel to its 5 x 5 neighbourhood in the reference: 0 in a
        // flat area, small across a gradient, large at an edge.
        int step = 0;
        for (int dy = -2; dy <= 2; dy++) {
          for (int dx = -2; dx <= 2; dx++) {
            for (int c = 0; c < 3; c++) step = std::max(step, std::abs(ref(x + dx, y + dy, c) - ref(x, y, c)));
          }
        }
        if (step > 12) continue;
        int tolerance = step == 0 ? 0 : 2;
        flat += step == 0, smooth += step != 0;
        Rgba got = PixelAt(image, x, y);
        int diff = std::max({std::abs(got.r - ref(x, y, 0)), std::abs(got.g - ref(x, y, 1)),
                             std::abs(got.b - ref(x, y, 2)), std::abs(got.a - 255)});
        if (diff > tolerance && failures++ < 5) {
          ADD_FAILURE() << name << ": (" << x << ", " << y << ") is " << got << ", rsvg-convert " << ref(x, y, 0)
                        << " " << ref(x, y, 1) << " " << ref(x, y, 2);
        }
      }
    }
    stbi_image_free(reference);
    EXPECT_EQ(failures, 0u) << name;
    EXPECT_GT(flat + smooth, (u32)(w * h / 2)) << name << ": too few pixels compared";
  }
}

struct TextCase {
  const char *what;
  std::string svg;
  u32 width, height;  // 0: refused
  std::initializer_list<Probe> probes;
};

TEST(Svg, HandWrittenDocuments) {
  const Rgba blue = {0, 0, 255, 255}, green = {0, 128, 0, 255};
  const TextCase cases[] = {
      {"100mm wide, no viewBox", "<svg width='100mm'><rect width='1000' height='1000' fill='blue'/></svg>", 378, 150,
       {{377, 149, blue}}},
      {"no size at all", "<svg></svg>", 300, 150, {{0, 0, white}}},
      {"inches and points", "<svg width='1in' height='72pt'/>", 96, 96, {}},
      {"each axis on its own", "<svg viewBox='0 0 100 50' width='400' height='400'><rect width='50' height='25'/></svg>",
       400, 400, {{199, 199, black}, {200, 199, white}, {199, 200, white}}},
      {"fitted to 2048", "<svg width='5000' height='1000'/>", 2048, 410, {}},
      {"#f008 over white", "<svg width='10' height='10'><rect width='10' height='10' fill='#f008'/></svg>", 10, 10,
       {{5, 5, {255, 119, 119, 255}}}},
      {"#f008 fills 255, 0, 0 at 136 over red", "<svg width='10' height='10'><rect width='10' height='10' fill='blue'/>"
                                                "<rect width='10' height='10' fill='#f008'/></svg>", 10, 10,
       {{5, 5, {136, 0, 119, 255}}}},
      // An open subpath fills as SVG fills it: closed back to its start.
      {"open path", "<svg width='20' height='20'><path d='M0,0 L10,0 L10,10'/></svg>", 20, 20,
       {{8, 2, black}, {2, 8, white}, {5, 15, white}}},
      {"closed path", "<svg width='20' height='20'><path d='M0,0 L10,0 L10,10 Z'/></svg>", 20, 20,
       {{8, 2, black}, {2, 8, white}}},
      {"arc dropped, point stays", "<svg width='20' height='20'><path d='M0,0 H10 A5 5 0 0 1 20 20 V10 H0 Z'/></svg>", 20,
       20, {{5, 5, black}, {15, 15, white}}},
      {"nested groups restore", "<svg width='30' height='10'><g fill='red'><g fill='blue'><rect width='10' height='10'/>"
                                "</g><rect x='10' width='10' height='10'/></g><rect x='20' width='10' height='10'/></svg>",
       30, 10, {{5, 5, blue}, {15, 5, red}, {25, 5, black}}},
      {"defs draw nothing", "<svg width='10' height='10'><defs><rect width='10' height='10'/></defs></svg>", 10, 10,
       {{5, 5, white}}},
      {"fill none", "<svg width='10' height='10'><rect width='10' height='10' fill='none'/></svg>", 10, 10,
       {{5, 5, white}}},
      {"style remainder", "<svg width='10' height='10'><rect width='10' height='10' style='fill:red;stroke:blue'/></svg>",
       10, 10, {{5, 5, red}}},
      {"named colours", "<svg width='20' height='10'><rect width='10' height='10' fill='green'/>"
                        "<rect x='10' width='10' height='10' fill='white'/></svg>", 20, 10,
       {{5, 5, green}, {15, 5, white}}},
      // Two stops without offsets run across the bounding box; three never reach the third.
      {"two stops", "<svg width='100' height='10'><linearGradient id='g'><stop stop-color='#000'/>"
                    "<stop stop-color='#fff'/></linearGradient><rect width='100' height='10' fill='url(#g)'/></svg>",
       100, 10, {{0, 5, {1, 1, 1, 255}}, {50, 5, {128, 128, 128, 255}}, {99, 5, {253, 253, 253, 255}}}},
      {"three stops", "<svg width='100' height='10'><linearGradient id='g'><stop stop-color='#000'/>"
                      "<stop stop-color='#fff'/><stop stop-color='red'/></linearGradient>"
                      "<rect width='100' height='10' fill='url(#g)'/></svg>",
       100, 10, {{99, 5, {253, 253, 253, 255}}}},
      {"circle gradient by box", "<svg width='100' height='100'><defs><linearGradient id='g'><stop stop-color='#000'/>"
                                 "<stop stop-color='#fff'/></linearGradient></defs>"
                                 "<circle cx='50' cy='50' r='50' fill='url(#g)'/></svg>",
       100, 100, {{50, 50, {128, 128, 128, 255}}, {1, 50, {3, 3, 3, 255}}}},
      {"unknown gradient keeps the fill", "<svg width='10' height='10'><rect width='10' height='10' fill='url(#nope)'/>"
                                          "</svg>", 10, 10, {{5, 5, black}}},
      {"comments and unknown elements", "<!-- <svg> --><?xml version='1.0'?><svg width='10' height='10'><title>x</title>"
                                        "<foo><rect width='10' height='10' fill='red'/></foo></svg>",
       10, 10, {{5, 5, red}}},
      {"not svg first", "<html><svg width='10' height='10'/></html>", 0, 0, {}},
      {"SVG in capitals", "<SVG width='10' height='10'/>", 0, 0, {}},
  };
  TestArena test;
  for (const TextCase &c : cases) {
    RasterImage image = DecodeOnce(SVG_Decode, test.arena, c.svg);
    ExpectWellFormed(image, c.what);
    if (c.width == 0) {
      EXPECT_EQ(image.pixels, nullptr) << c.what;
      continue;
    }
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.what;
    EXPECT_EQ(image.width, c.width) << c.what;
    EXPECT_EQ(image.height, c.height) << c.what;
    ExpectProbes(image, c.probes, c.what);
  }
}

TEST(Svg, CapsDropTheSurplus) {
  TestArena test;
  // 129 shapes: the last, a red square, is not drawn.
  std::string svg = "<svg width='10' height='10'>";
  for (int i = 0; i < 128; i++) svg += "<rect width='1' height='1'/>";
  svg += "<rect x='5' y='5' width='5' height='5' fill='red'/></svg>";
  RasterImage image = DecodeOnce(SVG_Decode, test.arena, svg);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(PixelAt(image, 7, 7), white);
  // A path in defs uses up the 4096 edges: the drawn path after it has none left.
  std::string d = "M0,0";
  for (int i = 0; i < 2100; i++) d += " L" + std::to_string(i % 2 ? 0 : 1) + "," + std::to_string(i / 2);
  svg = "<svg width='10' height='10'><defs><path d='" + d + "'/><path d='" + d +
        "'/></defs><path d='M0,0 H10 V10 H0 Z' fill='red'/></svg>";
  image = DecodeOnce(SVG_Decode, test.arena, svg);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(PixelAt(image, 5, 5), white);
}

// Nesting deeper than 256 is skipped with its subtree; 10,000 levels decode without
// exhausting the stack, and what follows the deep subtree is still read.
TEST(Svg, DeepNestingIsSkipped) {
  TestArena test;
  for (int depth : {200, 300, 10000}) {
    std::string svg = "<svg width='10' height='10'>";
    for (int i = 0; i < depth; i++) svg += "<g>";
    svg += "<rect width='5' height='10' fill='red'/>";
    for (int i = 0; i < depth; i++) svg += "</g>";
    svg += "<rect x='5' width='5' height='10' fill='blue'/></svg>";
    RasterImage image = DecodeOnce(SVG_Decode, test.arena, svg);
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << depth;
    EXPECT_EQ(PixelAt(image, 2, 5), depth < 256 ? red : white) << depth;
    EXPECT_EQ(PixelAt(image, 7, 5), (Rgba{0, 0, 255, 255})) << depth;
  }
  // Unclosed nesting to the end of the file.
  std::string open = "<svg width='10' height='10'>";
  for (int i = 0; i < 10000; i++) open += "<g fill='red'>";
  RasterImage image = DecodeOnce(SVG_Decode, test.arena, open);
  EXPECT_TRUE(Raster_ImageIsValid(&image));
}

TEST(Svg, DamagedFilesNeverOverrun) {
  for (const char *name : {"shapes", "fills", "viewbox", "gradients"}) {
    ExpectSurvivesDamage(SVG_Decode, Fixture("svg", std::string(name) + ".svg"), name);
  }
}

}  // namespace svg_test
