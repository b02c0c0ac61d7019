// Stand-in for the service of menu_services_pending.h: nothing happens.
#include "apps/orlet/chrome/menu_services_pending.h"

#include "tw_ui/ui_inc.h"

void WorkspaceEditor_Enter(void) {}

