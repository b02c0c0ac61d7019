// The TIFF encoder (byte layout, round trips through this decoder and through libtiff and
// Pillow) and Exif reading from TIFF-structured buffers against exiftool's values.
#include <gtest/gtest.h>

#include <cmath>

#include "tiff_test_support.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/tiff.h"

namespace {

using raster_fixtures::TestArena;
using tiff_test::AsStr8;

RasterImage MakeImage(Arena *arena, u32 width, u32 height) {
  RasterImage image = {};
  image.pixels = PushArray(arena, u8, (u64)width * height * 4);
  for (u64 i = 0; i < (u64)width * height * 4; i++) image.pixels[i] = (u8)(i * 37 + i / 7);
  image.size = (u64)width * height * 4;
  image.width = width;
  image.height = height;
  image.frame_count = 1;
  return image;
}

TEST(TiffEncode, OnePixelLayout) {
  TestArena test;
  RasterImage image = MakeImage(test.arena, 1, 1);
  RasterEncoded out;
  TIFF_Encode(&out, test.arena, &image, nullptr);
  ASSERT_EQ(out.size, 158u);
  EXPECT_EQ(out.format, (u32)RasterFormat_Tiff);
  std::string file((const char *)out.data, out.size);
  EXPECT_EQ(file.substr(0, 10), std::string("II\x2A\x00\x08\x00\x00\x00\x0B\x00", 10));
  // StripByteCounts (the ninth entry) is 4, ExtraSamples (the last) says unassociated alpha;
  // the pixel follows at 154.
  EXPECT_EQ(file.substr(10 + 8 * 12, 12), std::string("\x17\x01\x04\x00\x01\x00\x00\x00\x04\x00\x00\x00", 12));
  EXPECT_EQ(file.substr(10 + 10 * 12, 12), std::string("\x52\x01\x03\x00\x01\x00\x00\x00\x02\x00\x00\x00", 12));
  EXPECT_EQ(file.substr(146, 8), std::string("\x08\x00\x08\x00\x08\x00\x08\x00", 8));
  EXPECT_EQ(memcmp(out.data + 154, image.pixels, 4), 0);
  // Too few bytes for the size, or no pixels: nothing.
  image.size = 3;
  TIFF_Encode(&out, test.arena, &image, nullptr);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.size, 0u);
  image.size = 4;
  image.width = 0x80000000u;
  TIFF_Encode(&out, test.arena, &image, nullptr);
  EXPECT_EQ(out.size, 0u);
}

