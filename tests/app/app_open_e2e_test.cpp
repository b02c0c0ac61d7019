// End to end: the application started in-process with a path argument runs its frames until
// the image is installed, and the texture holds the reference decode; a failed open leaves
// either the image before it or its own rows, each with its own facts; the run script opens a
// path relative to the caller's folder.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "app_open_support.h"
#include "app_test_support.h"
#include "apps/orlet/app.h"
#include "apps/orlet/workspace/widgets/image_facts.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/widgets/field_widget.h"
#include "tw_wm/wm_display.h"
#include "apps/orlet/frame.h"
#include "tw_font_cache/font_cache.h"
#include "tw_os/os_window.h"
#include "tw_ui/ui_inc.h"

using namespace app_open_support;

namespace app_open_e2e_test {

struct Case {
  const char *fixture;
  const char *reference;
  int tolerance;
};

TEST(AppOpenEndToEnd, PathArgumentInstallsTheReferenceImage) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  wm_display::DisplayLock display_lock;
  const Case cases[] = {
      {"photo.png", "photo.png.rgba", 0},
      {"baseline.jpg", "baseline.jpg.ppm", 2},
      {"progressive.jpg", "progressive.jpg.ppm", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fixture);
    TestTempFolder root;
    setenv("TOLVAN_WORKBENCH_ROOT", root.Path().c_str(), 1);
    OS_WM_Init();
    if (!OS_WM_Available()) {
      OS_WM_Shutdown();
      GTEST_SKIP() << "the X display cannot be reached";
    }
    GPU_Init();
    FNT_Init();
    AC_Init();
    Arena *arena = ArenaAllocDefault();
    std::string path = FixturePath(c.fixture);
    CmdLine cmd_line = MakeAppCmdLine(arena, {path.c_str()});
    App_Init(&cmd_line, 0);
    ASSERT_NE(app_state, nullptr);
    // Frames until the decode beside them has ended (the limit only ends a hang).
    u64 end = OS_NowMicroseconds() + 60000000;
    while ((app_state->document->open_pending || !app_state->document->has_image) && OS_NowMicroseconds() < end) {
      app_lifecycle.run_loop.frame_requested = 1;
      FNT_BeginFrame();
      App_Frame();
    }
    EXPECT_TRUE(app_state->document->has_image);
    EXPECT_EQ(Std(app_state->document->image_path), path);
    std::string reference_bytes = ReadBytes(FixturePath(c.reference));
    std::vector<u8> reference;
    int w = 0, h = 0;
    if (std::string(c.reference).find(".ppm") != std::string::npos) {
      reference = RgbaFromPpm(reference_bytes, &w, &h);
    } else {
      reference.assign(reference_bytes.begin(), reference_bytes.end());
      w = 61, h = 47;
    }
    EXPECT_EQ(app_state->document->image_width, w);
    EXPECT_EQ(app_state->document->image_height, h);
    EXPECT_LE(MaxDifference(ReadTexture(), reference), c.tolerance);
    App_Shutdown(0);
    app_lifecycle = AppLifecycle{};
    // The cache goes too: a later test of the same process decoding the same bytes would find
    // them finished.
    AC_Shutdown();
    FNT_Shutdown();
    GPU_Shutdown();
    OS_WM_Shutdown();
    ArenaRelease(arena);
    unsetenv("TOLVAN_WORKBENCH_ROOT");
  }
}

