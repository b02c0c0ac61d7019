// Stand-ins for the editor's inspectors, saving, drag chip, pane context menus and widget
// shell, which are not built yet: they draw and do nothing.
#include "apps/orlet/workspace/workspace_editor.h"

void WorkspaceEditor_PanelInspector(Workspace *, WorkspaceHostParams *) {}
void WorkspaceEditor_WidgetInspector(Workspace *) {}
void WorkspaceEditor_WidgetOptions(Workspace *, WorkspaceWidget *) {}
void WorkspaceEditor_Save(void) {}
void WorkspaceEditor_SaveAs(void) {}
void WorkspaceEditor_DragChip(void) {}
void WorkspaceEditor_PaneContextMenus(Workspace *) {}
void WorkspaceEditor_WidgetShell(WorkspacePane *, WorkspaceWidget *, WorkspaceHostParams *) {}
