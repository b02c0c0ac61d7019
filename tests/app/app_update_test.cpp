// The updater's flow in the test process: the manifest address, the automatic and on-demand
// checks against the bundle server over TLS on loopback, the piecewise download from its request
// log, the hand-over's refusal of a bundle the build's key did not sign, and the versions dialog
// in every phase over whole UI frames. Clock, disk space and the hand-over's exit are the
// updater's seams; the per-user folder and the data root are test folders.
#include <arpa/inet.h>
#include <algorithm>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "app_state_areas.h"
#include "app_update_support.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/dialogs.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/lifecycle_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/update/update_state.h"
#include "tests/tw_ui/ui_frame_support.h"
#include "tw_http/http.h"

using namespace ui_test;
using namespace app_update_test;

namespace {

// Stands in for the window's client size and matches the window_size set in SetUp, so layout and
// click positions come out the same on any machine.
Rect2F32 UpdateTestClientRect(OS_Window *) { return Rect2F32{0, 0, 1200, 800}; }
// Copies by length, because a Str8 carries its size and need not end in a zero byte.
std::string Std(Str8 s) { return std::string((char *)s.str, s.size); }

// Microseconds, like every update.last_*_us preference. The clock stands still during a test, so a
// stamp written by a check can be compared for equality instead of within a tolerance.
const u64 kWallUs = 1800000000ull * 1000000ull;
const u64 kHourUs = 3600ull * 1000000ull;
// These three are globals because the seams are plain function pointers and cannot carry a
// fixture. They outlive a test, so SetUp resets them.
u64 fake_wall_us = kWallUs;
u64 fake_now_ms = 0;
int fake_exits = 0;
u64 FakeNowMs(void) { return fake_now_ms; }
u64 FakeWallUs(void) { return fake_wall_us; }
// Counts and returns where the real seam would end the process. A test can therefore prove that a
// refused hand-over never reached the exit.
void FakeExit(u32) { fake_exits += 1; }

// Differs from TooLittleSpace only in the last field: 2^39 here against 1000 there, which is less
// than the 900000-byte offer of DialogInEveryPhase.
OS_DiskSpace PlentyOfSpace(Str8) { return OS_DiskSpace{10.f, 1ull << 40, 1ull << 39}; }
OS_DiskSpace TooLittleSpace(Str8) { return OS_DiskSpace{10.f, 1ull << 40, 1000}; }

// Runs the updater on a private application record, with each process-wide setting it touches
// saved or replaced in SetUp and put back in TearDown. The tests drive the phase by writing
// app_state->update directly and then calling the frame hook. Drawing the dialog and advancing the
// updater are separate here: Frame draws, while Step and Settle run App_UpdateFrame.
class UpdateFlow : public UIFrameTest {
 protected:
  // Static, so it survives from one test to the next, although gtest builds a new fixture object
  // each time. SetUp must clear it before anything else uses it.
  static AppState record;
  TestTempFolder root;
  std::string base;  // the installed folder: local/update.url lives under it
  // Owned: created in SetUp and deleted in TearDown, and the deletion is what puts the real
  // per-user folder back.
  UserFolderScope *user = nullptr;
  AppUpdateSeams saved_seams = {};
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;

  // The order matters: the data root and the per-user folder are redirected before App_LoadPrefs,
  // so the preferences are never loaded with the real folders in place.
  void SetUp() override {
    UIFrameTest::SetUp();
    window_size = Vec2F32{1200, 800};
    // Has to come before the areas are attached, since clearing afterwards would wipe the pointers
    // (update, chrome, preferences, document) that the rest of the fixture follows.
    memset((void *)&record, 0, sizeof(record));
    TestApp_AttachAreas(&record);
    MakeFolders(root.Join("data"));
    setenv("TOLVAN_WORKBENCH_ROOT", root.Join("data").c_str(), 1);
    MakeFolders(root.Join("user"));
    user = new UserFolderScope(root.Join("user"));
    // A fresh arena for each test, in place before the preferences load and released in TearDown.
    record.arena = ArenaAllocDefault();
    App_LoadPrefs(&record);
    record.chrome->base_font_size = 16;
    // The updater reads the global, while the tests use both names: app_state->update and
    // record.update are the same memory.
    app_state = &record;
    base = root.Join("installed/orlet");
    MakeFolders(base + "/local");
    *app_state->update = AppUpdateState{};
    // A view of the bytes of base, not a copy. base must not be reassigned or modified while it is
    // set, and TearDown clears it before the fixture's strings are destroyed.
    app_lifecycle.apply_folder = Str8Make((u8 *)base.c_str(), base.size());
    // Saved before the next line overwrites all three functions, so TearDown can restore the real
    // clock and exit.
    saved_seams = app_update_seams;
    app_update_seams = AppUpdateSeams{FakeNowMs, FakeWallUs, FakeExit};
    fake_wall_us = kWallUs;
    fake_now_ms = 0;
    fake_exits = 0;
    Update_SetDiskSpaceHook(PlentyOfSpace);
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = UpdateTestClientRect;
    Net_Init();
  }
  // Undoes SetUp. The updater is shut down first, while its seams, app_state and the test folders
  // still exist for any work that has not ended.
  void TearDown() override {
    App_UpdateShutdown();
    ui_window_client_rect = saved_client_rect;
    Update_SetDiskSpaceHook(0);
    app_update_seams = saved_seams;
    *app_state->update = AppUpdateState{};
    app_lifecycle.apply_folder = Str8{};
    // Stopped before the record's arena is released and app_state is cleared, so the saver does
    // not outlive the memory behind the preferences.
    App_StopPrefsSaver(&record);
    app_state = 0;
    ArenaRelease(record.arena);
    delete user;
    unsetenv("TOLVAN_WORKBENCH_ROOT");
    UIFrameTest::TearDown();
  }

