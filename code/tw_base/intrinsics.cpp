// Processor feature detection, the dot-product kernels (baseline and AVX-512), and the
// vectorised byte comparison and substring search used by hash tables and text search.
#include "tw_base/intrinsics.h"

#include <immintrin.h>

#include "tw_base/cpu_check.h"

TW_IntrinsicsCaps tw_intrinsics_caps;
TW_DotKernels tw_dot_kernels = {TW_DotF32Baseline, TW_DotI8Baseline, TW_DotU8I8Baseline, TW_DotBF16Baseline};

static u32 intrinsics_init_lock;

////////////////////////////////
// Capabilities

void TW_IntrinsicsInit(void) {
  if (__atomic_load_n(&tw_intrinsics_caps.done, __ATOMIC_ACQUIRE)) return;
  while (__atomic_exchange_n(&intrinsics_init_lock, 1u, __ATOMIC_ACQUIRE)) _mm_pause();
  if (!tw_intrinsics_caps.done) {
    // The load-time check has already stopped a processor without AVX2; the same bits decide here.
    TW_CpuFeatureBits bits;
    TW_CpuReadFeatureBits(&bits);
    TW_IntrinsicsCaps caps = {};
    TW_IntrinsicsCapsFromBits(&bits, &caps);
    Assert(caps.has_avx2);

    tw_intrinsics_caps.has_avx2 = caps.has_avx2;
    tw_intrinsics_caps.has_avx512f = caps.has_avx512f;
    tw_intrinsics_caps.has_avx512bw = caps.has_avx512bw;
    tw_intrinsics_caps.has_avx512vl = caps.has_avx512vl;
    tw_intrinsics_caps.has_avx512vnni = caps.has_avx512vnni;
    tw_intrinsics_caps.has_avx512bf16 = caps.has_avx512bf16;
    if (caps.has_avx512f) tw_dot_kernels.dot_f32 = TW_DotF32AVX512;
    if (caps.has_avx512vnni) {
      tw_dot_kernels.dot_i8 = TW_DotI8AVX512;
      tw_dot_kernels.dot_u8i8 = TW_DotU8I8AVX512;
    }
    if (caps.has_avx512bf16) tw_dot_kernels.dot_bf16 = TW_DotBF16AVX512;
    __atomic_store_n(&tw_intrinsics_caps.done, 1u, __ATOMIC_RELEASE);
  }
  __atomic_store_n(&intrinsics_init_lock, 0u, __ATOMIC_RELEASE);
}

////////////////////////////////
// Dot products

static inline f32 Intrin_HorizontalSum128(__m128 v) {
  __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));
  __m128 total = _mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1));
  return _mm_cvtss_f32(total);
}

static inline u32 Intrin_HorizontalSumI32x4(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return (u32)_mm_cvtsi128_si32(v);
}

// GCC 12's 512-bit reduce, extract and cast intrinsics trip -Wmaybe-uninitialized, so the
// 512-bit sums go through memory in 128-bit quarters.
__attribute__((target("avx512f"))) static inline f32 Intrin_HorizontalSum512(__m512 v) {
  alignas(64) f32 lanes[16];
  _mm512_store_ps(lanes, v);
  __m128 low = _mm_add_ps(_mm_load_ps(lanes), _mm_load_ps(lanes + 4));
  __m128 high = _mm_add_ps(_mm_load_ps(lanes + 8), _mm_load_ps(lanes + 12));
  return Intrin_HorizontalSum128(_mm_add_ps(low, high));
}

__attribute__((target("avx512f"))) static inline u32 Intrin_HorizontalSumI32x16(__m512i v) {
  alignas(64) u32 lanes[16];
  _mm512_store_si512(lanes, v);
  __m128i low = _mm_add_epi32(_mm_load_si128((const __m128i *)lanes), _mm_load_si128((const __m128i *)(lanes + 4)));
  __m128i high = _mm_add_epi32(_mm_load_si128((const __m128i *)(lanes + 8)), _mm_load_si128((const __m128i *)(lanes + 12)));
  return Intrin_HorizontalSumI32x4(_mm_add_epi32(low, high));
}

