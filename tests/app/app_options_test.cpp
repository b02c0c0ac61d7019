// The options dialog and the notices dialog in whole UI frames over a test application state
// whose preferences file lives in a private data root: search, the page's scroll rail, closing,
// the rows shown per setting, typed font zoom, reset buttons, clicks on a row's title, the
// saving of every change; and the notice table against what the program links.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/dialogs.h"
#include "apps/orlet/chrome/notices.h"
#include "apps/orlet/chrome/options.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "test_temp_folder.h"
#include "tests/tw_ui/ui_frame_support.h"

namespace app_options_test {
using namespace ui_test;

Vec2F32 test_client_size = {1200, 800};
Rect2F32 TestWindowClientRect(OS_Window *) { return Rect2F32{0, 0, test_client_size.x, test_client_size.y}; }
std::string Std(Str8 s) { return std::string((char *)s.str, s.size); }
Vec2F32 Centre(UI_Box *box) { return Vec2F32{(box->rect.x0 + box->rect.x1) / 2, (box->rect.y0 + box->rect.y1) / 2}; }

class OptionsFrames : public UIFrameTest {
 protected:
  static AppState record;
  TestTempFolder root;
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;
  // The interface's font size, as the font zoom makes it; 0 leaves the default of 16.
  f32 font_size = 0;

  void SetUp() override {
    UIFrameTest::SetUp();
    window_size = Vec2F32{1200, 800};
    test_client_size = window_size;
    memset((void *)&record, 0, sizeof(record));
    TestApp_AttachAreas(&record);
    setenv("TOLVAN_WORKBENCH_ROOT", root.Path().c_str(), 1);
    record.arena = ArenaAllocDefault();
    App_LoadPrefs(&record);
    record.chrome->base_font_size = 16;
    app_state = &record;
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = TestWindowClientRect;
    MemoryZero(ui_licenses_slots, sizeof(ui_licenses_slots));
  }
  void TearDown() override {
    ui_window_client_rect = saved_client_rect;
    App_StopPrefsSaver(&record);
    app_state = 0;
    ArenaRelease(record.arena);
    unsetenv("TOLVAN_WORKBENCH_ROOT");
    UIFrameTest::TearDown();
  }

