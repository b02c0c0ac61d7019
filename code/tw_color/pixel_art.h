// How likely an image is pixel art, from its long side, its distinct colours and how often a
// sample repeats its left neighbour on a coarse sample grid.
#pragma once

#include "tw_base/base_core.h"

struct PixelArt_Stats {
  i32 width;
  i32 height;
  i32 longSide;
  i32 gridColumns;
  i32 gridRows;
  i32 gridCells;
  u32 distinctColours;  // RGB565 values among the samples, counting stops at 512
  u64 equalNeighbours;
  u64 neighbourPairs;
  f32 runShare;
};

struct PixelArt_Result {
  u32 isPixelArt;
  f32 score;
  PixelArt_Stats stats;
};

// pixels: RGBA8, rows of exactly width × 4 bytes; alpha is not read.
PixelArt_Result PixelArt_Score(const u8 *pixels, i32 width, i32 height);
PixelArt_Stats PixelArt_Measure(const u8 *pixels, i32 width, i32 height);
void PixelArt_GridSize(PixelArt_Stats *stats, i32 width, i32 height);
