// The palette driver: settings, extraction once per frame when due, install, the image's OKLab
// statistics, the small copy for the charts, the display fade and the pixel-art score.
#include "apps/orlet/palette/driver.h"

#include <math.h>
#include <string.h>

#include "apps/orlet/document/decode.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/job.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/palette/view.h"
#include "apps/orlet/workspace/model/params.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_base/run_loop.h"
#include "tw_color/palette_order.h"
#include "tw_color/pixel_art.h"

#define APP_PALETTE_MAX_ATTEMPTS 4
#define APP_IMAGE_STATS_PIXELS 250000ull
#define APP_PALETTE_SAMPLE_PIXELS 80000ull

////////////////////////////////
// Settings

struct AppPaletteSettingKey {
  const char *key;
  b32 is_bool;
  f32 fallback;
};

// The dials widget's keys with their defaults; pal_count is read only without the auto count.
static const AppPaletteSettingKey app_palette_setting_keys[] = {
    {"pal_sort", 1, 0},  {"pal_dist", 0, 2.8f}, {"pal_rep", 0, 1.75f}, {"pal_lsec", 0, 16},
    {"pal_csec", 0, 16}, {"pal_hsec", 0, 48},   {"pal_mov", 1, 0},     {"pal_mbias", 0, 0},
    {"pal_lov", 1, 0},   {"pal_lbias", 0, 0},   {"pal_hbias", 0, 0},   {"pal_hsig", 0, 25},
};

u32 App_PaletteOverrideCount(f32 count) {
  f32 v = count + 0.5f;
  if (!(v >= 2)) return 2;  // NaN too
  if (v > 64) return 64;
  return (u32)v;
}

PaletteOptions App_PaletteOptionsFromParams(ParamString params, u32 override_auto, f32 override_count) {
  PaletteOptions options = PaletteOptions_Application();
  b32 auto_count = Params_GetBool(params, Str8Lit("pal_auto"), 1);
  PaletteOptions_ApplySetting(&options, Str8Lit("pal_auto"), auto_count ? 1 : 0);
  if (!auto_count) {
    PaletteOptions_ApplySetting(&options, Str8Lit("pal_count"), Params_GetF32(params, Str8Lit("pal_count"), 8));
  }
  for (const AppPaletteSettingKey &row : app_palette_setting_keys) {
    Str8 key = Str8C(row.key);
    f64 value = row.is_bool ? (f64)Params_GetBool(params, key, row.fallback != 0)
                            : (f64)Params_GetF32(params, key, row.fallback);
    PaletteOptions_ApplySetting(&options, key, value);
  }
  if (!override_auto) {
    options.autoCount = 0;
    options.count = App_PaletteOverrideCount(override_count);
  }
  return options;
}

PaletteOptions App_PaletteRunOptions(PaletteOptions settings, i32 image_w, i32 image_h) {
  settings.maxSide = 0;
  settings.gpuAllowed = (u64)image_w * (u64)image_h > APP_PALETTE_GPU_PIXEL_MAX ? 0 : 1;
  return settings;
}

ParamString App_PaletteSettingsParams(Workspace *workspace, Str8 selected_widget) {
  if (!workspace) return Str8Zero();
  WorkspaceWidget *first = 0;
  for (WorkspacePane *pane = workspace->first_pane; pane; pane = pane->next) {
    for (WorkspaceWidget *widget = pane->first_widget; widget; widget = widget->next) {
      if (widget->kind != WidgetKind_Dials) continue;
      if (selected_widget.size && Str8Match(widget->name, selected_widget, 0)) return widget->params;
      if (!first) first = widget;
    }
  }
  return first ? first->params : Str8Zero();
}

