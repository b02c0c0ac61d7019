// The routing-rules page over the rules editor table.
#include "apps/orlet/workspace/rules_page.h"

#include <math.h>

#include "apps/orlet/services/messages.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/workspace/pane.h"
#include "apps/orlet/workspace/rules_table.h"
#include "apps/orlet/workspace/workspaces.h"
#include "apps/orlet/workspace/editor/editor.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_base/fmt.h"
#include "tw_os/os_dialog.h"
#include "tw_os/os_file.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_widgets.h"

#define RULES_PAGE_DRAG_KIND 8
#define RULES_PAGE_DRAG_SOURCE 0x6f617231u  // "oar1"
#define RULES_PAGE_DRAG_START_PX 8.0f
#define RULES_PAGE_VIEW_FLAGS \
  (UI_BoxFlag_Scroll | UI_BoxFlag_ScrollContentY | UI_BoxFlag_ClampScrollX | UI_BoxFlag_ClampScrollY | \
   UI_BoxFlag_AllowOverflowY | UI_BoxFlag_Clip)

// The row press that may become a drag: where it was pressed, and which row.
struct RulesPagePress {
  u32 active;
  u32 row;
  Vec2F32 at;
};
static RulesPagePress rules_page_press;
// The rows' rectangles of the last frame, where a dragged row would land.
static Rect2F32 rules_page_rows[RULES_EDITOR_MAX_RULES];

b32 RulesPage_Save(void) {
  RulesEditorState *s = &rules_editor;
  AppState *state = app_state;
  if (s->loaded && state && state->workspaces->workspaces_folder.size) {
    TempArena scratch = ScratchBegin(0, 0);
    RuleSet *set = RulesEditor_BuildRuleSet(scratch.arena);
    Str8 kept = {};
    b32 saved = Rules_SaveFileKeepingUnread(scratch.arena, set,
                                            App_RulesPath(scratch.arena, state->workspaces->workspaces_folder), &kept);
    // A failed write keeps the page and the edits, so nothing is lost silently.
    Str8 said = saved ? Str8{} : Str8Lit("Routing rules were not saved");
    if (kept.size) {
      Str8 note = PushStr8F(scratch.arena, RULES_PAGE_KEPT_MESSAGE, PathLeafFromStr8(kept));
      said = said.size ? PushStr8F(scratch.arena, "%S. %S", said, note) : note;
    }
    if (said.size) App_SetStatusMessage(said);
    ScratchEnd(scratch);
    if (!saved) return 0;
    state->workspaces->rules_kept_as_size = 0;
  }
  if (state) state->chrome->rules_page_open = 0;
  RulesEditor_ResetState();
  return 1;
}

void RulesPage_Cancel(void) {
  if (app_state) app_state->chrome->rules_page_open = 0;
  RulesEditor_ResetState();
}

void RulesPage_Export(void) {
  AppState *state = app_state;
  TempArena scratch = ScratchBegin(0, 0);
  // A name with an extension makes the dialog a save dialog, where a new name can be typed.
  Str8 start = state ? state->document->start_folder : Str8{};
  Str8 suggested = start.size ? PushStr8F(scratch.arena, "%S/%S", start, Str8Lit("rules.oar")) : Str8Lit("rules.oar");
  OS_FileDialogBegin(Str8Lit("Export rules"), suggested, AppFileDialog_ExportRules);
  ScratchEnd(scratch);
}

b32 RulesPage_ExportTo(Str8 path) {
  if (path.size == 0) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  if (!Str8EndsWith(path, Str8Lit(".oar"), StringMatchFlag_CaseInsensitive))
    path = PushStr8F(scratch.arena, "%S%S", path, Str8Lit(".oar"));
  RuleSet *set = RulesEditor_BuildRuleSet(scratch.arena);
  Str8 bytes = {};
  b32 written = Rules_Serialize(scratch.arena, set, &bytes) && OS_WriteDataToFilePath(path, bytes);
  if (!written) App_SetStatusMessage(Str8Lit("Routing rules could not be exported"));
  ScratchEnd(scratch);
  return written;
}

