// The inverse transforms follow the standard's butterfly order exactly: every rounding and
// saturation of the networks changes the integers, and the output must match other decoders
// bit for bit.
#include "tw_protocols/av1/av1_transform.h"

#include "tw_protocols/av1/av1_tables.h"
#include "tw_protocols/av1/av1_transform_network.h"

namespace {

// Rows and columns of 8-bit pictures both saturate to 16 bits (BitDepth + 8 and
// Max(BitDepth + 6, 16)).
constexpr i32 kClampMin = -32768;
constexpr i32 kClampMax = 32767;

inline i32 TxRound2(i64 x, u32 n) {
  if (n == 0) return (i32)x;
  return (i32)((x + ((i64)1 << (n - 1))) >> n);
}

inline i32 Saturate16(i32 x) { return x < kClampMin ? kClampMin : (x > kClampMax ? kClampMax : x); }

u32 BrevSlow(u32 bits, u32 x) {
  u32 t = 0;
  for (u32 i = 0; i < bits; i += 1) t |= ((x >> i) & 1) << (bits - 1 - i);
  return t;
}

i32 Cos128Slow(i32 angle) {
  i32 a = angle & 255;
  if (a <= 64) return AV1_Cos128_Lookup[a];
  if (a <= 128) return -(i32)AV1_Cos128_Lookup[128 - a];
  if (a <= 192) return -(i32)AV1_Cos128_Lookup[a - 128];
  return AV1_Cos128_Lookup[256 - a];
}

// The transforms' hot lookups as tables: bit reversals of 0..6 bits and the cosine of every
// angle in 1/256 turns.
struct TxTables {
  u8 brev[7][64];
  i32 cos[256];
  TxTables() {
    for (u32 bits = 0; bits < 7; bits += 1)
      for (u32 x = 0; x < 64; x += 1) brev[bits][x] = (u8)BrevSlow(bits, x & ((1u << bits) - 1));
    for (i32 a = 0; a < 256; a += 1) cos[a] = Cos128Slow(a);
  }
};

// Built before main (the standard's cosine table it reads is constant-initialised).
const TxTables kTxTables;

inline const TxTables &Tables() { return kTxTables; }

inline u32 Brev(u32 bits, u32 x) { return Tables().brev[bits][x & 63]; }
inline i32 Cos128(i32 angle) { return Tables().cos[angle & 255]; }
inline i32 Sin128(i32 angle) { return Cos128(angle - 64); }

// The networks' steps on one value each, widened to 64 bits for the products.
struct ScalarSteps {
  static void Bfly(i32 *t, u32 a, u32 b, i32 angle, b32 swap) {
    const TxTables &tab = Tables();
    i64 c = tab.cos[angle & 255], s = tab.cos[(angle - 64) & 255];
    i64 x = (i64)t[a] * c - (i64)t[b] * s;
    i64 y = (i64)t[a] * s + (i64)t[b] * c;
    i32 ra = (i32)((x + 2048) >> 12), rb = (i32)((y + 2048) >> 12);
    t[a] = swap ? rb : ra;
    t[b] = swap ? ra : rb;
  }

  // H(a, b, flip): saturated sum and difference; flipped, the roles of a and b exchange.
  static void Hadamard(i32 *t, u32 a, u32 b, u32 flip) {
    if (flip) {
      u32 s = a;
      a = b;
      b = s;
    }
    i32 x = t[a], y = t[b];
    t[a] = Saturate16(x + y);
    t[b] = Saturate16(x - y);
  }

  static i32 Negate(i32 x) { return -x; }
};

u32 Log2Of(u32 n) {
  u32 l = 0;
  while ((1u << l) < n) l += 1;
  return l;
}

}  // namespace

// Each size its own instance, so the network's indices and angles are constants.
void AV1_InverseDct(i32 *t, u32 n0) {
  Assert(n0 >= 4 && n0 <= 64 && (n0 & (n0 - 1)) == 0);
  switch (Log2Of(n0)) {
    case 2: return av1_network::InverseDct<2, ScalarSteps>(t);
    case 3: return av1_network::InverseDct<3, ScalarSteps>(t);
    case 4: return av1_network::InverseDct<4, ScalarSteps>(t);
    case 5: return av1_network::InverseDct<5, ScalarSteps>(t);
    default: return av1_network::InverseDct<6, ScalarSteps>(t);
  }
}

