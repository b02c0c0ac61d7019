// Windows metafiles built here from the published record layouts: each bitmap record with
// stretch and mirroring, window mapping, placeable and plain headers, records after EOF,
// all-zero alpha, hostile sizes and coordinates; and the metafile preview of a DOS EPS file.
#include <gtest/gtest.h>

#include <chrono>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

RasterImage *WMF_DecodeCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled);

namespace wmf_test {
using namespace raster_fixtures;
using namespace raster_test;

const u32 kBw = 4, kBh = 3;
// The test bitmap's colour at (x, y), top row 0; alpha is the fourth byte.
std::string Colour(u32 x, u32 y) { return Bytes({(int)(x * 60 + 10), (int)(y * 90 + 5), (int)(x * 7 + y * 30), 255}); }

// BITMAPINFO and bits of the 4 x 3 bitmap, bottom row first; 24 bits, or 32 with the given alpha.
std::string Dib(u32 bits = 24, int alpha = 0) {
  std::string s = U32LE(40) + U32LE(kBw) + U32LE(kBh) + U16LE(1) + U16LE(bits) + U32LE(0) + U32LE(0) + Zeros(16);
  for (u32 row = 0; row < kBh; row += 1) {
    u32 y = kBh - 1 - row;
    for (u32 x = 0; x < kBw; x += 1) {
      std::string c = Colour(x, y);
      s += c.substr(2, 1) + c.substr(1, 1) + c.substr(0, 1);
      if (bits == 32) s += Bytes({alpha});
    }
  }
  return s;
}

std::string Record(u16 function, const std::string &params) {
  return U32LE((u32)(6 + params.size()) / 2) + U16LE(function) + params;
}
std::string I16(int v) { return U16LE((u32)(u16)(i16)v); }

std::string StretchDib(int x, int y, int w, int h, int sx, int sy, int sw, int sh, const std::string &dib = Dib()) {
  return Record(0x0F43, U32LE(0xCC0020) + U16LE(0) + I16(sh) + I16(sw) + I16(sy) + I16(sx) + I16(h) + I16(w) + I16(y) +
                            I16(x) + dib);
}

std::string Metafile(const std::string &records, int width = 8, int height = 6, int dpi = 0, bool placeable = true,
                     u32 file_words = 0xFFFFFFFF) {
  std::string body = records + Record(0x0000, "");
  if (file_words == 0xFFFFFFFF) file_words = (u32)(18 + body.size()) / 2;
  std::string header = U16LE(1) + U16LE(9) + U16LE(0x0300) + U32LE(file_words) + U16LE(0) + U32LE(0) + U16LE(0);
  std::string s = header + body;
  if (!placeable) return s;
  return U32LE(0x9AC6CDD7) + U16LE(0) + I16(0) + I16(0) + I16(width) + I16(height) + U16LE(dpi) + U32LE(0) + U16LE(0) + s;
}

// The canvas where pixel (x, y) takes the bitmap pixel at from(x, y), or white where none.
template <typename F>
std::string Canvas(u32 width, u32 height, F from) {
  std::string s;
  for (u32 y = 0; y < height; y += 1) {
    for (u32 x = 0; x < width; x += 1) {
      int bx = -1, by = -1;
      from((int)x, (int)y, &bx, &by);
      s += (bx >= 0 && by >= 0 && bx < (int)kBw && by < (int)kBh) ? Colour(bx, by) : std::string(4, (char)255);
    }
  }
  return s;
}

TEST(Wmf, BitmapRecordsStretchMirrorAndMap) {
  TestArena test;
  auto doubled = [](int x, int y, int *bx, int *by) { *bx = x / 2, *by = y / 2; };
  std::string dib = Dib();
  struct Case {
    const char *what;
    std::string file;
    std::string expected;
  } cases[] = {
      {"STRETCHDIB doubled", Metafile(StretchDib(0, 0, 8, 6, 0, 0, 4, 3)), Canvas(8, 6, doubled)},
      {"STRETCHDIB zero source size is the bitmap's", Metafile(StretchDib(0, 0, 8, 6, 0, 0, 0, 0)), Canvas(8, 6, doubled)},
      {"STRETCHDIB upside down", Metafile(StretchDib(0, 6, 8, -6, 0, 0, 4, 3)),
       Canvas(8, 6, [](int x, int y, int *bx, int *by) { *bx = x / 2, *by = 2 - y / 2; })},
      {"STRETCHDIB mirrored by a negative source width", Metafile(StretchDib(0, 0, 8, 6, 4, 0, -4, 3)),
       Canvas(8, 6, [](int x, int y, int *bx, int *by) { *bx = 3 - x / 2, *by = y / 2; })},
      {"DIBSTRETCHBLT through a window of 16 x 12",
       Metafile(Record(0x020C, I16(12) + I16(16)) +
                Record(0x0B41, U32LE(0xCC0020) + I16(3) + I16(4) + I16(0) + I16(0) + I16(12) + I16(16) + I16(0) + I16(0) + dib)),
       Canvas(8, 6, doubled)},
      {"DIBBITBLT at 3, 2 from source 1, 0",
       Metafile(Record(0x0940, U32LE(0xCC0020) + I16(0) + I16(1) + I16(3) + I16(3) + I16(2) + I16(3) + dib)),
       Canvas(8, 6, [](int x, int y, int *bx, int *by) {
         if (x >= 3 && x < 6 && y >= 2 && y < 5) *bx = x - 2, *by = y - 2;
       })},
      {"SETDIBTODEV at 1, 1",
       Metafile(Record(0x0D33, U16LE(0) + U16LE(3) + U16LE(0) + I16(0) + I16(0) + I16(3) + I16(4) + I16(1) + I16(1) + dib)),
       Canvas(8, 6, [](int x, int y, int *bx, int *by) {
         if (x >= 1 && y >= 1) *bx = x - 1, *by = y - 1;
       })},
      {"window origin moves the picture", Metafile(Record(0x020B, I16(-2) + I16(-3)) + StretchDib(0, 0, 4, 3, 0, 0, 4, 3)),
       Canvas(8, 6, [](int x, int y, int *bx, int *by) {
         if (x >= 3 && y >= 2) *bx = x - 3, *by = y - 2;
       })},
      {"pattern DIBBITBLT without a bitmap draws nothing",
       Metafile(Record(0x0940, U32LE(0xF00021) + Zeros(2) + I16(0) + I16(0) + I16(6) + I16(8) + I16(0) + I16(0))),
       Canvas(8, 6, [](int, int, int *, int *) {})},
      {"records after EOF are ignored",
       Metafile(Record(0x0000, "") + StretchDib(0, 0, 8, 6, 0, 0, 4, 3)), Canvas(8, 6, [](int, int, int *, int *) {})},
      {"a file size of 0 words plays every record", Metafile(StretchDib(0, 0, 8, 6, 0, 0, 4, 3), 8, 6, 0, true, 0),
       Canvas(8, 6, doubled)},
      {"32 bits with all alpha 0 drawn opaque", Metafile(StretchDib(0, 0, 8, 6, 0, 0, 4, 3, Dib(32, 0))),
       Canvas(8, 6, doubled)},
      // A first bitmap covering the canvas pixel for pixel takes the canvas's place; later
      // records still draw over it, and a bitmap after other drawing is copied in.
      {"a bitmap covering the canvas, then one over part of it",
       Metafile(StretchDib(0, 0, 4, 3, 0, 0, 0, 0) + StretchDib(2, 1, 2, 2, 0, 0, 2, 2), 4, 3),
       Canvas(4, 3, [](int x, int y, int *bx, int *by) {
         bool over = x >= 2 && y >= 1;
         *bx = over ? x - 2 : x, *by = over ? y - 1 : y;
       })},
      {"part first, then a bitmap covering the canvas",
       Metafile(StretchDib(2, 1, 2, 2, 0, 0, 2, 2) + StretchDib(0, 0, 4, 3, 0, 0, 4, 3), 4, 3),
       Canvas(4, 3, [](int x, int y, int *bx, int *by) { *bx = x, *by = y; })},
      {"the canvas's size mirrored is no cover", Metafile(StretchDib(0, 0, 4, 3, 4, 0, -4, 3), 4, 3),
       Canvas(4, 3, [](int x, int y, int *bx, int *by) { *bx = 3 - x, *by = y; })},
      {"stretched by 11/4 from left of the canvas", Metafile(StretchDib(-3, 0, 11, 6, 0, 0, 4, 3)),
       Canvas(8, 6, [](int x, int y, int *bx, int *by) { *bx = (x + 3) * 4 / 11, *by = y / 2; })},
      {"shrunk and mirrored by 3/8", Metafile(StretchDib(8, 0, -3, 6, 0, 0, 4, 3)),
       Canvas(8, 6, [](int x, int y, int *bx, int *by) {
         if (x >= 5) *bx = 3 - (x - 5) * 4 / 3, *by = y / 2;
       })},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Raster_SniffFormat(AsStr8(c.file)), RasterFormat_Wmf) << c.what;
    RasterImage image = DecodeOnce(WMF_Decode, test.arena, c.file);
    ExpectPixelsEqual(image, c.expected, c.what);
    EXPECT_EQ(image.format, (u32)RasterFormat_Wmf) << c.what;
  }
  // Alpha that is not all 0 is kept.
  RasterImage half = DecodeOnce(WMF_Decode, test.arena, Metafile(StretchDib(0, 0, 8, 6, 0, 0, 4, 3, Dib(32, 128))));
  ASSERT_TRUE(half.pixels);
  EXPECT_EQ(half.pixels[3], 128);
}

