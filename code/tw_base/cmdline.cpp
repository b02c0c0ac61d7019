// Command-line parsing into options and inputs, and the unsigned, signed and decimal
// number parsers.
#include "tw_base/cmdline.h"

#include <xxhash.h>

#include <charconv>
#include <cmath>

static b32 CmdLineStr8Equal(Str8 a, Str8 b) {
  return a.size == b.size && (a.size == 0 || memcmp(a.str, b.str, a.size) == 0);
}

static Str8 CmdLineJoinValues(Arena *arena, Str8List *values) {
  if (values->node_count == 0) return Str8Zero();
  Str8JoinParams params = {Str8Zero(), Str8Lit(","), Str8Zero()};
  return Str8ListJoin(arena, values, &params);
}

CmdLineOpt *CmdLine_InsertOption(Arena *arena, CmdLine *cmd_line, Str8 name, Str8List values) {
  u64 hash = XXH3_64bits_withSeed(name.str, name.size, CMDLINE_HASH_SEED);
  CmdLineOpt **slot = 0;
  if (cmd_line->option_slot_count != 0) {
    slot = &cmd_line->option_slots[hash % cmd_line->option_slot_count];
    for (CmdLineOpt *opt = *slot; opt != 0; opt = opt->hash_next) {
      if (!CmdLineStr8Equal(opt->name, name)) continue;
      for (Str8Node *node = values.first; node != 0; node = node->next) {
        Str8ListPush(arena, &opt->values, PushStr8Copy(arena, node->string));
      }
      opt->joined_value = CmdLineJoinValues(arena, &opt->values);
      return opt;
    }
  }
  CmdLineOpt *opt = PushStruct(arena, CmdLineOpt);
  opt->hash = hash;
  opt->name = name;
  opt->values = values;
  opt->joined_value = CmdLineJoinValues(arena, &opt->values);
  if (slot) {
    opt->hash_next = *slot;
    *slot = opt;
  }
  SLLQueuePush(cmd_line->first_option, cmd_line->last_option, opt);
  cmd_line->option_count += 1;
  return opt;
}

CmdLineOpt *CmdLine_FindOption(CmdLine *cmd_line, Str8 name) {
  if (cmd_line->option_slot_count == 0) return 0;
  u64 hash = XXH3_64bits_withSeed(name.str, name.size, CMDLINE_HASH_SEED);
  CmdLineOpt *opt = cmd_line->option_slots[hash % cmd_line->option_slot_count];
  for (; opt != 0; opt = opt->hash_next) {
    if (CmdLineStr8Equal(opt->name, name)) return opt;
  }
  return 0;
}

CmdLine CmdLine_FromArgList(Arena *arena, Str8List *arguments, u32 flags) {
  CmdLine result = {};
  if (arguments == 0 || arguments->first == 0) return result;
  result.program_path = arguments->first->string;
  result.option_slot_count = CMDLINE_OPTION_SLOT_COUNT;
  result.option_slots = PushArray(arena, CmdLineOpt *, CMDLINE_OPTION_SLOT_COUNT);

  b32 options_ended = 0;
  b32 no_input_yet = 1;
  Str8 double_dash = Str8Lit("--");
  for (Str8Node *node = arguments->first->next; node != 0; node = node->next) {
    Str8 arg = node->string;
    b32 is_double_dash = CmdLineStr8Equal(arg, double_dash);
    // "--" ends the options and is dropped until the first input; after an input (possible
    // only when options may follow inputs) it is an input itself.
    if (!options_ended && is_double_dash) {
      options_ended = 1;
      if (no_input_yet) continue;
    } else if (options_ended) {
      if (is_double_dash && no_input_yet) continue;
    } else if (arg.size >= 1 && arg.str[0] == '-') {
      u64 prefix = (arg.size >= 2 && arg.str[1] == '-') ? 2 : 1;
      u64 name_end = prefix;
      while (name_end < arg.size && arg.str[name_end] != ':' && arg.str[name_end] != '=') name_end += 1;
      Str8 name = PushStr8Copy(arena, Str8Substr(arg, prefix, name_end));
      Str8List values = {};
      if (name_end < arg.size) {
        Str8ListPush(arena, &values, PushStr8Copy(arena, Str8Skip(arg, name_end + 1)));
      }
      CmdLine_InsertOption(arena, &result, name, values);
      continue;
    }
    Str8ListPush(arena, &result.inputs, arg);
    no_input_yet = 0;
    if (!(flags & CmdLineFlag_OptionsAfterInputs)) options_ended = 1;
  }

  result.argument_count = arguments->node_count;
  result.arguments = PushArray(arena, char *, result.argument_count + 1);
  u64 index = 0;
  for (Str8Node *node = arguments->first; node != 0 && index < result.argument_count; node = node->next) {
    result.arguments[index] = (char *)PushStr8Copy(arena, node->string).str;
    index += 1;
  }
  return result;
}

