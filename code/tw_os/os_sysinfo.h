// The lazily gathered system folders: the executable's folder and the per-user application-data
// folders. The numeric facts (processors, pages, process id) are OS_SystemFactsGet's.
#pragma once

#include "tw_base/str8.h"

// Each string is zero-terminated, without a trailing separator, and empty when the system
// does not give it.
struct OS_SystemInfo {
  Str8 exe_folder;
  Str8 roaming_data_folder;  // $XDG_CONFIG_HOME, else ~/.config
  Str8 local_data_folder;  // $XDG_DATA_HOME, else ~/.local/share; the roaming one when neither
};

// Fills each still-empty string. The process entry calls it before other threads exist;
// every user of the strings calls it (through OS_SystemInfoGet) before reading them.
void OS_InitSystemInfo(void);
const OS_SystemInfo *OS_SystemInfoGet(void);
// The running executable's full path as the system names it; empty when it cannot be read.
Str8 OS_ExecutablePath(Arena *arena);
