// Copying and pasting images on a real X display: xclip plays the other program, Pillow decodes
// what it received. The frame's Ctrl+V (also of a transfer the owner holds), Ctrl+C (also of a
// large still whose decoded pixels are gone) and Ctrl+O, the cached answer of whether the
// clipboard offers an image, and the open dialog without any provider or with a failing one.
// Needs Xvfb and xclip.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "app_decode_support.h"
#include "arena_site_blocks.h"
#include "app_frame_gap_probe.h"
#include "app_file_dialog_support.h"
#include "app_test_support.h"
#include "tw_wm/clipboard_owner.h"
#include "apps/orlet/document/animation.h"
#include "apps/orlet/document/clipboard.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/lifecycle_state.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/chrome/dialogs.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/widgets/chart_export.h"
#include "apps/orlet/palette/export.h"
#include "tw_os/os_clipboard.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_os/os_file.h"
#include "tw_os/os_dialog.h"
#include "tw_ui/ui_inc.h"

extern char **environ;

using namespace app_open_support;

namespace app_clipboard_test {

std::string GifFixturePath(void) { return std::string(ORLET_FIXTURES_DIR) + "/gif/pil_anim.gif"; }

bool HaveXclip(void) {
  static int have = -1;
  if (have < 0) have = system("command -v xclip >/dev/null 2>&1") == 0;
  return have;
}

pid_t Spawn(std::vector<const char *> args, const std::string &in_path, const std::string &out_path) {
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.empty() ? "/dev/null" : in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.empty() ? "/dev/null" : out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, 0, (char *const *)args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

xcb_atom_t ClipboardAtom(xcb_connection_t *c) {
  const char *name = "CLIPBOARD";
  xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (u16)strlen(name), name), 0);
  xcb_atom_t result = atom ? atom->atom : (xcb_atom_t)XCB_ATOM_NONE;
  free(atom);
  return result;
}

xcb_window_t SelectionOwner(xcb_connection_t *c) {
  xcb_atom_t atom = ClipboardAtom(c);
  xcb_window_t owner = XCB_NONE;
  if (atom != XCB_ATOM_NONE) {
    xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), 0);
    owner = reply ? reply->owner : XCB_NONE;
    free(reply);
  }
  return owner;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A bitmap carries no alpha that Pillow reads: compare colours only.
std::string Rgb(const std::string &rgba) {
  std::string rgb;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) rgb.append(rgba, i, 3);
  return rgb;
}

size_t CountOf(const std::vector<std::string> &lines, const std::string &want) {
  size_t n = 0;
  for (const std::string &line : lines) n += line == want;
  return n;
}

// A driver connection to the display with the application's window given the keyboard focus.
xcb_connection_t *FocusApplication(app_test::AppUnderTest &app) {
  xcb_connection_t *driver = wm_display::DriverConnect();
  xcb_set_input_focus(driver, XCB_INPUT_FOCUS_POINTER_ROOT, (xcb_window_t)app_state->chrome->window->native_window,
                      XCB_CURRENT_TIME);
  app.FrameWithInput(driver);
  app.FramesUntil([] { return OS_WindowIsActive(app_state->chrome->window) != 0; });
  return driver;
}

// Ctrl and the key typed on the display.
void TypeCtrl(xcb_connection_t *driver, u32 keysym) {
  const u32 control = 0xffe3;
  wm_display::FakeKey(driver, wm_display::KeycodeForKeysym(control), 1);
  wm_display::FakeKey(driver, wm_display::KeycodeForKeysym(keysym), 1);
  wm_display::FakeKey(driver, wm_display::KeycodeForKeysym(keysym), 0);
  wm_display::FakeKey(driver, wm_display::KeycodeForKeysym(control), 0);
  wm_display::Sync(driver);
}

// A dialog provider that answers every request the same way and keeps the last request.
struct FakeDialog {
  u32 status = OS_DialogStatus_Unavailable;
  std::string path;
  u32 calls = 0;
  b32 last_save = 0;
  std::string last_folder;
};
FakeDialog fake_dialog;

OS_FileDialogResult FakeFileDialog(Arena *arena, const OS_FileDialogRequest *request, void *) {
  fake_dialog.calls += 1;
  fake_dialog.last_save = request->save;
  fake_dialog.last_folder = Std(request->folder);
  OS_FileDialogResult result = {};
  result.status = fake_dialog.status;
  if (fake_dialog.status == OS_DialogStatus_Chosen) result.path = PushStr8Copy(arena, S8(fake_dialog.path));
  return result;
}

class AppClipboard : public app_decode_support::AppDocument {
 protected:
  void SetUp() override {
    AppDocument::SetUp();
    if (!up_) return;
    if (!HaveXclip()) GTEST_SKIP() << "xclip is not installed (scripts/setup.sh)";
    driver_ = wm_display::DriverConnect();
    ASSERT_NE(driver_, nullptr);
    // No real dialog may open in a test.
    static const OS_DialogProvider provider = {"fake", FakeFileDialog, 0, 0};
    fake_dialog = FakeDialog{};
    OS_DialogProvidersSet(&provider, 1);
  }
  void TearDown() override {
    if (up_) {
      OS_DialogProvidersSet(0, 0);
      OS_ClipboardSetReadCap(OS_READ_SIZE_CAP);
      for (pid_t pid : owners_) EndOwner(pid);
    }
    AppDocument::TearDown();
  }

