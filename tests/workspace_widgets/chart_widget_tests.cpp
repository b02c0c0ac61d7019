// The chart widget over whole UI frames with a test application state: palette and image charts,
// the empty state, the palette's first 32 colours and the hovered bar, the one-colour bar, the
// show_y rule, read-outs, the frame's chart boxes and the widget-name registry, and the zoom that a
// new image clears.
#include "tests/tw_ui/ui_frame_support.h"

#include <string>
#include <vector>

#include "tests/tw_draw/draw_test_helpers.h"

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/host.h"
#include "apps/orlet/workspace/widgets/chart_data.h"
#include "apps/orlet/workspace/widgets/chart_widget.h"
#include "apps/orlet/workspace/model/workspace.h"

namespace chart_widget_test {
using namespace ui_test;

static AppState test_state;

// Copies by size, so the Str8 needs no terminating zero and the result outlives the arena it came
// from.
static std::string Std(Str8 s) { return std::string((const char *)s.str, s.size); }

// Draws chart widgets through whole frames, then reads back what the frame left behind: the
// registered chart boxes, the draw data hung on each box and the text under it. Tests set widgets,
// palette and pointer first, then call Frames.
class ChartWidget : public UIFrameTest {
 protected:
  std::vector<u8> picture;
  // Nine, one more than the chart boxes a frame registers and the names the key registry holds, so
  // a test can overfill both.
  WorkspaceWidget widgets[9] = {};
  u32 widget_count = 1;
  Rect2F32 slot = {100, 50, 500, 350};

