// The frame meters over injected counters, the status grid's panel sizes, statistics and usage
// texts, and the GPU adapter choice over a faked adapter list in a private data root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/meters.h"
#include "apps/orlet/chrome/status_grid.h"
#include "apps/orlet/document/document_state.h"
#include "test_temp_folder.h"
#include "tests/tw_ui/ui_frame_support.h"
#include "tw_base/data_root.h"
#include "tw_os/os_file.h"
#include "tw_ui/widgets/ui_widgets.h"

namespace app_meters_test {
using namespace ui_test;

static MetersCounters fake_counters;
static void FakeCounters(MetersCounters *out) { *out = fake_counters; }

static std::string AsString(Str8 s) { return std::string((char *)s.str, s.size); }
static std::string Value(UI_State *ui, u32 i) {
  return std::string(ui->frame_meters.value[i], ui->frame_meters.value_length[i]);
}

// Counters of a quiet 60 Hz frame on a hardware adapter with the GPU up.
static MetersCounters Quiet60(void) {
  MetersCounters c = {};
  c.refresh_hz = 60;
  c.has_ui = 1;
  c.gpu_up = 1;
  return c;
}

class MetersFrames : public UIFrameTest {
 protected:
  static AppState record;
  TestTempFolder root;
  void SetUp() override {
    UIFrameTest::SetUp();
    memset((void *)&record, 0, sizeof(record));
    TestApp_AttachAreas(&record);
    setenv("TOLVAN_WORKBENCH_ROOT", root.Path().c_str(), 1);
    record.arena = ArenaAllocDefault();
    app_state = &record;
    fake_counters = Quiet60();
    meters_read_counters = FakeCounters;
  }
  void TearDown() override {
    meters_read_counters = Meters_ReadCounters;
    meters_adapter_list = GPU_AdapterListIfReady;
    gpu_adapter_pref_loaded = gpu_adapter_pref_present = 0;
    gpu_adapter_pref_luid_lo = gpu_adapter_pref_luid_hi = 0;
    gpu_adapter_known = 0;
    gpu_adapter_luid_lo = gpu_adapter_luid_hi = 0;
    app_state = 0;
    ArenaRelease(record.arena);
    unsetenv("TOLVAN_WORKBENCH_ROOT");
    UIFrameTest::TearDown();
  }
  FrameMeterSample Compute(f32 frame_seconds, u64 sleep_us = 0, u32 instances = 0) {
    FrameMeterSample s = {};
    Meters_Compute(&s, frame_seconds, sleep_us, instances);
    return s;
  }
  std::string PrefPath(void) {
    Str8 folder = DataRootPath(record.arena, Str8Lit("gpu"));
    return AsString(folder) + "/adapter.pref";
  }
};
AppState MetersFrames::record;

TEST_F(MetersFrames, BudgetFollowsTheRefreshRateWithin30To240) {
  struct Case {
    f32 hz, budget_ms;
  } cases[] = {{30, 33.333f}, {240, 4.1667f}, {0, 16.6667f}, {300, 16.6667f}, {144, 6.9444f}, {29, 16.6667f}};
  for (const Case &c : cases) {
    fake_counters.refresh_hz = c.hz;
    EXPECT_NEAR(Compute(0.01f).budget_ms, c.budget_ms, 1e-3f) << c.hz;
  }
}

TEST_F(MetersFrames, BusyTimeAndItsColourLevel) {
  // The UI time stands for the frame within 115 % of the budget; the colour follows the ratio.
  struct Case {
    f32 ui_share, level;
  } levels[] = {{0.8f, 0}, {0.9f, 0.165f}, {1.0f, 0.33f}, {1.25f, 0.83f}, {1.5f, 1.0f}, {2.0f, 1.0f}};
  for (const Case &c : levels) {
    fake_counters = Quiet60();
    // Whole microseconds rounded down: the level jumps from 0.33 to 0.66 just past the budget.
    fake_counters.ui_build_us = (u64)(c.ui_share * 1000000.0f / 60);
    FrameMeterSample s = Compute(0.005f);
    EXPECT_NEAR(s.color_level[0], c.level, 2e-3f) << c.ui_share;
    EXPECT_NEAR(s.fraction[0], Min(c.ui_share, 1.f), 2e-3f) << c.ui_share;
  }

  // Measured work beyond 115 % counts on a hardware adapter; below, the UI time alone.
  struct WorkCase {
    const char *name;
    f32 frame_seconds;
    u64 sleep_us, wait_us, slot_us;
    b32 software;
    f32 busy_ms;
  } work[] = {
      {"work at 110 %", 1.10f / 60, 0, 0, 0, 0, 2.0f},
      {"work at 120 %", 1.20f / 60, 0, 0, 0, 0, 20.0f},
      {"limiter sleep taken off", 1.20f / 60, 5000, 0, 0, 0, 2.0f},
      {"message wait taken off", 1.20f / 60, 0, 5000, 0, 0, 2.0f},
      {"software adapter: the work", 0.005f, 0, 0, 0, 1, 5.0f},
      {"slot wait as a floor", 0.005f, 0, 0, 9000, 0, 9.0f},
  };
  for (const WorkCase &c : work) {
    fake_counters = Quiet60();
    fake_counters.ui_layout_us = 2000;
    fake_counters.message_wait_us = c.wait_us;
    fake_counters.slot_wait_us = c.slot_us;
    fake_counters.software_adapter = c.software;
    FrameMeterSample s = Compute(c.frame_seconds, c.sleep_us);
    EXPECT_NEAR(s.busy_ms, c.busy_ms, 1e-2f) << c.name;
    EXPECT_NEAR(s.ui_ms, 2.0f, 1e-4f) << c.name;
  }
  // Frame seconds not above 0 take the run loop's frame time.
  fake_counters = Quiet60();
  fake_counters.run_loop_frame_time = 0.03f;
  EXPECT_NEAR(Compute(0).busy_ms, 30.0f, 1e-3f);
}

TEST_F(MetersFrames, DrawRingAndMemoryMeters) {
  struct Case {
    const char *name;
    u32 instances;
    b32 gpu_up;
    u64 high_water, slot, working_set;
    f32 fractions[3];
    const char *texts[3];
  } cases[] = {
      {"busy", 12000, 1, 768 * 1024, 1024 * 1024, 1ull << 30, {1, 0.75f, 0.5f}, {"12000 rects", "768.00 KiB / 1.00 MiB", "1.00 GiB"}},
      {"light", 1500, 1, 100, 0, 3ull << 30, {0.25f, 0, 1}, {"1500 rects", "\xE2\x80\x94", "3.00 GiB"}},
      {"no GPU, no working set", 0, 0, 100, 1000, 0, {0, 0, 0}, {"0 rects", "\xE2\x80\x94", "\xE2\x80\x94"}},
  };
  for (const Case &c : cases) {
    fake_counters = Quiet60();
    fake_counters.gpu_up = c.gpu_up;
    fake_counters.ring_high_water = c.high_water;
    fake_counters.ring_slot_size = c.slot;
    fake_counters.working_set = c.working_set;
    FrameMeterSample s = Compute(0.01f, 0, c.instances);
    Begin();
    Meters_FrameStatus(&s);
    End();
    for (u32 i = 0; i < 3; i += 1) {
      EXPECT_NEAR(ui->frame_meters.fraction[i + 1], c.fractions[i], 1e-5f) << c.name << " " << i;
      EXPECT_NEAR(ui->frame_meters.color_level[i + 1], c.fractions[i], 1e-5f) << c.name << " " << i;
      EXPECT_EQ(Value(ui, i + 1), c.texts[i]) << c.name;
    }
  }
  EXPECT_EQ(ui->frame_meters.meter_count, 4u);
  const char *labels[4] = {"Frame budget", "Draw load", "Upload ring", "Memory"};
  for (u32 i = 0; i < 4; i += 1) EXPECT_EQ(std::string(ui->frame_meters.label[i], ui->frame_meters.label_length[i]), labels[i]);
  for (u32 i = 4; i < UI_FRAME_METER_CAP; i += 1) {
    EXPECT_EQ(ui->frame_meters.label_length[i], 0u);
    EXPECT_EQ(ui->frame_meters.fraction[i], 0.f);
  }
}

TEST_F(MetersFrames, FrameBudgetTextAndOverBudgetCount) {
  struct Case {
    f32 busy_ms, ui_ms, budget_ms;
    const char *text;
    u64 over;
  } cases[] = {
      {10.0f, 9.6f, 16.666668f, "9.6 / 16.7 ms", 0},
      {10.2f, 9.6f, 16.666668f, "9.6 cpu \xC2\xB7 10.2 / 16.7 ms", 0},
      // A frame value equal to the budget is not over it; above it is.
      {16.666668f, 16.666668f, 16.666668f, "16.7 / 16.7 ms", 0},
      {17.0f, 17.0f, 16.666668f, "17.0 / 16.7 ms", 1},
      // No busy time: the UI time is the frame value.
      {0, 20.0f, 16.666668f, "20.0 / 16.7 ms", 1},
  };
  for (const Case &c : cases) {
    ui->frame_meters.over_budget_frames = 0;
    FrameMeterSample s = {};
    s.busy_ms = c.busy_ms;
    s.ui_ms = c.ui_ms;
    s.budget_ms = c.budget_ms;
    Meters_FrameStatus(&s);
    EXPECT_EQ(Value(ui, 0), c.text);
    EXPECT_EQ(ui->frame_meters.over_budget_frames, c.over) << c.text;
    EXPECT_FLOAT_EQ(ui->frame_meters.last_frame_ms, c.busy_ms > 0 ? c.busy_ms : c.ui_ms);
  }
  Meters_FrameStatus(0);
  // Without a UI state nothing is published.
  UI_StateSelect(0);
  FrameMeterSample s = {};
  s.busy_ms = 40;
  s.budget_ms = 16;
  Meters_FrameStatus(&s);
  UI_StateSelect(ui);
  EXPECT_EQ(ui->frame_meters.over_budget_frames, 1u);
}

TEST_F(MetersFrames, RingKeepsTheNewest128) {
  for (u32 i = 0; i < 129; i += 1) {
    FrameMeterSample s = {};
    s.busy_ms = (f32)(i + 1);
    s.budget_ms = 16;
    Meters_FrameStatus(&s);
    if (i == 127) {
      EXPECT_EQ(ui->frame_meters.ring_count, 128u);
      EXPECT_EQ(ui->frame_meters.ring_head, 0u);
    }
  }
  // The 129th frame overwrote the oldest entry; the count stays 128 and the head wrapped.
  EXPECT_EQ(ui->frame_meters.ring_count, 128u);
  EXPECT_EQ(ui->frame_meters.ring_head, 1u);
  EXPECT_EQ(ui->frame_meters.frame_time_ring[0], 129.f);
  EXPECT_EQ(ui->frame_meters.frame_time_ring[1], 2.f);
  EXPECT_EQ(ui->frame_meters.over_budget_frames, 129u - 16u);
}

TEST(StatusGrid, PanelSizeAndLayoutChoice) {
  struct Case {
    f32 w, h, f, width, height;
    b32 narrow, compact;
  } cases[] = {
      {1000, 700, 16, 880, 644, 0, 0},
      {700, 500, 16, 616, 460, 1, 1},
      // A window too small for the panel keeps its minimum of 32 x 24 font sizes.
      {300, 200, 16, 512, 384, 1, 1},
      // At least 68 font sizes once the window leaves room for more.
      {1200, 1000, 16, 1088, 920, 0, 0},
      {1300, 1000, 16, 1144, 920, 0, 0},
  };
  for (const Case &c : cases) {
    StatusGridLayout l = StatusGrid_Layout(c.w, c.h, c.f);
    EXPECT_FLOAT_EQ(l.width, c.width) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(l.height, c.height) << c.w << "x" << c.h;
    EXPECT_EQ(l.narrow, c.narrow) << c.w << "x" << c.h;
    EXPECT_EQ(l.compact, c.compact) << c.w << "x" << c.h;
  }
}

TEST(StatusGrid, BuildTextNamesTheOneVersion) {
  std::string text = AsString(Meters_BuildText());
  std::string head = std::string("Orlet (") + ORLET_VERSION_STRING + ") - ";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  // The build date ("Mmm dd yyyy"), then the build tag " [" + 8 hex digits + "]".
  EXPECT_EQ(text.size(), head.size() + 11 + 11) << text;
  EXPECT_EQ(text.substr(head.size() + 11, 2), " [") << text;
  EXPECT_EQ(text.back(), ']');
  EXPECT_STREQ(APP_VERSION_TEXT, ORLET_VERSION_STRING);
}

TEST(StatusGrid, UsageText) {
  Arena *arena = ArenaAllocDefault();
  struct Case {
    u64 us;
    const char *text;
  } cases[] = {{3725000000ull, "1:02:05"}, {0, "0:00:00"}, {59999999, "0:00:59"}, {360000000000ull, "100:00:00"}};
  for (const Case &c : cases) EXPECT_EQ(AsString(Meters_UsageText(arena, c.us)), c.text);
  ArenaRelease(arena);
}

// The texts of the statistics panel's rows, in order.
static std::vector<std::string> PanelTexts(UI_Box *root) {
  std::vector<std::string> texts;
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if (b->flags & UI_BoxFlag_DrawText) texts.push_back(AsString(UI_BoxDisplayString(b)));
  }
  return texts;
}

