// Events and signals: conversion of the window manager's events (navigation and edit actions by
// one table, paste, whole code points), clicks and their counts, wheel notches and content
// scrolling, the tooltip layer, hot tracking, focus on click and the small helpers.
#include <string>

#include "tw_os/os_clipboard.h"
#include "ui_test_support.h"

using namespace ui_test;

////////////////////////////////
// Converting events

class UIEventsFromOS : public UITest {
 protected:
  // Backs the window manager's event nodes and the converted UI events alike, so both lists stay
  // readable until TearDown releases it, which it does before the base fixture goes.
  Arena *arena = 0;
  OS_EventList os_events = {};
  // Add files an event under window unless told otherwise. other_window exists so that one event
  // can belong elsewhere and be seen to stay behind.
  OS_Window window = {};
  OS_Window other_window = {};

  void SetUp() override {
    UITest::SetUp();
    arena = ArenaAllocDefault();
  }
  void TearDown() override {
    ArenaRelease(arena);
    UITest::TearDown();
  }
  // Appends a node to os_events and returns the event inside it, so a test can fill in what the
  // parameters leave out, such as character, position or scroll, before it converts the list. The
  // constant timestamp 55 lets a test check that the time is carried over.
  OS_Event *Add(u32 kind, u32 key, u32 modifiers, OS_Window *w = 0) {
    OS_EventNode *node = PushStruct(arena, OS_EventNode);
    node->event.kind = kind;
    node->event.key = key;
    node->event.modifiers = modifiers;
    node->event.window = w ? w : &window;
    node->event.timestamp = 55;
    node->prev = os_events.last;
    // An empty list has no last node, so the first append has to set the head; later ones hang on
    // the old tail. last may move on only after this, because both the back link and this test
    // read the old tail.
    if (os_events.last) os_events.last->next = node;
    else os_events.first = node;
    os_events.last = node;
    os_events.count += 1;
    return &node->event;
  }
};

// Runs one press per row through the conversion and compares the whole result. Shift does not
// simply add a bit to the flags: plain Left gives 0xB0 and Shift+Left 0x81, so the 0x30 part goes
// away. Home and End use the extreme 32-bit values as their horizontal delta, while the arrow keys
// move by one in the direction's sign.
TEST_F(UIEventsFromOS, KeysMapToActionsByOneTable) {
  const u32 ctrl = OS_Modifier_Ctrl, shift = OS_Modifier_Shift;
  struct Case {
    u32 key;
    u32 modifiers;
    u32 kind;
    u32 action;
    u32 flags;
    u32 unit;
    i32 dx;
    i32 dy;
  } cases[] = {
      {OS_Key_Backspace, 0, UI_EventKind_Edit, UI_EventAction_Edit, 0x92, 1, -1, 0},
      {OS_Key_Delete, ctrl, UI_EventKind_Edit, UI_EventAction_Edit, 0x92, 2, 1, 0},
      {OS_Key_Left, 0, UI_EventKind_Navigate, 0, 0xB0, 1, -1, 0},
      {OS_Key_Left, shift, UI_EventKind_Navigate, 0, 0x81, 1, -1, 0},
      {OS_Key_Right, ctrl, UI_EventKind_Navigate, 0, 0x80, 2, 1, 0},
      {OS_Key_Up, 0, UI_EventKind_Navigate, 0, 0x80, 1, 0, -1},
      {OS_Key_Down, shift, UI_EventKind_Navigate, 0, 0x81, 1, 0, 1},
      {OS_Key_Home, 0, UI_EventKind_Navigate, 0, 0x80, 1, INT32_MIN, 0},
      {OS_Key_End, shift, UI_EventKind_Navigate, 0, 0x81, 1, INT32_MAX, 0},
      {OS_Key_A, ctrl, UI_EventKind_Navigate, 0, 0x80, 5, 1, 0},
      {OS_Key_C, ctrl, UI_EventKind_Edit, UI_EventAction_Edit, 0x85, 2, 0, 0},
      {OS_Key_X, ctrl, UI_EventKind_Edit, UI_EventAction_Edit, 0x86, 2, 0, 0},
      {OS_Key_Z, ctrl, UI_EventKind_Edit, UI_EventAction_Edit, 0x480, 2, 0, 0},
      {OS_Key_Z, ctrl | shift, UI_EventKind_Edit, UI_EventAction_Edit, 0x880, 2, 0, 0},
      {OS_Key_Y, ctrl, UI_EventKind_Edit, UI_EventAction_Edit, 0x880, 2, 0, 0},
      // Letters without Ctrl stay plain presses.
      {OS_Key_A, 0, UI_EventKind_Press, 0, 0, 0, 0, 0},
      {OS_Key_Return, shift, UI_EventKind_Press, UI_EventAction_Accept, 0, 0, 0, 0},
      {OS_Key_Esc, 0, UI_EventKind_Press, UI_EventAction_Cancel, 0, 0, 0, 0},
  };
  for (Case c : cases) {
    // Starting from an empty list keeps an event that an earlier row failed to take from being
    // converted together with this row's press and upsetting its count.
    os_events = {};
    Add(OS_EventKind_Press, c.key, c.modifiers);
    UI_EventList list = {};
    UI_EventsFromOS(&list, arena, &window, &os_events);
    ASSERT_EQ(list.count, 1u) << c.key;
    UI_Event *ev = &list.first->event;
    EXPECT_EQ(ev->kind, c.kind) << c.key;
    EXPECT_EQ(ev->action, c.action) << c.key;
    EXPECT_EQ(ev->action_flags, c.flags) << c.key << " " << c.modifiers;
    EXPECT_EQ(ev->unit, c.unit) << c.key;
    EXPECT_EQ(ev->delta[0], c.dx) << c.key;
    EXPECT_EQ(ev->delta[1], c.dy) << c.key;
    EXPECT_EQ(ev->key, c.key);
    EXPECT_EQ(ev->modifiers, c.modifiers);
    EXPECT_EQ(ev->timestamp, 55u);
    EXPECT_EQ(os_events.count, 0u);  // taken
    EXPECT_EQ(os_events.first, nullptr);
  }
  // A release of Return keeps its kind.
  os_events = {};
  // The action comes with the key whether it goes down or up, so code that reacts to Accept has to
  // look at the kind as well to tell a press from a release.
  Add(OS_EventKind_Release, OS_Key_Return, 0);
  UI_EventList list = {};
  UI_EventsFromOS(&list, arena, &window, &os_events);
  EXPECT_EQ(list.first->event.kind, (u32)UI_EventKind_Release);
  EXPECT_EQ(list.first->event.action, (u32)UI_EventAction_Accept);
}

