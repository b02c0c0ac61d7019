// The edge strips around the workspace in the editor, and carrying out a released pane drag.
#include "apps/orlet/workspace/workspace_editor.h"

#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_widgets.h"

void WorkspaceEditor_EdgeStrips(Workspace *ws, WorkspaceHostParams *params) {
  if (!ws || !params) return;
  WorkspaceHost_Draw(ws, params);
}

void WorkspaceEditor_ApplyDrop(Workspace *) { UI_DragPayloadClear(0); }
