// JPEG XL prefix codes: simple and complex codes (RFC 7932 sections 3.4, 3.5) read into a
// direct table of fast_bits entries with linear lists for longer codes.
#include "tw_protocols/jxl/jxl_prefix.h"

#include <string.h>

#include "tw_protocols/jxl/jxl_bits.h"
#include "tw_protocols/jxl/jxl_entropy.h"

// Turns a prefix code description in the bit stream into a lookup table and decodes symbols
// through it. PrefixCode_Read takes one of three paths: no bits for a one-symbol alphabet, a list
// of up to four symbols, or code lengths that Prefix_ReadLengths unpacks and Prefix_BuildTable
// lays out. A direct entry holds the symbol from bit 16 up and the bits to consume in its low
// four; a negative one points at a list of longer codes. Bits arrive lowest first, so canonical
// codes are reversed before they serve as indexes.
static u32 Prefix_Reverse(u32 value, u32 bits) {
  u32 out = 0;
  for (u32 i = 0; i < bits; i += 1) out |= ((value >> i) & 1) << (bits - 1 - i);
  return out;
}

// The next bits without consuming them; the buffer is zero above bit_count.
static u32 Prefix_Peek(JxlState *s, u32 bits) {
  // The refill's result is ignored: near the end of the input a short code may still fit in what
  // is left, and Prefix_Consume decides that.
  if (s->bit_count < (i32)bits) Bits_Refill(s, 0);
  return (u32)(s->bit_buffer & ((1ull << bits) - 1));
}

static u32 Prefix_Consume(JxlState *s, u32 bits) {
  if ((i32)bits > s->bit_count) {
    s->bit_count = 0;
    s->bit_buffer = 0;
    return Jxl_FailSoft(s, JXL_CODE("shrt"));
  }
  s->bit_buffer = bits == 64 ? 0 : s->bit_buffer >> bits;
  s->bit_count -= (i32)bits;
  return 0;
}

static u32 Prefix_ReadSimple(JxlState *s, u32 alphabet_size, u16 *fast_out, u16 *max_out, u32 **table_out) {
  u32 nsym = Bits_Read(s, 2) + 1;
  u32 bits = 0;
  while ((1u << bits) < alphabet_size) bits += 1;  // bit length of alphabet_size - 1
  u32 symbols[4] = {};
  for (u32 i = 0; i < nsym; i += 1) {
    symbols[i] = Bits_Read(s, (i32)bits);
    if (s->error_code) return s->error_code;
    if (symbols[i] > alphabet_size - 1) return Jxl_Fail(s, JXL_CODE("rnge"));
    for (u32 j = 0; j < i; j += 1) {
      if (symbols[j] == symbols[i]) return Jxl_Fail(s, JXL_CODE("hufd"));
    }
  }
  u32 tree_select = nsym == 4 ? Bits_Read(s, 1) : 0;
  if (s->error_code) return s->error_code;
  // Per shape: fast bits, the sorted range, and the direct table as (symbol index, length).
  static const u8 shape_1[1][2] = {{0, 0}};
  static const u8 shape_2[2][2] = {{0, 1}, {1, 1}};
  static const u8 shape_3[4][2] = {{0, 1}, {1, 2}, {0, 1}, {2, 2}};
  // Canonical codes 00, 01, 10, 11 for the sorted symbols, read first bit first: the second
  // symbol sits at index 2 and the third at index 1.
  static const u8 shape_4a[4][2] = {{0, 2}, {2, 2}, {1, 2}, {3, 2}};
  static const u8 shape_4b[8][2] = {{0, 1}, {1, 2}, {0, 1}, {2, 3}, {0, 1}, {1, 2}, {0, 1}, {3, 3}};
  const u8(*shape)[2] = shape_1;
  u32 fast = 0, sort_from = 0, sort_to = 0;
  if (nsym == 2) {
    shape = shape_2, fast = 1, sort_from = 0, sort_to = 2;
  } else if (nsym == 3) {
    shape = shape_3, fast = 2, sort_from = 1, sort_to = 3;
  } else if (nsym == 4 && !tree_select) {
    shape = shape_4a, fast = 2, sort_from = 0, sort_to = 4;
  } else if (nsym == 4) {
    shape = shape_4b, fast = 3, sort_from = 2, sort_to = 4;
  }
  // Sorts just the symbols that share a code length, as canonical order needs. Those before
  // sort_from keep their place, because the order they were read in sets their length.
  for (u32 i = sort_from + 1; i < sort_to; i += 1) {
    u32 v = symbols[i];
    u32 j = i;
    while (j > sort_from && symbols[j - 1] > v) {
      symbols[j] = symbols[j - 1];
      j -= 1;
    }
    symbols[j] = v;
  }
  u32 *table = (u32 *)Jxl_Alloc(s, sizeof(u32) << fast);
  if (!table) return s->error_code;
  // With one symbol the table is a single entry of length 0, so decoding it consumes nothing.
  for (u32 i = 0; i < (1u << fast); i += 1) table[i] = (symbols[shape[i][0]] << 16) | shape[i][1];
  *fast_out = (u16)fast;
  *max_out = (u16)fast;
  *table_out = table;
  return 0;
}

