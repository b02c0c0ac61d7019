// The image views' table, their fitting, zooming and zoom animation, the settling of a fit
// after the canvas changes, the window's content layout, and the resets for a new image.
#include "apps/orlet/views/views.h"

#include <math.h>

#include "apps/orlet/document/decode.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/views/view_state.h"
#include "tw_protocols/raster/raster_image.h"
#include "tw_ui/widgets/ui_rulers.h"

// Keeps a fixed table of named views and works out the zoom and pan at which each one shows the
// image. A reset either fits a view at once or leaves it pending; ImageView_FollowCanvas then
// records the canvas rect, and ImageView_SettleFit reads that rect to finish a pending fit and
// centre it. Later zoom requests store a target that ImageView_AnimateZoom eases towards.
// Following and settling share prev_rect as their memory of the last rect, so whichever starts a
// new wait clears prev_rect_valid first. The content layout at the end places the window's bands
// and feeds the ruler widths back into the image area.
#define IMAGE_VIEW_DEFAULT_NAME "###ImageView"

////////////////////////////////
// The table

void ImageView_Init(ImageView *view) {
  // Only the state and the animation fields are reset. The name, canvas_rect and pending flags
  // survive, so ImageView_Reset can call this and still fit to the known canvas. Zoom is left at
  // 0, which means that none has been chosen yet.
  if (!view) return;
  ImageViewState *s = &view->state;
  MemoryZero(s, sizeof(*s));
  s->min_zoom = 0.01f;
  s->max_zoom = 256;
  s->checkerboard = app_state && app_state->document->image_format == RasterFormat_Tga ? 1 : 0;
  s->checker_cell_size = 16;
  s->smooth = 1;
  view->animating = 0;
  view->target_zoom = 0;
  view->target_pan[0] = view->target_pan[1] = 0;
}

// The name must already be cut to fit the array, since the copy checks no length;
// ImageView_FindOrCreate does the cutting.
static void ImageView_StoreName(ImageView *view, Str8 name) {
  MemoryZero(view->name, sizeof(view->name));
  MemoryCopy(view->name, name.str, name.size);
  view->name_len = (u32)name.size;
}

ImageView *ImageView_FindOrCreate(Str8 name) {
  AppState *state = app_state;
  if (!state) return 0;
  if (name.size == 0) name = Str8Lit(IMAGE_VIEW_DEFAULT_NAME);
  // The cut comes before the search, so two long names that differ only past the cap share one
  // record.
  name = Str8Prefix(name, IMAGE_VIEW_NAME_CAP - 1);
  for (u32 i = 0; i < state->view->view_count; i += 1) {
    ImageView *view = &state->view->views[i];
    if (view->name_len == name.size && MemoryMatch(view->name, name.str, name.size)) return view;
  }
  ImageView *view = 0;
  if (state->view->view_count < IMAGE_VIEW_MAX) {
    view = &state->view->views[state->view->view_count];
    state->view->view_count += 1;
    MemoryZero(view, sizeof(*view));
  } else {
    // The table never shrinks: a 13th name takes record 0, keeping its overlay settings.
    view = &state->view->views[0];
  }
  ImageView_StoreName(view, name);
  ImageView_Init(view);
  return view;
}

// Falling back to the default name can add a record to the table, so even a plain query through
// here may create a view.
static ImageView *ImageView_CurrentView(void) {
  if (!app_state) return 0;
  return app_state->view->current_view ? app_state->view->current_view
                                       : ImageView_FindOrCreate(Str8Lit(IMAGE_VIEW_DEFAULT_NAME));
}

ImageViewState *ImageView_Current(void) {
  ImageView *view = ImageView_CurrentView();
  return view ? &view->state : 0;
}

void ImageView_SetSmoothingAll(void) {
  AppState *state = app_state;
  if (!state) return;
  // An empty table gets its default view first, so that there is a record to hold the setting.
  if (state->view->view_count == 0) ImageView_FindOrCreate(Str8Lit(IMAGE_VIEW_DEFAULT_NAME));
  u32 smooth = state->document->pixel_art_score >= 0.55f ? 0 : 1;
  for (u32 i = 0; i < state->view->view_count; i += 1) state->view->views[i].state.smooth = smooth;
}

