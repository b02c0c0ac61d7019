// AVIF files through the raster dispatch and the artifact wrapper: RGBA against the conversion
// formulas on dav1d's planes, the lossless file against its source, lossy files against avifdec
// by PSNR, alpha, Exif, the refused kinds (grid, pixel limit) and why each is refused, files
// without ispe, the probe, cancellation and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tw_av1/av1_md5.h"
#include "tw_av1/av1_test_streams.h"
#include "tw_heif/heif_test_boxes.h"
#include "tw_protocols/av1/av1_decode.h"
#include "tw_protocols/heif/avif_decode.h"
#include "tw_protocols/heif/heif_meta.h"
#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_image.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_protocols/raster/raster_view.h"
#include "tw_raster/raster_fixtures.h"

using raster_fixtures::AsStr8;
using raster_fixtures::Fixture;
using raster_fixtures::TestArena;

namespace {

RasterImage DecodeAvifFile(Arena *arena, const std::string &file) {
  RasterImage image;
  Raster_Decode(&image, arena, RasterFormat_Avif, AsStr8(file));
  return image;
}

std::string AvifPixelsMd5(const RasterImage &image) { return av1_test::Md5Hex(image.pixels, image.size); }

// The primary item's AV1 payload of a fixture.
std::string AvifItemPayload(const std::string &file) {
  TestArena t;
  Str8 data = AsStr8(file);
  HeifMeta meta;
  if (!HEIF_ParseMeta(&data, t.arena, &meta)) return {};
  HeifItem *item = HEIF_FindItem(&meta, meta.primary_item_id);
  const u8 *bytes = nullptr;
  u64 size = 0;
  if (!item || !HEIF_ItemData(&data, item, t.arena, &bytes, &size)) return {};
  return std::string((const char *)bytes, size);
}

// An AVIF file around an AV1 payload, with the given properties on its one item.
std::string AvifAround(const std::string &payload, const std::vector<std::string> &properties) {
  heif_boxes::File f;
  heif_boxes::Item item{1, "av01", payload, {}};
  for (u32 i = 0; i < properties.size(); i += 1) item.props.push_back(i + 1);
  f.items.push_back(item);
  f.properties = properties;
  return heif_boxes::Build(f);
}

TEST(AvifDecode, RgbaEqualsTheFormulasOnDav1dPlanes) {
  // BT.601 full and limited, BT.709, identity (lossless), every sampling, an alpha file's colour
  // item (opaque), a file with Exif and one made with avifenc's default settings.
  for (const char *name : {"lossless", "lossy_420", "lossy_422", "lossy_444", "lossy_400", "bt601_full",
                           "bt601_limited", "bt709", "alpha", "exif", "default_444"}) {
    SCOPED_TRACE(name);
    TestArena t;
    std::string file = Fixture("avif", std::string(name) + ".avif");
    EXPECT_EQ(Raster_SniffFormat(AsStr8(file)), (u32)RasterFormat_Avif);
    RasterImage image = DecodeAvifFile(t.arena, file);
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    EXPECT_EQ(image.format, (u32)RasterFormat_Avif);
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.height, 48u);
    EXPECT_EQ(image.frame_count, 1u);
    EXPECT_EQ(AvifPixelsMd5(image), Fixture("avif", std::string(name) + ".rgba.md5").substr(0, 32));
    // 4:0:0 is luma alone; an alpha item is a picture of its own, not shown.
    EXPECT_EQ(image.channels, std::string(name) == "lossy_400" ? 1 : 3);
    for (u64 i = 3; i < image.size; i += 4) ASSERT_EQ(image.pixels[i], 255) << "alpha at " << i;
  }
}

TEST(AvifDecode, LosslessEqualsItsSource) {
  TestArena t;
  RasterImage image = DecodeAvifFile(t.arena, Fixture("avif", "lossless.avif"));
  RasterImage source;
  PNG_Decode(&source, t.arena, AsStr8(Fixture("avif", "src.png")));
  ASSERT_TRUE(Raster_ImageIsValid(&image) && Raster_ImageIsValid(&source));
  ASSERT_EQ(image.size, source.size);
  EXPECT_EQ(memcmp(image.pixels, source.pixels, image.size), 0);
}

