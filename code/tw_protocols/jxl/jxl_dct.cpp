// The inverse varblock transforms of JPEG XL VarDCT: the recursive 1-D DCT of 1 to 256 points,
// the separable 2-D inverse of every varblock size, the special 8x8 transforms (IDENTITY,
// DCT2X2, DCT4X4, DCT4X8, DCT8X4, AFV) and the LLF coefficients computed from LF values.
#include <immintrin.h>
#include <math.h>
#include <string.h>

#include "tw_base/avx2_transpose.h"
#include "tw_protocols/jxl/jxl_vardct.h"

#define JXL_SQRT2 1.41421356237f

// The same recursion with the size known at compile time, for the sizes of every 8x8 block.
template <i32 N>
static inline void IdctFixed(f32 *v, f32 *t) {
  if constexpr (N == 1) {
    return;
  } else if constexpr (N == 2) {
    f32 a = v[0], b = v[1];
    v[0] = a + b;
    v[1] = a - b;
  } else {
    constexpr i32 h = N / 2;
    f32 *e = t, *o = t + h;
    for (i32 k = 0; k < h; k += 1) e[k] = v[2 * k];
    o[0] = v[1] * JXL_SQRT2;
    for (i32 k = 1; k < h; k += 1) o[k] = v[2 * k - 1] + v[2 * k + 1];
    IdctFixed<h>(e, t + N);
    IdctFixed<h>(o, t + N);
    const f32 *m = jxl_dct_multipliers + h;
    for (i32 j = 0; j < h; j += 1) {
      f32 a = e[j], b = o[j] * m[j];
      v[j] = a + b;
      v[N - 1 - j] = a - b;
    }
  }
}

void Dct1d_Inverse(f32 *v, i32 n, f32 *t) {
  switch (n) {
    case 4: IdctFixed<4>(v, t); return;
    case 8: IdctFixed<8>(v, t); return;
    case 16: IdctFixed<16>(v, t); return;
    case 32: IdctFixed<32>(v, t); return;
  }
  if (n == 1) return;
  if (n == 2) {
    f32 a = v[0], b = v[1];
    v[0] = a + b;
    v[1] = a - b;
    return;
  }
  i32 h = n >> 1;
  f32 *e = t, *o = t + h;
  for (i32 k = 0; k < h; k += 1) e[k] = v[2 * k];
  o[0] = v[1] * JXL_SQRT2;
  for (i32 k = 1; k < h; k += 1) o[k] = v[2 * k - 1] + v[2 * k + 1];
  Dct1d_Inverse(e, h, t + n);
  Dct1d_Inverse(o, h, t + n);
  const f32 *m = jxl_dct_multipliers + h;
  for (i32 j = 0; j < h; j += 1) {
    f32 a = e[j], b = o[j] * m[j];
    v[j] = a + b;
    v[n - 1 - j] = a - b;
  }
}

// cos(pi k (2j + 1) / 2n) for the sizes 1 to 32, n x n values from offset n * n / 3 (0, 1, 5,
// 21, 85, 341): computed once, by the same expression the direct evaluation used.
struct JxlDctCosTable {
  f64 v[1365];
};
static JxlDctCosTable DctCosTable_Build(void) {
  JxlDctCosTable t;
  for (i32 n = 1; n <= 32; n *= 2) {
    f64 *row = t.v + n * n / 3;
    for (i32 k = 0; k < n; k += 1) {
      for (i32 j = 0; j < n; j += 1) row[k * n + j] = cos(M_PI * k * (2 * j + 1) / (2.0 * n));
    }
  }
  return t;
}

