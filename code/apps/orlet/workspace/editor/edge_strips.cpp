// The editor's live frame: the workspace host on a stage framed by four bands, each with a
// button adding a pane along that edge; and carrying out a released pane drag, which makes the
// dragged pane and the pane under the pointer trade places in the split tree.
#include "apps/orlet/workspace/editor/editor.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_widgets.h"

// Nests the live frame from the outside in: the top band, a row of left band, stage and right
// band, then the bottom band, with the workspace host drawn inside the stage. A click on a band's
// button changes the split tree while the frame is being built and selects the new pane. A
// released drag takes a separate path: WorkspaceEditor_ApplyDrop runs after the frame, reads the
// drop record in the editor state and drag payload 0, and clears both however it ends.
struct EditorEdgeBand {
  const char *box;
  const char *glyph;
  const char *id;
  const char *tooltip;
  u32 side;  // for Workspace_AddPaneSplit
};

// WorkspaceEditor_EdgeStrips picks these rows by index, so their order (top, left, right, bottom)
// must stay. The side code is a separate numbering: 0 left, 1 right, 2 top, 3 bottom.
static const EditorEdgeBand editor_edge_bands[4] = {
    {"##oaw_edge_top", "\xEE\xAD\xA9", "oaw_edge_top", "Add pane on top edge", 2},
    {"##oaw_edge_left", "\xEE\xAD\xB2", "oaw_edge_left", "Add pane on left edge", 0},
    {"##oaw_edge_right", "\xEE\xAD\xAF", "oaw_edge_right", "Add pane on right edge", 1},
    {"##oaw_edge_bot", "\xEE\xAD\xB8", "oaw_edge_bot", "Add pane on bottom edge", 3},
};

static UI_Size EdgeFill(void) { return UI_Size{UI_SizeKind_ParentPercent, 1, 0}; }
static UI_Size EdgePx(f32 px) { return UI_Size{UI_SizeKind_Pixels, px, 1}; }

static void EdgeSpace(UI_Size size) {
  UI_Signal signal = {};
  UI_Spacer(&signal, &size);
}

// At the pane limit the button is left out, while the band keeps its thickness, which the callers
// set. The top and left bands are built before WorkspaceHost_Draw and the other two after it, so a
// pane added on the right or bottom is first drawn in the next frame.
static void EdgeAddButton(Workspace *ws, const EditorEdgeBand *band, f32 strip) {
  if (ws->pane_count >= WORKSPACE_MAX_PANES) return;
  UI_Signal signal = {};
  UI_BarButton(&signal, strip, Str8C(band->glyph), Str8C(band->id), UI_ButtonVariant_Flat, 0);
  UI_TooltipOnHover(signal, Str8C(band->tooltip), 0);
  if (!UI_SignalClicked(&signal)) return;
  WorkspacePane *pane = Workspace_AddPaneSplit(ws, band->side);
  if (pane) WorkspaceEditor_SelectPane(pane->name);
}

// The button strip of a band: a row across a horizontal band, a column down a vertical one,
// with the button centred between two flexible spacers.
static void EdgeButtonStrip(Workspace *ws, const EditorEdgeBand *band, f32 strip, u32 vertical) {
  if (vertical) {
    UI_SetNextPrefWidth(EdgePx(strip));
    UI_SetNextPrefHeight(EdgeFill());
    UI_Column(Str8Zero());
  } else {
    UI_SetNextPrefHeight(EdgePx(strip));
    UI_SetNextPrefWidth(EdgeFill());
    UI_Row(Str8Zero());
    UI_PushTextAlignmentY(0);
  }
  EdgeSpace(EdgeFill());
  EdgeAddButton(ws, band, strip);
  EdgeSpace(EdgeFill());
  if (!vertical) UI_PopTextAlignmentY();
  UI_PopParent();
}

// A band: the button strip on its outer side, the gap of 1.5 font sizes towards the stage.
static void EdgeBand(Workspace *ws, const EditorEdgeBand *band, f32 strip, f32 gap, u32 vertical, u32 strip_first) {
  // The strip comes first for the top and left bands, whose outer side is the first along the
  // layout axis, and last for the other two. With a strip of 38 and a gap of 21 the band is 59
  // pixels thick.
  f32 thickness = gap + strip;
  if (vertical) {
    UI_SetNextPrefWidth(EdgePx(thickness));
    UI_SetNextPrefHeight(EdgeFill());
    UI_SetNextChildLayoutAxis(UI_Axis_X);
  } else {
    UI_SetNextPrefHeight(EdgePx(thickness));
    UI_SetNextPrefWidth(EdgeFill());
    UI_SetNextChildLayoutAxis(UI_Axis_Y);
  }
  UI_Box *box = UI_BoxFromString(0, Str8C(band->box));
  UI_PushParent(box);
  if (!strip_first) EdgeSpace(EdgePx(gap));
  EdgeButtonStrip(ws, band, strip, vertical);
  if (strip_first) EdgeSpace(EdgePx(gap));
  UI_PopParent();
}

