// The widget library over whole frames in an 800 x 600 window: bar metrics, button looks by
// kind and variant, the check box, menu bodies and modals, menu rows and hotkey caps, the meter
// ramp, app messages on a fake clock, dialogs, glass and the progress bar.
#include <math.h>

#include "tests/tw_ui/ui_frame_support.h"
#include <string.h>

#include <string>

#include "tw_gpu/gpu.h"
#include "tw_os/os_time.h"
#include "tw_ui/widgets/ui_widgets.h"

namespace ui_widget_test {
using namespace ui_test;

static Rect2F32 Window800x600(OS_Window *) { return Rect2F32{0, 0, 800, 600}; }
static u64 fake_now_us = 1000000;
static u64 FakeNow(void) { return fake_now_us; }

// The first box under root (pre-order) whose display text is text.
static UI_Box *FindText(UI_Box *root, Str8 text) {
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if ((b->flags & UI_BoxFlag_DrawText) && Str8Match(UI_BoxDisplayString(b), text, 0)) return b;
  }
  return &UI_NilBox;
}
static UI_Box *FindString(UI_Box *root, const char *needle) {
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if (Str8FindNeedle(b->string, 0, Str8C(needle), 0) < b->string.size) return b;
  }
  return &UI_NilBox;
}

class UIWidget : public UIFrameTest {
 protected:
  b32 saved_software = 0, saved_light = 0;
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;
  void SetUp() override {
    UIFrameTest::SetUp();
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = Window800x600;
    saved_software = gpu_adapter_is_software;
    saved_light = gpu_prefer_light_chrome;
    gpu_adapter_is_software = gpu_prefer_light_chrome = 0;
    fake_now_us = 1000000;
    ui_app_message_now_us = FakeNow;
  }
  void TearDown() override {
    ui_app_message_now_us = OS_NowMicroseconds;
    gpu_adapter_is_software = saved_software;
    gpu_prefer_light_chrome = saved_light;
    ui_window_client_rect = saved_client_rect;
    UIFrameTest::TearDown();
  }
  // A copy of the theme with the rule of exactly these words recoloured.
  UI_Theme *ThemeWith(const char *words, Vec4F32 color) {
    UI_Theme *copy = PushArray(event_arena_keep(), UI_Theme, 1);
    *copy = *ui->theme;
    copy->rules = PushArray(event_arena_keep(), UI_ThemeRule, copy->rule_count);
    MemoryCopy(copy->rules, ui->theme->rules, sizeof(UI_ThemeRule) * copy->rule_count);
    Str8 phrase = Str8C(words);
    for (u64 i = 0; i < copy->rule_count; i += 1) {
      UI_ThemeRule *r = &copy->rules[i];
      TempArena scratch = ScratchBegin(0, 0);
      Str8 joined = Str8Zero();
      for (u64 w = 0; w < r->word_count; w += 1) {
        joined = w ? PushStr8F(scratch.arena, "%S %S", joined, r->words[w]) : r->words[w];
      }
      if (Str8Match(joined, phrase, 0)) r->color = color;
      ScratchEnd(scratch);
    }
    return copy;
  }
  Arena *keep_arena = 0;
  Arena *event_arena_keep(void) {
    if (!keep_arena) keep_arena = ArenaAllocDefault();
    return keep_arena;
  }
  static Vec2F32 Centre(UI_Box *b) { return Vec2F32{(b->rect.x0 + b->rect.x1) / 2, (b->rect.y0 + b->rect.y1) / 2}; }
  // Press and release in one frame: a click.
  void ClickAt(Vec2F32 p) {
    PressAt(p);
    UI_Event rel = {};
    rel.kind = UI_EventKind_Release;
    rel.key = OS_Key_LeftMouseButton;
    rel.position = p;
    Add(rel);
  }
  ~UIWidget() override {
    if (keep_arena) ArenaRelease(keep_arena);
  }
};

////////////////////////////////
// Bar metrics and buttons

// The bar unit: the font size less two pixels a scale step, never below 10 2/3; the window's
// title and status bars are 2.725 units high.
TEST(UIBarMetrics, UnitAndWindowBarHeight) {
  struct Case {
    f32 font_size, scale, unit;
  } cases[] = {{16, 1, 14}, {32, 2, 28}, {8, 1, 10.666667f}, {12, 1, 10.666667f}, {13, 1, 11}, {24, 1.5f, 21}};
  for (Case c : cases) {
    EXPECT_FLOAT_EQ(UI_BarUnit(c.font_size, c.scale), c.unit) << c.font_size << " at " << c.scale;
    EXPECT_FLOAT_EQ(UI_WindowBarHeight(c.font_size, c.scale), 2.725f * c.unit) << c.font_size << " at " << c.scale;
  }
}

TEST_F(UIWidget, BarMetricsFollowTheFontSize) {
  struct Case {
    f32 font_size, bar, padded, glyph;
  } cases[] = {{16, 28, 39.2f, 16}, {10, 21, 28, 12}};
  for (Case c : cases) {
    Begin();
    UI_PushFontSize(c.font_size);
    EXPECT_FLOAT_EQ(UI_BarHeight(), c.bar) << c.font_size;
    EXPECT_NEAR(UI_BarHeightPadded(), c.padded, 1e-4) << c.font_size;
    EXPECT_FLOAT_EQ(UI_BarGlyphSize(), c.glyph) << c.font_size;
    UI_PopFontSize();
    End();
  }
  Begin();
  EXPECT_FLOAT_EQ(UI_BarButtonHeight(5), 1);
  EXPECT_FLOAT_EQ(UI_BarButtonHeight(10), 1);
  EXPECT_FLOAT_EQ(UI_BarButtonHeight(39.2f), 28);
  EXPECT_FLOAT_EQ(UI_BarButtonHeight(30), 21);  // 30 - 8.4, floored
  End();
}

