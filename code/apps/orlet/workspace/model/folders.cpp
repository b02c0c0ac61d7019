// Workspace names, the folder listing, saving and importing.
#include "apps/orlet/workspace/model/folders.h"

#include "apps/orlet/workspace/model/file.h"
#include "tw_base/fmt.h"
#include "tw_base/intrinsics.h"
#include "tw_os/os_file.h"

// Turns workspace names into file paths and preference keys, lists the .oaw files of a folder, and
// saves or imports a workspace there. A path is built only after the plain-name check, so saving a
// name that fails it writes nothing. Import chains the other steps: bounded load, pane and budget
// checks, folder listing, free name and title, save, then the active-name preference. Results live
// on the caller's arena, while paths and listings needed only during a call go to a scratch arena.
b32 Workspace_IsPlainName(Str8 name) {
  if (name.size == 0 || name.size > WORKSPACE_NAME_MAX_BYTES) return 0;
  if (Str8Match(name, Str8Lit("."), 0) || Str8Match(name, Str8Lit(".."), 0)) return 0;
  for (u64 i = 0; i < name.size; i += 1) {
    u8 c = name.str[i];
    // Bytes from 0x80 up pass, so UTF-8 names are accepted. The separators are refused on every
    // platform, which keeps a name inside its folder.
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return 0;
  }
  return 1;
}

Str8 Workspace_PathForName(Arena *arena, Str8 folder, Str8 name) {
  if (folder.size == 0 || !Workspace_IsPlainName(name)) return Str8Zero();
  return PushStr8F(arena, "%S/%S%S", folder, name, Str8Lit(".oaw"));
}

// Escaping '%' itself as %25 keeps two different names from sharing a key. The name "a b" gives
// "workspace.used.a%20b".
Str8 Workspace_UsedKey(Arena *arena, Str8 name) {
  static const char hex[] = "0123456789ABCDEF";
  Str8 prefix = Str8Lit("workspace.used.");
  // Three output bytes per input byte is the worst case, when every byte is escaped.
  u8 *out = PushStr8Buffer(arena, prefix.size + 3 * name.size);
  MemoryCopy(out, prefix.str, prefix.size);
  u64 n = prefix.size;
  for (u64 i = 0; i < name.size; i += 1) {
    u8 c = name.str[i];
    b32 plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (plain) {
      out[n++] = c;
    } else {
      out[n++] = '%';
      out[n++] = (u8)hex[c >> 4];
      out[n++] = (u8)hex[c & 15];
    }
  }
  out[n] = 0;
  return Str8Make(out, n);
}

Str8 Workspace_PrefString(Cfg *prefs, Str8 key) {
  if (!prefs) return Str8Zero();
  CfgNode *node = Cfg_NodeFromKey(prefs, key);
  if (!node || node->type != CfgType_Str8) return Str8Zero();
  return node->string_value;
}

Str8 Workspace_ActiveName(Cfg *prefs) {
  Str8 name = Workspace_PrefString(prefs, Str8Lit("workspace.active"));
  return name.size ? name : Str8Lit("default");
}

void Workspace_SetActiveName(Cfg *prefs, Str8 name) {
  // An empty name is ignored, so this call cannot clear the stored value.
  if (!prefs || name.size == 0) return;
  Cfg_SetStr8(prefs, Str8Lit("workspace.active"), name);
}

static b32 Workspace_EndsInOaw(Str8 name) {
  // Five bytes is the shortest match, one byte of stem plus the extension, so a file called just
  // ".oaw" is skipped and the stem is never empty.
  return name.size >= 5 && MemoryCompareCaseInsensitive(name.str + name.size - 4, ".oaw", 4) == 0;
}

// A file that does not load is still listed, with its stem as both name and title. Null means a
// missing arena or folder; a folder without matches gives an empty list.
WorkspaceList *Workspace_ListFolder(Arena *arena, Str8 folder) {
  if (!arena || folder.size == 0) return 0;
  WorkspaceList *list = PushStruct(arena, WorkspaceList);
  list->arena = arena;
  list->folder = PushStr8Copy(arena, folder);
  // Passing the caller's arena as a conflict keeps the scratch arena distinct from it, so ending
  // the scratch cannot pop the entries.
  TempArena scratch = ScratchBegin(&arena, 1);
  OS_FileIter *iter = OS_FileIterBegin(scratch.arena, folder, OS_FileIterFlag_SkipFolders);
  OS_FileInfo info;
  while (iter && OS_FileIterNext(scratch.arena, iter, &info)) {
    if (!Workspace_EndsInOaw(info.name)) continue;
    WorkspaceListEntry *entry = PushStruct(arena, WorkspaceListEntry);
    entry->path = PushStr8F(arena, "%S/%S", folder, info.name);
    // Loaded onto the list's arena because the entry's name and title may point into the
    // workspace.
    Workspace *ws = Workspace_LoadFile(arena, entry->path);
    Str8 stem = Str8Prefix(info.name, info.name.size - 4);
    entry->name = (ws && ws->name.size) ? ws->name : PushStr8Copy(arena, stem);
    entry->title = (ws && ws->title.size) ? ws->title : entry->name;
    entry->is_default = Str8Match(entry->name, Str8Lit("default"), 0);
    if (list->last) {
      list->last->next = entry;
    } else {
      list->first = entry;
    }
    list->last = entry;
    list->count += 1;
  }
  if (iter) OS_FileIterEnd(iter);
  ScratchEnd(scratch);
  return list;
}

