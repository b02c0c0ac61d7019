// The bit reader, field encodings, skips and plane strides on hand-built bytes.
#include <math.h>

#include "tw_jxl/jxl_test_support.h"

using namespace jxl_test;

TEST(JxlBits, LeastSignificantBitFirst) {
  MemoryDecoder m(std::vector<u8>{0xB5, 0x03});
  JxlState s = RawState(m);
  EXPECT_EQ(Bits_Read(&s, 3), 5u);
  EXPECT_EQ(Bits_Read(&s, 8), 0x76u);
  EXPECT_EQ(s.error_code, 0u);
  EXPECT_EQ(Bits_Read(&s, 8), 0u);
  EXPECT_EQ(CodeText(s.error_code), "shrt");
  EXPECT_EQ(s.fatal, 0u);
}