void WorkspaceEditor_EdgeStrips(Workspace *ws, WorkspaceHostParams *params) {
  if (!ws || !params) return;
  f32 font = UI_TopFontSize();
  f32 strip = UI_BarHeight() + 2 * 0.35f * font;
  f32 gap = 1.5f * font;
  f32 inset = 0.5f * font;

  UI_SetNextPrefWidth(EdgeFill());
  UI_SetNextPrefHeight(EdgeFill());
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("surface_0")));
  UI_Box *outline = UI_BoxFromString(UI_BoxFlag_DrawBackground | UI_BoxFlag_Clip, Str8Lit("##oaw_ws_outline"));
  UI_PushParent(outline);
  // These pushed sizes stay in force until the pops at the end, whereas a UI_SetNext size covers a
  // single box.
  UI_PushPrefWidth(EdgeFill());
  UI_PushPrefHeight(EdgeFill());

  EdgeBand(ws, &editor_edge_bands[0], strip, gap, 0, 1);
  UI_SetNextPrefWidth(EdgeFill());
  UI_SetNextPrefHeight(EdgeFill());
  UI_Row(Str8Zero());
  EdgeBand(ws, &editor_edge_bands[1], strip, gap, 1, 1);

  UI_SetNextPrefWidth(EdgeFill());
  UI_SetNextPrefHeight(EdgeFill());
  UI_SetNextCornerRadius(0);
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_Box *stage = UI_BoxFromString(UI_BoxFlag_DrawBorder | UI_BoxFlag_Clip, Str8Lit("##oaw_edge_stage"));
  UI_PushParent(stage);
  // Spacers on the four sides keep the host half a font size away from the stage's border.
  EdgeSpace(EdgePx(inset));
  UI_SetNextPrefWidth(EdgeFill());
  UI_SetNextPrefHeight(EdgeFill());
  UI_Row(Str8Zero());
  EdgeSpace(EdgePx(inset));
  UI_SetNextPrefWidth(EdgeFill());
  UI_SetNextPrefHeight(EdgeFill());
  UI_Column(Str8Zero());
  WorkspaceHost_Draw(ws, params);
  UI_PopParent();
  EdgeSpace(EdgePx(inset));
  UI_PopParent();
  EdgeSpace(EdgePx(inset));
  UI_PopParent();

  EdgeBand(ws, &editor_edge_bands[2], strip, gap, 1, 0);
  UI_PopParent();
  EdgeBand(ws, &editor_edge_bands[3], strip, gap, 0, 0);

  UI_PopPrefHeight();
  UI_PopPrefWidth();
  UI_PopParent();
}

static WorkspacePane *EdgeFindPane(Workspace *ws, const char *name, u32 len) {
  for (WorkspacePane *pane = ws->first_pane; pane; pane = pane->next) {
    if (WorkspaceEditor_NameIs(name, len, pane->name)) return pane;
  }
  return 0;
}

// The leaf showing the pane, or null. A root that is itself a leaf is tested here, without the
// tree search.
static LayoutNode *EdgeLeafOf(Workspace *ws, WorkspacePane *pane) {
  LayoutNode *root = ws->layout_root;
  if (!root) return 0;
  if (!root->is_split) return root->pane == pane ? root : 0;
  return LayoutTree_FindPaneLeaf(root, pane);
}

void WorkspaceEditor_ApplyDrop(Workspace *ws) {
  WorkspaceEditorState *s = app_state ? &app_state->workspaces->workspace_editor : 0;
  if (ws && s && s->drop_pending) {
    // The target is the pane recorded under the pointer, else the selected pane, else the first
    // one, which then becomes selected.
    WorkspacePane *target = EdgeFindPane(ws, s->drop_pane, s->drop_pane_len);
    if (!target) target = EdgeFindPane(ws, s->selected_pane, s->selected_pane_len);
    if (!target && ws->first_pane) {
      target = ws->first_pane;
      WorkspaceEditor_SelectPane(target->name);
    }
    if (target && UI_DragPayloadKind(0) == 3) {
      Str8 name = UI_DragPayloadData(0, 0);
      WorkspacePane *dragged = 0;
      for (WorkspacePane *pane = ws->first_pane; pane && !dragged; pane = pane->next) {
        if (Str8Match(pane->name, name, 0)) dragged = pane;
      }
      if (dragged && dragged != target) {
        // The tree is refreshed before the lookup, so that the leaves found are those of the
        // current layout.
        LayoutTree_Refresh(ws);
        LayoutNode *a = EdgeLeafOf(ws, dragged);
        LayoutNode *b = EdgeLeafOf(ws, target);
        if (a && b && !a->is_split && !b->is_split) {
          // Only the leaves' pane pointers change places; the splits stay. Dragging A onto C in A
          // | (B / C) gives C | (B / A).
          a->pane = target;
          b->pane = dragged;
        }
        WorkspaceEditor_SelectPane(dragged->name);
      }
    }
  }
  // Cleared on every path: a payload left active with no button held would make
  // WorkspaceEditor_Draw apply a drop again in the next frame.
  UI_DragPayloadClear(0);
  if (s) {
    s->drop_pending = 0;
    MemoryZero(s->drop_pane, sizeof(s->drop_pane));
    s->drop_pane_len = 0;
  }
}
