// Style stacks: defaults and empty pops, set-next for one box, set-next under a push, root
// values, the rectangle push, tag-set keys and the frame's reset.
#include "ui_test_support.h"

using namespace ui_test;

class UIStacks : public UITest {};

TEST_F(UIStacks, EmptyPopsGiveTheDefaults) {
  BeginFrame();
  UI_PopParent();  // the root
  UI_Size width = UI_PopPrefWidth();
  EXPECT_EQ(width.kind, (u32)UI_SizeKind_Pixels);
  EXPECT_EQ(width.value, 250);
  EXPECT_EQ(width.strictness, 1);
  EXPECT_EQ(UI_PopPrefHeight().value, 32);
  EXPECT_EQ(UI_PopParent(), &UI_NilBox);
  EXPECT_EQ(UI_PopFontSize(), 16);
  EXPECT_EQ(UI_PopTextRasterFlags(), 3u);
  u64 generation = ui->font_size_stack.generation;
  UI_PopFontSize();
  EXPECT_EQ(ui->font_size_stack.generation, generation);  // nothing popped, nothing counted
  EXPECT_EQ(UI_TopFillColor().x, 0.3f);
  EXPECT_EQ(UI_TopEventMask(), 0xFFFFFFFFu);
  UI_PushParent(ui->root);
  EndFrame();
}

TEST_F(UIStacks, SetNextLastsOneBox) {
  BeginFrame();
  UI_SetNextFontSize(20);
  UI_Box *a = UI_BoxFromString(0, Str8Lit("a"));
  UI_Box *b = UI_BoxFromString(0, Str8Lit("b"));
  EXPECT_EQ(a->font_size, 20);
  EXPECT_EQ(b->font_size, 16);

  // A push after a set-next keeps the set-next value under it until both are popped.
  UI_Size size_a = Px(11), size_b = Px(22);
  UI_SetNextPrefWidth(size_a);
  UI_PushPrefWidth(size_b);
  UI_Box *c = UI_BoxFromString(0, Str8Lit("c"));
  UI_Box *d = UI_BoxFromString(0, Str8Lit("d"));
  UI_PopPrefWidth();
  UI_Box *e = UI_BoxFromString(0, Str8Lit("e"));
  UI_Box *f = UI_BoxFromString(0, Str8Lit("f"));
  UI_PopPrefWidth();
  UI_Box *g = UI_BoxFromString(0, Str8Lit("g"));
  EXPECT_EQ(c->pref_size[0].value, 22);
  EXPECT_EQ(d->pref_size[0].value, 22);
  EXPECT_EQ(e->pref_size[0].value, 11);
  EXPECT_EQ(f->pref_size[0].value, 11);
  EXPECT_EQ(g->pref_size[0].value, 250);

  // Two set-nexts before a box: the first stays pushed after it.
  UI_SetNextTextPadding(3);
  UI_SetNextTextPadding(4);
  UI_Box *h = UI_BoxFromString(0, Str8Lit("h"));
  UI_Box *i = UI_BoxFromString(0, Str8Lit("i"));
  EXPECT_EQ(h->text_padding, 4);
  EXPECT_EQ(i->text_padding, 3);
  EXPECT_EQ(UI_PopTextPadding(), 3);

  UI_SetNextCornerRadius(5);
  UI_Box *j = UI_BoxFromString(0, Str8Lit("j"));
  UI_Box *k = UI_BoxFromString(0, Str8Lit("k"));
  for (u32 n = 0; n < 4; n += 1) {
    EXPECT_EQ(j->corner_radii[n], 5);
    EXPECT_EQ(k->corner_radii[n], 0);
  }
  EndFrame();
}

TEST_F(UIStacks, RootValueIsTheFirstPushOfTheFrame) {
  BeginFrame();
  UI_SetNextFontSize(30);  // set-nexts leave the root value alone
  UI_BoxFromString(0, Str8Lit("a"));
  EXPECT_EQ(ui->font_size_stack.root_value, 16);
  EXPECT_EQ(UI_PushFontSize(12), 16);
  UI_PushFontSize(14);
  UI_PopFontSize();
  UI_PopFontSize();
  UI_PushFontSize(18);
  EXPECT_EQ(ui->font_size_stack.root_value, 18);
  UI_PopFontSize();
  EndFrame();
  BeginFrame();
  EXPECT_EQ(ui->font_size_stack.root_value, 16);
  EXPECT_EQ(ui->font_size_stack.free, nullptr);
  EndFrame();
}

