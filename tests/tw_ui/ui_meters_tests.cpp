// The status strip and the meters panes over whole frames: strip layout and clicks, the frame-time
// statistics, the lit dots of the strip and the cells of the grid bars as drawn, the frame graph
// and the meter listing's texts.
#include <math.h>

#include <vector>

#include "tests/tw_ui/ui_frame_support.h"
#include "tw_draw/draw.h"
#include "tw_os/os_time.h"
#include "tw_ui/widgets/ui_widgets.h"

namespace ui_meters_test {
using namespace ui_test;

static u64 fake_now_us = 5000000;
static u64 FakeNow(void) { return fake_now_us; }
static Rect2F32 Window800x600(OS_Window *) { return Rect2F32{0, 0, 800, 600}; }

// Every rectangle instance drawn into the bucket, in order.
static std::vector<DR_RectInstance> Rects(DR_Bucket *bucket) {
  std::vector<DR_RectInstance> out;
  for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) {
    if (p->kind != GPU_PassKind_Rect) continue;
    for (DR_Batch *b = ((GPU_BatchedPassParams *)p->payload)->first_batch; b; b = b->next) {
      for (ChunkListChunk *c = b->instances.first; c; c = c->next) {
        DR_RectInstance *inst = (DR_RectInstance *)c->data;
        for (u32 i = 0; i < c->bytes_used / (u32)sizeof(DR_RectInstance); i += 1) out.push_back(inst[i]);
      }
    }
  }
  return out;
}

// The first box under root (pre-order) whose key string holds the needle.
static UI_Box *FindString(UI_Box *root, const char *needle) {
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if (Str8FindNeedle(b->string, 0, Str8C(needle), 0) < b->string.size) return b;
  }
  return &UI_NilBox;
}

static bool SameColor(Vec4F32 a, Vec4F32 b) {
  return fabsf(a.x - b.x) < 1e-5f && fabsf(a.y - b.y) < 1e-5f && fabsf(a.z - b.z) < 1e-5f;
}

class UIMeters : public UIFrameTest {
 protected:
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;
  void SetUp() override {
    UIFrameTest::SetUp();
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = Window800x600;
    fake_now_us = 5000000;
    ui_frame_stats_now_us = FakeNow;
  }
  void TearDown() override {
    ui_frame_stats_now_us = OS_NowMicroseconds;
    ui_window_client_rect = saved_client_rect;
    UIFrameTest::TearDown();
  }
  void ClickAt(Vec2F32 p) {
    PressAt(p);
    UI_Event rel = {};
    rel.kind = UI_EventKind_Release;
    rel.key = OS_Key_LeftMouseButton;
    rel.position = p;
    Add(rel);
  }
  void Publish(u32 count, f32 fraction, f32 level) {
    ui->frame_meters.meter_count = count;
    for (u32 i = 0; i < UI_FRAME_METER_CAP; i += 1) {
      ui->frame_meters.fraction[i] = fraction;
      ui->frame_meters.color_level[i] = level;
    }
  }
  // The strip in a fixed box of the area.
  UI_Box *Strip(Rect2F32 r) {
    UI_SetNextFixedX(r.x0);
    UI_SetNextFixedY(r.y0);
    UI_SetNextPrefWidth(Px(r.x1 - r.x0));
    UI_SetNextPrefHeight(Px(r.y1 - r.y0));
    UI_StatusScenes(Str8Lit("##ui_status_scenes"), 0);
    return UI_BoxFromKeyLookup(UI_KeyFromString(area->key, Str8Lit("##ui_status_scenes")));
  }
  // Frames until the strip has its rectangle; returns it.
  UI_Box *StripFrames(Rect2F32 r, u32 frames = 2) {
    UI_Box *box = 0;
    for (u32 i = 0; i < frames; i += 1) {
      Begin();
      box = Strip(r);
      End();
    }
    return box;
  }
  std::vector<DR_RectInstance> Draw(UI_BoxCustomDrawFn *fn, UI_Box *box, void *user) {
    DR_BeginFrame(0);
    DR_Bucket *bucket = DR_BucketMake();
    DR_PushBucket(bucket);
    fn(box, user);
    return Rects(bucket);
  }
};

