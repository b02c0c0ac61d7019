// The routing-rules page over whole UI frames in the test font, with a test application state
// whose workspaces folder is a temporary folder: the table's operations, the verdicts against
// the open image, row drags, and Save, Cancel, Export and Import through a fake file dialog.
#include "tests/tw_ui/ui_frame_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/app_file_dialog_support.h"
#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/workspace/rules_table.h"
#include "apps/orlet/workspace/rules_page.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tests/test_temp_folder.h"
#include "tw_base/sectioned.h"
#include "tw_os/os_dialog.h"
#include "tw_os/os_file.h"
#include "tw_ui/widgets/ui_widgets.h"

namespace rules_page_test {
using namespace ui_test;

static AppState test_state;
static std::string AsText(Str8 s) { return std::string((const char *)s.str, s.size); }
static std::string RuleName(u32 i) {
  return std::string((const char *)rules_editor.rules[i].name, rules_editor.rules[i].name_size);
}

// The fake dialog: answers with the queued path (empty: cancelled) and records the request.
static std::string dialog_answer;
static OS_FileDialogRequest dialog_request;
static std::string dialog_title;
static std::string dialog_folder;
static u32 dialog_calls;
static OS_FileDialogResult FakeDialog(Arena *arena, const OS_FileDialogRequest *request, void *) {
  dialog_calls += 1;
  dialog_request = *request;
  dialog_title = AsText(request->title);
  dialog_folder = AsText(request->folder);
  OS_FileDialogResult result = {};
  if (dialog_answer.empty()) {
    result.status = OS_DialogStatus_Cancelled;
  } else {
    result.status = OS_DialogStatus_Chosen;
    result.path = PushStr8Copy(arena, TestStr8(dialog_answer));
  }
  return result;
}
static const OS_DialogProvider fake_provider = {"fake", FakeDialog, 0, 0};
// Menus fit themselves into the window's client area.
static Rect2F32 TestWindowClientRect(OS_Window *) { return Rect2F32{0, 0, 800, 600}; }

static std::string ReadAll(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return std::string();
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

class RulesPage : public UIFrameTest {
 protected:
  Arena *arena = 0;
  TestTempFolder folder;
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;

  void SetUp() override {
    UIFrameTest::SetUp();
    arena = ArenaAllocDefault();
    MemoryZeroStruct(&test_state);
    TestApp_AttachAreas(&test_state);
    test_state.arena = arena;
    test_state.workspaces->workspaces_folder = PushStr8Copy(arena, TestStr8(folder.Join("workspaces")));
    mkdir(folder.Join("workspaces").c_str(), 0755);
    mkdir(folder.Join("start").c_str(), 0755);
    test_state.document->start_folder = PushStr8Copy(arena, TestStr8(folder.Join("start")));
    test_state.chrome->rules_page_open = 1;
    app_state = &test_state;
    RulesEditor_ResetState();
    dialog_answer.clear();
    dialog_calls = 0;
    OS_DialogProvidersSet(&fake_provider, 1);
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = TestWindowClientRect;
  }
  void TearDown() override {
    OS_DialogProvidersSet(0, 0);
    ui_window_client_rect = saved_client_rect;
    RulesEditor_ResetState();
    app_state = 0;
    if (test_state.document->status_arena) ArenaRelease(test_state.document->status_arena);
    ArenaRelease(arena);
    UIFrameTest::TearDown();
  }
  std::string RulesPath() { return folder.Join("workspaces/rules.oar"); }

  void PageFrame() {
    Begin();
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Column(Str8Lit("###host"));
    if (test_state.chrome->rules_page_open) RulesPage_Draw();
    UI_PopParent();
    End();
  }
  UI_Box *Host(void) { return UI_BoxFromKeyLookup(UI_KeyFromString(area->key, Str8Lit("###host"))); }
  // By string anywhere in the tree (menus live outside the host), else by key with seed 0 as
  // the text fields make theirs.
  UI_Box *Find(const std::string &string) {
    UI_Box *root = ui->root;
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      if (AsText(b->string) == string) return b;
    }
    return UI_BoxFromKeyLookup(UI_KeyFromString(0, TestStr8(string)));
  }
  UI_Box *FindText(const std::string &text) {
    UI_Box *root = Host();
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      if ((b->flags & UI_BoxFlag_DrawText) && AsText(UI_BoxDisplayString(b)) == text) return b;
    }
    return &UI_NilBox;
  }
  // The display text of the box whose id (the part after "##") is this, or "" when none.
  std::string TextOf(const std::string &id) {
    UI_Box *root = Host();
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      std::string s = AsText(b->string);
      size_t at = s.find("##");
      if (at != std::string::npos && s.substr(at + 2) == id) return s.substr(0, at);
    }
    return "<none>";
  }
  static Vec2F32 Centre(UI_Box *b) { return Vec2F32{(b->rect.x0 + b->rect.x1) / 2, (b->rect.y0 + b->rect.y1) / 2}; }
  void ReleaseAt(Vec2F32 p) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Release;
    ev.key = OS_Key_LeftMouseButton;
    ev.position = p;
    Add(ev);
  }
  // A click on the box of this string: a frame with the press, one with the release.
  void Click(const std::string &string) {
    // Menus settle their place over a few frames.
    for (u32 i = 0; i < 3; i += 1) PageFrame();
    UI_Box *b = Find(string);
    ASSERT_FALSE(UI_BoxIsNil(b)) << string;
    Vec2F32 p = Centre(b);
    PressAt(p);
    fake_buttons_down[0] = 1;
    PageFrame();
    ReleaseAt(p);
    fake_buttons_down[0] = 0;
    PageFrame();
  }
  // A menu row takes its press and release in one frame, as a quick click gives them.
  void ClickMenu(const std::string &string) {
    for (u32 i = 0; i < 3; i += 1) PageFrame();
    UI_Box *b = Find(string);
    ASSERT_FALSE(UI_BoxIsNil(b)) << string;
    Vec2F32 p = Centre(b);
    PressAt(p);
    ReleaseAt(p);
    PageFrame();
    PageFrame();
  }
  void WriteRules(u32 count) {
    TempArena scratch = ScratchBegin(0, 0);
    RuleSet *set = Rules_New(scratch.arena);
    for (u32 i = 0; i < count; i += 1) {
      RoutingRule *rule = Rules_AddRule(set, PushStr8F(scratch.arena, "r%u", i), Str8Lit("default"), 1);
      Rules_AddCondition(set, rule, RuleConditionKind_Extensions, Str8Lit(".png"));
    }
    ASSERT_TRUE(Rules_SaveFile(set, TestStr8(RulesPath())));
    ScratchEnd(scratch);
  }
  void OpenImage(const char *path, RasterFormat format, f32 score = 0) {
    test_state.document->has_image = 1;
    test_state.document->image_path = Str8C(path);
    test_state.document->image_format = format;
    test_state.document->pixel_art_score = score;
  }
  // A table of rules given as (name, enabled, [(kind, text)]).
  struct RuleSpec {
    const char *name;
    u32 enabled;
    std::vector<std::pair<u32, const char *>> conditions;
  };
  void SetTable(const std::vector<RuleSpec> &rules) {
    RulesEditor_ResetState();
    rules_editor.loaded = 1;
    for (const RuleSpec &spec : rules) {
      RulesEditor_AddRule();
      RulesEditorRule *r = &rules_editor.rules[rules_editor.rule_count - 1];
      RulesEditor_SetText(r->name, &r->name_size, Str8C(spec.name));
      r->enabled = spec.enabled;
      r->condition_count = 0;
      for (auto &c : spec.conditions) {
        RulesEditor_AddCondition(rules_editor.rule_count - 1);
        RulesEditorCondition *cond = &r->conditions[r->condition_count - 1];
        cond->kind = c.first;
        RulesEditor_SetText(cond->text, &cond->text_size, Str8C(c.second));
      }
    }
    rules_editor.selected = 0;
  }
  std::string Serialized(RuleSet *set) {
    Str8 bytes = {};
    EXPECT_TRUE(Rules_Serialize(arena, set, &bytes));
    return AsText(bytes);
  }
};

