// The compressed blob container: header, validation, the library-backed methods (LZ4, zstd,
// zlib) and the bit streams of the delta-of-delta and XOR transforms, in both directions.
#include "tw_base/blob.h"

#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include "tw_base/checksum.h"

// Packs data into a checksummed block and unpacks it again. Encoding sizes a block for the worst
// case, writes the payload behind space kept for the header, and fills the header last, once
// payload size and checksum are known. Decoding checks the header and checksum before it
// allocates, then accepts a method's result only if it yields the decoded size. The two transforms
// code u64 values against their predecessors through a shared bit reader and writer, so encoder
// and decoder must update their running state in step.
static u16 ReadU16LE(const u8 *p) { return (u16)(p[0] | (p[1] << 8)); }
// The casts come before the shifts because a byte promotes to signed int, where shifting by 24
// could reach the sign bit.
static u32 ReadU32LE(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }
static u64 ReadU64LE(const u8 *p) { return (u64)ReadU32LE(p) | ((u64)ReadU32LE(p + 4) << 32); }
static void WriteU16LE(u8 *p, u16 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}
static void WriteU32LE(u8 *p, u32 v) {
  for (u32 i = 0; i < 4; i += 1) p[i] = (u8)(v >> (8 * i));
}
static void WriteU64LE(u8 *p, u64 v) {
  for (u32 i = 0; i < 8; i += 1) p[i] = (u8)(v >> (8 * i));
}

// Checks the length only and leaves *out untouched when the input is too short; magic, version,
// method and sizes are judged by CompressedBlob_Decode.
b32 CompressedBlob_ReadHeader(Str8 bytes, CompressedBlobHeader *out) {
  if (bytes.size < COMPRESSED_BLOB_HEADER_SIZE) return 0;
  const u8 *p = bytes.str;
  out->magic = ReadU32LE(p);
  out->version = ReadU16LE(p + 4);
  out->method = p[6];
  out->level = p[7];
  out->decoded_size = ReadU64LE(p + 8);
  out->payload_size = ReadU64LE(p + 16);
  out->payload_crc32c = ReadU32LE(p + 24);
  return 1;
}

// Offsets must match CompressedBlob_ReadHeader field for field; the last byte written is dst[27].
void CompressedBlob_WriteHeader(u8 *dst, const CompressedBlobHeader *header) {
  WriteU32LE(dst, header->magic);
  WriteU16LE(dst + 4, header->version);
  dst[6] = header->method;
  dst[7] = header->level;
  WriteU64LE(dst + 8, header->decoded_size);
  WriteU64LE(dst + 16, header->payload_size);
  WriteU32LE(dst + 24, header->payload_crc32c);
}

////////////////////////////////
// Bit streams, most significant bit first: bit i is bit (7 - i % 8) of byte i / 8.

struct BlobBitReader {
  const u8 *data;
  u64 bit_count;
  // Next bit to read; it stays at or below bit_count because BlobBitsRead checks before advancing.
  u64 pos;
};

// Reads count (1 to 64) bits; false, with nothing consumed, when they would pass the end.
static b32 BlobBitsRead(BlobBitReader *r, u32 count, u64 *out) {
  // Subtracting instead of adding keeps the test free of overflow.
  if (count > r->bit_count - r->pos) return 0;
  u64 value = 0;
  for (u32 i = 0; i < count; i += 1) {
    u64 at = r->pos + i;
    // For at = 10 this takes byte 1 and shifts it right by 5, which is the third bit from the top.
    value = (value << 1) | ((r->data[at >> 3] >> (7 - (at & 7))) & 1);
  }
  r->pos += count;
  *out = value;
  return 1;
}

static b32 BlobBitRead(BlobBitReader *r, u32 *bit) {
  u64 v = 0;
  if (!BlobBitsRead(r, 1, &v)) return 0;
  *bit = (u32)v;
  return 1;
}

struct BlobBitWriter {
  u8 *data;  // zeroed, large enough for everything written
  // Bits written so far, from which the encoder derives the payload size.
  u64 pos;
};

static void BlobBitsWrite(BlobBitWriter *w, u32 count, u64 value) {
  for (u32 i = 0; i < count; i += 1) {
    u64 bit = (value >> (count - 1 - i)) & 1;
    // Bits are only ORed in, so a buffer that was not zeroed would keep stale ones.
    w->data[w->pos >> 3] |= (u8)(bit << (7 - (w->pos & 7)));
    w->pos += 1;
  }
}