TEST(Wmf, CanvasSizeAndResolution) {
  TestArena test;
  RasterImage plain = DecodeOnce(WMF_Decode, test.arena, Metafile(StretchDib(0, 0, 256, 256, 0, 0, 4, 3), 0, 0, 0, false));
  ASSERT_TRUE(plain.pixels);
  EXPECT_EQ(plain.width, 256u);
  EXPECT_EQ(plain.height, 256u);
  EXPECT_EQ(plain.dpi_x, 96.0f);
  EXPECT_EQ(memcmp(plain.pixels + (255 * 256 + 255) * 4, Colour(3, 2).data(), 4), 0);
  RasterImage placed = DecodeOnce(WMF_Decode, test.arena, Metafile("", 1440, 720, 1440));
  ASSERT_TRUE(placed.pixels);
  EXPECT_EQ(placed.width, 1440u);
  EXPECT_EQ(placed.height, 720u);
  EXPECT_EQ(placed.dpi_x, 1440.0f);
  EXPECT_EQ(placed.dpi_y, 1440.0f);
  // An empty bounding box falls back to 256 x 256.
  EXPECT_EQ(DecodeOnce(WMF_Decode, test.arena, Metafile("", 0, 5)).width, 256u);
}

TEST(Wmf, HostileRecordsFinishAtOnce) {
  TestArena test;
  struct Case {
    const char *what;
    std::string file;
  } cases[] = {
      {"huge record size", Metafile(U32LE(0xFFFFFFFF) + U16LE(0x0F43) + Zeros(30))},
      {"record size below 3 words", Metafile(U32LE(2) + U16LE(0x0F43) + Zeros(30))},
      {"extreme stretch", Metafile(StretchDib(-32768, -32768, 32767, 32767, -32768, -32768, 32767, 32767))},
      {"extreme mirrored stretch", Metafile(StretchDib(32767, 32767, -32768, -32768, 32767, 32767, -32768, -32768))},
      {"window extent 1", Metafile(Record(0x020C, I16(1) + I16(1)) + StretchDib(-32768, -32768, -1, -1, 0, 0, 4, 3))},
      {"bitmap header beyond the record", Metafile(StretchDib(0, 0, 8, 6, 0, 0, 4, 3, U32LE(0x7FFFFFFF) + Dib().substr(4)))},
  };
  for (const Case &c : cases) {
    auto start = std::chrono::steady_clock::now();
    RasterImage image = DecodeOnce(WMF_Decode, test.arena, c.file);
    ExpectWellFormed(image, c.what);
    // Only a runaway case (a loop over the unclipped box); speed is measured in bench/.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.what;
  }
  ExpectSurvivesDamage(WMF_Decode, Metafile(Record(0x020C, I16(12) + I16(16)) + StretchDib(0, 12, 16, -12, 0, 0, 4, 3)),
                       "stretch");
}

