// Keys and boxes: the "##"/"###" rules, persistent records by key, a key built twice, sizes and
// flags taken when a box is built, theme colours, focus flags, clipping, shifting, re-parenting.
#include "ui_test_support.h"

#include "tw_base/checksum.h"

using namespace ui_test;

TEST(UIKeys, IdPartAfterTripleHashNamesTheBox) {
  EXPECT_EQ(UI_KeyFromString(0, Str8Zero()), 0u);
  EXPECT_EQ(UI_KeyFromString(77, Str8Lit("")), 0u);
  // Too short for "###": hashed whole.
  EXPECT_EQ(UI_KeyFromString(5, Str8Lit("##")), HashXXH3_64("##", 2, 5));
  EXPECT_EQ(UI_KeyFromString(5, Str8Lit("Open###open")), HashXXH3_64("###open", 7, 5));
  EXPECT_EQ(UI_KeyFromString(0, Str8Lit("Open###id")), UI_KeyFromString(0, Str8Lit("Close###id")));
  EXPECT_NE(UI_KeyFromString(0, Str8Lit("Open##1")), UI_KeyFromString(0, Str8Lit("Open##2")));
  EXPECT_NE(UI_KeyFromString(1, Str8Lit("Open")), UI_KeyFromString(2, Str8Lit("Open")));
  EXPECT_EQ(UI_KeyFromStringF(3, "row %d###r", 7), UI_KeyFromString(3, Str8Lit("###r")));
}

class UIBox : public UITest {};

TEST_F(UIBox, LabelsMapToBoxesByTheirIdPart) {
  BeginFrame();
  UI_Box *a = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("Save###file_action"));
  UI_Box *b = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("Name##1"));
  UI_Box *c = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("Name##2"));
  EndFrame();
  EXPECT_NE(b, c);
  EXPECT_NE(b->key, 0u);
  EXPECT_NE(c->key, 0u);
  // Keys are seeded by the nearest keyed ancestor.
  EXPECT_EQ(a->key, UI_KeyFromString(ui->root->key, Str8Lit("###file_action")));

  BeginFrame();
  UI_Box *a2 = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("Save as###file_action"));
  EndFrame();
  EXPECT_EQ(a2, a);
  EXPECT_EQ(a2->created_frame, 1u);
  EXPECT_EQ(a2->touched_frame, 2u);
  EXPECT_TRUE(Str8Match(UI_BoxDisplayString(a2), Str8Lit("Save as"), 0));
}

TEST_F(UIBox, KeyBuiltTwiceInAFrameGivesAKeylessSecondBox) {
  BeginFrame();
  UI_Key key = UI_KeyFromString(0, Str8Lit("twice"));
  UI_Box *first = UI_BoxFromKey(0, key);
  ui->frame_requested = 0;
  UI_Box *second = UI_BoxFromKey(0, key);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->key, key);
  EXPECT_EQ(second->key, 0u);
  EXPECT_EQ(UI_BoxFromKeyLookup(key), first);
  EXPECT_EQ(ui->frame_requested, 0u);  // a keyless box asks for no further frame
  EXPECT_EQ(ui->root->child_count, 2u);
  EXPECT_EQ(UI_BoxFromKeyLookup(0), &UI_NilBox);
  EXPECT_EQ(UI_BoxFromKeyLookup(12345), &UI_NilBox);
  EndFrame();
}

TEST_F(UIBox, NewKeyedBoxRequestsAFrameAndReusedOneKeepsItsRecord) {
  BeginFrame();
  ui->frame_requested = 0;
  UI_Box *box = UI_BoxFromString(UI_BoxFlag_Disabled, Str8Lit("###kept"));
  EXPECT_EQ(ui->frame_requested, 1u);
  EXPECT_EQ(box->disabled_t, 1.f);
  EXPECT_EQ(box->disabled_since_frame, 1u);
  box->scroll_offset[1] = 12;
  EndFrame();

  BeginFrame();
  ui->frame_requested = 0;
  UI_Box *again = UI_BoxFromString(0, Str8Lit("###kept"));
  EndFrame();
  BeginFrame();
  UI_BoxFromString(UI_BoxFlag_Disabled, Str8Lit("###kept"));
  EndFrame();
  EXPECT_EQ(again, box);
  EXPECT_EQ(ui->frame_requested, 0u);
  EXPECT_EQ(box->scroll_offset[1], 12);
  EXPECT_EQ(box->disabled_since_frame, 3u);  // disabled again after a frame without the flag
  EXPECT_EQ(ui->boxes_built, 2u);             // the root and the box
}