// Through whole frames, as the fields and the palette show it: bytes that are no image leave the
// image before them with every fact, name and palette it had; a JPEG cut short, whose first rows
// replaced the image on screen, becomes the document with its own facts, those rows and an empty
// rest, its palette from those rows; rows of a decode cancelled by another open are no one's
// document and go. Nothing mixes two files.
TEST(AppOpenEndToEnd, AFailedOpenLeavesTheImageBeforeItOrItsOwnRowsNeverAMix) {
  wm_display::DisplayLock display_lock;
  app_test::AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  AC_Init();
  ASSERT_TRUE(app.FramesUntilMapped());
  std::string photo = app.Root().Join("photo.png"), noise = app.Root().Join("noise.png"),
              cut = app.Root().Join("cut.jpg");
  WriteBytes(photo, ReadBytes(FixturePath("photo.png")));
  std::string random(3000, '\0');
  for (size_t i = 0; i < random.size(); i++) random[i] = (char)((i * 2654435761u) >> 11);
  WriteBytes(noise, random);
  std::string jpeg = ReadBytes(FixturePath("baseline.jpg"));
  WriteBytes(cut, jpeg.substr(0, jpeg.size() / 2));

  struct Shown {
    std::string path, width, height, file_kb, lightness, status;
    u32 palette_count;
    std::vector<f32> palette;
  };
  auto shown = [&]() {
    Shown s;
    TempArena scratch = ScratchBegin(0, 0);
    FieldImageFacts facts = App_ImageColorFacts();
    auto field = [&](const char *id) { return Std(Field_FormatValue(Str8C(id), scratch.arena, 96, &facts).text); };
    s.path = Std(app_state->document->image_path);
    s.width = field("width");
    s.height = field("height");
    s.file_kb = field("file_kb");
    s.lightness = field("avg_lightness");
    ScratchEnd(scratch);
    s.status = Std(app_state->document->status_message);
    s.palette_count = app_state->palette->marker_count;
    for (u32 i = 0; i < app_state->palette->marker_count; i += 1) {
      s.palette.insert(s.palette.end(), &app_state->palette->marker_colors[i].x, &app_state->palette->marker_colors[i].x + 4);
    }
    return s;
  };
  // Frames until the open has ended and the palette has settled.
  auto open = [&](const std::string &path) {
    App_OpenPath(S8(path));
    u32 still = 0;
    u64 end = OS_NowMicroseconds() + 60000000;
    while (still < 20 && OS_NowMicroseconds() < end) {
      app.Frame();
      still = app_state->document->open_pending || App_IsBusy() || app_state->palette->palette_recompute ? 0 : still + 1;
    }
    EXPECT_EQ(still, 20u) << path;
  };
  auto expect_same = [&](const Shown &a, const Shown &b) {
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.file_kb, b.file_kb);
    EXPECT_EQ(a.lightness, b.lightness);
    EXPECT_EQ(a.palette_count, b.palette_count);
    EXPECT_EQ(a.palette, b.palette);
  };

  open(photo);
  Shown before = shown();
  EXPECT_EQ(before.path, photo);
  EXPECT_EQ(before.width, "61");
  EXPECT_GT(before.palette_count, 0u);
  EXPECT_NE(before.lightness, "0.0%");

  {
    SCOPED_TRACE("bytes that are no image");
    open(noise);
    Shown after = shown();
    expect_same(after, before);
    EXPECT_EQ(after.status, "Failed to load image from path: " + noise + " \xE2\x80\x94 not an image of any known type; still showing photo.png");
    EXPECT_EQ(GPU_TextureSize(app_state->document->image_texture), (u64)61 | ((u64)47 << 32));
  }

  Shown partial;
  {
    SCOPED_TRACE("a JPEG cut short");
    open(cut);
    partial = shown();
    EXPECT_EQ(partial.status, "Failed to load image from path: " + cut + " \xE2\x80\x94 JPEG data truncated at byte " +
                                  std::to_string(jpeg.size() / 2) + "; the rows that arrived are shown");
    EXPECT_TRUE(app_state->document->has_image);
    EXPECT_EQ(partial.path, cut);
    EXPECT_EQ(partial.width, "96");
    EXPECT_EQ(partial.height, "72");
    EXPECT_EQ(app_state->document->file_size, (u64)(jpeg.size() / 2));
    EXPECT_EQ(Std(app_state->document->mime_type), "image/jpeg");
    EXPECT_GT(partial.palette_count, 0u);
    EXPECT_NE(partial.lightness, "0.0%");
    EXPECT_NE(partial.lightness, before.lightness);
    // The rows that arrived as the whole file decodes them; the rest empty.
    int w = 0, h = 0;
    std::vector<u8> reference = RgbaFromPpm(ReadBytes(FixturePath("baseline.jpg.ppm")), &w, &h);
    std::vector<u8> texture = ReadTexture();
    ASSERT_EQ(texture.size(), reference.size());
    size_t row = (size_t)w * 4, rows = 0;
    while (rows < (size_t)h && MaxDifference(std::vector<u8>(texture.begin() + rows * row, texture.begin() + (rows + 1) * row),
                                             std::vector<u8>(reference.begin() + rows * row, reference.begin() + (rows + 1) * row)) <= 2) {
      rows += 1;
    }
    EXPECT_GE(rows, 8u) << "some rows arrived";
    EXPECT_LT(rows, (size_t)h) << "not all of them";
    EXPECT_TRUE(std::all_of(texture.begin() + std::min(rows + 16, (size_t)h) * row, texture.end(), [](u8 v) { return v == 0; }))
        << "below the rows that arrived the image is empty";
  }

  {
    SCOPED_TRACE("bytes that are no image after the JPEG cut short");
    open(noise);
    Shown after = shown();
    expect_same(after, partial);
    EXPECT_EQ(after.status, "Failed to load image from path: " + noise + " \xE2\x80\x94 not an image of any known type; still showing cut.jpg");
  }

  {
    // A large image's first rows replace the one shown; another open cancels its decode and
    // fails before any row of its own: no file's name and facts stand over those rows.
    SCOPED_TRACE("bytes that are no image after a decode cancelled on screen");
    std::string large = app.Root().Join("large.png");
    std::string make = "/usr/bin/python3 -c \"import sys, numpy; from PIL import Image; "
                       "n = numpy.random.default_rng(3).integers(0, 256, (3000, 4000, 3), dtype=numpy.uint8); "
                       "Image.fromarray(n).save(sys.argv[1], compress_level=1)\" " + large;
    ASSERT_EQ(system(make.c_str()), 0);
    App_OpenPath(S8(large));
    u64 end = OS_NowMicroseconds() + 60000000;
    auto rows_shown = [] { return app_state->document->decode_in_flight && app_state->document->rows_uploaded > 0; };
    while (!rows_shown() && OS_NowMicroseconds() < end) app.Frame();
    ASSERT_TRUE(app_state->document->decode_in_flight) << "the decode ended before the test could cancel it";
    ASSERT_GT(app_state->document->rows_uploaded, 0);
    ASSERT_LT(app_state->document->rows_uploaded, 3000);
    open(noise);
    // Nothing is shown, so the message names no image still shown.
    EXPECT_EQ(Std(app_state->document->status_message), "Failed to load image from path: " + noise + " \xE2\x80\x94 not an image of any known type");
    EXPECT_FALSE(app_state->document->has_image) << "the cut JPEG's name and facts over the large image's rows";
  }
}

