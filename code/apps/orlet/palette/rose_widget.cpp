// The colour rose widget: palette snapshot, count following and committing, breathing, and the
// dial box's input (double-click, wheel, drag with Escape).
#include "apps/orlet/palette/rose_widget.h"

#include <math.h>

#include "apps/orlet/app_state.h"
#include "apps/orlet/palette/menu.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/host_state.h"
#include "apps/orlet/palette/export.h"
#include "apps/orlet/palette/rose_dials.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// Keeps one settings record that every rose widget shares and turns input on the four dials into
// changes to it. Widget_DrawRose carries out a waiting reset, refreshes its copy of the palette,
// advances the breathing and has the raster built. It then hands pointers to the settings to
// Palette_DrawRose, which applies wheel, drag and Escape and reports a double-clicked dial. Back
// in Widget_DrawRose that dial is reset, a changed count goes to the palette state once the button
// is up, and the export record is filled. Comparing values before and after the input needs this
// order.
RoseSettings rose_settings = {0.1f, 0.04f, 0, 0, 0, 0, 0, 0, 0, 0};

static const f32 rose_tau = 6.2831855f;

struct RoseWidgetState {
  Arena *arena;
  RoseRaster raster;
  RoseEntry entries[APP_PALETTE_MAX];
  // The snapshot's key: entries and raster are remade when the palette's generation, count or
  // first colour differs from these.
  u64 key_generation, key_count;
  Vec4F32 key_first;
  b32 key_set;
};
static RoseWidgetState rose_widget;

// Raises a flag and no more: a request made while there is no image or palette waits until
// Widget_DrawRose gets past its empty state.
void Rose_RequestReset(void) { rose_settings.reset_requested = 1; }

// The font fixes the ring and the rose gets what is left. At f = 16 the band is 12 and the margin
// 2.16 + 18 + 4 = 24.16, so a 300 x 200 box leaves a side of 151.68 and a radius of 87.84.
RoseGeometry Rose_Geometry(f32 width, f32 height, f32 f) {
  RoseGeometry g = {};
  g.band = 0.75f * f;
  g.margin = Max(1.15f, 0.18f * g.band) + (g.band + 0.25f * f + 2) + 4;
  g.side = Min(Max(0.f, width - 2 * g.margin), Max(0.f, height - 2 * g.margin));
  g.radius = g.side / 2 + 0.25f * f + 2 + g.band / 2;
  // Half of a quarter turn, less a gap in pixels converted to turns by the circumference, so that
  // neighbouring dials stay apart. For the same box: 0.125 - 9.825 / 551.9, about 0.107. The floor
  // keeps a tiny ring from getting a zero or negative span.
  g.half_span = Max(0.04f, 0.125f - (Max(1.9f, 0.32f * g.band) + 0.385f + 0.35f * f) / (rose_tau * Max(g.radius, 1.f)));
  return g;
}

// Turns of the breathing phase at which the chroma is the given one.
static f32 Rose_PhaseFromChroma(f32 chroma) {
  // Inverts the cosine by which Widget_DrawRose breathes: chroma 0.17 gives u = 0.5 and so a
  // cosine of 0. The clamp keeps the cosine within -1..1.
  f32 u = Min(Max((chroma - 0.02f) / 0.3f, 0.f), 1.f);
  return TurnsFromCosF32(1 - 2 * u);
}

// Sets a flag for the palette code; nothing is extracted during this call.
static void Rose_ExtractAgain(void) {
  if (app_state) app_state->palette->palette_recompute = 1;
}

// The dial box's ends of a dial: its from and to angles in turns (clockwise on screen).
static void Rose_DialAngles(f32 h, u32 dial, f32 *from, f32 *to) {
  // With y pointing down, from is the end of the lowest value: the bottom end of the side dials,
  // the left end of the other two. For h = 0.1 the right dial runs from 0.1 to -0.1 and the left
  // one from 0.4 to 0.6.
  static const f32 base[RoseDial_COUNT] = {0, 0.5f, 0.25f, -0.25f};
  static const f32 sign[RoseDial_COUNT] = {1, -1, 1, -1};
  *from = base[dial] + sign[dial] * h;
  *to = base[dial] - sign[dial] * h;
}