TEST_F(UIWidget, ButtonLooksByKindAndVariant) {
  const UI_BoxFlags look = UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_DrawHotEffects |
                           UI_BoxFlag_DrawActiveEffects | UI_BoxFlags_Clickable;
  const UI_BoxFlags bg = UI_BoxFlag_DrawBackground, border = UI_BoxFlag_DrawBorder,
                    fx = UI_BoxFlag_DrawHotEffects | UI_BoxFlag_DrawActiveEffects, click = UI_BoxFlags_Clickable;
  struct Case {
    u32 kind, variant, standout;
    UI_BoxFlags flags;
    i32 hover_mode;  // -1: no hover fill
    f32 radii[4];
  } cases[] = {
      {0, 0, 0, click | border | fx, -1, {2, 2, 2, 2}},
      {0, 1, 0, click | fx, 1, {2, 2, 2, 2}},
      {0, 2, 0, click | bg | fx, 2, {2, 2, 2, 2}},
      {1, 0, 0, click | border, 0, {4, 4, 4, 4}},
      {1, 0, 1, click | border, 2, {4, 4, 4, 4}},
      {1, 1, 0, click, 1, {4, 4, 4, 4}},
      {1, 2, 0, click | fx, 2, {4, 4, 4, 4}},
      {2, 0, 0, click | border, 1, {4, 0, 4, 0}},
      {2, 0, 1, click | border, -1, {4, 0, 4, 0}},  // outlined: the standout background goes again
      {2, 2, 1, click | bg | fx, 2, {4, 0, 4, 0}},
      {3, 0, 0, click, -1, {2, 2, 2, 2}},
      {9, 0, 0, click | border | fx, -1, {2, 2, 2, 2}},  // unknown kinds are standard
  };
  Begin();
  for (u32 i = 0; i < ArrayCount(cases); i += 1) {
    Case c = cases[i];
    UI_ButtonParams p = {c.kind, c.variant, 0, 0, c.standout, 0};
    UI_Signal sig = {};
    UI_Button(&sig, &p, PushStr8F(UI_FrameArena(), "Go##case_%u", i));
    UI_Box *b = sig.box;
    EXPECT_EQ(b->flags & look, c.flags) << "case " << i;
    EXPECT_TRUE(b->flags & UI_BoxFlag_DrawText) << "case " << i;
    EXPECT_EQ(b->hover_cursor, (u32)OS_CursorKind_Hand);
    if (c.hover_mode < 0) {
      EXPECT_NE(b->custom_draw, UI_ButtonDrawHover) << "case " << i;
    } else {
      EXPECT_EQ(b->custom_draw, UI_ButtonDrawHover) << "case " << i;
      EXPECT_EQ((u32)(uintptr_t)b->custom_draw_user, (u32)c.hover_mode) << "case " << i;
    }
    for (u32 k = 0; k < 4; k += 1) EXPECT_FLOAT_EQ(b->corner_radii[k], c.radii[k]) << "case " << i << " corner " << k;
  }
  // Disabled: the no-entry cursor and the disabled flag; a tone adds its tag for the button.
  UI_ButtonParams off = {0, 0, 3, 0, 0, 1};
  UI_Signal sig = {};
  UI_Button(&sig, &off, Str8Lit("Off"));
  EXPECT_TRUE(sig.box->flags & UI_BoxFlag_Disabled);
  EXPECT_EQ(sig.box->hover_cursor, (u32)OS_CursorKind_NotAllowed);
  EXPECT_EQ(UI_TagKeyEntryFromKey(sig.box->tag_set_key)->phrase_count, 1u);
  EXPECT_TRUE(Str8Match(UI_TagKeyEntryFromKey(sig.box->tag_set_key)->phrases[0], Str8Lit("hover_bad"), 0));
  End();
}

TEST_F(UIWidget, ButtonSizesAndIds) {
  UI_Signal set = {}, link = {}, link_set = {}, a = {}, b = {}, plain = {}, icon = {};
  UI_ButtonParams link_params = {UI_ButtonKind_TextLink, 0, 0, 0, 0, 0};
  UI_ButtonParams icon_params = {UI_ButtonKind_Standard, 0, 0, 1, 0, 0};
  for (u32 frame = 0; frame < 2; frame += 1) {
    Begin();
    UI_SetNextPrefWidth(Px(123));
    UI_Button(&set, 0, Str8Lit("Sized"));
    UI_Button(&plain, 0, Str8Lit("Plain"));
    UI_Button(&link, &link_params, Str8Lit("A link"));
    UI_SetNextPrefWidth(Px(300));
    UI_Button(&link_set, &link_params, Str8Lit("A link##2"));
    UI_Button(&a, 0, Str8Lit("Same##one"));
    UI_Button(&b, 0, Str8Lit("Same##two"));
    UI_SetNextTooltip(Str8Lit("Goes on"));
    UI_Button(&icon, &icon_params, Str8Lit("Next##icon"));
    // The button took the pending tooltip.
    EXPECT_EQ(ui->next_tooltip_set, 0u);
    // The stack is balanced: the next box takes the default width again.
    UI_Box *after = UI_BoxFromString(0, Str8Lit("###after"));
    EXPECT_EQ(after->pref_size[0].kind, (u32)UI_SizeKind_Pixels);
    EXPECT_FLOAT_EQ(after->pref_size[0].value, 250);
    End();
  }
  EXPECT_FLOAT_EQ(set.box->rect.x1 - set.box->rect.x0, 123);
  EXPECT_EQ(plain.box->pref_size[0].kind, (u32)UI_SizeKind_TextContent);
  EXPECT_FLOAT_EQ(plain.box->pref_size[0].value, 1.7f * 16);
  // A link takes its text's width, also over a width the caller set.
  EXPECT_EQ(link.box->pref_size[0].kind, (u32)UI_SizeKind_TextContent);
  EXPECT_FLOAT_EQ(link.box->pref_size[0].value, 0);
  EXPECT_EQ(link_set.box->pref_size[0].kind, (u32)UI_SizeKind_TextContent);
  EXPECT_FLOAT_EQ(link_set.box->rect.x1 - link_set.box->rect.x0, link.box->rect.x1 - link.box->rect.x0);
  // Same label, different ids: two boxes with one text.
  EXPECT_NE(a.box, b.box);
  EXPECT_NE(a.box->key, b.box->key);
  EXPECT_TRUE(Str8Match(UI_BoxDisplayString(a.box), UI_BoxDisplayString(b.box), 0));
  EXPECT_TRUE(Str8Match(UI_BoxDisplayString(a.box), Str8Lit("Same"), 0));
  // With an icon: gap, glyph, gap, text, gap; the box shows no text of its own.
  UI_Box *ib = icon.box;
  EXPECT_FALSE(ib->flags & UI_BoxFlag_DrawText);
  EXPECT_EQ(ib->child_count, 5u);
  EXPECT_FLOAT_EQ(ib->first->pref_size[0].value, 0.85f * 16);
  EXPECT_TRUE(Str8Match(UI_BoxDisplayString(ib->first->next), ui->icons.glyphs[1], 0));
  EXPECT_TRUE(Str8Match(UI_BoxDisplayString(ib->last->prev), Str8Lit("Next"), 0));
}

