// The workspace editor's frame: a sidebar (head, inspectors, Save / Save As / Cancel) beside a
// main column holding the title bar and the live frame in which the workspace is drawn in edit
// mode. Widget deletion, Back and Cancel act here; a released pane drag is applied at the end.
#include "apps/orlet/workspace/editor/editor.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/workspace/workspaces.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_widgets.h"

// Builds the editor's boxes in one pass and acts on most clicks as soon as the button concerned is
// built, so what is built later in the frame sees the result. The head and the body both read the
// length of the selected widget's name in the shared editor state to choose between the
// workspace's page and the widget's page. The helpers use app_state unchecked and rely on
// WorkspaceEditor_Draw having tested it. Drops wait until the whole frame is built, because the
// pane under the pointer is recorded in the meantime.
static UI_Size EditorFill(void) { return UI_Size{UI_SizeKind_ParentPercent, 1, 0}; }
static UI_Size EditorPx(f32 px) { return UI_Size{UI_SizeKind_Pixels, px, 1}; }

static void EditorSpace(f32 px) {
  UI_Size size = EditorPx(px);
  UI_Signal signal = {};
  UI_Spacer(&signal, &size);
}

static void EditorFiller(void) {
  UI_Size size = EditorFill();
  UI_Signal signal = {};
  UI_Spacer(&signal, &size);
}

