// Inflate against zlib: python-made streams of every level, strategy and window size, fed whole,
// byte by byte and split at every position; hand-built streams for the block-level edge cases;
// refusals of bad headers, checksums and sizes; damaged streams under the sanitizers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "raster_test_files.h"
#include "tw_protocols/raster/inflate.h"

namespace inflate_test {

using raster_test::ReadFixture;

struct Stream {
  u32 source, level, strategy, window_bits;
  std::vector<u8> bytes;
};

static std::vector<Stream> LoadStreams() {
  std::vector<u8> all = ReadFixture("inflate/streams.bin");
  std::vector<Stream> streams;
  size_t at = 0;
  while (at + 20 <= all.size()) {
    u32 f[5];
    memcpy(f, all.data() + at, 20);
    at += 20;
    streams.push_back({f[0], f[1], f[2], f[3], std::vector<u8>(all.begin() + at, all.begin() + at + f[4])});
    at += f[4];
  }
  return streams;
}

static std::vector<std::vector<u8>> LoadSources() {
  std::vector<std::vector<u8>> sources;
  for (int i = 0; i < 4; i++) sources.push_back(ReadFixture("inflate/source" + std::to_string(i) + ".bin"));
  return sources;
}

// Decodes the stream fed in the given pieces (sizes adding up to the stream's size) into a
// buffer of `capacity`; returns the final Inflate_Decode result and the output.
static i32 DecodeInPieces(const std::vector<u8> &stream, const std::vector<size_t> &pieces, u64 capacity,
                          std::vector<u8> *out) {
  out->assign(capacity, 0xCD);
  static InflateState state;
  Inflate_Begin(&state, out->data(), capacity);
  size_t at = 0;
  i32 r = 0;
  for (size_t i = 0; i < pieces.size(); i++) {
    b32 more = i + 1 < pieces.size();
    r = Inflate_Decode(&state, stream.data() + at, pieces[i], more);
    at += pieces[i];
    if (r != 0) break;
    EXPECT_TRUE(more) << "0 returned for the last piece";
  }
  out->resize(state.output_pos);
  return r;
}

static std::vector<u8> ZlibCompress(const std::vector<u8> &source, int level, int strategy) {
  z_stream z = {};
  deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
  std::vector<u8> out(deflateBound(&z, source.size()) + 16);
  z.next_in = (Bytef *)source.data();
  z.avail_in = (uInt)source.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(Inflate, PythonStreamsDecodeExactly) {
  std::vector<Stream> streams = LoadStreams();
  std::vector<std::vector<u8>> sources = LoadSources();
  ASSERT_EQ(streams.size(), 112u);
  for (const Stream &s : streams) {
    SCOPED_TRACE(testing::Message() << "source " << s.source << " level " << s.level << " strategy " << s.strategy
                                    << " window " << s.window_bits);
    const std::vector<u8> &source = sources[s.source];
    std::vector<u8> out(source.size());
    EXPECT_TRUE(Inflate_ToBuffer(out.data(), out.size(), s.bytes.data(), s.bytes.size()));
    EXPECT_EQ(out, source);
    // Byte by byte, and in pieces of a few odd sizes.
    std::vector<u8> pieced;
    EXPECT_EQ(DecodeInPieces(s.bytes, std::vector<size_t>(s.bytes.size(), 1), source.size(), &pieced), 1);
    EXPECT_EQ(pieced, source);
    for (size_t piece : {3, 7, 64, 1000}) {
      std::vector<size_t> pieces;
      for (size_t left = s.bytes.size(); left > 0; left -= Min(left, piece)) pieces.push_back(Min(left, piece));
      EXPECT_EQ(DecodeInPieces(s.bytes, pieces, source.size(), &pieced), 1);
      EXPECT_EQ(pieced, source);
    }
  }
}

TEST(Inflate, EverySplitOfSmallStreams) {
  std::vector<Stream> streams = LoadStreams();
  std::vector<std::vector<u8>> sources = LoadSources();
  // The small source (3) at stored, fixed (level 1 Z_FIXED) and dynamic (level 9) coding.
  for (const Stream &s : streams) {
    if (s.source != 3 || s.window_bits != 15) continue;
    if (!(s.level == 0 || (s.strategy == Z_FIXED && s.level == 1) || (s.strategy == 0 && s.level == 9))) continue;
    SCOPED_TRACE(testing::Message() << "level " << s.level << " strategy " << s.strategy);
    const std::vector<u8> &source = sources[3];
    size_t n = s.bytes.size();
    for (size_t a = 0; a <= n; a++) {
      std::vector<u8> out;
      ASSERT_EQ(DecodeInPieces(s.bytes, {a, n - a}, source.size(), &out), 1) << "split at " << a;
      ASSERT_EQ(out, source);
      for (size_t b = a; b <= n; b += 5) {
        ASSERT_EQ(DecodeInPieces(s.bytes, {a, b - a, n - b}, source.size(), &out), 1) << "split at " << a << ", " << b;
        ASSERT_EQ(out, source);
      }
    }
  }
}

TEST(Inflate, LargeRandomStreamsFromZlib) {
  std::mt19937_64 rng(7);
  struct Case {
    size_t size;
    int kind;  // 0 noise, 1 runs of short periods, 2 text-like
  };
  for (Case c : {Case{1 << 20, 1}, Case{300000, 2}, Case{100000, 0}, Case{70001, 1}}) {
    std::vector<u8> source(c.size);
    for (size_t i = 0; i < c.size; i++) {
      if (c.kind == 0) source[i] = (u8)rng();
      else if (c.kind == 1) source[i] = (rng() % 16 == 0) ? (u8)rng() : (i >= 3 ? source[i - 1 - rng() % 4] : 1);
      else source[i] = (u8)("etaoin shrdlu\n"[rng() % 14]);
    }
    for (int level : {1, 6, 9}) {
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_RLE, Z_FIXED, Z_HUFFMAN_ONLY}) {
        std::vector<u8> stream = ZlibCompress(source, level, strategy);
        std::vector<u8> out(source.size());
        ASSERT_TRUE(Inflate_ToBuffer(out.data(), out.size(), stream.data(), stream.size()))
            << "kind " << c.kind << " level " << level << " strategy " << strategy;
        ASSERT_EQ(out, source);
        std::vector<size_t> pieces;
        for (size_t left = stream.size(); left > 0;) {
          size_t want = 1 + rng() % 9000;
          size_t piece = Min(left, want);
          pieces.push_back(piece);
          left -= piece;
        }
        ASSERT_EQ(DecodeInPieces(stream, pieces, source.size(), &out), 1);
        ASSERT_EQ(out, source);
      }
    }
  }
}

