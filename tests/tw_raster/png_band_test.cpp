// The banded PNG decode against the whole-stream decode: the fixture matrix and zlib streams of
// every block kind, split into odd pieces, with rows longer than the window, damaged and of the
// wrong length, decoded in bands of every height while the window moves between buffers; the group of lanes
// against one lane; and the working memory of the stepwise decode.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lane_test_support.h"
#include "raster_lane_run.h"
#include "raster_test_files.h"
#include "tw_base/async.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/png.h"

namespace png_band_test {

using raster_test::ReadFixture;

struct ArenaScope {
  Arena *arena = ArenaAlloc(ArenaParams{0, GB(1), MB(1), 0, "png_band_test"});
  ~ArenaScope() { ArenaRelease(arena); }
};

// Sets the band buffer's room for a scope.
struct BandRoom {
  u64 saved = png_band_room;
  explicit BandRoom(u64 room) { png_band_room = room; }
  ~BandRoom() { png_band_room = saved; }
};

static Str8 S8(const std::vector<u8> &v) { return Str8Make(v.data(), v.size()); }

struct Decoded {
  bool ok = false;
  std::vector<u8> pixels;
};

// The whole inflated data first, then every pass.
static Decoded WholeStream(Str8 bytes) {
  ArenaScope scope;
  PngDecodeState state;
  Decoded out;
  out.ok = PNG_ReadChunks(scope.arena, bytes, &state) && PNG_DecodeAllPasses(&state);
  if (out.ok) out.pixels.assign(state.pixels, state.pixels + state.pixel_size);
  return out;
}

// Bands of `rows_per_call` rows; a parse failure refuses as the whole stream does.
static Decoded Banded(Str8 bytes, u32 rows_per_call) {
  ArenaScope scope;
  PngDecodeState state;
  PngIdatList idat;
  Decoded out;
  if (!PNG_ParseChunks(scope.arena, scope.arena, bytes, &state, &idat, 1)) return out;
  PngBand *band = PNG_BandBegin(scope.arena, &state, &idat);
  EXPECT_NE(band, nullptr);
  if (!band) return out;
  EXPECT_EQ(state.filtered, nullptr);
  out.ok = true;
  for (u32 done = 0; out.ok && done < state.height;) {
    done = Min(done + rows_per_call, state.height);
    out.ok = PNG_BandDecodeRows(band, &state, done);
    if (out.ok) {
      EXPECT_EQ(band->rows_done, done);
    }
  }
  if (out.ok) out.pixels.assign(state.pixels, state.pixels + state.pixel_size);
  return out;
}

static void ExpectSame(const Decoded &whole, const Decoded &banded, const std::string &what) {
  EXPECT_EQ(banded.ok, whole.ok) << what;
  if (banded.ok && whole.ok) {
    EXPECT_TRUE(banded.pixels == whole.pixels) << what;
  }
}

// Each fixture's name and whether the reference refuses it.
static std::vector<std::pair<std::string, bool>> FixtureNames() {
  std::vector<u8> text = ReadFixture("png/reference.txt");
  std::istringstream in(std::string(text.begin(), text.end()));
  std::vector<std::pair<std::string, bool>> names;
  std::string name, second, line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    fields >> name >> second;
    names.push_back({name, second == "refused"});
  }
  return names;
}