  // The text is written as it is, so callers add the newline themselves. A failed ASSERT leaves
  // only this helper and not the calling test, and the same goes for Settle, CheckNow and Click.
  void SetUrl(const std::string &text) { ASSERT_TRUE(TestWriteFile(base + "/local/update.url", text)); }
  std::string Message() { return Std(App_UpdateMessage()); }
  // The version is a byte array with a separate size and no terminator, so the size alone says
  // where it ends; size 0 reads as "no newer build known".
  std::string Available() { return std::string((char *)record.update->available_version, record.update->available_version_size); }
  // The program's status line, which is separate from the updater's own Message(). Some steps set
  // both and some only one of them.
  std::string Status() { return Std(record.document->status_message); }
  // Gives -1 when the key is missing or is not an integer. That differs from a stored 0, which the
  // tests use for "never checked".
  i64 Stamp(const char *key = "update.last_check_us") {
    CfgNode *node = Cfg_NodeFromKey(record.preferences->prefs, Str8C(key));
    return node && node->type == CfgType_S64 ? node->int_value : -1;
  }
  // Frame hooks until the work beside the frame has ended and its answer is taken (30 s at most).
  void Settle() {
    // The limit uses the real clock, because the fake one never moves and would wait forever. When
    // nothing is running the loop body is skipped, so Settle then makes no frame hook of its own.
    for (u64 end = OS_NowMicroseconds() + 30000000; App_UpdateBusy() && OS_NowMicroseconds() < end;) {
      usleep(1000);
      App_UpdateFrame();
    }
    ASSERT_FALSE(App_UpdateBusy());
  }
  // One frame hook and, when it started work, the frames until its answer is taken.
  void Step() {
    // At most one unit of work per call: DownloadInPieces counts on each Step fetching a single
    // piece and on the hand-over needing a Step of its own.
    App_UpdateFrame();
    Settle();
  }
  // The on-demand check as the Help menu starts it: one frame of delay, then the check.
  void CheckNow() {
    // The first hook may only use up the delay. The asserts pin that the phase is unchanged and
    // that no work has started; the check itself runs in the Step at the end.
    app_state->update->phase = AppUpdatePhase_CheckRequested;
    app_state->update->check_delay = 1;
    App_UpdateFrame();
    ASSERT_EQ(app_state->update->phase, (u32)AppUpdatePhase_CheckRequested);
    ASSERT_FALSE(app_state->update->check_delay);
    ASSERT_FALSE(App_UpdateBusy());
    Step();
  }
  // Pieces while the download runs; the downloaded bytes after each.
  std::vector<u64> Download(u32 most = 10) {
    // Sets the phase directly, so it needs an offer from an earlier check and goes round the
    // dialog's button. The values are running totals, such as 524288, 1048576, 1258291. The limit
    // on steps keeps a download that never leaves its phase from looping forever.
    std::vector<u64> progress;
    app_state->update->phase = AppUpdatePhase_Downloading;
    for (u32 i = 0; i < most && app_state->update->phase == AppUpdatePhase_Downloading; i += 1) {
      Step();
      progress.push_back(app_state->update->downloaded);
    }
    return progress;
  }

  // Whole frames with the dialog.
  void Frame() {
    // Advances the UI clock by one frame at 60 Hz (1/60 s is about 16667 us). The progress pulse
    // does not follow this clock but fake_now_ms, which the tests set by hand.
    now_us += 16667;
    Begin();
    App_VersionsDialog();
    End();
  }
  // The modal is opened between frames, and the frames after it build the dialog, so Texts, Find
  // and Click have boxes to work on when this returns.
  void OpenDialog() {
    Frame();
    UI_ModalOpenFrom(App_VersionsModalKey(), Rect2F32{});
    for (u32 i = 0; i < 3; i += 1) Frame();
  }
  // Walks the box tree as the last frame left it. After changing state, a test has to call Frame
  // before the new text can be seen here.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    UI_Box *top = ui->root;
    for (UI_Box *b = top; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, top)) {
      if (b->flags & UI_BoxFlag_DrawText) texts.push_back(Std(UI_BoxDisplayString(b)));
    }
    return texts;
  }
  // Compares whole strings: "0.1.7" is not found in a box that reads "Latest is 0.1.7".
  bool Shows(const std::string &text) {
    for (const std::string &t : Texts())
      if (t == text) return true;
    return false;
  }
  // Matches part of the box's full string, so an id is found behind a visible label. The first box
  // in tree order wins, so an id must not be contained in another one. The result is never null: a
  // miss gives the nil box, to be tested with UI_BoxIsNil.
  UI_Box *Find(const char *id) {
    UI_Box *top = ui->root;
    for (UI_Box *b = top; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, top)) {
      if (Std(b->string).find(id) != std::string::npos) return b;
    }
    return &UI_NilBox;
  }
  // The fill of the progress bar the last frame drew; -1 without a bar.
  f32 Bar() {
    // -1 cannot be confused with an empty bar, which has fraction 0 and is what a download of
    // unknown size shows.
    UI_Box *bar = Find("##oa_versions_progress");
    if (UI_BoxIsNil(bar) || !bar->custom_draw_user) return -1;
    return ((UI_FillBarParams *)bar->custom_draw_user)->fraction;
  }
  // Presses in one frame and releases in the next, at the centre of the box as the last frame laid
  // it out. The box must therefore have been drawn already, which is why tests call Frame after a
  // phase change and before a click.
  void Click(const char *id) {
    UI_Box *box = Find(id);
    ASSERT_FALSE(UI_BoxIsNil(box)) << id;
    Vec2F32 p = {(box->rect.x0 + box->rect.x1) / 2, (box->rect.y0 + box->rect.y1) / 2};
    PressAt(p);
    // The button state is kept in step with the queued events: down for the frame of the press, up
    // again before the frame of the release.
    fake_buttons_down[0] = 1;
    Frame();
    MoveTo(p);
    UI_Event ev = {};
    ev.kind = UI_EventKind_Release;
    ev.key = OS_Key_LeftMouseButton;
    ev.position = p;
    Add(ev);
    fake_buttons_down[0] = 0;
    Frame();
  }
};
AppState UpdateFlow::record;

