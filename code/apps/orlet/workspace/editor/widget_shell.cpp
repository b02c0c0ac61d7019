// The widget shell of the editor: each widget drawn inert inside a frame that selects it on a
// click, moves it on its pane's cell grid when dragged, resizes it by eight handles, deletes it
// from its title bar and opens its menu on a right press; and the Add widget menu.
#include "apps/orlet/workspace/editor/panels.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/palette/menu.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/workspace/widgets/chart_menu.h"
#include "apps/orlet/workspace/widgets/chart_widget.h"
#include "apps/orlet/workspace/widgets/widget_dispatch.h"
#include "apps/orlet/workspace/model/grid.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_base/fmt.h"
#include "tw_base/run_loop.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_widgets.h"

#include <math.h>

// Builds the editable view of one widget as stacked boxes, then turns the pointer's signals on
// them into changes of the widget. A resize or move is only previewed while the button is held:
// the candidate cells and the smoothed pixel position live in the shared WorkspaceEditorState,
// marked by resize_key or move_key, and the widget's own cells are written on release. The handles
// run first, because a resize rules out selecting and moving in the same frame. Separately, the
// Add widget menu picks a kind, gives it a start size, finds a place and selects the result.
#define WORKSPACE_EDITOR_DRAG_START_PX 6.0f
#define WORKSPACE_EDITOR_ANIM_HALF_LIFE 0.028f
#define WORKSPACE_EDITOR_ANIM_SETTLED_PX 0.35f

// Margin, handle thickness and corner size are each the smallest of a share of the height, of the
// width and of the font, so handles shrink with a small widget. At 200 by 100 with font 20 they
// are 7, 8 and 14, the inset is 15, the inside 170 by 70 and the edge handles 158 and 58 long. The
// floors of 1 matter for tiny widgets: at 8 by 8 an edge comes to 0.8 and is raised to 1.
WorkspaceShellGeometry WorkspaceEditor_ShellGeometry(f32 w, f32 h, f32 font) {
  WorkspaceShellGeometry g = {};
  g.t = Min(Min(0.15f * h, 0.15f * w), 0.35f * font);
  g.r = Min(Min(0.2f * h, 0.2f * w), 0.4f * font);
  g.L = Min(Min(0.3f * h, 0.3f * w), 0.7f * font);
  g.i = g.t + g.r;
  g.inner_w = Max(1.f, w - 2 * g.i);
  g.inner_h = Max(1.f, h - 2 * g.i);
  g.edge_across = Max(1.f, w - 2 * (g.t + g.L));
  g.edge_down = Max(1.f, h - 2 * (g.t + g.L));
  return g;
}

// Moves the chosen edges of a start rectangle (x, y, w, h in cells) by a whole number of cells. A
// left or top edge shifts the origin and takes the same amount off the size, so the opposite edge
// stays put: start 4, 2, 6, 3 with left and dx 2 gives x 6 and w 4, still ending at 10.
void WorkspaceEditor_ResizeRect(const u16 start[4], i32 dx, i32 dy, u32 right, u32 left, u32 bottom, u32 top,
                                u16 out[4]) {
  i32 x = start[0], y = start[1], w = start[2], h = start[3];
  if (right) w += dx;
  if (left) x += dx, w -= dx;
  if (bottom) h += dy;
  if (top) y += dy, h -= dy;
  // Past the grid's start the overshoot comes off the size: x 4, w 6 with left and dx -5 becomes x
  // -1, w 11, then x 0, w 10.
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  w = Max(w, 1);
  h = Max(h, 1);
  if (x + w > PANE_GRID_MAX_CELLS) w = Max(PANE_GRID_MAX_CELLS - x, 1);
  if (y + h > PANE_GRID_MAX_CELLS) h = Max(PANE_GRID_MAX_CELLS - y, 1);
  out[0] = (u16)x, out[1] = (u16)y, out[2] = (u16)w, out[3] = (u16)h;
}

// Another widget of the pane overlaps the rectangle (sizes of 0 counting as 1).
static b32 WorkspaceEditor_OverlapsOther(WorkspacePane *pane, WorkspaceWidget *self, u32 x, u32 y, u32 w, u32 h) {
  for (WorkspaceWidget *o = pane->first_widget; o; o = o->next) {
    if (o == self) continue;
    u32 ox = o->x, oy = o->y, ow = Max((u32)o->w, 1u), oh = Max((u32)o->h, 1u);
    // Ranges are half open, so touching is no overlap: a widget at 0 with width 4 leaves cell 4
    // free.
    if (x < ox + ow && ox < x + w && y < oy + oh && oy < y + h) return 1;
  }
  return 0;
}

