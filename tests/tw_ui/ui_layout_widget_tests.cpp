// The layout widgets over whole frames: the spacer, splitter strips (line, grip, cursor, hit
// margin), both splitter drag drivers with their clamps and Escape, and the scroll bar's
// thumb, drag, wheel, arrows and track paging.
#include <math.h>

#include "tests/tw_ui/ui_frame_support.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

namespace ui_layout_widget_test {
using namespace ui_test;

static UI_Box *FindString(UI_Box *root, const char *needle) {
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if (Str8FindNeedle(b->string, 0, Str8C(needle), 0) < b->string.size) return b;
  }
  return &UI_NilBox;
}
static f32 Width(UI_Box *b) { return b->rect.x1 - b->rect.x0; }
static f32 Height(UI_Box *b) { return b->rect.y1 - b->rect.y0; }
static Vec2F32 Centre(UI_Box *b) { return Vec2F32{(b->rect.x0 + b->rect.x1) / 2, (b->rect.y0 + b->rect.y1) / 2}; }

class UILayoutWidget : public UIFrameTest {
 protected:
  void SetUp() override {
    window_size = {1200, 800};
    UIFrameTest::SetUp();
  }

  // A split of extent pixels along the axis: first child, strip, second child, as the
  // workspace host lays a split out.
  f32 a = 0.5f, b = 0.5f;
  UI_Signal strip = {};
  void PairScene(u32 axis, f32 extent, f32 minimum) {
    UI_Size full = {UI_SizeKind_ParentPercent, 1, 0};
    UI_SetNextPrefWidth(axis == 0 ? Px(extent) : Px(300));
    UI_SetNextPrefHeight(axis == 0 ? Px(300) : Px(extent));
    if (axis == 0) UI_Row(Str8Lit("###pair"));
    else UI_Column(Str8Lit("###pair"));
    for (u32 i = 0; i < 2; i += 1) {
      UI_Size along = Px(Max(1.f, extent * (i == 0 ? a : b) - 2.5f));
      UI_SetNextPrefWidth(axis == 0 ? along : full);
      UI_SetNextPrefHeight(axis == 0 ? full : along);
      UI_BoxFromString(0, i == 0 ? Str8Lit("###first") : Str8Lit("###second"));
      if (i == 0) UI_SplitterDragPair(&strip, axis, &a, &b, extent, minimum, Str8Lit("###split"));
    }
    UI_PopParent();
  }
  void PairFrame(u32 axis, f32 extent, f32 minimum) {
    Begin();
    PairScene(axis, extent, minimum);
    End();
  }

  // A sidebar on the right of a 600-px row, its width dragged from the far side.
  f32 sidebar = 300;
  void SidebarFrame(f32 min, f32 max) {
    Begin();
    UI_SetNextPrefWidth(Px(1000));
    UI_SetNextPrefHeight(Px(300));
    UI_Row(Str8Lit("###sidebar_row"));
    UI_PushPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefWidth(Px(1000 - 5 - sidebar, 0));
    UI_BoxFromString(0, Str8Lit("###view"));
    UI_SplitterDragSize(&strip, 0, 1, &sidebar, min, max, Str8Lit("###sidebar_splitter"));
    UI_SetNextPrefWidth(Px(sidebar));
    UI_BoxFromString(0, Str8Lit("###sidebar"));
    UI_PopPrefHeight();
    UI_PopParent();
    End();
  }
};

////////////////////////////////
// Spacer and strip

TEST_F(UILayoutWidget, SpacerTakesItsSizeAlongTheParentAxis) {
  UI_Signal across = {}, down = {};
  Begin();
  UI_SetNextPrefHeight(Px(50));
  UI_Row(Str8Lit("###row"));
  UI_Size ten = Px(10);
  UI_Spacer(&across, &ten);
  UI_PopParent();
  UI_SetNextPrefWidth(Px(50));
  UI_Column(Str8Lit("###column"));
  UI_Spacer(&down, &ten);
  UI_PopParent();
  End();
  EXPECT_EQ(across.box->pref_size[UI_Axis_X].kind, (u32)UI_SizeKind_Pixels);
  EXPECT_FLOAT_EQ(Width(across.box), 10);
  EXPECT_FLOAT_EQ(Height(down.box), 10);
  for (UI_Signal s : {across, down}) {
    EXPECT_EQ(s.box->key, 0u);
    EXPECT_EQ(s.box->flags, UI_BoxFlag_LayoutOnly);
    EXPECT_EQ(s.flags, 0u);
  }
}