TEST(PngBand, FixturesDecodeAsTheWholeStreamDoes) {
  std::mt19937_64 rng(7);
  std::vector<std::pair<std::string, bool>> names = FixtureNames();
  ASSERT_GT(names.size(), 130u);
  for (const auto &[name, refused] : names) {
    SCOPED_TRACE(name);
    std::vector<u8> bytes = ReadFixture("png/" + name);
    if (name.find("_i.png") != std::string::npos) {
      // Interlaced images keep the whole-stream decode.
      ArenaScope scope;
      PngDecodeState state;
      PngIdatList idat;
      if (PNG_ParseChunks(scope.arena, scope.arena, S8(bytes), &state, &idat, 1)) {
        EXPECT_EQ(PNG_BandBegin(scope.arena, &state, &idat), nullptr);
      }
      continue;
    }
    std::vector<std::vector<u8>> copies = {bytes};
    for (size_t cut : {bytes.size() - 13, bytes.size() - 20, bytes.size() * 2 / 3}) {
      copies.push_back(std::vector<u8>(bytes.begin(), bytes.begin() + cut));
    }
    for (int trial = 0; trial < 6; trial++) {
      std::vector<u8> bad = bytes;
      bad[bytes.size() / 3 + rng() % (bytes.size() * 2 / 3 - 12)] ^= (u8)(1u << (rng() % 8));
      copies.push_back(bad);
    }
    for (size_t c = 0; c < copies.size(); c++) {
      Decoded whole = WholeStream(S8(copies[c]));
      if (c == 0) {
        EXPECT_EQ(whole.ok, !refused);
      }
      for (u64 room : {(u64)KB(1), (u64)KB(5), png_band_room}) {
        BandRoom scoped(room);
        for (u32 rows : {1u, 7u, 1000000u}) {
          ExpectSame(whole, Banded(S8(copies[c]), rows),
                     "copy " + std::to_string(c) + ", room " + std::to_string(room) + ", rows " + std::to_string(rows));
        }
      }
    }
  }
}

// A PNG around filtered rows compressed by zlib, its stream in IDAT chunks of `piece` bytes.
struct StreamCase {
  const char *name;
  u32 width, height, color_type, bit_depth;
  int level, strategy;
  u64 piece;
  enum Damage { None, ExtraRow, ExtraByte, ShortByte, BadChecksum, CutStream } damage;
};

static void StoreU32BE(u8 *p, u32 v) {
  p[0] = (u8)(v >> 24), p[1] = (u8)(v >> 16), p[2] = (u8)(v >> 8), p[3] = (u8)v;
}

static void PutChunk(std::vector<u8> &out, const char *type, const u8 *data, u32 length) {
  u8 head[8];
  StoreU32BE(head, length);
  memcpy(head + 4, type, 4);
  out.insert(out.end(), head, head + 8);
  out.insert(out.end(), data, data + length);
  u32 crc = (u32)crc32(crc32(0, (const u8 *)type, 4), data, length);
  u8 tail[4];
  StoreU32BE(tail, crc);
  out.insert(out.end(), tail, tail + 4);
}

static std::vector<u8> MakeStreamPng(const StreamCase &c) {
  std::mt19937 rng(c.width * 31 + c.height);
  u64 row_bytes = PNG_RowBytes(c.width, c.color_type, c.bit_depth);
  std::vector<u8> raw;
  u32 rows = c.height + (c.damage == StreamCase::ExtraRow ? 1 : 0);
  for (u32 y = 0; y < rows; y++) {
    raw.push_back((u8)(rng() % 5));  // every filter type
    for (u64 x = 0; x < row_bytes; x++) raw.push_back((u8)((x * 3 + y) / 7 + rng() % 4));
  }
  if (c.damage == StreamCase::ExtraByte) raw.push_back(9);
  if (c.damage == StreamCase::ShortByte) raw.pop_back();
  uLongf size = compressBound(raw.size());
  std::vector<u8> stream(size);
  z_stream z = {};
  deflateInit2(&z, c.level, Z_DEFLATED, 15, 9, c.strategy);
  z.next_in = raw.data();
  z.avail_in = (uInt)raw.size();
  z.next_out = stream.data();
  z.avail_out = (uInt)stream.size();
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  stream.resize(z.total_out);
  deflateEnd(&z);
  if (c.damage == StreamCase::BadChecksum) stream.back() ^= 1;
  if (c.damage == StreamCase::CutStream) stream.resize(stream.size() / 2);

  std::vector<u8> png(PNG_SIGNATURE, PNG_SIGNATURE + 8);
  u8 ihdr[13];
  StoreU32BE(ihdr, c.width);
  StoreU32BE(ihdr + 4, c.height);
  ihdr[8] = (u8)c.bit_depth, ihdr[9] = (u8)c.color_type, ihdr[10] = ihdr[11] = ihdr[12] = 0;
  PutChunk(png, "IHDR", ihdr, 13);
  if (c.color_type == 3) {
    u8 palette[768];
    for (u32 i = 0; i < 768; i++) palette[i] = (u8)(i * 7);
    PutChunk(png, "PLTE", palette, 768);
  }
  for (u64 at = 0; at < stream.size(); at += c.piece) {
    PutChunk(png, "IDAT", stream.data() + at, (u32)Min(c.piece, (u64)stream.size() - at));
  }
  PutChunk(png, "IEND", ihdr, 0);
  return png;
}

