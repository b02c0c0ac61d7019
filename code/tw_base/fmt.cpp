// The formatter core: one conversion loop over a chunked writer, the bounded and counting
// fronts, and the formatted pushes onto arenas and string lists.
#include "tw_base/fmt.h"

#include <charconv>
#include <cmath>

////////////////////////////////
// Chunked writer: a chunk never grows past FMT_MIN_CHUNK bytes before it is handed to the
// callback. Without a callback the output goes straight into one unbounded buffer.

struct FmtWriter {
  // Null selects the unbounded mode, where FmtPut and FmtFill write at `at` with no limit check
  // and FmtFlush is never reached.
  FmtCallback *callback;
  void *user;
  char *chunk;    // start of the pending chunk
  char *at;       // next byte of the chunk
  i64 flushed;    // bytes already handed to the callback
  b32 stopped;    // the callback asked to stop; the rest of the output is dropped
};

// Hands the pending bytes over and continues in the buffer the callback returns, which must have
// room for FMT_MIN_CHUNK bytes. On a null return the write position goes back to the chunk start,
// so bytes already added to flushed are not counted a second time in the total.
static void FmtFlush(FmtWriter *w) {
  i32 len = (i32)(w->at - w->chunk);
  w->flushed += len;
  char *next = w->callback(w->chunk, w->user, len);
  if (next) {
    w->chunk = next;
    w->at = next;
  } else {
    w->stopped = 1;
    w->at = w->chunk;
  }
}

// Slow path: the bytes cross a chunk boundary.
static void FmtPutChunked(FmtWriter *w, const u8 *from, i64 n) {
  while (n > 0 && !w->stopped) {
    i64 room = FMT_MIN_CHUNK - (w->at - w->chunk);
    // A full chunk is flushed only when more bytes arrive. Output that ends exactly on a chunk
    // boundary therefore stays pending until FmtVsprintfCallback does its last flush.
    if (room == 0) {
      FmtFlush(w);
      continue;
    }
    i64 take = Min(room, n);
    memcpy(w->at, from, (size_t)take);
    w->at += take;
    from += take;
    n -= take;
  }
}

static inline void FmtPut(FmtWriter *w, const void *src, i64 n) {
  if (n <= 0) return;
  // A piece that exactly fills the chunk still takes the fast path below. The stopped test sends
  // late pieces to FmtPutChunked, which drops them, so nothing is written into a chunk the
  // callback has finished with.
  if (w->callback && (n > FMT_MIN_CHUNK - (w->at - w->chunk) || w->stopped)) {
    FmtPutChunked(w, (const u8 *)src, n);
    return;
  }
  // Most pieces are a few bytes: a plain loop beats a call into memcpy.
  if (n <= 16) {
    const char *from = (const char *)src;
    for (i64 i = 0; i < n; i += 1) w->at[i] = from[i];
  } else {
    memcpy(w->at, src, (size_t)n);
  }
  w->at += n;
}

// The count may be huge, because width and precision can reach FMT_MAX_WIDTH. The fill therefore
// goes out chunk by chunk and ends early once the callback stops.
static void FmtFill(FmtWriter *w, char c, i64 n) {
  if (n <= 0) return;
  if (!w->callback) {
    memset(w->at, c, (size_t)n);
    w->at += n;
    return;
  }
  while (n > 0 && !w->stopped) {
    i64 room = FMT_MIN_CHUNK - (w->at - w->chunk);
    if (room == 0) {
      FmtFlush(w);
      continue;
    }
    i64 take = Min(room, n);
    memset(w->at, c, (size_t)take);
    w->at += take;
    n -= take;
  }
}

////////////////////////////////
// One converted field: prefix (sign, 0x), leading zeros, body, trailing zeros (precision past
// the digits a double holds), tail (exponent, metric suffix); the width pads around it.

enum : u32 {
  // FmtCore ORs these together while reading a conversion, so each value must stay a separate bit.
  FmtFlag_Left = 1,
  FmtFlag_Plus = 2,
  FmtFlag_Space = 4,
  FmtFlag_Alt = 8,
  FmtFlag_Zero = 16,
  FmtFlag_Group = 32,
  FmtFlag_NoSuffixSpace = 64,
};

