// JPEG XL entropy-coded streams: hybrid integers, the stream header with its context map, and
// integer decoding with LZ77 copies and the end-of-stream check.
#include "tw_protocols/jxl/jxl_entropy.h"

#include <string.h>

#include "tw_protocols/jxl/jxl_bits.h"
#include "tw_protocols/jxl/jxl_prefix.h"

// Turns the bit stream into integers. EntropyCode_Read parses a stream header into clusters, each
// with a hybrid-integer configuration and either prefix or ANS tables; a context reaches its
// cluster through the context map. That map may itself be a nested stream, so EntropyCode_Read and
// ContextMap_Read call each other. EntropyReader_DecodeInt picks the cluster of a context, reads a
// token, widens it with raw bits and expands LZ77 copies from a window, and EntropyReader_Finish
// checks the final ANS state and frees that window. The FastReader functions move the bit position
// and ANS state between the shared state and a copy held by value.
#define JXL_NO_LZ77 0x7FFFFFFFu

u32 HybridUintConfig_Read(JxlState *s, u32 log_alpha_size, JxlHybridUintConfig *config) {
  memset(config, 0, sizeof(*config));
  u32 split = Bits_ReadBounded(s, log_alpha_size);
  u32 msb = 0, lsb = 0;
  if (split != log_alpha_size) {
    msb = Bits_ReadBounded(s, split);
    lsb = Bits_ReadBounded(s, split - msb);
  }
  if (s->error_code) return s->error_code;
  config->split_exponent = (u8)split;
  config->msb_in_token = (u8)msb;
  config->lsb_in_token = (u8)lsb;
  // Keeps decoded values below 2^30. With split 4, msb 2 and lsb 0 the limit is (26 << 2) + 16 - 1
  // = 119; token 119 then reads 27 raw bits under the three-bit prefix 7.
  config->max_token = ((30 - split) << (msb + lsb)) + (1u << split) - 1;
  return 0;
}

// Tokens below the split are the value itself; larger ones carry the top and bottom bits and say
// how many raw bits go between. With split 4, msb 2 and lsb 0, token 17 reads n = 2 bits under the
// prefix 5 and yields 20 to 23.
u32 HybridUint_Decode(JxlState *s, u32 token, const JxlHybridUintConfig *c) {
  u32 split = 1u << c->split_exponent;
  if (token < split) return token;
  if (token > c->max_token) {
    Jxl_Fail(s, JXL_CODE("iovf"));
    // The clamp keeps the bit count and the shifts below in range after the failure. The value
    // returned means nothing then, so callers test error_code.
    token = c->max_token;
  }
  u32 in_token = c->msb_in_token + c->lsb_in_token;
  u32 n = c->split_exponent - in_token + ((token - split) >> in_token);
  u32 low = Bits_Read(s, (i32)n);
  u32 high = ((token >> c->lsb_in_token) & ((1u << c->msb_in_token) - 1)) | (1u << c->msb_in_token);
  return (((high << n) | low) << c->lsb_in_token) | (token & ((1u << c->lsb_in_token) - 1));
}

