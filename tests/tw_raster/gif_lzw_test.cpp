// GIF core routines: LZW code streams (hand-packed edge cases, round trips through the
// encoder), the direct RGBA decode over sub-blocks, the block probe, colour tables, and the
// rectangle fills and copies alone and across a lane group.
#include <random>

#include "gif_test_files.h"

namespace gif_lzw_test {
using namespace gif_test;

// Packs codes least significant bit first, each at the width a decoder reads it with when no
// clear code comes in between: minimum size + 1, growing when the next free code reaches
// 2^width (below 12 bits). `first_free` is the next free code before the first code.
struct CodePacker {
  std::vector<u8> bytes;
  u64 bits = 0;
  u32 count = 0;
  void Put(u32 code, u32 width) {
    bits |= (u64)code << count;
    count += width;
    while (count >= 8) {
      bytes.push_back((u8)bits);
      bits >>= 8;
      count -= 8;
    }
  }
  std::vector<u8> Done() {
    if (count) bytes.push_back((u8)bits);
    return bytes;
  }
};

std::vector<u8> PackTracked(u32 size, const std::vector<u32> &codes) {
  CodePacker p;
  u32 clear = 1u << size, width = size + 1, next = clear + 2;
  bool have_previous = false;
  for (u32 code : codes) {
    p.Put(code, width);
    if (code == clear) {
      width = size + 1, next = clear + 2, have_previous = false;
      continue;
    }
    if (have_previous && next < 4096) {
      next++;
      if (next == (1u << width) && width < 12) width++;
    }
    have_previous = true;
  }
  return p.Done();
}

TEST(GifLzw, CodeStreamCases) {
  struct Case {
    const char *what;
    u32 size;
    std::vector<u32> codes;
    u64 capacity;
    bool ok;
    std::vector<u8> indices;
  } cases[] = {
      {"literals and a table entry", 2, {4, 1, 2, 6, 5}, 4, true, {1, 2, 1, 2}},
      {"KwKwK: the next free code", 2, {4, 1, 6, 5}, 3, true, {1, 1, 1}},
      {"KwKwK after a longer string", 2, {4, 0, 1, 6, 8, 5}, 7, true, {0, 1, 0, 1, 0, 1, 0}},
      {"first code is the end code", 2, {4, 5}, 3, false, {}},
      {"first code at the clear code + 2", 2, {4, 6, 5}, 3, false, {}},
      {"first code at or above the clear code (size 8)", 8, {256, 300}, 2, false, {}},
      {"a code beyond the next free code", 2, {4, 1, 7, 5}, 3, false, {1}},
      {"output past capacity is dropped", 2, {4, 3, 2, 1, 0, 7, 5}, 5, true, {3, 2, 1, 0, 2}},
      {"a short stream (8-bit codes: no padding bits)", 7, {128, 3, 2}, 5, false, {3, 2}},
      {"a clear in the middle resets the widths", 3, {8, 7, 10, 8, 1, 5, 9}, 5, true, {7, 7, 7, 1, 5}},
      {"no clear code at the start", 2, {3, 3, 6, 5}, 4, true, {3, 3, 3, 3}},
  };
  for (const Case &c : cases) {
    std::vector<u8> data = PackTracked(c.size, c.codes);
    std::vector<u8> out(c.capacity + 4, 0xEE);
    u64 count = 99;
    b32 ok = GIF_LzwDecode(c.size, data.data(), data.size(), out.data(), c.capacity, &count);
    EXPECT_EQ((bool)ok, c.ok) << c.what;
    EXPECT_EQ(count, c.indices.size()) << c.what;
    EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + std::min<u64>(count, c.capacity)), c.indices) << c.what;
    EXPECT_EQ(out[c.capacity], 0xEE) << c.what << ": wrote past the capacity";
  }
  u64 count = 5;
  u8 data[2] = {4, 0}, out[4];
  EXPECT_FALSE(GIF_LzwDecode(1, data, 2, out, 4, &count));
  EXPECT_FALSE(GIF_LzwDecode(9, data, 2, out, 4, &count));
  EXPECT_FALSE(GIF_LzwDecode(2, nullptr, 2, out, 4, &count));
  EXPECT_FALSE(GIF_LzwDecode(2, data, 2, nullptr, 4, &count));
  EXPECT_FALSE(GIF_LzwDecode(2, data, 2, out, 4, nullptr));
}

