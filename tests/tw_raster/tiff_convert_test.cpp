// TIFF pixel conversion: tifffile, ImageMagick and hand-written files of every depth, sample
// format and photometric against the conversion formulas applied to their raw samples in
// Python, and the single-value rules.
#include <gtest/gtest.h>

#include <cmath>

#include "tiff_test_support.h"
#include "tw_protocols/raster/tiff_convert.h"

namespace {

// The directory's raw samples as one interleaved buffer or one buffer per plane.
struct RawImage {
  std::vector<std::string> planes;
};

bool LoadRaw(Arena *arena, const std::string &bytes, TiffHeaderInfo *h, TiffIfd *ifd, RawImage *raw) {
  if (!tiff_test::ParseFirst(arena, bytes, h, ifd) || ifd->tiled) return false;
  u32 plane_count = ifd->planar_configuration == 2 ? ifd->samples_per_pixel : 1;
  u32 strips_per_plane = TIFF_StripCount(ifd);
  if (ifd->chunk_count != strips_per_plane * plane_count) return false;
  raw->planes.assign(plane_count, std::string());
  for (u32 i = 0; i < ifd->chunk_count; i++) {
    u64 size = TIFF_ChunkByteSize(ifd, i);
    std::string chunk(size, '\0');
    if (!Bytes_Has(tiff_test::AsStr8(bytes), ifd->chunk_offsets[i], ifd->chunk_byte_counts[i])) return false;
    if (!TIFF_DecompressChunk(ifd, (const u8 *)bytes.data() + ifd->chunk_offsets[i], ifd->chunk_byte_counts[i],
                              (u8 *)chunk.data(), size, tiff_test::ChunkRows(ifd, i))) {
      return false;
    }
    raw->planes[i / strips_per_plane] += chunk;
  }
  return true;
}

std::string Pixel(const u8 *p) {
  return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " " + std::to_string(p[3]);
}

}  // namespace

TEST(TiffConvert, FixturesMatchTheFormulas) {
  auto cases = tiff_test::Manifest("conversion.txt");
  ASSERT_GE(cases.size(), 30u);
  for (const auto &c : cases) {
    SCOPED_TRACE(c[0]);
    std::string bytes = tiff_test::Fixture(c[0]);
    std::string want = tiff_test::Fixture(c[0].substr(0, c[0].size() - 4) + ".rgba");
    raster_fixtures::TestArena test;
    TiffHeaderInfo h;
    TiffIfd ifd;
    RawImage raw;
    ASSERT_TRUE(LoadRaw(test.arena, bytes, &h, &ifd, &raw));
    ASSERT_EQ(ifd.width, std::stoul(c[1]));
    ASSERT_EQ(ifd.height, std::stoul(c[2]));
    ASSERT_EQ(want.size(), (size_t)ifd.width * ifd.height * 4);
    std::string got(want.size(), '\x77');
    if (ifd.planar_configuration == 2) {
      const u8 *planes[4] = {};
      for (size_t k = 0; k < raw.planes.size() && k < 4; k++) planes[k] = (const u8 *)raw.planes[k].data();
      for (u32 y = 0; y < ifd.height; y++) {
        for (u32 x = 0; x < ifd.width; x++) {
          TIFF_ConvertPixel(&ifd, h.little_endian, planes, x, y, (u8 *)got.data() + 4 * ((u64)y * ifd.width + x));
        }
      }
    } else {
      // In two bands, as lanes convert them.
      u32 middle = ifd.height / 2;
      TIFF_ConvertRows(&ifd, &h, (const u8 *)raw.planes[0].data(), (u8 *)got.data(), 0, middle);
      TIFF_ConvertRows(&ifd, &h, (const u8 *)raw.planes[0].data(), (u8 *)got.data(), middle, ifd.height);
    }
    for (size_t i = 0; i < want.size(); i += 4) {
      ASSERT_EQ(Pixel((const u8 *)got.data() + i), Pixel((const u8 *)want.data() + i))
          << "pixel (" << (i / 4) % ifd.width << ", " << (i / 4) / ifd.width << ")";
    }
  }
}

