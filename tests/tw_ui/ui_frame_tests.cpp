// Whole UI frames: focus navigation, buttons held outside, the parked pointer, the theme and the
// caches at the frame begin; pruning, layer order, shared corners, copying and the cursor at the
// frame end; animated values, colours, disabled looks, scroll clamping and the menu fade.
#include <math.h>
#include <stdlib.h>

#include "tests/tw_ui/ui_frame_support.h"
#include "tw_os/os_clipboard.h"
#include "tw_os/os_time.h"

namespace ui_frame_test {

using namespace ui_test;

class UIFrame : public UIFrameTest {
 protected:
  UI_Box *scope = 0;
  UI_Box *boxes[9] = {};

  // A scope of the given navigation flags holding three rows of three buttons (rows along y,
  // buttons along x), or one column of n buttons when rows is 0.
  void BuildScope(UI_BoxFlags nav, u32 rows, u32 n = 4) {
    UI_SetNextChildLayoutAxis(UI_Axis_Y);
    UI_SetNextPrefWidth(Px(300));
    UI_SetNextPrefHeight(Px(300));
    scope = UI_BoxFromString(UI_BoxFlag_FocusScope | nav, Str8Lit("###scope"));
    UI_PushParent(scope);
    if (rows == 0) {
      for (u32 i = 0; i < n; i += 1) boxes[i] = Button(std::string("b" + std::to_string(i)).c_str());
    } else {
      for (u32 r = 0; r < rows; r += 1) {
        UI_SetNextChildLayoutAxis(UI_Axis_X);
        UI_SetNextPrefWidth(Px(300));
        UI_SetNextPrefHeight(Px(40));
        UI_BoxFromString(0, Str8C(std::string("row" + std::to_string(r)).c_str()));
        UI_PushParent(ui->parent_stack.top->value->last);
        // Rows are offset so that the nearest centre is not simply the same column index.
        UI_SetNextPrefWidth(Px(r == 1 ? 60.f : 10.f));
        UI_SetNextPrefHeight(Px(20));
        UI_BoxFromString(0, Str8Lit("spacer"));
        for (u32 c = 0; c < 3; c += 1) boxes[r * 3 + c] = Button(std::string("b" + std::to_string(r * 3 + c)).c_str());
        UI_PopParent();
      }
    }
    UI_PopParent();
  }
  UI_Key FocusHot(void) { return UI_BoxFromKeyLookup(scope->key)->focus_hot_key; }
};

TEST_F(UIFrame, TabMovesThroughTheScope) {
  // Two Tabs in one frame move two boxes on.
  Begin();
  BuildScope(0, 0);
  End();
  Key(OS_Key_Tab);
  Key(OS_Key_Tab);
  Begin();
  BuildScope(0, 0);
  End();
  EXPECT_EQ(FocusHot(), boxes[1]->key);
  EXPECT_TRUE(boxes[1]->flags & UI_BoxFlag_FocusHot);

  // Shift+Tab goes back one.
  Key(OS_Key_Tab, OS_Modifier_Shift);
  Begin();
  BuildScope(0, 0);
  End();
  EXPECT_EQ(FocusHot(), boxes[0]->key);

  // Tab on the last box clears the focus; the next Tab picks the first box again.
  scope->next_focus_hot_key = boxes[3]->key;
  Begin();
  BuildScope(0, 0);
  End();
  Key(OS_Key_Tab);
  Begin();
  BuildScope(0, 0);
  End();
  EXPECT_EQ(FocusHot(), 0u);
  Key(OS_Key_Tab);
  Begin();
  BuildScope(0, 0);
  End();
  EXPECT_EQ(FocusHot(), boxes[0]->key);
}

TEST_F(UIFrame, TabAndShiftTabWithoutFocusPickTheFirstBox) {
  Begin();
  BuildScope(0, 0);
  End();
  Key(OS_Key_Tab);
  Key(OS_Key_Tab, OS_Modifier_Shift);
  Begin();
  BuildScope(0, 0);
  End();
  EXPECT_EQ(FocusHot(), boxes[0]->key);
  EXPECT_EQ(frame_events.count, 0u);
}

TEST_F(UIFrame, ArrowsInAVerticalScopeGoToTheNearestCentreOfTheNextRow) {
  Begin();
  BuildScope(UI_BoxFlag_FocusNavY, 3);
  End();
  // Row 0 starts at x 10, row 1 at x 60: from b1 (x 50..90) the nearest centre below is b3 (x 60..100).
  scope->next_focus_hot_key = boxes[1]->key;
  Begin();
  BuildScope(UI_BoxFlag_FocusNavY, 3);
  End();
  Arrow(0, 1);
  Begin();
  BuildScope(UI_BoxFlag_FocusNavY, 3);
  End();
  EXPECT_EQ(FocusHot(), boxes[3]->key);

  // Left and Right do nothing in a vertical-only scope and stay for other consumers.
  Arrow(1, 0);
  UI_BeginFrame(0, &frame_events, &icons, theme, rates, dt, dt);
  EXPECT_EQ(frame_events.count, 1u);
  BuildArea();
  BuildScope(UI_BoxFlag_FocusNavY, 3);
  End();
  EXPECT_EQ(FocusHot(), boxes[3]->key);

  // Up from b3 goes back to the row above, nearest centre b1.
  Arrow(0, -1);
  Begin();
  BuildScope(UI_BoxFlag_FocusNavY, 3);
  End();
  EXPECT_EQ(FocusHot(), boxes[1]->key);
}

TEST_F(UIFrame, DownInAWideGridKeepsItsColumn) {
  UI_Box *grid[2][80] = {};
  auto build = [&]() {
    UI_SetNextChildLayoutAxis(UI_Axis_Y);
    UI_SetNextPrefWidth(Px(800));
    UI_SetNextPrefHeight(Px(100));
    scope = UI_BoxFromString(UI_BoxFlag_FocusScope | UI_BoxFlag_FocusNavY, Str8Lit("###grid"));
    UI_PushParent(scope);
    for (u32 r = 0; r < 2; r += 1) {
      UI_SetNextChildLayoutAxis(UI_Axis_X);
      UI_SetNextPrefWidth(Px(800));
      UI_SetNextPrefHeight(Px(20));
      UI_PushParent(UI_BoxFromString(0, Str8C(std::string("row" + std::to_string(r)).c_str())));
      for (u32 c = 0; c < 80; c += 1) grid[r][c] = Button(std::string("c" + std::to_string(c)).c_str(), {8, 20});
      UI_PopParent();
    }
    UI_PopParent();
  };
  Begin();
  build();
  End();
  scope->next_focus_hot_key = grid[0][70]->key;
  Arrow(0, 1);
  Begin();
  build();
  End();
  EXPECT_EQ(FocusHot(), grid[1][70]->key);
}

TEST_F(UIFrame, TabInAnActiveTextFieldMovesBothKeysAndEatsTheTab) {
  Begin();
  BuildScope(0, 0);
  End();
  scope->next_focus_active_key = boxes[1]->key;
  scope->next_focus_hot_key = boxes[1]->key;
  Begin();
  BuildScope(0, 0);
  End();
  EXPECT_EQ(scope->focus_active_key, boxes[1]->key);
  Key(OS_Key_Tab);
  Text("\t");
  Text("x");
  UI_BeginFrame(0, &frame_events, &icons, theme, rates, dt, dt);
  ASSERT_EQ(frame_events.count, 1u);
  EXPECT_TRUE(Str8Match(frame_events.first->event.text, Str8Lit("x"), 0));
  BuildArea();
  BuildScope(0, 0);
  End();
  EXPECT_EQ(scope->focus_active_key, boxes[2]->key);
  EXPECT_EQ(scope->focus_hot_key, boxes[2]->key);

  // Escape ends the activation at the next frame.
  Escape();
  Begin();
  BuildScope(0, 0);
  End();
  EXPECT_EQ(scope->focus_active_key, 0u);
}

TEST_F(UIFrame, AButtonHeldOutsideKeepsHotButActivatesNothing) {
  Begin();
  UI_Box *b = Button("b");
  End();
  ui->hot_key = b->key;
  fake_buttons_down[0] = 1;
  Begin();
  EXPECT_EQ(ui->hot_key, b->key);
  for (u32 i = 0; i < UI_MOUSE_BUTTON_COUNT; i += 1) EXPECT_EQ(ui->active_key[i], 0u);
  Button("b");
  End();
  fake_buttons_down[0] = 0;
  Begin();
  EXPECT_EQ(ui->hot_key, 0u);
  End();
}

TEST_F(UIFrame, ABackgroundWindowParksAStillPointer) {
  ui->mouse = Vec2F32{50, 50};
  MoveTo(Vec2F32{50, 50});
  Begin();
  End();
  EXPECT_EQ(ui->mouse.x, 50);
  ui->last_mouse_move_us = OS_NowMicroseconds() - 600000;
  Begin();
  End();
  EXPECT_EQ(ui->mouse.x, -100);
  EXPECT_EQ(ui->mouse.y, -100);
}

TEST_F(UIFrame, ANewThemePointerEmptiesTheColourCache) {
  Begin();
  UI_ColorFromTagString(Str8Lit("border"));
  End();
  ASSERT_TRUE(ui->color_lru_first);
  Begin();
  End();
  EXPECT_TRUE(ui->color_lru_first) << "the same theme keeps the cache";
  theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Gem"));
  Begin();
  EXPECT_EQ(ui->color_lru_first, nullptr);
  Vec4F32 border = UI_ColorFromTagString(Str8Lit("border"));
  EXPECT_EQ(border.x, theme->linear[UI_PaletteSlot_Edge].x) << "a new theme switches at once";
  End();
}

TEST_F(UIFrame, CachedValuesLiveTwoFramesUnasked) {
  UI_Key key = UI_KeyFromString(0, Str8Lit("value"));
  UI_AnimParams params = {0, 1, 0.2f, 0, 0};
  Begin();
  EXPECT_EQ(UI_AnimValue(key, &params), 0);
  Vec4F32 color = {};
  UI_AnimColor(&color, key, Vec4F32{1, 0, 0, 1});
  End();
  Begin();
  End();
  Begin();  // frame n + 2: still there, stepped twice
  EXPECT_NEAR(UI_AnimValue(key, &params), 0.36f, 1e-5f);
  End();
  Begin();
  End();
  Begin();
  End();
  Begin();  // three frames unasked: evicted, starts again
  EXPECT_EQ(UI_AnimValue(key, &params), 0);
  UI_AnimColor(&color, key, Vec4F32{0, 1, 0, 1});
  EXPECT_EQ(color.y, 1) << "a colour starts from its new target";
  End();
}

TEST_F(UIFrame, ApplyingAThemeEasesTowardsIt) {
  setenv("GTK_THEME", "Adwaita:dark", 1);
  UI_AppearanceSettings settings = {};
  settings.arena = ArenaAllocDefault();
  Vec4F32 dark = {};
  for (int i = 0; i < 5; i += 1) {  // well past the frames that eviction looks back over
    Begin();
    dark = UI_ColorFromTagString(Str8Lit("background"));
    End();
  }
  Theme_SetPaletteName(&settings, Str8Lit("nord"));
  settings.invert_system = 1;
  Theme_Apply(&settings);
  UI_Theme *light = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord Light"));
  EXPECT_EQ(ui->theme, light);
  theme = light;  // the application hands the applied theme to every frame
  f32 last = dark.x;
  for (int i = 0; i < 3; i += 1) {
    Begin();
    Vec4F32 c = UI_ColorFromTagString(Str8Lit("background"));
    End();
    if (i == 0) EXPECT_EQ(c.x, dark.x) << "the target moves; the shown colour follows";
    else EXPECT_GT(c.x, last);
    EXPECT_LT(c.x, light->linear[0].x);
    last = c.x;
  }
  unsetenv("GTK_THEME");
  ArenaRelease(settings.arena);
}

TEST_F(UIFrame, BoxesNotBuiltLeaveTheTableAndComeBackFresh) {
  Begin();
  UI_Box *b = Button("b");
  End();
  b->hot_t = 0.7f;
  UI_Key key = b->key;
  Begin();
  End();
  EXPECT_TRUE(UI_BoxIsNil(UI_BoxFromKeyLookup(key)));
  Begin();
  u64 frame = ui->frame_index;
  b = Button("b");
  EXPECT_EQ(b->created_frame, frame);
  EXPECT_EQ(b->hot_t, 0);
  End();
  EXPECT_EQ(UI_BoxFromKeyLookup(key), b);
}

TEST_F(UIFrame, LayersLieInOrderAboveTheApplication) {
  Begin();
  UI_Box *app = Button("app");
  End();
  UI_Box *order[] = {ui->tooltip_root, ui->ctx_menu_root, ui->toast_root, ui->modal_root};
  UI_Box *c = ui->root->first;
  for (UI_Box *layer : order) {
    EXPECT_EQ(c, layer);
    c = c->next;
  }
  EXPECT_EQ(ui->root->last, area);
  EXPECT_EQ(app->parent, area);
}

TEST_F(UIFrame, SharedCornerRadiiReachAFillingChild) {
  Begin();
  UI_SetNextCornerRadius(8);
  UI_SetNextPrefWidth(Px(100));
  UI_SetNextPrefHeight(Px(50));
  UI_Box *outer = UI_BoxFromString(UI_BoxFlag_ShareCornerRadii, Str8Lit("outer"));
  UI_PushParent(outer);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Box *inner = UI_BoxFromString(0, Str8Lit("inner"));
  UI_PopParent();
  End();
  for (u32 i = 0; i < 4; i += 1) EXPECT_EQ(inner->corner_radii[i], 8) << i;
}

static Str8 copied;
static Arena *copied_arena;
static void FakeClipboardSet(Str8 text, void *) { copied = PushStr8Copy(copied_arena, text); }

TEST_F(UIFrame, CopyingABoxJoinsItsTexts) {
  copied_arena = ArenaAllocDefault();
  copied = Str8Zero();
  OS_ClipboardProvider provider = {"fake", 0, 0, FakeClipboardSet};
  OS_ClipboardProviderSet(&provider);
  icons.font = FNT_Key{0x1234, 0x5678};  // stands for the icon font
  Begin();
  UI_Box *group = UI_BoxFromString(0, Str8Lit("group"));
  UI_PushParent(group);
  UI_LabelText(Str8Lit("a"));
  UI_LabelText(Str8Lit("b"));
  UI_SetNextFont(icons.font);
  UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("\xEE\xA9\xA4"));
  UI_LabelText(Str8Lit("c"));
  UI_PopParent();
  ui->copy_target_key = group->key;
  End();
  EXPECT_TRUE(Str8Match(copied, Str8Lit("a b c"), 0)) << "[" << std::string((char *)copied.str, copied.size) << "]";

