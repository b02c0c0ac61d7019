// The stream table, the lane-parallel read artifact and its change check, and the whole-file
// read that OS_DataFromFilePath is routed through.
#include "tw_file_stream/file_stream.h"

#include <xxhash.h>

#include <atomic>

#include "tw_base/async.h"
#include "tw_base/atomics.h"
#include "tw_base/checksum.h"
#include "tw_base/intrinsics.h"
#include "tw_os/os_thread.h"

struct FileStream {
  FileStream *next;
  Str8 path;  // zero-terminated copy on the stripe's arena
  u64 generation;
  OS_FileStamp stamp;  // of the file read, seen at the last read or change check
};

struct FS_Slot {
  FileStream *first;
  FileStream *last;
};

// Slot heads are stored atomically under the stripe's exclusive lock, so that the tick passes
// the empty slots without locking each; a stream added to a slot seen empty is checked from the
// next tick on, as one added just after the slot's check.
static void FS_SlotSetFirst(FS_Slot *slot, FileStream *stream) { __atomic_store_n(&slot->first, stream, __ATOMIC_RELAXED); }
static b32 FS_SlotLooksEmpty(FS_Slot *slot) { return __atomic_load_n(&slot->first, __ATOMIC_RELAXED) == 0; }

// Failed reads of one artifact key so far; a small table, since only files that change
// while they are read land here.
struct FS_Attempts {
  U128 id;
  u64 count;
};
#define FS_ATTEMPT_SLOTS 64

struct FS_State {
  Arena *arena;
  u64 change_counter;  // atomic; counts recorded changes
  FS_Slot *slots;
  StripeArray stripes;
  OS_Handle attempts_mutex;
  FS_Attempts attempts[FS_ATTEMPT_SLOTS];
  u64 attempts_next;
};

static std::atomic<FS_State *> fs_state;

static FS_State *FS_StateGet(void) {
  FS_State *s = fs_state.load(std::memory_order_acquire);
  AssertText(s != 0, "file streams used before FS_Init");
  return s;
}

static b32 FS_DataFromPathHook(Arena *arena, Str8 path, Str8 *out) { return FileStream_DataFromPath(arena, path, out); }

void FS_Init(void) {
  if (fs_state.load(std::memory_order_acquire)) return;
  Arena *arena = ArenaAlloc(ArenaParams{arena_defaults.flags, arena_defaults.reserve_size, arena_defaults.commit_size, 0,
                                        "file_stream:186"});
  FS_State *s = PushStruct(arena, FS_State);
  s->arena = arena;
  s->change_counter = 1;
  s->slots = PushArray(arena, FS_Slot, FS_SLOT_COUNT);
  s->stripes = StripeArray_Alloc(arena);
  s->attempts_mutex = OS_MutexAlloc();
  fs_state.store(s, std::memory_order_release);
  Async_RegisterTick(AsyncTickSlot_FileStreams, FileStream_AsyncTick);
  OS_SetWholeFileReader(FS_DataFromPathHook);
}

////////////////////////////////
// Stream table

static u64 FS_SlotIndex(Str8 path) { return HashXXH3_64(path, FS_HASH_SEED) % FS_SLOT_COUNT; }

static FileStream *FS_Find(FS_Slot *slot, Str8 path) {
  for (FileStream *stream = slot->first; stream; stream = stream->next) {
    if (stream->path.size == path.size && MemoryMatch(stream->path.str, path.str, path.size)) return stream;
  }
  return 0;
}

static b32 FS_StampDiffers(FileStream *stream, OS_FileStamp stamp) { return !OS_FileStampMatch(stream->stamp, stamp); }

// The stripe's lock is held exclusively.
static void FS_RecordChange(FS_State *s, FileStream *stream, OS_FileStamp stamp) {
  stream->generation += 1;
  stream->stamp = stamp;
  AtomicAddU64(&s->change_counter, 1);
}

