// The GPU device: start-up on the chosen adapter and shutdown, the adapter list, vsync, the
// frame statistics, checked calls and the format and memory-type tables.
#include "tw_gpu/device/vulkan/gpu_vk.h"
#include "tw_gpu/gpu_compute.h"

#include <stdlib.h>

#include "tw_crash_report/crash_report.h"
#include "tw_os/os_process.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

// Null means the layer is not running. GPU_Init sets it before the adapter is chosen, since
// helpers such as GPU_VK_MemoryTypeIndex reach the state through it, and GPU_Shutdown clears it
// while holding the lock, once the device and the instance are gone.
GPU_VK_State *gpu_vk_state;
// Recursive, so a function that already holds it may call another one that takes it.
std::recursive_mutex gpu_vk_lock;

// The adapter in use, as the two halves of its device UUID (see GPU_VK_LuidFromUuid). Both are
// meaningful only while gpu_adapter_known is 1; GPU_Shutdown sets them back to zero.
u64 gpu_adapter_luid_lo;
u64 gpu_adapter_luid_hi;
b32 gpu_adapter_known;
b32 gpu_adapter_is_software;
b32 gpu_prefer_light_chrome;
GPU_FrameStats gpu_frame_stats;

// A lost device gets a log line of its own first, because the assertion that follows for every
// result carries only the expression and its place, not the result code.
void GPU_VK_CheckFailed(VkResult result, const char *expression, const char *file, const char *function, u32 line) {
  if (result == VK_ERROR_DEVICE_LOST) LogMsgF(LogLevel_UserError, "Vulkan device lost in %s", expression);
  AssertFailure(expression, file, function, line);
}

b32 GPU_HandleMatch(u64 a, u64 b) { return a == b; }

// Turns true early in GPU_Init, before there is a device. While a start runs on its own thread,
// GPU_InitPending tells whether a first frame can be drawn yet.
b32 GPU_IsUp(void) { return gpu_vk_state != 0; }

////////////////////////////////
// Formats and memory types

VkFormat GPU_VK_VkFormat(u32 format) {
  // A format without a case here becomes RGBA8. GPU_VK_TexelBytes falls back to 4 bytes in the
  // same way, so a new format of another size needs a case in both tables, or the image and its
  // copy sizes disagree.
  switch (format) {
    case GPU_Format_R32G32B32A32_FLOAT: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case GPU_Format_R32G32B32A32_UINT: return VK_FORMAT_R32G32B32A32_UINT;
    case GPU_Format_R16G16B16A16_FLOAT: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case GPU_Format_B8G8R8A8_UNORM: return VK_FORMAT_B8G8R8A8_UNORM;
    default: return VK_FORMAT_R8G8B8A8_UNORM;
  }
}

u32 GPU_VK_TexelBytes(u32 format) {
  switch (format) {
    case GPU_Format_R32G32B32A32_FLOAT:
    case GPU_Format_R32G32B32A32_UINT: return 16;
    case GPU_Format_R16G16B16A16_FLOAT: return 8;
    default: return 4;
  }
}

// Tries the required and preferred flags together first, then the required ones alone. With
// type_bits 0b110, host-visible required and device-local preferred, type 0 is skipped; if type 1
// is only host-visible and type 2 is both, the first pass returns 2. Were type 2 not device-local,
// the second pass would return 1. U32Max means that no allowed type has the required flags, so
// callers must test for it.
u32 GPU_VK_MemoryTypeIndex(u32 type_bits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) {
  VkPhysicalDeviceMemoryProperties *props = &gpu_vk_state->memory_properties;
  for (u32 pass = 0; pass < 2; pass += 1) {
    VkMemoryPropertyFlags wanted = pass == 0 ? (required | preferred) : required;
    for (u32 i = 0; i < props->memoryTypeCount; i += 1) {
      if ((type_bits & (1u << i)) && (props->memoryTypes[i].propertyFlags & wanted) == wanted) return i;
    }
  }
  return U32Max;
}

////////////////////////////////
// Adapters

void GPU_VK_LuidFromUuid(const u8 uuid[VK_UUID_SIZE], u64 *lo, u64 *hi) {
  // Packs the bytes lowest first, whatever the byte order of the machine: a UUID starting 01 02
  // followed by zeros up to byte 7 gives lo = 0x0201, and byte 8 becomes the lowest byte of hi.
  // The saved preference and the driver record are compared with these values, so changing the
  // packing would make stored ones stop matching.
  u64 l = 0, h = 0;
  for (u32 i = 0; i < 8; i += 1) {
    l |= (u64)uuid[i] << (8 * i);
    h |= (u64)uuid[8 + i] << (8 * i);
  }
  *lo = l;
  *hi = h;
}

// The order is: the software adapter when warp_env starts with '1', then the preferred one, then
// the hardware adapter with the most memory, then software. With software at 0 and hardware of 2
// GiB at 1 and 8 GiB at 2, no preference gives 2, a preference for 1 gives 1, and warp_env "1"
// gives 0 even with that preference. Equal memory keeps the earlier candidate. Unusable candidates
// are neither chosen nor counted, and U32Max means there was no usable one.
u32 GPU_VK_ChooseAdapter(GPU_VK_AdapterCandidate *candidates, u32 count, b32 pref_present, u64 pref_lo, u64 pref_hi, Str8 warp_env, u32 *hardware_count_out) {
  u32 preferred = U32Max, best_hardware = U32Max, software = U32Max, hardware_count = 0;
  for (u32 i = 0; i < count; i += 1) {
    GPU_VK_AdapterCandidate *c = &candidates[i];
    if (!c->usable) continue;
    if (pref_present && preferred == U32Max && c->luid_lo == pref_lo && c->luid_hi == pref_hi) preferred = i;
    if (!c->software) {
      hardware_count += 1;
      if (best_hardware == U32Max || c->dedicated_memory > candidates[best_hardware].dedicated_memory) best_hardware = i;
    } else if (software == U32Max) {
      software = i;
    }
  }
  if (hardware_count_out) *hardware_count_out = hardware_count;
  b32 warp_wanted = warp_env.size > 0 && warp_env.str[0] == '1';
  // Without a usable software adapter the wish is dropped and the normal order applies, rather
  // than the start failing.
  if (warp_wanted && software != U32Max) return software;
  if (preferred != U32Max) return preferred;
  if (best_hardware != U32Max) return best_hardware;
  return software;
}

