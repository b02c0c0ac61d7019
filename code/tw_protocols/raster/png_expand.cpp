// Unfiltered PNG rows to RGBA8: a converter per colour type and depth (samples scaled to 8 bits,
// 16-bit samples keeping their high byte, transparency keys compared at full depth, palettes
// through a 256-entry table), the lane-shared pass expansion, every pass of an image, the
// stepwise rows of a non-interlaced image and the frames of an APNG.
#include <immintrin.h>

#include "tw_base/async.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/inflate.h"
#include "tw_protocols/raster/png.h"

namespace {

// Everything a row conversion needs, built once per call from the image's header.
struct PngConverter {
  u32 bit_depth;
  u32 color_type;
  // Non-null once PngConverterInit has run: a null argument is replaced by a static all-zero
  // record, so the row loops read its fields without checking the pointer.
  const PngTransparency *transparency;
  // Colour types 0 and 3 below 16 bits: the RGBA of every sample value.
  u32 table[256];
};

// Fills the table only for colour type 3 and for grey up to 8 bits. For other types it stays
// uninitialised, which holds because PngConvertRow reads it only in those same cases.
void PngConverterInit(PngConverter *c, u32 bit_depth, u32 color_type, const u8 *palette, u32 palette_count,
                      const PngTransparency *transparency) {
  static const PngTransparency none = {};
  c->bit_depth = bit_depth;
  c->color_type = color_type;
  c->transparency = transparency ? transparency : &none;
  const PngTransparency *t = c->transparency;
  if (color_type == 3) {
    for (u32 i = 0; i < 256; i++) {
      u32 rgba = 0xFF000000u;  // indices past the palette are opaque black
      if (palette && i < palette_count) {
        u32 alpha = (t->palette_alphas && i < t->palette_alpha_count) ? t->palette_alphas[i] : 255;
        // Red sits in the lowest byte, so storing the word on a little-endian machine puts R, G,
        // B, A in memory order.
        rgba = (u32)palette[3 * i] | ((u32)palette[3 * i + 1] << 8) | ((u32)palette[3 * i + 2] << 16) | (alpha << 24);
      }
      c->table[i] = rgba;
    }
  } else if (color_type == 0 && bit_depth <= 8) {
    u32 levels = 1u << bit_depth;
    // Stretches the sample range to 0..255 exactly: at 2 bits there are 4 levels, 255 / 3 = 85,
    // and sample 2 becomes 170.
    u32 scale = 255 / (levels - 1);  // 255, 85, 17, 1
    for (u32 i = 0; i < 256; i++) {
      u32 g = (i < levels) ? i * scale : 0;
      // The key is compared with the raw sample i, not the scaled grey, because grey_key is in the
      // image's own depth.
      u32 alpha = (t->present && i == t->grey_key) ? 0 : 255;
      c->table[i] = g | (g << 8) | (g << 16) | (alpha << 24);
    }
  }
}

// memcpy rather than a pointer cast, so p needs no alignment.
inline void PngStoreU32(u8 *p, u32 v) { memcpy(p, &v, 4); }

// RGB8 to RGBA8 with alpha 255, 8 pixels per step.
void PngConvertRgb8(const u8 *src, u64 count, u8 *dst) {
  u64 i = 0;
  // An index of -1 makes the shuffle write zero, leaving a clear fourth byte for the alpha mask to
  // fill.
  const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32((i32)0xFF000000u);
  // Each 16-byte load covers 4 pixels and 4 more bytes, which must exist.
  for (; i + 6 <= count; i += 4) {
    // Sixteen bytes reach into the sixth pixel, so six must remain although only four are
    // converted. With count 6 the load at 0 stays within the 18 source bytes; with count 5 there
    // are only 15, and the scalar loop takes them all.
    __m128i v = _mm_loadu_si128((const __m128i *)(src + 3 * i));
    _mm_storeu_si128((__m128i *)(dst + 4 * i), _mm_or_si128(_mm_shuffle_epi8(v, shuffle), alpha));
  }
  // Handles what the vector loop may not load: two to five pixels at the end, or a single one when
  // count is 1.
  for (; i < count; i++) PngStoreU32(dst + 4 * i, src[3 * i] | (src[3 * i + 1] << 8) | (src[3 * i + 2] << 16) | 0xFF000000u);
}

void PngConvertGrey8(const u8 *src, u64 count, u8 *dst) {
  u64 i = 0;
  const __m128i alpha = _mm_set1_epi32((i32)0xFF000000u);
  const __m128i spread = _mm_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1);
  for (; i + 4 <= count; i += 4) {
    u32 four;
    // Loads exactly four source bytes, so unlike the RGB version this loop needs no spare bytes
    // after the row.
    memcpy(&four, src + i, 4);
    __m128i v = _mm_shuffle_epi8(_mm_cvtsi32_si128((i32)four), spread);
    _mm_storeu_si128((__m128i *)(dst + 4 * i), _mm_or_si128(v, alpha));
  }
  // The multiplication copies the grey into three bytes: 0x80 becomes 0x808080 before alpha is
  // added.
  for (; i < count; i++) PngStoreU32(dst + 4 * i, src[i] * 0x010101u | 0xFF000000u);
}