// Gives each of num_dist contexts a cluster number below 256. On success the caller owns the map;
// on failure it is freed and the outputs stay zero. A single context reads no bits and maps to
// cluster 0.
u32 ContextMap_Read(JxlState *s, i32 num_dist, i32 max_clusters, i32 *num_clusters_out, u8 **map_out) {
  *num_clusters_out = 0;
  *map_out = 0;
  if (s->error_code) return s->error_code;
  u8 *map = (u8 *)Jxl_AllocZero(s, (u64)num_dist);
  if (!map) return s->error_code;
  u32 bound = (u32)Min(num_dist, max_clusters);
  if (num_dist > 1) {
    if (Bits_Read(s, 1)) {
      u32 bits = Bits_Read(s, 2);
      for (i32 i = 0; i < num_dist && !s->error_code; i += 1) {
        u32 v = Bits_Read(s, (i32)bits);
        if (v >= bound) Jxl_Fail(s, JXL_CODE("clst"));
        map[i] = (u8)v;
      }
    } else {
      u32 use_mtf = Bits_Read(s, 1);
      JxlEntropyCode nested = {};
      // LZ77 in the nested stream only for maps of three or more entries.
      EntropyCode_Read(s, num_dist <= 2 ? -1 : 1, &nested);
      JxlEntropyReader reader = {};
      reader.code = &nested;
      for (i32 i = 0; i < num_dist && !s->error_code; i += 1) {
        u32 v = EntropyReader_DecodeInt(s, 0, 0, &reader);
        if (!s->error_code && v >= bound) Jxl_Fail(s, JXL_CODE("clst"));
        map[i] = (u8)v;
      }
      // Finish looks at the nested code through reader.code, so it has to run before that code is
      // freed.
      EntropyReader_Finish(s, &reader);
      EntropyCode_Free(&nested);
      // Undoes move-to-front coding: each index picks a value from the list, which then moves to
      // the front. Indices 1, 1, 0 become clusters 1, 0, 0. An index below bound only reorders the
      // first bound entries, so the values stay below bound too.
      if (use_mtf && !s->error_code) {
        u8 mtf[256];
        for (u32 i = 0; i < 256; i += 1) mtf[i] = (u8)i;
        for (i32 i = 0; i < num_dist; i += 1) {
          u8 index = map[i];
          u8 value = mtf[index];
          memmove(mtf + 1, mtf, index);
          mtf[0] = value;
          map[i] = value;
        }
      }
    }
  }
  if (s->error_code) {
    Jxl_Free(map);
    return s->error_code;
  }
  // Cluster numbers must run from 0 without a gap, because their count sizes the cluster array. A
  // map of 0, 2 stops the count at 1 and fails on 2, while 0, 2, 1 gives three clusters.
  b32 present[256] = {};
  for (i32 i = 0; i < num_dist; i += 1) present[map[i]] = 1;
  i32 clusters = 0;
  while (clusters < 256 && present[clusters]) clusters += 1;
  for (i32 i = clusters; i < 256; i += 1) {
    if (present[i]) {
      Jxl_Free(map);
      return Jxl_Fail(s, JXL_CODE("clst"));
    }
  }
  *num_clusters_out = clusters;
  *map_out = map;
  return 0;
}

// Also serves a half-read code: EntropyCode_Read starts from zeroed memory and calls this when a
// later step fails.
void EntropyCode_Free(JxlEntropyCode *code) {
  if (code->clusters) {
    for (i32 i = 0; i < code->num_clusters; i += 1) {
      JxlCluster *c = &code->clusters[i];
      Jxl_FreeNull(c->frequencies);
      Jxl_FreeNull(c->alias_table);
      Jxl_FreeNull(c->lookup_table);
    }
  }
  Jxl_FreeNull(code->clusters);
  Jxl_FreeNull(code->context_map);
  Jxl_FreeNull(code->ans_slots);
}

// On failure nothing stays allocated: the early returns come before this function owns memory, and
// the end frees the rest. Toc_Read relies on this and returns without freeing.
u32 EntropyCode_Read(JxlState *s, i32 num_dist, JxlEntropyCode *code) {
  memset(code, 0, sizeof(*code));
  if (s->error_code) return s->error_code;
  i32 d = num_dist < 0 ? -num_dist : num_dist;
  code->lz77_enabled = Bits_Read(s, 1);
  code->min_symbol = JXL_NO_LZ77;
  code->min_length = JXL_NO_LZ77;
  if (s->error_code) return s->error_code;
  if (code->lz77_enabled) {
    if (num_dist <= 0) return Jxl_Fail(s, JXL_CODE("lz77"));
    code->min_symbol = Bits_ReadU32(s, 224, 0, 512, 0, 4096, 0, 8, 15);
    code->min_length = Bits_ReadU32(s, 3, 0, 4, 0, 5, 2, 9, 8);
    if (HybridUintConfig_Read(s, 8, &code->lz77_length_config)) return s->error_code;
    // The added distribution codes the copy distances. It is the last context, and num_dist below
    // counts it.
    d += 1;
  }
  if (ContextMap_Read(s, d, 256, &code->num_clusters, &code->context_map)) return s->error_code;
  code->clusters = (JxlCluster *)Jxl_AllocZero(s, (u64)code->num_clusters * sizeof(JxlCluster));
  if (code->clusters) {
    code->use_prefix_code = Bits_Read(s, 1);
    if (code->use_prefix_code) {
      code->log_alpha_size = 15;
      for (i32 i = 0; i < code->num_clusters && !s->error_code; i += 1) {
        HybridUintConfig_Read(s, 15, &code->clusters[i].config);
      }
      for (i32 i = 0; i < code->num_clusters && !s->error_code; i += 1) {
        u32 size = 1;
        if (Bits_Read(s, 1)) {
          u32 n = Bits_Read(s, 4);
          // Size 1 costs one bit. With n = 3 and extra bits 5 the size is 1 + 8 + 5 = 14; n = 15
          // gives at least 32769 and is refused below.
          size = 1 + (1u << n) + Bits_Read(s, (i32)n);
        }
        if (!s->error_code && size > 32768) Jxl_Fail(s, JXL_CODE("hufd"));
        code->clusters[i].alphabet_size = size;
      }
      for (i32 i = 0; i < code->num_clusters && !s->error_code; i += 1) {
        JxlCluster *c = &code->clusters[i];
        PrefixCode_Read(s, c->alphabet_size, &c->fast_bits, &c->max_length, &c->lookup_table);
      }
    } else {
      // The ANS alphabet has 32 to 256 symbols, which also sets the number of slots per cluster.
      code->log_alpha_size = 5 + Bits_Read(s, 2);
      for (i32 i = 0; i < code->num_clusters && !s->error_code; i += 1) {
        HybridUintConfig_Read(s, code->log_alpha_size, &code->clusters[i].config);
      }
      for (i32 i = 0; i < code->num_clusters && !s->error_code; i += 1) {
        JxlCluster *c = &code->clusters[i];
        if (!AnsDistribution_Read(s, code->log_alpha_size, &c->frequencies)) {
          AliasTable_Build(s, c->frequencies, code->log_alpha_size, &c->alias_table);
        }
      }
      u64 per_cluster = (u64)1 << code->log_alpha_size;
      if (!s->error_code) {
        code->ans_slots = (JxlAnsSlot *)Jxl_Alloc(s, (u64)code->num_clusters * per_cluster * sizeof(JxlAnsSlot));
      }
      for (i32 i = 0; i < code->num_clusters && !s->error_code; i += 1) {
        const JxlCluster *c = &code->clusters[i];
        // Cluster i starts at slot i << log_alpha_size, the index FastReader_Token forms. With
        // log_alpha_size 5, cluster 2 starts at slot 64.
        AnsSlots_Fill(c->frequencies, c->alias_table, code->log_alpha_size, code->ans_slots + (u64)i * per_cluster);
      }
    }
  }
  code->num_dist = d;
  if (s->error_code) {
    EntropyCode_Free(code);
    return s->error_code;
  }
  return 0;
}

