// The image context menu and the chart menu that shares its entries.
#include "apps/orlet/chrome/image_menu.h"

#include "apps/orlet/document/clipboard.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/menus.h"
#include "apps/orlet/chrome/title_bar.h"
#include "apps/orlet/document/document_state.h"
#include "tw_ui/widgets/ui_widgets.h"

ImageMenuRecord image_menu;

UI_Key App_ImageMenuKey(void) {
  static UI_Key key;
  if (!key) key = UI_KeyFromString(0, Str8Lit(APP_IMAGE_MENU_NAME));
  return key;
}

void App_SuppressImageMenu(void) { image_menu.menu_suppressed = 1; }

void App_ClearImageMenuSuppressed(void) { image_menu.menu_suppressed = 0; }

// The hotkey captions are text only: the frame handles the keys themselves.
void App_ImageContextMenu(void) {
  AppState *state = app_state;
  if (!state) return;
  UI_Signal row = {};
  UI_MenuItemHotkey(&row, 0, Str8Lit("Ctrl+O"), Str8Lit("Open..."));
  if (UI_SignalClicked(&row)) {
    App_ShowOpenDialog();
    UI_CtxMenuClose();
  }
  if (state->document->has_image) {
    UI_MenuItemHotkey(&row, 0, Str8Lit("Ctrl+C"), Str8Lit("Copy image"));
    if (UI_SignalClicked(&row)) {
      App_CopyImageToClipboard();
      UI_CtxMenuClose();
    }
  }
  if (App_ClipboardHasImage()) {
    UI_MenuItemHotkey(&row, 0, Str8Lit("Ctrl+V"), Str8Lit("Paste image"));
    if (UI_SignalClicked(&row)) {
      App_PasteClipboardImage();
      UI_CtxMenuClose();
    }
  }
  UI_MenuSeparator();
  UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("Quit"));
  if (UI_SignalClicked(&row)) {
    // The frame returns the quit state at its end: this frame still finishes.
    state->quit = 1;
    app_lifecycle.run_loop.quit_requested = 1;
    UI_CtxMenuClose();
  }
}

static b32 App_PointInRect(Rect2F32 r, Vec2F32 p) { return p.x >= r.x0 && p.x < r.x1 && p.y >= r.y0 && p.y < r.y1; }

void App_OpenImageMenuAtPointer(void) {
  UI_State *ui = UI_StateGet();
  if (!app_state || !ui) return;
  // The press: the title bar's forwarded one, else this frame's unclaimed right press (taken out
  // of the events), else the last right press a box claimed.
  u64 stamp = 0;
  Vec2F32 at = {};
  TitleBarPendingPress pending = TitleBar_TakePendingPress();
  if (pending.kind) {
    stamp = pending.timestamp;
    at = Vec2F32{pending.x, pending.y};
  } else {
    UI_Event *press = 0;
    for (UI_Event *e = 0; UI_NextEvent(&e);) {
      if (e->kind == UI_EventKind_Press && e->key == OS_Key_RightMouseButton) {
        press = e;
        break;
      }
    }
    if (press) {
      stamp = press->timestamp;
      at = press->position;
      UI_EventConsume(press);
    } else {
      u32 right = OS_Key_RightMouseButton - OS_Key_LeftMouseButton;
      stamp = ui->press_time[right][0];
      at = ui->press_position[right][0];
    }
  }
  if (stamp == 0 || stamp <= image_menu.last_right_press) return;
  image_menu.last_right_press = stamp;

  UI_Key key = App_ImageMenuKey();
  if (image_menu.menu_suppressed || ui->modal_active || ui->modal.requested) return;
  if (UI_CtxMenuIsOpenOrFading() && !UI_CtxMenuIsOpen(key)) return;
  if (UI_CtxMenuIsOpen(key) && !UI_BoxIsNil(ui->ctx_menu_root) && App_PointInRect(ui->ctx_menu_root->rect, at)) return;

  UI_Box *root = ui->root;
  if (root && !UI_BoxIsNil(root)) {
    UI_CtxMenuOpen(key, root->key, Vec2F32{at.x - root->rect.x0, at.y - root->rect.y0});
  } else {
    UI_CtxMenuOpen(key, 0, at);
  }
}

void App_OpenChartMenu(UI_Box *box, UI_Key target, Str8 kind, u32 a, u32 b) {
  if (!box || UI_BoxIsNil(box)) return;
  App_MenuKeysInit();
  AppMenuTarget *t = &app_menu_target;
  t->rose = 0;
  t->chart_option = a;
  t->chart_option2 = b;
  t->target_key = target;
  MemoryZero(t->kind_name, sizeof(t->kind_name));
  u64 size = Min(kind.size, (u64)sizeof(t->kind_name) - 1);
  if (size) MemoryCopy(t->kind_name, kind.str, size);
  t->kind_name_size = (u32)size;
  App_OpenMenuAtPointer(app_menu_keys.chart, box);
}

void App_ImageMenuBuild(void) {
  if (UI_ContextMenu(App_ImageMenuKey())) App_ImageContextMenu();
  UI_ContextMenuEnd();
}

void App_ChartMenuBuild(void) {
  App_MenuKeysInit();
  if (UI_ContextMenu(app_menu_keys.chart)) {
    UI_Signal row = {};
    UI_SubmenuItem(&row, Str8Lit("Visualization###oa_chart_vis"), 0);
    if (UI_SignalClicked(&row) || UI_Hot(row)) UI_CtxMenuOpenSub(app_menu_keys.vis);
    UI_MenuSeparator();
    App_ImageContextMenu();
  }
  UI_ContextMenuEnd();
}
