// The routing-rules page's editing table: a fixed-size copy of rules.oar that the page edits and
// turns back into a RuleSet only on Save or Export, its add, remove and reorder operations, the
// verdicts of the rules against the open image, and the detail pane of the selected rule.
#pragma once

#include "apps/orlet/app_state.h"
#include "apps/orlet/workspace/model/rules.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "tw_ui/ui_box.h"

#define RULES_EDITOR_MAX_RULES 16
#define RULES_EDITOR_MAX_CONDITIONS 8
#define RULES_EDITOR_TEXT_CAP 191
#define RULES_EDITOR_DRAG_DIGITS_CAP 15

struct RulesEditorCondition {
  u32 kind;  // RuleConditionKind
  u8 text[RULES_EDITOR_TEXT_CAP + 1];
  u64 text_size;
};

struct RulesEditorRule {
  u32 enabled;
  u8 name[RULES_EDITOR_TEXT_CAP + 1];
  u64 name_size;
  u8 workspace[RULES_EDITOR_TEXT_CAP + 1];
  u64 workspace_size;
  u32 condition_count;
  RulesEditorCondition conditions[RULES_EDITOR_MAX_CONDITIONS];
};

// Zeroed counts as not loaded.
struct RulesEditorState {
  u32 loaded;
  u8 set_workspace[RULES_EDITOR_TEXT_CAP + 1];
  u64 set_workspace_size;
  u32 rule_count;
  u32 selected;
  RulesEditorRule rules[RULES_EDITOR_MAX_RULES];
  u32 menu_target;  // 0 a condition's kind, 1 a rule's workspace
  u32 menu_rule;
  u32 menu_condition;
  UI_Key kind_menu_key;
  UI_Key workspace_menu_key;
  u32 drop_index;
  u8 drag_source[RULES_EDITOR_DRAG_DIGITS_CAP + 1];
  u64 drag_source_size;
  u64 saved_hash;  // of the rules as loaded: what counts as saved
  // rules.oar was there but not read: why, in words. Saving keeps that file beside the new one.
  b32 file_unread;
  u8 file_problem[RULES_EDITOR_TEXT_CAP + 1];
  u64 file_problem_size;
};

extern RulesEditorState rules_editor;

// "<workspaces folder>/rules.oar"; empty when the folder is empty.
Str8 App_RulesPath(Arena *arena, Str8 folder);
// Rules_EnsureFile on the state's rules.oar: a file there that was no rules file and was kept
// aside for the example rules is remembered on the state (rules_kept_as), to be said.
void App_EnsureRulesFile(AppState *state);

// Zeroes the table and fills it from rules.oar (created when missing); a file there that is not
// read leaves the table empty and says why (file_unread, file_problem).
#define RULES_EDITOR_UNREAD_FALLBACK "it is not a routing-rules file, or it is damaged"
void RulesEditor_LoadState(void);
// Zeroes the table, so that the page loads it again when it is next drawn.
void RulesEditor_ResetState(void);
// 1 while the loaded table holds rules other than those it was loaded with.
b32 RulesEditor_HasUnsavedEdits(void);
RuleSet *RulesEditor_BuildRuleSet(Arena *arena);
// 0 when the table is full (RULES_EDITOR_MAX_RULES) and nothing was added.
b32 RulesEditor_AddRule(void);
void RulesEditor_RemoveRule(u32 index);
void RulesEditor_AddCondition(u32 rule);
void RulesEditor_RemoveCondition(u32 rule, u32 condition);
// Sets a condition's kind; Heuristic on an empty text also writes "pixel_art".
void RulesEditor_SetConditionKind(u32 rule, u32 condition, u32 kind);
// Only plain workspace names are kept; any other becomes empty ("Choose workspace").
void RulesEditor_SetWorkspace(u32 rule, Str8 name);
// Moves the rule whose index the decimal text names to target (an index in the resulting
// order); the selection follows. 1 when the table changed.
b32 RulesEditor_MoveRule(Str8 source_digits, u32 target);
Str8 RulesEditor_MismatchReason(u32 kind);
// The longest prefix of text that fits a table field (RULES_EDITOR_TEXT_CAP bytes), cut at a
// code-point boundary.
Str8 RulesEditor_FitText(Str8 text);
// Copies text into a table field, cut as RulesEditor_FitText cuts it.
void RulesEditor_SetText(u8 *dst, u64 *dst_size, Str8 text);

// The open image as a routing subject, as routing builds it; 0 without an image.
b32 RulesEditor_Subject(AppState *state, RouteSubject *out);
// Index of the first enabled rule with conditions that all match; rule_count when none or
// without a subject.
u32 RulesEditor_MatchedIndex(const RouteSubject *subject);

void RulesEditor_DetailPane(WorkspaceList *listing, RouteSubject *subject, b32 image_open, u32 matched);
void RulesEditor_Pickers(WorkspaceList *listing);
