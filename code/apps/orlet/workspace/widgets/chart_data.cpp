// Chart data from the displayed picture.
#include "apps/orlet/workspace/widgets/chart_data.h"

#include <math.h>

#include "apps/orlet/document/decode.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "tw_color/color_spaces.h"

// Turns the displayed picture into histogram counts and answers questions about their axes. A
// refresh picks a pixel source, compares its fingerprint with the stamp kept in the shared
// chart_data, and stops there if they agree. Otherwise it walks a sampling grid, packs the opaque
// samples into batches and bins each batch into the same struct. The series query runs that
// refresh itself; code that reads chart_data directly gets counts only as fresh as the last
// refresh.
ChartData chart_data;

#define CHART_TWO_PI 6.2831855f
// Samples converted to OKLab per batch call.
#define CHART_BATCH 1024

// The result is never 0, because 0 in the stamp means no data: f ^ low is 0 only when the two are
// equal, and that case returns 1. Pixel contents are not hashed, so a change in place shows only
// through a new image serial, pointer or size.
static u32 Chart_Fingerprint(const u8 *pixels, u32 width, u32 height, u32 rows_ready, u32 image_serial) {
  u64 address = (u64)(uintptr_t)pixels;
  u32 low = (u32)address, high = (u32)(address >> 32);
  u32 f = (rows_ready * 97u) ^ (image_serial * 0x9E3779B1u) ^ high ^ (height * 0x85EBCA77u);
  f ^= width * 16777619u;
  return f == low ? 1 : f ^ low;
}

// Flooring keeps the grid at or somewhat above the target: 4000 x 3000 gives sqrt(150) = 12.2, so
// step 12 and 334 x 250 = 83,500 points. The step stays 1 until 320,000 pixels.
u32 Chart_SampleStep(u64 width, u64 height) {
  u64 n = width * height;
  if (n <= CHART_SAMPLE_TARGET) return 1;
  f32 step = floorf(sqrtf((f32)n / (f32)CHART_SAMPLE_TARGET));
  return step < 1 ? 1 : (u32)step;
}

static u32 Chart_Bin(f32 t, u32 bins) {
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  // t = 1 would land one past the end, so it is pulled into the last bin: byte 255 of 32 bins
  // gives 32, then 31.
  return Min((u32)(t * (f32)bins), bins - 1);
}

// Bins one batch of opaque samples (r | g << 8 | b << 16) in the order they were visited.
static void Chart_CountBatch(ChartData *data, const u32 *rgb, u32 count) {
  // Holds one full batch, so count must not exceed CHART_BATCH.
  alignas(32) OKLab labs[CHART_BATCH];
  // The same floats as OKLCH_FromSRGB of byte / 255: the batch decodes through the table of
  // exactly those values.
  OklabFromRgb8Batch(rgb, count, ColorGamut_SRGB, labs);
  for (u32 i = 0; i < count; i += 1) {
    u32 key = rgb[i];
    data->red[Chart_Bin((f32)(key & 0xFF) / 255.0f, CHART_LEVEL_BINS)] += 1;
    data->green[Chart_Bin((f32)((key >> 8) & 0xFF) / 255.0f, CHART_LEVEL_BINS)] += 1;
    data->blue[Chart_Bin((f32)((key >> 16) & 0xFF) / 255.0f, CHART_LEVEL_BINS)] += 1;
    f32 L = labs[i].L;
    f32 C = sqrtf(labs[i].a * labs[i].a + labs[i].b * labs[i].b);
    f32 h = atan2f(labs[i].b, labs[i].a);
    // atan2f answers from -pi to pi; -1 becomes 5.28, which is hue bin 30 of 36.
    if (h < 0) h += CHART_TWO_PI;
    // Strictly greater, so the first visited of equally chromatic samples wins.
    if (C > data->dominant_chroma) {
      data->dominant_hue = h;
      data->dominant_lightness = L;
      data->dominant_chroma = C;
    }
    u32 hue_bin = Chart_Bin(h / CHART_TWO_PI, CHART_HUE_BINS);
    f32 l = L < 0 ? 0 : L > 1 ? 1 : L;
    f32 c = C / (f32)CHART_CHROMA_MAX;
    // Chroma above the axis top still counts, in the last bin: 0.5 goes to bin 31, while 0.11 goes
    // to bin 8.
    c = c < 0 ? 0 : c > 1 ? 1 : c;
    data->lightness[Chart_Bin(l, CHART_LEVEL_BINS)] += 1;
    data->chroma[Chart_Bin(c, CHART_LEVEL_BINS)] += 1;
    data->hue[hue_bin] += 1;
    data->hue_lightness[hue_bin * CHART_GRID_ROWS + Chart_Bin(l, CHART_GRID_ROWS)] += 1;
    data->hue_chroma[hue_bin * CHART_GRID_ROWS + Chart_Bin(c, CHART_GRID_ROWS)] += 1;
  }
}

