// Reducing the input to a bounded size and the sampled colour statistics with the automatic
// chroma and lightness biases derived from them.
#include <cmath>
#include <cstring>

#include "tw_color/palette_extract.h"

u8 *PaletteExtract_Downsample(Arena *arena, const u8 *pixels, i32 width, i32 height, u32 maxSide, u32 *newWidth,
                              u32 *newHeight) {
  if (!arena || !pixels || width < 1 || height < 1 || !newWidth || !newHeight) return 0;
  u32 w = (u32)width, h = (u32)height;
  u32 m = Max(w, h);
  if (maxSide != 0 && maxSide < m) {
    f32 s = (f32)maxSide / (f32)m;
    w = (u32)Max(1.0f, floorf((f32)width * s + 0.5f));
    h = (u32)Max(1.0f, floorf((f32)height * s + 0.5f));
  }
  u8 *out = PushArrayNoZero(arena, u8, (u64)w * h * 4);
  if (!out) return 0;
  if (w == (u32)width && h == (u32)height) {
    memcpy(out, pixels, (u64)w * h * 4);
  } else {
    // The source column of each output column, worked out once instead of a division per pixel.
    TempArena scratch = ScratchBegin(&arena, 1);
    u64 *columns = PushArrayNoZero(scratch.arena, u64, w);
    for (u32 x = 0; x < w; x += 1) columns[x] = Min((u64)width - 1, (u64)width * x / w) * 4;
    for (u32 y = 0; y < h; y += 1) {
      u64 sy = Min((u64)height - 1, (u64)height * y / h);
      const u8 *row = pixels + sy * (u64)width * 4;
      u8 *dst = out + (u64)y * w * 4;
      for (u32 x = 0; x < w; x += 1) memcpy(dst + (u64)x * 4, row + columns[x], 4);
    }
    ScratchEnd(scratch);
  }
  *newWidth = w;
  *newHeight = h;
  return out;
}

CAM16UCS PaletteCam16FromRgb8(u8 r, u8 g, u8 b) {
  Vec3F32 xyz = Color_XYZ100FromLinearSrgb(LinearFromSrgb8(r, g, b));
  return CAM16UCS_FromXYZ(xyz.x, xyz.y, xyz.z);
}

// Sampling step for about 10,000 samples whatever the image size.
static u32 PaletteSampleStep(i32 width, i32 height) {
  f32 k = sqrtf((f32)((f64)width * (f64)height / 10000.0));
  return (u32)Max(1.0f, k);
}

#define PALETTE_SAMPLE_CHUNK 256

struct PaletteSampleMoments {
  u64 n;
  f64 meanL, m2L, meanC, m2C;
};

static void PaletteSampleAdd(PaletteSampleMoments *m, const f32 c[3]) {
  f64 chroma = sqrtf(c[1] * c[1] + c[2] * c[2]);
  m->n += 1;
  f64 dL = c[0] - m->meanL;
  m->meanL += dL / (f64)m->n;
  m->m2L += dL * (c[0] - m->meanL);
  f64 dC = chroma - m->meanC;
  m->meanC += dC / (f64)m->n;
  m->m2C += dC * (chroma - m->meanC);
}

// CAM16-UCS samples are converted a chunk at a time in vectors and added in sample order.
static void PaletteSampleFlush(PaletteSampleMoments *m, const u32 *keys, u64 count) {
  CAM16UCS ucs[PALETTE_SAMPLE_CHUNK];
  CAM16UCS_FromSrgb8Batch(keys, count, ucs);
  for (u64 i = 0; i < count; i += 1) {
    f32 c[3] = {ucs[i].J, ucs[i].a, ucs[i].b};
    PaletteSampleAdd(m, c);
  }
}

PaletteColorStats PaletteExtract_Colorfulness(const u8 *pixels, i32 width, i32 height, ColorGamut gamut,
                                              Palette_WorkingSpace space) {
  PaletteColorStats stats = {};
  if (!pixels || width < 1 || height < 1) return stats;
  u32 k = PaletteSampleStep(width, height);
  PaletteSampleMoments m = {};
  u32 keys[PALETTE_SAMPLE_CHUNK];
  u64 pending = 0;
  for (u64 y = 0; y < (u64)height; y += k) {
    const u8 *row = pixels + y * (u64)width * 4;
    for (u64 x = 0; x < (u64)width; x += k) {
      const u8 *p = row + x * 4;
      if (p[3] < 128) continue;
      f32 c[3];
      if (space == Palette_WorkingSpace_CAM16UCS) {
        keys[pending++] = (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16);
        if (pending == PALETTE_SAMPLE_CHUNK) PaletteSampleFlush(&m, keys, pending), pending = 0;
        continue;
      } else if (space == Palette_WorkingSpace_PaletteLab) {
        Color_WorkingFromRGB8(p[0], p[1], p[2], gamut, space, c);
      } else {
        OKLab lab = OklabFromRgb8(p[0], p[1], p[2], gamut);
        c[0] = lab.L;
        c[1] = lab.a;
        c[2] = lab.b;
      }
      PaletteSampleAdd(&m, c);
    }
  }
  if (pending) PaletteSampleFlush(&m, keys, pending);
  if (m.n > 0) {
    stats.meanL = (f32)m.meanL;
    stats.meanChroma = (f32)m.meanC;
    stats.sdL = (f32)sqrt(m.m2L / (f64)m.n);
    stats.sdChroma = (f32)sqrt(m.m2C / (f64)m.n);
  }
  return stats;
}

PaletteColorStats PaletteColorStats_Biases(PaletteColorStats in, Palette_WorkingSpace space) {
  f32 r = 0.15f, q = 0.08f, spreadRef = 0.25f, centre = 0.5f;
  if (space == Palette_WorkingSpace_CAM16UCS) {
    r = 12.0f, q = 8.04f, spreadRef = 25.0f, centre = 50.0f;
  } else if (space == Palette_WorkingSpace_PaletteLab) {
    r = 0.35f, q = 0.18f;
  }
  PaletteColorStats out = {};
  out.meanL = in.meanL;
  out.meanChroma = in.meanChroma;
  out.sdL = in.sdL;
  out.sdChroma = in.sdChroma;
  f32 v = Min(1.0f, in.meanChroma / r);
  f32 ratio = in.sdChroma / (0.01f * r + in.meanChroma);
  out.mutedAccents = (v < 0.35f && ratio > 0.7f && in.sdChroma > 0.25f * q) ? 1 : 0;
  f32 b;
  if (v > 0.7f) {
    b = 0.3f * v + 0.3f;
  } else if (v > 0.3f) {
    b = 0.5f * v;
  } else if (ratio > 1.0f) {
    b = Min(0.6f, 0.05f * ratio + 0.2f);
  } else if (ratio > 0.5f) {
    b = (v - 0.1f) * 1.5f;
  } else {
    b = 2.0f * (v - 0.15f);
  }
  if (v > 0.3f) b = b * (1.0f - 0.3f * Min(1.0f, in.sdChroma / q));
  if (out.mutedAccents) b = Max(b, 0.5f);
  out.chromaBias = Min(0.9f, Max(-0.8f, b));
  f32 spread = Min(1.0f, in.sdL / spreadRef);
  f32 offset = (in.meanL - centre) / centre * 0.6f;
  out.lightnessBias = Min(0.8f, Max(-0.8f, (1.0f - 0.5f * spread) * offset));
  return out;
}
