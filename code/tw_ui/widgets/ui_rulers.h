// The rulers around the bitmap inspector: band sizes, tick sets in pixels or a physical unit,
// steady label decimals, labels that fade as the view moves, the unit corners and the pointer
// badge. Everything persistent lives in the view's ImageViewState.
#pragma once

#include "tw_font_cache/font_cache.h"
#include "tw_ui/ui_box.h"
#include "tw_ui/widgets/ui_axis_ticks.h"
#include "tw_ui/widgets/ui_image_view_state.h"

enum : u32 {
  UI_RulerUnit_Pixels = 0,
  UI_RulerUnit_Centimetres = 1,
  UI_RulerUnit_Inches = 2,
};

enum : u32 {
  UI_RulerSide_Top = 0,
  UI_RulerSide_Left = 1,
  UI_RulerSide_Bottom = 2,
  UI_RulerSide_Right = 3,
};

#define UI_RULER_LABEL_CAP 66
#define UI_RULER_TICK_CAP 64

// What the inspector's boxes share with their draw callbacks for one frame (UI frame arena).
struct UI_InspectorFrame {
  ImageViewState *state;
  f32 ppi;   // pixels per inch; 0 or less: no physical unit
  u32 unit;  // 0 pixels, 1 centimetres, 2 inches; 0 whenever ppi is not positive
  FNT_Key font;
  f32 font_size;
  Vec4F32 pixel_color;
  Vec4F32 unit_color;
  u32 crosshair;  // on only while the view takes input
  UI_Key canvas_key;
  UI_Key ruler_keys[4];  // top, left, bottom, right
};

// One ruler: outer-is-near puts the labels at the band's low edge and the ticks at its high
// edge (top and left), so ticks always touch the image.
struct UI_RulerSide {
  UI_InspectorFrame *frame;
  u32 side;
  u32 axis;  // 0 x, 1 y
  u32 outer_is_near;
  u32 unit;
};

struct UI_RulerTickSet {
  PlotTick *ticks;  // values in the ruler's unit
  u64 count;
  f64 step;
  u32 decimals;
  Str8 size_label;
  Str8 zero_label;
  f32 min_label_spacing;  // max(8, 0.55 s)
  f32 size_in_unit;
  f32 visible[2];  // low, high in the unit
};

// One entry of a ruler's label list: a tick with its label, or a tick mark alone.
struct UI_RulerLabel {
  f32 position;  // screen coordinate along the axis
  Str8 text;     // empty: the mark alone
  f64 value;     // in the ruler's unit
  Rect2F32 collide;
};

struct UI_RulerLabelList {
  UI_RulerLabel items[UI_RULER_LABEL_CAP];
  u32 count;
};

////////////////////////////////
// Sizes (s the font size)

f32 UI_RulerTickLength(f32 s);
f32 UI_RulerThickness(f32 s);
// The band width around one label of the font size; also the top and bottom band height.
f32 UI_RulerBandWidth(f32 s);
f32 UI_RulerBandWidthForLabel(f32 s, f32 label_width);
// The left band for the view's vertical labels (unit: the ruler's unit), from the viewport
// rectangle the view stored; the plain band width while nothing is known.
f32 UI_RulerBandSizeForView(ImageViewState *state, FNT_Key font, f32 s, u32 unit, f32 ppi);
// Eases the left (in unit) and right (in pixels) band widths towards their targets, once per
// frame stamp; returns whether either still differs from its target by more than 0.25 px.
b32 UI_BitmapInspectorRulerSizes(ImageViewState *state, FNT_Key font, f32 s, u32 unit, f32 ppi, u32 frame_stamp, f32 dt, b32 animate,
                                 f32 *out_left, f32 *out_right);

////////////////////////////////
// Geometry

