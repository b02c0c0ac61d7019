// The AV1 inverse transforms in AVX2: the same butterfly networks as the scalar forms, run on
// eight (or four) rows or columns at once, one 32-bit lane each, so every rounding and
// saturation is the scalar one. The rows pass writes a row-major middle buffer that the
// columns pass reads as contiguous vectors, and the columns pass adds its output straight into
// the prediction with the type's flips.
//
// 32-bit lanes suffice where the scalar form widens to 64 bits: coefficients are 16-bit, every
// butterfly input is a coefficient or the output of a 16-bit saturating stage (at most 2^16.5
// after one rotation), so a product with a 4096-scaled cosine and its sum stay below 2^31.
// DCT rows and columns whose inputs are small enough run sixteen at a time in 16-bit lanes
// (see Lanes16).
#include <immintrin.h>

#include <utility>

#include "tw_base/avx2_transpose.h"
#include "tw_protocols/av1/av1_tables.h"
#include "tw_protocols/av1/av1_transform.h"
#include "tw_protocols/av1/av1_transform_network.h"

// A named namespace: in a unity build this file shares a unit with the scalar form's helpers.
namespace av1_transform_avx2 {

// Lane arithmetic for both widths, so one network serves eight and four lanes.
inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
inline __m128i Add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
inline __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
inline __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
inline __m256i Mul(__m256i a, __m256i b) { return _mm256_mullo_epi32(a, b); }
inline __m128i Mul(__m128i a, __m128i b) { return _mm_mullo_epi32(a, b); }
inline __m256i Shr(__m256i a, int n) { return _mm256_srai_epi32(a, n); }
inline __m128i Shr(__m128i a, int n) { return _mm_srai_epi32(a, n); }
inline __m256i Or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
inline __m128i Or(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
inline __m256i Lowest(__m256i a, __m256i b) { return _mm256_min_epi32(a, b); }
inline __m128i Lowest(__m128i a, __m128i b) { return _mm_min_epi32(a, b); }
inline __m256i Highest(__m256i a, __m256i b) { return _mm256_max_epi32(a, b); }
inline __m128i Highest(__m128i a, __m128i b) { return _mm_max_epi32(a, b); }

template <typename V> inline V Splat(i32 x);
template <> inline __m256i Splat<__m256i>(i32 x) { return _mm256_set1_epi32(x); }
template <> inline __m128i Splat<__m128i>(i32 x) { return _mm_set1_epi32(x); }

template <typename V> inline V Round(V x, u32 n) {
  if (n == 0) return x;
  return Shr(Add(x, Splat<V>(1 << (n - 1))), (int)n);
}
template <typename V> inline V Saturate16(V x) { return Lowest(Highest(x, Splat<V>(-32768)), Splat<V>(32767)); }
template <typename V> inline V MulRound12(V x, i32 c) { return Round(Mul(x, Splat<V>(c)), 12); }

// The standard's cosine in 1/4096 of an angle in 1/256 turns; the networks' angles are
// constants, so the quadrant tests fold away.
inline i32 Cos128(i32 angle) {
  i32 a = angle & 255;
  if (a <= 64) return AV1_Cos128_Lookup[a];
  if (a <= 128) return -(i32)AV1_Cos128_Lookup[128 - a];
  if (a <= 192) return -(i32)AV1_Cos128_Lookup[a - 128];
  return AV1_Cos128_Lookup[256 - a];
}

template <typename V> inline void Bfly(V *t, u32 a, u32 b, i32 angle, b32 swap) {
  V c = Splat<V>(Cos128(angle)), s = Splat<V>(Cos128(angle - 64));
  V x = Sub(Mul(t[a], c), Mul(t[b], s));
  V y = Add(Mul(t[a], s), Mul(t[b], c));
  V ra = Round(x, 12), rb = Round(y, 12);
  t[a] = swap ? rb : ra;
  t[b] = swap ? ra : rb;
}

template <typename V> inline void Hadamard(V *t, u32 a, u32 b, u32 flip) {
  if (flip) {
    u32 s = a;
    a = b;
    b = s;
  }
  V x = t[a], y = t[b];
  t[a] = Saturate16(Add(x, y));
  t[b] = Saturate16(Sub(x, y));
}

// The shared networks' steps (av1_transform_network.h) on these lanes, and on the recording
// and bounding values below through the specialisations of Bfly and Hadamard.
struct LaneSteps {
  template <typename V> static constexpr void Bfly(V *t, u32 a, u32 b, i32 angle, b32 swap) {
    av1_transform_avx2::Bfly(t, a, b, angle, swap);
  }
  template <typename V> static constexpr void Hadamard(V *t, u32 a, u32 b, u32 flip) {
    av1_transform_avx2::Hadamard(t, a, b, flip);
  }
  template <typename V> static V Negate(V x) { return Sub(Splat<V>(0), x); }
};

template <u32 n, typename V> constexpr void InverseDctN(V *t) { av1_network::InverseDct<n, LaneSteps>(t); }

template <typename V> void Adst4(V *t) {
  V s0 = Mul(t[0], Splat<V>(AV1_SINPI_1_9));
  V s1 = Mul(t[0], Splat<V>(AV1_SINPI_2_9));
  V s2 = Mul(t[1], Splat<V>(AV1_SINPI_3_9));
  V s3 = Mul(t[2], Splat<V>(AV1_SINPI_4_9));
  V s4 = Mul(t[2], Splat<V>(AV1_SINPI_1_9));
  V s5 = Mul(t[3], Splat<V>(AV1_SINPI_2_9));
  V s6 = Mul(t[3], Splat<V>(AV1_SINPI_4_9));
  V b7 = Add(Sub(t[0], t[2]), t[3]);
  s0 = Add(s0, s3);
  s1 = Sub(s1, s4);
  s3 = s2;
  s2 = Mul(b7, Splat<V>(AV1_SINPI_3_9));
  s0 = Add(s0, s5);
  s1 = Sub(s1, s6);
  t[0] = Round(Add(s0, s3), 12);
  t[1] = Round(Add(s1, s3), 12);
  t[2] = Round(s2, 12);
  t[3] = Round(Sub(Add(s0, s1), s3), 12);
}

template <typename V> void Identity(V *t, u32 n) {
  for (u32 i = 0; i < n; i += 1) {
    if (n == 4)
      t[i] = MulRound12(t[i], 5793);
    else if (n == 8)
      t[i] = Add(t[i], t[i]);
    else if (n == 16)
      t[i] = MulRound12(t[i], 11586);
    else
    {
      V twice = Add(t[i], t[i]);
      t[i] = Add(twice, twice);
    }
  }
}

template <typename V> void Inverse1d(V *t, u32 n, u32 kernel) {
  if (kernel == AV1_KERNEL_DCT) {
    switch (n) {
      case 4: return InverseDctN<2>(t);
      case 8: return InverseDctN<3>(t);
      case 16: return InverseDctN<4>(t);
      case 32: return InverseDctN<5>(t);
      default: return InverseDctN<6>(t);
    }
  }
  if (kernel == AV1_KERNEL_IDENTITY) return Identity(t, n);
  if (n == 4) return Adst4(t);
  if (n == 8) return av1_network::InverseAdst8<LaneSteps>(t);
  return av1_network::InverseAdst16<LaneSteps>(t);
}

// Transposes of square tiles between row-major i32 memory and one vector per column.
inline void Transpose(__m256i *v) { Avx2_Transpose8x8I32(v); }

inline void Transpose(__m128i *v) {
  __m128i a0 = _mm_unpacklo_epi32(v[0], v[1]), a1 = _mm_unpackhi_epi32(v[0], v[1]);
  __m128i a2 = _mm_unpacklo_epi32(v[2], v[3]), a3 = _mm_unpackhi_epi32(v[2], v[3]);
  v[0] = _mm_unpacklo_epi64(a0, a2);
  v[1] = _mm_unpackhi_epi64(a0, a2);
  v[2] = _mm_unpacklo_epi64(a1, a3);
  v[3] = _mm_unpackhi_epi64(a1, a3);
}

inline __m256i Load(const i32 *p, __m256i *) { return _mm256_loadu_si256((const __m256i *)p); }
inline __m128i Load(const i32 *p, __m128i *) { return _mm_loadu_si128((const __m128i *)p); }
inline void Store(i32 *p, __m256i v) { _mm256_storeu_si256((__m256i *)p, v); }
inline void Store(i32 *p, __m128i v) { _mm_storeu_si128((__m128i *)p, v); }

// Lanes of the vector type.
template <typename V> constexpr u32 LaneCount = sizeof(V) / sizeof(i32);

inline b32 AllZero(__m256i v) { return _mm256_testz_si256(v, v); }
inline b32 AllZero(__m128i v) { return _mm_testz_si128(v, v); }

// One group of lanes rows of coeffs (tw wide, no coefficient from column scan_columns on), from
// row i0, through the row kernel into mid (w wide, row-major). Returns whether the group has a coefficient; without one its rows of
// mid are zero.
template <typename V>
b32 RowGroup(i32 *mid, const i32 *coeffs, u32 w, u32 tw, u32 scan_columns, u32 row_shift, b32 rect2,
             u32 kernel, u32 i0) {
  constexpr u32 lanes = LaneCount<V>;
  V t[64];
  // Tiles in, each transposed so t[j] holds column j of these rows; the columns past the last
  // tile with a coefficient are zero without the transpose.
  u32 coded_columns = 0;
  for (u32 j0 = 0; j0 < scan_columns; j0 += lanes) {
    V any = Splat<V>(0);
    for (u32 r = 0; r < lanes; r += 1) {
      t[j0 + r] = Load(coeffs + (u64)(i0 + r) * tw + j0, t);
      any = Or(any, t[j0 + r]);
    }
    if (!AllZero(any)) coded_columns = j0 + lanes;
  }
  if (coded_columns == 0) {
    for (u32 r = 0; r < lanes; r += 1) MemoryZero(mid + (u64)(i0 + r) * w, w * sizeof(i32));
    return 0;
  }
  for (u32 j0 = 0; j0 < coded_columns; j0 += lanes) Transpose(t + j0);
  for (u32 j = coded_columns; j < w; j += 1) t[j] = Splat<V>(0);
  if (rect2)
    for (u32 j = 0; j < coded_columns; j += 1) t[j] = MulRound12(t[j], 2896);
  Inverse1d(t, w, kernel);
  for (u32 j = 0; j < w; j += 1) t[j] = Saturate16(Round(t[j], row_shift));
  for (u32 j0 = 0; j0 < w; j0 += lanes) {
    Transpose(t + j0);
    for (u32 r = 0; r < lanes; r += 1) Store(mid + (u64)(i0 + r) * w + j0, t[j0 + r]);
  }
  return 1;
}

enum RowsResult { kRowsZero, kRowsDone, kRowsTooLarge };
template <b32 kNarrow>
RowsResult DctRows16(void *mid_out, const i32 *coeffs, u32 w, u32 log2w, u32 tw, u32 reach_columns, u32 row_shift,
                     b32 rect2, u32 i0);

// Rows pass: groups of rows through the row kernel into mid. Returns how many leading rows of
// mid the columns pass must read; the rest are zero (no coefficient, past the reach, or past
// the 32 coded rows). Rows from reach.rows on and columns from reach.columns on have no
// coefficient.
template <typename V>
u32 RowsPass(i32 *mid, const i32 *coeffs, u32 w, u32 log2w, u32 tw, u32 th, Av1CoeffReach reach, u32 row_shift,
             b32 rect2, u32 kernel) {
  constexpr u32 lanes = LaneCount<V>;
  u32 rows_used = 0;
  u32 scan_columns = (reach.columns + lanes - 1) / lanes * lanes;
  if (lanes == 8 && kernel == AV1_KERNEL_DCT && th >= 16) {
    for (u32 i0 = 0; i0 < th && i0 < reach.rows; i0 += 16) {
      RowsResult result = DctRows16<0>(mid, coeffs, w, log2w, tw, reach.columns, row_shift, rect2, i0);
      if (result == kRowsDone) rows_used = i0 + 16;
      if (result != kRowsTooLarge) continue;
      if (RowGroup<V>(mid, coeffs, w, tw, scan_columns, row_shift, rect2, kernel, i0)) rows_used = i0 + 8;
      if (RowGroup<V>(mid, coeffs, w, tw, scan_columns, row_shift, rect2, kernel, i0 + 8)) rows_used = i0 + 16;
    }
    return rows_used;
  }
  for (u32 i0 = 0; i0 < th && i0 < reach.rows; i0 += lanes)
    if (RowGroup<V>(mid, coeffs, w, tw, scan_columns, row_shift, rect2, kernel, i0)) rows_used = i0 + lanes;
  return rows_used;
}

// The final rounding by 16 of one row's lanes, added to the prediction and clipped.
inline void AddToRow(u8 *dst, __m256i v, b32 reverse) {
  if (reverse) v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  __m256i p = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)dst));
  v = _mm256_add_epi32(Round(v, 4), p);
  __m128i s16 = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storel_epi64((__m128i *)dst, _mm_packus_epi16(s16, s16));
}