// The user pointer is the text itself, handed over in the provider below. The result is a copy in
// the caller's arena, so it does not depend on the test's local array.
static Str8 FakeClipboardText(Arena *arena, void *user) { return PushStr8Copy(arena, Str8C((const char *)user)); }

// The paste carries the clipboard's text for the field that has the keys; with no control to
// take it nothing is read.
TEST_F(UIEventsFromOS, PasteCarriesTheClipboardText) {
  char text[] = "pasted words";
  OS_ClipboardProvider provider = {"fake", FakeClipboardText, text, 0};
  OS_ClipboardProviderSet(&provider);
  // Both rounds yield one edit event with the same flags; the text is what differs. Code that
  // handles a paste therefore has to cope with an edit event whose text is empty.
  for (UI_Key field : {(UI_Key)0x5eed, (UI_Key)0}) {
    SCOPED_TRACE(field ? "a field has the keys" : "no field has the keys");
    UI_StateGet()->text_focus_key = field;
    os_events = {};
    Add(OS_EventKind_Press, OS_Key_V, OS_Modifier_Ctrl);
    UI_EventList list = {};
    UI_EventsFromOS(&list, arena, &window, &os_events);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.first->event.kind, (u32)UI_EventKind_Edit);
    EXPECT_EQ(list.first->event.action_flags, 0x80u);
    EXPECT_EQ(std::string((const char *)list.first->event.text.str, list.first->event.text.size),
              field ? "pasted words" : "");
  }
  UI_StateGet()->text_focus_key = 0;
  // The provider and its text are locals of this test, so the registration is taken back before
  // they go out of scope.
  OS_ClipboardProviderSet(0);
  EXPECT_EQ(OS_ClipboardGetText(arena).size, 0u);  // no provider: no text
}

// Mixes events the UI takes, one it leaves alone and one for another window, to check both what
// arrives in the UI list and what remains in the window manager's list.
TEST_F(UIEventsFromOS, TextAndPointerEventsAndOtherWindows) {
  OS_Event *emoji = Add(OS_EventKind_Text, 0, 0);
  emoji->character = 0x1F600;
  Add(OS_EventKind_Press, OS_Key_LeftMouseButton, 0)->position = Vec2F32{3, 4};
  OS_Event *scroll = Add(OS_EventKind_Scroll, 0, OS_Modifier_Shift);
  scroll->scroll = Vec2F32{0, 40};
  scroll->wheel = 1;
  Add(OS_EventKind_FocusGained, 0, 0);
  Add(OS_EventKind_Press, OS_Key_Left, 0, &other_window);
  OS_Event *drop = Add(OS_EventKind_FileDrop, 0, 0);
  Str8ListPush(arena, &drop->drop.paths, Str8Lit("/tmp/a.png"));
  UI_EventList list = {};
  UI_EventsFromOS(&list, arena, &window, &os_events);

  // Six events went in, four come out and three stay behind. The sums differ by one because the
  // text event is converted and also left in the source list, whereas the mouse press, the scroll
  // and the file drop are moved out of it.
  ASSERT_EQ(list.count, 4u);
  UI_Event *text = &list.first->event;
  EXPECT_EQ(text->kind, (u32)UI_EventKind_Text);
  EXPECT_EQ(text->action, (u32)UI_EventAction_Edit);
  EXPECT_TRUE(Str8Match(text->text, Str8Lit("\xF0\x9F\x98\x80"), 0));  // one whole code point
  UI_Event *press = &list.first->next->event;
  EXPECT_EQ(press->kind, (u32)UI_EventKind_Press);
  EXPECT_EQ(press->position.y, 4);
  UI_Event *wheel = &list.first->next->next->event;
  EXPECT_EQ(wheel->kind, (u32)UI_EventKind_Scroll);
  EXPECT_EQ(wheel->scroll.y, 40);
  EXPECT_EQ(wheel->wheel, 1u);
  UI_Event *dropped = &list.last->event;
  EXPECT_EQ(dropped->kind, (u32)UI_EventKind_FileDrop);
  ASSERT_EQ(dropped->paths.node_count, 1u);
  EXPECT_NE(dropped->paths.first->string.str, drop->drop.paths.first->string.str);  // copied

  // Left in the window manager's list: the text event, the focus event and the other window's.
  ASSERT_EQ(os_events.count, 3u);
  EXPECT_EQ(os_events.first->event.kind, (u32)OS_EventKind_Text);
  EXPECT_EQ(os_events.first->next->event.kind, (u32)OS_EventKind_FocusGained);
  EXPECT_EQ(os_events.last->event.window, &other_window);
  // Two nodes were taken from the middle and one from the end, so the back links and the tail have
  // to be mended too. The focus event must now be reached both from the front and from the back.
  EXPECT_EQ(os_events.last->prev, os_events.first->next);

  EXPECT_EQ(UI_KindFromOSKind(OS_EventKind_Close), (u32)UI_EventKind_Null);
  EXPECT_EQ(UI_KindFromOSKind(OS_EventKind_Text), (u32)UI_EventKind_Text);
}

