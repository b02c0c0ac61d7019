// The baseline JPEG encoder: its header bytes, its quantisation tables against cjpeg's, the
// quality of djpeg's decode of its files over a table of sizes, qualities and chroma modes, the
// block coder's run and end-of-block rules read back through the decoder, and the growing
// writer.
#include <math.h>

#include <algorithm>
#include <vector>

#include "jpeg_test_files.h"
#include "raster_fixtures.h"
#include "tw_protocols/raster/jpeg_bits.h"
#include "tw_protocols/raster/jpeg_encoder.h"

namespace jpeg_encode_test {
using jpeg_test::Bytes8;
using jpeg_test::TestArena;
using raster_fixtures::CommandOutput;
using raster_fixtures::ToolInstalled;
using raster_fixtures::WriteTempFile;

struct Rgba {
  u32 width = 0;
  u32 height = 0;
  std::string pixels;
  RasterImage Image() const {
    RasterImage image = {};
    image.pixels = (u8 *)pixels.data();
    image.size = pixels.size();
    image.width = width;
    image.height = height;
    image.channels = 4;
    image.frame_count = 1;
    return image;
  }
};

// Deterministic pseudo-random bytes.
struct Lcg {
  u64 state;
  u32 Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (u32)(state >> 33);
  }
};

// Photo-like content: smooth colour fields, a little texture and a few hard edges.
Rgba PhotoLike(u32 width, u32 height, u32 seed) {
  Rgba image;
  image.width = width;
  image.height = height;
  image.pixels.resize((size_t)width * height * 4);
  Lcg lcg{seed};
  for (u32 y = 0; y < height; y++) {
    for (u32 x = 0; x < width; x++) {
      double fx = (double)x / Max(width, 1u), fy = (double)y / Max(height, 1u);
      double r = 128 + 90 * sin(6.0 * fx + 2.0 * fy + seed);
      double g = 120 + 80 * cos(4.0 * fy - 3.0 * fx);
      double b = 100 + 70 * sin(9.0 * fx * fy + 1.0);
      if (x > width / 5 && x < width / 2 && y > height / 6 && y < height / 2) r = g = b = 235;
      double noise = (double)(lcg.Next() % 9) - 4.0;
      u8 *p = (u8 *)&image.pixels[((size_t)y * width + x) * 4];
      p[0] = (u8)fmin(255, fmax(0, r + noise));
      p[1] = (u8)fmin(255, fmax(0, g + noise));
      p[2] = (u8)fmin(255, fmax(0, b + noise));
      p[3] = (u8)(x * 7 + y);  // alpha varies; the encoder ignores it
    }
  }
  return image;
}

// Uniform noise, or with `binary` every channel 0 or 255 (the most energy a block can hold).
Rgba Noise(u32 width, u32 height, u32 seed, bool binary = false) {
  Rgba image;
  image.width = width;
  image.height = height;
  image.pixels.resize((size_t)width * height * 4);
  Lcg lcg{seed};
  for (char &c : image.pixels) c = binary ? (char)((lcg.Next() >> 9) & 1 ? 255 : 0) : (char)(lcg.Next() >> 7);
  return image;
}

std::string Encode(Arena *arena, const Rgba &image, u32 quality, u32 chroma) {
  RasterImage source = image.Image();
  RasterEncodeOptions options = {};
  options.quality = quality;
  options.chroma = chroma;
  RasterEncoded encoded;
  memset(&encoded, 0xAB, sizeof(encoded));
  JPEG_Encode(&encoded, arena, &source, &options);
  if (!encoded.data) {
    EXPECT_EQ(encoded.size, 0u);
    EXPECT_EQ(encoded.format, 0u);
    return std::string();
  }
  EXPECT_EQ(encoded.format, (u32)RasterFormat_Jpeg);
  return std::string((const char *)encoded.data, encoded.size);
}

// djpeg's RGB decode of a JPEG file (binary PPM parsed), empty on failure.
std::string Djpeg(const std::string &jpeg, u32 *width, u32 *height) {
  std::string path = WriteTempFile(jpeg, ".jpg");
  std::string ppm = CommandOutput("djpeg -dct int -ppm '" + path + "' 2>/dev/null");
  unlink(path.c_str());
  unsigned w = 0, h = 0, maxval = 0;
  int consumed = 0;
  if (sscanf(ppm.c_str(), "P6 %u %u %u%n", &w, &h, &maxval, &consumed) != 3 || maxval != 255) return std::string();
  std::string rgb = ppm.substr((size_t)consumed + 1);
  if (rgb.size() != (size_t)w * h * 3) return std::string();
  *width = w;
  *height = h;
  return rgb;
}

