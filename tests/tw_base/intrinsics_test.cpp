// Capability detection, the dot-product kernels, and the byte compare and substring search
// kernels against plain scalar references.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tw_base/cpu_check.h"
#include "tw_base/intrinsics.h"

// Named so that the helpers stay apart from other test files in a unity build.
namespace intrinsics_test {

struct Rng {
  u64 state;
  u32 Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (u32)(state >> 33);
  }
  u8 Byte() { return (u8)Next(); }
};

i32 ReferenceCompareCaseInsensitive(const u8 *a, const u8 *b, u64 n) {
  for (u64 i = 0; i < n; i += 1) {
    i32 x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x - y;
  }
  return 0;
}

u64 ReferenceFind(const u8 *haystack, u64 size, const u8 *needle, u64 needle_length) {
  for (u64 p = 0; p + needle_length <= size; p += 1) {
    if (memcmp(haystack + p, needle, needle_length) == 0) return p;
  }
  return size;
}

// Bytes weighted towards letters and the neighbours of 'A'-'Z' and 'a'-'z', where case
// folding mistakes show.
u8 TextByte(Rng &rng) {
  static const u8 edges[] = {'@', 'A', 'Z', '[', '`', 'a', 'z', '{', 0x80, 0xC1, 0xDA, 0xE1, 0xFA, 0};
  u32 pick = rng.Next() % 4;
  if (pick == 0) return edges[rng.Next() % sizeof(edges)];
  if (pick == 1) return rng.Byte();
  return (u8)((rng.Next() % 2 ? 'a' : 'A') + rng.Next() % 26);
}

u8 FlipCase(u8 c) {
  if (c >= 'a' && c <= 'z') return (u8)(c - 32);
  if (c >= 'A' && c <= 'Z') return (u8)(c + 32);
  return c;
}


TEST(Intrinsics, InitDetectsCapsOnceAndFillsKernelTable) {
  TW_IntrinsicsInit();
  TW_IntrinsicsCaps first = tw_intrinsics_caps;
  TW_DotKernels kernels = tw_dot_kernels;
  TW_IntrinsicsInit();
  EXPECT_EQ(memcmp(&first, &tw_intrinsics_caps, sizeof(first)), 0);
  EXPECT_EQ(memcmp(&kernels, &tw_dot_kernels, sizeof(kernels)), 0);
  EXPECT_EQ(first.done, 1u);
  EXPECT_EQ(first.has_avx2, 1u);

  // The kernel's own feature list agrees with CPUID as read here.
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string word; words >> word;) flags.insert(word);
    break;
  }
  if (!flags.empty()) {
    EXPECT_EQ(first.has_avx512f, (b32)flags.count("avx512f"));
    EXPECT_EQ(first.has_avx512bw, (b32)flags.count("avx512bw"));
    EXPECT_EQ(first.has_avx512vl, (b32)flags.count("avx512vl"));
    EXPECT_EQ(first.has_avx512vnni, (b32)flags.count("avx512_vnni"));
    EXPECT_EQ(first.has_avx512bf16, (b32)flags.count("avx512_bf16"));
  }
  EXPECT_EQ(kernels.dot_f32, first.has_avx512f ? TW_DotF32AVX512 : TW_DotF32Baseline);
  EXPECT_EQ(kernels.dot_i8, first.has_avx512vnni ? TW_DotI8AVX512 : TW_DotI8Baseline);
  EXPECT_EQ(kernels.dot_u8i8, first.has_avx512vnni ? TW_DotU8I8AVX512 : TW_DotU8I8Baseline);
  EXPECT_EQ(kernels.dot_bf16, first.has_avx512bf16 ? TW_DotBF16AVX512 : TW_DotBF16Baseline);
}

