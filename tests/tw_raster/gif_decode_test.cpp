// GIF decoding: fixtures from PIL, gifsicle and ImageMagick equal their reference frames and
// durations, on one lane, on lane groups and step by step; the step's views and cancelling
// through the artifact wrapper; hand-built files for the drawing rules, refusals and limits;
// truncated and bit-flipped copies of every fixture.
#include <random>

#include "gif_test_files.h"
#include "tw_artifact_cache/ac_internal.h"
#include "tw_base/access.h"
#include "tw_protocols/raster/raster_artifact_internal.h"

namespace gif_decode_test {
using namespace gif_test;

RasterImage Decode(Arena *arena, const std::vector<u8> &bytes) {
  RasterImage image;
  memset(&image, 0xAB, sizeof(image));  // the decoder must zero what it does not fill
  GIF_Decode(&image, arena, S8(bytes));
  return image;
}

TEST(GifDecode, FixturesMatchTheReference) {
  std::vector<Reference> refs = LoadReferences();
  ASSERT_EQ(refs.size(), 15u);
  for (const Reference &r : refs) {
    SCOPED_TRACE(r.name);
    ArenaScope scope;
    ExpectMatches(r, Decode(scope.arena, ReadFixture("gif/" + r.name)));
  }
}

////////////////////////////////
// Step by step

struct Stepper {
  ArenaScope scope;
  void *state;
  RasterImageView view = {};
  RasterImage image = {};
  std::vector<u8> bytes;
  u32 cancel = 0;
  explicit Stepper(const std::vector<u8> &file) : bytes(file) {
    state = ArenaPush(scope.arena, GIF_ProgressiveStateSize(), 16, 1);
  }
  b32 Step() { return GIF_ProgressiveStep(state, scope.arena, S8(bytes), &view, &image, &cancel); }
  RasterImageView View() { return Raster_ViewSnapshot(&view); }
};

// The first call decodes nothing; every later call stores exactly one frame, and the call that
// stores the last one finishes with the image of the one-call decode.
TEST(GifStep, OneFramePerCallThenFinished) {
  for (const Reference &r : LoadReferences()) {
    SCOPED_TRACE(r.name);
    Stepper s(ReadFixture("gif/" + r.name));
    b32 ended = s.Step();
    RasterImageView v = s.View();
    if (r.refused) {
      EXPECT_EQ(ended, 1);
      EXPECT_EQ(v.finished, 1u);
      EXPECT_EQ(v.valid, 0u);
      EXPECT_EQ(s.image.pixels, nullptr);
      continue;
    }
    ASSERT_EQ(ended, 0);
    EXPECT_EQ(v.stage, (u32)RasterStage_Passes);
    EXPECT_EQ(v.passes_ready, 0u);
    EXPECT_EQ(v.rows_ready, 0u);
    EXPECT_EQ(v.finished | v.valid, 0u);
    EXPECT_EQ(v.width, r.width);
    EXPECT_EQ(v.band_height, r.height);
    ASSERT_NE(v.pixels, nullptr);
    for (u32 frame = 1; frame <= r.frames; frame++) {
      ended = s.Step();
      v = s.View();
      EXPECT_EQ(v.passes_ready, frame);
      EXPECT_EQ(v.rows_ready, r.height);
      EXPECT_EQ(v.stage, (u32)RasterStage_Passes);
      EXPECT_EQ((u32)ended, frame == r.frames ? 1u : 0u) << frame;
      EXPECT_EQ(v.finished, ended ? 1u : 0u);
      EXPECT_EQ(v.valid, ended ? 1u : 0u);
      if (ended) break;
    }
    ExpectMatches(r, s.image);
    EXPECT_EQ(v.pixels, s.image.pixels);
    // A call after finishing gives the same result again.
    EXPECT_EQ(s.Step(), 1);
    ExpectMatches(r, s.image);
    ArenaScope plain;
    EXPECT_TRUE(SameImage(s.image, Decode(plain.arena, s.bytes)));
  }
}

TEST(GifStep, CancelTouchesNothing) {
  Stepper s(ReadFixture("gif/gs_disposal.gif"));
  ASSERT_EQ(s.Step(), 0);
  ASSERT_EQ(s.Step(), 0);
  std::vector<u8> before((u8 *)s.state, (u8 *)s.state + GIF_ProgressiveStateSize());
  s.cancel = 1;
  EXPECT_EQ(s.Step(), 1);
  EXPECT_EQ(memcmp(before.data(), s.state, before.size()), 0);
  EXPECT_EQ(s.View().passes_ready, 1u);
  EXPECT_EQ(s.View().finished, 0u);
  s.cancel = 0;
  while (!s.Step()) {
  }
  ArenaScope plain;
  EXPECT_TRUE(SameImage(s.image, Decode(plain.arena, s.bytes)));
}

struct GifArtifact : ::testing::Test {
  void SetUp() override { AC_Init(); }
  void TearDown() override { AC_Shutdown(); }
};

AC_Artifact Request(Str8 key, u64 deadline, AC_EntryRef *ref, u32 flags) {
  AC_ArtifactParams params = {};
  params.create = Raster_ArtifactCompute_Gif;
  params.destroy = Raster_ArtifactDestroy;
  params.flags = flags;
  params.idle_time_us = 60000000;
  params.entry_ref_out = ref;
  Access *access = AccessOpen();
  AC_Artifact value = AC_ArtifactFromKey(access, key, &params, deadline);
  AccessClose(access);
  return value;
}

// Through the artifact cache: a cancel between steps is status 3 (not a finished decode) and a
// new request resumes the same record to the end.
TEST_F(GifArtifact, CancelBetweenStepsThenResume) {
  std::vector<u8> bytes = ReadFixture("gif/gs_many.gif");
  Str8 key = S8(bytes);
  AC_EntryRef ref = {};
  EXPECT_TRUE(AC_ArtifactIsZero(Request(key, 0, &ref, 0)));  // queued only
  AC_AsyncTick();  // set-up, no frame
  AC_AsyncTick();  // the first frame
  RasterArtifact *record = (RasterArtifact *)(uintptr_t)AC_Peek(Raster_ArtifactCompute_Gif, key).u64s[0];
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Raster_ViewSnapshot(&record->view).passes_ready, 1u);
  ASSERT_NE(ref.entry, nullptr);
  __atomic_store_n(&ref.entry->cancel_word, 1, __ATOMIC_RELEASE);
  AC_AsyncTick();
  RasterImageView view = Raster_ViewSnapshot(&record->view);
  EXPECT_EQ(view.finished, 0u) << "a cancel is not a finished decode";
  EXPECT_EQ(view.passes_ready, 1u) << "no step after the cancel";

