// CGM: plotutils' clear-text and binary files (polygons, rectangles, circles, lines; direct
// 16-bit colours, VDC integer) land within a pixel of their VDC boxes in their colours, both
// encodings alike; hand-written clear text and binary elements for the interior styles, outlines
// of hollow shapes, INCRLINE, indexed colours, VDC real, the caps and damaged files.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "vector_test_support.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace cgm_test {
using namespace raster_fixtures;
using namespace raster_test;
using namespace vector_test;

const Rgba green = {0, 255, 0, 255}, grey = {128, 128, 128, 255};
// plotutils' VDC extent.
const Frame plotutils_frame = {-8191, -8191, 16382, 16382, true};

RasterImage DecodeFixture(TestArena &test, const std::string &name) {
  std::string bytes = Fixture("cgm", name);
  EXPECT_EQ(Raster_SniffFormat(AsStr8(bytes)), (RasterFormat)RasterFormat_Cgm) << name;
  RasterImage image = DecodeOnce(CGM_Decode, test.arena, bytes);
  EXPECT_TRUE(Raster_ImageIsValid(&image)) << name;
  EXPECT_EQ(image.width, 2048u) << name;
  EXPECT_EQ(image.height, 2048u) << name;
  return image;
}

TEST(Cgm, PlotutilsPolygonsInBothEncodings) {
  for (const char *name : {"polygons_text.cgm", "polygons_binary.cgm"}) {
    TestArena test;
    RasterImage image = DecodeFixture(test, name);
    if (!Raster_ImageIsValid(&image)) continue;
    ExpectBoxNear(BoxOf(image, red), image, plotutils_frame, -4915, -4915, 983, -983, std::string(name) + " red");
    ExpectBoxNear(BoxOf(image, green), image, plotutils_frame, -983, -2949, 4915, 3932, std::string(name) + " green");
    ExpectProbes(image, {{100, 100, white}, {600, 1500, red}, {1300, 800, green}}, name);
  }
}

TEST(Cgm, PlotutilsShapesInBothEncodings) {
  for (const char *name : {"shapes_text.cgm", "shapes_binary.cgm"}) {
    TestArena test;
    RasterImage image = DecodeFixture(test, name);
    if (!Raster_ImageIsValid(&image)) continue;
    // The solid grey circle at (2048, 1434), radius 1024.
    ExpectBoxNear(BoxOf(image, grey), image, plotutils_frame, 1024, 410, 3072, 2458, std::string(name) + " circle");
    // Solid rectangle, line and the outlines of the empty rectangle and circle (its bottom at
    // -2457) are black.
    ExpectBoxNear(BoxOf(image, black), image, plotutils_frame, -4096, -2457, 4096, 2457, std::string(name) + " black");
    ExpectProbes(image,
                 {{768, 845, black},     // inside the solid rectangle
                  {1000, 1100, black},   // on the line at y -614
                  {640, 1250, black},    // left side of the empty rectangle
                  {768, 1250, white},    // inside it
                  {1356, 1254, black},   // right side of the empty circle
                  {1280, 1254, white}},  // its centre
                 name);
  }
}

TEST(Cgm, PlotutilsLinesInBothEncodings) {
  for (const char *name : {"lines_text.cgm", "lines_binary.cgm"}) {
    TestArena test;
    RasterImage image = DecodeFixture(test, name);
    if (!Raster_ImageIsValid(&image)) continue;
    // The square is a POLYGON under INTSTYLE empty: its closed outline in the line colour (its
    // edge colour is not read), the diagonal a green LINE over it.
    ExpectBoxNear(BoxOf(image, black), image, plotutils_frame, -4096, -4096, 4096, 4096, std::string(name) + " square");
    ExpectBoxNear(BoxOf(image, green), image, plotutils_frame, -4096, -4096, 4096, 4096, std::string(name) + " line");
    ExpectProbes(image, {{512, 1200, black}, {1200, 512, black}, {1535, 1200, black}, {1200, 1535, black}}, name);
  }
}

struct TextCase {
  const char *what;
  std::string body;  // between BEGPICBODY and ENDPIC
  u32 width, height;  // 0: refused
  std::initializer_list<Probe> probes;
};

std::string TextFile(const std::string &body, const std::string &extent = "VDCEXT 0 0 100 50;\n") {
  return "BEGMF 'test';\nBEGPIC 'one';\n" + extent + "BEGPICBODY;\n" + body + "\nENDPIC;\nENDMF;\n";
}

