// Desktop integration: the usage time shared by every instance through a locked file, the
// desktop entry and the associations in mimeapps.list, and the memory report.
#pragma once

#include "apps/orlet/app_state.h"
#include "apps/orlet/desktop/entry_text.h"
#include "tw_base/arena.h"

////////////////////////////////
// Usage statistics (app_desktop_usage.cpp)

// Replaces the file atomically; 0 when it could not be written.
b32 App_UsageWrite(Str8 path, UsageStats *stats);
// Merges the pending time into the usage file beside the preferences under its lock, on the
// calling thread; final (at exit) folds this session's line into the total.
void App_UsageFlush(b32 final);
// The frame's share: assigns the session id, adds the frame's raw time (at most 7200 s) and
// every 15 s starts a merge beside the frame, whose outcome a later frame takes.
void App_UsageFrame(AppState *state, f32 raw_frame_seconds);
// Waits for a merge the frame started and takes its outcome.
void App_UsageWait(AppState *state);

////////////////////////////////
// Desktop entry and associations (app_desktop.cpp)

// Bits of what a registration wrote.
enum : u32 {
  App_DesktopWrote_Entry = 1,
  App_DesktopWrote_MimeApps = 2,
  App_DesktopRefused = 4,  // the executable's path cannot be named in a desktop entry
};

// The product's media types, each once, in the order of its registered extensions.
Str8List App_ProductMimeTypes(Arena *arena);
// The desktop entry for the executable; empty for a path holding control bytes.
Str8 App_DesktopEntryText(Arena *arena, Str8 exe_path);
// Writes orlet.desktop under <data_home>/applications and the associations into
// <config_home>/mimeapps.list, each only when its content differs; runs update-desktop-database
// on the applications folder when the entry was written. Returns the App_Desktop* bits.
u32 App_RegisterDesktopEntry(Str8 exe_path, Str8 data_home, Str8 config_home);
// The ordinary start's registration, for the running executable and the user's folders.
void App_RegisterFileAssociations(void);
// The same on a thread of its own, so that the window's frames start at once: its files and the
// desktop database tool run beside them. The end waits for it at most a moment; a registration
// still running then goes on detached and ends with the process.
void App_RegisterFileAssociationsBegin(void);
void App_RegisterFileAssociationsEnd(void);
enum AppDefaultAppsResult : u32 {
  AppDefaultApps_Written = 0,     // mimeapps.list holds the defaults
  AppDefaultApps_NoEntry = 1,     // orlet.desktop is missing; nothing was written
  AppDefaultApps_NotWritten = 2,  // mimeapps.list could not be written
};
// Merges the product's image types into <config_home>/mimeapps.list under [Default
// Applications], only when <data_home>/applications/orlet.desktop exists: defaults naming a
// missing entry open nothing. Returns an AppDefaultAppsResult.
u32 App_WriteDefaultApps(Str8 data_home, Str8 config_home);
// The "Default apps…" click: starts the write for the user's folders beside the frame.
void App_DefaultAppsApply(void);
// Starts the write for these folders on a thread of its own, which wakes the loop when it ends;
// 0 while an earlier one has not been taken.
b32 App_DefaultAppsBegin(Str8 data_home, Str8 config_home);
// The frame's share: takes a finished write and says in the status message what it did.
void App_DefaultAppsPoll(void);
// The end of the program: waits for a write still running (its lock wait is bounded).
void App_DefaultAppsEnd(void);
// How often a writer of mimeapps.list found its lock held and waited (for tests).
u32 App_MimeAppsLockRefusals(void);

////////////////////////////////
// Memory report (app_desktop_memory.cpp)

#define APP_MEMORY_GRIND_FIRST 45
#define APP_MEMORY_GRIND_EVERY 45
#define APP_MEMORY_GRIND_COUNT 6
#define APP_MEMORY_ONCE_FRAME 90
#define APP_MEMORY_SITE_LINES_MAX 16
#define APP_MEMORY_SITE_MIN_BYTES 65536

// What one snapshot reports.
struct AppMemoryFacts {
  u64 private_bytes;
  u64 working_bytes;
  u64 arena_committed;
  u64 arena_blocks;
  b32 has_image;
  b32 pixel_arena;
  i32 width;
  i32 height;
  u64 source_bytes;
  u64 frame;
  ArenaSiteStat *sites;
  u64 site_count;
  b32 gpu_up;
  u64 ring_slot_size;
  u64 ring_high_water;
  u64 staging_size;
  u64 staging_used;
  b32 capture;
  b32 uploads_in_flight;
};

// Private_Clean + Private_Dirty of /proc/self/smaps_rollup; 0 when it cannot be read.
u64 App_ProcessPrivateBytes(void);
// Gathers the facts now; the site table is pushed on the arena.
AppMemoryFacts App_MemoryFactsGather(Arena *arena, AppState *state);
// The report's lines.
Str8 App_MemoryReportText(Arena *arena, AppMemoryFacts *facts);
// Takes one snapshot: logs it at INFO; in the memory-grind mode also replaces the report file
// and appends to the grind log under the data root.
void App_WriteMemoryReport(void);
// <data root of orletapp>/.devtools/tmp, and the two files in it.
Str8 App_MemoryReportFolder(Arena *arena);
Str8 App_MemoryReportPath(Arena *arena);
Str8 App_MemoryGrindLogPath(Arena *arena);
// Start-up: makes the grind folder in the memory-grind mode, else takes the start-up snapshot.
void App_MemoryReportStartup(AppState *state);
// The schedule, right after the frame counter moved.
void App_MemoryReportFrame(AppState *state);
// The memory-grind run still has snapshots to take: it keeps the frames coming.
b32 App_MemoryGrinding(AppState *state);
