// Lossless JPEG frames with Huffman coding (T.81 Annex H): prediction from the decoded
// neighbours, restart intervals, several scans, and the 8-bit output shown without colour
// transform.
#include "tw_protocols/raster/jpeg_bits.h"
#include "tw_protocols/raster/raster_formats.h"

// The position after the marker that follows the entropy-coded data at `pos` (fill FFs
// allowed), and that marker; 0 when the data does not continue with a marker.
static b32 JpegLossless_MarkerAt(const JpegDecoder *d, u64 pos, u8 *out_marker, u64 *out_after) {
  if (pos >= d->size || d->data[pos] != 0xFF) return 0;
  while (pos < d->size && d->data[pos] == 0xFF) pos++;
  if (pos >= d->size || d->data[pos] == 0x00) return 0;
  *out_marker = d->data[pos];
  *out_after = pos + 1;
  return 1;
}

// T.81 H.1.2.1 predictors 1 to 7 over the left (a), upper (b) and upper-left (c) samples.
static i32 JpegLossless_Predict(u32 selection, i32 a, i32 b, i32 c) {
  switch (selection) {
    case 1: return a;
    case 2: return b;
    case 3: return c;
    case 4: return a + b - c;
    case 5: return a + ((b - c) >> 1);
    case 6: return b + ((a - c) >> 1);
    case 7: return (a + b) >> 1;
    default: return 0;
  }
}

// Samples are kept at the size of whole MCUs of an interleaved scan, so the padding samples an
// encoder codes past the right and bottom edges have somewhere to go.
struct JpegLosslessGrid {
  u64 stride;  // samples per row
  u64 rows;
};

// Decodes the scan the decoder's header points at; on success *out_marker is the marker after
// it and *out_after the position after that marker. A one-component scan codes one sample per
// MCU in raster order; an interleaved one codes H x V samples of each component per MCU (all
// components share the factors, see JPEG_DecodeLossless).
static b32 JpegLossless_Scan(JpegDecoder *d, const JpegLosslessGrid *grid, u8 *component_pt, u8 *out_marker,
                             u64 *out_after) {
  const JpegScanHeader *scan = &d->scan;
  u32 p = d->precision, pt = scan->al;
  i32 initial = 1 << (p - pt - 1);
  u32 limit = p == 16 ? 65535u : (1u << p) - 1;
  u32 selection = scan->ss;
  u64 stride = grid->stride;
  u64 mcu_w = scan->component_count == 1 ? 1 : d->hmax;
  u64 mcu_h = scan->component_count == 1 ? 1 : d->vmax;
  u64 mcus_across = ((u64)d->width + mcu_w - 1) / mcu_w;
  u64 mcu_rows = ((u64)d->height + mcu_h - 1) / mcu_h;
  JpegBitReader reader = {};
  reader.data = d->data;
  reader.size = d->size;
  reader.pos = d->scan_data_pos;
  b32 flagged[4] = {1, 1, 1, 1};
  u64 first_row = 0;  // the row in which the scan or the last restart interval began
  u32 since_restart = 0;
  for (u32 i = 0; i < scan->component_count; i++) {
    const JpegComponent *c = &d->components[scan->component_index[i]];
    if (!d->dc_tables[c->td].defined) return 0;
    component_pt[scan->component_index[i]] = (u8)pt;
  }
  for (u64 my = 0; my < mcu_rows; my++) {
    for (u64 mx = 0; mx < mcus_across; mx++) {
      if (d->restart_interval && since_restart == d->restart_interval) {
        reader.bits = 0;
        reader.bit_count = 0;
        if (reader.marker >= JpegMarker_RST0 && reader.marker <= JpegMarker_RST7) {
          reader.marker = 0;
        } else {
          u8 marker;
          u64 after;
          if (reader.marker || !JpegLossless_MarkerAt(d, reader.pos, &marker, &after)) return 0;
          if (marker < JpegMarker_RST0 || marker > JpegMarker_RST7) return 0;
          reader.pos = after;
        }
        since_restart = 0;
        first_row = my * mcu_h;
        for (b32 &f : flagged) f = 1;
      }
      since_restart++;
      for (u32 i = 0; i < scan->component_count; i++) {
        JpegComponent *c = &d->components[scan->component_index[i]];
        const JpegHuffTable *table = &d->dc_tables[c->td];
        for (u64 v = 0; v < mcu_h; v++) {
          for (u64 h = 0; h < mcu_w; h++) {
            u64 x = mx * mcu_w + h, y = my * mcu_h + v;
            i32 s = JpegBits_Symbol(&reader, table);
            if (s < 0 || s > 16) return 0;
            i32 diff = 0;
            if (s == 16) {
              diff = 32768;
            } else if (s > 0) {
              u32 bits;
              if (!JpegBits_Take(&reader, (u32)s, &bits)) return 0;
              diff = JpegBits_Extend(bits, (u32)s);
            }
            u16 *row = c->lossless_samples + y * stride;
            // The row above, formed without an unsigned index that wraps below the row.
            const u16 *above = y > 0 ? row - stride : row;
            i32 prediction;
            if (flagged[i]) {
              prediction = initial;
              flagged[i] = 0;
            } else if (y == first_row) {
              prediction = row[x - 1];
            } else if (x == 0) {
              prediction = above[0];
            } else if (selection == 0) {
              prediction = initial;
            } else {
              prediction = JpegLossless_Predict(selection, row[x - 1], above[x], above[x - 1]);
            }
            u32 sample = (u32)(prediction + diff) & 0xFFFF;
            row[x] = (u16)Min(sample, limit);
          }
        }
      }
    }
  }
  if (reader.marker) {
    *out_marker = (u8)reader.marker;
    *out_after = reader.pos;
    return 1;
  }
  return JpegLossless_MarkerAt(d, reader.pos, out_marker, out_after);
}