void AV1_InverseAdst4(i32 *t) {
  i64 s0 = (i64)AV1_SINPI_1_9 * t[0];
  i64 s1 = (i64)AV1_SINPI_2_9 * t[0];
  i64 s2 = (i64)AV1_SINPI_3_9 * t[1];
  i64 s3 = (i64)AV1_SINPI_4_9 * t[2];
  i64 s4 = (i64)AV1_SINPI_1_9 * t[2];
  i64 s5 = (i64)AV1_SINPI_2_9 * t[3];
  i64 s6 = (i64)AV1_SINPI_4_9 * t[3];
  i64 a7 = (i64)t[0] - t[2];
  i64 b7 = a7 + t[3];
  s0 = s0 + s3;
  s1 = s1 - s4;
  s3 = s2;
  s2 = (i64)AV1_SINPI_3_9 * b7;
  s0 = s0 + s5;
  s1 = s1 - s6;
  i64 x0 = s0 + s3, x1 = s1 + s3, x2 = s2, x3 = s0 + s1 - s3;
  t[0] = TxRound2(x0, 12);
  t[1] = TxRound2(x1, 12);
  t[2] = TxRound2(x2, 12);
  t[3] = TxRound2(x3, 12);
}

void AV1_InverseAdst8(i32 *t) { av1_network::InverseAdst8<ScalarSteps>(t); }

void AV1_InverseAdst16(i32 *t) { av1_network::InverseAdst16<ScalarSteps>(t); }

void AV1_InverseIdentity(i32 *t, u32 n) {
  for (u32 i = 0; i < n; i += 1) {
    switch (n) {
      case 4:
        t[i] = TxRound2((i64)t[i] * 5793, 12);
        break;
      case 8:
        t[i] = t[i] * 2;
        break;
      case 16:
        t[i] = TxRound2((i64)t[i] * 11586, 12);
        break;
      case 32:
        t[i] = t[i] * 4;
        break;
      default:
        InvalidPath;
    }
  }
}

void AV1_InverseWht4(i32 *t, u32 shift) {
  i32 a = t[0] >> shift, c = t[1] >> shift, d = t[2] >> shift, b = t[3] >> shift;
  a += c;
  d -= b;
  i32 e = (a - d) >> 1;
  b = e - b;
  c = e - c;
  a -= b;
  d += c;
  t[0] = a;
  t[1] = b;
  t[2] = c;
  t[3] = d;
}

void AV1_Inverse1d(i32 *values, u32 n, u32 kernel) {
  switch (kernel) {
    case AV1_KERNEL_DCT:
      AV1_InverseDct(values, n);
      return;
    case AV1_KERNEL_ADST:
    case AV1_KERNEL_FLIPADST:
      if (n == 4)
        AV1_InverseAdst4(values);
      else if (n == 8)
        AV1_InverseAdst8(values);
      else if (n == 16)
        AV1_InverseAdst16(values);
      else
        InvalidPath;
      return;
    case AV1_KERNEL_IDENTITY:
      AV1_InverseIdentity(values, n);
      return;
    default:
      InvalidPath;
  }
}

// Transform types in the standard's order: DCT_DCT, ADST_DCT, DCT_ADST, ADST_ADST,
// FLIPADST_DCT, DCT_FLIPADST, FLIPADST_FLIPADST, ADST_FLIPADST, FLIPADST_ADST, IDTX, V_DCT,
// H_DCT, V_ADST, H_ADST, V_FLIPADST, H_FLIPADST (vertical kernel first).
static const u8 kColumnKernel[16] = {0, 1, 0, 1, 2, 0, 2, 1, 2, 3, 0, 3, 1, 3, 2, 3};
static const u8 kRowKernel[16] = {0, 0, 1, 1, 0, 2, 2, 2, 1, 3, 3, 0, 3, 1, 3, 2};

u32 AV1_TxTypeColumnKernel(u32 tx_type) { return tx_type < 16 ? kColumnKernel[tx_type] : 0; }
u32 AV1_TxTypeRowKernel(u32 tx_type) { return tx_type < 16 ? kRowKernel[tx_type] : 0; }