  void SetUp() override {
    UIFrameTest::SetUp();
    MemoryZeroStruct(&test_state);
    // Must follow the clearing, which would wipe the area pointers; the document and palette lines
    // below write through them.
    TestApp_AttachAreas(&test_state);
    // These three are globals, so names, zooms and computed data of an earlier test would
    // otherwise carry over into this one.
    MemoryZeroStruct(&chart_widget_keys);
    MemoryZeroStruct(&chart_view_cache);
    MemoryZeroStruct(&chart_data);
    picture.assign(16 * 16 * 4, 255);
    // Pixel i gets i in its first byte and 255 - i in its second, while the other two stay 255.
    // Each level from 0 to 255 thus occurs exactly once in the first two channels.
    for (u32 i = 0; i < 256; i += 1) picture[i * 4] = (u8)i, picture[i * 4 + 1] = (u8)(255 - i);
    test_state.document->has_image = 1;
    // Points into the vector's storage, so picture must not be resized while the document uses it.
    test_state.document->displayed_pixels = picture.data();
    test_state.document->displayed_size[0] = 16;
    test_state.document->displayed_size[1] = 16;
    test_state.document->displayed_rows = 16;
    test_state.document->image_generation = 1;
    app_state = &test_state;
    Set(0, "chart", "chart_kind=rgb;show_x=1;show_y=1");
  }
  void TearDown() override {
    app_state = 0;
    chart_frame_boxes.count = 0;
    UIFrameTest::TearDown();
  }
  void Set(u32 i, const char *name, const char *params) {
    widgets[i] = {};
    widgets[i].kind = WidgetKind_Chart;
    widgets[i].name = Str8C(name);
    widgets[i].params = Str8C(params);
  }
  void Palette(u32 count) {
    test_state.palette->marker_count = count;
    for (u32 i = 0; i < count; i += 1) {
      // Shares rise by one percent per marker and don't sum to 100. Marker 31 gets 32 percent,
      // which the palette chart test relies on.
      test_state.palette->marker_shares[i] = 1.0f + (f32)i;  // percent
      test_state.palette->marker_colors[i] = Vec4F32{0.5f, 0.2f, 0.1f, 1};
    }
  }
  // One frame with the widgets side by side in the slot.
  void Frame(void) {
    Begin();
    // Widget_DrawChart adds to this list, so it is emptied for each frame; otherwise index 0 would
    // still name a box of an earlier frame.
    chart_frame_boxes.count = 0;
    UI_SetNextFixedX(slot.x0);
    UI_SetNextFixedY(slot.y0);
    UI_SetNextFixedWidth(slot.x1 - slot.x0);
    UI_SetNextFixedHeight(slot.y1 - slot.y0);
    UI_Row(Str8Lit("###slot"));
    for (u32 i = 0; i < widget_count; i += 1) Widget_DrawChart(&widgets[i]);
    UI_PopParent();
    End();
  }
  // Tests mostly ask for two frames, because input is read against the rectangle of the previous
  // layout and a box's first frame has none yet.
  void Frames(u32 n) {
    for (u32 i = 0; i < n; i += 1) Frame();
  }
  // The chart boxes in the order the frame registered them.
  UI_Box *ChartBox(u32 i = 0) {
    // An index past the registered boxes gives the nil box, so callers can test it with
    // UI_BoxIsNil.
    if (i >= chart_frame_boxes.count) return &UI_NilBox;
    return UI_BoxFromKeyLookup(chart_frame_boxes.boxes[i].box_key);
  }
  // Returns the same pointer the box hands to its draw callback, or null when no such box was
  // registered. Tests that draw more frames call it again instead of keeping the old pointer.
  ChartDrawData *Data(u32 i = 0) {
    UI_Box *box = ChartBox(i);
    return box && !UI_BoxIsNil(box) ? (ChartDrawData *)box->custom_draw_user : 0;
  }
  // Searches the descendants depth first for an exact match of the shown text; the box itself is
  // not compared.
  static b32 HasText(UI_Box *box, const char *text) {
    for (UI_Box *c = box->first; c && !UI_BoxIsNil(c); c = c->next) {
      if (Std(UI_BoxDisplayString(c)) == text || HasText(c, text)) return 1;
    }
    return 0;
  }
};

// Palette charts need markers and image charts need pixels: hist with no markers is empty although
// an image is there, while hue with no markers still draws. A kind that is not known, such as
// levels, is empty even with both present, yet is registered under its own name.
TEST_F(ChartWidget, KindsAndTheEmptyState) {
  struct Case {
    const char *params;
    b32 image;
    u32 palette;
    b32 empty;
    const char *frame_kind;
    u32 palette_kind;
  } cases[] = {
      {"chart_kind=", 1, 3, 0, "palette", 1},  // an empty value is a palette chart
      {"chart_kind=levels", 1, 3, 1, "levels", 0},
      {"chart_kind=rgb", 0, 3, 1, "rgb", 0},
      {"chart_kind=hist", 1, 0, 1, "hist", 1},
      {"chart_kind=hue", 1, 0, 0, "hue", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.params);
    Set(0, "chart", c.params);
    // Only the pixels go away; has_image stays 1, so missing pixels alone must be enough for the
    // empty state.
    test_state.document->displayed_pixels = c.image ? picture.data() : 0;
    Palette(c.palette);
    Frames(2);
    UI_Box *box = ChartBox();
    ASSERT_FALSE(UI_BoxIsNil(box));
    EXPECT_EQ(HasText(box, "Open an image for chart data."), c.empty);
    EXPECT_EQ(box->custom_draw != 0, !c.empty);
    ASSERT_EQ(chart_frame_boxes.count, 1u);
    EXPECT_EQ(std::string((const char *)chart_frame_boxes.boxes[0].chart_kind, chart_frame_boxes.boxes[0].chart_kind_size),
              c.frame_kind);
    EXPECT_EQ(chart_frame_boxes.boxes[0].palette_kind, c.palette_kind);
    EXPECT_EQ(chart_frame_boxes.boxes[0].box_key, box->key);
  }
}

TEST_F(ChartWidget, PaletteChartShowsThirtyTwoAndHoversTheLast) {
  Set(0, "pal", "chart_kind=palette");
  Palette(40);
  Frames(2);
  ChartDrawData *data = Data();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->palette_count, 32u);
  // The scale comes from the largest share among the 32 shown: 32 percent is 0.32, times 1.1 gives
  // 0.352. Markers 32 to 39, with up to 40 percent, must not raise it.
  EXPECT_DOUBLE_EQ(data->palette_y_max, (f64)(32.0f / 100.0) * 1.1);
  // The last bar's right end.
  MoveTo(Vec2F32{slot.x1 - 2, 200});
  Frames(2);
  data = Data();
  ASSERT_TRUE(data->hover.valid);
  EXPECT_EQ(data->hover.x_bin, 31u);
  EXPECT_EQ(Std(PushStr8F(UI_FrameArena(), "%.1f%%", (f64)test_state.palette->marker_shares[31])), "32.0%");
}