TEST_F(UIWidget, BarButtonCentresAnIconButtonAcrossTheBar) {
  UI_Signal sig = {};
  for (u32 frame = 0; frame < 2; frame += 1) {
    Begin();
    UI_SetNextPrefHeight(Px(39.2f));
    UI_SetNextPrefWidth(Px(300));
    UI_Row(Str8Lit("###bar"));
    UI_BarButton(&sig, 39.2f, Str8Lit("\xEE\xAA\x89"), Str8Lit("close"), 0, UI_HoverTone_Bad);
    UI_PopParent();
    End();
  }
  UI_Box *b = sig.box;
  EXPECT_FLOAT_EQ(b->rect.x1 - b->rect.x0, 28);
  EXPECT_FLOAT_EQ(b->rect.y1 - b->rect.y0, 28);
  EXPECT_FLOAT_EQ(b->font_size, 16);
  EXPECT_EQ(memcmp(&b->font, &ui->icons.font, sizeof(FNT_Key)), 0);
  EXPECT_NEAR((b->rect.y0 + b->rect.y1) / 2, (b->parent->rect.y0 + b->parent->rect.y1) / 2, 0.5);
  EXPECT_TRUE(Str8Match(UI_BoxDisplayString(b), Str8Lit("\xEE\xAA\x89"), 0));
}

TEST_F(UIWidget, CheckBoxShowsTheMarkOrTheBar) {
  struct Case {
    u32 ticked, mixed;
    b32 mark, bar;
  } cases[] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 1, 0, 1}};
  for (u32 i = 0; i < ArrayCount(cases); i += 1) {
    UI_Signal sig = {}, tall = {};
    for (u32 frame = 0; frame < 2; frame += 1) {
      Begin();
      UI_PushPrefHeight(Px(12));
      UI_Checkbox(&sig, cases[i].ticked, cases[i].mixed, PushStr8F(UI_FrameArena(), "Option##check_%u", i));
      UI_PopPrefHeight();
      // A larger pixel height in force is kept.
      UI_PushPrefHeight(Px(30));
      UI_Checkbox(&tall, 0, 0, Str8Lit("Tall"));
      UI_PopPrefHeight();
      End();
    }
    EXPECT_FLOAT_EQ(tall.box->rect.y1 - tall.box->rect.y0, 30);
    UI_Box *row = sig.box;
    // Row, then the column that centres the square between two spacers.
    UI_Box *square = row->first->first->first->next;
    ASSERT_FALSE(UI_BoxIsNil(square));
    EXPECT_FLOAT_EQ(square->rect.x1 - square->rect.x0, 13);  // floor(0.85 * 16)
    EXPECT_EQ((b32)((square->flags & UI_BoxFlag_DrawText) != 0), cases[i].mark) << i;
    if (cases[i].mark) {
      EXPECT_TRUE(Str8Match(UI_BoxDisplayString(square), ui->icons.glyphs[10], 0));
      EXPECT_FLOAT_EQ(square->background_color.w, 0.4f);
    }
    UI_Box *bar = FindString(row, "##ui_check_mixed");
    EXPECT_EQ((b32)!UI_BoxIsNil(bar), cases[i].bar) << i;
    if (cases[i].bar) {
      EXPECT_NEAR(bar->rect.x1 - bar->rect.x0, 0.55f * 13, 1);  // whole pixels
      EXPECT_NEAR((bar->rect.x0 + bar->rect.x1) / 2, (square->rect.x0 + square->rect.x1) / 2, 0.5);
    }
    EXPECT_FALSE(UI_BoxIsNil(FindText(row, Str8Lit("Option"))));
    EXPECT_FLOAT_EQ(row->rect.y1 - row->rect.y0, 16);
    EXPECT_EQ(row->hover_cursor, (u32)OS_CursorKind_Hand);
  }
}

////////////////////////////////
// Menu bodies and modals

TEST_F(UIWidget, MenuBodiesAndTheParkList) {
  UI_Key menu = 0xA1;
  UI_Box *anchor = 0;
  auto frame = [&](b32 open, u32 extra_menus) {
    Begin();
    anchor = Button("anchor###anchor");
    if (open) UI_CtxMenuOpen(menu, anchor->key, Vec2F32{0, 20});
    EXPECT_EQ(UI_ContextMenu(0), 0u);
    UI_ContextMenuEnd();
    if (UI_ContextMenu(menu)) {
      UI_Signal s = {};
      UI_MenuItemHotkey(&s, 0, Str8Lit("Ctrl+O"), Str8Lit("Open"));
    }
    UI_ContextMenuEnd();
    for (u32 i = 0; i < extra_menus; i += 1) {
      if (UI_ContextMenu(0x1000 + i)) {
        UI_Signal s = {};
        UI_MenuItemHotkey(&s, 0, Str8Zero(), Str8Lit("Row"));
      }
      UI_ContextMenuEnd();
    }
    End();
  };
  frame(0, 0);
  frame(1, 0);
  frame(0, 24);
  // 25 menus built: the first 24 are listed, the 25th is built but not listed.
  EXPECT_EQ(ui->ctx_menu.park_count, 24u);
  EXPECT_EQ(ui->ctx_menu.park_list[0].key, menu);
  for (u32 i = 0; i < 24; i += 1) EXPECT_NE(ui->ctx_menu.park_list[i].key, (UI_Key)0x1000 + 23);
  // The menu is at least ten font sizes wide and its rows are two font sizes high.
  UI_Box *row = FindString(ui->ctx_menu_root, "Open");
  ASSERT_FALSE(UI_BoxIsNil(row));
  EXPECT_GE(row->rect.x1 - row->rect.x0, 160);
  EXPECT_FLOAT_EQ(row->rect.y1 - row->rect.y0, 32);
}