// LSB-first bit writer for hand-built streams; codes go in most significant bit first.
struct BitWriter {
  std::vector<u8> bytes{0x78, 0x01};
  u32 bit = 0;
  void Bits(u32 value, u32 count) {
    for (u32 i = 0; i < count; i++) {
      if (bit == 0) bytes.push_back(0);
      bytes.back() |= ((value >> i) & 1) << bit;
      bit = (bit + 1) & 7;
    }
  }
  void Code(u32 code, u32 length) {
    for (u32 i = length; i-- > 0;) Bits((code >> i) & 1, 1);
  }
  void Trailer(const std::vector<u8> &content) {
    bit = 0;
    u32 adler = (u32)adler32(1, content.data(), (uInt)content.size());
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((u8)(adler >> shift));
  }
};

static i32 DecodeOnce(const std::vector<u8> &stream, u64 capacity, std::vector<u8> *out) {
  return DecodeInPieces(stream, {stream.size()}, capacity, out);
}

TEST(Inflate, BlockEdgeCases) {
  std::vector<u8> out;
  // A final stored block of length 0, and an empty final fixed block.
  std::vector<u8> empty_stored = {0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(DecodeOnce(empty_stored, 0, &out), 1);
  std::vector<u8> empty_fixed = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(DecodeOnce(empty_fixed, 0, &out), 1);
  EXPECT_TRUE(Inflate_ToBuffer(nullptr, 0, empty_fixed.data(), empty_fixed.size()));
  EXPECT_FALSE(Inflate_ToBuffer(nullptr, 0, nullptr, 0));
  EXPECT_FALSE(Inflate_ToBuffer(nullptr, 1, empty_fixed.data(), empty_fixed.size()));

  // Dynamic block whose distance code is a single code of length 1 (an incomplete code):
  // literal 'a', then a match of length 3 at distance 1, then end of block.
  BitWriter w;
  w.Bits(1, 1);
  w.Bits(2, 2);
  w.Bits(1, 5);   // 258 literal/length codes
  w.Bits(0, 5);   // 1 distance code
  w.Bits(14, 4);  // 18 code-length code lengths
  // Code-length alphabet: symbols 0, 1, 2 and 18 with length 2 (codes 00, 01, 10, 11).
  const u8 order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int i = 0; i < 18; i++) {
    u8 sym = order[i];
    w.Bits((sym == 0 || sym == 1 || sym == 2 || sym == 18) ? 2 : 0, 3);
  }
  auto zeros = [&](u32 n) {
    while (n > 0) {
      u32 run = Min(n, 138u);
      w.Code(3, 2);
      w.Bits(run - 11, 7);
      n -= run;
    }
  };
  zeros(97);
  w.Code(2, 2);  // 'a': length 2
  zeros(256 - 98);
  w.Code(2, 2);  // 256: length 2
  w.Code(1, 2);  // 257: length 1
  w.Code(1, 2);  // distance 0: length 1
  // Codes: 257 -> 0, 'a' -> 10, 256 -> 11; distance 0 -> 0.
  w.Code(2, 2);
  w.Code(0, 1);
  w.Code(0, 1);
  w.Code(3, 2);
  std::vector<u8> aaaa = {'a', 'a', 'a', 'a'};
  w.Trailer(aaaa);
  EXPECT_EQ(DecodeOnce(w.bytes, 4, &out), 1);
  EXPECT_EQ(out, aaaa);

  // A match as the very first output byte: fixed block, length 3 (code 0000001), distance 1.
  BitWriter m;
  m.Bits(1, 1);
  m.Bits(1, 2);
  m.Code(1, 7);
  m.Code(0, 5);
  m.Code(0, 7);
  m.Trailer({});
  EXPECT_EQ(DecodeOnce(m.bytes, 16, &out), -1);
}

