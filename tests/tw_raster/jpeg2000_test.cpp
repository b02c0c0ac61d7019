// JPEG 2000: opj_compress and ImageMagick fixtures equal to opj_decompress's samples mapped to
// RGBA8; the refusals and the step they stop at; the memory stream's callbacks; the conversion's
// mapping and checks on hand-made library images; damaged copies of every fixture.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "raster_fixtures.h"
#include "tw_base/checksum.h"
#include "tw_protocols/raster/jpeg2000.h"

namespace jpeg2000_test {

using namespace raster_fixtures;

std::string Fx(const std::string &name) { return Fixture("jpeg2000", name); }

// reference.txt: NAME WIDTH HEIGHT CHANNELS CRC32, or NAME refused.
std::vector<std::vector<std::string>> References() {
  std::istringstream in(Fx("reference.txt"));
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; parts >> f;) fields.push_back(f);
    if (!fields.empty()) lines.push_back(fields);
  }
  return lines;
}

struct Decoded {
  RasterImage image;
  Jp2Status status;
};

Decoded Decode(Arena *arena, const std::string &bytes) {
  Decoded d;
  memset(&d.image, 0xAB, sizeof(d.image));
  d.status = JP2_DecodeWithStatus(&d.image, arena, AsStr8(bytes));
  return d;
}

void ExpectZeroed(const RasterImage &image) {
  RasterImage zero = {};
  EXPECT_EQ(memcmp(&image, &zero, sizeof(zero)), 0);
}

////////////////////////////////
// Fixtures against the reference decoder

TEST(Jpeg2000Decode, FixturesMatchOpjDecompress) {
  auto refs = References();
  ASSERT_EQ(refs.size(), 29u);
  for (const auto &r : refs) {
    SCOPED_TRACE(r[0]);
    TestArena test;
    Decoded d = Decode(test.arena, Fx(r[0]));
    if (r[1] == "refused") {
      EXPECT_NE(d.status, Jp2Status_Ok);
      ExpectZeroed(d.image);
      continue;
    }
    ASSERT_EQ(d.status, Jp2Status_Ok);
    ASSERT_TRUE(Raster_ImageIsValid(&d.image));
    EXPECT_EQ(d.image.width, (u32)std::stoul(r[1]));
    EXPECT_EQ(d.image.height, (u32)std::stoul(r[2]));
    EXPECT_EQ(d.image.channels, (u8)std::stoul(r[3]));
    EXPECT_EQ(d.image.format, (u32)RasterFormat_Jp2);
    EXPECT_EQ(d.image.frame_count, 1u);
    ASSERT_EQ(d.image.size, (u64)d.image.width * d.image.height * 4);
    if (r[0] == "sycc.jp2") continue;  // rounded differently from opj_decompress: below
    EXPECT_EQ(Crc32Update(0, d.image.pixels, d.image.size), (u32)std::stoul(r[4], nullptr, 16));
  }
}

TEST(Jpeg2000Decode, Jp2AndItsCodestreamGiveTheSamePixels) {
  for (const char *stem : {"gray8", "rgb8", "gray12", "rgb12", "gray16", "rgb16", "rgba8"}) {
    SCOPED_TRACE(stem);
    TestArena test;
    Decoded boxed = Decode(test.arena, Fx(std::string(stem) + ".jp2"));
    Decoded bare = Decode(test.arena, Fx(std::string(stem) + ".j2k"));
    ASSERT_EQ(boxed.status, Jp2Status_Ok);
    ASSERT_EQ(bare.status, Jp2Status_Ok);
    ASSERT_EQ(boxed.image.size, bare.image.size);
    EXPECT_EQ(memcmp(boxed.image.pixels, bare.image.pixels, boxed.image.size), 0);
    EXPECT_EQ(boxed.image.channels, bare.image.channels);
  }
}

