// A map from an address (an object node, a stream) to a record, on an arena: the page's and the
// document's caches look their entries up here instead of walking a list per use.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/base_core.h"

struct PdfNodeMap {
  Arena *arena;
  const void **keys;
  void **values;
  u64 capacity;  // a power of two, or 0 before the first insert
  u64 count;
};

// The value stored for key, or null.
void *PDF_NodeMapGet(const PdfNodeMap *map, const void *key);
// Stores value for key (replacing an earlier one); the table grows on map->arena, which must be
// set and live as long as the map.
void PDF_NodeMapPut(PdfNodeMap *map, const void *key, void *value);
