// The AV1 symbol (arithmetic) decoder of tile data, in a windowed form: a 64-bit window of
// complemented bytes with the standard's SymbolValue in its top 16 bits, CDFs stored inverted
// (32768 minus the cumulative value, the adaptation counter last). Past the end of the tile it
// reads as if zero bytes followed; it never reads a byte outside [data, data + size).
#pragma once

#include "tw_base/base_core.h"

struct Av1SymbolDecoder {
  const u8 *data;
  u64 size;
  u64 next;    // index of the next byte to load
  u64 window;
  u32 range;   // 32768..65535 after renormalisation
  i32 count;   // bits the window can still shift before a refill
  u32 allow_update;
  u64 bits_read;  // bits consumed by renormalisation since the start
};

// The decoder has consumed more bits than the tile holds, beyond the few a conforming tile's
// last symbols may take from past its end: the rest of the tile is damaged or missing.
b32 AV1_SymbolPastEnd(const Av1SymbolDecoder *d);

// init_symbol(): starts on a tile's bytes; CDFs adapt unless disable_cdf_update.
void AV1_SymbolInit(Av1SymbolDecoder *d, const u8 *data, u64 size, u32 disable_cdf_update);
void AV1_Renormalize(Av1SymbolDecoder *d, u64 window, u32 range);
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
// The coeff_br loop: up to four 4-symbol reads of one CDF, stopping below 3; 3 plus their sum.
u32 AV1_ReadCoeffBaseRange(Av1SymbolDecoder *d, u16 *cdf);