TEST_F(ChartWidget, OneColourSpansTheBoxLessTheGap) {
  Set(0, "pal", "chart_kind=palette");
  Palette(1);
  Frames(2);
  UI_Box *box = ChartBox();
  // The callback is run by hand into a bucket of the test's own, so the emitted rectangles can be
  // read back as instances.
  DR_Bucket *bucket = draw_test::BeginFrameWithBucket();
  box->custom_draw(box, box->custom_draw_user);
  GPU_Pass *pass = draw_test::PassAt(bucket, 0);
  ASSERT_NE(pass, nullptr);
  DR_RectInstance *bar = draw_test::InstanceAt<DR_RectInstance>(draw_test::BatchAt(pass, 0), 0);
  ASSERT_NE(bar, nullptr);
  f32 w = box->rect.x1 - box->rect.x0;
  // A tenth of the width stays free on each side: in a box 400 px wide the bar runs from 40 to
  // 360. The tolerance of 1 px allows for rounding.
  EXPECT_NEAR(bar->dst.x0 - box->rect.x0, 0.1f * w, 1.0f);
  EXPECT_NEAR(box->rect.x1 - bar->dst.x1, 0.1f * w, 1.0f);
}

// n colours draw n bars inside the box, and over either half of a bar the hover names that bar.
TEST_F(ChartWidget, PaletteBarsAreAllDrawnAndTheHoverNamesTheBarUnderThePointer) {
  Set(0, "pal", "chart_kind=palette");
  for (u32 n : {2u, 4u, 7u}) {
    SCOPED_TRACE(testing::Message() << n << " colours");
    Palette(n);
    // Outside the slot, so no bar is hovered while the drawn bars are collected.
    MoveTo(Vec2F32{0, 0});
    Frames(2);
    UI_Box *box = ChartBox();
    ASSERT_FALSE(UI_BoxIsNil(box));
    DR_Bucket *bucket = draw_test::BeginFrameWithBucket();
    box->custom_draw(box, box->custom_draw_user);
    DR_Batch *batch = draw_test::BatchAt(draw_test::PassAt(bucket, 0), 0);
    ASSERT_NE(batch, nullptr);
    std::vector<Rect2F32> bars;
    for (u32 i = 0; i < draw_test::InstanceCount(batch); i += 1) {
      Rect2F32 r = draw_test::InstanceAt<DR_RectInstance>(batch, i)->dst;
      // A rectangle wholly left or right of the box is left out, so a bar pushed outside makes the
      // count below fall short of n.
      if (r.x1 > box->rect.x0 && r.x0 < box->rect.x1) bars.push_back(r);
    }
    ASSERT_EQ(bars.size(), n);
    // Each bar is centred in an equal share of the width: four bars in 400 px have centres at 50,
    // 150, 250 and 350 from the left edge.
    f32 span = (box->rect.x1 - box->rect.x0) / (f32)n;
    for (u32 i = 0; i < n; i += 1) {
      EXPECT_NEAR((bars[i].x0 + bars[i].x1) / 2, box->rect.x0 + span * (i + 0.5f), 1.0f) << "bar " << i;
      EXPECT_GE(bars[i].x0, box->rect.x0);
      EXPECT_LE(bars[i].x1, box->rect.x1);
    }
    for (u32 i = 0; i < n; i += 1) {
      // One point in each half of the bar: a hover that rounded to the nearest bar edge would name
      // a neighbour in one of them.
      for (f32 at : {0.2f, 0.8f}) {
        MoveTo(Vec2F32{bars[i].x0 + at * (bars[i].x1 - bars[i].x0), 200});
        Frames(2);
        ChartDrawData *data = Data();
        ASSERT_TRUE(data && data->hover.valid);
        EXPECT_EQ(data->hover.x_bin, i) << "at " << at << " of bar " << i;
      }
    }
  }
}

