// Enhanced metafiles: mapping records, solid brushes with filled rectangles and ellipses, and the
// four bitmap records are played on a white canvas the size of the header's bounds; coordinates
// are taken relative to the bounds' top-left corner. Other records are skipped.
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/metafile.h"
#include "tw_protocols/raster/raster_artifact.h"

// Draws an enhanced metafile by walking its records, first as a dry run and then for real.
// EMF_DecodeCancellable takes the canvas size from the header and may shrink it to the largest
// embedded bitmap. EmfNext steps through the file by the size each record states, and EmfPlay
// applies the records to a MetafilePlayer, which carries the mapping, the object table and the
// current brush from one record to the next. Metafile_Begin comes before each pass, and the
// player's own settings are written after it.
#define EMF_HEADER_MIN 88

// The first record must be of type 1 and fit in the file. The 88-byte minimum also covers the
// bounds at 8 to 23 and the size at 72 to 79, which the decoder reads afterwards.
b32 EMF_Probe(Str8 bytes) {
  if (bytes.size < EMF_HEADER_MIN || LoadU32LE(bytes.str) != 1) return 0;
  u64 header_size = LoadU32LE(bytes.str + 4);
  return header_size >= EMF_HEADER_MIN && header_size <= bytes.size && Bytes_MatchLit(bytes, 40, " EMF");
}

namespace {

enum : u32 {
  Emr_SetWindowExtEx = 9,
  Emr_SetWindowOrgEx = 10,
  Emr_SetViewportExtEx = 11,
  Emr_SetViewportOrgEx = 12,
  Emr_Eof = 14,
  Emr_SelectObject = 37,
  Emr_CreateBrushIndirect = 39,
  Emr_DeleteObject = 40,
  Emr_Ellipse = 42,
  Emr_Rectangle = 43,
  Emr_BitBlt = 76,
  Emr_StretchBlt = 77,
  Emr_SetDiBitsToDevice = 80,
  Emr_StretchDiBits = 81,
};

struct EmfRecords {
  Str8 bytes;
  u64 pos;
};

// The next record, or 0 at the end: a size below 8, a record past the end of the file, EOF, or
// fewer than 8 bytes left.
b32 EmfNext(EmfRecords *it, u32 *type, Str8 *record) {
  if (!Bytes_Has(it->bytes, it->pos, 8)) return 0;
  u32 t = LoadU32LE(it->bytes.str + it->pos), size = LoadU32LE(it->bytes.str + it->pos + 4);
  // A size of 0 would leave pos where it is and the walk would never end. On a 0 return neither
  // the outputs nor pos have changed.
  if (size < 8 || !Bytes_Has(it->bytes, it->pos, size) || t == Emr_Eof) return 0;
  *type = t;
  *record = Str8Make(it->bytes.str + it->pos, size);
  it->pos += size;
  return 1;
}

// The cast to i32 before widening keeps the sign: FF FF FF FF reads as -1, not 4294967295. Sums
// and differences of coordinates then have room in 64 bits.
i64 S32(Str8 r, u64 at) { return (i64)(i32)Bytes_U32LE(r, at); }

// Decodes the bitmap whose info and bits a record locates and blits it; 0 when unusable.
b32 EmfBlit(MetafilePlayer *player, Str8 r, u64 info_at, u64 bits_at, i64 x0, i64 y0, i64 x1, i64 y1, i64 sx, i64 sy,
            i64 sw, i64 sh) {
  u32 info_offset = Bytes_U32LE(r, info_at), info_size = Bytes_U32LE(r, info_at + 4);
  u32 bits_offset = Bytes_U32LE(r, bits_at), bits_size = Bytes_U32LE(r, bits_at + 4);
  // Offsets count from the start of the record, so both ranges must lie inside the record and not
  // merely inside the file. A zero offset or size means there is no bitmap to draw.
  if (!info_offset || !info_size || !bits_offset || !bits_size) return 0;
  if (!Bytes_Has(r, info_offset, info_size) || !Bytes_Has(r, bits_offset, bits_size)) return 0;
  return Metafile_DrawDib(player, r.str + info_offset, info_size, r.str + bits_offset, bits_size, x0, y0, x1, y1, sx,
                          sy, sw, sh, 0);
}

// The destination from the record's bounds when they are not empty (canvas pixels), else the
// mapped corners of x, y and x + width, y + height.
void EmfDestination(const MetafilePlayer *p, Str8 r, i64 left, i64 top, i64 x, i64 y, i64 w, i64 h, i64 out[4]) {
  i64 bl = S32(r, 8), bt = S32(r, 12), br = S32(r, 16), bb = S32(r, 20);
  // Bounds are only shifted by the canvas origin, without the window and viewport mapping: 10, 20,
  // 110, 70 with left 10 and top 20 gives 0, 0, 100, 50.
  if (br > bl && bb > bt) {
    out[0] = bl - left, out[1] = bt - top, out[2] = br - left, out[3] = bb - top;
  } else {
    out[0] = Metafile_MapX(p, x) - left, out[1] = Metafile_MapY(p, y) - top;
    out[2] = Metafile_MapX(p, x + w) - left, out[3] = Metafile_MapY(p, y + h) - top;
  }
}

}  // namespace

