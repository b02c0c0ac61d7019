// HEVC NAL units in coded bytes (length-prefixed as in an hvcC item, or Annex B start codes)
// and their RBSPs with emulation prevention removed.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/base_core.h"

struct HevcNalUnit {
  const u8 *data;  // starts with the 2-byte NAL unit header
  u64 size;
};

// Framing of NAL units: length sizes 1 to 4 read big-endian length prefixes; 0 reads Annex B.
#define HEVC_NAL_ANNEX_B 0u

// The next non-empty NAL unit at or after *pos. A length prefix that runs past the bytes gives
// the rest of the bytes as the (truncated) last unit. Annex B units end at the next start code,
// without the zero bytes before it. 1 and the unit, or 0 at the end.
b32 HEVC_NextNalUnit(const u8 *bytes, u64 count, u64 *pos, u32 length_size, HevcNalUnit *out);
inline u32 HEVC_NalUnitType(HevcNalUnit nal) { return nal.size ? (u32)(nal.data[0] >> 1) & 63 : 64; }

// An RBSP: the bytes after the NAL unit header with every emulation_prevention_three_byte
// removed. removed[k] is the payload offset (counted after the header) of the k-th removed byte,
// which entry point offsets count.
struct HevcRbsp {
  u8 *data;
  u64 size;
  u64 *removed;
  u64 removed_count;
};

// 1 and the RBSP on arena, or 0 for fewer than 2 bytes.
i32 HEVC_NalToRbsp(const u8 *nal, u64 count, Arena *arena, HevcRbsp *out);
// Offsets between the payload (emulation prevention bytes counted) and the RBSP. A payload offset
// that names a removed byte maps to the RBSP byte after it.
u64 HEVC_RbspOffsetFromPayload(const HevcRbsp *rbsp, u64 payload_offset);
u64 HEVC_PayloadOffsetFromRbsp(const HevcRbsp *rbsp, u64 rbsp_offset);