////////////////////////////////
// Signals

class UISignal : public UITest {
 protected:
  // A clickable 100 x 50 box at the root's origin.
  UI_Box *Button(UI_BoxFlags flags = UI_BoxFlag_MouseClickable, const char *key = "###button") {
    // The sizes apply to the next box built, so nothing may be built between these calls and
    // UI_BoxFromString. Using the same key string under the same parent in a later frame finds the
    // same box again, which is how the tests follow one box over several frames.
    UI_SetNextPrefWidth(Px(100));
    UI_SetNextPrefHeight(Px(50));
    return UI_BoxFromString(flags, Str8C(key));
  }
  // A floating 50 x 50 box at the origin.
  UI_Box *MenuRoot(void) {
    UI_SetNextFixedX(0);
    UI_SetNextFixedY(0);
    UI_SetNextPrefWidth(Px(50));
    UI_SetNextPrefHeight(Px(50));
    return UI_BoxFromString(0, Str8Lit("###menu_root"));
  }
  // Builds the button, takes its signal and closes the frame. The caller has to begin the frame
  // and queue its events first. The signal is taken before this frame's layout, so it works with
  // the rectangle of the frame before; that is why tests start with a frame whose result they
  // ignore.
  UI_Signal Frame(UI_BoxFlags flags = UI_BoxFlag_MouseClickable) {
    UI_Signal sig = UI_SignalFromBox(Button(flags));
    EndFrame();
    return sig;
  }
};

TEST_F(UISignal, PressAndReleaseInOneFrameClick) {
  BeginFrame();
  Frame();  // laid out once, so the next frame's signal has a rectangle
  BeginFrame({10, 10});
  Press({10, 10});
  Release({12, 10});
  UI_Signal sig = Frame();
  // Compared as a whole, so an extra flag would fail too. Held is set although the button is up
  // again by the end of the frame, so a press and release within one frame still reads as held
  // once, while active_key is already back to 0.
  const u32 expected = UI_SignalFlag_Pressed | UI_SignalFlag_Released | UI_SignalFlag_Clicked | UI_SignalFlag_Held |
                       UI_SignalFlag_Hot | UI_SignalFlag_PointerOver;
  EXPECT_EQ(sig.flags, expected);
  EXPECT_EQ(ui->active_key[0], 0u);
  EXPECT_EQ(events.count, 0u);  // both events were used

  // Release outside: released, not clicked.
  BeginFrame({10, 10});
  Press({10, 10});
  sig = Frame();
  EXPECT_EQ(ui->active_key[0], sig.box->key);
  EXPECT_EQ(ui->hot_key, sig.box->key);
  // The box is 100 wide, so x = 300 is well outside. The release reaches it all the same because
  // the press made it the active box; whether it also counts as a click depends on where the
  // pointer let go.
  BeginFrame({300, 10});
  Release({300, 10});
  sig = Frame();
  EXPECT_TRUE(sig.flags & UI_SignalFlag_Released);
  EXPECT_FALSE(sig.flags & UI_SignalFlag_Clicked);
  EXPECT_FALSE(sig.flags & UI_SignalFlag_Hot);
  EXPECT_EQ(ui->hot_key, 0u);

  // The right button: flags shifted by two.
  BeginFrame({10, 10});
  Press({10, 10}, OS_Key_RightMouseButton);
  sig = Frame();
  EXPECT_TRUE(sig.flags & UI_SignalFlagButton(UI_SignalFlag_Pressed, 2));
  EXPECT_TRUE(sig.flags & UI_SignalFlagButton(UI_SignalFlag_Held, 2));
  EXPECT_FALSE(sig.flags & UI_SignalFlag_Pressed);
}

TEST_F(UISignal, PressCountsWithinTheDoubleClickTime) {
  ASSERT_EQ(OS_DoubleClickTime(), 0.5f);  // no display: the default
  BeginFrame();
  Frame();
  const u32 dbl = UI_SignalFlag_DoublePressed, tpl = UI_SignalFlag_TriplePressed;
  // The count runs single, double, triple and then starts over, so the fourth quick press is
  // single again and the fifth is double.
  u32 expected[] = {0, dbl, tpl, 0, dbl};
  for (u32 i = 0; i < ArrayCount(expected); i += 1) {
    // The presses are 0.2 s apart, within the 0.5 s limit. Their x runs 10, 30, 50, 70, 90, which
    // keeps them all inside the 100 px box while each is 20 px from the one before.
    now_us += 200000;
    BeginFrame({10, 10});
    Press({10.f + 20 * i, 10});  // more than 10 px apart still counts
    Release({10, 10});
    UI_Signal sig = Frame();
    EXPECT_EQ(sig.flags & (dbl | tpl), expected[i]) << i;
    EXPECT_FALSE(sig.flags & UI_SignalFlag_DoubleHeld) << i;  // the presses were far apart
  }
  // Too slow: a single press again.
  now_us += 600000;
  BeginFrame({10, 10});
  Press({10, 10});
  EXPECT_FALSE(Frame().flags & (dbl | tpl));
  // Held double: the last two presses close together.
  now_us += 100000;
  // This press is 0.1 s and 2 px from the last one, near enough for the double hold. The press
  // before those two was at x = 90 and 0.7 s earlier, so the triple hold stays off.
  BeginFrame({10, 10});
  Press({12, 10});
  UI_Signal held = Frame();
  EXPECT_TRUE(held.flags & UI_SignalFlag_DoubleHeld);
  EXPECT_FALSE(held.flags & UI_SignalFlag_TripleHeld);
}