TEST(TiffConvert, SampleRules) {
  struct FloatCase {
    f32 v;
    u8 want;
  } floats[] = {{0.5f, 127}, {1.0f, 255}, {7.0f, 255}, {-0.5f, 0}, {NAN, 0}, {0.0f, 0}, {INFINITY, 255},
                {-INFINITY, 0}, {0.999f, 254}};
  for (const FloatCase &c : floats) EXPECT_EQ(TIFF_UnitToByte(c.v), c.want) << c.v;
  struct PackedCase {
    const char *what;
    std::vector<u8> row;
    u64 index;
    u32 bits;
    u8 want;
  } packed[] = {
      {"4-bit 15", {0x0F}, 1, 4, 255},
      {"4-bit 8", {0x80}, 0, 4, 136},
      {"2-bit 3", {0x03}, 3, 2, 255},
      {"1-bit", {0x40}, 1, 1, 255},
      {"3-bit 2: 2 x 255 / 7 truncated", {0b01000000}, 0, 3, 72},
      {"3-bit full scale", {0b11100000}, 0, 3, 255},
      {"5-bit 1", {0b00001000}, 0, 5, 8},
      {"6-bit full scale", {0b11111100}, 0, 6, 255},
      {"7-bit 64: 64 x 255 / 127 truncated", {0b10000000}, 0, 7, 128},
      {"12-bit: the top eight bits", {0xAB, 0xC0}, 0, 12, 0xAB},
      {"12-bit second sample", {0x00, 0x0F, 0xFF}, 1, 12, 0xFF},
      {"10-bit just below half", {0x7F, 0xC0}, 0, 10, 0x7F},
      {"20-bit: the top eight bits", {0x9F, 0xFF, 0xF0}, 0, 20, 0x9F},
      {"31-bit: the top eight bits", {0xFF, 0xFF, 0xFF, 0xFE}, 0, 31, 0xFF},
      {"16-bit: the first byte", {0x12, 0x34, 0x56, 0x78}, 1, 16, 0x56},
      {"0 bits", {0xFF}, 0, 0, 0},
      {"32 bits", {0xFF, 0xFF, 0xFF, 0xFF}, 0, 32, 0},
  };
  for (const PackedCase &c : packed) {
    // On the heap at its exact size, so a read past the sample's last byte shows.
    std::vector<u8> row = c.row;
    EXPECT_EQ(TIFF_ReadPackedSample(row.data(), c.index, c.bits), c.want) << c.what;
  }
}

TEST(TiffConvert, PhotometricRules) {
  TiffIfd ifd = {};
  ifd.samples_per_pixel = 4;
  for (u16 &b : ifd.bits_per_sample) b = 8;
  for (u16 &f : ifd.sample_format) f = 1;
  ifd.planar_configuration = 1;
  ifd.width = 1;
  ifd.height = 1;
  struct Case {
    const char *what;
    u16 photometric, samples;
    std::vector<u8> pixel;
    std::string want;
  } cases[] = {
      {"CMYK black", 5, 4, {0, 0, 0, 255}, "0 0 0 255"},
      {"CMYK cyan", 5, 4, {255, 0, 0, 0}, "0 255 255 255"},
      {"CMY without K (single-precision truncation)", 5, 3, {0, 128, 255}, "255 126 0 255"},
      {"YCbCr grey", 6, 3, {128, 128, 128}, "128 128 128 255"},
      {"YCbCr clamps", 6, 3, {255, 128, 255}, "255 165 255 255"},
      {"RGBA keeps the fourth sample", 2, 4, {1, 2, 3, 4}, "1 2 3 4"},
      {"unknown photometric", 8, 3, {1, 2, 3}, "0 0 0 255"},
      {"palette without a colour map", 3, 1, {0}, "0 0 0 255"},
  };
  for (const Case &c : cases) {
    ifd.photometric = c.photometric;
    ifd.samples_per_pixel = c.samples;
    ifd.bits_per_pixel = 8u * c.samples;
    std::vector<u8> pixel = c.pixel;
    const u8 *planes[4] = {pixel.data(), 0, 0, 0};
    u8 out[4];
    TIFF_ConvertPixel(&ifd, 1, planes, 0, 0, out);
    EXPECT_EQ(Pixel(out), c.want) << c.what;
  }
  // Planar YCbCr 4:2:0: chroma planes are read at (x / 2, y / 2).
  TiffIfd ycc = ifd;
  ycc.photometric = 6;
  ycc.samples_per_pixel = 3;
  ycc.planar_configuration = 2;
  ycc.width = 3;
  ycc.height = 3;
  ycc.ycbcr_subsampling_h = ycc.ycbcr_subsampling_v = 2;
  std::vector<u8> luma(9, 128), cb = {128, 128, 128, 255}, cr = {128, 128, 128, 255};
  const u8 *planes[4] = {luma.data(), cb.data(), cr.data(), 0};
  u8 out[4];
  TIFF_ConvertPixel(&ycc, 1, planes, 2, 2, out);
  EXPECT_EQ(Pixel(out), "255 0 255 255");
  TIFF_ConvertPixel(&ycc, 1, planes, 1, 1, out);
  EXPECT_EQ(Pixel(out), "128 128 128 255");
  // A missing plane reads as 0.
  planes[2] = 0;
  TIFF_ConvertPixel(&ycc, 1, planes, 0, 0, out);
  EXPECT_EQ(Pixel(out), "0 220 128 255");
  // Rows outside the image, or missing buffers, write nothing.
  u8 untouched[4] = {9, 9, 9, 9};
  TiffHeaderInfo header = {1, 1, 0, 0, 8};
  TIFF_ConvertRows(&ifd, &header, luma.data(), untouched, 0, 2);
  TIFF_ConvertRows(&ifd, &header, nullptr, untouched, 0, 1);
  TIFF_ConvertRows(&ifd, &header, luma.data(), untouched, 1, 1);
  EXPECT_EQ(Pixel(untouched), "9 9 9 9");
}
