// TIFF chunk expansion: dispatch by compression, LZW, PackBits, Deflate through zlib, zstd, and
// the horizontal and floating-point predictors. Every decoder writes at most the expected size,
// so a stream that would expand further (a decompression bomb) is cut there.
#include "tw_protocols/raster/tiff_decompress.h"

#include <string.h>
#include <zlib.h>
#include <zstd.h>

#include "tw_base/async.h"
#include "tw_base/thread_ctx.h"
#include "tw_protocols/raster/tiff_fax.h"

namespace {

b32 TiffFaxChunk(const TiffIfd *ifd, const u8 *source, u64 source_length, u8 *destination, u64 expected_size,
                 u32 rows) {
  u64 row_bytes = ((u64)ifd->width + 7) / 8, needed = 0;
  if (row_bytes == 0 || MulU64Overflow(row_bytes, rows, &needed) || expected_size < needed) return 0;
  u32 fill_order = ifd->fill_order ? ifd->fill_order : 1;
  switch (ifd->compression) {
    case 2:
      if (rows == 0) return 0;
      return TIFF_FaxDecode1D(source, source_length, destination, expected_size, ifd->width, rows, 0, 1, fill_order);
    case 3:
      if (rows == 0) return 0;
      if (ifd->t4_options & 1) {
        return TIFF_FaxDecode(source, source_length, destination, expected_size, ifd->width, rows, fill_order, 1, 1);
      }
      // Writers differ on whether one-dimensional rows start with EOL codes; try with, then without.
      if (TIFF_FaxDecode1D(source, source_length, destination, expected_size, ifd->width, rows, 1, 0, fill_order)) {
        return 1;
      }
      return TIFF_FaxDecode1D(source, source_length, destination, expected_size, ifd->width, rows, 0, 0, fill_order);
    default:
      return TIFF_FaxDecode(source, source_length, destination, expected_size, ifd->width, rows, fill_order, 0, 0);
  }
}

struct LzwEntry {
  u16 prefix;
  u16 length;
  u8 last;
  u8 first;
};

// Writes the string of `code` at *io_pos, cut at the end of the destination.
inline void LzwWriteString(const LzwEntry *table, u32 code, u8 *destination, u64 expected_size, u64 *io_pos) {
  u64 length = table[code].length, pos = *io_pos;
  u64 end = pos + length;
  // Entries past the end of the destination are walked over without writing.
  while (end > expected_size) {
    code = table[code].prefix;
    end--;
  }
  for (u64 p = end; p > pos; p--) {
    destination[p - 1] = table[code].last;
    code = table[code].prefix;
  }
  *io_pos = Min(pos + length, expected_size);
}

}  // namespace

b32 TIFF_LzwDecode(const u8 *source, u64 source_length, u8 *destination, u64 expected_size, b32 old_style) {
  LzwEntry table[4096];
  for (u32 i = 0; i < 256; i++) table[i] = LzwEntry{0, 1, (u8)i, (u8)i};
  u32 width = 9, next = 258, prev = 0;
  b32 has_prev = 0;
  u64 bits = 0, in = 0, pos = 0;
  u32 bit_count = 0;
  // The next code, or -1 at the end of the source. New-style codes are read most significant
  // bit first, old-style ones least significant bit first.
  auto read_code = [&](u32 code_width) -> i32 {
    while (bit_count < code_width) {
      if (in >= source_length) return -1;
      if (old_style) {
        bits |= (u64)source[in++] << bit_count;
      } else {
        bits = (bits << 8) | source[in++];
      }
      bit_count += 8;
    }
    u32 code;
    if (old_style) {
      code = (u32)(bits & ((1u << code_width) - 1));
      bits >>= code_width;
    } else {
      code = (u32)(bits >> (bit_count - code_width)) & ((1u << code_width) - 1);
    }
    bit_count -= code_width;
    return (i32)code;
  };
  for (;;) {
    if (pos == expected_size) return 1;
    i32 code = read_code(width);
    if (code < 0 || code == 257) break;
    if (code == 256 || !has_prev) {
      if (code == 256) {
        width = 9;
        next = 258;
        do {
          code = read_code(9);
        } while (code == 256);
      }
      if (code < 0 || code > 256) break;
      destination[pos++] = (u8)code;
      prev = (u32)code;
      has_prev = 1;
      continue;
    }
    u8 first;
    if (code < 256) {
      destination[pos++] = (u8)code;
      first = (u8)code;
    } else if ((u32)code < next) {
      first = table[code].first;
      LzwWriteString(table, (u32)code, destination, expected_size, &pos);
    } else if ((u32)code == next) {
      // The string being defined: the previous one and its own first byte.
      if ((u64)table[prev].length + 1 > 4096) break;
      first = table[prev].first;
      LzwWriteString(table, prev, destination, expected_size, &pos);
      if (pos < expected_size) destination[pos++] = first;
    } else {
      break;
    }
    if (next < 4096) {
      table[next] = LzwEntry{(u16)prev, (u16)(table[prev].length + 1), first, table[prev].first};
      next++;
    }
    if (width < 12 && (old_style ? next > (1u << width) - 1 : next >= (1u << width) - 1)) width++;
    prev = (u32)code;
  }
  return pos == expected_size;
}

