// Files, folders and paths through open/pread/pwrite, flock, statx, opendir/readdir, unlinkat,
// rename/renameat2, fsync/syncfs, statvfs and realpath. Every descriptor is opened close-on-exec.
#include "tw_os/os_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "tw_base/fmt.h"

// Pieces stay below the system's 2 GiB transfer limit and keep one request short.
#define OS_LNX_READ_PIECE 0x2000000ull
#define OS_LNX_WRITE_PIECE 0x100000ull
// How far a whole-file read follows a file past the size it reported when opened (a file
// that is growing, or a generated file that reports 0).
#define OS_LNX_GROWTH_LIMIT MB(64)

Str8 OS_LNX_LongPathFromPath(Arena *arena, Str8 path) {
  b32 has_zero = path.size != 0 && memchr(path.str, 0, path.size) != 0;
  if (has_zero) return PushStr8Copy(arena, Str8Zero());
  return PushStr8Copy(arena, path);
}

static const char *OS_LNX_CPath(Arena *arena, Str8 path) {
  return (const char *)OS_LNX_LongPathFromPath(arena, path).str;
}

// Opens relative to the folder descriptor (AT_FDCWD: the current folder).
static int OS_LNX_OpenAt(int dir_fd, const char *path, int flags, mode_t mode) {
  int fd;
  do {
    fd = openat(dir_fd, path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

static int OS_LNX_Open(const char *path, int flags, mode_t mode) { return OS_LNX_OpenAt(AT_FDCWD, path, flags, mode); }

// Opens a regular file for reading without blocking on a FIFO or device; -1 for anything else.
static int OS_LNX_OpenRegularForReading(const char *path) {
  int fd = OS_LNX_Open(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

static FileProperties OS_LNX_PropertiesFromStatx(const struct statx *sx) {
  FileProperties props = {};
  props.size = sx->stx_size;
  props.modified = OS_DenseTimeFromUnixTime(sx->stx_mtime.tv_sec, sx->stx_mtime.tv_nsec);
  if (sx->stx_mask & STATX_BTIME) {
    props.created = OS_DenseTimeFromUnixTime(sx->stx_btime.tv_sec, sx->stx_btime.tv_nsec);
  }
  if (S_ISDIR(sx->stx_mode)) props.flags = FilePropertyFlag_Folder;
  if (S_ISLNK(sx->stx_mode)) props.flags = FilePropertyFlag_SymLink;
  return props;
}

// Properties of the entry itself (a link is not followed, only looked through to see whether
// it names a folder). Returns 0 or the system's error number.
static int OS_LNX_PropertiesAt(int dir_fd, const char *name, FileProperties *out) {
  struct statx sx;
  if (statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return errno;
  }
  *out = OS_LNX_PropertiesFromStatx(&sx);
  if (out->flags & FilePropertyFlag_SymLink) {
    struct stat target;
    if (fstatat(dir_fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) out->flags |= FilePropertyFlag_Folder;
  }
  return 0;
}

////////////////////////////////
// Handles

u64 OS_FileOpen(OS_AccessFlags flags, Str8 path) {
  b32 read = (flags & (OS_AccessFlag_Read | OS_AccessFlag_Execute)) != 0;
  b32 write = (flags & (OS_AccessFlag_Write | OS_AccessFlag_Append)) != 0;
  int oflags = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (flags & OS_AccessFlag_Append) {
    oflags |= O_APPEND | O_CREAT;
  } else if (flags & OS_AccessFlag_Write) {
    oflags |= (flags & OS_AccessFlag_Read) ? O_CREAT : (O_CREAT | O_TRUNC);
  }
  TempArena scratch = ScratchBegin(0, 0);
  // Opened without blocking so that a FIFO cannot stall the caller, then made blocking again.
  int fd = OS_LNX_Open(OS_LNX_CPath(scratch.arena, path), oflags | O_NONBLOCK, 0666);
  ScratchEnd(scratch);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return 0;
  }
  int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return OS_FileHandleFromFd(fd);
}

b32 OS_FileClose(u64 handle) {
  if (handle == 0) return 0;
  return close(OS_FdFromFileHandle(handle)) == 0;
}

static int OS_LNX_OpenFlags(OS_OpenFlags flags) {
  b32 read = (flags & OS_OpenFlag_Read) != 0;
  b32 write = (flags & OS_OpenFlag_Write) != 0;
  int oflags = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (flags & OS_OpenFlag_Create) oflags |= O_CREAT;
  if (flags & OS_OpenFlag_Exclusive) oflags |= O_EXCL;
  if (flags & OS_OpenFlag_Truncate) oflags |= O_TRUNC;
  if (flags & OS_OpenFlag_NoFollow) oflags |= O_NOFOLLOW;
  if (flags & OS_OpenFlag_NoWait) oflags |= O_NONBLOCK;
  if (flags & OS_OpenFlag_Folder) oflags |= O_DIRECTORY;
  return oflags;
}

u64 OS_FileOpenWith(OS_OpenFlags flags, Str8 path, u32 permissions) {
  TempArena scratch = ScratchBegin(0, 0);
  int fd = OS_LNX_Open(OS_LNX_CPath(scratch.arena, path), OS_LNX_OpenFlags(flags), (mode_t)permissions);
  ScratchEnd(scratch);
  return OS_FileHandleFromFd(fd);
}

u64 OS_FileOpenInFolder(u64 folder, OS_OpenFlags flags, Str8 name, u32 permissions) {
  if (folder == 0) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  int fd = OS_LNX_OpenAt(OS_FdFromFileHandle(folder), OS_LNX_CPath(scratch.arena, name), OS_LNX_OpenFlags(flags),
                         (mode_t)permissions);
  ScratchEnd(scratch);
  return OS_FileHandleFromFd(fd);
}

u64 OS_FileDuplicate(u64 handle) {
  if (handle == 0) return 0;
  return OS_FileHandleFromFd(fcntl(OS_FdFromFileHandle(handle), F_DUPFD_CLOEXEC, 0));
}

i64 OS_FileReadSome(u64 handle, u64 offset, void *dst, u64 size) {
  if (handle == 0 || offset > (u64)I64Max) return OS_FILE_READ_FAILED;
  for (;;) {
    ssize_t got = pread(OS_FdFromFileHandle(handle), dst, Min(size, OS_LNX_READ_PIECE), (off_t)offset);
    if (got >= 0) return (i64)got;
    if (errno != EINTR) return OS_FILE_READ_FAILED;
  }
}

b32 OS_FileTruncate(u64 handle, u64 size) {
  if (handle == 0 || size > (u64)I64Max) return 0;
  return ftruncate(OS_FdFromFileHandle(handle), (off_t)size) == 0;
}

b32 OS_FileSync(u64 handle) { return handle != 0 && fsync(OS_FdFromFileHandle(handle)) == 0; }

b32 OS_FileSyncVolume(u64 handle) { return handle != 0 && syncfs(OS_FdFromFileHandle(handle)) == 0; }

b32 OS_FileSetPermissions(u64 handle, u32 permissions) {
  return handle != 0 && fchmod(OS_FdFromFileHandle(handle), (mode_t)permissions) == 0;
}

static OS_FileEntry OS_LNX_EntryFromStat(const struct stat *st) {
  OS_FileEntry entry = {};
  entry.kind = S_ISREG(st->st_mode)   ? OS_FileKind_Regular
               : S_ISDIR(st->st_mode) ? OS_FileKind_Folder
               : S_ISLNK(st->st_mode) ? OS_FileKind_SymLink
                                      : OS_FileKind_Other;
  entry.size = (u64)st->st_size;
  entry.permissions = (u32)(st->st_mode & 0777);
  return entry;
}

OS_FileEntry OS_FileEntryFromPath(Str8 path) {
  OS_FileEntry entry = {};
  TempArena scratch = ScratchBegin(0, 0);
  struct stat st;
  if (lstat(OS_LNX_CPath(scratch.arena, path), &st) == 0) entry = OS_LNX_EntryFromStat(&st);
  ScratchEnd(scratch);
  return entry;
}

OS_FileEntry OS_FileEntryFromHandle(u64 handle) {
  OS_FileEntry entry = {};
  struct stat st;
  if (handle != 0 && fstat(OS_FdFromFileHandle(handle), &st) == 0) entry = OS_LNX_EntryFromStat(&st);
  return entry;
}

u64 OS_FileLockOpen(Str8 path, OS_FileLockFlags flags) {
  OS_OpenFlags open = OS_OpenFlag_Read | OS_OpenFlag_NoFollow;
  if (flags & OS_FileLockFlag_Create) open |= OS_OpenFlag_Write | OS_OpenFlag_Create;
  return OS_FileOpenWith(open, path, (flags & OS_FileLockFlag_OwnerOnly) ? 0600 : 0644);
}

b32 OS_FileLockTry(u64 handle, b32 shared) {
  if (handle == 0) return 0;
  int result;
  do {
    result = flock(OS_FdFromFileHandle(handle), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

u64 OS_FileRead(u64 handle, Rng1U64 range, void *dst) {
  if (handle == 0 || range.max <= range.min) return 0;
  int fd = OS_FdFromFileHandle(handle);
  u64 want = range.max - range.min;
  u64 total = 0;
  while (total < want) {
    u64 offset = range.min + total;
    if (offset > (u64)I64Max) break;
    u64 piece = Min(want - total, OS_LNX_READ_PIECE);
    ssize_t got = pread(fd, (u8 *)dst + total, piece, (off_t)offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += (u64)got;
  }
  return total;
}

u64 OS_FileWrite(u64 handle, Rng1U64 range, const void *src) {
  if (handle == 0 || range.max <= range.min) return 0;
  int fd = OS_FdFromFileHandle(handle);
  u64 want = range.max - range.min;
  u64 total = 0;
  while (total < want) {
    u64 offset = range.min + total;
    if (offset > (u64)I64Max) break;
    u64 piece = Min(want - total, OS_LNX_WRITE_PIECE);
    ssize_t put = pwrite(fd, (const u8 *)src + total, piece, (off_t)offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    total += (u64)put;
  }
  return total;
}

////////////////////////////////
// Whole and ranged reads, writes and appends

Str8 OS_DataFromFilePathRange(Arena *arena, Str8 path, Rng1U64 range) {
  Str8 result = {};
  if (range.max <= range.min) return result;
  TempArena scratch = ScratchBegin(&arena, 1);
  int fd = OS_LNX_OpenRegularForReading(OS_LNX_CPath(scratch.arena, path));
  ScratchEnd(scratch);
  if (fd < 0) return result;
  struct stat st;
  u64 size = fstat(fd, &st) == 0 ? (u64)st.st_size : 0;
  if (range.min < size) {
    u64 count = Min(size - range.min, range.max - range.min);
    u64 pos = ArenaPos(arena);
    u8 *buffer = PushArrayNoZero(arena, u8, count + 1);
    u64 got = OS_FileRead(OS_FileHandleFromFd(fd), R1U64(range.min, range.min + count), buffer);
    if (got == 0) {
      ArenaPopTo(arena, pos);
    } else {
      // The file shrank since its size was taken: give back the unused tail.
      ArenaPopTo(arena, ArenaPos(arena) - (count - got));
      buffer[got] = 0;
      result = Str8{buffer, got};
    }
  }
  close(fd);
  return result;
}

static std::atomic<OS_WholeFileReaderFn *> os_lnx_whole_file_reader;

void OS_SetWholeFileReader(OS_WholeFileReaderFn *reader) {
  os_lnx_whole_file_reader.store(reader, std::memory_order_release);
}

static Str8 OS_LNX_DataFromFilePathDirect(Arena *arena, Str8 path);

Str8 OS_DataFromFilePath(Arena *arena, Str8 path) {
  OS_WholeFileReaderFn *reader = os_lnx_whole_file_reader.load(std::memory_order_acquire);
  Str8 result = {};
  if (reader && reader(arena, path, &result)) return result;
  return OS_LNX_DataFromFilePathDirect(arena, path);
}

// The whole file, read directly: one read of the reported size plus one byte that shows
// whether the file is longer than it said, then pieces up to the growth limit when it is.
static Str8 OS_LNX_DataFromFilePathDirect(Arena *arena, Str8 path) {
  Str8 result = {};
  TempArena scratch = ScratchBegin(&arena, 1);
  int fd = OS_LNX_OpenRegularForReading(OS_LNX_CPath(scratch.arena, path));
  if (fd < 0) {
    ScratchEnd(scratch);
    return result;
  }
  u64 handle = OS_FileHandleFromFd(fd);
  struct stat st;
  u64 reported = fstat(fd, &st) == 0 ? (u64)st.st_size : 0;
  u64 pos = ArenaPos(arena);
  u8 *buffer = PushArrayNoZero(arena, u8, reported + 2);
  u64 got = OS_FileRead(handle, R1U64(0, reported + 1), buffer);
  if (got <= reported) {
    ArenaPopTo(arena, ArenaPos(arena) - (reported + 1 - got));
    buffer[got] = 0;
    result = Str8{buffer, got};
  } else {
    Str8List pieces = {};
    Str8ListPush(scratch.arena, &pieces, PushStr8Copy(scratch.arena, Str8{buffer, got}));
    u64 total = got;
    u64 limit = reported + OS_LNX_GROWTH_LIMIT;
    while (total < limit) {
      u64 piece_size = Min(limit - total, MB(1));
      u8 *piece = PushArrayNoZero(scratch.arena, u8, piece_size);
      u64 piece_got = OS_FileRead(handle, R1U64(total, total + piece_size), piece);
      if (piece_got == 0) break;
      Str8ListPush(scratch.arena, &pieces, Str8{piece, piece_got});
      total += piece_got;
    }
    ArenaPopTo(arena, pos);
    u8 *joined = PushArrayNoZero(arena, u8, total + 1);
    u64 at = 0;
    for (Str8Node *node = pieces.first; node != 0; node = node->next) {
      MemoryCopy(joined + at, node->string.str, node->string.size);
      at += node->string.size;
    }
    joined[total] = 0;
    result = Str8{joined, total};
  }
  if (result.size == 0) ArenaPopTo(arena, pos);
  close(fd);
  ScratchEnd(scratch);
  return result;
}

static u64 OS_LNX_RandomU64(void) {
  u64 value = 0;
  if (getrandom(&value, sizeof(value), GRND_NONBLOCK) != (ssize_t)sizeof(value)) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    value = ((u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec) ^ ((u64)getpid() << 32);
  }
  return value;
}

// The write of OS_WriteDataToFilePath; on a failure, the system's error number of the step that
// failed in error.
static b32 OS_LNX_WriteDataToFilePath(Str8 path, Str8 data, int *error) {
  *error = EINVAL;
  if (path.size == 0) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 target = OS_LNX_LongPathFromPath(scratch.arena, path);
  // A link is written through to the file it names, as an in-place write would be, rather
  // than replaced by a plain file.
  struct stat st;
  if (lstat((char *)target.str, &st) == 0 && S_ISLNK(st.st_mode)) {
    char *real = realpath((char *)target.str, 0);
    if (real) {
      target = PushStr8Copy(scratch.arena, Str8C(real));
      free(real);
    }
  }
  b32 replaces = stat((char *)target.str, &st) == 0 && S_ISREG(st.st_mode);

  // The temporary file sits beside the target (rename works only within one file system)
  // under a name nobody else can have claimed.
  u8 *temp = PushArrayNoZero(scratch.arena, u8, target.size + 22);
  int fd = -1;
  for (u32 attempt = 0; attempt < 16 && fd < 0; attempt += 1) {
    MemoryCopy(temp, target.str, target.size);
    u8 *at = temp + target.size;
    memcpy(at, ".tmp-", 5);
    at += 5;
    u64 bits = OS_LNX_RandomU64();
    for (u32 i = 0; i < 16; i += 1) at[i] = "0123456789abcdef"[(bits >> (60 - 4 * i)) & 15];
    at[16] = 0;
    fd = OS_LNX_Open((char *)temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  b32 ok = 0;
  *error = errno;
  if (fd >= 0) {
    if (replaces) fchmod(fd, st.st_mode & 07777);
    // A short write that set no error number ran out of room.
    errno = ENOSPC;
    u64 written = OS_FileWrite(OS_FileHandleFromFd(fd), R1U64(0, data.size), data.str);
    ok = written == data.size && fsync(fd) == 0;
    *error = errno;
    if (close(fd) != 0 && ok) ok = 0, *error = errno;
    if (ok && rename((char *)temp, (char *)target.str) != 0) ok = 0, *error = errno;
    if (!ok) unlink((char *)temp);
  }
  if (ok) *error = 0;
  ScratchEnd(scratch);
  return ok;
}

b32 OS_WriteDataToFilePath(Str8 path, Str8 data) {
  int error = 0;
  return OS_LNX_WriteDataToFilePath(path, data, &error);
}

b32 OS_WriteDataToFilePathWhy(Arena *arena, Str8 path, Str8 data, Str8 *why) {
  if (why) *why = Str8{};
  int error = 0;
  b32 ok = OS_LNX_WriteDataToFilePath(path, data, &error);
  if (!ok && why && arena) {
    char text[256];
    *why = PushStr8Copy(arena, Str8C(strerror_r(error, text, sizeof(text))));
  }
  return ok;
}

b32 OS_AppendDataToFilePath(Str8 path, Str8 data) {
  if (data.size == 0) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  int fd = OS_LNX_Open(OS_LNX_CPath(scratch.arena, path), O_WRONLY | O_CREAT | O_APPEND, 0666);
  ScratchEnd(scratch);
  if (fd < 0) return 0;
  struct stat st;
  u64 size = fstat(fd, &st) == 0 ? (u64)st.st_size : 0;
  // With O_APPEND every write lands at the end whatever the offset says.
  u64 written = OS_FileWrite(OS_FileHandleFromFd(fd), R1U64(size, size + data.size), data.str);
  b32 ok = close(fd) == 0 && written == data.size;
  return ok;
}

////////////////////////////////
// Properties, deletion and folders

b32 OS_FileExists(Str8 path) {
  TempArena scratch = ScratchBegin(0, 0);
  struct stat st;
  b32 result = stat(OS_LNX_CPath(scratch.arena, path), &st) == 0 && !S_ISDIR(st.st_mode);
  ScratchEnd(scratch);
  return result;
}

b32 OS_FolderExists(Str8 path) {
  TempArena scratch = ScratchBegin(0, 0);
  struct stat st;
  b32 result = stat(OS_LNX_CPath(scratch.arena, path), &st) == 0 && S_ISDIR(st.st_mode);
  ScratchEnd(scratch);
  return result;
}

b32 OS_FolderIsWritable(Str8 path) {
  TempArena scratch = ScratchBegin(0, 0);
  const char *cpath = OS_LNX_CPath(scratch.arena, path);
  struct stat st;
  b32 result = stat(cpath, &st) == 0 && S_ISDIR(st.st_mode) &&
               faccessat(AT_FDCWD, cpath, W_OK | X_OK, AT_EACCESS) == 0;
  ScratchEnd(scratch);
  return result;
}

FileProperties OS_FilePropertiesFromPath(Str8 path) {
  FileProperties props = {};
  TempArena scratch = ScratchBegin(0, 0);
  if (OS_LNX_PropertiesAt(AT_FDCWD, OS_LNX_CPath(scratch.arena, path), &props) != 0) props = FileProperties{};
  ScratchEnd(scratch);
  return props;
}

static OS_FileStamp OS_LNX_StampFromStat(const struct stat *st) {
  OS_FileStamp stamp = {};
  stamp.size = (u64)st->st_size;
  stamp.modified_ns = (u64)st->st_mtim.tv_sec * 1000000000ull + (u64)st->st_mtim.tv_nsec;
  stamp.changed_ns = (u64)st->st_ctim.tv_sec * 1000000000ull + (u64)st->st_ctim.tv_nsec;
  stamp.device = (u64)st->st_dev;
  stamp.inode = (u64)st->st_ino;
  stamp.flags = S_ISDIR(st->st_mode) ? (u32)FilePropertyFlag_Folder : 0u;
  stamp.exists = 1;
  return stamp;
}

OS_FileStamp OS_FileStampFromPath(Str8 path) {
  OS_FileStamp stamp = {};
  TempArena scratch = ScratchBegin(0, 0);
  struct stat st;
  if (stat(OS_LNX_CPath(scratch.arena, path), &st) == 0) stamp = OS_LNX_StampFromStat(&st);
  ScratchEnd(scratch);
  return stamp;
}

OS_FileStamp OS_FileStampFromHandle(u64 handle) {
  OS_FileStamp stamp = {};
  struct stat st;
  if (handle != 0 && fstat(OS_FdFromFileHandle(handle), &st) == 0) stamp = OS_LNX_StampFromStat(&st);
  return stamp;
}

b32 OS_DeleteFile(Str8 path) {
  // Removing a name needs no write permission on the file itself, so there is no read-only
  // attribute to clear first.
  TempArena scratch = ScratchBegin(0, 0);
  b32 result = unlink(OS_LNX_CPath(scratch.arena, path)) == 0;
  ScratchEnd(scratch);
  return result;
}

// Empties the folder open on dir_fd (and closes it). Works on descriptors, never paths, so
// that nothing can swap a folder for a link between the test and the descent: a link, to a
// folder or not, is removed itself and never entered. The listing goes on after a failure.
static b32 OS_LNX_DeleteFolderContents(int dir_fd) {
  DIR *dir = fdopendir(dir_fd);
  if (dir == 0) {
    close(dir_fd);
    return 0;
  }
  int fd = dirfd(dir);
  b32 ok = 1;
  for (;;) {
    errno = 0;
    struct dirent *entry = readdir(dir);
    if (entry == 0) {
      if (errno != 0) ok = 0;
      break;
    }
    const char *name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) ok = 0;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0 || !OS_LNX_DeleteFolderContents(child)) ok = 0;
      if (unlinkat(fd, name, AT_REMOVEDIR) != 0) ok = 0;
    } else if (unlinkat(fd, name, 0) != 0) {
      ok = 0;
    }
  }
  closedir(dir);
  return ok;
}

b32 OS_DeleteFolderRecursive(Str8 path) {
  // A trailing separator would make the system look through a link named by the path.
  while (path.size > 1 && path.str[path.size - 1] == '/') path.size -= 1;
  if (path.size == 0) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  const char *cpath = OS_LNX_CPath(scratch.arena, path);
  b32 ok = 0;
  struct stat st;
  // A link to a folder is not a folder to delete: lstat, not stat.
  if (lstat(cpath, &st) == 0 && S_ISDIR(st.st_mode)) {
    int fd = OS_LNX_Open(cpath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    if (fd >= 0) {
      ok = OS_LNX_DeleteFolderContents(fd);
      ok = rmdir(cpath) == 0 && ok;
    }
  }
  ScratchEnd(scratch);
  return ok;
}

b32 OS_Rename(Str8 from, Str8 to) {
  TempArena scratch = ScratchBegin(0, 0);
  b32 result = rename(OS_LNX_CPath(scratch.arena, from), OS_LNX_CPath(scratch.arena, to)) == 0;
  ScratchEnd(scratch);
  return result;
}

b32 OS_RenameExchange(Str8 a, Str8 b) {
  TempArena scratch = ScratchBegin(0, 0);
  const char *first = OS_LNX_CPath(scratch.arena, a);
  const char *second = OS_LNX_CPath(scratch.arena, b);
  b32 result = renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE) == 0;
  ScratchEnd(scratch);
  return result;
}

OS_RenameResult OS_RenameNoReplace(Str8 from, Str8 to) {
  TempArena scratch = ScratchBegin(0, 0);
  const char *old_path = OS_LNX_CPath(scratch.arena, from);
  const char *new_path = OS_LNX_CPath(scratch.arena, to);
  OS_RenameResult result = OS_Rename_Done;
  if (renameat2(AT_FDCWD, old_path, AT_FDCWD, new_path, RENAME_NOREPLACE) != 0) {
    result = errno == EEXIST ? OS_Rename_Exists : OS_Rename_Failed;
    // A file system without the flag: a hard link is refused as well when the name is taken.
    if (errno == EINVAL) {
      if (link(old_path, new_path) != 0) {
        result = errno == EEXIST ? OS_Rename_Exists : OS_Rename_Failed;
      } else if (unlink(old_path) == 0) {
        result = OS_Rename_Done;
      } else {
        unlink(new_path);
      }
    }
  }
  ScratchEnd(scratch);
  return result;
}

static OS_MakeFolderResult OS_LNX_MakeFolderAt(int dir_fd, Str8 name, u32 permissions) {
  TempArena scratch = ScratchBegin(0, 0);
  OS_MakeFolderResult result = OS_MakeFolder_Made;
  if (mkdirat(dir_fd, OS_LNX_CPath(scratch.arena, name), (mode_t)permissions) != 0) {
    result = errno == EEXIST ? OS_MakeFolder_Exists : OS_MakeFolder_Failed;
  }
  ScratchEnd(scratch);
  return result;
}

OS_MakeFolderResult OS_MakeFolderWith(Str8 path, u32 permissions) {
  return OS_LNX_MakeFolderAt(AT_FDCWD, path, permissions);
}

OS_MakeFolderResult OS_MakeFolderInFolder(u64 folder, Str8 name, u32 permissions) {
  if (folder == 0) return OS_MakeFolder_Failed;
  return OS_LNX_MakeFolderAt(OS_FdFromFileHandle(folder), name, permissions);
}

b32 OS_MakeDirectory(Str8 path) {
  if (OS_FolderExists(path)) return 1;
  TempArena scratch = ScratchBegin(0, 0);
  b32 result = mkdir(OS_LNX_CPath(scratch.arena, path), 0777) == 0;
  ScratchEnd(scratch);
  // Another thread or process may have made it meanwhile.
  return result || OS_FolderExists(path);
}

b32 OS_MakeFolderOwnerOnly(Str8 path) { return OS_MakeFolderWith(path, 0700) != OS_MakeFolder_Failed; }

b32 OS_FolderClaimPrivate(Str8 path) {
  TempArena scratch = ScratchBegin(0, 0);
  const char *cpath = OS_LNX_CPath(scratch.arena, path);
  struct stat info;
  b32 result = lstat(cpath, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
  if (result && (info.st_mode & 0777) != 0700 && chmod(cpath, 0700) != 0) result = 0;
  ScratchEnd(scratch);
  return result;
}

OS_DiskSpace OS_DiskSpaceFromPath(Str8 path) {
  OS_DiskSpace space = {-1.0f, 0, 0};
  if (path.size == 0) return space;
  TempArena scratch = ScratchBegin(0, 0);
  struct statvfs vfs;
  if (statvfs(OS_LNX_CPath(scratch.arena, path), &vfs) == 0) {
    u64 total = (u64)vfs.f_blocks * (u64)vfs.f_frsize;
    u64 free_bytes = (u64)vfs.f_bavail * (u64)vfs.f_frsize;
    if (total != 0) {
      space.total_bytes = total;
      space.free_bytes = free_bytes;
      space.used_percent = (f32)(total - Min(free_bytes, total)) * 100.0f / (f32)total;
    }
  }
  ScratchEnd(scratch);
  return space;
}

////////////////////////////////
// Listings

OS_FileIter *OS_FileIterBegin(Arena *arena, Str8 path, OS_FileIterFlags flags) {
  OS_FileIter *iter = PushStruct(arena, OS_FileIter);
  iter->flags = flags;
  if (path.size == 0) {
    // The file system has one root.
    iter->drive_mode = 1;
    iter->drive_names = PushArray(arena, Str8, 1);
    iter->drive_names[0] = PushStr8Copy(arena, Str8Lit("/"));
    iter->drive_count = 1;
  } else {
    TempArena scratch = ScratchBegin(&arena, 1);
    iter->dir = opendir(OS_LNX_CPath(scratch.arena, path));
    ScratchEnd(scratch);
  }
  return iter;
}

b32 OS_FileIterNext(Arena *arena, OS_FileIter *iter, OS_FileInfo *info_out) {
  if (iter->flags & OS_FileIterFlag_Done) return 0;
  if (iter->drive_mode) {
    if (iter->drive_next >= iter->drive_count || (iter->flags & OS_FileIterFlag_SkipFolders)) {
      iter->flags |= OS_FileIterFlag_Done;
      return 0;
    }
    MemoryZeroStruct(info_out);
    info_out->name = PushStr8Copy(arena, iter->drive_names[iter->drive_next]);
    info_out->props.flags = FilePropertyFlag_Folder;
    iter->drive_next += 1;
    if (iter->drive_next >= iter->drive_count) iter->flags |= OS_FileIterFlag_Done;
    return 1;
  }
  DIR *dir = (DIR *)iter->dir;
  if (dir == 0) {
    iter->flags |= OS_FileIterFlag_Done;
    return 0;
  }
  for (;;) {
    struct dirent *entry = readdir(dir);
    if (entry == 0) {
      iter->flags |= OS_FileIterFlag_Done;
      return 0;
    }
    const char *name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    if ((iter->flags & OS_FileIterFlag_SkipHiddenFiles) && name[0] == '.') continue;
    FileProperties props = {};
    int error = OS_LNX_PropertiesAt(dirfd(dir), name, &props);
    if (error == ENOENT) continue;  // removed since it was listed
    if (error != 0) {
      // Listed but not examinable (a folder without search permission): the name and the
      // kind the listing gave.
      props = FileProperties{};
      if (entry->d_type == DT_DIR) props.flags = FilePropertyFlag_Folder;
      if (entry->d_type == DT_LNK) props.flags = FilePropertyFlag_SymLink;
    }
    b32 is_folder = (props.flags & FilePropertyFlag_Folder) != 0;
    if (is_folder && (iter->flags & OS_FileIterFlag_SkipFolders)) continue;
    if (!is_folder && (iter->flags & OS_FileIterFlag_SkipFiles)) continue;
    info_out->name = PushStr8Copy(arena, Str8C(name));
    info_out->props = props;
    return 1;
  }
}

void OS_FileIterEnd(OS_FileIter *iter) {
  if (iter->dir) closedir((DIR *)iter->dir);
  iter->dir = 0;
}

////////////////////////////////
// Paths

// Lexical: the current folder joined in front of a relative path, "." parts dropped and ".."
// parts folded with the part before them (at the root they go). Links are not resolved, so a
// file opened through a linked folder keeps the folder the user opened.
Str8 OS_AbsolutePathFromPath(Arena *arena, Str8 path) {
  Str8 result = {};
  if (path.size == 0) return result;
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 joined = path;
  if (path.str[0] != '/') {
    Str8 current = OS_CurrentFolderPath(scratch.arena);
    if (current.size == 0) {
      ScratchEnd(scratch);
      return result;
    }
    joined = PushStr8F(scratch.arena, "%S/%S", current, path);
  }
  // Part starts and sizes; a kept part is never longer than the joined path.
  u64 *starts = PushArrayNoZero(scratch.arena, u64, joined.size);
  u64 *sizes = PushArrayNoZero(scratch.arena, u64, joined.size);
  u64 count = 0;
  for (u64 at = 0; at < joined.size;) {
    while (at < joined.size && joined.str[at] == '/') at += 1;
    u64 start = at;
    while (at < joined.size && joined.str[at] != '/') at += 1;
    u64 size = at - start;
    b32 dot = size == 1 && joined.str[start] == '.';
    b32 dot_dot = size == 2 && joined.str[start] == '.' && joined.str[start + 1] == '.';
    if (size == 0 || dot) continue;
    if (dot_dot) {
      if (count > 0) count -= 1;
      continue;
    }
    starts[count] = start;
    sizes[count] = size;
    count += 1;
  }
  u64 total = count == 0 ? 1 : 0;
  for (u64 i = 0; i < count; i += 1) total += 1 + sizes[i];
  u8 *text = PushArrayNoZero(scratch.arena, u8, total + 1);
  u64 pos = 0;
  for (u64 i = 0; i < count; i += 1) {
    text[pos++] = '/';
    MemoryCopy(text + pos, joined.str + starts[i], sizes[i]);
    pos += sizes[i];
  }
  if (count == 0) text[pos++] = '/';
  text[pos] = 0;
  Str8 absolute = Str8{text, pos};
  // Only a path that names an existing file or folder has an absolute form, and the form must
  // name one too (a ".." after a link to a folder elsewhere leads the two apart).
  struct stat st;
  if (stat(OS_LNX_CPath(scratch.arena, path), &st) == 0 && stat(OS_LNX_CPath(scratch.arena, absolute), &st) == 0) {
    result = PushStr8Copy(arena, absolute);
  }
  ScratchEnd(scratch);
  return result;
}

Str8 OS_CurrentFolderPath(Arena *arena) {
  Str8 result = {};
  char *cwd = getcwd(0, 0);
  if (cwd) {
    result = PushStr8Copy(arena, Str8C(cwd));
    free(cwd);
  }
  return result;
}
