// Popup layers over whole frames in an 800 x 600 window: placement by least overflow, fitting
// tooltips and context menus into the window, context-menu levels, parking, outside presses and
// scrolling, modals and glass, tooltip delays with a fake clock, and the toolbar.
#include "tests/tw_ui/ui_frame_support.h"
#include "tw_gpu/gpu.h"

namespace ui_popup_test {
using namespace ui_test;

static Rect2F32 Window800x600(OS_Window *) { return Rect2F32{0, 0, 800, 600}; }

class UIPopup : public UIFrameTest {
 protected:
  b32 saved_software = 0, saved_light = 0;
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;
  void SetUp() override {
    UIFrameTest::SetUp();
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = Window800x600;
    saved_software = gpu_adapter_is_software;
    saved_light = gpu_prefer_light_chrome;
  }
  void TearDown() override {
    gpu_adapter_is_software = saved_software;
    gpu_prefer_light_chrome = saved_light;
    ui_window_client_rect = saved_client_rect;
    UIFrameTest::TearDown();
  }

  UI_Key menu_a = 0xA1, menu_b = 0xB2, menu_sub = 0xC3;

  // A menu level with n rows of the given height; rows after the first are focusable items.
  void MenuBody(UI_Key key, u32 rows, f32 row_height = 20) {
    if (!UI_ContextMenu(key)) return;
    for (u32 i = 0; i < rows; i += 1) {
      UI_SetNextPrefWidth(Px(120));
      UI_SetNextPrefHeight(Px(row_height));
      UI_BoxFromStringF(UI_BoxFlag_MouseClickable | UI_BoxFlag_KeyboardClickable, "row %u###row_%llx_%u", i,
                        (unsigned long long)key, i);
    }
    UI_ContextMenuEnd();
  }
};

static Rect2F32 Bounds(void) { return Rect2F32{12, 12, 788, 588}; }

TEST_F(UIPopup, PopupPlaceChoosesTheLeastOverflow) {
  struct Case {
    Vec2F32 request, size, anchor, expect;
    const char *what;
  } cases[] = {
      {{100, 100}, {50, 40}, {90, 90}, {100, 100}, "fits: kept"},
      {{770, 100}, {100, 40}, {760, 90}, {650, 100}, "right overflow: mirrored to the left"},
      {{100, 570}, {60, 60}, {90, 560}, {100, 490}, "bottom overflow: mirrored above"},
      {{700, 500}, {900, 700}, {700, 500}, {12, 12}, "larger than the bounds: the near edges"},
      // Every candidate overflows by the same amount: the request wins and is clamped.
      {{400, 300}, {776, 576}, {400 + 388, 300 + 288}, {12, 12}, "equal overflow: request clamped"},
  };
  for (const Case &c : cases) {
    Vec2F32 p = UI_PopupPlace(c.request, c.size, Bounds(), c.anchor);
    EXPECT_FLOAT_EQ(p.x, c.expect.x) << c.what;
    EXPECT_FLOAT_EQ(p.y, c.expect.y) << c.what;
  }
  // A too-wide popup sits at the left edge whatever the request.
  Vec2F32 wide = UI_PopupPlace(Vec2F32{300, 50}, Vec2F32{1000, 20}, Bounds(), Vec2F32{300, 50});
  EXPECT_FLOAT_EQ(wide.x, 12);
  EXPECT_FLOAT_EQ(wide.y, 50);
}

TEST_F(UIPopup, TooltipsArePlacedInsideTheWindow) {
  // Near the right edge, following the pointer: mirrored to the left of it.
  MoveTo(Vec2F32{780, 100});
  Begin();
  UI_TooltipPanel();
  UI_SetNextPrefWidth(Px(100));
  UI_LabelText(Str8Lit("tip"));
  UI_TooltipEnd();
  End();
  Rect2F32 r = ui->tooltip_root->rect;
  EXPECT_LT(r.x1, 780.f);
  EXPECT_GE(r.x0, 12.f);
  EXPECT_LE(r.x1, 788.f);
  EXPECT_FLOAT_EQ(r.y0, 115);
  // The panel moved with the root.
  UI_Box *panel = ui->tooltip_root->first;
  EXPECT_FLOAT_EQ(panel->rect.x0, r.x0);

  // Anchored above a box with side code 2: gap max(7.5, font size / 2) = 8 at 16 px.
  Begin();
  UI_SetNextFixedX(300);
  UI_SetNextFixedY(300);
  UI_Box *anchor = Button("anchor###anchor", Vec2F32{80, 30});
  ui->tooltip.anchor_key = anchor->key;
  ui->tooltip.anchor_side = UI_TooltipSide_AboveLeft;
  UI_TooltipPanel();
  UI_LabelText(Str8Lit("above"));
  UI_TooltipEnd();
  End();
  r = ui->tooltip_root->rect;
  EXPECT_FLOAT_EQ(r.x0, 300);
  EXPECT_FLOAT_EQ(r.y1, 300 - 8);

  // Wider than 0.9 x the window: narrowed to the widest text + 32.
  Begin();
  UI_TooltipBegin();
  UI_SetNextFixedX(0);
  UI_SetNextFixedY(0);
  UI_SetNextPrefWidth(Px(790));
  UI_SetNextPrefHeight(Px(40));
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *wide = UI_BoxFromString(0, Str8Lit("###wide"));
  UI_PushParent(wide);
  UI_SetNextPrefWidth(Px(300));
  UI_SetNextPrefHeight(Px(20));
  UI_LabelText(Str8Lit("text"));
  UI_PopParent();
  UI_PopTags();
  UI_PopTags();
  UI_PopFontSize();
  UI_PopTextRasterFlags();
  UI_PopFlags();
  UI_PopParent();
  UI_PopParent();
  End();
  EXPECT_FLOAT_EQ(ui->tooltip_root->rect.x1 - ui->tooltip_root->rect.x0, 332);
  EXPECT_FLOAT_EQ(ui->tooltip_root->rect.y1 - ui->tooltip_root->rect.y0, 52);

  // An anchor that no longer exists puts the tooltip out of sight.
  Begin();
  ui->tooltip.anchor_key = 0x1234567;
  UI_TooltipPanel();
  UI_LabelText(Str8Lit("lost"));
  UI_TooltipEnd();
  End();
  EXPECT_GE(ui->tooltip_root->rect.x0, 700.f);
  EXPECT_GE(ui->tooltip_root->rect.y0, 500.f);
}

TEST_F(UIPopup, MenusOpenFreshAndKeepTheirPlace) {
  UI_Box *anchor = 0;
  auto frame = [&](Vec2F32 anchor_at, b32 open_now) {
    Begin();
    UI_SetNextFixedX(anchor_at.x);
    UI_SetNextFixedY(anchor_at.y);
    anchor = Button("anchor###menu_anchor");
    if (open_now) UI_CtxMenuOpen(menu_a, anchor->key, Vec2F32{0, 20.7f});
    MenuBody(menu_a, 4);
    End();
  };
  frame(Vec2F32{10, 10}, 0);
  // Near the bottom-right corner: pushed up and left inside the bounds.
  frame(Vec2F32{760, 570}, 1);
  EXPECT_EQ(ui->ctx_menu.offset.y, 20.f);  // truncated to whole pixels
  Rect2F32 r = ui->ctx_menu_root->rect;
  EXPECT_LE(r.x1, 788.f);
  EXPECT_LE(r.y1, 588.f);
  EXPECT_GT(r.x1 - r.x0, 100.f);
  EXPECT_EQ(ui->ctx_menu.fresh, 0u);
  EXPECT_EQ(ui->ctx_menu_fade, 1.f);
  // The anchor moves: the menu stays.
  frame(Vec2F32{100, 100}, 0);
  EXPECT_FLOAT_EQ(ui->ctx_menu_root->rect.x0, r.x0);
  EXPECT_FLOAT_EQ(ui->ctx_menu_root->rect.y0, r.y0);

  // Reopening the same menu keeps its fade and size; another starts invisible.
  Begin();
  UI_SetNextFixedX(100);
  UI_SetNextFixedY(100);
  anchor = Button("anchor###menu_anchor");
  UI_CtxMenuOpen(menu_a, anchor->key, Vec2F32{});
  EXPECT_EQ(ui->ctx_menu_fade, 1.f);
  EXPECT_EQ(ui->ctx_menu.fresh, 0u);
  EXPECT_GT(ui->ctx_menu_root->rect.x1 - ui->ctx_menu_root->rect.x0, 100.f);
  MenuBody(menu_a, 4);
  End();
  // The body is built before the opening call: nothing to lay out this frame.
  Begin();
  UI_SetNextFixedX(100);
  UI_SetNextFixedY(100);
  anchor = Button("anchor###menu_anchor");
  MenuBody(menu_b, 4);
  UI_CtxMenuOpen(menu_b, anchor->key, Vec2F32{});
  EXPECT_EQ(ui->ctx_menu_fade, 0.f);
  EXPECT_EQ(ui->ctx_menu.fresh, 1u);
  EXPECT_FLOAT_EQ(ui->ctx_menu_root->rect.x1 - ui->ctx_menu_root->rect.x0, 0);
  End();
  EXPECT_EQ(ui->ctx_menu.fresh, 1u);
  EXPECT_EQ(ui->ctx_menu_root->transparency, 1.f);
  Begin();
  MenuBody(menu_b, 4);
  End();
  EXPECT_EQ(ui->ctx_menu.fresh, 0u);
  EXPECT_EQ(ui->ctx_menu_root->transparency, 0.f);
}

TEST_F(UIPopup, PressesOutsideCloseTheMenu) {
  UI_Box *anchor = 0, *outside = 0;
  auto frame = [&](b32 open_now) {
    Begin();
    UI_SetNextFixedX(10);
    UI_SetNextFixedY(10);
    anchor = Button("anchor###menu_anchor", Vec2F32{60, 20});
    UI_SetNextFixedX(500);
    UI_SetNextFixedY(500);
    outside = Button("other###outside");
    UI_SignalFromBox(outside);
    if (open_now) UI_CtxMenuOpen(menu_a, anchor->key, Vec2F32{0, 20});
    MenuBody(menu_a, 3);
    End();
  };
  frame(0);
  // The opening click itself does not close it.
  PressAt(Vec2F32{20, 15});
  frame(1);
  EXPECT_EQ(ui->ctx_menu_open, 1u);
  struct Case {
    Vec2F32 at;
    u32 button;
    b32 stays;
    const char *what;
  } cases[] = {
      {{300, 300}, OS_Key_MiddleMouseButton, 1, "middle press outside"},
      {{20, 15}, OS_Key_LeftMouseButton, 1, "left press in the anchor"},
      {{30, 15}, OS_Key_RightMouseButton, 1, "right press in the anchor"},
      {{30, 40}, OS_Key_LeftMouseButton, 1, "left press inside the menu"},
      {{300, 300}, OS_Key_RightMouseButton, 0, "right press outside"},
  };
  for (const Case &c : cases) {
    ui->ctx_menu_open = 1;
    PressAt(c.at, c.button);
    frame(0);
    EXPECT_EQ(ui->ctx_menu_open, c.stays ? 1u : 0u) << c.what;
    fake_buttons_down[0] = 0;
    ui->active_key[0] = ui->active_key[1] = ui->active_key[2] = 0;
  }
  // A left press on a clickable box outside closes it through the box's signal.
  frame(1);
  frame(0);
  PressAt(Vec2F32{510, 505});
  frame(0);
  EXPECT_EQ(ui->ctx_menu_open, 0u);
}

TEST_F(UIPopup, SubmenusReplaceTheLevelAndGoBack) {
  UI_Box *anchor = 0;
  auto none = [] {};
  auto frame = [&](auto &&before, auto &&after) {
    Begin();
    UI_SetNextFixedX(200);
    UI_SetNextFixedY(100);
    anchor = Button("anchor###menu_anchor");
    before();
    MenuBody(menu_a, 3);
    MenuBody(menu_sub, 6);
    after();
    End();
  };
  frame(none, none);
  frame([&] { UI_CtxMenuOpen(menu_a, anchor->key, Vec2F32{0, 20}); }, none);
  frame(none, [&] {
    // The inactive level's column is parked out of sight, disabled and skipped by focus.
    UI_Box *parked = UI_CtxMenuParkedBox(menu_sub);
    ASSERT_FALSE(UI_BoxIsNil(parked));
    EXPECT_EQ(parked->parent, ui->ctx_menu.park);
    EXPECT_EQ(UI_CtxMenuParkedBox(menu_a)->parent, ui->ctx_menu_root);
  });
  Rect2F32 parent_rect = ui->ctx_menu_root->rect;
  // Pop at depth 1 does nothing; two opens in one frame open only the first.
  frame(
      [&] {
        UI_CtxMenuPopLevel();
        EXPECT_EQ(ui->ctx_menu.depth, 1u);
        UI_CtxMenuOpenSub(menu_sub);
        UI_CtxMenuOpenSub(0xDD);
      },
      [&] {
        UI_Box *parked = UI_CtxMenuParkedBox(menu_a);
        EXPECT_EQ(parked->parent, ui->ctx_menu.park);
        EXPECT_TRUE(parked->flags & UI_BoxFlag_Disabled);
        EXPECT_TRUE(parked->flags & UI_BoxFlag_FocusNavSkip);
        EXPECT_EQ(parked->transparency, 1.f);
        EXPECT_EQ(UI_CtxMenuParkedBox(menu_sub)->parent, ui->ctx_menu_root);
      });
  EXPECT_EQ(ui->ctx_menu.depth, 2u);
  EXPECT_EQ(UI_CtxMenuActiveKey(), menu_sub);
  EXPECT_TRUE(UI_CtxMenuIsOpen(menu_sub));
  EXPECT_EQ(ui->ctx_menu.levels[0].rect_saved, 1u);
  // The submenu opens where its parent was.
  EXPECT_FLOAT_EQ(ui->ctx_menu_root->rect.x0, parent_rect.x0);
  EXPECT_FLOAT_EQ(ui->ctx_menu_root->rect.y0, parent_rect.y0);

  // Back: the parent reappears at its saved place, even after the submenu moved.
  ui->ctx_menu.position = Vec2F32{400, 300};
  frame([] { UI_CtxMenuPopLevel(); }, none);
  EXPECT_EQ(ui->ctx_menu.depth, 1u);
  EXPECT_EQ(UI_CtxMenuActiveKey(), menu_a);
  EXPECT_FLOAT_EQ(ui->ctx_menu_root->rect.x0, parent_rect.x0);
  EXPECT_FLOAT_EQ(ui->ctx_menu_root->rect.y0, parent_rect.y0);

  // Eight levels at most.
  for (u32 i = 0; i < 10; i += 1) {
    ui->ctx_menu.level_changed = 0;
    UI_CtxMenuOpenSub(0x100 + i);
  }
  EXPECT_EQ(ui->ctx_menu.depth, 8u);

  // Closing keeps naming the menu while it fades, then the record is reset.
  UI_CtxMenuClose();
  EXPECT_EQ(ui->ctx_menu.closing_key, 0x100u + 6);
  Begin();
  End();
  EXPECT_EQ(ui->ctx_menu.depth, 0u);
  EXPECT_EQ(UI_CtxMenuActiveKey(), 0u);
}

// A level's body knows its opening: a new serial each time the level opens, as the menu or as a
// submenu; the same while it stays open, a submenu above it and back included; 0 in the parked
// body of a level that is not open.
TEST_F(UIPopup, ALevelsBodyKnowsItsOpening) {
  enum Expect { Zero, Same, New };
  UI_Box *anchor = 0;
  u64 seen[2] = {}, before[2] = {};
  UI_Key keys[2] = {menu_a, menu_sub};
  struct Step {
    const char *what;
    void (*act)(UI_Box *anchor, UI_Key menu, UI_Key sub);
    Expect menu, sub;
  } steps[] = {
      {"the menu opens", [](UI_Box *a, UI_Key m, UI_Key) { UI_CtxMenuOpen(m, a->key, Vec2F32{0, 20}); }, New, Zero},
      {"a frame passes", [](UI_Box *, UI_Key, UI_Key) {}, Same, Zero},
      {"the submenu opens", [](UI_Box *, UI_Key, UI_Key s) { UI_CtxMenuOpenSub(s); }, Same, New},
      {"back to the menu", [](UI_Box *, UI_Key, UI_Key) { UI_CtxMenuPopLevel(); }, Same, Zero},
      {"the submenu opens again", [](UI_Box *, UI_Key, UI_Key s) { UI_CtxMenuOpenSub(s); }, Same, New},
      {"the menu opens again where it is", [](UI_Box *a, UI_Key m, UI_Key) { UI_CtxMenuOpen(m, a->key, Vec2F32{0, 20}); },
       New, Zero},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    Begin();
    UI_SetNextFixedX(200);
    UI_SetNextFixedY(100);
    anchor = Button("anchor###menu_anchor");
    step.act(anchor, menu_a, menu_sub);
    for (u32 i = 0; i < 2; i += 1) {
      if (UI_ContextMenu(keys[i])) seen[i] = UI_ContextMenuOpening();
      UI_ContextMenuEnd();
    }
    EXPECT_EQ(UI_ContextMenuOpening(), 0u);  // outside any body
    End();
    Expect want[2] = {step.menu, step.sub};
    for (u32 i = 0; i < 2; i += 1) {
      if (want[i] == Zero) EXPECT_EQ(seen[i], 0u) << i;
      if (want[i] == Same) EXPECT_EQ(seen[i], before[i]) << i;
      if (want[i] == New) EXPECT_TRUE(seen[i] != 0 && seen[i] != before[i]) << i;
      if (seen[i]) before[i] = seen[i];
    }
  }
}

TEST_F(UIPopup, ATallMenuScrollsToTheFocusedRow) {
  UI_Box *anchor = 0;
  auto frame = [&](b32 open_now) {
    Begin();
    UI_SetNextFixedX(10);
    UI_SetNextFixedY(10);
    anchor = Button("anchor###menu_anchor");
    if (open_now) UI_CtxMenuOpen(menu_a, anchor->key, Vec2F32{0, 20});
    MenuBody(menu_a, 40, 30);
    End();
  };
  frame(0);
  frame(1);
  frame(0);
  Rect2F32 r = ui->ctx_menu_root->rect;
  EXPECT_LE(r.y1 - r.y0, 0.9f * 600 + 0.5f);
  EXPECT_GT(ui->ctx_menu_root->content_size[1], r.y1 - r.y0);
  UI_Box *thumb = UI_BoxFromKeyLookup(UI_KeyFromString(ui->ctx_menu_root->key, Str8Lit("###ctx_menu_vscroll")));
  ASSERT_FALSE(UI_BoxIsNil(thumb));
  EXPECT_GE(thumb->rect.y1 - thumb->rect.y0, 1.25f * 16 - 0.01f);
  EXPECT_LE(thumb->rect.x1, r.x1);

  // Keyboard focus on the last row, far below the visible part: scrolled into view this frame.
  UI_Key last = UI_KeyFromStringF(0, "###row_%llx_%u", (unsigned long long)menu_a, 39u);
  UI_Box *last_box = &UI_NilBox;
  for (u64 s = 0; s < ui->box_slot_count && UI_BoxIsNil(last_box); s += 1) {
    for (UI_Box *b = ui->box_slots[s].first; b; b = b->hash_next) {
      if (Str8FindNeedle(b->string, 0, Str8Lit("###row_a1_39"), 0) < b->string.size) last_box = b;
    }
  }
  ASSERT_FALSE(UI_BoxIsNil(last_box));
  (void)last;
  ui->ctx_menu_root->next_focus_active_key = last_box->key;
  frame(0);
  EXPECT_GT(ui->ctx_menu_root->scroll_offset[1], 0.f);
  EXPECT_LE(last_box->rect.y1, ui->ctx_menu_root->rect.y1 + 0.5f);
  EXPECT_GE(last_box->rect.y0, ui->ctx_menu_root->rect.y0 - 0.5f);
}

// A wheel notch over a tall menu moves it in the frame of the notch: the offset reaches its
// target at the frame end, and the rows and the thumb move with it.
TEST_F(UIPopup, TheWheelScrollsATallMenuAtOnce) {
  auto frame = [&](b32 open_now, b32 wheel) {
    Begin();
    UI_SetNextFixedX(10);
    UI_SetNextFixedY(10);
    UI_Box *anchor = Button("anchor###menu_anchor");
    if (open_now) UI_CtxMenuOpen(menu_a, anchor->key, Vec2F32{0, 20});
    MenuBody(menu_a, 40, 30);
    if (wheel) {
      Rect2F32 r = ui->ctx_menu_root->rect;
      WheelAt(Vec2F32{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}, -90);
    }
    End();
  };
  frame(0, 0);
  frame(1, 0);
  frame(0, 0);
  frame(0, 0);
  UI_Box *menu = ui->ctx_menu_root;
  UI_Box *thumb = UI_BoxFromKeyLookup(UI_KeyFromString(menu->key, Str8Lit("###ctx_menu_vscroll")));
  ASSERT_FALSE(UI_BoxIsNil(thumb));
  EXPECT_EQ(menu->scroll_offset[1], 0.f);
  UI_Box *first = &UI_NilBox;
  for (u64 s = 0; s < ui->box_slot_count && UI_BoxIsNil(first); s += 1) {
    for (UI_Box *b = ui->box_slots[s].first; b; b = b->hash_next) {
      if (Str8Match(b->string, Str8Lit("row 0###row_a1_0"), 0)) first = b;
    }
  }
  ASSERT_FALSE(UI_BoxIsNil(first));
  f32 row_y = first->rect.y0, thumb_y = thumb->rect.y0;
  frame(0, 1);
  EXPECT_GT(menu->scroll_offset_target[1], 0.f);
  EXPECT_EQ(menu->scroll_offset[1], menu->scroll_offset_target[1]);
  EXPECT_NEAR(first->rect.y0, row_y - menu->scroll_offset[1], 0.5f);
  EXPECT_GT(thumb->rect.y0, thumb_y);
}

TEST_F(UIPopup, MenuRowsLineUpTheirHotkeys) {
  UI_Box *anchor = 0;
  UI_Box *slots[2] = {}, *fills[2] = {};
  auto frame = [&](b32 open_now) {
    Begin();
    UI_SetNextFixedX(10);
    UI_SetNextFixedY(10);
    anchor = Button("anchor###menu_anchor");
    if (open_now) UI_CtxMenuOpen(menu_a, anchor->key, Vec2F32{0, 20});
    if (UI_ContextMenu(menu_a)) {
      const char *hotkeys[2] = {"ctrl", "shiftalt"};
      for (u32 i = 0; i < 2; i += 1) {
        UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
        UI_SetNextPrefHeight(Px(20));
        UI_SetNextChildLayoutAxis(UI_Axis_X);
        UI_Box *row = UI_BoxFromStringF(0, "###hk_row_%u", i);
        UI_PushParent(row);
        UI_SetNextPrefWidth(Px(60 + 30 * i));
        fills[i] = UI_BoxFromStringF(0, "item##menu_item_fill_%u", i);
        UI_SetNextPrefWidth(Px(16 * strlen(hotkeys[i])));
        slots[i] = UI_BoxFromStringF(0, "%s##menu_hotkey_slot_%u", hotkeys[i], i);
        UI_PopParent();
      }
      UI_ContextMenuEnd();
    }
    End();
  };
  frame(0);
  frame(1);
  frame(0);
  // The widest hotkey is 128 px: both slots take it and end at the same right edge.
  EXPECT_FLOAT_EQ(slots[0]->fixed_size[0], 128);
  EXPECT_FLOAT_EQ(slots[1]->fixed_size[0], 128);
  EXPECT_FLOAT_EQ(slots[0]->rect.x0, slots[1]->rect.x0);
  EXPECT_FLOAT_EQ(slots[0]->rect.x1, slots[1]->rect.x1);
  EXPECT_FLOAT_EQ(fills[0]->rect.x1, slots[0]->rect.x0);
}

// The frame's boxes are built with a fade as it was before the frame's step: a step that takes
// it to its target at once (a rate of 1) asks for the frame that shows it. A dialog opened is
// built faded out in its first frame; one closed by its own button is built open in the next.
TEST_F(UIPopup, AFadeTheStepMovesAsksForTheFrameThatShowsIt) {
  Begin();
  End();
  UI_Key modal = 0x78;
  auto frame = [&] {
    Begin();
    if (UI_Modal(modal)) {
      UI_SetNextPrefWidth(Px(200));
      UI_SetNextPrefHeight(Px(100));
      UI_BoxFromString(UI_BoxFlag_DrawBackground, Str8Lit("###panel"));
    }
    UI_ModalEnd();
    End();
  };
  auto settle = [&] {
    for (u32 i = 0; i < 20 && ui->frame_requested; i += 1) frame();
    ASSERT_FALSE(ui->frame_requested);
  };
  UI_ModalOpenFrom(modal, Rect2F32{});
  frame();
  EXPECT_EQ(ui->modal.fade, 1.f);
  EXPECT_TRUE(ui->frame_requested) << "the dialog was drawn faded out";
  settle();
  ui->modal.requested = 0;
  frame();
  EXPECT_EQ(ui->modal.fade, 0.f);
  EXPECT_TRUE(ui->frame_requested) << "the closed dialog was drawn open";
  settle();
}

TEST_F(UIPopup, ModalsOpenFromASourceAndGlassFollowsTheChrome) {
  Begin();
  End();
  UI_Key modal = 0x77;
  UI_Box *panel = 0;
  auto frame = [&] {
    Begin();
    if (UI_Modal(modal)) {
      UI_SetNextPrefWidth(Px(200));
      UI_SetNextPrefHeight(Px(100));
      panel = UI_BoxFromString(UI_BoxFlag_DrawBackground, Str8Lit("###panel"));
    }
    UI_ModalEnd();
    End();
  };
  // An empty source: no grow animation.
  UI_ModalOpenFrom(modal, Rect2F32{10, 10, 10, 40});
  EXPECT_EQ(ui->modal.source_valid, 0u);
  EXPECT_EQ(ui->modal.requested, 1u);
  frame();
  EXPECT_TRUE(UI_ModalIsActive(modal));
  EXPECT_EQ(ui->modal.content, panel);
  EXPECT_TRUE(panel->flags & UI_BoxFlag_MouseClickable);
  // Centred in the window.
  EXPECT_FLOAT_EQ((panel->rect.x0 + panel->rect.x1) / 2, 400);
  EXPECT_FLOAT_EQ((panel->rect.y0 + panel->rect.y1) / 2, 300);
  EXPECT_FALSE(UI_BoxIsNil(ui->modal.scrim));
  EXPECT_FLOAT_EQ(ui->modal.scrim->rect.x1, 800);

  // Opening the shown modal again restarts its animation.
  ui->modal.fade = 1;
  UI_ModalOpenFrom(modal, Rect2F32{10, 10, 50, 40});
  EXPECT_EQ(ui->modal.fade, 0.f);
  EXPECT_EQ(ui->modal.source_valid, 1u);
  frame();
  EXPECT_EQ(ui->modal.fade, 1.f);  // rate 1: one frame
  // Another key builds nothing.
  Begin();
  EXPECT_EQ(UI_Modal(0x99), 0u);
  UI_ModalEnd();
  End();

  Begin();
  UI_Box *box = UI_BoxFromString(0, Str8Lit("###glass"));
  gpu_adapter_is_software = 1;
  gpu_prefer_light_chrome = 0;
  UI_BoxMakeGlass(box);
  EXPECT_FALSE(box->flags & UI_BoxFlag_DrawBackgroundBlur);
  EXPECT_TRUE(box->flags & UI_BoxFlag_DrawDropShadow);
  EXPECT_TRUE(box->flags & UI_BoxFlag_DrawBorder);
  EXPECT_EQ(box->background_color.w, 1.f);
  gpu_adapter_is_software = 0;
  UI_BoxMakeGlass(box);
  EXPECT_TRUE(box->flags & UI_BoxFlag_DrawBackgroundBlur);
  EXPECT_EQ(box->blur_size, 12.f);
  End();
}

// Tooltips on a fake clock: dt 0.1 s per frame.
class UITooltip : public UIPopup {
 protected:
  UI_Box *left = 0, *right = 0;
  u32 shown = 0;
  void Frame(UI_Box **hover, b32 press = 0) {
    Vec2F32 at = {-50, -50};
    if (hover == &left) at = Vec2F32{20, 20};
    if (hover == &right) at = Vec2F32{120, 20};
    if (press) PressAt(at);
    else MoveTo(at);
    Begin();
    for (UI_Box **b : {&left, &right}) {
      UI_SetNextFixedX(b == &left ? 0 : 100);
      UI_SetNextFixedY(0);
      *b = Button(b == &left ? "left###tt_left" : "right###tt_right", Vec2F32{80, 40});
      UI_TooltipOnHover(UI_SignalFromBox(*b), Str8Lit("explains"), 0);
    }
    shown = ui->tooltip.shown;
    End();
    fake_buttons_down[0] = 0;
    if (press) {
      // The release, so the button is not held on.
      UI_Event ev = {};
      ev.kind = UI_EventKind_Release;
      ev.key = OS_Key_LeftMouseButton;
      ev.position = at;
      Add(ev);
    }
  }
  void SetUp() override {
    UIPopup::SetUp();
    dt = 0.1f;
  }
};

TEST_F(UITooltip, DelayArmingAndGrace) {
  Frame(0);
  // 0.4 s of hover: shown in the fourth frame.
  for (int i = 0; i < 3; i += 1) {
    Frame(&left);
    EXPECT_FALSE(shown) << i;
  }
  Frame(&left);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(ui->tooltip.armed);
  // The neighbour's shows at once while armed.
  Frame(&right);
  EXPECT_TRUE(shown);
  EXPECT_EQ(ui->tooltip.anchor_key, right->key);
  // Away for 0.6 s: still armed; the next box shows at once.
  for (int i = 0; i < 6; i += 1) Frame(0);
  EXPECT_TRUE(ui->tooltip.armed);
  Frame(&left);
  EXPECT_TRUE(shown);
  // Away for 0.7 s: disarmed, the full delay again.
  for (int i = 0; i < 7; i += 1) Frame(0);
  EXPECT_FALSE(ui->tooltip.armed);
  Frame(&left);
  EXPECT_FALSE(shown);

  // 0.3 s, leave, return: 0.1 s more.
  for (int i = 0; i < 7; i += 1) Frame(0);
  ui->tooltip.hover_key = 0;
  ui->tooltip.hover_time = 0;
  for (int i = 0; i < 3; i += 1) Frame(&right);
  Frame(0);
  Frame(0);
  Frame(&right);
  EXPECT_TRUE(shown);
}

// Frames are asked for while the delay, the fade or the grace runs, and not for a pointer
// resting on a box whose tooltip shows or that a click held back.
TEST_F(UITooltip, ARestingPointerAsksForFramesOnlyUntilItsTooltipSettles) {
  auto frames_until_settled = [&](UI_Box **hover, b32 press) {
    Frame(hover, press);
    u32 frames = 1;
    while (ui->frame_requested && frames < 100) Frame(hover), frames += 1;
    return frames;
  };
  Frame(0);
  // 0.4 s of delay, then the fade: settled within a second, shown.
  EXPECT_LE(frames_until_settled(&left, 0), 10u);
  EXPECT_TRUE(shown);
  EXPECT_FALSE(ui->frame_requested);
  // A click holds it back; resting there settles too.
  EXPECT_LE(frames_until_settled(&left, 1), 10u);
  EXPECT_FALSE(shown);
  // Away: the 0.7 s grace, then nothing.
  EXPECT_LE(frames_until_settled(0, 0), 10u);
  EXPECT_FALSE(ui->tooltip.armed);
}

TEST_F(UITooltip, ClicksMenusAndTheSettingHoldItBack) {
  Frame(0);
  for (int i = 0; i < 4; i += 1) Frame(&left);
  ASSERT_TRUE(shown);
  // A click hides it while the pointer stays.
  Frame(&left, 1);
  EXPECT_FALSE(shown);
  Frame(&left);
  Frame(&left);
  EXPECT_FALSE(shown);
  // Back after leaving: at once while armed.
  Frame(0);
  Frame(&left);
  EXPECT_TRUE(shown);

  // The box anchors an open menu: nothing, also after leaving and coming back.
  UI_CtxMenuOpen(menu_a, left->key, Vec2F32{});
  ui->ctx_menu.fresh = 0;
  for (UI_Box **b : {&left, (UI_Box **)0, &left}) {
    Begin();
    MenuBody(menu_a, 1);
    End();
    Frame(b);
    EXPECT_FALSE(shown);
  }
  UI_CtxMenuClose();
  Frame(0);
  Frame(0);

  // Tooltips off: nothing shown, the hover fields untouched.
  ui->tooltip.off = 1;
  UI_Key before = ui->tooltip.hover_key;
  Frame(&right);
  EXPECT_FALSE(shown);
  EXPECT_EQ(ui->tooltip.hover_key, before);
}

TEST_F(UIPopup, ToolbarKeysAndSizes) {
  Begin();
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *parent = UI_BoxFromString(0, Str8Lit("###bar_parent"));
  UI_PushParent(parent);
  UI_BoxFromKey(0, 0);
  UI_BoxFromKey(0, 0);
  Str8 key = {};
  UI_Box *bar = UI_Toolbar(&key);
  EXPECT_TRUE(Str8Match(key, Str8Lit("###ui_toolbar_2"), 0));
  EXPECT_EQ(bar->key, UI_KeyFromString(parent->key, Str8Lit("###ui_toolbar_2")));
  EXPECT_EQ(bar->pref_size[UI_Axis_Y].kind, (u32)UI_SizeKind_Pixels);
  EXPECT_FLOAT_EQ(bar->pref_size[UI_Axis_Y].value, 32);
  UI_PopPrefWidth();
  UI_PopPrefHeight();
  UI_PopTextPadding();
  UI_PopParent();
  UI_PopParent();
  UI_PopTags();
  // A height of the caller's own wins.
  UI_SetNextPrefHeight(Px(50));
  Str8 named = Str8Lit("###named_bar");
  bar = UI_Toolbar(&named);
  EXPECT_FLOAT_EQ(bar->pref_size[UI_Axis_Y].value, 50);
  UI_PopPrefWidth();
  UI_PopPrefHeight();
  UI_PopTextPadding();
  UI_PopParent();
  UI_PopParent();
  UI_PopTags();
  UI_PopParent();
  End();
}

// Truncated labels under a resting pointer.
class UIHoverText : public UIPopup {
 protected:
  UI_Box *label = 0;
  void Frame(Vec2F32 pointer, f32 width, f32 font_size = 16, UI_BoxFlags extra = 0, b32 menu_over = 0,
             const char *text = "abc###label") {
    MoveTo(pointer);
    Begin();
    UI_SetNextFixedX(10);
    UI_SetNextFixedY(10);
    UI_SetNextPrefWidth(Px(width));
    UI_SetNextPrefHeight(Px(30));
    UI_SetNextFontSize(font_size);
    label = UI_BoxFromString(UI_BoxFlag_DrawText | UI_BoxFlag_MouseClickable | extra, Str8C(text));
    UI_SignalFromBox(label);
    if (menu_over) {
      ui->ctx_menu.built_this_frame = 1;
      ui->ctx_menu.position = Vec2F32{0, 0};
      ui->ctx_menu.position_valid = 1;
      UI_PushParent(ui->ctx_menu_root);
      UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
      UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
      UI_Column(Str8Lit("###cover_column"));
      Button("cover###cover", Vec2F32{200, 200});
      UI_PopParent();
      UI_PopParent();
    }
    End();
  }
  UI_Box *Panel(void) {
    for (UI_Box *b = ui->tooltip_root->first; !UI_BoxIsNil(b); b = b->next) {
      if (b->key == UI_KeyFromString(ui->tooltip_root->key, Str8Lit("###truncated_hover_panel"))) return b;
    }
    return &UI_NilBox;
  }
};

TEST_F(UIHoverText, OnlyVisibleTruncatedTextIsCaptured) {
  struct Case {
    f32 width, font_size;
    Vec2F32 pointer;
    UI_BoxFlags flags;
    b32 captured;
    const char *what;
    const char *text = "abc###label";
  } cases[] = {
      {47, 16, {20, 20}, 0, 1, "one pixel too wide"},
      // "a b" at 15 px: 15 + 7.5 + 15.
      {37, 15, {20, 20}, 0, 0, "half a pixel too wide", "a b###label"},
      {36, 15, {20, 20}, 0, 1, "one and a half pixels too wide", "a b###label"},
      {48, 16, {20, 20}, 0, 0, "fits"},
      {47, 16, {60, 20}, 0, 0, "pointer past the visible part"},
      {47, 16, {20, 20}, UI_BoxFlag_NoEllipsis, 0, "never cut"},
      {47, 16, {20, 20}, UI_BoxFlag_NoTruncationPanel, 0, "no panel wanted"},
  };
  for (const Case &c : cases) {
    Frame(c.pointer, c.width, c.font_size, c.flags, 0, c.text);
    EXPECT_EQ(ui->hover_text.size != 0, c.captured) << c.what << " text width " << label->runs.width;
    if (c.captured) {
      EXPECT_TRUE(Str8Match(ui->hover_text, UI_BoxDisplayString(label), 0));
    }
  }
  // Under an open context menu: not captured.
  ui->ctx_menu_open = 1;
  Frame(Vec2F32{20, 20}, 47, 16, 0, 1);
  EXPECT_EQ(ui->hover_text.size, 0u) << ui->ctx_menu_root->rect.x0 << " " << ui->ctx_menu_root->rect.y0 << " "
                                     << ui->ctx_menu_root->rect.x1 << " " << ui->ctx_menu_root->rect.y1;
  ui->ctx_menu_open = 0;
}

TEST_F(UIHoverText, ThePanelShowsAfterTheHoldAndHidesWhilePressed) {
  Vec2F32 at = {20, 20};
  Frame(at, 47);
  ASSERT_EQ(ui->hover_text.size, 3u);
  u64 start = ui->hold_start_us;
  Frame(at, 47);
  EXPECT_EQ(ui->hold_start_us, start);  // the same text: the hold goes on
  EXPECT_TRUE(UI_BoxIsNil(Panel()));
  ui->hold_start_us -= 600000;
  Frame(at, 47);
  EXPECT_FALSE(UI_BoxIsNil(Panel()));
  EXPECT_TRUE(ui->tooltip.shown);
  // A short text still wraps at 28 font sizes, padded by one font size on each side.
  EXPECT_FLOAT_EQ(Panel()->rect.x1 - Panel()->rect.x0, 30 * 16.f);
  // A press holds the label active: gone one frame later, back after the release.
  PressAt(at);
  fake_buttons_down[0] = 1;
  Frame(at, 47);
  Frame(at, 47);
  EXPECT_TRUE(UI_BoxIsNil(Panel()));
  fake_buttons_down[0] = 0;
  UI_Event release = {};
  release.kind = UI_EventKind_Release;
  release.key = OS_Key_LeftMouseButton;
  release.position = at;
  Add(release);
  Frame(at, 47);
  Frame(at, 47);
  EXPECT_FALSE(UI_BoxIsNil(Panel()));
  // Leaving drops the record.
  Frame(Vec2F32{400, 400}, 47);
  EXPECT_EQ(ui->hover_text.size, 0u);
}

// The frame end keeps a snapshot only while both dump switches are set.
TEST_F(UIPopup, TheFrameEndDumpsOnlyWithBothSwitches) {
  UI_LayoutDumpLatest = Str8Zero();
  UI_DumpSwitch = 1;
  Begin();
  End();
  EXPECT_EQ(UI_LayoutDumpLatest.size, 0u);
  UI_DumpSwitchArmed = 1;
  UI_DiagSwitch = UI_DiagSwitchArmed = 1;
  Begin();
  Button("one###one");
  End();
  UI_DumpSwitch = UI_DumpSwitchArmed = UI_DiagSwitch = UI_DiagSwitchArmed = 0;
  ASSERT_GT(UI_LayoutDumpLatest.size, 32u);
  EXPECT_EQ(memcmp(UI_LayoutDumpLatest.str, "UILD", 4), 0);
  // The diagnostics ran: this page has no page scroller, so it failed.
  EXPECT_EQ(UI_LayoutDiagnosticsRecord.verdict, 0u);
  EXPECT_EQ(UI_LayoutDiagnosticsRecord.clickable_count, 0u);
}

}  // namespace ui_popup_test