TEST_F(UIWidget, ScrimColourAndTheClosingModal) {
  struct Case {
    f32 shadow_alpha, fade, expected_alpha;
    b32 from_surface;
  } cases[] = {{0.5f, 0.5f, 0.36f, 0}, {0.9f, 0.5f, 0.45f, 0}, {0.0f, 1, 0.72f, 1}, {0.5f, 1.7f, 0.72f, 0}};
  for (Case c : cases) {
    Vec4F32 shadow = {0.1f, 0.2f, 0.3f, c.shadow_alpha};
    theme = ThemeWith("drop_shadow", shadow);
    Begin();
    Vec4F32 got = UI_ModalScrimColor(c.fade);
    Vec4F32 want_rgb = c.from_surface ? UI_ColorFromTagString(Str8Lit("surface_0")) : shadow;
    EXPECT_NEAR(got.w, c.expected_alpha, 1e-5) << c.shadow_alpha << " " << c.fade;
    EXPECT_NEAR(got.x, want_rgb.x, 1e-5);
    EXPECT_NEAR(got.z, want_rgb.z, 1e-5);
    End();
  }

  // A closing modal is built while its fade is above 0.01.
  theme = ui->theme;
  UI_Key modal = 0x77;
  auto build = [&]() -> u32 {
    Begin();
    u32 shown = UI_Modal(modal);
    if (shown) {
      UI_SetNextPrefWidth(Px(200));
      UI_SetNextPrefHeight(Px(100));
      UI_BoxFromString(UI_BoxFlag_DrawBackground, Str8Lit("###panel"));
    }
    UI_ModalEnd();
    End();
    return shown;
  };
  Begin();
  End();
  UI_ModalOpenFrom(modal, Rect2F32{});
  EXPECT_EQ(build(), 1u);
  UI_Box *scrim = ui->modal.scrim;
  EXPECT_TRUE(scrim->flags & UI_BoxFlag_DrawBackground);
  EXPECT_TRUE((scrim->flags & UI_BoxFlags_Clickable) == UI_BoxFlags_Clickable);
  EXPECT_FLOAT_EQ(scrim->rect.x1 - scrim->rect.x0, 800);
  EXPECT_FLOAT_EQ(scrim->rect.y1 - scrim->rect.y0, 600);
  EXPECT_FLOAT_EQ(scrim->blur_size, 28);
  ui->modal.requested = 0;
  ui->modal_active = 0;
  ui->modal.fade = 0.02f;
  Begin();
  EXPECT_EQ(UI_Modal(modal), 1u);
  UI_ModalEnd();
  UI_EndFrame();
  ui->modal.requested = 0;
  ui->modal_active = 0;
  ui->modal.fade = 0.005f;
  Begin();
  EXPECT_EQ(UI_Modal(modal), 0u);
  UI_ModalEnd();
  End();
}

////////////////////////////////
// Menu rows

TEST_F(UIWidget, MenuRowsCapsAndClicks) {
  UI_Key menu = 0xA1, sub = 0xB2;
  UI_Box *anchor = 0;
  UI_Signal open = {}, plain = {}, more = {}, back = {}, sub_cmd = {};
  UI_Box *group = 0;
  auto frame = [&](auto &&before) {
    Begin();
    anchor = Button("anchor###anchor");
    before();
    if (UI_ContextMenu(menu)) {
      UI_MenuItemHotkey(&open, 2, Str8Lit("Ctrl+O"), Str8Lit("Open"));
      UI_MenuItemHotkey(&plain, 0, Str8Zero(), Str8Lit("Plain"));
      UI_MenuSeparator();
      UI_SubmenuItem(&more, Str8Lit("More"), 0);
      group = UI_MenuHotkeyGroupBegin(Str8Lit("##caps"));
      for (const char *c : {"Ctrl", "Shift", "K"}) {
        UI_Signal s = {};
        UI_HotkeyCap(&s, 0, Str8C(c));
      }
      UI_MenuHotkeyGroupEnd();
    }
    UI_ContextMenuEnd();
    if (UI_ContextMenu(sub)) {
      UI_SubmenuItem(&back, Str8Lit("Back"), 1);
      UI_MenuItemHotkey(&sub_cmd, 0, Str8Lit("F2"), Str8Lit("Rename"));
    }
    UI_ContextMenuEnd();
    End();
  };
  auto none = [] {};
  frame(none);
  frame([&] { UI_CtxMenuOpen(menu, anchor->key, Vec2F32{0, 20}); });
  frame(none);

  // A row without caption: gap, text, gap; with one: fill, slot and one cap with all corners round.
  UI_Box *p = plain.box;
  EXPECT_EQ(p->child_count, 3u);
  EXPECT_TRUE(UI_BoxIsNil(FindString(p, "##menu_item_fill")));
  EXPECT_TRUE(UI_BoxIsNil(FindString(p, "##menu_hotkey_slot")));
  UI_Box *o = open.box;
  EXPECT_EQ(o->custom_draw, UI_MenuItemDrawHover);
  EXPECT_TRUE(Str8Match(UI_BoxDisplayString(o->first->next), ui->icons.glyphs[2], 0));
  EXPECT_FALSE(UI_BoxIsNil(FindString(o, "##menu_item_fill")));
  UI_Box *cap = FindText(o, Str8Lit("Ctrl+O"));
  ASSERT_FALSE(UI_BoxIsNil(cap));
  // Rounded by the caps' own font size.
  for (u32 k = 0; k < 4; k += 1) EXPECT_FLOAT_EQ(cap->corner_radii[k], 0.125f * 0.72f * 16);
  EXPECT_FLOAT_EQ(cap->font_size, 0.72f * 16);
  EXPECT_FLOAT_EQ(cap->text_color.w, 0.75f);
  EXPECT_FLOAT_EQ(cap->background_color.w, 1);
  // The forward row ends with the chevron.
  EXPECT_TRUE(Str8Match(UI_BoxDisplayString(more.box->last->prev), ui->icons.glyphs[1], 0));
  // Three caps: the outer corners round, the inner square; dividers from the first cap.
  UI_Box *caps[3];
  u32 n = 0;
  for (UI_Box *c = group->first; !UI_BoxIsNil(c); c = c->next) {
    if (c->flags & UI_BoxFlag_MouseClickable) caps[n++] = c;
  }
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(group->child_count, 5u);  // two 1-pixel spacers between
  f32 r = 2;
  f32 want[3][4] = {{r, r, 0, 0}, {0, 0, 0, 0}, {0, 0, r, r}};
  for (u32 i = 0; i < 3; i += 1) {
    for (u32 k = 0; k < 4; k += 1) EXPECT_FLOAT_EQ(caps[i]->corner_radii[k], want[i][k]) << i << " " << k;
  }
  EXPECT_EQ(caps[0]->custom_draw, UI_MenuHotkeyGroupDividers);

  // A submenu row closes nothing; a command row closes every level, submenus included.
  ClickAt(Centre(more.box));
  frame(none);
  EXPECT_TRUE(UI_SignalClicked(&more));
  EXPECT_TRUE(ui->ctx_menu_open);
  frame([&] { UI_CtxMenuOpenSub(sub); });
  frame(none);
  EXPECT_EQ(ui->ctx_menu.depth, 2u);
  ClickAt(Centre(back.box));
  frame(none);
  EXPECT_TRUE(UI_SignalClicked(&back));
  EXPECT_TRUE(ui->ctx_menu_open);
  EXPECT_EQ(ui->ctx_menu.depth, 2u);
  ClickAt(Centre(sub_cmd.box));
  frame(none);
  EXPECT_TRUE(UI_SignalClicked(&sub_cmd));
  EXPECT_FALSE(ui->ctx_menu_open);
  EXPECT_FALSE(UI_CtxMenuIsOpen(sub));
  EXPECT_FALSE(UI_CtxMenuIsOpen(menu));
}

