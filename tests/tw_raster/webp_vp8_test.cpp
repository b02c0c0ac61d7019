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
#include "tw_base/byte_reader.h"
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
    // A lossy picture is colour; the alpha fixtures add their plane.
    EXPECT_EQ(image.channels, r[1].find("alpha_") != std::string::npos ? 4 : 3);
    ASSERT_EQ(image.size, (u64)image.width * image.height * 4);
    EXPECT_EQ(Crc(image), (u32)std::stoul(r[4], nullptr, 16));
  }
  // The same settings with the filter off and at full strength and sharpness: the header's
  // filter fields never reach the pixels.
  TestArena test;
  RasterImage plain = Decode(test.arena, Fx("segments4.webp"));
  for (const char *name : {"filter0.webp", "filter_strong.webp"}) {
    std::string file = Fx(name);
    EXPECT_NE(file, Fx("segments4.webp"));
    RasterImage image = Decode(test.arena, file);
    ASSERT_TRUE(Raster_ImageIsValid(&image) && Raster_ImageIsValid(&plain));
    EXPECT_EQ(Crc(image), Crc(plain)) << name;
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


////////////////////////////////
// Hand-built frames

// The byte ranges of a simple-layout file's token partitions.
struct Partition {
  size_t offset, size;
};
std::vector<Partition> Partitions(const std::string &vp8, u32 count) {
  const u8 *b = (const u8 *)vp8.data();
  size_t first_size = (b[0] | b[1] << 8 | b[2] << 16) >> 5;
  size_t table = 10 + first_size, at = table + 3 * (count - 1);
  std::vector<Partition> parts;
  for (u32 p = 0; p < count; p++) {
    size_t size = p + 1 < count ? (size_t)(b[table + 3 * p] | b[table + 3 * p + 1] << 8 | b[table + 3 * p + 2] << 16)
                                : vp8.size() - at;
    parts.push_back({at, size});
    at += size;
  }
  return parts;
}

// Rows of pixels [0, rows) equal in two decodes of the same size.
bool TopRowsEqual(const RasterImage &a, const RasterImage &b, u32 rows) {
  return a.width == b.width && memcmp(a.pixels, b.pixels, (size_t)a.width * 4 * rows) == 0;
}

// Every luma, chroma and sub-block mode against the frame's borders, the grey of a frame
// without coefficients, large coefficients, DC-only blocks, segments, quantizer deltas, four
// partitions, the scaling bits, the Y2 context a skipped sub-block macroblock carries over, and
// the frames both decoders refuse: all as dwebp decodes them. Three rules are ours: colour space 1 and a
// partition size past the data are refused, a cut-short last partition reads as zero bits.
TEST(WebPLossy, HandBuiltFramesAndFrameRules) {
  auto refs = References("edge");
  ASSERT_EQ(refs.size(), 34u);
  TestArena test;
  RasterImage full = Decode(test.arena, Fx("edge_partitions4_rows6.webp"));
  ASSERT_TRUE(Raster_ImageIsValid(&full));
  for (const auto &r : refs) {
    SCOPED_TRACE(r[1]);
    RasterImage image = Decode(test.arena, Fx(r[1]));
    if (r[2] == "refused" || r[1] == "edge_colour_space1.webp" || r[1] == "edge_partition_size_past_end.webp") {
      RasterImage zero = {};
      EXPECT_EQ(memcmp(&image, &zero, sizeof(zero)), 0);
      continue;
    }
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    if (r[2] == "ours") {
      // The last of four partitions carries row 3 alone: rows 0 to 2 are whole.
      ASSERT_EQ(r[1], "edge_last_partition_cut.webp");
      EXPECT_TRUE(TopRowsEqual(image, full, 48));
      EXPECT_FALSE(TopRowsEqual(image, full, 96));
      continue;
    }
    EXPECT_EQ(image.width, (u32)std::stoul(r[2]));
    EXPECT_EQ(image.height, (u32)std::stoul(r[3]));
    EXPECT_EQ(Crc(image), (u32)std::stoul(r[4], nullptr, 16));
    if (r[1] == "edge_grey.webp") {
      for (u64 i = 0; i < image.size; i += 4) ASSERT_EQ(LoadU32LE(image.pixels + i), 0xFF828282u) << i;
    }
  }
}

// Four partitions, six macroblock rows: rows 0 and 4 come from partition 0, 1 and 5 from
// partition 1, 2 from 2 and 3 from 3. Damage at the end of a partition shows first in the last
// row it carries; every row above it stays whole.
TEST(WebPLossy, RowsReadTheirPartitionInTurn) {
  std::string file = Fx("edge_partitions4_rows6.webp");
  std::string vp8 = Vp8Payload(file);
  auto parts = Partitions(vp8, 4);
  ASSERT_EQ(parts.back().offset + parts.back().size, vp8.size());
  TestArena test;
  RasterImage full;
  WebP_DecodeVP8(&full, test.arena, AsStr8(vp8));
  ASSERT_TRUE(Raster_ImageIsValid(&full));
  ASSERT_EQ(full.height, 96u);
  const u32 last_row_of_partition[4] = {4, 5, 2, 3};
  for (u32 p = 0; p < 4; p++) {
    SCOPED_TRACE("partition " + std::to_string(p));
    std::string damaged = vp8;
    for (size_t i = parts[p].offset + parts[p].size - 12; i < parts[p].offset + parts[p].size; i++) damaged[i] ^= 0x5A;
    RasterImage image;
    WebP_DecodeVP8(&image, test.arena, AsStr8(damaged));
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    u32 row = last_row_of_partition[p];
    EXPECT_TRUE(TopRowsEqual(image, full, 16 * row));
    EXPECT_FALSE(TopRowsEqual(image, full, 16 * row + 16));
  }
  // The libvpx fixtures declare the partition counts their names say.
  struct {
    const char *name;
    u32 count;
  } files[] = {{"partitions2_48x40.webp", 2}, {"partitions4_80x96.webp", 4}, {"partitions8_64x150.webp", 8},
               {"edge_partitions4_rows6.webp", 4}, {"q75.webp", 1}};
  for (auto f : files) {
    std::string payload = Vp8Payload(Fx(f.name));
    VP8_Decoder d = {};
    d.mb_columns = (LoadU16LE((const u8 *)payload.data() + 6) + 15) / 16;
    d.mb_rows = (LoadU16LE((const u8 *)payload.data() + 8) + 15) / 16;
    d.macroblocks = PushArray(test.arena, VP8_MacroblockInfo, (u64)d.mb_columns * d.mb_rows);
    memcpy(d.coefficient_probs, VP8_DefaultCoefficientProbs, sizeof(d.coefficient_probs));
    u32 first_size = LoadU32LE((const u8 *)payload.data()) & 0xFFFFFF;
    ASSERT_TRUE(VP8_BoolInit(&d.first, (const u8 *)payload.data() + 10, first_size >> 5));
    ASSERT_TRUE(VP8_ParseFrameHeader(&d, test.arena));
    EXPECT_EQ(d.partition_count, f.count) << f.name;
  }
}

////////////////////////////////
// Bool decoder, transforms and predictors

TEST(WebPLossy, BoolDecoderTransformsAndPredictors) {
  // Past the end the decoder reads zeros for ever: an all-zero partition of one byte.
  const u8 zero = 0;
  VP8_BoolDecoder br;
  ASSERT_TRUE(VP8_BoolInit(&br, &zero, 1));
  for (u32 i = 0; i < 5000; i++) ASSERT_EQ(VP8_ReadBool(&br, (i * 37) & 255), 0u);
  EXPECT_FALSE(VP8_BoolInit(&br, &zero, 0));
  EXPECT_FALSE(VP8_BoolInit(&br, nullptr, 4));
  // 0xFF bytes with probability 128 are literal one bits.
  const u8 ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(VP8_BoolInit(&br, ones, 4));
  EXPECT_EQ(VP8_ReadLiteral(&br, 8), 0xFFu);

  // A DC-only block adds one value to all 16 samples, the same as the full transform.
  for (i16 dc : {-300, -9, -4, 3, 4, 100, 2000}) {
    i16 block[16] = {dc};
    u8 full[4 * 4], quick[4 * 4];
    memset(full, 120, sizeof(full));
    memset(quick, 120, sizeof(quick));
    VP8_InverseDctAdd(block, full, 4);
    VP8_DcOnlyAdd(dc, quick, 4);
    EXPECT_EQ(memcmp(full, quick, 16), 0) << dc;
    int want = 120 + ((dc + 4) >> 3);
    EXPECT_EQ(quick[15], want < 0 ? 0 : want > 255 ? 255 : want) << dc;
    // The second-order transform of a lone DC gives (dc + 3) >> 3 to every block.
    i16 out[16 * 16] = {};
    VP8_InverseWht(block, out, 16);
    for (u32 i = 0; i < 16; i++) ASSERT_EQ(out[i * 16], (dc + 3) >> 3) << dc;
  }

  // The full transform equals RFC 6386's integer inverse DCT (section 14.4) over random blocks
  // of the sizes real streams hold (beyond them the 16-bit lanes wrap).
  u64 seed = 0x1234567;
  auto next = [&]() {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  auto mul_cos = [](int x) { return x + ((x * 20091) >> 16); };
  auto mul_sin = [](int x) { return (x * 35468) >> 16; };
  for (u32 trial = 0; trial < 2000; trial++) {
    i16 in[16];
    for (u32 i = 0; i < 16; i++) in[i] = (i16)((int)(next() % 601) - 300);
    if (trial % 4 == 0) in[next() % 16] = (i16)((int)(next() % 6001) - 3000);
    u8 got[4 * 8], want[4 * 8];
    for (u32 i = 0; i < sizeof(got); i++) got[i] = want[i] = (u8)next();
    VP8_InverseDctAdd(in, got, 8);
    short t[16];
    for (int i = 0; i < 4; i++) {
      int a = in[i] + in[8 + i], b = in[i] - in[8 + i];
      int c = mul_sin(in[4 + i]) - mul_cos(in[12 + i]), d = mul_cos(in[4 + i]) + mul_sin(in[12 + i]);
      t[i] = (short)(a + d), t[12 + i] = (short)(a - d), t[4 + i] = (short)(b + c), t[8 + i] = (short)(b - c);
    }
    for (int r = 0; r < 4; r++) {
      const short *q = t + 4 * r;
      int a = q[0] + q[2], b = q[0] - q[2];
      int c = mul_sin(q[1]) - mul_cos(q[3]), d = mul_cos(q[1]) + mul_sin(q[3]);
      int out[4] = {(a + d + 4) >> 3, (b + c + 4) >> 3, (b - c + 4) >> 3, (a - d + 4) >> 3};
      for (int k = 0; k < 4; k++) {
        int v = want[r * 8 + k] + out[k];
        want[r * 8 + k] = (u8)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
    ASSERT_EQ(memcmp(got, want, sizeof(got)), 0) << "trial " << trial;
  }

  // DC prediction averages the edges that exist; TM reads the corner.
  u8 plane[17 * 17];
  memset(plane, 0, sizeof(plane));
  u8 *dst = plane + 17 + 1;
  for (u32 i = 0; i < 16; i++) {
    dst[(i64)i - 17] = (u8)(10 + i);    // above: 10..25, sum 280
    (dst + i * 17)[-1] = (u8)(100 + i);  // left: 100..115, sum 1720
  }
  dst[-18] = 50;
  VP8_PredictDC(dst, 17, 16, 1, 1);
  EXPECT_EQ(dst[0], (280 + 1720 + 16) >> 5);
  VP8_PredictDC(dst, 17, 16, 1, 0);
  EXPECT_EQ(dst[5 * 17 + 3], (280 + 8) >> 4);
  VP8_PredictDC(dst, 17, 16, 0, 1);
  EXPECT_EQ(dst[15 * 17 + 15], (1720 + 8) >> 4);
  VP8_PredictDC(dst, 17, 16, 0, 0);
  EXPECT_EQ(dst[7], 128);
  VP8_PredictTM(dst, 17, 16);
  EXPECT_EQ(dst[2 * 17 + 3], 102 + 13 - 50);
  // Sub-block DC always averages all eight edge samples.
  u8 edges[9] = {1, 10, 20, 30, 40, 250, 250, 250, 250}, left[4] = {129, 129, 129, 129}, block[4 * 4];
  VP8_PredictSubblock(block, 4, 0, edges + 1, left);
  EXPECT_EQ(block[0], (100 + 516 + 4) >> 3);
  // B_VE smooths the row above with the corner and the first above-right sample.
  VP8_PredictSubblock(block, 4, 2, edges + 1, left);
  EXPECT_EQ(block[12], (1 + 2 * 10 + 20 + 2) >> 2);
  EXPECT_EQ(block[3], (30 + 2 * 40 + 250 + 2) >> 2);
}

////////////////////////////////
// Damage and limits

// Cuts and bit flips at sampled positions: every byte of the frame tag and sizes, then a spread
// through the header and the partitions.
void DecodeDamaged(const std::string &bytes, const std::string &what) {
  TestArena test;
  auto run = [&](const std::string &damaged, const std::string &how) {
    TempArena temp = TempArenaBegin(test.arena);
    // An exact-size copy, so ASan sees any read past the end.
    u8 *copy = (u8 *)malloc(damaged.size() ? damaged.size() : 1);
    memcpy(copy, damaged.data(), damaged.size());
    RasterImage image;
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
  size_t step = 1 + bytes.size() / 24;
  for (size_t n = 0; n < bytes.size(); n += n < 36 ? 1 : step) run(bytes.substr(0, n), "cut to " + std::to_string(n));
  for (size_t i = 20; i < bytes.size(); i += i < 36 ? 1 : step) {
    for (u32 bit : {0u, 3u, 7u}) {
      std::string damaged = bytes;
      damaged[i] = (char)(damaged[i] ^ (1 << bit));
      run(damaged, "bit " + std::to_string(bit) + " of byte " + std::to_string(i));
    }
  }
}

TEST(WebPLossy, DamagedFixturesFailCleanly) {
  std::istringstream in(Fx("reference.txt"));
  int files = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream parts(line);
    std::string kind, name;
    parts >> kind >> name;
    if (kind == "frame" || name.rfind("../", 0) == 0) continue;  // the alpha files are damaged next door
    SCOPED_TRACE(name);
    DecodeDamaged(Fx(name), name);
    files++;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(files, 64);
}

// Frame sizes past the pixel limits are refused before anything is pushed.
TEST(WebPLossy, FrameSizesObeyThePixelLimits) {
  std::string vp8 = Vp8Payload(Fx("photo_333x217.webp"));
  TestArena test;
  RasterPixelLimits saved = Raster_PixelLimits;
  Raster_PixelLimits = RasterPixelLimits{16384, 333 * 216, 0};
  RasterImage image;
  WebP_DecodeVP8(&image, test.arena, AsStr8(vp8));
  EXPECT_EQ(image.pixels, nullptr);
  Raster_PixelLimits = RasterPixelLimits{16384, 333 * 217, 0};
  WebP_DecodeVP8(&image, test.arena, AsStr8(vp8));
  EXPECT_TRUE(Raster_ImageIsValid(&image));
  Raster_PixelLimits = saved;
  // A large declared size over a few bytes of data decodes from zero bits, within the limits.
  std::string big = vp8.substr(0, 40);
  big[6] = (char)0x00;
  big[7] = (char)0x08;  // 2048 wide
  big[8] = (char)0x00;
  big[9] = (char)0x04;  // 1024 high
  std::string payload = vp8;
  payload.replace(6, 4, big.substr(6, 4));
  WebP_DecodeVP8(&image, test.arena, AsStr8(payload));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.width, 2048u);
  EXPECT_EQ(image.height, 1024u);
}

// The row conversion (sixteen pixels at a time, then one by one) equals the integer formula
// for every Y, U and V; chroma is taken nearest, one sample for two pixels.
TEST(WebPLossy, ColourConversionForEverySample) {
  const u32 width = 262;  // 16 groups of 16, then 6 pixels one by one
  std::vector<u8> y_line(width + 1), u_line(width / 2 + 1), v_line(width / 2 + 1), pixels(width * 4);
  for (u32 x = 0; x < width; x++) y_line[x] = (u8)(x * 7);  // every value appears
  VP8_Decoder d = {};
  d.width = width;
  d.height = 1;
  d.y = y_line.data();
  d.u = u_line.data();
  d.v = v_line.data();
  d.y_stride = width + 1;
  d.uv_stride = width / 2 + 1;
  d.pixels = pixels.data();
  auto clip = [](int v) { return v < 0 ? 0 : (v >> 6) > 255 ? 255 : v >> 6; };
  for (u32 u0 = 0; u0 < 256; u0++) {
    for (u32 v0 = 0; v0 < 256; v0 += 5) {
      // Neighbouring chroma samples differ, so a pixel reading the wrong one shows.
      for (u32 i = 0; i < width / 2; i++) {
        u_line[i] = (u8)(u0 + 97 * i);
        v_line[i] = (u8)(v0 + 31 * i);
      }
      VP8_YuvToRgba(&d, 0);
      for (u32 x = 0; x < width; x++) {
        int t = (y_line[x] * 19077) >> 8, u = u_line[x / 2], v = v_line[x / 2];
        const u8 *px = &pixels[4 * x];
        int want[4] = {clip(t + ((v * 26149) >> 8) - 14234), clip(t - ((u * 6419) >> 8) - ((v * 13320) >> 8) + 8708),
                       clip(t + ((u * 33050) >> 8) - 17685), 255};
        for (u32 c = 0; c < 4; c++) ASSERT_EQ(px[c], want[c]) << "x " << x << " u " << u << " v " << v << " c " << c;
      }
    }
  }
}

}  // namespace webp_vp8_test
