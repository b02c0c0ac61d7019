// The inverse transforms on 16-bit coefficients with AVX2: both passes run down columns on
// 16-column (8 for 8x8) groups with pairwise 16-bit multiply-adds, the even/odd split of the
// DCT at every level, and a transpose between them; 4x4 blocks stay scalar. The values are
// those of HEVC_InverseTransform.
#include <immintrin.h>

#include "tw_protocols/heif/hevc/hevc_recon.h"

namespace {

// Two DCT coefficients of odd rows k and k + 2 (of the N-point transform) for output i, packed
// as the 16-bit pair that a multiply-add with interleaved inputs x[k], x[k + 2] wants.
struct HevcIdctPairs {
  i32 n32[8][16];  // pair p: rows 4p + 1, 4p + 3 of the 32-point matrix
  i32 n16[4][8];
  i32 n8[2][4];
};

i32 PairOf(i32 a, i32 b) { return (i32)((u32)(u16)(i16)a | ((u32)(u16)(i16)b << 16)); }

HevcIdctPairs PairsBuild(void) {
  HevcIdctPairs t = {};
  for (u32 p = 0; p < 8; p += 1) {
    for (u32 i = 0; i < 16; i += 1) t.n32[p][i] = PairOf(hevc_dct32[4 * p + 1][i], hevc_dct32[4 * p + 3][i]);
  }
  for (u32 p = 0; p < 4; p += 1) {
    for (u32 i = 0; i < 8; i += 1) t.n16[p][i] = PairOf(hevc_dct32[2 * (4 * p + 1)][i], hevc_dct32[2 * (4 * p + 3)][i]);
  }
  for (u32 p = 0; p < 2; p += 1) {
    for (u32 i = 0; i < 4; i += 1) t.n8[p][i] = PairOf(hevc_dct32[4 * (4 * p + 1)][i], hevc_dct32[4 * (4 * p + 3)][i]);
  }
  return t;
}

const HevcIdctPairs hevc_idct_pairs = PairsBuild();

const i32 *PairRow(u32 n, u32 p) {
  return n == 32 ? hevc_idct_pairs.n32[p] : n == 16 ? hevc_idct_pairs.n16[p] : hevc_idct_pairs.n8[p];
}

struct V256 {
  typedef __m256i T;
  static T Load(const i16 *p) { return _mm256_loadu_si256((const __m256i *)p); }
  static void Store(i16 *p, T v) { _mm256_storeu_si256((__m256i *)p, v); }
  static T Zero() { return _mm256_setzero_si256(); }
  static T Lo(T a, T b) { return _mm256_unpacklo_epi16(a, b); }
  static T Hi(T a, T b) { return _mm256_unpackhi_epi16(a, b); }
  static T Madd(T a, i32 pair) { return _mm256_madd_epi16(a, _mm256_set1_epi32(pair)); }
  static T Add(T a, T b) { return _mm256_add_epi32(a, b); }
  static T Sub(T a, T b) { return _mm256_sub_epi32(a, b); }
  // (v + round) >> shift on both halves, saturated to 16 bits (the clip of the first pass; the
  // second pass never reaches it). Lo/Hi interleave within 128-bit lanes and the pack undoes it.
  static T Narrow(T lo, T hi, i32 shift) {
    T round = _mm256_set1_epi32(1 << (shift - 1));
    __m128i count = _mm_cvtsi32_si128(shift);
    return _mm256_packs_epi32(_mm256_sra_epi32(_mm256_add_epi32(lo, round), count),
                              _mm256_sra_epi32(_mm256_add_epi32(hi, round), count));
  }
};

struct V128 {
  typedef __m128i T;
  static T Load(const i16 *p) { return _mm_loadu_si128((const __m128i *)p); }
  static void Store(i16 *p, T v) { _mm_storeu_si128((__m128i *)p, v); }
  static T Zero() { return _mm_setzero_si128(); }
  static T Lo(T a, T b) { return _mm_unpacklo_epi16(a, b); }
  static T Hi(T a, T b) { return _mm_unpackhi_epi16(a, b); }
  static T Madd(T a, i32 pair) { return _mm_madd_epi16(a, _mm_set1_epi32(pair)); }
  static T Add(T a, T b) { return _mm_add_epi32(a, b); }
  static T Sub(T a, T b) { return _mm_sub_epi32(a, b); }
  static T Narrow(T lo, T hi, i32 shift) {
    T round = _mm_set1_epi32(1 << (shift - 1));
    __m128i count = _mm_cvtsi32_si128(shift);
    return _mm_packs_epi32(_mm_sra_epi32(_mm_add_epi32(lo, round), count), _mm_sra_epi32(_mm_add_epi32(hi, round), count));
  }
};

// The N-point inverse DCT of the inputs x[0], x[s], x[2s], ... of which only the first `live`
// can be non-zero, as 32-bit sums in interleaved halves (lo, hi).
template <class V, u32 N>
struct Idct {
  typedef typename V::T T;
  static void Run(const T *x, u32 s, u32 live, T *lo, T *hi) {
    T even_lo[N / 2], even_hi[N / 2];
    Idct<V, N / 2>::Run(x, 2 * s, (live + 1) / 2, even_lo, even_hi);
    T odd_lo[N / 2], odd_hi[N / 2];
    for (u32 i = 0; i < N / 2; i += 1) odd_lo[i] = odd_hi[i] = V::Zero();
    // Odd inputs 4p + 1 and 4p + 3 go in pair p.
    for (u32 p = 0; p < N / 4 && 4 * p + 1 < live; p += 1) {
      T a = x[(4 * p + 1) * s], b = 4 * p + 3 < live ? x[(4 * p + 3) * s] : V::Zero();
      T pl = V::Lo(a, b), ph = V::Hi(a, b);
      const i32 *pairs = PairRow(N, p);
      for (u32 i = 0; i < N / 2; i += 1) {
        odd_lo[i] = V::Add(odd_lo[i], V::Madd(pl, pairs[i]));
        odd_hi[i] = V::Add(odd_hi[i], V::Madd(ph, pairs[i]));
      }
    }
    for (u32 i = 0; i < N / 2; i += 1) {
      lo[i] = V::Add(even_lo[i], odd_lo[i]);
      hi[i] = V::Add(even_hi[i], odd_hi[i]);
      lo[N - 1 - i] = V::Sub(even_lo[i], odd_lo[i]);
      hi[N - 1 - i] = V::Sub(even_hi[i], odd_hi[i]);
    }
  }
};

template <class V>
struct Idct<V, 4> {
  typedef typename V::T T;
  static void Run(const T *x, u32 s, u32 live, T *lo, T *hi) {
    T x0 = x[0], x1 = live > 1 ? x[s] : V::Zero(), x2 = live > 2 ? x[2 * s] : V::Zero(),
      x3 = live > 3 ? x[3 * s] : V::Zero();
    T el = V::Lo(x0, x2), eh = V::Hi(x0, x2), ol = V::Lo(x1, x3), oh = V::Hi(x1, x3);
    i32 e0 = PairOf(64, 64), e1 = PairOf(64, -64), o0 = PairOf(83, 36), o1 = PairOf(36, -83);
    T e0l = V::Madd(el, e0), e0h = V::Madd(eh, e0), e1l = V::Madd(el, e1), e1h = V::Madd(eh, e1);
    T o0l = V::Madd(ol, o0), o0h = V::Madd(oh, o0), o1l = V::Madd(ol, o1), o1h = V::Madd(oh, o1);
    lo[0] = V::Add(e0l, o0l), hi[0] = V::Add(e0h, o0h);
    lo[1] = V::Add(e1l, o1l), hi[1] = V::Add(e1h, o1h);
    lo[2] = V::Sub(e1l, o1l), hi[2] = V::Sub(e1h, o1h);
    lo[3] = V::Sub(e0l, o0l), hi[3] = V::Sub(e0h, o0h);
  }
};

// One pass down the columns of an N x N block: out rows from in rows, of which only the first
// `live` can be non-zero; `groups` column groups of the vector's width are computed.
template <class V, u32 N>
void ColumnPass(const i16 *in, i16 *out, u32 live, u32 groups, i32 shift) {
  typedef typename V::T T;
  const u32 width = sizeof(T) / sizeof(i16);
  for (u32 g = 0; g < groups; g += 1) {
    T x[N];
    // Rows past `live` are never read; zeroing them keeps the compiler from seeing reads of
    // unset values where it cannot follow the bound.
    for (u32 k = 0; k < N; k += 1) x[k] = k < live ? V::Load(in + k * N + g * width) : V::Zero();
    T lo[N], hi[N];
    Idct<V, N>::Run(x, 1, live, lo, hi);
    for (u32 i = 0; i < N; i += 1) V::Store(out + i * N + g * width, V::Narrow(lo[i], hi[i], shift));
  }
}

// dst[x][y] = src[y][x] for the 8 x 8 block at src (stride ss) into dst (stride ds).
void Transpose8x8(const i16 *src, u32 ss, i16 *dst, u32 ds) {
  __m128i a[8], b[8], c[8];
  for (u32 i = 0; i < 8; i += 1) a[i] = _mm_loadu_si128((const __m128i *)(src + i * ss));
  for (u32 i = 0; i < 4; i += 1) {
    b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
    b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
  }
  c[0] = _mm_unpacklo_epi32(b[0], b[2]);
  c[1] = _mm_unpackhi_epi32(b[0], b[2]);
  c[2] = _mm_unpacklo_epi32(b[1], b[3]);
  c[3] = _mm_unpackhi_epi32(b[1], b[3]);
  c[4] = _mm_unpacklo_epi32(b[4], b[6]);
  c[5] = _mm_unpackhi_epi32(b[4], b[6]);
  c[6] = _mm_unpacklo_epi32(b[5], b[7]);
  c[7] = _mm_unpackhi_epi32(b[5], b[7]);
  for (u32 i = 0; i < 4; i += 1) {
    _mm_storeu_si128((__m128i *)(dst + (2 * i) * ds), _mm_unpacklo_epi64(c[i], c[i + 4]));
    _mm_storeu_si128((__m128i *)(dst + (2 * i + 1) * ds), _mm_unpackhi_epi64(c[i], c[i + 4]));
  }
}

// The first `rows` rows of an N x N block, transposed whole 8 x 8 blocks at a time.
void TransposeRows(const i16 *src, i16 *dst, u32 n, u32 rows) {
  for (u32 by = 0; by < rows; by += 8) {
    for (u32 bx = 0; bx < n; bx += 8) Transpose8x8(src + by * n + bx, n, dst + bx * n + by, n);
  }
}

template <class V, u32 N>
void Inverse2d(const i16 *coeffs, i16 *residual, u32 rows, u32 cols) {
  alignas(32) i16 tmp[N * N], turned[N * N], out[N * N];
  const u32 width = sizeof(typename V::T) / sizeof(i16);
  // Columns at or past `cols` stay zero through the first pass, and the second reads none.
  u32 groups = (cols + width - 1) / width;
  ColumnPass<V, N>(coeffs, tmp, rows, groups, 7);
  // Row y of the second pass reads tmp[y][0 .. cols): as columns, rows 0 .. cols of the turn.
  u32 turned_rows = (cols + 7) & ~7u;
  for (u32 by = 0; by < N; by += 8) {
    for (u32 bx = 0; bx < turned_rows; bx += 8) Transpose8x8(tmp + by * N + bx, N, turned + bx * N + by, N);
  }
  // GCC cannot follow that the rows read below are the rows written above and warns of unset
  // reads; the empty statement tells it the block was written.
  __asm__ volatile("" : : "r"(turned) : "memory");
  ColumnPass<V, N>(turned, out, cols, N / width, 12);
  TransposeRows(out, residual, N, N);
}

i32 Clip16(i32 v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// The 4x4 DCT and DST straight through: 16 samples are too few for vectors to pay.
void Inverse4x4(const i16 *coeffs, i16 *residual, b32 dst) {
  i32 tmp[16];
  for (u32 pass = 0; pass < 2; pass += 1) {
    for (u32 j = 0; j < 4; j += 1) {
      // Pass 0 runs down column j of the coefficients, pass 1 along row j of tmp.
      i32 x[4];
      for (u32 k = 0; k < 4; k += 1) x[k] = pass == 0 ? coeffs[k * 4 + j] : tmp[j * 4 + k];
      i32 o[4];
      if (dst) {
        for (u32 i = 0; i < 4; i += 1) {
          o[i] = hevc_dst4[0][i] * x[0] + hevc_dst4[1][i] * x[1] + hevc_dst4[2][i] * x[2] + hevc_dst4[3][i] * x[3];
        }
      } else {
        i32 e0 = 64 * (x[0] + x[2]), e1 = 64 * (x[0] - x[2]);
        i32 o0 = 83 * x[1] + 36 * x[3], o1 = 36 * x[1] - 83 * x[3];
        o[0] = e0 + o0, o[1] = e1 + o1, o[2] = e1 - o1, o[3] = e0 - o0;
      }
      for (u32 i = 0; i < 4; i += 1) {
        if (pass == 0) {
          tmp[i * 4 + j] = Clip16((o[i] + 64) >> 7);
        } else {
          residual[j * 4 + i] = (i16)((o[i] + 2048) >> 12);
        }
      }
    }
  }
}

}  // namespace

void HEVC_InverseTransformAvx2(const i16 *coeffs, i16 *residual, u32 log2, u32 rows, u32 cols, b32 dst) {
  u32 n = 1u << log2;
  if (rows == 0 || cols == 0) {
    for (u32 i = 0; i < n * n; i += 1) residual[i] = 0;
    return;
  }
  if (log2 == 2) return Inverse4x4(coeffs, residual, dst);
  if (rows == 1 && cols == 1) {
    // A lone DC: every residual is the same, through both passes' rounding.
    i32 first = Clip16((64 * coeffs[0] + 64) >> 7);
    __m256i v = _mm256_set1_epi16((i16)((64 * first + 2048) >> 12));
    for (u32 i = 0; i < n * n; i += 16) _mm256_storeu_si256((__m256i *)(residual + i), v);
    return;
  }
  if (log2 == 3) return Inverse2d<V128, 8>(coeffs, residual, rows, cols);
  if (log2 == 4) return Inverse2d<V256, 16>(coeffs, residual, rows, cols);
  Inverse2d<V256, 32>(coeffs, residual, rows, cols);
}

void HEVC_StoreBlockAvx2(u16 *dst, u32 stride, const u8 *pred, const i16 *residual, u32 log2) {
  u32 n = 1u << log2;
  if (n == 4) {
    for (u32 y = 0; y < 4; y += 1) {
      __m128i p = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(*(const i32 *)(pred + y * 4)));
      if (residual) {
        p = _mm_adds_epi16(p, _mm_loadl_epi64((const __m128i *)(residual + y * 4)));
        p = _mm_min_epi16(_mm_max_epi16(p, _mm_setzero_si128()), _mm_set1_epi16(255));
      }
      _mm_storel_epi64((__m128i *)(dst + y * stride), _mm_slli_epi16(p, 4));
    }
    return;
  }
  if (n == 8) {
    for (u32 y = 0; y < 8; y += 1) {
      __m128i p = _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i *)(pred + y * 8)));
      if (residual) {
        p = _mm_adds_epi16(p, _mm_loadu_si128((const __m128i *)(residual + y * 8)));
        p = _mm_min_epi16(_mm_max_epi16(p, _mm_setzero_si128()), _mm_set1_epi16(255));
      }
      _mm_storeu_si128((__m128i *)(dst + y * stride), _mm_slli_epi16(p, 4));
    }
    return;
  }
  __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(255);
  for (u32 y = 0; y < n; y += 1) {
    for (u32 x = 0; x < n; x += 16) {
      __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)(pred + y * n + x)));
      if (residual) {
        p = _mm256_adds_epi16(p, _mm256_loadu_si256((const __m256i *)(residual + y * n + x)));
        p = _mm256_min_epi16(_mm256_max_epi16(p, zero), top);
      }
      _mm256_storeu_si256((__m256i *)(dst + y * stride + x), _mm256_slli_epi16(p, 4));
    }
  }
}