// Blends all four components, alpha included: t 0 gives a, t 1 gives b. t is not clamped here, so
// the caller keeps it within 0..1.
static Vec4F32 EditorMix(Vec4F32 a, Vec4F32 b, f32 t) {
  return Vec4F32{(1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y, (1 - t) * a.z + t * b.z, (1 - t) * a.w + t * b.w};
}

// The flag alone is not enough: once no interaction is active, the boxes go back to filling their
// parents even if the flag is still set.
static b32 EditorHeld(WorkspaceEditorState *s) { return s->frame_held && UI_InteractionActive(); }

// The rectangle is x0, y0, x1, y1: {300, 40, 1200, 800} gives 900 pixels for axis 0 and 760 for
// axis 1.
static UI_Size EditorHeldSize(const f32 *rect, u32 axis) {
  return EditorPx(axis == 0 ? rect[2] - rect[0] : rect[3] - rect[1]);
}

// Removes the widget from the selected pane when it is there; the selection and the resize drag
// are cleared either way.
static void EditorDeleteWidget(Workspace *ws, WorkspaceWidget *widget) {
  // The widget is only unlinked; its memory is not released here. A widget that is not in the
  // selected pane's list leaves the lists and counts untouched.
  WorkspaceEditorState *s = &app_state->workspaces->workspace_editor;
  WorkspacePane *pane = WorkspaceEditor_SelectedPane(ws);
  if (pane && widget) {
    WorkspaceWidget *prev = 0;
    for (WorkspaceWidget *w = pane->first_widget; w; prev = w, w = w->next) {
      if (w != widget) continue;
      if (prev) prev->next = w->next;
      else pane->first_widget = w->next;
      // Keeps the tail pointer valid for later appends; it becomes null when the only widget goes.
      if (pane->last_widget == w) pane->last_widget = prev;
      w->next = 0;
      // The tests keep the counts from going below zero.
      if (pane->widget_count) pane->widget_count -= 1;
      if (ws->widget_count) ws->widget_count -= 1;
      break;
    }
  }
  WorkspaceEditor_SelectWidget(Str8Zero());
  // The resize state goes with the selection, so none of it outlives the deleted widget.
  s->resize_key = 0;
  MemoryZero(s->resize_anim_pos, sizeof(s->resize_anim_pos));
  MemoryZero(s->resize_anim_size, sizeof(s->resize_anim_size));
}

static void EditorHead(Workspace *ws, f32 band, f32 font) {
  WorkspaceEditorState *s = &app_state->workspaces->workspace_editor;
  UI_SetNextPrefHeight(EditorPx(band));
  UI_SetNextPrefWidth(EditorFill());
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_Box *head = UI_BoxFromString(1ull << 32, Str8Lit("##oaw_edit_side_head"));
  UI_PushParent(head);
  EditorSpace(0.5f * font);
  UI_SetNextPrefWidth(EditorFill());
  UI_SetNextPrefHeight(EditorFill());
  UI_Row(Str8Zero());
  UI_PushPrefHeight(EditorFill());
  UI_PushTextAlignmentY(0);
  if (s->selected_widget_len == 0) {
    UI_PushTags(Str8Lit("standout text"));
    UI_PushPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
    // An untitled workspace is shown by its name.
    Str8 title = ws->title.size ? ws->title : ws->name;
    UI_LabelF("Editing %S", title);
    UI_PopPrefWidth();
    UI_PopTags();
  } else {
    UI_ButtonParams back = {};
    back.kind = UI_ButtonKind_TextLink;
    UI_SetNextTooltip(Str8Lit("Back"));
    UI_SetNextFont(UI_StateGet()->icons.font);
    UI_Signal signal = {};
    UI_Button(&signal, &back, Str8Lit("\xEE\xA9\xA3###oaw_insp_back_head"));
    // The head is level with the title bar, in the window's caption strip: the button takes its
    // own presses there, as the title bar's buttons do.
    UI_CaptionExclude(signal.box);
    // Selecting the empty name clears the selection. The body is built after the head, so it reads
    // the new selection in this same frame.
    if (UI_SignalClicked(&signal)) WorkspaceEditor_SelectWidget(Str8Zero());
    EditorSpace(0.25f * font);
    WorkspaceWidget *widget = WorkspaceEditor_SelectedWidget(ws, 0);
    UI_PushTags(Str8Lit("standout text"));
    UI_PushPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
    // A selection that no longer finds its widget still gets a heading.
    UI_LabelText(widget ? WidgetKind_Name(widget->kind) : Str8Lit("Widget"));
    UI_PopPrefWidth();
    UI_PopTags();
  }
  EditorFiller();
  UI_PopTextAlignmentY();
  UI_PopPrefHeight();
  UI_PopParent();
  EditorSpace(0.5f * font);
  UI_PopParent();
}

static void EditorBody(Workspace *ws, WorkspaceHostParams *params, f32 font) {
  WorkspaceEditorState *s = &app_state->workspaces->workspace_editor;
  UI_SetNextPrefWidth(EditorFill());
  UI_SetNextPrefHeight(EditorFill());
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *body = UI_BoxFromString(UI_BoxFlag_Scroll | UI_BoxFlag_ScrollContentY | UI_BoxFlag_ClampScrollY |
                                      UI_BoxFlag_Clip | UI_BoxFlag_DrawBackgroundBlur,
                                  Str8Lit("##oaw_edit_side_body"));
  UI_PushParent(body);
  EditorSpace(0.5f * font);
  UI_SetNextPrefWidth(EditorFill());
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Row(Str8Zero());
  EditorSpace(0.5f * font);
  UI_SetNextPrefWidth(EditorFill());
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Column(Str8Zero());
  UI_PushPrefWidth(EditorFill());
  // Without a selected widget the page holds the two inspectors; with one it holds that widget's
  // options. If the selected name finds no widget, the page stays empty.
  if (s->selected_widget_len == 0) {
    WorkspaceEditor_PanelInspector(ws, params);
    EditorSpace(0.5f * font);
    WorkspaceEditor_WidgetInspector(ws);
  } else {
    WorkspaceWidget *widget = WorkspaceEditor_SelectedWidget(ws, 0);
    if (widget) {
      UI_PushTags(Str8Lit("weak text"));
      UI_SetNextPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
      // A 3 by 2 widget at column 4, row 0 reads "3x2 @ (4,0)"; a stored size of 0 is shown as 1,
      // the way the grid counts it.
      UI_LabelF("%ux%u @ (%u,%u)", Max((u32)widget->w, 1u), Max((u32)widget->h, 1u), (u32)widget->x, (u32)widget->y);
      UI_PopTags();
      EditorSpace(0.5f * font);
      WorkspaceEditor_WidgetOptions(ws, widget);
      EditorSpace(0.5f * font);
      UI_SetNextTooltip(Str8Lit("Delete this widget"));
      UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 1.7f * font, 1});
      UI_SetNextPrefHeight(EditorPx(2 * font));
      UI_Signal del = {};
      UI_Button(&del, 0, Str8Lit("Delete widget###oaw_insp_del"));
      // Deletion comes after the last use of the widget in this function, since it unlinks the
      // widget and clears the selection.
      if (UI_SignalClicked(&del)) EditorDeleteWidget(ws, widget);
    }
  }
  UI_PopPrefWidth();
  UI_PopParent();
  EditorSpace(0.5f * font);
  UI_PopParent();
  EditorSpace(0.5f * font);
  UI_PopParent();
  // Taken after the children are built, so the controls inside get their events before the
  // scrolling body does.
  UI_SignalFromBox(body);
}

