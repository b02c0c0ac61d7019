// HP-GL: plotutils' graph output (pens by SP, lines as PD;PA pairs) and hand-written command
// texts, checked by the pixels the strokes must set; the pen rules (PA/PR pairs draw, CI draws
// with the pen up, LB skipped), the segment cap and damaged files.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "vector_test_support.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace hpgl_test {
using namespace raster_fixtures;
using namespace vector_test;

const Rgba green = {0, 180, 0, 255};

struct TextCase {
  const char *what;
  std::string text;
  u32 width, height;  // 0: refused
  std::initializer_list<Probe> probes;
};

TEST(Hpgl, HandWrittenCommands) {
  const TextCase cases[] = {
      {"bottom and right edge", "IN;SP1;PU0,0;PD1000,0,1000,500;", 1000, 500,
       {{500, 499, black}, {999, 250, black}, {0, 499, black}, {999, 0, black}, {500, 250, white}, {0, 0, white}}},
      {"pen 2 is red", "IN;SP2;PU0,0;PD1000,0,1000,500;", 1000, 500, {{500, 499, red}, {999, 250, red}}},
      {"pen 9 is black", "IN;SP9;PU0,0;PD1000,0,1000,500;", 1000, 500, {{500, 499, black}}},
      {"no pen draws nothing", "IN;SP;PU0,0;PD1000,0,1000,500;", 0, 0, {}},
      {"pen 0 draws nothing", "IN;SP0;PU0,0;PD1000,0,1000,500;", 0, 0, {}},
      // PA pairs follow the pen: the usual "PD;PA x,y,..." of plotter files.
      {"PA pairs draw with the pen down", "IN;SP1;PU0,0;PD;PA100,0,100,100;", 100, 100,
       {{50, 99, black}, {99, 50, black}, {50, 0, white}, {0, 50, white}}},
      {"PA pairs move with the pen up", "IN;SP1;PA500,500;PD;PA600,500,600,600;", 100, 100,
       {{50, 99, black}, {99, 50, black}}},
      {"PR chain", "IN;SP1;PU10,10;PD;PR10,0,0,10,-10,0;", 10, 10,
       {{5, 9, black}, {9, 5, black}, {5, 0, black}, {0, 0, black}, {0, 9, black}, {0, 5, white}}},
      {"PD in relative mode", "IN;SP1;PU0,0;PR;PD10,0,0,10;", 10, 10, {{5, 9, black}, {9, 5, black}, {5, 5, white}}},
      // CI draws around the current point whatever the pen state; the point stays.
      {"CI with the pen up", "IN;SP1;PU50,50;CI50;", 100, 100,
       {{99, 50, black}, {0, 50, black}, {50, 0, black}, {50, 99, black}, {50, 50, white}}},
      {"CI with the pen down", "IN;SP5;PU50,50;PD;CI-50;", 100, 100, {{99, 50, {0, 0, 255, 255}}, {50, 50, white}}},
      {"LB text is not read", "IN;SP1;PU0,0;PD0,50;LBPU;PD900,900;\x03PD100,50;", 100, 50,
       {{0, 25, black}, {50, 0, black}}},
      {"ESC sequences skipped", "IN;\x1b.(;\x1b.I81;;17:SP1;PU0,0;PD20,0,20,20;", 20, 20, {{10, 19, black}}},
      {"2048 a side at most", "IN;SP1;PU0,0;PD20000,20000;", 2048, 2048, {{0, 2047, black}, {2047, 0, black}}},
      {"wide drawings keep their shape", "IN;SP1;PU0,0;PD5000,1000;", 2048, 410, {{0, 409, black}}},
      {"a line alone has no height", "IN;SP1;PU0,0;PD100,0;", 0, 0, {}},
      {"a file that opens with '<'", "<IN;SP1;PU0,0;PD100,100;", 0, 0, {}},
      {"an overflowing coordinate is no segment",
       "IN;SP1;PU0,0;PD10,10;PD" + std::string(60, '9') + ",0;", 10, 10, {{0, 9, black}, {9, 0, black}}},
  };
  TestArena test;
  for (const TextCase &c : cases) {
    RasterImage image = DecodeOnce(HPGL_Decode, test.arena, c.text);
    ExpectWellFormed(image, c.what);
    if (c.width == 0) {
      EXPECT_EQ(image.pixels, nullptr) << c.what;
      continue;
    }
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.what;
    EXPECT_EQ(image.width, c.width) << c.what;
    EXPECT_EQ(image.height, c.height) << c.what;
    EXPECT_EQ(image.format, (u32)RasterFormat_Hpgl) << c.what;
    EXPECT_EQ(image.dpi_x, 96.0f) << c.what;
    ExpectProbes(image, c.probes, c.what);
  }
}