  void Frame(void) {
    now_us += 16667;
    Begin();
    if (font_size > 0) UI_PushFontSize(font_size);
    Options_Dialog();
    App_NoticesDialog();
    if (font_size > 0) UI_PopFontSize();
    End();
  }
  void Frames(u32 n) {
    for (u32 i = 0; i < n; i += 1) Frame();
  }
  void Open(UI_Key key) {
    Frame();
    UI_ModalOpenFrom(key, Rect2F32{});
    Frames(3);
  }
  void Search(const char *text) {
    record.chrome->options_search_size = strlen(text);
    memcpy(record.chrome->options_search, text, record.chrome->options_search_size);
  }
  // Press and release at p over two frames.
  void Click(Vec2F32 p) {
    PressAt(p);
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
  UI_Box *Page(void) { return UI_BoxFromKeyLookup(Options_PageKey()); }
  // The texts the last frame drew under a box.
  std::vector<std::string> Texts(UI_Box *top) {
    std::vector<std::string> texts;
    if (UI_BoxIsNil(top)) return texts;
    for (UI_Box *b = top->first; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, top)) {
      if (b->flags & UI_BoxFlag_DrawText) texts.push_back(Std(UI_BoxDisplayString(b)));
    }
    return texts;
  }
  b32 Shows(const char *text) {
    for (const std::string &t : Texts(Page()))
      if (t == text) return 1;
    return 0;
  }
  // A box built in the last frame whose string holds the text.
  UI_Box *Find(UI_Box *top, const char *text, b32 clickable = 0) {
    if (UI_BoxIsNil(top)) return &UI_NilBox;
    for (UI_Box *b = top->first; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, top)) {
      if (clickable && !(b->flags & UI_BoxFlag_MouseClickable)) continue;
      if (Std(b->string).find(text) != std::string::npos) return b;
    }
    return &UI_NilBox;
  }
  // The box built in the last frame from the id string (its key seeded by the nearest keyed
  // ancestor, as the UI core does).
  UI_Box *FindId(UI_Box *top, const char *id) {
    if (UI_BoxIsNil(top)) return &UI_NilBox;
    for (UI_Box *b = top->first; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, top)) {
      UI_Key seed = 0;
      for (UI_Box *a = b->parent; !UI_BoxIsNil(a); a = a->parent) {
        if (a->key) {
          seed = a->key;
          break;
        }
      }
      if (b->key && b->key == UI_KeyFromString(seed, Str8C(id))) return b;
    }
    return &UI_NilBox;
  }
  UI_Box *ResetButton(const char *id) {
    std::string name = std::string("\xEE\xB0\x87") + id + "##reset";
    return FindId(Page(), name.c_str());
  }
  // Scrolls the page until the row's title is inside it.
  void Reveal(const char *label) {
    for (u32 i = 0; i < 4; i += 1) {
      UI_Box *t = Title(label), *page = Page();
      if (UI_BoxIsNil(t) || UI_BoxIsNil(page)) return;
      if (t->rect.y0 >= page->rect.y0 && t->rect.y1 <= page->rect.y1) return;
      f32 to = page->scroll_offset[UI_Axis_Y] + (t->rect.y0 - page->rect.y0) - 40;
      page->scroll_offset[UI_Axis_Y] = page->scroll_offset_target[UI_Axis_Y] = to < 0 ? 0 : to;
      Frames(2);
    }
  }
  UI_Box *Title(const char *label) { return Find(Page(), label, 1); }
  f32 Scroll(void) { return Page()->scroll_offset[UI_Axis_Y]; }
  b32 OptionsOpen(void) { return UI_ModalIsActive(App_OptionsModalKey()); }

  // The preferences as a fresh start would read them from disk.
  AppPrefsMirror Reloaded(void) {
    App_FlushPrefs(&record);
    AppState other = {};
    TestApp_AttachAreas(&other);
    other.arena = ArenaAllocDefault();
    App_LoadPrefs(&other);
    AppPrefsMirror pref = other.preferences->pref;
    ArenaRelease(other.arena);
    return pref;
  }
};
AppState OptionsFrames::record;

const char *const kRowLabels[] = {"Font zoom",       "Button tooltips", "Pin on switch", "Status bar",
                                  "Dev meter",       "Message bar",     "Workspace label", "Workspace pin",
                                  "Workspace lock",  "Auto-hide title bar", "Reveal zone", "System scheme",
                                  "Color scheme",    "Check regularly", "Experimental features"};
const char *const kGroups[] = {"Interface", "Workspaces", "Theme", "Updates", "Experimental"};

TEST_F(OptionsFrames, SearchShowsMatchingRowsWithoutHeadings) {
  Open(App_OptionsModalKey());
  for (const char *g : kGroups) EXPECT_TRUE(Shows(g)) << g;
  Search("BAR");
  Frames(2);
  std::set<std::string> shown;
  for (const char *label : kRowLabels)
    if (Shows(label)) shown.insert(label);
  std::set<std::string> expected = {"Status bar",    "Dev meter",      "Message bar",
                                    "Workspace pin", "Workspace lock", "Auto-hide title bar"};
  EXPECT_EQ(shown, expected);
  for (const char *g : kGroups) EXPECT_FALSE(Shows(g)) << g;
  EXPECT_FALSE(options_frame.in_group);
  // No indentation: the title sits at the same x in a searched page as a heading-less row.
  UI_Box *title = Title("Status bar");
  ASSERT_FALSE(UI_BoxIsNil(title));
  EXPECT_NEAR(title->rect.x0 - Page()->rect.x0, 16, 0.5f);

  Search("zzz");
  Frames(2);
  EXPECT_EQ(Texts(Page()), std::vector<std::string>{"No matching settings."});
}

