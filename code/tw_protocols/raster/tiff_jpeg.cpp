// JPEG inside TIFF: each strip or tile becomes a stream the JPEG decoder accepts (unchanged,
// behind the shared JPEGTables, with SOI and EOI added, or rebuilt from an old-style
// directory's tables), and the decoded chunks are placed into one image.
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/tiff.h"

namespace {

struct TiffStream {
  u8 *data;
  u64 size;
  u64 capacity;
};

void TiffStreamPut(TiffStream *s, const void *data, u64 count) {
  Assert(s->size + count <= s->capacity);
  memcpy(s->data + s->size, data, count);
  s->size += count;
}
void TiffStreamByte(TiffStream *s, u8 v) { TiffStreamPut(s, &v, 1); }
void TiffStreamU16(TiffStream *s, u32 v) {
  TiffStreamByte(s, (u8)(v >> 8));
  TiffStreamByte(s, (u8)v);
}

b32 TiffDecoded(const RasterImage *image) { return Raster_ImageIsValid(image); }

// The DHT segment of one table at `position`: class and id, then the 16 counts and their values;
// nothing when the table does not fit the file.
u64 TiffDhtSize(Str8 bytes, u64 position) {
  if (position == 0 || !Bytes_Has(bytes, position, 16)) return 0;
  u64 values = 0;
  for (u32 i = 0; i < 16; i++) values += bytes.str[position + i];
  if (values > 256 || !Bytes_Has(bytes, position, 16 + values)) return 0;
  return 16 + values;
}

}  // namespace

b32 TIFF_ChunkIsJpeg(Str8 bytes, const TiffIfd *ifd) {
  if (ifd->chunk_count == 0 || !ifd->chunk_offsets || !ifd->chunk_byte_counts) return 0;
  if (!Bytes_Has(bytes, ifd->chunk_offsets[0], ifd->chunk_byte_counts[0])) return 0;
  return Bytes_MatchLit(bytes, ifd->chunk_offsets[0], "\xFF\xD8\xFF") || ifd->compression == 6 ||
         ifd->compression == 7 || ifd->compression == 34892;
}

u64 TIFF_OldJpegStreamSize(const TiffIfd *ifd, u64 chunk_length) {
  u64 n = ifd->ojpeg_table_count;
  // SOI, DQTs, SOF, two DHTs per table of at most marker, length and class (5 bytes) plus 16
  // counts and 256 values, scan header, EOI.
  return 2 + n * 69 + 10 + 3 * n + n * 2 * (5 + 16 + 256) + 6 + 2 * n + 2 + chunk_length + 2;
}

namespace {

void TiffWriteSOF(TiffStream *s, const TiffIfd *ifd, u32 width, u32 height) {
  u32 n = ifd->ojpeg_table_count;
  TiffStreamU16(s, 0xFFC0);
  TiffStreamU16(s, 8 + 3 * n);
  TiffStreamByte(s, (u8)(ifd->bits_per_sample[0] ? ifd->bits_per_sample[0] : 8));
  TiffStreamU16(s, height);
  TiffStreamU16(s, width);
  TiffStreamByte(s, (u8)n);
  u32 h = ifd->ycbcr_subsampling_h ? ifd->ycbcr_subsampling_h : 1;
  u32 v = ifd->ycbcr_subsampling_v ? ifd->ycbcr_subsampling_v : 1;
  for (u32 c = 0; c < n; c++) {
    TiffStreamByte(s, (u8)(c + 1));
    TiffStreamByte(s, c == 0 ? (u8)((h << 4) | v) : (u8)0x11);
    TiffStreamByte(s, c == 0 ? 0 : 1);
  }
}

void TiffWriteDHT(TiffStream *s, Str8 bytes, u64 position, u32 table_class, u32 id) {
  u64 size = TiffDhtSize(bytes, position);
  if (size == 0) return;
  TiffStreamU16(s, 0xFFC4);
  TiffStreamU16(s, (u32)(3 + size));
  TiffStreamByte(s, (u8)((table_class << 4) | id));
  TiffStreamPut(s, bytes.str + position, size);
}

}  // namespace

