// The private per-user state folder: logs and developer dumps that only this user may read,
// opened so that a link planted in their place is never followed.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tw_base/fmt.h"
#include "tw_os/os_file.h"

Str8 OS_PrivateStateFolder(Arena *arena) {
  const char *state = getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return PushStr8FRaw(arena, "%s/Kettleworth/orlet", state);
  const char *home = getenv("HOME");
  if (home && home[0] == '/') return PushStr8FRaw(arena, "%s/.local/state/Kettleworth/orlet", home);
  return Str8Zero();
}

// Makes every missing folder of the zero-terminated path, 0700.
static void OS_LNX_MakeFolders(Str8 path, b32 last_too) {
  char *cpath = (char *)path.str;
  for (u64 i = 1; i < path.size; i += 1) {
    if (cpath[i] != '/') continue;
    cpath[i] = 0;
    mkdir(cpath, 0700);
    cpath[i] = '/';
  }
  if (last_too) mkdir(cpath, 0700);
}

Str8 OS_PrivateCacheFolder(Arena *arena, b32 make) {
  Str8 folder = {};
  const char *cache = getenv("XDG_CACHE_HOME");
  const char *home = getenv("HOME");
  if (cache && cache[0] == '/') folder = PushStr8FRaw(arena, "%s/Kettleworth/orlet", cache);
  else if (home && home[0] == '/') folder = PushStr8FRaw(arena, "%s/.cache/Kettleworth/orlet", home);
  if (folder.size && make) OS_LNX_MakeFolders(folder, 1);
  return folder;
}

// The zero-terminated full path, with every missing folder above it made 0700; empty when
// there is no state folder or the relative path climbs out of it.
static Str8 OS_LNX_PrivateStatePath(Arena *arena, Str8 relative_path) {
  Str8 folder = OS_PrivateStateFolder(arena);
  if (folder.size == 0 || relative_path.size == 0 || relative_path.str[0] == '/' ||
      Str8FindNeedle(relative_path, 0, Str8Lit(".."), 0) < relative_path.size) {
    return Str8Zero();
  }
  Str8 path = PushStr8F(arena, "%S/%S", folder, relative_path);
  OS_LNX_MakeFolders(path, 0);
  return path;
}

u64 OS_PrivateStateFileOpen(Str8 relative_path, b32 truncate) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 path = OS_LNX_PrivateStatePath(scratch.arena, relative_path);
  int fd = -1;
  if (path.size) {
    fd = open((const char *)path.str, O_WRONLY | O_CREAT | (truncate ? O_TRUNC : O_APPEND) | O_NOFOLLOW | O_CLOEXEC,
              0600);
  }
  ScratchEnd(scratch);
  return OS_FileHandleFromFd(fd);
}

b32 OS_PrivateStateLogAppend(Str8 relative_path, Str8 text, u64 cap) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 path = OS_LNX_PrivateStatePath(scratch.arena, relative_path);
  b32 written = 0;
  if (path.size) {
    struct stat st;
    if (lstat((const char *)path.str, &st) == 0 && S_ISREG(st.st_mode) && (u64)st.st_size + text.size > cap) {
      // rename replaces whatever stands at the old name without following it.
      Str8 old = PushStr8F(scratch.arena, "%S.1", path);
      rename((const char *)path.str, (const char *)old.str);
    }
    int fd = open((const char *)path.str, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      u64 done = 0;
      while (done < text.size) {
        ssize_t w = write(fd, text.str + done, text.size - done);
        if (w <= 0) break;
        done += (u64)w;
      }
      written = done == text.size;
      close(fd);
    }
  }
  ScratchEnd(scratch);
  return written;
}
