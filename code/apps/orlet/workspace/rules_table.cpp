// The rules editor table and the selected rule's detail pane.
#include "apps/orlet/workspace/rules_table.h"

#include "apps/orlet/document/document_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "apps/orlet/workspace/workspaces.h"
#include "tw_base/checksum.h"
#include "tw_base/fmt.h"
#include "tw_os/os_file.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// Holds the routing rules being edited in one fixed-size table and builds the controls that change
// it. Loading makes sure rules.oar is there, copies it into the table and remembers a hash of the
// result; the detail pane and its menus then edit the table in place, and RulesEditor_BuildRuleSet
// turns it back into a rule set for saving, exporting and the unsaved-edits check.
// RulesEditor_MatchedIndex runs the same table against the open image. The pane only records which
// rule and condition a menu belongs to, so RulesEditor_Pickers has to run as well for a choice to
// be applied.
RulesEditorState rules_editor;

// Caret and mark of whichever table field is being edited; only one has focus at a time.
static UI_TextPoint rules_editor_caret;
static UI_TextPoint rules_editor_mark;

// An empty folder gives an empty path, so callers check the folder first. The path is allocated on
// the given arena and lives as long as that does.
Str8 App_RulesPath(Arena *arena, Str8 folder) {
  if (folder.size == 0) return Str8{};
  return PushStr8F(arena, "%S/%S", folder, Str8Lit("rules.oar"));
}

// Has Rules_EnsureFile look after the rules file and copies its report into the workspace state,
// since the strings it returns live on the scratch arena. The page reads the stored copies later.
// Without a workspaces folder it does nothing.
void App_EnsureRulesFile(AppState *state) {
  if (!state || state->workspaces->workspaces_folder.size == 0) return;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 kept = {}, unwritten = {};
  b32 ok = Rules_EnsureFile(scratch.arena, App_RulesPath(scratch.arena, state->workspaces->workspaces_folder), &kept,
                            &unwritten);
  AppWorkspaceState *ws = state->workspaces;
  // The stored texts have explicit sizes and are cut to their buffers. Clearing rules_kept_shown
  // marks the notice as not yet seen; the page sets it again once it has drawn the notice.
  if (kept.size) {
    Str8 name = PathLeafFromStr8(kept);
    u64 size = Min(name.size, (u64)sizeof(ws->rules_kept_as));
    MemoryCopy(ws->rules_kept_as, name.str, size);
    ws->rules_kept_as_size = (u32)size;
    ws->rules_kept_shown = 0;
    size = Str8PrefixUtf8(unwritten, sizeof(ws->rules_examples_unwritten)).size;
    MemoryCopy(ws->rules_examples_unwritten, unwritten.str, size);
    ws->rules_examples_unwritten_size = (u32)size;
  } else if (ok) {
    // Written by a later look (the disk had room again): they took its place after all.
    ws->rules_examples_unwritten_size = 0;
  }
  ScratchEnd(scratch);
}

// Returns a prefix of the given text, not a copy, of at most RULES_EDITOR_TEXT_CAP bytes. For a
// three-byte character starting at cap - 1, the byte at cap is a continuation byte, so the size
// steps back to cap - 1 and the character is left out entirely.
Str8 RulesEditor_FitText(Str8 text) {
  u64 size = Min(text.size, (u64)RULES_EDITOR_TEXT_CAP);
  // A cut inside a multi-byte character drops the whole character.
  if (size < text.size) {
    while (size > 0 && (text.str[size] & 0xC0) == 0x80) size -= 1;
  }
  return Str8Prefix(text, size);
}

// Fills a table field; the buffer must hold RULES_EDITOR_TEXT_CAP + 1 bytes. The rest of the
// buffer is zeroed, so no tail of a longer earlier text remains, and a text of exactly the cap
// still gets its one terminating zero.
void RulesEditor_SetText(u8 *dst, u64 *dst_size, Str8 text) {
  u64 size = RulesEditor_FitText(text).size;
  if (size) MemoryCopy(dst, text.str, size);
  MemoryZero(dst + size, RULES_EDITOR_TEXT_CAP + 1 - size);
  *dst_size = size;
}