// The file holds full-range YCbCr; the decoder shows RGB within a step of opj_decompress (which
// truncates where this rounds).
TEST(Jpeg2000Decode, SyccIsShownAsRgb) {
  TestArena test;
  Decoded d = Decode(test.arena, Fx("sycc.jp2"));
  ASSERT_EQ(d.status, Jp2Status_Ok);
  std::string want = Fx("sycc.rgba");
  ASSERT_EQ(want.size(), d.image.size);
  int worst = 0;
  for (u64 i = 0; i < d.image.size; i++) worst = std::max(worst, abs((int)d.image.pixels[i] - (u8)want[i]));
  EXPECT_LE(worst, 1);
}

// rgb8.jp2 with bit 20 of its codestream's Ysiz set: a few hundred bytes claiming a huge image.
std::string TallJp2() {
  std::string file = Fx("rgb8.jp2");
  size_t codestream = file.find("jp2c") + 4;
  EXPECT_EQ(file.substr(codestream, 4), "\xFF\x4F\xFF\x51");
  file[codestream + 13] = (char)(file[codestream + 13] | 0x10);
  return file;
}

TEST(Jpeg2000Decode, RefusalsStopAtTheirStep) {
  struct Case {
    const char *what;
    std::string bytes;
    Jp2Status status;
  } cases[] = {
      {"empty", "", Jp2Status_NotJpeg2000},
      {"one byte", "\xFF", Jp2Status_NotJpeg2000},
      {"JPEG", Fixture("jpeg", "b420.jpg"), Jp2Status_NotJpeg2000},
      {"JPEG start only", "\xFF\xD8\xFF\xE0", Jp2Status_NotJpeg2000},
      {"signature box too short", std::string("\0\0\0\x0CjP  ", 8), Jp2Status_NotJpeg2000},
      {"SOC alone", "\xFF\x4F", Jp2Status_Header},
      {"JP2 signature alone", std::string("\0\0\0\x0CjP  \r\n\x87\n", 12), Jp2Status_Header},
      // Beyond the side limit: refused after the header, before any tile is decoded.
      {"20000 x 100", Fx("wide_20000x100.j2k"), Jp2Status_Limits},
      {"subsampled -s 2,2", Fx("subsampled.j2k"), Jp2Status_Components},
      {"smaller chroma components", Fx("small_chroma.j2k"), Jp2Status_Components},
      {"JP2 claiming 23 x 1048593", TallJp2(), Jp2Status_Limits},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestArena test;
    Decoded d = Decode(test.arena, c.bytes);
    EXPECT_EQ(d.status, c.status);
    ExpectZeroed(d.image);
  }
}

TEST(Jpeg2000Decode, PixelLimitsApplyToTheHeaderSize) {
  RasterPixelLimits saved = Raster_PixelLimits;
  std::string file = Fx("tiles.jp2");  // 29 x 21
  struct Case {
    RasterPixelLimits limits;
    Jp2Status status;
  } cases[] = {
      {{28, 0, 0}, Jp2Status_Limits},
      {{29, 0, 0}, Jp2Status_Ok},
      {{0, 29 * 21 - 1, 0}, Jp2Status_Limits},
      // The byte limit counts the whole working set: the RGBA output and the library's two
      // 32-bit copies of each of the three components.
      {{0, 0, 29 * 21 * (4 + 3 * 8)}, Jp2Status_Ok},
      {{0, 0, 29 * 21 * (4 + 3 * 8) - 1}, Jp2Status_Limits},
  };
  for (const Case &c : cases) {
    Raster_PixelLimits = c.limits;
    TestArena test;
    EXPECT_EQ(Decode(test.arena, file).status, c.status);
  }
  Raster_PixelLimits = saved;
}

TEST(Jpeg2000Decode, DispatchRoutesFormat27) {
  TestArena test;
  std::string file = Fx("rgb8.jp2");
  RasterImage image;
  Raster_Decode(&image, test.arena, RasterFormat_Jp2, AsStr8(file));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.width, 23u);
  EXPECT_EQ(image.format, (u32)RasterFormat_Jp2);
}

// Every truncation and bit flip of every fixture ends in a well-formed image or a refusal, with
// every library object released (LeakSanitizer checks at exit).
TEST(Jpeg2000Decode, DamagedFixturesFailCleanly) {
  for (const auto &r : References()) {
    SCOPED_TRACE(r[0]);
    ExpectSurvivesDamage(JP2_Decode, Fx(r[0]), r[0]);
    if (::testing::Test::HasFailure()) return;
  }
}

