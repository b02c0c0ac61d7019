// WebP: lossless stills, hand-built bitstream edge cases and alpha planes equal to dwebp;
// animations equal to python3-pil's frames; metadata blobs and Exif fields; the container's
// chunk rules as one table; the predictors; damaged and limit-breaking files; the encoder's
// layouts read back by our decoder, dwebp, webpinfo and PIL.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_base/checksum.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/webp.h"

namespace webp_test {

using namespace raster_fixtures;
using raster_test::U32LE;

std::string Fx(const std::string &name) { return Fixture("webp", name); }

std::vector<std::vector<std::string>> References(const char *kind) {
  std::istringstream in(Fx("reference.txt"));
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    char separator = line.find('\t') != std::string::npos ? '\t' : ' ';
    for (std::string f; std::getline(parts, f, separator);) fields.push_back(f);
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

////////////////////////////////
// File builders

std::string U24LE(u32 v) { return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF), (char)((v >> 16) & 0xFF)}; }
std::string Chunk(const std::string &tag, const std::string &payload, bool pad = true) {
  return tag + U32LE((u32)payload.size()) + payload + (pad && (payload.size() & 1) ? std::string(1, '\0') : "");
}
std::string Riff(const std::string &chunks) { return "RIFF" + U32LE((u32)(4 + chunks.size())) + "WEBP" + chunks; }
std::string AnmfHeader(u32 x, u32 y, u32 w, u32 h, u32 duration, u8 flags) {
  return U24LE(x / 2) + U24LE(y / 2) + U24LE(w - 1) + U24LE(h - 1) + U24LE(duration) + std::string(1, (char)flags);
}
std::string Vp8x(u8 flags, u32 w, u32 h) { return Chunk("VP8X", std::string(1, (char)flags) + std::string(3, '\0') + U24LE(w - 1) + U24LE(h - 1)); }
// The "VP8L" payload of a simple-layout fixture.
std::string Vp8lPayload(const std::string &name) {
  std::string file = Fx(name);
  EXPECT_EQ(file.substr(12, 4), "VP8L");
  return file.substr(20, LoadU32LE((const u8 *)file.data() + 16));
}

////////////////////////////////
// Lossless stills

TEST(WebPDecode, LosslessFixturesAndEdgeStreamsMatchDwebp) {
  auto refs = References("still");
  ASSERT_EQ(refs.size(), 46u);
  for (const auto &r : refs) {
    SCOPED_TRACE(r[1]);
    TestArena test;
    RasterImage image = Decode(test.arena, Fx(r[1]));
    if (r[2] == "refused") {
      RasterImage zero = {};
      EXPECT_EQ(memcmp(&image, &zero, sizeof(zero)), 0);
      continue;
    }
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    EXPECT_EQ(image.width, (u32)std::stoul(r[2]));
    EXPECT_EQ(image.height, (u32)std::stoul(r[3]));
    EXPECT_EQ(image.format, (u32)RasterFormat_WebP);
    EXPECT_EQ(image.frame_count, 1u);
    // webpinfo finds the alpha hint clear in the two opaque pictures alone.
    bool opaque = r[1] == "odd_1x1.webp" || r[1] == "odd_1x13.webp";
    EXPECT_EQ(image.channels, opaque ? 3 : 4);
    EXPECT_EQ(image.frame_durations, nullptr);
    ASSERT_EQ(image.size, (u64)image.width * image.height * 4);
    EXPECT_EQ(Crc32Update(0, image.pixels, image.size), (u32)std::stoul(r[4], nullptr, 16));
  }
}

TEST(WebPDecode, DispatchAndArtifactRouteFormatTen) {
  TestArena test;
  std::string file = Fx("photo_z9.webp");
  RasterImage image;
  Raster_Decode(&image, test.arena, RasterFormat_WebP, AsStr8(file));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.width, 61u);
}

// The decoder's own rule cases: a one-symbol-per-channel image reads no pixel bits, a header
// version other than 0 and a wrong signature are refused, the lossless alpha plane is the green
// channel of a headerless stream.
TEST(WebPDecode, HeaderAndAlphaStreamRules) {
  TestArena test;
  std::string payload = Vp8lPayload("odd_3x5.webp");
  RasterImage image;
  WebP_DecodeVP8L(&image, test.arena, AsStr8(payload));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  std::string versioned = payload;
  versioned[4] = (char)(versioned[4] | 0x20);
  WebP_DecodeVP8L(&image, test.arena, AsStr8(versioned));
  EXPECT_EQ(image.pixels, nullptr);
  std::string signature = payload;
  signature[0] = 0x2E;
  WebP_DecodeVP8L(&image, test.arena, AsStr8(signature));
  EXPECT_EQ(image.pixels, nullptr);
  WebP_DecodeVP8L(&image, test.arena, AsStr8(payload.substr(0, 4)));
  EXPECT_EQ(image.pixels, nullptr);
  u8 plane[4] = {};
  EXPECT_FALSE(WebP_DecodeVP8LAlpha(test.arena, Str8Zero(), 2, 2, plane));
  EXPECT_FALSE(WebP_DecodeVP8LAlpha(test.arena, AsStr8(payload), 0, 2, plane));
  EXPECT_FALSE(WebP_DecodeVP8LAlpha(test.arena, AsStr8(payload), 16385, 1, plane));
}

////////////////////////////////
// Predictors

