// Closing a window with unsaved edits in the workspace editor, driven through the window: the
// desktop's close (WM_DELETE_WINDOW) and a click on the title bar's close button each bring up the
// prompt on screen with no further input and no wake from outside; its answers are taken while a
// file dialog keeps clicks from the window; while it is up only it takes keys; the update's
// hand-over asks the same first and ends the process only after the ordinary shutdown; and a
// window another program destroys ends the program without asking.
#include <dirent.h>
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "apps/orlet/chrome/menus.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/animation.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/services/refused_press.h"
#include "apps/orlet/update/updater.h"
#include "apps/orlet/workspace/editor/editor.h"
#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/model/folders.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "apps/orlet/workspace/workspaces.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/cfg.h"
#include "tw_os/os_dialog.h"
#include "tw_ui/ui_internal.h"

using app_test::AppUnderTest;
using namespace wm_display;

namespace app_close_prompt_test {

UI_Box *BoxNamed(const char *string) {
  UI_Box *root = UI_StateGet()->root;
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if (Str8Match(b->string, Str8C(string), 0)) return b;
  }
  return &UI_NilBox;
}

// The clickable box whose string holds the text (a label before the id).
UI_Box *ClickableHolding(const char *text) {
  UI_Box *root = UI_StateGet()->root;
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    std::string label((const char *)b->string.str, b->string.size);
    if ((b->flags & UI_BoxFlag_MouseClickable) && label.find(text) != std::string::npos) return b;
  }
  return &UI_NilBox;
}

Vec2F32 Centre(Rect2F32 r) { return Vec2F32{floorf((r.x0 + r.x1) / 2), floorf((r.y0 + r.y1) / 2)}; }

void MoveTo(xcb_connection_t *c, Vec2F32 client) {
  Rect2F32 window = OS_WindowRect(app_state->chrome->window);
  FakeMotion(c, (i32)(window.x0 + client.x), (i32)(window.y0 + client.y));
}

bool Quitting(void) { return app_state->quit || app_lifecycle.run_loop.quit_requested; }

const char *const kSave = "Save###oaw_unsaved_save";
const char *const kDiscard = "Discard###oaw_unsaved_discard";
const char *const kKeep = "Keep editing###oaw_unsaved_keep";

// The prompt fully faded in, and the last frame asked for no further one: what is on screen now
// stays there.
bool PromptAtRest(void) {
  return !UI_BoxIsNil(BoxNamed(kSave)) && UI_StateGet()->modal_active && UI_StateGet()->modal.fade >= 0.999f &&
         app_test::Settled();
}

// Pixels of the box's rectangle that differ between two pictures of the window.
u32 PixelsChangedIn(const std::vector<u8> &a, const std::vector<u8> &b, u32 width, Rect2F32 r) {
  if (a.size() != b.size() || a.empty()) return 0;
  u32 height = (u32)(a.size() / 4 / width), changed = 0;
  for (u32 y = (u32)Max(0.f, r.y0); y < (u32)Min((f32)height, r.y1); y += 1) {
    for (u32 x = (u32)Max(0.f, r.x0); x < (u32)Min((f32)width, r.x1); x += 1) {
      size_t i = ((size_t)y * width + x) * 4;
      if (memcmp(&a[i], &b[i], 3) != 0) changed += 1;
    }
  }
  return changed;
}

std::vector<u8> LastPicture(Arena *arena, u32 *width) {
  u64 mark = ArenaPos(arena);
  GPU_Pixels shot = GPU_WindowReadLastFrame(arena, app_state->chrome->gpu_window);
  std::vector<u8> pixels;
  if (shot.rgba) pixels.assign(shot.rgba, shot.rgba + (size_t)shot.width * shot.height * 4);
  *width = shot.width;
  ArenaPopTo(arena, mark);
  return pixels;
}

// A dialog that stands open until the test lets it answer.
std::atomic<bool> dialog_release{false};
OS_FileDialogResult HeldDialog(Arena *, const OS_FileDialogRequest *, void *) {
  while (!dialog_release.load()) usleep(1000);
  return OS_FileDialogResult{OS_DialogStatus_Cancelled, Str8{}};
}

