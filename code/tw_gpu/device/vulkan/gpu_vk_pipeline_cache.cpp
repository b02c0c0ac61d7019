// The pipeline cache kept in the user's cache folder between runs: the driver's cache data behind
// a header of our own naming the driver and the build, with a checksum over both. A file that
// does not match in every field is ignored and later rewritten; it is never handed to the
// driver on trust.
#include "tw_gpu/device/vulkan/gpu_vk.h"

#include <link.h>
#include <stddef.h>
#include <string.h>

#include "tw_base/checksum.h"
#include "tw_os/os_file.h"

// "OPLC" and the layout's version.
#define GPU_VK_PIPELINE_CACHE_MAGIC 0x434C504Fu
#define GPU_VK_PIPELINE_CACHE_VERSION 1u
// The driver's own header: length, version, vendor, device and the cache UUID.
#define GPU_VK_DRIVER_CACHE_HEADER_SIZE 32u

struct GPU_VK_PipelineCacheHeader {
  u32 magic;
  u32 version;
  u32 vendor_id;
  u32 device_id;
  u32 driver_version;
  u8 cache_uuid[VK_UUID_SIZE];
  u32 reserved;
  u64 build_hash;
  u64 data_size;
  u64 checksum;  // over the header up to here and the data
};
static_assert(sizeof(GPU_VK_PipelineCacheHeader) == 64, "the file's header is 64 bytes");

GPU_VK_PipelineCacheKey GPU_VK_PipelineCacheKeyMake(const VkPhysicalDeviceProperties *props, u64 build_hash) {
  GPU_VK_PipelineCacheKey key = {};
  key.vendor_id = props->vendorID;
  key.device_id = props->deviceID;
  key.driver_version = props->driverVersion;
  MemoryCopy(key.cache_uuid, props->pipelineCacheUUID, VK_UUID_SIZE);
  key.build_hash = build_hash;
  return key;
}

static u64 GPU_VK_PipelineCacheChecksum(const GPU_VK_PipelineCacheHeader *header, Str8 data) {
  u64 head = HashXXH3_64(header, offsetof(GPU_VK_PipelineCacheHeader, checksum), 0);
  return HashXXH3_64(data, head);
}

// The driver's header names the same vendor, device and cache UUID as the key.
static b32 GPU_VK_DriverHeaderMatches(Str8 data, const GPU_VK_PipelineCacheKey *key) {
  if (data.size < GPU_VK_DRIVER_CACHE_HEADER_SIZE) return 0;
  u32 fields[4];
  MemoryCopy(fields, data.str, sizeof(fields));
  if (fields[0] < GPU_VK_DRIVER_CACHE_HEADER_SIZE || fields[0] > data.size) return 0;
  if (fields[1] != VK_PIPELINE_CACHE_HEADER_VERSION_ONE) return 0;
  if (fields[2] != key->vendor_id || fields[3] != key->device_id) return 0;
  return memcmp(data.str + 16, key->cache_uuid, VK_UUID_SIZE) == 0;
}

Str8 GPU_VK_PipelineCacheFileFromData(Arena *arena, const GPU_VK_PipelineCacheKey *key, Str8 data) {
  GPU_VK_PipelineCacheHeader header = {};
  header.magic = GPU_VK_PIPELINE_CACHE_MAGIC;
  header.version = GPU_VK_PIPELINE_CACHE_VERSION;
  header.vendor_id = key->vendor_id;
  header.device_id = key->device_id;
  header.driver_version = key->driver_version;
  MemoryCopy(header.cache_uuid, key->cache_uuid, VK_UUID_SIZE);
  header.build_hash = key->build_hash;
  header.data_size = data.size;
  header.checksum = GPU_VK_PipelineCacheChecksum(&header, data);
  u8 *bytes = PushArrayNoZero(arena, u8, sizeof(header) + data.size);
  MemoryCopy(bytes, &header, sizeof(header));
  if (data.size) MemoryCopy(bytes + sizeof(header), data.str, data.size);
  return Str8Make(bytes, sizeof(header) + data.size);
}

Str8 GPU_VK_PipelineCacheDataFromFile(Str8 file, const GPU_VK_PipelineCacheKey *key) {
  GPU_VK_PipelineCacheHeader header;
  if (file.size < sizeof(header)) return Str8{};
  MemoryCopy(&header, file.str, sizeof(header));
  if (header.magic != GPU_VK_PIPELINE_CACHE_MAGIC || header.version != GPU_VK_PIPELINE_CACHE_VERSION || header.reserved != 0) {
    return Str8{};
  }
  if (header.vendor_id != key->vendor_id || header.device_id != key->device_id || header.driver_version != key->driver_version ||
      memcmp(header.cache_uuid, key->cache_uuid, VK_UUID_SIZE) != 0 || header.build_hash != key->build_hash) {
    return Str8{};
  }
  // Exactly the header and the data: a file cut short or grown is not this cache.
  if (header.data_size != file.size - sizeof(header)) return Str8{};
  Str8 data = Str8Skip(file, sizeof(header));
  if (header.checksum != GPU_VK_PipelineCacheChecksum(&header, data)) return Str8{};
  if (!GPU_VK_DriverHeaderMatches(data, key)) return Str8{};
  return data;
}

////////////////////////////////
// The build's identity and the file's place