TEST_F(MetersFrames, StatisticsBeforeAndAfterSamples) {
  Begin();
  Meters_StatsPanel();
  End();
  std::vector<std::string> texts = PanelTexts(area);
  const std::string dash = "\xE2\x80\x94";
  // Usage, Frames, Memory rows; the header; three table rows of five cells; three more rows.
  ASSERT_EQ(texts.size(), 6u + 5u + 15u + 6u);
  EXPECT_EQ(texts[2], "Frames");
  EXPECT_EQ(texts[3], "0");
  for (u32 row = 0; row < 3; row += 1) {
    for (u32 cell = 1; cell < 5; cell += 1) EXPECT_EQ(texts[11 + 5 * row + cell], dash) << row << " " << cell;
  }
  EXPECT_EQ(texts[26], "Refresh");
  EXPECT_EQ(texts[27], dash);

  // Four frames of 10 ms and one of 40 ms: percentiles over the ring.
  f32 times[5] = {0.01f, 0.01f, 0.04f, 0.01f, 0.01f};
  ui->animation_dt = 0;
  for (f32 t : times) UI_FrameStatsSample(t);
  ui->frame_meters.budget_ms = 16.666668f;
  ui->frame_meters.over_budget_frames = 3;
  Begin();
  Meters_StatsPanel();
  End();
  texts = PanelTexts(area);
  EXPECT_EQ(texts[3], "5");
  EXPECT_EQ(texts[21], "Frame ms");
  EXPECT_EQ(texts[23], "10.00");  // p50
  EXPECT_EQ(texts[25], "40.00");  // p99
  EXPECT_EQ(texts[18], "100.0");  // FPS p50
  EXPECT_EQ(texts[19], "25.0");   // FPS p95: index round(4 x 0.95) = 4 of the sorted five
  EXPECT_EQ(texts[27], "16.67 ms");
  EXPECT_EQ(texts[29], "3");
  EXPECT_EQ(texts[31], "25.0 fps \xC2\xB7 40.00 ms");
}

