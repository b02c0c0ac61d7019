// Radiance RGBE pictures: the decoder tone-maps RGBE pixels to 8-bit RGBA (gamma 1/2.2, clipped
// at 1.0); the writer does the inverse and emits run-length rows of literal packets only.
#include <math.h>
#include <string.h>

#include "tw_base/fmt.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

b32 HDR_DecodeScanlines(Str8 bytes, u64 *position, Arena *scratch, u8 *pixels, u32 width, u32 height);
void HDR_RgbeToRgba8(const u8 rgbe[4], u8 rgba[4]);

#define HDR_LINE_CAPACITY 1024
// Widths below or above these are always written and read flat.
#define HDR_RLE_MIN_WIDTH 8
#define HDR_RLE_MAX_WIDTH 32767

namespace {

struct HdrLine {
  u8 text[HDR_LINE_CAPACITY];
  u64 size;  // characters kept, at most HDR_LINE_CAPACITY - 1
};

// Reads one line ended by a line feed; keeps its first 1023 characters and skips the rest.
// 0 when the data ends before the line feed.
b32 HdrReadLine(Str8 bytes, u64 *position, HdrLine *line) {
  line->size = 0;
  u64 at = *position;
  while (at < bytes.size) {
    u8 c = bytes.str[at];
    at += 1;
    if (c == '\n') {
      *position = at;
      return 1;
    }
    if (line->size < HDR_LINE_CAPACITY - 1) {
      line->text[line->size] = c;
      line->size += 1;
    }
  }
  return 0;
}

b32 HdrLineIs(const HdrLine *line, const char *text) {
  u64 n = strlen(text);
  return line->size == n && memcmp(line->text, text, n) == 0;
}

// Reads a run of at least one decimal digit at *at; 0 on no digit or a value past u32.
b32 HdrReadNumber(const HdrLine *line, u64 *at, u32 *out) {
  u64 value = 0;
  u64 start = *at;
  while (*at < line->size && line->text[*at] >= '0' && line->text[*at] <= '9') {
    value = value * 10 + (u64)(line->text[*at] - '0');
    if (value > 0xFFFFFFFFull) return 0;
    *at += 1;
  }
  if (*at == start) return 0;
  *out = (u32)value;
  return 1;
}

// "-Y <height> [spaces]+X <width>", anything after the width's digits ignored.
b32 HdrParseResolution(const HdrLine *line, u32 *width, u32 *height) {
  if (line->size < 8) return 0;
  if (memcmp(line->text, "-Y ", 3) != 0) return 0;
  u64 at = 3;
  if (!HdrReadNumber(line, &at, height)) return 0;
  while (at < line->size && line->text[at] == ' ') at += 1;
  if (line->size - at < 4 || memcmp(line->text + at, "+X ", 3) != 0) return 0;
  at += 3;
  if (!HdrReadNumber(line, &at, width)) return 0;
  return *width != 0 && *height != 0;
}

b32 HdrWidthIsFlat(u32 width) { return width < HDR_RLE_MIN_WIDTH || width > HDR_RLE_MAX_WIDTH; }

// Converts count flat quadruples from the position into pixels; 0 when the data ends early.
b32 HdrReadFlat(Str8 bytes, u64 *position, u8 *pixels, u64 count) {
  u64 need = 0;
  if (MulU64Overflow(count, 4, &need) || !Bytes_Has(bytes, *position, need)) return 0;
  const u8 *src = bytes.str + *position;
  for (u64 i = 0; i < count; i += 1) {
    HDR_RgbeToRgba8(src + i * 4, pixels + i * 4);
  }
  *position += need;
  return 1;
}

}  // namespace

void HDR_RgbeToRgba8(const u8 rgbe[4], u8 rgba[4]) {
  rgba[3] = 255;
  if (rgbe[3] == 0) {
    rgba[0] = rgba[1] = rgba[2] = 0;
    return;
  }
  f32 f = ldexpf(1.0f, (i32)rgbe[3] - 136);
  for (u32 c = 0; c < 3; c += 1) {
    f32 v = 255.0f * powf((f32)rgbe[c] * f, 0.45454544f);
    // Clamped before the conversion so no value is out of a u8's range.
    v = v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v;
    rgba[c] = (u8)(v + 0.5f);
  }
}

b32 HDR_DecodeScanlines(Str8 bytes, u64 *position, Arena *scratch, u8 *pixels, u32 width, u32 height) {
  u8 *row = PushArray(scratch, u8, (u64)width * 4);
  if (height == 0) return 1;
  u64 row_bytes = (u64)width * 4;
  for (u32 y = 0; y < height; y += 1) {
    u64 at = *position;
    if (!Bytes_Has(bytes, at, 4)) return 0;
    const u8 *head = bytes.str + at;
    if (head[0] != 2 || head[1] != 2 || (head[2] & 0x80) != 0) {
      // Flat data, from the image's first pixel on, whatever row was reached.
      return HdrReadFlat(bytes, position, pixels, (u64)width * height);
    }
    if ((u32)head[2] * 256 + head[3] != width) return 0;
    at += 4;
    for (u32 component = 0; component < 4; component += 1) {
      u32 x = 0;
      while (x < width) {
        if (at >= bytes.size) return 0;
        u32 count = bytes.str[at];
        at += 1;
        u32 left = width - x;
        if (count > 128) {
          count -= 128;
          if (count > left || at >= bytes.size) return 0;
          u8 value = bytes.str[at];
          at += 1;
          for (u32 i = 0; i < count; i += 1) row[(u64)(x + i) * 4 + component] = value;
          x += count;
        } else {
          if (count > left || !Bytes_Has(bytes, at, count)) return 0;
          for (u32 i = 0; i < count; i += 1) row[(u64)(x + i) * 4 + component] = bytes.str[at + i];
          at += count;
          x += count;
        }
      }
    }
    u8 *out_row = pixels + (u64)y * row_bytes;
    for (u32 x = 0; x < width; x += 1) HDR_RgbeToRgba8(row + (u64)x * 4, out_row + (u64)x * 4);
    *position = at;
  }
  return 1;
}