// avifdec applies the in-loop filters and upsamples chroma its own way, hence a PSNR bound.
TEST(AvifDecode, LossyFilesCloseToAvifdec) {
  for (const char *name : {"lossy_420", "lossy_422", "lossy_444", "lossy_400"}) {
    SCOPED_TRACE(name);
    TestArena t;
    RasterImage image = DecodeAvifFile(t.arena, Fixture("avif", std::string(name) + ".avif"));
    RasterImage reference;
    PNG_Decode(&reference, t.arena, AsStr8(Fixture("avif", std::string(name) + ".avifdec.png")));
    ASSERT_TRUE(Raster_ImageIsValid(&image) && Raster_ImageIsValid(&reference));
    ASSERT_EQ(image.width, reference.width);
    ASSERT_EQ(image.height, reference.height);
    double squared = 0;
    for (u64 i = 0; i < image.size; i += 1) {
      if (i % 4 == 3) continue;
      double d = (double)image.pixels[i] - reference.pixels[i];
      squared += d * d;
    }
    double mse = squared / ((double)image.width * image.height * 3);
    double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, 35.0);
  }
}

// 7 x 5 is narrower and lower than one 4:2:0 chroma block (chroma 4 x 3): the last column and row
// take the chroma plane's last samples. Exact against the formulas on dav1d's planes, and within 2
// of avifdec when it also repeats chroma (its default bilinear upsampling is far off on such fine
// chroma detail); the 4:4:4 twin alike.
TEST(AvifDecode, PictureSmallerThanOneChromaBlock) {
  for (const char *name : {"lossy_420_7x5", "lossy_444_7x5"}) {
    SCOPED_TRACE(name);
    TestArena t;
    RasterImage image = DecodeAvifFile(t.arena, Fixture("avif", std::string(name) + ".avif"));
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    EXPECT_EQ(image.width, 7u);
    EXPECT_EQ(image.height, 5u);
    EXPECT_EQ(AvifPixelsMd5(image), Fixture("avif", std::string(name) + ".rgba.md5").substr(0, 32));
    RasterImage reference;
    PNG_Decode(&reference, t.arena, AsStr8(Fixture("avif", std::string(name) + ".nearest.png")));
    ASSERT_TRUE(Raster_ImageIsValid(&reference));
    ASSERT_EQ(image.size, reference.size);
    int worst = 0;
    for (u64 i = 0; i < image.size; i += 1) {
      if (i % 4 != 3) worst = std::max(worst, std::abs((int)image.pixels[i] - (int)reference.pixels[i]));
    }
    EXPECT_LE(worst, 2);
  }
}

TEST(AvifDecode, ExifFieldsAsExiftoolReadsThem) {
  TestArena t;
  RasterImage image = DecodeAvifFile(t.arena, Fixture("avif", "exif.avif"));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  ASSERT_TRUE(image.metadata);
  std::string facts = Fixture("avif", "exif.avif.facts");
  EXPECT_NE(facts.find("Make=" + std::string((const char *)image.metadata->make.str, image.metadata->make.size)),
            std::string::npos);
  EXPECT_NE(facts.find("Model=" + std::string((const char *)image.metadata->model.str, image.metadata->model.size)),
            std::string::npos);
  EXPECT_NE(facts.find("Orientation=" + std::to_string(image.metadata->orientation)), std::string::npos);
  // Files without an Exif item carry no metadata.
  RasterImage plain = DecodeAvifFile(t.arena, Fixture("avif", "lossy_420.avif"));
  EXPECT_FALSE(plain.metadata);
}