// A flow with the bundle server and the test CA trusted.
class UpdateServerFlow : public UpdateFlow {
 protected:
  // A member, so it is listening before SetUp runs and is destroyed only after TearDown, when the
  // updater has already been shut down.
  UpdServer server;
  void SetUp() override {
    UpdateFlow::SetUp();
    ASSERT_NE(server.port, 0) << "the bundle server did not start";
  }
  std::string Serve(const std::string &name, const std::string &bytes) {
    TestWriteFile(server.root.Join(name), bytes);
    return server.Url("/files/" + name);
  }
};

// Pins where the manifest address comes from: the first line of local/update.url, then the
// preference, then the built-in address. A line that is empty, blank or too long counts as no line
// at all and is never cut to fit.
TEST_F(UpdateFlow, ManifestAddress) {
  std::string builtin = Std(Str8Lit(APP_UPDATE_BUILTIN_URL));
  ASSERT_EQ(builtin.compare(0, 8, "https://"), 0);
  ASSERT_NE(builtin.find("/updates/orlet/stable/manifest.upd1"), std::string::npos);
  std::string long768 = "https://a/" + std::string(758, 'm');
  struct {
    const char *label;
    bool has_file;
    std::string file;
    std::string pref;
    std::string expected;
  } cases[] = {
      {"first line, trailing blanks and tabs dropped, leading kept", true, "  https://a/m \t\nsecond", "", "  https://a/m"},
      {"carriage return ends the line", true, "https://a/cr\r\nx", "https://pref/m", "https://a/cr"},
      {"empty first line: the preference", true, "\nhttps://a/m", "https://pref/m", "https://pref/m"},
      {"blank first line: the preference", true, " \t\n", "https://pref/m", "https://pref/m"},
      {"768 bytes taken", true, long768 + "\n", "https://pref/m", long768},
      {"769 bytes: the preference", true, long768 + "x\n", "https://pref/m", "https://pref/m"},
      {"768 bytes and blanks taken", true, long768 + "   \t\n", "https://pref/m", long768},
      {"768 bytes, blanks, more: the preference", true, long768 + "  x", "https://pref/m", "https://pref/m"},
      {"no file: the preference", false, "", "https://pref/m", "https://pref/m"},
      {"no file, no preference: built in", false, "", "", builtin},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.label);
    // Removes the previous case's file, since the cases without a file would otherwise read it.
    // The preference is likewise written every time, even when empty.
    unlink((base + "/local/update.url").c_str());
    if (c.has_file) SetUrl(c.file);
    Cfg_SetStr8(record.preferences->prefs, Str8Lit("update.manifest_url"), Str8C(c.pref.c_str()));
    EXPECT_EQ(Std(App_UpdateManifestUrl(Str8Zero())), c.expected);
  }

  // An http address is refused like an unreachable server: nothing connects in the clear.
  UpdListener plain;
  ASSERT_NE(plain.port, 0);
  SetUrl("http://127.0.0.1:" + std::to_string(plain.port) + "/m.upd1\n");
  CheckNow();
  EXPECT_EQ(app_state->update->phase, (u32)AppUpdatePhase_Failed);
  EXPECT_EQ(Message(), "Couldn't reach the update server.");
  // The listener is on loopback and would have counted a connection, so zero means the address was
  // refused before connecting and not that a connection failed.
  EXPECT_EQ(plain.Connections(), 0);
}

