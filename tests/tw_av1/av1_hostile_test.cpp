// Damaged streams under the sanitizers: every fixture cut at every OBU boundary and at every
// byte of its headers, bit flips over the headers and tile-size fields, oversized LEB128 and
// tile-size fields. Each decode fails with nothing left on the arena, or succeeds (the lenient
// paths: a short header reads zeros, a damaged tile keeps what it reconstructed).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tw_av1/av1_test_streams.h"
#include "tw_protocols/av1/av1_decode.h"
#include "tw_raster/raster_fixtures.h"

using namespace av1_streams;
using raster_fixtures::Fixture;
using raster_fixtures::TestArena;

namespace {

const char *kAll[] = {
    "yuv420", "yuv444", "yuv422", "mono", "full_header", "sb128", "tiles_2x2", "tile_groups", "screen",
    "lossless", "q_low", "q_mid", "q_high", "q_top", "filters", "film_grain", "delta_q", "odd_100x70",
    "odd_68x40", "odd_200x120", "avif_420", "avif_444", "avif_422", "avif_400", "refuse_10bit",
    "refuse_segmentation", "refuse_qm",
};

// Decodes an exact-size heap copy; checks the outcome is clean.
void DecodeChecked(Arena *arena, const std::vector<u8> &bytes, const std::string &what) {
  std::vector<u8> copy(bytes);
  u64 before = ArenaPos(arena);
  Av1Planes planes;
  i32 ok = AV1_DecodeFrame(arena, copy.empty() ? nullptr : copy.data(), copy.size(), 0, 0, &planes);
  if (ok) {
    ASSERT_NE(planes.y, nullptr) << what;
    ASSERT_EQ(planes.failure, Av1Failure_None) << what;
    ASSERT_LE((u64)planes.width * planes.height, AV1_MAX_PIXELS) << what;
  } else {
    ASSERT_NE(planes.failure, Av1Failure_None) << what;
    ASSERT_EQ(ArenaPos(arena), before) << what;
    ASSERT_EQ(planes.y, nullptr) << what;
  }
  ArenaPopTo(arena, before);
}

TEST(Av1Hostile, TruncatedAtEveryObuBoundaryAndInsideTheHeaders) {
  TestArena test;
  for (const char *name : kAll) {
    std::string text = Fixture("av1", std::string(name) + ".obu");
    std::vector<u8> bytes(text.begin(), text.end());
    Av1ObuRef obus[AV1_MAX_OBUS];
    u32 count = AV1_SplitObus(bytes.data(), bytes.size(), obus, AV1_MAX_OBUS);
    std::vector<u64> cuts;
    for (u32 i = 0; i < count; i += 1) {
      u64 end = obus[i].payload + obus[i].payload_size - bytes.data();
      cuts.push_back(end);
      if (end > 0) cuts.push_back(end - 1);
    }
    for (u64 cut = 0; cut < std::min<u64>(bytes.size(), 96); cut += 1) cuts.push_back(cut);
    for (u64 cut : cuts) {
      std::vector<u8> part(bytes.begin(), bytes.begin() + cut);
      DecodeChecked(test.arena, part, std::string(name) + " cut at " + std::to_string(cut));
    }
  }
}

TEST(Av1Hostile, BitFlips) {
  TestArena test;
  for (const char *name : kAll) {
    std::string text = Fixture("av1", std::string(name) + ".obu");
    std::vector<u8> bytes(text.begin(), text.end());
    // The headers of every fixture; the whole of the multi-tile ones, whose tile-size fields
    // and tile group headers lie further in.
    b32 whole = std::string(name) == "tiles_2x2" || std::string(name) == "tile_groups";
    u64 span = whole ? bytes.size() : std::min<u64>(bytes.size(), 64);
    for (u64 bit = 0; bit < span * 8; bit += 1) {
      std::vector<u8> damaged = bytes;
      damaged[bit / 8] ^= (u8)(0x80 >> (bit % 8));
      DecodeChecked(test.arena, damaged, std::string(name) + " bit " + std::to_string(bit));
    }
  }
}

// Damaged tile data decodes to the same planes, padding included, whatever the arena held
// before: no sample is read before it is written or made grey (intra block copy sources in
// superblocks not yet decoded, blocks a damaged partition skips, tiles that stop early).
TEST(Av1Hostile, DamagedTilesReadNoStaleSamples) {
  TestArena test;
  u32 checked = 0;
  // The fixtures with intra block copy, one bit flipped in every byte after the headers, and
  // cut short; a few others with flips at random.
  struct Case {
    const char *name;
    u32 every_byte;
  };
  for (Case c : {Case{"screen", 1}, Case{"tx64_off", 1}, Case{"delta_q", 0}, Case{"odd_100x70", 0}, Case{"tiles_2x2", 0}}) {
    std::string text = Fixture("av1", std::string(c.name) + ".obu");
    std::vector<u8> bytes(text.begin(), text.end());
    u32 seed = 99;
    u32 variants = c.every_byte ? (u32)bytes.size() - 16 : 40;
    for (u32 variant = 0; variant < variants; variant += 1) {
      std::vector<u8> damaged = bytes;
      seed = seed * 1103515245u + 12345u;
      u64 at = c.every_byte ? 16 + variant : bytes.size() / 3 + (seed >> 8) % (bytes.size() - bytes.size() / 3);
      damaged[at] ^= (u8)(1u << ((seed >> 4) % 8));
      if (variant % 8 == 7) damaged.resize(bytes.size() / 2 + (seed >> 12) % (bytes.size() / 2));
      std::vector<u8> planes_seen[2];
      for (u32 round = 0; round < 2; round += 1) {
        u64 before = ArenaPos(test.arena);
        u8 *junk = PushArrayNoZero(test.arena, u8, 1 << 22);
        memset(junk, round ? 0x5A : 0xC3, 1 << 22);
        ArenaPopTo(test.arena, before);
        Av1Planes planes;
        if (AV1_DecodeFrame(test.arena, damaged.data(), damaged.size(), 0, 0, &planes)) {
          u64 luma = (u64)planes.luma_stride * planes.luma_rows, chroma = (u64)planes.chroma_stride * planes.chroma_rows;
          planes_seen[round].assign(planes.y, planes.y + luma);
          planes_seen[round].insert(planes_seen[round].end(), planes.u, planes.u + chroma);
          planes_seen[round].insert(planes_seen[round].end(), planes.v, planes.v + chroma);
        }
        ArenaPopTo(test.arena, before);
      }
      ASSERT_EQ(planes_seen[0], planes_seen[1]) << c.name << " variant " << variant;
      checked += !planes_seen[0].empty();
    }
  }
  EXPECT_GT(checked, 1000u);
}

TEST(Av1Hostile, OversizedFields) {
  TestArena test;
  Stream s;
  std::vector<u8> good = Build(s);
  // An OBU whose LEB128 size has eight bytes with the top bit set, then more bytes.
  std::vector<u8> leb8 = Obu(1, SequenceHeader(s));
  Append(&leb8, {(u8)((6 << 3) | 2), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00});
  DecodeChecked(test.arena, leb8, "eight-byte LEB128");
  // obu_size 2^56: nine LEB128 bytes, of which eight are read.
  std::vector<u8> big = Obu(1, SequenceHeader(s));
  Append(&big, {(u8)((6 << 3) | 2), 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
  Append(&big, std::vector<u8>(good.begin() + 2, good.end()));
  DecodeChecked(test.arena, big, "obu_size 2^56");
  // Tile-size fields of 0xFFFFFFFF in a real 2x2-tile stream (two-byte fields there).
  std::string text = Fixture("av1", "tiles_2x2.obu");
  std::vector<u8> bytes(text.begin(), text.end());
  Av1Frame frame;
  ASSERT_TRUE(AV1_ReadFrame(bytes.data(), bytes.size(), &frame));
  ASSERT_EQ(frame.fh.TileSizeBytes, 2u);
  u64 field = frame.tile_groups[0].data - bytes.data() + 1;  // after the tile group's flag byte
  for (u32 b = 0; b < frame.fh.TileSizeBytes; b += 1) bytes[field + b] = 0xFF;
  Av1Planes planes;
  EXPECT_EQ(AV1_DecodeFrame(test.arena, bytes.data(), bytes.size(), 0, 0, &planes), 0);
  EXPECT_EQ(planes.failure, Av1Failure_TileSize);
  Stream four = s;
  four.width = 128;
  four.height = 128;
  four.tile_cols_log2 = 1;
  four.tile_rows_log2 = 1;
  std::vector<u8> synthetic = Build(four);
  u64 first = synthetic.size() - (3 * 5 + 1);
  for (u32 b = 0; b < 4; b += 1) synthetic[first + b] = 0xFF;
  EXPECT_EQ(AV1_DecodeFrame(test.arena, synthetic.data(), synthetic.size(), 0, 0, &planes), 0);
  EXPECT_EQ(planes.failure, Av1Failure_TileSize);
}

}  // namespace
