// The intra decoder on damaged slice data: truncations at every byte, bit flips throughout,
// random data under hand-made parameter sets with PCM, cu_qp_delta, tiles and WPP, and slice
// addresses beyond the picture. Every run stays inside its buffers (ASan/UBSan) and ends, and
// the CTBs no slice reached keep the initial grey.
#include <gtest/gtest.h>

#include <random>

#include "tw_hevc/hevc_decode_support.h"
#include "tw_hevc/hevc_writer.h"

using hevc_test::Bytes;
using raster_fixtures::TestArena;

namespace {

// CTBs that no slice segment started are grey (2048) in every plane.
void ExpectUnreachedGrey(const HevcDecoder &d, const char *what) {
  const HevcPicture &p = *d.picture;
  u32 ctb = p.ctb_size;
  for (u32 rs = 0; rs < d.ctb_count; rs += 1) {
    if (d.ctb_slice[rs]) continue;
    u32 x0 = rs % p.width_in_ctbs * ctb, y0 = rs / p.width_in_ctbs * ctb;
    for (u32 y = y0; y < std::min(y0 + ctb, p.height); y += 1) {
      for (u32 x = x0; x < std::min(x0 + ctb, p.width); x += 1) {
        ASSERT_EQ(*HEVC_PlaneAt(p.luma, p.luma_stride, x, y), 2048) << what << " at " << x << ", " << y;
        if (!p.cb) continue;
        u32 cx = x * p.chroma_width / p.width, cy = y * p.chroma_height / p.height;
        ASSERT_EQ(*HEVC_PlaneAt(p.cb, p.chroma_stride, cx, cy), 2048) << what;
        ASSERT_EQ(*HEVC_PlaneAt(p.cr, p.chroma_stride, cx, cy), 2048) << what;
      }
    }
  }
}

// The stream's units with its one slice replaced.
struct Stream {
  Bytes sps, pps, slice;
};

Stream SplitFixture(const char *name) {
  Stream s;
  for (const Bytes &u : hevc_test::SplitAnnexB(raster_fixtures::Fixture("hevc", std::string(name) + ".hevc"))) {
    u32 type = hevc_test::NalType(u);
    if (type == 33) s.sps = u;
    if (type == 34) s.pps = u;
    if (type <= 21 && s.slice.empty()) s.slice = u;
  }
  return s;
}

// Decodes one slice NAL on a fresh picture; returns the decoder state for inspection.
struct OneDecode {
  TestArena arena;
  HevcSps sps;
  HevcPps pps;
  HevcPicture picture;
  HevcDecoder decoder;
  i32 result = -1;
};

void DecodeOne(OneDecode *o, const Bytes &sps, const Bytes &pps, const Bytes &slice) {
  ASSERT_TRUE(HEVC_ParseSps(&o->sps, sps.data(), sps.size()));
  ASSERT_TRUE(HEVC_ParsePps(&o->pps, pps.data(), pps.size()));
  ASSERT_TRUE(HEVC_PictureInit(&o->picture, o->arena.arena, &o->sps, &o->pps, o->sps.pic_width_in_luma_samples,
                               o->sps.pic_height_in_luma_samples));
  ASSERT_TRUE(HEVC_DecoderInit(&o->decoder, &o->picture, o->arena.arena));
  o->result = HEVC_DecodeSliceSegment(&o->decoder, slice.data(), slice.size());
}

TEST(HevcDecodeHostile, TruncatedAtEveryByte) {
  Stream s = SplitFixture("hostile_64x64");
  ASSERT_FALSE(s.slice.empty());
  u32 half_ctbs = 0;
  for (u64 n = 3; n < s.slice.size(); n += 1) {
    Bytes cut(s.slice.begin(), s.slice.begin() + n);
    OneDecode o;
    DecodeOne(&o, s.sps, s.pps, cut);
    EXPECT_EQ(o.result, 0) << n;
    ExpectUnreachedGrey(o.decoder, "truncated");
    if (n == s.slice.size() / 2) half_ctbs = o.decoder.ctbs_decoded;
  }
  // Whole, every CTB decodes; cut at half, the CTBs past the cut do not.
  OneDecode whole;
  DecodeOne(&whole, s.sps, s.pps, s.slice);
  EXPECT_EQ(whole.result, 1);
  EXPECT_EQ(whole.decoder.ctbs_decoded, 16u);
  EXPECT_GT(half_ctbs, 0u);
  EXPECT_LT(half_ctbs, 16u);
}

TEST(HevcDecodeHostile, BitFlipsThroughTheSlice) {
  Stream s = SplitFixture("hostile_64x64");
  // Every seventh bit: each byte is hit, at every bit position in turn.
  for (u64 bit = 16; bit < s.slice.size() * 8; bit += 7) {
    Bytes flipped = s.slice;
    flipped[bit / 8] ^= (u8)(0x80 >> (bit % 8));
    OneDecode o;
    DecodeOne(&o, s.sps, s.pps, flipped);
    ExpectUnreachedGrey(o.decoder, "flipped");
  }
}

TEST(HevcDecodeHostile, RandomDataUnderHandMadeParameterSets) {
  struct Case {
    const char *what;
    hevc_test::SpsSpec sps;
    hevc_test::PpsSpec pps;
  };
  std::vector<Case> cases(5);
  cases[0].what = "pcm and cu_qp_delta";
  cases[0].sps.pcm = true;
  cases[0].pps.cu_qp_delta = true;
  cases[0].pps.diff_cu_qp_delta_depth = 2;
  cases[1].what = "4:2:2 with WPP";
  cases[1].sps.chroma_format_idc = 2;
  cases[1].pps.wpp = true;
  cases[2].what = "4:4:4 with tiles";
  cases[2].sps.chroma_format_idc = 3;
  cases[2].sps.width = 128;
  cases[2].pps.tiles = true;
  cases[2].pps.tile_columns_minus1 = 1;
  cases[3].what = "monochrome, CTB 16";
  cases[3].sps.chroma_format_idc = 0;
  cases[3].sps.log2_diff_cb = 1;
  cases[3].sps.log2_diff_tb = 2;
  cases[4].what = "cu_qp_delta at every CU";
  cases[4].pps.cu_qp_delta = true;
  cases[4].pps.diff_cu_qp_delta_depth = 3;
  cases[4].pps.init_qp_minus26 = -26;
  std::mt19937 rng(48);
  u32 faults[8] = {};
  for (const Case &c : cases) {
    Bytes sps = hevc_test::WriteSps(c.sps), pps = hevc_test::WritePps(c.pps);
    for (u32 round = 0; round < 60; round += 1) {
      hevc_test::SliceSpec spec;
      spec.sao = c.sps.sao;
      spec.sao_chroma = c.sps.chroma_format_idc != 0;
      spec.wpp_or_tiles = c.pps.wpp || c.pps.tiles;
      spec.data.resize(16 + rng() % 600);
      for (u8 &b : spec.data) b = (u8)rng();
      OneDecode o;
      DecodeOne(&o, sps, pps, hevc_test::WriteSlice(spec));
      ExpectUnreachedGrey(o.decoder, c.what);
      if (o.result == 0) faults[o.decoder.data_fault & 7] += 1;
    }
  }
  // Random data reaches the bounds of the standard, not only the end of the bytes.
  EXPECT_GT(faults[HevcDataFault_QpDelta], 0u);
  EXPECT_GT(faults[HevcDataFault_Truncated], 0u);
}

TEST(HevcDecodeHostile, SliceAddressBeyondThePicture) {
  hevc_test::SpsSpec sps_spec;
  sps_spec.width = 192;  // three CTBs of 64: addresses 0..2 in two bits
  hevc_test::PpsSpec pps_spec;
  hevc_test::SliceSpec slice;
  slice.first = false;
  slice.address = 3;
  slice.address_bits = 2;
  OneDecode o;
  DecodeOne(&o, hevc_test::WriteSps(sps_spec), hevc_test::WritePps(pps_spec), hevc_test::WriteSlice(slice));
  EXPECT_EQ(o.result, 0);
  ExpectUnreachedGrey(o.decoder, "address");
  EXPECT_EQ(o.decoder.failure, HevcDecodeFailure_Header);
}

// A slice segment over CTBs that an earlier one decoded (one slice repeated N times, which cost
// N pictures for the bytes of one slice) is refused at its first CTB and changes nothing.
TEST(HevcDecodeHostile, RepeatedSliceRefused) {
  Stream s = SplitFixture("hostile_64x64");
  OneDecode o;
  DecodeOne(&o, s.sps, s.pps, s.slice);
  ASSERT_EQ(o.result, 1);
  ASSERT_EQ(o.decoder.ctbs_decoded, 16u);
  for (int copy = 0; copy < 3; copy += 1) {
    EXPECT_EQ(HEVC_DecodeSliceSegment(&o.decoder, s.slice.data(), s.slice.size()), 0);
    EXPECT_EQ(o.decoder.failure, HevcDecodeFailure_Data);
    EXPECT_EQ(o.decoder.data_fault, HevcDataFault_Overlap);
    EXPECT_EQ(o.decoder.ctbs_decoded, 16u);
  }
}

// The standard makes the picture's sides multiples of the minimum coding block; the per-4x4 maps
// are sized from the picture, and coding units past its edge read beyond them. Such an SPS (a
// 15 x 3 picture with 32 x 32 minimum blocks, as a HEIF item carried it) is refused.
TEST(HevcDecodeHostile, PictureNotAMultipleOfTheMinimumCodingBlock) {
  struct Case {
    u64 width, height, log2_min_cb_minus3, log2_diff_cb;
    bool parses;
  } cases[] = {
      {15, 3, 2, 1, false}, {64, 3, 0, 3, false}, {24, 64, 1, 2, false}, {24, 8, 0, 3, true}, {96, 32, 2, 1, true},
  };
  for (const Case &c : cases) {
    hevc_test::SpsSpec spec;
    spec.width = c.width;
    spec.height = c.height;
    spec.log2_min_cb_minus3 = c.log2_min_cb_minus3;
    spec.log2_diff_cb = c.log2_diff_cb;
    spec.log2_diff_tb = 2;
    spec.depth_intra = 0;
    Bytes sps = hevc_test::WriteSps(spec);
    HevcSps parsed;
    EXPECT_EQ(HEVC_ParseSps(&parsed, sps.data(), sps.size()) != 0, c.parses) << c.width << " x " << c.height;
  }
}

}  // namespace