// Ctrl+J from a PNG onto the empty PNG beside it: the status strip says at once which file failed,
// why, and that the PNG is still shown, whose name the strip's file name stays.
TEST(AppOpenEndToEnd, AStepOntoAnEmptyFileSaysWhyInTheStripAtOnce) {
  wm_display::DisplayLock display_lock;
  app_test::AppUnderTest app;
  if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  AC_Init();
  ASSERT_TRUE(app.FramesUntilMapped());
  std::string folder = app.Root().Join("pictures");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::string shown = folder + "/a.png", empty = folder + "/b.png";
  WriteBytes(shown, ReadBytes(FixturePath("photo.png")));
  WriteBytes(empty, "");
  App_OpenPath(S8(shown));
  ASSERT_TRUE(app.FramesUntil([&] { return app_state->document->has_image && !App_IsBusy(); }));
  ASSERT_EQ(Std(app_state->document->image_path), shown);

  xcb_connection_t *driver = wm_display::DriverConnect();
  xcb_set_input_focus(driver, XCB_INPUT_FOCUS_POINTER_ROOT, (xcb_window_t)app_state->chrome->window->native_window,
                      XCB_CURRENT_TIME);
  app.FrameWithInput(driver);
  ASSERT_TRUE(app.FramesUntil([] { return OS_WindowIsActive(app_state->chrome->window) != 0; }));
  const u32 control = 0xffe3, j = 0x006a;
  wm_display::FakeKey(driver, wm_display::KeycodeForKeysym(control), 1);
  wm_display::FakeKey(driver, wm_display::KeycodeForKeysym(j), 1);
  wm_display::FakeKey(driver, wm_display::KeycodeForKeysym(j), 0);
  wm_display::FakeKey(driver, wm_display::KeycodeForKeysym(control), 0);
  wm_display::InputDelivered(driver);
  std::string failed = "Failed to load image from path: " + empty + " \xE2\x80\x94 the file is empty; still showing a.png";
  ASSERT_TRUE(app.FramesUntil([&] { return Std(app_state->document->status_message) == failed; }));

  // The frame that took the failure shows it, rather than the file name for its turn first.
  UI_State *ui = UI_StateGet();
  UI_Box *line = &UI_NilBox;
  for (UI_Box *b = ui->root; !UI_BoxIsNil(b) && UI_BoxIsNil(line); b = UI_BoxPreOrderNext(b, ui->root)) {
    UI_Key seed = 0;
    for (UI_Box *a = b->parent; !UI_BoxIsNil(a) && !seed; a = a->parent) seed = a->key;
    if (b->key && b->key == UI_KeyFromString(seed, Str8Lit("##dg_app_msg_line_cur"))) line = b;
  }
  ASSERT_FALSE(UI_BoxIsNil(line));
  EXPECT_NE(Std(UI_BoxDisplayString(line)).find(failed), std::string::npos) << Std(UI_BoxDisplayString(line));
  std::string name;
  u64 path_key = UI_KeyFromString(0, Str8Lit("###oa_status_path"));
  for (u64 i = 0; i < ui->app_message_count; i += 1) {
    if (ui->app_messages[i].category == path_key) name.assign((char *)ui->app_messages[i].text, ui->app_messages[i].length);
  }
  EXPECT_EQ(name, "a.png");
  EXPECT_EQ(Std(app_state->document->image_path), shown);
}

