// TIFF decoding: the choice of directory, strips, planar strips and tiles into cleared raw
// buffers, the conversion shared by a lane group, camera-raw pages and the stepwise decode.
#include "tw_protocols/raster/tiff.h"

#include "tw_base/async.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/exif.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/tiff_convert.h"
#include "tw_protocols/raster/tiff_decompress.h"
#include "tw_protocols/raster/tiff_sgilog.h"

namespace {

// Divides rounding up, so a partly filled tile or chroma cell still counts: 100 columns in tiles
// of 32 give 4. A zero divisor gives 0 instead of a division fault.
u64 TiffCeil(u64 a, u64 b) { return b ? (a + b - 1) / b : 0; }

// Both the compression and the photometric value must match. Such directories go whole to
// TIFF_DecodeSGILog, and the stepwise decode keeps them out of strip mode.
b32 TiffIsSgiLog(const TiffIfd *ifd) {
  return (ifd->compression == 34676 || ifd->compression == 34677) &&
         (ifd->photometric == 32844 || ifd->photometric == 32845);
}

// Factors of 0 or 1 count as not subsampled, so YCbCr stored 1x1 takes the ordinary interleaved
// path instead of the data-unit path.
b32 TiffSubsampled(const TiffIfd *ifd) {
  return ifd->photometric == 6 && (ifd->ycbcr_subsampling_h > 1 || ifd->ycbcr_subsampling_v >= 2);
}

// A stored factor of 0 reads as 1, which keeps the divisions and the data-unit sizes built on
// these two helpers from seeing zero.
u32 TiffSubH(const TiffIfd *ifd) { return ifd->ycbcr_subsampling_h ? ifd->ycbcr_subsampling_h : 1; }
u32 TiffSubV(const TiffIfd *ifd) { return ifd->ycbcr_subsampling_v ? ifd->ycbcr_subsampling_v : 1; }

// Bits of one interleaved pixel.
u64 TiffPixelBitsOf(const TiffIfd *ifd) {
  // A directory that states its own bits per pixel wins over the sum of the sample depths.
  // Otherwise at most four depths are added, so 8, 8, 8 gives 24.
  if (ifd->bits_per_pixel) return ifd->bits_per_pixel;
  u64 total = 0;
  for (u32 k = 0; k < Min((u32)ifd->samples_per_pixel, 4u); k++) total += ifd->bits_per_sample[k];
  // The sum is 0 when there are no samples per pixel; the first depth then stands for the whole
  // pixel.
  return total ? total : ifd->bits_per_sample[0];
}

// Rounds up to whole bytes and never gives 0: 12 bits take 2 bytes, 1 bit takes 1.
u32 TiffBytesPerSample(u32 bits) { return Max((bits + 7) / 8, 1u); }

// A raw buffer of this many bytes may be pushed.
b32 TiffRawSizeOk(u64 size) {
  // A configured limit of 0 means none was set, and 2 GiB applies. The check is per buffer, so the
  // planes of one image are each measured alone, not as a sum.
  u64 cap = Raster_PixelLimits.max_bytes ? Raster_PixelLimits.max_bytes : (1ull << 31);
  return size != 0 && size <= cap;
}

// Tests the chunk's byte range against the file but not the index: the caller must keep i below
// chunk_count before calling.
b32 TiffChunkInBuffer(Str8 bytes, const TiffIfd *ifd, u32 i) {
  return ifd->chunk_offsets && ifd->chunk_byte_counts &&
         Bytes_Has(bytes, ifd->chunk_offsets[i], ifd->chunk_byte_counts[i]);
}

void TiffZeroImage(RasterImage *out) { MemoryZeroStruct(out); }

// Copies `count` bits from bit `source_bit` of the source to bit `destination_bit` of the
// destination, most significant bit first (packed samples of any width).
void TiffCopyBits(const u8 *source, u64 source_bit, u8 *destination, u64 destination_bit, u64 count) {
  // Works bit by bit because source and destination may start at different positions within a
  // byte. Bits outside the copied range keep their values, so neighbouring tiles that share a byte
  // do not damage each other.
  for (u64 i = 0; i < count; i++) {
    u64 sb = source_bit + i, db = destination_bit + i;
    // Bit 0 is the top bit of byte 0. Source bit 10 is therefore in byte 1 and is reached by a
    // shift of 5.
    u32 bit = (source[sb >> 3] >> (7 - (sb & 7))) & 1;
    u8 mask = (u8)(0x80u >> (db & 7));
    if (bit) {
      destination[db >> 3] |= mask;
    } else {
      // Zero bits are written too, so the result does not depend on what the destination held
      // before.
      destination[db >> 3] &= (u8)~mask;
    }
  }
}

// Rows [first, end) of the image into RGBA.
void TiffConvertRange(const TiffIfd *ifd, const TiffHeaderInfo *header, const TiffRawBuffers *buffers, u8 *rgba,
                      u32 first, u32 end) {
  // A group with more lanes than rows hands some lanes an empty range. The ranges are disjoint, so
  // lanes write to `rgba` without locking.
  if (first >= end) return;
  if (buffers->plane_count == 1 && !buffers->ycbcr_units) {
    TIFF_ConvertRows(ifd, header, buffers->planes[0], rgba, first, end);
    return;
  }
  // Spread YCbCr units lie in three separate planes although the directory says interleaved. The
  // pixel converter gets a copy marked as planar so that it reads from `planes`; the caller's
  // directory stays unchanged.
  TiffIfd planar = *ifd;
  planar.planar_configuration = 2;
  const u8 *planes[4] = {buffers->planes[0], buffers->planes[1], buffers->planes[2], buffers->planes[3]};
  for (u32 y = first; y < end; y++) {
    // The cast comes before the multiplication so that the offset is computed in 64 bits and large
    // images do not wrap.
    u8 *out = rgba + (u64)y * ifd->width * 4;
    for (u32 x = 0; x < ifd->width; x++) {
      TIFF_ConvertPixel(&planar, header->little_endian, planes, x, y, out + 4 * (u64)x);
    }
  }
}

// Samples per pixel, at most 4; a palette image counts its palette's three colours.
static u32 TiffSourceChannels(const TiffIfd *ifd) {
  // The result only describes the source, since the pixels are RGBA in any case. A palette image
  // of one sample reports 3, and one with an extra sample reports 4.
  u32 samples = Min((u32)ifd->samples_per_pixel, 4u);
  return ifd->photometric == 3 ? Min(samples + 2, 4u) : samples;
}

// Wraps finished RGBA pixels without copying them. The size is 4 bytes per pixel whatever
// `channels` says. Zeroing `out` first also drops its metadata, so a caller attaches metadata
// after this call.
void TiffFillImage(RasterImage *out, u8 *pixels, u32 width, u32 height, u32 channels, u32 format_id) {
  TiffZeroImage(out);
  Raster_SetStillImage(out, pixels, (u64)width * height * 4, width, height, (u8)Min(channels, 4u), format_id);
}

// The whole-image decodes other than the raw-buffer path; all on one lane.
void TiffDecodeSpecial(RasterImage *out, Arena *arena, Str8 bytes, const TiffIfd *ifd, u32 format_id, b32 *handled);

// Interleaved strips, and interleaved tiles of whole-byte samples of one depth, that a single
// lane converts as it goes: no image-sized raw buffer. (A tile row converts as a narrower
// image; with samples of one depth no sample reads as past the row's end either way.)
b32 TiffConvertsAsDecoded(const TiffIfd *ifd) {
  // A planar pixel needs samples from several chunks, and subsampled data must first be spread
  // into planes, so neither can be converted from one chunk alone.
  if (ifd->planar_configuration == 2 || TiffSubsampled(ifd)) return 0;
  // An interleaved strip spans the full image width, so its rows can be converted as they stand at
  // any bit depth.
  if (!ifd->tiled) return 1;
  u32 depth = ifd->bits_per_sample[0];
  for (u32 k = 1; k < Min((u32)ifd->samples_per_pixel, 4u); k++) {
    if (ifd->bits_per_sample[k] != depth) return 0;
  }
  // The second test makes sure that the pixel size used for stepping covers all samples. Three
  // samples of 16 bits give 48 on both sides and pass; five of 8 bits with no stated pixel size
  // sum to 32, not 40, and fail.
  return depth % 8 == 0 && TiffPixelBitsOf(ifd) == (u64)depth * ifd->samples_per_pixel;
}

// Where strip i of an interleaved image lands, as TIFF_DecodeStrips walks them: strips follow
// each other from row 0, every strip but the last holds rows_per_strip rows (a strip that would
// pass the end, or any strip when rows_per_strip is 0, holds the rest) and the walk ends at the
// last row or at the last chunk. 0 when the walk never reaches strip i.
b32 TiffStripPlace(const TiffIfd *ifd, u32 strips, u64 i, u32 *out_y, u32 *out_rows) {
  u64 h = ifd->height, rps = ifd->rows_per_strip;
  // With rows_per_strip 0 the first strip is the whole image, so a second one has no place.
  if (i >= ifd->chunk_count || (strips != 0 && i >= strips) || (rps == 0 && i > 0)) return 0;
  // Computing the row from the index, not from a running total, lets a lane start in the middle of
  // the strips. For 100 rows in strips of 40, strips 0, 1 and 2 start at rows 0, 40 and 80, and
  // strip 2 holds the last 20.
  u64 y = i * rps;
  if (y >= h) return 0;
  u64 rows = (i + 1 == strips || rps == 0 || rps > h - y) ? h - y : rps;
  *out_y = (u32)y;
  *out_rows = (u32)rows;
  return 1;
}

// TIFF_DecodeStrips and the conversion in one pass over the strips [range.min, range.max): each
// strip is decompressed into a scratch buffer that stays in cache, its predictor undone and its
// rows converted into `rgba`. The same checks fail the same files. With `rest`, the rows no
// strip covers are converted from cleared samples, as from the cleared raw buffer. Lanes of a
// group take disjoint ranges.
b32 TiffDecodeStripsToRgba(Arena *arena, Str8 bytes, const TiffHeaderInfo *header, const TiffIfd *ifd, u8 *rgba,
                           Rng1U64 range, b32 rest) {
  // The whole image's raw size is checked although no buffer of that size is pushed here. This
  // keeps the limits equal to those of the raw-buffer path.
  u64 row_bytes = TIFF_RowBytes(ifd), image_size = 0;
  if (row_bytes == 0 || MulU64Overflow(row_bytes, ifd->height, &image_size) || !TiffRawSizeOk(image_size)) return 0;
  u32 bytes_per_sample = TiffBytesPerSample(ifd->bits_per_sample[0]);
  u32 strips = TIFF_StripCount(ifd);
  u64 out_row_bytes = (u64)ifd->width * 4;
  // The conversion reads a strip as an image of its own rows.
  TiffIfd part = *ifd;
  TempArena scratch = ScratchBegin(&arena, 1);
  u8 *strip = 0;
  u64 capacity = 0;
  b32 ok = 1;
  u32 y = 0, rows = 0;
  // Running out of strips ends the loop without an error: a range that reaches past the last
  // placed strip is simply cut short, and the uncovered rows are left to the lane that has `rest`
  // set.
  for (u64 i = range.min; ok && i < range.max && TiffStripPlace(ifd, strips, i, &y, &rows); i++) {
    u64 expected = TIFF_ChunkByteSize(ifd, (u32)i);
    // The conversion steps through the strip by `row_bytes`, so a chunk size that disagrees with
    // rows times row bytes is refused before anything is decompressed.
    if (!TiffChunkInBuffer(bytes, ifd, (u32)i) || expected == 0 || expected > TIFF_MAX_CHUNK_BYTES ||
        expected != (u64)rows * row_bytes) {
      ok = 0;
      break;
    }
    // The buffer is replaced only when a larger strip comes, so strips of equal size reuse the
    // first push. An outgrown buffer stays in the scratch arena until ScratchEnd.
    if (expected > capacity) {
      strip = (u8 *)ArenaPush(scratch.arena, expected, 8, 0);
      capacity = expected;
    }
    // The fax decoders may leave rows after an early end unwritten; the raw buffer they would
    // have written into was cleared.
    if (ifd->compression >= 2 && ifd->compression <= 4) MemoryZero(strip, expected);
    if (!TIFF_DecompressChunk(ifd, bytes.str + ifd->chunk_offsets[i], ifd->chunk_byte_counts[i], strip, expected,
                              rows)) {
      ok = 0;
      break;
    }
    // The predictor stores differences between neighbours, so it must be undone on the
    // decompressed bytes before the conversion reads them as samples.
    TIFF_UndoPredictor(ifd, header, strip, row_bytes, rows, ifd->samples_per_pixel, bytes_per_sample);
    // The strip buffer starts at its own row 0. The copy's height is therefore the strip's row
    // count and the converted range is 0 to `rows`, while the strip's place in the image enters
    // only through the output pointer.
    part.height = rows;
    TIFF_ConvertRows(&part, header, strip, rgba + (u64)y * out_row_bytes, 0, rows);
  }
  if (ok && rest) {
    u64 covered = 0;
    // Walks from strip 0, not from this lane's range, because the covered rows include those of
    // other lanes. The last strip placed gives the end: y 80 with 20 rows covers 100.
    for (u64 i = 0; TiffStripPlace(ifd, strips, i, &y, &rows); i++) covered = (u64)y + rows;
    if (covered < ifd->height) {
      // One cleared row serves all uncovered rows. They are converted instead of zeroed because a
      // zero sample is not a zero pixel in every photometric mode: where zero means white, the gap
      // must come out white.
      u8 *cleared = PushArray(scratch.arena, u8, row_bytes);
      part.height = 1;
      for (u64 r = covered; r < ifd->height; r++) TIFF_ConvertRows(&part, header, cleared, rgba + r * out_row_bytes, 0, 1);
    }
  }
  // The failure paths break out of the loop instead of returning, so the scratch memory is
  // released here on success and failure alike.
  ScratchEnd(scratch);
  return ok;
}

// The tiles a walk over an interleaved tiled image decodes: the chunks up to one plane's worth.
u64 TiffTileCount(const TiffIfd *ifd) {
  if (ifd->tile_width == 0 || ifd->tile_length == 0) return 0;
  // An image of 100 by 50 in tiles of 32 by 32 has 4 across and 2 down, so 8 tiles. Chunks beyond
  // that number have no place in the image and are ignored.
  u64 per_plane = TiffCeil(ifd->width, ifd->tile_width) * TiffCeil(ifd->height, ifd->tile_length);
  return Min((u64)ifd->chunk_count, per_plane);
}

// TIFF_DecodeTiles and the conversion in one pass over the tiles [range.min, range.max) of
// whole-byte pixels: each tile is decompressed into a scratch buffer and its clipped rows
// converted into `rgba`. The same checks fail the same files. With `rest`, the tiles the file
// does not hold are converted from cleared samples, as from the cleared raw buffer.
b32 TiffDecodeTilesToRgba(Arena *arena, Str8 bytes, const TiffHeaderInfo *header, const TiffIfd *ifd, u8 *rgba,
                          Rng1U64 range, b32 rest) {
  u64 tw = ifd->tile_width, tl = ifd->tile_length;
  u64 row_bytes = TIFF_RowBytes(ifd), image_size = 0;
  if (row_bytes == 0 || MulU64Overflow(row_bytes, ifd->height, &image_size) || !TiffRawSizeOk(image_size)) return 0;
  if (tw == 0 || tl == 0) return 0;
  u64 across = TiffCeil(ifd->width, tw), down = TiffCeil(ifd->height, tl), per_plane = across * down;
  // The division is exact because TiffConvertsAsDecoded lets only whole-byte pixels reach this
  // function.
  u64 bits = TiffPixelBitsOf(ifd), pixel_bytes = bits / 8;
  u64 out_row_bytes = (u64)ifd->width * 4;
  TiffIfd tile_ifd = *ifd;  // fax codes run over the tile's own width
  tile_ifd.width = (u32)tw;
  TiffIfd part = *ifd;  // one clipped tile row, converted as an image of its own
  part.height = 1;
  TempArena scratch = ScratchBegin(&arena, 1);
  u64 full_row_bytes = 0, full_size = 0;
  // A tile size that overflows or is too large is only noted here. It fails the decode when a tile
  // is actually reached, as in TIFF_DecodeTiles, so a lane with an empty range still reports
  // success.
  b32 sizes_ok = !MulU64Overflow(tw, bits, &full_row_bytes);
  full_row_bytes = (full_row_bytes + 7) / 8;
  sizes_ok = sizes_ok && !MulU64Overflow(full_row_bytes, tl, &full_size) && full_size != 0 &&
             full_size <= TIFF_MAX_CHUNK_BYTES;
  u8 *tile = sizes_ok ? (u8 *)ArenaPush(scratch.arena, full_size, 8, 0) : 0;
  b32 ok = 1;
  u64 end = Min(range.max, TiffTileCount(ifd));
  for (u64 i = range.min; ok && i < end; i++) {
    u64 tile_row = i / across, tile_column = i % across;
    // The last tile row and column are cut at the image edge. With 100 columns and tiles of 32,
    // column 3 shows 100 - 96 = 4 pixels.
    u64 clipped_height = tile_row + 1 == down ? ifd->height - tl * tile_row : tl;
    u64 clipped_width = tile_column + 1 == across ? ifd->width - tw * tile_column : tw;
    u64 clipped_row_bytes = clipped_width * pixel_bytes;
    if (!sizes_ok || !TiffChunkInBuffer(bytes, ifd, (u32)i)) {
      ok = 0;
      break;
    }
    const u8 *source = bytes.str + ifd->chunk_offsets[i];
    u64 source_length = ifd->chunk_byte_counts[i];
    const u8 *data = tile;
    u64 stride = full_row_bytes, data_size = full_size;
    if (ifd->compression != 1) {
      // Cleared as the raw buffer was: the fax decoders may leave rows unwritten (the others
      // write the whole tile or fail).
      if (ifd->compression >= 2 && ifd->compression <= 4) MemoryZero(tile, full_size);
      ok = TIFF_DecompressChunk(&tile_ifd, source, source_length, tile, full_size, (u32)tl);
    } else {
      // Writers store edge tiles padded to the full tile; a tile shorter than that holds only
      // its clipped rows. Only whole rows that are present in the file are read.
      if (source_length < full_size) stride = clipped_row_bytes;
      // A full-width stride allows the padded tile to be read; a short tile is limited to its
      // clipped rows. The file's own byte count caps both.
      data_size = Min(source_length, stride == full_row_bytes ? full_size : clipped_height * clipped_row_bytes);
      // The last row needs only its visible bytes, not a full stride. For a short tile of 18
      // clipped rows of 12 bytes, 17 * 12 + 12 = 216 bytes must be present.
      ok = (clipped_height - 1) * stride + clipped_row_bytes <= data_size;
      if (ok) memcpy(tile, source, data_size);
    }
    // After a failure the loop condition ends the walk. A zero stride is skipped because the row
    // count below divides by it.
    if (!ok || !stride) continue;
    // The stride is the stored row length, so the predictor runs over padded columns as well where
    // the tile holds them. Only whole stored rows are counted.
    TIFF_UndoPredictor(ifd, header, tile, stride, data_size / stride, ifd->samples_per_pixel,
                       TiffBytesPerSample(ifd->bits_per_sample[0]));
    part.width = (u32)clipped_width;
    for (u64 r = 0; r < clipped_height; r++) {
      // The tile's corner plus r gives the output row: row 5 of tile row 1 with length 32 is image
      // row 37, and tile column 3 starts 384 bytes in. Tiles do not overlap, so lanes working on
      // different tiles write different pixels.
      u8 *to = rgba + (tile_row * tl + r) * out_row_bytes + tile_column * tw * 4;
      TIFF_ConvertRows(&part, header, data + r * stride, to, 0, 1);
    }
  }
  // The missing tiles are the tail of the grid, since chunks are numbered from the top left. They
  // are converted from zero samples to get the colour that zero stands for.
  if (ok && rest && TiffTileCount(ifd) < per_plane) {
    u8 *cleared = PushArray(scratch.arena, u8, row_bytes);
    for (u64 i = TiffTileCount(ifd); i < per_plane; i++) {
      u64 tile_row = i / across, tile_column = i % across;
      u64 clipped_height = tile_row + 1 == down ? ifd->height - tl * tile_row : tl;
      part.width = (u32)(tile_column + 1 == across ? ifd->width - tw * tile_column : tw);
      for (u64 r = 0; r < clipped_height; r++) {
        TIFF_ConvertRows(&part, header, cleared, rgba + (tile_row * tl + r) * out_row_bytes + tile_column * tw * 4, 0, 1);
      }
    }
  }
  ScratchEnd(scratch);
  return ok;
}

}  // namespace

