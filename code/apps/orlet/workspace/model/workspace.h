// The workspace model: named layouts of at most 8 panes arranged by a binary split tree, each
// pane holding at most 4096 widgets on a cell grid. Every record and string of a workspace
// lives in its arena; removals only unlink, and a workspace is dropped by popping or releasing
// the arena.
#pragma once

#include "tw_base/str8.h"

#define WORKSPACE_MAX_PANES 8
// A full binary tree over 8 leaves has 15 nodes; nothing deeper can be valid.
#define WORKSPACE_MAX_NODES (2 * WORKSPACE_MAX_PANES - 1)
#define WORKSPACE_NAME_MAX_NUMBER 9999
// Pane and widget names read from a file are cut to this many bytes, the most the editor's
// selection keeps, so every name can be selected.
#define WORKSPACE_PANE_NAME_MAX_BYTES 63
// A pane holds at most as many widgets as its largest cell grid (64 x 64) holds one-cell
// widgets, the most the editor can place; every widget builds boxes each frame, so a file
// must not bring millions of them.
#define WORKSPACE_MAX_PANE_WIDGETS 4096
// What one frame can draw, in units of about 1 KiB uploaded a frame. A frame's drawing reaches
// the GPU through an upload ring of 4 MiB with at most 64 segment buffers; past either, passes
// are dropped, the title bar's and the menus' among them. Each widget kind costs what one widget
// of it was measured to take (WidgetKind_FrameCost), and the budget is half the ring and half the
// segment buffers, leaving the rest to the chrome and larger windows: 8 roses or dials fit, 32
// viewports, 128 fields and many more rectangles. The editor adds no widget past it; a file past
// it is refused at import and read as unreadable at start-up or a switch.
#define WORKSPACE_FRAME_BUDGET 2048

typedef Str8 ParamString;

enum PaneKind : u32 {
  PaneKind_Lattice = 0,
  PaneKind_Fill = 1,
  PaneKind_Fields = 2,
};

enum PaneSizeMode : u32 {
  PaneSizeMode_Fluid = 0,
  PaneSizeMode_Fixed = 1,
};

// Stored in files: the numbers never change.
enum WidgetKind : i32 {
  WidgetKind_None = 0,
  WidgetKind_Viewport = 1,
  WidgetKind_Sidebar = 2,
  WidgetKind_Palette = 3,
  WidgetKind_Field = 4,
  WidgetKind_Chart = 5,
  WidgetKind_Rect = 6,
  WidgetKind_ViewportBasic = 7,
  WidgetKind_Dials = 8,
  WidgetKind_Rose = 9,
  WidgetKind_COUNT = 10,
};

struct WorkspaceWidget {
  i32 kind;  // WidgetKind
  Str8 name;
  u16 x, y, w, h;  // cells; a width or height of 0 counts as 1
  ParamString params;
  // A buffer in the workspace's arena that the editor rewrites in place for parameters changed
  // every frame of a drag; params may point into it. Null until first needed.
  u8 *params_buffer;
  u32 params_buffer_cap;
  WorkspaceWidget *next;
};

struct WorkspacePane {
  Str8 name;
  u16 lattice;    // requested columns; 0 or above 16 count as 16
  u32 kind;       // PaneKind
  u32 size_mode;  // PaneSizeMode
  u16 fixed_w, fixed_h;
  WorkspaceWidget *first_widget;
  WorkspaceWidget *last_widget;
  u32 widget_count;
  WorkspacePane *next;
};

struct LayoutNode {
  u32 is_split;
  u32 axis;  // 0 divides the width (first on the left), 1 the height (first on top)
  f32 ratio;
  f32 ratio_rest;
  WorkspacePane *pane;
  LayoutNode *first;
  LayoutNode *second;
  u32 id;
  u32 index;  // preorder number, set when the tree is written
};

