// The default workspace.
#include "apps/orlet/workspace/model/default.h"

#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/model/params.h"
#include "tw_base/fmt.h"
#include "tw_os/os_file.h"

// Supplies the stock workspace and keeps its file on disk current. The embedded bytes are the main
// source: they are parsed for loading and written out as they are for the file, while the
// workspace assembled in code serves only when parsing them fails. A file that is missing,
// unreadable or judged outdated by its panes and widgets is overwritten with the embedded bytes.
Str8 Workspace_EmbeddedDefaultBytes(void) { return Str8Make(workspace_default_oaw, WORKSPACE_DEFAULT_OAW_SIZE); }

Workspace *Workspace_LoadEmbeddedDefault(Arena *arena) {
  if (!arena) return 0;
  Workspace *ws = Workspace_Parse(arena, Workspace_EmbeddedDefaultBytes());
  return ws ? ws : Workspace_BuildDefault(arena);
}

// Builds three panes and then ties them into a tree by hand: the viewport on the left, and to its
// right a split of fields and palette.
Workspace *Workspace_BuildDefault(Arena *arena) {
  static const char *const field_ids[] = {
      "width", "height", "channels", "file_kb", "exif_make", "exif_model", "exif_iso", "avg_lightness", "avg_chroma",
  };
  Workspace *ws = Workspace_New(arena, Str8Lit("default"), Str8Lit("Default"));
  if (!ws) return 0;
  WorkspacePane *viewport = Workspace_AddPane(ws, Str8Lit("viewport"), 24);
  viewport->kind = PaneKind_Fill;
  Pane_AddWidget(ws, viewport, WidgetKind_Viewport, Str8Lit("viewport"), 0, 0, 1, 1,
                 Params_DefaultForKind(WidgetKind_Viewport));
  WorkspacePane *fields = Workspace_AddPane(ws, Str8Lit("fields"), 8);
  fields->kind = PaneKind_Fields;
  // Passing the arena as a conflict keeps the scratch memory apart from the one the workspace is
  // built on. The formatted strings end with ScratchEnd, so this relies on Pane_AddWidget copying
  // them.
  TempArena scratch = ScratchBegin(&arena, 1);
  for (u64 i = 0; i < ArrayCount(field_ids); i += 1) {
    Str8 name = PushStr8F(scratch.arena, "field_%llu", (unsigned long long)i);
    Str8 params = PushStr8F(scratch.arena, "field_id=%S", Str8C(field_ids[i]));
    Pane_AddWidget(ws, fields, WidgetKind_Field, name, 0, 0, 1, 1, params);
  }
  ScratchEnd(scratch);
  WorkspacePane *palette = Workspace_AddPane(ws, Str8Lit("palette"), 1);
  palette->kind = PaneKind_Fill;
  palette->size_mode = PaneSizeMode_Fixed;
  // The palette keeps 48 pixels in a row; the height of 0 leaves it fluid in a column.
  palette->fixed_w = 48;
  palette->fixed_h = 0;
  Pane_AddWidget(ws, palette, WidgetKind_Palette, Str8Lit("palette"), 0, 0, 1, 1, Str8Zero());

  LayoutNode *viewport_leaf = LayoutTree_NewLeaf(ws, viewport);
  LayoutNode *fields_leaf = LayoutTree_NewLeaf(ws, fields);
  LayoutNode *palette_leaf = LayoutTree_NewLeaf(ws, palette);
  // While the palette is fixed, the 0.85 does not set the lengths: in a slot of 333.5 pixels the
  // palette takes 48, the splitter 5 and the fields 280.5.
  LayoutNode *inner = LayoutTree_NewSplit(ws, 0, 0.85f);
  inner->first = fields_leaf;
  inner->second = palette_leaf;
  LayoutNode *root = LayoutTree_NewSplit(ws, 0, 0.72f);
  root->first = viewport_leaf;
  root->second = inner;
  ws->layout_root = root;
  // The tree was linked directly, so its count is stored here: three leaves and two splits make 5.
  ws->node_count = LayoutTree_Count(root);
  return ws;
}

static WorkspacePane *Workspace_FindPane(Workspace *ws, Str8 name) {
  for (WorkspacePane *pane = ws->first_pane; pane; pane = pane->next) {
    if (Str8Match(pane->name, name, 0)) return pane;
  }
  return 0;
}

// The tests look at shape, not at a version number, and one failure is enough.
// Workspace_EnsureDefaultFile overwrites a file that fails, so a test added here also discards
// edited defaults that do not meet it.
b32 Workspace_IsOutdatedDefault(Workspace *ws) {
  if (!ws) return 1;
  WorkspacePane *first = ws->first_pane;
  // The older stock form: one pane of a viewport, a sidebar and a palette.
  if (Str8Match(ws->name, Str8Lit("default"), 0) && ws->pane_count == 1 && ws->widget_count == 3 && first &&
      first->widget_count == 3) {
    WorkspaceWidget *a = first->first_widget;
    if (a && a->kind == 1 && a->next && a->next->kind == 2 && a->next->next && a->next->next->kind == 3) return 1;
  }
  for (WorkspacePane *pane = ws->first_pane; pane; pane = pane->next) {
    for (WorkspaceWidget *widget = pane->first_widget; widget; widget = widget->next) {
      if (widget->kind == WidgetKind_Sidebar) return 1;
    }
  }
  if (!first) return 1;
  // Without a pane named "viewport", the first pane is judged instead, but only if its first
  // widget is a viewport.
  WorkspacePane *viewport = Workspace_FindPane(ws, Str8Lit("viewport"));
  if (viewport) {
    if (viewport->kind != PaneKind_Fill) return 1;
  } else if (first->first_widget &&
             (first->first_widget->kind == WidgetKind_Viewport ||
              first->first_widget->kind == WidgetKind_ViewportBasic) &&
             first->kind != PaneKind_Fill) {
    return 1;
  }
  WorkspacePane *fields = Workspace_FindPane(ws, Str8Lit("fields"));
  if (!fields || fields->kind != PaneKind_Fields || fields->size_mode != PaneSizeMode_Fluid) return 1;
  // A palette inside the fields pane marks an outdated shape, since the palette must have a pane
  // of its own with a fixed, nonzero width.
  for (WorkspaceWidget *widget = fields->first_widget; widget; widget = widget->next) {
    if (widget->kind == WidgetKind_Palette) return 1;
  }
  WorkspacePane *palette = Workspace_FindPane(ws, Str8Lit("palette"));
  if (!palette || palette->kind != PaneKind_Fill || palette->size_mode != PaneSizeMode_Fixed || palette->fixed_w == 0) {
    return 1;
  }
  return 0;
}

// The arena only tells ScratchBegin what to avoid; nothing is allocated on it, and the parsed
// workspace is dropped once it has been checked.
b32 Workspace_EnsureDefaultFile(Arena *arena, Str8 folder) {
  if (!arena || folder.size == 0) return 0;
  OS_MakeDirectory(folder);
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 path = PushStr8F(scratch.arena, "%S/%S%S", folder, Str8Lit("default"), Str8Lit(".oaw"));
  Str8 bytes = OS_DataFromFilePath(scratch.arena, path);
  Workspace *ws = bytes.size ? Workspace_Parse(scratch.arena, bytes) : 0;
  b32 ok = ws && !Workspace_IsOutdatedDefault(ws);
  // From here the result is that of the write, so a failed write returns false.
  if (!ok) ok = OS_WriteDataToFilePath(path, Workspace_EmbeddedDefaultBytes());
  ScratchEnd(scratch);
  return ok;
}
