// The processor check that runs before any other code of the program, and the feature bits it
// reads. Every other file is compiled for AVX2, so on a processor without it anything else could
// die of an illegal instruction before it could say why.
#pragma once

#include "tw_base/base_core.h"

// The raw bits the capabilities come from; a bit is 0 where its query did not run.
struct TW_CpuFeatureBits {
  u32 leaf1_ecx;
  u64 xcr0;  // read only when leaf 1 says the system saves extended state and AVX is present
  u32 leaf7_ebx;
  u32 leaf7_ecx;
  u32 leaf7_sub1_eax;
};

struct TW_IntrinsicsCaps;

extern "C" {
// These are compiled for the baseline processor, and call nothing compiled otherwise.
void TW_CpuReadFeatureBits(TW_CpuFeatureBits *out);
// Fills the capability flags (not the done flag) from the bits.
void TW_IntrinsicsCapsFromBits(const TW_CpuFeatureBits *bits, TW_IntrinsicsCaps *out);
// The load-time check, run as the program's first constructor: without AVX2 it prints the
// assertion line and why, and ends the process with exit code 1. Sets the flag when it passed.
void TW_CpuCheckAtLoad(void);
extern b32 tw_cpu_checked_at_load;
}
