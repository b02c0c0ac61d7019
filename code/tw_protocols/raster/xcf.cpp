// GIMP XCF images of 8-bit precision, composed here: every visible layer's first level, read from
// its 64 x 64 tiles (plain or RLE), blended with the normal blend, its opacity and its offsets onto
// a transparent canvas, bottom layer first. Layer modes, masks and groups are not applied.
#include <string.h>

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_formats.h"

#define XCF_MAX_LAYERS 128
#define XCF_MAX_SIDE 16384
#define XCF_TILE 64

enum : u32 {
  XcfProp_End = 0,
  XcfProp_Colormap = 1,
  XcfProp_Opacity = 6,
  XcfProp_Visible = 8,
  XcfProp_Offsets = 15,
  XcfProp_Compression = 17,
};

struct XcfReader {
  Str8 bytes;
  u64 pos;
  b32 ok;  // cleared by any read past the end
  u32 version;
  u32 pointer_size;  // 4 below version 11, else 8
  u8 compression;
  u32 colour_count;  // at most 256
  u8 colour_map[256][3];
  u64 layers[XCF_MAX_LAYERS];
  u32 layer_count;
};

// A layer's settings read from its properties.
struct XcfLayerSettings {
  u32 visible;
  u32 opacity;
  i32 x_offset, y_offset;
};

u64 XCF_ReadPointer(XcfReader *r);
void XCF_ReadProperties(XcfReader *r, XcfLayerSettings *layer, b32 image_level);
i32 XCF_RleDecodeChannel(const u8 *bytes, u64 length, u64 *position, u8 *out, u64 count);
i32 XCF_DrawLayer(const XcfReader *reader, u64 layer_pointer, u8 *canvas, u32 canvas_width, u32 canvas_height,
                  Arena *scratch, RasterWorkBudget *budget);
void XCF_BlendLayerPixels(u8 *canvas, u32 canvas_width, u32 canvas_height, const u8 *level, u32 level_width,
                          u32 level_height, i32 x_offset, i32 y_offset, u32 opacity, u32 bytes_per_pixel,
                          const u8 (*colour_map)[3], u32 colour_count);

namespace {

u32 XcfReadU32(XcfReader *r) {
  if (!r->ok || !Bytes_Has(r->bytes, r->pos, 4)) {
    r->ok = 0;
    return 0;
  }
  u32 v = LoadU32BE(r->bytes.str + r->pos);
  r->pos += 4;
  return v;
}

void XcfSkip(XcfReader *r, u64 count) {
  if (!r->ok || !Bytes_Has(r->bytes, r->pos, count)) {
    r->ok = 0;
    return;
  }
  r->pos += count;
}

// Reads pointers up to the zero that ends the list.
void XcfSkipPointerList(XcfReader *r) {
  while (r->ok && XCF_ReadPointer(r) != 0) {
  }
}

}  // namespace

b32 XCF_Probe(Str8 bytes) { return bytes.size >= 14 && Bytes_MatchLit(bytes, 0, "gimp xcf ") && bytes.str[13] == 0; }

u64 XCF_ReadPointer(XcfReader *r) {
  if (!r->ok || !Bytes_Has(r->bytes, r->pos, r->pointer_size)) {
    r->ok = 0;
    return 0;
  }
  const u8 *p = r->bytes.str + r->pos;
  r->pos += r->pointer_size;
  return r->pointer_size == 8 ? LoadU64BE(p) : LoadU32BE(p);
}

void XCF_ReadProperties(XcfReader *r, XcfLayerSettings *layer, b32 image_level) {
  for (;;) {
    u32 type = XcfReadU32(r);
    u32 length = XcfReadU32(r);
    if (!r->ok || type == XcfProp_End) return;
    u64 start = r->pos;
    if (!Bytes_Has(r->bytes, start, length)) {
      r->ok = 0;
      return;
    }
    if (type == XcfProp_Colormap) {
      u32 count = XcfReadU32(r);
      if (image_level) {
        r->colour_count = Min(count, 256u);
        for (u32 i = 0; i < r->colour_count && r->ok; i += 1) {
          if (!Bytes_Has(r->bytes, r->pos, 3)) {
            r->ok = 0;
            break;
          }
          memcpy(r->colour_map[i], r->bytes.str + r->pos, 3);
          r->pos += 3;
        }
        XcfSkip(r, 3 * (u64)(count - r->colour_count));
      } else {
        XcfSkip(r, 3 * (u64)count);
      }
    } else if (image_level && type == XcfProp_Compression) {
      if (length >= 1) r->compression = r->bytes.str[start];
    } else if (layer && type == XcfProp_Opacity && length >= 4) {
      layer->opacity = Min(LoadU32BE(r->bytes.str + start), 255u);
    } else if (layer && type == XcfProp_Visible && length >= 4) {
      layer->visible = LoadU32BE(r->bytes.str + start) != 0;
    } else if (layer && type == XcfProp_Offsets && length >= 8) {
      layer->x_offset = (i32)LoadU32BE(r->bytes.str + start);
      layer->y_offset = (i32)LoadU32BE(r->bytes.str + start + 4);
    }
    if (!r->ok) return;
    // A payload longer than what was read of it is skipped to its end.
    r->pos = Max(r->pos, start + length);
  }
}

