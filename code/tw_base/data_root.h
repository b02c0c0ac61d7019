// The data root of each application name, the per-user brand folder, the folder beside the
// executable, and the shared packages ("CVLP" files) found in ".shared" folders.
#pragma once

#include "tw_base/str8.h"

// What the data-root rules look at, gathered from the system by DataRootPath.
struct DataRootInputs {
  Str8 env_root;  // TOLVAN_WORKBENCH_ROOT
  Str8 exe_folder;
  Str8 user_folder;  // UserDataFolderPath
  b32 exe_folder_writable;
};

// Local application-data folder (else the roaming one) joined with "Kettleworth"; empty
// when neither folder is available.
Str8 UserDataFolderPath(Arena *arena);
// Creates "local" in the executable's folder (one level).
b32 OS_EnsureExeLocalFolder(void);
// The folder an application name keeps its files in; not created.
Str8 DataRootPath(Arena *arena, Str8 app_name);
Str8 DataRootPathFromInputs(Arena *arena, DataRootInputs *inputs, Str8 app_name);
// A checkout of the code base, which is never a data root.
b32 IsCodeBaseRoot(Str8 folder);
// Byte-exact test after trailing '/' and '\' are trimmed from both; case matters.
b32 PathIsInsideFolder(Str8 path, Str8 folder);

// The path of an existing shared package file: "<exe folder>/local/.shared/<name>", else
// "<user folder>/.shared/<name>"; empty when neither exists as a file.
Str8 SharedPackageFolderPath(Arena *arena, Str8 file_name);
// The payload of a shared package file (magic "CVLP", version 1, u64 payload size, payload);
// empty when the file is missing, short or malformed.
Str8 SharedPackageDataFromPath(Arena *arena, Str8 path);