// The caller must have checked that ctx is below num_dist; the map is indexed without a test.
static u32 Entropy_ReadToken(JxlState *s, const JxlEntropyCode *code, u32 ctx, JxlEntropyReader *reader) {
  const JxlCluster *c = &code->clusters[code->context_map[ctx]];
  if (code->use_prefix_code) return PrefixCode_DecodeSymbol(s, c->fast_bits, c->max_length, c->lookup_table);
  return Ans_DecodeSymbol(s, &reader->ans_state, 12 - code->log_alpha_size, c->frequencies, c->alias_table);
}

// The 4 MiB window is allocated at its first use, so streams without LZ77 never pay for it. The
// zeroed flag matters only on that first call.
static u32 *Entropy_Window(JxlState *s, JxlEntropyReader *reader, b32 zeroed) {
  if (!reader->window) {
    u64 size = (u64)JXL_LZ77_WINDOW * sizeof(u32);
    reader->window = (u32 *)(zeroed ? Jxl_AllocZero(s, size) : Jxl_Alloc(s, size));
  }
  return reader->window;
}

u32 EntropyReader_DecodeInt(JxlState *s, u32 ctx, u32 dist_multiplier, JxlEntropyReader *reader) {
  if (s->error_code) return 0;
  const JxlEntropyCode *code = reader->code;
  const u32 mask = JXL_LZ77_WINDOW - 1;
  // A pending copy is served before any bits are read, whatever ctx is. Values move one at a time
  // and are written back as history, so a copy may overlap itself: after 5, 7 a distance of 2 and
  // a length of 3 give 5, 7, 5.
  if (reader->copies_left > 0) {
    reader->copies_left -= 1;
    u32 value = reader->window[reader->copy_pos & mask];
    reader->window[reader->num_decoded & mask] = value;
    reader->copy_pos += 1;
    reader->num_decoded += 1;
    return value;
  }
  if (ctx >= (u32)code->num_dist) {
    Jxl_Fail(s, JXL_CODE("clst"));
    return 0;
  }
  u32 token = Entropy_ReadToken(s, code, ctx, reader);
  if (s->error_code) return 0;
  const JxlCluster *c = &code->clusters[code->context_map[ctx]];
  // Without LZ77 min_symbol is the largest i32, so the signed comparison sends each token down the
  // plain path.
  if ((i32)token < (i32)code->min_symbol) {
    u32 value = HybridUint_Decode(s, token, &c->config);
    if (s->error_code) return 0;
    if (code->lz77_enabled) {
      if (!Entropy_Window(s, reader, 0)) return 0;
      reader->window[reader->num_decoded & mask] = value;
      reader->num_decoded += 1;
    }
    return value;
  }
  // The bits of the length come before the distance token, so these reads cannot be swapped.
  u32 length = HybridUint_Decode(s, token - code->min_symbol, &code->lz77_length_config) + code->min_length;
  u32 dist_ctx = (u32)code->num_dist - 1;
  u32 dist_token = Entropy_ReadToken(s, code, dist_ctx, reader);
  u32 d = HybridUint_Decode(s, dist_token, &code->clusters[code->context_map[dist_ctx]].config);
  if (s->error_code) return 0;
  u64 distance;
  if (dist_multiplier == 0) {
    distance = (u64)d + 1;
  } else if (d < 120) {
    // A table byte holds dx + 7 in its high four bits and dy in its low four. A byte of 0x81 would
    // mean dx 1, dy 1, which is distance 101 for a multiplier of 100. Results below 1 become 1.
    i64 dx = (i64)(jxl_special_distances[d] >> 4) - 7;
    i64 dy = jxl_special_distances[d] & 15;
    i64 v = dx + dy * (i64)dist_multiplier;
    distance = v < 1 ? 1 : (u64)v;
  } else {
    // Codes past the table continue as plain distances: 120 means 1.
    distance = (u64)d - 119;
  }
  distance = Min(distance, (u64)reader->num_decoded);
  distance = Min(distance, (u64)JXL_LZ77_WINDOW);
  // Nothing decoded yet: the copy reads zeros from a cleared window.
  if (!Entropy_Window(s, reader, distance == 0)) return 0;
  reader->copy_pos = reader->num_decoded - (u32)distance;
  reader->copies_left = length;
  // Recurses once at most: min_length is at least 3, so the inner call finds copies_left above
  // zero and takes the copy path.
  return EntropyReader_DecodeInt(s, ctx, dist_multiplier, reader);
}

