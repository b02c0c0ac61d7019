// The GPU's pipeline cache file as a start reads it back from the user's cache folder.
#include "fuzz_driver.h"

#include <string.h>

#include "tw_base/checksum.h"
#include "tw_gpu/device/vulkan/gpu_vk.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  // The key the seeds are made for, and the checksum stamped on a copy: a mutated file would
  // almost never carry a matching one, and the checks behind it would go unexplored.
  GPU_VK_PipelineCacheKey key = {};
  key.vendor_id = 0x10005;
  key.driver_version = 1;
  key.build_hash = 7;
  u8 *copy = PushArrayNoZero(arena, u8, bytes.size ? bytes.size : 1);
  if (bytes.size) memcpy(copy, bytes.str, bytes.size);
  if (bytes.size >= 64) {
    u64 checksum = HashXXH3_64(copy + 64, bytes.size - 64, HashXXH3_64(copy, 56, 0));
    memcpy(copy + 56, &checksum, 8);
  }
  Str8 data = GPU_VK_PipelineCacheDataFromFile(Str8Make(copy, bytes.size), &key);
  if (data.size) {
    Assert(data.size == bytes.size - 64 && data.size >= 32);
    Str8 again = GPU_VK_PipelineCacheFileFromData(arena, &key, data);
    Assert(again.size == bytes.size && memcmp(again.str, copy, again.size) == 0);
  }
}