// body and tail are borrowed pointers and must stay valid until FmtEmit returns. A zeroed field is
// a valid empty one, since pieces of length zero are skipped.
struct FmtField {
  // The longest prefix is a sign followed by 0x, three characters, and no terminator is stored.
  char prefix[4];
  i32 prefix_len;
  i64 lead_zeros;
  const char *body;
  i64 body_len;
  i64 trail_zeros;
  const char *tail;
  i64 tail_len;
};

// Zero padding goes between the prefix and the body, space padding outside both. For -42 at width
// 8 with zero_pad, len is 3 and pad is 5, which gives -0000042. FmtFlag_Left overrides zero_pad
// and puts spaces on the right.
static void FmtEmit(FmtWriter *w, const FmtField *f, i64 width, u32 flags, b32 zero_pad) {
  i64 len = f->prefix_len + f->lead_zeros + f->body_len + f->trail_zeros + f->tail_len;
  i64 pad = width > len ? width - len : 0;
  if (!(flags & FmtFlag_Left) && !zero_pad) FmtFill(w, ' ', pad);
  FmtPut(w, f->prefix, f->prefix_len);
  FmtFill(w, '0', f->lead_zeros + ((!(flags & FmtFlag_Left) && zero_pad) ? pad : 0));
  FmtPut(w, f->body, f->body_len);
  FmtFill(w, '0', f->trail_zeros);
  FmtPut(w, f->tail, f->tail_len);
  if (flags & FmtFlag_Left) FmtFill(w, ' ', pad);
}

// Adds at most one character, with minus before plus before space. It must run before a 0x prefix
// is appended, because the sign comes first in the output.
static void FmtSign(FmtField *f, b32 negative, u32 flags) {
  if (negative) {
    f->prefix[f->prefix_len++] = '-';
  } else if (flags & FmtFlag_Plus) {
    f->prefix[f->prefix_len++] = '+';
  } else if (flags & FmtFlag_Space) {
    f->prefix[f->prefix_len++] = ' ';
  }
}

// The two digits of n sit at index 2 * n, and the extra byte is the string's terminator.
static const char fmt_digit_pairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v backwards ending at end; returns the first digit.
static char *FmtDecimal(char *end, u64 v) {
  char *p = end;
  // Two digits per division halve the number of divisions. For 12345 the loop stores 45, then 23,
  // and leaves 1 for the single-digit branch; a value of 0 also ends there and prints one 0.
  while (v >= 100) {
    u64 pair = (v % 100) * 2;
    v /= 100;
    p -= 2;
    p[0] = fmt_digit_pairs[pair];
    p[1] = fmt_digit_pairs[pair + 1];
  }
  if (v >= 10) {
    p -= 2;
    p[0] = fmt_digit_pairs[v * 2];
    p[1] = fmt_digit_pairs[v * 2 + 1];
  } else {
    *--p = (char)('0' + v);
  }
  return p;
}

// Commas are placed while counting digits from the right, so the largest u64 takes 20 digits and 6
// commas, 26 bytes before end. The do loop makes 0 print as one digit.
static char *FmtDecimalGrouped(char *end, u64 v) {
  char *p = end;
  u32 count = 0;
  do {
    if (count != 0 && count % 3 == 0) *--p = ',';
    *--p = (char)('0' + v % 10);
    v /= 10;
    count += 1;
  } while (v);
  return p;
}

// Each digit is the low shift bits of v, so the base is 1 << shift and alphabet needs that many
// characters. Base 2 is the longest case, with up to 64 bytes before end.
static char *FmtPow2Digits(char *end, u64 v, u32 shift, const char *alphabet) {
  char *p = end;
  u64 mask = (1ull << shift) - 1;
  do {
    *--p = alphabet[v & mask];
    v >>= shift;
  } while (v);
  return p;
}

// Copies digits into dst with ',' before every group of three counted from the right.
static i64 FmtGroupDigits(char *dst, const char *digits, i64 n) {
  i64 out = 0;
  for (i64 i = 0; i < n; i += 1) {
    // For 1234567, n is 7 and commas fall before i = 1 and i = 4, giving 1,234,567. dst needs n +
    // (n - 1) / 3 bytes.
    if (i != 0 && (n - i) % 3 == 0) dst[out++] = ',';
    dst[out++] = digits[i];
  }
  return out;
}

