// Processor capabilities read once at start-up, the dot-product kernel table, and the
// vectorised byte helpers behind every key comparison and substring search.
#pragma once

#include <immintrin.h>

#include "tw_base/base_core.h"

// Instrumented builds check every load against its allocation, so there the short compares
// never read past the end of a buffer, not even within the same page.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TW_INTRIN_EXACT_READS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TW_INTRIN_EXACT_READS 1
#endif
#endif
#ifndef TW_INTRIN_EXACT_READS
#define TW_INTRIN_EXACT_READS 0
#endif

struct TW_IntrinsicsCaps {
  b32 has_avx2;
  b32 has_avx512f;
  b32 has_avx512bw;
  b32 has_avx512vl;
  b32 has_avx512vnni;
  b32 has_avx512bf16;
  b32 done;
};

extern TW_IntrinsicsCaps tw_intrinsics_caps;

// Reads the feature bits, stops the program without AVX2, and points the kernel table at
// the fastest variants. Later calls return at once.
void TW_IntrinsicsInit(void);

////////////////////////////////
// Dot-product kernels. The table starts at the baseline variants; TW_IntrinsicsInit swaps in
// the AVX-512 ones where the processor has them.

typedef f32 TW_DotF32Fn(const f32 *a, const f32 *b, u64 n);
typedef i32 TW_DotI8Fn(const u8 *a, const u8 *b, u64 n);    // both operands signed bytes
typedef i32 TW_DotU8I8Fn(const u8 *a, const u8 *b, u64 n);  // a unsigned, b signed
typedef f32 TW_DotBF16Fn(const u16 *a, const u16 *b, u64 n);

struct TW_DotKernels {
  TW_DotF32Fn *dot_f32;
  TW_DotI8Fn *dot_i8;
  TW_DotU8I8Fn *dot_u8i8;
  TW_DotBF16Fn *dot_bf16;
};

extern TW_DotKernels tw_dot_kernels;

f32 TW_DotF32Baseline(const f32 *a, const f32 *b, u64 n);
f32 TW_DotF32AVX512(const f32 *a, const f32 *b, u64 n);
i32 TW_DotI8Baseline(const u8 *a, const u8 *b, u64 n);
i32 TW_DotI8AVX512(const u8 *a, const u8 *b, u64 n);
i32 TW_DotU8I8Baseline(const u8 *a, const u8 *b, u64 n);
i32 TW_DotU8I8AVX512(const u8 *a, const u8 *b, u64 n);
f32 TW_DotBF16Baseline(const u16 *a, const u16 *b, u64 n);
f32 TW_DotBF16AVX512(const u16 *a, const u16 *b, u64 n);

////////////////////////////////
// Byte helpers

b8 MemoryMatchOutOfLine(const void *a, const void *b, u64 n);

// 1 when the n bytes at a and b are equal (1 for n = 0). Up to 32 bytes, when neither buffer
// starts within 32 bytes of a 4 KiB page's end (so the load cannot fault), one 32-byte
// compare cut to n bytes does it inline; everything else is out of line.
inline b8 MemoryMatch(const void *a, const void *b, u64 n) {
#if !TW_INTRIN_EXACT_READS
  // The page offset of a | b is at least each one's own offset: one test for both buffers.
  if (n - 1 < 32 && ((((uintptr_t)a | (uintptr_t)b) & 4095) <= 4096 - 32)) {
    // Hides the objects' sizes from the compiler, which would otherwise warn about the
    // deliberate read past a short literal.
    __asm__("" : "+r"(a), "+r"(b));
    __m256i equal = _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)a), _mm256_loadu_si256((const __m256i *)b));
    return _bzhi_u32(~(u32)_mm256_movemask_epi8(equal), (u32)n) == 0;
  }
#endif
  return MemoryMatchOutOfLine(a, b, n);
}
// 0 when equal after mapping 'A'-'Z' to 'a'-'z'; else the difference of the lowered bytes at
// the first position where they differ.
i32 MemoryCompareCaseInsensitive(const void *a, const void *b, u64 n);
b32 NeedleMatch(const void *a, const void *b, u64 n);

// First p in [start, positions) where the needle occurs; positions when none. Pass
// positions = haystack size - needle length + 1.
u64 FindSubstringScalar(const u8 *haystack, u64 positions, const u8 *needle, u64 needle_length, u64 start);
// Offset of the first occurrence, or size when absent. Needs 2 <= needle_length <= size.
// The AVX-512 variant needs has_avx512f and has_avx512bw.
u64 FindSubstring(const u8 *haystack, u64 size, const u8 *needle, u64 needle_length);
u64 FindSubstringAVX512(const u8 *haystack, u64 size, const u8 *needle, u64 needle_length);

// out = b * a for row-major matrices (b is the left factor); out may alias a or b.
void Mat3x3F32Mul(f32 out[9], const f32 a[9], const f32 b[9]);
void Mat4x4F32Mul(f32 out[16], const f32 a[16], const f32 b[16]);