static inline f32 Intrin_F32FromBF16(u16 x) {
  u32 bits = (u32)x << 16;
  f32 f;
  memcpy(&f, &bits, 4);
  return f;
}

f32 TW_DotF32Baseline(const f32 *a, const f32 *b, u64 n) {
  __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
  u64 i = 0;
  for (; i + 8 <= n; i += 8) {
    acc0 = _mm_fmadd_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i), acc0);
    acc1 = _mm_fmadd_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4), acc1);
  }
  if (i + 4 <= n) {
    acc0 = _mm_fmadd_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i), acc0);
    i += 4;
  }
  f32 sum = Intrin_HorizontalSum128(_mm_add_ps(acc0, acc1));
  for (; i < n; i += 1) sum += a[i] * b[i];
  return sum;
}

__attribute__((target("avx512f"))) f32 TW_DotF32AVX512(const f32 *a, const f32 *b, u64 n) {
  f32 sum = 0;
  u64 i = 0;
  if (n >= 16) {
    __m512 acc = _mm512_setzero_ps();
    for (; i + 16 <= n; i += 16) acc = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), acc);
    sum = Intrin_HorizontalSum512(acc);
  }
  for (; i < n; i += 1) sum += a[i] * b[i];
  return sum;
}

// Sixteen signed bytes per step widened to 16 bits, products summed in 32-bit lanes. Sums
// wrap modulo 2^32 like the wide variants, so every variant gives the same bits.
static u32 Intrin_DotI8From(const u8 *a, const u8 *b, u64 i, u64 n) {
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i va = _mm_loadu_si128((const __m128i *)(a + i));
    __m128i vb = _mm_loadu_si128((const __m128i *)(b + i));
    __m128i a_lo = _mm_cvtepi8_epi16(va), a_hi = _mm_cvtepi8_epi16(_mm_srli_si128(va, 8));
    __m128i b_lo = _mm_cvtepi8_epi16(vb), b_hi = _mm_cvtepi8_epi16(_mm_srli_si128(vb, 8));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(a_lo, b_lo));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(a_hi, b_hi));
  }
  u32 sum = Intrin_HorizontalSumI32x4(acc);
  for (; i < n; i += 1) sum += (u32)((i32)(i8)a[i] * (i32)(i8)b[i]);
  return sum;
}

static u32 Intrin_DotU8I8From(const u8 *a, const u8 *b, u64 i, u64 n) {
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i va = _mm_loadu_si128((const __m128i *)(a + i));
    __m128i vb = _mm_loadu_si128((const __m128i *)(b + i));
    __m128i a_lo = _mm_cvtepu8_epi16(va), a_hi = _mm_cvtepu8_epi16(_mm_srli_si128(va, 8));
    __m128i b_lo = _mm_cvtepi8_epi16(vb), b_hi = _mm_cvtepi8_epi16(_mm_srli_si128(vb, 8));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(a_lo, b_lo));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(a_hi, b_hi));
  }
  u32 sum = Intrin_HorizontalSumI32x4(acc);
  for (; i < n; i += 1) sum += (u32)((i32)a[i] * (i32)(i8)b[i]);
  return sum;
}

i32 TW_DotI8Baseline(const u8 *a, const u8 *b, u64 n) { return (i32)Intrin_DotI8From(a, b, 0, n); }

i32 TW_DotU8I8Baseline(const u8 *a, const u8 *b, u64 n) { return (i32)Intrin_DotU8I8From(a, b, 0, n); }

