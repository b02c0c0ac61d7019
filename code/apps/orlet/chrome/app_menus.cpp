// The application's popup menus. The rows of the file menu and the workspace rows are not
// built yet: the file menu opens empty.
#include "apps/orlet/chrome/app_menus.h"

#include "apps/orlet/chrome/image_menu.h"
#include "tw_ui/ui_inc.h"

UI_Key App_FileMenuKey(void) {
  static UI_Key key;
  if (!key) key = UI_KeyFromString(0, Str8Lit(APP_FILE_MENU_NAME));
  return key;
}

// A menu that nobody builds closes at the frame end, so the file menu's level is built every
// frame even while it has no rows.
void App_FileMenu(void) {
  if (UI_ContextMenu(App_FileMenuKey())) {
  }
  UI_ContextMenuEnd();
}

void App_WorkspaceSwitchList(void) {}

void App_WorkspaceMenu(void) {}

AppMenuKeys app_menu_keys;
AppMenuTarget app_menu_target;

void App_MenuKeysInit(void) {
  if (app_menu_keys.palette) return;
  app_menu_keys.palette = UI_KeyFromString(0, Str8Lit("oa_palette_menu"));
  app_menu_keys.palette_copy = UI_KeyFromString(0, Str8Lit("oa_palette_copy"));
  app_menu_keys.chart = UI_KeyFromString(0, Str8Lit("oa_chart_menu"));
  app_menu_keys.vis = UI_KeyFromString(0, Str8Lit("oa_vis_menu"));
}

Vec2F32 App_PointerAnchor(void) {
  UI_State *ui = UI_StateGet();
  if (!ui) return Vec2F32{};
  u32 right = OS_Key_RightMouseButton - OS_Key_LeftMouseButton;
  if (ui->press_time[right][0] != 0) return ui->press_position[right][0];
  return ui->mouse;
}

void App_OpenMenuAtPointer(UI_Key menu, UI_Box *box) {
  if (!box || UI_BoxIsNil(box)) return;
  Vec2F32 anchor = App_PointerAnchor();
  App_SuppressImageMenu();
  UI_CtxMenuOpen(menu, box->key, Vec2F32{anchor.x - box->rect.x0, anchor.y - box->rect.y0});
}

void App_PaletteMenu(void) {}

void App_VisualizationMenu(void) {}
