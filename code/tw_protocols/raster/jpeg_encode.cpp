// The JPEG encoder of the encode dispatch: baseline sequential, Huffman-coded with the standard
// tables, three components at 4:4:4 or 4:2:0, quantisation scaled by a quality number. Alpha is
// ignored; no APP segments, restart markers or comments are written.
#include "tw_protocols/raster/jpeg_encoder.h"

#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_formats.h"

// DC luminance, AC luminance, DC chrominance, AC chrominance, in the order of the DHT segment.
static JpegHuffTable jpeg_encode_huffman[4];
static u32 jpeg_encode_huffman_ready;

static void JpegEnc_InitHuffman(void) {
  if (__atomic_load_n(&jpeg_encode_huffman_ready, __ATOMIC_ACQUIRE)) return;
  const u8 *counts[4] = {jpeg_default_dc_luma_counts, jpeg_default_ac_luma_counts, jpeg_default_dc_chroma_counts,
                         jpeg_default_ac_chroma_counts};
  const u8 *symbols[4] = {jpeg_default_dc_luma_symbols, jpeg_default_ac_luma_symbols, jpeg_default_dc_chroma_symbols,
                          jpeg_default_ac_chroma_symbols};
  const u32 symbol_counts[4] = {12, 162, 12, 162};
  for (u32 i = 0; i < 4; i++) {
    JpegHuffTable *t = &jpeg_encode_huffman[i];
    MemoryZeroStruct(t);
    MemoryCopy(t->counts, counts[i], 16);
    MemoryCopy(t->symbols, symbols[i], symbol_counts[i]);
    JPEG_BuildHuffLookup(t);
  }
  __atomic_store_n(&jpeg_encode_huffman_ready, 1, __ATOMIC_RELEASE);
}

// SOI, DQT, SOF0, DHT and SOS.
static void JpegEnc_WriteHeaders(JpegEncodeBits *w, const u16 quant[2][64], u32 width, u32 height, b32 full_chroma) {
  u8 header[2 + 4 + 2 * 65 + 19 + 4 + 4 * 17 + 2 * (12 + 162) + 14];
  u64 n = 0;
  auto put = [&](u32 byte) { header[n++] = (u8)byte; };
  auto put16 = [&](u32 value) {
    put(value >> 8);
    put(value & 0xFF);
  };
  put(0xFF), put(0xD8);
  put(0xFF), put(0xDB), put16(132);
  for (u32 t = 0; t < 2; t++) {
    put(t);
    for (u32 k = 0; k < 64; k++) put(quant[t][jpeg_zigzag_to_natural[k]]);
  }
  put(0xFF), put(0xC0), put16(17), put(8), put16(height), put16(width), put(3);
  put(1), put(full_chroma ? 0x11 : 0x22), put(0);
  put(2), put(0x11), put(1);
  put(3), put(0x11), put(1);
  put(0xFF), put(0xC4), put16(418);
  const u8 classes[4] = {0x00, 0x10, 0x01, 0x11};
  for (u32 i = 0; i < 4; i++) {
    const JpegHuffTable *t = &jpeg_encode_huffman[i];
    put(classes[i]);
    u32 total = 0;
    for (u32 l = 0; l < 16; l++) {
      put(t->counts[l]);
      total += t->counts[l];
    }
    for (u32 s = 0; s < total; s++) put(t->symbols[s]);
  }
  static const u8 sos[14] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
  for (u8 b : sos) put(b);
  Assert(n == sizeof(header));
  JPEG_EncodeBitsRaw(w, header, n);
}

