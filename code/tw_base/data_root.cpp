// Data roots, the per-user brand folder and shared package files.
#include "tw_base/data_root.h"

#include <stdlib.h>

#include "tw_base/fmt.h"
#include "tw_os/os_file.h"
#include "tw_os/os_sysinfo.h"

static b32 PathIsSeparator(u8 c) { return c == '/' || c == '\\'; }

static Str8 PathTrimTrailingSeparators(Str8 path) {
  while (path.size > 0 && PathIsSeparator(path.str[path.size - 1])) path.size -= 1;
  return path;
}

Str8 UserDataFolderPath(Arena *arena) {
  const OS_SystemInfo *info = OS_SystemInfoGet();
  Str8 base = info->local_data_folder.size ? info->local_data_folder : info->roaming_data_folder;
  if (base.size == 0) return Str8Zero();
  return PushStr8F(arena, "%S/%s", base, "Kettleworth");
}

b32 OS_EnsureExeLocalFolder(void) {
  Str8 exe_folder = OS_SystemInfoGet()->exe_folder;
  if (exe_folder.size == 0) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  OS_MakeDirectory(PushStr8F(scratch.arena, "%S/local", exe_folder));
  ScratchEnd(scratch);
  return 1;
}

b32 PathIsInsideFolder(Str8 path, Str8 folder) {
  path = PathTrimTrailingSeparators(path);
  folder = PathTrimTrailingSeparators(folder);
  if (folder.size == 0 || folder.size > path.size) return 0;
  if (memcmp(path.str, folder.str, folder.size) != 0) return 0;
  return path.size == folder.size || PathIsSeparator(path.str[folder.size]);
}

b32 IsCodeBaseRoot(Str8 folder) {
  if (folder.size == 0) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  Arena *arena = scratch.arena;
  b32 result = OS_FolderExists(PushStr8F(arena, "%S/code/tools_ci", folder)) ||
               OS_FolderExists(PushStr8F(arena, "%S/code/tools_quaybox", folder)) ||
               (OS_FolderExists(PushStr8F(arena, "%S/code", folder)) &&
                OS_FolderExists(PushStr8F(arena, "%S/local/ci_queue", folder)));
  ScratchEnd(scratch);
  return result;
}

// The one folder name below the user folder that an installed executable sits in, when the
// name is not one of the brand folder's own.
static b32 DataRootIsInstallFolder(Str8 exe_folder, Str8 user_folder) {
  Str8 rest = Str8Skip(PathTrimTrailingSeparators(exe_folder), PathTrimTrailingSeparators(user_folder).size);
  while (rest.size > 0 && PathIsSeparator(rest.str[0])) rest = Str8Skip(rest, 1);
  if (rest.size == 0) return 0;
  for (u64 i = 0; i < rest.size; i += 1) {
    if (PathIsSeparator(rest.str[i])) return 0;
  }
  return !Str8Match(rest, Str8Lit("workbench"), 0) && !Str8Match(rest, Str8Lit(".shared"), 0) &&
         !Str8Match(rest, Str8Lit(".bin"), 0);
}

Str8 DataRootPathFromInputs(Arena *arena, DataRootInputs *inputs, Str8 app_name) {
  if (inputs->env_root.size != 0 && !IsCodeBaseRoot(inputs->env_root)) {
    return PushStr8F(arena, "%S/local/%S", inputs->env_root, app_name);
  }
  Str8 exe_folder = inputs->exe_folder;
  Str8 user_folder = inputs->user_folder;
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 app_folder = {};
  if (user_folder.size != 0 && app_name.size != 0) {
    app_folder = PushStr8F(scratch.arena, "%S/%S", user_folder, app_name);
  }

  Str8 result = {};
  if (app_folder.size != 0 &&
      Str8Match(PathTrimTrailingSeparators(exe_folder), PathTrimTrailingSeparators(app_folder), 0)) {
    result = PushStr8F(arena, "%S/local", exe_folder);
  } else if (app_folder.size != 0 &&
             (PathIsInsideFolder(exe_folder, PushStr8F(scratch.arena, "%S/.bin", user_folder)) ||
              (PathIsInsideFolder(exe_folder, user_folder) && DataRootIsInstallFolder(exe_folder, user_folder)))) {
    result = PushStr8F(arena, "%S/local", app_folder);
  } else if (exe_folder.size != 0) {
    // A portable copy keeps its data beside itself, but only where it may write; an
    // executable in a system folder keeps it in the user's folder instead.
    if (inputs->exe_folder_writable || app_folder.size == 0) {
      result = PushStr8F(arena, "%S/local", exe_folder);
    } else {
      result = PushStr8F(arena, "%S/local", app_folder);
    }
  }
  ScratchEnd(scratch);
  return result;
}

Str8 DataRootPath(Arena *arena, Str8 app_name) {
  TempArena scratch = ScratchBegin(&arena, 1);
  DataRootInputs inputs = {};
  inputs.env_root = Str8C(getenv("TOLVAN_WORKBENCH_ROOT"));
  inputs.exe_folder = OS_SystemInfoGet()->exe_folder;
  inputs.user_folder = UserDataFolderPath(scratch.arena);
  inputs.exe_folder_writable = inputs.exe_folder.size != 0 && OS_FolderIsWritable(inputs.exe_folder);
  Str8 result = DataRootPathFromInputs(arena, &inputs, app_name);
  ScratchEnd(scratch);
  return result;
}

Str8 SharedPackageFolderPath(Arena *arena, Str8 file_name) {
  if (file_name.size == 0) return Str8Zero();
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 result = {};
  Str8 exe_folder = OS_SystemInfoGet()->exe_folder;
  Str8 user_folder = UserDataFolderPath(scratch.arena);
  if (exe_folder.size != 0) {
    Str8 candidate = PushStr8F(scratch.arena, "%S/local/.shared/%S", exe_folder, file_name);
    if (OS_FileExists(candidate)) result = PushStr8Copy(arena, candidate);
  }
  if (result.size == 0 && user_folder.size != 0) {
    Str8 candidate = PushStr8F(scratch.arena, "%S/.shared/%S", user_folder, file_name);
    if (OS_FileExists(candidate)) result = PushStr8Copy(arena, candidate);
  }
  ScratchEnd(scratch);
  return result;
}

#define SHARED_PACKAGE_HEADER_SIZE 16

Str8 SharedPackageDataFromPath(Arena *arena, Str8 path) {
  Str8 result = {};
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 header = OS_DataFromFilePathRange(scratch.arena, path, R1U64(0, SHARED_PACKAGE_HEADER_SIZE));
  u32 version = 0;
  u64 payload_size = 0;
  if (header.size == SHARED_PACKAGE_HEADER_SIZE) {
    memcpy(&version, header.str + 4, 4);
    memcpy(&payload_size, header.str + 8, 8);
  }
  b32 valid = header.size == SHARED_PACKAGE_HEADER_SIZE && memcmp(header.str, "CVLP", 4) == 0 && version == 1 &&
              payload_size <= U64Max - SHARED_PACKAGE_HEADER_SIZE;
  ScratchEnd(scratch);
  if (valid && payload_size != 0) {
    // Read straight onto the caller's arena: the read is clipped to the file, so a declared
    // size beyond it costs nothing and shows as a short read.
    u64 pos = ArenaPos(arena);
    Str8 payload = OS_DataFromFilePathRange(
        arena, path, R1U64(SHARED_PACKAGE_HEADER_SIZE, SHARED_PACKAGE_HEADER_SIZE + payload_size));
    if (payload.size == payload_size) {
      result = payload;
    } else {
      ArenaPopTo(arena, pos);
    }
  }
  return result;
}
