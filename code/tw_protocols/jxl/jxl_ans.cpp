// JPEG XL ANS: distributions of 4096 total frequency, the alias table that maps a 12-bit state
// slice to a symbol, and the 32-bit state update with 16-bit renormalisation.
#include "tw_protocols/jxl/jxl_ans.h"

#include <string.h>

#include "tw_protocols/jxl/jxl_bits.h"
#include "tw_protocols/jxl/jxl_entropy.h"

// Matches the low bits of a 7-bit peek against each code word in turn and consumes only the
// matched length. The result is 0 to 13; the caller treats 13 as a run marker, not as a log count.
static u32 Ans_ReadLogCount(JxlState *s) {
  if (s->bit_count < 7) Bits_Refill(s, 0);
  u32 peek = (u32)(s->bit_buffer & 127);
  for (u32 sym = 0; sym < 14; sym += 1) {
    u32 len = jxl_log_count_code[sym][1];
    if ((peek & ((1u << len) - 1)) == jxl_log_count_code[sym][0]) {
      Bits_Read(s, (i32)len);
      return sym;
    }
  }
  return 0;  // unreachable: the code is complete
}

// The two-bit kind selects one symbol, two symbols, an even split or coded log counts. On success
// the caller gets an array of 1 << log_alpha_size counts, zero where nothing was assigned; on
// failure the array is freed and the output stays null.
u32 AnsDistribution_Read(JxlState *s, u32 log_alpha_size, u16 **frequencies_out) {
  *frequencies_out = 0;
  if (s->error_code) return s->error_code;
  u32 n = 1u << log_alpha_size;
  u16 *counts = (u16 *)Jxl_AllocZero(s, n * sizeof(u16));
  if (!counts) return s->error_code;
  u32 kind = Bits_Read(s, 2);
  if (kind == 1) {
    u32 sym = Bits_ReadU8(s);
    if (!s->error_code && sym >= n) Jxl_Fail(s, JXL_CODE("ansd"));
    if (!s->error_code) counts[sym] = 4096;
  } else if (kind == 3) {
    u32 a = Bits_ReadU8(s);
    u32 b = Bits_ReadU8(s);
    if (!s->error_code && (a == b || a >= n || b >= n)) Jxl_Fail(s, JXL_CODE("ansd"));
    u32 p = Bits_Read(s, 12);
    if (!s->error_code) {
      // p is at most 4095, so b keeps at least 1, while a may end up with 0.
      counts[a] = (u16)p;
      counts[b] = (u16)(4096 - p);
    }
  } else if (kind == 2) {
    u32 m = Bits_ReadU8(s) + 1;
    if (!s->error_code && m > n) Jxl_Fail(s, JXL_CODE("ansd"));
    if (!s->error_code) {
      // The remainder goes to the first symbols: m = 3 gives 1366, 1365, 1365.
      for (u32 i = 0; i < m; i += 1) counts[i] = (u16)(4096 / m + (i < 4096 % m ? 1 : 0));
    }
  } else if (!s->error_code) {
    u32 len = 0;
    if (Bits_Read(s, 1)) len = Bits_Read(s, 1) ? 2 + Bits_Read(s, 1) : 1;
    // len is 0 to 3, so shift can reach 7 + 7 = 14; only 14 is rejected.
    u32 shift = Bits_Read(s, (i32)len) + (1u << len) - 1;
    if (!s->error_code && shift > 13) Jxl_Fail(s, JXL_CODE("ansd"));
    u32 alphabet = Bits_ReadU8(s) + 3;
    // Log counts, or -(run length) for a run; at most 258 entries cover the alphabet.
    i32 logs[260];
    u32 entries = 0, covered = 0, largest = 0;
    b32 any_count = 0;
    while (!s->error_code && covered < alphabet) {
      u32 lc = Ans_ReadLogCount(s);
      if (lc == 13) {
        u32 run = Bits_ReadU8(s) + 4;
        // Log counts are never negative, so the sign alone tells a run from a count in the second
        // loop.
        logs[entries++] = -(i32)run;
        covered += run;
      } else {
        logs[entries++] = (i32)lc;
        covered += 1;
        if (!any_count || lc > largest) largest = lc;
        any_count = 1;
      }
    }
    // A last run that overshoots the alphabet is an error, and so is a list made only of runs,
    // which has no largest count to omit.
    if (!s->error_code && (covered != alphabet || !any_count)) Jxl_Fail(s, JXL_CODE("ansd"));
    u32 total = 0, pos = 0;
    i32 omitted = -1;
    for (u32 e = 0; e < entries && pos < n && !s->error_code; e += 1) {
      i32 lc = logs[e];
      if (lc < 0) {
        // The omitted count is not known until the end: a run cannot repeat it.
        if (pos > 0 && (i32)pos - 1 == omitted) {
          Jxl_Fail(s, JXL_CODE("ansd"));
          break;
        }
        // A run at the very start has nothing to repeat and yields zeros.
        u16 previous = pos ? counts[pos - 1] : 0;
        u32 k = Min((u32)-lc, n - pos);
        for (u32 i = 0; i < k; i += 1) {
          counts[pos++] = previous;
          total += previous;
        }
        continue;
      }
      // The first entry with the largest log count has no bits of its own: its place is skipped
      // and it later receives what is left of 4096. Later entries with the same log count are read
      // normally.
      if (omitted < 0 && (u32)lc == largest) {
        omitted = (i32)pos;
        pos += 1;
        continue;
      }
      u32 count = (u32)lc;
      if (lc >= 2) {
        // Log counts 0 and 1 stand for themselves; a larger lc gives a count from 1 << (lc - 1) up
        // to (1 << lc) - 1, with low bits dropped when shift is small. For lc = 5 and shift = 6,
        // two bits are read; the value 3 gives (3 << 2) + 16 = 28.
        i32 want = (i32)shift - ((13 - lc) >> 1);
        u32 bits = (u32)Min(Max(want, 0), lc - 1);
        count = (Bits_Read(s, (i32)bits) << (lc - 1 - bits)) + (1u << (lc - 1));
      }
      counts[pos++] = (u16)count;
      total += count;
    }
    if (!s->error_code && omitted < 0) Jxl_Fail(s, JXL_CODE("ansd"));
    if (!s->error_code && total > 4096) Jxl_Fail(s, JXL_CODE("ansd"));
    if (!s->error_code) counts[omitted] = (u16)(4096 - total);
  }
  if (s->error_code) {
    Jxl_Free(counts);
    return s->error_code;
  }
  *frequencies_out = counts;
  return 0;
}

