// The menus' modal dialogs' keys. The dialogs live in options_dialog.cpp, notices_dialog.cpp and
// versions_dialog.cpp.
#include "apps/orlet/chrome/dialogs.h"

#include "tw_ui/ui_inc.h"

UI_Key App_OptionsModalKey(void) {
  static UI_Key key;
  if (!key) key = UI_KeyFromString(0, Str8Lit(APP_OPTIONS_MODAL_NAME));
  return key;
}

UI_Key App_LicensesModalKey(void) {
  static UI_Key key;
  if (!key) key = UI_KeyFromString(0, Str8Lit(APP_LICENSES_MODAL_NAME));
  return key;
}

UI_Key App_VersionsModalKey(void) {
  static UI_Key key;
  if (!key) key = UI_KeyFromString(0, Str8Lit(APP_VERSIONS_MODAL_NAME));
  return key;
}