// One row of `count` pass pixels; pixel x goes to dst + x * dst_step.
void PngConvertRow(const PngConverter *c, const u8 *src, u64 count, u8 *dst, u64 dst_step) {
  const PngTransparency *t = c->transparency;
  u32 depth = c->bit_depth;
  // The vector converters and the plain copy write neighbouring pixels, so they may be used only
  // when output pixels are 4 bytes apart. Interlaced passes with a column step above 1 must go
  // pixel by pixel, or they would overwrite pixels belonging to other passes.
  b32 contiguous = dst_step == 4;
  switch (c->color_type) {
    case 0:
      if (depth == 16) {
        for (u64 x = 0; x < count; x++) {
          u32 g16 = ((u32)src[2 * x] << 8) | src[2 * x + 1];
          u32 g = g16 >> 8;
          // Compares all 16 bits before the low byte is dropped: with key 0x1234, sample 0x12FF
          // also shows as grey 0x12 but stays opaque.
          u32 alpha = (t->present && g16 == t->grey_key) ? 0 : 255;
          PngStoreU32(dst + x * dst_step, g * 0x010101u | (alpha << 24));
        }
      } else if (depth == 8 && contiguous && !t->present) {
        PngConvertGrey8(src, count, dst);
      } else if (depth == 8) {
        // The table already carries the transparency key, so this branch serves both keyed images
        // and spaced-out pixels.
        for (u64 x = 0; x < count; x++) PngStoreU32(dst + x * dst_step, c->table[src[x]]);
      } else {
        for (u64 x = 0; x < count; x++) PngStoreU32(dst + x * dst_step, c->table[PNG_ReadSample(src, depth, x)]);
      }
      break;
    case 3:
      if (depth == 8) {
        for (u64 x = 0; x < count; x++) PngStoreU32(dst + x * dst_step, c->table[src[x]]);
      } else {
        for (u64 x = 0; x < count; x++) PngStoreU32(dst + x * dst_step, c->table[PNG_ReadSample(src, depth, x)]);
      }
      break;
    case 2:
      if (depth == 8 && !t->present && contiguous) {
        PngConvertRgb8(src, count, dst);
      } else if (depth == 8) {
        for (u64 x = 0; x < count; x++) {
          const u8 *p = src + 3 * x;
          b32 keyed = t->present && p[0] == t->red_key && p[1] == t->green_key && p[2] == t->blue_key;
          PngStoreU32(dst + x * dst_step, p[0] | (p[1] << 8) | (p[2] << 16) | (keyed ? 0u : 0xFF000000u));
        }
      } else {
        for (u64 x = 0; x < count; x++) {
          const u8 *p = src + 6 * x;
          b32 keyed = t->present && LoadU16BE(p) == t->red_key && LoadU16BE(p + 2) == t->green_key &&
                      LoadU16BE(p + 4) == t->blue_key;
          // Samples are big-endian, so the high bytes kept here are at offsets 0, 2 and 4.
          PngStoreU32(dst + x * dst_step, p[0] | (p[2] << 8) | (p[4] << 16) | (keyed ? 0u : 0xFF000000u));
        }
      }
      break;
    case 4:
      if (depth == 8) {
        for (u64 x = 0; x < count; x++) PngStoreU32(dst + x * dst_step, src[2 * x] * 0x010101u | ((u32)src[2 * x + 1] << 24));
      } else {
        for (u64 x = 0; x < count; x++) PngStoreU32(dst + x * dst_step, src[4 * x] * 0x010101u | ((u32)src[4 * x + 2] << 24));
      }
      break;
    case 6:
      if (depth == 8 && contiguous) {
        MemoryCopy(dst, src, count * 4);
      } else if (depth == 8) {
        for (u64 x = 0; x < count; x++) memcpy(dst + x * dst_step, src + 4 * x, 4);
      } else {
        for (u64 x = 0; x < count; x++) {
          const u8 *p = src + 8 * x;
          PngStoreU32(dst + x * dst_step, p[0] | (p[2] << 8) | (p[4] << 16) | ((u32)p[6] << 24));
        }
      }
      break;
    default:
      // An unknown colour type leaves the destination untouched.
      break;
  }
}

