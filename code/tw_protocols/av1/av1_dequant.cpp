/*
 * Turns a block's q index into DC and AC steps for three planes and applies a step to a
 * coefficient level, keeping no state: the index from AV1_BlockQIndex goes to
 * AV1_QuantizerForQIndex, and the steps it stores are what AV1_DequantCoefficient multiplies by.
 */
#include "tw_protocols/av1/av1_dequant.h"

#include "tw_protocols/av1/av1_headers.h"
#include "tw_protocols/av1/av1_tables.h"

static inline i32 ClipIndex(i32 index) { return index < 0 ? 0 : (index > 255 ? 255 : index); }

u32 AV1_DcQ(i32 index) { return AV1_Dc_Qlookup[0][ClipIndex(index)]; }
u32 AV1_AcQ(i32 index) { return AV1_Ac_Qlookup[0][ClipIndex(index)]; }

u32 AV1_BlockQIndex(const Av1FrameHeader *fh, u32 current_q_index) {
  return fh->delta_q_present ? current_q_index : fh->base_q_idx;
}

void AV1_QuantizerForQIndex(Av1Quantizer *out, const Av1FrameHeader *fh, u32 qindex) {
  // Signed, so index 5 with delta -10 reaches ClipIndex as -5 and becomes 0 instead of wrapping.
  i32 q = (i32)qindex;
  out->dc[0] = (u16)AV1_DcQ(q + fh->DeltaQYDc);
  out->ac[0] = (u16)AV1_AcQ(q);
  out->dc[1] = (u16)AV1_DcQ(q + fh->DeltaQUDc);
  out->ac[1] = (u16)AV1_AcQ(q + fh->DeltaQUAc);
  out->dc[2] = (u16)AV1_DcQ(q + fh->DeltaQVDc);
  out->ac[2] = (u16)AV1_AcQ(q + fh->DeltaQVAc);
}

u32 AV1_DequantShift(u32 tx_size) {
  switch ((i32)tx_size) {
    case AV1_TX_32X32:
    case AV1_TX_16X32:
    case AV1_TX_32X16:
    case AV1_TX_16X64:
    case AV1_TX_64X16:
      return 1;
    case AV1_TX_64X64:
    case AV1_TX_32X64:
    case AV1_TX_64X32:
      return 2;
    default:
      return 0;
  }
}

i32 AV1_DequantCoefficient(i64 level, u32 step, u32 tx_size) {
  // Levels come from the bitstream (Golomb remainders reach 2^32): the product is formed in 64
  // bits from a magnitude already cut to the 24 bits the standard keeps of it.
  b32 negative = level < 0;
  u64 magnitude = negative ? (u64)0 - (u64)level : (u64)level;
  u64 dq = ((magnitude & 0xFFFFFF) * step) & 0xFFFFFF;
  dq >>= AV1_DequantShift(tx_size);
  // The sign returns after the shift, which rounds toward zero: level -3, step 5, shift 1 gives
  // -7, where shifting -15 would give -8.
  i64 v = negative ? -(i64)dq : (i64)dq;
  return (i32)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