// A row greyed in its place keeps its box and size, takes the click that lands on it without
// acting or closing the menu, draws no hover fill, and acts again once enabled.
TEST_F(UIWidget, AGreyedMenuRowTakesNoClickAndKeepsTheMenuOpen) {
  UI_Key menu = 0xA7;
  UI_Box *anchor = 0;
  UI_Signal row = {};
  b32 enabled = 1;
  auto frame = [&](b32 open) {
    Begin();
    anchor = Button("anchor###anchor");
    if (open) UI_CtxMenuOpen(menu, anchor->key, Vec2F32{0, 20});
    if (UI_ContextMenu(menu)) UI_MenuItemHotkeyEnabled(&row, enabled, 0, Str8Lit("Ctrl+V"), Str8Lit("Paste"));
    UI_ContextMenuEnd();
    End();
  };
  frame(0);
  frame(1);
  frame(0);
  ASSERT_TRUE(ui->ctx_menu_open);
  UI_Key key = row.box->key;
  Rect2F32 rect = row.box->rect;
  EXPECT_FALSE(row.box->flags & UI_BoxFlag_Disabled);

  enabled = 0;
  frame(0);
  ClickAt(Centre(row.box));
  frame(0);
  EXPECT_EQ(row.box->key, key);
  EXPECT_FLOAT_EQ(row.box->rect.y0, rect.y0);
  EXPECT_FLOAT_EQ(row.box->rect.y1, rect.y1);
  EXPECT_TRUE(row.box->flags & UI_BoxFlag_Disabled);
  EXPECT_FALSE(UI_SignalClicked(&row));
  EXPECT_TRUE(ui->ctx_menu_open);
  EXPECT_EQ(ui->cursor_kind, (u32)OS_CursorKind_NotAllowed);

  enabled = 1;
  frame(0);
  EXPECT_FALSE(row.box->flags & UI_BoxFlag_Disabled);
  ClickAt(Centre(row.box));
  frame(0);
  EXPECT_TRUE(UI_SignalClicked(&row));
  EXPECT_FALSE(ui->ctx_menu_open);
}

TEST_F(UIWidget, MeterRampStops) {
  Begin();
  Vec4F32 yellow = UI_ColorFromTagString(Str8Lit("yellow")), orange = UI_ColorFromTagString(Str8Lit("orange"));
  Vec4F32 red = UI_ColorFromTagString(Str8Lit("red")), green = UI_ColorFromTagString(Str8Lit("green"));
  struct Case {
    f32 t;
    Vec4F32 want;
  } cases[] = {{0.33f, yellow}, {0.66f, orange}, {1.5f, red}, {-1, green}, {0, green}, {1, red}};
  for (Case c : cases) {
    Vec4F32 got;
    UI_MeterRampColor(&got, c.t);
    EXPECT_NEAR(got.x, c.want.x, 1e-5) << c.t;
    EXPECT_NEAR(got.y, c.want.y, 1e-5) << c.t;
    EXPECT_NEAR(got.z, c.want.z, 1e-5) << c.t;
    EXPECT_EQ(got.w, 1.f);
  }
  Vec4F32 mid;
  UI_MeterRampColor(&mid, 0.165f);
  EXPECT_NEAR(mid.x, (green.x + yellow.x) / 2, 1e-4);
  End();
  // Without theme colours the fixed stops serve.
  theme = ThemeWith("yellow", Vec4F32{0, 0, 0, 0});
  Begin();
  Vec4F32 got;
  UI_MeterRampColor(&got, 0.33f);
  if (UI_ColorFromTagString(Str8Lit("yellow")).w == 0) {
    EXPECT_NEAR(got.x, 0.9f, 1e-5);
    EXPECT_NEAR(got.y, 0.8f, 1e-5);
    EXPECT_NEAR(got.z, 0.35f, 1e-5);
  }
  End();
}