static f32 WorkspaceEditor_FrameDt(UI_State *ui) {
  f32 dt = ui ? ui->animation_dt : 0;
  return dt < 0.0001f ? 1 / 60.f : dt;
}

// A resize_key of 0 means no resize is running. The start and current rectangles keep old values,
// so read them only while the key is set.
static void WorkspaceEditor_ClearResize(WorkspaceEditorState *ed) {
  ed->resize_key = 0;
  ed->resize_anim_pos[0] = ed->resize_anim_pos[1] = 0;
  ed->resize_anim_size[0] = ed->resize_anim_size[1] = 0;
}

static void WorkspaceEditor_SelectPaneAndWidget(WorkspacePane *pane, WorkspaceWidget *widget) {
  WorkspaceEditor_SetSelectedPane(pane);
  WorkspaceEditor_SelectWidget(widget->name);
}

// Builds one handle and runs its drag; returns 1 while it is held. The four edge flags say which
// sides follow the pointer, two of them for a corner. The drag belongs to the handle whose box key
// is in resize_key, so a handle that is not held commits only its own drag.
u32 WorkspaceEditor_ResizeHandle(WorkspacePane *pane, WorkspaceWidget *widget, f32 x, f32 y, f32 width, f32 height,
                                 u32 cursor, Str8 id_prefix, u32 right, u32 left, u32 bottom, u32 top, u32 disabled) {
  AppState *state = app_state;
  UI_State *ui = UI_StateGet();
  if (!state || !ui || !pane || !widget) return 0;
  WorkspaceEditorState *ed = &state->workspaces->workspace_editor;
  TempArena scratch = ScratchBegin(0, 0);
  UI_SetNextFixedX(x);
  UI_SetNextFixedY(y);
  UI_SetNextFixedWidth(width);
  UI_SetNextFixedHeight(height);
  UI_SetNextHoverCursor(cursor);
  Str8 id = PushStr8F(scratch.arena, "%S%S", id_prefix, widget->name);
  UI_Box *box = UI_BoxFromString(UI_BoxFlag_MouseClickable | UI_BoxFlag_KeyboardClickable, id);
  ScratchEnd(scratch);
  UI_Signal signal = UI_SignalFromBox(box);
  UI_TooltipOnHover(signal, Str8Lit("Resize widget"), 0);
  // Disabled while a pane is dragged: that drag owns the pointer, so no resize may start.
  if (disabled) return 0;
  b32 double_press = (signal.flags & UI_SignalFlag_DoublePressed) != 0;
  // The drag started by the first press is dropped before the grid grows the widget, so a later
  // release cannot write the old rectangle over the new one.
  if (double_press) {
    WorkspaceEditor_SelectPaneAndWidget(pane, widget);
    WorkspaceEditor_ClearResize(ed);
    PaneGrid_GrowWidget(pane, widget, right, left, bottom, top);
    return 0;
  }
  if (UI_SignalClicked(&signal)) WorkspaceEditor_SelectPaneAndWidget(pane, widget);
  f32 cw = WorkspaceEditor_CellWidthPx(), ch = WorkspaceEditor_CellHeightPx();
  b32 held = (signal.flags & UI_SignalFlag_Held) != 0;
  if (held && !(UI_Pressed(signal) && double_press)) {
    WorkspaceEditor_SelectPaneAndWidget(pane, widget);
    ed->move_key = 0;
    // First held frame: the start rectangle and cell size are recorded here, so later frames
    // measure the pointer against fixed values even if the grid is rescaled during the drag. A
    // size of 0 counts as 1.
    if (ed->resize_key != box->key) {
      ed->resize_key = box->key;
      ed->resize_start[0] = widget->x;
      ed->resize_start[1] = widget->y;
      ed->resize_start[2] = (u16)Max((u32)widget->w, 1u);
      ed->resize_start[3] = (u16)Max((u32)widget->h, 1u);
      MemoryCopy(ed->resize_rect, ed->resize_start, sizeof(ed->resize_rect));
      ed->resize_cell_px[0] = cw;
      ed->resize_cell_px[1] = ch;
      ed->resize_anim_pos[0] = widget->x * cw;
      ed->resize_anim_pos[1] = widget->y * ch;
      ed->resize_anim_size[0] = ed->resize_start[2] * cw;
      ed->resize_anim_size[1] = ed->resize_start[3] * ch;
    }
    Vec2F32 press = ui->press_position[0][0];
    // Distance from the press, rounded to the nearest cell: with 20-pixel cells 9 pixels give 0,
    // 10 give 1 and -11 give -1. Measuring from the press instead of the last frame adds up no
    // rounding errors.
    i32 dx = (i32)floorf((ui->mouse.x - press.x) / Max(1.f, ed->resize_cell_px[0]) + 0.5f);
    i32 dy = (i32)floorf((ui->mouse.y - press.y) / Max(1.f, ed->resize_cell_px[1]) + 0.5f);
    u16 rect[4];
    WorkspaceEditor_ResizeRect(ed->resize_start, dx, dy, right, left, bottom, top, rect);
    // A blocked rectangle is not taken over, so the preview stays at the last free one.
    if (!PaneGrid_IsRectBlocked(pane, rect[0], rect[1], rect[2], rect[3], widget)) {
      MemoryCopy(ed->resize_rect, rect, sizeof(rect));
    }
    f32 dt = WorkspaceEditor_FrameDt(ui);
    f32 target[4] = {ed->resize_rect[0] * cw, ed->resize_rect[1] * ch, ed->resize_rect[2] * cw,
                     ed->resize_rect[3] * ch};
    f32 *anim[4] = {&ed->resize_anim_pos[0], &ed->resize_anim_pos[1], &ed->resize_anim_size[0],
                    &ed->resize_anim_size[1]};
    for (u32 k = 0; k < 4; k += 1) {
      *anim[k] = ExpSmoothHalfLife(*anim[k], target[k], dt, WORKSPACE_EDITOR_ANIM_HALF_LIFE);
      // Asks for more frames until the motion is within 0.35 pixels of its goal, since a resting
      // pointer sends no input to cause them.
      if (fabsf(*anim[k] - target[k]) > WORKSPACE_EDITOR_ANIM_SETTLED_PX) ui->frame_requested = 1;
    }
    return 1;
  }
  // The handle is no longer held but the drag is still its own: this is the release. Limits and
  // overlaps are checked once more, and if they fail the widget keeps the rectangle it had.
  if (ed->resize_key == box->key) {
    u32 rx = ed->resize_rect[0], ry = ed->resize_rect[1];
    u32 rw = Max((u32)ed->resize_rect[2], 1u), rh = Max((u32)ed->resize_rect[3], 1u);
    if (rx + rw <= PANE_GRID_MAX_CELLS && ry + rh <= PANE_GRID_MAX_CELLS &&
        !WorkspaceEditor_OverlapsOther(pane, widget, rx, ry, rw, rh)) {
      widget->x = (u16)rx, widget->y = (u16)ry, widget->w = (u16)rw, widget->h = (u16)rh;
      // lattice is raised to the new right edge when that lies beyond it, and not lowered here: at
      // 12, a widget at 10 with width 5 makes it 15.
      if (pane->lattice < rx + rw) pane->lattice = (u16)(rx + rw);
    }
    WorkspaceEditor_ClearResize(ed);
  }
  return 0;
}

