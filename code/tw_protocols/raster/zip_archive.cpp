// Zip archives in memory over libzip. libzip reads the central directory, checks each entry
// and inflates; this file applies the caps, keeps the name index, and copies stored entries
// straight out of the caller's buffer, finding their data through the local headers itself.
#include "tw_protocols/raster/zip_archive.h"

#include <zip.h>

#include "tw_base/byte_reader.h"

namespace {

// End-of-central-directory record: the last "PK\5\6" whose comment reaches the buffer's end
// at most, searched over the final 22 + 65535 bytes.
b32 ZipFindCentralDirectory(Str8 source, u64 *out_offset, u64 *out_count) {
  if (source.size < 22) return 0;
  u64 lowest = source.size > 22 + 65535 ? source.size - 22 - 65535 : 0;
  for (u64 at = source.size - 22 + 1; at-- > lowest;) {
    if (!Bytes_MatchLit(source, at, "PK\x05\x06")) continue;
    *out_count = Bytes_U16LE(source, at + 10);
    *out_offset = Bytes_U32LE(source, at + 16);
    return 1;
  }
  return 0;
}

// Sets the stored-direct fields of the entries from the central directory's records and the
// local headers. Any record that cannot be read leaves the later entries to libzip.
void ZipMarkStoredDirect(Str8 source, ZipEntry *entries, u64 entry_count) {
  u64 directory = 0, record_count = 0;
  if (!ZipFindCentralDirectory(source, &directory, &record_count)) return;
  // Records in central-directory order; entries are in the same order (a subset of them).
  u64 at = directory;
  u64 next_entry = 0;
  for (u64 record = 0; record < record_count && next_entry < entry_count; record += 1) {
    if (!Bytes_MatchLit(source, at, "PK\x01\x02") || !Bytes_Has(source, at, 46)) return;
    u16 flags = Bytes_U16LE(source, at + 8);
    u16 method = Bytes_U16LE(source, at + 10);
    u64 local = Bytes_U32LE(source, at + 42);
    u64 record_size = 46ull + Bytes_U16LE(source, at + 28) + Bytes_U16LE(source, at + 30) + Bytes_U16LE(source, at + 32);
    ZipEntry *entry = &entries[next_entry];
    if (entry->entry_index == record) {
      next_entry += 1;
      if (method == 0 && (flags & 1) == 0 && entry->compressed_size == entry->uncompressed_size &&
          Bytes_MatchLit(source, local, "PK\x03\x04") && Bytes_Has(source, local, 30)) {
        u64 data = local + 30 + Bytes_U16LE(source, local + 26) + Bytes_U16LE(source, local + 28);
        if (Bytes_Has(source, data, entry->uncompressed_size)) {
          entry->stored_direct = 1;
          entry->stored_data_offset = data;
        }
      }
    }
    at += record_size;
  }
}

u64 ZipNameHash(Str8 name) {
  u64 h = 5381;
  for (u64 i = 0; i < name.size; i += 1) {
    u8 c = name.str[i];
    if (c >= 'A' && c <= 'Z') c = (u8)(c + 32);
    h = h * 33 + c;
  }
  return (u32)h;
}

b32 ZipNamesMatch(Str8 a, Str8 b) {
  if (a.size != b.size) return 0;
  for (u64 i = 0; i < a.size; i += 1) {
    u8 x = a.str[i], y = b.str[i];
    if (x >= 'A' && x <= 'Z') x = (u8)(x + 32);
    if (y >= 'A' && y <= 'Z') y = (u8)(y + 32);
    if (x != y) return 0;
  }
  return 1;
}

// Over the 100:1 ratio, or the product overflows; a compressed size of 0 is not tested.
b32 ZipRatioExceeded(u64 uncompressed, u64 compressed) {
  if (compressed == 0) return 0;
  u64 limit = 0;
  return MulU64Overflow(compressed, ZIP_MAX_RATIO, &limit) || uncompressed > limit;
}

// Inflates (or reads) the entry through libzip into exactly `size` bytes; an entry that yields
// fewer or more bytes than declared, or fails its checksum, is a failure.
b32 ZipReadThroughLibrary(zip_t *archive, u32 index, u8 *buffer, u64 size) {
  zip_file_t *file = zip_fopen_index(archive, index, 0);
  if (!file) return 0;
  u64 done = 0;
  b32 ok = 1;
  while (done < size) {
    zip_int64_t got = zip_fread(file, buffer + done, size - done);
    if (got <= 0) {
      ok = 0;
      break;
    }
    done += (u64)got;
  }
  // The end must follow at once: reading on also has libzip compare the checksum.
  u8 extra = 0;
  if (ok && zip_fread(file, &extra, 1) != 0) ok = 0;
  zip_fclose(file);
  return ok;
}

}  // namespace