// Takes the largest device-local heap, not the sum: heaps of 8 GiB and 256 MiB count as 8 GiB. The
// result is 0 when no heap is device-local, which still lets the adapter win when it is the only
// hardware one.
static u64 GPU_VK_LargestDeviceLocalHeap(VkPhysicalDevice physical_device) {
  VkPhysicalDeviceMemoryProperties props;
  vkGetPhysicalDeviceMemoryProperties(physical_device, &props);
  u64 largest = 0;
  for (u32 i = 0; i < props.memoryHeapCount; i += 1) {
    if (props.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) largest = Max(largest, (u64)props.memoryHeaps[i].size);
  }
  return largest;
}

static b32 GPU_VK_HasDeviceExtension(VkPhysicalDevice physical_device, const char *name) {
  u32 count = 0;
  vkEnumerateDeviceExtensionProperties(physical_device, 0, &count, 0);
  TempArena scratch = ScratchBegin(0, 0);
  // At least one element is reserved, so a device that reports no extensions still gives a real
  // array. The second call writes the number it filled back into count, and the search goes by
  // that.
  VkExtensionProperties *props = PushArray(scratch.arena, VkExtensionProperties, Max(count, 1u));
  vkEnumerateDeviceExtensionProperties(physical_device, 0, &count, props);
  b32 found = 0;
  for (u32 i = 0; i < count && !found; i += 1) found = strcmp(props[i].extensionName, name) == 0;
  ScratchEnd(scratch);
  return found;
}

// A device qualifies with API 1.3, a queue family doing graphics and compute, dynamic
// rendering, synchronization2, timeline semaphores and push descriptors.
static b32 GPU_VK_AdapterQualifies(VkPhysicalDevice physical_device, u32 *queue_family_out) {
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(physical_device, &props);
  // Tested before the feature query, because the 1.2 and 1.3 feature structures chained below may
  // only be given to a device of at least those versions.
  if (props.apiVersion < VK_API_VERSION_1_3) return 0;
  VkPhysicalDeviceVulkan13Features features13 = GPU_VK_Struct<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
  VkPhysicalDeviceVulkan12Features features12 = GPU_VK_Struct<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
  features12.pNext = &features13;
  VkPhysicalDeviceFeatures2 features = GPU_VK_Struct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  features.pNext = &features12;
  vkGetPhysicalDeviceFeatures2(physical_device, &features);
  if (!features13.dynamicRendering || !features13.synchronization2 || !features12.timelineSemaphore) return 0;
  if (!GPU_VK_HasDeviceExtension(physical_device, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME)) return 0;
  u32 family_count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, 0);
  VkQueueFamilyProperties families[32];
  // The count passed in is also the capacity of the array, so it is cut to 32 before the second
  // call; the driver then writes no more than fits, and families past that are not considered.
  family_count = Min(family_count, (u32)ArrayCount(families));
  vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, families);
  VkQueueFlags wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
  for (u32 i = 0; i < family_count; i += 1) {
    // The first family that does both kinds of work wins, as the device is created with a single
    // queue for everything. Callers that only want the yes or no pass a null output.
    if ((families[i].queueFlags & wanted) == wanted && families[i].queueCount > 0) {
      if (queue_family_out) *queue_family_out = i;
      return 1;
    }
  }
  return 0;
}

static VkInstance GPU_VK_NewInstance(b32 *has_surface_extensions_out);

static Str8 GPU_VK_AdapterName(Arena *arena, VkPhysicalDeviceProperties *props, u32 index) {
  Str8 name = Str8C(props->deviceName);
  // An adapter that reports no name still needs something to show in a list: the first one becomes
  // "Adapter 0".
  if (name.size == 0) return PushStr8F(arena, "Adapter %u", index);
  return PushStr8Copy(arena, name);
}

// The adapters an instance sees, their names on the arena.
static GPU_AdapterArray GPU_VK_ReadAdapters(Arena *arena, VkInstance instance) {
  u32 count = 0;
  vkEnumeratePhysicalDevices(instance, &count, 0);
  TempArena scratch = ScratchBegin(&arena, 1);
  VkPhysicalDevice *devices = PushArray(scratch.arena, VkPhysicalDevice, Max(count, 1u));
  vkEnumeratePhysicalDevices(instance, &count, devices);
  // Lists each enumerated device, including those GPU_VK_AdapterQualifies would refuse, so an
  // entry here is no promise that a start can use it. The ids come from the same UUID packing as
  // in the choice, so an entry's pair can serve as a preference.
  GPU_AdapterArray list = {PushArray(arena, GPU_AdapterInfo, Max(count, 1u)), count};
  for (u32 i = 0; i < count; i += 1) {
    VkPhysicalDeviceIDProperties id_props = GPU_VK_Struct<VkPhysicalDeviceIDProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES);
    VkPhysicalDeviceProperties2 props = GPU_VK_Struct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    props.pNext = &id_props;
    vkGetPhysicalDeviceProperties2(devices[i], &props);
    GPU_AdapterInfo *info = &list.v[i];
    info->name = GPU_VK_AdapterName(arena, &props.properties, i);
    GPU_VK_LuidFromUuid(id_props.deviceUUID, &info->luid_lo, &info->luid_hi);
    info->dedicated_video_memory = GPU_VK_LargestDeviceLocalHeap(devices[i]);
    info->software = props.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  }
  ScratchEnd(scratch);
  return list;
}

