// The JPEG XL bit reader and field encodings over the buffered input, and plane allocation.
#include "tw_protocols/jxl/jxl_bits.h"

#include <math.h>
#include <string.h>

#include "tw_protocols/jxl/jxl_container.h"

// Unpacks the codestream's bit fields and allocates aligned sample planes. Bytes move from the
// cursor into a 64-bit buffer when a read finds too few bits, and Bits_Refill asks the container
// code for more once the buffered bytes run out. The field readers rest on Bits_Read, which gives
// 0 after an error, so they can test error_code once at the end. Appending needs bit_count at 56
// or less, or the byte's top bits are lost.
static inline void Bits_AppendByte(JxlState *s) {
  s->bit_buffer |= (u64)*s->cursor << s->bit_count;
  s->cursor += 1;
  s->bit_count += 8;
}

u32 Bits_Refill(JxlState *s, i32 n) {
  for (;;) {
    if (s->error_code) return s->error_code;
    i64 available = s->end - s->cursor;
    // With 5 bits held, 59 / 8 = 7 bytes bring the count to 61, so the last loop needs no end
    // test.
    if (available >= (64 - s->bit_count) / 8) break;
    while (s->cursor < s->end) Bits_AppendByte(s);
    if (s->bit_count > 56) return 0;
    // Without an input buffer (a bare byte range) the bytes at hand are all there is.
    if (!s->input) return s->bit_count >= n ? 0 : Jxl_FailSoft(s, JXL_CODE("shrt"));
    i64 before = s->input->end_offset;
    if (Input_Refill(s)) return s->error_code;
    // An unchanged end_offset means the input is exhausted; the bits held may still cover n.
    if (s->input->end_offset == before) return s->bit_count >= n ? 0 : Jxl_FailSoft(s, JXL_CODE("shrt"));
  }
  while (s->bit_count <= 56) Bits_AppendByte(s);
  return 0;
}

u32 Bits_Read(JxlState *s, i32 n) {
  if (s->error_code) return 0;
  if (n <= 0) return 0;
  if (s->bit_count < n && (Bits_Refill(s, n) || s->bit_count < n)) return 0;
  u32 value = (u32)(s->bit_buffer & ((1ull << n) - 1));
  s->bit_buffer >>= n;
  s->bit_count -= n;
  return value;
}

// The selector picks an offset and a width; width 0 makes the offset a constant. In Bits_ReadEnum,
// selector 2 followed by 5 gives 2 + 5 = 7.
u32 Bits_ReadU32(JxlState *s, u32 c0, i32 b0, u32 c1, i32 b1, u32 c2, i32 b2, u32 c3, i32 b3) {
  u32 selector = Bits_Read(s, 2);
  const u32 c[4] = {c0, c1, c2, c3};
  const i32 b[4] = {b0, b1, b2, b3};
  u32 value = c[selector] + Bits_Read(s, b[selector]);
  return s->error_code ? 0 : value;
}

u64 Bits_ReadU64(JxlState *s) {
  u32 selector = Bits_Read(s, 2);
  u64 value = 0;
  if (selector == 1) {
    value = 1 + Bits_Read(s, 4);
  } else if (selector == 2) {
    value = 17 + Bits_Read(s, 8);
  } else if (selector == 3) {
    value = Bits_Read(s, 12);
    // Groups of 8 bits go to shifts 12 to 52 and a last 4 to shift 60, filling 64. After an error
    // the continuation bit reads 0 and ends the loop.
    u32 shift = 12;
    while (Bits_Read(s, 1)) {
      if (shift == 60) {
        value |= (u64)Bits_Read(s, 4) << 60;
        break;
      }
      value |= (u64)Bits_Read(s, 8) << shift;
      shift += 8;
    }
  }
  return s->error_code ? 0 : value;
}

u32 Bits_ReadU8(JxlState *s) {
  if (!Bits_Read(s, 1)) return 0;
  i32 n = (i32)Bits_Read(s, 3);
  u32 value = (1u << n) + Bits_Read(s, n);
  return s->error_code ? 0 : value;
}

static i32 Bits_BitLength(u32 v) { return v ? 32 - __builtin_clz(v) : 0; }

u32 Bits_ReadBounded(JxlState *s, u32 max) {
  if ((i32)max <= 0) return 0;
  // max = 5 takes 3 bits, so 6 and 7 can be coded and must be rejected.
  u32 value = Bits_Read(s, Bits_BitLength(max));
  if (s->error_code) return 0;
  if (value > max) {
    Jxl_Fail(s, JXL_CODE("rnge"));
    return 0;
  }
  return value;
}

u32 Bits_ReadEnum(JxlState *s) {
  u32 value = Bits_ReadU32(s, 0, 0, 1, 0, 2, 4, 18, 6);
  if (s->error_code) return 0;
  if (value >= 31) {
    Jxl_Fail(s, JXL_CODE("enum"));
    return 0;
  }
  return value;
}