double Psnr(const Rgba &source, const std::string &rgb) {
  double sum = 0;
  u64 count = (u64)source.width * source.height;
  for (u64 i = 0; i < count; i++) {
    for (u32 c = 0; c < 3; c++) {
      double d = (double)(u8)source.pixels[4 * i + c] - (double)(u8)rgb[3 * i + c];
      sum += d * d;
    }
  }
  double mse = sum / (double)(count * 3);
  return mse == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 / mse);
}

// The DQT payload (both tables) of a JPEG file.
std::string Dqt(const std::string &file) {
  std::string out;
  size_t pos = 2;
  while (pos + 4 <= file.size() && (u8)file[pos] == 0xFF && (u8)file[pos + 1] != 0xDA) {
    size_t length = ((u8)file[pos + 2] << 8) | (u8)file[pos + 3];
    if ((u8)file[pos + 1] == 0xDB) out += file.substr(pos + 4, length - 2);
    pos += 2 + length;
  }
  return out;
}

TEST(JpegEncode, HeaderLayoutForBothChromaModes) {
  TestArena arena;
  Rgba image = PhotoLike(17, 9, 1);
  for (u32 chroma : {1u, 2u}) {
    std::string file = Encode(arena.arena, image, 75, chroma);
    ASSERT_GT(file.size(), 624u);
    std::string expected = "\xFF\xD8\xFF\xDB";
    expected += std::string("\x00\x84\x00", 3);
    u16 quant[2][64];
    JPEG_ScaleQuantTable(jpeg_base_quant_luma, 75, quant[0]);
    JPEG_ScaleQuantTable(jpeg_base_quant_chroma, 75, quant[1]);
    for (u32 k = 0; k < 64; k++) expected += (char)quant[0][jpeg_zigzag_to_natural[k]];
    expected += '\x01';
    for (u32 k = 0; k < 64; k++) expected += (char)quant[1][jpeg_zigzag_to_natural[k]];
    expected += std::string("\xFF\xC0\x00\x11\x08\x00\x09\x00\x11\x03\x01", 11);
    expected += chroma == 1 ? '\x11' : '\x22';
    expected += std::string("\x00\x02\x11\x01\x03\x11\x01", 7);
    expected += std::string("\xFF\xC4\x01\xA2", 4);
    const u8 *counts[4] = {jpeg_default_dc_luma_counts, jpeg_default_ac_luma_counts, jpeg_default_dc_chroma_counts,
                           jpeg_default_ac_chroma_counts};
    const u8 *symbols[4] = {jpeg_default_dc_luma_symbols, jpeg_default_ac_luma_symbols,
                            jpeg_default_dc_chroma_symbols, jpeg_default_ac_chroma_symbols};
    const char classes[4] = {0x00, 0x10, 0x01, 0x11};
    for (u32 t = 0; t < 4; t++) {
      expected += classes[t];
      expected += std::string((const char *)counts[t], 16);
      expected += std::string((const char *)symbols[t], (t & 1) ? 162 : 12);
    }
    expected += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
    EXPECT_EQ(file.substr(0, expected.size()), expected) << "chroma " << chroma;
    EXPECT_EQ(file.substr(file.size() - 2), "\xFF\xD9");
  }
}

