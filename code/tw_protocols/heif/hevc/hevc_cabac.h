// The CABAC engine of ITU-T H.265 clause 9.3: register start, context-coded, bypass and
// terminate bins, and the context variables of intra slices with their initialisation.
#pragma once

#include "tw_base/base_core.h"

// Offset register scaled by 2^7: comparisons are against range << 7, and `bits` shifts remain
// before the next byte is ORed into the low 8 bits. Bytes beyond size read as 0xFF.
struct HevcCabacState {
  const u8 *data;
  u64 size;
  u64 next;   // counts on past size; the bytes there read as 0xFF
  u32 range;  // 256..510 after every renormalisation
  u32 value;
  i32 bits;
};

// Context variables of intra slices: slot ranges per syntax element, ctxInc added by the caller.
// A context byte holds valMps in bit 6 and pStateIdx (0..62) in bits 0..5.
enum : u32 {
  HevcCtx_SaoMergeFlag = 0,               // sao_merge_left_flag and sao_merge_up_flag
  HevcCtx_SaoTypeIdx = 1,                 // first bin of sao_type_idx_luma / _chroma
  HevcCtx_SplitCuFlag = 2,                // 3
  HevcCtx_CuTransquantBypassFlag = 5,
  HevcCtx_PartMode = 6,                   // first bin (the only context-coded one in I slices)
  HevcCtx_PrevIntraLumaPredFlag = 7,
  HevcCtx_IntraChromaPredMode = 8,
  HevcCtx_SplitTransformFlag = 9,         // 3, ctxInc 5 - log2TrafoSize
  HevcCtx_CbfLuma = 12,                   // 2, ctxInc trafoDepth == 0
  HevcCtx_CbfChroma = 14,                 // 5, ctxInc trafoDepth
  HevcCtx_CuQpDeltaAbs = 19,              // 2
  HevcCtx_TransformSkipFlagLuma = 21,
  HevcCtx_TransformSkipFlagChroma = 22,
  HevcCtx_LastSigCoeffXPrefix = 23,       // 18
  HevcCtx_LastSigCoeffYPrefix = 41,       // 18
  HevcCtx_CodedSubBlockFlag = 59,         // 4 (2 luma, 2 chroma)
  HevcCtx_SigCoeffFlag = 63,              // 42 (27 luma, 15 chroma)
  HevcCtx_CoeffAbsLevelGreater1Flag = 105,// 24 (16 luma, 8 chroma)
  HevcCtx_CoeffAbsLevelGreater2Flag = 129,// 6 (4 luma, 2 chroma)
  HEVC_CONTEXT_COUNT = 135,
};

// The engine registers and the context variables of one slice segment or substream.
struct HevcSliceCtx {
  HevcCabacState cabac;
  u8 contexts[HEVC_CONTEXT_COUNT];
};

extern const u8 hevc_range_tab_lps[64][4];
extern const u8 hevc_trans_idx_lps[64];
extern const u8 hevc_context_init_values[HEVC_CONTEXT_COUNT];

// Register initialisation at the start of a slice segment or substream: range 510, value the
// first two bytes (0xFF for missing ones).
void HEVC_CabacStart(HevcCabacState *s, const u8 *data, u64 size);
// Every context from its I-slice initValue at SliceQpY (clipped to 0..51), clause 9.3.2.2.
void HEVC_CabacContextsInit(u8 *contexts, i32 slice_qp);
// Context-coded bin on one context byte (clause 9.3.4.3.2).
u32 HEVC_CabacDecodeDecision(HevcCabacState *s, u8 *context);
// Context-coded bin of the slice context; an index of HEVC_CONTEXT_COUNT or more uses slot 0.
u32 HEVC_CabacDecodeBin(HevcSliceCtx *ctx, u32 ctx_idx);
u32 HEVC_CabacDecodeBypass(HevcCabacState *s);
// n (at most 32) bypass bins, first bin most significant.
u32 HEVC_CabacDecodeBypassBits(HevcCabacState *s, u32 n);
// Terminate bin (end_of_slice_segment_flag, end_of_subset_one_bit, pcm_flag).
u32 HEVC_CabacDecodeTerminate(HevcCabacState *s);
// After a terminate bin of 1: the byte (from the start of the state's data) where byte-aligned
// data begins, past the arithmetic codeword whose last bit is the one bit ending it (PCM samples
// after pcm_alignment_zero_bit, or where the next codeword starts).
u64 HEVC_CabacAlignedPosition(const HevcCabacState *s);
