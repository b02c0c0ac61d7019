// The workspace model: records, widget kinds, the split tree and unique names.
#include "apps/orlet/workspace/model/workspace.h"

#include "apps/orlet/workspace/model/folders.h"
#include "tw_base/fmt.h"
#include "tw_base/intrinsics.h"
#include "tw_os/os_file.h"

// Deeper than any tree of 8 panes; walks stop here instead of recursing without end.
#define LAYOUT_TREE_MAX_DEPTH 32

// Keeps a workspace as two structures over the same panes: a linked list of panes with their
// widgets, and a binary tree of splits whose leaves point at panes. Workspace_AddPane extends only
// the list, while splitting and deleting change both and recount the nodes. LayoutTree_Refresh
// builds an even tree when there is none, so the pane operations call it first. All records live
// on the workspace's arena, and removed ones stay there until it is popped. The rest finds free
// names, weighs widgets against a frame budget and translates widget kinds to names and labels.
static Str8 Workspace_CopyStr(Arena *arena, Str8 s) { return PushStr8Copy(arena, s); }

Workspace *Workspace_New(Arena *arena, Str8 name, Str8 title) {
  if (!arena) return 0;
  Workspace *ws = PushStruct(arena, Workspace);
  ws->arena = arena;
  ws->name = Workspace_CopyStr(arena, name);
  ws->title = Workspace_CopyStr(arena, title);
  return ws;
}

// The new pane has no leaf in the split tree; the caller adds one, or LayoutTree_Refresh does when
// no tree exists yet. The name is not checked against the others.
WorkspacePane *Workspace_AddPane(Workspace *ws, Str8 name, u16 lattice) {
  if (!ws || !ws->arena || ws->pane_count >= WORKSPACE_MAX_PANES) return 0;
  WorkspacePane *pane = PushStruct(ws->arena, WorkspacePane);
  pane->name = Workspace_CopyStr(ws->arena, name);
  pane->lattice = lattice;
  pane->kind = PaneKind_Fill;
  pane->size_mode = PaneSizeMode_Fluid;
  if (ws->last_pane) {
    ws->last_pane->next = pane;
  } else {
    ws->first_pane = pane;
  }
  ws->last_pane = pane;
  ws->pane_count += 1;
  return pane;
}

// Measured on a 1600 x 1000 window at 100 %: what one widget of the kind uploads in a frame, in
// KiB with the chrome's share taken off, the most over sizes from a few cells to its whole pane
// and over its options (a line chart, a path field, a viewport's rulers). A segment buffer counts
// as WORKSPACE_FRAME_BUDGET / 32, the budget's share of the 64: a rose or a set of dials draws
// through four, and uploads as much (some 260 KiB at a whole pane), so 8 of them take the budget.
// A basic viewport costs a viewport's, as it is read and added as one.
static const u16 widget_kind_frame_costs[WidgetKind_COUNT] = {
    /* None */ 0,
    /* Viewport */ 64,
    /* Sidebar */ 41,
    /* Palette */ 2,
    /* Field */ 16,
    /* Chart */ 93,
    /* Rect */ 1,
    /* ViewportBasic */ 64,
    /* Dials */ 256,
    /* Rose */ 256,
};

// A kind outside the table costs 0 instead of reading past it.
u32 WidgetKind_FrameCost(i32 kind) { return kind >= 0 && kind < WidgetKind_COUNT ? widget_kind_frame_costs[kind] : 0; }

// A null pane costs 0, which lets Workspace_HasRoomForWidget pass null when nothing is replaced.
static u64 Pane_FrameCost(WorkspacePane *pane) {
  u64 cost = 0;
  for (WorkspaceWidget *widget = pane ? pane->first_widget : 0; widget; widget = widget->next) {
    cost += WidgetKind_FrameCost(widget->kind);
  }
  return cost;
}

u64 Workspace_FrameCost(Workspace *ws) {
  u64 cost = 0;
  u32 i = 0;
  for (WorkspacePane *pane = ws ? ws->first_pane : 0; pane && i < WORKSPACE_MAX_PANES; pane = pane->next, i += 1) {
    cost += Pane_FrameCost(pane);
  }
  return cost;
}