struct Workspace {
  Arena *arena;
  Str8 name;
  Str8 title;
  WorkspacePane *first_pane;
  WorkspacePane *last_pane;
  u32 pane_count;
  u32 widget_count;
  LayoutNode *layout_root;
  u32 node_count;
  u32 next_node_id;  // 0 counts as 1
};

struct WidgetKindChoice {
  u32 kind;
  Str8 label;
  Str8 group;
};

// The listing of the workspaces folder (filled by Workspace_ListFolder).
struct WorkspaceListEntry {
  Str8 name;
  Str8 title;
  Str8 path;
  u32 is_default;
  WorkspaceListEntry *next;
};

struct WorkspaceList {
  Arena *arena;
  Str8 folder;
  WorkspaceListEntry *first;
  WorkspaceListEntry *last;
  u32 count;
};

Workspace *Workspace_New(Arena *arena, Str8 name, Str8 title);
WorkspacePane *Workspace_AddPane(Workspace *ws, Str8 name, u16 lattice);
// A widget's share of WORKSPACE_FRAME_BUDGET by its kind (0 for none), and the sum over the
// workspace's widgets.
u32 WidgetKind_FrameCost(i32 kind);
u64 Workspace_FrameCost(Workspace *ws);
// Whether a widget of the kind keeps the workspace within the budget once the replaced pane's
// widgets are gone (0 for none; the editor asks before each add), and whether the workspace is
// within it.
b32 Workspace_HasRoomForWidget(Workspace *ws, i32 kind, WorkspacePane *replaced);
b32 Workspace_FitsFrameBudget(Workspace *ws);
// None for a kind outside 1..9 or a pane that already holds WORKSPACE_MAX_PANE_WIDGETS.
WorkspaceWidget *Pane_AddWidget(Workspace *ws, WorkspacePane *pane, i32 kind, Str8 name, u16 x, u16 y, u16 w, u16 h,
                                ParamString params);
// side 0 left, 1 right, 2 top, 3 bottom; the new pane takes half of the whole workspace.
WorkspacePane *Workspace_AddPaneSplit(Workspace *ws, u32 side);
// axis 0 side by side, 1 one above the other.
WorkspacePane *Workspace_SplitPane(Workspace *ws, WorkspacePane *pane, u32 axis);
b32 Workspace_DeletePane(Workspace *ws, WorkspacePane *pane);

Str8 Workspace_UniquePaneName(Arena *arena, Workspace *ws);
Str8 Workspace_UniqueWidgetName(Arena *arena, Workspace *ws, i32 kind);
Str8 Workspace_UniqueName(Arena *arena, WorkspaceList *listing, Str8 base);

// Tree helpers. Every walk is bounded in depth, so a damaged tree cannot recurse without end.
void LayoutTree_Refresh(Workspace *ws);
u32 LayoutTree_Count(LayoutNode *node);
void LayoutTree_Number(LayoutNode *node, u32 *counter);
LayoutNode *LayoutTree_FindPaneLeaf(LayoutNode *node, WorkspacePane *pane);
LayoutNode *LayoutTree_FindParent(LayoutNode *node, LayoutNode *child);
LayoutNode *LayoutTree_NewLeaf(Workspace *ws, WorkspacePane *pane);
// A split node with its id taken like a leaf's; ratio 0.5 and no children.
LayoutNode *LayoutTree_NewSplit(Workspace *ws, u32 axis, f32 ratio);
void LayoutNode_ClampRatio(LayoutNode *node);
LayoutNode *LayoutTree_BuildEven(Workspace *ws, WorkspacePane **panes, u32 n);

Str8 WidgetKind_Name(i32 kind);
i32 WidgetKind_FromName(Str8 text);
WidgetKindChoice *WidgetKind_AddChoices(Arena *arena, u32 *count_out);
Str8 Pane_DisplayLabel(WorkspacePane *pane);
// The pane at a position of the pane list, and the position of a pane (U32Max when absent).
WorkspacePane *Workspace_PaneAt(Workspace *ws, u32 index);
u32 Workspace_PaneIndex(Workspace *ws, WorkspacePane *pane);