// The chart menu of a chart widget: the chart box drawn this frame under the pointer decides,
// else the widget's parameters.
static void WorkspaceEditor_OpenChartMenu(WorkspaceWidget *widget, UI_Box *box, Vec2F32 pointer) {
  UI_Key target = box->key;
  for (u32 i = 0; i < CHART_WIDGET_KEY_SLOTS; i += 1) {
    ChartWidgetKeySlot *slot = &chart_widget_keys.slots[i];
    if (slot->box_key && Str8Match(Str8Make(slot->name, slot->name_size), widget->name, 0)) target = slot->box_key;
  }
  for (u32 i = 0; i < chart_frame_boxes.count && i < WORKSPACE_FRAME_REGION_MAX; i += 1) {
    ChartFrameBox *frame = &chart_frame_boxes.boxes[i];
    Rect2F32 r = frame->rect;
    if (r.x0 <= pointer.x && pointer.x < r.x1 && r.y0 <= pointer.y && pointer.y < r.y1) {
      App_OpenChartMenu(box, frame->box_key, Str8Make(frame->chart_kind, frame->chart_kind_size), frame->line_style,
                        frame->palette_kind);
      return;
    }
  }
  Str8 kind = Params_Get(widget->params, Str8Lit("chart_kind"));
  if (kind.size == 0) kind = Str8Lit("palette");
  Str8 series = Params_Get(widget->params, Str8Lit("series"));
  b32 kind_flag = Str8Match(kind, Str8Lit("hist"), 0) || Str8Match(kind, Str8Lit("palette"), 0) ||
                  Str8Match(kind, Str8Lit("line"), 0);
  b32 series_set = Str8Match(series, Str8Lit("line"), 0) || Str8Match(series, Str8Lit("bins"), 0);
  // A series of line gives the line style, and so does kind line whatever the series; kind rgb
  // does so unless the series is bins. So rgb with bins gives 0 and rgb with no series gives 1.
  b32 line = Str8Match(series, Str8Lit("line"), 0) || (!series_set && Str8Match(kind, Str8Lit("rgb"), 0)) ||
             Str8Match(kind, Str8Lit("line"), 0);
  App_OpenChartMenu(box, target, kind, line, kind_flag);
}

