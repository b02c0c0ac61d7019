// The clipboard on a real X display: xclip plays the other program for text and images both
// ways, and owners on their own connections play the programs xclip cannot (several image
// types, an owner that never answers, one that streams without end, broken replies). The bitmap
// converters are checked on their own and through Pillow.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xfixes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "arena_site_blocks.h"
#include "clipboard_owner.h"
#include "test_temp_folder.h"
#include "tw_os/os_clipboard.h"
#include "tw_os/os_file.h"
#include "wm_display.h"

extern char **environ;

namespace wm_clipboard_test {

using namespace wm_display;

static std::string StdString(Str8 s) { return std::string((const char *)s.str, s.size); }

static std::string ReadWholeFile(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), f)) > 0;) out.append(buffer, n);
  fclose(f);
  return out;
}

static void WriteWholeFile(const std::string &path, const std::string &data) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

static std::string Le32(u32 v) {
  std::string s(4, 0);
  for (int i = 0; i < 4; i += 1) s[i] = (char)(v >> (8 * i));
  return s;
}

////////////////////////////////
// Converters

// A packed DIB of the given info-header fields followed by `extra` zero bytes.
static std::string Dib(u32 header_size, i32 width, i32 height, u16 planes, u16 bits, u32 compression, u32 used,
                       u64 extra) {
  std::string d(40, 0);
  MemoryCopy(&d[0], Le32(header_size).data(), 4);
  MemoryCopy(&d[4], Le32((u32)width).data(), 4);
  MemoryCopy(&d[8], Le32((u32)height).data(), 4);
  d[12] = (char)planes;
  d[13] = (char)(planes >> 8);
  d[14] = (char)bits;
  d[15] = (char)(bits >> 8);
  MemoryCopy(&d[16], Le32(compression).data(), 4);
  MemoryCopy(&d[32], Le32(used).data(), 4);
  d.append(extra, '\0');
  return d;
}

