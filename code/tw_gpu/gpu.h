// The GPU layer as the rest of the system sees it: the one device and its adapter choice,
// textures, storage and uniform buffers, pipelines found by name, windows and their frames.
// Every operation that touches the device takes the one recursive GPU lock for its body.
#pragma once

#include "tw_base/base_inc.h"

// Handles are u64 values, 0 meaning none. Texture handles carry a generation, so a handle
// kept past its release is recognised as stale instead of naming whatever reuses the record.
typedef u64 GPU_Texture;
typedef u64 GPU_StorageBuffer;
typedef u64 GPU_UniformBuffer;
typedef u64 GPU_Window;
typedef u64 GPU_Pipeline;

// Texture formats keep the numbers their callers pass; the device maps them to its own.
enum GPU_Format : u32 {
  GPU_Format_R32G32B32A32_FLOAT = 2,
  GPU_Format_R32G32B32A32_UINT = 3,
  GPU_Format_R16G16B16A16_FLOAT = 10,
  GPU_Format_R8G8B8A8_UNORM = 28,
  GPU_Format_B8G8R8A8_UNORM = 87,
};

// Storage buffer memory: device-local, CPU-written (persistently mapped) or CPU-read.
enum GPU_HeapKind : u32 {
  GPU_HeapKind_Default = 0,
  GPU_HeapKind_Upload = 1,
  GPU_HeapKind_Readback = 2,
};

struct GPU_Rect {
  i32 x0;
  i32 y0;
  i32 x1;
  i32 y1;
};

// One adapter of the cached list. The "LUID" is the device UUID split into two u64 (first
// eight bytes little-endian in lo); dedicated memory is the largest device-local heap.
struct GPU_AdapterInfo {
  Str8 name;
  u64 luid_lo;
  u64 luid_hi;
  u64 dedicated_video_memory;
  u32 software;
  u32 current;  // always 0 in the cached list
};

struct GPU_AdapterArray {
  GPU_AdapterInfo *v;
  u64 count;
};

// Adapter variables: written only by start-up, shutdown and the preference functions, on the
// main thread; read without the lock.
extern u64 gpu_adapter_luid_lo;
extern u64 gpu_adapter_luid_hi;
extern b32 gpu_adapter_known;
extern b32 gpu_adapter_is_software;
extern b32 gpu_prefer_light_chrome;
extern b32 gpu_adapter_pref_loaded;
extern b32 gpu_adapter_pref_present;
extern u64 gpu_adapter_pref_luid_lo;
extern u64 gpu_adapter_pref_luid_hi;

// Microseconds spent waiting at frame begin, this frame and the previous one.
struct GPU_FrameStats {
  u64 present_wait_us;
  u64 fence_wait_us;
  u64 prev_present_wait_us;
  u64 prev_fence_wait_us;
};
extern GPU_FrameStats gpu_frame_stats;

////////////////////////////////
// Device

// Brings the device up on the chosen adapter; with no usable adapter at all prints a message
// and ends the process with a non-zero exit code. A second call without GPU_Shutdown asserts.
void GPU_Init(void);
// GPU_Init on a thread of its own, so the caller's start-up goes on beside it; GPU_InitFinish
// waits for all of it (nothing when none was begun). Nothing of the layer may be called before
// GPU_InitWaitFirstFrame or GPU_InitFinish.
void GPU_InitBegin(void);
// Waits until a start begun with GPU_InitBegin can draw a first frame: the device and the
// pipelines that frame draws with. The other built-in pipelines are built beside it; a pass that
// draws with one of them before waits for it.
void GPU_InitWaitFirstFrame(void);
void GPU_InitFinish(void);
// True while a start begun with GPU_InitBegin cannot yet draw a first frame (a caller that will
// wait for it anyway may use the time); asked only by the thread that began it.
b32 GPU_InitPending(void);
// Waits for the GPU and releases everything; nothing when the layer is down.
void GPU_Shutdown(void);
b32 GPU_IsUp(void);
// Flushes texture uploads, waits until the GPU is idle and frees every deferred release.
void GPU_WaitIdle(void);

// The cached adapter list of the live device (empty when the layer is down).
GPU_AdapterArray GPU_AdapterList(void);
// The same without waiting: the first question starts making the list beside the caller (it may
// need an instance of its own) and gets an empty list, as does every question until it is made.
GPU_AdapterArray GPU_AdapterListIfReady(void);
// True while the list of the live device is not made yet.
b32 GPU_AdapterListPending(void);
// Reads "<data root of gpu>/adapter.pref" once per process into the preference variables.
void GPU_AdapterPrefLoad(void);
// Deletes the file, clears the preference and marks it loaded.
void GPU_AdapterPrefClear(void);
// The preference text read by GPU_AdapterPrefLoad: true when both keys were seen.
b32 GPU_AdapterPrefParse(Str8 text, u64 *luid_lo_out, u64 *luid_hi_out);

void GPU_VsyncEnable(void);
void GPU_VsyncDisable(void);
u32 GPU_Vsync(void);
// Once per application frame: previous := current, current := 0.
void GPU_FrameStatsAdvance(void);
// The upload ring's bytes per frame slot and the most one frame has used; zeros when the layer
// is down.
struct GPU_UploadRingStats { u64 slot_size; u64 high_water; };
GPU_UploadRingStats GPU_UploadRingStatsGet(void);
// The texture-upload staging buffer's size and the bytes of it in use, whether uploads are in
// flight and whether frames are captured for crash reports; zeros when the layer is down.
struct GPU_StagingStats {
  u64 size;
  u64 used;
  b32 uploads_in_flight;
  b32 capture;
};
GPU_StagingStats GPU_StagingStatsGet(void);
b32 GPU_HandleMatch(u64 a, u64 b);

