// The Vulkan device layer's one state record and the internal operations its parts share:
// device and adapter choice, frame rings and fences, resources and uploads, pipelines and
// the shader registry, windows and their frames.
#pragma once

#define VK_USE_PLATFORM_XCB_KHR
#include <vulkan/vulkan.h>

#include <mutex>

#include "tw_gpu/gpu.h"

#define GPU_VK_FRAME_SLOTS 3
// Items (pass and batch headers, instances, glyph quads) a frame's damage compares; a list with
// more is drawn in full.
#define GPU_VK_DAMAGE_ITEM_CAP 8192
// Separate rectangles a frame's damage keeps; more are merged.
#define GPU_VK_DAMAGE_RECT_CAP 4
#define GPU_VK_CONSUMER_CAP 64
#define GPU_VK_TEXTURE_CAP 4095
#define GPU_VK_UNIFORM_CAP 4096
#define GPU_VK_UNIFORM_SIZE 256
#define GPU_VK_MAX_TEXTURE_DIM 16384
#define GPU_VK_RING_MIN_TOTAL MB(12)
#define GPU_VK_RING_SLOT_SIZE MB(4)
#define GPU_VK_RING_TAIL_SIZE KB(256)
#define GPU_VK_STAGING_MIN KB(256)
#define GPU_VK_STAGING_PITCH 256
#define GPU_VK_STAGING_PLACEMENT 512
#define GPU_VK_STAGING_IDLE_FRAMES 8
// Window frames without a backdrop pass (invert, blur, back-buffer copy) after which the
// window's backdrop and blur scratch target go.
#define GPU_VK_EFFECT_IDLE_FRAMES 8
#define GPU_VK_SLOT_STORAGE_SLOTS 64
#define GPU_VK_SLOT_STORAGE_PER_SLOT 64
#define GPU_VK_SLOT_STORAGE_ELEMENT 40
#define GPU_VK_CAPTURE_SLOTS 4
#define GPU_VK_CAPTURE_PIXEL_CAP MB(32)
#define GPU_VK_BLOB_BUCKETS 127
#define GPU_VK_REGISTRY_CAP 128
// The seven 2-D pipelines, then the blur's horizontal pass for the R8G8B8A8_UNORM scratch target
// (dynamic rendering fixes the attachment format when the pipeline is made), then the rectangle
// pipeline specialised for colour-only rectangles (default blend only).
#define GPU_VK_BUILTIN_COUNT 9
#define GPU_VK_BUILTIN_BLUR_SCRATCH 7
#define GPU_VK_BUILTIN_RECT_COLOR 8
#define GPU_VK_BLEND_VARIANTS 5
#define GPU_VK_SWAPCHAIN_IMAGE_CAP 8
#define GPU_VK_HASH_SEED 5381
#define GPU_VK_OFFSCREEN_DEFAULT_W 1280
#define GPU_VK_OFFSCREEN_DEFAULT_H 860

// Binding numbers of the pushed descriptor set, by register class: textures and read-only
// buffers t0.. at 0.., constant buffers b0.. at 16.., unordered access u0.. at 32.., samplers
// s0.. at 48... The GLSL sources use the same numbers.
#define GPU_VK_BINDING_T 0
#define GPU_VK_BINDING_B 16
#define GPU_VK_BINDING_U 32
#define GPU_VK_BINDING_S 48

////////////////////////////////
// Checked calls: a failed VkResult is a broken invariant whose assertion text is the call as
// written; a lost device is logged first.

