// Ad-hoc check of the batch CAM16-UCS conversion against the scalar one over all 2^24 sRGB
// colours: colours with any differing bit in J', a', b', in the colour table's working
// coordinates, chroma or bin (hue sector included) and the largest differences in float steps.
// Then the batch OKLab conversion over all colours and both gamuts, and the vector cube root over
// every positive float against the nearest float to the exact root.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "tw_color/color_float_math.h"
#include "tw_color/palette_extract.h"

static u32 Bits(f32 v) {
  u32 b;
  memcpy(&b, &v, 4);
  return b;
}

// Distance in representable floats (same sign assumed; else a large number).
static i64 Steps(f32 x, f32 y) {
  i64 a = (i32)Bits(x), b = (i32)Bits(y);
  if (a < 0) a = (i64)0x80000000ll - a;
  if (b < 0) b = (i64)0x80000000ll - b;
  return a > b ? a - b : b - a;
}

int main(void) {
  PaletteOptions options = {};
  PaletteOptions_Defaults(&options);
  const u64 chunk = 1 << 16;
  static u32 keys[1 << 16];
  static CAM16UCS batch[1 << 16];
  u64 differ = 0, binDiffer = 0;
  i64 worst[3] = {0, 0, 0};
  for (u64 base = 0; base < (1ull << 24); base += chunk) {
    for (u64 i = 0; i < chunk; i += 1) keys[i] = (u32)(base + i);
    CAM16UCS_FromSrgb8Batch(keys, chunk, batch);
    for (u64 i = 0; i < chunk; i += 1) {
      u32 k = keys[i];
      u8 rgb[4] = {(u8)k, (u8)(k >> 8), (u8)(k >> 16), 255};
      CAM16UCS s = PaletteCam16FromRgb8(rgb[0], rgb[1], rgb[2]);
      const CAM16UCS &b = batch[i];
      if (Bits(s.J) != Bits(b.J) || Bits(s.a) != Bits(b.a) || Bits(s.b) != Bits(b.b)) {
        i64 d[3] = {Steps(s.J, b.J), Steps(s.a, b.a), Steps(s.b, b.b)};
        for (int c = 0; c < 3; c += 1) worst[c] = d[c] > worst[c] ? d[c] : worst[c];
        if (differ < 20)
          printf("differs %06X: J' %a %a  a' %a %a  b' %a %a\n", k, s.J, b.J, s.a, b.a, s.b, b.b);
        differ += 1;
      }
      f32 cs[3], cb[3], chromaS, chromaB;
      u32 binS = PaletteBin_OfColor(rgb, &options, 1.0f, ColorGamut_SRGB, Palette_WorkingSpace_CAM16UCS, cs, &chromaS);
      Color_WorkingFromCam16(b, cb);
      u32 binB = (u32)PaletteBin_OfCoords(cb, &options, 1.0f, &chromaB);
      if (binS != binB || Bits(chromaS) != Bits(chromaB) || memcmp(cs, cb, sizeof(cs)) != 0) binDiffer += 1;
    }
  }
  printf("colours 16777216  differing J'a'b' %llu (worst float steps J' %lld a' %lld b' %lld)  differing table entry %llu\n",
         (unsigned long long)differ, (long long)worst[0], (long long)worst[1], (long long)worst[2],
         (unsigned long long)binDiffer);
  // Time per colour over a shuffled sample of 2^20 colours, as a table meets them (out of order
  // in memory, in colour order in the batch).
  static CAM16UCS sink[1 << 16];
  f64 best[2] = {1e30, 1e30};
  for (int round = 0; round < 5; round += 1) {
    for (int way = 0; way < 2; way += 1) {
      auto t0 = std::chrono::steady_clock::now();
      for (u64 base = 0; base < (1ull << 24); base += 16 * chunk) {
        for (u64 i = 0; i < chunk; i += 1) keys[i] = (u32)(base + i * 16);
        if (way == 0) {
          CAM16UCS_FromSrgb8Batch(keys, chunk, sink);
        } else {
          for (u64 i = 0; i < chunk; i += 1) sink[i] = PaletteCam16FromRgb8((u8)keys[i], (u8)(keys[i] >> 8), (u8)(keys[i] >> 16));
        }
      }
      f64 ns = std::chrono::duration<f64, std::nano>(std::chrono::steady_clock::now() - t0).count() / (f64)(1 << 20);
      best[way] = ns < best[way] ? ns : best[way];
    }
  }
  printf("per colour (best of 5 over 2^20 colours): batch %.1f ns, scalar %.1f ns\n", best[0], best[1]);

  static OKLab labs[1 << 16];
  u64 labDiffer = 0;
  for (ColorGamut gamut : {ColorGamut_SRGB, ColorGamut_DisplayP3}) {
    for (u64 base = 0; base < (1ull << 24); base += chunk) {
      for (u64 i = 0; i < chunk; i += 1) keys[i] = (u32)(base + i);
      OklabFromRgb8Batch(keys, chunk, gamut, labs);
      for (u64 i = 0; i < chunk; i += 1) {
        OKLab s = OklabFromRgb8((u8)keys[i], (u8)(keys[i] >> 8), (u8)(keys[i] >> 16), gamut);
        if (Bits(s.L) != Bits(labs[i].L) || Bits(s.a) != Bits(labs[i].a) || Bits(s.b) != Bits(labs[i].b)) {
          if (labDiffer < 20) printf("OKLab differs %06X gamut %d\n", keys[i], (int)gamut);
          labDiffer += 1;
        }
      }
    }
  }
  printf("OKLab: colours differing from the scalar conversion %llu (both gamuts)\n", (unsigned long long)labDiffer);

  // Every positive finite float against the nearest float to the double-precision root.
  u64 cbrtOff = 0;
  for (u64 bits = 1; bits < 0x7F800000ull; bits += 8) {
    alignas(32) f32 x[8], v[8];
    for (u64 i = 0; i < 8; i += 1) {
      u32 b = (u32)Min(bits + i, (u64)0x7F7FFFFF);
      memcpy(&x[i], &b, 4);
    }
    _mm256_store_ps(v, Color_CbrtF8(_mm256_load_ps(x)));
    for (u64 i = 0; i < 8; i += 1) {
      if (v[i] != (f32)cbrt((f64)x[i])) cbrtOff += 1;
    }
  }
  printf("cube root over every positive float: off the nearest float %llu\n", (unsigned long long)cbrtOff);
  return differ || binDiffer || labDiffer || cbrtOff ? 1 : 0;
}
