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

// Key codes; each name is the code's text in the user interface (OS_KeyName).
#define OS_KEY_LIST(X) \
  X(Null) X(Esc) X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) X(F12) X(F13) X(F14) \
  X(F15) X(F16) X(F17) X(F18) X(F19) X(F20) X(F21) X(F22) X(F23) X(F24) X(Tick) X(0) X(1) X(2) X(3) X(4) X(5) \
  X(6) X(7) X(8) X(9) X(Minus) X(Equal) X(Backspace) X(Tab) X(Q) X(W) X(E) X(R) X(T) X(Y) X(U) X(I) X(O) X(P) \
  X(LeftBracket) X(RightBracket) X(BackSlash) X(CapsLock) X(A) X(S) X(D) X(F) X(G) X(H) X(J) X(K) X(L) \
  X(Semicolon) X(Quote) X(Return) X(Shift) X(Z) X(X) X(C) X(V) X(B) X(N) X(M) X(Comma) X(Period) X(Slash) \
  X(Ctrl) X(Alt) X(Space) X(Menu) X(ScrollLock) X(Pause) X(Insert) X(Home) X(PageUp) X(Delete) X(End) \
  X(PageDown) X(Up) X(Left) X(Down) X(Right) X(Ex0) X(Ex1) X(Ex2) X(Ex3) X(Ex4) X(Ex5) X(Ex6) X(Ex7) X(Ex8) \
  X(Ex9) X(Ex10) X(Ex11) X(Ex12) X(Ex13) X(Ex14) X(Ex15) X(Ex16) X(Ex17) X(Ex18) X(Ex19) X(Ex20) X(Ex21) \
  X(Ex22) X(Ex23) X(Ex24) X(Ex25) X(Ex26) X(Ex27) X(Ex28) X(Ex29) X(NumLock) X(NumSlash) X(NumStar) \
  X(NumMinus) X(NumPlus) X(NumPeriod) X(Num0) X(Num1) X(Num2) X(Num3) X(Num4) X(Num5) X(Num6) X(Num7) \
  X(Num8) X(Num9) X(LeftMouseButton) X(MiddleMouseButton) X(RightMouseButton)

enum OS_Key : u32 {
#define OS_KEY_ENUM(name) OS_Key_##name,
  OS_KEY_LIST(OS_KEY_ENUM)
#undef OS_KEY_ENUM
  OS_Key_COUNT
};
static_assert(OS_Key_COUNT == 143, "the key table has 143 codes");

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
Str8 PushStr8Cat(Arena *arena, Str8 s1, Str8 s2);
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