TEST(WebPPredict, ModesAndAddFunctions) {
  auto argb = [](u32 a, u32 r, u32 g, u32 b) { return (a << 24) | (r << 16) | (g << 8) | b; };
  // Rows: above-left, above, above-right; the left pixel sits in front of the output run.
  struct Case {
    u32 mode, left, tl, t, tr, want;
  } cases[] = {
      {0, 1, 2, 3, 4, 0xFF000000u},
      {1, 0x11223344, 0, 0, 0, 0x11223344},
      {2, 0, 0, 0x55667788, 0, 0x55667788},
      {3, 0, 0, 0, 0x01020304, 0x01020304},
      {4, 0, 0x0A0B0C0D, 0, 0, 0x0A0B0C0D},
      {7, argb(10, 20, 30, 41), 0, argb(20, 40, 60, 80), 0, argb(15, 30, 45, 60)},
      {11, argb(1, 2, 3, 4), argb(200, 200, 200, 200), argb(1, 2, 3, 4), 0, argb(1, 2, 3, 4)},  // L == T
      {11, argb(10, 10, 10, 10), argb(12, 12, 12, 12), argb(100, 100, 100, 100), 0, argb(100, 100, 100, 100)},
      {12, argb(255, 0, 0, 255), 0, argb(255, 0, 0, 255), 0, argb(255, 0, 0, 255)},
      {13, argb(10, 10, 10, 10), argb(13, 13, 13, 13), argb(10, 10, 10, 10), 0, argb(9, 9, 9, 9)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    u32 top[3] = {c.tl, c.t, c.tr};
    u32 row[2] = {c.left, 0};
    EXPECT_EQ(WebP_PredictTable[c.mode](&row[0], &top[1]), c.want);
    u32 residual = argb(1, 2, 3, 4);
    WebP_PredictAddTable[c.mode](&residual, &top[1], 1, &row[1]);
    EXPECT_EQ(row[1], WebP_AddPixels(residual, c.want));
  }
  u32 residual = argb(1, 2, 3, 4), out[2] = {};
  WebP_PredictAdd0(&residual, 0, 1, &out[1]);
  EXPECT_EQ(out[1], argb(0, 2, 3, 4));
  for (u32 mode : {14u, 15u}) EXPECT_EQ(WebP_PredictAddTable[mode], WebP_PredictAddTable[0]);
  // A run longer than a vector step gives the same as one pixel at a time.
  std::vector<u32> residuals(77), upper(79), whole(78), single(78);
  for (u32 i = 0; i < 79; i++) upper[i] = i * 0x01030507u;
  for (u32 i = 0; i < 77; i++) residuals[i] = i * 0x9E3779B9u;
  for (u32 mode = 0; mode < 16; mode++) {
    whole[0] = single[0] = 0x12345678;
    WebP_PredictAddTable[mode](residuals.data(), upper.data() + 1, 77, whole.data() + 1);
    for (u32 x = 0; x < 77; x++) WebP_PredictAddTable[mode](&residuals[x], upper.data() + 1 + x, 1, &single[1 + x]);
    EXPECT_EQ(whole, single) << "mode " << mode;
  }
}

////////////////////////////////
// Alpha planes

TEST(WebPAlpha, PlanesOfLossyFilesMatchDwebp) {
  auto refs = References("alpha");
  ASSERT_EQ(refs.size(), 15u);
  for (const auto &r : refs) {
    SCOPED_TRACE(r[1]);
    TestArena test;
    std::string file = Fx(r[1]);
    WebPChunkIndex index;
    ASSERT_TRUE(WebP_ParseChunks(test.arena, AsStr8(file), &index));
    ASSERT_TRUE(index.has_vp8 && index.alph.size);
    // The colours are the lossy decoder's; the plane is joined to any picture of the size.
    RasterImage image = {};
    u32 w = (u32)std::stoul(r[2]), h = (u32)std::stoul(r[3]);
    std::vector<u8> pixels((size_t)w * h * 4, 7);
    Raster_SetStillImage(&image, pixels.data(), pixels.size(), w, h, 3, RasterFormat_WebP);
    ASSERT_TRUE(WebP_ApplyAlphaChunk(test.arena, Str8Make(file.data() + index.alph.offset, index.alph.size), &image));
    EXPECT_EQ(image.channels, 4);
    std::vector<u8> plane((size_t)w * h);
    for (size_t i = 0; i < plane.size(); i++) plane[i] = pixels[4 * i + 3];
    EXPECT_EQ(Crc32Update(0, plane.data(), plane.size()), (u32)std::stoul(r[4], nullptr, 16));
    EXPECT_EQ(pixels[0], 7);
  }
}

// Raw planes under each filter: the top row follows its left neighbour and the left column the
// value above whatever the method.
TEST(WebPAlpha, FilterEdgesAndHeaderRules) {
  const u8 filtered[9] = {10, 1, 1, 2, 3, 4, 5, 6, 7};
  struct Case {
    u8 header;
    u8 want[9];
  } cases[] = {
      {0x00, {10, 1, 1, 2, 3, 4, 5, 6, 7}},
      {0x04, {10, 11, 12, 12, 15, 19, 17, 23, 30}},     // horizontal
      {0x08, {10, 11, 12, 12, 14, 16, 17, 20, 23}},     // vertical
      {0x0C, {10, 11, 12, 12, 16, 21, 17, 27, 39}},     // gradient: left + above - above-left
      {0x30, {10, 1, 1, 2, 3, 4, 5, 6, 7}},             // pre-processing bits are ignored
  };
  for (const Case &c : cases) {
    SCOPED_TRACE((int)c.header);
    TestArena test;
    std::vector<u8> pixels(36, 200);
    RasterImage image = {};
    Raster_SetStillImage(&image, pixels.data(), pixels.size(), 3, 3, 3, RasterFormat_WebP);
    std::string payload = std::string(1, (char)c.header) + std::string((const char *)filtered, 9);
    ASSERT_TRUE(WebP_ApplyAlphaChunk(test.arena, AsStr8(payload), &image));
    for (int i = 0; i < 9; i++) EXPECT_EQ(pixels[4 * i + 3], c.want[i]) << i;
    EXPECT_EQ(pixels[0], 200);
  }
  TestArena test;
  std::vector<u8> pixels(36, 200);
  RasterImage image = {};
  Raster_SetStillImage(&image, pixels.data(), pixels.size(), 3, 3, 3, RasterFormat_WebP);
  std::string plane((const char *)filtered, 9);
  EXPECT_FALSE(WebP_ApplyAlphaChunk(test.arena, AsStr8("\x40" + plane), &image));  // reserved bits
  EXPECT_FALSE(WebP_ApplyAlphaChunk(test.arena, AsStr8("\x02" + plane), &image));  // compression 2
  EXPECT_FALSE(WebP_ApplyAlphaChunk(test.arena, AsStr8(std::string(1, '\0') + plane.substr(0, 8)), &image));
  EXPECT_EQ(pixels[3], 200);
  EXPECT_TRUE(WebP_ApplyAlphaChunk(test.arena, Str8Zero(), &image));
  RasterImage empty = {};
  EXPECT_FALSE(WebP_ApplyAlphaChunk(test.arena, AsStr8("\x00" + plane), &empty));
}

////////////////////////////////
// Animation

TEST(WebPAnimation, FixturesMatchPilFrames) {
  auto refs = References("anim");
  ASSERT_EQ(refs.size(), 4u);
  for (const auto &r : refs) {
    SCOPED_TRACE(r[1]);
    TestArena test;
    RasterImage image = Decode(test.arena, Fx(r[1]));
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    u32 w = (u32)std::stoul(r[2]), h = (u32)std::stoul(r[3]), frames = (u32)std::stoul(r[4]);
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    ASSERT_EQ(image.frame_count, frames);
    EXPECT_EQ(image.format, (u32)RasterFormat_WebP);
    ASSERT_NE(image.frame_durations, nullptr);
    for (u32 i = 0; i < frames; i++) {
      EXPECT_EQ(image.frame_durations[i], WebP_DurationCentiseconds((u32)std::stoul(r[5 + i]))) << "frame " << i;
    }
    std::string want = Fx(r[1].substr(0, r[1].size() - 5) + ".rgba");
    ASSERT_EQ(image.size, want.size());
    // Blends may round one step apart from libwebp's; everything else is exact.
    // libwebp keeps the colour of a fully transparent source pixel inside a disposed area where
    // blending leaves the cleared canvas; both are transparent.
    u64 off_by_one = 0;
    for (u64 i = 0; i < image.size; i += 4) {
      if (image.pixels[i + 3] == 0 && want[i + 3] == 0) continue;
      for (u64 c = i; c < i + 4; c++) {
        int d = (int)image.pixels[c] - (u8)want[c];
        ASSERT_LE(abs(d), 1) << "byte " << c << " of frame " << c / ((u64)w * h * 4);
        off_by_one += d != 0;
      }
    }
    if (r[1] == "anim_gif2webp.webp") {
      EXPECT_EQ(off_by_one, 0u);
    }
  }
}

TEST(WebPAnimation, DurationsAndCompositing) {
  struct {
    u32 ms, cs;
  } durations[] = {{0, 1}, {4, 1}, {5, 1}, {14, 1}, {15, 2}, {100, 10}, {1234, 123}, {0xFFFFFF, 1677722}};
  for (auto d : durations) EXPECT_EQ(WebP_DurationCentiseconds(d.ms), d.cs) << d.ms;

  // Partial alpha: over an opaque pixel the weighted mean, over transparent black the source's
  // own colour; without blending a transparent source pixel replaces the canvas pixel.
  u8 canvas[12] = {100, 100, 100, 255, 0, 0, 0, 0, 9, 9, 9, 255};
  u8 source[12] = {200, 0, 50, 128, 200, 0, 50, 128, 1, 2, 3, 0};
  RasterImage frame = {};
  Raster_SetStillImage(&frame, source, 12, 3, 1, 4, RasterFormat_WebP);
  u8 blended[12];
  memcpy(blended, canvas, 12);
  WebP_CompositeFrame(blended, 3, 1, &frame, 0, 0, 1);
  const u8 want_blend[12] = {(200 * 128 + 100 * 127) / 255, (100 * 127) / 255, (50 * 128 + 100 * 127) / 255, 255,
                             200, 0, 50, 128, 9, 9, 9, 255};
  EXPECT_EQ(std::vector<u8>(blended, blended + 12), std::vector<u8>(want_blend, want_blend + 12));
  u8 replaced[12];
  memcpy(replaced, canvas, 12);
  WebP_CompositeFrame(replaced, 3, 1, &frame, 0, 0, 0);
  EXPECT_EQ(std::vector<u8>(replaced, replaced + 12), std::vector<u8>(source, source + 12));
  // Clipped at the canvas edge.
  u8 clipped[12];
  memcpy(clipped, canvas, 12);
  WebP_CompositeFrame(clipped, 3, 1, &frame, 2, 0, 0);
  EXPECT_EQ(std::vector<u8>(clipped, clipped + 8), std::vector<u8>(canvas, canvas + 8));
  EXPECT_EQ(clipped[8], 200);
}

////////////////////////////////
// Metadata

TEST(WebPMetadata, BlobsComeBackByteForByteAndExifIsParsed) {
  TestArena test;
  RasterImage image = Decode(test.arena, Fx("meta.webp"));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  const WebPMetadata *m = (const WebPMetadata *)image.format_extra;
  ASSERT_NE(m, nullptr);
  auto text = [](Str8 s) { return std::string((const char *)s.str, s.size); };
  EXPECT_EQ(text(m->icc), Fx("meta.icc"));
  EXPECT_EQ(text(m->exif), Fixture("exif", "camera_ii.exif"));
  EXPECT_EQ(text(m->xmp), Fx("meta.xmp"));
  auto refs = References("exif");
  ASSERT_EQ(refs.size(), 1u);
  std::map<std::string, std::string> want;
  for (size_t i = 2; i < refs[0].size(); i++) {
    size_t eq = refs[0][i].find('=');
    want[refs[0][i].substr(0, eq)] = refs[0][i].substr(eq + 1);
  }
  const ImageMetadata *e = image.metadata;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(text(e->make), want["make"]);
  EXPECT_EQ(text(e->model), want["model"]);
  EXPECT_EQ(text(e->date_time), want["date_time"]);
  EXPECT_EQ(text(e->date_time_original), want["date_time_original"]);
  EXPECT_EQ(e->orientation, (u32)std::stoul(want["orientation"]));
  EXPECT_EQ(e->iso, (u32)std::stoul(want["iso"]));
  EXPECT_NEAR(e->exposure_time, std::stod(want["exposure_time"]), 1e-6);
  EXPECT_NEAR(e->f_number, std::stod(want["f_number"]), 1e-5);
  EXPECT_NEAR(e->focal_length, std::stod(want["focal_length"]), 1e-5);
  EXPECT_NEAR(e->latitude, std::stod(want["latitude"]), 1e-6);
  EXPECT_NEAR(e->longitude, std::stod(want["longitude"]), 1e-6);
  // A plain lossless file has no metadata record.
  RasterImage plain = Decode(test.arena, Fx("photo_z0.webp"));
  EXPECT_EQ(plain.format_extra, nullptr);
  EXPECT_EQ(plain.metadata, nullptr);
}

////////////////////////////////
// Container rules

TEST(WebPContainer, ChunkRules) {
  std::string small = Vp8lPayload("odd_3x5.webp");   // 3 x 5
  std::string other = Vp8lPayload("odd_17x1.webp");  // 17 x 1
  std::string one = Vp8lPayload("odd_1x1.webp");
  std::string vp8 = std::string("\x10\x02\x00\x9d\x01\x2a", 6) + U32LE(0x00050003) + std::string(20, '\x11');
  std::string raw_alpha = std::string(1, '\0') + std::string(15, '\x42');
  std::string odd_payload = small.size() & 1 ? small : small + std::string(1, '\0');
  auto frame = [&](const std::string &sub, u32 w, u32 h) { return Chunk("ANMF", AnmfHeader(0, 0, w, h, 50, 0) + sub); };
  struct Case {
    const char *what;
    std::string file;
    u32 width, height, frames;  // width 0: refused
    u32 alpha_0;                // alpha of the first pixel, 0 when not checked
  } cases[] = {
      {"simple lossless", Riff(Chunk("VP8L", small)), 3, 5, 1, 0},
      {"the last of two VP8L chunks", Riff(Chunk("VP8L", other) + Chunk("VP8L", small)), 3, 5, 1, 0},
      {"ANIM without a usable ANMF is a still", Riff(Chunk("ANIM", std::string(6, '\0')) +
                                                     Chunk("ANMF", std::string(10, '\0')) + Chunk("VP8L", small)),
       3, 5, 1, 0},
      {"ANIM with neither frames nor a picture", Riff(Chunk("ANIM", std::string(6, '\0')) + Chunk("ICCP", "abc")), 0, 0,
       0, 0},
      {"VP8X animation flag without frames", Riff(Vp8x(0x02, 3, 5) + Chunk("VP8L", small)), 3, 5, 1, 0},
      {"VP8X alpha flag clear, ALPH in a frame applies", Riff(Vp8x(0, 3, 5) + frame(Chunk("ALPH", raw_alpha) + Chunk("VP8L", small), 3, 5)),
       3, 5, 1, 0x42},
      {"ALPH header 0x40 fails the whole image", Riff(Vp8x(0, 3, 5) + frame(Chunk("ALPH", "\x40" + raw_alpha.substr(1)) + Chunk("VP8L", small), 3, 5)),
       0, 0, 0, 0},
      {"raw ALPH one byte short fails the whole image", Riff(Vp8x(0, 3, 5) + frame(Chunk("ALPH", raw_alpha.substr(0, 15)) + Chunk("VP8L", small), 3, 5)),
       0, 0, 0, 0},
      {"a frame without a picture fails the animation", Riff(Vp8x(2, 3, 5) + frame(Chunk("VP8L", small), 3, 5) + frame(Chunk("ALPH", raw_alpha), 3, 5)),
       0, 0, 0, 0},
      {"canvas from the first frame without VP8X", Riff(frame(Chunk("VP8L", one), 1, 1) + frame(Chunk("VP8L", small), 3, 5)), 1, 1, 2, 0},
      {"canvas from a top-level VP8L", Riff(Chunk("VP8L", small) + frame(Chunk("VP8L", one), 1, 1)), 3, 5, 1, 0},
      {"chunk running past the end ends the walk", Riff(Chunk("VP8L", small) + "EXIF" + U32LE(1000) + "abc"), 3, 5, 1, 0},
      {"truncated chunk header at the end", Riff(Chunk("VP8L", small) + "XM"), 3, 5, 1, 0},
      {"odd chunk without its pad byte at the end", Riff(Chunk("VP8L", odd_payload, false)), 3, 5, 1, 0},
      {"VP8L payload cut short", Riff(Chunk("VP8L", small.substr(0, small.size() / 2))), 0, 0, 0, 0},
      {"fewer than 20 bytes", std::string("RIFF\x08\0\0\0WEBPVP8L", 16), 0, 0, 0, 0},
      {"not WEBP", "RIFF" + U32LE(100) + "WAVE" + Chunk("VP8L", small), 0, 0, 0, 0},
      {"hostile VP8X canvas", Riff(Vp8x(2, 1u << 24, 1u << 24) + frame(Chunk("VP8L", one), 1, 1)), 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestArena test;
    RasterImage image = Decode(test.arena, c.file);
    if (c.width == 0) {
      RasterImage zero = {};
      EXPECT_EQ(memcmp(&image, &zero, sizeof(zero)), 0);
      continue;
    }
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.frame_count, c.frames);
    if (c.alpha_0) {
      EXPECT_EQ(image.pixels[3], c.alpha_0);
    }
  }
  // Both lossy and lossless chunks: the lossy one is the picture.
  TestArena test;
  std::string both = Riff(Chunk("VP8L", small) + Chunk("VP8 ", vp8));
  WebPChunkIndex index;
  ASSERT_TRUE(WebP_ParseChunks(test.arena, AsStr8(both), &index));
  EXPECT_TRUE(index.has_vp8 && index.has_vp8l);
  RasterImage lossy, image = Decode(test.arena, both);
  WebP_DecodeVP8(&lossy, test.arena, AsStr8(vp8));
  EXPECT_EQ(image.pixels != nullptr, lossy.pixels != nullptr);
  if (lossy.pixels) {
    EXPECT_EQ(image.width, lossy.width);
  }
  // Of two lossy chunks the last is the picture; without an arena no frame records are made.
  std::string second_vp8 = vp8;
  second_vp8[6] = 9;
  std::string two_vp8 = Riff(Chunk("VP8 ", vp8) + Chunk("VP8 ", second_vp8) + Chunk("ANMF", AnmfHeader(0, 0, 1, 1, 1, 0)));
  ASSERT_TRUE(WebP_ParseChunks(0, AsStr8(two_vp8), &index));
  EXPECT_EQ(index.vp8.offset, 12u + 8 + vp8.size() + 8);
  EXPECT_EQ(index.frames, nullptr);
  EXPECT_EQ(index.frame_count, 0u);
  EXPECT_EQ(index.animated, 1u);
  // The first ICC chunk with bytes is kept.
  std::string iccs = Riff(Chunk("ICCP", "") + Chunk("ICCP", "abc") + Chunk("ICCP", "xyz") + Chunk("VP8L", small));
  image = Decode(test.arena, iccs);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  const WebPMetadata *m = (const WebPMetadata *)image.format_extra;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string((const char *)m->icc.str, m->icc.size), "abc");
  EXPECT_EQ(m->exif.str, nullptr);
  // A metadata chunk running past the end is dropped.
  image = Decode(test.arena, Riff(Chunk("VP8L", small) + "XMP " + U32LE(99) + "<x"));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.format_extra, nullptr);
}