// Covers when a start checks by itself and what it may change. A check is due once both the last
// answer and the last failed attempt are at least 24 hours old or lie in the future. A hand-over
// makes it due whatever the stamps or the setting say.
TEST_F(UpdateServerFlow, AutomaticCheck) {
  std::string folder = server.root.Path();
  // The running build is 0.1.6, so these three manifests lie above, at and below it. All three
  // fetch with status 5; comparing the versions is a later step.
  std::string newer = PublishSized(folder, "newer.cvlu", 1000, "https://x/b", {"--version", "0.1.7"}).manifest;
  std::string same = PublishSized(folder, "same.cvlu", 1000, "https://x/b", {"--version", "0.1.6"}).manifest;
  std::string older = PublishSized(folder, "older.cvlu", 1000, "https://x/b", {"--version", "0.1.5"}).manifest;
  std::string other = PublishSized(folder, "other.cvlu", 1000, "https://x/b", {"--product", "elsewhere"}).manifest;
  TestWriteFile(server.root.Join("garbage.upd1"), "not a manifest");
  // Keeps only the file name: "<folder>/newer.cvlu.upd1" becomes the server's address for
  // "/files/newer.cvlu.upd1".
  auto url = [&](const std::string &path) { return server.Url("/files/" + path.substr(path.rfind('/') + 1)); };
  enum Stored { None, Future, Ago23h, Ago24h };
  // A failed check stamps its attempt instead, and the next one waits a day from it.
  struct {
    const char *label;
    Stored stored;
    bool regularly;
    std::string address;
    u32 status;  // what the engine's fetch says of the address
    bool fetched;
    // True when the server gave an answer. "Not found" counts as one: it stamps the check and
    // clears the known version, while a server error, an unreadable manifest or another product
    // stamps only the attempt.
    bool stamped;
    // "9.9.9" is the value planted before each case, so it means untouched; "" means the check
    // cleared it.
    const char *available;
    const char *status_message;
    Stored attempted = None;
    bool attempt_stamped = false;
    bool handed_over = false;  // the last run handed over: this start checks whatever the stamps
  } cases[] = {
      {"never checked, newer", None, true, url(newer), 5, true, true, "0.1.7", "Update available: 0.1.7"},
      {"stamp in the future, same", Future, true, url(same), 5, true, true, "", ""},
      {"23 hours ago", Ago23h, true, url(newer), 5, false, false, "9.9.9", ""},
      {"24 hours ago, older", Ago24h, true, url(older), 5, true, true, "", ""},
      {"checks turned off", None, false, url(newer), 5, false, false, "9.9.9", ""},
      {"server error", None, true, server.Url("/status/500"), 1, true, false, "9.9.9", "", None, true},
      {"not found", None, true, server.Url("/files/absent.upd1"), 2, true, true, "", ""},
      {"not a manifest", None, true, url(server.root.Join("garbage.upd1")), 3, true, false, "9.9.9", "", None, true},
      {"another product", None, true, url(other), 4, true, false, "9.9.9", "", None, true},
      {"failed 23 hours ago", Ago24h, true, url(newer), 5, false, false, "9.9.9", "", Ago23h, false},
      {"failed 24 hours ago", Ago24h, true, url(newer), 5, true, true, "0.1.7", "Update available: 0.1.7", Ago24h, false},
      {"23 hours ago, handed over", Ago23h, true, url(newer), 5, true, true, "0.1.7", "Update available: 0.1.7", None,
       false, true},
      {"checks turned off, handed over", None, false, url(newer), 5, true, true, "0.1.7", "Update available: 0.1.7",
       None, false, true},
      {"installed by the hand-over", Ago23h, true, url(same), 5, true, true, "", "", None, false, true},
      {"failed 23 hours ago, handed over", Ago24h, true, server.Url("/status/500"), 1, true, false, "9.9.9", "", Ago23h,
       true, true},
      {"failed in the future", None, true, url(same), 5, true, true, "", "", Future, false},
  };
  // None is 0, the value for "never". Ago24h is exactly 24 hours, so its cases pin that the
  // boundary itself is already due, while 23 hours is not.
  auto stamp_of = [](Stored stored) {
    return stored == None ? 0 : stored == Future ? (i64)(kWallUs + kHourUs)
                              : stored == Ago23h ? (i64)(kWallUs - 23 * kHourUs)
                                                 : (i64)(kWallUs - 24 * kHourUs);
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.label);
    UpdTestArena arena;
    // Asks the engine directly first, to show which fetch result the case rests on. This has to
    // stay before ClearLog, or its own request would make every case look fetched.
    EXPECT_EQ(Update_FetchManifest(arena, TestStr8(c.address), Str8Lit("orlet"), Str8Lit("stable"), Str8Lit("0.1.6")).status,
              c.status);
    server.ClearLog();
    SetUrl(c.address + "\n");
    i64 stored = stamp_of(c.stored), attempted = stamp_of(c.attempted);
    // All stamps and flags are written for each case, because the record is shared and the case
    // before may have changed them.
    Cfg_SetS64(record.preferences->prefs, Str8Lit("update.last_check_us"), stored);
    Cfg_SetS64(record.preferences->prefs, Str8Lit("update.last_attempt_us"), attempted);
    record.preferences->pref.check_regularly = c.regularly;
    Cfg_SetB32(record.preferences->prefs, Str8Lit("update.check_at_start"), c.handed_over);
    memcpy(record.update->available_version, "9.9.9", 5);
    record.update->available_version_size = 5;
    // Emptied so that an expected "" proves the check said nothing, rather than leaving the
    // message of an earlier case.
    App_SetStatusMessage(Str8Zero());
    // When no check is due, nothing becomes busy and Settle returns at once; the planted values
    // must then all be unchanged.
    App_UpdateCheckIfDue();
    Settle();
    EXPECT_EQ(!server.Requests().empty(), c.fetched);
    EXPECT_EQ(Stamp(), c.stamped ? (i64)kWallUs : stored);
    EXPECT_EQ(Stamp("update.last_attempt_us"), c.attempt_stamped ? (i64)kWallUs : attempted);
    EXPECT_EQ(Available(), c.available);
    EXPECT_EQ(Status(), c.status_message);
    EXPECT_EQ(app_state->update->phase, (u32)AppUpdatePhase_Idle) << "the automatic check never moves the phase";
    // The request left by a hand-over survives a failed check: with status 500 the flag stays set
    // for the next start, and with any answer, even "same version", it is cleared.
    EXPECT_EQ(Cfg_GetB32(record.preferences->prefs, Str8Lit("update.check_at_start"), 0), c.handed_over && !c.stamped)
        << "a check answered is not asked for again";
  }
  UpdTestArena arena;
  EXPECT_EQ(Update_FetchManifest(arena, Str8Zero(), Str8Lit("orlet"), Str8Lit("stable"), Str8Lit("0.1.6")).status, 0u);

  // The stamp reaches the file: a fresh start reads it back.
  App_FlushPrefs(&record);
  AppState other_start = {};
  TestApp_AttachAreas(&other_start);
  other_start.arena = ArenaAllocDefault();
  // Loads from the same data root into a second record, so the value can only have come through
  // the file.
  App_LoadPrefs(&other_start);
  CfgNode *node = Cfg_NodeFromKey(other_start.preferences->prefs, Str8Lit("update.last_check_us"));
  ASSERT_NE(node, nullptr);
  // Relies on the last case of the table having stamped the check. A case appended after it that
  // does not stamp would change the value expected here.
  EXPECT_EQ(node->int_value, (i64)kWallUs);
  ArenaRelease(other_start.arena);
}