// The u64 transforms need a non-zero whole number of values and at least the raw first one.
static b32 BlobTransformStart(const CompressedBlobHeader *header, Str8 payload, BlobBitReader *r, u64 *first) {
  if (header->decoded_size == 0 || header->decoded_size % 8 != 0) return 0;
  // Keeps the bit count, size * 8, from wrapping.
  if (payload.size > U64Max / 8) return 0;
  *r = BlobBitReader{payload.str, payload.size * 8, 0};
  return BlobBitsRead(r, 64, first);
}

// Goes through single bytes so that the output is little-endian on any host, like the encoder's
// input.
static void BlobStoreU64LE(u64 *out, u64 index, u64 value) { WriteU64LE((u8 *)(out + index), value); }

////////////////////////////////
// Delta-of-delta: class codes 0, 10, 110, 1110, 11110, 11111 with zigzag fields of these widths.

static const u32 dod_class_widths[6] = {0, 7, 12, 20, 32, 64};

// Rebuilds each value from the change in its delta. Returns false when the stream runs out, with
// the values decoded so far already stored in out.
b32 CompressedBlob_DecodeDeltaOfDelta(const CompressedBlobHeader *header, Str8 payload, u64 *out) {
  BlobBitReader r = {};
  u64 value = 0;
  if (!BlobTransformStart(header, payload, &r, &value)) return 0;
  u64 count = header->decoded_size / 8;
  BlobStoreU64LE(out, 0, value);
  u64 delta = 0;
  for (u64 i = 1; i < count; i += 1) {
    u32 cls = 0;
    // Counts leading ones to find the class. Five ones are the longest code, so no closing zero
    // follows them.
    for (;;) {
      u32 bit = 0;
      if (!BlobBitRead(&r, &bit)) return 0;
      if (bit == 0) break;
      cls += 1;
      if (cls == 5) break;
    }
    u64 d = 0;
    if (cls != 0) {
      u64 zigzag = 0;
      if (!BlobBitsRead(&r, dod_class_widths[cls], &zigzag)) return 0;
      // Undoes the zigzag: 4 becomes 2, and 3 becomes 1 XOR all ones, which is -2.
      d = (zigzag >> 1) ^ (0 - (zigzag & 1));
    }
    // Unsigned sums wrap modulo 2^64 just as the encoder's differences do, so large jumps still
    // round-trip.
    delta += d;
    value += delta;
    BlobStoreU64LE(out, i, value);
  }
  return 1;
}

// Example: 100, 110, 121 has deltas 10 and 11, so after the raw 100 it codes changes 10 and 1, as
// zigzag 20 and 2, each in class 1 with 9 bits.
static void BlobEncodeDeltaOfDelta(BlobBitWriter *w, const u8 *values, u64 count) {
  u64 value = ReadU64LE(values);
  BlobBitsWrite(w, 64, value);
  u64 delta = 0;
  for (u64 i = 1; i < count; i += 1) {
    u64 next = ReadU64LE(values + 8 * i);
    u64 next_delta = next - value;
    u64 d = next_delta - delta;
    // The signed shift spreads the sign bit, so small negative changes become small numbers too:
    // -2 gives 3.
    u64 zigzag = (d << 1) ^ (u64)((i64)d >> 63);
    if (zigzag == 0) {
      BlobBitsWrite(w, 1, 0);
    } else {
      // Looks for the narrowest class that holds the zigzag. A value of 200 exceeds 7 bits but
      // fits 12, so it gets class 2; class 5 is the fallback and takes all 64 bits.
      u32 cls = 1;
      while (cls < 5 && (zigzag >> dod_class_widths[cls]) != 0) cls += 1;
      // Class k (1..4) is k ones then a zero; class 5 is five ones.
      u32 code_bits = cls < 5 ? cls + 1 : 5;
      // For class 2 this is (4 - 1) << 1 = 6, the bits 110.
      u64 code = cls < 5 ? (((u64)1 << cls) - 1) << 1 : 0x1F;
      BlobBitsWrite(w, code_bits, code);
      BlobBitsWrite(w, dod_class_widths[cls], zigzag);
    }
    delta = next_delta;
    value = next;
  }
}

////////////////////////////////
// XOR: 0 repeats the value; 11 opens a window (5 bits leading zeros, 6 bits length - 1, then
// the bits); 10 reuses the previous window.