TEST_F(UIMeters, StripLayoutTable) {
  struct Case {
    Rect2F32 box;
    u32 meters;
    f32 cell;
    Rect2F32 area;
  } cases[] = {
      // 30 px tall, 4 meters, ample width: 30 / 7 px cells, centred vertically.
      {{10, 100, 400, 130}, 4, 30.f / 7, {10, 100, 10 + 4 * 30.f / 7, 130}},
      // Narrow: the width decides, and the column is centred.
      {{0, 0, 20, 70}, 4, 5, {0, 17.5f, 20, 52.5f}},
      // More than eight meters count as eight.
      {{0, 0, 800, 14}, 12, 2, {0, 0, 16, 14}},
      // No meters: no area, cell 1.
      {{0, 0, 100, 30}, 0, 1, {0, 0, 0, 0}},
      // A box of 1 px or less has cells of 1.
      {{0, 0, 1, 30}, 4, 1, {0, 11.5f, 4, 18.5f}},
  };
  for (const Case &c : cases) {
    f32 cell = 0;
    Rect2F32 a = UI_StatusStripLayout(c.box, c.meters, &cell);
    EXPECT_FLOAT_EQ(cell, c.cell) << c.meters;
    EXPECT_FLOAT_EQ(a.x0, c.area.x0);
    EXPECT_FLOAT_EQ(a.y0, c.area.y0);
    EXPECT_FLOAT_EQ(a.x1, c.area.x1);
    EXPECT_FLOAT_EQ(a.y1, c.area.y1);
  }
}

TEST_F(UIMeters, DotsLitByFraction) {
  struct Case {
    f32 fraction;
    u32 lit;
    f32 partial;
  } cases[] = {{0.5f, 3, 0.5f}, {0.0001f, 0, 0}, {1.0f, 7, 0}, {1.7f, 7, 0}, {-1, 0, 0}, {NAN, 0, 0}, {3.0f / 7, 3, 0}};
  for (const Case &c : cases) {
    u32 lit = 99;
    f32 partial = -1;
    UI_MeterDotsLit(c.fraction, &lit, &partial);
    EXPECT_EQ(lit, c.lit) << c.fraction;
    EXPECT_NEAR(partial, c.partial, 1e-5f) << c.fraction;
  }
}

TEST_F(UIMeters, BudgetLevelRamp) {
  struct Case {
    f32 ratio, level;
  } cases[] = {{0, 0}, {0.8f, 0}, {0.9f, 0.165f}, {1.0f, 0.33f}, {1.25f, 0.83f}, {1.5f, 1.0f}, {3, 1.0f}, {NAN, 0}};
  for (const Case &c : cases) EXPECT_NEAR(UI_FrameBudgetLevel(c.ratio), c.level, 1e-5f) << c.ratio;
}

TEST_F(UIMeters, StripClicksOpenTheGridOnlyOverTheDots) {
  // Without meters the strip is empty, the area zero and a click does nothing.
  Rect2F32 r = {100, 500, 300, 530};
  UI_Box *box = StripFrames(r);
  EXPECT_FALSE(UI_BoxIsNil(box));
  EXPECT_EQ(ui->meter_area.x1, 0.f);
  EXPECT_EQ(ui->meter_area.y1, 0.f);
  ClickAt(Vec2F32{101, 515});
  Begin();
  Strip(r);
  End();
  EXPECT_EQ(ui->modal.requested, 0u);

  // With four meters a click on the dots opens the grid growing from them; beside them it does
  // nothing.
  Publish(4, 0.5f, 0.2f);
  StripFrames(r);
  Rect2F32 area = ui->meter_area;
  EXPECT_FLOAT_EQ(area.x1 - area.x0, 4 * 30.f / 7);
  ClickAt(Vec2F32{250, 515});
  Begin();
  Strip(r);
  End();
  EXPECT_EQ(ui->modal.requested, 0u);
  ClickAt(Vec2F32{101, 515});
  Begin();
  Strip(r);
  EXPECT_EQ(ui->modal.requested, 1u);
  EXPECT_EQ(ui->modal.key, UI_GridMetersModalKey());
  EXPECT_FLOAT_EQ(ui->modal.source.x0, area.x0);
  EXPECT_FLOAT_EQ(ui->modal.source.y1, area.y1);
  EXPECT_EQ(ui->frame_requested, 1u);
  End();
}