TEST_F(UILayoutWidget, StripLineGripCursorAndHitMargin) {
  struct Case {
    u32 axis;
    u32 cursor;
    const char *grip;
  } cases[] = {{0, OS_CursorKind_SizeWE, "\xEE\xAA\xBC"}, {1, OS_CursorKind_SizeNS, "\xEE\xAA\xBB"}};
  for (Case c : cases) {
    PairFrame(c.axis, 400, 64);
    PairFrame(c.axis, 400, 64);
    UI_Box *box = strip.box;
    // 197.5 px, the strip of 5, 197.5 px; the strip spans the split's other side.
    f32 thick = c.axis == 0 ? Width(box) : Height(box);
    f32 start = c.axis == 0 ? box->rect.x0 : box->rect.y0;
    EXPECT_FLOAT_EQ(thick, 5) << c.axis;
    EXPECT_FLOAT_EQ(start, 197) << c.axis;
    EXPECT_FLOAT_EQ(c.axis == 0 ? Height(box) : Width(box), 300) << c.axis;
    EXPECT_TRUE(box->flags & UI_BoxFlag_AllowOverflowX);
    EXPECT_TRUE(box->flags & UI_BoxFlag_AllowOverflowY);
    EXPECT_EQ(box->hover_cursor, c.cursor);
    EXPECT_FLOAT_EQ(box->hit_margin, 24);
    // The 1-px line in the middle of the strip.
    UI_Box *line = FindString(box, "##spl_line_");
    ASSERT_FALSE(UI_BoxIsNil(line));
    EXPECT_FLOAT_EQ(c.axis == 0 ? Width(line) : Height(line), 1);
    EXPECT_FLOAT_EQ(c.axis == 0 ? line->rect.x0 : line->rect.y0, start + 2);
    EXPECT_FLOAT_EQ(c.axis == 0 ? Height(line) : Width(line), 300);
    EXPECT_GT(line->background_color.w, 0);
    // The grip: a font-size square centred on the strip with the axis's glyph.
    UI_Box *grip = FindString(box, "##spl_grab_");
    ASSERT_FALSE(UI_BoxIsNil(grip)) << c.axis;
    EXPECT_FLOAT_EQ(Width(grip), 16);
    EXPECT_FLOAT_EQ(Height(grip), 16);
    EXPECT_NEAR(Centre(grip).x, Centre(box).x, 1) << c.axis;
    EXPECT_NEAR(Centre(grip).y, Centre(box).y, 1) << c.axis;
    ASSERT_FALSE(UI_BoxIsNil(grip->first));
    EXPECT_TRUE(Str8Match(UI_BoxDisplayString(grip->first), Str8C(c.grip), 0));

    // The pointer 20 px beside the strip (within 1.5 font sizes) makes it hot and sets the cursor.
    Vec2F32 beside = Centre(box);
    if (c.axis == 0) beside.x = box->rect.x1 + 20;
    else beside.y = box->rect.y1 + 20;
    MoveTo(beside);
    PairFrame(c.axis, 400, 64);
    EXPECT_TRUE(strip.flags & UI_SignalFlag_Hot) << c.axis;
    EXPECT_EQ(ui->cursor_kind, c.cursor);
    MoveTo(Vec2F32{1100, 700});
    PairFrame(c.axis, 400, 64);
    EXPECT_FALSE(strip.flags & UI_SignalFlag_Hot);
  }
}

TEST_F(UILayoutWidget, NarrowOrFrozenStrips) {
  // A strip 1 px long has no grip; a strip that is not interactive never turns hot.
  for (u32 frame = 0; frame < 2; frame += 1) {
    Begin();
    UI_SetNextPrefHeight(Px(1));
    UI_Splitter(0, Str8Lit("###short"), 1);
    UI_Splitter(0, Str8Lit("###frozen"), 0);
    End();
  }
  UI_Box *short_strip = FindString(area, "###short");
  UI_Box *frozen = FindString(area, "###frozen");
  EXPECT_FLOAT_EQ(Height(short_strip), 1);
  EXPECT_TRUE(UI_BoxIsNil(FindString(short_strip, "##spl_grab_")));
  EXPECT_FALSE(UI_BoxIsNil(FindString(frozen, "##spl_grab_")));
  EXPECT_FALSE(frozen->flags & UI_BoxFlags_Clickable);
  MoveTo(Centre(frozen));
  Begin();
  UI_SetNextPrefHeight(Px(1));
  UI_Splitter(0, Str8Lit("###short"), 1);
  UI_Signal sig = UI_SignalFromBox(UI_Splitter(0, Str8Lit("###frozen"), 0));
  End();
  EXPECT_FALSE(sig.flags & UI_SignalFlag_Hot);
  EXPECT_EQ(ui->cursor_kind, (u32)OS_CursorKind_Arrow);
}