TEST_F(UISignal, WheelNotchesAccumulate) {
  BeginFrame();
  Frame(UI_BoxFlag_Scroll);
  BeginFrame({10, 10});
  Scroll({10, 10}, {0, 40}, 1);
  UI_Signal sig = Frame(UI_BoxFlag_Scroll);
  // A notch is 30 units and counts against the sign of the scroll. The first 40 gives one notch
  // and leaves 10 in the accumulator; the next two events bring it to 90, which is three notches
  // with nothing left. The amount itself is reported unrounded as -40.
  EXPECT_EQ(sig.scroll_notches[1], -1);
  EXPECT_EQ(sig.scroll_amount[1], -40);
  EXPECT_EQ(ui->scroll_accumulator[1], 10);
  BeginFrame({10, 10});
  Scroll({10, 10}, {0, 40}, 1);
  Scroll({10, 10}, {0, 40}, 1);
  sig = Frame(UI_BoxFlag_Scroll);
  EXPECT_EQ(sig.scroll_notches[1], -3);  // 4 notches for the three events
  EXPECT_EQ(ui->scroll_accumulator[1], 0);

  // These events do not have the wheel mark. 65 gives its two whole notches of 30, but 5 gives one
  // although it is less than a notch, so a small movement is not lost. Zero stays zero.
  struct Case {
    f32 amount;
    i16 notches;
  } cases[] = {{5, -1}, {-5, 1}, {65, -2}, {0, 0}};
  for (Case c : cases) {
    BeginFrame({10, 10});
    Scroll({10, 10}, {0, c.amount}, 0);
    EXPECT_EQ(Frame(UI_BoxFlag_Scroll).scroll_notches[1], c.notches) << c.amount;
  }
  // Outside the box, or with Ctrl held, the box gets nothing.
  BeginFrame({10, 10});
  Scroll({300, 10}, {0, 40}, 1);
  Scroll({10, 10}, {0, 40}, 1, OS_Modifier_Ctrl);
  EXPECT_EQ(Frame(UI_BoxFlag_Scroll).scroll_notches[1], 0);
}

TEST_F(UISignal, ContentScrollingAxesAndClamping) {
  struct Case {
    UI_BoxFlags flags;
    Vec2F32 amount;
    u32 modifiers;
    Vec2F32 target;
  } cases[] = {
      {UI_BoxFlags_ContentScroll, {0, 40}, 0, {0, -40}},
      {UI_BoxFlags_ContentScroll, {0, 40}, OS_Modifier_Shift, {-40, 0}},  // Shift turns it horizontal
      {UI_BoxFlag_ScrollContentY, {40, 0}, 0, {0, -40}},                    // the only axis takes it
      {UI_BoxFlag_ScrollContentX, {0, -30}, 0, {30, 0}},
      {UI_BoxFlags_ContentScroll | UI_BoxFlag_ClampScrollY, {0, 40}, 0, {0, 0}},
      {UI_BoxFlags_ContentScroll | UI_BoxFlag_ClampScrollY, {0, -400}, 0, {0, 0}},  // no content beyond the box
  };
  for (Case c : cases) {
    BeginFrame();
    UI_Box *box = Button(c.flags, "###scroller");
    EndFrame();
    // The cases share the box named ###scroller, so the target left by the case before has to be
    // cleared or the next expectation would start from it. The pointer remains good in the
    // following frame because the same key finds the same box.
    box->scroll_offset_target[0] = box->scroll_offset_target[1] = 0;
    BeginFrame({10, 10});
    Scroll({10, 10}, c.amount, 1, c.modifiers);
    UI_SignalFromBox(Button(c.flags, "###scroller"));
    EndFrame();
    EXPECT_EQ(box->scroll_offset_target[0], c.target.x) << c.flags << " " << c.amount.y;
    EXPECT_EQ(box->scroll_offset_target[1], c.target.y) << c.flags << " " << c.amount.y;
  }

  // Content taller than the box: clamped to content minus size. Two empty frames first, so the
  // boxes above (never pruned here) are too old to be scroll targets.
  for (u32 i = 0; i < 3; i += 1) {
    BeginFrame();
    EndFrame();
  }
  BeginFrame();
  UI_Box *box = Button(UI_BoxFlags_ContentScroll | UI_BoxFlag_ClampScrollY, "###tall");
  EndFrame();
  // The box has no children to give it content, so the height is set by hand, after the layout and
  // before the next frame's signal reads it. The range is 80 - 50 = 30; the scroll of -400 asks
  // for a target of 400 and stops at 30.
  box->content_size[1] = 80;
  BeginFrame({10, 10});
  Scroll({10, 10}, {0, -400}, 1);
  UI_SignalFromBox(Button(UI_BoxFlags_ContentScroll | UI_BoxFlag_ClampScrollY, "###tall"));
  EndFrame();
  EXPECT_EQ(box->scroll_offset_target[1], 30);

  // A new content-scrolling box ignores scrolling in its first frame.
  BeginFrame({10, 10});
  Scroll({10, 10}, {0, 40}, 1);
  UI_Box *fresh = Button(UI_BoxFlags_ContentScroll, "###fresh");
  UI_SignalFromBox(fresh);
  EndFrame();
  EXPECT_EQ(fresh->scroll_offset_target[1], 0);
}