b32 Zip_SizeGuard(u64 uncompressed_size, u64 compressed_size, u64 already_extracted) {
  if (uncompressed_size == 0) return 1;
  if (uncompressed_size > ZIP_MAX_ENTRY_BYTES) return 0;
  u64 total = 0;
  if (AddU64Overflow(uncompressed_size, already_extracted, &total) || total > ZIP_MAX_EXTRACTED_BYTES) return 0;
  return !ZipRatioExceeded(uncompressed_size, compressed_size);
}

void Zip_CloseReader(ZipReader *reader) {
  if (!reader) return;
  if (reader->archive) zip_discard((zip_t *)reader->archive);
  MemoryZeroStruct(reader);
}

b32 Zip_OpenFromMemory(Arena *arena, Str8 source, ZipReader *out) {
  if (!out) return 0;
  MemoryZeroStruct(out);
  if (!arena || !source.str || source.size == 0) return 0;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *buffer = zip_source_buffer_create(source.str, source.size, 0, &error);
  if (!buffer) {
    zip_error_fini(&error);
    return 0;
  }
  zip_t *archive = zip_open_from_source(buffer, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(buffer);
    return 0;
  }
  out->archive = archive;
  out->source = source;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0 || count > ZIP_MAX_ENTRIES) {
    Zip_CloseReader(out);
    return 0;
  }
  ZipEntry *entries = PushArray(arena, ZipEntry, count > 0 ? (u64)count : 1);
  u64 kept = 0;
  for (u32 i = 0; i < (u32)count; i += 1) {
    zip_stat_t st;
    zip_stat_init(&st);
    const zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if (zip_stat_index(archive, i, 0, &st) != 0 || (st.valid & needed) != needed || !st.name) {
      Zip_CloseReader(out);
      return 0;
    }
    Str8 name = Str8Make(st.name, strlen(st.name));
    b32 directory = name.size > 0 && name.str[name.size - 1] == '/';
    if (directory || st.size == 0) continue;
    ZipEntry *entry = &entries[kept++];
    entry->name = PushStr8Copy(arena, name);
    entry->uncompressed_size = st.size;
    entry->compressed_size = st.comp_size;
    entry->entry_index = i;
    entry->compression_method = (u32)st.comp_method;
    // One oversized member leaves the others readable; it alone is refused when asked for.
    entry->too_large = st.size > ZIP_MAX_ENTRY_BYTES || ZipRatioExceeded(st.size, st.comp_size);
    if (!entry->too_large) out->total_uncompressed += st.size;
  }
  out->entries = entries;
  out->entry_count = kept;
  ZipMarkStoredDirect(source, entries, kept);

  u32 slot_count = 16;
  if (2 * kept + 8 > 16) {
    slot_count = 32;
    while (slot_count < 2 * kept + 8) slot_count *= 2;
  }
  out->slots = PushArray(arena, u32, slot_count);
  out->slot_mask = slot_count - 1;
  for (u64 i = 0; i < kept; i += 1) {
    u32 slot = (u32)ZipNameHash(entries[i].name) & out->slot_mask;
    while (out->slots[slot] != 0) slot = (slot + 1) & out->slot_mask;
    out->slots[slot] = (u32)i + 1;
  }
  out->open = 1;
  return 1;
}

ZipEntry *Zip_FindEntry(ZipReader *reader, Str8 name) {
  if (!reader || !reader->open) return 0;
  if (!reader->slots) {
    for (u64 i = 0; i < reader->entry_count; i += 1) {
      if (ZipNamesMatch(reader->entries[i].name, name)) return &reader->entries[i];
    }
    return 0;
  }
  u32 slot = (u32)ZipNameHash(name) & reader->slot_mask;
  for (u64 probe = 0; probe <= reader->slot_mask; probe += 1) {
    u32 value = reader->slots[slot];
    if (value == 0) return 0;
    ZipEntry *entry = &reader->entries[value - 1];
    if (ZipNamesMatch(entry->name, name)) return entry;
    slot = (slot + 1) & reader->slot_mask;
  }
  return 0;
}