f32 Bits_ReadF16(JxlState *s) {
  u32 h = Bits_Read(s, 16);
  if (s->error_code) return 0;
  u32 e = (h >> 10) & 31;
  u32 m = h & 1023;
  if (e == 31) {
    Jxl_Fail(s, JXL_CODE("!fin"));
    return 0;
  }
  // 0x3C00 has e = 15 and m = 0: 1024 * 2^-10 = 1. With e = 0 there is no implicit 1024.
  f32 value = e ? ldexpf((f32)(1024 + m), (i32)e - 25) : ldexpf((f32)m, -24);
  return (h & 0x8000) ? -value : value;
}

u32 Bits_SkipExtensions(JxlState *s) {
  u64 mask = Bits_ReadU64(s);
  u64 sum = 0;
  for (u32 i = 0; i < 64 && !s->error_code; i += 1) {
    if (!(mask >> i & 1)) continue;
    u64 length = Bits_ReadU64(s);
    if (s->error_code) break;
    if ((length >> 63) || length > (u64)I64Max - sum) return Jxl_Fail(s, JXL_CODE("flen"));
    // The lengths come before the first payload, so one skip of the sum passes the payloads.
    sum += length;
  }
  if (s->error_code) return s->error_code;
  return Bits_Skip(s, sum);
}

u32 Bits_Skip(JxlState *s, u64 n) {
  if (s->error_code) return s->error_code;
  if (n <= (u64)s->bit_count) {
    // A shift by the full 64 bits is undefined in C++.
    if (n == 64) {
      s->bit_buffer = 0;
    } else {
      s->bit_buffer >>= n;
    }
    s->bit_count -= (i32)n;
    return 0;
  }
  // Skipping 103 bits with 20 held leaves 83: 10 bytes by the cursor, 3 bits by a read. Emptying
  // the bit buffer makes the cursor the next unread position.
  u64 rest = n - (u64)s->bit_count;
  s->bit_buffer = 0;
  s->bit_count = 0;
  u64 bytes = rest / 8;
  // A skip never refills: a longer skip than the buffered bytes is short input.
  if (bytes > (u64)(s->end - s->cursor)) return Jxl_FailSoft(s, JXL_CODE("shrt"));
  s->cursor += bytes;
  Bits_Read(s, (i32)(rest % 8));
  return s->error_code;
}

u32 Bits_ZeroPadToByte(JxlState *s) {
  if (s->error_code) return s->error_code;
  // Bits enter in whole bytes, so 13 held bits mean 5 are left of the current byte.
  i32 n = s->bit_count % 8;
  if (Bits_Read(s, n) != 0) return Jxl_Fail(s, JXL_CODE("pad0"));
  return s->error_code;
}

i64 Bits_Position(const JxlState *s) {
  i64 byte_pos = 0;
  if (s->input && s->input->buffer) {
    byte_pos = s->input->end_offset - s->input->filled + (s->cursor - s->input->buffer);
  }
  return byte_pos * 8 - s->bit_count;
}

u32 JxlPlane_Alloc(JxlState *s, u8 type, i32 width, i32 height, u32 flags, JxlPlane *out) {
  memset(out, 0, sizeof(*out));
  if (s->error_code) return s->error_code;
  if (width < 0 || height < 0) return Jxl_Fail(s, JXL_CODE("bigg"));
  u32 log_size = type & 31;
  i64 row_bytes = (i64)width << log_size;
  if (log_size > 3 || row_bytes > 0x7FFFFFFF) return Jxl_Fail(s, JXL_CODE("bigg"));
  if (flags & JXL_PLANE_EXTRA_BYTE) row_bytes += 1;
  if (row_bytes > 0x7FFFFFFF) return Jxl_Fail(s, JXL_CODE("bigg"));
  i64 stride = (row_bytes + 31) & ~31ll;
  if (stride > 0x7FFFFFFF) return Jxl_Fail(s, JXL_CODE("bigg"));
  u64 total = (u64)stride * (u64)height;  // both below 2^31: no overflow
  // Zeroed by calloc: fresh pages of a large plane come zeroed without a pass over them.
  u8 *block = (u8 *)((flags & JXL_PLANE_ZERO) ? Jxl_AllocZero(s, total | 31) : Jxl_Alloc(s, total | 31));
  if (!block) return s->error_code;
  // total is a multiple of 32, so total | 31 leaves 31 spare bytes for this rounding up;
  // align_offset leads from pixels back to the block.
  u8 *pixels = (u8 *)(((uintptr_t)block + 31) & ~(uintptr_t)31);
  out->type = type;
  out->align_offset = (u8)(pixels - block);
  out->width = width;
  out->height = height;
  out->stride = (i32)stride;
  out->pixels = pixels;
  return 0;
}
