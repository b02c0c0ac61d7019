// Base types, helper macros, overflow-checked arithmetic and the assertion convention
// shared by every layer.
#pragma once

#include <stdint.h>
#include <stddef.h>
#include <string.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;
typedef u8 b8;
typedef u32 b32;
typedef float f32;
typedef double f64;

#define U16Max 0xFFFFu
#define U32Max 0xFFFFFFFFu
#define U64Max 0xFFFFFFFFFFFFFFFFull
#define I64Max 0x7FFFFFFFFFFFFFFFll

#define KB(n) (((u64)(n)) << 10)
#define MB(n) (((u64)(n)) << 20)
#define GB(n) (((u64)(n)) << 30)

#define Min(a, b) (((a) < (b)) ? (a) : (b))
#define Max(a, b) (((a) > (b)) ? (a) : (b))
#define ClampTop(a, b) Min(a, b)
#define ClampBot(a, b) Max(a, b)
#define ArrayCount(a) (sizeof(a) / sizeof((a)[0]))
#define IsPow2(x) ((x) != 0 && (((x) & ((x) - 1)) == 0))
#define AlignPow2(x, a) (((x) + (a) - 1) & ~((u64)(a) - 1))

#define TW_EXPORT extern "C" __attribute__((visibility("default")))

struct U128 {
  u64 u64s[2];
};

// Byte range with exclusive end; max below min is empty.
struct Rng1U64 {
  u64 min;
  u64 max;
};

inline Rng1U64 R1U64(u64 min, u64 max) { return Rng1U64{min, max}; }

// Overflow helpers return true when the result overflowed.
inline bool AddU64Overflow(u64 a, u64 b, u64 *out) { return __builtin_add_overflow(a, b, out); }
inline bool MulU64Overflow(u64 a, u64 b, u64 *out) { return __builtin_mul_overflow(a, b, out); }

////////////////////////////////
// Assertions: a failed assertion records itself in the thread's AssertRecord and ends in
// the crash path; nothing returns from it.

struct AssertRecord {
  const char *expression;
  const char *file;
  const char *function;
  u32 line;
};

typedef void AssertFailureHook(const AssertRecord *record);

[[noreturn]] void AssertFailure(const char *expression, const char *file, const char *function, u32 line);
// The crash handler registers the function that turns a failed assertion into a report.
void Assert_SetFailureHook(AssertFailureHook *hook);

#define Assert(x) \
  do { \
    if (__builtin_expect(!(x), 0)) AssertFailure(#x, __FILE__, __func__, (u32)__LINE__); \
  } while (0)
#define AssertText(x, text) \
  do { \
    if (__builtin_expect(!(x), 0)) AssertFailure(text, __FILE__, __func__, (u32)__LINE__); \
  } while (0)
#define InvalidPath AssertFailure("invalid path", __FILE__, __func__, (u32)__LINE__)

inline u32 SafeCastU32(u64 x) {
  Assert(x <= U32Max);
  return (u32)x;
}

inline void MemoryZero(void *p, u64 n) { memset(p, 0, n); }
inline void MemoryCopy(void *d, const void *s, u64 n) {
  if (n) memmove(d, s, n);
}
#define MemoryZeroStruct(p) MemoryZero((p), sizeof(*(p)))

// Appends a node to a singly linked list kept with first and last pointers.
#define SLLQueuePushN(first, last, node, next_field) \
  do { \
    (node)->next_field = 0; \
    if (last) { \
      (last)->next_field = (node); \
    } else { \
      (first) = (node); \
    } \
    (last) = (node); \
  } while (0)
#define SLLQueuePush(first, last, node) SLLQueuePushN(first, last, node, next)