TEST_F(OptionsFrames, TypedSearchFiltersTheRows) {
  Open(App_OptionsModalKey());
  // The placeholder "Search" sits in the empty field.
  UI_Box *placeholder = FindId(UI_BoxFromKeyLookup(Options_DialogKey()), "###oa_options_search_placeholder");
  ASSERT_FALSE(UI_BoxIsNil(placeholder));
  EXPECT_EQ(Std(UI_BoxDisplayString(placeholder)), "Search");
  UI_Box *field = placeholder->parent;
  EXPECT_TRUE(Shows("Button tooltips"));
  Click(Centre(field));
  for (const char *t : {"B", "a", "R"}) {
    Text(t);
    Frame();
  }
  Frame();
  EXPECT_EQ(std::string((char *)record.chrome->options_search, record.chrome->options_search_size), "BaR");
  EXPECT_FALSE(Shows("Button tooltips"));
  EXPECT_TRUE(Shows("Message bar"));
}

TEST_F(OptionsFrames, ScrollRailArrowsAndThumb) {
  Open(App_OptionsModalKey());
  Frames(2);
  UI_Box *page = Page();
  UI_Box *rail = Find(UI_BoxFromKeyLookup(Options_DialogKey()), "##oa_options_scroll_rail");
  ASSERT_FALSE(UI_BoxIsNil(rail)) << "the full page is taller than the dialog";
  f32 fs = 16;
  f32 ph = page->rect.y1 - page->rect.y0;
  f32 max_scroll = page->content_size[UI_Axis_Y] - ph;
  ASSERT_GT(max_scroll, 18 * fs);
  UI_Box *thumb = Find(rail, "##oa_options_scroll_thumb");
  ASSERT_FALSE(UI_BoxIsNil(thumb));
  EXPECT_GE(thumb->rect.y1 - thumb->rect.y0, 1.5f * fs - 0.01f);

  // Held for one second: the press's step and then six steps a second.
  UI_Box *down = FindId(rail, "##oa_options_scroll_down");
  ASSERT_FALSE(UI_BoxIsNil(down));
  Vec2F32 p = Centre(down);
  PressAt(p);
  fake_buttons_down[0] = 1;
  Frame();
  EXPECT_NEAR(Scroll(), 2.5f * fs, 0.01f);
  for (u32 i = 0; i < 60; i += 1) {
    MoveTo(p);
    Frame();
  }
  EXPECT_NEAR(Scroll(), 2.5f * fs + 15 * fs, 0.5f);
  for (u32 i = 0; i < 120; i += 1) {
    MoveTo(p);
    Frame();
    ASSERT_LE(Scroll(), max_scroll + 0.01f);
  }
  EXPECT_NEAR(Scroll(), max_scroll, 1.f);
  fake_buttons_down[0] = 0;

  // A page that fits: no rail, and the page does not stay scrolled.
  Search("bar");
  Frames(3);
  EXPECT_TRUE(UI_BoxIsNil(Find(UI_BoxFromKeyLookup(Options_DialogKey()), "##oa_options_scroll_rail")));
  EXPECT_FALSE(UI_BoxIsNil(Find(UI_BoxFromKeyLookup(Options_DialogKey()), "##oa_options_scroll_gutter")));
  EXPECT_EQ(Scroll(), 0);
}

// A wheel notch over the page scrolls it by the notch, as the arrows do; never past the end.
TEST_F(OptionsFrames, TheWheelScrollsThePage) {
  Open(App_OptionsModalKey());
  Frames(2);
  UI_Box *page = Page();
  f32 max_scroll = page->content_size[UI_Axis_Y] - (page->rect.y1 - page->rect.y0);
  ASSERT_GT(max_scroll, 0.f);
  EXPECT_EQ(Scroll(), 0);
  auto wheel = [&](f32 amount) {
    WheelAt(Centre(page), amount);
    Frame();
  };
  wheel(-60);
  EXPECT_NEAR(Scroll(), 60, 0.5f);
  // The page's end is the one it measured a frame ago: within a pixel of this one.
  wheel(-100000);
  EXPECT_NEAR(Scroll(), max_scroll, 1.f);
  f32 end = Scroll();
  wheel(30);
  EXPECT_NEAR(Scroll(), end - 30, 0.5f);
}