////////////////////////////////
// Raw buffers

b32 TIFF_AllocRawBuffers(Arena *arena, const TiffIfd *ifd, TiffRawBuffers *out) {
  // On failure some fields of `out` may already be filled, so its planes may be used only after a
  // return of 1.
  MemoryZeroStruct(out);
  u64 width = ifd->width, height = ifd->height;
  if (TiffSubsampled(ifd) && ifd->planar_configuration != 2) {
    // Data units are spread into a luma plane and two chroma planes of 8-bit samples.
    u32 h = TiffSubH(ifd), v = TiffSubV(ifd);
    // TIFF_SpreadYCbCrUnits copies whole bytes and places exactly two chroma samples per unit, so
    // other depths or sample counts cannot be taken here.
    if (ifd->samples_per_pixel != 3 || h > 4 || v > 4 || ifd->bits_per_sample[0] != 8 || ifd->bits_per_sample[1] != 8 ||
        ifd->bits_per_sample[2] != 8) {
      return 0;
    }
    out->ycbcr_units = 1;
    out->plane_count = 3;
    out->row_bytes[0] = width;
    out->rows[0] = (u32)height;
    for (u32 s = 1; s < 3; s++) {
      // Chroma planes are rounded up so that a partial unit at the edge has a cell: 101 columns
      // with a factor of 2 need 51.
      out->row_bytes[s] = TiffCeil(width, h);
      out->rows[s] = (u32)TiffCeil(height, v);
    }
  } else if (ifd->planar_configuration == 2) {
    out->plane_count = Min((u32)ifd->samples_per_pixel, 4u);
    for (u32 s = 0; s < out->plane_count; s++) {
      u64 plane_width = (ifd->photometric == 6 && (s == 1 || s == 2)) ? TiffCeil(width, TiffSubH(ifd)) : width;
      // Each plane's rows are padded to a whole byte on their own. A plane of 101 samples at 12
      // bits takes 1212 bits, so 152 bytes.
      out->row_bytes[s] = ((u64)ifd->bits_per_sample[s] * plane_width + 7) / 8;
      out->rows[s] = (u32)height;
    }
  } else {
    out->plane_count = 1;
    out->row_bytes[0] = TIFF_RowBytes(ifd);
    out->rows[0] = (u32)height;
  }
  // All the planes are measured before the first is pushed, so an image refused for its size takes
  // nothing from the arena.
  for (u32 s = 0; s < out->plane_count; s++) {
    u64 size = 0;
    if (MulU64Overflow(out->row_bytes[s], out->rows[s], &size) || !TiffRawSizeOk(size)) return 0;
  }
  // Interleaved strips are cleared after decoding, only where no strip wrote
  // (TiffClearUncovered); every other layout is cleared here.
  b32 clear_now = ifd->planar_configuration == 2 || out->ycbcr_units || ifd->tiled;
  for (u32 s = 0; s < out->plane_count; s++) {
    out->planes[s] = (u8 *)ArenaPush(arena, out->row_bytes[s] * out->rows[s], 8, clear_now);
    if (!out->planes[s]) return 0;
  }
  return 1;
}

