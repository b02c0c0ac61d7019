// Update manifests (UPD1) and update bundles (CVLU): their readers, the syntax and comparison
// of versions and tracks, and the rules every file name and path taken from them must pass.
// The readers trust nothing: every length is checked against the bytes present, and any
// violation refuses the whole file.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"

#define UPDATE_MANIFEST_MAGIC 0x445055u
#define UPDATE_MANIFEST_HEADER_SIZE 32u
#define UPDATE_BUNDLE_HEADER_SIZE 12u
#define UPDATE_BUNDLE_ENTRY_MAX (1ull << 30)
#define UPDATE_NAME_MAX 128u
#define UPDATE_PATH_MAX 240u
#define UPDATE_DIGEST_SIZE 16u
#define UPDATE_SIGNATURE_SIZE 64u

struct UpdateSharedPackage {
  Str8 name;
  Str8 source;
  u8 digest[UPDATE_DIGEST_SIZE];
};

struct UpdateManifest {
  Str8 product;
  Str8 track;
  Str8 version;
  u64 value4;  // carried along, read by nothing
  Str8 bundle_address;
  u64 bundle_size;
  u8 digest[UPDATE_DIGEST_SIZE];        // XXH3-128 of the bundle, low half first
  u8 signature[UPDATE_SIGNATURE_SIZE];  // Ed25519ph over the whole bundle
  Str8 text9;                           // carried along, read by nothing
  UpdateSharedPackage *packages;
  u32 package_count;
  // Set by the caller that read the manifest from a locally configured path (never by the
  // parser): only such a manifest may name a local bundle path.
  b32 read_from_local_path;
};

struct UpdateVersion {
  u32 major;
  u32 minor;
  u32 patch;
  u32 build;
  b32 valid;
};

enum UpdateCompare : u32 {
  UpdateCompare_NotComparable = 0,
  UpdateCompare_Same = 1,
  UpdateCompare_Newer = 2,
  UpdateCompare_Older = 3,
  UpdateCompare_OtherTrack = 4,
};

// 1 when the whole manifest is valid; the record is cleared first and must not be used after
// a failure. Texts are copied into the arena with a terminating zero.
b32 Update_ParseManifest(Arena *arena, Str8 bytes, UpdateManifest *out);
UpdateVersion Update_ParseVersion(Str8 text);
// "stable" 1, "beta" 2, "nightly" 3, anything else 0.
u32 Update_TrackChannel(Str8 track);
// Build A against build B: UpdateCompare.
u32 Update_CompareBuilds(Str8 track_a, Str8 version_a, Str8 track_b, Str8 version_b);
b32 Update_IsSafeName(Str8 text);
b32 Update_IsSafeRelativePath(Str8 text);

// Bundle walking over an open file: the header, then one entry at a time. Every entry's path
// passes the relative path rule and its contents lie wholly inside the file; the walker leaves
// the position after the entry's contents.
struct UpdateBundleReader {
  int fd;
  u64 file_size;
  u64 pos;
  u32 entry_count;
  u32 entries_read;
};

struct UpdateBundleEntry {
  Str8 path;  // on the caller's arena, zero-terminated
  u64 contents_offset;
  u64 size;
};

b32 Update_BundleBegin(UpdateBundleReader *reader, int fd);
// 0 at the end of the entries or on any violation; `failed` tells which.
b32 Update_BundleNextEntry(Arena *arena, UpdateBundleReader *reader, UpdateBundleEntry *out, b32 *failed);

// Unpacks the bundle into the destination folder (created here when absent; its parent must
// exist). Files are created exclusively, never through a link, 0755 for the executable's
// entry and for ELF files and 0644 otherwise. Files already written stay on failure; the
// caller removes the destination.
b32 Update_ExtractBundle(Str8 bundle_path, Str8 destination, Str8 executable_name);
b32 Update_ExtractBundleFromFd(int fd, Str8 destination, Str8 executable_name);
