// Steady memory: idle frames and opens stepping through a folder leave the application's
// long-lived arenas where they were, so a session of any length holds the same memory; one
// image is held once: the texture samples the decoded rows on the software adapter, and the
// file's read copy goes once the cache holds its own; a decoded image leaves the cache once
// nothing shows it, and rows under the texture reach the palette once.
#include <unistd.h>

#include <string>
#include <vector>

#include "app_test_support.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/update/updater.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/run_loop.h"
#include "tw_gpu/device/vulkan/gpu_vk.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_ui/ui_inc.h"
#include "tw_wm/wm_display.h"

using app_test::AppUnderTest;

namespace {

struct ArenaUse {
  u64 committed;
  u64 used;
};

// Every block of the chain: what is committed and what pushes have taken.
ArenaUse ArenaUseOf(Arena *arena) {
  ArenaUse use = {};
  for (Arena *block = arena ? arena->current : nullptr; block; block = block->prev) {
    use.committed += block->committed;
    use.used += block->pos;
  }
  return use;
}

// The arenas that live as long as the application: its state with the preference store, and the
// UI state's keyed boxes.
struct PersistentUse {
  ArenaUse state;
  ArenaUse ui;
};

PersistentUse PersistentUseNow(void) { return PersistentUse{ArenaUseOf(app_state->arena), ArenaUseOf(UI_StateGet()->arena)}; }

// An image file of our own encoder whose pixels depend on the index, so no two files are alike.
std::string EncodedImage(RasterFormat format, u32 index, u32 w, u32 h) {
  Arena *arena = ArenaAllocDefault();
  u8 *pixels = PushArray(arena, u8, w * h * 4);
  for (u32 i = 0; i < w * h; i += 1) {
    pixels[4 * i + 0] = (u8)(index * 37 + i);
    pixels[4 * i + 1] = (u8)(index * 11);
    pixels[4 * i + 2] = (u8)(i * 3);
    pixels[4 * i + 3] = 255;
  }
  RasterImage image = {};
  Raster_SetStillImage(&image, pixels, (u64)w * h * 4, w, h, 4, format);
  RasterEncodeOptions options = {};
  RasterEncoded encoded = {};
  Raster_Encode(&encoded, arena, format, &image, &options);
  std::string bytes((const char *)encoded.data, encoded.size);
  ArenaRelease(arena);
  return bytes;
}

std::string SmallPng(u32 index, u32 w = 24, u32 h = 16) { return EncodedImage(RasterFormat_Png, index, w, h); }

// Frames until the open request is carried out; false when it is still pending after 30 s.
bool FramesUntilOpened(AppUnderTest &app) {
  u64 end = OS_NowMicroseconds() + 30000000;
  while (app_state->document->open_pending && OS_NowMicroseconds() < end) app.Frame();
  return !app_state->document->open_pending;
}

// Frames, each after the update tick the run loop would advance, until the open is done, the
// image on screen and its palette installed and its decoded rows let go; false after 60 s. The
// decode's entry is kept in *ref while the job runs.
bool FramesUntilSettled(AppUnderTest &app, AC_EntryRef *ref) {
  u64 end = OS_NowMicroseconds() + 60000000;
  while (OS_NowMicroseconds() < end) {
    UpdateTick_Advance();
    app.Frame();
    if (ref && app_state->document->decode_job && app_state->document->decode_job->ref.entry) *ref = app_state->document->decode_job->ref;
    b32 palette_done = app_state->palette->palette_source_serial && app_state->palette->palette_done_for == app_state->palette->palette_source_serial;
    if (!app_state->document->open_pending && !App_IsBusy() && app_state->document->has_image && palette_done &&
        !app_state->document->decoded_access) {
      return true;
    }
  }
  return false;
}

// The eviction scan a lane's tick runs (the test process has no lanes): the update tick moved
// on past the cache's two-tick guard first.
void EvictionScan(void) {
  UpdateTick_Advance();
  UpdateTick_Advance();
  AC_AsyncTick();
}

u32 EntryStage(AC_EntryRef ref, const std::string &key) { return AC_EntryReadRef(0, ref, TestStr8(key)).stage; }

std::vector<u8> ShownPixels(u32 w, u32 h) {
  std::vector<u8> shown((size_t)w * h * 4);
  GPU_WaitIdle();
  EXPECT_TRUE(GPU_VK_TextureReadback(app_state->document->image_texture, GPU_Rect{0, 0, (i32)w, (i32)h}, shown.data()));
  return shown;
}

std::vector<u8> DecodedPixels(const std::string &file, RasterFormat format = RasterFormat_Png) {
  Arena *arena = ArenaAllocDefault();
  RasterImage image = {};
  Raster_Decode(&image, arena, format, TestStr8(file));
  std::vector<u8> pixels;
  if (Raster_ImageIsValid(&image)) pixels.assign(image.pixels, image.pixels + (u64)image.width * image.height * 4);
  ArenaRelease(arena);
  return pixels;
}

}  // namespace