inline void AddToRow(u8 *dst, __m128i v, b32 reverse) {
  if (reverse) v = _mm_shuffle_epi32(v, 0x1B);
  u32 bytes;
  MemoryCopy(&bytes, dst, 4);
  __m128i p = _mm_cvtepu8_epi32(_mm_cvtsi32_si128((i32)bytes));
  v = _mm_add_epi32(Round(v, 4), p);
  __m128i s16 = _mm_packs_epi32(v, v);
  bytes = (u32)_mm_cvtsi128_si32(_mm_packus_epi16(s16, s16));
  MemoryCopy(dst, &bytes, 4);
}

// One group of lanes columns of mid, from column j0, through the column kernel into dst.
template <typename V>
void ColumnGroup(u8 *dst, i64 stride, const i32 *mid, u32 w, u32 h, u32 rows_used, u32 kernel,
                 b32 flip_ud, b32 flip_lr, u32 j0) {
  constexpr u32 lanes = LaneCount<V>;
  V t[64];
  for (u32 i = 0; i < rows_used; i += 1) t[i] = Load(mid + (u64)i * w + j0, t);
  for (u32 i = rows_used; i < h; i += 1) t[i] = Splat<V>(0);
  Inverse1d(t, h, kernel);
  u32 x = flip_lr ? w - j0 - lanes : j0;
  for (u32 i = 0; i < h; i += 1) {
    u32 y = flip_ud ? h - i - 1 : i;
    AddToRow(dst + (i64)y * stride + x, t[i], flip_lr);
  }
}

