// The menus' modal dialogs; none is built yet.
#include "apps/orlet/chrome/app_dialogs.h"

void Options_Dialog(void) {}

void App_NoticesDialog(void) {}

void App_VersionsDialog(void) {}
