// On a display (Xvfb in the test script): the application frame draws the routing-rules page in
// place of the workspace while the page flag is set, and the page's Save leaves a rules.oar that
// routes the next opened PNG.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "app_test_support.h"
#include "apps/orlet/app.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/workspace/rules_table.h"
#include "apps/orlet/workspace/rules_page.h"
#include "apps/orlet/workspace/model/rules.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "test_temp_folder.h"
#include "tw_base/arena.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_file.h"
#include "tw_ui/ui_internal.h"

namespace {

bool AppRulesPageHasBox(const char *string) {
  UI_State *ui = UI_StateGet();
  if (!ui) return false;
  for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
    if (b->string.size == strlen(string) && memcmp(b->string.str, string, b->string.size) == 0) return true;
  }
  return false;
}

TEST(AppRulesPageRun, PageReplacesTheContentAndSaveWritesTheTable) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  TestTempFolder root;
  setenv("TOLVAN_WORKBENCH_ROOT", root.Path().c_str(), 1);
  OS_WM_Init();
  if (!OS_WM_Available()) {
    OS_WM_Shutdown();
    unsetenv("TOLVAN_WORKBENCH_ROOT");
    GTEST_SKIP() << "the X display cannot be reached";
  }
  GPU_Init();
  FNT_Init();
  Arena *arena = ArenaAllocDefault();
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("orlet"));
  Str8ListPush(arena, &args, Str8Lit("--clean"));
  CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);
  App_OpenRecordReset();
  App_Init(&cmd_line, 0);
  ASSERT_NE(app_state, nullptr);
  RulesEditor_ResetState();

  FNT_BeginFrame();
  EXPECT_EQ(App_Frame(), 0u);
  EXPECT_FALSE(AppRulesPageHasBox("##oar_page"));
  app_state->chrome->rules_page_open = 1;
  app_lifecycle.run_loop.frame_requested = 1;
  FNT_BeginFrame();
  EXPECT_EQ(App_Frame(), 0u);
  EXPECT_TRUE(AppRulesPageHasBox("##oar_page"));
  EXPECT_TRUE(AppRulesPageHasBox("Save##oar_save"));
  // The first start's two disabled examples are in the table.
  EXPECT_EQ(rules_editor.loaded, 1u);
  EXPECT_EQ(rules_editor.rule_count, 2u);

  RulesEditor_AddRule();
  RulesEditor_SetWorkspace(2, Str8Lit("pixels"));
  RulesEditorRule *r = &rules_editor.rules[2];
  RulesEditor_SetText(r->conditions[0].text, &r->conditions[0].text_size, Str8Lit(".png"));
  Str8 expected = {};
  ASSERT_TRUE(Rules_Serialize(arena, RulesEditor_BuildRuleSet(arena), &expected));
  EXPECT_TRUE(RulesPage_Save());
  EXPECT_FALSE(app_state->chrome->rules_page_open);
  Str8 path = PushStr8F(arena, "%S/rules.oar", app_state->workspaces->workspaces_folder);
  Str8 saved = OS_DataFromFilePath(arena, path);
  EXPECT_TRUE(Str8Match(saved, expected, 0));
  RuleSet *set = Rules_Parse(arena, saved);
  ASSERT_NE(set, nullptr);
  RouteSubject subject = {Str8Lit("/pictures/x.png"), RasterFormat_Png, Str8{}};
  RoutingRule *chosen = 0;
  for (RoutingRule *rule = set->first_rule; rule && !chosen; rule = rule->next) {
    if (rule->workspace.size && Rules_RuleMatches(rule, &subject)) chosen = rule;
  }
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(TestStdString(chosen->workspace), "pixels");

  app_lifecycle.run_loop.frame_requested = 1;
  FNT_BeginFrame();
  EXPECT_EQ(App_Frame(), 0u);
  EXPECT_FALSE(AppRulesPageHasBox("##oar_page"));

  App_Shutdown(0);
  FNT_Shutdown();
  GPU_Shutdown();
  OS_WM_Shutdown();
  ArenaRelease(arena);
  unsetenv("TOLVAN_WORKBENCH_ROOT");
  app_lifecycle = AppLifecycle{};
}

}  // namespace
