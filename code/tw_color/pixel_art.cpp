// The pixel-art heuristic: a sample grid of at most 127 × 127 positions, RGB565 colours.
#include "tw_color/pixel_art.h"

#include <cmath>

#include "tw_base/arena.h"

#define PIXEL_ART_COLOUR_LIMIT 512

void PixelArt_GridSize(PixelArt_Stats *stats, i32 width, i32 height) {
  *stats = PixelArt_Stats{};
  if (width < 1 || height < 1) return;
  stats->width = width;
  stats->height = height;
  stats->longSide = Max(width, height);
  if (stats->longSide > 64) {
    f32 scale = 64.0f / (f32)stats->longSide;
    stats->gridColumns = Max((i32)floorf((f32)width * scale), 1);
    stats->gridRows = Max((i32)floorf((f32)height * scale), 1);
  } else {
    stats->gridColumns = width;
    stats->gridRows = height;
  }
  stats->gridCells = stats->gridColumns * stats->gridRows;
}

PixelArt_Stats PixelArt_Measure(const u8 *pixels, i32 width, i32 height) {
  PixelArt_Stats stats;
  PixelArt_GridSize(&stats, width, height);
  if (!pixels || stats.gridCells == 0) return stats;
  i32 step_x = 1, step_y = 1;
  if (stats.longSide > 64) {
    // The truncated step gives the long axis between 63 and 127 samples.
    step_x = Max(width / stats.gridColumns, 1);
    step_y = Max(height / stats.gridRows, 1);
    stats.gridColumns = (i32)(((i64)width - 1 + step_x) / step_x);
    stats.gridRows = (i32)(((i64)height - 1 + step_y) / step_y);
    stats.gridCells = stats.gridColumns * stats.gridRows;
  }

  TempArena scratch = ScratchBegin(0, 0);
  u16 *colours = PushArrayNoZero(scratch.arena, u16, PIXEL_ART_COLOUR_LIMIT);
  u32 colour_count = 0;
  u64 equal = 0, pairs = 0;
  for (i32 r = 0; r < stats.gridRows; r += 1) {
    i32 y = (i32)Min((i64)height - 1, (i64)r * step_y);
    b32 has_previous = 0;
    u16 previous = 0;
    for (i32 q = 0; q < stats.gridColumns; q += 1) {
      i32 x = (i32)Min((i64)width - 1, (i64)q * step_x);
      const u8 *pixel = pixels + ((u64)y * (u64)width + (u64)x) * 4;
      u16 key = (u16)(((u32)(pixel[0] >> 3) << 11) | ((u32)(pixel[1] >> 2) << 5) | (u32)(pixel[2] >> 3));
      if (colour_count < PIXEL_ART_COLOUR_LIMIT) {
        u32 i = 0;
        while (i < colour_count && colours[i] != key) i += 1;
        if (i == colour_count) colours[colour_count++] = key;
      }
      if (has_previous) {
        pairs += 1;
        if (key == previous) equal += 1;
      }
      previous = key;
      has_previous = 1;
    }
  }
  ScratchEnd(scratch);

  stats.distinctColours = colour_count;
  stats.equalNeighbours = equal;
  stats.neighbourPairs = pairs;
  if (pairs != 0) stats.runShare = (f32)equal / (f32)pairs;
  return stats;
}

PixelArt_Result PixelArt_Score(const u8 *pixels, i32 width, i32 height) {
  PixelArt_Result result = {};
  if (!pixels || width < 1 || height < 1) return result;
  result.stats = PixelArt_Measure(pixels, width, height);
  const PixelArt_Stats *s = &result.stats;
  f32 score = 0;
  if (s->longSide <= 128) {
    score += 0.4f;
  } else if (s->longSide <= 512) {
    score += 0.25f;
  } else if (s->longSide >= 2048) {
    score += -0.15f;
  }
  if (s->distinctColours <= 64) {
    score += 0.4f;
  } else if (s->distinctColours <= 256) {
    score += 0.28f;
  } else if (s->distinctColours >= 480) {
    score += -0.25f;
  }
  if (s->neighbourPairs != 0) {
    if (s->runShare >= 0.55f) {
      score += 0.2f;
    } else if (s->runShare <= 0.15f) {
      score += -0.1f;
    }
  }
  result.score = score < 0 ? 0 : (score > 1 ? 1 : score);
  result.isPixelArt = result.score >= 0.55f;
  return result;
}
