// Lossless (modular) JPEG XL files made by cjxl decoded to RGBA8 and compared bit for bit with
// djxl's decode (tests/fixtures/jxl/make_fixtures.sh writes its FNV-1a hash to lossless.facts).
#include <stdio.h>

#include <sstream>

#include "tw_jxl/jxl_test_support.h"

using namespace jxl_test;

namespace {

u64 Fnv64(const JxlPlane &p, i32 width, i32 height) {
  u64 h = 0xcbf29ce484222325ull;
  for (i32 y = 0; y < height; y += 1) {
    for (i32 x = 0; x < width * 4; x += 1) {
      h ^= p.pixels[(i64)y * p.stride + x];
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

struct Decoded {
  u32 code = 0;
  i32 width = 0, height = 0;
  u64 hash = 0;
};

Decoded Decode(const std::string &bytes, u64 budget = 0) {
  Decoded r;
  MemoryDecoder m(bytes, budget);
  JxlPlane out = {};
  JxlDecoder_ReadHeaders(m.decoder);
  u64 before = m.decoder->memory_in_use;
  r.code = JxlDecoder_DecodeRgba8(m.decoder, 0, &out);
  if (r.code == 0) {
    r.width = m.decoder->header.width;
    r.height = m.decoder->header.height;
    r.hash = Fnv64(out, r.width, r.height);
  }
  JxlPlane_Free(&out);
  // Everything a decode allocates is freed again (the input buffer may have grown).
  EXPECT_LE(m.decoder->memory_in_use, before + (u64)m.decoder->input.capacity);
  return r;
}

TEST(JxlLossless, FixturesMatchDjxl) {
  std::istringstream facts(ReadFixture("lossless.facts"));
  std::string name, expect;
  i32 w, h, n = 0;
  while (facts >> name >> w >> h >> expect) {
    SCOPED_TRACE(name);
    n += 1;
    Decoded d = Decode(ReadFixture(name + ".jxl"));
    if (expect.size() == 4) {  // a refusal code
      EXPECT_EQ(CodeText(d.code), expect);
      continue;
    }
    ASSERT_EQ(d.code, 0u) << CodeText(d.code);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.hash, std::stoull(expect, 0, 16));
  }
  EXPECT_GT(n, 10);
}

}  // namespace
