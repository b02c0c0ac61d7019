// BMP and DIB decoding (header versions, palettes, bit-field masks, RLE8 and RLE4) and the
// 32-bit BMP writer. Every size from the file is checked against the bytes before it is used.
#include "tw_protocols/raster/bmp.h"

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_protocols/raster/rgba_pixels.h"

namespace {

// Palette as packed opaque RGBA. Entries past `present` stay black.
struct BmpPalette {
  u32 rgba[256];
  u32 count;  // indices at or above this are out of range
};

void BmpPaletteLoad(BmpPalette *palette, const u8 *entries, u32 present, u32 entry_size, u32 count) {
  present = Min(present, 256u);
  for (u32 i = 0; i < 256; i += 1) {
    palette->rgba[i] = Rgba_Pack(0, 0, 0, 255);
  }
  for (u32 i = 0; i < present; i += 1) {
    const u8 *e = entries + (u64)i * entry_size;
    palette->rgba[i] = Rgba_Pack(e[2], e[1], e[0], 255);
  }
  palette->count = count;
}

// The palette index of pixel x in a row of 1, 2, 4 or 8 bits per pixel, leftmost pixel in the
// most significant bits.
inline u32 RowIndex(const u8 *row, u32 x, u32 bits) {
  if (bits == 8) return row[x];
  u64 bit = (u64)x * bits;
  u32 shift = 8 - bits - (u32)(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}

////////////////////////////////
// Bit-field channels

// One channel of a bit-field pixel: (v AND mask) >> shift, scaled to 8 bits with rounding as
// (c x 255 + max / 2) / max. Short channels go through a table built once per image.
#define BMP_CHANNEL_TABLE_SIZE 1024
struct BmpChannel {
  u32 mask;
  u32 shift;
  u32 max;       // mask >> shift
  u32 fallback;  // the value of a zero mask: 0 for colour, 255 for alpha
  b32 use_table;
  u8 table[BMP_CHANNEL_TABLE_SIZE];
};

void BmpChannelInit(BmpChannel *c, u32 mask, u32 fallback) {
  c->mask = mask;
  c->fallback = fallback;
  c->shift = mask ? (u32)__builtin_ctz(mask) : 0;
  c->max = mask >> c->shift;
  c->use_table = mask != 0 && c->max < BMP_CHANNEL_TABLE_SIZE;
  if (c->use_table) {
    for (u32 v = 0; v <= c->max; v += 1) {
      c->table[v] = (u8)((v * 255 + c->max / 2) / c->max);
    }
  }
}

inline u32 BmpChannelValue(const BmpChannel *c, u32 v) {
  if (c->use_table) return c->table[(v & c->mask) >> c->shift];
  if (!c->mask) return c->fallback;
  u64 x = (v & c->mask) >> c->shift;
  return (u32)((x * 255 + c->max / 2) / c->max);
}

// The metafile bitmaps' channel rule: 8 or more one-bits keep their top 8, fewer are scaled
// with truncation.
u32 MaskChannel(u32 mask, u32 value) {
  if (!mask) return 0;
  u32 s = (u32)__builtin_ctz(mask);
  // Widened so that a run reaching bit 31 still ends in a zero bit.
  u32 n = (u32)__builtin_ctzll(~(u64)(mask >> s));
  u64 c = (value & mask) >> s;
  u64 result = n >= 8 ? c >> (n - 8) : c * 255 / ((1u << n) - 1);
  // A mask with gaps can give values above the run's range.
  return (u32)Min(result, (u64)255);
}

////////////////////////////////
// Run-length decoding

struct RleTarget {
  u8 *dst;
  u32 width;
  u32 height;
  b32 bottom_up;
};

inline u8 *RleRow(const RleTarget *t, u32 y) {
  u32 row = t->bottom_up ? t->height - 1 - y : y;
  return t->dst + (u64)row * t->width * 4;
}

// How many of count pixels from column x lie inside the row; the rest are dropped.
inline u32 RleVisible(const RleTarget *t, u32 x, u32 count) { return x < t->width ? Min(count, t->width - x) : 0; }

// Shared command loop of RLE8 and RLE4; nibbles selects the 4-bit pixel packing.
b32 BmpDecodeRle(const u8 *data, u64 data_size, u8 *dst, u32 width, u32 height, b32 bottom_up, const u8 *palette,
                 u32 colour_count, u32 entry_size, b32 nibbles) {
  if (data_size < 2 || !data) return height == 0;
  if (!palette || colour_count == 0 || (entry_size != 3 && entry_size != 4)) return 0;
  BmpPalette pal;
  BmpPaletteLoad(&pal, palette, colour_count, entry_size, colour_count);
  RleTarget t = {dst, width, height, bottom_up};
  ByteReader r = ByteReader_Make(Str8Make(data, data_size));
  u32 x = 0;
  u32 y = 0;
  while (ByteReader_Remaining(&r) >= 2) {
    u32 count = ByteReader_U8(&r);
    u32 value = ByteReader_U8(&r);
    if (count > 0) {
      // Encoded run: one index, or two alternating nibbles.
      if (y >= height) return 0;
      u32 first = nibbles ? value >> 4 : value;
      u32 second = nibbles ? value & 15 : value;
      if (first >= colour_count || second >= colour_count) return 0;
      u32 *row = (u32 *)RleRow(&t, y) + x;
      u32 visible = RleVisible(&t, x, count);
      u32 colours[2] = {pal.rgba[first], pal.rgba[second]};
      for (u32 i = 0; i < visible; i += 1) {
        row[i] = colours[i & 1];
      }
      x = Min(x + count, width);
    } else if (value == 0) {
      x = 0;
      y += 1;
    } else if (value == 1) {
      return 1;
    } else if (value == 2) {
      const u8 *delta = ByteReader_Take(&r, 2);
      if (!delta || (u64)y + delta[1] > height) return 0;
      x = Min(x + delta[0], width);
      y += delta[1];
    } else {
      // Absolute run of `value` indices, padded to an even byte count.
      if (y >= height) return 0;
      u32 byte_count = nibbles ? (value + 1) / 2 : value;
      const u8 *run = ByteReader_Take(&r, byte_count);
      if (!run) return 0;
      u32 *row = (u32 *)RleRow(&t, y) + x;
      u32 visible = RleVisible(&t, x, value);
      // Every index is checked, also those of pixels past the right edge.
      u32 bad = 0;
      if (nibbles) {
        for (u32 i = 0; i < value; i += 1) {
          u32 index = (i & 1) ? run[i / 2] & 15 : run[i / 2] >> 4;
          bad |= index >= colour_count;
          if (i < visible) row[i] = pal.rgba[index];
        }
      } else {
        for (u32 i = 0; i < visible; i += 1) {
          bad |= run[i] >= colour_count;
          row[i] = pal.rgba[run[i]];
        }
        for (u32 i = visible; i < value; i += 1) bad |= run[i] >= colour_count;
      }
      if (bad) return 0;
      x = Min(x + value, width);
      if ((byte_count & 1) && !ByteReader_Skip(&r, 1)) return 0;
    }
  }
  return y >= height;
}

////////////////////////////////
// Uncompressed rows

struct BmpLayout {
  u32 width;
  u32 height;  // absolute
  b32 bottom_up;
  u32 bits;
  u64 stride;
  b32 masked;            // 16 bits, or 32 bits with bit fields
  b32 zero_alpha_opaque; // 32 bits without bit fields: an alpha byte of 0 counts as 255
  BmpChannel channels[4];
  const BmpPalette *palette;
  b32 index_out_of_range_fails;  // BMP refuses such an index, DIB paints it black
};

// Converts one stored row; 0 when an index is out of range and that refuses the image.
b32 BmpConvertRow(const BmpLayout *l, const u8 *src, u8 *dst) {
  u32 w = l->width;
  switch (l->bits) {
    case 32:
      if (!l->masked) {
        Rgba_FromBgra(dst, src, w, l->zero_alpha_opaque);
        return 1;
      }
      for (u32 x = 0; x < w; x += 1, src += 4, dst += 4) {
        u32 v = LoadU32LE(src);
        Rgba_Store(dst, Rgba_Pack(BmpChannelValue(&l->channels[0], v), BmpChannelValue(&l->channels[1], v),
                                 BmpChannelValue(&l->channels[2], v), BmpChannelValue(&l->channels[3], v)));
      }
      return 1;
    case 24:
      Rgba_FromBgr(dst, src, w);
      return 1;
    case 16:
      for (u32 x = 0; x < w; x += 1, src += 2, dst += 4) {
        u32 v = LoadU16LE(src);
        Rgba_Store(dst, Rgba_Pack(BmpChannelValue(&l->channels[0], v), BmpChannelValue(&l->channels[1], v),
                                 BmpChannelValue(&l->channels[2], v), BmpChannelValue(&l->channels[3], v)));
      }
      return 1;
    default: {
      const BmpPalette *p = l->palette;
      for (u32 x = 0; x < w; x += 1, dst += 4) {
        u32 index = RowIndex(src, x, l->bits);
        if (index >= p->count) {
          if (l->index_out_of_range_fails) return 0;
          Rgba_Store(dst, Rgba_Pack(0, 0, 0, 255));
          continue;
        }
        Rgba_Store(dst, p->rgba[index]);
      }
      return 1;
    }
  }
}

// Reads height rows of the stride from the reader into dst; 0 when the data is short or a row
// refuses.
b32 BmpConvertRows(const BmpLayout *l, ByteReader *r, u8 *dst) {
  u64 dst_stride = (u64)l->width * 4;
  for (u32 i = 0; i < l->height; i += 1) {
    const u8 *src = ByteReader_Take(r, l->stride);
    if (!src) return 0;
    u32 y = l->bottom_up ? l->height - 1 - i : i;
    if (!BmpConvertRow(l, src, dst + y * dst_stride)) return 0;
  }
  return 1;
}

b32 BitsAllowed(u32 bits, b32 allow_two) {
  return bits == 1 || (bits == 2 && allow_two) || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

b32 BMP_DecodeRle8(const u8 *data, u64 data_size, u8 *dst, u32 width, u32 height, b32 bottom_up, const u8 *palette,
                   u32 colour_count, u32 entry_size) {
  return BmpDecodeRle(data, data_size, dst, width, height, bottom_up, palette, colour_count, entry_size, 0);
}

b32 BMP_DecodeRle4(const u8 *data, u64 data_size, u8 *dst, u32 width, u32 height, b32 bottom_up, const u8 *palette,
                   u32 colour_count, u32 entry_size) {
  return BmpDecodeRle(data, data_size, dst, width, height, bottom_up, palette, colour_count, entry_size, 1);
}

void BMP_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || bytes.size < 26 || Raster_SniffFormat(bytes) != RasterFormat_Bmp) return;

  u32 header_size = Bytes_U32LE(bytes, 14);
  if (header_size < 12 || header_size > bytes.size - 14) return;
  if (header_size != 12 && header_size != 40 && header_size != 56 && header_size != 108 && header_size != 124) return;
  u32 data_offset = Bytes_U32LE(bytes, 10);
  if (data_offset > bytes.size) return;

  i64 width = 0;
  i64 height = 0;
  u32 planes = 0;
  u32 bits = 0;
  u32 compression = 0;
  u32 colours_used = 0;
  if (header_size == 12) {
    width = Bytes_U16LE(bytes, 18);
    height = Bytes_U16LE(bytes, 20);
    planes = Bytes_U16LE(bytes, 22);
    bits = Bytes_U16LE(bytes, 24);
  } else {
    width = (i32)Bytes_U32LE(bytes, 18);
    height = (i32)Bytes_U32LE(bytes, 22);
    planes = Bytes_U16LE(bytes, 26);
    bits = Bytes_U16LE(bytes, 28);
    compression = Bytes_U32LE(bytes, 30);
    colours_used = Bytes_U32LE(bytes, 46);
  }
  if (width < 1 || height == 0 || planes != 1 || !BitsAllowed(bits, 1)) return;
  b32 bottom_up = height > 0;
  u64 abs_height = (u64)(height < 0 ? -height : height);

  b32 rle = compression == 1 || compression == 2;
  b32 bit_fields = compression == 3 || compression == 6;
  if (compression == 1 && bits != 8) return;
  if (compression == 2 && bits != 4) return;
  if (rle && !bottom_up) return;
  if (compression > 3 && compression != 6) return;
  if (bit_fields && bits != 16 && bits != 32) return;

  // Masks: fixed for uncompressed 16 and 32 bits, after a 40-byte header or inside a longer one.
  u32 masks[4] = {0, 0, 0, 0};
  u64 header_end = 14 + (u64)header_size;
  if (bits == 16 && !bit_fields) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  if (bit_fields) {
    if (header_size == 40) {
      u64 mask_bytes = compression == 6 ? 16 : 12;
      if (!Bytes_Has(bytes, 54, mask_bytes)) return;
      masks[0] = Bytes_U32LE(bytes, 54);
      masks[1] = Bytes_U32LE(bytes, 58);
      masks[2] = Bytes_U32LE(bytes, 62);
      if (compression == 6) masks[3] = Bytes_U32LE(bytes, 66);
      header_end += mask_bytes;
    } else if (header_size >= 56) {
      masks[0] = Bytes_U32LE(bytes, 54);
      masks[1] = Bytes_U32LE(bytes, 58);
      masks[2] = Bytes_U32LE(bytes, 62);
      masks[3] = Bytes_U32LE(bytes, 66);
    } else {
      return;  // a core header carries no bit fields
    }
  }

  // Palette.
  BmpPalette palette;
  u64 palette_end = header_end;
  if (bits <= 8) {
    u32 max_colours = 1u << bits;
    if (colours_used > max_colours) return;
    u32 colour_count = colours_used ? colours_used : max_colours;
    u32 entry_size = header_size == 12 ? 3 : 4;
    palette_end = header_end + (u64)colour_count * entry_size;
    if (palette_end > bytes.size) return;
    BmpPaletteLoad(&palette, bytes.str + header_end, colour_count, entry_size, colour_count);
  }

  u64 data_start = data_offset ? data_offset : palette_end;
  if (data_start > bytes.size) return;

  // Raw rows need stride x height bytes; refuse a file that cannot cover its image before the
  // pixels are pushed. Sizes within the limits keep the product far from overflow.
  Str8 data = Str8Skip(bytes, data_start);
  u64 stride = ((u64)bits * (u64)width + 31) / 32 * 4;
  if (!Raster_DimensionsOk((u64)width, abs_height, 4)) return;
  if (!rle && stride * abs_height > data.size) return;

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, (u64)width, abs_height, 4, &size);
  if (!pixels) return;

