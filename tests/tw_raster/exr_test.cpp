// OpenEXR: OpenImageIO's files against the tone map of OpenImageIO's own reading, the half
// conversion and tone map, the header, channel-list and offset-table rules on hand-built files,
// i32-extreme data windows, damaged files and the scratch memory of one block.
#include <gtest/gtest.h>
#include <math.h>
#include <zlib.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/exr.h"

namespace exr_test {
using namespace raster_fixtures;
using namespace raster_test;

////////////////////////////////
// The tone map by the formula

u8 ColourRef(f32 v) {
  // Negatives are raised to 0 before powf, which gives NaN for a negative base with this exponent,
  // and infinity is cut to 255 before the cast. 0.5 becomes 0.7297 x 255 = 186.1, and with the
  // rounding half added the cast gives 186.
  if (std::isnan(v)) return 0;
  f32 t = powf(v > 0.0f ? v : 0.0f, 0.45454544f) * 255.0f;
  return (u8)((t > 255.0f ? 255.0f : t) + 0.5f);
}
u8 AlphaRef(f32 v) {
  // Alpha has no gamma, and NaN counts as opaque where a colour would be 0. 0.25 gives 63.75,
  // which rounds to 64.
  if (std::isnan(v)) return 255;
  return (u8)((v > 1.0f ? 1.0f : v < 0.0f ? 0.0f : v) * 255.0f + 0.5f);
}

// RGBA bytes from the reference's red, green, blue and alpha floats.
std::string ToneMapped(const std::string &floats) {
  std::string rgba;
  const f32 *f = (const f32 *)floats.data();
  // `i` counts floats and not bytes, and a tail shorter than one pixel is dropped. A 37 x 21
  // reference of 12432 bytes holds 3108 floats and gives 3108 bytes of RGBA.
  for (size_t i = 0; i + 4 <= floats.size() / 4; i += 4) {
    rgba += (char)ColourRef(f[i]);
    rgba += (char)ColourRef(f[i + 1]);
    rgba += (char)ColourRef(f[i + 2]);
    rgba += (char)AlphaRef(f[i + 3]);
  }
  return rgba;
}

////////////////////////////////
// OpenImageIO's files

struct FixtureCase {
  // `channels` is the count the decoder must report, not the number of channels in the file:
  // luminance alone is reported as 3, and 4 stands for files with alpha. The pixels are four bytes
  // each in either case.
  const char *name;
  u32 width, height;
  u8 channels;
};
// See tests/fixtures/exr/make_fixtures.sh.
const FixtureCase fixture_cases[] = {
    {"rgba_half_zip", 37, 21, 4},  {"rgba_half_zips", 37, 21, 4},  {"rgba_half_none", 37, 21, 4},
    {"rgb_float_zip", 37, 21, 3},  {"rgba_float_none", 37, 21, 4}, {"rgb_uint_zips", 37, 21, 3},
    {"mixed_zip", 37, 21, 4},      {"y_half_zips", 37, 21, 3},     {"y_float_zip", 37, 21, 3},
    {"yr_half_zip", 37, 21, 3},    {"layer_half_zip", 37, 21, 4},  {"origin_half_zip", 37, 21, 3},
    {"tall17_half_zip", 9, 17, 3}, {"y_oiiotool_zip", 37, 21, 3},
};
// These files must give no image, yet they also go through the damage test, so that refusal is
// tried on broken input as well.
const char *refused_fixtures[] = {"layer_only_zip", "refuse_rle",   "refuse_piz",
                                  "refuse_pxr24",   "refuse_tiled", "refuse_multipart"};

TEST(Exr, FixturesDecodeToTheToneMapOfOpenImageIOsReading) {
  TestArena test;
  for (const FixtureCase &c : fixture_cases) {
    RasterImage image = DecodeOnce(EXR_Decode, test.arena, Fixture("exr", std::string(c.name) + ".exr"));
    ExpectPixelsEqual(image, ToneMapped(Fixture("exr", std::string(c.name) + ".f32")), c.name);
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, c.height) << c.name;
    EXPECT_EQ(image.channels, c.channels) << c.name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Exr) << c.name;
    EXPECT_EQ(image.frame_count, 1u) << c.name;
  }
  // The first row holds the special values: half 0.5 shows as 186 and luminance beside red leaves
  // green and blue at 0.
  RasterImage rgba = DecodeOnce(EXR_Decode, test.arena, Fixture("exr", "rgba_half_zip.exr"));
  // The asserts stop the test before it indexes the pixels of an image that failed to decode.
  ASSERT_TRUE(Raster_ImageIsValid(&rgba));
  EXPECT_EQ(rgba.pixels[0], 186);
  RasterImage yr = DecodeOnce(EXR_Decode, test.arena, Fixture("exr", "yr_half_zip.exr"));
  ASSERT_TRUE(Raster_ImageIsValid(&yr));
  for (u64 i = 0; i < yr.size; i += 4)
    ASSERT_TRUE(yr.pixels[i + 1] == 0 && yr.pixels[i + 2] == 0 && yr.pixels[i + 3] == 255);
}

