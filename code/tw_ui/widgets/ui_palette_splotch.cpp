// Palette splotch cards and their blob generator.
#include "tw_ui/widgets/ui_palette_splotch.h"

#include <math.h>

#include "tw_draw/draw.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// Turns a palette number into a small animated picture and lays sixteen such pictures out as a
// picker. The number seeds a repeatable sequence that fixes where the blobs sit, and a phase in
// turns moves them along sine paths. The grid builds its boxes, advances the phases kept in the
// settings and hands each splotch's data to its box through the frame arena, where the draw
// callback finds it. Hovers and clicks are only noted while the cards are built and act on the
// theme once the box tree is closed again.
static const f32 splotch_tau = 6.2831855f;

// Red sits in the top byte and alpha in the lowest: 0xFF000080 gives red 1 and alpha 128/255.
// Alpha skips the sRGB conversion because it is coverage, not light. An index out of range gives
// fully transparent black.
Vec4F32 UI_PaletteSlotColor(u64 scheme, u32 slot) {
  if (scheme >= UI_PALETTE_COUNT || slot >= UI_PaletteSlot_COUNT) return Vec4F32{};
  u32 packed = UI_PaletteTable[scheme].palette.colors[slot];
  f32 r = (f32)((packed >> 24) & 0xFF) / 255.0f, g = (f32)((packed >> 16) & 0xFF) / 255.0f;
  f32 b = (f32)((packed >> 8) & 0xFF) / 255.0f, a = (f32)(packed & 0xFF) / 255.0f;
  return Vec4F32{LinearFromSrgbChannel(r), LinearFromSrgbChannel(g), LinearFromSrgbChannel(b), a};
}

// The state wraps modulo 2^64 and depends on the scheme alone, so a scheme's blobs keep their
// places from frame to frame. Scheme 0 starts from state 0, steps to 1 and so yields 0 first.
void UI_SplotchGeneratorValues(u64 scheme, f32 *out, u32 count) {
  u64 s = scheme * 2654435761ull;
  for (u32 i = 0; i < count; i += 1) {
    s = s * 6364136223846793005ull + 1;
    // The lowest bits of a generator with a power-of-two modulus repeat after very few steps, so
    // they are shifted away. Both 0 and 1 can come out.
    out[i] = (f32)((s >> 16) & 0xFFFF) / 65535.0f;
  }
}

void UI_SplotchBlobs(UI_SplotchBlob out[UI_SPLOTCH_BLOBS], u64 scheme, f32 phase, Rect2F32 rect) {
  // An inverted rectangle counts as empty, which makes the radii 0 instead of negative.
  f32 w = Max(0.f, rect.x1 - rect.x0), h = Max(0.f, rect.y1 - rect.y0), m = Min(w, h);
  f32 u[UI_SPLOTCH_BLOBS * 3];
  UI_SplotchGeneratorValues(scheme, u, UI_SPLOTCH_BLOBS * 3);
  for (u32 i = 0; i < UI_SPLOTCH_BLOBS; i += 1) {
    f32 u1 = u[i * 3], u2 = u[i * 3 + 1], u3 = u[i * 3 + 2];
    // Each blob runs 0.17 turns ahead of the one before. The x, y and radius waves use the rates
    // 1, 0.73 and 1.15, so a whole turn of phase doesn't bring the same picture back.
    f32 p = u1 + phase + 0.17f * (f32)i;
    // The drift can carry a centre up to 0.14 of the width outside the rectangle; the clip flag on
    // the splotch's box cuts what sticks out.
    out[i].centre.x = rect.x0 + u1 * w + sinf(splotch_tau * p) * 0.14f * w;
    out[i].centre.y = rect.y0 + u2 * h + cosf(splotch_tau * (0.73f * p + u2)) * 0.14f * h;
    // The radius stays between 0.92 * 0.22 = 0.20 and 1.08 * 0.40 = 0.43 of the shorter side.
    out[i].radius = (1 + 0.08f * sinf(splotch_tau * (1.15f * p + 0.25f))) * (0.22f + 0.18f * u3) * m;
    Vec4F32 c = UI_PaletteSlotColor(scheme % UI_PALETTE_COUNT, i & 1 ? 7 : 2);
    c.w *= 0.55f + 0.35f * u2;
    out[i].color = c;
  }
}