TEST(Inflate, Refusals) {
  std::vector<u8> source(5000);
  for (size_t i = 0; i < source.size(); i++) source[i] = (u8)(i * i >> 7);
  std::vector<u8> good = ZlibCompress(source, 6, Z_DEFAULT_STRATEGY);
  std::vector<u8> out(source.size());
  ASSERT_TRUE(Inflate_ToBuffer(out.data(), out.size(), good.data(), good.size()));

  struct Damage {
    const char *what;
    size_t at;
    u8 value;
  };
  const Damage damages[] = {
      {"method 7", 0, 0x77},
      {"window above 32K", 0, 0x88},
      {"FCHECK", 1, 0x9D},
      {"preset dictionary", 1, 0xBB},  // 0x78BB is a multiple of 31 with FDICT set
      {"Adler-32", good.size() - 1, (u8)(good.back() ^ 1)},
  };
  for (const Damage &d : damages) {
    std::vector<u8> bad = good;
    bad[d.at] = d.value;
    EXPECT_FALSE(Inflate_ToBuffer(out.data(), out.size(), bad.data(), bad.size())) << d.what;
  }
  // Output one byte too small fails inside the data; one byte too large is not filled.
  EXPECT_FALSE(Inflate_ToBuffer(out.data(), out.size() - 1, good.data(), good.size()));
  std::vector<u8> larger(source.size() + 1);
  EXPECT_FALSE(Inflate_ToBuffer(larger.data(), larger.size(), good.data(), good.size()));
  // Trailing bytes after the trailer are ignored.
  std::vector<u8> trailing = good;
  trailing.insert(trailing.end(), {1, 2, 3});
  EXPECT_TRUE(Inflate_ToBuffer(out.data(), out.size(), trailing.data(), trailing.size()));
  // Truncated at every length: never complete, and -1 as the last piece.
  for (size_t n = 0; n < good.size(); n++) {
    std::vector<u8> cut(good.begin(), good.begin() + n);
    EXPECT_NE(DecodeOnce(cut, source.size(), &out), 1) << n;
  }
  // Block type 3, and a stored block whose NLEN is not the complement of LEN.
  EXPECT_EQ(DecodeOnce({0x78, 0x01, 0x07, 0x00}, 16, &out), -1);
  EXPECT_EQ(DecodeOnce({0x78, 0x01, 0x01, 0x01, 0x00, 0xFF, 0xFF, 0x41, 0x00, 0x42, 0x00, 0x42}, 16, &out), -1);

  // Finished and failed states are sticky and leave the input alone.
  static InflateState state;
  Inflate_Begin(&state, out.data(), source.size());
  EXPECT_EQ(Inflate_Decode(&state, good.data(), good.size(), 0), 1);
  EXPECT_EQ(Inflate_Decode(&state, nullptr, 0, 0), 1);
  Inflate_Begin(&state, out.data(), source.size());
  const u8 junk[4] = {0x77, 0x9C, 0, 0};
  EXPECT_EQ(Inflate_Decode(&state, junk, 4, 0), -1);
  EXPECT_EQ(Inflate_Decode(&state, good.data(), good.size(), 0), -1);
  EXPECT_EQ(state.stage, (u32)InflateStage_Failed);
}