namespace {

// Tiles and wavefronts together: 64 tile columns of one 16 x 16 CTB over 256 CTB rows allow one
// entry point per CTB row of each tile column, 16,383 in all. The slice with that many is read
// (its entry points summed once, not once per substream) and decodes or stops inside its
// buffers; one more entry point is refused with the header.
TEST(HevcDecodeHostile, TilesWithWavefrontsAtTheEntryPointBound) {
  hevc_test::SpsSpec sps;
  sps.width = 1024;
  sps.height = 4096;
  sps.log2_diff_cb = 1;  // CTBs of 16
  sps.log2_diff_tb = 2;
  hevc_test::PpsSpec pps;
  pps.tiles = true;
  pps.wpp = true;
  pps.tile_columns_minus1 = 63;
  const u64 most = 64 * 256 - 1;
  std::mt19937 rng(95);
  for (u64 count : {most, most + 1}) {
    SCOPED_TRACE(count);
    hevc_test::SliceSpec slice;
    slice.sao_chroma = true;
    slice.wpp_or_tiles = true;
    slice.num_entry_point_offsets = count;
    slice.offset_len_minus1 = 1;
    slice.entry_points.resize(count);
    for (u64 &v : slice.entry_points) v = rng() % 4;  // substreams of 1 to 4 bytes
    slice.data.resize(5 * (count + 1));
    for (u8 &b : slice.data) b = (u8)rng();
    OneDecode o;
    DecodeOne(&o, hevc_test::WriteSps(sps), hevc_test::WritePps(pps), hevc_test::WriteSlice(slice));
    ExpectUnreachedGrey(o.decoder, "tiles with wavefronts");
    if (count > most) {
      EXPECT_EQ(o.result, 0);
      EXPECT_EQ(o.decoder.failure, HevcDecodeFailure_Header);
    } else {
      EXPECT_NE(o.decoder.failure, HevcDecodeFailure_Header);
    }
  }
}

}  // namespace
