// Compute work outside any window frame: pass lists of dispatch passes submitted on the queue,
// the wait for the last submission, and the palette lookup kernel that recolours an image.
#pragma once

#include "tw_gpu/gpu_pass.h"

// Handles of the compute pipelines the layer dispatches; 0 until GPU_VK_InitComputePipelines has
// run or when a name is not registered.
struct GPU_ComputePipelineIds {
  GPU_Pipeline color_lookup;
};
extern GPU_ComputePipelineIds gpu_compute_pipeline_ids;

// Registers the compute pipelines once per process and looks their handles up; a second call
// does nothing. GPU_Init calls it.
void GPU_VK_InitComputePipelines(void);
// Records the list's dispatch passes (other kinds are skipped) on the compute command buffer,
// after waiting for the previous compute submission, and submits it; returns once it is queued.
// A list without dispatch passes still submits and signals the timeline.
void GPU_ComputeSubmit(GPU_PassList *list);
// Waits for the last compute submission; nothing when none is outstanding.
void GPU_VK_ReadComputeTimestamps(void);

// The 64-byte constants of the lookup kernel.
struct GPU_ColorLookupParams {
  u32 mode;         // 0: OKLab coordinates (the only mode the kernel converts to)
  u32 width;
  u32 height;
  u32 color_count;  // 1..n, the records in the lookup buffer
  u32 unused0;
  u32 lookup_size;  // 0 is sent as 128
  u32 unused1[8];
  u32 pair_count;   // mode 2 needs at least 2
  u32 unused2;
};
static_assert(sizeof(GPU_ColorLookupParams) == 64 && offsetof(GPU_ColorLookupParams, pair_count) == 56, "lookup params");

// Writes into the destination (made with unordered access, R8G8B8A8_UNORM) the lookup colour
// nearest to each source pixel. The lookup buffer holds color_count records of four f32 (the
// colour's OKLab and 0) followed by as many RGBA colours of four f32. Gives 1 when the work was
// queued (wait with GPU_VK_ReadComputeTimestamps before using the destination), 0 when nothing
// was submitted.
b32 GPU_ColorLookupApply(GPU_Texture source, const GPU_ColorLookupParams *params, GPU_StorageBuffer lookup,
                         GPU_Texture destination);
