// The palette module's per-pixel colour science in single precision: the 8-bit sRGB decode,
// OKLab (sRGB or Display P3 input) and the scaled CAM16-UCS working coordinates. Operation order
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