TEST(Exr, RefusedFixtures) {
  TestArena test;
  for (const char *name : refused_fixtures) {
    RasterImage image = DecodeOnce(EXR_Decode, test.arena, Fixture("exr", std::string(name) + ".exr"));
    // A refusal must still leave a well-formed result, so this is checked before validity.
    ExpectWellFormed(image, name);
    EXPECT_FALSE(Raster_ImageIsValid(&image)) << name;
  }
}

TEST(Exr, DamagedFixturesNeverOverrun) {
  for (const FixtureCase &c : fixture_cases) {
    ExpectSurvivesDamage(EXR_Decode, Fixture("exr", std::string(c.name) + ".exr"), c.name);
  }
  for (const char *name : refused_fixtures) {
    ExpectSurvivesDamage(EXR_Decode, Fixture("exr", std::string(name) + ".exr"), name);
  }
}

////////////////////////////////
// Sample conversion

TEST(Exr, HalfConversionAndToneMap) {
  // The table sits on the edges of the format: 0x7BFF is the largest finite half, 2^15 x (1 +
  // 1023/1024) = 65504; 0x0001 and 0x03FF are the smallest and largest subnormals; 0x0400 is the
  // first normal number, 2^-14.
  struct HalfCase {
    u16 bits;
    f32 value;
  };
  const HalfCase halves[] = {
      {0x3C00, 1.0f},           {0x3800, 0.5f},           {0xC000, -2.0f},
      {0x7BFF, 65504.0f},       {0x0001, ldexpf(1, -24)}, {0x03FF, 1023 * ldexpf(1, -24)},
      {0x0400, ldexpf(1, -14)}, {0x7C00, INFINITY},       {0xFC00, -INFINITY},
      {0x0000, 0.0f},
  };
  // Exact comparison is right here, since a 32-bit float can hold every half value without
  // rounding.
  for (const HalfCase &c : halves) EXPECT_EQ(EXR_HalfToFloat(c.bits), c.value) << std::hex << c.bits;
  // Negative zero compares equal to zero, so only its sign bit can show that it was kept.
  EXPECT_TRUE(std::signbit(EXR_HalfToFloat(0x8000)));
  EXPECT_TRUE(std::isnan(EXR_HalfToFloat(0x7E00)));
  // Only the lowest mantissa bit separates this value from negative infinity, so a conversion that
  // tests just the top mantissa bit would get it wrong.
  EXPECT_TRUE(std::isnan(EXR_HalfToFloat(0xFC01)));

  // One input goes through both conversions, which shows where they differ: 0.5 is 186 as a colour
  // but 128 as alpha, and NaN is 0 as a colour but 255 as alpha.
  struct ToneCase {
    f32 value;
    u8 colour, alpha;
  };
  const ToneCase tones[] = {
      {1.0f, 255, 255}, {0.5f, 186, 128}, {-1.0f, 0, 0},     {NAN, 0, 255}, {INFINITY, 255, 255},
      {2.0f, 255, 255}, {0.0f, 0, 0},     {-INFINITY, 0, 0}, {-0.0f, 0, 0}, {1e-7f, 0, 0},
  };
  for (const ToneCase &c : tones) {
    EXPECT_EQ(EXR_ColourByte(c.value), c.colour) << c.value;
    EXPECT_EQ(EXR_AlphaByte(c.value), c.alpha) << c.value;
  }
  // The half tables give what the formula gives, for every half.
  std::vector<ExrToneTables> tables(1);
  // A vector of one element keeps the tables on the heap; they have an entry for each of the 65536
  // halves, for colour and for alpha.
  EXR_BuildToneTables(&tables[0]);
  // The counter is wider than a half because a u16 would wrap from 65535 to 0 and the loop would
  // not end.
  for (u32 bits = 0; bits < 65536; bits += 1) {
    f32 v = EXR_HalfToFloat((u16)bits);
    ASSERT_EQ(tables[0].colour[bits], ColourRef(v)) << std::hex << bits;
    ASSERT_EQ(tables[0].alpha[bits], AlphaRef(v)) << std::hex << bits;
  }
}

TEST(Exr, ChannelRoles) {
  // Roles 0 to 3 are the byte's place in an RGBA pixel, 4 is luminance and -1 marks a channel that
  // is ignored. The whole name has to match, so `RY` and `diffuse.R` get no role although they
  // contain an R.
  struct Case {
    const char *name;
    i32 role;
  };
  const Case cases[] = {{"R", 0}, {"r", 0}, {"G", 1}, {"g", 1},          {"B", 2},   {"b", 2},  {"A", 3},
                        {"a", 3}, {"Y", 4}, {"y", 4}, {"diffuse.R", -1}, {"RY", -1}, {"Z", -1}, {"", -1}};
  for (const Case &c : cases) EXPECT_EQ(EXR_ChannelRole((const u8 *)c.name, (u32)strlen(c.name)), c.role) << c.name;
}

