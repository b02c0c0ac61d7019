// NAL unit framing (length prefixes of 1 to 4 bytes, Annex B start codes) and RBSP extraction
// with the offsets between payload and RBSP that entry points need.
#include <gtest/gtest.h>

#include <random>

#include "tw_hevc/hevc_test_support.h"
#include "tw_protocols/heif/hevc/hevc_nal.h"

using hevc_test::Bytes;
using raster_fixtures::TestArena;

namespace {

std::vector<Bytes> Split(const Bytes &data, u32 length_size) {
  std::vector<Bytes> units;
  u64 pos = 0;
  HevcNalUnit nal;
  u32 guard = 0;
  while (HEVC_NextNalUnit(data.data(), data.size(), &pos, length_size, &nal) && guard++ < 100) {
    units.emplace_back(nal.data, nal.data + nal.size);
  }
  EXPECT_EQ(pos, data.size());
  return units;
}

TEST(HevcNal, RbspRemovesEmulationPrevention) {
  struct Case {
    Bytes payload;
    Bytes rbsp;
    std::vector<u64> removed;
  } cases[] = {
    {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}, {2}},
    {{0x11, 0x00, 0x00, 0x03}, {0x11, 0x00, 0x00}, {3}},  // 00 00 03 at the end
    {{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}, {2}},  // the second 03 is data
    {{0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {3, 6}},
    {{0x00, 0x03, 0x00, 0x03}, {0x00, 0x03, 0x00, 0x03}, {}},
    {{0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}, {}},
    {{}, {}, {}},
  };
  TestArena arena;
  for (const Case &c : cases) {
    Bytes nal = {0x42, 0x01};
    nal.insert(nal.end(), c.payload.begin(), c.payload.end());
    HevcRbsp rbsp;
    ASSERT_TRUE(HEVC_NalToRbsp(nal.data(), nal.size(), arena.arena, &rbsp));
    EXPECT_EQ(Bytes(rbsp.data, rbsp.data + rbsp.size), c.rbsp);
    EXPECT_EQ(std::vector<u64>(rbsp.removed, rbsp.removed + rbsp.removed_count), c.removed);
  }
  HevcRbsp rbsp;
  u8 one = 0x40;
  EXPECT_FALSE(HEVC_NalToRbsp(&one, 1, arena.arena, &rbsp));
}

// Emulation prevention by its definition: a 03 after two zero bytes counted since the last
// removed byte.
void RbspByDefinition(const Bytes &payload, Bytes *rbsp, std::vector<u64> *removed) {
  u32 zeros = 0;
  for (u64 i = 0; i < payload.size(); i += 1) {
    if (zeros >= 2 && payload[i] == 3) {
      removed->push_back(i);
      zeros = 0;
      continue;
    }
    zeros = payload[i] == 0 ? zeros + 1 : 0;
    rbsp->push_back(payload[i]);
  }
}

// Random payloads dense in 00 and 03 bytes (runs of them, at both ends, across lengths) against
// the definition.
TEST(HevcNal, RbspMatchesTheDefinitionOnRandomPayloads) {
  std::mt19937 rng(17);
  TestArena arena;
  const u8 alphabet[] = {0x00, 0x00, 0x00, 0x03, 0x03, 0x01, 0x80};
  for (u32 round = 0; round < 2000; round += 1) {
    u64 length = round < 64 ? round : rng() % 600;
    Bytes nal = {0x26, 0x01};
    for (u64 i = 0; i < length; i += 1) nal.push_back(alphabet[rng() % sizeof(alphabet)]);
    Bytes payload(nal.begin() + 2, nal.end()), want;
    std::vector<u64> want_removed;
    RbspByDefinition(payload, &want, &want_removed);
    HevcRbsp rbsp;
    ASSERT_TRUE(HEVC_NalToRbsp(nal.data(), nal.size(), arena.arena, &rbsp));
    ASSERT_EQ(Bytes(rbsp.data, rbsp.data + rbsp.size), want) << "round " << round;
    ASSERT_EQ(std::vector<u64>(rbsp.removed, rbsp.removed + rbsp.removed_count), want_removed) << "round " << round;
  }
}

TEST(HevcNal, OffsetsBetweenPayloadAndRbsp) {
  // Payload 00 00 03 01 00 00 03 02 05: RBSP 00 00 01 00 00 02 05.
  Bytes nal = {0x26, 0x01, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x02, 0x05};
  TestArena arena;
  HevcRbsp rbsp;
  ASSERT_TRUE(HEVC_NalToRbsp(nal.data(), nal.size(), arena.arena, &rbsp));
  u64 payload_of_rbsp[] = {0, 1, 3, 4, 5, 7, 8};
  for (u64 i = 0; i < 7; i += 1) {
    EXPECT_EQ(HEVC_PayloadOffsetFromRbsp(&rbsp, i), payload_of_rbsp[i]) << i;
    EXPECT_EQ(HEVC_RbspOffsetFromPayload(&rbsp, payload_of_rbsp[i]), i) << i;
  }
  // A removed byte maps to the RBSP byte after it.
  EXPECT_EQ(HEVC_RbspOffsetFromPayload(&rbsp, 2), 2u);
  EXPECT_EQ(HEVC_RbspOffsetFromPayload(&rbsp, 6), 5u);
}

TEST(HevcNal, LengthPrefixedUnits) {
  Bytes a = {0x40, 0x01, 0xAA}, b = {0x42, 0x01, 0xBB, 0xCC}, c = {0x28, 0x01};
  for (u32 length_size : {1u, 2u, 3u, 4u}) {
    Bytes data;
    auto put = [&](const Bytes &unit, u64 length) {
      for (u32 i = length_size; i > 0; i -= 1) data.push_back((u8)(length >> (8 * (i - 1))));
      data.insert(data.end(), unit.begin(), unit.end());
    };
    put(a, a.size());
    put({}, 0);  // an empty unit is skipped
    put(b, b.size());
    put(c, c.size());
    std::vector<Bytes> units = Split(data, length_size);
    ASSERT_EQ(units.size(), 3u) << length_size;
    EXPECT_EQ(units[0], a);
    EXPECT_EQ(units[1], b);
    EXPECT_EQ(units[2], c);
    // One unit that fills the bytes exactly, and one whose length runs past them.
    Bytes exact;
    data.swap(exact);
    put(b, b.size());
    EXPECT_EQ(Split(data, length_size), std::vector<Bytes>{b});
    data.clear();
    put(b, 1000);
    EXPECT_EQ(Split(data, length_size), std::vector<Bytes>{b});
    // A length prefix cut short ends the units.
    data.resize(length_size - 1);
    EXPECT_TRUE(Split(data, length_size).empty());
  }
}

TEST(HevcNal, AnnexBUnits) {
  Bytes vps = {0x40, 0x01, 0x0C}, sps = {0x42, 0x01, 0x01, 0x60}, pps = {0x44, 0x01, 0xC1}, slice = {0x28, 0x01, 0xAF, 0x00, 0x00, 0x03, 0x01};
  Bytes data = {0x00, 0x00, 0x00, 0x01};
  data.insert(data.end(), vps.begin(), vps.end());
  data.insert(data.end(), {0x00, 0x00, 0x01});
  data.insert(data.end(), sps.begin(), sps.end());
  data.insert(data.end(), {0x00, 0x00, 0x00, 0x00, 0x01});  // trailing zero bytes
  data.insert(data.end(), pps.begin(), pps.end());
  data.insert(data.end(), {0x00, 0x00, 0x01, 0x00, 0x00, 0x01});  // an empty unit
  data.insert(data.end(), slice.begin(), slice.end());
  std::vector<Bytes> units = Split(data, HEVC_NAL_ANNEX_B);
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(units[0], vps);
  EXPECT_EQ(units[1], sps);
  EXPECT_EQ(units[2], pps);
  EXPECT_EQ(units[3], slice);
  // Bytes before the first start code, or without one, hold no unit.
  EXPECT_TRUE(Split({0x12, 0x00, 0x00, 0x02, 0x40}, HEVC_NAL_ANNEX_B).empty());
  EXPECT_EQ(Split({0x12, 0x00, 0x00, 0x01, 0x40, 0x01}, HEVC_NAL_ANNEX_B), std::vector<Bytes>{Bytes({0x40, 0x01})});
  EXPECT_TRUE(Split({}, HEVC_NAL_ANNEX_B).empty());
  u64 pos = 0;
  HevcNalUnit nal;
  EXPECT_FALSE(HEVC_NextNalUnit(data.data(), data.size(), &pos, 5, &nal));
}

TEST(HevcNal, FixtureStreamsHoldParameterSetsAndSlices) {
  for (const std::string &name : hevc_test::FixtureNames()) {
    std::vector<Bytes> units = hevc_test::SplitAnnexB(raster_fixtures::Fixture("hevc", name + ".hevc"));
    ASSERT_GE(units.size(), 4u) << name;
    EXPECT_EQ(hevc_test::NalType(units[0]), 32u) << name;
    EXPECT_EQ(hevc_test::NalType(units[1]), 33u) << name;
    EXPECT_EQ(hevc_test::NalType(units[2]), 34u) << name;
    for (size_t i = 3; i < units.size(); i += 1) {
      u32 type = hevc_test::NalType(units[i]);
      EXPECT_TRUE(type <= 21 || type == 39 || type == 40) << name << " unit " << i << " type " << type;
    }
  }
}

}  // namespace