// With the meter strip off the open grid gathers the statistics itself, one sample a frame even
// when the strip samples too; before any sample the worst frame is not made up.
TEST_F(MetersFrames, TheOpenGridGathersTheStatisticsItShows) {
  const std::string dash = "\xE2\x80\x94";
  Begin();
  Meters_StatsPanel();
  End();
  std::vector<std::string> texts = PanelTexts(area);
  ASSERT_EQ(texts.size(), 32u);
  EXPECT_EQ(texts[30], "Worst");
  EXPECT_EQ(texts[31], dash);

  UI_FrameStats *st = &ui->frame_stats;
  auto frame = [&](b32 strip) {
    Begin();
    if (strip) UI_FrameStatsSample(0.02f);
    App_StatusGridModal();
    End();
  };
  for (u32 i = 0; i < 3; i += 1) frame(0);
  EXPECT_EQ(st->sample_count, 0u) << "a closed grid gathers nothing";
  UI_ModalOpenFrom(UI_GridMetersModalKey(), Rect2F32{});
  for (u32 i = 0; i < 4; i += 1) frame(0);
  EXPECT_EQ(st->sample_count, 4u);
  EXPECT_GT(st->maximum, 0.f);
  frame(1);
  EXPECT_EQ(st->sample_count, 5u) << "the strip's sample counts once";
  Begin();
  Meters_StatsPanel();
  End();
  texts = PanelTexts(area);
  EXPECT_EQ(texts[3], "5");
  EXPECT_NE(texts[31], dash);
}