TEST_F(UIMeters, FrameStatisticsSampleAndWrap) {
  ui->frame_meters.last_frame_ms = 7.5f;
  Begin();
  UI_FrameStatsSample(0.02f);
  End();
  UI_FrameStats *st = &ui->frame_stats;
  // The first sampled frame sets the smoothed and largest values to its own time.
  EXPECT_EQ(st->start_us, 5000000u);
  EXPECT_EQ(st->sample_count, 1u);
  EXPECT_FLOAT_EQ(st->smoothed, 0.02f);
  EXPECT_FLOAT_EQ(st->maximum, 0.02f);
  EXPECT_FLOAT_EQ(st->smoothed_meter_ms, 7.5f);
  // The raw frame time counts when it is the larger.
  ui->animation_dt = 0.05f;
  UI_FrameStatsSample(0.01f);
  EXPECT_FLOAT_EQ(st->last, 0.05f);
  EXPECT_FLOAT_EQ(st->maximum, 0.05f);
  EXPECT_FLOAT_EQ(st->smoothed, 0.08f * 0.05f + 0.92f * 0.02f);
  ui->animation_dt = 0;
  for (u32 i = 0; i < 300; i += 1) UI_FrameStatsSample(0.001f * (i + 1));
  EXPECT_EQ(st->sample_count, 302u);
  EXPECT_EQ(st->ring_count, 256u);
  EXPECT_EQ(st->ring_head, 302u % 256);
  EXPECT_EQ(st->meter_ring_count, 256u);
  // The newest entry sits just before the head.
  EXPECT_FLOAT_EQ(st->frame_time_ring[(st->ring_head + 255) % 256], 0.3f);
  EXPECT_EQ(st->start_us, 5000000u);
}

TEST_F(UIMeters, StripDrawsLitRowsFromTheBottom) {
  Publish(1, 0.5f, 0.0f);
  Rect2F32 r = {0, 0, 70, 70};
  UI_Box *box = StripFrames(r);
  ui->mouse = Vec2F32{-100, -100};
  std::vector<DR_RectInstance> rects = Draw(UI_StatusStripDraw, box, 0);
  Vec4F32 lit;
  UI_MeterRampColor(&lit, 0);
  // Seven rows, the half-lit row drawn twice: 8 rectangles, top row first.
  ASSERT_EQ(rects.size(), 8u);
  f32 d = 10 - 2.2f;
  for (u32 row = 0; row < 3; row += 1) EXPECT_FALSE(SameColor(rects[row].colors[0], lit)) << row;
  // Row 3: unlit, then its bottom half lit.
  EXPECT_FALSE(SameColor(rects[3].colors[0], lit));
  EXPECT_TRUE(SameColor(rects[4].colors[0], lit));
  EXPECT_FLOAT_EQ(rects[4].dst.y1, rects[3].dst.y1);
  EXPECT_NEAR(rects[4].dst.y1 - rects[4].dst.y0, 0.5f * d, 1e-4f);
  for (u32 i = 5; i < 8; i += 1) EXPECT_TRUE(SameColor(rects[i].colors[0], lit)) << i;
  EXPECT_FLOAT_EQ(rects[0].dst.x1 - rects[0].dst.x0, d);
  EXPECT_FLOAT_EQ(rects[7].edge_softness, 1);
  // Hovered, the dots grow by 1.35.
  ui->mouse = Vec2F32{5, 5};
  rects = Draw(UI_StatusStripDraw, box, 0);
  ASSERT_FALSE(rects.empty());
  EXPECT_NEAR(rects[0].dst.x1 - rects[0].dst.x0, d * 1.35f, 1e-4f);
}

