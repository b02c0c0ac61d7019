// X pixmaps: a values string, a table of colour strings keyed by 1 to 8 characters, and one
// string of keys per row.
#include "tw_protocols/raster/xpm.h"

#include "tw_base/arena.h"
#include "tw_base/intrinsics.h"
#include "tw_base/byte_reader.h"

namespace {

#define XPM_MAX_COLORS 4096
#define XPM_MAX_CPP 8

struct XpmColor {
  u8 key[XPM_MAX_CPP];
  u8 rgba[4];
};

struct XpmNamedColor {
  const char *name;
  u8 rgba[4];
};

const XpmNamedColor xpm_named_colors[] = {
    {"none", {0, 0, 0, 0}},           {"transparent", {0, 0, 0, 0}},  {"black", {0, 0, 0, 255}},
    {"white", {255, 255, 255, 255}},  {"red", {255, 0, 0, 255}},      {"green", {0, 255, 0, 255}},
    {"blue", {0, 0, 255, 255}},       {"yellow", {255, 255, 0, 255}}, {"cyan", {0, 255, 255, 255}},
    {"magenta", {255, 0, 255, 255}},  {"gray", {128, 128, 128, 255}}, {"grey", {128, 128, 128, 255}},
};

b32 XpmIsSpace(u8 c) { return c == ' ' || (c >= 9 && c <= 13); }

i32 XpmHexDigit(u8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  u8 lower = c | 0x20;
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// The next white-space-separated token of s from *io_pos; empty at the end.
Str8 XpmNextToken(Str8 s, u64 *io_pos) {
  u64 pos = *io_pos;
  while (pos < s.size && XpmIsSpace(s.str[pos])) pos++;
  u64 start = pos;
  while (pos < s.size && !XpmIsSpace(s.str[pos])) pos++;
  *io_pos = pos;
  return Str8Make(s.str + start, pos - start);
}

b32 XpmColorOf(Str8 token, u8 out_rgba[4]) { return XPM_ColorFromHex(token, out_rgba) || XPM_ColorFromName(token, out_rgba); }

// The table sorted by key for a binary search per pixel: a linear search made a 4,096-colour
// table with keys that match nothing cost pixels x colours comparisons.
struct XpmKeyEntry {
  u64 key;
  u32 index;
};

u64 XpmPackKey(const u8 *key, u32 cpp) {
  u64 packed = 0;
  for (u32 i = 0; i < cpp; i += 1) packed = (packed << 8) | key[i];
  return packed;
}

// Stable bottom-up merge sort, so that of equal keys the first defined stays first, as the
// linear search found it.
XpmKeyEntry *XpmSortKeys(Arena *arena, XpmKeyEntry *entries, u32 count) {
  XpmKeyEntry *from = entries, *to = PushArrayNoZero(arena, XpmKeyEntry, count);
  for (u32 run = 1; run < count; run *= 2) {
    for (u32 begin = 0; begin < count; begin += 2 * run) {
      u32 middle = Min(begin + run, count), end = Min(begin + 2 * run, count);
      u32 a = begin, b = middle, out = begin;
      while (a < middle && b < end) to[out++] = from[b].key < from[a].key ? from[b++] : from[a++];
      while (a < middle) to[out++] = from[a++];
      while (b < end) to[out++] = from[b++];
    }
    XpmKeyEntry *swap = from;
    from = to;
    to = swap;
  }
  return from;
}

// The first-defined entry with this key, or -1.
i32 XpmFindKey(const XpmKeyEntry *sorted, u32 count, u64 key) {
  u32 low = 0, high = count;
  while (low < high) {
    u32 middle = low + (high - low) / 2;
    if (sorted[middle].key < key) low = middle + 1;
    else high = middle;
  }
  return low < count && sorted[low].key == key ? (i32)sorted[low].index : -1;
}

}  // namespace

b32 XPM_Probe(Str8 bytes) {
  if (bytes.size < 8) return 0;
  u64 start = Bytes_MatchLit(bytes, 0, "\xEF\xBB\xBF") ? 3 : 0;
  while (start < bytes.size && XpmIsSpace(bytes.str[start])) start++;
  Str8 window = Str8Make(bytes.str, Min(bytes.size, start + 256));
  for (u64 p = start; p < window.size; p++) {
    if (Bytes_MatchLit(window, p, "/* XPM") || Bytes_MatchLit(window, p, "/*XPM")) return 1;
  }
  return 0;
}

b32 XPM_NextString(Str8 text, u64 *io_pos, Arena *arena, Str8 *out) {
  u64 pos = *io_pos;
  while (pos < text.size && text.str[pos] != '"') {
    if (text.str[pos] == '}') return 0;
    pos++;
  }
  if (pos >= text.size) return 0;
  u64 start = ++pos;
  while (pos < text.size && text.str[pos] != '"') pos += text.str[pos] == '\\' ? 2 : 1;
  if (pos >= text.size) return 0;
  u64 length = pos - start;
  u8 *copy = PushArrayNoZero(arena, u8, length + 1);
  memcpy(copy, text.str + start, length);
  copy[length] = 0;
  *out = Str8Make(copy, length);
  *io_pos = pos + 1;
  return 1;
}

b32 XPM_NameEquals(Str8 token, const char *name) {
  u64 n = strlen(name);
  return token.size == n && MemoryCompareCaseInsensitive(token.str, name, n) == 0;
}

b32 XPM_ColorFromName(Str8 token, u8 out_rgba[4]) {
  for (const XpmNamedColor &c : xpm_named_colors) {
    if (XPM_NameEquals(token, c.name)) {
      memcpy(out_rgba, c.rgba, 4);
      return 1;
    }
  }
  return 0;
}

b32 XPM_ColorFromHex(Str8 token, u8 out_rgba[4]) {
  if (token.size < 2 || token.str[0] != '#') return 0;
  u64 digits = token.size - 1;
  const u8 *d = token.str + 1;
  for (u64 i = 0; i < digits; i += 1) {
    if (XpmHexDigit(d[i]) < 0) return 0;
  }
  // Digits per component and components: #rgb(a), #rrggbb(aa), and #rrrrggggbbbb, whose
  // components show their high byte.
  u64 width = 0, count = 0;
  switch (digits) {
    case 3: width = 1, count = 3; break;
    case 4: width = 1, count = 4; break;
    case 6: width = 2, count = 3; break;
    case 8: width = 2, count = 4; break;
    case 12: width = 4, count = 3; break;
    default: return 0;
  }
  out_rgba[3] = 255;
  for (u64 c = 0; c < count; c += 1) {
    const u8 *p = d + c * width;
    out_rgba[c] = width == 1 ? (u8)(XpmHexDigit(p[0]) * 17) : (u8)(XpmHexDigit(p[0]) * 16 + XpmHexDigit(p[1]));
  }
  return 1;
}

void XPM_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || !XPM_Probe(bytes)) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  u64 arena_pos = ArenaPos(arena);
  b32 ok = 0;
  u64 size = 0;
  u8 *pixels = 0;
  b32 transparent = 0;  // a colour of the table is "none"
  u32 width = 0, height = 0;
  do {
    u64 pos = 0;
    Str8 values = {};
    if (!XPM_NextString(bytes, &pos, scratch.arena, &values)) break;
    u32 numbers[4] = {};
    u64 at = 0;
    b32 numbers_ok = 1;
    for (u32 i = 0; i < 4 && numbers_ok; i += 1) {
      Str8 token = XpmNextToken(values, &at);
      u64 digits = 0;
      u64 value = 0;
      while (digits < token.size && token.str[digits] >= '0' && token.str[digits] <= '9') {
        value = Min(value * 10 + (token.str[digits] - '0'), (u64)0xFFFFFFFF);
        digits++;
      }
      numbers_ok = digits > 0;
      numbers[i] = (u32)value;
    }
    if (!numbers_ok) break;
    width = numbers[0], height = numbers[1];
    u32 color_count = numbers[2], cpp = numbers[3];
    if (width == 0 || height == 0 || color_count == 0 || color_count > XPM_MAX_COLORS) break;
    if (cpp < 1 || cpp > XPM_MAX_CPP) break;
    if (!Raster_DimensionsOk(width, height, 4)) break;

    XpmColor *colors = PushArray(scratch.arena, XpmColor, color_count);
    b32 table_ok = 1;
    for (u32 i = 0; i < color_count && table_ok; i += 1) {
      Str8 entry = {};
      if (!XPM_NextString(bytes, &pos, scratch.arena, &entry) || entry.size < cpp) {
        table_ok = 0;
        break;
      }
      XpmColor *color = &colors[i];
      memcpy(color->key, entry.str, cpp);
      color->rgba[3] = 255;
      b32 taken = 0;
      Str8 rest = Str8Make(entry.str + cpp, entry.size - cpp);
      u64 p = 0;
      for (;;) {
        Str8 key = XpmNextToken(rest, &p);
        if (key.size == 0) break;
        Str8 value = XpmNextToken(rest, &p);
        if (value.size == 0) break;
        u8 rgba[4];
        if (XPM_NameEquals(key, "c")) {
          if (XpmColorOf(value, rgba)) {
            memcpy(color->rgba, rgba, 4);
            break;
          }
        } else if (XPM_NameEquals(key, "g") || XPM_NameEquals(key, "m")) {
          if (!taken && XpmColorOf(value, rgba)) {
            memcpy(color->rgba, rgba, 4);
            taken = 1;
          }
        }
      }
    }
    if (!table_ok) break;
    for (u32 i = 0; i < color_count; i += 1) transparent |= colors[i].rgba[3] < 255;
    XpmKeyEntry *keys = PushArrayNoZero(scratch.arena, XpmKeyEntry, color_count);
    for (u32 i = 0; i < color_count; i += 1) keys[i] = XpmKeyEntry{XpmPackKey(colors[i].key, cpp), i};
    keys = XpmSortKeys(scratch.arena, keys, color_count);

    // Every pixel takes cpp bytes of the file: a header alone never reserves the image.
    if ((u64)cpp * width * height > bytes.size - Min(pos, bytes.size)) break;
    pixels = Raster_AllocPixels(arena, width, height, 4, &size);
    if (!pixels) break;
    b32 rows_ok = 1;
    for (u32 y = 0; y < height && rows_ok; y += 1) {
      TempArena row_scratch = TempArenaBegin(scratch.arena);
      Str8 row = {};
      if (!XPM_NextString(bytes, &pos, scratch.arena, &row) || row.size < (u64)cpp * width) {
        rows_ok = 0;
      } else {
        u8 *dst = pixels + (u64)y * width * 4;
        for (u32 x = 0; x < width; x += 1, dst += 4) {
          i32 found = XpmFindKey(keys, color_count, XpmPackKey(row.str + (u64)x * cpp, cpp));
          if (found >= 0) memcpy(dst, colors[found].rgba, 4);
        }
      }
      TempArenaEnd(row_scratch);
    }
    ok = rows_ok;
  } while (0);
  ScratchEnd(scratch);
  if (!ok) {
    ArenaPopTo(arena, arena_pos);
    return;
  }
  Raster_SetStillImage(out, pixels, size, width, height, Raster_SourceChannels(1, transparent), RasterFormat_Xpm);
}