Str8 TIFF_BuildOldJpegStream(Arena *arena, Str8 bytes, const TiffIfd *ifd, const u8 *chunk, u64 chunk_length, u32 width,
                             u32 height) {
  u32 n = ifd->ojpeg_table_count;
  if (n == 0 || n > 3 || ifd->ojpeg_q_tables[0] == 0) return Str8{};
  for (u32 t = 0; t < n; t++) {
    if (ifd->ojpeg_q_tables[t] == 0 || !Bytes_Has(bytes, ifd->ojpeg_q_tables[t], 64)) return Str8{};
  }
  TiffStream s = {};
  s.capacity = TIFF_OldJpegStreamSize(ifd, chunk_length);
  s.data = (u8 *)ArenaPush(arena, s.capacity, 8, 0);
  if (!s.data) return Str8{};
  TiffStreamU16(&s, 0xFFD8);
  for (u32 t = 0; t < n; t++) {
    TiffStreamU16(&s, 0xFFDB);
    TiffStreamU16(&s, 0x43);
    TiffStreamByte(&s, (u8)t);
    TiffStreamPut(&s, bytes.str + ifd->ojpeg_q_tables[t], 64);
  }
  TiffWriteSOF(&s, ifd, width, height);
  for (u32 t = 0; t < n; t++) {
    TiffWriteDHT(&s, bytes, ifd->ojpeg_dc_tables[t], 0, t);
    u32 ac_id = t == 0 ? 0 : 1;
    b32 repeated = 0;
    for (u32 e = 0; e < t; e++) {
      repeated |= ifd->ojpeg_ac_tables[e] == ifd->ojpeg_ac_tables[t] && (e == 0 ? 0u : 1u) == ac_id;
    }
    if (!repeated) TiffWriteDHT(&s, bytes, ifd->ojpeg_ac_tables[t], 1, ac_id);
  }
  if (chunk_length >= 2 && chunk[0] == 0xFF && chunk[1] == 0xDA) {
    TiffStreamPut(&s, chunk, chunk_length);
  } else {
    // A scan header for the frame's own components, so grey files decode too.
    TiffStreamU16(&s, 0xFFDA);
    TiffStreamU16(&s, 6 + 2 * n);
    TiffStreamByte(&s, (u8)n);
    for (u32 c = 0; c < n; c++) {
      TiffStreamByte(&s, (u8)(c + 1));
      TiffStreamByte(&s, c == 0 ? 0x00 : 0x11);
    }
    TiffStreamByte(&s, 0);
    TiffStreamByte(&s, 63);
    TiffStreamByte(&s, 0);
    TiffStreamPut(&s, chunk, chunk_length);
  }
  TiffStreamU16(&s, 0xFFD9);
  return Str8Make(s.data, s.size);
}

void TIFF_DecodeJpegChunk(RasterImage *out, Arena *arena, Str8 bytes, const TiffIfd *ifd, u64 offset, u64 byte_count,
                          u32 width, u32 height) {
  MemoryZeroStruct(out);
  if (!bytes.str || offset >= bytes.size || byte_count == 0) return;
  u64 length = Min(byte_count, bytes.size - offset);
  const u8 *chunk = bytes.str + offset;
  Str8 whole = Str8Make(chunk, length);
  b32 has_soi = length >= 2 && chunk[0] == 0xFF && chunk[1] == 0xD8;
  b32 has_eoi = length >= 2 && chunk[length - 2] == 0xFF && chunk[length - 1] == 0xD9;
  if (has_soi) {
    JPEG_Decode(out, arena, whole);
    if (TiffDecoded(out)) return;
  }
  if (ifd) {
    if (ifd->jpeg_tables && ifd->jpeg_tables_length) {
      const u8 *tables = ifd->jpeg_tables;
      u64 tables_length = ifd->jpeg_tables_length;
      if (tables_length >= 2 && tables[0] == 0xFF && tables[1] == 0xD8) tables += 2, tables_length -= 2;
      if (tables_length >= 2 && tables[tables_length - 2] == 0xFF && tables[tables_length - 1] == 0xD9)
        tables_length -= 2;
      const u8 *rest = has_soi ? chunk + 2 : chunk;
      u64 rest_length = has_soi ? length - 2 : length;
      // A strip cut before its EOI gets one here too, as it would without shared tables.
      u64 tail = has_eoi ? 0 : 2, size = 2 + tables_length + rest_length + tail;
      u8 *stream = (u8 *)ArenaPush(arena, size, 8, 0);
      if (stream) {
        stream[0] = 0xFF, stream[1] = 0xD8;
        memcpy(stream + 2, tables, tables_length);
        memcpy(stream + 2 + tables_length, rest, rest_length);
        if (tail) stream[size - 2] = 0xFF, stream[size - 1] = 0xD9;
        JPEG_Decode(out, arena, Str8Make(stream, size));
        if (TiffDecoded(out)) return;
      }
    }
    if ((ifd->compression == 6 || ifd->compression == 7) && !(has_soi && has_eoi)) {
      u64 size = length + (has_soi ? 0 : 2) + (has_eoi ? 0 : 2);
      u8 *stream = (u8 *)ArenaPush(arena, size, 8, 0);
      if (stream) {
        u64 at = 0;
        if (!has_soi) stream[at++] = 0xFF, stream[at++] = 0xD8;
        memcpy(stream + at, chunk, length);
        at += length;
        if (!has_eoi) stream[at++] = 0xFF, stream[at++] = 0xD9;
        JPEG_Decode(out, arena, Str8Make(stream, size));
        if (TiffDecoded(out)) return;
      }
    }
    if (ifd->compression == 6 && ifd->ojpeg_table_count > 0) {
      Str8 rebuilt = TIFF_BuildOldJpegStream(arena, bytes, ifd, chunk, length, width ? width : ifd->width,
                                             height ? height : ifd->height);
      if (rebuilt.size) {
        JPEG_Decode(out, arena, rebuilt);
        if (TiffDecoded(out)) return;
      }
    }
  }
  JPEG_Decode(out, arena, whole);
  if (!TiffDecoded(out)) MemoryZeroStruct(out);
}

