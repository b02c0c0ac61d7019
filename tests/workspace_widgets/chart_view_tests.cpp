// Chart view state over whole UI frames: drags and their modes, band and box zoom, the wheel,
// double click, the hovered bin, the cursor, and the cache of eight slots.
#include "tests/tw_ui/ui_frame_support.h"

#include "apps/orlet/workspace/widgets/chart_view.h"

namespace chart_view_test {
using namespace ui_test;

struct ChartSetup {
  f32 width, height;
  f64 x0, x1, y0, y1;
  u32 x_bins, y_bins, two_dimensional, snap;
};

class ChartView : public UIFrameTest {
 protected:
  UI_Box *box = 0;
  ChartViewState *state = 0;
  ChartHover hover = {};
  ChartSetup setup = {400, 300, 0, 1, 0, 100, 32, 1, 0, 0};

  void SetUp() override {
    UIFrameTest::SetUp();
    MemoryZeroStruct(&chart_view_cache);
  }
  // One frame of a chart box at (100, 50); its plot is the box's rectangle from the last layout,
  // y running from its bottom up to its top.
  void Frame(void) {
    Begin();
    UI_SetNextFixedX(100);
    UI_SetNextFixedY(50);
    UI_SetNextFixedWidth(setup.width);
    UI_SetNextFixedHeight(setup.height);
    box = UI_BoxFromString(UI_BoxFlag_MouseClickable | UI_BoxFlag_Scroll, Str8Lit("##chart"));
    UI_Signal signal = UI_SignalFromBox(box);
    state = ChartView_StateForKey(box->key);
    Chart_HandleInput(box, &signal, state, &hover, box->rect, setup.x0, setup.x1, setup.y0, setup.y1, setup.x_bins,
                      setup.y_bins, setup.two_dimensional, setup.snap, box->rect.y0);
    End();
  }
  void Frames(u32 n) {
    for (u32 i = 0; i < n; i += 1) Frame();
  }
  void Release(Vec2F32 p) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Release;
    ev.key = OS_Key_LeftMouseButton;
    ev.position = p;
    Add(ev);
    fake_buttons_down[0] = 0;
  }
  // A press later than the double-click time after the one before, unless quick.
  void Press(Vec2F32 p, b32 quick = 0) {
    if (!quick) now_us += 1000000;
    PressAt(p);
    fake_buttons_down[0] = 1;
  }
  // Press at a, hold while moving to b (the mode is read there), release at b.
  u32 Drag(Vec2F32 a, Vec2F32 b) {
    Press(a);
    Frame();
    MoveTo(b);
    Frame();
    u32 mode = state->mode;
    Release(b);
    Frame();
    return mode;
  }
};

