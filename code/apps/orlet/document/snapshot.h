// The session snapshot: what the user sees (image, view, window geometry) kept across a reload
// of the program's code as the host's session blob, and across a restart as a file under the
// application's data root.
#pragma once

#include "apps/orlet/app_state.h"
#include "tw_ui/widgets/ui_image_view_state.h"

#define SESSION_SNAPSHOT_SIZE 7464
#define SESSION_SNAPSHOT_MAGIC 0x4F415331u  // the file reads "1SAO"
#define SESSION_SNAPSHOT_VERSION 1
#define SESSION_SNAPSHOT_PATH_MAX 2048

// File and blob layout, little-endian, no padding beyond `zero`.
struct SessionSnapshot {
  u32 magic;
  u32 version;
  ImageViewState view;
  i32 image_width;
  i32 image_height;
  u32 channels;
  u32 zero;
  u64 file_size;
  u32 has_image;
  f32 window_size[2];
  f32 window_position[2];  // -1, -1: the system places the window
  f32 base_font_size;
  u64 image_path_size;
  u64 start_folder_size;
  u8 image_path[SESSION_SNAPSHOT_PATH_MAX];  // zero-filled after its size
  u8 start_folder[SESSION_SNAPSHOT_PATH_MAX];
};

// What a reload's restore leaves for start-up once the window is open.
struct SessionRestore {
  b32 pending_reopen;
  ImageViewState view;  // the snapshot's view state, put back after the reopen
};
extern SessionRestore app_session_restore;

// "<data root of orletapp>/hot_reload/oa_snapshot.bin".
Str8 App_SessionSnapshotPath(Arena *arena);
// Fills the record from the state and the current view.
void App_SessionSnapshotFromState(AppState *state, SessionSnapshot *out);
// Shutdown before a reload: the record becomes the host's session blob and the file.
void App_WriteSessionSnapshot(AppState *state);
// The host blob (reload only), else the file. 1 when a snapshot was applied.
b32 App_RestoreSessionSnapshot(Arena *arena, AppState *state, b32 hot_reload);
// Applies a record: view state, image facts, window geometry and the start folder; the image
// path only on a reload of a state that had an image. 0 for a short or foreign record.
b32 App_DecodeSessionSnapshot(Arena *arena, AppState *state, Str8 record, b32 hot_reload);
