// HEIC files through the raster dispatch and the artifact wrapper: RGBA against the conversion
// formulas on libde265's unfiltered planes and against heif-convert, clap crops, Exif items,
// thumbnail files, the refused kinds (grid, 10-bit, CRA only) and cancellation.
#include <gtest/gtest.h>

#include "tw_av1/av1_md5.h"
#include "tw_heif/heif_test_boxes.h"
#include "tw_hevc/hevc_test_support.h"
#include "tw_protocols/heif/heic_decode.h"
#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_image.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_protocols/raster/raster_view.h"
#include "tw_raster/raster_fixtures.h"

using namespace heif_boxes;
using raster_fixtures::AsStr8;
using raster_fixtures::Fixture;
using raster_fixtures::TestArena;

namespace {

RasterImage DecodeFile(Arena *arena, const std::string &file) {
  RasterImage image;
  Raster_Decode(&image, arena, RasterFormat_Heic, AsStr8(file));
  return image;
}

TEST(HeicDecode, RgbaEqualsTheFormulasOnLibde265Planes) {
  // thumb.heic also holds thumbnail and alpha items: the primary picture is the one decoded.
  // rgba_default.heic is heif-enc's defaults at 200 x 150 (filters on, entry points, cropping).
  for (const char *name : {"plain.heic", "rgba.heic", "thumb.heic", "nofilter.heic", "rgba_default.heic"}) {
    TestArena t;
    std::string file = Fixture("heif", name);
    EXPECT_EQ(Raster_SniffFormat(AsStr8(file)), (u32)RasterFormat_Heic) << name;
    RasterImage image = DecodeFile(t.arena, file);
    EXPECT_EQ(image.format, (u32)RasterFormat_Heic) << name;
    EXPECT_EQ(image.channels, 3) << name;  // colour; an alpha item is a picture of its own, not shown
    raster_fixtures::ExpectPixelsEqual(image, Fixture("heif", std::string(name) + ".rgba"), name);
  }
}

// heif-enc -q 60, its other settings the defaults, on a 200 x 150 RGBA picture: the in-loop filters
// on and an alpha item beside the primary. The colour picture shows, as the formulas on
// libde265's unfiltered planes give it, opaque.
TEST(HeicDecode, FilteredPictureWithAlphaItemShowsItsColourPicture) {
  std::string file = Fixture("heif", "rgba_q60.heic");
  std::string want = Fixture("heif", "rgba_q60.heic.rgba.md5").substr(0, 32);
  TestArena t;
  RasterImage image = DecodeFile(t.arena, file);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.width, 200u);
  EXPECT_EQ(image.height, 150u);
  EXPECT_EQ(av1_test::Md5Hex(image.pixels, image.size), want);
  for (u64 i = 3; i < image.size; i += 4) ASSERT_EQ(image.pixels[i], 255) << "alpha at " << i;
}

TEST(HeicDecode, UnfilteredFileWithinOneOfHeifConvert) {
  TestArena t;
  RasterImage image = DecodeFile(t.arena, Fixture("heif", "nofilter.heic"));
  std::string want = Fixture("heif", "nofilter.heic.convert.rgba");
  ASSERT_EQ(image.size, want.size());
  int worst = 0;
  for (u64 i = 0; i < image.size; i += 1) worst = std::max(worst, std::abs((int)image.pixels[i] - (u8)want[i]));
  EXPECT_LE(worst, 1);
}

// A file around the planes_420 stream: its parameter sets in hvcC, its slices length-prefixed.
File StreamFile(const std::string &stream, u32 width, u32 height, u32 slice_type_override = 0) {
  std::string vps, sps, pps, data;
  for (const hevc_test::Bytes &u : hevc_test::SplitAnnexB(stream)) {
    std::string bytes(u.begin(), u.end());
    u32 type = hevc_test::NalType(u);
    if (type == 32) vps = bytes;
    if (type == 33) sps = bytes;
    if (type == 34) pps = bytes;
    if (type <= 21) {
      if (slice_type_override) bytes[0] = (char)((bytes[0] & 0x81) | (slice_type_override << 1));
      data += U32((uint32_t)bytes.size()) + bytes;
    }
  }
  File f;
  f.properties = {HvcC(vps, sps, pps), Ispe(width, height)};
  f.items.push_back({1, "hvc1", data, {1, 2}});
  return f;
}

std::string SmallExif() {
  std::string t = "MM" + U16(42) + U32(8) + U16(2);
  t += U16(0x010F) + U16(2) + U32(4) + "Orl" + std::string(1, '\0');
  t += U16(0x0112) + U16(3) + U32(1) + U16(6) + U16(0);
  t += U32(0);
  return U32(0) + t;
}

