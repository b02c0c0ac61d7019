// CRC-32C against known vectors and a bitwise reference, CRC-32 against zlib, and the XXH3
// wrappers and arena streaming state against libxxhash's one-shot results.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "tw_base/checksum.h"

// Checks the checksum functions by comparing them with independent answers: published values, a
// slow bitwise loop, zlib and libxxhash. The helper below fills a buffer from a fixed seed, so a
// failing length and offset can be repeated exactly. The CRC tests share one table of lengths and
// also vary the start offset, while the XXH3 tests use lengths of their own. The streaming test
// needs an arena, and pops it back after each round so that the next state is pushed at the same
// position.
static std::vector<u8> ChecksumTestBytes(u64 size, u64 seed) {
  std::mt19937_64 rng(seed);
  std::vector<u8> bytes(size);
  for (u8 &b : bytes) b = (u8)rng();
  return bytes;
}

// Works on the reflected polynomial, lowest bit first, one bit per step and without tables. The
// register starts as all ones and is complemented at the end, so empty input gives ~0xFFFFFFFF =
// 0.
static u32 ChecksumTestCrc32CBitwise(const u8 *bytes, u64 size) {
  u32 crc = 0xFFFFFFFFu;
  for (u64 i = 0; i < size; i += 1) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; bit += 1) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

// Lengths around the 8-byte steps and around the three-lane blocks (3 x 256 and 3 x 4096).
static const u64 checksum_test_lengths[] = {0,    1,    2,    3,     4,     5,     6,     7,     8,     9,    15,
                                            16,   17,   31,   63,    64,    65,    255,   767,   768,   769,  1535,
                                            1536, 2311, 12287, 12288, 12289, 13055, 13056, 13063, 24576, 24577, 40000,
                                            100003};

TEST(Checksum, Crc32CKnownValues) {
  EXPECT_EQ(HashCrc32C("123456789", 9), 0xE3069283u);
  EXPECT_EQ(HashCrc32C("", 0), 0u);
  EXPECT_EQ(HashCrc32C(nullptr, 0), 0u);
  // iSCSI test patterns (RFC 3720, B.4).
  u8 zeros[32] = {}, ones[32], ascending[32];
  for (int i = 0; i < 32; i += 1) ones[i] = 0xFF, ascending[i] = (u8)i;
  EXPECT_EQ(HashCrc32C(zeros, 32), 0x8A9136AAu);
  EXPECT_EQ(HashCrc32C(ones, 32), 0x62A8AB43u);
  EXPECT_EQ(HashCrc32C(ascending, 32), 0x46DD794Eu);
}

TEST(Checksum, Crc32CMatchesBitwiseReference) {
  // The 8 spare bytes keep the longest length in bounds at the largest offset: 5 + 100003 is less
  // than 100011.
  std::vector<u8> bytes = ChecksumTestBytes(100003 + 8, 1);
  for (u64 length : checksum_test_lengths) {
    for (u64 offset : {0, 1, 5}) {  // unaligned starts too
      ASSERT_EQ(HashCrc32C(bytes.data() + offset, length), ChecksumTestCrc32CBitwise(bytes.data() + offset, length))
          << length << " at " << offset;
    }
  }
}

TEST(Checksum, Crc32KnownValuesAndNull) {
  Crc32InitTables();
  const u8 *check = (const u8 *)"123456789";
  EXPECT_EQ(Crc32Update(0, check, 9), 0xCBF43926u);
  // The finished CRC of "1234" goes straight back in as the starting value for "56789", with no
  // extra inversion by the caller.
  EXPECT_EQ(Crc32Update(Crc32Update(0, check, 4), check + 4, 5), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(0, check, 0), 0u);
  for (u64 size : {0, 1, 9, 1000}) EXPECT_EQ(Crc32Update(0, nullptr, size), 0u);
  // A null pointer discards the running value and returns the initial CRC, as zlib's crc32 does.
  EXPECT_EQ(Crc32Update(0x12345678, nullptr, 4), 0u);
  // Table 0 is the byte table that zlib publishes.
  const z_crc_t *zlib_table = get_crc_table();
  for (int i = 0; i < 256; i += 1) ASSERT_EQ(crc32_tables.table[0][i], zlib_table[i]) << i;
}

