// Palette splotch cards and their blob generator.
#include "tw_ui/widgets/ui_palette_splotch.h"

#include <math.h>

#include "tw_draw/draw.h"
#include "tw_ui/ui_inc.h"

static const f32 splotch_tau = 6.2831855f;

Vec4F32 UI_PaletteSlotColor(u64 scheme, u32 slot) {
  if (scheme >= UI_PALETTE_COUNT || slot >= UI_PaletteSlot_COUNT) return Vec4F32{};
  u32 packed = UI_PaletteTable[scheme].palette.colors[slot];
  f32 r = (f32)((packed >> 24) & 0xFF) / 255.0f, g = (f32)((packed >> 16) & 0xFF) / 255.0f;
  f32 b = (f32)((packed >> 8) & 0xFF) / 255.0f, a = (f32)(packed & 0xFF) / 255.0f;
  return Vec4F32{LinearFromSrgbChannel(r), LinearFromSrgbChannel(g), LinearFromSrgbChannel(b), a};
}

void UI_SplotchGeneratorValues(u64 scheme, f32 *out, u32 count) {
  u64 s = scheme * 2654435761ull;
  for (u32 i = 0; i < count; i += 1) {
    s = s * 6364136223846793005ull + 1;
    out[i] = (f32)((s >> 16) & 0xFFFF) / 65535.0f;
  }
}

void UI_SplotchBlobs(UI_SplotchBlob out[UI_SPLOTCH_BLOBS], u64 scheme, f32 phase, Rect2F32 rect) {
  f32 w = Max(0.f, rect.x1 - rect.x0), h = Max(0.f, rect.y1 - rect.y0), m = Min(w, h);
  f32 u[UI_SPLOTCH_BLOBS * 3];
  UI_SplotchGeneratorValues(scheme, u, UI_SPLOTCH_BLOBS * 3);
  for (u32 i = 0; i < UI_SPLOTCH_BLOBS; i += 1) {
    f32 u1 = u[i * 3], u2 = u[i * 3 + 1], u3 = u[i * 3 + 2];
    f32 p = u1 + phase + 0.17f * (f32)i;
    out[i].centre.x = rect.x0 + u1 * w + sinf(splotch_tau * p) * 0.14f * w;
    out[i].centre.y = rect.y0 + u2 * h + cosf(splotch_tau * (0.73f * p + u2)) * 0.14f * h;
    out[i].radius = (1 + 0.08f * sinf(splotch_tau * (1.15f * p + 0.25f))) * (0.22f + 0.18f * u3) * m;
    Vec4F32 c = UI_PaletteSlotColor(scheme % UI_PALETTE_COUNT, i & 1 ? 7 : 2);
    c.w *= 0.55f + 0.35f * u2;
    out[i].color = c;
  }
}

void UI_PaletteSplotchDraw(UI_Box *box, void *user) {
  PaletteSplotch *splotch = (PaletteSplotch *)user;
  if (!box || !splotch) return;
  f32 corner = 0.125f * UI_TopFontSize();
  Vec4F32 card = UI_PaletteSlotColor(splotch->scheme % UI_PALETTE_COUNT, 0);
  DR_Rect(&box->rect, &card, corner, 0, 1);
  UI_SplotchBlob blobs[UI_SPLOTCH_BLOBS];
  UI_SplotchBlobs(blobs, splotch->scheme, splotch->phase, box->rect);
  for (u32 i = 0; i < UI_SPLOTCH_BLOBS; i += 1) {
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
  PaletteSplotch *splotch = PushStruct(UI_FrameArena(), PaletteSplotch);
  splotch->scheme = scheme;
  splotch->phase = phase;
  splotch->stir = stir;
  box->custom_draw = UI_PaletteSplotchDraw;
  box->custom_draw_user = splotch;
  return box;
}
