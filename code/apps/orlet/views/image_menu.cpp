// The image context menu.
#include "apps/orlet/views/image_menu.h"

#include "apps/orlet/document/clipboard.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/services/refused_press.h"
#include "apps/orlet/lifecycle_state.h"
#include "tw_ui/widgets/ui_widgets.h"

UI_Key App_ImageMenuKey(void) {
  static UI_Key key;
  if (!key) key = UI_KeyFromString(0, Str8Lit(APP_IMAGE_MENU_NAME));
  return key;
}

// The hotkey captions are text only: the frame handles the keys themselves. Copy and Paste are
// in the menu when it opens with them available; while it stays open they are greyed or enabled
// in their places, so that a clipboard that fills late does not push Quit down under the pointer.
void App_ImageContextMenu(void) {
  AppState *state = app_state;
  if (!state) return;
  UI_Signal row = {};
  UI_MenuItemHotkey(&row, 0, Str8Lit("Ctrl+O"), Str8Lit("Open..."));
  if (UI_SignalClicked(&row)) {
    App_ShowOpenDialog();
    UI_CtxMenuClose();
  }
  b32 can_copy = state->document->has_image != 0;
  if (App_MenuRowKept(Str8Lit("oa_image_menu_copy"), can_copy)) {
    UI_MenuItemHotkeyEnabled(&row, can_copy, 0, Str8Lit("Ctrl+C"), Str8Lit("Copy image"));
    if (UI_SignalClicked(&row)) {
      App_CopyImageToClipboard();
      UI_CtxMenuClose();
    }
  }
  b32 can_paste = App_ClipboardHasImage() != 0;
  if (App_MenuRowKept(Str8Lit("oa_image_menu_paste"), can_paste)) {
    UI_MenuItemHotkeyEnabled(&row, can_paste, 0, Str8Lit("Ctrl+V"), Str8Lit("Paste image"));
    if (UI_SignalClicked(&row)) {
      App_PasteClipboardImage();
      UI_CtxMenuClose();
    }
  }
  UI_MenuSeparator();
  UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("Quit"));
  if (UI_SignalClicked(&row) || App_RefusedPressOn(row.box)) {
    // The frame returns the quit state at its end: this frame still finishes.
    state->quit = 1;
    app_lifecycle.run_loop.quit_requested = 1;
    UI_CtxMenuClose();
  }
}

void App_ImageMenuBuild(void) {
  if (UI_ContextMenu(App_ImageMenuKey())) App_ImageContextMenu();
  UI_ContextMenuEnd();
}
