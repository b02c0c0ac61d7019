// Enhanced metafiles built here from the published record layouts: stock, created and null
// brushes, rectangles and ellipses, each bitmap record with stretch and mirroring, window and
// viewport mapping, bounds that do not start at 0, 0, the canvas shrinking to its bitmap,
// records after EOF and coordinates at the ends of the 32-bit range.
#include <gtest/gtest.h>

#include <chrono>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

RasterImage *EMF_DecodeCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled);

namespace emf_test {
using namespace raster_fixtures;
using namespace raster_test;

std::string S32(i64 v) { return U32LE((u32)(i32)v); }
std::string Record(u32 type, const std::string &fields) { return U32LE(type) + U32LE((u32)(8 + fields.size())) + fields; }

std::string Emf(const std::string &records, i64 left = 0, i64 top = 0, i64 right = 8, i64 bottom = 6, u32 device_w = 0,
                u32 device_h = 0) {
  std::string header = S32(left) + S32(top) + S32(right) + S32(bottom) + Zeros(16) + " EMF" + Zeros(28) +
                       U32LE(device_w) + U32LE(device_h) + Zeros(8);
  return Record(1, header) + records + Record(14, Zeros(12));
}

const u32 kBw = 4, kBh = 3;
std::string Colour(u32 x, u32 y) { return Bytes({(int)(x * 60 + 10), (int)(y * 90 + 5), (int)(x * 7 + y * 30), 255}); }

// BITMAPINFOHEADER and bits of a width x height 24-bit bitmap, bottom row first.
std::string DibInfo(u32 w = kBw, u32 h = kBh) {
  return U32LE(40) + U32LE(w) + U32LE(h) + U16LE(1) + U16LE(24) + U32LE(0) + U32LE(0) + Zeros(16);
}
std::string DibBits(u32 w = kBw, u32 h = kBh) {
  std::string s;
  for (u32 row = 0; row < h; row += 1) {
    u32 y = h - 1 - row;
    for (u32 x = 0; x < w; x += 1) {
      std::string c = Colour(x % kBw, y % kBh);
      s += c.substr(2, 1) + c.substr(1, 1) + c.substr(0, 1);
    }
    s += Zeros((4 - (w * 3) % 4) % 4);
  }
  return s;
}

std::string Bounds(i64 l = 0, i64 t = 0, i64 r = -1, i64 b = -1) { return S32(l) + S32(t) + S32(r) + S32(b); }

// EMR_STRETCHDIBITS (81) or EMR_SETDIBITSTODEVICE (80, without the destination size).
std::string Dibits(u32 type, i64 x, i64 y, i64 sx, i64 sy, i64 sw, i64 sh, i64 w, i64 h, u32 bw = kBw, u32 bh = kBh) {
  u32 fixed = type == 81 ? 80 : 76;
  std::string info = DibInfo(bw, bh), bits = DibBits(bw, bh);
  std::string f = Bounds() + S32(x) + S32(y) + S32(sx) + S32(sy) + S32(sw) + S32(sh) + U32LE(fixed) +
                  U32LE((u32)info.size()) + U32LE(fixed + (u32)info.size()) + U32LE((u32)bits.size()) + U32LE(0) +
                  U32LE(0xCC0020);
  f += type == 81 ? S32(w) + S32(h) : U32LE(0);
  return Record(type, f + info + bits);
}

// EMR_BITBLT (76) or EMR_STRETCHBLT (77, with the source size).
std::string Blt(u32 type, i64 x, i64 y, i64 w, i64 h, i64 sx, i64 sy, i64 sw = 0, i64 sh = 0) {
  u32 fixed = type == 77 ? 108 : 100;
  std::string info = DibInfo(), bits = DibBits();
  std::string f = Bounds() + S32(x) + S32(y) + S32(w) + S32(h) + U32LE(0xCC0020) + S32(sx) + S32(sy) + Zeros(24) +
                  U32LE(0) + U32LE(0) + U32LE(fixed) + U32LE((u32)info.size()) + U32LE(fixed + (u32)info.size()) +
                  U32LE((u32)bits.size());
  if (type == 77) f += S32(sw) + S32(sh);
  return Record(type, f + info + bits);
}

std::string Box(u32 type, i64 l, i64 t, i64 r, i64 b) { return Record(type, S32(l) + S32(t) + S32(r) + S32(b)); }
std::string Rectangle(i64 l, i64 t, i64 r, i64 b) { return Box(43, l, t, r, b); }
std::string Stock(u32 n) { return Record(37, U32LE(0x80000000u | n)); }
std::string Brush(u32 slot, u32 style, u8 r, u8 g, u8 b) {
  return Record(39, U32LE(slot) + U32LE(style) + Bytes({r, g, b, 0}) + U32LE(0));
}
std::string Select(u32 slot) { return Record(37, U32LE(slot)); }

template <typename F>
std::string Canvas(u32 width, u32 height, F pixel) {
  std::string s;
  for (u32 y = 0; y < height; y += 1) {
    for (u32 x = 0; x < width; x += 1) s += pixel((int)x, (int)y);
  }
  return s;
}
const std::string kWhite(4, (char)255);
std::string Rgb(int r, int g, int b) { return Bytes({r, g, b, 255}); }

TEST(Emf, BrushesAndShapes) {
  TestArena test;
  auto in = [](int x, int y, int l, int t, int r, int b) { return x >= l && x < r && y >= t && y < b; };
  auto ellipse = [](int x, int y, i64 x0, i64 y0, i64 x1, i64 y1) {
    i64 w = x1 - x0, h = y1 - y0, dx = 2 * x - x0 - x1, dy = 2 * y - y0 - y1;
    return x >= x0 && x < x1 && y >= y0 && y < y1 && dx * dx * h * h + dy * dy * w * w <= w * w * h * h;
  };
  struct Case {
    const char *what;
    std::string file;
    std::string expected;
  } cases[] = {
      {"stock black rectangle", Emf(Stock(4) + Rectangle(1, 1, 4, 3)),
       Canvas(8, 6, [&](int x, int y) { return in(x, y, 1, 1, 4, 3) ? Rgb(0, 0, 0) : kWhite; })},
      {"stock greys, corners in any order", Emf(Stock(1) + Rectangle(8, 6, 6, 0) + Stock(3) + Rectangle(0, 0, 2, 2)),
       Canvas(8, 6, [&](int x, int y) {
         return in(x, y, 6, 0, 8, 6) ? Rgb(0xC0, 0xC0, 0xC0) : in(x, y, 0, 0, 2, 2) ? Rgb(0x40, 0x40, 0x40) : kWhite;
       })},
      {"null brush draws nothing", Emf(Stock(5) + Rectangle(0, 0, 8, 6) + Box(42, 0, 0, 8, 6)), Canvas(8, 6, [](int, int) { return kWhite; })},
      {"created brush, then a null-style one", Emf(Brush(3, 0, 200, 30, 60) + Select(3) + Rectangle(0, 0, 3, 3) +
                                                    Brush(4, 1, 1, 2, 3) + Select(4) + Rectangle(0, 0, 8, 6)),
       Canvas(8, 6, [&](int x, int y) { return in(x, y, 0, 0, 3, 3) ? Rgb(200, 30, 60) : kWhite; })},
      {"deleted slot is not selected", Emf(Brush(3, 0, 200, 30, 60) + Record(40, U32LE(3)) + Stock(4) + Select(3) +
                                            Rectangle(0, 0, 2, 2)),
       Canvas(8, 6, [&](int x, int y) { return in(x, y, 0, 0, 2, 2) ? Rgb(0, 0, 0) : kWhite; })},
      {"ellipse", Emf(Stock(4) + Box(42, 1, 0, 8, 6)),
       Canvas(8, 6, [&](int x, int y) { return ellipse(x, y, 1, 0, 8, 6) ? Rgb(0, 0, 0) : kWhite; })},
      {"window and viewport mapping", Emf(Record(9, S32(80) + S32(60)) + Record(10, S32(-10) + S32(0)) +
                                           Record(11, S32(8) + S32(6)) + Record(12, S32(1) + S32(0)) + Stock(4) +
                                           Rectangle(-10, 0, 20, 30)),
       Canvas(8, 6, [&](int x, int y) { return in(x, y, 1, 0, 4, 3) ? Rgb(0, 0, 0) : kWhite; })},
      {"bounds starting at 100, 50", Emf(Stock(4) + Rectangle(101, 51, 103, 53), 100, 50, 108, 56),
       Canvas(8, 6, [&](int x, int y) { return in(x, y, 1, 1, 3, 3) ? Rgb(0, 0, 0) : kWhite; })},
      {"first box beside the canvas, its rows on it", Emf(Stock(4) + Rectangle(10, 1, 20, 3)),
       Canvas(8, 6, [](int, int) { return kWhite; })},
      {"records after EOF are ignored", Emf(Record(14, Zeros(12)) + Stock(4) + Rectangle(0, 0, 8, 6)),
       Canvas(8, 6, [](int, int) { return kWhite; })},
      {"corners at the ends of the 32-bit range", Emf(Stock(4) + Rectangle(-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647) +
                                                      Box(42, -2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647)),
       Canvas(8, 6, [](int, int) { return Rgb(0, 0, 0); })},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Raster_SniffFormat(AsStr8(c.file)), RasterFormat_Emf) << c.what;
    auto start = std::chrono::steady_clock::now();
    RasterImage image = DecodeOnce(EMF_Decode, test.arena, c.file);
    // Only a runaway case (a loop over the unclipped box); speed is measured in bench/.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.what;
    ExpectPixelsEqual(image, c.expected, c.what);
    EXPECT_EQ(image.format, (u32)RasterFormat_Emf) << c.what;
  }
}