void FileStream_NoteProps(Str8 path, OS_FileStamp stamp) {
  FS_State *s = FS_StateGet();
  u64 slot_idx = FS_SlotIndex(path);
  FS_Slot *slot = &s->slots[slot_idx];
  Stripe *stripe = StripeFromSlot(&s->stripes, slot_idx);
  OS_RWMutexTakeExclusive(stripe->rw_mutex);
  FileStream *stream = FS_Find(slot, path);
  if (!stream) {
    stream = (FileStream *)Stripe_AllocRecord(stripe, sizeof(FileStream), alignof(FileStream));
    stream->path = PushStr8Copy(stripe->arena, path);
    if (slot->last) slot->last->next = stream;
    else FS_SlotSetFirst(slot, stream);
    slot->last = stream;
  }
  stream->stamp = stamp;
  OS_RWMutexDropExclusive(stripe->rw_mutex);
}

u64 FileStream_Generation(Str8 path) {
  FS_State *s = FS_StateGet();
  u64 slot_idx = FS_SlotIndex(path);
  Stripe *stripe = StripeFromSlot(&s->stripes, slot_idx);
  OS_RWMutexTakeShared(stripe->rw_mutex);
  FileStream *stream = FS_Find(&s->slots[slot_idx], path);
  u64 generation = stream ? stream->generation : 0;
  OS_RWMutexDropShared(stripe->rw_mutex);
  return generation;
}

void FileStream_AsyncTick(void) {
  FS_State *s = fs_state.load(std::memory_order_acquire);
  if (!s) return;
  Rng1U64 range = LaneRange(FS_SLOT_COUNT);
  for (u64 slot_idx = range.min; slot_idx < range.max; slot_idx += 1) {
    FS_Slot *slot = &s->slots[slot_idx];
    if (FS_SlotLooksEmpty(slot)) continue;
    Stripe *stripe = StripeFromSlot(&s->stripes, slot_idx);
    b32 any = 0;
    OS_RWMutexTakeShared(stripe->rw_mutex);
    for (FileStream *stream = slot->first; stream && !any; stream = stream->next) {
      any = FS_StampDiffers(stream, OS_FileStampFromPath(stream->path));
    }
    OS_RWMutexDropShared(stripe->rw_mutex);
    if (!any) continue;
    OS_RWMutexTakeExclusive(stripe->rw_mutex);
    for (FileStream *stream = slot->first; stream; stream = stream->next) {
      OS_FileStamp stamp = OS_FileStampFromPath(stream->path);
      if (FS_StampDiffers(stream, stamp)) FS_RecordChange(s, stream, stamp);
    }
    OS_RWMutexDropExclusive(stripe->rw_mutex);
  }
}

////////////////////////////////
// Keys

Str8 FileStream_KeyFromPathRange(Arena *arena, Str8 path, Rng1U64 range) {
  u64 size = sizeof(u64) + path.size + sizeof(Rng1U64);
  u8 *key = PushArrayNoZero(arena, u8, size);
  MemoryCopy(key, &path.size, sizeof(u64));
  MemoryCopy(key + sizeof(u64), path.str, path.size);
  MemoryCopy(key + sizeof(u64) + path.size, &range, sizeof(range));
  return Str8{key, size};
}

// A key that fails the checks gives an empty path, which reads as a missing file.
static void FS_ParseKey(Arena *arena, Str8 key, Str8 *path_out, Rng1U64 *range_out) {
  *path_out = Str8Zero();
  *range_out = Rng1U64{0, 0};
  if (key.size < sizeof(u64)) return;
  u64 path_size;
  MemoryCopy(&path_size, key.str, sizeof(u64));
  if (path_size > FS_PATH_MAX || key.size - sizeof(u64) < path_size) return;
  *path_out = PushStr8Copy(arena, Str8{key.str + sizeof(u64), path_size});
  if (key.size - sizeof(u64) - path_size >= sizeof(Rng1U64)) {
    MemoryCopy(range_out, key.str + sizeof(u64) + path_size, sizeof(Rng1U64));
  }
}

static C_Key FS_ContentKeyFromKey(Str8 key) {
  XXH128_hash_t h = XXH3_128bits_withSeed(key.str, key.size, FS_HASH_SEED);
  return C_Key{0, 0, U128{{h.low64, h.high64}}};
}

static AC_Artifact FS_ArtifactFromContentKey(C_Key key) {
  AC_Artifact value;
  memcpy(&value, &key, sizeof(value));
  return value;
}