// The table operations, each from its own start.
TEST_F(RulesPage, TableOperations) {
  // Empty table, Add rule: one enabled "Rule 1" on the active workspace, one empty extension
  // condition, selected.
  SetTable({});
  RulesEditor_AddRule();
  ASSERT_EQ(rules_editor.rule_count, 1u);
  EXPECT_EQ(rules_editor.rules[0].enabled, 1u);
  EXPECT_EQ(RuleName(0), "Rule 1");
  EXPECT_EQ(AsText(Str8Make(rules_editor.rules[0].workspace, rules_editor.rules[0].workspace_size)), "default");
  EXPECT_EQ(rules_editor.rules[0].condition_count, 1u);
  EXPECT_EQ(rules_editor.rules[0].conditions[0].kind, (u32)RuleConditionKind_Extensions);
  EXPECT_EQ(rules_editor.rules[0].conditions[0].text_size, 0u);
  EXPECT_EQ(rules_editor.selected, 0u);

  // 16 rules: Add rule changes nothing.
  SetTable({});
  for (u32 i = 0; i < 16; i += 1) RulesEditor_AddRule();
  rules_editor.selected = 3;
  RulesEditorState before = rules_editor;
  RulesEditor_AddRule();
  EXPECT_EQ(memcmp(&before, &rules_editor, sizeof(before)), 0);

  // Removing: selection after the removed rule moves up; a selection past the end becomes the
  // new last rule; removing the last rule of all gives selection 0.
  struct RemoveCase {
    u32 selected, removed, selection, count;
  } removes[] = {{2, 2, 1, 2}, {2, 0, 1, 2}, {1, 0, 0, 2}, {0, 2, 0, 2}, {1, 7, 1, 3}};
  for (const RemoveCase &c : removes) {
    SetTable({{"a", 1, {{1, ".a"}}}, {"b", 1, {{1, ".b"}}}, {"c", 1, {{1, ".c"}}}});
    rules_editor.selected = c.selected;
    RulesEditor_RemoveRule(c.removed);
    EXPECT_EQ(rules_editor.selected, c.selection) << c.selected << " " << c.removed;
    EXPECT_EQ(rules_editor.rule_count, c.count);
    EXPECT_EQ(rules_editor.rules[2].name_size, c.count == 3 ? 1u : 0u);
  }
  SetTable({{"a", 1, {{1, ".a"}}}});
  RulesEditor_RemoveRule(0);
  EXPECT_EQ(rules_editor.rule_count, 0u);
  EXPECT_EQ(rules_editor.selected, 0u);

  // Removing the middle of three conditions keeps the order; the freed slot is zeroed.
  SetTable({{"a", 1, {{1, ".x"}, {2, "PNG"}, {3, "*/y/*"}}}});
  RulesEditor_RemoveCondition(0, 1);
  RulesEditorRule *r = &rules_editor.rules[0];
  ASSERT_EQ(r->condition_count, 2u);
  EXPECT_EQ(r->conditions[0].kind, 1u);
  EXPECT_EQ(r->conditions[1].kind, 3u);
  EXPECT_EQ(AsText(Str8Make(r->conditions[1].text, r->conditions[1].text_size)), "*/y/*");
  RulesEditorCondition zero = {};
  EXPECT_EQ(memcmp(&r->conditions[2], &zero, sizeof(zero)), 0);

  // 8 conditions: And changes nothing.
  for (u32 i = 0; i < 10; i += 1) RulesEditor_AddCondition(0);
  EXPECT_EQ(r->condition_count, 8u);

  // Heuristic on an empty text writes "pixel_art"; with text the text stays.
  SetTable({{"a", 1, {{1, ""}, {1, ".png"}}}});
  RulesEditor_SetConditionKind(0, 0, RuleConditionKind_Label);
  RulesEditor_SetConditionKind(0, 1, RuleConditionKind_Label);
  EXPECT_EQ(AsText(Str8Make(r->conditions[0].text, r->conditions[0].text_size)), "pixel_art");
  EXPECT_EQ(AsText(Str8Make(r->conditions[1].text, r->conditions[1].text_size)), ".png");
  EXPECT_EQ(r->conditions[1].kind, 4u);
  // Out of range does nothing.
  RulesEditor_SetConditionKind(0, 5, RuleConditionKind_Format);
  RulesEditor_SetConditionKind(3, 0, RuleConditionKind_Format);
  EXPECT_EQ(r->conditions[0].kind, 4u);

  // Workspace targets: plain names only.
  RulesEditor_SetWorkspace(0, Str8Lit("pixels"));
  EXPECT_EQ(AsText(Str8Make(r->workspace, r->workspace_size)), "pixels");
  RulesEditor_SetWorkspace(0, Str8Lit("../escape"));
  EXPECT_EQ(r->workspace_size, 0u);
}

