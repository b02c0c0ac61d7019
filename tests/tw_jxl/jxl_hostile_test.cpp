// Damaged cjxl files: every truncation and bit flips. Each read ends with a code or succeeds,
// and never reads, writes or leaks memory it should not (the suite runs under ASan/UBSan).
#include "tw_jxl/jxl_test_support.h"

using namespace jxl_test;

namespace {

const char *const kFiles[] = {"rgb.jxl",   "rgba.jxl",      "grey.jxl",          "greya.jxl", "grey16.jxl", "one.jxl",
                              "s7x5.jxl",  "anim.jxl",      "container.jxl",     "a98.jxl",   "esrgb.jxl",  "sgray.jxl",
                              "split.jxl", "a98_split.jxl", "a98_container.jxl", "orient.jxl"};

TEST(JxlHostile, EveryTruncation) {
  for (const char *name : kFiles) {
    std::string data = ReadFixture(name);
    MemoryDecoder whole(data);
    std::string full_code = CodeText(JxlDecoder_ReadHeaders(whole.decoder));
    for (size_t length = 0; length < data.size(); length += 1) {
      MemoryDecoder m(data.substr(0, length));
      std::string code = CodeText(JxlDecoder_ReadHeaders(m.decoder));
      // Cut before the headers end: short input; after: the same result as the whole file.
      if (code != full_code) {
        EXPECT_EQ(code, "shrt") << name << " cut to " << length;
      }
    }
  }
}

TEST(JxlHostile, BitFlips) {
  u32 refused = 0, read = 0;
  for (const char *name : kFiles) {
    std::string data = ReadFixture(name);
    // Every bit of the first bytes (signature, boxes, size and bit depth), then a spread of
    // bits through the rest of the headers and the ICC stream.
    size_t limit = data.size() < 400 ? data.size() : 400;
    for (size_t bit = 0; bit < limit * 8; bit += bit < 24 * 8 ? 1 : 37) {
      std::string damaged = data;
      damaged[bit / 8] ^= (char)(1 << (bit % 8));
      MemoryDecoder m(damaged);
      if (JxlDecoder_ReadHeaders(m.decoder) == 0) {
        read += 1;
        const JxlImageHeader &h = m.decoder->header;
        EXPECT_TRUE(h.width >= 1 && h.width <= 16384 && h.height >= 1 && h.height <= 16384) << name << " bit " << bit;
        EXPECT_LE(h.num_extra_channels, 4);
      } else {
        refused += 1;
      }
    }
  }
  EXPECT_GT(refused, 0u);
  EXPECT_GT(read, 0u);
}

}  // namespace
