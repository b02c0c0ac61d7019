// The OAW1 workspace file: the sectioned container with five sections (header record, string
// pool, pane records, widget records, layout node records), its reader and its writer.
#pragma once

#include "apps/orlet/workspace/model/workspace.h"

enum OawSectionType : u32 {
  OawSection_Header = 1,
  OawSection_Strings = 2,
  OawSection_Panes = 3,
  OawSection_Widgets = 4,
  OawSection_Nodes = 5,
};

#define OAW_HEADER_RECORD_SIZE 32
#define OAW_PANE_RECORD_SIZE 24
#define OAW_WIDGET_RECORD_SIZE 40
#define OAW_NODE_RECORD_SIZE 16

// A new workspace on the arena from OAW1 bytes, or null when the file is rejected; records a
// rejected parse pushed stay on the arena. A node section that is not one tree holding every
// pane exactly once (at most 15 records, all reachable from record 0, no cycle) is dropped
// and the panes are stacked evenly instead.
Workspace *Workspace_Parse(Arena *arena, Str8 bytes);
b32 Workspace_Serialize(Arena *arena, Workspace *ws, Str8 *out);
Workspace *Workspace_LoadFile(Arena *arena, Str8 path);
// What a workspace file from elsewhere may take: the largest workspace the editor makes (eight
// full panes of 4096 widgets, each record with a 63-byte name and its parameters) is about 6 MB.
#define WORKSPACE_FILE_MAX_BYTES MB(16)
// A workspace file from anywhere the user picks: a file larger than WORKSPACE_FILE_MAX_BYTES is
// refused before a byte of it is read (*too_large set, when given), and the bytes are read
// straight from the file, past the file caches, so nothing of it stays once the arenas are popped.
Workspace *Workspace_LoadFileBounded(Arena *arena, Str8 path, b32 *too_large = 0);
b32 Workspace_SaveFile(Workspace *ws, Str8 path);
// The node records of the numbered subtree, written at 16 × each node's index.
void LayoutTree_Flatten(Workspace *ws, LayoutNode *node, u8 *records, u32 record_count);
