// Camera raw files: the probe against plain TIFF and other containers, the choice and decode of
// the preview (embedded JPEG, Sony-compressed and plain CFA developments, DNG strips), the Exif
// facts taken from the file's TIFF structure, and damaged copies of every fixture.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <sstream>

#include "raster_fixtures.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_protocols/raster/raw.h"

namespace {

using raster_fixtures::AsStr8;
using raster_fixtures::TestArena;

std::string RawFixture(const std::string &name) { return raster_fixtures::Fixture("raw", name); }

std::vector<std::vector<std::string>> Rows() {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(RawFixture("raw.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> fields;
    std::string w;
    while (words >> w) fields.push_back(w);
    rows.push_back(fields);
  }
  return rows;
}

TEST(RawPreview, FixturesProbeAndShowTheirPreview) {
  TestArena test;
  auto rows = Rows();
  ASSERT_GE(rows.size(), 11u);
  for (const auto &row : rows) {
    SCOPED_TRACE(row[0]);
    std::string bytes = RawFixture(row[0]);
    EXPECT_EQ(Raster_SniffFormat(AsStr8(bytes)), (u32)std::stoul(row[1]));
    if (row[1] != "14") continue;
    RasterImage image;
    Raw_DecodePreview(&image, test.arena, AsStr8(bytes));
    if (row[2] == "0") {
      EXPECT_FALSE(Raster_ImageIsValid(&image));
      continue;
    }
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    EXPECT_EQ(image.format, (u32)RasterFormat_Raw);
    EXPECT_EQ(image.width, (u32)std::stoul(row[2]));
    EXPECT_EQ(image.height, (u32)std::stoul(row[3]));
    const std::string &ref = row[4];
    if (ref.size() > 4 && ref.substr(ref.size() - 4) == ".jpg") {
      RasterImage jpeg;
      JPEG_Decode(&jpeg, test.arena, AsStr8(RawFixture(ref)));
      ASSERT_TRUE(Raster_ImageIsValid(&jpeg));
      raster_fixtures::ExpectPixelsEqual(image, std::string((const char *)jpeg.pixels, jpeg.size), row[0]);
    } else {
      raster_fixtures::ExpectPixelsEqual(image, RawFixture(ref), row[0]);
    }
  }
  // The registry's decode of format 14 is the same.
  RasterImage via_registry;
  Raster_Decode(&via_registry, test.arena, RasterFormat_Raw, AsStr8(RawFixture("r_sony.arw")));
  EXPECT_TRUE(Raster_ImageIsValid(&via_registry));
}

// The maker comes from the TIFF directory even when the preview JPEG carries its own Exif; a file
// with no TIFF header has no record.
TEST(RawPreview, MetadataComesFromTheTiffStructure) {
  TestArena test;
  for (const char *name : {"r_two_jpegs.tif", "r_dng.tif"}) {
    RasterImage image;
    Raw_DecodePreview(&image, test.arena, AsStr8(RawFixture(name)));
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << name;
    ASSERT_NE(image.metadata, nullptr) << name;
    EXPECT_EQ(std::string((const char *)image.metadata->make.str, image.metadata->make.size), "Orlet Camera") << name;
  }
  RasterImage preview;
  JPEG_Decode(&preview, test.arena, AsStr8(RawFixture("r_large.jpg")));
  ASSERT_NE(preview.metadata, nullptr) << "the fixture's JPEG has a maker of its own";
  RasterImage image;
  Raw_DecodePreview(&image, test.arena, AsStr8(RawFixture("r_iirs.bin")));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.metadata, nullptr);
}

TEST(RawPreview, BayerSampleAveragesNeighboursOfTheWantedColour) {
  // RGGB 4 x 2: R G R G / G B G B.
  const u16 samples[] = {10, 20, 30, 40, 50, 60, 70, 80};
  struct Case {
    u32 x, y, colour, want;
  } cases[] = {
      {0, 0, 0, 10},             // own red
      {0, 0, 1, (20 + 50) / 4},  // greens right and below; those outside the plane count as 0
      {0, 0, 2, 60 / 4},         // one blue inside, three outside
      {1, 1, 0, (10 + 30) / 4},  // reds above at left and right, two below outside
      {3, 1, 1, (40 + 70) / 4},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Raw_BayerSample(samples, 4, 2, c.x, c.y, c.colour, 0), c.want) << c.x << "," << c.y << " " << c.colour;
  }
  // A plane whose largest sample is 200 is scaled as if its maximum were 4095.
  TestArena test;
  const u16 dim[] = {200, 200, 200, 200};
  RasterImage image;
  Raw_Develop(&image, test.arena, dim, 2, 2);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.pixels[0], (u8)(200.0f * (255.0f / 4095.0f)));
}

