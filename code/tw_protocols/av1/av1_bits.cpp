// The header bit reader.
#include "tw_protocols/av1/av1_bits.h"

Av1BitReader AV1_BitReaderMake(const u8 *data, u64 size) {
  Av1BitReader r = {};
  r.data = data;
  // A null buffer gets size 0, so the first read already lands past the end and data is not
  // dereferenced.
  r.size = data ? size : 0;
  return r;
}

u32 AV1_ReadBit(Av1BitReader *r) {
  u64 byte = r->bit_pos >> 3;
  if (byte >= r->size) {
    r->overrun = 1;
    return 0;
  }
  u32 bit = (r->data[byte] >> (7 - (r->bit_pos & 7))) & 1;
  r->bit_pos += 1;
  return bit;
}

u32 AV1_ReadBits(Av1BitReader *r, u32 n) {
  u64 x = 0;
  for (u32 i = 0; i < n && i < 32; i += 1) x = (x << 1) | AV1_ReadBit(r);
  return (u32)x;
}

// n must be 1 to 32, since the mask shifts by n - 1. With n = 4 the bits 1111 read as 15, and 15 -
// 2 * 8 gives -1.
i32 AV1_ReadSu(Av1BitReader *r, u32 n) {
  u32 value = AV1_ReadBits(r, n);
  u32 sign_mask = 1u << (n - 1);
  if (value & sign_mask) return (i32)((i64)value - 2 * (i64)sign_mask);
  return (i32)value;
}

u32 AV1_ReadNs(Av1BitReader *r, u32 n) {
  if (n < 2) return 0;
  u32 w = 0;
  for (u32 x = n; x > 1; x >>= 1) w += 1;
  w += 1;  // FloorLog2(n) + 1
  // The m smallest values take w - 1 bits and the rest one more. For n = 5, w = 3 and m = 3: 0 to
  // 2 take two bits, while 3 followed by a 1 gives 6 - 3 + 1 = 4.
  u32 m = (u32)((1ull << w) - n);
  u32 v = AV1_ReadBits(r, w - 1);
  if (v < m) return v;
  u32 extra_bit = AV1_ReadBit(r);
  return (v << 1) - m + extra_bit;
}

u32 AV1_ReadUvlc(Av1BitReader *r) {
  u32 leading_zeros = 0;
  for (;;) {
    // Past the end every bit is 0, so an overrun ends the count too.
    if (AV1_ReadBit(r) || r->overrun) break;
    leading_zeros += 1;
  }
  if (leading_zeros >= 32) return 0xFFFFFFFFu;
  u32 value = AV1_ReadBits(r, leading_zeros);
  return value + (u32)((1ull << leading_zeros) - 1);
}

void AV1_ByteAlign(Av1BitReader *r) {
  u64 aligned = (r->bit_pos + 7) & ~(u64)7;
  if (aligned > r->size * 8) {
    r->overrun = 1;
    aligned = r->size * 8;
  }
  r->bit_pos = aligned;
}
