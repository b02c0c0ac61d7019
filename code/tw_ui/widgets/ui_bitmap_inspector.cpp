// The bitmap inspector: band sizing with pan compensation, the three rows of rulers around the
// bitmap view, the pointer's image position and the crosshair.
#include "tw_ui/widgets/ui_bitmap_inspector.h"

#include <math.h>

#include "tw_os/os_window.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"

static UI_Box *UI_InspectorBox(UI_BoxFlags flags, UI_Size width, UI_Size height, Str8 key) {
  UI_SetNextPrefWidth(width);
  UI_SetNextPrefHeight(height);
  return key.size ? UI_BoxFromString(flags, key) : UI_BoxFromKey(flags, 0);
}

static UI_Size UI_InspectorPx(f32 v) { return UI_Size{UI_SizeKind_Pixels, Max(0.f, v), 1}; }
// The whole parent, giving way to the strict band sizes beside it.
static UI_Size UI_InspectorFull(void) { return UI_Size{UI_SizeKind_ParentPercent, 1, 0}; }

static UI_Box *UI_InspectorRuler(UI_Key *key_out, b32 input, UI_Size width, UI_Size height, UI_RulerSide *side, Str8 key) {
  UI_BoxFlags flags = UI_BoxFlag_Clip;
  if (input) flags |= UI_BoxFlag_MouseClickable;
  UI_Box *box = UI_InspectorBox(flags, width, height, key);
  box->custom_draw = UI_RulerDraw;
  box->custom_draw_user = side;
  box->custom_draw_order = 0;
  if (input) UI_SignalFromBox(box);
  *key_out = box->key;
  return box;
}

static UI_Box *UI_InspectorCorner(UI_Size width, UI_Size height, UI_RulerSide *side, Str8 key) {
  UI_Box *box = UI_InspectorBox(0, width, height, key);
  box->custom_draw = UI_RulerCornerDraw;
  box->custom_draw_user = side;
  box->custom_draw_order = 0;
  return box;
}

// Along a ruler's axis: the pointer's image position, clamped to the image.
static f32 UI_InspectorAxisPosition(Rect2F32 image, i32 size, u32 axis, Vec2F32 pointer) {
  f32 near_edge = axis ? image.y0 : image.x0, extent = axis ? image.y1 - image.y0 : image.x1 - image.x0;
  if (size <= 0 || extent < 0.001f) return 0;
  f32 v = ((axis ? pointer.y : pointer.x) - near_edge) / extent * size;
  return v < 0 ? 0 : v > size ? (f32)size : v;
}

b32 UI_InspectorCanvasRects(const UI_InspectorFrame *frame, Rect2F32 *canvas, Rect2F32 *image) {
  if (!frame || !frame->state || !frame->canvas_key) return 0;
  UI_Box *box = UI_BoxFromKeyLookup(frame->canvas_key);
  ImageViewState *state = frame->state;
  if (UI_BoxIsNil(box) || !(state->zoom > 0) || state->image_size[0] < 1 || state->image_size[1] < 1) return 0;
  *canvas = box->rect;
  UI_BitmapScreenRect(image, state->pan[0], state->pan[1], state->zoom, box->rect, state->image_size[0], state->image_size[1]);
  return 1;
}

u32 UI_InspectorPointerPosition(const UI_InspectorFrame *frame, Vec2F32 *position, b32 *over_canvas) {
  *position = Vec2F32{0, 0};
  *over_canvas = 0;
  Rect2F32 canvas, image;
  if (!frame || !frame->state || frame->state->input_off || !UI_InspectorCanvasRects(frame, &canvas, &image)) return 0;
  ImageViewState *state = frame->state;
  Vec2F32 mouse = UI_S()->mouse;
  u32 axes = 0;
  *over_canvas = UI_PointInRectUnoccluded(canvas, mouse);
  if (*over_canvas) {
    Vec2F32 p = UI_BitmapPixelFromScreen(state->pan[0], state->pan[1], state->zoom, canvas, state->image_size[0], state->image_size[1], mouse);
    if (p.x >= 0) *position = p, axes = 3;
  }
  for (u32 side = 0; side < 4; side += 1) {
    UI_Box *ruler = frame->ruler_keys[side] ? UI_BoxFromKeyLookup(frame->ruler_keys[side]) : &UI_NilBox;
    if (UI_BoxIsNil(ruler) || !UI_BoxHitTest(ruler, mouse)) continue;
    u32 axis = side & 1;
    f32 v = UI_InspectorAxisPosition(image, state->image_size[axis], axis, mouse);
    if (axis) position->y = v;
    else position->x = v;
    axes |= 1u << axis;
  }
  return axes;
}

