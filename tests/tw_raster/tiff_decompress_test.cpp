// TIFF chunk expansion: every chunk of tiffcp's compressed files against the same chunks written
// uncompressed, and a table of the decoders' edge cases on hand-made streams.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <map>

#include "lane_test_support.h"
#include "tiff_test_support.h"

namespace {

// A TIFF LZW encoder for the tests: new style (most significant bit first, early change) or
// old style (least significant bit first, late change). Starts with Clear, never clears again,
// so a long enough input fills the table and goes on with 12-bit codes.
std::string LzwEncode(const std::string &data, bool old_style, bool end_code = true) {
  std::string out;
  u64 bits = 0;
  u32 bit_count = 0, width = 9, next = 258;
  auto emit = [&](u32 code) {
    if (old_style) {
      bits |= (u64)code << bit_count;
      bit_count += width;
      while (bit_count >= 8) {
        out.push_back((char)(bits & 0xFF));
        bits >>= 8;
        bit_count -= 8;
      }
    } else {
      bits = (bits << width) | code;
      bit_count += width;
      while (bit_count >= 8) {
        out.push_back((char)((bits >> (bit_count - 8)) & 0xFF));
        bit_count -= 8;
      }
    }
  };
  std::map<std::pair<u32, u8>, u32> dict;
  emit(256);
  if (data.empty()) {
    if (end_code) emit(257);
  } else {
    u32 w = (u8)data[0];
    for (size_t i = 1; i < data.size(); i++) {
      u8 c = (u8)data[i];
      auto it = dict.find({w, c});
      if (it != dict.end()) {
        w = it->second;
        continue;
      }
      emit(w);
      if (next < 4096) dict[{w, c}] = next++;
      if (width < 12 && next > (1u << width) - (old_style ? 0 : 1)) width++;
      w = c;
    }
    emit(w);
    if (end_code) emit(257);
  }
  if (bit_count) out.push_back((char)(old_style ? (bits & 0xFF) : ((bits << (8 - bit_count)) & 0xFF)));
  return out;
}

// 9-bit codes, most significant bit first.
std::string Codes9(std::initializer_list<u32> codes) {
  std::string out;
  u64 bits = 0;
  u32 count = 0;
  for (u32 code : codes) {
    bits = (bits << 9) | code;
    count += 9;
    while (count >= 8) {
      out.push_back((char)((bits >> (count - 8)) & 0xFF));
      count -= 8;
    }
  }
  if (count) out.push_back((char)((bits << (8 - count)) & 0xFF));
  return out;
}

std::string Repetitive(size_t n, u32 seed, u32 alphabet) {
  std::string s;
  u32 x = seed;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    s.push_back((char)('a' + (x >> 16) % alphabet));
  }
  return s;
}

