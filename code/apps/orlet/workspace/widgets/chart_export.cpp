// Chart export: the chart drawn on the CPU and put on the clipboard.
#include "apps/orlet/workspace/widgets/chart_export.h"

#include <math.h>

#include "apps/orlet/document/clipboard.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/widgets/chart_data.h"
#include "apps/orlet/workspace/widgets/chart_render.h"
#include "tw_color/color_spaces.h"

// Draws a chart on the CPU into an RGBA8 buffer in scratch memory and hands it to the clipboard.
// Chart_RenderImage chooses the data domains, from the palette's markers or from chart_data,
// narrows them by the zoom, paints the background and calls one of two painters. The painters turn
// values into pixels through a ChartExportMap and draw with the rectangle fill and the stamped
// line, which both end in the same clipped blend. Chart_ComputeData has to run before the series
// painter, which reads the shared chart_data.
ChartExportSeams chart_export_seams;

// With a 640 x 360 picture this leaves 16 pixels on every side: x runs 16 .. 624 and y runs 16 ..
// 344.
#define CHART_PLOT_X0 16.0
#define CHART_PLOT_W 608.0
#define CHART_PLOT_Y1 344.0
#define CHART_PLOT_H 328.0
// Coordinates beyond this many pixels carry no sub-pixel information in an f64 and would overflow
// the step products below.
#define CHART_COORD_LIMIT 4503599627370496.0

// A colour made ready for blending: clamped alpha and sRGB-encoded channels in 0 .. 1 units. It is
// built once per shape, so the encoding is not repeated for every pixel.
struct ChartBlend {
  f32 a;
  f32 e[3];
};

static ChartBlend ChartRaster_BlendOf(Vec4F32 color) {
  ChartBlend blend = {};
  blend.a = color.w < 0 ? 0 : color.w > 1 ? 1 : color.w;
  f32 linear[3] = {color.x, color.y, color.z};
  SrgbFromLinearRgb(blend.e, linear);
  return blend;
}

static void ChartRaster_BlendPixel(u8 *p, const ChartBlend *blend) {
  for (u32 c = 0; c < 3; c += 1) {
    // The mix is done on the encoded bytes, not in linear light. Adding 0.5 makes the cast round:
    // a byte of 100 under white at alpha 0.5 gives 50 + 127.5 + 0.5 = 178.
    f32 v = (f32)p[c] * (1 - blend->a) + blend->e[c] * 255.f * blend->a + 0.5f;
    // Clamped before the cast, because converting a float outside 0 .. 255 to u8 is undefined.
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    p[c] = (u8)v;
  }
  p[3] = 255;
}

static void ChartRaster_FillBlend(u8 *pixels, i32 width, i32 height, i64 x0, i64 y0, i64 x1, i64 y1,
                                  const ChartBlend *blend) {
  // Corners may come in either order. A rectangle wholly outside the picture ends with ax >= bx or
  // ay >= by, so the loops do not run; x from -1 to 2 touches columns 0 and 1.
  i64 ax = Max(Min(x0, x1), (i64)0), bx = Min(Max(x0, x1), (i64)width);
  i64 ay = Max(Min(y0, y1), (i64)0), by = Min(Max(y0, y1), (i64)height);
  for (i64 y = ay; y < by; y += 1) {
    u8 *row = pixels + (u64)y * (u64)width * 4;
    for (i64 x = ax; x < bx; x += 1) ChartRaster_BlendPixel(row + x * 4, blend);
  }
}

void ChartRaster_FillRect(u8 *pixels, i32 width, i32 height, i64 x0, i64 y0, i64 x1, i64 y1, Vec4F32 color) {
  if (!pixels || width < 1 || height < 1) return;
  ChartBlend blend = ChartRaster_BlendOf(color);
  ChartRaster_FillBlend(pixels, width, height, x0, y0, x1, y1, &blend);
}