// Asks whether a widget of the kind fits once the widgets of replaced are gone. In a workspace
// that costs 500, a rose in place of a pane with one chart gives 500 - 93 + 256 = 663 to hold
// against the budget.
b32 Workspace_HasRoomForWidget(Workspace *ws, i32 kind, WorkspacePane *replaced) {
  if (!ws) return 0;
  u64 cost = Workspace_FrameCost(ws);
  // The costs are unsigned, so Min keeps the difference from wrapping when replaced costs more
  // than the walk found, as a pane of another workspace may.
  u64 kept = cost - Min(cost, Pane_FrameCost(replaced));
  return kept + WidgetKind_FrameCost(kind) <= WORKSPACE_FRAME_BUDGET;
}

// Reaching the budget exactly still fits, as in Workspace_HasRoomForWidget.
b32 Workspace_FitsFrameBudget(Workspace *ws) { return ws && Workspace_FrameCost(ws) <= WORKSPACE_FRAME_BUDGET; }

// Checks the kind and the pane's widget limit, but not the frame budget, which is asked separately
// through Workspace_HasRoomForWidget. The position, the size and the name's uniqueness are taken
// as given.
WorkspaceWidget *Pane_AddWidget(Workspace *ws, WorkspacePane *pane, i32 kind, Str8 name, u16 x, u16 y, u16 w, u16 h,
                                ParamString params) {
  if (!ws || !ws->arena || !pane || kind < 1 || kind > 9) return 0;
  if (pane->widget_count >= WORKSPACE_MAX_PANE_WIDGETS) return 0;
  WorkspaceWidget *widget = PushStruct(ws->arena, WorkspaceWidget);
  widget->kind = kind;
  widget->name = Workspace_CopyStr(ws->arena, name);
  widget->x = x;
  widget->y = y;
  widget->w = w;
  widget->h = h;
  widget->params = Workspace_CopyStr(ws->arena, params);
  if (pane->last_widget) {
    pane->last_widget->next = widget;
  } else {
    pane->first_widget = widget;
  }
  pane->last_widget = widget;
  pane->widget_count += 1;
  // The workspace's total must move with the pane's count, because Workspace_DeletePane subtracts
  // the pane's count from it.
  ws->widget_count += 1;
  return widget;
}

WorkspacePane *Workspace_PaneAt(Workspace *ws, u32 index) {
  if (!ws) return 0;
  u32 i = 0;
  for (WorkspacePane *pane = ws->first_pane; pane && i < WORKSPACE_MAX_PANES; pane = pane->next, i += 1) {
    if (i == index) return pane;
  }
  return 0;
}

// The inverse of Workspace_PaneAt. U32Max means the pane is not in the list, since 0 is a real
// index.
u32 Workspace_PaneIndex(Workspace *ws, WorkspacePane *pane) {
  if (!ws || !pane) return U32Max;
  u32 i = 0;
  for (WorkspacePane *p = ws->first_pane; p && i < WORKSPACE_MAX_PANES; p = p->next, i += 1) {
    if (p == pane) return i;
  }
  return U32Max;
}

////////////////////////////////
// Split tree

static u32 LayoutTree_CountDepth(LayoutNode *node, u32 depth) {
  // A branch below the depth limit counts as nothing, so even a tree that loops back on itself
  // ends the walk.
  if (!node || depth > LAYOUT_TREE_MAX_DEPTH) return 0;
  if (!node->is_split) return 1;
  // Splits count as well as leaves: a full tree of n panes has 2n - 1 nodes, so 8 panes give 15.
  return 1 + LayoutTree_CountDepth(node->first, depth + 1) + LayoutTree_CountDepth(node->second, depth + 1);
}

u32 LayoutTree_Count(LayoutNode *node) { return LayoutTree_CountDepth(node, 0); }