// 4096 entries and no clear: after the table fills, 12-bit codes go on without new entries and
// the last entry (4095) stays usable.
TEST(GifLzw, FullDictionaryWithoutClear) {
  const u32 size = 2;
  std::vector<u32> codes = {4};
  std::vector<u8> expected;
  // Literals only: each code after the first adds one entry, 6 to 4095.
  for (u32 i = 0; i < 4091; i++) {
    codes.push_back(i % 4);
    expected.push_back((u8)(i % 4));
  }
  // The table is full now; entry 4095 is (code 4089's literal, first byte of the 4091st).
  codes.push_back(2);
  expected.push_back(2);
  codes.push_back(4095);
  expected.push_back((u8)(4089 % 4));
  expected.push_back((u8)(4090 % 4));
  codes.push_back(5);
  std::vector<u8> data = PackTracked(size, codes);
  std::vector<u8> out(expected.size());
  u64 count = 0;
  ASSERT_TRUE(GIF_LzwDecode(size, data.data(), data.size(), out.data(), out.size(), &count));
  EXPECT_EQ(out, expected);
}

// The encoder's stream decodes back to its input at every code size; it starts with the clear
// code and stops at its end code (zero bytes after it would decode as more literals).
TEST(GifLzw, EncodeDecodeRoundTrips) {
  std::mt19937 rng(29);
  struct Input {
    u32 size;
    std::vector<u8> indices;
  };
  std::vector<Input> inputs;
  for (u32 size = 2; size <= 8; size++) {
    for (u32 length : {1u, 2u, 300u, 20000u}) {
      std::vector<u8> v(length);
      for (u8 &b : v) b = (u8)(rng() % (1u << size));
      inputs.push_back({size, v});
    }
    // Long runs make long strings; a repeating ramp fills the table slowly.
    std::vector<u8> runs;
    for (u32 i = 0; i < 30000; i++) runs.push_back((u8)((i / 97) % (1u << size)));
    inputs.push_back({size, runs});
  }
  inputs.push_back({8, std::vector<u8>(5000, 7)});
  for (const Input &in : inputs) {
    SCOPED_TRACE("size " + std::to_string(in.size) + ", " + std::to_string(in.indices.size()) + " indices");
    std::vector<u8> stream(in.indices.size() * 3 + 8);
    u64 bytes = 0;
    ASSERT_TRUE(GIF_LzwEncode(stream.data(), stream.size(), in.indices.data(), in.indices.size(), in.size, &bytes));
    ASSERT_GT(bytes, 0u);
    stream.resize(bytes);
    u32 first = (stream[0] | (stream.size() > 1 ? stream[1] << 8 : 0)) & ((1u << (in.size + 1)) - 1);
    EXPECT_EQ(first, 1u << in.size) << "starts with the clear code";
    std::vector<u8> out(in.indices.size() + 64, 0xEE);
    stream.insert(stream.end(), 16, 0);
    u64 count = 0;
    GIF_LzwDecode(in.size, stream.data(), stream.size(), out.data(), out.size(), &count);
    EXPECT_EQ(count, in.indices.size()) << "the end code stops the decoder";
    out.resize(in.indices.size());
    EXPECT_EQ(out, in.indices);
  }
  // 5000 equal indices compress well.
  std::vector<u8> same(5000, 7), stream(15000);
  u64 bytes = 0;
  ASSERT_TRUE(GIF_LzwEncode(stream.data(), stream.size(), same.data(), same.size(), 8, &bytes));
  EXPECT_LT(bytes, 200u);
}

// Random bytes as code streams: the decoders stay inside their output and input (heap blocks of
// the exact size under the address sanitizer) and never report more than they may write.
TEST(GifLzw, RandomStreamsStayInBounds) {
  std::mt19937 rng(3);
  u32 palette[256];
  for (u32 i = 0; i < 256; i++) palette[i] = 0xFF000000u | i;
  for (int trial = 0; trial < 3000; trial++) {
    u32 size = 2 + trial % 7;
    size_t length = 1 + rng() % 600;
    u64 capacity = rng() % 3000;
    u8 *data = (u8 *)malloc(length);
    for (size_t i = 0; i < length; i++) data[i] = (u8)rng();
    // Mostly valid openings: a clear code, then a literal.
    if (length > 1 && trial % 2) data[0] = (u8)(1u << size), data[1] = 0;
    u8 *out = (u8 *)malloc(capacity);
    u64 count = 0;
    GIF_LzwDecode(size, data, length, out, capacity, &count);
    EXPECT_LE(count, capacity);
    u32 *pixels = (u32 *)malloc(capacity * 4);
    GifReader r = ByteReader_Make(Str8Make(data, length));
    GIF_LzwDecodeRgba(&r, size, palette, 1u << (trial % 9), pixels, capacity);
    EXPECT_LE(r.pos, length);
    free(pixels);
    free(out);
    free(data);
  }
}