// Call this even after an error, since it releases the window. ANS state 0 means no symbol was
// read; the initial state is then still in the input and must be 0x130000, read as the halves 0
// and 0x13.
u32 EntropyReader_Finish(JxlState *s, JxlEntropyReader *reader) {
  if (!s->error_code && reader->code && !reader->code->use_prefix_code) {
    if (reader->ans_state == 0) {
      u32 low = Bits_Read(s, 16);
      u32 high = Bits_Read(s, 16);
      if (!s->error_code && (low != 0 || high != 0x13)) Jxl_Fail(s, JXL_CODE("ans?"));
    } else if (reader->ans_state != 0x130000) {
      Jxl_Fail(s, JXL_CODE("ans?"));
    }
  }
  Jxl_FreeNull(reader->window);
  return s->error_code;
}

// Until FastReader_Store runs, the bit position in the state is stale, so nothing else may read
// from it.
JxlFastReader FastReader_Begin(JxlState *s, JxlEntropyReader *reader) {
  const JxlEntropyCode *code = reader->code;
  JxlFastReader f = {};
  f.s = s;
  f.reader = reader;
  f.context_map = code->context_map;
  f.clusters = code->clusters;
  f.ans_slots = code->ans_slots;
  f.log_alpha_size = code->log_alpha_size;
  f.log_bucket = 12 - code->log_alpha_size;
  f.buffer = s->bit_buffer;
  f.count = s->bit_count;
  f.cursor = s->cursor;
  f.end = s->end;
  f.ans_state = reader->ans_state;
  f.failed = s->error_code != 0;
  return f;
}

void FastReader_Store(JxlFastReader f) {
  JxlState *s = f.s;
  // A shift by 64 is undefined, so a full buffer is stored without the mask.
  s->bit_buffer = f.count < 64 ? f.buffer & ((1ull << f.count) - 1) : f.buffer;
  s->bit_count = f.count;
  s->cursor = f.cursor;
  s->end = f.end;
  f.reader->ans_state = f.ans_state;
}

JxlFastReader FastReader_DecodeSlow(JxlFastReader f, u32 ctx) {
  FastReader_Store(f);
  u32 value = EntropyReader_DecodeInt(f.s, ctx, 0, f.reader);
  JxlFastReader next = FastReader_Begin(f.s, f.reader);
  // Begin clears the whole struct, so the value is set after the reload.
  next.slow_value = value;
  return next;
}

JxlFastReader FastReader_FailOverflow(JxlFastReader f) {
  FastReader_Store(f);
  Jxl_Fail(f.s, JXL_CODE("iovf"));
  // There is no reload on this path to pick up the error, so the flag is set by hand.
  f.failed = 1;
  return f;
}