  b32 ok = 0;
  if (rle) {
    u32 entry_size = header_size == 12 ? 3 : 4;
    if (compression == 1) {
      ok = BMP_DecodeRle8(data.str, data.size, pixels, (u32)width, (u32)abs_height, bottom_up,
                          bytes.str + header_end, palette.count, entry_size);
    } else {
      ok = BMP_DecodeRle4(data.str, data.size, pixels, (u32)width, (u32)abs_height, bottom_up,
                          bytes.str + header_end, palette.count, entry_size);
    }
  } else {
    BmpLayout layout;
    layout.width = (u32)width;
    layout.height = (u32)abs_height;
    layout.bottom_up = bottom_up;
    layout.bits = bits;
    layout.stride = stride;
    layout.masked = bits == 16 || (bits == 32 && bit_fields);
    layout.zero_alpha_opaque = bits == 32 && !bit_fields;
    layout.palette = &palette;
    layout.index_out_of_range_fails = 1;
    if (layout.masked) {
      for (u32 c = 0; c < 4; c += 1) {
        BmpChannelInit(&layout.channels[c], masks[c], c == 3 ? 255 : 0);
      }
    }
    ByteReader r = ByteReader_Make(data);
    ok = ByteReader_CanRead(&r, layout.stride * abs_height) && BmpConvertRows(&layout, &r, pixels);
  }
  if (!ok) {
    ArenaPopTo(arena, arena_pos);
    return;
  }