// A chart name that is no longer drawn gives its key slot to the next new one.
TEST_F(ChartWidget, KeySlotsOfChartsThatAreGoneAreTakenAgain) {
  slot = {0, 0, 800, 200};
  widget_count = 8;
  static const char *first[8] = {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"};
  // The first eight names have to be drawn before the others appear, so that every slot is taken
  // when the new names ask for one.
  for (u32 i = 0; i < 8; i += 1) Set(i, first[i], "chart_kind=hue");
  Frames(2);
  // Eight new charts replace them.
  static const char *second[8] = {"b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8"};
  for (u32 i = 0; i < 8; i += 1) Set(i, second[i], "chart_kind=hue");
  Frames(3);
  for (u32 i = 0; i < 8; i += 1) {
    ChartWidgetKeySlot *s = ChartWidgetKey_ForName(Str8C(second[i]));
    ASSERT_NE(s, nullptr) << second[i];
    // Boxes are registered in drawing order, so entry i belongs to the widget with the i-th name.
    EXPECT_EQ(s->box_key, chart_frame_boxes.boxes[i].box_key) << second[i];
  }
  // While the eight are drawn a ninth still finds none.
  EXPECT_EQ(ChartWidgetKey_ForName(Str8Lit("c9")), nullptr);
}

// A missing or empty axis value leaves the axis on, while any other text tried here than 1 turns
// it off. Without a series value rgb is drawn as a line and hue and lightness as bins; an unknown
// series value leaves rgb a line.
TEST_F(ChartWidget, AxesFromTheParameters) {
  struct Case {
    const char *params;
    u32 show_x, show_y, line_style;
  } cases[] = {
      {"chart_kind=rgb;show_x=1;show_y=1", 1, 1, 1},
      {"chart_kind=rgb;show_y=true", 1, 0, 1},  // only "1" is true
      {"chart_kind=rgb;show_y=", 1, 1, 1},
      {"chart_kind=hue;show_x=0;series=line", 0, 1, 1},
      {"chart_kind=rgb;series=bins", 1, 1, 0},
      {"chart_kind=lightness", 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.params);
    Set(0, "chart", c.params);
    Frames(2);
    ChartDrawData *data = Data();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->axes.show_x, c.show_x);
    EXPECT_EQ(data->axes.show_y, c.show_y);
    EXPECT_EQ(data->axes.line_style, c.line_style);
  }
  EXPECT_TRUE(Chart_SeriesIsLine(Str8Lit("series=x"), Str8Lit("rgb")));
  EXPECT_FALSE(Chart_SeriesIsLine(Str8Lit(""), Str8Lit("hue")));
}