////////////////////////////////
// Fitting and zooming

f32 ImageView_FitZoomEnlarging(i32 width, i32 height, f32 viewport_w, f32 viewport_h) {
  // The negated comparisons also reject NaN sizes. A result of 0 means that no fit is possible,
  // and callers test for it.
  if (width < 1 || height < 1 || !(viewport_w > 1) || !(viewport_h > 1)) return 0;
  // The tighter axis decides, less a 2% margin: 1000 x 500 in 800 x 600 gives min(0.8, 1.2) * 0.98
  // = 0.784, and 100 x 100 gives 5.88.
  f32 z = Min(viewport_w / width, viewport_h / height) * 0.98f;
  return z > 0 ? z : 0;
}

// The cap keeps small images at actual size, so the 5.88 of a 100 x 100 image becomes 1, while the
// 0 for no fit passes through unchanged.
f32 ImageView_FitZoom(i32 width, i32 height, f32 viewport_w, f32 viewport_h) {
  return Min(ImageView_FitZoomEnlarging(width, height, viewport_w, viewport_h), 1.f);
}

static Vec2F32 ImageView_RectSize(const f32 r[4]) { return Vec2F32{Max(0.f, r[2] - r[0]), Max(0.f, r[3] - r[1])}; }

// Tries the view's own canvas, then the window's image area, then 72% of the window, so a fit can
// be estimated before any canvas has been laid out. A 1000 x 800 window yields 720 x 576, and
// neither side is ever below 1.
Vec2F32 ImageView_ViewportSize(void) {
  AppState *state = app_state;
  if (!state) return Vec2F32{1, 1};
  ImageView *view = ImageView_CurrentView();
  Vec2F32 v = view ? ImageView_RectSize(view->canvas_rect) : Vec2F32{0, 0};
  if (v.x <= 1 || v.y <= 1) v = ImageView_RectSize(state->chrome->image_area);
  if (v.x <= 1 || v.y <= 1)
    v = Vec2F32{Max(1.f, 0.72f * state->chrome->window_size[0]), Max(1.f, 0.72f * state->chrome->window_size[1])};
  return v;
}

u32 ImageView_ZoomChangeInvisible(f32 za, f32 zb, Vec2F32 pa, Vec2F32 pb) {
  za = Max(za, 1e-8f);
  zb = Max(zb, 1e-8f);
  f32 side = 1;
  if (app_state && app_state->document->image_width > 0 && app_state->document->image_height > 0) {
    side = (f32)Max(app_state->document->image_width, app_state->document->image_height);
  }
  f32 dx = pa.x - pb.x, dy = pa.y - pb.y;
  return fabsf(za - zb) * side <= 0.25f && sqrtf(dx * dx + dy * dy) * zb <= 0.25f ? 1 : 0;
}

static void ImageView_FixLimits(ImageViewState *s) {
  // A zeroed or inverted pair would break the clamp in ImageView_ZoomTo, so the defaults from
  // ImageView_Init are put back.
  if (!(s->min_zoom < s->max_zoom)) s->min_zoom = 0.01f, s->max_zoom = 256;
}

void ImageView_ZoomTo(f32 zoom, f32 pan_x, f32 pan_y) {
  ImageView *view = ImageView_CurrentView();
  if (!view || !(zoom > 0)) return;
  ImageViewState *s = &view->state;
  ImageView_FixLimits(s);
  zoom = zoom < s->min_zoom ? s->min_zoom : Min(zoom, s->max_zoom);
  s->fit_request = 0;
  // With no zoom yet there is nothing to ease from, and an invisible change is not worth
  // animating; both take effect at once and end a running animation.
  if (s->zoom <= 0 ||
      ImageView_ZoomChangeInvisible(s->zoom, zoom, Vec2F32{s->pan[0], s->pan[1]}, Vec2F32{pan_x, pan_y})) {
    s->zoom = zoom;
    s->pan[0] = pan_x;
    s->pan[1] = pan_y;
    view->animating = 0;
    return;
  }
  // The shown zoom stays as it is here. A second request during an animation just replaces the
  // target, and the easing carries on from where it stands.
  view->target_zoom = zoom;
  view->target_pan[0] = pan_x;
  view->target_pan[1] = pan_y;
  view->animating = 1;
}

