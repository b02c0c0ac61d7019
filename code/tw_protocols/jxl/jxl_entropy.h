// JPEG XL entropy-coded streams: the stream header (LZ77 parameters, context map, per-cluster
// hybrid-integer configurations, prefix codes or ANS distributions) and the reader that decodes
// one integer at a time with LZ77 copies.
#pragma once

#include "tw_protocols/jxl/jxl_ans.h"
#include "tw_protocols/jxl/jxl_decoder.h"

struct JxlHybridUintConfig {
  u8 split_exponent;
  u8 msb_in_token;
  u8 lsb_in_token;
  u32 max_token;
};

struct JxlCluster {
  JxlHybridUintConfig config;
  u16 *frequencies;
  JxlAliasEntry *alias_table;
  u32 alphabet_size;
  u16 fast_bits;
  u16 max_length;
  u32 *lookup_table;
};

struct JxlEntropyCode {
  i32 num_dist;
  u32 lz77_enabled;
  u32 use_prefix_code;
  u32 min_symbol;
  u32 min_length;
  u32 log_alpha_size;
  i32 num_clusters;
  u8 *context_map;
  JxlHybridUintConfig lz77_length_config;
  JxlCluster *clusters;
};

#define JXL_LZ77_WINDOW (1u << 20)

struct JxlEntropyReader {
  const JxlEntropyCode *code;
  u32 copies_left;
  u32 copy_pos;
  u32 num_decoded;
  u32 *window;
  u32 ans_state;
};

extern const u8 jxl_special_distances[120];
extern const u8 jxl_code_length_code[6][2];
extern const u8 jxl_code_length_order[18];
extern const u8 jxl_log_count_code[14][2];

u32 HybridUintConfig_Read(JxlState *s, u32 log_alpha_size, JxlHybridUintConfig *config);
u32 HybridUint_Decode(JxlState *s, u32 token, const JxlHybridUintConfig *config);
// A negative num_dist asks for -num_dist distributions with LZ77 forbidden.
u32 EntropyCode_Read(JxlState *s, i32 num_dist, JxlEntropyCode *code);
u32 ContextMap_Read(JxlState *s, i32 num_dist, i32 max_clusters, i32 *num_clusters_out, u8 **context_map_out);
u32 EntropyReader_DecodeInt(JxlState *s, u32 ctx, u32 dist_multiplier, JxlEntropyReader *reader);
u32 EntropyReader_Finish(JxlState *s, JxlEntropyReader *reader);
void EntropyCode_Free(JxlEntropyCode *code);
