// Animation playback on lavapipe: frame timing with and without stored durations and at
// several speeds, the stall limit, Aseprite tag playback in tag mode with its restart, frame
// stepping with wrap-round, the frame range in tag mode, the Space, Left and Right keys, and
// animated WebP files played as GIFs play.
#include <vector>

#include "app_decode_support.h"
#include "apps/orlet/document/animation.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/document/document_state.h"

using namespace app_open_support;

namespace app_anim_test {

using AppAnim = app_decode_support::AppDocument;

// An animation of flat frames whose red channel holds the frame index.
struct Animation {
  std::vector<u8> pixels;
  std::vector<u32> durations;
  RasterImage image = {};
  Animation(u32 frames, u32 format, std::vector<u32> frame_durations) : durations(frame_durations) {
    for (u32 f = 0; f < frames; f++) {
      for (int i = 0; i < 4; i++) pixels.insert(pixels.end(), {(u8)f, 0, 0, 255});
    }
    image.pixels = pixels.data();
    image.size = pixels.size();
    image.width = 2;
    image.height = 2;
    image.channels = 4;
    image.format = format;
    image.frame_count = frames;
    image.frame_durations = durations.empty() ? 0 : durations.data();
  }
};

static void Install(Animation &a) {
  ASSERT_TRUE(App_InstallImage(app_state->arena, Str8Lit("anim.gif"), Str8{}, &a.image, 0));
  // The install keeps no durations the image did not bring.
  if (a.durations.empty()) app_state->document->frame_durations = 0;
  ASSERT_TRUE(App_AnimIsActive());
  ASSERT_TRUE(app_state->document->playing);
}

// A key press as the frame's global keys take it.
static void PressKey(Arena *arena, u32 key) {
  OS_EventList events = {};
  OS_EventNode *node = PushArray(arena, OS_EventNode, 1);
  node->event.kind = OS_EventKind_Press;
  node->event.key = key;
  events.first = events.last = node;
  events.count = 1;
  App_FrameGlobalEvents(app_state, &events);
}

TEST_F(AppAnim, FramesWithoutDurationsLastTenCentisecondsScaledBySpeed) {
  struct Case {
    f32 speed;
    f32 ms_per_frame;
  } cases[] = {{1.0f, 100}, {4.0f, 25}, {0.5f, 200}, {0.01f, 1000}};  // speed counts as at least 0.1
  for (const Case &c : cases) {
    Animation a(4, RasterFormat_Gif, {});
    Install(a);
    app_state->document->playback_speed = c.speed;
    // Just short of one frame's time nothing moves; the rest of it moves one frame.
    App_AnimAdvance(c.ms_per_frame / 10 * 0.9f);
    EXPECT_EQ(app_state->document->current_frame, 0u) << c.speed;
    App_AnimAdvance(c.ms_per_frame / 10 * 0.1f + 0.001f);
    EXPECT_EQ(app_state->document->current_frame, 1u) << c.speed;
    for (u32 f = 2; f <= 4; f++) App_AnimAdvance(c.ms_per_frame / 10);
    EXPECT_EQ(app_state->document->current_frame, 0u) << c.speed << ": after the last frame the first";
    EXPECT_EQ(ReadTexture()[0], 0) << c.speed;
  }
}

TEST_F(AppAnim, StoredDurationsAndZeroDurationsAndPausedOrStillImages) {
  Animation a(3, RasterFormat_Apng, {5, 0, 20});
  Install(a);
  App_AnimAdvance(4.9f);
  EXPECT_EQ(app_state->document->current_frame, 0u);
  App_AnimAdvance(0.2f);  // frame 0 ends at 5; frame 1's stored 0 lasts 1, so 0.1 is not enough
  EXPECT_EQ(app_state->document->current_frame, 1u);
  App_AnimAdvance(1.0f);
  EXPECT_EQ(app_state->document->current_frame, 2u);
  EXPECT_EQ(ReadTexture()[0], 2);

  app_state->document->playing = 0;
  App_AnimAdvance(100);
  EXPECT_EQ(app_state->document->current_frame, 2u) << "paused";

  // A format that does not animate does not count as animated, whatever its frames.
  Animation tiff(3, RasterFormat_Tiff, {1, 1, 1});
  ASSERT_TRUE(App_InstallImage(app_state->arena, Str8Lit("pages.tif"), Str8{}, &tiff.image, 0));
  EXPECT_FALSE(App_AnimIsActive());
  EXPECT_FALSE(app_state->document->playing);
  app_state->document->playing = 1;
  App_AnimAdvance(100);
  EXPECT_EQ(app_state->document->current_frame, 0u);
  EXPECT_EQ(App_AnimToolbarHeight(16), 0.f);
}

TEST_F(AppAnim, AStallMovesOnByAtMostAFifteenthOfASecondAndOneCallByCountPlusOneFrames) {
  // The frame's clock after a 2 s stall hands over 1/15 s.
  FrameClock clock = {};
  FrameClock_Tick(&clock, 0.06666667f);
  clock.last_time_us -= 2000000;
  FrameClock_Tick(&clock, 0.06666667f);
  EXPECT_NEAR(clock.frame_time, 1 / 15.f, 1e-6);
  Animation many(40, RasterFormat_Gif, std::vector<u32>(40, 1));
  Install(many);
  App_AnimAdvance(clock.frame_time * 100);
  EXPECT_EQ(app_state->document->current_frame, 6u) << "6.67 centiseconds of 1-centisecond frames";
  EXPECT_NEAR(app_state->document->time_in_frame, 0.667f, 0.01f);

  // Handed a long time at once, one call steps count + 1 frames and keeps the rest.
  struct Case {
    u32 frames;
    f32 elapsed;
    u64 frame_after;
  } cases[] = {{3, 100, 1}, {5, 100, 1}, {2, 2.5f, 0}};
  for (const Case &c : cases) {
    Animation a(c.frames, RasterFormat_Gif, std::vector<u32>(c.frames, 1));
    Install(a);
    App_AnimAdvance(c.elapsed);
    u32 steps = (u32)Min((f32)(c.frames + 1), c.elapsed);
    EXPECT_EQ(app_state->document->current_frame, c.frame_after) << c.frames;
    EXPECT_NEAR(app_state->document->time_in_frame, c.elapsed - (f32)steps, 1e-3) << c.frames;
  }
}

// The loop sleeps until the next frame is due: the due time is the rest of the frame at the
// speed from the playback clock's last reading, and the clock hands over that whole wait (a
// stall beyond it at most the stall limit), so one wake moves one frame on.
TEST_F(AppAnim, TheNextFrameIsDueAfterTheRestOfItsDurationAndThatWaitMovesItOn) {
  struct Case {
    u32 duration_cs;
    f32 speed, spent_cs;
    u64 due_after_us;  // after the clock's last reading, with the slack of 100 us
  } cases[] = {
      {10, 1, 0, 100100},   // 10 fps
      {10, 1, 4, 60100},    // 4 cs of the frame gone
      {10, 2, 0, 50100},    // twice the speed
      {1, 1, 0, 10100},     // 1-cs frames
      {0, 1, 0, 10100},     // a stored 0 lasts 1 cs
      {10, 1, 12, 100},     // overdue: at once
      {10, 0.01f, 0, 1000100},  // speed counts as at least 0.1
  };
  const u64 t0 = 5000000;
  for (const Case &c : cases) {
    Animation a(3, RasterFormat_Gif, std::vector<u32>(3, c.duration_cs));
    Install(a);
    app_state->document->playback_speed = c.speed;
    app_state->document->anim_clock_us = 0;
    app_state->document->anim_due_us = 0;
    EXPECT_EQ(App_AnimElapsedSeconds(t0, 1 / 15.f), 0.f) << "the first reading moves nothing";
    app_state->document->time_in_frame = c.spent_cs;
    u64 due = App_AnimNextFrameDue();
    EXPECT_EQ(due, t0 + c.due_after_us) << c.duration_cs << " " << c.speed << " " << c.spent_cs;
    // Woken at the due time, the frame moves on by exactly one.
    App_AnimAdvance(App_AnimElapsedSeconds(due, 1 / 15.f) * 100 * 1.0f);
    EXPECT_EQ(app_state->document->current_frame, 1u) << c.duration_cs << " " << c.speed << " " << c.spent_cs;
  }

  // A wait of a second for a 10-cs frame moves one frame on; a stall past it at most 1/15 s more.
  Animation a(40, RasterFormat_Gif, std::vector<u32>(40, 100));
  Install(a);
  app_state->document->anim_clock_us = t0;
  u64 due = App_AnimNextFrameDue();
  EXPECT_EQ(due, t0 + 1000100);
  EXPECT_NEAR(App_AnimElapsedSeconds(due + 5000000, 1 / 15.f), 1.0001f + 1 / 15.f, 1e-4);
  // Without a frame due (paused, a still image) the stall limit alone holds.
  app_state->document->playing = 0;
  EXPECT_EQ(App_AnimNextFrameDue(), 0u);
  EXPECT_NEAR(App_AnimElapsedSeconds(due + 9000000, 1 / 15.f), 1 / 15.f, 1e-6);
  app_state->document->playing = 1;
  Animation still(1, RasterFormat_Gif, {});
  RasterImage one = still.image;
  ASSERT_TRUE(App_InstallImage(app_state->arena, Str8Lit("still.gif"), Str8{}, &one, 0));
  EXPECT_EQ(App_AnimNextFrameDue(), 0u);
}

TEST_F(AppAnim, FrameStepsWrapRoundAndTheKeysDriveThem) {
  Animation a(20, RasterFormat_Gif, std::vector<u32>(20, 10));
  Install(a);
  app_state->document->time_in_frame = 7;
  App_AnimStep(-1);  // "<" on frame 1 of 20
  EXPECT_EQ(app_state->document->current_frame, 19u);
  EXPECT_EQ(app_state->document->time_in_frame, 0.f);
  App_AnimStep(1);
  EXPECT_EQ(app_state->document->current_frame, 0u);

  Arena *arena = ArenaAllocDefault();
  auto press = [&](u32 key) { PressKey(arena, key); };
  struct Case {
    u32 key;
    u64 from;
    u64 to;
    b32 playing;
  } cases[] = {
      {OS_Key_Space, 5, 5, 0},   // pause
      {OS_Key_Space, 5, 5, 1},   // resume
      {OS_Key_Right, 19, 0, 1},  // the last frame's next is the first
      {OS_Key_Left, 0, 19, 1},   // the first frame's previous is the last
      {OS_Key_Right, 3, 4, 1},
  };
  for (const Case &c : cases) {
    App_AnimSetFrame(c.from, 0);
    press(c.key);
    EXPECT_EQ(app_state->document->current_frame, c.to) << c.key;
    EXPECT_EQ(app_state->document->playing, c.playing) << c.key;
    EXPECT_EQ(ReadTexture()[0], (u8)c.to);
  }
  ArenaRelease(arena);
}

// Animated WebP files play as GIFs play: the player takes them with their durations, shows the
// toolbar, and Space and the arrows drive them. The same frames as a GIF play the same way.
TEST_F(AppAnim, AnimatedWebPPlaysAsGifPlays) {
  struct Case {
    std::string path;
    u32 frames;
    std::vector<u32> durations_cs;
  } cases[] = {
      {FixturePath("playing_160x96.gif"), 10, std::vector<u32>(10, 10)},
      {FixturePath("playing_160x96.webp"), 10, std::vector<u32>(10, 10)},  // gif2webp of the GIF
      {std::string(ORLET_FIXTURES_DIR) + "/webp/anim_img2webp.webp", 4, {5, 8, 11, 14}},
      {std::string(ORLET_FIXTURES_DIR) + "/webp/anim_mux.webp", 5, {10, 7, 4, 123, 1}},
  };
  Arena *arena = ArenaAllocDefault();
  auto press = [&](u32 key) { PressKey(arena, key); };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    App_OpenPath(S8(c.path));
    RunOpen();
    ASSERT_TRUE(app_state->document->has_image);
    ASSERT_EQ(app_state->document->frame_count, c.frames);
    ASSERT_TRUE(App_AnimIsActive());
    EXPECT_TRUE(app_state->document->playing);
    EXPECT_EQ(App_AnimToolbarHeight(16), 32.f);
    ASSERT_NE(app_state->document->frame_durations, nullptr);
    EXPECT_EQ(std::vector<u32>(app_state->document->frame_durations, app_state->document->frame_durations + c.frames),
              c.durations_cs);
    // Each frame lasts its duration, and the texture shows the frame the counter names.
    std::vector<std::vector<u8>> shown = {ReadTexture()};
    for (u32 f = 1; f < c.frames; f++) {
      App_AnimAdvance((f32)c.durations_cs[f - 1] - 0.5f);
      EXPECT_EQ(app_state->document->current_frame, f - 1u);
      App_AnimAdvance(0.5f);
      EXPECT_EQ(app_state->document->current_frame, (u64)f);
      shown.push_back(ReadTexture());
      EXPECT_TRUE(shown[f] != shown[f - 1]) << "frame " << f << " shows no change";
    }
    press(OS_Key_Space);
    EXPECT_FALSE(app_state->document->playing);
    press(OS_Key_Right);
    EXPECT_EQ(app_state->document->current_frame, 0u) << "after the last frame the first";
    EXPECT_TRUE(ReadTexture() == shown[0]);
    press(OS_Key_Left);
    EXPECT_EQ(app_state->document->current_frame, c.frames - 1u);
    EXPECT_TRUE(ReadTexture() == shown[c.frames - 1]);
    press(OS_Key_Space);
    EXPECT_TRUE(app_state->document->playing);
  }
  ArenaRelease(arena);
}

