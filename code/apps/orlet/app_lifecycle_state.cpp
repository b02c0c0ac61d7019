// The core state record's area records.

#include "apps/orlet/document/document_state.h"
#include "apps/orlet/document/archive_state.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/update/update_state.h"
#include "apps/orlet/desktop/desktop_state.h"

// Gives the core state its area records by pushing each one on the caller's arena and storing the
// pointer in state. The arena owns the records, so it must outlive every use of these pointers,
// and a second call would point state at new records, leaving the earlier ones on the arena.
void App_StateAttachAreas(AppState *state, Arena *arena) {
  state->document = PushStruct(arena, AppDocumentState);
  state->archives = PushStruct(arena, AppArchiveState);
  state->view = PushStruct(arena, AppViewState);
  state->palette = PushStruct(arena, AppPaletteState);
  state->chrome = PushStruct(arena, AppWindowState);
  state->workspaces = PushStruct(arena, AppWorkspaceState);
  state->preferences = PushStruct(arena, AppPrefsState);
  state->update = PushStruct(arena, AppUpdateFound);
  state->desktop = PushStruct(arena, AppDesktopState);
}