void RulesPage_Import(void) {
  AppState *state = app_state;
  OS_FileDialogBegin(Str8Lit("Import rules"), state ? state->document->start_folder : Str8{},
                     AppFileDialog_ImportRules);
}

b32 RulesPage_ImportFrom(Str8 path) {
  AppState *state = app_state;
  if (path.size == 0 || !state || !state->workspaces->workspaces_folder.size) return 0;
  // The file, its set and the kept copy live on an arena of their own, given back whole.
  Arena *arena = ArenaAllocDefault();
  b32 written = 0;
  Str8 problem = {};
  RuleSet *set = Rules_LoadFileBounded(arena, path, &problem);
  RuleSet *kept = 0;
  Str8 kept_as = {};
  if (set) {
    // Only what the editor table holds is kept: its rules, conditions and field sizes.
    // Targets become paths when routing: only plain names survive the import.
    kept = Rules_New(arena);
    kept->flags = set->flags;
    kept->workspace = RulesEditor_FitText(set->workspace);
    for (RoutingRule *rule = set->first_rule; rule && kept->rule_count < RULES_EDITOR_MAX_RULES; rule = rule->next) {
      Str8 target = Workspace_IsPlainName(rule->workspace) ? RulesEditor_FitText(rule->workspace) : Str8{};
      if (!Workspace_IsPlainName(target)) target = Str8{};  // a cut name must stay plain too
      RoutingRule *copy = Rules_AddRule(kept, RulesEditor_FitText(rule->name), target, rule->enabled);
      for (RuleCondition *c = rule->first_condition; c && copy->condition_count < RULES_EDITOR_MAX_CONDITIONS;
           c = c->next) {
        Rules_AddCondition(kept, copy, c->kind, RulesEditor_FitText(c->text));
      }
    }
    written =
        Rules_SaveFileKeepingUnread(arena, kept, App_RulesPath(arena, state->workspaces->workspaces_folder), &kept_as);
  }
  if (written) {
    state->workspaces->rules_kept_as_size = 0;
    RulesEditor_LoadState();
    // The import replaces the saved rules at once and the table with them, unsaved edits
    // included; Cancel cannot bring them back, so the message says so.
    if (kept->rule_count < set->rule_count) {
      App_SetStatusMessage(
          PushStr8F(arena, "Imported %u of %u routing rules (the table holds %u); they replace the saved rules",
                    kept->rule_count, set->rule_count, (u32)RULES_EDITOR_MAX_RULES));
    } else {
      App_SetStatusMessage(PushStr8F(arena, "Imported %u routing rule%s; they replace the saved rules",
                                     kept->rule_count, kept->rule_count == 1 ? "" : "s"));
    }
    if (kept_as.size) {
      Str8 said = PushStr8Copy(arena, state->document->status_message);
      App_SetStatusMessage(PushStr8F(arena, "%S. " RULES_PAGE_KEPT_MESSAGE, said, PathLeafFromStr8(kept_as)));
    }
  } else if (set) {
    App_SetStatusMessage(Str8Lit("Routing rules could not be imported"));
  } else if (problem.size) {
    App_SetStatusMessage(PushStr8F(arena, "Routing rules not imported: %S", problem));
  } else {
    App_SetStatusMessage(Str8Lit("Not a routing-rules file"));
  }
  ArenaRelease(arena);
  return written;
}

static void RulesPage_Space(f32 px) {
  UI_Size size = {UI_SizeKind_Pixels, px, 1};
  UI_Signal ignored = {};
  UI_Spacer(&ignored, &size);
}

// As wide as its text unless the caller set a width (the UI's default would cut it at 250 px).
static UI_Box *RulesPage_Text(Str8 text, Str8 id, Str8 tag) {
  if (!UI_StateGet()->pref_width_stack.auto_pop) UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  if (tag.size) UI_PushTags(tag);
  UI_Box *box = UI_BoxFromStringF(UI_BoxFlag_DrawText, "%S##%S", text, id);
  if (tag.size) UI_PopTags();
  return box;
}

