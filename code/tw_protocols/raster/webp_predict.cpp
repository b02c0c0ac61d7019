// The fourteen predictors of the WebP lossless format and the add functions that undo one
// predictor over a run of residuals (RFC 9649, section 4.1).
#include "tw_protocols/raster/webp.h"

namespace {

// Per-channel average rounded down, on all four channels at once.
inline u32 Average2(u32 a, u32 b) { return (((a ^ b) >> 1) & 0x7F7F7F7Fu) + (a & b); }

inline i32 Channel(u32 pixel, u32 shift) { return (i32)((pixel >> shift) & 0xFF); }
inline u32 Clamp255(i32 v) { return v < 0 ? 0u : v > 255 ? 255u : (u32)v; }
inline i32 Abs(i32 v) { return v < 0 ? -v : v; }

}  // namespace

u32 WebP_Predict0(const u32 *, const u32 *) { return 0xFF000000u; }
u32 WebP_Predict1(const u32 *left, const u32 *) { return left[0]; }
u32 WebP_Predict2(const u32 *, const u32 *top) { return top[0]; }
u32 WebP_Predict3(const u32 *, const u32 *top) { return top[1]; }
u32 WebP_Predict4(const u32 *, const u32 *top) { return top[-1]; }
u32 WebP_Predict5(const u32 *left, const u32 *top) { return Average2(Average2(left[0], top[1]), top[0]); }
u32 WebP_Predict6(const u32 *left, const u32 *top) { return Average2(left[0], top[-1]); }
u32 WebP_Predict7(const u32 *left, const u32 *top) { return Average2(left[0], top[0]); }
u32 WebP_Predict8(const u32 *, const u32 *top) { return Average2(top[-1], top[0]); }
u32 WebP_Predict9(const u32 *, const u32 *top) { return Average2(top[0], top[1]); }
u32 WebP_Predict10(const u32 *left, const u32 *top) {
  return Average2(Average2(left[0], top[-1]), Average2(top[0], top[1]));
}

// Select: the neighbour whose gradient estimate is closer, T on a tie.
u32 WebP_Predict11(const u32 *left, const u32 *top) {
  u32 l = left[0], t = top[0], tl = top[-1];
  i32 d = 0;
  for (u32 shift = 0; shift < 32; shift += 8) {
    i32 c = Channel(tl, shift);
    d += Abs(Channel(l, shift) - c) - Abs(Channel(t, shift) - c);
  }
  return d <= 0 ? t : l;
}

u32 WebP_Predict12(const u32 *left, const u32 *top) {
  u32 l = left[0], t = top[0], tl = top[-1], out = 0;
  for (u32 shift = 0; shift < 32; shift += 8) {
    out |= Clamp255(Channel(l, shift) + Channel(t, shift) - Channel(tl, shift)) << shift;
  }
  return out;
}

u32 WebP_Predict13(const u32 *left, const u32 *top) {
  u32 a = Average2(left[0], top[0]), tl = top[-1], out = 0;
  for (u32 shift = 0; shift < 32; shift += 8) {
    i32 ac = Channel(a, shift);
    // C's division truncates toward zero, as the format's definition does.
    out |= Clamp255(ac + (ac - Channel(tl, shift)) / 2) << shift;
  }
  return out;
}

// Adding 0xFF to alpha alone is subtracting 1 from the top byte modulo 2^32; a plain loop the
// compiler vectorises.
void WebP_PredictAdd0(const u32 *residuals, const u32 *, u32 count, u32 *output) {
  for (u32 x = 0; x < count; x++) output[x] = residuals[x] - 0x01000000u;
}

void WebP_PredictAdd1(const u32 *residuals, const u32 *, u32 count, u32 *output) {
  u32 left = output[-1];
  for (u32 x = 0; x < count; x++) {
    left = WebP_AddPixels(residuals[x], left);
    output[x] = left;
  }
}

#define WEBP_PREDICT_ADD(mode)                                                                     \
  void WebP_PredictAdd##mode(const u32 *residuals, const u32 *upper, u32 count, u32 *output) { \
    for (u32 x = 0; x < count; x++) {                                                              \
      output[x] = WebP_AddPixels(residuals[x], WebP_Predict##mode(output + x - 1, upper + x));     \
    }                                                                                              \
  }
WEBP_PREDICT_ADD(2)
WEBP_PREDICT_ADD(3)
WEBP_PREDICT_ADD(4)
WEBP_PREDICT_ADD(5)
WEBP_PREDICT_ADD(6)
WEBP_PREDICT_ADD(7)
WEBP_PREDICT_ADD(8)
WEBP_PREDICT_ADD(9)
WEBP_PREDICT_ADD(10)
WEBP_PREDICT_ADD(11)
WEBP_PREDICT_ADD(12)
WEBP_PREDICT_ADD(13)
#undef WEBP_PREDICT_ADD

WebP_PredictFn *const WebP_PredictTable[14] = {
    WebP_Predict0, WebP_Predict1, WebP_Predict2,  WebP_Predict3,  WebP_Predict4,  WebP_Predict5,  WebP_Predict6,
    WebP_Predict7, WebP_Predict8, WebP_Predict9, WebP_Predict10, WebP_Predict11, WebP_Predict12, WebP_Predict13,
};

// Modes 14 and 15 are not defined by the format and act as mode 0.
WebP_PredictAddFn *const WebP_PredictAddTable[16] = {
    WebP_PredictAdd0,  WebP_PredictAdd1,  WebP_PredictAdd2,  WebP_PredictAdd3,  WebP_PredictAdd4,  WebP_PredictAdd5,
    WebP_PredictAdd6,  WebP_PredictAdd7,  WebP_PredictAdd8,  WebP_PredictAdd9,  WebP_PredictAdd10, WebP_PredictAdd11,
    WebP_PredictAdd12, WebP_PredictAdd13, WebP_PredictAdd0,  WebP_PredictAdd0,
};
