// The stock default workspace: its embedded OAW1 image, the code that builds the same
// workspace, the test for an outdated default.oaw and the step that keeps that file current.
#pragma once

#include "apps/orlet/workspace/model/workspace.h"

#define WORKSPACE_DEFAULT_OAW_SIZE 1042
extern const u8 workspace_default_oaw[WORKSPACE_DEFAULT_OAW_SIZE];

Str8 Workspace_EmbeddedDefaultBytes(void);
// The embedded image parsed into the arena; the built-in default when that fails.
Workspace *Workspace_LoadEmbeddedDefault(Arena *arena);
Workspace *Workspace_BuildDefault(Arena *arena);
// True when a workspace read from default.oaw has an older or broken shape and is replaced.
b32 Workspace_IsOutdatedDefault(Workspace *ws);
// Writes the embedded image to "<folder>/default.oaw" unless the file there reads as a
// current default; true when the file is current or was written.
b32 Workspace_EnsureDefaultFile(Arena *arena, Str8 folder);