i32 XCF_RleDecodeChannel(const u8 *bytes, u64 length, u64 *position, u8 *out, u64 count) {
  u64 p = *position, o = 0;
  while (o < count) {
    if (p >= length) return 0;
    u32 h = bytes[p];
    p += 1;
    if (h < 127) {
      u64 n = (u64)h + 1;
      if (p >= length || n > count - o) return 0;
      memset(out + o, bytes[p], n);
      p += 1;
      o += n;
    } else if (h == 127) {
      if (!Bytes_RangeOk(length, p, 3)) return 0;
      u64 n = LoadU16BE(bytes + p);
      if (n > count - o) return 0;
      memset(out + o, bytes[p + 2], n);
      p += 3;
      o += n;
    } else {
      u64 n;
      if (h == 128) {
        if (!Bytes_RangeOk(length, p, 2)) return 0;
        n = LoadU16BE(bytes + p);
        p += 2;
      } else {
        n = 256 - h;
      }
      if (!Bytes_RangeOk(length, p, n) || n > count - o) return 0;
      memcpy(out + o, bytes + p, n);
      p += n;
      o += n;
    }
  }
  *position = p;
  return 1;
}

void XCF_BlendLayerPixels(u8 *canvas, u32 canvas_width, u32 canvas_height, const u8 *level, u32 level_width,
                          u32 level_height, i32 x_offset, i32 y_offset, u32 opacity, u32 bytes_per_pixel,
                          const u8 (*colour_map)[3], u32 colour_count) {
  // The level's rows and columns that land on the canvas, in 64 bits so no offset overflows.
  i64 row_first = Max((i64)0, -(i64)y_offset), row_end = Min((i64)level_height, (i64)canvas_height - y_offset);
  i64 col_first = Max((i64)0, -(i64)x_offset), col_end = Min((i64)level_width, (i64)canvas_width - x_offset);
  for (i64 row = row_first; row < row_end; row += 1) {
    const u8 *src_row = level + (u64)row * level_width * bytes_per_pixel;
    u8 *dst_row = canvas + (u64)(row + y_offset) * canvas_width * 4;
    for (i64 col = col_first; col < col_end; col += 1) {
      const u8 *s = src_row + (u64)col * bytes_per_pixel;
      u32 r, g, b, a = 255;
      if (bytes_per_pixel <= 2) {
        if (colour_map && s[0] < colour_count) {
          r = colour_map[s[0]][0];
          g = colour_map[s[0]][1];
          b = colour_map[s[0]][2];
        } else {
          r = g = b = s[0];
        }
        if (bytes_per_pixel == 2) a = s[1];
      } else {
        r = s[0];
        g = s[1];
        b = s[2];
        if (bytes_per_pixel == 4) a = s[3];
      }
      u8 *d = dst_row + (u64)(col + x_offset) * 4;
      u32 sa = a * opacity / 255;
      u32 inverse = 255 - sa;
      u32 da = d[3];
      // The formula's common cases without its divisions, to the same bytes: a transparent source
      // leaves the pixel as it is (a pixel of alpha 0 is all zero); an opaque source or an empty
      // pixel takes the source; an opaque pixel keeps alpha 255.
      if (sa == 0) continue;
      if (sa == 255 || da == 0) {
        d[0] = (u8)r;
        d[1] = (u8)g;
        d[2] = (u8)b;
        d[3] = (u8)sa;
        continue;
      }
      if (da == 255) {
        d[0] = (u8)((d[0] * inverse + r * sa) / 255);
        d[1] = (u8)((d[1] * inverse + g * sa) / 255);
        d[2] = (u8)((d[2] * inverse + b * sa) / 255);
        continue;
      }
      u32 out_a = inverse * da / 255 + sa;
      if (out_a == 0) {
        d[0] = d[1] = d[2] = d[3] = 0;
        continue;
      }
      const u32 src[3] = {r, g, b};
      for (u32 c = 0; c < 3; c += 1) d[c] = (u8)((d[c] * inverse * da / 255 + src[c] * sa) / out_a);
      d[3] = (u8)out_a;
    }
  }
}