static Str8 RulesPage_FileName(Str8 path) {
  u64 slash = Str8FindNeedleReverse(path, 0, Str8Lit("/"), 0);
  return slash > 0 ? Str8Skip(path, slash) : path;
}

// A scrolling box filling its parent: the box of this key holds a view that scrolls a column with
// the wheel and, while the column is taller than the view, a bar beside it. The column is the
// parent until RulesPage_ScrollEnd; the view is returned.
static UI_Box *RulesPage_ScrollBegin(Str8 key, Str8 view_key, UI_Box **outer_out) {
  UI_Size full = {UI_SizeKind_ParentPercent, 1, 0};
  UI_SetNextPrefWidth(full);
  UI_SetNextPrefHeight(full);
  UI_Box *outer = UI_BoxFromString(0, key);
  outer->child_layout_axis = UI_Axis_X;
  if (outer_out) *outer_out = outer;
  UI_PushParent(outer);
  // The view yields its width to the bar when one is built beside it.
  UI_SetNextPrefWidth(full);
  UI_SetNextPrefHeight(full);
  UI_Box *view = UI_BoxFromString(RULES_PAGE_VIEW_FLAGS, view_key);
  view->child_layout_axis = UI_Axis_Y;
  UI_PushParent(view);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Column(Str8Zero());
  return view;
}

static void RulesPage_ScrollEnd(UI_Box *view) {
  UI_PopParent();  // column
  UI_PopParent();  // view
  UI_SignalFromBox(view);
  // The view keeps last frame's rectangle and content extent until this frame's layout.
  f32 view_height = view->rect.y1 - view->rect.y0;
  f32 content_height = view->content_size[UI_Axis_Y];
  if (view_height > 8 && content_height > view_height + 2) {
    f32 max = floorf(content_height - view_height);
    f32 offset = Min(Max(view->scroll_offset_target[UI_Axis_Y], 0.f), max);
    UI_ScrollPosition in = {(i64)floorf(offset), offset - floorf(offset)};
    Rng1S64 range = {0, (i64)max};
    UI_ScrollPosition out = {};
    UI_ScrollResult result = {};
    f32 bar_width = 1.25f * UI_StateGet()->font_size_stack.root_value;
    UI_ScrollArea(&out, UI_Axis_Y, UI_Size{UI_SizeKind_Pixels, bar_width, 1}, &in, &range, (i64)floorf(view_height),
                  &result);
    view->scroll_offset_target[UI_Axis_Y] = Pane_FieldsScrollTarget(offset, out.index, out.fraction, &result, max);
  }
  UI_PopParent();  // outer
}

// Where the dragged rule would land with the pointer at the point, from last frame's row
// rectangles; keeps the source's digits for the release.
static UI_ListDropResult RulesPage_DropAt(Rect2F32 lr, Vec2F32 at) {
  RulesEditorState *s = &rules_editor;
  b32 over = lr.x0 <= at.x && at.x < lr.x1 && lr.y0 <= at.y && at.y < lr.y1;
  UI_ListDropResult drop = {};
  if (over && s->rule_count) UI_ListDropTarget(&drop, rules_page_rows, s->rule_count, at.y, rules_page_press.row);
  if (drop.valid) {
    Str8 data = UI_DragPayloadData(0, RULES_PAGE_DRAG_SOURCE);
    u64 size = Min(data.size, (u64)RULES_EDITOR_DRAG_DIGITS_CAP);
    MemoryZero(s->drag_source, sizeof(s->drag_source));
    if (size) MemoryCopy(s->drag_source, data.str, size);
    s->drag_source_size = size;
    s->drop_index = drop.target_index;
  } else {
    s->drag_source_size = 0;
  }
  return drop;
}