// Needs the caller's box for the widget on top of the parent stack. The shell, ring, handles,
// title bar, pointer catcher and content are built first; the menu, selection and move steps
// follow once the parents are popped. Rectangles read from boxes come from the last layout, since
// this frame's boxes are not laid out yet.
void WorkspaceEditor_WidgetShell(WorkspacePane *pane, WorkspaceWidget *widget, WorkspaceHostParams *params) {
  AppState *state = app_state;
  UI_State *ui = UI_StateGet();
  if (!pane || !widget || !params || !state || !ui) return;
  WorkspaceEditorState *ed = &state->workspaces->workspace_editor;
  TempArena scratch = ScratchBegin(0, 0);
  f32 font = UI_TopFontSize();
  b32 selected = WorkspaceEditor_NameIs(ed->selected_widget, ed->selected_widget_len, widget->name);
  f32 scale = params->dpi / 96.f;
  if (scale < 0.5f) scale = 1;
  u32 gw = Max((u32)widget->w, 1u), gh = Max((u32)widget->h, 1u);
  if (WorkspaceEditor_IsResizingWidget(widget)) gw = ed->resize_rect[2], gh = ed->resize_rect[3];
  b32 payload = UI_DragPayloadActive(0) != 0;
  b32 moving = WorkspaceEditor_IsMovingWidget(widget);
  f32 cw = WorkspaceEditor_CellWidthPx(), ch = WorkspaceEditor_CellHeightPx();
  Vec4F32 color = UI_ColorFromTagString(Str8Lit("standout"));
  color.w = selected ? 0.95f : 0.38f;

  UI_Box *parent = UI_TopParent();
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextCornerRadius(0);
  UI_Box *shell = UI_BoxFromString(UI_BoxFlag_MouseClickable | UI_BoxFlag_KeyboardClickable,
                                   PushStr8F(scratch.arena, "##oaw_wshell_%S", widget->name));
  f32 w = shell->rect.x1 - shell->rect.x0, h = shell->rect.y1 - shell->rect.y0;
  // A shell with no usable rectangle yet takes the size its parent was given, so the first frame
  // already has handles in proportion.
  if ((w < 8 || h < 8) && !UI_BoxIsNil(parent)) {
    w = parent->fixed_size[UI_Axis_X];
    h = parent->fixed_size[UI_Axis_Y];
  }
  w = Max(w, 8.f);
  h = Max(h, 8.f);
  WorkspaceShellGeometry g = WorkspaceEditor_ShellGeometry(w, h, font);
  UI_PushParent(shell);

  UI_SetNextFixedX(g.i);
  UI_SetNextFixedY(g.i);
  UI_SetNextFixedWidth(g.inner_w);
  UI_SetNextFixedHeight(g.inner_h);
  UI_SetNextCornerRadius(0);
  UI_SetNextBorderColor(color);
  UI_SetNextBorderThickness(1);
  UI_BoxFromString(UI_BoxFlag_DrawBorder, PushStr8F(scratch.arena, "##oaw_wgrip_ring_%S", widget->name));

  b32 handle_dragged = 0;
  b32 deleted = 0;
  if (selected) {
    // Handles exist only on a lattice pane. Each result is joined with |=, which calls every
    // handle whatever the earlier ones returned; a skipped call would leave its box unbuilt and
    // its release unseen.
    if (pane->kind == PaneKind_Lattice) {
      f32 t = g.t, r = g.r, L = g.L;
      u32 off = payload ? 1 : 0;
      handle_dragged |= WorkspaceEditor_ResizeHandle(pane, widget, t + L, t, g.edge_across, r, 3,
                                                     Str8Lit("##oaw_wresize_n_"), 0, 0, 0, 1, off);
      handle_dragged |= WorkspaceEditor_ResizeHandle(pane, widget, w - t - r, t + L, r, g.edge_down, 2,
                                                     Str8Lit("##oaw_wresize_e_"), 1, 0, 0, 0, off);
      handle_dragged |= WorkspaceEditor_ResizeHandle(pane, widget, t + L, h - t - r, g.edge_across, r, 3,
                                                     Str8Lit("##oaw_wresize_s_"), 0, 0, 1, 0, off);
      handle_dragged |= WorkspaceEditor_ResizeHandle(pane, widget, t, t + L, r, g.edge_down, 2,
                                                     Str8Lit("##oaw_wresize_w_"), 0, 1, 0, 0, off);
      handle_dragged |=
          WorkspaceEditor_ResizeHandle(pane, widget, t, t, L, L, 4, Str8Lit("##oaw_wresize_nw_"), 0, 1, 0, 1, off);
      handle_dragged |= WorkspaceEditor_ResizeHandle(pane, widget, w - t - L, t, L, L, 5, Str8Lit("##oaw_wresize_ne_"),
                                                     1, 0, 0, 1, off);
      handle_dragged |= WorkspaceEditor_ResizeHandle(pane, widget, t, h - t - L, L, L, 5, Str8Lit("##oaw_wresize_sw_"),
                                                     0, 1, 1, 0, off);
      handle_dragged |= WorkspaceEditor_ResizeHandle(pane, widget, w - t - L, h - t - L, L, L, 4,
                                                     Str8Lit("##oaw_wresize_se_"), 1, 0, 1, 0, off);
    }
    UI_SetNextFixedX(g.i);
    UI_SetNextFixedY(g.i);
    UI_SetNextFixedWidth(g.inner_w);
    UI_SetNextFixedHeight(2 * font);
    UI_SetNextBackgroundColor(Vec4F32{0, 0, 0, 0.7f});
    UI_SetNextChildLayoutAxis(UI_Axis_X);
    UI_Box *bar = UI_BoxFromString(UI_BoxFlag_MouseClickable | UI_BoxFlag_KeyboardClickable | UI_BoxFlag_DrawBackground,
                                   PushStr8F(scratch.arena, "##oaw_wbar_%S", widget->name));
    UI_PushParent(bar);
    UI_Signal ignored = {};
    UI_Size quarter = {UI_SizeKind_Pixels, 0.25f * font, 1};
    UI_Size flexible = {UI_SizeKind_ParentPercent, 1, 0};
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Spacer(&ignored, &quarter);
    UI_PushTags(Str8Lit("standout text"));
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Box *title = UI_BoxFromString(UI_BoxFlag_DrawText, PushStr8F(scratch.arena, "###oaw_wtitle_%S", widget->name));
    UI_BoxSetDisplayString(title, PushStr8F(scratch.arena, "%S \xC2\xB7 %ux%u", WidgetKind_Name(widget->kind), gw, gh));
    UI_PopTags();
    UI_Spacer(&ignored, &flexible);
    UI_Signal trash = {};
    WorkspaceEditor_TrashButton(&trash, Str8Lit("\xEE\xB2\x91"),
                                PushStr8F(scratch.arena, "oaw_wtrash_%S", widget->name), params->font_px, scale);
    UI_Spacer(&ignored, &quarter);
    UI_PopParent();
    UI_SignalFromBox(bar);
    if (UI_SignalClicked(&trash)) {
      if (state->workspaces->workspace) WorkspaceEditor_UnlinkWidget(state->workspaces->workspace, pane, widget);
      WorkspaceEditor_SelectWidget(Str8Zero());
      WorkspaceEditor_ClearResize(ed);
      // Only noted here: the open parents must still be popped and the scratch memory ended, so
      // returning at this point would leave the box stack unbalanced.
      deleted = 1;
    }
  }

  // The catcher of a selected widget starts below the title bar, leaving the bar and trash button
  // their own presses; otherwise it covers the whole shell. With height 100, inset 15 and font 20
  // it is 30 high.
  if (selected) {
    UI_SetNextFixedX(g.i);
    UI_SetNextFixedY(g.i + 2 * font);
    UI_SetNextFixedWidth(g.inner_w);
    UI_SetNextFixedHeight(Max(1.f, h - 2 * g.i - 2 * font));
  } else {
    UI_SetNextFixedX(0);
    UI_SetNextFixedY(0);
    UI_SetNextFixedWidth(w);
    UI_SetNextFixedHeight(h);
  }
  UI_Box *catcher = UI_BoxFromString(UI_BoxFlag_MouseClickable | UI_BoxFlag_KeyboardClickable | UI_BoxFlag_Scroll,
                                     PushStr8F(scratch.arena, "##oaw_weat_%S", widget->name));
  UI_Signal catch_signal = UI_SignalFromBox(catcher);
  UI_TooltipOnHover(catch_signal, Str8Lit("Select widget. Drag to move."), 0);
  WorkspaceEditor_EatPointerEvents(catcher->rect.x0, catcher->rect.y0, catcher->rect.x1, catcher->rect.y1);

  UI_SetNextFixedX(g.i);
  UI_SetNextFixedY(g.i);
  UI_SetNextFixedWidth(g.inner_w);
  UI_SetNextFixedHeight(Max(1.f, h - 2 * g.i));
  UI_Box *content = UI_BoxFromString(UI_BoxFlag_Disabled | UI_BoxFlag_Clip,
                                     PushStr8F(scratch.arena, "##oaw_wcontent_%S", widget->name));
  UI_PushParent(content);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Column(Str8Zero());
  if (!deleted) Widget_Draw(widget, params);
  UI_PopParent();
  UI_PopParent();
  UI_PopParent();
  ScratchEnd(scratch);
  // The widget is off its pane from here on, so no menu, selection or move may touch it.
  if (deleted) return;

  // A right press opens the widget's own menu, else the pane menu.
  if ((catch_signal.flags & UI_SignalFlagButton(UI_SignalFlag_Pressed, 2)) && !payload) {
    if (widget->kind == WidgetKind_Palette) {
      App_MenuKeysInit();
      app_menu_target.visualisation_row = 0;
      App_OpenMenuAtPointer(app_menu_keys.palette, catcher);
    } else if (widget->kind == WidgetKind_Rose) {
      App_OpenRoseMenu(catcher);
    } else if (widget->kind == WidgetKind_Chart) {
      WorkspaceEditor_OpenChartMenu(widget, catcher, ui->mouse);
    } else {
      // The menu's cell is looked up on the pane's grid (the box holding the widgets' cells);
      // the widget's own rectangle as the grid would give a cell unrelated to the pointer.
      Rect2F32 grid = catcher->rect;
      if (!UI_BoxIsNil(parent) && !UI_BoxIsNil(parent->parent)) grid = parent->parent->rect;
      WorkspaceEditor_OpenPaneMenu(state->workspaces->workspace, pane, catcher, grid.x0, grid.y0, grid.x1, grid.y1);
    }
  }

  b32 resizing = handle_dragged || (ed->resize_key != 0 && selected);
  // moving was read before the release is handled below, so the click that ends a move does not
  // count as a selection.
  if (UI_SignalClicked(&catch_signal) && !payload && !resizing && !moving) {
    WorkspaceEditor_SelectPaneAndWidget(pane, widget);
  }

  // Move drag.
  UI_Key drag_key = catcher->key;
  b32 held = (catch_signal.flags & UI_SignalFlag_Held) != 0;
  // Release, or another drag taking over, ends the move. The last free cell is tested again and
  // written to the widget; if it has become blocked the widget stays where it was.
  if (resizing || payload || !held) {
    if (moving && ed->move_key == drag_key) {
      u32 mx = ed->move_cell_x, my = ed->move_cell_y;
      if (!PaneGrid_IsRectBlocked(pane, mx, my, Max((u32)widget->w, 1u), Max((u32)widget->h, 1u), widget)) {
        widget->x = (u16)mx;
        widget->y = (u16)my;
      }
      ed->move_key = 0;
      ed->move_anim_pos[0] = ed->move_anim_pos[1] = 0;
      ed->move_grab_offset[0] = ed->move_grab_offset[1] = 0;
    }
    return;
  }
  Vec2F32 press = ui->press_position[0][0];
  if (!moving) {
    f32 dx = ui->mouse.x - press.x, dy = ui->mouse.y - press.y;
    // Compares squares, so no root is needed: the move starts beyond 6 pixels, thus (4, 4) with 32
    // does not start it and (5, 4) with 41 does. Shorter motion remains a click.
    if (dx * dx + dy * dy <= WORKSPACE_EDITOR_DRAG_START_PX * WORKSPACE_EDITOR_DRAG_START_PX) return;
  }
  WorkspaceEditor_SelectPaneAndWidget(pane, widget);
  if (!moving) {
    // First frame of the move: the current cell is the first candidate, and the grab offset keeps
    // the grabbed point under the pointer.
    ed->move_key = drag_key;
    ed->move_cell_x = widget->x;
    ed->move_cell_y = widget->y;
    ed->move_anim_pos[0] = widget->x * cw;
    ed->move_anim_pos[1] = widget->y * ch;
    ed->move_grab_offset[0] = ui->mouse.x - catcher->rect.x0;
    ed->move_grab_offset[1] = ui->mouse.y - catcher->rect.y0;
  }
  // Where the catcher would be with the widget at cell 0. The catcher's inset inside the shell is
  // part of this origin and of the grab offset's base, so it cancels out: from cell 3 with
  // 20-pixel cells, a pull of 45 pixels gives 105 / 20, rounded to cell 5.
  f32 origin_x = catcher->rect.x0 - ed->move_anim_pos[0];
  f32 origin_y = catcher->rect.y0 - ed->move_anim_pos[1];
  i32 cx = (i32)floorf((ui->mouse.x - ed->move_grab_offset[0] - origin_x) / cw + 0.5f);
  i32 cy = (i32)floorf((ui->mouse.y - ed->move_grab_offset[1] - origin_y) / ch + 0.5f);
  // The last cell that still holds the whole widget: 12 columns and width 5 give 7. If the widget
  // is larger than the grid this is negative, and the outer Max below makes it cell 0.
  i32 max_x = (i32)PaneGrid_Columns(pane) - (i32)gw, max_y = (i32)PaneGrid_FullRows(pane) - (i32)gh;
  cx = Max(0, Min(cx, max_x));
  cy = Max(0, Min(cy, max_y));
  if (!PaneGrid_IsRectBlocked(pane, (u32)cx, (u32)cy, gw, gh, widget)) {
    ed->move_cell_x = (u16)cx;
    ed->move_cell_y = (u16)cy;
  }
  f32 dt = WorkspaceEditor_FrameDt(ui);
  // The position glides to the candidate cell instead of following the pointer, so the preview
  // shows where a release would put the widget.
  f32 tx = ed->move_cell_x * cw, ty = ed->move_cell_y * ch;
  ed->move_anim_pos[0] = ExpSmoothHalfLife(ed->move_anim_pos[0], tx, dt, WORKSPACE_EDITOR_ANIM_HALF_LIFE);
  ed->move_anim_pos[1] = ExpSmoothHalfLife(ed->move_anim_pos[1], ty, dt, WORKSPACE_EDITOR_ANIM_HALF_LIFE);
  if (fabsf(ed->move_anim_pos[0] - tx) > WORKSPACE_EDITOR_ANIM_SETTLED_PX ||
      fabsf(ed->move_anim_pos[1] - ty) > WORKSPACE_EDITOR_ANIM_SETTLED_PX) {
    ui->frame_requested = 1;
  }
}

