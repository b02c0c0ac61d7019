// Whole-file TIFF decoding: the choice of directory and every chunk layout against reference
// pixels made from the raw samples, JPEG strips and tiles against tiff2rgba, the page fallback,
// the stepwise decode's views, a lane group's conversion, and damaged copies of every fixture.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "lane_test_support.h"
#include "tiff_test_support.h"
#include "tw_artifact_cache/ac_internal.h"
#include "tw_base/async.h"
#include "tw_protocols/raster/raster_artifact_internal.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_protocols/raster/tiff_structure.h"
#include "tw_protocols/raster/tiff.h"
#include "tw_protocols/raster/tiff_convert.h"
#include "tw_protocols/raster/tiff_sgilog.h"

namespace {

using raster_fixtures::TestArena;
using tiff_test::AsStr8;
using tiff_test::Fixture;

RasterImage Decode(Arena *arena, const std::string &bytes) {
  RasterImage image;
  TIFF_Decode(&image, arena, AsStr8(bytes));
  return image;
}

// Every channel within `tolerance` of the reference.
void ExpectPixelsNear(const RasterImage &image, const std::string &reference, int tolerance, const std::string &what) {
  ASSERT_TRUE(Raster_ImageIsValid(&image)) << what;
  ASSERT_EQ((u64)image.width * image.height * 4, reference.size()) << what;
  int worst = 0;
  for (u64 i = 0; i < reference.size(); i++) worst = std::max(worst, std::abs((int)image.pixels[i] - (u8)reference[i]));
  EXPECT_LE(worst, tolerance) << what;
}

TEST(TiffDecode, FixtureTableMatchesReferencePixels) {
  TestArena test;
  int checked = 0;
  for (const char *manifest : {"decode.txt", "conversion.txt", "webp.txt"}) {
    for (const auto &row : tiff_test::Manifest(manifest)) {
      const std::string &name = row[0];
      TempArena temp = TempArenaBegin(test.arena);
      RasterImage image = Decode(temp.arena, Fixture(name));
      if (row[1] == "0") {
        EXPECT_FALSE(Raster_ImageIsValid(&image)) << name;
        EXPECT_EQ(image.pixels, nullptr) << name;
        EXPECT_EQ(image.width, 0u) << name;
      } else {
        std::string reference = Fixture(name.substr(0, name.size() - 4) + ".rgba");
        raster_fixtures::ExpectPixelsEqual(image, reference, name);
        EXPECT_EQ(image.width, (u32)std::stoul(row[1])) << name;
        EXPECT_EQ(image.format, (u32)RasterFormat_Tiff) << name;
        EXPECT_EQ(image.frame_count, 1u) << name;
      }
      TempArenaEnd(temp);
      checked++;
    }
  }
  EXPECT_GE(checked, 45);
}

// Each compressed file decodes to the pixels of the same data stored uncompressed, and the
// strip, tile, planar and BigTIFF layouts of one image agree.
TEST(TiffDecode, LayoutsAndCompressionsAgree) {
  TestArena test;
  std::vector<std::vector<std::string>> pairs = tiff_test::Manifest("compression.txt");
  for (const char *other : {"s_tiles.tif", "s_separate.tif", "s_big.tif", "s_big_be_tiles.tif"}) {
    pairs.push_back({other, "s_strips.tif"});
  }
  for (const auto &pair : pairs) {
    RasterImage a = Decode(test.arena, Fixture(pair[0]));
    RasterImage b = Decode(test.arena, Fixture(pair[1]));
    ASSERT_TRUE(Raster_ImageIsValid(&b)) << pair[1];
    raster_fixtures::ExpectPixelsEqual(a, std::string((const char *)b.pixels, b.size), pair[0]);
  }
}

// Depths that are not whole bytes, as ImageMagick writes them, against its own reading: shallow
// samples stretched to full scale exactly, deep ones within ImageMagick's rounding.
TEST(TiffDecode, PackedDepthsMatchImageMagick) {
  TestArena test;
  int checked = 0;
  for (const auto &row : tiff_test::Manifest("packed.txt")) {
    const std::string &name = row[0];
    RasterImage image = Decode(test.arena, Fixture(name));
    ExpectPixelsNear(image, Fixture(name.substr(0, name.size() - 4) + ".rgba"), std::stoi(row[1]), name);
    EXPECT_EQ(image.width, 23u) << name;
    checked++;
  }
  EXPECT_EQ(checked, 9);
}

// BigTIFF files from tiffcp -8 are recognised by content and decode, through the dispatch the
// viewer uses, to the pixels of their classic twins.
TEST(TiffDecode, BigTiffIsSniffedAndDecodesAsItsClassicTwin) {
  TestArena test;
  const char *pairs[][2] = {{"s_big.tif", "s_strips.tif"}, {"s_big_be_tiles.tif", "s_strips.tif"}, {"d_big_zip.tif", nullptr}};
  for (const auto &pair : pairs) {
    std::string bytes = Fixture(pair[0]);
    ASSERT_TRUE(TIFF_IsBigTiffAt(AsStr8(bytes), 0)) << pair[0];
    RasterFormat format = Raster_SniffFormat(AsStr8(bytes));
    EXPECT_EQ(format, (RasterFormat)RasterFormat_Tiff) << pair[0];
    RasterImage image;
    Raster_Decode(&image, test.arena, format, AsStr8(bytes));
    std::string reference;
    if (pair[1]) {
      RasterImage twin = Decode(test.arena, Fixture(pair[1]));
      ASSERT_TRUE(Raster_ImageIsValid(&twin)) << pair[1];
      reference.assign((const char *)twin.pixels, twin.size);
    } else {
      reference = Fixture("d_big_zip.rgba");
    }
    raster_fixtures::ExpectPixelsEqual(image, reference, pair[0]);
  }
}

TEST(TiffDecode, JpegStripsAndTilesMatchLibtiff) {
  TestArena test;
  auto rows = tiff_test::Manifest("jpeg.txt");
  ASSERT_GE(rows.size(), 6u);
  for (const auto &row : rows) {
    RasterImage image = Decode(test.arena, Fixture(row[0]));
    int tolerance = row.size() > 3 ? std::stoi(row[3]) : 2;
    ExpectPixelsNear(image, Fixture(row[0].substr(0, row[0].size() - 4) + ".rgba"), tolerance, row[0]);
    EXPECT_EQ(image.format, (u32)RasterFormat_Tiff) << row[0];
  }
}

TEST(TiffSgiLog, FixturesMatchTheLogLuvFormulas) {
  TestArena test;
  auto rows = tiff_test::Manifest("sgilog.txt");
  ASSERT_EQ(rows.size(), 3u);
  for (const auto &row : rows) {
    RasterImage image = Decode(test.arena, Fixture(row[0]));
    raster_fixtures::ExpectPixelsEqual(image, Fixture(row[0].substr(0, row[0].size() - 4) + ".rgba"), row[0]);
    EXPECT_EQ(image.channels, row[0] == "l_logl.tif" ? 1 : 3) << row[0];
  }
  // A strip one byte short of its last row fails the whole image.
  std::string file = Fixture("l_logluv24.tif");
  TiffHeaderInfo header;
  TiffIfd ifd;
  ASSERT_TRUE(tiff_test::ParseFirst(test.arena, file, &header, &ifd));
  ifd.chunk_byte_counts[0] -= 1;
  RasterImage image;
  TIFF_DecodeSGILog(&image, test.arena, AsStr8(file), &ifd, RasterFormat_Tiff);
  EXPECT_FALSE(Raster_ImageIsValid(&image));
  // Three samples under the LogL photometric are refused.
  ASSERT_TRUE(tiff_test::ParseFirst(test.arena, file, &header, &ifd));
  ifd.photometric = 32844;
  TIFF_DecodeSGILog(&image, test.arena, AsStr8(file), &ifd, RasterFormat_Tiff);
  EXPECT_FALSE(Raster_ImageIsValid(&image));
}

TEST(TiffSgiLog, LogLRowRunsAndLimits) {
  TiffIfd ifd = {};
  ifd.compression = 34676;
  ifd.photometric = 32844;
  // High bytes: literal 0x40 (Le 16384: white), 0x00 (black), 0xB0 (negative: black), then a
  // header 0 with no literal bytes and a run of two (0x80) of 0x40; low bytes: a run of 5 zeros.
  const u8 row[] = {3, 0x40, 0x00, 0xB0, 0, 0x80, 0x40, 0x83, 0x00};
  const u8 *source = row;
  u64 left = sizeof(row);
  u8 rgba[20];
  u16 s16[5];
  u32 s32[5];
  ASSERT_TRUE(TIFF_DecodeSGILogRow(&ifd, &source, &left, 5, rgba, s16, s32));
  EXPECT_EQ(left, 0u);
  const u8 want[] = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(memcmp(rgba, want, 20), 0);
  // One byte short: the row fails.
  source = row;
  left = sizeof(row) - 1;
  EXPECT_FALSE(TIFF_DecodeSGILogRow(&ifd, &source, &left, 5, rgba, s16, s32));
}

// Old-style directories rebuilt from their table tags (grey ones with a one-component scan
// header) decode to the pixels of the cjpeg stream they came from; a new-style strip without its
// EOI marker still decodes.
TEST(TiffDecode, OldStyleAndUnterminatedJpeg) {
  TestArena test;
  for (const auto &row : tiff_test::Manifest("ojpeg.txt")) {
    RasterImage image = Decode(test.arena, Fixture(row[0]));
    RasterImage jpeg;
    JPEG_Decode(&jpeg, test.arena, AsStr8(Fixture(row[0].substr(0, row[0].size() - 4) + ".jpg")));
    ASSERT_TRUE(Raster_ImageIsValid(&jpeg)) << row[0];
    raster_fixtures::ExpectPixelsEqual(image, std::string((const char *)jpeg.pixels, jpeg.size), row[0]);
  }
  std::string file = Fixture("j_one_strip.tif");
  TiffHeaderInfo header;
  TiffIfd ifd;
  ASSERT_TRUE(tiff_test::ParseFirst(test.arena, file, &header, &ifd));
  RasterImage whole;
  TIFF_DecodeIFD(&whole, test.arena, AsStr8(file), &header, &ifd, RasterFormat_Tiff);
  ASSERT_TRUE(Raster_ImageIsValid(&whole));
  ASSERT_EQ(file.substr(ifd.chunk_offsets[0] + ifd.chunk_byte_counts[0] - 2, 2), "\xFF\xD9");
  ifd.chunk_byte_counts[0] -= 2;
  RasterImage cut;
  TIFF_DecodeIFD(&cut, test.arena, AsStr8(file), &header, &ifd, RasterFormat_Tiff);
  ASSERT_TRUE(Raster_ImageIsValid(&cut));
  EXPECT_EQ(memcmp(cut.pixels, whole.pixels, whole.size), 0);
}

// Old-style tables at their largest (256 values each, three components, every AC table its own)
// fit the stream the rebuild sizes for them (a fuzzer finding: the rebuild counted 3 header bytes
// per table instead of 5 and stopped on its capacity check).
TEST(TiffDecode, OldStyleStreamHoldsTheLargestTables) {
  TestArena test;
  std::string bytes(64, '\x01');
  u64 tables[6];
  for (u64 &position : tables) {
    position = bytes.size();
    std::string dht(16, '\0');
    dht[15] = (char)128;
    dht[14] = (char)128;
    bytes += dht + std::string(256, '\x07');
  }
  TiffIfd ifd = {};
  ifd.ojpeg_table_count = 3;
  ifd.bits_per_sample[0] = 8;
  for (u32 t = 0; t < 3; t++) {
    ifd.ojpeg_q_tables[t] = 0;
    ifd.ojpeg_dc_tables[t] = tables[t];
    ifd.ojpeg_ac_tables[t] = tables[3 + t];
  }
  ifd.ojpeg_q_tables[0] = 1;  // zero means absent; the tables overlap harmlessly
  ifd.ojpeg_q_tables[1] = 1;
  ifd.ojpeg_q_tables[2] = 1;
  const u8 chunk[4] = {1, 2, 3, 4};
  Str8 stream = TIFF_BuildOldJpegStream(test.arena, AsStr8(bytes), &ifd, chunk, sizeof(chunk), 16, 16);
  ASSERT_NE(stream.size, 0u);
  EXPECT_EQ(stream.size, 2 + 3 * 69 + 10 + 9 + 6 * (5 + 16 + 256) + 8 + 6 + sizeof(chunk) + 2);
  EXPECT_LE(stream.size, TIFF_OldJpegStreamSize(&ifd, sizeof(chunk)));
}

// A directory whose strips are plain 8-bit samples under a compression the decoder does not know
// falls back to the page decode.
TEST(TiffDecode, UndecodableDirectoryFallsBackToThePage) {
  tiff_test::Builder b;
  std::string pixels = "\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0";  // 2 x 2 RGB
  b.Add(0, 256, 3, {2});
  b.Add(0, 257, 3, {2});
  b.Add(0, 258, 3, {8, 8, 8});
  b.Add(0, 259, 3, {34713});  // a camera maker's compression
  b.Add(0, 262, 3, {2});
  b.Add(0, 277, 3, {3});
  b.Add(0, 278, 3, {2});
  b.Add(0, 279, 4, {12});
  b.Add(0, 273, 4, {0});
  std::string file = b.Build();
  u64 at = file.size();
  tiff_test::Builder fixed = b;
  fixed.D(0).entries.back().values[0].v = at;
  file = fixed.Build() + pixels;
  TestArena test;
  RasterImage image = Decode(test.arena, file);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(std::string((const char *)image.pixels, 16),
            std::string("\x10\x20\x30\xFF\x40\x50\x60\xFF\x70\x80\x90\xFF\xA0\xB0\xC0\xFF", 16));
  EXPECT_EQ(image.channels, 3);
  // One byte short of width x height x channels: no page either.
  std::string short_file = fixed.Build() + pixels.substr(0, 11);
  TiffHeaderInfo header;
  ASSERT_TRUE(TIFF_ReadHeaderAt(AsStr8(short_file), 0, &header));
  TiffPageInfo page;
  ASSERT_TRUE(TIFF_ParsePage(AsStr8(short_file), &header, header.first_ifd, &page));
  EXPECT_FALSE(TIFF_PageIsUncompressed8(AsStr8(short_file), &page));
  RasterImage none = Decode(test.arena, short_file);
  EXPECT_FALSE(Raster_ImageIsValid(&none));
}

TEST(TiffDecode, RepackSamplesWritesPackedSamples) {
  struct Case {
    u32 bits;
    std::vector<u8> source;
    u64 start;
    u32 count;
    std::vector<u8> want;
  } cases[] = {
      {1, {0xA0}, 16, 4, {0x00, 0x00, 0xA0}},  // bits 16 to 19
      {1, {0xF0}, 3, 4, {0x1E}},
      {2, {0xE4}, 2, 4, {0x0E, 0x40}},  // values 3 2 1 0 from index 2
      {4, {0x9A, 0x50}, 1, 3, {0x09, 0xA5}},
      {3, {0xFF}, 0, 2, {0x00}},  // other widths write nothing
  };
  for (const Case &c : cases) {
    std::vector<u8> out(c.want.size(), 0);
    TIFF_RepackSamples(c.source.data(), out.data(), c.start, c.count, c.bits);
    EXPECT_EQ(out, c.want) << c.bits << " bits from " << c.start;
  }
}

////////////////////////////////
// Stepwise decode

struct Stepper {
  TiffProgressiveState state = {};
  RasterImageView view = {};
  RasterImage image = {};
  u32 cancel = 0;
  b32 Step(Arena *arena, const std::string &bytes) {
    return TIFF_ProgressiveStep(&state, arena, AsStr8(bytes), &view, &image, &cancel);
  }
};

// A grey image of 4 x 10 in 10 one-row strips; strip `bad` (if any) holds one byte too few.
std::string TenStrips(int bad) {
  tiff_test::Builder b;
  b.Add(0, 256, 3, {4});
  b.Add(0, 257, 3, {10});
  b.Add(0, 258, 3, {8});
  b.Add(0, 259, 3, {1});
  b.Add(0, 262, 3, {1});
  b.Add(0, 278, 3, {1});
  std::vector<u64> counts(10, 4), offsets(10, 0);
  if (bad >= 0) counts[bad] = 3;
  b.Add(0, 279, 4, counts);
  b.Add(0, 273, 4, offsets);
  u64 data = b.TailOffset();
  for (int i = 0; i < 10; i++) b.D(0).entries.back().values[i].v = data + 4 * i;
  b.tail = std::string(41, '\0');
  for (int i = 0; i < 40; i++) b.tail[i] = (char)(i * 6);
  return b.Build();
}

TEST(TiffStep, StripsArriveOneCallEachAndABadStripEndsInvalid) {
  TestArena test;
  std::string good = TenStrips(-1);
  Stepper s;
  for (u32 call = 1; call <= 10; call++) {
    b32 ended = s.Step(test.arena, good);
    EXPECT_EQ(ended, call == 10) << call;
    RasterImageView v = Raster_ViewSnapshot(&s.view);
    EXPECT_EQ(v.rows_ready, call);
    EXPECT_EQ(v.stage, (u32)RasterStage_Bands);
    EXPECT_EQ(v.band_height, 1u);
    EXPECT_EQ(v.finished, call == 10);
  }
  RasterImageView v = Raster_ViewSnapshot(&s.view);
  EXPECT_TRUE(v.valid);
  ASSERT_TRUE(Raster_ImageIsValid(&s.image));
  EXPECT_EQ(s.image.pixels, v.pixels);
  EXPECT_EQ(s.image.pixels[4 * 13], 13 * 6);  // pixel (1, 3)
  RasterImage whole = Decode(test.arena, good);
  EXPECT_EQ(memcmp(whole.pixels, s.image.pixels, whole.size), 0);
  // A call after the end (a cache asking again) changes nothing.
  EXPECT_TRUE(s.Step(test.arena, good));
  EXPECT_TRUE(Raster_ViewSnapshot(&s.view).valid);
  EXPECT_TRUE(Raster_ImageIsValid(&s.image));

  std::string bad = TenStrips(5);
  Stepper t;
  for (u32 call = 1; call <= 5; call++) {
    ASSERT_FALSE(t.Step(test.arena, bad)) << call;
    EXPECT_EQ(Raster_ViewSnapshot(&t.view).rows_ready, call);
  }
  EXPECT_TRUE(t.Step(test.arena, bad));
  v = Raster_ViewSnapshot(&t.view);
  EXPECT_TRUE(v.finished);
  EXPECT_FALSE(v.valid);
  EXPECT_FALSE(Raster_ImageIsValid(&t.image));
}

TEST(TiffStep, TilesAndPlanesArriveBlankThenWhole) {
  TestArena test;
  struct Case {
    const char *file;
    u32 stage;
    u32 band;
  } cases[] = {{"d_tiles64_lzw.tif", RasterStage_Tiles, 64},
               {"d_separate_zip2.tif", RasterStage_Bands, 5},
               {"d_ycbcr22.tif", RasterStage_Bands, 4},
               {"j_strips.tif", RasterStage_Bands, 16}};
  for (const Case &c : cases) {
    std::string bytes = Fixture(c.file);
    Stepper s;
    ASSERT_FALSE(s.Step(test.arena, bytes)) << c.file;
    RasterImageView v = Raster_ViewSnapshot(&s.view);
    EXPECT_NE(v.pixels, nullptr);
    EXPECT_EQ(v.rows_ready, 0u);
    EXPECT_EQ(v.stage, c.stage) << c.file;
    EXPECT_EQ(v.band_height, c.band) << c.file;
    EXPECT_FALSE(v.finished);
    ASSERT_TRUE(s.Step(test.arena, bytes)) << c.file;
    v = Raster_ViewSnapshot(&s.view);
    EXPECT_TRUE(v.finished && v.valid) << c.file;
    EXPECT_EQ(v.stage, c.stage) << c.file;
    EXPECT_EQ(v.rows_ready, v.height);
    EXPECT_EQ(v.pixels, s.image.pixels);
    RasterImage whole = Decode(test.arena, bytes);
    ASSERT_EQ(whole.size, (u64)v.width * v.height * 4);
    EXPECT_EQ(memcmp(whole.pixels, v.pixels, whole.size), 0) << c.file;
  }
  // A looping chain ends at once, not valid; a cancelled step ends without touching the view.
  Stepper loop;
  EXPECT_TRUE(loop.Step(test.arena, Fixture("d_loop.tif")));
  EXPECT_TRUE(loop.view.finished);
  EXPECT_FALSE(loop.view.valid);
  Stepper cancelled;
  cancelled.cancel = 1;
  EXPECT_TRUE(cancelled.Step(test.arena, Fixture("d_strips_lzw2.tif")));
  EXPECT_FALSE(cancelled.state.started);
  EXPECT_FALSE(cancelled.view.finished);
}

// Through the artifact cache: one strip per tick, a cancel stops the steps without finishing
// the view, and a new request decodes the file to the end.
TEST(TiffStep, CacheStepsCancelAndResume) {
  AC_Init();
  std::string bytes = Fixture("d_strips_lzw2.tif");
  Str8 key = AsStr8(bytes);
  AC_ArtifactParams params = {};
  params.create = Raster_ArtifactCompute_Tiff;
  params.destroy = Raster_ArtifactDestroy;
  params.idle_time_us = 60000000;
  AC_EntryRef ref = {};
  params.entry_ref_out = &ref;
  Access *access = AccessOpen();
  AC_ArtifactFromKey(access, key, &params, 0);
  AC_AsyncTick();
  RasterArtifact *record = (RasterArtifact *)(uintptr_t)AC_Peek(Raster_ArtifactCompute_Tiff, key).u64s[0];
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Raster_ViewSnapshot(&record->view).rows_ready, 5u);
  ASSERT_NE(ref.entry, nullptr);
  __atomic_store_n(&ref.entry->cancel_word, 1, __ATOMIC_RELEASE);
  AC_AsyncTick();
  RasterImageView view = Raster_ViewSnapshot(&record->view);
  EXPECT_EQ(view.rows_ready, 5u);
  EXPECT_FALSE(view.finished);
  u32 cancel = 1, status = 0;
  AC_Artifact none = Raster_ArtifactCompute_Tiff(key, &cancel, &status, 0);
  EXPECT_EQ(status, (u32)AC_Status_Cancelled);
  EXPECT_TRUE(AC_ArtifactIsZero(none));
  params.flags = AC_Flag_Wait;
  params.entry_ref_out = 0;
  AC_Artifact value = AC_ArtifactFromKey(access, key, &params, U64Max);
  RasterArtifact *again = (RasterArtifact *)(uintptr_t)value.u64s[0];
  ASSERT_NE(again, nullptr);
  view = Raster_ViewSnapshot(&again->view);
  EXPECT_TRUE(view.finished && view.valid);
  EXPECT_EQ(view.rows_ready, 23u);
  AccessClose(access);
  AC_Shutdown();
}

