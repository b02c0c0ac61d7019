// AV1 dequantisation of 8-bit frames: the block's quantiser steps from its q index (the
// frame's base_q_idx, or the running CurrentQIndex when delta_q_present) and the frame's DC/AC
// deltas, and the scaling of one coefficient level with the transform size's divisor.
#pragma once

#include "tw_base/base_core.h"

struct Av1FrameHeader;

// Quantiser steps of one q index, per plane.
struct Av1Quantizer {
  u16 dc[3];
  u16 ac[3];
};

// dc_q / ac_q of the 8-bit row, the index clipped to 0..255 first.
u32 AV1_DcQ(i32 index);
u32 AV1_AcQ(i32 index);
// The steps of every plane at q index qindex (CurrentQIndex, or base_q_idx without delta q).
void AV1_QuantizerForQIndex(Av1Quantizer *out, const Av1FrameHeader *fh, u32 qindex);
// The q index a block dequantises with: CurrentQIndex when delta q is on, else base_q_idx.
u32 AV1_BlockQIndex(const Av1FrameHeader *fh, u32 current_q_index);
// log2 of the standard's dqDenom: 1 for 32x32, 16x32, 32x16, 16x64 and 64x16; 2 for 64x64,
// 32x64 and 64x32; else 0.
u32 AV1_DequantShift(u32 tx_size);
// One coefficient: level (signed, as read) times the step, the magnitude's low 24 bits kept,
// divided by the transform's divisor (toward zero) and clamped to -32768..32767.
i32 AV1_DequantCoefficient(i64 level, u32 step, u32 tx_size);
