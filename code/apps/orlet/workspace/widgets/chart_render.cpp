// Image chart renderer.
#include "apps/orlet/workspace/widgets/chart_render.h"

#include <math.h>

#include "apps/orlet/workspace/widgets/chart_data.h"
#include "tw_base/fmt.h"
#include "tw_color/color_spaces.h"
#include "tw_draw/draw.h"
#include "tw_draw/draw_text.h"
#include "tw_ui/ui_tag_colors.h"

// Draws the image's colour statistics as bars, lines or a two-dimensional grid inside a widget's
// box, and supplies the colours that the exported picture shares. Chart_DrawSeriesPlot is the main
// path: it refreshes chart_data, takes the plot rectangle, draws the axes, then maps the bins
// through an x and a y scale built from the full or the zoomed domain. The plot content and the
// hover mark are drawn inside a clip; colour ramps and count labels follow outside it. The chroma
// colours read the dominant hue from chart_data, so the data has to be computed first.
#define CHART_TAU 6.28318530717958647692

static f32 Chart_Clamp01(f32 t) { return t < 0 ? 0 : t > 1 ? 1 : t; }

// Builds an sRGB-encoded colour for the position t along a series and returns it in linear light.
// A name that matches none of the tests gets the chroma ramp of the last branch.
Vec4F32 Chart_SeriesColour(Str8 name, f32 t) {
  t = Chart_Clamp01(t);
  Vec4F32 encoded = {};
  if (Str8Match(name, Str8Lit("rgb"), 0) || Str8Match(name, Str8Lit("level"), 0)) {
    encoded = Vec4F32{t, t, t, 1};
  } else if (Str8Match(name, Str8Lit("lightness"), 0)) {
    // The two ends are set directly, so they are exact black and white whatever the OKLCH
    // conversion rounds to.
    if (t <= 0) encoded = Vec4F32{0, 0, 0, 1};
    else if (t >= 1) encoded = Vec4F32{1, 1, 1, 1};
    else encoded = SRGB_FromOKLCH(OKLCH{t, 0, 0});
  } else if (Str8Match(name, Str8Lit("hue"), 0) || Str8Match(name, Str8Lit("hue_lightness"), 0) ||
             Str8Match(name, Str8Lit("hue_chroma"), 0)) {
    // Lightness and chroma stay fixed while t makes one full turn in radians, so t = 0 and t = 1
    // show the same hue.
    encoded = SRGB_FromOKLCH(OKLCH{0.7f, 0.13f, (f32)(CHART_TAU * t)});
  } else {
    // Starts from a strong chroma and lets the gamut fit reduce it to what sRGB can show at the
    // dominant hue. The square root lifts the low end: t = 0.25 already has half the fitted
    // chroma.
    OKLCH base = {0.7f, 0.4f, chart_data.dominant_hue};
    base = OKLCH_FitSrgbGamut(&base);
    encoded = SRGB_FromOKLCH(OKLCH{base.L, sqrtf(t) * base.C, base.h});
  }
  return LinearFromSrgbColor(encoded);
}

Vec4F32 Chart_GridCellColour(b32 hue_chroma, u32 h, u32 r) {
  // The half steps take the cell's centre, so the lowest row is not plain black or grey. The row
  // then sets chroma, up to 0.32, or lightness, depending on the grid.
  f32 hue = (f32)(((h + 0.5) / CHART_HUE_BINS) * CHART_TAU);
  f32 row = (f32)((r + 0.5) / CHART_GRID_ROWS);
  OKLCH lch = hue_chroma ? OKLCH{0.7f, row * 0.32f, hue} : OKLCH{row, 0.13f, hue};
  return LinearFromSrgbColor(SRGB_FromOKLCH(lch));
}

