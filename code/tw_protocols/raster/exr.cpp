// OpenEXR scanline images: the header's attributes, the offset table, the blocks (plain, or ZIP
// through the system's inflate with the byte predictor and the two-half interleave undone) and the
// tone map of each line to RGBA8. Tiled, deep and multi-part files and the other compressions are
// refused.
#include "tw_protocols/raster/exr.h"

#include <math.h>
#include <string.h>

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/inflate.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace {

// A zero-terminated name of at most EXR_MAX_NAME bytes starting at *position and ending before
// limit; copied (terminated) into out when out is not null.
b32 ExrReadName(Str8 bytes, u64 *position, u64 limit, u8 *out, u32 *out_length) {
  u64 at = *position;
  limit = Min(limit, bytes.size);
  u64 length = 0;
  for (;;) {
    if (at + length >= limit || length > EXR_MAX_NAME) return 0;
    if (bytes.str[at + length] == 0) break;
    length += 1;
  }
  if (out) {
    memcpy(out, bytes.str + at, length);
    out[length] = 0;
  }
  if (out_length) *out_length = (u32)length;
  *position = at + length + 1;
  return 1;
}

b32 ExrNameIs(const u8 *name, u32 length, const char *text) {
  return length == strlen(text) && memcmp(name, text, length) == 0;
}

u32 ExrLinesPerBlock(u8 compression) { return compression == ExrCompression_Zip ? 16 : 1; }

// Undoes the writer's two steps in one pass: each byte was stored as its difference from the
// byte before plus 128, and the even bytes of the data stand before the odd ones. The running
// value of the second half starts where that of the first half ends, which a sum finds first.
void ExrUndoPredictorAndSplit(const u8 *in, u8 *out, u64 size) {
  u64 half = (size + 1) / 2;
  u64 pairs = size / 2;
  u32 sum = in[0];
  for (u64 i = 1; i < half; i += 1) sum += (u32)in[i] + 128;  // - 128 and + 128 agree modulo 256
  u8 second = (u8)sum;
  u8 first = in[0];
  for (u64 k = 0; k < pairs; k += 1) {
    if (k > 0) first = (u8)(first + in[k] - 128);
    second = (u8)(second + in[half + k] - 128);
    out[2 * k] = first;
    out[2 * k + 1] = second;
  }
  if (size & 1) out[size - 1] = (u8)sum;
}

f32 ExrLoadF32(const u8 *p) {
  u32 bits = LoadU32LE(p);
  f32 value;
  memcpy(&value, &bits, 4);
  return value;
}

f32 ExrSample(const u8 *samples, u32 pixel_type, u64 x) {
  switch (pixel_type) {
    case ExrPixelType_Half:
      return EXR_HalfToFloat(LoadU16LE(samples + x * 2));
    case ExrPixelType_Float:
      return ExrLoadF32(samples + x * 4);
    default:
      return (f32)LoadU32LE(samples + x * 4) * 2.3283064365386963e-10f;  // 2^-32
  }
}

}  // namespace

f32 EXR_HalfToFloat(u16 half) {
  u32 sign = (u32)(half >> 15) << 31;
  u32 exponent = (half >> 10) & 31;
  u32 mantissa = half & 1023;
  u32 bits;
  if (exponent == 31) {
    bits = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN, payload kept
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal: mantissa x 2^-24, exact in single precision.
    f32 value = (f32)mantissa * 5.9604644775390625e-8f;
    return sign ? -value : value;
  }
  f32 value;
  memcpy(&value, &bits, 4);
  return value;
}

u8 EXR_ColourByte(f32 value) {
  if (value != value) return 0;
  f32 v = powf(value > 0.0f ? value : 0.0f, 0.45454544f) * 255.0f;
  // Clamped before the conversion so infinity and overshoot stay within a byte.
  v = v > 255.0f ? 255.0f : v < 0.0f ? 0.0f : v;
  return (u8)(v + 0.5f);
}

u8 EXR_AlphaByte(f32 value) {
  if (value != value) return 255;
  f32 a = value > 1.0f ? 1.0f : value < 0.0f ? 0.0f : value;
  return (u8)(a * 255.0f + 0.5f);
}

void EXR_BuildToneTables(ExrToneTables *tables) {
  for (u32 bits = 0; bits < 65536; bits += 1) {
    f32 value = EXR_HalfToFloat((u16)bits);
    tables->colour[bits] = EXR_ColourByte(value);
    tables->alpha[bits] = EXR_AlphaByte(value);
  }
}

