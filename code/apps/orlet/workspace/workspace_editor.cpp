// The workspace editor's frame.
#include "apps/orlet/workspace/workspace_editor.h"

#include "apps/orlet/app_state.h"
#include "tw_ui/ui_inc.h"

void WorkspaceEditor_Draw(Workspace *ws, WorkspaceHostParams *params) {
  if (!ws || !app_state || !params) return;
  WorkspaceEditor_HoldFrameRect();
  WorkspaceEditor_SetFrameBoxes(0, 0);
  // Set before the strips are drawn, because WorkspaceEditor_EdgeStrips hands these same params
  // straight on to WorkspaceHost_Draw.
  params->editing = 1;
  WorkspaceEditor_EdgeStrips(ws, params);
}
