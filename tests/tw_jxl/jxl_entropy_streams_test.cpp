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

}  // namespace