TEST(AvifDecode, RefusedAndLimitedFiles) {
  TestArena t;
  // A grid primary item is refused whole.
  RasterImage grid = DecodeAvifFile(t.arena, Fixture("avif", "grid.avif"));
  EXPECT_FALSE(grid.pixels);
  EXPECT_EQ(grid.width, 0u);
  // Exactly 8,000,000 pixels decode; one column more gives an empty record.
  RasterImage big = DecodeAvifFile(t.arena, Fixture("avif", "big_4000x2000.avif"));
  ASSERT_TRUE(Raster_ImageIsValid(&big));
  EXPECT_EQ(big.width, 4000u);
  EXPECT_EQ(big.height, 2000u);
  RasterImage over = DecodeAvifFile(t.arena, Fixture("avif", "big_4001x2000.avif"));
  EXPECT_FALSE(over.pixels);
  EXPECT_EQ(over.width, 0u);
  EXPECT_EQ(over.height, 0u);
}

// A refused file says what it uses that is left out, or that it is too large, from its headers;
// damaged and decodable files say nothing. The 4000 x 3000 12-bit shape of avifenc's files is a
// small 12-bit payload under a 4000 x 3000 ispe.
TEST(AvifDecode, RefusalNamesWhatIsLeftOut) {
  const std::string too_large = "the image is too large (%s \xC3\x97 %s pixels; AVIF pictures may have at most "
                                "8,000,000 pixels and 16,384 a side)";
  auto large = [&](const char *width, const char *height) {
    std::string text = too_large;
    text.replace(text.find("%s"), 2, width);
    text.replace(text.find("%s"), 2, height);
    return text;
  };
  std::string depth12 = AvifItemPayload(Fixture("avif", "depth12.avif"));
  ASSERT_FALSE(depth12.empty());
  std::string big = AvifItemPayload(Fixture("avif", "big_4001x2000.avif"));
  ASSERT_FALSE(big.empty());
  struct Case {
    const char *what;
    std::string file;
    std::string reason;
    bool decodes;
  } cases[] = {
      {"default settings", Fixture("avif", "default_444.avif"), "", true},
      {"exactly the pixel limit", Fixture("avif", "big_4000x2000.avif"), "", true},
      {"12-bit", Fixture("avif", "depth12.avif"), "12-bit AVIF is not supported", false},
      {"10-bit", Fixture("avif", "depth10.avif"), "10-bit AVIF is not supported", false},
      {"grid", Fixture("avif", "grid.avif"), "AVIF grid images are not supported", false},
      {"one column past the limit", Fixture("avif", "big_4001x2000.avif"), large("4001", "2000"), false},
      {"coded size past the limit, no ispe", AvifAround(big, {}), large("4001", "2000"), false},
      {"4000 x 3000 12-bit", AvifAround(depth12, {heif_boxes::Ispe(4000, 3000)}),
       large("4000", "3000") + "; 12-bit AVIF is not supported", false},
      {"segmentation", AvifAround(Fixture("av1", "refuse_segmentation.obu"), {}), "AV1 segmentation is not supported",
       false},
      {"quantizer matrices", AvifAround(Fixture("av1", "refuse_qm.obu"), {}),
       "AV1 quantizer matrices are not supported", false},
      {"damaged payload", AvifAround(std::string("\x12\x00\x0a\x0b\x00\x00\x00", 7), {}), "", false},
      {"not a HEIF file", Fixture("avif", "src.png"), "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestArena t;
    Str8 reason = Raster_RefusalReason(t.arena, RasterFormat_Avif, AsStr8(c.file));
    EXPECT_EQ(std::string((const char *)reason.str, reason.size), c.reason);
    RasterImage image = DecodeAvifFile(t.arena, c.file);
    EXPECT_EQ((bool)Raster_ImageIsValid(&image), c.decodes);
  }
}

TEST(AvifDecode, ItemsWithoutIspeAndChoiceOfItem) {
  TestArena t;
  std::string payload = AvifItemPayload(Fixture("avif", "lossy_420.avif"));
  ASSERT_FALSE(payload.empty());
  std::string want = Fixture("avif", "lossy_420.rgba.md5").substr(0, 32);
  // No ispe: the coded size.
  RasterImage image;
  AVIF_Decode(&image, t.arena, AsStr8(AvifAround(payload, {})));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.width, 64u);
  EXPECT_EQ(image.height, 48u);
  EXPECT_EQ(AvifPixelsMd5(image), want);
  // A smaller ispe crops; a larger one is refused with a zeroed record.
  AVIF_Decode(&image, t.arena, AsStr8(AvifAround(payload, {heif_boxes::Ispe(60, 40)})));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.width, 60u);
  EXPECT_EQ(image.height, 40u);
  AVIF_Decode(&image, t.arena, AsStr8(AvifAround(payload, {heif_boxes::Ispe(65, 48)})));
  EXPECT_FALSE(image.pixels);
  EXPECT_EQ(image.width, 0u);
  // pitm names an id iloc does not have: the first av01 item is decoded.
  heif_boxes::File f;
  f.items.push_back(heif_boxes::Item{1, "Exif", std::string(16, '\0'), {}});
  f.items.push_back(heif_boxes::Item{2, "av01", payload, {}});
  f.primary = 9;
  AVIF_Decode(&image, t.arena, AsStr8(heif_boxes::Build(f)));
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(AvifPixelsMd5(image), want);
  // The primary item stored in idat (construction method 1) beside another AV1 item, say its
  // thumbnail: refused, not shown as the thumbnail.
  heif_boxes::File idat;
  idat.iloc_version = 1;
  idat.items.push_back(heif_boxes::Item{1, "av01", payload, {}, 1});
  idat.items.push_back(heif_boxes::Item{2, "av01", payload, {}});
  AVIF_Decode(&image, t.arena, AsStr8(heif_boxes::Build(idat)));
  EXPECT_FALSE(image.pixels);
  idat.items[0].construction_method = 0;
  AVIF_Decode(&image, t.arena, AsStr8(heif_boxes::Build(idat)));
  EXPECT_TRUE(Raster_ImageIsValid(&image));
}