// 16-bit DCT rows and columns, sixteen at a time. The DCT's outputs of a rotation are the only
// values that can leave 16 bits (saturating stages clamp, exactly as the saturating 16-bit adds
// do), so where the inputs are small enough for no rotation to leave 16 bits, the network on
// 16-bit lanes (the sparse programs below) gives the scalar integers. The bound on the inputs
// comes from running the same network on magnitude bounds, once, before main.
struct Lanes16 {
  __m256i v;
};

// Magnitude bounds through the network: a rotation's output bound is recorded, a saturating
// stage's is capped at 32768.
struct MagnitudeBound {
  i64 m;
  i64 *largest_rotation;
};

template <> inline void Bfly<MagnitudeBound>(MagnitudeBound *t, u32 a, u32 b, i32 angle, b32) {
  i64 c = Cos128(angle), s = Cos128(angle - 64);
  c = c < 0 ? -c : c;
  s = s < 0 ? -s : s;
  i64 x = (t[a].m * c + t[b].m * s + 2048) >> 12, y = (t[a].m * s + t[b].m * c + 2048) >> 12;
  i64 *largest = t[a].largest_rotation;
  *largest = x > *largest ? x : *largest;
  *largest = y > *largest ? y : *largest;
  t[a].m = x;
  t[b].m = y;
}

template <> inline void Hadamard<MagnitudeBound>(MagnitudeBound *t, u32 a, u32 b, u32) {
  i64 sum = t[a].m + t[b].m;
  t[a].m = t[b].m = sum < 32768 ? sum : 32768;
}

template <u32 n> i64 LargestRotation(i64 input_bound) {
  i64 largest = 0;
  MagnitudeBound t[64];
  for (u32 i = 0; i < (1u << n); i += 1) t[i] = {input_bound, &largest};
  InverseDctN<n>(t);
  return largest;
}

// The largest input magnitude of each DCT length (by log2) whose rotations stay in 16 bits.
struct Dct16BitLimits {
  i32 max_input[7] = {};
  Dct16BitLimits() {
    for (u32 n = 2; n <= 6; n += 1) {
      i64 low = 0, high = 32768;
      while (low < high) {
        i64 mid = (low + high + 1) / 2;
        i64 largest = n == 2   ? LargestRotation<2>(mid)
                      : n == 3 ? LargestRotation<3>(mid)
                      : n == 4 ? LargestRotation<4>(mid)
                      : n == 5 ? LargestRotation<5>(mid)
                               : LargestRotation<6>(mid);
        if (largest <= 32767)
          low = mid;
        else
          high = mid - 1;
      }
      max_input[n] = (i32)low;
    }
  }
};

// Built before main (the standard's cosine table it reads is constant-initialised).
const Dct16BitLimits kDct16BitLimits;

