// The AV1 symbol (arithmetic) decoder of tile data, in a windowed form: a 64-bit window of
// complemented bytes with the standard's SymbolValue in its top 16 bits, CDFs stored inverted
// (32768 minus the cumulative value, the adaptation counter last). Past the end of the tile it
// reads as if zero bytes followed; it never reads a byte outside [data, data + size).
#pragma once

#include <immintrin.h>

#include "tw_base/base_core.h"

struct Av1SymbolDecoder {
  const u8 *data;
  u64 size;
  u64 next;    // index of the next byte to load
  u64 window;
  u32 range;   // 32768..65535 after renormalisation
  i32 count;   // bits the window can still shift before a refill
  u32 allow_update;
  // Bits the tail refill supplied past the end of the tile. The bits consumed so far follow
  // from next, count and these, so the symbol reads keep no running total.
  u64 past_end_bits;
};

// The decoder has consumed more bits than the tile holds, beyond the few a conforming tile's
// last symbols may take from past its end: the rest of the tile is damaged or missing.
b32 AV1_SymbolPastEnd(const Av1SymbolDecoder *d);

// init_symbol(): starts on a tile's bytes; CDFs adapt unless disable_cdf_update.
void AV1_SymbolInit(Av1SymbolDecoder *d, const u8 *data, u64 size, u32 disable_cdf_update);
void AV1_Renormalize(Av1SymbolDecoder *d, u64 window, u32 range);
// Loads the next bytes below the window's valid bits (the renormalisation's slow path).
void AV1_SymbolRefill(Av1SymbolDecoder *d);
// The refill near the tile's end, a byte at a time, on values: a decoder record the tile loops
// keep in registers never has its address taken.
struct Av1RefillState {
  u64 window, next;
  i32 count;
  u64 past_end_bits;
};
Av1RefillState AV1_SymbolRefillTail(const u8 *data, u64 size, Av1RefillState state);
// A symbol of n >= 2 values with an adaptive inverted CDF of n entries; 0 for bad arguments.
u32 AV1_ReadSymbol(Av1SymbolDecoder *d, u16 *cdf, u32 n);
// The same without adaptation; a table in the standard's cumulative orientation (n >= 3, first
// entry below the second) is inverted entry by entry as it is used.
u32 AV1_ReadSymbolFixed(Av1SymbolDecoder *d, const u16 *cdf, u32 n);
// A bool with an adaptive binary CDF (inverted probability, counter).
u32 AV1_ReadBoolAdapt(Av1SymbolDecoder *d, u16 *cdf);
// A bool of inverted probability probability * 128 below 128, else 16384: the standard's
// read_bool() is probability 128.
u32 AV1_ReadBool(Av1SymbolDecoder *d, u32 probability);
// L(n): n equiprobable bools, first most significant; 0 for n < 1.
u32 AV1_ReadLiteral(Av1SymbolDecoder *d, i32 n);
u32 AV1_ReadGolomb(Av1SymbolDecoder *d);
// ns(n) coded with equiprobable bools (NS(n) of the tile syntax).
u32 AV1_ReadNsBool(Av1SymbolDecoder *d, u32 n);
// decode_unsigned_subexp_with_ref_bool(mx, k, r) of the standard.
u32 AV1_ReadSubexpWithRef(Av1SymbolDecoder *d, u32 reference, u32 mx, u32 k);

// The CDF update of a symbol: entries below symbol move up towards 32768, the others down
// towards 0, at a rate from the counter (cdf[n - 1]), which then counts up to 32. The scalar
// form is the reference of the vector one (n = 2..16).
void AV1_CdfAdaptScalar(u16 *cdf, u32 n, u32 symbol);

// The inline forms the tile decoding loops use: no argument checks, the symbol count a
// constant where the caller knows it.

#define AV1_INLINE inline __attribute__((always_inline))

// Fills the window below its valid bits with the next bytes, complemented; the next byte goes
// at bit c = 40 - count (41..55 here, as a refill comes once count drops below 0, by at most
// 15), so bits from c + 8 up are valid. With eight bytes left, c / 8 + 1 of them come from one
// load, the first at bit c; the bits of the one after them that the shift leaves below bit
// c % 8 are cleared. Nearer the end the tail form goes a byte at a time.
AV1_INLINE void AV1_SymbolRefillInline(Av1SymbolDecoder *d) {
  i32 c = 40 - d->count;
  if (d->size - d->next >= 8) {
    u64 word;
    __builtin_memcpy(&word, d->data + d->next, 8);
    u64 bytes = ~__builtin_bswap64(word) >> (56 - c);
    d->window |= bytes & ~(((u64)1 << (c & 7)) - 1);
    d->next += (u64)(c >> 3) + 1;
    d->count = 48 - (c & 7);
    return;
  }
  Av1RefillState state =
      AV1_SymbolRefillTail(d->data, d->size, Av1RefillState{d->window, d->next, d->count, d->past_end_bits});
  d->window = state.window;
  d->next = state.next;
  d->count = state.count;
  d->past_end_bits = state.past_end_bits;
}