// Start size in cells for a widget added from the menu. A kind without a case of its own gets 1 by
// 1.
void WorkspaceEditor_AddFootprint(i32 kind, u32 *w, u32 *h) {
  u32 fw = 1, fh = 1;
  switch (kind) {
    case WidgetKind_Viewport:
      fw = 24, fh = 16;
      break;
    case WidgetKind_Palette:
      fw = 2, fh = 8;
      break;
    case WidgetKind_Field:
      fw = 6, fh = 1;
      break;
    case WidgetKind_Chart:
      fw = 8, fh = 4;
      break;
    case WidgetKind_Rose:
      fw = 8, fh = 8;
      break;
    default:
      break;
  }
  *w = fw;
  *h = fh;
}

// Takes the menu's cell if the footprint fits there, else the first free place, searching row by
// row from the top left. If the search finds none, x and y keep the menu's cell, so they are set
// in any case.
void WorkspaceEditor_AddWidgetPlace(WorkspacePane *pane, u32 menu_x, u32 menu_y, u32 fw, u32 fh, u32 *x, u32 *y) {
  *x = menu_x;
  *y = menu_y;
  if (menu_x + fw <= PANE_GRID_MAX_CELLS && menu_y + fh <= PANE_GRID_MAX_CELLS &&
      !WorkspaceEditor_OverlapsOther(pane, 0, menu_x, menu_y, fw, fh)) {
    return;
  }
  // Searches at least 32 rows, and down to the lowest widget edge if that is further, capped at
  // the grid's limit: a lowest edge of 40 gives rows 0 to 39.
  u32 rows = 32;
  if (pane->first_widget) {
    u32 bottom = 1;
    for (WorkspaceWidget *w = pane->first_widget; w; w = w->next) bottom = Max(bottom, (u32)w->y + Max((u32)w->h, 1u));
    rows = Min(Max(bottom, 32u), (u32)PANE_GRID_MAX_CELLS);
  }
  u32 columns = PaneGrid_Columns(pane);
  for (u32 row = 0; row < rows; row += 1) {
    // With 12 columns and a footprint 8 wide this tries columns 0 to 4; a footprint wider than the
    // pane tries none.
    for (u32 col = 0; col + fw <= columns; col += 1) {
      if (col + fw > PANE_GRID_MAX_CELLS || row + fh > PANE_GRID_MAX_CELLS) continue;
      if (!WorkspaceEditor_OverlapsOther(pane, 0, col, row, fw, fh)) {
        *x = col;
        *y = row;
        return;
      }
    }
  }
}