// The DIB records carry a 6 x 5 bitmap (the 4 x 3 pattern repeated) and draw its top-left
// 4 x 3, so an 8 x 6 canvas is neither shrunk to it nor filled by it.
TEST(Emf, BitmapRecords) {
  TestArena test;
  auto at = [](int bx, int by) { return (bx >= 0 && by >= 0 && bx < (int)kBw && by < (int)kBh) ? Colour(bx, by) : kWhite; };
  auto doubled = [&](int x, int y) { return at(x / 2, y / 2); };
  struct Case {
    const char *what;
    std::string file;
    std::string expected;
  } cases[] = {
      {"STRETCHDIBITS doubled", Emf(Dibits(81, 0, 0, 0, 0, 4, 3, 8, 6, 6, 5) + Stock(4) + Rectangle(0, 0, 1, 1)),
       Canvas(8, 6, [&](int x, int y) { return x < 1 && y < 1 ? Rgb(0, 0, 0) : doubled(x, y); })},
      {"STRETCHDIBITS mirrored by a negative destination width", Emf(Dibits(81, 8, 0, 0, 0, 4, 3, -8, 6, 6, 5) + Rectangle(0, 0, 0, 0)),
       Canvas(8, 6, [&](int x, int y) { return at(3 - x / 2, y / 2); })},
      {"STRETCHDIBITS flipped by a negative source height", Emf(Dibits(81, 0, 0, 0, 3, 4, -3, 8, 6, 6, 5) + Rectangle(0, 0, 0, 0)),
       Canvas(8, 6, [&](int x, int y) { return at(x / 2, 2 - y / 2); })},
      {"SETDIBITSTODEVICE at 2, 1", Emf(Dibits(80, 2, 1, 0, 0, 4, 3, 0, 0, 6, 5) + Rectangle(0, 0, 0, 0)),
       Canvas(8, 6, [&](int x, int y) { return at(x - 2, y - 1); })},
      {"BITBLT at 3, 2 from 1, 1", Emf(Blt(76, 3, 2, 3, 2, 1, 1)),
       Canvas(8, 6, [&](int x, int y) { return x >= 3 && x < 6 && y >= 2 && y < 4 ? at(x - 2, y - 1) : kWhite; })},
      {"STRETCHBLT doubled and mirrored", Emf(Blt(77, 8, 0, -8, 6, 0, 0, 4, 3)),
       Canvas(8, 6, [&](int x, int y) { return at(3 - x / 2, y / 2); })},
      {"bitmap records in offset bounds", Emf(Blt(76, 102, 51, 4, 3, 0, 0), 100, 50, 108, 56),
       Canvas(8, 6, [&](int x, int y) { return at(x - 2, y - 1); })},
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(EMF_Decode, test.arena, c.file);
    ExpectPixelsEqual(image, c.expected, c.what);
  }
}

