// The text widgets: the one-line field and its pieces (the text operation over the key table's
// actions, word steps, click selection, the buffer cut, Home and End, the clipboard, pointer
// selection with Shift and multi-clicks), the body text (wrapping, keyboard selection and copy,
// the tooltip of a cut label) and the selection geometry and colours. Text is in the test font
// (letters 16 px, space 8 px).
#include <math.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/tw_ui/ui_frame_support.h"
#include "tw_base/sectioned.h"
#include "tw_os/os_clipboard.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_widgets.h"

using namespace ui_test;

namespace {

// The clipboard of the tests: what was written, and what a paste reads.
struct FakeClipboard {
  Arena *arena;
  Str8 text;
  u32 writes;
};
FakeClipboard fake_clipboard;
Str8 FakeClipboardGet(Arena *arena, void *) { return PushStr8Copy(arena, fake_clipboard.text); }
void FakeClipboardSet(Str8 text, void *) {
  fake_clipboard.text = PushStr8Copy(fake_clipboard.arena, text);
  fake_clipboard.writes += 1;
}

std::string S(Str8 s) { return std::string((const char *)s.str, s.size); }

// Key presses through the UI core's key table (a window-less event list).
void PushKeyEvents(Arena *arena, UI_EventList *frame_events, u32 kind, u32 key, u32 modifiers, u32 character, u64 now) {
  OS_EventList os = {};
  OS_EventNode node = {};
  node.event.kind = kind;
  node.event.key = key;
  node.event.modifiers = modifiers;
  node.event.character = character;
  node.event.timestamp = now;
  os.first = os.last = &node;
  os.count = 1;
  UI_EventList converted = {};
  UI_EventsFromOS(&converted, arena, 0, &os);
  for (UI_EventNode *n = converted.first; n; n = n->next) UI_EventListPush(arena, frame_events, &n->event);
}

}  // namespace

class UITextWidgetTest : public UIFrameTest {
 protected:
  void SetUp() override {
    UIFrameTest::SetUp();
    fake_clipboard.arena = ArenaAllocDefault();
    fake_clipboard.text = Str8Zero();
    fake_clipboard.writes = 0;
    static OS_ClipboardProvider provider = {"fake", FakeClipboardGet, 0, FakeClipboardSet};
    OS_ClipboardProviderSet(&provider);
  }
  void TearDown() override {
    OS_ClipboardProviderSet(0);
    ArenaRelease(fake_clipboard.arena);
    UIFrameTest::TearDown();
  }
  void KeyPress(u32 key, u32 modifiers = 0) {
    PushKeyEvents(event_arena, &frame_events, OS_EventKind_Press, key, modifiers, 0, now_us);
  }
  void Type(u32 codepoint) { PushKeyEvents(event_arena, &frame_events, OS_EventKind_Text, 0, 0, codepoint, now_us); }
  void Release(Vec2F32 p) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Release;
    ev.key = OS_Key_LeftMouseButton;
    ev.position = p;
    Add(ev);
  }
};

////////////////////////////////
// Pure pieces

TEST(UITextOps, WordBoundaryStepAndWordBytes) {
  Str8 t = Str8Lit("ab, cd");
  EXPECT_EQ(UI_WordBoundaryStep(t, 1, 1), 5);
  EXPECT_EQ(UI_WordBoundaryStep(t, 5, -1), 1);
  EXPECT_EQ(UI_WordBoundaryStep(t, 7, 1), 7);
  EXPECT_EQ(UI_WordBoundaryStep(t, 1, -1), 1);
  // Bytes of 0x80 and above never belong to a word: "é" separates "a" from "b".
  Str8 u = Str8Lit("a\xC3\xA9 b");
  EXPECT_EQ(UI_WordBoundaryStep(u, 1, 1), 5);
  EXPECT_EQ(UI_WordBoundaryStep(u, 5, -1), 1);
  for (u32 c = 0x80; c <= 0xFF; c += 1) EXPECT_FALSE(UI_ByteIsWord((u8)c)) << c;
  EXPECT_TRUE(UI_ByteIsWord('_'));
}

TEST(UITextOps, ClickSelectsWordsAndLines) {
  struct Case {
    const char *text;
    i64 line, column;
    u32 mode;
    i64 caret, mark;
  } cases[] = {
      {"snake_case word", 1, 4, UI_TextSelectMode_Word, 1, 11},   // the underscore in, the space out
      {"snake_case word", 1, 14, UI_TextSelectMode_Word, 12, 16},  // the second word
      {" ab", 1, 3, UI_TextSelectMode_Word, 2, 4},                 // after a leading space
      {",ab", 1, 3, UI_TextSelectMode_Word, 2, 4},                 // after a leading comma
      {"ab cd", 1, 2, UI_TextSelectMode_Line, 1, 6},
      {"ab cd", 1, 99, 0, 6, 6},  // clamped to the end
  };
  for (const Case &c : cases) {
    UI_TextPoint caret = {}, mark = {};
    UI_TextPointSelect(Str8C(c.text), UI_TextPoint{c.line, c.column}, UI_TextPoint{1, 1}, c.mode, &caret, &mark);
    EXPECT_EQ(caret.column, c.caret) << c.text << " at " << c.column;
    EXPECT_EQ(mark.column, c.mark) << c.text << " at " << c.column;
  }
  // Lines of a longer text.
  UI_TextPoint caret = {}, mark = {};
  UI_TextPointSelect(Str8Lit("ab\ncd ef\ng"), UI_TextPoint{2, 5}, UI_TextPoint{1, 1}, UI_TextSelectMode_Line, &caret, &mark);
  EXPECT_EQ(caret.line, 2);
  EXPECT_EQ(caret.column, 1);
  EXPECT_EQ(mark.line, 2);
  EXPECT_EQ(mark.column, 6);
}

TEST(UITextOps, LineHelpers) {
  Str8 t = Str8Lit("one\n\nthree");
  EXPECT_EQ(Str8LineCount(t), 3u);
  EXPECT_EQ(Str8LineCount(Str8Zero()), 1u);
  EXPECT_EQ(Str8LineLength(t, 1), 3u);
  EXPECT_EQ(Str8LineLength(t, 2), 0u);
  EXPECT_EQ(Str8LineLength(t, 3), 5u);
  EXPECT_EQ(Str8LineLength(t, 4), 0u);
  UI_TextPoint p = UI_TextPointFromOffset(t, 6);
  EXPECT_EQ(p.line, 3);
  EXPECT_EQ(p.column, 2);
  EXPECT_EQ(UI_TextOffsetFromPoint(t, p), 6u);
}