b32 CompressedBlob_DecodeXor64(const CompressedBlobHeader *header, Str8 payload, u64 *out) {
  BlobBitReader r = {};
  u64 value = 0;
  if (!BlobTransformStart(header, payload, &r, &value)) return 0;
  u64 count = header->decoded_size / 8;
  BlobStoreU64LE(out, 0, value);
  u32 leading = 0;
  u32 length = 0;
  for (u64 i = 1; i < count; i += 1) {
    u32 bit = 0;
    if (!BlobBitRead(&r, &bit)) return 0;
    u64 word = 0;
    if (bit == 1) {
      if (!BlobBitRead(&r, &bit)) return 0;
      if (bit == 1) {
        u64 l = 0, m = 0;
        if (!BlobBitsRead(&r, 5, &l) || !BlobBitsRead(&r, 6, &m)) return 0;
        // A window must lie inside the 64-bit word, or the shift that puts the bits back would
        // have a negative count.
        if (l + m + 1 > 64) return 0;
        leading = (u32)l;
        length = (u32)m + 1;
      } else if (length == 0) {
        // Reusing a window needs one opened earlier; length stays 0 until then.
        return 0;
      }
      u64 bits = 0;
      if (!BlobBitsRead(&r, length, &bits)) return 0;
      // Moves the bits back to their place: leading 10 and length 4 shift left by 50.
      word = bits << (64 - leading - length);
    }
    value ^= word;
    BlobStoreU64LE(out, i, value);
  }
  return 1;
}

// leading and length mirror the decoder's window and change only when a new window is written.
static void BlobEncodeXor64(BlobBitWriter *w, const u8 *values, u64 count) {
  u64 value = ReadU64LE(values);
  BlobBitsWrite(w, 64, value);
  u32 leading = 0;
  u32 length = 0;
  for (u64 i = 1; i < count; i += 1) {
    u64 next = ReadU64LE(values + 8 * i);
    u64 x = next ^ value;
    value = next;
    if (x == 0) {
      BlobBitsWrite(w, 1, 0);
      continue;
    }
    // x is non-zero here, which both bit-count builtins require.
    u32 lead = (u32)__builtin_clzll(x);
    u32 trail = (u32)__builtin_ctzll(x);
    if (lead > 31) lead = 31;  // the field holds 5 bits
    // The old window serves when each set bit of x falls inside it; 64 - leading - length is the
    // number of bits below its lower edge.
    if (length != 0 && lead >= leading && trail >= 64 - leading - length) {
      BlobBitsWrite(w, 2, 2);
      BlobBitsWrite(w, length, x >> (64 - leading - length));
    } else {
      leading = lead;
      // A capped lead only lengthens the window: 40 leading and 20 trailing zeros give leading 31
      // and length 64 - 31 - 20 = 13, with 9 zero bits on top.
      length = 64 - lead - trail;
      BlobBitsWrite(w, 2, 3);
      BlobBitsWrite(w, 5, leading);
      // Lengths run from 1 to 64, so storing one less fits 6 bits.
      BlobBitsWrite(w, 6, length - 1);
      BlobBitsWrite(w, length, x >> trail);
    }
  }
}

////////////////////////////////
// Container

Str8 CompressedBlob_Decode(Arena *arena, Str8 bytes) {
  CompressedBlobHeader header = {};
  if (!arena || !CompressedBlob_ReadHeader(bytes, &header)) return Str8{};
  if (header.magic != COMPRESSED_BLOB_MAGIC || header.version != COMPRESSED_BLOB_VERSION ||
      header.method >= CompressedBlobMethod_Count) {
    return Str8{};
  }
  u64 end = 0;
  // The payload must lie within the input; bytes after it are allowed and ignored.
  if (AddU64Overflow(COMPRESSED_BLOB_HEADER_SIZE, header.payload_size, &end) || end > bytes.size) return Str8{};
  Str8 payload = Str8Make(bytes.str + COMPRESSED_BLOB_HEADER_SIZE, header.payload_size);
  // The checksum covers the payload as stored, so damage is caught before a decoder runs; an empty
  // payload skips it.
  if (payload.size != 0 && HashCrc32C(payload.str, payload.size) != header.payload_crc32c) return Str8{};
  // Bounds the allocation below, whose size comes from the header.
  if (header.decoded_size == 0 || header.decoded_size > COMPRESSED_BLOB_MAX_DECODED_SIZE) return Str8{};

  u64 size = header.decoded_size;
  // Need not be zeroed, since the buffer is returned only after a method has filled it completely.
  u8 *out = PushArrayNoZero(arena, u8, size);
  b32 ok = 0;
  switch ((CompressedBlobMethod)header.method) {
    case CompressedBlobMethod_Stored: {
      ok = payload.size == size;
      if (ok) MemoryCopy(out, payload.str, size);
    } break;
    case CompressedBlobMethod_LZ4: {
      if (payload.size <= (u64)LZ4_MAX_INPUT_SIZE) {
        int got = LZ4_decompress_safe((const char *)payload.str, (char *)out, (int)payload.size, (int)size);
        ok = got >= 0 && (u64)got == size;
      }
    } break;
    case CompressedBlobMethod_Zstd: {
      size_t got = ZSTD_decompress(out, size, payload.str, payload.size);
      ok = !ZSTD_isError(got) && got == size;
    } break;
    case CompressedBlobMethod_Zlib: {
      // Passed in as the output capacity, and set by zlib to the bytes produced.
      uLongf got = (uLongf)(u32)size;
      int status = uncompress(out, &got, payload.str, (uLong)payload.size);
      ok = status == Z_OK && got == size;
    } break;
    case CompressedBlobMethod_DeltaOfDelta: {
      ok = CompressedBlob_DecodeDeltaOfDelta(&header, payload, (u64 *)out);
    } break;
    case CompressedBlobMethod_Xor64: {
      ok = CompressedBlob_DecodeXor64(&header, payload, (u64 *)out);
    } break;
    case CompressedBlobMethod_Count: break;
  }
  return ok ? Str8Make(out, size) : Str8{};
}

