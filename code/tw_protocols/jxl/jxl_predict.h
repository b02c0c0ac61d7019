// JPEG XL modular prediction shared by the channel decoders and the delta palette: the
// self-correcting weighted predictor, a sample's neighbours and the fixed predictors.
#pragma once

#include "tw_protocols/jxl/jxl_decoder.h"

// Guesses a sample from already decoded neighbours, either by a fixed formula or by blending four
// sub-predictions weighted by how well each did nearby. Neighbours_Get collects the surroundings,
// Wp_Predict forms the weighted guess, and Predict picks a result by number. Wp_Update must get
// the real sample before the next Wp_Predict, since it uses the predictions left in the state and
// writes the errors that later samples read. Wp_Init comes first, and Wp_Clear restarts the errors
// at the same width.
static inline i64 JxlAbs(i64 v) { return v < 0 ? -v : v; }
static inline i16 *JxlRow16(const JxlPlane *p, i64 y) { return (i16 *)(p->pixels + y * p->stride); }

////////////////////////////////
// Weighted predictor (the standard's self-correcting predictor, in units of 1/8 sample)

struct JxlWpState {
  i64 width;
  // Borrowed, not copied: 11 bytes are read, 0 to 6 as correction factors and 7 to 10 as base
  // weights of the four sub-predictions.
  const u8 *p;
  u32 *sub_errors[4];  // two rows of width + 2 each
  i64 *true_errors;
  i64 prediction[4];
  i64 pred;
  // Signed: the neighbouring error of greatest magnitude, not the magnitude itself.
  i64 max_error;
};

// (1 << 24) / (i + 1), made by the compiler: a table filled on first use raced when lanes decode
// groups side by side.
struct JxlWpDivTable {
  u32 values[64];
};
static constexpr JxlWpDivTable WpDivTable_Make(void) {
  JxlWpDivTable t = {};
  for (u32 i = 0; i < 64; i += 1) t.values[i] = (1u << 24) / (i + 1);
  return t;
}
static constexpr JxlWpDivTable jxl_wp_div = WpDivTable_Make();
static inline const u32 *WpDivLookup(void) { return jxl_wp_div.values; }

// x must not be 0, for which the builtin is undefined.
static inline i32 FloorLog2(u64 x) { return 63 - __builtin_clzll(x); }

static inline b32 Wp_Init(JxlState *s, JxlWpState *wp, i64 width, const u8 *params) {
  memset(wp, 0, sizeof(*wp));
  wp->width = width;
  wp->p = params;
  u64 cells = (u64)(width + 2) * 2;
  u8 *block = (u8 *)Jxl_AllocZero(s, cells * (4 * sizeof(u32) + sizeof(i64)));
  if (!block) return 0;
  // The 64-bit errors come first so that both parts are aligned; this pointer is also the one
  // Wp_Free releases the whole block by.
  wp->true_errors = (i64 *)block;
  for (i32 i = 0; i < 4; i += 1) wp->sub_errors[i] = (u32 *)(block + cells * sizeof(i64) + i * cells * sizeof(u32));
  return 1;
}

static inline void Wp_Free(JxlWpState *wp) {
  Jxl_Free(wp->true_errors);
  wp->true_errors = 0;
}

static inline void Wp_Clear(JxlWpState *wp) {
  u64 cells = (u64)(wp->width + 2) * 2;
  memset(wp->true_errors, 0, cells * (4 * sizeof(u32) + sizeof(i64)));
}

