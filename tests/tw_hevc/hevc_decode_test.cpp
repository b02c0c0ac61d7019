// The intra decoder against libde265's planes without in-loop filters.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdio>

#include "tw_hevc/hevc_decode_support.h"

using raster_fixtures::TestArena;

namespace {

// The first differing sample as "plane (x, y): ours vs reference".
std::string FirstDifference(const hevc_test::DecodedStream &d, const std::string &ours, const std::string &ref) {
  // The byte index is turned back into a plane and a position, relying on the order PackedPlanes
  // writes: all luma, then Cb, then Cr.
  const HevcPicture &p = d.picture;
  u64 luma = (u64)p.width * p.height, chroma = (u64)p.chroma_width * p.chroma_height;
  for (u64 i = 0; i < ours.size() && i < ref.size(); i += 1) {
    if (ours[i] == ref[i]) continue;
    const char *plane = i < luma ? "Y" : i < luma + chroma ? "Cb" : "Cr";
    // Cb and Cr are equally large, so the modulo serves both. In an uncropped 16 x 16 picture in
    // 4:2:0, index 330 lies past 256 + 64 and is Cr; (330 - 256) % 64 = 10, which is (2, 1) at
    // width 8. The fallback of 1 avoids a modulo by zero without chroma.
    u64 at = i < luma ? i : (i - luma) % (chroma ? chroma : 1);
    u32 w = i < luma ? p.width : p.chroma_width;
    return std::string(plane) + " (" + std::to_string(at % w) + ", " + std::to_string(at / w) +
           "): " + std::to_string((u8)ours[i]) + " vs " + std::to_string((u8)ref[i]);
  }
  // Reached when the shorter string is a prefix of the longer, so only the lengths can differ.
  return "sizes " + std::to_string(ours.size()) + " vs " + std::to_string(ref.size());
}

TEST(HevcDecode, PlaneFixturesEqualLibde265) {
  const char *names[] = {"planes_420", "planes_422", "planes_444", "planes_400"};
  for (const char *name : names) {
    TestArena arena;
    hevc_test::DecodedStream d;
    hevc_test::DecodeStream(arena.arena, raster_fixtures::Fixture("hevc", std::string(name) + ".hevc"), &d);
    // Without init_ok there are no planes to read, hence the ASSERT. A failed decode is only an
    // EXPECT, so the planes are still compared and the first wrong sample is named.
    ASSERT_TRUE(d.init_ok) << name;
    EXPECT_TRUE(d.decoded) << name << " failure " << d.decoder.failure;
    std::string ours = hevc_test::PackedPlanes(d.picture);
    std::string ref = raster_fixtures::Fixture("hevc", std::string(name) + ".yuv");
    EXPECT_TRUE(ours == ref) << name << ": " << FirstDifference(d, ours, ref);
  }
}

// Every 8-bit fixture: the XXH3-64 of our cropped planes equals that of libde265's.
TEST(HevcDecode, FixtureMatrixEqualsLibde265) {
  std::vector<std::string> names = hevc_test::FixtureNames();
  names.push_back("wpp50_256x800");
  for (const std::string &name : names) {
    TestArena arena;
    hevc_test::DecodedStream d;
    hevc_test::DecodeStream(arena.arena, raster_fixtures::Fixture("hevc", name + ".hevc"), &d);
    ASSERT_TRUE(d.init_ok) << name;
    EXPECT_TRUE(d.decoded) << name << " failure " << d.decoder.failure;
    std::string ours = hevc_test::PackedPlanes(d.picture);
    // Sixteen hex digits and the terminator. The zero padding matters, since the hash is compared
    // as text with the first 16 characters of the reference.
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", (unsigned long long)XXH3_64bits(ours.data(), ours.size()));
    std::string want = raster_fixtures::Fixture("hevc", name + ".planes").substr(0, 16);
    EXPECT_EQ(std::string(hex), want) << name;
  }
}

}  // namespace