AV1_INLINE void AV1_RenormalizeInline(Av1SymbolDecoder *d, u64 window, u32 range) {
  // lzcnt of 0 is 32: a range of 0 shifts by 16, as the out-of-line form does.
  u32 shift = _lzcnt_u32(range) - 16;
  d->range = range << shift;
  d->window = window << shift;
  d->count -= (i32)shift;
  if (d->count < 0) AV1_SymbolRefillInline(d);
}

// Every entry of a row of n <= 16 in one vector: lanes below the symbol rise, the rest fall,
// the counter lane takes its new count. Loads and stores touch the row's n entries only (whole
// 32-bit pairs below n - 1, the counter written on its own when it has no pair).
AV1_INLINE void AV1_CdfAdapt(u16 *cdf, u32 n, u32 symbol) {
  u32 counter = cdf[n - 1];
  __m128i rate = _mm_cvtsi32_si128((i32)(4 + (counter >> 4) + (n > 3 ? 1 : 0)));
  u16 new_counter = (u16)(counter + (counter < 32));
  if (n <= 8) {
    __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    __m128i v;
    if (n == 2) {
      i32 pair;
      __builtin_memcpy(&pair, cdf, 4);
      v = _mm_cvtsi32_si128(pair);
    } else if (n == 4) {
      v = _mm_loadl_epi64((const __m128i *)cdf);
    } else {
      __m128i mask = _mm_cmpgt_epi32(_mm_set1_epi32((i32)(n / 2)), _mm_setr_epi32(0, 1, 2, 3));
      v = _mm_maskload_epi32((const int *)cdf, mask);
    }
    __m128i up = _mm_add_epi16(v, _mm_srl_epi16(_mm_sub_epi16(_mm_set1_epi16((i16)0x8000), v), rate));
    __m128i down = _mm_sub_epi16(v, _mm_srl_epi16(v, rate));
    __m128i out = _mm_blendv_epi8(down, up, _mm_cmpgt_epi16(_mm_set1_epi16((i16)symbol), lanes));
    out = _mm_blendv_epi8(out, _mm_set1_epi16((i16)new_counter), _mm_cmpeq_epi16(lanes, _mm_set1_epi16((i16)(n - 1))));
    if (n == 2) {
      i32 pair = _mm_cvtsi128_si32(out);
      __builtin_memcpy(cdf, &pair, 4);
      return;
    }
    if (n == 4) {
      _mm_storel_epi64((__m128i *)cdf, out);
      return;
    }
    _mm_maskstore_epi32((int *)cdf, _mm_cmpgt_epi32(_mm_set1_epi32((i32)(n / 2)), _mm_setr_epi32(0, 1, 2, 3)), out);
  } else {
    __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32((i32)(n / 2)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    __m256i v = _mm256_maskload_epi32((const int *)cdf, mask);
    __m256i up =
        _mm256_add_epi16(v, _mm256_srl_epi16(_mm256_sub_epi16(_mm256_set1_epi16((i16)0x8000), v), rate));
    __m256i down = _mm256_sub_epi16(v, _mm256_srl_epi16(v, rate));
    __m256i out = _mm256_blendv_epi8(down, up, _mm256_cmpgt_epi16(_mm256_set1_epi16((i16)symbol), lanes));
    out = _mm256_blendv_epi8(out, _mm256_set1_epi16((i16)new_counter),
                             _mm256_cmpeq_epi16(lanes, _mm256_set1_epi16((i16)(n - 1))));
    _mm256_maskstore_epi32((int *)cdf, mask, out);
  }
  // An odd n leaves the counter outside the pairs.
  if (n & 1) cdf[n - 1] = new_counter;
}

// Where the window's value c lies against threshold v (the next one below it, v_below): at
// or above v it keeps the interval found so far, below it the interval becomes [v_below, v)
// and the symbol counts one more. Conditional moves on the one comparison, so the range's
// chain from one symbol to the next is a move per threshold: written as selects, the compiler
// may turn them into branches on the decoded value, which mispredict as often as the data
// changes.
AV1_INLINE void AV1_SymbolStep(u32 c, u32 v, u32 v_below, u32 *upper, u32 *lower, u32 *s) {
  __asm__("cmpl %[v], %[c]\n\t"
          "cmovbl %[v], %[upper]\n\t"
          "cmovbl %[v_below], %[lower]\n\t"
          "adcl $0, %[s]"
          : [upper] "+r"(*upper), [lower] "+r"(*lower), [s] "+r"(*s)
          : [c] "r"(c), [v] "r"(v), [v_below] "r"(v_below)
          : "cc");
}

// A symbol of n = 2..16 values with an adaptive CDF. The thresholds fall strictly (the CDF
// never rises, and each step adds 4), so the symbol is the count of thresholds above the
// window's value, and its interval is bounded by the lowest threshold above the value (or the
// range) and the highest at or below it (or 0): no data-dependent branch or indexed load.
AV1_INLINE u32 AV1_ReadSymbolInline(Av1SymbolDecoder *d, u16 *cdf, u32 n) {
  u32 c = (u32)(d->window >> 48);
  u32 r = d->range >> 8;
  u32 v[16];
  if (n == 4) {
    // The whole row in one load, which the previous update's store forwards whole.
    u64 row;
    __builtin_memcpy(&row, cdf, 8);
    for (u32 i = 0; i < 3; i += 1) v[i] = (((u32)(row >> (16 * i + 6)) & 0x3FF) * r >> 1) + 4 * (3 - i);
  } else {
    for (u32 i = 0; i + 1 < n; i += 1) v[i] = (((u32)cdf[i] >> 6) * r >> 1) + 4 * (n - 1 - i);
  }
  v[n - 1] = 0;
  u32 upper = d->range, lower = v[0], s = 0;
  for (u32 i = 0; i + 1 < n; i += 1) AV1_SymbolStep(c, v[i], v[i + 1], &upper, &lower, &s);
  AV1_RenormalizeInline(d, d->window - ((u64)lower << 48), upper - lower);
  if (d->allow_update) AV1_CdfAdapt(cdf, n, s);
  return s;
}

// The interval a bool's value falls in, chosen with conditional moves: the bool is often close
// to a coin toss (signs always are), which a branch would mispredict.
AV1_INLINE u32 AV1_DecodeBoolInline(Av1SymbolDecoder *d, u32 v) {
  u64 v_top = (u64)v << 48;
  u64 window = d->window - v_top;
  u32 range = d->range - v;
  u32 bit = 0;
  __asm__("cmpq %[v_top], %[window_in]\n\t"
          "cmovbq %[window_in], %[window]\n\t"
          "cmovbl %[v], %[range]\n\t"
          "adcl $0, %[bit]"
          : [window] "+r"(window), [range] "+r"(range), [bit] "+r"(bit)
          : [window_in] "r"(d->window), [v_top] "r"(v_top), [v] "r"(v)
          : "cc");
  AV1_RenormalizeInline(d, window, range);
  return bit;
}

AV1_INLINE u32 AV1_ReadBoolAdaptInline(Av1SymbolDecoder *d, u16 *cdf) {
  u32 v = ((u32)(cdf[0] >> 6) * (d->range >> 8) >> 1) + 4;
  u32 bit = AV1_DecodeBoolInline(d, v);
  if (d->allow_update) {
    u32 counter = cdf[1];
    u32 rate = 4 + (counter >> 4);
    u32 p = cdf[0], keep_up = 0u - bit;
    u32 up = p + ((32768u - p) >> rate), down = p - (p >> rate);
    cdf[0] = (u16)((up & keep_up) | (down & ~keep_up));
    cdf[1] = (u16)(counter + (counter < 32));
  }
  return bit;
}

// The coeff_br loop: up to four 4-symbol reads of one CDF, stopping below 3; 3 plus their sum.
AV1_INLINE u32 AV1_ReadCoeffBaseRange(Av1SymbolDecoder *d, u16 *cdf) {
  u32 level = 3;
  for (u32 i = 0; i < 4; i += 1) {
    u32 br = AV1_ReadSymbolInline(d, cdf, 4);
    level += br;
    if (br < 3) break;
  }
  return level;
}

// An equiprobable bool (the standard's read_bool / L(1)).
AV1_INLINE u32 AV1_ReadBitInline(Av1SymbolDecoder *d) {
  return AV1_DecodeBoolInline(d, ((256u * (d->range >> 8)) >> 1) + 4);
}