////////////////////////////////
// Floating point: digits come from std::to_chars, which is exact and ignores the locale.

// Past these precisions a double has no more nonzero digits; the rest is written as zeros.
#define FMT_FIXED_PRECISION_CAP 1100
// The exact decimal expansion of a double has at most 767 significant digits, so this cap loses
// nothing.
#define FMT_SCI_PRECISION_CAP 800
// A double stores 52 fraction bits, which are 13 hex digits.
#define FMT_HEX_PRECISION_CAP 13

// The sizes follow from the precision caps. A fixed conversion needs at most 309 integer digits, a
// point and 1100 fraction digits, 1410 bytes in digits; grouping adds 102 commas, 1512 bytes in
// body. Raising a cap means checking both arrays again.
struct FmtFloatText {
  char digits[1536];  // to_chars output
  char body[2048];    // integer part (grouped), point and fraction
  char tail[32];      // exponent and metric suffix
};

// A negative precision asks for the shortest text that reads back as the same value. The result
// has no terminating zero, so callers must carry the returned length.
static i64 FmtToChars(char *dst, i64 cap, double v, std::chars_format format, i32 precision) {
  std::to_chars_result r = precision < 0 ? std::to_chars(dst, dst + cap, v, format)
                                         : std::to_chars(dst, dst + cap, v, format, precision);
  Assert(r.ec == std::errc());
  return r.ptr - dst;
}

