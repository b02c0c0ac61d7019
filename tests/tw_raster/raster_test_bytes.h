// Small builders for hand-made file bytes in the raster tests.
#pragma once

#include <string>

#include "tw_base/str8.h"

namespace raster_test {

inline Str8 S8(const std::string &s) { return Str8Make(s.data(), s.size()); }
inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back((char)v);
  return s;
}
inline std::string Zeros(size_t n) { return std::string(n, '\0'); }
inline std::string U16BE(u32 v) { return Bytes({(int)(v >> 8) & 0xFF, (int)v & 0xFF}); }
inline std::string U16LE(u32 v) { return Bytes({(int)v & 0xFF, (int)(v >> 8) & 0xFF}); }
inline std::string U32BE(u32 v) { return U16BE(v >> 16) + U16BE(v & 0xFFFF); }
inline std::string U32LE(u32 v) { return U16LE(v & 0xFFFF) + U16LE(v >> 16); }
// s padded with zero bytes (or cut) to exactly n bytes.
inline std::string Sized(std::string s, size_t n) {
  s.resize(n, '\0');
  return s;
}
// Overwrites bytes of s at offset.
inline std::string Put(std::string s, size_t offset, const std::string &bytes) {
  if (s.size() < offset + bytes.size()) s.resize(offset + bytes.size(), '\0');
  s.replace(offset, bytes.size(), bytes);
  return s;
}

// A JPEG whose APP2 "MPF" index names two images; the second image's two leading bytes are FF D8
// unless told otherwise. `big_endian` picks "MM" or "II".
inline std::string MpoFile(b32 big_endian = 1, u32 image_count = 2, u32 first_size = 0, b32 second_is_jpeg = 1,
                           u32 second_offset_delta = 0) {
  auto u16 = [&](u32 v) { return big_endian ? U16BE(v) : U16LE(v); };
  auto u32f = [&](u32 v) { return big_endian ? U32BE(v) : U32LE(v); };
  // Index (offsets relative to its byte-order mark): header 8, IFD of 2 entries (30), table (32).
  const u32 table_offset = 8 + 2 + 2 * 12 + 4;
  const u32 index_size = table_offset + 32;
  const u32 segment_length = index_size + 6;
  const u32 app2_pos = 2;
  const u32 second_start = app2_pos + 2 + segment_length + 2;  // after the EOI of the first image
  const u32 second_offset = second_start - (app2_pos + 8) + second_offset_delta;
  std::string index = std::string(big_endian ? "MM" : "II") + u16(42) + u32f(8);
  index += u16(2);
  index += u16(0xB001) + u16(4) + u32f(1) + u32f(image_count);
  index += u16(0xB002) + u16(7) + u32f(32) + u32f(table_offset);
  index += u32f(0);
  index += u32f(0x20030000) + u32f(first_size ? first_size : second_start) + u32f(0) + u32f(0);
  index += u32f(0) + u32f(4) + u32f(second_offset) + u32f(0);
  std::string file = Bytes({0xFF, 0xD8, 0xFF, 0xE2}) + U16BE(segment_length) + std::string("MPF\0", 4) + index;
  file += Bytes({0xFF, 0xD9});
  file += second_is_jpeg ? Bytes({0xFF, 0xD8, 0xFF, 0xD9}) : Bytes({0x00, 0x00, 0xFF, 0xD9});
  return file;
}

// A JPEG with an APP3 "_JPSJPS_" segment whose descriptor block is `block_length` long.
inline std::string JpsFile(u32 block_length, u32 descriptor) {
  std::string segment = std::string("_JPSJPS_") + U16BE(block_length) + U32BE(descriptor) + Zeros(4);
  return Bytes({0xFF, 0xD8, 0xFF, 0xE3}) + U16BE((u32)segment.size() + 2) + segment + Bytes({0xFF, 0xD9});
}

}  // namespace raster_test