////////////////////////////////
// Hand-built files

std::string CStr(const std::string &s) { return s + std::string(1, '\0'); }
// The size field counts the value only, not the two names. A compression attribute therefore takes
// 12 + 12 + 4 + 1 = 29 bytes.
std::string Attr(const std::string &name, const std::string &type, const std::string &value) {
  return CStr(name) + CStr(type) + U32LE((u32)value.size()) + value;
}
// `type` is written to the file as it stands, so a test can also ask for a number the format does
// not have, such as 3.
struct Channel {
  std::string name;
  u32 type;  // 0 uint, 1 half, 2 float
};
// A channel with a one-letter name takes 2 + 4 + 4 + 4 + 4 = 18 bytes, and a single zero byte ends
// the list, so B, G and R make 55 bytes. HeaderRules relies on this when it cuts the list at 17
// bytes, inside the first entry.
std::string ChannelList(const std::vector<Channel> &channels, i32 x_sampling = 1, i32 y_sampling = 1) {
  std::string v;
  for (const Channel &c : channels)
    v += CStr(c.name) + U32LE(c.type) + Zeros(4) + U32LE(x_sampling) + U32LE(y_sampling);
  return v + Zeros(1);
}
// Both corners are inclusive: Box(0, 0, 4, 16) is 5 wide and 17 high. Negative coordinates go out
// in two's complement.
std::string Box(i32 x_min, i32 y_min, i32 x_max, i32 y_max) {
  return U32LE(x_min) + U32LE(y_min) + U32LE(x_max) + U32LE(y_max);
}
std::string U64LE(u64 v) { return U32LE((u32)v) + U32LE((u32)(v >> 32)); }

// `y` is a line in the data window's own coordinates and not a row counted from 0, so a window
// that starts at -7 has its first block at -7.
struct Block {
  i32 y;
  std::string data;
};

// Magic, version with the flags, the attributes, the terminating zero, an offset table of one entry
// per block (or `entries` when given, which index the blocks) and the blocks.
std::string ExrFile(const std::string &attributes, const std::vector<Block> &blocks, u32 flags = 0,
                    std::vector<int> entries = {}) {
  // The version number 2 sits in the low byte and the flags are bits above it. BlockAndTableRules
  // computes the table's position from this layout: 8 bytes, the attributes, then one zero byte.
  std::string head = U32LE(EXR_MAGIC) + U32LE(2 | flags) + attributes + Zeros(1);
  // Without explicit entries the table names the blocks in the order in which they are stored.
  if (entries.empty()) {
    for (size_t i = 0; i < blocks.size(); i += 1) entries.push_back((int)i);
  }
  std::vector<u64> block_at;
  // Offsets count from the start of the file, so the table's own length has to be included before
  // any block is placed. With a 100-byte head and two entries the first block is at 116.
  u64 at = head.size() + 8 * entries.size();
  std::string body;
  for (const Block &b : blocks) {
    // The offset is taken before the block is appended and points at the block's 8-byte header of
    // line and data size, not at its data.
    block_at.push_back(at + body.size());
    body += U32LE((u32)b.y) + U32LE((u32)b.data.size()) + b.data;
  }
  std::string table;
  // An entry may repeat a block or leave one out, but each has to be a valid index into `blocks`.
  for (int e : entries) table += U64LE(block_at[e]);
  return head + table + body;
}

// Only the three attributes the tests depend on are written. Callers choose the window and the
// compression and must supply blocks that fit them: 16 lines a block for compression 3, one line
// for 0 and 2.
std::string Header(const std::vector<Channel> &channels, u8 compression, i32 x_min, i32 y_min, i32 x_max, i32 y_max) {
  return Attr("channels", "chlist", ChannelList(channels)) + Attr("compression", "compression", Bytes({compression})) +
         Attr("dataWindow", "box2i", Box(x_min, y_min, x_max, y_max));
}

