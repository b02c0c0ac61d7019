// The WebP lossless (VP8L) decoder: bit reader, prefix codes in two-level lookup tables, code
// groups with the entropy image, LZ77 copies and the colour cache, and the four inverse
// transforms. Every table index, copy and sub-image size is checked against what the stream
// declared; nothing is read past the payload.
#include "tw_protocols/raster/webp_vp8l.h"

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_image.h"

////////////////////////////////
// Bit reader

static inline void BitReaderRefill(VP8L_BitReader *r) {
  while (r->bit_position >= 8 && r->position < r->size) {
    r->window = (r->window >> 8) | ((u64)r->data[r->position++] << 56);
    r->bit_position -= 8;
  }
  if (r->position == r->size && r->bit_position > r->window_bits) {
    r->end = 1;
    r->bit_position = 0;
  }
}

// After a read: while at least 32 bits are left in the window nothing is loaded; otherwise 4
// bytes enter at once, or, near the end of the data, byte by byte with the end test.
static inline void BitReaderFill(VP8L_BitReader *r) {
  if (r->bit_position < 32 && r->window_bits == 64) return;
  if (r->position + 4 <= r->size) {
    r->window = (r->window >> 32) | ((u64)LoadU32LE(r->data + r->position) << 32);
    r->position += 4;
    r->bit_position -= 32;
  } else {
    BitReaderRefill(r);
  }
}

void VP8L_BitReaderInit(VP8L_BitReader *r, Str8 data) {
  MemoryZeroStruct(r);
  r->data = data.str;
  r->size = data.size;
  u64 loaded = Min(data.size, (u64)8);
  for (u64 i = 0; i < loaded; i++) r->window |= (u64)data.str[i] << (8 * i);
  r->position = loaded;
  r->window_bits = (u32)(loaded * 8);
}

__attribute__((always_inline)) static inline u32 ReadBitsInline(VP8L_BitReader *r, u32 count) {
  if (r->end) return 0;
  if (count > 24) {
    r->end = 1;
    return 0;
  }
  u32 value = r->bit_position < 64 ? (u32)(r->window >> r->bit_position) & ((1u << count) - 1) : 0;
  r->bit_position += count;
  BitReaderFill(r);
  return r->end ? 0 : value;
}

u32 VP8L_ReadBits(VP8L_BitReader *r, u32 count) { return ReadBitsInline(r, count); }

// One symbol through a table with an 8-bit root.
__attribute__((always_inline)) static inline u32 ReadSymbol(const VP8L_TableEntry *table, VP8L_BitReader *r) {
  u64 bits = r->bit_position < 64 ? r->window >> r->bit_position : 0;
  const VP8L_TableEntry *entry = table + (bits & 0xFF);
  u32 consumed = entry->bits;
  if (consumed > VP8L_ROOT_BITS) {
    u32 extra = consumed - VP8L_ROOT_BITS;
    entry += entry->value + ((bits >> VP8L_ROOT_BITS) & ((1u << extra) - 1));
    consumed = VP8L_ROOT_BITS + entry->bits;
  }
  r->bit_position += consumed;
  BitReaderFill(r);
  return entry->value;
}

////////////////////////////////
// Prefix codes

static u32 ReverseBits(u32 code, u32 length) {
  u32 reversed = 0;
  for (u32 i = 0; i < length; i++) reversed |= ((code >> i) & 1) << (length - 1 - i);
  return reversed;
}