TEST_F(UIStacks, PushRectPushesFourStacks) {
  BeginFrame();
  Rect2F32 previous = UI_PushRect(Rect2F32{10, 20, 5, 50});
  EXPECT_EQ(previous.x0, 0);
  EXPECT_EQ(previous.x1, 0);
  UI_Box *box = UI_BoxFromString(0, Str8Lit("box"));
  EXPECT_EQ(box->fixed_position[0], 10);
  EXPECT_EQ(box->fixed_position[1], 20);
  EXPECT_EQ(box->fixed_size[0], 0);  // x1 below x0
  EXPECT_EQ(box->fixed_size[1], 30);
  EXPECT_EQ(box->flags & (UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY | UI_BoxFlag_FixedWidth | UI_BoxFlag_FixedHeight),
            UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY | UI_BoxFlag_FixedWidth | UI_BoxFlag_FixedHeight);
  previous = UI_PushRect(Rect2F32{1, 2, 3, 4});
  EXPECT_EQ(previous.x0, 10);
  EXPECT_EQ(previous.y1, 50);
  EXPECT_EQ(previous.x1, 10);
  for (u32 n = 0; n < 2; n += 1) {
    UI_PopFixedX();
    UI_PopFixedY();
    UI_PopFixedWidth();
    UI_PopFixedHeight();
  }
  EndFrame();
}

TEST_F(UIStacks, TagSetKeys) {
  BeginFrame();
  UI_Box *untagged = UI_BoxFromString(0, Str8Lit("u"));
  EXPECT_EQ(untagged->tag_set_key, 0u);
  UI_PushTags(Str8Lit("weak"));
  UI_PushTagsF("%s background", "accent");
  u64 weak_key = UI_KeyFromString(0, Str8Lit("weak"));
  u64 inner_key = UI_KeyFromString(weak_key, Str8Lit("accent background"));
  UI_Box *tagged = UI_BoxFromString(0, Str8Lit("t"));
  EXPECT_EQ(tagged->tag_set_key, inner_key);
  UI_TagKeyEntry *entry = UI_TagKeyEntryFromKey(inner_key);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->phrase_count, 2u);
  EXPECT_TRUE(Str8Match(entry->phrases[0], Str8Lit("accent background"), 0));  // innermost first
  EXPECT_TRUE(Str8Match(entry->phrases[1], Str8Lit("weak"), 0));

  UI_PushTags(Str8Lit("."));
  UI_Box *reset = UI_BoxFromString(0, Str8Lit("r"));
  EXPECT_EQ(reset->tag_set_key, 0u);
  UI_PushTags(Str8Lit("strong"));
  u64 strong_key = UI_KeyFromString(0, Str8Lit("strong"));
  EXPECT_EQ(UI_TopTagKey(), strong_key);
  ASSERT_NE(UI_TagKeyEntryFromKey(strong_key), nullptr);
  EXPECT_EQ(UI_TagKeyEntryFromKey(strong_key)->phrase_count, 1u);  // stops at the reset
  EXPECT_TRUE(Str8Match(UI_PopTags(), Str8Lit("strong"), 0));
  UI_PopTags();
  EXPECT_EQ(UI_TopTagKey(), inner_key);
  UI_PopTags();
  UI_PopTags();
  EXPECT_EQ(UI_TopTagKey(), 0u);

  // The same phrase under the same key again enters the table once.
  UI_PushTags(Str8Lit("weak"));
  UI_PopTags();
  u64 entries = 0;
  for (u64 s = 0; s < ui->tag_key_slot_count; s += 1) {
    for (UI_TagKeyEntry *e = ui->tag_key_slots[s].first; e; e = e->next) entries += e->key == weak_key;
  }
  EXPECT_EQ(entries, 1u);
  EndFrame();
}

TEST_F(UIStacks, TooltipTextForTheNextButton) {
  BeginFrame();
  UI_SetNextTooltip(Str8Zero());
  EXPECT_EQ(ui->next_tooltip_set, 0u);
  char text[] = "Opens a file";
  UI_SetNextTooltip(Str8C(text));
  text[0] = 'X';
  EXPECT_EQ(ui->next_tooltip_set, 1u);
  EXPECT_TRUE(Str8Match(ui->next_tooltip, Str8Lit("Opens a file"), 0));
  EndFrame();
  UI_StateSelect(0);
  UI_SetNextTooltip(Str8Lit("no state"));  // nothing happens without a state
  UI_StateSelect(ui);
}
