// Compute work outside any window frame: pass lists of dispatch passes submitted on the queue,
// the wait for the last submission, the palette lookup kernel that recolours an image, and the
// palette module's histogram and tile-peak kernels with the hook table that offers them.
#pragma once

#include "tw_gpu/gpu_pass.h"

// Handles of the compute pipelines the layer dispatches; 0 until GPU_VK_InitComputePipelines has
// run or when a name is not registered.
struct GPU_ComputePipelineIds {
  GPU_Pipeline color_hist;
  GPU_Pipeline color_soft_chroma;
  GPU_Pipeline color_lookup;
};
extern GPU_ComputePipelineIds gpu_compute_pipeline_ids;

// Registers the compute pipelines once per process, looks their handles up and fills
// gpu_color_kernel_hooks; a second call does nothing. GPU_Init calls it.
void GPU_VK_InitComputePipelines(void);
// Records the list's dispatch passes (other kinds are skipped) on the compute command buffer,
// after waiting for the previous compute submission, and submits it; returns once it is queued.
// A list without dispatch passes still submits and signals the timeline.
void GPU_ComputeSubmit(GPU_PassList *list);
// Waits for the last compute submission; nothing when none is outstanding.
void GPU_ComputeWait(void);
// True when no compute submission is outstanding: the last one has finished. Never waits.
b32 GPU_ComputeFinished(void);

// The 64-byte constants of the lookup kernel.
struct GPU_ColorLookupParams {
  u32 mode;         // 0: OKLab coordinates (the only mode the kernel converts to)
  u32 width;
  u32 height;
  u32 color_count;  // 1..n, the records in the lookup buffer
  u32 unused0;
  u32 lookup_size;  // 0 is sent as 128
  u32 first_row;    // the rows first_row .. first_row + row_count - 1 are written, the rest kept
  u32 row_count;    // 0: every row from first_row on
  u32 unused1[6];
  u32 pair_count;   // mode 2 needs at least 2
  u32 unused2;
};
static_assert(sizeof(GPU_ColorLookupParams) == 64 && offsetof(GPU_ColorLookupParams, pair_count) == 56, "lookup params");

// Writes into the destination (made with unordered access, R8G8B8A8_UNORM) the lookup colour
// nearest to each source pixel. The lookup buffer holds color_count records of four f32 (the
// colour's OKLab and 0) followed by as many RGBA colours of four f32. Gives 1 when the work was
// queued (wait with GPU_ComputeWait before using the destination), 0 when nothing
// was submitted. A band of rows (first_row, row_count) is a dispatch of its own size, so that a
// large image can be recoloured over several submissions, none holding the queue for long.
b32 GPU_ColorLookupApply(GPU_Texture source, const GPU_ColorLookupParams *params, GPU_StorageBuffer lookup,
                         GPU_Texture destination);

////////////////////////////////
// Palette colour kernels

// The palette module's 40-byte histogram parameter block, handed whole to ColorHist as its
// constants. Floats of the palette module travel as their bits.
struct GPU_ColorHistParams {
  u32 width;
  u32 height;
  u32 grid_x, grid_y, grid_z;  // lightness, chroma and hue bins; their product is the bin count
  u32 chroma_range_bits;       // f32: the chroma of the last chroma bin
  u32 mode;                    // working space: 0 OKLab, 1 CAM16-UCS, 2 PaletteLab
  u32 soft_chroma_param;       // the colour gamut of the pixels (1 Display P3)
  u32 alpha_threshold;
  u32 fixed_point_scale;
};
static_assert(sizeof(GPU_ColorHistParams) == 40 && offsetof(GPU_ColorHistParams, mode) == 24, "hist params");

// Constants of one soft-chroma pass.
struct GPU_SoftChromaParams {
  u32 width;
  u32 height;
  u32 tile_edge;  // 8
  u32 pass_index;
  u32 soft_chroma_param;
  u32 zero[3];
};
static_assert(sizeof(GPU_SoftChromaParams) == 32, "soft-chroma params");

// The histogram: out0 the pixel count per bin, out1..out3 the per-bin sums of the three working
// coordinates as wrapping 32-bit signed fixed point (value × fixed_point_scale rounded per
// pixel), out4 (optional) the first pixel of the bin in raster order as x | y << 16, 0xFFFFFFFF
// for none. Gives 1 when every output was written, 0 when the caller must use its CPU path.
b32 GPU_ColorHistCompute(const u8 *pixels, const GPU_ColorHistParams *params, u32 *out0, u32 *out1, u32 *out2,
                         u32 *out3, u32 *out4, u64 bins);
// Per-pixel OKLab (three f32 bits per pixel, 0 for transparent pixels) and per tile of the 8 × 8
// grid the most chromatic pixel (a: alpha > 0, b: alpha ≥ 128; x | y << 16, 0xFFFFFFFF for none)
// and the pixel counts (c: alpha > 0, d: alpha ≥ 128); a to d hold 64 u32 each.
b32 GPU_ColorSoftChromaCompute(GPU_Texture texture, u32 width, u32 height, u32 param, u32 *per_pixel, u32 *a,
                               u32 *b, u32 *c, u32 *d);
// Both in one submission over one upload of the pixels.
b32 GPU_ColorHistSoftChromaCompute(const u8 *pixels, const GPU_ColorHistParams *params, u32 *out0, u32 *out1,
                                   u32 *out2, u32 *out3, u32 *out4, u64 bins, u32 *per_pixel, u32 *a, u32 *b, u32 *c,
                                   u32 *d);
// The palette-pack slot: checks its arguments and always declines.
u32 GPU_PalettePackStub(const void *pixels, i32 width, i32 height, const void *colors, u32 color_count, u32 param0,
                        u32 param1, void *out);

typedef u32 GPU_ColorHistHook(const u8 *pixels, const GPU_ColorHistParams *params, u32 *out0, u32 *out1, u32 *out2,
                              u32 *out3, u32 *out4, u64 bins);
typedef u32 GPU_ColorHistSoftChromaHook(void *unused, const u8 *pixels, const GPU_ColorHistParams *params, u32 *out0,
                                        u32 *out1, u32 *out2, u32 *out3, u32 *out4, u64 bins, u32 *per_pixel,
                                        u32 *a, u32 *b, u32 *c, u32 *d);
typedef u32 GPU_ColorSoftChromaHook(void *unused, const u8 *pixels, i32 width, i32 height, u32 param,
                                    u32 *per_pixel, u32 *a, u32 *b, u32 *c, u32 *d);
typedef u32 GPU_PalettePackHook(const void *pixels, i32 width, i32 height, const void *colors, u32 color_count,
                                u32 param0, u32 param1, void *out);

// The kernels as the palette module may call them; none until GPU_VK_InitComputePipelines.
struct GPU_ColorKernelHooks {
  GPU_ColorHistHook *color_hist;
  GPU_ColorHistSoftChromaHook *color_hist_soft_chroma;  // 0 at once without a per-pixel output
  GPU_ColorSoftChromaHook *soft_chroma;
  GPU_PalettePackHook *palette_pack;
};
extern GPU_ColorKernelHooks gpu_color_kernel_hooks;