TEST_F(MetersFrames, AutoLabelNamesTheLargestHardwareAdapter) {
  GPU_AdapterInfo four = {Str8Lit("Four"), 1, 0, 4ull << 30, 0, 0};
  GPU_AdapterInfo eight_a = {Str8Lit("Eight A"), 2, 0, 8ull << 30, 0, 0};
  GPU_AdapterInfo eight_b = {Str8Lit("Eight B"), 3, 0, 8ull << 30, 0, 0};
  GPU_AdapterInfo soft = {Str8Lit("llvmpipe"), 4, 0, 16ull << 30, 1, 0};
  GPU_AdapterInfo unnamed = {Str8Zero(), 5, 0, 32ull << 30, 0, 0};
  struct Case {
    std::vector<GPU_AdapterInfo> list;
    const char *label;
  } cases[] = {
      {{four, eight_a}, "Auto (Eight A)"},
      {{eight_a, four}, "Auto (Eight A)"},
      {{eight_a, eight_b}, "Auto (Eight A)"},
      {{eight_b, eight_a}, "Auto (Eight B)"},
      {{soft}, "Auto (system)"},
      {{soft, unnamed}, "Auto (system)"},
  };
  for (Case &c : cases) {
    GPU_AdapterArray array = {c.list.data(), c.list.size()};
    EXPECT_EQ(AsString(Meters_AutoLabel(record.arena, array)), c.label);
  }
}

