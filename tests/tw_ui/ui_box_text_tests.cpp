// Box text: the display string, the run's colour and extent, text positions, character hit
// tests, labels, columns and rows.
#include <string>

#include "ui_test_support.h"

using namespace ui_test;

class UIBoxText : public UITest {};

TEST_F(UIBoxText, DisplayStringHidesTheIdPart) {
  BeginFrame();
  struct Case {
    const char *string;
    UI_BoxFlags flags;
    const char *shown;
  } cases[] = {
      {"plain", 0, "plain"},
      {"name##id", 0, "name"},
      {"name###id", 0, "name"},
      {"name##id", UI_BoxFlag_DisplayWholeString, "name##id"},
      {"##only id", 0, ""},
  };
  for (Case c : cases) {
    UI_Box *box = UI_BoxFromString(UI_BoxFlag_DrawText | c.flags, Str8C(c.string));
    EXPECT_TRUE(Str8Match(UI_BoxDisplayString(box), Str8C(c.shown), 0)) << c.string;
    EXPECT_TRUE(Str8Match(box->string, Str8C(c.string), 0)) << c.string;
    EXPECT_TRUE(box->flags & UI_BoxFlag_HasTextRuns);
    // The run holds the shown part only: letters 16 px, spaces 8 px, '#' none.
    f32 width = 0;
    for (const char *p = c.shown; *p; p += 1) width += *p == ' ' ? 8 : *p == '#' ? 0 : 16;
    EXPECT_EQ(box->runs.width, width) << c.string;
    EXPECT_EQ(box->runs.count, 1u);
  }
  EndFrame();
}

TEST_F(UIBoxText, RunColourFallsBackToTheThemeText) {
  BeginFrame();
  UI_SetNextTextColor(Vec4F32{1, 0, 0, 0});
  UI_Box *transparent = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("a"));
  UI_SetNextTextColor(Vec4F32{1, 0, 0, 1});
  UI_Box *red = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("b"));
  EndFrame();
  Vec4F32 theme = UI_ColorFromTagString(Str8Lit("text"));
  EXPECT_EQ(transparent->runs.first->color.x, theme.x);
  EXPECT_EQ(transparent->runs.first->color.w, theme.w);
  EXPECT_EQ(red->runs.first->color.x, 1);
  EXPECT_EQ(red->runs.first->color.y, 0);
}

TEST_F(UIBoxText, BoxWithoutDrawTextKeepsItsExtent) {
  BeginFrame();
  UI_Box *box = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("abc###keep"));
  EndFrame();
  BeginFrame();
  box = UI_BoxFromString(0, Str8Lit("abcdef###keep"));
  UI_BoxSetDisplayString(box, Str8Lit("abcdef###keep"));
  EndFrame();
  EXPECT_EQ(box->runs.width, 48);  // the last text extent
  EXPECT_TRUE(Str8Match(box->string, Str8Lit("abcdef###keep"), 0));
}

TEST_F(UIBoxText, StyledPiecesLaidOutOneAfterAnother) {
  BeginFrame();
  DR_StyledString pieces[2] = {};
  pieces[0].text = Str8Lit(" ab");
  pieces[0].font = TestFontKey();
  pieces[0].size = 16;
  pieces[1].text = Str8Lit("cd ");
  pieces[1].font = TestFontKey();
  pieces[1].size = 32;
  pieces[0].next = &pieces[1];
  DR_StyledStringList list = {&pieces[0], &pieces[1], 2, 6};
  UI_Box *box = UI_BoxFromString(0, Str8Lit("###styled"));
  UI_BoxSetTextRuns(box, &list);
  EndFrame();
  EXPECT_TRUE(Str8Match(box->string, Str8Lit("abcd"), 0));  // joined and trimmed
  EXPECT_EQ(box->runs.count, 2u);
  EXPECT_EQ(box->runs.width, 40 + 80);
  EXPECT_EQ(box->runs.height, 32);
  EXPECT_NE(box->styled_strings.first->text.str, pieces[0].text.str);  // copied
}