TEST(HeicDecode, ClapCropsAndExifAttaches) {
  std::string stream = Fixture("hevc", "planes_420.hevc");
  std::string full = Fixture("hevc", "planes_420.rgba");  // 64 x 64
  File f = StreamFile(stream, 64, 64);
  // 40 x 30 at the centre moved by (-4, 3): origin (12 - 4, 17 + 3).
  f.properties.push_back(Clap(40, 1, 30, 1, (uint32_t)-4, 1, 3, 1));
  f.items[0].props.push_back(3);
  f.items.push_back({2, "Exif", SmallExif(), {}});
  TestArena t;
  RasterImage image = DecodeFile(t.arena, Build(f));
  std::string want;
  for (u32 y = 20; y < 50; y += 1) want += full.substr((y * 64 + 8) * 4, 40 * 4);
  raster_fixtures::ExpectPixelsEqual(image, want, "clap");
  ASSERT_TRUE(image.metadata);
  EXPECT_EQ(image.metadata->orientation, 6u);
  EXPECT_EQ(std::string((const char *)image.metadata->make.str, image.metadata->make.size), "Orl");
}

// Refused files give no pixels; one past the pixel limit says so with its size and the limits.
TEST(HeicDecode, RefusedKindsGiveNoPixels) {
  struct Case {
    const char *what;
    std::string file;
    std::string reason;
  } cases[] = {
      {"grid primary", Fixture("heif", "grid.heic"), ""},
      {"10-bit", Fixture("heif", "bit10.heic"), ""},
      {"CRA only", Build(StreamFile(Fixture("hevc", "planes_420.hevc"), 64, 64, 21)), ""},
      {"truncated file", Fixture("heif", "plain.heic").substr(0, 300), ""},
      {"past the pixel limit", Fixture("heif", "big_3000x2700.heic"),
       "the image is too large (3000 \xC3\x97 2700 pixels; HEIC pictures may have at most 8,000,000 pixels and "
       "16,384 a side)"},
  };
  for (const Case &c : cases) {
    TestArena t;
    RasterImage image = DecodeFile(t.arena, c.file);
    EXPECT_FALSE(image.pixels) << c.what;
    Str8 reason = Raster_RefusalReason(t.arena, RasterFormat_Heic, AsStr8(c.file));
    EXPECT_EQ(std::string((const char *)reason.str, reason.size), c.reason) << c.what;
  }
  // A file within the limits names nothing.
  TestArena within;
  EXPECT_EQ(Raster_RefusalReason(within.arena, RasterFormat_Heic, AsStr8(Fixture("heif", "plain.heic"))).size, 0u);
  // The same stream as IDR decodes.
  TestArena t;
  EXPECT_TRUE(DecodeFile(t.arena, Build(StreamFile(Fixture("hevc", "planes_420.hevc"), 64, 64))).pixels);
}

// The primary item holding its IDR slice 300 times: the copies reach CTBs already decoded and
// are refused one by one, and the picture is the one slice's.
TEST(HeicDecode, RepeatedSliceDecodesOnce) {
  File f = StreamFile(Fixture("hevc", "planes_420.hevc"), 64, 64);
  std::string once = f.items[0].bytes;
  for (int copy = 1; copy < 300; copy += 1) f.items[0].bytes += once;
  TestArena t;
  RasterImage image = DecodeFile(t.arena, Build(f));
  raster_fixtures::ExpectPixelsEqual(image, Fixture("hevc", "planes_420.rgba"), "repeated slice");
}

TEST(HeicDecode, WrapperAndCancellation) {
  std::string file = Fixture("heif", "plain.heic");
  Str8 key = AsStr8(file);
  u32 cancel = 0, status = 9;
  AC_Artifact value = Raster_ArtifactCompute_Heic(key, &cancel, &status, 0);
  RasterArtifact *record = (RasterArtifact *)(uintptr_t)value.u64s[0];
  ASSERT_TRUE(record);
  EXPECT_EQ(status, (u32)AC_Status_Done);
  RasterImageView view = Raster_ViewSnapshot(&record->view);
  EXPECT_TRUE(view.valid && view.finished);
  raster_fixtures::ExpectPixelsEqual(record->image, Fixture("heif", "plain.heic.rgba"), "wrapper");
  ArenaRelease(record->arena);
  // Cancelled before it starts: nothing made.
  cancel = 1;
  value = Raster_ArtifactCompute_Heic(key, &cancel, &status, 0);
  EXPECT_EQ(value.u64s[0], 0u);
  EXPECT_EQ(status, (u32)AC_Status_Cancelled);
  // Cancelled while decoding: the decoder polls between CTB rows and leaves no pixels.
  TestArena t;
  RasterImage image;
  b32 cancelled = 0;
  HEIC_DecodeCancellable(&image, t.arena, key, &cancel, &cancelled);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(image.pixels);
}

}  // namespace