// No frame and no open pushes onto a long-lived arena: after a warm-up the used bytes do not
// move at all, so the counts here (kept small for the sanitizer build) stand for any number;
// the benchmark app_folder_step_bench runs the long session and prints what it committed.
TEST(AppSteadyMemory, IdleFramesAndFolderStepsLeaveTheLongLivedArenasFlat) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  AC_Init();
  ASSERT_TRUE(app.FramesUntilMapped());
  // The start settled: the automatic update check has answered (its attempt is stamped in the
  // preferences, on the state's arena) and no frame asks for another.
  ASSERT_TRUE(app.FramesUntilSettled([] { return !App_UpdateBusy(); }));

  PersistentUse before = PersistentUseNow();
  for (u32 i = 0; i < 200; i += 1) app.Frame();
  PersistentUse idle = PersistentUseNow();
  EXPECT_EQ(idle.state.used, before.state.used) << "idle frames pushed onto the state's arena";
  EXPECT_EQ(idle.ui.used, before.ui.used) << "idle frames pushed onto the UI state's arena";
  EXPECT_LE(idle.state.committed + idle.ui.committed, before.state.committed + before.ui.committed + MB(1));

  TestTempFolder folder;
  const u32 file_count = 20;
  for (u32 i = 0; i < file_count; i += 1) {
    char name[32];
    snprintf(name, sizeof(name), "step_%03u.png", i);
    ASSERT_TRUE(TestWriteFile(folder.Join(name), SmallPng(i)));
  }
  App_OpenPath(TestStr8(folder.Join("step_000.png")));
  ASSERT_TRUE(FramesUntilOpened(app));
  ASSERT_TRUE(app_state->document->has_image);
  // One lap first: the recent entries get their nodes, each workspace the route picks its views.
  for (u32 i = 0; i < file_count; i += 1) {
    App_NavigateFolder(1);
    ASSERT_TRUE(FramesUntilOpened(app));
  }
  PersistentUse opened = PersistentUseNow();
  for (u32 i = 0; i < 80; i += 1) {
    App_NavigateFolder(1);
    ASSERT_TRUE(FramesUntilOpened(app));
    ASSERT_TRUE(app_state->document->has_image);
  }
  PersistentUse stepped = PersistentUseNow();
  EXPECT_EQ(stepped.state.used, opened.state.used) << "opens pushed onto the state's arena";
  EXPECT_EQ(stepped.ui.used, opened.ui.used) << "opens pushed onto the UI state's arena";
  EXPECT_LE(stepped.state.committed + stepped.ui.committed, opened.state.committed + opened.ui.committed + MB(1));
  // What the opens recorded reached the file.
  App_FlushPrefs(app_state);
  Cfg saved = {app.arena(), 0, 0, 0};
  ASSERT_TRUE(Cfg_Parse(&saved, TestStr8(app.Root().Path() + "/local/orletapp/prefs/orletapp.cfg")));
  CfgNode *session = Cfg_NodeFromKey(&saved, Str8Lit("session.image"));
  ASSERT_TRUE(session && session->type == CfgType_Str8);
  EXPECT_EQ(TestStdString(session->string_value), TestStdString(app_state->document->image_path));
}

