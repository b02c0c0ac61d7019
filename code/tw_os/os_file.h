// Files, folders and paths: whole-file and ranged reads and writes, appends, deletion, folder
// creation, listings, file properties, disk space, absolute and current paths.
#pragma once

#include "tw_base/str8.h"
#include "tw_os/os_time.h"

enum FilePropertyFlags : u32 {
  FilePropertyFlag_Folder = 1,
  FilePropertyFlag_SymLink = 2,  // a link to a folder carries both bits
};

// All fields zero for a path that does not exist.
struct FileProperties {
  u64 size;
  DenseTime modified;
  DenseTime created;  // 0 when the file system does not record it
  u32 flags;
};

// What tells one version of a file from another, taken from the file a path names after
// following its links (or from an open handle): the nanosecond modification and change times
// and the file's identity besides the size, so that a same-size rewrite within a millisecond
// or a replace that restores the old modification time is still seen. All zero when the path
// names nothing.
struct OS_FileStamp {
  u64 size;
  u64 modified_ns;
  u64 changed_ns;
  u64 device;
  u64 inode;
  u32 flags;  // FilePropertyFlag_Folder for a folder
  b32 exists;
};

struct OS_FileInfo {
  Str8 name;  // without the folder
  FileProperties props;
};

typedef u32 OS_FileIterFlags;
enum : u32 {
  OS_FileIterFlag_SkipFolders = 1,
  OS_FileIterFlag_SkipFiles = 2,
  OS_FileIterFlag_SkipHiddenFiles = 4,  // every name that begins with '.'
  OS_FileIterFlag_Done = 1u << 31,  // set by the iterator when the listing is exhausted
};

// One listing, pushed on the caller's arena. The empty path lists the file-system roots
// ("drive mode"), which on this system is the single entry "/".
struct OS_FileIter {
  OS_FileIterFlags flags;
  void *dir;  // the system's directory stream; null when the folder could not be opened
  b32 drive_mode;
  Str8 *drive_names;
  u64 drive_count;
  u64 drive_next;
};

typedef u32 OS_AccessFlags;
enum : u32 {
  OS_AccessFlag_Read = 1,
  OS_AccessFlag_Write = 2,
  OS_AccessFlag_Execute = 4,
  OS_AccessFlag_Append = 8,
  OS_AccessFlag_ShareRead = 16,  // sharing and inheritance have no counterpart here; accepted
  OS_AccessFlag_ShareWrite = 32,  // and ignored (redirected handles reach a child through
  OS_AccessFlag_Inherited = 64,  // OS_LaunchProcess, which passes them explicitly)
};

// Used percent -1 when the volume cannot be queried.
struct OS_DiskSpace {
  f32 used_percent;
  u64 total_bytes;
  u64 free_bytes;  // free to the caller
};

// A file handle holds the file descriptor plus one, so that 0 means none.
inline u64 OS_FileHandleFromFd(int fd) { return fd >= 0 ? (u64)fd + 1 : 0; }
inline int OS_FdFromFileHandle(u64 handle) { return (int)handle - 1; }

// Whole-file reads of what the user opens, drops or pastes, and reads of other programs'
// clipboard and drop data, are refused above this size.
#define OS_READ_SIZE_CAP MB(512)

// Whole and ranged reads, whole-file writes and appends. The whole-file read goes through the
// reader registered at start-up (the file streams, which serve repeated reads of an unchanged
// file from the caches); without one, or where that reader declines, the file is read here.
Str8 OS_DataFromFilePath(Arena *arena, Str8 path);
// False when the reader declines the path; then nothing was read.
typedef b32 OS_WholeFileReaderFn(Arena *arena, Str8 path, Str8 *out);
void OS_SetWholeFileReader(OS_WholeFileReaderFn *reader);
Str8 OS_DataFromFilePathRange(Arena *arena, Str8 path, Rng1U64 range);
// Writes a temporary file beside the target, flushes it to disk and renames it over the
// target, so that a crash leaves either the old or the new contents, never a truncated file.
b32 OS_WriteDataToFilePath(Str8 path, Str8 data);
b32 OS_AppendDataToFilePath(Str8 path, Str8 data);