////////////////////////////////
// App messages

TEST_F(UIWidget, MessagePostingRules) {
  Begin();
  char long_text[300];
  for (u32 i = 0; i < 300; i += 1) long_text[i] = (char)('a' + i % 26);
  UI_AppMessagePost(1, Str8{(u8 *)long_text, 300});
  EXPECT_EQ(ui->app_message_count, 1u);
  EXPECT_EQ(ui->app_messages[0].length, 191u);
  EXPECT_EQ(ui->app_messages[0].text[191], 0);
  EXPECT_EQ(memcmp(ui->app_messages[0].text, long_text, 191), 0);
  // A character across the cut goes whole: 190 letters and a two-byte "é" are 192 bytes.
  std::string accent = std::string(190, 'a') + "\xC3\xA9";
  UI_AppMessagePost(1, Str8{(u8 *)accent.data(), accent.size()});
  EXPECT_EQ(ui->app_messages[0].length, 190u);
  EXPECT_EQ(ui->app_messages[0].text[190], 0);
  UI_AppMessagePost(0, Str8Lit("no key"));
  UI_AppMessagePost(2, Str8Zero());
  EXPECT_EQ(ui->app_message_count, 1u);
  for (u64 k = 2; k <= 9; k += 1) UI_AppMessagePost(k, Str8Lit("x"));
  EXPECT_EQ(ui->app_message_count, 8u);
  EXPECT_EQ(UI_AppMessageSlot(9), 8u);
  End();
  // Category 2 stops posting: gone after the next frame, and the ninth gets in.
  for (u32 f = 0; f < 2; f += 1) {
    Begin();
    UI_AppMessagePost(1, Str8Lit("one"));
    for (u64 k = 3; k <= 8; k += 1) UI_AppMessagePost(k, Str8Lit("x"));
    End();
  }
  Begin();
  EXPECT_EQ(ui->app_message_count, 7u);
  UI_AppMessagePost(9, Str8Lit("ninth"));
  EXPECT_EQ(ui->app_message_count, 8u);
  EXPECT_EQ(ui->app_messages[7].category, 9u);
  // Posting again replaces the text in place.
  UI_AppMessagePost(1, Str8Lit("first again"));
  EXPECT_EQ(ui->app_messages[0].length, 11u);
  End();
}

TEST_F(UIWidget, MessagesRotateOnTheClock) {
  const u64 step = 50000;
  auto frame = [&](u32 count) -> UI_Box * {
    Begin();
    const char *texts[3] = {"A", "B", "C"};
    for (u32 i = 0; i < count; i += 1) UI_AppMessagePost(100 + i, Str8C(texts[i]));
    UI_SetNextPrefHeight(Px(24));
    UI_SetNextPrefWidth(Px(400));
    UI_Box *host = UI_Column(Str8Lit("###host"));
    UI_AppMessagesArea(Str8Lit("##ui_app_messages"));
    UI_PopParent();
    End();
    fake_now_us += step;
    return host;
  };
  // First frame of the strip: line height 1.5 s and width 40 s, the text after "λ: ".
  UI_Box *strip = frame(1)->first;
  UI_Box *cur = strip->first;
  ASSERT_FALSE(UI_BoxIsNil(cur));
  EXPECT_FLOAT_EQ(cur->pref_size[1].value, 24);
  EXPECT_FLOAT_EQ(cur->pref_size[0].value, 640);
  ASSERT_NE(cur->styled_strings.first, nullptr);
  EXPECT_TRUE(Str8Match(cur->styled_strings.first->text, Str8Lit("\xCE\xBB: "), 0));
  EXPECT_TRUE(Str8Match(cur->styled_strings.last->text, Str8Lit("A"), 0));
  // The second frame uses the laid-out strip.
  frame(1);
  EXPECT_FLOAT_EQ(cur->pref_size[0].value, 400 - 8);
  // One message never slides.
  for (u32 i = 0; i < 200; i += 1) frame(1);
  EXPECT_EQ(ui->app_message_slide, 0.f);
  EXPECT_EQ(ui->app_message_shown_key, 100u);

  // A, B, C: each shows 3.5 s, then slides 0.42 s to the next, wrapping to A.
  u64 last_key = ui->app_message_shown_key, last_change = fake_now_us;
  u64 order[4] = {};
  u64 changes[4] = {};
  u32 n = 0;
  b32 saw_two_lines = 0;
  for (u32 i = 0; i < 400 && n < 4; i += 1) {
    UI_Box *host = frame(3);
    UI_Box *strip = host->first;
    if (strip->child_count == 2) {
      saw_two_lines = 1;
      EXPECT_LE(strip->first->fixed_position[1], 0.f);
    }
    if (ui->app_message_shown_key != last_key) {
      order[n] = ui->app_message_shown_key;
      changes[n++] = fake_now_us - last_change;
      last_key = ui->app_message_shown_key;
      last_change = fake_now_us;
    }
  }
  ASSERT_EQ(n, 4u);
  EXPECT_TRUE(saw_two_lines);
  EXPECT_EQ(order[0], 101u);
  EXPECT_EQ(order[1], 102u);
  EXPECT_EQ(order[2], 100u);
  EXPECT_EQ(order[3], 101u);
  for (u32 i = 1; i < 4; i += 1) {
    EXPECT_GE(changes[i], 3920000u) << i;
    EXPECT_LT(changes[i], 3920000u + 2 * step) << i;
  }
}