// A view of the field's own bytes, so it changes with the next edit. Whatever must outlive the
// table's current state has to copy it, as RulesEditor_BuildRuleSet does.
static Str8 RulesEditor_Str(const u8 *text, u64 size) { return Str8Make((u8 *)text, size); }

// Zeroing also clears the loaded flag and both menu keys. The next draw of the page sees that,
// loads the file again and makes the keys anew.
void RulesEditor_ResetState(void) { MemoryZeroStruct(&rules_editor); }

// The rules the table would save, as their file's bytes hashed.
static u64 RulesEditor_TableHash(void) {
  // Hashing the serialized form leaves out what is not saved, such as the selected row or the open
  // menu's target, so changing those does not count as an edit.
  TempArena scratch = ScratchBegin(0, 0);
  Str8 bytes = {};
  Rules_Serialize(scratch.arena, RulesEditor_BuildRuleSet(scratch.arena), &bytes);
  u64 hash = HashXXH3_64(bytes.str, bytes.size, 0);
  ScratchEnd(scratch);
  return hash;
}

// Compares against the table as it was right after loading, so undoing an edit by hand brings this
// back to 0. Each call serializes the whole table. A table that is not loaded has no edits.
b32 RulesEditor_HasUnsavedEdits(void) {
  return rules_editor.loaded && RulesEditor_TableHash() != rules_editor.saved_hash;
}

// Replaces the whole table with what the file holds. Texts are cut to the field size, and rules or
// conditions past the table's limits are not taken in.
static void RulesEditor_FillFromFile(void) {
  RulesEditorState *s = &rules_editor;
  MemoryZeroStruct(s);
  // Set before the early return, so a missing workspaces folder still counts as loaded. The page
  // would otherwise call the load again on every frame.
  s->loaded = 1;
  RulesEditor_SetText(s->set_workspace, &s->set_workspace_size, Str8Lit("default"));
  AppState *state = app_state;
  if (!state || state->workspaces->workspaces_folder.size == 0) return;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 path = App_RulesPath(scratch.arena, state->workspaces->workspaces_folder);
  // Must come before the load, which reads whatever this step leaves at the path.
  App_EnsureRulesFile(state);
  Str8 problem = {};
  RuleSet *set = Rules_LoadFileBounded(scratch.arena, path, &problem);
  // Only a file that has bytes but gave no rule set is flagged as unread. A size of zero leaves
  // the table simply empty, with no problem to report.
  if (!set && OS_FilePropertiesFromPath(path).size) {
    s->file_unread = 1;
    RulesEditor_SetText(s->file_problem, &s->file_problem_size,
                        problem.size ? problem : Str8Lit(RULES_EDITOR_UNREAD_FALLBACK));
  }
  if (set) {
    // A set without a workspace keeps the "default" filled in above.
    if (set->workspace.size) RulesEditor_SetText(s->set_workspace, &s->set_workspace_size, set->workspace);
    for (RoutingRule *rule = set->first_rule; rule && s->rule_count < RULES_EDITOR_MAX_RULES; rule = rule->next) {
      RulesEditorRule *r = &s->rules[s->rule_count];
      r->enabled = rule->enabled ? 1 : 0;
      RulesEditor_SetText(r->name, &r->name_size, rule->name);
      // A target from the file becomes a path only through plain names.
      if (Workspace_IsPlainName(rule->workspace)) {
        RulesEditor_SetText(r->workspace, &r->workspace_size, rule->workspace);
      }
      // A rule without a condition list carries its single condition in first_kind and first_text;
      // it becomes an ordinary one-entry list here, so the rest of the editor handles one form
      // only.
      if (rule->first_condition) {
        for (RuleCondition *c = rule->first_condition; c && r->condition_count < RULES_EDITOR_MAX_CONDITIONS;
             c = c->next) {
          RulesEditorCondition *dst = &r->conditions[r->condition_count++];
          dst->kind = c->kind;
          RulesEditor_SetText(dst->text, &dst->text_size, c->text);
        }
      } else {
        r->conditions[0].kind = rule->first_kind;
        RulesEditor_SetText(r->conditions[0].text, &r->conditions[0].text_size, rule->first_text);
        r->condition_count = 1;
      }
      s->rule_count += 1;
    }
  }
  ScratchEnd(scratch);
}

