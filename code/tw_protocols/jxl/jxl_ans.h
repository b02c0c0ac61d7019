// JPEG XL ANS distributions (4096 total frequency), their alias tables and symbol decoding.
#pragma once

#include "tw_protocols/jxl/jxl_decoder.h"

struct JxlAliasEntry {
  i16 cutoff;
  i16 offset;
  i16 symbol;
};

// One alias bucket with both halves resolved, so a symbol costs one 8-byte read: below the
// cutoff the bucket's own symbol and frequency, at or above it the symbol it lends to, that
// symbol's frequency and the state offset.
struct JxlAnsSlot {
  u8 cutoff;
  u8 upper_symbol;
  u16 lower_frequency;
  u16 upper_frequency;
  i16 upper_offset;
};

// *frequencies_out: 2^log_alpha_size counts summing to 4096 (a Jxl_Alloc block).
u32 AnsDistribution_Read(JxlState *s, u32 log_alpha_size, u16 **frequencies_out);
u32 AliasTable_Build(JxlState *s, const u16 *frequencies, u32 log_alpha_size, JxlAliasEntry **table_out);
// The 2^log_alpha_size slots of one distribution from its frequencies and alias table.
void AnsSlots_Fill(const u16 *frequencies, const JxlAliasEntry *alias_table, u32 log_alpha_size, JxlAnsSlot *slots);
u32 Ans_DecodeSymbol(JxlState *s, u32 *ans_state, u32 log_bucket_size, const u16 *frequencies,
                     const JxlAliasEntry *alias_table);
