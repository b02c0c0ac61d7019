// The composition guides and the navigator outlines, drawn by the custom draws of boxes that
// float over a viewport's canvas.
#include "apps/orlet/views/overlays.h"

#include <math.h>

#include "apps/orlet/app_state.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "apps/orlet/workspace/model/params.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_color/color_spaces.h"
#include "tw_draw/draw.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_bitmap_view.h"

// Draws the composition guides over the image and, in a navigator, outlines of what the other
// zoomable views show. App_ViewportOverlays hangs floating boxes on the canvas while the layout is
// built; the draw pass later calls their custom draws with the ImageView as user data, so zoom,
// pan and colours are read at draw time. The guides start from the image's rectangle on screen and
// go through the line and arc helpers, which put a shadow under each stroke. The flags and colours
// they read live in the view, where the toolbar's popups change them.
#define VIEW_PHI 1.618034f
// Handle length, as a share of the radius, at which a cubic Bezier closely follows a quarter
// circle; another sweep would need another value.
#define VIEW_BEZIER_K 0.5522848f

static const f32 view_nav_hues[8] = {0.02f, 0.1f, 0.18f, 0.33f, 0.5f, 0.62f, 0.75f, 0.88f};

Vec4F32 View_GuideColor(const f32 hsv[3]) {
  f32 rgb[3] = {};
  RGBFromHSV(rgb, hsv);
  return LinearFromSrgbColor(Vec4F32{rgb[0], rgb[1], rgb[2], 0.92f});
}

// Expects the linear colour that View_GuideColor returns, because 1.15 is compared with a sum of
// linear components. White sums to 3 and gets the black shadow, pure green sums to 1 and gets the
// white one.
Vec4F32 View_GuideShadow(Vec4F32 color) {
  if (color.x + color.y + color.z >= 1.15f) return LinearFromSrgbColor(Vec4F32{0, 0, 0, 0.7f});
  return LinearFromSrgbColor(Vec4F32{1, 1, 1, 0.75f});
}

void View_GuideLine(Vec2F32 p0, Vec2F32 p1, Vec4F32 color) {
  // The shadow is drawn first, so the coloured line lands on top where the two overlap.
  Vec4F32 shadow = View_GuideShadow(color);
  DR_Line(Vec2F32{p0.x + 1, p0.y + 1}, Vec2F32{p1.x + 1, p1.y + 1}, &shadow, 1.5f);
  DR_Line(p0, p1, &color, 1.0f);
}

void View_GuideLinesAt(Rect2F32 r, f32 t, Vec4F32 color) {
  t = Min(1.f, Max(0.f, t));
  f32 x = r.x0 + (r.x1 - r.x0) * t, y = r.y0 + (r.y1 - r.y0) * t;
  View_GuideLine(Vec2F32{x, r.y0}, Vec2F32{x, r.y1}, color);
  View_GuideLine(Vec2F32{r.x0, y}, Vec2F32{r.x1, y}, color);
}

// Takes the full short side where the long side leaves room for it, otherwise the full long side.
// A 200 by 100 rectangle gives 161.8 by 100, inset 19.1 on the left; 120 by 100 is too narrow for
// 161.8, so it gives 120 by 74.2. A square counts as landscape.
Rect2F32 View_GoldenRect(Rect2F32 r) {
  f32 w = r.x1 - r.x0, h = r.y1 - r.y0;
  f32 gw = 0, gh = 0;
  if (w < h) {
    if (w * VIEW_PHI <= h) gw = w, gh = w * VIEW_PHI;
    else gw = h / VIEW_PHI, gh = h;
  } else {
    if (h * VIEW_PHI > w) gw = w, gh = w / VIEW_PHI;
    else gw = h * VIEW_PHI, gh = h;
  }
  f32 left = r.x0 + (w - gw) / 2, bottom = r.y0 + (h - gh) / 2 + gh;
  return Rect2F32{left, bottom - gh, left + gw, bottom};
}

