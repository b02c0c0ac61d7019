// NAL unit framing and RBSP extraction.
#include "tw_protocols/heif/hevc/hevc_nal.h"

// Position of the next 00 00 01 at or after from, or count.
static u64 Hevc_FindStartCode(const u8 *bytes, u64 count, u64 from) {
  for (u64 i = from; i + 3 <= count; i += 1) {
    if (bytes[i + 2] > 1) {
      i += 2;
      continue;
    }
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) return i;
  }
  return count;
}

b32 HEVC_NextNalUnit(const u8 *bytes, u64 count, u64 *pos, u32 length_size, HevcNalUnit *out) {
  *out = HevcNalUnit{};
  if (!bytes || !pos) return 0;
  if (length_size > 4) return 0;
  while (*pos < count) {
    u64 p = *pos;
    if (length_size != HEVC_NAL_ANNEX_B) {
      if (count - p < length_size) {
        *pos = count;
        return 0;
      }
      u64 m = 0;
      for (u32 i = 0; i < length_size; i += 1) m = (m << 8) | bytes[p + i];
      u64 start = p + length_size;
      u64 size = Min(m, count - start);
      *pos = start + size;
      if (size == 0) continue;
      *out = HevcNalUnit{bytes + start, size};
      return 1;
    }
    u64 s = Hevc_FindStartCode(bytes, count, p);
    if (s == count) {
      *pos = count;
      return 0;
    }
    u64 start = s + 3;
    u64 end = Hevc_FindStartCode(bytes, count, start);
    *pos = end;
    // trailing_zero_8bits and the leading zero of a 4-byte start code belong to no unit.
    while (end > start && bytes[end - 1] == 0) end -= 1;
    if (end == start) continue;
    *out = HevcNalUnit{bytes + start, end - start};
    return 1;
  }
  return 0;
}

// Payload offset of the next emulation prevention byte at or after from, or n: a 03 after two
// zero bytes. Those zeros follow any earlier removed byte (they are not 03), so looking back two
// bytes matches counting zeros from the start. The 03 bytes are found by memchr: a byte loop
// cost a tenth of a fuzzed HEVC decode, and as much again on large slices.
static u64 Hevc_NextEmulationByte(const u8 *payload, u64 n, u64 from) {
  while (from < n) {
    const u8 *three = (const u8 *)memchr(payload + from, 3, n - from);
    if (!three) return n;
    u64 i = (u64)(three - payload);
    if (i >= 2 && payload[i - 1] == 0 && payload[i - 2] == 0) return i;
    from = i + 1;
  }
  return n;
}

i32 HEVC_NalToRbsp(const u8 *nal, u64 count, Arena *arena, HevcRbsp *out) {
  *out = HevcRbsp{};
  if (!nal || !arena || count < 2) return 0;
  const u8 *payload = nal + 2;
  u64 n = count - 2;
  u64 removed = 0;
  for (u64 i = Hevc_NextEmulationByte(payload, n, 0); i < n; i = Hevc_NextEmulationByte(payload, n, i + 1)) {
    removed += 1;
  }
  u8 *data = PushArrayNoZero(arena, u8, n ? n : 1);
  u64 *positions = removed ? PushArrayNoZero(arena, u64, removed) : 0;
  u64 size = 0, k = 0, from = 0;
  for (u64 i = Hevc_NextEmulationByte(payload, n, 0); i < n; i = Hevc_NextEmulationByte(payload, n, i + 1)) {
    MemoryCopy(data + size, payload + from, i - from);
    size += i - from;
    positions[k++] = i;
    from = i + 1;
  }
  MemoryCopy(data + size, payload + from, n - from);
  size += n - from;
  out->data = data;
  out->size = size;
  out->removed = positions;
  out->removed_count = removed;
  return 1;
}

u64 HEVC_RbspOffsetFromPayload(const HevcRbsp *rbsp, u64 payload_offset) {
  u64 before = 0;
  while (before < rbsp->removed_count && rbsp->removed[before] < payload_offset) before += 1;
  return payload_offset - before;
}

u64 HEVC_PayloadOffsetFromRbsp(const HevcRbsp *rbsp, u64 rbsp_offset) {
  // The k-th removed byte (from 0) sits before RBSP offset removed[k] - k.
  u64 k = 0;
  while (k < rbsp->removed_count && rbsp->removed[k] - k <= rbsp_offset) k += 1;
  return rbsp_offset + k;
}