void App_ReadPaletteSettings(void) {
  AppState *state = app_state;
  if (!state) return;
  // The editor's selected widget; none while the editor is closed.
  WorkspaceEditorState *editor = &state->workspaces->workspace_editor;
  Str8 selected = Str8Make((u8 *)editor->selected_widget, editor->selected_widget_len);
  PaletteOptions options =
      App_PaletteOptionsFromParams(App_PaletteSettingsParams(state->workspaces->workspace, selected),
                                   state->palette->count_override_auto, state->palette->count_override);
  if (state->palette->palette_settings_valid &&
      memcmp(&options, &state->palette->palette_settings, sizeof(options)) == 0)
    return;
  state->palette->palette_settings = options;
  state->palette->palette_settings_valid = 1;
  state->palette->palette_recompute = 1;
}

////////////////////////////////
// Extraction and install

// A run that gave nothing: tried again next frame, given up for these pixels after four.
static void App_PaletteRunFailed(AppState *state) {
  state->palette->palette_attempts += 1;
  if (state->palette->palette_attempts >= APP_PALETTE_MAX_ATTEMPTS) {
    state->palette->palette_done_for = state->palette->palette_source_serial;
    state->palette->palette_recompute = 0;
  } else {
    state->palette->palette_recompute = 1;
  }
}

PaletteOptions App_PaletteRunOptionsNow(i32 image_w, i32 image_h) {
  AppState *state = app_state;
  PaletteOptions options = PaletteOptions_Application();
  if (state && state->palette->palette_settings_valid) options = state->palette->palette_settings;
  if (state && !state->palette->count_override_auto) {
    options.autoCount = 0;
    options.count = App_PaletteOverrideCount(state->palette->count_override);
  }
  return App_PaletteRunOptions(options, image_w, image_h);
}

// The document hands pixels over: the palette is made from them whatever frame playback shows
// later. Pixels at another address, or rows that arrived since the last hand-over, get a serial
// of their own: an address alone would let a new image decoded where a freed one lay, or a
// buffer changed in place, keep the old palette. A copy of the rows handed over keeps their
// serial, so the palette made or being made from them stands.
// Whether pixels handed over at a new address are the rows already handed over, as an
// animation's installed copy of the decode's first frame is. Only the rows of a decode still
// under way that are on screen are read: its entry holds them until the install let it go.
static b32 App_PaletteSameRows(AppState *state, const u8 *pixels, i32 w, i32 h) {
  const u8 *before = state->palette->palette_source_pixels;
  AppDocumentState *document = state->document;
  if (!document->decode_in_flight) return 0;
  if (!before || !pixels || before == pixels || state->palette->palette_pixels_changed) return 0;
  if (state->palette->palette_source_size[0] != w || state->palette->palette_source_size[1] != h) return 0;
  if (before != document->displayed_pixels || document->displayed_size[0] != w || document->displayed_size[1] != h ||
      document->displayed_rows < h)
    return 0;
  return memcmp(before, pixels, (u64)w * (u64)h * 4) == 0;
}

void App_PaletteHandOver(u8 *pixels, i32 w, i32 h) {
  AppState *state = app_state;
  if (!state) return;
  b32 same = App_PaletteSameRows(state, pixels, w, h);
  if (!same && (pixels != state->palette->palette_source_pixels || state->palette->palette_pixels_changed ||
                state->palette->palette_source_serial == 0)) {
    state->palette->palette_serial_counter += 1;
    state->palette->palette_source_serial = state->palette->palette_serial_counter;
    state->palette->palette_pixels_changed = 0;
    state->palette->palette_done_for = 0;
    state->palette->palette_attempts = 0;
  }
  state->palette->palette_source_pixels = pixels;
  state->palette->palette_source_size[0] = w;
  state->palette->palette_source_size[1] = h;
  if (state->palette->palette_done_for != state->palette->palette_source_serial) state->palette->palette_recompute = 1;
}

void App_PaletteRowsArrived(void) {
  if (app_state) app_state->palette->palette_pixels_changed = 1;
}

void App_PaletteForgetSource(void) {
  AppState *state = app_state;
  if (!state) return;
  state->palette->palette_recompute = 0;
  state->palette->palette_source_pixels = 0;
}

