// TIFF chunk expansion: dispatch by compression, LZW, PackBits, Deflate through the system's own
// inflate, zstd, and the horizontal and floating-point predictors. Every decoder writes at most
// the expected size, so a stream that would expand further (a decompression bomb) is cut there.
#include "tw_protocols/raster/tiff_decompress.h"

#include <string.h>
#include <zstd.h>

#include "tw_base/async.h"
#include "tw_base/thread_ctx.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/inflate.h"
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

// LZW code reading: new style most significant bit first, old style least significant bit first.
// The buffer is topped up several bytes at a time while at least eight remain.
template <bool OldStyle>
struct TiffLzwBits {
  const u8 *source;
  u64 length;
  u64 in;
  u64 bits;
  u32 count;

  // The next code, or -1 at the end of the source.
  inline i32 Read(u32 width) {
    if (count < width) {
      if (in + 8 <= length) {
        u32 take = (63 - count) >> 3;
        if (OldStyle) {
          bits |= (LoadU64LE(source + in) & ((1ull << (take * 8)) - 1)) << count;
        } else {
          bits = (bits << (take * 8)) | (LoadU64BE(source + in) >> (64 - take * 8));
        }
        in += take;
        count += take * 8;
      } else {
        while (count < width) {
          if (in >= length) return -1;
          if (OldStyle) {
            bits |= (u64)source[in++] << count;
          } else {
            bits = (bits << 8) | source[in++];
          }
          count += 8;
        }
      }
    }
    u32 code;
    if (OldStyle) {
      code = (u32)(bits & ((1u << width) - 1));
      bits >>= width;
    } else {
      code = (u32)(bits >> (count - width)) & ((1u << width) - 1);
    }
    count -= width;
    return (i32)code;
  }
};

// Copies length bytes from destination + from to destination + to, front to back, cut at the
// capacity. Every string of the table was written earlier in the output, so it is copied from
// there; only the string being defined (from + length = to + 1) overlaps its copy by one byte.
inline u64 TiffLzwCopy(u8 *destination, u64 to, u64 from, u64 length, u64 capacity) {
  if (length <= 16 && to + 16 <= capacity && from + length <= to) {
    // Whole words: both loads before the stores, bytes past the string are written over later.
    u64 a, b;
    memcpy(&a, destination + from, 8);
    memcpy(&b, destination + from + 8, 8);
    memcpy(destination + to, &a, 8);
    memcpy(destination + to + 8, &b, 8);
    return length;
  }
  u64 n = Min(length, capacity - to);
  if (from + n <= to) {
    memcpy(destination + to, destination + from, n);
  } else {
    for (u64 i = 0; i < n; i++) destination[to + i] = destination[from + i];
  }
  return n;
}

template <bool OldStyle>
b32 TiffLzwDecode(const u8 *source, u64 source_length, u8 *destination, u64 expected_size) {
  // Each table entry is a run of earlier output: its start and its length.
  u64 entry_start[4096];
  u16 entry_length[4096];
  TiffLzwBits<OldStyle> reader = {source, source_length, 0, 0, 0};
  u32 width = 9, next = 258;
  b32 has_prev = 0;
  u64 pos = 0, prev_start = 0, prev_length = 0;
  for (;;) {
    if (pos == expected_size) return 1;
    i32 code = reader.Read(width);
    if (code < 0 || code == 257) break;
    if (code == 256 || !has_prev) {
      if (code == 256) {
        width = 9;
        next = 258;
        do {
          code = reader.Read(9);
        } while (code == 256);
      }
      if (code < 0 || code > 256) break;
      prev_start = pos;
      prev_length = 1;
      destination[pos++] = (u8)code;
      has_prev = 1;
      continue;
    }
    u64 start = pos, length;
    if (code < 256) {
      destination[pos++] = (u8)code;
      length = 1;
    } else if ((u32)code < next) {
      length = entry_length[code];
      pos += TiffLzwCopy(destination, pos, entry_start[code], length, expected_size);
    } else if ((u32)code == next) {
      // The string being defined: the previous one and its own first byte.
      length = prev_length + 1;
      if (length > 4096) break;
      pos += TiffLzwCopy(destination, pos, prev_start, length, expected_size);
    } else {
      break;
    }
    if (next < 4096) {
      // The previous string and the first byte of this one lie next to each other.
      entry_start[next] = prev_start;
      entry_length[next] = (u16)(prev_length + 1);
      next++;
    }
    if (width < 12 && (OldStyle ? next > (1u << width) - 1 : next >= (1u << width) - 1)) width++;
    prev_start = start;
    prev_length = length;
  }
  return pos == expected_size;
}

}  // namespace