////////////////////////////////
// Lane groups

struct LaneRun {
  Str8 bytes;
  Arena *arena;
  const TiffHeaderInfo *header;
  const TiffIfd *ifd;
  RasterImage images[16];
};

void LaneTask(void *arg) {
  LaneRun *run = (LaneRun *)arg;
  RasterImage image;
  TIFF_DecodeIFD(&image, run->arena, run->bytes, run->header, run->ifd, RasterFormat_Tiff);
  run->images[LaneIdx()] = image;
}

// Interleaved strips and whole-byte tiles are converted chunk by chunk as each lane decodes its
// share; other layouts decode into raw buffers on lane 0 and the group shares the conversion.
// One lane and a group agree on every fixture and on directories cut to fewer strips or tiles
// than the image (the rest shows cleared samples), and so do the raw buffers of an interleaved
// image converted whole.
TEST(TiffDecode, LaneGroupConversionEqualsOneLane) {
  lane_test::StartLanes(4);
  ASSERT_GE(Async_LaneCount(), 2u);
  TestArena test;
  std::vector<std::string> names;
  DIR *dir = opendir(raster_fixtures::FixtureDir("tiff").c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".tif") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  u32 valid = 0, raw_compared = 0;
  for (const std::string &name : names) {
    std::string bytes = Fixture(name);
    TiffHeaderInfo header;
    TiffIfd ifd;
    if (!tiff_test::ParseFirst(test.arena, bytes, &header, &ifd)) continue;
    for (u32 cut = 0; cut < 2; cut++) {
      TiffIfd used = ifd;
      if (cut) {
        if (ifd.chunk_count < 2) continue;
        used.chunk_count = ifd.chunk_count / 2;
      }
      SCOPED_TRACE(name + (cut ? " cut" : ""));
      RasterImage single;
      TIFF_DecodeIFD(&single, test.arena, AsStr8(bytes), &header, &used, RasterFormat_Tiff);
      LaneRun run = {AsStr8(bytes), test.arena, &header, &used, {}};
      Async_WideInvoke(LaneTask, &run);
      ASSERT_EQ(Raster_ImageIsValid(&run.images[0]), Raster_ImageIsValid(&single));
      for (u64 lane = 1; lane < Async_LaneCount(); lane++) EXPECT_EQ(run.images[lane].pixels, nullptr);
      if (!Raster_ImageIsValid(&single)) continue;
      valid += 1;
      ASSERT_EQ(single.size, run.images[0].size);
      EXPECT_EQ(memcmp(single.pixels, run.images[0].pixels, single.size), 0);
      TiffRawBuffers buffers;
      if (used.planar_configuration == 2 || !TIFF_AllocRawBuffers(test.arena, &used, &buffers) ||
          buffers.plane_count != 1 || buffers.ycbcr_units) {
        continue;
      }
      b32 decoded = used.tiled ? TIFF_DecodeTiles(test.arena, AsStr8(bytes), &header, &used, &buffers)
                               : TIFF_DecodeStrips(test.arena, AsStr8(bytes), &header, &used, &buffers);
      if (!decoded) continue;  // JPEG, WebP and LogLuv chunks decode elsewhere
      std::string whole(single.size, '\0');
      TIFF_ConvertRows(&used, &header, buffers.planes[0], (u8 *)whole.data(), 0, used.height);
      EXPECT_EQ(memcmp(single.pixels, whole.data(), single.size), 0) << "raw buffers";
      raw_compared += 1;
    }
  }
  EXPECT_GE(valid, 100u);
  EXPECT_GE(raw_compared, 80u);
  Async_Shutdown();
}