TEST(WebPContainer, FrameCountLimitAndFrameBomb) {
  std::string one = Vp8lPayload("odd_1x1.webp");
  std::string anmf = Chunk("ANMF", AnmfHeader(0, 0, 1, 1, 20, 0) + Chunk("VP8L", one));
  std::string frames;
  for (int i = 0; i < 4096; i++) frames += anmf;
  TestArena test;
  RasterImage image = Decode(test.arena, Riff(Vp8x(2, 1, 1) + frames));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.frame_count, 4096u);
  EXPECT_EQ(image.frame_durations[4095], 2u);
  image = Decode(test.arena, Riff(Vp8x(2, 1, 1) + frames + anmf));
  EXPECT_EQ(image.pixels, nullptr);
  // 4096 snapshots of a 16384 x 16384 canvas pass every side limit but not the byte limit.
  image = Decode(test.arena, Riff(Vp8x(2, 16384, 16384) + frames));
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.frame_count, 0u);
  // A canvas side over the limit, from a frame record.
  image = Decode(test.arena, Riff(Chunk("ANMF", AnmfHeader(0, 0, 20000, 1, 20, 0) + Chunk("VP8L", one))));
  EXPECT_EQ(image.pixels, nullptr);
}

// The code groups' tables are held to the byte limit before they are pushed.
TEST(WebPDecode, CodeGroupTablesStayWithinTheByteLimit) {
  std::string file = Fx("edge_group_5000.webp");
  TestArena test;
  RasterPixelLimits saved = Raster_PixelLimits;
  // Two kept groups need 2 x 2954 table entries of 4 bytes; the 8 x 4 image itself far less.
  Raster_PixelLimits.max_bytes = 16000;
  RasterImage refused = Decode(test.arena, file);
  Raster_PixelLimits.max_bytes = 40000;
  RasterImage decoded = Decode(test.arena, file);
  Raster_PixelLimits = saved;
  EXPECT_EQ(refused.pixels, nullptr);
  EXPECT_NE(decoded.pixels, nullptr);
}