b32 TIFF_LzwDecode(const u8 *source, u64 source_length, u8 *destination, u64 expected_size, b32 old_style) {
  return old_style ? TiffLzwDecode<true>(source, source_length, destination, expected_size)
                   : TiffLzwDecode<false>(source, source_length, destination, expected_size);
}

b32 TIFF_PackBitsDecode(const u8 *source, u64 source_length, u8 *destination, u64 expected_size) {
  u64 in = 0, pos = 0;
  while (in < source_length) {
    i8 n = (i8)source[in++];
    if (n >= 0) {
      u64 count = (u64)n + 1;
      if (count > source_length - in || count > expected_size - pos) return 0;
      if (count == 128) {
        // Encoders write long literal stretches as full 128-byte runs: a fixed-size copy.
        memcpy(destination + pos, source + in, 128);
      } else {
        memcpy(destination + pos, source + in, count);
      }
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
  if (window_bits == 0) return 0;
  InflateState state;
  Inflate_Begin(&state, destination, expected_size);
  if (window_bits < 0) {
    // Raw deflate: no zlib header, no Adler-32 trailer.
    state.stage = InflateStage_BlockHeader;
    state.check_trailer = 0;
  }
  Inflate_Decode(&state, source, source_length, 0);
  // A stream that goes on past the strip still fills it; only the amount written counts.
  return state.output_pos == expected_size;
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
inline u64 TiffPredLoad(const u8 *p, b32 little_endian) {
  u64 v = 0;
  for (u32 i = 0; i < Bytes; i++) v = (v << 8) | p[little_endian ? Bytes - 1 - i : i];
  return v;
}

template <u32 Bytes>
inline void TiffPredStore(u8 *p, u64 v, b32 little_endian) {
  for (u32 i = 0; i < Bytes; i++) p[little_endian ? i : Bytes - 1 - i] = (u8)(v >> (8 * i));
}

// Each sample from the second pixel on gets the same sample of the pixel before added, modulo
// its bit width, in the file's byte order.
template <u32 Bytes>
void TiffPredHorizontal(u8 *row, u64 row_bytes, u64 samples_per_pixel, b32 little_endian) {
  u64 values = row_bytes / Bytes;
  for (u64 i = samples_per_pixel; i < values; i++) {
    u64 sum = TiffPredLoad<Bytes>(row + i * Bytes, little_endian) + TiffPredLoad<Bytes>(row + (i - samples_per_pixel) * Bytes, little_endian);
    TiffPredStore<Bytes>(row + i * Bytes, sum, little_endian);
  }
}

template <>
void TiffPredHorizontal<1>(u8 *row, u64 row_bytes, u64 samples_per_pixel, b32) {
  for (u64 i = samples_per_pixel; i < row_bytes; i++) row[i] = (u8)(row[i] + row[i - samples_per_pixel]);
}

void TiffUndoHorizontalRow(u8 *row, u64 row_bytes, u32 samples_per_pixel, u32 bytes_per_sample, b32 little_endian) {
  u64 stride = (u64)samples_per_pixel * bytes_per_sample;
  if (stride == 0 || stride >= row_bytes) return;
  switch (bytes_per_sample) {
    case 1: TiffPredHorizontal<1>(row, row_bytes, samples_per_pixel, little_endian); break;
    case 2: TiffPredHorizontal<2>(row, row_bytes, samples_per_pixel, little_endian); break;
    case 4: TiffPredHorizontal<4>(row, row_bytes, samples_per_pixel, little_endian); break;
    case 8: TiffPredHorizontal<8>(row, row_bytes, samples_per_pixel, little_endian); break;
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
