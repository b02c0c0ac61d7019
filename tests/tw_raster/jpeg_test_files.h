// Shared steps of the JPEG tests: fixture bytes, the reference decodes (8-bit RGB PNG files read
// with zlib), per-channel error statistics against a decoded image, and small JPEG edits.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tw_base/arena.h"
#include "tw_protocols/raster/jpeg_decoder.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_formats.h"

namespace jpeg_test {

inline std::string FixturePath(const std::string &name) {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../fixtures/jpeg/" + name;
}

// An empty result means either an empty file or one that could not be opened, so callers check for
// emptiness.
inline std::string ReadFile(const std::string &path) {
  std::string data;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return data;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) data.append(buffer, n);
  fclose(f);
  return data;
}

// The check is not fatal: a missing file fails the test, but the caller still goes on with an
// empty string.
inline std::string Fixture(const std::string &name) {
  std::string data = ReadFile(FixturePath(name));
  EXPECT_FALSE(data.empty()) << "missing fixture " << name;
  return data;
}

inline Str8 Bytes8(const std::string &s) { return Str8Make(s.data(), s.size()); }

// Images decoded into the arena must not be used after this goes out of scope, and a copy of the
// struct would release the same arena twice.
struct TestArena {
  Arena *arena = ArenaAllocDefault();
  ~TestArena() { ArenaRelease(arena); }
};

// An RGB reference image.
struct RgbImage {
  u32 width = 0;
  u32 height = 0;
  std::vector<u8> rgb;
};

// The cast comes before the shift because a byte of 128 or more shifted by 24 would overflow a
// signed int.
inline u32 BigU32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

// Reads a non-interlaced 8-bit RGB PNG (colour type 2), as the fixture script writes them.
inline RgbImage ReadPngRgb(const std::string &name) {
  RgbImage out;
  std::string file = Fixture(name);
  if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return out;
  std::string idat;
  u8 depth = 0, colour = 0, interlace = 0;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 + length per
  // step. The CRC is skipped, not checked.
  for (size_t pos = 8; pos + 8 <= file.size();) {
    const u8 *p = (const u8 *)file.data() + pos;
    u32 length = BigU32(p);
    std::string type(file.data() + pos + 4, 4);
    if (pos + 12 + length > file.size()) return out;
    const u8 *data = p + 8;
    if (type == "IHDR") {
      out.width = BigU32(data);
      out.height = BigU32(data + 4);
      depth = data[8];
      colour = data[9];
      interlace = data[12];
    } else if (type == "IDAT") {
      // The IDAT chunks are pieces of one zlib stream, cut at arbitrary places, so they are joined
      // before inflating.
      idat.append((const char *)data, length);
    }
    pos += 12 + length;
  }
  // A file without an IHDR is refused here too, since depth is still 0.
  if (depth != 8 || colour != 2 || interlace != 0) return RgbImage{};
  u64 stride = (u64)out.width * 3;
  // A filter byte precedes every row: a width of 37 gives a stride of 111 and 112 inflated bytes
  // per row.
  std::vector<u8> raw((stride + 1) * out.height);
  // Holds the room on the way in and the inflated size on the way out, so a stream that ends early
  // shows as a mismatch.
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, (const Bytef *)idat.data(), idat.size()) != Z_OK || raw_size != raw.size()) {
    return RgbImage{};
  }
  out.rgb.resize(stride * out.height);
  for (u32 y = 0; y < out.height; y++) {
    u8 filter = raw[y * (stride + 1)];
    const u8 *in = &raw[y * (stride + 1) + 1];
    u8 *row = &out.rgb[y * stride];
    const u8 *up = y ? &out.rgb[(y - 1) * stride] : 0;
    // Must run left to right: `a` is the already restored byte of the same channel one pixel back.
    // Neighbours outside the image count as 0.
    for (u64 x = 0; x < stride; x++) {
      int a = x >= 3 ? row[x - 3] : 0, b = up ? up[x] : 0, c = (up && x >= 3) ? up[x - 3] : 0;
      int predicted = 0;
      switch (filter) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          // Paeth: the distances of a + b - c from a, b and c, simplified. With a = 10, b = 20, c
          // = 12 they are 8, 2 and 6, so b is taken. Ties prefer a, then b.
          int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
          predicted = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
          break;
        }
        default: break;
      }
      // The sum wraps modulo 256, as the filters require: 250 + 10 gives 4.
      row[x] = (u8)(in[x] + predicted);
    }
  }
  return out;
}

