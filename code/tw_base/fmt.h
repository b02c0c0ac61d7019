// The system's printf-family formatter: writes through a callback in chunks, never allocates,
// and adds "%S" (Str8), "%M"/"%m" (byte counts) and "%r" (byte ranges). Formats are literals,
// checked against their arguments at compile time; formatted pushes onto arenas and lists.
#pragma once

#include <stdarg.h>

#include <type_traits>

#include "tw_base/arena.h"
#include "tw_base/base_core.h"
#include "tw_base/str8.h"

#define FMT_MIN_CHUNK 512

// Receives a full chunk; returns the buffer for the next chunk, or null to stop.
typedef char *FmtCallback(const char *buf, void *user, i32 len);

////////////////////////////////
// Unchecked entry points. The format is trusted: call these only with a format that reached
// the caller as a checked FmtString (or a va_list that travelled with one).

// A null callback formats straight into buf without chunking (no terminating zero).
i32 FmtVsprintfCallback(FmtCallback *callback, void *user, char *buf, const char *fmt, va_list args);
// Writes at most count - 1 bytes and a zero; returns the full length. A null dst only counts.
i32 FmtVsnprintf(char *dst, i32 count, const char *fmt, va_list args);
// Result has a terminating zero after its size bytes.
Str8 PushStr8FV(Arena *arena, const char *fmt, va_list args);
Str8Node *Str8ListPushFV(Arena *arena, Str8List *list, const char *fmt, va_list args);

i32 FmtSprintfRaw(char *dst, const char *fmt, ...);
i32 FmtSnprintfRaw(char *dst, i32 count, const char *fmt, ...);
Str8 PushStr8FRaw(Arena *arena, const char *fmt, ...);
Str8Node *Str8ListPushFRaw(Arena *arena, Str8List *list, const char *fmt, ...);

////////////////////////////////
// Compile-time format checking. FmtString<A...> can only be made from a constant format that
// matches the argument types A...; a format read from data does not compile.

enum FmtArgKind : u8 {
  FmtArgKind_Other,
  FmtArgKind_Int,      // integers, bool and enums; size is the byte width before promotion
  FmtArgKind_Float,    // float or double
  FmtArgKind_CharPtr,  // pointer to char-sized characters
  FmtArgKind_Ptr,      // any other pointer
  FmtArgKind_Null,     // nullptr
  FmtArgKind_Str8,
  FmtArgKind_Rng1U64,
};

struct FmtArgDesc {
  FmtArgKind kind;
  u8 size;
};

enum FmtCheckCode : u8 {
  FmtCheck_Ok,
  FmtCheck_TooFewArguments,
  FmtCheck_TooManyArguments,
  FmtCheck_ArgumentType,
  FmtCheck_PercentN,
  FmtCheck_UnknownConversion,
  FmtCheck_Incomplete,
};

struct FmtCheckResult {
  FmtCheckCode code;
  u32 offset;    // byte offset in the format of the conversion at fault
  u32 argument;  // index of the argument at fault
};

template <class T>
constexpr FmtArgDesc FmtDescribe() {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, decltype(nullptr)>) {
    return FmtArgDesc{FmtArgKind_Null, 8};
  } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
    return FmtArgDesc{FmtArgKind_Int, (u8)sizeof(D)};
  } else if constexpr (std::is_floating_point_v<D>) {
    return FmtArgDesc{sizeof(D) <= 8 ? FmtArgKind_Float : FmtArgKind_Other, (u8)sizeof(D)};
  } else if constexpr (std::is_pointer_v<D>) {
    using P = std::remove_cv_t<std::remove_pointer_t<D>>;
    constexpr bool is_char = std::is_same_v<P, char> || std::is_same_v<P, signed char> ||
                             std::is_same_v<P, unsigned char> || std::is_same_v<P, char8_t>;
    return FmtArgDesc{is_char ? FmtArgKind_CharPtr : FmtArgKind_Ptr, 8};
  } else if constexpr (std::is_same_v<D, Str8>) {
    return FmtArgDesc{FmtArgKind_Str8, (u8)sizeof(D)};
  } else if constexpr (std::is_same_v<D, Rng1U64>) {
    return FmtArgDesc{FmtArgKind_Rng1U64, (u8)sizeof(D)};
  } else {
    return FmtArgDesc{FmtArgKind_Other, 0};
  }
}