// The tagged sprite: eight 4 x 4 frames of 10 centiseconds; "walk" 0-2 forward twice, "back"
// 3-5 reverse, "bounce" 5-7 ping-pong once.
TEST_F(AppAnim, TagModeStopsWhenTheRepeatsRunOutAndPlayRestartsOnTheTimeline) {
  App_OpenPath(S8(std::string(ORLET_FIXTURES_DIR) + "/aseprite/tags.aseprite"));
  RunOpen();
  ASSERT_TRUE(app_state->document->has_image);
  ASSERT_TRUE(App_AnimIsActive());
  ASSERT_TRUE(app_state->document->tag_playback_on);
  ASSERT_EQ(app_state->document->tags->count, 3u);
  ASSERT_EQ(app_state->document->frame_count, 8u);

  App_AnimTagSelect(AsepritePlay_SelectedTag, 0);
  EXPECT_EQ(app_state->document->current_frame, 0u);
  std::vector<u64> shown;
  for (int i = 0; i < 20 && app_state->document->playing; i++) {
    App_AnimAdvance(10);
    shown.push_back(app_state->document->current_frame);
  }
  EXPECT_FALSE(app_state->document->playing) << "the forward tag played twice";
  EXPECT_TRUE(app_state->document->tag_playback.finished);
  // Two passes over 0-1-2; the step that would begin a third stays on the tag's last frame.
  EXPECT_EQ(shown, (std::vector<u64>{1, 2, 0, 1, 2, 2}));

  // The other directions: the reverse tag without a repeat count loops; the ping-pong tag played
  // once stops where its pass ends.
  struct Case {
    u32 tag;
    std::vector<u64> frames;
    b32 stops;
  } cases[] = {
      {1, {4, 3, 5, 4, 3, 5, 4, 3}, 0},
      {2, {6, 7, 6, 5, 5}, 1},
  };
  for (const Case &c : cases) {
    App_AnimTagSelect(AsepritePlay_SelectedTag, c.tag);
    app_state->document->playing = 1;
    std::vector<u64> frames;
    for (size_t i = 0; i < c.frames.size() && app_state->document->playing; i++) {
      App_AnimAdvance(10);
      frames.push_back(app_state->document->current_frame);
    }
    EXPECT_EQ(frames, c.frames) << c.tag;
    EXPECT_EQ(app_state->document->playing, !c.stops) << c.tag;
  }
  app_state->document->playing = 0;

  App_AnimPlayPause();
  EXPECT_TRUE(app_state->document->playing);
  EXPECT_EQ(app_state->document->current_frame, 0u);
  EXPECT_EQ(app_state->document->tag_playback.mode, (u32)AsepritePlay_All);
  EXPECT_FALSE(app_state->document->tag_playback.finished);
  EXPECT_EQ(app_state->document->tag_playback.selected_tag, 2u) << "the selected tag is kept";
  EXPECT_EQ(app_state->document->tag_playback.active_tag, -1);

  // Pause and play again: a running playback is not restarted.
  App_AnimSetFrame(4, 0);
  App_AnimPlayPause();
  App_AnimPlayPause();
  EXPECT_EQ(app_state->document->current_frame, 4u);
}