// Draws one level of the pane's context menu, and nothing unless that level is open. The early
// return also skips UI_ContextMenuEnd, which pairs only with a UI_ContextMenu that returned true.
void WorkspaceEditor_AddWidgetMenu(Workspace *ws) {
  AppState *state = app_state;
  if (!ws || !state) return;
  UI_Key menu = UI_KeyFromString(0, Str8Lit("###oaw_pane_widget_ctx_menu"));
  if (!UI_ContextMenu(menu)) return;
  WorkspaceEditorState *ed = &state->workspaces->workspace_editor;
  WorkspacePane *pane = WorkspaceEditor_MenuPane(ws);
  UI_Signal back = {};
  UI_SubmenuItem(&back, Str8Lit("Back###oaw_pane_wctx_back"), 1);
  if (UI_SignalClicked(&back)) UI_CtxMenuPopLevel();
  UI_MenuSeparator();
  if (!pane) {
    UI_Signal none = {};
    UI_MenuItemHotkey(&none, 0, Str8Zero(), Str8Lit("No pane"));
  } else {
    i32 chosen = WorkspaceEditor_KindMenuItems(Str8Lit("oaw_pane_wctx_"), ws, pane, WorkspaceKindMenu_AddsToPane);
    if (chosen) {
      u32 fw, fh, x, y;
      WorkspaceEditor_AddFootprint(chosen, &fw, &fh);
      WorkspaceEditor_AddWidgetPlace(pane, ed->menu_cell_x, ed->menu_cell_y, fw, fh, &x, &y);
      // The count before the call shows whether a widget was really added. If so, the new one is
      // taken to be last in the list and is selected on a lattice pane; otherwise only the pane is
      // selected.
      u32 before = pane->widget_count;
      Pane_AddWidgetDefault(ws, pane, chosen, (u16)x, (u16)y, (u16)fw, (u16)fh);
      WorkspaceEditor_SelectPane(pane->name);
      if (pane->kind == PaneKind_Lattice && pane->widget_count > before && pane->last_widget) {
        WorkspaceEditor_SelectWidget(pane->last_widget->name);
      }
      WorkspaceEditor_ClearMenuTarget();
    }
  }
  UI_ContextMenuEnd();
}