// Every frame, whatever the input did (also before the box has a size): the values clamped and on
// their steps, the chroma only when asked.
static void Rose_SnapValues(f32 **values, const Vec2F32 *ranges, const f32 *steps, f32 chroma_snap) {
  if (values[RoseDial_Right]) {
    f32 *chroma = values[RoseDial_Right];
    *chroma = Min(Max(*chroma, ranges[RoseDial_Right].x), ranges[RoseDial_Right].y);
    // Only the sign of chroma_snap counts. Breathing passes -1, since rounding to steps would make
    // its smooth motion jump.
    if (chroma_snap >= 0) *chroma = UI_SnapToStep(*chroma, ranges[RoseDial_Right], steps[RoseDial_Right]);
  }
  for (u32 d = RoseDial_Left; d < RoseDial_COUNT; d += 1) {
    if (values[d]) *values[d] = UI_SnapToStep(Min(Max(*values[d], ranges[d].x), ranges[d].y), ranges[d], steps[d]);
  }
}

UI_Signal Palette_DrawRose(UI_Signal *out, RoseRaster *raster, f32 *chroma, Vec2F32 chroma_range, f32 chroma_snap,
                           f32 *dither, Vec2F32 dither_range, f32 *count, Vec2F32 count_range, f32 count_step,
                           f32 *animate, Vec2F32 animate_range, f32 animate_step, i32 *reset_dial, Str8 id) {
  UI_State *ui = UI_StateGet();
  if (reset_dial) *reset_dial = -1;
  // Later divisions by a range's width rely on max being above min, which these defaults ensure.
  if (chroma_range.y <= chroma_range.x) chroma_range = Vec2F32{0.02f, 0.32f};
  if (dither_range.y <= dither_range.x) dither_range = Vec2F32{0, 0.2f};
  if (count_range.y <= count_range.x) count_range = Vec2F32{2, 12};
  if (animate_range.y <= animate_range.x) animate_range = Vec2F32{0, 1};
  if (count_step <= 0) count_step = 1;
  if (animate_step <= 0) animate_step = (animate_range.y - animate_range.x) / 10;
  // The three arrays are indexed by RoseDial, so their order must match the enum.
  f32 *values[RoseDial_COUNT] = {chroma, dither, count, animate};
  Vec2F32 ranges[RoseDial_COUNT] = {chroma_range, dither_range, count_range, animate_range};
  // Ten steps cross the chroma and dither ranges: 0.03 and 0.02 with the defaults.
  f32 steps[RoseDial_COUNT] = {(chroma_range.y - chroma_range.x) / 10, (dither_range.y - dither_range.x) / 10,
                               count_step, animate_step};

  // The cursor is not known until the dial under the pointer is found; it is set on the box
  // further down.
  UI_SetNextHoverCursor(0);
  UI_Box *box =
      UI_BoxFromStringF(UI_BoxFlag_MouseClickable | UI_BoxFlag_KeyboardClickable | UI_BoxFlag_Scroll | UI_BoxFlag_Clip,
                        "###%S_rose_arcs", id);
  UI_Signal signal = UI_SignalFromBox(box);
  if (out) *out = signal;
  f32 f = UI_TopFontSize();
  f32 width = box->rect.x1 - box->rect.x0, height = box->rect.y1 - box->rect.y0;
  RoseGeometry g = Rose_Geometry(width, height, f);
  // Too small for a rose: no input is taken and no dials are drawn, but the values still leave in
  // range.
  if (g.side < 8) {
    Rose_SnapValues(values, ranges, steps, chroma_snap);
    return signal;
  }
  f32 cx = box->rect.x0 + width / 2, cy = box->rect.y0 + height / 2;

  // The dial under the pointer: the quarter the pointer lies in, within the dials' square.
  Vec2F32 mouse = UI_MousePosition();
  f32 dx = mouse.x - cx, dy = mouse.y - cy;
  i32 hovered = -1;
  // Side plus both margins is the box's shorter dimension, so the square reaches to its edges.
  f32 reach = g.side / 2 + g.margin;
  if (fabsf(dx) <= reach && fabsf(dy) <= reach) {
    // The diagonals part the quarters and a tie goes to a side dial: dx = 30, dy = -50 is the top
    // dial. The disc itself counts too, so the wheel works over the rose.
    if (fabsf(dx) >= fabsf(dy)) hovered = dx >= 0 ? RoseDial_Right : RoseDial_Left;
    else hovered = dy >= 0 ? RoseDial_Bottom : RoseDial_Top;
    if (!values[hovered]) hovered = -1;
  }

  b32 double_clicked = (signal.flags & UI_SignalFlag_DoublePressed) && hovered >= 0;
  b32 dragging = (signal.flags & UI_SignalFlag_Held) != 0;
  if (double_clicked) {
    // The dial is only reported; its default value is the caller's to restore. Letting go of the
    // active keys keeps the second press from starting a drag.
    if (reset_dial) *reset_dial = hovered;
    for (u32 b = 0; b < UI_MOUSE_BUTTON_COUNT; b += 1) ui->active_key[b] = 0;
    dragging = 0;
  } else {
    if (hovered >= 0 && signal.scroll_notches[1]) {
      *values[hovered] -= (f32)signal.scroll_notches[1] * steps[hovered];
      // The raster shown was built before this change, so another frame is needed to show it.
      ui->frame_requested = 1;
    }
    if (signal.flags & UI_SignalFlag_Pressed) {
      if (hovered >= 0) {
        // The drag carries its starting value and its dial, so it stays with that dial when the
        // pointer crosses into another quarter, and Escape can put the value back.
        f32 data[2] = {*values[hovered], (f32)hovered};
        UI_DragDataSet(Str8Make((u8 *)data, sizeof(data)));
      } else {
        // A press outside the square or on an inert dial must not become a drag.
        for (u32 b = 0; b < UI_MOUSE_BUTTON_COUNT; b += 1) ui->active_key[b] = 0;
        dragging = 0;
      }
    }
  }
  i32 drag_dial = -1;
  if (dragging) {
    Str8 bytes = UI_DragDataGet(8);
    f32 data[2] = {};
    if (bytes.size == 8) MemoryCopy(data, bytes.str, 8);
    drag_dial = bytes.size == 8 ? (i32)data[1] : -1;
    if (drag_dial >= 0 && drag_dial < RoseDial_COUNT && values[drag_dial]) {
      f32 *value = values[drag_dial];
      Vec2F32 range = ranges[drag_dial];
      f32 span = range.y - range.x;
      f32 from, to;
      Rose_DialAngles(g.half_span, (u32)drag_dial, &from, &to);
      f32 xa = cx + g.radius * cosf(rose_tau * from), xb = cx + g.radius * cosf(rose_tau * to);
      f32 ya = cy + g.radius * sinf(rose_tau * from), yb = cy + g.radius * sinf(rose_tau * to);
      Vec2F32 start = ui->drag_start;
      b32 relative_x = 0, relative_y = 0;
      u32 rule = (u32)drag_dial;
      // The left dial follows the pointer's height, dividing by the height between its ends. When
      // that is a pixel or less, the angle rule takes over.
      if (rule == RoseDial_Left && fabsf(ya - yb) <= 1) rule = RoseDial_Right;
      if (rule == RoseDial_Top || rule == RoseDial_Bottom) {
        if (fabsf(xb - xa) > 1) *value = range.x + Min(Max((mouse.x - xa) / (xb - xa), 0.f), 1.f) * span;
        else relative_x = 1;
      } else if (rule == RoseDial_Left) {
        *value = range.x + Min(Max((ya - mouse.y) / (ya - yb), 0.f), 1.f) * span;
      } else {
        // On the band around the circle and within the dial's span the angle sets the value.
        f32 r = sqrtf(dx * dx + dy * dy);
        // The angle comes out within -0.5..0.5, and the left dial straddles that seam at half a
        // turn. Adding 1 makes its range continuous: -0.45 becomes 0.55.
        f32 t = atan2f(dy, dx) / rose_tau;
        f32 lo = Min(from, to), hi = Max(from, to);
        if (drag_dial == RoseDial_Left) {
          if (t < 0) t += 1;
        }
        // The reach is generous: 75 pixels either side of the circle for a band of 12, and 0.02
        // turns past the ends, which the clamp then pulls back.
        if (fabsf(r - g.radius) <= 3 * (1.75f * g.band + 4) && t >= lo - 0.02f && t <= hi + 0.02f) {
          t = Min(Max(t, lo), hi);
          // The right dial's value grows as its angle falls, so its fraction is mirrored: with
          // ends at -0.1 and 0.1, t = -0.05 gives 0.75.
          f32 frac = drag_dial == RoseDial_Right ? 1 - (t - lo) / (hi - lo) : (t - lo) / (hi - lo);
          *value = range.x + frac * span;
        } else {
          relative_y = 1;
        }
      }
      // Away from the dial the value moves from where the drag began, the rose's side in pixels
      // covering the whole range; at least 48 keeps a small rose from being too quick.
      if (relative_x) *value = data[0] + ((mouse.x - start.x) / Max(48.f, g.side)) * span;
      // Negated because screen y grows downwards and moving up must raise the value.
      if (relative_y) *value = data[0] + (-(mouse.y - start.y) / Max(48.f, g.side)) * span;
      ui->frame_requested = 1;
      // Asked for only during a dial's drag, so Escape is otherwise left to others.
      if (UI_ConsumeKeyPress(UI_EventAction_Cancel)) {
        *value = data[0];
        for (u32 b = 0; b < UI_MOUSE_BUTTON_COUNT; b += 1) ui->active_key[b] = 0;
      }
    }
  }

  // Comes after the input and before the positions below, so that the dials show the stepped
  // values.
  Rose_SnapValues(values, ranges, steps, chroma_snap);

  // A drag outranks hovering, which keeps the cursor steady when the pointer strays.
  i32 cursor_dial = drag_dial >= 0 ? drag_dial : hovered;
  u32 cursor = cursor_dial == RoseDial_Right || cursor_dial == RoseDial_Left ? 3 : cursor_dial >= 0 ? 2 : 0;
  box->hover_cursor = cursor;

  // The box keeps this pointer after the call returns, so the record lives in the frame arena and
  // not on the stack.
  RoseDialsDraw *dials = PushStruct(UI_FrameArena(), RoseDialsDraw);
  dials->centre = Vec2F32{cx, cy};
  dials->radius = g.radius;
  dials->band = g.band;
  for (u32 d = 0; d < RoseDial_COUNT; d += 1) {
    Rose_DialAngles(g.half_span, d, &dials->angles[d][0], &dials->angles[d][1]);
    // The side dials list their angles from the top end down.
    if (d == RoseDial_Right || d == RoseDial_Left) {
      f32 t = dials->angles[d][0];
      dials->angles[d][0] = dials->angles[d][1], dials->angles[d][1] = t;
    }
    // A fraction of the range in 0..1; -1 marks a dial without a value.
    dials->positions[d] = values[d] ? (*values[d] - ranges[d].x) / (ranges[d].y - ranges[d].x) : -1;
  }
  box->custom_draw = (UI_BoxCustomDrawFn *)Rose_DrawDials;
  box->custom_draw_user = dials;

  UI_PushParent(box);
  UI_SetNextFixedX((width - g.side) / 2);
  UI_SetNextFixedY((height - g.side) / 2);
  UI_SetNextFixedWidth(g.side);
  UI_SetNextFixedHeight(g.side);
  UI_SetNextHoverCursor(cursor);
  UI_Box *slot = UI_BoxFromStringF(
      UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY | UI_BoxFlag_FixedWidth | UI_BoxFlag_FixedHeight | UI_BoxFlag_Clip,
      "###%S_rose_slot", id);
  UI_PushParent(slot);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextHoverCursor(cursor);
  UI_Box *rose = UI_BoxFromStringF(UI_BoxFlag_MouseClickable | UI_BoxFlag_Clip, "###%S_rose", id);
  rose->custom_draw = (UI_BoxCustomDrawFn *)Rose_DrawTexture;
  rose->custom_draw_user = raster;
  UI_PopParent();
  UI_PopParent();
  return signal;
}