TEST_F(ChartWidget, ReadoutsNameTheBinCentre) {
  // No frame is drawn in this test, so the counts the read-outs print are computed here first.
  Chart_ComputeData();
  Arena *arena = UI_FrameArena();
  std::string bin0 = Std(Chart_HoverReadout(arena, Str8Lit("rgb"), 0, 0));
  std::string bin31 = Std(Chart_HoverReadout(arena, Str8Lit("rgb"), 31, 0));
  // rfind with position 0 matches only at the start, making this a prefix test. Level 4 is the
  // centre of the first of 32 bins, 0.5 / 32 * 255 = 3.98, and level 251 that of the last, 31.5 /
  // 32 * 255 = 251.02.
  EXPECT_EQ(bin0.rfind("Level 4   R ", 0), 0u) << bin0;
  EXPECT_EQ(bin31.rfind("Level 251   R ", 0), 0u) << bin31;
  char want[96];
  snprintf(want, sizeof want, "Level 4   R %u   G %u   B %u", chart_data.red[0], chart_data.green[0], chart_data.blue[0]);
  EXPECT_EQ(bin0, want);
  EXPECT_EQ(Std(Chart_HoverReadout(arena, Str8Lit("hue"), 0, 0)).rfind("Hue 0.01   ", 0), 0u);
  EXPECT_EQ(Std(Chart_HoverReadout(arena, Str8Lit("chroma"), 31, 0)).rfind("Chroma 0.39   ", 0), 0u);
  // Row 23 is the last of 24, with its centre at 23.5 / 24 = 0.979.
  EXPECT_EQ(Std(Chart_HoverReadout(arena, Str8Lit("hue_lightness"), 0, 23)).rfind("Hue 0.01   lightness 0.98   ", 0), 0u);
  EXPECT_EQ(Std(Chart_HoverReadout(arena, Str8Lit("hue_chroma"), 0, 0)).rfind("Hue 0.01   chroma 0.01   ", 0), 0u);
  // One past the last bin, one past the last row, and an unknown kind each give an empty text
  // instead of reading outside the counts.
  EXPECT_EQ(Chart_HoverReadout(arena, Str8Lit("rgb"), 32, 0).size, 0u);
  EXPECT_EQ(Chart_HoverReadout(arena, Str8Lit("hue_chroma"), 0, 24).size, 0u);
  EXPECT_EQ(Chart_HoverReadout(arena, Str8Lit("levels"), 0, 0).size, 0u);
}

TEST_F(ChartWidget, NineNamedChartsAndALongKind) {
  slot = {0, 0, 800, 200};
  widget_count = 9;
  static const char *names[9] = {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"};
  for (u32 i = 0; i < 9; i += 1) Set(i, names[i], "chart_kind=hue");
  // The ninth chart is not registered while the other eight are drawn, so its long kind is checked
  // only once it is drawn alone.
  Set(8, "c9", "chart_kind=a_kind_that_is_forty_bytes_long_0123456");
  Frames(2);
  EXPECT_EQ(chart_frame_boxes.count, 8u);
  for (u32 i = 0; i < 8; i += 1) {
    // The registry starts empty in each test, so its slots fill in drawing order.
    const ChartWidgetKeySlot *s = &chart_widget_keys.slots[i];
    EXPECT_EQ(std::string((const char *)s->name, s->name_size), names[i]);
    EXPECT_EQ(s->box_key, chart_frame_boxes.boxes[i].box_key);
  }
  // The ninth finds no free slot and takes none.
  EXPECT_EQ(ChartWidgetKey_ForName(Str8Lit("c9")), nullptr);
  // Alone, the long kind reaches the frame cut to 31 bytes.
  widget_count = 1;
  Set(0, "c9", "chart_kind=a_kind_that_is_forty_bytes_long_0123456");
  Frames(2);
  ASSERT_EQ(chart_frame_boxes.count, 1u);
  EXPECT_EQ(chart_frame_boxes.boxes[0].chart_kind_size, 31u);
  // The cut text is still followed by a zero byte, so it can also be read as a C string.
  EXPECT_EQ(chart_frame_boxes.boxes[0].chart_kind[31], 0);
}

TEST_F(ChartWidget, ANewImageClearsTheZoom) {
  Frames(2);
  // Looked up by the box's own key, this is the very state the widget uses, so writing to it
  // stands in for a zoom drag.
  ChartViewState *view = ChartView_StateForKey(ChartBox()->key);
  view->x_zoomed = 1;
  view->x_start = 0.2;
  view->x_end = 0.4;
  // A frame with the same image must keep the zoom; without this check the test would also pass if
  // the zoom had never taken effect.
  Frames(1);
  EXPECT_TRUE(Data()->hover.x_zoomed);
  test_state.document->image_generation += 1;
  // One frame is enough: the zoom is cleared before the hover data are filled, so the new image is
  // never shown with the old range.
  Frames(1);
  EXPECT_FALSE(view->x_zoomed);
  EXPECT_FALSE(Data()->hover.x_zoomed);
}

}  // namespace chart_widget_test
