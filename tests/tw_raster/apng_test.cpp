// APNG: animations from PIL, apngasm and ffmpeg composited equal to PIL's frames (and close to
// ffmpeg's for partial alpha), on one lane and on a lane group; the compositing and
// rectangle rules; the probe; refusals of malformed and oversized files; the encoder's files
// read back, serially and on the lanes.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lane_test_support.h"
#include "raster_fixtures.h"
#include "raster_test_files.h"
#include "tw_base/checksum.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/png.h"

namespace apng_test {

using raster_test::ReadFixture;

struct Reference {
  std::string name;
  bool refused;
  u32 width, height, frames, crc;
  std::vector<u32> durations;
};

static std::vector<Reference> LoadReferences() {
  std::vector<u8> text = ReadFixture("apng/reference.txt");
  std::istringstream in(std::string(text.begin(), text.end()));
  std::vector<Reference> refs;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Reference r = {};
    std::string second;
    fields >> r.name >> second;
    r.refused = second == "refused";
    if (!r.refused) {
      r.width = (u32)std::stoul(second);
      fields >> r.height >> r.frames >> std::hex >> r.crc >> std::dec;
      u32 d;
      while (fields >> d) r.durations.push_back(d);
    }
    refs.push_back(r);
  }
  return refs;
}

static Str8 S8(const std::vector<u8> &v) { return Str8Make(v.data(), v.size()); }

struct ArenaScope {
  Arena *arena = ArenaAlloc(ArenaParams{0, GB(8), MB(1), 0, "apng_test"});
  ~ArenaScope() { ArenaRelease(arena); }
};

static void ExpectMatches(const Reference &r, const RasterImage &image) {
  if (r.refused) {
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.frame_count, 0u);
    return;
  }
  ASSERT_NE(image.pixels, nullptr);
  EXPECT_EQ(image.width, r.width);
  EXPECT_EQ(image.height, r.height);
  EXPECT_EQ(image.format, (u32)RasterFormat_Apng);
  ASSERT_EQ(image.frame_count, r.frames);
  EXPECT_EQ(image.size, (u64)r.width * r.height * 4 * r.frames);
  EXPECT_EQ(Crc32Update(0, image.pixels, image.size), r.crc);
  EXPECT_EQ(std::vector<u32>(image.frame_durations, image.frame_durations + image.frame_count), r.durations);
}

TEST(ApngDecode, FixturesMatchTheReference) {
  std::vector<Reference> refs = LoadReferences();
  ASSERT_EQ(refs.size(), 17u);
  for (const Reference &r : refs) {
    SCOPED_TRACE(r.name);
    std::vector<u8> bytes = ReadFixture("apng/" + r.name);
    ArenaScope scope;
    RasterImage image;
    APNG_Decode(&image, scope.arena, S8(bytes));
    ExpectMatches(r, image);
  }
}

struct LaneDecode {
  Str8 bytes;
  Arena *arena;
  RasterImage images[16];
};

static void LaneDecodeTask(void *arg) {
  LaneDecode *job = (LaneDecode *)arg;
  APNG_Decode(&job->images[LaneIdx()], job->arena, job->bytes);
}

TEST(ApngDecode, LaneGroupDecodesTheSameFrames) {
  lane_test::StartLanes(3);
  ASSERT_GE(Async_LaneCount(), 2u);
  for (const Reference &r : LoadReferences()) {
    SCOPED_TRACE(r.name);
    std::vector<u8> bytes = ReadFixture("apng/" + r.name);
    ArenaScope scope;
    LaneDecode job = {S8(bytes), scope.arena, {}};
    Async_WideInvoke(LaneDecodeTask, &job);
    ExpectMatches(r, job.images[0]);
  }
  Async_Shutdown();
}

// ffmpeg composites straight alpha too, but rounds its alpha before dividing by it, which
// moves its colours by up to 3.
TEST(ApngDecode, PartialAlphaCloseToFfmpeg) {
  std::vector<u8> bytes = ReadFixture("apng/partial_alpha.png");
  std::vector<u8> want = ReadFixture("apng/partial_alpha.rgba");
  ArenaScope scope;
  RasterImage image;
  APNG_Decode(&image, scope.arena, S8(bytes));
  ASSERT_EQ(image.frame_count, 3u);
  ASSERT_EQ(image.size, want.size());
  int worst = 0;
  for (size_t i = 0; i < want.size(); i++) worst = std::max(worst, std::abs((int)image.pixels[i] - (int)want[i]));
  EXPECT_LE(worst, 3);
}

