// The palette's working spaces: OKLab, CAM16-UCS scaled to OKLab-like magnitudes, and
// PaletteLab, an OKLab-like space with a linear toe, compressed chroma, corrected mid-tone
// lightness and a twist of the blues; plus working sets of colours prepared for look-ups.
#pragma once

#include "tw_base/arena.h"
#include "tw_color/color_spaces.h"

// 0 = OKLab; 1 = CAM16-UCS with J'/100 and a', b' × 0.02; 2 = PaletteLab. Other values are OKLab.
typedef u32 Palette_WorkingSpace;
enum : u32 {
  Palette_WorkingSpace_OKLab = 0,
  Palette_WorkingSpace_CAM16UCS = 1,
  Palette_WorkingSpace_PaletteLab = 2,
};

struct PaletteLab {
  f32 L, a, b;
};

// space: 0 = unscaled CAM16-UCS, any other value = OKLab (the other way round from
// Palette_WorkingSpace). coords holds count × 3 f32, colors count colours.
struct Palette_WorkingSet {
  u32 space;
  u32 gamut;
  u64 count;
  f32 *coords;
  Vec4F32 *colors;
};

f32 PaletteLab_ToeRoot(f32 x, f32 k);
PaletteLab PaletteLab_FromXYZ(f32 X, f32 Y, f32 Z);
// The CAM16-UCS working coordinates: J'/100, a'/50, b'/50.
void Color_WorkingFromCam16(CAM16UCS ucs, f32 out[3]);
void Color_WorkingFromRGB8(u8 r, u8 g, u8 b, ColorGamut gamut, Palette_WorkingSpace space, f32 out[3]);
Palette_WorkingSet Palette_WorkingSetFromColors(Arena *arena, const Vec4F32 *colors, u64 count, u32 space, ColorGamut gamut);
