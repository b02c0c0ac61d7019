// Bounds-checked reading of file bytes for every decoder: a cursor reader whose short reads set
// a sticky failure and yield zeros, and checked reads at fixed offsets. Nothing here ever
// touches a byte at or past bytes.size.
#pragma once

#include "tw_base/base_core.h"
#include "tw_base/str8.h"

// 1 when [offset, offset + count) lies within a buffer of `size` bytes, without overflow.
inline b32 Bytes_RangeOk(u64 size, u64 offset, u64 count) { return offset <= size && count <= size - offset; }
inline b32 Bytes_Has(Str8 bytes, u64 offset, u64 count) { return Bytes_RangeOk(bytes.size, offset, count); }

// Unchecked loads for callers that have checked the range already.
inline u16 LoadU16LE(const u8 *p) { return (u16)(p[0] | (p[1] << 8)); }
inline u16 LoadU16BE(const u8 *p) { return (u16)((p[0] << 8) | p[1]); }
inline u32 LoadU32LE(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }
inline u32 LoadU32BE(const u8 *p) { return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | (u32)p[3]; }
inline u64 LoadU64LE(const u8 *p) { return (u64)LoadU32LE(p) | ((u64)LoadU32LE(p + 4) << 32); }
inline u64 LoadU64BE(const u8 *p) { return ((u64)LoadU32BE(p) << 32) | (u64)LoadU32BE(p + 4); }

// Checked loads at an offset: 0 when the value does not lie wholly within the bytes.
inline u8 Bytes_U8(Str8 b, u64 at) { return Bytes_Has(b, at, 1) ? b.str[at] : 0; }
inline u16 Bytes_U16LE(Str8 b, u64 at) { return Bytes_Has(b, at, 2) ? LoadU16LE(b.str + at) : 0; }
inline u16 Bytes_U16BE(Str8 b, u64 at) { return Bytes_Has(b, at, 2) ? LoadU16BE(b.str + at) : 0; }
inline u32 Bytes_U32LE(Str8 b, u64 at) { return Bytes_Has(b, at, 4) ? LoadU32LE(b.str + at) : 0; }
inline u32 Bytes_U32BE(Str8 b, u64 at) { return Bytes_Has(b, at, 4) ? LoadU32BE(b.str + at) : 0; }
inline u64 Bytes_U64BE(Str8 b, u64 at) { return Bytes_Has(b, at, 8) ? LoadU64BE(b.str + at) : 0; }
// 1 when the `count` bytes at `at` exist and equal `expected`.
inline b32 Bytes_MatchAt(Str8 b, u64 at, const void *expected, u64 count) {
  return Bytes_Has(b, at, count) && memcmp(b.str + at, expected, count) == 0;
}
#define Bytes_MatchLit(b, at, lit) Bytes_MatchAt((b), (at), (lit), sizeof(lit) - 1)

// Cursor reader. Once a read falls short, `failed` stays set, the cursor stays where it was
// and every further read yields zeros (or an empty range), so a decoder may read a whole
// header and test `failed` once.
struct ByteReader {
  const u8 *data;
  u64 size;
  u64 pos;
  b32 failed;
};

inline ByteReader ByteReader_Make(Str8 bytes) { return ByteReader{bytes.str, bytes.size, 0, 0}; }
inline u64 ByteReader_Remaining(const ByteReader *r) { return r->size - r->pos; }
inline b32 ByteReader_CanRead(const ByteReader *r, u64 count) { return !r->failed && count <= r->size - r->pos; }

// Claims `count` bytes: their address, or null (and failed set) when fewer remain.
inline const u8 *ByteReader_Take(ByteReader *r, u64 count) {
  if (!ByteReader_CanRead(r, count)) {
    r->failed = 1;
    return 0;
  }
  const u8 *p = r->data + r->pos;
  r->pos += count;
  return p;
}
inline b32 ByteReader_Skip(ByteReader *r, u64 count) { return ByteReader_Take(r, count) != 0 || count == 0; }
// Moves the cursor to an absolute position at most size; beyond it sets failed.
inline b32 ByteReader_Seek(ByteReader *r, u64 pos) {
  if (r->failed || pos > r->size) {
    r->failed = 1;
    return 0;
  }
  r->pos = pos;
  return 1;
}
inline Str8 ByteReader_Bytes(ByteReader *r, u64 count) {
  const u8 *p = ByteReader_Take(r, count);
  return p ? Str8Make(p, count) : Str8Zero();
}
inline b32 ByteReader_Copy(ByteReader *r, void *dst, u64 count) {
  const u8 *p = ByteReader_Take(r, count);
  if (!p) return 0;
  MemoryCopy(dst, p, count);
  return 1;
}
inline u8 ByteReader_U8(ByteReader *r) {
  const u8 *p = ByteReader_Take(r, 1);
  return p ? p[0] : 0;
}
inline u16 ByteReader_U16LE(ByteReader *r) {
  const u8 *p = ByteReader_Take(r, 2);
  return p ? LoadU16LE(p) : 0;
}
inline u16 ByteReader_U16BE(ByteReader *r) {
  const u8 *p = ByteReader_Take(r, 2);
  return p ? LoadU16BE(p) : 0;
}
inline u32 ByteReader_U32LE(ByteReader *r) {
  const u8 *p = ByteReader_Take(r, 4);
  return p ? LoadU32LE(p) : 0;
}
inline u32 ByteReader_U32BE(ByteReader *r) {
  const u8 *p = ByteReader_Take(r, 4);
  return p ? LoadU32BE(p) : 0;
}
inline u64 ByteReader_U64LE(ByteReader *r) {
  const u8 *p = ByteReader_Take(r, 8);
  return p ? LoadU64LE(p) : 0;
}
