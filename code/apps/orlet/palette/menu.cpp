// The palette menu that the palette strip and the colour rose open at the pointer, with its Copy
// submenu, and the rose's opener.
#include "apps/orlet/palette/menu.h"

#include "apps/orlet/services/messages.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/views/image_menu.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/palette/export.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_widgets.h"

// Fills the shared menu target with the rose's values before opening. App_PaletteMenu reads that
// target while it builds its rows, so the fields are overwritten here rather than left from an
// earlier menu. A null or nil box leaves the target untouched.
void App_OpenRoseMenu(UI_Box *box) {
  if (!box || UI_BoxIsNil(box)) return;
  App_MenuKeysInit();
  AppMenuTarget *t = &app_menu_target;
  t->chart_option = t->chart_option2 = 0;
  t->target_key = box->key;
  // Four bytes are copied without a terminator, so the whole buffer is cleared first and the
  // length is kept beside it.
  MemoryZero(t->kind_name, sizeof(t->kind_name));
  MemoryCopy(t->kind_name, "rose", 4);
  t->kind_name_size = 4;
  t->visualisation_row = 1;
  t->rose = 1;
  App_OpenMenuAtPointer(app_menu_keys.palette, box);
}

////////////////////////////////
// Palette menu

// Without entries nothing is copied and the message says so; without a state nothing happens.
static void App_CopyPalette(b32 as_png) {
  AppState *state = app_state;
  if (!state) return;
  if (state->palette->marker_count == 0) {
    App_SetStatusMessage(Str8Lit("No palette to copy"));
    return;
  }
  // The colours sit in an array of APP_PALETTE_MAX entries, so the clamp keeps either export from
  // reading past its end.
  u64 count = Min(state->palette->marker_count, (u64)APP_PALETTE_MAX);
  if (as_png) {
    b32 ok = Palette_CopyPng(state->palette->marker_colors, count);
    App_SetStatusMessage(ok ? Str8Lit("Copied palette PNG strip") : Str8Lit("Failed to copy palette strip"));
  } else {
    b32 ok = Palette_CopyJascPal(state->palette->marker_colors, count);
    App_SetStatusMessage(ok ? Str8Lit("Copied palette .pal") : Str8Lit("Failed to copy palette"));
  }
}

// Builds both menu levels. One signal serves all the rows, so each click test has to come before
// the next row overwrites it. UI_ContextMenuEnd runs whether or not its menu is open.
void App_PaletteMenu(void) {
  App_MenuKeysInit();
  UI_Signal row = {};
  if (UI_ContextMenu(app_menu_keys.palette)) {
    UI_SubmenuItem(&row, Str8Lit("Palette###oa_pal_sub"), 0);
    if (UI_SignalClicked(&row)) UI_CtxMenuOpenSub(app_menu_keys.palette_copy);
    if (app_menu_target.visualisation_row) {
      UI_SubmenuItem(&row, Str8Lit("Visualization###oa_pal_vis"), 0);
      if (UI_SignalClicked(&row)) UI_CtxMenuOpenSub(app_menu_keys.vis);
    }
    UI_MenuSeparator();
    App_ImageContextMenu();
  }
  UI_ContextMenuEnd();

  if (UI_ContextMenu(app_menu_keys.palette_copy)) {
    UI_SubmenuItem(&row, Str8Lit("Back###oa_pal_copy_back"), 1);
    if (UI_SignalClicked(&row)) UI_CtxMenuPopLevel();
    App_MenuHeader(Str8Lit("Copy###oa_pal_copy_hdr"));
    UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit(".pal"));
    // The argument picks the format: 0 copies the .pal palette, 1 the PNG strip.
    if (UI_SignalClicked(&row)) App_CopyPalette(0);
    UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("PNG (px strip)"));
    if (UI_SignalClicked(&row)) App_CopyPalette(1);
  }
  UI_ContextMenuEnd();
}
