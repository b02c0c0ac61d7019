// X bitmaps: the size definitions, then height rows of ceil(width / 8) byte values; a set bit is
// black, a clear bit white.
#include "tw_protocols/raster/xbm.h"

#include "tw_base/byte_reader.h"

namespace {

b32 XbmIsSpace(u8 c) { return c == ' ' || (c >= 9 && c <= 13); }
b32 XbmIsDigit(u8 c) { return c >= '0' && c <= '9'; }
b32 XbmIsNameStart(u8 c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_'; }
b32 XbmIsNameChar(u8 c) { return XbmIsNameStart(c) || XbmIsDigit(c); }

// "#define NAME NUMBER" after white space at *io_pos; 0 when it is not there or incomplete.
b32 XbmReadDefine(Str8 text, u64 *io_pos, Str8 *out_name, u32 *out_value) {
  u64 pos = *io_pos;
  XBM_SkipSpace(text, &pos);
  if (!Bytes_MatchLit(text, pos, "#define")) return 0;
  pos += 7;
  XBM_SkipSpace(text, &pos);
  u64 name_start = pos;
  if (pos >= text.size || !XbmIsNameStart(text.str[pos])) return 0;
  while (pos < text.size && XbmIsNameChar(text.str[pos])) pos++;
  if (pos - name_start > 127) return 0;
  *out_name = Str8Make(text.str + name_start, pos - name_start);
  XBM_SkipSpace(text, &pos);
  if (!XBM_ParseNumber(text, &pos, out_value)) return 0;
  *io_pos = pos;
  return 1;
}

}  // namespace

void XBM_SkipSpace(Str8 text, u64 *io_pos) {
  u64 pos = *io_pos;
  while (pos < text.size) {
    if (XbmIsSpace(text.str[pos])) {
      pos++;
    } else if (Bytes_MatchLit(text, pos, "//")) {
      while (pos < text.size && text.str[pos] != '\n') pos++;
    } else if (Bytes_MatchLit(text, pos, "/*")) {
      pos += 2;
      while (pos < text.size && !Bytes_MatchLit(text, pos, "*/")) pos++;
      pos = Min(pos + 2, text.size);
    } else {
      break;
    }
  }
  *io_pos = pos;
}

b32 XBM_ParseNumber(Str8 text, u64 *io_pos, u32 *out_value) {
  u64 pos = *io_pos;
  u32 value = 0;
  if (Bytes_MatchLit(text, pos, "0x") || Bytes_MatchLit(text, pos, "0X")) {
    pos += 2;
    u64 digits = 0;
    for (; pos < text.size; pos++, digits++) {
      u8 c = text.str[pos], lower = c | 0x20;
      u32 digit;
      if (XbmIsDigit(c)) {
        digit = c - '0';
      } else if (lower >= 'a' && lower <= 'f') {
        digit = lower - 'a' + 10;
      } else {
        break;
      }
      value = value * 16 + digit;
    }
    if (digits == 0) return 0;
  } else {
    if (pos >= text.size || !XbmIsDigit(text.str[pos])) return 0;
    for (; pos < text.size && XbmIsDigit(text.str[pos]); pos++) value = value * 10 + (text.str[pos] - '0');
  }
  *out_value = value;
  *io_pos = pos;
  return 1;
}

b32 XBM_Probe(Str8 bytes) {
  if (bytes.size < 16) return 0;
  u64 pos = 0;
  Str8 name = {};
  u32 value = 0;
  if (!XbmReadDefine(bytes, &pos, &name, &value) || !Str8EndsWith(name, Str8Lit("width"), 0) || value == 0) return 0;
  if (!XbmReadDefine(bytes, &pos, &name, &value) || !Str8EndsWith(name, Str8Lit("height"), 0) || value == 0) return 0;
  return 1;
}

void XBM_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || !XBM_Probe(bytes)) return;
  u32 width = 0, height = 0;
  u64 pos = 0;
  while (width == 0 || height == 0) {
    XBM_SkipSpace(bytes, &pos);
    if (pos >= bytes.size) break;
    if (!Bytes_MatchLit(bytes, pos, "#define")) {
      pos++;
      continue;
    }
    Str8 name = {};
    u32 value = 0;
    if (!XbmReadDefine(bytes, &pos, &name, &value)) return;
    if (Str8EndsWith(name, Str8Lit("width"), 0)) {
      width = value;
    } else if (Str8EndsWith(name, Str8Lit("height"), 0)) {
      height = value;
    }
  }
  if (width == 0 || height == 0 || !Raster_DimensionsOk(width, height, 4)) return;

  // The array opens at the next '{' outside comments.
  for (;;) {
    XBM_SkipSpace(bytes, &pos);
    if (pos >= bytes.size) return;
    if (bytes.str[pos] == '{') break;
    pos++;
  }
  pos++;

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return;
  u64 row_bytes = ((u64)width + 7) / 8;
  for (u64 y = 0; y < height; y += 1) {
    u32 *dst = (u32 *)(pixels + y * width * 4);
    for (u64 k = 0; k < row_bytes; k += 1) {
      XBM_SkipSpace(bytes, &pos);
      u32 value = 0;
      if (pos >= bytes.size || bytes.str[pos] == '}' || !XBM_ParseNumber(bytes, &pos, &value) || value > 255) {
        ArenaPopTo(arena, arena_pos);
        return;
      }
      XBM_SkipSpace(bytes, &pos);
      if (pos < bytes.size && bytes.str[pos] == ',') pos++;
      for (u64 b = 0; b < 8 && k * 8 + b < width; b += 1) {
        // Black for a set bit, white for a clear one, both opaque (RGBA bytes in memory order).
        u8 black_or_white = (value >> b) & 1 ? 0 : 255;
        u8 *p = (u8 *)(dst + k * 8 + b);
        p[0] = p[1] = p[2] = black_or_white;
        p[3] = 255;
      }
    }
  }
  Raster_SetStillImage(out, pixels, size, width, height, 1, RasterFormat_Xbm);
}