// Numbers a node before its children and the first side before the second. From 0, a root with a
// leaf and a split of two leaves gets 0 for itself, 1 for the leaf, 2 for the split and 3 and 4
// for its leaves. The counter goes on from the caller's value.
static void LayoutTree_NumberDepth(LayoutNode *node, u32 *counter, u32 depth) {
  if (!node || !counter || depth > LAYOUT_TREE_MAX_DEPTH) return;
  node->index = *counter;
  *counter += 1;
  if (node->is_split) {
    LayoutTree_NumberDepth(node->first, counter, depth + 1);
    LayoutTree_NumberDepth(node->second, counter, depth + 1);
  }
}

void LayoutTree_Number(LayoutNode *node, u32 *counter) { LayoutTree_NumberDepth(node, counter, 0); }

static LayoutNode *LayoutTree_FindPaneLeafDepth(LayoutNode *node, WorkspacePane *pane, u32 depth) {
  if (!node || depth > LAYOUT_TREE_MAX_DEPTH) return 0;
  // Only leaves are compared; a split's pane is not looked at.
  if (!node->is_split) return node->pane == pane ? node : 0;
  LayoutNode *found = LayoutTree_FindPaneLeafDepth(node->first, pane, depth + 1);
  return found ? found : LayoutTree_FindPaneLeafDepth(node->second, pane, depth + 1);
}

LayoutNode *LayoutTree_FindPaneLeaf(LayoutNode *node, WorkspacePane *pane) {
  // A leaf may hold no pane, and a search for null would find it.
  if (!pane) return 0;
  return LayoutTree_FindPaneLeafDepth(node, pane, 0);
}

static LayoutNode *LayoutTree_FindParentDepth(LayoutNode *node, LayoutNode *child, u32 depth) {
  if (!node || !node->is_split || depth > LAYOUT_TREE_MAX_DEPTH) return 0;
  // Nodes keep no link to their parent, so it is searched for from the top by comparing child
  // pointers. The root is nobody's child and gives null.
  if (node->first == child || node->second == child) return node;
  LayoutNode *found = LayoutTree_FindParentDepth(node->first, child, depth + 1);
  return found ? found : LayoutTree_FindParentDepth(node->second, child, depth + 1);
}

LayoutNode *LayoutTree_FindParent(LayoutNode *node, LayoutNode *child) {
  // A split whose children are not set yet would otherwise pass for the parent of null.
  if (!child) return 0;
  return LayoutTree_FindParentDepth(node, child, 0);
}

// A next_node_id of 0 means no id was given out yet, so numbering starts at 1.
static u32 LayoutTree_TakeId(Workspace *ws) {
  u32 id = ws->next_node_id ? ws->next_node_id : 1;
  ws->next_node_id = id + 1;
  return id;
}

// Leaves the id at 0 for the caller to set, because LayoutTree_BuildEven hands out ids in another
// order than it makes nodes.
static LayoutNode *LayoutTree_PushNode(Workspace *ws, WorkspacePane *pane, u32 is_split, u32 axis, f32 ratio) {
  LayoutNode *node = PushStruct(ws->arena, LayoutNode);
  node->is_split = is_split;
  node->axis = axis;
  node->pane = pane;
  node->ratio = ratio;
  LayoutNode_ClampRatio(node);
  return node;
}

LayoutNode *LayoutTree_NewLeaf(Workspace *ws, WorkspacePane *pane) {
  if (!ws || !ws->arena) return 0;
  LayoutNode *node = LayoutTree_PushNode(ws, pane, 0, 0, 0.5f);
  node->id = LayoutTree_TakeId(ws);
  return node;
}

// Both children start out null, and the caller must attach them before the tree is walked for its
// panes.
LayoutNode *LayoutTree_NewSplit(Workspace *ws, u32 axis, f32 ratio) {
  if (!ws || !ws->arena) return 0;
  LayoutNode *node = LayoutTree_PushNode(ws, 0, 1, axis, ratio);
  node->id = LayoutTree_TakeId(ws);
  return node;
}