// Handles
u64 OS_FileOpen(OS_AccessFlags flags, Str8 path);
void OS_FileClose(u64 handle);
u64 OS_FileRead(u64 handle, Rng1U64 range, void *dst);
u64 OS_FileWrite(u64 handle, Rng1U64 range, const void *src);

// Advisory whole-file locks between processes. A lock belongs to the handle that took it and
// goes with OS_FileClose; another handle, in this process or another, is refused while it is
// held (any shared holders exclude an exclusive one, and an exclusive holder excludes all).
typedef u32 OS_FileLockFlags;
enum : u32 {
  OS_FileLockFlag_Create = 1,  // make the file when it is missing (read-write, 0644)
  OS_FileLockFlag_OwnerOnly = 2,  // a made file is 0600
};
// Opens the lock file, never through a symbolic link; 0 when it cannot be opened. Without
// OS_FileLockFlag_Create a missing file is not made and the file is opened read-only.
u64 OS_FileLockOpen(Str8 path, OS_FileLockFlags flags);
// Takes the lock on the handle without waiting (shared or exclusive; a held lock of the same
// handle is converted); false when another holder refuses it.
b32 OS_FileLockTry(u64 handle, b32 shared);

// Properties, deletion and folders. Exists tests follow symbolic links; properties and
// deletion never do.
b32 OS_FileExists(Str8 path);
b32 OS_FolderExists(Str8 path);
b32 OS_FolderIsWritable(Str8 path);
FileProperties OS_FilePropertiesFromPath(Str8 path);
OS_FileStamp OS_FileStampFromPath(Str8 path);
OS_FileStamp OS_FileStampFromHandle(u64 handle);
inline b32 OS_FileStampMatch(OS_FileStamp a, OS_FileStamp b) {
  return a.size == b.size && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns &&
         a.device == b.device && a.inode == b.inode && a.flags == b.flags && a.exists == b.exists;
}
b32 OS_DeleteFile(Str8 path);
b32 OS_DeleteFolderRecursive(Str8 path);
b32 OS_MakeDirectory(Str8 path);
// Makes the one folder with mode 0700 when nothing is at the path; true when it was made or
// something was there already.
b32 OS_MakeFolderOwnerOnly(Str8 path);
// True when the path names a real folder (not a link) of this process's user, its mode then
// made 0700 if it was another.
b32 OS_FolderClaimPrivate(Str8 path);
OS_DiskSpace OS_DiskSpaceFromPath(Str8 path);

// Listings
OS_FileIter *OS_FileIterBegin(Arena *arena, Str8 path, OS_FileIterFlags flags);
b32 OS_FileIterNext(Arena *arena, OS_FileIter *iter, OS_FileInfo *info_out);
void OS_FileIterEnd(OS_FileIter *iter);

// The private per-user state folder for logs and dumps: $XDG_STATE_HOME/Kettleworth/orlet, else
// ~/.local/state/Kettleworth/orlet; empty when neither names an absolute folder.
Str8 OS_PrivateStateFolder(Arena *arena);
// The private per-user cache folder for data that can be made again (the GPU's pipelines):
// $XDG_CACHE_HOME/Kettleworth/orlet, else ~/.cache/Kettleworth/orlet; empty when neither names
// an absolute folder. With make, the missing folders are made 0700.
Str8 OS_PrivateCacheFolder(Arena *arena, b32 make);
// Opens the file at the relative path under the state folder for writing, creating the missing
// folders 0700 and the file 0600; never through a symbolic link, so no other user can redirect
// it. Truncating or appending. 0 on failure.
u64 OS_PrivateStateFileOpen(Str8 relative_path, b32 truncate);
// Appends text to a log under the state folder; when it would grow past cap bytes, the log is
// first renamed to "<name>.1" (replacing the older one) and begun anew.
b32 OS_PrivateStateLogAppend(Str8 relative_path, Str8 text, u64 cap);

// Paths. Paths are UTF-8 with '/' separators, which is what this system takes, so the
// long-path rule is the identity: a zero-terminated copy (empty when the path holds a zero
// byte, which the system would silently cut).
Str8 OS_LNX_LongPathFromPath(Arena *arena, Str8 path);
// Lexical: the current folder before a relative path, "." and ".." folded, links kept as
// named. Empty when the path names no existing file or folder.
Str8 OS_AbsolutePathFromPath(Arena *arena, Str8 path);
Str8 OS_CurrentFolderPath(Arena *arena);