// A dialog that stands open until it is given up (its cancel word) or the test lets it answer, as
// the portal and the dialog programs do.
OS_FileDialogResult CancellableDialog(Arena *, const OS_FileDialogRequest *request, void *) {
  while (!dialog_release.load() && !(request->cancel && __atomic_load_n(request->cancel, __ATOMIC_ACQUIRE))) {
    usleep(1000);
  }
  return OS_FileDialogResult{OS_DialogStatus_Cancelled, Str8{}};
}

int fake_exits = 0;
void FakeExit(u32) { fake_exits += 1; }

// A started, mapped application with the workspace editor open on an unsaved edit (a pane split),
// the pointer away from every control.
class AppClosePrompt : public ::testing::Test {
 protected:
  DisplayLock display_lock;
  // The cache an opened image goes through, ended after the application that pins its entries.
  struct CacheScope {
    CacheScope() { AC_Init(); }
    ~CacheScope() { AC_Shutdown(); }
  } cache;
  AppUnderTest app;
  xcb_connection_t *driver = nullptr;
  xcb_window_t window = XCB_NONE;
  void SetUp() override {
    if (!app.Started()) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
    ASSERT_TRUE(app.FramesUntilMapped());
    driver = DriverConnect();
    ASSERT_NE(driver, nullptr);
    window = (xcb_window_t)app_state->chrome->window->native_window;
    MoveTo(driver, Vec2F32{2, 700});
    app.FrameWithInput(driver);
  }
  void EditUnsaved() {
    WorkspaceEditor_Enter();
    ASSERT_TRUE(app.FramesUntil([] {
      return app_state->workspaces->workspace_editor.editing && !UI_BoxIsNil(BoxNamed("##oaw_pshell_viewport"));
    }));
    Workspace *ws = app_state->workspaces->workspace;
    ASSERT_NE(Workspace_SplitPane(ws, ws->first_pane, 0), nullptr);
    ASSERT_TRUE(App_WorkspaceHasUnsavedEdits(app_state));
    ASSERT_TRUE(app.FramesUntilSettled());
  }
  // Back to the saved workspace with no editor, no prompt and no quit.
  void Reset() {
    app_state->quit = 0;
    app_lifecycle.run_loop.quit_requested = 0;
    if (app_state->workspaces->workspace_editor.editing) WorkspaceEditor_Leave();
    App_SwitchWorkspace(Workspace_ActiveName(app_state->preferences->prefs), 1);
    App_ApplyWorkspaceSwitch(app_state);
    MoveTo(driver, Vec2F32{2, 700});
    app.FrameWithInput(driver);
    ASSERT_TRUE(app.FramesUntilSettled());
  }
  // The export's file dialog opened and held open until the test lets it answer.
  void HoldExportDialog() {
    static const OS_DialogProvider held = {"held", HeldDialog, 0, 0};
    dialog_release = false;
    OS_DialogProvidersSet(&held, 1);
    App_ExportWorkspace();
    ASSERT_TRUE(OS_FileDialogIsOpen());
  }
  // The held dialog, still open while the program ran on, answers and goes.
  void ReleaseExportDialog() {
    EXPECT_TRUE(OS_FileDialogIsOpen()) << "the dialog stays open while the program runs";
    dialog_release = true;
    ASSERT_TRUE(app.FramesUntil([] { return !OS_FileDialogIsOpen(); }));
    OS_DialogProvidersSet(0, 0);
  }
  // The desktop's close, and frames until its prompt is at rest.
  void CloseToPrompt() {
    app_test::SendClose(driver, window);
    app.FrameWithInput(driver);
    ASSERT_TRUE(app.FramesUntil(PromptAtRest));
  }
  // Frames as the run loop runs them until the prompt is at rest; false when the test had to wake
  // the loop first (the prompt waited for input) or it never came.
  bool PromptComesByItself() {
    bool test_woke = false;
    app_test::LoopFrames(OS_NowMicroseconds() + 20000000, PromptAtRest, &test_woke);
    EXPECT_FALSE(test_woke) << "the prompt waited for input or a wake from outside";
    return PromptAtRest() && !test_woke;
  }
  // A left click on the box once it is shown, each step seen by a frame.
  void Click(const char *id) {
    UI_Box *box = BoxNamed(id);
    ASSERT_FALSE(UI_BoxIsNil(box)) << id;
    Vec2F32 at = Centre(box->rect);
    MoveTo(driver, at);
    ASSERT_TRUE(app.FramesUntil([&] {
      UI_Box *b = BoxNamed(id);
      return !UI_BoxIsNil(b) && UI_StateGet()->hot_key == b->key;
    })) << id;
    UI_Key key = BoxNamed(id)->key;
    FakeButton(driver, 1, 1);
    ASSERT_TRUE(app.FramesUntil([&] { return UI_StateGet()->active_key[0] == key; })) << id;
    FakeButton(driver, 1, 0);
    app.FrameWithInput(driver);
  }
};

