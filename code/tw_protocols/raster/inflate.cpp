// zlib / DEFLATE decoding into one flat output buffer: the stage machine that can stop at the
// end of any input piece, the table builder, the block decoder with its fast inner loop, and
// the Adler-32 sums kept up to date while the output is still in cache.
#include "tw_protocols/raster/inflate.h"

#include <immintrin.h>

#include "tw_base/byte_reader.h"

////////////////////////////////
// RFC 1951 tables (section 3.2.5 and 3.2.7)

static const u16 inflate_length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const u8 inflate_length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const u16 inflate_dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                          193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const u8 inflate_dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static const u8 inflate_clen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The longest run of bytes over which the Adler sums cannot overflow 32 bits (RFC 1950).
#define ADLER_BLOCK 5552
#define ADLER_MOD 65521

// Up to six literals from two lookups (each lookup's store writes four bytes), one more in the
// match's entry, and a match of up to 258 bytes whose block copy runs up to 31 bytes past it.
#define INFLATE_FAST_OUT_ROOM (16 + 258 + 32)
// The fast loop loads 8 input bytes at a time, up to twice per iteration.
#define INFLATE_FAST_IN_ROOM 16

////////////////////////////////
// Adler-32

static void Adler32Scalar(u32 *a, u32 *b, const u8 *p, u64 n) {
  u32 s1 = *a, s2 = *b;
  for (u64 i = 0; i < n; i++) {
    s1 += p[i];
    s2 += s1;
  }
  *a = s1;
  *b = s2;
}

