// The system folders: the executable's folder from /proc/self/exe and the per-user data and
// configuration folders of the XDG base-directory convention.
#include "tw_os/os_sysinfo.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "tw_base/fmt.h"

// Finds the executable's folder and the user's configuration and data folders, and keeps them for
// the whole process. OS_SystemInfoGet runs OS_InitSystemInfo on each call, which takes the mutex
// and fills only the fields that are still empty, with strings on one shared arena. Once all three
// are set, the complete flag lets later calls return without the lock; until then each call tries
// the missing ones again.
static OS_SystemInfo os_system_info;
static Arena *os_system_info_arena;
static std::mutex os_system_info_mutex;
static std::atomic<b32> os_system_info_complete;

// Shortens the view without copying, so callers copy the result. "/home/a//" becomes "/home/a",
// while a lone "/" stays.
static Str8 OS_LNX_TrimTrailingSlashes(Str8 path) {
  while (path.size > 1 && path.str[path.size - 1] == '/') path.size -= 1;
  return path;
}

// The user's home: $HOME when it is an absolute path, else the password database.
static Str8 OS_LNX_HomeFolder(Arena *arena) {
  const char *home = getenv("HOME");
  if (home && home[0] == '/') return PushStr8Copy(arena, OS_LNX_TrimTrailingSlashes(Str8C(home)));
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  u64 buffer_size = size > 0 ? (u64)size : KB(16);
  char *buffer = PushArrayNoZero(arena, char, buffer_size);
  struct passwd entry;
  struct passwd *found = 0;
  // A user without an entry gives return value 0 with found left null, hence both tests. pw_dir
  // points into buffer.
  if (getpwuid_r(getuid(), &entry, buffer, buffer_size, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return PushStr8Copy(arena, OS_LNX_TrimTrailingSlashes(Str8C(found->pw_dir)));
  }
  return Str8Zero();
}

// $variable when it holds an absolute path (the convention says relative values are to be
// ignored), else the home folder joined with the fallback.
static Str8 OS_LNX_XdgFolder(Arena *arena, const char *variable, Str8 home, Str8 fallback) {
  const char *value = getenv(variable);
  if (value && value[0] == '/') return PushStr8Copy(arena, OS_LNX_TrimTrailingSlashes(Str8C(value)));
  if (home.size == 0) return Str8Zero();
  return PushStr8F(arena, "%S/%S", home, fallback);
}

Str8 OS_ExecutablePath(Arena *arena) {
  // readlink cuts a long target silently and adds no terminator, so a result that fills the buffer
  // may be incomplete and is read again with four times the room, from 4096 bytes up to 1 MiB.
  for (u64 capacity = 4096; capacity <= MB(1); capacity *= 4) {
    char *buffer = PushArrayNoZero(arena, char, capacity + 1);
    ssize_t length = readlink("/proc/self/exe", buffer, capacity);
    if (length < 0) return Str8Zero();
    if ((u64)length < capacity) {
      buffer[length] = 0;
      return Str8Make(buffer, (u64)length);
    }
  }
  return Str8Zero();
}

static Str8 OS_LNX_ExeFolder(Arena *arena) {
  // The caller's arena is passed in because the result pushed there must outlive ScratchEnd.
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 result = {};
  Str8 exe = OS_ExecutablePath(scratch.arena);
  u64 cut = exe.size;
  while (cut > 0 && exe.str[cut - 1] != '/') cut -= 1;
  // For "/usr/bin/app" cut stops at 9, just past the last slash, and the prefix of 8 bytes is
  // "/usr/bin".
  if (cut > 0) result = PushStr8Copy(arena, Str8Prefix(exe, cut - 1));
  ScratchEnd(scratch);
  return result;
}

void OS_InitSystemInfo(void) {
  if (os_system_info_complete.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(os_system_info_mutex);
  if (os_system_info_arena == 0) os_system_info_arena = ArenaAllocDefault();
  Arena *arena = os_system_info_arena;
  OS_SystemInfo *info = &os_system_info;
  if (info->exe_folder.size == 0) info->exe_folder = OS_LNX_ExeFolder(arena);
  if (info->roaming_data_folder.size == 0 || info->local_data_folder.size == 0) {
    TempArena scratch = ScratchBegin(&arena, 1);
    Str8 home = OS_LNX_HomeFolder(scratch.arena);
    if (info->roaming_data_folder.size == 0) {
      info->roaming_data_folder = OS_LNX_XdgFolder(arena, "XDG_CONFIG_HOME", home, Str8Lit(".config"));
    }
    if (info->local_data_folder.size == 0) {
      info->local_data_folder = OS_LNX_XdgFolder(arena, "XDG_DATA_HOME", home, Str8Lit(".local/share"));
      // Reached when there is no home and no usable XDG_DATA_HOME; an absolute XDG_CONFIG_HOME can
      // still supply a folder, which is why the roaming one is resolved first.
      if (info->local_data_folder.size == 0) info->local_data_folder = info->roaming_data_folder;
    }
    ScratchEnd(scratch);
  }
  b32 complete = info->exe_folder.size && info->roaming_data_folder.size && info->local_data_folder.size;
  // The release store pairs with the acquire load at the top, so a thread that skips the lock sees
  // the finished strings.
  os_system_info_complete.store(complete, std::memory_order_release);
}

const OS_SystemInfo *OS_SystemInfoGet(void) {
  OS_InitSystemInfo();
  return &os_system_info;
}