static void Rose_EmptyState(void) {
  f32 f = UI_TopFontSize();
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextChildLayoutAxis(1);
  UI_Box *column = UI_BoxFromKey(0, 0);
  UI_PushParent(column);
  UI_PushTags(Str8Lit("weak"));
  UI_Size half = {UI_SizeKind_Pixels, f / 2, 1};
  UI_Signal spacer;
  UI_Spacer(&spacer, &half);
  UI_Box *title = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(title, Str8Lit("Color rose"));
  UI_Box *hint = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(hint, Str8Lit("Open an image to extract colors."));
  UI_Spacer(&spacer, &half);
  UI_PopTags();
  UI_PopParent();
}

// The opposite of the commit in Widget_DrawRose, which clears this flag and supplies a count.
static void Rose_CountAutomatic(AppState *state) {
  state->palette->count_override_auto = 1;
  Rose_ExtractAgain();
}

void Widget_DrawRose(WorkspaceWidget *widget, WorkspaceHostParams *params) {
  if (!widget || !params) return;
  AppState *state = app_state;
  RoseSettings *set = &rose_settings;
  RoseWidgetState *w = &rose_widget;
  // Past this test at least one colour exists, so reading marker_colors[0] below is valid.
  if (!params->has_image || !state || !state->palette->marker_count) {
    Rose_EmptyState();
    return;
  }
  if (set->reset_requested) {
    set->chroma = 0.1f, set->dither = 0.04f, set->animate = 0;
    set->count_set_by_user = set->count_commit_pending = set->hold = 0;
    set->reset_requested = 0;
    Rose_CountAutomatic(state);
  }
  if (!w->arena) w->arena = ArenaAllocDefault();
  RoseRaster *raster = &w->raster;
  u64 n = Min(state->palette->marker_count, (u64)APP_PALETTE_MAX);
  Vec4F32 first = state->palette->marker_colors[0];
  // A change to a later colour alone is not noticed here; it has to come with a new
  // palette_generation.
  if (!w->key_set || w->key_generation != state->palette->palette_generation || w->key_count != n ||
      w->key_first.x != first.x || w->key_first.y != first.y || w->key_first.z != first.z) {
    // The texture and the pixel pointer go before the arena is cleared, so the raster keeps
    // nothing from the old palette.
    Rose_ReleaseTexture(raster);
    raster->valid = 0, raster->upload_pending = 1, raster->colors_used = 0;
    raster->pixels = 0, raster->pixel_capacity = 0;
    ArenaClear(w->arena);
    for (u64 i = 0; i < n; i += 1) {
      Vec4F32 c = state->palette->marker_colors[i];
      w->entries[i].linear = c;
      f32 in[3] = {c.x, c.y, c.z};
      SrgbFromLinearRgb(w->entries[i].srgb, in);
    }
    w->key_set = 1, w->key_generation = state->palette->palette_generation, w->key_count = n, w->key_first = first;
  }
  RoseRasterCurrent = raster;
  // Until the user sets a count the dial follows the palette, within its own range: one colour
  // shows as 2.
  if (!set->count_set_by_user) set->count = (f32)Min(Max(n, (u64)2), (u64)24);

  UI_State *ui = UI_StateGet();
  b32 animating = set->animate >= 0.5f;
  if (animating) {
    // Starts the cycle at the present chroma, so that switching breathing on causes no jump.
    if (!set->was_animating) set->phase = Rose_PhaseFromChroma(set->chroma);
    if (!set->hold) {
      // The cap limits one frame to 0.25 * 0.125 = 1/32 turn, so a long pause cannot make the
      // phase leap and one subtraction is enough to wrap it.
      set->phase += Min(Max(ui->dt, 0.f), 0.25f) * 0.125f;
      if (set->phase >= 1) set->phase -= 1;
      // Phase 0 gives 0.02, a quarter turn 0.17 and half a turn 0.32.
      set->chroma = 0.02f + 0.3f * Min(Max(0.5f - 0.5f * cosf(rose_tau * set->phase), 0.f), 1.f);
      ui->frame_requested = 1;
    }
  }
  set->was_animating = animating;

  f32 f = UI_TopFontSize();
  RoseGeometry g = Rose_Geometry(params->slot_width, params->slot_height, f);
  f32 side = Min(params->slot_width, params->slot_height) - 2 * g.margin;
  raster->size = (u32)floorf(Min(Max(side, 8.f), 1024.f) + 0.5f);
  raster->entries = w->entries;
  raster->entry_count = n;
  raster->dither_on = set->dither >= 0.01f;
  raster->dither_amount = set->dither;
  raster->chroma = set->chroma;
  raster->animating = animating;
  Palette_BuildRose(w->arena, raster);

  // Taken after breathing has moved the chroma, so a difference later on comes from the dials.
  f32 chroma_before = set->chroma, count_before = set->count;
  i32 reset_dial = -1;
  UI_Signal signal = {};
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  Str8 id = PushStr8F(UI_FrameArena(), "##oaw_rose_%S", widget->name);
  Palette_DrawRose(&signal, raster, &set->chroma, Vec2F32{0.02f, 0.32f}, animating ? -1.f : 0.f, &set->dither,
                   Vec2F32{0, 0.2f}, &set->count, Vec2F32{2, 24}, 1, &set->animate, Vec2F32{0, 1}, 1, &reset_dial, id);

  b32 dragging = (signal.flags & UI_SignalFlag_Held) != 0;
  if (reset_dial == RoseDial_Right) {
    set->chroma = 0.1f, set->hold = 0;
  } else if (reset_dial == RoseDial_Left) {
    set->dither = 0.04f;
  } else if (reset_dial == RoseDial_Bottom) {
    set->count_set_by_user = 0;
    Rose_CountAutomatic(state);
  } else if (reset_dial == RoseDial_Top) {
    set->animate = 0, set->hold = 0;
  } else if (set->count != count_before) {
    // Marked here and sent below once the button is up, so a drag across many counts extracts the
    // palette once; a wheel notch is sent in the same frame.
    set->count_set_by_user = 1, set->count_commit_pending = 1;
  }
  if (set->count_commit_pending && !dragging) {
    state->palette->count_override_auto = 0;
    state->palette->count_override = set->count;
    Rose_ExtractAgain();
    set->count_commit_pending = 0;
  }
  UI_Box *box = signal.box;
  if (box && !UI_BoxIsNil(box)) {
    Rect2F32 r = box->rect;
    if (r.x1 > r.x0 && r.y1 > r.y0 && palette_rose_menu_regions.count < WORKSPACE_FRAME_REGION_MAX) {
      palette_rose_menu_regions.regions[palette_rose_menu_regions.count++] = PaletteRoseMenuRegion{r, 1};
    }
    // Chroma 0.17 gives 0.5; from 0.08 down the scale stays at 0.2.
    rose_export_info.display_scale = Max(0.2f, Min(1.f, (set->chroma - 0.02f) / 0.3f));
    // No more than the palette holds, yet at least 2: a count of 12 with 8 colours gives 8.
    rose_export_info.shown_count = (u64)Min(Max(floorf(set->count + 0.5f), 2.f), (f32)Max(n, (u64)2));
    if (signal.flags & UI_SignalFlagButton(UI_SignalFlag_Pressed, 2)) App_OpenRoseMenu(box);
  }
  if (animating && dragging) {
    if (set->chroma != chroma_before) {
      // Pauses breathing while the user drags the chroma, and moves the phase along so that it
      // goes on from the value let go. Dragging another dial leaves the chroma alone and breathing
      // continues.
      set->hold = 1;
      set->phase = Rose_PhaseFromChroma(set->chroma);
    }
  } else if (!dragging) {
    set->hold = 0;
  }
}
