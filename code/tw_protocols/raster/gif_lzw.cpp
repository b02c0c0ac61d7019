// GIF block structure and LZW coding: the probe, the two variable-length-code decoders (to
// indices from joined data, to RGBA straight from the sub-blocks), the encoder with its
// open-addressing string table, colour tables and sub-block skipping.
#include "tw_protocols/raster/gif.h"

#include "tw_protocols/raster/raster_image.h"

////////////////////////////////
// Blocks

b32 GIF_ReadColorTable(GifReader *reader, u32 entry_count, u32 *out_rgba) {
  if (!reader || !out_rgba || entry_count > 256) return 0;
  const u8 *triples = ByteReader_Take(reader, (u64)entry_count * 3);
  if (!triples && entry_count) return 0;
  for (u32 i = 0; i < entry_count; i++) {
    const u8 *t = triples + i * 3;
    out_rgba[i] = (u32)t[0] | ((u32)t[1] << 8) | ((u32)t[2] << 16) | 0xFF000000u;
  }
  return 1;
}

b32 GIF_SkipSubBlocks(GifReader *reader) {
  for (;;) {
    if (!ByteReader_CanRead(reader, 1)) return 0;
    u8 length = ByteReader_U8(reader);
    if (length == 0) return 1;
    if (!ByteReader_Skip(reader, length)) return 0;
  }
}

b32 GIF_Probe(const u8 *bytes, u64 size, u32 *out_frame_count, u16 *out_width, u16 *out_height,
              u8 *out_background_index, u8 *out_screen_flags, u64 *out_data_offset) {
  if (!bytes || size < 13) return 0;
  Str8 all = Str8Make(bytes, size);
  if (!Bytes_MatchLit(all, 0, "GIF87a") && !Bytes_MatchLit(all, 0, "GIF89a")) return 0;
  u16 width = LoadU16LE(bytes + 6), height = LoadU16LE(bytes + 8);
  if (width == 0 || height == 0 || !Raster_DimensionsOk(width, height, 4)) return 0;
  u8 flags = bytes[10];
  GifReader r = ByteReader_Make(all);
  r.pos = 13;
  if ((flags & 0x80) && !ByteReader_Skip(&r, 3ull << ((flags & 7) + 1))) return 0;
  u64 data_offset = r.pos;
  u32 frames = 0;
  for (;;) {
    if (!ByteReader_CanRead(&r, 1)) return 0;  // no trailer
    u8 block = ByteReader_U8(&r);
    if (block == 0x3B) break;
    if (block == 0x21) {
      ByteReader_U8(&r);  // label
      if (r.failed || !GIF_SkipSubBlocks(&r)) return 0;
    } else if (block == 0x2C) {
      const u8 *d = ByteReader_Take(&r, 9);
      if (!d || LoadU16LE(d + 4) == 0 || LoadU16LE(d + 6) == 0) return 0;
      if ((d[8] & 0x80) && !ByteReader_Skip(&r, 3ull << ((d[8] & 7) + 1))) return 0;
      ByteReader_U8(&r);  // minimum code size
      if (r.failed || !GIF_SkipSubBlocks(&r)) return 0;
      if (++frames > GIF_MAX_FRAMES) return 0;
    } else {
      return 0;
    }
  }
  if (frames == 0) return 0;
  if (out_frame_count) *out_frame_count = frames;
  if (out_width) *out_width = width;
  if (out_height) *out_height = height;
  if (out_background_index) *out_background_index = bytes[11];
  if (out_screen_flags) *out_screen_flags = flags;
  if (out_data_offset) *out_data_offset = data_offset;
  return 1;
}

////////////////////////////////
// LZW decoding