TEST(GifLzw, EncoderRefusals) {
  std::vector<u8> indices = {0, 1, 2, 3, 4}, out(64);
  u64 bytes = 7;
  EXPECT_FALSE(GIF_LzwEncode(out.data(), out.size(), indices.data(), 0, 2, &bytes));
  EXPECT_FALSE(GIF_LzwEncode(out.data(), out.size(), nullptr, 5, 3, &bytes));
  EXPECT_FALSE(GIF_LzwEncode(out.data(), out.size(), indices.data(), 5, 1, &bytes));
  EXPECT_FALSE(GIF_LzwEncode(out.data(), out.size(), indices.data(), 5, 9, &bytes));
  EXPECT_FALSE(GIF_LzwEncode(out.data(), out.size(), indices.data(), 5, 2, &bytes)) << "index 4 needs 3 bits";
  EXPECT_TRUE(GIF_LzwEncode(out.data(), out.size(), indices.data(), 5, 3, &bytes));
  EXPECT_FALSE(GIF_LzwEncode(out.data(), 2, indices.data(), 5, 3, &bytes)) << "output too small";
  EXPECT_EQ(bytes, 0u);
}

// Sub-blocks of the data, then a terminator, then a marker byte.
std::vector<u8> InBlocks(const std::vector<u8> &data, size_t block = 255) {
  std::vector<u8> out;
  for (size_t at = 0; at < data.size(); at += block) {
    size_t n = std::min(block, data.size() - at);
    out.push_back((u8)n);
    out.insert(out.end(), data.begin() + at, data.begin() + at + n);
  }
  out.push_back(0);
  out.push_back(0x3B);
  return out;
}

TEST(GifLzw, RgbaDecodeOverSubBlocks) {
  std::mt19937 rng(7);
  std::vector<u8> indices(3000);
  for (u8 &b : indices) b = (u8)(rng() % 16);
  std::vector<u8> stream(indices.size() * 3);
  u64 bytes = 0;
  ASSERT_TRUE(GIF_LzwEncode(stream.data(), stream.size(), indices.data(), indices.size(), 4, &bytes));
  stream.resize(bytes);
  // Ten palette entries: indices 10 to 15 leave their pixels alone.
  u32 palette[10];
  for (u32 i = 0; i < 10; i++) palette[i] = 0xFF000000u | (i * 0x010203u);
  for (size_t block : {1, 7, 255}) {
    std::vector<u8> file = InBlocks(stream, block);
    std::vector<u32> pixels(indices.size(), 0x12345678u);
    GifReader r = ByteReader_Make(S8(file));
    ASSERT_TRUE(GIF_LzwDecodeRgba(&r, 4, palette, 10, pixels.data(), pixels.size())) << block;
    EXPECT_EQ(r.pos, file.size() - 1) << "after the terminator";
    for (size_t i = 0; i < indices.size(); i++) {
      ASSERT_EQ(pixels[i], indices[i] < 10 ? palette[indices[i]] : 0x12345678u) << i;
    }
  }
  // Fewer pixels than the stream holds: the rest is skipped, the call succeeds.
  {
    std::vector<u8> file = InBlocks(stream);
    std::vector<u32> pixels(100);
    GifReader r = ByteReader_Make(S8(file));
    EXPECT_TRUE(GIF_LzwDecodeRgba(&r, 4, palette, 10, pixels.data(), pixels.size()));
    EXPECT_EQ(r.pos, file.size() - 1);
  }
  // More pixels than the stream holds: the end code comes first.
  {
    std::vector<u8> file = InBlocks(stream);
    std::vector<u32> pixels(indices.size() + 1);
    GifReader r = ByteReader_Make(S8(file));
    EXPECT_FALSE(GIF_LzwDecodeRgba(&r, 4, palette, 10, pixels.data(), pixels.size()));
  }
  // The terminator before the stream is done, a block past the end, the file ending inside.
  {
    std::vector<u8> cut(stream.begin(), stream.begin() + stream.size() / 2);
    std::vector<u8> file = InBlocks(cut);
    std::vector<u32> pixels(indices.size());
    GifReader r = ByteReader_Make(S8(file));
    EXPECT_FALSE(GIF_LzwDecodeRgba(&r, 4, palette, 10, pixels.data(), pixels.size()));
    std::vector<u8> overlong = InBlocks(stream);
    overlong.resize(100);
    overlong[0] = 255;
    r = ByteReader_Make(S8(overlong));
    EXPECT_FALSE(GIF_LzwDecodeRgba(&r, 4, palette, 10, pixels.data(), pixels.size()));
    std::vector<u8> ending(file.begin(), file.begin() + 40);
    r = ByteReader_Make(S8(ending));
    EXPECT_FALSE(GIF_LzwDecodeRgba(&r, 4, palette, 10, pixels.data(), pixels.size()));
  }
}

