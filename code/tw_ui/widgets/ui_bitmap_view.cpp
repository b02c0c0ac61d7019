// The bitmap view: canvas with drag, wheel zoom and fit requests, the image boxes over it, the
// checkerboard and step grid under them, and the shared image geometry.
#include "tw_ui/widgets/ui_bitmap_view.h"

#include <math.h>

#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"

// Turns an ImageViewState into a zoomable picture and paints the checkerboard and grid behind it.
// UI_BitmapView settles the image size, applies fit requests, turns drag and wheel input into a
// new pan and zoom, places the image boxes and writes the result back to the state. The custom
// draw callbacks paint later from that state and from frame-arena parameters. Both halves place
// things through UI_BitmapScreenRect, so picture, grid and pointer positions agree on one snapped
// rectangle.
u32 ui_bitmap_pixelated_next;

////////////////////////////////
// Geometry

static f32 UI_BmpRound(f32 v) { return roundf(v); }  // halves away from zero

// The pan is the centred image point shown at the viewport centre, hence the subtraction before
// scaling. A 5 x 3 image at zoom 1 without pan in a 100 x 100 viewport spans 47.5..52.5 by
// 48.5..51.5 and becomes 48..53 by 49..52.
Rect2F32 *UI_BitmapScreenRect(Rect2F32 *out, f32 pan_x, f32 pan_y, f32 zoom, Rect2F32 viewport, i32 width, i32 height) {
  f32 hx = width * 0.5f, hy = height * 0.5f;
  f32 cx = (viewport.x0 + viewport.x1) * 0.5f, cy = (viewport.y0 + viewport.y1) * 0.5f;
  Rect2F32 r = {(-hx - pan_x) * zoom + cx, (-hy - pan_y) * zoom + cy, (hx - pan_x) * zoom + cx, (hy - pan_y) * zoom + cy};
  if (width >= 1 && height >= 1 && zoom > 0) {
    // Whole-pixel size first, then the position, so that the size never wobbles with the pan.
    f32 w = Max(1.f, UI_BmpRound(r.x1 - r.x0));
    f32 h = Max(1.f, UI_BmpRound(r.y1 - r.y0));
    f32 x0 = UI_BmpRound((r.x0 + r.x1) * 0.5f - w * 0.5f);
    f32 y0 = UI_BmpRound((r.y0 + r.y1) * 0.5f - h * 0.5f);
    r = Rect2F32{x0, y0, x0 + w, y0 + h};
  }
  *out = r;
  return out;
}

// Interpolates within the snapped rectangle, so the answer matches what is drawn. Because the far
// edges count as inside, a point on the right edge yields x equal to width; code that turns the
// result into a pixel index has to clamp it.
Vec2F32 UI_BitmapPixelFromScreen(f32 pan_x, f32 pan_y, f32 zoom, Rect2F32 viewport, i32 width, i32 height, Vec2F32 point) {
  Vec2F32 result = {-1, -1};
  if (width <= 0 || height <= 0 || zoom <= 0) return result;
  Rect2F32 r;
  UI_BitmapScreenRect(&r, pan_x, pan_y, zoom, viewport, width, height);
  if (r.x1 - r.x0 <= 0 || r.y1 - r.y0 <= 0) return result;
  if (point.x < r.x0 || point.x > r.x1 || point.y < r.y0 || point.y > r.y1) return result;
  result.x = (point.x - r.x0) / (r.x1 - r.x0) * width;
  result.y = (point.y - r.y0) / (r.y1 - r.y0) * height;
  return result;
}

Vec2F32 ImageView_ImageToScreen(f32 pan_x, f32 pan_y, f32 zoom, Rect2F32 viewport, i32 width, i32 height, Vec2F32 image_point) {
  Rect2F32 r;
  UI_BitmapScreenRect(&r, pan_x, pan_y, zoom, viewport, width, height);
  Vec2F32 s = {r.x0, r.y0};
  // An axis without size keeps the rectangle's near edge, which avoids a division by zero.
  if (width > 0) s.x = r.x0 + (image_point.x + width * 0.5f) / width * (r.x1 - r.x0);
  if (height > 0) s.y = r.y0 + (image_point.y + height * 0.5f) / height * (r.y1 - r.y0);
  return s;
}

