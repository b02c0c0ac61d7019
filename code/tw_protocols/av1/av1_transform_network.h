// The AV1 inverse DCT and ADST butterfly networks, written once for the scalar and the AVX2
// transforms: each network is a template over the value type V and a step record whose static
// members do the arithmetic on V (Bfly, Hadamard, Negate), so each form keeps its own rounding
// and lane width while the order of the steps lives here.
#pragma once

#include "tw_base/base_core.h"

namespace av1_network {

// The bit reversal of x's low `bits` bits, as a constant expression for the unrolled networks.
constexpr u32 BrevFold(u32 bits, u32 x) {
  // Bit i of x moves to bit bits - 1 - i, so with bits = 3 the input 6 (110) gives 3 (011).
  u32 t = 0;
  for (u32 i = 0; i < bits; i += 1) t |= ((x >> i) & 1) << (bits - 1 - i);
  return t;
}

// The 2^n-point inverse DCT in the standard's butterfly order. Constant-evaluated too, on step
// records that record the network instead of computing it.
template <u32 n, typename Steps, typename V> constexpr void InverseDct(V *t) {
  // n must be 2 to 6: copy holds at most 64 values, and the unguarded stages below touch t[0] to
  // t[3]. The inputs are copied first because reordering in place would overwrite values still to
  // be read; for n = 3, t[1] takes copy[4] and t[4] takes copy[1].
  constexpr u32 n0 = 1u << n;
  V copy[64];
  for (u32 i = 0; i < n0; i += 1) copy[i] = t[i];
  for (u32 i = 0; i < n0; i += 1) t[i] = copy[BrevFold(n, i)];

  // After the reordering the upper half holds the odd-numbered inputs. Each size guard works only
  // on its own upper half (32 to 63 here, 16 to 31 for n >= 5, and so on) until the Hadamard that
  // joins it to the lower half, so a larger transform contains the smaller ones. The angles here
  // start at 63 for t[32] and t[63], then 31 for t[33] and t[62].
  if (n == 6)
    for (u32 i = 0; i < 16; i += 1) Steps::Bfly(t, 32 + i, 63 - i, 63 - 4 * (i32)BrevFold(4, i), 0);
  if (n >= 5)
    for (u32 i = 0; i < 8; i += 1) Steps::Bfly(t, 16 + i, 31 - i, 6 + ((i32)BrevFold(3, 7 - i) << 3), 0);
  if (n == 6)
    for (u32 i = 0; i < 16; i += 1) Steps::Hadamard(t, 32 + i * 2, 33 + i * 2, i & 1);
  if (n >= 4)
    for (u32 i = 0; i < 4; i += 1) Steps::Bfly(t, 8 + i, 15 - i, 12 + ((i32)BrevFold(2, 3 - i) << 4), 0);
  if (n >= 5)
    for (u32 i = 0; i < 8; i += 1) Steps::Hadamard(t, 16 + 2 * i, 17 + 2 * i, i & 1);
  // The pairs close in from both ends of each group of eight: 62 with 33 at angle 60, then 61 with
  // 34 at 124. The added 64 takes angles past 63, so a step record must accept values up to 124.
  if (n == 6)
    for (u32 i = 0; i < 4; i += 1)
      for (u32 j = 0; j < 2; j += 1)
        Steps::Bfly(t, 62 - i * 4 - j, 33 + i * 4 + j, 60 - 16 * (i32)BrevFold(2, i) + 64 * (i32)j, 1);
  if (n >= 3)
    for (u32 i = 0; i < 2; i += 1) Steps::Bfly(t, 4 + i, 7 - i, 56 - 32 * (i32)i, 0);
  if (n >= 4)
    for (u32 i = 0; i < 4; i += 1) Steps::Hadamard(t, 8 + 2 * i, 9 + 2 * i, i & 1);
  if (n >= 5)
    for (u32 i = 0; i < 2; i += 1)
      for (u32 j = 0; j < 2; j += 1)
        Steps::Bfly(t, 30 - 4 * i - j, 17 + 4 * i + j, 24 + ((i32)j << 6) + ((1 - (i32)i) << 5), 1);
  if (n == 6)
    for (u32 i = 0; i < 8; i += 1)
      for (u32 j = 0; j < 2; j += 1) Steps::Hadamard(t, 32 + i * 4 + j, 35 + i * 4 - j, i & 1);
  // This stage has no size guard, since every size contains the 4-point core.
  for (u32 i = 0; i < 2; i += 1) Steps::Bfly(t, 2 * i, 2 * i + 1, 32 + 16 * (i32)i, 1 - i);
  if (n >= 3)
    for (u32 i = 0; i < 2; i += 1) Steps::Hadamard(t, 4 + 2 * i, 5 + 2 * i, i);
  if (n >= 4)
    for (u32 i = 0; i < 2; i += 1) Steps::Bfly(t, 14 - i, 9 + i, 48 + 64 * (i32)i, 1);
  if (n >= 5)
    for (u32 i = 0; i < 4; i += 1)
      for (u32 j = 0; j < 2; j += 1) Steps::Hadamard(t, 16 + 4 * i + j, 19 + 4 * i - j, i & 1);
  if (n == 6)
    for (u32 i = 0; i < 2; i += 1)
      for (u32 j = 0; j < 4; j += 1)
        Steps::Bfly(t, 61 - i * 8 - j, 34 + i * 8 + j, 56 - (i32)i * 32 + (i32)(j >> 1) * 64, 1);
  // First join: t[0] and t[1] combine with t[3] and t[2] to finish the 4-point part. The later
  // joins over 8, 16, 32 and 64 values each need both of their halves finished, so they can't move
  // ahead of the rotations before them.
  for (u32 i = 0; i < 2; i += 1) Steps::Hadamard(t, i, 3 - i, 0);
  if (n >= 3) Steps::Bfly(t, 6, 5, 32, 1);
  if (n >= 4)
    for (u32 i = 0; i < 2; i += 1)
      for (u32 j = 0; j < 2; j += 1) Steps::Hadamard(t, 8 + 4 * i + j, 11 + 4 * i - j, i);
  if (n >= 5)
    for (u32 i = 0; i < 4; i += 1) Steps::Bfly(t, 29 - i, 18 + i, 48 + (i32)(i >> 1) * 64, 1);
  if (n == 6)
    for (u32 i = 0; i < 4; i += 1)
      for (u32 j = 0; j < 4; j += 1) Steps::Hadamard(t, 32 + 8 * i + j, 39 + 8 * i - j, i & 1);
  if (n >= 3)
    for (u32 i = 0; i < 4; i += 1) Steps::Hadamard(t, i, 7 - i, 0);
  if (n >= 4)
    for (u32 i = 0; i < 2; i += 1) Steps::Bfly(t, 13 - i, 10 + i, 32, 1);
  if (n >= 5)
    for (u32 i = 0; i < 2; i += 1)
      for (u32 j = 0; j < 4; j += 1) Steps::Hadamard(t, 16 + i * 8 + j, 23 + i * 8 - j, i);
  // Pairs 59 to 56 with 36 to 39 use 48, and pairs 55 to 52 with 40 to 43 use 48 + 64 = 112.
  if (n == 6)
    for (u32 i = 0; i < 8; i += 1) Steps::Bfly(t, 59 - i, 36 + i, i < 4 ? 48 : 112, 1);
  if (n >= 4)
    for (u32 i = 0; i < 8; i += 1) Steps::Hadamard(t, i, 15 - i, 0);
  if (n >= 5)
    for (u32 i = 0; i < 4; i += 1) Steps::Bfly(t, 27 - i, 20 + i, 32, 1);
  if (n == 6)
    for (u32 i = 0; i < 8; i += 1) {
      Steps::Hadamard(t, 32 + i, 47 - i, 0);
      Steps::Hadamard(t, 48 + i, 63 - i, 1);
    }
  if (n >= 5)
    for (u32 i = 0; i < 16; i += 1) Steps::Hadamard(t, i, 31 - i, 0);
  if (n == 6)
    for (u32 i = 0; i < 8; i += 1) Steps::Bfly(t, 55 - i, 40 + i, 32, 1);
  // The last join mirrors the finished 32-point result against the odd half, so it must follow the
  // rotation of 40 to 55 just above.
  if (n == 6)
    for (u32 i = 0; i < 32; i += 1) Steps::Hadamard(t, i, 63 - i, 0);
}

// Even slots take inputs from the end and odd slots from the start: for n0 = 8 the order begins 7,
// 0, 5, 2. n0 may be at most 16, the size of copy.
template <typename V> void AdstInputPermute(V *t, u32 n0) {
  V copy[16];
  for (u32 i = 0; i < n0; i += 1) copy[i] = t[i];
  for (u32 i = 0; i < n0; i += 1) t[i] = copy[(i & 1) ? (i - 1) : (n0 - i - 1)];
}

// The source index is the Gray code of i with its bits reversed, and odd outputs are negated. For
// log2n = 3, i = 3 gives c = 1 and the other bits 0, so idx = 4 >> 1 = 2 and t[3] becomes the
// negated copy[2]. The shift drops only bits that are zero for the smaller size.
template <typename Steps, typename V> void AdstOutputPermute(V *t, u32 log2n) {
  u32 n0 = 1u << log2n;
  V copy[16];
  for (u32 i = 0; i < n0; i += 1) copy[i] = t[i];
  for (u32 i = 0; i < n0; i += 1) {
    u32 a = (i >> 3) & 1;
    u32 b = ((i >> 2) & 1) ^ ((i >> 3) & 1);
    u32 c = ((i >> 1) & 1) ^ ((i >> 2) & 1);
    u32 d = (i & 1) ^ ((i >> 1) & 1);
    u32 idx = ((d << 3) | (c << 2) | (b << 1) | a) >> (4 - log2n);
    t[i] = (i & 1) ? Steps::Negate(copy[idx]) : copy[idx];
  }
}

template <typename Steps, typename V> void InverseAdst8(V *t) {
  AdstInputPermute(t, 8);
  for (u32 i = 0; i < 4; i += 1) Steps::Bfly(t, 2 * i, 2 * i + 1, 60 - 16 * (i32)i, 1);
  for (u32 i = 0; i < 4; i += 1) Steps::Hadamard(t, i, 4 + i, 0);
  // The second pair is passed in reverse order, 7 then 6, while the first is 4 then 5; swapping
  // the arguments would change the rotation.
  for (u32 i = 0; i < 2; i += 1) Steps::Bfly(t, 4 + 3 * i, 5 + i, 48 - 32 * (i32)i, 1);
  for (u32 i = 0; i < 2; i += 1)
    for (u32 j = 0; j < 2; j += 1) Steps::Hadamard(t, 4 * j + i, 2 + 4 * j + i, 0);
  for (u32 i = 0; i < 2; i += 1) Steps::Bfly(t, 2 + 4 * i, 3 + 4 * i, 32, 1);
  AdstOutputPermute<Steps>(t, 3);
}

template <typename Steps, typename V> void InverseAdst16(V *t) {
  AdstInputPermute(t, 16);
  for (u32 i = 0; i < 8; i += 1) Steps::Bfly(t, 2 * i, 2 * i + 1, 62 - 8 * (i32)i, 1);
  for (u32 i = 0; i < 8; i += 1) Steps::Hadamard(t, i, 8 + i, 0);
  // Only the upper eight values are rotated here, and the second call of each round takes the
  // higher index first (13, 12 and 15, 14).
  for (u32 i = 0; i < 2; i += 1) {
    Steps::Bfly(t, 8 + 2 * i, 9 + 2 * i, 56 - 32 * (i32)i, 1);
    Steps::Bfly(t, 13 + 2 * i, 12 + 2 * i, 8 + 32 * (i32)i, 1);
  }
  // From here to the output permutation, each half of eight goes through the same steps as
  // InverseAdst8 after its first rotation.
  for (u32 i = 0; i < 4; i += 1)
    for (u32 j = 0; j < 2; j += 1) Steps::Hadamard(t, 8 * j + i, 4 + 8 * j + i, 0);
  for (u32 i = 0; i < 2; i += 1)
    for (u32 j = 0; j < 2; j += 1) Steps::Bfly(t, 4 + 8 * j + 3 * i, 5 + 8 * j + i, 48 - 32 * (i32)i, 1);
  for (u32 i = 0; i < 2; i += 1)
    for (u32 j = 0; j < 4; j += 1) Steps::Hadamard(t, 4 * j + i, 2 + 4 * j + i, 0);
  for (u32 i = 0; i < 4; i += 1) Steps::Bfly(t, 2 + 4 * i, 3 + 4 * i, 32, 1);
  AdstOutputPermute<Steps>(t, 4);
}

}  // namespace av1_network