  // A widget that copied its own selection keeps the frame end from copying again.
  copied = Str8Zero();
  Begin();
  group = UI_BoxFromString(0, Str8Lit("group"));
  UI_PushParent(group);
  UI_LabelText(Str8Lit("a"));
  UI_PopParent();
  ui->copy_target_key = group->key;
  ui->copy_handled = 1;
  End();
  EXPECT_EQ(copied.size, 0u);
  OS_ClipboardProviderSet(0);
  ArenaRelease(copied_arena);
}

TEST_F(UIFrame, ATextFieldNamedWhileBuildingHasTheKeysUntilTheNextFrameBegins) {
  EXPECT_FALSE(UI_TextFieldHasFocus());
  Begin();
  UI_Box *field = UI_BoxFromString(UI_BoxFlag_MouseClickable, Str8Lit("field"));
  UI_TextFocusSet(field->key);
  End();
  // Read between frames, where the application handles its global keys.
  EXPECT_TRUE(UI_TextFieldHasFocus());
  Begin();
  EXPECT_FALSE(UI_TextFieldHasFocus()) << "a frame where the field does not edit forgets it";
  UI_BoxFromString(UI_BoxFlag_MouseClickable, Str8Lit("field"));
  End();
  EXPECT_FALSE(UI_TextFieldHasFocus());
}