void Adler32_Accumulate(u32 *a, u32 *b, const u8 *bytes, u64 size) {
  u32 s1 = *a, s2 = *b;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                           13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  while (size > 0) {
    u64 chunk = Min(size, (u64)ADLER_BLOCK);
    u64 blocks = chunk / 32;
    if (blocks > 0) {
      // Per 32-byte block: s2 gains 32 * s1 (s1 before the block) plus the bytes weighted
      // 32..1, s1 gains their sum. The lanes keep partial sums that add up to the same.
      __m256i v_s1 = zero, v_s1_blocks = zero, v_s2 = zero;
      const u8 *p = bytes;
      for (u64 i = 0; i < blocks; i++, p += 32) {
        __m256i v = _mm256_loadu_si256((const __m256i *)p);
        v_s1_blocks = _mm256_add_epi32(v_s1_blocks, v_s1);
        v_s1 = _mm256_add_epi32(v_s1, _mm256_sad_epu8(v, zero));
        v_s2 = _mm256_add_epi32(v_s2, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
      }
      v_s2 = _mm256_add_epi32(v_s2, _mm256_slli_epi32(v_s1_blocks, 5));
      alignas(32) u32 l1[8], l2[8];
      _mm256_store_si256((__m256i *)l1, v_s1);
      _mm256_store_si256((__m256i *)l2, v_s2);
      u32 sum1 = 0, sum2 = 0;
      for (int i = 0; i < 8; i++) {
        sum1 += l1[i];
        sum2 += l2[i];
      }
      s2 += s1 * (u32)(blocks * 32) + sum2;
      s1 += sum1;
    }
    Adler32Scalar(&s1, &s2, bytes + blocks * 32, chunk - blocks * 32);
    s1 %= ADLER_MOD;
    s2 %= ADLER_MOD;
    bytes += chunk;
    size -= chunk;
  }
  *a = s1;
  *b = s2;
}

// Sums the whole 5552-byte blocks between the Adler position and `output_pos`.
static inline void InflateAdlerCatchUp(InflateState *s, u64 output_pos) {
  u64 pending = output_pos - s->adler_pos;
  if (!s->check_trailer || pending < ADLER_BLOCK) return;
  u64 whole = pending - pending % ADLER_BLOCK;
  Adler32_Accumulate(&s->adler_a, &s->adler_b, s->output_base + s->adler_pos, whole);
  s->adler_pos += whole;
}

void Adler32_Update(InflateState *state) {
  if (!state->check_trailer) return;
  Adler32_Accumulate(&state->adler_a, &state->adler_b, state->output_base + state->adler_pos,
                     state->output_pos - state->adler_pos);
  state->adler_pos = state->output_pos;
}

////////////////////////////////
// Tables

// The canonical code of the k-th symbol of length `len`, bit-reversed as it sits in the buffer.
static inline u32 InflateReversedCode(const InflateHuffman *t, u32 len, u32 k) {
  u32 code = t->first_code[len] + k, reversed = 0;
  for (u32 bit = 0; bit < len; bit++) reversed |= ((code >> bit) & 1) << (len - 1 - bit);
  return reversed;
}

b32 Inflate_BuildTable(InflateHuffman *table, const u8 *lengths, u32 count) {
  MemoryZero(table->count, sizeof(table->count));
  for (u32 i = 0; i < count; i++) {
    if (lengths[i] > 15) return 0;
    table->count[lengths[i]]++;
  }
  i32 left = 1;
  for (u32 len = 1; len <= 15; len++) {
    left *= 2;
    if ((i32)table->count[len] > left) return 0;
    left -= table->count[len];
  }
  table->first_code[0] = table->first_index[0] = 0;
  table->first_code[1] = table->first_index[1] = 0;
  for (u32 len = 2; len <= 15; len++) {
    table->first_code[len] = (u16)((table->first_code[len - 1] + table->count[len - 1]) * 2);
    table->first_index[len] = (u16)(table->first_index[len - 1] + table->count[len - 1]);
  }
  u16 next_index[16];
  MemoryCopy(next_index, table->first_index, sizeof(next_index));
  for (u32 sym = 0; sym < count; sym++) {
    u32 len = lengths[sym];
    if (len) table->symbols[next_index[len]++] = (u16)sym;
  }
  memset(table->fast, 0xFF, sizeof(table->fast));
  for (u32 len = 1; len <= INFLATE_DECODE_BITS; len++) {
    for (u32 k = 0; k < table->count[len]; k++) {
      u32 reversed = InflateReversedCode(table, len, k);
      u16 entry = (u16)((len << 12) | table->symbols[table->first_index[len] + k]);
      for (u32 index = reversed; index < (1u << INFLATE_DECODE_BITS); index += 1u << len) table->fast[index] = entry;
    }
  }
  return 1;
}

// The codes of at most INFLATE_FAST_BITS bits of a table, shortest first, with their bits
// reversed as they sit in the buffer.
struct InflateShortCodes {
  u32 count;
  u16 symbol[288];
  u8 length[288];
  u16 reversed[288];
};

static void InflateListShortCodes(const InflateHuffman *t, InflateShortCodes *list) {
  list->count = 0;
  for (u32 len = 1; len <= INFLATE_FAST_BITS; len++) {
    for (u32 k = 0; k < t->count[len]; k++) {
      list->symbol[list->count] = t->symbols[t->first_index[len] + k];
      list->length[list->count] = (u8)len;
      list->reversed[list->count] = (u16)InflateReversedCode(t, len, k);
      list->count++;
    }
  }
}

// Sets the entry of every index whose low `bits` bits are `low`.
static inline void InflateFillEntries(u32 *entries, u32 low, u32 bits, u32 entry) {
  for (u32 i = low; i < (1u << INFLATE_FAST_BITS); i += 1u << bits) entries[i] = entry;
}

// The one-entry matches of a length code (`symbol`) that ends `at` bits into the looked-up
// bits, whose index bits so far are `low`, after `literal_count` literals: one per value of its
// extra bits and distance code that fit in the rest.
static void InflateFillMatches(u32 *entries, const InflateShortCodes *dist, u32 symbol, u32 low, u32 at, u32 literal,
                               u32 literal_count) {
  u32 extra = inflate_length_extra[symbol - 257];
  u32 length_bits = at + extra;
  if (length_bits >= INFLATE_FAST_BITS) return;
  for (u32 v = 0; v < (1u << extra); v++) {
    u32 length = inflate_length_base[symbol - 257] + v;
    u32 prefix = low | (v << at);
    for (u32 d = 0; d < dist->count && length_bits + dist->length[d] <= INFLATE_FAST_BITS; d++) {
      u32 distance_symbol = dist->symbol[d];
      if (distance_symbol >= 30) continue;
      u32 bits = length_bits + dist->length[d];
      InflateFillEntries(entries, prefix | ((u32)dist->reversed[d] << length_bits), bits,
                         INFLATE_ENTRY_MATCH | (length << 22) | (distance_symbol << 17) | (literal << 8) |
                             (literal_count << 16) | (bits + inflate_dist_extra[distance_symbol]));
    }
  }
}

// The fast loop's literal/length entries from the tables just built, code by code: a code of
// `len` bits owns the indices whose low bits are its reversed code, and within them each code
// that can follow it in the bits left owns those whose next bits are its code. A literal's
// indices hold the literal alone, or with one or two more, or with a whole match after it; a
// length code's hold its length entry or a whole match. Indices of longer codes, and of none,
// stay 0.
static void InflateBuildLiteralEntries(InflateState *s) {
  InflateShortCodes lit, dist;
  InflateListShortCodes(&s->lit_table, &lit);
  InflateListShortCodes(&s->dist_table, &dist);
  u32 *entries = s->lit_entries;
  MemoryZero(entries, sizeof(s->lit_entries));
  for (u32 c = 0; c < lit.count; c++) {
    u32 symbol = lit.symbol[c], len = lit.length[c], low = lit.reversed[c];
    if (symbol < 256) {
      InflateFillEntries(entries, low, len, (symbol << 8) | len | (1u << 6));
      for (u32 c2 = 0; c2 < lit.count && len + lit.length[c2] <= INFLATE_FAST_BITS; c2++) {
        u32 second = lit.symbol[c2], bits = len + lit.length[c2];
        u32 both = low | ((u32)lit.reversed[c2] << len);
        if (second < 256) {
          InflateFillEntries(entries, both, bits, (symbol << 8) | (second << 16) | bits | (2u << 6));
          for (u32 c3 = 0; c3 < lit.count && bits + lit.length[c3] <= INFLATE_FAST_BITS; c3++) {
            u32 third = lit.symbol[c3], all = bits + lit.length[c3];
            if (third < 256) {
              InflateFillEntries(entries, both | ((u32)lit.reversed[c3] << bits), all,
                                 (symbol << 8) | (second << 16) | (third << 24) | all | (3u << 6));
            }
          }
        } else if (second >= 257 && second <= 285) {
          InflateFillMatches(entries, &dist, second, both, bits, symbol, 1);
        }
      }
    } else if (symbol == 256) {
      InflateFillEntries(entries, low, len, len);
    } else if (symbol <= 285) {
      u32 extra = inflate_length_extra[symbol - 257];
      InflateFillEntries(entries, low, len,
                         ((u32)inflate_length_base[symbol - 257] << 8) | len | (extra << 24));
      InflateFillMatches(entries, &dist, symbol, low, len, 0, 0);
    }
  }
}

static void InflateBuildDistanceEntries(InflateState *s) {
  const InflateHuffman *t = &s->dist_table;
  u32 *entries = s->dist_entries;
  MemoryZero(entries, sizeof(s->dist_entries));
  for (u32 len = 1; len <= INFLATE_FAST_BITS; len++) {
    for (u32 k = 0; k < t->count[len]; k++) {
      u32 symbol = t->symbols[t->first_index[len] + k];
      if (symbol >= 30) continue;
      InflateFillEntries(entries, InflateReversedCode(t, len, k), len,
                         INFLATE_ENTRY_DISTANCE | ((u32)inflate_dist_base[symbol] << 8) | len |
                             ((u32)inflate_dist_extra[symbol] << 24));
    }
  }
}

b32 Inflate_FixedTables(InflateState *state) {
  u8 lengths[288];
  memset(lengths + 0, 8, 144);
  memset(lengths + 144, 9, 112);
  memset(lengths + 256, 7, 24);
  memset(lengths + 280, 8, 8);
  if (!Inflate_BuildTable(&state->lit_table, lengths, 288)) return 0;
  memset(lengths, 5, 32);
  if (!Inflate_BuildTable(&state->dist_table, lengths, 32)) return 0;
  InflateBuildLiteralEntries(state);
  InflateBuildDistanceEntries(state);
  return 1;
}

////////////////////////////////
// Bit input

static inline u64 LowBits(u32 n) { return n >= 64 ? U64Max : (((u64)1 << n) - 1); }

// Tops the bit buffer up from the current piece: a 32-bit word while four bytes remain, then
// single bytes, to at most 63 bits. The bits above the count are always zero here.
static inline void InflateRefill(u64 *bits, u32 *count, const u8 **in, const u8 *end) {
  if (*count < 32 && end - *in >= 4) {
    *bits |= (u64)LoadU32LE(*in) << *count;
    *in += 4;
    *count += 32;
  }
  while (*count < 56 && *in < end) {
    *bits |= (u64)**in << *count;
    (*in)++;
    *count += 8;
  }
}

// The fast loop's refill: one unaligned 8-byte load (the caller guarantees 8 bytes) and whole
// bytes taken to reach 56..63 counted bits. Afterwards all 64 bits of the buffer are stream
// bits; those above the count are counted again by the next refill.
static inline void InflateRefillWord(u64 *bits, u32 *count, const u8 **in) {
  *bits |= LoadU64LE(*in) << *count;
  *in += (63 - *count) >> 3;
  *count |= 56;
}

static inline b32 InflateNeed(InflateState *s, u32 n) {
  InflateRefill(&s->bit_buffer, &s->bit_count, &s->input_cursor, s->input_end);
  return s->bit_count >= n;
}

static inline u32 InflateTake(InflateState *s, u32 n) {
  u32 v = (u32)(s->bit_buffer & LowBits(n));
  s->bit_buffer = n >= 64 ? 0 : s->bit_buffer >> n;
  s->bit_count -= n;
  return v;
}

#define INFLATE_NEED_MORE (-2)
#define INFLATE_INVALID (-1)

// Decodes one symbol from the `count` valid bits: the symbol (its length in *length),
// INFLATE_NEED_MORE when the bits held end inside a code, INFLATE_INVALID when no code of up
// to 15 bits matches.
static inline i32 InflateDecodeSymbol(const InflateHuffman *t, u64 bits, u32 count, u32 *length) {
  u16 entry = t->fast[bits & ((1u << INFLATE_DECODE_BITS) - 1)];
  if (entry != INFLATE_FAST_NONE) {
    u32 len = entry >> 12;
    if (len > count) return INFLATE_NEED_MORE;
    *length = len;
    return entry & 0xFFF;
  }
  // No code of up to 9 bits: the next 16 bits most significant first, whose top `len` bits are
  // the canonical value of a code of `len` bits.
  u32 x = (u32)bits & 0xFFFF;
  x = ((x & 0x5555) << 1) | ((x >> 1) & 0x5555);
  x = ((x & 0x3333) << 2) | ((x >> 2) & 0x3333);
  x = ((x & 0x0F0F) << 4) | ((x >> 4) & 0x0F0F);
  x = ((x & 0x00FF) << 8) | ((x >> 8) & 0x00FF);
  for (u32 len = INFLATE_DECODE_BITS + 1; len <= 15; len++) {
    if (len > count) return INFLATE_NEED_MORE;
    u32 code = x >> (16 - len);
    u32 n = t->count[len];
    if (n && code >= t->first_code[len] && code - t->first_code[len] < n) {
      *length = len;
      return t->symbols[t->first_index[len] + code - t->first_code[len]];
    }
  }
  return INFLATE_INVALID;
}

////////////////////////////////
// Block data

// Copies a match of `length` bytes from `distance` back; the caller guarantees at least
// length + 31 bytes of room, which the block copies may scribble over past the match.
static inline void InflateCopyMatchFast(u8 *dst, u32 distance, u32 length) {
  u8 *end = dst + length;
  const u8 *src = dst - distance;
  if (length <= 32 && distance >= length) {
    // The first `length` bytes of one 32-byte move come from before the match.
    _mm256_storeu_si256((__m256i *)dst, _mm256_loadu_si256((const __m256i *)src));
    return;
  }
  if (distance >= 32) {
    do {
      _mm256_storeu_si256((__m256i *)dst, _mm256_loadu_si256((const __m256i *)src));
      dst += 32;
      src += 32;
    } while (dst < end);
  } else if (distance >= 16) {
    do {
      _mm_storeu_si128((__m128i *)dst, _mm_loadu_si128((const __m128i *)src));
      dst += 16;
      src += 16;
    } while (dst < end);
  } else if (distance >= 8) {
    do {
      u64 v;
      memcpy(&v, src, 8);
      memcpy(dst, &v, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (distance == 1) {
    // Broadcast stores rather than memset, which the compiler may turn into a slow-starting
    // rep stos once it sees the length is bounded.
    const __m256i v = _mm256_set1_epi8((char)src[0]);
    do {
      _mm256_storeu_si256((__m256i *)dst, v);
      dst += 32;
    } while (dst < end);
  } else {
    // The bytes repeat with period `distance`, so after the first (step - distance) bytes they
    // can be copied from `step` back, a multiple of the period of at least 8.
    u32 step = distance;
    while (step < 8) step += distance;
    u32 head = Min(step - distance, length);
    for (u32 i = 0; i < head; i++) dst[i] = src[i];
    dst += head;
    src = dst - step;
    while (dst < end) {
      u64 v;
      memcpy(&v, src, 8);
      memcpy(dst, &v, 8);
      dst += 8;
      src += 8;
    }
  }
}

i32 Inflate_Blocks(InflateState *s) {
  u64 bits = s->bit_buffer;
  u32 count = s->bit_count;
  const u8 *in = s->input_cursor;
  const u8 *in_end = s->input_end;
  u8 *out = s->output_base;
  u64 pos = s->output_pos;
  const u64 capacity = s->output_capacity;
  const InflateHuffman *lit = &s->lit_table;
  const InflateHuffman *dist = &s->dist_table;
  const u32 *lit_entries = s->lit_entries;
  const u32 *dist_entries = s->dist_entries;
  i32 result = INFLATE_INVALID;
  // Output position at which the next whole Adler block is ready to be summed.
  u64 adler_next = s->check_trailer ? s->adler_pos + ADLER_BLOCK : U64Max;

  // Fast loop. Every refill loads a whole word and leaves the buffer's 64 bits all holding
  // stream bits in order (those above the count are the next input bytes, not yet counted), so
  // the next entry is looked up as soon as its bits are known and before the refill and the
  // copy that come first. Budget per iteration from the refill at its top (at least 56 counted
  // bits): up to three literal lookups (33 bits) with the next lookup in the 31 bits left, or
  // up to two (22) and a one-entry match, a literal before it included (24), with the next
  // lookup in the last 18. A two-entry match and the general decoding refill again first; that
  // refill is why the loop keeps two words of input. It runs in stretches that end where the
  // next whole Adler block is ready, so one test per iteration covers input, room and sums.
  while (in_end - in >= INFLATE_FAST_IN_ROOM && capacity - pos >= INFLATE_FAST_OUT_ROOM) {
    const u8 *const in_last = in_end - INFLATE_FAST_IN_ROOM;
    const u64 pos_end = Min(capacity - INFLATE_FAST_OUT_ROOM + 1, adler_next);
    InflateRefillWord(&bits, &count, &in);
    u32 entry = lit_entries[bits & INFLATE_FAST_MASK];
    while (in <= in_last && pos < pos_end) {
      InflateRefillWord(&bits, &count, &in);

      // Runs of literals, up to three per lookup, stored as one four-byte word; the room test
      // covers the spare bytes.
      if (entry & INFLATE_ENTRY_LITERALS) {
        u32 three = entry >> 8;
        memcpy(out + pos, &three, 4);
        pos += INFLATE_ENTRY_COUNT(entry);
        bits >>= entry & 63;
        count -= INFLATE_ENTRY_CODE_BITS(entry);
        entry = lit_entries[bits & INFLATE_FAST_MASK];
        if (entry & INFLATE_ENTRY_LITERALS) {
          three = entry >> 8;
          memcpy(out + pos, &three, 4);
          pos += INFLATE_ENTRY_COUNT(entry);
          bits >>= entry & 63;
          count -= INFLATE_ENTRY_CODE_BITS(entry);
          entry = lit_entries[bits & INFLATE_FAST_MASK];
          if (entry & INFLATE_ENTRY_LITERALS) {
            three = entry >> 8;
            memcpy(out + pos, &three, 4);
            pos += INFLATE_ENTRY_COUNT(entry);
            bits >>= entry & 63;
            count -= INFLATE_ENTRY_CODE_BITS(entry);
            entry = lit_entries[bits & INFLATE_FAST_MASK];
            continue;
          }
        }
      }
      u32 length, distance;
      if (entry & INFLATE_ENTRY_MATCH) {
        // A literal (stored whether counted or not), the length and the distance code from one
        // entry; only the distance's extra bits follow. The code bits cover the extra bits too,
        // so the buffer moves in one shift.
        u32 used = INFLATE_ENTRY_CODE_BITS(entry), symbol = (entry >> 17) & 31, extra = inflate_dist_extra[symbol];
        distance = inflate_dist_base[symbol] + (u32)_bzhi_u64(bits >> (used - extra), extra);
        length = (entry >> 22) & 0x1FF;
        out[pos] = (u8)(entry >> 8);
        pos += (entry >> 16) & 1;
        bits >>= used;
        count -= used;
      } else if (entry >> 8) {
        // A whole match from two entries: the length code and its extra bits (at most 16), a
        // refill, then the distance code and its extra bits (at most 28).
        u32 used = INFLATE_ENTRY_CODE_BITS(entry), extra = INFLATE_ENTRY_EXTRA(entry);
        length = ((entry >> 8) & 0x1FF) + (u32)_bzhi_u64(bits >> used, extra);
        bits >>= used + extra;
        count -= used + extra;
        InflateRefillWord(&bits, &count, &in);
        u32 d = dist_entries[bits & INFLATE_FAST_MASK];
        if (d) {
          used = INFLATE_ENTRY_CODE_BITS(d);
          extra = INFLATE_ENTRY_EXTRA(d);
          distance = ((d >> 8) & 0x7FFF) + (u32)_bzhi_u64(bits >> used, extra);
          bits >>= used + extra;
          count -= used + extra;
        } else {
          // A distance code longer than the looked-up bits, or an invalid one.
          u32 len;
          i32 sym = InflateDecodeSymbol(dist, bits, count, &len);
          if (sym < 0 || sym >= 30) goto fail;
          bits >>= len;
          count -= len;
          extra = inflate_dist_extra[sym];
          distance = inflate_dist_base[sym] + (u32)_bzhi_u64(bits, extra);
          bits >>= extra;
          count -= extra;
        }
      } else if (entry) {
        // The end of the block.
        bits >>= INFLATE_ENTRY_CODE_BITS(entry);
        count -= INFLATE_ENTRY_CODE_BITS(entry);
        result = 1;
        goto done;
      } else {
        // Codes longer than the looked-up bits, and invalid symbols: at most 15 + 5 + 15 + 13
        // bits after a refill.
        InflateRefillWord(&bits, &count, &in);
        u32 len;
        i32 sym = InflateDecodeSymbol(lit, bits, count, &len);
        if (sym < 0) goto fail;
        bits >>= len;
        count -= len;
        if (sym < 256) {
          // A literal whose code is longer than the looked-up bits.
          out[pos++] = (u8)sym;
          entry = lit_entries[bits & INFLATE_FAST_MASK];
          continue;
        }
        if (sym == 256) {
          result = 1;
          goto done;
        }
        if (sym > 285) goto fail;
        u32 extra = inflate_length_extra[sym - 257];
        length = inflate_length_base[sym - 257] + (u32)_bzhi_u64(bits, extra);
        bits >>= extra;
        count -= extra;
        sym = InflateDecodeSymbol(dist, bits, count, &len);
        if (sym < 0 || sym >= 30) goto fail;
        bits >>= len;
        count -= len;
        extra = inflate_dist_extra[sym];
        distance = inflate_dist_base[sym] + (u32)_bzhi_u64(bits, extra);
        bits >>= extra;
        count -= extra;
      }
      // Every match is checked against the bytes written before it is copied.
      if (distance > pos) goto fail;
      entry = lit_entries[bits & INFLATE_FAST_MASK];
      InflateCopyMatchFast(out + pos, distance, length);
      pos += length;
    }
    if (pos >= adler_next) {
      InflateAdlerCatchUp(s, pos);
      adler_next = s->adler_pos + ADLER_BLOCK;
    }
  }
  bits &= LowBits(count);

  // Careful loop: every field is checked against the bits held and every write against the
  // capacity. A pair cut short by the end of the piece is given back whole.
  for (;;) {
    InflateRefill(&bits, &count, &in, in_end);
    if (count < 15 && s->more_input) {
      result = 0;
      goto done;
    }
    u64 saved_bits = bits;
    u32 saved_count = count;
    u32 len;
    i32 sym = InflateDecodeSymbol(lit, bits, count, &len);
    if (sym == INFLATE_NEED_MORE) goto need_more;
    if (sym < 0) goto fail;
    bits >>= len;
    count -= len;
    if (sym < 256) {
      if (pos >= capacity) goto full;
      out[pos++] = (u8)sym;
      InflateAdlerCatchUp(s, pos);
      continue;
    }
    if (sym == 256) {
      result = 1;
      goto done;
    }
    if (sym > 285) goto fail;
    {
      u32 length = inflate_length_base[sym - 257];
      u32 extra = inflate_length_extra[sym - 257];
      if (count < extra) goto need_more;
      length += (u32)(bits & LowBits(extra));
      bits >>= extra;
      count -= extra;
      sym = InflateDecodeSymbol(dist, bits, count, &len);
      if (sym == INFLATE_NEED_MORE) goto need_more;
      if (sym < 0 || sym >= 30) goto fail;
      bits >>= len;
      count -= len;
      u32 distance = inflate_dist_base[sym];
      extra = inflate_dist_extra[sym];
      if (count < extra) goto need_more;
      distance += (u32)(bits & LowBits(extra));
      bits >>= extra;
      count -= extra;
      if (distance > pos) goto fail;
      if (length > capacity - pos) goto full;
      u8 *dst = out + pos;
      const u8 *src = dst - distance;
      for (u32 i = 0; i < length; i++) dst[i] = src[i];
      pos += length;
      InflateAdlerCatchUp(s, pos);
      continue;
    }
  need_more:
    if (!s->more_input) goto fail;
    bits = saved_bits;
    count = saved_count;
    result = 0;
    goto done;
  full:
    // The symbol is given back whole and decoded again once the window has slid.
    if (!s->output_moves) goto fail;
    bits = saved_bits;
    count = saved_count;
    result = INFLATE_OUTPUT_FULL;
    goto done;
  }

fail:
  result = INFLATE_INVALID;
done:
  s->bit_buffer = bits & LowBits(count);
  s->bit_count = count;
  s->input_cursor = in;
  s->output_pos = pos;
  return result;
}

////////////////////////////////
// Stage machine

void Inflate_Begin(InflateState *state, u8 *output, u64 output_capacity) {
  // The code lengths and tables (most of the record) are always written before they are read.
  MemoryZero(state, offsetof(InflateState, clen_lengths));
  state->output_base = output;
  state->output_capacity = output_capacity;
  state->check_trailer = 1;
  state->adler_a = 1;
}

static i32 InflateFail(InflateState *s) {
  s->stage = InflateStage_Failed;
  return -1;
}

// The piece ended inside a unit: wait for the next one, or fail when none follows.
static i32 InflateWait(InflateState *s) { return s->more_input ? 0 : InflateFail(s); }

static void InflateEndBlock(InflateState *s) {
  if (!s->final_block) {
    s->stage = InflateStage_BlockHeader;
  } else {
    s->stage = s->check_trailer ? InflateStage_Trailer : InflateStage_Done;
  }
}

static void InflateAlignToByte(InflateState *s) { InflateTake(s, s->bit_count & 7); }

i32 Inflate_Decode(InflateState *s, const u8 *input, u64 input_size, b32 more_input) {
  if (s->stage == InflateStage_Done) return 1;
  if (s->stage == InflateStage_Failed) return -1;
  s->input_cursor = input;
  s->input_end = input ? input + input_size : input;
  s->more_input = more_input ? 1 : 0;

  for (;;) {
    switch (s->stage) {
      case InflateStage_ZlibHeader: {
        if (!InflateNeed(s, 16)) return InflateWait(s);
        u32 cmf = InflateTake(s, 8);
        u32 flg = InflateTake(s, 8);
        if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20)) return InflateFail(s);
        s->stage = InflateStage_BlockHeader;
      } break;

      case InflateStage_BlockHeader: {
        if (!InflateNeed(s, 3)) return InflateWait(s);
        s->final_block = InflateTake(s, 1);
        u32 type = InflateTake(s, 2);
        if (type == 0) {
          s->stage = InflateStage_StoredLength;
        } else if (type == 1) {
          if (!Inflate_FixedTables(s)) return InflateFail(s);
          s->stage = InflateStage_BlockData;
        } else if (type == 2) {
          s->stage = InflateStage_DynamicHeader;
        } else {
          return InflateFail(s);
        }
      } break;

      case InflateStage_StoredLength: {
        InflateAlignToByte(s);
        if (!InflateNeed(s, 32)) return InflateWait(s);
        u32 len = InflateTake(s, 16);
        u32 nlen = InflateTake(s, 16);
        if ((len ^ 0xFFFF) != nlen) return InflateFail(s);
        s->stored_left = len;
        s->stage = InflateStage_StoredCopy;
      } break;

      case InflateStage_StoredCopy: {
        while (s->stored_left > 0) {
          if (s->bit_count >= 8) {
            if (s->output_pos >= s->output_capacity) return s->output_moves ? INFLATE_OUTPUT_FULL : InflateFail(s);
            s->output_base[s->output_pos++] = (u8)InflateTake(s, 8);
            s->stored_left--;
          } else {
            u64 available = (u64)(s->input_end - s->input_cursor);
            if (available == 0) return InflateWait(s);
            u64 n = Min(s->stored_left, available), room = s->output_capacity - s->output_pos;
            if (n > room) {
              if (!s->output_moves) return InflateFail(s);
              if (room == 0) return INFLATE_OUTPUT_FULL;
              n = room;
            }
            MemoryCopy(s->output_base + s->output_pos, s->input_cursor, n);
            s->input_cursor += n;
            s->output_pos += n;
            s->stored_left -= n;
          }
          InflateAdlerCatchUp(s, s->output_pos);
        }
        InflateEndBlock(s);
      } break;

      case InflateStage_DynamicHeader: {
        if (!InflateNeed(s, 14)) return InflateWait(s);
        s->lit_count = InflateTake(s, 5) + 257;
        s->dist_count = InflateTake(s, 5) + 1;
        s->clen_count = InflateTake(s, 4) + 4;
        if (s->lit_count > 286 || s->dist_count > 30) return InflateFail(s);
        MemoryZero(s->clen_lengths, sizeof(s->clen_lengths));
        MemoryZero(s->code_lengths, sizeof(s->code_lengths));
        s->lengths_read = 0;
        s->stage = InflateStage_CodeLengthLengths;
      } break;

      case InflateStage_CodeLengthLengths: {
        while (s->lengths_read < s->clen_count) {
          if (!InflateNeed(s, 3)) return InflateWait(s);
          s->clen_lengths[inflate_clen_order[s->lengths_read++]] = (u8)InflateTake(s, 3);
        }
        if (!Inflate_BuildTable(&s->clen_table, s->clen_lengths, 19)) return InflateFail(s);
        s->lengths_read = 0;
        s->stage = InflateStage_CodeLengths;
      } break;

      case InflateStage_CodeLengths: {
        u32 total = s->lit_count + s->dist_count;
        while (s->lengths_read < total) {
          // An entry is at most a 7-bit code and 7 extra bits; with less held and more input
          // to come, nothing of the entry is taken yet.
          if (!InflateNeed(s, 14) && s->more_input) return 0;
          u32 len;
          i32 sym = InflateDecodeSymbol(&s->clen_table, s->bit_buffer, s->bit_count, &len);
          if (sym < 0) return InflateFail(s);
          u32 repeat = 0, value = 0, extra_bits = 0, repeat_base = 0;
          if (sym < 16) {
            InflateTake(s, len);
            s->code_lengths[s->lengths_read++] = (u8)sym;
            continue;
          } else if (sym == 16) {
            if (s->lengths_read == 0) return InflateFail(s);
            value = s->code_lengths[s->lengths_read - 1];
            extra_bits = 2;
            repeat_base = 3;
          } else if (sym == 17) {
            extra_bits = 3;
            repeat_base = 3;
          } else if (sym == 18) {
            extra_bits = 7;
            repeat_base = 11;
          } else {
            return InflateFail(s);
          }
          if (s->bit_count < len + extra_bits) return InflateFail(s);
          InflateTake(s, len);
          repeat = repeat_base + InflateTake(s, extra_bits);
          if (repeat > total - s->lengths_read) return InflateFail(s);
          memset(s->code_lengths + s->lengths_read, (int)value, repeat);
          s->lengths_read += repeat;
        }
        if (s->code_lengths[256] == 0) return InflateFail(s);
        if (!Inflate_BuildTable(&s->lit_table, s->code_lengths, s->lit_count)) return InflateFail(s);
        if (!Inflate_BuildTable(&s->dist_table, s->code_lengths + s->lit_count, s->dist_count)) return InflateFail(s);
        InflateBuildLiteralEntries(s);
        InflateBuildDistanceEntries(s);
        s->stage = InflateStage_BlockData;
      } break;

      case InflateStage_BlockData: {
        i32 r = Inflate_Blocks(s);
        if (r < 0) return InflateFail(s);
        if (r == 0 || r == INFLATE_OUTPUT_FULL) return r;
        InflateEndBlock(s);
      } break;

      case InflateStage_Trailer: {
        InflateAlignToByte(s);
        if (!InflateNeed(s, 32)) return InflateWait(s);
        u32 b0 = InflateTake(s, 8), b1 = InflateTake(s, 8), b2 = InflateTake(s, 8), b3 = InflateTake(s, 8);
        u32 stored = (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
        Adler32_Update(s);
        if (stored != ((s->adler_b << 16) | s->adler_a)) return InflateFail(s);
        s->stage = InflateStage_Done;
      } break;

      case InflateStage_Done:
        return 1;

      default:
        return InflateFail(s);
    }
  }
}

u64 Inflate_MoveWindow(InflateState *s, u8 *output, u64 capacity, u64 keep) {
  keep = Min(Min(keep, s->output_pos), capacity);
  // The sums cover the bytes about to leave the window first.
  Adler32_Update(s);
  u64 shift = s->output_pos - keep;
  memmove(output, s->output_base + shift, keep);
  s->output_base = output;
  s->output_capacity = capacity;
  s->output_pos = keep;
  s->adler_pos = keep;
  return shift;
}

b32 Inflate_ToBuffer(u8 *output, u64 output_size, const u8 *input, u64 input_size) {
  if (!input || input_size == 0) return 0;
  if (!output && output_size != 0) return 0;
  InflateState state;
  Inflate_Begin(&state, output, output_size);
  return Inflate_Decode(&state, input, input_size, 0) == 1 && state.output_pos == output_size;
}