b32 Workspace_SaveNamed(Arena *arena, Str8 folder, Workspace *ws) {
  if (!arena || folder.size == 0 || !ws || ws->name.size == 0) return 0;
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 path = Workspace_PathForName(scratch.arena, folder, ws->name);
  b32 ok = 0;
  if (path.size) {
    OS_MakeDirectory(folder);
    ok = Workspace_SaveFile(ws, path);
  }
  ScratchEnd(scratch);
  return ok;
}

// Whether a workspace of the listing other than the file at path shows this label.
static b32 Workspace_LabelTaken(WorkspaceList *list, Str8 path, Str8 label) {
  for (WorkspaceListEntry *entry = list ? list->first : 0; entry; entry = entry->next) {
    Str8 shown = entry->title.size ? entry->title : entry->name;
    // The file's own entry is skipped by path, so a workspace does not collide with its own title.
    if (!Str8Match(entry->path, path, 0) && Str8Match(shown, label, 0)) return 1;
  }
  return 0;
}

Str8 Workspace_UniqueTitle(Arena *arena, WorkspaceList *listing, Str8 path, Str8 title, b32 copy) {
  Str8 label = title;
  if (copy || Workspace_LabelTaken(listing, path, label)) label = PushStr8F(arena, "%S copy", title);
  // With "Main" and "Main copy" both taken, the first numbered try is "Main copy 2".
  for (u32 n = 2; n <= WORKSPACE_NAME_MAX_NUMBER && Workspace_LabelTaken(listing, path, label); n += 1) {
    label = PushStr8F(arena, "%S copy %u", title, n);
  }
  // An unchanged pointer means no suffix was added; the title is then copied so that the result is
  // on the arena either way.
  return label.str == title.str ? PushStr8Copy(arena, title) : label;
}

b32 Workspace_Import(Arena *arena, Str8 folder, Cfg *prefs, Str8 path, WorkspaceImportFailure *failure) {
  WorkspaceImportFailure ignored = WorkspaceImportFailure_None;
  if (!failure) failure = &ignored;
  *failure = WorkspaceImportFailure_NotAWorkspace;
  if (!arena || path.size == 0) return 0;
  b32 too_large = 0;
  Workspace *ws = Workspace_LoadFileBounded(arena, path, &too_large);
  // Must come before the null check, which returns with whatever reason is set by then.
  if (too_large) *failure = WorkspaceImportFailure_TooLarge;
  if (!ws) return 0;
  // The editor's + buttons split the panes a workspace has; without one there is nothing to add to.
  if (!ws->first_pane) {
    *failure = WorkspaceImportFailure_NoPanes;
    return 0;
  }
  if (!Workspace_FitsFrameBudget(ws)) {
    *failure = WorkspaceImportFailure_TooManyWidgets;
    return 0;
  }
  *failure = WorkspaceImportFailure_NotSaved;
  if (folder.size == 0) return 0;
  TempArena scratch = ScratchBegin(&arena, 1);
  WorkspaceList *listing = Workspace_ListFolder(scratch.arena, folder);
  Str8 name = Workspace_UniqueName(arena, listing, ws->name);
  // Its menu row is told apart from the others by its title, as an export into the folder is.
  Str8 file = Workspace_PathForName(scratch.arena, folder, name);
  ws->title = Workspace_UniqueTitle(arena, listing, file, ws->title.size ? ws->title : name);
  ScratchEnd(scratch);
  // Set before saving, because Workspace_SaveNamed builds the path from ws->name.
  ws->name = name;
  b32 ok = Workspace_SaveNamed(arena, folder, ws);
  // The preference changes only after a successful save, so it is not pointed at a copy that
  // failed to be written.
  if (ok && prefs) Workspace_SetActiveName(prefs, name);
  if (ok) *failure = WorkspaceImportFailure_None;
  return ok;
}