// The unpacked lines of a block: for each line, each channel's samples for the whole width.
// value(channel, x, line) gives the sample as a float (stored as half, float or uint bits).
u16 FloatToHalf(f32 f) {
  // The exponent moves from a bias of 127 to one of 15, so 0.5, stored as 126, becomes 14 and the
  // half is 14 << 10 = 0x3800. The low 13 mantissa bits are cut off and not rounded, so test
  // values should fit in 10 bits, as the eighths of Ramp do.
  u32 bits;
  memcpy(&bits, &f, 4);
  u32 sign = (bits >> 16) & 0x8000, exponent = (bits >> 23) & 0xFF, mantissa = bits & 0x7FFFFF;
  // NaN needs a mantissa bit set, or it would turn into infinity.
  if (exponent == 0xFF) return (u16)(sign | 0x7C00 | (mantissa ? 0x200 : 0));
  i32 e = (i32)exponent - 127 + 15;
  // Values too large for a half become infinity. 65536 is the first power of two to do so, with e
  // = 31.
  if (e >= 31) return (u16)(sign | 0x7C00);
  if (e <= 0) return (u16)sign;  // the test values need no subnormals
  return (u16)(sign | (e << 10) | (mantissa >> 13));
}
std::string Lines(const std::vector<Channel> &channels, u32 width, u32 lines,
                  const std::function<f32(u32, u32, u32)> &value) {
  // Samples are grouped by channel within each line, not by pixel: all of the first channel's
  // samples, then all of the second's. The line number passed to `value` counts from the start of
  // this block, so callers building a later block add its first line themselves.
  std::string data;
  for (u32 j = 0; j < lines; j += 1) {
    for (u32 c = 0; c < channels.size(); c += 1) {
      for (u32 x = 0; x < width; x += 1) {
        f32 v = value(c, x, j);
        if (channels[c].type == 1) {
          data += U16LE(FloatToHalf(v));
        } else if (channels[c].type == 2) {
          u32 bits;
          memcpy(&bits, &v, 4);
          data += U32LE(bits);
        } else {
          // The cast is defined only for values from 0 up to just below 2^32, so a uint channel
          // must not be given NaN or a negative value.
          data += U32LE((u32)v);
        }
      }
    }
  }
  return data;
}

// The writer's side of a ZIP block: bytes split into even and odd halves, differences + 128, then
// zlib.
std::string Zip(const std::string &raw) {
  // Rounding the half up gives the extra byte of an odd length to the first part: bytes a b c d e
  // become a c e b d, with half = 3.
  size_t n = raw.size(), half = (n + 1) / 2;
  std::string t(n, '\0');
  for (size_t i = 0; i < n; i += 1) t[(i & 1) ? half + i / 2 : i / 2] = raw[i];
  std::string p(n, '\0');
  // Differences are taken between neighbours of the split bytes `t`, not of the output, and wrap
  // in eight bits. 10 followed by 12 stores 130, and 10 followed by 5 stores 123. The u8 casts
  // keep a signed char from affecting the result.
  for (size_t i = 0; i < n; i += 1) p[i] = (char)(i == 0 ? (u8)t[0] : (u8)((u8)t[i] - (u8)t[i - 1] + 128));
  // `size` goes in as the room available and comes back as the length written, which is why the
  // string is trimmed afterwards.
  uLongf size = compressBound(n);
  std::string out(size, '\0');
  EXPECT_EQ(compress2((Bytef *)out.data(), &size, (const Bytef *)p.data(), n, 6), Z_OK);
  out.resize(size);
  return out;
}

// Blue is channel 0 and red is channel 2, in the alphabetical order OpenEXR uses. A pixel takes 6
// bytes in this layout.
const std::vector<Channel> rgb_half = {{"B", 1}, {"G", 1}, {"R", 1}};
// Values run from 0 to 2 in steps of 1/8, all exact as halves, and those above 1 also exercise the
// clamp to 255. `c` is the position in the channel list, so 0 means blue.
f32 Ramp(u32 c, u32 x, u32 line) { return (f32)((c * 7 + x * 3 + line * 5) % 17) / 8.0f; }

// The expected RGBA of rows of the rgb_half layout filled with Ramp, from the given row on.
std::string RampRgba(u32 width, u32 lines, u32 first_line = 0) {
  // `first_line` changes the values and not the length: rows are numbered from it when Ramp is
  // evaluated.
  std::string rgba;
  for (u32 j = first_line; j < first_line + lines; j += 1) {
    for (u32 x = 0; x < width; x += 1) {
      for (u32 c = 0; c < 3; c += 1) rgba += (char)ColourRef(Ramp(2 - c, x, j));  // B, G, R in the list
      rgba += (char)255;
    }
  }
  return rgba;
}