TEST(Cgm, HandWrittenClearText) {
  std::string many_points;
  for (int i = 0; i < 300; i++) many_points += " (" + std::to_string(i < 150 ? i : 299 - i) + " " + (i < 150 ? "0" : "40") + ")";
  const TextCase cases[] = {
      // Columns 10-39 from the left, rows 10-39 from the bottom (rows 10-39 of 50 from the top).
      {"solid red square", "INTSTYLE SOLID; FILLCOLR 255 0 0; RECT 10 10 40 40;", 100, 50,
       {{10, 39, red}, {39, 10, red}, {9, 25, white}, {40, 25, white}, {25, 9, white}, {25, 40, white}}},
      // Hollow shapes are outlines in the line colour.
      {"hollow rectangle", "FILLCOLR 255 0 0; LINECOLR 0 0 255; RECT 10 10 40 40;", 100, 50,
       {{10, 25, {0, 0, 255, 255}}, {40, 25, {0, 0, 255, 255}}, {25, 10, {0, 0, 255, 255}},
        {25, 39, {0, 0, 255, 255}}, {25, 25, white}}},
      {"empty style draws the outline", "INTSTYLE EMPTY; RECT 10 10 40 40;", 100, 50, {{10, 25, black}, {25, 25, white}}},
      {"hollow circle", "INTSTYLE HOLLOW; CIRCLE 50 25 -20;", 100, 50,
       {{69, 25, black}, {30, 25, black}, {50, 5, black}, {50, 44, black}, {50, 25, white}}},
      {"solid circle, negative radius", "INTSTYLE 1; FILLCOLR 0 0 0; CIRCLE 50 25 -20;", 100, 50,
       {{50, 25, black}, {65, 25, black}, {75, 25, white}}},
      // INCRLINE: (10, 10), then steps of (30, 0) and (0, 30); lines map y 10 to row 39, y 40 to
      // row 10.
      {"INCRLINE steps", "INCRLINE (10 10) (30 0) (0 30);", 100, 50,
       {{25, 39, black}, {40, 25, black}, {40, 10, black}, {25, 10, white}, {70, 39, white}}},
      {"LINE is absolute", "LINE (10 10) (30 0) (0 30);", 100, 50, {{20, 44, black}, {30, 49, black}, {0, 20, black}}},
      {"a hollow polygon is closed", "POLYGON 10 10 40 10 40 40;", 100, 50, {{25, 25, black}, {25, 39, black}}},
      {"300 points, 256 read", "INTSTYLE SOLID; POLYGON" + many_points + ";", 100, 50,
       // The first 256 points run out along y 0 and back along y 40 to x 44, closing along the
       // diagonal to the origin; all 300 would close straight down x 0 and fill (20, 30).
       {{20, 30, white}, {60, 30, black}}},
      {"a colour precision scales", "COLRPREC 65535; INTSTYLE SOLID; FILLCOLR 65535 32768 0; RECT 0 0 100 50;", 100,
       50, {{50, 25, {255, 128, 0, 255}}}},
      {"background colour", "BACKCOLR 0 0 255; LINE 0 0 1 1;", 100, 50, {{50, 25, {0, 0, 255, 255}}}},
  };
  TestArena test;
  for (const TextCase &c : cases) {
    RasterImage image = DecodeOnce(CGM_Decode, test.arena, TextFile(c.body));
    ExpectWellFormed(image, c.what);
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.what;
    EXPECT_EQ(image.width, c.width) << c.what;
    EXPECT_EQ(image.height, c.height) << c.what;
    EXPECT_EQ(image.format, (u32)RasterFormat_Cgm) << c.what;
    ExpectProbes(image, c.probes, c.what);
  }
}

TEST(Cgm, WhatIsNotRecorded) {
  TestArena test;
  // A line before the picture body, and nothing after it: no primitive, no image.
  std::string before = "BEGMF 'x';\nBEGPIC 'p';\nVDCEXT 0 0 100 50;\nLINE 0 0 100 50;\nBEGPICBODY;\nENDPIC;\nENDMF;\n";
  EXPECT_EQ(DecodeOnce(CGM_Decode, test.arena, before).pixels, nullptr);
  // Without an extent the drawing's box (with the origin) sizes the raster.
  RasterImage image = DecodeOnce(CGM_Decode, test.arena, TextFile("LINE (20 10) (60 30);", ""));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.width, 60u);
  EXPECT_EQ(image.height, 30u);
  // 129 primitives: the last is dropped.
  std::string body = "INTSTYLE SOLID;";
  for (int i = 0; i < 128; i++) body += "FILLCOLR 0 0 0; RECT 0 0 1 1;";
  body += "FILLCOLR 255 0 0; RECT 50 0 100 50;";
  image = DecodeOnce(CGM_Decode, test.arena, TextFile(body));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(PixelAt(image, 75, 25), white);
}

