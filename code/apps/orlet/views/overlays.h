// Overlays over a viewport's image: the composition guides (grid, rule of thirds, golden
// spiral) and a navigator's outlines of what the other views show, each line with a contrast
// shadow.
#pragma once

#include "tw_base/base_core.h"
#include "tw_base/str8.h"

struct UI_Box;
struct ImageView;

// Custom draws of the overlay boxes; user is the ImageView.
void View_DrawCompositionGuides(UI_Box *box, void *user);
void View_DrawNavigator(UI_Box *box, void *user);
// Fills the view's navigator colour from its widget's parameters (or the hue table by id).
void ImageView_NavColor(ImageView *view, u32 index);
// The default navigator hue of a widget id; an empty id takes the view's table index instead.
f32 ImageView_NavDefaultHue(Str8 widget_id, u32 index);

// The guide colour of an HSV triple: alpha 0.92, decoded from sRGB.
Vec4F32 View_GuideColor(const f32 hsv[3]);
// The shadow of a guide colour: black at 0.7 for light colours, white at 0.75 for dark ones.
Vec4F32 View_GuideShadow(Vec4F32 color);
void View_GuideLine(Vec2F32 p0, Vec2F32 p1, Vec4F32 color);
void View_GuideLinesAt(Rect2F32 r, f32 t, Vec4F32 color);
// The golden rectangle inside r, oriented like r and centred in it.
Rect2F32 View_GoldenRect(Rect2F32 r);
// Draws the spiral's quarter arcs; returns how many it drew.
u32 View_DrawGoldenSpiral(Rect2F32 r, u32 corner, Vec4F32 color);
void View_GuideArc(f32 origin_x, f32 base_y, f32 mirror_width, Vec2F32 centre, f32 radius, f32 a0, f32 a1, b32 mirrored,
                   Vec4F32 color);

// Floats the guide overlay, and the navigator's outlines when asked, over the canvas box.
void App_ViewportOverlays(UI_Box *canvas, ImageView *view, b32 navigator);
