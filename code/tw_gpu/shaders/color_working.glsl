// The palette module's per-pixel colour science in single precision: the 8-bit sRGB decode,
// OKLab (sRGB or Display P3 input), the scaled CAM16-UCS working coordinates and PaletteLab. Operation order
// and constants follow the CPU code; `precise` keeps the compiler from fusing or reordering.

// 8-bit channel value of a UNORM texel.
uvec4 BytesOfTexel(vec4 c) { return uvec4(round(c * 255.0)); }

float DecodeSrgbByte(uint v) {
  precise float f = float(v) / 255.0;
  // The palette module's switch point: the single-precision crossing of the curve's pieces.
  return f < 0.040448237 ? f / 12.92 : pow((f + 0.055) / 1.055, 2.4);
}

vec3 LinearOfBytes(uvec3 c) { return vec3(DecodeSrgbByte(c.r), DecodeSrgbByte(c.g), DecodeSrgbByte(c.b)); }

// Cube root refined by one Newton step: pow alone is a few units in the last place off.
float CubeRoot(float v) {
  if (v <= 0.0) return 0.0;
  precise float y = pow(v, 1.0 / 3.0);
  precise float y2 = y * y;
  precise float r = y - (y2 * y - v) / (3.0 * y2);
  return r;
}

vec3 OklabOfLms(float l, float m, float s) {
  precise float l_ = CubeRoot(l), m_ = CubeRoot(m), s_ = CubeRoot(s);
  precise float L = 0.21045426 * l_ + 0.7936178 * m_ - 0.004072047 * s_;
  precise float a = 1.9779985 * l_ - 2.4285922 * m_ + 0.4505937 * s_;
  precise float b = 0.025904037 * l_ + 0.78277177 * m_ - 0.80867577 * s_;
  return vec3(L, a, b);
}

// gamut 1 is Display P3 input, anything else sRGB.
vec3 OklabOfBytes(uvec3 bytes, uint gamut) {
  vec3 c = LinearOfBytes(bytes);
  if (gamut != 1u) {
    precise float l = 0.41222146 * c.x + 0.53633255 * c.y + 0.051445995 * c.z;
    precise float m = 0.2119035 * c.x + 0.6806995 * c.y + 0.10739696 * c.z;
    precise float s = 0.08830246 * c.x + 0.28171885 * c.y + 0.6299787 * c.z;
    return OklabOfLms(l, m, s);
  }
  precise float X = 0.48657095 * c.x + 0.2656677 * c.y + 0.19821729 * c.z;
  precise float Y = 0.22897457 * c.x + 0.69173855 * c.y + 0.07928691 * c.z;
  precise float Z = 0.0 * c.x + 0.04511338 * c.y + 1.0439444 * c.z;
  precise float l = 0.818933 * X + 0.36186674 * Y - 0.12885971 * Z;
  precise float m = 0.032984544 * X + 0.9293119 * Y + 0.03614564 * Z;
  precise float s = 0.0482003 * X + 0.26436627 * Y + 0.6338517 * Z;
  return OklabOfLms(l, m, s);
}

// CAM16 viewing conditions: adapting luminance 64/(5π), background 20, average surround, D65.
const float CAM16_N_C = 1.0;
const float CAM16_N = 0.2;
const float CAM16_D_RAW = 1.0 * (1.0 - 0.2777778 * exp(-0.50080836));
const float CAM16_D = clamp(CAM16_D_RAW, 0.0, 1.0);
const float CAM16_F_L = 0.09999905 * pow(20.371834, 0.33333334) + 1.9529582e-5;
const float CAM16_N_BB = 0.725 * pow(5.0, 0.2);
const float CAM16_Z = 1.48 + sqrt(CAM16_N);
const float CAM16_D_R = CAM16_D * 1.0250597 + 1.0 - CAM16_D;
const float CAM16_D_G = CAM16_D * 0.98379785 + 1.0 - CAM16_D;
const float CAM16_D_B = CAM16_D * 0.92185503 + 1.0 - CAM16_D;
const float CAM16_CZ = 0.69 * CAM16_Z;
const float CAM16_CHROMA_TERM = pow(1.64 - pow(0.29, CAM16_N), 0.73);
const float CAM16_F_L4 = pow(CAM16_F_L, 0.25);

float Cam16Response(float x) {
  precise float p = pow(abs(x) * CAM16_F_L / 100.0, 0.42);
  float sign = x < 0.0 ? -1.0 : 1.0;
  precise float r = sign * 400.0 * p / (p + 27.13) + 0.1;
  return r;
}

