// The chrome's menus: the file menu that the title bar's menu button opens with its Workspace,
// Routing and Help submenus; the workspace switch list and workspace actions shared with the
// status bar's workspace menu; and the per-frame opener of the image menu.
#pragma once

#include "tw_ui/ui_box.h"

struct Workspace;

#define APP_FILE_MENU_NAME "oa_file_menu"

// Key of the file menu, computed on first use.
UI_Key App_FileMenuKey(void);
// Builds the file menu and its three submenus for this frame.
void App_FileMenu(void);
// The rows of the Help submenu below its Back row.
void App_HelpMenu(void);
// One row per workspace file.
void App_WorkspaceSwitchList(void);
// The workspace action rows.
void App_WorkspaceMenu(void);

// The export's proposed file name without extension: the workspace's title, else its name, else
// "workspace"; bytes a file name cannot hold become '_', trailing spaces and dots go.
Str8 App_WorkspaceExportBaseName(Arena *arena, Workspace *ws);
// The chosen export path with ".oaw" appended unless it already ends in it (case ignored).
Str8 App_WorkspaceExportPath(Arena *arena, Str8 chosen);
// The two dialog commands of the workspace actions: each begins its dialog, whose answer comes
// back to the frame, which then calls the matching half below with the chosen path.
void App_ExportWorkspace(void);
void App_ImportWorkspace(void);
// Saves the active workspace to the chosen path (".oaw" appended when missing); a failed write
// is said in the status message, which a later export that succeeds clears. A copy inside the
// workspaces folder is written under the name of its file and with a title no other workspace
// there shows ("<title> copy", "<title> copy 2"…).
void App_ExportWorkspaceTo(Str8 chosen);
// Imports the chosen file and switches to the workspace it made; a file that is not a workspace,
// one too large to be read, one without panes, one with more widgets than a frame draws and a
// copy that cannot be written to the workspaces folder are said in the status message, which a
// later import that succeeds clears.
void App_ImportWorkspaceFrom(Str8 chosen);
#define APP_WORKSPACE_NOT_EXPORTED "Workspace could not be exported to %S"
#define APP_WORKSPACE_NOT_READ "Not a workspace file: %S"
#define APP_WORKSPACE_NOT_IMPORTED "Workspace could not be saved in the workspaces folder"
#define APP_WORKSPACE_TOO_LARGE "Not imported, larger than 16 MiB: %S"
#define APP_WORKSPACE_NO_PANES "Not imported, it has no panes: %S"
// Its widgets cost more than WORKSPACE_FRAME_BUDGET; the reason is said, not a count, as what
// fits depends on the widgets' kinds.
#define APP_WORKSPACE_TOO_MANY_WIDGETS "Not imported, more widgets than a frame can draw: %S"
// A workspace chosen, routed to or active at start-up whose file could not be loaded: the
// default is shown in its place and the file is left as it is. The reason, then the name.
#define APP_WORKSPACE_NOT_LOADED "Workspace not loaded, %S: %S; the default is shown"
#define APP_WORKSPACE_REASON_MISSING "no such file"
#define APP_WORKSPACE_REASON_NOT_READ "not a workspace file"
#define APP_WORKSPACE_REASON_NO_PANES "it has no panes"
#define APP_WORKSPACE_REASON_TOO_MANY_WIDGETS "more widgets than a frame can draw"

// Per-frame opener, after the modal dialogs: the frame's right press opens the image menu at the
// pointer unless a widget turned it into its own menu, a modal or another menu is up, or the
// press lies inside the open image menu.
void App_OpenImageMenuAtPointer(void);