TEST_F(ChartView, DragsSelectAndZoom) {
  struct Case {
    const char *name;
    ChartSetup setup;
    Vec2F32 from, to;
    u32 mode;
    u32 x_zoomed, y_zoomed;
    f64 x_start, x_end, y_start, y_end;  // checked where zoomed
  } cases[] = {
      {"x band", {400, 300, 0, 1, 0, 100, 32, 1, 0, 0}, {200, 100}, {212, 103}, ChartDragMode_XBand, 1, 0, 0.25, 0.28, 0, 0},
      {"box", {400, 300, 0, 1, 0, 100, 32, 1, 0, 0}, {200, 100}, {212, 112}, ChartDragMode_Box, 1, 1, 0.25, 0.28, 238 / 3., 250 / 3.},
      {"y band", {400, 300, 0, 1, 0, 100, 32, 1, 0, 0}, {200, 200}, {203, 140}, ChartDragMode_YBand, 0, 1, 0, 0, 50, 70},
      {"moved only", {400, 300, 0, 1, 0, 100, 32, 1, 0, 0}, {200, 100}, {205, 100}, ChartDragMode_Moved, 0, 0, 0, 0, 0, 0},
      {"not moved", {400, 300, 0, 1, 0, 100, 32, 1, 0, 0}, {200, 100}, {200.5f, 100}, ChartDragMode_None, 0, 0, 0, 0, 0, 0},
      // 99 % of x is not a zoom, 50 % of y is.
      {"box over most of x", {400, 300, 0, 1, 0, 100, 32, 1, 0, 0}, {102, 100}, {498, 250}, ChartDragMode_Box, 0, 1, 0, 0,
       100 / 3., 250 / 3.},
      // A plot 4 px wide takes no drag at all.
      {"narrow plot", {4, 300, 0, 1, 0, 100, 32, 1, 0, 0}, {101, 100}, {113, 103}, ChartDragMode_None, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryZeroStruct(&chart_view_cache);
    setup = c.setup;
    Frames(2);
    EXPECT_EQ(Drag(c.from, c.to), c.mode);
    EXPECT_EQ(state->dragging, 0u);
    EXPECT_EQ(state->mode, 0u);
    EXPECT_EQ(state->x_zoomed, c.x_zoomed);
    EXPECT_EQ(state->y_zoomed, c.y_zoomed);
    if (c.x_zoomed) {
      EXPECT_NEAR(state->x_start, c.x_start, 1e-9);
      EXPECT_NEAR(state->x_end, c.x_end, 1e-9);
      EXPECT_EQ(hover.x_start, state->x_start);
    } else {
      EXPECT_EQ(hover.x_start, c.setup.x0);
      EXPECT_EQ(hover.x_end, c.setup.x1);
    }
    if (c.y_zoomed) {
      EXPECT_NEAR(state->y_start, c.y_start, 1e-9);
      EXPECT_NEAR(state->y_end, c.y_end, 1e-9);
      EXPECT_EQ(hover.y_end, state->y_end);
    }
  }
}

TEST_F(ChartView, SelectionWhileDragging) {
  Frames(2);
  Press(Vec2F32{200, 100});
  Frame();
  EXPECT_EQ(state->dragging, 1u);
  EXPECT_EQ(box->hover_cursor, (u32)OS_CursorKind_Cross);
  MoveTo(Vec2F32{212, 103});
  Frame();
  EXPECT_EQ(state->selection[0], 200);
  EXPECT_EQ(state->selection[1], 50);
  EXPECT_EQ(state->selection[2], 212);
  EXPECT_EQ(state->selection[3], 350);
  // The current point is clamped to the plot.
  MoveTo(Vec2F32{900, 20});
  Frame();
  EXPECT_EQ(state->drag_current[0], 500);
  EXPECT_EQ(state->drag_current[1], 50);
  EXPECT_EQ(state->mode, (u32)ChartDragMode_Box);
  EXPECT_TRUE(ui->frame_requested);
  Release(Vec2F32{900, 20});
  Frame();
  EXPECT_EQ(state->dragging, 0u);
  EXPECT_EQ(box->hover_cursor, (u32)OS_CursorKind_Arrow);  // the pointer is outside the box
}

TEST_F(ChartView, WheelZoomAndDoubleClick) {
  Frames(2);
  Vec2F32 p = {237, 163};
  WheelAt(p, 30);  // wheel up zooms in
  Frame();
  WheelAt(p, 30);
  Frame();
  EXPECT_TRUE(state->x_zoomed && state->y_zoomed);
  EXPECT_NEAR(state->x_end - state->x_start, 1 / (1.12 * 1.12), 1e-12);
  EXPECT_NEAR(state->x_start + (237 - 100) / 400. * (state->x_end - state->x_start), 137 / 400., 1e-12);
  WheelAt(p, -30);
  Frame();
  WheelAt(p, -30);
  Frame();
  EXPECT_NEAR(state->x_start, 0, 1e-12);
  EXPECT_NEAR(state->x_end, 1, 1e-12);
  EXPECT_NEAR(state->y_start, 0, 1e-10);
  EXPECT_NEAR(state->y_end, 100, 1e-10);
  EXPECT_FALSE(state->x_zoomed || state->y_zoomed);

  // Zoomed in, then a double click anywhere on the plot unzooms both axes.
  WheelAt(p, 30);
  Frame();
  ASSERT_TRUE(state->x_zoomed);
  Press(Vec2F32{300, 300});
  Frame();
  Release(Vec2F32{300, 300});
  Frame();
  EXPECT_TRUE(state->x_zoomed);
  Press(Vec2F32{300, 300}, 1);
  Frame();
  EXPECT_FALSE(state->x_zoomed || state->y_zoomed);
  EXPECT_EQ(state->dragging, 0u);
  Release(Vec2F32{300, 300});
  Frame();

  // A plot 4 px wide never zooms.
  MemoryZeroStruct(&chart_view_cache);
  setup.width = 4;
  Frames(2);
  WheelAt(Vec2F32{102, 100}, 30);
  Frame();
  EXPECT_FALSE(state->x_zoomed || state->y_zoomed);
}

TEST_F(ChartView, HoverAndCursor) {
  struct Case {
    const char *name;
    ChartSetup setup;
    Vec2F32 at;
    u32 valid, x_bin, y_bin, cursor;
  } cases[] = {
      // Snapped to the nearest index, never past the last entry.
      {"palette 4.6", {400, 300, 0, 10, 0, 1, 5, 1, 0, 1}, {284, 200}, 1, 4, 0, OS_CursorKind_Cross},
      {"palette 5.7", {400, 300, 0, 10, 0, 1, 5, 1, 0, 1}, {328, 200}, 1, 4, 0, OS_CursorKind_Cross},
      {"palette 1.4", {400, 300, 0, 10, 0, 1, 5, 1, 0, 1}, {156, 200}, 1, 1, 0, OS_CursorKind_Cross},
      {"bins 4.6", {400, 300, 0, 10, 0, 1, 5, 1, 0, 0}, {284, 200}, 1, 2, 0, OS_CursorKind_Cross},
      // A grid hides the cursor over its hovered cell.
      {"grid", {360, 240, 0, 1, 0, 0.4, 36, 24, 1, 0}, {100 + 355, 50 + 235}, 1, 35, 0, OS_CursorKind_Hidden},
      {"grid top", {360, 240, 0, 1, 0, 0.4, 36, 24, 1, 0}, {100 + 15, 50 + 1}, 1, 1, 23, OS_CursorKind_Hidden},
      {"grid without rows", {360, 240, 0, 1, 0, 0.4, 36, 0, 1, 0}, {200, 100}, 0, 0, 0, OS_CursorKind_Cross},
      {"narrow plot", {4, 300, 0, 10, 0, 1, 5, 1, 0, 1}, {102, 200}, 0, 0, 0, OS_CursorKind_Cross},
      {"outside", {400, 300, 0, 10, 0, 1, 5, 1, 0, 1}, {600, 200}, 0, 0, 0, OS_CursorKind_Arrow},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryZeroStruct(&chart_view_cache);
    setup = c.setup;
    MoveTo(Vec2F32{-10, -10});
    Frames(2);
    MoveTo(c.at);
    Frames(2);
    EXPECT_EQ(hover.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(hover.x_bin, c.x_bin);
      EXPECT_EQ(hover.y_bin, c.y_bin);
    }
    EXPECT_EQ(box->hover_cursor, c.cursor);
  }
  // While the button is held over a grid the cross shows, and a drag hovers nothing.
  Press(Vec2F32{200, 100});
  Frame();
  EXPECT_EQ(box->hover_cursor, (u32)OS_CursorKind_Cross);
  EXPECT_FALSE(hover.valid);
  Release(Vec2F32{200, 100});
  Frame();
}

// A pointer resting on the plot, hovering or holding the button, asks for no frame once the hot
// fade is over; what changes the readout or the drag asks for the frame that shows it.
TEST_F(ChartView, ARestingPointerAsksForNoFrame) {
  // Frames with no input until one asks for no further frame; false when none does.
  auto settles = [&] {
    for (u32 i = 0; i < 200; i += 1) {
      Frame();
      if (!ui->frame_requested) return true;
    }
    return false;
  };
  MoveTo(Vec2F32{-10, -10});
  Frames(2);
  MoveTo(Vec2F32{284, 200});
  Frame();
  EXPECT_TRUE(ui->frame_requested) << "the pointer came onto the chart";
  ASSERT_TRUE(hover.valid);
  ASSERT_TRUE(settles()) << "hovering the chart asks for frames with the pointer at rest";
  u32 bin = hover.x_bin;
  struct Case {
    const char *what;
    Vec2F32 at;
    b32 asks;  // the frame that reads the move asks for another
  } moves[] = {
      {"within the bin", {285, 201}, 0},
      {"to another bin", {330, 201}, 1},
      {"back", {284, 200}, 1},
  };
  for (const Case &c : moves) {
    SCOPED_TRACE(c.what);
    MoveTo(c.at);
    Frame();
    EXPECT_EQ((b32)ui->frame_requested, c.asks);
    EXPECT_TRUE(settles());
  }
  EXPECT_EQ(hover.x_bin, bin);
  // The button held still: the press starts a drag, then nothing changes until the pointer moves.
  Press(Vec2F32{284, 200});
  Frame();
  EXPECT_EQ(state->dragging, 1u);
  EXPECT_TRUE(ui->frame_requested);
  EXPECT_TRUE(settles()) << "a held button asks for frames with the pointer at rest";
  MoveTo(Vec2F32{320, 240});
  Frame();
  EXPECT_TRUE(ui->frame_requested);
  EXPECT_EQ(state->mode, (u32)ChartDragMode_Box);
  Release(Vec2F32{320, 240});
  Frame();
  EXPECT_TRUE(state->x_zoomed);
  EXPECT_TRUE(ui->frame_requested);
  EXPECT_TRUE(settles());
}

TEST(ChartViewCache, SlotsAndRecycling) {
  MemoryZeroStruct(&chart_view_cache);
  // A new slot starts reset; the same key finds it again unchanged.
  ChartViewState *first = ChartView_StateForKey(11);
  EXPECT_EQ(first->minimum_move, 1.0f);
  EXPECT_EQ(first->axis_lock, 10.0f);
  first->x_zoomed = 1;
  EXPECT_EQ(ChartView_StateForKey(11), first);
  EXPECT_EQ(first->x_zoomed, 1u);

  // Nine charts looked up in turn each frame: each lookup recycles the least recently used slot,
  // so every chart finds its zoom gone.
  MemoryZeroStruct(&chart_view_cache);
  for (u32 frame = 0; frame < 3; frame += 1) {
    for (u64 key = 1; key <= 9; key += 1) {
      ChartViewState *s = ChartView_StateForKey(key);
      EXPECT_EQ(s->key, key);
      EXPECT_EQ(s->x_zoomed, 0u) << "frame " << frame << " key " << key;
      s->x_zoomed = 1;
    }
  }
  // Eight charts keep theirs.
  MemoryZeroStruct(&chart_view_cache);
  for (u32 frame = 0; frame < 3; frame += 1) {
    for (u64 key = 1; key <= 8; key += 1) {
      ChartViewState *s = ChartView_StateForKey(key);
      EXPECT_EQ(s->x_zoomed, frame > 0 ? 1u : 0u);
      s->x_zoomed = 1;
    }
  }
  // On equal last use the lower slot goes first.
  MemoryZeroStruct(&chart_view_cache);
  for (u32 i = 0; i < CHART_VIEW_SLOTS; i += 1) chart_view_cache.slots[i].key = 100 + i, chart_view_cache.slots[i].last_use = 5;
  EXPECT_EQ(ChartView_StateForKey(1), &chart_view_cache.slots[0]);

  // Key 0 returns the first empty slot untouched.
  MemoryZeroStruct(&chart_view_cache);
  ChartView_StateForKey(1);
  ChartView_StateForKey(2);
  chart_view_cache.slots[2].x_zoomed = 1;
  chart_view_cache.slots[2].minimum_move = 4;
  ChartViewState *empty = ChartView_StateForKey(0);
  EXPECT_EQ(empty, &chart_view_cache.slots[2]);
  EXPECT_EQ(empty->x_zoomed, 1u);
  EXPECT_EQ(empty->minimum_move, 4.0f);
  EXPECT_EQ(empty->last_use, chart_view_cache.use_counter);

  // A new image clears zoom and drag once.
  ChartViewState *s = ChartView_StateForKey(7);
  s->image_serial = 3;
  s->x_zoomed = s->y_zoomed = s->dragging = 1;
  s->mode = ChartDragMode_Box;
  ChartView_MatchImage(s, 3);
  EXPECT_EQ(s->x_zoomed, 1u);
  ChartView_MatchImage(s, 4);
  EXPECT_EQ(s->image_serial, 4u);
  EXPECT_EQ(s->x_zoomed + s->y_zoomed + s->dragging + s->mode, 0u);
}

}  // namespace chart_view_test