// Covers the check the user asks for, which reports its result through the phase and the message.
// Unlike the automatic check it treats a missing manifest as a failure: nothing is stamped and the
// known version is kept.
TEST_F(UpdateServerFlow, OnDemandCheck) {
  // The target of the redirect from https to http. It must see no connection at all, which is
  // checked after the table.
  UpdListener plain;
  ASSERT_NE(plain.port, 0);
  std::string folder = server.root.Path();
  // Returns the bare manifest name, since the table puts a different server route in front of it.
  // The bundle address on host x is only carried in the offer; this test downloads nothing.
  auto publish = [&](const char *name, std::vector<std::string> options) {
    PublishSized(folder, name, 2000, "https://x/orlet/b.cvlu", options);
    return std::string(name) + ".upd1";
  };
  std::string newer = publish("newer.cvlu", {"--version", "0.1.7"});
  std::string same = publish("same.cvlu", {"--version", "0.1.6"});
  std::string older = publish("older.cvlu", {"--version", "0.1.5"});
  std::string beta = publish("beta.cvlu", {"--version", "0.1.7", "--track", "beta"});
  std::string odd = publish("odd.cvlu", {"--version", "seven"});
  std::string product = publish("product.cvlu", {"--version", "0.1.7", "--product", "elsewhere"});
  std::string sizeless = publish("sizeless.cvlu", {"--version", "0.1.7", "--size", "0"});
  std::string long_address =
      PublishSized(folder, "long.cvlu", 2000, "https://x/" + std::string(759, 'a'), {"--version", "0.1.7"}).manifest;
  long_address = long_address.substr(long_address.rfind('/') + 1);
  TestWriteFile(server.root.Join("garbage.upd1"), "not a manifest at all");
  TestWriteFile(server.root.Join("empty.upd1"), "");
  // One byte above the size limit for a manifest.
  TestWriteFile(server.root.Join("huge.upd1"), std::string(MB(1) + 1, 'x'));
  const char *unreachable = "Couldn't reach the update server.";
  struct {
    const char *label;
    std::string path;
    u32 phase;
    const char *message;
    const char *available;
  } cases[] = {
      {"newer", "/files/" + newer, AppUpdatePhase_UpdateAvailable, "", "0.1.7"},
      {"same", "/files/" + same, AppUpdatePhase_UpToDate, "This is the latest build.", ""},
      {"older", "/files/" + older, AppUpdatePhase_UpToDate, "The published build is older than this one.", ""},
      {"other track", "/files/" + beta, AppUpdatePhase_Failed, "The update manifest is for a different track.", "9.9.9"},
      {"version not comparable", "/files/" + odd, AppUpdatePhase_Failed, "The update manifest could not be compared.", "9.9.9"},
      {"unparsable", "/files/garbage.upd1", AppUpdatePhase_Failed, unreachable, "9.9.9"},
      {"product mismatch", "/files/" + product, AppUpdatePhase_Failed, unreachable, "9.9.9"},
      {"404", "/files/absent.upd1", AppUpdatePhase_Failed, unreachable, "9.9.9"},
      {"500", "/status/500", AppUpdatePhase_Failed, unreachable, "9.9.9"},
      {"empty", "/files/empty.upd1", AppUpdatePhase_Failed, unreachable, "9.9.9"},
      {"over 1 MiB", "/files/huge.upd1", AppUpdatePhase_Failed, unreachable, "9.9.9"},
      {"slower than 4 s", "/slow/" + newer, AppUpdatePhase_Failed, unreachable, "9.9.9"},
      {"redirect chain", "/redirect/3/" + newer, AppUpdatePhase_UpdateAvailable, "", "0.1.7"},
      {"https to http redirect", "/to-http/" + std::to_string(plain.port) + "/" + newer, AppUpdatePhase_Failed, unreachable,
       "9.9.9"},
      {"newer, size 0", "/files/" + sizeless, AppUpdatePhase_Failed, "The update manifest could not be read.", "9.9.9"},
      {"newer, 769-byte address", "/files/" + long_address, AppUpdatePhase_Failed, "The update manifest could not be read.",
       "9.9.9"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.label);
    SetUrl(server.Url(c.path) + "\n");
    memcpy(record.update->available_version, "9.9.9", 5);
    record.update->available_version_size = 5;
    App_SetUpdateMessage(Str8Lit("old message"));
    // An old stamp that no check would write, so 7 afterwards means the stamp was left alone.
    Cfg_SetS64(record.preferences->prefs, Str8Lit("update.last_check_us"), 7);
    CheckNow();
    EXPECT_EQ(app_state->update->phase, c.phase);
    EXPECT_EQ(Message(), c.message);
    EXPECT_EQ(Available(), c.available);
    // Only a completed comparison counts as a check. Failures keep the old stamp and the known
    // version, while "same" and "older" clear the version.
    bool stamped = c.phase == AppUpdatePhase_UpdateAvailable || c.phase == AppUpdatePhase_UpToDate;
    EXPECT_EQ(Stamp(), stamped ? (i64)kWallUs : 7);
    // The cases share one record, so this also shows that an offer from an earlier case is
    // withdrawn: "newer" makes it valid and "same", right after it, must drop it.
    EXPECT_EQ((bool)app_state->update->offer_valid, c.phase == AppUpdatePhase_UpdateAvailable);
  }
  EXPECT_EQ(plain.Connections(), 0);
  // The offer holds what the dialog and the download need.
  SetUrl(server.Url("/files/" + newer) + "\n");
  // Checked again because the table ended with a failure, which left no valid offer.
  CheckNow();
  EXPECT_EQ(Std(App_UpdateOfferedVersion()), "0.1.7");
  EXPECT_EQ(app_state->update->bundle_size, 2000u);
  EXPECT_EQ(std::string((char *)app_state->update->bundle_address, app_state->update->bundle_address_size), "https://x/orlet/b.cvlu");
  EXPECT_FALSE(app_state->update->bundle_address_local);
}

