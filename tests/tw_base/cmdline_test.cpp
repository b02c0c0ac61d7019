// Command-line parsing (options, inputs, "--", merging, lookup) and the number parsers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <xxhash.h>

#include "tw_base/cmdline.h"

// Parses small argument lists and compares the result, written out as one line of text, with the
// expected text. This helper builds the linked list that the parser reads, and the describe helper
// turns the parsed options and inputs back into a string. Further tests check which strings are
// copied, how repeated values are joined, and lookup when slots are crowded or the table is
// absent. The second half covers the number parsers, with tables of accepted and rejected text and
// a randomized comparison with strtod. Parsed lines live on an arena, so their fields are read
// before it is released.
static Str8List CmdLineTestArgs(Arena *arena, std::initializer_list<const char *> args) {
  Str8List list = {};
  for (const char *arg : args) {
    Str8Node *node = PushStruct(arena, Str8Node);
    // The node refers to the caller's characters without copying them. The pointer checks on
    // inputs and the program path further down depend on this.
    node->string = Str8C(arg);
    if (list.last) list.last->next = node;
    else list.first = node;
    list.last = node;
    list.node_count += 1;
    list.total_size += node->string.size;
  }
  return list;
}

static std::string CmdLineTestStd(Str8 s) { return std::string((const char *)s.str, s.size); }

// "-name[value][value]" per option in order, then "|", then "<input>" per input.
static std::string CmdLineTestDescribe(const CmdLine &cmd_line) {
  std::string out;
  for (CmdLineOpt *opt = cmd_line.first_option; opt; opt = opt->next) {
    if (!out.empty()) out += " ";
    out += "-" + CmdLineTestStd(opt->name);
    // An option without a value prints no brackets, while one given as "--flag=" prints "[]", so
    // the expected strings can tell the two apart.
    for (Str8Node *n = opt->values.first; n; n = n->next) out += "[" + CmdLineTestStd(n->string) + "]";
  }
  out += " |";
  for (Str8Node *n = cmd_line.inputs.first; n; n = n->next) out += "<" + CmdLineTestStd(n->string) + ">";
  return out;
}

TEST(CmdLine, ParsesOptionsAndInputs) {
  struct Case {
    std::initializer_list<const char *> args;
    u32 flags;
    const char *expected;
  } cases[] = {
      // '/' starts a path, not an option; the first input ends the options.
      {{"orlet", "-v", "--name=x", "/size:3", "a.png", "--later", "b.png"}, 0,
       "-v -name[x] |</size:3><a.png><--later><b.png>"},
      {{"prog", "-v", "--name=x", "a.png", "--later", "b.png"}, 0, "-v -name[x] |<a.png><--later><b.png>"},
      {{"prog", "--", "-x"}, 0, " |<-x>"},
      {{"prog", "a", "--", "b"}, 0, " |<a><--><b>"},
      {{"prog", "--", "--", "x", "--"}, 0, " |<x><-->"},
      {{"prog", "--tag=a", "--tag=b"}, 0, "-tag[a][b] |"},
      {{"prog", "--flag="}, 0, "-flag[] |"},
      {{"prog", "--flag"}, 0, "-flag |"},
      {{"prog", ""}, 0, " |<>"},
      {{"prog", "", "-v"}, 0, " |<><-v>"},
      {{"prog", "-a:1", "--b=2:3", "--c:=d", "-e=", "--=v"}, 0, "-a[1] -b[2:3] -c[=d] -e[] -[v] |"},
      {{"prog", "-v", "-V", "-v=1", "--v:2", "-w"}, 0, "-v[1][2] -V -w |"},
      {{"prog", "-", "---x"}, 0, "- --x |"},
      {{"prog", "/usr/share/a.png", "-v"}, 0, " |</usr/share/a.png><-v>"},
      // Options after inputs.
      {{"prog", "a", "-v", "b", "--w=1", "-v=2"}, CmdLineFlag_OptionsAfterInputs, "-v[2] -w[1] |<a><b>"},
      {{"prog", "--", "-v", "--"}, CmdLineFlag_OptionsAfterInputs, " |<-v><-->"},
      {{"prog", "a", "--", "-v"}, CmdLineFlag_OptionsAfterInputs, " |<a><--><-v>"},
      {{"prog"}, 0, " |"},
  };
  // Each case gets its own arena, so nothing from one parsed line can reach the next.
  for (const Case &c : cases) {
    Arena *arena = ArenaAllocDefault();
    Str8List args = CmdLineTestArgs(arena, c.args);
    CmdLine cmd_line = CmdLine_FromArgList(arena, &args, c.flags);
    EXPECT_EQ(CmdLineTestDescribe(cmd_line), c.expected) << *c.args.begin() << " " << (c.args.size() > 1 ? c.args.begin()[1] : "");
    u64 option_count = 0;
    for (CmdLineOpt *opt = cmd_line.first_option; opt; opt = opt->next) {
      option_count += 1;
      // Lookup by name must return this very node. If a repeated name made a second node, one of
      // the two would fail here.
      EXPECT_EQ(CmdLine_FindOption(&cmd_line, opt->name), opt);
    }
    EXPECT_EQ(cmd_line.option_count, option_count);
    ArenaRelease(arena);
  }
}