////////////////////////////////
// Memory stream

TEST(Jpeg2000Stream, CallbacksStayWithinTheBytes) {
  const u8 data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const OPJ_SIZE_T none = (OPJ_SIZE_T)-1;
  Jp2MemoryStream s = {data, sizeof(data), 0};
  u8 buffer[16];
  // Read to the end, then -1; a seek back to 0 reads the whole file again.
  EXPECT_EQ(JP2_StreamRead(buffer, 4, &s), 4u);
  EXPECT_EQ(JP2_StreamRead(buffer, 16, &s), 6u);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(buffer[5], 9);
  EXPECT_EQ(s.position, 10u);
  EXPECT_EQ(JP2_StreamRead(buffer, 1, &s), none);
  EXPECT_TRUE(JP2_StreamSeek(0, &s));
  memset(buffer, 0xEE, sizeof(buffer));
  EXPECT_EQ(JP2_StreamRead(buffer, 16, &s), 10u);
  EXPECT_EQ(memcmp(buffer, data, 10), 0);
  EXPECT_EQ(buffer[10], 0xEE);  // nothing copied past the end

  struct SkipCase {
    u64 from;
    OPJ_OFF_T count;
    OPJ_OFF_T result;
    u64 to;
  } skips[] = {
      {0, 3, 3, 3},          {8, 5, 2, 10},     // past the end: the bytes actually skipped
      {10, 1, -1, 10},       {4, -3, 0, 4},     // at the end; negative counts skip nothing
      {4, 0, 0, 4},          {0, INT64_MAX, 10, 10},
  };
  for (const SkipCase &c : skips) {
    s.position = c.from;
    EXPECT_EQ(JP2_StreamSkip(c.count, &s), c.result) << c.from << " + " << c.count;
    EXPECT_EQ(s.position, c.to) << c.from << " + " << c.count;
  }
  struct SeekCase {
    OPJ_OFF_T offset;
    OPJ_BOOL ok;
    u64 to;
  } seeks[] = {{5, OPJ_TRUE, 5}, {10, OPJ_TRUE, 10}, {11, OPJ_FALSE, 10}, {-1, OPJ_FALSE, 10}, {INT64_MAX, OPJ_FALSE, 10}};
  for (const SeekCase &c : seeks) {
    EXPECT_EQ(JP2_StreamSeek(c.offset, &s), c.ok) << c.offset;
    EXPECT_EQ(s.position, c.to) << c.offset;
  }
  // Missing stream or data; a zero-byte read.
  Jp2MemoryStream empty = {0, 0, 0};
  s.position = 0;
  EXPECT_EQ(JP2_StreamRead(buffer, 4, 0), none);
  EXPECT_EQ(JP2_StreamRead(buffer, 4, &empty), none);
  EXPECT_EQ(JP2_StreamRead(buffer, 0, &s), none);
  EXPECT_EQ(JP2_StreamSkip(4, 0), -1);
  EXPECT_FALSE(JP2_StreamSeek(0, 0));
  JP2_MessageHandler("dropped", 0);
}

////////////////////////////////
// Conversion on hand-made library images

struct Component {
  u32 precision;
  bool is_signed;
  std::vector<i32> samples;
};

// A library image of width x 1 (or of the given component size and subsampling).
opj_image_t *MakeImage(u32 width, const std::vector<Component> &components,
                       OPJ_COLOR_SPACE space = OPJ_CLRSPC_UNSPECIFIED) {
  std::vector<opj_image_cmptparm_t> parameters(components.size());
  for (size_t c = 0; c < components.size(); c++) {
    opj_image_cmptparm_t &p = parameters[c];
    memset(&p, 0, sizeof(p));
    p.dx = p.dy = 1;
    p.w = width;
    p.h = 1;
    p.prec = components[c].precision;
    p.sgnd = components[c].is_signed;
  }
  opj_image_t *image = opj_image_create((OPJ_UINT32)components.size(), parameters.data(), space);
  image->x1 = width;
  image->y1 = 1;
  for (size_t c = 0; c < components.size(); c++) {
    for (u32 i = 0; i < width; i++) image->comps[c].data[i] = components[c].samples[i];
  }
  return image;
}