// The run script in a copy of the repository's layout whose setup, build and program are
// stand-ins: the program reports the argument it was given and whether that names a file.
TEST(AppRunScript, RelativePathFromAnotherFolderReachesTheProgramAbsolute) {
  TestTempFolder repo;
  std::string scripts = repo.Join("scripts"), bin = repo.Join("bin"), program_dir = repo.Join("build/release/code");
  ASSERT_EQ(mkdir(scripts.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  ASSERT_EQ(system(("mkdir -p " + program_dir).c_str()), 0);
  WriteBytes(scripts + "/run.sh", ReadBytes(std::string(ORLET_SOURCE_DIR) + "/scripts/run.sh"));
  WriteBytes(scripts + "/setup.sh", "exit 0\n");
  WriteBytes(bin + "/cmake", "#!/bin/sh\nexit 0\n");
  std::string report = repo.Join("report.txt");
  WriteBytes(program_dir + "/orlet", "#!/bin/sh\n{ echo \"$1\"; [ -f \"$1\" ] && echo found; echo \"$2\"; } > " + report + "\n");
  chmod((bin + "/cmake").c_str(), 0700);
  chmod((program_dir + "/orlet").c_str(), 0700);

  TestTempFolder caller;
  ASSERT_EQ(mkdir(caller.Join("pictures").c_str(), 0700), 0);
  WriteBytes(caller.Join("pictures/cat.png"), "x");
  // With a display named the script starts the program directly (the stand-in never connects);
  // the test's own display, not a fixed one.
  const char *display = getenv("DISPLAY");
  std::string command = "cd " + caller.Path() + " && DISPLAY=" + std::string(display && *display ? display : ":0") +
                        " PATH=" + bin + ":$PATH bash " + scripts + "/run.sh pictures/cat.png --clean";
  ASSERT_EQ(system(command.c_str()), 0);
  EXPECT_EQ(ReadBytes(report), caller.Join("pictures/cat.png") + "\nfound\n--clean\n");
}

}  // namespace app_open_e2e_test