////////////////////////////////
// Drag drivers

TEST_F(UILayoutWidget, PairDragClampsToTheMinimum) {
  struct Case {
    u32 axis;
    f32 extent, minimum, pointer;
    f32 a;
  } cases[] = {
      {0, 1000, 100, 50, 0.1f},      {0, 1000, 100, 980, 0.9f}, {0, 1000, 100, 700, 0.7f}, {0, 1000, 600, 50, 0.5f},
      {0, 1000, 600, 980, 0.5f},     {1, 400, 64, 10, 0.16f},   {1, 400, 64, 395, 0.84f},  // 4 font sizes from either
                                                                                           // edge
      {1, 100, 64, 10, 0.5f},        {1, 100, 64, 90, 0.5f},  // narrower than 8 font sizes: the middle
      {0, 1000, 0.2f, 0.1f, 0.001f},                          // a minimum below 1 px counts as 1
  };
  for (Case c : cases) {
    a = b = 0.5f;
    PairFrame(c.axis, c.extent, c.minimum);
    PressAt(Centre(strip.box));
    PairFrame(c.axis, c.extent, c.minimum);
    EXPECT_TRUE(strip.flags & UI_SignalFlag_Held);
    MoveTo(c.axis == 0 ? Vec2F32{c.pointer, 150} : Vec2F32{150, c.pointer});
    PairFrame(c.axis, c.extent, c.minimum);
    EXPECT_NEAR(a, c.a, 1e-5) << c.axis << " " << c.extent << " " << c.pointer;
    EXPECT_NEAR(a + b, 1, 1e-6);
    ui->active_key[0] = 0;
  }
}

TEST_F(UILayoutWidget, PairDragKeepsTheSumAndEscapeRestores) {
  a = 0.3f;
  b = 0.5f;  // a sum of 0.8, as the shares of a split inside a larger one
  PairFrame(0, 1000, 100);
  PressAt(Centre(strip.box));
  PairFrame(0, 1000, 100);
  MoveTo(Vec2F32{750, 150});
  PairFrame(0, 1000, 100);
  EXPECT_NEAR(a, 0.7f, 1e-5);  // limited to the sum less the minimum share
  EXPECT_NEAR(b, 0.1f, 1e-5);
  Escape();
  MoveTo(Vec2F32{500, 150});
  PairFrame(0, 1000, 100);
  EXPECT_FLOAT_EQ(a, 0.3f);
  EXPECT_FLOAT_EQ(b, 0.5f);
  EXPECT_EQ(ui->active_key[0], 0u);
  // The drag is over: moving on changes nothing.
  MoveTo(Vec2F32{200, 150});
  PairFrame(0, 1000, 100);
  EXPECT_FLOAT_EQ(a, 0.3f);

  // Shares that sum to nothing count as a sum of 1.
  a = b = 0;
  PairFrame(0, 1000, 100);
  PressAt(Centre(strip.box));
  PairFrame(0, 1000, 100);
  MoveTo(Vec2F32{400, 150});
  PairFrame(0, 1000, 100);
  EXPECT_NEAR(a, 0.4f, 1e-5);
  EXPECT_NEAR(b, 0.6f, 1e-5);
  ui->active_key[0] = 0;
}

TEST_F(UILayoutWidget, SizeDragFromTheFarSideWithinLimits) {
  struct Case {
    f32 min, max, drag, size;
  } cases[] = {{0, 1000, 50, 250}, {200, 400, 150, 200}, {200, 400, -150, 400}, {200, 400, -60, 360}};
  for (Case c : cases) {
    sidebar = 300;
    SidebarFrame(c.min, c.max);
    Vec2F32 at = Centre(strip.box);
    EXPECT_FLOAT_EQ(strip.box->rect.x0, 695);
    PressAt(at);
    SidebarFrame(c.min, c.max);
    EXPECT_FLOAT_EQ(sidebar, 300);
    MoveTo(Vec2F32{at.x + c.drag, at.y + 40});
    SidebarFrame(c.min, c.max);
    EXPECT_FLOAT_EQ(sidebar, c.size) << c.drag;
    // Escape gives back the width the drag started with.
    Escape();
    SidebarFrame(c.min, c.max);
    EXPECT_FLOAT_EQ(sidebar, 300) << c.drag;
    EXPECT_EQ(ui->active_key[0], 0u);
  }
  // A release ends the drag where it is.
  sidebar = 300;
  SidebarFrame(0, 1000);
  Vec2F32 at = Centre(strip.box);
  PressAt(at);
  SidebarFrame(0, 1000);
  MoveTo(Vec2F32{at.x - 40, at.y});
  UI_Event rel = {};
  rel.kind = UI_EventKind_Release;
  rel.key = OS_Key_LeftMouseButton;
  rel.position = Vec2F32{at.x - 40, at.y};
  Add(rel);
  SidebarFrame(0, 1000);
  EXPECT_FLOAT_EQ(sidebar, 300);  // the release frame is not a held frame
  MoveTo(Vec2F32{at.x - 100, at.y});
  SidebarFrame(0, 1000);
  EXPECT_FLOAT_EQ(sidebar, 300);
}

