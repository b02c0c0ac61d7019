// Windows metafiles: the window records and the four bitmap records are played on a white
// canvas sized by the placeable header (256 x 256 without one); other records are skipped.
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/metafile.h"
#include "tw_protocols/raster/raster_artifact.h"

#define WMF_PLACEABLE_KEY 0x9AC6CDD7u
#define WMF_PLACEABLE_SIZE 22
#define WMF_HEADER_SIZE 18

b32 WMF_Probe(Str8 bytes) {
  u64 header = 0;
  if (Bytes_U32LE(bytes, 0) == WMF_PLACEABLE_KEY) {
    if (bytes.size < 40) return 0;
    header = WMF_PLACEABLE_SIZE;
  }
  if (!Bytes_Has(bytes, header, WMF_HEADER_SIZE)) return 0;
  const u8 *h = bytes.str + header;
  u16 type = LoadU16LE(h), header_words = LoadU16LE(h + 2), version = LoadU16LE(h + 4);
  return (type == 1 || type == 2) && header_words == 9 && (version == 0x0100 || version == 0x0300);
}

// Draws one record's bitmap (a BITMAPINFO block followed by its bits); 0 when it cannot.
b32 WMF_DibRecord(MetafilePlayer *player, const u8 *bitmap, u64 size, i64 x, i64 y, i64 width, i64 height, i64 source_x,
                  i64 source_y, i64 source_width, i64 source_height) {
  Str8 block = Str8Make(bitmap, size);
  if (size < 40) return 0;
  u32 header_size = Bytes_U32LE(block, 0);
  if (header_size < 40 || header_size > size) return 0;
  u32 bits = Bytes_U16LE(block, 14), compression = Bytes_U32LE(block, 16), colours_used = Bytes_U32LE(block, 32);
  u64 colour_count = bits <= 8 ? (colours_used ? colours_used : (1u << bits)) : 0;
  u64 bits_offset = (u64)header_size + colour_count * 4;
  if (compression == 3 && (bits == 16 || bits == 32) && header_size == 40) bits_offset = 52 + colour_count * 4;
  if (bits_offset >= size) return 0;
  i64 x0 = Metafile_MapX(player, x), y0 = Metafile_MapY(player, y);
  i64 x1 = Metafile_MapX(player, x + width), y1 = Metafile_MapY(player, y + height);
  return Metafile_DrawDib(player, bitmap, bits_offset, bitmap + bits_offset, size - bits_offset, x0, y0, x1, y1,
                          source_x, source_y, source_width, source_height, 1);
}

namespace {

// Plays every record on the player (dry or not) until the end or its budget stops it.
void WmfPlay(MetafilePlayer *p, Str8 bytes, u64 header) {
  u64 data_size = bytes.size - header;
  u64 file_words = Bytes_U32LE(bytes, header + 6);
  if (file_words >= 9) data_size = Min(data_size, file_words * 2);
  Str8 data = Str8Make(bytes.str + header, data_size);
  u64 pos = WMF_HEADER_SIZE;
  while (Metafile_Going(p) && Bytes_Has(data, pos, 6)) {
    u64 record_size = (u64)Bytes_U32LE(data, pos) * 2;
    u16 function = Bytes_U16LE(data, pos + 4);
    if (record_size < 6 || !Bytes_Has(data, pos, record_size) || function == 0x0000) break;
    const u8 *rec = data.str + pos;
    u64 params = record_size - 6;
    auto I16 = [&](u64 at) { return (i64)(i16)LoadU16LE(rec + at); };
    switch (function) {
      case 0x020B:
        if (params >= 4) p->window_org_y = I16(6), p->window_org_x = I16(8);
        break;
      case 0x020C:
        if (params >= 4) p->window_ext_y = I16(6), p->window_ext_x = I16(8);
        break;
      case 0x0940:
        if (params >= 18 && record_size - 22 >= 40) {
          i64 h = I16(14), w = I16(16);
          WMF_DibRecord(p, rec + 22, record_size - 22, I16(20), I16(18), w, h, I16(12), I16(10), w, h);
        }
        break;
      case 0x0B41:
        if (params >= 20 && record_size - 26 >= 40) {
          WMF_DibRecord(p, rec + 26, record_size - 26, I16(24), I16(22), I16(20), I16(18), I16(16), I16(14),
                        I16(12), I16(10));
        }
        break;
      case 0x0D33:
        if (params >= 20 && record_size - 24 >= 40) {
          i64 h = I16(16), w = I16(18);
          WMF_DibRecord(p, rec + 24, record_size - 24, I16(22), I16(20), w, h, I16(14), I16(12), w, h);
        }
        break;
      case 0x0F43:
        if (params >= 22) {
          WMF_DibRecord(p, rec + 28, record_size - 28, I16(26), I16(24), I16(22), I16(20), I16(18), I16(16),
                        I16(14), I16(12));
        }
        break;
      default: break;
    }
    pos += record_size;
  }
}

}  // namespace

RasterImage *WMF_DecodeCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled) {
  MemoryZeroStruct(out);
  if (cancelled) *cancelled = 0;
  if (!WMF_Probe(bytes)) return out;
  u64 header = 0;
  u64 width = 256, height = 256;
  f32 dpi = 96;
  if (Bytes_U32LE(bytes, 0) == WMF_PLACEABLE_KEY) {
    header = WMF_PLACEABLE_SIZE;
    i64 left = (i16)Bytes_U16LE(bytes, 6), top = (i16)Bytes_U16LE(bytes, 8);
    i64 right = (i16)Bytes_U16LE(bytes, 10), bottom = (i16)Bytes_U16LE(bytes, 12);
    if (right - left >= 1 && bottom - top >= 1) width = (u64)(right - left), height = (u64)(bottom - top);
    if (Bytes_U16LE(bytes, 14) != 0) dpi = Bytes_U16LE(bytes, 14);
  }
  // The window starts as the canvas and is mapped onto the whole canvas.
  MetafilePlayer player;
  if (!Metafile_Begin(&player, arena, width, height)) return out;
  player.dry_run = 1;
  player.budget.cancel_word = cancel;
  WmfPlay(&player, bytes, header);
  if (cancelled) *cancelled = player.budget.cancelled;
  if (!Metafile_Going(&player)) return out;
  Metafile_Begin(&player, arena, width, height);
  player.budget.cancel_word = cancel;
  u64 arena_pos = ArenaPos(arena);
  WmfPlay(&player, bytes, header);
  if (cancelled) *cancelled = player.budget.cancelled;
  if (!Metafile_Going(&player)) {
    ArenaPopTo(arena, arena_pos);
    return out;
  }
  Raster_SetStillImage(out, Metafile_Canvas(&player), (u64)player.width * player.height * 4, player.width,
                       player.height, 4, RasterFormat_Wmf);
  out->dpi_x = out->dpi_y = dpi;
  return out;
}

void WMF_Decode(RasterImage *out, Arena *arena, Str8 bytes) { WMF_DecodeCancellable(out, arena, bytes, 0, 0); }

AC_Artifact Raster_ArtifactCompute_Wmf(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  return Raster_CancellableWrapper(WMF_DecodeCancellable, key, cancel_word, status);
}