TEST(ApngDecode, DamagedFilesStayInBounds) {
  std::mt19937_64 rng(17);
  for (const Reference &r : LoadReferences()) {
    // Cut short, that file is a valid animation of 1 GiB frames: slow, and not about damage.
    if (r.name == "frames_too_large.png") continue;
    std::vector<u8> bytes = ReadFixture("apng/" + r.name);
    ArenaScope scope;
    // Every result is refused and zeroed or a well-formed animation; each damaged copy is an
    // exact-size block, so a read past the end shows.
    auto decode = [&](const std::vector<u8> &damaged, const std::string &what) {
      RasterImage image;
      memset(&image, 0xAB, sizeof(image));
      APNG_Decode(&image, scope.arena, S8(damaged));
      raster_fixtures::ExpectWellFormed(image, r.name + " " + what, true);
    };
    for (size_t n = 0; n < bytes.size() && !HasFailure(); n += 3) {
      decode(std::vector<u8>(bytes.begin(), bytes.begin() + n), "cut to " + std::to_string(n));
    }
    for (int trial = 0; trial < 60 && !HasFailure(); trial++) {
      std::vector<u8> bad = bytes;
      for (int flips = 1 + trial % 3; flips > 0; flips--) bad[8 + rng() % (bad.size() - 8)] ^= (u8)(1u << (rng() % 8));
      decode(bad, "flip trial " + std::to_string(trial));
    }
  }
}

TEST(ApngCompose, ClippingBlendingAndRectangles) {
  const u32 cw = 4, ch = 3;
  std::vector<u8> canvas(cw * ch * 4);
  auto px = [&](u32 x, u32 y) { return &canvas[(y * cw + x) * 4]; };
  auto fill = [&](u8 r, u8 g, u8 b, u8 a) {
    for (u32 i = 0; i < cw * ch; i++) canvas[i * 4] = r, canvas[i * 4 + 1] = g, canvas[i * 4 + 2] = b, canvas[i * 4 + 3] = a;
  };
  // A 3x2 frame at x 2 is cut at the canvas edge; one at x = canvas width draws nothing.
  std::vector<u8> frame(3 * 2 * 4, 200);
  fill(1, 1, 1, 1);
  APNG_ComposeFrame(canvas.data(), cw, ch, frame.data(), 3, 2, 2, 2, 0);
  EXPECT_EQ(px(2, 2)[0], 200);
  EXPECT_EQ(px(3, 2)[0], 200);
  EXPECT_EQ(px(1, 2)[0], 1);
  EXPECT_EQ(px(2, 1)[0], 1);
  std::vector<u8> before = canvas;
  APNG_ComposeFrame(canvas.data(), cw, ch, frame.data(), 3, 2, cw, 0, 0);
  EXPECT_EQ(canvas, before);

  // Over: alpha 128 black on opaque white keeps alpha 255 and gives 127; alpha 0 keeps the
  // canvas; source overwrites it.
  fill(255, 255, 255, 255);
  u8 half[4] = {0, 0, 0, 128};
  APNG_ComposeFrame(canvas.data(), cw, ch, half, 1, 1, 0, 0, 1);
  EXPECT_EQ(px(0, 0)[0], 127);
  EXPECT_EQ(px(0, 0)[3], 255);
  u8 clear[4] = {9, 9, 9, 0};
  APNG_ComposeFrame(canvas.data(), cw, ch, clear, 1, 1, 1, 0, 1);
  EXPECT_EQ(px(1, 0)[0], 255);
  APNG_ComposeFrame(canvas.data(), cw, ch, clear, 1, 1, 1, 0, 0);
  EXPECT_EQ(px(1, 0)[0], 9);
  EXPECT_EQ(px(1, 0)[3], 0);
  // Over a transparent canvas pixel a partly transparent frame keeps its own colour.
  u8 tint[4] = {200, 100, 50, 64};
  APNG_ComposeFrame(canvas.data(), cw, ch, tint, 1, 1, 1, 0, 1);
  EXPECT_EQ(px(1, 0)[0], 200);
  EXPECT_EQ(px(1, 0)[1], 100);
  EXPECT_EQ(px(1, 0)[3], 64);

  // A rectangle saved and copied back is restored exactly; the copy is clipped.
  std::vector<u8> saved(canvas.size(), 0);
  for (size_t i = 0; i < canvas.size(); i++) canvas[i] = (u8)(i * 13);
  std::vector<u8> original = canvas;
  APNG_CopyRect(saved.data(), canvas.data(), cw, ch, 1, 1, 9, 9);
  fill(0, 0, 0, 0);
  APNG_CopyRect(canvas.data(), saved.data(), cw, ch, 1, 1, 9, 9);
  for (u32 y = 0; y < ch; y++)
    for (u32 x = 0; x < cw; x++)
      EXPECT_EQ(memcmp(px(x, y), &original[(y * cw + x) * 4], 4) == 0, x >= 1 && y >= 1) << x << "," << y;
}

