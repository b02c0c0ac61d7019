// The workspace host and its split layout.
#include "apps/orlet/workspace/host.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/workspace/pane.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// Turns the workspace's split tree into nested UI boxes and owns the two lists of drawn regions.
// WorkspaceHost_Draw refreshes the tree, measures the stage and starts a recursion in which a
// split divides its length between two children, puts a splitter between them and descends until a
// leaf's pane is drawn or handed to the editor's shell. Slot sizes travel down as arguments and
// reach the renderers through the shared params, so a leaf stores them just before it draws.
// Dragging a splitter writes straight into the node's ratios.
PaletteRoseMenuRegions palette_rose_menu_regions;
ChartFrameBoxes chart_frame_boxes;

// The tree has at most 8 leaves; a deeper recursion can only come from a damaged tree.
#define LAYOUT_MAX_DEPTH 16

static UI_Size HostFull(void) { return UI_Size{UI_SizeKind_ParentPercent, 1, 0}; }

static void HostDrawLeafPane(WorkspacePane *pane, WorkspaceHostParams *params) {
  if (params->editing) WorkspaceEditor_PaneShell(pane, params);
  else Pane_Draw(pane, params);
}

void WorkspaceHost_Draw(Workspace *ws, WorkspaceHostParams *params) {
  if (!ws || !params) return;
  if (!ws->first_pane) {
    UI_PushTags(Str8Lit("weak"));
    UI_Box *text = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
    UI_BoxSetDisplayString(text, Str8Lit("No panes in workspace."));
    UI_SignalFromBox(text);
    UI_PopTags();
    return;
  }
  // Both lists are emptied before any pane draws, so that they describe this frame alone.
  palette_rose_menu_regions.count = 0;
  chart_frame_boxes.count = 0;
  // The refresh must come before layout_root is read. Without a root only the first pane is drawn,
  // with the slot sizes in params left as the caller set them.
  LayoutTree_Refresh(ws);
  if (!ws->layout_root) {
    HostDrawLeafPane(ws->first_pane, params);
    return;
  }
  UI_SetNextPrefWidth(HostFull());
  UI_SetNextPrefHeight(HostFull());
  UI_Box *stage = UI_BoxFromString(0, Str8Lit("##oaw_layout_stage"));
  // Sizes come from the last frame's layout; the first frame guesses from the font size.
  f32 s = UI_TopFontSize();
  f32 width = Max(0.f, stage->rect.x1 - stage->rect.x0);
  f32 height = Max(0.f, stage->rect.y1 - stage->rect.y0);
  // With a font size of 14 the guess is 560 by 336 pixels.
  if (width < 1) width = 40 * s;
  if (height < 1) height = 24 * s;
  UI_PushParent(stage);
  Layout_DrawSplit(ws->layout_root, params, width, height, 1);
  UI_PopParent();
}

// Writes *length only when it returns 1. A size of 0 on this axis counts as fluid, so a pane with
// fixed_w 48 and fixed_h 0 is fixed in a row but not in a column.
static b32 LayoutChildFixed(LayoutNode *child, u32 axis, f32 *length) {
  if (!child || child->is_split || !child->pane) return 0;
  WorkspacePane *pane = child->pane;
  u16 size = axis == 0 ? pane->fixed_w : pane->fixed_h;
  if (pane->size_mode != PaneSizeMode_Fixed || size == 0) return 0;
  *length = (f32)size;
  return 1;
}

// The length a fixed child keeps beside a fluid one: at most what leaves the fluid child the
// minimum, once the fixed child has min(its length, the minimum) itself.
static f32 LayoutFixedBesideFluid(f32 fixed, f32 L, f32 gap, f32 min_fluid) {
  // With L 300, gap 5 and a minimum of 56, a fixed 280 drops to 239 and leaves 56. With L 80, a
  // fixed 48 stays and the fluid child gets only 27.
  f32 fluid = Max(0.f, Min(min_fluid, L - gap - Min(fixed, min_fluid)));
  if (fixed + gap + fluid > L) fixed = Max(1.f, L - gap - fluid);
  return fixed;
}

