// XYB frames to sRGB: dequantisation of modular frames with the LF factors; for modular and
// VarDCT frames alike, the inverse opsin transform with the image header's matrix and biases and
// the sRGB transfer curve.
#include "tw_protocols/jxl/jxl_modular_xyb.h"

#include <math.h>

#include "tw_protocols/jxl/jxl_bits.h"

// The sRGB curve above its linear part, sampled at 4096 steps over [0, 1] and interpolated:
// within 2e-5 of the power function, far below a sample step.
#define JXL_SRGB_STEPS 4096
struct JxlSrgbTable {
  f32 v[JXL_SRGB_STEPS + 2];
};
static JxlSrgbTable SrgbTable_Build(void) {
  JxlSrgbTable t;
  for (i32 i = 0; i <= JXL_SRGB_STEPS + 1; i += 1) {
    f32 x = (f32)i / JXL_SRGB_STEPS;
    t.v[i] = 1.055f * powf(x, 0.41666666f) - 0.055f;
  }
  return t;
}

// The sRGB curve, extended to negative values by symmetry; values above 1 continue the curve
// (the table covers [0, 1]).
static inline f32 SrgbEncodeSigned(const JxlSrgbTable *t, f32 v) {
  f32 a = fabsf(v), e;
  if (!(a > 0.0031308f)) {
    e = 12.92f * a;  // NaN included: clamped to 0 later
  } else if (a < 1.0f) {
    f32 p = a * JXL_SRGB_STEPS;
    i32 i = (i32)p;
    e = t->v[i] + (t->v[i + 1] - t->v[i]) * (p - (f32)i);
  } else {
    e = 1.055f * powf(a, 1.0f / 2.4f) - 0.055f;
  }
  return v < 0 ? -e : e;
}

u32 ModularXyb_Dequantise(JxlState *s, const JxlFrameHeader *fh, JxlPlane *planes) {
  if (s->error_code) return s->error_code;
  for (i32 c = 0; c < 3; c += 1) {
    if (planes[c].type != JXL_PLANE_I16 || planes[c].width != fh->width || planes[c].height != fh->height) {
      return Jxl_Fail(s, JXL_CODE("xfm?"));
    }
  }
  JxlPlane out[3] = {};
  for (i32 c = 0; c < 3; c += 1) {
    if (JxlPlane_Alloc(s, JXL_PLANE_F32, fh->width, fh->height, JXL_PLANE_EXTRA_BYTE, &out[c])) {
      for (i32 k = 0; k < c; k += 1) JxlPlane_Free(&out[k]);
      return s->error_code;
    }
  }
  for (i64 y = 0; y < fh->height; y += 1) {
    const i16 *qy = (const i16 *)(planes[0].pixels + y * planes[0].stride);
    const i16 *qx = (const i16 *)(planes[1].pixels + y * planes[1].stride);
    const i16 *qb = (const i16 *)(planes[2].pixels + y * planes[2].stride);
    f32 *X = (f32 *)(out[0].pixels + y * out[0].stride);
    f32 *Y = (f32 *)(out[1].pixels + y * out[1].stride);
    f32 *B = (f32 *)(out[2].pixels + y * out[2].stride);
    for (i64 x = 0; x < fh->width; x += 1) {
      X[x] = qx[x] * fh->m_x_lf;
      Y[x] = qy[x] * fh->m_y_lf;
      B[x] = ((i32)qb[x] + qy[x]) * fh->m_b_lf;  // stored as B - Y
    }
  }
  for (i32 c = 0; c < 3; c += 1) {
    JxlPlane_Free(&planes[c]);
    planes[c] = out[c];
  }
  return 0;
}

static u32 CheckFloatPlanes(JxlState *s, const JxlPlane *planes) {
  for (i32 c = 0; c < 3; c += 1) {
    if (planes[c].type != JXL_PLANE_F32 || planes[c].width != planes[0].width || planes[c].height != planes[0].height) {
      return Jxl_Fail(s, JXL_CODE("xfm?"));
    }
  }
  return 0;
}

u32 Jxl_XybToSrgb(JxlState *s, JxlPlane *planes) {
  if (s->error_code || CheckFloatPlanes(s, planes)) return s->error_code;
  const JxlImageHeader *ih = s->header;
  const f32 *m = ih->opsin_inverse;
  static const JxlSrgbTable table = SrgbTable_Build();  // thread-safe one-time initialisation
  f32 bias[3], bias_cbrt[3];
  for (i32 c = 0; c < 3; c += 1) {
    bias[c] = ih->opsin_bias[c];
    bias_cbrt[c] = cbrtf(bias[c]);
  }
  // Linear samples are relative to the intensity target; 255 nits is the SDR white.
  f32 scale = 255.0f / (ih->intensity_target > 0 ? ih->intensity_target : 255.0f);
  for (i64 y = 0; y < planes[0].height; y += 1) {
    f32 *X = (f32 *)(planes[0].pixels + y * planes[0].stride);
    f32 *Y = (f32 *)(planes[1].pixels + y * planes[1].stride);
    f32 *B = (f32 *)(planes[2].pixels + y * planes[2].stride);
    for (i64 x = 0; x < planes[0].width; x += 1) {
      f32 gl = Y[x] + X[x] - bias_cbrt[0], gm = Y[x] - X[x] - bias_cbrt[1], gs = B[x] - bias_cbrt[2];
      f32 l = (gl * gl * gl + bias[0]) * scale, mm = (gm * gm * gm + bias[1]) * scale;
      f32 sh = (gs * gs * gs + bias[2]) * scale;
      X[x] = SrgbEncodeSigned(&table, m[0] * l + m[1] * mm + m[2] * sh);
      Y[x] = SrgbEncodeSigned(&table, m[3] * l + m[4] * mm + m[5] * sh);
      B[x] = SrgbEncodeSigned(&table, m[6] * l + m[7] * mm + m[8] * sh);
    }
  }
  return 0;
}

u32 Jxl_FloatToSamples16(JxlState *s, JxlPlane *planes) {
  if (s->error_code || CheckFloatPlanes(s, planes)) return s->error_code;
  i32 width = planes[0].width, height = planes[0].height;
  JxlPlane out[3] = {};
  for (i32 c = 0; c < 3; c += 1) {
    if (JxlPlane_Alloc(s, JXL_PLANE_I16, width, height, JXL_PLANE_EXTRA_BYTE, &out[c])) {
      for (i32 k = 0; k < c; k += 1) JxlPlane_Free(&out[k]);
      return s->error_code;
    }
  }
  f32 M = (f32)((1 << s->header->bits_per_sample) - 1);
  for (i32 c = 0; c < 3; c += 1) {
    for (i64 y = 0; y < height; y += 1) {
      const f32 *in = (const f32 *)(planes[c].pixels + y * planes[c].stride);
      i16 *o = (i16 *)(out[c].pixels + y * out[c].stride);
      for (i64 x = 0; x < width; x += 1) {
        f32 v = in[x] > 0.0f ? (in[x] < 1.0f ? in[x] : 1.0f) : 0.0f;  // NaN to 0
        o[x] = (i16)(v * M + 0.5f);
      }
    }
  }
  for (i32 c = 0; c < 3; c += 1) {
    JxlPlane_Free(&planes[c]);
    planes[c] = out[c];
  }
  return 0;
}