// Building the set: a cleared name is "Rule n" by position, a rule whose first kind is 0 is
// dropped, later kind-0 conditions are left out.
TEST_F(RulesPage, BuildRuleSet) {
  SetTable({{"", 1, {{1, ".png"}}}, {"zero", 1, {{0, "x"}, {1, ".jpg"}}}, {"", 0, {{2, "JPEG"}, {0, "y"}, {3, "*"}}}});
  RuleSet *set = RulesEditor_BuildRuleSet(arena);
  ASSERT_EQ(set->rule_count, 2u);
  EXPECT_EQ(AsText(set->workspace), "default");
  EXPECT_EQ(AsText(set->first_rule->name), "Rule 1");
  RoutingRule *second = set->first_rule->next;
  EXPECT_EQ(AsText(second->name), "Rule 3");
  EXPECT_EQ(second->enabled, 0u);
  ASSERT_EQ(second->condition_count, 2u);
  EXPECT_EQ(second->first_condition->kind, 2u);
  EXPECT_EQ(second->first_condition->next->kind, 3u);
}

// Typing into the name and a condition's text stops at 191 bytes, also cutting a multi-byte
// character whole.
TEST_F(RulesPage, TextLimits) {
  SetTable({{"a", 1, {{1, ""}}}});
  std::string long_text(200, 'n');
  RulesEditorRule *r = &rules_editor.rules[0];
  RulesEditor_SetText(r->name, &r->name_size, TestStr8(long_text));
  EXPECT_EQ(r->name_size, 191u);
  std::string accented = std::string(190, 'a') + "\xc3\xa9";
  RulesEditor_SetText(r->name, &r->name_size, TestStr8(accented));
  EXPECT_EQ(r->name_size, 190u);

  // Through the field: click it and type 200 bytes.
  RulesEditor_SetText(r->name, &r->name_size, Str8{});
  Click("##oar_name_0");
  Text(long_text.c_str());
  PageFrame();
  EXPECT_EQ(r->name_size, 191u);
  EXPECT_EQ(RuleName(0), std::string(191, 'n'));
  Click("##oar_params_0_0");
  Text(long_text.c_str());
  PageFrame();
  EXPECT_EQ(r->conditions[0].text_size, 191u);
}

// A file of 20 rules shows 16, and Save writes those 16, byte-equal to the table's set, and
// closes the page.
TEST_F(RulesPage, LoadAndSave) {
  WriteRules(20);
  PageFrame();
  EXPECT_EQ(rules_editor.rule_count, 16u);
  EXPECT_FALSE(UI_BoxIsNil(Find("r15##oar_row_15")));
  std::string expected = Serialized(RulesEditor_BuildRuleSet(arena));
  Click("Save##oar_save");
  EXPECT_FALSE(test_state.chrome->rules_page_open);
  EXPECT_EQ(rules_editor.loaded, 0u);
  std::string saved = ReadAll(RulesPath());
  EXPECT_EQ(saved, expected);
  RuleSet *back = Rules_Parse(arena, TestStr8(saved));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rule_count, 16u);
}

// The page's buttons through clicks: Add rule, the remove buttons shown only with two
// conditions, And, the kind menu, Remove rule and Cancel.
TEST_F(RulesPage, PageButtons) {
  WriteRules(0);
  PageFrame();
  EXPECT_EQ(rules_editor.rule_count, 0u);
  EXPECT_FALSE(UI_BoxIsNil(FindText("No rules yet.")));
  EXPECT_FALSE(UI_BoxIsNil(FindText("Add a rule to start.")));
  Click("Add rule##oar_add");
  ASSERT_EQ(rules_editor.rule_count, 1u);
  PageFrame();
  EXPECT_FALSE(UI_BoxIsNil(Find("Rule 1##oar_row_0")));
  EXPECT_TRUE(UI_BoxIsNil(Find("Remove##oar_x_0_0")));
  Click("And##oar_and_0");
  EXPECT_EQ(rules_editor.rules[0].condition_count, 2u);
  PageFrame();
  EXPECT_FALSE(UI_BoxIsNil(Find("Remove##oar_x_0_1")));

  // The kind menu: Heuristic on the empty second condition.
  Click("Extension##oar_kind_0_1");
  EXPECT_EQ(rules_editor.menu_target, 0u);
  EXPECT_EQ(rules_editor.menu_condition, 1u);
  ClickMenu("Heuristic##oar_kindpick_4");
  EXPECT_EQ(rules_editor.rules[0].conditions[1].kind, 4u);
  EXPECT_EQ(std::string((const char *)rules_editor.rules[0].conditions[1].text), "pixel_art");

  Click("Remove##oar_x_0_0");
  EXPECT_EQ(rules_editor.rules[0].condition_count, 1u);
  EXPECT_EQ(rules_editor.rules[0].conditions[0].kind, 4u);

  // The workspace menu lists the folder's workspaces.
  mkdir(folder.Join("workspaces").c_str(), 0755);
  TempArena scratch = ScratchBegin(0, 0);
  Workspace *ws = Workspace_New(scratch.arena, Str8Lit("pixels"), Str8Lit("Pixels"));
  ASSERT_TRUE(Workspace_SaveNamed(scratch.arena, test_state.workspaces->workspaces_folder, ws));
  ScratchEnd(scratch);
  Click("default##oar_ws_0");
  ClickMenu("Pixels##oar_wspick_pixels");
  EXPECT_EQ(AsText(Str8Make(rules_editor.rules[0].workspace, rules_editor.rules[0].workspace_size)), "pixels");

  Click("Remove rule##oar_rm_0");
  EXPECT_EQ(rules_editor.rule_count, 0u);

  // Cancel drops the edits and leaves rules.oar alone.
  Click("Add rule##oar_add");
  std::string before = ReadAll(RulesPath());
  Click("Cancel##oar_cancel");
  EXPECT_FALSE(test_state.chrome->rules_page_open);
  EXPECT_EQ(rules_editor.loaded, 0u);
  EXPECT_EQ(ReadAll(RulesPath()), before);
}

