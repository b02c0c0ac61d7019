// An update manifest as Update_ParseManifest reads it, then the version comparison and the name
// and path rules over what it carried.
#include "fuzz_driver.h"

#include "apps/orlet/update/format.h"
#include "tw_base/checksum.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  // The payload's CRC-32C is stamped on a copy when the checksum flag is set, so that mutated
  // records get past the check and reach the record walk.
  u8 *copy = (u8 *)malloc(bytes.size ? bytes.size : 1);
  memcpy(copy, bytes.str, bytes.size);
  if (bytes.size >= UPDATE_MANIFEST_HEADER_SIZE && (copy[8] & 1)) {
    u64 payload_size = 0;
    memcpy(&payload_size, copy + 16, 8);
    if (payload_size <= bytes.size - UPDATE_MANIFEST_HEADER_SIZE) {
      u32 crc = HashCrc32C(copy + UPDATE_MANIFEST_HEADER_SIZE, payload_size);
      memcpy(copy + 24, &crc, 4);
    }
  }
  UpdateManifest manifest;
  if (Update_ParseManifest(arena, Str8Make(copy, bytes.size), &manifest)) {
    Update_CompareBuilds(Str8Lit("stable"), Str8Lit("0.1.6"), manifest.track, manifest.version);
    Update_IsSafeName(manifest.product);
    for (u32 i = 0; i < manifest.package_count; i += 1) {
      Update_IsSafeName(manifest.packages[i].name);
      Update_IsSafeRelativePath(manifest.packages[i].source);
    }
  }
  free(copy);
}