// Round2(v, shift) of 16-bit lanes as (v >> shift) + bit (shift - 1) of v: no overflow at the
// top of the range.
inline __m256i Round16(__m256i v, u32 shift) {
  if (shift == 0) return v;
  return _mm256_add_epi16(_mm256_srai_epi16(v, (int)shift),
                          _mm256_and_si256(_mm256_srai_epi16(v, (int)shift - 1), _mm256_set1_epi16(1)));
}

// Sparse DCT networks on 16-bit lanes. When only the first k inputs of a DCT can be non-zero
// (the coefficient reader reports how far the block's non-zero values reach), much of the
// network works on known zeros: a rotation with one zero input is two rounded products, a
// saturating add/subtract with one zero input is a copy or a negation, and a step on two zeros
// is nothing. The network is run once at compile time on zero flags, recording each step in its
// cheapest exact form; the recorded program is then emitted as straight-line code per length
// and k. Every form gives the integers of the full step, so the output is the full network's.

// The cosine of the standard's table as a constant expression (4096 cos(pi a / 128), rounded),
// so the programs' multipliers fold into constants. A test checks it against the table.
constexpr i32 CosTurnFold(i32 a) {
  // Taylor series of cos on [0, pi/2]: ample terms for the rounding to be exact.
  double x = 3.14159265358979323846 * a / 128.0, term = 1.0, sum = 1.0;
  for (i32 i = 1; i < 30; i += 1) {
    term *= -x * x / ((2.0 * i - 1.0) * (2.0 * i));
    sum += term;
  }
  return (i32)(4096.0 * sum + 0.5);
}

constexpr i32 Cos128Fold(i32 angle) {
  i32 a = angle & 255;
  if (a <= 64) return CosTurnFold(a);
  if (a <= 128) return -CosTurnFold(128 - a);
  if (a <= 192) return -CosTurnFold(a - 128);
  return CosTurnFold(256 - a);
}

enum NetOpKind : u8 {
  kOpLoad,         // t[a] = input[b]
  kOpZero,         // t[a] = 0
  kOpRotate,       // the full rotation
  kOpRotateFirst,  // the rotation with t[b] zero
  kOpRotateSecond, // the rotation with t[a] zero
  kOpAddSub,       // t[a], t[b] = sat(t[a] + t[b]), sat(t[a] - t[b])
  kOpCopyFirst,    // the same with t[b] zero: both become t[a]
  kOpNegateSecond, // the same with t[a] zero: t[a] = t[b], t[b] = sat(-t[b])
};

struct NetOp {
  u8 kind, a, b, swap;
  i16 angle;
};

struct NetProgram {
  NetOp ops[640];
  u32 count;
};

// A network value as the recording sees it: known zero or not.
struct ZeroTracker {
  b32 zero;
  NetProgram *program;
};

constexpr void Emit(NetProgram *p, u8 kind, u32 a, u32 b, b32 swap, i32 angle) {
  p->ops[p->count] = NetOp{kind, (u8)a, (u8)b, (u8)swap, (i16)angle};
  p->count += 1;
}

// The one-input forms multiply by 8 times a cosine in 16 bits (see RunOp); a cosine of 4096
// does not fit, so such a rotation keeps the full form with its zero input made real.
constexpr b32 FitsRoundedProduct(i32 angle) {
  i32 c = Cos128Fold(angle), s = Cos128Fold(angle - 64);
  return c < 4096 && c > -4096 && s < 4096 && s > -4096;
}

template <> constexpr void Bfly<ZeroTracker>(ZeroTracker *t, u32 a, u32 b, i32 angle, b32 swap) {
  NetProgram *p = t[a].program;
  if (t[a].zero && t[b].zero) return;
  if (t[a].zero || t[b].zero) {
    if (FitsRoundedProduct(angle)) {
      Emit(p, t[b].zero ? kOpRotateFirst : kOpRotateSecond, a, b, swap, angle);
    } else {
      Emit(p, kOpZero, t[a].zero ? a : b, 0, 0, 0);
      Emit(p, kOpRotate, a, b, swap, angle);
    }
  } else {
    Emit(p, kOpRotate, a, b, swap, angle);
  }
  t[a].zero = t[b].zero = 0;
}

template <> constexpr void Hadamard<ZeroTracker>(ZeroTracker *t, u32 a, u32 b, u32 flip) {
  if (flip) {
    u32 s = a;
    a = b;
    b = s;
  }
  NetProgram *p = t[a].program;
  if (t[a].zero && t[b].zero) return;
  Emit(p, t[b].zero ? kOpCopyFirst : (t[a].zero ? kOpNegateSecond : kOpAddSub), a, b, 0, 0);
  t[a].zero = t[b].zero = 0;
}

// The program of the 2^log2n-point DCT whose inputs from k on are zero: loads in the network's
// input order, the steps, and zeros for the outputs no input reaches.
template <u32 log2n, u32 k> constexpr NetProgram BuildDctProgram() {
  NetProgram p{};
  constexpr u32 n0 = 1u << log2n;
  for (u32 slot = 0; slot < n0; slot += 1)
    if (av1_network::BrevFold(log2n, slot) < k) Emit(&p, kOpLoad, slot, av1_network::BrevFold(log2n, slot), 0, 0);
  ZeroTracker t[64] = {};
  for (u32 i = 0; i < n0; i += 1) t[i] = ZeroTracker{i >= k, &p};
  InverseDctN<log2n>(t);
  for (u32 slot = 0; slot < n0; slot += 1)
    if (t[slot].zero) Emit(&p, kOpZero, slot, 0, 0, 0);
  return p;
}

template <u32 log2n, u32 k> constexpr NetProgram kDctProgram = BuildDctProgram<log2n, k>();

inline __m256i RoundedProduct(__m256i v, i32 c) { return _mm256_mulhrs_epi16(v, _mm256_set1_epi16((i16)(8 * c))); }