// Bitmaps stretched over the canvas past the work budget (16 repaints of the canvas plus 64 Mi
// pixels) are refused before the canvas is pushed; within it the file plays. A cancel word
// already set stops the decode and says so.
TEST(Wmf, WorkBudget) {
  TestArena test;
  const u64 canvas = 4096 * 4096, budget = 16 * canvas + (64ull << 20);
  struct Case {
    u64 repaints;
    bool decodes;
  } cases[] = {{budget / canvas, true}, {budget / canvas + 1, false}};
  for (const Case &c : cases) {
    std::string records;
    for (u64 i = 0; i < c.repaints; i++) records += StretchDib(0, 0, 4096, 4096, 0, 0, 4, 3);
    u64 before = ArenaPos(test.arena);
    RasterImage image = DecodeOnce(WMF_Decode, test.arena, Metafile(records, 4096, 4096));
    EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.repaints;
    if (!c.decodes) {
      EXPECT_LT(ArenaPos(test.arena) - before, canvas) << "no canvas for a refused file";
    }
  }
  u32 cancel = 1;
  b32 cancelled = 0;
  RasterImage image;
  std::string file = Metafile(StretchDib(0, 0, 8, 6, 0, 0, 4, 3));
  WMF_DecodeCancellable(&image, test.arena, AsStr8(file), &cancel, &cancelled);
  EXPECT_FALSE(Raster_ImageIsValid(&image));
  EXPECT_TRUE(cancelled);
}

// epstool's metafile preview holds the 24 x 16 rendering of its TIFF preview in a window of
// that size, without a placeable header: the 256 x 256 canvas shows it stretched.
TEST(Wmf, EpsMetafilePreviewIsTheTiffPreviewStretched) {
  TestArena test;
  std::string small = Fixture("eps", "tiff_preview.rgba");
  std::string expected;
  for (u32 y = 0; y < 256; y += 1) {
    for (u32 x = 0; x < 256; x += 1) expected += small.substr(((y * 16 / 256) * 24 + x * 24 / 256) * 4, 4);
  }
  RasterImage image = DecodeOnce(EPS_Decode, test.arena, Fixture("eps", "wmf_preview.eps"));
  ExpectPixelsEqual(image, expected, "wmf_preview");
  EXPECT_EQ(image.format, (u32)RasterFormat_Eps);
}

}  // namespace wmf_test