static void EditorCancel(void) {
  UI_DragPayloadClearAll();
  // Nothing is undone step by step: the active workspace is asked for again and replaces the
  // edited one. The switch is queued for the start of a later frame, so the edited workspace stays
  // usable while this frame is finished.
  App_SwitchWorkspace(Workspace_ActiveName(app_state->preferences->prefs), 1);
  WorkspaceEditor_Leave();
}

static void EditorFoot(f32 foot, f32 font) {
  UI_SetNextPrefHeight(EditorPx(foot));
  UI_SetNextPrefWidth(EditorFill());
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_Box *box = UI_BoxFromString(1ull << 31, Str8Lit("##oaw_edit_side_foot"));
  UI_PushParent(box);
  EditorSpace(0.3f * font);
  UI_SetNextPrefWidth(EditorFill());
  UI_SetNextPrefHeight(EditorFill());
  UI_Row(Str8Zero());
  UI_PushPrefHeight(EditorFill());
  UI_PushTextAlignmentY(0);
  EditorSpace(0.5f * font);
  UI_Signal signal = {};
  UI_ButtonParams save = {};
  save.standout = 1;
  UI_PushTags(Str8Lit("standout"));
  UI_SetNextTooltip(Str8Lit("Save workspace"));
  UI_Button(&signal, &save, Str8Lit("Save###oaw_edit_save"));
  UI_PopTags();
  // The one signal variable serves three buttons, so each click must be tested before the next
  // button overwrites it. Saving happens right here, in the middle of the foot, and keeps the same
  // workspace object, so the rest of the frame can still be built from it.
  if (UI_SignalClicked(&signal)) WorkspaceEditor_Save();
  EditorSpace(0.25f * font);
  UI_SetNextTooltip(Str8Lit("Save workspace as a new file"));
  UI_Button(&signal, 0, Str8Lit("Save As###oaw_edit_save_as"));
  if (UI_SignalClicked(&signal)) WorkspaceEditor_SaveAs();
  EditorSpace(0.25f * font);
  // The Cancel button warms towards the "bad" colour with its own hover value of the last frame.
  UI_Key cancel_key = UI_KeyFromString(box->key, Str8Lit("###oaw_edit_cancel"));
  // The key must come from the same parent and the same id as the button below, or the lookup
  // finds nothing and the colour never warms. In the first frame there is no such box yet and t is
  // 0.
  UI_Box *last = UI_BoxFromKeyLookup(cancel_key);
  f32 t = UI_BoxIsNil(last) ? 0 : Min(Max(last->hot_t, 0.f), 1.f);
  Vec4F32 bad = UI_ColorFromTagString(Str8Lit("bad text"));
  Vec4F32 border = UI_ColorFromTagString(Str8Lit("border"));
  // At t 0.25 the text is three quarters the normal colour and one quarter the "bad" one. Up to
  // 0.001 the button keeps its stock look.
  if (t > 0.001f) {
    UI_SetNextTextColor(EditorMix(UI_ColorFromTagString(Str8Lit("text")), bad, t));
    UI_SetNextBorderColor(EditorMix(border, bad, t));
  }
  UI_SetNextTooltip(Str8Lit("Discard workspace changes"));
  UI_Button(&signal, 0, Str8Lit("Cancel###oaw_edit_cancel"));
  // The background is written straight into the finished box, and the stock hover effect is
  // switched off so that it does not draw over the blend.
  if (!UI_BoxIsNil(signal.box) && t > 0.001f) {
    signal.box->background_color = EditorMix(border, bad, t);
    signal.box->flags &= ~(UI_BoxFlags)UI_BoxFlag_DrawHotEffects;
  }
  // The click is only remembered here; it is acted on once the foot's parents and pushed styles
  // have been popped.
  b32 cancel = UI_SignalClicked(&signal);
  EditorFiller();
  EditorSpace(0.5f * font);
  UI_PopTextAlignmentY();
  UI_PopPrefHeight();
  UI_PopParent();
  EditorSpace(0.3f * font);
  UI_PopParent();
  if (cancel) EditorCancel();
}

