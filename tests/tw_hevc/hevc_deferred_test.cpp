// A picture whose planes the decoder greys as it goes comes out word for word as one filled
// whole first, also where damaged slice data leaves CTBs undecoded.
#include <gtest/gtest.h>

#include <random>

#include "tw_hevc/hevc_decode_support.h"

using raster_fixtures::TestArena;

namespace {

// Follows the same steps as hevc_test::DecodeStream, with a choice of how the picture is set up.
// On any early return init_ok and decoded keep their initial 0, so the test can compare refusals
// too.
void Decode(Arena *arena, const std::string &stream, b32 deferred, hevc_test::DecodedStream *d) {
  i32 sps_ok = 0, pps_ok = 0;
  for (const hevc_test::Bytes &u : hevc_test::SplitAnnexB(stream)) {
    if (hevc_test::NalType(u) == 33 && !sps_ok) sps_ok = HEVC_ParseSps(&d->sps, u.data(), u.size());
    if (hevc_test::NalType(u) == 34 && !pps_ok) pps_ok = HEVC_ParsePps(&d->pps, u.data(), u.size());
  }
  if (!sps_ok || !pps_ok) return;
  u32 w = d->sps.pic_width_in_luma_samples, h = d->sps.pic_height_in_luma_samples;
  i32 ok = deferred ? HEVC_PictureInitDeferred(&d->picture, arena, &d->sps, &d->pps, w, h)
                    : HEVC_PictureInit(&d->picture, arena, &d->sps, &d->pps, w, h);
  if (!ok || !HEVC_DecoderInit(&d->decoder, &d->picture, arena)) return;
  d->init_ok = 1;
  d->decoded = HEVC_DecodePictureUnits(&d->decoder, (const u8 *)stream.data(), stream.size(), HEVC_NAL_ANNEX_B);
}

// Every word of a plane, borders included.
bool SamePlane(const u16 *a, const u16 *b, u32 w, u32 h) {
  // Counts the border on both sides of each row and column, so the pointers must be the starts of
  // the bordered planes and both pictures must have the same layout. The u64 cast keeps the
  // product from wrapping.
  u64 words = (u64)(w + 2 * HEVC_PLANE_BORDER) * (h + 2 * HEVC_PLANE_BORDER);
  return memcmp(a, b, words * sizeof(u16)) == 0;
}

TEST(HevcDeferredPlanes, DecodeAsAFilledPicture) {
  const char *names[] = {"wpp_slices_512x272", "c422_333x217", "c444_333x217", "grey_333x217", "size_7x5",
                         "slices_333x217"};
  // The fixed seed gives the same damage on every run, so a reported copy number can be
  // reproduced.
  std::mt19937 rng(77);
  for (const char *name : names) {
    std::string stream = raster_fixtures::Fixture("hevc", std::string(name) + ".hevc");
    std::vector<std::string> copies = {stream};
    // Cuts at one to four fifths: a stream of 1000 bytes is also decoded as its first 200, 400,
    // 600 and 800.
    for (u32 i = 1; i <= 4; i += 1) copies.push_back(stream.substr(0, stream.size() * i / 5));
    // Flips fall at byte 150 or later. The size condition keeps the modulus above zero; shorter
    // streams are tested whole and cut only.
    for (u32 trial = 0; trial < 6 && stream.size() > 200; trial += 1) {
      std::string bad = stream;
      u64 at = 150 + rng() % (bad.size() - 150);
      bad[at] = (char)(bad[at] ^ (1 << (rng() % 8)));
      copies.push_back(bad);
    }
    for (u32 i = 0; i < copies.size(); i += 1) {
      // Two arenas let both pictures live side by side until they are compared.
      TestArena a, b;
      hevc_test::DecodedStream filled, deferred;
      Decode(a.arena, copies[i], 0, &filled);
      Decode(b.arena, copies[i], 1, &deferred);
      // Damage may make both set-ups fail, which is fine as long as they agree. There are then no
      // planes to compare.
      ASSERT_EQ(filled.init_ok, deferred.init_ok) << name << " copy " << i;
      if (!filled.init_ok) continue;
      // Asks for the same result, not for success: most copies are damaged, and the planes must
      // match even when decoding fails.
      EXPECT_EQ(filled.decoded, deferred.decoded) << name << " copy " << i;
      const HevcPicture &p = filled.picture, &q = deferred.picture;
      EXPECT_TRUE(SamePlane(p.luma, q.luma, p.width, p.height)) << name << " copy " << i;
      if (p.cb) {
        EXPECT_TRUE(SamePlane(p.cb, q.cb, p.chroma_width, p.chroma_height)) << name << " copy " << i;
        EXPECT_TRUE(SamePlane(p.cr, q.cr, p.chroma_width, p.chroma_height)) << name << " copy " << i;
      }
    }
  }
}

}  // namespace