////////////////////////////////
// Numbers

static u8 CmdLineDigitValue(u8 byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return 255;
}

b32 U64FromStr8(Str8 text, u64 *out) {
  u64 base = 10;
  u64 skip = 0;
  if (text.size >= 2 && text.str[0] == '0') {
    if (text.str[1] == 'x' || text.str[1] == 'X') {
      base = 16;
      skip = 2;
    } else if (text.str[1] == 'b' || text.str[1] == 'B') {
      base = 2;
      skip = 2;
    } else {
      base = 8;
      skip = 1;
    }
  }
  if (skip >= text.size) return 0;
  u64 value = 0;
  for (u64 i = skip; i < text.size; i += 1) {
    u8 byte = text.str[i];
    u8 digit = byte < 128 ? CmdLineDigitValue(byte) : 255;
    if (digit >= base) return 0;
    value = value * base + digit;
  }
  *out = value;
  return 1;
}

i64 S64FromStr8(Str8 text, u32 base) {
  u64 i = 0;
  u64 minus_count = 0;
  for (; i < text.size && (text.str[i] == '+' || text.str[i] == '-'); i += 1) {
    minus_count += text.str[i] == '-';
  }
  if (base < 2 || base > 16 || i >= text.size) return 0;
  // Unsigned arithmetic: an over-long text wraps instead of overflowing a signed value.
  u64 value = 0;
  for (; i < text.size; i += 1) value = value * base + CmdLineDigitValue(text.str[i] & 127);
  if (minus_count & 1) value = 0 - value;
  return (i64)value;
}

static b32 CmdLineIsDecimalDigit(u8 byte) { return byte >= '0' && byte <= '9'; }

f64 F64FromStr8(Str8 text) {
  if (text.size == 0) return 0.0;
  const u8 *p = text.str;
  const u8 *end = text.str + text.size;
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) p += 1;
  b32 negative = 0;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    p += 1;
  }

  // Delimit the number: digits, an optional fraction, and an exponent only when digits follow
  // its 'e' (so "2e" reads as 2). The first nonzero digit and the exponent's value decide
  // between infinity and zero when the value lies outside the range of f64.
  const u8 *start = p;
  u64 digit_count = 0;
  b32 seen_nonzero = 0;
  i64 lead_exponent = 0;  // power of ten of the first nonzero digit, before the exponent part
  for (; p < end && CmdLineIsDecimalDigit(*p); p += 1) {
    digit_count += 1;
    if (seen_nonzero) {
      lead_exponent += 1;
    } else if (*p != '0') {
      seen_nonzero = 1;
    }
  }
  if (p < end && *p == '.') {
    p += 1;
    for (i64 position = -1; p < end && CmdLineIsDecimalDigit(*p); p += 1, position -= 1) {
      digit_count += 1;
      if (!seen_nonzero && *p != '0') {
        seen_nonzero = 1;
        lead_exponent = position;
      }
    }
  }
  if (digit_count == 0) return 0.0;
  i64 exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const u8 *q = p + 1;
    b32 exponent_negative = 0;
    if (q < end && (*q == '+' || *q == '-')) {
      exponent_negative = *q == '-';
      q += 1;
    }
    if (q < end && CmdLineIsDecimalDigit(*q)) {
      for (; q < end && CmdLineIsDecimalDigit(*q); q += 1) {
        if (exponent < 1000000) exponent = exponent * 10 + (*q - '0');
      }
      if (exponent_negative) exponent = -exponent;
      p = q;
    }
  }

  f64 value = 0;
  std::from_chars_result parsed = std::from_chars((const char *)start, (const char *)p, value);
  if (parsed.ec == std::errc::result_out_of_range) {
    value = (seen_nonzero && lead_exponent + exponent > 0) ? INFINITY : 0.0;
  }
  return negative ? -value : value;
}
