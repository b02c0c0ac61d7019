// Netpbm decoding: header tokens and comments, plain and raw samples of one or two bytes scaled
// to 8 bits, PAM key-value headers; and the binary PPM writer.
#include "tw_protocols/raster/pnm.h"

#include "tw_base/fmt.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_protocols/raster/rgba_pixels.h"

namespace {

#define PNM_MAX_TOKEN 63

inline b32 PnmIsSpace(u8 c) { return c == ' ' || (c >= 9 && c <= 13); }

// Skips white space and comments; 0 when a comment has no line feed before the end.
b32 PnmSkipSpace(Str8 text, u64 *pos) {
  u64 p = *pos;
  while (p < text.size) {
    u8 c = text.str[p];
    if (PnmIsSpace(c)) {
      p += 1;
    } else if (c == '#') {
      const u8 *line_feed = (const u8 *)memchr(text.str + p, '\n', text.size - p);
      if (!line_feed) return 0;
      p = (u64)(line_feed - text.str) + 1;
    } else {
      break;
    }
  }
  *pos = p;
  return 1;
}

// The next token; 0 at the end of the text, on a comment without a line feed, or on a token
// longer than PNM_MAX_TOKEN bytes.
b32 PnmReadToken(Str8 text, u64 *pos, Str8 *token) {
  u64 p = *pos;
  if (!PnmSkipSpace(text, &p) || p >= text.size) return 0;
  u64 start = p;
  while (p < text.size && !PnmIsSpace(text.str[p]) && text.str[p] != '#') {
    p += 1;
    if (p - start > PNM_MAX_TOKEN) return 0;
  }
  *token = Str8Make(text.str + start, p - start);
  *pos = p;
  return 1;
}

// A token of decimal digits only, below 2^31.
b32 PnmParseNumber(Str8 token, u32 *out) {
  if (token.size == 0) return 0;
  u64 value = 0;
  for (u64 i = 0; i < token.size; i += 1) {
    u8 c = token.str[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (u64)(c - '0');
    if (value >= (1ull << 31)) return 0;
  }
  *out = (u32)value;
  return 1;
}

inline u32 PnmScale(u32 sample, u32 max_value) {
  return (Min(sample, max_value) * 255 + max_value / 2) / max_value;
}

struct PnmHeader {
  u32 kind;  // 1 to 7 from the magic
  u32 width;
  u32 height;
  u32 depth;  // samples per pixel
  u32 max_value;
  u64 data_start;
};

b32 PnmReadPamHeader(Str8 text, u64 *pos, PnmHeader *h) {
  b32 has_width = 0, has_height = 0, has_depth = 0, has_max = 0;
  Str8 tuple_type = Str8Zero();
  for (;;) {
    Str8 key;
    if (!PnmReadToken(text, pos, &key)) return 0;
    if (Str8Match(key, Str8Lit("ENDHDR"), 0)) break;
    Str8 value;
    if (!PnmReadToken(text, pos, &value)) return 0;
    u32 *number = 0;
    b32 *seen = 0;
    if (Str8Match(key, Str8Lit("WIDTH"), 0)) {
      number = &h->width, seen = &has_width;
    } else if (Str8Match(key, Str8Lit("HEIGHT"), 0)) {
      number = &h->height, seen = &has_height;
    } else if (Str8Match(key, Str8Lit("DEPTH"), 0)) {
      number = &h->depth, seen = &has_depth;
    } else if (Str8Match(key, Str8Lit("MAXVAL"), 0)) {
      number = &h->max_value, seen = &has_max;
    } else if (Str8Match(key, Str8Lit("TUPLTYPE"), 0)) {
      tuple_type = value;
    }
    if (number) {
      if (!PnmParseNumber(value, number)) return 0;
      *seen = 1;
    }
  }
  if (!has_width || !has_height || !has_depth || !has_max) return 0;
  if (h->width < 1 || h->height < 1 || h->depth < 1 || h->depth > 4) return 0;
  if (h->max_value < 1 || h->max_value > 65535) return 0;
  struct KnownType {
    Str8 name;
    u32 depth;
  };
  const KnownType known[] = {
      {Str8Lit("GRAYSCALE"), 1},       {Str8Lit("BLACKANDWHITE"), 1},       {Str8Lit("GRAYSCALE_ALPHA"), 2},
      {Str8Lit("BLACKANDWHITE_ALPHA"), 2}, {Str8Lit("RGB"), 3},             {Str8Lit("RGB_ALPHA"), 4},
  };
  for (u32 i = 0; i < ArrayCount(known); i += 1) {
    if (Str8Match(tuple_type, known[i].name, 0) && known[i].depth != h->depth) return 0;
  }
  return 1;
}

// Reads the header up to the first pixel byte (raw kinds) or number (plain kinds).
b32 PnmReadHeader(Str8 text, PnmHeader *h) {
  MemoryZeroStruct(h);
  u64 pos = 0;
  Str8 magic;
  if (!PnmReadToken(text, &pos, &magic)) return 0;
  if (magic.size != 2 || magic.str[0] != 'P' || magic.str[1] < '1' || magic.str[1] > '7') return 0;
  h->kind = (u32)(magic.str[1] - '0');
  if (h->kind == 7) {
    if (!PnmReadPamHeader(text, &pos, h)) return 0;
  } else {
    if (!PNM_ReadUInt(text, &pos, &h->width) || h->width < 1) return 0;
    if (!PNM_ReadUInt(text, &pos, &h->height) || h->height < 1) return 0;
    h->max_value = 1;
    if (h->kind != 1 && h->kind != 4) {
      if (!PNM_ReadUInt(text, &pos, &h->max_value) || h->max_value < 1 || h->max_value > 65535) return 0;
    }
    h->depth = (h->kind == 3 || h->kind == 6) ? 3 : 1;
  }
  if (h->kind >= 4 && pos < text.size && PnmIsSpace(text.str[pos])) pos += 1;
  h->data_start = pos;
  return 1;
}

// One pixel of a plain bitmap: a single "0" or "1" after white space and comments. Netpbm
// writes the digits of a row run together, so a digit is not a number token here.
b32 PnmReadBit(Str8 text, u64 *pos, u32 *out) {
  if (!PnmSkipSpace(text, pos) || *pos >= text.size) return 0;
  u8 c = text.str[*pos];
  if (c != '0' && c != '1') return 0;
  *out = (u32)(c - '0');
  *pos += 1;
  return 1;
}

// Plain kinds: one digit per bitmap pixel, else one number per sample through PNM_ReadUInt.
b32 PnmDecodePlain(const PnmHeader *h, Str8 text, u8 *pixels) {
  u64 pos = h->data_start;
  u64 count = (u64)h->width * h->height;
  for (u64 i = 0; i < count; i += 1) {
    u32 s[3] = {0, 0, 0};
    u32 rgba;
    if (h->kind == 1) {
      if (!PnmReadBit(text, &pos, &s[0])) return 0;
      u32 v = s[0] ? 0 : 255;
      rgba = Rgba_Pack(v, v, v, 255);
    } else if (h->kind == 2) {
      if (!PNM_ReadUInt(text, &pos, &s[0])) return 0;
      u32 v = PnmScale(s[0], h->max_value);
      rgba = Rgba_Pack(v, v, v, 255);
    } else {
      for (u32 c = 0; c < 3; c += 1) {
        if (!PNM_ReadUInt(text, &pos, &s[c])) return 0;
      }
      rgba = Rgba_Pack(PnmScale(s[0], h->max_value), PnmScale(s[1], h->max_value), PnmScale(s[2], h->max_value), 255);
    }
    Rgba_Store(pixels + i * 4, rgba);
  }
  return 1;
}

void PnmDecodeBitmapRows(const PnmHeader *h, ByteReader *r, u8 *pixels) {
  u64 row_bytes = ((u64)h->width + 7) / 8;
  u8 *dst = pixels;
  for (u32 y = 0; y < h->height; y += 1) {
    const u8 *row = ByteReader_Take(r, row_bytes);
    for (u32 x = 0; x < h->width; x += 1, dst += 4) {
      u32 v = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
      Rgba_Store(dst, Rgba_Pack(v, v, v, 255));
    }
  }
}

// Raw samples of one or two bytes; `table` maps every sample value to 8 bits.
void PnmDecodeRawRows(const PnmHeader *h, ByteReader *r, u8 *pixels, const u8 *table) {
  u64 sample_bytes = h->max_value < 256 ? 1 : 2;
  u64 row_bytes = (u64)h->width * h->depth * sample_bytes;
  u8 *dst = pixels;
  for (u32 y = 0; y < h->height; y += 1) {
    const u8 *row = ByteReader_Take(r, row_bytes);
    if (sample_bytes == 1 && h->max_value == 255 && (h->depth == 3 || h->depth == 1)) {
      if (h->depth == 3) Rgba_FromRgb(dst, row, h->width);
      else Rgba_FromGrey(dst, row, h->width);
      dst += (u64)h->width * 4;
      continue;
    }
    for (u32 x = 0; x < h->width; x += 1, dst += 4) {
      u32 s[4];
      for (u32 c = 0; c < h->depth; c += 1, row += sample_bytes) {
        u32 v = sample_bytes == 1 ? row[0] : LoadU16BE(row);
        s[c] = table[Min(v, h->max_value)];
      }
      switch (h->depth) {
        case 1: Rgba_Store(dst, Rgba_Pack(s[0], s[0], s[0], 255)); break;
        case 2: Rgba_Store(dst, Rgba_Pack(s[0], s[0], s[0], s[1])); break;
        case 3: Rgba_Store(dst, Rgba_Pack(s[0], s[1], s[2], 255)); break;
        default: Rgba_Store(dst, Rgba_Pack(s[0], s[1], s[2], s[3])); break;
      }
    }
  }
}

}  // namespace

b32 PNM_ReadUInt(Str8 text, u64 *pos, u32 *out_value) {
  u64 p = *pos;
  Str8 token;
  if (!PnmReadToken(text, &p, &token)) return 0;
  u32 value = 0;
  if (!PnmParseNumber(token, &value)) return 0;
  *pos = p;
  *out_value = value;
  return 1;
}

void PNM_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || bytes.size < 3 || Raster_SniffFormat(bytes) != RasterFormat_Pnm) return;
  PnmHeader h;
  if (!PnmReadHeader(bytes, &h)) return;

  b32 plain = h.kind <= 3;
  ByteReader r = ByteReader_Make(bytes);
  ByteReader_Seek(&r, h.data_start);
  if (!plain) {
    // The whole pixel block must be there before anything is allocated.
    u64 sample_bytes = h.max_value < 256 ? 1 : 2;
    u64 need = 0;
    b32 overflow = 0;
    if (h.kind == 4) {
      overflow = MulU64Overflow(((u64)h.width + 7) / 8, h.height, &need);
    } else {
      overflow = MulU64Overflow((u64)h.width * h.height, (u64)h.depth * sample_bytes, &need);
    }
    if (overflow || !ByteReader_CanRead(&r, need)) return;
  } else {
    // Plain data cannot be shorter than one digit per bitmap pixel (their digits may touch) or
    // one digit and one separator per sample, less the last separator; refuse a file that
    // cannot cover its image before the pixels are pushed.
    if (!Raster_DimensionsOk(h.width, h.height, 4)) return;
    u64 samples = (u64)h.width * h.height * (h.kind == 3 ? 3 : 1);
    u64 least = h.kind == 1 ? samples : samples * 2 - 1;
    if (!ByteReader_CanRead(&r, least)) return;
  }

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, h.width, h.height, 4, &size);
  if (!pixels) return;

  b32 ok = 1;
  if (plain) {
    ok = PnmDecodePlain(&h, bytes, pixels);
  } else if (h.kind == 4) {
    PnmDecodeBitmapRows(&h, &r, pixels);
  } else {
    TempArena scratch = ScratchBegin(&arena, 1);
    u8 *table = PushArrayNoZero(scratch.arena, u8, (u64)h.max_value + 1);
    for (u32 v = 0; v <= h.max_value; v += 1) {
      table[v] = (u8)PnmScale(v, h.max_value);
    }
    PnmDecodeRawRows(&h, &r, pixels, table);
    ScratchEnd(scratch);
  }
  if (!ok) {
    ArenaPopTo(arena, arena_pos);
    return;
  }

  Raster_SetStillImage(out, pixels, size,
      h.width, h.height, (u8)(h.kind == 7 ? h.depth : (h.kind == 3 || h.kind == 6) ? 3 : 1), RasterFormat_Pnm);
}

void PNM_Encode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *options) {
  (void)options;
  MemoryZeroStruct(out);
  if (!arena || !source || !source->pixels || (i32)source->width < 1 || (i32)source->height < 1) return;
  u64 pixel_count = (u64)source->width * source->height;
  if (!Raster_DimensionsOk(source->width, source->height, 4) || source->size < pixel_count * 4) return;
  u8 *data = PushArrayNoZero(arena, u8, pixel_count * 3 + 64);
  i32 header_size = FmtSnprintf((char *)data, 64, "P6\n%d %d\n255\n", (i32)source->width, (i32)source->height);
  u8 *dst = data + header_size;
  const u8 *src = source->pixels;
  for (u64 i = 0; i < pixel_count; i += 1, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
  out->data = data;
  out->size = (u64)header_size + pixel_count * 3;
  out->format = RasterFormat_Pnm;
}
