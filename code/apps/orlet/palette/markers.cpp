// The palette location markers and the strip hover that shows them.
#include "apps/orlet/palette/markers.h"

#include <math.h>

#include "apps/orlet/palette/strip.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/views/view_state.h"
#include "tw_draw/draw.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_bitmap_view.h"

// Shows where the palette's colours sit in the image while the pointer is over the palette strip.
// App_UpdatePaletteHover hit-tests the strip and leaves its answer in markers_shown and
// highlighted; App_DrawPaletteMarkersOverViews reads both and has View_DrawPaletteMarkers draw the
// squares over each view drawn this frame. The hover step has to run before the drawing for the
// markers to follow the current pointer position.
static Rect2F32 App_Square(f32 cx, f32 cy, f32 h) { return Rect2F32{cx - h, cy - h, cx + h, cy + h}; }

void View_DrawPaletteMarkers(const ImageViewState *view, Rect2F32 r) {
  AppState *state = app_state;
  // The negated test turns away a NaN zoom as well as zero and negative ones.
  if (!state || !view || !(view->zoom > 0)) return;
  i32 w = state->document->image_width, h = state->document->image_height;
  if (w < 1 || h < 1 || !(r.x1 > r.x0) || !(r.y1 > r.y0)) return;
  Rect2F32 image = {};
  UI_BitmapScreenRect(&image, view->pan[0], view->pan[1], view->zoom, r, w, h);
  Rect2F32 visible = {Max(image.x0, r.x0), Max(image.y0, r.y0), Min(image.x1, r.x1), Min(image.y1, r.y1)};
  if (!(visible.x1 > visible.x0) || !(visible.y1 > visible.y0)) return;
  Rect2F32 frames[APP_PALETTE_MAX], fills[APP_PALETTE_MAX];
  Vec4F32 colours[APP_PALETTE_MAX];
  u32 n = 0;
  u64 count = Min(state->palette->marker_count, (u64)APP_PALETTE_MAX);
  f32 mid_x = (r.x0 + r.x1) / 2, mid_y = (r.y0 + r.y1) / 2;
  for (u64 i = 0; i < count; i += 1) {
    // Positions are checked against the current image's size, so a marker beyond its edges is
    // skipped.
    if (state->palette->marker_x[i] >= (u32)w || state->palette->marker_y[i] >= (u32)h) continue;
    // Maps the pixel's centre to the screen, with pan counted in image pixels from the image's
    // middle. With w 100, pan 0, zoom 2 and r from 0 to 400, marker x 50 lands at 0.5 * 2 + 200 =
    // 201.
    f32 sx = ((f32)state->palette->marker_x[i] + 0.5f - (f32)w / 2 - view->pan[0]) * view->zoom + mid_x;
    f32 sy = ((f32)state->palette->marker_y[i] + 0.5f - (f32)h / 2 - view->pan[1]) * view->zoom + mid_y;
    f32 cx = roundf(sx), cy = roundf(sy);
    b32 highlighted = state->palette->highlighted == (i64)i;
    Rect2F32 frame = App_Square(cx, cy, highlighted ? APP_MARKER_HIGHLIGHT_HALF : APP_MARKER_HALF);
    // A marker whose frame lies wholly outside the visible image is not drawn.
    if (Min(frame.x1, visible.x1) <= Max(frame.x0, visible.x0) ||
        Min(frame.y1, visible.y1) <= Max(frame.y0, visible.y0))
      continue;
    // Kept markers are packed from the front, so n never passes count and the arrays cannot
    // overflow.
    frames[n] = frame;
    fills[n] = App_Square(cx, cy, highlighted ? APP_MARKER_HIGHLIGHT_FILL_HALF : APP_MARKER_FILL_HALF);
    colours[n] = state->palette->marker_colors[i];
    n += 1;
  }
  DR_PushClip(r);
  // All frames go down before any fill, so where markers overlap no frame hides a neighbour's
  // colour.
  for (u32 i = 0; i < n; i += 1) DR_RectWhiteClipped(&frames[i], &r, 0, 0);
  for (u32 i = 0; i < n; i += 1) DR_Rect(&fills[i], &colours[i], 0, 0, 0);
  DR_PopClip();
}

void App_UpdatePaletteHover(b32 title_bar_claims_pointer) {
  AppState *state = app_state;
  if (!state) return;
  // Both are reset before the early returns, so leaving the strip or losing the image also clears
  // the last hover; -1 matches no marker index.
  state->palette->markers_shown = 0;
  state->palette->highlighted = -1;
  UI_State *ui = UI_StateGet();
  if (!ui || state->palette->marker_count == 0 || !state->document->has_image || title_bar_claims_pointer) return;
  // Hit tests as the strip's own signals make them: a modal or a menu over the strip takes the
  // pointer from it.
  UI_Box *strip = UI_BoxFromKeyLookup(App_PaletteStripKey());
  if (UI_BoxIsNil(strip) || !UI_BoxHitTest(strip, ui->mouse)) return;
  // The strip's first child holds the swatches, and a swatch's place among its siblings is taken
  // as its marker index.
  UI_Box *stack = strip->first;
  if (UI_BoxIsNil(stack) || !UI_BoxHitTest(stack, ui->mouse)) return;
  // Set before the swatch search: with the pointer on the stack but on no swatch, all markers show
  // and none is highlighted.
  state->palette->markers_shown = 1;
  u64 index = 0;
  for (UI_Box *swatch = stack->first; !UI_BoxIsNil(swatch) && index < state->palette->marker_count;
       swatch = swatch->next, index += 1) {
    if (UI_BoxHitTest(swatch, ui->mouse)) {
      state->palette->highlighted = (i64)index;
      break;
    }
  }
}

void App_DrawPaletteMarkersOverViews(void) {
  AppState *state = app_state;
  if (!state || !state->palette->markers_shown || !state->document->has_image || state->palette->marker_count == 0)
    return;
  u32 frame = (u32)state->frame_counter;
  b32 drawn = 0;
  for (u32 i = 0; i < state->view->view_count && i < IMAGE_VIEW_MAX; i += 1) {
    ImageView *view = &state->view->views[i];
    // A view not drawn this frame is passed over, as its canvas_rect may be out of date.
    if (view->drawn_frame != frame) continue;
    const f32 *c = view->canvas_rect;
    View_DrawPaletteMarkers(&view->state, Rect2F32{c[0], c[1], c[2], c[3]});
    // Set even if no marker was visible in that view, so the fallback below runs only when no view
    // was drawn at all.
    drawn = 1;
  }
  if (!drawn) {
    // Without a drawn view, the current view's pan and zoom are applied to the window's whole
    // image area.
    const f32 *a = state->chrome->image_area;
    View_DrawPaletteMarkers(ImageView_Current(), Rect2F32{a[0], a[1], a[2], a[3]});
  }
}
