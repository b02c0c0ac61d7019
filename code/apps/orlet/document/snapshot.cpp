// The session snapshot's writer, its restore and its decoder.
#include "apps/orlet/document/snapshot.h"

#include <stddef.h>

#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "tw_base/checksum.h"
#include "tw_base/data_root.h"
#include "tw_base/fmt.h"
#include "tw_base/hot_reload.h"
#include "tw_os/os_file.h"
#include "tw_ui/widgets/ui_image_view_state.h"

// Carries the session across a restart or a hot reload as one fixed-size binary record. Writing
// fills the record from the document, the window state and the current view, hands it to the
// hot-reload host and then writes the same bytes to a file under the data root. Restoring after a
// hot reload tries the host's copy first and falls back to the file; an ordinary start reads the
// file alone. Both sources go through one decoder, which checks the record before it changes the
// state and leaves a request in app_session_restore when an image has to be reopened.
static_assert(sizeof(ImageViewState) == 3296, "the snapshot copies the view state byte for byte");
static_assert(sizeof(SessionSnapshot) == SESSION_SNAPSHOT_SIZE, "snapshot record size");
// Records are read back as raw bytes, so a moved field would be misread without any error. The
// offsets pin the gaps too: image_path has 5416 - 3368 = 2048 bytes.
static_assert(offsetof(SessionSnapshot, image_width) == 3304, "snapshot layout");
static_assert(offsetof(SessionSnapshot, file_size) == 3320, "snapshot layout");
static_assert(offsetof(SessionSnapshot, image_path_size) == 3352, "snapshot layout");
static_assert(offsetof(SessionSnapshot, image_path) == 3368, "snapshot layout");
static_assert(offsetof(SessionSnapshot, start_folder) == 5416, "snapshot layout");

// Its view belongs to a reopen and is not cleared with pending_reopen, so it counts only while
// that flag is 1.
SessionRestore app_session_restore;

// Null when no hook is set or the hook has no view; the writer then leaves the view zeroed and the
// decoder skips it.
static ImageViewState *App_SessionView(AppState *state) {
  return state->document->hooks.current_view ? state->document->hooks.current_view() : 0;
}

// Commit and decode must derive the same key, or the blob written before a reload is not found
// after it.
static u64 App_SessionBlobKey(void) { return HashXXH3_64(Str8Lit("orletapp"), 5381); }

Str8 App_SessionSnapshotPath(Arena *arena) {
  return PushStr8F(arena, "%S/hot_reload/oa_snapshot.bin", DataRootPath(arena, Str8Lit("orletapp")));
}

void App_SessionSnapshotFromState(AppState *state, SessionSnapshot *out) {
  // Zeroing first also clears padding and the unused path tails, which are written out with the
  // rest.
  MemoryZeroStruct(out);
  out->magic = SESSION_SNAPSHOT_MAGIC;
  out->version = SESSION_SNAPSHOT_VERSION;
  ImageViewState *view = App_SessionView(state);
  if (view) MemoryCopy(&out->view, view, sizeof(out->view));
  out->image_width = state->document->image_width;
  out->image_height = state->document->image_height;
  out->channels = state->document->channels;
  out->file_size = state->document->file_size;
  out->has_image = state->document->has_image;
  out->window_size[0] = state->chrome->window_size[0];
  out->window_size[1] = state->chrome->window_size[1];
  out->window_position[0] = state->chrome->window_position[0];
  out->window_position[1] = state->chrome->window_position[1];
  out->base_font_size = state->chrome->base_font_size;
  // Paths longer than the cap are cut, which keeps the copies below inside their arrays; the
  // stored size marks where each path ends.
  out->image_path_size = Min(state->document->image_path.size, (u64)SESSION_SNAPSHOT_PATH_MAX);
  out->start_folder_size = Min(state->document->start_folder.size, (u64)SESSION_SNAPSHOT_PATH_MAX);
  MemoryCopy(out->image_path, state->document->image_path.str, out->image_path_size);
  MemoryCopy(out->start_folder, state->document->start_folder.str, out->start_folder_size);
}

