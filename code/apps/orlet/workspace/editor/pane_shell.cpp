// The pane shell in edit mode: frames each pane, shows its grid, selects it with a click, opens
// its menus with a right click, drags it onto another pane, and keeps the widgets of unselected
// panes from seeing the pointer.
#include "apps/orlet/workspace/editor/editor.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/palette/menu.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/workspace/widgets/chart_menu.h"
#include "apps/orlet/workspace/pane.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"

// The payload kind of a dragged pane.
#define EDITOR_PANE_PAYLOAD_KIND 3

static UI_Size ShellFill(void) { return UI_Size{UI_SizeKind_ParentPercent, 1, 0}; }

static void ShellAcceptPanes(void) {
  UI_State *ui = UI_StateGet();
  ui->next_accepted_drag_kinds = 1ull << EDITOR_PANE_PAYLOAD_KIND;
  ui->next_accepted_drag_kinds_set = 1;
}

static b32 ShellRectHolds(Rect2F32 r, Vec2F32 p) { return r.x0 <= p.x && p.x < r.x1 && r.y0 <= p.y && p.y < r.y1; }

static void ShellEat(UI_Box *box) {
  WorkspaceEditor_EatPointerEvents(box->rect.x0, box->rect.y0, box->rect.x1, box->rect.y1);
}

// A left drag that has gone more than 6 px from its press starts a pane drag (two panes or more).
static void ShellMaybeStartDrag(Workspace *ws, WorkspacePane *pane, UI_Signal signal) {
  UI_State *ui = UI_StateGet();
  if (!(signal.flags & UI_SignalFlag_Held) || !ws || ws->pane_count < 2 || UI_BoxIsNil(signal.box)) return;
  Vec2F32 press = ui->press_position[0][0];
  f32 dx = ui->mouse.x - press.x, dy = ui->mouse.y - press.y;
  if (dx * dx + dy * dy <= 36.f) return;
  TempArena scratch = ScratchBegin(0, 0);
  UI_DragPayloadSet(0, EDITOR_PANE_PAYLOAD_KIND, signal.box->key, PushStr8F(scratch.arena, "Pane %S", pane->name),
                    pane->name);
  ScratchEnd(scratch);
}

// The pane this box would take the dragged pane for, when it is the payload's drop target.
static b32 ShellIsDropTargetFor(UI_Box *box, WorkspacePane *pane) {
  UI_State *ui = UI_StateGet();
  i32 slot = UI_DragPayloadSlot(0);
  if (slot < 0 || UI_BoxIsNil(box) || ui->drag_payloads[slot].drop_target_key != box->key) return 0;
  Str8 dragged = UI_DragPayloadData(0, 0);
  return !Str8Match(dragged, pane->name, 0);
}

// A fill pane of one widget shows it as it is, not inside a widget shell (a viewport with its
// sidebar keeps its splitter).
static b32 ShellDrawsWidgetLive(WorkspacePane *pane) {
  return pane->kind == PaneKind_Fill && !(pane->first_widget && pane->first_widget->next);
}

static void ShellOpenPaneMenu(Workspace *ws, WorkspacePane *pane, UI_Box *box, Rect2F32 content) {
  WorkspaceEditor_OpenPaneMenu(ws, pane, box, content.x0, content.y0, content.x1, content.y1);
  App_SuppressImageMenu();
}

