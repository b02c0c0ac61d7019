// AV1 tile decoding: the superblock walk, partition trees, the loop-restoration syntax that is
// read and dropped, and the blocks of an intra frame (mode info, palettes, intra block copy,
// transform sizes, prediction and residual in the standard's order). Block sizes are the
// standard's BLOCK_* values (BLOCK_4X4 = 0 .. BLOCK_64X16 = 21), the order of its tables.
#pragma once

#include "tw_protocols/av1/av1_decode.h"

#include "tw_protocols/av1/av1_tables.h"

// The standard's decode_partition at (mi_row, mi_col) for a square block size.
void AV1_DecodePartition(Av1DecodeCtx *ctx, u32 mi_row, u32 mi_col, u32 block_size);
// The partition context 0..3 of a square block size at (mi_row, mi_col).
u32 AV1_PartitionContext(const Av1DecodeCtx *ctx, u32 mi_row, u32 mi_col, u32 block_size);
// The adaptive partition CDF of a level (bsl: log2 of the width in 8x8 units plus one, 1 for
// 8x8 .. 5 for 128x128) and context (clamped to 0..3); *symbols receives its symbol count.
u16 *AV1_PartitionCdf(Av1DecodeCtx *ctx, u32 bsl, u32 context, u32 *symbols);
// The sub-block size of a partition; BLOCK_INVALID (22) out of range.
u32 AV1_PartitionSubsize(u32 partition, u32 block_size);
// read_lr for the superblock at (mi_row, mi_col): the units' syntax, values dropped.
void AV1_ReadSuperblockRestoration(Av1DecodeCtx *ctx, u32 mi_row, u32 mi_col);
// read_lr_unit for one unit of plane with the frame restoration type (1 Wiener, 2 self-guided,
// 3 switchable, the standard's FrameRestorationType).
void AV1_ReadRestorationUnit(Av1DecodeCtx *ctx, u32 plane, u32 frame_type);

// decode_block: one block of an intra frame, mode info to reconstruction.
void AV1_DecodeIntraBlock(Av1DecodeCtx *ctx, u32 mi_row, u32 mi_col, u32 block_size);
