// Shutdown right after stepping through a folder of images: the layers' shutdown as the program
// runs it, with a texture over decode rows that a step released still on the GPU's deferred list,
// and the program itself stepped with Ctrl+J and closed at once. Each run ends in a process of
// its own, which the fault would crash.
#include <fcntl.h>
#include <sys/wait.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app_open_support.h"
#include "app_test_support.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/layers.h"
#include "tw_base/async.h"
#include "tw_base/entry.h"

namespace app_shutdown_window_test {

using app_open_support::FixturePath;
using app_open_support::ReadBytes;
using app_open_support::WriteBytes;

// The folder of the report: an APNG, a GIF, an animated WebP, two PNGs, a progressive JPEG and a
// CMYK JPEG, in that order by name. Returns the APNG's path.
std::string WriteSteppingFolder(const std::string &folder) {
  const std::string fixtures = ORLET_FIXTURES_DIR;
  const std::pair<const char *, std::string> files[] = {
      {"a_anim.png", FixturePath("apng_three.png")},      {"b_anim.gif", FixturePath("playing_160x96.gif")},
      {"c_anim.webp", fixtures + "/webp/anim_mux.webp"}, {"d_photo.png", FixturePath("photo.png")},
      {"e_big.png", FixturePath("big.png")},             {"f_progressive.jpg", FixturePath("progressive.jpg")},
      {"g_cmyk.jpg", fixtures + "/jpeg/cmyk.jpg"},
  };
  mkdir(folder.c_str(), 0755);
  for (const auto &[name, source] : files) WriteBytes(folder + "/" + name, ReadBytes(source));
  return folder + "/" + files[0].first;
}

// Text the crash path, an assertion or a sanitizer leaves on stderr.
const char *const kCrashTexts[] = {"crash report", "Assert",        "failed in", "AddressSanitizer",
                                   "runtime error", "Segmentation", "Aborted"};

void ExpectNoCrashText(const std::string &err) {
  for (const char *text : kCrashTexts) EXPECT_EQ(err.find(text), std::string::npos) << text << " in:\n" << err;
}

////////////////////////////////
// The layers' shutdown in a child process of this test program

// Textures the decode module made over its rows, and those of them it released.
std::set<GPU_Texture> over_rows, over_rows_released;
GPU_Texture AllocOverRows(u64 size, u8 *pixels, u64 byte_count, GPU_PixelsReleasedFn *released, void *context) {
  GPU_Texture texture = GPU_TextureAllocOverPixels(size, pixels, byte_count, released, context);
  if (texture) over_rows.insert(texture);
  return texture;
}
void ReleaseNoted(GPU_Texture texture) {
  if (over_rows.count(texture)) over_rows_released.insert(texture);
  GPU_TextureRelease(texture);
}

// The program's start and end around steps through the folder, with no frame drawn between the
// last step and the end, so that what a step released is still on the deferred list. Exit code
// 77: the adapter samples no rows in place, or nothing could be set up.
TEST(AppShutdownWindow, LayersShutdownChildBody) {
  const char *folder = getenv("ORLET_SHUTDOWN_CHILD_FOLDER");
  if (!folder) GTEST_SKIP() << "run by LayersShutdownLetsTheDeferredTexturesGoBeforeTheCache";
  wm_display::DisplayLock display_lock;
  Orlet_RegisterLayers();
  Arena *arena = ArenaAllocDefault();
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("orlet"));
  Str8ListPush(arena, &args, Str8Lit("--clean"));
  CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);
  Layers_InitOnce(&cmd_line);
  Async_Init(&cmd_line);
  App_Init(&cmd_line, 0);
  if (!app_state || !app_state->chrome->window) _exit(77);
  app_texture_ops.alloc_over = AllocOverRows;
  app_texture_ops.release = ReleaseNoted;
  App_OpenPath(Str8C(WriteSteppingFolder(folder).c_str()));
  app_open_support::RunOpen();
  // Steps until one released a texture over its rows and the one shown is not over rows: a
  // shown texture over rows is waited for by the document's own shutdown.
  for (u32 step = 0; step < 14 && (over_rows_released.empty() || app_state->document->image_texture_pixels); step += 1) {
    App_NavigateFolder(1);
    app_open_support::RunOpen();
  }
  if (over_rows.empty()) _exit(77);
  if (over_rows_released.empty() || app_state->document->image_texture_pixels) _exit(78);
  App_Shutdown(0);
  Layers_Shutdown();
  fprintf(stdout, "shutdown complete\n");
  fflush(stdout);
  _exit(0);
}

// Runs the child body of this test program with the environment entries and stdout and stderr
// into the file; its exit code, or -1.
int RunChildBody(const char *filter, const std::vector<std::pair<const char *, std::string>> &env,
                 const std::string &output) {
  pid_t child = fork();
  if (child == 0) {
    for (const auto &[name, value] : env) setenv(name, value.c_str(), 1);
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::string filter_arg = std::string("--gtest_filter=") + filter;
    const char *argv[] = {"/proc/self/exe", filter_arg.c_str(), 0};
    execv(argv[0], (char **)argv);
    _exit(127);
  }
  return child > 0 ? app_test::WaitExit(child, 240000) : -1;
}

TEST(AppShutdownWindow, LayersShutdownLetsTheDeferredTexturesGoBeforeTheCache) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  TestTempFolder temp;
  std::string output = temp.Join("output");
  mkdir(temp.Join("root").c_str(), 0700);
  int exit_code = RunChildBody("AppShutdownWindow.LayersShutdownChildBody",
                               {{"ORLET_SHUTDOWN_CHILD_FOLDER", temp.Join("pictures")},
                                {"TOLVAN_WORKBENCH_ROOT", temp.Join("root")}},
                               output);
  std::string text = TestReadFile(output);
  if (exit_code == 77) GTEST_SKIP() << "the adapter samples no host rows in place\n" << text;
  ASSERT_NE(exit_code, 78) << "no step left a released texture over rows with another shown\n" << text;
  EXPECT_EQ(exit_code, 0) << text;
  EXPECT_NE(text.find("shutdown complete"), std::string::npos) << text;
  ExpectNoCrashText(text);
}

}  // namespace app_shutdown_window_test
