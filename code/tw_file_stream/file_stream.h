// File streams: reads of a file's byte range as artifacts of the artifact cache, made on all
// async lanes and kept in the content store, and the table of known files whose generation
// rises when a file is seen to change, so that the next request reads it again.
#pragma once

#include "tw_artifact_cache/artifact_cache.h"
#include "tw_content/content.h"
#include "tw_os/os_file.h"

#define FS_SLOT_COUNT 1024
#define FS_PATH_MAX 65536
#define FS_HASH_SEED 5381
#define FS_READ_IDLE_US 2000000ull
// A file that changes during every read is read at most this many times; then the read
// completes with an empty result instead of being queued for ever.
#define FS_READ_ATTEMPTS_MAX 8

// Creates the stream table once, registers the change check with the async lanes and routes
// OS_DataFromFilePath through the streams. Needs the content store and the artifact cache.
void FS_Init(void);

// Brings the path's entry up to date and asks for the range's read artifact; the value is the
// C_Key of the bytes (FileStream_KeyFromArtifact), or zero while no read has finished. A
// deadline of U64Max waits for the read.
AC_Artifact FileStream_Open(Str8 path, Rng1U64 range, u64 deadline);
// The read artifact's create and destroy functions.
AC_Artifact FileStream_Read(Str8 key, u32 *cancel_word, u32 *status, u64 *generation);
void FileStream_Destroy(AC_Artifact *value);
// Creates the path's entry when missing and records the stamp of the file read; the
// generation stays (0 for a new entry).
void FileStream_NoteProps(Str8 path, OS_FileStamp stamp);
// The change check of every known file; every async lane together.
void FileStream_AsyncTick(void);

inline C_Key FileStream_KeyFromArtifact(AC_Artifact value) {
  C_Key key;
  static_assert(sizeof(key) == sizeof(value), "a read artifact holds one content key");
  memcpy(&key, &value, sizeof(key));
  return key;
}

// The artifact key of a path and range: u64 path size, the path bytes, the range.
Str8 FileStream_KeyFromPathRange(Arena *arena, Str8 path, Rng1U64 range);
// The whole file through the streams and the content store, copied onto the arena; empty
// when the file cannot be read. False, and nothing read, where the direct read must serve:
// without the artifact cache, where waiting for the read could hang (on an async lane or
// inside the artifact tick), and for kernel pseudo-files (under /proc or /sys, or reporting a
// size of 0), whose reported sizes only a direct read follows.
b32 FileStream_DataFromPath(Arena *arena, Str8 path, Str8 *out);
// The generation of the path's entry; 0 when the path is not known.
u64 FileStream_Generation(Str8 path);
