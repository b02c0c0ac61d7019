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

// Key codes; each name is the code's text in the user interface (OS_KeyName). The list's
// parameter has a name no key has, so the key X expands as itself.
#define OS_KEY_LIST(KEY_) \
  KEY_(Null) KEY_(Esc) KEY_(F1) KEY_(F2) KEY_(F3) KEY_(F4) KEY_(F5) KEY_(F6) KEY_(F7) KEY_(F8) KEY_(F9) \
  KEY_(F10) KEY_(F11) KEY_(F12) KEY_(F13) KEY_(F14) KEY_(F15) KEY_(F16) KEY_(F17) KEY_(F18) KEY_(F19) \
  KEY_(F20) KEY_(F21) KEY_(F22) KEY_(F23) KEY_(F24) KEY_(Tick) KEY_(0) KEY_(1) KEY_(2) KEY_(3) KEY_(4) \
  KEY_(5) KEY_(6) KEY_(7) KEY_(8) KEY_(9) KEY_(Minus) KEY_(Equal) KEY_(Backspace) KEY_(Tab) KEY_(Q) KEY_(W) \
  KEY_(E) KEY_(R) KEY_(T) KEY_(Y) KEY_(U) KEY_(I) KEY_(O) KEY_(P) KEY_(LeftBracket) KEY_(RightBracket) \
  KEY_(BackSlash) KEY_(CapsLock) KEY_(A) KEY_(S) KEY_(D) KEY_(F) KEY_(G) KEY_(H) KEY_(J) KEY_(K) KEY_(L) \
  KEY_(Semicolon) KEY_(Quote) KEY_(Return) KEY_(Shift) KEY_(Z) KEY_(X) KEY_(C) KEY_(V) KEY_(B) KEY_(N) \
  KEY_(M) KEY_(Comma) KEY_(Period) KEY_(Slash) KEY_(Ctrl) KEY_(Alt) KEY_(Space) KEY_(Menu) KEY_(ScrollLock) \
  KEY_(Pause) KEY_(Insert) KEY_(Home) KEY_(PageUp) KEY_(Delete) KEY_(End) KEY_(PageDown) KEY_(Up) \
  KEY_(Left) KEY_(Down) KEY_(Right) KEY_(Ex0) KEY_(Ex1) KEY_(Ex2) KEY_(Ex3) KEY_(Ex4) KEY_(Ex5) KEY_(Ex6) \
  KEY_(Ex7) KEY_(Ex8) KEY_(Ex9) KEY_(Ex10) KEY_(Ex11) KEY_(Ex12) KEY_(Ex13) KEY_(Ex14) KEY_(Ex15) \
  KEY_(Ex16) KEY_(Ex17) KEY_(Ex18) KEY_(Ex19) KEY_(Ex20) KEY_(Ex21) KEY_(Ex22) KEY_(Ex23) KEY_(Ex24) \
  KEY_(Ex25) KEY_(Ex26) KEY_(Ex27) KEY_(Ex28) KEY_(Ex29) KEY_(NumLock) KEY_(NumSlash) KEY_(NumStar) \
  KEY_(NumMinus) KEY_(NumPlus) KEY_(NumPeriod) KEY_(Num0) KEY_(Num1) KEY_(Num2) KEY_(Num3) KEY_(Num4) \
  KEY_(Num5) KEY_(Num6) KEY_(Num7) KEY_(Num8) KEY_(Num9) KEY_(LeftMouseButton) KEY_(MiddleMouseButton) \
  KEY_(RightMouseButton)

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

struct Vec3F32 {
  f32 x, y, z;
};

struct Vec4F32 {
  f32 x, y, z, w;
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
// The longest prefix of at most n bytes that does not end inside a UTF-8 sequence.
Str8 Str8PrefixUtf8(Str8 s, u64 n);

// Comparison and search
b32 Str8Match(Str8 a, Str8 b, u32 flags);
// Whether s ends with `ending`, compared as Str8Match compares (StringMatchFlags).
b32 Str8EndsWith(Str8 s, Str8 ending, u32 flags);
u64 Str8FindNeedle(Str8 haystack, u64 start, Str8 needle, u32 flags);
u64 Str8FindNeedleReverse(Str8 haystack, u64 start, Str8 needle, u32 flags);

// Paths
Str8 PathNormalizedFromStr8(Arena *arena, Str8 path);
// The text after the last '/', the whole path when it has none; '\\' is an ordinary byte of a
// file name on this system.
Str8 PathLeafFromStr8(Str8 path);
b32 PathMatchesGlob(Str8 pattern, Str8 path);

// Other text and numbers
Str8 StringFromMemorySize(Arena *arena, u64 bytes);
Str8 OS_KeyName(u32 key);
void RGBFromHSV(f32 out_rgb[3], const f32 hsv[3]);
void SrgbFromLinearRgb(f32 out[3], const f32 linear[3]);
f32 TurnsFromCosF32(f32 x);
Vec2F32 Rect2F32Size(Rect2F32 r);
void NoOp(void);