float Cam16WhiteA() {
  float R_aw = Cam16Response(CAM16_D_R * 97.5553);
  float G_aw = Cam16Response(CAM16_D_G * 101.6469);
  float B_aw = Cam16Response(CAM16_D_B * 108.47693);
  precise float A_w = (2.0 * R_aw + G_aw + 0.05 * B_aw - 0.305) * CAM16_N_BB;
  return A_w;
}

// CAM16-UCS of the sRGB bytes as working coordinates: J' / 100, a' · 0.02, b' · 0.02.
vec3 Cam16WorkingOfBytes(uvec3 bytes) {
  vec3 c = LinearOfBytes(bytes);
  float r = max(c.x, 0.0), g = max(c.y, 0.0), b = max(c.z, 0.0);
  precise float X = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) * 100.0;
  precise float Y = (0.2126729 * r + 0.7151522 * g + 0.072175 * b) * 100.0;
  precise float Z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) * 100.0;
  precise float R = (0.401288 * X + 0.650173 * Y - 0.051461 * Z) * CAM16_D_R;
  precise float G = (-0.250268 * X + 1.204414 * Y + 0.045854 * Z) * CAM16_D_G;
  precise float B = (-0.002079 * X + 0.048952 * Y + 0.953127 * Z) * CAM16_D_B;
  float R_a = Cam16Response(R), G_a = Cam16Response(G), B_a = Cam16Response(B);
  precise float a = R_a - 1.0909091 * G_a + 0.09090909 * B_a;
  precise float bb = (R_a + G_a - 2.0 * B_a) * 0.11111111;
  float h = atan(bb, a);
  precise float A = (2.0 * R_a + G_a + 0.05 * B_a - 0.305) * CAM16_N_BB;
  precise float ratio = A / Cam16WhiteA();
  precise float J = 100.0 * pow(max(ratio, 0.0), CAM16_CZ);
  precise float e_t = (cos((h / 6.2831855 + 0.31830987) * 6.2831855) + 3.8) / 4.0;
  precise float denominator = R_a + G_a + 1.05 * B_a;
  precise float t = 0.0;
  if (denominator > 1e-6) t = 3846.1538 * CAM16_N_C * CAM16_N_BB * e_t * sqrt(a * a + bb * bb) / denominator;
  precise float C = pow(max(t, 0.0), 0.9) * sqrt(J / 100.0) * CAM16_CHROMA_TERM;
  precise float M = C * CAM16_F_L4;
  precise float M_ = log(1.0 + 0.0228 * M) / 0.0228;
  precise float Jp = 1.7 * J / (1.0 + 0.007 * J);
  precise float w0 = Jp / 100.0;
  precise float w1 = M_ * cos(h) * 0.02;
  precise float w2 = M_ * sin(h) * 0.02;
  return vec3(w0, w1, w2);
}

// PaletteLab: cone responses through a cubic toe, an opponent matrix, a gentle chroma
// compression, a piecewise-linear lightness correction and a hue twist around blue.
const float PALETTE_LAB_TOE_K = 0.021;
const float PALETTE_LAB_CHROMA_EXPONENT = -0.022000015;
const float PALETTE_LAB_TWIST_CENTRE = 4.616396;
const float PALETTE_LAB_TWIST_WIDTH = 0.7;
const float PALETTE_LAB_TWIST_STRENGTH = 0.058;
const float PALETTE_LAB_TWIST_L_START = 0.37;
const float PALETTE_LAB_TWIST_L_SPAN = 0.63;
// Rows l, m, s over X, Y, Z, then rows L, a, b over l', m', s'. Each row is one of the mat3's
// column vectors, so M[row][k] is the row's k-th coefficient.
const mat3 PALETTE_LAB_LMS = mat3(0.8154375, 0.36032215, -0.124327034, 0.03298391, 0.92929405, 0.036144946,
                                  0.048184115, 0.2642775, 0.6336388);
const mat3 PALETTE_LAB_OPPONENT = mat3(0.2119378, 0.79921216, -0.0041007516, 2.467202, -2.9877348, 0.5205329,
                                       -0.11390788, 1.3932983, -1.2793905);
// Lightness offsets at L = 0.05, 0.10, ..., 0.95; the knots 0 and 1 have offset 0.
const float PALETTE_LAB_OFFSETS[19] = float[19](
    -0.040505987, -0.0743543, -0.09474034, -0.094250984, -0.08944146, -0.08594035, -0.0821377, -0.077956475,
    -0.07609479, -0.06979002, -0.06645349, -0.060017534, -0.054328993, -0.045783833, -0.03846198, -0.029723758,
    -0.020668654, -0.010593614, -0.0037170427);