// The byte dot instruction multiplies unsigned by signed bytes, so a is biased by +128 to make
// it unsigned and 128 * sum(b) is taken off again.
__attribute__((target("avx512f,avx512bw,avx512vnni"))) i32 TW_DotI8AVX512(const u8 *a, const u8 *b, u64 n) {
  __m512i acc = _mm512_setzero_si512(), b_sum = _mm512_setzero_si512();
  const __m512i bias = _mm512_set1_epi8((char)0x80), ones = _mm512_set1_epi8(1);
  u64 i = 0;
  for (; i + 64 <= n; i += 64) {
    __m512i va = _mm512_xor_si512(_mm512_loadu_si512(a + i), bias);
    __m512i vb = _mm512_loadu_si512(b + i);
    acc = _mm512_dpbusd_epi32(acc, va, vb);
    b_sum = _mm512_dpbusd_epi32(b_sum, ones, vb);
  }
  u32 sum = Intrin_HorizontalSumI32x16(acc) - 128u * Intrin_HorizontalSumI32x16(b_sum);
  return (i32)(sum + Intrin_DotI8From(a, b, i, n));
}

__attribute__((target("avx512f,avx512bw,avx512vnni"))) i32 TW_DotU8I8AVX512(const u8 *a, const u8 *b, u64 n) {
  __m512i acc = _mm512_setzero_si512();
  u64 i = 0;
  for (; i + 64 <= n; i += 64) acc = _mm512_dpbusd_epi32(acc, _mm512_loadu_si512(a + i), _mm512_loadu_si512(b + i));
  u32 sum = Intrin_HorizontalSumI32x16(acc);
  return (i32)(sum + Intrin_DotU8I8From(a, b, i, n));
}

f32 TW_DotBF16Baseline(const u16 *a, const u16 *b, u64 n) {
  // Interleaving zero words below each bfloat16 is the 16-bit left shift that makes it an f32.
  const __m128i zero = _mm_setzero_si128();
  __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
  u64 i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i va = _mm_loadu_si128((const __m128i *)(a + i));
    __m128i vb = _mm_loadu_si128((const __m128i *)(b + i));
    acc0 = _mm_fmadd_ps(_mm_castsi128_ps(_mm_unpacklo_epi16(zero, va)), _mm_castsi128_ps(_mm_unpacklo_epi16(zero, vb)), acc0);
    acc1 = _mm_fmadd_ps(_mm_castsi128_ps(_mm_unpackhi_epi16(zero, va)), _mm_castsi128_ps(_mm_unpackhi_epi16(zero, vb)), acc1);
  }
  f32 sum = Intrin_HorizontalSum128(_mm_add_ps(acc0, acc1));
  for (; i < n; i += 1) sum += Intrin_F32FromBF16(a[i]) * Intrin_F32FromBF16(b[i]);
  return sum;
}

__attribute__((target("avx512f,avx512bf16"))) f32 TW_DotBF16AVX512(const u16 *a, const u16 *b, u64 n) {
  if (n < 32) return TW_DotBF16Baseline(a, b, n);
  __m512 acc = _mm512_setzero_ps();
  u64 i = 0;
  for (; i + 32 <= n; i += 32) {
    __m512i va = _mm512_loadu_si512(a + i), vb = _mm512_loadu_si512(b + i);
    acc = _mm512_dpbf16_ps(acc, (__m512bh)va, (__m512bh)vb);
  }
  return Intrin_HorizontalSum512(acc) + TW_DotBF16Baseline(a + i, b + i, n - i);
}

////////////////////////////////
// Byte comparison

static inline u16 Intrin_LoadU16(const u8 *p) {
  u16 v;
  memcpy(&v, p, 2);
  return v;
}
static inline u32 Intrin_LoadU32(const u8 *p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}
static inline u64 Intrin_LoadU64(const u8 *p) {
  u64 v;
  memcpy(&v, p, 8);
  return v;
}
static inline __m128i Intrin_Load128(const u8 *p) { return _mm_loadu_si128((const __m128i *)p); }
static inline __m256i Intrin_Load256(const u8 *p) { return _mm256_loadu_si256((const __m256i *)p); }