// Dispose clears exactly the previous frame's declared rectangle before the next frame; the
// ANIM background colour has no effect.
TEST(WebPContainer, DisposeClearsTheDeclaredRectangle) {
  std::string small = Vp8lPayload("odd_3x5.webp");
  std::string one = Vp8lPayload("odd_1x1.webp");
  std::string file = Riff(Vp8x(2, 6, 6) + Chunk("ANIM", std::string(4, '\xFF') + std::string(2, '\0')) +
                          Chunk("ANMF", AnmfHeader(2, 0, 3, 5, 10, 1 | 2) + Chunk("VP8L", small)) +
                          Chunk("ANMF", AnmfHeader(0, 0, 1, 1, 10, 1 | 2) + Chunk("VP8L", one)));
  TestArena test;
  RasterImage image = Decode(test.arena, file);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  ASSERT_EQ(image.frame_count, 2u);
  RasterImage frame;
  WebP_DecodeVP8L(&frame, test.arena, AsStr8(small));
  const u8 *first = image.pixels, *second = image.pixels + 6 * 6 * 4;
  for (u32 y = 0; y < 6; y++) {
    for (u32 x = 0; x < 6; x++) {
      const u8 *p = first + (y * 6 + x) * 4;
      bool inside = x >= 2 && x < 5 && y < 5;
      std::vector<u8> want = inside ? std::vector<u8>(frame.pixels + ((y * 3 + x - 2) * 4), frame.pixels + ((y * 3 + x - 2) * 4) + 4)
                                    : std::vector<u8>(4, 0);
      EXPECT_EQ(std::vector<u8>(p, p + 4), want) << x << "," << y;
      if (x > 0 || y > 0) {
        EXPECT_EQ(std::vector<u8>(second + (y * 6 + x) * 4, second + (y * 6 + x) * 4 + 4), std::vector<u8>(4, 0));
      }
    }
  }
}