TEST_F(UIFrame, CursorOfTheHeldBoxElseNoEntryOverDisabledButtons) {
  Begin();
  UI_SetNextHoverCursor(OS_CursorKind_Hand);
  UI_Box *b = Button("b");
  End();
  Vec2F32 centre = {(b->rect.x0 + b->rect.x1) / 2, (b->rect.y0 + b->rect.y1) / 2};
  PressAt(centre);
  Begin();
  UI_SetNextHoverCursor(OS_CursorKind_Hand);
  UI_SignalFromBox(Button("b"));
  End();
  EXPECT_EQ(ui->active_key[0], b->key);
  EXPECT_EQ(ui->cursor_kind, (u32)OS_CursorKind_Hand);
  // Held, the pointer leaves the box: the cursor stays.
  MoveTo(Vec2F32{500, 500});
  Begin();
  UI_SetNextHoverCursor(OS_CursorKind_Hand);
  UI_SignalFromBox(Button("b"));
  End();
  EXPECT_EQ(ui->cursor_kind, (u32)OS_CursorKind_Hand);

  // Hovering a disabled button shows no-entry; a disabled box that is not clickable its own.
  ui->active_key[0] = 0;
  ui->hot_key = 0;
  MoveTo(centre);
  Begin();
  UI_SetNextHoverCursor(OS_CursorKind_Hand);
  UI_SetNextFlags(UI_BoxFlag_Disabled);
  Button("b");
  ui->hot_key = b->key;
  End();
  EXPECT_EQ(ui->cursor_kind, (u32)OS_CursorKind_NotAllowed);
  Begin();
  UI_SetNextHoverCursor(OS_CursorKind_Hand);
  UI_SetNextPrefWidth(Px(40));
  UI_SetNextPrefHeight(Px(20));
  UI_Box *plain = UI_BoxFromString(UI_BoxFlag_Disabled, Str8Lit("plain"));
  ui->hot_key = plain->key;
  End();
  EXPECT_EQ(ui->cursor_kind, (u32)OS_CursorKind_Hand);
}