void App_PaletteShutdown(b32 gpu_up) {
  AppState *state = app_state;
  if (!state) return;
  if (gpu_up) App_ReleasePaletteView();
  state->palette->palette_view_texture = state->palette->palette_view_pending = 0;
  state->palette->palette_view_lookup = 0;
  state->palette->palette_view_key = state->palette->palette_view_failed_key = 0;
  if (state->palette->palette_view_cache_arena) ArenaRelease(state->palette->palette_view_cache_arena);
  state->palette->palette_view_cache_arena = 0;
  state->palette->palette_view_cache = 0;
  if (state->palette->sample_arena) ArenaRelease(state->palette->sample_arena);
  state->palette->sample_arena = 0;
  state->palette->sample_pixels = 0;
  state->palette->sample_size[0] = state->palette->sample_size[1] = 0;
}

b32 App_PaletteSourcePixels(u8 **pixels_out, i32 size_out[2]) {
  AppState *state = app_state;
  if (!state || !state->document->has_image) return 0;
  u8 *pixels = (u8 *)state->palette->palette_source_pixels;
  i32 w = state->palette->palette_source_size[0], h = state->palette->palette_source_size[1];
  if (!pixels || w < 1 || h < 1) return 0;
  // Memory the document let go is never read: the pixels must still be on screen or among the
  // decoded frames.
  u64 bytes = (u64)w * (u64)h * 4;
  u8 *decoded = state->document->decoded_pixels;
  b32 shown = pixels == state->document->displayed_pixels;
  b32 kept = decoded && pixels >= decoded && (u64)(pixels - decoded) <= state->document->decoded_size &&
             bytes <= state->document->decoded_size - (u64)(pixels - decoded);
  if (!shown && !kept) return 0;
  *pixels_out = pixels;
  size_out[0] = w;
  size_out[1] = h;
  return 1;
}

b32 App_PaletteWorkRead(Arena *arena, const u8 *pixels, i32 w, i32 h, PaletteOptions options, b32 alone,
                        AppPaletteWork *out) {
  *out = AppPaletteWork{};
  out->sample =
      alone
          ? PaletteExtract_DownsampleAlone(arena, pixels, w, h, APP_PALETTE_SAMPLE_SIDE, &out->sample_w, &out->sample_h)
          : PaletteExtract_Downsample(arena, pixels, w, h, APP_PALETTE_SAMPLE_SIDE, &out->sample_w, &out->sample_h);
  if (!out->sample || out->sample_w == 0 || out->sample_h == 0) return 0;
  PaletteColorStats *image = &out->image;
  App_ImageOklabStats(pixels, w, h, (u32)options.gamut, &image->meanL, &image->meanChroma, &image->sdL,
                      &image->sdChroma);
  return 1;
}

void App_PaletteWorkFinish(Arena *arena, PaletteOptions options, b32 alone, AppPaletteWork *out) {
  // Beside the frame the lanes and the GPU belong to the frame's thread.
  if (alone) options.lanesAllowed = options.gpuAllowed = 0;
  out->result = PaletteExtract_Run(arena, out->sample, (i32)out->sample_w, (i32)out->sample_h, &options, &out->stats);
  PaletteColorStats *stats = &out->result.stats;
  stats->meanL = out->image.meanL, stats->meanChroma = out->image.meanChroma, stats->sdL = out->image.sdL,
  stats->sdChroma = out->image.sdChroma;
  out->stats.relativeColorfulness = Min(1.0f, stats->meanChroma / 0.1f);
  if (out->result.entries && out->result.count >= 2) {
    PaletteExtract_Order(arena, out->result.entries, out->result.count, 1);
    PaletteOrder_DarkestLast(out->result.entries, out->result.count);
    PaletteOrder_GroupWarmHighlights(out->result.entries, out->result.count);
  }
  out->ok = 1;
}

void App_PaletteWork(Arena *arena, const u8 *pixels, i32 w, i32 h, PaletteOptions options, b32 alone,
                     AppPaletteWork *out, u64 *read_done) {
  b32 sampled = App_PaletteWorkRead(arena, pixels, w, h, options, alone, out);
  // The last read of the pixels: from here on only the sample is worked on.
  if (read_done) __atomic_store_n(read_done, 1ull, __ATOMIC_RELEASE);
  if (sampled) App_PaletteWorkFinish(arena, options, alone, out);
}