// Direct evaluation: only the small LLF transforms (at most 32 points) use it, with the cosines
// from the table.
void Dct1d_Forward(f32 *v, i32 n, f32 *t) {
  static const JxlDctCosTable table = DctCosTable_Build();  // thread-safe one-time initialisation
  b32 tabled = n <= 32 && (n & (n - 1)) == 0;
  const f64 *c = table.v + (tabled ? n * n / 3 : 0);
  for (i32 k = 0; k < n; k += 1) {
    f64 sum = 0;
    for (i32 j = 0; j < n; j += 1) {
      sum += (f64)v[j] * (tabled ? c[k * n + j] : cos(M_PI * k * (2 * j + 1) / (2.0 * n)));
    }
    t[k] = (f32)(k == 0 ? sum : sum * M_SQRT2);
  }
  memcpy(v, t, (u64)n * sizeof(f32));
}

void Idct2d(f32 *block, f32 *scratch, i32 lr, i32 lc) {
  i32 R = 1 << lr, C = 1 << lc;
  f32 *F = scratch, *tmp = scratch + R * C;
  // F holds vertical frequency rows of horizontal frequencies.
  if (C > R) {
    memcpy(F, block, (u64)R * C * sizeof(f32));
  } else {
    for (i32 kx = 0; kx < C; kx += 1) {
      for (i32 ky = 0; ky < R; ky += 1) F[ky * C + kx] = block[kx * R + ky];
    }
  }
  for (i32 ky = 0; ky < R; ky += 1) Dct1d_Inverse(F + ky * C, C, tmp);
  f32 *col = tmp;
  for (i32 x = 0; x < C; x += 1) {
    for (i32 ky = 0; ky < R; ky += 1) col[ky] = F[ky * C + x];
    Dct1d_Inverse(col, R, tmp + 256);
    for (i32 y = 0; y < R; y += 1) block[y * C + x] = col[y];
  }
}

////////////////////////////////
// AVX2: eight transforms at once, one per lane, with the same operations in the same order as
// the scalar forms above, so the results are the same bits.

