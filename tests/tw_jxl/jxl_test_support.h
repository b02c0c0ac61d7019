// Shared steps of the JPEG XL tests: a decoder over bytes in memory, a bit writer for
// hand-built streams, and fixture reading.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tw_protocols/jxl/jxl_inc.h"

namespace jxl_test {

inline std::string CodeText(u32 code) { return Jxl_CodeText(code).text; }

// Bits least significant first, as the codestream stores them.
struct BitWriter {
  std::vector<u8> bytes;
  u64 bit_count = 0;
  void Put(u64 value, u32 n) {
    for (u32 i = 0; i < n; i += 1) {
      if (bit_count % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= (u8)(1u << (bit_count % 8));
      bit_count += 1;
    }
  }
  // U32 with the given selector and its extra bits.
  void U32(u32 selector, u64 extra, u32 n) {
    Put(selector, 2);
    Put(extra, n);
  }
  void U64(u64 v) {
    if (v == 0) {
      Put(0, 2);
    } else if (v <= 16) {
      U32(1, v - 1, 4);
    } else if (v <= 272) {
      U32(2, v - 17, 8);
    } else {
      U32(3, v & 0xFFF, 12);
      u32 shift = 12;
      while ((v >> shift) != 0) {
        Put(1, 1);
        if (shift == 60) {
          Put(v >> 60, 4);
          return;
        }
        Put((v >> shift) & 0xFF, 8);
        shift += 8;
      }
      Put(0, 1);
    }
  }
  void PadToByte() {
    while (bit_count % 8) Put(0, 1);
  }
  std::string Str() const { return std::string(bytes.begin(), bytes.end()); }
};

// A decoder over a copy of the bytes; state() is a reading state at its start.
struct MemoryDecoder {
  std::string data;
  JxlDecoder *decoder = 0;
  explicit MemoryDecoder(const std::string &bytes, u64 budget = 0) : data(bytes) {
    decoder = JxlDecoder_Create(JxlSource_Memory((const u8 *)data.data(), (i64)data.size()), budget);
  }
  explicit MemoryDecoder(const std::vector<u8> &bytes, u64 budget = 0)
      : MemoryDecoder(std::string(bytes.begin(), bytes.end()), budget) {}
  ~MemoryDecoder() { JxlDecoder_Free(decoder); }
  JxlState State() { return JxlDecoder_State(decoder); }
};

// A reading state over hand-built bits that carry no signature: the map is set up as a bare
// codestream from offset 0 without looking at the first bytes.
inline JxlState RawState(MemoryDecoder &m) {
  m.decoder->map.flags = JXL_MAP_SIGNATURE | JXL_MAP_OPEN_END;
  JxlState s = m.State();
  Container_ParseBoxes(&s, 0);  // allocates the one pair (0, 0)
  return s;
}

std::string ReadFixture(const std::string &name);

}  // namespace jxl_test