TEST_F(AppAnim, InTagModeTheFrameRangeAndSelectedFramesStayInsideTheTag) {
  App_OpenPath(S8(std::string(ORLET_FIXTURES_DIR) + "/aseprite/tags.aseprite"));
  RunOpen();
  ASSERT_TRUE(app_state->document->tag_playback_on);
  struct Case {
    u32 mode;
    u32 tag;
    u64 lo, hi;
    u64 asked, shown;
    i32 step;
  } cases[] = {
      {AsepritePlay_SelectedTag, 0, 0, 2, 7, 2, 1},
      {AsepritePlay_SelectedTag, 1, 3, 5, 0, 3, -1},  // reverse plays downwards
      {AsepritePlay_SelectedTag, 1, 3, 5, 9, 5, -1},
      {AsepritePlay_SelectedTag, 2, 5, 7, 6, 6, 1},
      {AsepritePlay_SelectedTag, 9, 0, 2, 5, 2, 1},  // a tag beyond the list counts as the first
      {AsepritePlay_All, 1, 0, 7, 6, 6, 1},
  };
  for (const Case &c : cases) {
    app_state->document->tag_playback.mode = c.mode;
    app_state->document->tag_playback.selected_tag = c.tag;
    u64 lo = 0, hi = 0;
    App_AnimFrameRange(&lo, &hi);
    if (c.tag < 3) {
      EXPECT_EQ(lo, c.lo) << c.mode << " " << c.tag;
      EXPECT_EQ(hi, c.hi) << c.mode << " " << c.tag;
    }
    App_AnimSetFrame(c.asked, 1);
    EXPECT_EQ(app_state->document->current_frame, c.shown) << c.mode << " " << c.tag;
    EXPECT_EQ(app_state->document->tag_playback.step, c.step) << c.mode << " " << c.tag;
    EXPECT_EQ(app_state->document->tag_playback.finished, 0u);
    EXPECT_EQ(app_state->document->tag_playback.repeats_done, 0u);
    std::vector<u8> pixels = ReadTexture();
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(pixels[0], (u8)(c.shown * 30));
  }

  // Tag navigation wraps round the list and shows the tag's first frame in its direction.
  App_AnimTagSelect(AsepritePlay_SelectedTag, 1);
  EXPECT_EQ(app_state->document->tag_playback.active_tag, 1);
  EXPECT_EQ(app_state->document->current_frame, 5u) << "a reverse tag starts at its top";
  App_AnimTagSelect(AsepritePlay_All, 1);
  EXPECT_EQ(app_state->document->tag_playback.mode, (u32)AsepritePlay_All);
  EXPECT_EQ(app_state->document->tag_playback.active_tag, -1);

  // The document reset drops the playback.
  App_ResetDocument();
  EXPECT_EQ(app_state->document->frame_count, 1u);
  EXPECT_FALSE(app_state->document->playing);
  EXPECT_FALSE(app_state->document->tag_playback_on);
  EXPECT_EQ(app_state->document->tags, nullptr);
}

}  // namespace app_anim_test
