// JPS, MPO and Ultra HDR segment readers: find the "_JPSJPS_" APP3 stereo descriptor, the "MPF"
// APP2 multi-picture index and the XMP packet of a JPEG file without decoding any image data.
#include "tw_protocols/raster/raster_sniff.h"

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/ultrahdr.h"

namespace {

// Strict marker walk from byte 2: every marker must start at an FF (fill bytes are not
// skipped). Calls visit(position, marker, length) for each segment with a length; a non-zero
// return ends the walk. EOI, SOS and anything malformed end it too.
template <typename Visit>
void JpegWalkSegments(Str8 bytes, Visit visit) {
  if (bytes.size < 8 || bytes.str[0] != 0xFF || bytes.str[1] != 0xD8) return;
  u64 pos = 2;
  while (Bytes_Has(bytes, pos, 4)) {
    if (bytes.str[pos] != 0xFF) return;
    u8 marker = bytes.str[pos + 1];
    if (marker == 0xD9 || marker == 0xDA) return;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    u64 length = LoadU16BE(bytes.str + pos + 2);
    if (length < 2 || !Bytes_Has(bytes, pos, 2 + length)) return;
    if (visit(pos, marker, length)) return;
    pos += 2 + length;
  }
}

}  // namespace

u32 MPO_ReadU32(const u8 *bytes, b32 big_endian) { return big_endian ? LoadU32BE(bytes) : LoadU32LE(bytes); }

b32 JPS_HasStereoMarker(Str8 bytes, u32 *out_descriptor) {
  if (out_descriptor) *out_descriptor = 0;
  b32 found = 0;
  JpegWalkSegments(bytes, [&](u64 pos, u8 marker, u64 length) -> b32 {
    if (marker != 0xE3 || length <= 15 || !Bytes_MatchLit(bytes, pos + 4, "_JPSJPS_")) return 0;
    found = 1;
    u64 block_length = LoadU16BE(bytes.str + pos + 12);
    if (out_descriptor && block_length >= 4 && block_length + 10 <= length - 2) {
      *out_descriptor = LoadU32BE(bytes.str + pos + 14);
    }
    return 1;
  });
  return found;
}

void MPO_ParseIndex(MpoIndex *out, Str8 bytes) {
  MemoryZeroStruct(out);
  JpegWalkSegments(bytes, [&](u64 pos, u8 marker, u64 length) -> b32 {
    if (marker != 0xE2 || length < 10 || !Bytes_MatchAt(bytes, pos + 4, "MPF\0", 4)) return 0;
    // The first MPF segment decides, usable or not.
    if (length < 14) return 1;
    // Offsets inside the index are relative to the byte-order mark; L - 6 bytes follow it.
    Str8 index = Str8Make(bytes.str + pos + 8, length - 6);
    b32 big_endian;
    if (Bytes_MatchLit(index, 0, "MM")) big_endian = 1;
    else if (Bytes_MatchLit(index, 0, "II")) big_endian = 0;
    else return 1;
    u16 magic = big_endian ? LoadU16BE(index.str + 2) : LoadU16LE(index.str + 2);
    if (magic != 42) return 1;
    u64 ifd = MPO_ReadU32(index.str + 4, big_endian);
    if (!Bytes_Has(index, ifd, 2)) return 1;
    u64 entry_count = big_endian ? LoadU16BE(index.str + ifd) : LoadU16LE(index.str + ifd);
    u64 image_count = 0, table_offset = 0, table_length = 0;
    for (u64 i = 0; i < entry_count; i++) {
      u64 entry = ifd + 2 + 12 * i;
      if (!Bytes_Has(index, entry, 12)) break;
      const u8 *e = index.str + entry;
      u16 tag = big_endian ? LoadU16BE(e) : LoadU16LE(e);
      u32 count = MPO_ReadU32(e + 4, big_endian);
      u32 value = MPO_ReadU32(e + 8, big_endian);
      if (tag == 0xB001) image_count = value;
      if (tag == 0xB002) {
        table_offset = value;
        table_length = count;
      }
    }
    if (image_count < 2 || table_length < 32 || !Bytes_Has(index, table_offset, 32)) return 1;
    const u8 *table = index.str + table_offset;
    u64 first_size = MPO_ReadU32(table + 4, big_endian);
    u64 second_size = MPO_ReadU32(table + 16 + 4, big_endian);
    u64 second_offset = MPO_ReadU32(table + 16 + 8, big_endian);
    u64 second_start = pos + 8 + second_offset;
    if (first_size == 0 || second_size == 0) return 1;
    if (second_start >= bytes.size || second_size > bytes.size - second_start) return 1;
    if (!Bytes_Has(bytes, second_start, 2) || bytes.str[second_start] != 0xFF || bytes.str[second_start + 1] != 0xD8) {
      return 1;
    }
    out->found = 1;
    out->first_image_size = Min(first_size, bytes.size);
    out->second_image_offset = second_start;
    out->second_image_size = second_size;
    return 1;
  });
}

// The gain map is the MPF index's second picture.
void JPEG_ParseMPF(JpegMpfResult *out, Str8 bytes) {
  MemoryZeroStruct(out);
  MpoIndex index;
  MPO_ParseIndex(&index, bytes);
  if (!index.found) return;
  out->primary_length = index.first_image_size;
  out->gain_map_offset = index.second_image_offset;
  out->gain_map_length = index.second_image_size;
  out->found = 1;
}

Str8 JPEG_ReadXmpPacket(Arena *arena, Str8 bytes) {
  // The XMP namespace identifier of a JPEG APP1 segment, with its terminating zero.
  static const char xmp_id[] = "http://ns.adobe.com/xap/1.0/";
  const u64 id_size = sizeof(xmp_id);  // 29
  Str8 packet = {};
  JpegWalkSegments(bytes, [&](u64 pos, u8 marker, u64 length) -> b32 {
    if (marker != 0xE1 || length <= 31 || !Bytes_MatchAt(bytes, pos + 4, xmp_id, id_size)) return 0;
    u64 start = pos + 4 + id_size;
    u64 end = pos + 2 + length;
    if (start < end && bytes.str[start] == 0) start++;
    packet = Str8Make(bytes.str + start, end - start);
    return 1;
  });
  if (!packet.size || !arena) return Str8{};
  u8 *copy = PushArrayNoZero(arena, u8, packet.size + 1);
  MemoryCopy(copy, packet.str, packet.size);
  copy[packet.size] = 0;
  return Str8Make(copy, packet.size);
}
