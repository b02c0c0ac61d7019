// The status bar and its workspace menu.
#include "apps/orlet/chrome/status_bar.h"

#include <math.h>

#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/chrome/menus.h"
#include "apps/orlet/chrome/title_bar.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/workspace/rules_page.h"
#include "apps/orlet/workspace/workspaces.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_base/fmt.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_widgets.h"

// UTF-8 of the icon font's glyphs.
#define STATUS_GLYPH_PINNED "\xEE\xAF\xA1"    // U+EBE1
#define STATUS_GLYPH_UNPINNED "\xEE\xB2\x9F"  // U+EC9F
#define STATUS_GLYPH_LOCKED "\xEE\xAE\x8A"    // U+EB8A
#define STATUS_GLYPH_UNLOCKED "\xEE\xB2\x9E"  // U+EC9E
// The menu rows' check-mark icon slot.
#define STATUS_MENU_CHECK_ICON 10

Str8 App_StatusFileName(Str8 path) { return PathLeafFromStr8(path); }

// A strict spacer. It takes its room along the parent's axis, so the same call gives height when
// made directly in the bar and width inside the bar's row.
static void StatusBar_Gap(f32 pixels) {
  UI_Size size = {UI_SizeKind_Pixels, pixels, 1};
  UI_Signal gap = {};
  UI_Spacer(&gap, &size);
}

// A spacer that asks for the whole parent but, at strictness 0, gives way to its siblings. One on
// each side of a box centres it; a single one in the row pushes what follows to the right end.
static void StatusBar_Flexible(void) {
  UI_Size size = {UI_SizeKind_ParentPercent, 1, 0};
  UI_Signal gap = {};
  UI_Spacer(&gap, &size);
}

// An icon button of height h centred across the bar, in the shape of the bar buttons.
static UI_Signal StatusBar_IconButton(f32 h, f32 glyph_size, Str8 glyph, Str8 id, Str8 tooltip) {
  // The column is h wide and as tall as the row, and the flexible spacers above and below the
  // square button share the spare height. It is closed by the UI_PopParent before the return, so
  // the caller's parent is unchanged.
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, h, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Column(Str8Zero());
  UI_PushPrefWidth(UI_Size{UI_SizeKind_Pixels, h, 1});
  StatusBar_Flexible();
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, h, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, h, 1});
  UI_SetNextFont(UI_StateGet()->icons.font);
  UI_SetNextFontSize(glyph_size);
  UI_SetNextTextAlignment(1);
  UI_SetNextTextAlignmentY(0);
  UI_SetNextTextRasterFlags(1);
  UI_SetNextTooltip(tooltip);
  UI_Signal signal = {};
  TempArena scratch = ScratchBegin(0, 0);
  UI_Button(&signal, 0, PushStr8F(scratch.arena, "%S%S", glyph, id));
  ScratchEnd(scratch);
  StatusBar_Flexible();
  UI_PopPrefWidth();
  UI_PopParent();
  return signal;
}

// Declares the workspace menu and the manage menu below it. The Workspaces row opens the manage
// level and its Back row leaves it again. Each UI_ContextMenuEnd stands outside its if and runs
// whether or not that menu is open.
static void StatusBar_WorkspaceMenu(AppState *state, UI_Key menu_key) {
  UI_Key manage_key = UI_KeyFromString(0, Str8Lit(STATUS_BAR_MANAGE_MENU_NAME));
  if (UI_ContextMenu(menu_key)) {
    App_WorkspaceSwitchList();
    UI_MenuSeparator();
    UI_Signal row = {};
    // Marked for the saved preference or for the automatic pin, the same test the bar's pin button
    // uses, so the two agree.
    b32 pinned = state->preferences->pref.workspace_pinned || state->workspaces->workspace_auto_pinned;
    UI_MenuItemHotkey(&row, pinned ? STATUS_MENU_CHECK_ICON : 0, Str8Zero(), Str8Lit("Pin workspace"));
    if (UI_SignalClicked(&row)) App_ToggleWorkspacePin();
    // The one signal is filled again by the next item, so a click has to be read before that item
    // is built.
    UI_MenuItemHotkey(&row, state->preferences->pref.workspace_lock_size ? STATUS_MENU_CHECK_ICON : 0, Str8Zero(),
                      Str8Lit("Lock workspace"));
    if (UI_SignalClicked(&row)) {
      state->preferences->pref.workspace_lock_size = !state->preferences->pref.workspace_lock_size;
      App_SavePrefs(state);
    }
    UI_MenuSeparator();
    UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("Routing rules"));
    if (UI_SignalClicked(&row)) state->chrome->rules_page_open = 1;
    // The part from ### on gives the row its key, so the words before it can change without
    // changing the row's identity.
    UI_SubmenuItem(&row, Str8Lit("Workspaces\xE2\x80\xA6###oa_ws_switch_manage"), 0);
    if (UI_SignalClicked(&row)) UI_CtxMenuOpenSub(manage_key);
  }
  UI_ContextMenuEnd();
  if (UI_ContextMenu(manage_key)) {
    UI_Signal back = {};
    UI_SubmenuItem(&back, Str8Lit("Back###oa_ws_manage_back"), 1);
    if (UI_SignalClicked(&back)) UI_CtxMenuPopLevel();
    App_WorkspaceMenu();
  }
  UI_ContextMenuEnd();
}