TEST_F(UISignal, DeepestScrollBoxUnderThePointerIsTheTarget) {
  BeginFrame();
  UI_Box *outer = Button(UI_BoxFlag_ScrollContentY, "###outer");
  UI_PushParent(outer);
  UI_Box *inner = Button(UI_BoxFlag_ScrollContentY, "###inner");
  UI_PopParent();
  EndFrame();
  BeginFrame({10, 10});
  Scroll({10, 10}, {0, 40}, 1);
  // Called before this frame's boxes are built, so it chooses from the rectangles laid out in the
  // frame before. Both boxes start at the origin and cover the pointer, so depth alone decides
  // between them.
  UI_HoverBoxUpdate();
  EXPECT_EQ(ui->hover_scroll_key, inner->key);
  outer = Button(UI_BoxFlag_ScrollContentY, "###outer");
  UI_SignalFromBox(outer);  // the outer box is not the target: the event stays
  EXPECT_EQ(events.count, 1u);
  UI_PushParent(outer);
  UI_SignalFromBox(Button(UI_BoxFlag_ScrollContentY, "###inner"));
  UI_PopParent();
  EndFrame();
  EXPECT_EQ(events.count, 0u);
  EXPECT_EQ(inner->scroll_offset_target[1], -40);
  EXPECT_EQ(outer->scroll_offset_target[1], 0);
}

TEST_F(UISignal, TooltipLayerIsNeverHotAndOccludersHide) {
  BeginFrame();
  UI_Box *tip_root = UI_BoxFromString(0, Str8Lit("###tooltip_root"));
  UI_PushParent(tip_root);
  Button(UI_BoxFlag_MouseClickable, "###in_tooltip");
  UI_PopParent();
  EndFrame();
  BeginFrame({10, 10});
  // Same key as in the first frame, so this is the box already laid out, now named as the tooltip
  // layer. The button below it has a rectangle under the pointer, so it is the layer and not a
  // missing layout that keeps it from being hot.
  ui->tooltip_root = UI_BoxFromString(0, Str8Lit("###tooltip_root"));
  UI_PushParent(ui->tooltip_root);
  Press({10, 10});
  UI_Signal sig = UI_SignalFromBox(Button(UI_BoxFlag_MouseClickable, "###in_tooltip"));
  UI_PopParent();
  EndFrame();
  EXPECT_FALSE(sig.flags & (UI_SignalFlag_Hot | UI_SignalFlag_Pressed));
  EXPECT_TRUE(sig.flags & UI_SignalFlag_PointerOver);
  ui->tooltip_root = &UI_NilBox;

  // An open context menu covers what lies under it, except its own boxes.
  BeginFrame();
  Frame();
  BeginFrame({10, 10});
  ui->ctx_menu_root = MenuRoot();
  // The menu root is new in this frame and has not been laid out, so its rectangle is given by
  // hand. It covers the left half of the 100 x 50 button: x = 10 is hidden and x = 60 is free.
  ui->ctx_menu_root->rect = Rect2F32{0, 0, 50, 50};
  ui->ctx_menu_open = 1;
  Press({10, 10});
  sig = UI_SignalFromBox(Button());
  EndFrame();
  EXPECT_FALSE(sig.flags & (UI_SignalFlag_Pressed | UI_SignalFlag_PointerOver | UI_SignalFlag_Hot));
  // The nil box belongs to no popup layer, so it gets the occluder that ordinary content gets.
  EXPECT_EQ(UI_OccluderRect(&UI_NilBox).x1, 50);
  EXPECT_FALSE(UI_PointInRectUnoccluded(Rect2F32{0, 0, 100, 100}, Vec2F32{10, 10}));
  EXPECT_TRUE(UI_PointInRectUnoccluded(Rect2F32{0, 0, 100, 100}, Vec2F32{60, 10}));
  EXPECT_FALSE(UI_BoxHitTest(sig.box, Vec2F32{10, 10}));
  EXPECT_TRUE(UI_BoxHitTest(sig.box, Vec2F32{60, 10}));
  EXPECT_FALSE(UI_BoxHitTest(&UI_NilBox, Vec2F32{60, 10}));
  // A press on a box outside the menu closes it.
  BeginFrame({10, 10});
  ui->ctx_menu_root = MenuRoot();
  // The press is judged by its own position, not by the pointer's. At x = 70 it is inside the
  // button and past the menu's right edge at 50, even though the pointer is still at 10, over the
  // menu.
  Press({70, 10});
  sig = UI_SignalFromBox(Button());
  EndFrame();
  EXPECT_TRUE(sig.flags & UI_SignalFlag_Pressed);
  EXPECT_EQ(ui->ctx_menu_open, 0u);
  ui->ctx_menu_root = &UI_NilBox;
}

