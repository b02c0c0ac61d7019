// Chart data of the current picture: RGB level, OKLCH lightness, chroma and hue histograms and the
// hue x lightness and hue x chroma grids, counted in one pass over a sampling grid of the
// displayed picture's opaque pixels and recounted only when the picture changes.
#pragma once

#include "tw_base/str8.h"

#define CHART_LEVEL_BINS 32
#define CHART_HUE_BINS 36
#define CHART_GRID_ROWS 24
#define CHART_GRID_CELLS (CHART_HUE_BINS * CHART_GRID_ROWS)
// Pictures above this many pixels are read on a grid of about this many points.
#define CHART_SAMPLE_TARGET 80000
// The top of the chroma axis.
#define CHART_CHROMA_MAX 0.4

struct ChartData {
  u32 stamp;  // fingerprint of the picture counted; 0 means no data
  u32 red[CHART_LEVEL_BINS];
  u32 green[CHART_LEVEL_BINS];
  u32 blue[CHART_LEVEL_BINS];
  u32 lightness[CHART_LEVEL_BINS];
  u32 chroma[CHART_LEVEL_BINS];         // over 0 .. 0.4, more in the last bin
  u32 hue[CHART_HUE_BINS];              // 10 degrees per bin from hue 0
  u32 hue_lightness[CHART_GRID_CELLS];  // hue bin h, lightness row l at h * 24 + l
  u32 hue_chroma[CHART_GRID_CELLS];     // hue bin h, chroma row j at h * 24 + j
  // The most chromatic sample; (0, 0.7, 0) without an opaque one.
  f32 dominant_hue;  // radians, 0 .. 2 pi
  f32 dominant_lightness;
  f32 dominant_chroma;
};

extern ChartData chart_data;

// Brings chart_data up to date with the application's displayed picture; a picture already
// counted (same image serial, rows, pointer and size) costs one fingerprint.
void Chart_ComputeData(void);
// The sampling step of a picture of width x height pixels: 1 up to 80,000 pixels, else
// floor(sqrt(pixels / 80,000)).
u32 Chart_SampleStep(u64 width, u64 height);
// True for exactly "rgb", "lightness", "hue", "chroma", "hue_lightness" and "hue_chroma".
b32 Chart_IsSeriesKind(Str8 name);
// The full domains and bin counts of a series after Chart_ComputeData; any other name is answered
// like "lightness". Every output may be null.
void Chart_SeriesInfo(Str8 name, f64 *x_start, f64 *x_end, f64 *y_start, f64 *y_end, u32 *bins, u32 *y_bins);
// The largest value of the array; 0 for none.
u32 Chart_MaxCount(const u32 *values, u64 count);
