// Records of the numpy reference values (tests/fixtures/color/make_fixtures.py) and the hash
// that the reference's pixel-art images are made from.
#pragma once

#include "tw_base/base_core.h"

struct ColorReferenceRow {
  u8 r, g, b;
  double v[12];  // OKLab; OKLab as Display P3; CAM16-UCS J', a', b'; PaletteLab L, a, b
};

struct ColorReferenceXyz {
  double x, y, z;
  double out[3];
};

struct PixelArtReference {
  const char *name;
  i32 width, height;
  u32 crc;
  i32 size_columns, size_rows;
  i32 columns, rows;
  u32 distinct;
  u64 equal, pairs;
  double run_share, score;
};

#include "fixtures/color/color_reference.inc"

inline u32 ColorTestHash(u32 x, u32 y, u32 seed) {
  u32 h = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u) ^ seed;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}