i32 EXR_ChannelRole(const u8 *name, u32 name_length) {
  if (name_length != 1) return ExrRole_Ignored;
  switch (name[0]) {
    case 'R':
    case 'r':
      return ExrRole_Red;
    case 'G':
    case 'g':
      return ExrRole_Green;
    case 'B':
    case 'b':
      return ExrRole_Blue;
    case 'A':
    case 'a':
      return ExrRole_Alpha;
    case 'Y':
    case 'y':
      return ExrRole_Luminance;
    default:
      return ExrRole_Ignored;
  }
}

b32 EXR_ReadChannelList(Str8 bytes, u64 *position, u64 attribute_size, ExrHeader *header) {
  u64 at = *position;
  if (!Bytes_Has(bytes, at, attribute_size)) return 0;
  u64 end = at + attribute_size;
  header->channel_count = 0;
  for (;;) {
    if (at >= end) return 0;
    if (bytes.str[at] == 0) {
      at += 1;
      break;
    }
    if (header->channel_count == EXR_MAX_CHANNELS) return 0;
    ExrChannel *channel = &header->channels[header->channel_count];
    if (!ExrReadName(bytes, &at, end, channel->name, &channel->name_length)) return 0;
    // Pixel type, pLinear and three reserved bytes, x and y sampling.
    if (!Bytes_RangeOk(end, at, 16)) return 0;
    const u8 *fields = bytes.str + at;
    at += 16;
    channel->pixel_type = LoadU32LE(fields);
    if (channel->pixel_type > ExrPixelType_Float) return 0;
    if ((i32)LoadU32LE(fields + 8) != 1 || (i32)LoadU32LE(fields + 12) != 1) return 0;
    channel->bytes_per_sample = channel->pixel_type == ExrPixelType_Half ? 2 : 4;
    channel->role = EXR_ChannelRole(channel->name, channel->name_length);
    header->channel_count += 1;
  }
  if (at != end || header->channel_count == 0) return 0;
  *position = at;
  return 1;
}

b32 EXR_ReadHeader(Str8 bytes, u64 *position, ExrHeader *out) {
  MemoryZeroStruct(out);
  u64 at = *position;
  for (;;) {
    if (!Bytes_Has(bytes, at, 1)) return 0;
    if (bytes.str[at] == 0) {
      at += 1;
      break;
    }
    u8 name[EXR_MAX_NAME + 1], type[EXR_MAX_NAME + 1];
    u32 name_length = 0, type_length = 0;
    if (!ExrReadName(bytes, &at, bytes.size, name, &name_length)) return 0;
    if (!ExrReadName(bytes, &at, bytes.size, type, &type_length)) return 0;
    if (!Bytes_Has(bytes, at, 4)) return 0;
    i32 size = (i32)LoadU32LE(bytes.str + at);
    at += 4;
    if (size < 0 || !Bytes_Has(bytes, at, (u64)size)) return 0;
    u64 value = at;
    if (ExrNameIs(name, name_length, "channels") && ExrNameIs(type, type_length, "chlist")) {
      u64 list_at = value;
      if (!EXR_ReadChannelList(bytes, &list_at, (u64)size, out)) return 0;
    } else if (ExrNameIs(name, name_length, "compression") && ExrNameIs(type, type_length, "compression")) {
      if (size != 1) return 0;
      out->compression = bytes.str[value];
    } else if (ExrNameIs(name, name_length, "dataWindow") && ExrNameIs(type, type_length, "box2i")) {
      if (size != 16) return 0;
      out->x_min = (i32)LoadU32LE(bytes.str + value);
      out->y_min = (i32)LoadU32LE(bytes.str + value + 4);
      out->x_max = (i32)LoadU32LE(bytes.str + value + 8);
      out->y_max = (i32)LoadU32LE(bytes.str + value + 12);
      out->data_window_seen = 1;
    } else if (ExrNameIs(name, name_length, "tiles")) {
      out->tiled = 1;
    }
    at = value + (u64)size;
  }
  if (!out->data_window_seen || out->channel_count == 0 || out->tiled) return 0;
  if (out->compression != ExrCompression_None && out->compression != ExrCompression_Zips &&
      out->compression != ExrCompression_Zip) {
    return 0;
  }
  if (out->x_max < out->x_min || out->y_max < out->y_min) return 0;
  // In 64 bits: an i32 window from -2^31 to 2^31 - 1 is 2^32 wide.
  i64 width = (i64)out->x_max - (i64)out->x_min + 1;
  i64 height = (i64)out->y_max - (i64)out->y_min + 1;
  if (width > (i64)U32Max || height > (i64)U32Max) return 0;
  out->width = (u32)width;
  out->height = (u32)height;
  u64 bytes_per_line = 0;
  for (u32 c = 0; c < out->channel_count; c += 1) {
    u64 channel_bytes = 0;
    if (MulU64Overflow(out->channels[c].bytes_per_sample, (u64)width, &channel_bytes) ||
        AddU64Overflow(bytes_per_line, channel_bytes, &bytes_per_line)) {
      return 0;
    }
  }
  out->bytes_per_line = bytes_per_line;
  *position = at;
  return 1;
}