static Rect2F32 UI_BmpIntersect(Rect2F32 a, Rect2F32 b) {
  return Rect2F32{Max(a.x0, b.x0), Max(a.y0, b.y0), Min(a.x1, b.x1), Min(a.y1, b.y1)};
}

void ImageView_DrawPixelGrid(UI_Box *canvas, Rect2F32 viewport, Rect2F32 visible, const ImageViewState *state, f32 step, f32 line_width,
                             Vec4F32 color, f32 edge_softness) {
  if (!(step > 0) || !(state->zoom > 0)) return;
  f32 px = state->pan[0], py = state->pan[1], zoom = state->zoom;
  i32 size[2] = {state->image_size[0], state->image_size[1]};
  Rect2F32 r;
  UI_BitmapScreenRect(&r, px, py, zoom, viewport, size[0], size[1]);
  Vec2F32 a = ImageView_ImageToScreen(px, py, zoom, viewport, size[0], size[1], Vec2F32{visible.x0, visible.y0});
  Vec2F32 b = ImageView_ImageToScreen(px, py, zoom, viewport, size[0], size[1], Vec2F32{visible.x1, visible.y1});
  f32 t = Max(1.f, UI_BmpRound(line_width));
  i64 ti = (i64)t;
  for (u32 axis = 0; axis < 2; axis += 1) {
    f32 start = axis == 0 ? visible.x0 : visible.y0;
    f32 end = axis == 0 ? visible.x1 : visible.y1;
    f32 span = end - start;
    f32 s = step;
    // At most about 128 lines per axis, however far the image is zoomed out.
    if (span > 0 && span > 128 * step) s = span / 128;
    f32 near_edge = axis == 0 ? r.x0 : r.y0;
    f32 extent = axis == 0 ? r.x1 - r.x0 : r.y1 - r.y0;
    i64 n = size[axis];
    // fmodf keeps the sign of start, so lines stay on multiples of s from the image centre: with s
    // = 4, a start of -7 gives -4 and a start of 7 gives 4.
    f32 first = start - fmodf(start, s);
    for (u32 i = 0;; i += 1) {
      f32 p = first + i * s;
      if (!(p <= end + 0.001f) || i > 1024) break;
      f32 line;
      if (n > 0) {
        // The centred position becomes a boundary index from 0 to n, then a whole screen offset.
        // With 3 image pixels across 10 screen pixels, boundary 1 gives (2 + 10) / 3 = 4.
        i64 k = (i64)UI_BmpRound(p + n * 0.5f);
        k = Min(Max(k, (i64)0), n);
        i64 e = (i64)Max(1.f, UI_BmpRound(extent));
        // ceil(k e / n) in integers: the snapped boundary of pixel k.
        i64 o = k == 0 ? 0 : k == n ? e : (n - 1 + k * e) / n;
        line = near_edge + (f32)o;
      } else {
        Vec2F32 q = ImageView_ImageToScreen(px, py, zoom, viewport, size[0], size[1], Vec2F32{p, p});
        line = axis == 0 ? q.x : q.y;
      }
      // An even thickness straddles the boundary and an odd one ends on it, which keeps the edges
      // on whole pixels: at 40, t = 2 covers 39..41 and t = 1 covers 39..40.
      f32 l0 = (ti % 2 == 0) ? line - t * 0.5f : line - t;
      f32 l1 = (ti % 2 == 0) ? line + t * 0.5f : line;
      Rect2F32 rect = axis == 0 ? Rect2F32{l0, a.y, l1, b.y} : Rect2F32{a.x, l0, b.x, l1};
      rect = UI_BmpIntersect(rect, canvas->rect);
      if (rect.x1 <= rect.x0 || rect.y1 <= rect.y0) continue;
      DR_Rect(&rect, &color, 0, 0, edge_softness);
    }
  }
}

f32 UI_BitmapWheelZoom(f32 zoom, f32 f, f32 min_zoom, f32 max_zoom) {
  // Zoom 1 with f = -1 gives 1.1, with f = 1 it gives 0.9. A large positive f can bring the result
  // to zero or below, which the lower limit catches.
  f32 z = zoom - f * zoom / 10;
  f32 lo = min_zoom, hi = max_zoom;
  if (!(hi > lo)) lo = 0.5f, hi = 256;
  return z < lo ? lo : Min(hi, z);
}