TEST(Exr, HandBuiltBlocksAndOffsetTables) {
  TestArena test;
  // A 16-line ZIP image of height 17: two blocks, the second of one line.
  {
    std::string file = ExrFile(Header(rgb_half, 3, 0, 0, 4, 16),
                               {{0, Zip(Lines(rgb_half, 5, 16, Ramp))},
                                {16, Zip(Lines(rgb_half, 5, 1, [](u32 c, u32 x, u32) { return Ramp(c, x, 16); }))}});
    ExpectPixelsEqual(DecodeOnce(EXR_Decode, test.arena, file), RampRgba(5, 17), "height 17");
  }
  // One-line blocks, stored and ZIP, in decreasing line order; the window's origin is not 0.
  for (u8 compression : {0, 2}) {
    std::vector<Block> blocks;
    // Counting down stores the bottom line first, so a decoder that placed blocks by their order
    // in the file would turn the image upside down. With j = 3 the block's line is -4, which is
    // row 3 of a window starting at -7.
    for (i32 j = 3; j >= 0; j -= 1) {
      std::string raw = Lines(rgb_half, 10, 1, [j](u32 c, u32 x, u32) { return Ramp(c, x, (u32)j); });
      blocks.push_back({-7 + j, compression ? Zip(raw) : raw});
    }
    RasterImage image =
        DecodeOnce(EXR_Decode, test.arena, ExrFile(Header(rgb_half, compression, 10, -7, 19, -4), blocks));
    ExpectPixelsEqual(image, RampRgba(10, 4), "one-line blocks, compression " + std::to_string(compression));
  }
  // Some writers give 16-line files one entry a line: the first entry, past 40 entries, says so;
  // the entries of a block's other lines repeat its offset and are decoded once.
  {
    std::vector<Block> blocks;
    for (u32 b = 0; b < 3; b += 1) {
      // Forty rows split into blocks of 16, 16 and 8.
      u32 lines = b < 2 ? 16 : 8;
      blocks.push_back(
          {(i32)(16 * b), Zip(Lines(rgb_half, 3, lines, [b](u32 c, u32 x, u32 j) { return Ramp(c, x, 16 * b + j); }))});
    }
    std::vector<int> per_line;
    // Entries 0 to 15 name block 0, 16 to 31 block 1 and 32 to 39 block 2: forty entries where
    // three would be enough.
    for (u32 j = 0; j < 40; j += 1) per_line.push_back((int)(j / 16));
    ExpectPixelsEqual(
        DecodeOnce(EXR_Decode, test.arena, ExrFile(Header(rgb_half, 3, 0, 0, 2, 39), blocks, 0, per_line)),
        RampRgba(3, 40), "an entry a line");
  }
  // Lines no block covers stay transparent black; a block named twice is decoded once.
  {
    std::string zipped =
        ExrFile(Header(rgb_half, 2, 0, 0, 1, 2),
                {{2, Zip(Lines(rgb_half, 2, 1, Ramp))}, {0, Zip(Lines(rgb_half, 2, 1, Ramp))}}, 0, {1, 0, 0});
    RasterImage image = DecodeOnce(EXR_Decode, test.arena, zipped);
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    std::string want = RampRgba(2, 1) + std::string(8, '\0') + RampRgba(2, 1);
    ExpectPixelsEqual(image, want, "gap");
  }
  // A block whose first line was decoded already is not unpacked again, under whatever offset the
  // table names it: a small file cannot make the decoder inflate the same lines without end. The
  // first block of a line is the one shown.
  {
    std::string first = Zip(Lines(rgb_half, 2, 1, Ramp));
    // All-zero samples show as opaque black, so the result tells which of the two blocks was used.
    std::string other = Zip(Lines(rgb_half, 2, 1, [](u32, u32, u32) { return 0.0f; }));
    std::vector<int> alternating;
    for (int i = 0; i < 64; i += 1) alternating.push_back(i & 1);
    RasterImage image = DecodeOnce(EXR_Decode, test.arena,
                                   ExrFile(Header(rgb_half, 2, 0, 0, 1, 63), {{0, first}, {0, other}}, 0, alternating));
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    ExpectPixelsEqual(image, RampRgba(2, 1) + std::string(8 * 63, '\0'), "same line again");
  }
}