// Angles are in turns and a1 must be a quarter turn above a0, since the handles at p[1] and p[2]
// are sized for that sweep. The handles lie along the circle's tangents at both ends. For a centre
// of (s, s), radius s and 0.5 to 0.75, the arc runs from (0, s) to (s, 0).
void View_GuideArc(f32 origin_x, f32 base_y, f32 mirror_width, Vec2F32 m, f32 r, f32 a0, f32 a1, b32 mirrored,
                   Vec4F32 color) {
  f32 t0 = a0 * 2 * 3.14159265f, t1 = a1 * 2 * 3.14159265f;
  Vec2F32 p[4];
  p[0] = Vec2F32{m.x + r * cosf(t0), m.y + r * sinf(t0)};
  p[3] = Vec2F32{m.x + r * cosf(t1), m.y + r * sinf(t1)};
  p[1] = Vec2F32{p[0].x + VIEW_BEZIER_K * r * -sinf(t0), p[0].y + VIEW_BEZIER_K * r * cosf(t0)};
  p[2] = Vec2F32{p[3].x - VIEW_BEZIER_K * r * -sinf(t1), p[3].y - VIEW_BEZIER_K * r * cosf(t1)};
  // Spiral coordinates grow upwards from the golden rectangle's bottom-left corner.
  for (u32 i = 0; i < 4; i += 1) {
    // Mirroring happens before the move to the screen, within the golden rectangle's own width, so
    // the caller needs just one winding of the spiral.
    f32 x = mirrored ? mirror_width - p[i].x : p[i].x;
    p[i] = Vec2F32{origin_x + x, base_y - p[i].y};
  }
  Vec4F32 shadow = View_GuideShadow(color);
  Vec2F32 s[4];
  for (u32 i = 0; i < 4; i += 1) s[i] = Vec2F32{p[i].x + 1, p[i].y + 1};
  DR_CubicBezierLine(s[0], s[1], s[2], s[3], &shadow, 1.5f, 0.25f);
  DR_CubicBezierLine(p[0], p[1], p[2], p[3], &color, 1.0f, 0.25f);
}

// Cuts the largest square off the remaining rectangle again and again and draws a quarter arc in
// each. A golden rectangle of 161.8 by 100 gives radii 100, 61.8, 38.2, 23.6 and so on down to
// 3.4; the next would be below 3, so it returns 8.
u32 View_DrawGoldenSpiral(Rect2F32 r, u32 corner, Vec4F32 color) {
  f32 w = r.x1 - r.x0, h = r.y1 - r.y0;
  if (w < 8 || h < 8) return 0;
  Rect2F32 g = View_GoldenRect(r);
  f32 gw = g.x1 - g.x0, gh = g.y1 - g.y0;
  static const u32 directions[4] = {0, 3, 2, 1};
  // The first cut and the mirroring depend on both corner and orientation. Landscape with corner 0
  // starts with the left square, unmirrored; portrait starts with the top square, whose arc begins
  // at the top right, and mirrors it to the top left.
  u32 p = gw < gh ? 1 : 0;
  u32 d = 0;
  b32 mirrored = 0;
  switch (corner % 4) {
    case 0:
      d = directions[p], mirrored = p;
      break;
    case 1:
      d = directions[p], mirrored = 1 - p;
      break;
    case 2:
      d = directions[p + 2], mirrored = p;
      break;
    default:
      d = directions[p + 2], mirrored = 1 - p;
      break;
  }
  f32 ox = 0, oy = 0, rw = gw, rh = gh;
  u32 arcs = 0;
  for (u32 i = 0; i < 12; i += 1) {
    f32 s = Min(rw, rh);
    if (s < 3 || rw < 3 || rh < 3) break;
    Vec2F32 centre = {};
    f32 a0 = 0, a1 = 0;
    // Squares come off the left, bottom, right and top in turn. Each arc starts where the last one
    // ended: after the left square of 100 the arc ends at (100, 0), which is where the bottom arc
    // of radius 61.8 begins.
    switch (d % 4) {
      case 0:
        centre = Vec2F32{ox + s, oy + s}, a0 = 0.5f, a1 = 0.75f;
        ox += s, rw -= s;
        break;
      case 1:
        oy += s;
        centre = Vec2F32{ox, oy}, a0 = -0.25f, a1 = 0;
        rh -= s;
        break;
      case 2:
        centre = Vec2F32{ox + rw - s, oy}, a0 = 0, a1 = 0.25f;
        rw -= s;
        break;
      default:
        centre = Vec2F32{ox + rw, oy + rh - s}, a0 = 0.25f, a1 = 0.5f;
        rh -= s;
        break;
    }
    View_GuideArc(g.x0, g.y1, gw, centre, s, a0, a1, mirrored, color);
    arcs += 1;
    d += 1;
  }
  return arcs;
}

// White guides on a view whose toolbar has not been shown yet.
static void View_GuideColoursInit(ImageView *view) {
  // Only the value component is set, so the guides are white as long as saturation is 0. The
  // toolbar tests the same flag, so whichever runs first does the setup and later picks are kept.
  if (view->guide_colours_set) return;
  view->grid_colour[2] = view->thirds_colour[2] = view->golden_colour[2] = 1.0f;
  view->guide_colours_set = 1;
}

