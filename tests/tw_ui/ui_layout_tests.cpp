// Layout: shrinking by strictness, overflow, fill children, percentages past ChildrenSum parents,
// text lines, floating children, scroll offsets, Null sizes and position deltas.
#include <math.h>

#include "ui_test_support.h"

using namespace ui_test;

class UILayout : public UITest {
 protected:
  // A container at the root's origin laying its children out along the axis.
  UI_Box *Container(const char *key, u32 axis, UI_Size width, UI_Size height, UI_BoxFlags flags = 0) {
    UI_SetNextChildLayoutAxis(axis);
    UI_SetNextPrefWidth(width);
    UI_SetNextPrefHeight(height);
    return UI_BoxFromString(flags, Str8C(key));
  }
  UI_Box *Child(const char *key, UI_Size width, UI_Size height) {
    UI_SetNextPrefWidth(width);
    UI_SetNextPrefHeight(height);
    return UI_BoxFromString(0, Str8C(key));
  }
};

TEST_F(UILayout, ColumnShrinksByStrictnessUnlessItMayOverflow) {
  struct Case {
    UI_BoxFlags flags;
    f32 expected[3];
    f32 content;
  } cases[] = {
      // violation 100, give 50 + 0 + 100: two thirds of each child's give.
      {0, {100 - 50 * 2.f / 3.f, 100, 100 - 100 * 2.f / 3.f}, 200},
      {UI_BoxFlag_AllowOverflowY, {100, 100, 100}, 300},
  };
  f32 strictness[] = {0.5f, 1, 0};
  for (Case c : cases) {
    BeginFrame();
    UI_Box *column = Container("###column", UI_Axis_Y, Px(50), Px(200), c.flags);
    UI_PushParent(column);
    UI_Box *children[3];
    for (u32 i = 0; i < 3; i += 1) children[i] = Child(i == 0 ? "###a" : i == 1 ? "###b" : "###c", Px(50), Px(100, strictness[i]));
    UI_PopParent();
    EndFrame();
    f32 y = 0;
    for (u32 i = 0; i < 3; i += 1) {
      EXPECT_NEAR(children[i]->fixed_size[UI_Axis_Y], c.expected[i], 1e-3f) << i;
      EXPECT_EQ(children[i]->rect.y0, floorf(y)) << i;  // whole pixels
      y += children[i]->fixed_size[UI_Axis_Y];
      EXPECT_EQ(children[i]->rect.y1, floorf(y)) << i;
    }
    EXPECT_NEAR(column->content_size[UI_Axis_Y], c.content, 1e-3f);
  }
}

TEST_F(UILayout, FillChildrenShareWhatOthersLeave) {
  struct Case {
    u32 fill_count;
    f32 value;
    f32 expected;
  } cases[] = {{1, 1, 380}, {2, 0.5f, 190}, {2, 1, 380}};
  for (Case c : cases) {
    for (u32 frame = 0; frame < 2; frame += 1) {  // the same sizes every frame
      BeginFrame();
      UI_Box *row = Container("###row", UI_Axis_X, Px(500), Px(40));
      UI_PushParent(row);
      Child("###fixed", Px(120), Px(40));
      UI_Box *fills[2] = {};
      for (u32 i = 0; i < c.fill_count; i += 1) {
        fills[i] = Child(i ? "###fill_b" : "###fill_a", UI_Size{UI_SizeKind_ParentFill, c.value, 0}, Px(40));
      }
      UI_PopParent();
      EndFrame();
      for (u32 i = 0; i < c.fill_count; i += 1) {
        EXPECT_FLOAT_EQ(fills[i]->fixed_size[UI_Axis_X], c.expected) << c.fill_count << " " << c.value << " " << frame;
      }
      EXPECT_EQ(fills[0]->rect.x0, 120);
    }
  }
}

TEST_F(UILayout, FillAcrossTakesItsPartOfTheParent) {
  BeginFrame();
  UI_Box *row = Container("###row", UI_Axis_X, Px(500), Px(40));
  UI_PushParent(row);
  UI_Box *fill = Child("###fill", Px(10), UI_Size{UI_SizeKind_ParentFill, 0.5f, 0});
  UI_PopParent();
  EndFrame();
  EXPECT_EQ(fill->fixed_size[UI_Axis_Y], 20);
}

TEST_F(UILayout, PercentSkipsChildrenSumParents) {
  BeginFrame();
  UI_Box *outer = Container("###outer", UI_Axis_X, Px(400), Px(40));
  UI_PushParent(outer);
  UI_Box *middle = Container("###middle", UI_Axis_X, UI_Size{UI_SizeKind_ChildrenSum, 0, 1}, Px(40));
  UI_PushParent(middle);
  UI_Box *half = Child("###half", UI_Size{UI_SizeKind_ParentPercent, 0.5f, 1}, Px(40));
  UI_PopParent();
  UI_PopParent();
  // Under the root, whose size is fixed, a percentage finds the window.
  UI_Box *quarter = Child("###quarter", UI_Size{UI_SizeKind_ParentPercent, 0.25f, 1}, Px(40));
  EndFrame();
  EXPECT_EQ(half->fixed_size[UI_Axis_X], 200);
  EXPECT_EQ(middle->fixed_size[UI_Axis_X], 200);
  EXPECT_EQ(quarter->fixed_size[UI_Axis_X], 200);
}

