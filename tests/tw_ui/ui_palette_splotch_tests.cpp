// Palette splotches: the blob generator against a Python model of its LCG, blobs fixed per scheme
// with only the phase moving them, and the splotch box's size, key and draw data.
#include "tests/tw_ui/ui_frame_support.h"

#include "tw_ui/widgets/ui_palette_splotch.h"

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