namespace {

// The string table. Each entry knows its length, so a string is written back to front
// straight into the output instead of through a reversing stack.
struct LzwTables {
  u16 prefix[GIF_MAX_CODES];
  u16 length[GIF_MAX_CODES];
  u8 suffix[GIF_MAX_CODES];
};

// Contiguous code bytes.
struct LzwFlatSource {
  const u8 *data;
  u64 size;
  u64 pos;
  b32 Next(u8 *byte) {
    if (pos >= size) return 0;
    *byte = data[pos++];
    return 1;
  }
  // Whole bytes up to 56 bits at once while 8 remain. The bits above *count it leaves are the
  // bytes that follow, so a later refill ORs the same bits over them.
  void Refill(u64 *bits, u32 *count) {
    if (size - pos < 8) return;
    u64 v;
    memcpy(&v, data + pos, 8);
    *bits |= v << *count;
    u32 take = (63 - *count) >> 3;
    pos += take;
    *count += take * 8;
  }
};

// Code bytes from data sub-blocks at the reader. A terminator or a sub-block past the end
// before the stream is done is an error; running out of file simply ends the stream.
struct LzwBlockSource {
  GifReader *reader;
  const u8 *block;
  u32 left;
  b32 error;
  b32 Next(u8 *byte) {
    if (left == 0) {
      if (!ByteReader_CanRead(reader, 1)) return 0;
      u8 length = ByteReader_U8(reader);
      block = length ? ByteReader_Take(reader, length) : 0;
      if (!block) {
        error = 1;
        return 0;
      }
      left = length;
    }
    left--;
    *byte = *block++;
    return 1;
  }
  // As LzwFlatSource::Refill, within the current sub-block.
  void Refill(u64 *bits, u32 *count) {
    if (left < 8) return;
    u64 v;
    memcpy(&v, block, 8);
    *bits |= v << *count;
    u32 take = (63 - *count) >> 3;
    block += take;
    left -= take;
    *count += take * 8;
  }
};

struct LzwIndexSink {
  u8 *out;
  void Put(u64 at, u32 index) { out[at] = (u8)index; }
};

struct LzwRgbaSink {
  u32 *out;
  const u32 *palette;
  u32 palette_count;
  void Put(u64 at, u32 index) {
    if (index < palette_count) out[at] = palette[index];
  }
};

enum LzwEnd : u32 { LzwEnd_Data, LzwEnd_Code, LzwEnd_Full, LzwEnd_Error };

// Decodes until the end code, the end of the data, a full output or an error; *count is the
// number of outputs written.
template <class Source, class Sink>
LzwEnd LzwRun(u32 minimum_code_size, Source *source, Sink *sink, u64 capacity, u64 *count) {
  LzwTables t;
  u32 clear = 1u << minimum_code_size;
  for (u32 i = 0; i < clear; i++) {
    t.suffix[i] = (u8)i;
    t.length[i] = 1;
  }
  u32 end_code = clear + 1;
  u32 next = clear + 2;
  u32 width = minimum_code_size + 1;
  u32 mask = (1u << width) - 1;
  u32 previous = U32Max;
  u32 previous_first = 0;
  u64 bits = 0;
  u32 bit_count = 0;
  u64 pos = 0;
  LzwEnd result = LzwEnd_Data;
  while (pos < capacity) {
    if (bit_count < width) source->Refill(&bits, &bit_count);
    while (bit_count < width) {
      u8 byte;
      if (!source->Next(&byte)) goto done;
      bits |= (u64)byte << bit_count;
      bit_count += 8;
    }
    u32 code = (u32)bits & mask;
    bits >>= width;
    bit_count -= width;

    if (code == clear) {
      width = minimum_code_size + 1;
      mask = (1u << width) - 1;
      next = clear + 2;
      previous = U32Max;
      continue;
    }
    if (code == end_code) {
      result = LzwEnd_Code;
      break;
    }
    if (previous == U32Max) {
      if (code >= clear) {
        result = LzwEnd_Error;
        break;
      }
      sink->Put(pos++, code);
      previous = previous_first = code;
      continue;
    }
    if (code > next) {
      result = LzwEnd_Error;
      break;
    }
    // The string of `code`, or for the code not yet in the table (KwKwK) the previous string
    // followed by its own first byte.
    u32 walk = code < next ? code : previous;
    u32 length = t.length[walk] + (code < next ? 0 : 1);
    u64 room = capacity - pos;
    if (code >= next) {
      if (length <= room) sink->Put(pos + length - 1, previous_first);
    }
    u64 at = pos + t.length[walk] - 1;
    u32 c = walk;
    if (length <= room) {
      while (c >= clear) {
        sink->Put(at--, t.suffix[c]);
        c = t.prefix[c];
      }
      sink->Put(at, c);
    } else {
      // Only the part that fits is kept.
      u64 end = pos + room;
      while (c >= clear) {
        if (at < end) sink->Put(at, t.suffix[c]);
        at--;
        c = t.prefix[c];
      }
      if (at < end) sink->Put(at, c);
    }
    u32 first = c;  // the root of the walked string: its first byte
    pos += Min((u64)length, room);
    if (next < GIF_MAX_CODES) {
      t.prefix[next] = (u16)previous;
      t.suffix[next] = (u8)first;
      t.length[next] = (u16)(t.length[previous] + 1);
      next++;
      if ((next & mask) == 0 && width < 12 && next < GIF_MAX_CODES) {
        width++;
        mask = (1u << width) - 1;
      }
    }
    previous = code;
    previous_first = first;
  }
  if (pos == capacity && result == LzwEnd_Data) result = LzwEnd_Full;
done:
  *count = pos;
  return result;
}

}  // namespace

