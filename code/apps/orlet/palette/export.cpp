// The palette's clipboard exports and the rose export's picture.
#include "apps/orlet/palette/export.h"

#include <math.h>

#include "apps/orlet/app_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/document/clipboard.h"
#include "tw_base/fmt.h"
#include "tw_os/os_clipboard.h"

// Turns linear palette colours into clipboard content. Every path converts its colours with
// Palette_SrgbBytes, builds text or RGBA8 pixels in a scratch arena and hands them to the
// clipboard before that scratch ends. The rose path takes its colours from the application state's
// marker table and its view settings from rose_export_info. While that is still zero, the shown
// count falls back to all colours and the scale to 1.
RoseExportInfo rose_export_info;

void Palette_SrgbBytes(u8 out[3], Vec4F32 linear) {
  f32 in[3] = {linear.x, linear.y, linear.z}, srgb[3];
  SrgbFromLinearRgb(srgb, in);
  for (u32 c = 0; c < 3; c += 1) {
    f32 v = srgb[c];
    // NaN falls to 0 through the comparisons.
    v = v > 0 ? (v < 1 ? v : 1) : 0;
    // Adding 0.5 before the floor rounds half up: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives
    // floor(255.5) = 255.
    i32 byte = (i32)floorf(v * 255.0f + 0.5f);
    out[c] = (u8)ClampBot(ClampTop(byte, 255), 0);
  }
}

Str8 Palette_JascPalText(Arena *arena, const Vec4F32 *colors, u64 count) {
  if (!colors || !count) return Str8Zero();
  // The caller's arena is named as a conflict because it may itself be a scratch arena, as in
  // Palette_CopyJascPal; the joined text must outlive ScratchEnd.
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8List list = {};
  Str8ListPush(scratch.arena, &list, Str8Lit("JASC-PAL\n0100\n"));
  Str8ListPushF(scratch.arena, &list, "%u\n", (u32)count);
  for (u64 i = 0; i < count; i += 1) {
    u8 rgb[3];
    Palette_SrgbBytes(rgb, colors[i]);
    Str8ListPushF(scratch.arena, &list, "%u %u %u\n", (u32)rgb[0], (u32)rgb[1], (u32)rgb[2]);
  }
  Str8 text = Str8ListJoin(arena, &list, 0);
  ScratchEnd(scratch);
  return text;
}

i32 Palette_CopyJascPal(const Vec4F32 *colors, u64 count) {
  if (!colors || !count) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  b32 placed = OS_ClipboardSetText(Palette_JascPalText(scratch.arena, colors, count));
  ScratchEnd(scratch);
  return placed ? 1 : 0;
}

i32 Palette_CopyPng(const Vec4F32 *colors, u64 count) {
  // The strip is one row; its width must stay an i32.
  if (!colors || !count || count > (u64)0x7fffffff) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  // Zeroing can be skipped, since the loop writes all four bytes of every pixel.
  u8 *pixels = PushArrayNoZero(scratch.arena, u8, count * 4);
  for (u64 i = 0; i < count; i += 1) {
    Palette_SrgbBytes(pixels + i * 4, colors[i]);
    pixels[i * 4 + 3] = 255;
  }
  u32 ok = Clipboard_PutPng(pixels, (i32)count, 1);
  ScratchEnd(scratch);
  return (i32)ok;
}

u64 Rose_BuildExportImage(u8 *pixels, const Vec4F32 *colors, u64 count, u32 full, RoseExportInfo shown) {
  if (!pixels || !colors || !count) return 0;
  u64 n = count;
  if (!full && shown.shown_count) n = shown.shown_count;
  // The cap keeps sector_rgba in bounds: 80 colours with a full export give 64 sectors.
  n = Min(n, Min(count, (u64)ROSE_EXPORT_MAX_SECTORS));
  f32 scale = full ? 1.0f : shown.display_scale;
  // Written as a negation so that NaN also fails. A scale below 0.2 becomes 1, not 0.2.
  if (!(scale >= 0.2f)) scale = 1.0f;
  if (scale > 1.0f) scale = 1.0f;
  f64 r = 120.0 * (f64)scale;
  u8 sector_rgba[ROSE_EXPORT_MAX_SECTORS][4];
  for (u64 i = 0; i < n; i += 1) {
    Palette_SrgbBytes(sector_rgba[i], colors[i]);
    sector_rgba[i][3] = 255;
  }
  // Every pixel centre within r takes the sector its direction falls in; a walk along rays
  // would leave pixels between neighbouring rays empty.
  const f64 centre = ROSE_EXPORT_SIZE / 2;
  const f64 tau = 6.283185307179586;
  for (u32 y = 0; y < ROSE_EXPORT_SIZE; y += 1) {
    // Rows run downwards, so y is flipped to make angles grow counter-clockwise.
    f64 dy = centre - ((f64)y + 0.5);
    for (u32 x = 0; x < ROSE_EXPORT_SIZE; x += 1) {
      f64 dx = (f64)x + 0.5 - centre;
      if (dx * dx + dy * dy > r * r) continue;
      f64 turn = atan2(dy, dx) / tau;
      // atan2 is negative below the centre: straight down is -0.25, so 0.75, which is sector 3 of
      // 4.
      if (turn < 0) turn += 1.0;
      u64 sector = (u64)(turn * (f64)n);
      // A tiny negative turn plus 1.0 can round to exactly 1.0, which would index one past the
      // last sector.
      if (sector >= n) sector = n - 1;
      u8 *p = pixels + ((u64)y * ROSE_EXPORT_SIZE + x) * 4;
      for (u32 c = 0; c < 4; c += 1) p[c] = sector_rgba[sector][c];
    }
  }
  return n;
}

u32 Rose_RenderImage(u32 full) {
  AppState *state = app_state;
  if (!state || !state->palette->marker_count) return 0;
  u64 count = Min(state->palette->marker_count, (u64)APP_PALETTE_MAX);
  TempArena scratch = ScratchBegin(0, 0);
  // The zeroed memory is what leaves the pixels outside the disc transparent.
  u8 *pixels = PushArray(scratch.arena, u8, (u64)ROSE_EXPORT_SIZE * ROSE_EXPORT_SIZE * 4);
  Rose_BuildExportImage(pixels, state->palette->marker_colors, count, full, rose_export_info);
  u32 ok = Clipboard_PutPng(pixels, ROSE_EXPORT_SIZE, ROSE_EXPORT_SIZE);
  ScratchEnd(scratch);
  return ok;
}