TEST_F(UIMeters, GridBarCellsByFraction) {
  struct Case {
    f32 fraction;
    u32 lit;           // cells in the ramp colour drawn whole
    f32 partial_width;  // 0: no partial cell
    u32 rect_count;
  } cases[] = {{0.5f, 3, 0.5f * 0.78f * 10, 8}, {0.0001f, 0, 0, 7}, {1.0f, 7, 0, 7}};
  Vec4F32 lit;
  UI_MeterRampColor(&lit, 1);
  for (const Case &c : cases) {
    Publish(2, c.fraction, 1);
    Begin();
    UI_SetNextPrefWidth(Px(70));
    UI_SetNextPrefHeight(Px(20));
    UI_Box *bar = UI_BoxFromString(0, Str8Lit("##bar"));
    End();
    bar->rect = Rect2F32{0, 0, 70, 20};
    std::vector<DR_RectInstance> rects = Draw(UI_GridMeterBarDraw, bar, (void *)(uintptr_t)1);
    ASSERT_EQ(rects.size(), c.rect_count) << c.fraction;
    u32 whole_lit = 0;
    for (const DR_RectInstance &r : rects) {
      if (SameColor(r.colors[0], lit) && fabsf((r.dst.x1 - r.dst.x0) - 7.8f) < 1e-4f) whole_lit += 1;
    }
    EXPECT_EQ(whole_lit, c.lit) << c.fraction;
    if (c.partial_width > 0) {
      EXPECT_TRUE(SameColor(rects[4].colors[0], lit));
      EXPECT_NEAR(rects[4].dst.x1 - rects[4].dst.x0, c.partial_width, 1e-4f);
      EXPECT_FLOAT_EQ(rects[4].dst.x0, rects[3].dst.x0);
    }
    // A meter index past the count draws nothing.
    EXPECT_TRUE(Draw(UI_GridMeterBarDraw, bar, (void *)(uintptr_t)2).empty());
  }
}

TEST_F(UIMeters, FrameGraphBarsAndBudgetLine) {
  Begin();
  UI_SetNextPrefWidth(Px(128));
  UI_SetNextPrefHeight(Px(90));
  UI_Box *graph = UI_BoxFromString(0, Str8Lit("##graph"));
  End();
  graph->rect = Rect2F32{10, 10, 138, 100};
  UI_FrameMeters *m = &ui->frame_meters;
  m->graph_budget_ms = 10;
  // One entry: no graph.
  m->frame_time_ring[0] = 10;
  m->ring_count = 1;
  m->ring_head = 1;
  EXPECT_TRUE(Draw(UI_GridFrameGraphDraw, graph, 0).empty());
  // Two entries, the newest equal to the budget: its bar ends level with the budget line at two
  // thirds of the height; a value of 1.5 budgets or more reaches the top.
  m->frame_time_ring[0] = 30;
  m->frame_time_ring[1] = 10;
  m->ring_count = 2;
  m->ring_head = 2;
  std::vector<DR_RectInstance> rects = Draw(UI_GridFrameGraphDraw, graph, 0);
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_FLOAT_EQ(rects[0].dst.y0, 10);
  EXPECT_FLOAT_EQ(rects[0].dst.x0, 10);
  EXPECT_FLOAT_EQ(rects[0].dst.x1, 74);
  EXPECT_FLOAT_EQ(rects[1].dst.y0, 40);
  EXPECT_FLOAT_EQ(rects[1].dst.x1, 138);
  EXPECT_FLOAT_EQ(rects[2].dst.y0, 40);
  EXPECT_FLOAT_EQ(rects[2].dst.y1 - rects[2].dst.y0, 1);
  Vec4F32 level;
  UI_MeterRampColor(&level, 0.33f);
  EXPECT_TRUE(SameColor(rects[1].colors[0], level));
}

