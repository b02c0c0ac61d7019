// The symbol decoder: start, refill, symbol and bool reads with CDF adaptation.
#include "tw_protocols/av1/av1_symbol.h"

void AV1_SymbolRefill(Av1SymbolDecoder *d) { AV1_SymbolRefillInline(d); }

// Past the end of the tile the bits are ones, which is what zero bytes give once complemented;
// the window is then valid down to bit 0 (c = -8). Counting it as valid only down to c + 8, as
// if the refill had stopped there, would let the next refill start above bit 63.
Av1RefillState AV1_SymbolRefillTail(const u8 *data, u64 size, Av1RefillState state) {
  i32 c = 40 - state.count;
  while (c >= 0) {
    if (state.next < size) {
      state.window |= (u64)(255 - data[state.next]) << c;
      state.next += 1;
      c -= 8;
    } else {
      state.window |= ((u64)1 << (c + 8)) - 1;
      state.past_end_bits += (u64)(c + 8);
      c = -8;
      break;
    }
  }
  state.count = 40 - c;
  return state;
}

void AV1_SymbolInit(Av1SymbolDecoder *d, const u8 *data, u64 size, u32 disable_cdf_update) {
  MemoryZeroStruct(d);
  d->data = data;
  d->size = data ? size : 0;
  d->range = 32768;
  d->count = -15;
  d->allow_update = disable_cdf_update ? 0 : 1;
  AV1_SymbolRefill(d);
}

void AV1_Renormalize(Av1SymbolDecoder *d, u64 window, u32 range) {
  AV1_RenormalizeInline(d, window, range);
}

// 8 * next + past_end_bits - count - 15 is the bits consumed: 0 at the start (count -15), a
// shift moves count alone, and a refill adds as many bits to 8 * next + past_end_bits as to
// count.
b32 AV1_SymbolPastEnd(const Av1SymbolDecoder *d) {
  i64 consumed = (i64)(d->next * 8 + d->past_end_bits) - d->count - 15;
  return consumed > (i64)(d->size * 8 + 64);
}

void AV1_CdfAdaptScalar(u16 *cdf, u32 n, u32 symbol) {
  u32 counter = cdf[n - 1];
  u32 rate = 4 + (counter >> 4) + (n > 3 ? 1 : 0);
  for (u32 i = 0; i < n - 1; i += 1) {
    u32 up = cdf[i] + ((32768 - cdf[i]) >> rate), down = cdf[i] - (cdf[i] >> rate);
    cdf[i] = (u16)(i < symbol ? up : down);
  }
  if (counter < 32) cdf[n - 1] = (u16)(counter + 1);
}

// The decoding loop over an inverted CDF; entry n - 1 (the counter, below 64) acts as the 0
// that ends the loop at the last symbol.
static u32 Av1_DecodeInverted(Av1SymbolDecoder *d, const u16 *cdf, u32 n, b32 standard_orientation) {
  u32 c = (u32)(d->window >> 48);
  u32 r = d->range >> 8;
  u32 u = d->range, v = 0;
  u32 s = 0;
  for (;; s += 1) {
    u32 f = s < n - 1 ? cdf[s] : 0;
    if (standard_orientation && s < n - 1) f = 32768 - f;
    v = ((f >> 6) * r >> 1) + 4 * (n - 1 - s);
    if (s == n - 1) v = 0;
    if (c >= v) break;
    u = v;
  }
  AV1_Renormalize(d, d->window - ((u64)v << 48), u - v);
  return s;
}

u32 AV1_ReadSymbol(Av1SymbolDecoder *d, u16 *cdf, u32 n) {
  if (!d || !cdf || n < 2) return 0;
  if (n <= 16) return AV1_ReadSymbolInline(d, cdf, n);
  u32 s = Av1_DecodeInverted(d, cdf, n, 0);
  if (d->allow_update) AV1_CdfAdaptScalar(cdf, n, s);
  return s;
}

u32 AV1_ReadSymbolFixed(Av1SymbolDecoder *d, const u16 *cdf, u32 n) {
  if (!d || !cdf || n < 2) return 0;
  b32 standard_orientation = n >= 3 && cdf[0] < cdf[1];
  return Av1_DecodeInverted(d, cdf, n, standard_orientation);
}

static u32 Av1_DecodeBool(Av1SymbolDecoder *d, u32 inverted_probability) {
  u32 v = ((inverted_probability >> 6) * (d->range >> 8) >> 1) + 4;
  u64 v_top = (u64)v << 48;
  if (d->window < v_top) {
    AV1_Renormalize(d, d->window, v);
    return 1;
  }
  AV1_Renormalize(d, d->window - v_top, d->range - v);
  return 0;
}

u32 AV1_ReadBoolAdapt(Av1SymbolDecoder *d, u16 *cdf) {
  if (!d || !cdf) return 0;
  return AV1_ReadBoolAdaptInline(d, cdf);
}

u32 AV1_ReadBool(Av1SymbolDecoder *d, u32 probability) {
  if (!d) return 0;
  return Av1_DecodeBool(d, probability < 128 ? probability * 128 : 16384);
}

u32 AV1_ReadLiteral(Av1SymbolDecoder *d, i32 n) {
  u32 x = 0;
  for (i32 i = 0; i < n; i += 1) x = (x << 1) | AV1_ReadBool(d, 128);
  return x;
}

u32 AV1_ReadGolomb(Av1SymbolDecoder *d) {
  u32 length = 0;
  while (length < 32 && !AV1_ReadBool(d, 128)) length += 1;
  u64 x = 1;
  for (u32 i = 0; i < length; i += 1) x = (x << 1) | AV1_ReadBool(d, 128);
  return (u32)(x - 1);
}

u32 AV1_ReadNsBool(Av1SymbolDecoder *d, u32 n) {
  if (n < 2) return 0;
  u32 w = 0;
  for (u32 x = n; x > 1; x >>= 1) w += 1;
  w += 1;
  u32 m = (u32)((1ull << w) - n);
  u32 v = AV1_ReadLiteral(d, (i32)w - 1);
  if (v < m) return v;
  return (v << 1) - m + AV1_ReadLiteral(d, 1);
}

static u32 Av1_InverseRecenter(u32 r, u32 v) {
  if (v > 2 * r) return v;
  if (v & 1) return r - ((v + 1) >> 1);
  return r + (v >> 1);
}

u32 AV1_ReadSubexpWithRef(Av1SymbolDecoder *d, u32 reference, u32 mx, u32 k) {
  // decode_subexp_bool(mx, k)
  u32 i = 0, mk = 0, v = 0;
  for (;;) {
    u32 b2 = i ? k + i - 1 : k;
    if (b2 > 30) break;  // only a huge mx could get here; the value then stays mk
    u32 a = 1u << b2;
    if (mx <= mk + 3 * a) {
      v = AV1_ReadNsBool(d, mx - mk) + mk;
      break;
    }
    if (!AV1_ReadLiteral(d, 1)) {
      v = AV1_ReadLiteral(d, (i32)b2) + mk;
      break;
    }
    i += 1;
    mk += a;
  }
  if (mx == 0) return 0;
  if ((reference << 1) <= mx) return Av1_InverseRecenter(reference, v);
  return mx - 1 - Av1_InverseRecenter(mx - 1 - reference, v);
}