// Converts the absolute value to plain text, splits that text into integer part, fraction and
// exponent, then rebuilds it as a FmtField. The split lets grouping, stripped zeros, padding zeros
// and the metric suffix each go in their own place. from_int marks an integer sent here for its
// metric suffix and affects only the default precision.
static void FmtFloat(FmtWriter *w, double value, char conv, u32 flags, u32 metric, i64 width, i32 precision,
                     b32 from_int) {
  FmtFloatText text;
  FmtField f = {};
  b32 upper = (conv == 'E' || conv == 'G' || conv == 'A');
  b32 hex = (conv == 'a' || conv == 'A');
  // signbit also catches -0.0, which a comparison with zero would miss.
  FmtSign(&f, std::signbit(value), flags);
  double a = std::fabs(value);

  if (!std::isfinite(a)) {
    // Zero padding is turned off here, since zeros in front of Inf or NaN would read as digits.
    f.body = std::isnan(a) ? "NaN" : "Inf";
    f.body_len = 3;
    FmtEmit(w, &f, width, flags, 0);
    return;
  }

  // Metric suffix: divide down to k, M, G or T.
  const char *unit = "";
  if (metric && !hex) {
    static const char *units[3][5] = {
        {"", "k", "M", "G", "T"},
        {"", "Ki", "Mi", "Gi", "Ti"},
        {"", "K", "M", "G", "T"},
    };
    // The number of '$' flags picks the row: one divides by 1000, two by 1024 with Ki style names,
    // three or more by 1024 with K style names.
    u32 form = Min(metric, 3u) - 1;
    double divisor = form == 0 ? 1000.0 : 1024.0;
    u32 index = 0;
    // The index bound keeps the lookup inside the table, so values beyond the T range simply get a
    // longer integer part.
    while (a >= divisor && index < 4) {
      a /= divisor;
      index += 1;
    }
    unit = units[form][index];
    // An integer that was not divided has no fraction to show. With two '$' flags, 1536 becomes
    // 1.5 Ki while 999 stays 999.
    if (precision < 0 && from_int) precision = index ? 1 : 0;
  }
  if (precision < 0 && !hex) precision = 6;

  i64 tail_len = 0;
  i64 n = 0;
  i64 trail_zeros = 0;
  b32 fixed_style = 0;
  b32 strip_zeros = 0;
  const char *exponent = 0;
  i64 exponent_len = 0;

  switch (conv) {
    case 'f': {
      i32 p = Min(precision, FMT_FIXED_PRECISION_CAP);
      n = FmtToChars(text.digits, sizeof(text.digits), a, std::chars_format::fixed, p);
      trail_zeros = precision - p;
      fixed_style = 1;
    } break;
    case 'e':
    case 'E': {
      i32 p = Min(precision, FMT_SCI_PRECISION_CAP);
      n = FmtToChars(text.digits, sizeof(text.digits), a, std::chars_format::scientific, p);
      trail_zeros = precision - p;
    } break;
    case 'g':
    case 'G': {
      // P significant digits; the exponent X of the e-style rounding picks the style.
      i32 sig = precision == 0 ? 1 : precision;
      // The e-style has one digit before the point, so sig significant digits leave sig - 1 after
      // it.
      i32 p = Min(sig - 1, FMT_SCI_PRECISION_CAP);
      n = FmtToChars(text.digits, sizeof(text.digits), a, std::chars_format::scientific, p);
      trail_zeros = (sig - 1) - p;
      i32 x = 0;
      {
        const char *e = (const char *)memchr(text.digits, 'e', (size_t)n);
        Assert(e);
        b32 negative_exp = e[1] == '-';
        // e + 2 skips the exponent letter and its sign, which to_chars writes for positive
        // exponents too.
        for (const char *c = e + 2; c < text.digits + n; c += 1) x = x * 10 + (*c - '0');
        if (negative_exp) x = -x;
      }
      // x is taken after rounding, so carries are counted. With 9.9999999 and precision 6 the
      // e-style text is 1.00000e+01, x is 1 and want is 4; the fixed text 10.0000 is then stripped
      // to 10.
      if (sig > x && x >= -4) {
        i64 want = (i64)sig - 1 - x;
        i32 q = (i32)Min(want, (i64)FMT_FIXED_PRECISION_CAP);
        n = FmtToChars(text.digits, sizeof(text.digits), a, std::chars_format::fixed, q);
        trail_zeros = want - q;
        fixed_style = 1;
      }
      if (!(flags & FmtFlag_Alt)) {
        strip_zeros = 1;
        trail_zeros = 0;
      }
    } break;
    case 'a':
    case 'A': {
      // to_chars writes hex floats without 0x, so it is added here, after the sign. As part of the
      // prefix it stays in front of any zero padding.
      f.prefix[f.prefix_len++] = '0';
      f.prefix[f.prefix_len++] = upper ? 'X' : 'x';
      // Without a precision: every significant hex digit, which is the shortest exact form.
      i32 p = precision < 0 ? -1 : Min(precision, FMT_HEX_PRECISION_CAP);
      n = FmtToChars(text.digits, sizeof(text.digits), a, std::chars_format::hex, p);
      trail_zeros = p < 0 ? 0 : precision - p;
      // This also turns the exponent's p into P, which is why the split below looks for a
      // different mark in the upper-case form.
      if (upper) {
        for (i64 i = 0; i < n; i += 1) {
          if (text.digits[i] >= 'a' && text.digits[i] <= 'z') text.digits[i] = (char)(text.digits[i] - 'a' + 'A');
        }
      }
    } break;
    default: InvalidPath;
  }

  // Split "int[.frac][e+XX]" into its parts.
  const char *end = text.digits + n;
  // The exponent is cut off first, so that stripped or added zeros affect the fraction and not the
  // exponent digits.
  if (!fixed_style) {
    char mark = hex ? (upper ? 'P' : 'p') : 'e';
    exponent = (const char *)memchr(text.digits, mark, (size_t)n);
    Assert(exponent);
    exponent_len = end - exponent;
    end = exponent;
  }
  const char *point = (const char *)memchr(text.digits, '.', (size_t)(end - text.digits));
  const char *int_end = point ? point : end;
  const char *frac = point ? point + 1 : end;
  i64 frac_len = end - frac;
  if (strip_zeros) {
    while (frac_len > 0 && frac[frac_len - 1] == '0') frac_len -= 1;
  }

  i64 body_len = 0;
  // The e-style and hex forms have a single integer digit, so only fixed text needs grouping.
  if ((flags & FmtFlag_Group) && fixed_style) {
    body_len = FmtGroupDigits(text.body, text.digits, int_end - text.digits);
  } else {
    body_len = int_end - text.digits;
    memcpy(text.body, text.digits, (size_t)body_len);
  }
  // A point with nothing after it is dropped unless '#' asks for it. trail_zeros counts as well,
  // because FmtEmit writes those zeros right after the body.
  b32 keep_point = frac_len > 0 || trail_zeros > 0 || (flags & FmtFlag_Alt);
  if (keep_point) {
    text.body[body_len++] = '.';
    memcpy(text.body + body_len, frac, (size_t)frac_len);
    body_len += frac_len;
  }

  if (exponent) {
    memcpy(text.tail, exponent, (size_t)exponent_len);
    // The decimal to_chars output uses a lower-case e whatever the conversion, so the upper-case
    // forms are patched here.
    if (conv == 'E' || conv == 'G') text.tail[0] = 'E';
    tail_len = exponent_len;
  }
  if (unit[0]) {
    if (!(flags & FmtFlag_NoSuffixSpace)) text.tail[tail_len++] = ' ';
    for (const char *u = unit; *u; u += 1) text.tail[tail_len++] = *u;
  }

  f.body = text.body;
  f.body_len = body_len;
  f.trail_zeros = trail_zeros;
  f.tail = text.tail;
  f.tail_len = tail_len;
  // Unlike for integers, a given precision does not turn off the zero flag here.
  FmtEmit(w, &f, width, flags, (flags & FmtFlag_Zero) != 0);
}

