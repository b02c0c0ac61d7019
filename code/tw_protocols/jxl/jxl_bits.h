// The JPEG XL bit reader (64-bit buffer, least significant bit first), the field encodings of
// the codestream (U32, U64, F16, Bool, Enum, U8, extensions), skips, byte alignment and the
// sample planes with their allocator.
#pragma once

#include "tw_protocols/jxl/jxl_decoder.h"

// Fills the bit buffer; "shrt" only when fewer than n bits remain in the whole input.
u32 Bits_Refill(JxlState *s, i32 n);
// n from 0 to 32 bits; 0 after an error.
u32 Bits_Read(JxlState *s, i32 n);
inline u32 Bits_ReadBool(JxlState *s) { return Bits_Read(s, 1); }
u32 Bits_ReadU32(JxlState *s, u32 c0, i32 b0, u32 c1, i32 b1, u32 c2, i32 b2, u32 c3, i32 b3);
u64 Bits_ReadU64(JxlState *s);
u32 Bits_ReadU8(JxlState *s);
u32 Bits_ReadBounded(JxlState *s, u32 max);
u32 Bits_ReadEnum(JxlState *s);
f32 Bits_ReadF16(JxlState *s);
u32 Bits_SkipExtensions(JxlState *s);
u32 Bits_Skip(JxlState *s, u64 n);
// Drops the bits up to the next byte boundary, which must be zero ("pad0").
u32 Bits_ZeroPadToByte(JxlState *s);
// Codestream position of the next unread bit, in bits.
i64 Bits_Position(const JxlState *s);

#define JXL_PLANE_ZERO 1u
#define JXL_PLANE_EXTRA_BYTE 2u
u32 JxlPlane_Alloc(JxlState *s, u8 type, i32 width, i32 height, u32 flags, JxlPlane *out);