void View_DrawCompositionGuides(UI_Box *box, void *user) {
  (void)box;
  AppState *state = app_state;
  ImageView *view = (ImageView *)user;
  if (!state || !view || !state->document->has_image || !(view->state.zoom > 0)) return;
  if (!view->grid_shown && !view->thirds_shown && !view->golden_shown) return;
  View_GuideColoursInit(view);
  i32 w = Max(state->document->image_width, 1), h = Max(state->document->image_height, 1);
  Rect2F32 canvas = {view->canvas_rect[0], view->canvas_rect[1], view->canvas_rect[2], view->canvas_rect[3]};
  Rect2F32 r = {};
  UI_BitmapScreenRect(&r, view->state.pan[0], view->state.pan[1], view->state.zoom, canvas, w, h);
  if (r.x1 - r.x0 < 4 || r.y1 - r.y0 < 4) return;
  if (view->grid_shown) {
    // Same reading of the count as in the grid popup. With 4 divisions k runs from 1 to 3, giving
    // lines at 1/4, 1/2 and 3/4 and none on the image's edges.
    u32 n = view->grid_divisions < 2 ? 4 : Min(view->grid_divisions, 16u);
    Vec4F32 color = View_GuideColor(view->grid_colour);
    for (u32 k = 1; k < n; k += 1) View_GuideLinesAt(r, (f32)k / (f32)n, color);
  }
  if (view->thirds_shown) {
    Vec4F32 color = View_GuideColor(view->thirds_colour);
    View_GuideLinesAt(r, 1.0f / 3.0f, color);
    View_GuideLinesAt(r, 2.0f / 3.0f, color);
  }
  if (view->golden_shown) View_DrawGoldenSpiral(r, view->golden_corner, View_GuideColor(view->golden_colour));
}

// 32-bit FNV-1a: the byte is mixed in before the multiplication, and the product wraps at 32 bits.
static u32 View_Fnv1a32(Str8 text) {
  u32 hash = 0x811c9dc5u;
  for (u64 i = 0; i < text.size; i += 1) {
    hash ^= text.str[i];
    hash *= 16777619u;
  }
  return hash;
}

// Without an id the low three bits of the index alone pick the hue, so eight consecutive views get
// eight different ones: index 0 gives entry 4, hue 0.5, and index 8 repeats it.
f32 ImageView_NavDefaultHue(Str8 widget_id, u32 index) {
  u32 h = widget_id.size ? View_Fnv1a32(widget_id) : ((index + 1) ^ 0x811c9dc5u);
  return view_nav_hues[h % 8];
}

void ImageView_NavColor(ImageView *view, u32 index) {
  AppState *state = app_state;
  if (!view) return;
  Str8 name = Str8Make((u8 *)view->name, view->name_len);
  Str8 prefix = Str8Lit("###ImageView_");
  WorkspaceWidget *widget = 0;
  // The name must be longer than the prefix, so a view called just "###ImageView" finds no widget
  // and is coloured by its index.
  if (state && state->workspaces->workspace && name.size > prefix.size &&
      Str8Match(Str8Prefix(name, prefix.size), prefix, 0)) {
    Str8 id = Str8Skip(name, prefix.size);
    for (WorkspacePane *pane = state->workspaces->workspace->first_pane; pane && !widget; pane = pane->next) {
      for (WorkspaceWidget *w = pane->first_widget; w; w = w->next) {
        if (Str8Match(w->name, id, 0)) {
          widget = w;
          break;
        }
      }
    }
  }
  Str8 id = widget ? widget->name : Str8{};
  f32 hue = ImageView_NavDefaultHue(id, index);
  if (!widget) {
    view->nav_colour[0] = hue, view->nav_colour[1] = 0.72f, view->nav_colour[2] = 0.92f;
  } else {
    view->nav_colour[0] = Params_GetUnitF32(widget->params, Str8Lit("nav_hue"), hue);
    view->nav_colour[1] = Params_GetUnitF32(widget->params, Str8Lit("nav_sat"), 0.72f);
    view->nav_colour[2] = Params_GetUnitF32(widget->params, Str8Lit("nav_val"), 0.92f);
  }
  view->nav_colour_valid = 1;
}