// Takes decompressed units in row order and splits them into the luma and chroma planes. `x0` and
// `y0` are the chunk's corner in the image; `rows` is how many image rows it may write. What lies
// beyond the image is dropped, and what a short source does not reach stays as it was.
void TIFF_SpreadYCbCrUnits(const TiffIfd *ifd, const u8 *source, u64 source_size, TiffRawBuffers *buffers, u32 x0,
                           u32 y0, u32 units_across, u32 rows) {
  u32 h = TiffSubH(ifd), v = TiffSubV(ifd);
  // A unit holds h * v luma bytes followed by one byte for each chroma plane, so a 2x2 unit is 6
  // bytes and covers four pixels.
  u64 unit_bytes = (u64)h * v + 2;
  u64 unit_rows = TiffCeil(rows, v);
  for (u64 ur = 0; ur < unit_rows; ur++) {
    for (u64 ux = 0; ux < units_across; ux++) {
      u64 at = (ur * units_across + ux) * unit_bytes;
      // Units are stored in order, so once one does not fit no later one can, and the loop returns
      // instead of skipping.
      if (at + unit_bytes > source_size) return;
      const u8 *unit = source + at;
      for (u32 j = 0; j < v; j++) {
        u64 row_in_chunk = ur * v + j, py = (u64)y0 + row_in_chunk;
        // The last unit row may reach below the chunk or the image. Only its luma rows are
        // skipped; the unit's chroma pair is still stored.
        if (row_in_chunk >= rows || py >= ifd->height) continue;
        for (u32 i = 0; i < h; i++) {
          u64 px = (u64)x0 + ux * h + i;
          if (px < ifd->width) buffers->planes[0][py * buffers->row_bytes[0] + px] = unit[j * h + i];
        }
      }
      // The chunk corner is scaled to chroma cells: with x0 32 and a factor of 2, the fourth unit
      // goes to cell 16 + 3 = 19.
      u64 cx = x0 / h + ux, cy = y0 / v + ur;
      if (cx < buffers->row_bytes[1] && cy < buffers->rows[1]) {
        buffers->planes[1][cy * buffers->row_bytes[1] + cx] = unit[(u64)h * v];
        buffers->planes[2][cy * buffers->row_bytes[2] + cx] = unit[(u64)h * v + 1];
      }
    }
  }
}