TEST_F(UILayout, EmptyTextBoxIsOneLineHigh) {
  BeginFrame();
  UI_SetNextTextPadding(3.3f);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Box *empty = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("###empty"));
  UI_SetNextTextPadding(2);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 1, 1});
  UI_Box *text = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("ab c"));
  EndFrame();
  FNT_FontMetrics m = FNT_Metrics(TestFontKey(), 16);
  EXPECT_FLOAT_EQ(m.ascent + m.descent, 16);
  EXPECT_EQ(empty->fixed_size[UI_Axis_Y], ceilf(16 + 2 * 3.3f));
  EXPECT_EQ(empty->fixed_size[UI_Axis_X], ceilf(2 * 3.3f));  // no extent on x
  EXPECT_EQ(text->fixed_size[UI_Axis_X], 56 + 1 + 4);         // three letters, a space, value, padding
}

TEST_F(UILayout, FloatingChildrenAndScrollOffsets) {
  BeginFrame();
  UI_Box *column = Container("###column", UI_Axis_Y, Px(300), Px(300));
  UI_PushParent(column);
  UI_Box *first = Child("###first", Px(100), Px(50));
  UI_SetNextFixedX(40);
  UI_SetNextFixedY(70);
  UI_Box *floating = Child("###floating", Px(30), Px(500));
  UI_Box *second = Child("###second", Px(100), Px(50));
  UI_SetNextFlags(UI_BoxFlag_SkipScrollOffsetY);
  UI_Box *pinned = Child("###pinned", Px(100), Px(10));
  UI_PopParent();
  EndFrame();
  EXPECT_EQ(floating->rect.x0, 40);
  EXPECT_EQ(floating->rect.y0, 70);
  EXPECT_EQ(second->rect.y0, 50);  // the cursor did not move for the floating child
  EXPECT_EQ(column->content_size[UI_Axis_Y], 110);
  EXPECT_EQ(column->content_size[UI_Axis_X], 100);
  EXPECT_EQ(first->position_delta[UI_Axis_Y], 0);

  column->scroll_offset[UI_Axis_Y] = 37.6f;
  BeginFrame();
  column = Container("###column", UI_Axis_Y, Px(300), Px(300));
  UI_PushParent(column);
  Child("###first", Px(100), Px(50));
  UI_SetNextFixedX(40);
  UI_SetNextFixedY(70);
  Child("###floating", Px(30), Px(500));
  Child("###second", Px(100), Px(50));
  UI_SetNextFlags(UI_BoxFlag_SkipScrollOffsetY);
  Child("###pinned", Px(100), Px(10));
  UI_PopParent();
  EndFrame();
  EXPECT_EQ(second->rect.y0, 50 - 37);
  EXPECT_EQ(second->position_delta[UI_Axis_Y], -37);
  EXPECT_EQ(floating->rect.y0, 70 - 37);
  EXPECT_EQ(pinned->rect.y0, 100);
}

TEST_F(UILayout, NullSizeKeepsTheLastComputedSize) {
  BeginFrame();
  UI_Box *box = Child("###box", Px(120), Px(30));
  UI_Box *fresh_null = Child("###null", UI_Size{}, UI_Size{});
  EndFrame();
  EXPECT_EQ(fresh_null->fixed_size[UI_Axis_X], 0);
  EXPECT_EQ(box->position_delta[UI_Axis_X], 0);
  BeginFrame();
  UI_SetNextFixedX(33);
  UI_Box *reused = Child("###box", UI_Size{}, UI_Size{});
  EndFrame();
  EXPECT_EQ(reused, box);
  EXPECT_EQ(reused->fixed_size[UI_Axis_X], 120);
  EXPECT_EQ(reused->fixed_size[UI_Axis_Y], 30);
  EXPECT_EQ(reused->position_delta[UI_Axis_X], 33);
}

TEST_F(UILayout, ChildrenWiderThanAcrossParentShrinkToIt) {
  BeginFrame();
  UI_Box *column = Container("###column", UI_Axis_Y, Px(80), Px(300));
  UI_PushParent(column);
  UI_Box *wide = Child("###wide", Px(200), Px(20));
  UI_Box *narrow = Child("###narrow", Px(50), Px(20));
  UI_PopParent();
  EndFrame();
  EXPECT_EQ(wide->fixed_size[UI_Axis_X], 80);
  EXPECT_EQ(narrow->fixed_size[UI_Axis_X], 50);
}
