// The palette strip and the image facts over whole UI frames in the test font, with a test
// application state: swatch lengths and orientation, the fade against the strip's background,
// the facts lines, and the fields that read the colour statistics.
#include "tests/tw_ui/ui_frame_support.h"

#include <string>
#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/palette/strip.h"
#include "apps/orlet/workspace/widgets/image_facts.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/widgets/field_widget.h"

namespace palette_strip_test {
using namespace ui_test;

// All tests in the file share this one object, and SetUp zeroes it again before each of them.
static AppState test_state;
// Copies by length, so the Str8 needs no terminating zero and the result outlives the frame or
// arena that held the text.
static std::string AsText(Str8 s) { return std::string((const char *)s.str, s.size); }

// Fixture for tests that build whole frames: a test fills test_state, runs its UI code through
// Frame and then reads the finished boxes with Stack, Swatches or Texts.
class PaletteStrip : public UIFrameTest {
 protected:
  void SetUp() override {
    UIFrameTest::SetUp();
    MemoryZeroStruct(&test_state);
    // Must follow the zeroing, which would clear the area pointers again, and precede the writes
    // below, which go through document and palette.
    TestApp_AttachAreas(&test_state);
    test_state.document->has_image = 1;
    test_state.palette->count_override_auto = 1;
    test_state.palette->highlighted = -1;
    app_state = &test_state;
  }
  // Undoes SetUp in reverse order: the application pointer is cleared while the UI frame support
  // still exists.
  void TearDown() override {
    app_state = 0;
    UIFrameTest::TearDown();
  }
  // Runs body between Begin and End. Boxes can only be built inside body; tests look at them after
  // Frame returns.
  template <class F>
  void Frame(F body) {
    Begin();
    body();
    End();
  }
  // Sets the count and the colours together. Entries beyond the new count keep their old values,
  // and the caller must pass no more colours than marker_colors can hold.
  void SetColours(std::vector<Vec4F32> colours) {
    test_state.palette->marker_count = colours.size();
    for (size_t i = 0; i < colours.size(); i += 1) test_state.palette->marker_colors[i] = colours[i];
  }
  // The strip's first child is the container that holds the swatches and carries their layout
  // axis. It is looked up by key on each call, so it belongs to the latest frame that built a
  // strip.
  UI_Box *Stack(void) { return UI_BoxFromKeyLookup(App_PaletteStripKey())->first; }
  // Lists the swatches in sibling order, which is palette order. The pointers describe the frame
  // just built, so tests fetch the list again after another Frame.
  std::vector<UI_Box *> Swatches(void) {
    std::vector<UI_Box *> out;
    for (UI_Box *b = Stack()->first; !UI_BoxIsNil(b); b = b->next) out.push_back(b);
    return out;
  }
  // Walks the tree under root in pre-order and keeps only boxes that draw text, so containers and
  // spacers add nothing and the strings come out in the order the lines were built.
  std::vector<std::string> Texts(UI_Box *root) {
    std::vector<std::string> out;
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      if (b->flags & UI_BoxFlag_DrawText) out.push_back(AsText(UI_BoxDisplayString(b)));
    }
    return out;
  }
};

TEST_F(PaletteStrip, SwatchesShareTheLongSideTheLastTakingTheRest) {
  // A square such as 50 x 50 runs across. Sides of 0 are raised to 1, and both 0 x 0 and 7 x 1 are
  // expected to run down, the latter with length 1 and thickness 7.
  struct Case {
    f32 w, h;
    u64 count;
    b32 horizontal;
    f32 length, thickness;
  } cases[] = {
      {100, 20, 3, 1, 100, 20},  {20, 200, 3, 0, 200, 20}, {50, 50, 2, 1, 50, 50},
      {300, 24, 0, 1, 300, 24},  {0, 0, 4, 0, 1, 1},       {7, 1, 64, 0, 1, 7},
  };
  for (const Case &c : cases) {
    AppStripLayout layout = App_PaletteStripLayout(c.w, c.h, c.count);
    EXPECT_EQ(layout.horizontal, c.horizontal) << c.w << "x" << c.h;
    EXPECT_EQ(layout.length, c.length) << c.w << "x" << c.h;
    EXPECT_EQ(layout.thickness, c.thickness) << c.w << "x" << c.h;
    // An assertion that stops the test, because the loop below indexes lengths up to this count.
    ASSERT_EQ(layout.count, (u32)c.count);
    f32 sum = 0;
    for (u32 i = 0; i < layout.count; i += 1) sum += layout.lengths[i];
    // With no swatches the sum is 0 while the length is still the full side, 300 in the table, so
    // the two are not compared.
    if (c.count) {
      EXPECT_FLOAT_EQ(sum, c.length);
    }
  }
  // Two swatches get 33.33 and the last gets 100 - 66.67, so any rounding error lands in the last
  // one and the lengths still fill the side.
  AppStripLayout three = App_PaletteStripLayout(100, 20, 3);
  EXPECT_FLOAT_EQ(three.lengths[0], 100.f / 3);
  EXPECT_FLOAT_EQ(three.lengths[1], 100.f / 3);
  EXPECT_FLOAT_EQ(three.lengths[2], 100 - 2 * (100.f / 3));
}

