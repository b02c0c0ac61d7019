// JPEG XL entropy-coded streams: the stream header (LZ77 parameters, context map, per-cluster
// hybrid-integer configurations, prefix codes or ANS distributions) and the reader that decodes
// one integer at a time with LZ77 copies, and a reader held in registers for hot loops.
#pragma once

#include <string.h>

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
  // ANS: the slots of every cluster, 2^log_alpha_size a cluster, in one block so a symbol's slot
  // is one read past the context map.
  JxlAnsSlot *ans_slots;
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

////////////////////////////////
// Reading integers in a hot loop

// A reader of a stream without LZ77 whose bit buffer and ANS state live in locals of the loop,
// so they stay in registers across the stores of decoded values. While at least 8 input bytes
// remain it refills 64 bits at a time; otherwise, and for a first ANS state, it hands over to
// EntropyReader_DecodeInt, which gives the same integers and the same failures. Bits above
// `count` may hold the next input bits after a refill; FastReader_Store clears them.
struct JxlFastReader {
  u64 buffer;
  i32 count;
  b32 failed;  // an error is stored in the state
  u32 slow_value;
  u8 *cursor;
  u8 *end;
  u32 ans_state;
  u32 log_bucket;  // ANS: 12 - log_alpha_size
  const u8 *context_map;
  const JxlCluster *clusters;
  const JxlAnsSlot *ans_slots;
  u32 log_alpha_size;
  JxlState *s;
  JxlEntropyReader *reader;
};

// Bits one integer may take: a 16-bit ANS renormalisation (or a prefix code of at most 15 bits)
// and at most 29 raw bits of a hybrid integer below max_token.
#define JXL_FAST_INT_BITS 45

// The reader and the bit state are passed by value, so a loop's reader is never addressed and
// its fields stay in registers.
JxlFastReader FastReader_Begin(JxlState *s, JxlEntropyReader *reader);
// Writes the bit position and ANS state back into the state and the reader.
void FastReader_Store(JxlFastReader f);
// The generic decode of one integer between a store and a reload, into f.slow_value.
JxlFastReader FastReader_DecodeSlow(JxlFastReader f, u32 ctx);
// As HybridUint_Decode for a token past max_token: "iovf".
JxlFastReader FastReader_FailOverflow(JxlFastReader f);

static inline void FastReader_Consume(JxlFastReader *f, u32 bits) {
  f->buffer >>= bits;
  f->count -= (i32)bits;
}

template <b32 kPrefix>
static inline u32 FastReader_Token(JxlFastReader *f, u32 cluster, const JxlCluster *c) {
  if (kPrefix) {
    i32 e = (i32)c->lookup_table[f->buffer & ((1ull << c->fast_bits) - 1)];
    if (__builtin_expect(e < 0 && c->fast_bits < c->max_length, 0)) {
      FastReader_Consume(f, c->fast_bits);
      for (u32 at = (u32)-e;; at += 1) {
        u32 entry = c->lookup_table[at];
        u32 n = entry & 15;
        if ((f->buffer & ((1ull << n) - 1)) == ((entry >> 4) & 0xFFF)) {
          e = (i32)entry;
          break;
        }
      }
    }
    FastReader_Consume(f, (u32)e & 15);
    return (u32)e >> 16;
  }
  u32 state = f->ans_state;
  u32 pos = state & ((1u << f->log_bucket) - 1);
  u32 bucket = (state & 4095) >> f->log_bucket;
  const JxlAnsSlot *slot = &f->ans_slots[(cluster << f->log_alpha_size) | bucket];
  b32 upper = (i32)pos >= (i32)slot->cutoff;
  u32 symbol = upper ? slot->upper_symbol : bucket;
  u32 frequency = upper ? slot->upper_frequency : slot->lower_frequency;
  u32 offset = upper ? (u32)(i32)slot->upper_offset : 0;
  state = frequency * (state >> 12) + pos + offset;
  b32 renormalise = state < 65536;
  u32 shift = renormalise ? 16 : 0;
  state = renormalise ? (state << 16) | (u32)(f->buffer & 0xFFFF) : state;
  FastReader_Consume(f, shift);
  f->ans_state = state;
  return symbol;
}

// One integer of context ctx (ctx below the code's distribution count).
template <b32 kPrefix>
static inline u32 FastReader_DecodeInt(JxlFastReader *f, u32 ctx) {
  if (f->count < JXL_FAST_INT_BITS) {
    if (__builtin_expect(f->end - f->cursor < 8, 0)) {
      *f = FastReader_DecodeSlow(*f, ctx);
      return f->slow_value;
    }
    u64 word;
    memcpy(&word, f->cursor, 8);
    f->buffer |= word << f->count;
    f->cursor += (63 - f->count) >> 3;
    f->count |= 56;
  }
  if (!kPrefix && __builtin_expect(f->ans_state == 0, 0)) {
    *f = FastReader_DecodeSlow(*f, ctx);
    return f->slow_value;
  }
  u32 cluster = f->context_map[ctx];
  const JxlCluster *c = &f->clusters[cluster];
  u32 token = FastReader_Token<kPrefix>(f, cluster, c);
  u32 split_exponent = c->config.split_exponent;
  if (token < (1u << split_exponent)) return token;
  if (__builtin_expect(token > c->config.max_token, 0)) {
    *f = FastReader_FailOverflow(*f);
    return 0;
  }
  u32 msb = c->config.msb_in_token, lsb = c->config.lsb_in_token, in_token = msb + lsb;
  u32 n = split_exponent - in_token + ((token - (1u << split_exponent)) >> in_token);
  u32 low = (u32)(f->buffer & ((1ull << n) - 1));
  FastReader_Consume(f, n);
  u32 high = ((token >> lsb) & ((1u << msb) - 1)) | (1u << msb);
  return (((high << n) | low) << lsb) | (token & ((1u << lsb) - 1));
}