// Builds the list on the first call and then returns the kept one. That first call can take as
// long as loading all the drivers, so frame code should ask GPU_AdapterListIfReady instead. The
// array and the names live on the state's arena and end with GPU_Shutdown.
GPU_AdapterArray GPU_AdapterList(void) {
  GPU_AdapterArray result = {};
  GPU_VK_State *s = gpu_vk_state;
  if (!s || !s->instance) return result;
  // Pairs with the release store below: a thread that sees the flag set also sees the finished
  // array and count, and can read them without the lock.
  if (!__atomic_load_n(&s->adapter_list_built, __ATOMIC_ACQUIRE)) {
    // An instance that loaded the remembered driver alone does not see the others: the list
    // comes from a full instance of its own, made and read without the lock, so that frames
    // drawn meanwhile on another thread do not wait for it.
    VkInstance own = s->driver_record_used ? GPU_VK_NewInstance(0) : VK_NULL_HANDLE;
    // The state's arena may only be used under the lock, so the unlocked reading fills an arena of
    // its own, and the result is copied over once the lock is held.
    Arena *own_arena = own ? ArenaAllocDefault() : 0;
    GPU_AdapterArray seen = own ? GPU_VK_ReadAdapters(own_arena, own) : GPU_AdapterArray{};
    {
      GPU_VK_LOCKED;
      // Two threads may both have found the flag unset and read the adapters. The first to get the
      // lock publishes its list; the other drops its own, so a list already handed out is never
      // replaced.
      if (!s->adapter_list_built) {
        if (own) {
          s->adapters = PushArray(s->arena, GPU_AdapterInfo, Max(seen.count, (u64)1));
          for (u64 i = 0; i < seen.count; i += 1) {
            s->adapters[i] = seen.v[i];
            s->adapters[i].name = PushStr8Copy(s->arena, seen.v[i].name);
          }
          s->adapter_count = seen.count;
        } else {
          // Taken when the start enumerated all drivers, so its own instance already sees
          // everything, and also when the extra instance could not be made; the list then holds
          // only what the start's instance sees.
          GPU_AdapterArray list = GPU_VK_ReadAdapters(s->arena, s->instance);
          s->adapters = list.v;
          s->adapter_count = list.count;
        }
        // Stored last, after the array and the count, since readers that find it set skip the
        // lock.
        __atomic_store_n(&s->adapter_list_built, 1, __ATOMIC_RELEASE);
      }
    }
    if (own) vkDestroyInstance(own, 0);
    if (own_arena) ArenaRelease(own_arena);
  }
  result.v = s->adapters;
  result.count = s->adapter_count;
  return result;
}

// The list made beside the frame thread: started by the first question, joined by a later one
// once it ended, or by the shutdown.
static OS_Handle gpu_vk_adapter_thread;
// Set as the thread's last act, so a join after seeing it hardly waits. It is separate from
// adapter_list_built, which is set while the thread still has its instance to destroy.
static u32 gpu_vk_adapter_thread_done;  // atomic

static void GPU_VK_AdapterListRun(void *) {
  OS_SetThreadName(Str8Lit("gpu adapters"));
  GPU_AdapterList();
  __atomic_store_n(&gpu_vk_adapter_thread_done, 1, __ATOMIC_RELEASE);
}

// Clears the handle and the flag as well, so that after a shutdown and a new start the list can be
// built on a fresh thread. Does nothing when no thread was launched.
static void GPU_VK_AdapterListJoin(void) {
  if (OS_HandleIsZero(gpu_vk_adapter_thread)) return;
  OS_ThreadJoin(gpu_vk_adapter_thread, U64Max);
  gpu_vk_adapter_thread = OS_HandleZero();
  gpu_vk_adapter_thread_done = 0;
}

// Never waits for the list while the thread can be launched: it returns an empty array until the
// list is there, so the caller asks again on a later frame. Ask from one thread only, because the
// thread handle is read and written without the lock.
GPU_AdapterArray GPU_AdapterListIfReady(void) {
  GPU_VK_State *s = gpu_vk_state;
  if (!s || !s->instance) return GPU_AdapterArray{};
  if (__atomic_load_n(&s->adapter_list_built, __ATOMIC_ACQUIRE)) {
    // The list can be ready a little before the thread has ended. Joining only when the done flag
    // is set keeps this call from waiting for the destruction of the thread's instance; otherwise
    // a later call or the shutdown joins it.
    if (__atomic_load_n(&gpu_vk_adapter_thread_done, __ATOMIC_ACQUIRE)) GPU_VK_AdapterListJoin();
    return GPU_AdapterList();
  }
  if (OS_HandleIsZero(gpu_vk_adapter_thread)) {
    gpu_vk_adapter_thread = OS_ThreadLaunch(GPU_VK_AdapterListRun, 0);
    // With no thread to do the work, the list is built here and the caller waits, instead of
    // getting an empty list for ever.
    if (OS_HandleIsZero(gpu_vk_adapter_thread)) return GPU_AdapterList();
  }
  return GPU_AdapterArray{};
}

// True from the start until the list is published, whether or not anything has asked for it yet;
// it does not launch the thread itself.
b32 GPU_AdapterListPending(void) {
  GPU_VK_State *s = gpu_vk_state;
  return s && s->instance && !__atomic_load_n(&s->adapter_list_built, __ATOMIC_ACQUIRE);
}

////////////////////////////////
// Start-up

static b32 GPU_VK_HasInstanceExtension(VkExtensionProperties *props, u32 count, const char *name) {
  for (u32 i = 0; i < count; i += 1) {
    if (strcmp(props[i].extensionName, name) == 0) return 1;
  }
  return 0;
}

