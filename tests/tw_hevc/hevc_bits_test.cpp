// The bit reader (Exp-Golomb, reads past the end, profile_tier_level) and the CABAC engine:
// register start, context initialisation at every QP, the standard's tables, and decision,
// bypass and terminate bins against an arithmetic encoder written from the standard's encoding
// process, including reads past the end of the data.
#include <gtest/gtest.h>

#include <random>

#include "tw_hevc/hevc_test_support.h"
#include "tw_protocols/heif/hevc/hevc_bits.h"
#include "tw_protocols/heif/hevc/hevc_cabac.h"
#include "tw_protocols/heif/hevc/hevc_params.h"

using hevc_test::BitWriter;
using hevc_test::Bytes;

namespace {

Bytes FromBitString(const char *bits) {
  BitWriter w;
  for (const char *c = bits; *c; c += 1) w.Bit(*c == '1');
  return w.bytes;
}

TEST(HevcBits, ExpGolombCodes) {
  struct Case {
    const char *bits;
    u32 ue;
    i64 se;
  } cases[] = {
    {"1", 0, 0}, {"010", 1, 1}, {"011", 2, -1}, {"00100", 3, 2}, {"00111", 6, -3}, {"0001000", 7, 4},
    {"00000000111111111", 510, -255}, {"0000000001000000000", 511, 256},
  };
  for (const Case &c : cases) {
    Bytes b = FromBitString(c.bits);
    HevcBitReader r = HEVC_BitReaderMake(b.data(), b.size());
    EXPECT_EQ(HEVC_BitsReadUe(&r), c.ue) << c.bits;
    r = HEVC_BitReaderMake(b.data(), b.size());
    EXPECT_EQ(HEVC_BitsReadSe(&r), c.se) << c.bits;
    EXPECT_FALSE(r.overrun) << c.bits;
  }
}

TEST(HevcBits, ThirtyTwoLeadingZerosGiveTheNext32Bits) {
  Bytes b = {0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
  HevcBitReader r = HEVC_BitReaderMake(b.data(), b.size());
  EXPECT_EQ(HEVC_BitsReadUe(&r), 0x12345678u);
  EXPECT_EQ(HEVC_BitsRemaining(&r), 0u);
  EXPECT_FALSE(r.overrun);
}

TEST(HevcBits, ReadsPastTheEndComeFromTheCache) {
  Bytes b = {0xA5};
  HevcBitReader r = HEVC_BitReaderMake(b.data(), b.size());
  EXPECT_EQ(HEVC_BitsRead(&r, 8), 0xA5u);
  EXPECT_FALSE(r.overrun);
  // bits_left wraps to 31: the cache's bits 31 down to 0, which hold the one byte loaded.
  EXPECT_EQ(HEVC_BitsRead(&r, 32), 0xA5u);
  EXPECT_TRUE(r.overrun);
  EXPECT_EQ(HEVC_BitsRemaining(&r), 0u);
  // Unbounded Exp-Golomb prefixes stop at 32 zeros, whatever the cache holds.
  HevcBitReader empty = HEVC_BitReaderMake(0, 0);
  EXPECT_EQ(HEVC_BitsReadUe(&empty), 0u);
  EXPECT_TRUE(empty.overrun);
}

TEST(HevcBits, ProfileTierLevelLength) {
  Bytes ones(64, 0xFF);
  struct Case {
    u32 max_sub_layers_minus1;
    Bytes data;
    u64 bits;
  } cases[] = {
    {0, Bytes(64, 0), 96},
    // Sub-layer 0 with both flags: 96 + 2 flags + 7 reserved pairs + 88 + 8.
    {1, ones, 96 + 2 + 14 + 88 + 8},
    {1, Bytes(64, 0), 96 + 2 + 14},
  };
  for (const Case &c : cases) {
    HevcBitReader r = HEVC_BitReaderMake(c.data.data(), c.data.size());
    HEVC_SkipProfileTierLevel(&r, c.max_sub_layers_minus1);
    EXPECT_EQ(c.data.size() * 8 - HEVC_BitsRemaining(&r), c.bits) << c.max_sub_layers_minus1;
  }
}

TEST(HevcCabac, TablesHoldTheStandardValues) {
  EXPECT_EQ(hevc_range_tab_lps[0][0], 128);
  EXPECT_EQ(hevc_range_tab_lps[0][3], 240);
  EXPECT_EQ(hevc_range_tab_lps[12][3], 128);
  EXPECT_EQ(hevc_range_tab_lps[62][3], 9);
  EXPECT_EQ(hevc_range_tab_lps[63][0], 2);
  EXPECT_EQ(hevc_trans_idx_lps[0], 0);
  EXPECT_EQ(hevc_trans_idx_lps[62], 38);
  EXPECT_EQ(hevc_trans_idx_lps[63], 63);
  for (u32 p = 0; p < 63; p += 1) {
    EXPECT_LE(hevc_trans_idx_lps[p], p);
    for (u32 q = 1; q < 4; q += 1) EXPECT_GT(hevc_range_tab_lps[p][q], hevc_range_tab_lps[p][q - 1] - (p == 0 ? 1 : 0));
  }
  // Every initValue is non-zero; a missing value would leave a zero at the end.
  for (u32 i = 0; i < HEVC_CONTEXT_COUNT; i += 1) EXPECT_NE(hevc_context_init_values[i], 0) << i;
  const u8 *v = hevc_context_init_values;
  EXPECT_EQ(v[HevcCtx_SplitCuFlag + 2], 157);
  EXPECT_EQ(v[HevcCtx_PartMode], 184);
  EXPECT_EQ(v[HevcCtx_IntraChromaPredMode], 63);
  EXPECT_EQ(v[HevcCtx_CbfChroma + 2], 182);
  EXPECT_EQ(v[HevcCtx_LastSigCoeffYPrefix + 17], 63);
  EXPECT_EQ(v[HevcCtx_CodedSubBlockFlag + 1], 171);
  EXPECT_EQ(v[HevcCtx_SigCoeffFlag + 12], 179);
  EXPECT_EQ(v[HevcCtx_SigCoeffFlag + 41], 111);
  EXPECT_EQ(v[HevcCtx_CoeffAbsLevelGreater1Flag + 21], 227);
  EXPECT_EQ(v[HEVC_CONTEXT_COUNT - 1], 152);
}

TEST(HevcCabac, ContextInitialisationAtEveryQp) {
  u8 contexts[HEVC_CONTEXT_COUNT];
  for (i32 qp = -3; qp <= 54; qp += 1) {
    HEVC_CabacContextsInit(contexts, qp);
    i32 clipped = qp < 0 ? 0 : qp > 51 ? 51 : qp;
    for (u32 i = 0; i < HEVC_CONTEXT_COUNT; i += 1) {
      // Clause 9.3.2.2: slopeIdx, offsetIdx, m, n, preCtxState, valMps, pStateIdx.
      i32 slope_idx = hevc_context_init_values[i] >> 4, offset_idx = hevc_context_init_values[i] & 15;
      i32 m = slope_idx * 5 - 45, n = (offset_idx << 3) - 16;
      i32 pre = std::min(std::max(1, ((m * clipped) >> 4) + n), 126);
      i32 mps = pre <= 63 ? 0 : 1;
      i32 state = mps ? pre - 64 : 63 - pre;
      ASSERT_EQ(contexts[i], (u8)((mps << 6) | state)) << "qp " << qp << " slot " << i;
      ASSERT_LE(contexts[i] & 63, 62);
    }
  }
  // 154 is the equiprobable value at every QP: MPS 1, state 0.
  HEVC_CabacContextsInit(contexts, 37);
  EXPECT_EQ(contexts[HevcCtx_CuTransquantBypassFlag], 0x40);
  EXPECT_EQ(contexts[HevcCtx_CuQpDeltaAbs], 0x40);
}

TEST(HevcCabac, RegisterStart) {
  HevcCabacState s;
  u8 one[] = {0x12};
  HEVC_CabacStart(&s, one, 1);
  EXPECT_EQ(s.value, 0x12FFu);
  EXPECT_EQ(s.range, 510u);
  EXPECT_EQ(s.bits, 8);
  HEVC_CabacStart(&s, 0, 0);
  EXPECT_EQ(s.value, 0xFFFFu);
  u8 two[] = {0x80, 0x01, 0x55};
  HEVC_CabacStart(&s, two, 3);
  EXPECT_EQ(s.value, 0x8001u);
  EXPECT_EQ(s.next, 2u);
}

TEST(HevcCabac, StateStepsStayInRange) {
  // MPS decisions at state 62 stay at 62.
  HevcCabacState s;
  Bytes zeros(16, 0);
  HEVC_CabacStart(&s, zeros.data(), zeros.size());
  u8 context = 62;
  for (u32 i = 0; i < 20; i += 1) {
    EXPECT_EQ(HEVC_CabacDecodeDecision(&s, &context), 0u);
    EXPECT_EQ(context, 62);
  }
  // An LPS at state 0 flips valMps: offset 0xFFFF is above range - rLPS at state 0.
  HEVC_CabacStart(&s, 0, 0);
  context = 0;
  EXPECT_EQ(HEVC_CabacDecodeDecision(&s, &context), 1u);
  EXPECT_EQ(context, 0x40);
  EXPECT_GE(s.range, 256u);
  EXPECT_LE(s.range, 510u);
  // An index past the context table uses slot 0.
  HevcSliceCtx ctx = {};
  HEVC_CabacStart(&ctx.cabac, zeros.data(), zeros.size());
  HEVC_CabacContextsInit(ctx.contexts, 30);
  u8 before = ctx.contexts[0];
  HEVC_CabacDecodeBin(&ctx, 100000);
  EXPECT_NE(ctx.contexts[0], before);
}

// The arithmetic encoder of the standard's encoding process (clause 9.3.4 of H.264, which
// H.265 shares): low, range, outstanding bits, flushing at a terminate bin of 1.
struct CabacEncoder {
  BitWriter out;
  u32 low = 0, range = 510, outstanding = 0;
  bool first = true;
  void PutBit(u32 b) {
    if (first) {
      first = false;
    } else {
      out.Bit(b);
    }
    for (; outstanding > 0; outstanding -= 1) out.Bit(1 - b);
  }
  void Renorm() {
    while (range < 256) {
      if (low < 256) {
        PutBit(0);
      } else if (low >= 512) {
        low -= 512;
        PutBit(1);
      } else {
        low -= 256;
        outstanding += 1;
      }
      range <<= 1;
      low <<= 1;
    }
  }
  void Decision(u8 *context, u32 bin) {
    u32 state = *context & 63, mps = *context >> 6;
    u32 lps = hevc_range_tab_lps[state][(range >> 6) & 3];
    range -= lps;
    if (bin != mps) {
      low += range;
      range = lps;
      if (state == 0) mps = 1 - mps;
      state = hevc_trans_idx_lps[state];
    } else {
      state = std::min(state + 1, 62u);
    }
    *context = (u8)((mps << 6) | state);
    Renorm();
  }
  void Bypass(u32 bin) {
    low <<= 1;
    if (bin) low += range;
    if (low >= 1024) {
      PutBit(1);
      low -= 1024;
    } else if (low < 512) {
      PutBit(0);
    } else {
      low -= 512;
      outstanding += 1;
    }
  }
  void Terminate(u32 bin) {
    range -= 2;
    if (bin) {
      low += range;
      range = 2;
      Renorm();
      PutBit((low >> 9) & 1);
      out.Bits(((low >> 7) & 3) | 1, 2);
    } else {
      Renorm();
    }
  }
};

struct Bin {
  u32 kind;  // 0 decision, 1 bypass, 2 terminate 0
  u32 slot;
  u32 value;
};

TEST(HevcCabac, DecodesWhatTheEncoderWrote) {
  for (u32 seed = 1; seed <= 40; seed += 1) {
    std::mt19937 rng(seed);
    std::vector<Bin> bins;
    u32 count = 50 + rng() % 3000;
    for (u32 i = 0; i < count; i += 1) {
      u32 kind = rng() % 10 < 7 ? 0 : rng() % 10 < 9 ? 1 : 2;
      u32 slot = rng() % 8;
      // Skewed per slot, so that states climb towards 62 and LPS paths are taken.
      u32 value = kind == 2 ? 0 : (rng() % 100) < (slot * 12) ? 1 : 0;
      bins.push_back({kind, slot, value});
    }
    u8 enc_contexts[HEVC_CONTEXT_COUNT];
    HEVC_CabacContextsInit(enc_contexts, (i32)(seed % 52));
    CabacEncoder enc;
    for (const Bin &b : bins) {
      if (b.kind == 0) enc.Decision(&enc_contexts[b.slot], b.value);
      if (b.kind == 1) enc.Bypass(b.value);
      if (b.kind == 2) enc.Terminate(0);
    }
    enc.Terminate(1);
    // The flush's last bit is the stop bit; zero bits fill its byte.
    while (enc.out.bit_count % 8) enc.out.Bit(0);

    HevcSliceCtx ctx;
    HEVC_CabacStart(&ctx.cabac, enc.out.bytes.data(), enc.out.bytes.size());
    HEVC_CabacContextsInit(ctx.contexts, (i32)(seed % 52));
    for (u32 i = 0; i < bins.size(); i += 1) {
      const Bin &b = bins[i];
      u32 got = b.kind == 0 ? HEVC_CabacDecodeBin(&ctx, b.slot)
                : b.kind == 1 ? HEVC_CabacDecodeBypass(&ctx.cabac)
                              : HEVC_CabacDecodeTerminate(&ctx.cabac);
      ASSERT_EQ(got, b.value) << "seed " << seed << " bin " << i;
      ASSERT_GE(ctx.cabac.range, 256u);
      ASSERT_LE(ctx.cabac.range, 510u);
    }
    EXPECT_EQ(HEVC_CabacDecodeTerminate(&ctx.cabac), 1u) << "seed " << seed;
    EXPECT_EQ(0, memcmp(ctx.contexts, enc_contexts, 8)) << "seed " << seed;
    EXPECT_EQ(HEVC_CabacAlignedPosition(&ctx.cabac), enc.out.bytes.size()) << "seed " << seed;
  }
}

TEST(HevcCabac, AlignedDataAfterATerminatingBin) {
  // Codewords ended by a terminate bin of 1, each followed by raw bytes (as PCM samples follow
  // pcm_flag): the decoder finds every raw run and restarts after it.
  std::mt19937 rng(9);
  for (u32 round = 0; round < 30; round += 1) {
    BitWriter stream;
    std::vector<std::vector<Bin>> segments;
    std::vector<Bytes> raws;
    u8 enc_contexts[HEVC_CONTEXT_COUNT];
    HEVC_CabacContextsInit(enc_contexts, 30);
    for (u32 k = 0; k < 3; k += 1) {
      CabacEncoder enc;
      std::vector<Bin> bins;
      u32 count = rng() % 200;
      for (u32 i = 0; i < count; i += 1) {
        Bin b = {(u32)(rng() % 2), (u32)(rng() % 4), (u32)(rng() % 3 == 0)};
        if (b.kind == 0) enc.Decision(&enc_contexts[b.slot], b.value);
        if (b.kind == 1) enc.Bypass(b.value);
        bins.push_back(b);
      }
      enc.Terminate(1);
      while (enc.out.bit_count % 8) enc.out.Bit(0);  // pcm_alignment_zero_bit
      Bytes raw(1 + rng() % 5);
      for (u8 &x : raw) x = (u8)rng();
      stream.bytes.insert(stream.bytes.end(), enc.out.bytes.begin(), enc.out.bytes.end());
      stream.bytes.insert(stream.bytes.end(), raw.begin(), raw.end());
      segments.push_back(bins);
      raws.push_back(raw);
    }
    HevcSliceCtx ctx;
    HEVC_CabacContextsInit(ctx.contexts, 30);
    u64 at = 0;
    for (u32 k = 0; k < 3; k += 1) {
      HEVC_CabacStart(&ctx.cabac, stream.bytes.data() + at, stream.bytes.size() - at);
      for (const Bin &b : segments[k]) {
        u32 got = b.kind == 0 ? HEVC_CabacDecodeBin(&ctx, b.slot) : HEVC_CabacDecodeBypass(&ctx.cabac);
        ASSERT_EQ(got, b.value) << "round " << round << " segment " << k;
      }
      ASSERT_EQ(HEVC_CabacDecodeTerminate(&ctx.cabac), 1u);
      at += HEVC_CabacAlignedPosition(&ctx.cabac);
      ASSERT_LE(at + raws[k].size(), stream.bytes.size());
      ASSERT_EQ(Bytes(stream.bytes.begin() + at, stream.bytes.begin() + at + raws[k].size()), raws[k])
          << "round " << round << " segment " << k;
      at += raws[k].size();
    }
    EXPECT_EQ(at, stream.bytes.size());
  }
}

TEST(HevcCabac, BytesPastTheEndReadAs0xFF) {
  // Whatever mix of bins is decoded, a short stream behaves as if 0xFF bytes followed it.
  std::mt19937 rng(47);
  for (u32 length = 0; length < 6; length += 1) {
    Bytes data(length);
    for (u8 &b : data) b = (u8)rng();
    Bytes padded = data;
    padded.resize(length + 64, 0xFF);
    HevcSliceCtx a, b;
    HEVC_CabacStart(&a.cabac, data.data(), data.size());
    HEVC_CabacStart(&b.cabac, padded.data(), padded.size());
    HEVC_CabacContextsInit(a.contexts, 26);
    HEVC_CabacContextsInit(b.contexts, 26);
    for (u32 i = 0; i < 300; i += 1) {
      u32 kind = rng() % 3, slot = rng() % HEVC_CONTEXT_COUNT;
      u32 x = kind == 0 ? HEVC_CabacDecodeBin(&a, slot) : kind == 1 ? HEVC_CabacDecodeBypass(&a.cabac) : HEVC_CabacDecodeBypassBits(&a.cabac, 5);
      u32 y = kind == 0 ? HEVC_CabacDecodeBin(&b, slot) : kind == 1 ? HEVC_CabacDecodeBypass(&b.cabac) : HEVC_CabacDecodeBypassBits(&b.cabac, 5);
      ASSERT_EQ(x, y) << "length " << length << " bin " << i;
    }
    EXPECT_EQ(a.cabac.next, b.cabac.next);
  }
}

}  // namespace

namespace {

TEST(HevcTables, ChromaQpMapping) {
  // qPi to QpC for 4:2:0 (Table 8-10); other chroma formats clip at 51.
  i32 qpc_420[] = {29, 29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37, 38};
  for (i32 qpi = 0; qpi < 29; qpi += 1) EXPECT_EQ(HEVC_ChromaQp(qpi, 1), qpi);
  for (i32 i = 0; i < 16; i += 1) EXPECT_EQ(HEVC_ChromaQp(29 + i, 1), qpc_420[i]) << 29 + i;
  EXPECT_EQ(HEVC_ChromaQp(57, 1), 51);
  EXPECT_EQ(HEVC_ChromaQp(-5, 1), -5);
  for (u32 format : {2u, 3u}) {
    EXPECT_EQ(HEVC_ChromaQp(40, format), 40);
    EXPECT_EQ(HEVC_ChromaQp(55, format), 51);
  }
}

}  // namespace