// The hash has to be taken after the fill. It covers the table rather than the file's bytes, so
// texts cut or rules dropped while loading do not show up as unsaved edits.
void RulesEditor_LoadState(void) {
  RulesEditor_FillFromFile();
  rules_editor.saved_hash = RulesEditor_TableHash();
}

// The bounds match the four kinds the kind menu offers; 0, the value of a zeroed condition, is not
// valid.
static b32 RulesEditor_KindValid(u32 kind) { return kind >= 1 && kind <= 4; }

// Converts the table to a rule set that lives wholly on the given arena. Texts are copied because
// the table can be edited or zeroed while the set is still in use.
RuleSet *RulesEditor_BuildRuleSet(Arena *arena) {
  RulesEditorState *s = &rules_editor;
  RuleSet *set = Rules_New(arena);
  Str8 ws = RulesEditor_Str(s->set_workspace, s->set_workspace_size);
  set->workspace = ws.size ? PushStr8Copy(arena, ws) : Str8Lit("default");
  set->flags = 0;
  for (u32 i = 0; i < s->rule_count && i < RULES_EDITOR_MAX_RULES; i += 1) {
    RulesEditorRule *r = &s->rules[i];
    // A rule is left out when it has no condition or its first one has no valid kind. Invalid
    // conditions further on are dropped one by one below, and the rule stays.
    if (r->condition_count == 0 || !RulesEditor_KindValid(r->conditions[0].kind)) continue;
    Str8 name = RulesEditor_Str(r->name, r->name_size);
    // An unnamed rule is named after its table position, counting skipped rules too: with the
    // first rule left out, an unnamed second one is still "Rule 2".
    name = name.size ? PushStr8Copy(arena, name) : PushStr8F(arena, "Rule %u", i + 1);
    Str8 workspace = PushStr8Copy(arena, RulesEditor_Str(r->workspace, r->workspace_size));
    RoutingRule *rule = Rules_AddRule(set, name, workspace, r->enabled);
    if (!rule) break;
    u32 count = Min(r->condition_count, (u32)RULES_EDITOR_MAX_CONDITIONS);
    for (u32 c = 0; c < count; c += 1) {
      RulesEditorCondition *cond = &r->conditions[c];
      if (!RulesEditor_KindValid(cond->kind)) continue;
      Rules_AddCondition(set, rule, cond->kind, PushStr8Copy(arena, RulesEditor_Str(cond->text, cond->text_size)));
    }
  }
  return set;
}

// Appends an enabled rule with one empty extension condition and selects it. Returns 0 with the
// table unchanged when it is full, which the page reports to the user.
b32 RulesEditor_AddRule(void) {
  RulesEditorState *s = &rules_editor;
  if (s->rule_count >= RULES_EDITOR_MAX_RULES) return 0;
  RulesEditorRule *r = &s->rules[s->rule_count];
  MemoryZeroStruct(r);
  r->enabled = 1;
  TempArena scratch = ScratchBegin(0, 0);
  RulesEditor_SetText(r->name, &r->name_size, PushStr8F(scratch.arena, "Rule %u", s->rule_count + 1));
  Str8 active = (app_state && app_state->preferences->prefs) ? Workspace_ActiveName(app_state->preferences->prefs)
                                                             : Str8Lit("default");
  // A name that is not plain leaves the workspace empty, and the pane then shows "Choose
  // workspace".
  if (Workspace_IsPlainName(active)) RulesEditor_SetText(r->workspace, &r->workspace_size, active);
  ScratchEnd(scratch);
  r->condition_count = 1;
  r->conditions[0].kind = RuleConditionKind_Extensions;
  s->selected = s->rule_count;
  s->rule_count += 1;
  return 1;
}