[[noreturn]] void GPU_VK_CheckFailed(VkResult result, const char *expression, const char *file, const char *function, u32 line);
#define GPU_VK_CHECK(call) \
  do { \
    VkResult gpu_vk_result_ = (call); \
    if (__builtin_expect(gpu_vk_result_ != VK_SUCCESS, 0)) GPU_VK_CheckFailed(gpu_vk_result_, #call, __FILE__, __func__, (u32)__LINE__); \
  } while (0)

// A zeroed Vulkan record of the given structure type.
template <class T>
inline T GPU_VK_Struct(VkStructureType type) {
  T value = {};
  value.sType = type;
  return value;
}

// The one GPU lock: recursive, because locked operations call other locked operations.
extern std::recursive_mutex gpu_vk_lock;
#define GPU_VK_LOCKED std::lock_guard<std::recursive_mutex> gpu_vk_guard_(gpu_vk_lock)

////////////////////////////////
// Memory, buffers and images

enum GPU_VK_MemKind : u32 {
  GPU_VK_MemKind_Device,    // device-local
  GPU_VK_MemKind_Upload,    // host-visible and coherent, mapped for its life
  GPU_VK_MemKind_Readback,  // host-visible, cached where the device offers it
};

// Host memory of ours that device memory was imported from (software adapters); empty when the
// driver allocated it.
struct GPU_VK_HostBlock {
  u8 *base;
  u64 size;
};

struct GPU_VK_Buffer {
  VkBuffer buffer;
  VkDeviceMemory memory;
  u8 *mapped;
  u64 size;
  b32 coherent;
  GPU_VK_HostBlock host_block;
};

enum GPU_VK_ResourceKind : u32 {
  GPU_VK_ResourceKind_Texture = 0,
  GPU_VK_ResourceKind_UniformBuffer = 1,
  GPU_VK_ResourceKind_Buffer = 2,
};

// Textures, uniform buffers, storage buffers and vertex or index buffers share one record.
// Sampled textures rest in SHADER_READ_ONLY_OPTIMAL between command buffers; every user
// transitions away and back within its own command buffer.
struct GPU_VK_Resource {
  GPU_VK_Resource *link;  // free list, in-use list or deferred list
  GPU_VK_Resource *all_next;  // every buffer record, so shutdown can release what callers kept
  u32 kind;
  b32 allow_uav;
  b32 allow_render_target;
  b32 srgb_view;  // also sampled through an sRGB view (mutable-format image)
  u32 width;
  u32 height;
  u32 format;  // GPU_Format
  u32 generation;
  u32 index;  // texture table index, or uniform pool index
  u32 byte_size;
  u32 stride;  // vertex buffer: bytes per vertex; index buffer: indices to draw
  b32 index_buffer;
  b32 valid;
  u32 element_size;
  b32 contents_undefined;  // no upload or clear has defined the image yet
  u64 clear_fence_value;   // the queue value of its clear submitted without waiting, 0 for none
  u64 written_epoch;  // the device's change epoch when an upload into it was last queued
  // Depth textures of the 3-D passes (D32_SFLOAT): sampled ones rest shader-readable, and the
  // mark says whether one currently is.
  b32 depth_capable;
  b32 depth_sampled;
  b32 depth_in_shader_state;
  VkImage image;
  VkDeviceMemory memory;
  GPU_VK_HostBlock host_block;
  VkImageView view;
  VkImageView view_srgb;
  // A texture over the caller's pixels: their address and size, and who is told once the
  // device has let go of them.
  u8 *host_pixels;
  u64 host_bytes;
  GPU_PixelsReleasedFn *host_released;
  void *host_context;
  GPU_VK_Buffer buffer;
  u64 uniform_offset;  // byte offset of a uniform block in the uniform pool buffer
};

struct GPU_VK_PendingUpload {
  GPU_VK_PendingUpload *next;
  GPU_VK_Resource *texture;
  GPU_Rect rect;
  u32 row_pitch;
  u32 staging_offset;
};

// A command pool with its one command buffer, recorded and submitted one use at a time.
struct GPU_VK_CmdContext {
  VkCommandPool pool;
  VkCommandBuffer cmd;
  u64 last_value;  // timeline value of its last submission
};

////////////////////////////////
// Pipelines

enum GPU_VK_ShaderStage : u32 {
  GPU_VK_ShaderStage_Vertex = 0,
  GPU_VK_ShaderStage_Pixel = 1,
  GPU_VK_ShaderStage_Compute = 2,
  GPU_VK_ShaderStage_Count = 3,
};

enum GPU_VK_Topology : u32 {
  GPU_VK_Topology_TriangleList = 0,
  GPU_VK_Topology_TriangleStrip = 1,
};

// Target formats of graphics pipelines: 0 is the 2-D target format (the swap chain's).
enum GPU_VK_TargetFormat : u32 {
  GPU_VK_TargetFormat_2D = 0,
  GPU_VK_TargetFormat_RGBA16F = 1,
  GPU_VK_TargetFormat_RGBA32F = 2,
  GPU_VK_TargetFormat_RGBA8 = 3,  // the blur scratch target
};

struct GPU_VK_PipelineDesc {
  Str8 name;
  b32 compute;
  u32 topology;  // GPU_VK_Topology; dynamic rendering bakes it into the pipeline
  b32 bindless_textures;  // one texture per draw run, three samplers, blend variants for layout 1
  b32 depth;
  b32 depth_only;
  b32 no_cull;
  b32 wireframe;
  u32 unused0[2];
  b32 linear_sampler;
  u32 texture_count;
  u32 buffer_count;
  u32 constant_buffer_count;
  u32 uav_count;  // storage images
  u32 second_uav_count;  // storage buffers
  u32 uav_base_register;
  u32 second_uav_base_register;
  u32 unused1;
  Str8 vertex_shader_name;
  Str8 pixel_shader_name;
  Str8 compute_shader_name;
  u32 input_layout;
  u32 target_format;  // GPU_VK_TargetFormat
  b32 color_only;  // the rectangle shader specialised for rectangles that sample no texture
};

struct GPU_VK_ShaderBlob {
  u32 stage;
  Str8 name;
  const void *bytecode;
  u64 byte_size;
};

struct GPU_VK_ShaderModule {
  GPU_VK_ShaderBlob *blobs;
  u64 blob_count;
  GPU_VK_PipelineDesc *descs;
  u64 desc_count;
};

struct GPU_VK_BlobEntry {
  GPU_VK_BlobEntry *next;
  u64 name_hash;
  u8 *bytecode;
  u64 byte_size;
};

struct GPU_VK_BlobBucket {
  GPU_VK_BlobEntry *first;
  GPU_VK_BlobEntry *last;
  u32 count;
};

struct GPU_VK_BuiltPipeline {
  VkDescriptorSetLayout set_layout;
  VkPipelineLayout layout;
  VkPipeline pipeline;
  VkPipeline variants[GPU_VK_BLEND_VARIANTS];  // variant 0 is the pipeline itself
  u32 variant_count;
  GPU_VK_BlobEntry *vertex_blob;
  GPU_VK_BlobEntry *pixel_blob;
  GPU_VK_BlobEntry *compute_blob;
  b32 compute;
  b32 built;  // registry slots: a build was attempted on this device
};

////////////////////////////////
// Windows

// What presenting needs of an X window, taken from the OS window each frame. A window without
// a connection renders into offscreen targets of the client size.
struct GPU_VK_NativeWindow {
  void *xcb_connection;  // xcb_connection_t
  u32 xcb_window;
  i32 client_width;
  i32 client_height;
  b32 minimised;
};

struct GPU_VK_Image {
  VkImage image;
  VkDeviceMemory memory;
  GPU_VK_HostBlock host_block;
  VkImageView view;
};

struct GPU_VK_CaptureSlot {
  GPU_VK_Buffer readback;
  i32 width;
  i32 height;
  u32 byte_size;
  u64 fence_value;
  u64 serial;
};

// One item of a frame's pass list as its damage compares it (gpu_vk_damage.cpp).
struct GPU_VK_DamageItem {
  u64 hash;
  Rect2F32 box;  // the pixels it may touch
  b32 header;
  b32 unbounded;  // its pixels are not known: a change redraws all
};

// Where a frame's pass list left the ring: a later list of the same frame goes on from there, as
// the earlier lists' data is read only when the frame runs.
struct GPU_VK_RingCursors {
  u64 general;
  u64 constants;
  u32 storage_count;
};

struct GPU_VK_Window {
  GPU_VK_Window *free_link;
  u32 generation;
  GPU_VK_Window *next;
  GPU_VK_CmdContext frame_cmds[GPU_VK_FRAME_SLOTS];
  // Each frame's acquire wait and clear, submitted as the frame begins.
  GPU_VK_CmdContext clear_cmds[GPU_VK_FRAME_SLOTS];
  u64 slot_fence_values[GPU_VK_FRAME_SLOTS];
  GPU_VK_Resource *slot_uniforms[GPU_VK_FRAME_SLOTS];
  // Swap chain; absent for offscreen windows.
  VkSurfaceKHR surface;
  VkSwapchainKHR swapchain;
  VkFormat swapchain_format;
  VkPresentModeKHR present_mode;
  u32 present_vsync;  // the vsync setting the present mode was chosen for
  b32 surface_lost;
  b32 capture_supported;  // swap chain images allow copies out
  xcb_connection_t *xcb_connection;
  xcb_window_t xcb_window;
  u32 image_count;
  VkImage images[GPU_VK_SWAPCHAIN_IMAGE_CAP];
  VkImageView image_views[GPU_VK_SWAPCHAIN_IMAGE_CAP];
  VkSemaphore present_semaphores[GPU_VK_SWAPCHAIN_IMAGE_CAP];
  VkSemaphore acquire_semaphores[GPU_VK_FRAME_SLOTS];
  u32 image_index;
  b32 offscreen;
  GPU_VK_Image offscreen_targets[GPU_VK_FRAME_SLOTS];
  // The frame slot is round-robin and independent of the acquired image.
  u32 frame_slot;
  b32 resize_needed;
  b32 skip_frame;
  b32 frame_open;
  i32 width;
  i32 height;
  VkImage current_image;
  VkImageView current_view;
  GPU_VK_CaptureSlot capture_slots[GPU_VK_CAPTURE_SLOTS];
  u32 capture_cursor;
  u64 capture_serial;
  // Window-sized, made by the first pass that needs them: most frames have no effect and no
  // 3-D draw, and on a software adapter each is resident host memory.
  GPU_Texture backdrop_texture;
  GPU_Texture scratch_target;
  u32 effect_idle_frames;  // frames begun since a pass last used them
  // One for every slot: the queue runs frames in order and the clear's barrier orders it
  // after the earlier frames' depth writes.
  GPU_VK_Image depth_buffer;
  i32 depth_width;
  i32 depth_height;
  u32 pass_3d_counter;
  u32 depth_clears;  // clears of the depth buffer by 3-D draws since the window was made (tests)
  u32 ring_consumer;
  f32 clear_color[4];  // linear; what the frame begin clears the target to
  // Swap chain windows draw into the frame target, a persistent image copied to the acquired
  // image as the frame ends, so the last frame's pixels are there to keep. A frame whose pass
  // list differs from the last one's only in instances, and in textures uploaded since, draws
  // only inside the union of their pixels (gpu_vk_damage.cpp).
  GPU_VK_Image frame_target;
  b32 target_kept;      // the target holds the last frame, drawn by one pass list alone
  b32 target_pending;   // the open frame has not yet cleared or kept the target
  b32 damage_active;    // the frame's draws are scissored to damage
  GPU_Rect damage;      // the damage rectangle being drawn
  GPU_Rect damage_rects[GPU_VK_DAMAGE_RECT_CAP];
  u32 damage_rect_count;
  // The last frame's items and the open frame's, each a hash and the pixels it may touch.
  GPU_VK_DamageItem *damage_items[2];
  u32 damage_item_counts[2];
  u32 damage_items_last;  // which of the two is the last frame's
  u64 last_change_epoch;  // the device's change epoch as the last frame's list was submitted
  u32 frame_submits;      // pass lists submitted into the open frame
  GPU_VK_RingCursors ring_cursors;  // where the open frame's last list left the ring
  b32 frame_direct;       // the open frame had commands recorded outside a pass list
  b32 in_submit;
  u32 partial_frames;     // frames drawn only inside their damage (tests)
};

////////////////////////////////
// The state

// What a pipeline cache file must name to be used: the driver and the build.
struct GPU_VK_PipelineCacheKey {
  u32 vendor_id;
  u32 device_id;
  u32 driver_version;
  u8 cache_uuid[VK_UUID_SIZE];
  u64 build_hash;
};

// What the last full enumeration chose and under which inputs (gpu_vk_driver_record.cpp).
#define GPU_VK_DRIVER_MANIFEST_NAME_CAP 64
struct GPU_VK_DriverRecord {
  u32 magic;
  u32 version;
  u64 build_hash;
  u64 loader_fingerprint;  // driver and layer manifests, their libraries, display hardware, environment
  u32 pref_present;
  u32 warp_wanted;
  u64 pref_lo;
  u64 pref_hi;
  u64 chosen_lo;  // the chosen adapter's device UUID
  u64 chosen_hi;
  u32 hardware_adapter_count;  // as the full enumeration counted them
  u32 reserved;
  char manifest[GPU_VK_DRIVER_MANIFEST_NAME_CAP];  // the chosen adapter's driver manifest, NUL-padded
  u64 checksum;
};

// The inputs of one adapter choice that the record must match.
struct GPU_VK_DriverInputs {
  u64 build_hash;
  u64 loader_fingerprint;
  u32 pref_present;
  u32 warp_wanted;
  u64 pref_lo;
  u64 pref_hi;
};

struct GPU_VK_State {
  Arena *arena;
  GPU_VK_Window *window_free;
  GPU_VK_Window *window_first;

  // Frame ring consumers: consumer c owns slots 3c, 3c + 1 and 3c + 2.
  u32 consumer_count;
  u8 consumer_table[GPU_VK_CONSUMER_CAP];
  u32 frame_ring_slot_count;
  u32 compute_consumer;

  // Device
  VkInstance instance;
  VkPhysicalDevice physical_device;
  VkDevice device;
  VkQueue queue;
  u32 queue_family;
  b32 has_surface_extensions;
  b32 has_swapchain_extension;
  // A software adapter that samples textures over host memory the caller owns.
  b32 textures_over_pixels;
  u64 host_pointer_alignment;
  // Counted up by every change a window's damage cannot place: a texture made or released, a
  // submission other than a texture upload or a window frame, a pass that may write textures.
  // A texture upload stamps its texture with the next count instead.
  u64 change_epoch;
  u64 foreign_epoch;
  PFN_vkGetMemoryHostPointerPropertiesEXT get_host_pointer_properties;
  VkPhysicalDeviceProperties properties;
  VkPhysicalDeviceMemoryProperties memory_properties;
  GPU_AdapterInfo *adapters;
  u64 adapter_count;
  b32 adapter_list_built;
  u32 vsync;
  u32 hardware_adapter_count;
  // The instance loaded only the driver of the record (driver_record_used), and the record
  // was written by this start.
  b32 driver_record_used;
  b32 driver_record_written;
  VkFormat target_format;  // the 2-D target format of swap chains, offscreen targets and pipelines
  PFN_vkCmdPushDescriptorSetKHR cmd_push_descriptor_set;

  GPU_VK_CmdContext upload_cmds;
  GPU_VK_CmdContext compute_cmds;
  GPU_VK_CmdContext texture_cmds;
  u64 last_compute_fence_value;
  VkSemaphore timeline;
  u64 fence_value;  // the next value to signal
  VkSampler point_border_sampler;
  VkSampler point_clamp_sampler;
  VkSampler linear_clamp_sampler;

  // Textures
  GPU_VK_Resource *textures[GPU_VK_TEXTURE_CAP];
  u32 texture_count;
  GPU_VK_Resource *texture_free;
  GPU_VK_Resource *default_texture;
  GPU_VK_Resource *buffer_first;

  // Uniform buffers: 256-byte blocks of one mapped pool buffer.
  GPU_VK_Buffer uniform_pool;
  u32 uniform_count;
  GPU_VK_Resource *uniform_free;
  GPU_VK_Resource *uniform_in_use;
  b32 uniform_exhausted_logged;

  // Texture upload staging
  GPU_VK_Buffer staging;
  u64 staging_used;
  Arena *pending_arena;
  GPU_VK_PendingUpload *pending_first;
  GPU_VK_PendingUpload *pending_last;
  u64 upload_fence_value;
  b32 uploads_in_flight;
  b32 staging_touched;       // an upload was queued since the last window frame began
  u32 staging_idle_frames;   // window frames begun since then

  // Upload ring
  GPU_VK_Buffer frame_upload;
  u64 ring_total;
  u64 ring_slot_size;
  u64 general_cursor;
  u64 general_limit;
  u64 constants_cursor;
  u64 slot_start;
  u64 slot_end;
  u64 high_water;
  u64 pending_size;
  b32 resize_pending;
  b32 overflow_reported;
  u32 current_slot;

  // Per-slot storage buffers for the shape encoder's segments.
  GPU_VK_Resource *slot_storage[GPU_VK_SLOT_STORAGE_SLOTS][GPU_VK_SLOT_STORAGE_PER_SLOT];
  u64 slot_storage_capacity[GPU_VK_SLOT_STORAGE_SLOTS][GPU_VK_SLOT_STORAGE_PER_SLOT];
  u32 slot_storage_count[GPU_VK_SLOT_STORAGE_SLOTS];
  b32 slot_storage_overflow_logged[GPU_VK_SLOT_STORAGE_SLOTS];

  // Deferred release: three lists and the counter naming the current one.
  GPU_VK_Resource *deferred[GPU_VK_FRAME_SLOTS];
  u32 deferred_counter;

  // Crash captures
  b32 capture_enabled;
  u32 capture_slot_count;
  GPU_VK_Window *last_capture_window;
  u32 last_capture_slot;
  u64 last_capture_fence_value;

  // Pipelines, built through the cache kept between runs (gpu_vk_pipeline_cache.cpp)
  VkPipelineCache pipeline_cache;
  GPU_VK_PipelineCacheKey pipeline_cache_key;
  b32 pipeline_cache_from_file;   // this start accepted the file's data
  b32 pipeline_cache_loaded;      // the file's data was accepted, or written since
  u64 pipeline_cache_saved_size;  // the driver's data size as last read or written
  u64 builtin_build_us;           // how long start-up took to build the first frame's pipelines
  u64 all_builtins_build_us;      // and every built-in pipeline, the rest built beside the first frame
  u64 init_begin_us;
  u64 init_us;                    // how long the start took until a first frame could draw
  u64 instance_us;                // of it: the instance and the adapter choice (a fallback included)
  u64 device_us;                  // of it: the device on the chosen adapter
  GPU_VK_BlobBucket *blob_tables[GPU_VK_ShaderStage_Count];
  GPU_VK_BuiltPipeline builtin[GPU_VK_BUILTIN_COUNT];

  // Pass execution: the glyph passes' shared quad index buffer (six indices per quad), which
  // only grows, and its capacity in quads.
  GPU_VK_Resource *quad_index_buffer;
  u32 quad_index_capacity;
};

extern GPU_VK_State *gpu_vk_state;

////////////////////////////////
// Pipeline cache file (gpu_vk_pipeline_cache.cpp)

#define GPU_VK_PIPELINE_CACHE_CAP MB(64)

GPU_VK_PipelineCacheKey GPU_VK_PipelineCacheKeyMake(const VkPhysicalDeviceProperties *props, u64 build_hash);
// The file: a header naming the key, the data's size and a checksum, then the driver's data.
Str8 GPU_VK_PipelineCacheFileFromData(Arena *arena, const GPU_VK_PipelineCacheKey *key, Str8 data);
// The driver's data inside a file made for this key; empty for any other driver or build, a
// checksum or size that does not match, or a driver header of another device.
Str8 GPU_VK_PipelineCacheDataFromFile(Str8 file, const GPU_VK_PipelineCacheKey *key);
// This program's build: its GNU build id, hashed.
u64 GPU_VK_BuildHash(void);
// Creates s->pipeline_cache from the file in the cache folder when it fits, else empty.
void GPU_VK_PipelineCacheOpen(GPU_VK_State *s);
// Writes the driver's data to the file atomically; with only_when_changed, only when the file
// was rejected or missing or the data's size changed since. True when written.
b32 GPU_VK_PipelineCacheSave(GPU_VK_State *s, b32 only_when_changed);
void GPU_VK_PipelineCacheClose(GPU_VK_State *s);

////////////////////////////////
// Driver record (gpu_vk_driver_record.cpp)

// The file: the record with its magic, version and checksum. FromFile accepts exactly such a
// file with a plain manifest name, and nothing else.
Str8 GPU_VK_DriverRecordToFile(Arena *arena, const GPU_VK_DriverRecord *record);
b32 GPU_VK_DriverRecordFromFile(Str8 file, GPU_VK_DriverRecord *out);
// Made under the same build, loader fingerprint, preference and software request.
b32 GPU_VK_DriverRecordFits(const GPU_VK_DriverRecord *record, const GPU_VK_DriverInputs *now);
b32 GPU_VK_DriverManifestNameIsPlain(Str8 name);
// The "library_path" string of a driver manifest; empty when it has none.
Str8 GPU_VK_ManifestLibraryPath(Arena *arena, Str8 manifest);
// A hash of everything that decides what a full enumeration finds.
u64 GPU_VK_LoaderFingerprint(void);
// The user named or filtered the drivers through the environment.
b32 GPU_VK_DriverChoiceOverridden(void);
// The file name of the manifest whose driver made the device; empty when it cannot be told.
Str8 GPU_VK_DriverManifestOfDevice(Arena *arena, VkDevice device);
b32 GPU_VK_DriverRecordLoad(GPU_VK_DriverRecord *out);
b32 GPU_VK_DriverRecordSave(const GPU_VK_DriverRecord *record);
// Between Begin and End the loader sees a filter naming that manifest alone; the process's
// environment is the same before and after.
void GPU_VK_DriverFilterBegin(Str8 manifest);
void GPU_VK_DriverFilterEnd(void);

////////////////////////////////
// Device (gpu_vk_device.cpp)

// One adapter as the choice sees it.
struct GPU_VK_AdapterCandidate {
  u64 luid_lo;
  u64 luid_hi;
  u64 dedicated_memory;
  b32 software;
  b32 usable;  // creates a device with everything the layer needs
};

// The adapter order: the software adapter when TOLVAN_D3D12_WARP starts with '1' and one
// exists; else the preferred one; else the hardware adapter with the most memory (first on
// ties); else the software adapter. U32Max when none is usable.
u32 GPU_VK_ChooseAdapter(GPU_VK_AdapterCandidate *candidates, u32 count, b32 pref_present, u64 pref_lo, u64 pref_hi, Str8 warp_env, u32 *hardware_count_out);
void GPU_VK_LuidFromUuid(const u8 uuid[VK_UUID_SIZE], u64 *lo, u64 *hi);
u32 GPU_VK_MemoryTypeIndex(u32 type_bits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred);
VkFormat GPU_VK_VkFormat(u32 format);
u32 GPU_VK_TexelBytes(u32 format);

////////////////////////////////
// Command submission, fences and frame rings (gpu_vk_rings.cpp)

// A transient command pool with one primary command buffer (made in gpu_vk_device.cpp).
void GPU_VK_CreateCmdContext(GPU_VK_State *s, GPU_VK_CmdContext *ctx);
VkCommandBuffer GPU_VK_CmdBegin(GPU_VK_CmdContext *ctx);
// Ends, submits (signalling the timeline) and optionally waits; gives the signalled value.
u64 GPU_VK_CmdSubmit(GPU_VK_CmdContext *ctx, b32 wait);
u64 GPU_VK_QueueSubmit(VkCommandBuffer cmd, VkSemaphore wait_binary, VkSemaphore signal_binary);
void GPU_VK_ImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout old_layout, VkImageLayout new_layout, VkImageAspectFlags aspect);
void GPU_VK_MemoryBarrier(VkCommandBuffer cmd);
u64 GPU_VK_CompletedFenceValue(void);
void GPU_VK_WaitForFenceValue(u64 value);
void GPU_VK_WaitForGpuIdle(void);
void GPU_VK_WaitWindowFences(GPU_VK_Window *window);
void GPU_VK_WaitAllWindowFences(void);
void GPU_VK_WaitForCompute(void);

