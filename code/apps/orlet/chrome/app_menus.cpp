// The application's popup menus. The rows of the file menu and the workspace rows are not
// built yet: the file menu opens empty.
#include "apps/orlet/chrome/app_menus.h"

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