static inline __m256i Intrin_Xor256(const u8 *a, const u8 *b, u64 at) {
  return _mm256_xor_si256(Intrin_Load256(a + at), Intrin_Load256(b + at));
}

// Zero when the 128 bytes at a + at and b + at are equal.
static inline __m256i Intrin_Xor128Bytes(const u8 *a, const u8 *b, u64 at) {
  __m256i low = _mm256_or_si256(Intrin_Xor256(a, b, at), Intrin_Xor256(a, b, at + 32));
  __m256i high = _mm256_or_si256(Intrin_Xor256(a, b, at + 64), Intrin_Xor256(a, b, at + 96));
  return _mm256_or_si256(low, high);
}

__attribute__((target("avx512f"))) static inline __m512i Intrin_Xor512(const u8 *a, const u8 *b, u64 at) {
  return _mm512_xor_si512(_mm512_loadu_si512(a + at), _mm512_loadu_si512(b + at));
}

// Ranges above 128 bytes: 64-byte vectors halve the loads. Up to 256 bytes a first and a last
// 128 bytes cover the range; longer ranges step from where a is 64-byte aligned and end with
// the last 256 bytes.
__attribute__((target("avx512f"))) static b8 Intrin_MemoryMatchLong512(const u8 *a, const u8 *b, u64 n) {
  if (n <= 256) {
    __m512i x = _mm512_or_si512(_mm512_or_si512(Intrin_Xor512(a, b, 0), Intrin_Xor512(a, b, 64)),
                                _mm512_or_si512(Intrin_Xor512(a, b, n - 128), Intrin_Xor512(a, b, n - 64)));
    return _mm512_test_epi64_mask(x, x) == 0;
  }
  __m512i first = Intrin_Xor512(a, b, 0);
  if (_mm512_test_epi64_mask(first, first)) return 0;
  u64 i = 64 - ((uintptr_t)a & 63);
  for (; n - i > 256; i += 256) {
    __m512i x = _mm512_or_si512(_mm512_or_si512(Intrin_Xor512(a, b, i), Intrin_Xor512(a, b, i + 64)),
                                _mm512_or_si512(Intrin_Xor512(a, b, i + 128), Intrin_Xor512(a, b, i + 192)));
    if (_mm512_test_epi64_mask(x, x)) return 0;
  }
  __m512i x = _mm512_or_si512(_mm512_or_si512(Intrin_Xor512(a, b, n - 256), Intrin_Xor512(a, b, n - 192)),
                              _mm512_or_si512(Intrin_Xor512(a, b, n - 128), Intrin_Xor512(a, b, n - 64)));
  return _mm512_test_epi64_mask(x, x) == 0;
}