// Verdicts against the open image: the test line, the "(matches)" row, the detail pane's line
// and each condition's status word.
// The workspace picker keeps the rows it opened with: a workspace saved into the folder while it
// is open gets no row, and one whose file goes stays in its place greyed, taking the click aimed
// at it without picking anything. Opened again, it lists the folder as it is.
TEST_F(RulesPage, TheWorkspacePickerKeepsItsRowsWhileOpen) {
  auto save = [&](const char *name, const char *title) {
    TempArena scratch = ScratchBegin(0, 0);
    Workspace *ws = Workspace_New(scratch.arena, Str8C(name), Str8C(title));
    ASSERT_TRUE(Workspace_SaveNamed(scratch.arena, test_state.workspaces->workspaces_folder, ws));
    ScratchEnd(scratch);
  };
  auto rule_workspace = [] {
    return AsText(Str8Make(rules_editor.rules[0].workspace, rules_editor.rules[0].workspace_size));
  };
  WriteRules(0);
  save("pixels", "Pixels");
  save("shots", "Shots");
  Click("Add rule##oar_add");
  Click(TextOf("oar_ws_0") + "##oar_ws_0");
  for (u32 i = 0; i < 3; i += 1) PageFrame();
  ASSERT_TRUE(ui->ctx_menu_open);
  UI_Box *shots = Find("Shots##oar_wspick_shots");
  ASSERT_FALSE(UI_BoxIsNil(shots));
  Vec2F32 aim = Centre(shots);
  std::string before = rule_workspace();

  save("later", "Later");
  ASSERT_EQ(unlink(folder.Join("workspaces/shots.oaw").c_str()), 0);
  PageFrame();
  PageFrame();
  EXPECT_TRUE(UI_BoxIsNil(Find("Later##oar_wspick_later")));
  shots = Find("Shots##oar_wspick_shots");
  ASSERT_FALSE(UI_BoxIsNil(shots));
  EXPECT_TRUE(shots->flags & UI_BoxFlag_Disabled);
  EXPECT_FLOAT_EQ(Centre(shots).y, aim.y);
  PressAt(aim);
  ReleaseAt(aim);
  PageFrame();
  PageFrame();
  EXPECT_EQ(rule_workspace(), before);
  EXPECT_TRUE(ui->ctx_menu_open);
  ClickMenu("Pixels##oar_wspick_pixels");
  EXPECT_EQ(rule_workspace(), "pixels");
  EXPECT_FALSE(ui->ctx_menu_open);
  for (u32 i = 0; i < 30; i += 1) PageFrame();

  Click(TextOf("oar_ws_0") + "##oar_ws_0");
  for (u32 i = 0; i < 3; i += 1) PageFrame();
  EXPECT_FALSE(UI_BoxIsNil(Find("Later##oar_wspick_later")));
  EXPECT_TRUE(UI_BoxIsNil(Find("Shots##oar_wspick_shots")));
}

TEST_F(RulesPage, Verdicts) {
  std::vector<RuleSpec> table = {
      {"png off", 0, {{1, ".png"}}},
      {"jpeg", 1, {{1, ".jpg, .jpeg"}}},
      {"", 1, {{2, "PNG"}}},
      {"later", 1, {{3, "*/one.png"}}},
  };
  SetTable(table);
  PageFrame();
  EXPECT_EQ(TextOf("oar_test_line"), "Open an image to test these rules against it.");
  for (u32 i = 0; i < 4; i += 1) EXPECT_EQ(TextOf(std::string("oar_row_") + std::to_string(i)).find("(matches)"), std::string::npos);
  EXPECT_EQ(TextOf("oar_verdict"), "<none>");

  std::string png = std::string(ORLET_FIXTURES_DIR) + "/app/one.png";
  OpenImage(png.c_str(), RasterFormat_Png);
  RouteSubject subject = {};
  ASSERT_TRUE(RulesEditor_Subject(&test_state, &subject));
  // The disabled matching rule is passed over; the unnamed rule with no workspace wins.
  rules_editor.rules[2].workspace_size = 0;
  EXPECT_EQ(RulesEditor_MatchedIndex(&subject), 2u);
  PageFrame();
  EXPECT_EQ(TextOf("oar_test_line"), "Testing one.png - this rule matches.");
  EXPECT_EQ(TextOf("oar_row_2"), "Rule  (matches)");
  EXPECT_EQ(TextOf("oar_row_3"), "later");

  struct VerdictCase {
    u32 selected;
    const char *verdict;
    const char *status;
  } cases[] = {
      {0, "This rule is off.", "extension matches"},
      {1, "Does not match - extension does not match.", "extension does not match"},
      {2, "Matches this image.", "format matches"},
      {3, "Would match, but an earlier rule wins.", "path matches the glob"},
  };
  for (const VerdictCase &c : cases) {
    rules_editor.selected = c.selected;
    PageFrame();
    EXPECT_EQ(TextOf("oar_verdict"), c.verdict) << c.selected;
    EXPECT_EQ(TextOf("oar_status_" + std::to_string(c.selected) + "_0"), c.status) << c.selected;
  }

  // The JPEG: the second rule matches; the format and glob rules' words say why not.
  std::string jpg = std::string(ORLET_FIXTURES_DIR) + "/app/baseline.jpg";
  OpenImage(jpg.c_str(), RasterFormat_Jpeg);
  PageFrame();
  EXPECT_EQ(TextOf("oar_test_line"), "Testing baseline.jpg - jpeg matches.");
  rules_editor.selected = 2;
  PageFrame();
  EXPECT_EQ(TextOf("oar_verdict"), "Does not match - format does not match.");
  EXPECT_EQ(TextOf("oar_status_2_0"), "format does not match");
  rules_editor.selected = 3;
  PageFrame();
  EXPECT_EQ(TextOf("oar_status_3_0"), "path does not match the glob");

  // No rule matches.
  rules_editor.rules[1].enabled = 0;
  PageFrame();
  EXPECT_EQ(TextOf("oar_test_line"), "Testing baseline.jpg - no rule matches. The last-used workspace stays.");

  // The heuristic around the threshold.
  SetTable({{"pix", 1, {{4, "pixel_art"}}}});
  struct ScoreCase {
    f32 score;
    const char *status;
  } scores[] = {{0.549f, "heuristic does not match"}, {0.55f, "heuristic matches"}};
  for (const ScoreCase &c : scores) {
    OpenImage(png.c_str(), RasterFormat_Png, c.score);
    PageFrame();
    EXPECT_EQ(TextOf("oar_status_0_0"), c.status) << c.score;
  }
  EXPECT_EQ(AsText(RulesEditor_MismatchReason(9)), "condition does not match");
}