void Chart_DrawColourRamp(Rect2F32 rect, Str8 name, b32 vertical) {
  f32 w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
  if (w < 1 || h < 1) return;
  for (u32 i = 0; i < 40; i += 1) {
    f32 t0 = (f32)i / 40.f, t1 = (f32)(i + 1) / 40.f;
    // A vertical ramp starts at the bottom. In a rectangle with y from 0 to 40, step 0 covers 39
    // .. 40 and step 39 covers 0 .. 1.
    Rect2F32 step =
        vertical ? Rect2F32{rect.x0, rect.y1 + t1 * (rect.y0 - rect.y1), rect.x1, rect.y1 + t0 * (rect.y0 - rect.y1)}
                 : Rect2F32{rect.x0 + t0 * w, rect.y0, rect.x0 + t1 * w, rect.y1};
    // The colour is sampled at the middle of the step, so the first and last steps are slightly
    // inside the ends of the ramp.
    Vec4F32 color = Chart_SeriesColour(name, (t0 + t1) * 0.5f);
    DR_Rect(&step, &color, 0, 0, 0);
  }
}

// Shortens large counts to one decimal: 950 stays "950", 1500 becomes "1.5k" and 2500000 becomes
// "2.5M". The text lives in the caller's arena.
Str8 Chart_CountLabel(Arena *arena, u32 count) {
  if (count >= 1000000) return PushStr8F(arena, "%.1fM", (f64)count / 1e6);
  if (count >= 1000) return PushStr8F(arena, "%.1fk", (f64)count / 1000.0);
  return PushStr8F(arena, "%u", count);
}

static b32 Chart_FontMissing(FNT_Key font, f32 size) { return (font.low == 0 && font.high == 0) || size < 1; }

f32 Chart_CountLabelWidth(FNT_Key font, f32 size, u32 count) {
  // A fixed width for when there is no usable font. With the 10 added in Chart_PlotRect it gives
  // 38, the same left margin as without axes.
  if (Chart_FontMissing(font, size)) return 28.0f;
  TempArena scratch = ScratchBegin(0, 0);
  FNT_Run run = FNT_RunNode(font, size, 0, 0, 0, Chart_CountLabel(scratch.arena, count));
  ScratchEnd(scratch);
  return run.width;
}

void Chart_DrawCountLabel(FNT_Key font, f32 size, f32 right_x, f32 centre_y, u32 count, Vec4F32 color) {
  if (Chart_FontMissing(font, size)) return;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 text = Chart_CountLabel(scratch.arena, count);
  FNT_Run run = FNT_RunNode(font, size, 0, 0, 0, text);
  FNT_FontMetrics m = FNT_Metrics(font, size);
  // Right-aligned by subtracting the run's width, and floored to whole pixels. With an ascent of
  // 12 and a descent of -4 the baseline lies 4 below the centre, so the text reaches 8 to either
  // side.
  Vec2F32 position = {floorf(right_x - run.width), floorf(centre_y + (m.ascent + m.descent) * 0.5f)};
  DR_Text(&font, size, 0, 0, 0, position, &color, &text);
  ScratchEnd(scratch);
}

static b32 Chart_IsGrid(Str8 name) {
  return Str8Match(name, Str8Lit("hue_lightness"), 0) || Str8Match(name, Str8Lit("hue_chroma"), 0);
}

Rect2F32 Chart_PlotRect(Rect2F32 box, Str8 name, const ChartAxes *axes) {
  b32 show_x = axes ? axes->show_x != 0 : 1;
  // The 28 pixels hold the x ramp, which is drawn from 6 to 22 below the plot.
  f32 bottom = show_x ? 28.f : 8.f;
  f32 left = 38.f;
  if (axes) {
    if (!axes->show_y) {
      left = 8.f;
    } else if (Chart_IsGrid(name)) {
      // A grid's y axis carries a ramp instead of counts, drawn from 22 to 6 pixels left of the
      // plot.
      left = 22.f;
    } else {
      f32 zero = Chart_CountLabelWidth(axes->font, axes->font_size, 0);
      f32 top = Chart_CountLabelWidth(axes->font, axes->font_size, axes->largest_count);
      // Room for the wider of the two count labels. They end 4 pixels left of the plot, which
      // leaves 6 before the box's edge.
      left = 10.f + Max(zero, top);
    }
  } else if (Chart_IsGrid(name)) {
    left = 22.f;
  }
  // A small box can give an inverted rectangle here; Chart_DrawSeriesPlot tests the size before it
  // draws.
  return Rect2F32{box.x0 + left, box.y0 + 10.f, box.x1 - 8.f, box.y1 - bottom};
}