// News is shown at once: a message posted first, or with another text than its last, takes the
// strip from the one shown (a slide under way ends) and keeps it its full 3.5 s; the same text
// posted again is no news and waits for its turn.
TEST_F(UIWidget, NewsTakesTheStripAtOnce) {
  const u64 step = 50000;
  auto frame = [&](const char *news) {
    Begin();
    UI_AppMessagePost(100, Str8Lit("name.png"));
    if (news) UI_AppMessagePostNews(200, Str8C(news));
    UI_SetNextPrefHeight(Px(24));
    UI_SetNextPrefWidth(Px(400));
    UI_Column(Str8Lit("###host"));
    UI_AppMessagesArea(Str8Lit("##ui_app_messages"));
    UI_PopParent();
    End();
    fake_now_us += step;
  };
  for (u32 i = 0; i < 4; i += 1) frame(0);
  EXPECT_EQ(ui->app_message_shown_key, 100u);
  struct Case {
    const char *what, *text;
    u32 frames_before;  // frames with the earlier text first, from the name shown
    b32 news;
  } cases[] = {
      {"a first post", "Opening", 0, 1},
      {"another text", "Failed", 1, 1},
      {"the same text again", "Failed", 1, 0},
      {"another text during a slide", "Copied", 75, 1},
  };
  const char *last = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (u32 i = 0; i < c.frames_before; i += 1) frame(last);
    if (!c.news) {
      ui->app_message_shown_key = 100;  // the name's turn
      ui->app_message_shown_index = 0;
    }
    b32 sliding = ui->app_message_slide > 0;
    if (c.frames_before == 75) EXPECT_TRUE(sliding) << "no slide under way to end";
    frame(c.text);
    last = c.text;
    EXPECT_EQ(ui->app_message_shown_key, c.news ? 200u : 100u);
    if (c.news) {
      EXPECT_EQ(ui->app_message_slide, 0.f);
      EXPECT_EQ(ui->app_message_shown_us, fake_now_us - step);
    }
  }
}

// The strip asks for frames only while something in it moves: one message, or several between
// slides, ask for none (several ask for a frame at the end of the shown one's time); a slide
// asks for every frame; a message nobody posted this frame asks for the frame that drops it.
TEST_F(UIWidget, MessagesAskForFramesOnlyWhileTheyMove) {
  const u64 step = 50000;
  auto frame = [&](u32 count) {
    Begin();
    const char *texts[3] = {"A", "B", "C"};
    for (u32 i = 0; i < count; i += 1) UI_AppMessagePost(100 + i, Str8C(texts[i]));
    UI_SetNextPrefHeight(Px(24));
    UI_SetNextPrefWidth(Px(400));
    UI_Column(Str8Lit("###host"));
    UI_AppMessagesArea(Str8Lit("##ui_app_messages"));
    UI_PopParent();
    End();
    fake_now_us += step;
  };
  for (u32 i = 0; i < 4; i += 1) frame(1);
  for (u32 i = 0; i < 20; i += 1) {
    frame(1);
    EXPECT_FALSE(ui->frame_requested) << i;
    EXPECT_EQ(ui->frame_due_us, 0u) << i;
  }
  // B shows for one frame: the frame that still holds it asks for the one that drops it.
  frame(2);
  frame(1);
  EXPECT_EQ(ui->app_message_count, 2u);
  EXPECT_TRUE(ui->frame_requested);
  frame(1);
  EXPECT_EQ(ui->app_message_count, 1u);
  EXPECT_FALSE(ui->frame_requested);
  // Three messages: between slides a frame is due when the shown one's time is up; a slide of
  // 0.42 s asks for its frames, about nine of 50 ms.
  u64 last_key = ui->app_message_shown_key;
  u32 changes = 0, requested = 0;
  for (u32 i = 0; i < 200 && changes < 2; i += 1) {
    frame(3);
    if (ui->app_message_shown_key != last_key) changes += 1, last_key = ui->app_message_shown_key;
    if (i == 0) continue;
    if (ui->app_message_slide > 0) {
      EXPECT_TRUE(ui->frame_requested) << i;
      requested += 1;
    } else {
      EXPECT_FALSE(ui->frame_requested) << i;
      EXPECT_EQ(ui->frame_due_us, ui->app_message_shown_us + 3500000u) << i;
    }
  }
  EXPECT_EQ(changes, 2u);
  EXPECT_GE(requested, 2 * 8u);
  EXPECT_LE(requested, 2 * 9u);
}

////////////////////////////////
// Dialogs and the progress bar

TEST_F(UIWidget, DialogFrameAndButtonRow) {
  UI_Box *dialog = 0, *wide = 0, *row = 0;
  UI_Signal ok = {}, end = {}, buttons = {}, close_signal = {};
  for (u32 frame = 0; frame < 2; frame += 1) {
    Begin();
    dialog = UI_Dialog(Str8Lit("Title"), Str8Lit("###dlg"));
    close_signal = ui_dialog_close;
    UI_LabelText(Str8Lit("Body"));
    row = UI_DialogButtonsBegin();
    UI_Button(&ok, 0, Str8Lit("OK"));
    UI_DialogButtonsEnd(&buttons);
    UI_DialogEnd(&end);
    UI_SetNextPrefWidth(Px(500));
    wide = UI_Dialog(Str8Lit("Wide"), Str8Lit("###wide"));
    UI_DialogEnd(&end);
    UI_Box *after = UI_BoxFromString(0, Str8Lit("###after"));
    EXPECT_FLOAT_EQ(after->pref_size[0].value, 250);
    EXPECT_FLOAT_EQ(after->text_padding, 0);
    EXPECT_EQ(UI_TopParent(), area);
    End();
  }
  EXPECT_FLOAT_EQ(dialog->rect.x1 - dialog->rect.x0, 21 * 16);
  EXPECT_FLOAT_EQ(wide->rect.x1 - wide->rect.x0, 500);
  for (u32 k = 0; k < 4; k += 1) EXPECT_FLOAT_EQ(dialog->corner_radii[k], 4);
  EXPECT_TRUE(dialog->flags & UI_BoxFlag_Clip);
  EXPECT_TRUE(dialog->flags & UI_BoxFlag_DrawBackgroundBlur);
  // Gap, title strip 39.2 px high (28 + 11.2 beats 35.2), gap, body.
  UI_Box *strip = dialog->first->next;
  EXPECT_NEAR(strip->pref_size[1].value, 39.2f, 1e-4);
  EXPECT_NEAR(strip->rect.y1 - strip->rect.y0, 39.2f, 1);
  EXPECT_FALSE(UI_BoxIsNil(FindText(strip, Str8Lit("Title"))));
  UI_Box *close = FindString(strip, "##ui_bar_ui_dialog_close");
  ASSERT_FALSE(UI_BoxIsNil(close));
  EXPECT_EQ(close_signal.box, close);
  EXPECT_TRUE(close->flags & UI_BoxFlag_DrawBorder);
  EXPECT_FLOAT_EQ(close->rect.x1 - close->rect.x0, 28);
  // The button row: keyed by the child count, 2 s high, across the dialog.
  EXPECT_TRUE(Str8FindNeedle(row->string, 0, Str8Lit("###ui_dialog_btns_"), 0) == 0);
  EXPECT_FLOAT_EQ(row->rect.y1 - row->rect.y0, 32);
  EXPECT_FLOAT_EQ(row->rect.x1 - row->rect.x0, 21 * 16);
  EXPECT_EQ(buttons.box, row);
  EXPECT_EQ(end.box, wide);
  EXPECT_FLOAT_EQ(ok.box->rect.x0 - row->rect.x0, 8);
}

