// The HEIC primary item as the container hands it to the HEVC front end: its hvcC parameter
// sets parse, and its length-prefixed coded bytes hold slices whose headers read on them.
#include <gtest/gtest.h>

#include "tw_protocols/heif/heif_meta.h"
#include "tw_protocols/heif/hevc/hevc_nal.h"
#include "tw_protocols/heif/hevc/hevc_picture.h"
#include "tw_raster/raster_fixtures.h"

using raster_fixtures::AsStr8;
using raster_fixtures::TestArena;

namespace {

// Takes the primary item out of each file, parses its SPS and PPS, sets up a picture from them and
// walks the item's NAL units up to the start of the slice data. The order is forced: the NAL
// length size comes from hvcC, and a slice header is parsed against the picture made from the
// parameter sets.
TEST(HeifHevc, PrimaryItemReachesTheSliceData) {
  for (const char *name : {"plain.heic", "rgba.heic", "thumb.heic"}) {
    TestArena arena;
    std::string file = raster_fixtures::Fixture("heif", name);
    Str8 data = AsStr8(file);
    HeifPrimaryItem item;
    ASSERT_TRUE(HEIF_PrimaryItem(arena.arena, &data, "hvc1", &item)) << name;
    HevcSps sps;
    HevcPps pps;
    ASSERT_TRUE(HEVC_ParseSps(&sps, item.config.sps.str, item.config.sps.size)) << name << " " << sps.failure;
    ASSERT_TRUE(HEVC_ParsePps(&pps, item.config.pps.str, item.config.pps.size)) << name << " " << pps.failure;
    // The SPS size may exceed the item's, since HEVC codes whole minimum blocks: 150 rows become
    // 152 with blocks of 8.
    EXPECT_GE(sps.pic_width_in_luma_samples, item.coded_width) << name;
    EXPECT_GE(sps.pic_height_in_luma_samples, item.coded_height) << name;
    HevcPicture picture;
    ASSERT_TRUE(HEVC_PictureInit(&picture, arena.arena, &sps, &pps, sps.pic_width_in_luma_samples,
                                 sps.pic_height_in_luma_samples));
    u64 pos = 0;
    HevcNalUnit nal;
    u32 slices = 0;
    while (HEVC_NextNalUnit(item.data.str, item.data.size, &pos, item.config.nal_length_size, &nal)) {
      u32 type = HEVC_NalUnitType(nal);
      // Parameter sets (32 to 34) and SEI units have no slice header to parse.
      if (type > 21) continue;
      HevcRbsp rbsp;
      ASSERT_TRUE(HEVC_NalToRbsp(nal.data, nal.size, arena.arena, &rbsp));
      HevcBitReader r = HEVC_BitReaderMake(rbsp.data, rbsp.size);
      HevcSliceHeader header;
      HevcSliceCtx ctx;
      ASSERT_TRUE(HEVC_ParseSliceHeader(&picture, &r, type, arena.arena, &header, &ctx)) << name << " " << header.failure;
      EXPECT_LT(header.slice_data_offset, rbsp.size);
      slices += 1;
    }
    // The walk also ends on a bad length, so the position shows that it used up every byte.
    EXPECT_EQ(pos, item.data.size) << name;
    EXPECT_GE(slices, 1u) << name;
  }
}

}  // namespace
