// The formatter against the C library's snprintf on the standard conversions, the system's own
// conversions, bounded and chunked output, the arena and list pushes, and format checking.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <random>
#include <string>

#include "tw_base/fmt.h"

// The reference snprintf does not know the system's conversions; the formatter's own checker
// has already accepted every format below. (Popped at the end: test files share unity builds.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

namespace fmt_test {

// Formats into a fixed buffer and returns the text. The types A come from the arguments alone, and
// the literal is then checked against them at compile time, so a mismatched format in a test
// doesn't build.
template <class... A>
std::string Fmt(FmtArg<A...> fmt, A... args) {
  char buf[4096];
  i32 n = FmtSnprintf(buf, sizeof(buf), fmt, args...);
  // n is the full length of the text even when the output was cut, so it has to be below the
  // buffer size for the string built next to stay in bounds.
  EXPECT_LT(n, (i32)sizeof(buf));
  // Using n instead of the terminator keeps zero bytes inside the text, which the "%S" case with
  // an embedded zero needs.
  return std::string(buf, (size_t)n);
}

// Both formatters on the same literal format and arguments.
#define EXPECT_LIKE_LIBC(format, ...)                                       \
  do {                                                                      \
    char ref[4096];                                                         \
    int ref_n = snprintf(ref, sizeof(ref), format, __VA_ARGS__);            \
    EXPECT_EQ(Fmt(format, __VA_ARGS__), std::string(ref, (size_t)ref_n))    \
        << "format " << format;                                             \
  } while (0)

TEST(Fmt, IntegersMatchLibc) {
  // The lowest i64 can't be written as a single literal, because the digits are read before the
  // minus sign and would not fit.
  i64 big = -9223372036854775807ll - 1;
  u64 ubig = 18446744073709551615ull;
  EXPECT_LIKE_LIBC("%d|%i|%u", 0, -1, 4294967295u);
  EXPECT_LIKE_LIBC("%d|%d", (i32)0x7fffffff, (i32)0x80000000);
  // "%b" and "%B" come from C23, so the reference snprintf has to support them for this comparison
  // to hold.
  EXPECT_LIKE_LIBC("%x|%X|%o|%b|%B", 0xdeadbeefu, 0xdeadbeefu, 0755u, 5u, 6u);
  EXPECT_LIKE_LIBC("%lld|%llu|%llx|%lli", big, ubig, ubig, (i64)123456789012345ll);
  EXPECT_LIKE_LIBC("%ld|%lu|%jd|%zu|%td|%lb", big, ubig, (i64)-5, (u64)77, (i64)-8, (u64)9);
  // The values are cut to the named width after promotion: 70000 as a short is 4464, 200 as a
  // signed char is -56, and 300 as an unsigned char is 44.
  EXPECT_LIKE_LIBC("%hd|%hu|%hhd|%hhu|%hx|%hhx", 70000, 70000u, 200, 300u, 0x12345u, 0x1ffu);
  EXPECT_LIKE_LIBC("%hd|%hhd", (i16)-32768, (i8)-128);
  EXPECT_LIKE_LIBC("[%5d][%-5d][%05d][%+d][% d][%+d][% d]", 42, 42, 42, 42, 42, -42, -42);
  // '+' wins over a space, '-' cancels '0', and an integer precision also cancels '0', so "%05.2d"
  // of 42 is padded with spaces.
  EXPECT_LIKE_LIBC("[%+05d][%0+5d][% 05d][%05.2d][%-+5d][%-05d]", 42, 42, 42, 42, 42, 42);
  // Zero with precision 0 prints no digits, except that "%#.0o" still prints its "0".
  EXPECT_LIKE_LIBC("[%.0d][%.0x][%.0o][%#.0o][%#.0x][%5.0d]", 0, 0u, 0u, 0u, 0u, 0);
  EXPECT_LIKE_LIBC("[%.5d][%.5d][%8.5d][%-8.5d][%08.5d]", 42, -42, 42, 42, 42);
  // '#' adds no prefix to zero. "%#.3o" of 8 is "010": the precision already supplies the leading
  // zero, so no second one is added.
  EXPECT_LIKE_LIBC("[%#x][%#X][%#o][%#b][%#B][%#x][%#o][%#.3o]", 255u, 255u, 8u, 5u, 5u, 0u, 0u, 8u);
  EXPECT_LIKE_LIBC("[%#010x][%#-10x][%#10.4x][%+u][% u][%+x]", 255u, 255u, 255u, 5u, 5u, 5u);
  // A negative '*' width means left alignment in that width, and a negative '*' precision counts
  // as not given.
  EXPECT_LIKE_LIBC("[%*d][%-*d][%*d][%.*d][%.*d][%*.*d]", 6, 1, 6, 2, -6, 3, 3, 4, -1, 5, 7, 3, 6);
  // The second value has 64 one bits in a width of 66, so two zeros go in front of the longest
  // possible digit run.
  EXPECT_LIKE_LIBC("[%64b][%066llb]", 0xf0f0u, ubig);
  // "%c" takes an int and prints its low byte, so 0x141 comes out as 0x41, 'A'.
  EXPECT_LIKE_LIBC("[%c][%3c][%-3c][%c]", 'a', 'b', 'c', 0x141);
  EXPECT_LIKE_LIBC("[%s][%8s][%-8s][%.3s][%8.3s][%-8.3s][%.0s][%.10s]", "abc", "abc", "abc", "abcdef",
                   "abcdef", "abcdef", "abc", "abc");
  EXPECT_LIKE_LIBC("100%% of %d%%", 5);
  EXPECT_LIKE_LIBC("%s", "");
}

TEST(Fmt, MicrosoftAndBoolLengths) {
  // 1 << 40 would print as 0 if "%Iu" read 32 bits.
  EXPECT_EQ(Fmt("%I64u|%I64d|%I64x", (u64)18446744073709551615ull, (i64)-3, (u64)255), "18446744073709551615|-3|ff");
  EXPECT_EQ(Fmt("%I32u|%I32d|%Iu|%Id", 4000000000u, -7, (u64)1 << 40, (i64)-1), "4000000000|-7|1099511627776|-1");
  enum class Small : u8 { A = 200 };
  enum Wide : i64 { Wide_Big = -5000000000 };
  // Enums and bool are formatted through their integer types: Small fits "%d", while Wide is 64
  // bits and needs "%lld".
  EXPECT_EQ(Fmt("%d|%d|%lld|%u", true, Small::A, Wide_Big, (u16)65535), "1|200|-5000000000|65535");
}

TEST(Fmt, FloatsMatchLibc) {
  double inf = INFINITY;
  EXPECT_LIKE_LIBC("%f|%e|%E|%g|%G", 3.14159265358979, 3.14159265358979, 3.14159265358979, 3.14159265358979,
                   3.14159265358979);
  EXPECT_LIKE_LIBC("%f|%e|%g|%a", 0.0, 0.0, 0.0, 0.0);
  EXPECT_LIKE_LIBC("%f|%e|%g|%a", -0.0, -0.0, -0.0, -0.0);
  // Rounding uses the exact binary value, with true ties going to the even digit: 0.5 gives 0, 1.5
  // and 2.5 both give 2. 2.675 is stored slightly below its decimal text, so it prints 2.67.
  EXPECT_LIKE_LIBC("%.0f|%.0f|%.0f|%.0f|%.0f|%.1f|%.2f", 0.5, 1.5, 2.5, 3.5, -0.5, 0.05, 2.675);
  EXPECT_LIKE_LIBC("%f|%.20f|%.3e|%.10g", 1e300, 1e-300, 1e-310, 1.7976931348623157e308);
  // The smallest positive f64 has 1074 decimal places, so 1100 prints the whole expansion followed
  // by zeros.
  EXPECT_LIKE_LIBC("%.1100f", 4.9406564584124654e-324);
  EXPECT_LIKE_LIBC("%.1200f|%.900e", 1e-300, 1.0 / 3.0);
  EXPECT_LIKE_LIBC("%f|%f", 1e22, 123456789012345678901234567890.0);
  // "%g" uses exponent style when the exponent is below -4 or reaches the precision, so 100000 and
  // 1e-4 stay plain while 1e6 and 1e-5 do not.
  EXPECT_LIKE_LIBC("%g|%g|%g|%g|%g|%g|%g", 100000.0, 1e6, 1e-4, 1e-5, 0.0001234, 123456789.0, 0.5);
  // The style is chosen after rounding. 99.5 at two digits is a tie that rounds up to 100, whose
  // exponent 2 reaches the precision, so it prints as 1e+02.
  EXPECT_LIKE_LIBC("%.0g|%.1g|%.2g|%#g|%#.0g|%#.3g|%#g", 0.5, 95.0, 99.5, 1.0, 1.0, 100.0, 1e-10);
  EXPECT_LIKE_LIBC("%G|%E|%.3G", 1e-20, 12345.678, 1e100);
  EXPECT_LIKE_LIBC("%#.0f|%#.0e|%#.0a|%.0e|%.0a", 1.0, 1.0, 1.0, 15.0, 1.5);
  EXPECT_LIKE_LIBC("[%10.3f][%-10.3f][%010.3f][%+.2f][% .2f][%+010.2f][%-+10.2e]", 3.14159, 3.14159, -3.14159, 2.0,
                   2.0, 2.0, 2.0);
  EXPECT_LIKE_LIBC("[%*.*f][%.*e]", 12, 4, 2.5, -1, 2.5);
  // 1.96875 is 0x1.f8, so one hex digit is a tie that rounds up and carries into the leading
  // digit.
  EXPECT_LIKE_LIBC("%a|%A|%a|%a|%a|%.1a|%.0a|%.3a", 1.0, 255.5, 0.1, 4.9e-324, -2.5e-310, 1.96875, 1.5, 1.0);
  EXPECT_LIKE_LIBC("%.20a|%#a|%20a|%-20a|%020a", 0.1, 1.0, 0.1, 0.1, -0.1);
  EXPECT_LIKE_LIBC("%.17g|%.17g|%.17g", 0.1, 2.2250738585072014e-308, 5e-324);
  EXPECT_LIKE_LIBC("%f|%.3f", (double)3.25f, (double)1e-7f);
  EXPECT_LIKE_LIBC("%.3f|%g", 3.25f, 1e-7f);
  (void)inf;
}

TEST(Fmt, FloatsMatchLibcOnRandomValues) {
  std::mt19937_64 rng(1234);
  for (int i = 0; i < 4000; i += 1) {
    u64 bits = rng();
    double v;
    if (i % 2) {
      memcpy(&v, &bits, sizeof(v));
      // Infinities and NaNs are spelled differently from libc on purpose, so they are left to the
      // next test.
      if (!isfinite(v)) continue;
    } else {
      // Values of everyday magnitude, with few digits, so ties and carries come up.
      v = (double)(i64)(bits % 2000001 - 1000000) / (double)(1 + (bits >> 40) % 1000);
    }
    EXPECT_LIKE_LIBC("%f|%.3f|%.0f|%e|%.12e|%g|%.3g|%.17g|%a|%.4a|%#g", v, v, v, v, v, v, v, v, v, v, v);
  }
}

TEST(Fmt, DeliberateDifferencesFromLibc) {
  double inf = INFINITY;
  double nan = NAN;
  // One '$' scales by 1000, two scale by 1024 and add "i", and three scale by 1024 without it, so
  // 2536000 gives "2.5 M", "2.4 Mi" and "2.4 M" at one decimal. '_' drops the space before the
  // suffix. Values under 1000 stay plain integers, and T is the last suffix used, as in "5000.0
  // T". Infinity is padded with spaces even under '0', and a null string prints "null", cut by the
  // precision.
  struct Case {
    std::string got;
    const char *want;
  } cases[] = {
      {Fmt("%f|%f|%e|%G|%+f", inf, -inf, inf, inf, inf), "Inf|-Inf|Inf|Inf|+Inf"},
      {Fmt("%f|%f|%g", nan, -nan, nan), "NaN|-NaN|NaN"},
      {Fmt("[%6f][%-6f][%06f]", inf, inf, -inf), "[   Inf][Inf   ][  -Inf]"},
      {Fmt("%s|%6s|%.2s", (const char *)0, nullptr, (const char *)0), "null|  null|nu"},
      {Fmt("%p|%p|%#p", (void *)0x1234, nullptr, (void *)0xab), "0000000000001234|0000000000000000|0x00000000000000ab"},
      {Fmt("%'d|%'d|%'u|%'d|%'lld", 1234567, -1234, 999u, 0, (i64)-9223372036854775807ll),
       "1,234,567|-1,234|999|0|-9,223,372,036,854,775,807"},
      {Fmt("[%'10d][%'.2f][%'.0f][%'g]", 1234567, 1234567.891, 1e15, 123456.0), "[ 1,234,567][1,234,567.89][1,000,000,000,000,000][123,456]"},
      {Fmt("%$d|%$d|%$.2d|%$$d|%$$$.2d|%_$d|%$d", 1000, 999, 2536000, 2536000, 2536000, 2536000, -1500),
       "1.0 k|999|2.54 M|2.4 Mi|2.42 M|2.5M|-1.5 k"},
      {Fmt("%$.1f|%$$.3f|%$lld", 1500.0, 1073741824.0, (i64)5000000000000000), "1.5 k|1.000 Gi|5000.0 T"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);

  // Unknown conversions, "%n" included, print themselves and read no argument; the checker
  // turns them away, so only unchecked callers can reach this.
  char buf[32];
  // "%d" still prints 7 after three odd conversions, which shows that they took no argument. The
  // lone '%' at the end prints nothing.
  EXPECT_EQ(FmtSnprintfRaw(buf, sizeof(buf), "%y|%5%|%n|%d|%", 7), 8);
  EXPECT_STREQ(buf, "y|%|n|7|");
}

TEST(Fmt, OwnConversions) {
  // The view covers 3 of the 6 characters, so reading on to the terminator would print "abcdef".
  Str8 abc = Str8Make("abcdef", 3);
  u8 zeros[3] = {'a', 0, 'b'};
  // "%M" cuts to two decimals without rounding: 1048575 bytes is 1023.999 KiB and prints 1023.99.
  // A fraction that cuts to .00 is dropped, so 1029 prints "1 KiB". TiB is the largest unit. Width
  // applies to "%S" but not to "%M" or "%r", and precision does not shorten "%S".
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {Fmt("%S", abc), "abc"},
      {Fmt("[%5S][%-5S][%.1S][%S]", abc, abc, abc, Str8Zero()), "[  abc][abc  ][abc][]"},
      {Fmt("%S", Str8Make(zeros, 3)), std::string("a\0b", 3)},
      {Fmt("%M|%M|%M|%M|%m", (u64)1536, (u64)1024, (u64)1029, (u64)512, (u32)1048576),
       "1.50 KiB|1 KiB|1 KiB|512 Bytes|1 MiB"},
      {Fmt("%M|%M|%M|%M", (u64)0, (u64)1023, (u64)1048575, (u64)1610612736), "0 Bytes|1023 Bytes|1023.99 KiB|1.50 GiB"},
      {Fmt("%M|%M|%m", (u64)5 << 40, ~(u64)0, ~(u32)0), "5 TiB|16777215.99 TiB|3.99 GiB"},
      {Fmt("[%10M][%-.1m]", (u64)2048, (u32)1), "[2 KiB][1 Bytes]"},
      {Fmt("%r|%r", R1U64(16, 32), R1U64(0, ~(u64)0)), "[0x10, 0x20)|[0x0, 0xffffffffffffffff)"},
      {Fmt("[%20r]", R1U64(1, 2)), "[[0x1, 0x2)]"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Fmt, BoundedOutput) {
  char buf[16];
  memset(buf, 'x', sizeof(buf));
  // The count includes the terminator, so 4 leaves room for "012", while the result still gives
  // the 10 characters of the whole text.
  EXPECT_EQ(FmtSnprintf(buf, 4, "%s", "0123456789"), 10);
  EXPECT_STREQ(buf, "012");
  EXPECT_EQ(buf[4], 'x');

  memset(buf, 'x', sizeof(buf));
  // With count 0 not even a terminator is written, so a call like this can measure the text, with
  // a null buffer too, as below.
  EXPECT_EQ(FmtSnprintf(buf, 0, "%d", 12345), 5);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(FmtSnprintf(nullptr, 0, "%d-%S", 12345, Str8Lit("ab")), 8);

  struct Case {
    // "hello world" is 11 characters, so 11 bytes lose the 'd' and 12 is the first count that
    // holds it all.
    i32 count;
    const char *want;
  } cases[] = {{1, ""}, {2, "h"}, {11, "hello worl"}, {12, "hello world"}, {16, "hello world"}};
  for (const Case &c : cases) {
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(FmtSnprintf(buf, c.count, "hello %s", "world"), 11);
    EXPECT_STREQ(buf, c.want);
    // At count 16 there is no byte after the room that could be checked.
    if (c.count < (i32)sizeof(buf)) {
      EXPECT_EQ(buf[c.count], 'x') << c.count;
    }
  }

  memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(FmtSprintf(buf, "%d+%d", 2, 3), 3);
  EXPECT_STREQ(buf, "2+3");
}

// Shared between the test and the callback through the user pointer. buf is the chunk the
// formatter fills, and it must hold FMT_MIN_CHUNK bytes.
struct ChunkLog {
  std::string out;
  i32 calls;
  i32 largest;
  i32 stop_after;  // calls before the callback stops; 0 never stops
  char buf[FMT_MIN_CHUNK];
};

// Takes one finished chunk and returns the buffer to fill next, or null to stop the formatter. The
// text is copied out at once, because the same buffer is handed back and overwritten.
char *ChunkCollect(const char *buf, void *user, i32 len) {
  ChunkLog *log = (ChunkLog *)user;
  EXPECT_GT(len, 0);
  log->out.append(buf, (size_t)len);
  log->calls += 1;
  log->largest = Max(log->largest, len);
  if (log->stop_after && log->calls >= log->stop_after) return nullptr;
  return log->buf;
}

// Turns plain arguments into the va_list that the callback formatter takes. The format is an
// ordinary pointer here, so nothing checks it against the arguments.
i32 CallbackFormat(ChunkLog *log, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  i32 n = FmtVsprintfCallback(ChunkCollect, log, log->buf, fmt, args);
  va_end(args);
  return n;
}

// Does the same for bounded output, and is just as unchecked: a wrong argument type would be read
// as garbage.
i32 BoundedFormat(char *dst, i32 count, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  i32 n = FmtVsnprintf(dst, count, fmt, args);
  va_end(args);
  return n;
}

TEST(Fmt, ChunksAcrossTheBoundary) {
  std::string long_text(3000, 'q');
  // Varied letters at each seventh position break up the run of 'q', so a chunk that was lost,
  // repeated or swapped is likely to change the text.
  for (size_t i = 0; i < long_text.size(); i += 7) long_text[i] = (char)('a' + i % 26);
  Str8 long_str8 = Str8Make(long_text.data(), long_text.size());
  // Formats (checked here, then run unchecked) whose output runs over several chunks.
  static_assert(FmtCheck<const char *, int, i32, Str8, double, i32, int, u64>("<%s|%*d|%-2000S|%.700f|%d%1000d%M>").code ==
                FmtCheck_Ok);
  // This literal repeats the one checked above. The two must be changed together, or the unchecked
  // calls below would run a format that was never tested.
  const char *fmt = "<%s|%*d|%-2000S|%.700f|%d%1000d%M>";
  const char *text = long_text.c_str();

  std::string want(16384, 0);
  i32 want_n = FmtSprintfRaw(want.data(), fmt, text, 900, -5, long_str8, 1.0 / 3.0, 7, 8, (u64)1536);
  want.resize((size_t)want_n);
  // The parts add up to 8617. "%-2000S" adds no padding because the text is already 3000 long, 702
  // is "0." plus 700 digits, and 8 is "1.50 KiB".
  EXPECT_EQ(want_n, 1 + 3000 + 1 + 900 + 1 + 3000 + 1 + 702 + 1 + 1 + 1000 + 8 + 1);

  ChunkLog log = {};
  EXPECT_EQ(CallbackFormat(&log, fmt, text, 900, -5, long_str8, 1.0 / 3.0, 7, 8, (u64)1536), want_n);
  EXPECT_EQ(log.out, want);
  EXPECT_LE(log.largest, FMT_MIN_CHUNK);
  EXPECT_GE(log.calls, want_n / FMT_MIN_CHUNK);

  // Bounded output at room sizes around the chunk size, each a prefix of the full text.
  std::string dst(16384, 0);
  // want_n is one byte too few for the last character, and want_n + 1 is the first count that
  // holds the text and its terminator.
  for (i32 count : {1, 100, 511, 512, 513, 1023, 1024, 1025, 4000, want_n, want_n + 1, want_n + 600}) {
    memset(dst.data(), '#', dst.size());
    EXPECT_EQ(BoundedFormat(dst.data(), count, fmt, text, 900, -5, long_str8, 1.0 / 3.0, 7, 8, (u64)1536), want_n);
    // One byte of the room goes to the terminator, and no more than the full text can be kept.
    size_t kept = (size_t)Min(count - 1, want_n);
    EXPECT_EQ(dst.compare(0, kept, want, 0, kept), 0) << count;
    EXPECT_EQ(dst[kept], 0) << count;
    // The byte after the terminator must keep its '#', so the formatter may not use spare room as
    // scratch space.
    EXPECT_EQ(dst[kept + 1], '#') << count;
  }

  // A callback that stops: the bytes it took are the count.
  ChunkLog stop = {};
  stop.stop_after = 2;
  // A stopped run returns the bytes handed over, two full chunks, and not the length the whole
  // text would have had.
  EXPECT_EQ(CallbackFormat(&stop, fmt, text, 900, -5, long_str8, 1.0 / 3.0, 7, 8, (u64)1536), 2 * FMT_MIN_CHUNK);
  EXPECT_EQ(stop.calls, 2);
  EXPECT_EQ(stop.out, want.substr(0, 2 * FMT_MIN_CHUNK));
}

TEST(Fmt, PushesOntoArenaAndList) {
  Arena *arena = ArenaAllocDefault();
  Str8 s = PushStr8F(arena, "%S/%s-%03d", Str8Lit("dir"), "name", 7);
  // "dir", "/", "name", "-" and "007" make 3 + 1 + 4 + 1 + 3 = 12. The terminator at index 12 is
  // written but not counted.
  ASSERT_EQ(s.size, 12u);
  EXPECT_EQ(memcmp(s.str, "dir/name-007", 12), 0);
  EXPECT_EQ(s.str[12], 0);

  // Empty text still gets a valid pointer to a zero byte, so it can be used as a C string.
  Str8 empty = PushStr8F(arena, "");
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.str[0], 0);

  std::string big(5000, 'z');
  Str8 large = PushStr8F(arena, "%s%d", big.c_str(), 1);
  EXPECT_EQ(large.size, 5001u);
  EXPECT_EQ(large.str[4999], 'z');
  EXPECT_EQ(large.str[5000], '1');
  EXPECT_EQ(large.str[5001], 0);

  Str8List list = {};
  Str8Node *first = Str8ListPushF(arena, &list, "a=%d", 1);
  Str8Node *second = Str8ListPushF(arena, &list, "%M", (u64)1536);
  EXPECT_EQ(list.node_count, 2u);
  // "a=1" is 3 characters and "1.50 KiB" is 8.
  EXPECT_EQ(list.total_size, 3u + 8u);
  EXPECT_EQ(list.first, first);
  EXPECT_EQ(list.last, second);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->next, nullptr);
  EXPECT_EQ(std::string((char *)second->string.str, second->string.size), "1.50 KiB");
  ArenaRelease(arena);
}

////////////////////////////////
// Format checking at compile time

template <u64 N>
struct Literal {
  // The array is public so that a Literal can be used as a template argument, which is how the
  // format text gets into Compiles. N counts the terminator.
  char text[N];
  consteval Literal(const char (&s)[N]) {
    for (u64 i = 0; i < N; i += 1) text[i] = s[i];
  }
};

// A template argument has to be a constant, so naming this type forces the FmtString construction
// to be evaluated at compile time. If the check rejects the format, the requires expression
// becomes false and the build doesn't stop.
template <int>
struct ConstantSink {};

// True when FmtString<A...> can be made from the literal, i.e. a call with it compiles.
template <Literal L, class... A>
constexpr bool Compiles = requires { typename ConstantSink<(FmtString<A...>(L.text), 0)>; };

// A format held in a variable (text that could come from data) never makes an FmtString.
const char *runtime_format = "%d";
// runtime_format is a variable that can change, so reading it is not a constant expression and the
// result is false, even though "%d" would suit an int.
template <class... A>
constexpr bool CompilesFromRuntimePointer = requires { typename ConstantSink<(FmtString<A...>(runtime_format), 0)>; };

// Two underlying sizes show that enums are checked by width: Byte is accepted by "%hu" and Big by
// "%Ix", while "%d" rejects Big.
enum class Byte : u8 {};
enum class Big : u64 {};

static_assert(Compiles<"plain">);
static_assert(Compiles<"%d %u %x %c", int, u32, u8, char>);
static_assert(Compiles<"%d %hhd %hu %i", bool, i8, u16, Byte>);
// Integers are matched by size and not by type name, so long, i64 and unsigned long long all pass
// for 64-bit conversions.
static_assert(Compiles<"%lld %llu %I64u %zu %ld %jd %tx %Ix", i64, u64, unsigned long long, u64, long, i64, i64, Big>);
static_assert(Compiles<"%I32d %d %u", i32, u32, i32>);
static_assert(Compiles<"%s %s %s %.*s %p %p %p", const char *, char *, u8 *, int, const u8 *, void *, int *, Str8 *>);
static_assert(Compiles<"%s %p", decltype(nullptr), decltype(nullptr)>);
static_assert(Compiles<"%f %e %g %a %lf %.*G", double, float, double, double, double, int, double>);
static_assert(Compiles<"%S %M %m %r %%", Str8, u64, u32, Rng1U64>);
// Each '*' takes an argument of its own before the value: an int width, a u32 precision, the int
// to print, and then the int for "%'$_d".
static_assert(Compiles<"%-*.*d %'$_d", int, u32, int, int>);

static_assert(!CompilesFromRuntimePointer<>);
static_assert(!CompilesFromRuntimePointer<int>);

static_assert(!Compiles<"%d">);
static_assert(!Compiles<"", int>);
static_assert(!Compiles<"%d", int, int>);
static_assert(!Compiles<"%*d", int>);
// Sizes must agree in both directions: a u64 is too wide for "%d", and the next line rejects an
// int for "%lld".
static_assert(!Compiles<"%d", u64>);
static_assert(!Compiles<"%lld", int>);
static_assert(!Compiles<"%llu", u32>);
static_assert(!Compiles<"%d", Big>);
static_assert(!Compiles<"%d", double>);
static_assert(!Compiles<"%f", int>);
static_assert(!Compiles<"%f", long double>);
static_assert(!Compiles<"%s", int *>);
// A Str8 needs "%S" and a C string needs "%s"; neither is converted to the other.
static_assert(!Compiles<"%s", Str8>);
static_assert(!Compiles<"%S", const char *>);
static_assert(!Compiles<"%M", u32>);
static_assert(!Compiles<"%m", u64>);
static_assert(!Compiles<"%r", Str8>);
static_assert(!Compiles<"%p", int>);
// A '*' width has to be a 32-bit integer, even when the value after it is correct.
static_assert(!Compiles<"%*d", u64, int>);
// "%n" is turned away even with the int pointer that C would expect for it.
static_assert(!Compiles<"%n", int *>);
static_assert(!Compiles<"%n">);
static_assert(!Compiles<"%y">);
static_assert(!Compiles<"%Lf", double>);
static_assert(!Compiles<"%I6d", i64>);
// A '%' that ends the text, or has just a width after it as below, is an error and not a literal
// percent sign.
static_assert(!Compiles<"100%">);
static_assert(!Compiles<"%5", int>);

static_assert(FmtCheck<int>("ab %d %d").code == FmtCheck_TooFewArguments);
// The offset points at the '%' of the failing conversion: in "ab %d %d" the second one is at index
// 6.
static_assert(FmtCheck<int>("ab %d %d").offset == 6);
static_assert(FmtCheck<int, int>("%d").code == FmtCheck_TooManyArguments);
// Arguments are counted from 0, so 1 names the u64 that the second "%d" can't take.
static_assert(FmtCheck<int, u64>("%d %d").argument == 1);
static_assert(FmtCheck<int *>("%n").code == FmtCheck_PercentN);

}  // namespace fmt_test

#pragma GCC diagnostic pop
