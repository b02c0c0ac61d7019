// The palette driver: when the current image's palette is extracted, the settings it is made
// with, its install into the application state with the image's colour statistics, the small
// copy of the pixels the charts keep once the full pixels are given up, the display fade and
// the pixel-art score.
#pragma once

#include "apps/orlet/workspace/model/workspace.h"
#include "tw_color/palette_extract.h"

// Images above this many pixels keep the GPU hooks out of the extraction.
#define APP_PALETTE_GPU_PIXEL_MAX 8388608ull
#define APP_PALETTE_SAMPLE_SIDE 1024
// Runs on images of at least this many pixels (a full-size sample) are worked out beside the frame.
#define APP_PALETTE_BESIDE_PIXEL_MIN 1048576ull
#define APP_PALETTE_FADE_HALF_LIFE 0.025f
// Within this of its target the fade-in stops (below half a level of an 8-bit channel).
#define APP_PALETTE_FADE_END 0.001f

// The count override's colour count: plus 0.5, truncated, within 2..64.
u32 App_PaletteOverrideCount(f32 count);
// The engine options from a dials widget's parameters (an empty string: every key at its
// default); while override_auto is 0 the override count replaces the widget's count.
PaletteOptions App_PaletteOptionsFromParams(ParamString params, u32 override_auto, f32 override_count);
// The options of one run from the settings: the engine takes the reduced sample as it is, and
// images above APP_PALETTE_GPU_PIXEL_MAX keep the GPU hooks out.
PaletteOptions App_PaletteRunOptions(PaletteOptions settings, i32 image_w, i32 image_h);
// The parameters of the dials widget named like the selected widget, else of the first dials
// widget of the workspace, panes and widgets in stored order; empty without one.
ParamString App_PaletteSettingsParams(Workspace *workspace, Str8 selected_widget);

// Reads the settings; a change (or no valid snapshot) stores them and marks the palette dirty.
void App_ReadPaletteSettings(void);
// One extraction's result on the arena it was made on: the palette in display order and the
// image's statistics; ok is 0 when no sample could be made.
struct AppPaletteWork {
  PaletteResult result;
  PaletteSelectStats stats;
  PaletteColorStats image;  // the full image's OKLab means and deviations
  u8 *sample;
  u32 sample_w, sample_h;
  b32 ok;
};
// The options of a run on the current pixels of this size: the settings with the override.
PaletteOptions App_PaletteRunOptionsNow(i32 image_w, i32 image_h);
// The pixels of the last hand-over while they are still the current image's (the frame shown or
// a frame of the decoded image): what the palette is made from.
b32 App_PaletteSourcePixels(u8 **pixels_out, i32 size_out[2]);
// The document's steps on the palette's source: pixels handed over, rows arriving in them, the
// reset for another image (the pixels forgotten), and shutdown (the view, on the GPU only while
// it is up, and the sample let go).
void App_PaletteHandOver(u8 *pixels, i32 w, i32 h);
void App_PaletteRowsArrived(void);
void App_PaletteForgetSource(void);
void App_PaletteShutdown(b32 gpu_up);
// One extraction in its two halves, so that a worker given up can stop between them. The first
// is the only one that reads the pixels: the reduced sample and the image's statistics; 0 when
// no sample could be made. alone: on the calling thread only, without the lanes or the GPU (a
// worker beside the frame).
b32 App_PaletteWorkRead(Arena *arena, const u8 *pixels, i32 w, i32 h, PaletteOptions options, b32 alone,
                        AppPaletteWork *out);
// The second, on the sample alone: the engine's run and the display order.
void App_PaletteWorkFinish(Arena *arena, PaletteOptions options, b32 alone, AppPaletteWork *out);
// Both halves. read_done, when given, is set once the pixels are read for the last time.
void App_PaletteWork(Arena *arena, const u8 *pixels, i32 w, i32 h, PaletteOptions options, b32 alone,
                     AppPaletteWork *out, u64 *read_done);
// Installs a work's result for pixels of this size; a work without a sample counts as a failed run.
void App_InstallPaletteWork(const AppPaletteWork *work, i32 image_w, i32 image_h);
// One extraction run on the current pixels, on this thread.
void App_ComputePalette(void);
// Fills the marker table and the statistics from an engine result; the sample size is what
// the engine worked on, the image size the current image's.
void App_InstallPalette(const PaletteResult *result, const PaletteSelectStats *stats, i32 sample_w, i32 sample_h,
                        i32 image_w, i32 image_h);
// Every step-th pixel of every step-th row (at most about 250,000 pixels).
u32 App_ImageStatsStep(i32 width, i32 height);
// OKLab means and population deviations of lightness and chroma over the pixels with alpha
// above 127; all 0 without such a pixel. Outputs may be null.
void App_ImageOklabStats(const u8 *pixels, i32 width, i32 height, u32 gamut, f32 *mean_l, f32 *mean_c, f32 *sd_l,
                         f32 *sd_c);
// The small copy of the current pixels for the charts.
void App_KeepPaletteSample(void);
// One step of the display fade; releases a palette that has faded out.
void App_FadePalette(f32 dt);
// The display still eases towards its target, or a run is due on pixels at hand that no worker
// beside the frame takes (a worker's end wakes the loop): the frame keeps asking for frames.
b32 App_PaletteWantsFrame(void);
void App_UpdatePixelArtScore(const u8 *pixels, i32 width, i32 height);
// A new image starts: the old palette fades out before the new one is made.
void App_PaletteResetForNewImage(void);
// The frame's palette steps while an image is loaded: settings, extraction when due, the
// small copy and the release of a still image's full pixels, and the first fade step.
void App_PaletteStep(void);
// The same steps as the frame takes them: a new image's first run is held back one frame, so
// the frame that first has its pixels shows them without waiting for the palette.
void App_PaletteFrameStep(void);