// A bundle is asked for in pieces of 524288 bytes with inclusive ranges. For 1258291 bytes that is
// two full pieces and a last one of 209715 bytes, 1048576 to 1258290.
TEST_F(UpdateServerFlow, DownloadInPieces) {
  std::string folder = server.root.Path();
  struct {
    const char *label;
    size_t size;
    // The route becomes part of the bundle address in the manifest. Under "/full/" the reply to
    // the first range is the whole bundle, which must be accepted as complete without further
    // requests.
    const char *route;
    std::vector<std::string> ranges;
    std::vector<u64> progress;
  } cases[] = {
      {"1,000 bytes", 1000, "/files/", {"bytes=0-999"}, {1000}},
      {"1.2 MiB", 1258291, "/files/",
       {"bytes=0-524287", "bytes=524288-1048575", "bytes=1048576-1258290"},
       {524288, 1048576, 1258291}},
      {"a whole reply completes at once", 1258291, "/full/", {"bytes=0-524287"}, {1258291}},
  };
  int n = 0;
  for (auto &c : cases) {
    SCOPED_TRACE(c.label);
    std::string name = "b" + std::to_string(n) + ".cvlu";
    // n advances here, after the name has used it: b0 with 0.1.7, b1 with 0.1.8, b2 with 0.1.9.
    // Staging folders are named by version, so no case resumes from the part of another.
    std::string version = "0.1." + std::to_string(7 + n++);
    PublishSized(folder, name, c.size, server.Url(c.route + name), {"--version", version});
    SetUrl(server.Url("/files/" + name + ".upd1") + "\n");
    CheckNow();
    ASSERT_EQ(app_state->update->phase, (u32)AppUpdatePhase_UpdateAvailable);
    server.ClearLog();
    EXPECT_EQ(Download(), c.progress);
    EXPECT_EQ(RequestsFor(server, c.route + name), c.ranges);
    // The last piece only moves the phase. Verification waits for the next Step, which is why the
    // complete part can still be inspected here.
    EXPECT_EQ(app_state->update->phase, (u32)AppUpdatePhase_Installing);
    EXPECT_EQ(Message(), "Checking the download\xE2\x80\xA6");
    EXPECT_TRUE(TestReadFile(user->Staging(version) + "/bundle.part") == TestReadFile(server.root.Join(name)));
    // The hand-over: this build's key did not sign the bundle, so it is refused and the
    // program runs on.
    Step();
    EXPECT_EQ(app_state->update->phase, (u32)AppUpdatePhase_Failed);
    EXPECT_EQ(Message(), "The update could not be verified.");
    EXPECT_EQ(Status(), "The update could not be verified.");
    EXPECT_EQ(fake_exits, 0);
    // No file may be left under the name of a finished bundle once it was refused.
    EXPECT_FALSE(TestPathExists(user->Staging(version) + "/bundle.cvlu"));
  }
}

// A staged bundle of the offered size that fails verification is never kept: the download
// step fetches the bundle again from byte 0, and a hand-over that meets one deletes it.
TEST_F(UpdateServerFlow, ABundleThatFailsVerificationIsFetchedAgain) {
  // No version is passed, so the 0.1.7 staging folder below relies on the publishing tool's
  // default being 0.1.7.
  PublishedRelease release = PublishSized(server.root.Path(), "b.cvlu", 1000, server.Url("/files/b.cvlu"));
  SetUrl(server.Url("/files/b.cvlu.upd1") + "\n");
  CheckNow();
  ASSERT_EQ(app_state->update->phase, (u32)AppUpdatePhase_UpdateAvailable);
  std::string staging = user->Staging("0.1.7");
  MakeFolders(staging);
  std::string damaged = release.bundle_bytes;
  // Changes one byte and keeps the length at 1000, so the size test passes and only verification
  // can reject the file.
  damaged[500] ^= 0x5A;
  struct {
    const char *label;
    u32 phase;  // where the stale bundle is met
    std::vector<std::string> ranges;
  } cases[] = {
      {"the download step", AppUpdatePhase_Downloading, {"bytes=0-999"}},
      {"the hand-over", AppUpdatePhase_Installing, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.label);
    // The first case leaves a complete, good part behind. Without this the second case would start
    // with it as well as the damaged bundle.
    unlink((staging + "/bundle.part").c_str());
    ASSERT_TRUE(TestWriteFile(staging + "/bundle.cvlu", damaged));
    server.ClearLog();
    // Both cases reuse the offer of the single check above and only choose which step meets the
    // damaged file.
    app_state->update->phase = c.phase;
    Step();
    EXPECT_EQ(RequestsFor(server, "/files/b.cvlu"), c.ranges);
    EXPECT_FALSE(TestPathExists(staging + "/bundle.cvlu"));
    if (c.phase == AppUpdatePhase_Downloading) {
      EXPECT_EQ(app_state->update->phase, (u32)AppUpdatePhase_Installing);
      EXPECT_TRUE(TestReadFile(staging + "/bundle.part") == release.bundle_bytes);
    } else {
      // The hand-over does not go back to downloading by itself: it deletes the bundle, makes no
      // request and ends as failed, so the user has to check again.
      EXPECT_EQ(app_state->update->phase, (u32)AppUpdatePhase_Failed);
      EXPECT_EQ(Message(), "The update could not be verified.");
    }
  }
}