////////////////////////////////
// Damage

void DecodeDamaged(const std::string &bytes, const std::string &what) {
  TestArena test;
  auto run = [&](const std::string &damaged, const std::string &how) {
    TempArena temp = TempArenaBegin(test.arena);
    u8 *copy = (u8 *)malloc(damaged.size() ? damaged.size() : 1);
    memcpy(copy, damaged.data(), damaged.size());
    RasterImage image;
    memset(&image, 0xAB, sizeof(image));
    WebP_Decode(&image, test.arena, Str8Make(copy, damaged.size()));
    if (image.pixels) {
      EXPECT_EQ(image.size, (u64)image.width * image.height * 4 * image.frame_count) << what << " " << how;
      volatile u8 last = image.pixels[image.size - 1];
      (void)last;
    } else {
      EXPECT_EQ(image.width, 0u) << what << " " << how;
    }
    free(copy);
    TempArenaEnd(temp);
  };
  // Every cut in the headers and codes, then a spread through the pixel data.
  for (size_t n = 0; n < bytes.size(); n += n < 400 ? 1 : 1 + bytes.size() / 200) run(bytes.substr(0, n), "cut to " + std::to_string(n));
  for (size_t i = 0; i < bytes.size(); i += i < 96 ? 1 : 1 + bytes.size() / 150) {
    for (u32 bit = 0; bit < 8; bit += i < 96 ? 1 : 3) {
      std::string damaged = bytes;
      damaged[i] = (char)(damaged[i] ^ (1 << bit));
      run(damaged, "bit " + std::to_string(bit) + " of byte " + std::to_string(i));
    }
  }
}