TEST(Inflate, DamagedStreamsStayInBounds) {
  // A damaged stream either fails, reported as a failure, or decodes what zlib decodes from the
  // same bytes; it never writes past its buffer nor waits for input it was told is not coming.
  std::vector<Stream> streams = LoadStreams();
  std::vector<std::vector<u8>> sources = LoadSources();
  std::mt19937_64 rng(99);
  for (const Stream &s : streams) {
    if (s.level == 0) continue;
    for (int trial = 0; trial < 20 && !HasFailure(); trial++) {
      std::vector<u8> bad = s.bytes;
      for (int flips = 1 + trial % 3; flips > 0; flips--) bad[2 + rng() % (bad.size() - 2)] ^= (u8)(1 << (rng() % 8));
      u64 capacities[3] = {sources[s.source].size(), 7000, 100};
      u64 capacity = capacities[trial % 3];
      // Exact-size buffers, so any write past the end is a sanitizer report.
      std::vector<u8> out(capacity);
      InflateState state;
      Inflate_Begin(&state, out.data(), capacity);
      i32 result = Inflate_Decode(&state, bad.data(), bad.size(), 0);
      EXPECT_TRUE(result == 1 || result == -1) << result;
      EXPECT_LE(state.output_pos, capacity);
      EXPECT_EQ(result == -1, state.stage == InflateStage_Failed);

      // What zlib decodes whole, this decodes to the same bytes. This decoder also takes code
      // sets that zlib refuses as incomplete, so a success zlib does not share must still be the
      // original data: the Adler-32 trailer vouches for it.
      std::vector<u8> whole(capacity);
      b32 filled = Inflate_ToBuffer(whole.data(), capacity, bad.data(), bad.size());
      std::vector<u8> reference(capacity + 1);
      uLongf reference_size = capacity;
      int z = uncompress(reference.data(), &reference_size, bad.data(), bad.size());
      if (z == Z_OK && reference_size == capacity) {
        EXPECT_TRUE(filled);
        EXPECT_EQ(memcmp(whole.data(), reference.data(), capacity), 0);
      }
      if (filled) {
        EXPECT_TRUE(whole == sources[s.source]) << "a damaged stream decoded to other data";
      }
    }
  }
}

TEST(Inflate, AdlerMatchesZlib) {
  std::mt19937_64 rng(3);
  for (size_t size : {0, 1, 31, 32, 33, 5551, 5552, 5553, 100000}) {
    std::vector<u8> bytes(size);
    for (u8 &b : bytes) b = (u8)(rng() | 0xF0);
    u32 a = 1, b = 0;
    // In two parts, to check that the sums continue.
    Adler32_Accumulate(&a, &b, bytes.data(), size / 3);
    Adler32_Accumulate(&a, &b, bytes.data() + size / 3, size - size / 3);
    EXPECT_EQ((b << 16) | a, (u32)adler32(1, bytes.data(), (uInt)size)) << size;
  }
}