////////////////////////////////
// The system's own conversions

// "%M"/"%m": whole units and a truncated two-digit fraction, in units of 1024.
static i64 FmtByteCount(char *dst, u64 count) {
  static const char *units[5] = {"Bytes", "KiB", "MiB", "GiB", "TiB"};
  u32 index = 0;
  while (index < 4 && count >= (1ull << (10 * (index + 1)))) index += 1;
  u32 shift = 10 * index;
  u64 whole = count >> shift;
  // 128-bit product: count * 100 leaves 64 bits for counts above 2^64 / 100.
  u32 fraction = (u32)((((unsigned __int128)count * 100) >> shift) % 100);
  char digits[24];
  char *end = digits + sizeof(digits);
  char *p = FmtDecimal(end, whole);
  i64 n = end - p;
  memcpy(dst, p, (size_t)n);
  if (index != 0 && fraction != 0) {
    dst[n++] = '.';
    dst[n++] = (char)('0' + fraction / 10);
    dst[n++] = (char)('0' + fraction % 10);
  }
  dst[n++] = ' ';
  for (const char *u = units[index]; *u; u += 1) dst[n++] = *u;
  return n;
}

// Writes a half-open range such as [0x10, 0x20). The longest result is 40 bytes, and each bound is
// copied out before digits is reused for the next.
static i64 FmtRange(char *dst, Rng1U64 r) {
  static const char *hex = "0123456789abcdef";
  char digits[16];
  char *end = digits + sizeof(digits);
  i64 n = 0;
  dst[n++] = '[';
  for (u32 k = 0; k < 2; k += 1) {
    char *p = FmtPow2Digits(end, k == 0 ? r.min : r.max, 4, hex);
    dst[n++] = '0';
    dst[n++] = 'x';
    memcpy(dst + n, p, (size_t)(end - p));
    n += end - p;
    if (k == 0) {
      dst[n++] = ',';
      dst[n++] = ' ';
    }
  }
  dst[n++] = ')';
  return n;
}

////////////////////////////////
// The conversion loop

enum FmtLength : u8 {
  // The argument is read as 32 bits; the I32 prefix keeps this value too.
  FmtLength_Default,
  FmtLength_Char,
  FmtLength_Short,
  FmtLength_64,
};

// Clamping after each digit keeps a long digit run from overflowing i64 and lets the parsed
// precision fit in i32.
#define FMT_MAX_WIDTH 0x7fffffff

