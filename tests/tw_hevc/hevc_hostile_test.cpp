// Damaged parameter sets and slice headers of every fixture: each truncation and each single
// bit flip is read without a fault (under the sanitizers), and whatever is accepted stays within
// the ranges the later stages rely on.
#include <gtest/gtest.h>

#include <random>

#include "tw_hevc/hevc_stream_support.h"

using hevc_test::Bytes;
using hevc_test::ParsedStream;
using raster_fixtures::TestArena;

namespace {

// The contract of HEVC_ParseSps after any input. An ASSERT here leaves only this helper, so
// callers look at HasFatalFailure to stop their loops.
void CheckSps(const HevcSps &sps, i32 ok) {
  if (!ok) {
    // A refused set must show width 0 and a reason, so code that overlooks the result finds an
    // empty picture.
    ASSERT_EQ(sps.pic_width_in_luma_samples, 0u);
    ASSERT_NE(sps.failure, HevcFailure_None);
    return;
  }
  ASSERT_GE(sps.pic_width_in_luma_samples, 1u);
  ASSERT_LE(sps.pic_width_in_luma_samples, HEVC_MAX_SIDE);
  ASSERT_LE(sps.pic_height_in_luma_samples, HEVC_MAX_SIDE);
  // Each side can be within its limit while the area is not. The product is taken in 64 bits so it
  // cannot wrap below the bound.
  ASSERT_LE((u64)sps.pic_width_in_luma_samples * sps.pic_height_in_luma_samples, HEVC_MAX_PIXELS);
  ASSERT_EQ(sps.bit_depth_luma, 8);
  ASSERT_LE(sps.chroma_format_idc, 3);
  // The sizes must also be in order, minimum up to maximum: later differences such as
  // log2_ctb_size - log2_min_cb_size would otherwise go negative.
  ASSERT_TRUE(sps.log2_min_cb_size >= 3 && sps.log2_min_cb_size <= sps.log2_ctb_size && sps.log2_ctb_size <= 6);
  ASSERT_TRUE(sps.log2_min_tb_size >= 2 && sps.log2_min_tb_size <= sps.log2_max_tb_size && sps.log2_max_tb_size <= 5);
  ASSERT_LE(sps.num_short_term_ref_pic_sets, HEVC_MAX_ST_RPS);
  ASSERT_TRUE(sps.log2_max_pic_order_cnt_lsb >= 4 && sps.log2_max_pic_order_cnt_lsb <= 16);
}

void CheckPps(const HevcPps &pps, i32 ok) {
  if (!ok) {
    ASSERT_NE(pps.failure, HevcFailure_None);
    return;
  }
  // Added to 26, this range gives an initial QP of 0 to 51.
  ASSERT_TRUE(pps.init_qp_minus26 >= -26 && pps.init_qp_minus26 <= 25);
  ASSERT_TRUE(pps.num_tile_columns >= 1 && pps.num_tile_columns <= HEVC_MAX_TILE_SPLITS);
  ASSERT_TRUE(pps.num_tile_rows >= 1 && pps.num_tile_rows <= HEVC_MAX_TILE_SPLITS);
  // Three halvings lead from the largest CTB, 64, to the smallest coding block, 8.
  ASSERT_LE(pps.diff_cu_qp_delta_depth, 3u);
}

// Every prefix and every single-bit change of a parameter set NAL unit.
template <typename Parse>
void DamageEach(const Bytes &nal, Parse parse) {
  // Runs from the empty prefix to the undamaged unit, so a unit of 40 bytes is parsed 41 times
  // here and 320 times below.
  for (size_t n = 0; n <= nal.size(); n += 1) {
    Bytes cut(nal.begin(), nal.begin() + n);
    parse(cut);
  }
  for (size_t bit = 0; bit < nal.size() * 8; bit += 1) {
    Bytes flipped = nal;
    flipped[bit / 8] ^= (u8)(0x80 >> (bit % 8));
    parse(flipped);
  }
}

TEST(HevcHostile, DamagedParameterSets) {
  for (const std::string &name : hevc_test::FixtureNames()) {
    std::vector<Bytes> units = hevc_test::SplitAnnexB(raster_fixtures::Fixture("hevc", name + ".hevc"));
    ASSERT_GE(units.size(), 3u);
    // The SPS and PPS are taken by position, second and third in the stream, so the fixtures must
    // keep that order. An empty prefix is passed as a null pointer with size 0.
    DamageEach(units[1], [](const Bytes &b) {
      HevcSps sps;
      i32 ok = HEVC_ParseSps(&sps, b.empty() ? nullptr : b.data(), b.size());
      CheckSps(sps, ok);
    });
    DamageEach(units[2], [](const Bytes &b) {
      HevcPps pps;
      i32 ok = HEVC_ParsePps(&pps, b.empty() ? nullptr : b.data(), b.size());
      CheckPps(pps, ok);
    });
    // A failed ASSERT inside the lambdas ends only that one call; this check ends the test.
    if (HasFatalFailure()) return;
  }
}

// Takes one damaged unit through unescaping, header parsing and the first arithmetic decoding. A
// refusal at the first step is accepted as it is. The temporary arena scope gives back what the
// parse allocated, so thousands of calls can share one arena.
void ParseDamagedSlice(HevcPicture *picture, Arena *arena, const Bytes &nal) {
  TempArena temp = TempArenaBegin(arena);
  HevcRbsp rbsp;
  if (HEVC_NalToRbsp(nal.empty() ? nullptr : nal.data(), nal.size(), arena, &rbsp)) {
    HevcBitReader r = HEVC_BitReaderMake(rbsp.data, rbsp.size);
    HevcSliceHeader header;
    HevcSliceCtx ctx;
    u32 type = nal.empty() ? 0 : (nal[0] >> 1) & 63;
    // The parser takes a picture it may modify; with a copy, each run starts from the same fields.
    HevcPicture copy = *picture;
    if (HEVC_ParseSliceHeader(&copy, &r, type, arena, &header, &ctx)) {
      // The offset may equal the size, meaning that no slice data is left, but may not exceed it.
      ASSERT_LT(header.slice_data_offset, rbsp.size + 1);
      ASSERT_EQ(header.slice_type, HevcSliceType_I);
      ASSERT_TRUE(header.slice_qp >= 0 && header.slice_qp <= 51);
      ASSERT_LE(header.offset_len_minus1, 31u);
      ASSERT_LT(header.slice_segment_address, picture->width_in_ctbs * picture->height_in_ctbs);
      // The offsets must fit in the bits the unit has: three of 8 bits need at least 3 bytes. This
      // bounds the entry point count by the input size.
      ASSERT_LE((u64)header.num_entry_point_offsets * (header.offset_len_minus1 + 1), rbsp.size * 8);
      // The engine runs over the damaged data without reading past it.
      for (u32 i = 0; i < 64; i += 1) HEVC_CabacDecodeBin(&ctx, i * 7);
      HEVC_CabacDecodeBypassBits(&ctx.cabac, 32);
      HEVC_CabacDecodeTerminate(&ctx.cabac);
    } else {
      ASSERT_NE(header.failure, HevcFailure_None);
    }
  }
  TempArenaEnd(temp);
}

TEST(HevcHostile, DamagedSliceHeaders) {
  for (const std::string &name : hevc_test::FixtureNames()) {
    TestArena arena;
    ParsedStream p;
    hevc_test::ParseStream(arena.arena, raster_fixtures::Fixture("hevc", name + ".hevc"), &p);
    ASSERT_TRUE(p.picture_ok) << name;
    for (const hevc_test::ParsedSlice &s : p.slices) {
      // The header and a few bytes of slice data: every cut and every bit.
      size_t span = std::min(s.nal.size(), (size_t)(2 + s.payload_data_offset + 4));
      // The picture comes from the intact stream, so only the slice is damaged.
      for (size_t n = 0; n <= span; n += 1) ParseDamagedSlice(&p.picture, arena.arena, Bytes(s.nal.begin(), s.nal.begin() + n));
      for (size_t bit = 0; bit < span * 8; bit += 1) {
        Bytes flipped = s.nal;
        // Keeps up to 8 bytes after the flipped range and drops the rest, so long slices are not
        // copied and unescaped in full for each bit.
        flipped.resize(span + 8 < flipped.size() ? span + 8 : flipped.size());
        flipped[bit / 8] ^= (u8)(0x80 >> (bit % 8));
        ParseDamagedSlice(&p.picture, arena.arena, flipped);
      }
      if (HasFatalFailure()) return;
    }
  }
}

TEST(HevcHostile, RandomBytesAsEveryKindOfUnit) {
  std::mt19937 rng(4747);
  TestArena arena;
  ParsedStream p;
  hevc_test::ParseStream(arena.arena, raster_fixtures::Fixture("hevc", "c444_333x217.hevc"), &p);
  ASSERT_TRUE(p.picture_ok);
  for (u32 round = 0; round < 3000; round += 1) {
    Bytes b(rng() % 48);
    // Extra zeros, at least one byte in four on average, make start codes and emulation prevention
    // patterns far more likely than even random bytes would.
    for (u8 &x : b) x = (u8)(rng() % 4 == 0 ? 0 : rng());
    HevcSps sps;
    CheckSps(sps, HEVC_ParseSps(&sps, b.data(), b.size()));
    HevcPps pps;
    CheckPps(pps, HEVC_ParsePps(&pps, b.data(), b.size()));
    ParseDamagedSlice(&p.picture, arena.arena, b);
    for (u32 length_size : {0u, 1u, 2u, 4u}) {
      u64 pos = 0;
      HevcNalUnit nal;
      u32 units = 0;
      while (HEVC_NextNalUnit(b.data(), b.size(), &pos, length_size, &nal)) {
        // A unit must be a view into the input, whatever length its prefix claimed.
        ASSERT_TRUE(nal.data >= b.data() && nal.data + nal.size <= b.data() + b.size());
        // More units than bytes would mean the reader no longer advances; this ends what would be
        // an endless loop.
        ASSERT_LE(units++, b.size());
      }
    }
    if (HasFatalFailure()) return;
  }
}

}  // namespace