TEST_F(PaletteStrip, FadeMixesThePaletteWithTheStripBackground) {
  Vec4F32 colour = {1, 0.5f, 0, 1}, background = {0.2f, 0.2f, 0.4f, 1};
  // Fades outside 0 to 1 are clamped, so -3 acts as 0 and 7 as 1. At 0.5 each channel is the
  // average: (1 + 0.2) / 2 = 0.6, (0.5 + 0.2) / 2 = 0.35 and (0 + 0.4) / 2 = 0.2.
  struct Case {
    f32 fade;
    Vec4F32 want;
  } cases[] = {{0, background}, {-3, background}, {1, colour}, {7, colour}, {0.5f, {0.6f, 0.35f, 0.2f, 1}}};
  for (const Case &c : cases) {
    Vec4F32 got = App_SwatchColor(colour, background, c.fade);
    EXPECT_FLOAT_EQ(got.x, c.want.x) << c.fade;
    EXPECT_FLOAT_EQ(got.y, c.want.y) << c.fade;
    EXPECT_FLOAT_EQ(got.z, c.want.z) << c.fade;
    EXPECT_FLOAT_EQ(got.w, c.want.w) << c.fade;
  }
}

TEST_F(PaletteStrip, StripBoxesFollowThePaletteAndThePane) {
  // No palette: the bordered background and no swatch.
  Frame([] { App_PaletteStrip(100, 20); });
  UI_Box *strip = UI_BoxFromKeyLookup(App_PaletteStripKey());
  ASSERT_FALSE(UI_BoxIsNil(strip));
  EXPECT_TRUE(strip->flags & UI_BoxFlag_DrawBackground);
  EXPECT_TRUE(strip->flags & UI_BoxFlag_DrawBorder);
  EXPECT_TRUE(strip->flags & UI_BoxFlag_MouseClickable);
  EXPECT_TRUE(Swatches().empty());

  // Three colours at fade 0 show the background colour; at fade 1 the colours.
  Vec4F32 background = {};
  SetColours({{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}});
  Frame([&] {
    // Read in the same frame as the strip is built, so both resolve the tag under the same theme.
    background = UI_ColorFromTagString(Str8Lit("background"));
    App_PaletteStrip(100, 20);
  });
  std::vector<UI_Box *> swatches = Swatches();
  ASSERT_EQ(swatches.size(), 3u);
  // Compared byte for byte: at fade 0 nothing of the palette colour may remain, not even a
  // rounding error.
  for (UI_Box *s : swatches) EXPECT_EQ(memcmp(&s->background_color, &background, sizeof(background)), 0);
  EXPECT_FLOAT_EQ(swatches[0]->pref_size[UI_Axis_X].value, 100.f / 3);
  EXPECT_FLOAT_EQ(swatches[2]->pref_size[UI_Axis_X].value, 100 - 2 * (100.f / 3));
  EXPECT_FLOAT_EQ(swatches[1]->pref_size[UI_Axis_Y].value, 20);
  test_state.palette->palette_opacity = 1;
  Frame([] { App_PaletteStrip(100, 20); });
  swatches = Swatches();
  ASSERT_EQ(swatches.size(), 3u);
  // The middle swatch is pure green only if no background is mixed in, which also shows that
  // sibling order follows palette order.
  EXPECT_EQ(swatches[1]->background_color.y, 1.0f);
  EXPECT_EQ(swatches[1]->background_color.x, 0.0f);
  EXPECT_EQ(Stack()->child_layout_axis, (u32)UI_Axis_X);

  // Sized by its pane: a tall narrow pane stacks the swatches down, a square one across.
  for (f32 w : {30.f, 200.f}) {
    // Passing 0 x 0 makes the strip take its size from the pane. The pane's size is worked out by
    // the first frame's layout, so the second frame is the one that can use it.
    for (u32 i = 0; i < 2; i += 1) {
      Frame([&] {
        // These sizes apply to the next box made, so they must come directly before the pane.
        UI_SetNextPrefWidth(Px(w));
        UI_SetNextPrefHeight(Px(200));
        UI_PushParent(UI_BoxFromString(0, Str8Lit("###pane")));
        App_PaletteStrip(0, 0);
        UI_PopParent();
      });
    }
    EXPECT_EQ(Stack()->child_layout_axis, (u32)(w < 200 ? UI_Axis_Y : UI_Axis_X)) << w;
    swatches = Swatches();
    ASSERT_EQ(swatches.size(), 3u);
    // Both panes have a long side of 200, so the first of three swatches is 66.67 long on either
    // axis.
    EXPECT_FLOAT_EQ(swatches[0]->pref_size[w < 200 ? UI_Axis_Y : UI_Axis_X].value, 200.f / 3) << w;
  }
}