UI_BitmapInspectorResult *UI_BitmapInspector(UI_BitmapInspectorResult *out, GPU_Texture texture, const UI_BitmapInspectorParams *params,
                                             Str8 name) {
  *out = UI_BitmapInspectorResult{};
  if (!params || !params->state) return out;
  UI_State *ui = UI_S();
  ImageViewState *state = params->state;
  b32 input = !state->input_off;
  // The draws set it again while some label still fades.
  state->labels_animating = 0;

  // 1. The frame context and the four sides.
  UI_InspectorFrame *frame = PushArray(UI_FrameArena(), UI_InspectorFrame, 1);
  frame->state = state;
  frame->ppi = params->ppi;
  frame->unit = params->ppi > 0 ? params->unit : UI_RulerUnit_Pixels;
  frame->font = params->font;
  frame->font_size = params->font_size;
  frame->pixel_color = params->pixel_color;
  frame->unit_color = params->unit_color;
  frame->crosshair = params->crosshair && input;
  UI_RulerSide *sides = PushArray(UI_FrameArena(), UI_RulerSide, 4);
  sides[UI_RulerSide_Top] = UI_RulerSide{frame, UI_RulerSide_Top, 0, 1, frame->unit};
  sides[UI_RulerSide_Left] = UI_RulerSide{frame, UI_RulerSide_Left, 1, 1, frame->unit};
  sides[UI_RulerSide_Bottom] = UI_RulerSide{frame, UI_RulerSide_Bottom, 0, 0, UI_RulerUnit_Pixels};
  sides[UI_RulerSide_Right] = UI_RulerSide{frame, UI_RulerSide_Right, 1, 0, UI_RulerUnit_Pixels};

  // 2. Band sizes.
  f32 s = params->font_size;
  f32 band = UI_RulerBandWidth(s);
  u32 stamp = state->layout_frame ? state->layout_frame : (u32)ui->frame_index;
  f32 left = 0, right = 0;
  if (UI_BitmapInspectorRulerSizes(state, frame->font, s, frame->unit, frame->ppi, stamp, ui->dt, 1, &left, &right)) ui->frame_requested = 1;

  // 3. The image stays where it is on screen while the bands resize.
  f32 prev_left = state->ruler_bands[4], prev_right = state->ruler_bands[5];
  if (state->rulers_shown && state->zoom > 0 && prev_left > 0 && prev_right > 0) {
    state->pan[0] += ((left - prev_left) - (right - prev_right)) / 2 / state->zoom;
  }
  state->ruler_bands[4] = left;
  state->ruler_bands[5] = right;

  // 4. Three rows: unit corner and top ruler; left ruler, view and right ruler; bottom ruler
  // and pixel corner.
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *column = UI_InspectorBox(0, UI_InspectorFull(), UI_InspectorFull(), Str8{});
  UI_PushParent(column);

  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_PushParent(UI_InspectorBox(0, UI_InspectorFull(), UI_InspectorPx(band), Str8{}));
  TempArena scratch = ScratchBegin(0, 0);
  auto key = [&](const char *suffix) { return PushStr8F(scratch.arena, "###%S_%s", name, suffix); };
  UI_InspectorCorner(UI_InspectorPx(left), UI_InspectorFull(), &sides[UI_RulerSide_Top], key("corner_unit"));
  UI_InspectorRuler(&frame->ruler_keys[UI_RulerSide_Top], input, UI_InspectorFull(), UI_InspectorFull(), &sides[UI_RulerSide_Top],
                    key("ruler_top"));
  UI_InspectorBox(UI_BoxFlag_LayoutOnly, UI_InspectorPx(right), UI_InspectorFull(), Str8{});
  UI_PopParent();

  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_PushParent(UI_InspectorBox(0, UI_InspectorFull(), UI_InspectorFull(), Str8{}));
  UI_InspectorRuler(&frame->ruler_keys[UI_RulerSide_Left], input, UI_InspectorPx(left), UI_InspectorFull(), &sides[UI_RulerSide_Left],
                    key("ruler_left"));
  // Built before the view, so drawn above it; the pointer is read again right before it draws.
  UI_PushFlags(UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY);
  UI_PushRect(Rect2F32{0, 0, 0, 0});
  UI_Box *crosshair = UI_BoxFromString(UI_BoxFlag_CustomDrawFreshPointer, key("crosshair"));
  UI_PopFixedX();
  UI_PopFixedY();
  UI_PopFixedWidth();
  UI_PopFixedHeight();
  UI_PopFlags();
  crosshair->custom_draw = UI_InspectorCrosshairDraw;
  crosshair->custom_draw_user = frame;
  crosshair->custom_draw_order = 0;
  UI_PushPrefWidth(UI_InspectorFull());
  UI_PushPrefHeight(UI_InspectorFull());
  UI_Signal sig = {};
  UI_BitmapViewF(&sig, texture, state, "%S###bmp_inspector", name);
  UI_PopPrefHeight();
  UI_PopPrefWidth();
  UI_InspectorRuler(&frame->ruler_keys[UI_RulerSide_Right], input, UI_InspectorPx(right), UI_InspectorFull(), &sides[UI_RulerSide_Right],
                    key("ruler_right"));
  UI_PopParent();

  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_PushParent(UI_InspectorBox(0, UI_InspectorFull(), UI_InspectorPx(band), Str8{}));
  UI_InspectorBox(UI_BoxFlag_LayoutOnly, UI_InspectorPx(left), UI_InspectorFull(), Str8{});
  UI_InspectorRuler(&frame->ruler_keys[UI_RulerSide_Bottom], input, UI_InspectorFull(), UI_InspectorFull(), &sides[UI_RulerSide_Bottom],
                    key("ruler_bottom"));
  UI_InspectorCorner(UI_InspectorPx(right), UI_InspectorFull(), &sides[UI_RulerSide_Right], key("corner_px"));
  UI_PopParent();
  ScratchEnd(scratch);
  UI_PopParent();

  UI_Box *canvas = sig.box;
  frame->canvas_key = UI_BoxIsNil(canvas) ? 0 : canvas->key;

  // 5. The result.
  out->signal = sig;
  if (UI_BoxIsNil(canvas)) return out;
  out->canvas_rect = canvas->rect;
  i32 w = state->image_size[0], h = state->image_size[1];
  if (input && state->zoom > 0 && w >= 1 && h >= 1) {
    UI_BitmapScreenRect(&out->image_rect, state->pan[0], state->pan[1], state->zoom, canvas->rect, w, h);
    Vec2F32 position;
    b32 over = 0;
    out->valid_axes = UI_InspectorPointerPosition(frame, &position, &over);
    out->pointer_over_canvas = over;
    out->position_valid = out->valid_axes != 0;
    out->x = position.x;
    out->y = position.y;
  }

  // 6. The cross cursor over the image.
  if (frame->crosshair && out->pointer_over_canvas && out->position_valid) canvas->hover_cursor = OS_CursorKind_Cross;
  // The readouts and the pointer's marks are drawn from this frame's pointer: the frame a move
  // brings shows them, and a resting pointer asks for nothing.
  return out;
}