// Uses the enlarging fit, so unlike the automatic fit after a reset it can take a small image
// above 1.
void ImageView_FitCurrent(i32 width, i32 height) {
  ImageView *view = ImageView_CurrentView();
  if (!view) return;
  Vec2F32 v = ImageView_ViewportSize();
  if (width >= 1 && height >= 1 && v.x > 1 && v.y > 1) {
    f32 z = ImageView_FitZoomEnlarging(width, height, v.x, v.y);
    if (z > 0) {
      ImageView_ZoomTo(z, 0, 0);
      return;
    }
  }
  // The bitmap view fits the image itself once it knows its size.
  ImageViewState *s = &view->state;
  view->animating = 0;
  // Zoom 0 together with fit_request 1 marks a fit still to be made; ImageView_ShowsFit counts
  // either as fitted.
  s->zoom = 0;
  s->pan[0] = s->pan[1] = 0;
  s->fit_request = 1;
}

void ImageView_Reset(ImageView *view, u32 keep, i32 old_w, i32 old_h, i32 new_w, i32 new_h) {
  AppState *state = app_state;
  if (!state || !view) return;
  ImageView *previous = state->view->current_view;
  // The viewport and zoom helpers below act on the current view, so this one is made current for
  // the call and the previous one is put back at the end. A return in between would leave the
  // wrong view current.
  state->view->current_view = view;
  ImageViewState *s = &view->state;
  Vec2F32 canvas = ImageView_RectSize(view->canvas_rect);
  b32 canvas_known = canvas.x > 1 && canvas.y > 1;
  if (!keep) {
    ImageView_Init(view);
    Vec2F32 v = canvas_known ? canvas : ImageView_RectSize(state->chrome->image_area);
    f32 z = 0;
    if (v.x > 1 && v.y > 1) z = ImageView_FitZoom(new_w, new_h, v.x, v.y);
    // A fit taken from the image area is provisional, as the view's own canvas is not known yet.
    // Marking it as following lets ImageView_FollowCanvas correct it once a canvas arrives.
    view->fit_follows_canvas = z > 0 && !canvas_known ? ImageViewFit_Capped : ImageViewFit_None;
    s->zoom = z > 0 ? z : 0;
    s->pan[0] = s->pan[1] = 0;
    // A fresh wait for a stable viewport, whatever the last settle left in the counter.
    if (!(z > 0)) view->settle_frames = 0;
    s->fit_request = 0;
    // Without a usable size the fit is left to ImageView_SettleFit.
    view->fit_pending = z > 0 ? 0 : 1;
    view->centre_pending = 0;
    view->prev_rect_valid = 0;
  } else if (!view->fit_pending && !view->centre_pending) {
    Vec2F32 v = ImageView_ViewportSize();
    f32 z = ImageView_FitZoom(new_w, new_h, v.x, v.y);
    if (new_w == old_w && new_h == old_h) {
      s->fit_request = 0;
    } else if (z > 0) {
      ImageView_ZoomTo(z, 0, 0);
      view->fit_follows_canvas = canvas_known ? ImageViewFit_None : ImageViewFit_Capped;
    } else {
      ImageView_FitCurrent(new_w, new_h);
    }
  }
  state->view->current_view = previous;
}

void ImageView_ResetAll(u32 keep, i32 old_w, i32 old_h, i32 new_w, i32 new_h) {
  AppState *state = app_state;
  if (!state) return;
  if (state->view->view_count == 0) ImageView_FindOrCreate(Str8Lit(IMAGE_VIEW_DEFAULT_NAME));
  for (u32 i = 0; i < state->view->view_count; i += 1)
    ImageView_Reset(&state->view->views[i], keep, old_w, old_h, new_w, new_h);
}

