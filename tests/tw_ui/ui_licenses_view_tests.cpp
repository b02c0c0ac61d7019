// The licences view: the reflow of hard-wrapped notice text, the listing order of the names, the
// four state slots with least-recently-drawn reuse, and the selection kept by a view's key.
#include <string>
#include <vector>

#include "tests/tw_ui/ui_frame_support.h"
#include "tw_ui/widgets/ui_widgets.h"

using namespace ui_test;

namespace {
std::string S(Str8 s) { return std::string((const char *)s.str, s.size); }

std::string Reflow(const std::string &text) {
  Arena *arena = ArenaAllocDefault();
  std::string out = S(UI_ReflowNoticeText(arena, Str8Make(text.data(), text.size())));
  ArenaRelease(arena);
  return out;
}
}  // namespace

TEST(UILicensesReflow, ParagraphRules) {
  std::string l72(72, 'x'), l75a(75, 'a'), l75b(75, 'b'), rule(40, '=');
  struct Case {
    const char *what;
    std::string in;
    std::string out;
  } cases[] = {
      {"short title stays alone", "Short title\n" + l72 + "\n" + l72, "Short title\n\n" + l72 + " " + l72},
      {"long lines join; a list item starts anew", l75a + "\n" + l75b + "\n* item\n",
       l75a + " " + l75b + "\n\n* item"},
      {"a rule line stays alone", "\n" + rule + "\n\n" + l75a + "\n", rule + "\n\n" + l75a},
      {"a rule line after a long line", l75a + "\n" + rule + "\n" + l75b, l75a + "\n\n" + rule + "\n\n" + l75b},
      {"blanks and tabs squeeze", "  a\t\tb  c ", "a b c"},
      {"carriage returns are trimmed", l75a + "\r\n" + l75b + "\r\n", l75a + " " + l75b},
      {"copyright and addresses start anew", l75a + "\nCopyright 2020 X\n" + l75b + "\nhttps://x.invalid/",
       l75a + "\n\nCopyright 2020 X\n\n" + l75b + "\n\nhttps://x.invalid/"},
      {"empty text", "", ""},
      {"only blank lines", "\n \n\t\n", ""},
      // Debian copyright files mark an empty line inside a field with " .".
      {"a lone dot separates paragraphs", " " + l75a + "\n .\n " + l75b + "\n .\n", l75a + "\n\n" + l75b},
      {"a dot ending a line stays", l75a + "\nend .\n", l75a + " end ."},
  };
  for (const Case &c : cases) EXPECT_EQ(Reflow(c.in), c.out) << c.what;
}

TEST(UILicensesReflow, ListingOrder) {
  const char *names[] = {"zstd", "", "OpenJPEG", "miniz", "xxHash", "LZ4", "BearSSL", "libxcb", "libxcb-xkb", "Lib"};
  std::vector<NoticeEntry> entries;
  for (const char *n : names) entries.push_back(NoticeEntry{Str8C(n), Str8Lit("t")});
  u64 positions[16];
  u64 listed = UI_LicensesSortedOrder(positions, entries.data(), entries.size());
  std::vector<std::string> order;
  for (u64 i = 0; i < listed; i += 1) order.push_back(S(entries[positions[i]].name));
  std::vector<std::string> expected = {"BearSSL", "Lib", "libxcb", "libxcb-xkb", "LZ4",
                                       "miniz", "OpenJPEG", "xxHash", "zstd"};
  EXPECT_EQ(order, expected);
}

