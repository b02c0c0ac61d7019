// Length-counted UTF-8 strings and lists, Unicode conversions, matching and search, paths
// and globs, byte-size text, key names and a few small numeric helpers.
#pragma once

#include "tw_base/arena.h"

struct Str8 {
  u8 *str;
  u64 size;
};

struct Str16 {
  u16 *str;
  u64 size;
};

struct Str32 {
  u32 *str;
  u64 size;
};

struct Str8Node {
  Str8Node *next;
  Str8 string;
};

struct Str8List {
  Str8Node *first;
  Str8Node *last;
  u64 node_count;
  u64 total_size;
};

struct Str8JoinParams {
  Str8 pre;
  Str8 sep;
  Str8 post;
};

enum StringMatchFlags : u32 {
  StringMatchFlag_CaseInsensitive = 1,
  StringMatchFlag_RightSideSloppy = 2,  // prefix: compare only the shorter length
  StringMatchFlag_SlashInsensitive = 4,
};

struct UnicodeDecode {
  u32 codepoint;
  u32 inc;
};

struct Rect2F32 {
  f32 x0, y0, x1, y1;
};

struct Vec2F32 {
  f32 x, y;
};

inline Str8 Str8Make(const void *ptr, u64 size) { return Str8{(u8 *)ptr, size}; }
inline Str8 Str8Zero(void) { return Str8{0, 0}; }
inline Str8 Str8C(const char *cstr) { return Str8{(u8 *)cstr, cstr ? (u64)strlen(cstr) : 0}; }
#define Str8Lit(s) Str8Make((s), sizeof(s) - 1)
#define Str8Varg(s) (int)(s).size, (s).str
inline Str8 Str8Prefix(Str8 s, u64 n) { return Str8{s.str, Min(n, s.size)}; }
inline Str8 Str8Skip(Str8 s, u64 n) {
  n = Min(n, s.size);
  return Str8{s.str + n, s.size - n};
}
inline Str8 Str8Substr(Str8 s, u64 min, u64 max) {
  max = Min(max, s.size);
  min = Min(min, max);
  return Str8{s.str + min, max - min};
}

// Making and pushing; every push writes a terminating zero after the text. The formatted
// pushes (PushStr8F, Str8ListPushF) live with the formatter in fmt.h.
u8 *PushStr8Buffer(Arena *arena, u64 byte_count);
Str8 PushStr8Copy(Arena *arena, Str8 s);
Str8 PushStr8Cat(Arena *arena, Str8 a, Str8 b);
Str8Node *Str8ListPush(Arena *arena, Str8List *list, Str8 s);
Str8List Str8ListCopy(Arena *arena, Str8List *list);
Str8 Str8ListJoin(Arena *arena, Str8List *list, Str8JoinParams *params);

// Unicode
UnicodeDecode UTF8Decode(const u8 *str, u64 available, b32 strict);
u32 UTF8Encode(u8 *dst, u32 codepoint);
Str16 Str16FromStr8(Arena *arena, Str8 s);
Str8 Str8FromStr16(Arena *arena, Str16 s);
Str8 Str8FromStr32(Arena *arena, Str32 s);
u64 Str8StepCodepoint(Str8 s, u64 cursor, i32 direction);

// Comparison and search
b32 Str8Match(Str8 a, Str8 b, u32 flags);
u64 Str8FindNeedle(Str8 haystack, u64 start, Str8 needle, u32 flags);
u64 Str8FindNeedleReverse(Str8 haystack, u64 start, Str8 needle, u32 flags);

// Paths
Str8 PathNormalizedFromStr8(Arena *arena, Str8 path);
b32 PathMatchesGlob(Str8 pattern, Str8 path);

// Other text and numbers
Str8 StringFromMemorySize(Arena *arena, u64 bytes);
Str8 OS_KeyName(u32 key);
void RGBFromHSV(f32 out_rgb[3], const f32 hsv[3]);
void SrgbFromLinearRgb(f32 out[3], const f32 linear[3]);
f32 TurnsFromCosF32(f32 x);
Vec2F32 Rect2F32Size(Rect2F32 r);
void NoOp(void);