u32 GPU_VK_AcquireConsumer(void);
void GPU_VK_RebuildConsumers(void);
void GPU_VK_FrameRingBegin(u32 consumer, u32 frame_slot);
void GPU_VK_FrameRingEnd(void);
GPU_VK_RingCursors GPU_VK_FrameRingCursors(void);
void GPU_VK_FrameRingContinue(GPU_VK_RingCursors cursors);
b32 GPU_VK_FrameRingPushChunks(ChunkList *list, u64 *offset_out);
// 256-byte aligned block in the general region; the descriptor takes the offset and 256s.
b32 GPU_VK_FrameRingPushConstants(const void *bytes, u64 count, u64 *offset_out);
// 256-byte aligned block in the slot's constants tail (per-pass constants).
b32 GPU_VK_FrameRingPushTailConstants(const void *bytes, u64 count, u64 *offset_out);
void GPU_VK_FrameRingResizeUploadBuffer(u64 size);
void GPU_VK_ReportUploadRingOverflow(u64 needed, u64 capacity);
void GPU_VK_ApplyPendingRingResize(void);
// The slot's next segment buffer holding count 40-byte elements; 0 for the 65th in one frame
// (logged once per slot frame), so its pass is skipped instead of overwriting the 64th.
GPU_VK_Resource *GPU_VK_SlotStorageBuffer(u32 slot, const void *src, u64 count);