TEST(WebPDecode, DamagedFixturesFailCleanly) {
  std::istringstream in(Fx("reference.txt"));
  int files = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream parts(line);
    std::string kind, name;
    parts >> kind >> name;
    if (kind == "exif") continue;
    SCOPED_TRACE(name);
    DecodeDamaged(Fx(name), name);
    files++;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(files, 65);
}

////////////////////////////////
// Encoder

std::string Encode(const RasterImage &image) {
  TestArena test;
  RasterEncoded out;
  memset(&out, 0xAB, sizeof(out));
  WebP_Encode(&out, test.arena, &image, nullptr);
  if (!out.data) return std::string();
  EXPECT_EQ(out.format, (u32)RasterFormat_WebP);
  return std::string((const char *)out.data, out.size);
}

std::vector<std::string> ChunkTags(const std::string &file, size_t begin = 12, size_t end = std::string::npos) {
  std::vector<std::string> tags;
  if (end == std::string::npos) end = file.size();
  for (size_t at = begin; at + 8 <= end;) {
    u32 size = LoadU32LE((const u8 *)file.data() + at + 4);
    tags.push_back(file.substr(at, 4));
    at += 8 + size + (size & 1);
  }
  return tags;
}

std::vector<u8> Pattern(u32 w, u32 h, u32 frames, u8 alpha) {
  std::vector<u8> px((size_t)w * h * 4 * frames);
  for (size_t i = 0; i < px.size(); i += 4) {
    size_t p = i / 4;
    px[i] = (u8)(p * 7 % 13 * 19);
    px[i + 1] = (u8)(p % 5 * 50);
    px[i + 2] = (u8)((p / w) * 3);
    px[i + 3] = alpha;
  }
  return px;
}

void ExpectDecodesTo(const std::string &file, const RasterImage &source) {
  TestArena test;
  RasterImage back = Decode(test.arena, file);
  ASSERT_TRUE(Raster_ImageIsValid(&back));
  EXPECT_EQ(back.width, source.width);
  EXPECT_EQ(back.height, source.height);
  u32 frames = source.frame_count ? source.frame_count : 1;
  ASSERT_EQ(back.frame_count, frames);
  ASSERT_EQ(back.size, (u64)source.width * source.height * 4 * frames);
  EXPECT_EQ(memcmp(back.pixels, source.pixels, back.size), 0);
}

