// AV1 inverse transforms and residual add for 8-bit samples: the standard's 1-D butterfly
// networks (DCT 4..64, ADST 4/8/16, identity 4..32, Walsh-Hadamard 4) and its 2-D process
// (rectangular pre-scale, row transforms, row rounding shift, clamp, column transforms, final
// rounding by 16). Intermediate values are 32-bit; the Hadamard stages saturate to 16 bits,
// the clamping range of 8-bit rows and columns.
#pragma once

#include "tw_base/base_core.h"

// 1-D kernels of AV1_Inverse1d.
enum {
  AV1_KERNEL_DCT = 0,
  AV1_KERNEL_ADST = 1,
  AV1_KERNEL_FLIPADST = 2,  // ADST whose output order is reversed when the residual is added
  AV1_KERNEL_IDENTITY = 3,
};

// The transform type of lossless 4x4 blocks (Walsh-Hadamard), beside the standard's 0..15.
constexpr u32 AV1_TX_TYPE_WHT = 16;

// Dequantised coefficients of one transform block: row-major, Min(32, w) per row, the
// standard's Dequant[ i ][ j ] at i * Min(32, w) + j. Sides of 64 carry only 32 coefficients.
constexpr u32 AV1_MAX_COEFFS = 32 * 32;

// In place on n = 4, 8, 16, 32 or 64 values.
void AV1_InverseDct(i32 *values, u32 n);
void AV1_InverseAdst4(i32 *values);
void AV1_InverseAdst8(i32 *values);
void AV1_InverseAdst16(i32 *values);
// n = 4..32.
void AV1_InverseIdentity(i32 *values, u32 n);
// The 4-point lossless inverse with inputs shifted right by shift (2 for rows, 0 for columns).
void AV1_InverseWht4(i32 *values, u32 shift);
// One kernel over n values; FLIPADST computes the ADST (the flip happens at the add).
void AV1_Inverse1d(i32 *values, u32 n, u32 kernel);

// Vertical (column) and horizontal (row) kernels of a transform type 0..15.
u32 AV1_TxTypeColumnKernel(u32 tx_type);
u32 AV1_TxTypeRowKernel(u32 tx_type);

// The 2-D inverse of tx_size (AV1_TX_*) and tx_type (0..15 or AV1_TX_TYPE_WHT, which needs
// 4x4) into residual[h * w] (row-major), without flips.
void AV1_InverseTransform2d(i32 *residual, const i32 *coeffs, u32 tx_size, u32 tx_type);

// Reconstruction of one transform block whose prediction is already in dst: the inverse of
// the coefficients added with the type's flips, clipped to 0..255, over the whole w x h block
// (planes are padded to cover every transform block). A DCT_DCT block whose only non-zero
// coefficient is DC gets the flat residual the full transform would give, without computing it.
// Coefficients are 16-bit, as dequantisation leaves them. The AVX2 form (the decoder's) and the
// scalar form (its reference) give the same bytes.
void AV1_ReconstructTransformBlock(u8 *dst, i64 stride, u32 tx_size, u32 tx_type,
                                   const i32 *coeffs);

// How far a block's non-zero coefficients reach in its coded area (at most 32 x 32): all lie
// in the first columns and the first rows, each a power of two from 1. Taken from the
// coefficient reader, the transforms skip the zero rows and run the DCT's networks without the
// steps on known zeros; 1 x 1 is DC alone.
struct Av1CoeffReach {
  u32 columns, rows;
};
// From the OR of every non-zero coefficient's column and of its row.
inline Av1CoeffReach AV1_CoeffReachFromBits(u32 column_bits, u32 row_bits) {
  Av1CoeffReach reach;
  reach.columns = column_bits ? 2u << (31 - __builtin_clz(column_bits)) : 1;
  reach.rows = row_bits ? 2u << (31 - __builtin_clz(row_bits)) : 1;
  return reach;
}
// By looking at every coefficient of the coded area.
Av1CoeffReach AV1_CoeffReachOf(const i32 *coeffs, u32 tx_size);
// The AVX2 reconstruction given the reach (any reach covering the non-zero values gives the
// same bytes). AV1_ReconstructTransformBlock is this with AV1_CoeffReachOf.
void AV1_ReconstructTransformBlockWithin(u8 *dst, i64 stride, u32 tx_size, u32 tx_type, const i32 *coeffs,
                                         Av1CoeffReach reach);
// The cosine table's entry a (0..64) as the sparse networks compute it at compile time.
i32 AV1_Cos128Folded(u32 a);
void AV1_ReconstructTransformBlockScalar(u8 *dst, i64 stride, u32 tx_size, u32 tx_type,
                                         const i32 *coeffs);
// The flat residual of a DCT_DCT block with only the DC coefficient dc.
i32 AV1_DcOnlyResidual(i32 dc, u32 tx_size);