static inline i64 Wp_Predict(JxlWpState *wp, i64 x, i64 y, i64 N, i64 W, i64 NE, i64 NW, i64 NN) {
  const u32 *div = WpDivLookup();
  i64 xs = wp->width;
  // The two rows swap roles by the parity of y, so nothing is moved between lines.
  i64 cur = (y & 1) ? 0 : xs + 2;
  i64 prev = (y & 1) ? xs + 2 : 0;
  i64 posN = prev + x;
  i64 posNE = x < xs - 1 ? posN + 1 : posN;
  i64 posNW = x > 0 ? posN - 1 : posN;
  u64 weights[4];
  for (i32 i = 0; i < 4; i += 1) {
    u64 e = (u64)wp->sub_errors[i][posN] + wp->sub_errors[i][posNE] + wp->sub_errors[i][posNW];
    // The shift brings e into the 64-entry table: e = 100 gives shift 1 and index 50, the
    // reciprocal of 51. The added 4 keeps the total of the weights at 16 or more, so log_w - 4
    // below is not negative.
    i32 shift = Max(FloorLog2(e + 1) - 5, 0);
    weights[i] = 4 + (((u64)wp->p[7 + i] * div[e >> shift]) >> shift);
  }
  N *= 8, W *= 8, NE *= 8, NW *= 8, NN *= 8;
  i64 teW = x == 0 ? 0 : wp->true_errors[cur + x - 1];
  i64 teN = wp->true_errors[posN];
  i64 teNW = wp->true_errors[posNW];
  i64 teNE = wp->true_errors[posNE];
  i64 m = teW;
  if (JxlAbs(teN) > JxlAbs(m)) m = teN;
  if (JxlAbs(teNW) > JxlAbs(m)) m = teNW;
  if (JxlAbs(teNE) > JxlAbs(m)) m = teNE;
  wp->max_error = m;
  const u8 *p = wp->p;
  wp->prediction[0] = W + NE - N;
  wp->prediction[1] = N - (((teN + teW + teNE) * p[0]) >> 5);
  wp->prediction[2] = W - (((teN + teW + teNW) * p[1]) >> 5);
  wp->prediction[3] = N - ((teNW * p[2] + teN * p[3] + teNE * p[4] + (NN - N) * p[5] + (NW - W) * p[6]) >> 5);
  u64 total = weights[0] + weights[1] + weights[2] + weights[3];
  i32 log_w = FloorLog2(total);
  u64 sum_w = 0;
  for (i32 i = 0; i < 4; i += 1) {
    weights[i] >>= (log_w - 4);
    sum_w += weights[i];
  }
  // Formed in 64 bits: the weighted sum times the reciprocal exceeds 32 bits even for 8-bit samples.
  i64 sum = (i64)(sum_w >> 1) - 1;
  for (i32 i = 0; i < 4; i += 1) sum += wp->prediction[i] * (i64)weights[i];
  i64 pred = (sum * (i64)div[sum_w - 1]) >> 24;
  // True when the signs of the three errors differ or all three are equal; the guess is then held
  // within the range of W, N and NE.
  if (((teN ^ teW) | (teN ^ teNW)) <= 0) {
    i64 mx = Max(W, Max(NE, N));
    i64 mn = Min(W, Min(NE, N));
    pred = Max(mn, Min(mx, pred));
  }
  wp->pred = pred;
  return (pred + 3) >> 3;
}

static inline void Wp_Update(JxlWpState *wp, i64 value, i64 x, i64 y) {
  i64 xs = wp->width;
  i64 cur = (y & 1) ? 0 : xs + 2;
  i64 prev = (y & 1) ? xs + 2 : 0;
  value *= 8;
  wp->true_errors[cur + x] = wp->pred - value;
  for (i32 i = 0; i < 4; i += 1) {
    u32 err = (u32)((JxlAbs(wp->prediction[i] - value) + 3) >> 3);
    wp->sub_errors[i][cur + x] = err;
    // Also adds the error to the cell above the next column, so the next sample's weights include
    // it; at the last column this lands in a spare cell.
    wp->sub_errors[i][prev + x + 1] += err;
  }
}

////////////////////////////////
// Predictors and channel decoding

struct JxlNeighbours {
  i64 W, N, NW, NE, NN, WW, NEE;
};

static inline void Neighbours_Get(const JxlPlane *p, i64 x, i64 y, JxlNeighbours *n) {
  const i16 *row = JxlRow16(p, y);
  const i16 *up = y > 0 ? JxlRow16(p, y - 1) : 0;
  i64 w = p->width;
  // Each fallback uses a value set earlier, so the order matters; the very first sample sees all
  // zeros.
  n->W = x > 0 ? row[x - 1] : (y > 0 ? up[x] : 0);
  n->N = y > 0 ? up[x] : n->W;
  n->NW = (x > 0 && y > 0) ? up[x - 1] : n->W;
  n->NE = (x + 1 < w && y > 0) ? up[x + 1] : n->N;
  n->NN = y > 1 ? JxlRow16(p, y - 2)[x] : n->N;
  n->WW = x > 1 ? row[x - 2] : n->W;
  n->NEE = (x + 2 < w && y > 0) ? up[x + 2] : n->NE;
}

static inline i64 ClampedGradient(i64 W, i64 N, i64 NW) {
  i64 lo = Min(W, N), hi = Max(W, N);
  return Max(lo, Min(hi, W + N - NW));
}

// -1 for a predictor above 13.
static inline b32 Predict(i32 predictor, const JxlNeighbours *n, i64 wp_pred, i64 *out) {
  // Returns 1 with *out set, or 0 with *out untouched for a number outside 0 to 13.
  switch (predictor) {
    case 0: *out = 0; return 1;
    case 1: *out = n->W; return 1;
    case 2: *out = n->N; return 1;
    // Division truncates towards zero, unlike a shift: a sum of -3 gives -1.
    case 3: *out = (n->W + n->N) / 2; return 1;
    case 4: *out = JxlAbs(n->N - n->NW) < JxlAbs(n->W - n->NW) ? n->W : n->N; return 1;
    case 5: *out = ClampedGradient(n->W, n->N, n->NW); return 1;
    case 6: *out = wp_pred; return 1;
    case 7: *out = n->NE; return 1;
    case 8: *out = n->NW; return 1;
    case 9: *out = n->WW; return 1;
    case 10: *out = (n->W + n->NW) / 2; return 1;
    case 11: *out = (n->NW + n->N) / 2; return 1;
    case 12: *out = (n->N + n->NE) / 2; return 1;
    case 13: *out = (6 * n->N - 2 * n->NN + 7 * n->W + n->WW + n->NEE + 3 * n->NE + 8) / 16; return 1;
  }
  return 0;
}

