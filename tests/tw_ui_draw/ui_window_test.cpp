// A whole UI frame on a real window (Xvfb in the test script): a page of text, a tooltip, a
// context menu showing a submenu and a modal present as the committed screenshot shows them.
#include <stb_image.h>
#include <stb_image_write.h>

#include <string>

#include "apps/orlet/fonts.h"
#include "tests/tw_draw/draw_gpu_helpers.h"
#include "tests/tw_ui_draw/ui_window_shot.h"
#include "tests/tw_wm/wm_display.h"
#include "tw_draw/draw_slug.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_widgets.h"

namespace ui_window_test {
using namespace draw_test;
using namespace wm_display;

// Two tests build a demo interface for a few frames, present each frame in a real X window and
// compare the last one with a reference picture. The frame number passed to the builder is the
// script: frame 0 lays the page out, frame 1 opens the modal and the menu, and later frames keep
// them open. A frame has a fixed order: fonts, draw bucket, UI_BeginFrame, the builder,
// UI_EndFrame, UI_Draw, then the bucket is submitted between the window's begin and end. The
// builders take no UI state as an argument, so the test must select one first.
const i32 kWidth = 480, kHeight = 320;

class UIWindow : public ui_window_shot::WindowFixture {};

static UI_Size Px(f32 v) { return UI_Size{UI_SizeKind_Pixels, v, 1}; }

// Both tests open their windows with the same kWidth and kHeight that are passed here, so changing
// either constant means both reference pictures must be made again.
static void CompareWithReference(xcb_connection_t *driver, OS_Window *window, const char *name) {
  ui_window_shot::CompareWithReference(driver, window, kWidth, kHeight, name);
}

// One frame of the demo; the frame number decides what opens.
static void BuildDemo(u32 frame, FNT_Key body) {
  // This is the state the test chose with UI_StateSelect; without that call there is nothing to
  // build into.
  UI_State *ui = UI_StateGet();
  UI_PushFont(body);
  UI_PushFontSize(15);
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("background")));
  UI_Box *page = UI_BoxFromString(UI_BoxFlag_DrawBackground, Str8Lit("###page"));
  UI_PushParent(page);
  UI_PushPrefWidth(UI_Size{UI_SizeKind_TextContent, 8, 1});
  UI_PushPrefHeight(Px(28));
  UI_LabelText(Str8Lit("Settings of the viewer"));
  // Overrides the pushed text-sized width for this one label. With the pushed width the box would
  // grow to fit the text and no ellipsis would appear.
  UI_SetNextPrefWidth(Px(300));
  UI_LabelText(Str8Lit("A label far too long for its box is cut with an ellipsis at the edge"));
  UI_PopPrefWidth();
  UI_SetNextPrefWidth(Px(120));
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("button background")));
  UI_SetNextTextAlignment(1);
  UI_Box *button = UI_BoxFromString(UI_BoxFlag_DrawText | UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder |
                                        UI_BoxFlag_MouseClickable,
                                    Str8Lit("Options###options"));
  UI_PopPrefHeight();
  UI_PopParent();

  // A tooltip anchored below the button.
  ui->tooltip.anchor_key = button->key;
  ui->tooltip.anchor_side = UI_TooltipSide_BelowLeft;
  UI_TooltipPanel();
  UI_LabelText(Str8Lit("Opens the options"));
  UI_TooltipEnd();

  // A modal grown from the button, and above it a menu that drilled into a submenu.
  UI_Key modal = 0x51, menu = 0x61, sub = 0x62;
  // Opened once, and not in frame 0, where the button is built for the first time. By frame 1 it
  // has been through a whole frame, so its rect can hold a laid-out position for the modal to
  // start from.
  if (frame == 1) {
    UI_ModalOpenFrom(modal, button->rect);
    UI_CtxMenuOpen(menu, button->key, Vec2F32{260, 0});
  }
  // The submenu needs its parent menu open, hence one frame later. Frames 3 and 4 open nothing
  // more.
  if (frame == 2) UI_CtxMenuOpenSub(sub);
  if (UI_Modal(modal)) {
    UI_SetNextChildLayoutAxis(UI_Axis_Y);
    UI_SetNextPrefWidth(Px(220));
    // The height comes from the only child, the 60 pixel text box below, so the panel needs no
    // height of its own.
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
    UI_SetNextCornerRadius(6);
    UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
    UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("floating background")));
    UI_Box *panel = UI_BoxFromString(UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_DrawDropShadow,
                                     Str8Lit("###modal_panel"));
    UI_PushParent(panel);
    UI_SetNextPrefWidth(Px(220));
    UI_SetNextPrefHeight(Px(60));
    UI_SetNextTextAlignment(1);
    UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("A modal dialog"));
    UI_PopParent();
  }
  // Called whether or not UI_Modal returned true, so it stays outside the if.
  UI_ModalEnd();
  // The first index matches keys below: rows[0] belongs to menu and rows[1] to sub.
  const char *rows[2][3] = {{"Open", "Recent files", "More"}, {"Back", "Rotate left", "Rotate right"}};
  UI_Key keys[2] = {menu, sub};
  for (u32 level = 0; level < 2; level += 1) {
    if (!UI_ContextMenu(keys[level])) continue;
    for (const char *row : rows[level]) {
      // The menu's key is part of the row's id, so equal labels in the two menus would still be
      // different boxes. The first row becomes "Open###menu_row_61_Open".
      UI_BoxFromStringF(UI_BoxFlag_DrawText | UI_BoxFlag_MouseClickable, "%s###menu_row_%llx_%s", row,
                        (unsigned long long)keys[level], row);
    }
    UI_ContextMenuEnd();
  }
  UI_PopFontSize();
  UI_PopFont();
}

