// Files, folders and paths: whole-file and ranged reads and writes, appends, opening with exact
// rules, syncs, renames, deletion, folder creation, listings, file properties, disk space,
// absolute and current paths.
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
// The same; on a failure, why in the system's words ("No space left on device") on the arena.
b32 OS_WriteDataToFilePathWhy(Arena *arena, Str8 path, Str8 data, Str8 *why);
b32 OS_AppendDataToFilePath(Str8 path, Str8 data);

// Handles
u64 OS_FileOpen(OS_AccessFlags flags, Str8 path);
// False when the system reports a failure on closing (a delayed write error); the handle is
// closed either way.
b32 OS_FileClose(u64 handle);
u64 OS_FileRead(u64 handle, Rng1U64 range, void *dst);
u64 OS_FileWrite(u64 handle, Rng1U64 range, const void *src);

// Opening with exactly the rules asked for, for careful file work (the updater's downloads,
// copies and unpacking). Unlike OS_FileOpen, a folder opens too (for reading), and a handle
// opened not to wait stays so.
typedef u32 OS_OpenFlags;
enum : u32 {
  OS_OpenFlag_Read = 1,
  OS_OpenFlag_Write = 2,
  OS_OpenFlag_Create = 4,  // make a missing file with the given permissions (less the umask)
  OS_OpenFlag_Exclusive = 8,  // with Create: refuse when anything is at the path, a link too
  OS_OpenFlag_Truncate = 16,
  OS_OpenFlag_NoFollow = 32,  // refuse a symbolic link as the last component
  OS_OpenFlag_NoWait = 64,  // never wait for a FIFO or device on opening or after
  OS_OpenFlag_Folder = 128,  // only a folder (to sync it or open below it)
};
// 0 when the file cannot be opened.
u64 OS_FileOpenWith(OS_OpenFlags flags, Str8 path, u32 permissions);
// The same for one name inside the folder open on the folder handle.
u64 OS_FileOpenInFolder(u64 folder, OS_OpenFlags flags, Str8 name, u32 permissions);
// Another handle to the same open file (close-on-exec, like every handle); 0 on failure.
u64 OS_FileDuplicate(u64 handle);
// One read at the offset, retried when a signal interrupts it: the bytes read (fewer than
// asked is no failure), 0 at the end of the file, or OS_FILE_READ_FAILED.
#define OS_FILE_READ_FAILED (-1)
i64 OS_FileReadSome(u64 handle, u64 offset, void *dst, u64 size);
b32 OS_FileTruncate(u64 handle, u64 size);
// Flushes the file's data and properties to the disk; on a folder's handle, its entries.
b32 OS_FileSync(u64 handle);
// Flushes everything of the file system that holds the file to the disk.
b32 OS_FileSyncVolume(u64 handle);
// Sets the permission bits exactly, without the umask.
b32 OS_FileSetPermissions(u64 handle, u32 permissions);

// What a path names itself (a symbolic link is not followed) or what a handle has open.
enum OS_FileKind : u32 {
  OS_FileKind_None = 0,  // nothing, or it cannot be looked at
  OS_FileKind_Regular,
  OS_FileKind_Folder,
  OS_FileKind_SymLink,
  OS_FileKind_Other,  // FIFOs, devices, sockets
};
struct OS_FileEntry {
  OS_FileKind kind;
  u64 size;
  u32 permissions;  // the permission bits (0777)
};
OS_FileEntry OS_FileEntryFromPath(Str8 path);
OS_FileEntry OS_FileEntryFromHandle(u64 handle);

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
// Renames a file or folder within one file system, replacing a file (or an empty folder) at
// the new path at once.
b32 OS_Rename(Str8 from, Str8 to);
// Swaps the two paths' files or folders at once, so that each path names something at every
// instant; false where the file system cannot (then nothing changed).
b32 OS_RenameExchange(Str8 a, Str8 b);
// Renames a file or folder within one file system unless anything (a file, a folder, a link,
// also a dangling one) is at the new path: then Exists, and nothing changed.
enum OS_RenameResult : u32 {
  OS_Rename_Done = 0,
  OS_Rename_Exists,
  OS_Rename_Failed,
};
OS_RenameResult OS_RenameNoReplace(Str8 from, Str8 to);
b32 OS_MakeDirectory(Str8 path);
// Makes the one folder with the permissions (less the umask), at the path or as a name inside
// the folder open on the folder handle. Exists when anything is at the path already (a file
// or a link too).
enum OS_MakeFolderResult : u32 {
  OS_MakeFolder_Made = 0,
  OS_MakeFolder_Exists,
  OS_MakeFolder_Failed,
};
OS_MakeFolderResult OS_MakeFolderWith(Str8 path, u32 permissions);
OS_MakeFolderResult OS_MakeFolderInFolder(u64 folder, Str8 name, u32 permissions);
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