// The view shows the whole image at the fit of its last canvas, centred, to within a few screen
// pixels (the canvas may ease on by a pixel or two after a fit has settled): the automatic fit,
// capped at 1 (ImageViewFit_Capped), or the toolbar's, which may enlarge (ImageViewFit_Enlarging);
// or it is fitting already. ImageViewFit_None when the user zoomed or panned it.
static u32 ImageView_ShowsFit(ImageView *view, i32 w, i32 h) {
  ImageViewState *s = &view->state;
  // A view that already follows keeps its kind of fit, since its zoom may lag behind the canvas
  // and fail the measurements below.
  if (view->fit_follows_canvas) return view->fit_follows_canvas;
  if (view->fit_pending || view->centre_pending || s->fit_request == 1) return ImageViewFit_Capped;
  // An animating view is judged by where it is going, so one halfway towards its fit still counts
  // as fitted.
  f32 zoom = view->animating ? view->target_zoom : s->zoom;
  const f32 *pan = view->animating ? view->target_pan : s->pan;
  if (!(zoom > 0)) return ImageViewFit_Capped;
  const f32 slack = 4;
  // Pan is in image pixels, so it is scaled by the zoom before the comparison: a pan of 3 at zoom
  // 2 is 6 screen pixels and no longer centred.
  if (fabsf(pan[0]) * zoom > slack || fabsf(pan[1]) * zoom > slack) return ImageViewFit_None;
  Vec2F32 v = ImageView_RectSize(view->canvas_rect);
  f32 capped = ImageView_FitZoom(w, h, v.x, v.y);
  if (!(capped > 0)) return ImageViewFit_None;
  f32 side = (f32)Max(w, h);
  // The capped fit is tested first because both fits are equal for an image larger than the
  // canvas. Such a view then stops at actual size if the canvas grows.
  if (fabsf(zoom - capped) * side <= slack) return ImageViewFit_Capped;
  if (fabsf(zoom - ImageView_FitZoomEnlarging(w, h, v.x, v.y)) * side <= slack) return ImageViewFit_Enlarging;
  return ImageViewFit_None;
}

void ImageView_RefitFitted(void) {
  AppState *state = app_state;
  if (!state || !state->document->has_image) return;
  for (u32 i = 0; i < state->view->view_count; i += 1) {
    ImageView *view = &state->view->views[i];
    u32 fit = ImageView_ShowsFit(view, state->document->image_width, state->document->image_height);
    // A view still waiting for its first fit gets it from the settle step as before.
    if (fit == ImageViewFit_None || view->fit_pending || view->centre_pending) continue;
    // Nothing is zoomed here. The view is only marked, and ImageView_FollowCanvas applies the fit
    // when it next gets a canvas; clearing prev_rect_valid makes it wait for two matching rects
    // before it lets go.
    view->animating = 0;
    view->state.fit_request = 0;
    view->fit_follows_canvas = fit;
    view->prev_rect_valid = 0;
  }
}

// Returns 1 while it controls the zoom, including the call in which following ends, and 0 when the
// user's zoom stands or the settle step is in charge.
b32 ImageView_FollowCanvas(ImageView *view, Rect2F32 canvas) {
  AppState *state = app_state;
  if (!state || !view) return 0;
  i32 w = state->document->image_width, h = state->document->image_height;
  f32 cw = canvas.x1 - canvas.x0, ch = canvas.y1 - canvas.y0;
  // Judged against the last canvas before this one replaces it: a view that showed its fit
  // follows the change (a playback bar, a pane resized, another workspace's pane) until the
  // canvas holds still again.
  if (!view->fit_follows_canvas && !view->fit_pending && !view->centre_pending) {
    u32 fit = ImageView_ShowsFit(view, w, h);
    f32 z = fit == ImageViewFit_Enlarging ? ImageView_FitZoomEnlarging(w, h, cw, ch) : ImageView_FitZoom(w, h, cw, ch);
    f32 zoom = view->animating ? view->target_zoom : view->state.zoom;
    // Following starts only if the new fit would move an edge by more than a quarter pixel: for a
    // 1000 pixel side, 0.5 to 0.5002 is ignored and 0.5 to 0.501 is followed.
    if (fit != ImageViewFit_None && z > 0 && fabsf(z - zoom) * (f32)Max(w, h) > 0.25f) {
      view->fit_follows_canvas = fit;
      view->prev_rect_valid = 0;
    }
  }
  view->canvas_rect[0] = canvas.x0;
  view->canvas_rect[1] = canvas.y0;
  view->canvas_rect[2] = canvas.x1;
  view->canvas_rect[3] = canvas.y1;
  if (!view->fit_follows_canvas || view->fit_pending || view->centre_pending) return 0;
  f32 z = view->fit_follows_canvas == ImageViewFit_Enlarging ? ImageView_FitZoomEnlarging(w, h, cw, ch)
                                                             : ImageView_FitZoom(w, h, cw, ch);
  // The fit is set directly, not eased, so the image keeps step with a canvas that is itself
  // moving. If the canvas is too small for a fit, the last zoom stays.
  if (z > 0) {
    view->animating = 0;
    view->state.zoom = z;
    view->state.pan[0] = view->state.pan[1] = 0;
  }
  // This call also records the rect for the next comparison, so it must run once per canvas
  // update. A canvas of 8 pixels or less on a side never settles, and following then goes on.
  if (ImageView_RectSettled(view, view->canvas_rect)) view->fit_follows_canvas = 0;
  return 1;
}

