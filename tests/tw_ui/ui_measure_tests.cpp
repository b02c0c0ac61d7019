// Measurement helpers: percentiles, the scaled inner width and rectangle snapshots.
#include "ui_test_support.h"

using namespace ui_test;

TEST(UIMeasure, PercentileSortsACopyAndClampsP) {
  f32 samples[] = {3, 1, 2};
  struct Case {
    f32 p;
    f32 expected;
  } cases[] = {{0.5f, 2}, {-1, 1}, {7, 3}, {0, 1}, {1, 3}};
  for (Case c : cases) EXPECT_EQ(UI_Percentile(samples, 3, c.p), c.expected) << c.p;
  EXPECT_EQ(samples[0], 3);  // the caller's order stays
  f32 four[] = {40, 10, 30, 20};
  EXPECT_EQ(UI_Percentile(four, 4, 0.5f), 30);  // index 1.5 rounds up to 2
  EXPECT_EQ(UI_Percentile(four, 1, 0.9f), 40);
  EXPECT_EQ(UI_Percentile(four, 0, 0.5f), 0);
  EXPECT_EQ(UI_Percentile(0, 4, 0.5f), 0);
}

TEST(UIMeasure, InnerWidthScaledHasAFloor) {
  EXPECT_FLOAT_EQ(UI_InnerWidthScaled(20, 5), 32.f / 3.f * 2.725f);
  EXPECT_FLOAT_EQ(UI_InnerWidthScaled(40, 5), 30 * 2.725f);
}

class UIMeasureSnapshot : public UITest {};

TEST_F(UIMeasureSnapshot, NeedsBothBoxesLaidOutLastFrame) {
  BeginFrame();
  // The snapshot looks keys up unseeded, as the application's top-level boxes are keyed.
  UI_SetNextPrefWidth(Px(100));
  UI_BoxFromKey(0, UI_KeyFromString(0, Str8Lit("###first")));
  UI_SetNextPrefWidth(Px(50));
  UI_BoxFromKey(0, UI_KeyFromString(0, Str8Lit("###second")));
  EndFrame();

  UI_RectSnapshot snap = {};
  char text[] = "caller's";
  EXPECT_TRUE(UI_SnapshotRectsByKey(&snap, 0, Str8Lit("###first"), Str8Lit("###second"), 1, 2, Str8C(text)));
  EXPECT_EQ(snap.valid, 1u);
  EXPECT_EQ(snap.first.x1, 100);
  EXPECT_EQ(snap.second.x0, 100);
  EXPECT_EQ(snap.second.x1, 150);
  EXPECT_EQ(snap.text.str, (u8 *)text);  // no arena: the caller's bytes
  EXPECT_EQ(snap.message.x1, 0);

  Arena *arena = ArenaAllocDefault();
  EXPECT_TRUE(UI_SnapshotRectsByKey(&snap, arena, Str8Lit("###first"), Str8Lit("###second"), 1, 2, Str8C(text)));
  EXPECT_NE(snap.text.str, (u8 *)text);
  ArenaRelease(arena);

  // Built this frame but not laid out yet: an all-zero rectangle.
  BeginFrame();
  UI_BoxFromKey(0, UI_KeyFromString(0, Str8Lit("###fresh")));
  EXPECT_FALSE(UI_SnapshotRectsByKey(&snap, 0, Str8Lit("###first"), Str8Lit("###fresh"), 1, 2, Str8Zero()));
  EXPECT_EQ(snap.valid, 0u);
  EXPECT_FALSE(UI_SnapshotRectsByKey(&snap, 0, Str8Lit("###first"), Str8Lit("###never"), 1, 2, Str8Zero()));
  EXPECT_FALSE(UI_SnapshotRectsByKey(0, 0, Str8Lit("###first"), Str8Lit("###second"), 1, 2, Str8Zero()));
  EndFrame();
}