class UILicensesViewTest : public UIFrameTest {
 protected:
  void SetUp() override {
    UIFrameTest::SetUp();
    MemoryZero(ui_licenses_slots, sizeof(ui_licenses_slots));
  }
  std::vector<NoticeEntry> entries = {{Str8Lit("beta"), Str8Lit("B text")},
                                      {Str8Lit(""), Str8Lit("hidden")},
                                      {Str8Lit("Alpha"), Str8Lit("A text")}};
  void Frame(const std::vector<const char *> &ids) {
    now_us += 16667;
    Begin();
    for (const char *id : ids) {
      UI_SetNextPrefWidth(Px(400));
      UI_SetNextPrefHeight(Px(200));
      UI_LicensesView(Str8C(id), entries.data(), entries.size());
    }
    End();
  }
  // Keys of boxes made from strings are seeded by the nearest keyed ancestor.
  UI_Key ViewKey(const char *id) { return UI_KeyFromString(area->key, Str8C(id)); }
  LicensesPaneState *SlotOf(const char *id) {
    UI_Key key = ViewKey(id);
    for (LicensesPaneState &s : ui_licenses_slots)
      if (s.key == key) return &s;
    return 0;
  }
  // The box under the view whose string starts with the text (the clickable one when asked).
  UI_Box *Under(const char *id, const std::string &text, b32 clickable) {
    UI_Box *view = UI_BoxFromKeyLookup(ViewKey(id));
    if (UI_BoxIsNil(view)) return &UI_NilBox;
    for (UI_Box *b = view->first; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, view)) {
      if (clickable && !(b->flags & UI_BoxFlag_MouseClickable)) continue;
      if (S(b->string).rfind(text, 0) == 0) return b;
    }
    return &UI_NilBox;
  }
  UI_Box *EntryButton(const char *id, const char *name) { return *name ? Under(id, name, 1) : &UI_NilBox; }
  void Click(UI_Box *box) {
    Vec2F32 c = {(box->rect.x0 + box->rect.x1) / 2, (box->rect.y0 + box->rect.y1) / 2};
    PressAt(c);
    UI_Event ev = {};
    ev.kind = UI_EventKind_Release;
    ev.key = OS_Key_LeftMouseButton;
    ev.position = c;
    Add(ev);
  }
};

TEST_F(UILicensesViewTest, SelectionSurvivesAndFifthViewTakesOldestSlot) {
  Frame({"###v1"});
  Frame({"###v1"});
  UI_Box *beta = EntryButton("###v1", "beta");
  ASSERT_FALSE(UI_BoxIsNil(beta));
  // Only the two named entries are listed.
  UI_Box *list = Under("###v1", "###ui_licenses_list_", 0);
  ASSERT_FALSE(UI_BoxIsNil(list));
  EXPECT_EQ(list->first->child_count, 2u);
  Click(beta);
  Frame({"###v1"});
  ASSERT_NE(SlotOf("###v1"), nullptr);
  EXPECT_EQ(SlotOf("###v1")->selected, 1u);  // Alpha, beta
  // Closed for a while and shown again: same selection.
  Frame({});
  Frame({"###v1"});
  EXPECT_EQ(SlotOf("###v1")->selected, 1u);
  // Four others, drawn later than v1: the last of them takes v1's slot, which then starts over.
  Frame({"###v2", "###v3", "###v4"});
  Frame({"###v5"});
  EXPECT_EQ(SlotOf("###v1"), nullptr);
  Frame({"###v1"});
  ASSERT_NE(SlotOf("###v1"), nullptr);
  EXPECT_EQ(SlotOf("###v1")->selected, 0u);
}

// The wheel scrolls the list of names and the text, each where the pointer is.
TEST_F(UILicensesViewTest, TheWheelScrollsTheListAndTheText) {
  std::string long_text;
  for (u32 i = 0; i < 80; i += 1) long_text += "Copyright line of a notice that is long enough to need scrolling\n";
  entries.clear();
  std::vector<std::string> names;
  for (u32 i = 0; i < 40; i += 1) names.push_back("notice " + std::to_string(100 + i));
  for (u32 i = 0; i < 40; i += 1) entries.push_back({Str8C(names[i].c_str()), Str8C(long_text.c_str())});
  Frame({"###v1"});
  Frame({"###v1"});
  for (const char *pane : {"###ui_licenses_list_", "###ui_licenses_view_"}) {
    SCOPED_TRACE(pane);
    UI_Box *box = Under("###v1", pane, 0);
    ASSERT_FALSE(UI_BoxIsNil(box));
    EXPECT_EQ(box->scroll_offset_target[1], 0.f);
    WheelAt(Vec2F32{(box->rect.x0 + box->rect.x1) / 2, (box->rect.y0 + box->rect.y1) / 2}, -60);
    Frame({"###v1"});
    Frame({"###v1"});
    EXPECT_GT(box->scroll_offset_target[1], 0.f);
  }
}

TEST_F(UILicensesViewTest, AllNamesEmptyShowsNoText) {
  entries = {{Str8Lit(""), Str8Lit("x")}};
  Frame({"###v1"});
  Frame({"###v1"});
  UI_Box *pane = Under("###v1", "###ui_licenses_view_", 0);
  ASSERT_FALSE(UI_BoxIsNil(pane));
  for (UI_Box *b = pane->first; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, pane)) {
    EXPECT_EQ(S(UI_BoxDisplayString(b)).find('x'), std::string::npos);
  }
}