// The fast loop's edges: overlapping copies at every short distance, matches ending at the
// end of the buffer and at every point near where the loop hands over to the careful one,
// output limits inside long matches and input ending inside a wide refill. Input and output
// buffers are exactly sized, so any read or write past them is a sanitizer report.
TEST(Inflate, FastLoopEdges) {
  std::mt19937_64 rng(11);
  for (u32 distance = 1; distance <= 40 && !HasFailure(); distance++) {
    // A random head of `distance` bytes repeated, with a stray literal now and then so the
    // matches take many lengths, ending in a run longer than one match.
    std::vector<u8> source;
    for (u32 i = 0; i < distance; i++) source.push_back((u8)rng());
    while (source.size() < 3000) source.push_back(rng() % 61 == 0 ? (u8)rng() : source[source.size() - distance]);
    for (u32 i = 0; i < 600; i++) source.push_back(source[source.size() - distance]);
    for (int level : {1, 9}) {
      SCOPED_TRACE(testing::Message() << "distance " << distance << " level " << level);
      std::vector<u8> stream = ZlibCompress(source, level, Z_DEFAULT_STRATEGY);
      std::vector<u8> out(source.size());
      ASSERT_TRUE(Inflate_ToBuffer(out.data(), out.size(), stream.data(), stream.size()));
      ASSERT_EQ(out, source);
      // Output limits anywhere in the last 300 bytes, most of them inside the final matches.
      for (u64 less = 1; less <= 300; less += (less < 40 ? 1 : 13)) {
        std::vector<u8> small(source.size() - less);
        EXPECT_FALSE(Inflate_ToBuffer(small.data(), small.size(), stream.data(), stream.size())) << less;
      }
      // The input cut anywhere in its last 24 bytes, whole and as a last piece of 1..24 bytes.
      for (size_t cut = 1; cut <= Min((size_t)24, stream.size()); cut++) {
        std::vector<u8> shorter(stream.begin(), stream.end() - cut);
        EXPECT_FALSE(Inflate_ToBuffer(out.data(), out.size(), shorter.data(), shorter.size())) << cut;
        std::vector<u8> pieced;
        ASSERT_EQ(DecodeInPieces(stream, {stream.size() - cut, cut}, source.size(), &pieced), 1) << cut;
        ASSERT_EQ(pieced, source);
      }
    }
  }
}

// A dynamic block in which a length code and the distance code after it fit one lookup: 'a'
// (code 10), length 3 (code 0), distance 2 (code 0), end of block (code 11).
static std::vector<u8> OneLookupMatchStream(u32 literals, const std::vector<u8> &content) {
  BitWriter w;
  w.Bits(1, 1);
  w.Bits(2, 2);
  w.Bits(1, 5);   // 258 literal/length codes
  w.Bits(1, 5);   // 2 distance codes
  w.Bits(14, 4);  // 18 code-length code lengths
  const u8 order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int i = 0; i < 18; i++) w.Bits((order[i] == 0 || order[i] == 1 || order[i] == 2 || order[i] == 18) ? 2 : 0, 3);
  auto zeros = [&](u32 n) {
    for (u32 run; n > 0; n -= run) {
      run = Min(n, 138u);
      w.Code(3, 2);
      w.Bits(run - 11, 7);
    }
  };
  zeros(97);
  w.Code(2, 2);  // 'a': length 2
  zeros(256 - 98);
  w.Code(2, 2);  // 256: length 2
  w.Code(1, 2);  // 257: length 1
  w.Code(0, 2);  // distance 0 (1): unused
  w.Code(1, 2);  // distance 1 (2): length 1
  for (u32 i = 0; i < literals; i++) w.Code(2, 2);
  for (int i = 0; i < 40; i++) w.Code(0, 2);  // 40 matches: length code, then distance code
  w.Code(3, 2);
  w.Trailer(content);
  // Bytes after the trailer are ignored; they let the fast loop run to the end of the block.
  for (int i = 0; i < 16; i++) w.bytes.push_back(0xA5);
  return w.bytes;
}