void WorkspaceEditor_Draw(Workspace *ws, WorkspaceHostParams *params) {
  if (!ws || !app_state || !params) return;
  WorkspaceEditorState *s = &app_state->workspaces->workspace_editor;
  WorkspaceEditor_UnsavedPrompt();
  // This runs while the boxes recorded at the end of the last frame are still set; the next line
  // clears them until this frame's boxes exist.
  WorkspaceEditor_HoldFrameRect();
  WorkspaceEditor_SetFrameBoxes(0, 0);
  LayoutTree_Refresh(ws);
  params->editing = 1;
  // The drop record starts empty in each frame, so a pane noted in an earlier frame cannot become
  // this frame's target.
  s->drop_pending = 0;
  MemoryZero(s->drop_pane, sizeof(s->drop_pane));
  s->drop_pane_len = 0;

  // The drag ended when a payload is still registered and no box holds the left button.
  UI_State *ui = UI_StateGet();
  // Decided before the sidebar and the live frame are built, but acted on after them.
  b32 apply_drop = UI_DragPayloadActive(0) && ui && ui->active_key[0] == 0;

  f32 font = UI_TopFontSize();
  f32 scale = params->dpi / 96.f;
  // 144 dpi gives 1.5; a missing or tiny dpi, such as 0, counts as scale 1.
  if (scale < 0.5f) scale = 1;
  f32 unit_band = UI_WindowBarHeight(params->font_px, scale);
  // The band takes the given title bar height, else the computed bar height, and 2.2 font sizes if
  // that is still under 8 pixels: 30.8 at font size 14. The foot prefers the computed height and
  // borrows the band's when that is too small.
  f32 band = params->title_bar_height > 1 ? params->title_bar_height : unit_band;
  if (band < 8) band = 2.2f * font;
  f32 foot = unit_band < 8 ? band : unit_band;

  UI_SetNextPrefWidth(EditorFill());
  UI_SetNextPrefHeight(EditorFill());
  UI_Row(Str8Zero());

  // The sidebar.
  UI_PushTags(Str8Lit("accent"));
  UI_SetNextPrefWidth(EditorPx(19 * font));
  UI_SetNextPrefHeight(EditorFill());
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_Box *sidebar =
      UI_BoxFromString(UI_BoxFlag_DrawBackground | (1ull << 34) | UI_BoxFlag_Clip, Str8Lit("##oaw_edit_sidebar"));
  UI_PushParent(sidebar);
  // The head is level with the title bar, so it is built only when the title bar is inside the
  // frame.
  if (params->title_bar_in_frame) EditorHead(ws, band, font);
  EditorBody(ws, params, font);
  EditorFoot(foot, font);
  UI_PopParent();
  UI_PopTags();

  // The main column with the title bar and the live frame.
  b32 held = EditorHeld(s);
  // While held, the main column and the live frame keep their stored pixel sizes instead of
  // filling. Both use the one value of held, so they cannot disagree within a frame.
  UI_SetNextPrefWidth(held ? EditorHeldSize(s->held_main_column, 0) : EditorFill());
  UI_SetNextPrefHeight(held ? EditorHeldSize(s->held_main_column, 1) : EditorFill());
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *main_column = UI_BoxFromString(0, Str8Lit("##oaw_edit_main_column"));
  UI_PushParent(main_column);
  UI_SetNextPrefWidth(EditorFill());
  UI_SetNextPrefHeight(EditorFill());
  UI_Column(Str8Zero());
  if (params->title_bar_in_frame && params->draw_title_bar) {
    params->draw_title_bar(params->draw_title_bar_ctx, band, params->font_px, scale);
  }
  UI_PushTags(Str8Lit("background"));
  UI_SetNextPrefWidth(held ? EditorHeldSize(s->held_live_frame, 0) : EditorFill());
  UI_SetNextPrefHeight(held ? EditorHeldSize(s->held_live_frame, 1) : EditorFill());
  UI_SetNextCornerRadius(0);
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *live = UI_BoxFromString(UI_BoxFlag_DrawBackground | UI_BoxFlag_Clip, Str8Lit("##oaw_edit_live_frame"));
  // Popped before the children are built, so the "background" tag applies to the live frame's own
  // box and not to the workspace inside it.
  UI_PopTags();
  UI_PushParent(live);
  UI_PushPrefWidth(EditorFill());
  UI_PushPrefHeight(EditorFill());
  WorkspaceEditor_EdgeStrips(ws, params);
  UI_PopPrefHeight();
  UI_PopPrefWidth();
  // Four parents are closed here: the live frame, the inner column, the main column and the outer
  // row.
  UI_PopParent();
  UI_PopParent();
  UI_PopParent();
  UI_PopParent();
  WorkspaceEditor_SetFrameBoxes(main_column, live);

  if (apply_drop) WorkspaceEditor_ApplyDrop(ws);
  // WorkspaceEditor_ApplyDrop clears the payload, so the chip is no longer drawn in the frame that
  // applies the drop.
  if (UI_DragPayloadActive(0)) WorkspaceEditor_DragChip();
  WorkspaceEditor_PaneContextMenus(ws);
}
