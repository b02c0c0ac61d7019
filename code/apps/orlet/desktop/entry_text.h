// The text formats of desktop integration, on the base runtime alone: the USAGE1 usage file,
// mimeapps.list and the Exec value of a desktop entry. Each reads outside input.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"

#define APP_DESKTOP_ID "orlet.desktop"

#define APP_USAGE_SESSIONS_MAX 64
#define APP_USAGE_FLUSH_GAP_US 15000000ull
#define APP_USAGE_STALE_US 90000000ull
#define APP_USAGE_FRAME_MAX_US 7200000000ull

struct UsageSession {
  u64 session_id;
  u64 accumulated_us;
  u64 last_seen_us;  // wall clock, microseconds since 1970
};

struct UsageStats {
  u64 total_us;
  UsageSession sessions[APP_USAGE_SESSIONS_MAX];
  u32 session_count;
  b32 foreign_version;  // a usage file of another format version: not to be rewritten
};

// Reads a usage file's text; a missing or malformed file gives an empty record. A line whose
// numbers hold anything but decimal digits is dropped.
UsageStats App_UsageParse(Str8 text);
// The file's text for the record.
Str8 App_UsageText(Arena *arena, UsageStats *stats);

// Control bytes or broken UTF-8 cannot be carried by a desktop entry's value.
b32 App_DesktopValueAllowed(Str8 s);
// The program's path as the first word of Exec, escaped as the format demands.
Str8 App_DesktopExecProgram(Arena *arena, Str8 exe_path);

// mimeapps.list text with "orlet.desktop" listed for each type under the section (e.g.
// "Added Associations"): the section's other keys, other sections, comments and blank lines
// stay byte for byte; a type's existing list keeps its other entries. For the default section
// orlet.desktop goes first, elsewhere it is appended.
Str8 App_MimeAppsMerge(Arena *arena, Str8 old_text, Str8 section, Str8List *types);
