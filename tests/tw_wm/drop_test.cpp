// Drops on a real X display: a drag source on its own connection plays the other program over
// XDND (its types, its data, a source that leaves or never answers), the network tests'
// scenario server plays the web, and the drop log is read back from a private state folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "test_temp_folder.h"
#include "tw_net/net_test_support.h"
#include "tw_base/fmt.h"
#include "tw_http/http.h"
#include "tw_net/resolve/net_resolve.h"
#include "tw_os/os_clipboard.h"
#include "tw_os/os_drop.h"
#include "tw_os/os_file.h"
#include "wm_display.h"
#include "wm_drag_source.h"

namespace wm_drop_test {

using namespace wm_display;
using namespace wm_drag;

// Builds the file URI a drag source would send. Letters, digits and / . _ - stay; every other byte
// becomes % and two hex digits, so a space turns into %20 and the two UTF-8 bytes of an accented e
// into %C3%A9.
static std::string FileUri(const std::string &path) {
  std::string out = "file://";
  // The bytes are taken as unsigned because isalnum is undefined for negative values, and %02X
  // would print a sign-extended one too long for the buffer.
  for (unsigned char ch : path) {
    if (isalnum(ch) || ch == '/' || ch == '.' || ch == '_' || ch == '-') {
      out += (char)ch;
    } else {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", ch);
      out += hex;
    }
  }
  return out;
}

static std::string Fixture(const char *name) {
  return TestReadFile(std::string(ORLET_FIXTURES_DIR "/drop/") + name);
}

// A cut PNG of the same size as whole.png with more bytes: a text chunk after its header.
static std::string LargerCutPng(void) {
  // The first 33 bytes are the 8-byte signature and the 25-byte header chunk. The text chunk adds
  // 8 + 64 + 4 = 76 bytes and the closing 12-byte IEND chunk is left off, so the result is 64
  // bytes longer than whole.png and still incomplete.
  std::string whole = Fixture("whole.png");
  std::string text = std::string("\0\0\0\x40tEXt", 8) + std::string(64, 'c') + std::string(4, '\0');
  return whole.substr(0, 33) + text + whole.substr(33, whole.size() - 33 - 12);
}

// A 54-byte header and 4 bytes for each pixel, so rows need no padding: 50 by 50 gives 54 + 10000
// bytes. Widening the width first keeps the product out of 32-bit arithmetic.
static std::string Bmp(i32 width, i32 height) {
  std::string bmp(54 + (u64)width * height * 4, '\0');
  bmp[0] = 'B';
  bmp[1] = 'M';
  // Six little-endian fields copied to offset 2: file size, reserved, start of the pixels, info
  // header size, width and height. They end at byte 26, where the plane count follows, with the
  // bits per pixel at 28.
  u32 fields[] = {(u32)bmp.size(), 0, 54, 40, (u32)width, (u32)height};
  MemoryCopy(&bmp[2], fields, sizeof(fields));
  bmp[26] = 1;
  bmp[28] = 32;
  return bmp;
}

// One drop seen from both ends. The finish and status flags are what the source was told; the rest
// comes from the window's events. Paths, bytes and name are those of the first drop event and stay
// empty when there was none.
struct DropOutcome {
  bool finished = false;
  bool accepted = false;
  bool status_accepts = false;
  u32 events = 0;
  std::vector<std::string> paths;
  bool link_failed = false;
  std::string bytes;
  std::string name;
  u64 elapsed_ms = 0;
};

// Runs each test with its own window and state folder. The display lock is taken before the window
// layer starts and given back after it has shut down, and process-wide settings are changed only
// in between.
class Drop : public ::testing::Test {
 protected:
  xcb_connection_t *driver = 0;
  Arena *arena = 0;
  DisplayLock *lock = 0;
  TestTempFolder temp;
  OS_Window *window = 0;
  std::string saved_state_home;