// Crash-report frame captures: one attachment body per completed capture of the last
// captured window, oldest first: {u64 serial, u32 width, u32 height, u32 PNG bytes, u32 0}
// then the PNG. The crash report's attachment hook adds each as a section of kind 2.
Str8List GPU_CrashCaptureAttachments(Arena *arena);
// Adds those attachments to the report being written; registered by GPU_Init.
struct CrashReport;
void GPU_CrashCaptureHook(CrashReport *report);

////////////////////////////////
// Textures

// size = width | height << 32 (i32 each). Without pixels the texture reads as transparent
// black (the clear is queued, not waited for). 0 for sizes outside 1..16384 (logged), an
// exhausted table or a failed creation.
GPU_Texture GPU_TextureAlloc(u64 size, const void *pixels, u32 allow_uav, i32 allow_render_target, GPU_Format format);
// Queues an upload of the rectangle from tightly packed rows; runs at the next flush.
void GPU_TextureUpdateRegion(GPU_Texture texture, GPU_Rect rect, const void *pixels);
// A texture whose texels are the caller's tightly packed RGBA8 rows, sampled where they lie, on
// a device that reads host memory directly (the software adapter), so that the pixels are not
// held twice. 0 where the device cannot, or the rows' address, pitch or size do not suit it:
// the caller then allocates and uploads as usual. The rows stay the caller's and must outlive
// the texture: `released(context)` is called once the device has let go of them, after the
// texture's deferred release or at shutdown. An update copies into the rows, and copies nothing
// when its source is the rows themselves: that is how the caller says rows it wrote in place
// changed, which frames drawn only where they changed otherwise keep as they were.
typedef void GPU_PixelsReleasedFn(void *context);
GPU_Texture GPU_TextureAllocOverPixels(u64 size, u8 *pixels, u64 byte_count, GPU_PixelsReleasedFn *released, void *context);
void GPU_FlushTextureUploads(void);
// Deferred: freed once the frames that may use it have finished, or at GPU_WaitIdle.
void GPU_TextureRelease(GPU_Texture texture);
// Width | height << 32 of a live texture, 0 for none or a stale handle.
u64 GPU_TextureSize(GPU_Texture texture);

////////////////////////////////
// Buffers

// Byte size rounded up to a multiple of 4 (at least 4); optionally initialised from bytes.
GPU_StorageBuffer GPU_StorageBufferAlloc(const void *bytes, u64 size, GPU_HeapKind heap_kind, b32 allow_uav);
// Copies count bytes from the offset (cut to the buffer's end) after the GPU finished with it.
b32 GPU_StorageBufferReadbackTo(void *dst, GPU_StorageBuffer buffer, u64 offset, u64 count);
// Waits for the GPU, then releases the buffer; a second release does nothing.
void GPU_StorageBufferRelease(GPU_StorageBuffer buffer);
// Releases without waiting, once the frames submitted so far have finished: for a buffer that no
// unfinished compute work reads.
void GPU_StorageBufferReleaseDeferred(GPU_StorageBuffer buffer);
u64 GPU_StorageBufferSize(GPU_StorageBuffer buffer);
// A 256-byte uniform block holding the first 256 bytes (the rest zero); 0 when the pool of
// 4,096 blocks is exhausted (logged).
GPU_UniformBuffer GPU_UniformBufferFromData(const void *bytes, u64 count);

////////////////////////////////
// Pipelines

// The handle of the first registered pipeline of that name, 0 when none.
GPU_Pipeline GPU_PipelineFromName(Str8 name);

////////////////////////////////
// Windows and frames

struct OS_Window;

// A swap chain on the window's surface, or offscreen targets of its client size (1280 x 860
// when empty) when it has no native window or the surface cannot present.
GPU_Window GPU_WindowEquip(OS_Window *window);
// Waits for the frame slot, follows the window's size (a minimised or empty window skips
// its frame) and clears the frame to the window's clear colour.
void GPU_WindowBeginFrame(OS_Window *window, GPU_Window gpu_window);
// The linear colour later frame begins clear the window's target to; transparent black until
// set.
void GPU_WindowSetClearColor(GPU_Window gpu_window, Vec4F32 color);
// Submits, captures and presents the frame.
void GPU_WindowEndFrame(OS_Window *window, GPU_Window gpu_window);
// The same for a window not yet on screen: once the GPU has finished the frame, show_window runs
// (it maps the window) and only then is the frame presented, so the first present lands on a
// mapped window instead of being lost. show_window runs also when the frame was skipped.
void GPU_WindowEndFrameShowing(OS_Window *window, GPU_Window gpu_window, void (*show_window)(void));
// Waits for the GPU and releases the window's objects; the OS window is not read.
void GPU_WindowUnequip(OS_Window *window, GPU_Window gpu_window);
// True when the window's last frame begin skipped the frame.
b32 GPU_WindowFrameSkipped(GPU_Window window);

////////////////////////////////
// Read-back

// Pixels read back from the GPU: rows top to bottom, four bytes R, G, B, A per pixel, the
// values the target holds (sRGB-encoded for window frames).
struct GPU_Pixels {
  i32 width;
  i32 height;
  u8 *rgba;  // on the caller's arena; null when nothing was read
};
// The window's last finished frame, as presented or as its offscreen target holds it, read
// from the frame captures; waits until the GPU has finished that frame. Empty for a window
// that has finished no frame.
GPU_Pixels GPU_WindowReadLastFrame(Arena *arena, GPU_Window window);
