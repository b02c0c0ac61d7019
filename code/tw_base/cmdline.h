// The parsed command line (program path, options by name in a hashed table, inputs in order)
// and the system's number parsers for unsigned, signed and decimal floating-point text.
#pragma once

#include "tw_base/str8.h"

#define CMDLINE_OPTION_SLOT_COUNT 4096
#define CMDLINE_HASH_SEED 5381

// Flag for CmdLine_FromArgList: options may follow inputs.
#define CmdLineFlag_OptionsAfterInputs 1u

struct CmdLineOpt {
  CmdLineOpt *next;       // next option in order of first appearance
  CmdLineOpt *hash_next;  // next option in the same slot
  u64 hash;               // XXH3-64 of the name, seed CMDLINE_HASH_SEED
  Str8 name;              // zero-terminated copy
  Str8List values;
  Str8 joined_value;      // values joined with ","; empty when there are none
};

struct CmdLine {
  Str8 program_path;  // the first argument, not copied
  u64 option_count;
  CmdLineOpt *first_option;
  CmdLineOpt *last_option;
  Str8List inputs;  // nodes point into the argument texts
  u64 option_slot_count;
  CmdLineOpt **option_slots;
  u64 argument_count;  // all arguments, program path included
  // Zero-terminated copies of all arguments, program path first, followed by a null entry so
  // the array can be handed on as an argv vector.
  char **arguments;
};

// Options start with "--" or '-' (never '/', which starts absolute paths); a name ends at the
// first ':' or '=', and the text after it is the option's value. "--" ends the options.
// Unless CmdLineFlag_OptionsAfterInputs is set, the first input ends them as well.
CmdLine CmdLine_FromArgList(Arena *arena, Str8List *arguments, u32 flags);
// Adds the option, or appends copies of the values to the option of the same name.
CmdLineOpt *CmdLine_InsertOption(Arena *arena, CmdLine *cmd_line, Str8 name, Str8List values);
// Exact (case-sensitive) lookup; null when absent or when the line has no table.
CmdLineOpt *CmdLine_FindOption(CmdLine *cmd_line, Str8 name);

// Unsigned integer with an optional "0x"/"0b" (either case) or leading-'0' octal prefix.
// False, out unchanged, when no digits follow the prefix or a byte is not a digit of the
// base. Values beyond 64 bits wrap.
b32 U64FromStr8(Str8 text, u64 *out);
// Signed integer in base 2 to 16 after a run of '+'/'-' (an odd count of '-' negates).
// Bytes are not validated: callers pass only digits of the base. 0 for a bad base or no digits.
i64 S64FromStr8(Str8 text, u32 base);
// Decimal number after optional leading spaces and one sign: digits, an optional fraction
// and an optional 'e'/'E' exponent; reading stops at the first byte that cannot continue
// the number. Correctly rounded; 0 when there are no digits, infinity beyond the range.
f64 F64FromStr8(Str8 text);
