// The bit reader's field encodings, skips, extensions and plane strides; the decoder object's
// first-error rule, releases and working-memory budget.
#include <math.h>
#include <string.h>

#include "tw_jxl/jxl_test_support.h"

using namespace jxl_test;

namespace {

// One row of the table: write puts a field into a fresh BitWriter, read takes it back through a
// JxlState, and the result and the state's error text must match want and code. Both are plain
// function pointers, so the lambdas given for them cannot capture anything.
struct FieldCase {
  const char *name;
  void (*write)(BitWriter &);
  u64 (*read)(JxlState *);
  u64 want;
  const char *code;
};

// Readers of a value return 0 when they refuse it, while Bits_SkipExtensions and
// Bits_ZeroPadToByte return the error code itself, which is why some failing rows want 0 and
// others JXL_CODE.
TEST(JxlFields, EncodingsTable) {
  const FieldCase cases[] = {
      {"u32 selector 2", [](BitWriter &w) { w.U32(2, 5, 4); },
       [](JxlState *s) -> u64 { return Bits_ReadU32(s, 0, 0, 1, 0, 2, 4, 18, 6); }, 7, "none"},
      {"u32 no extra bits", [](BitWriter &w) { w.U32(1, 0, 0); },
       [](JxlState *s) -> u64 { return Bits_ReadU32(s, 100, 0, 1000, 0, 1, 10, 1, 30); }, 1000, "none"},
      {"u64 zero", [](BitWriter &w) { w.Put(0, 2); }, [](JxlState *s) -> u64 { return Bits_ReadU64(s); }, 0, "none"},
      {"u64 small", [](BitWriter &w) { w.U32(1, 15, 4); }, [](JxlState *s) -> u64 { return Bits_ReadU64(s); }, 16,
       "none"},
      {"u64 byte", [](BitWriter &w) { w.U32(2, 255, 8); }, [](JxlState *s) -> u64 { return Bits_ReadU64(s); }, 272,
       "none"},
      {"u64 all 64 bits",
       [](BitWriter &w) {
         // The first group gives 12 bits and the next six give 8 each, 60 in total, so four bits
         // are left for the last group and no continuation bit is written after it.
         w.U32(3, 0xFFF, 12);
         for (int i = 0; i < 6; i += 1) w.Put(1, 1), w.Put(0xFF, 8);
         w.Put(1, 1), w.Put(0xF, 4);  // the last group is 4 bits at shift 60
       },
       [](JxlState *s) -> u64 { return Bits_ReadU64(s); }, U64Max, "none"},
      {"u64 writer round trip", [](BitWriter &w) { w.U64(0x123456789ABCDull); },
       [](JxlState *s) -> u64 { return Bits_ReadU64(s); }, 0x123456789ABCDull, "none"},
      {"u8 zero", [](BitWriter &w) { w.Put(0, 1); }, [](JxlState *s) -> u64 { return Bits_ReadU8(s); }, 0, "none"},
      {"u8 200", [](BitWriter &w) { w.Put(1, 1), w.Put(7, 3), w.Put(72, 7); },
       [](JxlState *s) -> u64 { return Bits_ReadU8(s); }, 200, "none"},
      {"u8 one", [](BitWriter &w) { w.Put(1, 1), w.Put(0, 3); }, [](JxlState *s) -> u64 { return Bits_ReadU8(s); }, 1,
       "none"},
      {"enum 30", [](BitWriter &w) { w.U32(3, 12, 6); }, [](JxlState *s) -> u64 { return Bits_ReadEnum(s); }, 30,
       "none"},
      {"enum 31", [](BitWriter &w) { w.U32(3, 13, 6); }, [](JxlState *s) -> u64 { return Bits_ReadEnum(s); }, 0,
       "enum"},
      {"bounded 5 of 5", [](BitWriter &w) { w.Put(5, 3); }, [](JxlState *s) -> u64 { return Bits_ReadBounded(s, 5); },
       5, "none"},
      {"bounded 6 of 5", [](BitWriter &w) { w.Put(6, 3); }, [](JxlState *s) -> u64 { return Bits_ReadBounded(s, 5); },
       0, "rnge"},
      {"bounded 0 reads nothing", [](BitWriter &w) { w.Put(1, 1); },
       [](JxlState *s) -> u64 { return Bits_ReadBounded(s, 0) * 10 + Bits_Read(s, 1); }, 1, "none"},
      {"extensions none", [](BitWriter &w) { w.Put(0, 2), w.Put(0x2A, 6); },
       [](JxlState *s) -> u64 { return Bits_SkipExtensions(s) ? 999 : Bits_Read(s, 6); }, 0x2A, "none"},
      {"extensions bit 3, 40 bits", [](BitWriter &w) { w.U64(8), w.U64(40), w.Put(0, 40), w.Put(0x15, 5); },
       [](JxlState *s) -> u64 { return Bits_SkipExtensions(s) ? 999 : Bits_Read(s, 5); }, 0x15, "none"},
      {"extension length with its top bit", [](BitWriter &w) { w.U64(1), w.U64(1ull << 63); },
       [](JxlState *s) -> u64 { return Bits_SkipExtensions(s); }, JXL_CODE("flen"), "flen"},
      {"extension lengths summing to 2^63", [](BitWriter &w) { w.U64(3), w.U64(1ull << 62), w.U64(1ull << 62); },
       [](JxlState *s) -> u64 { return Bits_SkipExtensions(s); }, JXL_CODE("flen"), "flen"},
      {"extension longer than the input", [](BitWriter &w) { w.U64(1), w.U64(1ull << 40); },
       [](JxlState *s) -> u64 { return Bits_SkipExtensions(s); }, JXL_CODE("shrt"), "shrt"},
      {"zero padding", [](BitWriter &w) { w.Put(1, 3), w.Put(0, 5), w.Put(0x5A, 8); },
       [](JxlState *s) -> u64 { return Bits_Read(s, 3) + (Bits_ZeroPadToByte(s) ? 999 : Bits_Read(s, 8)); }, 0x5B,
       "none"},
      {"padding not zero", [](BitWriter &w) { w.Put(1, 3), w.Put(4, 5); },
       [](JxlState *s) -> u64 { return Bits_Read(s, 3) + Bits_ZeroPadToByte(s); }, 1 + JXL_CODE("pad0"), "pad0"},
  };
  for (const FieldCase &c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    c.write(w);
    // Sixteen zero bits after the field keep short rows from running out of input; the row that
    // wants shrt asks for 2^40 bits, far more than this adds.
    w.Put(0, 16);
    MemoryDecoder m(w.bytes);
    JxlState s = RawState(m);
    EXPECT_EQ(c.read(&s), c.want);
    EXPECT_EQ(CodeText(s.error_code), c.code);
  }
}

// The rows cover the edges of the format: 0x0001 is the smallest subnormal, 2^-24, and 0x7BFF the
// largest finite half, 65504. 0x7C00 is infinity and 0xFE00 a NaN; both are refused with !fin and
// read as 0.
TEST(JxlFields, HalfPrecision) {
  const struct {
    u16 bits;
    f32 value;
    const char *code;
  } cases[] = {{0x0001, ldexpf(1, -24), "none"}, {0x3C00, 1.0f, "none"}, {0xC000, -2.0f, "none"},
               {0x7BFF, 65504.0f, "none"},       {0x7C00, 0, "!fin"},    {0xFE00, 0, "!fin"}};
  for (const auto &c : cases) {
    BitWriter w;
    w.Put(c.bits, 16);
    MemoryDecoder m(w.bytes);
    JxlState s = RawState(m);
    EXPECT_EQ(Bits_ReadF16(&s), c.value) << c.bits;
    EXPECT_EQ(CodeText(s.error_code), c.code) << c.bits;
  }
}

TEST(JxlFields, SkipsUseOnlyBufferedBytes) {
  u8 bytes[4] = {1, 2, 3, 4};
  // The state is filled in by hand with no decoder behind it, so Bits_Skip has just the 20 bits in
  // bit_buffer and the bytes between cursor and end to work from.
  JxlState s = {};
  s.bit_buffer = 0xABCDE;
  s.bit_count = 20;
  s.cursor = bytes;
  s.end = bytes + 4;
  EXPECT_EQ(Bits_Skip(&s, 5), 0u);
  EXPECT_EQ(s.bit_count, 15);
  EXPECT_EQ(s.cursor, bytes);
  EXPECT_EQ(s.bit_buffer, 0xABCDEull >> 5);
  // 15 buffered bits and 4 buffered bytes: a skip of 48 more bits needs 6 bytes.
  EXPECT_EQ(CodeText(Bits_Skip(&s, 15 + 48)), "shrt");
  EXPECT_EQ(s.fatal, 0u);
}

// Strides come out as multiples of 32 bytes. Ten 16-bit samples take 20 bytes, 21 with the extra
// byte, so 32; sixteen take 32, and the extra byte pushes the row to 64. A row of 2^29 floats
// needs 2^31 bytes, one more than an i32 holds, and is refused.
TEST(JxlFields, PlaneStrides) {
  MemoryDecoder m(std::string(16, '\0'));
  JxlState s = m.State();
  const struct {
    u8 type;
    i32 width, height;
    u32 flags;
    i32 stride;
    const char *code;
  } cases[] = {{JXL_PLANE_I16, 10, 3, JXL_PLANE_EXTRA_BYTE, 32, "none"},
               {JXL_PLANE_I16, 16, 3, JXL_PLANE_EXTRA_BYTE, 64, "none"},
               {JXL_PLANE_I32, 8, 2, JXL_PLANE_ZERO, 32, "none"},
               {JXL_PLANE_BYTES, 33, 1, 0, 64, "none"},
               {JXL_PLANE_F32, 1 << 29, 1, 0, 0, "bigg"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.width);
    // Errors stick to a state, so each case works on its own copy.
    JxlState one = s;
    // p holds no defined value here, so JxlPlane_Alloc must fill it in on failure too: the refused
    // row still reads p.stride and p.pixels and frees p.
    JxlPlane p;
    EXPECT_EQ(CodeText(JxlPlane_Alloc(&one, c.type, c.width, c.height, c.flags, &p)), c.code);
    EXPECT_EQ(p.stride, c.stride);
    if (p.pixels) {
      EXPECT_EQ((uintptr_t)p.pixels % 32, 0u);
      if (c.flags & JXL_PLANE_ZERO) {
        EXPECT_EQ(p.pixels[(c.height - 1) * p.stride + c.width * 4 - 1], 0);
      }
    }
    JxlPlane_Free(&p);
    JxlPlane_Free(&p);  // a second release does nothing
    EXPECT_EQ(p.pixels, nullptr);
  }
}

TEST(JxlDecoderObject, FirstErrorWinsAndReleasesAreHarmless) {
  MemoryDecoder m(std::string("\xFF\x0A\x00", 3));
  JxlState s = m.State();
  EXPECT_EQ(CodeText(Jxl_Fail(&s, JXL_CODE("rnge"))), "rnge");
  EXPECT_EQ(CodeText(Jxl_Fail(&s, JXL_CODE("enum"))), "rnge");
  // Reads after an error give 0 even though input remains, so a run of reads can be followed by
  // one test of error_code.
  EXPECT_EQ(Bits_Read(&s, 8), 0u);
  EXPECT_EQ(Bits_ReadU64(&s), 0u);
  EXPECT_EQ(CodeText(s.error_code), "rnge");
  EXPECT_EQ(Jxl_Alloc(&s, 16), nullptr);  // nothing more is allocated after an error
  EXPECT_EQ(JXL_CODE("!jxl"), 0x216a786cu);

  JxlDecoder_Free(nullptr);
  JxlEntropyCode code = {};
  EntropyCode_Free(&code);
  JxlImageHeader header = {};
  JxlImageHeader_Free(&header);
  JxlImageHeader_Free(&header);
  JxlHandle handle = JxlDecoder_Handle(m.decoder);
  EXPECT_EQ(JxlHandle_Decoder(handle), m.decoder);
  // The lookup checks the magic, so clearing that field alone makes it give null.
  handle.magic = 0;
  EXPECT_EQ(JxlHandle_Decoder(handle), nullptr);
}

TEST(JxlDecoderObject, BudgetRefusesBeforeAllocating) {
  MemoryDecoder m(std::string(16, '\0'), KB(200));
  JxlState s = m.State();
  void *a = Jxl_Alloc(&s, KB(150));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(m.decoder->memory_in_use, KB(150));
  // 150 KB are held and 60 more would make 210, over the budget of 200; the refusal leaves the
  // count as it was.
  EXPECT_EQ(Jxl_Alloc(&s, KB(60)), nullptr);
  EXPECT_EQ(CodeText(s.error_code), "!mem");
  EXPECT_EQ(m.decoder->memory_in_use, KB(150));
  // s now carries its error, so the following steps take new states; the count lives in the
  // decoder and carries over between them.
  JxlState t = m.State();
  EXPECT_EQ(Jxl_Resize(&t, a, KB(250)), nullptr);  // the old block stays valid and counted
  EXPECT_EQ(m.decoder->memory_in_use, KB(150));
  JxlState u = m.State();
  a = Jxl_Resize(&u, a, KB(10));
  EXPECT_EQ(m.decoder->memory_in_use, KB(10));
  Jxl_Free(a);
  EXPECT_EQ(m.decoder->memory_in_use, 0u);
  JxlState v = m.State();
  // Adding anything above 8 to this size wraps past 2^64, so a budget check on an unguarded sum
  // could let it through.
  EXPECT_EQ(Jxl_Alloc(&v, U64Max - 8), nullptr);
  EXPECT_EQ(CodeText(v.error_code), "!mem");

  // A decode whose input buffer does not fit the budget stops before reading.
  MemoryDecoder small(ReadFixture("rgb.jxl"), KB(32));
  EXPECT_EQ(CodeText(JxlDecoder_ReadHeaders(small.decoder)), "!mem");
  EXPECT_EQ(small.decoder->memory_in_use, 0u);
  // The 4 MiB LZ77 window of a stream is refused under a 1 MiB budget.
  MemoryDecoder m2(ReadFixture("esrgb.jxl"), MB(1));
  EXPECT_EQ(CodeText(JxlDecoder_ReadHeaders(m2.decoder)), "!mem");
  // The same file succeeds with the helper's default budget, and the peak above 4 MB shows that
  // the window was counted.
  MemoryDecoder m3(ReadFixture("esrgb.jxl"));
  EXPECT_EQ(CodeText(JxlDecoder_ReadHeaders(m3.decoder)), "none");
  EXPECT_GT(m3.decoder->memory_peak, MB(4));
}

}  // namespace
