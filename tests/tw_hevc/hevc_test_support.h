// Shared pieces of the HEVC front-end tests: the fixture list with libde265's facts, a bit
// writer for hand-made parameter sets and slice headers, and NAL units with emulation
// prevention inserted.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tw_protocols/heif/hevc/hevc_nal.h"
#include "tw_raster/raster_fixtures.h"

namespace hevc_test {

using Bytes = std::vector<u8>;

// Every fixture made by tests/fixtures/hevc/make_fixtures.sh; bit10 is the refused one.
inline const std::vector<std::string> &FixtureNames() {
  static const std::vector<std::string> names = {
    "q10_640x480", "q50_333x217", "q90_333x217", "lossless_64x48", "c422_333x217", "c444_333x217",
    "limited_333x217", "aq0_333x217", "nowpp_333x217", "ctu16_333x217", "ctu32_333x217", "ctu64_640x480",
    "tskip_333x217", "nosignhide_333x217", "scaling_333x217", "slices_333x217", "size_1x1", "size_7x5",
    "grey_333x217", "bt709_333x217", "planes_420", "planes_422", "planes_444", "planes_400",
    "planes_420_limited", "planes_420_bt709", "planes_420_bt2020",
  };
  return names;
}

inline std::map<std::string, std::string> Facts(const std::string &name) {
  std::map<std::string, std::string> facts;
  std::string text = raster_fixtures::Fixture("hevc", name + ".facts");
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return facts;
}

// The NAL units of an Annex B stream.
inline std::vector<Bytes> SplitAnnexB(const std::string &stream) {
  std::vector<Bytes> units;
  u64 pos = 0;
  HevcNalUnit nal;
  while (HEVC_NextNalUnit((const u8 *)stream.data(), stream.size(), &pos, HEVC_NAL_ANNEX_B, &nal)) {
    units.emplace_back(nal.data, nal.data + nal.size);
  }
  return units;
}

inline u32 NalType(const Bytes &nal) { return nal.empty() ? 64 : (nal[0] >> 1) & 63; }

struct BitWriter {
  Bytes bytes;
  u32 bit_count = 0;
  void Bit(u32 b) {
    if (bit_count % 8 == 0) bytes.push_back(0);
    if (b) bytes.back() |= (u8)(0x80 >> (bit_count % 8));
    bit_count += 1;
  }
  void Bits(u64 v, u32 n) {
    for (u32 i = n; i > 0; i -= 1) Bit((u32)(v >> (i - 1)) & 1);
  }
  void Ue(u64 v) {
    u64 x = v + 1;
    u32 len = 0;
    while ((x >> len) > 1) len += 1;
    Bits(0, len);
    Bits(x, len + 1);
  }
  void Se(i64 v) { Ue(v > 0 ? 2 * (u64)v - 1 : 2 * (u64)(-v)); }
  // rbsp_trailing_bits(): a one bit and zeros to the byte boundary.
  void Trailing() {
    Bit(1);
    while (bit_count % 8) Bit(0);
  }
};

// A NAL unit of the given type around an RBSP, with emulation prevention inserted.
inline Bytes Nal(u32 type, const Bytes &rbsp) {
  Bytes out = {(u8)(type << 1), 1};
  u32 zeros = 0;
  for (u8 b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace hevc_test