TEST(WebPEncode, LayoutsAndReadBack) {
  // One opaque frame without metadata: the simple layout.
  std::vector<u8> px = Pattern(9, 7, 1, 255);
  RasterImage image = {};
  Raster_SetStillImage(&image, px.data(), px.size(), 9, 7, 4, RasterFormat_Png);
  std::string simple = Encode(image);
  ASSERT_FALSE(simple.empty());
  EXPECT_EQ(simple.substr(0, 4), "RIFF");
  EXPECT_EQ(LoadU32LE((const u8 *)simple.data() + 4), simple.size() - 8);
  EXPECT_EQ(ChunkTags(simple), std::vector<std::string>{"VP8L"});
  EXPECT_EQ(simple.size() % 2, 0u);
  ExpectDecodesTo(simple, image);
  // The alpha hint of the bitstream: bit 28 after the signature.
  EXPECT_EQ((LoadU32LE((const u8 *)simple.data() + 21) >> 28) & 1, 0u);

  // ICC from a WebP source: VP8X with the ICC flag; the same pixels from a PNG stay simple.
  WebPMetadata meta = {Str8Lit("icc!x"), Str8Zero(), Str8Zero()};
  image.format = RasterFormat_WebP;
  image.format_extra = &meta;
  std::string with_icc = Encode(image);
  EXPECT_EQ(ChunkTags(with_icc), (std::vector<std::string>{"VP8X", "ICCP", "VP8L"}));
  EXPECT_EQ((u8)with_icc[20], 0x20);
  ExpectDecodesTo(with_icc, image);
  {
    TestArena test;
    RasterImage back = Decode(test.arena, with_icc);
    ASSERT_NE(back.format_extra, nullptr);
    const WebPMetadata *m = (const WebPMetadata *)back.format_extra;
    EXPECT_EQ(std::string((const char *)m->icc.str, m->icc.size), "icc!x");
  }
  image.format = RasterFormat_Png;
  EXPECT_EQ(Encode(image), simple);
  image.format_extra = nullptr;

  // Alpha 200 somewhere: the hint bit set.
  px[4 * 10 + 3] = 200;
  std::string alpha = Encode(image);
  EXPECT_EQ((LoadU32LE((const u8 *)alpha.data() + 21) >> 28) & 1, 1u);
  ExpectDecodesTo(alpha, image);

  // Two frames: VP8X (animation and alpha flags), ANIM looping for ever, frames at 0, 0 that
  // overwrite and keep; durations 0 and 7 cs become 10 and 70 ms, none gives 100 ms, and a
  // duration past 24 bits is clamped.
  std::vector<u8> two = Pattern(5, 3, 2, 255);
  two[3] = 200;
  u32 durations[2] = {0, 7};
  RasterImage anim = {};
  anim.pixels = two.data();
  anim.size = two.size();
  anim.width = 5;
  anim.height = 3;
  anim.channels = 4;
  anim.format = RasterFormat_Apng;
  anim.frame_count = 2;
  anim.frame_durations = durations;
  std::string animated = Encode(anim);
  EXPECT_EQ(ChunkTags(animated), (std::vector<std::string>{"VP8X", "ANIM", "ANMF", "ANMF"}));
  EXPECT_EQ((u8)animated[20], 0x12);
  EXPECT_EQ(animated.substr(38, 6), std::string(6, '\0'));
  size_t first_anmf = 44;
  u32 first_size = LoadU32LE((const u8 *)animated.data() + first_anmf + 4);
  size_t second_anmf = first_anmf + 8 + first_size + (first_size & 1);
  auto anmf_field = [&](size_t at, size_t offset) { return LoadU32LE((const u8 *)animated.data() + at + 8 + offset) & 0xFFFFFF; };
  EXPECT_EQ(anmf_field(first_anmf, 0), 0u);
  EXPECT_EQ(anmf_field(first_anmf, 3), 0u);
  EXPECT_EQ(anmf_field(first_anmf, 6), 4u);
  EXPECT_EQ(anmf_field(first_anmf, 9), 2u);
  EXPECT_EQ(anmf_field(first_anmf, 12), 10u);
  EXPECT_EQ(anmf_field(second_anmf, 12), 70u);
  EXPECT_EQ((u8)animated[first_anmf + 8 + 15], 0x02);
  EXPECT_EQ(ChunkTags(animated, first_anmf + 8 + 16, first_anmf + 8 + first_size), std::vector<std::string>{"VP8L"});
  // The frame's payload holds its sub-chunk whole, pad byte included, as libwebp's tools expect.
  u32 stream_size = LoadU32LE((const u8 *)animated.data() + first_anmf + 8 + 16 + 4);
  EXPECT_EQ(first_size, 16 + 8 + stream_size + (stream_size & 1));
  ExpectDecodesTo(animated, anim);
  anim.frame_durations = nullptr;
  std::string no_durations = Encode(anim);
  EXPECT_EQ(anmf_field(first_anmf, 12), 10u);
  EXPECT_EQ(LoadU32LE((const u8 *)no_durations.data() + first_anmf + 8 + 12) & 0xFFFFFF, 100u);
  u32 long_durations[2] = {2000000, 1677721};
  anim.frame_durations = long_durations;
  std::string clamped = Encode(anim);
  EXPECT_EQ(LoadU32LE((const u8 *)clamped.data() + first_anmf + 8 + 12) & 0xFFFFFF, 0xFFFFFFu);
  {
    u32 size = LoadU32LE((const u8 *)clamped.data() + first_anmf + 4);
    size_t second = first_anmf + 8 + size + (size & 1);
    EXPECT_EQ(LoadU32LE((const u8 *)clamped.data() + second + 8 + 12) & 0xFFFFFF, 16777210u);
  }

  // One colour: a literal, then copies and cache hits; 1 x 1: header, codes and one literal.
  std::vector<u8> flat(64 * 64 * 4, 0x5A);
  RasterImage one_colour = {};
  Raster_SetStillImage(&one_colour, flat.data(), flat.size(), 64, 64, 4, RasterFormat_Png);
  std::string flat_file = Encode(one_colour);
  EXPECT_LT(flat_file.size(), 260u);
  ExpectDecodesTo(flat_file, one_colour);
  RasterImage single = {};
  Raster_SetStillImage(&single, flat.data(), 4, 1, 1, 4, RasterFormat_Png);
  ExpectDecodesTo(Encode(single), single);

  // Refusals.
  RasterImage bad = image;
  bad.size = 10;
  EXPECT_EQ(Encode(bad), "");
  bad = image;
  bad.width = 16385;
  EXPECT_EQ(Encode(bad), "");
  bad = anim;
  bad.frame_count = 4097;
  EXPECT_EQ(Encode(bad), "");
}