TEST(TiffEncode, RoundTripsThroughThisDecoderAndOutsideReaders) {
  TestArena test;
  bool tools = raster_fixtures::ToolInstalled("tiff2rgba") && raster_fixtures::ToolInstalled("tiffinfo");
  for (u32 compression : {0u, 1u}) {
    SCOPED_TRACE(compression ? "deflate" : "none");
    RasterImage image = MakeImage(test.arena, 23, 9);
    RasterEncodeOptions options = {};
    options.compression = compression;
    RasterEncoded out;
    TIFF_Encode(&out, test.arena, &image, &options);
    ASSERT_NE(out.data, nullptr);
    if (compression) {
      EXPECT_LT(out.size, 154u + 23 * 9 * 4 + 64);
    }
    std::string file((const char *)out.data, out.size);
    RasterImage back;
    TIFF_Decode(&back, test.arena, AsStr8(file));
    ASSERT_TRUE(Raster_ImageIsValid(&back));
    EXPECT_EQ(memcmp(back.pixels, image.pixels, image.size), 0) << "alpha included";
    if (!tools) continue;
    std::string path = raster_fixtures::WriteTempFile(file, ".tif");
    ASSERT_FALSE(path.empty());
    // libtiff reads the fourth sample as unassociated alpha and has nothing to warn about.
    std::string info = raster_fixtures::CommandOutput("tiffinfo -D '" + path + "' 2>&1");
    EXPECT_NE(info.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info;
    EXPECT_EQ(info.find("arning"), std::string::npos) << info;
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    EXPECT_NE(info.find(compression ? "AdobeDeflate" : "Compression Scheme: None"), std::string::npos) << info;
    // tiff2rgba premultiplies unassociated alpha, (v x a + 127) / 255, and keeps the alpha.
    std::string rgba_path = path + ".rgba.tif";
    ASSERT_EQ(system(("tiff2rgba -c none '" + path + "' '" + rgba_path + "' 2>/dev/null").c_str()), 0);
    std::string dump = raster_fixtures::ReadWholeFile(rgba_path);
    TiffHeaderInfo header;
    TiffIfd ifd;
    ASSERT_TRUE(tiff_test::ParseFirst(test.arena, dump, &header, &ifd));
    ASSERT_EQ(ifd.chunk_count, 1u);
    ASSERT_TRUE(Bytes_Has(AsStr8(dump), ifd.chunk_offsets[0], image.size));
    const u8 *lib = (const u8 *)dump.data() + ifd.chunk_offsets[0];
    for (u64 i = 0; i < image.size; i++) {
      u32 alpha = image.pixels[i | 3];
      u32 want = i % 4 == 3 ? alpha : (image.pixels[i] * alpha + 127) / 255;
      ASSERT_EQ(lib[i], want) << "byte " << i;
    }
    std::string pil = raster_fixtures::CommandOutput(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "sys.stdout.buffer.write(im.convert('RGBA').tobytes())\" '" + path + "' 2>/dev/null");
    ASSERT_EQ(pil.size(), image.size);
    EXPECT_EQ(memcmp(pil.data(), image.pixels, image.size), 0) << "Pillow, alpha included";
    if (raster_fixtures::ToolInstalled("convert")) {
      std::string alpha = raster_fixtures::CommandOutput("convert '" + path + "' -alpha extract -depth 8 gray:- 2>/dev/null");
      ASSERT_EQ(alpha.size(), image.size / 4);
      for (u64 i = 0; i < alpha.size(); i++) ASSERT_EQ((u8)alpha[i], image.pixels[4 * i + 3]) << "ImageMagick alpha " << i;
    }
    remove(path.c_str());
    remove(rgba_path.c_str());
  }
}

TEST(TiffExif, FieldsMatchExiftool) {
  TestArena test;
  std::string file = tiff_test::Fixture("e_exif.tif");
  auto lines = tiff_test::Manifest("exif.txt");
  ASSERT_EQ(lines.size(), 10u);
  auto joined = [&](size_t i) {
    std::string s;
    for (const std::string &w : lines[i]) s += (s.empty() ? "" : " ") + w;
    return s;
  };
  // As a whole file, behind 12 bytes of a camera maker's header, and through the decoder.
  std::string shifted = std::string("FUJIFILMCCD-") + file;
  for (int form = 0; form < 3; form++) {
    SCOPED_TRACE(form);
    ImageMetadata *m = nullptr;
    RasterImage image;
    if (form == 2) {
      TIFF_Decode(&image, test.arena, AsStr8(file));
      m = image.metadata;
    } else {
      m = TIFF_ReadExif(test.arena, AsStr8(form == 0 ? file : shifted));
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string((const char *)m->make.str, m->make.size), joined(0));
    EXPECT_EQ(std::string((const char *)m->model.str, m->model.size), joined(1));
    EXPECT_EQ(std::string((const char *)m->date_time_original.str, m->date_time_original.size), joined(2));
    EXPECT_EQ(m->iso, std::stoul(joined(3)));
    EXPECT_NEAR(m->exposure_time, std::stod(joined(4)), 1e-6);
    EXPECT_NEAR(m->f_number, std::stod(joined(5)), 1e-4);
    EXPECT_NEAR(m->focal_length, std::stod(joined(6)), 1e-4);
    EXPECT_EQ(m->orientation, std::stoul(joined(7)));
    EXPECT_NEAR(m->latitude, std::stod(joined(8)), 1e-4);
    EXPECT_NEAR(m->longitude, std::stod(joined(9)), 1e-4);
  }
  // BigTIFF, no arena, or too few bytes: no record.
  EXPECT_EQ(TIFF_ReadExif(test.arena, AsStr8(tiff_test::Fixture("s_big.tif"))), nullptr);
  EXPECT_EQ(TIFF_ReadExif(nullptr, AsStr8(file)), nullptr);
  EXPECT_EQ(TIFF_ReadExif(test.arena, AsStr8(file.substr(0, 7))), nullptr);
}

}  // namespace