static const StreamCase stream_cases[] = {
    {"rgba8 level 6", 700, 120, 6, 8, 6, Z_DEFAULT_STRATEGY, 1 << 30, StreamCase::None},
    {"rgba8 stored blocks", 700, 120, 6, 8, 0, Z_DEFAULT_STRATEGY, 1 << 30, StreamCase::None},
    {"rgb8 fixed codes in 997-byte pieces", 640, 90, 2, 8, 6, Z_FIXED, 997, StreamCase::None},
    {"rgb16 level 9 in 1-byte pieces", 300, 40, 2, 16, 9, Z_DEFAULT_STRATEGY, 1, StreamCase::None},
    {"grey8 runs", 1000, 200, 0, 8, 6, Z_RLE, 4096, StreamCase::None},
    {"palette 4-bit level 1", 1200, 150, 3, 4, 1, Z_DEFAULT_STRATEGY, 65536, StreamCase::None},
    {"grey-alpha16 stored in 7-byte pieces", 400, 60, 4, 16, 0, Z_DEFAULT_STRATEGY, 7, StreamCase::None},
    // Rows longer than the window: a turn carries over the incomplete row instead.
    {"rgba8 rows of 36 KB", 9000, 30, 6, 8, 6, Z_DEFAULT_STRATEGY, 1 << 30, StreamCase::None},
    {"rgba16 rows of 40 KB stored", 5000, 12, 6, 16, 0, Z_DEFAULT_STRATEGY, 30000, StreamCase::None},
    {"one row too many", 700, 120, 6, 8, 6, Z_DEFAULT_STRATEGY, 5000, StreamCase::ExtraRow},
    {"one byte too many", 700, 120, 2, 8, 6, Z_DEFAULT_STRATEGY, 5000, StreamCase::ExtraByte},
    {"one byte too many, stored", 700, 120, 2, 8, 0, Z_DEFAULT_STRATEGY, 5000, StreamCase::ExtraByte},
    {"one byte short", 700, 120, 6, 8, 6, Z_DEFAULT_STRATEGY, 5000, StreamCase::ShortByte},
    {"bad checksum", 700, 120, 6, 8, 6, Z_DEFAULT_STRATEGY, 5000, StreamCase::BadChecksum},
    {"stream cut in half", 700, 120, 0, 8, 6, Z_DEFAULT_STRATEGY, 5000, StreamCase::CutStream},
};

TEST(PngBand, StreamsOfEveryKindDecodeAsTheWholeStreamDoes) {
  for (const StreamCase &c : stream_cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> png = MakeStreamPng(c);
    Decoded whole = WholeStream(S8(png));
    EXPECT_EQ(whole.ok, c.damage == StreamCase::None);
    for (u64 room : {(u64)KB(1), (u64)KB(40), png_band_room}) {
      BandRoom scoped(room);
      for (u32 rows : {1u, 13u, c.height / 8 + 1, 1000000u}) {
        ExpectSame(whole, Banded(S8(png), rows), "room " + std::to_string(room) + ", rows " + std::to_string(rows));
      }
    }
  }
}