template <const NetProgram &P, u32 I> inline void RunOp(Lanes16 *t, const Lanes16 *in) {
  constexpr NetOp op = P.ops[I];
  constexpr i32 c = Cos128Fold(op.angle), s = Cos128Fold(op.angle - 64);
  if constexpr (op.kind == kOpLoad) {
    t[op.a] = in[op.b];
  } else if constexpr (op.kind == kOpZero) {
    t[op.a].v = _mm256_setzero_si256();
  } else if constexpr (op.kind == kOpRotate) {
    __m256i lo = _mm256_unpacklo_epi16(t[op.a].v, t[op.b].v), hi = _mm256_unpackhi_epi16(t[op.a].v, t[op.b].v);
    __m256i cx = _mm256_set1_epi32((i32)((u32)(u16)c | ((u32)(u16)-s << 16)));
    __m256i cy = _mm256_set1_epi32((i32)((u32)(u16)s | ((u32)(u16)c << 16)));
    __m256i r = _mm256_set1_epi32(2048);
    __m256i xl = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(lo, cx), r), 12);
    __m256i xh = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(hi, cx), r), 12);
    __m256i yl = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(lo, cy), r), 12);
    __m256i yh = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(hi, cy), r), 12);
    __m256i x = _mm256_packs_epi32(xl, xh), y = _mm256_packs_epi32(yl, yh);
    t[op.a].v = op.swap ? y : x;
    t[op.b].v = op.swap ? x : y;
  } else if constexpr (op.kind == kOpRotateFirst || op.kind == kOpRotateSecond) {
    // (v * 8c + 2^14) >> 15 is Round2(v * c, 12) exactly; the output fits 16 bits under the
    // length's input bound, as the full form's does.
    __m256i x, y;
    if constexpr (op.kind == kOpRotateFirst) {
      x = RoundedProduct(t[op.a].v, c);
      y = RoundedProduct(t[op.a].v, s);
    } else {
      x = RoundedProduct(t[op.b].v, -s);
      y = RoundedProduct(t[op.b].v, c);
    }
    t[op.a].v = op.swap ? y : x;
    t[op.b].v = op.swap ? x : y;
  } else if constexpr (op.kind == kOpAddSub) {
    __m256i x = t[op.a].v, y = t[op.b].v;
    t[op.a].v = _mm256_adds_epi16(x, y);
    t[op.b].v = _mm256_subs_epi16(x, y);
  } else if constexpr (op.kind == kOpCopyFirst) {
    t[op.b] = t[op.a];
  } else {
    t[op.a] = t[op.b];
    t[op.b].v = _mm256_subs_epi16(_mm256_setzero_si256(), t[op.b].v);
  }
}

template <const NetProgram &P, u32 base, u32... I>
inline void RunOps(Lanes16 *t, const Lanes16 *in, std::integer_sequence<u32, I...>) {
  (RunOp<P, base + I>(t, in), ...);
}

// The program from op base on, in folds of at most 128 steps (compilers cap a fold's length).
template <const NetProgram &P, u32 base> inline void RunFrom(Lanes16 *t, const Lanes16 *in) {
  if constexpr (base < P.count) {
    constexpr u32 steps = P.count - base < 128 ? P.count - base : 128;
    RunOps<P, base>(t, in, std::make_integer_sequence<u32, steps>());
    RunFrom<P, base + steps>(t, in);
  }
}

// out[0 .. 2^log2n) = the DCT of in[0 .. k) followed by zeros.
template <u32 log2n, u32 k> void SparseDct16(Lanes16 *out, const Lanes16 *in) {
  RunFrom<kDctProgram<log2n, k>, 0>(out, in);
}

using SparseDct16Fn = void (*)(Lanes16 *, const Lanes16 *);

// The programs by length (log2n 2..6) and reach (k = 1, 2, 4 .. Min(n, 32), by log2; a reach
// past the length is the whole length).
SparseDct16Fn SparseDct16For(u32 log2n, u32 log2k) {
  static const SparseDct16Fn kPrograms[5][6] = {
      {SparseDct16<2, 1>, SparseDct16<2, 2>, SparseDct16<2, 4>, SparseDct16<2, 4>, SparseDct16<2, 4>, SparseDct16<2, 4>},
      {SparseDct16<3, 1>, SparseDct16<3, 2>, SparseDct16<3, 4>, SparseDct16<3, 8>, SparseDct16<3, 8>, SparseDct16<3, 8>},
      {SparseDct16<4, 1>, SparseDct16<4, 2>, SparseDct16<4, 4>, SparseDct16<4, 8>, SparseDct16<4, 16>, SparseDct16<4, 16>},
      {SparseDct16<5, 1>, SparseDct16<5, 2>, SparseDct16<5, 4>, SparseDct16<5, 8>, SparseDct16<5, 16>, SparseDct16<5, 32>},
      {SparseDct16<6, 1>, SparseDct16<6, 2>, SparseDct16<6, 4>, SparseDct16<6, 8>, SparseDct16<6, 16>, SparseDct16<6, 32>},
  };
  Assert(log2n >= 2 && log2n <= 6 && log2k <= 5);
  return kPrograms[log2n - 2][log2k];
}

// The smallest power of two at or above x (x at most 64; 1 for 0), as its log2.
inline u32 Log2Ceil(u32 x) {
  u32 log2 = 0;
  while ((1u << log2) < x) log2 += 1;
  return log2;
}