// An instance of API 1.3 with the window-system extensions when the drivers offer them; none
// when no driver loads (the "no adapter" case, not a broken invariant).
static VkInstance GPU_VK_NewInstance(b32 *has_surface_extensions_out) {
  u32 count = 0;
  vkEnumerateInstanceExtensionProperties(0, &count, 0);
  TempArena scratch = ScratchBegin(0, 0);
  VkExtensionProperties *props = PushArray(scratch.arena, VkExtensionProperties, Max(count, 1u));
  vkEnumerateInstanceExtensionProperties(0, &count, props);
  const char *extensions[2];
  u32 extension_count = 0;
  b32 has_surface_extensions = 0;
  // Both or neither: the XCB extension depends on the surface one, and either alone cannot give a
  // window surface. Without them the instance is still made, for offscreen use, and the caller
  // learns of it through the output.
  if (GPU_VK_HasInstanceExtension(props, count, VK_KHR_SURFACE_EXTENSION_NAME) &&
      GPU_VK_HasInstanceExtension(props, count, VK_KHR_XCB_SURFACE_EXTENSION_NAME)) {
    extensions[extension_count++] = VK_KHR_SURFACE_EXTENSION_NAME;
    extensions[extension_count++] = VK_KHR_XCB_SURFACE_EXTENSION_NAME;
    has_surface_extensions = 1;
  }
  // The names to enable are string literals, not pointers into props, so the scratch memory can go
  // before the instance is created.
  ScratchEnd(scratch);
  VkApplicationInfo app = GPU_VK_Struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "orlet";
  app.pEngineName = "orlet";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info = GPU_VK_Struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = extension_count;
  info.ppEnabledExtensionNames = extensions;
  VkInstance instance = 0;
  // The handle has no defined value after a failure, so it is set to null, which is what the
  // callers test.
  if (vkCreateInstance(&info, 0, &instance) != VK_SUCCESS) instance = 0;
  if (has_surface_extensions_out) *has_surface_extensions_out = has_surface_extensions;
  return instance;
}

// Reached after the full enumeration gave nothing usable. Adapters that are present but lack a
// required feature count as none too.
[[noreturn]] static void GPU_VK_NoAdapterExit(void) {
  LogWriteLine(LogLevel_UserError, Str8C("No Vulkan adapter found: this device does not support Vulkan 1.3 (hardware or software)."));
  OS_Exit(1);
}

// Null when no adapter qualifies, and the two id outputs are then left untouched. It also stores
// the count of usable hardware adapters this instance sees, which is too low when only one driver
// was loaded.
static VkPhysicalDevice GPU_VK_ChoosePhysicalDevice(GPU_VK_State *s, u64 *chosen_lo, u64 *chosen_hi) {
  u32 count = 0;
  vkEnumeratePhysicalDevices(s->instance, &count, 0);
  TempArena scratch = ScratchBegin(&s->arena, 1);
  VkPhysicalDevice *devices = PushArray(scratch.arena, VkPhysicalDevice, Max(count, 1u));
  vkEnumeratePhysicalDevices(s->instance, &count, devices);
  GPU_VK_AdapterCandidate *candidates = PushArray(scratch.arena, GPU_VK_AdapterCandidate, Max(count, 1u));
  for (u32 i = 0; i < count; i += 1) {
    VkPhysicalDeviceIDProperties id_props = GPU_VK_Struct<VkPhysicalDeviceIDProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES);
    VkPhysicalDeviceProperties2 props = GPU_VK_Struct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    props.pNext = &id_props;
    vkGetPhysicalDeviceProperties2(devices[i], &props);
    GPU_VK_LuidFromUuid(id_props.deviceUUID, &candidates[i].luid_lo, &candidates[i].luid_hi);
    candidates[i].software = props.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    candidates[i].dedicated_memory = GPU_VK_LargestDeviceLocalHeap(devices[i]);
    candidates[i].usable = GPU_VK_AdapterQualifies(devices[i], 0);
  }
  const char *warp = getenv("TOLVAN_D3D12_WARP");
  u32 chosen = GPU_VK_ChooseAdapter(candidates, count, gpu_adapter_pref_present, gpu_adapter_pref_luid_lo, gpu_adapter_pref_luid_hi, Str8C(warp),
                                    &s->hardware_adapter_count);
  // The handle belongs to the instance, not to the scratch array it is read from, so it stays
  // valid after the scratch ends and until the instance is destroyed.
  VkPhysicalDevice result = chosen == U32Max ? 0 : devices[chosen];
  if (chosen != U32Max) {
    *chosen_lo = candidates[chosen].luid_lo;
    *chosen_hi = candidates[chosen].luid_hi;
  }
  ScratchEnd(scratch);
  return result;
}

// Whether linear RGBA8 images over imported host memory can be sampled and copied from.
static void GPU_VK_ProbeTexturesOverPixels(GPU_VK_State *s) {
  VkPhysicalDeviceExternalMemoryHostPropertiesEXT host =
      GPU_VK_Struct<VkPhysicalDeviceExternalMemoryHostPropertiesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT);
  VkPhysicalDeviceProperties2 props = GPU_VK_Struct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
  props.pNext = &host;
  vkGetPhysicalDeviceProperties2(s->physical_device, &props);
  b32 importable = GPU_VK_ImageImportable(s->physical_device, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_LINEAR,
                                          VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 0);
  s->get_host_pointer_properties =
      (PFN_vkGetMemoryHostPointerPropertiesEXT)vkGetDeviceProcAddr(s->device, "vkGetMemoryHostPointerPropertiesEXT");
  s->host_pointer_alignment = host.minImportedHostPointerAlignment;
  u64 alignment = s->host_pointer_alignment;
  // Needs the image support, the entry point and an alignment that is a power of two. 4096 & 4095
  // is 0 and passes; 6144 & 6143 is 4096 and fails. Zero would pass that test as well, hence the
  // separate check.
  s->textures_over_pixels = importable && s->get_host_pointer_properties && alignment && (alignment & (alignment - 1)) == 0;
}