TEST_F(UISignal, ActiveBoxKeepsOthersFromBecomingHot) {
  BeginFrame();
  Button(UI_BoxFlag_MouseClickable, "###a");
  UI_Box *b = Button(UI_BoxFlag_MouseClickable, "###b");
  EndFrame();
  // The boxes sit side by side, so x = 110 used below is inside b and outside a. If the layout
  // changed, this would show it before the signal checks turned misleading.
  EXPECT_EQ(b->rect.x0, 100);
  BeginFrame({10, 10});
  Press({10, 10});
  UI_SignalFromBox(Button(UI_BoxFlag_MouseClickable, "###a"));
  UI_SignalFromBox(Button(UI_BoxFlag_MouseClickable, "###b"));
  EndFrame();
  BeginFrame({110, 10});  // dragged over b while a is held
  UI_Signal a_sig = UI_SignalFromBox(Button(UI_BoxFlag_MouseClickable, "###a"));
  UI_Signal b_sig = UI_SignalFromBox(Button(UI_BoxFlag_MouseClickable, "###b"));
  EndFrame();
  EXPECT_TRUE(a_sig.flags & UI_SignalFlag_Held);
  EXPECT_FALSE(a_sig.flags & UI_SignalFlag_PointerOver);
  EXPECT_TRUE(b_sig.flags & UI_SignalFlag_PointerOver);
  EXPECT_FALSE(b_sig.flags & UI_SignalFlag_Hot);
}

TEST_F(UISignal, KeyboardPressAndClickToFocus) {
  BeginFrame();
  UI_Box *scope = UI_BoxFromString(UI_BoxFlag_FocusScope, Str8Lit("###scope"));
  EndFrame();
  // The key is derived from the scope's key, just as it is for a box built with the scope as
  // parent. Hashing ###ok with another seed would name a box that does not exist and the Accept
  // press would find no taker.
  scope->focus_hot_key = UI_KeyFromString(scope->key, Str8Lit("###ok"));
  BeginFrame({10, 10});
  UI_Event accept = {};
  accept.kind = UI_EventKind_Press;
  accept.action = UI_EventAction_Accept;
  accept.key = OS_Key_Return;
  Push(accept);
  scope = UI_BoxFromString(UI_BoxFlag_FocusScope, Str8Lit("###scope"));
  UI_PushParent(scope);
  // The button is new in this frame and has no rectangle yet. A key press goes by the focus key
  // and works at once, whereas the mouse press on the second button below needs a layout first.
  UI_Signal ok = UI_SignalFromBox(Button(UI_BoxFlags_Clickable, "###ok"));
  Press({10, 10});
  UI_Signal other = UI_SignalFromBox(Button(UI_BoxFlag_MouseClickable | UI_BoxFlag_ClickToFocus, "###other"));
  UI_PopParent();
  EndFrame();
  EXPECT_TRUE(ok.flags & UI_SignalFlag_KeyboardPressed);
  EXPECT_FALSE(other.flags & UI_SignalFlag_Pressed);  // laid out only now
  BeginFrame({110, 10});
  scope = UI_BoxFromString(UI_BoxFlag_FocusScope, Str8Lit("###scope"));
  UI_PushParent(scope);
  // In the frame before, ###other stood to the right of the 100 px wide ###ok, and its signal
  // still uses that rectangle. So x = 110 hits it although it is the only button built now.
  Press({110, 10});
  other = UI_SignalFromBox(Button(UI_BoxFlag_MouseClickable | UI_BoxFlag_ClickToFocus, "###other"));
  UI_PopParent();
  EndFrame();
  EXPECT_TRUE(other.flags & UI_SignalFlag_Pressed);
  // The click names the new focus in the scope's next_ fields. It makes the box focus-hot and
  // leaves the active key at 0, so one click selects the control without entering it.
  EXPECT_EQ(scope->next_focus_hot_key, other.box->key);
  EXPECT_EQ(scope->next_focus_active_key, 0u);
}

TEST_F(UISignal, ConsumingKeyPresses) {
  BeginFrame();
  UI_Event ev = {};
  ev.kind = UI_EventKind_Press;
  ev.key = OS_Key_Tab;
  ev.modifiers = OS_Modifier_Shift;
  Push(ev);
  // Push has stored its own copy, so the same variable can be changed and pushed again. The
  // Shift+Tab press is still found further down.
  ev.key = OS_Key_Esc;
  ev.modifiers = 0;
  ev.action = UI_EventAction_Cancel;
  Push(ev);
  EXPECT_FALSE(UI_ConsumeKeyPress(UI_EventAction_Accept));
  // Modifiers must match exactly: asking for Tab with none does not take Shift+Tab. A failed
  // request leaves the event queued, and a successful one removes it, which is why the second
  // Cancel below finds nothing.
  EXPECT_FALSE(UI_ConsumeKeyPressWithMods(0, OS_Key_Tab));
  EXPECT_TRUE(UI_ConsumeKeyPressWithMods(OS_Modifier_Shift, OS_Key_Tab));
  EXPECT_TRUE(UI_ConsumeKeyPress(UI_EventAction_Cancel));
  EXPECT_FALSE(UI_ConsumeKeyPress(UI_EventAction_Cancel));
  EXPECT_EQ(events.count, 0u);
  EXPECT_EQ(events.first, nullptr);
  EXPECT_EQ(events.last, nullptr);
  EndFrame();
}