// Check `comparable` first: when it is false the other fields keep their defaults, which look like
// a perfect match.
struct ErrorStats {
  bool comparable = false;
  int max_error = 0;
  double mean_error = 0;
  bool opaque = true;
};

// Per-channel absolute differences between a decoded RGBA image and an RGB reference.
inline ErrorStats CompareWithReference(const RasterImage &image, const RgbImage &reference) {
  ErrorStats stats;
  if (!image.pixels || image.width != reference.width || image.height != reference.height) return stats;
  stats.comparable = true;
  u64 total = 0, count = (u64)image.width * image.height;
  for (u64 i = 0; i < count; i++) {
    for (int c = 0; c < 3; c++) {
      int d = abs((int)image.pixels[4 * i + c] - (int)reference.rgb[3 * i + c]);
      stats.max_error = std::max(stats.max_error, d);
      total += (u64)d;
    }
    if (image.pixels[4 * i + 3] != 255) stats.opaque = false;
  }
  // The mean is per channel sample, not per pixel: one pixel with errors 3, 0, 0 has a maximum of
  // 3 and a mean of 1.
  stats.mean_error = count ? (double)total / (double)(count * 3) : 0;
  return stats;
}

// Position of the first marker `code` (FF code) after SOI, walking segments; npos when absent.
inline size_t FindMarker(const std::string &file, u8 code) {
  size_t pos = 2;
  while (pos + 4 <= file.size() && (u8)file[pos] == 0xFF) {
    u8 marker = (u8)file[pos + 1];
    // Tested before the SOS stop below, so that SOS itself can be found.
    if (marker == code) return pos;
    // Entropy-coded data follows SOS and has no segment lengths to walk, so markers after the
    // first scan header are not found.
    if (marker == 0xDA) return std::string::npos;
    // The stored length counts its own two bytes but not the marker: a segment at 2 with length 16
    // is followed by one at 20.
    pos += 2 + (((u8)file[pos + 2] << 8) | (u8)file[pos + 3]);
  }
  return std::string::npos;
}

// Byte position of the first entropy-coded byte (after the first SOS segment).
inline size_t ScanDataStart(const std::string &file) {
  size_t sos = FindMarker(file, 0xDA);
  if (sos == std::string::npos) return sos;
  return sos + 2 + (((u8)file[sos + 2] << 8) | (u8)file[sos + 3]);
}

inline bool SameImage(const RasterImage &a, const RasterImage &b) {
  // The order matters: equal sizes and non-null pixels are established before memcmp reads four
  // bytes per pixel from both.
  return a.width == b.width && a.height == b.height && a.pixels && b.pixels &&
         memcmp(a.pixels, b.pixels, (size_t)a.width * a.height * 4) == 0;
}

// A baseline file of many MCU rows made by this system's encoder (chroma 1: 4:4:4, 2: 4:2:0)
// from smooth gradients with fine texture, so every block holds AC coefficients.
inline std::string EncodedPhoto(u32 width, u32 height, u32 chroma) {
  std::vector<u8> rgba((size_t)width * height * 4);
  // Seeded from the size alone, so the same arguments give the same pixels on each run.
  u32 seed = width * 31 + height;
  for (u32 y = 0; y < height; y++) {
    for (u32 x = 0; x < width; x++) {
      seed = seed * 1103515245u + 12345u;
      u8 *p = &rgba[((size_t)y * width + x) * 4];
      // Taken from the high bits, because the low bits of such a generator repeat after short
      // periods. The range is 0 to 31.
      u32 noise = (seed >> 24) & 31;
      // Red and green can wrap near the end of their gradients, 254 + 31 giving 29, which adds
      // hard edges there. Blue peaks at 231 and does not wrap.
      p[0] = (u8)((x * 255 / width + noise) & 255);
      p[1] = (u8)((y * 255 / height + 2 * noise) & 255);
      p[2] = (u8)(((x ^ y) & 64 ? 200 : 40) + noise);
      p[3] = 255;
    }
  }
  RasterImage source = {};
  Raster_SetStillImage(&source, rgba.data(), rgba.size(), width, height, 4, RasterFormat_Png);
  RasterEncodeOptions options = {};
  options.quality = 90;
  options.chroma = chroma;
  Arena *arena = ArenaAllocDefault();
  RasterEncoded encoded = {};
  JPEG_Encode(&encoded, arena, &source, &options);
  // Copied out before the arena is released. An encoder that gives no data yields an empty string.
  std::string file = encoded.data ? std::string((const char *)encoded.data, encoded.size) : std::string();
  ArenaRelease(arena);
  return file;
}

}  // namespace jpeg_test