void EXR_ConvertLine(const ExrHeader *header, const u8 *line, u8 *row, const ExrToneTables *tables) {
  u64 width = header->width;
  // Which channel gives red, green, blue and alpha: the last of each role in list order, so a later
  // channel overrides an earlier one as it would pixel by pixel.
  const u8 *source[4] = {0, 0, 0, 0};
  u32 source_type[4] = {0, 0, 0, 0};
  const u8 *luminance = 0;
  u32 luminance_type = 0;
  u64 offset = 0;
  for (u32 c = 0; c < header->channel_count; c += 1) {
    const ExrChannel *channel = &header->channels[c];
    i32 role = channel->role;
    if (role >= ExrRole_Red && role <= ExrRole_Alpha) {
      source[role] = line + offset;
      source_type[role] = channel->pixel_type;
    } else if (role == ExrRole_Luminance) {
      luminance = line + offset;
      luminance_type = channel->pixel_type;
    }
    offset += channel->bytes_per_sample * width;
  }
  if (luminance && !source[0] && !source[1] && !source[2]) {
    for (u32 c = 0; c < 3; c += 1) {
      source[c] = luminance;
      source_type[c] = luminance_type;
    }
  }
  for (u32 c = 0; c < 4; c += 1) {
    u8 *out = row + c;
    const u8 *samples = source[c];
    if (!samples) {
      u8 fill = c == 3 ? 255 : 0;
      for (u64 x = 0; x < width; x += 1) out[x * 4] = fill;
    } else if (source_type[c] == ExrPixelType_Half && tables) {
      const u8 *table = c == 3 ? tables->alpha : tables->colour;
      for (u64 x = 0; x < width; x += 1) out[x * 4] = table[LoadU16LE(samples + x * 2)];
    } else if (c == 3) {
      for (u64 x = 0; x < width; x += 1) out[x * 4] = EXR_AlphaByte(ExrSample(samples, source_type[c], x));
    } else {
      for (u64 x = 0; x < width; x += 1) out[x * 4] = EXR_ColourByte(ExrSample(samples, source_type[c], x));
    }
  }
}

b32 EXR_DecodeBlock(Arena *scratch, Str8 bytes, const ExrHeader *header, u64 block_offset, u8 *pixels,
                    const ExrToneTables *tables) {
  if (!Bytes_Has(bytes, block_offset, 8)) return 0;
  i32 y = (i32)LoadU32LE(bytes.str + block_offset);
  i32 data_size = (i32)LoadU32LE(bytes.str + block_offset + 4);
  u64 data_at = block_offset + 8;
  if (data_size < 0 || !Bytes_Has(bytes, data_at, (u64)data_size)) return 0;
  if (y < header->y_min || y > header->y_max) return 0;
  u64 first_row = (u64)((i64)y - (i64)header->y_min);
  u64 lines = Min((u64)ExrLinesPerBlock(header->compression), (u64)header->height - first_row);
  u64 unpacked_size = 0;
  if (MulU64Overflow(lines, header->bytes_per_line, &unpacked_size) || unpacked_size == 0) return 0;
  if (!Raster_WorkingSetOk(unpacked_size)) return 0;

  const u8 *unpacked = 0;
  // OpenEXR writers keep a ZIP block's bytes as they are when deflating does not make them
  // smaller, so a block exactly the unpacked size is stored, whatever the compression says.
  if (header->compression == ExrCompression_None || (u64)data_size == unpacked_size) {
    // Already in line layout: converted straight from the file.
    if ((u64)data_size != unpacked_size) return 0;
    unpacked = bytes.str + data_at;
  } else {
    // The lines and, above them, the inflated bytes they are rebuilt from.
    u8 *lines_data = PushArrayNoZero(scratch, u8, unpacked_size);
    u8 *inflated = PushArrayNoZero(scratch, u8, unpacked_size);
    if (!Inflate_ToBuffer(inflated, unpacked_size, bytes.str + data_at, (u64)data_size)) return 0;
    ExrUndoPredictorAndSplit(inflated, lines_data, unpacked_size);
    unpacked = lines_data;
  }
  u64 row_bytes = (u64)header->width * 4;
  for (u64 j = 0; j < lines; j += 1) {
    EXR_ConvertLine(header, unpacked + j * header->bytes_per_line, pixels + (first_row + j) * row_bytes, tables);
  }
  return 1;
}

