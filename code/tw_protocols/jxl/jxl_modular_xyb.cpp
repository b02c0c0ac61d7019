// XYB modular frames to sRGB: dequantisation with the LF factors, the inverse opsin transform
// with the image header's matrix and biases, and the sRGB transfer curve.
#include "tw_protocols/jxl/jxl_modular_xyb.h"

#include <math.h>

static f32 SrgbEncode(f32 v) {
  if (!(v > 0.0f)) return 0.0f;  // also NaN
  if (v >= 1.0f) return 1.0f;
  return v <= 0.0031308f ? 12.92f * v : 1.055f * powf(v, 1.0f / 2.4f) - 0.055f;
}

u32 ModularXyb_ToRgb(JxlState *s, const JxlFrameHeader *fh, JxlPlane *planes) {
  if (s->error_code) return s->error_code;
  const JxlImageHeader *ih = s->header;
  for (i32 c = 0; c < 3; c += 1) {
    if (planes[c].type != JXL_PLANE_I16 || planes[c].width != fh->width || planes[c].height != fh->height) {
      return Jxl_Fail(s, JXL_CODE("xfm?"));
    }
  }
  const f32 *m = ih->opsin_inverse;
  f32 bias[3], bias_cbrt[3];
  for (i32 c = 0; c < 3; c += 1) {
    bias[c] = ih->opsin_bias[c];
    bias_cbrt[c] = cbrtf(bias[c]);
  }
  // Linear samples are relative to the intensity target; 255 nits is the SDR white.
  f32 scale = 255.0f / (ih->intensity_target > 0 ? ih->intensity_target : 255.0f);
  f32 M = (f32)((1 << ih->bits_per_sample) - 1);
  for (i64 y = 0; y < fh->height; y += 1) {
    i16 *p0 = (i16 *)(planes[0].pixels + y * planes[0].stride);
    i16 *p1 = (i16 *)(planes[1].pixels + y * planes[1].stride);
    i16 *p2 = (i16 *)(planes[2].pixels + y * planes[2].stride);
    for (i64 x = 0; x < fh->width; x += 1) {
      f32 Y = p0[x] * fh->m_y_lf;
      f32 X = p1[x] * fh->m_x_lf;
      f32 B = (p2[x] + p0[x]) * fh->m_b_lf;  // stored as B - Y
      f32 gl = Y + X - bias_cbrt[0], gm = Y - X - bias_cbrt[1], gs = B - bias_cbrt[2];
      f32 l = (gl * gl * gl + bias[0]) * scale, mm = (gm * gm * gm + bias[1]) * scale, sh = (gs * gs * gs + bias[2]) * scale;
      f32 rgb[3];
      for (i32 c = 0; c < 3; c += 1) rgb[c] = m[3 * c] * l + m[3 * c + 1] * mm + m[3 * c + 2] * sh;
      p0[x] = (i16)(SrgbEncode(rgb[0]) * M + 0.5f);
      p1[x] = (i16)(SrgbEncode(rgb[1]) * M + 0.5f);
      p2[x] = (i16)(SrgbEncode(rgb[2]) * M + 0.5f);
    }
  }
  return 0;
}
