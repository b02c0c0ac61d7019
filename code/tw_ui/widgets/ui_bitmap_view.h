// The bitmap view: one GPU texture as a zoomable, pannable picture, rebuilt every frame from the
// caller's ImageViewState, with the geometry every other module uses to agree on where the image
// lies on screen. The canvas paints a checkerboard and a step grid under the image boxes.
//
// Centred image coordinates run from -size/2 to +size/2 around the image centre; pixel
// coordinates from 0 to the size, from the top-left corner. The pan is centred.
#pragma once

#include "tw_ui/ui_events.h"
#include "tw_ui/widgets/ui_image_view_state.h"

// Per-frame parameters of an image box, on the UI frame arena.
struct UI_ImageBoxParams {
  GPU_Texture texture;
  u32 smooth;
  f32 src[4];  // x0, y0, x1, y1 in texels
  Vec4F32 tint;
  f32 blur;
  u32 pixelated;
};

// Set right before an image box is built to draw it with hard pixels whatever the batch mode;
// the next image box takes it and clears it.
extern u32 ui_bitmap_pixelated_next;

// Builds the canvas "<name>###bmp_canvas" and its image boxes; the canvas signal goes to out.
UI_Signal *UI_BitmapView(UI_Signal *out, GPU_Texture texture, ImageViewState *state, Str8 name);
template <class... A>
inline UI_Signal *UI_BitmapViewF(UI_Signal *out, GPU_Texture texture, ImageViewState *state, FmtArg<A...> fmt, A... args) {
  TempArena scratch = ScratchBegin(0, 0);
  UI_Signal signal = {};
  UI_BitmapView(&signal, texture, state, PushStr8F(scratch.arena, fmt, args...));
  ScratchEnd(scratch);
  *out = signal;
  return out;
}

// The image's screen rectangle in the viewport for a centred pan and a zoom; snapped to whole
// pixels when the size is at least 1 x 1 and the zoom positive.
Rect2F32 *UI_BitmapScreenRect(Rect2F32 *out, f32 pan_x, f32 pan_y, f32 zoom, Rect2F32 viewport, i32 width, i32 height);
// Pixel coordinates (not rounded) under a screen point, or (-1, -1) outside the image (both
// edges included).
Vec2F32 UI_BitmapPixelFromScreen(f32 pan_x, f32 pan_y, f32 zoom, Rect2F32 viewport, i32 width, i32 height, Vec2F32 point);
// The screen point of a centred image position.
Vec2F32 ImageView_ImageToScreen(f32 pan_x, f32 pan_y, f32 zoom, Rect2F32 viewport, i32 width, i32 height, Vec2F32 image_point);
// Grid lines every step image pixels over the visible region (centred image coordinates), on
// the snapped pixel boundaries, clipped to the canvas box; at most about 128 per axis.
void ImageView_DrawPixelGrid(UI_Box *canvas, Rect2F32 viewport, Rect2F32 visible, const ImageViewState *state, f32 step, f32 line_width,
                             Vec4F32 color, f32 edge_softness);

// A box that paints a texture region (the caller's pushed flags and fixed rectangle apply).
UI_Signal *UI_ImageBox(UI_Signal *out, GPU_Texture texture, u32 smooth, const f32 src[4], Vec4F32 tint, f32 blur, Str8 string);
template <class... A>
inline UI_Signal *UI_ImageBoxF(UI_Signal *out, GPU_Texture texture, u32 smooth, const f32 src[4], Vec4F32 tint, f32 blur,
                               FmtArg<A...> fmt, A... args) {
  TempArena scratch = ScratchBegin(0, 0);
  UI_ImageBox(out, texture, smooth, src, tint, blur, PushStr8F(scratch.arena, fmt, args...));
  ScratchEnd(scratch);
  return out;
}

// Custom draws: user is the ImageViewState for the canvas, the UI_ImageBoxParams for an image box.
void UI_BitmapCanvasDraw(UI_Box *box, void *user);
void UI_ImageBoxDraw(UI_Box *box, void *user);

// Screen pixels per image pixel after one wheel step of amount f (negative away from the user)
// within the limits; a maximum not above the minimum means 0.5..256.
f32 UI_BitmapWheelZoom(f32 zoom, f32 f, f32 min_zoom, f32 max_zoom);
// The minor grid step in image pixels for a base cell of c0 screen pixels.
f32 UI_BitmapGridStep(f32 c0, f32 zoom);