TEST_F(UIWindow, TextTooltipMenuAndModalPresentAsTheCommittedScreenshot) {
  App_Fonts fonts = App_RegisterFonts();
  ASSERT_FALSE(FNT_KeyIsZero(fonts.body));
  OS_Window *window = OS_WindowOpen(Vec2F32{(f32)kWidth, (f32)kHeight}, Vec2F32{40, 40}, 0, Str8Lit("UI demo"));
  OS_WindowShow(window);
  // The X server maps a window asynchronously, so events are gathered until the window layer has
  // noted it, for at most 30 seconds.
  PumpUntil(arena, [&](const Collected &) { return window->native->mapped != 0; }, 30000);
  GPU_Window gpu_window = GPU_WindowEquip(window);
  // The comparison looks at the real window, which would not show frames rendered offscreen.
  ASSERT_FALSE(GPU_VK_WindowFromHandle(gpu_window)->offscreen);

  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  UI_Theme *theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  // Stays empty: no input reaches the interface, so whatever opens is opened by BuildDemo.
  UI_EventList events = {};
  for (u32 frame = 0; frame < 5; frame += 1) {
    FNT_BeginFrame();
    DR_Bucket *bucket = BeginFrameWithBucket();
    // A fixed step of 1/60 second instead of the clock keeps animation independent of the
    // machine's speed.
    UI_BeginFrame(window, &events, 0, theme, UI_AnimRatesAllOne(), 1 / 60.f, 1 / 60.f);
    BuildDemo(frame, fonts.body);
    UI_EndFrame();
    UI_Draw(ui->root);
    GPU_WindowBeginFrame(window, gpu_window);
    // A skipped frame would leave an older picture in the window for the comparison.
    ASSERT_FALSE(GPU_WindowFrameSkipped(gpu_window));
    DR_SubmitBucket(window, gpu_window, bucket);
    GPU_WindowEndFrame(window, gpu_window);
  }
  // The submenu's key, not the menu's 0x61: drilling in makes the submenu the active one. Checking
  // state before pixels tells a wrong state from wrong drawing.
  EXPECT_EQ(UI_CtxMenuActiveKey(), 0x62u);
  EXPECT_TRUE(UI_ModalIsActive(0x51));
  EXPECT_TRUE(ui->tooltip.shown);
  CompareWithReference(driver, window, "ui_frame.png");

  // The state is deselected so that none stays current after the test, and the GPU side lets go of
  // the window before the window is closed.
  UI_StateSelect(0);
  GPU_WindowUnequip(window, gpu_window);
  OS_WindowClose(window);
}

}  // namespace ui_window_test

