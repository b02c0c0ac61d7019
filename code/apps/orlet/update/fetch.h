// The updater's network side beside the engine: a manifest fetched from an https address or read
// from a locally configured path, the product check and comparison of the automatic check, and
// one 512 KiB piece of the bundle appended to the part file.
#pragma once

#include "apps/orlet/update/format.h"
#include "tw_os/os_file.h"

#define UPDATE_MANIFEST_CAP MB(1)
#define UPDATE_MANIFEST_TIMEOUT_MS 4000u
#define UPDATE_PIECE_SIZE 524288ull
#define UPDATE_PIECE_TIMEOUT_MS 20000u
#define UPDATE_LOCAL_COPY_BLOCK 8192ull

enum UpdateFetchStatus : u32 {
  UpdateFetch_NoAddress = 0,
  UpdateFetch_Failed = 1,
  UpdateFetch_NotFound = 2,
  UpdateFetch_NotParsable = 3,
  UpdateFetch_OtherProduct = 4,
  UpdateFetch_Parsed = 5,
};

struct UpdateFetchResult {
  u32 status;      // UpdateFetchStatus
  u32 comparison;  // UpdateCompare of the local build against the manifest's; with status 5
  Str8 version;
  Str8 track;
  u64 value4;
};

// Fetches and parses the manifest at the address: an https address (4 s, at most 10 redirects,
// none leaving https, at most 1 MiB), else a local file of 1 byte to 1 MiB; an http address is
// refused like an unreachable server. The caller passes only addresses of the local
// configuration, so a manifest read from a path is marked read_from_local_path. Returns an
// UpdateFetchStatus below 4.
u32 Update_LoadManifestFrom(Arena *arena, Str8 address, UpdateManifest *out);
// The load, then the product's name (byte for byte, when one is expected) and the comparison of
// (local track, local version) against the manifest's.
UpdateFetchResult Update_FetchManifest(Arena *arena, Str8 address, Str8 expected_product, Str8 local_track,
                                       Str8 local_version);

// One piece of at most 512 KiB from the part file's size on: a ranged https request streamed
// into the part (a 206 reply at that offset, or a 200 reply that rewrites it from byte 0), or,
// when local_allowed, the range copied from a local file. A part longer than the bundle is
// deleted first. `downloaded` gets the bytes present afterwards. Success needs a transfer that
// completed the part or grew it; a part already complete succeeds at once. progress, when given,
// holds the part's size as the bytes arrive (atomic), for a display on another thread;
// progress_moved, when given, is called on this thread after each store to it.
b32 Update_DownloadPiece(Arena *arena, Str8 address, b32 local_allowed, Str8 part_path, u64 bundle_size,
                         u64 *downloaded, u64 *progress, void (*progress_moved)(void) = 0);

// The volume query of the staging folder, through the disk-space hook when tests set one.
OS_DiskSpace Update_DiskSpace(Str8 folder);