b32 GIF_LzwDecode(u32 minimum_code_size, const u8 *data, u64 data_size, u8 *out_indices, u64 index_capacity,
                  u64 *out_index_count) {
  if (out_index_count) *out_index_count = 0;
  if (!data || !out_indices || !out_index_count || minimum_code_size < 2 || minimum_code_size > 8) return 0;
  LzwFlatSource source = {data, data_size, 0};
  LzwIndexSink sink = {out_indices};
  LzwEnd end = LzwRun(minimum_code_size, &source, &sink, index_capacity, out_index_count);
  return end != LzwEnd_Error && *out_index_count == index_capacity;
}

b32 GIF_LzwDecodeRgba(GifReader *reader, u32 minimum_code_size, const u32 *palette, u32 palette_count,
                      u32 *out_pixels, u64 pixel_count) {
  if (!reader || !out_pixels || (palette_count && !palette) || minimum_code_size < 2 || minimum_code_size > 8) return 0;
  LzwBlockSource source = {reader, 0, 0, 0};
  LzwRgbaSink sink = {out_pixels, palette, Min(palette_count, 256u)};
  u64 written = 0;
  LzwEnd end = LzwRun(minimum_code_size, &source, &sink, pixel_count, &written);
  if (end == LzwEnd_Error || source.error || written != pixel_count) return 0;
  if (end == LzwEnd_Data) return 0;  // the file ended inside the stream
  // The rest of the current sub-block was taken with it; the following ones up to the
  // terminator are skipped.
  return GIF_SkipSubBlocks(reader);
}

////////////////////////////////
// LZW encoding

namespace {

struct LzwSlot {
  u16 code;  // 0xFFFF: empty
  u16 prefix;
  u8 suffix;
};

#define LZW_HASH_SLOTS 8192

struct LzwWriter {
  u8 *out;
  u64 capacity;
  u64 pos;
  u64 bits;
  u32 bit_count;
  b32 failed;
  void Put(u32 code, u32 width) {
    bits |= (u64)code << bit_count;
    bit_count += width;
    while (bit_count >= 8) {
      if (pos >= capacity) {
        failed = 1;
        return;
      }
      out[pos++] = (u8)bits;
      bits >>= 8;
      bit_count -= 8;
    }
  }
};

}  // namespace

b32 GIF_LzwEncode(u8 *out, u64 out_capacity, const u8 *indices, u64 index_count, u32 minimum_code_size,
                  u64 *out_byte_count) {
  if (out_byte_count) *out_byte_count = 0;
  if (!out || !indices || !out_byte_count || index_count == 0 || minimum_code_size < 2 || minimum_code_size > 8) {
    return 0;
  }
  u32 clear = 1u << minimum_code_size;
  LzwSlot table[LZW_HASH_SLOTS];
  memset(table, 0xFF, sizeof(table));
  LzwWriter w = {out, out_capacity, 0, 0, 0, 0};
  u32 width = minimum_code_size + 1;
  u32 next = clear + 2;
  w.Put(clear, width);
  u32 current = indices[0];
  // An index the code size cannot express would make a stream that decodes to other indices.
  if (current >= clear) return 0;
  for (u64 i = 1; i < index_count && !w.failed; i++) {
    u32 b = indices[i];
    if (b >= clear) return 0;
    u32 key = current * 256 + b;
    u32 slot = (u32)(key * (u32)-1615) & (LZW_HASH_SLOTS - 1);
    u32 empty = U32Max;
    b32 found = 0;
    for (u32 probe = 0; probe < LZW_HASH_SLOTS; probe++) {
      LzwSlot *s = &table[slot];
      if (s->code == 0xFFFF) {
        empty = slot;
        break;
      }
      if (s->prefix == current && s->suffix == b) {
        current = s->code;
        found = 1;
        break;
      }
      slot = (slot + 5) & (LZW_HASH_SLOTS - 1);
    }
    if (found) continue;
    w.Put(current, width);
    if (next >= GIF_MAX_CODES) {
      w.Put(clear, width);
      memset(table, 0xFF, sizeof(table));
      width = minimum_code_size + 1;
      next = clear + 2;
    } else if (empty != U32Max) {
      table[empty] = LzwSlot{(u16)next, (u16)current, (u8)b};
      // The decoder adds each entry one code later, so it widens when its next free code reaches
      // 2^width; here that is after the entry 2^width itself is stored.
      if ((next & ((1u << width) - 1)) == 0 && width < 12 && next + 1 < GIF_MAX_CODES) width++;
      next++;
    }
    current = b;
  }
  w.Put(current, width);
  w.Put(clear + 1, width);
  if (!w.failed && w.bit_count > 0) {
    if (w.pos >= w.capacity) w.failed = 1;
    else w.out[w.pos++] = (u8)w.bits;
  }
  if (w.failed) return 0;
  *out_byte_count = w.pos;
  return 1;
}
