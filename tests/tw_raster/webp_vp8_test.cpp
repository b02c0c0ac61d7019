// Lossy WebP (VP8 key frames): cwebp and libvpx fixtures bit-exact against dwebp without loop
// filter and fancy upsampling, lossy pictures with alpha, mixed lossy/lossless animations per
// frame and composited; the frame-start rules and bitstream edge cases as one table; the
// predictors and transforms on known blocks; damaged files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_base/checksum.h"
#include "tw_protocols/raster/byte_reader.h"
#include "tw_protocols/raster/webp_vp8.h"

namespace webp_vp8_test {

using namespace raster_fixtures;
using raster_test::U32LE;

std::string Fx(const std::string &name) { return Fixture("webp/lossy", name); }

std::vector<std::vector<std::string>> References(const char *kind) {
  std::istringstream in(Fx("reference.txt"));
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; parts >> f;) fields.push_back(f);
    if (!fields.empty() && fields[0] == kind) lines.push_back(fields);
  }
  return lines;
}

RasterImage Decode(Arena *arena, const std::string &bytes) {
  RasterImage image;
  memset(&image, 0xAB, sizeof(image));
  WebP_Decode(&image, arena, AsStr8(bytes));
  return image;
}

// The "VP8 " payload of a simple-layout file.
std::string Vp8Payload(const std::string &file) {
  EXPECT_EQ(file.substr(12, 4), "VP8 ");
  return file.substr(20, LoadU32LE((const u8 *)file.data() + 16));
}

std::string Riff(const std::string &vp8) {
  std::string chunk = "VP8 " + U32LE((u32)vp8.size()) + vp8 + (vp8.size() & 1 ? std::string(1, '\0') : "");
  return "RIFF" + U32LE((u32)(4 + chunk.size())) + "WEBP" + chunk;
}

u32 Crc(const RasterImage &image) { return Crc32Update(0, image.pixels, image.size); }

////////////////////////////////
// Fixtures

TEST(WebPLossy, StillsMatchDwebpWithoutFilterAndFancyUpsampling) {
  auto refs = References("still");
  ASSERT_EQ(refs.size(), 43u);
  for (const auto &r : refs) {
    SCOPED_TRACE(r[1]);
    TestArena test;
    RasterImage image = Decode(test.arena, Fx(r[1]));
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    EXPECT_EQ(image.width, (u32)std::stoul(r[2]));
    EXPECT_EQ(image.height, (u32)std::stoul(r[3]));
    EXPECT_EQ(image.format, (u32)RasterFormat_WebP);
    EXPECT_EQ(image.frame_count, 1u);
    EXPECT_EQ(image.channels, 4);
    ASSERT_EQ(image.size, (u64)image.width * image.height * 4);
    EXPECT_EQ(Crc(image), (u32)std::stoul(r[4], nullptr, 16));
  }
}

TEST(WebPLossy, MixedAnimationsFramesAndCanvases) {
  auto frames = References("frame");
  ASSERT_EQ(frames.size(), 8u);
  for (const auto &r : frames) {
    SCOPED_TRACE(r[1] + " frame " + r[2]);
    TestArena test;
    std::string file = Fx(r[1]);
    WebPChunkIndex index;
    ASSERT_TRUE(WebP_ParseChunks(test.arena, AsStr8(file), &index));
    u32 i = (u32)std::stoul(r[2]);
    ASSERT_LT(i, index.frame_count);
    RasterImage frame;
    WebP_DecodeFrame(&frame, test.arena, AsStr8(file), &index.frames[i]);
    ASSERT_TRUE(Raster_ImageIsValid(&frame));
    EXPECT_EQ(frame.width, (u32)std::stoul(r[3]));
    EXPECT_EQ(frame.height, (u32)std::stoul(r[4]));
    EXPECT_EQ(Crc(frame), (u32)std::stoul(r[5], nullptr, 16));
  }
  auto anims = References("anim");
  ASSERT_EQ(anims.size(), 2u);
  for (const auto &r : anims) {
    SCOPED_TRACE(r[1]);
    TestArena test;
    RasterImage image = Decode(test.arena, Fx(r[1]));
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    ASSERT_EQ(image.frame_count, (u32)std::stoul(r[4]));
    std::string want = Fx(r[1].substr(0, r[1].size() - 5) + ".rgba");
    ASSERT_EQ(image.size, want.size());
    // Blends may round one step apart from the reference compositor's.
    for (u64 i = 0; i < image.size; i++) {
      ASSERT_LE(abs((int)image.pixels[i] - (u8)want[i]), 1) << "byte " << i;
    }
  }
}

}  // namespace webp_vp8_test