TEST_F(UISignal, RepeatDragDataHoldAndSnapping) {
  BeginFrame();
  UI_Signal pressed = {};
  pressed.flags = UI_SignalFlag_Pressed;
  EXPECT_EQ(UI_SignalRepeat(pressed), 1u);
  UI_Signal held = {};
  held.flags = UI_SignalFlag_Held;
  // The test sets the frame time itself. After 0.2 s the hold is short of the first repeat at 0.22
  // s; after 0.3 s it has passed 0.22 and 0.29 but not 0.36, so one long frame yields two repeats.
  ui->dt = 0.2f;
  EXPECT_EQ(UI_SignalRepeat(held), 0u);  // first repeat at 0.22 s
  ui->dt = 0.1f;
  EXPECT_EQ(UI_SignalRepeat(held), 2u);  // 0.22 and 0.29
  EXPECT_EQ(UI_SignalRepeat(UI_Signal{}), 0u);

  u8 four[4] = {1, 2, 3, 4};
  UI_DragDataSet(Str8Make(four, 4));
  // The argument is the least size the caller can use. Four stored bytes satisfy a request for two
  // and come back whole; a request for eight is more than is stored and yields eight zero bytes
  // rather than the old four with padding.
  EXPECT_EQ(UI_DragDataGet(2).size, 4u);
  Str8 eight = UI_DragDataGet(8);
  ASSERT_EQ(eight.size, 8u);
  for (u64 i = 0; i < 8; i += 1) EXPECT_EQ(eight.str[i], 0) << i;

  ui->hold_start_us = 0;
  ui->hold_last_frame = ui->frame_index;
  EXPECT_TRUE(UI_HeldFor500ms());
  // The start time is unchanged, so it is the gap that ends the hold: one that was last refreshed
  // two frames ago no longer counts, however long ago it began.
  ui->hold_last_frame = ui->frame_index - 2;
  EXPECT_FALSE(UI_HeldFor500ms());
  EndFrame();

  // 0.26 is 2.6 steps of 0.1, which rounds to 3 and gives 0.3. A zero step or an empty range
  // returns the value untouched, even where it lies outside the range. 1.4 with step 0.5 rounds up
  // to 1.5 and is then cut to the upper end, so clamping comes after snapping.
  EXPECT_FLOAT_EQ(UI_SnapToStep(0.26f, Vec2F32{0, 1}, 0.1f), 0.3f);
  EXPECT_FLOAT_EQ(UI_SnapToStep(0.26f, Vec2F32{0, 1}, 0), 0.26f);
  EXPECT_FLOAT_EQ(UI_SnapToStep(0.26f, Vec2F32{1, 1}, 0.1f), 0.26f);
  EXPECT_FLOAT_EQ(UI_SnapToStep(1.4f, Vec2F32{0, 1}, 0.5f), 1);  // clamped
  EXPECT_FLOAT_EQ(UI_SnapToStep(2.5f, Vec2F32{1, 9}, 1), 3);     // 1.5 steps round away from zero
}

TEST_F(UISignal, FocusQueriesAndNearestScope) {
  BeginFrame();
  EXPECT_EQ(UI_NearestFocusScope(), ui->root);  // the root becomes a scope
  EXPECT_TRUE(ui->root->flags & UI_BoxFlag_FocusRoot);
  EXPECT_EQ(ui->focus_scope_key, ui->root->key);
  EXPECT_EQ(ui->focus_scope_fallback, 1u);
  // A navigation flag alone is enough to make a box a focus scope; FocusScope itself is not set
  // here.
  UI_Box *scope = UI_BoxFromString(UI_BoxFlag_FocusNavY, Str8Lit("###list"));
  EXPECT_EQ(ui->focus_scope_key, scope->key);  // a real scope replaces the fallback
  scope->focus_active_key = 42;
  scope->focus_hot_key = 43;
  UI_PushParent(scope);
  EXPECT_EQ(UI_NearestFocusScope(), scope);
  // An active key counts as hot as well, but not the other way round: 42 answers to both questions
  // and 43 to one. Key 0 means no box and is not active.
  EXPECT_TRUE(UI_IsFocusActive(42));
  EXPECT_TRUE(UI_IsFocusHot(42));
  EXPECT_TRUE(UI_IsFocusHot(43));
  EXPECT_FALSE(UI_IsFocusActive(43));
  EXPECT_FALSE(UI_IsFocusActive(0));
  UI_PopParent();
  // Focus queries look at the scope around the current parent, so once this scope is popped its
  // keys no longer answer.
  EXPECT_FALSE(UI_IsFocusHot(43));
  EndFrame();
}