TEST_F(UIFrame, EscapeGoesToTheMenuThenTheModalThenADrag) {
  auto frame = [&](b32 build_menu, b32 build_modal) {
    Begin();
    ui->ctx_menu.built_this_frame = build_menu;
    ui->modal.built_this_frame = build_modal;
    End();
  };
  frame(0, 0);
  // A submenu pops one level, a single level closes.
  ui->ctx_menu_open = 1;
  ui->ctx_menu.depth = 2;
  Escape();
  frame(1, 0);
  EXPECT_EQ(ui->ctx_menu.depth, 1u);
  EXPECT_EQ(ui->ctx_menu_open, 1u);
  Escape();
  frame(1, 0);
  EXPECT_EQ(ui->ctx_menu_open, 0u);

  // With a menu and a modal, one press closes the menu only; the next closes the modal.
  ui->ctx_menu_open = 1;
  ui->ctx_menu.depth = 1;
  ui->modal.requested = 1;
  Escape();
  frame(1, 1);
  EXPECT_EQ(ui->ctx_menu_open, 0u);
  EXPECT_EQ(ui->modal.requested, 1u);
  Escape();
  frame(0, 1);
  EXPECT_EQ(ui->modal.requested, 0u);

  // A drag is cancelled whole.
  ui->drag_payloads[2].active = 1;
  ui->drag_payloads[2].kind = 3;
  Escape();
  frame(0, 0);
  EXPECT_EQ(ui->drag_payloads[2].active, 0u);
  EXPECT_EQ(ui->drag_payloads[2].kind, 0u);

  // A modal nobody builds is closed from the next frame on.
  ui->modal.requested = 1;
  Begin();
  EXPECT_EQ(ui->modal_active, 1u);
  End();
  Begin();
  EXPECT_EQ(ui->modal_active, 0u);
  End();
}