void EXR_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || bytes.size < 12 || Raster_SniffFormat(bytes) != RasterFormat_Exr) return;
  if (LoadU32LE(bytes.str) != EXR_MAGIC) return;
  if (LoadU32LE(bytes.str + 4) & (EXR_FLAG_TILED | EXR_FLAG_DEEP | EXR_FLAG_MULTI_PART)) return;

  ExrHeader header;
  u64 table_at = 8;
  if (!EXR_ReadHeader(bytes, &table_at, &header)) return;
  if (!Raster_DimensionsOk(header.width, header.height, 4)) return;
  b32 has_colour = 0, has_alpha = 0, has_half = 0;
  for (u32 c = 0; c < header.channel_count; c += 1) {
    i32 role = header.channels[c].role;
    has_colour |= role == ExrRole_Red || role == ExrRole_Green || role == ExrRole_Blue || role == ExrRole_Luminance;
    has_alpha |= role == ExrRole_Alpha;
    has_half |= role != ExrRole_Ignored && header.channels[c].pixel_type == ExrPixelType_Half;
  }
  if (!has_colour) return;

  // The offset table: one entry a block, though some writers give one a line for 16-line blocks;
  // the first entry, which points just past the table, tells which.
  u64 lines_per_block = ExrLinesPerBlock(header.compression);
  u64 block_count = ((u64)header.height + lines_per_block - 1) / lines_per_block;
  if (!Bytes_Has(bytes, table_at, 8)) return;
  u64 first = LoadU64LE(bytes.str + table_at);
  u64 blocks_end = table_at + 8 * block_count;
  u64 lines_end = table_at + 8 * (u64)header.height;
  u64 entry_count = (first >= blocks_end && first < lines_end) ? block_count : header.height;
  if (first == blocks_end) entry_count = block_count;
  u64 table_end = table_at + 8 * entry_count;
  if (table_end > bytes.size || first < table_end) return;

  // Held at once: the pixels and one block's lines with the inflated bytes beside them.
  u64 working = 0;
  if (!Raster_AddBytes(&working, (u64)header.width * header.height, 4) ||
      !Raster_AddBytes(&working, 2 * lines_per_block, header.bytes_per_line) || !Raster_WorkingSetOk(working)) {
    return;
  }

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, header.width, header.height, 4, &size);
  if (!pixels) return;

  TempArena scratch = ScratchBegin(&arena, 1);
  // The half tone tables pay for their 65,536 powers only on images with at least as many pixels.
  ExrToneTables *tables = 0;
  if (has_half && (u64)header.width * header.height >= 65536) {
    tables = PushArrayNoZero(scratch.arena, ExrToneTables, 1);
    EXR_BuildToneTables(tables);
  }
  // A block's first row decoded once: a file that names the same block again and again (under
  // offsets that differ) is not unpacked again and again.
  u8 *row_done = PushArray(scratch.arena, u8, header.height);
  b32 ok = 1;
  u64 previous = U64Max;
  for (u64 k = 0; k < entry_count && ok; k += 1) {
    u64 offset = LoadU64LE(bytes.str + table_at + 8 * k);
    if (offset == previous) continue;
    previous = offset;
    if (Bytes_Has(bytes, offset, 4)) {
      i32 y = (i32)LoadU32LE(bytes.str + offset);
      if (y >= header.y_min && y <= header.y_max) {
        u64 row = (u64)((i64)y - (i64)header.y_min);
        if (row_done[row]) continue;
        row_done[row] = 1;
      }
    }
    // Each block's unpacked data is popped after the block, so the peak stays at one block.
    TempArena block = TempArenaBegin(scratch.arena);
    ok = EXR_DecodeBlock(scratch.arena, bytes, &header, offset, pixels, tables);
    TempArenaEnd(block);
  }
  ScratchEnd(scratch);
  if (!ok) {
    ArenaPopTo(arena, arena_pos);
    return;
  }
  Raster_SetStillImage(out, pixels, size, header.width, header.height, has_alpha ? 4 : 3, RasterFormat_Exr);
}
