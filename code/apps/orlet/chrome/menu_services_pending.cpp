// Stand-ins for the services of menu_services_pending.h: nothing happens and every result is a
// failure (no clipboard write).
#include "apps/orlet/chrome/menu_services_pending.h"

#include "tw_ui/ui_inc.h"

void WorkspaceEditor_Enter(void) {}

void RulesEditor_ResetState(void) {}