// What a conversion reads from the argument list.
enum FmtSlot : u8 {
  FmtSlot_Int32,  // anything promoted to int, or a 32-bit integer of either signedness
  FmtSlot_Int64,
  FmtSlot_Float,
  FmtSlot_CharPtr,
  FmtSlot_Ptr,
  FmtSlot_Str8,
  FmtSlot_Rng1U64,
};

constexpr bool FmtSlotAccepts(FmtSlot slot, FmtArgDesc arg) {
  switch (slot) {
    case FmtSlot_Int32: return arg.kind == FmtArgKind_Int && arg.size <= 4;
    case FmtSlot_Int64: return arg.kind == FmtArgKind_Int && arg.size == 8;
    case FmtSlot_Float: return arg.kind == FmtArgKind_Float;
    case FmtSlot_CharPtr: return arg.kind == FmtArgKind_CharPtr || arg.kind == FmtArgKind_Null;
    case FmtSlot_Ptr:
      return arg.kind == FmtArgKind_CharPtr || arg.kind == FmtArgKind_Ptr || arg.kind == FmtArgKind_Null;
    case FmtSlot_Str8: return arg.kind == FmtArgKind_Str8;
    case FmtSlot_Rng1U64: return arg.kind == FmtArgKind_Rng1U64;
  }
  return false;
}

// Walks the format with the same grammar as the formatter and matches every argument it
// would read against the next descriptor.
constexpr FmtCheckResult FmtCheckArgs(const char *fmt, const FmtArgDesc *args, u32 arg_count) {
  u32 next = 0;
  u32 i = 0;
  auto take = [&](FmtSlot slot, u32 at) -> FmtCheckResult {
    if (next >= arg_count) return FmtCheckResult{FmtCheck_TooFewArguments, at, next};
    if (!FmtSlotAccepts(slot, args[next])) return FmtCheckResult{FmtCheck_ArgumentType, at, next};
    next += 1;
    return FmtCheckResult{FmtCheck_Ok, at, next - 1};
  };
  while (fmt[i]) {
    if (fmt[i] != '%') {
      i += 1;
      continue;
    }
    u32 at = i;
    i += 1;
    while (fmt[i] == '-' || fmt[i] == '+' || fmt[i] == ' ' || fmt[i] == '#' || fmt[i] == '0' ||
           fmt[i] == '\'' || fmt[i] == '$' || fmt[i] == '_') {
      i += 1;
    }
    if (fmt[i] == '*') {
      FmtCheckResult r = take(FmtSlot_Int32, at);
      if (r.code != FmtCheck_Ok) return r;
      i += 1;
    } else {
      while (fmt[i] >= '0' && fmt[i] <= '9') i += 1;
    }
    if (fmt[i] == '.') {
      i += 1;
      if (fmt[i] == '*') {
        FmtCheckResult r = take(FmtSlot_Int32, at);
        if (r.code != FmtCheck_Ok) return r;
        i += 1;
      } else {
        while (fmt[i] >= '0' && fmt[i] <= '9') i += 1;
      }
    }
    bool wide = false;
    switch (fmt[i]) {
      case 'h':
        i += (fmt[i + 1] == 'h') ? 2 : 1;
        break;
      case 'l':
        wide = true;
        i += (fmt[i + 1] == 'l') ? 2 : 1;
        break;
      case 'j':
      case 'z':
      case 't':
        wide = true;
        i += 1;
        break;
      case 'I':
        if (fmt[i + 1] == '6' && fmt[i + 2] == '4') {
          wide = true;
          i += 3;
        } else if (fmt[i + 1] == '3' && fmt[i + 2] == '2') {
          i += 3;
        } else {
          wide = true;
          i += 1;
        }
        break;
      default: break;
    }
    FmtCheckResult r = FmtCheckResult{FmtCheck_Ok, at, next};
    switch (fmt[i]) {
      case 0: return FmtCheckResult{FmtCheck_Incomplete, at, next};
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'b':
      case 'B': r = take(wide ? FmtSlot_Int64 : FmtSlot_Int32, at); break;
      case 'c': r = take(FmtSlot_Int32, at); break;
      case 's': r = take(FmtSlot_CharPtr, at); break;
      case 'p': r = take(FmtSlot_Ptr, at); break;
      case 'f':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': r = take(FmtSlot_Float, at); break;
      case 'S': r = take(FmtSlot_Str8, at); break;
      case 'M': r = take(FmtSlot_Int64, at); break;
      case 'm': r = take(FmtSlot_Int32, at); break;
      case 'r': r = take(FmtSlot_Rng1U64, at); break;
      case '%': break;
      case 'n': return FmtCheckResult{FmtCheck_PercentN, at, next};
      default: return FmtCheckResult{FmtCheck_UnknownConversion, at, next};
    }
    if (r.code != FmtCheck_Ok) return r;
    i += 1;
  }
  if (next != arg_count) return FmtCheckResult{FmtCheck_TooManyArguments, i, next};
  return FmtCheckResult{FmtCheck_Ok, i, next};
}