TEST_F(AppClosePrompt, TheDesktopsCloseAndTheTitleBarsCloseDrawThePromptWithoutFurtherInput) {
  enum Way { Desktop, TitleBarClose };
  struct Case {
    const char *what;
    Way way;
  } cases[] = {{"the desktop's close", Desktop}, {"the title bar's close button", TitleBarClose}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EditUnsaved();
    u32 width = 0;
    std::vector<u8> before = LastPicture(app.arena(), &width);
    ASSERT_FALSE(before.empty());
    if (c.way == Desktop) {
      app_test::SendClose(driver, window);
    } else {
      UI_Box *close = ClickableHolding("##oa_title_close");
      ASSERT_FALSE(UI_BoxIsNil(close));
      Vec2F32 at = Centre(close->rect);
      MoveTo(driver, at);
      ASSERT_TRUE(app.FramesUntil([&] { return UI_StateGet()->hot_key == ClickableHolding("##oa_title_close")->key; }));
      ASSERT_TRUE(app.FramesUntilSettled());
      before = LastPicture(app.arena(), &width);
      // Pressed and released at rest; nothing follows.
      FakeButton(driver, 1, 1);
      FakeButton(driver, 1, 0);
      Sync(driver);
    }
    ASSERT_TRUE(PromptComesByItself());
    EXPECT_FALSE(Quitting()) << "the close ended the program with the edits unsaved";
    EXPECT_TRUE(App_WorkspaceHasUnsavedEdits(app_state));
    // On screen: the last presented picture shows the prompt's buttons where the editor was.
    std::vector<u8> after = LastPicture(app.arena(), &width);
    for (const char *id : {kSave, kDiscard, kKeep}) {
      Rect2F32 r = BoxNamed(id)->rect;
      u32 area = (u32)((r.x1 - r.x0) * (r.y1 - r.y0));
      EXPECT_GT(PixelsChangedIn(before, after, width, r), area / 4) << id << " is not on screen";
    }
    Click(kKeep);
    ASSERT_TRUE(app.FramesUntil([] { return UI_BoxIsNil(BoxNamed(kSave)); }));
    EXPECT_FALSE(Quitting());
    EXPECT_TRUE(App_WorkspaceHasUnsavedEdits(app_state));
    Reset();
  }
}