// Writes `count` packed samples from the start of a source row to sample position `start` of the
// destination, replacing only their own bits. Depths other than 1, 2 and 4 leave the destination
// untouched.
void TIFF_RepackSamples(const u8 *source_row, u8 *destination_row, u64 start, u32 count, u32 bits) {
  if (bits != 1 && bits != 2 && bits != 4) return;
  for (u32 i = 0; i < count; i++) {
    // The reader returns values scaled to 0 to 255, so they are scaled back before packing:
    // division by 85 brings 2-bit samples to 0 to 3, and by 17 brings 4-bit samples to 0 to 15.
    u32 value = TIFF_ReadPackedSample(source_row, i, bits);
    u64 index = start + i;
    u8 *d = destination_row + index * bits / 8;
    if (bits == 1) {
      u8 mask = (u8)(0x80u >> (index & 7));
      *d = value ? (u8)(*d | mask) : (u8)(*d & ~mask);
    } else if (bits == 2) {
      // The first sample sits in the top bits. Sample 5 at 2 bits is in byte 1, and 6 - 2 * 1
      // gives a shift of 4.
      u32 shift = 6 - 2 * (u32)(index & 3);
      *d = (u8)((*d & ~(3u << shift)) | ((value / 85) << shift));
    } else {
      u32 shift = (index & 1) ? 0 : 4;
      *d = (u8)((*d & ~(15u << shift)) | ((value / 17) << shift));
    }
  }
}

////////////////////////////////
// Strips and tiles

b32 TIFF_DecodeStrips(Arena *arena, Str8 bytes, const TiffHeaderInfo *header, const TiffIfd *ifd,
                      TiffRawBuffers *buffers) {
  u64 row_bytes = buffers->row_bytes[0];
  u32 bytes_per_sample = TiffBytesPerSample(ifd->bits_per_sample[0]);
  u32 strips = TIFF_StripCount(ifd);
  u32 y = 0;
  for (u32 i = 0;; i++) {
    // Running out of chunks before the last row is not an error: the picture keeps what was
    // decoded.
    if (y >= ifd->height || i >= ifd->chunk_count) {
      // Rows no strip covers show as cleared samples, never as earlier memory.
      if (!buffers->ycbcr_units && y < ifd->height) {
        memset(buffers->planes[0] + (u64)y * row_bytes, 0, (u64)(ifd->height - y) * row_bytes);
      }
      return 1;
    }
    u32 rows = ifd->rows_per_strip;
    // Cutting the count to the rows left keeps the write inside the buffer when the last strip
    // claims its full height.
    if (i + 1 == strips || rows == 0 || rows > ifd->height - y) rows = ifd->height - y;
    u64 expected = TIFF_ChunkByteSize(ifd, i);
    if (!TiffChunkInBuffer(bytes, ifd, i) || expected == 0 || expected > TIFF_MAX_CHUNK_BYTES) return 0;
    const u8 *source = bytes.str + ifd->chunk_offsets[i];
    u64 source_length = ifd->chunk_byte_counts[i];
    if (buffers->ycbcr_units) {
      TempArena scratch = ScratchBegin(&arena, 1);
      // Data units are not image rows, so they are unpacked into a cleared temporary buffer and
      // then spread. No predictor is undone for them.
      u8 *temp = (u8 *)ArenaPush(scratch.arena, expected, 8, 1);
      b32 ok = temp && TIFF_DecompressChunk(ifd, source, source_length, temp, expected, rows);
      if (ok) TIFF_SpreadYCbCrUnits(ifd, temp, expected, buffers, 0, y, (u32)TiffCeil(ifd->width, TiffSubH(ifd)), rows);
      ScratchEnd(scratch);
      if (!ok) return 0;
    } else {
      // The strip is decompressed straight into its place in the raw buffer, so its size must
      // equal the rows reserved for it; a larger one would run into the following rows.
      if (expected != (u64)rows * row_bytes) return 0;
      u8 *destination = buffers->planes[0] + (u64)y * row_bytes;
      if (!TIFF_DecompressChunk(ifd, source, source_length, destination, expected, rows)) return 0;
      TIFF_UndoPredictor(ifd, header, destination, row_bytes, rows, ifd->samples_per_pixel, bytes_per_sample);
    }
    y += rows;
  }
}

b32 TIFF_DecodePlanarStrips(Arena *, Str8 bytes, const TiffHeaderInfo *header, const TiffIfd *ifd,
                            TiffRawBuffers *buffers) {
  u32 per_plane = TIFF_StripCount(ifd);
  // A count of 0 would make the division below fault.
  if (per_plane == 0) return 0;
  u32 rows_per_strip = ifd->rows_per_strip ? ifd->rows_per_strip : ifd->height;
  for (u32 i = 0; i < ifd->chunk_count; i++) {
    // Chunks are stored plane after plane. With 3 strips per plane, chunk 7 is plane 2, strip 1.
    u32 s = i / per_plane, k = i % per_plane;
    // Planes past the fourth are not shown and are not read.
    if (s >= buffers->plane_count) continue;
    u64 start = (u64)k * rows_per_strip;
    if (start >= ifd->height) continue;
    u64 rows = (k + 1 == per_plane || ifd->rows_per_strip == 0) ? ifd->height - start : rows_per_strip;
    rows = Min(rows, (u64)ifd->height - start);
    u64 plane_row_bytes = buffers->row_bytes[s];
    u64 expected = rows * plane_row_bytes;
    if (!TiffChunkInBuffer(bytes, ifd, i) || expected == 0 || expected > TIFF_MAX_CHUNK_BYTES) return 0;
    u8 *destination = buffers->planes[s] + start * plane_row_bytes;
    if (!TIFF_DecompressChunk(ifd, bytes.str + ifd->chunk_offsets[i], ifd->chunk_byte_counts[i], destination, expected,
                              (u32)rows)) {
      return 0;
    }
    // A plane holds a single component, so neighbouring samples are one apart and the predictor
    // gets 1 instead of the pixel's sample count.
    TIFF_UndoPredictor(ifd, header, destination, plane_row_bytes, rows, 1, TiffBytesPerSample(ifd->bits_per_sample[s]));
  }
  return 1;
}