TEST_F(UISignal, DropSitesCopyTargetAndNumberEntry) {
  BeginFrame();
  Frame(UI_BoxFlag_DropSite | UI_BoxFlag_MouseClickable);
  // No payload in flight: the site under the pointer is drop-hot.
  BeginFrame({10, 10});
  UI_Signal sig = Frame(UI_BoxFlag_DropSite | UI_BoxFlag_MouseClickable);
  EXPECT_EQ(ui->drop_hot_key, sig.box->key);
  // A payload of kind 5 reaches only a site that accepts kind 5.
  ui->drag_payloads[0] = UI_DragPayload{1, 0, 5, 0, 0, {}, {}, {}, {}};
  struct Case {
    u64 accepted;
    UI_Key expected_hot;
  } cases[] = {{1ull << 4, 0}, {1ull << 5, sig.box->key}};
  for (Case c : cases) {
    // Both keys are cleared so that a case cannot pass on a value left from the one before. This
    // matters for the refusing case, which runs right after the site was drop-hot.
    ui->drop_hot_key = 0;
    ui->drag_payloads[0].drop_target_key = 0;
    BeginFrame({10, 10});
    // The accepted kinds are a bit mask with one bit per kind, so kind 5 needs bit 5: 1 << 4
    // refuses it and 1 << 5 takes it. Mask and marker are for the next box built, so they are set
    // just before the site.
    ui->next_accepted_drag_kinds = c.accepted;
    ui->next_accepted_drag_kinds_set = 1;
    Frame(UI_BoxFlag_DropSite | UI_BoxFlag_MouseClickable);
    EXPECT_EQ(ui->drag_payloads[0].drop_target_key, c.expected_hot) << c.accepted;
    EXPECT_EQ(ui->drop_hot_key, c.expected_hot) << c.accepted;
  }
  // The pointer leaves: the keys that named the site are cleared.
  BeginFrame({500, 500});
  Frame(UI_BoxFlag_DropSite | UI_BoxFlag_MouseClickable);
  EXPECT_EQ(ui->drop_hot_key, 0u);
  EXPECT_EQ(ui->drag_payloads[0].drop_target_key, 0u);
  ui->drag_payloads[0] = UI_DragPayload{};

  // A copy command reaches the focus-active box of its scope.
  BeginFrame();
  UI_Box *scope = UI_BoxFromString(UI_BoxFlag_FocusScope, Str8Lit("###scope"));
  EndFrame();
  scope->focus_active_key = UI_KeyFromString(scope->key, Str8Lit("###text"));
  BeginFrame({10, 10});
  UI_Event copy = {};
  copy.kind = UI_EventKind_Edit;
  copy.action = UI_EventAction_Edit;
  // The same flags the key table gives for Ctrl+C. The box is found through the scope's active
  // key, so the pointer plays no part in choosing it.
  copy.action_flags = 0x85;
  Push(copy);
  scope = UI_BoxFromString(UI_BoxFlag_FocusScope, Str8Lit("###scope"));
  UI_PushParent(scope);
  sig = UI_SignalFromBox(Button(UI_BoxFlag_MouseClickable, "###text"));
  UI_PopParent();
  EndFrame();
  EXPECT_EQ(ui->copy_target_key, sig.box->key);
  EXPECT_EQ(events.count, 0u);

  // A left press on another box cancels a number entry under way.
  ui->number_entry_key = 99;
  ui->number_entry_length = 3;
  ui->number_entry_typing = 1;
  BeginFrame({10, 10});
  Press({10, 10});
  Frame();
  EXPECT_EQ(ui->number_entry_key, 0u);
  EXPECT_EQ(ui->number_entry_length, 0u);
  EXPECT_EQ(ui->number_entry_typing, 0u);
}

TEST(UISignalNoState, PointerAndOccluderWithoutAState) {
  // Uses a plain TEST because the fixture would bring a state of its own. Without one, both
  // queries answer with zeros.
  UI_StateSelect(0);
  EXPECT_EQ(UI_MousePosition().x, 0);
  Rect2F32 r = UI_OccluderRect(&UI_NilBox);
  EXPECT_EQ(r.x1, 0);
}

TEST_F(UISignal, ModalCoversAllButThePopupLayers) {
  BeginFrame();
  UI_Box *modal_root = UI_BoxFromString(0, Str8Lit("###modal_root"));
  UI_PushParent(modal_root);
  UI_Box *in_modal = Button(UI_BoxFlag_MouseClickable, "###in_modal");
  UI_PopParent();
  UI_Box *tip_root = UI_BoxFromString(0, Str8Lit("###tip_root"));
  UI_PushParent(tip_root);
  UI_Box *in_tip = Button(UI_BoxFlag_MouseClickable, "###in_tip");
  UI_PopParent();
  UI_Box *app = Button(UI_BoxFlag_MouseClickable, "###app");
  EndFrame();
  ui->modal_root = modal_root;
  ui->tooltip_root = tip_root;
  // The modal state is set by hand after the frame has ended, so the boxes keep their parents and
  // the occluder queries can be asked directly. Which rectangle a box gets depends on the layer it
  // descends from.
  ui->modal_active = 1;
  modal_root->rect = Rect2F32{0, 0, 800, 600};
  EXPECT_EQ(UI_OccluderRect(app).x1, 800);
  EXPECT_EQ(UI_OccluderRect(in_modal).x1, 0);
  EXPECT_EQ(UI_OccluderRect(in_tip).x1, 0);  // tooltips lie above a modal
  // An empty modal rectangle falls back to the window's client area (none without a window).
  modal_root->rect = Rect2F32{};
  EXPECT_EQ(UI_OccluderRect(app).x1, 0);
  // With a context menu open too, the occluder covers both.
  ui->ctx_menu_root = UI_BoxFromKey(0, 0);
  ui->ctx_menu_root->rect = Rect2F32{700, 500, 900, 700};
  // ctx_menu_open is not set here: a fade above zero is enough for the menu to cover what lies
  // below it, so a menu still fading keeps blocking.
  ui->ctx_menu_fade = 0.5f;
  modal_root->rect = Rect2F32{100, 100, 200, 200};
  // The two rectangles are joined into one that encloses both, from 100, 100 to 900, 700. It also
  // covers the gap between them, where neither popup lies.
  Rect2F32 both = UI_OccluderRect(app);
  EXPECT_EQ(both.x0, 100);
  EXPECT_EQ(both.y1, 700);
  EXPECT_EQ(UI_OccluderRect(in_tip).x0, 700);  // tooltips are under an open context menu
  ui->modal_active = 0;
  ui->ctx_menu_fade = 0;
  ui->modal_root = ui->tooltip_root = ui->ctx_menu_root = &UI_NilBox;
}