TEST_F(UIMeters, ListingShowsLabelsValuesAndPlaceholders) {
  UI_FrameMeters *m = &ui->frame_meters;
  m->meter_count = 2;
  MemoryCopy(m->label[0], "Frame budget", 12);
  m->label_length[0] = 12;
  MemoryCopy(m->value[0], "9.6 / 16.7 ms", 13);
  m->value_length[0] = 13;
  std::vector<std::string> texts;
  for (u32 frame = 0; frame < 2; frame += 1) {
    Begin();
    UI_GridMetersModal();
    End();
  }
  for (UI_Box *b = area; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, area)) {
    if (b->flags & UI_BoxFlag_DrawText) {
      Str8 s = UI_BoxDisplayString(b);
      texts.push_back(std::string((char *)s.str, s.size));
    }
  }
  std::vector<std::string> want = {"Frame budget", "9.6 / 16.7 ms", "Metric", "\xE2\x80\x94"};
  EXPECT_EQ(texts, want);
  EXPECT_EQ(ui->frame_requested, 1u);
  UI_Box *bar = FindString(area, "##grid_meters_modal_side_1");
  ASSERT_FALSE(UI_BoxIsNil(bar));
  // Layout places boxes on whole pixels.
  EXPECT_NEAR(bar->rect.x1 - bar->rect.x0, 7 * 1.35f * 16, 1);
  EXPECT_EQ(bar->custom_draw, UI_GridMeterBarDraw);
  // No meters: nothing built.
  m->meter_count = 0;
  Begin();
  UI_GridMetersModal();
  EXPECT_EQ(area->child_count, 0u);
  End();
}

TEST_F(UIMeters, ModalKeyIsOneForEveryCaller) {
  UI_Key key = UI_GridMetersModalKey();
  EXPECT_NE(key, 0u);
  EXPECT_EQ(key, UI_KeyFromString(0, Str8Lit("###ui_grid_meters_modal")));
  EXPECT_EQ(UI_GridMetersModalKey(), key);
  UI_StateSelect(0);
  EXPECT_EQ(UI_GridMetersModalKey(), 0u);
  UI_StateSelect(ui);
}

TEST_F(UIMeters, PaneNestsItsContentWithMargins) {
  for (u32 frame = 0; frame < 2; frame += 1) {
    Begin();
    UI_SetNextPrefWidth(Px(400));
    UI_SetNextPrefHeight(Px(300));
    UI_Column(Str8Lit("##holder"));
    UI_MetersPaneBegin(Str8Lit("##pane"), Str8Lit("Meter columns"));
    UI_MetersPaneBlurb(Str8Lit("Layout overlays ## and diagnostics"));
    UI_MetersPaneEnd();
    UI_PopParent();
    End();
  }
  UI_Box *pane = FindString(area, "##pane");
  ASSERT_FALSE(UI_BoxIsNil(pane));
  EXPECT_FLOAT_EQ(pane->rect.x1 - pane->rect.x0, 400);
  EXPECT_FLOAT_EQ(pane->rect.y1 - pane->rect.y0, 300);
  UI_Box *body = FindString(pane, "##pane##_body");
  ASSERT_FALSE(UI_BoxIsNil(body));
  EXPECT_TRUE(body->flags & UI_BoxFlag_Clip);
  UI_Box *content = FindString(body, "##pane##_content");
  ASSERT_FALSE(UI_BoxIsNil(content));
  // 0.5f margins on every side of the content: 8 px at f = 16 inside the body, 8 px more
  // inside the pane (whole pixels).
  EXPECT_NEAR(content->rect.x0 - pane->rect.x0, 16, 1);
  EXPECT_NEAR(pane->rect.x1 - content->rect.x1, 16, 1);
  EXPECT_NEAR(pane->rect.y1 - content->rect.y1, 16, 1);
  // The blurb keeps its text whole, "##" and all.
  ASSERT_EQ(content->child_count, 1u);
  Str8 blurb = UI_BoxDisplayString(content->first);
  EXPECT_EQ(std::string((char *)blurb.str, blurb.size), "Layout overlays ## and diagnostics");
  EXPECT_TRUE(content->first->flags & UI_BoxFlag_NoEllipsis);
}

}  // namespace ui_meters_test