TEST(RawPreview, BoxWalkAndJpegScanLimits) {
  TestArena test;
  std::string jpeg = RawFixture("r_small.jpg");
  auto box = [](const char *type, const std::string &payload) {
    std::string size(4, '\0');
    u32 n = (u32)(8 + payload.size());
    for (int i = 0; i < 4; i++) size[i] = (char)(n >> (24 - 8 * i));
    return size + std::string(type, 4) + payload;
  };
  // Nested deeper than 32 boxes: nothing; at 30: found.
  for (int depth : {30, 40}) {
    std::string inner = box("prvw", jpeg);
    for (int i = 0; i < depth; i++) inner = box("moov", inner);
    u64 offset = 0, length = 0;
    EXPECT_EQ(Raw_FindBoxJpeg(AsStr8(inner), 0, inner.size(), &offset, &length, 0), depth == 30) << depth;
  }
  // A JPEG after 512 KiB is not scanned for; nine broken starts before a good one give up.
  std::string far = "IIRS" + std::string(524288, '\0') + jpeg;
  RasterImage image;
  Raw_DecodeEmbeddedJpeg(&image, test.arena, AsStr8(far));
  EXPECT_FALSE(Raster_ImageIsValid(&image));
  std::string broken;
  for (int i = 0; i < 9; i++) broken += std::string("\xFF\xD8\xFF\x00\x00", 5);
  std::string file = "IIRS" + broken + jpeg;
  Raw_DecodeEmbeddedJpeg(&image, test.arena, AsStr8(file));
  EXPECT_FALSE(Raster_ImageIsValid(&image));
  file = "IIRS" + broken.substr(0, 35) + jpeg;
  Raw_DecodeEmbeddedJpeg(&image, test.arena, AsStr8(file));
  EXPECT_TRUE(Raster_ImageIsValid(&image));
}

TEST(RawPreview, DamagedFixturesFailCleanly) {
  TestArena test;
  for (const auto &row : Rows()) {
    SCOPED_TRACE(row[0]);
    std::string bytes = RawFixture(row[0]);
    auto run = [&](const std::string &damaged) {
      std::vector<u8> copy(damaged.begin(), damaged.end());
      TempArena temp = TempArenaBegin(test.arena);
      RasterImage image;
      Raw_DecodePreview(&image, temp.arena, Str8Make(copy.data(), copy.size()));
      if (!Raster_ImageIsValid(&image)) {
        EXPECT_EQ(image.pixels, nullptr);
      }
      TempArenaEnd(temp);
    };
    for (u64 k = 0; k < 32; k++) run(bytes.substr(0, bytes.size() * k / 32));
    u32 seed = 4242;
    for (u64 i = 0; i < bytes.size(); i++) {
      seed = seed * 1103515245u + 12345u;
      if (i >= 400 && (seed >> 16) % 29 != 0) continue;
      std::string damaged = bytes;
      damaged[i] = (char)(damaged[i] ^ (1 << ((seed >> 8) % 8)));
      run(damaged);
    }
  }
}

}  // namespace