void ImageView_AnimateZoom(f32 dt) {
  AppState *state = app_state;
  if (!state) return;
  dt = Max(dt, 0.f);
  for (u32 i = 0; i < state->view->view_count; i += 1) {
    ImageView *view = &state->view->views[i];
    if (!view->animating) continue;
    ImageViewState *s = &view->state;
    // Easing the logarithm makes zooming feel even in both directions: halfway from 1 to 4 is 2,
    // not 2.5. The floor of 1e-8 keeps log2f away from zero.
    f32 l =
        ExpSmoothHalfLife(log2f(Max(s->zoom, 1e-8f)), log2f(Max(view->target_zoom, 1e-8f)), dt, IMAGE_VIEW_HALF_LIFE);
    s->zoom = exp2f(l);
    s->pan[0] = ExpSmoothHalfLife(s->pan[0], view->target_pan[0], dt, IMAGE_VIEW_HALF_LIFE);
    s->pan[1] = ExpSmoothHalfLife(s->pan[1], view->target_pan[1], dt, IMAGE_VIEW_HALF_LIFE);
    Vec2F32 pan = {s->pan[0], s->pan[1]}, target = {view->target_pan[0], view->target_pan[1]};
    // The last invisible remainder is dropped and the exact target stored, so the animation ends
    // and ImageView_AnyAnimating can report 0.
    if (ImageView_ZoomChangeInvisible(s->zoom, view->target_zoom, pan, target)) {
      s->zoom = view->target_zoom;
      s->pan[0] = target.x;
      s->pan[1] = target.y;
      view->animating = 0;
    }
  }
}

u32 ImageView_AnyAnimating(void) {
  AppState *state = app_state;
  if (!state) return 0;
  for (u32 i = 0; i < state->view->view_count; i += 1) {
    if (state->view->views[i].animating) return 1;
  }
  return 0;
}

void App_StopViewAnimation(void) {
  ImageView *view = ImageView_CurrentView();
  // The view stays at the zoom and pan reached so far; the old target remains stored but is
  // ignored while animating is 0.
  if (view) view->animating = 0;
}

Vec2F32 ImageView_LogZoomRange(f32 min_zoom, f32 max_zoom) {
  // Bad limits fall back to 0.01 and 256, which gives a range of about -6.64 to 8.
  if (!(min_zoom > 0) || !(max_zoom > 0) || !(min_zoom < max_zoom)) min_zoom = 0.01f, max_zoom = 256;
  return Vec2F32{log2f(Min(min_zoom, max_zoom)), log2f(Max(min_zoom, max_zoom))};
}

////////////////////////////////
// Settling

u32 ImageView_RectSettled(ImageView *view, const f32 rect[4]) {
  // A rect this small is neither accepted nor recorded, so the earlier one stays as the reference.
  if (rect[2] - rect[0] <= 8 || rect[3] - rect[1] <= 8) return 0;
  u32 settled = 0;
  if (view->prev_rect_valid) {
    settled = 1;
    // Each edge is compared with the previous call's, not with the first one's, so a drift of
    // under a pixel per call counts as still.
    for (u32 i = 0; i < 4; i += 1) settled = settled && fabsf(rect[i] - view->prev_rect[i]) < 1.0f;
  }
  MemoryCopy(view->prev_rect, rect, sizeof(view->prev_rect));
  view->prev_rect_valid = 1;
  return settled;
}