// MemoryMatch (intrinsics.h) has already tried the single 32-byte compare for short ranges.
b8 MemoryMatchOutOfLine(const void *a_ptr, const void *b_ptr, u64 n) {
  const u8 *a = (const u8 *)a_ptr, *b = (const u8 *)b_ptr;
  // First and last vectors overlap, so no length needs a separate step for its remainder.
  if (n - 33 < 32) {  // 33 to 64 bytes
    __m256i x = _mm256_or_si256(Intrin_Xor256(a, b, 0), Intrin_Xor256(a, b, n - 32));
    return _mm256_testz_si256(x, x);
  }
  if (n > 64) {
    if (n > 128 && tw_intrinsics_caps.has_avx512f) return Intrin_MemoryMatchLong512(a, b, n);
    if (n <= 128) {
      __m256i head = _mm256_or_si256(Intrin_Xor256(a, b, 0), Intrin_Xor256(a, b, 32));
      __m256i tail = _mm256_or_si256(Intrin_Xor256(a, b, n - 64), Intrin_Xor256(a, b, n - 32));
      __m256i x = _mm256_or_si256(head, tail);
      return _mm256_testz_si256(x, x);
    }
    // The 128-byte steps start where a is 32-byte aligned, so fewer loads straddle cache lines.
    __m256i first = Intrin_Xor256(a, b, 0);
    if (!_mm256_testz_si256(first, first)) return 0;
    u64 i = 32 - ((uintptr_t)a & 31);
    for (; n - i > 128; i += 128) {
      __m256i x = Intrin_Xor128Bytes(a, b, i);
      if (!_mm256_testz_si256(x, x)) return 0;
    }
    __m256i last = Intrin_Xor128Bytes(a, b, n - 128);
    return _mm256_testz_si256(last, last);
  }
  if (n == 0) return 1;
  // A head and a tail word that overlap cover every length of the class.
  if (n >= 16) {
    __m128i x = _mm_or_si128(_mm_xor_si128(Intrin_Load128(a), Intrin_Load128(b)),
                             _mm_xor_si128(Intrin_Load128(a + n - 16), Intrin_Load128(b + n - 16)));
    return _mm_testz_si128(x, x);
  }
  if (n >= 8) {
    return ((Intrin_LoadU64(a) ^ Intrin_LoadU64(b)) | (Intrin_LoadU64(a + n - 8) ^ Intrin_LoadU64(b + n - 8))) == 0;
  }
  if (n >= 4) {
    return ((Intrin_LoadU32(a) ^ Intrin_LoadU32(b)) | (Intrin_LoadU32(a + n - 4) ^ Intrin_LoadU32(b + n - 4))) == 0;
  }
  if (n >= 2) {
    return ((Intrin_LoadU16(a) ^ Intrin_LoadU16(b)) | (Intrin_LoadU16(a + n - 2) ^ Intrin_LoadU16(b + n - 2))) == 0;
  }
  return a[0] == b[0];
}

// Adding 0x3F moves 'A'-'Z' to the 26 smallest signed bytes, so one signed compare finds
// the upper-case letters; setting bit 5 lowers them.
static inline __m256i Intrin_Lower256(__m256i x) {
  __m256i shifted = _mm256_add_epi8(x, _mm256_set1_epi8(0x80 - 'A'));
  __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(-128 + 26), shifted);
  return _mm256_or_si256(x, _mm256_and_si256(upper, _mm256_set1_epi8(0x20)));
}

