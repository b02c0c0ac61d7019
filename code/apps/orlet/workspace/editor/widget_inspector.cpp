// The widget inspector: the selected pane's widget type, the field list of a fields pane, and
// the option rows of one widget (check rows for on/off options, menus of choices or fields).
#include "apps/orlet/workspace/editor/panels.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/workspace/model/grid.h"
#include "apps/orlet/workspace/widgets/field_widget.h"
#include "tw_base/fmt.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_widgets.h"

// Rebuilds the inspector section for the selected pane on each call and writes edits straight into
// the workspace model, with no copy of its own. WorkspaceEditor_WidgetInspector draws the type
// button, then hands over to the field list or to the options of the pane's first widget. Button
// and popup are tied by a key: a click opens the menu, and the items are drawn while
// UI_ContextMenu reports that key open. Labels and ids are built in scratch memory, while text the
// model keeps goes into the workspace's arena.
#define WORKSPACE_EDITOR_MARK_ICON 10

static void WorkspaceEditor_Space(f32 px) {
  UI_Size size = {UI_SizeKind_Pixels, px, 1};
  UI_Signal ignored = {};
  UI_Spacer(&ignored, &size);
}

static UI_Size WorkspaceEditor_Fill(void) { return UI_Size{UI_SizeKind_ParentPercent, 1, 0}; }

// Measures the box on top of the parent stack, so call it after pushing the container that will
// hold the text. A width of 1 pixel or less counts as not laid out; with a font size of 14 the
// result is then 252.
f32 WorkspaceEditor_WrapWidth(void) {
  UI_Box *parent = UI_TopParent();
  f32 width = UI_BoxIsNil(parent) ? 0 : parent->rect.x1 - parent->rect.x0;
  // Before the first layout: the sidebar's content width (19 font sizes less the margins).
  return width > 1 ? width : 18 * UI_TopFontSize();
}

Str8 WorkspaceEditor_FieldRowLabel(Str8 id) {
  if (id.size == 0) return Str8Lit("field");
  const FieldIdRow *row = FieldId_Find(id);
  return row ? row->label : id;
}

// A field value shows its table label, else the raw id, else a plain word when there is no value.
// The result can be the value itself, so it is good only as long as the caller's string.
Str8 WorkspaceEditor_OptionButtonText(const WidgetParamOption *option, Str8 value) {
  if (option->type == WidgetParamOptionType_Field) {
    const FieldIdRow *row = FieldId_Find(value);
    if (row) return row->label;
    return value.size ? value : Str8Lit("Field");
  }
  if (option->type == WidgetParamOptionType_Choice) return WorkspaceEditor_ParamValueLabel(value);
  return value;
}

// The parameter text is rebuilt in the workspace's arena because the widget holds it beyond this
// frame. Without a workspace, arena or widget the edit is dropped silently.
void WorkspaceEditor_SetParam(Workspace *ws, WorkspaceWidget *widget, Str8 key, Str8 value) {
  if (!ws || !ws->arena || !widget) return;
  widget->params = Params_Set(ws->arena, widget->params, key, value);
}

// Opens the menu under the button on a click.
static void WorkspaceEditor_MenuButton(UI_Signal *signal, UI_Key menu_key) {
  if (signal->box && UI_SignalClicked(signal)) {
    f32 height = signal->box->rect.y1 - signal->box->rect.y0;
    UI_CtxMenuOpen(menu_key, signal->box->key, Vec2F32{0, height});
  }
}

static b32 WorkspaceEditor_MenuItem(u32 marked, Str8 label, b32 enabled = 1) {
  UI_Signal item = {};
  UI_MenuItemHotkeyEnabled(&item, enabled, marked ? WORKSPACE_EDITOR_MARK_ICON : 0, Str8Zero(), label);
  if (UI_SignalClicked(&item)) {
    UI_CtxMenuClose();
    return 1;
  }
  return 0;
}

// Returns the kind clicked in this frame, or 0 for none, which is why callers test the result
// before using it. Kinds the pane has no room for are still listed, but disabled.
i32 WorkspaceEditor_KindMenuItems(Str8 id_prefix, Workspace *ws, WorkspacePane *pane, WorkspaceKindMenu use) {
  TempArena scratch = ScratchBegin(0, 0);
  u32 count = 0;
  WidgetKindChoice *choices = WidgetKind_AddChoices(scratch.arena, &count);
  i32 chosen = 0;
  for (u32 i = 0; i < count; i += 1) {
    // Expects the choices sorted by group: groups A, A, B give one heading before the first item,
    // then a separator and a second heading before the third. A group split in two would get its
    // heading twice.
    if (i == 0 || !Str8Match(choices[i].group, choices[i - 1].group, 0)) {
      if (i) UI_MenuSeparator();
      WorkspaceEditor_WeakText(choices[i].group);
    }
    // The text after ### is the item's identity; the caller's prefix keeps the inspector's items
    // apart from those of the Add widget menu.
    Str8 label = PushStr8F(scratch.arena, "%S###%S%u", choices[i].label, id_prefix, choices[i].kind);
    i32 kind = (i32)choices[i].kind;
    b32 fits = use == WorkspaceKindMenu_SetsPane ? Pane_HasRoomForWidgetKind(ws, pane, kind)
                                                 : Pane_HasRoomToAddWidget(ws, pane, kind);
    if (WorkspaceEditor_MenuItem(0, label, fits)) chosen = kind;
  }
  ScratchEnd(scratch);
  return chosen;
}