// Closes the gap by shifting later rules up and zeroes the freed slot. Pointers into the table
// held by the caller then refer to the following rule or to an empty slot.
void RulesEditor_RemoveRule(u32 index) {
  RulesEditorState *s = &rules_editor;
  if (index >= s->rule_count) return;
  for (u32 i = index; i + 1 < s->rule_count; i += 1) s->rules[i] = s->rules[i + 1];
  MemoryZeroStruct(&s->rules[s->rule_count - 1]);
  s->rule_count -= 1;
  // Keeps the selection on the same rule where it can. With four rules and rule 3 selected,
  // removing 1 selects 2, which is the same rule; removing 3 itself selects 2, the new last one.
  if (s->rule_count == 0) {
    s->selected = 0;
  } else if (s->selected > index) {
    s->selected -= 1;
  } else if (s->selected >= s->rule_count) {
    s->selected = s->rule_count - 1;
  }
}

// Does nothing when the rule is already at RULES_EDITOR_MAX_CONDITIONS. The slot is zeroed first,
// so the new condition starts with empty text.
void RulesEditor_AddCondition(u32 rule) {
  RulesEditorState *s = &rules_editor;
  if (rule >= s->rule_count) return;
  RulesEditorRule *r = &s->rules[rule];
  if (r->condition_count >= RULES_EDITOR_MAX_CONDITIONS) return;
  MemoryZeroStruct(&r->conditions[r->condition_count]);
  r->conditions[r->condition_count].kind = RuleConditionKind_Extensions;
  r->condition_count += 1;
}

// Does not guard the last condition. A rule without any never matches and is left out of the saved
// set, so the pane offers removal only from two conditions up.
void RulesEditor_RemoveCondition(u32 rule, u32 condition) {
  RulesEditorState *s = &rules_editor;
  if (rule >= s->rule_count) return;
  RulesEditorRule *r = &s->rules[rule];
  if (condition >= r->condition_count) return;
  for (u32 i = condition; i + 1 < r->condition_count; i += 1) r->conditions[i] = r->conditions[i + 1];
  MemoryZeroStruct(&r->conditions[r->condition_count - 1]);
  r->condition_count -= 1;
}

// Keeps the text typed for the earlier kind. Only a heuristic condition with no text gets a value
// filled in, which is also the one its hint names.
void RulesEditor_SetConditionKind(u32 rule, u32 condition, u32 kind) {
  RulesEditorState *s = &rules_editor;
  if (rule >= s->rule_count || condition >= s->rules[rule].condition_count) return;
  RulesEditorCondition *c = &s->rules[rule].conditions[condition];
  c->kind = kind;
  if (kind == RuleConditionKind_Label && c->text_size == 0) {
    RulesEditor_SetText(c->text, &c->text_size, Str8Lit("pixel_art"));
  }
}

// A name that is not plain clears the field instead of leaving the old workspace in place.
void RulesEditor_SetWorkspace(u32 rule, Str8 name) {
  RulesEditorState *s = &rules_editor;
  if (rule >= s->rule_count) return;
  RulesEditorRule *r = &s->rules[rule];
  RulesEditor_SetText(r->workspace, &r->workspace_size, Workspace_IsPlainName(name) ? name : Str8{});
}

// Moves a rule so that it ends up at index target, counted after the move. The source arrives as
// the decimal digits carried by the drag payload; empty, overlong or non-digit text, an index out
// of range and a move onto itself all return 0 and change nothing.
b32 RulesEditor_MoveRule(Str8 source_digits, u32 target) {
  RulesEditorState *s = &rules_editor;
  if (source_digits.size == 0 || source_digits.size > RULES_EDITOR_DRAG_DIGITS_CAP) return 0;
  u64 source = 0;
  for (u64 i = 0; i < source_digits.size; i += 1) {
    u8 c = source_digits.str[i];
    if (c < '0' || c > '9') return 0;
    source = source * 10 + (c - '0');
  }
  if (source >= s->rule_count || target >= s->rule_count || source == target) return 0;
  u32 from = (u32)source;
  // The copy is needed because the shift overwrites the source slot. Moving 0 to 2 in A B C first
  // gives B C C, then writing A at 2 gives B C A.
  RulesEditorRule moved = s->rules[from];
  if (from < target) {
    for (u32 i = from; i < target; i += 1) s->rules[i] = s->rules[i + 1];
  } else {
    for (u32 i = from; i > target; i -= 1) s->rules[i] = s->rules[i - 1];
  }
  s->rules[target] = moved;
  // The selection follows its rule in two steps, first as if the source were removed, then as if
  // it were inserted at the target. Moving 0 to 2 with 2 selected gives 1 and no second step;
  // moving 2 to 0 with 0 selected gives 1.
  if (s->selected == from) {
    s->selected = target;
  } else {
    if (s->selected > from) s->selected -= 1;
    if (s->selected >= target) s->selected += 1;
  }
  return 1;
}