static Vec4F32 Chart_AxisColour(void) {
  Vec4F32 color = UI_ColorFromTagString(Str8Lit("text"));
  // A text colour with no opacity would hide the axes and the hover mark, so a light grey takes
  // its place.
  if (color.w <= 0) color = LinearFromSrgbColor(Vec4F32{0.75f, 0.75f, 0.75f, 1});
  return color;
}

// The count of a one-dimensional series' bin.
static u32 Chart_BinCount(Str8 name, u32 bin) {
  const ChartData *d = &chart_data;
  // Hue is tested first because it has its own bin count. An index past the end counts as 0, and
  // names other than hue and chroma read lightness.
  if (Str8Match(name, Str8Lit("hue"), 0)) return bin < CHART_HUE_BINS ? d->hue[bin] : 0;
  if (bin >= CHART_LEVEL_BINS) return 0;
  if (Str8Match(name, Str8Lit("chroma"), 0)) return d->chroma[bin];
  return d->lightness[bin];
}

// Marks the hovered bin: an outline around a grid cell, or a guide line plus a bar outline in a
// one-dimensional chart. The caller keeps its clip active, because under zoom the mapped edges can
// lie outside the plot.
void Chart_DrawHoverMark(Str8 name, Rect2F32 plot, const PlotScale *x_scale, const PlotScale *y_scale,
                         const ChartHover *hover, u32 bins, f64 x_max, b32 two_dimensional, f64 y_max) {
  if (!hover || !hover->valid || !x_scale || !y_scale) return;
  Vec4F32 color = Chart_AxisColour();
  if (two_dimensional) {
    u32 h = hover->x_bin, r = hover->y_bin;
    if (h > CHART_HUE_BINS - 1 || r >= CHART_GRID_ROWS) return;
    f32 a = (f32)Plot_LinearMap(x_scale, (f64)h / CHART_HUE_BINS);
    f32 b = (f32)Plot_LinearMap(x_scale, (f64)(h + 1) / CHART_HUE_BINS);
    f32 c = (f32)Plot_LinearMap(y_scale, (f64)r / CHART_GRID_ROWS * y_max);
    f32 d = (f32)Plot_LinearMap(y_scale, (f64)(r + 1) / CHART_GRID_ROWS * y_max);
    // The y scale runs upward on the screen, so the row's lower value has the larger y; Min and
    // Max put the corners in order.
    Rect2F32 cell = {Min(a, b), Min(c, d), Max(a, b), Max(c, d)};
    if (cell.x1 - cell.x0 < 0.5f || cell.y1 - cell.y0 < 0.5f || color.w <= 0) return;
    DR_Line(Vec2F32{cell.x0, cell.y0}, Vec2F32{cell.x1, cell.y0}, &color, 1.5f);
    DR_Line(Vec2F32{cell.x1, cell.y0}, Vec2F32{cell.x1, cell.y1}, &color, 1.5f);
    DR_Line(Vec2F32{cell.x1, cell.y1}, Vec2F32{cell.x0, cell.y1}, &color, 1.5f);
    DR_Line(Vec2F32{cell.x0, cell.y1}, Vec2F32{cell.x0, cell.y0}, &color, 1.5f);
    return;
  }
  if (bins == 0 || hover->x_bin >= bins) return;
  u32 i = hover->x_bin;
  f32 centre = (f32)Plot_LinearMap(x_scale, (i + 0.5) / bins * x_max);
  Vec4F32 guide = color;
  guide.w *= 0.45f;
  DR_Line(Vec2F32{centre, plot.y0}, Vec2F32{centre, plot.y1}, &guide, 1.0f);
  // An rgb bin holds three counts, so there is no single bar to outline and the guide line is
  // enough.
  if (Str8Match(name, Str8Lit("rgb"), 0)) return;
  u32 k = Chart_BinCount(name, i);
  if (k == 0) return;
  f32 bx0 = (f32)Plot_LinearMap(x_scale, (f64)i / bins * x_max);
  f32 bx1 = (f32)Plot_LinearMap(x_scale, (f64)(i + 1) / bins * x_max);
  f32 top = (f32)Plot_LinearMap(y_scale, (f64)k);
  // Three sides are drawn; the bottom one would lie on the x axis.
  DR_Line(Vec2F32{bx0, top}, Vec2F32{bx1, top}, &color, 1.5f);
  DR_Line(Vec2F32{bx0, top}, Vec2F32{bx0, plot.y1}, &color, 1.5f);
  DR_Line(Vec2F32{bx1, top}, Vec2F32{bx1, plot.y1}, &color, 1.5f);
}