  // Palettes and bit fields hold colour; alpha comes from an alpha mask, or from the fourth byte
  // of 32 bits without bit fields.
  b32 alpha = masks[3] != 0 || (bits == 32 && !bit_fields);
  Raster_SetStillImage(out, pixels, size, (u32)width, (u32)abs_height, Raster_SourceChannels(1, alpha),
                       RasterFormat_Bmp);
}

b32 DIB_Decode(Arena *arena, const u8 *info, u64 info_size, const u8 *bits_data, u64 bits_size, u8 **out_pixels,
               u32 *out_width, u32 *out_height) {
  *out_pixels = 0;
  *out_width = 0;
  *out_height = 0;
  if (!info || info_size < 40 || !bits_data) return 0;
  Str8 block = Str8Make(info, info_size);
  u32 header_size = Bytes_U32LE(block, 0);
  i64 width = (i32)Bytes_U32LE(block, 4);
  i64 height = (i32)Bytes_U32LE(block, 8);
  u32 planes = Bytes_U16LE(block, 12);
  u32 bits = Bytes_U16LE(block, 14);
  u32 compression = Bytes_U32LE(block, 16);
  u32 colours_used = Bytes_U32LE(block, 32);
  if (header_size < 40 || header_size > info_size) return 0;
  if (width < 1 || height == 0 || planes != 1) return 0;
  if (compression != 0 && compression != 3) return 0;
  if (!BitsAllowed(bits, 0)) return 0;
  b32 bottom_up = height > 0;
  u64 abs_height = (u64)(height < 0 ? -height : height);

  // The palette is read only from inside the block: its callers cut the block from a metafile
  // record, and entries past it are not palette entries.
  BmpPalette palette;
  u32 colour_count = 0;
  if (bits <= 8) colour_count = colours_used ? colours_used : (1u << bits);
  u64 palette_start = header_size;
  if (header_size == 40 && compression == 3 && (bits == 16 || bits == 32)) palette_start = 52;
  u64 palette_end = palette_start + (u64)colour_count * 4;
  if (palette_end > info_size + bits_size) return 0;
  u64 present = palette_start < info_size ? (info_size - palette_start) / 4 : 0;
  present = Min(present, (u64)colour_count);
  BmpPaletteLoad(&palette, info + Min(palette_start, info_size), (u32)Min(present, (u64)256), 4,
                 Min(colour_count, 256u));

  u64 stride = ((u64)bits * (u64)width + 31) / 32 * 4;
  if (!Raster_DimensionsOk((u64)width, abs_height, 4)) return 0;
  if (stride * abs_height > bits_size) return 0;
  u8 *pixels = Raster_AllocPixels(arena, (u64)width, abs_height, 4, 0);
  if (!pixels) return 0;

  u32 masks[4] = {0, 0, 0, 0};
  b32 masks_read = 0;
  if (compression == 3 && (bits == 16 || bits == 32)) {
    if (header_size == 40 && info_size >= 52) {
      masks[0] = Bytes_U32LE(block, 40);
      masks[1] = Bytes_U32LE(block, 44);
      masks[2] = Bytes_U32LE(block, 48);
      masks_read = 1;
    } else if (header_size >= 56) {
      masks[0] = Bytes_U32LE(block, 40);
      masks[1] = Bytes_U32LE(block, 44);
      masks[2] = Bytes_U32LE(block, 48);
      masks[3] = Bytes_U32LE(block, 52);
      masks_read = 1;
    }
  }
  if (!masks_read) {
    if (bits == 32) {
      masks[0] = 0xFF0000;
      masks[1] = 0xFF00;
      masks[2] = 0xFF;
      masks[3] = 0xFF000000;
    } else {
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
    }
  }

  BmpLayout layout;
  layout.width = (u32)width;
  layout.bits = bits;
  layout.palette = &palette;
  layout.index_out_of_range_fails = 0;
  u64 dst_stride = (u64)width * 4;
  for (u64 i = 0; i < abs_height; i += 1) {
    const u8 *src = bits_data + i * stride;
    u8 *dst = pixels + (bottom_up ? abs_height - 1 - i : i) * dst_stride;
    if (bits == 32 || bits == 16) {
      for (i64 x = 0; x < width; x += 1, dst += 4) {
        u32 v = bits == 32 ? LoadU32LE(src + x * 4) : LoadU16LE(src + x * 2);
        u32 a = (bits == 32 && masks[3]) ? MaskChannel(masks[3], v) : 255;
        Rgba_Store(dst, Rgba_Pack(MaskChannel(masks[0], v), MaskChannel(masks[1], v), MaskChannel(masks[2], v), a));
      }
    } else {
      BmpConvertRow(&layout, src, dst);
    }
  }
  *out_pixels = pixels;
  *out_width = (u32)width;
  *out_height = (u32)abs_height;
  return 1;
}

