// PaletteLab and the conversion of 8-bit pixels into the palette's working spaces.
#include "tw_color/palette_working.h"

#include <cmath>

#define PALETTE_LAB_TOE_K 0.021f
#define PALETTE_LAB_CHROMA_EXPONENT (-0.022000015f)
#define PALETTE_LAB_TWIST_CENTRE 4.616396f
#define PALETTE_LAB_TWIST_WIDTH 0.7f
#define PALETTE_LAB_TWIST_STRENGTH 0.058f
#define PALETTE_LAB_TWIST_L_START 0.37f
#define PALETTE_LAB_TWIST_L_SPAN 0.63f

// Rows l, m, s over columns X, Y, Z; each row maps the D65 white to 1.
static const f32 palette_lab_lms[3][3] = {
    {0.8154375f, 0.36032215f, -0.124327034f},
    {0.03298391f, 0.92929405f, 0.036144946f},
    {0.048184115f, 0.2642775f, 0.6336388f},
};

// Rows L, a, b over columns l', m', s'. The a and b rows sum to zero, the L row to 1/0.993.
static const f32 palette_lab_opponent[3][3] = {
    {0.2119378f, 0.79921216f, -0.0041007516f},
    {2.467202f, -2.9877348f, 0.5205329f},
    {-0.11390788f, 1.3932983f, -1.2793905f},
};

// Lightness offsets at L = 0.05, 0.10, ..., 0.95; the knots 0 and 1 have offset 0.
static const f32 palette_lab_lightness_offsets[19] = {
    -0.040505987f, -0.0743543f,  -0.09474034f,  -0.094250984f, -0.08944146f, -0.08594035f, -0.0821377f,
    -0.077956475f, -0.07609479f, -0.06979002f,  -0.06645349f,  -0.060017534f, -0.054328993f, -0.045783833f,
    -0.03846198f,  -0.029723758f, -0.020668654f, -0.010593614f, -0.0037170427f,
};

// The offset of knot j (j · 0.05): 0 at j = 0 and j = 20.
static f32 PaletteLabKnotOffset(i32 j) {
  if (j >= 1 && j <= 19) return palette_lab_lightness_offsets[j - 1];
  return 0;
}

f32 PaletteLab_ToeRoot(f32 x, f32 k) {
  f32 s = sqrtf(k / 3.0f);
  f32 y = 2.0f * s * sinhf(asinhf(x / (2.0f * s * s * s)) / 3.0f);
  // One Halley step polishes the closed form, whose asinh/sinh pair loses digits near zero.
  f32 f = y * y * y + k * y - x;
  f32 f1 = 3.0f * y * y + k;
  f32 f2 = 6.0f * y;
  f32 d = 2.0f * f1 * f1 - f * f2;
  if (fabsf(d) > 1e-30f) y = y - 2.0f * f * f1 / d;
  return y;
}

static f32 PaletteLabCorrectLightness(f32 L) {
  if (!(L >= 0 && L <= 1)) return L;
  i32 i = (i32)(L / 0.05f);
  f32 lo, hi, offset_lo, offset_hi;
  if (i >= 20) {
    lo = 0.95f;
    hi = 1.0f;
    offset_lo = palette_lab_lightness_offsets[18];
    offset_hi = 0;
  } else {
    i32 j = i > 0 ? i : 0;
    lo = (f32)j * 0.05f;
    hi = (f32)(j + 1) * 0.05f;
    if (hi > 1.0f) hi = 1.0f;
    offset_lo = PaletteLabKnotOffset(j);
    offset_hi = j + 1 <= 19 ? PaletteLabKnotOffset(j + 1) : 0;
  }
  f32 span = hi - lo;
  f32 t = 0;
  if (span > 1e-30f) {
    t = (L - lo) / span;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
  }
  f32 start = lo + offset_lo;
  return start + ((hi + offset_hi) - start) * t;
}