std::vector<u8> Convert(const opj_image_t *image, u8 *channels = nullptr) {
  TestArena test;
  RasterImage out = {};
  std::vector<u8> pixels;
  if (!JP2_ImageToRgba(test.arena, image, &out)) {
    ExpectZeroed(out);
    return pixels;
  }
  EXPECT_EQ(out.format, (u32)RasterFormat_Jp2);
  EXPECT_EQ(out.frame_count, 1u);
  if (channels) *channels = out.channels;
  pixels.assign(out.pixels, out.pixels + out.size);
  return pixels;
}

// One grey component: the 8-bit value of each sample (clamped to its precision's range).
TEST(Jpeg2000Convert, PrecisionsMapToFullRange) {
  struct Case {
    u32 precision;
    bool is_signed;
    std::vector<i32> samples;
    std::vector<u8> want;
  } cases[] = {
      {1, false, {0, 1, 2, -1}, {0, 255, 255, 0}},
      {2, false, {0, 1, 2, 3}, {0, 85, 170, 255}},
      {4, false, {0, 8, 15, 16}, {0, 136, 255, 255}},
      {4, true, {-8, 0, 7, -9}, {0, 136, 255, 0}},
      {7, false, {0, 64, 127, 1}, {0, 129, 255, 2}},
      {8, true, {-128, 0, 127, 200}, {0, 128, 255, 255}},
      {8, false, {0, 128, 255, 256}, {0, 128, 255, 255}},
      {12, false, {4095, 16, 15, 5000}, {255, 1, 0, 255}},
      {16, false, {65535, 0x1234, 255, 256}, {255, 0x12, 0, 1}},
      {16, true, {-32768, 0, 32767, -1}, {0, 128, 255, 127}},
      {31, false, {0x7FFFFFFF, 0x00800000, 0, -5}, {255, 1, 0, 0}},
      {31, true, {INT32_MIN, 0, INT32_MAX, -1}, {0, 128, 255, 127}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.precision) + (c.is_signed ? " signed" : " unsigned"));
    opj_image_t *image = MakeImage(4, {{c.precision, c.is_signed, c.samples}});
    u8 channels = 0;
    std::vector<u8> pixels = Convert(image, &channels);
    opj_image_destroy(image);
    ASSERT_EQ(pixels.size(), 16u);
    EXPECT_EQ(channels, 1);
    for (u32 i = 0; i < 4; i++) {
      EXPECT_EQ(pixels[i * 4], c.want[i]) << "sample " << i;
      EXPECT_EQ(pixels[i * 4 + 1], c.want[i]);
      EXPECT_EQ(pixels[i * 4 + 2], c.want[i]);
      EXPECT_EQ(pixels[i * 4 + 3], 255);
    }
  }
}

TEST(Jpeg2000Convert, ComponentCountPicksTheChannels) {
  Component a = {8, false, {10, 20}}, b = {8, false, {30, 40}}, c = {8, false, {50, 60}}, d = {8, false, {70, 80}},
            e = {8, false, {90, 100}};
  struct Case {
    std::vector<Component> components;
    u8 channels;
    std::vector<u8> want;
  } cases[] = {
      {{a}, 1, {10, 10, 10, 255, 20, 20, 20, 255}},
      {{a, b}, 2, {10, 10, 10, 30, 20, 20, 20, 40}},
      {{a, b, c}, 3, {10, 30, 50, 255, 20, 40, 60, 255}},
      {{a, b, c, d}, 4, {10, 30, 50, 70, 20, 40, 60, 80}},
      {{a, b, c, d, e}, 4, {10, 30, 50, 70, 20, 40, 60, 80}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.components.size());
    opj_image_t *image = MakeImage(2, k.components);
    u8 channels = 0;
    EXPECT_EQ(Convert(image, &channels), k.want);
    EXPECT_EQ(channels, k.channels);
    opj_image_destroy(image);
  }
}

