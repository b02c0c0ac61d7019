// The sectioned file header and section list.
#include "tw_base/sectioned.h"

#include "tw_base/checksum.h"

#include <stdlib.h>

static u8 *SectionedPutU32(u8 *p, u32 v) {
  // Writing byte by byte from the low end gives little-endian output on any host and needs no
  // alignment. The returned pointer lets the writer chain its fields.
  for (u32 i = 0; i < 4; i += 1) p[i] = (u8)(v >> (8 * i));
  return p + 4;
}

static u8 *SectionedPutU64(u8 *p, u64 v) {
  for (u32 i = 0; i < 8; i += 1) p[i] = (u8)(v >> (8 * i));
  return p + 8;
}

static u64 SectionedGet(const u8 *p, u32 bytes) {
  u64 v = 0;
  // The byte is widened before the shift, because from the fifth byte on it moves by 32 bits or
  // more.
  for (u32 i = 0; i < bytes; i += 1) v |= (u64)p[i] << (8 * i);
  return v;
}

Str8 SectionedFileWrite(Arena *arena, Str8 magic, const SectionedSection *sections, u64 section_count) {
  Assert(magic.size == 4);
  // Starts at 8 for the section count. One section of 5 bytes makes a payload of 8 + 16 + 5 = 29
  // and a file of 61.
  u64 payload_size = 8;
  for (u64 i = 0; i < section_count; i += 1) payload_size += SECTIONED_SECTION_HEADER_SIZE + sections[i].data.size;
  u64 total = SECTIONED_HEADER_SIZE + payload_size;
  u8 *base = PushArrayNoZero(arena, u8, total + 1);
  u8 *payload = base + SECTIONED_HEADER_SIZE;
  u8 *p = SectionedPutU64(payload, section_count);
  for (u64 i = 0; i < section_count; i += 1) {
    p = SectionedPutU32(p, sections[i].type);
    p = SectionedPutU32(p, 0);
    p = SectionedPutU64(p, sections[i].data.size);
    MemoryCopy(p, sections[i].data.str, sections[i].data.size);
    p += sections[i].data.size;
  }
  // The sizing loop and the writing loop must agree; a field added to one needs the same bytes in
  // the other.
  Assert((u64)(p - payload) == payload_size);
  u8 *h = base;
  MemoryCopy(h, magic.str, 4);
  h = SectionedPutU32(h + 4, 1);
  h = SectionedPutU32(h, SECTIONED_FLAG_CRC);
  h = SectionedPutU32(h, SECTIONED_HEADER_SIZE);
  h = SectionedPutU64(h, payload_size);
  // Computed once the payload is complete. It covers the payload alone, so the header fields are
  // not part of it.
  h = SectionedPutU32(h, HashCrc32C(payload, payload_size));
  SectionedPutU32(h, 0);
  base[total] = 0;
  return Str8Make(base, total);
}

b32 SectionedFileHeaderRead(Str8 file, SectionedFileHeader *out) {
  if (file.size < SECTIONED_HEADER_SIZE) return 0;
  const u8 *p = file.str;
  MemoryCopy(out->magic, p, 4);
  out->version = (u32)SectionedGet(p + 4, 4);
  out->flags = (u32)SectionedGet(p + 8, 4);
  out->header_size = (u32)SectionedGet(p + 12, 4);
  out->payload_size = SectionedGet(p + 16, 8);
  out->crc = (u32)SectionedGet(p + 24, 4);
  out->reserved = (u32)SectionedGet(p + 28, 4);
  return 1;
}

b32 SectionedFileOpen(Str8 file, Str8 magic, SectionedReader *out) {
  *out = SectionedReader{};
  Assert(magic.size == 4);
  if (!file.str || !SectionedFileHeaderRead(file, &out->header)) return 0;
  SectionedFileHeader *h = &out->header;
  if (!MemoryMatch(h->magic, magic.str, 4) || h->version != 1) return 0;
  if (h->header_size != 0 && h->header_size != SECTIONED_HEADER_SIZE) return 0;
  // The subtraction cannot wrap, since the header read has already required 32 bytes. This test
  // must also come before the CRC, which reads payload_size bytes.
  if (h->payload_size > file.size - SECTIONED_HEADER_SIZE) return 0;
  const u8 *payload = file.str + SECTIONED_HEADER_SIZE;
  if ((h->flags & SECTIONED_FLAG_CRC) && HashCrc32C(payload, h->payload_size) != h->crc) return 0;
  if (h->payload_size < 8) return 0;
  // The payload and the sections later taken from it are views, so the file's bytes must outlive
  // the reader.
  out->payload = Str8Make(payload, h->payload_size);
  out->pos = 8;
  out->remaining = (u32)SectionedGet(payload, 8);
  return 1;
}

b32 SectionedFileNextSection(SectionedReader *reader, SectionedSection *out) {
  if (reader->remaining == 0) return 0;
  u64 left = reader->payload.size - reader->pos;
  const u8 *p = reader->payload.str + reader->pos;
  // The size field is read only when a whole section header is left. With 20 bytes left, a size of
  // 5 is refused because only 4 follow the header.
  u64 size = left >= SECTIONED_SECTION_HEADER_SIZE ? SectionedGet(p + 8, 8) : 0;
  if (left < SECTIONED_SECTION_HEADER_SIZE || size > left - SECTIONED_SECTION_HEADER_SIZE) {
    reader->remaining = 0;  // the walk stops for good at the first section that does not fit
    return 0;
  }
  out->type = (u32)SectionedGet(p, 4);
  out->data = Str8Make(p + SECTIONED_SECTION_HEADER_SIZE, size);
  reader->pos += SECTIONED_SECTION_HEADER_SIZE + size;
  reader->remaining -= 1;
  return 1;
}

static int SectionedCompareStart(const void *a, const void *b) {
  const u8 *x = ((const Str8 *)a)->str;
  const u8 *y = ((const Str8 *)b)->str;
  return x < y ? -1 : (x > y ? 1 : 0);
}

b32 SectionedStringsDisjoint(Str8 *strings, u64 count) {
  if (count < 2) return 1;
  // This reorders the caller's array. Once sorted by start, each string need only be compared with
  // the end of the one before: after bytes 100 to 103, a start at 104 passes and one at 103 fails.
  qsort(strings, (size_t)count, sizeof(Str8), SectionedCompareStart);
  const u8 *end = 0;  // one past the last byte of the strings met so far
  for (u64 i = 0; i < count; i += 1) {
    if (strings[i].size == 0) continue;
    if (end && strings[i].str < end) return 0;
    end = strings[i].str + strings[i].size;
  }
  return 1;
}