// Keeps both sides of a split at 5 % or more and sets ratio_rest to match: 0.99 becomes 0.95 with
// a rest of about 0.05. Call it after each change of ratio, or the two no longer add up to 1.
void LayoutNode_ClampRatio(LayoutNode *node) {
  if (!node) return;
  // A NaN ratio fails both tests below; it is taken as an even split.
  if (node->ratio != node->ratio) node->ratio = 0.5f;
  if (node->ratio <= 0.05f) {
    node->ratio = 0.05f;
  } else if (node->ratio >= 0.95f) {
    node->ratio = 0.95f;
  }
  node->ratio_rest = 1.0f - node->ratio;
}

// Makes a chain in which each split has one pane first and all later panes second, with every axis
// 1. One pane gives a single leaf.
LayoutNode *LayoutTree_BuildEven(Workspace *ws, WorkspacePane **panes, u32 n) {
  if (!ws || !ws->arena || n == 0 || !panes) return 0;
  // Built from the bottom up, so no recursion; the ids are handed out as the recursive form
  // would: each split before its children, the first child's leaf before the rest.
  n = Min(n, (u32)WORKSPACE_MAX_PANES);
  u32 split_ids[WORKSPACE_MAX_PANES] = {};
  u32 leaf_ids[WORKSPACE_MAX_PANES] = {};
  // For three panes the ids are split 1, leaf 2, split 3, leaf 4 and leaf 5; the last pane has no
  // split of its own.
  for (u32 i = 0; i < n; i += 1) {
    if (i + 1 < n) split_ids[i] = LayoutTree_TakeId(ws);
    leaf_ids[i] = LayoutTree_TakeId(ws);
  }
  LayoutNode *rest = LayoutTree_PushNode(ws, panes[n - 1], 0, 0, 0.5f);
  rest->id = leaf_ids[n - 1];
  // Runs from n - 2 down to 0, wrapping what is built so far as the second side of the next split.
  // For n = 1 it does not run.
  for (u32 i = n - 1; i-- > 0;) {
    LayoutNode *leaf = LayoutTree_PushNode(ws, panes[i], 0, 0, 0.5f);
    leaf->id = leaf_ids[i];
    // The split at i shares its space among n - i panes. With three panes the first takes 1/3, and
    // the second takes 1/2 of the remaining 2/3, so all are equal.
    LayoutNode *split = LayoutTree_PushNode(ws, 0, 1, 1, 1.0f / (f32)(n - i));
    split->id = split_ids[i];
    split->first = leaf;
    split->second = rest;
    rest = split;
  }
  return rest;
}

// A tree that is already there is kept as it is; only its node count is brought up to date.
void LayoutTree_Refresh(Workspace *ws) {
  if (!ws) return;
  if (!ws->layout_root && ws->pane_count > 0) {
    WorkspacePane *panes[WORKSPACE_MAX_PANES];
    u32 n = 0;
    for (WorkspacePane *pane = ws->first_pane; pane && n < ws->pane_count && n < WORKSPACE_MAX_PANES;
         pane = pane->next) {
      panes[n++] = pane;
    }
    ws->layout_root = LayoutTree_BuildEven(ws, panes, n);
  }
  ws->node_count = LayoutTree_Count(ws->layout_root);
}

////////////////////////////////
// Pane operations

WorkspacePane *Workspace_AddPaneSplit(Workspace *ws, u32 side) {
  if (!ws || !ws->arena) return 0;
  // Must come before the pane is added: a tree built afterwards would already hold a leaf for it,
  // and the pane would end up in two leaves.
  LayoutTree_Refresh(ws);
  if (!ws->layout_root || ws->pane_count >= WORKSPACE_MAX_PANES) return 0;
  TempArena scratch = ScratchBegin(&ws->arena, 1);
  // The name may lie on the scratch arena because Workspace_AddPane copies it.
  WorkspacePane *pane = Workspace_AddPane(ws, Workspace_UniquePaneName(scratch.arena, ws), 24);
  ScratchEnd(scratch);
  if (!pane) return 0;
  // Sides 2 and 3 split along axis 1, the others along axis 0. The new pane shares the space
  // evenly with the whole former tree, not with one pane.
  LayoutNode *split = LayoutTree_NewSplit(ws, (side == 2 || side == 3) ? 1 : 0, 0.5f);
  LayoutNode *leaf = LayoutTree_NewLeaf(ws, pane);
  // Sides 0 and 2 put the new pane first; the others put it second.
  if (side == 0 || side == 2) {
    split->first = leaf;
    split->second = ws->layout_root;
  } else {
    split->first = ws->layout_root;
    split->second = leaf;
  }
  ws->layout_root = split;
  ws->node_count = LayoutTree_Count(ws->layout_root);
  return pane;
}

