// The hot-reload session blob, held in an arena of its own that lives for the process.
#include "tw_base/hot_reload.h"

#define HOT_RELOAD_BLOB_VERSION 1

static Arena *hot_reload_arena;
static HotReloadHostRecord hot_reload_host_record;

TW_EXPORT void OS_HotReload_HostSessionBlobCommit(u64 value, u64 key, Str8 *payload) {
  if (hot_reload_arena == 0) hot_reload_arena = ArenaAllocDefault();
  ArenaClear(hot_reload_arena);
  u64 payload_size = payload ? payload->size : 0;
  u64 blob_size = HOT_RELOAD_BLOB_HEADER_SIZE + payload_size;
  u8 *blob = (u8 *)ArenaPush(hot_reload_arena, blob_size, 8, 1);
  u32 version = HOT_RELOAD_BLOB_VERSION;
  memcpy(blob, "1SRH", 4);
  memcpy(blob + 4, &version, 4);
  memcpy(blob + 8, &key, 8);
  memcpy(blob + 16, &value, 8);
  memcpy(blob + 24, &payload_size, 8);
  if (payload && payload->str && payload_size != 0) {
    MemoryCopy(blob + HOT_RELOAD_BLOB_HEADER_SIZE, payload->str, payload_size);
  }
  hot_reload_host_record = HotReloadHostRecord{value, blob, blob_size};
}

TW_EXPORT b32 OS_HotReload_HostSessionBlobDecode(Arena *arena, u64 key, u64 *out_value, Str8 *out_payload) {
  if (out_value) *out_value = 0;
  if (out_payload) *out_payload = Str8Zero();
  const u8 *blob = (const u8 *)hot_reload_host_record.blob;
  u64 blob_size = hot_reload_host_record.blob_size;
  if (blob == 0 || blob_size < HOT_RELOAD_BLOB_HEADER_SIZE) return 0;
  u32 version = 0;
  u64 blob_key = 0;
  u64 value = 0;
  u64 payload_size = 0;
  memcpy(&version, blob + 4, 4);
  memcpy(&blob_key, blob + 8, 8);
  memcpy(&value, blob + 16, 8);
  memcpy(&payload_size, blob + 24, 8);
  if (memcmp(blob, "1SRH", 4) != 0 || version != HOT_RELOAD_BLOB_VERSION || blob_key != key) return 0;
  if (payload_size > blob_size - HOT_RELOAD_BLOB_HEADER_SIZE) return 0;
  if (out_value) *out_value = value;
  if (out_payload && payload_size != 0) {
    u8 *copy = (u8 *)ArenaPush(arena, payload_size, 1, 1);
    MemoryCopy(copy, blob + HOT_RELOAD_BLOB_HEADER_SIZE, payload_size);
    *out_payload = Str8{copy, payload_size};
  }
  return 1;
}

TW_EXPORT HotReloadHostRecord *OS_HotReload_HostSessionBlobPtr(void) { return &hot_reload_host_record; }

TW_EXPORT u64 OS_HotReload_HostSessionBlobReset(void) {
  if (hot_reload_arena) ArenaClear(hot_reload_arena);
  hot_reload_host_record = HotReloadHostRecord{};
  return 0;
}