// Worded to stand alone beside a condition and also to fit inside the pane's "Does not match -
// ..." verdict.
Str8 RulesEditor_MismatchReason(u32 kind) {
  switch (kind) {
    case RuleConditionKind_Extensions:
      return Str8Lit("extension does not match");
    case RuleConditionKind_Format:
      return Str8Lit("format does not match");
    case RuleConditionKind_PathGlob:
      return Str8Lit("path does not match the glob");
    case RuleConditionKind_Label:
      return Str8Lit("heuristic does not match");
    default:
      return Str8Lit("condition does not match");
  }
}

static Str8 RulesEditor_MatchWord(u32 kind) {
  switch (kind) {
    case RuleConditionKind_Extensions:
      return Str8Lit("extension matches");
    case RuleConditionKind_Format:
      return Str8Lit("format matches");
    case RuleConditionKind_PathGlob:
      return Str8Lit("path matches the glob");
    case RuleConditionKind_Label:
      return Str8Lit("heuristic matches");
    default:
      return Str8Lit("matches");
  }
}

static Str8 RulesEditor_KindLabel(u32 kind) {
  switch (kind) {
    case RuleConditionKind_Extensions:
      return Str8Lit("Extension");
    case RuleConditionKind_Format:
      return Str8Lit("Format");
    case RuleConditionKind_PathGlob:
      return Str8Lit("Path glob");
    case RuleConditionKind_Label:
      return Str8Lit("Heuristic");
    default:
      return Str8Lit("Match");
  }
}

static Str8 RulesEditor_KindHint(u32 kind) {
  switch (kind) {
    case RuleConditionKind_Extensions:
      return Str8Lit("Comma-separated extensions, for example .png, .jpg");
    case RuleConditionKind_Format:
      return Str8Lit("A format name, for example PNG");
    case RuleConditionKind_PathGlob:
      return Str8Lit(
          "A path pattern where * stands for any run of characters, for example */scans/*. Not a regular "
          "expression.");
    case RuleConditionKind_Label:
      return Str8Lit("pixel_art");
    default:
      return Str8{};
  }
}

// Describes the open image for rule matching. Returns 0 with an empty subject when no image is
// open. The path is the document's own string, so the subject should not be kept past the frame.
b32 RulesEditor_Subject(AppState *state, RouteSubject *out) {
  *out = RouteSubject{};
  if (!state || !state->document->has_image) return 0;
  out->path = state->document->image_path;
  out->format = (RasterFormat)state->document->image_format;
  out->label = Rules_LabelFromPixelArtScore(state->document->pixel_art_score);
  return 1;
}

static b32 RulesEditor_ConditionMatches(RulesEditorCondition *c, const RouteSubject *subject) {
  // The cast only fits the parameter type of Rules_ConditionMatches. The text is read from the
  // table, so verdicts follow what is being typed, before any save.
  return Rules_ConditionMatches(c->kind, RulesEditor_Str(c->text, c->text_size), (RouteSubject *)subject);
}

// Returns the first enabled rule whose conditions all match, so order decides between several.
// With three rules, the first off, the second failing and the third matching, the result is 2;
// rule_count, here 3, means none.
u32 RulesEditor_MatchedIndex(const RouteSubject *subject) {
  RulesEditorState *s = &rules_editor;
  if (!subject) return s->rule_count;
  for (u32 i = 0; i < s->rule_count; i += 1) {
    RulesEditorRule *r = &s->rules[i];
    if (!r->enabled || r->condition_count == 0) continue;
    b32 all = 1;
    for (u32 c = 0; c < r->condition_count && all; c += 1)
      all = RulesEditor_ConditionMatches(&r->conditions[c], subject);
    if (all) return i;
  }
  return s->rule_count;
}