  AC_Artifact value = Request(key, U64Max, 0, AC_Flag_Wait);
  ASSERT_EQ((RasterArtifact *)(uintptr_t)value.u64s[0], record) << "resumed, not restarted";
  view = Raster_ViewSnapshot(&record->view);
  EXPECT_EQ(view.finished, 1u);
  EXPECT_EQ(view.valid, 1u);
  EXPECT_EQ(view.passes_ready, 300u);
  EXPECT_EQ(record->image.frame_count, 300u);
  ArenaScope plain;
  EXPECT_TRUE(SameImage(record->image, Decode(plain.arena, bytes)));
}

////////////////////////////////
// Lanes

// Hand-built animations that end their walk or draw at the edges, with the frames they keep.
struct HandBuilt {
  const char *name;
  std::vector<u8> bytes;
  u32 frames;
};

std::vector<HandBuilt> HandBuiltFiles() {
  std::vector<HandBuilt> files;
  auto three = [](int short_frame) {
    GifBuilder b(4, 4, 4);
    for (int i = 0; i < 3; i++) {
      b.Control((u32)i, 5 + i, i == 1 ? 2 : -1);
      b.Frame(i, 0, 4 - i, 4, std::vector<u8>((i == short_frame ? 2 : 4) * (4 - i), (u8)(i + 1)));
    }
    return b.Finish();
  };
  files.push_back({"the last frame's stream short", three(2), 2});
  files.push_back({"the first frame's stream short", three(0), 0});
  GifBuilder big(4, 4, 4);
  big.Frame(0, 0, 4, 4, std::vector<u8>(16, 1));
  big.Control(3, 1);
  big.Frame(2, 2, 3, 3, std::vector<u8>(9, 2));
  big.Frame(0, 0, 5, 4, std::vector<u8>(20, 3));  // more pixels than the screen: the walk ends
  files.push_back({"a frame with more pixels than the screen", big.Finish(), 2});
  GifBuilder off(5, 3, 4, 2);
  off.Control(3, 0, 1);
  off.Frame(3, 1, 3, 3, std::vector<u8>(9, 3), 2, 0x40);
  off.Control(2, 0);
  off.Frame(60000, 0, 2, 1, {1, 1});
  off.Frame(0, 2, 5, 1, {0, 1, 2, 3, 0});
  files.push_back({"frames partly and wholly off the screen", off.Finish(), 3});
  return files;
}

