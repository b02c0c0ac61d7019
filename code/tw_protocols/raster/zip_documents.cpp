// Zip-based documents shown by the raster they carry: OpenRaster (11) and Krita (12) by their
// merged image, OpenDocument drawings (49) by their thumbnail. The writers are in
// zip_documents_write.cpp.
#include "tw_protocols/raster/raster_formats.h"

#include "tw_base/intrinsics.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/jpeg_decoder.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_protocols/raster/zip_archive.h"

#define ODG_MIMETYPE_WINDOW 4194304ull  // 4 MiB
#define ODG_MIN_BYTES 51

namespace {

// Whether the stored name ends in one of the suffixes, ASCII case folded.
b32 NameEndsWithAny(Str8 name, const char *const *suffixes, u64 count) {
  for (u64 i = 0; i < count; i += 1) {
    if (Str8EndsWith(name, Str8C(suffixes[i]), StringMatchFlag_CaseInsensitive)) return 1;
  }
  return 0;
}

const char *const odg_png_thumbnails[] = {"Thumbnails/thumbnail.png", "Thumbnails\\thumbnail.png"};
const char *const odg_jpeg_thumbnails[] = {"Thumbnails/thumbnail.jpg", "Thumbnails/thumbnail.jpeg",
                                           "Thumbnails\\thumbnail.jpg"};

// Decodes one member with `decode`. A stored member that lies whole in the archive is decoded
// where it lies (the decoders only read their input), sparing a copy of a merged image that can
// be tens of megabytes; any other member is extracted for the call.
void DecodeMember(RasterImage *out, Arena *arena, ZipReader *reader, const ZipEntry *entry, RasterDecodeFn *decode) {
  MemoryZeroStruct(out);
  if (entry->stored_direct && Zip_SizeGuard(entry->uncompressed_size, entry->compressed_size, 0) &&
      Bytes_Has(reader->source, entry->stored_data_offset, entry->uncompressed_size)) {
    decode(out, arena, Str8Make(reader->source.str + entry->stored_data_offset, entry->uncompressed_size));
    return;
  }
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 member = Zip_ExtractEntry(scratch.arena, reader, entry->entry_index);
  if (member.size) decode(out, arena, member);
  ScratchEnd(scratch);
}

}  // namespace

void ORA_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!arena || Raster_SniffFormat(bytes) != RasterFormat_Ora) return;
  // The reader's index is working memory: it goes with the scratch, the image stays on the arena.
  TempArena scratch = ScratchBegin(&arena, 1);
  ZipReader reader;
  if (!Zip_OpenFromMemory(scratch.arena, bytes, &reader)) {
    ScratchEnd(scratch);
    return;
  }
  for (u64 i = 0; i < reader.entry_count; i += 1) {
    if (!Str8EndsWith(reader.entries[i].name, Str8Lit("mergedimage.png"), StringMatchFlag_CaseInsensitive)) continue;
    DecodeMember(out, arena, &reader, &reader.entries[i], PNG_Decode);
    if (out->pixels) out->format = RasterFormat_Ora;
    break;
  }
  Zip_CloseReader(&reader);
  ScratchEnd(scratch);
}

void KRA_DecodeMergedPng(RasterImage *out, Arena *arena, Str8 member) {
  MemoryZeroStruct(out);
  if (!arena || member.size == 0) return;
  PNG_Decode(out, arena, member);
  if (!out->pixels) APNG_Decode(out, arena, member);
  if (out->pixels) out->format = RasterFormat_Kra;
}

void KRA_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!arena || !Bytes_MatchLit(bytes, 0, "PK\x03\x04")) return;
  // The reader's index is working memory: it goes with the scratch, the image stays on the arena.
  TempArena scratch = ScratchBegin(&arena, 1);
  ZipReader reader;
  if (!Zip_OpenFromMemory(scratch.arena, bytes, &reader)) {
    ScratchEnd(scratch);
    return;
  }
  const ZipEntry *merged = 0, *preview = 0;
  for (u64 i = 0; i < reader.entry_count; i += 1) {
    const ZipEntry *entry = &reader.entries[i];
    if (Str8EndsWith(entry->name, Str8Lit("mergedimage.png"), StringMatchFlag_CaseInsensitive)) {
      merged = entry;
    } else if (Str8EndsWith(entry->name, Str8Lit("preview.png"), StringMatchFlag_CaseInsensitive)) {
      preview = entry;
    }
  }
  if (merged) DecodeMember(out, arena, &reader, merged, KRA_DecodeMergedPng);
  if (!out->pixels && preview) DecodeMember(out, arena, &reader, preview, KRA_DecodeMergedPng);
  Zip_CloseReader(&reader);
  ScratchEnd(scratch);
}

void ODG_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!arena || bytes.size < ODG_MIN_BYTES || !Bytes_MatchLit(bytes, 0, "PK\x03\x04")) return;
  // The stored "mimetype" member comes first in an OpenDocument package; a template's media type
  // begins with the same text and matches as well.
  static const char media_type[] = "mimetypeapplication/vnd.oasis.opendocument.graphics";
  Str8 window = Str8Prefix(bytes, ODG_MIMETYPE_WINDOW);
  u64 length = sizeof(media_type) - 1;
  if (window.size < length || FindSubstring(window.str, window.size, (const u8 *)media_type, length) >= window.size) {
    return;
  }
  // The reader's index is working memory: it goes with the scratch, the image stays on the arena.
  TempArena scratch = ScratchBegin(&arena, 1);
  ZipReader reader;
  if (!Zip_OpenFromMemory(scratch.arena, bytes, &reader)) {
    ScratchEnd(scratch);
    return;
  }
  const ZipEntry *png = 0, *jpeg = 0;
  for (u64 i = 0; i < reader.entry_count; i += 1) {
    const ZipEntry *entry = &reader.entries[i];
    if (NameEndsWithAny(entry->name, odg_png_thumbnails, ArrayCount(odg_png_thumbnails))) png = entry;
    if (NameEndsWithAny(entry->name, odg_jpeg_thumbnails, ArrayCount(odg_jpeg_thumbnails))) jpeg = entry;
  }
  if (png) DecodeMember(out, arena, &reader, png, PNG_Decode);
  if (!out->pixels && jpeg) DecodeMember(out, arena, &reader, jpeg, JPEG_DecodeParallel);
  Zip_CloseReader(&reader);
  ScratchEnd(scratch);
  if (out->pixels) out->format = RasterFormat_Odg;
}