i32 XCF_DrawLayer(const XcfReader *reader, u64 layer_pointer, u8 *canvas, u32 canvas_width, u32 canvas_height,
                  Arena *scratch, RasterWorkBudget *budget) {
  XcfReader r = *reader;
  if (layer_pointer > r.bytes.size) return 0;
  r.pos = layer_pointer;
  u32 width = XcfReadU32(&r);
  u32 height = XcfReadU32(&r);
  XcfSkip(&r, 4);  // layer type
  u32 name_length = XcfReadU32(&r);
  XcfSkip(&r, name_length);
  XcfLayerSettings layer = {1, 255, 0, 0};
  XCF_ReadProperties(&r, &layer, 0);
  u64 hierarchy = XCF_ReadPointer(&r);
  XCF_ReadPointer(&r);  // mask
  if (r.version >= 20) XcfSkipPointerList(&r);
  if (!r.ok) return 0;
  if (!layer.visible || hierarchy == 0 || width == 0 || height == 0) return 1;
  if (width > XCF_MAX_SIDE || height > XCF_MAX_SIDE) return 0;

  if (hierarchy > r.bytes.size) return 0;
  r.pos = hierarchy;
  u32 h_width = XcfReadU32(&r);
  u32 h_height = XcfReadU32(&r);
  u32 bytes_per_pixel = XcfReadU32(&r);
  u64 level_pointer = XCF_ReadPointer(&r);
  if (!r.ok || h_width == 0 || h_height == 0 || bytes_per_pixel < 1 || bytes_per_pixel > 4 || level_pointer == 0 ||
      level_pointer >= r.bytes.size) {
    return 0;
  }
  r.pos = level_pointer;
  u32 level_width = XcfReadU32(&r);
  u32 level_height = XcfReadU32(&r);
  if (!r.ok) return 0;
  if (level_width == 0) level_width = h_width;
  if (level_height == 0) level_height = h_height;
  if (level_width > XCF_MAX_SIDE || level_height > XCF_MAX_SIDE) return 0;

  // The tile table must lie in the file before any tile is read.
  u64 tiles_x = ((u64)level_width + XCF_TILE - 1) / XCF_TILE, tiles_y = ((u64)level_height + XCF_TILE - 1) / XCF_TILE;
  if ((r.bytes.size - r.pos) / r.pointer_size < tiles_x * tiles_y) return 0;
  // Each tile is blended as it is read, and only where the file has it and it lands on the
  // canvas: a whole level (up to 1 GiB) zeroed and blended per layer made a table of absent
  // tiles, or a layer listed many times, cost the level's area per pointer.
  u8 *tile = PushArrayNoZero(scratch, u8, XCF_TILE * XCF_TILE * 4);
  u8 *plane = PushArrayNoZero(scratch, u8, XCF_TILE * XCF_TILE);
  for (u64 ty = 0; ty < tiles_y; ty += 1) {
    for (u64 tx = 0; tx < tiles_x; tx += 1) {
      u64 tile_pointer = XCF_ReadPointer(&r);
      if (!r.ok) return 0;
      if (tile_pointer == 0 || tile_pointer >= r.bytes.size) continue;
      u32 tile_w = (u32)Min((u64)XCF_TILE, level_width - tx * XCF_TILE);
      u32 tile_h = (u32)Min((u64)XCF_TILE, level_height - ty * XCF_TILE);
      i64 tile_x = (i64)layer.x_offset + (i64)(tx * XCF_TILE), tile_y = (i64)layer.y_offset + (i64)(ty * XCF_TILE);
      if (tile_x >= (i64)canvas_width || tile_y >= (i64)canvas_height || tile_x + tile_w <= 0 || tile_y + tile_h <= 0) {
        continue;
      }
      u64 pixels = (u64)tile_w * tile_h;
      if (!Raster_WorkSpend(budget, pixels)) return 0;
      u64 tile_bytes = pixels * bytes_per_pixel;
      if (r.compression == 0) {
        if (!Bytes_Has(r.bytes, tile_pointer, tile_bytes)) return 0;
        memcpy(tile, r.bytes.str + tile_pointer, tile_bytes);
      } else {
        u64 at = tile_pointer;
        for (u32 c = 0; c < bytes_per_pixel; c += 1) {
          if (!XCF_RleDecodeChannel(r.bytes.str, r.bytes.size, &at, plane, pixels)) return 0;
          for (u64 i = 0; i < pixels; i += 1) tile[i * bytes_per_pixel + c] = plane[i];
        }
      }
      // The tile overlaps the canvas, so its origin lies within a tile of it and fits an i32.
      XCF_BlendLayerPixels(canvas, canvas_width, canvas_height, tile, tile_w, tile_h, (i32)tile_x, (i32)tile_y,
                           layer.opacity, bytes_per_pixel, r.colour_count ? r.colour_map : 0, r.colour_count);
    }
  }
  return 1;
}