// Rounds the cell's width in image pixels up to 1, 2, 5 or 10 times a power of ten. With c0 = 16,
// zoom 1 gives x = 16, p = 10, m = 1.6 and a step of 20; zoom 4 gives x = 4, p = 1 and a step of
// 5.
f32 UI_BitmapGridStep(f32 c0, f32 zoom) {
  f32 x = zoom > 0 ? c0 / zoom : 0;
  if (!(x > 0)) return 1;
  f32 p = powf(10, floorf(log10f(x)));
  f32 m = x / p;
  return p * (m > 5 ? 10 : m > 2 ? 5 : m > 1 ? 2 : 1);
}

////////////////////////////////
// Image boxes

void UI_ImageBoxDraw(UI_Box *box, void *user) {
  UI_ImageBoxParams *p = (UI_ImageBoxParams *)user;
  if (!p) return;
  if (!p->texture) {
    Vec4F32 clear = {0, 0, 0, 0};
    DR_RectInstance *inst = DR_Rect(&box->rect, &clear, 0, 0, 0);
    if (inst) MemoryCopy(inst->corner_radii, box->corner_radii, sizeof(inst->corner_radii));
    return;
  }
  DR_PushMode(p->smooth);
  Rect2F32 src = {p->src[0], p->src[1], p->src[2], p->src[3]};
  DR_RectInstance *inst = DR_Image(&box->rect, &src, p->texture, &p->tint, 0, 0, 0);
  if (inst) {
    // -2 samples by the batch mode (linear in mode 1), -3 always nearest.
    inst->edge_softness = p->pixelated ? -3.f : -2.f;
    MemoryCopy(inst->corner_radii, box->corner_radii, sizeof(inst->corner_radii));
  }
  DR_PopMode();
  if (p->blur > 0.01f) {
    // Narrows the blur to the part of the box inside its clipping ancestors; the loop walks the
    // whole parent chain because nested clips add up.
    Rect2F32 r = box->rect;
    for (UI_Box *a = box->parent; !UI_BoxIsNil(a); a = a->parent) {
      if (a->flags & UI_BoxFlag_Clip) r = UI_BmpIntersect(r, a->rect);
    }
    GPU_BlurParams *blur = DR_Blur(&r, p->blur, 0);
    if (blur) MemoryCopy(blur->corner_radii, box->corner_radii, sizeof(blur->corner_radii));
  }
}

UI_Signal *UI_ImageBox(UI_Signal *out, GPU_Texture texture, u32 smooth, const f32 src[4], Vec4F32 tint, f32 blur, Str8 string) {
  UI_Box *box = UI_BoxFromString(0, string);
  // The parameters live on the frame arena because the draw callback reads them after this
  // function has returned.
  UI_ImageBoxParams *p = PushArray(UI_FrameArena(), UI_ImageBoxParams, 1);
  p->texture = texture;
  p->smooth = smooth;
  MemoryCopy(p->src, src, sizeof(p->src));
  p->tint = tint;
  p->blur = blur;
  p->pixelated = ui_bitmap_pixelated_next;
  ui_bitmap_pixelated_next = 0;
  box->custom_draw = UI_ImageBoxDraw;
  box->custom_draw_user = p;
  box->custom_draw_order = 0;
  *out = UI_SignalFromBox(box);
  return out;
}

////////////////////////////////
// Canvas

