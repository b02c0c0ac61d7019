// Exif block reading: the TIFF header, IFD0 with its Exif and GPS pointers, and the value readers
// (ASCII, rationals, GPS coordinates); every offset is checked against the block.
#include "tw_protocols/raster/exif.h"

#include "tw_base/byte_reader.h"

// Fills an ImageMetadata record from a TIFF-structured block. EXIF_ParseBlock drops an optional
// prefix, EXIF_ParseTiff settles the byte order, and EXIF_ReadIFD walks the first directory and
// then the two it points to, with a mode that decides which tags count. The byte order is passed
// down to the readers, and offsets count from the start of the TIFF header. For a repeated tag the
// first usable value wins. A malformed entry leaves its field as it was and does not fail the
// parse.
enum : u16 {
  ExifTag_Make = 271,
  ExifTag_Model = 272,
  ExifTag_Orientation = 274,
  ExifTag_DateTime = 306,
  ExifTag_ExposureTime = 33434,
  ExifTag_FNumber = 33437,
  ExifTag_ExifIfd = 34665,
  ExifTag_GpsIfd = 34853,
  ExifTag_Iso = 34855,
  ExifTag_DateTimeOriginal = 36867,
  ExifTag_FocalLength = 37386,
  // GPS tags have their own numbering, so these small values are matched only in ExifIfdMode_Gps.
  ExifTag_GpsLatitudeRef = 1,
  ExifTag_GpsLatitude = 2,
  ExifTag_GpsLongitudeRef = 3,
  ExifTag_GpsLongitude = 4,
};

enum : u16 {
  ExifType_Ascii = 2,
  ExifType_Short = 3,
  ExifType_Long = 4,
  ExifType_Rational = 5,
  ExifType_SRational = 10,
};