// Vectors of eight and of four lanes, for the transforms of 8 and more and of 4 columns.
struct JxlLanes8 {
  typedef __m256 V;
  static V Add(V a, V b) { return _mm256_add_ps(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V Mul(V a, f32 b) { return _mm256_mul_ps(a, _mm256_set1_ps(b)); }
};
struct JxlLanes4 {
  typedef __m128 V;
  static V Add(V a, V b) { return _mm_add_ps(a, b); }
  static V Sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V Mul(V a, f32 b) { return _mm_mul_ps(a, _mm_set1_ps(b)); }
};

template <class L, i32 N>
static inline void IdctLanes(typename L::V *v, typename L::V *t) {
  if constexpr (N == 1) {
    return;
  } else if constexpr (N == 2) {
    typename L::V a = v[0], b = v[1];
    v[0] = L::Add(a, b);
    v[1] = L::Sub(a, b);
  } else {
    constexpr i32 h = N / 2;
    typename L::V *e = t, *o = t + h;
    for (i32 k = 0; k < h; k += 1) e[k] = v[2 * k];
    o[0] = L::Mul(v[1], JXL_SQRT2);
    for (i32 k = 1; k < h; k += 1) o[k] = L::Add(v[2 * k - 1], v[2 * k + 1]);
    IdctLanes<L, h>(e, t + N);
    IdctLanes<L, h>(o, t + N);
    const f32 *m = jxl_dct_multipliers + h;
    for (i32 j = 0; j < h; j += 1) {
      typename L::V a = e[j], b = L::Mul(o[j], m[j]);
      v[j] = L::Add(a, b);
      v[N - 1 - j] = L::Sub(a, b);
    }
  }
}

// The 1-D inverse of length `rows` down every column of a rows x cols matrix (cols a multiple
// of 8), from src to dst (which may be the same).
template <i32 N>
static void ColumnIdctN(const f32 *src, f32 *dst, i32 cols) {
  __m256 v[N], t[2 * N];
  for (i32 x = 0; x < cols; x += 8) {
    for (i32 k = 0; k < N; k += 1) v[k] = _mm256_loadu_ps(src + (i64)k * cols + x);
    IdctLanes<JxlLanes8, N>(v, t);
    for (i32 k = 0; k < N; k += 1) _mm256_storeu_ps(dst + (i64)k * cols + x, v[k]);
  }
}

// The same for a matrix of four columns.
template <i32 N>
static void ColumnIdct4(f32 *m) {
  __m128 v[N], t[2 * N];
  for (i32 k = 0; k < N; k += 1) v[k] = _mm_loadu_ps(m + 4 * k);
  IdctLanes<JxlLanes4, N>(v, t);
  for (i32 k = 0; k < N; k += 1) _mm_storeu_ps(m + 4 * k, v[k]);
}

// dst (cols x rows) = the transpose of src (rows x cols), both multiples of 4 (4 x 4 tiles).
static void Transpose4(const f32 *src, i32 rows, i32 cols, f32 *dst) {
  for (i32 y = 0; y < rows; y += 4) {
    for (i32 x = 0; x < cols; x += 4) {
      __m128 r0 = _mm_loadu_ps(src + (i64)y * cols + x), r1 = _mm_loadu_ps(src + (i64)(y + 1) * cols + x);
      __m128 r2 = _mm_loadu_ps(src + (i64)(y + 2) * cols + x), r3 = _mm_loadu_ps(src + (i64)(y + 3) * cols + x);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      f32 *d = dst + (i64)x * rows + y;
      _mm_storeu_ps(d, r0);
      _mm_storeu_ps(d + rows, r1);
      _mm_storeu_ps(d + 2 * rows, r2);
      _mm_storeu_ps(d + 3 * rows, r3);
    }
  }
}

// Idct2d of the sizes with a side of 4 (4 x 4, 4 x 8 and 8 x 4), in the same order: the row
// transforms first, then the column transforms.
static void Idct2dSmall(f32 *block, f32 *scratch, i32 lr, i32 lc) {
  i32 R = 1 << lr, C = 1 << lc;
  if (R == 4 && C == 4) {
    ColumnIdct4<4>(block);  // stored as the transpose: its columns are the frequency rows
    Transpose4(block, 4, 4, scratch);
    ColumnIdct4<4>(scratch);
    memcpy(block, scratch, 16 * sizeof(f32));
  } else if (R == 4) {
    // 4 rows of 8, stored as they are: transposed for the row transforms, back for the columns.
    Transpose4(block, 4, 8, scratch);
    ColumnIdct4<8>(scratch);
    Transpose4(scratch, 8, 4, block);
    ColumnIdctN<4>(block, block, 8);
  } else {
    // 8 rows of 4, stored as 4 rows of 8.
    ColumnIdctN<4>(block, block, 8);
    Transpose4(block, 4, 8, scratch);
    ColumnIdct4<8>(scratch);
    memcpy(block, scratch, 32 * sizeof(f32));
  }
}

static void ColumnIdct(const f32 *src, f32 *dst, i32 rows, i32 cols) {
  switch (rows) {
    case 8: ColumnIdctN<8>(src, dst, cols); return;
    case 16: ColumnIdctN<16>(src, dst, cols); return;
    case 32: ColumnIdctN<32>(src, dst, cols); return;
    case 64: ColumnIdctN<64>(src, dst, cols); return;
    case 128: ColumnIdctN<128>(src, dst, cols); return;
    case 256: ColumnIdctN<256>(src, dst, cols); return;
  }
  InvalidPath;
}

// dst (cols x rows) = the transpose of src (rows x cols), both multiples of 8, in 8x8 tiles.
static void Transpose(const f32 *src, i32 rows, i32 cols, f32 *dst) {
  for (i32 y = 0; y < rows; y += 8) {
    for (i32 x = 0; x < cols; x += 8) {
      const f32 *s = src + (i64)y * cols + x;
      __m256 r[8];
      for (i32 i = 0; i < 8; i += 1) r[i] = _mm256_loadu_ps(s + (i64)i * cols);
      Avx2_Transpose8x8F32(r);
      f32 *d = dst + (i64)x * rows + y;
      for (i32 i = 0; i < 8; i += 1) _mm256_storeu_ps(d + (i64)i * rows, r[i]);
    }
  }
}

// Idct2d for varblocks of at least 8 x 8: the row transforms run down the columns of the stored
// block (or of its transpose), the column transforms down the columns of the result.
static void Idct2dLanes(f32 *block, f32 *scratch, i32 lr, i32 lc) {
  i32 R = 1 << lr, C = 1 << lc;
  if (C > R) {
    Transpose(block, R, C, scratch);
    ColumnIdct(scratch, scratch, C, R);
    Transpose(scratch, C, R, block);
  } else {
    // Stored as C rows of R: its columns are the rows of the frequency matrix.
    ColumnIdct(block, block, C, R);
    Transpose(block, C, R, scratch);
    memcpy(block, scratch, (u64)R * C * sizeof(f32));
  }
  ColumnIdct(block, block, R, C);
}

static void Idct_Identity(f32 *b) {
  f32 out[64];
  f32 c00 = b[0], c01 = b[1], c10 = b[8], c11 = b[9];
  f32 d[4] = {c00 + c01 + c10 + c11, c00 + c01 - c10 - c11, c00 - c01 + c10 - c11, c00 - c01 - c10 + c11};
  for (i32 y = 0; y < 2; y += 1) {
    for (i32 x = 0; x < 2; x += 1) {
      f32 sum = 0;
      for (i32 iy = 0; iy < 4; iy += 1) {
        for (i32 ix = 0; ix < 4; ix += 1) {
          if (ix || iy) sum += b[(2 * iy + y) * 8 + 2 * ix + x];
        }
      }
      f32 base = d[y * 2 + x] - sum * 0.0625f;
      for (i32 iy = 0; iy < 4; iy += 1) {
        for (i32 ix = 0; ix < 4; ix += 1) {
          out[(4 * y + iy) * 8 + 4 * x + ix] = base + b[(2 * iy + y) * 8 + 2 * ix + x];
        }
      }
      out[(4 * y + 1) * 8 + 4 * x + 1] = base;
      out[(4 * y) * 8 + 4 * x] = base + b[(2 + y) * 8 + 2 + x];
    }
  }
  memcpy(b, out, sizeof(out));
}

static void Idct_Dct2x2(f32 *b) {
  f32 prev[64];
  for (i32 S = 2; S <= 8; S *= 2) {
    memcpy(prev, b, sizeof(prev));
    i32 h = S / 2;
    for (i32 y = 0; y < h; y += 1) {
      for (i32 x = 0; x < h; x += 1) {
        f32 c00 = prev[y * 8 + x], c01 = prev[y * 8 + x + h], c10 = prev[(y + h) * 8 + x];
        f32 c11 = prev[(y + h) * 8 + x + h];
        b[2 * y * 8 + 2 * x] = c00 + c01 + c10 + c11;
        b[2 * y * 8 + 2 * x + 1] = c00 + c01 - c10 - c11;
        b[(2 * y + 1) * 8 + 2 * x] = c00 - c01 + c10 - c11;
        b[(2 * y + 1) * 8 + 2 * x + 1] = c00 - c01 - c10 + c11;
      }
    }
  }
}

// Copies an h x w pixel block into the 8x8 block at (y0, x0).
static void Place(f32 *out, const f32 *src, i32 h, i32 w, i32 y0, i32 x0) {
  for (i32 y = 0; y < h; y += 1) memcpy(out + (y0 + y) * 8 + x0, src + y * w, (u64)w * sizeof(f32));
}

// The small 2-D inverses inside the 8x8 transforms, in AVX2 or in the scalar form.
static void Idct2dOf(f32 *block, f32 *scratch, i32 lr, i32 lc, b32 lanes) {
  if (lanes) {
    Idct2dSmall(block, scratch, lr, lc);
  } else {
    Idct2d(block, scratch, lr, lc);
  }
}

static void Idct_Dct4x4(f32 *b, f32 *scratch, b32 lanes) {
  f32 out[64], k[16];
  f32 c00 = b[0], c01 = b[1], c10 = b[8], c11 = b[9];
  f32 d[4] = {c00 + c01 + c10 + c11, c00 + c01 - c10 - c11, c00 - c01 + c10 - c11, c00 - c01 - c10 + c11};
  for (i32 y = 0; y < 2; y += 1) {
    for (i32 x = 0; x < 2; x += 1) {
      for (i32 q = 0; q < 4; q += 1) {
        for (i32 p = 0; p < 4; p += 1) k[q * 4 + p] = b[(2 * q + y) * 8 + 2 * p + x];
      }
      k[0] = d[y * 2 + x];
      Idct2dOf(k, scratch, 2, 2, lanes);
      Place(out, k, 4, 4, 4 * y, 4 * x);
    }
  }
  memcpy(b, out, sizeof(out));
}

// DCT4X8 (tall = 0: two halves stacked) and DCT8X4 (tall = 1: two halves side by side).
static void Idct_Dct4x8(f32 *b, f32 *scratch, b32 side_by_side, b32 lanes) {
  f32 out[64], l[32];
  f32 d[2] = {b[0] + b[8], b[0] - b[8]};
  for (i32 h = 0; h < 2; h += 1) {
    for (i32 q = 0; q < 4; q += 1) memcpy(l + q * 8, b + (2 * q + h) * 8, 8 * sizeof(f32));
    l[0] = d[h];
    if (side_by_side) {
      Idct2dOf(l, scratch, 3, 2, lanes);
      Place(out, l, 8, 4, 0, 4 * h);
    } else {
      Idct2dOf(l, scratch, 2, 3, lanes);
      Place(out, l, 4, 8, 4 * h, 0);
    }
  }
  memcpy(b, out, sizeof(out));
}

static void Idct_Afv(f32 *b, f32 *scratch, b32 flip_x, b32 flip_y, b32 lanes) {
  f32 out[64], a[16], px[16], l[32];
  f32 d0 = 4 * (b[0] + b[1] + b[8]), d1 = b[0] - b[1] + b[8], d2 = b[0] - b[8];
  for (i32 r = 0; r < 4; r += 1) {
    for (i32 k = 0; k < 4; k += 1) a[4 * r + k] = b[(2 * r) * 8 + 2 * k];
  }
  a[0] = d0;
  if (lanes) {
    // Sixteen sums at once, each over j in the same order.
    __m256 lo = _mm256_setzero_ps(), hi = _mm256_setzero_ps();
    for (i32 j = 0; j < 16; j += 1) {
      __m256 aj = _mm256_set1_ps(a[j]);
      lo = _mm256_add_ps(lo, _mm256_mul_ps(aj, _mm256_loadu_ps(jxl_afv_basis[j])));
      hi = _mm256_add_ps(hi, _mm256_mul_ps(aj, _mm256_loadu_ps(jxl_afv_basis[j] + 8)));
    }
    _mm256_storeu_ps(px, lo);
    _mm256_storeu_ps(px + 8, hi);
  } else {
    for (i32 i = 0; i < 16; i += 1) {
      f32 sum = 0;
      for (i32 j = 0; j < 16; j += 1) sum += a[j] * jxl_afv_basis[j][i];
      px[i] = sum;
    }
  }
  for (i32 i = 0; i < 4; i += 1) {
    for (i32 j = 0; j < 4; j += 1) out[(flip_y ? 7 - i : i) * 8 + (flip_x ? 7 - j : j)] = px[4 * i + j];
  }
  for (i32 r = 0; r < 4; r += 1) {
    for (i32 k = 0; k < 4; k += 1) a[4 * r + k] = b[(2 * r) * 8 + 2 * k + 1];
  }
  a[0] = d1;
  Idct2dOf(a, scratch, 2, 2, lanes);
  Place(out, a, 4, 4, flip_y ? 4 : 0, flip_x ? 0 : 4);
  for (i32 j = 0; j < 4; j += 1) memcpy(l + j * 8, b + (2 * j + 1) * 8, 8 * sizeof(f32));
  l[0] = d2;
  Idct2dOf(l, scratch, 2, 3, lanes);
  Place(out, l, 4, 8, flip_y ? 0 : 4, 0);
  memcpy(b, out, sizeof(out));
}

static void Varblock_InverseWith(i32 dct_select, f32 *block, f32 *scratch, b32 lanes) {
  switch (dct_select) {
    case 1: Idct_Identity(block); break;
    case 2: Idct_Dct2x2(block); break;
    case 3: Idct_Dct4x4(block, scratch, lanes); break;
    case 12: Idct_Dct4x8(block, scratch, 0, lanes); break;
    case 13: Idct_Dct4x8(block, scratch, 1, lanes); break;
    case 14: Idct_Afv(block, scratch, 0, 0, lanes); break;
    case 15: Idct_Afv(block, scratch, 1, 0, lanes); break;
    case 16: Idct_Afv(block, scratch, 0, 1, lanes); break;
    case 17: Idct_Afv(block, scratch, 1, 1, lanes); break;
    default: {
      const JxlTransformInfo *t = &jxl_transforms[dct_select];
      if (lanes) {
        Idct2dLanes(block, scratch, t->log_rows, t->log_cols);
      } else {
        Idct2d(block, scratch, t->log_rows, t->log_cols);
      }
    }
  }
}

void Varblock_Inverse(i32 dct_select, f32 *block, f32 *scratch) { Varblock_InverseWith(dct_select, block, scratch, 1); }

void Varblock_InverseScalar(i32 dct_select, f32 *block, f32 *scratch) {
  Varblock_InverseWith(dct_select, block, scratch, 0);
}

// 1 / (N cos(pi k / 4N) cos(pi k / 8N) cos(pi k / 16N)): the LF of an 8x8 block is its mean,
// so the DCT of N LF values relates to the DCT of the 8N pixels by this factor.
static f32 LlfScale(i32 n, i32 k) {
  f64 a = M_PI * k / (4.0 * n);
  return (f32)(1.0 / (n * cos(a) * cos(a / 2) * cos(a / 4)));
}

// The factors of the sizes 1 to 32, n of them from offset n - 1.
struct JxlLlfScales {
  f32 v[63];
};
static JxlLlfScales LlfScales_Build(void) {
  JxlLlfScales t;
  for (i32 n = 1; n <= 32; n *= 2) {
    for (i32 k = 0; k < n; k += 1) t.v[n - 1 + k] = LlfScale(n, k);
  }
  return t;
}

void Llf_FromLf(const f32 *lf, i32 rb, i32 cb, f32 *out, i32 out_row, f32 *scratch) {
  f32 *f = scratch, *col = scratch + 1024, *t = col + 64;
  memcpy(f, lf, (u64)rb * cb * sizeof(f32));
  for (i32 y = 0; y < rb; y += 1) Dct1d_Forward(f + y * cb, cb, t);
  for (i32 x = 0; x < cb; x += 1) {
    for (i32 y = 0; y < rb; y += 1) col[y] = f[y * cb + x];
    Dct1d_Forward(col, rb, t);
    for (i32 y = 0; y < rb; y += 1) f[y * cb + x] = col[y];
  }
  static const JxlLlfScales scales = LlfScales_Build();  // thread-safe one-time initialisation
  Assert(rb >= 1 && rb <= 32 && cb >= 1 && cb <= 32);
  const f32 *sx = scales.v + cb - 1, *sy = scales.v + rb - 1;
  for (i32 ky = 0; ky < rb; ky += 1) {
    for (i32 kx = 0; kx < cb; kx += 1) {
      f32 v = f[ky * cb + kx] * sx[kx] * sy[ky];
      if (cb > rb) {
        out[ky * out_row + kx] = v;
      } else {
        out[kx * out_row + ky] = v;
      }
    }
  }
}