PaletteLab PaletteLab_FromXYZ(f32 X, f32 Y, f32 Z) {
  f32 lms[3];
  for (int row = 0; row < 3; row += 1) {
    f32 v = palette_lab_lms[row][0] * X + palette_lab_lms[row][1] * Y + palette_lab_lms[row][2] * Z;
    lms[row] = PaletteLab_ToeRoot(v > 0 ? v : 0, PALETTE_LAB_TOE_K);
  }
  // Pull colours whose cone responses agree to about 1e-5 onto their mean, so that greys come
  // out exactly neutral up to rounding.
  f32 mean = (lms[0] + lms[1] + lms[2]) / 3.0f;
  f32 range = Max(lms[0], Max(lms[1], lms[2])) - Min(lms[0], Min(lms[1], lms[2]));
  f32 spread = range / Max(fabsf(mean), 1e-30f) / 1e-5f;
  f32 pull = expf(-spread * spread);
  for (int i = 0; i < 3; i += 1) lms[i] = lms[i] + (mean - lms[i]) * pull;

  f32 out[3];
  for (int row = 0; row < 3; row += 1) {
    out[row] = palette_lab_opponent[row][0] * lms[0] + palette_lab_opponent[row][1] * lms[1] +
               palette_lab_opponent[row][2] * lms[2];
  }
  f32 L = out[0], a = out[1], b = out[2];

  f32 C = sqrtf(a * a + b * b);
  if (C > 1e-12f) {
    f32 f = powf(C, PALETTE_LAB_CHROMA_EXPONENT);
    a *= f;
    b *= f;
  }
  L = PaletteLabCorrectLightness(L);

  f32 C2 = sqrtf(a * a + b * b);
  if (C2 >= 1e-12f) {
    f32 h = atan2f(b, a);
    f32 w = (L - PALETTE_LAB_TWIST_L_START) / PALETTE_LAB_TWIST_L_SPAN;
    w = w < 0 ? 0 : (w > 1 ? 1 : w);
    f32 q = sinf(w * 3.1415927f);
    f32 d = h - PALETTE_LAB_TWIST_CENTRE;
    while (d > 3.1415927f) d += -6.2831855f;
    while (d < -3.1415927f) d += 6.2831855f;
    d = d / PALETTE_LAB_TWIST_WIDTH;
    f32 twisted = h + expf(-0.5f * d * d) * PALETTE_LAB_TWIST_STRENGTH * q * q;
    a = C2 * cosf(twisted);
    b = C2 * sinf(twisted);
  }
  return PaletteLab{L, a, b};
}

void Color_WorkingFromCam16(CAM16UCS ucs, f32 out[3]) {
  out[0] = ucs.J / 100.0f;
  out[1] = ucs.a * 0.02f;
  out[2] = ucs.b * 0.02f;
}

void Color_WorkingFromRGB8(u8 r, u8 g, u8 b, ColorGamut gamut, Palette_WorkingSpace space, f32 out[3]) {
  if (space == Palette_WorkingSpace_CAM16UCS) {
    Vec3F32 xyz = Color_XYZ100FromLinearSrgb(LinearFromSrgb8(r, g, b));
    Color_WorkingFromCam16(CAM16UCS_FromXYZ(xyz.x, xyz.y, xyz.z), out);
  } else if (space == Palette_WorkingSpace_PaletteLab) {
    // Its own matrix, which differs from the CAM16 path's in the last digits.
    Vec3F32 c = LinearFromSrgb8(r, g, b);
    f32 lr = c.x > 0 ? c.x : 0, lg = c.y > 0 ? c.y : 0, lb = c.z > 0 ? c.z : 0;
    f32 X = 0.41245645f * lr + 0.35757607f * lg + 0.18043749f * lb;
    f32 Y = 0.21267284f * lr + 0.71515214f * lg + 0.072175f * lb;
    f32 Z = 0.019333895f * lr + 0.11919203f * lg + 0.9503041f * lb;
    PaletteLab lab = PaletteLab_FromXYZ(X, Y, Z);
    out[0] = lab.L;
    out[1] = lab.a;
    out[2] = lab.b;
  } else {
    OKLab lab = OklabFromRgb8(r, g, b, gamut);
    out[0] = lab.L;
    out[1] = lab.a;
    out[2] = lab.b;
  }
}

static u8 PaletteQuantise8(f32 v) {
  f32 scaled = truncf(v * 255.0f + 0.5f);
  if (!(scaled > 0)) return 0;
  if (scaled > 255.0f) return 255;
  return (u8)scaled;
}

Palette_WorkingSet Palette_WorkingSetFromColors(Arena *arena, const Vec4F32 *colors, u64 count, u32 space, ColorGamut gamut) {
  Palette_WorkingSet set = {};
  set.space = space;
  set.gamut = (u32)gamut;
  if (!arena || !colors || count == 0) return set;
  set.coords = (f32 *)ArenaPush(arena, PushArraySize_(12, count), 8, 1);
  set.colors = (Vec4F32 *)ArenaPush(arena, PushArraySize_(16, count), 8, 1);
  set.count = count;
  for (u64 i = 0; i < count; i += 1) {
    Vec4F32 color = colors[i];
    set.colors[i] = color;
    OKLab lab = OklabFromRgb8(PaletteQuantise8(color.x), PaletteQuantise8(color.y), PaletteQuantise8(color.z), gamut);
    f32 *coords = set.coords + i * 3;
    if (space == 0) {
      CAM16UCS ucs = CAM16UCS_FromOKLab(lab);
      coords[0] = ucs.J;
      coords[1] = ucs.a;
      coords[2] = ucs.b;
    } else {
      coords[0] = lab.L;
      coords[1] = lab.a;
      coords[2] = lab.b;
    }
  }
  return set;
}