u32 AliasTable_Build(JxlState *s, const u16 *frequencies, u32 log_alpha_size, JxlAliasEntry **table_out) {
  *table_out = 0;
  if (s->error_code) return s->error_code;
  u32 n = 1u << log_alpha_size;
  i32 bucket = 1 << (12 - log_alpha_size);
  JxlAliasEntry *t = (JxlAliasEntry *)Jxl_AllocZero(s, n * sizeof(JxlAliasEntry));
  if (!t) return s->error_code;
  u32 nonzero = 0, single = 0;
  for (u32 i = 0; i < n; i += 1) {
    if (frequencies[i]) {
      nonzero += 1;
      single = i;
    }
  }
  if (nonzero == 1) {
    // Cutoff 0 sends every position to the one symbol, and i * bucket + pos restores the 12-bit
    // slice. With frequency 4096 the decoding step then leaves the state unchanged.
    for (u32 i = 0; i < n; i += 1) t[i] = JxlAliasEntry{0, (i16)(i * bucket), (i16)single};
    *table_out = t;
    return 0;
  }
  // The stacks of overfull and underfull buckets, linked through the offset fields.
  i32 over = -1, under = -1;
  for (u32 i = 0; i < n; i += 1) {
    t[i].cutoff = (i16)frequencies[i];
    if (t[i].cutoff > bucket) {
      t[i].offset = (i16)over;
      over = (i32)i;
    } else if (t[i].cutoff < bucket) {
      t[i].offset = (i16)under;
      under = (i32)i;
    } else {
      t[i].symbol = (i16)i;
      t[i].offset = 0;
    }
  }
  while (over >= 0) {
    i32 o = over;
    i32 u = under;
    if (u < 0) break;  // cannot happen for counts summing to 4096
    // The link must be taken before offset is overwritten with its final value below.
    under = t[u].offset;
    // Bucket o fills the gap in u with the top of its own range. With bucket = 128, o at 300 and u
    // at 100, o drops to 272 and u gets offset 172, so positions 100 to 127 of u map to 272 to 299
    // of o.
    t[o].cutoff = (i16)(t[o].cutoff - (bucket - t[u].cutoff));
    t[u].symbol = (i16)o;
    t[u].offset = (i16)(t[o].cutoff - t[u].cutoff);
    // Having given away too much, o moves to the underfull stack and is itself filled later;
    // otherwise it stays on top while still overfull.
    if (t[o].cutoff < bucket) {
      over = t[o].offset;
      t[o].offset = (i16)under;
      under = o;
    } else if (t[o].cutoff == bucket) {
      over = t[o].offset;
      t[o].offset = 0;
    }
  }
  *table_out = t;
  return 0;
}