void Chart_ComputeData(void) {
  ChartData *data = &chart_data;
  AppState *state = app_state;
  u8 *pixels = 0;
  i32 size[2] = {};
  // While a decode arrives the displayed height counts the rows uploaded so far: it is the
  // rows-ready term as well. Once a still image's full pixels are given up, the palette
  // driver's small copy stands in.
  if (state && !App_DisplayedPixels(&pixels, size) && state->document->has_image && state->palette->sample_pixels) {
    pixels = state->palette->sample_pixels;
    size[0] = (i32)state->palette->sample_size[0];
    size[1] = (i32)state->palette->sample_size[1];
  }
  if (!state || !pixels || size[0] < 1 || size[1] < 1) {
    // Only the stamp is cleared and the old counts stay, so a reader must check the stamp. The
    // next picture is always recounted, since no fingerprint is 0.
    data->stamp = 0;
    return;
  }
  u32 width = (u32)size[0], height = (u32)size[1];
  u32 stamp = Chart_Fingerprint(pixels, width, height, height, state->document->image_generation);
  if (stamp == data->stamp) return;

  MemoryZeroStruct(data);
  // Has to follow the zeroing; it stays when no sample has chroma above 0.
  data->dominant_lightness = 0.7f;
  u32 step = Chart_SampleStep(width, height);
  u32 batch[CHART_BATCH];
  u32 batched = 0;
  for (u32 y = 0; y < height; y += step) {
    // Rows are packed at 4 bytes per pixel without padding; the u64 cast keeps large offsets from
    // wrapping.
    const u8 *row = pixels + (u64)y * width * 4;
    for (u32 x = 0; x < width; x += step) {
      const u8 *p = row + (u64)x * 4;
      if (p[3] < 128) continue;
      batch[batched++] = (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16);
      if (batched == CHART_BATCH) {
        Chart_CountBatch(data, batch, batched);
        batched = 0;
      }
    }
  }
  // Counts the remainder: 2,500 samples make two full batches and 452 here.
  if (batched) Chart_CountBatch(data, batch, batched);
  data->stamp = stamp;
}

b32 Chart_IsSeriesKind(Str8 name) {
  static const Str8 names[] = {Str8Lit("rgb"),    Str8Lit("lightness"),     Str8Lit("hue"),
                               Str8Lit("chroma"), Str8Lit("hue_lightness"), Str8Lit("hue_chroma")};
  for (u32 i = 0; i < ArrayCount(names); i += 1) {
    if (Str8Match(names[i], name, 0)) return 1;
  }
  return 0;
}

u32 Chart_MaxCount(const u32 *values, u64 count) {
  u32 best = 0;
  for (u64 i = 0; values && i < count; i += 1) best = Max(best, values[i]);
  return best;
}

// For the histograms y is a count, with its top at the fullest bin; for the two grids it is the
// lightness or chroma axis itself, split into y_bins rows. Hue runs from 0 to 1 as a fraction of
// the full circle, not in radians.
void Chart_SeriesInfo(Str8 name, f64 *x_start, f64 *x_end, f64 *y_start, f64 *y_end, u32 *bins, u32 *y_bins) {
  Chart_ComputeData();
  const ChartData *data = &chart_data;
  f64 x_max = 1.0, y_max = 0;
  u32 x_count = CHART_LEVEL_BINS, y_count = 1;
  if (Str8Match(name, Str8Lit("rgb"), 0)) {
    // The three channels share one top, so their heights compare directly.
    u32 top = Max(Chart_MaxCount(data->red, CHART_LEVEL_BINS), Chart_MaxCount(data->green, CHART_LEVEL_BINS));
    y_max = Max(top, Chart_MaxCount(data->blue, CHART_LEVEL_BINS));
  } else if (Str8Match(name, Str8Lit("hue"), 0)) {
    x_count = CHART_HUE_BINS;
    y_max = Chart_MaxCount(data->hue, CHART_HUE_BINS);
  } else if (Str8Match(name, Str8Lit("chroma"), 0)) {
    x_max = CHART_CHROMA_MAX;
    y_max = Chart_MaxCount(data->chroma, CHART_LEVEL_BINS);
  } else if (Str8Match(name, Str8Lit("hue_lightness"), 0)) {
    x_count = CHART_HUE_BINS;
    y_count = CHART_GRID_ROWS;
    y_max = 1.0;
  } else if (Str8Match(name, Str8Lit("hue_chroma"), 0)) {
    x_count = CHART_HUE_BINS;
    y_count = CHART_GRID_ROWS;
    y_max = CHART_CHROMA_MAX;
  } else {
    y_max = Chart_MaxCount(data->lightness, CHART_LEVEL_BINS);
  }
  // With nothing counted the y range would be empty; 1 keeps its length above zero.
  if (y_max == 0) y_max = 1;
  if (x_start) *x_start = 0;
  if (x_end) *x_end = x_max;
  if (y_start) *y_start = 0;
  if (y_end) *y_end = y_max;
  if (bins) *bins = x_count;
  if (y_bins) *y_bins = y_count;
}