static inline __m128i Intrin_Lower128(__m128i x) {
  __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(0x80 - 'A'));
  __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(-128 + 26), shifted);
  return _mm_or_si128(x, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

// Bit i set where byte i differs after lowering.
static inline u32 Intrin_CaseDiff256(const u8 *a, const u8 *b) {
  __m256i eq = _mm256_cmpeq_epi8(Intrin_Lower256(Intrin_Load256(a)), Intrin_Lower256(Intrin_Load256(b)));
  return ~(u32)_mm256_movemask_epi8(eq);
}

static inline u32 Intrin_CaseDiff128(__m128i a, __m128i b) {
  return (~(u32)_mm_movemask_epi8(_mm_cmpeq_epi8(Intrin_Lower128(a), Intrin_Lower128(b)))) & 0xFFFF;
}

// Words of up to 8 bytes, zero-extended alike, so the unused lanes never differ.
static inline u32 Intrin_CaseDiffWord(u64 a, u64 b) {
  return Intrin_CaseDiff128(_mm_cvtsi64_si128((i64)a), _mm_cvtsi64_si128((i64)b));
}

static inline i32 Intrin_LoweredDifference(const u8 *a, const u8 *b, u64 i) {
  i32 x = a[i], y = b[i];
  if (x >= 'A' && x <= 'Z') x += 32;
  if (y >= 'A' && y <= 'Z') y += 32;
  return x - y;
}

i32 MemoryCompareCaseInsensitive(const void *a_ptr, const void *b_ptr, u64 n) {
  const u8 *a = (const u8 *)a_ptr, *b = (const u8 *)b_ptr;
  if (n <= 32) {
    if (n == 0) return 0;
#if !TW_INTRIN_EXACT_READS
    // Neither 32-byte load crosses into the next page (see MemoryMatch).
    if ((((uintptr_t)a | (uintptr_t)b) & 4095) <= 4096 - 32) {
      u32 diff = _bzhi_u32(Intrin_CaseDiff256(a, b), (u32)n);
      return diff ? Intrin_LoweredDifference(a, b, _tzcnt_u32(diff)) : 0;
    }
#endif
    // The head is checked first, so a difference in the overlapping tail is the first one.
    u64 tail = 0;
    u32 head_diff = 0, tail_diff = 0;
    if (n >= 16) {
      tail = n - 16;
      head_diff = Intrin_CaseDiff128(Intrin_Load128(a), Intrin_Load128(b));
      tail_diff = Intrin_CaseDiff128(Intrin_Load128(a + tail), Intrin_Load128(b + tail));
    } else if (n >= 8) {
      tail = n - 8;
      head_diff = Intrin_CaseDiffWord(Intrin_LoadU64(a), Intrin_LoadU64(b));
      tail_diff = Intrin_CaseDiffWord(Intrin_LoadU64(a + tail), Intrin_LoadU64(b + tail));
    } else if (n >= 4) {
      tail = n - 4;
      head_diff = Intrin_CaseDiffWord(Intrin_LoadU32(a), Intrin_LoadU32(b));
      tail_diff = Intrin_CaseDiffWord(Intrin_LoadU32(a + tail), Intrin_LoadU32(b + tail));
    } else if (n >= 2) {
      tail = n - 2;
      head_diff = Intrin_CaseDiffWord(Intrin_LoadU16(a), Intrin_LoadU16(b));
      tail_diff = Intrin_CaseDiffWord(Intrin_LoadU16(a + tail), Intrin_LoadU16(b + tail));
    } else {
      return Intrin_LoweredDifference(a, b, 0);
    }
    if (head_diff) return Intrin_LoweredDifference(a, b, _tzcnt_u32(head_diff));
    if (tail_diff) return Intrin_LoweredDifference(a, b, tail + _tzcnt_u32(tail_diff));
    return 0;
  }

  u64 i = 0;
  for (; n - i >= 128; i += 128) {
    u32 d0 = Intrin_CaseDiff256(a + i, b + i);
    u32 d1 = Intrin_CaseDiff256(a + i + 32, b + i + 32);
    u32 d2 = Intrin_CaseDiff256(a + i + 64, b + i + 64);
    u32 d3 = Intrin_CaseDiff256(a + i + 96, b + i + 96);
    if (d0 | d1 | d2 | d3) {
      u64 both_low = (u64)d0 | ((u64)d1 << 32);
      u64 both_high = (u64)d2 | ((u64)d3 << 32);
      u64 at = both_low ? _tzcnt_u64(both_low) : 64 + _tzcnt_u64(both_high);
      return Intrin_LoweredDifference(a, b, i + at);
    }
  }
  u64 rest = n - i;
  if (rest & 64) {
    u64 diff = (u64)Intrin_CaseDiff256(a + i, b + i) | ((u64)Intrin_CaseDiff256(a + i + 32, b + i + 32) << 32);
    if (diff) return Intrin_LoweredDifference(a, b, i + _tzcnt_u64(diff));
    i += 64;
  }
  if (rest & 32) {
    u32 diff = Intrin_CaseDiff256(a + i, b + i);
    if (diff) return Intrin_LoweredDifference(a, b, i + _tzcnt_u32(diff));
  }
  u32 diff = Intrin_CaseDiff256(a + n - 32, b + n - 32);
  return diff ? Intrin_LoweredDifference(a, b, n - 32 + _tzcnt_u32(diff)) : 0;
}

// Inlined into the search loops, which call it once per candidate.
__attribute__((always_inline)) static inline b32 Intrin_NeedleMatch(const u8 *a, const u8 *b, u64 n) {
  switch (n) {
    case 2: return Intrin_LoadU16(a) == Intrin_LoadU16(b);
    case 3: return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    case 4: return Intrin_LoadU32(a) == Intrin_LoadU32(b);
    case 8: return Intrin_LoadU64(a) == Intrin_LoadU64(b);
    default: return MemoryMatch(a, b, n);
  }
}

b32 NeedleMatch(const void *a, const void *b, u64 n) { return Intrin_NeedleMatch((const u8 *)a, (const u8 *)b, n); }

////////////////////////////////
// Substring search

u64 FindSubstringScalar(const u8 *haystack, u64 positions, const u8 *needle, u64 needle_length, u64 start) {
  u8 first = needle[0];
  for (u64 p = start; p < positions; p += 1) {
    if (haystack[p] == first && Intrin_NeedleMatch(haystack + p + 1, needle + 1, needle_length - 1)) return p;
  }
  return positions;
}

// Searches outside the vector kernels' contract: an empty needle is found at 0, a needle
// longer than the haystack nowhere, a single byte by the scalar loop.
static u64 Intrin_FindSubstringSmall(const u8 *haystack, u64 size, const u8 *needle, u64 needle_length) {
  if (needle_length == 0) return 0;
  if (needle_length > size) return size;
  u64 positions = size - needle_length + 1;
  u64 found = FindSubstringScalar(haystack, positions, needle, needle_length, 0);
  return found < positions ? found : size;
}

// Bit i set where haystack[p + i] and haystack[p + i + 1] are the needle's first two bytes.
static inline u32 Intrin_PairMask256(const u8 *p, __m256i c0, __m256i c1) {
  __m256i first = _mm256_cmpeq_epi8(Intrin_Load256(p), c0);
  __m256i second = _mm256_cmpeq_epi8(Intrin_Load256(p + 1), c1);
  return (u32)_mm256_movemask_epi8(_mm256_and_si256(first, second));
}

static inline b32 Intrin_CandidateMatches(const u8 *haystack, u64 p, const u8 *needle, u64 needle_length) {
  return needle_length == 2 || Intrin_NeedleMatch(haystack + p, needle, needle_length);
}

u64 FindSubstring(const u8 *haystack, u64 size, const u8 *needle, u64 needle_length) {
  if (needle_length < 2 || needle_length > size) return Intrin_FindSubstringSmall(haystack, size, needle, needle_length);
  u64 positions = size - needle_length + 1;
  __m256i c0 = _mm256_set1_epi8((char)needle[0]), c1 = _mm256_set1_epi8((char)needle[1]);
  // A block of 32 positions reads up to haystack[p + 32], which a block below positions has.
  u64 p = 0;
  for (; p + 128 <= positions; p += 128) {
    u32 masks[4] = {Intrin_PairMask256(haystack + p, c0, c1), Intrin_PairMask256(haystack + p + 32, c0, c1),
                    Intrin_PairMask256(haystack + p + 64, c0, c1), Intrin_PairMask256(haystack + p + 96, c0, c1)};
    if ((masks[0] | masks[1] | masks[2] | masks[3]) == 0) continue;
    for (u64 block = 0; block < 4; block += 1) {
      for (u32 mask = masks[block]; mask; mask = _blsr_u32(mask)) {
        u64 candidate = p + block * 32 + _tzcnt_u32(mask);
        if (Intrin_CandidateMatches(haystack, candidate, needle, needle_length)) return candidate;
      }
    }
  }
  for (; p + 32 <= positions; p += 32) {
    for (u32 mask = Intrin_PairMask256(haystack + p, c0, c1); mask; mask = _blsr_u32(mask)) {
      u64 candidate = p + _tzcnt_u32(mask);
      if (Intrin_CandidateMatches(haystack, candidate, needle, needle_length)) return candidate;
    }
  }
  u64 found = FindSubstringScalar(haystack, positions, needle, needle_length, p);
  return found < positions ? found : size;
}

__attribute__((target("avx512f,avx512bw"))) static inline u64 Intrin_PairMask512(const u8 *p, __m512i c0, __m512i c1) {
  __mmask64 first = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), c0);
  __mmask64 second = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + 1), c1);
  return first & second;
}