TEST(Emf, CanvasSize) {
  TestArena test;
  // A 640 x 480 bitmap in 6400 x 4800 bounds: the canvas shrinks to the bitmap, which fills it.
  RasterImage shrunk = DecodeOnce(EMF_Decode, test.arena, Emf(Dibits(81, 0, 0, 0, 0, 640, 480, 6400, 4800, 640, 480), 0, 0, 6400, 4800));
  ASSERT_TRUE(shrunk.pixels);
  EXPECT_EQ(shrunk.width, 640u);
  EXPECT_EQ(shrunk.height, 480u);
  EXPECT_EQ(memcmp(shrunk.pixels + ((479 * 640) + 639) * 4, Colour(639 % kBw, 479 % kBh).data(), 4), 0);
  // Empty bounds take the device size; with neither the file is refused.
  RasterImage device = DecodeOnce(EMF_Decode, test.arena, Emf("", 5, 5, 5, 5, 12, 7));
  EXPECT_EQ(device.width, 12u);
  EXPECT_EQ(device.height, 7u);
  EXPECT_EQ(DecodeOnce(EMF_Decode, test.arena, Emf("", 5, 5, 5, 5, 0, 7)).pixels, nullptr);
  // Bounds spanning the whole 32-bit range are beyond the pixel limits, not an overflow.
  EXPECT_EQ(DecodeOnce(EMF_Decode, test.arena, Emf("", -2147483647 - 1, 0, 2147483647, 4)).pixels, nullptr);
}

