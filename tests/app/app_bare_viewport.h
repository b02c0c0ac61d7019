// The default workspace's viewport without its rulers, for tests about the bare bitmap view:
// its pixels, drag, wheel and fit over the whole pane, which the inspector's crosshair and
// bands would cover or shrink. The inspector has tests of its own.
#pragma once

#include <stdlib.h>

#include <string>

#include "apps/orlet/workspace/workspaces.h"
#include "apps/orlet/workspace/model/workspace.h"
#include "apps/orlet/workspace/model/default.h"
#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/model/params.h"
#include "tw_os/os_file.h"

namespace app_test {

inline void BareViewports(Workspace *ws) {
  if (!ws) return;
  for (WorkspacePane *pane = ws->first_pane; pane; pane = pane->next) {
    for (WorkspaceWidget *w = pane->first_widget; w; w = w->next) {
      if (w->kind == WidgetKind_Viewport) w->params = Params_Set(ws->arena, w->params, Str8Lit("rulers"), Str8Lit("0"));
    }
  }
}

// Writes the default workspace with bare viewports into the data root the program will use
// (TOLVAN_WORKBENCH_ROOT set to root for the call), where start-up keeps it as default.oaw.
inline bool WriteBareDefaultWorkspace(const char *root) {
  const char *old = getenv("TOLVAN_WORKBENCH_ROOT");
  std::string kept = old ? old : "";
  setenv("TOLVAN_WORKBENCH_ROOT", root, 1);
  Arena *arena = ArenaAllocDefault();
  Str8 folder = App_DataFolders(arena);
  OS_MakeDirectory(folder);
  Workspace *ws = Workspace_LoadEmbeddedDefault(arena);
  BareViewports(ws);
  bool ok = ws && Workspace_SaveFile(ws, PushStr8F(arena, "%S/default.oaw", folder));
  ArenaRelease(arena);
  if (old) setenv("TOLVAN_WORKBENCH_ROOT", kept.c_str(), 1);
  else unsetenv("TOLVAN_WORKBENCH_ROOT");
  return ok;
}

}  // namespace app_test