// Runs in two stages, fitting and then centring, and both can finish in one call. It reads
// canvas_rect, so the canvas must have been recorded beforehand.
void ImageView_SettleFit(ImageView *view) {
  AppState *state = app_state;
  if (!state || !view) return;
  ImageViewState *s = &view->state;
  s->frozen = 0;
  if (!view->fit_pending && !view->centre_pending) return;
  // The image stays hidden until the view has settled.
  s->frozen = 1;
  // A fit taken from a rect that held still over two frames is already known: the centring
  // need not wait a further frame for it when the rulers are ready.
  b32 fitted_on_still_rect = 0;
  if (view->fit_pending) {
    s->zoom = 0;
    s->fit_request = 0;
    u32 stable = ImageView_RectSettled(view, view->canvas_rect);
    view->settle_frames += 1;
    u32 n = view->settle_frames;
    Vec2F32 v = {view->canvas_rect[2] - view->canvas_rect[0], view->canvas_rect[3] - view->canvas_rect[1]};
    // After the frame limit a canvas that keeps moving is accepted as it is, but one of 8 pixels
    // or less is still refused and the fit stays pending.
    if (stable || (n >= IMAGE_VIEW_SETTLE_FRAMES && v.x > 8 && v.y > 8)) {
      f32 z = ImageView_FitZoom(state->document->image_width, state->document->image_height, v.x, v.y);
      if (z <= 0 && n >= IMAGE_VIEW_SETTLE_FRAMES) {
        Vec2F32 fallback = ImageView_ViewportSize();
        z = ImageView_FitZoom(state->document->image_width, state->document->image_height, fallback.x, fallback.y);
      }
      if (z > 0) {
        s->fit_request = 0;
        s->zoom = z;
        s->snap_rulers = 1;
        s->pan[0] = s->pan[1] = 0;
        view->fit_pending = 0;
        view->centre_pending = 1;
        view->prev_rect_valid = 0;
        // The counter is shared by both stages; 0 tells the centring below that this is its first
        // pass.
        view->settle_frames = 0;
        fitted_on_still_rect = stable;
      }
    }
  }
  if (view->centre_pending) {
    u32 counter_before = view->settle_frames;
    if (counter_before == 0) {
      s->snap_rulers = 1;
      s->pan[0] = s->pan[1] = 0;
      view->prev_rect_valid = 0;
    }
    u32 stable = ImageView_RectSettled(view, view->canvas_rect);
    view->settle_frames += 1;
    f32 left = s->ruler_bands[0], right = s->ruler_bands[1];
    // Both bands must have a width or neither. One set and the other still 0 means the widths are
    // half worked out, and centring on them would be lopsided.
    b32 rulers_ready = (left > 0 && right > 0) || (left <= 0 && right <= 0);
    // Centring ends on a still rect after the first pass, at once after a fit on a still rect, or
    // at the frame limit whatever the rulers say, so the image cannot stay hidden for good at this
    // stage.
    if ((counter_before != 0 && stable && rulers_ready) || (fitted_on_still_rect && rulers_ready) ||
        view->settle_frames >= IMAGE_VIEW_SETTLE_FRAMES) {
      s->pan[0] = s->pan[1] = 0;
      s->ruler_bands[4] = left;
      s->ruler_bands[5] = right;
      view->centre_pending = 0;
      view->prev_rect_valid = 0;
      s->frozen = 0;
    }
  }
}

b32 ImageView_SettleWantsFrame(const ImageView *view) {
  if (!view || (!view->fit_pending && !view->centre_pending)) return 0;
  f32 w = view->canvas_rect[2] - view->canvas_rect[0], h = view->canvas_rect[3] - view->canvas_rect[1];
  // Past the frame limit, a fit on a tiny canvas cannot succeed until the canvas grows, so it
  // stops asking for frames instead of redrawing endlessly.
  return view->centre_pending || view->settle_frames < IMAGE_VIEW_SETTLE_FRAMES || (w > 8 && h > 8);
}

////////////////////////////////
// Content layout

static Rect2F32 App_ImageAreaRect(Rect2F32 r6, f32 s, f32 d, f32 left, f32 right) {
  // With s 16, d 20 and left 30, the image area starts 38 pixels in from the left and 28 down from
  // the top.
  return Rect2F32{r6.x0 + s / 2 + left, r6.y0 + s / 2 + d, r6.x1 - s / 2 - right, r6.y1 - s / 2 - d};
}