// GIF_Decode on lane groups of 1, 2 and 4 equals the stepwise result.
TEST(GifDecode, LaneGroupsEqualTheStepwiseResult) {
  for (u64 lanes : {1u, 2u, 4u}) {
    lane_test::StartLanes(lanes);
    u64 running = Async_LaneCount();
    SCOPED_TRACE("lanes " + std::to_string(running));
    for (const Reference &r : LoadReferences()) {
      SCOPED_TRACE(r.name);
      std::vector<u8> bytes = ReadFixture("gif/" + r.name);
      ArenaScope scope;
      LaneDecode job = {S8(bytes), scope.arena, {}};
      Async_WideInvoke(LaneDecodeTask, &job);
      Stepper s(bytes);
      while (!s.Step()) {
      }
      for (u64 lane = 0; lane < std::max<u64>(running, 1); lane++) {
        EXPECT_TRUE(SameImage(job.images[lane], s.image)) << "lane " << lane;
        EXPECT_EQ(job.images[lane].pixels, job.images[0].pixels);
      }
      ExpectMatches(r, job.images[0]);
    }
    for (const HandBuilt &f : HandBuiltFiles()) {
      SCOPED_TRACE(f.name);
      ArenaScope scope;
      LaneDecode job = {S8(f.bytes), scope.arena, {}};
      Async_WideInvoke(LaneDecodeTask, &job);
      Stepper s(f.bytes);
      while (!s.Step()) {
      }
      EXPECT_EQ(s.image.frame_count, f.frames);
      for (u64 lane = 0; lane < std::max<u64>(running, 1); lane++) {
        EXPECT_TRUE(SameImage(job.images[lane], s.image)) << "lane " << lane;
      }
    }
    Async_Shutdown();
  }
}

////////////////////////////////
// Drawing rules and refusals on hand-built files

// The colour of global entry i in GifBuilder files, as decoded (opaque).
u32 Entry(u32 i) { return (u32)(u8)(i * 40) | ((u32)(u8)(255 - i * 40) << 8) | ((u32)(u8)(i * 7) << 16) | 0xFF000000u; }

u32 PixelAt(const RasterImage &image, u32 frame, u32 x, u32 y) {
  u32 p;
  memcpy(&p, image.pixels + ((u64)frame * image.width * image.height + (u64)y * image.width + x) * 4, 4);
  return p;
}