// The steps i of 0 .. n whose coordinate v0 + trunc(i d / n) may lie in [lo, hi]; the coordinate
// is monotone in i, so they form one interval, found here with a safety margin.
static void ChartRaster_StepRange(i64 v0, i64 d, i64 n, i64 lo, i64 hi, i64 *first, i64 *last) {
  // The coordinate never moves on this axis, so either all steps qualify or none do. The empty
  // interval 1 .. 0 stays empty in a later call, since calls can raise first and lower last but
  // not widen them.
  if (d == 0) {
    if (v0 < lo || v0 > hi) *first = 1, *last = 0;
    return;
  }
  // Along the minor axis one coordinate holds for n / |d| steps: the margin is taken in the
  // coordinate (two pixels, for truncation toward zero), then in steps.
  f64 a = (f64)(lo - 2 - v0) * (f64)n / (f64)d, b = (f64)(hi + 2 - v0) * (f64)n / (f64)d;
  f64 from = Min(a, b) - 2, to = Max(a, b) + 2;
  // The comparisons are made in f64 and the cast happens only for values inside the step range. A
  // start past n or an end below 0 becomes an empty interval.
  if (from > (f64)*first) *first = from > (f64)n ? n + 1 : (i64)from;
  if (to < (f64)*last) *last = to < 0 ? -1 : (i64)to;
}

void ChartRaster_Line(u8 *pixels, i32 width, i32 height, i64 x0, i64 y0, i64 x1, i64 y1, Vec4F32 color) {
  if (!pixels || width < 1 || height < 1) return;
  ChartBlend blend = ChartRaster_BlendOf(color);
  i64 dx = x1 - x0, dy = y1 - y0;
  // Stepping along the longer axis moves it one pixel per step, so the line has no gaps. A
  // zero-length line still gets n = 1, which keeps the divisions by n defined.
  i64 n = Max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
  if (n < 1) n = 1;
  // A block touches the picture when its centre lies within one pixel of it.
  i64 first = 0, last = n;
  // Both calls narrow the same first and last, so what remains is the overlap of the steps allowed
  // by x and by y.
  ChartRaster_StepRange(x0, dx, n, -1, width, &first, &last);
  ChartRaster_StepRange(y0, dy, n, -1, height, &first, &last);
  for (i64 i = first; i <= last; i += 1) {
    // Ends clamped to 2^52 give differences up to 2^53, so i * dx can reach 2^106 and needs 128
    // bits.
    i64 px = x0 + (i64)((__int128)i * dx / n), py = y0 + (i64)((__int128)i * dy / n);
    // Drops the extra steps that the safety margin of the range let in.
    if (px < -1 || px > width || py < -1 || py > height) continue;
    // The upper bounds are exclusive, so +2 covers three columns and rows. Neighbouring blocks
    // overlap, so a colour with alpha below 1 is blended several times on the same pixel.
    ChartRaster_FillBlend(pixels, width, height, px - 1, py - 1, px + 2, py + 2, &blend);
  }
}

// The picture's mapping of a chart's domains to the fixed plot area.
struct ChartExportMap {
  f64 x_start, x_end, y_start, y_end;
};

static f64 ChartExport_X(const ChartExportMap *m, f64 v) {
  f64 w = m->x_end - m->x_start;
  // An empty domain would divide by zero, so it maps to the left edge. Otherwise a value of 2.5 in
  // 0 .. 5 gives 0.5 * 608 + 16 = 320.
  return w == 0 ? CHART_PLOT_X0 : (v - m->x_start) / w * CHART_PLOT_W + CHART_PLOT_X0;
}

static f64 ChartExport_Y(const ChartExportMap *m, f64 v) {
  f64 h = m->y_end - m->y_start;
  // Rows count downward, so the value is subtracted: y_start lands on 344 and y_end on 16.
  return h == 0 ? CHART_PLOT_Y1 : CHART_PLOT_Y1 - (v - m->y_start) / h * CHART_PLOT_H;
}