__attribute__((target("avx512f,avx512bw"))) u64 FindSubstringAVX512(const u8 *haystack, u64 size, const u8 *needle, u64 needle_length) {
  if (needle_length < 2 || needle_length > size) return Intrin_FindSubstringSmall(haystack, size, needle, needle_length);
  u64 positions = size - needle_length + 1;
  __m512i c0 = _mm512_set1_epi8((char)needle[0]), c1 = _mm512_set1_epi8((char)needle[1]);
  u64 p = 0;
  for (; p + 256 <= positions; p += 256) {
    u64 masks[4] = {Intrin_PairMask512(haystack + p, c0, c1), Intrin_PairMask512(haystack + p + 64, c0, c1),
                    Intrin_PairMask512(haystack + p + 128, c0, c1), Intrin_PairMask512(haystack + p + 192, c0, c1)};
    if ((masks[0] | masks[1] | masks[2] | masks[3]) == 0) continue;
    for (u64 block = 0; block < 4; block += 1) {
      for (u64 mask = masks[block]; mask; mask = _blsr_u64(mask)) {
        u64 candidate = p + block * 64 + _tzcnt_u64(mask);
        if (Intrin_CandidateMatches(haystack, candidate, needle, needle_length)) return candidate;
      }
    }
  }
  for (; p + 64 <= positions; p += 64) {
    for (u64 mask = Intrin_PairMask512(haystack + p, c0, c1); mask; mask = _blsr_u64(mask)) {
      u64 candidate = p + _tzcnt_u64(mask);
      if (Intrin_CandidateMatches(haystack, candidate, needle, needle_length)) return candidate;
    }
  }
  u64 found = FindSubstringScalar(haystack, positions, needle, needle_length, p);
  return found < positions ? found : size;
}