// Moves by the source's digits: order and selection.
TEST_F(RulesPage, MoveRule) {
  struct MoveCase {
    const char *source;
    u32 target;
    u32 selected;
    const char *order;
    u32 selection;
  } cases[] = {
      {"0", 2, 0, "bca", 2}, {"0", 2, 2, "bca", 1}, {"2", 0, 1, "cab", 2}, {"2", 0, 0, "cab", 1},
      {"1", 1, 1, "abc", 1}, {"x1", 0, 1, "abc", 1}, {"", 0, 1, "abc", 1}, {"3", 0, 1, "abc", 1},
      {"0", 3, 1, "abc", 1},
  };
  for (const MoveCase &c : cases) {
    SetTable({{"a", 1, {{1, ".a"}}}, {"b", 1, {{1, ".b"}}}, {"c", 1, {{1, ".c"}}}});
    rules_editor.selected = c.selected;
    RulesEditor_MoveRule(Str8C(c.source), c.target);
    std::string order = RuleName(0) + RuleName(1) + RuleName(2);
    EXPECT_EQ(order, c.order) << c.source << " to " << c.target;
    EXPECT_EQ(rules_editor.selected, c.selection) << c.source << " to " << c.target;
  }
}

// A row dragged with the pointer: from row 0 to below row 2 gives 1, 2, 0 with the marker under
// the pointer; a release outside the list, or a move under 8 px, changes nothing.
TEST_F(RulesPage, DragRows) {
  // Presses at from, moves to to over a few frames, records the insertion line's height, and
  // releases there.
  auto drag = [&](Vec2F32 from, Vec2F32 to, f32 *marker_y) {
    PressAt(from);
    fake_buttons_down[0] = 1;
    PageFrame();
    MoveTo(Vec2F32{from.x, from.y + (to.y > from.y ? 3.f : -3.f)});
    PageFrame();
    MoveTo(to);
    PageFrame();
    MoveTo(to);
    PageFrame();
    UI_Box *line = Find("###ui_dnd_insert");
    *marker_y = UI_BoxIsNil(line) ? -1 : (line->rect.y0 + line->rect.y1) / 2;
    ReleaseAt(to);
    fake_buttons_down[0] = 0;
    PageFrame();
    PageFrame();
  };
  SetTable({{"a", 1, {{1, ".a"}}}, {"b", 1, {{1, ".b"}}}, {"c", 1, {{1, ".c"}}}});
  rules_editor.selected = 0;
  PageFrame();
  PageFrame();
  UI_Box *row0 = Find("a##oar_row_0");
  UI_Box *row2 = Find("c##oar_row_2");
  ASSERT_FALSE(UI_BoxIsNil(row0));
  // Copies: the rows' boxes are renamed when the order changes.
  Rect2F32 r0 = row0->rect, r2 = row2->rect;
  Vec2F32 from = Centre(row0);
  Vec2F32 below = {from.x, r2.y1 - 2};
  f32 marker = 0;

  // Outside the list: nothing changes.
  drag(from, Vec2F32{from.x + 600, below.y}, &marker);
  EXPECT_EQ(RuleName(0) + RuleName(1) + RuleName(2), "abc");
  // Under 8 px: no drag.
  drag(from, Vec2F32{from.x, from.y + 5}, &marker);
  EXPECT_EQ(marker, -1);
  EXPECT_EQ(RuleName(0) + RuleName(1) + RuleName(2), "abc");
  EXPECT_EQ(rules_editor.selected, 0u);

  // Moving back over row 0's top half marks the top of row 0; the release there changes nothing.
  drag(from, Vec2F32{from.x, r0.y0 + 2}, &marker);
  EXPECT_NEAR(marker, r0.y0, 1);
  EXPECT_EQ(RuleName(0) + RuleName(1) + RuleName(2), "abc");

  drag(from, below, &marker);
  EXPECT_NEAR(marker, r2.y1, 1);
  EXPECT_EQ(RuleName(0) + RuleName(1) + RuleName(2), "bca");
  EXPECT_EQ(rules_editor.selected, 2u);
  EXPECT_FALSE(UI_DragPayloadActive(0x6f617231u));
}