// The field table as menu items; returns the chosen row, or null.
static const FieldIdRow *WorkspaceEditor_FieldMenuItems(Str8 current) {
  const FieldIdRow *chosen = 0;
  TempArena scratch = ScratchBegin(0, 0);
  for (u32 i = 0; i < FIELD_ID_COUNT; i += 1) {
    const FieldIdRow *row = &field_id_table[i];
    Str8 label = PushStr8F(scratch.arena, "%S###oaw_field_item_%u", row->label, i);
    if (WorkspaceEditor_MenuItem(Str8Match(row->id, current, 0), label)) chosen = row;
  }
  ScratchEnd(scratch);
  return chosen;
}

void WorkspaceEditor_WeakText(Str8 text) {
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
  WorkspaceEditor_WeakLabel(text);
}

// Draws a checkbox inside a clickable row as wide as its parent and returns 1 if either was
// clicked; the caller flips and stores the value. The label also names the row's box, so rows
// under one parent need different labels, which WorkspaceEditor_WidgetParams ensures by putting
// the widget name and option key in it.
u32 WorkspaceEditor_CheckRow(u32 checked, Str8 label) {
  TempArena scratch = ScratchBegin(0, 0);
  f32 font = UI_TopFontSize();
  UI_SetNextPrefWidth(WorkspaceEditor_Fill());
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * font, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_SetNextHoverCursor(8);
  UI_Box *row = UI_BoxFromString(UI_BoxFlag_MouseClickable | UI_BoxFlag_KeyboardClickable,
                                 PushStr8F(scratch.arena, "###oaw_checkrow_%S", label));
  UI_PushParent(row);
  UI_SetNextPrefWidth(WorkspaceEditor_Fill());
  UI_SetNextPrefHeight(WorkspaceEditor_Fill());
  UI_Row(Str8Zero());
  UI_Signal check = {};
  UI_Checkbox(&check, checked, 0, label);
  UI_PopParent();
  UI_PopParent();
  UI_Signal row_signal = UI_SignalFromBox(row);
  ScratchEnd(scratch);
  return UI_SignalClicked(&check) || UI_SignalClicked(&row_signal);
}

// Draws one option and applies a change in the same call: a toggle becomes a check row, a choice
// or field becomes a caption over a button with a menu. An option that does not apply to the
// widget draws nothing.
void WorkspaceEditor_WidgetParams(Workspace *ws, WorkspaceWidget *widget, const WidgetParamOption *option) {
  if (!ws || !widget || !option || !Widget_ParamApplies(widget, option->key)) return;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 value = Widget_ParamEffectiveValue(widget, option);
  if (ParamOption_IsToggle(option)) {
    // Only the exact text 1 counts as on; with another value the row is unchecked and the next
    // click stores 1.
    b32 checked = Str8Match(value, Str8Lit("1"), 0);
    Str8 label = PushStr8F(scratch.arena, "%S###oaw_check_%S_%S", option->label, widget->name, option->key);
    if (WorkspaceEditor_CheckRow(checked, label)) {
      WorkspaceEditor_SetParam(ws, widget, option->key, checked ? Str8Lit("0") : Str8Lit("1"));
    }
    ScratchEnd(scratch);
    return;
  }
  f32 font = UI_TopFontSize();
  Str8 shown = WorkspaceEditor_OptionButtonText(option, value);
  UI_SetNextPrefWidth(WorkspaceEditor_Fill());
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Column(Str8Zero());
  WorkspaceEditor_WeakText(option->label);
  UI_SetNextPrefWidth(WorkspaceEditor_Fill());
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * font, 1});
  UI_Signal button = {};
  UI_Button(&button, 0, PushStr8F(scratch.arena, "%S###oaw_param_%S_%S", shown, widget->name, option->key));
  UI_PopParent();
  UI_Key menu_key = UI_KeyFromString(0, PushStr8F(scratch.arena, "###oaw_param_menu_%S_%S", widget->name, option->key));
  WorkspaceEditor_MenuButton(&button, menu_key);
  if (UI_ContextMenu(menu_key)) {
    if (option->type == WidgetParamOptionType_Choice) {
      Str8 rest = option->choices;
      Str8 chosen = {};
      b32 picked = 0;
      // Takes the choices one by one off a list split by bars: a|b gives a, then b. An empty entry
      // ends the list, so a||b offers only a.
      for (u32 i = 0; rest.size; i += 1) {
        u64 bar = Str8FindNeedle(rest, 0, Str8Lit("|"), 0);
        Str8 choice = Str8Prefix(rest, bar);
        if (choice.size == 0) break;
        rest = Str8Skip(rest, bar + 1);
        Str8 label = PushStr8F(scratch.arena, "%S###oaw_param_item_%u", WorkspaceEditor_ParamValueLabel(choice), i);
        if (WorkspaceEditor_MenuItem(Str8Match(choice, value, StringMatchFlag_CaseInsensitive), label)) {
          chosen = choice;
          picked = 1;
        }
      }
      // Stored after the loop, so all marks of this frame are compared with the same old value.
      if (picked) WorkspaceEditor_SetParam(ws, widget, option->key, chosen);
    } else if (option->type == WidgetParamOptionType_Field) {
      const FieldIdRow *row = WorkspaceEditor_FieldMenuItems(value);
      if (row) WorkspaceEditor_SetParam(ws, widget, option->key, row->id);
    }
    UI_ContextMenuEnd();
  }
  ScratchEnd(scratch);
}