b32 EMF_DibitsRecord(MetafilePlayer *player, Str8 r, u32 type, i64 left, i64 top) {
  // The stretching record carries its own destination size at 72 and 76, hence the larger minimum.
  // The other kind draws at the source size.
  if (r.size < (type == Emr_StretchDiBits ? 80u : 72u)) return 0;
  i64 x = S32(r, 24), y = S32(r, 28), sx = S32(r, 32), sy = S32(r, 36), sw = S32(r, 40), sh = S32(r, 44);
  i64 w = sw, h = sh;
  if (type == Emr_StretchDiBits) w = S32(r, 72), h = S32(r, 76);
  i64 d[4];
  // With fit set, the bitmap fills the canvas and its recorded destination is ignored, because the
  // canvas may have been shrunk and no longer match the units of the bounds.
  if (player->fit) {
    d[0] = 0, d[1] = 0, d[2] = player->width, d[3] = player->height;
  } else {
    EmfDestination(player, r, left, top, x, y, w, h, d);
  }
  return EmfBlit(player, r, 48, 56, d[0], d[1], d[2], d[3], sx, sy, sw, sh);
}

b32 EMF_BitBltRecord(MetafilePlayer *player, Str8 r, u32 type, i64 left, i64 top) {
  // StretchBlt adds a source size at 100 and 104; a plain BitBlt uses the destination size for
  // both. Player->fit is not consulted here, so these records keep their own destination.
  if (r.size < (type == Emr_StretchBlt ? 108u : 100u)) return 0;
  i64 x = S32(r, 24), y = S32(r, 28), w = S32(r, 32), h = S32(r, 36), sx = S32(r, 44), sy = S32(r, 48);
  i64 sw = w, sh = h;
  if (type == Emr_StretchBlt) sw = S32(r, 100), sh = S32(r, 104);
  i64 d[4];
  EmfDestination(player, r, left, top, x, y, w, h, d);
  return EmfBlit(player, r, 84, 92, d[0], d[1], d[2], d[3], sx, sy, sw, sh);
}

namespace {

// Plays every record on the player (dry or not) until the end or its budget stops it.
void EmfPlay(MetafilePlayer *p, Str8 bytes, i64 left, i64 top) {
  EmfRecords walk = {bytes, 0};
  u32 type = 0;
  Str8 r = {};
  // File order matters: a mapping or brush record affects only the drawing records after it. The
  // budget is tested before each record, so a stopped player reads no further.
  while (Metafile_Going(p) && EmfNext(&walk, &type, &r)) {
    switch (type) {
      case Emr_SetWindowExtEx:
        if (r.size >= 16) p->window_ext_x = S32(r, 8), p->window_ext_y = S32(r, 12);
        break;
      case Emr_SetWindowOrgEx:
        if (r.size >= 16) p->window_org_x = S32(r, 8), p->window_org_y = S32(r, 12);
        break;
      case Emr_SetViewportExtEx:
        if (r.size >= 16) p->viewport_ext_x = S32(r, 8), p->viewport_ext_y = S32(r, 12);
        break;
      case Emr_SetViewportOrgEx:
        if (r.size >= 16) p->viewport_org_x = S32(r, 8), p->viewport_org_y = S32(r, 12);
        break;
      case Emr_CreateBrushIndirect: {
        u32 index = Bytes_U32LE(r, 8);
        // The index comes from the file and must be inside the fixed table. A brush that is
        // dropped here leaves its slot as it was.
        if (r.size < 24 || index >= METAFILE_OBJECT_SLOTS) break;
        MetafileObject *o = &p->objects[index];
        o->used = 1;
        o->kind = MetafileObject_Brush;
        // Style 1 is the brush that paints nothing. It is stored with a zero fourth byte, which
        // SelectObject turns into brush_null; other styles are kept as a solid colour.
        if (Bytes_U32LE(r, 12) == 1) {
          memset(o->colour, 0, 4);
        } else {
          memcpy(o->colour, r.str + 16, 3);
          o->colour[3] = 255;
        }
      } break;
      case Emr_SelectObject: {
        if (r.size < 12) break;
        u32 index = Bytes_U32LE(r, 8);
        // The high bit marks a stock object rather than a table slot: 0x80000004 gives entry 4,
        // black, and 0x80000005 sets brush_null.
        if (index & 0x80000000u) {
          static const u8 stock[6] = {0xFF, 0xC0, 0x80, 0x40, 0x00, 0x00};
          u32 which = index & 0x7FFFFFFFu;
          u8 v = which < 6 ? stock[which] : 0xFF;
          memset(p->brush, v, 3);
          p->brush[3] = 255;
          p->brush_null = which == 5;
        } else if (index < METAFILE_OBJECT_SLOTS && p->objects[index].used &&
                   p->objects[index].kind == MetafileObject_Brush) {
          memcpy(p->brush, p->objects[index].colour, 4);
          p->brush_null = p->brush[3] == 0;
        }
      } break;
      case Emr_DeleteObject:
        // Only the slot is released. The selected brush is a copy in the player, so it goes on
        // painting until another is selected.
        if (r.size >= 12 && Bytes_U32LE(r, 8) < METAFILE_OBJECT_SLOTS) p->objects[Bytes_U32LE(r, 8)].used = 0;
        break;
      case Emr_Ellipse:
      case Emr_Rectangle:
        if (r.size >= 24) {
          Metafile_FillBox(p, Metafile_MapX(p, S32(r, 8)) - left, Metafile_MapY(p, S32(r, 12)) - top,
                           Metafile_MapX(p, S32(r, 16)) - left, Metafile_MapY(p, S32(r, 20)) - top,
                           type == Emr_Ellipse);
        }
        break;
      case Emr_BitBlt:
      case Emr_StretchBlt: EMF_BitBltRecord(p, r, type, left, top); break;
      case Emr_SetDiBitsToDevice:
      case Emr_StretchDiBits: EMF_DibitsRecord(p, r, type, left, top); break;
      default: break;
    }
  }
}

}  // namespace