i32 JPEG_DecodeLossless(JpegDecoder *decoder, RasterImage *out) {
  JpegDecoder *d = decoder;
  if (!d->lossless || d->component_count < 1 || d->component_count > 4) return 0;
  u64 width = (u64)d->width, height = (u64)d->height;
  if (!Raster_DimensionsOk(width, height, 4)) return 0;
  // Every component is read at the image size, so subsampled components are refused. Equal
  // factors above 1 x 1 (which some encoders write for full-resolution chroma) only group the
  // samples of an interleaved MCU.
  for (u32 i = 0; i < d->component_count; i++) {
    JpegComponent *c = &d->components[i];
    if (c->h != d->hmax || c->v != d->vmax) return 0;
  }
  JpegLosslessGrid grid;
  grid.stride = (width + d->hmax - 1) / d->hmax * d->hmax;
  grid.rows = (height + d->vmax - 1) / d->vmax * d->vmax;
  if (!Raster_DimensionsOk(grid.stride, grid.rows, 4)) return 0;
  for (u32 i = 0; i < d->component_count; i++) {
    JpegComponent *c = &d->components[i];
    c->lossless_samples = PushArray(d->arena, u16, PushArraySize_(grid.stride, grid.rows));
    c->plane_width = d->width;
    c->plane_height = d->height;
  }
  u8 component_pt[4] = {};
  for (;;) {
    u8 marker;
    u64 after;
    if (!JpegLossless_Scan(d, &grid, component_pt, &marker, &after)) return 0;
    if (marker == JpegMarker_EOI) break;
    u64 next;
    i32 more = JPEG_NextScanHeader(d, marker, after, &next);
    if (more < 0) return 0;
    if (more == 0) break;
    if (!d->lossless) return 0;
    d->scan_data_pos = next;
  }

  u8 *rgba = d->rgba && d->rgba_rows >= d->height ? d->rgba : 0;
  if (!rgba) {
    u64 size;
    Arena *arena = d->output_arena ? d->output_arena : d->arena;
    u8 *buffer = Raster_AllocPixels(arena, width, height, 4, &size);
    if (!buffer) return 0;
    if (d->rgba && d->rgba_rows > 0) MemoryCopy(buffer, d->rgba, width * 4 * (u64)Min(d->rgba_rows, d->height));
    if (d->progress_fn) {
      d->rgba = buffer;
      d->rgba_rows = d->height;
    }
    rgba = buffer;
  }
  u32 p = d->precision;
  u64 count = width * height;
  auto byte_of = [&](u32 ci, u64 i) -> u32 {
    u64 at = (i / width) * grid.stride + i % width;
    u32 v = (u32)d->components[ci].lossless_samples[at] << component_pt[ci];
    u32 b = p <= 8 ? v << (8 - p) : (v + (1u << (p - 9))) >> (p - 8);
    return Min(b, 255u);
  };
  for (u64 i = 0; i < count; i++) {
    u8 *o = rgba + 4 * i;
    switch (d->component_count) {
      case 1: o[0] = o[1] = o[2] = (u8)byte_of(0, i); break;
      // Two components have no colour interpretation: opaque black, no third plane read.
      case 2: o[0] = o[1] = o[2] = 0; break;
      case 3:
        o[0] = (u8)byte_of(0, i);
        o[1] = (u8)byte_of(1, i);
        o[2] = (u8)byte_of(2, i);
        break;
      default: {
        u32 k = 255 - byte_of(3, i);
        o[0] = (u8)(byte_of(0, i) * k / 255);
        o[1] = (u8)(byte_of(1, i) * k / 255);
        o[2] = (u8)(byte_of(2, i) * k / 255);
        break;
      }
    }
    o[3] = 255;
  }
  JPEG_FillImage(d, out, rgba);
  return 1;
}