namespace ui_window_test {

// A dialog with title strip, close button, progress bar and button row in a modal over the
// scrim, and an open menu with hotkey caps, a separator and a submenu row.
static void BuildWidgetDemo(u32 frame, FNT_Key body) {
  UI_PushFont(body);
  UI_PushFontSize(14);
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("background")));
  UI_Box *page = UI_BoxFromString(UI_BoxFlag_DrawBackground, Str8Lit("###page"));
  UI_PushParent(page);
  UI_SetNextPrefHeight(Px(30));
  // Kept outside the menu code because the box it receives gives the menu its anchor key in frame
  // 1.
  UI_Signal anchor = {};
  UI_Button(&anchor, 0, Str8Lit("File"));
  UI_PopParent();

  UI_Key modal = 0x71, menu = 0x72;
  if (frame == 1) {
    UI_ModalOpenFrom(modal, Rect2F32{});
    UI_CtxMenuOpen(menu, anchor.box->key, Vec2F32{310, 190});
  }
  if (UI_Modal(modal)) {
    UI_SetNextPrefWidth(Px(260));
    UI_Dialog(Str8Lit("Update"), Str8Lit("###demo_dialog"));
    UI_SetNextPrefHeight(Px(28));
    UI_LabelText(Str8Lit("Version 0.1.7 is ready."));
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Signal bar = {};
    UI_ProgressBar(&bar, 0.6f, Str8Lit("Downloading"));
    UI_DialogButtonsBegin();
    UI_ButtonParams filled = {UI_ButtonKind_Standard, UI_ButtonVariant_Filled, 0, 0, 0, 0};
    UI_Signal install = {}, later = {}, row = {}, end = {};
    UI_Button(&install, &filled, Str8Lit("Install"));
    // An empty box 8 pixels wide makes the gap between the two buttons; it only takes part in
    // layout, so it needs no key.
    UI_SetNextPrefWidth(Px(8));
    UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
    UI_Button(&later, 0, Str8Lit("Later"));
    UI_DialogButtonsEnd(&row);
    UI_DialogEnd(&end);
  }
  UI_ModalEnd();
  if (UI_ContextMenu(menu)) {
    // One signal serves all the items, since none of the results is read.
    UI_Signal s = {};
    UI_MenuItemHotkey(&s, 0, Str8Lit("Ctrl+O"), Str8Lit("Open"));
    UI_MenuItemHotkey(&s, 0, Str8Lit("Ctrl+Shift+S"), Str8Lit("Save as"));
    UI_MenuSeparator();
    UI_SubmenuItem(&s, Str8Lit("Recent"), 0);
  }
  UI_ContextMenuEnd();
  UI_PopFontSize();
  UI_PopFont();
}

TEST_F(UIWindow, DialogAndMenuWidgetsPresentAsTheCommittedScreenshot) {
  App_Fonts fonts = App_RegisterFonts();
  ASSERT_FALSE(FNT_KeyIsZero(fonts.body));
  OS_Window *window = OS_WindowOpen(Vec2F32{(f32)kWidth, (f32)kHeight}, Vec2F32{40, 40}, 0, Str8Lit("Widgets"));
  OS_WindowShow(window);
  PumpUntil(arena, [&](const Collected &) { return window->native->mapped != 0; }, 30000);
  GPU_Window gpu_window = GPU_WindowEquip(window);
  b32 saved_software = gpu_adapter_is_software;
  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  UI_Theme *theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  UI_EventList events = {};
  UI_IconSet icons = {};
  // One frame fewer than the other test, as no submenu has to open in frame 2.
  for (u32 frame = 0; frame < 4; frame += 1) {
    FNT_BeginFrame();
    DR_Bucket *bucket = BeginFrameWithBucket();
    UI_BeginFrame(window, &events, &icons, theme, UI_AnimRatesAllOne(), 1 / 60.f, 1 / 60.f);
    BuildWidgetDemo(frame, fonts.body);
    UI_EndFrame();
    UI_Draw(ui->root);
    GPU_WindowBeginFrame(window, gpu_window);
    ASSERT_FALSE(GPU_WindowFrameSkipped(gpu_window));
    DR_SubmitBucket(window, gpu_window, bucket);
    GPU_WindowEndFrame(window, gpu_window);
  }
  // The menu itself is still the active one here, because its submenu row is only shown, never
  // opened.
  EXPECT_EQ(UI_CtxMenuActiveKey(), 0x72u);
  EXPECT_TRUE(UI_ModalIsActive(0x71));
  CompareWithReference(driver, window, "ui_widgets.png");
  gpu_adapter_is_software = saved_software;
  UI_StateSelect(0);
  GPU_WindowUnequip(window, gpu_window);
  OS_WindowClose(window);
}

}  // namespace ui_window_test
