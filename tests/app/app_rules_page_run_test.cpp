// On a display (Xvfb in the test script): the application frame draws the routing-rules page in
// place of the workspace while the page flag is set, and the page's Save leaves a rules.oar that
// routes the next opened PNG.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "app_test_support.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/app.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/workspace/rules_table.h"
#include "apps/orlet/workspace/rules_page.h"
#include "apps/orlet/workspace/model/rules.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "test_temp_folder.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/arena.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_file.h"
#include "tw_ui/ui_state.h"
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

// The artifact cache the image's open goes through, ended after the application that pins its
// entries.
struct AppRulesPageCache {
  AppRulesPageCache() { AC_Init(); }
  ~AppRulesPageCache() { AC_Shutdown(); }
};

// The text the status bar posted under the category in this frame or the last; "" for none.
std::string AppRulesPagePosted(const char *category) {
  UI_State *ui = UI_StateGet();
  u64 key = UI_KeyFromString(0, Str8C(category));
  for (u64 i = 0; ui && i < ui->app_message_count; i += 1) {
    UI_AppMessage *m = &ui->app_messages[i];
    if (m->category == key && m->live) return std::string((char *)m->text, m->length);
  }
  return "";
}

// A rules.oar that is no rules file at all is kept aside and the example rules take its place:
// the status bar says so also after the image opened at start-up (whose open clears the status
// message), until the Routing page, which says it in full, has been shown.
TEST(AppRulesPageRun, ARulesFileReplacedAtStartIsSaidInTheStatusBarAndOnThePage) {
  std::string image = std::string(ORLET_FIXTURES_DIR) + "/app/picture_64x48.png";
  struct Case {
    const char *what;
    std::vector<const char *> args;
  } cases[] = {
      {"with an image", {"--clean", image.c_str()}},
      {"without an image", {"--clean"}},
  };
  const std::string garbage = "plain garbage, no header";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AppRulesPageCache cache;
    app_test::AppUnderTest app(c.args, true, "", garbage);
    if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    bool opens = c.args.size() > 1;
    ASSERT_TRUE(app.FramesUntilSettled([&] { return !opens || (app_state->document->has_image && !App_IsBusy()); }));
    std::string folder = TestStdString(app_state->workspaces->workspaces_folder);
    EXPECT_EQ(TestReadFile(folder + "/rules.unread.oar"), garbage);
    EXPECT_EQ(AppRulesPagePosted("###oa_status_rules"),
              "The rules file that could not be read was kept as rules.unread.oar; the example rules took its place");

    RulesEditor_ResetState();
    app_state->chrome->rules_page_open = 1;
    const char *said =
        "The saved rules (rules.oar) were not a routing-rules file. They were kept as rules.unread.oar; the example "
        "rules took their place.##oar_kept";
    ASSERT_TRUE(app.FramesUntil([&] { return AppRulesPageHasBox(said); }));
    EXPECT_TRUE(app.FramesUntil([] { return AppRulesPagePosted("###oa_status_rules").empty(); }))
        << "the status bar still says it once the page did";
    EXPECT_EQ(rules_editor.rule_count, 2u) << "the example rules";
    EXPECT_FALSE(rules_editor.file_unread);

    // A save of the table writes the user's rules: the page has nothing more to say.
    ASSERT_TRUE(RulesPage_Save());
    app_state->chrome->rules_page_open = 1;
    ASSERT_TRUE(app.FramesUntil([] { return AppRulesPageHasBox("##oar_page"); }));
    EXPECT_FALSE(AppRulesPageHasBox(said));
    app_state->chrome->rules_page_open = 0;
    RulesEditor_ResetState();
  }
}

// Writes past one byte fail while it lives, as on a full disk ("File too large").
struct AppRulesPageFullDisk {
  rlimit before = {};
  void (*signal_before)(int) = 0;
  AppRulesPageFullDisk() {
    getrlimit(RLIMIT_FSIZE, &before);
    signal_before = signal(SIGXFSZ, SIG_IGN);
    rlimit tight = before;
    tight.rlim_cur = 1;
    setrlimit(RLIMIT_FSIZE, &tight);
  }
  ~AppRulesPageFullDisk() {
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, signal_before);
  }
};

// A rules.oar that is no rules file is kept aside, and the example rules cannot be written in its
// place: the status bar and the Routing page say so, with the system's reason. Once the disk has
// room again, the page's next load writes them, and it says they took its place.
TEST(AppRulesPageRun, ExampleRulesThatCouldNotBeWrittenAreSaid) {
  const std::string garbage = "plain garbage, no header";
  AppRulesPageCache cache;
  app_test::AppUnderTest app({"--clean"}, true, "", garbage);
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  ASSERT_TRUE(app.FramesUntilSettled());
  std::string folder = TestStdString(app_state->workspaces->workspaces_folder);
  ASSERT_TRUE(TestWriteFile(folder + "/rules.oar", garbage));
  const char *said =
      "The saved rules (rules.oar) were not a routing-rules file. They were kept as rules.unread-2.oar; the example "
      "rules could not be written (File too large).##oar_kept";
  {
    AppRulesPageFullDisk full;
    App_EnsureRulesFile(app_state);
    EXPECT_FALSE(TestPathExists(folder + "/rules.oar"));
    EXPECT_TRUE(app.FramesUntil([] {
      return AppRulesPagePosted("###oa_status_rules") ==
             "The rules file that could not be read was kept as rules.unread-2.oar; the example rules could not be "
             "written (File too large)";
    })) << AppRulesPagePosted("###oa_status_rules");
    RulesEditor_ResetState();
    app_state->chrome->rules_page_open = 1;
    EXPECT_TRUE(app.FramesUntil([&] { return AppRulesPageHasBox(said); }));
    EXPECT_EQ(rules_editor.rule_count, 0u);
  }
  EXPECT_EQ(TestReadFile(folder + "/rules.unread-2.oar"), garbage);

  RulesEditor_ResetState();
  ASSERT_TRUE(app.FramesUntil([] { return AppRulesPageHasBox("##oar_page") && rules_editor.loaded; }));
  EXPECT_TRUE(app.FramesUntil([] {
    return AppRulesPageHasBox(
        "The saved rules (rules.oar) were not a routing-rules file. They were kept as rules.unread-2.oar; the example "
        "rules took their place.##oar_kept");
  }));
  EXPECT_FALSE(AppRulesPageHasBox(said));
  EXPECT_EQ(rules_editor.rule_count, 2u) << "the example rules";
  app_state->chrome->rules_page_open = 0;
  RulesEditor_ResetState();
}

}  // namespace