TEST(GifDecode, DrawingRules) {
  ArenaScope scope;
  // An index beyond a 2-entry table on the direct path leaves its pixel unwritten: it shows the
  // background colour, never earlier memory. Dirty the arena first so old bytes would show.
  {
    TempArena temp = TempArenaBegin(scope.arena);
    memset(ArenaPush(scope.arena, 4096, 16, 0), 0x5A, 4096);
    TempArenaEnd(temp);
    GifBuilder b(4, 2, 2, 1);
    b.Frame(0, 0, 4, 2, {0, 3, 1, 2, 0, 0, 0, 0});
    RasterImage image = Decode(scope.arena, b.Finish());
    ASSERT_EQ(image.frame_count, 1u);
    EXPECT_EQ(PixelAt(image, 0, 0, 0), Entry(0));
    EXPECT_EQ(PixelAt(image, 0, 1, 0), Entry(1)) << "index 3: the background entry";
    EXPECT_EQ(PixelAt(image, 0, 2, 0), Entry(1));
    EXPECT_EQ(PixelAt(image, 0, 3, 0), Entry(1));
    ASSERT_EQ(image.frame_durations[0], 0u) << "no graphic control: 0";
  }
  // No global table: a transparent pixel nothing covers ends opaque black; a frame with a
  // local table draws, and disposal 2 restores the background (black, opaque).
  {
    GifBuilder b(3, 1, 0);
    b.Control(2, 1, 0);
    b.Frame(0, 0, 3, 1, {0, 1, 1}, 2, 0x80);
    b.Control(0, 65535);
    b.Frame(2, 0, 1, 1, {2}, 2, 0x81);
    RasterImage image = Decode(scope.arena, b.Finish());
    ASSERT_EQ(image.frame_count, 2u);
    EXPECT_EQ(PixelAt(image, 0, 0, 0), 0xFF000000u);
    EXPECT_EQ(PixelAt(image, 0, 1, 0), Entry(1));
    EXPECT_EQ(PixelAt(image, 1, 1, 0), 0xFF000000u);
    EXPECT_EQ(PixelAt(image, 1, 2, 0), Entry(2));
    EXPECT_EQ(image.frame_durations[0], 1u);
    EXPECT_EQ(image.frame_durations[1], 65535u);
  }
  // Disposal 3 restores exactly the rectangle of the frame that had it, clipped at the canvas;
  // a frame outside the canvas draws nothing.
  {
    GifBuilder b(4, 3, 4, 3);
    b.Frame(0, 0, 4, 3, std::vector<u8>(12, 1));
    b.Control(3, 0);
    b.Frame(2, 1, 3, 3, std::vector<u8>(9, 2));
    b.Control(0, 0);
    b.Frame(1, 0, 1, 1, {0});
    b.Frame(9, 9, 2, 2, {0, 0, 0, 0});
    RasterImage image = Decode(scope.arena, b.Finish());
    ASSERT_EQ(image.frame_count, 4u);
    EXPECT_EQ(PixelAt(image, 1, 3, 2), Entry(2));
    EXPECT_EQ(PixelAt(image, 1, 1, 1), Entry(1));
    for (u32 y = 0; y < 3; y++) {
      for (u32 x = 0; x < 4; x++) {
        EXPECT_EQ(PixelAt(image, 2, x, y), x == 1 && y == 0 ? Entry(0) : Entry(1)) << x << "," << y;
        EXPECT_EQ(PixelAt(image, 3, x, y), PixelAt(image, 2, x, y));
      }
    }
  }
}

// Interlaced frames of every height up to 17 (passes left empty at small heights), alone and
// placed at an offset with transparency: each row lands where its pass puts it.
TEST(GifDecode, InterlacedRowsAtEveryHeight) {
  ArenaScope scope;
  for (u32 height = 1; height <= 17; height++) {
    for (bool offset : {false, true}) {
      SCOPED_TRACE(std::to_string(height) + (offset ? " at an offset" : ""));
      std::vector<u32> order;  // frame rows in stream order
      for (u32 start : {0u, 4u, 2u, 1u}) {
        u32 step = start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2;
        for (u32 row = start; row < height; row += step) order.push_back(row);
      }
      std::vector<u8> indices;
      for (u32 row : order) indices.insert(indices.end(), {(u8)(row % 3 + 1), (u8)(row % 3 + 1)});
      GifBuilder b(offset ? 3 : 2, height + (offset ? 1 : 0), 4);
      if (offset) b.Control(0, 0, 0);
      b.Frame(offset ? 1 : 0, offset ? 1 : 0, 2, height, indices, 2, 0x40);
      RasterImage image = Decode(scope.arena, b.Finish());
      ASSERT_EQ(image.frame_count, 1u);
      for (u32 row = 0; row < height; row++) {
        u32 y = row + (offset ? 1 : 0);
        EXPECT_EQ(PixelAt(image, 0, offset ? 2 : 1, y), Entry(row % 3 + 1)) << "row " << row;
      }
    }
  }
}

