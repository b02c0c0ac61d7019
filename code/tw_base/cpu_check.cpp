// The processor check at load time. This file is built without the AVX2 and related options the
// rest of the program uses (see code/CMakeLists.txt) and calls no function from another file but
// the system's write and _exit, so it runs on any x86-64 processor.
#include "tw_base/cpu_check.h"

#include <cpuid.h>
#include <unistd.h>

#include "tw_base/intrinsics.h"

b32 tw_cpu_checked_at_load;

void TW_CpuReadFeatureBits(TW_CpuFeatureBits *out) {
  TW_CpuFeatureBits bits = {};
  u32 eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    bits.leaf1_ecx = ecx;
    // XGETBV faults unless the system enabled it (OSXSAVE), so the register is read only then.
    if ((ecx & (1u << 27)) && (ecx & (1u << 28))) {
      u32 low = 0, high = 0;
      __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
      bits.xcr0 = ((u64)high << 32) | low;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
      bits.leaf7_ebx = ebx;
      bits.leaf7_ecx = ecx;
      if (__get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx)) bits.leaf7_sub1_eax = eax;
    }
  }
  *out = bits;
}

void TW_IntrinsicsCapsFromBits(const TW_CpuFeatureBits *bits, TW_IntrinsicsCaps *out) {
  b32 os_saves_avx = (bits->leaf1_ecx & (1u << 27)) && (bits->leaf1_ecx & (1u << 28)) && (bits->xcr0 & 0x6) == 0x6;
  b32 os_saves_avx512 = os_saves_avx && (bits->xcr0 & 0xE6) == 0xE6;
  out->has_avx2 = os_saves_avx && ((bits->leaf7_ebx >> 5) & 1);
  out->has_avx512f = os_saves_avx512 && ((bits->leaf7_ebx >> 16) & 1);
  out->has_avx512bw = os_saves_avx512 && ((bits->leaf7_ebx >> 30) & 1);
  out->has_avx512vl = os_saves_avx512 && ((bits->leaf7_ebx >> 31) & 1);
  out->has_avx512vnni = os_saves_avx512 && ((bits->leaf7_ecx >> 11) & 1);
  out->has_avx512bf16 = os_saves_avx512 && ((bits->leaf7_sub1_eax >> 5) & 1);
}

void TW_CpuCheckAtLoad(void) {
  TW_CpuFeatureBits bits;
  TW_CpuReadFeatureBits(&bits);
  TW_IntrinsicsCaps caps = {};
  TW_IntrinsicsCapsFromBits(&bits, &caps);
  if (!caps.has_avx2) {
    // The assertion line start-up would print, then why; the crash handler is compiled for AVX2
    // and cannot be used here.
    static const char message[] =
        "Assert failed: caps.has_avx2 in TW_IntrinsicsInit at tw_base/intrinsics line 78\n"
        "This program needs a processor with AVX2 and a system that saves the AVX registers.\n";
    ssize_t written = write(2, message, sizeof(message) - 1);
    (void)written;
    _exit(1);
  }
  tw_cpu_checked_at_load = 1;
}

// Priority 101 is the first a program may use: this runs before every other constructor of the
// program and before main, where start-up would reach the same test far too late. (A priority
// on the definition of a function declared earlier without it is dropped, hence this wrapper.)
__attribute__((constructor(101))) static void TW_CpuCheckConstructor(void) { TW_CpuCheckAtLoad(); }