// A text box with a key of its own, so tests and layout can find it.
// As wide as its text unless the caller set a width (the UI's default would cut it at 250 px).
static UI_Box *RulesEditor_Text(Str8 text, Str8 id, Str8 tag) {
  if (!UI_StateGet()->pref_width_stack.auto_pop) UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  if (tag.size) UI_PushTags(tag);
  UI_Box *box = UI_BoxFromStringF(UI_BoxFlag_DrawText, "%S##%S", text, id);
  if (tag.size) UI_PopTags();
  return box;
}

// Opens a row two font sizes high that becomes the parent of what follows. The caller closes it
// with UI_PopParent.
static void RulesEditor_RowBegin(Str8 id, f32 fs) {
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * fs, 1});
  UI_Row(id);
}

static void RulesEditor_Space(f32 px) {
  UI_Size size = {UI_SizeKind_Pixels, px, 1};
  UI_Signal ignored = {};
  UI_Spacer(&ignored, &size);
}

// A line edit working on a table field directly: every keystroke is in the table at once.
static UI_Signal RulesEditor_Field(u8 *buffer, u64 *size, Str8 id, f32 width) {
  UI_Signal signal = {};
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, width, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  // The edit is limited to RULES_EDITOR_TEXT_CAP bytes, one less than the buffer holds, which
  // leaves room for the terminator written below even when the field is full.
  UI_LineEdit(&signal, &rules_editor_caret, &rules_editor_mark, buffer, RULES_EDITOR_TEXT_CAP, size,
              Str8Make(buffer, *size), id);
  buffer[*size] = 0;
  return signal;
}