std::vector<u8> ThreeFramesLastShort(bool first_short) {
  GifBuilder b(4, 4, 4);
  std::vector<u8> full(16, 1), half(8, 2);
  b.Control(0, 5);
  b.Frame(0, 0, 4, 4, first_short ? half : full);
  b.Control(0, 6);
  b.Frame(0, 0, 4, 4, full);
  b.Control(0, 7);
  b.Frame(0, 0, 4, 4, half);  // 8 indices for 16 pixels
  return b.Finish();
}

TEST(GifDecode, RefusalsAndShortFrames) {
  ArenaScope scope;
  // An LZW stream short of its frame ends the walk; the frames before it remain.
  RasterImage image = Decode(scope.arena, ThreeFramesLastShort(false));
  ASSERT_EQ(image.frame_count, 2u);
  EXPECT_EQ(image.size, 2u * 64);
  EXPECT_EQ(image.frame_durations[1], 6u);
  image = Decode(scope.arena, ThreeFramesLastShort(true));
  EXPECT_EQ(image.pixels, nullptr) << "the first frame short: nothing";
  EXPECT_EQ(image.frame_count, 0u);

  // A graphic control of 5 bytes is read (the extra one skipped); one of 3 ends the walk.
  {
    GifBuilder b(2, 1, 2);
    b.Frame(0, 0, 2, 1, {0, 0});
    b.bytes.insert(b.bytes.end(), {0x21, 0xF9, 0x05, 0x00, 9, 0, 0, 0x77, 0x00});
    b.Frame(0, 0, 2, 1, {1, 1});
    b.bytes.insert(b.bytes.end(), {0x21, 0xF9, 0x03, 0x00, 9, 0, 0x00});
    b.Frame(0, 0, 2, 1, {0, 1});
    RasterImage gce = Decode(scope.arena, b.Finish());
    ASSERT_EQ(gce.frame_count, 2u);
    EXPECT_EQ(gce.frame_durations[1], 9u);
    EXPECT_EQ(PixelAt(gce, 1, 0, 0), Entry(1));
  }

  auto frames_file = [](u32 count) {
    GifBuilder b(2, 1, 2);
    for (u32 i = 0; i < count; i++) b.Frame(0, 0, 2, 1, {(u8)(i & 1), 1});
    return b.Finish();
  };
  image = Decode(scope.arena, frames_file(4096));
  EXPECT_EQ(image.frame_count, 4096u);
  EXPECT_EQ(PixelAt(image, 4095, 0, 0), Entry(1));
  image = Decode(scope.arena, frames_file(4097));
  EXPECT_EQ(image.pixels, nullptr);

  GifBuilder zero(4, 4, 2);
  zero.Frame(0, 0, 4, 4, std::vector<u8>(16, 1));
  zero.Frame(0, 0, 0, 4, std::vector<u8>(1, 1));
  EXPECT_EQ(Decode(scope.arena, zero.Finish()).pixels, nullptr) << "a zero-sized descriptor fails the probe";

  // Not a GIF, or too short.
  std::vector<u8> png = ReadFixture("png/ct2_d8_7x5.png");
  EXPECT_EQ(Decode(scope.arena, png).pixels, nullptr);
  std::vector<u8> twelve = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0};
  EXPECT_EQ(Decode(scope.arena, twelve).pixels, nullptr);
}

