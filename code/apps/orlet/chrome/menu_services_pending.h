// Services the menus call whose own modules are not built yet: the workspace editor's entry and
// the rules editor's reset. Until those modules replace this file, each one does nothing.
#pragma once

#include "tw_base/base_core.h"
#include "tw_ui/ui_box.h"

// Opens the workspace editor on the active workspace.
void WorkspaceEditor_Enter(void);
// Empties the routing-rules editor's table, so that it loads again when the page reopens.
void RulesEditor_ResetState(void);