TEST(CmdLine, KeepsProgramPathArgumentCopiesAndInputPointers) {
  Arena *arena = ArenaAllocDefault();
  // These are writable arrays, not literals, because the test changes option after parsing to find
  // out whether the parser kept a view of it.
  char input[] = "a.png";
  char option[] = "--tag=x";
  Str8List args = CmdLineTestArgs(arena, {"/opt/orlet/orlet", option, input, ""});
  CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);

  // Comparing pointers, not text, shows that the program path is a view of the first argument.
  EXPECT_EQ(cmd_line.program_path.str, args.first->string.str);
  ASSERT_EQ(cmd_line.inputs.node_count, 2u);
  // "a.png" adds 5 and the empty input adds 0, yet the empty one still counts as a node.
  EXPECT_EQ(cmd_line.inputs.total_size, 5u);
  EXPECT_EQ(cmd_line.inputs.first->string.str, (u8 *)input);  // inputs are not copied

  ASSERT_EQ(cmd_line.argument_count, 4u);
  const char *expected[] = {"/opt/orlet/orlet", "--tag=x", "a.png", ""};
  for (u64 i = 0; i < 4; i += 1) {
    EXPECT_STREQ(cmd_line.arguments[i], expected[i]);
  }
  // The arguments array holds copies, unlike the inputs list, which keeps the caller's pointers.
  EXPECT_NE(cmd_line.arguments[2], input);
  // The array ends with a null entry that argument_count leaves out, the same layout as argv.
  EXPECT_EQ(cmd_line.arguments[4], nullptr);

  // Names and values are zero-terminated copies, not views of the argument.
  CmdLineOpt *tag = CmdLine_FindOption(&cmd_line, Str8Lit("tag"));
  ASSERT_NE(tag, nullptr);
  // Index 6 is the 'x' in "--tag=x". Had the value been a view, it would now read "y".
  option[6] = 'y';
  EXPECT_STREQ((const char *)tag->name.str, "tag");
  EXPECT_STREQ((const char *)tag->values.first->string.str, "x");
  // The stored hash is XXH3 with seed 5381 over the name without its dashes or terminator.
  EXPECT_EQ(tag->hash, XXH3_64bits_withSeed("tag", 3, 5381));
  ArenaRelease(arena);
}

TEST(CmdLine, JoinedValuesAndLookup) {
  Arena *arena = ArenaAllocDefault();
  // Three "tag" arguments give three values, "a", "b" and "c,d". A comma inside a value is not
  // split, so the joined text "a,b,c,d" no longer shows where one value ends and the next begins.
  Str8List args = CmdLineTestArgs(arena, {"prog", "--tag=a", "--flag=", "--bare", "--tag=b", "--tag:c,d"});
  CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);
  struct Case {
    const char *name;
    bool present;
    u64 value_count;
    const char *joined;
  } cases[] = {
      {"tag", true, 3, "a,b,c,d"}, {"flag", true, 1, ""}, {"bare", true, 0, ""},
      {"Tag", false, 0, ""},       {"ta", false, 0, ""},  {"tag=a", false, 0, ""},
  };
  for (const Case &c : cases) {
    CmdLineOpt *opt = CmdLine_FindOption(&cmd_line, Str8C(c.name));
    // Lookup needs the exact name: "Tag" differs in case, "ta" is a prefix, and "tag=a" still
    // carries its value.
    ASSERT_EQ(opt != nullptr, c.present) << c.name;
    if (!opt) continue;
    EXPECT_EQ(opt->values.node_count, c.value_count) << c.name;
    EXPECT_EQ(CmdLineTestStd(opt->joined_value), c.joined) << c.name;
  }
  EXPECT_EQ(cmd_line.option_count, 3u);
  ArenaRelease(arena);
}