// Turns the pane's leaf into a split in place, so the link from its parent stays valid and no
// parent has to be looked up. The old pane moves to a new first leaf, and the added one, with the
// same lattice, goes second.
WorkspacePane *Workspace_SplitPane(Workspace *ws, WorkspacePane *pane, u32 axis) {
  if (!ws || !ws->arena || !pane) return 0;
  LayoutTree_Refresh(ws);
  if (ws->pane_count >= WORKSPACE_MAX_PANES || !ws->layout_root) return 0;
  LayoutNode *leaf = LayoutTree_FindPaneLeaf(ws->layout_root, pane);
  if (!leaf) return 0;
  TempArena scratch = ScratchBegin(&ws->arena, 1);
  WorkspacePane *added = Workspace_AddPane(ws, Workspace_UniquePaneName(scratch.arena, ws), pane->lattice);
  ScratchEnd(scratch);
  if (!added) return 0;
  LayoutNode *first = LayoutTree_NewLeaf(ws, pane);
  LayoutNode *second = LayoutTree_NewLeaf(ws, added);
  leaf->is_split = 1;
  leaf->axis = axis ? 1 : 0;
  leaf->ratio = 0.5f;
  // Set together with the ratio, as this node does not pass through LayoutNode_ClampRatio again.
  leaf->ratio_rest = 0.5f;
  // The node keeps its id but no longer stands for the pane; the new first leaf does.
  leaf->pane = 0;
  leaf->first = first;
  leaf->second = second;
  ws->node_count = LayoutTree_Count(ws->layout_root);
  return added;
}

// The leaf's sibling takes the place of their parent, so the remaining side gets all the space.
// With a root of A and a split of B and C, deleting B leaves a root of A and C. The last pane
// cannot be deleted.
b32 Workspace_DeletePane(Workspace *ws, WorkspacePane *pane) {
  if (!ws || !pane || ws->pane_count < 2) return 0;
  LayoutTree_Refresh(ws);
  LayoutNode *root = ws->layout_root;
  if (!root || !root->is_split) return 0;
  LayoutNode *leaf = LayoutTree_FindPaneLeaf(root, pane);
  if (!leaf || leaf == root) return 0;
  // The pane must be in the list before the tree changes, so a refusal changes nothing.
  WorkspacePane *prev = 0;
  WorkspacePane *it = ws->first_pane;
  while (it && it != pane) {
    prev = it;
    it = it->next;
  }
  if (!it) return 0;
  LayoutNode *parent = LayoutTree_FindParent(root, leaf);
  if (!parent) return 0;
  LayoutNode *sibling = parent->first == leaf ? parent->second : parent->first;
  // Without a grandparent the sibling becomes the new root, with any subtree it has.
  if (parent == root) {
    ws->layout_root = sibling;
  } else {
    LayoutNode *grand = LayoutTree_FindParent(root, parent);
    if (!grand) return 0;
    if (grand->first == parent) {
      grand->first = sibling;
    } else {
      grand->second = sibling;
    }
  }
  if (prev) {
    prev->next = pane->next;
  } else {
    ws->first_pane = pane->next;
  }
  // When the tail goes, the pane before it must become the tail, or the next append would hang on
  // the removed pane.
  if (ws->last_pane == pane) ws->last_pane = prev;
  // The removed pane stays readable on the arena, but no longer leads into the list.
  pane->next = 0;
  // Min keeps the unsigned total from wrapping should the two counts disagree.
  ws->widget_count -= Min(ws->widget_count, pane->widget_count);
  ws->pane_count -= 1;
  ws->node_count = LayoutTree_Count(ws->layout_root);
  return 1;
}