TEST(Inflate, OneLookupMatchDistanceChecked) {
  std::vector<u8> out;
  std::vector<u8> content(2 + 40 * 3, 'a');
  EXPECT_EQ(DecodeOnce(OneLookupMatchStream(2, content), 1000, &out), 1);
  EXPECT_EQ(out, content);
  // With one literal written, a distance of 2 reaches before the output.
  EXPECT_EQ(DecodeOnce(OneLookupMatchStream(1, content), 1000, &out), -1);
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace inflate_test

namespace inflate_test {

// A one-block stream of literals and matches with the given code lengths, fixed (block type 1)
// when `dist_lengths` is empty. Matches are (length 3..10, distance) pairs.
struct Token {
  u32 literal_or_length, distance;  // distance 0: a literal
};

static void CanonicalCodes(const std::vector<u8> &lengths, std::vector<u32> *codes) {
  u32 count[16] = {}, next[16] = {};
  for (u8 l : lengths) count[l]++;
  count[0] = 0;
  for (u32 len = 1, code = 0; len < 16; len++) next[len] = code = (code + count[len - 1]) << 1;
  codes->assign(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); s++)
    if (lengths[s]) (*codes)[s] = next[lengths[s]]++;
}

static std::vector<u8> TokenStream(const std::vector<u8> &lit_lengths, const std::vector<u8> &dist_lengths,
                                   const std::vector<Token> &tokens, const std::vector<u8> &content) {
  static const u16 dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  BitWriter w;
  w.Bits(1, 1);
  std::vector<u8> lit = lit_lengths, dist = dist_lengths;
  if (dist.empty()) {
    w.Bits(1, 2);
    lit.assign(288, 8);
    for (u32 s = 144; s < 256; s++) lit[s] = 9;
    for (u32 s = 256; s < 280; s++) lit[s] = 7;
    dist.assign(30, 5);
  } else {
    // Every code length written with a 4-bit code for 0..15, no runs.
    w.Bits(2, 2);
    w.Bits((u32)lit.size() - 257, 5);
    w.Bits((u32)dist.size() - 1, 5);
    w.Bits(15, 4);
    const u8 order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (u8 sym : order) w.Bits(sym < 16 ? 4 : 0, 3);
    for (u8 l : lit) w.Code(l, 4);
    for (u8 l : dist) w.Code(l, 4);
  }
  std::vector<u32> lit_codes, dist_codes;
  CanonicalCodes(lit, &lit_codes);
  CanonicalCodes(dist, &dist_codes);
  for (const Token &t : tokens) {
    if (t.distance == 0) {
      w.Code(lit_codes[t.literal_or_length], lit[t.literal_or_length]);
      continue;
    }
    u32 sym = 257 + t.literal_or_length - 3;
    w.Code(lit_codes[sym], lit[sym]);
    u32 d = 29;
    while (dist_base[d] > t.distance) d--;
    w.Code(dist_codes[d], dist[d]);
    w.Bits(t.distance - dist_base[d], d < 4 ? 0 : d / 2 - 1);
  }
  w.Code(lit_codes[256], lit[256]);
  w.Trailer(content);
  return w.bytes;
}

// Matches that reach the first output byte, or one before it, after 0..40 literals, through
// each kind of fast-loop entry: a literal and a whole match in one lookup (all codes of 3 bits
// and distance codes of 5: literal, length and distance code take exactly 11 bits), a match in
// one lookup, and a length code followed by a separate distance lookup (fixed codes). Each
// stream is decoded with its exact output size, one byte less, with room to spare (bytes after
// its end keep the fast loop running to the last symbol), and split at every position.
TEST(Inflate, FastLoopMatchesAtWindowStart) {
  std::vector<u8> short_lit(262, 0);
  for (u32 s : {(u32)'x', (u32)'y', 256u, 257u, 258u, 259u, 260u, 261u}) short_lit[s] = 3;
  std::vector<u8> short_dist(30, 5);
  for (int kind = 0; kind < 2 && !HasFailure(); kind++) {
    for (u32 literals = 0; literals <= 40; literals++) {
      for (u32 distance = Max(1u, literals) - (literals > 1); distance <= literals + 1; distance++) {
        for (u32 length = 3; length <= 7; length += 4) {
          SCOPED_TRACE(testing::Message() << "kind " << kind << " literals " << literals << " distance " << distance
                                          << " length " << length);
          std::vector<Token> tokens;
          std::vector<u8> content;
          for (u32 i = 0; i < literals; i++) {
            u32 c = (i * 7 + literals) % 3 ? 'x' : 'y';
            tokens.push_back({c, 0});
            content.push_back((u8)c);
          }
          b32 valid = distance <= literals;
          tokens.push_back({length, distance});
          for (u32 i = 0; valid && i < length; i++) content.push_back(content[content.size() - distance]);
          // More matches and literals after it, so the match is not the stream's last symbol.
          for (u32 i = 0; valid && i < 20; i++) {
            tokens.push_back({(u32)(i % 2 ? 'y' : 'x'), 0});
            content.push_back(i % 2 ? 'y' : 'x');
            u32 d = 1 + i % (u32)content.size();
            tokens.push_back({3 + i % 5, d});
            for (u32 j = 0; j < 3 + i % 5; j++) content.push_back(content[content.size() - d]);
          }
          std::vector<u8> stream = kind == 0 ? TokenStream(short_lit, short_dist, tokens, content)
                                             : TokenStream({}, {}, tokens, content);
          std::vector<u8> padded = stream;
          padded.insert(padded.end(), 32, 0x5A);
          std::vector<u8> out;
          if (!valid) {
            EXPECT_EQ(DecodeOnce(padded, 4096, &out), -1);
            EXPECT_EQ(out.size(), (size_t)literals);
            EXPECT_EQ(DecodeOnce(stream, 4096, &out), -1);
            continue;
          }
          ASSERT_EQ(DecodeOnce(padded, 4096, &out), 1);
          ASSERT_EQ(out, content);
          EXPECT_EQ(DecodeOnce(padded, content.size(), &out), 1);
          EXPECT_EQ(DecodeOnce(padded, content.size() - 1, &out), -1);
          EXPECT_TRUE(Inflate_ToBuffer(out.data(), content.size(), stream.data(), stream.size()));
          for (size_t split = 1; split < padded.size(); split++) {
            ASSERT_EQ(DecodeInPieces(padded, {split, padded.size() - split}, 4096, &out), 1) << split;
            ASSERT_EQ(out, content) << split;
          }
        }
      }
    }
  }
}

// Codes of every length from 1 to 15 bits in both alphabets, so literals, lengths and distances
// take the one-lookup entries, the two-lookup match and the longest codes (past both lookup
// widths) in the fast loop, and all of them in the careful loop near the end of each piece.
TEST(Inflate, CodesOfEveryLength) {
  // Literal/length: 'x' 1 bit, 'y' 2, end of block 3, lengths 3..10 4..11, then 'a'..'e' 12..15.
  std::vector<u8> lit(265, 0);
  const u32 lit_order[16] = {'x', 'y', 256, 257, 258, 259, 260, 261, 262, 263, 264, 'a', 'b', 'c', 'd', 'e'};
  for (u32 i = 0; i < 16; i++) lit[lit_order[i]] = (u8)Min(i + 1, 15u);
  // Distance symbols 0..15 (distances 1..256) with lengths 1..15, 15.
  std::vector<u8> dist(16, 0);
  for (u32 i = 0; i < 16; i++) dist[i] = (u8)Min(i + 1, 15u);
  std::mt19937_64 rng(3);
  std::vector<Token> tokens;
  std::vector<u8> content;
  const u32 literals[7] = {'x', 'y', 'a', 'b', 'c', 'd', 'e'};
  while (content.size() < 6000) {
    if (content.size() < 4 || rng() % 3 == 0) {
      u32 c = literals[rng() % 7];
      tokens.push_back({c, 0});
      content.push_back((u8)c);
    } else {
      u32 length = 3 + (u32)(rng() % 8);
      u32 distance = 1 + (u32)(rng() % Min((u64)256, (u64)content.size()));
      tokens.push_back({length, distance});
      for (u32 i = 0; i < length; i++) content.push_back(content[content.size() - distance]);
    }
  }
  std::vector<u8> stream = TokenStream(lit, dist, tokens, content);
  std::vector<u8> padded = stream;
  padded.insert(padded.end(), 32, 0xC3);
  std::vector<u8> out;
  ASSERT_EQ(DecodeOnce(padded, content.size() + 1000, &out), 1);
  ASSERT_EQ(out, content);
  EXPECT_TRUE(Inflate_ToBuffer(out.data(), content.size(), stream.data(), stream.size()));
  std::vector<u8> small(content.size() - 1);
  EXPECT_FALSE(Inflate_ToBuffer(small.data(), small.size(), stream.data(), stream.size()));
  for (size_t split = 1; split < stream.size(); split += 1 + split / 64) {
    ASSERT_EQ(DecodeInPieces(stream, {split, stream.size() - split}, content.size(), &out), 1) << split;
    ASSERT_EQ(out, content) << split;
  }
  // Pieces of 1..9 bytes: almost everything goes through the careful loop.
  std::vector<size_t> pieces;
  for (size_t left = stream.size(); left > 0;) {
    size_t piece = Min(left, (size_t)(1 + rng() % 9));
    pieces.push_back(piece);
    left -= piece;
  }
  ASSERT_EQ(DecodeInPieces(stream, pieces, content.size(), &out), 1);
  ASSERT_EQ(out, content);
}

}  // namespace inflate_test
