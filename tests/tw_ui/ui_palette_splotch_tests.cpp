// Palette splotches: the blob generator against a Python model of its LCG, blobs fixed per scheme
// with only the phase moving them, and the splotch box's size, key and draw data.
#include "tests/tw_ui/ui_frame_support.h"

#include "tw_ui/widgets/ui_palette_splotch.h"

#include <string>

namespace ui_palette_splotch_test {
using namespace ui_test;
#include "tests/fixtures/splotch/splotch_model.inc"

TEST(PaletteSplotch, GeneratorMatchesTheModel) {
  for (const SplotchModel &m : splotch_model) {
    f32 values[15];
    UI_SplotchGeneratorValues(m.scheme, values, 15);
    for (u32 i = 0; i < 15; i += 1) EXPECT_EQ(values[i], (f32)m.raw[i] / 65535.0f) << m.scheme << " " << i;
  }
}

TEST(PaletteSplotch, TheSameSchemeDrawsTheSameBlobsAndOnlyThePhaseMovesThem) {
  Rect2F32 rect = {10, 20, 74, 84};
  UI_SplotchBlob a[UI_SPLOTCH_BLOBS], b[UI_SPLOTCH_BLOBS], moved[UI_SPLOTCH_BLOBS], other[UI_SPLOTCH_BLOBS];
  UI_SplotchBlobs(a, 5, 0.25f, rect);
  UI_SplotchBlobs(b, 5, 0.25f, rect);
  UI_SplotchBlobs(moved, 5, 0.5f, rect);
  UI_SplotchBlobs(other, 6, 0.25f, rect);
  EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);
  u32 differing = 0;
  for (u32 i = 0; i < UI_SPLOTCH_BLOBS; i += 1) {
    EXPECT_EQ(memcmp(&a[i].color, &moved[i].color, sizeof(Vec4F32)), 0) << "colours stay";
    EXPECT_NE(a[i].centre.x, moved[i].centre.x) << "the phase moves blob " << i;
    differing += a[i].centre.x != other[i].centre.x;
    // Odd blobs take slot 7, even ones slot 2, with alpha scaled down.
    Vec4F32 slot = UI_PaletteSlotColor(5, i & 1 ? 7 : 2);
    EXPECT_EQ(a[i].color.x, slot.x);
    EXPECT_LT(a[i].color.w, slot.w + 1e-6f);
    EXPECT_GE(a[i].color.w, 0.55f * slot.w - 1e-6f);
    EXPECT_GT(a[i].radius, 0.2f * 64 * 0.9f);
  }
  EXPECT_GT(differing, 0u) << "another scheme, other places";
}

class PaletteSplotchBox : public UIFrameTest {};

TEST_F(PaletteSplotchBox, SizedKeyedAndCarryingItsData) {
  UI_Box *box = 0;
  for (int frame = 0; frame < 2; frame += 1) {
    Begin();
    box = UI_PaletteSplotchBox(3, 30, Str8Lit("##splotch_a"), 0.4f, 0.7f);
    End();
  }
  ASSERT_FALSE(UI_BoxIsNil(box));
  EXPECT_EQ(box->rect.x1 - box->rect.x0, 30);
  EXPECT_EQ(box->rect.y1 - box->rect.y0, 30);
  EXPECT_TRUE(box->flags & UI_BoxFlag_Clip);
  EXPECT_EQ(box->custom_draw, (UI_BoxCustomDrawFn *)UI_PaletteSplotchDraw);
  PaletteSplotch *data = (PaletteSplotch *)box->custom_draw_user;
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->scheme, 3u);
  EXPECT_EQ(data->phase, 0.4f);
  EXPECT_EQ(data->stir, 0.7f);
}

}  // namespace ui_palette_splotch_test

namespace ui_palette_grid_test {
using namespace ui_test;

class PaletteGrid : public UIFrameTest {
 protected:
  UI_AppearanceSettings settings = {};
  void SetUp() override {
    UIFrameTest::SetUp();
    settings.arena = ArenaAllocDefault();
    settings.chosen_name = UI_PaletteTable[0].display_name;
    settings.applied_name = settings.chosen_name;
    settings.trial_family = UI_PALETTE_FAMILY_NONE;
    settings.last_hovered_family = UI_PALETTE_FAMILY_NONE;
  }
  void TearDown() override {
    ArenaRelease(settings.arena);
    UIFrameTest::TearDown();
  }
  void Frame(void) {
    Begin();
    UI_StatusPaletteGrid(&settings);
    End();
  }
  // The cards in build order, row by row.
  UI_Box *Card(u32 k) {
    u32 seen = 0;
    for (UI_Box *b = area; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, area)) {
      if (!(b->flags & UI_BoxFlag_MouseClickable)) continue;
      if (seen++ == k) return b;
    }
    return &UI_NilBox;
  }
  Vec2F32 CentreOf(UI_Box *b) { return Vec2F32{(b->rect.x0 + b->rect.x1) / 2, (b->rect.y0 + b->rect.y1) / 2}; }
  std::string Applied(void) { return std::string((const char *)settings.applied_name.str, settings.applied_name.size); }
  std::string Name(u32 k) {
    Str8 n = UI_PaletteTable[2 * k].display_name;
    return std::string((const char *)n.str, n.size);
  }
};

TEST_F(PaletteGrid, HoveringPreviewsGapsKeepItLeavingRestoresAndAClickCommits) {
  Frame();
  Frame();
  for (u32 k : {3u, 7u, 12u}) {
    ASSERT_FALSE(UI_BoxIsNil(Card(k)));
    MoveTo(CentreOf(Card(k)));
    Frame();
    EXPECT_EQ(settings.trial_family, k);
    EXPECT_EQ(Applied(), Name(k));
  }
  // The gap between cards 12 and 13 keeps the preview.
  MoveTo(Vec2F32{(Card(12)->rect.x1 + Card(13)->rect.x0) / 2, CentreOf(Card(12)).y});
  Frame();
  EXPECT_EQ(Applied(), Name(12));
  // Outside the grid the committed palette comes back.
  MoveTo(Vec2F32{window_size.x - 2, window_size.y - 2});
  Frame();
  EXPECT_EQ(settings.trial_family, (u32)UI_PALETTE_FAMILY_NONE);
  EXPECT_EQ(Applied(), Name(0));
  // Clicking the selected card commits it again.
  PressAt(CentreOf(Card(0)));
  Frame();
  UI_Event release = {};
  release.kind = UI_EventKind_Release;
  release.key = OS_Key_LeftMouseButton;
  release.position = CentreOf(Card(0));
  Add(release);
  Frame();
  EXPECT_EQ(std::string((const char *)settings.chosen_name.str, settings.chosen_name.size), Name(0));
  // Clicking another card commits that one.
  PressAt(CentreOf(Card(5)));
  Frame();
  release.position = CentreOf(Card(5));
  Add(release);
  Frame();
  EXPECT_EQ(std::string((const char *)settings.chosen_name.str, settings.chosen_name.size), Name(5));
}

TEST_F(PaletteGrid, CardsAreCentredWhenTheGridIsWiderThanTheirContent) {
  Frame();
  Frame();
  UI_Box *grid = area->first;
  ASSERT_FALSE(UI_BoxIsNil(grid));
  f32 left = Card(0)->rect.x0 - grid->rect.x0, right = grid->rect.x1 - Card(3)->rect.x1;
  EXPECT_NEAR(left, right, 0.5f);
}

}  // namespace ui_palette_grid_test