TEST(AvifDecode, ProbeCases) {
  auto ftyp = [](const std::string &major, const std::string &brands) {
    return heif_boxes::Box("ftyp", major + heif_boxes::U32(0) + brands);
  };
  EXPECT_TRUE(AVIF_Probe(AsStr8(ftyp("avif", "mif1"))));
  EXPECT_TRUE(AVIF_Probe(AsStr8(ftyp("avis", ""))));
  EXPECT_TRUE(AVIF_Probe(AsStr8(ftyp("mif1", "miafavif"))));  // "avif" at offset 20
  EXPECT_FALSE(AVIF_Probe(AsStr8(ftyp("mif1", "heic"))));
  EXPECT_FALSE(AVIF_Probe(AsStr8(std::string("\0\0\0\x10" "ftypheic", 12) + "ab")));  // below 20 bytes
  std::string heic_and_avif = ftyp("heic", "mif1avif");
  EXPECT_EQ(Raster_SniffFormat(AsStr8(heic_and_avif)), (u32)RasterFormat_Avif);
}

TEST(AvifDecode, WrapperAndCancellation) {
  std::string file = Fixture("avif", "lossy_420.avif");
  Str8 key = AsStr8(file);
  u32 cancel = 0, status = 9;
  AC_Artifact value = Raster_ArtifactCompute_Avif(key, &cancel, &status, 0);
  RasterArtifact *record = (RasterArtifact *)(uintptr_t)value.u64s[0];
  ASSERT_TRUE(record);
  EXPECT_EQ(status, (u32)AC_Status_Done);
  RasterImageView view = Raster_ViewSnapshot(&record->view);
  EXPECT_TRUE(view.valid && view.finished);
  EXPECT_EQ(AvifPixelsMd5(record->image), Fixture("avif", "lossy_420.rgba.md5").substr(0, 32));
  ArenaRelease(record->arena);
  // Cancelled before it starts: nothing made.
  cancel = 1;
  value = Raster_ArtifactCompute_Avif(key, &cancel, &status, 0);
  EXPECT_EQ(value.u64s[0], 0u);
  EXPECT_EQ(status, (u32)AC_Status_Cancelled);
  // Cancelled while decoding: the decoder polls between superblock rows and leaves no pixels.
  TestArena t;
  RasterImage image;
  b32 cancelled = 0;
  AVIF_DecodeCancellable(&image, t.arena, key, &cancel, &cancelled);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(image.pixels);
}