////////////////////////////////
// Damage

void DecodeCopy(Arena *arena, const std::string &bytes) {
  std::vector<u8> copy(bytes.begin(), bytes.end());
  TempArena temp = TempArenaBegin(arena);
  RasterImage image;
  TIFF_Decode(&image, temp.arena, Str8Make(copy.data(), copy.size()));
  if (Raster_ImageIsValid(&image)) {
    EXPECT_EQ(image.size, (u64)image.width * image.height * 4);
  } else {
    EXPECT_EQ(image.pixels, nullptr);
  }
  TempArenaEnd(temp);
}

// Cuts at 24 places and a flipped bit at every structure byte and at a spread of data bytes; the
// decode either succeeds with a consistent image or yields nothing, with no sanitizer report.
TEST(TiffDecode, DamagedFixturesFailCleanly) {
  TestArena test;
  std::vector<std::string> names;
  DIR *dir = opendir(raster_fixtures::FixtureDir("tiff").c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".tif") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    std::string bytes = Fixture(name);
    u64 size = bytes.size();
    for (u64 k = 0; k < 24; k++) DecodeCopy(test.arena, bytes.substr(0, size * k / 24 + k % 3));
    TiffHeaderInfo h;
    u64 dir_start = 0, dir_end = 0;
    if (TIFF_ReadHeaderAt(AsStr8(bytes), 0, &h)) {
      i64 entries = TIFF_EntryCount(AsStr8(bytes), &h, h.first_ifd);
      dir_start = h.first_ifd;
      dir_end = dir_start + (h.big ? 16 : 6) + (entries > 0 ? (u64)entries * (h.big ? 20 : 12) : 0);
    }
    u32 seed = 777;
    for (u64 i = 0; i < size; i++) {
      bool structure = i < 16 || (i >= dir_start && i < dir_end);
      seed = seed * 1103515245u + 12345u;
      if (!structure && (seed >> 16) % 97 != 0) continue;
      std::string damaged = bytes;
      damaged[i] = (char)(damaged[i] ^ (1 << ((seed >> 8) % 8)));
      DecodeCopy(test.arena, damaged);
    }
  }
}

}  // namespace