// The hover's domain of an axis when it is zoomed and ordered, else the full one.
static void Chart_DomainFromHover(const ChartHover *hover, b32 x_axis, f64 full_start, f64 full_end, f64 *start,
                                  f64 *end) {
  *start = full_start;
  *end = full_end;
  if (!hover) return;
  // A zoom range that is empty or reversed leaves the full domain in place. ChartExport_ApplyZoom
  // follows the same rule, so screen and picture agree.
  if (x_axis && hover->x_zoomed && hover->x_start < hover->x_end) *start = hover->x_start, *end = hover->x_end;
  if (!x_axis && hover->y_zoomed && hover->y_start < hover->y_end) *start = hover->y_start, *end = hover->y_end;
}

static void Chart_DrawGrid(Str8 name, Rect2F32 P, const ChartHover *hover) {
  b32 hue_chroma = Str8Match(name, Str8Lit("hue_chroma"), 0);
  const u32 *grid = hue_chroma ? chart_data.hue_chroma : chart_data.hue_lightness;
  // Never 0, so the opacity below can divide by it when the grid is empty.
  u32 gmax = Max(1u, Chart_MaxCount(grid, CHART_GRID_CELLS));
  f64 y_max = hue_chroma ? CHART_CHROMA_MAX : 1.0;
  f64 xs, xe, ys, ye;
  Chart_DomainFromHover(hover, 1, 0, 1, &xs, &xe);
  Chart_DomainFromHover(hover, 0, 0, y_max, &ys, &ye);
  PlotScale x_scale, y_scale;
  Plot_PadDomain(&x_scale, xs, xe, P.x0, P.x1);
  // The pixel range is given bottom first, which makes larger values rise.
  Plot_PadDomain(&y_scale, ys, ye, P.y1, P.y0);
  DR_PushClip(P);
  for (u32 h = 0; h < CHART_HUE_BINS; h += 1) {
    for (u32 r = 0; r < CHART_GRID_ROWS; r += 1) {
      // The rows of one hue bin lie next to each other, so the index is h * CHART_GRID_ROWS + r.
      u32 k = grid[h * CHART_GRID_ROWS + r];
      if (k == 0) continue;
      f32 a = (f32)Plot_LinearMap(&x_scale, (f64)h / CHART_HUE_BINS);
      f32 b = (f32)Plot_LinearMap(&x_scale, (f64)(h + 1) / CHART_HUE_BINS);
      f32 c = (f32)Plot_LinearMap(&y_scale, (f64)r / CHART_GRID_ROWS * y_max);
      f32 d = (f32)Plot_LinearMap(&y_scale, (f64)(r + 1) / CHART_GRID_ROWS * y_max);
      Rect2F32 cell = {Min(a, b), Min(c, d), Max(a, b), Max(c, d)};
      if (cell.x1 - cell.x0 < 0.5f || cell.y1 - cell.y0 < 0.5f) continue;
      // Under zoom many cells fall outside the plot; the clip would hide them, and this saves the
      // draw calls.
      if (cell.x1 <= P.x0 || cell.x0 >= P.x1 || cell.y1 <= P.y0 || cell.y0 >= P.y1) continue;
      Vec4F32 color = Chart_GridCellColour(hue_chroma, h, r);
      color.w *= Max(0.2f, (f32)k / (f32)gmax);
      DR_Rect(&cell, &color, 0, 0, 0);
    }
  }
  // Drawn after the cells so that they do not cover the outline, and before the clip is removed.
  Chart_DrawHoverMark(name, P, &x_scale, &y_scale, hover, CHART_HUE_BINS, 1.0, 1, y_max);
  DR_PopClip();
}

