// Preferences: defaults, clamps, palette and theme names written back, the session image, and
// the file left alone before loading. Each case runs start-up against a private data root.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "apps/orlet/app.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "test_temp_folder.h"
#include "tw_base/arena.h"
#include "tw_base/cfg.h"
#include "tw_os/os_time.h"

namespace {

struct PrefsRoot {
  TestTempFolder folder;
  std::string prefs_dir;
  std::string prefs_file;
  PrefsRoot() {
    setenv("TOLVAN_WORKBENCH_ROOT", folder.Path().c_str(), 1);
    prefs_dir = folder.Path() + "/local/orletapp/prefs";
    prefs_file = prefs_dir + "/orletapp.cfg";
  }
  ~PrefsRoot() { unsetenv("TOLVAN_WORKBENCH_ROOT"); }
  void WriteFile(const std::string &bytes) {
    mkdir((folder.Path() + "/local").c_str(), 0700);
    mkdir((folder.Path() + "/local/orletapp").c_str(), 0700);
    mkdir(prefs_dir.c_str(), 0700);
    FILE *file = fopen(prefs_file.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }
};

// Start-up with no arguments; the caller shuts down.
AppState *StartApp(const char *arg = nullptr) {
  Arena *arena = ArenaAllocDefault();
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("orlet"));
  if (arg) Str8ListPush(arena, &args, Str8C(arg));
  static CmdLine cmd_line;
  cmd_line = CmdLine_FromArgList(arena, &args, 0);
  App_OpenRecordReset();
  App_Init(&cmd_line, 0);
  return app_state;
}

// The saved store read back from the file.
Cfg *ReadSaved(Arena *arena, const std::string &path) {
  Cfg *cfg = PushStruct(arena, Cfg);
  cfg->arena = arena;
  EXPECT_TRUE(Cfg_Parse(cfg, TestStr8(path)));
  return cfg;
}

std::string SavedString(Cfg *cfg, const char *key) {
  CfgNode *node = Cfg_NodeFromKey(cfg, Str8C(key));
  if (!node || node->type != CfgType_Str8) return "<none>";
  return std::string((char *)node->string_value.str, node->string_value.size);
}

}  // namespace