// The first 8192 segments zigzag inside 100 x 100; the 8193rd would reach (1000, 0).
TEST(Hpgl, SegmentsBeyondTheCapAreDropped) {
  for (u32 segments : {8192u, 8193u}) {
    std::string text = "IN;SP1;PU0,0;PD;";
    for (u32 i = 1; i < segments; i++) text += (i % 32 == 1 ? "PA" : ",") + std::string(i % 2 ? "100,100" : "0,0");
    text += ";PA1000,0;";
    TestArena test;
    RasterImage image = DecodeOnce(HPGL_Decode, test.arena, text);
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    // 8192 segments: the last one fits and widens the extent; one more and it is dropped.
    EXPECT_EQ(image.width, segments == 8192 ? 1000u : 100u) << segments;
  }
}

TEST(Hpgl, PlotutilsSquareAndDiagonal) {
  TestArena test;
  std::string bytes = Fixture("hpgl", "square.hpgl");
  EXPECT_EQ(Raster_SniffFormat(AsStr8(bytes)), (RasterFormat)RasterFormat_Hpgl);
  RasterImage image = DecodeOnce(HPGL_Decode, test.arena, bytes);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  ASSERT_EQ(image.width, 2048u);
  ASSERT_EQ(image.height, 2048u);
  ExpectProbes(image,
               {{1024, 0, red}, {1024, 2047, red}, {0, 1024, red}, {2047, 1024, red}, {100, 1947, green},
                {1000, 1047, green}, {1900, 147, green}, {1024, 600, white}, {600, 1024, white}},
               "square");
  EXPECT_EQ(BoxOf(image, red).x0, 0);
  EXPECT_EQ(BoxOf(image, red).x1, 2047);
}

// graph's frame, ticks and stroked labels are all black and span the drawing's extent.
TEST(Hpgl, PlotutilsAxesDrawInBlackToTheEdges) {
  TestArena test;
  RasterImage image = DecodeOnce(HPGL_Decode, test.arena, Fixture("hpgl", "axes.hpgl"));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(std::max(image.width, image.height), 2048u);
  Box box = BoxOfNot(image, white);
  EXPECT_EQ(box.x0, 0);
  EXPECT_EQ(box.y0, 0);
  EXPECT_EQ(box.x1, (i64)image.width - 1);
  EXPECT_EQ(box.y1, (i64)image.height - 1);
  u64 other = 0, inked = 0;
  for (u32 y = 0; y < image.height; y++) {
    for (u32 x = 0; x < image.width; x++) {
      Rgba c = PixelAt(image, x, y);
      inked += c == black;
      other += !(c == black) && !(c == white);
    }
  }
  EXPECT_EQ(other, 0u);
  EXPECT_GT(inked, 10000u);
}

TEST(Hpgl, DamagedFilesNeverOverrun) {
  {
    // The square is 2048 x 2048: its damaged copies are parsed in full, refused at the raster.
    ScopedPixelLimits limits(1 << 20);
    ExpectSurvivesDamage(HPGL_Decode, Fixture("hpgl", "square.hpgl"), "square");
  }
  ExpectSurvivesDamage(HPGL_Decode, "IN;SP1;PU50,50;PD;CI50;PR10,0,0,10;LB\x03", "hand-written");
}

}  // namespace hpgl_test