  void SetUp() override {
    driver = DriverConnect();
    if (!driver) GTEST_SKIP() << "no X display: DISPLAY is unset or cannot be reached (scripts/test.sh starts Xvfb)";
    lock = new DisplayLock;
    const char *state = getenv("XDG_STATE_HOME");
    // An unset variable and an empty one are both kept as an empty string, and TearDown unsets the
    // variable for either.
    saved_state_home = state ? state : "";
    // The state folder moves before the window layer starts, so the drop log lands in the
    // temporary folder, where Log() reads it.
    setenv("XDG_STATE_HOME", temp.Join("state").c_str(), 1);
    OS_WM_Init();
    ASSERT_TRUE(OS_WM_Available());
    arena = ArenaAllocDefault();
    OS_DropSetFetcher(Http_FetchDroppedImage);
    window = OS_WindowOpen(Vec2F32{320, 240}, Vec2F32{60, 50}, 0, Str8Lit("Drop target"));
    OS_WindowShow(window);
    // The drags aim at a point on the screen inside the window, so the window has to be mapped
    // before a test sends one.
    PumpUntil(arena, [&](const Collected &) { return window->native->mapped != 0; }, 30000);
  }
  void TearDown() override {
    // TearDown runs even after a skip. With no display SetUp stopped before making anything, so
    // there is nothing to undo.
    if (!driver) return;
    // These settings outlive the window layer. Left in place, a test's loopback permit, resolver
    // hook, cached names or lowered read cap would carry over into the next test.
    OS_DropSetFetcher(0);
    Net_TestAllowLoopbackPort(0);
    Net_SetResolveHooks(Net_ResolveHooks{});
    Net_DnsCacheClear();
    OS_ClipboardSetReadCap(OS_READ_SIZE_CAP);
    // ShutdownLeavesAFetchBehind closes its window and sets this to null; for that test the
    // shutdown on the next line is the second one.
    if (window) OS_WindowClose(window);
    OS_WM_Shutdown();
    ArenaRelease(arena);
    if (saved_state_home.empty()) {
      unsetenv("XDG_STATE_HOME");
    } else {
      setenv("XDG_STATE_HOME", saved_state_home.c_str(), 1);
    }
    delete lock;
  }

  // Drags the source to a point 30 right and 40 down inside the window, gathers events until the
  // source has its answer, and reports both sides. A source that never gets an answer ends the
  // wait at the time-out, with finished still false.
  DropOutcome RunDrop(FakeSource &source, u64 timeout_ms = 20000) {
    DropOutcome out;
    Rect2F32 rect = OS_WindowRect(window);
    u64 start = OS_NowMicroseconds();
    source.Drag((xcb_window_t)window->native_window, (i32)rect.x0 + 30, (i32)rect.y0 + 40);
    Collected got = PumpUntil(
        arena,
        [&](const Collected &) {
          // A source that left will get no finish message, so the wait for it ends half a second
          // after the start; that leaves time for an unwanted answer or event to show up.
          return source.finished.load() || (source.left.load() && OS_NowMicroseconds() - start > 500000);
        },
        timeout_ms);
    // Whatever the source's messages caused belongs to this drop as well: they reach the
    // window layer, which reads them all.
    if (source.c) Sync(source.c);
    Collected late = PumpInput(driver, arena);
    // Late events join the earlier ones before counting, so a second drop event for the same drop
    // would raise the count above 1.
    got.events.insert(got.events.end(), late.events.begin(), late.events.end());
    out.elapsed_ms = (OS_NowMicroseconds() - start) / 1000;
    out.finished = source.finished;
    out.accepted = source.finished_accepted;
    out.status_accepts = source.status_accepts;
    out.events = got.Count(OS_EventKind_FileDrop);
    if (const OS_Event *e = got.First(OS_EventKind_FileDrop)) {
      for (Str8Node *n = e->drop.paths.first; n; n = n->next) out.paths.push_back(TestStdString(n->string));
      out.link_failed = e->drop.link_failed;
      out.bytes = std::string((const char *)e->drop.image_bytes, e->drop.image_size);
      out.name = TestStdString(e->drop.image_name);
      // The drop was sent in screen coordinates, and the event must give them relative to the
      // window.
      EXPECT_NEAR(e->position.x, 30, 2);
      EXPECT_NEAR(e->position.y, 40, 2);
    }
    return out;
  }