TEST(CmdLine, ManyOptionsShareSlotsAndStayFindable) {
  Arena *arena = ArenaAllocDefault();
  // The list holds just the program name, which is enough for the parser to create the slot table
  // that the inserts need.
  Str8List args = CmdLineTestArgs(arena, {"prog"});
  CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);
  // With three times as many options as slots, some slot must hold at least three, so lookup has
  // to walk past other names in the same slot.
  const u64 count = 3 * CMDLINE_OPTION_SLOT_COUNT;
  char name[32];
  for (u64 i = 0; i < count; i += 1) {
    int size = snprintf(name, sizeof(name), "opt%llu", (unsigned long long)i);
    Str8List values = {};
    // The name is copied to the arena because the next round overwrites the local buffer.
    CmdLine_InsertOption(arena, &cmd_line, PushStr8Copy(arena, Str8Make(name, (u64)size)), values);
  }
  EXPECT_EQ(cmd_line.option_count, count);
  for (u64 i = 0; i < count; i += 1) {
    int size = snprintf(name, sizeof(name), "opt%llu", (unsigned long long)i);
    CmdLineOpt *opt = CmdLine_FindOption(&cmd_line, Str8Make(name, (u64)size));
    ASSERT_NE(opt, nullptr) << name;
    ASSERT_EQ(CmdLineTestStd(opt->name), name);
  }
  // "opt" begins each inserted name but was not inserted itself, so a prefix match would show up
  // here.
  EXPECT_EQ(CmdLine_FindOption(&cmd_line, Str8Lit("opt")), nullptr);
  ArenaRelease(arena);
}

TEST(CmdLine, EmptyOrMissingListGivesZeroedLine) {
  Arena *arena = ArenaAllocDefault();
  Str8List empty = {};
  CmdLine from_empty = CmdLine_FromArgList(arena, &empty, 0);
  CmdLine from_null = CmdLine_FromArgList(arena, 0, 0);
  for (CmdLine *c : {&from_empty, &from_null}) {
    EXPECT_EQ(c->option_slot_count, 0u);
    EXPECT_EQ(c->option_slots, nullptr);
    EXPECT_EQ(c->argument_count, 0u);
    EXPECT_EQ(c->arguments, nullptr);
    EXPECT_EQ(c->program_path.size, 0u);
    // With a slot count of 0, lookup must return before it reduces a hash by that count.
    EXPECT_EQ(CmdLine_FindOption(c, Str8Lit("v")), nullptr);
  }
  // Without a table an inserted option is kept in order but cannot be looked up.
  CmdLineOpt *opt = CmdLine_InsertOption(arena, &from_empty, Str8Lit("v"), Str8List{});
  EXPECT_EQ(from_empty.first_option, opt);
  EXPECT_EQ(from_empty.option_count, 1u);
  EXPECT_EQ(CmdLine_FindOption(&from_empty, Str8Lit("v")), nullptr);
  ArenaRelease(arena);
}

////////////////////////////////
// Numbers