// Follows one download through a broken connection, a retry from the dialog and a restart. The
// size of bundle.part on disk is the only thing that decides where the next request begins.
TEST_F(UpdateServerFlow, AStoppedDownloadResumesFromThePart) {
  const u64 size = 1258291, cut = 100000;
  PublishedRelease release = PublishSized(server.root.Path(), "b.cvlu", size, server.Url("/cut/100000/b.cvlu"));
  SetUrl(server.Url("/files/b.cvlu.upd1") + "\n");
  std::string part = user->Staging("0.1.7") + "/bundle.part";
  OpenDialog();
  CheckNow();
  // Draws the offer, because the update button is not there to be clicked until a frame has seen
  // the new phase.
  Frame();
  Click("###oa_versions_update");
  EXPECT_EQ(app_state->update->phase, (u32)AppUpdatePhase_Downloading);
  EXPECT_EQ(Status(), "Downloading update\xE2\x80\xA6");
  Step();
  EXPECT_EQ(app_state->update->phase, (u32)AppUpdatePhase_Failed);
  EXPECT_EQ(Message(), "The download stopped.");
  // The bytes that arrived before the break are kept, exactly 100000 of them, and not thrown away
  // with the failed piece.
  EXPECT_TRUE(TestReadFile(part) == release.bundle_bytes.substr(0, cut)) << TestReadFile(part).size();
  Frame();
  EXPECT_TRUE(Shows("The download stopped."));

  // Check again, then Update to latest: the next piece starts at the part's size.
  server.ClearLog();
  Click("###oa_versions_check");
  EXPECT_EQ(app_state->update->phase, (u32)AppUpdatePhase_CheckRequested);
  EXPECT_TRUE(app_state->update->check_delay);
  // Two steps are needed: the first uses up the delay set by the button, the second runs the
  // check.
  Step();
  Step();
  ASSERT_EQ(app_state->update->phase, (u32)AppUpdatePhase_UpdateAvailable);
  Frame();
  Click("###oa_versions_update");
  Step();
  // The range starts at 100000 and is still a full piece: 100000 + 524288 - 1 = 624287. Pieces are
  // not aligned to multiples of the piece size.
  EXPECT_EQ(RequestsFor(server, "/cut/100000/b.cvlu"), std::vector<std::string>{"bytes=100000-624287"});
  EXPECT_EQ(app_state->update->downloaded, cut + 524288);

  // A restart resumes as well: a fresh record, a fresh check, the part's size again.
  std::string partial = release.bundle_bytes.substr(0, 300000);
  // Shortens the part from 624288 to 300000 bytes, a length no earlier step produced, so a correct
  // resume must have read the file's size and not a remembered count.
  TestWriteFile(part, partial);
  *app_state->update = AppUpdateState{};
  app_lifecycle.apply_folder = Str8Make((u8 *)base.c_str(), base.size());
  server.ClearLog();
  CheckNow();
  ASSERT_EQ(app_state->update->phase, (u32)AppUpdatePhase_UpdateAvailable);
  // 300000 + 524288 = 824288, and the remaining 434003 bytes complete the bundle.
  EXPECT_EQ(Download(), (std::vector<u64>{824288, size}));
  EXPECT_EQ(RequestsFor(server, "/cut/100000/b.cvlu"),
            (std::vector<std::string>{"bytes=300000-824287", "bytes=824288-1258290"}));
  // The part was assembled from separate runs, so equality also shows that no bytes were repeated
  // or skipped where they join.
  EXPECT_TRUE(TestReadFile(part) == release.bundle_bytes);
}