// Decodes each tile into scratch memory and copies its visible part into the raw planes. A chunk
// outside the shown planes or the grid is skipped; a bad tile fails the whole image. Tiles the
// file lacks keep the cleared contents given by TIFF_AllocRawBuffers.
b32 TIFF_DecodeTiles(Arena *arena, Str8 bytes, const TiffHeaderInfo *header, const TiffIfd *ifd,
                     TiffRawBuffers *buffers) {
  u64 tw = ifd->tile_width, tl = ifd->tile_length;
  if (tw == 0 || tl == 0) return 0;
  u64 across = TiffCeil(ifd->width, tw), down = TiffCeil(ifd->height, tl), per_plane = across * down;
  b32 planar = ifd->planar_configuration == 2;
  // Fax codes run over the tile's own width.
  TiffIfd tile_ifd = *ifd;
  tile_ifd.width = (u32)tw;
  for (u32 i = 0; i < ifd->chunk_count; i++) {
    u32 s = 0;
    u64 k = i;
    if (planar) {
      // Planar files store the full tile grid of one plane before the next. With 8 tiles per
      // plane, chunk 10 is tile 2 of plane 1.
      s = (u32)(i / per_plane);
      if (s >= buffers->plane_count) continue;
      k = i % per_plane;
    } else if (k >= per_plane) {
      continue;
    }
    u64 tile_row = k / across, tile_column = k % across;
    u64 clipped_height = tile_row + 1 == down ? ifd->height - tl * tile_row : tl;
    u64 clipped_width = tile_column + 1 == across ? ifd->width - tw * tile_column : tw;
    u64 bits = planar ? ifd->bits_per_sample[s] : TiffPixelBitsOf(ifd);
    u64 full_row_bytes = 0, clipped_row_bytes = (clipped_width * bits + 7) / 8, full_size = 0;
    if (MulU64Overflow(tw, bits, &full_row_bytes)) return 0;
    full_row_bytes = (full_row_bytes + 7) / 8;
    if (MulU64Overflow(full_row_bytes, tl, &full_size) || full_size == 0 || full_size > TIFF_MAX_CHUNK_BYTES) return 0;
    if (!TiffChunkInBuffer(bytes, ifd, i)) return 0;
    const u8 *source = bytes.str + ifd->chunk_offsets[i];
    u64 source_length = ifd->chunk_byte_counts[i];

    TempArena scratch = ScratchBegin(&arena, 1);
    b32 ok = 1;
    if (buffers->ycbcr_units) {
      u64 expected = TIFF_ChunkByteSize(ifd, i);
      u8 *temp = expected && expected <= TIFF_MAX_CHUNK_BYTES ? (u8 *)ArenaPush(scratch.arena, expected, 8, 1) : 0;
      // The codec is given the full tile length because edge tiles are stored padded; only the
      // clipped height is then spread into the planes.
      ok = temp && TIFF_DecompressChunk(&tile_ifd, source, source_length, temp, expected, (u32)tl);
      if (ok) {
        TIFF_SpreadYCbCrUnits(ifd, temp, expected, buffers, (u32)(tile_column * tw), (u32)(tile_row * tl),
                              (u32)TiffCeil(tw, TiffSubH(ifd)), (u32)clipped_height);
      }
      // The scratch memory belongs to one tile, so it has to be released before both the return
      // and the continue.
      ScratchEnd(scratch);
      if (!ok) return 0;
      continue;
    }
    u8 *data = 0;
    u64 stride = full_row_bytes, data_size = full_size;
    if (ifd->compression != 1) {
      data = (u8 *)ArenaPush(scratch.arena, full_size, 8, 1);
      ok = data && TIFF_DecompressChunk(&tile_ifd, source, source_length, data, full_size, (u32)tl);
    } else {
      // Writers store edge tiles padded to the full tile; a tile shorter than that holds only
      // its clipped rows.
      if (source_length < full_size) stride = clipped_row_bytes;
      // Only whole rows that are present in the file are read.
      data_size = Min(source_length, stride == full_row_bytes ? full_size : clipped_height * clipped_row_bytes);
      ok = (clipped_height - 1) * stride + clipped_row_bytes <= data_size;
      if (ok) {
        // The copy is needed because undoing the predictor changes the bytes in place, and the
        // file's own bytes must not be altered.
        data = (u8 *)ArenaPush(scratch.arena, data_size, 8, 0);
        ok = data != 0;
        if (ok) memcpy(data, source, data_size);
      }
    }
    if (ok && stride) {
      TIFF_UndoPredictor(ifd, header, data, stride, data_size / stride, planar ? 1 : ifd->samples_per_pixel,
                         TiffBytesPerSample(ifd->bits_per_sample[s]));
      u8 *plane = buffers->planes[s];
      u64 plane_row_bytes = buffers->row_bytes[s];
      for (u64 r = 0; r < clipped_height; r++) {
        const u8 *from = data + r * stride;
        u8 *to = plane + (tile_row * tl + r) * plane_row_bytes;
        u64 first_sample = tile_column * tw;
        // Whole-byte pixels are copied directly. Smaller single samples are repacked one by one,
        // and other widths go bit by bit: the second tile of 16 columns at 12 bits starts at bit
        // 192.
        if (bits % 8 == 0) {
          memcpy(to + first_sample * (bits / 8), from, clipped_row_bytes);
        } else if (bits < 8 && (planar || ifd->samples_per_pixel == 1)) {
          TIFF_RepackSamples(from, to, first_sample, (u32)clipped_width, (u32)bits);
        } else {
          TiffCopyBits(from, 0, to, first_sample * bits, clipped_width * bits);
        }
      }
    }
    ScratchEnd(scratch);
    if (!ok) return 0;
  }
  return 1;
}

////////////////////////////////
// Directories