TEST(AppImageMemory, TheTextureSamplesTheDecodedRowsAndTheReadCopyGoes) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  AC_Init();
  ASSERT_TRUE(app.FramesUntilMapped());
  TestTempFolder folder;
  // 64 x 32 suits a texture over the rows on lavapipe (a pitch of 4 bytes a texel); 24 x 16 does
  // not (its rows would need padding), and is uploaded into a texture of its own.
  struct Case {
    const char *name;
    u32 w, h;
    b32 over_rows;
  } cases[] = {{"over.png", 64, 32, 1}, {"uploaded.png", 24, 16, 0}, {"again.png", 64, 32, 1}};
  u32 index = 0;
  for (Case &c : cases) {
    std::string png = SmallPng(++index, c.w, c.h);
    ASSERT_TRUE(TestWriteFile(folder.Join(c.name), png));
    u8 *previous_rows = app_state->document->image_texture_pixels;
    App_OpenPath(TestStr8(folder.Join(c.name)));
    u64 end = OS_NowMicroseconds() + 30000000;
    while (app_state->document->open_pending && OS_NowMicroseconds() < end) {
      app.Frame();
      // Once the decode is asked for, the cache's key copy stands in for the read bytes.
      if (app_state->document->decode_in_flight) {
        EXPECT_EQ(app_state->document->bytes_arena, nullptr) << c.name;
      }
    }
    ASSERT_TRUE(app_state->document->has_image) << c.name;
    ASSERT_EQ(app_state->document->image_width, (i32)c.w);
    EXPECT_EQ(app_state->document->image_texture_pixels != nullptr, c.over_rows) << c.name;
    if (previous_rows) {
      EXPECT_NE(app_state->document->image_texture_pixels, previous_rows) << c.name;
    }
    // What the texture shows is the file's pixels, either way.
    Arena *arena = ArenaAllocDefault();
    RasterImage expected = {};
    Raster_Decode(&expected, arena, RasterFormat_Png, Str8Make((u8 *)png.data(), png.size()));
    ASSERT_TRUE(Raster_ImageIsValid(&expected));
    u8 *shown = PushArray(arena, u8, (u64)c.w * c.h * 4);
    GPU_WaitIdle();
    ASSERT_TRUE(GPU_VK_TextureReadback(app_state->document->image_texture, GPU_Rect{0, 0, (i32)c.w, (i32)c.h}, shown));
    EXPECT_EQ(memcmp(shown, expected.pixels, (u64)c.w * c.h * 4), 0) << c.name;
    if (c.over_rows) {
      EXPECT_EQ(memcmp(app_state->document->image_texture_pixels, expected.pixels, (u64)c.w * c.h * 4), 0) << c.name;
    }
    ArenaRelease(arena);
  }
}