RasterImage *XCF_DecodeCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled) {
  MemoryZeroStruct(out);
  if (cancelled) *cancelled = 0;
  if (!bytes.str || !XCF_Probe(bytes) || bytes.size < 26) return out;
  // The reader is a few kilobytes (the colour map), so it lives on the scratch arena.
  TempArena scratch = ScratchBegin(&arena, 1);
  XcfReader *r = PushStruct(scratch.arena, XcfReader);
  r->bytes = bytes;
  r->ok = 1;
  if (Bytes_MatchLit(bytes, 9, "file")) {
    r->version = 0;
  } else {
    const u8 *v = bytes.str + 9;
    if (v[0] != 'v' || v[1] < '0' || v[1] > '9' || v[2] < '0' || v[2] > '9' || v[3] < '0' || v[3] > '9') {
      ScratchEnd(scratch);
      return out;
    }
    r->version = (u32)(v[1] - '0') * 100 + (u32)(v[2] - '0') * 10 + (u32)(v[3] - '0');
  }
  r->pointer_size = r->version >= 11 ? 8 : 4;
  u32 width = LoadU32BE(bytes.str + 14), height = LoadU32BE(bytes.str + 18);
  r->pos = 26;
  if (r->version >= 4) {
    u32 precision = XcfReadU32(r);
    if (!r->ok || (precision != 0 && precision != 100 && precision != 150)) {
      ScratchEnd(scratch);
      return out;
    }
  }
  if (width == 0 || height == 0 || !Raster_DimensionsOk(width, height, 4)) {
    ScratchEnd(scratch);
    return out;
  }
  XCF_ReadProperties(r, 0, 1);
  for (;;) {
    u64 pointer = XCF_ReadPointer(r);
    if (!r->ok || pointer == 0) break;
    // A layer listed twice would be drawn twice; a real file never does so.
    b32 listed = 0;
    for (u32 i = 0; i < r->layer_count && !listed; i += 1) listed = r->layers[i] == pointer;
    if (!listed && r->layer_count < XCF_MAX_LAYERS) r->layers[r->layer_count++] = pointer;
  }
  XcfSkipPointerList(r);  // channels
  if (r->version >= 18) XcfSkipPointerList(r);
  if (!r->ok || r->layer_count == 0 || r->compression > 1) {
    ScratchEnd(scratch);
    return out;
  }

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *canvas = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!canvas) {
    ScratchEnd(scratch);
    return out;
  }
  // Every layer may decode once each tile that touches the canvas; no more is ever needed.
  u64 covering_tiles = ((u64)width / XCF_TILE + 2) * ((u64)height / XCF_TILE + 2);
  RasterWorkBudget budget = Raster_WorkBudget(covering_tiles * XCF_TILE * XCF_TILE, XCF_MAX_LAYERS, 0, cancel);
  b32 ok = 1;
  for (u32 i = r->layer_count; i > 0 && ok; i -= 1) {
    TempArena layer = TempArenaBegin(scratch.arena);
    ok = XCF_DrawLayer(r, r->layers[i - 1], canvas, width, height, scratch.arena, &budget);
    TempArenaEnd(layer);
  }
  ScratchEnd(scratch);
  if (cancelled) *cancelled = budget.cancelled;
  if (!ok) {
    ArenaPopTo(arena, arena_pos);
    return out;
  }
  Raster_SetStillImage(out, canvas, size, width, height, 4, RasterFormat_Xcf);
  return out;
}

void XCF_Decode(RasterImage *out, Arena *arena, Str8 bytes) { XCF_DecodeCancellable(out, arena, bytes, 0, 0); }

AC_Artifact Raster_ArtifactCompute_Xcf(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  return Raster_CancellableWrapper(XCF_DecodeCancellable, key, cancel_word, status);
}