// The 8 x 8 tiles of 16-bit values in each 128-bit half of v[0..8), transposed: v[c] holding
// column c of rows 0..7 (low half) and 8..15 (high half) becomes v[r] holding row r's columns
// 0..7 (low) and row 8 + r's (high).
inline void Transpose16In128(Lanes16 *v) {
  __m256i t[8], u[8];
  for (u32 i = 0; i < 4; i += 1) {
    t[2 * i] = _mm256_unpacklo_epi16(v[2 * i].v, v[2 * i + 1].v);
    t[2 * i + 1] = _mm256_unpackhi_epi16(v[2 * i].v, v[2 * i + 1].v);
  }
  for (u32 i = 0; i < 2; i += 1) {
    u[4 * i + 0] = _mm256_unpacklo_epi32(t[4 * i + 0], t[4 * i + 2]);
    u[4 * i + 1] = _mm256_unpackhi_epi32(t[4 * i + 0], t[4 * i + 2]);
    u[4 * i + 2] = _mm256_unpacklo_epi32(t[4 * i + 1], t[4 * i + 3]);
    u[4 * i + 3] = _mm256_unpackhi_epi32(t[4 * i + 1], t[4 * i + 3]);
  }
  for (u32 i = 0; i < 4; i += 1) {
    v[2 * i].v = _mm256_unpacklo_epi64(u[i], u[4 + i]);
    v[2 * i + 1].v = _mm256_unpackhi_epi64(u[i], u[4 + i]);
  }
}

// The column DCT of sixteen 16-bit columns (the first reach_rows rows of in non-zero; the rows up
// to the next power of two are cleared here), rounded and added to dst's pixels from j0.
static void DctColumns16Add(u8 *dst, i64 stride, Lanes16 *in, u32 h, u32 log2h, u32 reach_rows, u32 j0) {
  Lanes16 t[64];
  u32 log2k = Log2Ceil(reach_rows);
  for (u32 i = reach_rows; i < (1u << log2k); i += 1) in[i].v = _mm256_setzero_si256();
  SparseDct16For(log2h, log2k)(t, in);
  for (u32 i = 0; i < h; i += 1) {
    u8 *row = dst + (i64)i * stride + j0;
    __m256i r = Round16(t[i].v, 4);
    __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)row));
    __m256i bytes = _mm256_packus_epi16(_mm256_add_epi16(p, r), _mm256_setzero_si256());
    _mm_storeu_si128((__m128i *)row, _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
  }
}

// Sixteen DCT columns from j0 in 16-bit lanes, if their inputs allow; false leaves dst alone.
// Only the first reach_rows rows of mid can be non-zero.
b32 DctColumns16(u8 *dst, i64 stride, const i32 *mid, u32 w, u32 h, u32 log2h, u32 reach_rows, u32 j0) {
  Lanes16 in[32];
  __m256i largest = _mm256_setzero_si256();
  for (u32 i = 0; i < reach_rows; i += 1) {
    __m256i a = _mm256_loadu_si256((const __m256i *)(mid + (u64)i * w + j0));
    __m256i b = _mm256_loadu_si256((const __m256i *)(mid + (u64)i * w + j0 + 8));
    largest = _mm256_max_epi32(largest, _mm256_max_epi32(_mm256_abs_epi32(a), _mm256_abs_epi32(b)));
    // Rows are saturated to 16 bits, so the pack is exact; the permute restores column order.
    in[i].v = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
  }
  __m256i over = _mm256_cmpgt_epi32(largest, _mm256_set1_epi32(kDct16BitLimits.max_input[log2h]));
  if (!_mm256_testz_si256(over, over)) return 0;
  DctColumns16Add(dst, stride, in, h, log2h, reach_rows, j0);
  return 1;
}

// Sixteen DCT rows from i0 in 16-bit lanes, as RowGroup does eight, if their inputs allow. Only
// the first reach_columns columns of coeffs can be non-zero.
template <b32 kNarrow>
RowsResult DctRows16(void *mid_out, const i32 *coeffs, u32 w, u32 log2w, u32 tw, u32 reach_columns, u32 row_shift,
                     b32 rect2, u32 i0) {
  i32 *mid = (i32 *)mid_out;
  i16 *mid16 = (i16 *)mid_out;
  // Columns of the first and second eight rows, as 32-bit lanes, in tiles of eight columns.
  __m256i first[64], second[64];
  u32 loaded_columns = (reach_columns + 7) & ~7u;
  __m256i any = _mm256_setzero_si256();
  for (u32 j0 = 0; j0 < loaded_columns; j0 += 8) {
    for (u32 r = 0; r < 8; r += 1) {
      first[j0 + r] = _mm256_loadu_si256((const __m256i *)(coeffs + (u64)(i0 + r) * tw + j0));
      second[j0 + r] = _mm256_loadu_si256((const __m256i *)(coeffs + (u64)(i0 + 8 + r) * tw + j0));
      any = _mm256_or_si256(any, _mm256_or_si256(first[j0 + r], second[j0 + r]));
    }
  }
  if (_mm256_testz_si256(any, any)) {
    if (kNarrow)
      MemoryZero(mid16 + (u64)i0 * w, 16 * w * sizeof(i16));
    else
      for (u32 r = 0; r < 16; r += 1) MemoryZero(mid + (u64)(i0 + r) * w, w * sizeof(i32));
    return kRowsZero;
  }
  __m256i largest = _mm256_setzero_si256();
  for (u32 j0 = 0; j0 < loaded_columns; j0 += 8) {
    Transpose(first + j0);
    Transpose(second + j0);
  }
  for (u32 j = 0; j < reach_columns; j += 1) {
    if (rect2) {
      first[j] = MulRound12(first[j], 2896);
      second[j] = MulRound12(second[j], 2896);
    }
    largest = _mm256_max_epi32(largest, _mm256_max_epi32(_mm256_abs_epi32(first[j]), _mm256_abs_epi32(second[j])));
  }
  __m256i over = _mm256_cmpgt_epi32(largest, _mm256_set1_epi32(kDct16BitLimits.max_input[log2w]));
  if (!_mm256_testz_si256(over, over)) return kRowsTooLarge;
  Lanes16 in[32], t[64];
  for (u32 j = 0; j < reach_columns; j += 1)
    in[j].v = _mm256_permute4x64_epi64(_mm256_packs_epi32(first[j], second[j]), 0xD8);
  SparseDct16For(log2w, Log2Ceil(reach_columns))(t, in);
  // The network ends in a saturating stage, so the rounded rows are already 16-bit.
  if (kNarrow) {
    for (u32 j = 0; j < w; j += 1) t[j].v = Round16(t[j].v, row_shift);
    for (u32 j0 = 0; j0 < w; j0 += 16) {
      Transpose16In128(t + j0);
      Transpose16In128(t + j0 + 8);
      for (u32 r = 0; r < 8; r += 1) {
        __m256i low = _mm256_permute2x128_si256(t[j0 + r].v, t[j0 + 8 + r].v, 0x20);
        __m256i high = _mm256_permute2x128_si256(t[j0 + r].v, t[j0 + 8 + r].v, 0x31);
        _mm256_storeu_si256((__m256i *)(mid16 + (u64)(i0 + r) * w + j0), low);
        _mm256_storeu_si256((__m256i *)(mid16 + (u64)(i0 + 8 + r) * w + j0), high);
      }
    }
    return kRowsDone;
  }
  for (u32 j = 0; j < w; j += 1) {
    __m256i v = Round16(t[j].v, row_shift);
    first[j] = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v));
    second[j] = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1));
  }
  for (u32 j0 = 0; j0 < w; j0 += 8) {
    Transpose(first + j0);
    Transpose(second + j0);
    for (u32 r = 0; r < 8; r += 1) {
      _mm256_storeu_si256((__m256i *)(mid + (u64)(i0 + r) * w + j0), first[j0 + r]);
      _mm256_storeu_si256((__m256i *)(mid + (u64)(i0 + 8 + r) * w + j0), second[j0 + r]);
    }
  }
  return kRowsDone;
}