void AV1_InverseTransform2d(i32 *residual, const i32 *coeffs, u32 tx_size, u32 tx_type) {
  Assert(tx_size < (u32)AV1_TX_SIZES_ALL);
  u32 log2w = AV1_Tx_Width_Log2[tx_size], log2h = AV1_Tx_Height_Log2[tx_size];
  u32 w = 1u << log2w, h = 1u << log2h;
  u32 tw = Min(32u, w), th = Min(32u, h);
  b32 lossless = tx_type == AV1_TX_TYPE_WHT;
  Assert(!lossless || tx_size == (u32)AV1_TX_4X4);
  u32 row_shift = lossless ? 0 : AV1_Transform_Row_Shift[tx_size];
  u32 col_shift = lossless ? 0 : 4;
  b32 rect2 = log2w == log2h + 1 || log2h == log2w + 1;
  u32 row_kernel = AV1_TxTypeRowKernel(tx_type), col_kernel = AV1_TxTypeColumnKernel(tx_type);

  i32 t[64];
  for (u32 i = 0; i < h; i += 1) {
    i32 *out = residual + (u64)i * w;
    // Rows past the coded 32, and rows without a coefficient, are zero: every kernel maps zero
    // to zero.
    b32 zero_row = i >= th;
    for (u32 j = 0; j < tw && !zero_row && coeffs[i * tw + j] == 0; j += 1) zero_row = j + 1 == tw;
    if (zero_row) {
      MemoryZero(out, w * sizeof(i32));
      continue;
    }
    for (u32 j = 0; j < w; j += 1) t[j] = j < tw ? coeffs[i * tw + j] : 0;
    if (rect2)
      for (u32 j = 0; j < w; j += 1) t[j] = TxRound2((i64)t[j] * 2896, 12);
    if (lossless)
      AV1_InverseWht4(t, 2);
    else
      AV1_Inverse1d(t, w, row_kernel);
    for (u32 j = 0; j < w; j += 1) out[j] = Saturate16(TxRound2(t[j], row_shift));
  }
  for (u32 j = 0; j < w; j += 1) {
    for (u32 i = 0; i < h; i += 1) t[i] = residual[(u64)i * w + j];
    if (lossless)
      AV1_InverseWht4(t, 0);
    else
      AV1_Inverse1d(t, h, col_kernel);
    for (u32 i = 0; i < h; i += 1) residual[(u64)i * w + j] = TxRound2(t[i], col_shift);
  }
}

i32 AV1_DcOnlyResidual(i32 dc, u32 tx_size) {
  u32 log2w = AV1_Tx_Width_Log2[tx_size], log2h = AV1_Tx_Height_Log2[tx_size];
  i32 v = dc;
  if (log2w == log2h + 1 || log2h == log2w + 1) v = TxRound2((i64)v * 2896, 12);
  v = TxRound2((i64)v * 2896, 12);  // the row DCT of a lone DC: every output equal
  v = Saturate16(TxRound2(v, AV1_Transform_Row_Shift[tx_size]));
  v = TxRound2((i64)v * 2896, 12);  // the column DCT of the first row's value
  return TxRound2(v, 4);
}

void AV1_ReconstructTransformBlockScalar(u8 *dst, i64 stride, u32 tx_size, u32 tx_type,
                                   const i32 *coeffs) {
  Assert(tx_size < (u32)AV1_TX_SIZES_ALL);
  u32 w = AV1_Tx_Width[tx_size], h = AV1_Tx_Height[tx_size];
  u32 coded = Min(32u, w) * Min(32u, h);
  if (tx_type > 15 && tx_type != AV1_TX_TYPE_WHT) tx_type = 0;
  if (tx_type == AV1_TX_TYPE_WHT && tx_size != (u32)AV1_TX_4X4) tx_type = 0;

  if (tx_type == (u32)AV1_DCT_DCT) {
    b32 dc_only = 1;
    for (u32 k = 1; k < coded && dc_only; k += 1) dc_only = coeffs[k] == 0;
    if (dc_only) {
      i32 r = AV1_DcOnlyResidual(coeffs[0], tx_size);
      for (u32 i = 0; i < h; i += 1) {
        u8 *row = dst + (i64)i * stride;
        for (u32 j = 0; j < w; j += 1) {
          i32 v = row[j] + r;
          row[j] = (u8)(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
      }
      return;
    }
  }

  i32 residual[64 * 64];
  AV1_InverseTransform2d(residual, coeffs, tx_size, tx_type);
  u32 col_kernel = AV1_TxTypeColumnKernel(tx_type == AV1_TX_TYPE_WHT ? 0 : tx_type);
  u32 row_kernel = AV1_TxTypeRowKernel(tx_type == AV1_TX_TYPE_WHT ? 0 : tx_type);
  b32 flip_ud = col_kernel == AV1_KERNEL_FLIPADST, flip_lr = row_kernel == AV1_KERNEL_FLIPADST;
  for (u32 i = 0; i < h; i += 1) {
    u32 yy = flip_ud ? h - i - 1 : i;
    u8 *row = dst + (i64)yy * stride;
    for (u32 j = 0; j < w; j += 1) {
      u32 xx = flip_lr ? w - j - 1 : j;
      i32 v = row[xx] + residual[(u64)i * w + j];
      row[xx] = (u8)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}