void TIFF_DecodeIFD(RasterImage *out, Arena *arena, Str8 bytes, const TiffHeaderInfo *header, const TiffIfd *ifd,
                    u32 format_id) {
  TiffZeroImage(out);
  b32 lane0 = LaneIdx() == 0;
  // Read before lane 0 switches to a group of one, because inside that switch the count no longer
  // tells how many failure slots are needed.
  u64 lanes = LaneCount();
  // Interleaved strips and whole-byte tiles: every lane decodes and converts its share of the
  // chunks. Other layouts: lane 0 decodes the chunks as a group of one into raw buffers and the
  // group shares their conversion.
  struct Shared {
    TiffRawBuffers buffers;
    u8 *rgba;
    u32 done;  // 1: out is final on lane 0; 2: convert the buffers; 3: decode chunks on every lane
    // Arena position before the output is pushed but after this struct, so going back to it on
    // failure keeps the struct itself readable.
    u64 mark;
    u32 *failed;  // per lane, with done 3
  };
  Shared *shared = 0;
  if (lane0) {
    u64 private_slot = 0;
    // The other lanes are waiting at the broadcast below. Running as a group of one keeps the code
    // called here from waiting for lanes that will not join it.
    LaneCtx saved = LaneCtxBeginSingle(&private_slot);
    shared = PushStruct(arena, Shared);
    b32 handled = 0;
    // The special formats are tried first because their chunks hold complete coded images, which
    // the strip and tile paths do not read.
    TiffDecodeSpecial(out, arena, bytes, ifd, format_id, &handled);
    if (handled) {
      shared->done = 1;
    } else if (TIFF_CompressionSupported(ifd) && TIFF_PhotometricSupported(ifd) && TiffConvertsAsDecoded(ifd)) {
      shared->mark = ArenaPos(arena);
      if (Raster_DimensionsOk(ifd->width, ifd->height, 4)) {
        shared->rgba = (u8 *)ArenaPush(arena, (u64)ifd->width * ifd->height * 4, 8, 0);
        shared->failed = PushArray(arena, u32, lanes);
      }
      // Refused dimensions end with state 1, which leaves `out` zeroed; the caller sees failure
      // only through the image being invalid.
      shared->done = shared->rgba ? 3 : 1;
    } else if (TIFF_CompressionSupported(ifd) && TIFF_PhotometricSupported(ifd) &&
               TIFF_AllocRawBuffers(arena, ifd, &shared->buffers)) {
      b32 ok = 0;
      if (ifd->tiled) {
        ok = TIFF_DecodeTiles(arena, bytes, header, ifd, &shared->buffers);
      } else if (ifd->planar_configuration == 2) {
        ok = TIFF_DecodePlanarStrips(arena, bytes, header, ifd, &shared->buffers);
      } else {
        ok = TIFF_DecodeStrips(arena, bytes, header, ifd, &shared->buffers);
      }
      // Every pixel is converted below, so the output is not cleared first.
      if (ok && Raster_DimensionsOk(ifd->width, ifd->height, 4)) {
        shared->rgba = (u8 *)ArenaPush(arena, (u64)ifd->width * ifd->height * 4, 8, 0);
      }
      // A failed chunk decode or refused dimensions leave `rgba` null, so the group skips the
      // conversion.
      shared->done = shared->rgba ? 2 : 1;
    } else {
      shared->done = 1;
    }
    LaneCtxRestore(saved);
  }
  // Lane 0's pointer reaches the other lanes here, after the struct is filled. All the lanes must
  // get this far, so lane 0 has no early return above.
  if (LaneCount() > 1) shared = (Shared *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)shared);
  if (shared->done == 3) {
    // Each chunk is converted while it is in cache; lane 0 also converts what no chunk covers.
    Rng1U64 range = LaneRange(ifd->tiled ? TiffTileCount(ifd) : ifd->chunk_count);
    // Each lane's share runs as a group of one (the predictor splits rows over a group).
    u64 private_slot = 0;
    LaneCtx saved = LaneCtxBeginSingle(&private_slot);
    b32 ok = ifd->tiled ? TiffDecodeTilesToRgba(arena, bytes, header, ifd, shared->rgba, range, lane0)
                        : TiffDecodeStripsToRgba(arena, bytes, header, ifd, shared->rgba, range, lane0);
    LaneCtxRestore(saved);
    // Each lane writes only its own slot, so no lock is needed.
    shared->failed[LaneIdx()] = !ok;
    // Lane 0 may read the flags and hand out or release the pixels only when the others have
    // stopped writing.
    if (LaneCount() > 1) LaneSync();
    if (!lane0) return;
    b32 all_ok = 1;
    // One failed lane fails the image, just as one bad chunk does in a single-lane decode.
    for (u64 lane = 0; lane < LaneCount(); lane++) all_ok = all_ok && !shared->failed[lane];
    if (all_ok) {
      TiffFillImage(out, shared->rgba, ifd->width, ifd->height, TiffSourceChannels(ifd), format_id);
    } else {
      ArenaPopTo(arena, shared->mark);
    }
    return;
  }
  if (shared->done != 2) return;
  Rng1U64 rows = LaneRange(ifd->height);
  TiffConvertRange(ifd, header, &shared->buffers, shared->rgba, (u32)rows.min, (u32)rows.max);
  // The image is filled in only after the whole group has converted its rows; otherwise lane 0
  // could return pixels still being written.
  if (LaneCount() > 1) LaneSync();
  if (lane0) TiffFillImage(out, shared->rgba, ifd->width, ifd->height, TiffSourceChannels(ifd), format_id);
}

namespace {

// Sets `handled` when the directory belongs to one of these formats, even if its decode then
// fails. The general path is not tried in that case, and the failure shows as an invalid image.
void TiffDecodeSpecial(RasterImage *out, Arena *arena, Str8 bytes, const TiffIfd *ifd, u32 format_id, b32 *handled) {
  *handled = 1;
  if (ifd->compression == 50001) {
    if (ifd->chunk_count && ifd->chunk_offsets[0] < bytes.size && ifd->chunk_byte_counts[0]) {
      u64 at = ifd->chunk_offsets[0];
      // A byte count that passes the end of the file is cut to what is there, so the decoder gets
      // the part that exists. Only the first chunk is decoded.
      u64 length = Min(ifd->chunk_byte_counts[0], bytes.size - at);
      WebP_Decode(out, arena, Str8Make(bytes.str + at, length));
      // The inner decoder sets its own format, so the container's format is written over it once
      // the image is valid.
      if (Raster_ImageIsValid(out)) out->format = format_id;
    }
    return;
  }
  if (TiffIsSgiLog(ifd)) {
    TIFF_DecodeSGILog(out, arena, bytes, ifd, format_id);
    return;
  }
  if (TIFF_ChunkIsJpeg(bytes, ifd)) {
    if (ifd->tiled) {
      TIFF_DecodeJpegTiles(out, arena, bytes, ifd, format_id);
    } else if (ifd->chunk_count == 1) {
      // With a single chunk the embedded JPEG is the whole picture and is decoded directly into
      // `out`.
      TIFF_DecodeJpegChunk(out, arena, bytes, ifd, ifd->chunk_offsets[0], ifd->chunk_byte_counts[0], 0, 0);
      if (Raster_ImageIsValid(out)) out->format = format_id;
    } else {
      TIFF_DecodeJpegStrips(out, arena, bytes, ifd, format_id);
    }
    return;
  }
  *handled = 0;
}

}  // namespace

// Tries one directory in two ways: a full parse with the general decoder, then the simpler page
// record. The second covers camera-raw pages whose directory the first refuses or cannot decode.
// `out` stays invalid when both fail.
void TIFF_DecodeBestImage(RasterImage *out, Arena *arena, Str8 bytes, const TiffHeaderInfo *header, u64 offset,
                          u32 format_id) {
  TiffZeroImage(out);
  TiffIfd ifd;
  if (TIFF_ParseIFD(arena, bytes, header, offset, &ifd) && TIFF_IsDecodable(bytes, &ifd)) {
    TIFF_DecodeIFD(out, arena, bytes, header, &ifd, format_id);
  }
  if (Raster_ImageIsValid(out)) return;
  TiffZeroImage(out);
  TiffPageInfo page;
  if (!TIFF_ParsePage(bytes, header, offset, &page) || page.strip_count == 0) return;
  b32 jpeg_start = Bytes_MatchLit(bytes, page.strip_offsets[0], "\xFF\xD8\xFF");
  // Without dimensions only a JPEG can be shown, because it carries its own size.
  if (page.width == 0 || page.height == 0) {
    if (!jpeg_start) return;
  } else {
    b32 in_buffer = Bytes_Has(bytes, page.strip_offsets[0], page.strip_byte_counts[0]);
    b32 jpeg = in_buffer && (jpeg_start || page.compression == 6 || page.compression == 7 || page.compression == 34892);
    // Other data must match an 8-bit uncompressed picture exactly in size, so that compressed or
    // sensor data is not shown as pixels.
    if (!jpeg && !TIFF_PageIsUncompressed8(bytes, &page)) return;
  }
  TIFF_DecodePage(out, arena, bytes, &page, format_id);
}

////////////////////////////////
// Pages

b32 TIFF_PageIsUncompressed8(Str8 bytes, const TiffPageInfo *page) {
  if (page->width == 0 || page->height == 0 || page->strip_count == 0 || page->bits_per_sample != 8) return 0;
  u64 channels = 0;
  if (page->photometric == 2) {
    channels = page->samples_per_pixel;
    if (channels < 3) return 0;
  } else if (page->photometric == 0 || page->photometric == 1) {
    // Grey pages are measured as one byte per pixel whatever sample count they state; a page with
    // more samples then fails the size test.
    channels = 1;
  } else {
    return 0;
  }
  u64 sum = 0, want = 0;
  for (u32 i = 0; i < page->strip_count; i++) {
    if (AddU64Overflow(sum, page->strip_byte_counts[i], &sum)) return 0;
  }
  // The strips must add up to exactly the pixel bytes. A page of 100 by 50 with 3 channels needs
  // 15000; one byte more or less refuses it.
  if (MulU64Overflow((u64)page->width * page->height, channels, &want) || sum != want) return 0;
  // This tests the sum as one run from the first strip. Strips may lie elsewhere, so
  // TIFF_DecodePlainPage tests each one again before reading it.
  if (!Bytes_Has(bytes, page->strip_offsets[0], sum)) return 0;
  return !Bytes_MatchLit(bytes, page->strip_offsets[0], "\xFF\xD8\xFF");
}

