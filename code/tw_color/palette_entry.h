// One colour of an extracted palette, as the extractor writes it and the ordering moves it.
#pragma once

#include "tw_color/color_spaces.h"

struct PaletteEntry {
  OKLab oklab;
  OKLCH oklch;       // h in radians, [0, 2π)
  f32 r, g, b, a;    // the representative pixel's RGBA, each byte / 255 (sRGB-encoded)
  u32 x, y;          // the representative pixel
  u64 count;         // pixels attributed to the colour
  f32 share;         // count / (width × height) × 100, percent
};
