// The compressed blob container: round trips of every method, reference-encoder fixtures,
// header and checksum refusals, and hand-built bit streams for the two u64 transforms.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "tw_base/blob.h"
#include "tw_base/checksum.h"

namespace blob_test {

// gtest builds a new fixture object for each test, so every test starts on its own arena. Encoded
// and decoded results are allocated there and must not be used after TearDown releases it.
struct BlobTest : ::testing::Test {
  Arena *arena = 0;
  void SetUp() override { arena = ArenaAlloc(ArenaParams{0, MB(64), KB(64), 0, "blob_test"}); }
  void TearDown() override { ArenaRelease(arena); }
};

// A file that cannot be opened gives an empty vector, so callers assert on the size first. Binary
// mode keeps the bytes free of newline translation.
std::vector<u8> ReadFixture(const char *name) {
  std::string path = std::string(ORLET_FIXTURES_DIR) + "/twmp/" + name;
  std::vector<u8> bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  u8 buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return bytes;
}

// A view without a copy: the vector must outlive it. A temporary, as in S(Container(...)), lasts
// until the end of the full expression, which covers both the decode and the comparison.
Str8 S(const std::vector<u8> &v) { return Str8Make(v.data(), v.size()); }

// Shifts rather than memcpy fix the order as least significant byte first on any host: 0x0102
// becomes 02 01 followed by six zero bytes.
std::vector<u8> U64Bytes(const std::vector<u64> &values) {
  std::vector<u8> out(values.size() * 8);
  for (size_t i = 0; i < values.size(); i += 1) {
    for (u32 b = 0; b < 8; b += 1) out[i * 8 + b] = (u8)(values[i] >> (8 * b));
  }
  return out;
}

// "1011..." (blanks ignored) to bytes, most significant bit first, zero-padded.
std::vector<u8> BitsFromText(const char *text) {
  std::vector<u8> out;
  u64 pos = 0;
  for (const char *c = text; *c; c += 1) {
    if (*c == ' ') continue;
    // pos counts bits, not characters, so blanks never open a byte. "1 011" gives the single byte
    // 0xB0.
    if (pos % 8 == 0) out.push_back(0);
    if (*c == '1') out.back() |= (u8)(0x80 >> (pos % 8));
    pos += 1;
  }
  return out;
}

// Gives the low width bits, most significant first, so BitText(20, 7) is "0010100". Width must not
// exceed 64, or the shift is undefined.
std::string BitText(u64 value, u32 width) {
  std::string s;
  for (u32 i = 0; i < width; i += 1) s += ((value >> (width - 1 - i)) & 1) ? '1' : '0';
  return s;
}

std::vector<u8> Container(u8 method, u64 decoded_size, const std::vector<u8> &payload) {
  std::vector<u8> out(COMPRESSED_BLOB_HEADER_SIZE);
  // The checksum covers the payload alone and is correct here, whatever method and decoded size
  // are passed in. A test can therefore declare a wrong size and still get past the checksum.
  CompressedBlobHeader header = {COMPRESSED_BLOB_MAGIC, 1,           method, 0, decoded_size, payload.size(),
                                 HashCrc32C(payload.data(), payload.size())};
  CompressedBlob_WriteHeader(out.data(), &header);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The size test comes first and short-circuits, so memcmp cannot read past the shorter side. A
// refused decode has size 0 and so never equals a non-empty expectation.
b32 Equal(Str8 a, const std::vector<u8> &b) { return a.size == b.size() && memcmp(a.str, b.data(), b.size()) == 0; }


TEST_F(BlobTest, EveryMethodRoundTripsByteExact) {
  std::vector<u8> fixture_text = ReadFixture("source.txt");
  ASSERT_FALSE(fixture_text.empty());
  std::vector<u8> noise(3000);
  // The fixed seed repeats the same noise on each run. It must not be zero, because xorshift maps
  // zero to zero.
  u64 state = 0x9E3779B97F4A7C15ull;
  for (u8 &b : noise) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    b = (u8)state;
  }
  std::vector<std::vector<u8>> byte_inputs = {fixture_text, noise, {42}};
  for (u8 method = 0; method < 4; method += 1) {
    for (const std::vector<u8> &input : byte_inputs) {
      Str8 packed = CompressedBlob_Encode(arena, S(input), (CompressedBlobMethod)method, 3);
      ASSERT_GT(packed.size, (u64)COMPRESSED_BLOB_HEADER_SIZE) << (int)method;
      // Byte 6 of the header holds the method. Checking it on noise as well means the encoder may
      // not quietly switch to another method when the data does not shrink.
      EXPECT_EQ(packed.str[6], method);
      EXPECT_TRUE(Equal(CompressedBlob_Decode(arena, packed), input)) << (int)method << " size " << input.size();
    }
  }

  // u64 series that reach every delta-of-delta class and both XOR window codes.
  std::vector<u64> timestamps, extremes, doubles, noisy;
  // The jitter breaks the even step of 1000: value 5 is 2 late, so the deltas run 1000, 1002, 998,
  // 1000 and their differences +2, -4, +2.
  for (u64 i = 0; i < 200; i += 1) timestamps.push_back(1700000000000ull + i * 1000 + (i % 5 == 0 ? i % 3 : 0));
  extremes = {0, 1, U64Max, 5, 5, 5, 1ull << 40, 7, (1ull << 63) + 3, 0x8000, 0x81234, 0x123456789ull, 9};
  for (u64 i = 0; i < 100; i += 1) {
    // Quarter steps from 20.0 to 22.25 are exact in binary, so the low mantissa bits stay zero and
    // neighbouring values XOR to long runs of trailing zeros.
    f64 v = 20.0 + (f64)(i % 10) * 0.25;
    u64 bits = 0;
    memcpy(&bits, &v, 8);
    doubles.push_back(bits);
  }
  for (u64 i = 0; i < 64; i += 1) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    // The mask keeps bits 4 to 11, so two masked neighbours XOR to at least 52 leading and 4
    // trailing zeros, while every third value brings in all 64 bits.
    noisy.push_back(i % 3 == 0 ? state : (state & 0xFF0));
  }
  std::vector<std::vector<u64>> series = {{123}, timestamps, extremes, doubles, noisy};
  for (u8 method = 4; method < 6; method += 1) {
    for (const std::vector<u64> &values : series) {
      std::vector<u8> input = U64Bytes(values);
      Str8 packed = CompressedBlob_Encode(arena, S(input), (CompressedBlobMethod)method, 0);
      ASSERT_GT(packed.size, (u64)COMPRESSED_BLOB_HEADER_SIZE) << (int)method;
      EXPECT_TRUE(Equal(CompressedBlob_Decode(arena, packed), input)) << (int)method << " count " << values.size();
    }
  }
  // The transforms take only whole u64 values.
  u8 seven[7] = {};
  EXPECT_EQ(CompressedBlob_Encode(arena, Str8Make(seven, 7), CompressedBlobMethod_Xor64, 0).size, 0u);
  // Even Stored makes no container from empty input, which matches the decoder refusing a decoded
  // size of 0.
  EXPECT_EQ(CompressedBlob_Encode(arena, Str8{}, CompressedBlobMethod_Stored, 0).size, 0u);
}