void HDR_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || bytes.size < 11 || Raster_SniffFormat(bytes) != RasterFormat_Hdr) return;
  u64 position = 0;
  HdrLine line;
  if (!HdrReadLine(bytes, &position, &line)) return;
  if (!HdrLineIs(&line, "#?RADIANCE") && !HdrLineIs(&line, "#?RGBE")) return;

  b32 format_seen = 0;
  for (;;) {
    if (!HdrReadLine(bytes, &position, &line)) return;
    if (line.size == 0) break;
    if (HdrLineIs(&line, "FORMAT=32-bit_rle_rgbe")) format_seen = 1;
  }
  if (!format_seen || position >= bytes.size) return;

  u32 width = 0, height = 0;
  if (!HdrReadLine(bytes, &position, &line) || !HdrParseResolution(&line, &width, &height)) return;
  if (!Raster_DimensionsOk(width, height, 4)) return;

  // The data holds at least 4 bytes a pixel when flat; a run-length row at least its 4-byte
  // header and, per component, 2 bytes for each run of up to 127 positions.
  b32 flat = HdrWidthIsFlat(width);
  u64 least = flat ? (u64)width * height * 4 : (u64)height * (4 + 8 * (((u64)width + 126) / 127));
  if (bytes.size - position < least) return;
  u64 working = (u64)width * height * 4 + (flat ? 0 : (u64)width * 4);
  if (!Raster_WorkingSetOk(working)) return;

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return;
  b32 ok = 0;
  if (flat) {
    ok = HdrReadFlat(bytes, &position, pixels, (u64)width * height);
  } else {
    TempArena scratch = ScratchBegin(&arena, 1);
    ok = HDR_DecodeScanlines(bytes, &position, scratch.arena, pixels, width, height);
    ScratchEnd(scratch);
  }
  if (!ok) {
    ArenaPopTo(arena, arena_pos);
    return;
  }
  Raster_SetStillImage(out, pixels, size, width, height, 3, RasterFormat_Hdr);
}

void HDR_Encode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *options) {
  (void)options;
  MemoryZeroStruct(out);
  if (!arena || !source || !source->pixels || (i32)source->width < 1 || (i32)source->height < 1) return;
  u32 width = source->width, height = source->height;
  if (source->size < (u64)width * height * 4) return;

  // Largest output: the header, then per row 4 header bytes and each component's bytes with
  // one count byte per 128 (flat rows are smaller).
  u64 row_max = 4 + 4 * ((u64)width + ((u64)width + 127) / 128);
  u64 capacity = 0;
  if (MulU64Overflow(row_max, height, &capacity) || AddU64Overflow(capacity, 128, &capacity)) return;
  if (Raster_PixelLimits.max_bytes && capacity > Raster_PixelLimits.max_bytes) return;
  u8 *data = PushArrayNoZero(arena, u8, capacity);
  i32 header = FmtSnprintf((char *)data, 128, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %u +X %u\n", height, width);
  Assert(header > 0 && header < 128);
  u64 written = (u64)header;

  TempArena scratch = ScratchBegin(&arena, 1);
  u8 *row = PushArrayNoZero(scratch.arena, u8, (u64)width * 4);
  u8 *component_bytes = PushArrayNoZero(scratch.arena, u8, width);
  b32 flat = HdrWidthIsFlat(width);
  for (u32 y = 0; y < height; y += 1) {
    const u8 *src = source->pixels + (u64)y * width * 4;
    for (u32 x = 0; x < width; x += 1) {
      f32 linear[3];
      for (u32 c = 0; c < 3; c += 1) linear[c] = powf((f32)src[x * 4 + c] / 255.0f, 2.2f);
      f32 largest = linear[0] > linear[1] ? linear[0] : linear[1];
      largest = largest > linear[2] ? largest : linear[2];
      u8 *rgbe = row + (u64)x * 4;
      if (largest < 1e-32f) {
        rgbe[0] = rgbe[1] = rgbe[2] = rgbe[3] = 0;
        continue;
      }
      i32 exponent = 0;
      f32 mantissa = frexpf(largest, &exponent);
      f32 scale = mantissa * 256.0f / largest;
      for (u32 c = 0; c < 3; c += 1) rgbe[c] = (u8)(scale * linear[c]);
      rgbe[3] = (u8)(exponent + 128);
    }
    if (flat) {
      memcpy(data + written, row, (u64)width * 4);
      written += (u64)width * 4;
      continue;
    }
    u8 row_head[4] = {2, 2, (u8)(width >> 8), (u8)(width & 255)};
    memcpy(data + written, row_head, 4);
    written += 4;
    for (u32 component = 0; component < 4; component += 1) {
      for (u32 x = 0; x < width; x += 1) component_bytes[x] = row[(u64)x * 4 + component];
      u32 x = 0;
      while (x < width) {
        u32 count = width - x < 128 ? width - x : 128;
        data[written] = (u8)count;
        memcpy(data + written + 1, component_bytes + x, count);
        written += 1 + (u64)count;
        x += count;
      }
    }
    Assert(written <= capacity);
  }
  ScratchEnd(scratch);
  out->data = data;
  out->size = written;
  out->format = RasterFormat_Hdr;
}