TEST(GifBlocks, ColourTablesAndSubBlocks) {
  std::vector<u8> bytes = {1, 2, 3, 4, 5, 6, 7};
  GifReader r = ByteReader_Make(S8(bytes));
  u32 table[256] = {};
  ASSERT_TRUE(GIF_ReadColorTable(&r, 2, table));
  EXPECT_EQ(table[0], 0xFF030201u);
  EXPECT_EQ(table[1], 0xFF060504u);
  EXPECT_EQ(r.pos, 6u);
  EXPECT_FALSE(GIF_ReadColorTable(&r, 1, table)) << "past the end";
  r = ByteReader_Make(S8(bytes));
  EXPECT_FALSE(GIF_ReadColorTable(&r, 257, table));

  std::vector<u8> blocks = {2, 9, 9, 1, 9, 0, 0x3B};
  r = ByteReader_Make(S8(blocks));
  ASSERT_TRUE(GIF_SkipSubBlocks(&r));
  EXPECT_EQ(r.pos, 6u);
  for (size_t cut = 0; cut < 6; cut++) {
    r = ByteReader_Make(Str8Make(blocks.data(), cut));
    EXPECT_FALSE(GIF_SkipSubBlocks(&r)) << cut;
  }
}

TEST(GifProbe, BlockStructureAndFrameCounts) {
  for (const Reference &ref : LoadReferences()) {
    std::vector<u8> bytes = ReadFixture("gif/" + ref.name);
    u32 frames = 0;
    u16 width = 0, height = 0;
    u8 background = 0, flags = 0;
    u64 offset = 0;
    b32 ok = GIF_Probe(bytes.data(), bytes.size(), &frames, &width, &height, &background, &flags, &offset);
    EXPECT_EQ((bool)ok, !ref.refused) << ref.name;
    if (!ok) continue;
    EXPECT_EQ(frames, ref.frames) << ref.name;
    EXPECT_EQ(width, ref.width);
    EXPECT_EQ(height, ref.height);
    EXPECT_EQ(flags, bytes[10]);
    EXPECT_EQ(background, bytes[11]);
    EXPECT_EQ(offset, 13u + ((flags & 0x80) ? 3u << ((flags & 7) + 1) : 0u));
  }
  auto frames_file = [](u32 count) {
    GifBuilder b(1, 1, 2);
    for (u32 i = 0; i < count; i++) b.Frame(0, 0, 1, 1, {1});
    return b.Finish();
  };
  u32 frames = 0;
  std::vector<u8> f4096 = frames_file(4096), f4097 = frames_file(4097);
  EXPECT_TRUE(GIF_Probe(f4096.data(), f4096.size(), &frames, 0, 0, 0, 0, 0));
  EXPECT_EQ(frames, 4096u);
  EXPECT_FALSE(GIF_Probe(f4097.data(), f4097.size(), &frames, 0, 0, 0, 0, 0));

  GifBuilder zero_width(4, 4, 2);
  zero_width.Frame(0, 0, 0, 4, {0});
  std::vector<u8> bad = zero_width.Finish();
  EXPECT_FALSE(GIF_Probe(bad.data(), bad.size(), 0, 0, 0, 0, 0, 0)) << "a zero-sized descriptor";
  std::vector<u8> none = GifBuilder(4, 4, 2).Finish();
  EXPECT_FALSE(GIF_Probe(none.data(), none.size(), 0, 0, 0, 0, 0, 0)) << "no frame";
  std::vector<u8> one = frames_file(1);
  EXPECT_FALSE(GIF_Probe(one.data(), one.size() - 1, 0, 0, 0, 0, 0, 0)) << "no trailer";
  one.insert(one.end() - 1, 0x99);
  EXPECT_FALSE(GIF_Probe(one.data(), one.size(), 0, 0, 0, 0, 0, 0)) << "an unknown block";
  GifBuilder huge(20000, 10, 2);
  huge.Frame(0, 0, 1, 1, {0});
  std::vector<u8> wide = huge.Finish();
  EXPECT_FALSE(GIF_Probe(wide.data(), wide.size(), 0, 0, 0, 0, 0, 0)) << "a side beyond the limit";
}