void App_InstallPaletteWork(const AppPaletteWork *work, i32 image_w, i32 image_h) {
  AppState *state = app_state;
  if (!state) return;
  if (!work->ok) {
    App_PaletteRunFailed(state);
    return;
  }
  App_InstallPalette(&work->result, &work->stats, (i32)work->sample_w, (i32)work->sample_h, image_w, image_h);
}

void App_ComputePalette(void) {
  AppState *state = app_state;
  if (!state) return;
  state->palette->palette_generation += 1;
  state->palette->marker_count = 0;
  u8 *pixels = 0;
  i32 size[2] = {};
  if (!App_PaletteSourcePixels(&pixels, size)) {
    state->palette->palette_recompute = 0;
    return;
  }
  TempArena scratch = ScratchBegin(0, 0);
  AppPaletteWork work = {};
  App_PaletteWork(scratch.arena, pixels, size[0], size[1], App_PaletteRunOptionsNow(size[0], size[1]), 0, &work, 0);
  App_InstallPaletteWork(&work, size[0], size[1]);
  ScratchEnd(scratch);
}

void App_InstallPalette(const PaletteResult *result, const PaletteSelectStats *stats, i32 sample_w, i32 sample_h,
                        i32 image_w, i32 image_h) {
  AppState *state = app_state;
  if (!state || !result) return;
  state->palette->palette_stats = result->stats;
  state->palette->image_stats = stats ? *stats : PaletteSelectStats{};
  u64 count = result->entries ? Min(result->count, (u64)APP_PALETTE_MAX) : 0;
  if (!state->palette->count_override_auto)
    count = Min(count, (u64)App_PaletteOverrideCount(state->palette->count_override));
  f32 scale_x = sample_w >= 1 ? (f32)image_w / (f32)sample_w : 1;
  f32 scale_y = sample_h >= 1 ? (f32)image_h / (f32)sample_h : 1;
  for (u64 i = 0; i < count; i += 1) {
    const PaletteEntry *e = &result->entries[i];
    state->palette->marker_colors[i] = LinearFromSrgbColor(Vec4F32{e->r, e->g, e->b, e->a});
    state->palette->marker_shares[i] = e->share;
    f32 x = floorf((f32)e->x * scale_x), y = floorf((f32)e->y * scale_y);
    state->palette->marker_x[i] = (u32)Max(0.f, Min(x, (f32)Max(0, image_w - 1)));
    state->palette->marker_y[i] = (u32)Max(0.f, Min(y, (f32)Max(0, image_h - 1)));
  }
  state->palette->marker_count = count;
  state->palette->palette_recompute = 0;
  state->palette->palette_opacity = 0;
  state->palette->palette_target = 1;
  if (count == 0) {
    App_PaletteRunFailed(state);
  } else {
    state->palette->palette_done_for = state->palette->palette_source_serial;
    state->palette->palette_attempts = 0;
  }
}

////////////////////////////////
// Statistics and the small copy

u32 App_ImageStatsStep(i32 width, i32 height) {
  if (width < 1 || height < 1) return 1;
  u64 count = (u64)width * (u64)height;
  if (count <= APP_IMAGE_STATS_PIXELS) return 1;
  // Rounded up, so that the pixels visited stay within the budget.
  u32 step = (u32)ceil(sqrt((f64)count / (f64)APP_IMAGE_STATS_PIXELS));
  return Max(step, 1u);
}

