// The hot-reload session blob: one self-describing record ("1SRH") that the program commits
// before its code is unloaded and the reloaded code decodes again. The four functions are
// exported from the executable by name for the hot-reload host.
#pragma once

#include "tw_base/str8.h"

#define HOT_RELOAD_BLOB_HEADER_SIZE 32

// The process-wide record the host reads; all zero while no blob exists.
struct HotReloadHostRecord {
  u64 value;  // of the last commit
  void *blob;
  u64 blob_size;  // header plus payload
};

// Replaces the blob with {"1SRH", version 1, key, value, payload size, payload}.
TW_EXPORT void OS_HotReload_HostSessionBlobCommit(u64 value, u64 key, Str8 *payload);
// Checks the blob against the key and copies its payload onto the arena. The given outputs are
// cleared first and stay cleared when the blob is missing, malformed or has another key.
TW_EXPORT b32 OS_HotReload_HostSessionBlobDecode(Arena *arena, u64 key, u64 *out_value, Str8 *out_payload);
TW_EXPORT HotReloadHostRecord *OS_HotReload_HostSessionBlobPtr(void);
// Empties the blob; returns 0.
TW_EXPORT u64 OS_HotReload_HostSessionBlobReset(void);