////////////////////////////////
// Rectangles

TEST(GifRects, ClippedFillsAndCopies) {
  const u32 w = 5, h = 4;
  auto canvas_of = [&](u32 value) { return std::vector<u32>(w * h, value); };
  struct Case {
    GifRect rect;
    u32 left, top, right, bottom;  // the expected clipped area
  } cases[] = {
      {{1, 1, 2, 2}, 1, 1, 3, 3},
      {{-2, 0, 4, 1}, 0, 0, 2, 1},            // clipped at the left edge
      {{3, 2, 60000, 60000}, 3, 2, 5, 4},     // past the right and bottom
      {{7, 0, 3, 3}, 0, 0, 0, 0},             // wholly outside
      {{0, -10, 5, 3}, 0, 0, 0, 0},
      {{2147483647, 0, 4294967295u, 1}, 0, 0, 0, 0},  // sums that would wrap in 32 bits
      {{-2147483647 - 1, 0, 4294967295u, 1}, 0, 0, 5, 1},
  };
  for (const Case &c : cases) {
    std::vector<u32> canvas = canvas_of(1), source = canvas_of(0), copied = canvas_of(1);
    for (u32 i = 0; i < w * h; i++) source[i] = 100 + i;
    GIF_FillRect((u8 *)canvas.data(), w, h, c.rect, 9);
    GIF_CopyRect((u8 *)copied.data(), (const u8 *)source.data(), w, h, c.rect);
    for (u32 y = 0; y < h; y++) {
      for (u32 x = 0; x < w; x++) {
        bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        EXPECT_EQ(canvas[y * w + x], inside ? 9u : 1u) << c.rect.x << " " << x << "," << y;
        EXPECT_EQ(copied[y * w + x], inside ? 100 + y * w + x : 1u) << c.rect.x << " " << x << "," << y;
      }
    }
  }
}

struct LaneRects {
  std::vector<u32> canvas, source, frames;
  u32 w, h;
};

void LaneRectTask(void *arg) {
  LaneRects *job = (LaneRects *)arg;
  // Rectangles outside the canvas leave every lane without rows; all must pass the barriers.
  GIF_FillFrameRect((u8 *)job->canvas.data(), job->w, job->h, GifRect{1000, 0, 5, 5}, 3);
  GIF_FillFrameRect((u8 *)job->canvas.data(), job->w, job->h, GifRect{-3, 2, 10, 9}, 7);
  GIF_CopyRectLanes((u8 *)job->canvas.data(), (const u8 *)job->source.data(), job->w, job->h, GifRect{0, 0, 3, 1});
  GIF_CopyRectLanes((u8 *)job->canvas.data(), (const u8 *)job->source.data(), job->w, job->h, GifRect{0, 50, 3, 1});
  GIF_CopyCanvasLanes((u8 *)job->frames.data(), (u64)job->w * job->h * 4, (const u8 *)job->canvas.data(), job->w, job->h);
}

TEST(GifRects, LaneSharedFormsMatchTheSingleThreadedOnes) {
  lane_test::StartLanes(4);
  ASSERT_GE(Async_LaneCount(), 2u);
  for (u32 h : {1u, 3u, 17u}) {
    LaneRects job;
    job.w = 6, job.h = h;
    job.canvas.assign(6 * h, 1);
    job.source.assign(6 * h, 0);
    for (u32 i = 0; i < 6 * h; i++) job.source[i] = 50 + i;
    job.frames.assign(2 * 6 * h, 0);
    Async_WideInvoke(LaneRectTask, &job);

    std::vector<u32> want(6 * h, 1);
    GIF_FillRect((u8 *)want.data(), 6, h, GifRect{-3, 2, 10, 9}, 7);
    GIF_CopyRect((u8 *)want.data(), (const u8 *)job.source.data(), 6, h, GifRect{0, 0, 3, 1});
    EXPECT_EQ(job.canvas, want) << h;
    EXPECT_EQ(std::vector<u32>(job.frames.begin() + 6 * h, job.frames.end()), want) << h;
    EXPECT_EQ(std::vector<u32>(job.frames.begin(), job.frames.begin() + 6 * h), std::vector<u32>(6 * h, 0));
  }
  Async_Shutdown();
}

}  // namespace gif_lzw_test