// Parses flags, width, precision, length and conversion in that order, reading arguments as it
// meets them. FmtCheckArgs in fmt.h walks the same grammar, so a change to a conversion, a length
// prefix or the order of reads must be made in both; otherwise a format that passes the check
// would read the wrong arguments.
static void FmtCore(FmtWriter *w, const char *fmt, va_list args) {
  const char *f = fmt;
  while (!w->stopped) {
    // Literal run up to the next conversion.
    const char *run = f;
    while (*f && *f != '%') f += 1;
    if (f != run) FmtPut(w, run, f - run);
    if (!*f) break;
    f += 1;

    u32 flags = 0;
    u32 metric = 0;
    for (;; f += 1) {
      if (*f == '-') flags |= FmtFlag_Left;
      else if (*f == '+') flags |= FmtFlag_Plus;
      else if (*f == ' ') flags |= FmtFlag_Space;
      else if (*f == '#') flags |= FmtFlag_Alt;
      else if (*f == '0') flags |= FmtFlag_Zero;
      else if (*f == '\'') flags |= FmtFlag_Group;
      else if (*f == '$') metric += 1;
      else if (*f == '_') flags |= FmtFlag_NoSuffixSpace;
      else break;
    }

    i64 width = 0;
    if (*f == '*') {
      // Held in 64 bits so that negating the smallest int below cannot overflow.
      i64 star = va_arg(args, int);
      if (star < 0) {
        flags |= FmtFlag_Left;
        star = -star;
      }
      width = star;
      f += 1;
    } else {
      while (*f >= '0' && *f <= '9') {
        width = Min(width * 10 + (*f - '0'), (i64)FMT_MAX_WIDTH);
        f += 1;
      }
    }

    i32 precision = -1;
    if (*f == '.') {
      f += 1;
      if (*f == '*') {
        i32 star = va_arg(args, int);
        // A negative '*' precision counts as none given, whereas a bare '.' gives precision 0.
        precision = star < 0 ? -1 : star;
        f += 1;
      } else {
        i64 p = 0;
        while (*f >= '0' && *f <= '9') {
          p = Min(p * 10 + (*f - '0'), (i64)FMT_MAX_WIDTH);
          f += 1;
        }
        precision = (i32)p;
      }
    }

    FmtLength length = FmtLength_Default;
    switch (*f) {
      case 'h':
        length = f[1] == 'h' ? FmtLength_Char : FmtLength_Short;
        f += f[1] == 'h' ? 2 : 1;
        break;
      case 'l':  // long is 64 bits here
        length = FmtLength_64;
        f += f[1] == 'l' ? 2 : 1;
        break;
      case 'j':
      case 'z':
      case 't':
        length = FmtLength_64;
        f += 1;
        break;
      case 'I':
        if (f[1] == '6' && f[2] == '4') {
          length = FmtLength_64;
          f += 3;
        } else if (f[1] == '3' && f[2] == '2') {
          f += 3;
        } else {
          length = FmtLength_64;
          f += 1;
        }
        break;
      default: break;
    }

    char conv = *f;
    if (!conv) break;  // a '%' cut short at the end of the format prints nothing
    f += 1;

    FmtField field = {};
    char scratch[128];
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'b':
      case 'B':
      case 'p': {
        u64 magnitude = 0;
        b32 negative = 0;
        if (conv == 'p') {
          magnitude = (u64)(uintptr_t)va_arg(args, void *);
          // Pointers print as sixteen digits, so a null pointer comes out as sixteen zeros.
          precision = 16;
          flags &= ~(u32)FmtFlag_Zero;
        } else if (conv == 'd' || conv == 'i') {
          // Variadic calls promote smaller integers to int, so they must be read as 32 bits and
          // narrowed afterwards. With hh, 300 becomes 44.
          i64 v = length == FmtLength_64 ? va_arg(args, i64) : (i64)va_arg(args, i32);
          if (length == FmtLength_Short) v = (i16)v;
          if (length == FmtLength_Char) v = (i8)v;
          negative = v < 0;
          // Negating as unsigned is defined for the smallest i64 too, whose magnitude does not fit
          // in an i64.
          magnitude = negative ? 0 - (u64)v : (u64)v;
        } else {
          u64 v = length == FmtLength_64 ? va_arg(args, u64) : (u64)va_arg(args, u32);
          if (length == FmtLength_Short) v = (u16)v;
          if (length == FmtLength_Char) v = (u8)v;
          magnitude = v;
        }
        b32 decimal = (conv == 'd' || conv == 'i' || conv == 'u');
        if (metric && decimal) {
          double v = (double)magnitude;
          FmtFloat(w, negative ? -v : v, 'f', flags, metric, width, precision, 1);
          // Leaves the outer switch, since FmtFloat has already written the whole field.
          break;
        }
        char *end = scratch + sizeof(scratch);
        char *p = end;
        // Zero with an explicit precision of 0 prints no digits, though sign and width still
        // apply.
        if (magnitude != 0 || precision != 0) {
          switch (conv) {
            case 'x':
            case 'p': p = FmtPow2Digits(end, magnitude, 4, "0123456789abcdef"); break;
            case 'X': p = FmtPow2Digits(end, magnitude, 4, "0123456789ABCDEF"); break;
            case 'o': p = FmtPow2Digits(end, magnitude, 3, "01234567"); break;
            case 'b':
            case 'B': p = FmtPow2Digits(end, magnitude, 1, "01"); break;
            default:
              p = (flags & FmtFlag_Group) ? FmtDecimalGrouped(end, magnitude) : FmtDecimal(end, magnitude);
              break;
          }
        }
        i64 digit_count = end - p;
        // Grouped text of d digits has d + (d - 1) / 3 characters; the precision counts digits.
        if (decimal && (flags & FmtFlag_Group)) digit_count -= digit_count / 4;
        if (conv == 'd' || conv == 'i') FmtSign(&field, negative, flags);
        field.lead_zeros = precision > digit_count ? precision - digit_count : 0;
        // Zero gets no base prefix, and x, X, b and B use the conversion letter itself as the
        // second character.
        if ((flags & FmtFlag_Alt) && magnitude != 0 && conv != 'o' && conv != 'u' && !(conv == 'd' || conv == 'i')) {
          field.prefix[field.prefix_len++] = '0';
          field.prefix[field.prefix_len++] = conv == 'p' ? 'x' : conv;
        }
        // '#' octal: the first digit is a zero.
        if ((flags & FmtFlag_Alt) && conv == 'o' && field.lead_zeros == 0 && (p == end || *p != '0')) {
          field.lead_zeros = 1;
        }
        field.body = p;
        field.body_len = end - p;
        // An explicit precision already sets the number of digits, so the zero flag is ignored and
        // the width is filled with spaces.
        b32 zero_pad = (flags & FmtFlag_Zero) && precision < 0;
        FmtEmit(w, &field, width, flags, zero_pad);
      } break;

      case 'c': {
        scratch[0] = (char)va_arg(args, int);
        field.body = scratch;
        field.body_len = 1;
        FmtEmit(w, &field, width, flags, 0);
      } break;

      case 's': {
        const char *s = va_arg(args, const char *);
        if (!s) s = "null";
        field.body = s;
        // With a precision the string need not be terminated, because strnlen looks at no more
        // than that many bytes. The text standing in for a null pointer is cut the same way.
        field.body_len = precision >= 0 ? (i64)strnlen(s, (size_t)precision) : (i64)strlen(s);
        FmtEmit(w, &field, width, flags, 0);
      } break;

      case 'S': {
        Str8 s = va_arg(args, Str8);
        field.body = (const char *)s.str;
        // The length comes from size, so the text needs no terminator and may contain zero bytes.
        field.body_len = (i64)s.size;
        FmtEmit(w, &field, width, flags, 0);
      } break;

      case 'f':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        double v = va_arg(args, double);
        FmtFloat(w, v, conv, flags, metric, width, precision, 0);
      } break;

      case 'M':
      case 'm': {
        u64 count = conv == 'M' ? va_arg(args, u64) : (u64)va_arg(args, u32);
        // Byte counts go straight to the writer without FmtEmit, so width and flags have no effect
        // on them or on ranges.
        FmtPut(w, scratch, FmtByteCount(scratch, count));
      } break;

      case 'r': {
        Rng1U64 r = va_arg(args, Rng1U64);
        FmtPut(w, scratch, FmtRange(scratch, r));
      } break;

      default:
        // '%' and any character without a conversion (including 'n', which is never
        // supported) print themselves.
        FmtPut(w, &conv, 1);
        break;
    }
  }
}