// Paints the card first and the blobs over it in index order, since they are translucent and blend
// with what lies below.
void UI_PaletteSplotchDraw(UI_Box *box, void *user) {
  PaletteSplotch *splotch = (PaletteSplotch *)user;
  if (!box || !splotch) return;
  f32 corner = 0.125f * UI_TopFontSize();
  Vec4F32 card = UI_PaletteSlotColor(splotch->scheme % UI_PALETTE_COUNT, 0);
  DR_Rect(&box->rect, &card, corner, 0, 1);
  UI_SplotchBlob blobs[UI_SPLOTCH_BLOBS];
  UI_SplotchBlobs(blobs, splotch->scheme, splotch->phase, box->rect);
  for (u32 i = 0; i < UI_SPLOTCH_BLOBS; i += 1) {
    // A square with a corner radius of half its side comes out as a circle.
    Rect2F32 r = {blobs[i].centre.x - blobs[i].radius, blobs[i].centre.y - blobs[i].radius,
                  blobs[i].centre.x + blobs[i].radius, blobs[i].centre.y + blobs[i].radius};
    DR_Rect(&r, &blobs[i].color, blobs[i].radius, 0, 1);
  }
}

UI_Box *UI_PaletteSplotchBox(u64 scheme, f32 size, Str8 label, f32 phase, f32 stir) {
  f32 corner = 0.125f * UI_TopFontSize();
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, size, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, size, 1});
  UI_SetNextCornerRadius0(corner);
  UI_SetNextCornerRadius1(corner);
  UI_SetNextCornerRadius2(corner);
  UI_SetNextCornerRadius3(corner);
  UI_Box *box = UI_BoxFromStringF(UI_BoxFlag_Clip, "%S", label);
  // The draw runs after this function has returned, so its data can't be a local; the frame arena
  // keeps it alive until then.
  PaletteSplotch *splotch = PushStruct(UI_FrameArena(), PaletteSplotch);
  splotch->scheme = scheme;
  splotch->phase = phase;
  splotch->stir = stir;
  box->custom_draw = UI_PaletteSplotchDraw;
  box->custom_draw_user = splotch;
  return box;
}

static b32 UI_PaletteNameIs(Str8 a, Str8 b) { return a.size == b.size && MemoryMatch(a.str, b.str, a.size); }