// A right press in an unselected pane: the colour rose, palette or chart under the pointer opens
// its own menu, anywhere else the pane menu.
static void ShellRightPress(Workspace *ws, WorkspacePane *pane, UI_Box *shell, Rect2F32 content) {
  Vec2F32 p = UI_StateGet()->mouse;
  for (u32 i = 0; i < palette_rose_menu_regions.count && i < WORKSPACE_FRAME_REGION_MAX; i += 1) {
    PaletteRoseMenuRegion *region = &palette_rose_menu_regions.regions[i];
    if (!ShellRectHolds(region->rect, p)) continue;
    if (region->kind == 1) {
      App_OpenRoseMenu(shell);
    } else {
      // As the strip itself opens it: without the rose's "Visualization" row.
      App_MenuKeysInit();
      app_menu_target.visualisation_row = 0;
      App_OpenMenuAtPointer(app_menu_keys.palette, shell);
    }
    return;
  }
  for (u32 i = 0; i < chart_frame_boxes.count && i < WORKSPACE_FRAME_REGION_MAX; i += 1) {
    ChartFrameBox *chart = &chart_frame_boxes.boxes[i];
    if (!ShellRectHolds(chart->rect, p)) continue;
    Str8 kind = Str8Make(chart->chart_kind, Min(chart->chart_kind_size, (u32)sizeof(chart->chart_kind)));
    App_OpenChartMenu(shell, chart->box_key, kind, chart->line_style, chart->palette_kind);
    return;
  }
  ShellOpenPaneMenu(ws, pane, shell, content);
}

