// The pane shell in edit mode.
#include "apps/orlet/workspace/workspace_editor.h"

#include "apps/orlet/workspace/app_pane.h"

void WorkspaceEditor_PaneShell(WorkspacePane *pane, WorkspaceHostParams *params) {
  if (!pane || !params) return;
  Pane_Draw(pane, params);
}