static void GPU_VK_CreateDevice(GPU_VK_State *s) {
  VkPhysicalDeviceIDProperties id_props = GPU_VK_Struct<VkPhysicalDeviceIDProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES);
  VkPhysicalDeviceProperties2 props = GPU_VK_Struct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
  props.pNext = &id_props;
  vkGetPhysicalDeviceProperties2(s->physical_device, &props);
  s->properties = props.properties;
  vkGetPhysicalDeviceMemoryProperties(s->physical_device, &s->memory_properties);
  GPU_VK_LuidFromUuid(id_props.deviceUUID, &gpu_adapter_luid_lo, &gpu_adapter_luid_hi);
  gpu_adapter_known = 1;
  gpu_adapter_is_software = s->properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;

  // This call also stores the queue family; the one made while choosing passed null. The queue and
  // the command pools below are made for that family.
  Assert(GPU_VK_AdapterQualifies(s->physical_device, &s->queue_family));
  // The swap chain extension depends on the instance's surface extension, so the device's own
  // support is not enough.
  s->has_swapchain_extension = s->has_surface_extensions && GPU_VK_HasDeviceExtension(s->physical_device, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  // Sized for exactly the three extensions below; another one needs a larger array.
  const char *extensions[3];
  u32 extension_count = 0;
  extensions[extension_count++] = VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME;
  if (s->has_swapchain_extension) extensions[extension_count++] = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  // A software adapter keeps textures in host memory anyway: one over the caller's pixels
  // saves a whole copy of each image. A hardware adapter would read them across the bus.
  b32 host_import = gpu_adapter_is_software && GPU_VK_HasDeviceExtension(s->physical_device, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
  if (host_import) extensions[extension_count++] = VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME;

  // Asking for a feature the device lacks makes its creation fail. The optional ones, maintenance4
  // and fillModeNonSolid, are therefore copied from what is supported, while those set to VK_TRUE
  // were already demanded by GPU_VK_AdapterQualifies.
  VkPhysicalDeviceFeatures supported;
  vkGetPhysicalDeviceFeatures(s->physical_device, &supported);
  VkPhysicalDeviceVulkan13Features supported13 = GPU_VK_Struct<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
  VkPhysicalDeviceFeatures2 supported2 = GPU_VK_Struct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  supported2.pNext = &supported13;
  vkGetPhysicalDeviceFeatures2(s->physical_device, &supported2);
  VkPhysicalDeviceVulkan13Features features13 = GPU_VK_Struct<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
  features13.dynamicRendering = VK_TRUE;
  features13.synchronization2 = VK_TRUE;
  // Compute shaders built for Vulkan 1.3 give their work-group size as LocalSizeId.
  features13.maintenance4 = supported13.maintenance4;
  VkPhysicalDeviceVulkan12Features features12 = GPU_VK_Struct<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
  features12.timelineSemaphore = VK_TRUE;
  features12.pNext = &features13;
  VkPhysicalDeviceFeatures2 features = GPU_VK_Struct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  features.features.fillModeNonSolid = supported.fillModeNonSolid;
  features.pNext = &features12;

  f32 priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info = GPU_VK_Struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue_info.queueFamilyIndex = s->queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo info = GPU_VK_Struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  info.pNext = &features;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue_info;
  info.enabledExtensionCount = extension_count;
  info.ppEnabledExtensionNames = extensions;
  GPU_VK_CHECK(vkCreateDevice(s->physical_device, &info, 0, &s->device));
  vkGetDeviceQueue(s->device, s->queue_family, 0, &s->queue);
  s->cmd_push_descriptor_set = (PFN_vkCmdPushDescriptorSetKHR)vkGetDeviceProcAddr(s->device, "vkCmdPushDescriptorSetKHR");
  Assert(s->cmd_push_descriptor_set != 0);
  // Comes last because it looks up an entry point on the new device, and only when the extension
  // behind it was enabled.
  if (host_import) GPU_VK_ProbeTexturesOverPixels(s);
}

// The instance, the adapter and the device. When the driver record fits this start's inputs,
// the loader first loads the remembered driver alone; that start stands only when it chooses the
// remembered adapter, which the full enumeration chose under the same inputs. Anything else
// (no record, a record of other inputs, no usable adapter, another choice) takes the full
// enumeration, and a full enumeration writes the record for the next start.
static void GPU_VK_StartOnAdapter(GPU_VK_State *s) {
  u64 instance_begin = OS_NowMicroseconds();
  b32 record_allowed = !GPU_VK_DriverChoiceOverridden();
  GPU_VK_DriverInputs inputs = {};
  GPU_VK_DriverRecord record = {};
  b32 record_fits = 0;
  u64 chosen_lo = 0, chosen_hi = 0;
  if (record_allowed) {
    const char *warp = getenv("TOLVAN_D3D12_WARP");
    inputs.build_hash = GPU_VK_BuildHash();
    inputs.loader_fingerprint = GPU_VK_LoaderFingerprint();
    inputs.warp_wanted = warp && warp[0] == '1';
    inputs.pref_present = gpu_adapter_pref_present ? 1 : 0;
    // Without a preference the ids are recorded as zero, so leftover values cannot make two starts
    // with the same inputs look different.
    inputs.pref_lo = inputs.pref_present ? gpu_adapter_pref_luid_lo : 0;
    inputs.pref_hi = inputs.pref_present ? gpu_adapter_pref_luid_hi : 0;
    record_fits = GPU_VK_DriverRecordLoad(&record) && GPU_VK_DriverRecordFits(&record, &inputs);
  }
  if (record_fits) {
    GPU_VK_DriverFilterBegin(Str8C(record.manifest));
    s->instance = GPU_VK_NewInstance(&s->has_surface_extensions);
    // Ended as soon as the instance is made, whether that worked or not, so that the full
    // enumeration further down is not narrowed to the remembered driver.
    GPU_VK_DriverFilterEnd();
    if (s->instance) s->physical_device = GPU_VK_ChoosePhysicalDevice(s, &chosen_lo, &chosen_hi);
    if (s->physical_device && chosen_lo == record.chosen_lo && chosen_hi == record.chosen_hi) {
      s->driver_record_used = 1;
      // The choice just made counted only the adapters of the one loaded driver; the record holds
      // the count from the full enumeration.
      s->hardware_adapter_count = record.hardware_adapter_count;
    } else {
      // Physical device handles die with their instance, so both are cleared. A null physical
      // device after the second attempt is what leads to the exit.
      if (s->instance) vkDestroyInstance(s->instance, 0);
      s->instance = 0;
      s->physical_device = 0;
    }
  }
  if (!s->driver_record_used) {
    s->instance = GPU_VK_NewInstance(&s->has_surface_extensions);
    if (s->instance) s->physical_device = GPU_VK_ChoosePhysicalDevice(s, &chosen_lo, &chosen_hi);
  }
  if (!s->physical_device) GPU_VK_NoAdapterExit();
  u64 device_begin = OS_NowMicroseconds();
  // Covers both attempts when the remembered driver was tried and given up.
  s->instance_us = device_begin - instance_begin;
  GPU_VK_CreateDevice(s);
  s->device_us = OS_NowMicroseconds() - device_begin;
  if (record_allowed && !s->driver_record_used) {
    TempArena scratch = ScratchBegin(&s->arena, 1);
    Str8 manifest = GPU_VK_DriverManifestOfDevice(scratch.arena, s->device);
    // When no manifest can be named for the device, nothing is saved, and the next start
    // enumerates all drivers again.
    if (manifest.size) {
      GPU_VK_DriverRecord fresh = {};
      fresh.build_hash = inputs.build_hash;
      fresh.loader_fingerprint = inputs.loader_fingerprint;
      fresh.pref_present = inputs.pref_present;
      fresh.warp_wanted = inputs.warp_wanted;
      fresh.pref_lo = inputs.pref_lo;
      fresh.pref_hi = inputs.pref_hi;
      fresh.chosen_lo = chosen_lo;
      fresh.chosen_hi = chosen_hi;
      fresh.hardware_adapter_count = s->hardware_adapter_count;
      MemoryCopy(fresh.manifest, manifest.str, manifest.size);
      s->driver_record_written = GPU_VK_DriverRecordSave(&fresh);
    }
    ScratchEnd(scratch);
  }
}

// The pool lacks the flag for resetting single buffers, so the one buffer is made reusable by
// resetting the whole pool, and only once the GPU has finished with it. last_value starts at 0,
// which the timeline semaphore has already reached, so a new context has nothing to wait for.
void GPU_VK_CreateCmdContext(GPU_VK_State *s, GPU_VK_CmdContext *ctx) {
  VkCommandPoolCreateInfo pool_info = GPU_VK_Struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pool_info.queueFamilyIndex = s->queue_family;
  GPU_VK_CHECK(vkCreateCommandPool(s->device, &pool_info, 0, &ctx->pool));
  VkCommandBufferAllocateInfo alloc = GPU_VK_Struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  alloc.commandPool = ctx->pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  GPU_VK_CHECK(vkAllocateCommandBuffers(s->device, &alloc, &ctx->cmd));
  ctx->last_value = 0;
}

// Destroying the pool frees its command buffer too. Zeroing the context makes a second call
// harmless; the GPU must be done with the buffer before the first.
static void GPU_VK_DestroyCmdContext(GPU_VK_State *s, GPU_VK_CmdContext *ctx) {
  if (ctx->pool) vkDestroyCommandPool(s->device, ctx->pool, 0);
  MemoryZeroStruct(ctx);
}

static VkSampler GPU_VK_CreateSampler(GPU_VK_State *s, VkFilter filter, VkSamplerAddressMode address) {
  VkSamplerCreateInfo info = GPU_VK_Struct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  info.magFilter = filter;
  info.minFilter = filter;
  info.mipmapMode = filter == VK_FILTER_LINEAR ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = address;
  info.addressModeV = address;
  info.addressModeW = address;
  info.compareOp = VK_COMPARE_OP_NEVER;
  // Shows only with the clamp-to-border mode, where samples outside the image read opaque white;
  // the clamp-to-edge samplers ignore it.
  info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  info.maxLod = VK_LOD_CLAMP_NONE;
  VkSampler sampler = 0;
  GPU_VK_CHECK(vkCreateSampler(s->device, &info, 0, &sampler));
  return sampler;
}

// How far the start has come: running, ready for a first frame, done. A waiter sleeps on the
// word; each step is stored with release after everything it covers.
enum {
  // The values must rise in the order of the start, because waiters compare with >=: reaching Done
  // also satisfies a wait for the first frame.
  GPU_VK_StartStage_Running,
  GPU_VK_StartStage_FirstFrame,
  GPU_VK_StartStage_Done,
};
// Done while no start is running, so a wait for the pipelines returns at once. GPU_Init and
// GPU_InitBegin set it back to Running.
static u32 gpu_vk_start_stage = GPU_VK_StartStage_Done;

static void GPU_VK_StartStageSet(u32 stage) {
  __atomic_store_n(&gpu_vk_start_stage, stage, __ATOMIC_RELEASE);
  // Wakes all sleepers, since some may wait for the first frame and others for the end on the same
  // word.
  OS_AddressWakeAll(&gpu_vk_start_stage);
}

static void GPU_VK_StartStageAwait(u32 stage) {
  for (;;) {
    u32 now = __atomic_load_n(&gpu_vk_start_stage, __ATOMIC_ACQUIRE);
    if (now >= stage) return;
    // Passes the value just read, so the sleep is tied to that stage. The loop reads again after
    // each wake: a waiter for Done is also woken at the first-frame stage and must go back to
    // sleep.
    OS_AddressWait(&gpu_vk_start_stage, now);
  }
}

void GPU_VK_StartFirstFrameReady(void) {
  GPU_VK_State *s = gpu_vk_state;
  // Written before the stage, so a thread released by it reads the finished time. Only the part up
  // to the first frame is measured, not the building of the remaining pipelines.
  s->init_us = OS_NowMicroseconds() - s->init_begin_us;
  GPU_VK_StartStageSet(GPU_VK_StartStage_FirstFrame);
}

void GPU_VK_AwaitBuiltinPipelines(void) { GPU_VK_StartStageAwait(GPU_VK_StartStage_Done); }

// Asks without waiting. GPU_VK_PassListDamage hashes the answer into its frame header, so the
// first frame after the pipelines become ready does not match the one before and is redrawn in
// full.
b32 GPU_VK_BuiltinPipelinesReady(void) { return __atomic_load_n(&gpu_vk_start_stage, __ATOMIC_ACQUIRE) >= GPU_VK_StartStage_Done; }

void GPU_Init(void) {
  Assert(gpu_vk_state == 0);
  // Relaxed is enough: Running publishes no data, and the later stages carry the release.
  __atomic_store_n(&gpu_vk_start_stage, GPU_VK_StartStage_Running, __ATOMIC_RELAXED);
  Arena *arena = ArenaAllocDefault();
  GPU_VK_State *s = PushStruct(arena, GPU_VK_State);
  s->arena = arena;
  s->init_begin_us = OS_NowMicroseconds();
  gpu_vk_state = s;

  GPU_VK_RegisterBuiltinShaders();
  GPU_VK_InitComputePipelines();
  GPU_AdapterPrefLoad();
  GPU_VK_StartOnAdapter(s);
  GPU_VK_PipelineCacheOpen(s);

  gpu_prefer_light_chrome = !gpu_adapter_is_software && s->properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  if (gpu_prefer_light_chrome) LogMsgF(LogLevel_Info, "gpu: UMA adapter — PreferLightChrome (blur/shadows off)");
  s->vsync = 1;
  // Swap chains, offscreen targets and the 2-D pipelines share one sRGB target format, so
  // linear shader output is encoded on write.
  s->target_format = VK_FORMAT_B8G8R8A8_SRGB;

  VkSemaphoreTypeCreateInfo timeline_type = GPU_VK_Struct<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
  timeline_type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  timeline_type.initialValue = 0;
  VkSemaphoreCreateInfo timeline_info = GPU_VK_Struct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
  timeline_info.pNext = &timeline_type;
  GPU_VK_CHECK(vkCreateSemaphore(s->device, &timeline_info, 0, &s->timeline));
  // One above the semaphore's initial 0, so a wait for this value cannot pass before something
  // signals it.
  s->fence_value = 1;
  GPU_VK_CreateCmdContext(s, &s->upload_cmds);
  GPU_VK_CreateCmdContext(s, &s->compute_cmds);
  GPU_VK_CreateCmdContext(s, &s->texture_cmds);
  s->point_border_sampler = GPU_VK_CreateSampler(s, VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
  s->point_clamp_sampler = GPU_VK_CreateSampler(s, VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
  s->linear_clamp_sampler = GPU_VK_CreateSampler(s, VK_FILTER_LINEAR, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);

  // The default texture: 16 x 16 opaque magenta (texel bytes FF 00 FF FF).
  u32 magenta[16 * 16];
  for (u32 i = 0; i < ArrayCount(magenta); i += 1) magenta[i] = 0xFFFF00FFu;
  GPU_Texture default_texture = GPU_VK_TextureAllocInternal(16, 16, magenta, 0, 0, GPU_Format_R8G8B8A8_UNORM, 0);
  s->default_texture = GPU_VK_TextureFromHandle(default_texture);
  Assert(s->default_texture != 0);
  // On the queue while the pipelines are built; nothing waits for it.
  GPU_VK_FlushPendingTex2DUploads(0);

  s->frame_ring_slot_count = GPU_VK_FRAME_SLOTS;
  s->consumer_count = 0;
  if (s->ring_total < GPU_VK_RING_MIN_TOTAL) GPU_VK_FrameRingResizeUploadBuffer(GPU_VK_RING_MIN_TOTAL);
  s->compute_consumer = GPU_VK_AcquireConsumer();

  s->capture_enabled = 1;
  s->capture_slot_count = GPU_VK_CAPTURE_SLOTS;
  // Registration keeps each hook once, so a restarted layer does not add it again.
  CrashReport_RegisterAttachmentHook(GPU_CrashCaptureHook);

  // The last step: from the hand-over of the first frame's pipelines on, the starting thread
  // uses the device while this one builds the rest, touching only the pipelines it builds and
  // the cache.
  GPU_VK_InitBuiltinPipelines();
  // A pass waiting for one of the other pipelines need not wait for the cache's file as well.
  GPU_VK_StartStageSet(GPU_VK_StartStage_Done);
  // A first start (or a new driver or build) keeps what it just built for the next one.
  GPU_VK_PipelineCacheSave(s, 1);
}

// The thread of a start begun with GPU_InitBegin; only the starting thread touches it.
static OS_Handle gpu_vk_init_thread;

static void GPU_VK_InitThread(void *) { GPU_Init(); }

// Starts GPU_Init on a thread of its own. Before touching the device the caller has to pass
// GPU_InitWaitFirstFrame, or see GPU_InitPending turn false. If the thread cannot be launched the
// start runs here, the handle stays zero, and the waiting functions return at once.
void GPU_InitBegin(void) {
  Assert(gpu_vk_state == 0 && OS_HandleIsZero(gpu_vk_init_thread));
  // Set before the launch: the word may still hold Done, and a wait made before the new thread
  // gets going would otherwise return with no device there.
  __atomic_store_n(&gpu_vk_start_stage, GPU_VK_StartStage_Running, __ATOMIC_RELAXED);
  gpu_vk_init_thread = OS_ThreadLaunch(GPU_VK_InitThread, 0);
  if (OS_HandleIsZero(gpu_vk_init_thread)) GPU_Init();
}

b32 GPU_InitPending(void) {
  return !OS_HandleIsZero(gpu_vk_init_thread) && __atomic_load_n(&gpu_vk_start_stage, __ATOMIC_ACQUIRE) < GPU_VK_StartStage_FirstFrame;
}

void GPU_InitWaitFirstFrame(void) {
  if (!OS_HandleIsZero(gpu_vk_init_thread)) GPU_VK_StartStageAwait(GPU_VK_StartStage_FirstFrame);
}

// Waits for the whole of GPU_Init, with the remaining pipelines and the saving of the cache, not
// just for the first frame's part. Clearing the handle makes further calls do nothing and allows
// another GPU_InitBegin.
void GPU_InitFinish(void) {
  if (OS_HandleIsZero(gpu_vk_init_thread)) return;
  OS_ThreadJoin(gpu_vk_init_thread, U64Max);
  gpu_vk_init_thread = OS_HandleZero();
}

void GPU_Shutdown(void) {
  // Both threads are joined before the lock is taken and before anything is destroyed. The adapter
  // thread needs that lock to publish its list, so joining it while holding the lock would never
  // end.
  GPU_InitFinish();
  GPU_VK_AdapterListJoin();
  GPU_VK_State *s = gpu_vk_state;
  if (!s) return;
  {
    GPU_VK_LOCKED;
    GPU_VK_FlushPendingTex2DUploads(1);
    GPU_VK_BufferDestroy(&s->staging);
    GPU_VK_WaitForGpuIdle();
    // Everything below destroys objects the GPU might still be using, so the queue has to be empty
    // first.
    GPU_VK_CHECK(vkDeviceWaitIdle(s->device));
    for (GPU_VK_Window *w = s->window_first; w; w = w->next) GPU_VK_WindowRecycleAllSlots(w);
    while (s->window_first) {
      GPU_VK_Window *w = s->window_first;
      s->window_first = w->next;
      GPU_VK_ReleaseWindowObjects(w);
      w->generation += 1;
      w->free_link = s->window_free;
      s->window_free = w;
    }
    // Window releases queue their textures; nothing is in flight any more.
    GPU_VK_FlushDeferredReleases();
    GPU_VK_ReleaseAllResources();
    GPU_VK_ReleaseAllPipelines();
    GPU_VK_PipelineCacheClose(s);
    GPU_VK_BufferDestroy(&s->frame_upload);
    s->ring_total = 0;
    // From here the order is fixed by Vulkan: what was made from the device goes before the
    // device, and the device before its instance.
    vkDestroySampler(s->device, s->point_border_sampler, 0);
    vkDestroySampler(s->device, s->point_clamp_sampler, 0);
    vkDestroySampler(s->device, s->linear_clamp_sampler, 0);
    vkDestroySemaphore(s->device, s->timeline, 0);
    GPU_VK_DestroyCmdContext(s, &s->texture_cmds);
    GPU_VK_DestroyCmdContext(s, &s->upload_cmds);
    GPU_VK_DestroyCmdContext(s, &s->compute_cmds);
    vkDestroyDevice(s->device, 0);
    vkDestroyInstance(s->instance, 0);
    gpu_vk_state = 0;
  }
  // Done outside the block because the state lives on its own arena; nothing may read s once that
  // arena is released. The lock is a global, so letting it go does not depend on this memory.
  if (s->pending_arena) ArenaRelease(s->pending_arena);
  ArenaRelease(s->arena);
  gpu_adapter_known = 0;
  gpu_adapter_luid_lo = 0;
  gpu_adapter_luid_hi = 0;
  gpu_adapter_is_software = 0;
  gpu_prefer_light_chrome = 0;
}

////////////////////////////////
// Vsync and frame statistics

void GPU_VsyncEnable(void) {
  // A call before GPU_Init has no effect, as there is no state to hold the flag, and a start turns
  // vsync on.
  if (!gpu_vk_state) return;
  GPU_VK_LOCKED;
  gpu_vk_state->vsync = 1;
}

void GPU_VsyncDisable(void) {
  if (!gpu_vk_state) return;
  GPU_VK_LOCKED;
  gpu_vk_state->vsync = 0;
}

// Returns 0 both when vsync is off and when the layer is not running.
u32 GPU_Vsync(void) {
  if (!gpu_vk_state) return 0;
  GPU_VK_LOCKED;
  return gpu_vk_state->vsync;
}

// Closes a frame's waits: 300 us of present wait becomes the previous value and the running one
// restarts at 0. Call it once per frame, as a second call would replace the 300 with 0.
void GPU_FrameStatsAdvance(void) {
  gpu_frame_stats.prev_present_wait_us = gpu_frame_stats.present_wait_us;
  gpu_frame_stats.prev_fence_wait_us = gpu_frame_stats.fence_wait_us;
  gpu_frame_stats.present_wait_us = 0;
  gpu_frame_stats.fence_wait_us = 0;
  GPU_VK_LOCKED;
}