TEST_F(UIBox, SizesAndFlagsFromTheStacks) {
  BeginFrame();
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Box *text = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("hello"));
  for (u32 axis = 0; axis < 2; axis += 1) {
    EXPECT_EQ(text->pref_size[axis].kind, (u32)UI_SizeKind_TextContent);
    EXPECT_EQ(text->pref_size[axis].value, 0);
    EXPECT_EQ(text->pref_size[axis].strictness, 1);
  }

  UI_SetNextFixedWidth(50);
  UI_Box *fixed = UI_BoxFromString(0, Str8Lit("fixed"));
  EXPECT_TRUE(fixed->flags & UI_BoxFlag_FixedWidth);
  EXPECT_FALSE(fixed->flags & UI_BoxFlag_FixedHeight);
  EXPECT_EQ(fixed->pref_size[UI_Axis_X].kind, (u32)UI_SizeKind_Null);
  EXPECT_EQ(fixed->fixed_size[UI_Axis_X], 50);
  EXPECT_EQ(fixed->pref_size[UI_Axis_Y].kind, (u32)UI_SizeKind_Pixels);
  EXPECT_EQ(fixed->pref_size[UI_Axis_Y].value, 32);

  UI_SetNextFixedX(7);
  UI_Box *floating = UI_BoxFromString(0, Str8Lit("floating"));
  EXPECT_TRUE(floating->flags & UI_BoxFlag_FloatingX);
  EXPECT_FALSE(floating->flags & UI_BoxFlag_FloatingY);
  EXPECT_EQ(floating->fixed_position[UI_Axis_X], 7);

  // Flags stack OR-ed in; the next-box drag mask is taken once.
  UI_PushFlags(UI_BoxFlag_Clip);
  ui->next_accepted_drag_kinds = 0x6;
  ui->next_accepted_drag_kinds_set = 1;
  UI_Box *site = UI_BoxFromString(UI_BoxFlag_DropSite, Str8Lit("site"));
  UI_Box *plain = UI_BoxFromString(0, Str8Lit("plain"));
  UI_PopFlags();
  EXPECT_EQ(site->flags & (UI_BoxFlag_Clip | UI_BoxFlag_DropSite), UI_BoxFlag_Clip | UI_BoxFlag_DropSite);
  EXPECT_EQ(site->accepted_drag_kinds, 0x6u);
  EXPECT_EQ(plain->accepted_drag_kinds, 0u);
  EXPECT_TRUE(plain->flags & UI_BoxFlag_Clip);
  EndFrame();
}

TEST_F(UIBox, ColoursFromTheStacksElseTheTheme) {
  BeginFrame();
  Vec4F32 red = {1, 0, 0, 1};
  UI_Box *themed = UI_BoxFromString(UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_DrawText, Str8Lit("a"));
  UI_SetNextBackgroundColor(red);
  UI_SetNextBorderColor(red);
  UI_Box *pushed = UI_BoxFromString(UI_BoxFlag_DrawBackground | (1ull << 33), Str8Lit("b"));
  UI_Box *none = UI_BoxFromString(0, Str8Lit("c"));
  EndFrame();
  Vec4F32 theme_bg = UI_ColorFromTagString(Str8Lit("background"));
  Vec4F32 theme_text = UI_ColorFromTagString(Str8Lit("text"));
  EXPECT_GT(theme_bg.w, 0);
  EXPECT_EQ(themed->background_color.x, theme_bg.x);
  EXPECT_EQ(themed->text_color.z, theme_text.z);
  EXPECT_EQ(themed->border_color.w, UI_ColorFromTagString(Str8Lit("border")).w);
  EXPECT_EQ(pushed->background_color.x, 1);
  EXPECT_EQ(pushed->border_color.x, 1);  // a single side border takes a border colour too
  EXPECT_EQ(none->background_color.w, 0);
}