// Sixteen DCT columns from j0 of a 16-bit middle buffer, as DctColumns16 does from a 32-bit one.
b32 DctColumns16Narrow(u8 *dst, i64 stride, const i16 *mid16, u32 w, u32 h, u32 log2h, u32 reach_rows, u32 j0) {
  Lanes16 in[32];
  __m256i largest = _mm256_setzero_si256();
  for (u32 i = 0; i < reach_rows; i += 1) {
    in[i].v = _mm256_loadu_si256((const __m256i *)(mid16 + (u64)i * w + j0));
    largest = _mm256_max_epu16(largest, _mm256_abs_epi16(in[i].v));
  }
  // abs(-32768) reads as 32768 unsigned, above every bound.
  __m256i over = _mm256_subs_epu16(largest, _mm256_set1_epi16((i16)kDct16BitLimits.max_input[log2h]));
  if (!_mm256_testz_si256(over, over)) return 0;
  DctColumns16Add(dst, stride, in, h, log2h, reach_rows, j0);
  return 1;
}

// DCT_DCT blocks of at least 16 x 16 coded samples whose every row group
// fits 16-bit lanes keep the middle buffer in 16 bits: the rows pass transposes its 16-bit
// output in registers and the columns pass loads it as it is. Returns 0 (nothing written to
// dst) when a row group is too large for 16 bits; the 32-bit passes then run.
b32 DctDctNarrow(u8 *dst, i64 stride, const i32 *coeffs, u32 w, u32 log2w, u32 h, u32 log2h, u32 tw, u32 th,
                 Av1CoeffReach reach, u32 row_shift, b32 rect2) {
  alignas(32) i16 mid16[64 * 32];
  u32 rows_used = 0;
  for (u32 i0 = 0; i0 < th && i0 < reach.rows; i0 += 16) {
    RowsResult result = DctRows16<1>(mid16, coeffs, w, log2w, tw, reach.columns, row_shift, rect2, i0);
    if (result == kRowsTooLarge) return 0;
    if (result == kRowsDone) rows_used = i0 + 16;
  }
  u32 rows_in = rows_used < reach.rows ? rows_used : reach.rows;
  alignas(32) i32 mid[64 * 32];
  b32 widened = 0;
  for (u32 j0 = 0; j0 < w; j0 += 16) {
    if (DctColumns16Narrow(dst, stride, mid16, w, h, log2h, rows_in, j0)) continue;
    // Too large for 16-bit columns: these columns in 32-bit lanes from a widened copy.
    if (!widened) {
      for (u64 k = 0; k < (u64)rows_used * w; k += 1) mid[k] = mid16[k];
      widened = 1;
    }
    ColumnGroup<__m256i>(dst, stride, mid, w, h, rows_used, AV1_KERNEL_DCT, 0, 0, j0);
    ColumnGroup<__m256i>(dst, stride, mid, w, h, rows_used, AV1_KERNEL_DCT, 0, 0, j0 + 8);
  }
  return 1;
}

// Columns pass: lanes columns of mid at a time through the column kernel, added into dst. Only
// the first reach_rows of the rows_used rows of mid can be non-zero.
template <typename V>
void ColumnsPass(u8 *dst, i64 stride, const i32 *mid, u32 w, u32 h, u32 log2h, u32 rows_used, u32 reach_rows,
                 u32 kernel, b32 flip_ud, b32 flip_lr) {
  constexpr u32 lanes = LaneCount<V>;
  if (lanes == 8 && kernel == AV1_KERNEL_DCT && w >= 16 && !flip_lr) {
    u32 rows_in = rows_used < reach_rows ? rows_used : reach_rows;
    for (u32 j0 = 0; j0 < w; j0 += 16) {
      if (DctColumns16(dst, stride, mid, w, h, log2h, rows_in, j0)) continue;
      ColumnGroup<V>(dst, stride, mid, w, h, rows_used, kernel, flip_ud, flip_lr, j0);
      ColumnGroup<V>(dst, stride, mid, w, h, rows_used, kernel, flip_ud, flip_lr, j0 + 8);
    }
    return;
  }
  for (u32 j0 = 0; j0 < w; j0 += lanes)
    ColumnGroup<V>(dst, stride, mid, w, h, rows_used, kernel, flip_ud, flip_lr, j0);
}