// Draws the dialog for states written straight into the record, without a server or a check.
// App_UpdateFrame is not called by the test, so the values stay as set while frames pass.
TEST_F(UpdateFlow, DialogInEveryPhase) {
  OpenDialog();
  ASSERT_TRUE(UI_ModalIsActive(App_VersionsModalKey()));
  EXPECT_TRUE(Shows("Version"));
  EXPECT_TRUE(Shows("Current"));
  EXPECT_TRUE(Shows("0.1.6 (stable)"));

  // Phase 0: no status line, no bar, only Close.
  std::vector<std::string> idle = Texts();
  EXPECT_EQ(Bar(), -1);
  EXPECT_FALSE(UI_BoxIsNil(Find("###oa_versions_close")));
  EXPECT_TRUE(UI_BoxIsNil(Find("###oa_versions_update")));
  EXPECT_TRUE(UI_BoxIsNil(Find("###oa_versions_check")));

  // The total chooses the unit: 900000 is below 1 MiB and gives "512 KB / 879 KB" (878.9 rounded),
  // larger totals give MB. Tenths of a megabyte are cut, not rounded: 1153433 / 1048576 is 1.09999
  // and shows as 1.0. Without a total only the message is shown. Installing fills the bar whatever
  // the byte count, here 10 of 900000.
  struct {
    const char *label;
    u32 phase;
    u64 downloaded, size;
    const char *message;
    const char *status;  // null: no line beyond the idle dialog's texts
    f32 bar;             // -1: no bar
    bool update, check;
  } cases[] = {
      {"checking", AppUpdatePhase_CheckRequested, 0, 0, "", "Checking for a newer build\xE2\x80\xA6", 0.2f, false, false},
      {"up to date", AppUpdatePhase_UpToDate, 0, 0, "This is the latest build.", "This is the latest build.", -1, false, true},
      {"offer", AppUpdatePhase_UpdateAvailable, 0, 900000, "", "Latest is 0.1.7", -1, true, false},
      {"kilobytes", AppUpdatePhase_Downloading, 524288, 900000, "", "512 KB / 879 KB", 524288.f / 900000, false, false},
      {"megabytes", AppUpdatePhase_Downloading, 15728640, 104857600, "", "15.0 MB / 100.0 MB", 0.15f, false, false},
      {"tenths cut", AppUpdatePhase_Downloading, 1153433, 2000000, "", "1.0 MB / 1.9 MB", 1153433.f / 2000000, false, false},
      {"size not known", AppUpdatePhase_Downloading, 5000, 0, "Downloading\xE2\x80\xA6", "Downloading\xE2\x80\xA6", 0, false, false},
      {"installing", AppUpdatePhase_Installing, 10, 900000, "Checking the download\xE2\x80\xA6",
       "Checking the download\xE2\x80\xA6", 1, false, false},
      {"failed", AppUpdatePhase_Failed, 0, 0, "The download stopped.", "The download stopped.", -1, false, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.label);
    app_state->update->phase = c.phase;
    app_state->update->downloaded = c.downloaded;
    app_state->update->bundle_size = c.size;
    memcpy(app_state->update->version, "0.1.7", 5);
    app_state->update->version_size = 5;
    App_SetUpdateMessage(Str8C(c.message));
    Frame();
    Frame();
    std::vector<std::string> texts = Texts();
    std::vector<std::string> extra;
    for (const std::string &t : texts) {
      // Button labels are left out because the buttons are checked by id below.
      if (t == "Update to latest" || t == "Check again") continue;
      if (std::find(idle.begin(), idle.end(), t) == idle.end()) extra.push_back(t);
    }
    // Compares the whole list, so a second line or a leftover from the previous phase fails as
    // well as a wrong text.
    EXPECT_EQ(extra, std::vector<std::string>{c.status});
    EXPECT_NEAR(Bar(), c.bar, 1e-5f);
    // Only the moving pulse asks for frames of its own.
    EXPECT_EQ(ui->timed_frames != 0, c.phase == AppUpdatePhase_CheckRequested);
    EXPECT_EQ(!UI_BoxIsNil(Find("###oa_versions_update")), c.update);
    EXPECT_EQ(!UI_BoxIsNil(Find("###oa_versions_check")), c.check);
    EXPECT_FALSE(UI_BoxIsNil(Find("###oa_versions_close")));
  }

  // The pulse while checking.
  app_state->update->phase = AppUpdatePhase_CheckRequested;
  // Samples one period of 1600 ms: lowest at 0, highest at 800, and passing the middle at 400 on
  // the way up and 1200 on the way down.
  const u64 times[] = {0, 400, 800, 1200};
  const f32 values[] = {0.2f, 0.5f, 0.8f, 0.5f};
  for (u32 i = 0; i < 4; i += 1) {
    // Starts seven whole periods in, at 11200 ms, to show that the pulse repeats: 11600 gives the
    // same 0.5 as 400 would.
    fake_now_ms = 1600 * 7 + times[i];
    Frame();
    EXPECT_NEAR(Bar(), values[i], 1e-5f) << times[i];
    EXPECT_TRUE(ui->timed_frames) << times[i];
  }

  // Too little free space: the message, phase 6, no download.
  app_state->update->phase = AppUpdatePhase_UpdateAvailable;
  app_state->update->bundle_size = 900000;
  // Set by hand, since no check has run in this test to make the offer.
  app_state->update->offer_valid = 1;
  Update_SetDiskSpaceHook(TooLittleSpace);
  Frame();
  Click("###oa_versions_update");
  Frame();
  // The space test belongs to the button: the phase goes to Failed without any frame hook having
  // started a download.
  EXPECT_EQ(app_state->update->phase, (u32)AppUpdatePhase_Failed);
  EXPECT_EQ(Message(), "Not enough free disk for the update.");
  EXPECT_TRUE(Shows("Not enough free disk for the update."));
  Update_SetDiskSpaceHook(PlentyOfSpace);

  // Check again: phase 1 with the delay and another frame asked for.
  ui->frame_requested = 0;
  Click("###oa_versions_check");
  EXPECT_EQ(app_state->update->phase, (u32)AppUpdatePhase_CheckRequested);
  EXPECT_TRUE(app_state->update->check_delay);
  // The delay is used up by a frame hook, so the updater itself has to ask for that frame; with no
  // input, nothing else would bring it.
  EXPECT_TRUE(App_UpdateWantsFrame());

  // Closing and reopening during a download keeps it.
  app_state->update->phase = AppUpdatePhase_Downloading;
  app_state->update->downloaded = 524288;
  app_state->update->bundle_size = 900000;
  Frame();
  Click("###oa_versions_close");
  // Thirty frames are half a second of UI time, enough for the modal to finish closing before it
  // is tested.
  for (u32 i = 0; i < 30; i += 1) Frame();
  EXPECT_FALSE(UI_ModalIsActive(App_VersionsModalKey()));
  OpenDialog();
  // The download belongs to the update record and not to the dialog, so closing must change
  // neither the phase nor the count, and the reopened dialog shows them again.
  EXPECT_EQ(app_state->update->phase, (u32)AppUpdatePhase_Downloading);
  EXPECT_EQ(app_state->update->downloaded, 524288u);
  EXPECT_TRUE(Shows("512 KB / 879 KB"));
}

}  // namespace
