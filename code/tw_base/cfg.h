// The key/value store of persistent settings: a set layer (read from a file or set by the
// program, the only layer saved) over a default layer, the CFG1 file form with a hand-written
// text fallback, the recent-files list and the window placement keys.
#pragma once

#include "tw_base/str8.h"

#define CFG1_MAGIC 0x43464731u  // "1GFC" in file order
#define CFG1_VERSION 1
#define CFG1_HEADER_SIZE 32
#define CFG_RECENT_MAX 256

enum CfgType : u32 {
  CfgType_B32 = 1,
  CfgType_S64 = 2,
  CfgType_F64 = 3,
  CfgType_Str8 = 4,
};

enum CfgLayer : u32 {
  CfgLayer_Set = 0,
  CfgLayer_Default = 1,
};

// Only the value of the node's type is meaningful. Keys and strings are zero-terminated
// copies on the store's arena. A string set again is written over the old one when it fits its
// buffer, so a Str8 taken from a node holds only until that key is set again.
struct CfgNode {
  CfgNode *next;
  CfgNode *prev;
  Str8 key;
  u32 type;
  u32 layer;
  b32 bool_value;
  i64 int_value;
  f64 float_value;
  Str8 string_value;
  u64 string_capacity;  // bytes of the string's buffer, its terminating zero included
};

// The caller makes it with its own arena ({arena}); nodes are never freed one by one. Not
// locked: it belongs to the thread that made it.
struct Cfg {
  Arena *arena;
  CfgNode *first;
  CfgNode *last;
  u64 count;
};

struct WindowPlacement {
  f32 width;
  f32 height;
  f32 x;
  f32 y;
  b32 has_size;
  b32 has_position;
};

// The set-layer node of the key, else the default-layer node, else null. Case matters.
CfgNode *Cfg_NodeFromKey(Cfg *cfg, Str8 key);
// The value when the node that Cfg_NodeFromKey finds has the type; else the fallback (a
// set-layer node of another type hides the default).
b32 Cfg_GetB32(Cfg *cfg, Str8 key, b32 fallback);
f64 Cfg_GetF64(Cfg *cfg, Str8 key, f64 fallback);

// Update the key's node of the layer in place (taking the setter's type) or append one.
void Cfg_SetB32(Cfg *cfg, Str8 key, b32 value);
void Cfg_SetS64(Cfg *cfg, Str8 key, i64 value);
void Cfg_SetF64(Cfg *cfg, Str8 key, f64 value);
void Cfg_SetStr8(Cfg *cfg, Str8 key, Str8 value);
void Cfg_SetDefaultB32(Cfg *cfg, Str8 key, b32 value);
void Cfg_SetDefaultF64(Cfg *cfg, Str8 key, f64 value);
void Cfg_SetDefaultStr8(Cfg *cfg, Str8 key, Str8 value);

// Appends a zeroed node with a copy of the key.
CfgNode *Cfg_PushNode(Cfg *cfg, Str8 key, u32 type, u32 layer);
// Classifies the text as boolean, integer, float or string and sets it; false for an empty key.
b32 Cfg_SetFromText(Cfg *cfg, Str8 key, Str8 text);

// Reads the file: CFG1 when it begins with the CFG1 magic, else text lines "key value".
// A CFG1 file is applied only when it parses whole; a damaged one changes nothing.
b32 Cfg_Parse(Cfg *cfg, Str8 path);
// Parses into a scratch store and applies the entries only when the whole file is valid.
b32 Cfg_ParseBinary(Cfg *cfg, Str8 bytes);
// The text form; true when at least one line set a value.
b32 Cfg_ParseText(Cfg *cfg, Str8 bytes);
// Header and entries of the set layer as one block; empty when an entry cannot be written.
Str8 Cfg_Serialize(Arena *arena, Cfg *cfg);
b32 Cfg_WriteEntry(u8 *buffer, u64 capacity, u64 *pos, CfgNode *node);
// Writes the file through a temporary file renamed over it; true when the whole file was written.
b32 Cfg_Save(Cfg *cfg, Str8 path);

// Set-layer strings recent.0, recent.1, ... up to the first missing, non-string or empty one.
Str8List Cfg_RecentList(Arena *arena, Cfg *cfg);
// Puts the path first, keeps the other entries in order, at most max_count in all. The entries
// keep their nodes and buffers: pushing paths no longer than earlier ones takes no memory.
void Cfg_RecentPush(Cfg *cfg, Str8 path, u64 max_count);

WindowPlacement Cfg_WindowPlacement(Cfg *cfg, WindowPlacement given);
void Cfg_SetWindowPlacement(Cfg *cfg, WindowPlacement placement);
void Cfg_SetPaletteName(Cfg *cfg, Str8 name);