// Truncates a pixel coordinate; far-off values keep their side of the picture.
static i64 ChartExport_Int(f64 v) {
  // NaN is the one value unequal to itself; it slips past the limits below and its cast would be
  // undefined.
  if (v != v) return 0;
  if (v > CHART_COORD_LIMIT) v = CHART_COORD_LIMIT;
  if (v < -CHART_COORD_LIMIT) v = -CHART_COORD_LIMIT;
  return (i64)v;
}

static void ChartExport_Fill(u8 *pixels, f64 x0, f64 y0, f64 x1, f64 y1, Vec4F32 color) {
  ChartRaster_FillRect(pixels, CHART_EXPORT_WIDTH, CHART_EXPORT_HEIGHT, ChartExport_Int(x0), ChartExport_Int(y0),
                       ChartExport_Int(x1), ChartExport_Int(y1), color);
}

static void ChartExport_Line(u8 *pixels, f64 x0, f64 y0, f64 x1, f64 y1, Vec4F32 color) {
  ChartRaster_Line(pixels, CHART_EXPORT_WIDTH, CHART_EXPORT_HEIGHT, ChartExport_Int(x0), ChartExport_Int(y0),
                   ChartExport_Int(x1), ChartExport_Int(y1), color);
}

static void ChartExport_ApplyZoom(ChartExportMap *m, u32 full, u32 x_zoomed, f64 x_start, f64 x_end, u32 y_zoomed,
                                  f64 y_start, f64 y_end) {
  // A full export ignores the zoom. Otherwise each axis is decided alone, and one with a reversed
  // or empty range keeps the full domain already in the map.
  if (full) return;
  if (x_zoomed && x_end > x_start) m->x_start = x_start, m->x_end = x_end;
  if (y_zoomed && y_end > y_start) m->y_start = y_start, m->y_end = y_end;
}

static b32 ChartExport_IsPaletteKind(Str8 kind) {
  return Str8Match(kind, Str8Lit("hist"), 0) || Str8Match(kind, Str8Lit("palette"), 0) ||
         Str8Match(kind, Str8Lit("line"), 0);
}

static void ChartExport_Palette(u8 *pixels, const AppState *state, Str8 kind, u32 line_style, const ChartExportMap *m) {
  // The cap must match the one in Chart_RenderImage, where the same n sets the end of the x
  // domain.
  u64 n = Min(state->palette->marker_count, (u64)32);
  b32 lines = line_style || Str8Match(kind, Str8Lit("line"), 0);
  for (u64 i = 0; i < n; i += 1) {
    Vec4F32 color = state->palette->marker_colors[i];
    color.w = 1;
    f64 share = state->palette->marker_shares[i] / 100.0;
    if (lines) {
      if (i == 0) continue;
      f64 previous = state->palette->marker_shares[i - 1] / 100.0;
      // Joins the centres of two neighbouring slots in the later one's colour: for i = 1 the
      // segment runs from x 0.5 to x 1.5.
      ChartExport_Line(pixels, ChartExport_X(m, i - 0.5), ChartExport_Y(m, previous), ChartExport_X(m, i + 0.5),
                       ChartExport_Y(m, share), color);
    } else {
      // As the widget lays them out: colour i owns i .. i + 1, its bar a fifth narrower.
      ChartExport_Fill(pixels, ChartExport_X(m, i + 0.1), ChartExport_Y(m, share), ChartExport_X(m, i + 0.9),
                       CHART_PLOT_Y1, color);
    }
  }
}