TEST(Exr, ConvertLineChannelRules) {
  // One pixel a case: the channels in list order with their values, and the RGBA shown.
  struct Case {
    // `channels` and `values` run in parallel, one value for each channel. `rgba` is the result
    // expected both with and without the tables.
    std::vector<Channel> channels;
    std::vector<f32> values;
    u8 rgba[4];
    const char *what;
  };
  // The uint case uses 2147483648 = 2^31, which scaled by 2^-32 is 0.5 and so shows as 186. Alpha
  // beside it is NaN and comes out opaque.
  const Case cases[] = {
      {{{"Y", 1}}, {0.5f}, {186, 186, 186, 255}, "luminance alone is grey"},
      {{{"R", 1}, {"Y", 1}}, {1.0f, 0.5f}, {255, 0, 0, 255}, "luminance beside red shows red only"},
      {{{"A", 1}, {"G", 2}}, {2.0f, 0.5f}, {0, 186, 0, 255}, "alpha 2 is 255"},
      {{{"A", 2}, {"B", 0}}, {NAN, 2147483648.0f}, {0, 0, 186, 255}, "alpha NaN is 255; uint x 2^-32"},
      {{{"R", 1}, {"r", 1}}, {1.0f, 0.5f}, {186, 0, 0, 255}, "a later channel of a role wins"},
      {{{"R", 2}, {"G", 2}, {"B", 2}}, {NAN, INFINITY, -3.0f}, {0, 255, 0, 255}, "NaN, infinity, negative"},
      {{{"R", 1}, {"layer.G", 1}, {"a", 1}}, {0.0f, 1.0f, 0.25f}, {0, 0, 0, 64}, "layer ignored"},
  };
  for (const Case &c : cases) {
    // No file is parsed here, so the fields that follow from the channel list, namely sample size,
    // role and bytes per line, are filled in by hand and must agree with the line built alongside
    // them.
    ExrHeader header = {};
    header.width = 1;
    header.height = 1;
    header.channel_count = (u32)c.channels.size();
    std::string line;
    for (u32 i = 0; i < header.channel_count; i += 1) {
      ExrChannel *channel = &header.channels[i];
      memcpy(channel->name, c.channels[i].name.data(), c.channels[i].name.size());
      channel->name_length = (u32)c.channels[i].name.size();
      channel->pixel_type = c.channels[i].type;
      channel->bytes_per_sample = channel->pixel_type == 1 ? 2 : 4;
      channel->role = EXR_ChannelRole(channel->name, channel->name_length);
      header.bytes_per_line += channel->bytes_per_sample;
      // Each call adds one sample of one channel. The lambda ignores its arguments and takes `i`
      // from the loop, since Lines sees a one-channel list and would pass channel 0 each time.
      line += Lines({c.channels[i]}, 1, 1, [&](u32, u32, u32) { return c.values[i]; });
    }
    std::vector<ExrToneTables> tables(1);
    EXR_BuildToneTables(&tables[0]);
    // A null table pointer makes the line convert without the tables; both ways must give the same
    // bytes.
    for (const ExrToneTables *t : {(const ExrToneTables *)0, (const ExrToneTables *)&tables[0]}) {
      // The starting bytes match no expected pixel, so a byte the converter leaves unwritten shows
      // up as a mismatch.
      u8 rgba[4] = {1, 2, 3, 4};
      EXR_ConvertLine(&header, (const u8 *)line.data(), rgba, t);
      EXPECT_EQ(memcmp(rgba, c.rgba, 4), 0) << c.what << (t ? " (tables)" : "") << ": " << (int)rgba[0] << " "
                                            << (int)rgba[1] << " " << (int)rgba[2] << " " << (int)rgba[3];
    }
  }
}

TEST(Exr, HeaderRules) {
  TestArena test;
  // One stored line of two pixels, 12 bytes, fits the 2 x 1 window used below. The cases vary the
  // header around it.
  std::string block = Lines(rgb_half, 2, 1, Ramp);
  auto file = [&](const std::string &attributes, u32 flags = 0) { return ExrFile(attributes, {{0, block}}, flags); };
  std::string channels = Attr("channels", "chlist", ChannelList(rgb_half));
  std::string none = Attr("compression", "compression", Bytes({0}));
  std::string window = Attr("dataWindow", "box2i", Box(0, 0, 1, 0));
  std::string plain = channels + none + window;
  std::vector<Channel> many;
  // The first channel is named R so that the list has a colour; otherwise it could be refused for
  // having none, whatever its length.
  for (u32 i = 0; i < 33; i += 1) many.push_back({i == 0 ? "R" : "c" + std::to_string(i), 1});
  struct Case {
    std::string bytes;
    bool decodes;
    const char *what;
  };
  // Most cases change one thing in `plain`. The last keeps the 8 bytes of magic and version and
  // all the attributes, so it ends right before the zero byte that closes the header.
  const Case cases[] = {
      {file(plain), true, "plain"},
      {file(plain, EXR_FLAG_LONG_NAMES), true, "long-names flag"},
      {file(Attr("other", "string", "xyz") + plain + Attr(std::string(255, 'n'), std::string(255, 't'), "")), true,
       "unknown attributes skipped, 255-byte names"},
      {file(plain + Attr(std::string(256, 'n'), "int", U32LE(0))), false, "a 256-byte name"},
      {file(plain, EXR_FLAG_TILED), false, "tiled flag"},
      {file(plain, EXR_FLAG_DEEP), false, "deep flag"},
      {file(plain, EXR_FLAG_MULTI_PART), false, "multi-part flag"},
      {file(plain + Attr("tiles", "tiledesc", Zeros(9))), false, "tiles attribute"},
      {file(channels + window), true, "no compression attribute: none"},
      {file(channels + Attr("compression", "compression", Bytes({1})) + window), false, "run-length"},
      {file(channels + Attr("compression", "compression", Bytes({4})) + window), false, "PIZ"},
      {file(channels + Attr("compression", "compression", Bytes({0, 0})) + window), false, "compression size 2"},
      {file(channels + none), false, "no data window"},
      {file(channels + none + Attr("dataWindow", "box2i", Box(0, 0, 1, 0).substr(0, 15))), false, "window size 15"},
      {file(channels + none + Attr("dataWindow", "box2i", Box(1, 0, 0, 0))), false, "inverted window"},
      {file(none + window), false, "no channels"},
      {file(Attr("channels", "chlist", ChannelList({{"layer.R", 1}})) + none + window), false, "no colour channel"},
      {file(Attr("channels", "chlist", ChannelList({{"A", 1}})) + none + window), false, "alpha alone"},
      {file(Attr("channels", "chlist", ChannelList(rgb_half, 2, 1)) + none + window), false, "x sampling 2"},
      {file(Attr("channels", "chlist", ChannelList(rgb_half, 1, 2)) + none + window), false, "y sampling 2"},
      {file(Attr("channels", "chlist", ChannelList({{"R", 3}})) + none + window), false, "pixel type 3"},
      {file(Attr("channels", "chlist", ChannelList(many)) + none + window), false, "33 channels"},
      {file(Attr("channels", "chlist", ChannelList(rgb_half) + Zeros(1)) + none + window), false,
       "list short of its attribute"},
      {file(Attr("channels", "chlist", ChannelList(rgb_half).substr(0, 17)) + none + window), false,
       "list past its attribute"},
      {file(plain).substr(0, 8 + plain.size()), false, "header without its end"},
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(EXR_Decode, test.arena, c.bytes);
    ExpectWellFormed(image, c.what);
    EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.what;
  }
  // 32 channels are allowed.
  std::vector<Channel> thirty_two(many.begin(), many.begin() + 32);
  // The block has to match the longer list: two pixels of 32 half channels are 128 bytes.
  std::string lines32 = Lines(thirty_two, 2, 1, Ramp);
  RasterImage image =
      DecodeOnce(EXR_Decode, test.arena,
                 ExrFile(Attr("channels", "chlist", ChannelList(thirty_two)) + none + window, {{0, lines32}}));
  EXPECT_TRUE(Raster_ImageIsValid(&image));
  // A negative attribute size.
  std::string negative = U32LE(EXR_MAGIC) + U32LE(2) + CStr("x") + CStr("int") + U32LE(0xFFFFFFFFu) + Zeros(64);
  // Read as signed the size is -1; read as unsigned it reaches almost 4 GiB past the 64 bytes that
  // follow.
  ExpectWellFormed(DecodeOnce(EXR_Decode, test.arena, negative), "negative attribute size");
}

