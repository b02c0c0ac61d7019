// Stand-in for the "Default apps..." command until the desktop integration provides it.
#include "apps/orlet/app_open.h"
#include "apps/orlet/chrome/app_menus.h"

void App_DefaultAppsApply(void) { App_SetStatusMessage(Str8Lit("Default apps are not available")); }