// The distance back to the "left" byte that the row filters use. Packed pixels smaller than a byte
// count as 1, so 2-bit grey gives 1 while 16-bit RGB gives 48 / 8 = 6.
inline u32 PngBytesPerPixel(u32 color_type, u32 bit_depth) {
  u32 bits = PNG_ChannelCount(color_type) * bit_depth;
  return bits >= 8 ? bits / 8 : 1;
}


// Expands every pass (or the whole image) from `filtered` of `filtered_size` bytes; true when
// the passes use exactly that many. Lane-shared: every lane reaches the same calls.
b32 PngExpandAll(u8 *filtered, u64 filtered_size, u32 width, u32 height, u32 interlace, u32 bit_depth,
                 u32 color_type, const u8 *palette, u32 palette_count, const PngTransparency *transparency,
                 u8 *pixels) {
  if (!interlace) {
    u64 needed = PNG_RawSize(width, height, color_type, bit_depth, 0);
    // A size of zero is treated as failure, and the data must cover the whole image before any row
    // is touched.
    if (needed == 0 || needed > filtered_size) return 0;
    PNG_ExpandPass(filtered, width, height, width, height, 0, 0, 1, 1, bit_depth, color_type, palette, palette_count,
                   transparency, pixels);
    // Surplus bytes make the result false even though the pixels have been written by then.
    return needed == filtered_size;
  }
  u64 used = 0;
  for (const PngPass &pass : png_adam7_passes) {
    u64 pass_width = PNG_PassExtent(width, pass.start_column, pass.column_step);
    u64 pass_height = PNG_PassExtent(height, pass.start_row, pass.row_step);
    // An empty pass takes no bytes in the stream, not even filter bytes. In an image one pixel
    // wide, the second Adam7 pass starts at column 4 and is skipped here.
    if (pass_width == 0 || pass_height == 0) continue;
    u64 bytes = (PNG_RowBytes(pass_width, color_type, bit_depth) + 1) * pass_height;
    // used never exceeds filtered_size, because this check precedes every addition to it, so the
    // subtraction cannot wrap.
    if (bytes > filtered_size - used) return 0;
    PNG_ExpandPass(filtered + used, (u32)pass_width, (u32)pass_height, width, height, pass.start_column,
                   pass.start_row, pass.column_step, pass.row_step, bit_depth, color_type, palette, palette_count,
                   transparency, pixels);
    used += bytes;
  }
  return used == filtered_size;
}

}  // namespace