u32 VP8L_BuildLookupTable(VP8L_TableEntry *table, u32 capacity, u32 root_bits, const u8 *lengths,
                          u32 alphabet_size) {
  u32 count[16] = {};
  u32 used = 0, last_symbol = 0;
  for (u32 s = 0; s < alphabet_size; s++) {
    if (lengths[s] > 15) return 0;
    if (lengths[s]) {
      count[lengths[s]]++;
      used++;
      last_symbol = s;
    }
  }
  u32 root_size = 1u << root_bits;
  if (used == 0 || capacity < root_size) return 0;
  if (used == 1) {
    // A lone symbol costs no bits.
    for (u32 i = 0; i < root_size; i++) table[i] = VP8L_TableEntry{0, (u16)last_symbol};
    return root_size;
  }
  i32 left = 1;
  for (u32 length = 1; length <= 15; length++) {
    left = (left << 1) - (i32)count[length];
    if (left < 0) return 0;  // over-subscribed
  }
  if (left != 0) return 0;  // incomplete

  // Canonical codes: the first code of each length.
  u32 next_code[16] = {};
  u32 code = 0;
  for (u32 length = 1; length <= 15; length++) {
    code = (code + count[length - 1]) << 1;
    next_code[length] = code;
  }
  // Sizing pass: each root slot that long codes share gets a second-level table as deep as its
  // longest code.
  u8 sub_bits[256] = {};
  u32 root_mask = root_size - 1;
  u32 codes[16];
  memcpy(codes, next_code, sizeof(codes));
  for (u32 s = 0; s < alphabet_size; s++) {
    u32 length = lengths[s];
    if (length <= root_bits) {
      if (length) codes[length]++;
      continue;
    }
    u32 reversed = ReverseBits(codes[length]++, length);
    u32 slot = reversed & root_mask;
    sub_bits[slot] = (u8)Max((u32)sub_bits[slot], length - root_bits);
  }
  u32 total = root_size;
  u16 sub_offset[256] = {};
  for (u32 slot = 0; slot < root_size; slot++) {
    if (!sub_bits[slot]) continue;
    sub_offset[slot] = (u16)total;
    total += 1u << sub_bits[slot];
    if (total > capacity) return 0;
  }
  for (u32 slot = 0; slot < root_size; slot++) {
    if (sub_bits[slot]) table[slot] = VP8L_TableEntry{(u8)(root_bits + sub_bits[slot]), (u16)(sub_offset[slot] - slot)};
  }
  memcpy(codes, next_code, sizeof(codes));
  for (u32 s = 0; s < alphabet_size; s++) {
    u32 length = lengths[s];
    if (!length) continue;
    u32 reversed = ReverseBits(codes[length]++, length);
    if (length <= root_bits) {
      for (u32 i = reversed; i < root_size; i += 1u << length) table[i] = VP8L_TableEntry{(u8)length, (u16)s};
    } else {
      u32 slot = reversed & root_mask;
      VP8L_TableEntry *sub = table + sub_offset[slot];
      u32 sub_length = length - root_bits;
      for (u32 i = reversed >> root_bits; i < (1u << sub_bits[slot]); i += 1u << sub_length) {
        sub[i] = VP8L_TableEntry{(u8)sub_length, (u16)s};
      }
    }
  }
  return total;
}