void GPU_VK_DeferRelease(GPU_VK_Resource *resource);
void GPU_VK_AdvanceDeferredReleases(void);
void GPU_VK_FlushDeferredReleases(void);
void GPU_VK_WindowRecycleSlot(GPU_VK_Window *window, u32 slot);
void GPU_VK_WindowRecycleAllSlots(GPU_VK_Window *window);

////////////////////////////////
// Resources (gpu_vk_resources.cpp)

b32 GPU_VK_BufferCreate(GPU_VK_Buffer *out, u64 size, VkBufferUsageFlags usage, GPU_VK_MemKind kind);
void GPU_VK_BufferDestroy(GPU_VK_Buffer *buffer);
// Makes CPU writes visible to the device or device writes visible to the CPU on memory that
// is not coherent.
void GPU_VK_BufferFlush(GPU_VK_Buffer *buffer);
void GPU_VK_BufferInvalidate(GPU_VK_Buffer *buffer);
// Whether an image of this kind may be bound to imported host memory.
b32 GPU_VK_ImageImportable(VkPhysicalDevice physical_device, VkFormat format, VkImageTiling tiling, VkImageUsageFlags usage,
                           VkImageCreateFlags flags);
b32 GPU_VK_ImageCreate(GPU_VK_Image *out, u32 width, u32 height, VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect);
void GPU_VK_ImageDestroy(GPU_VK_Image *image);