void UI_StatusPaletteGrid(UI_AppearanceSettings *settings) {
  if (!settings) return;
  UI_State *ui = UI_StateGet();
  if (!ui) return;
  // With a 16 px font: g = 4, side = 35.2, cell = 43.2, content = 12 + 172.8 = 184.8, and width
  // and height are both 192.8.
  f32 f = UI_TopFontSize(), g = 0.25f * f, side = 2.2f * f, cell = 2 * g + side;
  f32 content = 3 * g + 4 * cell;
  f32 width = Max(content + 2 * g, 10 * f);
  f32 margin = Max(g, (width - content) / 2);
  f32 height = 3 * g + 4 * cell + 2 * g;
  // The committed name goes first because a hover rewrites applied_name, and the mark should stay
  // on the committed card during a preview.
  Str8 selected_name = settings->chosen_name.size ? settings->chosen_name : settings->applied_name;
  f32 dt = ui->dt;
  // The exponential makes the easing independent of the frame rate: dt = 1/32 s gives 0.5, and two
  // half steps leave the same remainder as one whole step.
  f32 rate = dt > 0 ? 1 - exp2f(-32 * dt) : 0;

  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, width, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, height, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *grid = UI_BoxFromString(0, Str8Lit("###ui_status_palette_grid"));
  UI_PushParent(grid);
  UI_Size gap_y = {UI_SizeKind_Pixels, g, 1};
  UI_Signal ignored;
  UI_Spacer(&ignored, &gap_y);
  i32 clicked = -1, hovered = -1;
  for (u32 row = 0; row < 4; row += 1) {
    if (row) UI_Spacer(&ignored, &gap_y);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, width, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, cell, 1});
    UI_SetNextChildLayoutAxis(UI_Axis_X);
    UI_Box *row_box = UI_BoxFromKey(0, 0);
    UI_PushParent(row_box);
    UI_Size side_margin = {UI_SizeKind_Pixels, margin, 1}, gap_x = {UI_SizeKind_Pixels, g, 1};
    UI_Spacer(&ignored, &side_margin);
    for (u32 column = 0; column < 4; column += 1) {
      if (column) UI_Spacer(&ignored, &gap_x);
      u32 k = row * 4 + column;
      // The table holds two entries per family; the cards show the even one, so card 15 shows
      // entry 30.
      const UI_PaletteEntry *entry = &UI_PaletteTable[2 * k];
      b32 selected = UI_PaletteNameIs(entry->display_name, selected_name);
      UI_PushTags(selected ? Str8Lit("lighter background") : Str8Lit("accent background"));
      UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, cell, 1});
      UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, cell, 1});
      UI_SetNextCornerRadius0(g);
      UI_SetNextCornerRadius1(g);
      UI_SetNextCornerRadius2(g);
      UI_SetNextCornerRadius3(g);
      UI_SetNextChildLayoutAxis(UI_Axis_X);
      UI_Box *card = UI_BoxFromStringF(UI_BoxFlag_MouseClickable | UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder |
                                           UI_BoxFlag_DrawHotEffects,
                                       "##ui_status_palette_card_%u", k);
      UI_PopTags();
      if (selected) card->border_color = UI_ColorFromTagString(Str8Lit("core_1"));
      UI_Signal signal = UI_SignalFromBox(card);
      b32 over = (signal.flags & UI_SignalFlag_PointerOver) != 0 || UI_Hot(signal);
      if (UI_Clicked(signal)) clicked = (i32)k;
      if (over) hovered = (i32)k;
      UI_AnimParams anim = {0, over ? 1.0f : 0.0f, rate, 0, 0};
      f32 stir = UI_AnimValue(UI_KeyFromStringF(card->key, "splotch_stir"), &anim);
      // The speed rises from 0.11 turns a second at rest to 0.59 under the pointer. Adding it up
      // frame by frame keeps the blobs from jumping when the speed changes.
      settings->stir_phases[k] += (0.11f + 0.48f * stir) * dt;
      // The blobs drift without any input, so the next frame has to be asked for each time.
      ui->frame_requested = 1;
      UI_PushParent(card);
      UI_Spacer(&ignored, &gap_x);
      UI_SetNextChildLayoutAxis(UI_Axis_Y);
      UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, side, 1});
      UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, cell, 1});
      UI_Box *column_box = UI_BoxFromKey(0, 0);
      UI_PushParent(column_box);
      UI_Spacer(&ignored, &gap_y);
      UI_PaletteSplotchBox(2 * k, side, PushStr8F(UI_FrameArena(), "##ui_status_palette_splotch_%u", k),
                           settings->stir_phases[k], stir);
      UI_PopParent();
      UI_PopParent();
    }
    UI_Spacer(&ignored, &side_margin);
    UI_PopParent();
  }
  UI_Spacer(&ignored, &gap_y);
  UI_PopParent();

  if (clicked >= 0) {
    Theme_SetPaletteName(settings, UI_PaletteTable[2 * clicked].display_name);
    UI_CtxMenuClose();
  }
  if (hovered >= 0) {
    settings->last_hovered_family = (u32)hovered;
    // The theme is applied only when the pointer reaches another family, not on each frame of a
    // hover.
    if (settings->trial_family != (u32)hovered) {
      settings->trial_family = (u32)hovered;
      settings->applied_name = PushStr8Copy(settings->arena, UI_PaletteTable[2 * hovered].display_name);
      Theme_Apply(settings);
    }
  } else {
    Vec2F32 mouse = UI_MousePosition();
    // The gaps between cards hover nothing but lie inside the grid, so crossing one keeps the
    // preview.
    b32 inside = UI_BoxHitTest(grid, mouse) ||
                 (ui->ctx_menu_root && !UI_BoxIsNil(ui->ctx_menu_root) && UI_BoxHitTest(ui->ctx_menu_root, mouse));
    if (!inside && settings->trial_family != UI_PALETTE_FAMILY_NONE) Theme_ApplyPending(settings);
  }
}