// A flat residual r added to a w x h block: saturating byte adds of |r| (at most 255 matters).
void AddFlat(u8 *dst, i64 stride, u32 w, u32 h, i32 r) {
  u8 step = (u8)(r < 0 ? (-r > 255 ? 255 : -r) : (r > 255 ? 255 : r));
  __m256i s = _mm256_set1_epi8((char)step);
  for (u32 i = 0; i < h; i += 1) {
    u8 *row = dst + (i64)i * stride;
    if (w >= 32) {
      for (u32 j = 0; j < w; j += 32) {
        __m256i p = _mm256_loadu_si256((const __m256i *)(row + j));
        p = r < 0 ? _mm256_subs_epu8(p, s) : _mm256_adds_epu8(p, s);
        _mm256_storeu_si256((__m256i *)(row + j), p);
      }
    } else if (w == 16) {
      __m128i p = _mm_loadu_si128((const __m128i *)row);
      __m128i s128 = _mm256_castsi256_si128(s);
      p = r < 0 ? _mm_subs_epu8(p, s128) : _mm_adds_epu8(p, s128);
      _mm_storeu_si128((__m128i *)row, p);
    } else {
      u64 bytes = 0;
      MemoryCopy(&bytes, row, w);
      __m128i p = _mm_cvtsi64_si128((i64)bytes);
      __m128i s128 = _mm256_castsi256_si128(s);
      p = r < 0 ? _mm_subs_epu8(p, s128) : _mm_adds_epu8(p, s128);
      bytes = (u64)_mm_cvtsi128_si64(p);
      MemoryCopy(row, &bytes, w);
    }
  }
}

}  // namespace av1_transform_avx2

Av1CoeffReach AV1_CoeffReachOf(const i32 *coeffs, u32 tx_size) {
  Assert(tx_size < (u32)AV1_TX_SIZES_ALL);
  u32 log2w = Min((u32)AV1_Tx_Width_Log2[tx_size], 5u), log2h = Min((u32)AV1_Tx_Height_Log2[tx_size], 5u);
  u32 column_bits = 0, row_bits = 0;
  for (u32 pos = 0; pos < (1u << (log2w + log2h)); pos += 1)
    if (coeffs[pos] != 0) {
      column_bits |= pos & ((1u << log2w) - 1);
      row_bits |= pos >> log2w;
    }
  return AV1_CoeffReachFromBits(column_bits, row_bits);
}

void AV1_ReconstructTransformBlock(u8 *dst, i64 stride, u32 tx_size, u32 tx_type, const i32 *coeffs) {
  AV1_ReconstructTransformBlockWithin(dst, stride, tx_size, tx_type, coeffs, AV1_CoeffReachOf(coeffs, tx_size));
}

void AV1_ReconstructTransformBlockWithin(u8 *dst, i64 stride, u32 tx_size, u32 tx_type, const i32 *coeffs,
                                         Av1CoeffReach reach) {
  Assert(tx_size < (u32)AV1_TX_SIZES_ALL);
  if (tx_type > 15 && tx_type != AV1_TX_TYPE_WHT) tx_type = 0;
  if (tx_type == AV1_TX_TYPE_WHT && tx_size != (u32)AV1_TX_4X4) tx_type = 0;
  if (tx_type == AV1_TX_TYPE_WHT) {
    // Lossless blocks are rare and 4x4: the scalar form serves them.
    AV1_ReconstructTransformBlockScalar(dst, stride, tx_size, tx_type, coeffs);
    return;
  }
  u32 log2w = AV1_Tx_Width_Log2[tx_size], log2h = AV1_Tx_Height_Log2[tx_size];
  u32 w = 1u << log2w, h = 1u << log2h;
  u32 tw = w < 32 ? w : 32, th = h < 32 ? h : 32;
  Assert(reach.columns >= 1 && reach.columns <= tw && reach.rows >= 1 && reach.rows <= th);
  if (tx_type == (u32)AV1_DCT_DCT && reach.columns == 1 && reach.rows == 1) {
    av1_transform_avx2::AddFlat(dst, stride, w, h, AV1_DcOnlyResidual(coeffs[0], tx_size));
    return;
  }
  b32 rect2 = log2w == log2h + 1 || log2h == log2w + 1;
  u32 row_kernel = AV1_TxTypeRowKernel(tx_type), col_kernel = AV1_TxTypeColumnKernel(tx_type);
  u32 row_shift = AV1_Transform_Row_Shift[tx_size];
  if (tx_type == (u32)AV1_DCT_DCT && w >= 16 && th >= 16 &&
      av1_transform_avx2::DctDctNarrow(dst, stride, coeffs, w, log2w, h, log2h, tw, th, reach, row_shift, rect2))
    return;
  alignas(32) i32 mid[64 * 64];
  u32 rows_used = w >= 8 && h >= 8
                      ? av1_transform_avx2::RowsPass<__m256i>(mid, coeffs, w, log2w, tw, th, reach, row_shift, rect2, row_kernel)
                      : av1_transform_avx2::RowsPass<__m128i>(mid, coeffs, w, log2w, tw, th, reach, row_shift, rect2, row_kernel);
  b32 flip_ud = col_kernel == AV1_KERNEL_FLIPADST, flip_lr = row_kernel == AV1_KERNEL_FLIPADST;
  if (w >= 8)
    av1_transform_avx2::ColumnsPass<__m256i>(dst, stride, mid, w, h, log2h, rows_used, reach.rows, col_kernel, flip_ud,
                                             flip_lr);
  else
    av1_transform_avx2::ColumnsPass<__m128i>(dst, stride, mid, w, h, log2h, rows_used, reach.rows, col_kernel, flip_ud,
                                             flip_lr);
}

// The compile-time cosine the sparse programs use, for its test against the table.
i32 AV1_Cos128Folded(u32 a) {
  Assert(a <= 64);
  return av1_transform_avx2::CosTurnFold((i32)a);
}