// Builds the controls for the selected rule and applies their clicks to the table at once. The
// matched index comes from the caller, computed before this frame's edits. Box keys carry the rule
// index, and the condition's where there is one, so rows keep separate UI state.
void RulesEditor_DetailPane(WorkspaceList *listing, RouteSubject *subject, b32 image_open, u32 matched) {
  (void)listing;
  RulesEditorState *s = &rules_editor;
  f32 fs = UI_TopFontSize();
  // Also covers an empty table, where selected and rule_count are both 0.
  if (s->selected >= s->rule_count) {
    RulesEditor_Text(Str8Lit("Add a rule to start."), Str8Lit("oar_detail_empty"), Str8Lit("weak"));
    return;
  }
  u32 index = s->selected;
  RulesEditorRule *r = &s->rules[index];
  TempArena scratch = ScratchBegin(0, 0);
  Arena *arena = scratch.arena;

  // Verdict data: the first failing condition, or all matching.
  b32 tested = image_open && subject && r->enabled && r->condition_count > 0;
  // condition_count stands for no failure. With three conditions of which the second and third
  // fail, the loop stops with first_fail at 1, and the verdict names that one.
  u32 first_fail = r->condition_count;
  if (tested) {
    for (u32 c = 0; c < r->condition_count && first_fail == r->condition_count; c += 1) {
      if (!RulesEditor_ConditionMatches(&r->conditions[c], subject)) first_fail = c;
    }
  }

  UI_Signal signal = {};
  RulesEditor_RowBegin(PushStr8F(arena, "##oar_en_row_%u", index), fs);
  UI_Checkbox(&signal, r->enabled, 0, PushStr8F(arena, "Enabled##oar_en_%u", index));
  UI_TooltipOnHover(signal, Str8Lit("Enable this rule"), 0);
  if (UI_SignalClicked(&signal)) r->enabled = !r->enabled;
  UI_PopParent();
  RulesEditor_Space(0.25f * fs);

  RulesEditor_RowBegin(PushStr8F(arena, "##oar_name_row_%u", index), fs);
  signal = RulesEditor_Field(r->name, &r->name_size, PushStr8F(arena, "##oar_name_%u", index), 17 * fs);
  UI_TooltipOnHover(signal, Str8Lit("Rule name"), 0);
  UI_PopParent();
  RulesEditor_Space(0.25f * fs);

  RulesEditor_RowBegin(PushStr8F(arena, "##oar_ws_row_%u", index), fs);
  RulesEditor_Text(Str8Lit("Workflow"), PushStr8F(arena, "oar_ws_label_%u", index), Str8{});
  Str8 ws = RulesEditor_Str(r->workspace, r->workspace_size);
  UI_Button(&signal, 0, PushStr8F(arena, "%S##oar_ws_%u", ws.size ? ws : Str8Lit("Choose workspace"), index));
  UI_TooltipOnHover(signal, Str8Lit("Workspace this rule opens"), 0);
  if (UI_SignalClicked(&signal)) {
    // Records what the menu is for: 1 means a rule's workspace, 0 a condition's kind.
    // RulesEditor_Pickers reads it when an entry is clicked, possibly many frames later. The
    // offset of two font sizes equals the row height, so the menu opens below the button.
    s->menu_target = 1;
    s->menu_rule = index;
    UI_CtxMenuOpen(s->workspace_menu_key, signal.box ? signal.box->key : 0, Vec2F32{0, 2 * fs});
  }
  UI_PopParent();
  RulesEditor_Space(0.25f * fs);

  // The order of the cases matters. The last one is reached only by an enabled rule that did not
  // win although no condition failed, which means a rule above it matched first.
  if (image_open) {
    Str8 verdict;
    if (r->enabled && index == matched) {
      verdict = Str8Lit("Matches this image.");
    } else if (!r->enabled) {
      verdict = Str8Lit("This rule is off.");
    } else if (first_fail < r->condition_count) {
      verdict = PushStr8F(arena, "Does not match - %S.", RulesEditor_MismatchReason(r->conditions[first_fail].kind));
    } else {
      verdict = Str8Lit("Would match, but an earlier rule wins.");
    }
    RulesEditor_Text(verdict, Str8Lit("oar_verdict"), Str8{});
    RulesEditor_Space(0.25f * fs);
  }

  for (u32 c = 0; c < r->condition_count; c += 1) {
    RulesEditorCondition *cond = &r->conditions[c];
    RulesEditor_RowBegin(PushStr8F(arena, "##oar_cond_row_%u_%u", index, c), fs);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 4 * fs, 1});
    RulesEditor_Text(c == 0 ? Str8Lit("If") : Str8Lit("and"), PushStr8F(arena, "oar_if_%u_%u", index, c), Str8{});
    UI_Button(&signal, 0, PushStr8F(arena, "%S##oar_kind_%u_%u", RulesEditor_KindLabel(cond->kind), index, c));
    if (UI_SignalClicked(&signal)) {
      s->menu_target = 0;
      s->menu_rule = index;
      s->menu_condition = c;
      UI_CtxMenuOpen(s->kind_menu_key, signal.box ? signal.box->key : 0, Vec2F32{0, 2 * fs});
    }
    signal = RulesEditor_Field(cond->text, &cond->text_size, PushStr8F(arena, "##oar_params_%u_%u", index, c), 12 * fs);
    Str8 hint = RulesEditor_KindHint(cond->kind);
    if (hint.size) UI_TooltipOnHover(signal, hint, 0);
    if (image_open && subject) {
      b32 ok = RulesEditor_ConditionMatches(cond, subject);
      Str8 word = ok ? RulesEditor_MatchWord(cond->kind) : RulesEditor_MismatchReason(cond->kind);
      RulesEditor_Text(word, PushStr8F(arena, "oar_status_%u_%u", index, c), ok ? Str8{} : Str8Lit("weak"));
    }
    if (r->condition_count >= 2) {
      UI_Button(&signal, 0, PushStr8F(arena, "Remove##oar_x_%u_%u", index, c));
      UI_TooltipOnHover(signal, Str8Lit("Remove condition"), 0);
      if (UI_SignalClicked(&signal)) {
        // Removal shifts the next condition into this slot, so going on would skip it and use a
        // stale cond. The row is closed here because the break bypasses the UI_PopParent below;
        // the remaining rows come back on the next frame.
        RulesEditor_RemoveCondition(index, c);
        UI_PopParent();
        break;
      }
    }
    UI_PopParent();
    RulesEditor_Space(0.25f * fs);
  }

  RulesEditor_RowBegin(PushStr8F(arena, "##oar_rule_buttons_%u", index), fs);
  UI_Button(&signal, 0, PushStr8F(arena, "And##oar_and_%u", index));
  UI_TooltipOnHover(signal, Str8Lit("Add another condition"), 0);
  if (UI_SignalClicked(&signal)) RulesEditor_AddCondition(index);
  UI_Button(&signal, 0, PushStr8F(arena, "Remove rule##oar_rm_%u", index));
  UI_TooltipOnHover(signal, Str8Lit("Remove this rule"), 0);
  // Comes last because r no longer refers to this rule afterwards; only the row and the scratch
  // arena are closed after it.
  if (UI_SignalClicked(&signal)) RulesEditor_RemoveRule(index);
  UI_PopParent();
  ScratchEnd(scratch);
}

