// Entropy-coded streams written by tests/fixtures/jxl/entropy_streams.py (prefix codes, ANS,
// LZ77, context maps), decoded and compared with the integers the writer encoded.
#include <sstream>

#include "tw_jxl/jxl_test_support.h"

using namespace jxl_test;

namespace {

struct StreamCase {
  std::string name;
  std::vector<u8> bytes;
  i32 num_dist = 0;
  std::vector<std::pair<u32, u32>> reads;
  std::vector<u32> expect;
  std::string code;
};

std::vector<StreamCase> LoadCases() {
  std::vector<StreamCase> cases;
  std::istringstream text(ReadFixture("entropy_cases.txt"));
  std::string line;
  while (std::getline(text, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "case") {
      cases.emplace_back();
      words >> cases.back().name;
    } else if (key == "bytes") {
      std::string hex;
      words >> hex;
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        cases.back().bytes.push_back((u8)std::stoi(hex.substr(i, 2), 0, 16));
    } else if (key == "num_dist") {
      words >> cases.back().num_dist;
    } else if (key == "reads") {
      std::string pair;
      while (words >> pair) {
        size_t comma = pair.find(',');
        cases.back().reads.push_back({(u32)std::stoul(pair.substr(0, comma)), (u32)std::stoul(pair.substr(comma + 1))});
      }
    } else if (key == "expect") {
      u32 v;
      while (words >> v) cases.back().expect.push_back(v);
    } else if (key == "code") {
      words >> cases.back().code;
    }
  }
  return cases;
}

TEST(JxlEntropyStreams, WrittenStreamsDecode) {
  std::vector<StreamCase> cases = LoadCases();
  ASSERT_GE(cases.size(), 20u);
  for (const StreamCase &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDecoder m(c.bytes);
    JxlState s = RawState(m);
    JxlEntropyCode code = {};
    EntropyCode_Read(&s, c.num_dist, &code);
    JxlEntropyReader reader = {};
    reader.code = &code;
    std::vector<u32> got;
    if (!s.error_code) {
      for (auto [ctx, multiplier] : c.reads) got.push_back(EntropyReader_DecodeInt(&s, ctx, multiplier, &reader));
      EntropyReader_Finish(&s, &reader);
    }
    EXPECT_EQ(CodeText(s.error_code), c.code);
    if (c.code == "none") {
      EXPECT_EQ(got, c.expect);
    }
    EntropyCode_Free(&code);
    EntropyCode_Free(&code);  // a second release is harmless
    EXPECT_EQ(m.decoder->memory_in_use,
              m.decoder->input.capacity + (u64)m.decoder->map.capacity * sizeof(JxlCodestreamPair))
        << "every stream block returned";
  }
}

// The register-held reader of the HF coefficients against the same streams: unpadded, where it
// hands most integers to the generic reader near the end of the input, and followed by padding,
// where it refills 64 bits at a time. Streams with LZ77 or a refused header are the generic
// reader's alone.
TEST(JxlEntropyStreams, FastReaderGivesTheSameIntegers) {
  i32 compared = 0;
  for (const StreamCase &c : LoadCases()) {
    for (u32 padding : {0u, 16u}) {
      SCOPED_TRACE(c.name + " padding " + std::to_string(padding));
      std::vector<u8> bytes = c.bytes;
      bytes.resize(bytes.size() + padding, 0xA5);
      MemoryDecoder m(bytes);
      JxlState s = RawState(m);
      JxlEntropyCode code = {};
      EntropyCode_Read(&s, c.num_dist, &code);
      b32 in_range = 1;
      for (auto [ctx, multiplier] : c.reads) in_range &= ctx < (u32)code.num_dist;
      if (s.error_code || code.lz77_enabled || !in_range) {
        EntropyCode_Free(&code);
        continue;
      }
      JxlEntropyReader reader = {};
      reader.code = &code;
      JxlFastReader f = FastReader_Begin(&s, &reader);
      std::vector<u32> got;
      for (auto [ctx, multiplier] : c.reads) {
        got.push_back(code.use_prefix_code ? FastReader_DecodeInt<1>(&f, ctx) : FastReader_DecodeInt<0>(&f, ctx));
        if (f.failed) break;
      }
      FastReader_Store(f);
      EntropyReader_Finish(&s, &reader);
      EXPECT_EQ(CodeText(s.error_code), c.code);
      if (c.code == "none") {
        EXPECT_EQ(got, c.expect);
      }
      EntropyCode_Free(&code);
      compared += 1;
    }
  }
  EXPECT_GE(compared, 30);
}

}  // namespace