GPU_VK_Resource *GPU_VK_TextureFromHandle(GPU_Texture texture);
GPU_Texture GPU_VK_HandleFromTexture(GPU_VK_Resource *texture);
// The view a draw binds: the texture's, or the default texture's for none or a stale handle.
VkImageView GPU_VK_TextureViewOrDefault(GPU_Texture texture, b32 srgb);
// The allocation behind GPU_TextureAlloc; its log lines carry this name.
GPU_Texture GPU_VK_TextureAllocExFormat(u64 size, const void *pixels, u32 allow_uav, i32 allow_render_target, GPU_Format format);
// A D32_SFLOAT depth target of the 3-D passes, also sampled when asked; 0 on failure.
GPU_Texture GPU_VK_DepthTextureAlloc(u32 width, u32 height, b32 sampled);
GPU_Texture GPU_VK_TextureAllocInternal(u32 width, u32 height, const void *pixels, u32 allow_uav, b32 allow_render_target, u32 format, b32 srgb_view);
void GPU_VK_ClearTextureToTransparentBlack(GPU_VK_Resource *texture);
void GPU_VK_FreeTextureRecord(GPU_VK_Resource *texture);
void GPU_VK_FlushPendingTex2DUploads(b32 wait);
b32 GPU_VK_EnsureTexUploadStagingBuffer(u64 needed);
void GPU_VK_ReleaseIdleStaging(void);
void GPU_VK_ReleaseIdleEffectTargets(GPU_VK_Window *w);
// Reads a rectangle of a texture into tightly packed rows, waiting for the GPU.
b32 GPU_VK_TextureReadback(GPU_Texture texture, GPU_Rect rect, void *dst);
GPU_VK_Resource *GPU_VK_StorageBufferResource(u64 size, u32 heap_kind, b32 allow_uav, const void *bytes, u64 byte_count);
void GPU_VK_ReleaseBufferResource(GPU_VK_Resource *buffer);
GPU_VK_Resource *GPU_VK_StorageBufferFromHandle(GPU_StorageBuffer buffer);
GPU_VK_Resource *GPU_VK_NextUniform(void);
GPU_VK_Resource *GPU_VK_UniformFromHandle(GPU_UniformBuffer buffer);
GPU_VK_Resource *GPU_VK_BufferResourceFromData(const void *bytes, u64 size, b32 index_buffer, u32 stride);
b32 GPU_VK_ReadbackBufferFromSize(u64 size, GPU_VK_Buffer *out);
void GPU_VK_ReleaseAllResources(void);