TEST(OptionsRail, ShownOnlyBeyondTwoPixelsAndThumbNeverTooShort) {
  struct Rail {
    f32 ph, ch;
    b32 shown;
  } rails[] = {{500, 501, 0}, {500, 502, 0}, {500, 502.5f, 1}, {8, 100, 0}, {9, 100, 1}, {0, 0, 0}};
  for (const Rail &r : rails) EXPECT_EQ(Options_RailShown(r.ph, r.ch), r.shown) << r.ph << " " << r.ch;
  struct Thumb {
    f32 th, ph, ch, want;
  } thumbs[] = {
      {400, 500, 1000, 200},      // its share
      {400, 500, 100000, 24},     // 1.5 fs, not 5 % of 400 = 20, not the 0.8 px share
      {600, 500, 100000, 30},     // 5 % of the track
      {20, 500, 100000, 20},      // a track shorter than 1.5 fs: the whole track
  };
  for (const Thumb &t : thumbs) EXPECT_NEAR(Options_ThumbHeight(t.th, t.ph, t.ch, 16), t.want, 0.01f) << t.th;
}

// At any font zoom the dialog lies inside the window, however small against its content, and the
// page scrolls down to its last row, whose switch then takes a click.
TEST_F(OptionsFrames, TheDialogFitsTheWindowAndItsLastControlIsReached) {
  struct Case {
    f32 font_size;
    Vec2F32 window;
  } cases[] = {
      {16, {1200, 800}},   // the dialog's own size fits
      {24, {1200, 800}},   // 150 %
      {32, {1200, 800}},   // 200 %
      {32, {1600, 1000}},  // 200 %, maximised on the test screen
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.font_size << " px in " << c.window.x << " x " << c.window.y);
    font_size = c.font_size;
    window_size = test_client_size = c.window;
    Open(App_OptionsModalKey());
    Frames(2);
    UI_Box *dialog = UI_BoxFromKeyLookup(Options_DialogKey()), *page = Page();
    ASSERT_FALSE(UI_BoxIsNil(dialog));
    ASSERT_FALSE(UI_BoxIsNil(page));
    EXPECT_GE(dialog->rect.x0, 0.f);
    EXPECT_GE(dialog->rect.y0, 0.f);
    EXPECT_LE(dialog->rect.x1, c.window.x);
    EXPECT_LE(dialog->rect.y1, c.window.y);
    EXPECT_GT(page->rect.y1 - page->rect.y0, 4 * c.font_size) << "the page keeps room to scroll in";

    // The wheel carries the page to its end, where the last switch lies whole inside it.
    for (u32 i = 0; i < 4; i += 1) {
      WheelAt(Centre(page), -100000);
      Frame();
    }
    Frames(2);
    UI_Box *last = Find(page, "##oa_opt_experimental##sw", 1);
    ASSERT_FALSE(UI_BoxIsNil(last));
    // What the page shows: its rect within the dialog's, within the window.
    Rect2F32 shown = page->rect;
    shown.x1 = Min(Min(shown.x1, dialog->rect.x1), c.window.x);
    shown.y1 = Min(Min(shown.y1, dialog->rect.y1), c.window.y);
    EXPECT_GE(last->rect.x0, shown.x0);
    EXPECT_GE(last->rect.y0, shown.y0);
    EXPECT_LE(last->rect.x1, shown.x1);
    EXPECT_LE(last->rect.y1, shown.y1);
    b32 before = record.preferences->pref.experimental;
    Click(Centre(last));
    EXPECT_EQ(record.preferences->pref.experimental, !before);

    UI_StateGet()->modal.requested = 0;
    Frames(30);
    ASSERT_FALSE(OptionsOpen());
  }
}

TEST_F(OptionsFrames, ClickOutsideClosesInsideStays) {
  Open(App_OptionsModalKey());
  UI_Box *dialog = UI_BoxFromKeyLookup(Options_DialogKey());
  ASSERT_FALSE(UI_BoxIsNil(dialog));
  Click(Vec2F32{dialog->rect.x0 + 40, dialog->rect.y1 - 10});
  EXPECT_TRUE(OptionsOpen());
  Click(Vec2F32{10, 10});
  Frames(30);
  EXPECT_FALSE(OptionsOpen());
}