////////////////////////////////
// The field

class UILineEdit : public UITextWidgetTest {
 protected:
  u8 buffer[128] = {};
  u64 capacity = 128;
  u64 size = 0;
  UI_TextPoint caret = {1, 1}, mark = {1, 1};
  const char *value = "";
  const char *id = "Search##x";
  UI_Signal sig = {};
  UI_Box *field = 0;

  // One frame with the field at the top left of the area: text starts at x = 8.
  void Frame(void) {
    Begin();
    UI_SetNextPrefWidth(Px(400));
    UI_LineEdit(&sig, &caret, &mark, buffer, capacity, &size, Str8C(value), Str8C(id));
    field = sig.box;
    editing = field->first->key == UI_KeyFromString(UI_KeyFromString(0, Str8C(id)), Str8Lit("_editstr"));
    End();
    now_us += 16000;
  }
  static Vec2F32 At(f32 x) { return Vec2F32{x, 16}; }
  // Clicks the idle field at x, then lets the button go.
  void StartEditing(f32 x = 300) {
    Frame();  // the press needs the field's rectangle
    fake_buttons_down[0] = 1;
    PressAt(At(x));
    Frame();
    fake_buttons_down[0] = 0;
    Release(At(x));
    Frame();
  }
  Str8 Text(void) { return Str8Make(buffer, size); }
  // The field showed its edit string in the last frame.
  b32 editing = 0;
  b32 Editing(void) { return editing; }
  void Select(i64 c, i64 m) {
    caret = UI_TextPoint{1, c};
    mark = UI_TextPoint{1, m};
  }
};

TEST_F(UILineEdit, IdleShowsTheValueOrThePlaceholder) {
  Frame();
  UI_Box *label = UI_BoxFromKeyLookup(UI_KeyFromString(UI_KeyFromString(0, Str8Lit("Search##x")), Str8Lit("_label")));
  ASSERT_FALSE(UI_BoxIsNil(label));
  EXPECT_EQ(S(UI_BoxDisplayString(label)), "Search");
  value = "cats";
  Frame();
  EXPECT_EQ(S(UI_BoxDisplayString(label)), "cats");
  EXPECT_FALSE(Editing());
}

TEST_F(UILineEdit, ClickStartsEditingWithTheValueAndEnterCommits) {
  value = "abc";
  StartEditing();
  EXPECT_TRUE(Editing());
  EXPECT_EQ(S(Text()), "abc");
  EXPECT_EQ(caret.column, 4);  // the click lay right of the text
  Type('d');
  Frame();
  EXPECT_EQ(S(Text()), "abcd");
  KeyPress(OS_Key_Return);
  Frame();
  EXPECT_TRUE(sig.flags & UI_SIGNAL_COMMITTED);
  Frame();
  EXPECT_FALSE(Editing());
}

TEST_F(UILineEdit, EditingKeys) {
  const u32 shift = OS_Modifier_Shift, ctrl = OS_Modifier_Ctrl;
  struct Case {
    const char *name;
    const char *text;
    i64 caret, mark;
    u32 key, modifiers;
    u32 typed;  // a typed code point instead of a key
    const char *result;
    i64 result_caret, result_mark;
  } cases[] = {
      {"Backspace deletes the selection", "a\xC3\xA9 b", 2, 4, OS_Key_Backspace, 0, 0, "a b", 2, 2},
      {"Backspace deletes one whole code point", "a\xC3\xA9 b", 4, 4, OS_Key_Backspace, 0, 0, "a b", 2, 2},
      {"Delete after the caret", "a\xC3\xA9 b", 2, 2, OS_Key_Delete, 0, 0, "a b", 2, 2},
      {"Left collapses a selection to its left end", "abcdef", 5, 2, OS_Key_Left, 0, 0, "abcdef", 2, 2},
      {"Right collapses a selection to its right end", "abcdef", 2, 5, OS_Key_Right, 0, 0, "abcdef", 5, 5},
      {"Shift+Left extends", "abcdef", 5, 2, OS_Key_Left, shift, 0, "abcdef", 4, 2},
      {"Left steps over a whole code point", "a\xC3\xA9", 4, 4, OS_Key_Left, 0, 0, "a\xC3\xA9", 2, 2},
      {"Ctrl+Right to the next word", "ab, cd", 1, 1, OS_Key_Right, ctrl, 0, "ab, cd", 5, 5},
      {"Ctrl+A selects all", "abc", 2, 2, OS_Key_A, ctrl, 0, "abc", 1, 4},
      {"typed text replaces the selection", "abcdef", 2, 5, 0, 0, 'x', "axef", 3, 3},
      {"a typed tab does nothing", "abc", 2, 2, 0, 0, '\t', "abc", 2, 2},
      {"Ctrl+X cuts", "abcdef", 2, 5, OS_Key_X, ctrl, 0, "aef", 2, 2},
      {"Ctrl+C keeps everything", "abcdef", 2, 5, OS_Key_C, ctrl, 0, "abcdef", 2, 5},
      {"Ctrl+Z collapses onto the caret", "abcdef", 2, 5, OS_Key_Z, ctrl, 0, "abcdef", 2, 2},
      {"Home to the first solid column", "  ab cd", 8, 8, OS_Key_Home, 0, 0, "  ab cd", 3, 3},
      {"Home again to column 1", "  ab cd", 3, 3, OS_Key_Home, 0, 0, "  ab cd", 1, 1},
      {"End past the last byte", "  ab cd", 1, 1, OS_Key_End, 0, 0, "  ab cd", 8, 8},
      {"Shift+End keeps the mark", "  ab cd", 3, 3, OS_Key_End, shift, 0, "  ab cd", 8, 3},
      {"Up is left to others", "abc", 2, 2, OS_Key_Up, 0, 0, "abc", 2, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    value = c.text;
    StartEditing();
    ASSERT_TRUE(Editing());
    Select(c.caret, c.mark);
    if (c.typed) Type(c.typed);
    else KeyPress(c.key, c.modifiers);
    Frame();
    EXPECT_EQ(S(Text()), c.result);
    EXPECT_EQ(caret.column, c.result_caret);
    EXPECT_EQ(mark.column, c.result_mark);
    // Leave editing for the next case.
    KeyPress(OS_Key_Return);
    Frame();
    Frame();
  }
}

TEST_F(UILineEdit, CtrlAThenOneCharacterLeavesThatCharacter) {
  value = "some words";
  StartEditing();
  KeyPress(OS_Key_A, OS_Modifier_Ctrl);
  Type(0xE9);
  Frame();
  EXPECT_EQ(S(Text()), "\xC3\xA9");
  EXPECT_EQ(caret.column, 3);
}

TEST_F(UILineEdit, ClipboardCopyCutAndPaste) {
  value = "abcdef";
  StartEditing();
  Select(2, 5);
  KeyPress(OS_Key_C, OS_Modifier_Ctrl);
  Frame();
  EXPECT_EQ(S(fake_clipboard.text), "bcd");
  EXPECT_EQ(S(Text()), "abcdef");

  // Without a selection the clipboard keeps its text, and the frame end copies nothing either.
  fake_clipboard.writes = 0;
  Select(3, 3);
  KeyPress(OS_Key_C, OS_Modifier_Ctrl);
  Frame();
  EXPECT_EQ(fake_clipboard.writes, 0u);
  EXPECT_EQ(S(fake_clipboard.text), "bcd");

  Select(1, 3);
  KeyPress(OS_Key_X, OS_Modifier_Ctrl);
  Frame();
  EXPECT_EQ(S(fake_clipboard.text), "ab");
  EXPECT_EQ(S(Text()), "cdef");

  Select(5, 5);
  KeyPress(OS_Key_V, OS_Modifier_Ctrl);
  Frame();
  EXPECT_EQ(S(Text()), "cdefab");
  EXPECT_EQ(caret.column, 7);
}

TEST_F(UILineEdit, BufferCutEndsAtACodePointBoundary) {
  struct Case {
    const char *before;
    u64 expect_size;
  } cases[] = {{"", 128}, {"a", 127}};
  std::string e_acutes;
  for (u32 i = 0; i < 150; i += 1) e_acutes += "\xC3\xA9";  // 300 bytes
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before);
    value = c.before;
    StartEditing();
    Select((i64)strlen(c.before) + 1, (i64)strlen(c.before) + 1);
    fake_clipboard.text = PushStr8Copy(fake_clipboard.arena, Str8Make(e_acutes.data(), e_acutes.size()));
    KeyPress(OS_Key_V, OS_Modifier_Ctrl);
    Frame();
    EXPECT_EQ(size, c.expect_size);
    Str8 body = Str8Skip(Text(), strlen(c.before));
    ASSERT_EQ(body.size % 2, 0u);
    for (u64 i = 0; i < body.size; i += 2) {
      ASSERT_EQ(body.str[i], 0xC3) << i;
      ASSERT_EQ(body.str[i + 1], 0xA9) << i;
    }
    EXPECT_LE(caret.column, (i64)size + 1);
    KeyPress(OS_Key_Return);
    Frame();
    Frame();
  }
}