void UI_BitmapCanvasDraw(UI_Box *box, void *user) {
  ImageViewState *state = (ImageViewState *)user;
  if (!state) return;
  i32 w = state->image_size[0], h = state->image_size[1];
  f32 zoom = state->zoom;
  if (w < 1 || h < 1 || !(zoom > 0)) return;
  f32 px = state->pan[0], py = state->pan[1];
  Rect2F32 canvas = box->rect;
  f32 ccx = (canvas.x0 + canvas.x1) * 0.5f, ccy = (canvas.y0 + canvas.y1) * 0.5f;
  f32 hw = w * 0.5f, hh = h * 0.5f;
  // The canvas in centred image coordinates, cut to the image. With the image panned out of view
  // the rectangle comes out inverted, which the emptiness tests below reject.
  Rect2F32 vis = {Max(-hw, (canvas.x0 - ccx) / zoom + px), Max(-hh, (canvas.y0 - ccy) / zoom + py),
                  Min(hw, (canvas.x1 - ccx) / zoom + px), Min(hh, (canvas.y1 - ccy) / zoom + py)};

  f32 c0 = state->checker_cell_size;
  if (!(c0 > 0)) c0 = box->font_size;
  if (!(c0 > 0)) c0 = 16;
  Vec2F32 a = ImageView_ImageToScreen(px, py, zoom, canvas, w, h, Vec2F32{vis.x0, vis.y0});
  Vec2F32 b = ImageView_ImageToScreen(px, py, zoom, canvas, w, h, Vec2F32{vis.x1, vis.y1});
  Rect2F32 extent = UI_BmpIntersect(Rect2F32{a.x, a.y, b.x, b.y}, canvas);
  // Visible extent in screen pixels, used to budget the cells. For 1920 x 1080 and 16-pixel cells
  // the count is 120 * 67.5 = 8100, so the size doubles once to 32, where 60 * 33.75 = 2025 fits.
  f32 ew = Max(0.f, extent.x1 - extent.x0), eh = Max(0.f, extent.y1 - extent.y0);
  // Doubling keeps a huge zoomed-out image at about 2048 cells.
  f32 c = c0;
  while ((Max(1.f, eh) / c) * (Max(1.f, ew) / c) > 2048 && c < 256) c *= 2;
  f32 cell = c / zoom;
  f32 g = UI_BitmapGridStep(c0, zoom);

  if (state->checkerboard) {
    UI_PushTags(Str8Lit("weak"));
    Vec4F32 base = UI_ColorFromTagString(Str8Lit("border"));
    Vec4F32 alt = UI_ColorFromTagString(Str8Lit("background"));
    UI_PopTags();
    Rect2F32 k;
    UI_BitmapScreenRect(&k, px, py, zoom, canvas, w, h);
    k = UI_BmpIntersect(k, canvas);
    if (k.x1 > k.x0 && k.y1 > k.y0) {
      DR_PushClip(k);
      DR_Rect(&k, &base, 0, 0, 0);
      // Steps back to a cell boundary counted from the image's left edge. With hw = 100, vis.x0 =
      // -30 and a cell of 16, 70 mod 16 is 6, so the row starts at -36, four whole cells from the
      // edge.
      f32 x_first = vis.x0 - fmodf(vis.x0 + hw, cell);
      f32 y_first = vis.y0 - fmodf(vis.y0 + hh, cell);
      for (u32 j = 0;; j += 1) {
        f32 y = y_first + j * cell;
        if (!(y < vis.y1)) break;
        for (u32 i = 0;; i += 1) {
          f32 x = x_first + i * cell;
          if (!(x < vis.x1)) break;
          // The cell at the image's top-left corner is a base cell.
          i64 parity = (i64)floorf((x + hw) / cell) + (i64)floorf((y + hh) / cell);
          if ((parity & 1) == 0) continue;
          Vec2F32 p0 = ImageView_ImageToScreen(px, py, zoom, canvas, w, h, Vec2F32{x, y});
          Vec2F32 p1 = ImageView_ImageToScreen(px, py, zoom, canvas, w, h, Vec2F32{x + cell, y + cell});
          Rect2F32 r = {p0.x, p0.y, p1.x, p1.y};
          if (r.x1 <= r.x0 || r.y1 <= r.y0) continue;
          DR_Rect(&r, &alt, 0, 0, 0);
        }
      }
      DR_PopClip();
    }
  }

  if (state->grid) {
    f32 lw = Max(1.f, 0.08f * box->font_size);
    UI_PushTags(Str8Lit("weak"));
    Vec4F32 color = UI_ColorFromTagString(Str8Lit("text"));
    UI_PopTags();
    // The major lines, five minor steps apart, go on top. At a font size of 16 lw is 1.28, which
    // the grid draw rounds to 1 pixel, and the major width of 1.92 rounds to 2.
    ImageView_DrawPixelGrid(box, canvas, vis, state, g, lw, color, 0.25f);
    ImageView_DrawPixelGrid(box, canvas, vis, state, 5 * g, 1.5f * lw, color, 0.55f);
  }
}