void View_DrawNavigator(UI_Box *box, void *user) {
  AppState *state = app_state;
  ImageView *v = (ImageView *)user;
  if (!state || !box || !v || !(v->state.zoom > 0)) return;
  f32 font_size = box->font_size > 0 ? box->font_size : UI_TopFontSize();
  f32 t = Max(1.0f, 0.12f * font_size);
  // The canvas the overlay floats over: the layout sizes a floating child before its parent
  // gives way to the toolbar, so the parent's rectangle is the one to trust.
  Rect2F32 b = (box->parent && !UI_BoxIsNil(box->parent)) ? box->parent->rect : box->rect;
  Vec2F32 q = {(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2};
  u32 frame = (u32)state->frame_counter;
  for (u32 i = 0; i < state->view->view_count && i < IMAGE_VIEW_MAX; i += 1) {
    ImageView *u = &state->view->views[i];
    // At frame 100 a view stamped 99 or 100 still counts and one stamped 98 is taken as gone.
    if (u == v || !u->zoomable || !(u->state.zoom > 0) || u->drawn_frame + 1 < frame) continue;
    const f32 *c = u->canvas_rect;
    if (c[2] - c[0] < 1 || c[3] - c[1] < 1) continue;
    Vec2F32 centre = {(c[0] + c[2]) / 2, (c[1] + c[3]) / 2};
    // u's visible region in centred image coordinates, then in v's screen.
    f32 corners[2][2] = {{c[0], c[1]}, {c[2], c[3]}};
    f32 out[2][2];
    for (u32 k = 0; k < 2; k += 1) {
      // Pan is the image position at the canvas centre. With a canvas 400 wide, zoom 2 and pan 10,
      // u shows -90 to 110; in a navigator at zoom 0.5 and pan 0 that is 45 left to 55 right of q.
      f32 ix = (corners[k][0] - centre.x) / u->state.zoom + u->state.pan[0];
      f32 iy = (corners[k][1] - centre.y) / u->state.zoom + u->state.pan[1];
      out[k][0] = Min(b.x1, Max(b.x0, (ix - v->state.pan[0]) * v->state.zoom + q.x));
      out[k][1] = Min(b.y1, Max(b.y0, (iy - v->state.pan[1]) * v->state.zoom + q.y));
    }
    Rect2F32 rect = {out[0][0], out[0][1], out[1][0], out[1][1]};
    // A region wholly outside the navigator has both corners clamped to the same edge, so it has
    // no width or height left and is dropped here.
    if (rect.x1 - rect.x0 < 1 || rect.y1 - rect.y0 < 1) continue;
    ImageView_NavColor(u, i);
    f32 rgb[3] = {};
    RGBFromHSV(rgb, u->nav_colour);
    Vec4F32 color = LinearFromSrgbColor(Vec4F32{rgb[0], rgb[1], rgb[2], 0.92f});
    DR_Rect(&rect, &color, 0, t, 1.0f);
  }
}

// A box over the whole canvas, made its first child: the draw pass paints the first of
// overlapping siblings on top, so it lies over the image boxes the view built before it. Floating
// on both axes and not clickable, its place among the children changes neither layout nor input.
static void App_OverlayBox(UI_Box *canvas, Str8 key, UI_BoxCustomDrawFn *draw, ImageView *view) {
  UI_PushParent(canvas);
  UI_SetNextFixedX(0);
  UI_SetNextFixedY(0);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Box *box = UI_BoxFromString(UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY, key);
  box->custom_draw = draw;
  // The draw pass gets this pointer, so the view must stay in place until then.
  box->custom_draw_user = view;
  box->custom_draw_order = 0;
  UI_PopParent();
  // The new box was appended last; it is unlinked and put in front. The nil box ends the list in
  // place of null, and the checks keep its links from being written.
  if (canvas->first != box) {
    box->prev->next = box->next;
    if (!UI_BoxIsNil(box->next)) box->next->prev = box->prev;
    if (canvas->last == box) canvas->last = box->prev;
    box->prev = &UI_NilBox;
    box->next = canvas->first;
    canvas->first->prev = box;
    canvas->first = box;
  }
}

void App_ViewportOverlays(UI_Box *canvas, ImageView *view, b32 navigator) {
  if (!canvas || UI_BoxIsNil(canvas) || !view) return;
  // Each call moves its box to the front, so the navigator's outlines, built second, lie above the
  // guides.
  App_OverlayBox(canvas, Str8Lit("##oa_vp_guides_overlay"), View_DrawCompositionGuides, view);
  if (navigator) App_OverlayBox(canvas, Str8Lit("##oa_vp_nav_overlay"), View_DrawNavigator, view);
}
