// Image views: one on-screen presentation of the current image per viewport (at most 12, found
// by name), each with its zoom, pan, sampling and overlay choices.
#pragma once

#include "apps/orlet/views/view_state.h"
#include "tw_base/str8.h"

#define IMAGE_VIEW_SETTLE_FRAMES 46
#define IMAGE_VIEW_HALF_LIFE 0.09f

// The view of that name, created when new (an empty name means "###ImageView"); null without
// an application state. With all 12 in use a new name takes over record 0.
ImageView *ImageView_FindOrCreate(Str8 name);
// Initial state values and no animation; the name and the overlay fields stay.
void ImageView_Init(ImageView *view);
// The current view's state, falling back to "###ImageView"; null without an application state.
ImageViewState *ImageView_Current(void);
// Hard pixels in every view when the pixel-art score is at least 0.55, else smooth sampling.
void ImageView_SetSmoothingAll(void);
// Resets every view for a new image (creating "###ImageView" when the table is empty).
void ImageView_ResetAll(u32 keep, i32 old_w, i32 old_h, i32 new_w, i32 new_h);
// Every view that shows the current image fitted to its canvas (or is about to) follows its
// canvas with the fit until the canvas holds still: the canvases change with a workspace switch.
void ImageView_RefitFitted(void);
// Stores the canvas the view was laid out in this frame. A view that showed the fit of its last
// canvas is fitted to this one, and again in every frame until the canvas holds still; 1 while
// it follows (the next frame is wanted).
b32 ImageView_FollowCanvas(ImageView *view, Rect2F32 canvas);
// keep 0: initialise and fit (or wait for a usable viewport); keep 1: adapt to a new size.
void ImageView_Reset(ImageView *view, u32 keep, i32 old_w, i32 old_h, i32 new_w, i32 new_h);
// Zooms the current view, animated when the change is visible; nothing unless zoom > 0.
void ImageView_ZoomTo(f32 zoom, f32 pan_x, f32 pan_y);
// "Fit image": fits the current view, enlarging when the viewport is larger than the image.
void ImageView_FitCurrent(i32 width, i32 height);
// The automatic fit zoom, never above 1; 0 when it cannot be computed.
f32 ImageView_FitZoom(i32 width, i32 height, f32 viewport_w, f32 viewport_h);
// The same without the cap at 1, as the toolbar's fit makes it.
f32 ImageView_FitZoomEnlarging(i32 width, i32 height, f32 viewport_w, f32 viewport_h);
// The current view's viewport size, else the image area's, else 72 % of the window's.
Vec2F32 ImageView_ViewportSize(void);
// 1 when going from (za, pa) to (zb, pb) moves nothing on screen by more than a quarter pixel.
u32 ImageView_ZoomChangeInvisible(f32 za, f32 zb, Vec2F32 pa, Vec2F32 pb);
// One step of every view's zoom animation (log-space easing) by the frame time.
void ImageView_AnimateZoom(f32 dt);
u32 ImageView_AnyAnimating(void);
// log2 of the limits, ascending; unordered or non-positive limits count as 0.01..256.
Vec2F32 ImageView_LogZoomRange(f32 min_zoom, f32 max_zoom);
// One stability test of the canvas rect against the previous one (which it then replaces).
u32 ImageView_RectSettled(ImageView *view, const f32 rect[4]);
// One step of the deferred fit and centring, before the view is drawn.
void ImageView_SettleFit(ImageView *view);
// The fit or centring waits for frames: not a viewport of 8 px or less once its settle frames
// are up, which waits for the layout to change instead.
b32 ImageView_SettleWantsFrame(const ImageView *view);
// Stops the current view's zoom animation where it is.
void App_StopViewAnimation(void);
// The palette view to show instead of the image when a view snaps to the palette, 0 for none: the
// last one made of the image shown, until the next one replaces it, so that playback or a new
// palette never shows snapped and raw frames in turn.
GPU_Texture ImageView_PaletteViewTexture(void);

enum : u32 {
  App_ContentRect_TopBand = 0,
  App_ContentRect_SecondBand = 1,
  App_ContentRect_AboveBottom = 2,
  App_ContentRect_Body = 3,
  App_ContentRect_BottomBand = 4,
  App_ContentRect_Viewport = 5,
  App_ContentRect_Image = 6,
  App_ContentRect_COUNT = 7,
};
// The main window's layout: the bands a, b (top), c (above the bottom band) and d (bottom), the
// body, the viewport area left of the right margin e, and the image area inside the ruler
// bands; with an image loaded the current view's bands take one easing step and the view
// stores the image area.
void App_ContentLayout(Rect2F32 out[App_ContentRect_COUNT], Rect2F32 window, f32 font_size, f32 ppi, f32 dt, f32 a,
                       f32 b, f32 c, f32 d, f32 e);