// The document gives its cache entry up at install: the entry stays while the texture samples
// its rows, and goes at the first eviction scan once another image replaces the texture, not
// after the cache's idle time. An image uploaded into a texture of its own leaves the cache once
// the palette has its copy, while it is still on screen. Opening the first file again decodes
// it again, with the same pixels.
TEST(AppImageMemory, AnImageLeavesTheCacheOnceNothingShowsItsRows) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  AC_Init();
  ASSERT_TRUE(app.FramesUntilMapped());
  TestTempFolder folder;
  struct Case {
    const char *name;
    u32 index, w, h;
    b32 over_rows;
    b32 kept;  // its entry is still in the cache once the open has settled
    int gone_before;  // the case whose entry has gone by then, or -1
  } cases[] = {
      {"first.png", 1, 64, 32, 1, 1, -1},
      {"second.png", 2, 64, 32, 1, 1, 0},
      {"uploaded.png", 3, 24, 16, 0, 0, 1},
      {"first.png", 1, 64, 32, 1, 1, -1},
  };
  AC_EntryRef refs[4] = {};
  std::string files[4];
  for (u32 i = 0; i < 4; i += 1) {
    const Case &c = cases[i];
    files[i] = SmallPng(c.index + 40, c.w, c.h);
    ASSERT_TRUE(TestWriteFile(folder.Join(c.name), files[i]));
    App_OpenPath(TestStr8(folder.Join(c.name)));
    ASSERT_TRUE(FramesUntilSettled(app, &refs[i])) << c.name;
    ASSERT_NE(refs[i].entry, nullptr) << c.name;
    EvictionScan();
    ASSERT_TRUE(app_state->document->has_image) << c.name;
    ASSERT_EQ(app_state->document->image_width, (i32)c.w) << c.name;
    EXPECT_EQ(app_state->document->image_texture_pixels != nullptr, c.over_rows) << c.name;
    EXPECT_EQ(EntryStage(refs[i], files[i]) == AC_EntryStage_Done, c.kept) << c.name;
    if (c.gone_before >= 0) {
      EXPECT_EQ(EntryStage(refs[c.gone_before], files[c.gone_before]), (u32)AC_EntryStage_Gone)
          << c.name << ": " << cases[c.gone_before].name << " is no longer shown";
    }
    EXPECT_EQ(ShownPixels(c.w, c.h), DecodedPixels(files[i])) << c.name;
  }
}

// On a texture over the decoded rows there is nothing to copy, so rows are not paced over frames
// as uploads are: rows are shown as soon as the decode has them, and the palette is handed the
// finished pixels once instead of once per paced step. A sequential JPEG brings most of its rows
// in one step, more than one upload step's worth.
TEST(AppImageMemory, RowsUnderTheTextureAreShownAtOnceAndReachThePaletteOnce) {
  wm_display::DisplayLock display_lock;
  AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  AC_Init();
  ASSERT_TRUE(app.FramesUntilMapped());
  TestTempFolder folder;
  const u32 w = 2048, h = 1536;
  static_assert((u64)w * h * 4 > APP_UPLOAD_CAP_BYTES, "the rows must exceed one upload step");
  std::string jpeg = EncodedImage(RasterFormat_Jpeg, 7, w, h);
  ASSERT_TRUE(TestWriteFile(folder.Join("large.jpg"), jpeg));
  App_OpenPath(TestStr8(folder.Join("large.jpg")));
  u32 installs = 0, frames_behind = 0, frames_with_rows = 0;
  u64 last_done = app_state->palette->palette_done_for;
  auto count_installs = [&] {
    if (app_state->palette->palette_done_for != last_done && app_state->palette->palette_done_for != 0) installs += 1;
    last_done = app_state->palette->palette_done_for;
  };
  u64 end = OS_NowMicroseconds() + 60000000;
  while (OS_NowMicroseconds() < end) {
    app.Frame();
    ImageDecodeJob *job = app_state->document->decode_job;
    if (job && app_state->document->image_texture_pixels && job->view.rows_ready > 0) {
      frames_with_rows += 1;
      if (app_state->document->rows_uploaded < (i32)Min(job->view.rows_ready, h)) frames_behind += 1;
    }
    count_installs();
    if (!app_state->document->open_pending && !App_IsBusy() && app_state->palette->palette_done_for &&
        app_state->palette->palette_done_for == app_state->palette->palette_source_serial && !app_state->document->decoded_access) {
      break;
    }
  }
  for (int i = 0; i < 5; i += 1) {
    app.Frame();
    count_installs();
  }
  ASSERT_TRUE(app_state->document->has_image);
  ASSERT_NE(app_state->document->image_texture_pixels, nullptr) << "a texture over the rows on the software adapter";
  EXPECT_GT(frames_with_rows, 0u);
  EXPECT_EQ(frames_behind, 0u) << "rows under the texture are shown as soon as they are decoded";
  EXPECT_EQ(installs, 1u) << "the palette ran once, for the finished pixels";
  EXPECT_EQ(ShownPixels(w, h), DecodedPixels(jpeg, RasterFormat_Jpeg));
}
