// The palette driver without a window, on in-memory images: the settings read from a dials
// widget's parameter string, when a run is due and when it is given up, the hand-over's serial
// identity, the fade between two images' palettes, the small copy and the image statistics.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/document/animation.h"
#include "apps/orlet/palette/driver.h"
#include "apps/orlet/palette/job.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "apps/orlet/workspace/model/params.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_color/color_spaces.h"
#include "tw_os/os_time.h"

namespace app_palette_driver_test {

static AppState record;

static std::vector<u8> Solid(i32 w, i32 h, u8 r, u8 g, u8 b, u8 a = 255) {
  std::vector<u8> px((size_t)w * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
  return px;
}

// Four colour blocks of the given colours, one per quarter.
static std::vector<u8> Quarters(i32 w, i32 h, const u8 colours[4][3]) {
  std::vector<u8> px((size_t)w * h * 4);
  for (i32 y = 0; y < h; y += 1) {
    for (i32 x = 0; x < w; x += 1) {
      const u8 *c = colours[(y >= h / 2) * 2 + (x >= w / 2)];
      u8 *p = &px[((size_t)y * w + x) * 4];
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  }
  return px;
}

// How far the reddest colour of the installed palette leans to red over blue.
static f32 Reddest() {
  f32 worst = -1;
  for (u64 i = 0; i < record.palette->marker_count; i += 1) worst = Max(worst, record.palette->marker_colors[i].x - record.palette->marker_colors[i].z);
  return worst;
}

class AppPaletteDriver : public ::testing::Test {
 protected:
  Arena *arena = 0;
  void SetUp() override {
    memset((void *)&record, 0, sizeof(record));
    TestApp_AttachAreas(&record);
    record.palette->count_override_auto = 1;
    record.palette->count_override = 8;
    record.palette->highlighted = -1;
    app_state = &record;
    arena = ArenaAllocDefault();
  }
  void TearDown() override {
    if (record.document->decoded_arena) ArenaRelease(record.document->decoded_arena);
    if (record.palette->sample_arena) ArenaRelease(record.palette->sample_arena);
    app_state = 0;
    ArenaRelease(arena);
  }
  // What the upload path does with a decoded still image: the document and the hand-over.
  void HandOver(std::vector<u8> &px, i32 w, i32 h) {
    record.document->has_image = 1;
    record.document->image_width = w;
    record.document->image_height = h;
    record.document->frame_count = 1;
    App_SetPaletteSource(px.data(), w, h);
  }
  // A workspace whose one pane holds a dials widget with these parameters.
  WorkspaceWidget *Dials(Str8 params) {
    Workspace *ws = Workspace_New(arena, Str8Lit("w"), Str8Lit("W"));
    WorkspacePane *pane = Workspace_AddPane(ws, Str8Lit("p"), 4);
    Pane_AddWidget(ws, pane, WidgetKind_Viewport, Str8Lit("view"), 0, 0, 1, 1, Str8Zero());
    WorkspaceWidget *dials = Pane_AddWidget(ws, pane, WidgetKind_Dials, Str8Lit("dials"), 1, 0, 1, 1, params);
    record.workspaces->workspace = ws;
    return dials;
  }
  // Frames of the palette steps with a frame time; the runs they made.
  u64 Steps(u32 count, f32 dt = 1.0f / 60) {
    u64 before = record.palette->palette_generation;
    for (u32 i = 0; i < count; i += 1) {
      App_FadePalette(dt);
      App_PaletteStep();
    }
    return record.palette->palette_generation - before;
  }
};

TEST_F(AppPaletteDriver, SettingsKeysTakeTheirRangesAndTheOverrideWins) {
  const f32 deg = 0.017453292f;
  struct Case {
    const char *params;
    u32 override_auto;
    f32 override_count;
    u32 auto_count, count, bins_l, bins_h;
    f32 hue_sigma, hue_boost;
  } cases[] = {
      {"", 1, 8, 1, 8, 16, 48, 25 * deg, 0},
      {"pal_auto=0;pal_count=1.2", 1, 8, 0, 2, 16, 48, 25 * deg, 0},
      {"pal_auto=0;pal_count=100", 1, 8, 0, 64, 16, 48, 25 * deg, 0},
      // The count is not read while the engine chooses it.
      {"pal_auto=1;pal_count=3", 1, 8, 1, 8, 16, 48, 25 * deg, 0},
      {"pal_hsig=0", 1, 8, 1, 8, 16, 48, 1 * deg, 0},
      {"pal_hsig=200", 1, 8, 1, 8, 16, 48, 90 * deg, 0},
      {"pal_lsec=3;pal_hsec=100;pal_hbias=-1", 1, 8, 1, 8, 4, 96, 25 * deg, 0},
      {"pal_hbias=0.5", 1, 8, 1, 8, 16, 48, 25 * deg, 0.5f},
      // The count override replaces whatever the widget says.
      {"pal_auto=1", 0, 5.6f, 0, 6, 16, 48, 25 * deg, 0},
      {"pal_auto=0;pal_count=30", 0, 1.0f, 0, 2, 16, 48, 25 * deg, 0},
  };
  for (const Case &c : cases) {
    PaletteOptions o = App_PaletteOptionsFromParams(Str8C(c.params), c.override_auto, c.override_count);
    EXPECT_EQ(o.autoCount, c.auto_count) << c.params;
    EXPECT_EQ(o.count, c.count) << c.params;
    EXPECT_EQ(o.binsL, c.bins_l) << c.params;
    EXPECT_EQ(o.binsH, c.bins_h) << c.params;
    EXPECT_FLOAT_EQ(o.hueSigma, c.hue_sigma) << c.params;
    EXPECT_FLOAT_EQ(o.hueBoost, c.hue_boost) << c.params;
    EXPECT_FLOAT_EQ(o.distance, 2.8f) << c.params;
    EXPECT_FLOAT_EQ(o.repulsion, 1.75f) << c.params;
    EXPECT_EQ(o.gpuAllowed, 1u) << c.params;
  }
}

TEST_F(AppPaletteDriver, AChangedDialsKeyMarksThePaletteDirtyOnce) {
  WorkspaceWidget *dials = Dials(Str8Lit("pal_dist=2.8"));
  App_ReadPaletteSettings();
  EXPECT_TRUE(record.palette->palette_settings_valid);
  EXPECT_TRUE(record.palette->palette_recompute) << "the first read";
  record.palette->palette_recompute = 0;
  App_ReadPaletteSettings();
  EXPECT_FALSE(record.palette->palette_recompute) << "the same values again";
  dials->params = Params_Set(arena, dials->params, Str8Lit("pal_lsec"), Str8Lit("20"));
  App_ReadPaletteSettings();
  EXPECT_TRUE(record.palette->palette_recompute) << "one key changed";
  EXPECT_EQ(record.palette->palette_settings.binsL, 20u);
  record.palette->palette_recompute = 0;
  App_ReadPaletteSettings();
  EXPECT_FALSE(record.palette->palette_recompute);
  // The first dials widget of the workspace is the source; without one every key is at its
  // default, which is a change here.
  record.workspaces->workspace = 0;
  App_ReadPaletteSettings();
  EXPECT_TRUE(record.palette->palette_recompute);
  EXPECT_EQ(record.palette->palette_settings.binsL, 16u);
}

// With two dials widgets the one the editor selects is the source; without a selection (or with
// another kind selected) the first one is.
TEST_F(AppPaletteDriver, TheSelectedDialsWidgetIsTheSource) {
  Dials(Str8Lit("pal_lsec=20"));
  WorkspacePane *second = Workspace_AddPane(record.workspaces->workspace, Str8Lit("q"), 4);
  Pane_AddWidget(record.workspaces->workspace, second, WidgetKind_Dials, Str8Lit("other dials"), 0, 0, 1, 1, Str8Lit("pal_lsec=30"));
  struct Case {
    const char *selected;
    u32 bins_l;
  } cases[] = {{"", 20}, {"other dials", 30}, {"view", 20}, {"dials", 20}, {"other dials", 30}, {"gone", 20}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.selected);
    WorkspaceEditorState *editor = &record.workspaces->workspace_editor;
    MemoryZero(editor->selected_widget, sizeof(editor->selected_widget));
    editor->selected_widget_len = (u32)strlen(c.selected);
    MemoryCopy(editor->selected_widget, c.selected, editor->selected_widget_len);
    App_ReadPaletteSettings();
    EXPECT_EQ(record.palette->palette_settings.binsL, c.bins_l);
  }
}

TEST_F(AppPaletteDriver, TranslucentPixelsGiveZeroStatisticsAndFourEmptyRunsEndTheAttempts) {
  std::vector<u8> px = Solid(32, 24, 200, 60, 40, 127);
  f32 out[4] = {1, 1, 1, 1};
  App_ImageOklabStats(px.data(), 32, 24, 0, &out[0], &out[1], &out[2], &out[3]);
  for (f32 v : out) EXPECT_EQ(v, 0.0f);

  HandOver(px, 32, 24);
  EXPECT_EQ(Steps(1), 1u);
  EXPECT_EQ(record.palette->marker_count, 0u);
  EXPECT_EQ(record.palette->palette_stats.meanL, 0.0f);
  EXPECT_EQ(record.palette->palette_stats.meanChroma, 0.0f);
  EXPECT_EQ(record.palette->palette_stats.sdL, 0.0f);
  EXPECT_EQ(record.palette->palette_stats.sdChroma, 0.0f);
  EXPECT_EQ(record.palette->image_stats.relativeColorfulness, 0.0f);
  EXPECT_EQ(Steps(10), 3u) << "four runs in all";
  EXPECT_EQ(record.palette->palette_attempts, 4u);
  EXPECT_FALSE(record.palette->palette_recompute);
  // Handing the same pixels over again brings no fifth run.
  App_SetPaletteSource(px.data(), 32, 24);
  EXPECT_EQ(Steps(5), 0u);
}

TEST_F(AppPaletteDriver, TwoImagesHandedOverAtTheSameAddressEachGetTheirOwnPalette) {
  const u8 warm[4][3] = {{220, 40, 30}, {240, 200, 40}, {200, 80, 20}, {250, 240, 220}};
  const u8 cool[4][3] = {{30, 60, 220}, {20, 180, 200}, {40, 160, 60}, {10, 20, 60}};
  std::vector<u8> px = Quarters(64, 48, warm);
  HandOver(px, 64, 48);
  EXPECT_EQ(Steps(1), 1u);
  ASSERT_GT(record.palette->marker_count, 0u);
  EXPECT_EQ(record.palette->palette_done_for, record.palette->palette_source_serial);
  EXPECT_GT(Reddest(), 0.3f);
  u64 first_serial = record.palette->palette_source_serial;

  // A new image decoded into the very same buffer.
  App_ResetDocument();
  std::vector<u8> next = Quarters(64, 48, cool);
  memcpy(px.data(), next.data(), px.size());
  HandOver(px, 64, 48);
  EXPECT_NE(record.palette->palette_source_serial, first_serial);
  Steps(40);
  ASSERT_GT(record.palette->marker_count, 0u);
  EXPECT_EQ(record.palette->palette_done_for, record.palette->palette_source_serial);
  EXPECT_LT(Reddest(), 0.05f) << "the new image's palette, not the old one's";

  // Rows rewritten in place (the upload path notes rows that arrived): the same address is
  // handed over again and extracted again; handed over unchanged, it is not.
  u64 serial = record.palette->palette_source_serial;
  App_SetPaletteSource(px.data(), 64, 48);
  EXPECT_EQ(Steps(1), 0u);
  std::vector<u8> warm_again = Quarters(64, 48, warm);
  memcpy(px.data(), warm_again.data(), px.size());
  record.palette->palette_pixels_changed = 1;
  App_SetPaletteSource(px.data(), 64, 48);
  EXPECT_NE(record.palette->palette_source_serial, serial);
  EXPECT_EQ(Steps(1), 1u);
  EXPECT_GT(Reddest(), 0.3f);
}

TEST_F(AppPaletteDriver, ANewImagesPaletteWaitsForTheOldOneToFadeOut) {
  const u8 warm[4][3] = {{220, 40, 30}, {240, 200, 40}, {200, 80, 20}, {250, 240, 220}};
  std::vector<u8> px = Quarters(64, 48, warm);
  HandOver(px, 64, 48);
  Steps(1);
  u64 count = record.palette->marker_count;
  ASSERT_GT(count, 0u);
  // The install's first fade step shows the palette almost at once; then it eases to 1.
  EXPECT_NEAR(record.palette->palette_opacity, 1 - 1.0f / 16, 1e-5f);
  Steps(30);
  EXPECT_EQ(record.palette->palette_opacity, 1.0f);
  EXPECT_FALSE(App_PaletteWantsFrame());

  std::vector<u8> other = Solid(64, 48, 20, 90, 200);
  App_PaletteResetForNewImage();
  HandOver(other, 64, 48);
  EXPECT_TRUE(record.palette->palette_recompute);
  u64 generation = record.palette->palette_generation;
  // One half-life halves the opacity; the palette stays installed meanwhile.
  App_FadePalette(APP_PALETTE_FADE_HALF_LIFE);
  EXPECT_NEAR(record.palette->palette_opacity, 0.5f, 1e-5f);
  App_PaletteStep();
  EXPECT_EQ(record.palette->palette_generation, generation) << "no run while the old palette fades out";
  EXPECT_EQ(record.palette->marker_count, count);
  EXPECT_TRUE(App_PaletteWantsFrame());
  // Below 0.01 it is released and the new one is made in the same frame.
  while (record.palette->palette_opacity >= 0.02f) App_FadePalette(APP_PALETTE_FADE_HALF_LIFE);
  App_FadePalette(APP_PALETTE_FADE_HALF_LIFE);
  EXPECT_EQ(record.palette->marker_count, 0u);
  EXPECT_EQ(record.palette->palette_stats.meanL, 0.0f);
  EXPECT_TRUE(record.palette->palette_recompute);
  App_PaletteStep();
  EXPECT_EQ(record.palette->palette_generation, generation + 1);
  EXPECT_GT(record.palette->marker_count, 0u);
  EXPECT_EQ(record.palette->palette_target, 1.0f);
}

// As the frame takes the steps: a new image's first run waits one frame, so the frame that
// first has its pixels shows them without the palette's run; the pixels are kept meanwhile.
// Behind an old palette's fade-out the pixels have been shown already, and the run comes in the
// frame that releases the old palette, as without the hold.
TEST_F(AppPaletteDriver, TheFrameHoldsANewImagesFirstRunOneFrame) {
  const u8 warm[4][3] = {{220, 40, 30}, {240, 200, 40}, {200, 80, 20}, {250, 240, 220}};
  std::vector<u8> first = Quarters(64, 48, warm);
  std::vector<u8> second = Solid(64, 48, 20, 90, 200);
  auto frame_step = [] {
    u64 before = record.palette->palette_generation;
    App_FadePalette(1.0f / 60);
    App_PaletteFrameStep();
    return record.palette->palette_generation - before;
  };

  App_PaletteResetForNewImage();
  HandOver(first, 64, 48);
  record.document->decoded_pixels = first.data();
  EXPECT_EQ(frame_step(), 0u) << "the frame that first has the pixels";
  EXPECT_TRUE(App_PaletteWantsFrame()) << "a next frame is asked for";
  EXPECT_EQ(record.document->decoded_pixels, first.data()) << "the pixels stay until the run";
  EXPECT_EQ(frame_step(), 1u);
  EXPECT_GT(record.palette->marker_count, 0u);
  EXPECT_EQ(record.palette->palette_done_for, record.palette->palette_source_serial);
  for (u32 i = 0; i < 60; i += 1) frame_step();
  ASSERT_EQ(record.palette->palette_opacity, 1.0f);
  EXPECT_EQ(frame_step(), 0u) << "held once per image";

  // The next image, while the first one's palette is on screen.
  App_PaletteResetForNewImage();
  HandOver(second, 64, 48);
  u32 frames = 0;
  while (record.palette->marker_count > 0 && frames < 100) {
    u64 runs = frame_step();
    frames += 1;
    if (runs) break;
  }
  EXPECT_GT(frames, 1u) << "the old palette faded out first";
  EXPECT_GT(record.palette->marker_count, 0u) << "made in the frame the old one was released";
  EXPECT_EQ(record.palette->palette_done_for, record.palette->palette_source_serial);
}

TEST_F(AppPaletteDriver, APastedImageKeepsItsPixelsSoSettingsChangesExtractAgain) {
  for (b32 keep : {1, 0}) {
    if (!keep) TearDown(), SetUp();
    std::vector<u8> source = Solid(40, 30, 30, 160, 90);
    // The decoded image on its own arena, as a paste or an animated image has it.
    record.document->decoded_arena = ArenaAllocDefault();
    u8 *pixels = PushArray(record.document->decoded_arena, u8, source.size());
    memcpy(pixels, source.data(), source.size());
    record.document->decoded_pixels = pixels;
    record.document->decoded_size = source.size();
    record.document->frame_byte_size = source.size();
    record.document->has_image = 1, record.document->image_width = 40, record.document->image_height = 30, record.document->frame_count = 1;
    record.document->keep_pixels = keep;
    record.document->source_from_clipboard = keep;
    App_SetPaletteSource(pixels, 40, 30);
    EXPECT_EQ(Steps(1), 1u);
    if (keep) {
      EXPECT_EQ(record.document->decoded_pixels, pixels) << "a pasted image's pixels stay";
      EXPECT_EQ(record.palette->sample_pixels, nullptr);
    } else {
      EXPECT_EQ(record.document->decoded_pixels, nullptr) << "a still image's pixels go once the copy is kept";
      EXPECT_EQ(record.document->decoded_arena, nullptr);
      EXPECT_NE(record.palette->sample_pixels, nullptr);
    }
    record.palette->count_override_auto = 0;
    record.palette->count_override = 3;
    EXPECT_EQ(Steps(1), keep ? 1u : 0u) << "a settings change, keep " << keep;
  }
}

TEST_F(AppPaletteDriver, TheSmallCopyTakesEveryStepthPixel) {
  struct Case {
    i32 w, h;
    u32 copy_w, copy_h, step;
  } cases[] = {{4000, 3000, 334, 250, 12}, {200, 400, 200, 400, 1}, {1, 1, 1, 1, 1}};
  for (const Case &c : cases) {
    std::vector<u8> px((size_t)c.w * c.h * 4);
    for (i32 y = 0; y < c.h; y += 1) {
      for (i32 x = 0; x < c.w; x += 1) {
        u8 *p = &px[((size_t)y * c.w + x) * 4];
        p[0] = (u8)x, p[1] = (u8)(x >> 8), p[2] = (u8)y, p[3] = (u8)(y >> 8);
      }
    }
    HandOver(px, c.w, c.h);
    App_KeepPaletteSample();
    ASSERT_NE(record.palette->sample_pixels, nullptr);
    EXPECT_EQ(record.palette->sample_size[0], c.copy_w) << c.w;
    EXPECT_EQ(record.palette->sample_size[1], c.copy_h) << c.w;
    for (u32 y = 0; y < c.copy_h; y += c.copy_h / 4 + 1) {
      for (u32 x = 0; x < c.copy_w; x += 1) {
        const u8 *p = record.palette->sample_pixels + ((size_t)y * c.copy_w + x) * 4;
        u32 sx = Min(x * c.step, (u32)c.w - 1), sy = Min(y * c.step, (u32)c.h - 1);
        ASSERT_EQ(p[0] | (p[1] << 8), (i32)sx) << c.w << " " << x << "," << y;
        ASSERT_EQ(p[2] | (p[3] << 8), (i32)sy) << c.w << " " << x << "," << y;
      }
    }
  }
}

TEST_F(AppPaletteDriver, LargeImageStatisticsVisitAQuarterMillionPixelsAndMatchADoubleReference) {
  const i32 w = 4000, h = 3000;
  u32 step = App_ImageStatsStep(w, h);
  u64 visited = (u64)((w + step - 1) / step) * (u64)((h + step - 1) / step);
  EXPECT_LE(visited, 250000u);
  EXPECT_GT(visited, 200000u);
  EXPECT_EQ(App_ImageStatsStep(500, 500), 1u);
  std::vector<u8> px((size_t)w * h * 4);
  for (i32 y = 0; y < h; y += 1) {
    for (i32 x = 0; x < w; x += 1) {
      u8 *p = &px[((size_t)y * w + x) * 4];
      p[0] = (u8)(x * 7 + y), p[1] = (u8)(y * 3), p[2] = (u8)(x ^ y), p[3] = (x + y) % 5 ? 255 : 100;
    }
  }
  // Two passes in double precision over the same grid.
  f64 sum_l = 0, sum_c = 0;
  u64 n = 0;
  std::vector<f64> ls, cs;
  for (i32 y = 0; y < h; y += (i32)step) {
    for (i32 x = 0; x < w; x += (i32)step) {
      const u8 *p = &px[((size_t)y * w + x) * 4];
      if (p[3] <= 127) continue;
      OKLab lab = OklabFromRgb8(p[0], p[1], p[2], ColorGamut_SRGB);
      ls.push_back(lab.L);
      cs.push_back(sqrt((f64)lab.a * lab.a + (f64)lab.b * lab.b));
      sum_l += ls.back(), sum_c += cs.back(), n += 1;
    }
  }
  f64 mean_l = sum_l / n, mean_c = sum_c / n, var_l = 0, var_c = 0;
  for (u64 i = 0; i < n; i += 1) var_l += (ls[i] - mean_l) * (ls[i] - mean_l), var_c += (cs[i] - mean_c) * (cs[i] - mean_c);
  f32 out[4] = {};
  App_ImageOklabStats(px.data(), w, h, 0, &out[0], &out[1], &out[2], &out[3]);
  EXPECT_FLOAT_EQ(out[0], (f32)mean_l);
  EXPECT_FLOAT_EQ(out[1], (f32)mean_c);
  EXPECT_FLOAT_EQ(out[2], (f32)sqrt(var_l / n));
  EXPECT_FLOAT_EQ(out[3], (f32)sqrt(var_c / n));
}

TEST_F(AppPaletteDriver, InstallKeepsAtMostTheOverrideCountAndScalesPositions) {
  PaletteEntry entries[10] = {};
  for (u32 i = 0; i < 10; i += 1) {
    entries[i].r = 0.5f, entries[i].g = (f32)i / 10, entries[i].b = 0.02f, entries[i].a = 1;
    entries[i].x = 100 * i, entries[i].y = 767;
    entries[i].share = 10;
  }
  PaletteResult result = {entries, 10, {}};
  record.document->has_image = 1;
  record.palette->count_override_auto = 0;
  record.palette->count_override = 5.6f;
  App_InstallPalette(&result, 0, 1024, 768, 4000, 3000);
  ASSERT_EQ(record.palette->marker_count, 6u);
  // floor(x * 4000 / 1024), floor(y * 3000 / 768).
  EXPECT_EQ(record.palette->marker_x[1], 390u);
  EXPECT_EQ(record.palette->marker_x[5], 1953u);
  EXPECT_EQ(record.palette->marker_y[0], 2996u);
  EXPECT_FLOAT_EQ(record.palette->marker_shares[2], 10.f);
  // sRGB decoded to linear, alpha as it is.
  EXPECT_NEAR(record.palette->marker_colors[0].x, 0.21404f, 1e-4f);
  EXPECT_NEAR(record.palette->marker_colors[0].z, 0.02f / 12.92f, 1e-6f);
  EXPECT_EQ(record.palette->marker_colors[0].w, 1.0f);
  EXPECT_EQ(record.palette->palette_opacity, 0.0f);
  EXPECT_EQ(record.palette->palette_target, 1.0f);
  EXPECT_FALSE(record.palette->palette_recompute);
  record.palette->count_override_auto = 1;
  App_InstallPalette(&result, 0, 1024, 768, 4000, 3000);
  EXPECT_EQ(record.palette->marker_count, 10u);
}

static u32 hook_calls = 0;
static u32 DecliningHistogram(const u8 *, const PaletteHistogramParams *, u32 *, u32 *, u32 *, u32 *, u32 *, u64) {
  hook_calls += 1;
  return 0;
}
static u32 DecliningSoftChroma(Arena *, const u8 *, i32, i32, u32, f32 *, u32 *, u32 *, u32 *, u32 *) {
  hook_calls += 1;
  return 0;
}

// Above 8,388,608 pixels the GPU hooks stay out of the run (the lanes do not).
TEST_F(AppPaletteDriver, ImagesAboveEightMegapixelsKeepTheGpuHooksOut) {
  palette_color_hist_hook = DecliningHistogram;
  palette_soft_chroma_hook = DecliningSoftChroma;
  const u8 colours[4][3] = {{220, 40, 30}, {240, 200, 40}, {30, 60, 220}, {20, 180, 200}};
  struct Case {
    i32 w, h;
    b32 hooks_called;
  } cases[] = {{640, 480, 1}, {4096, 2048, 1}, {4096, 2049, 0}};
  for (const Case &c : cases) {
    std::vector<u8> px = Quarters(c.w, c.h, colours);
    HandOver(px, c.w, c.h);
    hook_calls = 0;
    App_ComputePalette();
    EXPECT_GT(record.palette->marker_count, 0u) << c.w << "x" << c.h;
    EXPECT_EQ(hook_calls > 0, (bool)c.hooks_called) << c.w << "x" << c.h;
  }
  palette_color_hist_hook = 0;
  palette_soft_chroma_hook = 0;
}

// Workers counted as they start, and a gate that holds each one once it has read the pixels.
static std::atomic<u32> workers_started{0};
static std::atomic<u32> workers_at_gate{0};
static std::atomic<bool> gate_open{true};
static void CountWorker(void) { workers_started += 1; }
static void HoldAfterRead(void) {
  workers_at_gate += 1;
  while (!gate_open.load()) OS_SleepMilliseconds(1);
}

// Waits (within a generous bound) for a condition the workers bring about.
template <class Done>
static bool WaitFor(Done done) {
  u64 end = OS_NowMicroseconds() + 60000000;
  while (!done()) {
    if (OS_NowMicroseconds() > end) return false;
    OS_SleepMilliseconds(1);
  }
  return true;
}

struct WorkerHooks {
  WorkerHooks() {
    workers_started = 0;
    workers_at_gate = 0;
    gate_open = true;
    app_palette_job_before_read = CountWorker;
    app_palette_job_after_read = HoldAfterRead;
  }
  ~WorkerHooks() {
    gate_open = true;
    // No worker may still call the hooks once they are taken away.
    WaitFor([] { return !App_PaletteWorkerRuns(); });
    App_PaletteJobsShutdown();
    app_palette_job_before_read = 0;
    app_palette_job_after_read = 0;
  }
};

// No texture in these tests: the frames playback shows only move the pixels on screen.
static GPU_Texture NoTexture(u64, const void *, u32, i32, GPU_Format) { return 0; }
static void NoUpdate(GPU_Texture, GPU_Rect, const void *) {}
static void NoRelease(GPU_Texture) {}

// A GIF of a warm frame and a cool one at 25 frames a second gets its palette once, from the
// first frame the install hands over, while playback shows the frames in turn: a small one on
// the frame's thread, a large one (beside the frame) by a single worker.
TEST_F(AppPaletteDriver, AnAnimationsPaletteIsMadeOnceFromItsFirstFrameWhilePlaybackRuns) {
  const u8 warm[4][3] = {{220, 40, 30}, {240, 200, 40}, {200, 80, 20}, {250, 240, 220}};
  const u8 cool[4][3] = {{30, 60, 220}, {20, 180, 200}, {40, 160, 60}, {10, 20, 60}};
  AppTextureOps saved_ops = app_texture_ops;
  app_texture_ops = AppTextureOps{NoTexture, NoUpdate, NoRelease, 0};
  // The decode's rows of the first frame may be handed over before the install's copy of the
  // frames: the palette made, or being made, from them stands for the copy.
  struct Case {
    i32 w, h;
    u32 workers;
    b32 rows_first;
  } cases[] = {{64, 48, 0, 0}, {1280, 1000, 1, 0}, {64, 48, 0, 1}, {1280, 1000, 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.w);
    SCOPED_TRACE(c.rows_first ? "the decode's rows first" : "the install's copy alone");
    WorkerHooks hooks;
    std::vector<u8> frames = Quarters(c.w, c.h, warm), second = Quarters(c.w, c.h, cool);
    std::vector<u8> rows = frames;
    frames.insert(frames.end(), second.begin(), second.end());
    u32 durations[2] = {4, 4};
    App_PaletteResetForNewImage();
    App_ResetDocument();
    u64 generation = record.palette->palette_generation;
    if (c.rows_first) {
      // As the upload of a decode's rows leaves the document, until its run is under way (or,
      // made on the frame, done).
      record.document->has_image = 1;
      record.document->image_width = c.w;
      record.document->image_height = c.h;
      record.document->decoded_pixels = rows.data();
      record.document->decoded_size = record.document->frame_byte_size = rows.size();
      record.document->frame_count = 1;
      record.document->decode_in_flight = 1;
      App_SetPaletteSource(rows.data(), c.w, c.h);
      u64 until = OS_NowMicroseconds() + 60000000;
      while (workers_started.load() < c.workers || (c.workers == 0 && record.palette->palette_generation == generation)) {
        ASSERT_LT(OS_NowMicroseconds(), until);
        App_FadePalette(1.0f / 60);
        App_PaletteFrameStep();
      }
    }
    record.document->has_image = 1;
    record.document->image_format = RasterFormat_Gif;
    record.document->image_width = c.w;
    record.document->image_height = c.h;
    record.document->decoded_pixels = frames.data();
    record.document->decoded_size = frames.size();
    record.document->frame_byte_size = frames.size() / 2;
    record.document->frame_count = 2;
    record.document->frame_durations = durations;
    record.document->playing = 1;
    App_SetPaletteSource(frames.data(), c.w, c.h);
    record.document->decode_in_flight = 0;  // the install ends the decode
    // Playback is on the second frame by the first frame that may make the palette (the one
    // after the frame that first shows the image).
    App_AnimAdvance(4);
    ASSERT_EQ(record.document->current_frame, 1u);
    u32 shown[2] = {};
    // A frame of playback per frame, waiting for the worker in between as the loop does.
    auto frame = [&] {
      App_AnimAdvance(4);
      shown[record.document->current_frame] += 1;
      App_FadePalette(1.0f / 60);
      App_PaletteFrameStep();
    };
    u64 end = OS_NowMicroseconds() + 60000000;
    while (record.palette->palette_done_for != record.palette->palette_source_serial && OS_NowMicroseconds() < end) {
      frame();
      if (App_PaletteWorkerRuns()) OS_SleepMilliseconds(1);
    }
    ASSERT_EQ(record.palette->palette_done_for, record.palette->palette_source_serial) << "no palette";
    for (u32 i = 0; i < 20; i += 1) frame();
    EXPECT_GT(shown[0], 0u);
    EXPECT_GT(shown[1], 0u);
    EXPECT_GT(record.palette->marker_count, 0u);
    EXPECT_GT(Reddest(), 0.3f) << "the first frame's colours";
    EXPECT_EQ(record.palette->palette_generation, generation + 1) << "made once";
    EXPECT_EQ(workers_started.load(), c.workers);
    EXPECT_FALSE(App_PaletteWorkerRuns());
    EXPECT_NE(record.palette->palette_stats.meanL, 0.0f);
    record.document->frame_durations = 0;
    record.document->decoded_pixels = 0;
    App_ResetDocument();
  }
  app_texture_ops = saved_ops;
}

// A run given up stops at its next look at the cancel word, and the next run starts only once
// it has ended: at most one worker at a time. Meanwhile the frame asks for no frames of its own.
TEST_F(AppPaletteDriver, AGivenUpRunStopsAtItsNextLookAndTheNextWaitsForIt) {
  const u8 warm[4][3] = {{220, 40, 30}, {240, 200, 40}, {200, 80, 20}, {250, 240, 220}};
  const u8 cool[4][3] = {{30, 60, 220}, {20, 180, 200}, {40, 160, 60}, {10, 20, 60}};
  WorkerHooks hooks;
  gate_open = false;
  std::vector<u8> first = Quarters(1024, 1024, warm), second = Quarters(1024, 1024, cool);
  HandOver(first, 1024, 1024);
  Steps(1);
  ASSERT_TRUE(WaitFor([] { return workers_at_gate.load() == 1; }));
  EXPECT_FALSE(App_PaletteWantsFrame()) << "the worker's end wakes the loop";

  App_PaletteResetForNewImage();
  HandOver(second, 1024, 1024);
  Steps(5);
  EXPECT_EQ(record.palette->palette_job, nullptr) << "no second worker while the first runs";
  EXPECT_EQ(workers_started.load(), 1u);
  EXPECT_TRUE(record.palette->palette_recompute);
  EXPECT_FALSE(App_PaletteWantsFrame());

  AppPaletteJob *given_up = record.palette->palette_jobs_given_up;
  ASSERT_NE(given_up, nullptr);
  gate_open = true;
  ASSERT_TRUE(WaitFor([] { return !App_PaletteWorkerRuns(); }));
  EXPECT_FALSE(given_up->work.ok) << "stopped before working on its sample";
  EXPECT_TRUE(App_PaletteWantsFrame()) << "the run that waited is due";

  Steps(1);
  ASSERT_TRUE(WaitFor([] { return !App_PaletteWorkerRuns(); }));
  EXPECT_EQ(workers_started.load(), 2u);
  Steps(1);
  EXPECT_EQ(record.palette->palette_done_for, record.palette->palette_source_serial);
  ASSERT_GT(record.palette->marker_count, 0u);
  EXPECT_LT(Reddest(), 0.05f) << "the second image's palette";
}

}  // namespace app_palette_driver_test