TEST_F(UILineEdit, ShiftClickAndShiftDragKeepTheMark) {
  value = "abcdefghij";
  StartEditing();
  Select(3, 3);
  // Column 7 starts at x = 8 + 6 * 16.
  f32 x7 = 8 + 6 * 16 + 2;
  fake_buttons_down[0] = 1;
  PressAt(At(x7));
  frame_events.last->event.modifiers = OS_Modifier_Shift;
  Frame();
  EXPECT_EQ(caret.column, 7);
  EXPECT_EQ(mark.column, 3);
  f32 x9 = 8 + 8 * 16 + 2;
  MoveTo(At(x9));
  frame_events.last->event.modifiers = OS_Modifier_Shift;
  Frame();
  EXPECT_EQ(caret.column, 9);
  EXPECT_EQ(mark.column, 3);
  fake_buttons_down[0] = 0;
}

// The selection's height over a range of a box's text: its glyphs, all of them for an empty
// range, and a descent lower where a descender letter is selected.
TEST_F(UITextWidgetTest, RangeVerticalExtentFollowsTheGlyphsAndDescenders) {
  Begin();
  UI_SetNextFixedX(0);
  UI_SetNextFixedY(0);
  UI_SetNextPrefWidth(Px(200));
  UI_SetNextPrefHeight(Px(30));
  UI_Box *box = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("abg"));
  End();
  f32 y = UI_BoxTextPosition(box).y;
  Vec2F32 all = UI_BoxTextVerticalExtent(box);
  EXPECT_LT(all.x, all.y);
  FNT_FontMetrics m = FNT_Metrics(box->font, box->font_size);
  struct Case {
    u64 start, end;
    b32 descender;
  } cases[] = {{0, 2, 0}, {1, 1, 0}, {2, 1, 0}, {1, 3, 1}, {2, 3, 1}};
  for (const Case &c : cases) {
    Vec2F32 e = UI_BoxTextRangeVerticalExtent(box, c.start, c.end);
    EXPECT_FLOAT_EQ(e.x, all.x) << c.start << ".." << c.end;
    if (c.descender) {
      EXPECT_FLOAT_EQ(e.y, Max(all.y, y + m.descent)) << c.start << ".." << c.end;
    } else {
      EXPECT_FLOAT_EQ(e.y, all.y) << c.start << ".." << c.end;
    }
  }
}

TEST_F(UILineEdit, DoubleClickSelectsAWordAndTripleFlagsFollow) {
  value = "snake_case word";
  StartEditing(300);
  now_us += 1000000;  // the starting click is long past
  Frame();
  f32 x = 8 + 3 * 16 + 2;  // inside "snake"
  u32 seen[6] = {};
  for (u32 i = 0; i < 6; i += 1) {
    fake_buttons_down[0] = 1;
    PressAt(At(x + (f32)i));
    Frame();
    seen[i] = sig.flags;
    fake_buttons_down[0] = 0;
    Release(At(x + (f32)i));
    Frame();
    if (i == 1) {
      EXPECT_EQ(S(Str8Substr(Text(), (u64)Min(caret.column, mark.column) - 1, (u64)Max(caret.column, mark.column) - 1)),
                "snake_case");
    }
  }
  // Single, double, triple (double too), then a fourth press starts the count afresh.
  const u32 multi = UI_SignalFlag_DoublePressed | UI_SignalFlag_TriplePressed;
  const u32 expected[6] = {0, UI_SignalFlag_DoublePressed, multi, 0, UI_SignalFlag_DoublePressed, multi};
  for (u32 i = 0; i < 6; i += 1) EXPECT_EQ(seen[i] & multi, expected[i]) << "press " << i + 1;
  EXPECT_EQ(Min(caret.column, mark.column), 1);
  EXPECT_EQ(Max(caret.column, mark.column), 16);
}