// Builds whichever menu is open and applies the choice to the rule recorded when it opened. The
// page calls it after its own boxes are closed, so the menus do not become children of the
// scrolling detail view.
void RulesEditor_Pickers(WorkspaceList *listing) {
  RulesEditorState *s = &rules_editor;
  TempArena scratch = ScratchBegin(0, 0);
  if (s->kind_menu_key && UI_ContextMenu(s->kind_menu_key)) {
    u32 current = 0;
    // The recorded rule or condition may have been removed since the menu opened, so both indices
    // are checked again. A current of 0 equals none of the kinds 1 to 4, and no entry is marked.
    if (s->menu_rule < s->rule_count && s->menu_condition < s->rules[s->menu_rule].condition_count) {
      current = s->rules[s->menu_rule].conditions[s->menu_condition].kind;
    }
    for (u32 kind = 1; kind <= 4; kind += 1) {
      UI_Signal signal = {};
      UI_MenuItemHotkey(&signal, kind == current ? 10 : 0, Str8{},
                        PushStr8F(scratch.arena, "%S##oar_kindpick_%u", RulesEditor_KindLabel(kind), kind));
      if (UI_SignalClicked(&signal)) {
        // The setter checks the indices once more, so a choice for a rule that is gone changes
        // nothing and just closes the menu.
        if (s->menu_target == 0) RulesEditor_SetConditionKind(s->menu_rule, s->menu_condition, kind);
        UI_CtxMenuClose();
      }
    }
    UI_ContextMenuEnd();
  }
  if (s->workspace_menu_key && UI_ContextMenu(s->workspace_menu_key)) {
    Str8 current = s->menu_rule < s->rule_count
                       ? RulesEditor_Str(s->rules[s->menu_rule].workspace, s->rules[s->menu_rule].workspace_size)
                       : Str8{};
    // The workspaces as the menu opened with them: one whose file goes while it is open is
    // greyed in its place, one that appears waits for the next opening.
    WorkspaceList *shown = App_WorkspaceListingAtOpening(listing);
    for (WorkspaceListEntry *e = shown ? shown->first : 0; e; e = e->next) {
      UI_Signal signal = {};
      // Looks the entry up by path in the current listing. Null means the workspace is gone: its
      // entry is disabled and a click on it is ignored. Otherwise the name stored in the rule is
      // the current one, not the one from the opening.
      WorkspaceListEntry *now = App_WorkspaceListingEntry(listing, e->path);
      // The label shows the title when there is one, but the box key and the comparison with the
      // rule's workspace use the name, so two workspaces with the same title stay distinct.
      Str8 label = e->title.size ? e->title : e->name;
      UI_MenuItemHotkeyEnabled(&signal, now != 0, Str8Match(e->name, current, 0) ? 10 : 0, Str8{},
                               PushStr8F(scratch.arena, "%S##oar_wspick_%S", label, e->name));
      if (UI_SignalClicked(&signal) && now) {
        if (s->menu_target == 1) RulesEditor_SetWorkspace(s->menu_rule, now->name);
        UI_CtxMenuClose();
      }
    }
    UI_ContextMenuEnd();
  }
  ScratchEnd(scratch);
}