static void ChartExport_Series(u8 *pixels, Str8 kind, u32 line_style, const ChartExportMap *m) {
  const ChartData *d = &chart_data;
  if (Str8Match(kind, Str8Lit("rgb"), 0)) {
    // Blue, green, red is the order of Chart_ChannelColour's indices; changing one without the
    // other would swap the colours.
    const u32 *channels[3] = {d->blue, d->green, d->red};
    for (u32 c = 0; c < 3; c += 1) {
      Vec4F32 color = Chart_ChannelColour(c);
      for (u32 i = 0; i < CHART_LEVEL_BINS; i += 1) {
        if (line_style) {
          // The first bin has no predecessor, and i - 1 would wrap around in u32.
          if (i == 0) continue;
          ChartExport_Line(pixels, ChartExport_X(m, (i - 0.5) / CHART_LEVEL_BINS), ChartExport_Y(m, channels[c][i - 1]),
                           ChartExport_X(m, (i + 0.5) / CHART_LEVEL_BINS), ChartExport_Y(m, channels[c][i]), color);
        } else {
          f64 bx0 = ChartExport_X(m, (f64)i / CHART_LEVEL_BINS),
              bx1 = ChartExport_X(m, (f64)(i + 1) / CHART_LEVEL_BINS);
          // The bin is split into thirds without gaps, blue on the left and red on the right.
          f64 s = (bx1 - bx0) / 3;
          ChartExport_Fill(pixels, bx0 + c * s, ChartExport_Y(m, channels[c][i]), bx0 + (c + 1) * s, CHART_PLOT_Y1,
                           color);
        }
      }
    }
    return;
  }
  b32 hue_chroma = Str8Match(kind, Str8Lit("hue_chroma"), 0);
  if (hue_chroma || Str8Match(kind, Str8Lit("hue_lightness"), 0)) {
    const u32 *grid = hue_chroma ? d->hue_chroma : d->hue_lightness;
    // At least 1, so the division by gmax below is defined even for an empty grid.
    u32 gmax = Max(1u, Chart_MaxCount(grid, CHART_GRID_CELLS));
    f64 y_max = hue_chroma ? CHART_CHROMA_MAX : 1.0;
    for (u32 h = 0; h < CHART_HUE_BINS; h += 1) {
      for (u32 r = 0; r < CHART_GRID_ROWS; r += 1) {
        u32 k = grid[h * CHART_GRID_ROWS + r];
        if (k == 0) continue;
        Vec4F32 color = Chart_GridCellColour(hue_chroma, h, r);
        // Opacity follows the count but stops at a fifth, so rare cells stay visible: with gmax
        // 1000, a count of 500 gives 0.5 and a count of 1 gives 0.2.
        color.w *= Max(0.2f, (f32)k / (f32)gmax);
        ChartExport_Fill(pixels, ChartExport_X(m, (f64)h / CHART_HUE_BINS),
                         ChartExport_Y(m, (f64)r / CHART_GRID_ROWS * y_max),
                         ChartExport_X(m, (f64)(h + 1) / CHART_HUE_BINS),
                         ChartExport_Y(m, (f64)(r + 1) / CHART_GRID_ROWS * y_max), color);
      }
    }
    return;
  }
  // Lightness is the default for kinds not matched above or below. Chroma also stretches x to
  // CHART_CHROMA_MAX, the scale of its y axis in the grid.
  const u32 *values = d->lightness;
  u32 bins = CHART_LEVEL_BINS;
  f64 x_max = 1.0;
  Str8 colour_name = Str8Lit("lightness");
  if (Str8Match(kind, Str8Lit("hue"), 0)) values = d->hue, bins = CHART_HUE_BINS, colour_name = Str8Lit("hue");
  if (Str8Match(kind, Str8Lit("chroma"), 0))
    values = d->chroma, x_max = CHART_CHROMA_MAX, colour_name = Str8Lit("chroma");
  for (u32 i = 0; i < bins; i += 1) {
    Vec4F32 color = Chart_SeriesColour(colour_name, (f32)((i + 0.5) / bins));
    color.w = 1;
    if (line_style) {
      if (i == 0) continue;
      ChartExport_Line(pixels, ChartExport_X(m, (i - 0.5) / bins * x_max), ChartExport_Y(m, values[i - 1]),
                       ChartExport_X(m, (i + 0.5) / bins * x_max), ChartExport_Y(m, values[i]), color);
    } else {
      ChartExport_Fill(pixels, ChartExport_X(m, (f64)i / bins * x_max), ChartExport_Y(m, values[i]),
                       ChartExport_X(m, (f64)(i + 1) / bins * x_max), CHART_PLOT_Y1, color);
    }
  }
}