// The rows of the list; a finished drag is returned through *move_target (rule_count: none).
static void RulesPage_List(u32 matched, f32 fs, u32 *move_target) {
  RulesEditorState *s = &rules_editor;
  TempArena scratch = ScratchBegin(0, 0);
  UI_State *ui = UI_StateGet();
  UI_Box *list = 0;
  UI_Box *list_view = RulesPage_ScrollBegin(Str8Lit("##oar_list"), Str8Lit("##oar_list_view"), &list);

  // The drag over the list: where it would land, at the pointer or, once the button came up, at
  // the release. The marker is built before the rows so it draws over them.
  b32 dragging = UI_DragPayloadActive(RULES_PAGE_DRAG_SOURCE) && ui;
  if (dragging) {
    Vec2F32 at = ui->mouse;
    UI_DragPayloadReleasedAt(RULES_PAGE_DRAG_SOURCE, &at);
    UI_ListDropResult drop = RulesPage_DropAt(list->rect, at);
    if (drop.valid) UI_DragInsertMarker(rules_page_rows[drop.marker_row], (i32)drop.marker_edge);
    UI_DragDropGhost(RULES_PAGE_DRAG_SOURCE);
  }

  if (s->rule_count == 0) {
    Str8 empty = s->file_unread ? Str8Lit("No rules read.") : Str8Lit("No rules yet.");
    RulesPage_Text(empty, Str8Lit("oar_list_empty"), Str8Lit("weak"));
  }
  b32 released = 0;
  for (u32 i = 0; i < s->rule_count; i += 1) {
    RulesEditorRule *r = &s->rules[i];
    if (i) RulesPage_Space(0.25f * fs);
    Str8 name = r->name_size ? Str8Make(r->name, r->name_size) : Str8Lit("Rule");
    Str8 label = i == matched ? PushStr8F(scratch.arena, "%S  (matches)", name) : name;
    if (i == s->selected) UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("lighter background")));
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    if (!r->enabled) UI_PushTags(Str8Lit("weak"));
    UI_ButtonParams params = {};
    params.variant = i == s->selected ? UI_ButtonVariant_Filled : UI_ButtonVariant_Flat;
    UI_Signal signal = {};
    UI_Button(&signal, &params, PushStr8F(scratch.arena, "%S##oar_row_%u", label, i));
    if (!r->enabled) UI_PopTags();
    UI_TooltipOnHover(signal, Str8Lit("Select rule. Drag to reorder."), 0);
    rules_page_rows[i] = signal.box ? signal.box->rect : Rect2F32{};
    if (UI_Pressed(signal)) {
      rules_page_press.active = 1;
      rules_page_press.row = i;
      rules_page_press.at = ui ? ui->mouse : Vec2F32{};
    }
    if (UI_SignalClicked(&signal) && !dragging) s->selected = i;
    if (rules_page_press.active && rules_page_press.row == i && (signal.flags & UI_SignalFlag_Held) && ui &&
        !dragging) {
      f32 dx = ui->mouse.x - rules_page_press.at.x, dy = ui->mouse.y - rules_page_press.at.y;
      if (dx * dx + dy * dy > RULES_PAGE_DRAG_START_PX * RULES_PAGE_DRAG_START_PX) {
        UI_DragPayloadSet(RULES_PAGE_DRAG_SOURCE, RULES_PAGE_DRAG_KIND, i, name, PushStr8F(scratch.arena, "%u", i));
      }
    }
    if (signal.flags & UI_SignalFlag_Released) released = 1;
  }
  RulesPage_ScrollEnd(list_view);

  if (dragging && (released || !ui_mouse_button_is_down(OS_Key_LeftMouseButton))) {
    // The drop lands where the button came up, not where the pointer has gone since.
    Vec2F32 at = {};
    if (UI_DragPayloadReleasedAt(RULES_PAGE_DRAG_SOURCE, &at)) RulesPage_DropAt(list->rect, at);
    if (s->drag_source_size) *move_target = s->drop_index;
    UI_DragPayloadClear(RULES_PAGE_DRAG_SOURCE);
    rules_page_press.active = 0;
  } else if (released) {
    rules_page_press.active = 0;
  }
  ScratchEnd(scratch);
}