////////////////////////////////
// Pipelines and the shader registry (gpu_vk_pipelines.cpp)

struct GPU_VK_RegistrySlot {
  u32 occupied;
  u32 generation;
  GPU_VK_PipelineDesc desc;
};

void GPU_VK_RegisterShaderBlobs(GPU_VK_ShaderModule *module);
GPU_VK_BlobEntry *GPU_VK_FindBlob(u32 stage, Str8 name);
GPU_VK_PipelineDesc *GPU_VK_PipelineDescFromHandle(GPU_Pipeline handle);
GPU_VK_BuiltPipeline *GPU_VK_PipelineFromHandle(GPU_Pipeline handle);
void GPU_VK_InitializePipelineFromDesc(GPU_VK_PipelineDesc *desc, GPU_VK_BuiltPipeline *pipeline);
// Every built-in pipeline, their pipeline objects created on several threads; the start is
// ready for a first frame once the pipelines that frame draws with exist.
void GPU_VK_InitBuiltinPipelines(void);
void GPU_VK_StartFirstFrameReady(void);
// Waits until every built-in pipeline is built (a use of one the first frame does not draw with).
void GPU_VK_AwaitBuiltinPipelines(void);
// True once every built-in pipeline is built; never waits.
b32 GPU_VK_BuiltinPipelinesReady(void);
void GPU_VK_ReleasePipeline(GPU_VK_BuiltPipeline *pipeline);
void GPU_VK_RegisterBuiltinShaders(void);
void GPU_VK_ReleaseAllPipelines(void);
u32 GPU_VK_RegistryCount(void);

