// AVIF items from avifenc and heif-enc: the container reader hands the primary item's payload
// and its declared size (ispe) to the decoder, which decodes it at the coded size.
#include <gtest/gtest.h>

#include <string>

#include "tw_protocols/av1/av1_decode.h"
#include "tw_protocols/heif/heif_meta.h"
#include "tw_raster/raster_fixtures.h"

using raster_fixtures::AsStr8;
using raster_fixtures::Fixture;
using raster_fixtures::TestArena;

namespace {

TEST(Av1AvifItem, PrimaryItemDecodes) {
  TestArena test;
  for (const char *name : {"plain.avif", "plain_heifenc.avif"}) {
    SCOPED_TRACE(name);
    std::string file = Fixture("heif", name);
    Str8 data = AsStr8(file);
    HeifMeta meta;
    ASSERT_EQ(HEIF_ParseMeta(&data, test.arena, &meta), 1);
    HeifItem *item = HEIF_FindItem(&meta, meta.primary_item_id);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(HEIF_IsAv1Type(item->item_type));
    EXPECT_EQ(item->width, 80u);
    EXPECT_EQ(item->height, 64u);
    const u8 *payload = nullptr;
    u64 payload_size = 0;
    ASSERT_EQ(HEIF_ItemData(&data, item, test.arena, &payload, &payload_size), 1);
    Av1Frame frame;
    ASSERT_TRUE(AV1_ReadFrame(payload, payload_size, &frame));
    EXPECT_EQ(frame.seq.reduced_still_picture_header, 1u);
    EXPECT_EQ(frame.fh.FrameWidth, 80u);
    EXPECT_EQ(frame.fh.FrameHeight, 64u);
    Av1Planes planes;
    ASSERT_EQ(AV1_DecodeFrame(test.arena, payload, payload_size, item->width, item->height, &planes), 1)
        << AV1_FailureText(planes.failure, planes.refusal);
    EXPECT_EQ(planes.display_width, 80u);
    EXPECT_EQ(planes.display_height, 64u);
    // A declared size above the coded one is refused.
    EXPECT_EQ(AV1_DecodeFrame(test.arena, payload, payload_size, 81, 64, &planes), 0);
    EXPECT_EQ(planes.failure, Av1Failure_DeclaredSizeLarger);
  }
}

}  // namespace