void App_ImageOklabStats(const u8 *pixels, i32 width, i32 height, u32 gamut, f32 *mean_l, f32 *mean_c, f32 *sd_l,
                         f32 *sd_c) {
  f32 *outputs[4] = {mean_l, mean_c, sd_l, sd_c};
  for (f32 *out : outputs) {
    if (out) *out = 0;
  }
  if (!pixels || width < 1 || height < 1) return;
  u32 step = App_ImageStatsStep(width, height);
  ColorGamut space = gamut == ColorGamut_DisplayP3 ? ColorGamut_DisplayP3 : ColorGamut_SRGB;
  u64 n = 0;
  f64 ml = 0, m2l = 0, mc = 0, m2c = 0;
  for (i64 y = 0; y < height; y += step) {
    const u8 *row = pixels + (u64)y * (u64)width * 4;
    for (i64 x = 0; x < width; x += step) {
      const u8 *p = row + x * 4;
      if (p[3] <= 127) continue;
      OKLab lab = OklabFromRgb8(p[0], p[1], p[2], space);
      f64 l = lab.L, c = sqrt((f64)lab.a * lab.a + (f64)lab.b * lab.b);
      n += 1;
      f64 dl = l - ml;
      ml += dl / (f64)n;
      m2l += dl * (l - ml);
      f64 dc = c - mc;
      mc += dc / (f64)n;
      m2c += dc * (c - mc);
    }
  }
  if (n == 0) return;
  if (mean_l) *mean_l = (f32)ml;
  if (mean_c) *mean_c = (f32)mc;
  if (sd_l) *sd_l = (f32)sqrt(m2l / (f64)n);
  if (sd_c) *sd_c = (f32)sqrt(m2c / (f64)n);
}

void App_KeepPaletteSample(void) {
  AppState *state = app_state;
  if (!state) return;
  u8 *pixels = 0;
  i32 size[2] = {};
  if (!App_DisplayedPixels(&pixels, size)) return;
  u64 w = (u64)size[0], h = (u64)size[1];
  u64 step = 1;
  if (w * h > APP_PALETTE_SAMPLE_PIXELS)
    step = Max((u64)1, (u64)floor(sqrt((f64)(w * h) / (f64)APP_PALETTE_SAMPLE_PIXELS)));
  u64 sw = Max((u64)1, (w + step - 1) / step), sh = Max((u64)1, (h + step - 1) / step);
  if (!state->palette->sample_arena) state->palette->sample_arena = ArenaAllocDefault();
  ArenaClear(state->palette->sample_arena);
  u8 *out = PushArrayNoZero(state->palette->sample_arena, u8, sw * sh * 4);
  for (u64 y = 0; y < sh; y += 1) {
    const u8 *row = pixels + Min(y * step, h - 1) * w * 4;
    for (u64 x = 0; x < sw; x += 1) MemoryCopy(out + (y * sw + x) * 4, row + Min(x * step, w - 1) * 4, 4);
  }
  state->palette->sample_pixels = out;
  state->palette->sample_size[0] = (u32)sw;
  state->palette->sample_size[1] = (u32)sh;
}

////////////////////////////////
// Fade, reset and the frame's steps

void App_FadePalette(f32 dt) {
  AppState *state = app_state;
  if (!state) return;
  if (state->palette->marker_count == 0) {
    state->palette->palette_opacity = 0;
    return;
  }
  state->palette->palette_opacity = ExpSmoothHalfLife(state->palette->palette_opacity, state->palette->palette_target,
                                                      dt, APP_PALETTE_FADE_HALF_LIFE);
  // The easing never arrives by itself: the fade-in ends where no swatch can change any more.
  if (state->palette->palette_target > 0 &&
      fabsf(state->palette->palette_target - state->palette->palette_opacity) < APP_PALETTE_FADE_END) {
    state->palette->palette_opacity = state->palette->palette_target;
  }
  if (state->palette->palette_target > 0 || state->palette->palette_opacity >= 0.01f) return;
  state->palette->marker_count = 0;
  state->palette->markers_shown = 0;
  state->palette->highlighted = -1;
  state->palette->palette_opacity = 0;
  MemoryZero(state->palette->marker_colors, sizeof(state->palette->marker_colors));
  MemoryZero(state->palette->marker_shares, sizeof(state->palette->marker_shares));
  MemoryZero(state->palette->marker_x, sizeof(state->palette->marker_x));
  MemoryZero(state->palette->marker_y, sizeof(state->palette->marker_y));
  state->palette->palette_stats = PaletteColorStats{};
  state->palette->image_stats = PaletteSelectStats{};
  if (state->document->palette_source_changed && state->document->displayed_pixels)
    state->palette->palette_recompute = 1;
}