TEST_F(UIWidget, GlassFollowsTheChrome) {
  for (u32 light = 0; light < 2; light += 1) {
    gpu_adapter_is_software = light;
    Begin();
    UI_Box *d = UI_Dialog(Str8Lit("T"), Str8Lit("###glass_dialog"));
    UI_Signal s = {};
    UI_DialogEnd(&s);
    EXPECT_TRUE(d->flags & UI_BoxFlag_DrawDropShadow) << light;
    EXPECT_TRUE(d->flags & UI_BoxFlag_DrawBackground) << light;
    EXPECT_TRUE(d->flags & UI_BoxFlag_DrawBorder) << light;
    EXPECT_EQ((b32)((d->flags & UI_BoxFlag_DrawBackgroundBlur) != 0), (b32)!light) << light;
    if (light) {
      EXPECT_EQ(d->background_color.w, 1.f);
    } else {
      EXPECT_LT(d->background_color.w, 1.f);
    }
    End();
  }
  gpu_adapter_is_software = 0;
  gpu_prefer_light_chrome = 1;
  Begin();
  UI_Box *d = UI_Dialog(Str8Lit("T"), Str8Lit("###glass_dialog"));
  UI_Signal s = {};
  UI_DialogEnd(&s);
  EXPECT_FALSE(d->flags & UI_BoxFlag_DrawBackgroundBlur);
  End();
}

TEST_F(UIWidget, ProgressBarClampsAndCaptions) {
  struct Case {
    f32 fraction;
    const char *label;
    f32 want;
    const char *caption;  // null: none
  } cases[] = {{1.7f, "Download", 1, "Download (100%)"},
               {-0.2f, "Download##2", 0, "Download (0%)"},
               {0.456f, "Got", 0.456f, "Got (46%)"},
               {0.5f, "##quiet", 0.5f, 0}};
  for (Case c : cases) {
    UI_Signal sig = {};
    for (u32 frame = 0; frame < 2; frame += 1) {
      Begin();
      UI_ProgressBar(&sig, c.fraction, Str8C(c.label));
      End();
    }
    UI_Box *bar = sig.box;
    EXPECT_FLOAT_EQ(bar->rect.x1 - bar->rect.x0, 17 * 16) << c.label;
    EXPECT_FLOAT_EQ(bar->rect.y1 - bar->rect.y0, 32) << c.label;
    EXPECT_TRUE(bar->flags & UI_BoxFlag_DrawBorder);
    EXPECT_EQ(bar->custom_draw, UI_FillBarDraw);
    UI_FillBarParams *p = (UI_FillBarParams *)bar->custom_draw_user;
    EXPECT_FLOAT_EQ(p->fraction, c.want) << c.label;
    EXPECT_GT(p->fill.w, 0.f);
    if (c.caption) {
      ASSERT_EQ(bar->child_count, 1u) << c.label;
      EXPECT_TRUE(Str8Match(UI_BoxDisplayString(bar->first), Str8C(c.caption), 0))
          << c.label << ": " << std::string((char *)UI_BoxDisplayString(bar->first).str, UI_BoxDisplayString(bar->first).size);
    } else {
      EXPECT_EQ(bar->child_count, 0u) << c.label;
    }
  }
  // A caller's size holds; a pushed overlay colour is the fill.
  Begin();
  UI_SetNextPrefWidth(Px(100));
  UI_SetNextPrefHeight(Px(10));
  UI_Signal sig = {};
  Vec4F32 overlay = {1, 0, 0, 1};
  UI_PushFillColor(overlay);
  UI_ProgressBar(&sig, 0.5f, Str8Lit("##sized"));
  UI_PopFillColor();
  EXPECT_EQ(sig.box->pref_size[0].value, 100.f);
  EXPECT_EQ(sig.box->pref_size[1].value, 10.f);
  EXPECT_EQ(((UI_FillBarParams *)sig.box->custom_draw_user)->fill.x, 1.f);
  End();
}

TEST_F(UIWidget, DividerIsOnePixelAcrossTheParent) {
  UI_Box *col = 0;
  for (u32 frame = 0; frame < 2; frame += 1) {
    Begin();
    UI_SetNextPrefWidth(Px(200));
    UI_SetNextPrefHeight(Px(100));
    col = UI_Column(Str8Lit("###col"));
    UI_Divider(Px(9));
    UI_PopParent();
    End();
  }
  UI_Box *divider = col->first;
  EXPECT_FLOAT_EQ(divider->rect.y1 - divider->rect.y0, 9);
  UI_Box *line = divider->first;
  EXPECT_FLOAT_EQ(line->rect.y1 - line->rect.y0, 1);
  EXPECT_FLOAT_EQ(line->rect.x1 - line->rect.x0, 200);
  EXPECT_TRUE(line->flags & UI_BoxFlag_DrawBackground);
}

}  // namespace ui_widget_test
