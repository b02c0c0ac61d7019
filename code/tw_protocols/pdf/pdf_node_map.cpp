// Open addressing with linear probing over a power-of-two table kept at most half full.
#include "tw_protocols/pdf/pdf_node_map.h"

static u64 PDF_NodeMapSlot(const void *key, u64 capacity) {
  return ((u64)(uintptr_t)key * 0x9E3779B97F4A7C15ull >> 17) & (capacity - 1);
}

void *PDF_NodeMapGet(const PdfNodeMap *map, const void *key) {
  if (!map || !map->capacity || !key) return 0;
  for (u64 i = PDF_NodeMapSlot(key, map->capacity);; i = (i + 1) & (map->capacity - 1)) {
    if (map->keys[i] == key) return map->values[i];
    if (!map->keys[i]) return 0;
  }
}

// 1 when the key was not there before.
static b32 PDF_NodeMapInsert(const void **keys, void **values, u64 capacity, const void *key, void *value) {
  u64 i = PDF_NodeMapSlot(key, capacity);
  while (keys[i] && keys[i] != key) i = (i + 1) & (capacity - 1);
  b32 added = keys[i] == 0;
  keys[i] = key;
  values[i] = value;
  return added;
}

void PDF_NodeMapPut(PdfNodeMap *map, const void *key, void *value) {
  Assert(map && map->arena && key);
  if (2 * (map->count + 1) > map->capacity) {
    // The old table stays on the arena; the tables together are under twice the last one.
    u64 grown = map->capacity ? map->capacity * 2 : 64;
    const void **keys = PushArray(map->arena, const void *, grown);
    void **values = PushArray(map->arena, void *, grown);
    for (u64 i = 0; i < map->capacity; i += 1) {
      if (map->keys[i]) PDF_NodeMapInsert(keys, values, grown, map->keys[i], map->values[i]);
    }
    map->keys = keys;
    map->values = values;
    map->capacity = grown;
  }
  if (PDF_NodeMapInsert(map->keys, map->values, map->capacity, key, value)) map->count += 1;
}