b32 App_PaletteWantsFrame(void) {
  AppState *state = app_state;
  if (!state) return 0;
  // A worker's end wakes the loop: the frame that takes its result, lets go of the pixel memory
  // held for it or starts the run that waited for it.
  b32 worker = App_PaletteWorkerRuns();
  // A palette view made into a new texture after the frame's drawing was laid out.
  if (state->palette->palette_view_unshown) return 1;
  if ((state->palette->palette_held_access_count || state->palette->palette_held_arena_count) && !worker) return 1;
  if (state->palette->marker_count > 0 && state->palette->palette_opacity != state->palette->palette_target) return 1;
  if (!state->document->has_image || worker) return 0;
  u8 *pixels = 0;
  i32 size[2] = {};
  return state->palette->palette_recompute && App_PaletteSourcePixels(&pixels, size);
}

void App_UpdatePixelArtScore(const u8 *pixels, i32 width, i32 height) {
  AppState *state = app_state;
  if (!state) return;
  state->document->pixel_art_score =
      pixels && width >= 1 && height >= 1 ? PixelArt_Score(pixels, width, height).score : 0;
}

void App_PaletteResetForNewImage(void) {
  AppState *state = app_state;
  if (!state) return;
  state->palette->palette_generation += 1;
  state->palette->palette_target = 0;
  if (state->palette->marker_count == 0) state->palette->palette_opacity = 0;
  state->palette->palette_done_for = 0;
  state->palette->palette_attempts = 0;
  state->palette->palette_pixels_changed = 1;
  state->palette->palette_hold_new_image = 1;
  state->document->keep_pixels = 0;
  state->palette->sample_pixels = 0;
  state->palette->sample_size[0] = state->palette->sample_size[1] = 0;
  App_PaletteJobGiveUp();
}

static void App_PaletteSteps(b32 honour_hold) {
  AppState *state = app_state;
  if (!state) return;
  App_PaletteJobPoll();
  if (!state->document->has_image) return;
  App_ReadPaletteSettings();
  b32 busy = App_IsBusy();
  if (state->document->palette_source_changed || !busy) {
    // A new image's palette waits until the old one has faded out.
    b32 fading_out = state->palette->marker_count > 0 && state->palette->palette_target <= 0;
    u8 *pixels = 0;
    i32 size[2] = {};
    b32 due = state->palette->palette_recompute && App_PaletteSourcePixels(&pixels, size);
    // The hold is spent on the first frame with pixels due; behind a fade-out it would only
    // add a frame, since those pixels have been on screen for the fade's frames.
    b32 held = due && honour_hold && state->palette->palette_hold_new_image && !fading_out;
    if (due && honour_hold) state->palette->palette_hold_new_image = 0;
    // A large image's run goes beside the frame (here when no worker can be started).
    b32 beside = (u64)size[0] * (u64)size[1] >= APP_PALETTE_BESIDE_PIXEL_MIN;
    if (due && !fading_out && !held && !(beside && App_PaletteJobStart(pixels, size[0], size[1]))) App_ComputePalette();
    b32 holds_decoded =
        state->document->decoded_pixels || state->document->decoded_arena || state->document->decoded_access;
    if (!busy && !state->palette->palette_recompute && state->document->frame_count < 2 &&
        !state->document->keep_pixels && holds_decoded) {
      App_KeepPaletteSample();
      App_ReleaseDecodedImage();
    }
  }
  if (state->palette->marker_count > 0 && state->palette->palette_target > 0.5f &&
      state->palette->palette_opacity < 0.05f)
    App_FadePalette(0.1f);
}

void App_PaletteStep(void) { App_PaletteSteps(0); }

void App_PaletteFrameStep(void) { App_PaletteSteps(1); }