TEST_F(UIFrame, ActiveKeysOfPrunedOrDisabledBoxesAreCleared) {
  Begin();
  UI_Box *a = Button("a");
  UI_Box *b = Button("b");
  End();
  ui->active_key[0] = a->key;
  ui->active_key[2] = b->key;
  Begin();
  Button("a");
  UI_SetNextFlags(UI_BoxFlag_Disabled);
  Button("b");
  End();
  Begin();
  EXPECT_EQ(ui->active_key[0], a->key) << "still built and enabled";
  EXPECT_EQ(ui->active_key[2], 0u) << "disabled";
  End();  // a not built: pruned
  Begin();
  EXPECT_EQ(ui->active_key[0], 0u);
  End();
}

TEST_F(UIFrame, TheTextSelectionAnchorFollowsItsBox) {
  UI_CrossTextSelection saved = UI_TextSelectionRecord;
  Begin();
  UI_Box *b = Button("anchor", Vec2F32{40, 30});
  End();
  UI_TextSelectionRecord = {};
  UI_TextSelectionRecord.active = 1;
  UI_TextSelectionRecord.anchor_key = b->key;
  UI_TextSelectionRecord.geometry_count = 3;
  Begin();
  EXPECT_EQ(UI_TextSelectionRecord.geometry_count, 0u) << "cleared for this frame's layout";
  Button("anchor", Vec2F32{40, 30});
  End();
  EXPECT_EQ(UI_TextSelectionRecord.anchor_rect.y1, 0) << "nothing laid out: no anchor recorded";
  Begin();
  Button("anchor", Vec2F32{40, 30});
  UI_TextSelectionRecord.geometry_count = 1;
  End();
  EXPECT_EQ(UI_TextSelectionRecord.anchor_rect.y1, b->rect.y1);
  EXPECT_EQ(UI_TextSelectionRecord.anchor_rect.y1 - UI_TextSelectionRecord.anchor_rect.y0, 30);
  UI_TextSelectionRecord = saved;
}