TEST_F(UIBox, FocusKeysOfAScopeMarkTheBox) {
  BeginFrame();
  UI_Box *scope = UI_BoxFromString(UI_BoxFlag_FocusScope, Str8Lit("###scope"));
  EndFrame();
  scope->focus_active_key = UI_KeyFromString(scope->key, Str8Lit("###edit"));
  scope->focus_hot_key = UI_KeyFromString(scope->key, Str8Lit("###button"));

  BeginFrame();
  scope = UI_BoxFromString(UI_BoxFlag_FocusScope, Str8Lit("###scope"));
  UI_PushParent(scope);
  UI_Box *edit = UI_BoxFromString(0, Str8Lit("###edit"));
  UI_Box *button = UI_BoxFromString(0, Str8Lit("###button"));
  UI_Box *other = UI_BoxFromString(0, Str8Lit("###other"));
  UI_PushFocusHot(UI_Focus_Off);
  UI_Box *muted = UI_BoxFromString(0, Str8Lit("###button"));  // a keyless duplicate: no focus look-up
  UI_PopFocusHot();
  UI_PopParent();
  EndFrame();
  EXPECT_EQ(edit->flags & (UI_BoxFlag_FocusActive | UI_BoxFlag_FocusHot), UI_BoxFlag_FocusActive | UI_BoxFlag_FocusHot);
  EXPECT_FALSE(edit->flags & (UI_BoxFlag_FocusActiveDisabled | UI_BoxFlag_FocusHotDisabled));
  EXPECT_EQ(button->flags & (UI_BoxFlag_FocusActive | UI_BoxFlag_FocusHot), UI_BoxFlag_FocusHot);
  EXPECT_FALSE(other->flags & (UI_BoxFlag_FocusActive | UI_BoxFlag_FocusHot));
  EXPECT_FALSE(muted->flags & UI_BoxFlag_FocusHot);
  // The scope became the keyboard focus scope; set-nexts of the focus were popped.
  EXPECT_EQ(ui->focus_scope_key, scope->key);
  EXPECT_EQ(ui->focus_hot_stack.top, &ui->focus_hot_nil);

  // An "off" pushed above the scope disables it and the focus of its boxes.
  BeginFrame();
  UI_PushFocusHot(UI_Focus_Off);
  scope = UI_BoxFromString(UI_BoxFlag_FocusScope, Str8Lit("###scope"));
  UI_PushParent(scope);
  UI_Box *hot_off = UI_BoxFromString(0, Str8Lit("###button"));
  UI_PopParent();
  UI_PopFocusHot();
  UI_PushFocusHot(UI_Focus_Off);
  UI_PushFocusHot(UI_Focus_Barrier);
  UI_Box *behind_barrier = UI_BoxFromString(UI_BoxFlag_FocusScope, Str8Lit("###scope2"));
  UI_PopFocusHot();
  UI_PopFocusHot();
  EndFrame();
  EXPECT_TRUE(scope->flags & UI_BoxFlag_FocusHotDisabled);
  EXPECT_FALSE(hot_off->flags & UI_BoxFlag_FocusHot);  // a disabled scope names no focus-hot box
  EXPECT_FALSE(behind_barrier->flags & UI_BoxFlag_FocusHotDisabled);
}

TEST_F(UIBox, ClipRectShiftAndReparent) {
  BeginFrame();
  UI_SetNextPrefWidth(Px(100));
  UI_SetNextPrefHeight(Px(100));
  UI_Box *clip = UI_BoxFromString(UI_BoxFlag_Clip, Str8Lit("###clip"));
  UI_PushParent(clip);
  UI_SetNextFixedX(150);  // entirely to the right of the clipping box
  UI_SetNextPrefWidth(Px(20));
  UI_Box *outside = UI_BoxFromString(0, Str8Lit("###outside"));
  UI_SetNextPrefWidth(Px(40));
  UI_Box *inside = UI_BoxFromString(0, Str8Lit("###inside"));
  UI_PopParent();
  UI_Box *sibling = UI_BoxFromString(0, Str8Lit("###sibling"));
  EndFrame();

  Rect2F32 out_clip = UI_BoxClipRect(outside);
  EXPECT_GT(out_clip.x0, out_clip.x1);
  inside->hit_margin = 2;
  Rect2F32 in_clip = UI_BoxClipRect(inside);
  EXPECT_EQ(in_clip.x0, 0);  // the margin is clipped by the parent
  EXPECT_EQ(in_clip.x1, 42);

  UI_BoxShiftY(clip, 10);
  EXPECT_EQ(clip->rect.y0, 10);
  EXPECT_EQ(inside->rect.y0, 10);
  EXPECT_EQ(inside->fixed_position[1], 10);
  EXPECT_EQ(sibling->rect.x0, 100);
  EXPECT_EQ(sibling->rect.y0, 0);  // not in the subtree
  UI_BoxShiftX(&UI_NilBox, 5);
  EXPECT_EQ(UI_NilBox.rect.x0, 0);

  UI_BoxReparent(inside, clip);  // already its parent: nothing changes
  EXPECT_EQ(clip->child_count, 2u);
  EXPECT_EQ(clip->last, inside);
  UI_BoxReparent(outside, sibling);
  EXPECT_EQ(clip->child_count, 1u);
  EXPECT_EQ(clip->first, inside);
  EXPECT_EQ(inside->prev, &UI_NilBox);
  EXPECT_EQ(sibling->first, outside);
  EXPECT_EQ(outside->parent, sibling);
  EXPECT_EQ(outside->next, &UI_NilBox);
  UI_BoxReparent(&UI_NilBox, sibling);
  UI_BoxReparent(inside, &UI_NilBox);
  EXPECT_EQ(sibling->child_count, 1u);
  EXPECT_EQ(UI_NilBox.parent, &UI_NilBox);
}