////////////////////////////////
// Matrices

void Mat3x3F32Mul(f32 out[9], const f32 a[9], const f32 b[9]) {
  f32 result[9];
  for (int row = 0; row < 3; row += 1) {
    for (int col = 0; col < 3; col += 1) {
      result[row * 3 + col] = b[row * 3 + 0] * a[0 * 3 + col] + b[row * 3 + 1] * a[1 * 3 + col] + b[row * 3 + 2] * a[2 * 3 + col];
    }
  }
  memcpy(out, result, sizeof(result));
}

void Mat4x4F32Mul(f32 out[16], const f32 a[16], const f32 b[16]) {
  // Row i of the product is the rows of a weighted by row i of b.
  __m128 a0 = _mm_loadu_ps(a + 0), a1 = _mm_loadu_ps(a + 4), a2 = _mm_loadu_ps(a + 8), a3 = _mm_loadu_ps(a + 12);
  __m128 rows[4];
  for (int row = 0; row < 4; row += 1) {
    const f32 *w = b + row * 4;
    __m128 r = _mm_mul_ps(_mm_set1_ps(w[0]), a0);
    r = _mm_fmadd_ps(_mm_set1_ps(w[1]), a1, r);
    r = _mm_fmadd_ps(_mm_set1_ps(w[2]), a2, r);
    rows[row] = _mm_fmadd_ps(_mm_set1_ps(w[3]), a3, r);
  }
  for (int row = 0; row < 4; row += 1) _mm_storeu_ps(out + row * 4, rows[row]);
}