static GPU_AdapterInfo fake_adapters[3];
static u64 fake_adapter_count;
static GPU_AdapterArray FakeAdapterList(void) { return GPU_AdapterArray{fake_adapters, fake_adapter_count}; }

TEST_F(MetersFrames, ChoosingAnAdapterWritesTheFileAndAsksForASwitch) {
  GPU_AdapterInfo in_use = {Str8Lit("Card"), 0x9c5, 0xffffffffffffffffull, 8ull << 30, 0, 0};
  GPU_AdapterInfo other = {Str8Lit("Other"), 0x10, 0, 4ull << 30, 0, 0};
  gpu_adapter_known = 1;
  gpu_adapter_luid_lo = in_use.luid_lo;
  gpu_adapter_luid_hi = in_use.luid_hi;

  // The adapter in use: the file is written, no switch.
  Meters_ChooseAdapter(&record, &in_use);
  EXPECT_EQ(TestReadFile(PrefPath()), "GPUPREF1\nadapter_lo 9c5\nadapter_hi ffffffffffffffff\n");
  EXPECT_FALSE(record.document->gpu_switch_requested);
  EXPECT_TRUE(gpu_adapter_pref_present);
  u64 lo = 0, hi = 0;
  EXPECT_TRUE(GPU_AdapterPrefParse(Str8C(TestReadFile(PrefPath()).c_str()), &lo, &hi));
  EXPECT_EQ(lo, 0x9c5u);
  EXPECT_EQ(hi, 0xffffffffffffffffull);

  // Another adapter: written and a switch requested.
  Meters_ChooseAdapter(&record, &other);
  EXPECT_EQ(TestReadFile(PrefPath()), "GPUPREF1\nadapter_lo 10\nadapter_hi 0\n");
  EXPECT_TRUE(record.document->gpu_switch_requested);

  // Auto with a stored choice: the file goes and a switch is asked for; without one, no switch.
  record.document->gpu_switch_requested = 0;
  Meters_ChooseAuto(&record);
  EXPECT_FALSE(TestPathExists(PrefPath()));
  EXPECT_TRUE(record.document->gpu_switch_requested);
  EXPECT_FALSE(gpu_adapter_pref_present);
  record.document->gpu_switch_requested = 0;
  Meters_ChooseAuto(&record);
  EXPECT_FALSE(record.document->gpu_switch_requested);
}