namespace {

// Strips or tiles, one chunk at a time, into the output.
void TiffJpegAssemble(RasterImage *out, Arena *arena, Str8 bytes, const TiffIfd *ifd, u32 format_id, b32 tiles) {
  MemoryZeroStruct(out);
  u8 *pixels = Raster_AllocPixels(arena, ifd->width, ifd->height, 4, 0);
  if (!pixels) return;
  u64 width = ifd->width, height = ifd->height;
  u64 chunk_total = ifd->chunk_count;
  u64 across = 1, down = 1, cell_width = width, cell_height = ifd->rows_per_strip ? ifd->rows_per_strip : height;
  if (tiles) {
    if (!ifd->tile_width || !ifd->tile_length) return;
    cell_width = ifd->tile_width;
    cell_height = ifd->tile_length;
    across = (width + cell_width - 1) / cell_width;
  }
  down = (height + cell_height - 1) / cell_height;
  chunk_total = Min(chunk_total, across * down);
  for (u64 i = 0; i < chunk_total; i++) {
    u64 row = i / across, column = i % across;
    u64 y0 = row * cell_height, x0 = column * cell_width;
    if (y0 >= height) break;
    u64 clip_h = Min(cell_height, height - y0);
    if (!tiles && (i + 1 == down || i + 1 == ifd->chunk_count)) clip_h = height - y0;
    u64 clip_w = Min(cell_width, width - x0);
    if (!Bytes_Has(bytes, ifd->chunk_offsets[i], ifd->chunk_byte_counts[i])) {
      MemoryZeroStruct(out);
      return;
    }
    // The JPEG decoder takes scratch arenas of its own: each chunk lives on the decode arena
    // above the output until its rows are copied.
    TempArena scratch = TempArenaBegin(arena);
    RasterImage chunk;
    TIFF_DecodeJpegChunk(&chunk, scratch.arena, bytes, ifd, ifd->chunk_offsets[i], ifd->chunk_byte_counts[i],
                         (u32)(tiles ? cell_width : width), (u32)(tiles ? cell_height : clip_h));
    b32 good =
        TiffDecoded(&chunk) && chunk.width >= clip_w && chunk.height >= clip_h && (tiles || chunk.width >= width);
    if (good) {
      for (u64 r = 0; r < clip_h; r++) {
        memcpy(pixels + ((y0 + r) * width + x0) * 4, chunk.pixels + r * chunk.width * 4, clip_w * 4);
      }
    }
    TempArenaEnd(scratch);
    if (!good) {
      MemoryZeroStruct(out);
      return;
    }
  }
  Raster_SetStillImage(out, pixels, width * height * 4, (u32)width, (u32)height,
                       (u8)Min((u32)ifd->samples_per_pixel, 4u), format_id);
}

}  // namespace

void TIFF_DecodeJpegStrips(RasterImage *out, Arena *arena, Str8 bytes, const TiffIfd *ifd, u32 format_id) {
  TiffJpegAssemble(out, arena, bytes, ifd, format_id, 0);
}

void TIFF_DecodeJpegTiles(RasterImage *out, Arena *arena, Str8 bytes, const TiffIfd *ifd, u32 format_id) {
  TiffJpegAssemble(out, arena, bytes, ifd, format_id, 1);
}
