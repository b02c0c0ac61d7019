// The GIF encoder: table and code sizes by colour count, refusals (257 colours over all frames,
// partial alpha, sizes), the looping extension and delays, sub-blocks, and files read back by the
// decoder, by python3-pil (exact pixels) and by `gifsicle --info` (structure).
#include <algorithm>
#include <random>

#include "gif_test_files.h"
#include "raster_fixtures.h"

namespace gif_encode_test {
using namespace gif_test;

struct Source {
  u32 width, height, frames;
  std::vector<u32> pixels;
  std::vector<u32> durations;
  RasterImage Image() {
    RasterImage image = {};
    image.pixels = (u8 *)pixels.data();
    image.size = pixels.size() * 4;
    image.width = width;
    image.height = height;
    image.channels = 4;
    image.frame_count = frames;
    image.frame_durations = durations.empty() ? nullptr : durations.data();
    return image;
  }
};

// Pixel i of all frames has colour (i mod colors), each colour opaque and distinct.
Source WithColors(u32 width, u32 height, u32 frames, u32 colors) {
  Source s = {width, height, frames, {}, {}};
  for (u64 i = 0; i < (u64)width * height * frames; i++) {
    u32 c = (u32)(i % colors);
    s.pixels.push_back(0xFF000000u | (c & 255) | ((c * 7 & 255) << 8) | ((c >> 8) << 16));
  }
  return s;
}

RasterEncoded Encode(Arena *arena, Source &s) {
  RasterEncoded out;
  memset(&out, 0xAB, sizeof(out));
  RasterImage image = s.Image();
  GIF_Encode(&out, arena, &image, nullptr);
  return out;
}

std::vector<u8> Bytes(const RasterEncoded &e) { return std::vector<u8>(e.data, e.data + e.size); }

TEST(GifEncode, TableAndCodeSizesByColourCount) {
  ArenaScope scope;
  struct Case {
    u32 colors, table_entries, size_field, code_size;
  } cases[] = {{1, 2, 0, 2}, {2, 2, 0, 2}, {3, 4, 1, 2}, {4, 4, 1, 2}, {5, 8, 2, 3}, {17, 32, 4, 5}, {256, 256, 7, 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.colors);
    Source s = WithColors(16, 16, 1, c.colors);
    RasterEncoded e = Encode(scope.arena, s);
    ASSERT_NE(e.data, nullptr);
    EXPECT_EQ(e.format, (u32)RasterFormat_Gif);
    std::vector<u8> f = Bytes(e);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF89a");
    EXPECT_EQ(f[10], 0xF0 | c.size_field);
    EXPECT_EQ(f[11], 0);
    EXPECT_EQ(f[12], 0);
    u64 after_table = 13 + 3 * c.table_entries;
    // Entries past the palette are black; colours in order of first appearance.
    for (u32 i = 0; i < c.table_entries; i++) {
      u32 want = i < c.colors ? s.pixels[i] & 0xFFFFFF : 0;
      u32 got = f[13 + 3 * i] | f[14 + 3 * i] << 8 | f[15 + 3 * i] << 16;
      EXPECT_EQ(got, want) << i;
    }
    // One frame: graphic control, descriptor, code size; no looping extension.
    EXPECT_EQ(f[after_table], 0x21);
    EXPECT_EQ(f[after_table + 1], 0xF9);
    EXPECT_EQ(f[after_table + 8], 0x2C);
    EXPECT_EQ(f[after_table + 18], c.code_size);
    EXPECT_EQ(f.back(), 0x3B);
    RasterImage back = {};
    GIF_Decode(&back, scope.arena, S8(f));
    ASSERT_EQ(back.frame_count, 1u);
    EXPECT_EQ(memcmp(back.pixels, s.pixels.data(), back.size), 0);
  }
}

TEST(GifEncode, Refusals) {
  ArenaScope scope;
  // 256 colours over two frames encode; 257 fail even though each frame has fewer.
  Source two = WithColors(16, 16, 2, 256);
  EXPECT_NE(Encode(scope.arena, two).data, nullptr);
  Source over = WithColors(16, 16, 2, 257);
  RasterEncoded e = Encode(scope.arena, over);
  EXPECT_EQ(e.data, nullptr);
  EXPECT_EQ(e.size | e.format, 0u);

  struct Case {
    const char *what;
    void (*damage)(Source &);
  } cases[] = {
      {"one pixel of alpha 254", [](Source &s) { s.pixels[37] &= 0xFEFFFFFFu; }},
      {"fully transparent", [](Source &s) { s.pixels[0] = 0; }},
      {"width 0", [](Source &s) { s.width = 0; }},
      {"width 65536", [](Source &s) { s.width = 65536, s.height = 1; }},
      {"4097 frames", [](Source &s) { s.frames = 4097; }},
      {"pixels short of the frames", [](Source &s) { s.pixels.pop_back(); }},
  };
  for (const Case &c : cases) {
    Source s = WithColors(8, 8, 1, 3);
    c.damage(s);
    e = Encode(scope.arena, s);
    EXPECT_EQ(e.data, nullptr) << c.what;
  }
  RasterEncoded none;
  GIF_Encode(&none, scope.arena, nullptr, nullptr);
  EXPECT_EQ(none.data, nullptr);
}

// Animations: the looping extension with loop count 0, each frame's delay (capped at 65535),
// and the frames back through the decoder.
TEST(GifEncode, AnimationsAndDelays) {
  ArenaScope scope;
  Source s = WithColors(9, 7, 3, 40);
  s.durations = {0, 70000, 12};
  RasterEncoded e = Encode(scope.arena, s);
  ASSERT_NE(e.data, nullptr);
  std::vector<u8> f = Bytes(e);
  const u8 looping[19] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  u64 after_table = 13 + 3 * 64;
  EXPECT_EQ(memcmp(f.data() + after_table, looping, 19), 0);
  RasterImage back = {};
  GIF_Decode(&back, scope.arena, S8(f));
  ASSERT_EQ(back.frame_count, 3u);
  EXPECT_EQ(memcmp(back.pixels, s.pixels.data(), back.size), 0);
  EXPECT_EQ(std::vector<u32>(back.frame_durations, back.frame_durations + 3), (std::vector<u32>{0, 65535, 12}));

  // Without durations every delay is 0; one frame has no looping extension.
  s.durations.clear();
  e = Encode(scope.arena, s);
  GIF_Decode(&back, scope.arena, Str8Make(e.data, e.size));
  EXPECT_EQ(std::vector<u32>(back.frame_durations, back.frame_durations + 3), (std::vector<u32>{0, 0, 0}));
  Source one = WithColors(1, 1, 1, 1);
  e = Encode(scope.arena, one);
  f = Bytes(e);
  // Header, 2-entry table, graphic control, descriptor, code size 2, one sub-block, terminator,
  // trailer.
  ASSERT_EQ(f.size(), 13u + 6 + 8 + 10 + 1 + 1 + f[13 + 6 + 8 + 10 + 1] + 1 + 1);
  EXPECT_EQ(f[13 + 6 + 8 + 10 + 1 + 1 + f[13 + 6 + 8 + 10 + 1]], 0) << "a 1 x 1 frame is one sub-block";
}

// Large frames go in 255-byte sub-blocks; a 1 x 1 frame whose table needs 9-bit codes takes more
// bytes than it has pixels. PIL reads each file to the source pixels exactly and gifsicle reports
// the structure.
TEST(GifEncode, ReadBackByOutsideTools) {
  ArenaScope scope;
  struct Case {
    u32 width, height, frames, colors;
    const char *images, *screen, *table;
  } cases[] = {
      {70, 50, 3, 200, "3 images", "logical screen 70x50", "global color table [256]"},
      {1, 1, 200, 200, "200 images", "logical screen 1x1", "global color table [256]"},
      {1, 1, 129, 129, "129 images", "logical screen 1x1", "global color table [256]"},
      {2, 1, 65, 130, "65 images", "logical screen 2x1", "global color table [256]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.images);
    std::mt19937 rng(5);
    Source s = WithColors(c.width, c.height, c.frames, c.colors);
    std::shuffle(s.pixels.begin(), s.pixels.end(), rng);  // all the colours, in no order
    s.durations.assign(c.frames, 5);
    s.durations[c.frames - 1] = 7;
    RasterEncoded e = Encode(scope.arena, s);
    ASSERT_NE(e.data, nullptr);
    std::string file(e.data, e.data + e.size);
    std::string path = raster_fixtures::WriteTempFile(file, ".gif");
    ASSERT_FALSE(path.empty());
    if (raster_fixtures::ToolInstalled("gifsicle")) {
      std::string info = raster_fixtures::CommandOutput("gifsicle --info '" + path + "'");
      EXPECT_NE(info.find(c.images), std::string::npos) << info;
      EXPECT_NE(info.find(c.screen), std::string::npos) << info;
      EXPECT_NE(info.find(c.table), std::string::npos) << info;
      EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
      EXPECT_NE(info.find("delay 0.07s"), std::string::npos) << info;
      EXPECT_EQ(info.find("local color table"), std::string::npos) << info;
    }
    if (system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0) {
      std::string rgba = raster_fixtures::CommandOutput(
          "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
          "[(im.seek(k), sys.stdout.buffer.write(im.convert('RGBA').tobytes())) for k in range(im.n_frames)]\" '" +
          path + "'");
      ASSERT_EQ(rgba.size(), s.pixels.size() * 4);
      EXPECT_EQ(memcmp(rgba.data(), s.pixels.data(), rgba.size()), 0);
    }
    remove(path.c_str());
  }
}

}  // namespace gif_encode_test