void BMP_Encode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *options) {
  (void)options;
  MemoryZeroStruct(out);
  if (!arena || !source || !source->pixels || (i32)source->width < 1 || (i32)source->height < 1) return;
  u64 width = source->width;
  u64 height = source->height;
  if (!Raster_DimensionsOk(width, height, 4) || source->size < width * height * 4) return;
  u64 image_size = width * height * 4;
  u64 size = 54 + image_size;
  if (size > U32Max) return;
  u8 *data = PushArray(arena, u8, size);
  data[0] = 'B';
  data[1] = 'M';
  u32 fields32[][2] = {{2, (u32)size}, {10, 54}, {14, 40}, {18, (u32)width}, {22, (u32)height}, {34, (u32)image_size}};
  for (u32 i = 0; i < ArrayCount(fields32); i += 1) {
    u32 v = fields32[i][1];
    memcpy(data + fields32[i][0], &v, 4);
  }
  data[26] = 1;   // planes
  data[28] = 32;  // bits per pixel
  u8 *dst = data + 54;
  for (u64 i = 0; i < height; i += 1) {
    // Swapping red and blue is its own inverse, so the BGRA reader also writes BGRA.
    Rgba_FromBgra(dst, source->pixels + (height - 1 - i) * width * 4, width, 0);
    dst += width * 4;
  }
  out->data = data;
  out->size = size;
  out->format = RasterFormat_Bmp;
}