TEST(ApngProbe, ActlBeforeIendWherever) {
  std::vector<u8> still = ReadFixture("png/ct2_d8_7x5.png");
  EXPECT_FALSE(APNG_Probe(S8(still)));
  // Moving acTL after the image data still counts.
  std::vector<u8> moved(still.begin(), still.end() - 12);
  const u8 actl[] = {0, 0, 0, 8, 'a', 'c', 'T', 'L', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  moved.insert(moved.end(), actl, actl + sizeof(actl));
  moved.insert(moved.end(), still.end() - 12, still.end());
  EXPECT_TRUE(APNG_Probe(S8(moved)));
  EXPECT_TRUE(APNG_Probe(S8(ReadFixture("apng/pil_source_none.png"))));
  EXPECT_FALSE(APNG_Probe(Str8Make(moved.data(), 19)));
}

static std::vector<u8> Animation(u32 width, u32 height, u32 frames) {
  std::vector<u8> pixels((size_t)width * height * 4 * frames);
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (u8)((i * 31) ^ (i / 4096));
  return pixels;
}

static std::vector<u8> Encode(const std::vector<u8> &pixels, u32 width, u32 height, u32 frames, u32 *durations) {
  ArenaScope scope;
  RasterImage source = {(u8 *)pixels.data(), pixels.size(), width, height, 4, RasterFormat_Apng, 0, 0, frames, durations, 0, 0, 0};
  RasterEncoded encoded;
  APNG_Encode(&encoded, scope.arena, &source, 0);
  return std::vector<u8>(encoded.data, encoded.data + encoded.size);
}

TEST(ApngEncode, FilesReadBackAndDoNotDependOnTheLanes) {
  const u32 w = 23, h = 17;
  for (u32 frames : {1u, 3u, 4u, 9u}) {
    std::vector<u8> pixels = Animation(w, h, frames);
    std::vector<u32> durations(frames);
    for (u32 i = 0; i < frames; i++) durations[i] = i == 0 ? 0 : (i == 1 ? 70000 : 7 * i);
    std::vector<u8> serial = Encode(pixels, w, h, frames, durations.data());
    ASSERT_FALSE(serial.empty());
    lane_test::StartLanes(2);
    std::vector<u8> on_lanes = Encode(pixels, w, h, frames, durations.data());
    Async_Shutdown();
    EXPECT_EQ(serial, on_lanes) << frames;

    // Delay numerators: the duration clamped to 65535, over 100.
    u64 at = 8 + 25 + 20;
    EXPECT_EQ(memcmp(serial.data() + at + 4, "fcTL", 4), 0);
    EXPECT_EQ(LoadU16BE(serial.data() + at + 8 + 20), 0);
    EXPECT_EQ(LoadU16BE(serial.data() + at + 8 + 22), 100);
    ArenaScope scope;
    RasterImage decoded;
    APNG_Decode(&decoded, scope.arena, S8(serial));
    ASSERT_EQ(decoded.frame_count, frames);
    EXPECT_EQ(memcmp(decoded.pixels, pixels.data(), pixels.size()), 0);
    for (u32 i = 0; i < frames; i++) {
      u32 expected = i == 0 ? 1 : (i == 1 ? 65535 : 7 * i);
      EXPECT_EQ(decoded.frame_durations[i], expected) << i;
    }
  }
  // Without durations every frame lasts 10 centiseconds.
  std::vector<u8> pixels = Animation(5, 4, 2);
  std::vector<u8> file = Encode(pixels, 5, 4, 2, 0);
  ArenaScope scope;
  RasterImage decoded;
  APNG_Decode(&decoded, scope.arena, S8(file));
  ASSERT_EQ(decoded.frame_count, 2u);
  EXPECT_EQ(decoded.frame_durations[1], 10u);
  // Too few pixel bytes for the frames write nothing.
  std::vector<u8> few(5 * 4 * 4 * 2 - 1);
  EXPECT_TRUE(Encode(few, 5, 4, 2, 0).empty());
}

TEST(ApngEncode, LaneWorkerSplitsFramesAndCountsFailures) {
  const u32 w = 8, h = 8, frames = 3;
  std::vector<u8> pixels = Animation(w, h, frames);
  u64 capacity = PNG_CompressBound((u64)h * (w * 4 + 1));
  std::vector<std::vector<u8>> buffers(frames, std::vector<u8>(capacity));
  u8 *outputs[frames] = {buffers[0].data(), buffers[1].data(), buffers[2].data()};
  u64 sizes[frames] = {};
  PngEncodeJob job = {pixels.data(), (u64)w * h * 4, (i32)w, (i32)h, 1, frames, 2, outputs, capacity, sizes, 0};
  lane_test::StartLanes(2);
  ASSERT_EQ(Async_LaneCount(), 2u);
  Async_WideInvoke(PNG_EncodeLaneWorker, &job);
  EXPECT_EQ(job.failures, 0u);
  for (u32 i = 0; i < frames; i++) EXPECT_GT(sizes[i], 0u) << i;
  // Frame 2 (lane 0's second frame) cannot fit: the job fails.
  u8 tiny[4];
  outputs[2] = tiny;
  job.output_capacity = 4;
  job.failures = 0;
  Async_WideInvoke(PNG_EncodeLaneWorker, &job);
  EXPECT_GT(job.failures, 0u);
  Async_Shutdown();
}

}  // namespace apng_test
