// Shared steps of the GIF tests: fixtures with their reference line, hand-built files (a screen,
// a global table, frames with their LZW data made by the encoder) and a decode on a lane group.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lane_test_support.h"
#include "raster_test_files.h"
#include "tw_base/checksum.h"
#include "tw_protocols/raster/gif.h"

namespace gif_test {

using raster_test::ReadFixture;

inline Str8 S8(const std::vector<u8> &v) { return Str8Make(v.data(), v.size()); }

struct ArenaScope {
  Arena *arena = ArenaAlloc(ArenaParams{0, GB(16), MB(1), 0, "gif_test"});
  ~ArenaScope() { ArenaRelease(arena); }
};

struct Reference {
  std::string name;
  bool refused;
  u32 width, height, frames, crc;
  std::vector<u32> durations;
  bool transparent;  // a graphic control extension names a transparent entry: 4 channels, else 3
};

// The file holds a graphic control extension (21 F9 04) whose transparency flag is set.
inline bool NamesTransparentEntry(const std::vector<u8> &bytes) {
  for (size_t i = 0; i + 3 < bytes.size(); i += 1) {
    if (bytes[i] == 0x21 && bytes[i + 1] == 0xF9 && bytes[i + 2] == 4 && (bytes[i + 3] & 1)) return true;
  }
  return false;
}

inline std::vector<Reference> LoadReferences() {
  std::vector<u8> text = ReadFixture("gif/reference.txt");
  std::istringstream in(std::string(text.begin(), text.end()));
  std::vector<Reference> refs;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    Reference r = {};
    std::string second;
    fields >> r.name >> second;
    r.refused = second == "refused";
    if (!r.refused) {
      r.transparent = NamesTransparentEntry(ReadFixture("gif/" + r.name));
      r.width = (u32)std::stoul(second);
      fields >> r.height >> r.frames >> std::hex >> r.crc >> std::dec;
      u32 d;
      while (fields >> d) r.durations.push_back(d);
    }
    refs.push_back(r);
  }
  return refs;
}

inline void ExpectMatches(const Reference &r, const RasterImage &image) {
  if (r.refused) {
    RasterImage zero = {};
    EXPECT_EQ(memcmp(&image, &zero, sizeof(zero)), 0) << "refused but not zeroed";
    return;
  }
  ASSERT_NE(image.pixels, nullptr);
  EXPECT_EQ(image.width, r.width);
  EXPECT_EQ(image.height, r.height);
  EXPECT_EQ(image.channels, r.transparent ? 4 : 3);
  EXPECT_EQ(image.format, (u32)RasterFormat_Gif);
  ASSERT_EQ(image.frame_count, r.frames);
  ASSERT_EQ(image.size, (u64)r.width * r.height * 4 * r.frames);
  EXPECT_EQ(Crc32Update(0, image.pixels, image.size), r.crc);
  ASSERT_NE(image.frame_durations, nullptr);
  EXPECT_EQ(std::vector<u32>(image.frame_durations, image.frame_durations + image.frame_count), r.durations);
}

// Two images with the same frames, sizes and durations.
inline bool SameImage(const RasterImage &a, const RasterImage &b) {
  if (a.width != b.width || a.height != b.height || a.frame_count != b.frame_count || a.size != b.size) return false;
  if (a.size && memcmp(a.pixels, b.pixels, a.size) != 0) return false;
  for (u32 i = 0; i < a.frame_count; i++) {
    if (a.frame_durations[i] != b.frame_durations[i]) return false;
  }
  return true;
}

////////////////////////////////
// Hand-built files

struct GifBuilder {
  std::vector<u8> bytes;

  void U16(u32 v) {
    bytes.push_back((u8)v);
    bytes.push_back((u8)(v >> 8));
  }
  // Header and logical screen; a global table of `colors` (a power of two, 0 for none) entries,
  // entry i = (i * 40, 255 - i * 40, i * 7).
  GifBuilder(u32 width, u32 height, u32 colors, u8 background_index = 0) {
    for (char c : std::string("GIF89a")) bytes.push_back((u8)c);
    U16(width);
    U16(height);
    u32 bits = 0;
    while (colors > (2u << bits)) bits++;
    bytes.push_back(colors ? (u8)(0x80 | bits) : 0);
    bytes.push_back(background_index);
    bytes.push_back(0);
    if (colors) Table(2u << bits);
  }
  void Table(u32 entries) {
    for (u32 i = 0; i < entries; i++) {
      bytes.push_back((u8)(i * 40));
      bytes.push_back((u8)(255 - i * 40));
      bytes.push_back((u8)(i * 7));
    }
  }
  void Control(u32 disposal, u32 delay, int transparent_index = -1) {
    bytes.insert(bytes.end(), {0x21, 0xF9, 0x04});
    bytes.push_back((u8)((disposal << 2) | (transparent_index >= 0 ? 1 : 0)));
    U16(delay);
    bytes.push_back((u8)(transparent_index >= 0 ? transparent_index : 0));
    bytes.push_back(0);
  }
  // An image descriptor and its LZW data (from the encoder) in sub-blocks. flags may ask for
  // interlacing (0x40) or a local table (0x80 | size field; the table is written here).
  void Frame(u32 x, u32 y, u32 width, u32 height, const std::vector<u8> &indices, u32 code_size = 2, u8 flags = 0) {
    bytes.push_back(0x2C);
    U16(x);
    U16(y);
    U16(width);
    U16(height);
    bytes.push_back(flags);
    if (flags & 0x80) Table(2u << (flags & 7));
    bytes.push_back((u8)code_size);
    std::vector<u8> stream(indices.size() * 3 + 16);
    u64 size = 0;
    EXPECT_TRUE(GIF_LzwEncode(stream.data(), stream.size(), indices.data(), indices.size(), code_size, &size));
    stream.resize(size);
    SubBlocks(stream);
  }
  void SubBlocks(const std::vector<u8> &data) {
    for (size_t at = 0; at < data.size(); at += 255) {
      size_t n = std::min<size_t>(255, data.size() - at);
      bytes.push_back((u8)n);
      bytes.insert(bytes.end(), data.begin() + at, data.begin() + at + n);
    }
    bytes.push_back(0);
  }
  std::vector<u8> Finish() {
    bytes.push_back(0x3B);
    return bytes;
  }
};

////////////////////////////////
// Lanes

struct LaneDecode {
  Str8 bytes;
  Arena *arena;
  RasterImage images[16];
};

inline void LaneDecodeTask(void *arg) {
  LaneDecode *job = (LaneDecode *)arg;
  GIF_Decode(&job->images[LaneIdx()], job->arena, job->bytes);
}

}  // namespace gif_test