// Binary elements: a 16-bit header word (class, id, length) and the parameters, padded even.
std::string Element(u32 element_class, u32 id, const std::string &parameters) {
  std::string s = U16BE(element_class << 12 | id << 5 | (u32)std::min<size_t>(parameters.size(), 30));
  if (parameters.size() >= 31) s = U16BE(element_class << 12 | id << 5 | 31) + U16BE((u32)parameters.size());
  s += parameters;
  if (s.size() % 2) s += '\0';
  return s;
}
const std::string extent16 = U16BE(0) + U16BE(0) + U16BE(100) + U16BE(50);
std::string BinaryFile(const std::string &body, const std::string &setup = "", const std::string &extent = extent16) {
  return Element(0, 1, "\x04test") + setup + Element(0, 3, "\x03pic") + Element(2, 6, extent) + Element(0, 4, "") + body +
         Element(0, 5, "") + Element(0, 2, "");
}
std::string Rect16(u32 x1, u32 y1, u32 x2, u32 y2) { return Element(4, 11, U16BE(x1) + U16BE(y1) + U16BE(x2) + U16BE(y2)); }

TEST(Cgm, HandBuiltBinary) {
  TestArena test;
  const std::string solid = Element(5, 22, U16BE(1));
  struct Case {
    const char *what;
    std::string file;
    Rgba inside;
  } cases[] = {
      {"indexed colour 2 is red", BinaryFile(solid + Element(5, 23, "\x02") + Rect16(10, 10, 40, 40)), red},
      {"index 20 is entry 15, black", BinaryFile(solid + Element(5, 23, "\x14") + Rect16(10, 10, 40, 40)), black},
      {"direct colour",
       BinaryFile(solid + Element(5, 23, Bytes({0, 0x80, 0xFF})) + Rect16(10, 10, 40, 40), Element(2, 2, U16BE(1))),
       {0, 128, 255, 255}},
      {"hollow rectangle outline", BinaryFile(Element(5, 4, "\x04") + Rect16(10, 10, 40, 40)), white},
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(CGM_Decode, test.arena, c.file);
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.what;
    EXPECT_EQ(Raster_SniffFormat(AsStr8(c.file)), (RasterFormat)RasterFormat_Cgm) << c.what;
    EXPECT_EQ(PixelAt(image, 25, 25), c.inside) << c.what;
  }
  // VDC real: 16.16 fixed point, 00 01 80 00 reads 1.5: the square's corner lands between the
  // first and second sample.
  std::string real = BinaryFile(solid + Element(5, 23, "\x02") +
                                    Element(4, 11, U32BE(0x00018000) + U32BE(0x00018000) + U32BE(40 << 16) + U32BE(40 << 16)),
                                Element(1, 3, U16BE(1)), U32BE(0) + U32BE(0) + U32BE(100 << 16) + U32BE(50 << 16));
  RasterImage image = DecodeOnce(CGM_Decode, test.arena, real);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.width, 100u);
  ExpectProbes(image, {{1, 48, red}, {0, 48, white}, {1, 49, white}, {39, 10, red}, {40, 10, white}}, "VDC real");
  // Hollow outline in binary: line colour index 4 (blue) on the rectangle's left side.
  image = DecodeOnce(CGM_Decode, test.arena, cases[3].file);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(PixelAt(image, 10, 25), (Rgba{0, 0, 255, 255}));
  // A polyline before the picture body is not recorded; nothing else is drawn.
  std::string early = Element(0, 1, "\x04test") + Element(4, 1, U16BE(0) + U16BE(0) + U16BE(100) + U16BE(50)) +
                      Element(0, 4, "") + Element(0, 5, "");
  EXPECT_EQ(DecodeOnce(CGM_Decode, test.arena, early).pixels, nullptr);
}

TEST(Cgm, DamagedFilesNeverOverrun) {
  {
    // plotutils' drawings are 2048 x 2048: parsed in full, refused at the raster.
    ScopedPixelLimits limits(1 << 20);
    for (const char *name : {"shapes_text.cgm", "shapes_binary.cgm", "polygons_binary.cgm", "lines_binary.cgm"}) {
      ExpectSurvivesDamage(CGM_Decode, Fixture("cgm", name), name);
    }
  }
  ExpectSurvivesDamage(CGM_Decode, TextFile("INTSTYLE SOLID; POLYGON (1 1) (90 5) (50 45); CIRCLE 50 25 9; INCRLINE 1 1 5 5;"),
                       "text");
  ExpectSurvivesDamage(CGM_Decode,
                       BinaryFile(Element(5, 22, U16BE(1)) + Element(5, 23, "\x02") + Rect16(10, 10, 40, 40) +
                                  Element(4, 7, U16BE(1) + U16BE(1) + U16BE(90) + U16BE(5) + U16BE(50) + U16BE(45)) +
                                  Element(4, 12, U16BE(50) + U16BE(25) + U16BE(9))),
                       "binary");
}

}  // namespace cgm_test