  // Gathers events (which serve the selection) until the child ends; its exit code, or -1.
  int PumpUntilExit(pid_t pid, u64 timeout_ms = 20000) {
    if (pid < 0) return -1;
    int status = 0;
    bool ended = false;
    wm_display::PumpUntil(
        arena_,
        [&](const wm_display::Collected &) {
          if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
          return ended;
        },
        timeout_ms);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // What xclip reads from the clipboard under the target.
  std::string XclipOut(const char *target) {
    std::string out = root_.Join("xclip.out");
    unlink(out.c_str());
    pid_t pid = Spawn({"xclip", "-o", "-selection", "clipboard", "-t", target}, "", out);
    PumpUntilExit(pid);
    return ReadBytes(out);
  }
  // xclip owns the clipboard with the data under the target until another owner takes it.
  void XclipIn(const std::string &data, const char *target) {
    std::string in = root_.Join("xclip.in");
    WriteBytes(in, data);
    xcb_window_t before = SelectionOwner(driver_);
    pid_t pid = Spawn({"xclip", "-i", "-quiet", "-selection", "clipboard", "-t", target}, in, "");
    ASSERT_GT(pid, 0);
    owners_.push_back(pid);
    u64 end = OS_NowMicroseconds() + 30000000;
    while (SelectionOwner(driver_) == before && OS_NowMicroseconds() < end) usleep(5000);
    ASSERT_NE(SelectionOwner(driver_), before) << "xclip did not take the selection";
  }
  void EndOwner(pid_t pid) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  // One gathering of the window events, as a frame makes.
  void Gather() {
    OS_LNX_SetFrameDeadline(OS_NowMicroseconds());
    OS_LNX_WaitForEvents(arena_, 1);
  }
  // Gathers until the clipboard change count moves past `count`.
  bool AwaitChangePast(u64 count) {
    wm_display::PumpUntil(arena_, [&](const wm_display::Collected &) { return OS_ClipboardChangeCount() > count; },
                          30000);
    return OS_ClipboardChangeCount() > count;
  }
  // The RGBA bytes of an image file as Pillow decodes it (frame 0).
  std::string PillowRgba(const std::string &file) {
    std::string in = root_.Join("pil.in"), out = root_.Join("pil.out");
    WriteBytes(in, file);
    std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                          "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" " +
                          in + " > " + out;
    EXPECT_EQ(system(command.c_str()), 0);
    return ReadBytes(out);
  }
  std::string Shown() {
    u8 *pixels = 0;
    i32 size[2] = {};
    if (!App_DisplayedPixels(&pixels, size)) return {};
    return std::string((const char *)pixels, (size_t)size[0] * size[1] * 4);
  }
  void OpenPath(const std::string &path) {
    App_OpenPath(S8(path));
    RunOpen();
    ASSERT_TRUE(app_state->document->has_image) << path;
  }
  // The copy running beside the test to its end, its result placed as the frame places it.
  void AwaitCopy() {
    u64 end = OS_NowMicroseconds() + 30000000;
    while (App_ClipboardCopyRunning() && OS_NowMicroseconds() < end) {
      App_ClipboardCopyPoll();
      usleep(1000);
    }
    ASSERT_FALSE(App_ClipboardCopyRunning());
  }
  void Copy() {
    App_CopyImageToClipboard();
    AwaitCopy();
  }
  // The open polled as frames poll it until the decode's first rows replaced the image shown;
  // false when the open ended first.
  bool AwaitFirstRows() {
    auto rows_shown = [] {
      ImageDecodeJob *job = app_state->document->decode_job;
      return app_state->document->decode_in_flight && job && job->uploads_began;
    };
    u64 end = OS_NowMicroseconds() + 60000000;
    while (app_state->document->open_pending && !rows_shown() && OS_NowMicroseconds() < end) {
      App_PollPendingOpen();
      usleep(50);
    }
    return rows_shown();
  }
  // The open and the copy, each polled as a frame polls them, until neither is under way.
  void AwaitOpenAndCopy() {
    u64 end = OS_NowMicroseconds() + 60000000;
    while ((app_state->document->open_pending || App_ClipboardCopyRunning()) && OS_NowMicroseconds() < end) {
      App_PollPendingOpen();
      App_ClipboardCopyPoll();
      usleep(1000);
    }
    ASSERT_FALSE(app_state->document->open_pending);
    ASSERT_FALSE(App_ClipboardCopyRunning());
  }
  // The paste's read beside the test to its end, what it found taken as the frame takes it.
  void AwaitPaste() {
    u64 end = OS_NowMicroseconds() + 30000000;
    while (App_ClipboardPasteRunning() && OS_NowMicroseconds() < end) {
      App_ClipboardPastePoll();
      usleep(1000);
    }
    ASSERT_FALSE(App_ClipboardPasteRunning());
  }
  // Gathers until the answer of whether the clipboard offers an image has come for its owner.
  bool AwaitOffersAnswer() {
    b32 known = 0;
    wm_display::InputDelivered(driver_);
    Gather();
    wm_display::PumpUntil(
        arena_,
        [&](const wm_display::Collected &) {
          OS_ClipboardOffersImage(&known);
          return known != 0;
        },
        10000);
    return known;
  }
  void PressCtrl(u32 key) {
    OS_EventList events = {};
    OS_EventNode *node = PushStruct(arena_, OS_EventNode);
    node->event.kind = OS_EventKind_Press;
    node->event.window = app_state->chrome->window;
    node->event.key = key;
    node->event.modifiers = OS_Modifier_Ctrl;
    events.first = events.last = node;
    events.count = 1;
    App_FrameGlobalEvents(app_state, &events);
  }

  xcb_connection_t *driver_ = nullptr;
  std::vector<pid_t> owners_;
};

// The clipboard's PNG is the raster core's own at the fast level; sizes below one, short pixels
// and a copy given up give none.
TEST(AppClipboardPng, EncodePngIsTheRasterCoresFastPng) {
  Arena *arena = ArenaAllocDefault();
  const i32 w = 37, h = 11;
  std::string pixels((size_t)w * h * 4, '\0');
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (char)(i * 7 % 251);
  Str8 rgba = Str8Make(pixels.data(), pixels.size());
  Str8 png = App_EncodePng(arena, w, h, rgba);
  RasterImage image = {};
  Raster_SetStillImage(&image, rgba.str, rgba.size, (u32)w, (u32)h, 4, RasterFormat_Png);
  RasterEncodeOptions options = {};
  options.compression = 1;
  RasterEncoded expected = {};
  Raster_Encode(&expected, arena, RasterFormat_Png, &image, &options);
  ASSERT_GT(expected.size, 0u);
  EXPECT_EQ(TestStdString(png), std::string((const char *)expected.data, expected.size));
  EXPECT_EQ(App_EncodePng(arena, 0, h, rgba).size, 0u);
  EXPECT_EQ(App_EncodePng(arena, w, 0, rgba).size, 0u);
  EXPECT_EQ(App_EncodePng(arena, w, h, Str8Prefix(rgba, rgba.size - 1)).size, 0u);
  // A copy's cancel word: clear, the same file; set (the copy was given up), none.
  u32 cancel = 0;
  EXPECT_EQ(TestStdString(App_EncodePng(arena, w, h, rgba, &cancel)), TestStdString(png));
  cancel = 1;
  EXPECT_EQ(App_EncodePng(arena, w, h, rgba, &cancel).size, 0u);
  ArenaRelease(arena);
}

TEST_F(AppClipboard, CopyOffersTheSourceBytesAPngAndABitmap) {
  struct Case {
    const char *what;
    std::string path;
    u64 frame;  // shown before the copy
    const char *own_type;
    const char *message;
  } cases[] = {
      {"a JPEG", FixturePath("baseline.jpg"), 0, "image/jpeg", "Copied image to clipboard (96x72)"},
      {"a PNG", FixturePath("photo.png"), 0, "image/png", "Copied image to clipboard (61x47)"},
      {"frame 3 of a GIF", GifFixturePath(), 2, "image/gif", "Copied image to clipboard (40x30)"},
      {"1 x 1", FixturePath("one.png"), 0, "image/png", "Copied image to clipboard (1x1)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    OpenPath(c.path);
    EXPECT_EQ(Std(app_state->document->mime_type), c.own_type);
    if (c.frame) App_ShowFrame(c.frame, 0);
    std::string shown = Shown();
    ASSERT_FALSE(shown.empty());
    Copy();
    EXPECT_EQ(Std(app_state->document->status_message), c.message);

    std::vector<std::string> targets = Lines(XclipOut("TARGETS"));
    EXPECT_EQ(CountOf(targets, c.own_type), 1u);
    EXPECT_EQ(CountOf(targets, "image/png"), 1u) << "one PNG, the file's own for a PNG";
    EXPECT_EQ(CountOf(targets, "image/bmp"), 1u);
    std::string file = ReadBytes(c.path);
    EXPECT_TRUE(XclipOut(c.own_type) == file) << "the file's bytes as they are";
    EXPECT_EQ(Rgb(PillowRgba(XclipOut("image/bmp"))), Rgb(shown)) << "the bitmap is the frame on screen";
    if (std::string(c.own_type) != "image/png") {
      EXPECT_EQ(PillowRgba(XclipOut("image/png")), shown);
    }
  }
  // The GIF's frame 3 is not its first.
  OpenPath(GifFixturePath());
  std::string first = Shown();
  App_ShowFrame(2, 0);
  EXPECT_NE(Shown(), first);
}

TEST_F(AppClipboard, ATypeTheClipboardCannotOfferGoesOutAsPngAndBitmap) {
  struct Case {
    const char *what;
    std::string path;
    const char *own_type;
  } cases[] = {
      {"a TIFF", std::string(ORLET_FIXTURES_DIR) + "/tiff/c_cmyk8.tif", "image/tiff"},
      {"a QOI", std::string(ORLET_FIXTURES_DIR) + "/qoi/qoi_rgba.qoi", "image/qoi"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    OpenPath(c.path);
    EXPECT_EQ(Std(app_state->document->mime_type), c.own_type);
    std::string shown = Shown();
    Copy();
    EXPECT_EQ(Std(app_state->document->status_message).rfind("Copied image to clipboard (", 0), 0u);
    std::vector<std::string> targets = Lines(XclipOut("TARGETS"));
    EXPECT_EQ(CountOf(targets, c.own_type), 0u);
    EXPECT_EQ(CountOf(targets, "image/png"), 1u);
    EXPECT_EQ(CountOf(targets, "image/bmp"), 1u);
    EXPECT_EQ(PillowRgba(XclipOut("image/png")), shown);
  }
}

TEST_F(AppClipboard, SourceBytesComeFromTheFileOnlyWhileItIsTheOneShown) {
  std::string path = FixturePath("baseline.jpg");
  std::string file = ReadBytes(path);
  OpenPath(path);
  std::string shown = Shown();

  // Not kept (as for a large source): read from the file again, and kept from then on.
  app_state->document->source_bytes = Str8{};
  Copy();
  EXPECT_TRUE(XclipOut("image/jpeg") == file);
  EXPECT_EQ(app_state->document->source_bytes.size, file.size());

  // The file changed since it was shown: the frame on screen is encoded again instead.
  app_state->document->source_bytes = Str8{};
  app_state->document->file_size += 1;
  Copy();
  EXPECT_EQ(app_state->document->source_bytes.size, 0u);
  std::string again = XclipOut("image/jpeg");
  EXPECT_EQ(again.substr(0, 2), "\xFF\xD8");
  EXPECT_FALSE(again == file);
  EXPECT_EQ(PillowRgba(XclipOut("image/png")), shown);
  EXPECT_EQ(Std(app_state->document->status_message), "Copied image to clipboard (96x72)");

  // The own-format encoder alone.
  TempArena scratch = ScratchBegin(0, 0);
  AppEncodedImage own = App_EncodeInOwnFormat(scratch.arena);
  EXPECT_EQ(Std(own.mime_type), "image/jpeg");
  EXPECT_GT(own.bytes.size, 0u);
  ScratchEnd(scratch);
  OpenPath(FixturePath("photo.png"));
  scratch = ScratchBegin(0, 0);
  own = App_EncodeInOwnFormat(scratch.arena);
  EXPECT_EQ(Std(own.mime_type), "image/png");
  EXPECT_EQ(PillowRgba(Std(own.bytes)), ReadBytes(FixturePath("photo.png.rgba")));
  ScratchEnd(scratch);
}

TEST_F(AppClipboard, PastedImageInstallsAndCopiesBackWithoutAFile) {
  std::string png = ReadBytes(FixturePath("photo.png"));
  XclipIn(png, "image/png");
  PressCtrl(OS_Key_V);
  AwaitPaste();
  RunOpen();
  ExpectInstalled(APP_CLIPBOARD_IMAGE_NAME, 61, 47);
  EXPECT_EQ(Std(app_state->document->mime_type), "image/png");
  EXPECT_EQ(app_state->document->source_bytes.size, png.size());

  Copy();
  EXPECT_EQ(Std(app_state->document->status_message), "Copied image to clipboard (61x47)");
  EXPECT_TRUE(XclipOut("image/png") == png);
  EXPECT_EQ(Rgb(PillowRgba(XclipOut("image/bmp"))), Rgb(ReadBytes(FixturePath("photo.png.rgba"))));
}

TEST_F(AppClipboard, NothingToCopyOrPasteSaysSoAndLeavesTheClipboard) {
  XclipIn("keep me", "UTF8_STRING");
  xcb_window_t owner = SelectionOwner(driver_);
  ASSERT_FALSE(app_state->document->has_image);
  Copy();
  EXPECT_EQ(Std(app_state->document->status_message), APP_COPY_NO_IMAGE_MESSAGE);
  EXPECT_EQ(SelectionOwner(driver_), owner);
  EXPECT_EQ(XclipOut("UTF8_STRING"), "keep me");

  App_PasteClipboardImage();
  AwaitPaste();
  EXPECT_EQ(Std(app_state->document->status_message), APP_PASTE_NO_IMAGE_MESSAGE);
  EXPECT_FALSE(app_state->document->open_pending);
  EXPECT_FALSE(App_ClipboardHasImage());
}

// The menu offers the image from its type alone, without reading it; the paste reads it and
// refuses it above the cap.
TEST_F(AppClipboard, ImagesAboveTheReadCapCountAsNone) {
  XclipIn(ReadBytes(FixturePath("photo.png")), "image/png");
  OS_ClipboardSetReadCap(100);
  ASSERT_TRUE(AwaitOffersAnswer());
  EXPECT_TRUE(App_ClipboardHasImage());
  App_PasteClipboardImage();
  AwaitPaste();
  EXPECT_EQ(Std(app_state->document->status_message), APP_PASTE_NO_IMAGE_MESSAGE);
  EXPECT_FALSE(app_state->document->open_pending);
  OS_ClipboardSetReadCap(OS_READ_SIZE_CAP);
  App_PasteClipboardImage();
  AwaitPaste();
  EXPECT_TRUE(app_state->document->open_pending);
}

// The text names a file as a path or as a local file URI, with white space around it (a
// shell's `realpath x | xclip` ends it with a newline); a file elsewhere, a missing file, a
// folder and a URI whose escapes would make a separator or a zero byte open nothing, and the
// status says why.
TEST_F(AppClipboard, CtrlVOpensAnExistingFileNamedByTheClipboardText) {
  std::string path = FixturePath("photo.png");
  std::string spaced = root_.Join("a picture #1.png");
  WriteBytes(spaced, ReadBytes(path));
  std::string spaced_uri = "file://" + root_.Join("a%20picture%20%231.png");
  // A file "b.png" in a folder "a": an escaped "/" between them must not reach it.
  mkdir(root_.Join("a").c_str(), 0700);
  WriteBytes(root_.Join("a/b.png"), ReadBytes(path));
  struct Case {
    const char *what;
    std::string text;
    std::string opens;  // empty: refused
  } cases[] = {
      {"a path", path, path},
      {"a path to normalise", std::string(ORLET_FIXTURES_DIR) + "/gif/../app/./photo.png", path},
      {"a path and a newline", path + "\n", path},
      {"a path in white space", " \t" + path + " \r\n", path},
      {"a file URI", "file://" + path, path},
      {"a file URI and a newline", "file://" + path + "\n", path},
      {"a file URI of localhost", "file://localhost" + path, path},
      {"a file URI with escapes", spaced_uri, spaced},
      {"a file URI in capitals", "FILE://" + path, path},
      {"a file URI of one slash", "file:" + path, path},
      {"a file URI of one slash and a newline", "file:" + path + "\n", path},
      {"a file URI with an escaped slash", "file://" + root_.Join("a%2Fb.png"), ""},
      {"a file URI with an escaped slash in small letters", "file://" + root_.Join("a%2fb.png"), ""},
      {"a file URI of one slash with an escaped slash", "file:" + root_.Join("a%2Fb.png"), ""},
      {"a file URI with an escaped zero byte", "file://" + path + "%00.png", ""},
      {"a file URI of another machine", "file://elsewhere.example" + path, ""},
      {"a missing file", path + ".missing", ""},
      {"a folder", std::string(ORLET_FIXTURES_DIR) + "/app", ""},
      {"a URI of a missing file", "file://" + path + ".missing\n", ""},
      {"a web address", "https://example.com/photo.png", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    App_OpenRecordReset();
    XclipIn(c.text, "UTF8_STRING");
    App_SetStatusMessage(Str8Lit("before"));
    PressCtrl(OS_Key_V);
    AwaitPaste();
    AppOpenRecord *record = App_OpenRecordGet();
    if (c.opens.empty()) {
      EXPECT_EQ(record->open_count, 0u);
      EXPECT_EQ(Std(app_state->document->status_message), APP_PASTE_NO_FILE_MESSAGE);
    } else {
      ASSERT_EQ(record->open_count, 1u);
      EXPECT_EQ(Std(record->paths[0]), c.opens);
      RunOpen();
      ExpectInstalled(c.opens, 61, 47);
    }
  }
  // Neither image nor text: the status says there is no image.
  App_OpenRecordReset();
  XclipIn("<b>markup</b>", "text/html");
  App_SetStatusMessage(Str8Lit("before"));
  PressCtrl(OS_Key_V);
  AwaitPaste();
  EXPECT_EQ(App_OpenRecordGet()->open_count, 0u);
  EXPECT_EQ(Std(app_state->document->status_message), APP_PASTE_NO_IMAGE_MESSAGE);
}

TEST_F(AppClipboard, ATextFieldWithTheKeyboardFocusKeepsCtrlCAndCtrlV) {
  OpenPath(FixturePath("photo.png"));
  XclipIn(ReadBytes(FixturePath("one.png")), "image/png");
  xcb_window_t owner = SelectionOwner(driver_);
  App_SetStatusMessage(Str8Lit("before"));
  App_OpenRecordReset();

  UI_TextFocusSet(0x5eed);
  PressCtrl(OS_Key_C);
  PressCtrl(OS_Key_V);
  EXPECT_EQ(SelectionOwner(driver_), owner) << "the image was not copied";
  EXPECT_FALSE(app_state->document->open_pending) << "nothing was pasted";
  EXPECT_EQ(Std(app_state->document->status_message), "before");
  // Ctrl+O is not the field's.
  PressCtrl(OS_Key_O);
  ASSERT_TRUE(app_test::AnswerFileDialog());
  EXPECT_EQ(fake_dialog.calls, 1u);

  // A frame begin forgets the field; the keys are the frame's again.
  UI_StateGet()->text_focus_key = 0;
  PressCtrl(OS_Key_V);
  AwaitPaste();
  EXPECT_TRUE(app_state->document->open_pending);
  RunOpen();
  ExpectInstalled(APP_CLIPBOARD_IMAGE_NAME, 1, 1);
  PressCtrl(OS_Key_C);
  AwaitCopy();
  EXPECT_NE(SelectionOwner(driver_), owner);
}

// The "Paste image" row's answer comes from the types the owner offers, asked for once per
// change and never read or decoded on the frame's thread: bytes that do not decode are offered
// too, and it is the paste that finds they are no image.
TEST_F(AppClipboard, WhetherTheClipboardOffersAnImageIsAskedOncePerChange) {
  XclipIn(ReadBytes(FixturePath("photo.png")), "image/png");
  AwaitChangePast(0);
  ASSERT_TRUE(AwaitOffersAnswer());
  u64 asked = OS_LNX_ClipboardTargetsAsked();
  for (u32 frame = 0; frame < 100; frame += 1) {
    Gather();
    ASSERT_TRUE(App_ClipboardHasImage()) << frame;
  }
  EXPECT_EQ(OS_LNX_ClipboardTargetsAsked(), asked);

  // Another owner: asked again, once.
  u64 count = OS_ClipboardChangeCount();
  XclipIn("not an image", "image/png");
  ASSERT_TRUE(AwaitChangePast(count));
  ASSERT_TRUE(AwaitOffersAnswer());
  asked = OS_LNX_ClipboardTargetsAsked();
  for (u32 frame = 0; frame < 10; frame += 1) EXPECT_TRUE(App_ClipboardHasImage());
  EXPECT_EQ(OS_LNX_ClipboardTargetsAsked(), asked);
  App_PasteClipboardImage();
  AwaitPaste();
  EXPECT_TRUE(app_state->document->open_pending) << "the paste hands the bytes to the decode";
  RunOpen();
  EXPECT_FALSE(app_state->document->has_image);

  count = OS_ClipboardChangeCount();
  XclipIn("words", "UTF8_STRING");
  ASSERT_TRUE(AwaitChangePast(count));
  ASSERT_TRUE(AwaitOffersAnswer());
  EXPECT_FALSE(App_ClipboardHasImage());
  EXPECT_FALSE(App_ClipboardHasImage());
}

// The palette's exports as other programs receive them: the JASC-PAL text that a small reader
// parses back, the strip and the rose picture as PNGs that decode to the colours.
TEST_F(AppClipboard, PaletteTextStripAndRoseArriveAsOtherProgramsReadThem) {
  Vec4F32 primaries[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  EXPECT_EQ(Palette_CopyJascPal(primaries, 3), 1);
  std::string text = XclipOut("UTF8_STRING");
  EXPECT_EQ(text, "JASC-PAL\n0100\n3\n255 0 0\n0 255 0\n0 0 255\n");
  std::string pal = root_.Join("palette.pal"), parsed = root_.Join("parsed.txt");
  WriteBytes(pal, text);
  std::string reader = "/usr/bin/python3 -c \"import sys; lines = open(sys.argv[1]).read().split('\\n'); "
                       "assert lines[:2] == ['JASC-PAL', '0100'] and lines[-1] == ''; n = int(lines[2]); "
                       "rows = [tuple(map(int, l.split())) for l in lines[3:3 + n]]; assert len(rows) == n; "
                       "print(rows)\" " + pal + " > " + parsed;
  EXPECT_EQ(system(reader.c_str()), 0);
  EXPECT_EQ(ReadBytes(parsed), "[(255, 0, 0), (0, 255, 0), (0, 0, 255)]\n");

  Vec4F32 strip[16];
  std::string want;
  for (u32 i = 0; i < 16; i += 1) {
    strip[i] = Vec4F32{(f32)i / 15.0f, 1.0f - (f32)i / 15.0f, (f32)(i % 3) / 2.0f, 0.25f};
    u8 rgb[3];
    Palette_SrgbBytes(rgb, strip[i]);
    want.append((const char *)rgb, 3);
    want.push_back((char)255);
  }
  EXPECT_EQ(Palette_CopyPng(strip, 16), 1);
  std::string png = XclipOut("image/png");
  EXPECT_TRUE(PillowRgba(png) == want) << "16 x 1 opaque pixels of the colours";
  std::string size = root_.Join("size.txt"), strip_png = root_.Join("strip.png");
  WriteBytes(strip_png, png);
  std::string sizer = "/usr/bin/python3 -c \"import sys; from PIL import Image; print(Image.open(sys.argv[1]).size)\" " +
                      strip_png + " > " + size;
  EXPECT_EQ(system(sizer.c_str()), 0);
  EXPECT_EQ(ReadBytes(size), "(16, 1)\n");

  // The rose picture of the application's palette.
  OpenPath(FixturePath("photo.png"));
  app_state->palette->marker_count = 16;
  memcpy(app_state->palette->marker_colors, strip, sizeof(strip));
  std::string rose((size_t)256 * 256 * 4, 0);
  Rose_BuildExportImage((u8 *)rose.data(), strip, 16, 1, RoseExportInfo{});
  EXPECT_EQ(Rose_RenderImage(1), 1u);
  EXPECT_TRUE(PillowRgba(XclipOut("image/png")) == rose) << "the PNG is the rose picture";
}

TEST_F(AppClipboard, OpenDialogWithoutAProviderSaysSoAndAChosenPathOpens) {
  // A start folder whose name has a dot still gets an open dialog.
  std::string folder = root_.Join("shots.2024");
  mkdir(folder.c_str(), 0700);
  app_state->document->start_folder = PushStr8Copy(arena_, S8(folder));
  App_SetStatusMessage(Str8Lit("before"));
  PressCtrl(OS_Key_O);
  ASSERT_TRUE(app_test::AnswerFileDialog());
  EXPECT_EQ(fake_dialog.calls, 1u);
  EXPECT_FALSE(fake_dialog.last_save);
  EXPECT_EQ(fake_dialog.last_folder, folder + "/");
  EXPECT_EQ(Std(app_state->document->status_message), APP_NO_FILE_DIALOG_MESSAGE);

  App_OpenRecordReset();
  App_SetStatusMessage(Str8Lit("before"));
  fake_dialog.status = OS_DialogStatus_Cancelled;
  App_ShowOpenDialog();
  ASSERT_TRUE(app_test::AnswerFileDialog());
  EXPECT_EQ(Std(app_state->document->status_message), "before");
  EXPECT_EQ(App_OpenRecordGet()->open_count, 0u);

  fake_dialog.status = OS_DialogStatus_Chosen;
  fake_dialog.path = FixturePath("one.png");
  App_ShowOpenDialog();
  ASSERT_TRUE(app_test::AnswerFileDialog());
  ASSERT_EQ(App_OpenRecordGet()->open_count, 1u);
  EXPECT_EQ(Std(App_OpenRecordGet()->paths[0]), fake_dialog.path);
  RunOpen();
  ExpectInstalled(fake_dialog.path, 1, 1);
}

// A dialog program that ends in an error leaves a message; one the user cancels leaves none.
TEST_F(AppClipboard, AFailingDialogProgramSaysSo) {
  std::string bin = root_.Join("bin");
  mkdir(bin.c_str(), 0700);
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  const char *bus = getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string old_bus = bus ? bus : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  static const OS_DialogProvider zenity_only[] = {os_lnx_zenity_provider};
  OS_DialogProvidersSet(zenity_only, 1);
  struct Case {
    const char *what;
    const char *script;
    const char *message;
  } cases[] = {
      {"an error", "#!/bin/sh\necho 'cannot open display' >&2\nexit 255\n", APP_FILE_DIALOG_FAILED_MESSAGE},
      {"killed", "#!/bin/sh\nkill -9 $$\n", APP_FILE_DIALOG_FAILED_MESSAGE},
      {"cancelled", "#!/bin/sh\nexit 1\n", "before"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(bin + "/zenity", c.script);
    chmod((bin + "/zenity").c_str(), 0755);
    App_SetStatusMessage(Str8Lit("before"));
    App_ShowOpenDialog();
    ASSERT_TRUE(app_test::AnswerFileDialog());
    EXPECT_EQ(Std(app_state->document->status_message), c.message);
  }
  setenv("PATH", old_path.c_str(), 1);
  if (bus) setenv("DBUS_SESSION_BUS_ADDRESS", old_bus.c_str(), 1);
}

// Where tests hold the copy's worker: before its work until the gate opens, after its wake until
// released. The application's end waits for the worker, so a test that stops early lets it go.
std::atomic<bool> copy_gate_open{true};
std::atomic<u32> copy_gate_reached{0};  // workers that came to their work
std::atomic<bool> linger_released{true};

// The application in this process on the display, its window mapped and given the focus.
class AppClipboardKeys : public ::testing::Test {
 protected:
  void TearDown() override {
    copy_gate_open = true;
    linger_released = true;
  }
  void SetUp() override {
    if (!HaveXclip()) GTEST_SKIP() << "xclip is not installed (scripts/setup.sh)";
    if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    AC_Init();
    ASSERT_TRUE(app.FramesUntilMapped());
    driver = FocusApplication(app);
  }
  // The options' search field, clicked on the display until it edits with the keys.
  void FocusOptionsSearch() {
    UI_ModalOpenFrom(App_OptionsModalKey(), Rect2F32{});
    ASSERT_TRUE(app.FramesUntil([] { return UI_StateGet()->modal.fade >= 0.999f; }));
    UI_Box *field = UI_BoxFromKeyLookup(UI_KeyFromString(0, Str8Lit("##oa_options_search")));
    ASSERT_FALSE(UI_BoxIsNil(field));
    Rect2F32 window = OS_WindowRect(app_state->chrome->window);
    UI_Key field_key = field->key;
    wm_display::FakeMotion(driver, (i32)(window.x0 + (field->rect.x0 + field->rect.x1) / 2),
                           (i32)(window.y0 + (field->rect.y0 + field->rect.y1) / 2));
    wm_display::InputDelivered(driver);
    ASSERT_TRUE(app.FramesUntil([&] { return UI_StateGet()->hot_key == field_key; }));
    wm_display::FakeButton(driver, 1, 1);
    wm_display::FakeButton(driver, 1, 0);
    wm_display::InputDelivered(driver);
    ASSERT_TRUE(app.FramesUntil([] { return UI_TextFieldHasFocus() != 0; }));
  }
  static std::string OptionsSearch() {
    return std::string((const char *)app_state->chrome->options_search, app_state->chrome->options_search_size);
  }
  wm_display::DisplayLock display_lock;
  app_test::AppUnderTest app;
  xcb_connection_t *driver = nullptr;
};

// The whole way through the program's frame: keys typed on the display, the image served by
// xclip, the decode and the install, then the copy back.
TEST_F(AppClipboardKeys, CtrlVThenCtrlCThroughTheFrame) {

  std::string png = ReadBytes(FixturePath("photo.png"));
  std::string in = app.Root().Join("xclip.in");
  WriteBytes(in, png);
  xcb_window_t before = SelectionOwner(driver);
  pid_t xclip = Spawn({"xclip", "-i", "-quiet", "-selection", "clipboard", "-t", "image/png"}, in, "");
  ASSERT_GT(xclip, 0);
  for (u32 i = 0; i < 6000 && SelectionOwner(driver) == before; i += 1) usleep(5000);
  ASSERT_NE(SelectionOwner(driver), before);

  const u32 v = 0x0076, c = 0x0063;
  TypeCtrl(driver, v);
  u64 end = OS_NowMicroseconds() + 30000000;
  while (!(app_state->document->has_image && !App_IsBusy()) && OS_NowMicroseconds() < end) {
    app.Frame();
    usleep(1000);
  }
  ASSERT_TRUE(app_state->document->has_image);
  EXPECT_EQ(Std(app_state->document->image_path), APP_CLIPBOARD_IMAGE_NAME);
  EXPECT_EQ(app_state->document->image_width, 61);
  EXPECT_EQ(app_state->document->image_height, 47);

  TypeCtrl(driver, c);
  end = OS_NowMicroseconds() + 30000000;
  while (Std(app_state->document->status_message) != "Copied image to clipboard (61x47)" && OS_NowMicroseconds() < end) {
    app.Frame();
    usleep(1000);
  }
  EXPECT_EQ(Std(app_state->document->status_message), "Copied image to clipboard (61x47)");
  EXPECT_EQ(SelectionOwner(driver), (xcb_window_t)OS_LNX_ClipboardWindow());
  // xclip ends once it has lost the selection.
  int status = 0;
  for (u32 i = 0; i < 1000 && waitpid(xclip, &status, WNOHANG) != xclip; i += 1) usleep(5000);
  if (kill(xclip, 0) == 0) {
    kill(xclip, SIGKILL);
    waitpid(xclip, &status, 0);
  }
}

// Ctrl+V of an image whose owner holds its transfer: the clipboard is read beside the frames,
// which go on, and the image opens once the owner lets go.
TEST_F(AppClipboardKeys, CtrlVReadsTheClipboardBesideTheFrames) {
  clipboard_owner::FakeOwner owner;
  std::string png = ReadBytes(FixturePath("photo.png"));
  owner.targets = {{"image/png", png}};
  owner.piece = 128;  // an incremental transfer, whose pieces the owner holds
  owner.hold = true;
  owner.Start();
  app_test::FrameGapProbe probe;
  TypeCtrl(driver, 0x0076);
  wm_display::InputDelivered(driver);
  ASSERT_TRUE(probe.FramesUntil(20000000, [&] { return owner.Asked("image/png") > 0; }));
  probe.Reset();
  for (u32 i = 0; i < 10; i += 1) probe.Frame();
  EXPECT_EQ(probe.presented, 10u) << "frames go on while the transfer is held";
  EXPECT_TRUE(App_ClipboardPasteRunning());
  EXPECT_EQ(Std(app_state->document->status_message), APP_PASTE_RUNNING_MESSAGE);
  EXPECT_FALSE(app_state->document->has_image);
  owner.hold = false;
  ASSERT_TRUE(probe.FramesUntil(20000000, [] { return app_state->document->has_image && !App_IsBusy(); }));
  EXPECT_EQ(Std(app_state->document->image_path), APP_CLIPBOARD_IMAGE_NAME);
  EXPECT_EQ(app_state->document->image_width, 61);
  EXPECT_EQ(app_state->document->image_height, 47);
  EXPECT_EQ(owner.Asked("image/png"), 1);
}

// Ctrl+V in a text field (the options' search) whose clipboard owner holds its text's pieces:
// the text is read beside the frames, which go on, and it lands in the field once the owner lets
// go; the image paste stays out of it.
TEST_F(AppClipboardKeys, ATextFieldsPasteReadsBesideTheFrames) {
  clipboard_owner::FakeOwner owner;
  owner.targets = {{"UTF8_STRING", "pasted words"}};
  owner.piece = 4;  // an incremental transfer, whose pieces the owner holds
  owner.hold = true;
  owner.Start();
  ASSERT_NO_FATAL_FAILURE(FocusOptionsSearch());

  app_test::FrameGapProbe probe;
  TypeCtrl(driver, 0x0076);
  wm_display::InputDelivered(driver);
  ASSERT_TRUE(probe.FramesUntil(20000000, [&] { return owner.Asked("UTF8_STRING") > 0; }));
  probe.Reset();
  for (u32 i = 0; i < 10; i += 1) probe.Frame();
  EXPECT_EQ(probe.presented, 10u) << "frames go on while the text's transfer is held";
  EXPECT_EQ(app_state->chrome->options_search_size, 0u);
  owner.hold = false;
  auto search = [] {
    return std::string((const char *)app_state->chrome->options_search, app_state->chrome->options_search_size);
  };
  EXPECT_TRUE(probe.FramesUntil(20000000, [&] { return search() == "pasted words"; })) << search();
  EXPECT_EQ(owner.Asked("UTF8_STRING"), 1);
  EXPECT_EQ(owner.Asked("image/png"), 0);
  EXPECT_FALSE(App_ClipboardPasteRunning());
  EXPECT_FALSE(app_state->document->open_pending);
}

// Keys typed in a text field while its paste is read wait for it and follow it in the order they
// came (letters, and a Backspace that takes the letter before it); a read that ends without text,
// an owner's that never answers, gives them out alone.
TEST_F(AppClipboardKeys, KeysTypedWhileATextFieldsPasteIsReadFollowIt) {
  struct Case {
    const char *what;
    clipboard_owner::FakeOwner::Mode mode;
    const char *field;  // the field's text after it, the cases before it's included
  } cases[] = {
      {"the owner holds its text, then lets go", clipboard_owner::FakeOwner::Serve, "pasted wordsxz"},
      {"the owner never answers", clipboard_owner::FakeOwner::Silent, "pasted wordsxzxz"},
  };
  ASSERT_NO_FATAL_FAILURE(FocusOptionsSearch());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clipboard_owner::FakeOwner owner;
    owner.mode = c.mode;
    owner.targets = {{"UTF8_STRING", "pasted words"}};
    owner.piece = 4;  // an incremental transfer, whose pieces the owner holds
    owner.hold = true;
    owner.Start();
    std::string before = OptionsSearch();
    TypeCtrl(driver, 0x0076);
    wm_display::InputDelivered(driver);
    auto reading = [&] {
      return c.mode == clipboard_owner::FakeOwner::Silent ? UI_StateGet()->paste_read != 0
                                                          : owner.Asked("UTF8_STRING") > 0;
    };
    ASSERT_TRUE(app.FramesUntil(reading));
    const u32 keys[] = {0x0078, 0x0079, 0xff08, 0x007a};  // x, y, BackSpace, z
    for (u32 keysym : keys) {
      wm_display::FakeKey(driver, wm_display::KeycodeForKeysym(keysym), 1);
      wm_display::FakeKey(driver, wm_display::KeycodeForKeysym(keysym), 0);
    }
    app.FrameWithInput(driver);
    if (c.mode == clipboard_owner::FakeOwner::Serve) {
      EXPECT_TRUE(UI_StateGet()->paste_read != 0) << "the owner still holds the text";
      EXPECT_EQ(OptionsSearch(), before) << "the keys wait for the paste";
    }
    owner.hold = false;
    EXPECT_TRUE(app.FramesUntil([&] { return UI_StateGet()->paste_read == 0 && OptionsSearch() == c.field; }))
        << OptionsSearch();
    app.FrameWithInput(driver);
    EXPECT_EQ(OptionsSearch(), c.field) << "nothing more lands";
  }
}

// Large still images through whole frames: by the time Ctrl+C is pressed the palette step has
// let go of the decoded pixels, and a TIFF or a JPEG above the size whose bytes are kept must
// still go out as a PNG and a bitmap of the image. The images are made here, not committed.
TEST_F(AppClipboardKeys, CtrlCAfterTheDecodedPixelsAreReleasedStillOffersPngAndBitmap) {

  // 4000 x 3000: the TIFF uncompressed, the JPEG of noise so that its file is above 8 MiB too.
  std::string tiff = app.Root().Join("large.tif"), jpeg = app.Root().Join("large.jpg");
  std::string make = "/usr/bin/python3 -c \"import sys, numpy; from PIL import Image; "
                     "y, x = numpy.mgrid[0:3000, 0:4000]; "
                     "g = numpy.stack([x % 256, y % 256, (x + y) // 28 % 256], -1).astype(numpy.uint8); "
                     "Image.fromarray(g).save(sys.argv[1]); "
                     "n = numpy.random.default_rng(7).integers(0, 256, (3000, 4000, 3), dtype=numpy.uint8); "
                     "Image.fromarray(n).save(sys.argv[2], quality=95)\" " + tiff + " " + jpeg;
  ASSERT_EQ(system(make.c_str()), 0);
  ASSERT_GE(ReadBytes(jpeg).size(), (size_t)APP_SOURCE_KEEP_BYTES);

  // xclip reads while the window's events are gathered, which serves the selection.
  auto xclip_out = [&](const char *target) {
    std::string out = app.Root().Join("xclip.out");
    unlink(out.c_str());
    pid_t pid = Spawn({"xclip", "-o", "-selection", "clipboard", "-t", target}, "", out);
    int status = 0;
    bool ended = false;
    wm_display::PumpUntil(
        app.arena(),
        [&](const wm_display::Collected &) {
          if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
          return ended;
        },
        60000);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    return ReadBytes(out);
  };
  // Largest difference of any channel between the RGB of two image files as Pillow reads them;
  // -1 when either does not read or their sizes differ.
  auto difference = [&](const std::string &a, const std::string &b) {
    std::string report = app.Root().Join("difference.txt");
    std::string command = "/usr/bin/python3 -c \"import sys, numpy; from PIL import Image; "
                          "a, b = (numpy.asarray(Image.open(p).convert('RGB'), dtype=int) for p in sys.argv[1:3]); "
                          "print(int(abs(a - b).max()) if a.shape == b.shape else -1)\" " +
                          a + " " + b + " > " + report + " 2>/dev/null";
    if (system(command.c_str()) != 0) return -1;
    return atoi(ReadBytes(report).c_str());
  };

  struct Case {
    std::string path;
    int tolerance;  // the JPEG's decoders may round differently
  } cases[] = {{tiff, 0}, {jpeg, 2}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.path);
    App_OpenPath(S8(k.path));
    // Frames until the image is in and its decoded pixels have been given up.
    u64 end = OS_NowMicroseconds() + 120000000;
    while (!(app_state->document->has_image && !App_IsBusy() && !app_state->document->decoded_pixels && !app_state->document->displayed_pixels) &&
           OS_NowMicroseconds() < end) {
      app.Frame();
    }
    ASSERT_EQ(Std(app_state->document->image_path), k.path);
    ASSERT_EQ(app_state->document->image_width, 4000);
    ASSERT_EQ(app_state->document->decoded_pixels, nullptr) << "the palette step released the pixels";
    for (u32 i = 0; i < 10; i += 1) app.Frame();

    App_SetStatusMessage(Str8{});
    TypeCtrl(driver, 0x0063);
    end = OS_NowMicroseconds() + 60000000;
    while ((app_state->document->status_message.size == 0 || Std(app_state->document->status_message) == APP_COPY_RUNNING_MESSAGE) &&
           OS_NowMicroseconds() < end) {
      app.Frame();
    }
    EXPECT_EQ(Std(app_state->document->status_message), "Copied image to clipboard (4000x3000)");

    std::vector<std::string> targets = Lines(xclip_out("TARGETS"));
    EXPECT_EQ(CountOf(targets, "image/png"), 1u);
    EXPECT_EQ(CountOf(targets, "image/bmp"), 1u);
    std::string png = app.Root().Join("copied.png"), bmp = app.Root().Join("copied.bmp");
    WriteBytes(png, xclip_out("image/png"));
    WriteBytes(bmp, xclip_out("image/bmp"));
    int png_difference = difference(png, k.path), bmp_difference = difference(bmp, k.path);
    EXPECT_TRUE(png_difference >= 0 && png_difference <= k.tolerance) << "the PNG decodes to the image: " << png_difference;
    EXPECT_TRUE(bmp_difference >= 0 && bmp_difference <= k.tolerance) << "the bitmap is the image: " << bmp_difference;
  }
}

// Ctrl+C of a 12 MP image: the file is read, decoded and encoded beside the frames. While the
// worker is held the frames go on and the clipboard is left as it was; once it is let go the
// clipboard offers the image as a PNG and the status says so. Another image shown meanwhile
// leaves the copy asked for running; a copy of the image shown then replaces it.
void CopyGate(void) {
  copy_gate_reached += 1;
  while (!copy_gate_open.load()) usleep(1000);
}

TEST_F(AppClipboardKeys, ALargeCopyIsMadeBesideTheFrames) {
  std::string large = app.Root().Join("large.ppm");
  ASSERT_TRUE(app_test::WriteLargePhotoPpm(large, 4000, 3000));
  app_test::FrameGapProbe probe;
  auto shown = [] { return app_state->document->has_image && !App_IsBusy(); };
  const char *copied = "Copied image to clipboard (4000x3000)";
  struct Case {
    const char *what;
    int given_up_by;  // 0: the copy ends; 1: another image; 2: another copy
  } cases[] = {{"the copy ends", 0}, {"another image is shown", 1}, {"the image is copied again", 2}};
  app_clipboard_copy_before_work = CopyGate;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    App_OpenPath(S8(large));
    ASSERT_TRUE(probe.FramesUntil(60000000, shown));
    ASSERT_EQ(app_state->document->image_width, 4000);
    xcb_set_selection_owner(driver, XCB_NONE, ClipboardAtom(driver), XCB_CURRENT_TIME);
    wm_display::Sync(driver);
    ASSERT_EQ(SelectionOwner(driver), (xcb_window_t)XCB_NONE);

    copy_gate_open = false;
    TypeCtrl(driver, 0x0063);
    ASSERT_TRUE(probe.FramesUntil(30000000, [] { return App_ClipboardCopyRunning() != 0; }));
    probe.Reset();
    for (u32 i = 0; i < 10; i += 1) probe.Frame();
    EXPECT_EQ(probe.presented, 10u) << "frames go on while the copy is made";
    EXPECT_TRUE(App_ClipboardCopyRunning());
    EXPECT_EQ(Std(app_state->document->status_message), APP_COPY_RUNNING_MESSAGE);
    EXPECT_EQ(SelectionOwner(driver), (xcb_window_t)XCB_NONE) << "nothing placed before the copy is ready";

    if (c.given_up_by == 1) {
      App_OpenPath(S8(FixturePath("one.png")));
      ASSERT_TRUE(probe.FramesUntil(60000000, [] { return app_state->document->has_image && !App_IsBusy() && app_state->document->image_width == 1; }));
      EXPECT_TRUE(App_ClipboardCopyRunning()) << "the copy asked for goes on";
    } else if (c.given_up_by == 2) {
      TypeCtrl(driver, 0x0063);
      // The second Ctrl+C is read while the first copy is still held.
      wm_display::InputDelivered(driver);
      probe.Frame();
    }
    copy_gate_open = true;
    if (c.given_up_by == 1) {
      // The copy of the image shown now is the one that arrives.
      TypeCtrl(driver, 0x0063);
      ASSERT_TRUE(probe.FramesUntil(60000000, [] { return Std(app_state->document->status_message) == "Copied image to clipboard (1x1)"; }));
      // Frames until the copy given up has stopped too and no copy works, and one more.
      auto copies_ended = [] { return !app_state->document->copy_given_up && !App_ClipboardCopyRunning(); };
      EXPECT_TRUE(probe.FramesUntil(60000000, copies_ended));
      probe.Frame();
      EXPECT_EQ(Std(app_state->document->status_message), "Copied image to clipboard (1x1)");
      continue;
    }
    ASSERT_TRUE(probe.FramesUntil(60000000, [&] { return Std(app_state->document->status_message) == copied; }));
    EXPECT_FALSE(App_ClipboardCopyRunning());
    EXPECT_EQ(SelectionOwner(driver), (xcb_window_t)OS_LNX_ClipboardWindow());
    // The PNG offered is the image.
    Arena *arena = ArenaAllocDefault();
    Str8 png = OS_ClipboardGetImage(arena);
    ASSERT_GT(png.size, 8u);
    EXPECT_EQ(std::string((const char *)png.str, 8), "\x89PNG\r\n\x1a\n");
    RasterImage offered = App_DecodeBytes(arena, png, Str8{});
    RasterImage original = App_DecodeBytes(arena, S8(ReadBytes(large)), S8(large));
    ASSERT_EQ(offered.width, 4000u);
    ASSERT_EQ(offered.height, 3000u);
    ASSERT_EQ(original.width, 4000u);
    EXPECT_EQ(memcmp(offered.pixels, original.pixels, (size_t)4000 * 3000 * 4), 0);
    ArenaRelease(arena);
  }
  app_clipboard_copy_before_work = 0;
}

// The frame on screen, RGBA8; empty without one.
std::string ShownPixels(void) {
  u8 *pixels = 0;
  i32 size[2] = {};
  if (!App_DisplayedPixels(&pixels, size)) return {};
  return std::string((const char *)pixels, (size_t)size[0] * size[1] * 4);
}

// The copy's worker, held after its wake until the test lets it go on.
void WakeThenLinger(void) {
  OS_WakeWait();
  while (!linger_released.load()) usleep(1000);
}

// A finished copy stores its result before it wakes the loop: the frame that wake brings places
// it, however late the worker goes on after the wake, and nothing from outside needs to ask for
// a frame.
TEST_F(AppClipboardKeys, TheWakeOfAFinishedCopyFindsItsResult) {
  App_OpenPath(S8(FixturePath("photo.png")));
  ASSERT_TRUE(app.FramesUntil([] { return app_state->document->has_image && !App_IsBusy(); }));
  linger_released = false;
  app_clipboard_copy_wake = WakeThenLinger;
  TypeCtrl(driver, 0x0063);
  app.FrameWithInput(driver);
  bool started = App_ClipboardCopyRunning();
  bool test_woke = false;
  app_test::LoopFrames(OS_NowMicroseconds() + 20000000, [] {
    return Std(app_state->document->status_message) == "Copied image to clipboard (61x47)";
  }, &test_woke);
  linger_released = true;
  app_clipboard_copy_wake = OS_WakeWait;
  EXPECT_TRUE(started);
  EXPECT_EQ(Std(app_state->document->status_message), "Copied image to clipboard (61x47)");
  EXPECT_FALSE(test_woke) << "the copy's result waited for a wake from outside";
}

// This process's threads that carry the name.
u32 ThreadsNamed(const char *name) {
  u32 count = 0;
  DIR *dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (struct dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string comm = ReadBytes(std::string("/proc/self/task/") + entry->d_name + "/comm");
    count += comm == std::string(name) + "\n";
  }
  closedir(dir);
  return count;
}

// Ctrl+C pressed again and again, as a held key sends it, while the worker is held before its
// work: one worker works at a time. For the same picture the copy under way serves them all; for
// another frame of an animation the copy under way is given up, and the new one starts once it
// stopped, so the frame asked for last arrives.
TEST_F(AppClipboardKeys, RepeatedCtrlCKeepsOneCopyWorking) {
  std::string photo = app.Root().Join("photo.ppm");
  ASSERT_TRUE(app_test::WriteLargePhotoPpm(photo, 2000, 1500));
  struct Case {
    const char *what;
    std::string path;
    bool step_frames;  // each press shows the next frame of the animation first
    const char *copied;
  } cases[] = {
      {"the same picture", photo, false, "Copied image to clipboard (2000x1500)"},
      {"the frames of an animation", FixturePath("anim_1280x1000.gif"), true, "Copied image to clipboard (1280x1000)"},
  };
  app_clipboard_copy_before_work = CopyGate;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    App_OpenPath(S8(c.path));
    ASSERT_TRUE(app.FramesUntil([] { return app_state->document->has_image && !App_IsBusy(); }));
    app_state->document->playing = 0;
    copy_gate_open = false;
    copy_gate_reached = 0;
    for (u32 press = 0; press < 6; press += 1) {
      if (c.step_frames) App_AnimSetFrame(press % app_state->document->frame_count, 1);
      TypeCtrl(driver, 0x0063);
      app.FrameWithInput(driver);
    }
    ASSERT_TRUE(app.FramesUntil([] { return copy_gate_reached.load() >= 1; }));
    std::string last_frame = ShownPixels();
    // Frames for a while: no other worker comes to its work meanwhile.
    app.FramesUntil([] { return false; }, 300);
    EXPECT_EQ(copy_gate_reached.load(), 1u) << "one worker at its work";
    EXPECT_EQ(ThreadsNamed("clipboard copy"), 1u) << "one worker, none waiting";
    copy_gate_open = true;
    ASSERT_TRUE(app.FramesUntil([&] { return Std(app_state->document->status_message) == c.copied; }));
    EXPECT_FALSE(App_ClipboardCopyRunning());
    EXPECT_EQ(copy_gate_reached.load(), c.step_frames ? 2u : 1u) << "a given-up copy stops before its work";
    // The PNG offered is the picture asked for last.
    Arena *arena = ArenaAllocDefault();
    Str8 png = OS_ClipboardGetImage(arena);
    RasterImage offered = App_DecodeBytes(arena, png, Str8{});
    ASSERT_TRUE(Raster_ImageIsValid(&offered));
    if (c.step_frames) {
      ASSERT_EQ(last_frame.size(), (size_t)offered.width * offered.height * 4);
      EXPECT_EQ(memcmp(offered.pixels, last_frame.data(), last_frame.size()), 0);
    }
    ArenaRelease(arena);
  }
  app_clipboard_copy_before_work = 0;
}

// Bytes committed by the live arenas made in the named source file.
i64 CommittedBytesMadeIn(const char *file) {
  std::vector<ArenaSiteStat> top(4096);
  u64 count = ArenaSiteStatsTop(top.data(), top.size());
  i64 bytes = 0;
  for (u64 i = 0; i < count; i += 1) {
    if (strstr(top[i].site, file)) bytes += top[i].committed_bytes;
  }
  return bytes;
}

// Ctrl+C, then Ctrl+J while the copy is held: the copy of the picture asked for still arrives,
// read where the document kept it (the kept bytes of a still image, the frame on screen of an
// animation), which is held for the worker after the next image took the screen. The frame
// copied none of it.
TEST_F(AppClipboardKeys, ACopyFinishesAfterAnotherImageTookTheScreen) {
  std::string folder = app.Root().Join("folder");
  mkdir(folder.c_str(), 0700);
  std::string ppm = app.Root().Join("photo.ppm"), jpeg = folder + "/a_photo.jpg";
  ASSERT_TRUE(app_test::WriteLargePhotoPpm(ppm, 3000, 2000));
  {
    Arena *arena = ArenaAllocDefault();
    RasterImage image = App_DecodeBytes(arena, S8(ReadBytes(ppm)), S8(ppm));
    RasterEncodeOptions options = {};
    options.quality = 95;
    RasterEncoded encoded = {};
    Raster_Encode(&encoded, arena, RasterFormat_Jpeg, &image, &options);
    ASSERT_GT(encoded.size, (u64)MB(1));
    ASSERT_LT(encoded.size, (u64)APP_SOURCE_KEEP_BYTES);
    WriteBytes(jpeg, std::string((const char *)encoded.data, encoded.size));
    ArenaRelease(arena);
  }
  std::string gif = folder + "/b_anim.gif", next = folder + "/c_one.png";
  WriteBytes(gif, ReadBytes(FixturePath("anim_1280x1000.gif")));
  WriteBytes(next, ReadBytes(FixturePath("one.png")));
  struct Case {
    const char *what;
    std::string path;
    bool animation;
    const char *copied;
  } cases[] = {
      {"a still image's kept bytes", jpeg, false, "Copied image to clipboard (3000x2000)"},
      {"an animation's frame on screen", gif, true, "Copied image to clipboard (1280x1000)"},
  };
  app_clipboard_copy_before_work = CopyGate;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    App_OpenPath(S8(c.path));
    ASSERT_TRUE(app.FramesUntil([&] {
      return app_state->document->has_image && !App_IsBusy() && Std(app_state->document->image_path) == c.path &&
             (c.animation || !app_state->document->decoded_pixels);
    }));
    app_state->document->playing = 0;
    if (c.animation) App_AnimSetFrame(1, 1);
    std::string expected = ShownPixels();
    if (!c.animation) {
      ASSERT_GT(app_state->document->source_bytes.size, (u64)MB(1)) << "the JPEG's bytes are kept";
      Arena *arena = ArenaAllocDefault();
      RasterImage original = App_DecodeBytes(arena, S8(ReadBytes(jpeg)), S8(jpeg));
      expected.assign((const char *)original.pixels, (size_t)original.width * original.height * 4);
      ArenaRelease(arena);
    }
    i64 committed_before = CommittedBytesMadeIn("document/clipboard.cpp");
    copy_gate_open = false;
    copy_gate_reached = 0;
    TypeCtrl(driver, 0x0063);
    ASSERT_TRUE(app.FramesUntil([] { return copy_gate_reached.load() == 1; }));
    EXPECT_LT(CommittedBytesMadeIn("document/clipboard.cpp") - committed_before, (i64)KB(512))
        << "the frame copied the picture for the worker";

    TypeCtrl(driver, 0x006a);
    ASSERT_TRUE(app.FramesUntil([&] {
      return app_state->document->has_image && !App_IsBusy() && Std(app_state->document->image_path) != c.path;
    }));
    // Frames on, the next image settling: what the worker reads stays.
    app.FramesUntil([] { return false; }, 500);
    EXPECT_TRUE(App_ClipboardCopyRunning()) << "the copy asked for goes on";
    copy_gate_open = true;
    ASSERT_TRUE(app.FramesUntil([&] { return Std(app_state->document->status_message) == c.copied; }));
    Arena *arena = ArenaAllocDefault();
    Str8 png = OS_ClipboardGetImage(arena);
    RasterImage offered = App_DecodeBytes(arena, png, Str8{});
    ASSERT_TRUE(Raster_ImageIsValid(&offered));
    ASSERT_EQ((size_t)offered.width * offered.height * 4, expected.size());
    EXPECT_EQ(memcmp(offered.pixels, expected.data(), expected.size()), 0) << "the PNG is the picture asked for";
    ArenaRelease(arena);
  }
  app_clipboard_copy_before_work = 0;
}

// Ctrl+C while a decode's first rows stand on screen and its document is not yet made: the copy
// never reads the file shown before, also when it lands after the install of an image too large
// for its bytes to be kept; a copy after the install offers the new file.
TEST_F(AppClipboard, ACopyDuringADecodeNeverTakesThePreviousFilesBytes) {
  std::string before = root_.Join("before.png"), large = root_.Join("large.png");
  std::string previous = ReadBytes(FixturePath("photo.png"));
  WriteBytes(before, previous);
  // Bytes after the end chunk make the slow fixture a file whose bytes the document does not keep.
  std::string large_bytes = ReadBytes(FixturePath("big.png")) + std::string(APP_SOURCE_KEEP_BYTES, '\0');
  WriteBytes(large, large_bytes);
  OpenPath(before);
  App_OpenPath(S8(large));
  u64 end = OS_NowMicroseconds() + 60000000;
  while (app_state->document->open_pending && app_state->document->rows_uploaded == 0 && OS_NowMicroseconds() < end) {
    App_PollPendingOpen();
    usleep(50);
  }
  ASSERT_TRUE(app_state->document->decode_in_flight) << "the decode ended before the copy";
  ASSERT_LT(app_state->document->rows_uploaded, 3000);
  ASSERT_EQ(Std(app_state->document->image_path), before) << "the document is still the image before";

  // The copy is held until the large image is installed.
  struct GateOpener {
    ~GateOpener() {
      copy_gate_open = true;
      app_clipboard_copy_before_work = 0;
    }
  } opener;
  copy_gate_open = false;
  copy_gate_reached = 0;
  app_clipboard_copy_before_work = CopyGate;
  App_CopyImageToClipboard();
  RunOpen();
  ASSERT_EQ(Std(app_state->document->image_path), large);
  ASSERT_TRUE(App_ClipboardCopyRunning());
  copy_gate_open = true;
  AwaitCopy();
  EXPECT_EQ(Std(app_state->document->status_message), "Copied image to clipboard (4000x3000)");
  EXPECT_NE(app_state->document->source_bytes.size, previous.size()) << "the previous file's bytes became the image's";
  for (const char *target : {"image/png", "image/jpeg", "image/bmp"}) {
    EXPECT_FALSE(XclipOut(target) == previous) << target;
  }

  Copy();
  EXPECT_TRUE(XclipOut("image/png") == large_bytes) << "a copy of the installed image offers its own file";
}

// A 1600 x 1200 JPEG with detail in every block, made by Pillow, so that its decode takes a while.
static bool WriteLargeJpeg(const std::string &path, bool progressive) {
  std::string make = "/usr/bin/python3 -c \"import sys, numpy; from PIL import Image; "
                     "y, x = numpy.mgrid[0:1200, 0:1600]; "
                     "g = numpy.stack([x % 256, y % 256, (x * y) // 97 % 256], -1).astype(numpy.uint8); "
                     "Image.fromarray(g).save(sys.argv[1], quality=90, progressive=sys.argv[2] == '1')\" " +
                     path + (progressive ? " 1" : " 0");
  return system(make.c_str()) == 0;
}

// Ctrl+C while a decode's first rows stand on screen (an early pass of a progressive JPEG, the
// top rows of a large PNG): the copy waits beside the frames for the decode's end and is of the
// finished image: its file's bytes under their type, a PNG and a bitmap of its pixels. A file
// too large for its bytes to be kept is read for the copy.
TEST_F(AppClipboard, ACopyDuringADecodeIsOfTheFinishedImage) {
  std::string jpeg = root_.Join("progressive.jpg"), deep = root_.Join("deep.png"), large = root_.Join("large.png");
  ASSERT_TRUE(WriteLargeJpeg(jpeg, true));
  std::string make = "/usr/bin/python3 -c \"import sys, numpy; from PIL import Image; "
                     "y, x = numpy.mgrid[0:3000, 0:4000]; "
                     "Image.fromarray(((x * 16 + y * 5) % 65536).astype(numpy.uint16)).save(sys.argv[1])\" " + deep;
  ASSERT_EQ(system(make.c_str()), 0);
  // Bytes after the end chunk make the slow fixture a file whose bytes the document does not keep.
  WriteBytes(large, ReadBytes(FixturePath("big.png")) + std::string(APP_SOURCE_KEEP_BYTES, 'x'));
  struct Case {
    const char *what;
    std::string path;
    const char *own_type;
    const char *copied;
  } cases[] = {
      {"a progressive JPEG", jpeg, "image/jpeg", "Copied image to clipboard (1600x1200)"},
      {"a 16-bit PNG", deep, "image/png", "Copied image to clipboard (4000x3000)"},
      {"a PNG whose bytes are not kept", large, "image/png", "Copied image to clipboard (4000x3000)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    OpenPath(FixturePath("photo.png"));
    std::string file = ReadBytes(c.path);
    App_OpenPath(S8(c.path));
    ASSERT_TRUE(AwaitFirstRows()) << "the decode ended before the copy";
    App_CopyImageToClipboard();
    EXPECT_EQ(Std(app_state->document->status_message), APP_COPY_RUNNING_MESSAGE);
    AwaitOpenAndCopy();
    ASSERT_EQ(Std(app_state->document->image_path), c.path);
    EXPECT_EQ(Std(app_state->document->status_message), c.copied);

    std::vector<std::string> targets = Lines(XclipOut("TARGETS"));
    EXPECT_EQ(CountOf(targets, c.own_type), 1u);
    EXPECT_EQ(CountOf(targets, "image/bmp"), 1u);
    EXPECT_TRUE(XclipOut(c.own_type) == file) << "the file's bytes as they are";
    Arena *arena = ArenaAllocDefault();
    RasterImage finished = App_DecodeBytes(arena, S8(file), S8(c.path));
    ASSERT_TRUE(Raster_ImageIsValid(&finished));
    std::string expected((const char *)finished.pixels, (size_t)finished.width * finished.height * 4);
    RasterImage png = App_DecodeBytes(arena, S8(XclipOut("image/png")), Str8{});
    ASSERT_TRUE(Raster_ImageIsValid(&png));
    EXPECT_EQ(png.width, finished.width);
    EXPECT_EQ(png.height, finished.height);
    EXPECT_TRUE(std::string((const char *)png.pixels, (size_t)png.width * png.height * 4) == expected)
        << "the PNG is the finished decode";
    EXPECT_TRUE(Rgb(PillowRgba(XclipOut("image/bmp"))) == Rgb(expected)) << "the bitmap is the finished decode";
    ArenaRelease(arena);
  }
}

// A copy waiting for a decode that does not end in its image: another image opened meanwhile
// gives it up, a decode that fails fails it. The status says so once the open has ended, and the
// clipboard is left as it was. An open that fails in its place opened no image: its reason stays.
TEST_F(AppClipboard, ACopyWaitingForADecodeThatDoesNotEndInItsImageSaysSo) {
  std::string slow = root_.Join("slow.png"), whole = root_.Join("whole.jpg"), cut = root_.Join("cut.jpg");
  WriteBytes(slow, ReadBytes(FixturePath("big.png")) + "given up");
  ASSERT_TRUE(WriteLargeJpeg(whole, false));
  std::string jpeg = ReadBytes(whole);
  WriteBytes(cut, jpeg.substr(0, jpeg.size() / 2));
  std::string cut_failed = std::string(APP_COPY_FAILED_MESSAGE) + " \xE2\x80\x94 JPEG data truncated at byte " +
                           std::to_string(jpeg.size() / 2);
  std::string broken = root_.Join("broken.png");
  WriteBytes(broken, "not a picture at all");
  std::string broken_failed = "Failed to load image from path: " + broken + " \xE2\x80\x94 " APP_FAILED_UNKNOWN_KIND;
  struct Case {
    const char *what;
    std::string path;
    std::string another;  // opened while the copy waits
    std::string message;
  } cases[] = {
      {"another image is opened", slow, FixturePath("one.png"), APP_COPY_GIVEN_UP_MESSAGE},
      {"the decode fails", cut, "", cut_failed},
      {"another open fails", slow, broken, broken_failed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    XclipIn("keep me", "UTF8_STRING");
    xcb_window_t owner = SelectionOwner(driver_);
    OpenPath(FixturePath("photo.png"));
    App_OpenPath(S8(c.path));
    ASSERT_TRUE(AwaitFirstRows()) << "the decode ended before the copy";
    App_CopyImageToClipboard();
    if (!c.another.empty()) App_OpenPath(S8(c.another));
    RunOpen();
    EXPECT_FALSE(App_ClipboardCopyRunning());
    bool given_up = c.message == APP_COPY_GIVEN_UP_MESSAGE;
    EXPECT_EQ(App_ClipboardCopyWantsFrame(), given_up) << "the frame that says the copy was given up";
    App_ClipboardCopyPoll();
    EXPECT_EQ(Std(app_state->document->status_message), c.message);
    EXPECT_FALSE(App_ClipboardCopyWantsFrame());
    EXPECT_EQ(SelectionOwner(driver_), owner);
    EXPECT_EQ(XclipOut("UTF8_STRING"), "keep me");
  }
}

// Messages posted while a decode runs over the image shown before: a copy of that image asked for
// just before the open (Ctrl+C, then Ctrl+J), a paste the clipboard's text refuses. Each stands
// through the decode's polls and its end; only the open's own message goes.
TEST_F(AppClipboard, AMessagePostedDuringADecodeStandsThroughItsPolls) {
  std::string slow = root_.Join("slow.png");
  WriteBytes(slow, ReadBytes(FixturePath("big.png")));
  struct GateOpener {
    ~GateOpener() {
      copy_gate_open = true;
      app_clipboard_copy_before_work = 0;
    }
  } opener;
  enum Post { CopyShown, RefusedPaste };
  struct Case {
    const char *what;
    Post post;
  } cases[] = {{"a copy's message", CopyShown}, {"a refused paste's reason", RefusedPaste}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    XclipIn("keep me", "UTF8_STRING");
    OpenPath(FixturePath("photo.png"));
    std::string message = APP_PASTE_NO_IMAGE_MESSAGE;
    if (c.post == CopyShown) {
      message = "Copied image to clipboard (" + std::to_string(app_state->document->image_width) + "x" +
                std::to_string(app_state->document->image_height) + ")";
      copy_gate_open = false;
      app_clipboard_copy_before_work = CopyGate;
      App_CopyImageToClipboard();
    }
    App_OpenPath(S8(slow));
    u64 end = OS_NowMicroseconds() + 60000000;
    while (app_state->document->open_pending && !app_state->document->decode_in_flight &&
           OS_NowMicroseconds() < end) {
      App_PollPendingOpen();
      usleep(50);
    }
    if (c.post == CopyShown) {
      copy_gate_open = true;
      AwaitCopy();
      app_clipboard_copy_before_work = 0;
    } else {
      App_PasteClipboardImage();
      AwaitPaste();
    }
    ASSERT_EQ(Std(app_state->document->status_message), message);
    ASSERT_TRUE(app_state->document->decode_in_flight) << "the decode ended before the message";
    // Polled as frames poll it, to its end.
    bool stood = true;
    end = OS_NowMicroseconds() + 60000000;
    while (app_state->document->open_pending && OS_NowMicroseconds() < end) {
      App_PollPendingOpen();
      if (app_state->document->open_pending && Std(app_state->document->status_message) != message) stood = false;
      usleep(50);
    }
    EXPECT_TRUE(stood) << "a poll of the decode cleared it";
    ASSERT_EQ(Std(app_state->document->image_path), slow);
    EXPECT_EQ(Std(app_state->document->status_message), message) << "the decode's end cleared it";
  }
}

// The chart export on the clipboard: a PNG that decodes to the rendered picture beside a bitmap;
// with the encoder failing, the bitmap alone and still a success.
static void KeepChartRaster(void *user, const u8 *pixels, i32 width, i32 height) {
  ((std::string *)user)->assign((const char *)pixels, (size_t)width * height * 4);
}

TEST_F(AppClipboard, ChartCopyOffersAPngOfThePictureAndABitmap) {
  OpenPath(FixturePath("photo.png"));
  std::string raster;
  for (b32 fail : {0, 1}) {
    SCOPED_TRACE(fail ? "encoder fails" : "encoder works");
    raster.clear();
    chart_export_seams = ChartExportSeams{KeepChartRaster, &raster, fail};
    EXPECT_EQ(Chart_RenderImage(Str8Lit("rgb"), 0, 1, 0, 0, 0, 0, 0, 0), 1u);
    chart_export_seams = ChartExportSeams{};
    ASSERT_EQ(raster.size(), (size_t)640 * 360 * 4);
    std::vector<std::string> targets = Lines(XclipOut("TARGETS"));
    EXPECT_EQ(CountOf(targets, "image/bmp"), 1u);
    EXPECT_EQ(CountOf(targets, "image/png"), fail ? 0u : 1u);
    if (!fail) {
      EXPECT_TRUE(PillowRgba(XclipOut("image/png")) == raster) << "the PNG is the picture";
    }
    EXPECT_EQ(Rgb(PillowRgba(XclipOut("image/bmp"))), Rgb(raster));
  }
}

}  // namespace app_clipboard_test