TEST_F(BlobTest, ReferenceEncoderFixturesDecodeAndDamageIsRefused) {
  std::vector<u8> source = ReadFixture("source.txt");
  ASSERT_FALSE(source.empty());
  for (const char *name : {"lz4.twmp", "zstd.twmp", "zlib.twmp"}) {
    std::vector<u8> blob = ReadFixture(name);
    ASSERT_GT(blob.size(), (size_t)COMPRESSED_BLOB_HEADER_SIZE) << name;
    EXPECT_TRUE(Equal(CompressedBlob_Decode(arena, S(blob)), source)) << name;

    // The header's payload size decides where the payload ends, so bytes appended after it must
    // change neither the checksum nor the result.
    std::vector<u8> trailing = blob;
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    EXPECT_TRUE(Equal(CompressedBlob_Decode(arena, S(trailing)), source)) << name;

    std::vector<u8> last_byte = blob;
    last_byte.back() ^= 0x01;
    EXPECT_EQ(CompressedBlob_Decode(arena, S(last_byte)).size, 0u) << name;
    std::vector<u8> crc_bit = blob;
    crc_bit[24] ^= 0x80;
    EXPECT_EQ(CompressedBlob_Decode(arena, S(crc_bit)).size, 0u) << name;
    // A decoded size that the stream does not produce.
    std::vector<u8> longer = blob;
    // Byte 8 is the low byte of the decoded size, which the checksum does not cover. The mismatch
    // can only show when the size is compared with what the stream yields.
    longer[8] += 1;
    EXPECT_EQ(CompressedBlob_Decode(arena, S(longer)).size, 0u) << name;
  }
}

TEST_F(BlobTest, HeaderViolationsAreRefused) {
  std::vector<u8> good = Container(CompressedBlobMethod_Stored, 4, {1, 2, 3, 4});
  ASSERT_TRUE(Equal(CompressedBlob_Decode(arena, S(good)), {1, 2, 3, 4}));
  EXPECT_EQ(CompressedBlob_Decode(0, S(good)).size, 0u);

  // Each case patches a fresh copy of the good blob, so it breaks one rule at a time. Writing 5 at
  // offset 16 declares one byte more than the four present; eight 0xFF bytes declare U64Max, where
  // adding the header size would wrap round to a small number.
  struct Case {
    const char *what;
    u32 offset;  // byte to overwrite
    std::vector<u8> bytes;
  } cases[] = {
      {"magic", 0, {'T', 'W', 'M', 'Q'}},
      {"version 2", 4, {2, 0}},
      {"method 6", 6, {6}},
      {"payload past the input", 16, {5}},
      {"payload size overflows", 16, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"stored size differs", 8, {3}},
  };
  for (const Case &c : cases) {
    std::vector<u8> blob = good;
    for (size_t i = 0; i < c.bytes.size(); i += 1) blob[c.offset + i] = c.bytes[i];
    EXPECT_EQ(CompressedBlob_Decode(arena, S(blob)).size, 0u) << c.what;
  }
  std::vector<u8> shorter(good.begin(), good.begin() + COMPRESSED_BLOB_HEADER_SIZE - 1);
  EXPECT_EQ(CompressedBlob_Decode(arena, S(shorter)).size, 0u);

  // An empty stored payload passes the checksum step but decoded size 0 is refused.
  EXPECT_EQ(CompressedBlob_Decode(arena, S(Container(CompressedBlobMethod_Stored, 0, {}))).size, 0u);

  // A declared size above the cap is refused before anything is allocated.
  std::vector<u8> huge = Container(CompressedBlobMethod_Zstd, COMPRESSED_BLOB_MAX_DECODED_SIZE + 8, {1, 2, 3});
  u64 pos = ArenaPos(arena);
  EXPECT_EQ(CompressedBlob_Decode(arena, S(huge)).size, 0u);
  // The three payload bytes are no Zstandard frame, so a size of 0 could also come from the
  // decompressor. The unmoved arena position is what shows the early refusal.
  EXPECT_EQ(ArenaPos(arena), pos);
}