////////////////////////////////
// Entry points

i32 FmtVsprintfCallback(FmtCallback *callback, void *user, char *buf, const char *fmt, va_list args) {
  FmtWriter w = {};
  w.callback = callback;
  w.user = user;
  w.chunk = buf;
  w.at = buf;
  FmtCore(&w, fmt, args);
  // Counts the bytes already flushed plus the pending ones. If the callback stopped the run, this
  // is the amount handed over rather than the full length.
  i64 total = w.flushed + (w.at - w.chunk);
  // The last partial chunk goes out here. Empty output makes no callback call at all.
  if (callback && !w.stopped && w.at != w.chunk) FmtFlush(&w);
  // Lengths are i32 and callers push n + 1 bytes: larger output is a broken invariant.
  Assert(total < 0x7fffffff);
  return (i32)total;
}

// room is the number of bytes left at dst. spill takes the chunks that do not fit there directly,
// so the writer can keep running and counting after dst is full.
struct FmtBoundedCtx {
  char *dst;
  i32 room;
  char spill[FMT_MIN_CHUNK];
};

static char *FmtCountCallback(const char *, void *user, i32) { return ((FmtBoundedCtx *)user)->spill; }

// Chunks built in place need no copy, so buf is compared with dst before both advance. With count
// 600, the first 512 bytes land directly in dst, room drops to 88, and the next chunk goes through
// spill with at most 88 bytes copied. It never returns null, so the full length is still counted.
static char *FmtBoundedCallback(const char *buf, void *user, i32 len) {
  FmtBoundedCtx *ctx = (FmtBoundedCtx *)user;
  i32 take = Min(len, ctx->room);
  if (take > 0) {
    if (buf != ctx->dst) memcpy(ctx->dst, buf, (size_t)take);
    ctx->dst += take;
    ctx->room -= take;
  }
  return ctx->room >= FMT_MIN_CHUNK ? ctx->dst : ctx->spill;
}

