// Session snapshot: a reload's shutdown writes the blob and the file, the reloaded start takes
// image and view back; an ordinary start takes window geometry and start folder only; short,
// foreign or damaged records and blobs are ignored.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "apps/orlet/app.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/document/snapshot.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "test_temp_folder.h"
#include "tw_base/arena.h"
#include "tw_base/hot_reload.h"
#include "tw_ui/widgets/ui_rulers.h"

namespace {

// Each test points the data root at a fresh temporary folder, puts a session record in the file
// under it, in the host's in-process blob, or in both, and checks what the next start takes back.
// Start(0) is an ordinary start and Start(1) a reloaded one; App_Shutdown(1) leaves the record
// behind for the latter. The blob, the pending restore and the open record are process-wide, so
// SnapshotRoot clears the first two and Start the third. A SnapshotRoot has to exist before the
// first Start and outlive the last App_Shutdown, since its destructor unsets the root.
struct SnapshotRoot {
  TestTempFolder folder;
  std::string file;
  SnapshotRoot() {
    setenv("TOLVAN_WORKBENCH_ROOT", folder.Path().c_str(), 1);
    file = folder.Path() + "/local/orletapp/hot_reload/oa_snapshot.bin";
    // The blob outlives a single test, and a reloaded start prefers it to the file, so a leftover
    // would hide the record a test writes.
    OS_HotReload_HostSessionBlobReset();
    app_session_restore = SessionRestore{};
  }
  ~SnapshotRoot() {
    // A destructor's body runs before its members go, so the variable is unset while the folder
    // object is still alive.
    OS_HotReload_HostSessionBlobReset();
    unsetenv("TOLVAN_WORKBENCH_ROOT");
  }
  // A smaller size cuts the record short in the file. It must not exceed the size of the struct,
  // or fwrite reads past it.
  void WriteRecord(const SessionSnapshot &record, u64 size = sizeof(SessionSnapshot)) {
    // mkdir makes one level per call, so parents come first. Its result is ignored; a missing
    // folder shows up at the fopen below.
    for (const char *sub : {"/local", "/local/orletapp", "/local/orletapp/hot_reload"}) {
      mkdir((folder.Path() + sub).c_str(), 0700);
    }
    FILE *out = fopen(file.c_str(), "wb");
    // A failed ASSERT returns from this helper only; the calling test records the failure and runs
    // on.
    ASSERT_NE(out, nullptr);
    fwrite(&record, 1, size, out);
    fclose(out);
  }
};

AppState *Start(b32 hot, const char *arg = nullptr) {
  // Static, as is the command line App_Init gets a pointer to, so both stay valid after this
  // function returns.
  static Arena *arena = ArenaAllocDefault();
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("orlet"));
  if (arg) Str8ListPush(arena, &args, Str8C(arg));
  static CmdLine cmd_line;
  cmd_line = CmdLine_FromArgList(arena, &args, 0);
  // Cleared before App_Init, so that open_count afterwards counts the opens of this start alone.
  App_OpenRecordReset();
  App_Init(&cmd_line, hot);
  return app_state;
}

// A record as a user's session would leave it.
SessionSnapshot MakeRecord(f32 width, f32 height, const char *image, const char *folder) {
  SessionSnapshot record = {};
  record.magic = SESSION_SNAPSHOT_MAGIC;
  record.version = 1;
  record.view.zoom = 3.5f;
  record.view.pan[0] = 12;
  record.image_width = 640;
  record.image_height = 480;
  record.channels = 4;
  record.file_size = 12345;
  record.has_image = 1;
  record.window_size[0] = width;
  record.window_size[1] = height;
  record.window_position[0] = 30;
  record.window_position[1] = 40;
  // Differs from the 16 the tests expect, so a start that kept the stored size would be noticed.
  record.base_font_size = 20;
  // Paths are stored as a byte count and bytes without a terminator. Nothing here checks the
  // length, so both strings must fit the record's arrays.
  record.image_path_size = strlen(image);
  memcpy(record.image_path, image, strlen(image));
  record.start_folder_size = strlen(folder);
  memcpy(record.start_folder, folder, strlen(folder));
  return record;
}

std::string S(Str8 s) { return std::string((char *)s.str, s.size); }

}  // namespace