b32 TIFF_PackBitsDecode(const u8 *source, u64 source_length, u8 *destination, u64 expected_size) {
  u64 in = 0, pos = 0;
  while (in < source_length) {
    i8 n = (i8)source[in++];
    if (n >= 0) {
      u64 count = (u64)n + 1;
      if (count > source_length - in || count > expected_size - pos) return 0;
      memcpy(destination + pos, source + in, count);
      in += count;
      pos += count;
    } else if (n != -128) {
      u64 count = 1 + (u64)(-(i32)n);
      if (in >= source_length || count > expected_size - pos) return 0;
      memset(destination + pos, source[in++], count);
      pos += count;
    }
  }
  return pos == expected_size;
}

b32 TIFF_InflateChunk(const u8 *source, u64 source_length, u8 *destination, u64 expected_size, i32 window_bits) {
  z_stream stream;
  memset(&stream, 0, sizeof(stream));
  if (inflateInit2(&stream, window_bits) != Z_OK) return 0;
  u64 in = 0, out = 0;
  int status = Z_OK;
  // zlib counts in 32 bits; larger buffers are fed in pieces.
  const u64 piece = 1u << 30;
  while (out < expected_size && status == Z_OK) {
    if (stream.avail_in == 0 && in < source_length) {
      stream.next_in = (Bytef *)(source + in);
      stream.avail_in = (uInt)Min(source_length - in, piece);
      in += stream.avail_in;
    }
    u64 room = Min(expected_size - out, piece);
    stream.next_out = destination + out;
    stream.avail_out = (uInt)room;
    status = inflate(&stream, Z_NO_FLUSH);
    out += room - stream.avail_out;
  }
  inflateEnd(&stream);
  return out == expected_size;
}

b32 TIFF_DecompressChunk(const TiffIfd *ifd, const u8 *source, u64 source_length, u8 *destination, u64 expected_size,
                         u32 rows) {
  switch (ifd->compression) {
    case 1:
      if (source_length < expected_size) return 0;
      memcpy(destination, source, expected_size);
      return 1;
    case 2:
    case 3:
    case 4: return TiffFaxChunk(ifd, source, source_length, destination, expected_size, rows);
    case 5: {
      b32 old_style = source_length >= 2 && source[0] == 0 && (source[1] & 1);
      return TIFF_LzwDecode(source, source_length, destination, expected_size, old_style);
    }
    case 8:
    case 32946:
      if (TIFF_InflateChunk(source, source_length, destination, expected_size, -15)) return 1;
      return TIFF_InflateChunk(source, source_length, destination, expected_size, 15);
    case 32773: return TIFF_PackBitsDecode(source, source_length, destination, expected_size);
    case 50000: {
      size_t result = ZSTD_decompress(destination, expected_size, source, source_length);
      return !ZSTD_isError(result) && result == expected_size;
    }
    default: return 0;
  }
}

////////////////////////////////
// Predictors