////////////////////////////////
// Windows (gpu_vk_window.cpp)

GPU_VK_NativeWindow GPU_VK_NativeFromOSWindow(OS_Window *window);
GPU_Window GPU_VK_WindowEquipNative(GPU_VK_NativeWindow native);
void GPU_VK_WindowBeginFrameNative(GPU_VK_NativeWindow native, GPU_Window window);
void GPU_VK_WindowEndFrameNative(GPU_Window window, void (*before_present)(void) = 0);
GPU_VK_Window *GPU_VK_WindowFromHandle(GPU_Window window);
void GPU_VK_ReleaseWindowObjects(GPU_VK_Window *window);
void GPU_VK_EquipOffscreenFrameBuffers(GPU_VK_Window *window, i32 width, i32 height);
void GPU_VK_EnsureBackdropTexture(GPU_VK_Window *window, i32 width, i32 height);
void GPU_VK_EnsureDepthBuffer(GPU_VK_Window *window, i32 width, i32 height);
void GPU_VK_CopyBackBufferRegions(GPU_VK_Window *window, GPU_Rect *rects, u32 count);
Rect2F32 GPU_VK_PassRegion(Rect2F32 rect, Rect2F32 clip, f32 margin, f32 target_w, f32 target_h);
GPU_Rect GPU_VK_ScissorFromRect(Rect2F32 rect, i32 target_w, i32 target_h);
void GPU_VK_SetScissorFromClip(GPU_VK_Window *window, Rect2F32 clip);
// The open frame's commands; recording through it outside a pass list clears the target first.
VkCommandBuffer GPU_VK_WindowCommandBuffer(GPU_VK_Window *window);
// A change no window's damage can place (see change_epoch).
void GPU_VK_NoteForeignChange(void);
// Clears the open frame's target in full, or with damage rectangles keeps the last frame and
// clears only them, to which the frame's scissors are then held. Once per frame.
void GPU_VK_WindowPrepareTarget(GPU_VK_Window *window, const GPU_Rect *damage, u32 damage_count);
void GPU_VK_ClampScissorToDamage(GPU_VK_Window *window, VkRect2D *scissor);