float PaletteLabKnotOffset(int j) { return j >= 1 && j <= 19 ? PALETTE_LAB_OFFSETS[j - 1] : 0.0; }

float PaletteLabToeRoot(float x, float k) {
  precise float s = sqrt(k / 3.0);
  precise float y = 2.0 * s * sinh(asinh(x / (2.0 * s * s * s)) / 3.0);
  precise float f = y * y * y + k * y - x;
  precise float f1 = 3.0 * y * y + k;
  precise float f2 = 6.0 * y;
  precise float d = 2.0 * f1 * f1 - f * f2;
  if (abs(d) > 1e-30) y = y - 2.0 * f * f1 / d;
  return y;
}

float PaletteLabCorrectLightness(float L) {
  if (!(L >= 0.0 && L <= 1.0)) return L;
  int i = int(L / 0.05);
  float lo, hi, offset_lo, offset_hi;
  if (i >= 20) {
    lo = 0.95;
    hi = 1.0;
    offset_lo = PALETTE_LAB_OFFSETS[18];
    offset_hi = 0.0;
  } else {
    int j = max(i, 0);
    lo = float(j) * 0.05;
    hi = min(float(j + 1) * 0.05, 1.0);
    offset_lo = PaletteLabKnotOffset(j);
    offset_hi = j + 1 <= 19 ? PaletteLabKnotOffset(j + 1) : 0.0;
  }
  precise float span = hi - lo;
  precise float t = 0.0;
  if (span > 1e-30) t = clamp((L - lo) / span, 0.0, 1.0);
  precise float start = lo + offset_lo;
  precise float r = start + ((hi + offset_hi) - start) * t;
  return r;
}

vec3 PaletteLabOfBytes(uvec3 bytes) {
  vec3 c = max(LinearOfBytes(bytes), vec3(0.0));
  precise float X = 0.41245645 * c.x + 0.35757607 * c.y + 0.18043749 * c.z;
  precise float Y = 0.21267284 * c.x + 0.71515214 * c.y + 0.072175 * c.z;
  precise float Z = 0.019333895 * c.x + 0.11919203 * c.y + 0.9503041 * c.z;
  float lms[3];
  for (int row = 0; row < 3; row += 1) {
    precise float v = PALETTE_LAB_LMS[row][0] * X + PALETTE_LAB_LMS[row][1] * Y + PALETTE_LAB_LMS[row][2] * Z;
    lms[row] = PaletteLabToeRoot(max(v, 0.0), PALETTE_LAB_TOE_K);
  }
  // Cone responses that agree to about 1e-5 are pulled onto their mean, so greys stay neutral.
  precise float mean = (lms[0] + lms[1] + lms[2]) / 3.0;
  precise float range = max(lms[0], max(lms[1], lms[2])) - min(lms[0], min(lms[1], lms[2]));
  precise float spread = range / max(abs(mean), 1e-30) / 1e-5;
  precise float pull = exp(-spread * spread);
  for (int i = 0; i < 3; i += 1) lms[i] = lms[i] + (mean - lms[i]) * pull;
  float o[3];
  for (int row = 0; row < 3; row += 1) {
    precise float v = PALETTE_LAB_OPPONENT[row][0] * lms[0] + PALETTE_LAB_OPPONENT[row][1] * lms[1] +
                      PALETTE_LAB_OPPONENT[row][2] * lms[2];
    o[row] = v;
  }
  precise float L = o[0], a = o[1], b = o[2];
  precise float C = sqrt(a * a + b * b);
  if (C > 1e-12) {
    precise float f = pow(C, PALETTE_LAB_CHROMA_EXPONENT);
    a *= f;
    b *= f;
  }
  L = PaletteLabCorrectLightness(L);
  precise float C2 = sqrt(a * a + b * b);
  if (C2 >= 1e-12) {
    float h = atan(b, a);
    precise float w = clamp((L - PALETTE_LAB_TWIST_L_START) / PALETTE_LAB_TWIST_L_SPAN, 0.0, 1.0);
    precise float q = sin(w * 3.1415927);
    precise float d = h - PALETTE_LAB_TWIST_CENTRE;
    while (d > 3.1415927) d += -6.2831855;
    while (d < -3.1415927) d += 6.2831855;
    d = d / PALETTE_LAB_TWIST_WIDTH;
    precise float twisted = h + exp(-0.5 * d * d) * PALETTE_LAB_TWIST_STRENGTH * q * q;
    a = C2 * cos(twisted);
    b = C2 * sin(twisted);
  }
  return vec3(L, a, b);
}