////////////////////////////////
// Unique names

static b32 Workspace_PaneNameTaken(void *owner, Str8 name) {
  Workspace *ws = (Workspace *)owner;
  for (WorkspacePane *pane = ws ? ws->first_pane : 0; pane; pane = pane->next) {
    if (Str8Match(pane->name, name, 0)) return 1;
  }
  return 0;
}

// Looks through all panes, so a widget name is unique in the whole workspace and not just in its
// pane.
static b32 Workspace_WidgetNameTaken(void *owner, Str8 name) {
  Workspace *ws = (Workspace *)owner;
  for (WorkspacePane *pane = ws ? ws->first_pane : 0; pane; pane = pane->next) {
    for (WorkspaceWidget *widget = pane->first_widget; widget; widget = widget->next) {
      if (Str8Match(widget->name, name, 0)) return 1;
    }
  }
  return 0;
}

// A name is taken by a row that stores it and by its file "<name>.oaw": a file copied under
// another name still stores the name it was saved with, and a save writes <name>.oaw.
static b32 Workspace_ListNameTaken(void *owner, Str8 name) {
  WorkspaceList *listing = (WorkspaceList *)owner;
  for (WorkspaceListEntry *entry = listing ? listing->first : 0; entry; entry = entry->next) {
    if (Str8Match(entry->name, name, 0)) return 1;
  }
  if (!listing || listing->folder.size == 0) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 path = Workspace_PathForName(scratch.arena, listing->folder, name);
  // The stored names missed it, so the disk decides; an empty path counts as not taken.
  b32 taken = path.size && OS_FileStampFromPath(path).exists;
  ScratchEnd(scratch);
  return taken;
}

// owner is passed through untyped, so each function must be paired with what it casts to: a
// Workspace for panes and widgets, a WorkspaceList for workspaces.
typedef b32 Workspace_NameTakenFn(void *owner, Str8 name);

// The first free "base_N" with N in first..last, on the arena; empty when every one is taken.
static Str8 Workspace_FreeNumbered(Arena *arena, Str8 base, Workspace_NameTakenFn *taken, void *owner, u32 first,
                                   u32 last) {
  // The candidates are made on the scratch arena and only the free one is copied, so a long search
  // leaves nothing on the caller's arena.
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 result = {};
  for (u32 n = first; n <= last && !result.size; n += 1) {
    Str8 name = PushStr8F(scratch.arena, "%S_%u", base, n);
    if (!taken(owner, name)) result = PushStr8Copy(arena, name);
  }
  ScratchEnd(scratch);
  return result;
}

// The base when it is free, else the first free "base_N" from N = 2; when every number up to
// WORKSPACE_NAME_MAX_NUMBER is taken, the first free one from N = last_resort. Never a name that
// is taken: empty when none is free.
static Str8 Workspace_UniqueFromBase(Arena *arena, Str8 base, Workspace_NameTakenFn *taken, void *owner,
                                     u32 last_resort) {
  if (!taken(owner, base)) return PushStr8Copy(arena, base);
  Str8 name = Workspace_FreeNumbered(arena, base, taken, owner, 2, WORKSPACE_NAME_MAX_NUMBER);
  if (name.size) return name;
  return Workspace_FreeNumbered(arena, base, taken, owner, last_resort, last_resort + WORKSPACE_NAME_MAX_NUMBER);
}

// The first pane is "pane", the next "pane_2". Nothing is reserved, so the name must be used
// before another is asked for.
Str8 Workspace_UniquePaneName(Arena *arena, Workspace *ws) {
  return Workspace_UniqueFromBase(arena, Str8Lit("pane"), Workspace_PaneNameTaken, ws, ws ? ws->pane_count + 2 : 2);
}