// A row side that only runs when the inflate side stops for it, as a descheduled row lane
// would: the inflate side holds at most PNG_BAND_BUFFERS_MAX buffers and stops there, and the
// rows still come out as the whole stream gives them.
TEST(PngBand, InflateSideWaitsForRowsPastTheMostBuffers) {
  BandRoom scoped(KB(1));
  for (const StreamCase &c : stream_cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> png = MakeStreamPng(c);
    Decoded whole = WholeStream(S8(png));
    ArenaScope scope;
    PngDecodeState state;
    PngIdatList idat;
    ASSERT_TRUE(PNG_ParseChunks(scope.arena, scope.arena, S8(png), &state, &idat, 1));
    PngBand *band = PNG_BandBegin(scope.arena, &state, &idat);
    ASSERT_NE(band, nullptr);
    u32 waits = 0;
    i32 r = 0;
    while ((r = PNG_BandInflateStep(band, &state)) == 0 || r == PNG_BAND_WAIT_ROWS) {
      ASSERT_LE(band->buffer_count, (u32)PNG_BAND_BUFFERS_MAX);
      if (r != PNG_BAND_WAIT_ROWS) continue;
      waits += 1;
      EXPECT_EQ(band->buffer_count, (u32)PNG_BAND_BUFFERS_MAX);
      u32 before = band->rows_done;
      PNG_BandRows(band, &state, state.height);
      ASSERT_GT(band->rows_done, before) << "a wait always has rows to do";
    }
    EXPECT_EQ(r == 1, whole.ok);
    if (r != 1 || !whole.ok) continue;
    EXPECT_GT(waits, 0u) << "every case turns through more buffers than the most held";
    PNG_BandRows(band, &state, state.height);
    ASSERT_EQ(band->rows_done, state.height);
    EXPECT_TRUE(std::vector<u8>(state.pixels, state.pixels + state.pixel_size) == whole.pixels);
  }
}

// Lane 0 inflates while lane 1 takes the rows from the buffers they were completed in.
TEST(PngBand, LanesTurningBetweenBuffersDecodeAsOneLane) {
  BandRoom scoped(KB(1));
  for (u64 lanes : {2u, 4u}) {
    lane_test::StartLanes(lanes);
    ASSERT_GE(Async_LaneCount(), 2u);
    for (const StreamCase &c : stream_cases) {
      SCOPED_TRACE(c.name);
      std::vector<u8> png = MakeStreamPng(c);
      Decoded whole = WholeStream(S8(png));
      for (int round = 0; round < 3; round++) {
        ArenaScope scope;
        lane_test::DecodeRun job = {PNG_Decode, S8(png), scope.arena, {}};
        lane_test::DecodeOnLanes(&job);
        const RasterImage &image = job.images[0];
        EXPECT_EQ(image.pixels != nullptr, whole.ok);
        if (image.pixels && whole.ok) {
          EXPECT_EQ(memcmp(image.pixels, whole.pixels.data(), whole.pixels.size()), 0);
        }
      }
    }
    Async_Shutdown();
  }
}

// The stepwise decode holds its band buffers, not the image's inflated data, and gives them
// back when the decode ends.
TEST(PngBand, StepwiseDecodeHoldsABandNotTheWholeData) {
  StreamCase c = {"rgba8", 2000, 400, 6, 8, 6, Z_DEFAULT_STRATEGY, 1 << 30, StreamCase::None};
  std::vector<u8> png = MakeStreamPng(c);
  u64 filtered_size = (2000 * 4 + 1) * 400;
  ArenaScope scope;
  PngProgressiveState *state = (PngProgressiveState *)ArenaPush(scope.arena, PNG_ProgressiveStateSize(), 16, 1);
  RasterImageView view = {};
  RasterImage image = {};
  u32 cancel = 0;
  u64 most_held = 0;
  b32 ended = 0;
  for (int calls = 0; calls < 20 && !ended; calls++) {
    ended = PNG_ProgressiveStep(state, scope.arena, S8(png), &view, &image, &cancel);
    if (!ended) {
      ASSERT_NE(state->work_arena, nullptr);
      most_held = Max(most_held, ArenaPos(state->work_arena));
      // On one thread the rows are always done before a turn: two buffers by turns.
      ASSERT_NE(state->band, nullptr);
      EXPECT_LE(state->band->buffer_count, 2u);
    }
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(state->work_arena, nullptr) << "the band buffers go with the decode";
  EXPECT_GT(most_held, 0u);
  // Two buffers of the room, the window and a row (shorter than the window here), and the
  // band record with the chunk list.
  EXPECT_LT(most_held, 2 * (png_band_room + KB(32)) + KB(64)) << "inflated data is " << filtered_size;
  Decoded whole = WholeStream(S8(png));
  ASSERT_TRUE(whole.ok);
  ASSERT_NE(image.pixels, nullptr);
  EXPECT_EQ(memcmp(image.pixels, whole.pixels.data(), whole.pixels.size()), 0);
}

}  // namespace png_band_test