// Bytes taken by one element of a type. The 0 for an unknown type makes EXIF_ValuePointer refuse
// the entry.
static u32 ExifTypeSize(u16 type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// Neither of these two readers checks bounds; the caller must already know that 4 or 2 bytes are
// there.
u32 EXIF_ReadU32(const u8 *p, b32 little_endian) { return little_endian ? LoadU32LE(p) : LoadU32BE(p); }
u16 EXIF_ReadU16(const u8 *p, b32 little_endian) { return little_endian ? LoadU16LE(p) : LoadU16BE(p); }

const u8 *EXIF_ValuePointer(Str8 block, const ExifEntry *entry, b32 little_endian, u64 *out_size) {
  (void)little_endian;
  *out_size = 0;
  u32 size = ExifTypeSize(entry->type);
  if (size == 0 || entry->count == 0) return 0;
  // Widened first, because a 32-bit count times 8 can pass 32 bits and would then slip under the
  // range check.
  u64 total = (u64)size * entry->count;
  // Values of up to four bytes sit in the entry itself: two SHORTs are inline, while three take 6
  // bytes and are found through the offset.
  if (total <= 4) {
    *out_size = total;
    return entry->inline_value;
  }
  if (!Bytes_Has(block, entry->value_offset, total)) return 0;
  *out_size = total;
  return block.str + entry->value_offset;
}

Str8 EXIF_ReadAscii(Arena *arena, Str8 block, const ExifEntry *entry, b32 little_endian) {
  if (entry->type != ExifType_Ascii || entry->count == 0) return Str8Zero();
  u64 size;
  const u8 *value = EXIF_ValuePointer(block, entry, little_endian, &size);
  if (!value) return Str8Zero();
  while (size > 0 && value[size - 1] == 0) size--;
  // A value of nothing but zeros counts as absent, so a later entry with the same tag can still
  // fill the field.
  if (size == 0) return Str8Zero();
  // The extra byte is for the terminator and is not part of the returned size: "ABC" followed by
  // two zeros takes 4 bytes here and has size 3.
  u8 *copy = (u8 *)ArenaPush(arena, size + 1, 1, 0);
  MemoryCopy(copy, value, size);
  copy[size] = 0;
  return Str8Make(copy, size);
}

b32 EXIF_ReadRational(Str8 block, const ExifEntry *entry, b32 little_endian, f32 *out) {
  if ((entry->type != ExifType_Rational && entry->type != ExifType_SRational) || entry->count == 0) return 0;
  // A rational takes 8 bytes and so is never inline; the offset is used directly. The whole array
  // must fit, although only its first element is read.
  if (!Bytes_Has(block, entry->value_offset, 8ull * entry->count)) return 0;
  const u8 *p = block.str + entry->value_offset;
  u32 numerator = EXIF_ReadU32(p, little_endian), denominator = EXIF_ReadU32(p + 4, little_endian);
  if (denominator == 0) return 0;
  // The signed type reinterprets both halves as i32 before dividing, so FFFFFFFF over 2 gives -0.5
  // and not a huge number.
  if (entry->type == ExifType_Rational) *out = (f32)numerator / (f32)denominator;
  else *out = (f32)(i32)numerator / (f32)(i32)denominator;
  return 1;
}

b32 EXIF_ReadGpsCoordinate(Str8 block, const ExifEntry *entry, b32 little_endian, f64 *out) {
  if (entry->type != ExifType_Rational || entry->count < 3) return 0;
  if (!Bytes_Has(block, entry->value_offset, 8ull * entry->count)) return 0;
  const u8 *p = block.str + entry->value_offset;
  f64 parts[3];
  for (int i = 0; i < 3; i++) {
    u32 numerator = EXIF_ReadU32(p + 8 * i, little_endian), denominator = EXIF_ReadU32(p + 8 * i + 4, little_endian);
    // One zero denominator rejects the whole coordinate, and the output is left untouched. With
    // good parts 48, 30 and 36 the result is 48 + 0.5 + 0.01 = 48.51.
    if (denominator == 0) return 0;
    parts[i] = (f64)numerator / (f64)denominator;
  }
  *out = parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
  return 1;
}

// A SHORT or LONG single value.
static b32 ExifReadCountOne(const ExifEntry *e, b32 little_endian, u32 *out) {
  if (e->count != 1) return 0;
  // A SHORT fills the first two of the four value bytes in either byte order, so it is read from
  // there. Big-endian 6 is stored as 00 06 00 00, which value_offset would hold as 393216.
  if (e->type == ExifType_Short) *out = EXIF_ReadU16(e->inline_value, little_endian);
  else if (e->type == ExifType_Long) *out = EXIF_ReadU32(e->inline_value, little_endian);
  else return 0;
  return 1;
}

static void ExifSetString(Arena *arena, Str8 *field, Str8 block, const ExifEntry *e, b32 little_endian) {
  if (field->size == 0) *field = EXIF_ReadAscii(arena, block, e, little_endian);
}

// The record must start out zeroed, since empty strings, a zero orientation and clear present
// flags are what mark a field as still open.
void EXIF_ReadIFD(Arena *arena, ImageMetadata *record, Str8 block, u64 ifd_offset, b32 little_endian, ExifIfdMode mode) {
  // The loop repeats only to go from Plain to Gps, and the other modes return after one directory.
  // Pointers that lead back to the same directory therefore cannot keep it running or deepen the
  // recursion.
  for (;;) {
    if (!Bytes_Has(block, ifd_offset, 2)) return;
    u32 entry_count = EXIF_ReadU16(block.str + ifd_offset, little_endian);
    // The whole table is checked once, so the entries below are read without further tests. Three
    // entries need 2 + 36 bytes; a table that is cut short is skipped entirely.
    if (!Bytes_Has(block, ifd_offset + 2, 12ull * entry_count)) return;

    u32 exif_pointer = 0, gps_pointer = 0;
    b32 has_exif_pointer = 0, has_gps_pointer = 0;
    u8 latitude_ref = 0, longitude_ref = 0;
    f64 latitude = 0, longitude = 0;
    b32 has_latitude = 0, has_longitude = 0;
    for (u32 i = 0; i < entry_count; i++) {
      const u8 *p = block.str + ifd_offset + 2 + 12ull * i;
      ExifEntry e;
      e.tag = EXIF_ReadU16(p, little_endian);
      e.type = EXIF_ReadU16(p + 2, little_endian);
      e.count = EXIF_ReadU32(p + 4, little_endian);
      e.value_offset = EXIF_ReadU32(p + 8, little_endian);
      e.inline_value = p + 8;
      u32 value;
      if (mode == ExifIfdMode_Plain) {
        switch (e.tag) {
          case ExifTag_Make: ExifSetString(arena, &record->make, block, &e, little_endian); break;
          case ExifTag_Model: ExifSetString(arena, &record->model, block, &e, little_endian); break;
          case ExifTag_DateTime: ExifSetString(arena, &record->date_time, block, &e, little_endian); break;
          case ExifTag_Orientation:
            // Zero means not yet set, so a value outside 1 to 8 is ignored and leaves the field
            // open for a later entry.
            if (!record->orientation && ExifReadCountOne(&e, little_endian, &value) && value >= 1 && value <= 8) {
              record->orientation = value;
            }
            break;
          case ExifTag_ExifIfd:
            // The pointer is only noted here and followed after the loop, once the rest of this
            // directory has been read.
            if (!has_exif_pointer && ExifReadCountOne(&e, little_endian, &value)) {
              exif_pointer = value;
              has_exif_pointer = 1;
            }
            break;
          case ExifTag_GpsIfd:
            if (!has_gps_pointer && ExifReadCountOne(&e, little_endian, &value)) {
              gps_pointer = value;
              has_gps_pointer = 1;
            }
            break;
          default: break;
        }
      } else if (mode == ExifIfdMode_Exif) {
        switch (e.tag) {
          case ExifTag_Iso:
            if (!record->iso_present && ExifReadCountOne(&e, little_endian, &value)) {
              record->iso = value;
              record->iso_present = 1;
            }
            break;
          case ExifTag_ExposureTime:
            // Storing the reader's result as the flag keeps it 0 after a bad entry, so a later
            // duplicate gets its chance.
            if (!record->exposure_present) record->exposure_present = EXIF_ReadRational(block, &e, little_endian, &record->exposure_time);
            break;
          case ExifTag_FNumber:
            if (!record->f_number_present) record->f_number_present = EXIF_ReadRational(block, &e, little_endian, &record->f_number);
            break;
          case ExifTag_FocalLength:
            if (!record->focal_length_present) {
              record->focal_length_present = EXIF_ReadRational(block, &e, little_endian, &record->focal_length);
            }
            break;
          case ExifTag_DateTimeOriginal: ExifSetString(arena, &record->date_time_original, block, &e, little_endian); break;
          default: break;
        }
      } else {
        u64 size;
        const u8 *ref;
        switch (e.tag) {
          case ExifTag_GpsLatitudeRef:
            // The hemisphere letter and its coordinate are separate entries and may come in either
            // order, so both wait in locals until the directory has been read.
            if (!latitude_ref && (ref = EXIF_ValuePointer(block, &e, little_endian, &size)) != 0) latitude_ref = ref[0];
            break;
          case ExifTag_GpsLongitudeRef:
            if (!longitude_ref && (ref = EXIF_ValuePointer(block, &e, little_endian, &size)) != 0) longitude_ref = ref[0];
            break;
          case ExifTag_GpsLatitude:
            if (!has_latitude) has_latitude = EXIF_ReadGpsCoordinate(block, &e, little_endian, &latitude);
            break;
          case ExifTag_GpsLongitude:
            if (!has_longitude) has_longitude = EXIF_ReadGpsCoordinate(block, &e, little_endian, &longitude);
            break;
          default: break;
        }
      }
    }

    if (mode == ExifIfdMode_Gps) {
      // A position needs both coordinates. South and west become negative, so 48.51 with 'W' is
      // stored as -48.51; a missing letter leaves the value positive.
      if (has_latitude && has_longitude && !record->gps_present) {
        record->latitude = (latitude_ref == 'S' || latitude_ref == 's') ? -latitude : latitude;
        record->longitude = (longitude_ref == 'W' || longitude_ref == 'w') ? -longitude : longitude;
        record->gps_present = 1;
      }
      return;
    }
    if (mode == ExifIfdMode_Exif) return;
    // Offset 0 is the TIFF header itself and can hold no directory, so it counts as no pointer.
    if (has_exif_pointer && exif_pointer != 0) {
      EXIF_ReadIFD(arena, record, block, exif_pointer, little_endian, ExifIfdMode_Exif);
    }
    if (!has_gps_pointer || gps_pointer == 0) return;
    // IFD0 goes on to the GPS IFD in place of a second level of recursion.
    ifd_offset = gps_pointer;
    mode = ExifIfdMode_Gps;
  }
}

ImageMetadata *EXIF_ParseTiff(Arena *arena, Str8 bytes) {
  if (!arena || !bytes.str || bytes.size < 8) return 0;
  b32 little_endian;
  if (bytes.str[0] == 'I' && bytes.str[1] == 'I') little_endian = 1;
  else if (bytes.str[0] == 'M' && bytes.str[1] == 'M') little_endian = 0;
  else return 0;
  // The 42 is read in the byte order just found, which confirms that the two letters were right.
  if (EXIF_ReadU16(bytes.str + 2, little_endian) != 42) return 0;
  u32 ifd0 = EXIF_ReadU32(bytes.str + 4, little_endian);
  ImageMetadata *record = PushStruct(arena, ImageMetadata);
  EXIF_ReadIFD(arena, record, bytes, ifd0, little_endian, ExifIfdMode_Plain);
  // Set once the header is accepted, even if the directory was out of range and no field was
  // filled; callers must look at the fields themselves.
  record->valid = 1;
  return record;
}

ImageMetadata *EXIF_ParseBlock(Arena *arena, Str8 bytes) {
  if (!bytes.str || bytes.size < 8) return 0;
  // Skipping the prefix also moves the base of the offsets to the TIFF header. EXIF_ParseTiff then
  // checks the length again, as only two of eight bytes might be left.
  if (Bytes_MatchAt(bytes, 0, "Exif\0\0", 6)) bytes = Str8Skip(bytes, 6);
  return EXIF_ParseTiff(arena, bytes);
}
