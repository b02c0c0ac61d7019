// FITS: astropy's files against the linear stretch of numpy's reading of the same samples, the
// refused kinds, card values, damaged files.
#include <gtest/gtest.h>
#include <math.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

b32 FITS_CardValue(const u8 *card, f32 *out);
b32 FITS_CardInt(const u8 *card, i64 *out);

namespace fits_test {
using namespace raster_fixtures;
using namespace raster_test;

// The stretch: range from the non-NaN samples (bytes without scaling inside 0 to 255 keep 0 to
// 255), each channel truncate(clamp((v - min) / (max - min), 0, 1) x 255 + 0.5), NaN 0; the
// first stored row is shown at the bottom.
std::string Stretched(const std::string &floats, u32 planes, bool raw_bytes, u32 width) {
  const f32 *v = (const f32 *)floats.data();
  size_t count = floats.size() / 4, plane = count / planes;
  f32 lo = NAN, hi = NAN;
  for (size_t i = 0; i < count; i += 1) {
    if (isnan(v[i])) continue;
    lo = isnan(lo) ? v[i] : fminf(lo, v[i]);
    hi = isnan(hi) ? v[i] : fmaxf(hi, v[i]);
  }
  if (raw_bytes && lo >= 0 && hi <= 255) lo = 0, hi = 255;
  std::string rgba;
  size_t height = plane / width;
  for (size_t shown = 0; shown < plane; shown += 1) {
    size_t p = (height - 1 - shown / width) * width + shown % width;
    for (u32 c = 0; c < 3; c += 1) {
      f32 s = v[p + (planes == 3 ? c * plane : 0)];
      u8 level = 0;
      if (!isnan(s) && hi > lo) {
        f32 t = fminf(fmaxf((s - lo) / (hi - lo), 0.0f), 1.0f);
        level = (u8)(t * 255.0f + 0.5f);
      }
      rgba.push_back((char)level);
    }
    rgba.push_back((char)255);
  }
  return rgba;
}

struct FixtureCase {
  const char *name;
  u32 planes;
  bool raw_bytes;  // BITPIX 8 without scaling
};
// See tests/fixtures/fits/make_fixtures.sh.
const FixtureCase fixture_cases[] = {
    {"u8", 1, true},          {"u8_narrow", 1, true}, {"u16_bzero", 1, false},   {"i16", 1, false},
    {"i32", 1, false},        {"f32", 1, false},      {"u8_bscale2", 1, false},  {"rgb_planes", 3, false},
    {"f32_nan_first", 1, false}, {"extension", 1, false},
};

TEST(Fits, FixturesDecodeToTheStretchOfNumpysReading) {
  TestArena test;
  for (const FixtureCase &c : fixture_cases) {
    RasterImage image = DecodeOnce(FITS_Decode, test.arena, Fixture("fits", std::string(c.name) + ".fits"));
    ExpectPixelsEqual(image, Stretched(Fixture("fits", std::string(c.name) + ".f32"), c.planes, c.raw_bytes, 37), c.name);
    EXPECT_EQ(image.width, 37u) << c.name;
    EXPECT_EQ(image.height, 21u) << c.name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Fits) << c.name;
  }
  // Values 10 to 20 stay grey levels 10 to 20; with BSCALE 2 they are stretched to 0 to 255.
  RasterImage narrow = DecodeOnce(FITS_Decode, test.arena, Fixture("fits", "u8_narrow.fits"));
  RasterImage scaled = DecodeOnce(FITS_Decode, test.arena, Fixture("fits", "u8_bscale2.fits"));
  ASSERT_TRUE(Raster_ImageIsValid(&narrow) && Raster_ImageIsValid(&scaled));
  u8 narrow_lo = 255, narrow_hi = 0, scaled_lo = 255, scaled_hi = 0;
  for (u64 i = 0; i < narrow.size; i += 4) {
    narrow_lo = std::min(narrow_lo, narrow.pixels[i]), narrow_hi = std::max(narrow_hi, narrow.pixels[i]);
    scaled_lo = std::min(scaled_lo, scaled.pixels[i]), scaled_hi = std::max(scaled_hi, scaled.pixels[i]);
  }
  EXPECT_EQ(narrow_lo, 10);
  EXPECT_EQ(narrow_hi, 20);
  EXPECT_EQ(scaled_lo, 0);
  EXPECT_EQ(scaled_hi, 255);
  // The NaN border is black and the rest spans the whole range.
  RasterImage nan_first = DecodeOnce(FITS_Decode, test.arena, Fixture("fits", "f32_nan_first.fits"));
  ASSERT_TRUE(Raster_ImageIsValid(&nan_first));
  EXPECT_EQ(nan_first.pixels[0], 0);
  EXPECT_EQ(nan_first.pixels[3], 255);
  EXPECT_EQ(Raster_SniffFormat(AsStr8(Fixture("fits", "u8.fits"))), (RasterFormat)RasterFormat_Fits);
}

// ImageMagick's own files read back by ImageMagick: a grey image and a three-plane one, the first
// stored row at the bottom in both.
TEST(Fits, ImageMagickFilesMatchItsReading) {
  TestArena test;
  for (const char *name : {"im_grey", "im_rgb"}) {
    RasterImage image = DecodeOnce(FITS_Decode, test.arena, Fixture("fits", std::string(name) + ".fits"));
    ExpectPixelsEqual(image, Fixture("fits", std::string(name) + ".rgba"), name);
    EXPECT_EQ(image.width, 37u) << name;
    EXPECT_EQ(image.height, 21u) << name;
  }
}

