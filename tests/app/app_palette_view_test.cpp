// The palette view and the animation tags of an installed image, on lavapipe: the key of the
// palette view's inputs, when the upload step makes it again, the colours it maps pixels to
// (read back), and the Aseprite tags the install keeps and the document reset drops.
#include <functional>

#include "app_decode_support.h"
#include "apps/orlet/palette/driver.h"
#include "apps/orlet/palette/view.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "tw_color/color_spaces.h"
#include "tw_gpu/gpu_compute.h"

using namespace app_open_support;

namespace app_palette_view_test {

using AppPaletteView = app_decode_support::AppDocument;

// Sets the installed palette from 8-bit sRGB colours (0xAABBGGRR), as the palette driver stores
// them: linear RGB, alpha as is.
static void SetPalette(const std::vector<u32> &colours) {
  app_state->palette->marker_count = colours.size();
  for (size_t i = 0; i < colours.size(); i++) {
    u32 c = colours[i];
    Vec3F32 linear = LinearFromSrgb8((u8)c, (u8)(c >> 8), (u8)(c >> 16));
    app_state->palette->marker_colors[i] = Vec4F32{linear.x, linear.y, linear.z, (f32)(c >> 24) / 255.0f};
  }
}

static void ShowPaletteView(b32 on) {
  ImageView *view = ImageView_FindOrCreate(Str8{});
  ASSERT_NE(view, nullptr);
  view->snap_to_palette = on;
}

// One frame's upload step; the number of palette views it made.
static u64 StepFrame() {
  u64 before = GPU_VK_ComputeSubmissionCount();
  app_state->frame_counter += 1;
  App_UploadStep();
  return GPU_VK_ComputeSubmissionCount() - before;
}

// Steps until the view being made is installed: each step after the GPU finished a band.
static void SettleView() {
  for (u32 i = 0; i < 1000 && app_state->palette->palette_view_pending; i += 1) {
    GPU_ComputeWait();
    StepFrame();
  }
  EXPECT_EQ(app_state->palette->palette_view_pending, 0u);
}

// The band-by-band making of a large image's view, tried on these small images.
struct BandByBand {
  u64 saved = app_palette_view_whole_pixels;
  BandByBand() { app_palette_view_whole_pixels = 0; }
  ~BandByBand() { app_palette_view_whole_pixels = saved; }
};

static std::vector<u8> ReadPaletteView() {
  std::vector<u8> pixels((size_t)app_state->document->image_width * app_state->document->image_height * 4);
  GPU_Rect rect = {0, 0, app_state->document->image_width, app_state->document->image_height};
  if (!GPU_VK_TextureReadback(app_state->palette->palette_view_texture, rect, pixels.data())) return {};
  return pixels;
}

TEST_F(AppPaletteView, KeyFollowsEveryInputItCovers) {
  app_state->document->image_generation = 7;
  app_state->document->image_width = 61;
  app_state->document->image_height = 47;
  app_state->document->current_frame = 2;
  SetPalette({0xFF102030u, 0xFF405060u, 0xFFFFFFFFu, 0x80000000u, 0xFF00FF00u});
  struct Case {
    const char *what;
    std::function<void()> change;
    b32 changes_key;
  } cases[] = {
      {"image generation", [] { app_state->document->image_generation += 1; }, 1},
      {"colour count", [] { app_state->palette->marker_count -= 1; }, 1},
      {"current frame", [] { app_state->document->current_frame += 1; }, 1},
      {"image width", [] { app_state->document->image_width += 1; }, 1},
      {"image height", [] { app_state->document->image_height -= 1; }, 1},
      {"first colour's red", [] { app_state->palette->marker_colors[0].x += 0.001f; }, 1},
      {"first colour's green", [] { app_state->palette->marker_colors[0].y += 0.001f; }, 1},
      {"first colour's blue", [] { app_state->palette->marker_colors[0].z += 0.001f; }, 1},
      {"first colour's alpha", [] { app_state->palette->marker_colors[0].w = 0.5f; }, 1},
      {"last colour's alpha", [] { app_state->palette->marker_colors[4].w = 0.25f; }, 1},
      {"a colour beyond the count", [] { app_state->palette->marker_colors[5].x = 0.75f; }, 0},
      {"the last of 64 slots beyond the count", [] { app_state->palette->marker_colors[63].w = 1.0f; }, 0},
  };
  for (const Case &c : cases) {
    AppState saved = *app_state;
    AppDocumentState saved_document = *app_state->document;
    AppPaletteState saved_palette = *app_state->palette;
    u64 before = App_PaletteViewKey();
    EXPECT_NE(before, 0u);
    c.change();
    u64 after = App_PaletteViewKey();
    EXPECT_NE(after, 0u) << c.what;
    EXPECT_EQ(after != before, (bool)c.changes_key) << c.what;
    *app_state = saved;
    *app_state->document = saved_document;
    *app_state->palette = saved_palette;
    EXPECT_EQ(App_PaletteViewKey(), before) << c.what;
  }
  // At most 64 colours count, whatever the count says.
  SetPalette(std::vector<u32>(64, 0xFF808080u));
  u64 full = App_PaletteViewKey();
  app_state->palette->marker_count = 1000;
  EXPECT_EQ(App_PaletteViewKey(), full);
}

TEST_F(AppPaletteView, UploadStepMakesTheViewOnlyWhenItsKeyChangesOrItIsMissing) {
  BandByBand by_bands;
  OpenFixture("photo.png");
  ExpectInstalled(FixturePath("photo.png"), 61, 47);
  SetPalette({0xFF2040C0u, 0xFF30A050u, 0xFFE0E0E0u, 0xFF101010u});

  EXPECT_EQ(StepFrame(), 0u) << "no view shows the palette view";
  ShowPaletteView(1);
  u64 count = app_state->palette->marker_count;
  app_state->palette->marker_count = 0;
  EXPECT_EQ(StepFrame(), 0u) << "no palette";
  app_state->palette->marker_count = count;

  EXPECT_EQ(StepFrame(), 1u);
  // The view is read a frame later: installed by the step after its band finished.
  EXPECT_EQ(app_state->palette->palette_view_texture, 0u);
  EXPECT_NE(app_state->palette->palette_view_pending, 0u);
  SettleView();
  GPU_Texture first = app_state->palette->palette_view_texture;
  ASSERT_NE(first, 0u);
  EXPECT_EQ(GPU_TextureSize(first), 61ull | (47ull << 32));
  EXPECT_EQ(app_state->palette->palette_view_key, App_PaletteViewKey());
  EXPECT_EQ(StepFrame(), 0u) << "nothing changed";

  // Once per frame counter value: a second call in the same frame does nothing.
  app_state->palette->marker_colors[1].x = 0.9f;
  App_UploadStep();
  EXPECT_EQ(app_state->palette->palette_view_texture, first);
  u32 releases = texture_calls.releases;
  EXPECT_EQ(StepFrame(), 1u);
  EXPECT_EQ(app_state->palette->palette_view_texture, first) << "the previous view shows until the new one is made";
  SettleView();
  EXPECT_NE(app_state->palette->palette_view_texture, first);
  EXPECT_EQ(texture_calls.releases, releases + 1) << "the previous view is released";

  // A missing texture is made again under the same key.
  app_texture_ops.release(app_state->palette->palette_view_texture);
  app_state->palette->palette_view_texture = 0;
  EXPECT_EQ(StepFrame(), 1u);
  SettleView();
  EXPECT_NE(app_state->palette->palette_view_texture, 0u);

  // Nothing while an open or a decode is pending, or without an image.
  struct Pause {
    const char *what;
    b32 *flag;
  } pauses[] = {{"open pending", &app_state->document->open_pending},
                {"decode in flight", &app_state->document->decode_in_flight},
                {"no image", &app_state->document->has_image}};
  for (const Pause &p : pauses) {
    b32 saved = *p.flag;
    *p.flag = !saved;
    app_state->palette->marker_colors[2].y -= 0.01f;
    EXPECT_EQ(StepFrame(), 0u) << p.what;
    *p.flag = saved;
    EXPECT_EQ(StepFrame(), 1u) << p.what;
    SettleView();
  }

  // A texture that cannot be made leaves the previous view and key, and is not tried again every
  // frame: a change of what the view shows tries again.
  GPU_Texture kept = app_state->palette->palette_view_texture;
  u64 kept_key = app_state->palette->palette_view_key;
  texture_calls.fail_alloc = 1;
  app_state->document->image_generation += 1;
  StepFrame();
  EXPECT_EQ(app_state->palette->palette_view_texture, kept);
  EXPECT_EQ(app_state->palette->palette_view_key, kept_key);
  texture_calls.fail_alloc = 0;
  u32 allocs = texture_calls.allocs;
  EXPECT_EQ(StepFrame(), 0u) << "the failed view is tried again under the same key";
  EXPECT_EQ(StepFrame(), 0u);
  EXPECT_EQ(texture_calls.allocs, allocs);
  EXPECT_EQ(app_state->palette->palette_view_texture, kept);
  app_state->palette->marker_colors[2].y -= 0.01f;
  EXPECT_EQ(StepFrame(), 1u);
  SettleView();
  EXPECT_EQ(app_state->palette->palette_view_key, App_PaletteViewKey());

  // The document reset gives the view up; the next step makes it again for the new document.
  releases = texture_calls.releases;
  App_ResetDocument();
  EXPECT_EQ(app_state->palette->palette_view_texture, 0u);
  EXPECT_EQ(app_state->palette->palette_view_key, 0u);
  EXPECT_EQ(texture_calls.releases, releases + 1);
  EXPECT_EQ(StepFrame(), 1u);
  SettleView();

  // A GPU switch drops the view with the device it was made on; the next step makes it anew.
  ASSERT_TRUE(App_SwitchGpu());
  EXPECT_EQ(app_state->palette->palette_view_texture, 0u);
  EXPECT_EQ(StepFrame(), 1u);
  SettleView();
  EXPECT_EQ(ReadPaletteView().size(), (size_t)61 * 47 * 4);
}

// Nothing is known of the adapter before the first band finished: the first band is the
// smallest, a 64th of the image (at least 8 rows, a multiple of 8), and a band is at most twice
// the one before, so that no frame queues more than that behind it.
TEST_F(AppPaletteView, TheFirstBandIsTheSmallestAndBandsGrowAtMostTwofold) {
  BandByBand by_bands;
  struct Case {
    u32 width, height;
    u64 band_pixels;
    u32 rows;
  } cases[] = {
      {4000, 3000, 0, 48},      {4000, 3000, 4000 * 8, 48}, {4000, 3000, 1u << 19, 136},
      {61, 47, 0, 8},           {61, 47, 61 * 100, 47},     {100, 5, 0, 8},
      {8000, 6000, 0, 96},      {1000, 1000, 1000 * 33, 40},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(App_PaletteViewBandRows(c.width, c.height, c.band_pixels), c.rows)
        << c.width << "x" << c.height << " " << c.band_pixels;
  }

  OpenFixture("photo.png");
  ExpectInstalled(FixturePath("photo.png"), 61, 47);
  SetPalette({0xFF2040C0u, 0xFF30A050u, 0xFFE0E0E0u, 0xFF101010u});
  ShowPaletteView(1);
  std::vector<GPU_ColorLookupParams> bands;
  for (u32 i = 0; i < 100 && (bands.empty() || app_state->palette->palette_view_pending); i += 1) {
    GPU_ComputeWait();
    if (StepFrame() == 0) continue;
    GPU_ColorLookupParams sent = {};
    GPU_VK_LastColorLookupParams(&sent);
    bands.push_back(sent);
  }
  ASSERT_NE(app_state->palette->palette_view_texture, 0u);
  ASSERT_FALSE(bands.empty());
  EXPECT_EQ(bands[0].first_row, 0u);
  EXPECT_EQ(bands[0].row_count, 8u);
  u32 next_row = 0;
  for (size_t i = 0; i < bands.size(); i += 1) {
    EXPECT_EQ(bands[i].first_row, next_row) << "band " << i;
    if (i > 0) {
      EXPECT_LE(bands[i].row_count, 2 * bands[i - 1].row_count) << "band " << i;
    }
    next_row += Min(bands[i].row_count, 47u - bands[i].first_row);
  }
  EXPECT_EQ(next_row, 47u);
}

// The ways a view is made: from the pixels at hand, or by the lookup pass.
struct ViewWay {
  b32 saved = app_palette_view_from_pixels;
  explicit ViewWay(b32 from_pixels) { app_palette_view_from_pixels = from_pixels; }
  ~ViewWay() { app_palette_view_from_pixels = saved; }
};

// Whichever way it is made, band by band, in one pass or from the pixels at hand.
TEST_F(AppPaletteView, EveryPixelTakesItsNearestPaletteColour) {
  OpenFixture("photo.png");
  ExpectInstalled(FixturePath("photo.png"), 61, 47);
  std::vector<u32> palette = {0xFF2040C0u, 0xFF30A050u, 0xFFE0E0E0u, 0xFF101010u, 0x801080F0u, 0xFFC03020u};
  SetPalette(palette);
  ShowPaletteView(1);
  for (u32 way = 0; way < 3; way += 1) {
    SCOPED_TRACE(way == 0 ? "band by band" : way == 1 ? "one pass" : "from the pixels at hand");
    ViewWay view_way(way == 2);
    u64 saved_whole = app_palette_view_whole_pixels;
    if (way == 0) app_palette_view_whole_pixels = 0;
    App_ReleasePaletteView();
    EXPECT_EQ(StepFrame(), way == 2 ? 0u : 1u) << "the GPU's passes";
    app_palette_view_whole_pixels = saved_whole;
    SettleView();
    EXPECT_EQ(app_state->palette->palette_view_key, App_PaletteViewKey());
    std::vector<u8> out = ReadPaletteView();
    std::string source = ReadBytes(FixturePath("photo.png.rgba"));
    ASSERT_EQ(out.size(), source.size());

    std::vector<OKLab> labs;
    for (u32 c : palette) labs.push_back(OklabFromRgb8((u8)c, (u8)(c >> 8), (u8)(c >> 16), ColorGamut_SRGB));
    size_t decided = 0;
    std::vector<u32> seen(palette.size(), 0);
    for (size_t i = 0; i * 4 < source.size(); i++) {
      const u8 *p = (const u8 *)&source[i * 4];
      OKLab lab = OklabFromRgb8(p[0], p[1], p[2], ColorGamut_SRGB);
      size_t best = 0, second = 0;
      f32 d1 = 1e30f, d2 = 1e30f;
      for (size_t k = 0; k < labs.size(); k++) {
        f32 d = (lab.L - labs[k].L) * (lab.L - labs[k].L) + (lab.a - labs[k].a) * (lab.a - labs[k].a) +
                (lab.b - labs[k].b) * (lab.b - labs[k].b);
        if (d < d1) {
          d2 = d1, second = best;
          d1 = d, best = k;
        } else if (d < d2) {
          d2 = d, second = k;
        }
      }
      auto matches = [&](size_t k) {
        for (int ch = 0; ch < 4; ch++) {
          if (abs((int)out[i * 4 + ch] - (int)((palette[k] >> (8 * ch)) & 255)) > 1) return false;
        }
        return true;
      };
      if (d2 - d1 > 1e-5f) {
        decided += 1;
        seen[best] += 1;
        ASSERT_TRUE(matches(best)) << "pixel " << i;
      } else {
        ASSERT_TRUE(matches(best) || matches(second)) << "pixel " << i;
      }
    }
    EXPECT_GT(decided, out.size() / 8);
    size_t used = 0;
    for (u32 n : seen) used += n > 0;
    EXPECT_GE(used, 3u) << "the gradient reaches several of the colours";
  }
}

TEST_F(AppPaletteView, AsepriteTagsAreCopiedAtInstallAndDroppedWithTheDocument) {
  std::string path = std::string(ORLET_FIXTURES_DIR) + "/aseprite/indexed.aseprite";
  App_OpenPath(S8(path));
  RunOpen();
  ExpectInstalled(path, 9, 7);
  EXPECT_EQ(app_state->document->frame_count, 2u);
  EXPECT_TRUE(app_state->document->playing);
  ASSERT_NE(app_state->document->tags, nullptr);
  EXPECT_NE((void *)app_state->document->tags, app_state->document->decoded_image.format_extra) << "a copy of its own";
  // The copy outlives the decoded image.
  App_ReleaseDecodedImage();
  ASSERT_EQ(app_state->document->tags->count, 2u);
  const AsepriteTag &all = app_state->document->tags->tags[0], &second = app_state->document->tags->tags[1];
  EXPECT_EQ(Std(all.name), "all");
  EXPECT_EQ(all.from_frame, 0u);
  EXPECT_EQ(all.to_frame, 1u);
  EXPECT_EQ(all.direction, 0);
  EXPECT_EQ(Std(second.name), "second");
  EXPECT_EQ(second.from_frame, 1u);
  EXPECT_EQ(second.direction, 2);
  EXPECT_EQ(second.repeat_count, 3);
  // Tag playback starts neutral: the timeline, forward, no active tag.
  EXPECT_TRUE(app_state->document->tag_playback_on);
  EXPECT_EQ(app_state->document->tag_playback.mode, (u32)AsepritePlay_All);
  EXPECT_EQ(app_state->document->tag_playback.step, 1);
  EXPECT_EQ(app_state->document->tag_playback.active_tag, -1);
  EXPECT_EQ(app_state->document->tag_playback.time_accumulator, 0.0f);
  EXPECT_FALSE(app_state->document->tag_playback.finished);

  App_ResetDocument();
  EXPECT_EQ(app_state->document->tags, nullptr);
  EXPECT_FALSE(app_state->document->tag_playback_on);

  // Installed again, then replaced by an image without tags.
  App_OpenPath(S8(path));
  RunOpen();
  ASSERT_NE(app_state->document->tags, nullptr);
  OpenFixture("apng_three.png");
  ExpectInstalled(FixturePath("apng_three.png"), 16, 12);
  EXPECT_EQ(app_state->document->tags, nullptr);
  EXPECT_FALSE(app_state->document->tag_playback_on);
}

// A sprite of five 2 x 1 frames whose pixels hold their frame index, with tags of reversed and
// overlong ranges and a ping-pong tag.
struct Sprite {
  std::vector<u8> pixels;
  std::vector<u32> durations = std::vector<u32>(5, 10);
  AsepriteTag tags[3] = {{Str8Lit("mid"), 3, 1, 0, 0}, {Str8Lit("tail"), 4, 9, 0, 0}, {Str8Lit("swing"), 0, 3, 2, 0}};
  AsepriteTagList list = {tags, 3};
  RasterImage image = {};
  Sprite() {
    for (u8 f = 0; f < 5; f++) {
      for (int i = 0; i < 2; i++) pixels.insert(pixels.end(), {(u8)(f * 50), 0, 0, 255});
    }
    image.pixels = pixels.data();
    image.size = pixels.size();
    image.width = 2;
    image.height = 1;
    image.channels = 4;
    image.format = RasterFormat_Aseprite;
    image.frame_count = 5;
    image.frame_durations = durations.data();
    image.format_extra = &list;
  }
};

TEST_F(AppPaletteView, FramesShownInTagModeStayInsideTheActiveTag) {
  Sprite sprite;
  ASSERT_TRUE(App_InstallImage(app_state->arena, Str8Lit("sprite.aseprite"), Str8{}, &sprite.image, 0));
  ASSERT_TRUE(app_state->document->tag_playback_on);
  ASSERT_EQ(app_state->document->tags->count, 3u);
  struct Case {
    u32 mode;
    i32 active_tag;
    u64 asked, shown;
  } cases[] = {
      {AsepritePlay_SelectedTag, 0, 0, 1},  // below the ordered range 1..3
      {AsepritePlay_SelectedTag, 0, 4, 3},
      {AsepritePlay_SelectedTag, 0, 2, 2},
      {AsepritePlay_SelectedTag, 1, 0, 4},   // 4..9 is cut to the last frame
      {AsepritePlay_SelectedTag, -1, 0, 0},  // no active tag: the whole animation
      {AsepritePlay_All, 0, 4, 4},           // the timeline ignores the tag
      {AsepritePlay_All, 0, 9, 4},
  };
  for (const Case &c : cases) {
    app_state->document->tag_playback.mode = c.mode;
    app_state->document->tag_playback.active_tag = c.active_tag;
    App_ShowFrame(c.asked, 0);
    EXPECT_EQ(app_state->document->current_frame, c.shown) << c.mode << " " << c.active_tag << " " << c.asked;
    EXPECT_EQ(app_state->document->tag_playback.current_frame, (u32)c.shown);
    std::vector<u8> shown = ReadTexture();
    ASSERT_EQ(shown.size(), 8u);
    EXPECT_EQ(shown[0], (u8)(c.shown * 50));
  }

  // Each frame the playback steps to is shown through the same call, which keeps the step's
  // direction: the ping-pong tag turns at both ends.
  Aseprite_TagPlaybackInit(&app_state->document->tag_playback, &sprite.image, AsepritePlay_SelectedTag, 2);
  App_ShowFrame(app_state->document->tag_playback.current_frame, 0);
  std::vector<u64> frames;
  for (int i = 0; i < 6; i++) {
    u32 next = Aseprite_NextFrameInSelectedTag(&app_state->document->tag_playback, app_state->document->tags, app_state->document->frame_count,
                                               (u32)app_state->document->current_frame);
    App_ShowFrame(next, 0);
    frames.push_back(app_state->document->current_frame);
  }
  EXPECT_EQ(frames, (std::vector<u64>{1, 2, 3, 2, 1, 0}));
}

// Two flat frames of a GIF, 64 x 256 so that its view takes several bands: a red one, a blue one.
struct TwoFrames {
  std::vector<u8> pixels;
  u32 durations[2] = {4, 4};
  RasterImage image = {};
  TwoFrames() {
    const u8 colours[2][3] = {{200, 30, 30}, {30, 30, 200}};
    for (const u8 *c : colours) {
      for (int i = 0; i < 64 * 256; i++) pixels.insert(pixels.end(), {c[0], c[1], c[2], 255});
    }
    image.pixels = pixels.data();
    image.size = pixels.size();
    image.width = 64;
    image.height = 256;
    image.channels = 4;
    image.format = RasterFormat_Gif;
    image.frame_count = 2;
    image.frame_durations = durations;
  }
};

// Playback puts its next frame into the texture the view's bands read: the view is made from
// one frame, the one shown, and carries that frame.
TEST_F(AppPaletteView, AViewIsMadeFromTheOneFrameShownWhilePlaybackMovesOn) {
  BandByBand by_bands;
  TwoFrames gif;
  ASSERT_TRUE(App_InstallImage(app_state->arena, Str8Lit("two.gif"), Str8{}, &gif.image, 0));
  ASSERT_EQ(app_state->document->current_frame, 0u);
  const u32 red = 0xFF1E1EC8u, blue = 0xFFC81E1Eu;
  SetPalette({red, blue});
  ShowPaletteView(1);
  ASSERT_EQ(StepFrame(), 1u) << "the first band, of the first frame";
  ASSERT_NE(app_state->palette->palette_view_pending, 0u);
  GPU_Texture image = app_state->document->image_texture;
  App_ShowFrame(1, 0);
  ASSERT_EQ(app_state->document->image_texture, image) << "the same texture holds the next frame";
  SettleView();
  ASSERT_NE(app_state->palette->palette_view_texture, 0u);
  EXPECT_EQ(app_state->palette->palette_view_key, App_PaletteViewKey());
  EXPECT_EQ(app_state->palette->palette_view_frame, 1u);
  std::vector<u8> out = ReadPaletteView();
  ASSERT_EQ(out.size(), gif.pixels.size() / 2);
  size_t other = 0;
  for (size_t i = 0; i < out.size(); i += 4) {
    b32 near = 1;
    for (int ch = 0; ch < 4; ch++) near &= abs((int)out[i + ch] - (int)((blue >> (8 * ch)) & 255)) <= 1;
    other += !near;
  }
  EXPECT_EQ(other, 0u) << "every row from the second frame";
}

// What the viewport shows when it snaps to the palette: the last view made of the image stays
// while playback's next frame or a new palette has its view made, never the raw image in between;
// a view being made of a palette that changed is given up for the new one; another image never
// shows the view of the one before.
TEST_F(AppPaletteView, TheLastViewMadeStaysUntilTheNextReplacesIt) {
  BandByBand by_bands;
  TwoFrames gif;
  ASSERT_TRUE(App_InstallImage(app_state->arena, Str8Lit("two.gif"), Str8{}, &gif.image, 0));
  const u32 red = 0xFF1E1EC8u, blue = 0xFFC81E1Eu;
  SetPalette({red, blue});
  ShowPaletteView(1);
  EXPECT_EQ(ImageView_PaletteViewTexture(), 0u) << "nothing made yet: the image itself";
  StepFrame();
  SettleView();
  GPU_Texture first = app_state->palette->palette_view_texture;
  ASSERT_NE(first, 0u);
  EXPECT_EQ(ImageView_PaletteViewTexture(), first);

  App_ShowFrame(1, 0);
  StepFrame();
  ASSERT_NE(app_state->palette->palette_view_pending, 0u) << "the next frame's view is being made";
  EXPECT_EQ(ImageView_PaletteViewTexture(), first) << "the last view stays meanwhile";
  SettleView();
  EXPECT_EQ(app_state->palette->palette_view_frame, 1u);
  EXPECT_EQ(ImageView_PaletteViewTexture(), app_state->palette->palette_view_texture);

  SetPalette({red});
  StepFrame();
  ASSERT_NE(app_state->palette->palette_view_pending, 0u);
  SetPalette({blue, red});
  GPU_ComputeWait();
  StepFrame();
  EXPECT_EQ(app_state->palette->palette_view_pending_key, App_PaletteViewKey())
      << "the view of the palette before is given up, not finished first";
  EXPECT_NE(ImageView_PaletteViewTexture(), 0u) << "the last view stays meanwhile";
  SettleView();
  EXPECT_EQ(app_state->palette->palette_view_key, App_PaletteViewKey());

  TwoFrames other;
  App_ResetForNewImage();  // as every open does before its image arrives
  ASSERT_TRUE(App_InstallImage(app_state->arena, Str8Lit("other.gif"), Str8{}, &other.image, 0));
  EXPECT_EQ(ImageView_PaletteViewTexture(), 0u) << "never the view of the image before";
}

// The share of a palette view's pixels that are the colour (0xAABBGGRR), read back.
static f64 ShareOf(u32 colour) {
  std::vector<u8> out = ReadPaletteView();
  if (out.empty()) return 0;
  size_t near_count = 0;
  for (size_t i = 0; i < out.size(); i += 4) {
    b32 near = 1;
    for (int ch = 0; ch < 4; ch++) near &= abs((int)out[i + ch] - (int)((colour >> (8 * ch)) & 255)) <= 1;
    near_count += near;
  }
  return (f64)near_count / (f64)(out.size() / 4);
}

// A view made by one call: the GPU passes it queued and whether it installed the view of what
// is shown now.
struct Made {
  u64 passes;
  b32 current;
};
template <class Call>
static Made MadeBy(Call call) {
  u64 before = GPU_VK_ComputeSubmissionCount(), key = app_state->palette->palette_view_key;
  call();
  return Made{
      GPU_VK_ComputeSubmissionCount() - before,
      app_state->palette->palette_view_key != key && app_state->palette->palette_view_key == App_PaletteViewKey()};
}

// A small image's view is made whole by the step that finds it due, so the frame that shows a
// frame shows it snapped: each frame playback shows has its view at once, written into the same
// texture, from the pixels at hand (no GPU pass) or by one lookup pass. A frame or a palette
// that changes after the step (a toolbar's step, the frame slider) has its view made before the
// frame's drawing goes out; only a view made then into a new texture asks for the frame that
// draws it.
static void ExpectSmallImagesViewMadeWhole(b32 from_pixels) {
  App_ResetForNewImage();  // as every open does before its image arrives
  TwoFrames gif;
  ASSERT_TRUE(App_InstallImage(app_state->arena, Str8Lit("two.gif"), Str8{}, &gif.image, 0));
  const u32 red = 0xFF1E1EC8u, blue = 0xFFC81E1Eu;
  const u64 passes = from_pixels ? 0 : 1;
  SetPalette({red, blue});
  ShowPaletteView(1);
  Made made = MadeBy(StepFrame);
  EXPECT_TRUE(made.current);
  EXPECT_EQ(made.passes, passes);
  EXPECT_EQ(app_state->palette->palette_view_pending, 0u);
  GPU_Texture view = app_state->palette->palette_view_texture;
  ASSERT_NE(view, 0u);
  EXPECT_FALSE(app_state->palette->palette_view_unshown) << "made before the frame's drawing";
  EXPECT_EQ(ImageView_PaletteViewTexture(), view);
  GPU_ComputeWait();
  EXPECT_EQ(ShareOf(red), 1.0);

  struct Case {
    const char *what;
    b32 after_step;  // the change comes after the frame's step, as the interface makes it
    std::function<void()> change;
    u32 colour;
  } cases[] = {
      {"playback's next frame", 0, [] { App_ShowFrame(1, 0); }, blue},
      {"playback's frame after", 0, [] { App_ShowFrame(0, 0); }, red},
      {"a step in the toolbar", 1, [] { App_ShowFrame(1, 1); }, blue},
      {"the frame slider", 1, [] { App_ShowFrame(0, 1); }, red},
      {"a new palette", 1, [=] { SetPalette({blue, red}); }, red},
  };
  for (const Case &c : cases) {
    if (!c.after_step) c.change();
    made = MadeBy(StepFrame);
    if (c.after_step) {
      EXPECT_FALSE(made.current) << c.what;
      c.change();
      made = MadeBy(App_PaletteViewFollow);
    }
    EXPECT_TRUE(made.current) << c.what;
    EXPECT_EQ(made.passes, passes) << c.what;
    EXPECT_EQ(app_state->palette->palette_view_pending, 0u) << c.what;
    EXPECT_EQ(app_state->palette->palette_view_texture, view) << c.what << ": the same texture";
    EXPECT_EQ(app_state->palette->palette_view_frame, app_state->document->current_frame) << c.what;
    EXPECT_FALSE(app_state->palette->palette_view_unshown) << c.what;
    GPU_ComputeWait();
    EXPECT_EQ(ShareOf(c.colour), 1.0) << c.what;
  }
  size_t updates = texture_calls.updates.size();
  made = MadeBy([] {
    App_PaletteViewFollow();
    StepFrame();
  });
  EXPECT_EQ(made.passes, 0u) << "nothing changed: nothing made";
  EXPECT_EQ(texture_calls.updates.size(), updates) << "nothing changed: nothing made";

  // Turned on after the frame's step: made into a new texture, which this frame did not draw.
  ShowPaletteView(0);
  App_ReleasePaletteView();
  StepFrame();
  ShowPaletteView(1);
  App_PaletteViewFollow();
  ASSERT_NE(app_state->palette->palette_view_texture, 0u);
  EXPECT_TRUE(app_state->palette->palette_view_unshown);
  EXPECT_TRUE(App_PaletteWantsFrame()) << "the frame that draws it";
  StepFrame();
  EXPECT_FALSE(app_state->palette->palette_view_unshown);
}

// Pixels of more new colours than a frame affords to match (a photograph's) are left to the
// lookup pass, whose view is the same.
TEST_F(AppPaletteView, AnImageOfManyColoursAtHandIsLeftToTheLookupPass) {
  std::vector<u8> pixels;
  for (u32 i = 0; i < 256 * 128; i++) pixels.insert(pixels.end(), {(u8)i, (u8)(i >> 8), (u8)(i * 7), 255});
  RasterImage image = {};
  image.pixels = pixels.data();
  image.size = pixels.size();
  image.width = 256;
  image.height = 128;
  image.channels = 4;
  image.format = RasterFormat_Png;
  image.frame_count = 1;
  ASSERT_TRUE(App_InstallImage(app_state->arena, Str8Lit("many.png"), Str8{}, &image, 0));
  const u32 red = 0xFF1E1EC8u, blue = 0xFFC81E1Eu;
  SetPalette({red, blue});
  ShowPaletteView(1);
  Made made = MadeBy(StepFrame);
  EXPECT_TRUE(made.current);
  EXPECT_EQ(made.passes, 1u) << "the lookup pass";
  GPU_ComputeWait();
  EXPECT_EQ(ShareOf(red) + ShareOf(blue), 1.0);
  App_ResetForNewImage();
}

TEST_F(AppPaletteView, ASmallImagesViewIsMadeWholeForTheFrameThatShowsIt) {
  for (b32 from_pixels : {1, 0}) {
    SCOPED_TRACE(from_pixels ? "from the pixels at hand" : "by the lookup pass");
    ViewWay way(from_pixels);
    ExpectSmallImagesViewMadeWhole(from_pixels);
  }
}

}  // namespace app_palette_view_test