// Damaged files under the sanitizers: each decodes to a picture (undecoded areas grey) or to an
// empty record, never beyond the limits, and its refusal is read without overrunning.
void ExpectCleanAvif(Arena *arena, const std::string &file, const std::string &what) {
  RasterImage image;
  AVIF_Decode(&image, arena, AsStr8(file));
  if (image.pixels) {
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << what;
    ASSERT_LE((u64)image.width * image.height, AV1_MAX_PIXELS) << what;
    ASSERT_EQ(image.size, (u64)image.width * image.height * 4) << what;
  } else {
    ASSERT_EQ(image.width, 0u) << what;
    ASSERT_EQ(image.height, 0u) << what;
  }
  // The refusal's header reading meets the same bytes.
  Raster_RefusalReason(arena, RasterFormat_Avif, AsStr8(file));
  ArenaClear(arena);
}

TEST(AvifDecode, DamagedFiles) {
  TestArena t;
  for (const char *name : {"lossless", "lossy_420", "lossy_422", "lossy_444", "lossy_400", "alpha", "exif"}) {
    SCOPED_TRACE(name);
    std::string file = Fixture("avif", std::string(name) + ".avif");
    std::string payload = AvifItemPayload(file);
    ASSERT_FALSE(payload.empty());
    Av1Frame frame;
    ASSERT_TRUE(AV1_ReadFrame((const u8 *)payload.data(), payload.size(), &frame));
    u64 tile_start = frame.tile_groups[0].data - (const u8 *)payload.data();
    // Truncated inside the tile data, the item's extent cut with it.
    for (u64 cut = tile_start; cut < payload.size(); cut += std::max<u64>(1, (payload.size() - tile_start) / 40)) {
      ExpectCleanAvif(t.arena, AvifAround(payload.substr(0, cut), {heif_boxes::Ispe(64, 48)}),
                  "cut at " + std::to_string(cut));
    }
    // The whole file cut inside its mdat.
    for (u64 cut = file.size() - (payload.size() - tile_start); cut < file.size(); cut += 7)
      ExpectCleanAvif(t.arena, file.substr(0, cut), "file cut at " + std::to_string(cut));
    // Bit flips through the tile data, about 300 per file.
    u64 step = std::max<u64>(1, (payload.size() - tile_start) * 8 / 300) | 1;
    for (u64 bit = tile_start * 8; bit < payload.size() * 8; bit += step) {
      std::string damaged = payload;
      damaged[bit / 8] ^= (char)(0x80 >> (bit % 8));
      ExpectCleanAvif(t.arena, AvifAround(damaged, {heif_boxes::Ispe(64, 48)}), "bit " + std::to_string(bit));
    }
    // An ispe far above the stream's size.
    ExpectCleanAvif(t.arena, AvifAround(payload, {heif_boxes::Ispe(65535, 65535)}), "ispe 65535");
  }
}

TEST(AvifDecode, HostileStreams) {
  TestArena t;
  // A 16384x16384 coded size in a tiny payload: refused by the pixel limit before allocation.
  av1_streams::Stream s;
  s.width = 16384;
  s.height = 16384;
  std::vector<u8> huge = av1_streams::Build(s);
  u64 before = ArenaPos(t.arena);
  RasterImage image;
  AVIF_Decode(&image, t.arena, AsStr8(AvifAround(std::string(huge.begin(), huge.end()), {})));
  EXPECT_FALSE(image.pixels);
  EXPECT_LT(ArenaPos(t.arena) - before, 1u << 20);
  // A tile-size field pointing past the OBU: four tiles whose first size field is 0xFFFFFFFF.
  av1_streams::Stream four;
  four.width = 128;
  four.height = 128;
  four.tile_cols_log2 = 1;
  four.tile_rows_log2 = 1;
  std::vector<u8> tiles = av1_streams::Build(four);
  u64 first = tiles.size() - (3 * 5 + 1);
  for (u32 b = 0; b < 4; b += 1) tiles[first + b] = 0xFF;
  AVIF_Decode(&image, t.arena, AsStr8(AvifAround(std::string(tiles.begin(), tiles.end()), {})));
  EXPECT_FALSE(image.pixels);
}

}  // namespace