TEST(Checksum, Crc32MatchesZlibWholeAndSplit) {
  std::vector<u8> bytes = ChecksumTestBytes(100003 + 8, 2);
  for (u64 length : checksum_test_lengths) {
    for (u64 offset : {0, 3}) {
      const u8 *p = bytes.data() + offset;
      u32 expected = (u32)crc32(0, p, (uInt)length);
      ASSERT_EQ(Crc32Update(0, p, length), expected) << length << " at " << offset;
      // For length 0 the splits 1 and 7 are skipped and the other two are both 0, so two empty
      // updates must still give 0.
      for (u64 split : {(u64)1, (u64)7, length / 2, length > 0 ? length - 1 : 0}) {
        // Without this check, length - split would wrap to a huge u64 and the second update would
        // read past the buffer.
        if (split > length) continue;
        u32 crc = Crc32Update(Crc32Update(0, p, split), p + split, length - split);
        ASSERT_EQ(crc, expected) << length << " split " << split;
      }
    }
  }
}

TEST(Checksum, XXH3WrappersMatchLibrary) {
  std::vector<u8> bytes = ChecksumTestBytes(5000, 3);
  // XXH3 changes its method after 16, 128 and 240 bytes, so both sides of those limits are
  // covered.
  for (u64 length : {0, 1, 3, 16, 17, 128, 129, 240, 241, 1024, 5000}) {
    for (u64 seed : {(u64)0, (u64)5381, (u64)U64Max}) {
      EXPECT_EQ(HashXXH3_64(bytes.data(), length, seed), XXH3_64bits_withSeed(bytes.data(), length, seed));
    }
    XXH128_hash_t expected = XXH3_128bits(bytes.data(), length);
    U128 got = HashXXH3_128(bytes.data(), length);
    // The low half is stored first, in u64s[0].
    EXPECT_EQ(got.u64s[0], expected.low64) << length;
    EXPECT_EQ(got.u64s[1], expected.high64) << length;
  }
  EXPECT_EQ(HashXXH3_64(Str8Lit("tag"), 5381), XXH3_64bits_withSeed("tag", 3, 5381));
}

TEST(Checksum, XXH3StreamingStateMatchesOneShot) {
  EXPECT_EQ(XXH3StatePush(nullptr, 0), nullptr);
  Arena *arena = ArenaAllocDefault();
  std::vector<u8> bytes = ChecksumTestBytes(200000, 4);
  for (u64 seed : {(u64)0, (u64)5381, (u64)0x9E3779B97F4A7C15ull}) {
    for (u64 length : {0, 1, 240, 241, 1024, 1025, 70000, 200000}) {
      // Dirty the memory the state will be pushed on: the push must not depend on it.
      u64 pos = ArenaPos(arena);
      memset(ArenaPush(arena, 4096, 64, 0), 0xA5, 4096);
      ArenaPopTo(arena, pos);
      XXH3_state_t *state = XXH3StatePush(arena, seed);
      ASSERT_NE(state, nullptr);
      EXPECT_EQ((uintptr_t)state % 64, 0u);
      // Pieces grow as 1, 4, 13, 40 and so on, with the last one cut to what remains. Length 0
      // makes no update at all, so the digest comes from a freshly pushed state.
      for (u64 done = 0, piece = 1; done < length; piece = piece * 3 + 1) {
        u64 take = Min(piece, length - done);
        ASSERT_EQ(XXH3_64bits_update(state, bytes.data() + done, take), XXH_OK);
        done += take;
      }
      EXPECT_EQ(XXH3_64bits_digest(state), XXH3_64bits_withSeed(bytes.data(), length, seed))
          << "seed " << seed << " length " << length;
      ArenaPopTo(arena, pos);
    }
  }
  ArenaRelease(arena);
}
