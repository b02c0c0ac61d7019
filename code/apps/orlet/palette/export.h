// The palette and the colour rose on the clipboard: the palette as JASC-PAL text or as a PNG strip
// of one pixel per colour, and the rose as a 256 x 256 PNG of equal sectors on a disc. Colours
// come in linear light as the application state stores them; alpha is ignored. Main thread only.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/base_core.h"
#include "tw_base/str8.h"

#define ROSE_EXPORT_SIZE 256
#define ROSE_EXPORT_MAX_SECTORS 64

// What the rose widget shows, for "Copy view": the count its dial selects (0 before it ever
// drew) and its display scale (0.2 ... 1). The widget writes it every frame it draws.
struct RoseExportInfo {
  u64 shown_count;
  f32 display_scale;
};
extern RoseExportInfo rose_export_info;

// A linear colour as 8-bit sRGB: encoded, then rounded half up and clamped to 0..255.
void Palette_SrgbBytes(u8 out[3], Vec4F32 linear);
// The JASC-PAL text of the colours (line feeds only, the last line ended too); empty for none.
Str8 Palette_JascPalText(Arena *arena, const Vec4F32 *colors, u64 count);

// The palette on the clipboard as JASC-PAL text; 1 once the clipboard holds it, else 0 (no
// colours, or no clipboard that could be owned).
i32 Palette_CopyJascPal(const Vec4F32 *colors, u64 count);
// The palette on the clipboard as a count x 1 opaque RGBA8 strip: a PNG beside a bitmap, or the
// bitmap alone when encoding fails. 1 when anything was placed, else 0.
i32 Palette_CopyPng(const Vec4F32 *colors, u64 count);

// The rose export's picture into 256 x 256 RGBA8 pixels (zeroed by the caller): n sectors of
// a disc of radius r around (128, 128), sector 0 pointing right and the next ones
// counter-clockwise. Every pixel whose centre lies within r takes its sector's colour; the rest
// stays as it was. n and the radius follow `full` and the shown values as the export rule says;
// returns n (0 for no colours).
u64 Rose_BuildExportImage(u8 *pixels, const Vec4F32 *colors, u64 count, u32 full, RoseExportInfo shown);
// The rose picture of the application's palette on the clipboard as PNG; 1 on success, 0 without
// an application state or with an empty palette (the clipboard is then untouched).
u32 Rose_RenderImage(u32 full);
