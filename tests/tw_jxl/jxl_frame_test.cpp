// Frame headers and TOCs of cjxl files (what cjxl was told: -g, --group_order), hostile
// versions of lossless files (every truncation, bit flips, small budgets), and hand-built frame
// headers.
#include "tw_jxl/jxl_test_support.h"

using namespace jxl_test;

namespace {

struct FrameCase {
  const char *name;
  i32 log_group_dim;
  i64 groups, lf_groups, scheduled;
};

TEST(JxlFrame, HeadersAndTocOfFixtures) {
  const FrameCase cases[] = {
      {"ll_wide_g0", 7, 24, 1, 25},  // 1000 x 300 in 128-pixel groups
      {"ll_wide_g3", 10, 1, 1, 0},   // one 1024-pixel group: a single TOC entry
      {"ll_order", 7, 1, 1, 0},
      {"ll_order_big", 7, 6, 1, 7},
      {"ll_lfg", 7, 9, 2, 11},  // 1100 wide: two LF groups of 1024
      {"ll_rgb_e1", 8, 1, 1, 0},
  };
  for (const FrameCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = ReadFixture(std::string(c.name) + ".jxl");
    MemoryDecoder m(bytes);
    ASSERT_EQ(JxlDecoder_ReadHeaders(m.decoder), 0u);
    JxlState s = m.State();
    JxlFrameHeader fh = {};
    ASSERT_EQ(FrameHeader_Read(&s, &fh), 0u) << CodeText(s.error_code);
    EXPECT_EQ(fh.encoding, 1);
    EXPECT_EQ(fh.is_last, 1u);
    EXPECT_EQ(fh.width, m.decoder->header.width);
    EXPECT_EQ(fh.log_group_dim, c.log_group_dim);
    EXPECT_EQ(fh.num_groups, c.groups);
    EXPECT_EQ(fh.num_lf_groups, c.lf_groups);
    JxlToc toc = {};
    ASSERT_EQ(Toc_Read(&s, &fh, &toc), 0u) << CodeText(s.error_code);
    EXPECT_EQ(toc.count, c.scheduled);
    EXPECT_EQ(toc.frame_end, (i64)bytes.size());  // a bare codestream of one frame
    // Every scheduled pass group follows its LF group or lies after it in the file.
    for (i64 i = 0; i < toc.count; i += 1) {
      EXPECT_GE(toc.schedule[i].offset, toc.lf_global_offset + toc.lf_global_size);
      EXPECT_LE(toc.schedule[i].offset + toc.schedule[i].size, toc.frame_end);
    }
    JxlToc_Free(&toc);
    JxlFrameHeader_Free(&fh);
  }
}

TEST(JxlFrame, GroupOrderPermutationDecodes) {
  // --group_order=1 stores the groups centre first: a permuted TOC.
  std::string bytes = ReadFixture("ll_order_big.jxl");
  MemoryDecoder m(bytes);
  ASSERT_EQ(JxlDecoder_ReadHeaders(m.decoder), 0u);
  JxlState s = m.State();
  JxlFrameHeader fh = {};
  ASSERT_EQ(FrameHeader_Read(&s, &fh), 0u);
  JxlState peek = s;
  EXPECT_EQ(Bits_ReadBool(&peek), 1u);  // permuted
  JxlToc toc = {};
  ASSERT_EQ(Toc_Read(&s, &fh, &toc), 0u);
  // The schedule is in file order.
  for (i64 i = 1; i < toc.count; i += 1) EXPECT_LE(toc.schedule[i - 1].offset, toc.schedule[i].offset);
  JxlToc_Free(&toc);
  JxlFrameHeader_Free(&fh);
}

u32 DecodeCode(const std::string &bytes, u64 budget = 0) {
  MemoryDecoder m(bytes, budget);
  JxlPlane out = {};
  u32 code = JxlDecoder_DecodeRgba8(m.decoder, 0, &out);
  JxlPlane_Free(&out);
  return code;
}

TEST(JxlFrame, TruncationsAndFlipsFailCleanly) {
  for (const char *name : {"ll_rgb_e3", "ll_order_big", "ll_palette", "ll_squeeze", "ll_greya", "ll_pred_6"}) {
    SCOPED_TRACE(name);
    std::string bytes = ReadFixture(std::string(name) + ".jxl");
    ASSERT_EQ(DecodeCode(bytes), 0u);
    size_t step = bytes.size() / 150 + 1;
    for (size_t n = 0; n < bytes.size(); n += step) {
      EXPECT_NE(DecodeCode(bytes.substr(0, n)), 0u) << n;
    }
    u32 seed = 12345;
    for (i32 i = 0; i < 100; i += 1) {
      seed = seed * 1103515245u + 12345u;
      std::string flipped = bytes;
      size_t at = (seed >> 8) % bytes.size();
      flipped[at] = (char)(flipped[at] ^ (1 << ((seed >> 4) & 7)));
      DecodeCode(flipped);  // any result; no sanitizer report
    }
  }
}

TEST(JxlFrame, BudgetRefusesBeforeDecoding) {
  std::string bytes = ReadFixture("ll_wide_g0.jxl");
  EXPECT_EQ(DecodeCode(bytes), 0u);
  // 1000 x 300 needs about 3 MB of planes and output.
  EXPECT_EQ(CodeText(DecodeCode(bytes, 2u << 20)), "!mem");
}

}  // namespace

