// JPEG XL ANS distributions (4096 total frequency), their alias tables and symbol decoding.
#pragma once

#include "tw_protocols/jxl/jxl_decoder.h"

struct JxlAliasEntry {
  i16 cutoff;
  i16 offset;
  i16 symbol;
};

// One alias bucket with both halves resolved, so a symbol costs one table read: below the
// cutoff the bucket's own symbol, at or above it the symbol it lends to; each packed as
// frequency << 16 | symbol, with the state offset of the upper half.
struct JxlAnsSlot {
  i32 cutoff;
  u32 lower;
  u32 upper;
  i32 upper_offset;
};

// *frequencies_out: 2^log_alpha_size counts summing to 4096 (a Jxl_Alloc block).
u32 AnsDistribution_Read(JxlState *s, u32 log_alpha_size, u16 **frequencies_out);
u32 AliasTable_Build(JxlState *s, const u16 *frequencies, u32 log_alpha_size, JxlAliasEntry **table_out);
// The 2^log_alpha_size slots of one distribution from its frequencies and alias table.
void AnsSlots_Fill(const u16 *frequencies, const JxlAliasEntry *alias_table, u32 log_alpha_size, JxlAnsSlot *slots);
u32 Ans_DecodeSymbol(JxlState *s, u32 *ans_state, u32 log_bucket_size, const u16 *frequencies,
                     const JxlAliasEntry *alias_table);