////////////////////////////////
// Body text

TEST_F(UITextWidgetTest, WrapTextLines) {
  struct Case {
    const char *name;
    const char *text;
    u32 wrap;
    f32 width;
    std::vector<std::pair<u64, std::string>> records;  // offset, text
  } cases[] = {
      {"wrapped at five letters, the space in neither", "abc def", 1, 5 * 16, {{0, "abc"}, {4, "def"}}},
      {"a word wider than the width is cut between glyphs", "abcdefgh", 1, 50, {{0, "abc"}, {3, "def"}, {6, "gh"}}},
      {"a glyph wider than the width stands alone", "ab", 1, 10, {{0, "a"}, {1, "b"}}},
      {"three lines with wrap off", "ab\ncde\nf", 0, 0, {{0, "ab"}, {3, "cde"}, {7, "f"}}},
      {"an empty text", "", 1, 100, {{0, ""}}},
      {"a blank line", "ab\n  \ncd", 1, 100, {{0, "ab"}, {3, ""}, {6, "cd"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Arena *arena = ArenaAllocDefault();
    UI_WrapOptions o = {c.wrap, c.width, TestFontKey(), 16, 3};
    u64 count = 0;
    UI_TextLine *lines = UI_WrapTextLines(&count, arena, Str8C(c.text), &o);
    ASSERT_EQ(count, c.records.size());
    for (u64 i = 0; i < count; i += 1) {
      EXPECT_EQ(lines[i].offset, c.records[i].first) << i;
      EXPECT_EQ(S(lines[i].text), c.records[i].second) << i;
    }
    ArenaRelease(arena);
  }
}

class UIBodyText : public UITextWidgetTest {
 protected:
  UI_TextSelection selection = {};
  UI_BodyTextParams params = {400, 1, 0};
  const char *text = "ab\ncd\nef";
  UI_Signal sig = {};
  // What the frame's events held after the body text.
  u32 edit_events_left = 0;

  void Frame(void) {
    Begin();
    UI_BodyText(&sig, &selection, &params, Str8C(text));
    edit_events_left = 0;
    for (UI_Event *e = 0; UI_NextEvent(&e);) edit_events_left += e->kind == UI_EventKind_Edit;
    End();
    now_us += 16000;
  }
  void Focus(void) {
    Frame();
    fake_buttons_down[0] = 1;
    PressAt(Vec2F32{4, 4});
    Frame();
    fake_buttons_down[0] = 0;
    Release(Vec2F32{4, 4});
    Frame();
  }
};

TEST_F(UIBodyText, SelectAllAndCopyTakesTheLineBreaks) {
  Focus();
  KeyPress(OS_Key_A, OS_Modifier_Ctrl);
  Frame();
  KeyPress(OS_Key_C, OS_Modifier_Ctrl);
  Frame();
  EXPECT_EQ(S(fake_clipboard.text), "ab\ncd\nef");
}

TEST_F(UIBodyText, CopyWithoutSelectionWritesNothing) {
  Focus();
  ASSERT_TRUE(UI_TextPointMatch(selection.caret, selection.mark));
  KeyPress(OS_Key_C, OS_Modifier_Ctrl);
  Frame();
  EXPECT_EQ(fake_clipboard.writes, 0u);
}

TEST_F(UIBodyText, CutAndPasteChangeNothingAndStayInTheEvents) {
  Focus();
  KeyPress(OS_Key_A, OS_Modifier_Ctrl);
  Frame();
  UI_TextSelection before = selection;
  fake_clipboard.text = PushStr8Copy(fake_clipboard.arena, Str8Lit("zz"));
  KeyPress(OS_Key_X, OS_Modifier_Ctrl);
  KeyPress(OS_Key_V, OS_Modifier_Ctrl);
  Frame();
  EXPECT_EQ(edit_events_left, 2u);
  EXPECT_EQ(fake_clipboard.writes, 0u);
  EXPECT_TRUE(UI_TextPointMatch(selection.caret, before.caret));
  EXPECT_TRUE(UI_TextPointMatch(selection.mark, before.mark));
}

TEST_F(UIBodyText, ShiftArrowsAcrossLines) {
  const u32 shift = OS_Modifier_Shift;
  struct Case {
    const char *name;
    UI_TextPoint caret;
    u32 key;
    UI_TextPoint expect;
  } cases[] = {
      {"Shift+Right at a line end goes to the next line", {1, 3}, OS_Key_Right, {2, 1}},
      {"Shift+Left at a line start goes to the line above", {2, 1}, OS_Key_Left, {1, 3}},
      {"Shift+Down on the last line stays", {3, 2}, OS_Key_Down, {3, 2}},
      {"Shift+Up keeps the column", {2, 2}, OS_Key_Up, {1, 2}},
      {"Shift+End to the line end", {2, 1}, OS_Key_End, {2, 3}},
  };
  Focus();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    selection.caret = selection.mark = c.caret;
    KeyPress(c.key, shift);
    Frame();
    EXPECT_EQ(selection.caret.line, c.expect.line);
    EXPECT_EQ(selection.caret.column, c.expect.column);
    EXPECT_TRUE(UI_TextPointMatch(selection.mark, c.caret));
  }
}

TEST_F(UIBodyText, CutLabelShowsTheWholeTextWrappedInATooltip) {
  const char *words = "one two three four five six seven eight";
  for (u32 i = 0; i < 3; i += 1) {
    Begin();
    UI_SetNextPrefWidth(Px(100));
    UI_SetNextPrefHeight(Px(30));
    UI_Box *parent = UI_BoxFromString(UI_BoxFlag_Clip, Str8Lit("parent"));
    UI_PushParent(parent);
    UI_BodyTextParams fit = {0, 0, 1};
    if (i > 0) MoveTo(Vec2F32{20, 10});
    UI_BodyText(&sig, 0, &fit, Str8C(words));
    UI_PopParent();
    End();
  }
  EXPECT_TRUE(sig.flags & UI_SignalFlag_Hot);
  UI_Box *tip = UI_BoxFromKeyLookup(UI_KeyFromString(sig.box->key, Str8Lit("_tooltip")));
  ASSERT_FALSE(UI_BoxIsNil(tip));
  EXPECT_GE(tip->rect.x1 - tip->rect.x0, 12 * 16.f);
  EXPECT_GE(tip->child_count, 2u);
  std::string joined;
  for (UI_Box *b = tip->first; !UI_BoxIsNil(b); b = b->next) joined += (joined.empty() ? "" : " ") + S(UI_BoxDisplayString(b));
  EXPECT_EQ(joined, words);
}

TEST_F(UIBodyText, DumpRecordsBodyTextsWhileTheSwitchesAreOn) {
  Arena *arena = ArenaAllocDefault();
  auto body_chunk = [&](Str8 *out) {
    SectionedReader reader = {};
    EXPECT_TRUE(SectionedFileOpen(UI_LayoutDump(arena, 0), Str8Lit("UILD"), &reader));
    SectionedSection section = {};
    while (SectionedFileNextSection(&reader, &section)) {
      if (section.type == 7) {
        *out = section.data;
        return true;
      }
    }
    return false;
  };
  Str8 chunk = {};
  Frame();
  Begin();
  UI_BodyText(&sig, &selection, &params, Str8C(text));
  EXPECT_FALSE(body_chunk(&chunk));  // switches off: no entries
  End();

  UI_DumpSwitch = UI_DumpSwitchArmed = 1;
  Begin();
  selection = {UI_BodyTextKey(), {1, 2}, {3, 1}};
  UI_BodyText(&sig, &selection, &params, Str8C(text));
  ASSERT_TRUE(body_chunk(&chunk));
  UI_DumpSwitch = UI_DumpSwitchArmed = 0;
  End();
  ASSERT_EQ(chunk.size, 88u);
  u64 v[7];
  memcpy(v, chunk.str, sizeof(v));
  EXPECT_EQ(v[0], sig.box->key);
  EXPECT_EQ((i64)v[3], 1);
  EXPECT_EQ((i64)v[4], 2);
  EXPECT_EQ((i64)v[5], 3);
  EXPECT_EQ((i64)v[6], 1);
  i32 values[4];
  memcpy(values, chunk.str + 56, sizeof(values));
  EXPECT_EQ(values[0], 1);  // wrapped
  EXPECT_EQ(values[3], 1);  // selection shown
  u64 length = 0;
  memcpy(&length, chunk.str + 80, 8);
  EXPECT_EQ(length, 8u);
  ArenaRelease(arena);
}

////////////////////////////////
// Selection geometry and colours

TEST(UISelectionGeometry, OutlinesOfLineRectangles) {
  struct Corner {
    f32 x, y, radius;
  };
  struct Case {
    const char *name;
    std::vector<Rect2F32> rects;
    std::vector<std::vector<Corner>> outlines;
  } cases[] = {
      {"three lines of one width: one rounded rectangle",
       {{10, 0, 100, 20}, {10, 20, 100, 40}, {10.5f, 40, 100.5f, 60}},
       {{{10, 0, 8}, {100, 0, 8}, {100, 60, 8}, {10, 60, 8}}}},
      {"different widths: a staircase with rounded steps",
       {{40, 0, 200, 20}, {10, 20, 200, 40}, {10, 40, 60, 60}},
       {{{40, 0, 8}, {200, 0, 8}, {200, 40, 8}, {60, 40, 8}, {60, 60, 8}, {10, 60, 8}, {10, 20, 8}, {40, 20, 8}}}},
      {"a small step gets small turns",
       {{10, 0, 100, 20}, {10, 20, 104, 40}},
       {{{10, 0, 8}, {100, 0, 8}, {100, 20, 2}, {104, 20, 2}, {104, 40, 8}, {10, 40, 8}}}},
      {"lines overlapping by 1 pixel: two shapes",
       {{10, 0, 50, 20}, {49, 20, 100, 40}},
       {{{10, 0, 8}, {50, 0, 8}, {50, 20, 8}, {10, 20, 8}}, {{49, 20, 8}, {100, 20, 8}, {100, 40, 8}, {49, 40, 8}}}},
      {"a gap between joined lines is closed",
       {{10, 0, 100, 18}, {10, 20, 100, 40}},
       {{{10, 0, 8}, {100, 0, 8}, {100, 40, 8}, {10, 40, 8}}}},
      {"a short rectangle's corners are limited by its height",
       {{10, 0, 100, 6}},
       {{{10, 0, 3}, {100, 0, 3}, {100, 6, 3}, {10, 6, 3}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Arena *arena = ArenaAllocDefault();
    UI_SelectionOutline *outlines = 0;
    u64 count = UI_SelectionOutlines(arena, c.rects.data(), c.rects.size(), 8, &outlines);
    ASSERT_EQ(count, c.outlines.size());
    for (u64 o = 0; o < count; o += 1) {
      ASSERT_EQ(outlines[o].corner_count, c.outlines[o].size()) << o;
      for (u64 k = 0; k < outlines[o].corner_count; k += 1) {
        UI_OutlineCorner got = outlines[o].corners[k];
        Corner want = c.outlines[o][k];
        EXPECT_FLOAT_EQ(got.p.x, want.x) << o << "/" << k;
        EXPECT_FLOAT_EQ(got.p.y, want.y) << o << "/" << k;
        EXPECT_FLOAT_EQ(got.radius, want.radius) << o << "/" << k;
      }
    }
    ArenaRelease(arena);
  }
}

TEST(UISelectionGeometry, EasingHalvesEveryThirtiethOfASecondAndSnaps) {
  UI_Box box = {};
  Rect2F32 eased = {};
  Rect2F32 start = {10, 0, 50, 20};
  EXPECT_FALSE(UI_SelectionEase(&box, start, 1 / 30.f, 1, NAN, &eased));
  EXPECT_FLOAT_EQ(eased.x1, 50);
  // The selection grows by one letter: the right edge halves its distance each 1/30 s.
  Rect2F32 grown = {10, 0, 66, 20};
  f32 expect[] = {58, 62, 64, 65, 65.5f};
  for (u32 i = 0; i < 5; i += 1) {
    b32 moving = UI_SelectionEase(&box, grown, 1 / 30.f, 2 + i, NAN, &eased);
    EXPECT_NEAR(eased.x1, i < 4 ? expect[i] : 66, 1e-3) << i;
    EXPECT_FLOAT_EQ(eased.x0, 10);
    EXPECT_EQ(moving, i < 4) << i;
  }
  // Not eased in the last frame: it starts afresh at the target (or where the caller says).
  EXPECT_FALSE(UI_SelectionEase(&box, start, 1 / 30.f, 20, NAN, &eased));
  EXPECT_FLOAT_EQ(eased.x1, 50);
  EXPECT_TRUE(UI_SelectionEase(&box, grown, 1 / 60.f, 40, 10, &eased));
  EXPECT_FLOAT_EQ(eased.x0, 10);
  EXPECT_LT(eased.x1, 66);
}

TEST(UISelectionColors, SelectedGlyphsAndTints) {
  const Vec4F32 none = {0, 0, 0, 0};
  const Vec4F32 dark_highlight = {0.02f, 0.03f, 0.08f, 1};
  const Vec4F32 light_highlight = {0.6f, 0.7f, 0.9f, 1};
  const Vec4F32 dark_surface = {0.01f, 0.01f, 0.012f, 1};
  const Vec4F32 light_surface = {0.9f, 0.9f, 0.9f, 1};
  const Vec4F32 theme_text = {0.005f, 0.004f, 0.003f, 1};
  struct Case {
    const char *name;
    Vec4F32 selection, selection_text, surface;
    f32 lightness;  // < 0: the colour equals expect
    Vec4F32 expect;
  } cases[] = {
      {"a dark highlight: light glyphs", dark_highlight, theme_text, dark_surface, 0.95f, none},
      {"a light highlight takes the theme's selection text", light_highlight, theme_text, dark_surface, -1, theme_text},
      {"without selection text: surface_0", light_highlight, none, dark_surface, -1, dark_surface},
      {"a light surface_0 too: derived lightness 0.22", light_highlight, none, light_surface, 0.22f, none},
      {"a transparent highlight leaves glyphs alone", {0.5f, 0.5f, 0.5f, 0}, theme_text, dark_surface, -1, none},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Vec4F32 got = UI_SelectedTextColorFrom(c.selection, c.selection_text, c.surface);
    if (c.lightness >= 0) {
      EXPECT_NEAR(UI_OklabLightness(got), c.lightness, 0.01f);
      EXPECT_EQ(got.w, 1);
    } else {
      EXPECT_EQ(got.x, c.expect.x);
      EXPECT_EQ(got.y, c.expect.y);
      EXPECT_EQ(got.z, c.expect.z);
      EXPECT_EQ(got.w, c.expect.w);
    }
  }
  // Grey text keeps the highlight; red text gets a light red tint.
  Vec4F32 s = light_highlight;
  Vec4F32 grey = UI_SelectionTintForColor(Vec4F32{0, 0, 0, 1}, s);
  EXPECT_EQ(grey.x, s.x);
  Vec4F32 red = UI_SelectionTintForColor(Vec4F32{1, 0, 0, 1}, s);
  EXPECT_NEAR(UI_OklabLightness(red), 0.9f, 0.02f);  // cut into the sRGB gamut
  EXPECT_GT(red.x, red.y + 0.05f);
  EXPECT_GT(red.x, red.z + 0.05f);
}

TEST_F(UITextWidgetTest, ARedRunInBlackTextIsTintedOverThatRunOnly) {
  DR_StyledString pieces[3] = {};
  const char *texts[3] = {"ab", "cd", "ef"};
  Vec4F32 colors[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 0, 1}};
  for (u32 i = 0; i < 3; i += 1) {
    pieces[i].text = Str8C(texts[i]);
    pieces[i].font = TestFontKey();
    pieces[i].size = 16;
    pieces[i].raster_flags = 3;
    pieces[i].color = colors[i];
    if (i < 2) pieces[i].next = &pieces[i + 1];
  }
  DR_StyledStringList list = {&pieces[0], &pieces[2], 3, 6};
  Begin();
  UI_SetNextPrefWidth(Px(200));
  UI_SetNextPrefHeight(Px(24));
  UI_Box *box = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("###styled"));
  UI_BoxSetTextRuns(box, &list);
  End();
  Begin();
  Vec2F32 p = UI_BoxTextPosition(box);
  Rect2F32 r = {p.x - 2, 0, p.x + 6 * 16 + 2, 24};
  f32 radii[4] = {8, 8, 8, 8};
  Vec4F32 s = {0.6f, 0.7f, 0.9f, 1};
  UI_SelectionSegment *segments = 0;
  u64 n = UI_SelectionRunSegments(UI_FrameArena(), box, r, s, radii, &segments);
  ASSERT_EQ(n, 1u);
  EXPECT_FLOAT_EQ(segments[0].rect.x0, p.x + 32);
  EXPECT_FLOAT_EQ(segments[0].rect.x1, p.x + 64);
  for (u32 k = 0; k < 4; k += 1) EXPECT_EQ(segments[0].radii[k], 0) << k;  // inside the rectangle
  EXPECT_GT(segments[0].color.x, segments[0].color.y);
  End();
}

////////////////////////////////
// Starting to type, and drags that leave a one-line body text

TEST_F(UILineEdit, TypingIntoAFocusHotFieldStartsEditingWithAllSelected) {
  value = "old name";
  Frame();
  ui->root->next_focus_hot_key = UI_KeyFromString(0, Str8C(id));
  Frame();
  ASSERT_FALSE(Editing());
  Type('x');
  Begin();
  UI_LineEdit(&sig, &caret, &mark, buffer, capacity, &size, Str8C(value), Str8C(id));
  u32 texts_left = 0;
  for (UI_Event *e = 0; UI_NextEvent(&e);) texts_left += e->kind == UI_EventKind_Text;
  End();
  EXPECT_EQ(texts_left, 1u);  // left for others, not inserted
  EXPECT_EQ(S(Text()), "old name");
  EXPECT_EQ(caret.column, 9);
  EXPECT_EQ(mark.column, 1);
  Frame();
  EXPECT_TRUE(Editing());
  EXPECT_EQ(S(Text()), "old name");
}

// Two quick presses select a word only when they are less than 10 pixels apart.
TEST_F(UIBodyText, ADoubleClickNeedsBothPressesClose) {
  params = {0, 0, 0};
  text = "abcdef ghijkl";
  struct Case {
    f32 second_dx;
    b32 word;
  } cases[] = {{3, 1}, {12, 0}};
  for (const Case &c : cases) {
    selection = {};
    now_us += 2000000;
    Frame();
    Vec2F32 p = UI_BoxTextPosition(sig.box);
    Vec2F32 first = {p.x + 16 + 2, p.y - 4};  // over "b"
    for (f32 dx : {0.f, c.second_dx}) {
      fake_buttons_down[0] = 1;
      PressAt(Vec2F32{first.x + dx, first.y});
      Frame();
      fake_buttons_down[0] = 0;
      Release(Vec2F32{first.x + dx, first.y});
      Frame();
    }
    i64 from = Min(selection.caret.column, selection.mark.column), to = Max(selection.caret.column, selection.mark.column);
    EXPECT_EQ(to - from, c.word ? 6 : 0) << c.second_dx;
  }
}

TEST_F(UIBodyText, ADragLeavingAOneLineBodyTextTakesTheNearestByte) {
  params = {0, 0, 0};
  text = "abcdef";
  Frame();
  Vec2F32 p = UI_BoxTextPosition(sig.box);
  fake_buttons_down[0] = 1;
  PressAt(Vec2F32{p.x + 2 * 16 + 2, p.y - 4});  // before "c"
  Frame();
  EXPECT_EQ(selection.mark.column, 3);
  struct Case {
    Vec2F32 to;
    i64 column;
  } cases[] = {
      {{p.x + 600, p.y + 200}, 7},  // right of and below the box: the end
      {{0, p.y + 200}, 1},          // left of it: the start
      {{p.x + 4 * 16 + 2, -50}, 5},  // above it, over "e"
  };
  for (const Case &c : cases) {
    MoveTo(c.to);
    Frame();
    EXPECT_EQ(selection.caret.column, c.column) << c.to.x << ", " << c.to.y;
    EXPECT_EQ(selection.mark.column, 3);
  }
  fake_buttons_down[0] = 0;
}

TEST_F(UILineEdit, AnEditingFieldKeepsCopyAndPasteFromTheApplication) {
  value = "abc";
  Frame();
  EXPECT_FALSE(UI_TextFieldHasFocus());
  StartEditing();
  EXPECT_TRUE(UI_TextFieldHasFocus());
  KeyPress(OS_Key_Return);
  Frame();
  Frame();
  EXPECT_FALSE(UI_TextFieldHasFocus());
}

TEST_F(UIBodyText, AFocusedBodyTextKeepsCopyOnlyWithASelection) {
  Focus();
  EXPECT_FALSE(UI_TextFieldHasFocus());
  KeyPress(OS_Key_A, OS_Modifier_Ctrl);
  Frame();
  Frame();
  EXPECT_TRUE(UI_TextFieldHasFocus());
}

////////////////////////////////
// How an edit ends: the typing is the value once the field loses the focus, except by Escape

// Two fields, one above the other, and a number slider below them in the root's focus scope;
// each field copies its buffer into its value on the commit signal, as the application does.
// Below them a second number control takes a typed number only once it is committed, as the
// viewport's zoom does: a slider without typed entry of its own and the caller's number field.
class UIFieldFocus : public UITextWidgetTest {
 protected:
  struct Field {
    u8 buffer[64];
    u64 size;
    UI_TextPoint caret, mark;
    std::string value;
    u32 commits;
    b32 editing;
    UI_Box *box;
  };
  Field fields[2] = {};
  const char *ids[2] = {"##first", "##second"};
  f32 number = 50;
  f32 percent = 50;
  b32 percent_typing = 0;
  b32 percent_hidden = 0;
  UI_Box *percent_box = 0;

  void Frame(void) {
    Begin();
    UI_SetNextPrefWidth(Px(400));
    UI_SetNextPrefHeight(Px(200));
    UI_Column(Str8Lit("###fields"));
    for (u32 i = 0; i < 2; i += 1) {
      Field *f = &fields[i];
      UI_Signal sig = {};
      UI_SetNextPrefWidth(Px(400));
      UI_SetNextPrefHeight(Px(32));
      UI_LineEdit(&sig, &f->caret, &f->mark, f->buffer, sizeof(f->buffer), &f->size, Str8C(f->value.c_str()),
                  Str8C(ids[i]));
      if (sig.flags & UI_SIGNAL_COMMITTED) {
        f->value = S(Str8Make(f->buffer, f->size));
        f->commits += 1;
      }
      f->box = sig.box;
      // Editing shows the edit string, idle the label.
      f->editing = sig.box->first->key == UI_KeyFromString(sig.box->key, Str8Lit("_editstr"));
    }
    UI_SetNextPrefWidth(Px(400));
    UI_SetNextPrefHeight(Px(32));
    f32 step = 1;
    UI_Signal slider = {};
    UI_Slider(&slider, &number, Vec2F32{0, 200}, &step, Str8Lit("Zoom##zoom"));
    if (!percent_hidden) {
      UI_SetNextPrefWidth(Px(400));
      UI_SetNextPrefHeight(Px(32));
      f32 shown = percent;
      UI_Slider(&slider, &shown, Vec2F32{0, 200}, &step, Str8Lit("##percent"));
      percent_box = slider.box;
      shown = percent;
      u32 took = UI_NumberField(slider.box->key, &shown, Vec2F32{0, 200}, step);
      percent_typing = ui->number_entry_key == slider.box->key && ui->number_entry_typing;
      if (took && !percent_typing) percent = shown;
    }
    UI_PopParent();
    End();
    now_us += 16000;
  }
  void ClickAt(Vec2F32 p) {
    now_us += 2000000;  // a single press, not a double one
    fake_buttons_down[0] = 1;
    PressAt(p);
    Frame();
    fake_buttons_down[0] = 0;
    Release(p);
    Frame();
  }
  Vec2F32 Centre(u32 field) {
    Rect2F32 r = fields[field].box->rect;
    return Vec2F32{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
  }
  Vec2F32 CentreOf(UI_Box *box) { return Vec2F32{(box->rect.x0 + box->rect.x1) / 2, (box->rect.y0 + box->rect.y1) / 2}; }
  // The second number control, at 50, has "12.6" typed into it.
  void TypeIntoThePercent(void) {
    percent = 50;
    Frame();
    ClickAt(CentreOf(percent_box));
    for (char c : std::string("12.6")) {
      Type((u8)c);
      Frame();
    }
    ASSERT_TRUE(percent_typing);
    ASSERT_EQ(percent, 50) << "the number waits for its commit";
  }
  // The first field edits "old" with "new" typed over it.
  void TypeIntoTheFirst(void) {
    fields[0].value = "old";
    Frame();
    ClickAt(Centre(0));
    ASSERT_TRUE(fields[0].editing);
    KeyPress(OS_Key_A, OS_Modifier_Ctrl);
    Frame();
    for (char c : std::string("new")) Type((u8)c);
    Frame();
    ASSERT_EQ(S(Str8Make(fields[0].buffer, fields[0].size)), "new");
  }
};

TEST_F(UIFieldFocus, TypingIsTheValueOnceTheFieldLosesTheFocusAndEscapeThrowsItAway) {
  enum How {
    ByReturn,
    ByTab,
    ByClickElsewhere,
    ByClickOnAnotherField,
    ByTypingAndClickInOneFrame,
    ByTypingAndTabInOneFrame,
    ByEscape
  };
  struct Case {
    const char *what;
    How how;
    const char *value;
    u32 commits;
  } cases[] = {
      {"Return", ByReturn, "new", 1},
      {"Tab", ByTab, "new", 1},
      {"a click elsewhere", ByClickElsewhere, "new", 1},
      {"a click on another field", ByClickOnAnotherField, "new", 1},
      {"typing and a click elsewhere in one frame", ByTypingAndClickInOneFrame, "newer", 1},
      {"typing and Tab in one frame", ByTypingAndTabInOneFrame, "newer", 1},
      {"Escape", ByEscape, "old", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fields[0] = Field{};
    fields[1] = Field{};
    ui->root->next_focus_hot_key = ui->root->next_focus_active_key = 0;
    TypeIntoTheFirst();
    Vec2F32 away = {700, 500};
    switch (c.how) {
      case ByReturn: KeyPress(OS_Key_Return); break;
      case ByTab: KeyPress(OS_Key_Tab); break;
      case ByClickElsewhere: ClickAt(away); break;
      case ByClickOnAnotherField: ClickAt(Centre(1)); break;
      case ByTypingAndClickInOneFrame: {
        for (char ch : std::string("er")) Type((u8)ch);
        ClickAt(away);
      } break;
      case ByTypingAndTabInOneFrame: {
        for (char ch : std::string("er")) Type((u8)ch);
        KeyPress(OS_Key_Tab);
      } break;
      case ByEscape: Escape(); break;
    }
    for (u32 i = 0; i < 3; i += 1) Frame();
    EXPECT_EQ(fields[0].value, c.value);
    EXPECT_EQ(fields[0].commits, c.commits);  // once, not again in the frames after
    EXPECT_FALSE(fields[0].editing);
    // Tab and the click on it hand the focus to the second field.
    b32 tabbed = c.how == ByTab || c.how == ByTypingAndTabInOneFrame;
    EXPECT_EQ(fields[1].editing, tabbed || c.how == ByClickOnAnotherField);
    EXPECT_EQ(S(Str8Make(fields[1].buffer, fields[1].size)).find("er"), std::string::npos)
        << "the second field took what was typed before the Tab";
  }
}

// A click on the number field takes the focus from the text field that had it: the digits typed
// next set the number, and the text field keeps its text.
TEST_F(UIFieldFocus, AClickOnTheNumberFieldTakesTheFocusFromATextField) {
  TypeIntoTheFirst();
  UI_Box *slider = UI_BoxFromKeyLookup(UI_KeyFromString(fields[0].box->parent->key, Str8Lit("Zoom##zoom")));
  ASSERT_FALSE(UI_BoxIsNil(slider));
  Rect2F32 r = slider->rect;
  ClickAt(Vec2F32{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2});
  for (char c : std::string("120")) {
    Type((u8)c);
    Frame();
  }
  KeyPress(OS_Key_Return);
  Frame();
  Frame();
  EXPECT_EQ(number, 120);
  EXPECT_EQ(fields[0].value, "new");
  EXPECT_FALSE(fields[0].editing);
  EXPECT_FALSE(fields[1].editing);
}

// A typed number is the control's value, within range and snapped to the step, once the entry
// loses the keys to a press elsewhere, as the accept key commits it; only Escape puts back the
// value from before typing.
TEST_F(UIFieldFocus, ATypedNumberIsTheValueOnceAPressElsewhereTakesTheKeysAndEscapeThrowsItAway) {
  enum How { ByReturn, ByClickElsewhere, ByClickOnATextField, ByClickOnAnotherSlider, ByEscape };
  struct Case {
    const char *what;
    How how;
    f32 value;
  } cases[] = {
      {"Return", ByReturn, 13},
      {"a click elsewhere", ByClickElsewhere, 13},
      {"a click on a text field", ByClickOnATextField, 13},
      {"a click on another slider", ByClickOnAnotherSlider, 13},
      {"Escape", ByEscape, 50},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ui->root->next_focus_hot_key = ui->root->next_focus_active_key = 0;
    TypeIntoThePercent();
    switch (c.how) {
      case ByReturn: KeyPress(OS_Key_Return); break;
      case ByClickElsewhere: ClickAt(Vec2F32{700, 500}); break;
      case ByClickOnATextField: ClickAt(Centre(1)); break;
      case ByClickOnAnotherSlider: {
        UI_Box *zoom = UI_BoxFromKeyLookup(UI_KeyFromString(fields[0].box->parent->key, Str8Lit("Zoom##zoom")));
        ASSERT_FALSE(UI_BoxIsNil(zoom));
        ClickAt(CentreOf(zoom));
      } break;
      case ByEscape: Escape(); break;
    }
    for (u32 i = 0; i < 3; i += 1) Frame();
    EXPECT_EQ(percent, c.value);
    EXPECT_FALSE(percent_typing);
    EXPECT_EQ(number, 50) << "the other slider took the typing";
  }
}

// The number a press took away is committed when its control is built in the press's frame or
// the next; a control gone by then never gets it later.
TEST_F(UIFieldFocus, ATypedNumberTakenAwayReachesOnlyAControlBuiltByTheFrameAfterThePress) {
  struct Case {
    u32 frames_hidden;  // from the press's frame on
    f32 value;
  } cases[] = {{1, 13}, {2, 50}, {5, 50}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frames_hidden);
    TypeIntoThePercent();
    percent_hidden = 1;
    now_us += 2000000;
    fake_buttons_down[0] = 1;
    PressAt(Centre(0));
    Frame();
    fake_buttons_down[0] = 0;
    Release(Centre(0));
    for (u32 i = 1; i < c.frames_hidden; i += 1) Frame();
    percent_hidden = 0;
    for (u32 i = 0; i < 3; i += 1) Frame();
    EXPECT_EQ(percent, c.value);
    EXPECT_FALSE(percent_typing);
  }
}