TEST(Intrinsics, CapsFromFeatureBits) {
  const u32 osxsave_avx = (1u << 27) | (1u << 28);
  const u32 avx2 = 1u << 5, avx512f = 1u << 16, avx512bw = 1u << 30, avx512vl = 1u << 31;
  struct Case {
    const char *name;
    TW_CpuFeatureBits bits;
    b32 avx2, avx512f, avx512bw, avx512vl, avx512vnni, avx512bf16;
  } cases[] = {
      {"AVX2 and AVX-512", {osxsave_avx, 0xE7, avx2 | avx512f | avx512bw | avx512vl, 1u << 11, 1u << 5}, 1, 1, 1, 1, 1, 1},
      {"AVX2 only", {osxsave_avx, 0x7, avx2 | avx512f, 1u << 11, 1u << 5}, 1, 0, 0, 0, 0, 0},
      {"no AVX2 bit", {osxsave_avx, 0xE7, avx512f, 0, 0}, 0, 1, 0, 0, 0, 0},
      {"system does not save AVX state", {osxsave_avx, 0x3, avx2, 0, 0}, 0, 0, 0, 0, 0, 0},
      {"no OSXSAVE", {1u << 28, 0x7, avx2, 0, 0}, 0, 0, 0, 0, 0, 0},
      {"no AVX", {1u << 27, 0x7, avx2, 0, 0}, 0, 0, 0, 0, 0, 0},
      {"nothing", {0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    TW_IntrinsicsCaps caps = {};
    TW_IntrinsicsCapsFromBits(&c.bits, &caps);
    EXPECT_EQ(caps.has_avx2, c.avx2) << c.name;
    EXPECT_EQ(caps.has_avx512f, c.avx512f) << c.name;
    EXPECT_EQ(caps.has_avx512bw, c.avx512bw) << c.name;
    EXPECT_EQ(caps.has_avx512vl, c.avx512vl) << c.name;
    EXPECT_EQ(caps.has_avx512vnni, c.avx512vnni) << c.name;
    EXPECT_EQ(caps.has_avx512bf16, c.avx512bf16) << c.name;
  }
  // The load-time check is linked into every program that starts the base layer and has run.
  EXPECT_EQ(tw_cpu_checked_at_load, 1);
}

TEST(Intrinsics, MemoryMatchAgreesWithMemcmpAtEveryLengthAndPosition) {
  TW_IntrinsicsInit();
  TW_IntrinsicsCaps saved_caps = tw_intrinsics_caps;
  Rng rng{7};
  std::vector<u8> a_store(600 + 64), b_store(600 + 64);
  // Both the AVX2 and, where the processor has it, the AVX-512 path for long ranges.
  for (b32 wide = 0; wide <= saved_caps.has_avx512f; wide += 1) {
    tw_intrinsics_caps.has_avx512f = wide;
    for (u64 n = 0; n <= 600; n += (n < 300 ? 1 : 37)) {
      u8 *a = a_store.data() + rng.Next() % 64;
      u8 *b = b_store.data() + rng.Next() % 64;
      for (u64 i = 0; i < n; i += 1) a[i] = rng.Byte();
      memcpy(b, a, n);
      ASSERT_EQ(MemoryMatch(a, b, n), 1) << n;
      ASSERT_EQ(MemoryMatchOutOfLine(a, b, n), 1) << n;
      for (u64 i = 0; i < n; i += 1) {
        u8 saved = b[i];
        b[i] ^= (u8)(1u << (rng.Next() % 8));
        ASSERT_EQ(MemoryMatch(a, b, n), 0) << "length " << n << " difference at " << i;
        ASSERT_EQ(MemoryMatchOutOfLine(a, b, n), 0) << "length " << n << " difference at " << i;
        b[i] = saved;
      }
    }
  }
  tw_intrinsics_caps = saved_caps;
  EXPECT_EQ(MemoryMatch(nullptr, nullptr, 0), 1);
}

TEST(Intrinsics, CompareCaseInsensitiveAgreesWithReference) {
  Rng rng{11};
  std::vector<u8> a_store(300 + 64), b_store(300 + 64);
  for (u64 n = 0; n <= 300; n += 1) {
    u8 *a = a_store.data() + rng.Next() % 64;
    u8 *b = b_store.data() + rng.Next() % 64;
    for (u64 i = 0; i < n; i += 1) a[i] = TextByte(rng);
    for (u64 i = 0; i < n; i += 1) b[i] = rng.Next() % 2 ? FlipCase(a[i]) : a[i];
    ASSERT_EQ(MemoryCompareCaseInsensitive(a, b, n), 0) << n;
    for (u64 i = 0; i < n; i += 1) {
      u8 saved = b[i];
      b[i] = TextByte(rng);
      ASSERT_EQ(MemoryCompareCaseInsensitive(a, b, n), ReferenceCompareCaseInsensitive(a, b, n))
          << "length " << n << " change at " << i;
      // A second difference after the first must not change the answer.
      if (i + 1 < n) {
        u8 later = b[n - 1];
        b[n - 1] = (u8)(later + 1);
        ASSERT_EQ(MemoryCompareCaseInsensitive(a, b, n), ReferenceCompareCaseInsensitive(a, b, n));
        b[n - 1] = later;
      }
      b[i] = saved;
    }
  }
  EXPECT_EQ(MemoryCompareCaseInsensitive("ABC", "abd", 3), 'c' - 'd');
  EXPECT_EQ(MemoryCompareCaseInsensitive("[", "{", 1), 91 - 123);
  EXPECT_EQ(MemoryCompareCaseInsensitive("\xC9", "\xE9", 1), 0xC9 - 0xE9);
  EXPECT_EQ(MemoryCompareCaseInsensitive(nullptr, nullptr, 0), 0);
}

TEST(Intrinsics, ShortComparesNeverReadPastTheBuffer) {
  // Each buffer ends at the end of a page followed by an inaccessible page.
  long page = sysconf(_SC_PAGESIZE);
  u8 *region = (u8 *)mmap(nullptr, (size_t)page * 4, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  ASSERT_EQ(mprotect(region + page, (size_t)page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(region + 3 * page, (size_t)page, PROT_NONE), 0);
  Rng rng{3};
  for (u64 n = 0; n <= 80; n += 1) {
    u8 *a = region + page - n;
    u8 *b = region + 3 * page - n;
    for (u64 i = 0; i < n; i += 1) a[i] = TextByte(rng);
    memcpy(b, a, n);
    EXPECT_EQ(MemoryMatch(a, b, n), 1);
    EXPECT_EQ(MemoryCompareCaseInsensitive(a, b, n), 0);
    EXPECT_EQ(NeedleMatch(a, b, n), 1u);
    if (n > 0) {
      b[n - 1] ^= 0x40;
      EXPECT_EQ(MemoryMatch(a, b, n), 0);
      EXPECT_EQ(MemoryCompareCaseInsensitive(a, b, n), ReferenceCompareCaseInsensitive(a, b, n));
      // Only one buffer near the page end.
      EXPECT_EQ(MemoryMatch(a, region + 2 * page, n), memcmp(a, region + 2 * page, n) == 0);
    }
    if (n >= 2) {
      EXPECT_EQ(FindSubstring(a, n, b + n - 2, 2), ReferenceFind(a, n, b + n - 2, 2));
    }
  }
  munmap(region, (size_t)page * 4);
}

TEST(Intrinsics, NeedleMatchAgreesWithMemcmp) {
  Rng rng{5};
  u8 a[64], b[64];
  for (u64 n = 0; n <= 40; n += 1) {
    for (u64 i = 0; i < n; i += 1) a[i] = b[i] = rng.Byte();
    ASSERT_EQ(NeedleMatch(a, b, n), 1u) << n;
    for (u64 i = 0; i < n; i += 1) {
      b[i] ^= 1;
      ASSERT_EQ(NeedleMatch(a, b, n), 0u) << n << " at " << i;
      b[i] ^= 1;
    }
  }
}

TEST(Intrinsics, FindSubstringAgreesWithNaiveSearch) {
  TW_IntrinsicsInit();
  b32 wide = tw_intrinsics_caps.has_avx512f && tw_intrinsics_caps.has_avx512bw;
  Rng rng{17};
  const u64 needle_lengths[] = {2, 3, 4, 5, 7, 8, 9, 16, 17, 32, 33, 64, 65};
  std::vector<u8> haystack(300), needle(80);
  u64 checked = 0;
  for (u64 size = 0; size <= 300; size += 1) {
    for (u64 needle_length : needle_lengths) {
      if (needle_length > size) continue;
      for (int kind = 0; kind < 5; kind += 1) {
        u8 *h = haystack.data(), *nd = needle.data();
        if (kind == 0) {
          // Dense candidates: every pair of the two-letter alphabet is frequent.
          for (u64 i = 0; i < size; i += 1) h[i] = 'a' + rng.Next() % 2;
          memcpy(nd, h + rng.Next() % (size - needle_length + 1), needle_length);
        } else if (kind == 1) {
          // Only at the last possible position.
          memset(h, 'a', size);
          nd[0] = 'b';
          for (u64 i = 1; i < needle_length; i += 1) nd[i] = 'a' + rng.Next() % 2;
          memcpy(h + size - needle_length, nd, needle_length);
        } else if (kind == 2) {
          // Only partly at the end: everything but the last needle byte.
          memset(h, 'a', size);
          nd[0] = 'b';
          for (u64 i = 1; i < needle_length; i += 1) nd[i] = 'a';
          nd[needle_length - 1] = 'c';
          memcpy(h + size - needle_length + 1, nd, needle_length - 1);
        } else if (kind == 3) {
          // First two bytes everywhere, the rest never.
          for (u64 i = 0; i < size; i += 1) h[i] = "ab"[i % 2];
          memcpy(nd, h, needle_length);
          nd[needle_length - 1] = 'x';
        } else {
          for (u64 i = 0; i < size; i += 1) h[i] = rng.Byte();
          memcpy(nd, h + rng.Next() % (size - needle_length + 1), needle_length);
        }
        u64 expected = ReferenceFind(h, size, nd, needle_length);
        ASSERT_EQ(FindSubstring(h, size, nd, needle_length), expected)
            << "size " << size << " needle " << needle_length << " kind " << kind;
        if (wide) {
          ASSERT_EQ(FindSubstringAVX512(h, size, nd, needle_length), expected)
              << "size " << size << " needle " << needle_length << " kind " << kind;
        }
        u64 positions = size - needle_length + 1;
        u64 scalar = FindSubstringScalar(h, positions, nd, needle_length, 0);
        ASSERT_EQ(scalar < positions ? scalar : size, expected);
        checked += 1;
      }
    }
  }
  EXPECT_GT(checked, 10000u);

  // Scalar search from a start position.
  const u8 text[] = "abcabcabc";
  EXPECT_EQ(FindSubstringScalar(text, 7, (const u8 *)"abc", 3, 1), 3u);
  EXPECT_EQ(FindSubstringScalar(text, 7, (const u8 *)"abc", 3, 7), 7u);
  EXPECT_EQ(FindSubstringScalar(text, 7, (const u8 *)"bca", 3, 5), 7u);
}

TEST(Intrinsics, FindSubstringOnLongRandomText) {
  TW_IntrinsicsInit();
  b32 wide = tw_intrinsics_caps.has_avx512f && tw_intrinsics_caps.has_avx512bw;
  Rng rng{23};
  std::vector<u8> h(20000);
  for (u8 &c : h) c = 'a' + rng.Next() % 4;
  for (int round = 0; round < 200; round += 1) {
    u64 size = 1000 + rng.Next() % 19000;
    u64 needle_length = 2 + rng.Next() % 12;
    std::vector<u8> nd(needle_length);
    for (u8 &c : nd) c = 'a' + rng.Next() % 4;
    u64 expected = ReferenceFind(h.data(), size, nd.data(), needle_length);
    ASSERT_EQ(FindSubstring(h.data(), size, nd.data(), needle_length), expected);
    if (wide) {
      ASSERT_EQ(FindSubstringAVX512(h.data(), size, nd.data(), needle_length), expected);
    }
  }
}

TEST(Intrinsics, DotKernelsAgreeWithScalarReference) {
  TW_IntrinsicsInit();
  const TW_IntrinsicsCaps &caps = tw_intrinsics_caps;
  Rng rng{29};
  const u64 max_n = 1100;
  std::vector<f32> fa(max_n), fb(max_n);
  std::vector<u8> ba(max_n), bb(max_n);
  std::vector<u16> ha(max_n), hb(max_n);
  for (u64 i = 0; i < max_n; i += 1) {
    fa[i] = (f32)((i32)(rng.Next() % 2001) - 1000) / 250.0f;
    fb[i] = (f32)((i32)(rng.Next() % 2001) - 1000) / 250.0f;
    ba[i] = rng.Byte();
    bb[i] = rng.Byte();
    // bfloat16 values are the top halves of f32 values.
    u32 bits;
    memcpy(&bits, &fa[i], 4);
    ha[i] = (u16)(bits >> 16);
    memcpy(&bits, &fb[i], 4);
    hb[i] = (u16)(bits >> 16);
  }
  auto bf16 = [](u16 x) {
    u32 bits = (u32)x << 16;
    f32 f;
    memcpy(&f, &bits, 4);
    return (f64)f;
  };
  std::vector<u64> lengths;
  for (u64 n = 0; n <= 200; n += 1) lengths.push_back(n);
  lengths.push_back(1000);
  lengths.push_back(1100);
  for (u64 n : lengths) {
    f64 f_ref = 0, f_abs = 0, h_ref = 0, h_abs = 0;
    i64 i8_ref = 0, u8i8_ref = 0;
    for (u64 i = 0; i < n; i += 1) {
      f_ref += (f64)fa[i] * fb[i];
      f_abs += fabs((f64)fa[i] * fb[i]);
      h_ref += bf16(ha[i]) * bf16(hb[i]);
      h_abs += fabs(bf16(ha[i]) * bf16(hb[i]));
      i8_ref += (i64)(i8)ba[i] * (i8)bb[i];
      u8i8_ref += (i64)ba[i] * (i8)bb[i];
    }
    f64 f_tol = 1e-5 * f_abs + 1e-6, h_tol = 1e-5 * h_abs + 1e-6;
    EXPECT_NEAR(TW_DotF32Baseline(fa.data(), fb.data(), n), f_ref, f_tol) << n;
    EXPECT_EQ(TW_DotI8Baseline(ba.data(), bb.data(), n), (i32)i8_ref) << n;
    EXPECT_EQ(TW_DotU8I8Baseline(ba.data(), bb.data(), n), (i32)u8i8_ref) << n;
    EXPECT_NEAR(TW_DotBF16Baseline(ha.data(), hb.data(), n), h_ref, h_tol) << n;
    if (caps.has_avx512f) {
      EXPECT_NEAR(TW_DotF32AVX512(fa.data(), fb.data(), n), f_ref, f_tol) << n;
    }
    if (caps.has_avx512vnni) {
      EXPECT_EQ(TW_DotI8AVX512(ba.data(), bb.data(), n), (i32)i8_ref) << n;
      EXPECT_EQ(TW_DotU8I8AVX512(ba.data(), bb.data(), n), (i32)u8i8_ref) << n;
    }
    if (caps.has_avx512bf16) {
      EXPECT_NEAR(TW_DotBF16AVX512(ha.data(), hb.data(), n), h_ref, h_tol) << n;
    }
    EXPECT_NEAR(tw_dot_kernels.dot_f32(fa.data(), fb.data(), n), f_ref, f_tol) << n;
    EXPECT_EQ(tw_dot_kernels.dot_i8(ba.data(), bb.data(), n), (i32)i8_ref) << n;
  }

  // Extreme bytes: every product at its largest magnitude.
  std::vector<u8> lows(333, 0x80), highs(333, 0xFF);
  i32 expected = 333 * (-128) * (-128);
  EXPECT_EQ(TW_DotI8Baseline(lows.data(), lows.data(), 333), expected);
  EXPECT_EQ(TW_DotU8I8Baseline(highs.data(), lows.data(), 333), 333 * 255 * -128);
  if (caps.has_avx512vnni) {
    EXPECT_EQ(TW_DotI8AVX512(lows.data(), lows.data(), 333), expected);
    EXPECT_EQ(TW_DotU8I8AVX512(highs.data(), lows.data(), 333), 333 * 255 * -128);
  }
}

TEST(Intrinsics, MatrixProductsTakeTheThirdArgumentAsLeftFactor) {
  Rng rng{31};
  for (int round = 0; round < 20; round += 1) {
    f32 a3[9], b3[9], out3[9], a4[16], b4[16], out4[16];
    for (f32 &v : a3) v = (f32)(rng.Next() % 19) - 9;
    for (f32 &v : b3) v = (f32)(rng.Next() % 19) - 9;
    for (f32 &v : a4) v = (f32)(rng.Next() % 19) - 9;
    for (f32 &v : b4) v = (f32)(rng.Next() % 19) - 9;
    f32 expect3[9], expect4[16];
    for (int r = 0; r < 3; r += 1) {
      for (int c = 0; c < 3; c += 1) {
        f32 sum = 0;
        for (int k = 0; k < 3; k += 1) sum += b3[r * 3 + k] * a3[k * 3 + c];
        expect3[r * 3 + c] = sum;
      }
    }
    for (int r = 0; r < 4; r += 1) {
      for (int c = 0; c < 4; c += 1) {
        f32 sum = 0;
        for (int k = 0; k < 4; k += 1) sum += b4[r * 4 + k] * a4[k * 4 + c];
        expect4[r * 4 + c] = sum;
      }
    }
    Mat3x3F32Mul(out3, a3, b3);
    Mat4x4F32Mul(out4, a4, b4);
    for (int i = 0; i < 9; i += 1) ASSERT_EQ(out3[i], expect3[i]);
    for (int i = 0; i < 16; i += 1) ASSERT_EQ(out4[i], expect4[i]);
    // The result may overwrite either factor.
    Mat3x3F32Mul(a3, a3, b3);
    Mat4x4F32Mul(b4, a4, b4);
    for (int i = 0; i < 9; i += 1) ASSERT_EQ(a3[i], expect3[i]);
    for (int i = 0; i < 16; i += 1) ASSERT_EQ(b4[i], expect4[i]);
  }
}

}  // namespace intrinsics_test