// Hostile sizes are refused before anything is pushed: a canvas beyond the limits, a frame
// count that multiplies a canvas past the byte limit (a frame-count bomb of tiny frames).
TEST(GifDecode, HostileSizesRefusedBeforeAllocating) {
  ArenaScope scope;
  struct Case {
    const char *what;
    u32 width, height, frames;
  } cases[] = {
      {"65535 x 65535 canvas", 65535, 65535, 1},
      {"a side beyond the limit", 16385, 1, 1},
      {"canvas x frames beyond the byte limit", 2000, 2000, 200},
      {"4096 frames of a 16384 x 16384 canvas", 16384, 16384, 4096},
  };
  for (const Case &c : cases) {
    GifBuilder b(c.width, c.height, 2);
    for (u32 i = 0; i < c.frames; i++) b.Frame(0, 0, 1, 1, {1});
    u64 before = ArenaPos(scope.arena);
    RasterImage image = Decode(scope.arena, b.Finish());
    EXPECT_EQ(image.pixels, nullptr) << c.what;
    EXPECT_LT(ArenaPos(scope.arena) - before, MB(1)) << c.what;
    Stepper s(b.bytes);
    EXPECT_EQ(s.Step(), 1) << c.what;
    EXPECT_EQ(s.View().valid, 0u);
  }
  // The byte limit counts the whole working set together: the four stored frames, the canvas
  // and the saved area, the durations, the joined data (the file at most) and two canvases of
  // indices.
  RasterPixelLimits saved = Raster_PixelLimits;
  Raster_PixelLimits.max_bytes = 64 * 64 * 4 * 3;
  GifBuilder b(64, 64, 2);
  for (u32 i = 0; i < 4; i++) b.Frame(0, 0, 1, 1, {1});
  std::vector<u8> four = b.Finish();
  EXPECT_EQ(Decode(scope.arena, four).pixels, nullptr) << "4 frames over a 3-frame byte limit";
  u64 working_set = 64 * 64 * 4 * (4 + 2) + 4 * 4 + four.size() + 2 * 64 * 64;
  Raster_PixelLimits.max_bytes = working_set - 1;
  EXPECT_EQ(Decode(scope.arena, four).pixels, nullptr) << "one byte short of the working set";
  Raster_PixelLimits.max_bytes = working_set;
  EXPECT_EQ(Decode(scope.arena, four).frame_count, 4u);
  Raster_PixelLimits = saved;
}

////////////////////////////////
// Damage

// Every truncation (every 5th byte for the long animation) and a spread of bit flips of every
// fixture, through the one-call decode and the step: no sanitizer report, and a well-formed
// result.
TEST(GifDecode, DamagedFixturesFailCleanly) {
  std::mt19937_64 rng(29);
  auto check = [](const RasterImage &image) {
    if (!image.pixels) {
      RasterImage zero = {};
      EXPECT_EQ(memcmp(&image, &zero, sizeof(zero)), 0);
      return;
    }
    EXPECT_GE(image.frame_count, 1u);
    EXPECT_EQ(image.size, (u64)image.width * image.height * 4 * image.frame_count);
    volatile u8 last = image.pixels[image.size - 1];
    (void)last;
    volatile u32 duration = image.frame_durations[image.frame_count - 1];
    (void)duration;
  };
  for (const Reference &r : LoadReferences()) {
    SCOPED_TRACE(r.name);
    std::vector<u8> bytes = ReadFixture("gif/" + r.name);
    ArenaScope scope;
    size_t step = bytes.size() > 8000 ? 5 : 1;
    auto run = [&](const std::vector<u8> &damaged) {
      TempArena temp = TempArenaBegin(scope.arena);
      // A heap block of the exact size, so that a read past the end is caught.
      u8 *copy = (u8 *)malloc(damaged.size() + 1);
      if (!damaged.empty()) memcpy(copy, damaged.data(), damaged.size());
      RasterImage image;
      memset(&image, 0xAB, sizeof(image));
      GIF_Decode(&image, scope.arena, Str8Make(copy, damaged.size()));
      check(image);
      void *state = ArenaPush(scope.arena, GIF_ProgressiveStateSize(), 16, 1);
      RasterImageView view = {};
      RasterImage stepped = {};
      u32 cancel = 0;
      for (int calls = 0; calls < 5000 && !GIF_ProgressiveStep(state, scope.arena, Str8Make(copy, damaged.size()), &view,
                                                                &stepped, &cancel);) {
        calls++;
      }
      check(stepped);
      EXPECT_EQ(stepped.frame_count, image.frame_count);
      free(copy);
      TempArenaEnd(temp);
    };
    for (size_t n = 0; n < bytes.size(); n += step) {
      run(std::vector<u8>(bytes.begin(), bytes.begin() + n));
      if (HasFailure()) return;
    }
    for (int trial = 0; trial < 300; trial++) {
      std::vector<u8> bad = bytes;
      for (int flips = 1 + trial % 3; flips > 0; flips--) bad[rng() % bad.size()] ^= (u8)(1u << (rng() % 8));
      run(bad);
      if (HasFailure()) return;
    }
  }
}

}  // namespace gif_decode_test