////////////////////////////////
// Scroll area

class UIScrollArea : public UILayoutWidget {
 protected:
  UI_ScrollPosition in = {}, out = {};
  Rng1S64 range = {0, 900};
  i64 page = 100;
  UI_ScrollResult result = {};
  UI_Box *bar = 0;

  // A vertical bar 1.25 font sizes wide and 400 px long at the area's top left.
  void BarFrame(void) {
    Begin();
    UI_SetNextPrefHeight(Px(400));
    UI_ScrollArea(&out, 1, Px(1.25f * UI_TopFontSize()), &in, &range, page, &result);
    End();
    bar = FindString(area, "##_scroll_bar_1");
  }
  UI_Box *Part(const char *name) { return FindString(bar, name); }
  // The arrows show their glyph, so they are found by key under the inner box.
  UI_Box *Arrow(const char *name) {
    return UI_BoxFromKeyLookup(UI_KeyFromString(Part("##_scroll_inner_1")->key, Str8C(name)));
  }
  f32 FreeLength(void) { return floorf(Height(Part("##_scroll_area_1"))) - floorf(Height(Part("##_scroller_1"))); }
};

TEST_F(UIScrollArea, BarPartsAndThumbShares) {
  BarFrame();
  ASSERT_FALSE(UI_BoxIsNil(bar));
  EXPECT_FLOAT_EQ(Width(bar), 20);
  EXPECT_FLOAT_EQ(Height(bar), 400);
  EXPECT_TRUE(bar->flags & UI_BoxFlag_Scroll);
  EXPECT_TRUE(bar->flags & UI_BoxFlag_Clip);
  UI_Box *before = Arrow("##_scroll_arrow_before_1");
  UI_Box *after = Arrow("##_scroll_arrow_after_1");
  UI_Box *track = Part("##_scroll_area_1");
  // The parts sit 1 px inside the border; arrows are t - 2 = 18 px long.
  EXPECT_FLOAT_EQ(before->rect.y0, 1);
  EXPECT_FLOAT_EQ(before->rect.x0, 1);
  EXPECT_FLOAT_EQ(Width(before), 18);
  EXPECT_FLOAT_EQ(Height(before), 18);
  EXPECT_FLOAT_EQ(after->rect.y1, 399);
  EXPECT_FLOAT_EQ(Height(track), 362);
  EXPECT_TRUE(Str8Match(UI_BoxDisplayString(before), Str8Lit("\xEE\xA9\xA5"), 0));  // chevron up
  EXPECT_TRUE(Str8Match(UI_BoxDisplayString(after), Str8Lit("\xEE\xA9\xA1"), 0));   // chevron down
  EXPECT_EQ(before->hover_cursor, (u32)OS_CursorKind_Hand);
  // Theme colours: the bar, its border and the arrows are not left transparent.
  EXPECT_GT(bar->background_color.w, 0);
  EXPECT_GT(bar->border_color.w, 0);
  EXPECT_GT(before->background_color.w, 0);
  EXPECT_GT(Part("##_scroller_1")->background_color.w, 0);

  struct Case {
    i64 min, max, page, index;
    f32 thumb, before;
  } cases[] = {
      {0, 900, 100, 0, 0.1f, 0},       {0, 900, 100, 450, 0.1f, 0.45f}, {0, 900, 100, 900, 0.1f, 0.9f},
      {0, 100000, 10, 0, 0.05f, 0},    {0, 10, 0, 0, 1 / 11.f, 0},  // a page below 1 counts as 1
      {0, 900, 100, 5000, 0.1f, 0.9f},                              // the index is clamped
  };
  for (Case c : cases) {
    range = {c.min, c.max};
    page = c.page;
    in = {c.index, 0};
    BarFrame();
    BarFrame();
    UI_Box *thumb = Part("##_scroller_1");
    track = Part("##_scroll_area_1");
    EXPECT_NEAR(Height(thumb), c.thumb * Height(track), 1) << c.max << " " << c.index;
    EXPECT_NEAR(thumb->rect.y0 - track->rect.y0, c.before * Height(track), 1) << c.max << " " << c.index;
  }

  // An empty range: an inert box, nothing inside, the position unchanged.
  range = {5, 5};
  in = {7, 0.5f};
  BarFrame();
  EXPECT_EQ(bar->flags, 0u);
  EXPECT_TRUE(UI_BoxIsNil(bar->first));
  EXPECT_EQ(out.index, 7);
  EXPECT_FLOAT_EQ(out.fraction, 0.5f);
}

