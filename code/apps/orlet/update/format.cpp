// The manifest reader, versions and tracks, the name and path rules, and the bundle reader with
// the extraction of a verified bundle into a folder.
#include "apps/orlet/update/format.h"

#include "tw_base/checksum.h"
#include "tw_base/intrinsics.h"
#include "tw_os/os_file.h"
#include "tw_base/byte_reader.h"

////////////////////////////////
// Manifest

// Places 1 to 10; a string place takes its value only when the tag matches.
enum UpdatePlaceKind : u32 { UpdatePlace_String, UpdatePlace_U64, UpdatePlace_Bytes, UpdatePlace_U32 };

// Checks the header, then walks the payload in a fixed order: ten places first, package records
// after them. A value belongs to a field by its position, and its tag only confirms that. The
// digest and signature are merely copied out here; Update_VerifyBundleFd later holds them against
// the bundle itself.
b32 Update_ParseManifest(Arena *arena, Str8 bytes, UpdateManifest *out) {
  MemoryZeroStruct(out);
  if (bytes.size < UPDATE_MANIFEST_HEADER_SIZE) return 0;
  if (LoadU32LE(bytes.str) != UPDATE_MANIFEST_MAGIC || LoadU32LE(bytes.str + 4) != 1) return 0;
  u32 flags = LoadU32LE(bytes.str + 8);
  u32 header_size = LoadU32LE(bytes.str + 12);
  if (header_size != 0 && header_size != UPDATE_MANIFEST_HEADER_SIZE) return 0;
  u64 payload_size = LoadU64LE(bytes.str + 16);
  // The size test at the top keeps this subtraction from wrapping. Bytes beyond the stated payload
  // are tolerated and ignored.
  if (payload_size > bytes.size - UPDATE_MANIFEST_HEADER_SIZE) return 0;
  Str8 payload = Str8Make(bytes.str + UPDATE_MANIFEST_HEADER_SIZE, payload_size);
  // The checksum is compared only when bit 0 of the flags is set; otherwise the field at offset 24
  // is not looked at.
  if ((flags & 1) && HashCrc32C(payload.str, payload.size) != LoadU32LE(bytes.str + 24)) return 0;
  if (payload.size < 8) return 0;
  u32 record_count = LoadU32LE(payload.str);
  ByteReader reader = ByteReader_Make(payload);
  ByteReader_Skip(&reader, 8);

  // This table and the one below are both indexed by place - 1, so a changed place must be changed
  // in both. Places that are not strings have a null pointer there.
  static const u32 kinds[10] = {UpdatePlace_String, UpdatePlace_String, UpdatePlace_String, UpdatePlace_U64,
                                UpdatePlace_String, UpdatePlace_U64,    UpdatePlace_Bytes,  UpdatePlace_Bytes,
                                UpdatePlace_String, UpdatePlace_U32};
  Str8 *strings[10] = {&out->product, &out->track, &out->version, 0, &out->bundle_address, 0, 0, 0, &out->text9, 0};
  u32 package_count = 0;
  for (u32 place = 1; place <= 10; place += 1) {
    u32 kind = kinds[place - 1];
    // A missing string place is skipped, but a missing place of another kind refuses the manifest.
    // As place 10 is not a string, fewer than ten records can never pass: with 9 records the loop
    // still fails at place 10.
    if (place > record_count) {
      if (kind == UpdatePlace_String) continue;
      return 0;
    }
    u32 tag = ByteReader_U32LE(&reader);
    ByteReader_Skip(&reader, 4);
    u64 value_size = ByteReader_U64LE(&reader);
    Str8 value = ByteReader_Bytes(&reader, value_size);
    if (reader.failed) return 0;
    if (kind == UpdatePlace_String) {
      // A string under an unexpected tag is still consumed, so the reader stays aligned with the
      // next record, and its field stays empty.
      if (tag == place) *strings[place - 1] = PushStr8Copy(arena, value);
      continue;
    }
    u64 want = kind == UpdatePlace_U64   ? 8
               : kind == UpdatePlace_U32 ? 4
               : place == 7              ? UPDATE_DIGEST_SIZE
                                         : UPDATE_SIGNATURE_SIZE;
    // The exact size is what lets the fixed-width loads and copies below read the value without
    // further bounds checks.
    if (tag != place || value_size != want) return 0;
    if (place == 4) out->value4 = LoadU64LE(value.str);
    if (place == 6) out->bundle_size = LoadU64LE(value.str);
    if (place == 7) MemoryCopy(out->digest, value.str, UPDATE_DIGEST_SIZE);
    if (place == 8) MemoryCopy(out->signature, value.str, UPDATE_SIGNATURE_SIZE);
    if (place == 10) package_count = LoadU32LE(value.str);
  }

  // Every package record needs a 16-byte header and a 20-byte value at least, so a count the
  // payload cannot hold is refused before anything is allocated for it.
  if ((u64)record_count < 10ull + package_count) return 0;
  // 36 is the 16-byte record header plus the 20-byte minimum value. With 100 bytes remaining, 100
  // / 36 gives 2, so a count of 3 is refused.
  if ((u64)package_count > ByteReader_Remaining(&reader) / 36) return 0;
  if (package_count) out->packages = PushArray(arena, UpdateSharedPackage, package_count);
  for (u32 i = 0; i < package_count; i += 1) {
    u32 tag = ByteReader_U32LE(&reader);
    ByteReader_Skip(&reader, 4);
    u64 value_size = ByteReader_U64LE(&reader);
    Str8 value = ByteReader_Bytes(&reader, value_size);
    if (reader.failed || tag != 11 || value_size < 20) return 0;
    u64 name_size = LoadU16LE(value.str);
    // The value holds a 2-byte length, the name, a 2-byte length, the source and a 16-byte digest,
    // hence 20 fixed bytes. This test must come before the second length is loaded, because that
    // length's offset depends on the name. A name of 5 and a source of 7 bytes put the digest at
    // offset 16 and need 32 bytes; a longer value is accepted.
    if (name_size + 20 > value_size) return 0;
    u64 source_size = LoadU16LE(value.str + 2 + name_size);
    if (name_size + source_size + 20 > value_size) return 0;
    UpdateSharedPackage *package = &out->packages[i];
    package->name = PushStr8Copy(arena, Str8Make(value.str + 2, name_size));
    package->source = PushStr8Copy(arena, Str8Make(value.str + 4 + name_size, source_size));
    MemoryCopy(package->digest, value.str + 4 + name_size + source_size, UPDATE_DIGEST_SIZE);
  }
  // Set only after every record has passed, so a failed parse leaves the count at 0 even if the
  // array was already allocated.
  out->package_count = package_count;
  return 1;
}