void JPEG_Encode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *options) {
  MemoryZeroStruct(out);
  if (!arena || !source || !source->pixels || (i32)source->width < 1 || (i32)source->height < 1) return;
  u64 pixel_bytes;
  if (MulU64Overflow((u64)source->width * 4, (u64)source->height, &pixel_bytes) || source->size < pixel_bytes) return;
  u32 quality = options ? options->quality : 0;
  b32 full_chroma = options && options->chroma == 1;

  i32 width = (i32)source->width, height = (i32)source->height;
  i32 m = full_chroma ? 8 : 16;
  u64 mcus_across = ((u64)width + (u64)m - 1) / (u64)m;
  u64 mcu_rows = ((u64)height + (u64)m - 1) / (u64)m;
  u64 capacity;
  if (MulU64Overflow(mcus_across * mcu_rows, full_chroma ? 576 : 1152, &capacity) ||
      AddU64Overflow(capacity, 1024, &capacity) || capacity > U32Max) {
    return;
  }
  u64 padded_width = mcus_across * (u64)m;
  if (!Raster_DimensionsOk(padded_width, (u64)m, 3)) return;  // one strip of the three planes

  u16 scaled[2][64];
  f32 scaled_divisors[2][64];
  const u16(*quant)[64] = jpeg_quality95_quant;
  const f32(*divisors)[64] = jpeg_quality95_divisors;
  if (quality == 0 || quality == 95) {
    JPEG_InitQuality95Tables();
  } else {
    JPEG_ScaleQuantTable(jpeg_base_quant_luma, quality, scaled[0]);
    JPEG_ScaleQuantTable(jpeg_base_quant_chroma, quality, scaled[1]);
    JPEG_BuildFdctDivisors(scaled[0], scaled_divisors[0]);
    JPEG_BuildFdctDivisors(scaled[1], scaled_divisors[1]);
    quant = scaled;
    divisors = scaled_divisors;
  }
  JpegEnc_InitHuffman();
  JPEG_InitBitCountTables();

  u64 start = ArenaPos(arena);
  u8 *buffer = (u8 *)ArenaPush(arena, capacity, 8, 0);
  JpegEncodeBits w;
  // Blocks of extreme values at the finest quantisation can outgrow the estimate: the writer
  // then moves to a larger buffer on the same arena.
  JPEG_EncodeBitsInit(&w, buffer, capacity, arena);
  JpegEnc_WriteHeaders(&w, quant, (u32)width, (u32)height, full_chroma);

  // One MCU row of planes at a time: the strip stays in cache and no plane of the whole image
  // is ever touched.
  TempArena scratch = ScratchBegin(&arena, 1);
  u64 strip_size = padded_width * (u64)m;
  i8 *planes[3];
  for (u32 i = 0; i < 3; i++) planes[i] = PushArrayNoZero(scratch.arena, i8, strip_size);

  const JpegHuffTable *luma_dc = &jpeg_encode_huffman[0], *luma_ac = &jpeg_encode_huffman[1];
  const JpegHuffTable *chroma_dc = &jpeg_encode_huffman[2], *chroma_ac = &jpeg_encode_huffman[3];
  i32 predictors[3] = {};
  alignas(32) f32 block[64];
  alignas(32) i16 coded[64];
  alignas(32) i16 coded_cr[64];
  i32 pw = (i32)padded_width;
  for (u64 my = 0; my < mcu_rows && !w.failed; my++) {
    // Rows past the image repeat its last row.
    i32 first_row = (i32)my * m;
    JPEG_RgbaToYcc(source->pixels + (u64)first_row * (u64)width * 4, width, Min(m, height - first_row), pw, m,
                   planes[0], planes[1], planes[2]);
    for (u64 mx = 0; mx < mcus_across; mx++) {
      i32 x = (i32)mx * m, y = 0;
      if (full_chroma) {
        for (u32 c = 0; c < 3; c++) {
          JPEG_LoadBlock(planes[c], pw, x, y, block);
          JPEG_ForwardDctQuantize(block, divisors[c ? 1 : 0], coded);
          JPEG_EncodeBlocks(&w, c ? chroma_dc : luma_dc, c ? chroma_ac : luma_ac, &predictors[c], coded);
        }
      } else {
        for (i32 b = 0; b < 4; b++) {
          JPEG_LoadBlock(planes[0], pw, x + 8 * (b & 1), y + 8 * (b >> 1), block);
          JPEG_ForwardDctQuantize(block, divisors[0], coded);
          JPEG_EncodeBlocks(&w, luma_dc, luma_ac, &predictors[0], coded);
        }
        JPEG_EncodeChroma420(planes[1], planes[2], pw, x, y, divisors[1], coded, coded_cr);
        JPEG_EncodeBlocks(&w, chroma_dc, chroma_ac, &predictors[1], coded);
        JPEG_EncodeBlocks(&w, chroma_dc, chroma_ac, &predictors[2], coded_cr);
      }
    }
  }
  ScratchEnd(scratch);
  JPEG_EncodeBitsFinish(&w);
  static const u8 eoi[2] = {0xFF, 0xD9};
  JPEG_EncodeBitsRaw(&w, eoi, 2);
  if (w.failed) {
    ArenaPopTo(arena, start);
    return;
  }
  out->data = w.start;
  out->size = (u64)(w.out - w.start);
  out->format = RasterFormat_Jpeg;
}
