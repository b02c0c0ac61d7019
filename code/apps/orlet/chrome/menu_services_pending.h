// The service the menus call whose own module is not built yet: the workspace editor's entry.
// Until that module replaces this file, it does nothing.
#pragma once

#include "tw_base/base_core.h"
#include "tw_ui/ui_box.h"

// Opens the workspace editor on the active workspace.
void WorkspaceEditor_Enter(void);