namespace {

// The largest alphabet: green with 24 length codes and a cache of 2^11.
constexpr u32 kMaxAlphabet = 256 + VP8L_LENGTH_CODES + (1u << VP8L_MAX_CACHE_BITS);

b32 VP8L_ReadCodeLengths(VP8L_BitReader *r, const u8 *code_length_lengths, u32 alphabet_size, u8 *lengths) {
  VP8L_TableEntry table[128];
  if (!VP8L_BuildLookupTable(table, 128, 7, code_length_lengths, VP8L_CODE_LENGTH_CODES)) return 0;
  u32 max_symbol = alphabet_size;
  if (VP8L_ReadBits(r, 1)) {
    u32 length_bits = 2 + 2 * VP8L_ReadBits(r, 3);
    max_symbol = 2 + VP8L_ReadBits(r, length_bits);
    if (max_symbol > alphabet_size) return 0;
  }
  u32 previous = 8;
  u32 symbol = 0;
  while (symbol < alphabet_size) {
    if (max_symbol-- == 0) break;
    if (r->end) return 0;
    u64 bits = r->bit_position < 64 ? r->window >> r->bit_position : 0;
    const VP8L_TableEntry *entry = table + (bits & 0x7F);
    r->bit_position += entry->bits;
    BitReaderRefill(r);
    u32 code = entry->value;
    if (code < 16) {
      lengths[symbol++] = (u8)code;
      if (code) previous = code;
      continue;
    }
    static const u8 extra_bits[3] = {2, 3, 7};
    static const u8 repeat_offset[3] = {3, 3, 11};
    u32 repeat = VP8L_ReadBits(r, extra_bits[code - 16]) + repeat_offset[code - 16];
    if (repeat > alphabet_size - symbol) return 0;
    u8 value = code == 16 ? (u8)previous : 0;
    for (u32 i = 0; i < repeat; i++) lengths[symbol++] = value;
  }
  return !r->end;
}

// Reads one code and builds its table at `table`; the entries used go to *used.
b32 VP8L_ReadPrefixCode(VP8L_BitReader *r, u32 alphabet_size, u8 *lengths, VP8L_TableEntry *table, u32 capacity,
                        u32 *used) {
  MemoryZero(lengths, kMaxAlphabet);
  if (VP8L_ReadBits(r, 1)) {
    // Simple code: one or two symbols of length 1. A symbol beyond the alphabet is no part of
    // the code.
    u32 symbol_count = VP8L_ReadBits(r, 1) + 1;
    u32 first_bits = VP8L_ReadBits(r, 1) ? 8 : 1;
    lengths[VP8L_ReadBits(r, first_bits)] = 1;
    if (symbol_count == 2) lengths[VP8L_ReadBits(r, 8)] = 1;
  } else {
    u8 code_length_lengths[VP8L_CODE_LENGTH_CODES] = {};
    u32 count = VP8L_ReadBits(r, 4) + 4;
    for (u32 i = 0; i < count; i++) code_length_lengths[vp8l_code_length_order[i]] = (u8)VP8L_ReadBits(r, 3);
    if (!VP8L_ReadCodeLengths(r, code_length_lengths, alphabet_size, lengths)) return 0;
  }
  if (r->end) return 0;
  *used = VP8L_BuildLookupTable(table, capacity, VP8L_ROOT_BITS, lengths, alphabet_size);
  return *used != 0;
}

b32 VP8L_ReadGroupCodes(VP8L_Decoder *d, u8 *lengths, VP8L_TableEntry *area, u32 area_size, VP8L_CodeGroup *group) {
  const u32 alphabets[VP8L_CODES_PER_GROUP] = {256 + VP8L_LENGTH_CODES + d->cache_size, 256, 256, 256,
                                               VP8L_DISTANCE_CODES};
  u32 at = 0;
  for (u32 i = 0; i < VP8L_CODES_PER_GROUP; i++) {
    u32 used = 0;
    if (!VP8L_ReadPrefixCode(&d->reader, alphabets[i], lengths, area + at, area_size - at, &used)) return 0;
    group->tables[i] = area + at;
    at += used;
  }
  VP8L_TableEntry red = group->tables[VP8L_Red][0], blue = group->tables[VP8L_Blue][0];
  VP8L_TableEntry alpha = group->tables[VP8L_Alpha][0], green = group->tables[VP8L_Green][0];
  group->trivial_literal = red.bits == 0 && blue.bits == 0 && alpha.bits == 0;
  if (group->trivial_literal) {
    group->packed_literal = ((u32)alpha.value << 24) | ((u32)red.value << 16) | blue.value;
    if (green.bits == 0 && group->tables[VP8L_Distance][0].bits == 0 && green.value < 256) {
      group->trivial_code = 1;
      group->packed_literal |= (u32)green.value << 8;
    }
  }
  return 1;
}

// Reads the codes of `read_count` groups; `mapping` (null for the identity) gives each read
// group's place among the `group_count` kept, or U32Max for a group nothing uses, whose codes
// are checked in a spare area and dropped.
b32 VP8L_ReadCodeGroups(VP8L_Decoder *d, u32 read_count, const u32 *mapping, u32 group_count) {
  u32 cache_bits = 0;
  while ((1u << cache_bits) < d->cache_size) cache_bits++;
  u32 per_group = vp8l_group_table_size[d->cache_size ? cache_bits : 0];
  // The groups' tables together stay under the byte limit, so a small file cannot name
  // millions of groups into existence.
  u64 area_entries = 0, area_bytes = 0;
  if (MulU64Overflow(group_count, per_group, &area_entries) ||
      MulU64Overflow(area_entries, sizeof(VP8L_TableEntry), &area_bytes)) {
    return 0;
  }
  u64 max_bytes = Raster_PixelLimits.max_bytes ? Raster_PixelLimits.max_bytes : U64Max;
  if (area_bytes > max_bytes) return 0;
  u8 *lengths = PushArrayNoZero(d->arena, u8, kMaxAlphabet);
  d->groups = PushArray(d->arena, VP8L_CodeGroup, group_count);
  d->table_area = PushArrayNoZero(d->arena, VP8L_TableEntry, area_entries);
  d->table_capacity = area_entries;
  d->table_used = 0;
  d->group_count = group_count;
  VP8L_TableEntry *spare = mapping ? PushArrayNoZero(d->arena, VP8L_TableEntry, per_group) : 0;
  for (u32 g = 0; g < read_count; g++) {
    u32 place = mapping ? mapping[g] : g;
    VP8L_CodeGroup dropped = {};
    if (place == U32Max) {
      if (!VP8L_ReadGroupCodes(d, lengths, spare, per_group, &dropped)) return 0;
      continue;
    }
    if (!VP8L_ReadGroupCodes(d, lengths, d->table_area + (u64)place * per_group, per_group, &d->groups[place])) {
      return 0;
    }
    d->table_used += per_group;
  }
  return 1;
}

inline u32 DivRoundUp(u32 value, u32 bits) { return (u32)(((u64)value + (1u << bits) - 1) >> bits); }

b32 VP8L_DecodeImageStream(VP8L_Decoder *d, u32 width, u32 height, b32 top_level, u32 **sub_image);

b32 VP8L_ReadTransform(VP8L_Decoder *d, u32 *width, u32 height) {
  u32 type = VP8L_ReadBits(&d->reader, 2);
  if (d->reader.end || (d->transforms_seen & (1u << type))) return 0;
  d->transforms_seen |= 1u << type;
  VP8L_Transform *t = &d->transforms[d->transform_count++];
  t->type = type;
  t->width = *width;
  t->height = height;
  if (type == 0 || type == 1) {
    t->size_bits = VP8L_ReadBits(&d->reader, 3) + 2;
    return VP8L_DecodeImageStream(d, DivRoundUp(*width, t->size_bits), DivRoundUp(height, t->size_bits), 0, &t->data);
  }
  if (type == 3) {
    u32 color_count = VP8L_ReadBits(&d->reader, 8) + 1;
    t->size_bits = color_count > 16 ? 0 : color_count > 4 ? 1 : color_count > 2 ? 2 : 3;
    u32 *colors = 0;
    if (!VP8L_DecodeImageStream(d, color_count, 1, 0, &colors)) return 0;
    // 256 entries whatever the packing; those past the count stay transparent black.
    t->data = PushArray(d->arena, u32, 256);
    t->data[0] = colors[0];
    for (u32 i = 1; i < color_count; i++) t->data[i] = WebP_AddPixels(colors[i], t->data[i - 1]);
    *width = DivRoundUp(*width, t->size_bits);
  }
  return 1;
}

__attribute__((always_inline)) inline u32 ReadPrefixValue(VP8L_BitReader *r, u32 symbol) {
  if (symbol < 4) return symbol + 1;
  u32 extra = (symbol - 2) >> 1;
  u32 offset = (2 + (symbol & 1)) << extra;
  return offset + ReadBitsInline(r, extra) + 1;
}

// The reader and the stream's fields live in locals for the loop: the pixel stores could
// otherwise alias them and force a reload after every pixel.
b32 VP8L_DecodePixels(VP8L_Decoder *d, u32 *out, u32 width, u32 height) {
  VP8L_BitReader reader = d->reader;
  VP8L_BitReader *r = &reader;
  const u64 total = (u64)width * height;
  const u32 meta_mask = d->meta_mask, meta_bits = d->meta_bits, meta_width = d->meta_width;
  const u32 *const meta_groups = d->meta_groups;
  VP8L_CodeGroup *const groups = d->groups;
  const u32 group_count = d->group_count, cache_size = d->cache_size, cache_shift = d->cache_shift;
  u32 *const cache = d->cache;
  auto group_at = [&](u32 gx, u32 gy) -> VP8L_CodeGroup * {
    if (!meta_groups) return groups;
    u32 index = meta_groups[(u64)(gy >> meta_bits) * meta_width + (gx >> meta_bits)];
    return index < group_count ? &groups[index] : 0;
  };
  u64 pos = 0, cached = 0;
  u32 x = 0, y = 0;
  b32 ok = 1;
  VP8L_CodeGroup *group = group_at(0, 0);
  if (!group) ok = 0;
  while (ok && pos < total) {
    if ((x & meta_mask) == 0) {
      group = group_at(x, y);
      if (!group) {
        ok = 0;
        break;
      }
    }
    if (group->trivial_code) {
      out[pos] = group->packed_literal;
    } else {
      u32 green = ReadSymbol(group->tables[VP8L_Green], r);
      if (green < 256) {
        if (group->trivial_literal) {
          out[pos] = group->packed_literal | (green << 8);
        } else {
          u32 red = ReadSymbol(group->tables[VP8L_Red], r);
          u32 blue = ReadSymbol(group->tables[VP8L_Blue], r);
          u32 alpha = ReadSymbol(group->tables[VP8L_Alpha], r);
          out[pos] = (alpha << 24) | (red << 16) | (green << 8) | blue;
        }
      } else if (green < 256 + VP8L_LENGTH_CODES) {
        u32 length = ReadPrefixValue(r, green - 256);
        u32 distance_code = ReadPrefixValue(r, ReadSymbol(group->tables[VP8L_Distance], r));
        i64 distance;
        if (distance_code > 120) {
          distance = (i64)distance_code - 120;
        } else {
          const i8 *offset = vp8l_distance_map[distance_code - 1];
          distance = (i64)offset[0] + (i64)offset[1] * width;
          if (distance < 1) distance = 1;
        }
        if (r->end || (u64)distance > pos || length > total - pos) {
          ok = 0;
          break;
        }
        const u32 *from = out + pos - distance;
        u32 *to = out + pos;
        // Overlapping copies repeat the pattern, so pixel by pixel.
        for (u32 i = 0; i < length; i++) to[i] = from[i];
        pos += length;
        u64 column = (u64)x + length;
        if (column >= width) {
          y += (u32)(column / width);
          column %= width;
        }
        x = (u32)column;
        if (pos < total && meta_groups) {
          group = group_at(x, y);
          if (!group) ok = 0;
        }
        continue;
      } else {
        u32 index = green - 256 - VP8L_LENGTH_CODES;
        if (index >= cache_size) {
          ok = 0;
          break;
        }
        // The cache holds every pixel before this one, inserted in raster order.
        for (; cached < pos; cached++) cache[(out[cached] * 0x1E35A7BDu) >> cache_shift] = out[cached];
        out[pos] = cache[index];
      }
      if (r->end) {
        ok = 0;
        break;
      }
    }
    pos++;
    if (++x == width) {
      x = 0;
      y++;
    }
  }
  d->reader = reader;
  return ok && !reader.end;
}

b32 VP8L_DecodeImageStream(VP8L_Decoder *d, u32 width, u32 height, b32 top_level, u32 **sub_image) {
  if (!Raster_DimensionsOk(width, height, 4)) return 0;
  // A sub-image borrows the stream fields and hands them back.
  u32 saved_cache_size = d->cache_size, saved_cache_shift = d->cache_shift, *saved_cache = d->cache;
  u32 saved_meta_bits = d->meta_bits, saved_meta_width = d->meta_width, saved_meta_mask = d->meta_mask;
  u32 *saved_meta_groups = d->meta_groups, saved_group_count = d->group_count;
  VP8L_CodeGroup *saved_groups = d->groups;
  VP8L_TableEntry *saved_area = d->table_area;
  u64 saved_capacity = d->table_capacity, saved_used = d->table_used;
  d->cache_size = 0;
  d->cache_shift = 0;
  d->cache = 0;
  d->meta_bits = 0;
  d->meta_width = 0;
  d->meta_mask = U32Max;
  d->meta_groups = 0;

  VP8L_BitReader *r = &d->reader;
  b32 ok = 1;
  if (top_level) {
    while (ok && VP8L_ReadBits(r, 1)) ok = VP8L_ReadTransform(d, &width, height);
  }
  if (ok && VP8L_ReadBits(r, 1)) {
    u32 cache_bits = VP8L_ReadBits(r, 4);
    ok = cache_bits >= 1 && cache_bits <= VP8L_MAX_CACHE_BITS;
    if (ok) {
      d->cache_size = 1u << cache_bits;
      d->cache_shift = 32 - cache_bits;
      d->cache = PushArray(d->arena, u32, d->cache_size);
    }
  }
  u32 read_count = 1, group_count = 1;
  u32 *mapping = 0;
  if (ok && top_level && VP8L_ReadBits(r, 1)) {
    u32 bits = VP8L_ReadBits(r, 3) + 2;
    u32 meta_width = DivRoundUp(width, bits), meta_height = DivRoundUp(height, bits);
    u32 *entropy = 0;
    ok = VP8L_DecodeImageStream(d, meta_width, meta_height, 0, &entropy);
    if (ok) {
      u64 block_count = (u64)meta_width * meta_height;
      u32 largest = 0;
      for (u64 i = 0; i < block_count; i++) {
        entropy[i] = (entropy[i] >> 8) & 0xFFFF;
        largest = Max(largest, entropy[i]);
      }
      read_count = largest + 1;
      group_count = read_count;
      if (read_count > 1000 || read_count > block_count) {
        // Only the groups in use keep tables, numbered by first appearance.
        mapping = PushArrayNoZero(d->arena, u32, read_count);
        for (u32 i = 0; i < read_count; i++) mapping[i] = U32Max;
        group_count = 0;
        for (u64 i = 0; i < block_count; i++) {
          if (mapping[entropy[i]] == U32Max) mapping[entropy[i]] = group_count++;
          entropy[i] = mapping[entropy[i]];
        }
      }
      d->meta_bits = bits;
      d->meta_width = meta_width;
      d->meta_mask = (1u << bits) - 1;
      d->meta_groups = entropy;
    }
  }
  ok = ok && !r->end && VP8L_ReadCodeGroups(d, read_count, mapping, group_count);
  if (top_level) {
    d->stream_width = width;
    d->stream_height = height;
    return ok;
  }
  if (ok) {
    u32 *pixels = PushArrayNoZero(d->arena, u32, (u64)width * height);
    ok = VP8L_DecodePixels(d, pixels, width, height);
    *sub_image = pixels;
  }
  d->cache_size = saved_cache_size;
  d->cache_shift = saved_cache_shift;
  d->cache = saved_cache;
  d->meta_bits = saved_meta_bits;
  d->meta_width = saved_meta_width;
  d->meta_mask = saved_meta_mask;
  d->meta_groups = saved_meta_groups;
  d->group_count = saved_group_count;
  d->groups = saved_groups;
  d->table_area = saved_area;
  d->table_capacity = saved_capacity;
  d->table_used = saved_used;
  return ok;
}

// The inverse transforms work in place on one buffer: every output pixel depends only on its
// own residual and on outputs already final (left, above, above-right), and colour indexing,
// which widens the rows, runs from the last pixel backwards so that no index is overwritten
// before it is read.
void InversePredictor(const VP8L_Transform *t, u32 *pixels) {
  u32 width = t->width, bits = t->size_bits;
  u32 blocks_per_row = DivRoundUp(width, bits);
  // Top row: the first pixel over opaque black, the rest over their left neighbour.
  WebP_PredictAdd0(pixels, 0, 1, pixels);
  if (width > 1) WebP_PredictAdd1(pixels + 1, 0, width - 1, pixels + 1);
  for (u32 y = 1; y < t->height; y++) {
    u32 *row = pixels + (u64)y * width;
    const u32 *upper = row - width;
    row[0] = WebP_AddPixels(row[0], upper[0]);
    const u32 *modes = t->data + (u64)(y >> bits) * blocks_per_row;
    for (u32 x = 1; x < width;) {
      u32 end = Min(((x >> bits) + 1) << bits, width);
      u32 mode = (modes[x >> bits] >> 8) & 0xF;
      WebP_PredictAddTable[mode](row + x, upper + x, end - x, row + x);
      x = end;
    }
  }
}

inline i32 ColorDelta(i8 multiplier, i8 source) { return ((i32)multiplier * (i32)source) >> 5; }

void InverseCrossColor(const VP8L_Transform *t, u32 *pixels) {
  u32 width = t->width, bits = t->size_bits;
  u32 blocks_per_row = DivRoundUp(width, bits);
  for (u32 y = 0; y < t->height; y++) {
    const u32 *multipliers = t->data + (u64)(y >> bits) * blocks_per_row;
    u32 *row = pixels + (u64)y * width;
    for (u32 x = 0; x < width;) {
      u32 m = multipliers[x >> bits];
      i8 green_to_red = (i8)m, green_to_blue = (i8)(m >> 8), red_to_blue = (i8)(m >> 16);
      u32 end = Min(((x >> bits) + 1) << bits, width);
      for (; x < end; x++) {
        u32 argb = row[x];
        i8 green = (i8)(argb >> 8);
        u32 red = ((argb >> 16) + ColorDelta(green_to_red, green)) & 0xFF;
        u32 blue = (argb + ColorDelta(green_to_blue, green)) & 0xFF;
        blue = (blue + ColorDelta(red_to_blue, (i8)red)) & 0xFF;
        row[x] = (argb & 0xFF00FF00u) | (red << 16) | blue;
      }
    }
  }
}

void InverseSubtractGreen(const VP8L_Transform *t, u32 *pixels) {
  u64 count = (u64)t->width * t->height;
  for (u64 i = 0; i < count; i++) {
    u32 argb = pixels[i];
    u32 green = (argb >> 8) & 0xFF;
    u32 red_blue = ((argb & 0x00FF00FFu) + ((green << 16) | green)) & 0x00FF00FFu;
    pixels[i] = (argb & 0xFF00FF00u) | red_blue;
  }
}

void InverseColorIndexing(const VP8L_Transform *t, u32 *pixels) {
  u32 width = t->width, bits = t->size_bits;
  u32 packed_width = DivRoundUp(width, bits);
  u32 index_bits = 8 >> bits;
  u32 index_mask = (1u << index_bits) - 1;
  u32 per_byte_mask = (1u << bits) - 1;
  for (u32 y = t->height; y-- > 0;) {
    const u32 *packed = pixels + (u64)y * packed_width;
    u32 *row = pixels + (u64)y * width;
    for (u32 x = width; x-- > 0;) {
      u32 byte = (packed[x >> bits] >> 8) & 0xFF;
      row[x] = t->data[(byte >> ((x & per_byte_mask) * index_bits)) & index_mask];
    }
  }
}

// Undoes the transforms, the last read first.
void VP8L_InverseTransforms(VP8L_Decoder *d, u32 *pixels) {
  for (u32 i = d->transform_count; i-- > 0;) {
    const VP8L_Transform *t = &d->transforms[i];
    switch (t->type) {
      case 0: InversePredictor(t, pixels); break;
      case 1: InverseCrossColor(t, pixels); break;
      case 2: InverseSubtractGreen(t, pixels); break;
      default: InverseColorIndexing(t, pixels); break;
    }
  }
}

// Stream and pixels of a whole image (after its header): the transforms and codes are read
// first, so a stream that fails there never has its image-sized buffer pushed; the pixels go to
// a new width x height buffer on `pixel_arena`. Null on any failure.
u32 *VP8L_DecodeArgb(VP8L_Decoder *d, Arena *pixel_arena) {
  if (!VP8L_DecodeImageStream(d, d->width, d->height, 1, 0)) return 0;
  u32 *argb = (u32 *)ArenaPush(pixel_arena, (u64)d->width * d->height * 4, 16, 0);
  if (!VP8L_DecodePixels(d, argb, d->stream_width, d->stream_height)) return 0;
  VP8L_InverseTransforms(d, argb);
  return argb;
}

b32 VP8L_ReadHeader(VP8L_Decoder *d) {
  VP8L_BitReader *r = &d->reader;
  if (VP8L_ReadBits(r, 8) != 0x2F) return 0;
  d->width = VP8L_ReadBits(r, 14) + 1;
  d->height = VP8L_ReadBits(r, 14) + 1;
  VP8L_ReadBits(r, 1);  // the alpha hint: alpha is decoded as stored either way
  if (VP8L_ReadBits(r, 3) != 0) return 0;
  return !r->end;
}

}  // namespace