TEST_F(UIBoxText, TextPositionByAlignment) {
  // Box 0..100 x 0..40; text "abc" 48 px wide; a + d = 16 with descent 3.2.
  struct Case {
    u32 align;
    u32 align_y;
    f32 width;
    f32 padding;
    Vec2F32 expected;
  } cases[] = {
      {0, 0, 100, 4, {4, 28}},   // left; centred line: floor(20 + 8)
      {1, 1, 100, 0, {26, 16}},  // centre; top: floor(0 + 16)
      {2, 2, 100, 5, {47, 40}},  // right: 100 - 48 - 5; bottom edge
      {1, 0, 20, 0, {0, 28}},    // centred text wider than its box starts at its left edge
      {2, 0, 20, 0, {0, 28}},
      {0, 3, 100, 0, {0, 308}},  // the root's centred baseline (same font): floor(300 + 8)
  };
  for (Case c : cases) {
    BeginFrame();
    UI_SetNextTextAlignment(c.align);
    UI_SetNextTextAlignmentY(c.align_y);
    UI_SetNextTextPadding(c.padding);
    UI_SetNextPrefWidth(Px(c.width));
    UI_SetNextPrefHeight(Px(40));
    UI_Box *box = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("abc###text"));
    EndFrame();
    Vec2F32 pos = UI_BoxTextPosition(box);
    EXPECT_EQ(pos.x, c.expected.x) << c.align << " " << c.align_y << " " << c.width;
    EXPECT_EQ(pos.y, c.expected.y) << c.align << " " << c.align_y;
  }
}

TEST_F(UIBoxText, CharacterIndexFromPointerX) {
  BeginFrame();
  UI_SetNextTextPadding(4);
  UI_Box *box = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("ab cd###field"));
  EndFrame();
  struct Case {
    f32 x;
    u64 index;
  } cases[] = {{-20, 0}, {4, 0}, {11, 0}, {13, 1}, {38, 2}, {43, 3}, {500, 5}};
  for (Case c : cases) EXPECT_EQ(UI_BoxCharIndexFromX(box, Vec2F32{c.x, 0}), c.index) << c.x;
}

TEST_F(UIBoxText, LabelsColumnsAndRows) {
  BeginFrame();
  UI_Signal a = UI_LabelF("%d items", 3);
  UI_Signal b = UI_LabelF("%d items", 3);
  EXPECT_NE(a.box, b.box);
  EXPECT_EQ(a.box->key, 0u);
  EXPECT_TRUE(Str8Match(UI_BoxDisplayString(a.box), Str8Lit("3 items"), 0));
  EXPECT_TRUE(a.box->flags & UI_BoxFlag_DrawText);

  // The root now has 3 children: the next unnamed column is keyed by that count.
  UI_LabelF("third");
  UI_Box *column = UI_Column(Str8Zero());
  EXPECT_EQ(column->key, UI_KeyFromString(ui->root->key, Str8Lit("###ui_col_3")));
  EXPECT_EQ(column->child_layout_axis, (u32)UI_Axis_Y);
  EXPECT_EQ(column->flags & UI_BoxFlag_LayoutOnly, UI_BoxFlag_LayoutOnly);
  EXPECT_EQ(column->child_count, 0u);
  EXPECT_EQ(UI_TopParent(), column);
  UI_PopParent();

  UI_PushFontSize(20);
  UI_Box *row = UI_Row(Str8Lit("size##row"));
  UI_Box *inside = UI_BoxFromString(0, Str8Lit("###inside"));
  UI_PopParent();
  UI_PopFontSize();
  EXPECT_EQ(row->child_layout_axis, (u32)UI_Axis_X);
  ASSERT_EQ(row->child_count, 3u);
  UI_Box *title = row->first;
  EXPECT_TRUE(Str8Match(UI_BoxDisplayString(title), Str8Lit("size"), 0));
  EXPECT_EQ(title->key, 0u);
  EXPECT_EQ(title->tag_set_key, UI_KeyFromString(0, Str8Lit("weak")));
  EXPECT_EQ(title->pref_size[0].kind, (u32)UI_SizeKind_TextContent);
  EXPECT_EQ(title->pref_size[0].value, 10);
  UI_Box *gap = title->next;
  EXPECT_TRUE(gap->flags & UI_BoxFlag_LayoutOnly);
  EXPECT_EQ(gap->pref_size[0].kind, (u32)UI_SizeKind_Pixels);
  EXPECT_EQ(gap->pref_size[0].value, 20);
  EXPECT_EQ(gap->next, inside);
  EXPECT_EQ(inside->pref_size[0].value, 250);  // the title's sizes were popped
  EXPECT_EQ(UI_TopTagKey(), 0u);
  EndFrame();
  EXPECT_EQ(title->fixed_size[0], 80 + 10);  // "size" at 20 px plus half the font size
  EXPECT_EQ(inside->rect.x0 - row->rect.x0, 90 + 20);
}

TEST_F(UIBoxText, LabelsShowOutsideTextWhole) {
  BeginFrame();
  const char *titles[] = {"A##B", "a###b", "##"};
  for (const char *title : titles) {
    UI_Signal label = UI_LabelF("Editing %S", Str8C(title));
    std::string expected = std::string("Editing ") + title;
    EXPECT_TRUE(Str8Match(UI_BoxDisplayString(label.box), Str8C(expected.c_str()), 0)) << title;
  }
  EndFrame();
}