i32 FmtVsnprintf(char *dst, i32 count, const char *fmt, va_list args) {
  Assert(count >= 0);
  FmtBoundedCtx ctx;
  // Only spill is used when counting, so dst and room may stay unset. Nothing is written for a
  // count of 0, not even the terminator.
  if (!dst || count == 0) {
    return FmtVsprintfCallback(FmtCountCallback, &ctx, ctx.spill, fmt, args);
  }
  ctx.dst = dst;
  ctx.room = count;
  char *first = count >= FMT_MIN_CHUNK ? dst : ctx.spill;
  i32 total = FmtVsprintfCallback(FmtBoundedCallback, &ctx, first, fmt, args);
  i64 written = ctx.dst - dst;
  // Truncated output fills dst completely, so the zero then replaces the last byte. Shorter output
  // gets it right after the text.
  dst[Min(written, (i64)count - 1)] = 0;
  return total;
}

i32 FmtSprintfRaw(char *dst, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  i32 n = FmtVsprintfCallback(0, 0, dst, fmt, args);
  va_end(args);
  // dst must hold the whole output and one more byte, as nothing here bounds the write.
  dst[n] = 0;
  return n;
}

i32 FmtSnprintfRaw(char *dst, i32 count, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  i32 n = FmtVsnprintf(dst, count, fmt, args);
  va_end(args);
  return n;
}

Str8 PushStr8FV(Arena *arena, const char *fmt, va_list args) {
  va_list again;
  // The counting pass uses up args, so the writing pass needs its own copy, made before the first
  // read.
  va_copy(again, args);
  i32 n = FmtVsnprintf(0, 0, fmt, args);
  char *buf = (char *)PushStr8Buffer(arena, (u64)n);
  // The bounded writer counts the terminator within its limit; passing n alone would cut off the
  // last character.
  FmtVsnprintf(buf, n + 1, fmt, again);
  va_end(again);
  return Str8{(u8 *)buf, (u64)n};
}

Str8 PushStr8FRaw(Arena *arena, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Str8 result = PushStr8FV(arena, fmt, args);
  va_end(args);
  return result;
}

// The node's text comes from PushStr8FV, so it is formatted onto the same arena that is passed on
// to Str8ListPush.
Str8Node *Str8ListPushFV(Arena *arena, Str8List *list, const char *fmt, va_list args) {
  return Str8ListPush(arena, list, PushStr8FV(arena, fmt, args));
}

Str8Node *Str8ListPushFRaw(Arena *arena, Str8List *list, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Str8Node *node = Str8ListPushFV(arena, list, fmt, args);
  va_end(args);
  return node;
}