// Reads the code lengths of a complex code into lengths[alphabet_size].
static u32 Prefix_ReadLengths(JxlState *s, u32 hskip, u32 alphabet_size, u8 *lengths) {
  u8 cl_lengths[18] = {};
  u32 space = 0, nonzero = 0, single = 0;
  for (u32 i = hskip; i < 18 && space < 32; i += 1) {
    u32 peek = Prefix_Peek(s, 4);
    u32 sym = 0;
    for (; sym < 6; sym += 1) {
      u32 len = jxl_code_length_code[sym][1];
      if ((peek & ((1u << len) - 1)) == jxl_code_length_code[sym][0]) break;
    }
    if (Prefix_Consume(s, jxl_code_length_code[sym][1])) return s->error_code;
    cl_lengths[jxl_code_length_order[i]] = (u8)sym;
    if (sym) {
      space += 32 >> sym;
      nonzero += 1;
      single = jxl_code_length_order[i];
    }
  }
  // A lone code length symbol is accepted although it leaves the space unfilled; several must fill
  // the 32 units exactly, as lengths 1, 2, 2 do with 16 + 8 + 8.
  if (nonzero == 0 || (nonzero > 1 && space != 32)) return Jxl_Fail(s, JXL_CODE("hufd"));
  u32 cl_table[32];
  if (nonzero == 1) {
    for (u32 i = 0; i < 32; i += 1) cl_table[i] = single << 16;
  } else {
    u32 pos = 0;  // position in a 5-bit code space, by length then symbol
    for (u32 len = 1; len <= 5; len += 1) {
      for (u32 sym = 0; sym < 18; sym += 1) {
        if (cl_lengths[sym] != len) continue;
        // At pos 8 a 2-bit code is 01, reversed to 2, so it fills entries 2, 6, 10 and so on: the
        // higher index bits belong to whatever follows the code.
        u32 code = Prefix_Reverse(pos >> (5 - len), len);
        for (u32 idx = code; idx < 32; idx += 1u << len) cl_table[idx] = (sym << 16) | len;
        pos += 32 >> len;
      }
    }
  }
  u32 previous = 8, run = 0, last_kind = 0, count = 0;
  space = 0;
  while (count < alphabet_size && space < 32768) {
    u32 e = cl_table[Prefix_Peek(s, 5)];
    if (Prefix_Consume(s, e & 15)) return s->error_code;
    u32 sym = e >> 16;
    if (sym < 16) {
      lengths[count++] = (u8)sym;
      if (sym) {
        previous = sym;
        space += 32768 >> sym;
      }
      last_kind = 0;
      continue;
    }
    u32 extra_bits = sym == 16 ? 2 : 3;
    u32 scale = sym == 16 ? 4 : 8;
    u32 extra = Bits_Read(s, (i32)extra_bits);
    if (s->error_code) return s->error_code;
    // A repeat directly after one of the same kind extends that run instead of starting another.
    // Symbol 16 with extra 3 gives a run of 6; a second with extra 1 makes it 4 * (6 - 2) + 3 + 1
    // = 20, so 14 more lengths are written.
    u32 new_run = last_kind == sym ? scale * (run - 2) + 3 + extra : 3 + extra;
    u32 add = last_kind == sym ? new_run - run : new_run;
    if (add > alphabet_size - count) return Jxl_Fail(s, JXL_CODE("hufd"));
    u8 value = sym == 16 ? (u8)previous : 0;
    for (u32 i = 0; i < add; i += 1) lengths[count++] = value;
    if (sym == 16) space += add * (32768 >> previous);
    run = new_run;
    last_kind = sym;
  }
  // An exactly filled code space means that no bit pattern is left without a symbol in the table
  // built from these lengths.
  if (space != 32768) return Jxl_Fail(s, JXL_CODE("hufd"));
  return 0;
}