// Walks the option table of the widget's kind. Field and choice options can be edited; the others
// are shown as wrapped text, with a placeholder when the parameter is empty.
void WorkspaceEditor_WidgetOptions(Workspace *ws, WorkspaceWidget *widget) {
  if (!ws || !widget) return;
  u32 count = 0;
  const WidgetParamOption *options = WidgetParamOptions_ForKind(widget->kind, &count);
  for (u32 i = 0; i < count; i += 1) {
    const WidgetParamOption *option = &options[i];
    if (option->type == WidgetParamOptionType_Field || option->type == WidgetParamOptionType_Choice) {
      WorkspaceEditor_WidgetParams(ws, widget, option);
    } else if (Widget_ParamApplies(widget, option->key)) {
      Str8 value = Params_Get(widget->params, option->key);
      UI_SetNextPrefWidth(WorkspaceEditor_Fill());
      UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
      UI_Column(Str8Zero());
      WorkspaceEditor_WeakText(option->label);
      UI_BodyTextParams params = {WorkspaceEditor_WrapWidth(), 1, 0};
      UI_SetNextPrefWidth(WorkspaceEditor_Fill());
      UI_Signal ignored = {};
      UI_BodyText(&ignored, 0, &params, value.size ? value : Str8Lit(FIELD_PLACEHOLDER));
      UI_PopParent();
    }
  }
  WorkspaceEditor_NavigatorColors(ws, widget);
}

// Takes the widget off the pane's list and keeps first, last and both counts in step. The widget's
// own next pointer is left alone and nothing is freed. A widget that is not in this pane changes
// nothing; pane must not be null, nor ws when the widget is found.
void WorkspaceEditor_UnlinkWidget(Workspace *ws, WorkspacePane *pane, WorkspaceWidget *widget) {
  WorkspaceWidget *prev = 0;
  for (WorkspaceWidget *w = pane->first_widget; w; prev = w, w = w->next) {
    if (w != widget) continue;
    if (prev) prev->next = w->next;
    else pane->first_widget = w->next;
    if (pane->last_widget == w) pane->last_widget = prev;
    if (pane->widget_count) pane->widget_count -= 1;
    if (ws->widget_count) ws->widget_count -= 1;
    return;
  }
}

