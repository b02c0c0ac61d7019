// The OBU layer and the decoder entry: LEB128, the OBU split, the choice of the frame and its
// tile groups, the tile-size fields, the size limits and the refusals, each failing before any
// picture memory is taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tw_av1/av1_test_streams.h"
#include "tw_protocols/av1/av1_decode.h"
#include "tw_raster/raster_fixtures.h"

using namespace av1_streams;
using raster_fixtures::Fixture;
using raster_fixtures::TestArena;

namespace {

std::vector<u8> Bytes(const std::string &s) { return std::vector<u8>(s.begin(), s.end()); }

struct DecodeResult {
  i32 ok;
  Av1Planes planes;
  b32 arena_untouched;
};

DecodeResult Decode(Arena *arena, const std::vector<u8> &bytes, u32 width = 0, u32 height = 0) {
  DecodeResult result = {};
  u64 before = ArenaPos(arena);
  // A heap copy of exactly the stream's size, so a read past its end is an ASan report.
  std::vector<u8> copy(bytes);
  result.ok = AV1_DecodeFrame(arena, copy.data(), copy.size(), width, height, &result.planes);
  result.arena_untouched = ArenaPos(arena) == before;
  return result;
}

TEST(Av1Obu, Leb128) {
  struct Case {
    std::vector<u8> bytes;
    u64 value, position;
  };
  const Case cases[] = {
      {{0x00}, 0, 1},
      {{0x7F, 0x55}, 127, 1},
      {{0x80, 0x01}, 128, 2},
      {{0xE5, 0x8E, 0x26}, 624485, 3},
      // Eight bytes with the top bit set: the eighth byte's top bit is ignored.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, (1ull << 56) - 1, 8},
      // Ends with the data: what was collected.
      {{0x80}, 0, 1},
      {{0x81, 0x81}, 1 + 128, 2},
  };
  for (const Case &c : cases) {
    u64 pos = 0;
    EXPECT_EQ(AV1_ReadLeb128(c.bytes.data(), c.bytes.size(), &pos), c.value);
    EXPECT_EQ(pos, c.position);
  }
  u64 pos = 0;
  EXPECT_EQ(AV1_ReadLeb128(nullptr, 0, &pos), 0u);
  EXPECT_EQ(pos, 0u);
}

TEST(Av1Obu, Split) {
  // 33 padding OBUs: the 33rd is ignored.
  std::vector<u8> many;
  for (u32 i = 0; i < 33; i += 1) Append(&many, Obu(15, {(u8)i}));
  Av1ObuRef obus[AV1_MAX_OBUS];
  ASSERT_EQ(AV1_SplitObus(many.data(), many.size(), obus, AV1_MAX_OBUS), 32u);
  EXPECT_EQ(obus[31].payload[0], 31);
  // Without a size field an OBU takes the rest of the data, OBUs after it included.
  std::vector<u8> unsized = Obu(15, {1, 2});
  Append(&unsized, Obu(15, {3, 4, 5}, 0));
  Append(&unsized, Obu(15, {6}));
  u32 count = AV1_SplitObus(unsized.data(), unsized.size(), obus, AV1_MAX_OBUS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(obus[1].payload_size, 3u + 3u);
  // The extension byte is stepped over and its ids kept.
  std::vector<u8> extended = {(u8)((15 << 3) | 4 | 2), (u8)((5 << 5) | (2 << 3)), 1, 9};
  ASSERT_EQ(AV1_SplitObus(extended.data(), extended.size(), obus, AV1_MAX_OBUS), 1u);
  EXPECT_EQ(obus[0].temporal_id, 5);
  EXPECT_EQ(obus[0].spatial_id, 2);
  EXPECT_EQ(obus[0].payload[0], 9);
  // A size of 2^56 - 1, or past the end by one byte, stops the split.
  std::vector<u8> huge = {(u8)((15 << 3) | 2), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  EXPECT_EQ(AV1_SplitObus(huge.data(), huge.size(), obus, AV1_MAX_OBUS), 0u);
  std::vector<u8> short_by_one = {(u8)((15 << 3) | 2), 3, 1, 2};
  EXPECT_EQ(AV1_SplitObus(short_by_one.data(), short_by_one.size(), obus, AV1_MAX_OBUS), 0u);
  // An extension flag on the last byte.
  std::vector<u8> cut = {(u8)((15 << 3) | 4)};
  EXPECT_EQ(AV1_SplitObus(cut.data(), cut.size(), obus, AV1_MAX_OBUS), 0u);
}

TEST(Av1Obu, TheFrameAmongTheObus) {
  TestArena test;
  Stream s;
  // The frame as the 32nd OBU decodes; as the 33rd it is ignored.
  for (u32 padding : {29u, 30u}) {
    std::vector<u8> bytes = Obu(1, SequenceHeader(s));
    for (u32 i = 0; i < padding; i += 1) Append(&bytes, Obu(15, {0}));
    std::vector<u8> frame = Build(s, 0);
    bytes.insert(bytes.end(), frame.begin(), frame.end());  // temporal delimiter + frame
    DecodeResult r = Decode(test.arena, bytes);
    EXPECT_EQ(r.ok, padding == 29 ? 1 : 0) << padding;
    if (padding == 30) {
      EXPECT_EQ(r.planes.failure, Av1Failure_NoFrame);
    }
  }
  // Two frames: the last one is read.
  Stream second = s;
  second.base_q_idx = 37;
  std::vector<u8> two = Build(s);
  std::vector<u8> tail = Build(second, 0);
  two.insert(two.end(), tail.begin() + 2, tail.end());  // without its temporal delimiter
  Av1Frame frame;
  ASSERT_TRUE(AV1_ReadFrame(two.data(), two.size(), &frame));
  EXPECT_EQ(frame.fh.base_q_idx, 37);
  // A frame OBU without a size field takes the rest of the payload.
  std::vector<u8> unsized = Obu(1, SequenceHeader(s));
  {
    BitWriter w;
    FrameHeader(s, &w);
    w.Align();
    TileGroup(s, 0, 0, &w);
    Append(&unsized, Obu(6, w.bytes, 0));
  }
  EXPECT_EQ(Decode(test.arena, unsized).ok, 1);
}

TEST(Av1Obu, Failures) {
  TestArena test;
  Stream s;
  std::vector<u8> seq_only = Obu(1, SequenceHeader(s));
  std::vector<u8> header_only = Obu(1, SequenceHeader(s));
  {
    BitWriter w;
    FrameHeader(s, &w);
    w.Align();
    Append(&header_only, Obu(3, w.bytes));
  }
  std::vector<u8> frame_without_tiles = Obu(1, SequenceHeader(s));
  {
    BitWriter w;
    FrameHeader(s, &w);
    w.Align();
    Append(&frame_without_tiles, Obu(6, w.bytes));
  }
  struct Case {
    const char *what;
    std::vector<u8> bytes;
    Av1Failure failure;
  };
  const Case cases[] = {
      {"empty", {}, Av1Failure_Arguments},
      {"no OBU", {(u8)((15 << 3) | 2), 9}, Av1Failure_NoObu},
      {"only a sequence header", seq_only, Av1Failure_NoFrame},
      {"frame header without tile group", header_only, Av1Failure_NoTileData},
      {"frame OBU without tile data", frame_without_tiles, Av1Failure_NoTileData},
      {"no sequence header", Build(s, 0), Av1Failure_NoSequenceHeader},
  };
  for (const Case &c : cases) {
    DecodeResult r = c.bytes.empty() ? DecodeResult{AV1_DecodeFrame(test.arena, nullptr, 0, 0, 0, &r.planes), r.planes, 1}
                                     : Decode(test.arena, c.bytes);
    EXPECT_EQ(r.ok, 0) << c.what;
    EXPECT_EQ(r.planes.failure, c.failure) << c.what;
    EXPECT_TRUE(r.arena_untouched) << c.what;
    EXPECT_EQ(r.planes.y, nullptr) << c.what;
  }
  EXPECT_EQ(AV1_DecodeFrame(test.arena, seq_only.data(), seq_only.size(), 0, 0, nullptr), 0);
}

TEST(Av1Obu, SizeLimits) {
  TestArena test;
  struct Case {
    u32 width, height, ispe_width, ispe_height;
    i32 ok;
    Av1Failure failure;
  };
  const Case cases[] = {
      {16384, 64, 0, 0, 1, Av1Failure_None},
      {16385, 64, 0, 0, 0, Av1Failure_FrameSize},
      {64, 16385, 0, 0, 0, Av1Failure_FrameSize},
      {4000, 2000, 0, 0, 1, Av1Failure_None},
      {4001, 2000, 0, 0, 0, Av1Failure_PixelLimit},
      // The coded size is limited whatever the container declares.
      {4001, 2000, 100, 100, 0, Av1Failure_PixelLimit},
      {64, 48, 65, 48, 0, Av1Failure_DeclaredSizeLarger},
      {64, 48, 64, 49, 0, Av1Failure_DeclaredSizeLarger},
      {64, 48, 50, 30, 1, Av1Failure_None},
  };
  for (const Case &c : cases) {
    Stream s;
    s.width = c.width;
    s.height = c.height;
    DecodeResult r = Decode(test.arena, Build(s), c.ispe_width, c.ispe_height);
    EXPECT_EQ(r.ok, c.ok) << c.width << "x" << c.height;
    EXPECT_EQ(r.planes.failure, c.failure) << c.width << "x" << c.height;
    if (!c.ok) {
      EXPECT_TRUE(r.arena_untouched);
      continue;
    }
    // Decoded at the coded size; the declared size is kept for cropping.
    EXPECT_EQ(r.planes.width, c.width);
    EXPECT_EQ(r.planes.height, c.height);
    EXPECT_EQ(r.planes.display_width, c.ispe_width ? c.ispe_width : c.width);
    EXPECT_EQ(r.planes.display_height, c.ispe_height ? c.ispe_height : c.height);
    EXPECT_EQ(r.planes.luma_stride % 64, 0u);
    EXPECT_GE(r.planes.luma_stride, c.width);
    EXPECT_GE(r.planes.luma_rows, c.height);
    ArenaPopTo(test.arena, 0);
  }
}

TEST(Av1Obu, Refusals) {
  TestArena test;
  struct Case {
    const char *what;
    std::vector<u8> bytes;
    Av1Failure failure;
    Av1HeaderRefusal refusal;
  };
  Stream superres;
  superres.enable_superres = 1;
  superres.use_superres = 1;
  Stream superres_off;
  superres_off.enable_superres = 1;
  Stream inter;
  inter.reduced = 0;
  inter.frame_type = 1;
  Stream intra_only = inter;
  intra_only.frame_type = 2;
  Stream hidden;
  hidden.reduced = 0;
  hidden.show_frame = 0;
  Stream existing;
  existing.reduced = 0;
  existing.show_existing_frame = 1;
  Stream override_size;
  override_size.reduced = 0;
  override_size.frame_size_override = 1;
  Stream ten_bit;
  ten_bit.high_bitdepth = 1;
  Stream qm;
  qm.using_qmatrix = 1;
  Stream segmentation;
  segmentation.segmentation = 1;
  Stream full_key;
  full_key.reduced = 0;
  std::vector<u8> no_seq = Bytes(Fixture("av1", "yuv420.obu"));
  // Drop the sequence header OBU (it follows the two-byte temporal delimiter).
  no_seq.erase(no_seq.begin() + 2, no_seq.begin() + 2 + 2 + no_seq[3]);
  const Case cases[] = {
      {"10-bit fixture", Bytes(Fixture("av1", "refuse_10bit.obu")), Av1Failure_HighBitDepth, Av1HeaderRefusal_None},
      {"10-bit", Build(ten_bit), Av1Failure_HighBitDepth, Av1HeaderRefusal_None},
      {"segmentation fixture", Bytes(Fixture("av1", "refuse_segmentation.obu")), Av1Failure_FrameHeader,
       Av1HeaderRefusal_Segmentation},
      {"segmentation", Build(segmentation), Av1Failure_FrameHeader, Av1HeaderRefusal_Segmentation},
      {"qm fixture", Bytes(Fixture("av1", "refuse_qm.obu")), Av1Failure_FrameHeader, Av1HeaderRefusal_QuantizerMatrix},
      {"qm", Build(qm), Av1Failure_FrameHeader, Av1HeaderRefusal_QuantizerMatrix},
      {"superres", Build(superres), Av1Failure_FrameHeader, Av1HeaderRefusal_Superres},
      {"inter frame", Build(inter), Av1Failure_FrameHeader, Av1HeaderRefusal_NotKeyFrame},
      {"intra-only frame", Build(intra_only), Av1Failure_FrameHeader, Av1HeaderRefusal_NotKeyFrame},
      {"hidden frame", Build(hidden), Av1Failure_FrameHeader, Av1HeaderRefusal_HiddenFrame},
      {"show existing frame", Build(existing), Av1Failure_FrameHeader, Av1HeaderRefusal_ShowExistingFrame},
      {"frame size override", Build(override_size), Av1Failure_FrameHeader, Av1HeaderRefusal_FrameSizeOverride},
      {"no sequence header", no_seq, Av1Failure_NoSequenceHeader, Av1HeaderRefusal_None},
  };
  for (const Case &c : cases) {
    DecodeResult r = Decode(test.arena, c.bytes);
    EXPECT_EQ(r.ok, 0) << c.what;
    EXPECT_EQ(r.planes.failure, c.failure) << c.what;
    EXPECT_EQ(r.planes.refusal, c.refusal) << c.what;
    EXPECT_TRUE(r.arena_untouched) << c.what;
    EXPECT_NE(std::string(AV1_FailureText(r.planes.failure, r.planes.refusal)), "unknown failure");
  }
  // The same streams without the refused feature decode.
  for (const Stream &ok : {superres_off, full_key}) {
    DecodeResult r = Decode(test.arena, Build(ok));
    EXPECT_EQ(r.ok, 1) << AV1_FailureText(r.planes.failure, r.planes.refusal);
  }
}

TEST(Av1Obu, TileGroupsAndTileSizes) {
  TestArena test;
  Stream s;
  s.width = 128;
  s.height = 128;
  s.tile_cols_log2 = 1;
  s.tile_rows_log2 = 1;
  struct Case {
    const char *what;
    std::vector<std::pair<u32, u32>> groups;
    b32 frame_header_obu;
    Av1Failure failure;
  };
  const Case cases[] = {
      {"one group", {}, 0, Av1Failure_None},
      {"one group with tg_start/tg_end", {{0, 3}}, 1, Av1Failure_None},
      {"two groups after a frame OBU", {{0, 1}, {2, 3}}, 0, Av1Failure_None},
      {"two groups after a frame header", {{0, 1}, {2, 3}}, 1, Av1Failure_None},
      {"four groups", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 1, Av1Failure_None},
      {"missing group", {{0, 1}}, 1, Av1Failure_TileGroups},
      {"repeated group", {{0, 1}, {0, 1}, {2, 3}}, 1, Av1Failure_TileGroups},
      {"groups out of order", {{2, 3}, {0, 1}}, 1, Av1Failure_TileGroups},
      {"overlapping groups", {{0, 2}, {2, 3}}, 1, Av1Failure_TileGroups},
      {"end before start", {{0, 1}, {3, 2}}, 1, Av1Failure_TileGroups},
  };
  for (const Case &c : cases) {
    Stream t = s;
    t.groups = c.groups;
    t.frame_header_obu = c.frame_header_obu;
    std::vector<u8> bytes = Build(t);
    Av1Frame frame;
    ASSERT_TRUE(AV1_ReadFrame(bytes.data(), bytes.size(), &frame)) << c.what;
    ASSERT_EQ(frame.fh.TileCols, 2u);
    ASSERT_EQ(frame.fh.TileRows, 2u);
    EXPECT_EQ(frame.fh.TileSizeBytes, 4u);
    DecodeResult r = Decode(test.arena, bytes);
    EXPECT_EQ(r.planes.failure, c.failure) << c.what;
    EXPECT_EQ(r.ok, c.failure == Av1Failure_None) << c.what;
    if (r.ok) {
      Av1Span tiles[4];
      Av1Failure failure;
      ASSERT_TRUE(AV1_LocateTiles(&frame, tiles, &failure));
      for (const Av1Span &tile : tiles) EXPECT_EQ(tile.size, 1u) << c.what;
    }
    ArenaPopTo(test.arena, 0);
  }
  // Tile-size fields: 0xFFFFFFFF, and one byte more than remains.
  std::vector<u8> bytes = Build(s);
  size_t field = bytes.size() - (3 * 5 + 1);  // the first of three size fields before four 1-byte tiles
  // After the first field 12 bytes remain, so 12 (a size of 13) is one too many.
  for (u32 value : {0xFFFFFFFFu, 12u}) {
    std::vector<u8> damaged = bytes;
    for (u32 b = 0; b < 4; b += 1) damaged[field + b] = (u8)(value >> (8 * b));
    DecodeResult r = Decode(test.arena, damaged);
    EXPECT_EQ(r.ok, 0) << value;
    EXPECT_EQ(r.planes.failure, Av1Failure_TileSize) << value;
    EXPECT_TRUE(r.arena_untouched);
  }
}

// The two-tile-group fixture, and hand-cut copies with its second group missing or repeated.
TEST(Av1Obu, TwoTileGroupFixture) {
  TestArena test;
  std::vector<u8> bytes = Bytes(Fixture("av1", "tile_groups.obu"));
  Av1ObuRef obus[AV1_MAX_OBUS];
  u32 count = AV1_SplitObus(bytes.data(), bytes.size(), obus, AV1_MAX_OBUS);
  ASSERT_EQ(count, 5u);  // temporal delimiter, sequence header, frame header, two tile groups
  ASSERT_EQ(obus[3].obu_type, AV1_OBU_TILE_GROUP);
  ASSERT_EQ(obus[4].obu_type, AV1_OBU_TILE_GROUP);
  EXPECT_EQ(Decode(test.arena, bytes).ok, 1);
  ArenaPopTo(test.arena, 0);
  size_t second_start = obus[3].payload + obus[3].payload_size - bytes.data();
  ASSERT_EQ(bytes[second_start], (u8)((AV1_OBU_TILE_GROUP << 3) | 2));
  std::vector<u8> missing(bytes.begin(), bytes.begin() + second_start);
  std::vector<u8> repeated = bytes;
  repeated.insert(repeated.end(), bytes.begin() + second_start, bytes.end());
  for (const auto &damaged : {missing, repeated}) {
    DecodeResult r = Decode(test.arena, damaged);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.planes.failure, Av1Failure_TileGroups);
    EXPECT_TRUE(r.arena_untouched);
  }
}

TEST(Av1Obu, FixturesDecodeToPlanes) {
  TestArena test;
  struct Case {
    const char *name;
    u32 width, height, ss_x, ss_y, mono;
  };
  const Case cases[] = {{"yuv420", 128, 96, 1, 1, 0},   {"yuv444", 128, 96, 0, 0, 0},
                        {"yuv422", 128, 96, 1, 0, 0},   {"mono", 128, 96, 1, 1, 1},
                        {"sb128", 256, 160, 1, 1, 0},   {"odd_100x70", 100, 70, 1, 1, 0},
                        {"avif_400", 64, 48, 1, 1, 1},  {"screen", 128, 96, 1, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DecodeResult r = Decode(test.arena, Bytes(Fixture("av1", std::string(c.name) + ".obu")));
    ASSERT_EQ(r.ok, 1) << AV1_FailureText(r.planes.failure, r.planes.refusal);
    const Av1Planes &p = r.planes;
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.BitDepth, 8);
    EXPECT_EQ(p.subsampling_x, c.ss_x);
    EXPECT_EQ(p.subsampling_y, c.ss_y);
    EXPECT_EQ(p.mono_chrome, c.mono);
    // Strides cover the superblock grid in an odd number of 64-byte lines.
    u32 sb = std::string(c.name) == "sb128" ? 128 : 64;
    u32 grid_width = (c.width + sb - 1) / sb * sb;
    EXPECT_EQ(p.luma_stride, ((grid_width + 63) / 64 | 1) * 64);
    EXPECT_EQ(p.luma_rows, (c.height + sb - 1) / sb * sb);
    EXPECT_EQ(p.chroma_stride, (((grid_width >> c.ss_x) + 63) / 64 | 1) * 64);
    EXPECT_EQ(p.chroma_rows, p.luma_rows >> c.ss_y);
    // Monochrome pictures keep their chroma planes at mid-grey.
    if (c.mono) {
      EXPECT_EQ(p.v[(u64)p.chroma_stride * p.chroma_rows - 1], 128);
    }
    ArenaPopTo(test.arena, 0);
  }
}

}  // namespace