TEST(ClipboardConvert, BmpFromDibPixelOffsetsAndRefusals) {
  Arena *arena = ArenaAllocDefault();
  struct Case {
    const char *what;
    std::string dib;
    u32 offset;  // 0: refused
  } cases[] = {
      {"8-bit, 256 colours by default", Dib(40, 4, 4, 1, 8, 0, 0, 1024 + 16), 14 + 40 + 1024},
      {"8-bit, 2 colours used", Dib(40, 4, 4, 1, 8, 0, 2, 8 + 16), 14 + 40 + 8},
      {"32-bit bit fields", Dib(40, 2, 2, 1, 32, 3, 0, 12 + 16), 14 + 40 + 12},
      {"32-bit plain", Dib(40, 2, 2, 1, 32, 0, 0, 16), 14 + 40},
      {"V5 header with bit fields: masks inside", Dib(124, 1, 1, 1, 32, 3, 0, 84 + 4), 14 + 124},
      {"header shorter than 40", Dib(39, 1, 1, 1, 32, 0, 0, 4), 0},
      {"bit count 0", Dib(40, 1, 1, 1, 0, 0, 0, 4), 0},
      {"plane count 0", Dib(40, 1, 1, 0, 32, 0, 0, 4), 0},
      {"size field above the memory", Dib(200, 1, 1, 1, 32, 0, 0, 4), 0},
      {"colour table past the memory", Dib(40, 1, 1, 1, 8, 0, 0, 100), 0},
      {"huge colour count", Dib(40, 1, 1, 1, 24, 0, 0xFFFFFFFFu, 4), 0},
      {"memory below 40 bytes", std::string(39, '\0'), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Str8 bmp = OS_W32_BmpFromDib(arena, TestStr8(c.dib));
    if (!c.offset) {
      EXPECT_EQ(bmp.size, 0u);
      continue;
    }
    ASSERT_EQ(bmp.size, c.dib.size() + 14);
    EXPECT_EQ(bmp.str[0], 'B');
    EXPECT_EQ(bmp.str[1], 'M');
    EXPECT_EQ(StdString(Str8{bmp.str + 2, 4}), Le32((u32)bmp.size));
    EXPECT_EQ(StdString(Str8{bmp.str + 6, 4}), Le32(0));
    EXPECT_EQ(StdString(Str8{bmp.str + 10, 4}), Le32(c.offset));
    EXPECT_EQ(StdString(Str8{bmp.str + 14, bmp.size - 14}), c.dib);
  }
  ArenaRelease(arena);
}

TEST(ClipboardConvert, DibFromRgbaIsBottomUpBgra) {
  Arena *arena = ArenaAllocDefault();
  const u8 rgba[] = {1, 2, 3, 4, 5, 6, 7, 8,  // top row
                     9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  Str8 dib = OS_W32_DibFromRgba(arena, 2, 3, Str8Make(rgba, sizeof(rgba)));
  ASSERT_EQ(dib.size, 40u + 24u);
  EXPECT_EQ(StdString(Str8{dib.str, 4}), Le32(40));
  EXPECT_EQ(StdString(Str8{dib.str + 4, 8}), Le32(2) + Le32(3));
  EXPECT_EQ(dib.str[12] | dib.str[13] << 8, 1);
  EXPECT_EQ(dib.str[14] | dib.str[15] << 8, 32);
  EXPECT_EQ(StdString(Str8{dib.str + 16, 8}), Le32(0) + Le32(24));
  const u8 expected[] = {19, 18, 17, 20, 23, 22, 21, 24, 11, 10, 9, 12, 15, 14, 13, 16, 3, 2, 1, 4, 7, 6, 5, 8};
  EXPECT_EQ(StdString(Str8{dib.str + 40, 24}), StdString(Str8Make(expected, sizeof(expected))));

  // Too few pixels, or no size, give nothing.
  EXPECT_EQ(OS_W32_DibFromRgba(arena, 2, 2, Str8Make(rgba, 15)).size, 0u);
  EXPECT_EQ(OS_W32_DibFromRgba(arena, 0, 2, Str8Make(rgba, 16)).size, 0u);
  EXPECT_EQ(OS_W32_DibFromRgba(arena, 2, -1, Str8Make(rgba, 16)).size, 0u);
  EXPECT_EQ(OS_W32_DibFromRgba(arena, 0x7FFFFFFF, 0x7FFFFFFF, Str8Make(rgba, 16)).size, 0u);
  ArenaRelease(arena);
}

TEST(ClipboardConvert, FormatForMimeIgnoresCase) {
  EXPECT_EQ(StdString(Clipboard_FormatForMime(Str8Lit("IMAGE/PNG"))), "image/png");
  EXPECT_EQ(StdString(Clipboard_FormatForMime(Str8Lit("image/Jpeg"))), "image/jpeg");
  EXPECT_EQ(StdString(Clipboard_FormatForMime(Str8Lit("image/gif"))), "image/gif");
  EXPECT_EQ(StdString(Clipboard_FormatForMime(Str8Lit("image/webp"))), "image/webp");
  EXPECT_EQ(StdString(Clipboard_FormatForMime(Str8Lit("image/bmp"))), "image/bmp");
  EXPECT_EQ(Clipboard_FormatForMime(Str8Lit("image/tiff")).size, 0u);
  EXPECT_EQ(Clipboard_FormatForMime(Str8Lit("image/pngx")).size, 0u);
}

////////////////////////////////
// Other programs

// A child process whose standard input and output are files; the test pumps its own events
// while the child talks to it.
struct Child {
  pid_t pid = -1;
};

static Child Spawn(std::initializer_list<const char *> args, const std::string &in_path, const std::string &out_path) {
  std::vector<char *> argv;
  for (const char *a : args) argv.push_back((char *)a);
  argv.push_back(0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.empty() ? "/dev/null" : in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.empty() ? "/dev/null" : out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Child child;
  if (posix_spawnp(&child.pid, argv[0], &actions, 0, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// Gathers events until the child ends; its exit code, or -1 when it had to be stopped.
static int PumpUntilExit(Arena *arena, Child child, u64 timeout_ms = 20000) {
  if (child.pid < 0) return -1;
  int status = 0;
  b32 ended = 0;
  PumpUntil(
      arena,
      [&](const Collected &) {
        if (!ended && waitpid(child.pid, &status, WNOHANG) == child.pid) ended = 1;
        return ended != 0;
      },
      timeout_ms);
  if (!ended) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static b32 HaveXclip(void) {
  static int have = -1;
  if (have < 0) have = system("command -v xclip >/dev/null 2>&1") == 0;
  return have;
}

static xcb_atom_t InternAtom(xcb_connection_t *c, const char *name) {
  xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (u16)strlen(name), name), 0);
  xcb_atom_t atom = r ? r->atom : (xcb_atom_t)XCB_ATOM_NONE;
  free(r);
  return atom;
}

static xcb_window_t SelectionOwner(xcb_connection_t *c) {
  xcb_get_selection_owner_reply_t *r =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, InternAtom(c, "CLIPBOARD")), 0);
  xcb_window_t owner = r ? r->owner : XCB_NONE;
  free(r);
  return owner;
}

using clipboard_owner::FakeOwner;

// Exchanges between the window layer and an owner run until both have answered everything the
// other sent, a few rounds over: what the window layer sent reaches the owner's queue (a round
// trip on each connection), the owner's loop finds its queue empty twice (so it handled all of it
// and flushed its answers), its answers reach the server, and the window layer gathers them.
static void Settle(FakeOwner &owner, xcb_connection_t *driver, Arena *arena) {
  for (u32 round = 0; round < 3; round += 1) {
    Sync(os_lnx_wm->connection);
    Sync(owner.c);
    u64 seen = owner.idle_rounds.load();
    u64 end = OS_NowMicroseconds() + 30000000;
    while (owner.idle_rounds.load() < seen + 2 && OS_NowMicroseconds() < end) usleep(1000);
    Sync(owner.c);
    PumpInput(driver, arena);
  }
}

class Clipboard : public WmDisplayTest {
 protected:
  TestTempFolder temp;
  void TearDown() override {
    if (driver) OS_ClipboardSetReadCap(OS_READ_SIZE_CAP);
    OS_LNX_ClipboardSetTransferWait(5000000);
    WmDisplayTest::TearDown();
  }

  // Runs xclip to completion while this program serves the selection; its output.
  std::string XclipOut(const char *target, int *exit_code = 0) {
    std::string out = temp.Join("xclip.out");
    Child child = Spawn({"xclip", "-o", "-selection", "clipboard", "-t", target}, "", out);
    int code = PumpUntilExit(arena, child);
    if (exit_code) *exit_code = code;
    return ReadWholeFile(out);
  }

  // Starts xclip owning the selection with the data under a target; it runs until it loses the
  // selection.
  Child XclipIn(const std::string &data, const char *target) {
    std::string in = temp.Join("xclip.in");
    WriteWholeFile(in, data);
    xcb_window_t before = SelectionOwner(driver);
    Child child = Spawn({"xclip", "-i", "-quiet", "-selection", "clipboard", "-t", target}, in, "");
    u64 end = OS_NowMicroseconds() + 30000000;
    while (SelectionOwner(driver) == before && OS_NowMicroseconds() < end) usleep(5000);
    EXPECT_NE(SelectionOwner(driver), before) << "xclip did not take the selection";
    return child;
  }

  // Takes the selection back so that an xclip serving it ends, and reaps it.
  void EndXclip(Child child) {
    OS_ClipboardSetText(Str8Lit("done"));
    EXPECT_EQ(PumpUntilExit(arena, child, 30000), 0);
  }

  void ExpectBmpHolds(const std::string &bmp, const std::string &rgba, int width, int height) {
    ASSERT_EQ(bmp.size(), 54u + rgba.size());
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(bmp.substr(10, 4), Le32(54));
    std::string decoded = PillowRgba(bmp);
    ASSERT_EQ(decoded.size(), rgba.size());
    for (int y = 0; y < height; y += 1) {
      for (int x = 0; x < width; x += 1) {
        size_t top_down = ((size_t)y * width + x) * 4;
        size_t bottom_up = 54 + ((size_t)(height - 1 - y) * width + x) * 4;
        EXPECT_EQ(decoded.substr(top_down, 3), rgba.substr(top_down, 3)) << x << "," << y;
        std::string bgra = {rgba[top_down + 2], rgba[top_down + 1], rgba[top_down], rgba[top_down + 3]};
        EXPECT_EQ(bmp.substr(bottom_up, 4), bgra) << x << "," << y;
      }
    }
  }

  // The RGBA bytes of an image file as Pillow decodes it.
  std::string PillowRgba(const std::string &file) {
    std::string path = temp.Join("pil.in");
    std::string out = temp.Join("pil.out");
    WriteWholeFile(path, file);
    std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                          "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" " +
                          path + " > " + out;
    EXPECT_EQ(system(command.c_str()), 0);
    return ReadWholeFile(out);
  }
};

TEST_F(Clipboard, TextGoesOutAsUtf8AndLatin1WithTheIcccmTargets) {
  if (!HaveXclip()) GTEST_SKIP() << "xclip is not installed (scripts/setup.sh)";
  const char *text = "gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";  // "grüße €"
  EXPECT_TRUE(OS_ClipboardSetText(Str8C(text))) << "the selection is owned";
  EXPECT_EQ(XclipOut("UTF8_STRING"), text);
  EXPECT_EQ(XclipOut("text/plain;charset=utf-8"), text);
  EXPECT_EQ(XclipOut("STRING"), "gr\xFC\xDF" "e ?");
  std::string targets = XclipOut("TARGETS");
  for (const char *t : {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
    EXPECT_NE(targets.find(std::string(t) + "\n"), std::string::npos) << t << " missing from " << targets;
  }
  // Targets the text does not have are refused, not answered with something else.
  int code = 0;
  EXPECT_EQ(XclipOut("image/png", &code), "");
  EXPECT_NE(code, 0);

  // An explicit empty text owns the selection with empty text.
  OS_ClipboardSetText(Str8Zero());
  EXPECT_EQ(XclipOut("UTF8_STRING", &code), "");
  EXPECT_EQ(code, 0);
}

TEST_F(Clipboard, TextComesInFromUtf8OrLatin1) {
  if (!HaveXclip()) GTEST_SKIP() << "xclip is not installed (scripts/setup.sh)";
  Child child = XclipIn("caf\xC3\xA9 \xE2\x82\xAC", "UTF8_STRING");
  EXPECT_EQ(StdString(OS_ClipboardGetText(arena)), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(OS_ClipboardGetImage(arena).size, 0u);
  EndXclip(child);

  child = XclipIn("caf\xE9", "STRING");
  EXPECT_EQ(StdString(OS_ClipboardGetText(arena)), "caf\xC3\xA9");
  EndXclip(child);

  // Text ends at a zero byte.
  FakeOwner owner;
  owner.targets = {{"UTF8_STRING", std::string("ab\0cd", 5)}};
  owner.Start();
  EXPECT_EQ(StdString(OS_ClipboardGetText(arena)), "ab");
}

TEST_F(Clipboard, ImageGoesOutAsTheFilePngCopyAndBmp) {
  if (!HaveXclip()) GTEST_SKIP() << "xclip is not installed (scripts/setup.sh)";
  // 3 x 2 pixels with distinct alpha; the PNG copy made by Pillow from the same pixels.
  std::string rgba;
  for (int i = 0; i < 6; i += 1) {
    rgba += std::string{(char)(40 * i), (char)(200 - 30 * i), (char)(7 * i), (char)(255 - 20 * i)};
  }
  std::string raw = temp.Join("raw");
  WriteWholeFile(raw, rgba);
  std::string png_path = temp.Join("copy.png");
  std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                        "Image.frombytes('RGBA', (3, 2), open(sys.argv[1], 'rb').read()).save(sys.argv[2])\" " +
                        raw + " " + png_path;
  ASSERT_EQ(system(command.c_str()), 0);
  std::string png = ReadWholeFile(png_path);
  std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "not really a jpeg body" + std::string("\xFF\xD9", 2);

  ASSERT_TRUE(OS_ClipboardSetImage(Str8Lit("Image/JPEG"), TestStr8(jpeg), TestStr8(png), 3, 2, TestStr8(rgba)));
  std::string targets = XclipOut("TARGETS");
  for (const char *t : {"image/jpeg", "image/png", "image/bmp", "TARGETS"}) {
    EXPECT_NE(targets.find(std::string(t) + "\n"), std::string::npos) << t << " missing from " << targets;
  }
  EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos);
  EXPECT_EQ(XclipOut("image/jpeg"), jpeg);
  EXPECT_EQ(PillowRgba(XclipOut("image/png")), rgba);
  ExpectBmpHolds(XclipOut("image/bmp"), rgba, 3, 2);
  // Our own read prefers the PNG and makes no round trip through the server.
  u64 seen = OS_LNX_ClipboardRequestsSeen();
  EXPECT_EQ(StdString(OS_ClipboardGetImage(arena)), png);
  EXPECT_EQ(OS_ClipboardGetText(arena).size, 0u);
  EXPECT_EQ(OS_LNX_ClipboardRequestsSeen(), seen);

  // A PNG is offered once, as its own bytes, beside the BMP.
  ASSERT_TRUE(OS_ClipboardSetImage(Str8Lit("image/png"), TestStr8(png), TestStr8(png), 3, 2, TestStr8(rgba)));
  targets = XclipOut("TARGETS");
  EXPECT_EQ(targets.find("image/png\n"), targets.rfind("image/png\n"));
  EXPECT_NE(targets.find("image/bmp\n"), std::string::npos);
  EXPECT_EQ(XclipOut("image/png"), png);

  // Pixels alone.
  ASSERT_TRUE(OS_ClipboardSetPixels(3, 2, TestStr8(rgba)));
  ExpectBmpHolds(XclipOut("image/bmp"), rgba, 3, 2);
}

TEST_F(Clipboard, TooFewPixelsAndNoEncodedImageTakeNothing) {
  OS_ClipboardSetText(Str8Lit("kept"));
  xcb_window_t owner = SelectionOwner(driver);
  std::string fifteen(15, '\x7F');
  EXPECT_FALSE(OS_ClipboardSetImage(Str8Zero(), Str8Zero(), Str8Zero(), 2, 2, TestStr8(fifteen)));
  EXPECT_FALSE(OS_ClipboardSetPixels(2, 2, TestStr8(fifteen)));
  // An encoded image of a type the clipboard has no name for, without pixels.
  EXPECT_FALSE(OS_ClipboardSetImage(Str8Lit("image/tiff"), Str8Lit("II*\0"), Str8Zero(), 0, 0, Str8Zero()));
  EXPECT_EQ(SelectionOwner(driver), owner);
  EXPECT_EQ(StdString(OS_ClipboardGetText(arena)), "kept");
}

TEST_F(Clipboard, ReadFromOurselvesSeesNoRequest) {
  OS_ClipboardSetText(Str8Lit("mine"));
  EXPECT_EQ(SelectionOwner(driver), OS_LNX_ClipboardWindow());
  u64 seen = OS_LNX_ClipboardRequestsSeen();
  u64 start = OS_NowMicroseconds();
  EXPECT_EQ(StdString(OS_ClipboardGetText(arena)), "mine");
  EXPECT_LT(OS_NowMicroseconds() - start, 500000u);
  EXPECT_EQ(OS_LNX_ClipboardRequestsSeen(), seen);
}

TEST_F(Clipboard, LargeImageGoesOutByIncr) {
  if (!HaveXclip()) GTEST_SKIP() << "xclip is not installed (scripts/setup.sh)";
  std::string big(MB(40), '\0');
  u32 x = 12345;
  for (size_t i = 0; i < big.size(); i += 1) {
    x = x * 1664525u + 1013904223u;
    big[i] = (char)(x >> 24);
  }
  MemoryCopy(&big[0], "\x89PNG\r\n\x1a\n", 8);
  ASSERT_TRUE(OS_ClipboardSetImage(Str8Lit("image/png"), TestStr8(big), Str8Zero(), 0, 0, Str8Zero()));
  int code = -1;
  std::string got = XclipOut("image/png", &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
}

TEST_F(Clipboard, LargeImageComesInByIncr) {
  if (!HaveXclip()) GTEST_SKIP() << "xclip is not installed (scripts/setup.sh)";
  std::string big(MB(30), '\0');
  for (size_t i = 0; i < big.size(); i += 1) big[i] = (char)(i * 7 + (i >> 13));
  Child child = XclipIn(big, "image/png");
  Str8 got = OS_ClipboardGetImage(arena);
  EXPECT_EQ(got.size, big.size());
  EXPECT_TRUE(StdString(got) == big);
  EndXclip(child);
}

TEST_F(Clipboard, ImagePreferencesAmongOfferedTypes) {
  std::string png = "\x89PNG fake", bmp = "BM fake", gif = "GIF89a fake";
  {
    FakeOwner owner;
    owner.targets = {{"image/bmp", bmp}, {"image/gif", gif}, {"image/png", png}};
    owner.Start();
    EXPECT_EQ(StdString(OS_ClipboardGetImage(arena)), png);
    EXPECT_EQ(OS_ClipboardGetText(arena).size, 0u);
  }
  {
    FakeOwner owner;
    owner.targets = {{"image/bmp", bmp}, {"text/html", "<b>"}};
    owner.Start();
    EXPECT_EQ(StdString(OS_ClipboardGetImage(arena)), bmp);
  }
  {
    // Text: UTF8_STRING before the others, even when STRING is listed first.
    FakeOwner owner;
    owner.targets = {{"STRING", "latin"}, {"UTF8_STRING", "utf8"}, {"text/plain;charset=utf-8", "plain"}};
    owner.Start();
    EXPECT_EQ(StdString(OS_ClipboardGetText(arena)), "utf8");
  }
  {
    // Pieces of 64 KiB, in many more pieces than the read's own one-second bound allows for
    // when each took long.
    FakeOwner owner;
    std::string big(MB(8), '\0');
    for (size_t i = 0; i < big.size(); i += 1) big[i] = (char)(i * 131 + (i >> 11));
    owner.targets = {{"image/png", big}};
    owner.Start();
    EXPECT_TRUE(StdString(OS_ClipboardGetImage(arena)) == big);
    EXPECT_EQ(owner.bytes_sent.load(), big.size());
  }
  if (HaveXclip()) {
    Child child = XclipIn(bmp, "image/bmp");
    EXPECT_EQ(StdString(OS_ClipboardGetImage(arena)), bmp);
    EndXclip(child);
  }
}

TEST_F(Clipboard, SilentOwnerGivesEmptyWithinTheBoundAndInputWaits) {
  OS_Window *window = OpenFocusedWindow(driver, arena, 0);
  FakeOwner owner;
  owner.mode = FakeOwner::Silent;
  owner.Start();
  u32 keycode = KeycodeForKeysym(XKB_KEY_a);
  ASSERT_NE(keycode, 0u);
  std::thread typist([&] {
    xcb_connection_t *c = xcb_connect(0, 0);
    usleep(200000);
    FakeKey(c, keycode, 1);
    FakeKey(c, keycode, 0);
    xcb_disconnect(c);
  });
  u64 start = OS_NowMicroseconds();
  EXPECT_EQ(OS_ClipboardGetText(arena).size, 0u);
  u64 elapsed = OS_NowMicroseconds() - start;
  typist.join();
  EXPECT_GE(elapsed, 900000u);
  EXPECT_LT(elapsed, 1600000u);
  EXPECT_GE(owner.requests.load(), 1);
  // The typist's input went through the server before it ended; the wait held it back.
  Collected got = PumpInput(driver, arena, [](const Collected &c) { return c.Count(OS_EventKind_Release) > 0; });
  const OS_Event *press = got.First(OS_EventKind_Press);
  ASSERT_TRUE(press);
  EXPECT_EQ(press->key, (u32)OS_Key_A);
  EXPECT_EQ(press->window, window);
  OS_WindowClose(window);
}

TEST_F(Clipboard, IncrStreamPastTheCapIsAbandoned) {
  OS_ClipboardSetReadCap(MB(2));
  {
    // Ended before the next owner: it would answer every later deletion of the read's property
    // with a piece of its own, over the next owner's answers.
    FakeOwner owner;
    owner.mode = FakeOwner::IncrForever;
    owner.targets = {{"image/png", ""}};
    owner.Start();
    EXPECT_EQ(OS_ClipboardGetImage(arena).size, 0u);
    // The owner sends one more piece on the deletion that refused the piece past the cap; then
    // nothing is asked for any more.
    // The owner may still be answering the deletion before that one when the read returns, so
    // up to two pieces can follow; after that the count stays where it is.
    u64 sent = owner.bytes_sent.load();
    EXPECT_LE(sent, MB(2) + 2 * owner.piece);
    Settle(owner, driver, arena);
    u64 settled = owner.bytes_sent.load();
    EXPECT_LE(settled, sent + 2 * owner.piece);
    Settle(owner, driver, arena);
    EXPECT_EQ(owner.bytes_sent.load(), settled);
  }

  // A single property above the cap is not read either.
  FakeOwner whole;
  whole.piece = MB(4);
  whole.targets = {{"image/png", std::string(MB(3), 'p')}, {"UTF8_STRING", std::string(MB(3), 't')}};
  whole.Start();
  EXPECT_EQ(OS_ClipboardGetImage(arena).size, 0u);
  EXPECT_EQ(OS_ClipboardGetText(arena).size, 0u);
  OS_ClipboardSetReadCap(MB(4));
  // 3 MB in one property must arrive within one get's deadline; a loaded test machine may miss
  // it once, so a few gets are allowed.
  u64 size = 0;
  for (int attempt = 0; attempt < 4 && size != MB(3); attempt += 1) size = OS_ClipboardGetImage(arena).size;
  EXPECT_EQ(size, MB(3));
}

// An owner that answers with INCR and drips one byte a second, each piece within the wait for
// the next, is abandoned when the whole transfer's deadline passes: the paste gives nothing
// rather than waiting for as long as the owner likes.
TEST_F(Clipboard, DrippingIncrStreamIsAbandoned) {
  FakeOwner owner;
  owner.mode = FakeOwner::IncrForever;
  owner.piece = 1;
  owner.piece_delay_us = 1000000;
  owner.targets = {{"UTF8_STRING", ""}};
  owner.Start();
  EXPECT_EQ(OS_ClipboardGetText(arena).size, 0u);
  EXPECT_GE(owner.bytes_sent.load(), 1u);
  EXPECT_LT(owner.bytes_sent.load(), 10u);
}

TEST_F(Clipboard, BrokenRepliesGiveEmpty) {
  FakeOwner owner;
  owner.mode = FakeOwner::Broken;
  owner.Start();
  EXPECT_EQ(OS_ClipboardGetText(arena).size, 0u);
  EXPECT_EQ(OS_ClipboardGetImage(arena).size, 0u);
}

TEST_F(Clipboard, AnotherOwnerMovesTheChangeCounterOnce) {
  OS_ClipboardSetText(Str8Lit("ours"));
  // What our own ownership caused is read before the count is taken.
  Sync(os_lnx_wm->connection);
  PumpInput(driver, arena);
  u64 before = OS_ClipboardChangeCount();
  FakeOwner owner;
  owner.Start();
  // The server has handled the new owner (Start read it back): every event it caused reaches
  // the window layer in this gathering.
  PumpInput(driver, arena, [&](const Collected &) { return OS_ClipboardChangeCount() != before; });
  EXPECT_EQ(OS_ClipboardChangeCount(), before + 1);
  // Our copy is gone: reads go to the new owner.
  owner.targets = {};
  EXPECT_EQ(OS_ClipboardGetText(arena).size, 0u);
}

// A requestor that never takes the pieces of a large transfer is dropped after a few seconds,
// and requests without a property are refused.
TEST_F(Clipboard, StalledRequestorIsDroppedAndBadRequestsRefused) {
  std::string big(MB(2), 'z');
  ASSERT_TRUE(OS_ClipboardSetImage(Str8Lit("image/gif"), TestStr8(big), Str8Zero(), 0, 0, Str8Zero()));
  xcb_connection_t *c = xcb_connect(0, 0);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  u32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_atom_t clipboard = InternAtom(c, "CLIPBOARD");
  xcb_atom_t prop = InternAtom(c, "TEST_PROP");
  auto request = [&](xcb_atom_t target, xcb_atom_t property) {
    xcb_convert_selection(c, w, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    xcb_atom_t answered = 1;
    u64 end = OS_NowMicroseconds() + 30000000;
    while (answered == 1 && OS_NowMicroseconds() < end) {
      PumpFor(arena, 10);
      for (xcb_generic_event_t *e = xcb_poll_for_event(c); e; e = xcb_poll_for_event(c)) {
        if ((e->response_type & 0x7F) == XCB_SELECTION_NOTIFY) answered = ((xcb_selection_notify_event_t *)e)->property;
        free(e);
      }
    }
    return answered;
  };
  EXPECT_EQ(request(InternAtom(c, "image/gif"), XCB_NONE), (xcb_atom_t)XCB_NONE);
  EXPECT_EQ(request(InternAtom(c, "image/tiff"), prop), (xcb_atom_t)XCB_NONE);
  EXPECT_EQ(request(InternAtom(c, "image/gif"), prop), prop);
  auto property = [&](xcb_atom_t atom) {
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), 0);
    std::pair<xcb_atom_t, std::string> out = {XCB_NONE, ""};
    if (r) {
      out = {r->type, std::string((const char *)xcb_get_property_value(r), xcb_get_property_value_length(r))};
    }
    free(r);
    return out;
  };
  EXPECT_EQ(property(prop).first, InternAtom(c, "INCR"));

  // MULTIPLE answers each pair in place and puts None beside the refused ones; TIMESTAMP is the
  // time of the ownership, not 0.
  xcb_atom_t multi = InternAtom(c, "TEST_MULTI");
  xcb_atom_t prop_a = InternAtom(c, "TEST_A"), prop_b = InternAtom(c, "TEST_B");
  xcb_atom_t pairs[] = {InternAtom(c, "TARGETS"), prop_a, InternAtom(c, "image/tiff"), prop_b,
                        InternAtom(c, "TIMESTAMP"), prop_b};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, multi, InternAtom(c, "ATOM_PAIR"), 32, 6, pairs);
  EXPECT_EQ(request(InternAtom(c, "MULTIPLE"), multi), multi);
  std::pair<xcb_atom_t, std::string> answered = property(multi);
  ASSERT_EQ(answered.second.size(), 24u);
  const xcb_atom_t *back = (const xcb_atom_t *)answered.second.data();
  EXPECT_EQ(back[1], prop_a);
  EXPECT_EQ(back[3], (xcb_atom_t)XCB_NONE);
  EXPECT_EQ(back[5], prop_b);
  EXPECT_EQ(property(prop_a).first, (xcb_atom_t)XCB_ATOM_ATOM);
  std::pair<xcb_atom_t, std::string> stamp = property(prop_b);
  EXPECT_EQ(stamp.first, (xcb_atom_t)XCB_ATOM_INTEGER);
  ASSERT_EQ(stamp.second.size(), 4u);
  EXPECT_NE(stamp.second, Le32(0));
  // Never deleting the property stalls the transfer; after the timeout our side lets go, and a
  // late deletion gets no piece.
  PumpFor(arena, 5600);
  xcb_delete_property(c, w, prop);
  // The deletion reaches the window layer, and anything it answered reaches the server.
  Sync(c);
  PumpInput(driver, arena);
  Sync(os_lnx_wm->connection);
  EXPECT_EQ(property(prop).first, (xcb_atom_t)XCB_NONE);
  xcb_disconnect(c);
}

// Readers of a large image killed mid-transfer, as many as come: each is dropped as its window
// ends (the transfer's wait is made endless here, so nothing else drops them), and the next full
// read gets every byte at once.
TEST_F(Clipboard, ReadersKilledMidTransferAreDroppedAndTheNextReadGetsAll) {
  if (!HaveXclip()) GTEST_SKIP() << "xclip is not installed (scripts/setup.sh)";
  std::string big(MB(8), '\0');
  u32 x = 777;
  for (size_t i = 0; i < big.size(); i += 1) {
    x = x * 1664525u + 1013904223u;
    big[i] = (char)(x >> 24);
  }
  MemoryCopy(&big[0], "\x89PNG\r\n\x1a\n", 8);
  ASSERT_TRUE(OS_ClipboardSetImage(Str8Lit("image/png"), TestStr8(big), Str8Zero(), 0, 0, Str8Zero()));
  OS_LNX_ClipboardSetTransferWait(U64Max / 2);
  std::string out = temp.Join("killed.out");
  for (int reader = 0; reader < 15; reader += 1) {
    u64 seen = OS_LNX_ClipboardRequestsSeen();
    Child child = Spawn({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}, "", out);
    ASSERT_GT(child.pid, 0);
    // Its request is answered (the transfer begun, a piece or a few taken), then it is killed.
    PumpUntil(arena, [&](const Collected &) { return OS_LNX_ClipboardRequestsSeen() > seen; }, 30000);
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
  }
  PumpUntil(arena, [](const Collected &) { return OS_LNX_ClipboardTransfersActive() == 0; }, 30000);
  EXPECT_EQ(OS_LNX_ClipboardTransfersActive(), 0u) << "a reader that is gone is dropped as its window ends";
  int code = -1;
  std::string got = XclipOut("image/png", &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
  EXPECT_EQ(OS_LNX_ClipboardTransfersActive(), 0u);
  OS_LNX_ClipboardSetTransferWait(5000000);
}

////////////////////////////////
// What the owner offers, and the paste's read beside the window's thread

// Gathers until the answer for the current owner has come; whether it came. The owner changes
// the server made so far are in the queue first, so that an earlier owner's answer does not pass.
static b32 AwaitOffersAnswer(Arena *arena) {
  Sync(os_lnx_wm->connection);
  OS_LNX_WaitForEvents(arena, 0);
  b32 known = 0;
  PumpUntil(
      arena,
      [&](const Collected &) {
        OS_ClipboardOffersImage(&known);
        return known != 0;
      },
      30000);
  return known;
}

// Whether the clipboard offers an image comes from the owner's list of targets, asked for once
// per change: nothing else is asked of the owner, so an image that does not decode counts, and a
// large one costs the window's thread nothing.
TEST_F(Clipboard, WhetherAnImageIsOfferedComesFromTheTargetsAlone) {
  struct Case {
    const char *what;
    std::map<std::string, std::string> targets;
    b32 image;
  } cases[] = {
      {"a PNG, not decodable", {{"image/png", "\x89PNG but no more"}}, 1},
      {"a JPEG", {{"image/jpeg", "\xFF\xD8\xFF"}}, 1},
      {"a GIF", {{"image/gif", "GIF89a"}}, 1},
      {"a bitmap beside text", {{"text/html", "<b>"}, {"image/bmp", "BM"}}, 1},
      {"WebP alone, which a paste does not read", {{"image/webp", "RIFF"}}, 0},
      {"text", {{"UTF8_STRING", "/tmp/picture.png"}}, 0},
  };
  xcb_window_t before = SelectionOwner(driver);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The owner before is gone, and the server has told so.
    u64 end = OS_NowMicroseconds() + 5000000;
    while (before != XCB_NONE && SelectionOwner(driver) == before && OS_NowMicroseconds() < end) usleep(1000);
    FakeOwner owner;
    owner.targets = c.targets;
    owner.Start();
    before = owner.window;
    ASSERT_TRUE(AwaitOffersAnswer(arena));
    EXPECT_EQ(OS_ClipboardOffersImage(0), c.image);
    u64 asked = OS_LNX_ClipboardTargetsAsked();
    for (u32 i = 0; i < 10; i += 1) {
      PumpFor(arena, 10);
      b32 known = 0;
      EXPECT_EQ(OS_ClipboardOffersImage(&known), c.image);
      EXPECT_TRUE(known);
    }
    EXPECT_EQ(OS_LNX_ClipboardTargetsAsked(), asked) << "asked once per change";
    EXPECT_GE(owner.Asked("TARGETS"), 1);
    EXPECT_EQ(owner.AskedForData(), 0) << "nothing but the list was read";
  }
  // This program's own clipboard, through the same list.
  std::string rgba(16, '\x40');
  ASSERT_TRUE(OS_ClipboardSetPixels(2, 2, TestStr8(rgba)));
  ASSERT_TRUE(AwaitOffersAnswer(arena));
  EXPECT_TRUE(OS_ClipboardOffersImage(0));
  ASSERT_TRUE(OS_ClipboardSetText(Str8Lit("words")));
  ASSERT_TRUE(AwaitOffersAnswer(arena));
  EXPECT_FALSE(OS_ClipboardOffersImage(0));
  // An owner that never answers: unknown, so no image, and the gathering goes on.
  FakeOwner silent;
  silent.mode = FakeOwner::Silent;
  silent.Start();
  PumpUntil(arena, [&](const Collected &) { return silent.requests.load() > 0; });
  PumpFor(arena, 100);
  b32 known = 1;
  EXPECT_FALSE(OS_ClipboardOffersImage(&known));
  EXPECT_FALSE(known);
}

// Gathers until the read ended; whether it did.
static b32 AwaitRead(Arena *arena, OS_ClipboardRead *read, Str8 *image, Str8 *text) {
  PumpUntil(arena, [&](const Collected &) { return OS_ClipboardReadDone(read, image, text) != 0; }, 30000);
  return OS_ClipboardReadDone(read, image, text);
}

// A paste reads on a connection of its own: begun, it returns at once, the window's events are
// gathered while the owner holds the transfer, and once the owner lets go the whole image is
// there.
TEST_F(Clipboard, APasteReadsBesideTheWindowsThread) {
  std::string big(MB(6), '\0');
  for (size_t i = 0; i < big.size(); i += 1) big[i] = (char)(i * 13 + (i >> 9));
  FakeOwner owner;
  owner.targets = {{"image/png", big}, {"UTF8_STRING", "text too"}};
  owner.hold = true;
  owner.Start();
  OS_ClipboardRead *read = OS_ClipboardReadBegin(1);
  ASSERT_NE(read, nullptr);
  PumpUntil(arena, [&](const Collected &) { return owner.Asked("image/png") > 0; }, 10000);
  EXPECT_EQ(owner.Asked("image/png"), 1);
  Str8 image = {}, text = {};
  PumpFor(arena, 100);
  EXPECT_FALSE(OS_ClipboardReadDone(read, &image, &text)) << "the owner still holds the pieces";
  owner.hold = false;
  ASSERT_TRUE(AwaitRead(arena, read, &image, &text));
  EXPECT_EQ(image.size, big.size());
  EXPECT_TRUE(StdString(image) == big);
  EXPECT_EQ(text.size, 0u) << "text is read only without an image";
  EXPECT_EQ(owner.Asked("UTF8_STRING"), 0);
  OS_ClipboardReadRelease(read);
}

TEST_F(Clipboard, APasteReadFindsTheImageElseTheText) {
  struct Case {
    const char *what;
    std::map<std::string, std::string> targets;
    b32 want_text;  // 2: the text alone, as a text field's paste reads it
    std::string image, text;
  } cases[] = {
      {"a bitmap", {{"image/bmp", "BM fake"}, {"UTF8_STRING", "t"}}, 1, "BM fake", ""},
      {"PNG before GIF", {{"image/gif", "GIF89a"}, {"image/png", "\x89PNG"}}, 0, "\x89PNG", ""},
      {"text", {{"UTF8_STRING", "/tmp/a picture.png"}}, 1, "", "/tmp/a picture.png"},
      {"text not asked for", {{"UTF8_STRING", "/tmp/a.png"}}, 0, "", ""},
      {"neither", {{"text/html", "<b>"}}, 1, "", ""},
      {"the text alone beside an image", {{"image/png", "\x89PNG"}, {"UTF8_STRING", "words"}}, 2, "", "words"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeOwner owner;
    owner.targets = c.targets;
    owner.Start();
    OS_ClipboardRead *read = c.want_text == 2 ? OS_ClipboardTextReadBegin() : OS_ClipboardReadBegin(c.want_text);
    Str8 image = {}, text = {};
    ASSERT_TRUE(AwaitRead(arena, read, &image, &text));
    EXPECT_EQ(StdString(image), c.image);
    EXPECT_EQ(StdString(text), c.text);
    if (c.want_text == 2) EXPECT_EQ(owner.Asked("image/png"), 0);
    OS_ClipboardReadRelease(read);
  }
  // This program's own clipboard is answered at once, without a request through the server.
  std::string png = "\x89PNG own";
  ASSERT_TRUE(OS_ClipboardSetImage(Str8Lit("image/png"), TestStr8(png), Str8Zero(), 0, 0, Str8Zero()));
  u64 seen = OS_LNX_ClipboardRequestsSeen();
  OS_ClipboardRead *read = OS_ClipboardReadBegin(1);
  Str8 image = {}, text = {};
  ASSERT_TRUE(OS_ClipboardReadDone(read, &image, &text));
  EXPECT_EQ(StdString(image), png);
  EXPECT_EQ(OS_LNX_ClipboardRequestsSeen(), seen);
  OS_ClipboardReadRelease(read);
  ASSERT_TRUE(OS_ClipboardSetText(Str8Lit("/tmp/mine.png")));
  read = OS_ClipboardReadBegin(1);
  ASSERT_TRUE(OS_ClipboardReadDone(read, &image, &text));
  EXPECT_EQ(image.size, 0u);
  EXPECT_EQ(StdString(text), "/tmp/mine.png");
  OS_ClipboardReadRelease(read);
}

// A read given up while the owner holds its transfer ends at its next look at the cancel and
// frees what it holds; the window layer's shutdown meanwhile frees nothing it touches (the
// sanitizer holds it to that).
TEST_F(Clipboard, APasteReadGivenUpFreesItself) {
  FakeOwner owner;
  owner.targets = {{"image/png", std::string(MB(2), 'q')}};
  owner.hold = true;
  owner.Start();
  // The window layer's own look at the new owner's types is done before the count.
  ASSERT_TRUE(AwaitOffersAnswer(arena));
  i64 blocks_before = TestLiveBlocksMadeIn("wm_clipboard.cpp");
  OS_ClipboardRead *read = OS_ClipboardReadBegin(1);
  u64 end = OS_NowMicroseconds() + 10000000;
  while (owner.Asked("image/png") == 0 && OS_NowMicroseconds() < end) usleep(1000);
  ASSERT_EQ(owner.Asked("image/png"), 1);
  OS_ClipboardReadRelease(read);
  OS_WM_Shutdown();
  end = OS_NowMicroseconds() + 10000000;
  while (TestLiveBlocksMadeIn("wm_clipboard.cpp") != blocks_before && OS_NowMicroseconds() < end) usleep(1000);
  EXPECT_EQ(TestLiveBlocksMadeIn("wm_clipboard.cpp"), blocks_before) << "the read was left behind";
}

}  // namespace wm_clipboard_test