void WorkspaceEditor_PaneShell(WorkspacePane *pane, WorkspaceHostParams *params) {
  if (!pane || !params || !app_state) return;
  Workspace *ws = app_state->workspaces->workspace;
  WorkspaceEditorState *s = &app_state->workspaces->workspace_editor;
  b32 selected = WorkspaceEditor_NameIs(s->selected_pane, s->selected_pane_len, pane->name);
  b32 payload = UI_DragPayloadActive(0);
  b32 pane_drag = payload && UI_DragPayloadKind(0) == EDITOR_PANE_PAYLOAD_KIND;
  b32 interaction = UI_InteractionActive();

  // 1. The shell.
  UI_SetNextPrefWidth(ShellFill());
  UI_SetNextPrefHeight(ShellFill());
  UI_SetNextCornerRadius(0);
  UI_SetNextBorderThickness(selected ? 2.f : 1.f);
  UI_SetNextBorderColor(UI_ColorFromTagString(selected ? Str8Lit("standout") : Str8Lit("border")));
  UI_BoxFlags flags = UI_BoxFlag_Clip | UI_BoxFlags_Clickable | UI_BoxFlag_DrawBorder;
  if (pane_drag) {
    flags |= UI_BoxFlag_DropSite;
    ShellAcceptPanes();
  }
  UI_Box *shell = UI_BoxFromStringF(flags, "##oaw_pshell_%S", pane->name);

  // 2. An unselected pane takes the pointer before anything inside it can.
  UI_Signal shell_signal = {};
  b32 shell_signalled = 0;
  if (!selected && !payload && !interaction) {
    shell_signal = UI_SignalFromBox(shell);
    shell_signalled = 1;
    UI_TooltipOnHover(shell_signal, Str8Lit("Select pane"), 0);
    ShellEat(shell);
  }

  // 3. The content: grid dots, the pane, and over an unselected pane the blocking overlay.
  UI_PushParent(shell);
  UI_SetNextPrefWidth(ShellFill());
  UI_SetNextPrefHeight(ShellFill());
  UI_Box *content =
      UI_BoxFromStringF(UI_BoxFlag_Clip | UI_BoxFlags_Clickable, "##oaw_leaf_grid_content_%S", pane->name);
  // A selected pane without widget shells draws its widget live: the pane takes the pointer
  // first, so a press, drag or wheel there never reaches the widget.
  b32 live = selected && ShellDrawsWidgetLive(pane);
  UI_Signal content_signal = {};
  if (live) {
    content_signal = UI_SignalFromBox(content);
    ShellEat(content);
  }
  UI_PushParent(content);
  Rect2F32 cr = content->rect;
  f32 W = Max(cr.x1 - cr.x0, 0.f), H = Max(cr.y1 - cr.y0, 0.f);
  // Earlier siblings draw on top: the overlay is made first so its drop-site look covers the
  // widgets; its signal is taken after them.
  UI_Box *overlay = &UI_NilBox;
  if (!selected) {
    UI_SetNextFixedX(0);
    UI_SetNextFixedY(0);
    UI_SetNextFixedWidth(Max(W, 1.f));
    UI_SetNextFixedHeight(Max(H, 1.f));
    UI_BoxFlags overlay_flags = UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY | UI_BoxFlag_FixedWidth |
                                UI_BoxFlag_FixedHeight | UI_BoxFlags_Clickable | UI_BoxFlag_Scroll;
    if (pane_drag) {
      overlay_flags |= UI_BoxFlag_DropSite;
      ShellAcceptPanes();
    }
    overlay = UI_BoxFromStringF(overlay_flags, "##oaw_pinact_eat_%S", pane->name);
  }
  if (pane->kind == PaneKind_Lattice) {
    if (!WorkspaceEditor_GridMetricsLive()) WorkspaceEditor_UpdateGridMetrics(pane, W, H);
    UI_SetNextFixedX(0);
    UI_SetNextFixedY(0);
    UI_SetNextFixedWidth(Max(W, 1.f));
    UI_SetNextFixedHeight(Max(H, 1.f));
    UI_Box *dots =
        UI_BoxFromStringF(UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY | UI_BoxFlag_FixedWidth | UI_BoxFlag_FixedHeight,
                          "##oaw_grid_dots_%S", pane->name);
    dots->custom_draw = WorkspaceEditor_DrawGridDots;
    dots->custom_draw_user = pane;
  }
  Pane_Draw(pane, params);
  if (!selected) {
    UI_Signal signal = UI_SignalFromBox(overlay);
    UI_TooltipOnHover(signal, Str8Lit("Select pane"), 0);
    ShellEat(overlay);
    if (pane_drag && ShellIsDropTargetFor(overlay, pane)) {
      WorkspaceEditor_RecordDrop(pane, 0, 0, overlay->rect.x0, overlay->rect.y0);
      UI_DropSiteHighlight(overlay);
    }
    if (!payload) {
      if (UI_SignalClicked(&signal)) WorkspaceEditor_SelectPane(pane->name);
      if (signal.flags & UI_SignalFlagButton(UI_SignalFlag_Pressed, 2)) ShellOpenPaneMenu(ws, pane, overlay, cr);
      ShellMaybeStartDrag(ws, pane, signal);
    }
  }
  UI_PopParent();
  UI_PopParent();

  // 5. The shell's own signal of an unselected pane.
  if (shell_signalled && !payload) {
    if (UI_SignalClicked(&shell_signal)) WorkspaceEditor_SelectPane(pane->name);
    if (shell_signal.flags & UI_SignalFlagButton(UI_SignalFlag_Pressed, 2)) ShellRightPress(ws, pane, shell, cr);
    ShellMaybeStartDrag(ws, pane, shell_signal);
  }

  // 7. The shell is a drop target too, for the border around the content.
  if (pane_drag) {
    UI_SignalFromBox(shell);
    if (ShellIsDropTargetFor(shell, pane)) {
      WorkspaceEditor_RecordDrop(pane, 0, 0, shell->rect.x0, shell->rect.y0);
      UI_DropSiteHighlight(shell);
    }
  }

  // 8. The selected pane's content answers clicks that its widgets left; over a live widget a
  // right press opens the widget's own menu, as over an unselected pane.
  if (selected) {
    UI_Box *box = UI_BoxIsNil(content) ? shell : content;
    UI_Signal signal = live ? content_signal : UI_SignalFromBox(box);
    if (!payload) {
      if (UI_SignalClicked(&signal)) WorkspaceEditor_SelectPane(pane->name);
      if (signal.flags & UI_SignalFlagButton(UI_SignalFlag_Pressed, 2)) {
        if (live) ShellRightPress(ws, pane, box, cr);
        else ShellOpenPaneMenu(ws, pane, box, cr);
      }
      ShellMaybeStartDrag(ws, pane, signal);
    }
  }
}