void App_StatusBar(f32 b, f32 f, f32 s) {
  AppState *state = app_state;
  UI_State *ui = UI_StateGet();
  // Leaves before anything is pushed, so the UI stacks stay balanced.
  if (!state || !ui) return;
  AppPrefsMirror *pref = &state->preferences->pref;
  f32 u = UI_BarUnit(f, s);
  // The button height is what the bar leaves after 0.3u above and below, at least 1 and at most
  // 2.05u, cut to whole pixels. With b = 32 and u = 14 that is 32 - 8.4 = 23.6, under the limit of
  // 28.7, so h is 23.
  f32 h = floorf(Min(Max(1.f, b - (0.3f * u + 0.3f * u)), 0.35f * u + 0.35f * u + 1.35f * u));
  // Held between 10 and 22: u = 14 gives 16.9, cut to 16, and u = 8 gives 8.8, raised to 10.
  f32 glyph_size = 1.35f * u - 2 < 10 ? 10.f : floorf(Min(22.f, 1.35f * u - 2));
  // A seventh of the same inner height, in whole pixels and at least 1: 23.6 / 7 gives 3.
  f32 meter_cell = Max(1.f, floorf(Max(1.f, b - 0.6f * u) / 7));

  // Posted every frame: the message area drops a category nobody posts any more.
  if (pref->status_messages) {
    if (state->document->has_image && state->document->image_path.size) {
      UI_AppMessagePost(UI_KeyFromString(0, Str8Lit("###oa_status_path")),
                        App_StatusFileName(state->document->image_path));
    }
    // A new status message (an open that failed, a copy made) is shown at once, not after the
    // file name's turn.
    // A message said again with the same words (a second open of the same missing file) is
    // shown at once too: the strip is seen to take it.
    if (state->document->status_message.size) {
      UI_Key message_key = UI_KeyFromString(0, Str8Lit("###oa_status_message"));
      if (state->chrome->status_news_serial != state->document->status_serial) {
        UI_AppMessagePostNewsAgain(message_key, state->document->status_message);
      } else {
        UI_AppMessagePostNews(message_key, state->document->status_message);
      }
    }
    // Recorded with or without a message to show, but only while messages are switched on. If the
    // serial moves while they are off, a message still standing counts as new when they come back.
    state->chrome->status_news_serial = state->document->status_serial;
    // A rules.oar kept aside for the example rules, until the Routing page has said it: the
    // image opened at start-up clears the status message.
    if (state->workspaces->rules_kept_as_size && !state->workspaces->rules_kept_shown) {
      TempArena scratch = ScratchBegin(0, 0);
      Str8 kept = Str8Make(state->workspaces->rules_kept_as, state->workspaces->rules_kept_as_size);
      // When this is not empty the notice with both names is used; otherwise the one that takes
      // the kept name alone.
      Str8 unwritten =
          Str8Make(state->workspaces->rules_examples_unwritten, state->workspaces->rules_examples_unwritten_size);
      UI_AppMessagePostNews(UI_KeyFromString(0, Str8Lit("###oa_status_rules")),
                            unwritten.size ? PushStr8F(scratch.arena, RULES_PAGE_UNWRITTEN_STATUS, kept, unwritten)
                                           : PushStr8F(scratch.arena, RULES_PAGE_REPLACED_STATUS, kept));
      ScratchEnd(scratch);
    }
  }
  // The button and StatusBar_WorkspaceMenu must share this key, or a click would open a menu that
  // is not built.
  UI_Key menu_key = UI_KeyFromString(0, Str8Lit(STATUS_BAR_WORKSPACE_MENU_NAME));

  // Top border: the first of the four side-border flags (top, bottom, left, right).
  UI_SetNextFlags(UI_BoxFlag_DrawBackground | (1ull << 31));
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_SetNextBorderThickness(1);
  UI_SetNextCornerRadius(0);
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  // The pushes from here on hold for the whole bar and are popped in reverse order at its end; a
  // new one needs its pop there.
  UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, b, 1});
  UI_PushPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_PushTags(Str8Lit("accent"));
  UI_Box *bar = UI_BoxFromKey(0, UI_KeyFromString(0, Str8Lit("###ui_status_bar")));
  UI_PushParent(bar);
  UI_PushFontSize(u);

  // This gap and the one after the row are the two 0.3u strips that h leaves out.
  StatusBar_Gap(0.3f * u);
  UI_PushPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Row(Str8Zero());
  UI_PushTextAlignment(1);
  UI_PushTextAlignmentY(0);
  StatusBar_Gap(0.5f * u);

  if (pref->status_meters) {
    // Clamped to the meter cap before it sets the strip's width: 4 meters in cells of 3 pixels
    // take 12.
    u32 meters = Min(ui->frame_meters.meter_count, (u32)UI_FRAME_METER_CAP);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, meters * meter_cell, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_StatusScenes(Str8Lit("##ui_status_scenes"), 0);
    StatusBar_Gap(0.25f * u);
  }

  if (pref->status_messages) {
    // The area keeps the full, yielding width pushed for the bar. Like the spacer in the other
    // branch it takes what is left, so the items after it stay at the right end.
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_AppMessagesArea(Str8Lit("##ui_app_messages"));
  } else {
    StatusBar_Flexible();
  }

  if (pref->status_workspace) {
    StatusBar_Gap(0.5f * u);
    Str8 title = state->workspaces->workspace && state->workspaces->workspace->title.size
                     ? state->workspaces->workspace->title
                     : Str8Lit("Workspace");
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Column(Str8Zero());
    // The spacers inherit width 0, so the column, sized to the sum of its children, is as wide as
    // the button.
    UI_PushPrefWidth(UI_Size{UI_SizeKind_Pixels, 0, 1});
    StatusBar_Flexible();
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0.7f * u, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, h, 1});
    UI_SetNextTooltip(Str8Lit("Switch workspace"));
    UI_Signal button = {};
    // The key does not depend on the title, and the title is shown whole: a title holding "##"
    // neither changes the key nor loses its end.
    UI_Button(&button, 0, Str8Lit("###oa_status_workspace"));
    button.box->flags |= UI_BoxFlag_DisplayWholeString;
    UI_BoxSetDisplayString(button.box, title);
    StatusBar_Flexible();
    UI_PopPrefWidth();
    UI_PopParent();
    if (UI_SignalClicked(&button)) {
      if (UI_CtxMenuIsOpen(menu_key)) {
        UI_CtxMenuClose();
      } else {
        f32 height = button.box->rect.y1 - button.box->rect.y0;
        // The offset puts the menu's top at the button's lower edge; it is 0 while the button has
        // no height yet.
        UI_CtxMenuOpen(menu_key, button.box->key, Vec2F32{0, height > 0 ? height : 0});
      }
    }
  }

  if (pref->status_pin) {
    StatusBar_Gap(0.25f * u);
    b32 pinned = pref->workspace_pinned || state->workspaces->workspace_auto_pinned;
    UI_Signal pin = StatusBar_IconButton(
        h, glyph_size, pinned ? Str8Lit(STATUS_GLYPH_PINNED) : Str8Lit(STATUS_GLYPH_UNPINNED),
        Str8Lit("##oa_status_pin"), pinned ? Str8Lit("Unpin workspace") : Str8Lit("Pin workspace"));
    if (UI_SignalClicked(&pin)) {
      if (pinned) {
        // Both sources of the pin are cleared: with one left set, the button would still show the
        // workspace as pinned.
        pref->workspace_pinned = 0;
        state->workspaces->workspace_auto_pinned = 0;
      } else {
        pref->workspace_pinned = 1;
      }
      App_SavePrefs(state);
    }
  }

  if (pref->status_lock) {
    StatusBar_Gap(0.25f * u);
    // Taken before the click is handled, so glyph and tooltip show the old state in this frame and
    // the new one in the next.
    b32 locked = pref->workspace_lock_size;
    UI_Signal lock = StatusBar_IconButton(
        h, glyph_size, locked ? Str8Lit(STATUS_GLYPH_LOCKED) : Str8Lit(STATUS_GLYPH_UNLOCKED),
        Str8Lit("##oa_status_lock"), locked ? Str8Lit("Unlock workspace") : Str8Lit("Lock workspace"));
    if (UI_SignalClicked(&lock)) {
      pref->workspace_lock_size = !pref->workspace_lock_size;
      App_SavePrefs(state);
    }
  }

  StatusBar_Gap(0.5f * u);
  UI_PopTextAlignmentY();
  UI_PopTextAlignment();
  UI_PopParent();
  UI_PopPrefHeight();
  StatusBar_Gap(0.3f * u);
  UI_PopFontSize();
  UI_PopParent();
  UI_PopTags();
  UI_PopPrefWidth();
  UI_PopPrefHeight();

  // Built after the pops, so the menu does not inherit the bar's font size, tags or sizes. With
  // the workspace button switched off there is no menu either.
  if (pref->status_workspace) StatusBar_WorkspaceMenu(state, menu_key);
}
