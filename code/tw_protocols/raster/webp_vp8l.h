// The lossless (VP8L) decoder's state: the bit reader, the two-level prefix-code tables, the
// code groups and the transforms of one stream.
#pragma once

#include "tw_protocols/raster/webp.h"

#define VP8L_CODE_LENGTH_CODES 19
#define VP8L_MAX_CACHE_BITS 11
#define VP8L_ROOT_BITS 8
#define VP8L_LENGTH_CODES 24
#define VP8L_DISTANCE_CODES 40

extern const u8 vp8l_code_length_order[VP8L_CODE_LENGTH_CODES];
extern const i8 vp8l_distance_map[120][2];
extern const u32 vp8l_group_table_size[12];

// Least significant bit first. After every read at least 56 bits are in the window while bytes
// remain; `end` is set once more bits were consumed than the data holds, and every read yields
// 0 from then on.
struct VP8L_BitReader {
  u64 window;
  const u8 *data;
  u64 size;
  u64 position;
  u32 bit_position;
  u32 end;
  u32 window_bits;  // 64, or 8 x size for data shorter than the window
};

void VP8L_BitReaderInit(VP8L_BitReader *reader, Str8 data);
u32 VP8L_ReadBits(VP8L_BitReader *reader, u32 count);

// A first-level entry longer than the root holds the offset of its second-level table.
struct VP8L_TableEntry {
  u8 bits;
  u16 value;
};

enum { VP8L_Green, VP8L_Red, VP8L_Blue, VP8L_Alpha, VP8L_Distance, VP8L_CODES_PER_GROUP };

struct VP8L_CodeGroup {
  VP8L_TableEntry *tables[VP8L_CODES_PER_GROUP];
  u32 trivial_literal;  // red, blue and alpha need no bits: packed_literal holds them
  u32 trivial_code;     // every pixel is packed_literal, read without a bit
  u32 packed_literal;
};

struct VP8L_Transform {
  u32 type;  // 0 predictor, 1 cross-colour, 2 subtract-green, 3 colour indexing
  u32 width;
  u32 height;
  u32 size_bits;
  u32 *data;
};

struct VP8L_Decoder {
  Arena *arena;
  VP8L_BitReader reader;
  u32 width;
  u32 height;
  u32 stream_width;
  u32 stream_height;
  u32 transform_count;
  u32 transforms_seen;  // bit per type
  VP8L_Transform transforms[4];
  // Per stream; saved and restored around a sub-image.
  u32 cache_size;
  u32 cache_shift;
  u32 *cache;
  u32 meta_bits;
  u32 meta_width;
  u32 meta_mask;
  u32 *meta_groups;
  u32 group_count;
  VP8L_CodeGroup *groups;
  VP8L_TableEntry *table_area;
  u64 table_capacity;
  u64 table_used;
};

// Builds the table of a code from its lengths into `table` (room for `capacity` entries);
// the entry count used, or 0 for a code that is not a valid prefix code.
u32 VP8L_BuildLookupTable(VP8L_TableEntry *table, u32 capacity, u32 root_bits, const u8 *lengths, u32 alphabet_size);