// The kind's name is the base, so charts become "chart", "chart_2" and so on.
Str8 Workspace_UniqueWidgetName(Arena *arena, Workspace *ws, i32 kind) {
  return Workspace_UniqueFromBase(arena, WidgetKind_Name(kind), Workspace_WidgetNameTaken, ws,
                                  (ws ? ws->widget_count : 0) + 2);
}

Str8 Workspace_UniqueName(Arena *arena, WorkspaceList *listing, Str8 base) {
  if (base.size == 0) base = Str8Lit("workspace");
  return Workspace_UniqueFromBase(arena, base, Workspace_ListNameTaken, listing, (listing ? listing->count : 0) + 2);
}

////////////////////////////////
// Widget kinds and labels

static const char *const widget_kind_names[WidgetKind_COUNT] = {
    0, "viewport", "sidebar", "palette", "field", "chart", "rect", "viewport_basic", "dials", "rose",
};

Str8 WidgetKind_Name(i32 kind) {
  // Entry 0 of the table is null and must not be read, so None gets the general name too.
  if (kind < 1 || kind >= WidgetKind_COUNT) return Str8Lit("widget");
  return Str8C(widget_kind_names[kind]);
}

i32 WidgetKind_FromName(Str8 text) {
  // Starts at 1 because entry 0 has no text. An unknown name gives None, which Pane_AddWidget
  // refuses.
  for (i32 kind = 1; kind < WidgetKind_COUNT; kind += 1) {
    if (Str8Match(text, Str8C(widget_kind_names[kind]), StringMatchFlag_CaseInsensitive)) {
      // "dials" is the colour rose's older name; both read as the rose.
      return kind == WidgetKind_Dials ? WidgetKind_Rose : kind;
    }
  }
  return WidgetKind_None;
}

WidgetKindChoice *WidgetKind_AddChoices(Arena *arena, u32 *count_out) {
  static const WidgetKindChoice choices[] = {
      {WidgetKind_Viewport, Str8Lit("Viewport"), Str8Lit("View")},
      {WidgetKind_Palette, Str8Lit("Palette"), Str8Lit("Color")},
      {WidgetKind_Rose, Str8Lit("Rose"), Str8Lit("Color")},
      {WidgetKind_Field, Str8Lit("Fields"), Str8Lit("Data")},
      {WidgetKind_Chart, Str8Lit("Chart"), Str8Lit("Data")},
  };
  // The count is set even without an arena, so a caller can ask for it alone.
  if (count_out) *count_out = ArrayCount(choices);
  if (!arena) return 0;
  // The copy below fills the whole array, so it need not be zeroed.
  WidgetKindChoice *copy = PushArrayNoZero(arena, WidgetKindChoice, ArrayCount(choices));
  MemoryCopy(copy, choices, sizeof(choices));
  return copy;
}

Str8 Pane_DisplayLabel(WorkspacePane *pane) {
  if (!pane) return Str8Lit("Empty");
  // The pane's own kind comes before its widgets, so a Fields pane has this label even when it is
  // empty.
  if (pane->kind == PaneKind_Fields) return Str8Lit("Fields");
  if (!pane->first_widget || pane->first_widget->kind == WidgetKind_None) return Str8Lit("Empty");
  // Only the first widget gives the label. Kinds without a case, such as the sidebar, show their
  // stored lower-case name.
  switch (pane->first_widget->kind) {
    case WidgetKind_Viewport:
    case WidgetKind_ViewportBasic:
      return Str8Lit("Viewport");
    case WidgetKind_Palette:
      return Str8Lit("Palette");
    case WidgetKind_Field:
      return Str8Lit("Fields");
    case WidgetKind_Chart:
      return Str8Lit("Chart");
    case WidgetKind_Rect:
      return Str8Lit("Rect");
    case WidgetKind_Dials:
    case WidgetKind_Rose:
      return Str8Lit("Rose");
    default:
      return WidgetKind_Name(pane->first_widget->kind);
  }
}