void UI_InspectorCrosshairDraw(UI_Box *box, void *user) {
  (void)box;
  UI_InspectorFrame *frame = (UI_InspectorFrame *)user;
  if (!frame || !frame->crosshair) return;
  Vec2F32 position;
  b32 over = 0;
  u32 axes = UI_InspectorPointerPosition(frame, &position, &over);
  Rect2F32 canvas, image;
  if (!axes || !UI_InspectorCanvasRects(frame, &canvas, &image)) return;
  ImageViewState *state = frame->state;
  Vec4F32 color = UI_ColorFromTagString(Str8Lit("text"));
  Rect2F32 shown = {Max(image.x0, canvas.x0), Max(image.y0, canvas.y0), Min(image.x1, canvas.x1), Min(image.y1, canvas.y1)};
  DR_PushClip(canvas);
  for (u32 axis = 0; axis < 2; axis += 1) {
    if (!(axes & (1u << axis))) continue;
    i32 size = state->image_size[axis];
    f32 near_edge = axis ? image.y0 : image.x0, extent = axis ? image.y1 - image.y0 : image.x1 - image.x0;
    f32 c = floorf(near_edge + (axis ? position.y : position.x) / size * extent);
    // The line's own span runs across the other axis.
    f32 lo = axis ? canvas.x0 : canvas.y0, hi = axis ? canvas.x1 : canvas.y1;
    f32 img_lo = axis ? shown.x0 : shown.y0, img_hi = axis ? shown.x1 : shown.y1;
    f32 on_lo = axis ? image.y0 : image.x0, on_hi = axis ? image.y1 : image.x1;
    b32 crosses_image = img_hi > img_lo && c + 1 > on_lo && c < on_hi;
    auto line = [&](f32 a, f32 b) { return axis ? Rect2F32{a, c, b, c + 1} : Rect2F32{c, a, c + 1, b}; };
    if (!crosses_image) {
      Rect2F32 r = line(lo, hi);
      DR_Rect(&r, &color, 0, 0, 0.75f);
      continue;
    }
    if (img_lo > lo) {
      Rect2F32 r = line(lo, img_lo);
      DR_Rect(&r, &color, 0, 0, 0.75f);
    }
    if (hi > img_hi) {
      Rect2F32 r = line(img_hi, hi);
      DR_Rect(&r, &color, 0, 0, 0.75f);
    }
    Rect2F32 across = line(img_lo, img_hi);
    DR_InvertRecord *invert = DR_Invert(&across, 2, 1, 0, 0);
    // The hook moves it to where the pointer is when the GPU draws.
    if (invert && over) DR_CursorLineAppend(0, invert, shown, axis == 0 ? 0 : 1);
  }
  DR_PopClip();
}
