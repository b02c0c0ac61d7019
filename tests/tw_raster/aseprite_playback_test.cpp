// Aseprite tag playback as one table of expected frame runs: whole-animation play through
// forward, reverse and ping-pong tags with repeat counts, a single-frame tag, a tag cut to the
// last frame, and looping the selected tag (an index beyond the count, no tags at all).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tw_protocols/raster/aseprite.h"

namespace aseprite_playback_test {

// Both ends are inclusive frame numbers. In the table's rows direction 0 runs forward, 1 in
// reverse, 2 is ping-pong from the low end and 3 is ping-pong from the high end.
struct TagSpec {
  u32 from, to;
  u8 direction;
  u16 repeat;
};

// A tag may reach past frame_count: the row with tag 1..9 in 4 frames expects it to act as 1..3.
// In ping-pong rows the far turning frame is shown once, but the starting frame comes twice where
// a round restarts: 0 1 2 1 0, then 0 1 2 again.
struct Case {
  const char *what;
  u32 frame_count;
  std::vector<TagSpec> tags;
  u32 mode;
  u32 selected;
  std::vector<u32> run;  // the frame after Init, then each step's answer
  bool finished;
};

std::string Show(const std::vector<u32> &frames) {
  std::string s;
  for (u32 f : frames) s += std::to_string(f) + " ";
  return s;
}

TEST(AsepritePlayback, FrameRuns) {
  const Case cases[] = {
      {"forward tag 2..4 repeat 2 of 6 frames", 6, {{2, 4, 0, 2}}, AsepritePlay_All, 0,
       {0, 1, 2, 3, 4, 2, 3, 4, 5, 0, 1, 2}, false},
      {"ping-pong tag 0..2 repeat 2 of 3 frames", 3, {{0, 2, 2, 2}}, AsepritePlay_All, 0,
       {0, 1, 2, 1, 0, 0, 1, 2, 1, 0, 0, 1}, false},
      {"single-frame tag repeat 3", 4, {{1, 1, 0, 3}}, AsepritePlay_All, 0, {0, 1, 1, 1, 2, 3, 0, 1}, false},
      {"reverse tag cut to the last frame, entered from below", 4, {{1, 9, 1, 1}}, AsepritePlay_All, 0,
       {0, 3, 2, 1, 0, 3, 2, 1, 0}, false},
      {"reverse tag at the first frame", 4, {{0, 2, 1, 1}}, AsepritePlay_All, 0, {0, 2, 1, 0, 3, 0, 2}, false},
      {"repeat 0 plays one pass", 5, {{1, 2, 0, 0}}, AsepritePlay_All, 0, {0, 1, 2, 3, 4, 0}, false},
      {"no tags in mode 0 loops", 3, {}, AsepritePlay_All, 0, {0, 1, 2, 0, 1}, false},
      {"selected index beyond the count plays tag 0", 4, {{1, 2, 0, 5}, {3, 3, 0, 1}}, AsepritePlay_SelectedTag, 7,
       {1, 2, 1, 2, 1}, false},
      {"selected single-frame tag stays", 4, {{1, 2, 0, 5}, {3, 3, 0, 1}}, AsepritePlay_SelectedTag, 1, {3, 3, 3},
       false},
      {"selected ping-pong reverse tag", 4, {{0, 3, 3, 0}}, AsepritePlay_SelectedTag, 0,
       {3, 2, 1, 0, 1, 2, 3, 3, 2}, false},
      {"no tags in mode 1 stops on the last frame", 3, {}, AsepritePlay_SelectedTag, 0, {0, 1, 2, 2}, true},
  };
  for (const Case &c : cases) {
    std::vector<AsepriteTag> tags;
    for (const TagSpec &t : c.tags) {
      AsepriteTag tag = {};
      tag.from_frame = t.from;
      tag.to_frame = t.to;
      tag.direction = t.direction;
      tag.repeat_count = t.repeat;
      tags.push_back(tag);
    }
    // The list borrows the vector's storage, so the pointer is taken after the last push_back; an
    // earlier one could be left dangling when the vector grows.
    AsepriteTagList list = {tags.data(), (u32)tags.size()};
    RasterImage image = {};
    image.format = RasterFormat_Aseprite;
    image.frame_count = c.frame_count;
    image.format_extra = tags.empty() ? nullptr : &list;
    AsepritePlayback state;
    // The fill makes a field that Init leaves unset show up as a wrong value instead of passing as
    // a lucky zero.
    memset(&state, 0xAB, sizeof(state));
    Aseprite_TagPlaybackInit(&state, &image, c.mode, c.selected);
    // Init finds the tags through image.format_extra, while the step functions take the list as an
    // argument, so both are given null for a sprite without tags.
    const AsepriteTagList *passed = tags.empty() ? nullptr : &list;
    std::vector<u32> run = {state.current_frame};
    // The expected run sets the number of steps: Init supplies its first entry, so a run of 12
    // frames makes 11 calls.
    while (run.size() < c.run.size()) {
      u32 next = c.mode == AsepritePlay_All ? Aseprite_NextFrame(&state, passed, c.frame_count, state.current_frame)
                                            : Aseprite_NextFrameInSelectedTag(&state, passed, c.frame_count,
                                                                              state.current_frame);
      state.current_frame = next;
      run.push_back(next);
    }
    EXPECT_EQ(Show(run), Show(c.run)) << c.what;
    // The tagless row in mode 1 is the one that expects true: its third step has nowhere to go and
    // repeats frame 2.
    EXPECT_EQ((bool)state.finished, c.finished) << c.what;
  }
}

TEST(AsepritePlayback, InitStartsTheSelectedTagOnlyForSprites) {
  AsepriteTag tag = {};
  tag.from_frame = 1;
  tag.to_frame = 3;
  tag.direction = 1;  // reverse: starts at its top
  AsepriteTagList list = {&tag, 1};
  RasterImage image = {};
  image.format = RasterFormat_Aseprite;
  image.frame_count = 5;
  image.format_extra = &list;
  AsepritePlayback state;
  Aseprite_TagPlaybackInit(&state, &image, AsepritePlay_SelectedTag, 0);
  EXPECT_EQ(state.current_frame, 3u);
  EXPECT_EQ(state.step, -1);
  EXPECT_EQ(state.active_tag, 0);
  // The same state goes through Init again without being cleared, so frame 3 and tag 0 from the
  // first call must be overwritten.
  Aseprite_TagPlaybackInit(&state, &image, AsepritePlay_All, 0);
  EXPECT_EQ(state.current_frame, 0u);
  EXPECT_EQ(state.active_tag, -1);
  // Another format's extra pointer is never read as tags.
  image.format = RasterFormat_WebP;
  // The list is still attached and the mode is as in the first call; the format alone differs, and
  // the result is the state of a sprite without tags.
  Aseprite_TagPlaybackInit(&state, &image, AsepritePlay_SelectedTag, 0);
  EXPECT_EQ(state.current_frame, 0u);
  EXPECT_EQ(state.active_tag, -1);
  EXPECT_EQ(state.step, 1);
}

}  // namespace aseprite_playback_test