TEST(NumberParsing, U64FromStr8) {
  // The prefix picks the base: "0x" is 16, "0b" is 2 and a plain leading "0" is 8. So "010" is 8,
  // and "09" fails because 9 is not an octal digit. A bare "0" is still zero, but "0x" or "0b"
  // needs at least one digit after it. Signs and spaces are rejected, while overflow is accepted
  // and wraps.
  struct Case {
    const char *text;
    bool ok;
    u64 value;
  } cases[] = {
      {"0xff", true, 255},
      {"0XFF", true, 255},
      {"0xDeadBeef", true, 0xDEADBEEF},
      {"0b101", true, 5},
      {"0B11", true, 3},
      {"010", true, 8},
      {"0777", true, 511},
      {"00", true, 0},
      {"0", true, 0},
      {"7", true, 7},
      {"1234567890", true, 1234567890},
      {"18446744073709551615", true, U64Max},
      {"18446744073709551616", true, 0},      // wraps at 2^64
      {"0x10000000000000005", true, 5},       // wraps at 2^64
      {"0x", false, 0},
      {"0X", false, 0},
      {"0b", false, 0},
      {"09", false, 0},
      {"0b102", false, 0},
      {"12a", false, 0},
      {"0x1g", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1\xC2\xB2", false, 0},
  };
  for (const Case &c : cases) {
    // A marker value shows that a failed parse leaves out untouched and does not set it to zero.
    u64 out = 0x5555;
    b32 ok = U64FromStr8(Str8C(c.text), &out);
    EXPECT_EQ(!!ok, c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.value : 0x5555u) << c.text;
  }
}

TEST(NumberParsing, S64FromStr8) {
  // Leading signs may repeat, and each '-' flips the result: "+-+-+5" has two and gives 5, "---5"
  // has three and gives -5. The bases 0, 1 and 17 give 0, and so does text without digits.
  // Overflow wraps, so 9223372036854775808 becomes the lowest i64.
  struct Case {
    const char *text;
    u32 base;
    i64 value;
  } cases[] = {
      {"--12", 10, 12},
      {"-ff", 16, -255},
      {"FF", 16, 255},
      {"7", 17, 0},
      {"7", 1, 0},
      {"7", 0, 0},
      {"-101", 2, -5},
      {"+-+-+5", 10, 5},
      {"---5", 10, -5},
      {"-", 10, 0},
      {"", 10, 0},
      {"017", 8, 15},
      {"9223372036854775807", 10, I64Max},
      {"-9223372036854775808", 10, (i64)(1ull << 63)},
      {"9223372036854775808", 10, (i64)(1ull << 63)},  // wraps
  };
  for (const Case &c : cases) {
    EXPECT_EQ(S64FromStr8(Str8C(c.text), c.base), c.value) << c.text << " base " << c.base;
  }
}

TEST(NumberParsing, F64FromStr8) {
  // The longest valid prefix counts: "1.2.3" reads as 1.2, and "1e+" as 1 because the exponent has
  // no digits. Range is judged on the whole value, not on the exponent alone: "0.001e311" is a
  // finite 1e308, while "1000e306" is 1e309 and becomes infinity. "inf" and hexadecimal text are
  // not recognized.
  struct Case {
    const char *text;
    f64 value;
  } cases[] = {
      {"-1.5e-3", -0.0015},
      {"1,5", 1.0},
      {"2E3", 2000.0},
      {"2e3", 2000.0},
      {"2e+3", 2000.0},
      {"2.5E-1x", 0.25},
      {"  +4.25", 4.25},
      {"\t-7", -7.0},
      {"0.1", 0.1},
      {".5", 0.5},
      {"5.", 5.0},
      {"00012.50", 12.5},
      {"1.2.3", 1.2},
      {"3.14abc", 3.14},
      {"1e", 1.0},
      {"1e+", 1.0},
      {"1E-x", 1.0},
      {"1 e3", 1.0},
      {"", 0.0},
      {"abc", 0.0},
      {".", 0.0},
      {"-", 0.0},
      {"- 5", 0.0},
      {"+-5", 0.0},
      {"e5", 0.0},
      {"inf", 0.0},
      {"0x10", 0.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"4.9e-324", 4.9406564584124654e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e400", INFINITY},
      {"-1e400", -INFINITY},
      {"1000e306", INFINITY},
      {"0.001e311", 1e308},
      {"1e99999999999999999999", INFINITY},
      {"1e-400", 0.0},
      {"100000e-400", 0.0},
      {"0.0000000001e-320", 0.0},
      {"0e999999", 0.0},
  };
  for (const Case &c : cases) {
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign of a zero is not checked here. The
    // strtod comparison below does check it.
    EXPECT_EQ(F64FromStr8(Str8C(c.text)), c.value) << c.text;
  }
  EXPECT_EQ(F64FromStr8(Str8{0, 0}), 0.0);
}

// Correct rounding: every plain decimal text reads as the C library reads it.
TEST(NumberParsing, F64FromStr8MatchesStrtod) {
  // The fixed seed makes a failing text come up again on the next run.
  std::mt19937_64 rng(7);
  // The longest text is a sign, 19 digits, a point, 19 digits and an exponent such as "e-350", 45
  // characters in all, so 96 leaves ample room.
  char text[96];
  for (int i = 0; i < 20000; i += 1) {
    int size = 0;
    if (rng() & 1) text[size++] = '-';
    int integer_digits = (int)(rng() % 20);
    for (int d = 0; d < integer_digits; d += 1) text[size++] = (char)('0' + rng() % 10);
    int fraction_digits = (int)(rng() % 20);
    if (fraction_digits || integer_digits == 0) {
      text[size++] = '.';
      // Without integer digits one more fraction digit is written, so the text has at least one
      // digit, as in ".7".
      for (int d = 0; d < fraction_digits + (integer_digits == 0); d += 1) text[size++] = (char)('0' + rng() % 10);
    }
    if (rng() % 3 == 0) {
      // Exponents run from -350 to 349, past both ends of the f64 range, so infinities, subnormals
      // and zeros come up too.
      size += snprintf(text + size, sizeof(text) - size, "%c%d", (rng() & 1) ? 'e' : 'E', (int)(rng() % 700) - 350);
    }
    text[size] = 0;
    f64 expected = strtod(text, 0);
    f64 got = F64FromStr8(Str8Make(text, (u64)size));
    // Comparing the bytes makes -0.0 differ from 0.0 and leaves no tolerance for a last-bit
    // rounding difference.
    ASSERT_EQ(memcmp(&expected, &got, 8), 0) << text << " " << expected << " " << got;
  }
}