////////////////////////////////
// Compute (gpu_vk_compute.cpp, gpu_vk_color_kernels.cpp)
struct GPU_DispatchParams;
struct GPU_ColorLookupParams;
struct GPU_VK_PassContext;
// Records one dispatch payload: a compute pipeline dispatches, a graphics pipeline draws into the
// context's window. A pipeline that cannot be found or built records nothing (logged once).
void GPU_VK_EncodeDispatchPass(GPU_VK_PassContext *ctx, GPU_DispatchParams *params);
// Submissions made by GPU_ComputeSubmit in this process, storage-buffer readbacks made, and the
// constants the last GPU_ColorLookupApply sent: what tests observe.
u64 GPU_VK_ComputeSubmissionCount(void);
u64 GPU_VK_StorageReadbackCount(void);
// Fills gpu_color_kernel_hooks (GPU_VK_InitComputePipelines calls it).
void GPU_VK_InitColorKernelHooks(void);
void GPU_VK_LastColorLookupParams(GPU_ColorLookupParams *out);

////////////////////////////////
// Crash captures (gpu_vk_capture.cpp)

struct GPU_VK_Bitmap {
  u8 *pixels;
  u64 size;
};

// Fills tightly packed RGBA rows from a completed capture slot; width | height << 32 or 0.
u64 GPU_VK_TryFillBitmapFromCaptureSlot(u64 capacity, GPU_VK_Bitmap *bitmap, GPU_VK_Window *window, u32 slot_index);
Str8 GPU_VK_EncodeBitmapPng(Arena *arena, u8 *pixels, i32 width, i32 height);