static void WorkspaceEditor_FieldList(Workspace *ws, WorkspacePane *pane) {
  TempArena scratch = ScratchBegin(0, 0);
  f32 font = UI_TopFontSize();
  WorkspaceWidget *next = 0;
  for (WorkspaceWidget *widget = pane->first_widget; widget; widget = next) {
    // Read up front, since the remove button may unlink this widget before the loop steps on.
    next = widget->next;
    if (widget->kind != WidgetKind_Field) continue;
    Str8 id = Params_Get(widget->params, Str8Lit("field_id"));
    Str8 label = WorkspaceEditor_FieldRowLabel(id);
    UI_SetNextPrefWidth(WorkspaceEditor_Fill());
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * font, 1});
    UI_Row(Str8Zero());
    UI_SetNextPrefWidth(WorkspaceEditor_Fill());
    UI_SetNextPrefHeight(WorkspaceEditor_Fill());
    UI_Signal pick = {};
    UI_Button(&pick, 0, PushStr8F(scratch.arena, "%S###oaw_field_pick_%S", label, widget->name));
    UI_TooltipOnHover(pick, Str8Lit("Choose field"), 0);
    UI_SetNextPrefHeight(WorkspaceEditor_Fill());
    UI_Signal remove = {};
    UI_Button(&remove, 0, PushStr8F(scratch.arena, "\xC3\x97###oaw_field_del_%S", widget->name));
    UI_TooltipOnHover(remove, Str8Lit("Remove field"), 0);
    UI_PopParent();
    UI_Key menu_key = UI_KeyFromString(0, PushStr8F(scratch.arena, "###oaw_field_menu_%S", widget->name));
    WorkspaceEditor_MenuButton(&pick, menu_key);
    if (UI_ContextMenu(menu_key)) {
      const FieldIdRow *row = WorkspaceEditor_FieldMenuItems(id);
      if (row) WorkspaceEditor_SetParam(ws, widget, Str8Lit("field_id"), row->id);
      UI_ContextMenuEnd();
    }
    if (UI_SignalClicked(&remove)) WorkspaceEditor_UnlinkWidget(ws, pane, widget);
  }
  WorkspaceEditor_Space(0.25f * font);
  UI_SetNextPrefWidth(WorkspaceEditor_Fill());
  UI_Signal add = {};
  UI_ButtonParams add_params = {};
  b32 has_room = Workspace_HasRoomForWidget(ws, WidgetKind_Field, 0);
  add_params.disabled = !has_room;
  UI_Button(&add, &add_params, Str8Lit("Add field###oaw_fields_add"));
  UI_TooltipOnHover(add, has_room ? Str8Lit("Add field") : Str8Lit("More widgets than a frame can draw"), 0);
  // The new widget is added after the rows were drawn, so its row shows from the next frame. Its
  // name is made in scratch memory and copied, as that memory is given back on return.
  if (UI_SignalClicked(&add) && ws->arena && has_room) {
    Str8 name = Workspace_UniqueWidgetName(scratch.arena, ws, WidgetKind_Field);
    Pane_AddWidget(ws, pane, WidgetKind_Field, PushStr8Copy(ws->arena, name), 0, 0, 1, 1,
                   PushStr8Copy(ws->arena, Str8Lit("field_id=width")));
  }
  ScratchEnd(scratch);
}

void WorkspaceEditor_WidgetInspector(Workspace *ws) {
  AppState *state = app_state;
  if (!ws || !state) return;
  WorkspacePane *pane = WorkspaceEditor_SelectedPane(ws);
  if (!pane) return;
  TempArena scratch = ScratchBegin(0, 0);
  f32 font = UI_TopFontSize();
  WorkspaceEditor_WeakLabel(Str8Lit("Widget"));
  WorkspaceEditor_Space(0.25f * font);

  UI_SetNextPrefWidth(WorkspaceEditor_Fill());
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * font, 1});
  UI_Signal type = {};
  UI_Button(&type, 0, PushStr8F(scratch.arena, "%S###oaw_pane_widget_type", Pane_DisplayLabel(pane)));
  UI_Key type_menu = UI_KeyFromString(0, Str8Lit("###oaw_pane_widget_type_menu"));
  WorkspaceEditor_MenuButton(&type, type_menu);
  if (UI_ContextMenu(type_menu)) {
    i32 chosen = WorkspaceEditor_KindMenuItems(Str8Lit("oaw_pane_widget_type_"), ws, pane, WorkspaceKindMenu_SetsPane);
    UI_ContextMenuEnd();
    // Applied once the popup is closed and before first_widget is read, so the heading and options
    // below follow the new kind in this frame; the type button above was already drawn with the
    // old label.
    if (chosen) WorkspaceEditor_SetPaneWidgetKind(ws, pane, chosen);
  }
  WorkspaceEditor_Space(0.5f * font);

  WorkspaceWidget *first = pane->first_widget;
  // Only the pane's first widget gets options here. An empty pane, or one whose first widget is of
  // kind None, stops at the type button unless it is a fields pane.
  b32 has_widget = first && first->kind != WidgetKind_None;
  if (pane->kind == PaneKind_Fields || has_widget) {
    WorkspaceEditor_SectionHeading(Pane_DisplayLabel(pane));
    WorkspaceEditor_Space(0.25f * font);
  }
  if (pane->kind != PaneKind_Fields) {
    if (has_widget) WorkspaceEditor_WidgetOptions(ws, first);
  } else {
    WorkspaceEditor_FieldList(ws, pane);
  }
  ScratchEnd(scratch);
}