std::string Deflate(const std::string &data, int window_bits) {
  z_stream z = {};
  deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = (Bytef *)data.data();
  z.avail_in = (uInt)data.size();
  z.next_out = (Bytef *)out.data();
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Zstd(const std::string &data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

struct ChunkCase {
  const char *what;
  u16 compression;
  std::string source;
  u64 expected_size;
  bool ok;
  std::string want;  // the expected bytes when ok (a prefix check when shorter than expected)
};

}  // namespace

TEST(TiffDecompress, TiffcpChunksEqualUncompressed) {
  auto pairs = tiff_test::Manifest("compression.txt");
  ASSERT_GE(pairs.size(), 15u);
  for (const auto &pair : pairs) {
    SCOPED_TRACE(pair[0]);
    std::string why;
    std::vector<std::string> got = tiff_test::ExpandChunks(tiff_test::Fixture(pair[0]), &why);
    std::vector<std::string> want = tiff_test::ExpandChunks(tiff_test::Fixture(pair[1]), &why);
    ASSERT_FALSE(got.empty()) << why;
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(got[i] == want[i]) << "chunk " << i;
  }
}

TEST(TiffDecompress, DecoderEdgeCases) {
  std::string abab_new = LzwEncode("abab", false), abab_old = LzwEncode("abab", true);
  ASSERT_TRUE(abab_old[0] == 0 && (abab_old[1] & 1));
  std::string long_text = Repetitive(40000, 7, 3);
  std::string noisy = Repetitive(30000, 11, 200);
  std::string zlib = Deflate(long_text, 15), raw = Deflate(long_text, -15);
  std::string zstd = Zstd(long_text);
  std::vector<ChunkCase> cases = {
      {"new-style LZW", 5, abab_new, 4, true, "abab"},
      {"old-style LZW (00 01 start)", 5, abab_old, 4, true, "abab"},
      {"LZW stream longer than the strip", 5, abab_new, 3, true, "aba"},
      {"LZW stream shorter than the strip", 5, abab_new, 5, false, ""},
      {"LZW fills its table (code 4095), then keeps 12-bit codes", 5, LzwEncode(noisy, false), noisy.size(), true,
       noisy},
      {"old-style LZW filling its table", 5, LzwEncode(noisy, true), noisy.size(), true, noisy},
      {"LZW long strings", 5, LzwEncode(long_text, false), long_text.size(), true, long_text},
      {"LZW without End of Information", 5, LzwEncode("abcabcabc", false, false), 9, true, "abcabcabc"},
      {"LZW first code above Clear", 5, Codes9({256, 300, 'a'}), 1, false, ""},
      {"LZW without a Clear first", 5, Codes9({'a', 'b', 258, 257}), 4, true, "abab"},
      {"LZW code past the next free one", 5, Codes9({256, 'a', 'b', 260, 'c'}), 4, false, ""},
      {"LZW string of the code being defined", 5, Codes9({256, 'a', 258, 257}), 3, true, "aaa"},
      {"LZW Clear, then the code being defined", 5, Codes9({256, 'a', 'b', 256, 'c', 258, 257}), 5, true, "abccc"},
      {"LZW Clear resets the table", 5, Codes9({256, 'a', 'b', 256, 'c', 'd', 258, 257}), 6, true, "abcdcd"},
      {"PackBits -128 skipped, -1 doubles", 32773, std::string("\x80\xFFx\x01" "ab", 6), 4, true, "xxab"},
      {"PackBits one byte over the strip", 32773, std::string("\xFFx\x01" "ab", 5), 3, false, ""},
      {"PackBits literal past the source", 32773, std::string("\x05" "ab", 3), 6, false, ""},
      {"PackBits run without its byte", 32773, std::string("\xFE", 1), 3, false, ""},
      {"PackBits empty source for nothing", 32773, "", 0, true, ""},
      {"PackBits empty source", 32773, "", 1, false, ""},
      {"raw deflate", 8, raw, long_text.size(), true, long_text},
      {"zlib deflate (second attempt)", 8, zlib, long_text.size(), true, long_text},
      {"deflate, compression 32946", 32946, zlib, long_text.size(), true, long_text},
      {"deflate one byte short", 8, raw, long_text.size() + 1, false, ""},
      {"deflate stream longer than the strip", 8, raw, 100, true, long_text.substr(0, 100)},
      {"deflate garbage", 8, "not a deflate stream at all", 10, false, ""},
      {"zstd", 50000, zstd, long_text.size(), true, long_text},
      {"zstd one byte short", 50000, zstd, long_text.size() + 1, false, ""},
      {"zstd one byte over", 50000, zstd, long_text.size() - 1, false, ""},
      {"copy", 1, "abcdef", 4, true, "abcd"},
      {"copy from a short source", 1, "abc", 4, false, ""},
      {"unknown compression", 7, "abc", 3, false, ""},
  };
  for (const ChunkCase &c : cases) {
    SCOPED_TRACE(c.what);
    TiffIfd ifd = {};
    ifd.compression = c.compression;
    // Exactly the expected size on the heap, so a write past it shows under the sanitizer.
    std::vector<u8> out(c.expected_size ? c.expected_size : 1, 0xEE);
    bool ok = TIFF_DecompressChunk(&ifd, (const u8 *)c.source.data(), c.source.size(), out.data(), c.expected_size, 1);
    EXPECT_EQ(ok, c.ok);
    if (ok && c.ok) {
      EXPECT_EQ(std::string((const char *)out.data(), c.want.size()), c.want);
    }
  }
}

TEST(TiffDecompress, Predictors) {
  TiffIfd ifd = {};
  ifd.predictor = 2;
  TiffHeaderInfo little = {1, 1, 0, 0, 8}, big = {1, 0, 0, 0, 8};
  // 16-bit RGB, two pixels: the second pixel's differences carry from the low into the high byte.
  u8 le[12] = {0xFF, 0x00, 0x01, 0x00, 0xFE, 0xFF, 0x01, 0x00, 0xFF, 0x00, 0x03, 0x00};
  TIFF_UndoPredictor(&ifd, &little, le, 12, 1, 3, 2);
  u8 le_want[12] = {0xFF, 0x00, 0x01, 0x00, 0xFE, 0xFF, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00};
  EXPECT_EQ(memcmp(le, le_want, 12), 0);
  u8 be[12] = {0x00, 0xFF, 0x00, 0x01, 0xFF, 0xFE, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x03};
  TIFF_UndoPredictor(&ifd, &big, be, 12, 1, 3, 2);
  u8 be_want[12] = {0x00, 0xFF, 0x00, 0x01, 0xFF, 0xFE, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01};
  EXPECT_EQ(memcmp(be, be_want, 12), 0);
  // 8-bit rows wrap modulo 256, row by row; a row narrower than one pixel stays as it is.
  u8 bytes8[8] = {250, 10, 3, 4, 1, 2, 3, 4};
  TIFF_UndoPredictor(&ifd, &little, bytes8, 4, 2, 1, 1);
  u8 want8[8] = {250, 4, 7, 11, 1, 3, 6, 10};
  EXPECT_EQ(memcmp(bytes8, want8, 8), 0);
  u8 narrow[3] = {1, 2, 3};
  TIFF_UndoPredictor(&ifd, &little, narrow, 3, 1, 3, 1);
  EXPECT_EQ(narrow[2], 3);
  // 32-bit and 64-bit samples.
  u8 wide[16] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  TIFF_UndoPredictor(&ifd, &little, wide, 8, 1, 1, 4);
  EXPECT_EQ(memcmp(wide + 4, "\0\0\0\0", 4), 0);
  TIFF_UndoPredictor(&ifd, &little, wide + 0, 16, 1, 1, 8);
  // Predictor 1 leaves the data alone.
  ifd.predictor = 1;
  u8 same[4] = {1, 1, 1, 1};
  TIFF_UndoPredictor(&ifd, &little, same, 4, 1, 1, 1);
  EXPECT_EQ(same[3], 1);
  // The float predictor: byte planes, most significant first, each differenced.
  float values[3] = {1.5f, -2.25f, 1e-3f};
  u8 planes[12];
  for (u32 plane = 0; plane < 4; plane++) {
    for (u32 j = 0; j < 3; j++) {
      u32 bits;
      memcpy(&bits, &values[j], 4);
      planes[plane * 3 + j] = (u8)(bits >> (24 - 8 * plane));
    }
  }
  for (int i = 11; i >= 1; i--) planes[i] = (u8)(planes[i] - planes[i - 1]);
  u8 be_planes[12];
  memcpy(be_planes, planes, 12);
  TIFF_UndoFloatPredictor(planes, 12, 1, 4, 1);
  EXPECT_EQ(memcmp(planes, values, 12), 0);
  TIFF_UndoFloatPredictor(be_planes, 12, 1, 4, 0);
  for (u32 j = 0; j < 3; j++) {
    u32 bits = ((u32)be_planes[4 * j] << 24) | ((u32)be_planes[4 * j + 1] << 16) | ((u32)be_planes[4 * j + 2] << 8) |
               be_planes[4 * j + 3];
    float f;
    memcpy(&f, &bits, 4);
    EXPECT_EQ(f, values[j]);
  }
}

namespace {

struct LanePredict {
  const TiffIfd *ifd;
  const TiffHeaderInfo *header;
  u8 *rows;
  u64 row_bytes, row_count;
};

void LanePredictTask(void *arg) {
  LanePredict *job = (LanePredict *)arg;
  TIFF_UndoPredictor(job->ifd, job->header, job->rows, job->row_bytes, job->row_count, 3, 2);
}

}  // namespace

TEST(TiffDecompress, PredictorSharedByLanesEqualsOneLane) {
  TiffIfd ifd = {};
  ifd.predictor = 2;
  TiffHeaderInfo header = {1, 0, 0, 0, 8};
  const u64 row_bytes = 6 * 37, row_count = 23;
  std::vector<u8> data(row_bytes * row_count);
  for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(i * 131 + (i >> 3));
  std::vector<u8> alone = data;
  TIFF_UndoPredictor(&ifd, &header, alone.data(), row_bytes, row_count, 3, 2);
  lane_test::StartLanes(3);
  ASSERT_GE(Async_LaneCount(), 2u);
  LanePredict job = {&ifd, &header, data.data(), row_bytes, row_count};
  Async_WideInvoke(LanePredictTask, &job);
  Async_Shutdown();
  EXPECT_TRUE(data == alone);
}