Str8 Zip_ExtractEntry(Arena *arena, ZipReader *reader, u32 entry_index) {
  if (!arena || !reader || !reader->open || !reader->archive) return Str8Zero();
  zip_t *archive = (zip_t *)reader->archive;
  for (u64 i = 0; i < reader->entry_count; i += 1) {
    ZipEntry *entry = &reader->entries[i];
    if (entry->entry_index != entry_index) continue;
    if (!Zip_SizeGuard(entry->uncompressed_size, entry->compressed_size, 0)) return Str8Zero();
    u64 size = entry->uncompressed_size;
    if (entry->stored_direct && Bytes_Has(reader->source, entry->stored_data_offset, size)) {
      u8 *buffer = PushArrayNoZero(arena, u8, size);
      MemoryCopy(buffer, reader->source.str + entry->stored_data_offset, size);
      return Str8Make(buffer, size);
    }
    TempArena undo = TempArenaBegin(arena);
    u8 *buffer = PushArrayNoZero(arena, u8, size);
    if (!ZipReadThroughLibrary(archive, entry_index, buffer, size)) {
      TempArenaEnd(undo);
      return Str8Zero();
    }
    return Str8Make(buffer, size);
  }
  // An entry the index left out (zero length): its statistics come from libzip.
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, entry_index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || !st.name) return Str8Zero();
  u64 name_size = strlen(st.name);
  if (name_size > 0 && st.name[name_size - 1] == '/') return Str8Zero();
  u64 compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  if (st.size == 0 || !Zip_SizeGuard(st.size, compressed, 0)) return Str8Zero();
  TempArena undo = TempArenaBegin(arena);
  u8 *buffer = PushArrayNoZero(arena, u8, st.size);
  if (!ZipReadThroughLibrary(archive, entry_index, buffer, st.size)) {
    TempArenaEnd(undo);
    return Str8Zero();
  }
  return Str8Make(buffer, st.size);
}

void Zip_WriteListPush(Arena *arena, ZipWriteList *list, Str8 name, Str8 data, u32 store, u32 fastest) {
  ZipWriteEntry *entry = PushArray(arena, ZipWriteEntry, 1);
  entry->name = name;
  entry->data = data;
  entry->store = store;
  entry->fastest = fastest;
  if (list->last) {
    list->last->next = entry;
  } else {
    list->first = entry;
  }
  list->last = entry;
  list->entry_count += 1;
  list->total_bytes += data.size;
}

Str8 Zip_WriteArchive(Arena *arena, const ZipWriteList *list) {
  if (!arena || !list || !list->first || list->entry_count == 0) return Str8Zero();
  for (ZipWriteEntry *e = list->first; e; e = e->next) {
    if (!e->data.str || e->data.size == 0 || !e->name.str || e->name.size == 0) return Str8Zero();
  }
  zip_error_t error;
  zip_error_init(&error);
  // An empty in-memory source that the archive writes into; kept so it outlives zip_close.
  zip_source_t *target = zip_source_buffer_create(0, 0, 0, &error);
  if (!target) {
    zip_error_fini(&error);
    return Str8Zero();
  }
  zip_source_keep(target);
  zip_t *archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(target);
    zip_source_free(target);
    return Str8Zero();
  }
  TempArena scratch = ScratchBegin(&arena, 1);
  b32 ok = 1;
  for (ZipWriteEntry *e = list->first; e && ok; e = e->next) {
    Str8 name = PushStr8Copy(scratch.arena, e->name);
    zip_source_t *data = zip_source_buffer(archive, e->data.str, e->data.size, 0);
    if (!data) {
      ok = 0;
      break;
    }
    zip_int64_t index = zip_file_add(archive, (const char *)name.str, data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      ok = 0;
      break;
    }
    zip_int32_t method = e->store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    zip_uint32_t level = e->store ? 0 : (e->fastest ? 1 : 6);
    if (zip_set_file_compression(archive, (zip_uint64_t)index, method, level) != 0) ok = 0;
  }
  ScratchEnd(scratch);
  if (!ok) {
    zip_discard(archive);
    zip_source_free(target);
    return Str8Zero();
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    zip_source_free(target);
    return Str8Zero();
  }
  Str8 result = Str8Zero();
  if (zip_source_open(target) == 0) {
    zip_source_seek(target, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(target);
    zip_source_seek(target, 0, SEEK_SET);
    if (size > 0) {
      u8 *bytes = PushArrayNoZero(arena, u8, (u64)size);
      if (zip_source_read(target, bytes, (zip_uint64_t)size) == size) result = Str8Make(bytes, (u64)size);
    }
    zip_source_close(target);
  }
  zip_source_free(target);
  return result;
}
