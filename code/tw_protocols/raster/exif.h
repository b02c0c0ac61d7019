// The Exif reader: a fixed set of camera fields from the first IFD of a TIFF-structured block
// and the Exif and GPS IFDs it points to, into an ImageMetadata record on the caller's arena.
#pragma once

#include "tw_protocols/raster/raster_image.h"

// One 12-byte IFD entry as read.
struct ExifEntry {
  u16 tag;
  u16 type;
  u32 count;
  u32 value_offset;  // the raw 4 bytes in the block's byte order
  const u8 *inline_value;  // the entry's 4 value bytes inside the block
};

// Accepts the block with or without the "Exif" 00 00 prefix; null for fewer than 8 bytes.
ImageMetadata *EXIF_ParseBlock(Arena *arena, Str8 bytes);
// Null unless the bytes start with a TIFF header ("II" or "MM", then 42).
ImageMetadata *EXIF_ParseTiff(Arena *arena, Str8 bytes);

enum ExifIfdMode {
  ExifIfdMode_Plain,  // IFD0
  ExifIfdMode_Exif,
  ExifIfdMode_Gps,
};
void EXIF_ReadIFD(Arena *arena, ImageMetadata *record, Str8 block, u64 ifd_offset, b32 little_endian, ExifIfdMode mode);

u32 EXIF_ReadU32(const u8 *p, b32 little_endian);
u16 EXIF_ReadU16(const u8 *p, b32 little_endian);
// The value's bytes (inline or at its offset) and their count; null when the type is unknown,
// the count is 0 or the bytes do not fit the block.
const u8 *EXIF_ValuePointer(Str8 block, const ExifEntry *entry, b32 little_endian, u64 *out_size);
// An ASCII value without its trailing zeros, copied with a terminator; empty when absent.
Str8 EXIF_ReadAscii(Arena *arena, Str8 block, const ExifEntry *entry, b32 little_endian);
// The first RATIONAL or SRATIONAL; false on a wrong type, a short block or a zero denominator.
b32 EXIF_ReadRational(Str8 block, const ExifEntry *entry, b32 little_endian, f32 *out);
// Degrees + minutes / 60 + seconds / 3600 from three RATIONALs.
b32 EXIF_ReadGpsCoordinate(Str8 block, const ExifEntry *entry, b32 little_endian, f64 *out);