TEST_F(OptionsFrames, StatusBarAndAutoHideRows) {
  record.preferences->pref.status_bar = 0;
  Open(App_OptionsModalKey());
  const char *items[] = {"Dev meter", "Message bar", "Workspace label", "Workspace pin", "Workspace lock"};
  EXPECT_TRUE(Shows("Status bar"));
  EXPECT_TRUE(Shows("Auto-hide title bar"));
  for (const char *item : items) EXPECT_FALSE(Shows(item)) << item;
  // The row after "Status bar" in the page is "Auto-hide title bar".
  std::vector<std::string> texts = Texts(Page());
  auto at = std::find(texts.begin(), texts.end(), "Status bar");
  ASSERT_NE(at, texts.end());
  auto next = std::find(at + 1, texts.end(), "Auto-hide title bar");
  EXPECT_EQ(std::find(at + 1, next, "Dev meter"), next);

  // Turning the bar on shows its items in the frame of the click.
  PressAt(Centre(Title("Status bar")));
  fake_buttons_down[0] = 1;
  Frame();
  MoveTo(ui->mouse);
  UI_Event ev = {};
  ev.kind = UI_EventKind_Release;
  ev.key = OS_Key_LeftMouseButton;
  ev.position = ui->mouse;
  Add(ev);
  fake_buttons_down[0] = 0;
  Frame();
  EXPECT_TRUE(record.preferences->pref.status_bar);
  for (const char *item : items) EXPECT_TRUE(Shows(item)) << item;

  EXPECT_FALSE(Shows("Reveal zone"));
  Reveal("Auto-hide title bar");
  Click(Centre(Title("Auto-hide title bar")));
  EXPECT_TRUE(record.preferences->pref.title_quake);
  EXPECT_EQ(record.chrome->title_reveal[0], 0.f);
  Frame();
  EXPECT_TRUE(Shows("Reveal zone"));
  Click(Centre(Title("Auto-hide title bar")));
  EXPECT_FALSE(record.preferences->pref.title_quake);
  EXPECT_EQ(record.chrome->title_reveal[1], 1.f);
  Frame();
  EXPECT_FALSE(Shows("Reveal zone"));
}

TEST_F(OptionsFrames, TypedFontZoom) {
  Open(App_OptionsModalKey());
  struct Case {
    const char *typed;
    f32 zoom;
  } cases[] = {{"150", 1.5f}, {"30", 0.5f}};
  for (const Case &c : cases) {
    UI_Box *slider = Find(Page(), "###oa_font_zoom");
    ASSERT_FALSE(UI_BoxIsNil(slider));
    Click(Centre(slider));
    for (const char *t = c.typed; *t; t += 1) {
      char one[2] = {*t, 0};
      Text(one);
      Frame();
    }
    Key(OS_Key_Return);
    Frame();
    EXPECT_NEAR(record.preferences->pref.font_zoom, c.zoom, 0.001f) << c.typed;
    EXPECT_NEAR(record.chrome->base_font_size, 16 * c.zoom, 0.01f) << c.typed;
    EXPECT_NEAR(Reloaded().font_zoom, c.zoom, 0.001f) << c.typed;
  }
}

// With the search field focused, a click on the font zoom takes the focus: the digits typed next
// set the zoom, and the search keeps its text.
TEST_F(OptionsFrames, AClickOnTheFontZoomTakesTheFocusFromTheSearch) {
  Open(App_OptionsModalKey());
  UI_Box *placeholder = FindId(UI_BoxFromKeyLookup(Options_DialogKey()), "###oa_options_search_placeholder");
  ASSERT_FALSE(UI_BoxIsNil(placeholder));
  Click(Centre(placeholder->parent));
  for (const char *t : {"z", "o", "o", "m"}) {
    Text(t);
    Frame();
  }
  Frames(2);
  UI_Box *slider = Find(Page(), "###oa_font_zoom");
  ASSERT_FALSE(UI_BoxIsNil(slider));
  Click(Centre(slider));
  for (const char *t : {"1", "2", "0"}) {
    Text(t);
    Frame();
  }
  Key(OS_Key_Return);
  Frame();
  EXPECT_EQ(std::string((char *)record.chrome->options_search, record.chrome->options_search_size), "zoom");
  EXPECT_NEAR(record.preferences->pref.font_zoom, 1.2f, 0.001f);
}