void TIFF_DecodePage(RasterImage *out, Arena *arena, Str8 bytes, const TiffPageInfo *page, u32 format_id) {
  TiffZeroImage(out);
  if (page->strip_count == 0) return;
  u64 at = page->strip_offsets[0];
  // Either the start marker or the compression value is enough to choose JPEG; the decoder itself
  // decides whether the data is valid.
  b32 jpeg = Bytes_MatchLit(bytes, at, "\xFF\xD8\xFF") || page->compression == 6 || page->compression == 7 ||
             page->compression == 34892;
  if (jpeg) {
    if (at >= bytes.size || page->strip_byte_counts[0] == 0) return;
    u64 length = Min(page->strip_byte_counts[0], bytes.size - at);
    JPEG_Decode(out, arena, Str8Make(bytes.str + at, length));
  } else {
    TIFF_DecodePlainPage(out, arena, bytes, page, format_id);
  }
  if (Raster_ImageIsValid(out)) {
    out->format = format_id;
  } else {
    // A failed decode may have filled some fields, so the caller gets a zeroed image.
    TiffZeroImage(out);
  }
}

void TIFF_DecodePlainPage(RasterImage *out, Arena *arena, Str8 bytes, const TiffPageInfo *page, u32 format_id) {
  TiffZeroImage(out);
  if (!TIFF_PageIsUncompressed8(bytes, page)) return;
  u32 channels = page->photometric == 2 ? page->samples_per_pixel : 1;
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, page->width, page->height, 4, &size);
  if (!pixels) return;
  u32 rows_per_strip = page->rows_per_strip ? page->rows_per_strip : page->height;
  u64 row_bytes = (u64)page->width * channels;
  u32 y = 0;
  for (u32 i = 0; i < page->strip_count && y < page->height; i++) {
    u32 rows = Min(rows_per_strip, page->height - y);
    // A strip outside the file returns with `out` still zeroed. The pixels already pushed stay in
    // the arena, which belongs to the caller.
    if (!Bytes_Has(bytes, page->strip_offsets[i], rows * row_bytes)) return;
    const u8 *strip = bytes.str + page->strip_offsets[i];
    for (u32 r = 0; r < rows; r++) {
      const u8 *from = strip + r * row_bytes;
      u8 *to = pixels + (u64)(y + r) * page->width * 4;
      for (u32 x = 0; x < page->width; x++) {
        const u8 *p = from + (u64)x * channels;
        to[4 * x] = p[0];
        // Grey repeats its one sample in all three colours. In colour pages samples after the
        // third are skipped, and alpha is opaque.
        to[4 * x + 1] = channels >= 3 ? p[1] : p[0];
        to[4 * x + 2] = channels >= 3 ? p[2] : p[0];
        to[4 * x + 3] = 255;
      }
    }
    y += rows;
  }
  TiffFillImage(out, pixels, page->width, page->height, channels, format_id);
}

////////////////////////////////
// The file

ImageMetadata *TIFF_ReadExif(Arena *arena, Str8 bytes) {
  if (!arena || bytes.size < 8) return 0;
  TiffHeaderInfo header;
  // The header may stand after other data, so it is searched for near the start of the file.
  // BigTIFF headers give no metadata here.
  if (!TIFF_FindHeader(bytes, 8192, &header) || header.big || header.base >= bytes.size) return 0;
  // TIFF offsets count from the header, so the slice has to start at it for them to resolve.
  return EXIF_ParseTiff(arena, Str8Make(bytes.str + header.base, bytes.size - header.base));
}

// Takes the first directory that decodes, in chain order, and looks outside the chain only when
// none does. A decode that fails does not stop the search.
void TIFF_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  TiffZeroImage(out);
  TiffHeaderInfo header;
  if (!arena || bytes.size < 8 || !TIFF_HasSignature(bytes) || !TIFF_ReadHeaderAt(bytes, 0, &header)) return;
  u64 chain[TIFF_MAX_WALK];
  b32 cycle = 0;
  u32 chain_count = TIFF_WalkChain(bytes, &header, chain, TIFF_MAX_WALK, &cycle);
  // A chain that loops back on itself refuses the file, even if an earlier directory could be
  // decoded.
  if (cycle) return;
  b32 found = 0;
  for (u32 i = 0; i < chain_count && !found; i++) {
    TIFF_DecodeBestImage(out, arena, bytes, &header, chain[i], RasterFormat_Tiff);
    found = Raster_ImageIsValid(out);
  }
  if (!found) {
    u64 offsets[TIFF_MAX_WALK], visited[TIFF_MAX_WALK];
    u32 count = 0, visited_count = 0;
    TIFF_WalkIFDs(bytes, &header, header.first_ifd, offsets, &count, TIFF_MAX_WALK, visited, &visited_count);
    for (u32 i = 0; i < count && !found; i++) {
      b32 in_chain = 0;
      // The wider walk also returns directories of the main chain. Those have already failed and
      // are skipped to avoid decoding them twice.
      for (u32 c = 0; c < chain_count; c++) in_chain |= chain[c] == offsets[i];
      if (in_chain) continue;
      TIFF_DecodeBestImage(out, arena, bytes, &header, offsets[i], RasterFormat_Tiff);
      found = Raster_ImageIsValid(out);
    }
  }
  if (!found) {
    TiffZeroImage(out);
    return;
  }
  // Metadata that an embedded image brought along is kept; the file's own tags are read only when
  // there is none.
  if (!out->metadata) out->metadata = TIFF_ReadExif(arena, bytes);
}

////////////////////////////////
// Stepwise decode

u64 TIFF_ProgressiveStateSize(void) { return sizeof(TiffProgressiveState); }

// Uses the search order of TIFF_Decode but only parses and checks each directory without decoding.
// The one it opens can therefore still fail later.
b32 TIFF_OpenProgressive(Arena *arena, Str8 bytes, TiffHeaderInfo *out_header, TiffIfd *out_ifd) {
  if (bytes.size < 8 || !TIFF_HasSignature(bytes) || !TIFF_ReadHeaderAt(bytes, 0, out_header)) return 0;
  u64 chain[TIFF_MAX_WALK];
  b32 cycle = 0;
  u32 chain_count = TIFF_WalkChain(bytes, out_header, chain, TIFF_MAX_WALK, &cycle);
  if (cycle) return 0;
  for (u32 i = 0; i < chain_count; i++) {
    if (TIFF_ParseIFD(arena, bytes, out_header, chain[i], out_ifd) && TIFF_IsDecodable(bytes, out_ifd)) return 1;
  }
  u64 offsets[TIFF_MAX_WALK], visited[TIFF_MAX_WALK];
  u32 count = 0, visited_count = 0;
  TIFF_WalkIFDs(bytes, out_header, out_header->first_ifd, offsets, &count, TIFF_MAX_WALK, visited, &visited_count);
  for (u32 i = 0; i < count; i++) {
    b32 in_chain = 0;
    for (u32 c = 0; c < chain_count; c++) in_chain |= chain[c] == offsets[i];
    if (in_chain) continue;
    if (TIFF_ParseIFD(arena, bytes, out_header, offsets[i], out_ifd) && TIFF_IsDecodable(bytes, out_ifd)) return 1;
  }
  return 0;
}

