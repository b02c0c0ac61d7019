// The GPU's driver record as a start reads it back from the user's cache folder, and a driver
// manifest's library path as the record's writer reads it.
#include "fuzz_driver.h"

#include <stddef.h>
#include <string.h>

#include "tw_base/checksum.h"
#include "tw_gpu/device/vulkan/gpu_vk.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  // The checksum stamped on a copy of the record's size: a mutated file would almost never
  // carry a matching one, and the checks behind it would go unexplored.
  u8 *copy = PushArrayNoZero(arena, u8, bytes.size ? bytes.size : 1);
  if (bytes.size) memcpy(copy, bytes.str, bytes.size);
  if (bytes.size == sizeof(GPU_VK_DriverRecord)) {
    u64 checksum = HashXXH3_64(copy, offsetof(GPU_VK_DriverRecord, checksum), 0x647276ull);
    memcpy(copy + offsetof(GPU_VK_DriverRecord, checksum), &checksum, 8);
  }
  GPU_VK_DriverRecord record;
  if (GPU_VK_DriverRecordFromFile(Str8Make(copy, bytes.size), &record)) {
    Assert(GPU_VK_DriverManifestNameIsPlain(Str8C(record.manifest)));
    Str8 again = GPU_VK_DriverRecordToFile(arena, &record);
    Assert(again.size == bytes.size && memcmp(again.str, copy, again.size) == 0);
  }
  Str8 library = GPU_VK_ManifestLibraryPath(arena, bytes);
  Assert(library.size <= bytes.size);
  if (library.size) Assert(library.str[library.size] == 0);
}
