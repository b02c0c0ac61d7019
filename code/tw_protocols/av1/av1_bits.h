// The MSB-first bit reader of the AV1 headers (OBU payloads): every read past the end yields
// zero bits, so a short header parses with zero values and the caller decides.
#pragma once

#include "tw_base/base_core.h"

struct Av1BitReader {
  const u8 *data;
  u64 size;
  u64 bit_pos;  // bits taken so far; never beyond size * 8
  b32 overrun;  // a read asked for bits past the end
};

Av1BitReader AV1_BitReaderMake(const u8 *data, u64 size);
u32 AV1_ReadBit(Av1BitReader *r);
// n bits (0..32), first bit most significant: the standard's f(n).
u32 AV1_ReadBits(Av1BitReader *r, u32 n);
// su(n): n bits as a two's-complement number.
i32 AV1_ReadSu(Av1BitReader *r, u32 n);
// ns(n): the non-symmetric unsigned code of a value below n.
u32 AV1_ReadNs(Av1BitReader *r, u32 n);
// uvlc(): leading zeros, a one, then that many bits; 2^32 - 1 when 32 or more zeros lead.
u32 AV1_ReadUvlc(Av1BitReader *r);
// byte_alignment(): on to the next byte boundary.
void AV1_ByteAlign(Av1BitReader *r);
inline u64 AV1_BytePos(const Av1BitReader *r) { return (r->bit_pos + 7) / 8; }