u32 Chart_RenderImage(Str8 kind, u32 line_style, u32 full, u32 x_zoomed, f64 x_start, f64 x_end, u32 y_zoomed,
                      f64 y_start, f64 y_end) {
  AppState *state = app_state;
  if (!state) return 0;
  // A palette kind without markers goes on to the series test below.
  b32 palette = ChartExport_IsPaletteKind(kind) && state->palette->marker_count > 0;
  ChartExportMap m = {};
  if (palette) {
    u64 n = Min(state->palette->marker_count, (u64)32);
    f64 largest = 0.01;
    for (u64 i = 0; i < n; i += 1) largest = Max(largest, (f64)state->palette->marker_shares[i] / 100.0);
    // A tenth of headroom above the tallest bar: a largest share of 50 gives 0.5 and a y end of
    // 0.55. The floor of 0.01 keeps the height above zero when all shares are 0.
    m = ChartExportMap{0, (f64)n, 0, largest * 1.1};
  } else {
    if (!Chart_IsSeriesKind(kind)) return 0;
    // Must come before the stamp test and Chart_SeriesInfo, so that both see the current data.
    Chart_ComputeData();
    if (chart_data.stamp == 0) return 0;
    Chart_SeriesInfo(kind, &m.x_start, &m.x_end, &m.y_start, &m.y_end, 0, 0);
  }
  ChartExport_ApplyZoom(&m, full, x_zoomed, x_start, x_end, y_zoomed, y_start, y_end);

  TempArena scratch = ScratchBegin(0, 0);
  u64 size = (u64)CHART_EXPORT_WIDTH * CHART_EXPORT_HEIGHT * 4;
  // Zeroing can be skipped because the background loop writes all four bytes of each pixel.
  u8 *pixels = PushArrayNoZero(scratch.arena, u8, size);
  // The background goes to linear light and back, as every colour of the picture does.
  Vec4F32 background = LinearFromSrgbColor(Vec4F32{0.1f, 0.1f, 0.12f, 1});
  f32 linear[3] = {background.x, background.y, background.z}, encoded[3];
  SrgbFromLinearRgb(encoded, linear);
  for (u64 i = 0; i < size; i += 4) {
    for (u32 c = 0; c < 3; c += 1) {
      f32 v = encoded[c] * 255.f + 0.5f;
      pixels[i + c] = (u8)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    pixels[i + 3] = 255;
  }
  b32 line_flag = line_style != 0;
  if (palette) {
    ChartExport_Palette(pixels, state, kind, line_flag, &m);
  } else {
    ChartExport_Series(pixels, kind, line_flag, &m);
  }
  if (chart_export_seams.on_raster) {
    // The pixels belong to the scratch arena, so the callback must copy what it wants to keep.
    chart_export_seams.on_raster(chart_export_seams.user, pixels, CHART_EXPORT_WIDTH, CHART_EXPORT_HEIGHT);
  }
  u32 ok = 0;
  if (chart_export_seams.fail_encode) {
    // What a failed encoding leaves: the bitmap alone.
    ok = App_ClipboardPutPngOrPixels(Str8{}, CHART_EXPORT_WIDTH, CHART_EXPORT_HEIGHT, Str8Make(pixels, size)) ? 1 : 0;
  } else {
    ok = Clipboard_PutPng(pixels, CHART_EXPORT_WIDTH, CHART_EXPORT_HEIGHT);
  }
  // Released only after the clipboard call, which still reads the pixels.
  ScratchEnd(scratch);
  return ok;
}
