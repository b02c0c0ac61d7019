// The text widgets on a real display (Xvfb in the test script): Ctrl+C in a focused line edit
// reaches the X clipboard, where xclip reads it; a line edit with a selection and a caret trail
// and a wrapped body text with a selection over three lines present as the committed screenshot.
#include <signal.h>
#include <spawn.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/orlet/fonts.h"
#include "test_temp_folder.h"
#include "tests/tw_draw/draw_gpu_helpers.h"
#include "tests/tw_ui_draw/ui_window_shot.h"
#include "tests/tw_wm/wm_display.h"
#include "tw_draw/draw_slug.h"
#include "tw_os/os_clipboard.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_widgets.h"

// Two tests share one display fixture. The clipboard test builds a line edit without a window,
// sends it Ctrl+C on its third frame, and then lets a child process read the selection while this
// process goes on answering X events. The screenshot test renders forty frames into a real window
// and compares what the server shows with a stored image. In both, caret, mark and text size live
// in the test's locals across frames, and focus is handed over by writing the root's next-focus
// keys after frame 0, once the field exists.
extern char **environ;

namespace ui_text_widgets_window_test {
using namespace draw_test;
using namespace wm_display;

const i32 kWidth = 480, kHeight = 320;

class UITextWidgetsWindow : public ui_window_shot::WindowFixture {};

// Runs xclip -o on the clipboard while this process pumps its events to serve the selection.
static std::string XclipOut(Arena *arena) {
  // Declared before the stream that reads from it, so it is destroyed after that stream has closed
  // the file.
  TestTempFolder folder;
  std::string out = folder.Join("xclip.out");
  const char *argv[] = {"xclip", "-o", "-selection", "clipboard", 0};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Output goes to a file, not a pipe, so nothing has to be drained while the loop below is busy
  // pumping events.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawnp searches PATH and returns an error number instead of setting errno. Passing
  // environ gives the child this process's DISPLAY, so both talk to the same server.
  int spawned = posix_spawnp(&pid, argv[0], &actions, 0, (char **)argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return "<xclip did not start>";
  int status = 0;
  b32 ended = 0;
  PumpUntil(
      arena,
      [&](const Collected &) {
        // The wait must not block: xclip gets its text only when this process answers its
        // selection request, so a blocking wait would leave each waiting for the other. The ended
        // check keeps waitpid from being called again once the child is reaped.
        if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = 1;
        return ended != 0;
      },
      20000);
  if (!ended) {
    kill(pid, SIGKILL);
    // The child has been killed, so this wait can block; it reaps the process and leaves no
    // zombie.
    waitpid(pid, &status, 0);
    return "<xclip did not end>";
  }
  std::ifstream file(out, std::ios::binary);
  std::stringstream text;
  // An empty file inserts nothing, and the function then returns an empty string.
  text << file.rdbuf();
  return text.str();
}

// Key presses through the UI core's key table.
static void PushKey(Arena *arena, UI_EventList *events, u32 key, u32 modifiers) {
  OS_EventNode node = {};
  node.event.kind = OS_EventKind_Press;
  node.event.key = key;
  node.event.modifiers = modifiers;
  // A list of one node on the stack: first and last both point at it, and the count has to agree.
  OS_EventList os = {};
  os.first = os.last = &node;
  os.count = 1;
  UI_EventList converted = {};
  UI_EventsFromOS(&converted, arena, 0, &os);
  // Appends however many UI events the conversion yielded, including none, behind those already in
  // the caller's list.
  for (UI_EventNode *n = converted.first; n; n = n->next) UI_EventListPush(arena, events, &n->event);
}

TEST_F(UITextWidgetsWindow, CtrlCInAFocusedLineEditReachesXclip) {
  if (system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
  App_Fonts fonts = App_RegisterFonts();
  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  UI_Theme *theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  u8 buffer[128] = {};
  const char *value = "copy this part";
  u64 size = strlen(value);
  MemoryCopy(buffer, value, size);
  UI_TextPoint caret = {1, 1}, mark = {1, 1};
  // Made from the same string and a zero seed as the field built below, so the key can name the
  // field's box before it exists.
  UI_Key field_key = UI_KeyFromString(0, Str8Lit("##xclip_field"));
  for (u32 frame = 0; frame < 3; frame += 1) {
    UI_EventList events = {};
    if (frame == 2) {
      caret = UI_TextPoint{1, 6};  // "this"
      // Columns count from 1 and the end is exclusive: in "copy this part" the t is column 6 and
      // the space after "this" is column 10, so 6 to 10 covers four letters.
      mark = UI_TextPoint{1, 10};
      PushKey(arena, &events, OS_Key_C, OS_Modifier_Ctrl);
    }
    UI_BeginFrame(0, &events, 0, theme, UI_AnimRatesAllOne(), 1 / 60.f, 1 / 60.f);
    UI_PushFont(fonts.body);
    UI_Signal sig = {};
    UI_LineEdit(&sig, &caret, &mark, buffer, sizeof(buffer), &size, Str8Make(value, strlen(value)), Str8Lit("##xclip_field"));
    UI_PopFont();
    UI_EndFrame();
    // Focus as a click would give it: the field edits from the next frame on.
    if (frame == 0) ui->root->next_focus_active_key = ui->root->next_focus_hot_key = field_key;
  }
  // Copying must leave the selection as it was.
  EXPECT_EQ(caret.column, 6);
  EXPECT_EQ(mark.column, 10);
  EXPECT_EQ(XclipOut(arena), "this");
  UI_StateSelect(0);
}

static UI_Size Px(f32 v) { return UI_Size{UI_SizeKind_Pixels, v, 1}; }

static void CompareWithReference(xcb_connection_t *driver, OS_Window *window, const char *name) {
  ui_window_shot::CompareWithReference(driver, window, kWidth, kHeight, name);
}

TEST_F(UITextWidgetsWindow, LineEditAndBodyTextSelectionsPresentAsTheCommittedScreenshot) {
  App_Fonts fonts = App_RegisterFonts();
  ASSERT_FALSE(FNT_KeyIsZero(fonts.body));
  OS_Window *window = OS_WindowOpen(Vec2F32{(f32)kWidth, (f32)kHeight}, Vec2F32{40, 40}, 0, Str8Lit("Text widgets"));
  OS_WindowShow(window);
  // The window has to be mapped before it is equipped and drawn, since the comparison reads what
  // the server shows of it.
  PumpUntil(arena, [&](const Collected &) { return window->native->mapped != 0; }, 30000);
  GPU_Window gpu_window = GPU_WindowEquip(window);
  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  UI_Theme *theme = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  UI_AnimRates rates = UI_AnimRatesAllOne();
  rates.hot = 0.25f;  // the caret eases, so its trail shows

  u8 buffer[128] = {};
  const char *value = "Holiday photos, summer";
  u64 size = strlen(value);
  MemoryCopy(buffer, value, size);
  UI_TextPoint caret = {1, 9}, mark = {1, 9};
  UI_Key field_key = UI_KeyFromString(0, Str8Lit("Name##text_widgets_field"));
  UI_TextSelection selection = {};
  Str8 body = Str8Lit("A wrapped body text keeps its words whole and lets a selection run over several lines, "
                      "drawn as one outline with rounded steps.");
  // Stays empty for every frame: focus, caret and selections change only through the assignments
  // in this test.
  UI_EventList events = {};
  // Enough frames for the selections to settle, then one in which the caret moves.
  const u32 frames = 40;
  for (u32 frame = 0; frame < frames; frame += 1) {
    if (frame == frames - 1) {
      // Columns 9 to 16 of the value cover "photos,". Moving only in the last frame catches the
      // caret part of the way; further frames would let the trail close up.
      caret = UI_TextPoint{1, 16};  // the caret moved: its trail follows
      mark = UI_TextPoint{1, 9};
    }
    FNT_BeginFrame();
    DR_Bucket *bucket = BeginFrameWithBucket();
    UI_BeginFrame(window, &events, 0, theme, rates, 1 / 60.f, 1 / 60.f);
    UI_PushFont(fonts.body);
    UI_PushFontSize(15);
    UI_SetNextChildLayoutAxis(UI_Axis_Y);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("background")));
    UI_Box *page = UI_BoxFromString(UI_BoxFlag_DrawBackground, Str8Lit("###page"));
    UI_PushParent(page);
    UI_SetNextPrefHeight(Px(16));
    // A box that only takes up space, used as a gap. The size set just before applies to this one
    // box.
    UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
    UI_SetNextPrefWidth(Px(300));
    UI_Signal field = {};
    UI_LineEdit(&field, &caret, &mark, buffer, sizeof(buffer), &size, Str8Make(value, strlen(value)),
                Str8Lit("Name##text_widgets_field"));
    UI_SetNextPrefHeight(Px(24));
    UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
    UI_BodyTextParams params = {260, 1, 0};
    UI_Signal text = {};
    UI_BodyText(&text, &selection, &params, body);
    UI_PopParent();
    UI_PopFontSize();
    UI_PopFont();
    UI_EndFrame();
    // Records into the bucket opened at the top of the frame, which is then submitted between the
    // GPU's begin and end calls.
    UI_Draw(ui->root);
    GPU_WindowBeginFrame(window, gpu_window);
    ASSERT_FALSE(GPU_WindowFrameSkipped(gpu_window));
    DR_SubmitBucket(window, gpu_window, bucket);
    GPU_WindowEndFrame(window, gpu_window);
    if (frame == 0) {
      ui->root->next_focus_active_key = ui->root->next_focus_hot_key = field_key;
      // From "body" on the first line to "lines" on the third.
      selection = UI_TextSelection{text.box->key, {1, 11}, {1, 80}};
    }
  }
  CompareWithReference(driver, window, "text_widgets.png");
  UI_StateSelect(0);
  // The GPU side was made from the window, so it is taken down before the window closes.
  GPU_WindowUnequip(window, gpu_window);
  OS_WindowClose(window);
}

}  // namespace ui_text_widgets_window_test