namespace {

template <u32 Bytes>
inline u64 PredLoad(const u8 *p, b32 little_endian) {
  u64 v = 0;
  for (u32 i = 0; i < Bytes; i++) v = (v << 8) | p[little_endian ? Bytes - 1 - i : i];
  return v;
}

template <u32 Bytes>
inline void PredStore(u8 *p, u64 v, b32 little_endian) {
  for (u32 i = 0; i < Bytes; i++) p[little_endian ? i : Bytes - 1 - i] = (u8)(v >> (8 * i));
}

// Each sample from the second pixel on gets the same sample of the pixel before added, modulo
// its bit width, in the file's byte order.
template <u32 Bytes>
void PredHorizontal(u8 *row, u64 row_bytes, u64 samples_per_pixel, b32 little_endian) {
  u64 values = row_bytes / Bytes;
  for (u64 i = samples_per_pixel; i < values; i++) {
    u64 sum = PredLoad<Bytes>(row + i * Bytes, little_endian) + PredLoad<Bytes>(row + (i - samples_per_pixel) * Bytes, little_endian);
    PredStore<Bytes>(row + i * Bytes, sum, little_endian);
  }
}

template <>
void PredHorizontal<1>(u8 *row, u64 row_bytes, u64 samples_per_pixel, b32) {
  for (u64 i = samples_per_pixel; i < row_bytes; i++) row[i] = (u8)(row[i] + row[i - samples_per_pixel]);
}

void TiffUndoHorizontalRow(u8 *row, u64 row_bytes, u32 samples_per_pixel, u32 bytes_per_sample, b32 little_endian) {
  u64 stride = (u64)samples_per_pixel * bytes_per_sample;
  if (stride == 0 || stride >= row_bytes) return;
  switch (bytes_per_sample) {
    case 1: PredHorizontal<1>(row, row_bytes, samples_per_pixel, little_endian); break;
    case 2: PredHorizontal<2>(row, row_bytes, samples_per_pixel, little_endian); break;
    case 4: PredHorizontal<4>(row, row_bytes, samples_per_pixel, little_endian); break;
    case 8: PredHorizontal<8>(row, row_bytes, samples_per_pixel, little_endian); break;
    default: break;
  }
}

}  // namespace

void TIFF_UndoFloatPredictor(u8 *row, u64 row_bytes, u32 samples_per_pixel, u32 bytes_per_sample, b32 little_endian) {
  if (bytes_per_sample != 2 && bytes_per_sample != 4 && bytes_per_sample != 8) return;
  for (u64 i = samples_per_pixel; i < row_bytes; i++) row[i] = (u8)(row[i] + row[i - samples_per_pixel]);
  u64 values = row_bytes / bytes_per_sample;
  if (values == 0) return;
  TempArena scratch = ScratchBegin(0, 0);
  u8 *planes = PushArrayNoZero(scratch.arena, u8, values * bytes_per_sample);
  memcpy(planes, row, values * bytes_per_sample);
  for (u64 j = 0; j < values; j++) {
    u8 *value = row + j * bytes_per_sample;
    for (u32 plane = 0; plane < bytes_per_sample; plane++) {
      // Plane 0 holds the most significant bytes.
      u32 at = little_endian ? bytes_per_sample - 1 - plane : plane;
      value[at] = planes[plane * values + j];
    }
  }
  TempArenaEnd(scratch);
}

void TIFF_UndoPredictor(const TiffIfd *ifd, const TiffHeaderInfo *header, u8 *first_row, u64 row_bytes, u64 row_count,
                        u32 samples_per_pixel, u32 bytes_per_sample) {
  if (ifd->predictor != 2 && ifd->predictor != 3) return;
  Rng1U64 rows = LaneRange(row_count);
  for (u64 r = rows.min; r < rows.max; r++) {
    u8 *row = first_row + r * row_bytes;
    if (ifd->predictor == 2) {
      TiffUndoHorizontalRow(row, row_bytes, samples_per_pixel, bytes_per_sample, header->little_endian);
    } else {
      TIFF_UndoFloatPredictor(row, row_bytes, samples_per_pixel, bytes_per_sample, header->little_endian);
    }
  }
  if (LaneCount() > 1) LaneSync();
}