TEST_F(PaletteStrip, FactsShowSizeFileSizeResolutionAndColourStatistics) {
  test_state.document->image_width = 640;
  test_state.document->image_height = 480;
  test_state.document->channels = 4;
  test_state.palette->palette_stats.meanL = 0.6187f;
  test_state.palette->palette_stats.meanChroma = 0.1234f;
  test_state.palette->palette_stats.lightnessBias = -0.25f;
  test_state.palette->palette_stats.chromaBias = 0.5f;
  test_state.palette->image_stats.relativeColorfulness = 1;
  // File sizes are divided by 1000 and cut off, not rounded: 1999 gives 1 and 999 gives 0. Larger
  // sizes stay in KB, so 2000000 shows as 2000.
  struct Case {
    u64 file_size;
    const char *shown;
  } cases[] = {{1999, "1 KB"}, {999, "0 KB"}, {2000000, "2000 KB"}};
  for (const Case &c : cases) {
    test_state.document->file_size = c.file_size;
    UI_Box *facts = 0;
    for (u32 i = 0; i < 2; i += 1) {
      Frame([&] {
        UI_SetNextPrefWidth(Px(300));
        UI_SetNextPrefHeight(Px(400));
        // Assigned again in each frame, so Texts below reads the pane of the second one.
        facts = UI_BoxFromString(0, Str8Lit("###pane"));
        UI_PushParent(facts);
        App_ImageFacts(96);
        UI_PopParent();
      });
    }
    // The whole list is compared, so order, headings and rounding all count: 0.6187 becomes 61.9%
    // and 0.1234 becomes 0.123.
    std::vector<std::string> want = {"Image",
                                     "640 x 480",
                                     "4 channels",
                                     c.shown,
                                     "96.00 dpi",
                                     "Color",
                                     "avg lightness 61.9%",
                                     "avg chroma 0.123",
                                     "colorfulness 1.000",
                                     "light/dark bias -0.250",
                                     "saturation bias 0.500"};
    EXPECT_EQ(Texts(facts), want) << c.file_size;
  }
}

TEST_F(PaletteStrip, FieldsReadTheColourStatisticsFrameCountAndExif) {
  test_state.document->frame_count = 3;
  test_state.palette->palette_stats.meanL = 0.5f;
  test_state.palette->palette_stats.meanChroma = 0.0456f;
  test_state.palette->image_stats.relativeColorfulness = 0.456f;
  // The document stores the address of this local, so it has to stay alive until the fields have
  // been formatted.
  ImageMetadata exif = {};
  exif.valid = 1;
  exif.make = Str8Lit("Kettle");
  test_state.document->metadata = &exif;
  // Gathered only after the state is filled in, then passed to each Field_FormatValue call.
  FieldImageFacts facts = App_ImageColorFacts();
  Arena *arena = ArenaAllocDefault();
  struct Case {
    const char *id, *shown;
  } cases[] = {{"frame_count", "3"},       {"avg_lightness", "50.0%"}, {"avg_chroma", "0.046"},
               {"colorfulness", "0.456"}, {"exif_make", "Kettle"}};
  for (const Case &c : cases) {
    FieldValue v = Field_FormatValue(Str8C(c.id), arena, 96, &facts);
    // Compared before the arena is released, since the formatted text may live in it.
    EXPECT_EQ(AsText(v.text), c.shown) << c.id;
    EXPECT_TRUE(v.valid) << c.id;
  }
  ArenaRelease(arena);
}

}  // namespace palette_strip_test