void Layout_SplitLengths(LayoutNode *node, f32 length, f32 min_fluid, f32 *a_out, f32 *b_out, b32 *frozen) {
  f32 L = length;
  f32 a = 0, b = 0;
  b32 first_fixed = LayoutChildFixed(node->first, node->axis, &a);
  b32 second_fixed = LayoutChildFixed(node->second, node->axis, &b);
  f32 gap = WORKSPACE_SPLITTER_PX;
  if (first_fixed && second_fixed) {
    if (a + b + gap > L && a + b + gap > 1) {
      // Lengths 200 and 100 in a slot of 155 become 100 and 50 around the 5 pixel gap. When both
      // fit, they are kept and the rest of the slot stays unused.
      a = Max(1.f, (L - gap) / (a + b) * a);
      b = Max(1.f, L - a - gap);
    }
  } else if (first_fixed) {
    a = LayoutFixedBesideFluid(a, L, gap, min_fluid);
    b = Max(1.f, L - a - gap);
  } else if (second_fixed) {
    b = LayoutFixedBesideFluid(b, L, gap, min_fluid);
    a = Max(1.f, L - b - gap);
  } else {
    // Each side gives up half the gap: shares of 0.72 and 0.28 of 1000 pixels give 717.5 and
    // 277.5.
    a = Max(1.f, L * node->ratio - gap / 2);
    b = Max(1.f, L * node->ratio_rest - gap / 2);
  }
  *a_out = Max(1.f, a);
  *b_out = Max(1.f, b);
  *frozen = first_fixed || second_fixed;
}

static void LayoutDrawChild(LayoutNode *child, WorkspaceHostParams *params, u32 axis, f32 length, f32 width, f32 height,
                            u32 path_id, u32 depth);

static void LayoutDrawSplitDepth(LayoutNode *node, WorkspaceHostParams *params, f32 width, f32 height, u32 path_id,
                                 u32 depth) {
  if (!node || !params || depth > LAYOUT_MAX_DEPTH) return;
  if (!node->is_split) {
    params->slot_width = width;
    params->slot_height = height;
    if (node->pane) HostDrawLeafPane(node->pane, params);
    return;
  }
  if (!node->first || !node->second) return;
  LayoutNode_ClampRatio(node);
  u32 axis = node->axis ? 1 : 0;
  f32 L = axis == 0 ? Max(1.f, width) : Max(1.f, height);
  f32 a = 0, b = 0;
  b32 frozen = 0;
  // A fluid child keeps the splitter's minimum beside a fixed one.
  Layout_SplitLengths(node, L, 4 * UI_TopFontSize(), &a, &b, &frozen);
  // The lock only takes away the drag; the lengths computed above still follow the ratios.
  if (app_state && app_state->preferences->pref.workspace_lock_size) frozen = 1;
  Str8 key = PushStr8F(UI_FrameArena(), "###oaw_split_%u", node->id ? node->id : path_id);

  UI_PushPrefWidth(HostFull());
  UI_PushPrefHeight(HostFull());
  // The row or column opened here is the parent of both children and the splitter until
  // UI_PopParent below.
  if (axis == 0) UI_Row(Str8Zero());
  else UI_Column(Str8Zero());
  LayoutDrawChild(node->first, params, axis, a, width, height, 2 * path_id + 1, depth);
  if (frozen) {
    UI_Splitter(axis, key, 0);
  } else {
    UI_Signal signal = {};
    // The drag changes the ratios after a and b were computed, so both children keep their lengths
    // this frame and the new split shows in the next one.
    UI_SplitterDragPair(&signal, axis, &node->ratio, &node->ratio_rest, L, 4 * UI_TopFontSize(), key);
    UI_TooltipOnHover(signal, axis == 0 ? Str8Lit("Resize columns") : Str8Lit("Resize rows"), 0);
  }
  LayoutDrawChild(node->second, params, axis, b, width, height, 2 * path_id + 2, depth);
  UI_PopParent();
  UI_PopPrefHeight();
  UI_PopPrefWidth();
}

// Only the size along the axis shrinks to length; the other passes through whole. Depth grows
// here, once per level, which is what the recursion limit counts.
static void LayoutDrawChild(LayoutNode *child, WorkspaceHostParams *params, u32 axis, f32 length, f32 width, f32 height,
                            u32 path_id, u32 depth) {
  UI_Size along = UI_Size{UI_SizeKind_Pixels, length, 1};
  if (axis == 0) {
    UI_SetNextPrefWidth(along);
    UI_SetNextPrefHeight(HostFull());
    UI_Column(Str8Zero());
    UI_PushPrefHeight(HostFull());
    LayoutDrawSplitDepth(child, params, length, height, path_id, depth + 1);
    UI_PopPrefHeight();
  } else {
    UI_SetNextPrefHeight(along);
    UI_SetNextPrefWidth(HostFull());
    UI_Row(Str8Zero());
    UI_PushPrefWidth(HostFull());
    LayoutDrawSplitDepth(child, params, width, length, path_id, depth + 1);
    UI_PopPrefWidth();
  }
  UI_PopParent();
}

void Layout_DrawSplit(LayoutNode *node, WorkspaceHostParams *params, f32 width, f32 height, u32 path_id) {
  LayoutDrawSplitDepth(node, params, width, height, path_id, 0);
}