TEST_F(UIFrame, MessageSlotsNobodyPostsAreDropped) {
  Begin();
  End();
  Begin();
  End();
  u64 f = ui->frame_index;
  u64 stamps[] = {f - 2, f - 1, f, 0};
  u32 active[] = {1, 1, 1, 0};
  for (u32 i = 0; i < 4; i += 1) {
    ui->app_messages[i].live = active[i];
    ui->app_messages[i].posted_frame = stamps[i];
    ui->app_messages[i].category = i;
  }
  ui->app_message_count = 4;
  Begin();
  End();
  ASSERT_EQ(ui->app_message_count, 3u);
  EXPECT_EQ(ui->app_messages[0].category, 1u);
  EXPECT_EQ(ui->app_messages[1].category, 2u);
  EXPECT_EQ(ui->app_messages[2].category, 3u);
  EXPECT_EQ(ui->app_messages[3].live, 0u);
}

////////////////////////////////
// Animation

TEST_F(UIFrame, AnimatedValuesStepOncePerFrame) {
  UI_Key key = UI_KeyFromString(0, Str8Lit("v"));
  UI_Key jump = UI_KeyFromString(0, Str8Lit("jump"));
  UI_AnimParams slow = {0, 1, 0.2f, 0, 0};
  UI_AnimParams fast = {0, 1, 1, 0, 0};
  f32 want[] = {0, 0.2f, 0.36f, 0.488f};
  for (f32 w : want) {
    Begin();
    EXPECT_NEAR(UI_AnimValue(key, &slow), w, 1e-5f);
    EXPECT_EQ(UI_AnimValue(jump, &fast), 1);
    End();
    EXPECT_EQ(ui->frame_requested, 1u);
  }
  UI_AnimParams reset = slow;
  reset.reset = 1;
  Begin();
  EXPECT_EQ(UI_AnimValue(key, &reset), 0);
  End();
}

TEST_F(UIFrame, TheFirstColourTargetOfAFrameHolds) {
  UI_Key key = UI_KeyFromString(0, Str8Lit("c"));
  Vec4F32 out = {};
  Begin();
  UI_AnimColor(&out, key, Vec4F32{1, 0, 0, 1});
  End();
  Begin();
  UI_AnimColor(&out, key, Vec4F32{0, 1, 0, 1});
  UI_AnimColor(&out, key, Vec4F32{0, 0, 1, 1});
  End();
  Begin();
  UI_AnimColor(&out, key, Vec4F32{0, 1, 0, 1});
  End();
  EXPECT_GT(out.y, 0) << "eased towards green";
  EXPECT_LT(out.y, 1);
  EXPECT_EQ(out.z, 0) << "blue never was a target";
}

