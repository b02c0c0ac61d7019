// JPS, PNS and MPO files: the half or picture each shows, computed from the decode of the whole
// side-by-side picture or of the first picture's bytes; the MPF index against exiftool's
// reading of a Pillow-written MPO; lane groups; damaged copies of every fixture.
#include "jpeg_test_files.h"
#include "lane_test_support.h"
#include "raster_lane_run.h"
#include "raster_fixtures.h"
#include "tw_base/async.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_protocols/raster/stereo.h"

namespace stereo_test {
using jpeg_test::Bytes8;
using jpeg_test::TestArena;
using raster_fixtures::CommandOutput;
using raster_fixtures::ToolInstalled;

std::string Stereo(const char *name) { return raster_fixtures::Fixture("stereo", name); }

RasterImage DecodeWith(RasterDecodeFn *decode, Arena *arena, const std::string &bytes) {
  RasterImage image;
  memset(&image, 0xAB, sizeof(image));
  decode(&image, arena, Bytes8(bytes));
  return image;
}

// Expects `image` to be columns [x0, x0 + width) of `whole`.
void ExpectColumns(const RasterImage &image, const RasterImage &whole, u32 x0, u32 width, const char *what) {
  ASSERT_TRUE(Raster_ImageIsValid(&image)) << what;
  ASSERT_EQ(image.width, width) << what;
  ASSERT_EQ(image.height, whole.height) << what;
  ASSERT_EQ(image.size, (u64)width * whole.height * 4) << what;
  for (u32 y = 0; y < whole.height; y++) {
    const u8 *want = whole.pixels + ((u64)y * whole.width + x0) * 4;
    ASSERT_EQ(memcmp(image.pixels + (u64)y * width * 4, want, (u64)width * 4), 0) << what << " row " << y;
  }
}

TEST(Stereo, JpsShowsTheViewItsDescriptorNames) {
  TestArena arena;
  RasterImage whole = DecodeWith(JPEG_Decode, arena.arena, Stereo("sbs.jpg"));
  ASSERT_TRUE(Raster_ImageIsValid(&whole));
  ASSERT_EQ(whole.width, 96u);
  ASSERT_NE(whole.metadata, nullptr);
  struct Case {
    const char *file;
    u32 x0, width;  // width 96: shown whole
  } cases[] = {
      {"jps_sbs.jps", 48, 48},
      {"jps_sbs_left.jps", 0, 48},
      {"jps_overunder.jps", 0, 96},
      {"jps_short.jps", 48, 48},
  };
  for (const Case &c : cases) {
    std::string file = Stereo(c.file);
    RasterImage image = DecodeWith(JPS_Decode, arena.arena, file);
    ExpectColumns(image, whole, c.x0, c.width, c.file);
    EXPECT_EQ(image.format, (u32)RasterFormat_Jps) << c.file;
    EXPECT_EQ(image.frame_count, 1u) << c.file;
    // The split picture carries no Exif metadata; the one shown whole keeps it.
    EXPECT_EQ(image.metadata != nullptr, c.width == 96) << c.file;
  }
  EXPECT_EQ(Raster_SniffFormat(Bytes8(Stereo("jps_sbs.jps"))), (RasterFormat)RasterFormat_Jps);
  EXPECT_EQ(Raster_SniffFormat(Bytes8(Stereo("jps_short.jps"))), (RasterFormat)RasterFormat_Jpeg);
}

TEST(Stereo, PnsShowsTheRightHalfOfAnOddWidth) {
  TestArena arena;
  std::string file = Stereo("pns_97x20.pns");
  RasterImage whole = DecodeWith(PNG_Decode, arena.arena, file);
  ASSERT_TRUE(Raster_ImageIsValid(&whole));
  ASSERT_EQ(whole.width, 97u);
  RasterImage image = DecodeWith(PNS_Decode, arena.arena, file);
  ExpectColumns(image, whole, 48, 48, "pns");
  EXPECT_EQ(image.format, (u32)RasterFormat_Pns);
}

TEST(Stereo, SplitEdges) {
  TestArena arena;
  u8 pixels[3 * 2 * 4];
  for (u32 i = 0; i < sizeof(pixels); i++) pixels[i] = (u8)i;
  RasterImage source = {};
  Raster_SetStillImage(&source, pixels, sizeof(pixels), 3, 2, 4, RasterFormat_Png);
  source.dpi_x = 72;
  source.frame_count = 0;
  RasterImage half;
  Stereo_SplitSideBySide(&half, arena.arena, &source, 0, RasterFormat_Pns);
  ASSERT_TRUE(Raster_ImageIsValid(&half));
  EXPECT_EQ(half.width, 1u);
  EXPECT_EQ(half.frame_count, 1u);
  EXPECT_EQ(half.dpi_x, 72.0f);
  EXPECT_EQ(memcmp(half.pixels, pixels + 4, 4), 0);
  EXPECT_EQ(memcmp(half.pixels + 4, pixels + 16, 4), 0);
  source.width = 1;
  source.size = 8;
  RasterImage none;
  memset(&none, 0xAB, sizeof(none));
  Stereo_SplitSideBySide(&none, arena.arena, &source, 1, RasterFormat_Pns);
  RasterImage zero = {};
  EXPECT_EQ(memcmp(&none, &zero, sizeof(none)), 0) << "narrower than 2 pixels";
}

// The first picture of a Pillow MPO, of the same file whose first entry claims more than the
// file holds, and of the file whose first picture jpegtran re-coded with arithmetic coding
// (the same coefficients, so the same pixels).
TEST(Stereo, MpoShowsItsFirstPicture) {
  TestArena arena;
  std::string mpo = Stereo("pil.mpo");
  MpoIndex index;
  MPO_ParseIndex(&index, Bytes8(mpo));
  ASSERT_TRUE(index.found);
  RasterImage first = DecodeWith(JPEG_Decode, arena.arena, mpo.substr(0, index.first_image_size));
  ASSERT_TRUE(Raster_ImageIsValid(&first));
  EXPECT_EQ(first.width, 48u);
  for (const char *name : {"pil.mpo", "mpo_first_large.mpo", "mpo_arith.mpo"}) {
    std::string file = Stereo(name);
    EXPECT_EQ(Raster_SniffFormat(Bytes8(file)), (RasterFormat)RasterFormat_Mpo) << name;
    RasterImage image = DecodeWith(MPO_Decode, arena.arena, file);
    ExpectColumns(image, first, 0, 48, name);
    EXPECT_EQ(image.format, (u32)RasterFormat_Mpo) << name;
    EXPECT_NE(image.metadata, nullptr) << name << ": the Exif metadata stays";
  }
  // A plain JPEG has no index and shows nothing as an MPO.
  RasterImage none = DecodeWith(MPO_Decode, arena.arena, Stereo("sbs.jpg"));
  EXPECT_EQ(none.pixels, nullptr);
}

// The index as exiftool reads it: image 2 starts (from the start of the file) where image 1
// ends.
TEST(Stereo, MpoIndexMatchesExiftool) {
  for (const char *name : {"pil.mpo", "mpo_arith.mpo"}) {
    std::string file = Stereo(name);
    MpoIndex index;
    MPO_ParseIndex(&index, Bytes8(file));
    ASSERT_TRUE(index.found) << name;
    EXPECT_EQ(index.second_image_offset, index.first_image_size) << name;
    EXPECT_EQ(index.second_image_offset + index.second_image_size, (u64)file.size()) << name;
    EXPECT_EQ(file.substr(index.second_image_offset, 2), "\xFF\xD8") << name;
    if (!ToolInstalled("exiftool")) continue;
    std::string path = raster_fixtures::FixtureDir("stereo") + name;
    std::string text = CommandOutput("exiftool -a -n -s -s -s -MPImageStart -MPImageLength '" + path + "'");
    unsigned long long start1 = 1, start2 = 0, length1 = 0, length2 = 0;
    ASSERT_EQ(sscanf(text.c_str(), "%llu %llu %llu %llu", &start1, &start2, &length1, &length2), 4) << text;
    EXPECT_EQ(start1, 0u) << name;
    EXPECT_EQ(start2, index.second_image_offset) << name;
    EXPECT_EQ(length1, index.first_image_size) << name;
    EXPECT_EQ(length2, index.second_image_size) << name;
  }
}

// Every lane enters the decoders; lane 0 alone gets the picture, the single-lane one.
TEST(Stereo, LaneGroupsGiveTheSingleLanePicture) {
  lane_test::StartLanes(4);
  u64 lanes = Async_LaneCount();
  TestArena arena;
  struct Case {
    RasterDecodeFn *decode;
    const char *file;
  } cases[] = {{MPO_Decode, "pil.mpo"}, {MPO_Decode, "mpo_arith.mpo"}, {JPS_Decode, "jps_sbs.jps"},
               {JPS_Decode, "jps_overunder.jps"}, {PNS_Decode, "pns_97x20.pns"}};
  for (const Case &c : cases) {
    std::string file = Stereo(c.file);
    RasterImage single = DecodeWith(c.decode, arena.arena, file);
    ASSERT_TRUE(Raster_ImageIsValid(&single)) << c.file;
    lane_test::DecodeRun run = {c.decode, Bytes8(file), arena.arena, {}};
    lane_test::DecodeOnLanes(&run);
    ASSERT_TRUE(Raster_ImageIsValid(&run.images[0])) << c.file;
    ASSERT_EQ(run.images[0].size, single.size) << c.file;
    EXPECT_EQ(memcmp(run.images[0].pixels, single.pixels, single.size), 0) << c.file;
    for (u64 lane = 1; lane < lanes; lane++) EXPECT_EQ(run.images[lane].pixels, nullptr) << c.file;
  }
  Async_Shutdown();
}

TEST(Stereo, DamagedFixturesDecodeSafely) {
  struct Case {
    RasterDecodeFn *decode;
    const char *file;
  } cases[] = {{MPO_Decode, "pil.mpo"},          {MPO_Decode, "mpo_arith.mpo"},     {MPO_Decode, "mpo_first_large.mpo"},
               {JPS_Decode, "jps_sbs.jps"},      {JPS_Decode, "jps_sbs_left.jps"},  {JPS_Decode, "jps_overunder.jps"},
               {JPS_Decode, "jps_short.jps"},    {PNS_Decode, "pns_97x20.pns"}};
  for (const Case &c : cases) {
    raster_fixtures::ExpectSurvivesDamage(c.decode, Stereo(c.file), c.file);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace stereo_test