TEST(AppPrefs, FileContentsGiveStateAndSavedValues) {
  struct Case {
    const char *name;
    const char *file;  // null: no file at all
    f32 zoom, font_size, quake_zone;
    const char *saved_palette, *saved_theme;
  };
  const Case cases[] = {
      {"no file", nullptr, 1.0f, 16.0f, 1.0f, "Nord", "Default"},
      {"zoom above", "appearance.font_zoom 3.0\n", 2.0f, 32.0f, 1.0f, "Nord", "Default"},
      {"zoom below", "appearance.font_zoom 0.1\n", 0.5f, 8.0f, 1.0f, "Nord", "Default"},
      {"quake zone", "appearance.title_quake_zone 10\n", 1.0f, 16.0f, 4.0f, "Nord", "Default"},
      {"palette id in capitals", "palette.name NORD_LIGHT\n", 1.0f, 16.0f, 1.0f, "Nord", "Default"},
      {"theme name", "theme.name X\n", 1.0f, 16.0f, 1.0f, "Nord", "Default"},
      {"garbage text", "\x01\xff\x80garbage\x7f\n\xfe", 1.0f, 16.0f, 1.0f, "Nord", "Default"},
      {"damaged binary", "1GFC\xff\xff\xff\xff\x02garbage", 1.0f, 16.0f, 1.0f, "Nord", "Default"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PrefsRoot root;
    if (c.file) root.WriteFile(c.file);
    AppState *state = StartApp();
    ASSERT_NE(state, nullptr);
    EXPECT_FLOAT_EQ(state->chrome->window_size[0], 1200);
    EXPECT_FLOAT_EQ(state->chrome->window_size[1], 800);
    EXPECT_LT(state->chrome->window_position[0], 0);
    EXPECT_LT(state->chrome->window_position[1], 0);
    EXPECT_FLOAT_EQ(state->preferences->pref.font_zoom, c.zoom);
    EXPECT_FLOAT_EQ(state->chrome->base_font_size, c.font_size);
    EXPECT_FLOAT_EQ(state->preferences->pref.title_quake_zone, c.quake_zone);
    App_Shutdown(0);
    EXPECT_EQ(app_state, nullptr);
    Arena *arena = ArenaAllocDefault();
    Cfg *saved = ReadSaved(arena, root.prefs_file);
    EXPECT_EQ(SavedString(saved, "palette.name"), c.saved_palette);
    EXPECT_EQ(SavedString(saved, "theme.name"), c.saved_theme);
    // A missing workspace.last is set to the active workspace at start-up.
    EXPECT_EQ(SavedString(saved, "workspace.last"), "default");
    ArenaRelease(arena);
  }
}

TEST(AppPrefs, PaletteSaveNameIsTheFamilyBase) {
  EXPECT_TRUE(Str8Match(App_PaletteSaveName(Str8Lit("Nord Light")), Str8Lit("Nord"), 0));
  EXPECT_TRUE(Str8Match(App_PaletteSaveName(Str8Lit("nord_light")), Str8Lit("Nord"), 0));
  EXPECT_TRUE(Str8Match(App_PaletteSaveName(Str8Lit("no such palette")), Str8Lit("Nord"), 0));
  // A second family's light variant saves as that family's dark display name.
  Str8 light = UI_PaletteTable[3].display_name;
  EXPECT_TRUE(Str8Match(App_PaletteSaveName(light), UI_PaletteTable[2].display_name, 0));
}

TEST(AppPrefs, SessionImageLeadsTheRecentListAndTheStartFolderStaysOut) {
  PrefsRoot root;
  AppState *state = StartApp();
  ASSERT_NE(state, nullptr);
  ASSERT_GT(state->document->start_folder.size, 0u);
  state->document->image_path = Str8Lit("/pictures/a.png");
  state->document->has_image = 1;
  App_SavePrefs(state);
  App_Shutdown(0);
  Arena *arena = ArenaAllocDefault();
  Cfg *saved = ReadSaved(arena, root.prefs_file);
  EXPECT_EQ(SavedString(saved, "session.image"), "/pictures/a.png");
  Str8List recent = Cfg_RecentList(arena, saved);
  ASSERT_EQ(recent.node_count, 1u);
  EXPECT_TRUE(Str8Match(recent.first->string, Str8Lit("/pictures/a.png"), 0));
  ArenaRelease(arena);
}

TEST(AppPrefs, RecordSessionImagePushesAtMostEight) {
  PrefsRoot root;
  AppState *state = StartApp();
  ASSERT_NE(state, nullptr);
  for (int i = 0; i < 10; i += 1) {
    std::string path = "/pictures/" + std::to_string(i) + ".png";
    App_RecordSessionImage(state, TestStr8(path));
  }
  App_RecordSessionImage(state, Str8Lit(""));
  App_FlushPrefs(state);
  Arena *arena = ArenaAllocDefault();
  Cfg *saved = ReadSaved(arena, root.prefs_file);
  EXPECT_EQ(SavedString(saved, "session.image"), "/pictures/9.png");
  Str8List recent = Cfg_RecentList(arena, saved);
  EXPECT_EQ(recent.node_count, 8u);
  EXPECT_TRUE(Str8Match(recent.first->string, Str8Lit("/pictures/9.png"), 0));
  ArenaRelease(arena);
  App_Shutdown(0);
}

TEST(AppPrefs, SavingBeforeLoadingWritesNothing) {
  PrefsRoot root;
  Arena *arena = ArenaAllocDefault();
  AppState *state = PushStruct(arena, AppState);
  App_StateAttachAreas(state, arena);
  state->arena = arena;
  App_SavePrefs(state);
  App_SavePrefs(nullptr);
  App_LoadPrefs(nullptr);
  struct stat info;
  EXPECT_NE(stat(root.prefs_file.c_str(), &info), 0);
  ArenaRelease(arena);
}

// Bytes that were dropped or pasted have a made-up name, not a path: reopening it at the next
// start can only fail. Neither the open nor a save records one, and a start whose file still
// holds one (an older build wrote them) opens the first real path of the recent list instead.
TEST(AppPrefs, NamesOfDroppedOrPastedBytesAreNeverRecorded) {
  PrefsRoot root;
  AppState *state = StartApp();
  ASSERT_NE(state, nullptr);
  App_RecordSessionImage(state, Str8Lit("/pictures/real.png"));
  const char *names[] = {APP_DROPPED_IMAGE_NAME, APP_CLIPBOARD_IMAGE_NAME, "<dropped-image>.png", "pasted.png"};
  for (const char *name : names) {
    App_RecordSessionImage(state, Str8C(name));
    state->document->image_path = Str8C(name);
    state->document->has_image = 1;
    App_SavePrefs(state);
  }
  EXPECT_EQ(SavedString(state->preferences->prefs, "session.image"), "/pictures/real.png");
  App_Shutdown(0);
  Arena *arena = ArenaAllocDefault();
  Cfg *saved = ReadSaved(arena, root.prefs_file);
  EXPECT_EQ(SavedString(saved, "session.image"), "/pictures/real.png");
  Str8List recent = Cfg_RecentList(arena, saved);
  ASSERT_EQ(recent.node_count, 1u);
  EXPECT_TRUE(Str8Match(recent.first->string, Str8Lit("/pictures/real.png"), 0));
  ArenaRelease(arena);

  root.WriteFile("session.image <clipboard-image>\nrecent.0 <dropped-image>\nrecent.1 /pictures/old.png\n");
  App_OpenRecordReset();
  ASSERT_NE(StartApp(), nullptr);
  AppOpenRecord *record = App_OpenRecordGet();
  ASSERT_EQ(record->open_count, 1u);
  EXPECT_TRUE(Str8Match(record->paths[0], Str8Lit("/pictures/old.png"), 0));
  App_Shutdown(0);
}

// Opens in quick succession are written together: the first at once, the rest after the gap as
// one write of the newest store, and the hook at the end of the run waits for it.
TEST(AppPrefs, SavesInQuickSuccessionAreWrittenTogether) {
  PrefsRoot root;
  AppState *state = StartApp();
  ASSERT_NE(state, nullptr);
  App_FlushPrefs(state);
  u64 writes_before = App_PrefsWriteCount(state);
  u64 t0 = OS_NowMicroseconds();
  for (int i = 0; i < 50; i += 1) {
    std::string path = "/pictures/" + std::to_string(i) + ".png";
    App_RecordSessionImage(state, TestStr8(path));
  }
  u64 asked_us = OS_NowMicroseconds() - t0;
  App_ShutdownHook(0);
  // At most one write per gap passed while the saves were asked for, and the one at the end.
  u64 writes = App_PrefsWriteCount(state) - writes_before;
  EXPECT_GE(writes, 1u);
  EXPECT_LE(writes, 2 + asked_us / APP_PREFS_SAVE_GAP_US);
  Arena *arena = ArenaAllocDefault();
  Cfg *saved = ReadSaved(arena, root.prefs_file);
  EXPECT_EQ(SavedString(saved, "session.image"), "/pictures/49.png");
  EXPECT_EQ(Cfg_RecentList(arena, saved).node_count, 8u);
  ArenaRelease(arena);
  App_Shutdown(0);
}