TEST(Exr, BlockAndTableRules) {
  TestArena test;
  // The window is 2 x 2 and compression 2 holds one line a block, so a complete file has two
  // blocks and two table entries. Each line unpacks to 12 bytes.
  std::string head = Header(rgb_half, 2, 0, 0, 1, 1);
  std::string line0 = Lines(rgb_half, 2, 1, Ramp);
  std::string zip0 = Zip(line0);
  struct Case {
    std::string bytes;
    bool decodes;
    const char *what;
  };
  // The damaged cases below are patches of this file. Its last block's data ends the file, so
  // positions in that block can be counted back from the end.
  std::string good = ExrFile(head, {{0, zip0}, {1, zip0}});
  // Magic and version take 8 bytes and the zero after the attributes one more. The second entry is
  // then at `table_at + 8`.
  u64 table_at = 8 + head.size() + 1;
  // `good.size() - zip0.size() - 4` is the size field of the last block. An offset of `good.size()
  // - 4` leaves only half of a block's 8-byte header inside the file. With `U64Max - 3`, adding
  // those 8 bytes wraps to 4, so a bounds check written as a plain sum would pass.
  const Case cases[] = {
      {good, true, "good"},
      {ExrFile(head, {{0, zip0}, {2, zip0}}), false, "a block below the window"},
      {ExrFile(head, {{0, zip0}, {-1, zip0}}), false, "a block above the window"},
      {ExrFile(head, {{0, zip0}, {1, Zip(line0 + "x")}}), false, "inflates to more than a line"},
      {ExrFile(head, {{0, zip0}, {1, Zip(line0.substr(1))}}), false, "inflates to less than a line"},
      {ExrFile(head, {{0, zip0}, {1, zip0.substr(0, zip0.size() - 1)}}), false, "stream cut"},
      {ExrFile(Header(rgb_half, 0, 0, 0, 1, 1), {{0, line0}, {1, line0 + "x"}}), false, "stored size too large"},
      {ExrFile(Header(rgb_half, 0, 0, 0, 1, 1), {{0, line0}, {1, line0.substr(1)}}), false, "stored size too small"},
      {Put(good, table_at, U64LE(table_at + 8)), false, "first entry inside the table"},
      {Put(good, table_at + 8, U64LE(good.size() - 4)), false, "block header past the end"},
      {Put(good, table_at + 8, U64LE(U64Max - 3)), false, "offset near 2^64"},
      {Put(good, good.size() - zip0.size() - 4, U32LE(0x80000000u)), false, "negative data size"},
      {Put(good, good.size() - zip0.size() - 4, U32LE(0x7FFFFFFFu)), false, "data size past the end"},
      {good.substr(0, table_at + 12), false, "table cut"},
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(EXR_Decode, test.arena, c.bytes);
    ExpectWellFormed(image, c.what);
    EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.what;
  }
}

