// The workspaces folder: which names may become file names, the listing, saving and importing
// workspace files, and the preference keys of the active workspace.
#pragma once

#include "apps/orlet/workspace/model/workspace.h"
#include "tw_base/cfg.h"

#define WORKSPACE_NAME_MAX_BYTES 255

// Whether a name may become a file name: not empty, not "." or "..", at most 255 bytes, and
// without '/', '\', ':', NUL or other control bytes. Names from every source (rule targets,
// preferences, imports) pass this before a path is built from them.
b32 Workspace_IsPlainName(Str8 name);
// "<folder>/<name>.oaw", or empty when the folder is empty or the name is not plain.
Str8 Workspace_PathForName(Arena *arena, Str8 folder, Str8 name);
// "workspace.used.<name>" with every byte outside [A-Za-z0-9._-] written as %XX, so that no
// name can break the key syntax of the preferences' text form.
Str8 Workspace_UsedKey(Arena *arena, Str8 name);

// The string value of "workspace.active" (set layer, then default layer); "default" without
// a store or for a missing, non-string or empty value.
Str8 Workspace_ActiveName(Cfg *prefs);
void Workspace_SetActiveName(Cfg *prefs, Str8 name);
// The string value of a key, set layer first; empty when missing or not a string.
Str8 Workspace_PrefString(Cfg *prefs, Str8 key);

WorkspaceList *Workspace_ListFolder(Arena *arena, Str8 folder);
b32 Workspace_SaveNamed(Arena *arena, Str8 folder, Workspace *ws);
// A title for the workspace file at path in the listing's folder that no other workspace there
// shows: the title itself (unless the workspace is a copy), else "<title> copy", "<title> copy
// 2"…, on the arena.
Str8 Workspace_UniqueTitle(Arena *arena, WorkspaceList *listing, Str8 path, Str8 title, b32 copy = 0);
enum WorkspaceImportFailure : u32 {
  WorkspaceImportFailure_None,
  WorkspaceImportFailure_NotAWorkspace,   // unreadable, empty or rejected by the reader
  WorkspaceImportFailure_NotSaved,        // read, but its copy could not be written to the folder
  WorkspaceImportFailure_TooLarge,        // larger than WORKSPACE_FILE_MAX_BYTES: not read at all
  WorkspaceImportFailure_NoPanes,         // read, but holds no pane to draw or edit
  WorkspaceImportFailure_TooManyWidgets,  // read, but its widgets cost more than WORKSPACE_FRAME_BUDGET
};
// Reads the file (bounded, as Workspace_LoadFileBounded) and parses it, renames it to a name free
// in the folder with a title no other workspace there shows, saves it there and makes it the
// active name; does not switch. On failure *failure (when given) says which step.
b32 Workspace_Import(Arena *arena, Str8 folder, Cfg *prefs, Str8 path, WorkspaceImportFailure *failure = 0);