TEST(JpegEncode, QuantisationTablesMatchCjpeg) {
  if (!ToolInstalled("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
  TestArena arena;
  Rgba image = PhotoLike(16, 16, 2);
  std::string ppm = "P6 16 16 255\n";
  for (size_t i = 0; i < image.pixels.size(); i += 4) ppm += image.pixels.substr(i, 3);
  std::string ppm_path = WriteTempFile(ppm, ".ppm");
  for (u32 quality : {1u, 10u, 50u, 75u, 95u, 100u}) {
    std::string theirs = CommandOutput("cjpeg -baseline -quality " + std::to_string(quality) + " '" + ppm_path + "'");
    std::string ours = Encode(arena.arena, image, quality, 2);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(Dqt(ours), Dqt(theirs)) << "quality " << quality;
  }
  unlink(ppm_path.c_str());
  // Quality 0 is 95 and quality above 100 is 100; quality 1 gives every entry 255.
  EXPECT_EQ(Encode(arena.arena, image, 0, 2), Encode(arena.arena, image, 95, 2));
  EXPECT_EQ(Encode(arena.arena, image, 150, 1), Encode(arena.arena, image, 100, 1));
  std::string q1 = Dqt(Encode(arena.arena, image, 1, 2));
  for (size_t i = 0; i < q1.size(); i++) {
    if (i % 65) {
      EXPECT_EQ((u8)q1[i], 255) << i;
    }
  }
  JPEG_InitQuality95Tables();
  EXPECT_EQ(jpeg_quality95_quant[0][0], 2);
  EXPECT_EQ(jpeg_quality95_quant[1][63], 10);
}

TEST(JpegEncode, DjpegDecodesAboveQualityFloors) {
  if (!ToolInstalled("djpeg")) GTEST_SKIP() << "djpeg is not installed";
  TestArena arena;
  struct Size {
    u32 width, height;
  } sizes[] = {{1, 1}, {17, 9}, {333, 217}, {1024, 768}};
  // PSNR floors (dB) of the photo-like source by quality, for 4:4:4 and 4:2:0, below about a
  // dB under what the encoder reaches. The small images squeeze their colour fields into a few
  // blocks of fine detail.
  struct Floor {
    u32 quality;
    double small_full, small_half, full, half;
  } floors[] = {{10, 22, 18, 30, 29}, {50, 28, 24, 36, 35}, {75, 30, 26, 37, 37}, {95, 37, 29, 40, 40},
                {100, 42, 29.5, 45, 44}};
  for (const Size &size : sizes) {
    Rgba image = PhotoLike(size.width, size.height, size.width);
    bool small = size.width < 64;
    for (const Floor &floor : floors) {
      for (u32 chroma : {1u, 2u}) {
        TempArena temp = TempArenaBegin(arena.arena);
        std::string file = Encode(arena.arena, image, floor.quality, chroma);
        u32 w = 0, h = 0;
        std::string rgb = Djpeg(file, &w, &h);
        std::string what = std::to_string(size.width) + "x" + std::to_string(size.height) + " q" +
                           std::to_string(floor.quality) + (chroma == 1 ? " 4:4:4" : " 4:2:0");
        ASSERT_EQ(w, size.width) << what;
        ASSERT_EQ(h, size.height) << what;
        double psnr = Psnr(image, rgb);
        double wanted = chroma == 1 ? (small ? floor.small_full : floor.full) : (small ? floor.small_half : floor.half);
        EXPECT_GE(psnr, wanted) << what;
        printf("  %-22s %7zu bytes  %.2f dB\n", what.c_str(), file.size(), psnr);
        TempArenaEnd(temp);
      }
    }
  }
}

TEST(JpegEncode, AlphaIgnoredShortPixelsRefused) {
  TestArena arena;
  Rgba image = PhotoLike(33, 20, 3);
  Rgba opaque = image;
  for (size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = (char)255;
  EXPECT_EQ(Encode(arena.arena, image, 80, 2), Encode(arena.arena, opaque, 80, 2));
  EXPECT_EQ(Encode(arena.arena, image, 80, 1), Encode(arena.arena, opaque, 80, 1));
  RasterImage source = image.Image();
  RasterEncodeOptions options = {};
  struct Bad {
    const char *what;
    RasterImage image;
  } bad[] = {
      {"short pixel data", source},
      {"no pixels", source},
      {"zero width", source},
      {"negative height", source},
  };
  bad[0].image.size -= 1;
  bad[1].image.pixels = 0;
  bad[2].image.width = 0;
  bad[3].image.height = (u32)-5;
  for (const Bad &b : bad) {
    RasterEncoded encoded;
    memset(&encoded, 0xAB, sizeof(encoded));
    JPEG_Encode(&encoded, arena.arena, &b.image, &options);
    EXPECT_EQ(encoded.data, nullptr) << b.what;
    EXPECT_EQ(encoded.size, 0u) << b.what;
    EXPECT_EQ(encoded.format, 0u) << b.what;
  }
}

// Noise of the most energy a block can hold (every channel 0 or 255) at quality 100 encodes and
// decodes. It stays under the writer's first estimate (about 315 of 576 bytes per 4:4:4 MCU), so
// the growth itself is shown by the writer tests below with a small buffer.
TEST(JpegEncode, NoiseAtQuality100Decodes) {
  TestArena arena;
  for (u32 chroma : {1u, 2u}) {
    Rgba image = Noise(64, 48, 9 + chroma, true);
    std::string file = Encode(arena.arena, image, 100, chroma);
    u64 mcus = chroma == 1 ? 8 * 6 : 4 * 3;
    printf("  chroma %u: %.1f bytes per MCU\n", chroma, (double)file.size() / (double)mcus);
    RasterImage decoded;
    JPEG_Decode(&decoded, arena.arena, Bytes8(file));
    ASSERT_TRUE(Raster_ImageIsValid(&decoded));
    EXPECT_EQ(decoded.width, 64u);
    if (ToolInstalled("djpeg")) {
      u32 w = 0, h = 0;
      std::string rgb = Djpeg(file, &w, &h);
      ASSERT_EQ(w, 64u);
      if (chroma == 1) {
        EXPECT_GE(Psnr(image, rgb), 38.0);
      }
    }
  }
}

// Blocks coded one after another and read back by the decoder's own block reader: an all-zero
// AC block (DC and EOB only), a last coefficient at zigzag 63 (no EOB), a run of 20 zeros (ZRL
// then a run of 4) and extreme values.
TEST(JpegEncode, BlockCodingReadsBack) {
  JPEG_InitBitCountTables();
  JpegDecoder *decoder = (JpegDecoder *)calloc(1, sizeof(JpegDecoder));
  JPEG_InstallDefaultHuffman(decoder);
  i16 blocks[5][64] = {};
  blocks[0][0] = 5;
  blocks[1][0] = -3;
  blocks[1][63] = 1;
  blocks[2][0] = -3;
  blocks[2][21] = -7;
  blocks[2][22] = 2;
  for (u32 k = 0; k < 64; k++) blocks[3][k] = (i16)((k & 1) ? -1023 : 1023);
  blocks[3][0] = -1024;
  blocks[4][0] = 1016;
  blocks[4][1] = -1;
  std::vector<u8> buffer(8);
  JpegEncodeBits writer;
  JPEG_EncodeBitsInit(&writer, buffer.data(), buffer.size(), 0);
  Arena *arena = ArenaAllocDefault();
  writer.arena = arena;  // the tiny buffer has to grow
  i32 predictor = 0;
  i16 copy[5][64];
  memcpy(copy, blocks, sizeof(blocks));
  for (auto &block : copy) JPEG_EncodeBlocks(&writer, &decoder->dc_tables[0], &decoder->ac_tables[0], &predictor, block);
  JPEG_EncodeBitsFinish(&writer);
  ASSERT_FALSE(writer.failed);
  JpegBitReader reader = {};
  reader.data = writer.start;
  reader.size = (u64)(writer.out - writer.start);
  JpegComponent component = {};
  for (u32 b = 0; b < 5; b++) {
    i32 coefficients[64] = {};  // the reader fills only the nonzero positions
    ASSERT_TRUE(JPEG_DecodeBlockSequential(decoder, &reader, &component, coefficients)) << "block " << b;
    for (u32 k = 0; k < 64; k++) {
      EXPECT_EQ(coefficients[jpeg_zigzag_to_natural[k]], blocks[b][k]) << "block " << b << " zigzag " << k;
    }
  }
  // An all-zero block after a zero prediction is DC category 0 ("00") and EOB ("1010"), padded
  // with 1 bits.
  JpegEncodeBits small;
  u8 bytes[32];
  JPEG_EncodeBitsInit(&small, bytes, sizeof(bytes), 0);
  i16 zero[64] = {};
  predictor = 0;
  JPEG_EncodeBlocks(&small, &decoder->dc_tables[0], &decoder->ac_tables[0], &predictor, zero);
  JPEG_EncodeBitsFinish(&small);
  ASSERT_EQ(small.out - bytes, 1);
  EXPECT_EQ(bytes[0], 0x2B);
  // A disabled writer codes nothing.
  JPEG_EncodeBitsInit(&small, bytes, sizeof(bytes), 0);
  small.enabled = 0;
  JPEG_EncodeBlocks(&small, &decoder->dc_tables[0], &decoder->ac_tables[0], &predictor, zero);
  EXPECT_EQ(small.free_bits, 64);
  ArenaRelease(arena);
  free(decoder);
}

TEST(JpegEncode, WriterStuffsFFBytesAndFailsWithoutRoom) {
  u8 bytes[64];
  JpegEncodeBits w;
  JPEG_EncodeBitsInit(&w, bytes, sizeof(bytes), 0);
  JPEG_EncodeBitsPut(&w, 0x12FF34u, 24);
  JPEG_EncodeBitsPut(&w, 0x56789ABCu, 32);
  JPEG_EncodeBitsPut(&w, 0xFFu, 8);  // completes the word
  JPEG_EncodeBitsPut(&w, 0x1u, 1);
  JPEG_EncodeBitsFinish(&w);
  const u8 expected[] = {0x12, 0xFF, 0x00, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0x00, 0xFF, 0x00};
  ASSERT_EQ((size_t)(w.out - bytes), sizeof(expected));
  EXPECT_EQ(memcmp(bytes, expected, sizeof(expected)), 0);
  // Without an arena to grow into, running out of room fails instead of writing past the end.
  JPEG_EncodeBitsInit(&w, bytes, 20, 0);
  for (u32 i = 0; i < 8; i++) JPEG_EncodeBitsPut(&w, 0xFFFFFFFFu, 32);
  EXPECT_TRUE(w.failed);
  EXPECT_LE(w.out, bytes + 20);
}

// The wide conversion and chroma averaging give the one-pixel formulas; padding repeats the last
// column and row (a 37-pixel row padded to 48 columns and 3 rows to 16).
TEST(JpegEncode, ConversionAndChromaAveraging) {
  Rgba image = Noise(37, 3, 5);
  const i32 pw = 48, ph = 16;
  std::vector<i8> y(pw * ph), cb(pw * ph), cr(pw * ph);
  JPEG_RgbaToYcc((const u8 *)image.pixels.data(), 37, 3, pw, ph, y.data(), cb.data(), cr.data());
  for (i32 r = 0; r < ph; r++) {
    for (i32 x = 0; x < pw; x++) {
      const u8 *p = (const u8 *)image.pixels.data() + ((u64)std::min(r, 2) * 37 + std::min(x, 36)) * 4;
      i32 R = p[0], G = p[1], B = p[2];
      i32 want_y = ((19595 * R + 38470 * G + 7471 * B) >> 16) - 128;
      i32 want_cb = std::clamp((-11059 * R - 21709 * G + 32768 * B) >> 16, -128, 127);
      i32 want_cr = std::clamp((32768 * R - 27439 * G - 5329 * B) >> 16, -128, 127);
      ASSERT_EQ(y[r * pw + x], want_y) << x << "," << r;
      ASSERT_EQ(cb[r * pw + x], want_cb) << x << "," << r;
      ASSERT_EQ(cr[r * pw + x], want_cr) << x << "," << r;
    }
  }
  f32 divisors[64];
  u16 quant[64];
  JPEG_ScaleQuantTable(jpeg_base_quant_chroma, 100, quant);
  JPEG_BuildFdctDivisors(quant, divisors);
  i16 got_cb[64], got_cr[64], want[64];
  JPEG_EncodeChroma420(cb.data(), cr.data(), pw, 16, 0, divisors, got_cb, got_cr);
  const std::vector<i8> *planes[2] = {&cb, &cr};
  const i16 *got[2] = {got_cb, got_cr};
  for (u32 p = 0; p < 2; p++) {
    alignas(32) f32 block[64];
    for (i32 r = 0; r < 8; r++) {
      for (i32 x = 0; x < 8; x++) {
        const i8 *a = planes[p]->data() + (2 * r) * pw + 16 + 2 * x;
        block[8 * r + x] = (f32)((a[0] + a[1] + a[pw] + a[pw + 1] + 2) >> 2);
      }
    }
    JPEG_ForwardDctQuantize(block, divisors, want);
    EXPECT_EQ(memcmp(got[p], want, sizeof(want)), 0) << "plane " << p;
  }
}

// A 1 x 1 image is one MCU of its pixel; random images of random sizes encode into files the
// decoder reads at their size.
TEST(JpegEncode, RandomImagesEncode) {
  TestArena arena;
  Lcg lcg{77};
  for (u32 i = 0; i < 40; i++) {
    TempArena temp = TempArenaBegin(arena.arena);
    u32 width = 1 + lcg.Next() % 70, height = 1 + lcg.Next() % 50;
    Rgba image = (i & 1) ? Noise(width, height, i) : PhotoLike(width, height, i);
    u32 quality = lcg.Next() % 120;
    u32 chroma = 1 + (i & 1);
    std::string file = Encode(arena.arena, image, quality, chroma);
    RasterImage decoded;
    JPEG_Decode(&decoded, arena.arena, Bytes8(file));
    ASSERT_TRUE(Raster_ImageIsValid(&decoded)) << width << "x" << height << " q" << quality;
    EXPECT_EQ(decoded.width, width);
    EXPECT_EQ(decoded.height, height);
    TempArenaEnd(temp);
  }
  Rgba one;
  one.width = one.height = 1;
  one.pixels = std::string("\x20\x80\xE0\xFF", 4);
  std::string file = Encode(arena.arena, one, 90, 1);
  RasterImage decoded;
  JPEG_Decode(&decoded, arena.arena, Bytes8(file));
  ASSERT_TRUE(Raster_ImageIsValid(&decoded));
  for (u32 c = 0; c < 3; c++) EXPECT_NEAR(decoded.pixels[c], (u8)one.pixels[c], 3) << c;
}

}  // namespace jpeg_encode_test