// A close while the export dialog stands open: the prompt comes up, and a click on each of its
// answers, which the window layer refuses as it refuses every click while a dialog is open, is
// taken as the × and Quit take theirs.
TEST_F(AppClosePrompt, ThePromptsAnswersAreTakenWhileAFileDialogIsOpen) {
  std::string folder = TestStdString(app_state->workspaces->workspaces_folder);
  struct Case {
    const char *answer;
    bool quits;
    bool saved;
  } cases[] = {{kKeep, false, false}, {kDiscard, true, false}, {kSave, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    unlink((folder + "/user.oaw").c_str());
    EditUnsaved();
    u32 panes = app_state->workspaces->workspace->pane_count;
    HoldExportDialog();
    CloseToPrompt();
    App_SetStatusMessage(Str8Lit("before"));
    UI_Box *box = BoxNamed(c.answer);
    ASSERT_FALSE(UI_BoxIsNil(box));
    MoveTo(driver, Centre(box->rect));
    FakeButton(driver, 1, 1);
    FakeButton(driver, 1, 0);
    app.FrameWithInput(driver);
    // Frames until the answer is carried out or the window says why not.
    app.FramesUntil([&] {
      return Quitting() || UI_BoxIsNil(BoxNamed(kSave)) ||
             TestStdString(app_state->document->status_message) == APP_DIALOG_OPEN_MESSAGE;
    });
    EXPECT_NE(TestStdString(app_state->document->status_message), APP_DIALOG_OPEN_MESSAGE) << "the answer was refused";
    EXPECT_EQ(Quitting(), c.quits);
    EXPECT_TRUE(UI_BoxIsNil(BoxNamed(kSave)));
    EXPECT_EQ(App_WorkspaceHasUnsavedEdits(app_state), !c.quits);
    Arena *arena = ArenaAllocDefault();
    Workspace *saved = Workspace_LoadFile(arena, TestStr8(folder + "/user.oaw"));
    EXPECT_EQ(saved && saved->pane_count == panes, c.saved);
    ArenaRelease(arena);
    ReleaseExportDialog();
    Reset();
  }
}

// A close while the export dialog stands over the window, where the prompt is centred: the dialog
// ends as its Cancel would and the prompt comes up with no further input, its answers taken as
// the window's own clicks.
TEST_F(AppClosePrompt, TheCloseEndsAnOpenFileDialogSoThePromptIsSeen) {
  EditUnsaved();
  static const OS_DialogProvider cancellable = {"cancellable", CancellableDialog, 0, 0};
  dialog_release = false;
  OS_DialogProvidersSet(&cancellable, 1);
  App_ExportWorkspace();
  ASSERT_TRUE(OS_FileDialogIsOpen());
  app_test::SendClose(driver, window);
  ASSERT_TRUE(PromptComesByItself());
  EXPECT_TRUE(app.FramesUntil([] { return !OS_FileDialogIsOpen(); })) << "the dialog stays over the prompt";
  dialog_release = true;
  EXPECT_FALSE(Quitting());
  EXPECT_TRUE(App_WorkspaceHasUnsavedEdits(app_state));
  Click(kKeep);
  ASSERT_TRUE(app.FramesUntil([] { return UI_BoxIsNil(BoxNamed(kSave)); }));
  EXPECT_FALSE(Quitting());
  EXPECT_TRUE(App_WorkspaceHasUnsavedEdits(app_state));
  OS_DialogProvidersSet(0, 0);
  Reset();
}

// Escape answers Keep editing, before any focused control of the editor can take it, and also
// while the export dialog stands open: the window layer refuses keys for the dialog, and the prompt
// still takes its own.
TEST_F(AppClosePrompt, EscapeKeepsEditingAlsoWhileAFileDialogIsOpen) {
  for (bool with_dialog : {false, true}) {
    SCOPED_TRACE(with_dialog ? "a file dialog open" : "no dialog");
    // A paused animation, in a folder of other images.
    Str8 animation = Str8C(ORLET_FIXTURES_DIR "/app/playing_160x96.gif");
    App_OpenPath(animation);
    ASSERT_TRUE(app.FramesUntil([&] {
      return !App_IsBusy() && Str8Match(app_state->document->image_path, animation, 0) && App_AnimIsActive();
    }));
    app_state->document->playing = 0;
    EditUnsaved();
    if (with_dialog) HoldExportDialog();
    CloseToPrompt();
    xcb_set_input_focus(driver, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    app.FrameWithInput(driver);
    ASSERT_TRUE(app.FramesUntil([] { return OS_WindowIsActive(app_state->chrome->window) != 0; }));
    u32 escape = KeycodeForKeysym(XKB_KEY_Escape);
    ASSERT_NE(escape, 0u);
    FakeKey(driver, escape, 1);
    FakeKey(driver, escape, 0);
    app.FrameWithInput(driver);
    EXPECT_TRUE(app.FramesUntil([] { return Quitting() || UI_BoxIsNil(BoxNamed(kSave)); })) << "the key was refused";
    EXPECT_TRUE(app.FramesUntilSettled());
    EXPECT_TRUE(UI_BoxIsNil(BoxNamed(kSave))) << "the prompt came back";
    EXPECT_FALSE(Quitting());
    EXPECT_TRUE(App_WorkspaceHasUnsavedEdits(app_state));
    if (with_dialog) ReleaseExportDialog();
    Reset();
  }
}

// While the prompt is up only the prompt takes keys: the frame's own keys (the player's Space
// and arrows, paste, the open dialog, the folder step) act neither on the presses the window
// gives nor on those an open file dialog refused and the frame handed to the prompt. Each key is
// followed by Escape, whose answer shows the key was read while the prompt was up.
TEST_F(AppClosePrompt, OnlyThePromptTakesKeysAlsoWhileAFileDialogIsOpen) {
  static const OS_DialogProvider held = {"held", HeldDialog, 0, 0};
  const u32 control = XKB_KEY_Control_L;
  // The folder step comes last: the image it opens is no animation.
  struct Key {
    const char *what;
    std::vector<u32> keysyms;
  } keys[] = {{"Space", {XKB_KEY_space}},       {"Right", {XKB_KEY_Right}},       {"Ctrl+V", {control, XKB_KEY_v}},
              {"Ctrl+O", {control, XKB_KEY_o}}, {"Ctrl+J", {control, XKB_KEY_j}}};
  Str8 animation = Str8C(ORLET_FIXTURES_DIR "/app/playing_160x96.gif");
  for (bool with_dialog : {false, true}) {
    SCOPED_TRACE(with_dialog ? "a file dialog open" : "no dialog");
    // A paused animation, in a folder of other images.
    App_OpenPath(animation);
    ASSERT_TRUE(app.FramesUntil([&] {
      return !App_IsBusy() && Str8Match(app_state->document->image_path, animation, 0) && App_AnimIsActive();
    }));
    app_state->document->playing = 0;
    EditUnsaved();
    // A dialog Ctrl+O would begin stands open too, where the test sees it.
    dialog_release = false;
    OS_DialogProvidersSet(&held, 1);
    if (with_dialog) HoldExportDialog();
    for (const Key &k : keys) {
      SCOPED_TRACE(k.what);
      CloseToPrompt();
      xcb_set_input_focus(driver, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
      app.FrameWithInput(driver);
      ASSERT_TRUE(app.FramesUntil([] { return OS_WindowIsActive(app_state->chrome->window) != 0; }));
      App_SetStatusMessage(Str8Lit("before"));
      u32 navigations = app_state->document->open_record.navigate_count;
      u64 frame = app_state->document->current_frame;
      for (u32 sym : k.keysyms) FakeKey(driver, KeycodeForKeysym(sym), 1);
      for (size_t i = k.keysyms.size(); i-- > 0;) FakeKey(driver, KeycodeForKeysym(k.keysyms[i]), 0);
      u32 escape = KeycodeForKeysym(XKB_KEY_Escape);
      FakeKey(driver, escape, 1);
      FakeKey(driver, escape, 0);
      app.FrameWithInput(driver);
      ASSERT_TRUE(app.FramesUntil([] { return Quitting() || UI_BoxIsNil(BoxNamed(kSave)); })) << "Escape was refused";
      ASSERT_FALSE(Quitting());
      EXPECT_TRUE(App_WorkspaceHasUnsavedEdits(app_state));
      EXPECT_FALSE(app_state->document->playing) << "the animation plays";
      EXPECT_EQ(app_state->document->current_frame, frame) << "the animation stepped";
      EXPECT_EQ(TestStdString(app_state->document->status_message), "before") << "a key's action spoke";
      EXPECT_EQ(OS_FileDialogIsOpen(), with_dialog) << "the open dialog began";
      EXPECT_EQ(app_state->document->open_record.navigate_count, navigations) << "a step through the folder";
      // What a key that acted changed, undone for the next.
      app_state->document->playing = 0;
      if (OS_FileDialogIsOpen() && !with_dialog) {
        dialog_release = true;
        ASSERT_TRUE(app.FramesUntil([] { return !OS_FileDialogIsOpen(); }));
        dialog_release = false;
      }
    }
    if (with_dialog) ReleaseExportDialog();
    OS_DialogProvidersSet(0, 0);
    Reset();
  }
}

// The update's hand-over started the installation run, which waits for this process to end: the
// program ends as a close ends it. With unsaved edits the prompt comes up first and the process
// has not ended; an answer that leaves the edits ends the run loop, and the exit follows the
// ordinary shutdown. Keep editing leaves the program running past the run's wait: the status bar
// says the update waits, unasked, and a later quit is an ordinary one. Every hand-over has the
// next start check for the update.
TEST_F(AppClosePrompt, TheUpdatesHandOverAsksFirstAndEndsAfterTheShutdown) {
  AppUpdateSeams saved_seams = app_update_seams;
  app_update_seams.exit = FakeExit;
  struct Case {
    const char *what;
    bool edits;
    const char *answer;  // null: no prompt
    bool quits;
  } cases[] = {{"no edits", false, nullptr, true}, {"edits, keep editing", true, kKeep, false},
               {"edits, discard", true, kDiscard, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake_exits = 0;
    app_lifecycle.update_handed_over = 0;
    Cfg_SetB32(app_state->preferences->prefs, Str8Lit("update.check_at_start"), 0);
    App_SetStatusMessage(Str8{});
    if (c.edits) EditUnsaved();
    // The answer as the frame that the job's wake brings takes it.
    App_UpdateHandedOver(AppUpdateHandOver_Started);
    OS_WakeWait();
    EXPECT_EQ(fake_exits, 0) << "the hand-over ended the process before the shutdown";
    EXPECT_TRUE(Cfg_GetB32(app_state->preferences->prefs, Str8Lit("update.check_at_start"), 0));
    if (c.answer) {
      ASSERT_TRUE(PromptComesByItself());
      EXPECT_FALSE(Quitting());
      Click(c.answer);
      ASSERT_TRUE(app.FramesUntil([] { return Quitting() || UI_BoxIsNil(BoxNamed(kSave)); }));
    } else {
      app.Frame();
    }
    EXPECT_EQ(Quitting(), c.quits);
    EXPECT_EQ(fake_exits, 0);
    if (!c.quits) {
      bool test_woke = false;
      app_test::LoopFrames(OS_NowMicroseconds() + 20000000, [] {
        return Str8Match(app_state->document->status_message, Str8Lit(APP_UPDATE_WAITS_MESSAGE), 0) != 0;
      }, &test_woke);
      EXPECT_FALSE(test_woke) << "the update's wait was not said by itself";
      EXPECT_EQ(TestStdString(app_state->document->status_message), APP_UPDATE_WAITS_MESSAGE);
      EXPECT_FALSE(app_lifecycle.update_handed_over);
      // A later quit, the edits left.
      WorkspaceEditor_Leave();
      app_state->quit = 1;
      app.Frame();
      EXPECT_TRUE(Quitting());
    }
    // What the program's run does once its loop ended: the shutdown, then the end, through the
    // update's path only when this quit handed over.
    App_UpdateEndAfterShutdown();
    EXPECT_EQ(fake_exits, c.quits ? 1 : 0);
    Reset();
  }
  app_lifecycle.update_handed_over = 0;
  app_update_seams = saved_seams;
}

// Names and bytes of the files in the folder, in name order.
std::string FolderContent(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder.c_str())) {
    while (dirent *entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::string content;
  for (const std::string &name : names) content += name + "\n" + TestReadFile(folder + "/" + name) + "\n";
  return content;
}

// Another program destroys the window while the editor holds unsaved edits: there is no window
// left to ask in, so the program ends as it does when the display is lost, without the prompt,
// and the workspace files stay as they are on disk.
TEST_F(AppClosePrompt, AWindowAnotherProgramDestroysEndsWithoutAskingAndSavesNothing) {
  std::string folder = TestStdString(app_state->workspaces->workspaces_folder);
  std::string on_disk = FolderContent(folder);
  EditUnsaved();
  xcb_destroy_window(driver, window);
  Sync(driver);
  ASSERT_TRUE(app.FramesUntil(Quitting));
  EXPECT_EQ(app_state->workspaces->workspace_prompt_command, 0u) << "the prompt came up in a window that is gone";
  EXPECT_TRUE(UI_BoxIsNil(BoxNamed(kSave)));
  EXPECT_EQ(FolderContent(folder), on_disk);
}

}  // namespace app_close_prompt_test
