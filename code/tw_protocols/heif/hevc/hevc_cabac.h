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
inline u32 HEVC_CabacDecodeDecision(HevcCabacState *s, u8 *context);
// Context-coded bin of the slice context; an index of HEVC_CONTEXT_COUNT or more uses slot 0.
inline u32 HEVC_CabacDecodeBin(HevcSliceCtx *ctx, u32 ctx_idx);
inline u32 HEVC_CabacDecodeBypass(HevcCabacState *s);
// n (at most 32) bypass bins, first bin most significant.
inline u32 HEVC_CabacDecodeBypassBits(HevcCabacState *s, u32 n);
// Terminate bin (end_of_slice_segment_flag, end_of_subset_one_bit, pcm_flag).
inline u32 HEVC_CabacDecodeTerminate(HevcCabacState *s);
// After a terminate bin of 1: the byte (from the start of the state's data) where byte-aligned
// data begins, past the arithmetic codeword whose last bit is the one bit ending it (PCM samples
// after pcm_alignment_zero_bit, or where the next codeword starts).
u64 HEVC_CabacAlignedPosition(const HevcCabacState *s);

////////////////////////////////
// The bin decoders sit in the header: the residual loop calls them for nearly every bin. They
// are always inlined: a sanitizer build otherwise keeps them as calls, and the one copy the
// linker keeps may carry instrumentation that the slice decoder's own code is built without.
#define HEVC_INLINE inline __attribute__((always_inline))

// The context byte (valMps in bit 6, pStateIdx in bits 0..5) indexes these directly; a
// hand-made state of 63 behaves as 62, which the tables step through.
struct HevcCabacTables {
  u8 lps_range[128][4];
  u8 next[128][2];  // [context byte][the bin was the LPS]
};
extern const HevcCabacTables hevc_cabac_tables;

// next keeps counting past the end, so positions stay right in a truncated stream.
HEVC_INLINE u32 HEVC_CabacByte(HevcCabacState *s) {
  u32 byte = s->next < s->size ? s->data[s->next] : 0xFF;
  s->next += 1;
  return byte;
}

// shifts (at most 7) single-bit shifts at once: a byte is ORed in where the bitwise shifts would
// have loaded it, so the registers match the bit-by-bit engine of the standard.
HEVC_INLINE void HEVC_CabacShiftBy(HevcCabacState *s, i32 shifts) {
  s->value <<= shifts;
  s->bits -= shifts;
  if (s->bits <= 0) {
    s->value |= HEVC_CabacByte(s) << (u32)(-s->bits);
    s->bits += 8;
  }
}

// Without branches on the bin: its value is the least predictable thing in the decoder.
HEVC_INLINE u32 HEVC_CabacDecodeDecision(HevcCabacState *s, u8 *context) {
  u32 ctx = *context & 127;
  u32 lps = hevc_cabac_tables.lps_range[ctx][(s->range >> 6) & 3];
  u32 range = s->range - lps;
  u32 scaled = range << 7;
  u32 is_lps = s->value >= scaled;
  u32 mask = 0u - is_lps;
  s->value -= scaled & mask;
  range ^= (range ^ lps) & mask;
  *context = hevc_cabac_tables.next[ctx][is_lps];
  // 0 shifts when the range stayed at 256 or more, one at most after an MPS, up to 6 after an
  // LPS (rLPS is 6..240; 2 only at the unreachable state 63).
  i32 shifts = __builtin_clz(range) - 23;
  s->range = range << shifts;
  HEVC_CabacShiftBy(s, shifts);
  return (ctx >> 6) ^ is_lps;
}

// Branch-free as well: sign bins are as likely one as the other.
HEVC_INLINE u32 HEVC_CabacDecodeBypass(HevcCabacState *s) {
  HEVC_CabacShiftBy(s, 1);
  u32 scaled = s->range << 7;
  u32 bin = s->value >= scaled;
  s->value -= scaled & (0u - bin);
  return bin;
}

inline u32 HEVC_CabacDecodeBypassBits(HevcCabacState *s, u32 n) {
  u32 v = 0;
  if (n > 32) n = 32;
  for (u32 i = 0; i < n; i += 1) v = (v << 1) | HEVC_CabacDecodeBypass(s);
  return v;
}

inline u32 HEVC_CabacDecodeTerminate(HevcCabacState *s) {
  s->range -= 2;
  if (s->value < (s->range << 7)) {
    if (s->range < 256) {
      s->range <<= 1;
      HEVC_CabacShiftBy(s, 1);
    }
    return 0;
  }
  return 1;
}

HEVC_INLINE u32 HEVC_CabacDecodeBin(HevcSliceCtx *ctx, u32 ctx_idx) {
  if (ctx_idx >= HEVC_CONTEXT_COUNT) ctx_idx = 0;
  return HEVC_CabacDecodeDecision(&ctx->cabac, &ctx->contexts[ctx_idx]);
}