// The output is zeroed first, so a return before the last step leaves it without an image. The
// cancelled pointer may be null, and is updated after each pass to tell a cancel from other stops.
RasterImage *EMF_DecodeCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled) {
  MemoryZeroStruct(out);
  if (cancelled) *cancelled = 0;
  if (!EMF_Probe(bytes)) return out;
  i64 left = S32(bytes, 8), top = S32(bytes, 12), right = S32(bytes, 16), bottom = S32(bytes, 20);
  i64 width = right - left, height = bottom - top;  // 64-bit: the bounds may span the whole i32 range
  if (width < 1 || height < 1) {
    // Empty bounds give no size, so the one at 72 and 76 is used with the origin at 0, 0.
    width = S32(bytes, 72), height = S32(bytes, 76);
    if (width < 1 || height < 1) return out;
    left = 0, top = 0;
  }

  // The largest bitmap of the DIB records: a canvas much larger than it shrinks to it.
  i64 largest_w = 0, largest_h = 0;
  EmfRecords walk = {bytes, 0};
  u32 type = 0;
  Str8 r = {};
  while (EmfNext(&walk, &type, &r)) {
    if ((type != Emr_SetDiBitsToDevice && type != Emr_StretchDiBits) || r.size < 72) continue;
    u32 info_offset = Bytes_U32LE(r, 48), info_size = Bytes_U32LE(r, 52);
    // The 40 bytes of the bitmap's info header must lie inside the record, since its width and
    // height are read from there.
    if (info_offset == 0 || info_size < 40 || (u64)info_offset + 40 > r.size) continue;
    i64 bw = S32(r, info_offset + 4), bh = S32(r, info_offset + 8);
    // A negative height marks a top-down bitmap, so its magnitude is used. The two maxima are kept
    // apart and may come from different bitmaps.
    largest_w = Max(largest_w, bw), largest_h = Max(largest_h, bh < 0 ? -bh : bh);
  }
  b32 fit = 0;
  if (largest_w >= 1 && largest_h >= 1) {
    // The canvas shrinks only when its area is more than twice the bitmap's: 2000x1000 against
    // 800x600 shrinks, 1000x900 does not. Sides can approach 2^32, so the product may not fit in a
    // signed 64-bit number.
    if ((__int128)width * height > (__int128)2 * largest_w * largest_h) width = largest_w, height = largest_h;
    fit = width == largest_w && height == largest_h;
  }
  MetafilePlayer player;
  if (!Metafile_Begin(&player, arena, (u64)width, (u64)height)) return out;
  player.fit = fit;
  player.dry_run = 1;
  player.budget.cancel_word = cancel;
  EmfPlay(&player, bytes, left, top);
  if (cancelled) *cancelled = player.budget.cancelled;
  // A dry run that was stopped ends the decode before the real pass starts.
  if (!Metafile_Going(&player)) return out;
  Metafile_Begin(&player, arena, (u64)width, (u64)height);
  player.fit = fit;
  player.budget.cancel_word = cancel;
  // Taken after Metafile_Begin, so the pop below releases what the second pass pushed.
  u64 arena_pos = ArenaPos(arena);
  EmfPlay(&player, bytes, left, top);
  if (cancelled) *cancelled = player.budget.cancelled;
  if (!Metafile_Going(&player)) {
    ArenaPopTo(arena, arena_pos);
    return out;
  }
  Raster_SetStillImage(out, Metafile_Canvas(&player), (u64)player.width * player.height * 4, player.width,
                       player.height, 4, RasterFormat_Emf);
  return out;
}

void EMF_Decode(RasterImage *out, Arena *arena, Str8 bytes) { EMF_DecodeCancellable(out, arena, bytes, 0, 0); }

AC_Artifact Raster_ArtifactCompute_Emf(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  return Raster_CancellableWrapper(EMF_DecodeCancellable, key, cancel_word, status);
}