void WebP_DecodeVP8L(RasterImage *out, Arena *arena, Str8 payload) {
  MemoryZeroStruct(out);
  if (!arena || !payload.str || payload.size < 5 || payload.str[0] != 0x2F || payload.str[4] >= 0x20) return;
  // Streams and tables are working memory; the pixels are decoded, transformed and turned into
  // RGBA in the one buffer that becomes the image.
  TempArena scratch = ScratchBegin(&arena, 1);
  VP8L_Decoder d = {};
  d.arena = scratch.arena;
  VP8L_BitReaderInit(&d.reader, payload);
  u32 *argb = 0;
  if (VP8L_ReadHeader(&d) && Raster_DimensionsOk(d.width, d.height, 4)) argb = VP8L_DecodeArgb(&d, arena);
  if (argb) {
    u64 count = (u64)d.width * d.height;
    // ARGB words to R, G, B, A bytes: on a little-endian machine red and blue change places.
    for (u64 i = 0; i < count; i++) {
      u32 p = argb[i];
      argb[i] = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    }
    // The header's alpha_is_used bit says whether the stream's alpha is anything but opaque.
    Raster_SetStillImage(out, (u8 *)argb, count * 4, d.width, d.height, Raster_SourceChannels(1, payload.str[4] & 0x10),
                         RasterFormat_WebP);
  }
  ScratchEnd(scratch);
}

b32 WebP_DecodeVP8LAlpha(Arena *arena, Str8 payload, u32 width, u32 height, u8 *plane) {
  if (!arena || !payload.str || payload.size == 0 || !plane) return 0;
  if (width < 1 || width > 16384 || height < 1 || height > 16384 || !Raster_DimensionsOk(width, height, 4)) return 0;
  VP8L_Decoder d = {};
  d.arena = arena;
  d.width = width;
  d.height = height;
  VP8L_BitReaderInit(&d.reader, payload);
  u64 count = (u64)width * height;
  u32 *argb = VP8L_DecodeArgb(&d, arena);
  if (!argb) return 0;
  for (u64 i = 0; i < count; i++) plane[i] = (u8)(argb[i] >> 8);
  return 1;
}