template <class... A>
constexpr FmtCheckResult FmtCheck(const char *fmt) {
  constexpr FmtArgDesc descs[sizeof...(A) + 1] = {FmtDescribe<A>()..., FmtArgDesc{}};
  return FmtCheckArgs(fmt, descs, (u32)sizeof...(A));
}

// Not constexpr on purpose: reaching one while checking a format stops the compilation, and
// the compiler's message names the fault.
inline void FmtError_TooFewArguments(void) {}
inline void FmtError_TooManyArguments(void) {}
inline void FmtError_ArgumentTypeDoesNotMatchConversion(void) {}
inline void FmtError_PercentNIsNotSupported(void) {}
inline void FmtError_UnknownConversion(void) {}
inline void FmtError_IncompleteConversion(void) {}

constexpr void FmtReportError(FmtCheckCode code) {
  switch (code) {
    case FmtCheck_Ok: break;
    case FmtCheck_TooFewArguments: FmtError_TooFewArguments(); break;
    case FmtCheck_TooManyArguments: FmtError_TooManyArguments(); break;
    case FmtCheck_ArgumentType: FmtError_ArgumentTypeDoesNotMatchConversion(); break;
    case FmtCheck_PercentN: FmtError_PercentNIsNotSupported(); break;
    case FmtCheck_UnknownConversion: FmtError_UnknownConversion(); break;
    case FmtCheck_Incomplete: FmtError_IncompleteConversion(); break;
  }
}

template <class... A>
struct FmtString {
  const char *text;
  consteval FmtString(const char *s) : text(s) { FmtReportError(FmtCheck<A...>(s).code); }
};

// The format parameter of a formatting function: the arguments decide A..., the format is
// checked against them.
template <class... A>
using FmtArg = FmtString<std::type_identity_t<A>...>;

// Hands an argument to the variadic formatter in the form it reads back.
template <class T>
inline auto FmtPass(T value) {
  if constexpr (std::is_enum_v<T>) {
    return +(std::underlying_type_t<T>)value;
  } else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
    return (const void *)value;
  } else {
    return value;
  }
}

////////////////////////////////
// Checked entry points

template <class... A>
inline i32 FmtSprintf(char *dst, FmtArg<A...> fmt, A... args) {
  return FmtSprintfRaw(dst, fmt.text, FmtPass(args)...);
}

template <class... A>
inline i32 FmtSnprintf(char *dst, i32 count, FmtArg<A...> fmt, A... args) {
  return FmtSnprintfRaw(dst, count, fmt.text, FmtPass(args)...);
}

template <class... A>
inline Str8 PushStr8F(Arena *arena, FmtArg<A...> fmt, A... args) {
  return PushStr8FRaw(arena, fmt.text, FmtPass(args)...);
}

template <class... A>
inline Str8Node *Str8ListPushF(Arena *arena, Str8List *list, FmtArg<A...> fmt, A... args) {
  return Str8ListPushFRaw(arena, list, fmt.text, FmtPass(args)...);
}