TEST(AppSnapshot, ReloadWritesBlobAndFileAndTakesImageAndViewBack) {
  SnapshotRoot root;
  AppState *state = Start(0, "--clean");
  ASSERT_NE(state, nullptr);
  // These values differ from what a start without a record gives (1200 by 800, position -1, zoom
  // 0), so finding them again proves they were restored.
  state->chrome->window_size[0] = 900;
  state->chrome->window_size[1] = 700;
  state->chrome->window_position[0] = 10;
  state->chrome->window_position[1] = 20;
  state->document->image_path = Str8Lit("/pictures/kept.png");
  state->document->start_folder = Str8Lit("/pictures");
  state->document->has_image = 1;
  state->document->image_width = 64;
  ImageView_Current()->zoom = 2.5f;
  App_Shutdown(1);

  FILE *in = fopen(root.file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  // The read asks for more than the record's size, so a file with extra bytes fails the size check
  // instead of being cut to fit.
  std::string bytes(10000, '\0');
  bytes.resize(fread(&bytes[0], 1, bytes.size(), in));
  fclose(in);
  ASSERT_EQ(bytes.size(), (size_t)SESSION_SNAPSHOT_SIZE);
  EXPECT_EQ(bytes.substr(0, 4), "1SAO");
  // The blob holds a header before the record, while the file holds the record alone.
  EXPECT_EQ(OS_HotReload_HostSessionBlobPtr()->blob_size, (u64)HOT_RELOAD_BLOB_HEADER_SIZE + SESSION_SNAPSHOT_SIZE);

  state = Start(1);
  ASSERT_NE(state, nullptr);
  EXPECT_FLOAT_EQ(state->chrome->window_size[0], 900);
  EXPECT_FLOAT_EQ(state->chrome->window_position[1], 20);
  EXPECT_EQ(S(state->document->start_folder), "/pictures");
  EXPECT_EQ(state->document->image_width, 64);
  EXPECT_FALSE(state->document->has_image);  // until the reopen installs it
  // The open record notes the request, so the picture need not exist on disk.
  ASSERT_EQ(App_OpenRecordGet()->open_count, 1u);
  EXPECT_EQ(S(App_OpenRecordGet()->paths[0]), "/pictures/kept.png");
  EXPECT_FLOAT_EQ(ImageView_Current()->zoom, 2.5f);
  EXPECT_FALSE(app_session_restore.pending_reopen);
  App_Shutdown(0);
}

// The rulers keep their memory (bands, decimals, fade tables) in the view state, which the
// snapshot stores whole: a reload gives back the same bytes.
TEST(AppSnapshot, ViewStateWithRulerMemoryComesBackByteForByte) {
  SnapshotRoot root;
  AppState *state = Start(0, "--clean");
  ASSERT_NE(state, nullptr);
  state->document->image_path = Str8Lit("/pictures/ruled.png");
  state->document->has_image = 1;
  state->document->image_width = 640;
  state->document->image_height = 480;
  ImageViewState *view = ImageView_Current();
  view->zoom = 1.5f;
  view->pan[0] = -12.25f;
  view->image_size[0] = 640;
  view->image_size[1] = 480;
  view->viewport_rect[0] = 60, view->viewport_rect[1] = 60, view->viewport_rect[2] = 900, view->viewport_rect[3] = 700;
  view->rulers_shown = 1;
  f32 left = 0, right = 0;
  UI_BitmapInspectorRulerSizes(view, FNT_KeyZero(), 16, UI_RulerUnit_Centimetres, 96, 1, 1 / 60.f, 1, &left, &right);
  UI_BitmapInspectorRulerSizes(view, FNT_KeyZero(), 16, UI_RulerUnit_Centimetres, 96, 2, 1 / 60.f, 1, &left, &right);
  Arena *arena = ArenaAllocDefault();
  // The image's place on screen at the zoom set above: 640 x 1.5 = 960 and 480 x 1.5 = 720.
  Rect2F32 image = {0, 0, 960, 720};
  // Each unit fades labels on a side of its own, centimetres on top and pixels at the bottom, so
  // two sides' tables hold data.
  for (u32 unit : {UI_RulerUnit_Centimetres, UI_RulerUnit_Pixels}) {
    UI_RulerTickSet set;
    UI_RulerTicks(&set, arena, view, 0, unit, 96, FNT_KeyZero(), 16, 60, 900, image);
    f64 values[UI_RULER_LABEL_CAP];
    f32 alphas[UI_RULER_LABEL_CAP];
    // The tick set may hold more than the two arrays do, so the count is capped at their length.
    u32 count = (u32)Min(set.count, (u64)UI_RULER_LABEL_CAP);
    for (u32 i = 0; i < count; i += 1) values[i] = set.ticks[i].value;
    UI_RulerLabelFade(view, unit == UI_RulerUnit_Pixels ? UI_RulerSide_Bottom : UI_RulerSide_Top, values, count, 3, 1 / 60.f, alphas);
  }
  ArenaRelease(arena);
  // Without these two checks the comparison below could pass on ruler memory that was never
  // filled.
  ASSERT_GT(view->side_counts[UI_RulerSide_Top], 0u);
  ASSERT_GT(view->ruler_bands[0], 0.f);
  // The snapshot stores this struct whole, so a change of its size also changes the stored record.
  ASSERT_EQ(sizeof(ImageViewState), 3296u);
  // Copied by value, because the shutdown and the next start may overwrite what the pointer refers
  // to.
  ImageViewState before = *view;
  App_Shutdown(1);

  state = Start(1);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(memcmp(ImageView_Current(), &before, sizeof(before)), 0);
  App_Shutdown(0);
}

TEST(AppSnapshot, RecordsThatAreIgnoredOrTakenInPart) {
  std::string cwd;
  {
    // The working folder is the start folder expected when the record supplies none.
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
    cwd = buffer;
  }
  struct Case {
    const char *name;
    u32 version;
    u64 size;
    const char *folder;
    bool applied;
  };
  // A wrong version or a single missing byte discards the whole record. An empty start folder
  // costs that field alone: the window is still 700 by 500, and the folder falls back to the
  // working folder.
  const Case cases[] = {
      {"version 2", 2, SESSION_SNAPSHOT_SIZE, "/pictures", false},
      {"one byte short", 1, SESSION_SNAPSHOT_SIZE - 1, "/pictures", false},
      {"start folder empty", 1, SESSION_SNAPSHOT_SIZE, "", true},
      {"whole", 1, SESSION_SNAPSHOT_SIZE, "/pictures", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case keeps what an earlier case's shutdown saved away from this start.
    SnapshotRoot root;
    SessionSnapshot record = MakeRecord(700, 500, "/pictures/old.png", c.folder);
    record.version = c.version;
    root.WriteRecord(record, c.size);
    // An ordinary start: size, place and start folder; never the image or the view.
    AppState *state = Start(0);
    ASSERT_NE(state, nullptr);
    EXPECT_FLOAT_EQ(state->chrome->window_size[0], c.applied ? 700 : 1200);
    EXPECT_FLOAT_EQ(state->chrome->window_size[1], c.applied ? 500 : 800);
    EXPECT_FLOAT_EQ(state->chrome->window_position[0], c.applied ? 30 : -1);
    EXPECT_EQ(S(state->document->start_folder), c.applied && c.folder[0] ? std::string(c.folder) : cwd);
    // The stored font size has no lasting effect: it follows the font zoom.
    EXPECT_FLOAT_EQ(state->chrome->base_font_size, 16);
    EXPECT_EQ(App_OpenRecordGet()->open_count, 0u);
    // The record holds a zoom of 3.5, so 0 shows that an ordinary start left the view alone.
    EXPECT_FLOAT_EQ(ImageView_Current()->zoom, 0);
    EXPECT_FALSE(app_session_restore.pending_reopen);
    App_Shutdown(0);
  }
}

TEST(AppSnapshot, HostBlobServesTheReloadUnlessItsPayloadOverrunsIt) {
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "payload longer than the blob" : "whole blob");
    SnapshotRoot root;
    // File and blob both hold valid records with different widths and image paths, so the result
    // tells which of them was used.
    root.WriteRecord(MakeRecord(700, 500, "/pictures/from-file.png", "/pictures"));
    SessionSnapshot blob_record = MakeRecord(500, 400, "/pictures/from-blob.png", "/pictures");
    Str8 payload = Str8{(u8 *)&blob_record, sizeof(blob_record)};
    // The hash is the key the reloaded start has to look for; the whole-blob case fails if the two
    // differ.
    OS_HotReload_HostSessionBlobCommit(0, HashXXH3_64(Str8Lit("orletapp"), 5381), &payload);
    // The committed payload length stays as it was, so it now runs one byte past the blob's end.
    // The start must then drop the blob and fall back to the file, giving a width of 700 instead
    // of 500.
    if (damaged) OS_HotReload_HostSessionBlobPtr()->blob_size -= 1;
    AppState *state = Start(1);
    ASSERT_NE(state, nullptr);
    EXPECT_FLOAT_EQ(state->chrome->window_size[0], damaged ? 700 : 500);
    ASSERT_EQ(App_OpenRecordGet()->open_count, 1u);
    EXPECT_EQ(S(App_OpenRecordGet()->paths[0]), damaged ? "/pictures/from-file.png" : "/pictures/from-blob.png");
    // Both records carry this zoom, so the view comes back whichever source served the reload.
    EXPECT_FLOAT_EQ(ImageView_Current()->zoom, 3.5f);
    App_Shutdown(0);
  }
}