// Counts a failed read of the key and returns the number so far.
static u64 FS_NoteFailedRead(FS_State *s, U128 id) {
  OS_MutexTake(s->attempts_mutex);
  FS_Attempts *record = 0;
  for (u64 i = 0; i < FS_ATTEMPT_SLOTS && !record; i += 1) {
    if (s->attempts[i].count != 0 && U128Match(s->attempts[i].id, id)) record = &s->attempts[i];
  }
  if (!record) {
    record = &s->attempts[s->attempts_next % FS_ATTEMPT_SLOTS];
    s->attempts_next += 1;
    *record = FS_Attempts{id, 0};
  }
  record->count += 1;
  u64 count = record->count;
  OS_MutexDrop(s->attempts_mutex);
  return count;
}

static void FS_ForgetFailedReads(FS_State *s, U128 id) {
  OS_MutexTake(s->attempts_mutex);
  for (u64 i = 0; i < FS_ATTEMPT_SLOTS; i += 1) {
    if (s->attempts[i].count != 0 && U128Match(s->attempts[i].id, id)) s->attempts[i].count = 0;
  }
  OS_MutexDrop(s->attempts_mutex);
}

////////////////////////////////
// The read artifact

// What lane 0 shares with the other lanes of the read.
struct FS_ReadShared {
  b32 exists;
  u8 *buffer;
  u64 size;
  u64 handle;
  u64 total_read;  // atomic
};

AC_Artifact FileStream_Read(Str8 key, u32 *cancel_word, u32 *status, u64 *generation) {
  (void)cancel_word;
  (void)generation;
  FS_State *s = FS_StateGet();
  TempArena scratch = ScratchBegin(0, 0);
  b32 lane0 = LaneIdx() == 0;
  Str8 path;
  Rng1U64 range;
  FS_ParseKey(scratch.arena, key, &path, &range);

  FS_ReadShared *shared = 0;
  OS_FileStamp before = {};
  Arena *data_arena = 0;
  if (lane0) {
    shared = PushStruct(scratch.arena, FS_ReadShared);
    // The size and the stamp are those of the file that is read: a link is followed, and once
    // the file is open they come from the handle, so a replace between the two queries cannot
    // pair one file's size with another's bytes.
    if (path.size > 0) before = OS_FileStampFromPath(path);
    shared->exists = before.exists;
    b32 folder = (before.flags & FilePropertyFlag_Folder) != 0;
    if (shared->exists && !folder) {
      shared->handle = OS_FileOpen(OS_AccessFlag_Read | OS_AccessFlag_ShareRead | OS_AccessFlag_ShareWrite, path);
      if (shared->handle != 0) before = OS_FileStampFromHandle(shared->handle);
    }
    if (shared->exists) {
      u64 size = 0;
      if (!folder && range.max > range.min && range.min < before.size) {
        size = Min(before.size - range.min, range.max - range.min);
      }
      u64 arena_size = AlignPow2(size + ARENA_HEADER_SIZE, 4096);
      data_arena = ArenaAlloc(ArenaParams{ArenaFlag_NoChain, arena_size, arena_size, 0, "file_stream:239"});
      shared->buffer = PushArrayNoZero(data_arena, u8, size);
      shared->size = size;
    }
  }
  shared = (FS_ReadShared *)LaneBroadcastU64((u64)(uintptr_t)shared);

  // Every lane reads its share straight into the buffer the content store will keep.
  if (shared->handle != 0) {
    Rng1U64 share = LaneRange(shared->size);
    u64 read = OS_FileRead(shared->handle, R1U64(range.min + share.min, range.min + share.max), shared->buffer + share.min);
    AtomicAddU64(&shared->total_read, read);
  }
  LaneSync();

  C_Key content_key = FS_ContentKeyFromKey(key);
  AC_Artifact value = {};
  if (lane0) {
    OS_FileStamp after = before;
    if (shared->handle != 0) {
      after = OS_FileStampFromHandle(shared->handle);
      OS_FileClose(shared->handle);
    }
    value = FS_ArtifactFromContentKey(content_key);
    if (!shared->exists) {
      // A missing file has no bytes: readers find the key unbound.
      C_UnbindKey(content_key);
    } else if (shared->handle == 0 && !(before.flags & FilePropertyFlag_Folder)) {
      // An existing file that cannot be opened would fail the same way in every later tick;
      // it completes empty like a missing file.
      ArenaRelease(data_arena);
      C_UnbindKey(content_key);
      FS_ForgetFailedReads(s, content_key.id);
    } else {
      b32 unchanged = OS_FileStampMatch(after, before);
      if (unchanged && AtomicLoadU64(&shared->total_read) == shared->size) {
        C_SubmitData(content_key, &data_arena, Str8{shared->buffer, shared->size});
        FS_ForgetFailedReads(s, content_key.id);
      } else {
        ArenaRelease(data_arena);
        if (FS_NoteFailedRead(s, content_key.id) < FS_READ_ATTEMPTS_MAX) {
          // Changed during the read or read short: read again in the next tick.
          *status = AC_Status_Again;
          value = AC_Artifact{};
        } else {
          C_UnbindKey(content_key);
          FS_ForgetFailedReads(s, content_key.id);
        }
      }
    }
    // Every path read gets an entry, also a missing or unreadable one, so that the change
    // check and the next open see it appear or change and read it again.
    if (path.size > 0 && *status != AC_Status_Again) FileStream_NoteProps(path, before);
  }
  LaneSync();
  ScratchEnd(scratch);
  return value;
}