// The index order has to match the channels arrays here and in the chart export: 0 blue, 1 green,
// 2 red.
static const Vec4F32 chart_channel_srgb[3] = {
    {0.32f, 0.5f, 0.96f, 1},   // blue
    {0.28f, 0.78f, 0.34f, 1},  // green
    {0.94f, 0.28f, 0.24f, 1},  // red
};

// The index is not checked, so callers must pass 0, 1 or 2.
Vec4F32 Chart_ChannelColour(u32 channel) { return LinearFromSrgbColor(chart_channel_srgb[channel]); }

void Chart_DrawSeriesPlot(UI_Box *box, Str8 name, FNT_Key font, f32 font_size, const ChartHover *hover,
                          const ChartAxes *axes) {
  if (!box || !Chart_IsSeriesKind(name)) return;
  Chart_ComputeData();
  if (chart_data.stamp == 0) return;
  b32 rgb = Str8Match(name, Str8Lit("rgb"), 0);
  b32 show_x = axes ? axes->show_x != 0 : 1;
  b32 show_y = axes ? axes->show_y != 0 : 1;
  // Without axes, rgb is drawn as lines and the other series as bars.
  b32 lines = axes ? axes->line_style != 0 : rgb;
  Rect2F32 P = Chart_PlotRect(box->rect, name, axes);
  if (P.x1 - P.x0 < 8 || P.y1 - P.y0 < 8) return;
  Vec4F32 axis = Chart_AxisColour();
  // A hidden axis shrinks to a stub of at most 12 pixels at the origin instead of vanishing.
  f32 top = show_y ? P.y0 : Max(P.y0, P.y1 - 12);
  f32 right = show_x ? P.x1 : Min(P.x1, P.x0 + 12);
  DR_Line(Vec2F32{P.x0, top}, Vec2F32{P.x0, P.y1}, &axis, 1.0f);
  DR_Line(Vec2F32{P.x0, P.y1}, Vec2F32{right, P.y1}, &axis, 1.0f);
  // Keeps 8 pixels free above the count range, unless the plot is less than 16 pixels high.
  f32 ybar = P.y1 - 8 < P.y0 + 8 ? P.y0 : P.y0 + 8;

  if (Chart_IsGrid(name)) {
    Chart_DrawGrid(name, P, hover);
    if (show_x) Chart_DrawColourRamp(Rect2F32{P.x0, P.y1 + 6, P.x1, P.y1 + 22}, Str8Lit("hue"), 0);
    if (show_y) {
      Str8 ramp = Str8Match(name, Str8Lit("hue_chroma"), 0) ? Str8Lit("chroma") : Str8Lit("lightness");
      Chart_DrawColourRamp(Rect2F32{P.x0 - 22, P.y0, P.x0 - 6, P.y1}, ramp, 1);
    }
    return;
  }

  const ChartData *d = &chart_data;
  u32 bins = CHART_LEVEL_BINS;
  f64 x_max = 1.0;
  const u32 *values = d->lightness;
  Str8 colour_name = Str8Lit("lightness");
  u32 largest = 0;
  if (rgb) {
    largest = Max(Max(Chart_MaxCount(d->red, bins), Chart_MaxCount(d->green, bins)), Chart_MaxCount(d->blue, bins));
  } else if (Str8Match(name, Str8Lit("hue"), 0)) {
    bins = CHART_HUE_BINS, values = d->hue, colour_name = Str8Lit("hue");
  } else if (Str8Match(name, Str8Lit("chroma"), 0)) {
    x_max = CHART_CHROMA_MAX, values = d->chroma, colour_name = Str8Lit("chroma");
  }
  if (!rgb) largest = Chart_MaxCount(values, bins);
  // At least 1, so the y domain has a height even when all bins are empty.
  largest = Max(largest, 1u);
  f64 xs, xe, ys, ye;
  Chart_DomainFromHover(hover, 1, 0, x_max, &xs, &xe);
  Chart_DomainFromHover(hover, 0, 0, largest, &ys, &ye);
  PlotScale x_scale, y_scale;
  Plot_PadDomain(&x_scale, xs, xe, P.x0, P.x1);
  Plot_PadDomain(&y_scale, ys, ye, P.y1, ybar);
  DR_PushClip(P);
  const u32 *channels[3] = {d->blue, d->green, d->red};
  if (rgb && !lines) {
    Vec4F32 colours[3] = {Chart_ChannelColour(0), Chart_ChannelColour(1), Chart_ChannelColour(2)};
    for (u32 i = 0; i < bins; i += 1) {
      f32 bx0 = (f32)Plot_LinearMap(&x_scale, (f64)i / bins * x_max);
      f32 bx1 = (f32)Plot_LinearMap(&x_scale, (f64)(i + 1) / bins * x_max);
      f32 w = bx1 - bx0;
      if (w < 0.5f) continue;
      // Two gaps of 12 percent separate the three bars: a bin 10 wide gives g = 1.2 and s = 2.53,
      // and the third bar ends at 10. When bars would be thinner than 0.4, as in a bin 1 wide, the
      // gaps are dropped and each takes a third.
      f32 g = 0.12f * w, s = (w - 2 * g) / 3;
      if (s < 0.4f) s = w / 3, g = 0;
      for (u32 c = 0; c < 3; c += 1) {
        u32 k = channels[c][i];
        if (k == 0) continue;
        f32 x0 = bx0 + (f32)c * (s + g);
        Rect2F32 bar = {x0, (f32)Plot_LinearMap(&y_scale, k), x0 + s, P.y1};
        DR_Rect(&bar, &colours[c], 0, 0, 0);
      }
    }
  } else if (rgb) {
    for (u32 c = 0; c < 3; c += 1) {
      Vec4F32 colour = Chart_ChannelColour(c);
      Vec2F32 previous = {};
      for (u32 i = 0; i < bins; i += 1) {
        // Points sit at bin centres, so a line passes over the middle of where the bar would
        // stand.
        Vec2F32 p = {(f32)Plot_LinearMap(&x_scale, (i + 0.5) / bins * x_max),
                     (f32)Plot_LinearMap(&y_scale, channels[c][i])};
        if (i > 0) DR_Line(previous, p, &colour, 2.0f);
        previous = p;
      }
    }
  } else if (!lines) {
    for (u32 i = 0; i < bins; i += 1) {
      u32 k = values[i];
      f32 bx0 = (f32)Plot_LinearMap(&x_scale, (f64)i / bins * x_max);
      f32 bx1 = (f32)Plot_LinearMap(&x_scale, (f64)(i + 1) / bins * x_max);
      if (k == 0 || bx1 - bx0 < 0.5f) continue;
      Rect2F32 bar = {bx0, (f32)Plot_LinearMap(&y_scale, k), bx1, P.y1};
      Vec4F32 colour = Chart_SeriesColour(colour_name, (f32)((i + 0.5) / bins));
      DR_Rect(&bar, &colour, 0, 0, 0);
    }
  } else {
    Vec2F32 previous = {};
    for (u32 i = 0; i < bins; i += 1) {
      Vec2F32 p = {(f32)Plot_LinearMap(&x_scale, (i + 0.5) / bins * x_max), (f32)Plot_LinearMap(&y_scale, values[i])};
      if (i > 0) {
        // The segment takes the colour of the bin at its right end; the first bin has no segment
        // of its own.
        Vec4F32 colour = Chart_SeriesColour(colour_name, (f32)((i + 0.5) / bins));
        DR_Line(previous, p, &colour, 2.0f);
      }
      previous = p;
    }
  }
  // Comes after the series so the mark stays on top. The last argument is unused in the
  // one-dimensional case.
  Chart_DrawHoverMark(name, P, &x_scale, &y_scale, hover, bins, x_max, 0, 0);
  DR_PopClip();
  // The ramp and the labels lie outside the plot rectangle, so they have to wait until the clip is
  // gone.
  if (show_x) Chart_DrawColourRamp(Rect2F32{P.x0, P.y1 + 6, P.x1, P.y1 + 22}, name, 0);
  if (show_y) {
    Chart_DrawCountLabel(font, font_size, P.x0 - 4, ybar, largest, axis);
    Chart_DrawCountLabel(font, font_size, P.x0 - 4, P.y1, 0, axis);
  }
}
