// VICAR: GDAL's files against GDAL's own reading, the label rules, damaged files.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace vicar_test {
using namespace raster_fixtures;
using namespace raster_test;

// RGBA from band-sequential bytes of one or three bands.
std::string FromBands(const std::string &bsq, u32 bands) {
  size_t plane = bsq.size() / bands;
  std::string rgba;
  for (size_t p = 0; p < plane; p += 1) {
    for (u32 c = 0; c < 3; c += 1) rgba.push_back(bsq[p + (bands == 3 ? c * plane : 0)]);
    rgba.push_back((char)255);
  }
  return rgba;
}

TEST(Vicar, FixturesDecodeLikeGdal) {
  TestArena test;
  const struct {
    const char *name;
    u32 bands;
  } cases[] = {{"gray", 1}, {"rgb", 3}};
  for (const auto &c : cases) {
    std::string file = Fixture("vicar", std::string(c.name) + ".vic");
    RasterImage image = DecodeOnce(VICAR_Decode, test.arena, file);
    ExpectPixelsEqual(image, FromBands(Fixture("vicar", std::string(c.name) + ".bsq"), c.bands), c.name);
    EXPECT_EQ(image.width, 37u) << c.name;
    EXPECT_EQ(image.height, 21u) << c.name;
    EXPECT_EQ(image.format, (u32)RasterFormat_Vicar) << c.name;
    EXPECT_EQ(Raster_SniffFormat(AsStr8(file)), (RasterFormat)RasterFormat_Vicar) << c.name;
  }
}

TEST(Vicar, DamagedFixturesNeverOverrun) { ExpectSurvivesDamage(VICAR_Decode, Fixture("vicar", "rgb.vic"), "rgb"); }

// A label padded to its LBLSIZE (at least the text), then the data.
std::string File(const std::string &items, const std::string &data, size_t label_size = 96) {
  std::string label = "LBLSIZE=" + std::to_string(label_size) + " " + items;
  if (label.size() < label_size) label.resize(label_size, ' ');
  return label + data;
}

TEST(Vicar, LabelRules) {
  std::string six = Bytes({10, 20, 30, 40, 50, 60});
  struct Case {
    const char *what;
    std::string file;
    bool decodes;
  };
  std::string far_label = "LBLSIZE=70000 FORMAT=BYTE ORG=BSQ RECSIZE=2 NL=1 NS=2";
  far_label.resize(65536, ' ');
  far_label += "NB=3";
  far_label.resize(70000, ' ');
  const Case cases[] = {
      {"quoted", File("FORMAT='BYTE' ORG='BSQ' RECSIZE=2 NL=3 NS=2", six), true},
      {"bare words", File("FORMAT=BYTE ORG=BSQ RECSIZE=2 NL=3 NS=2", six), true},
      {"tabs and line ends", File("FORMAT=BYTE\tORG=BSQ\r\nRECSIZE=2\nNL=3 NS=2", six), true},
      {"no ORG", File("FORMAT=BYTE RECSIZE=2 NL=3 NS=2", six), false},
      {"no FORMAT", File("ORG=BSQ RECSIZE=2 NL=3 NS=2", six), false},
      {"HALF", File("FORMAT='HALF' ORG=BSQ RECSIZE=2 NL=3 NS=2", six), false},
      {"BIL", File("FORMAT=BYTE ORG=BIL RECSIZE=2 NL=3 NS=2", six), false},
      {"NB=3", File("FORMAT=BYTE ORG=BSQ RECSIZE=2 NL=1 NS=2 NB=3", six), true},
      {"NB=2", File("FORMAT=BYTE ORG=BSQ RECSIZE=2 NL=1 NS=2 NB=2", six), false},
      {"NB=0 is one band", File("FORMAT=BYTE ORG=BSQ RECSIZE=2 NL=3 NS=2 NB=0", six), true},
      {"binary prefix", File("FORMAT=BYTE ORG=BSQ RECSIZE=2 NL=3 NS=2 NBB=1", six), false},
      {"binary header", File("FORMAT=BYTE ORG=BSQ RECSIZE=2 NL=3 NS=2 NLB=1", six), false},
      {"record size not the width", File("FORMAT=BYTE ORG=BSQ RECSIZE=3 NL=2 NS=2", six), false},
      {"data short", File("FORMAT=BYTE ORG=BSQ RECSIZE=2 NL=4 NS=2", six), false},
      {"label past the file", File("FORMAT=BYTE ORG=BSQ RECSIZE=2 NL=1 NS=2", "").substr(0, 60), false},
      {"a real number ends the scan", File("FORMAT=BYTE ORG=BSQ RECSIZE=2 NL=3 NS=2 SCALE=1.5 NB=3", six), true},
      {"a list ends the scan before ORG", File("FORMAT=BYTE RECSIZE=2 NL=3 NS=2 LIST=(1,2) ORG=BSQ", six), false},
      {"unclosed quote", File("FORMAT=BYTE RECSIZE=2 NL=3 NS=2 NOTE='open ORG=BSQ", six), false},
      {"huge sides", File("FORMAT=BYTE ORG=BSQ RECSIZE=99999999999999 NL=99999999999999 NS=99999999999999", six), false},
      {"item past the first 64 KiB is not read", far_label + six, true},
  };
  TestArena test;
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(VICAR_Decode, test.arena, c.file);
    ExpectWellFormed(image, c.what);
    EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.what;
    // The sniffer takes the label alone: short data is found later.
    bool label_ok = c.decodes || std::string(c.what) == "data short" || std::string(c.what) == "huge sides";
    EXPECT_EQ(Raster_SniffFormat(AsStr8(c.file)) == RasterFormat_Vicar, label_ok) << c.what;
  }
  // One band is grey; three bands take red, green and blue from consecutive bands.
  RasterImage grey = DecodeOnce(VICAR_Decode, test.arena, cases[0].file);
  ASSERT_TRUE(Raster_ImageIsValid(&grey));
  EXPECT_EQ(std::string((const char *)grey.pixels + 4, 4), Bytes({20, 20, 20, 255}));
  RasterImage colour = DecodeOnce(VICAR_Decode, test.arena, cases[7].file);
  ASSERT_TRUE(Raster_ImageIsValid(&colour));
  EXPECT_EQ(std::string((const char *)colour.pixels, 8), Bytes({10, 30, 50, 255, 20, 40, 60, 255}));
  // The real number's item and those after it are not read: one band.
  RasterImage after_real = DecodeOnce(VICAR_Decode, test.arena, cases[15].file);
  EXPECT_EQ(after_real.height, 3u);
  EXPECT_EQ(after_real.pixels[1], 10);
}

}  // namespace vicar_test