void FileStream_Destroy(AC_Artifact *value) { C_UnbindKey(FileStream_KeyFromArtifact(*value)); }

////////////////////////////////
// Requests

AC_Artifact FileStream_Open(Str8 path, Rng1U64 range, u64 deadline) {
  FS_State *s = FS_StateGet();
  TempArena scratch = ScratchBegin(0, 0);
  Access *access = AccessOpen();
  Str8 key = FileStream_KeyFromPathRange(scratch.arena, path, range);
  u64 generation = 0;
  if (path.size > 0) {
    OS_FileStamp stamp = OS_FileStampFromPath(path);
    u64 slot_idx = FS_SlotIndex(path);
    Stripe *stripe = StripeFromSlot(&s->stripes, slot_idx);
    OS_RWMutexTakeExclusive(stripe->rw_mutex);
    FileStream *stream = FS_Find(&s->slots[slot_idx], path);
    if (stream && FS_StampDiffers(stream, stamp)) FS_RecordChange(s, stream, stamp);
    if (stream) generation = stream->generation;
    OS_RWMutexDropExclusive(stripe->rw_mutex);
  }
  AC_ArtifactParams params = {};
  params.create = FileStream_Read;
  params.destroy = FileStream_Destroy;
  params.generation = generation;
  params.idle_time_us = FS_READ_IDLE_US;
  params.flags = AC_Flag_HighPriority | (deadline == U64Max ? (u32)AC_Flag_Wait : 0u);
  AC_Artifact value = AC_ArtifactFromKey(access, key, &params, deadline);
  AccessClose(access);
  ScratchEnd(scratch);
  return value;
}

b32 FileStream_DataFromPath(Arena *arena, Str8 path, Str8 *out) {
  *out = Str8Zero();
  // Without the artifact cache (before start-up, after shutdown) the direct read serves.
  if (!AC_Initialised() || ThreadIsAsyncLane() || AC_InsideTick()) return 0;
  // Kernel pseudo-files report sizes (often 0 or 4096) that their contents do not have, so
  // a stream would take every read for a short one; the direct read follows the contents.
  // A real empty file reads the same either way.
  if (Str8Match(Str8Prefix(path, 6), Str8Lit("/proc/"), 0) || Str8Match(Str8Prefix(path, 5), Str8Lit("/sys/"), 0)) {
    return 0;
  }
  OS_FileStamp stamp = OS_FileStampFromPath(path);
  if (stamp.exists && stamp.size == 0 && !(stamp.flags & FilePropertyFlag_Folder)) return 0;
  Access *access = AccessOpen();
  AC_Artifact value = FileStream_Open(path, R1U64(0, U64Max), U64Max);
  Str8 data = C_DataFromHash(access, C_HashFromKey(FileStream_KeyFromArtifact(value)));
  if (data.size > 0) *out = PushStr8Copy(arena, data);
  AccessClose(access);
  return 1;
}