// The release decides where a dragged row lands, wherever the pointer has gone by the frame that
// reads it: back over row 0 or out of the list.
TEST_F(RulesPage, ADraggedRowLandsWhereTheButtonCameUp) {
  struct Case {
    const char *what;
    f32 dx, to_row0_top;  // the pointer's place in the release's frame: beside, or on row 0's top
  } cases[] = {{"back over row 0", 0, 1}, {"out of the list", 600, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetTable({{"a", 1, {{1, ".a"}}}, {"b", 1, {{1, ".b"}}}, {"c", 1, {{1, ".c"}}}});
    rules_editor.selected = 0;
    PageFrame();
    PageFrame();
    Rect2F32 r0 = Find("a##oar_row_0")->rect, r2 = Find("c##oar_row_2")->rect;
    Vec2F32 from = {(r0.x0 + r0.x1) / 2, (r0.y0 + r0.y1) / 2};
    Vec2F32 below = {from.x, r2.y1 - 2};
    PressAt(from);
    fake_buttons_down[0] = 1;
    PageFrame();
    MoveTo(Vec2F32{from.x, from.y + 3});
    PageFrame();
    MoveTo(below);
    PageFrame();
    PageFrame();
    ASSERT_TRUE(UI_DragPayloadActive(0x6f617231u));
    ReleaseAt(below);
    fake_buttons_down[0] = 0;
    MoveTo(c.to_row0_top ? Vec2F32{from.x, r0.y0 + 2} : Vec2F32{from.x + c.dx, below.y});
    PageFrame();
    PageFrame();
    EXPECT_EQ(RuleName(0) + RuleName(1) + RuleName(2), "bca");
    EXPECT_FALSE(UI_DragPayloadActive(0x6f617231u));
  }
}

// Export: a save dialog suggesting rules.oar in the start folder; ".oar" is appended unless the
// name already ends in it; the file reads back equal.
TEST_F(RulesPage, Export) {
  SetTable({{"a", 1, {{1, ".png"}, {4, "pixel_art"}}}, {"b", 0, {{3, "*/scans/*"}}}});
  std::string expected = Serialized(RulesEditor_BuildRuleSet(arena));
  struct ExportCase {
    const char *chosen;
    const char *written;
  } cases[] = {{"rules-backup", "rules-backup.oar"}, {"x.oarx", "x.oarx.oar"}, {"Mine.OAR", "Mine.OAR"}};
  for (const ExportCase &c : cases) {
    dialog_answer = folder.Join(c.chosen);
    RulesPage_Export();
    ASSERT_TRUE(app_test::AnswerFileDialog());
    EXPECT_TRUE(dialog_request.save);
    EXPECT_EQ(dialog_title, "Export rules");
    EXPECT_EQ(dialog_folder, folder.Join("start"));
    std::string bytes = ReadAll(folder.Join(c.written));
    EXPECT_EQ(bytes, expected) << c.chosen;
    RuleSet *back = Rules_Parse(arena, TestStr8(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(Serialized(back), expected);
  }
  // Through the button, cancelled: nothing written.
  dialog_answer.clear();
  u32 calls = dialog_calls;
  Click("Export…##oar_export");
  ASSERT_TRUE(app_test::AnswerFileDialog());
  EXPECT_EQ(dialog_calls, calls + 1);
  EXPECT_EQ(test_state.document->status_message.size, 0u);
  // A folder that cannot be written says so.
  dialog_answer = folder.Join("missing/inner");
  RulesPage_Export();
  ASSERT_TRUE(app_test::AnswerFileDialog());
  EXPECT_FALSE(test_state.document->status_message.size == 0);
  EXPECT_FALSE(RulesPage_ExportTo(TestStr8(folder.Join("missing/inner"))));
}

// Import: an OAR1 file replaces rules.oar at once and reloads the table; a PNG, a truncated
// OAR1 file or a cancelled dialog change no file. Unplain targets are emptied.
TEST_F(RulesPage, Import) {
  WriteRules(2);
  PageFrame();
  std::string original = ReadAll(RulesPath());

  TempArena scratch = ScratchBegin(0, 0);
  RuleSet *set = Rules_New(scratch.arena);
  RoutingRule *rule = Rules_AddRule(set, Str8Lit("imported"), Str8Lit("pixels"), 1);
  Rules_AddCondition(set, rule, RuleConditionKind_Format, Str8Lit("PNG"));
  rule = Rules_AddRule(set, Str8Lit("bad target"), Str8Lit("../../etc/x"), 1);
  Rules_AddCondition(set, rule, RuleConditionKind_Extensions, Str8Lit(".gif"));
  Str8 good = {};
  ASSERT_TRUE(Rules_Serialize(scratch.arena, set, &good));
  ASSERT_TRUE(OS_WriteDataToFilePath(TestStr8(folder.Join("good.oar")), good));
  ASSERT_TRUE(OS_WriteDataToFilePath(TestStr8(folder.Join("short.oar")), Str8Prefix(good, good.size - 9)));
  ScratchEnd(scratch);

  struct BadCase {
    std::string path;
  } bad[] = {{std::string(ORLET_FIXTURES_DIR) + "/app/one.png"}, {folder.Join("short.oar")}, {""}};
  for (const BadCase &c : bad) {
    dialog_answer = c.path;
    RulesPage_Import();
    ASSERT_TRUE(app_test::AnswerFileDialog()) << c.path;
    if (!c.path.empty()) EXPECT_FALSE(RulesPage_ImportFrom(TestStr8(c.path))) << c.path;
    EXPECT_EQ(ReadAll(RulesPath()), original) << c.path;
    EXPECT_EQ(rules_editor.rule_count, 2u);
  }
  EXPECT_EQ(dialog_title, "Import rules");
  EXPECT_FALSE(dialog_request.save);

  dialog_answer = folder.Join("good.oar");
  Click("Import…##oar_import");
  ASSERT_TRUE(app_test::AnswerFileDialog());
  ASSERT_EQ(rules_editor.rule_count, 2u);
  EXPECT_EQ(RuleName(0), "imported");
  EXPECT_EQ(AsText(Str8Make(rules_editor.rules[0].workspace, rules_editor.rules[0].workspace_size)), "pixels");
  EXPECT_EQ(rules_editor.rules[1].workspace_size, 0u);
  EXPECT_TRUE(test_state.chrome->rules_page_open);
  RuleSet *saved = Rules_LoadFile(arena, TestStr8(RulesPath()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(AsText(saved->first_rule->name), "imported");
  EXPECT_EQ(saved->first_rule->next->workspace.size, 0u);
}

// Import keeps what the editor table holds: 16 rules of 8 conditions, fields of 191 bytes cut at
// a character. A file whose records name the same pool bytes is refused with the reason, and
// rules.oar stays as it was.
TEST_F(RulesPage, ImportKeepsWhatTheTableHolds) {
  WriteRules(2);
  PageFrame();
  std::string original = ReadAll(RulesPath());
  // 190 ASCII bytes then a 2-byte character: a cut at 191 drops the character.
  std::string long_name = std::string(190, 'n') + "\xC3\xA9" + std::string(100, 'm');
  TempArena scratch = ScratchBegin(0, 0);
  RuleSet *set = Rules_New(scratch.arena);
  std::string long_workspace(300, 'w');
  set->workspace = TestStr8(long_workspace);
  for (u32 i = 0; i < 20; i += 1) {
    RoutingRule *rule = Rules_AddRule(set, TestStr8(long_name), Str8Lit("pixels"), 1);
    for (u32 c = 0; c < 10; c += 1) Rules_AddCondition(set, rule, RuleConditionKind_PathGlob, TestStr8(long_name));
  }
  Str8 big = {};
  ASSERT_TRUE(Rules_Serialize(scratch.arena, set, &big));
  ASSERT_TRUE(OS_WriteDataToFilePath(TestStr8(folder.Join("big.oar")), big));
  ScratchEnd(scratch);
  // Two rules whose names are the same 4 KiB of the pool.
  auto put32 = [](std::string &s, u32 v) { s.append((const char *)&v, 4); };
  std::string header, rules;
  for (u32 v : {0u, 2u, 0u, 0u, 0u, 0u}) put32(header, v);
  for (u32 i = 0; i < 2; i += 1) {
    for (u32 v : {1u, 1u, 0u, 4096u, 0u, 0u, 0u, 0u}) put32(rules, v);
  }
  std::string pool(4096, 's');
  SectionedSection sections[3] = {{OarSection_Header, TestStr8(header)}, {OarSection_Strings, TestStr8(pool)},
                                  {OarSection_Rules, TestStr8(rules)}};
  ASSERT_TRUE(OS_WriteDataToFilePath(TestStr8(folder.Join("shared.oar")),
                                     SectionedFileWrite(arena, Str8Lit("OAR1"), sections, 3)));

  EXPECT_FALSE(RulesPage_ImportFrom(TestStr8(folder.Join("shared.oar"))));
  EXPECT_EQ(ReadAll(RulesPath()), original);
  EXPECT_NE(AsText(test_state.document->status_message).find("share bytes"), std::string::npos)
      << AsText(test_state.document->status_message);

  ASSERT_TRUE(RulesPage_ImportFrom(TestStr8(folder.Join("big.oar"))));
  RuleSet *saved = Rules_LoadFile(arena, TestStr8(RulesPath()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->rule_count, 16u);
  EXPECT_EQ(saved->workspace.size, 191u);
  for (RoutingRule *rule = saved->first_rule; rule; rule = rule->next) {
    EXPECT_EQ(AsText(rule->name), std::string(190, 'n'));
    ASSERT_EQ(rule->condition_count, 8u);
    for (RuleCondition *c = rule->first_condition; c; c = c->next) EXPECT_EQ(AsText(c->text), std::string(190, 'n'));
  }
  ASSERT_EQ(rules_editor.rule_count, 16u);
  EXPECT_EQ(RuleName(15), std::string(190, 'n'));
  EXPECT_EQ(rules_editor.rules[15].condition_count, 8u);
}

// An import says how many rules it kept of how many the file holds, and that the table holds
// 16; it replaces the saved rules at once, so Cancel afterwards leaves the imported ones.
TEST_F(RulesPage, ImportSaysWhatItKept) {
  struct Case {
    u32 in_file, kept;
    const char *message;
  } cases[] = {
      {1, 1, "Imported 1 routing rule; they replace the saved rules"},
      {16, 16, "Imported 16 routing rules; they replace the saved rules"},
      {17, 16, "Imported 16 of 17 routing rules (the table holds 16); they replace the saved rules"},
      {100, 16, "Imported 16 of 100 routing rules (the table holds 16); they replace the saved rules"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in_file);
    WriteRules(2);
    RulesEditor_ResetState();
    test_state.chrome->rules_page_open = 1;
    PageFrame();
    TempArena scratch = ScratchBegin(0, 0);
    RuleSet *set = Rules_New(scratch.arena);
    for (u32 i = 0; i < c.in_file; i += 1) {
      RoutingRule *rule = Rules_AddRule(set, PushStr8F(scratch.arena, "in%u", i), Str8Lit("pixels"), 1);
      Rules_AddCondition(set, rule, RuleConditionKind_Format, Str8Lit("PNG"));
    }
    Str8 bytes = {};
    ASSERT_TRUE(Rules_Serialize(scratch.arena, set, &bytes));
    ASSERT_TRUE(OS_WriteDataToFilePath(TestStr8(folder.Join("many.oar")), bytes));
    ScratchEnd(scratch);

    dialog_answer = folder.Join("many.oar");
    Click("Import…##oar_import");
    ASSERT_TRUE(app_test::AnswerFileDialog());
    EXPECT_EQ(AsText(test_state.document->status_message), c.message);
    EXPECT_EQ(rules_editor.rule_count, c.kept);
    EXPECT_EQ(RuleName(0), "in0");
    Click("Cancel##oar_cancel");
    EXPECT_FALSE(test_state.chrome->rules_page_open);
    RuleSet *saved = Rules_LoadFile(arena, TestStr8(RulesPath()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->rule_count, c.kept);
    EXPECT_EQ(AsText(saved->first_rule->name), "in0");
  }
}

// "Add rule" on a full table says the table holds 16 rules; below that it adds without a word.
TEST_F(RulesPage, AddRuleOnAFullTableSaysSo) {
  struct Case {
    u32 before, after;
    const char *message;
  } cases[] = {{15, 16, ""}, {16, 16, "Rule not added: the table holds 16 rules"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before);
    SetTable({});
    for (u32 i = 0; i < c.before; i += 1) RulesEditor_AddRule();
    test_state.document->status_message = Str8{};
    Click("Add rule##oar_add");
    EXPECT_EQ(rules_editor.rule_count, c.after);
    EXPECT_EQ(AsText(test_state.document->status_message), c.message);
  }
}

// Whole-file reads of one file, counted: this stands in for the file caches' reader and
// declines, so the file is then read directly as without it.
static u32 whole_reads;
static std::string whole_reads_path;
static b32 CountWholeReads(Arena *, Str8 path, Str8 *) {
  if (AsText(path) == whole_reads_path) whole_reads += 1;
  return 0;
}

// A file past the largest rule set the reader takes is refused before a byte of it is read, and
// no import leaves its bytes anywhere: the caching whole-file read is never asked. Sizes are made
// with ftruncate, so the large files take no disk space.
TEST_F(RulesPage, ImportChecksTheFileSizeBeforeReading) {
  WriteRules(2);
  PageFrame();
  std::string original = ReadAll(RulesPath());
  TempArena scratch = ScratchBegin(0, 0);
  RuleSet *set = Rules_New(scratch.arena);
  RoutingRule *rule = Rules_AddRule(set, Str8Lit("padded"), Str8Lit("pixels"), 1);
  Rules_AddCondition(set, rule, RuleConditionKind_Format, Str8Lit("PNG"));
  Str8 bytes = {};
  ASSERT_TRUE(Rules_Serialize(scratch.arena, set, &bytes));
  // Bytes after the payload are ignored by the reader: a padded file is a valid one.
  std::string valid = AsText(bytes);
  ScratchEnd(scratch);
  App_SetStatusMessage(Str8Lit("before"));
  OS_SetWholeFileReader(CountWholeReads);

  struct Case {
    u64 size;
    b32 imported;
    const char *message;
  } cases[] = {
      {RULES_FILE_MAX_BYTES, 1, "Imported 1 routing rule; they replace the saved rules"},
      {RULES_FILE_MAX_BYTES + 1, 0, "Routing rules not imported: it is larger than 3 MiB"},
      {MB(500), 0, "Routing rules not imported: it is larger than 3 MiB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_TRUE(OS_WriteDataToFilePath(TestStr8(RulesPath()), TestStr8(original)));
    std::string path = folder.Join("padded.oar");
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(valid.data(), 1, valid.size(), f);
    ASSERT_EQ(ftruncate(fileno(f), (off_t)c.size), 0);
    fclose(f);
    whole_reads = 0;
    whole_reads_path = path;
    u64 committed = ArenaPeakCommittedReset();
    EXPECT_EQ(RulesPage_ImportFrom(TestStr8(path)), c.imported);
    EXPECT_LT(ArenaPeakCommitted() - committed, MB(16));
    EXPECT_LE(ArenaTotalCommitted(), committed + KB(256));
    EXPECT_EQ(whole_reads, 0u);
    EXPECT_EQ(AsText(test_state.document->status_message), c.message);
    if (!c.imported) EXPECT_EQ(ReadAll(RulesPath()), original);
  }
  OS_SetWholeFileReader(0);
}

// In a short window the rule list and the detail box scroll: the wheel over each view, and pages
// on its bar, bring the last row fully into view, where a click reaches it. In a tall window
// neither has a bar.
TEST_F(RulesPage, ListAndDetailScrollToTheirLastRows) {
  std::vector<RuleSpec> rules;
  static char names[16][8];
  for (u32 i = 0; i < 16; i += 1) {
    snprintf(names[i], sizeof(names[i]), "r%u", i);
    rules.push_back({names[i], 1, {{1, ".png"}}});
  }
  for (u32 c = 1; c < 8; c += 1) rules[0].conditions.push_back({2, "PNG"});
  SetTable(rules);
  auto under = [&](const char *outer, const char *string) {
    UI_Box *root = Find(outer);
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      if (AsText(b->string) == string) return b;
    }
    return &UI_NilBox;
  };

  window_size = {800, 1400};
  for (u32 i = 0; i < 3; i += 1) PageFrame();
  EXPECT_TRUE(UI_BoxIsNil(under("##oar_list", "##_scroll_bar_1")));
  EXPECT_TRUE(UI_BoxIsNil(under("##oar_detail", "##_scroll_bar_1")));

  struct Case {
    const char *outer, *view, *last;
    b32 wheel;
  } cases[] = {
      {"##oar_list", "##oar_list_view", "r15##oar_row_15", 1},
      {"##oar_list", "##oar_list_view", "r15##oar_row_15", 0},
      {"##oar_detail", "##oar_detail_view", "Remove rule##oar_rm_0", 1},
      {"##oar_detail", "##oar_detail_view", "Remove rule##oar_rm_0", 0},
  };
  window_size = {800, 260};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.last) + (c.wheel ? " wheel" : " bar"));
    UI_Box *view = Find(c.view);
    ASSERT_FALSE(UI_BoxIsNil(view));
    view->scroll_offset[1] = view->scroll_offset_target[1] = 0;
    for (u32 i = 0; i < 3; i += 1) PageFrame();
    UI_Box *last = Find(c.last);
    ASSERT_FALSE(UI_BoxIsNil(last));
    ASSERT_GT(last->rect.y1, view->rect.y1 + 20);  // cut off at the start
    UI_Box *bar = under(c.outer, "##_scroll_bar_1");
    ASSERT_FALSE(UI_BoxIsNil(bar));
    EXPECT_LE(view->rect.x1, bar->rect.x0);
    for (u32 i = 0; i < 40 && last->rect.y1 > view->rect.y1; i += 1) {
      if (c.wheel) {
        Vec2F32 at = Centre(view);
        MoveTo(at);
        UI_Event ev = {};
        ev.kind = UI_EventKind_Scroll;
        ev.position = at;
        ev.scroll = Vec2F32{0, -120};
        ev.wheel = 1;
        Add(ev);
      } else {
        UI_Box *track = under(c.outer, "##scroll_area_after_1");
        ASSERT_FALSE(UI_BoxIsNil(track));
        Vec2F32 at = {(track->rect.x0 + track->rect.x1) / 2, track->rect.y1 - 2};
        PressAt(at);
        fake_buttons_down[0] = 1;
        PageFrame();
        ReleaseAt(at);
        fake_buttons_down[0] = 0;
      }
      PageFrame();
      PageFrame();
    }
    EXPECT_LE(last->rect.y1, view->rect.y1);
    EXPECT_GE(last->rect.y0, view->rect.y0);
    EXPECT_FLOAT_EQ(view->scroll_offset[1], floorf(view->content_size[1] - (view->rect.y1 - view->rect.y0)));
  }

  // Scrolled to the end, the last rows take clicks.
  Click("Remove##oar_x_0_7");
  EXPECT_EQ(rules_editor.rules[0].condition_count, 7u);
  Click("r15##oar_row_15");
  EXPECT_EQ(rules_editor.selected, 15u);
}

// Save while rules.oar cannot be replaced: the page and its table stay, and the status says so.
TEST_F(RulesPage, FailedSaveKeepsPage) {
  SetTable({{"keep", 1, {{1, ".png"}}}});
  mkdir(RulesPath().c_str(), 0755);
  ASSERT_TRUE(OS_WriteDataToFilePath(TestStr8(RulesPath() + "/inside"), Str8Lit("x")));
  Click("Save##oar_save");
  EXPECT_TRUE(test_state.chrome->rules_page_open);
  EXPECT_EQ(rules_editor.rule_count, 1u);
  EXPECT_EQ(RuleName(0), "keep");
  EXPECT_EQ(AsText(test_state.document->status_message), "Routing rules were not saved");
}

}  // namespace rules_page_test