TEST_F(OptionsFrames, ResetButtonShownBeyondTolerance) {
  struct Case {
    f32 zoom;
    b32 reset;
  } cases[] = {{1.0004f, 0}, {1.002f, 1}, {1.f, 0}};
  for (const Case &c : cases) {
    record.preferences->pref.font_zoom = c.zoom;
    Open(App_OptionsModalKey());
    Frame();
    // Showing the value does not store the slider's rounding of it.
    EXPECT_EQ(record.preferences->pref.font_zoom, c.zoom);
    EXPECT_EQ(!UI_BoxIsNil(ResetButton("##oa_opt_font")), c.reset) << c.zoom;
  }
  // Its click restores the default in the same frame and saves it.
  record.preferences->pref.font_zoom = 1.5f;
  Frames(2);
  ASSERT_FALSE(UI_BoxIsNil(ResetButton("##oa_opt_font")));
  Click(Centre(ResetButton("##oa_opt_font")));
  EXPECT_EQ(record.preferences->pref.font_zoom, 1.f);
  EXPECT_EQ(Reloaded().font_zoom, 1.f);
  // The frame that changed the size asks for the next, which lays the interface out anew.
  EXPECT_TRUE(UI_StateGet()->frame_requested);
}

TEST_F(OptionsFrames, SwitchRowsToggleResetAndSave) {
  Open(App_OptionsModalKey());
  struct Case {
    const char *label;
    const char *id;
    b32 AppPrefsMirror::*field;
  } cases[] = {
      {"Button tooltips", "##oa_opt_button_tooltips", &AppPrefsMirror::button_tooltips},
      {"Pin on switch", "##oa_opt_pin_on_switch", &AppPrefsMirror::workspace_pin_on_switch},
      {"Dev meter", "##oa_opt_status_meters", &AppPrefsMirror::status_meters},
      {"Workspace lock", "##oa_opt_status_lock", &AppPrefsMirror::status_lock},
      {"Check regularly", "##oa_opt_update_check", &AppPrefsMirror::check_regularly},
      {"Experimental features", "##oa_opt_experimental", &AppPrefsMirror::experimental},
  };
  for (const Case &c : cases) {
    b32 before = record.preferences->pref.*c.field;
    Search(c.label);  // one row, so it is on the page without scrolling
    Frames(2);
    UI_Box *title = Title(c.label);
    ASSERT_FALSE(UI_BoxIsNil(title)) << c.label;
    Click(Centre(title));
    EXPECT_EQ(record.preferences->pref.*c.field, !before) << c.label;
    EXPECT_EQ(Reloaded().*c.field, !before) << c.label;
    // The description toggles too.
    std::string blurb = std::string(c.id) + "##blurb";
    UI_Box *description = Find(Page(), blurb.c_str(), 1);
    ASSERT_FALSE(UI_BoxIsNil(description)) << c.label;
    Click(Centre(description));
    EXPECT_EQ(record.preferences->pref.*c.field, before) << c.label;
    // Changed again, then reset: the default, not a toggle.
    Click(Centre(Title(c.label)));
    Frame();
    UI_Box *button = ResetButton(c.id);
    ASSERT_FALSE(UI_BoxIsNil(button)) << c.label;
    Click(Centre(button));
    EXPECT_EQ(record.preferences->pref.*c.field, before) << c.label;
    EXPECT_EQ(Reloaded().*c.field, before) << c.label;
  }
}

TEST_F(OptionsFrames, SystemSchemeResetFollowsTheSystem) {
  record.preferences->appearance.invert_system = 1;
  Search("System scheme");
  Open(App_OptionsModalKey());
  Frame();
  UI_Box *reset = ResetButton("##oa_opt_system");
  ASSERT_FALSE(UI_BoxIsNil(reset));
  Click(Centre(reset));
  EXPECT_EQ(record.preferences->appearance.invert_system, 0u);
  App_FlushPrefs(&record);
  AppState other = {};
  TestApp_AttachAreas(&other);
  other.arena = ArenaAllocDefault();
  App_LoadPrefs(&other);
  EXPECT_EQ(Cfg_GetB32(other.preferences->prefs, Str8Lit("appearance.invert_system"), 1), 0);
  ArenaRelease(other.arena);
  Frame();
  EXPECT_TRUE(UI_BoxIsNil(ResetButton("##oa_opt_system")));
}