TEST(Emf, HostileRecords) {
  TestArena test;
  std::string big_info = Dibits(81, 0, 0, 0, 0, 4, 3, 8, 6);
  std::string cases[] = {
      Emf(Record(43, Zeros(4))),                                    // rectangle too short
      Emf(U32LE(43) + U32LE(0xFFFFFFF0u) + Zeros(16)),              // size past the end
      Emf(Dibits(81, 0, 0, -2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647, 2147483647, -2147483647 - 1)),
      Emf(Put(big_info, 8 + 48, U32LE(0xFFFFFFF0u))),               // bitmap info past the record
      Emf(Put(big_info, 8 + 56, U32LE(0xFFFFFFF0u))),               // bits past the record
  };
  for (const std::string &file : cases) {
    auto start = std::chrono::steady_clock::now();
    ExpectWellFormed(DecodeOnce(EMF_Decode, test.arena, file), "hostile");
    // Only a runaway case (a loop over the unclipped box); speed is measured in bench/.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
  ExpectSurvivesDamage(EMF_Decode, Emf(Brush(2, 0, 9, 8, 7) + Select(2) + Box(42, 0, 0, 8, 6) + Blt(77, 8, 0, -8, 6, 0, 0, 4, 3)),
                       "shapes and bitmaps");
}

// The fuzz seeds of tests/fixtures/emf/make_fixtures.py play and survive damage.
TEST(Emf, SeedFilesSurviveDamage) {
  TestArena test;
  struct Seed {
    const char *name;
    u32 width;  // the bitmap's 4 x 3 fills the shrunk canvas of the first
  } seeds[] = {{"shapes_and_bitmap.emf", 4}, {"shapes.emf", 8}};
  for (const Seed &seed : seeds) {
    const char *name = seed.name;
    std::string bytes = Fixture("emf", name);
    EXPECT_EQ(Raster_SniffFormat(AsStr8(bytes)), RasterFormat_Emf) << name;
    RasterImage image = DecodeOnce(EMF_Decode, test.arena, bytes);
    ASSERT_TRUE(image.pixels) << name;
    EXPECT_EQ(image.width, seed.width) << name;
    if (seed.width == 8) {
      EXPECT_EQ(memcmp(image.pixels + (3 * 8 + 4) * 4, "\xC8\x1E\x3C\xFF", 4), 0) << name;
    }
    ExpectSurvivesDamage(EMF_Decode, bytes, name);
  }
}

// Records that would repaint the canvas past the work budget (16 repaints of the canvas plus
// 64 Mi pixels) are refused before the canvas is pushed; within it the file plays. A cancel
// word already set stops the decode and says so.
TEST(Emf, WorkBudget) {
  TestArena test;
  const u64 canvas = 1024 * 1024, budget = 16 * canvas + (64ull << 20);
  struct Case {
    u64 repaints;
    bool decodes;
  } cases[] = {{budget / canvas, true}, {budget / canvas + 1, false}};
  for (const Case &c : cases) {
    std::string records = Stock(4);
    for (u64 i = 0; i < c.repaints; i++) records += Rectangle(0, 0, 1024, 1024);
    std::string file = Emf(records, 0, 0, 1024, 1024);
    u64 before = ArenaPos(test.arena);
    RasterImage image = DecodeOnce(EMF_Decode, test.arena, file);
    EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.repaints;
    if (!c.decodes) {
      EXPECT_LT(ArenaPos(test.arena) - before, canvas) << "no canvas for a refused file";
    }
  }
  u32 cancel = 1;
  b32 cancelled = 0;
  RasterImage image;
  std::string file = Emf(Stock(4) + Rectangle(0, 0, 8, 6));
  EMF_DecodeCancellable(&image, test.arena, AsStr8(file), &cancel, &cancelled);
  EXPECT_FALSE(Raster_ImageIsValid(&image));
  EXPECT_TRUE(cancelled);
}

}  // namespace emf_test