  std::string Log() { return TestReadFile(temp.Join("state/Kettleworth/orlet/drop.log")); }
};

// Returns the server's answer to /marks as text. Tests take it before and after a drop and compare
// the two, so they need not know what it holds.
static std::string Marks(NetScenarioServer &server) {
  Arena *arena = ArenaAllocDefault();
  HttpResponse r = Http_Request(arena, TestStr8(server.Url("/marks")), Str8Zero(), 0);
  std::string out = TestStdString(r.body);
  ArenaRelease(arena);
  return out;
}

TEST_F(Drop, FilesArriveAsPathsInOrder) {
  std::string a = temp.Join("with space.png");
  std::string b = temp.Join("\xC3\xA9t\xC3\xA9.png");
  ASSERT_TRUE(TestWriteFile(a, Fixture("whole.png")));
  ASSERT_TRUE(TestWriteFile(b, Fixture("whole.png")));
  FakeSource source;
  // Both names need escapes in the URI, and the paths delivered must be the original bytes again.
  source.types = {{"text/uri-list", FileUri(a) + "\r\n" + FileUri(b) + "\r\n"}};
  DropOutcome out = RunDrop(source);
  EXPECT_TRUE(out.status_accepts);
  EXPECT_EQ(source.status_action.load(), Atom(driver, "XdndActionCopy"));
  ASSERT_TRUE(out.finished);
  EXPECT_TRUE(out.accepted);
  EXPECT_EQ(source.finished_action.load(), Atom(driver, "XdndActionCopy"));
  EXPECT_EQ(out.events, 1u);
  EXPECT_EQ(out.paths, (std::vector<std::string>{a, b}));
  EXPECT_FALSE(out.link_failed);
  EXPECT_TRUE(out.bytes.empty());
  std::string log = Log();
  // The log line carries the number of files and the first path alone.
  EXPECT_NE(log.find("path-only count=2 " + a + "\n"), std::string::npos) << log;
}

TEST_F(Drop, ImagesCompete) {
  NET_REQUIRE_SERVER();
  // Links to loopback are refused by default, so the test server's port has to be let through
  // before its links can be followed.
  Net_TestAllowLoopbackPort((u16)server.PortA());
  std::string whole = Fixture("whole.png");
  std::string file = temp.Join("small.png");
  ASSERT_TRUE(TestWriteFile(file, whole));
  std::string big_link = server.Url("/png/400/300");
  std::string big_png;
  {
    Arena *scratch = ArenaAllocDefault();
    // Fetching the large image directly gives the bytes the first case must deliver, without the
    // test knowing how the server draws it.
    big_png = TestStdString(Http_Request(scratch, TestStr8(big_link), Str8Zero(), 0).body);
    ArenaRelease(scratch);
  }
  ASSERT_FALSE(big_png.empty());
  std::string png_link_shortcut = temp.Join("image.url");
  ASSERT_TRUE(TestWriteFile(png_link_shortcut, "[InternetShortcut]\r\nURL=" + server.Url("/png/64/64") + "\r\n"));
  std::string page_shortcut = temp.Join("page.url");
  ASSERT_TRUE(TestWriteFile(page_shortcut, "[InternetShortcut]\r\nURL=" + server.Url("/page") + "\r\n"));
  std::string desktop = temp.Join("image.desktop");
  ASSERT_TRUE(TestWriteFile(desktop, "[Desktop Entry]\nType=Link\nName=x\nURL=" + server.Url("/png/64/64") + "\n"));
  std::string local_shortcut = temp.Join("local.url");
  ASSERT_TRUE(TestWriteFile(local_shortcut, "[InternetShortcut]\r\nURL=" + FileUri(file) + "\r\n"));
  std::string remote_shortcut = temp.Join("remote.url");
  // The path exists on this machine, so nothing but the host name can make the shortcut fail.
  ASSERT_TRUE(TestWriteFile(remote_shortcut, "[InternetShortcut]\r\nURL=file://otherhost" + file + "\r\n"));
  std::string cut_larger = LargerCutPng();
  std::string bmp = Bmp(50, 50);

  // Each case offers one or more forms of data and names the one that must win. In the first, the
  // 400 by 300 link beats the local file and the 10 by 10 and 20 by 20 links; in another, a PNG
  // beats a 200 by 200 bitmap listed before it.
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> types;
    std::string bytes;  // empty: paths expected
    // Empty when paths are expected, which ends the case's checks early. With a name but no bytes,
    // the name is itself the link, and the expected bytes are fetched from it.
    std::string name;
    std::vector<std::string> paths;
  } cases[] = {
      {"a file and HTML whose srcset names a larger image",
       {{"text/uri-list", FileUri(file) + "\r\n"},
        {"text/html", "<img src=\"" + server.Url("/png/10/10") + "\" srcset=\"" + server.Url("/png/20/20") + " 1x, " +
                          big_link + " 2x\">"}},
       big_png, big_link, {}},
      {"a .url whose link answers a PNG", {{"text/uri-list", FileUri(png_link_shortcut) + "\r\n"}}, "", 
       server.Url("/png/64/64"), {}},
      {"a .url whose link answers HTML", {{"text/uri-list", FileUri(page_shortcut) + "\r\n"}}, "", "",
       {page_shortcut}},
      {"a .url naming a local file", {{"text/uri-list", FileUri(local_shortcut) + "\r\n"}}, whole, file, {}},
      {"a .url naming a file on another host", {{"text/uri-list", FileUri(remote_shortcut) + "\r\n"}}, "", "",
       {remote_shortcut}},
      {"a Type=Link desktop file", {{"text/uri-list", FileUri(desktop) + "\r\n"}}, "", server.Url("/png/64/64"), {}},
      {"a bitmap alone", {{"image/bmp", bmp}}, bmp, "<dropped-image>", {}},
      {"a PNG and a larger bitmap", {{"image/bmp", Bmp(200, 200)}, {"image/png", whole}}, whole,
       "<dropped-image>.png", {}},
      {"equal pixel counts, the larger cut before its end",
       {{"text/uri-list", FileUri(file) + "\r\n"}, {"image/png", cut_larger}}, whole, file, {}},
      {"an image through an incremental transfer", {{"image/gif", Fixture("still.gif") + std::string(200000, 'g')}},
       Fixture("still.gif") + std::string(200000, 'g'), "<dropped-image>.gif", {}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeSource source;
    source.types = c.types;
    DropOutcome out = RunDrop(source);
    ASSERT_TRUE(out.finished);
    EXPECT_TRUE(out.accepted);
    EXPECT_EQ(out.events, 1u);
    EXPECT_EQ(out.paths, c.paths);
    // Every path delivered here is a shortcut whose link was followed in vain.
    EXPECT_EQ(out.link_failed, !c.paths.empty());
    if (c.name.empty()) continue;
    // Fetched images are compared through a second fetch of the same link.
    std::string expected = c.bytes;
    if (expected.empty()) {
      Arena *scratch = ArenaAllocDefault();
      // This works because a fetched image is delivered under its full link as its name.
      expected = TestStdString(Http_Request(scratch, TestStr8(c.name), Str8Zero(), 0).body);
      ArenaRelease(scratch);
    }
    EXPECT_EQ(out.bytes, expected);
    EXPECT_EQ(out.name, c.name);
  }
}

TEST_F(Drop, NothingUsableIsRefused) {
  FakeSource bare;
  bare.types = {{"text/html", "<p>no images here</p>"}};
  std::string other_host = std::string("file://otherhost") + temp.Join("a.png");
  // The file does exist under that path here, so the refusal must come from the foreign host and
  // not from a missing file.
  ASSERT_TRUE(TestWriteFile(temp.Join("a.png"), Fixture("whole.png")));
  FakeSource remote;
  remote.types = {{"text/uri-list", other_host + "\r\n"}};
  FakeSource plain;
  plain.types = {{"text/plain", "hello"}};
  FakeSource broken;
  broken.mode = FakeSource::Truncated;
  broken.types = {{"image/png", Fixture("whole.png") + std::string(100000, 'p')}};
  FakeSource *sources[] = {&bare, &remote, &plain, &broken};
  const char *whats[] = {"HTML without links", "a file on another host", "no intake type", "a cut transfer"};
  for (u32 i = 0; i < ArrayCount(sources); i += 1) {
    SCOPED_TRACE(whats[i]);
    DropOutcome out = RunDrop(*sources[i]);
    ASSERT_TRUE(out.finished);
    EXPECT_FALSE(out.accepted);
    // A refusal has to reach the source in both parts of the finish message: not accepted, and no
    // action.
    EXPECT_EQ(sources[i]->finished_action.load(), (u32)XCB_ATOM_NONE);
    EXPECT_EQ(out.events, 0u);
  }
  // With no type the window takes, the answer is already no while the drag is under way, before
  // any data is read.
  EXPECT_FALSE(plain.status_accepts);

  // Above the read cap the data is refused, not cut.
  OS_ClipboardSetReadCap(KB(100));
  FakeSource oversized;
  // The tail alone is twice the cap. A complete PNG stands in front of it, so data cut at the cap
  // could still pass for an image; no event may come of it.
  oversized.types = {{"image/png", Fixture("whole.png") + std::string(KB(200), 'p')}};
  DropOutcome out = RunDrop(oversized);
  ASSERT_TRUE(out.finished);
  EXPECT_FALSE(out.accepted);
  EXPECT_EQ(out.events, 0u);
}

TEST_F(Drop, SourcesThatLeaveOrNeverAnswer) {
  FakeSource leaving;
  // The source leaves while the window waits for its data. The time limit below shows that the
  // read is given up then.
  leaving.mode = FakeSource::LeaveOnFirstRead;
  leaving.types = {{"image/png", Fixture("whole.png")}};
  DropOutcome out = RunDrop(leaving);
  EXPECT_TRUE(leaving.left);
  EXPECT_FALSE(out.finished);
  EXPECT_EQ(out.events, 0u);
  EXPECT_LT(out.elapsed_ms, 3000u);

  FakeSource silent;
  silent.mode = FakeSource::Silent;
  // Four types are offered and none is ever answered, so each read can end only by running out of
  // time.
  silent.types = {{"text/uri-list", ""}, {"text/html", ""}, {"image/png", ""}, {"image/bmp", ""}};
  out = RunDrop(silent);
  ASSERT_TRUE(out.finished);
  EXPECT_FALSE(out.accepted);
  EXPECT_EQ(out.events, 0u);
  // Every read of one drop shares one bound.
  EXPECT_LT(out.elapsed_ms, 8000u);
  // At least two reads must have been asked for; with a single one, the limit above would say
  // nothing about sharing.
  EXPECT_GE(silent.reads.load(), 2);
}

TEST_F(Drop, LinksToPrivateAddressesAreNeverRequested) {
  NET_REQUIRE_SERVER();
  Net_SetResolveHooks(Net_ResolveHooks{[](Str8, u32, Net_Address *out) {
                                          *out = Net_Address{};
                                          out->address[0] = 127;
                                          out->address[3] = 1;
                                          return Net_StatusOk();
                                        },
                                        0});
  // A name cached earlier would be answered without asking the hook.
  Net_DnsCacheClear();
  std::string port = std::to_string(server.PortA());
  std::string before = Marks(server);
  FakeSource without_hook;
  // The six links are as many as a srcset keeps, so none falls out for its weight. They cover IPv4
  // and IPv6 loopback, a private and a link-local address, a name that resolves to loopback, and
  // 0.0.0.0.
  without_hook.types = {{"text/html", "<img srcset=\"http://127.0.0.1:" + port + "/mark 1x, http://10.0.0.5/a.png 2x, "
                                          "http://169.254.1.1/a.png 3x, http://[::1]:" + port + "/mark 4x, "
                                          "http://loopback.example:" + port + "/mark 5x, http://0.0.0.0:" + port +
                                          "/mark 6x\">"}};
  DropOutcome out = RunDrop(without_hook);
  ASSERT_TRUE(out.finished);
  EXPECT_FALSE(out.accepted);
  EXPECT_EQ(out.events, 0u);
  // Refused before any connection: the private addresses would otherwise wait for their time-out.
  EXPECT_LT(out.elapsed_ms, 5000u);
  EXPECT_EQ(Marks(server), before);

  // The hook lets the server's first port stand in for the web; a redirect from there to its
  // other port is still loopback and refused.
  Net_SetResolveHooks(Net_ResolveHooks{});
  Net_DnsCacheClear();
  // The permit covers one port, so the first request goes through and the redirect to the other
  // port is judged anew.
  Net_TestAllowLoopbackPort((u16)server.PortA());
  FakeSource redirected;
  redirected.types = {{"text/x-moz-url", ""}};
  std::u16string moz;
  // Widening char by char gives correct UTF-16 because the link and title are plain ASCII.
  for (char ch : server.Url("/to-b-mark") + "\nTitle") moz += (char16_t)ch;
  redirected.types[0].second = std::string((const char *)moz.data(), moz.size() * 2);
  out = RunDrop(redirected);
  ASSERT_TRUE(out.finished);
  EXPECT_FALSE(out.accepted);
  EXPECT_EQ(Marks(server), before);
  std::string log = Log();
  // The refused redirect is logged under the link that was dropped, with code 0.
  EXPECT_NE(log.find("fetch code=0 good=0 bytes=0 px=0 " + server.Url("/to-b-mark")), std::string::npos) << log;
}

TEST_F(Drop, FramesGoOnWhileLinksAreFetched) {
  NET_REQUIRE_SERVER();
  Net_TestAllowLoopbackPort((u16)server.PortA());
  FakeSource source;
  source.types = {{"text/html", "<img src=\"" + server.Url("/stall?s=3") + "\">"}};
  Rect2F32 rect = OS_WindowRect(window);
  source.Drag((xcb_window_t)window->native_window, (i32)rect.x0 + 30, (i32)rect.y0 + 40);
  u64 start = OS_NowMicroseconds();
  u64 last = start;
  u64 longest_gap = 0;
  while (!source.finished && OS_NowMicroseconds() - start < 15000000) {
    // Each gathering may last about 10 ms and then has to wake even if no X event comes, so the
    // time between rounds shows whether something held the frame thread.
    OS_LNX_SetFrameDeadline(OS_NowMicroseconds() + 10000);
    OS_LNX_WaitForEvents(arena, 1);
    u64 now = OS_NowMicroseconds();
    longest_gap = Max(longest_gap, now - last);
    last = now;
  }
  ASSERT_TRUE(source.finished);
  EXPECT_FALSE(source.finished_accepted);
  // The server held the fetch for seconds; the gatherings never waited on it.
  EXPECT_GE(last - start, 2500000u);
  EXPECT_LT(longest_gap, 1000000u);

  // A source that leaves while its drop is judged gets no answer and gives no event.
  FakeSource leaving;
  leaving.types = {{"text/html", "<img src=\"" + server.Url("/stall?s=2") + "\">"}};
  leaving.Drag((xcb_window_t)window->native_window, (i32)rect.x0 + 30, (i32)rect.y0 + 40);
  // Half a second lets the drop get as far as its two-second fetch before the source leaves.
  PumpFor(arena, 500);
  leaving.Message((xcb_window_t)window->native_window, "XdndLeave", 0, 0, 0, 0);
  // Three seconds outlast what remains of the stall, so an answer or event sent once the fetch
  // ends would still be seen.
  Collected after = PumpFor(arena, 3000);
  EXPECT_FALSE(leaving.finished);
  EXPECT_EQ(after.Count(OS_EventKind_FileDrop), 0u);
}

// Quitting while a drop's link is being fetched does not wait for the fetch.
TEST_F(Drop, ShutdownLeavesAFetchBehind) {
  NET_REQUIRE_SERVER();
  Net_TestAllowLoopbackPort((u16)server.PortA());
  FakeSource source;
  source.types = {{"text/html", "<img src=\"" + server.Url("/stall?s=4") + "\">"}};
  Rect2F32 rect = OS_WindowRect(window);
  source.Drag((xcb_window_t)window->native_window, (i32)rect.x0 + 30, (i32)rect.y0 + 40);
  PumpFor(arena, 500);
  // The drop must still be undecided here, or the shutdown below would have no fetch to leave
  // behind.
  ASSERT_FALSE(source.finished);
  u64 start = OS_NowMicroseconds();
  OS_WindowClose(window);
  // Keeps TearDown from closing the window a second time.
  window = 0;
  OS_WM_Shutdown();
  // About three and a half seconds of the stall remain at this point, so waiting for the fetch
  // would break the one-second limit.
  EXPECT_LT(OS_NowMicroseconds() - start, 1000000u);
}

TEST_F(Drop, FetchBudget) {
  NET_REQUIRE_SERVER();
  Net_TestAllowLoopbackPort((u16)server.PortA());
  Arena *scratch = ArenaAllocDefault();
  // A body that never ends stops at the drop's deadline.
  OS_DropBudget budget = OS_DropBudgetStart();
  u64 start = OS_NowMicroseconds();
  EXPECT_EQ(OS_W32_DropFetchWebImage(scratch, TestStr8(server.Url("/forever")), Str8Zero(), &budget).size, 0u);
  u64 elapsed_ms = (OS_NowMicroseconds() - start) / 1000;
  // The extra 1.5 seconds leave room for noticing the deadline and ending the connection.
  EXPECT_LT(elapsed_ms, OS_DROP_FETCH_TIME_US / 1000 + 1500);
  // 100 MiB stop at the byte budget, which then has nothing left for another link.
  budget = OS_DropBudgetStart();
  EXPECT_EQ(OS_W32_DropFetchWebImage(scratch, TestStr8(server.Url("/huge")), Str8Zero(), &budget).size, 0u);
  EXPECT_EQ(budget.bytes_left, 0u);
  // This small image would fit any fresh budget; it is skipped because the one before left no
  // bytes, and the log says so.
  EXPECT_EQ(OS_W32_DropFetchWebImage(scratch, TestStr8(server.Url("/png/8/8")), Str8Zero(), &budget).size, 0u);
  // A 404 gives nothing and logs its code; query strings stay out of the log.
  budget = OS_DropBudgetStart();
  EXPECT_EQ(OS_W32_DropFetchWebImage(scratch, TestStr8(server.Url("/notfound?token=secret")), Str8Zero(), &budget).size,
            0u);
  EXPECT_GT(OS_W32_DropFetchWebImage(scratch, TestStr8(server.Url("/png/8/8?token=secret")), Str8Zero(), &budget).size,
            0u);
  std::string log = Log();
  // good=1 tells that the exchange itself worked, even with code 404; the nine bytes are the error
  // page, which has no pixels.
  EXPECT_NE(log.find("fetch code=404 good=1 bytes=9 px=0 " + server.Url("/notfound") + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("fetch skipped budget " + server.Url("/png/8/8")), std::string::npos) << log;
  // The whole log is searched, so the query must be missing from the successful fetch's line as
  // well as from the 404's.
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  ArenaRelease(scratch);
}

TEST_F(Drop, LogIsPrivateAndRotated) {
  std::string folder = temp.Join("state/Kettleworth/orlet");
  // The first line written has to create both the folder and the file, whose modes are checked
  // next: access for the owner and nobody else.
  OS_W32_DropLog(Str8Lit("first"));
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((folder + "/drop.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // OS_W32_DropLog ends the line itself. OS_PrivateStateLogAppend, used below, writes the text as
  // given.
  EXPECT_EQ(Log(), "first\n");

  // At the cap the log moves aside and begins anew.
  std::string line(100, 'x');
  // Two lines make 200 bytes and fit under 250; the third would make 300, so the first two move to
  // small.log.1 and the third begins the new file.
  for (int i = 0; i < 3; i += 1) OS_PrivateStateLogAppend(Str8Lit("small.log"), TestStr8(line), 250);
  EXPECT_EQ(TestReadFile(folder + "/small.log"), line);
  EXPECT_EQ(TestReadFile(folder + "/small.log.1"), line + line);

  // A link planted in the log's place is not followed.
  std::string victim = temp.Join("victim.txt");
  ASSERT_TRUE(TestWriteFile(victim, "keep"));
  ASSERT_EQ(unlink((folder + "/drop.log").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (folder + "/drop.log").c_str()), 0);
  OS_W32_DropLog(Str8Lit("second"));
  // Only the linked file is checked: it must keep its text, whatever becomes of the log line.
  EXPECT_EQ(TestReadFile(victim), "keep");
}

}  // namespace wm_drop_test
