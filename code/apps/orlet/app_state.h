// The application's core state record, which points at each area's own record. It includes
// nothing of the application.
#pragma once

#include "tw_base/cfg.h"
#include "tw_base/cmdline.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_gpu/gpu_pass.h"
#include "tw_os/os_file.h"
#include "tw_os/os_window.h"
#include "tw_protocols/raster/aseprite.h"
#include "tw_protocols/raster/raster_image.h"
#include "tw_base/access.h"
#include "tw_color/palette_extract.h"
#include "tw_ui/theme/theme.h"
#include "tw_ui/ui_measure.h"
#include "tw_ui/widgets/ui_widgets.h"

struct Workspace;
struct AppDocumentState;
struct AppArchiveState;
struct AppViewState;
struct AppPaletteState;
struct AppWindowState;
struct AppWorkspaceState;
struct AppPrefsState;
struct AppUpdateState;
struct AppDesktopState;

// The build setting ORLET_VERSION, the one version number of the program.
#define APP_VERSION_TEXT ORLET_VERSION_STRING
#define APP_TRACK_TEXT "stable\n"
#define APP_RECENT_MAX 8
#define APP_PALETTE_MAX 64
// Pixel memories let go while the palette's worker still reads them, held until it has read them.
#define APP_PALETTE_HELD_MAX 8

// What a file dialog begun beside the frame was for: the tag its answer comes back with.
enum AppFileDialog : u32 {
  AppFileDialog_OpenImage = 1,
  AppFileDialog_ExportWorkspace = 2,
  AppFileDialog_ImportWorkspace = 3,
  AppFileDialog_ExportRules = 4,
  AppFileDialog_ImportRules = 5,
};

// Mirror fields of the preferences, read by the rest of the application every frame.
struct AppPrefsMirror {
  b32 workspace_pinned;
  b32 workspace_pin_on_switch;
  b32 workspace_lock_size;
  f32 font_zoom;
  b32 experimental;
  b32 check_regularly;
  b32 button_tooltips;
  b32 status_bar;
  b32 status_meters;
  b32 status_messages;
  b32 status_workspace;
  b32 status_pin;
  b32 status_lock;
  b32 title_quake;
  f32 title_quake_zone;
};

struct AppState {
  // Memory and frame bookkeeping.
  Arena *arena;  // owns the record and everything that lives as long as the application
  Arena *open_arena;
  Arena *frame_arenas[2];
  Arena *live_resize_arena;
  u64 frame_counter;  // low 32 bits are the frame index image views are stamped with
  struct UI_State *ui;
  b32 quit;
  // A click an open file dialog kept from the window, in this frame (services/refused_press).
  b32 refused_press;
  b32 refused_press_left;
  Vec2F32 refused_press_position;

  // Each area's own record, made zeroed by App_StateAttachAreas.
  AppDocumentState *document;     // apps/orlet/document/document_state.h
  AppArchiveState *archives;      // apps/orlet/document/archive_state.h
  AppViewState *view;             // apps/orlet/views/view_state.h
  AppPaletteState *palette;       // apps/orlet/palette/palette_state.h
  AppWindowState *chrome;         // apps/orlet/chrome/window_state.h
  AppWorkspaceState *workspaces;  // apps/orlet/workspace/workspace_state.h
  AppPrefsState *preferences;     // apps/orlet/prefs/prefs_state.h
  AppUpdateState *update;         // apps/orlet/update/update_state.h
  AppDesktopState *desktop;       // apps/orlet/desktop/desktop_state.h
};

extern AppState *app_state;

// Gives the record a zeroed record of each area, pushed on the arena, and the document its hooks
// into the areas above it.
void App_StateAttachAreas(AppState *state, Arena *arena);