TEST_F(UIFrame, DisabledLooks) {
  // Disabled for one frame: never looks disabled. Created disabled: looks it at once.
  f32 most = 0;
  for (int i = 0; i < 8; i += 1) {
    Begin();
    if (i == 3) UI_SetNextFlags(UI_BoxFlag_Disabled);
    UI_Box *b = Button("b");
    End();
    most = Max(most, b->disabled_t);
  }
  EXPECT_EQ(most, 0);
  Begin();
  UI_SetNextFlags(UI_BoxFlag_Disabled);
  UI_Box *c = Button("c");
  EXPECT_EQ(c->disabled_t, 1);
  End();
  EXPECT_EQ(c->disabled_t, 1);

  // Disabled for good: the look eases in after two frames.
  f32 seen[6] = {};
  for (int i = 0; i < 6; i += 1) {
    Begin();
    if (i > 0) UI_SetNextFlags(UI_BoxFlag_Disabled);
    UI_Box *b = Button("d");
    End();
    seen[i] = b->disabled_t;
  }
  EXPECT_EQ(seen[3], 0) << "disabled since frame 1: nothing shown before frame 4";
  EXPECT_GT(seen[4], 0);
  EXPECT_GT(seen[5], seen[4]);
}

TEST_F(UIFrame, ContentShrinkingBelowTheBoxResetsScroll) {
  auto build = [&](f32 content) {
    UI_SetNextChildLayoutAxis(UI_Axis_Y);
    UI_SetNextPrefWidth(Px(100));
    UI_SetNextPrefHeight(Px(100));
    UI_Box *box = UI_BoxFromString(UI_BoxFlag_ScrollContentY | UI_BoxFlag_ClampScrollY, Str8Lit("scroller"));
    UI_PushParent(box);
    UI_SetNextPrefWidth(Px(100));
    UI_SetNextPrefHeight(Px(content));
    UI_BoxFromString(0, Str8Lit("content"));
    UI_PopParent();
    return box;
  };
  Begin();
  UI_Box *box = build(300);
  End();
  box->scroll_offset[1] = box->scroll_offset_target[1] = 150;
  Begin();
  build(300);
  End();
  EXPECT_EQ(box->scroll_offset[1], 150);
  Begin();
  build(50);
  End();
  EXPECT_EQ(box->scroll_offset_target[1], 0);
  EXPECT_EQ(box->scroll_offset[1], 0);
}

TEST_F(UIFrame, AFreshMenuIsInvisibleUntilPlaced) {
  Begin();
  End();
  ui->ctx_menu_open = 1;
  ui->ctx_menu.fresh = 1;
  // Shown but with nothing measurable in it: it cannot be placed, so it stays invisible.
  for (int i = 0; i < 2; i += 1) {
    Begin();
    ui->ctx_menu.built_this_frame = 1;
    UI_PushParent(ui->ctx_menu_root);
    UI_SetNextFixedX(0);
    UI_SetNextFixedY(0);
    UI_Box *thumb = Button("thumb");
    UI_PopParent();
    End();
    EXPECT_EQ(ui->ctx_menu.fresh, 1u);
    EXPECT_EQ(ui->ctx_menu_fade, 0);
    EXPECT_EQ(ui->ctx_menu_root->transparency, 1);
    EXPECT_EQ(thumb->transparency, 1);
  }
  // Laid out with a size and placed: visible from this frame's draw on.
  Begin();
  ui->ctx_menu.built_this_frame = 1;
  UI_PushParent(ui->ctx_menu_root);
  UI_Box *item = Button("item");
  UI_PopParent();
  End();
  EXPECT_EQ(ui->ctx_menu.fresh, 0u);
  EXPECT_EQ(ui->ctx_menu_fade, 1);
  EXPECT_EQ(item->transparency, 0);

  // A menu nobody builds closes at the end of that frame; Escape would have closed it too.
  Begin();
  End();
  EXPECT_EQ(ui->ctx_menu_open, 0u);
}

}  // namespace ui_frame_test