////////////////////////////////
// Versions and tracks

// Decimal digits without a leading zero ("0" alone allowed) that fit in 32 bits.
static b32 Update_ParseComponent(Str8 text, u32 *out) {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; a larger ten-digit
  // number is caught after the loop.
  if (text.size == 0 || text.size > 10) return 0;
  if (text.size > 1 && text.str[0] == '0') return 0;
  u64 value = 0;
  for (u64 i = 0; i < text.size; i += 1) {
    u8 c = text.str[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  if (value > 0xFFFFFFFFull) return 0;
  *out = (u32)value;
  return 1;
}

// Reads major.minor.patch with an optional +build. Each separator position starts at text.size,
// which means not found. In "1.2.3+45" the dots are at 1 and 3 and the plus at 5, so the parts are
// 1, 2, 3 and 45.
UpdateVersion Update_ParseVersion(Str8 text) {
  UpdateVersion version = {};
  u64 dot1 = text.size, dot2 = text.size, plus = text.size;
  for (u64 i = 0; i < text.size; i += 1) {
    if (text.str[i] == '.') {
      if (dot1 == text.size) {
        dot1 = i;
      } else if (dot2 == text.size) {
        dot2 = i;
      } else {
        return version;
      }
    } else if (text.str[i] == '+') {
      if (plus != text.size) return version;
      plus = i;
    }
  }
  if (text.size == 0 || dot1 == text.size || dot2 == text.size) return version;
  // The plus must follow both dots, so "1.2+3.4" is refused.
  if (plus != text.size && plus < dot2) return version;
  b32 ok = Update_ParseComponent(Str8Substr(text, 0, dot1), &version.major) &&
           Update_ParseComponent(Str8Substr(text, dot1 + 1, dot2), &version.minor) &&
           Update_ParseComponent(Str8Substr(text, dot2 + 1, plus), &version.patch);
  // Without a plus the build stays 0, which makes "1.2.3" compare equal to "1.2.3+0".
  if (ok && plus != text.size) ok = Update_ParseComponent(Str8Substr(text, plus + 1, text.size), &version.build);
  version.valid = ok;
  // Clears the parts parsed before the failing one, so an invalid version is all zeros.
  if (!ok) version = UpdateVersion{};
  return version;
}

// The match is case-sensitive: "Beta" yields 0.
u32 Update_TrackChannel(Str8 track) {
  if (Str8Match(track, Str8Lit("stable"), 0)) return 1;
  if (Str8Match(track, Str8Lit("beta"), 0)) return 2;
  if (Str8Match(track, Str8Lit("nightly"), 0)) return 3;
  return 0;
}

// The answer describes build B as seen from build A: with A at 1.9.0 and B at 1.10.0 on one track
// it is Newer, since parts compare as numbers. Update_ApplyBundle passes the installed build as A
// and goes on only for Newer, so swapping the arguments would reverse its decision.
u32 Update_CompareBuilds(Str8 track_a, Str8 version_a, Str8 track_b, Str8 version_b) {
  u32 channel_a = Update_TrackChannel(track_a);
  u32 channel_b = Update_TrackChannel(track_b);
  UpdateVersion a = Update_ParseVersion(version_a);
  UpdateVersion b = Update_ParseVersion(version_b);
  // Must precede the track comparison: two unknown tracks both have channel 0 and would otherwise
  // count as the same track.
  if (!channel_a || !channel_b || !a.valid || !b.valid) return UpdateCompare_NotComparable;
  if (channel_a != channel_b) return UpdateCompare_OtherTrack;
  u32 va[4] = {a.major, a.minor, a.patch, a.build};
  u32 vb[4] = {b.major, b.minor, b.patch, b.build};
  for (u32 i = 0; i < 4; i += 1) {
    if (vb[i] > va[i]) return UpdateCompare_Newer;
    if (vb[i] < va[i]) return UpdateCompare_Older;
  }
  return UpdateCompare_Same;
}

////////////////////////////////
// Names and paths

b32 Update_IsSafeName(Str8 text) {
  if (text.size == 0 || text.size > UPDATE_NAME_MAX) return 0;
  if (Str8Match(text, Str8Lit("."), 0) || Str8Match(text, Str8Lit(".."), 0)) return 0;
  for (u64 i = 0; i < text.size; i += 1) {
    u8 c = text.str[i];
    // Bytes from 127 up pass, so UTF-8 names are accepted.
    if (c < 32 || c == '/' || c == ':' || c == '\\') return 0;
  }
  return 1;
}

b32 Update_IsSafeRelativePath(Str8 text) {
  if (text.size == 0 || text.size > UPDATE_PATH_MAX) return 0;
  u64 start = 0;
  // The loop runs one step past the last byte so that the final component is checked too. Empty
  // components fail the name rule, which refuses "/a", "a//b" and "a/".
  for (u64 i = 0; i <= text.size; i += 1) {
    if (i == text.size || text.str[i] == '/') {
      if (!Update_IsSafeName(Str8Substr(text, start, i))) return 0;
      start = i + 1;
    }
  }
  return 1;
}

////////////////////////////////
// Bundles

static b32 Update_ReadExact(u64 file, u64 offset, void *dst, u64 size) {
  return OS_FileRead(file, R1U64(offset, offset + size), dst) == size;
}

// The reader borrows the descriptor and never closes it. The size taken here is the bound for all
// later entry checks.
b32 Update_BundleBegin(UpdateBundleReader *reader, int fd) {
  MemoryZeroStruct(reader);
  reader->fd = fd;
  if (fd < 0) return 0;
  u64 file = OS_FileHandleFromFd(fd);
  OS_FileEntry entry = OS_FileEntryFromHandle(file);
  if (entry.kind != OS_FileKind_Regular) return 0;
  reader->file_size = entry.size;
  u8 header[UPDATE_BUNDLE_HEADER_SIZE];
  if (reader->file_size < sizeof(header) || !Update_ReadExact(file, 0, header, sizeof(header))) return 0;
  // The count is checked before the magic: a bundle without entries is refused whatever it is.
  reader->entry_count = LoadU32LE(header + 8);
  if (reader->entry_count == 0) return 0;
  if (!MemoryMatch(header, "CVLU", 4) || LoadU32LE(header + 4) != 1) return 0;
  reader->pos = sizeof(header);
  return 1;
}

// The failure flag is raised before the checks and lowered only on success, so each early return
// reports a violation. The position and entry counter move only once an entry has passed
// completely. For an entry at 12 with the path "bin/a" and 100 bytes of contents, the path starts
// at 14, the size at 19 and the contents at 27, and the next entry is expected at 127.
b32 Update_BundleNextEntry(Arena *arena, UpdateBundleReader *reader, UpdateBundleEntry *out, b32 *failed) {
  MemoryZeroStruct(out);
  *failed = 0;
  // Bytes after the last counted entry are not examined.
  if (reader->entries_read >= reader->entry_count) return 0;
  *failed = 1;
  u8 length_bytes[2];
  u64 file = OS_FileHandleFromFd(reader->fd);
  if (!Bytes_RangeOk(reader->file_size, reader->pos, 2) || !Update_ReadExact(file, reader->pos, length_bytes, 2))
    return 0;
  u64 path_size = LoadU16LE(length_bytes);
  if (path_size == 0 || path_size > UPDATE_PATH_MAX) return 0;
  u64 at = reader->pos + 2;
  if (!Bytes_RangeOk(reader->file_size, at, path_size + 8)) return 0;
  u8 path_bytes[UPDATE_PATH_MAX + 8];
  if (!Update_ReadExact(file, at, path_bytes, path_size + 8)) return 0;
  Str8 path = Str8Make(path_bytes, path_size);
  if (!Update_IsSafeRelativePath(path)) return 0;
  u64 size = LoadU64LE(path_bytes + path_size);
  if (size > UPDATE_BUNDLE_ENTRY_MAX) return 0;
  at += path_size + 8;
  if (!Bytes_RangeOk(reader->file_size, at, size)) return 0;
  out->path = PushStr8Copy(arena, path);
  out->contents_offset = at;
  out->size = size;
  reader->pos = at + size;
  reader->entries_read += 1;
  *failed = 0;
  return 1;
}

// Opens (making when absent) one folder below a folder, never through a link.
static u64 Update_OpenSubfolder(u64 parent, Str8 name) {
  // A folder that already exists is fine, because several entries may share it.
  if (OS_MakeFolderInFolder(parent, name, 0755) == OS_MakeFolder_Failed) return 0;
  return OS_FileOpenInFolder(parent, OS_OpenFlag_Read | OS_OpenFlag_Folder | OS_OpenFlag_NoFollow, name, 0);
}

static b32 Update_ExtractEntry(u64 bundle, u64 root, const UpdateBundleEntry *entry, Str8 executable_name, u8 *buffer,
                               u64 buffer_size) {
  // Walk the folders of the path one component at a time below the destination.
  u64 folder = OS_FileDuplicate(root);
  // Working on a duplicate lets the walk close each handle it leaves while root stays open for the
  // next entry.
  if (folder == 0) return 0;
  Str8 name = entry->path;
  // For "bin/lib/a.so" this opens bin, then lib inside it, and leaves "a.so" as the name to
  // create.
  for (u64 slash; (slash = Str8FindNeedle(name, 0, Str8Lit("/"), 0)) < name.size; name = Str8Skip(name, slash + 1)) {
    u64 next = Update_OpenSubfolder(folder, Str8Prefix(name, slash));
    // The parent is closed before the result is tested, so a failed step leaks no handle.
    OS_FileClose(folder);
    if (next == 0) return 0;
    folder = next;
  }
  u8 magic[4] = {};
  b32 is_elf = entry->size >= 4 && Update_ReadExact(bundle, entry->contents_offset, magic, 4) &&
               MemoryMatch(magic,
                           "\x7F"
                           "ELF",
                           4);
  // The name is compared with the entry's whole path, so an executable in a subfolder must be
  // given with that folder.
  b32 executable = is_elf || Str8Match(entry->path, executable_name, 0);
  u32 mode = executable ? 0755 : 0644;
  // Exclusive creation also makes a bundle that lists the same path twice fail at the second
  // entry.
  u64 file = OS_FileOpenInFolder(
      folder, OS_OpenFlag_Write | OS_OpenFlag_Create | OS_OpenFlag_Exclusive | OS_OpenFlag_NoFollow, name, mode);
  OS_FileClose(folder);
  if (file == 0) return 0;
  // The creation mode went through the umask; the modes are the bundle rule's, exactly.
  b32 ok = OS_FileSetPermissions(file, mode);
  u64 done = 0;
  // With a 65536-byte buffer, 150000 bytes go in pieces of 65536, 65536 and 18928. An empty entry
  // skips the loop and leaves an empty file.
  while (ok && done < entry->size) {
    u64 piece = Min(buffer_size, entry->size - done);
    ok = Update_ReadExact(bundle, entry->contents_offset + done, buffer, piece);
    if (ok) ok = OS_FileWrite(file, R1U64(done, done + piece), buffer) == piece;
    done += piece;
  }
  // A write error may surface only at close, so a failed close fails the entry.
  if (!OS_FileClose(file)) ok = 0;
  return ok;
}

// The descriptor stays open and remains the caller's. Reads name their own offsets, so a bundle
// just hashed through the same descriptor needs no rewind.
b32 Update_ExtractBundleFromFd(int fd, Str8 destination, Str8 executable_name) {
  if (fd < 0 || destination.size == 0) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  b32 ok = 0;
  if (OS_MakeFolderWith(destination, 0755) != OS_MakeFolder_Failed) {
    u64 root = OS_FileOpenWith(OS_OpenFlag_Read | OS_OpenFlag_Folder | OS_OpenFlag_NoFollow, destination, 0);
    UpdateBundleReader reader;
    if (root != 0 && Update_BundleBegin(&reader, fd)) {
      u64 buffer_size = 65536;
      // Allocated before the loop takes its arena mark, so the pop after each entry does not
      // release it.
      u8 *buffer = PushArrayNoZero(scratch.arena, u8, buffer_size);
      ok = 1;
      for (;;) {
        u64 pos = ArenaPos(scratch.arena);
        UpdateBundleEntry entry;
        b32 failed = 0;
        if (!Update_BundleNextEntry(scratch.arena, &reader, &entry, &failed)) {
          ok = !failed;
          break;
        }
        if (!Update_ExtractEntry(OS_FileHandleFromFd(fd), root, &entry, executable_name, buffer, buffer_size)) {
          ok = 0;
          break;
        }
        // Frees the entry's path copy, which keeps scratch use independent of the number of
        // entries.
        ArenaPopTo(scratch.arena, pos);
      }
    }
    if (root != 0) OS_FileClose(root);
  }
  ScratchEnd(scratch);
  return ok;
}

b32 Update_ExtractBundle(Str8 bundle_path, Str8 destination, Str8 executable_name) {
  if (bundle_path.size == 0 || destination.size == 0) return 0;
  u64 file = OS_FileOpenWith(OS_OpenFlag_Read, bundle_path, 0);
  if (file == 0) return 0;
  // The descriptor belongs to the file handle, so closing the handle below is the only close.
  b32 ok = Update_ExtractBundleFromFd(OS_FdFromFileHandle(file), destination, executable_name);
  OS_FileClose(file);
  return ok;
}