// Every lossless fixture decoded, encoded and decoded again is unchanged; an odd-sized
// bitstream gets a pad byte its chunk size does not count.
// A frame's working buffers (pixel copy, match links, the worst-case stream buffer: about 13
// bytes a pixel) go back when its stream is done, so a long animation does not hold them all
// until the file is written: the arena keeps exactly the stream, and each further frame on the
// same arena takes only its own stream's bytes.
TEST(WebPEncode, FrameKeepsOnlyItsStream) {
  TestArena test;
  u32 w = 96, h = 64;
  std::vector<u8> px = Pattern(w, h, 3, 255);
  u64 start = ArenaPos(test.arena);
  u64 kept = 0;
  for (u32 f = 0; f < 3; f++) {
    u8 *stream = nullptr;
    u64 size = 0;
    ASSERT_TRUE(WebP_EncodeVP8LFrame(test.arena, px.data() + (size_t)f * w * h * 4, w, h, &stream, &size));
    kept += size;
    EXPECT_EQ(ArenaPos(test.arena) - start, kept) << f;
    RasterImage one = {};
    Raster_SetStillImage(&one, px.data() + (size_t)f * w * h * 4, (u64)w * h * 4, w, h, 4, RasterFormat_Png);
    std::string chunk = std::string((const char *)stream, size) + std::string(size & 1, '\0');
    std::string file = "RIFF" + U32LE((u32)(12 + chunk.size())) + "WEBPVP8L" + U32LE((u32)size) + chunk;
    ExpectDecodesTo(file, one);
  }
  // A frame that cannot be encoded leaves the arena where it was.
  u8 *stream = nullptr;
  u64 size = 0;
  EXPECT_FALSE(WebP_EncodeVP8LFrame(test.arena, px.data(), 0, h, &stream, &size));
  EXPECT_EQ(ArenaPos(test.arena) - start, kept);
}

TEST(WebPEncode, FixturesRoundTrip) {
  int odd = 0;
  for (const auto &r : References("still")) {
    if (r[2] == "refused") continue;
    SCOPED_TRACE(r[1]);
    TestArena test;
    RasterImage image = Decode(test.arena, Fx(r[1]));
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    image.format_extra = nullptr;
    std::string file = Encode(image);
    ASSERT_FALSE(file.empty());
    ExpectDecodesTo(file, image);
    u32 size = LoadU32LE((const u8 *)file.data() + 16);
    odd += size & 1;
    EXPECT_EQ(file.size(), 20 + size + (size & 1));
  }
  EXPECT_GT(odd, 0);
}

TEST(WebPEncode, OutputReadsBackInLibwebpTools) {
  if (!ToolInstalled("dwebp") || !ToolInstalled("webpinfo")) GTEST_SKIP() << "the webp tools are not installed";
  TestArena test;
  RasterImage photo = Decode(test.arena, Fx("photo_160x120.webp"));
  ASSERT_TRUE(Raster_ImageIsValid(&photo));
  std::string still = Encode(photo);
  std::string path = WriteTempFile(still, ".webp");
  std::string info = CommandOutput("webpinfo '" + path + "' 2>&1");
  EXPECT_NE(info.find("No error detected"), std::string::npos) << info;
  std::string pam = CommandOutput("dwebp -quiet -pam '" + path + "' -o - 2>/dev/null");
  size_t header = pam.find("ENDHDR\n");
  ASSERT_NE(header, std::string::npos);
  EXPECT_EQ(pam.substr(header + 7), std::string((const char *)photo.pixels, photo.size));
  remove(path.c_str());

  RasterImage anim = Decode(test.arena, Fx("anim_mux.webp"));
  ASSERT_TRUE(Raster_ImageIsValid(&anim));
  WebPMetadata meta = {Str8Lit("fake icc"), Str8Lit("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0"), Str8Lit("<x/>")};
  anim.format_extra = &meta;
  std::string animated = Encode(anim);
  path = WriteTempFile(animated, ".webp");
  info = CommandOutput("webpinfo '" + path + "' 2>&1");
  EXPECT_NE(info.find("No error detected"), std::string::npos) << info;
  if (ToolInstalled("/usr/bin/python3")) {
    std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nout = sys.stdout.buffer\n"
        "for i in range(im.n_frames):\n    im.seek(i)\n    out.write(im.convert('RGBA').tobytes())\n";
    std::string frames = CommandOutput("/usr/bin/python3 -c \"" + script + "\" '" + path + "' 2>/dev/null");
    EXPECT_EQ(frames, std::string((const char *)anim.pixels, anim.size));
  }
  remove(path.c_str());
}

}  // namespace webp_test