TEST(Exr, ExtremeDataWindowsAndHugeSizes) {
  TestArena test;
  const i32 max = INT_MAX, min = INT_MIN;
  // A window against the top of the i32 range decodes: its width and rows are computed wide.
  {
    // The width is max - (max - 3) + 1 = 4, but `x_max + 1` on its own already overflows an i32,
    // as would stepping a signed line counter past the last row.
    std::vector<Block> blocks = {{max - 1, Zip(Lines(rgb_half, 4, 1, Ramp))},
                                 {max, Zip(Lines(rgb_half, 4, 1, [](u32 c, u32 x, u32) { return Ramp(c, x, 1); }))}};
    RasterImage image =
        DecodeOnce(EXR_Decode, test.arena, ExrFile(Header(rgb_half, 2, max - 3, max - 1, max, max), blocks));
    ExpectPixelsEqual(image, RampRgba(4, 2), "window at the i32 top");
  }
  {
    // One 16-line block covers both rows, and its first line is INT_MIN itself, so negating that
    // line number in 32 bits would overflow.
    std::vector<Block> blocks = {{min, Zip(Lines(rgb_half, 3, 2, Ramp))}};
    RasterImage image =
        DecodeOnce(EXR_Decode, test.arena, ExrFile(Header(rgb_half, 3, min, min, min + 2, min + 1), blocks));
    ExpectPixelsEqual(image, RampRgba(3, 2), "window at the i32 bottom");
  }
  struct Case {
    i32 x_min, y_min, x_max, y_max;
    const char *what;
  };
  // 2^32 turns into 0 when kept in 32 bits and would pass for an empty or small size. 65535 x
  // 65535 pixels still fit in 32 bits, but four bytes for each do not. The 16384-square image
  // would need 1024 table entries and the file has one; 16385 is one past the largest side.
  const Case refused[] = {
      {min, 0, max, 0, "2^32 wide"},         {0, min, 0, max, "2^32 tall"},
      {min, 0, max - 1, 0, "2^32 - 1 wide"}, {-1, 0, max, 0, "2^31 + 1 wide"},
      {0, 0, 65534, 65534, "65535 x 65535"}, {0, 0, 16383, 16383, "16384 x 16384 without its table"},
      {0, 0, 16384, 0, "16385 wide"},
  };
  for (const Case &c : refused) {
    std::string file = ExrFile(Header(rgb_half, 3, c.x_min, c.y_min, c.x_max, c.y_max), {{c.y_min, Zip("x")}});
    // The arena must be back where it was after a refusal, so an image that is turned down leaves
    // no memory taken.
    u64 before = ArenaPos(test.arena);
    RasterImage image = DecodeOnce(EXR_Decode, test.arena, file);
    ExpectWellFormed(image, c.what);
    EXPECT_FALSE(Raster_ImageIsValid(&image)) << c.what;
    EXPECT_EQ(ArenaPos(test.arena), before) << c.what;
  }
}

// 32 float channels 4096 wide in 16-line ZIP blocks: the scratch memory peaks at one block (its
// lines and their inflated bytes, 16 MiB), not at the whole image's 32 MiB or twice that.
TEST(Exr, ScratchPeaksAtOneBlock) {
  // A line is 4096 x 32 x 4 bytes = 512 KiB, so one 16-line block is 8 MiB and the whole image 32
  // MiB unpacked, while the RGBA result takes just 1 MiB.
  const u32 width = 4096, height = 64;
  std::vector<Channel> channels = {{"A", 2}, {"B", 2}, {"G", 2}, {"R", 2}};
  // These names have no role, so the extra channels make the blocks large without changing the
  // picture.
  for (u32 i = 4; i < 32; i += 1) channels.push_back({"extra" + std::to_string(i), 2});
  // The pattern depends on the line within the block, so a single compressed block can serve for
  // all four positions.
  std::string block =
      Zip(Lines(channels, width, 16, [](u32 c, u32 x, u32 j) { return c < 4 ? (f32)((x + j) % 5) / 4 : 0.0f; }));
  std::vector<Block> blocks;
  for (u32 b = 0; b < height / 16; b += 1) blocks.push_back({(i32)(16 * b), block});
  std::string file = ExrFile(Header(channels, 3, 0, 0, width - 1, height - 1), blocks);
  TestArena test;
  // The file and the arena exist before the peak is reset and the baseline read, so neither is
  // counted against the decoder.
  ArenaPeakCommittedReset();
  u64 before = ArenaTotalCommitted();
  RasterImage image = DecodeOnce(EXR_Decode, test.arena, file);
  u64 peak = ArenaPeakCommitted() - before;
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.pixels[(u64)(width * 17 + 3) * 4], ColourRef(1.0f));
  const u64 mib = 1 << 20;
  u64 one_block = 16ull * width * 32 * 4;
  // The limit is 1 MiB of pixels, two 8 MiB buffers and 4 MiB of slack, 21 MiB in all. Holding the
  // whole unpacked image, at 32 MiB, would exceed it.
  EXPECT_LT(peak, (u64)width * height * 4 + 2 * one_block + 4 * mib) << peak / mib << " MiB";
}

}  // namespace exr_test