// level reaches only zstd and zlib but is recorded in the header for each method. Empty data is
// refused, matching the decoder, which rejects a decoded size of 0.
Str8 CompressedBlob_Encode(Arena *arena, Str8 data, CompressedBlobMethod method, u8 level) {
  if (!arena || data.size == 0 || data.size > COMPRESSED_BLOB_MAX_DECODED_SIZE) return Str8{};
  u64 bound = 0;
  switch (method) {
    case CompressedBlobMethod_Stored: bound = data.size; break;
    case CompressedBlobMethod_LZ4: bound = (u64)LZ4_compressBound((int)data.size); break;
    case CompressedBlobMethod_Zstd: bound = ZSTD_compressBound(data.size); break;
    case CompressedBlobMethod_Zlib: bound = compressBound((uLong)data.size); break;
    case CompressedBlobMethod_DeltaOfDelta:
    case CompressedBlobMethod_Xor64:
      // The transforms work on whole u64 values. Their worst case is an XOR window of 2 + 5 + 6 +
      // 64 bits, so 10 bytes per value suffice.
      if (data.size % 8 != 0) return Str8{};
      // At most 77 bits per value after the raw first one.
      bound = 8 + (data.size / 8) * 10;
      break;
    case CompressedBlobMethod_Count: return Str8{};
  }
  // The bit writer needs this memory zeroed.
  u8 *block = PushArray(arena, u8, COMPRESSED_BLOB_HEADER_SIZE + bound);
  u8 *payload = block + COMPRESSED_BLOB_HEADER_SIZE;
  u64 payload_size = 0;
  switch (method) {
    case CompressedBlobMethod_Stored: {
      MemoryCopy(payload, data.str, data.size);
      payload_size = data.size;
    } break;
    case CompressedBlobMethod_LZ4: {
      int got = LZ4_compress_default((const char *)data.str, (char *)payload, (int)data.size, (int)bound);
      if (got <= 0) return Str8{};
      payload_size = (u64)got;
    } break;
    case CompressedBlobMethod_Zstd: {
      size_t got = ZSTD_compress(payload, bound, data.str, data.size, level);
      if (ZSTD_isError(got)) return Str8{};
      payload_size = got;
    } break;
    case CompressedBlobMethod_Zlib: {
      uLongf got = (uLongf)bound;
      // Levels above zlib's maximum of 9 are lowered to it, while the header keeps the level as
      // given.
      if (compress2(payload, &got, data.str, (uLong)data.size, Min((int)level, Z_BEST_COMPRESSION)) != Z_OK) return Str8{};
      payload_size = got;
    } break;
    case CompressedBlobMethod_DeltaOfDelta:
    case CompressedBlobMethod_Xor64: {
      BlobBitWriter w = {payload, 0};
      if (method == CompressedBlobMethod_DeltaOfDelta) {
        BlobEncodeDeltaOfDelta(&w, data.str, data.size / 8);
      } else {
        BlobEncodeXor64(&w, data.str, data.size / 8);
      }
      // Rounds up to whole bytes: 141 bits take 18 bytes, with the spare low bits left zero.
      payload_size = (w.pos + 7) / 8;
    } break;
    case CompressedBlobMethod_Count: return Str8{};
  }
  CompressedBlobHeader header = {COMPRESSED_BLOB_MAGIC, COMPRESSED_BLOB_VERSION, (u8)method, level, data.size,
                                 payload_size, HashCrc32C(payload, payload_size)};
  CompressedBlob_WriteHeader(block, &header);
  // Covers the bytes used, not the whole worst-case block.
  return Str8Make(block, COMPRESSED_BLOB_HEADER_SIZE + payload_size);
}