// Works in two stages: lane 0 undoes the filters in order, since a row may depend on the one
// above, then the lanes share the independent colour conversion. Except on the direct RGBA8 path,
// filtered is overwritten in place, so the same buffer cannot be expanded twice.
void PNG_ExpandPass(u8 *filtered, u32 pass_width, u32 pass_height, u32 image_width, u32 image_height,
                    u32 start_column, u32 start_row, u32 column_step, u32 row_step, u32 bit_depth, u32 color_type,
                    const u8 *palette, u32 palette_count, const PngTransparency *transparency, u8 *pixels) {
  u64 row_bytes = PNG_RowBytes(pass_width, color_type, bit_depth);
  u64 stride = row_bytes + 1;
  u32 bpp = PngBytesPerPixel(color_type, bit_depth);
  u64 lane_count = LaneCount();
  b32 whole_image = column_step == 1 && row_step == 1 && start_column == 0 && start_row == 0;
  u64 image_stride = (u64)image_width * 4;
  // Pass columns that would land right of the image are dropped.
  u64 columns = start_column < image_width ? Min((u64)pass_width, (image_width - start_column + column_step - 1) / column_step) : 0;

  PngConverter converter;
  PngConverterInit(&converter, bit_depth, color_type, palette, palette_count, transparency);

  LaneSync();
  if (LaneIdx() == 0) {
    // Source and output pixels have the same layout here, so no converter is needed. Whole rows of
    // row_bytes are copied without consulting columns, which relies on pass_width equalling
    // image_width, as in PngExpandAll's non-interlaced call.
    if (lane_count == 1 && whole_image && color_type == 6 && bit_depth == 8) {
      // Straight into the pixels, the previous output row serving as the previous row.
      const u8 *previous = 0;
      for (u64 y = 0; y < pass_height && y < image_height; y++) {
        const u8 *row = filtered + y * stride;
        u8 *out = pixels + y * image_stride;
        u32 filter = row[0];
        // Up needs only the row above, so it is summed straight into the output in one pass
        // instead of being copied first and then unfiltered. A first row with this filter takes
        // the other branch, where the missing row counts as zeros.
        if (filter == 2 && previous) {
          u64 i = 0;
          for (; i + 32 <= row_bytes; i += 32) {
            __m256i a = _mm256_loadu_si256((const __m256i *)(row + 1 + i));
            __m256i b = _mm256_loadu_si256((const __m256i *)(previous + i));
            _mm256_storeu_si256((__m256i *)(out + i), _mm256_add_epi8(a, b));
          }
          for (; i < row_bytes; i++) out[i] = (u8)(row[1 + i] + previous[i]);
        } else {
          MemoryCopy(out, row + 1, row_bytes);
          PNG_UnfilterRow(filter, out, previous, row_bytes, bpp);
        }
        previous = out;
      }
      // Skips the barrier below, which is possible only because this path runs with a single lane.
      return;
    }
    // Null stands for a row of zeros. It is reset per call, so the first row of a pass does not
    // refer to the pass before it.
    const u8 *previous = 0;
    for (u64 y = 0; y < pass_height; y++) {
      u8 *row = filtered + y * stride;
      PNG_UnfilterRow(row[0], row + 1, previous, row_bytes, bpp);
      previous = row + 1;
      if (lane_count == 1) {
        // One lane converts each row while it is still in cache.
        u64 out_row = y * row_step + start_row;
        // Rows falling below the image are still unfiltered, as later rows build on them, but not
        // written.
        if (out_row < image_height) {
          PngConvertRow(&converter, row + 1, columns, pixels + out_row * image_stride + (u64)start_column * 4,
                     (u64)column_step * 4);
        }
      }
    }
  }
  // Holds the other lanes until lane 0 has finished; without it they would convert bytes that are
  // still filtered.
  LaneSync();
  if (lane_count > 1) {
    Rng1U64 rows = LaneRange(pass_height);
    // Pass rows map to distinct output rows, so lanes write without locking.
    for (u64 y = rows.min; y < rows.max; y++) {
      u64 out_row = y * row_step + start_row;
      if (out_row >= image_height) continue;
      PngConvertRow(&converter, filtered + y * stride + 1, columns, pixels + out_row * image_stride + (u64)start_column * 4,
                 (u64)column_step * 4);
    }
    // No lane returns while another is still writing pixels or reading filtered.
    LaneSync();
  }
}

b32 PNG_DecodeAllPasses(PngDecodeState *state) {
  if (!state || !state->filtered || !state->pixels) return 0;
  return PngExpandAll(state->filtered, state->filtered_size, state->width, state->height, state->interlace_method,
                      state->bit_depth, state->color_type, state->palette, state->palette_count, &state->transparency,
                      state->pixels);
}