TEST_F(MetersFrames, StaleChoiceIsDroppedAndMenuOffersHardwareOnly) {
  fake_adapters[0] = GPU_AdapterInfo{Str8Lit("Card"), 0x9c5, 0, 8ull << 30, 0, 0};
  fake_adapters[1] = GPU_AdapterInfo{Str8Lit("llvmpipe"), 0x77, 0, 1ull << 30, 1, 0};
  fake_adapter_count = 2;
  meters_adapter_list = FakeAdapterList;
  // A stored choice naming no adapter of the list.
  Str8 folder = DataRootPath(record.arena, Str8Lit("gpu"));
  OS_MakeDirectory(Str8Prefix(folder, Str8FindNeedleReverse(folder, 0, Str8Lit("/"), 0) - 1));
  OS_MakeDirectory(folder);
  ASSERT_TRUE(TestWriteFile(PrefPath(), "GPUPREF1\nadapter_lo 1234\nadapter_hi 0\n"));
  gpu_adapter_pref_loaded = 0;

  UI_Key menu = UI_KeyFromString(0, Str8Lit("###oa_meters_modal_gpu_menu"));
  UI_Box *pill = 0;
  for (u32 frame = 0; frame < 3; frame += 1) {
    Begin();
    UI_SetNextPrefWidth(Px(300));
    UI_SetNextPrefHeight(Px(300));
    UI_Column(Str8Lit("##display"));
    Meters_GpuAdapterMenu();
    UI_PopParent();
    End();
    if (frame == 0) {
      EXPECT_FALSE(TestPathExists(PrefPath()));
      EXPECT_FALSE(gpu_adapter_pref_present);
    }
    for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
      if (Str8FindNeedle(b->string, 0, Str8Lit("Auto (Card)"), 0) == 0 && (b->flags & UI_BoxFlag_DisplayWholeString)) pill = b;
    }
    if (frame == 0) {
      ASSERT_TRUE(pill) << "the pill shows the Auto label";
      UI_CtxMenuOpen(menu, pill->key, Vec2F32{0, 32});
    }
  }
  // The menu: Auto (ticked, no stored choice) and the hardware adapter; the software one never.
  u32 auto_rows = 0, card_rows = 0, soft_rows = 0;
  for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
    if (Str8FindNeedle(b->string, 0, Str8Lit("###oa_meters_modal_gpu_auto"), 0) < b->string.size) auto_rows += 1;
    if (Str8FindNeedle(b->string, 0, Str8Lit("Card##oa_meters_modal_gpu_0"), 0) < b->string.size) card_rows += 1;
    if (Str8FindNeedle(b->string, 0, Str8Lit("oa_meters_modal_gpu_1"), 0) < b->string.size) soft_rows += 1;
  }
  EXPECT_GE(auto_rows, 1u);
  EXPECT_GE(card_rows, 1u);
  EXPECT_EQ(soft_rows, 0u);

  // Only the software adapter: Auto (system) is the only row.
  fake_adapters[0] = fake_adapters[1];
  fake_adapter_count = 1;
  UI_CtxMenuOpen(menu, pill->key, Vec2F32{0, 32});
  for (u32 frame = 0; frame < 2; frame += 1) {
    Begin();
    UI_Column(Str8Lit("##display"));
    Meters_GpuAdapterMenu();
    UI_PopParent();
    End();
  }
  u32 rows = 0, system_rows = 0;
  for (UI_Box *b = ui->root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->root)) {
    if (Str8FindNeedle(b->string, 0, Str8Lit("oa_meters_modal_gpu_"), 0) < b->string.size &&
        Str8FindNeedle(b->string, 0, Str8Lit("pill"), 0) == b->string.size && Str8FindNeedle(b->string, 0, Str8Lit("menu"), 0) == b->string.size) {
      rows += 1;
      if (Str8FindNeedle(b->string, 0, Str8Lit("Auto (system)"), 0) == 0) system_rows += 1;
    }
  }
  EXPECT_GE(system_rows, 1u);
  EXPECT_EQ(rows, system_rows);

  // An empty list builds nothing.
  fake_adapter_count = 0;
  Begin();
  UI_Column(Str8Lit("##display"));
  Meters_GpuAdapterMenu();
  UI_Box *column = UI_TopParent();
  EXPECT_EQ(column->child_count, 0u);
  UI_PopParent();
  End();
}

}  // namespace app_meters_test