void App_WriteSessionSnapshot(AppState *state) {
  if (!state) return;
  TempArena scratch = ScratchBegin(0, 0);
  SessionSnapshot *record = PushStruct(scratch.arena, SessionSnapshot);
  App_SessionSnapshotFromState(state, record);
  Str8 bytes = Str8{(u8 *)record, sizeof(*record)};
  OS_HotReload_HostSessionBlobCommit(0, App_SessionBlobKey(), &bytes);
  Str8 path = App_SessionSnapshotPath(scratch.arena);
  // The data root exists once the preferences were loaded; the folder is one level below it.
  u64 after_slash = Str8FindNeedleReverse(path, 0, Str8Lit("/"), 0);
  // after_slash is one past the last slash: for "/d/hot_reload/oa_snapshot.bin" it is 14, and the
  // first 13 bytes are "/d/hot_reload".
  if (after_slash > 1) OS_MakeDirectory(PushStr8Copy(scratch.arena, Str8Prefix(path, after_slash - 1)));
  // A failed write leaves the next start with its own values.
  OS_WriteDataToFilePath(path, bytes);
  ScratchEnd(scratch);
}

b32 App_RestoreSessionSnapshot(Arena *arena, AppState *state, b32 hot_reload) {
  if (!state) return 0;
  if (hot_reload) {
    // Naming arena as a conflict keeps the scratch memory off it, so the paths the decoder pushes
    // there outlive ScratchEnd.
    TempArena scratch = ScratchBegin(&arena, 1);
    Str8 payload = {};
    b32 applied = 0;
    if (OS_HotReload_HostSessionBlobDecode(scratch.arena, App_SessionBlobKey(), 0, &payload)) {
      applied = App_DecodeSessionSnapshot(arena, state, payload, 1);
    }
    ScratchEnd(scratch);
    // A refused blob has changed nothing in the state, so the file can still be tried.
    if (applied) return 1;
  }
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 record = OS_DataFromFilePath(scratch.arena, App_SessionSnapshotPath(scratch.arena));
  b32 applied = App_DecodeSessionSnapshot(arena, state, record, hot_reload);
  ScratchEnd(scratch);
  return applied;
}

b32 App_DecodeSessionSnapshot(Arena *arena, AppState *state, Str8 record, b32 hot_reload) {
  // A longer record passes and only its first bytes are used; a shorter one, such as an empty
  // read, is refused before the copy.
  if (!state || record.size < SESSION_SNAPSHOT_SIZE) return 0;
  SessionSnapshot snapshot;
  MemoryCopy(&snapshot, record.str, sizeof(snapshot));
  if (snapshot.magic != SESSION_SNAPSHOT_MAGIC || snapshot.version != SESSION_SNAPSHOT_VERSION) return 0;

  // An ordinary start takes the window and the start folder only: a view's zoom without its
  // image means nothing.
  ImageViewState *view = hot_reload ? App_SessionView(state) : 0;
  if (view) MemoryCopy(view, &snapshot.view, sizeof(snapshot.view));
  state->document->image_width = snapshot.image_width;
  state->document->image_height = snapshot.image_height;
  state->document->channels = snapshot.channels;
  state->document->file_size = snapshot.file_size;
  // The image itself comes back only through a reopen.
  state->document->has_image = 0;
  state->document->image_texture = 0;
  state->chrome->window_size[0] = snapshot.window_size[0];
  state->chrome->window_size[1] = snapshot.window_size[1];
  state->chrome->window_position[0] = snapshot.window_position[0];
  state->chrome->window_position[1] = snapshot.window_position[1];
  state->chrome->base_font_size = snapshot.base_font_size;
  if (snapshot.start_folder_size >= 1 && snapshot.start_folder_size <= SESSION_SNAPSHOT_PATH_MAX) {
    // The source is the local snapshot, so the path has to be copied to outlive this call. A size
    // of 0 keeps the folder already set, and one above the cap would read past the array.
    state->document->start_folder = PushStr8Copy(arena, Str8{snapshot.start_folder, snapshot.start_folder_size});
  }
  // Cleared on each accepted record, so a request from an earlier restore cannot linger when this
  // one has no image.
  app_session_restore.pending_reopen = 0;
  if (!hot_reload || !snapshot.has_image) return 1;
  if (snapshot.image_path_size >= 1 && snapshot.image_path_size <= SESSION_SNAPSHOT_PATH_MAX) {
    state->document->image_path = PushStr8Copy(arena, Str8{snapshot.image_path, snapshot.image_path_size});
    app_session_restore.pending_reopen = 1;
    // Kept apart from the live view, so the saved zoom and position survive whatever opening the
    // image does to that one.
    MemoryCopy(&app_session_restore.view, &snapshot.view, sizeof(snapshot.view));
  }
  return 1;
}