// Expands rows first_row up to but excluding end_row, with rows pointing at the filter byte of
// first_row. The source is left unchanged, and previous_row carries the last unfiltered row from
// call to call, so blocks must come in image order, starting from a null previous row.
void PNG_ExpandRows(const PngDecodeState *state, const u8 *rows, u32 first_row, u32 end_row, u8 *row_buffers[2],
                    u8 **previous_row) {
  u64 row_bytes = PNG_RowBytes(state->width, state->color_type, state->bit_depth);
  u64 stride = row_bytes + 1;
  u32 bpp = PngBytesPerPixel(state->color_type, state->bit_depth);
  u64 image_stride = (u64)state->width * 4;
  // In this case row_buffers is not used and the converter stays uninitialised.
  b32 direct = state->color_type == 6 && state->bit_depth == 8;
  PngConverter converter;
  if (!direct) {
    PngConverterInit(&converter, state->bit_depth, state->color_type, state->palette, state->palette_count,
                     &state->transparency);
  }
  u8 *previous = *previous_row;
  for (u64 y = first_row; y < end_row; y++, rows += stride) {
    if (direct) {
      // The previous row is the previous output row.
      u8 *out = state->pixels + y * image_stride;
      MemoryCopy(out, rows + 1, row_bytes);
      PNG_UnfilterRow(rows[0], out, previous, row_bytes, bpp);
      previous = out;
    } else {
      // Alternating by image row keeps the previous row intact in the other buffer, also across
      // calls: if a block ends at row 4 in buffer 0, row 5 goes to buffer 1. The caller must
      // therefore keep both buffers, of at least row_bytes each, between calls.
      u8 *unfiltered = row_buffers[y & 1];
      MemoryCopy(unfiltered, rows + 1, row_bytes);
      PNG_UnfilterRow(rows[0], unfiltered, previous, row_bytes, bpp);
      PngConvertRow(&converter, unfiltered, state->width, state->pixels + y * image_stride, 4);
      previous = unfiltered;
    }
  }
  *previous_row = previous;
}

b32 APNG_DecodeFrameData(Arena *arena, const u8 *ihdr, const u8 *palette, u32 palette_count,
                         const PngTransparency *transparency, const u8 *data, u64 data_size, u8 *pixels,
                         u32 frame_width, u32 frame_height) {
  // Every lane must call this with the same arguments, so that all of them fail a check together;
  // a lane returning alone would leave the others waiting at the broadcast.
  if (!arena || !ihdr || !data || data_size == 0 || !pixels || frame_width == 0 || frame_height == 0) return 0;
  // Only the format fields come from the header; the size comes from the frame's own width and
  // height, which may differ from the image's.
  u32 bit_depth = ihdr[8], color_type = ihdr[9], interlace = ihdr[12];
  if (!PNG_IsValidColorDepth(color_type, bit_depth)) return 0;
  if (color_type == 3 && (!palette || palette_count == 0)) return 0;
  if (ihdr[10] != 0 || ihdr[11] != 0 || interlace > 1) return 0;
  u64 filtered_size = PNG_RawSize(frame_width, frame_height, color_type, bit_depth, interlace);
  // A limit of zero means no limit.
  u64 max_bytes = Raster_PixelLimits.max_bytes ? Raster_PixelLimits.max_bytes : U64Max;
  if (filtered_size == 0 || filtered_size > max_bytes) return 0;

  // Lane 0 alone allocates and inflates; a failure reaches every lane as a null buffer.
  u8 *filtered = 0;
  if (LaneIdx() == 0) {
    // The buffer stays on the arena after return, on failure too, so releasing it is up to the
    // caller.
    filtered = (u8 *)ArenaPush(arena, filtered_size, 8, 0);
    if (!Inflate_ToBuffer(filtered, filtered_size, data, data_size)) filtered = 0;
  }
  // Reached by every lane whether or not inflating worked, and it gives the others the address
  // that only lane 0 knows.
  filtered = (u8 *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)filtered);
  if (!filtered) return 0;
  return PngExpandAll(filtered, filtered_size, frame_width, frame_height, interlace, bit_depth, color_type, palette,
                      palette_count, transparency, pixels);
}