TEST_F(OptionsFrames, PalettePickedMeanwhileIsAppliedOnceThePickerCloses) {
  UI_AppearanceSettings *a = &record.preferences->appearance;
  a->arena = record.arena;
  a->chosen_name = Str8Lit("Pine");
  a->applied_name = Str8Lit("Nord");
  a->hold = 1;
  // Dialog closed, picker closed: applied, the hold dropped, the application's name follows.
  Frame();
  EXPECT_EQ(Std(a->applied_name), "Pine");
  EXPECT_EQ(a->hold, 0u);
  EXPECT_EQ(Std(record.preferences->palette_name), "Pine");
}

////////////////////////////////
// Notices

std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(AppNotices, TableMatchesTheLinkedLibrariesAndTheirCopyrightFiles) {
  // The program's own link: its NEEDED entries but the compiler's runtime.
  std::set<std::string> needed;
  FILE *p = popen("readelf -d " ORLET_EXE, "r");
  ASSERT_NE(p, nullptr);
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string l = line;
    if (l.find("(NEEDED)") == std::string::npos) continue;
    size_t a = l.find('['), b = l.find(']');
    needed.insert(l.substr(a + 1, b - a - 1));
  }
  pclose(p);
  const char *runtime[] = {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1", "libasan.so.8",
                           "libubsan.so.1", "libtsan.so.2", "libpthread.so.0", "libdl.so.2"};
  for (const char *r : runtime) needed.erase(r);
  ASSERT_FALSE(needed.empty());

  std::set<std::string> listed, embedded, names;
  ASSERT_GT(app_notice_count, 0u);
  for (u64 i = 0; i < app_notice_count; i += 1) {
    std::istringstream files(Std(app_notice_sources[i].files));
    std::string file;
    while (files >> file) (file.find(".so") != std::string::npos ? listed : embedded).insert(file);
    std::string name = Std(app_notice_table[i].name);
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
    std::string text = Std(app_notice_table[i].text);
    EXPECT_FALSE(text.empty()) << name;
    EXPECT_EQ(text, ReadFile("/usr/share/doc/" + Std(app_notice_sources[i].package) + "/copyright")) << name;
  }
  EXPECT_EQ(listed, needed);
  EXPECT_EQ(embedded, std::set<std::string>{"DejaVuSans.ttf"});
  EXPECT_EQ(names.count("miniz"), 0u);
}

TEST_F(OptionsFrames, NoticesDialogListsTheTableAndKeepsTheSelection) {
  Open(App_LicensesModalKey());
  UI_Box *modal_root = ui->modal_root;
  std::vector<std::string> texts = Texts(modal_root);
  for (u64 i = 0; i < app_notice_count; i += 1) {
    std::string name = Std(app_notice_table[i].name);
    EXPECT_NE(std::find(texts.begin(), texts.end(), name), texts.end()) << name;
  }
  // Pick the second entry, close with the button, reopen: still the second.
  UI_Box *view = Find(modal_root, "###oa_licenses");
  ASSERT_FALSE(UI_BoxIsNil(view));
  UI_Box *list = view->first;
  UI_Box *column = list->first;
  ASSERT_GE(column->child_count, 2u);
  Click(Centre(column->first->next));
  LicensesPaneState *slot = 0;
  for (LicensesPaneState &s : ui_licenses_slots)
    if (s.key == view->key) slot = &s;
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->selected, 1u);
  Click(Centre(Find(modal_root, "###oa_licenses_close", 1)));
  Frames(30);
  EXPECT_FALSE(UI_ModalIsActive(App_LicensesModalKey()));
  Open(App_LicensesModalKey());
  Frame();
  EXPECT_EQ(slot->selected, 1u);
  // A click on the backdrop closes it too.
  Click(Vec2F32{5, 5});
  Frames(30);
  EXPECT_FALSE(UI_ModalIsActive(App_LicensesModalKey()));
}

}  // namespace app_options_test