static int GPU_VK_FindBuildId(struct dl_phdr_info *info, size_t, void *out) {
  Str8 *result = (Str8 *)out;
  // The first object listed is the program itself.
  for (u32 i = 0; i < info->dlpi_phnum; i += 1) {
    const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
    if (ph->p_type != PT_NOTE) continue;
    const u8 *at = (const u8 *)(info->dlpi_addr + ph->p_vaddr);
    const u8 *end = at + ph->p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      const ElfW(Nhdr) *note = (const ElfW(Nhdr) *)at;
      const u8 *name = at + sizeof(ElfW(Nhdr));
      const u8 *desc = name + AlignPow2((u64)note->n_namesz, 4);
      const u8 *next = desc + AlignPow2((u64)note->n_descsz, 4);
      if (next > end) break;
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
        *result = Str8Make((u8 *)desc, note->n_descsz);
        return 1;
      }
      at = next;
    }
  }
  return 1;
}

u64 GPU_VK_BuildHash(void) {
  static u64 cached;
  if (cached) return cached;
  Str8 build_id = {};
  dl_iterate_phdr(GPU_VK_FindBuildId, &build_id);
  u64 hash = HashXXH3_64(build_id, 0x6f726c6574ull);
  if (build_id.size == 0) {
    // Linked without a build id: the program file's size and times stand in for it.
    OS_FileStamp stamp = OS_FileStampFromPath(Str8Lit("/proc/self/exe"));
    hash = HashXXH3_64(&stamp, sizeof(stamp), hash);
  }
  cached = hash ? hash : 1;
  return cached;
}

static Str8 GPU_VK_PipelineCachePath(Arena *arena) {
  Str8 folder = OS_PrivateCacheFolder(arena, 1);
  if (folder.size == 0) return Str8{};
  return PushStr8F(arena, "%S/pipelines.vkcache", folder);
}

////////////////////////////////
// Load at start-up, save when the driver's data changed

void GPU_VK_PipelineCacheOpen(GPU_VK_State *s) {
  s->pipeline_cache_key = GPU_VK_PipelineCacheKeyMake(&s->properties, GPU_VK_BuildHash());
  TempArena scratch = ScratchBegin(&s->arena, 1);
  Str8 path = GPU_VK_PipelineCachePath(scratch.arena);
  Str8 data = {};
  if (path.size) {
    // The cache is a few megabytes at most; anything far larger is not ours.
    FileProperties props = OS_FilePropertiesFromPath(path);
    if (props.size > 0 && props.size <= GPU_VK_PIPELINE_CACHE_CAP) {
      data = GPU_VK_PipelineCacheDataFromFile(OS_DataFromFilePathRange(scratch.arena, path, Rng1U64{0, props.size}),
                                              &s->pipeline_cache_key);
    }
  }
  VkPipelineCacheCreateInfo info = GPU_VK_Struct<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
  info.initialDataSize = data.size;
  info.pInitialData = data.size ? data.str : 0;
  VkResult result = vkCreatePipelineCache(s->device, &info, 0, &s->pipeline_cache);
  if (result != VK_SUCCESS && data.size) {
    // The driver refused data that passed our checks: start empty and write it anew.
    data = Str8{};
    info.initialDataSize = 0;
    info.pInitialData = 0;
    result = vkCreatePipelineCache(s->device, &info, 0, &s->pipeline_cache);
  }
  if (result != VK_SUCCESS) s->pipeline_cache = VK_NULL_HANDLE;
  s->pipeline_cache_from_file = data.size > 0;
  s->pipeline_cache_loaded = data.size > 0;
  s->pipeline_cache_saved_size = data.size;
  ScratchEnd(scratch);
}

b32 GPU_VK_PipelineCacheSave(GPU_VK_State *s, b32 only_when_changed) {
  if (!s->pipeline_cache) return 0;
  size_t size = 0;
  if (vkGetPipelineCacheData(s->device, s->pipeline_cache, &size, 0) != VK_SUCCESS || size == 0 || size > GPU_VK_PIPELINE_CACHE_CAP) {
    return 0;
  }
  if (only_when_changed && s->pipeline_cache_loaded && size == s->pipeline_cache_saved_size) return 0;
  TempArena scratch = ScratchBegin(&s->arena, 1);
  u8 *bytes = PushArrayNoZero(scratch.arena, u8, size);
  b32 written = 0;
  if (vkGetPipelineCacheData(s->device, s->pipeline_cache, &size, bytes) == VK_SUCCESS) {
    Str8 path = GPU_VK_PipelineCachePath(scratch.arena);
    Str8 file = GPU_VK_PipelineCacheFileFromData(scratch.arena, &s->pipeline_cache_key, Str8Make(bytes, size));
    // Written beside the target and renamed over it: a reader never sees half a file.
    written = path.size && OS_WriteDataToFilePath(path, file);
    if (written) {
      s->pipeline_cache_loaded = 1;
      s->pipeline_cache_saved_size = size;
    }
  }
  ScratchEnd(scratch);
  return written;
}

void GPU_VK_PipelineCacheClose(GPU_VK_State *s) {
  if (!s->pipeline_cache) return;
  GPU_VK_PipelineCacheSave(s, 1);
  vkDestroyPipelineCache(s->device, s->pipeline_cache, 0);
  s->pipeline_cache = VK_NULL_HANDLE;
}