namespace {

// A bare codestream: signature, a width x height size header, default metadata (8-bit XYB).
BitWriter ImageStart(u32 width, u32 height) {
  BitWriter w;
  w.Put(0xFF, 8);
  w.Put(0x0A, 8);
  w.Put(0, 1);  // not small
  w.U32(3, height - 1, 30);
  w.Put(0, 3);  // no ratio
  w.U32(3, width - 1, 30);
  w.Put(1, 1);  // default image metadata
  w.Put(1, 1);  // default transform data
  return w;
}

// A modular frame header up to the restoration filter, with the upsampling selector and the
// pass count selector given.
void ModularFrameHeader(BitWriter &w, u32 upsampling, u32 passes_selector) {
  w.PadToByte();
  w.Put(0, 1);  // not all default
  w.Put(0, 2);  // regular frame
  w.Put(1, 1);  // modular
  w.Put(0, 2);  // no flags
  w.Put(upsampling, 2);
  w.Put(1, 2);  // 256-pixel groups
  w.Put(passes_selector, 2);
  if (passes_selector == 2) {  // three passes
    w.U32(3, 0, 1);            // num_ds = 3: not below the pass count
  }
  w.Put(0, 1);  // no custom size
  w.Put(0, 2);  // blending: replace
  w.Put(1, 1);  // last
  w.Put(0, 2);  // no name
  w.Put(0, 1);  // restoration filter: no Gabor, no edge-preserving filter, no extensions
  w.Put(0, 1);
  w.Put(0, 2);
  w.Put(0, 2);
  w.Put(0, 2);  // no extensions
}

TEST(JxlFrame, HandBuiltHeaders) {
  struct Case {
    u32 upsampling, passes;
    const char *code;
  } cases[] = {{0, 0, "none"}, {1, 0, "TODO"}, {0, 2, "pass"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    BitWriter w = ImageStart(1000, 300);
    ModularFrameHeader(w, c.upsampling, c.passes);
    w.Put(0, 64);
    MemoryDecoder m(w.Str());
    ASSERT_EQ(JxlDecoder_ReadHeaders(m.decoder), 0u);
    JxlState s = m.State();
    JxlFrameHeader fh = {};
    FrameHeader_Read(&s, &fh);
    EXPECT_EQ(CodeText(s.error_code), c.code);
    if (!s.error_code) {
      EXPECT_EQ(fh.num_groups, 4 * 2);
      EXPECT_EQ(fh.num_lf_groups, 1);
    }
    JxlFrameHeader_Free(&fh);
  }
  // All default: a VarDCT frame of the image's size; its LF global section of zero bits asks for
  // LF quantisation steps of 0.
  BitWriter w = ImageStart(64, 64);
  w.PadToByte();
  w.Put(1, 1);
  w.Put(0, 64);
  MemoryDecoder m(w.Str());
  ASSERT_EQ(JxlDecoder_ReadHeaders(m.decoder), 0u);
  JxlState s = m.State();
  JxlFrameHeader fh = {};
  ASSERT_EQ(FrameHeader_Read(&s, &fh), 0u);
  EXPECT_EQ(fh.encoding, 0);
  EXPECT_EQ(fh.is_last, 1u);
  EXPECT_EQ(fh.log_group_dim, 8);
  EXPECT_EQ(fh.width, 64);
  JxlFrameHeader_Free(&fh);
  EXPECT_EQ(CodeText(DecodeCode(w.Str())), "lfdq");
}

// A fuzzer's reproducer, minimised (22 bytes): a VarDCT frame cropped to zero columns once read
// an LF group record that a frame without pixels never allocated.
TEST(JxlFrame, CroppedFrameOfNoPixelsIsRefused) {
  EXPECT_EQ(CodeText(DecodeCode(ReadFixture("fuzz_empty_crop.jxl"))), "crop");
}

// A fuzzer's reproducer, minimised (589 bytes): a block announcing more non-zero coefficients
// than positions left after a run of zeros, which took the coefficient context past the
// histogram's contexts.
TEST(JxlFrame, MoreNonZerosThanPositionsLeftIsRefused) {
  EXPECT_EQ(CodeText(DecodeCode(ReadFixture("fuzz_nonzeros_past_block.jxl"))), "coef");
}

TEST(JxlFrame, HugeFrameRefusedByBudgetBeforeAllocating) {
  // 16384 x 16384: 4096 groups and 64 LF groups, all sections empty.
  BitWriter w = ImageStart(16384, 16384);
  ModularFrameHeader(w, 0, 0);
  w.Put(0, 1);  // not permuted
  w.PadToByte();
  for (i32 i = 0; i < 2 + 64 + 4096; i += 1) w.U32(0, 0, 10);
  w.PadToByte();
  w.Put(0, 64);
  MemoryDecoder m(w.Str());
  JxlPlane out = {};
  EXPECT_EQ(CodeText(JxlDecoder_DecodeRgba8(m.decoder, 0, &out)), "!mem");
  EXPECT_LT(m.decoder->memory_peak, 1u << 20);
}

TEST(JxlFrame, CancelEndsTheDecode) {
  std::string bytes = ReadFixture("ll_wide_g0.jxl");
  MemoryDecoder m(bytes);
  volatile u32 cancel = 1;
  JxlPlane out = {};
  EXPECT_EQ(CodeText(JxlDecoder_DecodeRgba8(m.decoder, &cancel, &out)), "cncl");
  EXPECT_EQ(out.pixels, nullptr);
}

}  // namespace