static u32 Prefix_BuildTable(JxlState *s, const u8 *lengths, u32 alphabet_size, u16 *fast_out, u16 *max_out,
                             u32 **table_out) {
  u32 count[16] = {};
  for (u32 i = 0; i < alphabet_size; i += 1) count[lengths[i]] += 1;
  u32 max_length = 0;
  for (u32 l = 1; l < 16; l += 1) {
    if (count[l]) max_length = l;
  }
  u32 fast = max_length;
  u32 size = 1u << fast;
  if (max_length >= 8) {
    // Codes longer than the direct table go to lists; the widest direct table whose size
    // with lists stays within twice that of a 7-bit one.
    u32 longer = 0;
    for (u32 l = 8; l < 16; l += 1) longer += count[l];
    u32 size7 = 128 + longer;
    fast = 7;
    u32 beyond = longer;
    // The loop goes on after a width that does not fit, and the last one that fits wins. With 60
    // codes of 8 bits and 40 of 9, the limit is 2 * 228 = 456: width 8 needs 256 + 40 = 296 and is
    // taken, width 9 needs 512 and is not.
    for (u32 f = 8; f <= max_length; f += 1) {
      beyond -= count[f];
      if ((1u << f) + beyond <= 2 * size7) fast = f;
    }
    beyond = 0;
    for (u32 l = fast + 1; l < 16; l += 1) beyond += count[l];
    // The extra entry after the lists stays zero. Its length of 0 matches any bits, so it ends a
    // scan in PrefixCode_DecodeSymbol that reaches it.
    size = (1u << fast) + beyond + (beyond ? 1 : 0);
  }
  u32 *table = (u32 *)Jxl_AllocZero(s, (u64)size * sizeof(u32));
  if (!table) return s->error_code;
  u32 next_pos[16] = {}, list_at[16] = {};
  u32 pos = 0, list = 1u << fast;
  for (u32 l = 1; l < 16; l += 1) {
    next_pos[l] = pos;
    pos += count[l] * (32768u >> l);
    if (l > fast) {
      list_at[l] = list;
      list += count[l];
    }
  }
  for (u32 sym = 0; sym < alphabet_size; sym += 1) {
    u32 l = lengths[sym];
    if (!l) continue;
    u32 code = Prefix_Reverse(next_pos[l], 15);
    next_pos[l] += 32768u >> l;
    if (l <= fast) {
      for (u32 idx = code; idx < (1u << fast); idx += 1u << l) table[idx] = (sym << 16) | l;
    } else {
      u32 at = list_at[l]++;
      // A list entry keeps the code's bits beyond the direct index from bit 4 up and their number
      // in the low four. At most 15 - 7 = 8 bits remain, which fit the 12-bit field.
      table[at] = (sym << 16) | ((code >> fast) << 4) | (l - fast);
      // Codes with the same first bits lie next to each other in the list, and the first of them
      // has only zeros left, so it alone sets the link. Symbols stay below 32768, which leaves the
      // sign bit free to mark links.
      if ((code >> fast) == 0) table[code & ((1u << fast) - 1)] = (u32) - (i32)at;
    }
  }
  *fast_out = (u16)fast;
  *max_out = (u16)max_length;
  *table_out = table;
  return 0;
}

u32 PrefixCode_Read(JxlState *s, u32 alphabet_size, u16 *fast_out, u16 *max_out, u32 **table_out) {
  *table_out = 0;
  *fast_out = *max_out = 0;
  if (s->error_code) return s->error_code;
  if (alphabet_size == 1) {
    u32 *table = (u32 *)Jxl_AllocZero(s, sizeof(u32));
    if (!table) return s->error_code;
    *table_out = table;
    return 0;
  }
  // The value 1 selects the simple form; 0, 2 and 3 are the number of code length entries to skip.
  u32 hskip = Bits_Read(s, 2);
  if (s->error_code) return s->error_code;
  if (hskip == 1) return Prefix_ReadSimple(s, alphabet_size, fast_out, max_out, table_out);
  u8 *lengths = (u8 *)Jxl_AllocZero(s, alphabet_size);
  if (!lengths) return s->error_code;
  if (!Prefix_ReadLengths(s, hskip, alphabet_size, lengths)) {
    Prefix_BuildTable(s, lengths, alphabet_size, fast_out, max_out, table_out);
  }
  Jxl_Free(lengths);
  return s->error_code;
}

u32 PrefixCode_DecodeSymbol(JxlState *s, u32 fast_bits, u32 max_length, const u32 *table) {
  // An error also returns 0, which is a valid symbol, so s->error_code tells the two apart.
  if (s->error_code) return 0;
  if (s->bit_count < (i32)max_length && Bits_Refill(s, 0)) return 0;
  i32 e = (i32)table[s->bit_buffer & ((1ull << fast_bits) - 1)];
  if (e < 0 && fast_bits < max_length) {
    // The index bits are dropped first because list entries describe just the remainder; the final
    // consume then takes that remainder's length.
    if (Prefix_Consume(s, fast_bits)) return 0;
    for (u32 at = (u32)-e;; at += 1) {
      u32 entry = table[at];
      u32 n = entry & 15;
      if ((s->bit_buffer & ((1ull << n) - 1)) == ((entry >> 4) & 0xFFF)) {
        e = (i32)entry;
        break;
      }
    }
  }
  if (Prefix_Consume(s, (u32)e & 15)) return 0;
  return (u32)e >> 16;
}
