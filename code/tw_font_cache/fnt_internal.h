// The font cache's state record, shared by the registry and the run cache.
#pragma once

#include "tw_font_cache/font_cache.h"

#define FNT_FONT_SLOT_COUNT 64
#define FNT_NODE_SLOT_COUNT 1024
#define FNT_RUN_SLOT_COUNT 1024
#define FNT_HASH_SEED 5381

struct FNT_FontEntry {
  FNT_FontEntry *next;
  FNT_Key key;
  FNT_FaceHandle face;  // zero when the face did not open
  FNT_FaceMetricsRec metrics;
  Str8 name;
};

struct FNT_FontSlot {
  FNT_FontEntry *first;
  FNT_FontEntry *last;
};

struct FNT_RunEntry {
  FNT_RunEntry *next;
  Str8 text;  // zero-terminated copy in the cache arena
  f32 tab_width;
  u64 generation;
  FNT_Run run;
};

struct FNT_RunSlot {
  FNT_RunEntry *first;
  FNT_RunEntry *last;
};

// One per font key, rounded size and effective flags.
struct FNT_RunSizeNode {
  FNT_RunSizeNode *next;
  FNT_RunSizeNode *prev;
  u64 hash;
  f32 ascent;
  f32 descent;
  u64 run_slot_count;
  FNT_RunSlot *run_slots;
};

struct FNT_NodeSlot {
  FNT_RunSizeNode *first;
  FNT_RunSizeNode *last;
};

struct FNT_State {
  Arena *permanent_arena;
  Arena *cache_arena;
  Arena *frame_arena;
  u64 frame_index;
  u64 font_slot_count;
  FNT_FontSlot *font_slots;
  u64 node_slot_count;
  FNT_NodeSlot *node_slots;
  u64 cache_generation;
  b32 stats_enabled;
  FNT_Stats stats;
  b32 initialised;
};

extern FNT_State *fnt_state;

FNT_FontEntry *FNT_FontEntryFromKey(FNT_Key key);