TEST(Fits, RefusedAndBlackFiles) {
  TestArena test;
  for (const char *name : {"i64", "f64", "four_planes"}) {
    RasterImage image = DecodeOnce(FITS_Decode, test.arena, Fixture("fits", std::string(name) + ".fits"));
    ExpectWellFormed(image, name);
    EXPECT_FALSE(Raster_ImageIsValid(&image)) << name;
  }
  RasterImage constant = DecodeOnce(FITS_Decode, test.arena, Fixture("fits", "constant.fits"));
  ASSERT_TRUE(Raster_ImageIsValid(&constant));
  for (u64 i = 0; i < constant.size; i += 4) {
    ASSERT_EQ(std::string((const char *)constant.pixels + i, 4), Bytes({0, 0, 0, 255})) << i / 4;
  }
}

std::string Card(const std::string &text) {
  std::string card = text;
  card.resize(80, ' ');
  return card;
}

// A hand-made primary unit: cards, END, padding, then the data padded.
std::string Unit(const std::string &cards, const std::string &data) {
  std::string header = cards + Card("END");
  header.resize((header.size() + 2879) / 2880 * 2880, ' ');
  std::string padded = data;
  padded.resize((padded.size() + 2879) / 2880 * 2880, '\0');
  return header + padded;
}

TEST(Fits, HeaderRules) {
  std::string simple = Card("SIMPLE  =                    T");
  auto axes = [](int bitpix, int w, int h) {
    return Card("BITPIX  = " + std::to_string(bitpix)) + Card("NAXIS   = 2") + Card("NAXIS1  = " + std::to_string(w)) +
           Card("NAXIS2  = " + std::to_string(h));
  };
  std::string nan_only = U32BE(0x7FC00000) + U32BE(0x7FC00000);
  std::string infinite = U32BE(0x7F800000) + U32BE(0x3F800000) + U32BE(0xFF800000);
  struct Case {
    const char *what;
    std::string file;
    bool decodes;
  };
  const Case cases[] = {
      {"two bytes", Unit(simple + axes(8, 2, 1), Bytes({1, 2})), true},
      {"SIMPLE false", Unit(Card("SIMPLE  =                    F") + axes(8, 2, 1), Bytes({1, 2})), false},
      {"data short", Unit(simple + axes(16, 2, 1), "").substr(0, 2880) + Bytes({1, 2}), false},
      {"no END inside the file", (simple + axes(8, 2, 1)), false},
      {"zero width", Unit(simple + axes(8, 0, 1), Bytes({1})), false},
      {"width past 65535", Unit(simple + axes(8, 65536, 1), Bytes({1})), false},
      {"huge and no data", Unit(simple + axes(32, 65535, 65535), Bytes({1})), false},
      {"BITPIX 12", Unit(simple + axes(12, 2, 1), Bytes({1, 2, 3})), false},
      {"damaged NAXIS1", Unit(simple + Card("BITPIX  = 8") + Card("NAXIS   = 2") + Card("NAXIS1  = x") + Card("NAXIS2  = 1"), Bytes({1, 2})), false},
      {"all NaN is black", Unit(simple + axes(-32, 2, 1), nan_only), true},
      {"infinite samples", Unit(simple + axes(-32, 3, 1), infinite), true},
      {"NAXIS 0 and no extension", Unit(simple + Card("BITPIX  = 8") + Card("NAXIS   = 0"), ""), false},
      {"extension after a huge table",
       Unit(simple + Card("BITPIX  = 8") + Card("NAXIS   = 0"), "") +
           Unit(Card("XTENSION= 'BINTABLE'") + Card("BITPIX  = 8") + Card("NAXIS   = 2") + Card("NAXIS1  = 9223372036854775807") + Card("NAXIS2  = 4"), ""),
       false},
  };
  TestArena test;
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(FITS_Decode, test.arena, c.file);
    ExpectWellFormed(image, c.what);
    EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.what;
  }
  RasterImage black = DecodeOnce(FITS_Decode, test.arena, cases[9].file);
  ASSERT_TRUE(Raster_ImageIsValid(&black));
  EXPECT_EQ(std::string((const char *)black.pixels, 8), Bytes({0, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(Fits, CardValues) {
  struct Case {
    const char *card;
    bool ok;
    f32 value;
  };
  const Case cases[] = {
      {"BSCALE  =                  2.0", true, 2.0f},   {"BSCALE  = -1.5D2", true, -150.0f},
      {"BZERO   =   3.25e-1 / note", true, 0.325f},     {"BZERO   = .5", true, 0.5f},
      {"BZERO   = 7.", true, 7.0f},                      {"BZERO   = +.E3", false, 0},
      {"BZERO   = 'text'", false, 0},                    {"BZERO   =", false, 0},
  };
  for (const Case &c : cases) {
    std::string card = Card(c.card);
    f32 value = -1;
    EXPECT_EQ((bool)FITS_CardValue((const u8 *)card.data(), &value), c.ok) << c.card;
    if (c.ok) {
      EXPECT_FLOAT_EQ(value, c.value) << c.card;
    }
  }
  i64 big = 0;
  EXPECT_TRUE(FITS_CardInt((const u8 *)Card("NAXIS1  = -42").data(), &big));
  EXPECT_EQ(big, -42);
  EXPECT_FALSE(FITS_CardInt((const u8 *)Card("NAXIS1  = 99999999999999999999999").data(), &big));
}

// The extension file walks the primary unit and a table first, so it covers every step.
TEST(Fits, DamagedFixturesNeverOverrun) {
  for (const char *name : {"extension"}) {
    ExpectSurvivesDamage(FITS_Decode, Fixture("fits", std::string(name) + ".fits"), name);
  }
}

}  // namespace fits_test