static void RulesPage_ButtonRow(Str8 id, Str8 a, Str8 a_tip, Str8 b, Str8 b_tip, UI_Signal *sa, UI_Signal *sb) {
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 1, 1});
  UI_Row(id);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 0.5f, 0});
  UI_Button(sa, 0, a);
  UI_TooltipOnHover(*sa, a_tip, 0);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 0.5f, 0});
  UI_Button(sb, 0, b);
  UI_TooltipOnHover(*sb, b_tip, 0);
  UI_PopParent();
}

void RulesPage_Draw(void) {
  RulesEditorState *s = &rules_editor;
  AppState *state = app_state;
  // A quit held back for unsaved edits asks here too: the page takes the editor's place. An
  // answer that saved or dropped the edits closed the page, whose table is not loaded again.
  WorkspaceEditor_UnsavedPrompt();
  if (state && !state->chrome->rules_page_open) return;
  if (!s->loaded) RulesEditor_LoadState();
  if (!s->kind_menu_key) s->kind_menu_key = UI_KeyFromString(0, Str8Lit("oar_kind_menu"));
  if (!s->workspace_menu_key) s->workspace_menu_key = UI_KeyFromString(0, Str8Lit("oar_ws_menu"));
  if (s->rule_count == 0) {
    s->selected = 0;
  } else if (s->selected >= s->rule_count) {
    s->selected = s->rule_count - 1;
  }
  TempArena scratch = ScratchBegin(0, 0);
  f32 fs = UI_TopFontSize();

  RouteSubject subject = {};
  b32 image_open = RulesEditor_Subject(state, &subject);
  u32 matched = image_open ? RulesEditor_MatchedIndex(&subject) : s->rule_count;
  WorkspaceList *listing = 0;
  if (state && state->workspaces->workspaces_folder.size) listing = App_WorkspaceListing();

  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Row(Str8Lit("##oar_page"));

  // Side panel.
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 17 * fs, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_SetNextBorderThickness(1);
  UI_Box *side = UI_BoxFromString(UI_BoxFlag_DrawBorder, Str8Lit("##oar_side"));
  side->child_layout_axis = UI_Axis_X;
  UI_PushParent(side);
  RulesPage_Space(0.5f * fs);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 16 * fs, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Column(Str8Lit("##oar_side_col"));
  RulesPage_Space(0.5f * fs);
  RulesPage_Text(Str8Lit("Routing rules"), Str8Lit("oar_title"), Str8Lit("standout"));
  u32 move_target = s->rule_count;
  RulesPage_List(matched, fs, &move_target);
  RulesPage_Space(0.5f * fs);
  UI_Signal add = {};
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Button(&add, 0, Str8Lit("Add rule##oar_add"));
  UI_TooltipOnHover(add, Str8Lit("Add a rule"), 0);
  if (UI_SignalClicked(&add) && !RulesEditor_AddRule()) {
    App_SetStatusMessage(
        PushStr8F(scratch.arena, "Rule not added: the table holds %u rules", (u32)RULES_EDITOR_MAX_RULES));
  }
  RulesPage_Space(0.5f * fs);
  UI_Signal exp = {}, imp = {}, save = {}, cancel = {};
  RulesPage_ButtonRow(Str8Lit("##oar_files_row"), Str8Lit("Export…##oar_export"), Str8Lit("Export routing rules"),
                      Str8Lit("Import…##oar_import"), Str8Lit("Import routing rules"), &exp, &imp);
  RulesPage_Space(0.25f * fs);
  RulesPage_ButtonRow(Str8Lit("##oar_close_row"), Str8Lit("Save##oar_save"), Str8Lit("Save routing rules"),
                      Str8Lit("Cancel##oar_cancel"), Str8Lit("Discard routing rule changes"), &save, &cancel);
  RulesPage_Space(0.5f * fs);
  UI_PopParent();  // side column
  RulesPage_Space(0.5f * fs);
  UI_PopParent();  // side panel

  // Main area.
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Box *main_box = UI_BoxFromString(0, Str8Lit("##oar_main"));
  main_box->child_layout_axis = UI_Axis_X;
  UI_PushParent(main_box);
  RulesPage_Space(0.5f * fs);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Column(Str8Lit("##oar_main_col"));
  RulesPage_Space(0.5f * fs);
  if (!image_open) {
    RulesPage_Text(Str8Lit("Open an image to test these rules against it."), Str8Lit("oar_test_line"), Str8Lit("weak"));
  } else {
    Str8 file = RulesPage_FileName(state->document->image_path);
    if (matched < s->rule_count) {
      RulesEditorRule *r = &s->rules[matched];
      Str8 name = r->name_size ? Str8Make(r->name, r->name_size) : Str8Lit("this rule");
      RulesPage_Text(PushStr8F(scratch.arena, "Testing %S - %S matches.", file, name), Str8Lit("oar_test_line"),
                     Str8Lit("selection"));
    } else {
      RulesPage_Text(PushStr8F(scratch.arena, "Testing %S - no rule matches. The last-used workspace stays.", file),
                     Str8Lit("oar_test_line"), Str8Lit("weak"));
    }
  }
  // Two lines: as one the help is cut off in a window under about 1300 px.
  RulesPage_Text(Str8Lit("Rules run top to bottom. Every condition must match."), Str8Lit("oar_help"), Str8Lit("weak"));
  RulesPage_Text(Str8Lit("In path patterns * stands for any run of characters; patterns are not regular expressions."),
                 Str8Lit("oar_help_glob"), Str8Lit("weak"));
  if (s->file_unread) {
    Str8 why = Str8Make(s->file_problem, s->file_problem_size);
    RulesPage_Text(PushStr8F(scratch.arena, RULES_PAGE_UNREAD_MESSAGE, why), Str8Lit("oar_unread"),
                   Str8Lit("bad text"));
  }
  if (state && state->workspaces->rules_kept_as_size) {
    Str8 kept = Str8Make(state->workspaces->rules_kept_as, state->workspaces->rules_kept_as_size);
    Str8 unwritten =
        Str8Make(state->workspaces->rules_examples_unwritten, state->workspaces->rules_examples_unwritten_size);
    RulesPage_Text(unwritten.size ? PushStr8F(scratch.arena, RULES_PAGE_UNWRITTEN_MESSAGE, kept, unwritten)
                                  : PushStr8F(scratch.arena, RULES_PAGE_REPLACED_MESSAGE, kept),
                   Str8Lit("oar_kept"), Str8Lit("bad text"));
    state->workspaces->rules_kept_shown = 1;
  }
  RulesPage_Space(0.5f * fs);
  UI_Box *detail_view = RulesPage_ScrollBegin(Str8Lit("##oar_detail"), Str8Lit("##oar_detail_view"), 0);
  RulesEditor_DetailPane(listing, image_open ? &subject : 0, image_open, matched);
  RulesPage_ScrollEnd(detail_view);
  UI_PopParent();  // main column
  UI_PopParent();  // main area
  UI_PopParent();  // page

  RulesEditor_Pickers(listing);
  if (move_target < s->rule_count) {
    RulesEditor_MoveRule(Str8Make(s->drag_source, s->drag_source_size), move_target);
    s->drag_source_size = 0;
  }
  ScratchEnd(scratch);

  // The buttons act after the page is built, so no box of this frame sees a zeroed table.
  if (UI_SignalClicked(&exp)) RulesPage_Export();
  if (UI_SignalClicked(&imp)) RulesPage_Import();
  if (UI_SignalClicked(&save)) {
    RulesPage_Save();
  } else if (UI_SignalClicked(&cancel)) {
    RulesPage_Cancel();
  }
}