TEST_F(BlobTest, DeltaOfDeltaStreams) {
  // 10, 20, 30, 40: raw 10, then class 1 with zigzag(+10) = 20, then class 0 twice.
  std::string bits = BitText(10, 64) + "10" + BitText(20, 7) + "0" + "0";
  // The 75 bits are padded to 80. Those five zero bits would read as five more class 0 values, so
  // the decoded size of 32 has to stop the decoder after four.
  std::vector<u8> payload = BitsFromText(bits.c_str());
  EXPECT_TRUE(Equal(CompressedBlob_Decode(arena, S(Container(4, 32, payload))), U64Bytes({10, 20, 30, 40})));

  // Decoded size 8: just the raw value; the rest of the payload is ignored.
  std::vector<u8> extra = BitsFromText((BitText(0xABCDEF, 64) + "11111111").c_str());
  EXPECT_TRUE(Equal(CompressedBlob_Decode(arena, S(Container(4, 8, extra))), U64Bytes({0xABCDEF})));

  // Class 5 carries a full 64-bit zigzag field: d = -1 (zigzag 1) from 0 gives U64Max.
  std::string wide = BitText(0, 64) + "11111" + BitText(1, 64);
  EXPECT_TRUE(Equal(CompressedBlob_Decode(arena, S(Container(4, 16, BitsFromText(wide.c_str())))), U64Bytes({0, U64Max})));

  // Zero padding shapes these cases. In the last one, 65 bits become 72, leaving eight bits after
  // the raw value; at one bit each they give at most nine values, while 96 bytes ask for twelve. A
  // smaller size such as 16 would decode.
  struct Case {
    const char *what;
    u64 decoded_size;
    std::string bits;
  } bad[] = {
      {"fewer than 64 bits", 8, BitText(1, 56)},
      {"decoded size not a multiple of 8", 12, BitText(1, 64) + "0"},
      {"field passes the end", 16, BitText(1, 64) + "110" + "1"},
      {"more values than bits", 96, BitText(1, 64) + "0"},
  };
  for (const Case &c : bad) {
    std::vector<u8> p = BitsFromText(c.bits.c_str());
    EXPECT_EQ(CompressedBlob_Decode(arena, S(Container(4, c.decoded_size, p))).size, 0u) << c.what;
  }
}

TEST_F(BlobTest, Xor64Streams) {
  // raw F0..0; new window L=4, M=4 with bits 1111 -> FF..0; reused with 0001 -> FE..0; repeat.
  const u64 top = 0xF000000000000000ull;
  // The 6-bit field stores M - 1, so 3 means four bits and 63 means 64. With L=4 and M=4 the
  // window sits 56 bits up: 1111 XORs 0x0F into the top byte, F0 to FF, and 0001 XORs 0x01, FF to
  // FE.
  std::string bits = BitText(top, 64) + "11" + BitText(4, 5) + BitText(3, 6) + "1111" + "10" + "0001" + "0";
  EXPECT_TRUE(Equal(CompressedBlob_Decode(arena, S(Container(5, 32, BitsFromText(bits.c_str())))),
                    U64Bytes({top, 0xFF00000000000000ull, 0xFE00000000000000ull, 0xFE00000000000000ull})));

  // A decoded size of 16 asks for one value after the raw one, so each case must fail there. The
  // second has L=20 and M=64, 84 in all. The third wants 16 window bits, but its 81 bits pad to 88
  // and leave only 11.
  struct Case {
    const char *what;
    std::string bits;
  } bad[] = {
      {"window reused before one was set", BitText(7, 64) + "10" + "1"},
      {"L + M above 64", BitText(7, 64) + "11" + BitText(20, 5) + BitText(63, 6) + BitText(0, 64)},
      {"window bits pass the end", BitText(7, 64) + "11" + BitText(0, 5) + BitText(15, 6) + "1010"},
  };
  for (const Case &c : bad) {
    std::vector<u8> p = BitsFromText(c.bits.c_str());
    EXPECT_EQ(CompressedBlob_Decode(arena, S(Container(5, 16, p))).size, 0u) << c.what;
  }
}

}  // namespace blob_test