// Joins each alias entry with the frequencies of both its symbols. The lower symbol is the slot's
// index, so it is not stored.
void AnsSlots_Fill(const u16 *frequencies, const JxlAliasEntry *alias_table, u32 log_alpha_size, JxlAnsSlot *slots) {
  u32 n = 1u << log_alpha_size;
  for (u32 i = 0; i < n; i += 1) {
    const JxlAliasEntry *e = &alias_table[i];
    // The table's build only lends symbols of the alphabet; the mask keeps a damaged one inside.
    u32 upper = (u32)(u16)e->symbol & (n - 1);
    // A position within a bucket is below 128, so a larger cutoff acts as 255 does.
    slots[i].cutoff = (u8)Min(Max((i32)e->cutoff, 0), 255);
    slots[i].upper_symbol = (u8)upper;
    slots[i].lower_frequency = frequencies[i];
    slots[i].upper_frequency = frequencies[upper];
    slots[i].upper_offset = e->offset;
  }
}

// Zero is returned on error as well as for symbol 0, so s->error_code tells them apart.
// log_bucket_size must be 12 - log_alpha_size of the table.
u32 Ans_DecodeSymbol(JxlState *s, u32 *ans_state, u32 log_bucket_size, const u16 *frequencies,
                     const JxlAliasEntry *alias_table) {
  if (s->error_code) return 0;
  u32 state = *ans_state;
  // State 0 means not yet started: the initial 32 bits are read low half first.
  if (state == 0) {
    state = Bits_Read(s, 16);
    state |= Bits_Read(s, 16) << 16;
    if (s->error_code) return 0;
  }
  u32 i = (state & 4095) >> log_bucket_size;
  u32 pos = state & ((1u << log_bucket_size) - 1);
  const JxlAliasEntry *e = &alias_table[i];
  u32 symbol = i, offset = 0;
  if ((i32)pos >= e->cutoff) {
    symbol = (u32)(u16)e->symbol;
    offset = (u32)(i32)e->offset;  // may be negative: wraps as signed
  }
  // With state >> 12 = 304, frequency 300, pos 110 and offset 172, the new state is 300 * 304 +
  // 282 = 91482, and no bits are read.
  state = frequencies[symbol] * (state >> 12) + pos + offset;
  // A state that came in at 65536 or more is still at least 16 here for a non-zero frequency, so
  // one 16-bit read lifts it back over 65536.
  if (state < 65536) state = (state << 16) | Bits_Read(s, 16);
  *ans_state = state;
  return symbol;
}