b32 TIFF_DecodeNextStrip(TiffProgressiveState *state, Arena *, Str8 bytes, RasterImageView *view) {
  const TiffIfd *ifd = &state->directory;
  // Having nothing left returns 0, the same as an error. TiffStep checks for the end after each
  // strip, so it does not mistake a finished image for a failed one.
  if (state->next_strip >= ifd->chunk_count || state->rows_done >= ifd->height) return 0;
  u32 i = state->next_strip;
  u32 rows = ifd->rows_per_strip;
  if (i + 1 == TIFF_StripCount(ifd) || rows == 0 || rows > ifd->height - state->rows_done) {
    rows = ifd->height - state->rows_done;
  }
  u64 row_bytes = TIFF_RowBytes(ifd);
  u64 expected = TIFF_ChunkByteSize(ifd, i);
  if (!TiffChunkInBuffer(bytes, ifd, i) || expected == 0 || expected > TIFF_MAX_CHUNK_BYTES ||
      expected != (u64)rows * row_bytes) {
    return 0;
  }
  u8 *destination = state->raw + (u64)state->rows_done * row_bytes;
  if (!TIFF_DecompressChunk(ifd, bytes.str + ifd->chunk_offsets[i], ifd->chunk_byte_counts[i], destination, expected,
                            rows)) {
    return 0;
  }
  TIFF_UndoPredictor(ifd, &state->header, destination, row_bytes, rows, ifd->samples_per_pixel,
                     TiffBytesPerSample(ifd->bits_per_sample[0]));
  // The raw buffer holds the whole image here, so the rows are given by their place in the image,
  // not from 0 as in the scratch-buffer path.
  TIFF_ConvertRows(ifd, &state->header, state->raw, view->pixels, state->rows_done, state->rows_done + rows);
  state->rows_done += rows;
  state->next_strip += 1;
  // The release store comes after the pixels are written. A reader that loads the count with
  // acquire order thus sees finished pixels in all the rows it covers.
  __atomic_store_n(&view->rows_ready, state->rows_done, __ATOMIC_RELEASE);
  Async_ReportProgress();
  return 1;
}

namespace {

// Publishes an end without a picture: size, pixels and row counts are cleared so that a reader
// does not go on using a partial image.
void TiffViewEnded(RasterImageView *view, const RasterImage *image) {
  RasterImageView ended = Raster_ViewComplete(image);
  ended.valid = 0;
  ended.pixels = 0;
  ended.width = ended.height = 0;
  ended.rows_ready = ended.band_height = 0;
  Raster_ViewPublish(view, &ended);
}

b32 TiffStep(TiffProgressiveState *state, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image);

// Gives the rows a reader can expect per step, at most the image height. With 100 rows, a tile
// length of 256 gives 100, and so does a strip height of 0.
u32 TiffBandHeight(const TiffIfd *ifd, u32 height) {
  i64 band = ifd->tiled ? (i64)ifd->tile_length : (i64)Min(ifd->rows_per_strip ? ifd->rows_per_strip : height, height);
  return band > 0 ? (u32)Min((u64)band, (u64)height) : height;
}

}  // namespace

b32 TIFF_ProgressiveStep(void *state_pointer, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image,
                         u32 *cancel_word) {
  TiffProgressiveState *state = (TiffProgressiveState *)state_pointer;
  if (!state || !view || !image) return 1;
  if (cancel_word) {
    u32 expected = 0;
    // Exchanging 0 for 0 changes nothing and serves as an atomic test. A nonzero word ends this
    // call at once, without touching the view or the image and without marking the state as ended.
    if (!__atomic_compare_exchange_n(cancel_word, &expected, 0, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return 1;
  }
  // Once ended, further calls return 1 without decoding or publishing again.
  if (state->ended) return 1;
  b32 ended = TiffStep(state, arena, bytes, view, image);
  state->ended = ended;
  return ended;
}

namespace {

b32 TiffStep(TiffProgressiveState *state, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image) {
  // The caller must hand over a state whose `started` is 0 on the first call. The rest is cleared
  // here, and `started` is set afterwards because the clearing would erase it.
  if (!state->started) {
    MemoryZeroStruct(state);
    state->started = 1;
    if (!arena || !TIFF_OpenProgressive(arena, bytes, &state->header, &state->directory)) {
      TiffZeroImage(image);
      TiffViewEnded(view, image);
      return 1;
    }
    const TiffIfd *ifd = &state->directory;
    // Strip mode needs rows that are complete after each chunk, so tiled, planar, subsampled and
    // specially coded images are left to the whole-image mode.
    b32 strips = !ifd->tiled && ifd->planar_configuration != 2 && ifd->chunk_count > 0 &&
                 !TIFF_ChunkIsJpeg(bytes, ifd) && ifd->compression != 50001 && !TiffIsSgiLog(ifd) &&
                 TIFF_CompressionSupported(ifd) && TIFF_PhotometricSupported(ifd) && !TiffSubsampled(ifd) &&
                 Raster_DimensionsOk(ifd->width, ifd->height, 4);
    u64 raw_size = 0;
    if (strips && (MulU64Overflow(TIFF_RowBytes(ifd), ifd->height, &raw_size) || !TiffRawSizeOk(raw_size))) strips = 0;
    if (strips) {
      u8 *pixels = Raster_AllocPixels(arena, ifd->width, ifd->height, 4, 0);
      // The raw buffer is kept for the whole decode, since each step writes its strip at its final
      // place and converts it from there.
      u8 *raw = pixels ? (u8 *)ArenaPush(arena, raw_size, 8, 1) : 0;
      if (pixels && raw) {
        state->raw = raw;
        state->strip_mode = 1;
        RasterImageView next = {};
        next.width = ifd->width;
        next.height = ifd->height;
        next.pixels = pixels;
        next.stage = RasterStage_Bands;
        next.band_height = TiffBandHeight(ifd, ifd->height);
        Raster_ViewPublish(view, &next);
      }
    }
    // Also reached when the strip buffers could not be had, so such a file still gets one attempt
    // through TIFF_Decode.
    if (!state->strip_mode) state->whole_image_mode = 1;
  }

  if (state->strip_mode) {
    const TiffIfd *ifd = &state->directory;
    if (!TIFF_DecodeNextStrip(state, arena, bytes, view)) {
      TiffZeroImage(image);
      TiffViewEnded(view, image);
      return 1;
    }
    // Returning 0 asks for another step. The first call already decodes one strip after setting
    // up, so a single-strip image ends in one call.
    if (state->rows_done < ifd->height && state->next_strip < ifd->chunk_count) return 0;
    // The image takes over the pixels the view already shows; nothing is copied, and both point to
    // the same arena memory.
    TiffFillImage(image, view->pixels, view->width, view->height, TiffSourceChannels(ifd), RasterFormat_Tiff);
    if (arena && !image->metadata) image->metadata = TIFF_ReadExif(arena, bytes);
    RasterImageView done = Raster_ViewSnapshot(view);
    done.rows_ready = done.height;
    done.finished = 1;
    done.valid = Raster_ImageIsValid(image);
    Raster_ViewPublish(view, &done);
    return 1;
  }

  const TiffIfd *ifd = &state->directory;
  // The whole-image mode takes two calls: the first publishes the size and empty pixels so that a
  // reader can lay out the picture, and the second does the full decode.
  if (!state->whole_image_phase) {
    u8 *pixels = Raster_AllocPixels(arena, ifd->width, ifd->height, 4, 0);
    if (!pixels) {
      TiffZeroImage(image);
      TiffViewEnded(view, image);
      return 1;
    }
    RasterImageView next = {};
    next.width = ifd->width;
    next.height = ifd->height;
    next.pixels = pixels;
    next.stage = ifd->tiled ? RasterStage_Tiles : RasterStage_Bands;
    next.band_height = TiffBandHeight(ifd, ifd->height);
    Raster_ViewPublish(view, &next);
    state->whole_image_phase = 1;
    return 0;
  }

  // The decode may settle on another directory than the one opened: the view takes the decoded
  // image's own size and pixels.
  TIFF_Decode(image, arena, bytes);
  RasterImageView current = Raster_ViewSnapshot(view);
  // Equal width and equal byte size imply equal height, so the decoded picture fits the published
  // buffer.
  if (Raster_ImageIsValid(image) && current.pixels && image->size == (u64)current.width * current.height * 4 &&
      image->width == current.width) {
    // Copying into the published pixels keeps the address a reader may already hold. The image is
    // pointed at the same memory, so image and view agree.
    memcpy(current.pixels, image->pixels, image->size);
    image->pixels = current.pixels;
  }
  RasterImageView done = Raster_ViewComplete(image);
  // The completed view is built from the image alone, so the stage and band height are set again
  // from the opened directory. A failed decode is published as it is.
  if (done.valid) {
    done.stage = ifd->tiled ? RasterStage_Tiles : RasterStage_Bands;
    done.band_height = TiffBandHeight(ifd, image->height);
  }
  Raster_ViewPublish(view, &done);
  return 1;
}

}  // namespace