TEST(Jpeg2000Convert, YccBecomesRgb) {
  // (Y, Cb, Cr) of grey, pure red and pure blue at 8 bits, and grey at 12 bits.
  Component y = {8, false, {128, 76, 29}}, cb = {8, false, {128, 85, 255}}, cr = {8, false, {128, 255, 107}};
  for (OPJ_COLOR_SPACE space : {OPJ_CLRSPC_SYCC, OPJ_CLRSPC_EYCC}) {
    opj_image_t *image = MakeImage(3, {y, cb, cr}, space);
    std::vector<u8> pixels = Convert(image);
    opj_image_destroy(image);
    ASSERT_EQ(pixels.size(), 12u);
    std::vector<u8> grey(pixels.begin(), pixels.begin() + 4);
    EXPECT_EQ(grey, (std::vector<u8>{128, 128, 128, 255}));
    EXPECT_GE(pixels[4], 253);
    EXPECT_LE(pixels[5], 2);
    EXPECT_LE(pixels[6], 2);
    EXPECT_LE(pixels[8], 2);
    EXPECT_LE(pixels[9], 2);
    EXPECT_GE(pixels[10], 253);
  }
  opj_image_t *deep = MakeImage(1, {{12, false, {2048}}, {12, false, {2048}}, {12, false, {2048}}}, OPJ_CLRSPC_SYCC);
  EXPECT_EQ(Convert(deep), (std::vector<u8>{128, 128, 128, 255}));
  opj_image_destroy(deep);
  // Without the colour space the samples are shown as they are.
  opj_image_t *plain = MakeImage(3, {y, cb, cr}, OPJ_CLRSPC_SRGB);
  EXPECT_EQ(Convert(plain), (std::vector<u8>{128, 128, 128, 255, 76, 85, 255, 255, 29, 255, 107, 255}));
  opj_image_destroy(plain);
}

// Every component read must hold a sample for every pixel; anything else is refused before a
// sample is read.
TEST(Jpeg2000Convert, ComponentsNotCoveringTheGridAreRefused) {
  Component grey = {8, false, {1, 2, 3, 4}};
  struct Case {
    const char *what;
    void (*spoil)(opj_image_t *);
  } cases[] = {
      {"narrower", [](opj_image_t *im) { im->comps[1].w = 3; }},
      {"shorter", [](opj_image_t *im) { im->comps[0].h = 0; }},
      {"wider", [](opj_image_t *im) { im->comps[2].w = 5; }},
      {"dx 2", [](opj_image_t *im) { im->comps[1].dx = 2; }},
      {"dy 2", [](opj_image_t *im) { im->comps[2].dy = 2; }},
      {"offset", [](opj_image_t *im) { im->comps[1].x0 = 1; }},
      {"no samples", [](opj_image_t *im) {
         opj_image_data_free(im->comps[2].data);
         im->comps[2].data = nullptr;
       }},
      {"precision 0", [](opj_image_t *im) { im->comps[0].prec = 0; }},
      {"precision 32", [](opj_image_t *im) { im->comps[0].prec = 32; }},
      {"no components", [](opj_image_t *im) { im->numcomps = 0; }},
      {"empty grid", [](opj_image_t *im) { im->x1 = im->x0; }},
      {"grid beyond the limits", [](opj_image_t *im) { im->x1 = 20000; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    opj_image_t *image = MakeImage(4, {grey, grey, grey});
    u32 count = image->numcomps;
    c.spoil(image);
    EXPECT_TRUE(Convert(image).empty());
    image->numcomps = count;
    opj_image_destroy(image);
  }
  // A fifth component is not read, so its size does not matter.
  opj_image_t *image = MakeImage(4, {grey, grey, grey, grey, grey});
  image->comps[4].dx = 2;
  image->comps[4].w = 2;
  EXPECT_EQ(Convert(image).size(), 16u);
  opj_image_destroy(image);
}

}  // namespace jpeg2000_test