// Stacks a and b from the top and d and c from the bottom, gives the body what remains, and takes
// e + 10 off its right for the viewport. A window 800 high with a 30, b 40, c 20 and d 25 has its
// body from y 71 to 754. Nothing stops the bands from overlapping in a very low window.
void App_ContentLayout(Rect2F32 out[App_ContentRect_COUNT], Rect2F32 window, f32 font_size, f32 ppi, f32 dt, f32 a,
                       f32 b, f32 c, f32 d, f32 e) {
  Rect2F32 r = {window.x0 + 1, window.y0 + 1, window.x1 - 1, window.y1 - 1};
  f32 s = font_size;
  f32 band = UI_RulerBandWidth(s);
  Rect2F32 r1 = {r.x0, r.y0, r.x1, r.y0 + a};
  Rect2F32 r2 = {r.x0, r1.y1, r.x1, r1.y1 + b};
  Rect2F32 r5 = {r.x0, r.y1 - d, r.x1, r.y1};
  Rect2F32 r3 = {r.x0, r5.y0 - c, r.x1, r5.y0};
  Rect2F32 r4 = {r.x0, r2.y1, r.x1, r3.y0};
  Rect2F32 r6 = {r4.x0, r4.y0, r4.x1 - (e + 10), r4.y1};
  ImageViewState *view = app_state ? ImageView_Current() : 0;
  // The widths stored in the view are used for the first placement, or the default band while
  // there are none.
  f32 left = view && view->ruler_bands[0] > 0 ? view->ruler_bands[0] : band;
  f32 right = view && view->ruler_bands[1] > 0 ? view->ruler_bands[1] : band;
  Rect2F32 r7 = App_ImageAreaRect(r6, s, band, left, right);
  out[App_ContentRect_TopBand] = r1;
  out[App_ContentRect_SecondBand] = r2;
  out[App_ContentRect_AboveBottom] = r3;
  out[App_ContentRect_Body] = r4;
  out[App_ContentRect_BottomBand] = r5;
  out[App_ContentRect_Viewport] = r6;
  out[App_ContentRect_Image] = r7;
  // Cleared on every layout, so a closed image does not leave the flag set from an earlier frame.
  if (app_state) app_state->view->ruler_bands_moving = 0;
  if (view && app_state->document->has_image && app_state->document->image_height >= 1) {
    view->layout_frame = (u32)app_state->frame_counter;
    view->viewport_rect[0] = r7.x0;
    view->viewport_rect[1] = r7.y0;
    view->viewport_rect[2] = r7.x1;
    view->viewport_rect[3] = r7.y1;
    view->image_size[0] = app_state->document->image_width;
    view->image_size[1] = app_state->document->image_height;
    // The bands ease towards the widths the labels need; the image area follows them.
    app_state->view->ruler_bands_moving =
        UI_BitmapInspectorRulerSizes(view, app_state->chrome->body_font, s, UI_RulerUnit_Centimetres,
                                     ppi > 0 ? ppi : 96, view->layout_frame, dt, 1, &left, &right);
    // The ruler call may have changed left and right, so the image area is built again and both
    // the output and the view's copy are replaced; otherwise they would hold the old widths.
    r7 = App_ImageAreaRect(r6, s, band, left, right);
    out[App_ContentRect_Image] = r7;
    view->viewport_rect[0] = r7.x0;
    view->viewport_rect[1] = r7.y0;
    view->viewport_rect[2] = r7.x1;
    view->viewport_rect[3] = r7.y1;
  }
}

GPU_Texture ImageView_PaletteViewTexture(void) {
  AppState *state = app_state;
  if (!state) return 0;
  GPU_Texture view = state->palette->palette_view_texture;
  GPU_Texture image = state->document->image_texture;
  if (!view || !image) return 0;
  // A palette texture made for an earlier image generation is refused, as is one whose size
  // differs, so the caller gets 0 rather than a picture that does not match the image.
  if (state->palette->palette_view_generation != state->document->image_generation) return 0;
  if (GPU_TextureSize(view) != GPU_TextureSize(image)) return 0;
  return view;
}