TEST_F(UIScrollArea, ThumbDragCoversTheRange) {
  struct Case {
    i64 min, max, start;
    f32 travel;  // share of the free track length
    i64 index;
    f32 fraction;
  } cases[] = {
      {0, 900, 0, 1, 900, 0}, {50, 150, 50, 0.5f, 100, 0}, {0, 900, 0, 0.25f, 225, 0},
      {0, 900, 0, 2, 900, 0}, {0, 900, 450, -1, 0, 0},     {0, 1000, 0, 0.0015f, 1, 0.5f},
  };
  for (Case c : cases) {
    range = {c.min, c.max};
    page = 100;
    in = {c.start, 0};
    BarFrame();
    BarFrame();
    f32 free = FreeLength();
    Vec2F32 at = Centre(Part("##_scroller_1"));
    PressAt(at);
    BarFrame();
    EXPECT_EQ(result.dragging, 1u);
    EXPECT_EQ(out.index, c.start);
    MoveTo(Vec2F32{at.x + 30, at.y + c.travel * free});
    BarFrame();
    EXPECT_EQ(out.index, c.index) << c.max << " " << c.travel;
    EXPECT_NEAR(out.fraction, c.fraction, 1e-3) << c.max << " " << c.travel;
    ui->active_key[0] = 0;
  }
}

TEST_F(UIScrollArea, WheelArrowsAndTrackStep) {
  in = {300, 0.25f};
  BarFrame();
  BarFrame();
  // A wheel notch towards the user steps by +1; the fraction moves back by as much.
  MoveTo(Centre(bar));
  UI_Event wheel = {};
  wheel.kind = UI_EventKind_Scroll;
  wheel.position = Centre(bar);
  wheel.scroll = Vec2F32{0, -30};
  wheel.wheel = 1;
  Add(wheel);
  BarFrame();
  EXPECT_EQ(out.index, 301);
  EXPECT_FLOAT_EQ(out.fraction, -0.75f);
  EXPECT_EQ(result.steps, 1);

  // The after-arrow steps +1 and is held; the before-arrow -1.
  PressAt(Centre(Arrow("##_scroll_arrow_after_1")));
  BarFrame();
  EXPECT_EQ(out.index, 301);
  EXPECT_EQ(result.steps, 1);
  EXPECT_EQ(result.held_direction, 1);
  BarFrame();
  EXPECT_EQ(result.steps, 0);
  EXPECT_EQ(result.held_direction, 1);
  ui->active_key[0] = 0;
  PressAt(Centre(Arrow("##_scroll_arrow_before_1")));
  BarFrame();
  EXPECT_EQ(out.index, 299);
  EXPECT_EQ(result.held_direction, -1);
  ui->active_key[0] = 0;

  // A click in the track after the thumb pages by one page, before it by minus one page.
  UI_Box *after_track = Part("##scroll_area_after_1");
  PressAt(Centre(after_track));
  BarFrame();
  EXPECT_EQ(result.pages, 1);
  EXPECT_EQ(out.index, 400);
  EXPECT_FLOAT_EQ(out.fraction, 0.25f - 100);
  ui->active_key[0] = 0;
  PressAt(Centre(Part("##scroll_area_before_1")));
  BarFrame();
  EXPECT_EQ(result.pages, -1);
  EXPECT_EQ(out.index, 200);
  ui->active_key[0] = 0;

  // Steps stop at the range's ends.
  in = {890, 0};
  BarFrame();
  PressAt(Centre(Part("##scroll_area_after_1")));
  BarFrame();
  EXPECT_EQ(out.index, 900);
  EXPECT_FLOAT_EQ(out.fraction, -10);
  ui->active_key[0] = 0;
}

}  // namespace ui_layout_widget_test