static void UI_BmpChild(Rect2F32 rect, GPU_Texture texture, u32 smooth, const f32 src[4], Str8 name, const char *suffix) {
  if (smooth != 1) ui_bitmap_pixelated_next = 1;
  UI_PushFlags(UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY);
  // UI_PushRect fills four stacks, so the four fixed pops below have to match it, or later boxes
  // would inherit this position.
  UI_PushRect(rect);
  UI_Signal ignored = {};
  UI_ImageBoxF(&ignored, texture, smooth, src, Vec4F32{1, 1, 1, 1}, 0.f, "%S###%s", name, suffix);
  UI_PopFixedX();
  UI_PopFixedY();
  UI_PopFixedWidth();
  UI_PopFixedHeight();
  UI_PopFlags();
}

static void UI_BmpTextureSize(GPU_Texture texture, i32 *w, i32 *h) {
  // The size comes packed, width in the low 32 bits and height in the high ones. No texture reads
  // as 0 x 0.
  u64 size = texture ? GPU_TextureSize(texture) : 0;
  *w = (i32)(u32)size;
  *h = (i32)(u32)(size >> 32);
}

// The state is both input and output and must stay alive until the frame is drawn, because the
// canvas draw keeps a pointer to it. A null state builds no box and returns a zeroed signal.
UI_Signal *UI_BitmapView(UI_Signal *out, GPU_Texture texture, ImageViewState *state, Str8 name) {
  UI_State *ui = UI_S();
  *out = UI_Signal{};
  if (!state) return out;

  // 1. Effective image size.
  i32 tex_w, tex_h;
  UI_BmpTextureSize(texture, &tex_w, &tex_h);
  i32 w = tex_w, h = tex_h;
  if (state->override_size[0] > 0 && state->override_size[1] > 0) w = state->override_size[0], h = state->override_size[1];
  state->image_size[0] = w;
  state->image_size[1] = h;

  // 2. The canvas.
  b32 input = !state->input_off;
  UI_BoxFlags flags = UI_BoxFlag_Clip | UI_BoxFlag_DrawBorder;
  if (input) {
    UI_SetNextHoverCursor(0);
    flags |= UI_BoxFlag_MouseClickable | UI_BoxFlag_KeyboardClickable | UI_BoxFlag_Scroll;
  }
  UI_Box *canvas = UI_BoxFromStringF(flags, "%S###bmp_canvas", name);

  // 3. Canvas size; a new box has no layout yet, so its parent's size stands in for fitting.
  f32 cw = Max(0.f, canvas->rect.x1 - canvas->rect.x0), ch = Max(0.f, canvas->rect.y1 - canvas->rect.y0);
  b32 own_size = cw > 0 && ch > 0;
  if (!own_size) {
    UI_Box *parent = UI_TopParent();
    f32 pw = parent->rect.x1 - parent->rect.x0, ph = parent->rect.y1 - parent->rect.y0;
    if (!UI_BoxIsNil(parent) && pw > 0 && ph > 0) cw = pw, ch = ph;
  }

  f32 zoom = state->zoom, pan_x = state->pan[0], pan_y = state->pan[1];
  // 4. Actual size.
  if (state->fit_request == 2) {
    zoom = 1, pan_x = pan_y = 0;
    state->fit_request = 0;
  }
  // 5. Fit.
  if (!state->frozen && (state->fit_request == 1 || zoom == 0)) {
    pan_x = pan_y = 0;
    if (w <= 0 || h <= 0 || !(cw > 0) || !(ch > 0)) {
      zoom = 0;
    } else {
      zoom = Min(cw / w, ch / h) * 0.98f;
      if (state->fit_no_enlarge) zoom = Min(1.f, zoom);
    }
    state->fit_request = 0;
  }

  // 6. Signal, drag and wheel.
  UI_Signal sig = {};
  sig.box = canvas;
  if (input) {
    sig = UI_SignalFromBox(canvas);
    // The pan at the press is stored and held frames measure from it, so errors do not build up
    // over a drag. Storing comes first so that a frame with both flags reads the new start.
    if (sig.flags & (UI_SignalFlag_Pressed | UI_SignalFlag_KeyboardPressed)) {
      f32 start[2] = {pan_x, pan_y};
      UI_DragDataSet(Str8Make(start, sizeof(start)));
    }
    if ((sig.flags & UI_SignalFlag_Held) && zoom > 0) {
      f32 start[2];
      MemoryCopy(start, UI_DragDataGet(sizeof(start)).str, sizeof(start));
      // Screen distance is divided by the zoom: 30 pixels to the right at zoom 2 lower the pan by
      // 15, and the image follows the pointer.
      pan_x = start[0] - (ui->mouse.x - ui->drag_start.x) / zoom;
      pan_y = start[1] - (ui->mouse.y - ui->drag_start.y) / zoom;
    }
    f32 f = sig.scroll_amount[1] != 0 ? sig.scroll_amount[1] / UI_SCROLL_NOTCH_UNITS : (f32)sig.scroll_notches[1];
    // A view not fitted yet has no zoom to scale about the pointer.
    if (f != 0 && zoom > 0) {
      f32 z = UI_BitmapWheelZoom(zoom, f, state->min_zoom, state->max_zoom);
      // Keeps the image point under the pointer in place: the old pan + dx / zoom must equal the
      // new pan + dx / z. At dx = 100, going from zoom 1 to 1.1 adds 100 - 90.9 = 9.1 to the pan.
      f32 dx = ui->mouse.x - canvas->rect.x0 - cw * 0.5f;
      f32 dy = ui->mouse.y - canvas->rect.y0 - ch * 0.5f;
      pan_x += dx / zoom - dx / z;
      pan_y += dy / zoom - dy / z;
      zoom = z;
    }
  }
  *out = sig;

  // 7. Canvas draw.
  canvas->custom_draw = UI_BitmapCanvasDraw;
  canvas->custom_draw_user = state;
  canvas->custom_draw_order = 0;
  state->texture = texture;

  // 8. Image boxes, in the canvas's own coordinates.
  Rect2F32 img;
  UI_BitmapScreenRect(&img, pan_x, pan_y, zoom, Rect2F32{0, 0, cw, ch}, w, h);
  // The image boxes wait until the canvas has a layout of its own; the parent's size serves the
  // fit and wheel maths until then. A frozen view gets no image boxes either.
  if (own_size && !state->frozen && w >= 1 && h >= 1 && zoom > 0) {
    UI_PushParent(canvas);
    u32 smooth = state->smooth;
    GPU_Texture under = state->underlay_texture;
    i32 under_w, under_h;
    UI_BmpTextureSize(under, &under_w, &under_h);
    f32 under_src[4] = {0, 0, (f32)under_w, (f32)under_h};
    b32 show_under = under && under_w > 0 && under_h > 0;
    i32 rows = state->rows_ready;
    // The draw pass paints earlier siblings above later ones, so the image box is built before
    // the underlay to lie on top of it.
    if (under && tex_w == w && tex_h == h && rows > 0 && rows < h) {
      f32 rh = img.y1 - img.y0;
      f32 bottom = Min(Max(UI_BmpRound((f32)rows / h * rh), 1.f), rh);
      f32 src[4] = {0, 0, (f32)tex_w, (f32)rows};
      UI_BmpChild(Rect2F32{img.x0, img.y0, img.x1, img.y0 + bottom}, texture, smooth, src, name, "bmp_image");
      if (show_under) UI_BmpChild(img, under, smooth, under_src, name, "bmp_underlay");
    } else {
      b32 size_differs = tex_w != w || tex_h != h;
      // The texture is held back when there is an underlay, no rows are ready and the sizes match,
      // so that the underlay shows alone.
      if (texture && tex_w > 0 && tex_h > 0 && (!under || rows > 0 || size_differs)) {
        f32 src[4] = {0, 0, (f32)tex_w, (f32)tex_h};
        UI_BmpChild(img, texture, smooth, src, name, "bmp_image");
      }
      if (show_under) UI_BmpChild(img, under, smooth, under_src, name, "bmp_underlay");
    }
    UI_PopParent();
  }

  // 9. Write back.
  state->pan[0] = pan_x;
  state->pan[1] = pan_y;
  state->image_size[0] = w;
  state->image_size[1] = h;
  state->zoom = zoom;
  return out;
}
