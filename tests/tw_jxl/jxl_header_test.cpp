// Image headers and ICC streams of cjxl files against the facts jxlinfo -v and djxl wrote
// (tests/fixtures/jxl/make_fixtures.sh), bare, in jxlc and split into jxlp parts.
#include <stdio.h>

#include <map>

#include "tw_jxl/jxl_test_support.h"

using namespace jxl_test;

namespace jxl_test {

// The path is built from __FILE__, so the fixtures are found whatever the working directory, as
// long as the source tree stays where it was compiled. A file that cannot be opened gives the same
// empty string as an empty one, so callers have to check for that themselves.
std::string ReadFixture(const std::string &name) {
  std::string here = __FILE__;
  std::string path = here.substr(0, here.rfind('/')) + "/../fixtures/jxl/" + name;
  std::string data;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return data;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) data.append(buffer, n);
  fclose(f);
  return data;
}

}  // namespace jxl_test

namespace {

// Reads name.facts as key=value lines. Lines without '=' are skipped and a repeated key keeps its
// last value. A missing file ends as an empty map, which the caller asserts against.
std::map<std::string, std::string> Facts(const std::string &name) {
  std::map<std::string, std::string> facts;
  std::string text = ReadFixture(name + ".facts");
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline ends at the text's end; at then becomes size + 1 and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    size_t eq = line.find('=');
    // Only the first '=' splits, so "a=b=c" is stored as key "a" with value "b=c".
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return facts;
}

// Each name needs both a .jxl and a .facts file.
const char *const kFixtures[] = {"rgb",  "rgba",     "grey",          "greya",     "grey16", "one",
                                 "s7x5", "s333x217", "anim",          "container", "a98",    "a98_lossy",
                                 "romm", "esrgb",    "a98_container", "sgray",     "orient"};

TEST(JxlHeader, FixturesMatchJxlinfo) {
  for (const char *name : kFixtures) {
    SCOPED_TRACE(name);
    std::map<std::string, std::string> facts = Facts(name);
    ASSERT_FALSE(facts.empty());
    MemoryDecoder m(ReadFixture(std::string(name) + ".jxl"));
    u32 code = JxlDecoder_ReadHeaders(m.decoder);
    const JxlImageHeader &h = m.decoder->header;
    // Size and depth are compared before the code is looked at, because they must be filled in
    // even for the file that is refused below. A key missing from the facts makes std::stoi throw,
    // which fails the test instead of comparing against zero.
    EXPECT_EQ(h.width, std::stoi(facts["width"]));
    EXPECT_EQ(h.height, std::stoi(facts["height"]));
    EXPECT_EQ(h.bits_per_sample, std::stoi(facts["bits"]));
    if (std::string(name) == "grey16") {
      // cjxl asks for 32-bit modular buffers for 16-bit samples, which the limits refuse.
      EXPECT_EQ(h.modular_16_bit_buffers, 0u);
      EXPECT_EQ(CodeText(code), "fm32");
      continue;
    }
    // A failed ASSERT leaves the whole test, so the fixtures after this one are not checked in
    // that run.
    ASSERT_EQ(CodeText(code), "none");
    EXPECT_EQ(h.exp_bits, 0);
    EXPECT_EQ(h.orientation, std::stoi(facts["orientation"]));
    EXPECT_EQ(h.num_extra_channels, std::stoi(facts["extra_channels"]));
    if (h.num_extra_channels == 1) {
      EXPECT_EQ(facts["extra_types"], "Alpha");
      EXPECT_EQ(h.extra_channels[0].type, 0);
      EXPECT_EQ(h.extra_channels[0].alpha_associated, 0u);
      EXPECT_EQ(h.extra_channels[0].bits_per_sample, 8);
    }
    EXPECT_EQ(h.have_animation, (u32)std::stoi(facts["have_animation"]));
    if (h.have_animation) {
      EXPECT_EQ(h.tps_numerator, std::stoi(facts["tps_numerator"]));
      EXPECT_EQ(h.tps_denominator, std::stoi(facts["tps_denominator"]));
      EXPECT_EQ(h.num_loops, (u64)std::stoull(facts["num_loops"]));
    }
    EXPECT_EQ(h.want_icc, (u32)std::stoi(facts["want_icc"]));
    // The reference stays valid when later facts[...] lookups insert keys, since std::map does not
    // move its elements.
    const std::string &colour = facts["colour"];
    if (!h.want_icc) {
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(h.colour_space, colour.rfind("Grayscale", 0) == 0 ? 'g' : 'c') << colour;
      EXPECT_NE(colour.find("D65"), std::string::npos);
      EXPECT_FLOAT_EQ(h.white_point[0], 0.3127f);
      EXPECT_FLOAT_EQ(h.white_point[1], 0.329f);
      EXPECT_NE(colour.find("sRGB transfer function"), std::string::npos);
      EXPECT_EQ(h.transfer, -13);
      EXPECT_NE(colour.find("rendering intent: Perceptual"), std::string::npos);
      EXPECT_EQ(h.rendering_intent, 0);
    } else {
      // The profile's size as the stream states it equals the profile djxl returns.
      std::string stem = std::string(name) == "a98_container" ? "a98" : name;
      // The container variant is checked against the profile of the bare a98 file.
      std::string profile = ReadFixture(stem + ".icc");
      EXPECT_EQ(h.icc_output_size, (u64)std::stoull(facts["icc_size"]));
      EXPECT_EQ(h.icc_output_size, profile.size());
      // icc_size is the length of the encoded bytes in h.icc, not of the profile, so it is only
      // required to be above zero.
      EXPECT_GT(h.icc_size, 0);
      // Tag contents travel through the stream unpredicted: the profile's copyright text comes
      // out whole only when every byte's context (past the first 128) was right.
      std::string text = "Copyright Artifex Software 20";
      // Finding the text in the reference profile first shows that a miss on the next line comes
      // from the stream.
      EXPECT_NE(profile.find(text), std::string::npos);
      EXPECT_NE(std::string((const char *)h.icc, (size_t)h.icc_size).find(text), std::string::npos);
    }
    // Lossy files are XYB-encoded, lossless ones are not.
    b32 lossy = std::string(name) == "s7x5" || std::string(name) == "s333x217" || std::string(name) == "a98_lossy";
    EXPECT_EQ(h.xyb_encoded, lossy ? 1u : 0u);
  }
}

// Which entropy modes the ICC streams of the fixtures reach.
TEST(JxlHeader, IccStreamModes) {
  // Each file counts once as ANS or as prefix; LZ77 is counted separately and can go with either.
  // The sums rely on the flags being 0 or 1.
  u32 ans = 0, prefix = 0, lz77 = 0;
  for (const char *name : {"a98", "a98_lossy", "romm", "esrgb", "sgray"}) {
    MemoryDecoder m(ReadFixture(std::string(name) + ".jxl"));
    ASSERT_EQ(CodeText(JxlDecoder_ReadHeaders(m.decoder)), "none") << name;
    ans += m.decoder->header.icc_used_ans;
    prefix += !m.decoder->header.icc_used_ans;
    lz77 += m.decoder->header.icc_used_lz77;
  }
  printf("ICC streams: %u ANS, %u prefix, %u with LZ77\n", ans, prefix, lz77);
  EXPECT_GT(ans + prefix, 0u);
}

// The explicit length keeps zero bytes inside the stream from cutting the string short.
std::string Icc(const JxlImageHeader &h) { return std::string((const char *)h.icc, (size_t)h.icc_size); }

TEST(JxlHeader, SameHeaderAndIccBareInJxlcAndSplit) {
  for (const char *stem : {"rgb", "a98"}) {
    SCOPED_TRACE(stem);
    std::string s = stem;
    MemoryDecoder bare(ReadFixture(s + ".jxl"));
    MemoryDecoder whole(ReadFixture(s == "rgb" ? "container.jxl" : "a98_container.jxl"));
    MemoryDecoder split(ReadFixture(s == "rgb" ? "split.jxl" : "a98_split.jxl"));
    for (MemoryDecoder *m : {&bare, &whole, &split}) {
      ASSERT_EQ(CodeText(JxlDecoder_ReadHeaders(m->decoder)), "none");
    }
    for (MemoryDecoder *m : {&whole, &split}) {
      const JxlImageHeader &a = m->decoder->header, &b = bare.decoder->header;
      // One memcmp covers the fields placed before extra_channels, padding included. A pointer, or
      // a value that depends on the container, must not be added in that range, or equal images
      // would compare as different.
      EXPECT_EQ(memcmp(&a, &b, offsetof(JxlImageHeader, extra_channels)), 0);
      EXPECT_EQ(a.want_icc, b.want_icc);
      EXPECT_EQ(Icc(a), Icc(b));
      EXPECT_EQ(a.icc_output_size, b.icc_output_size);
    }
    // Both split fixtures must map to four pieces. A bare codestream has no box lengths to tell
    // where it ends, hence the open end expected for it.
    EXPECT_EQ(split.decoder->map.count, 4);
    EXPECT_TRUE(split.decoder->map.flags & JXL_MAP_COMPLETE);
    EXPECT_TRUE(bare.decoder->map.flags & JXL_MAP_OPEN_END);
  }
}

}  // namespace