// Pixels to the unit and back; the unit is pixels when ppi is not positive.
f64 UI_RulerPixelsToUnit(u32 unit, f32 ppi, f64 pixels);
f64 UI_RulerUnitToPixels(u32 unit, f32 ppi, f64 value);
// The screen coordinate of pixel boundary k of an image of size pixels drawn over extent from near.
f32 UI_PixelBoundaryToScreen(f32 near_edge, f32 extent, i64 size, i64 k);
// The span of a line of the thickness at coordinate b: even widths centred, odd ones ending at b.
Vec2F32 UI_LineSpan(f32 b, f32 thickness);
// Screen coordinate of a value in image pixels: snapped to the pixel boundary on pixel rulers.
f32 UI_RulerValueToScreen(u32 unit, Rect2F32 image_rect, i32 size, u32 axis, f64 value_pixels);
f64 UI_RulerPixelStep(f64 range, u64 count);

// The tick set over the part of the image between screen coordinates a and b along the axis.
// With a state, the remembered decimals of the unit's kind are updated and used, but never
// fewer than the step needs; pixel rulers always use 0.
UI_RulerTickSet *UI_RulerTicks(UI_RulerTickSet *out, Arena *arena, ImageViewState *state, u32 axis, u32 unit, f32 ppi, FNT_Key font,
                               f32 s, f32 a, f32 b, Rect2F32 image_rect);
f32 UI_RulerTickSpacing(const UI_RulerTickSet *set, Rect2F32 image_rect, i32 size, u32 axis, u32 unit, f32 ppi, f32 minimum);
// The widest label a ruler along the axis shows between screen coordinates a and b, with the
// image placed in the state's stored viewport rectangle.
f32 UI_RulerMaxLabelWidth(ImageViewState *state, u32 axis, f32 a, f32 b, u32 unit, f32 ppi, FNT_Key font, f32 s);
// A label's rectangle: centred on the position along the axis, inset from the outer edge; near
// the ruler's ends moved inwards (by at most half its extent) to lie whole inside it.
Rect2F32 UI_RulerLabelRect(const UI_RulerSide *side, Rect2F32 ruler, f32 position, Str8 text, f32 s, f32 inset);
b32 UI_RulerLabelTouchesSpan(u32 axis, f32 a, f32 b, f32 position, Str8 text, FNT_Key font, f32 s, f32 margin);

// The labels a ruler shows this frame: the visible interior ticks, then the image's zero and
// size labels, which remove the interior texts they overlap (the tick next to the edge keeps
// its mark), then the last interior tick's mark when an edge label took its place.
void UI_RulerLabels(UI_RulerLabelList *out, const UI_RulerSide *side, Rect2F32 ruler, const UI_RulerTickSet *set, Rect2F32 image,
                    f32 spacing);

// Fades one side's labels: values present move towards alpha 1, absent ones towards 0 by
// min(1, dt / 0.1) per frame stamp; alphas[i] is the alpha of values[i]. A new image size
// empties all four tables first. Returns whether some label still fades.
b32 UI_RulerLabelFade(ImageViewState *state, u32 side, const f64 *values, u32 count, u32 frame_stamp, f32 dt, f32 *alphas);

////////////////////////////////
// Drawing (custom draws: user is the UI_RulerSide)

void UI_RulerDraw(UI_Box *box, void *user);
void UI_RulerCornerDraw(UI_Box *box, void *user);
void UI_RulerTickDraw(const UI_RulerSide *side, Rect2F32 ruler, f32 position, f32 tick_length, Str8 text, f32 alpha, Vec4F32 color);
// The label part of UI_RulerTickDraw alone: the text at the outer edge, nothing when it is empty
// or its alpha is not above 0.001.
void UI_RulerLabelDraw(const UI_RulerSide *side, Rect2F32 ruler, f32 position, Str8 text, f32 alpha, Vec4F32 color);
// The pointer badge's rectangle: around the label at the position, moved along the axis to lie
// whole inside the ruler with its shadow.
Rect2F32 UI_RulerBadgeRect(const UI_RulerSide *side, Rect2F32 ruler, f32 position, Str8 text);
void UI_RulerBadgeDraw(const UI_RulerSide *side, Rect2F32 ruler, f32 position, Str8 text, Vec4F32 color);
