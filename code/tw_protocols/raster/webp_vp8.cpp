// The lossy WebP decoder's bitstream side: the frame tag and sizes, the boolean decoder, the
// frame header with every macroblock's modes, the token partitions, coefficient tokens and
// dequantisation, and the macroblock loop. Key frames only; the loop-filter fields are read and
// not applied.
#include "tw_protocols/raster/webp_vp8.h"

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_image.h"

////////////////////////////////
// Boolean decoder

b32 VP8_BoolInit(VP8_BoolDecoder *d, const u8 *data, u64 size) {
  MemoryZeroStruct(d);
  if (!data || size == 0) return 0;
  d->data = data;
  d->size = size;
  d->range = 255;
  d->bit_count = -8;
  VP8_BoolLoad(d);
  return 1;
}

u32 VP8_ReadLiteral(VP8_BoolDecoder *d, u32 bit_count) {
  u32 v = 0;
  for (u32 i = 0; i < bit_count; i++) v = (v << 1) | VP8_ReadBool(d, 128);
  return v;
}

i32 VP8_ReadFlaggedSigned(VP8_BoolDecoder *d, u32 bit_count) {
  if (!VP8_ReadBool(d, 128)) return 0;
  i32 magnitude = (i32)VP8_ReadLiteral(d, bit_count);
  return VP8_ReadBool(d, 128) ? -magnitude : magnitude;
}

u32 VP8_ReadTree(VP8_BoolDecoder *d, const i8 *tree, const u8 *probs) {
  i32 i = 0;
  while ((i = tree[i + VP8_ReadBool(d, probs[i >> 1])]) > 0) {
  }
  return (u32)-i;
}

////////////////////////////////
// Frame header and modes

namespace {

// The sub-block mode a neighbour without sub-blocks stands for: DC, V, H, TM give B_DC, B_VE,
// B_HE, B_TM.
const u8 kVp8SubblockModeOfLumaMode[4] = {0, 2, 3, 1};

void Vp8ParseModes(VP8_Decoder *d, Arena *arena) {
  VP8_BoolDecoder *br = &d->first;
  u32 columns = d->mb_columns;
  // The sub-block modes along the bottom of the row above (4 per column) and down the right of
  // the macroblock to the left.
  u8 *above_modes = PushArray(arena, u8, (u64)columns * 4);
  for (u32 r = 0; r < d->mb_rows; r++) {
    u8 left_modes[4] = {0, 0, 0, 0};
    for (u32 c = 0; c < columns; c++) {
      VP8_MacroblockInfo *mb = &d->macroblocks[(u64)r * columns + c];
      if (d->segmentation_enabled && d->update_segment_map) {
        mb->segment = (u8)(VP8_ReadBool(br, d->segment_probs[0]) ? 2 + VP8_ReadBool(br, d->segment_probs[2])
                                                                    : VP8_ReadBool(br, d->segment_probs[1]));
      }
      mb->skips_coefficients = d->skip_enabled ? (u8)VP8_ReadBool(br, d->skip_probability) : 0;
      mb->luma_mode = (u8)VP8_ReadTree(br, VP8_KeyFrameLumaTree, VP8_KeyFrameLumaProbs);
      u8 *above = above_modes + 4 * c;
      if (mb->luma_mode == 4) {
        mb->uses_subblocks = 1;
        for (u32 sby = 0; sby < 4; sby++) {
          for (u32 sbx = 0; sbx < 4; sbx++) {
            u8 mode = (u8)VP8_ReadTree(br, VP8_SubblockTree, VP8_KeyFrameSubblockProbs[above[sbx]][left_modes[sby]]);
            mb->subblock_modes[sby * 4 + sbx] = mode;
            above[sbx] = mode;
            left_modes[sby] = mode;
          }
        }
      } else {
        u8 implied = kVp8SubblockModeOfLumaMode[mb->luma_mode];
        for (u32 i = 0; i < 4; i++) above[i] = left_modes[i] = implied;
      }
      mb->chroma_mode = (u8)VP8_ReadTree(br, VP8_ChromaTree, VP8_KeyFrameChromaProbs);
    }
  }
}

}  // namespace

b32 VP8_ParseFrameHeader(VP8_Decoder *d, Arena *arena) {
  VP8_BoolDecoder *br = &d->first;
  if (VP8_ReadBool(br, 128)) return 0;  // colour space 1 is reserved
  VP8_ReadBool(br, 128);                // clamping type: results are clamped either way

  d->segmentation_enabled = VP8_ReadBool(br, 128);
  d->segment_probs[0] = d->segment_probs[1] = d->segment_probs[2] = 255;
  if (d->segmentation_enabled) {
    d->update_segment_map = VP8_ReadBool(br, 128);
    d->update_segment_data = VP8_ReadBool(br, 128);
    if (d->update_segment_data) {
      d->segment_values_absolute = VP8_ReadBool(br, 128);
      for (u32 s = 0; s < 4; s++) d->segment_quantizer[s] = (i8)VP8_ReadFlaggedSigned(br, 7);
      for (u32 s = 0; s < 4; s++) d->segment_filter_level[s] = (i8)VP8_ReadFlaggedSigned(br, 6);
    }
    if (d->update_segment_map) {
      for (u32 i = 0; i < 3; i++) d->segment_probs[i] = VP8_ReadBool(br, 128) ? (u8)VP8_ReadLiteral(br, 8) : 255;
    }
  }

  d->filter_type = VP8_ReadBool(br, 128);
  d->filter_level = VP8_ReadLiteral(br, 6);
  d->sharpness = VP8_ReadLiteral(br, 3);
  if (VP8_ReadBool(br, 128) && VP8_ReadBool(br, 128)) {
    // Reference-frame and mode deltas of the loop filter: read past.
    for (u32 i = 0; i < 8; i++) VP8_ReadFlaggedSigned(br, 6);
  }

  d->partition_count = 1u << VP8_ReadLiteral(br, 2);
  d->base_quantizer = VP8_ReadLiteral(br, 7);
  for (u32 i = 0; i < 5; i++) d->quantizer_deltas[i] = VP8_ReadFlaggedSigned(br, 4);
  VP8_ReadBool(br, 128);  // refresh entropy probabilities: one frame, nothing to keep

  for (u32 t = 0; t < 4; t++) {
    for (u32 b = 0; b < 8; b++) {
      for (u32 c = 0; c < 3; c++) {
        for (u32 p = 0; p < 11; p++) {
          if (VP8_ReadBool(br, VP8_CoefficientUpdateProbs[t][b][c][p])) {
            d->coefficient_probs[t][b][c][p] = (u8)VP8_ReadLiteral(br, 8);
          }
        }
      }
    }
  }
  d->skip_enabled = VP8_ReadBool(br, 128);
  d->skip_probability = d->skip_enabled ? VP8_ReadLiteral(br, 8) : 0;

  Vp8ParseModes(d, arena);
  return 1;
}

////////////////////////////////
// Dequantisation and tokens

static inline i32 Vp8QuantIndex(i32 q) { return q < 0 ? 0 : q > 127 ? 127 : q; }

void VP8_DequantFactors(const VP8_Decoder *d, i32 q, VP8_QuantFactors *out) {
  const i32 *delta = d->quantizer_deltas;
  out->y1[0] = VP8_DcQuantLookup[Vp8QuantIndex(q + delta[0])];
  out->y1[1] = VP8_AcQuantLookup[Vp8QuantIndex(q)];
  out->y2[0] = 2 * VP8_DcQuantLookup[Vp8QuantIndex(q + delta[1])];
  // ac x 155 / 100 for every table value.
  i32 y2_ac = (VP8_AcQuantLookup[Vp8QuantIndex(q + delta[2])] * 101581) >> 16;
  out->y2[1] = y2_ac < 8 ? 8 : y2_ac;
  i32 uv_dc = VP8_DcQuantLookup[Vp8QuantIndex(q + delta[3])];
  out->uv[0] = uv_dc > 132 ? 132 : uv_dc;
  out->uv[1] = VP8_AcQuantLookup[Vp8QuantIndex(q + delta[4])];
}

// The extra bits of a category, most significant first.
static u32 Vp8ReadExtra(VP8_BoolDecoder *br, const u8 *probs) {
  u32 v = 0;
  for (; *probs; probs++) v = (v << 1) | VP8_ReadBool(br, *probs);
  return v;
}

u32 VP8_ReadCoefficients(VP8_BoolDecoder *br, const u8 (*probs)[3][11], u32 context, u32 first, const i32 *factors,
                         i16 *block) {
  u32 n = first;
  const u8 *p = probs[VP8_CoefficientBands[n]][context];
  while (n < 16) {
    if (!VP8_ReadBool(br, p[0])) return n;  // end of block
    while (!VP8_ReadBool(br, p[1])) {       // a zero; no end-of-block test follows it
      if (++n == 16) return 16;
      p = probs[VP8_CoefficientBands[n]][0];
    }
    i32 value;
    u32 next_context;
    if (!VP8_ReadBool(br, p[2])) {
      value = 1;
      next_context = 1;
    } else {
      next_context = 2;
      if (!VP8_ReadBool(br, p[3])) {
        value = !VP8_ReadBool(br, p[4]) ? 2 : 3 + (i32)VP8_ReadBool(br, p[5]);
      } else if (!VP8_ReadBool(br, p[6])) {
        if (!VP8_ReadBool(br, p[7])) {
          value = 5 + (i32)VP8_ReadBool(br, 159);
        } else {
          value = 7 + 2 * (i32)VP8_ReadBool(br, 165);
          value += (i32)VP8_ReadBool(br, 145);
        }
      } else {
        u32 high = VP8_ReadBool(br, p[8]);
        u32 category = 2 * high + VP8_ReadBool(br, p[9 + high]);
        static const u8 *const extra_probs[4] = {VP8_Category3Probs, VP8_Category4Probs, VP8_Category5Probs,
                                                 VP8_Category6Probs};
        value = (i32)Vp8ReadExtra(br, extra_probs[category]) + 3 + (8 << category);
      }
    }
    if (VP8_ReadBool(br, 128)) value = -value;
    // Dequantised products are kept to 16 bits, as the format's reference decoder stores them.
    block[VP8_Zigzag[n]] = (i16)(value * factors[n > 0]);
    if (++n == 16) return 16;
    p = probs[VP8_CoefficientBands[n]][next_context];
  }
  return n;
}

void VP8_ParseResiduals(VP8_Decoder *d, VP8_BoolDecoder *br, const VP8_MacroblockInfo *mb, u32 column,
                        const VP8_QuantFactors *q, i16 *coefficients, u8 *ends) {
  u8 *above = d->above_contexts + 9 * (u64)column;
  u8 *left = d->left_contexts;
  if (mb->skips_coefficients) {
    for (u32 i = 0; i < 25; i++) ends[i] = 0;
    for (u32 i = 0; i < 8; i++) above[i] = left[i] = 0;
    // A macroblock with sub-blocks has no Y2 block: its Y2 contexts carry over.
    if (!mb->uses_subblocks) above[8] = left[8] = 0;
    return;
  }
  u32 first = 0, y_type = 3;
  const i32 *y_factors = q->y1;
  i32 ac_only[2] = {q->y1[1], q->y1[1]};
  if (!mb->uses_subblocks) {
    u32 end = VP8_ReadCoefficients(br, d->coefficient_probs[1], left[8] + above[8], 0, q->y2, coefficients + 24 * 16);
    ends[24] = (u8)end;
    above[8] = left[8] = end > 0;
    first = 1;
    y_type = 0;
    y_factors = ac_only;
  } else {
    ends[24] = 0;
  }
  for (u32 by = 0; by < 4; by++) {
    for (u32 bx = 0; bx < 4; bx++) {
      u32 i = by * 4 + bx;
      u32 end = VP8_ReadCoefficients(br, d->coefficient_probs[y_type], left[by] + above[bx], first, y_factors,
                                     coefficients + i * 16);
      ends[i] = (u8)end;
      above[bx] = left[by] = end > first;
    }
  }
  for (u32 plane = 0; plane < 2; plane++) {
    u32 base = 4 + 2 * plane;
    for (u32 by = 0; by < 2; by++) {
      for (u32 bx = 0; bx < 2; bx++) {
        u32 i = 16 + 4 * plane + by * 2 + bx;
        u32 end = VP8_ReadCoefficients(br, d->coefficient_probs[2], left[base + by] + above[base + bx], 0, q->uv,
                                       coefficients + i * 16);
        ends[i] = (u8)end;
        above[base + bx] = left[base + by] = end > 0;
      }
    }
  }
}

void VP8_DecodeMacroblocks(VP8_Decoder *d) {
  VP8_QuantFactors factors[4];
  for (u32 s = 0; s < 4; s++) {
    i32 q = (i32)d->base_quantizer;
    if (d->segmentation_enabled) {
      q = d->segment_values_absolute ? d->segment_quantizer[s] : q + d->segment_quantizer[s];
    }
    VP8_DequantFactors(d, Vp8QuantIndex(q), &factors[s]);
  }
  MemoryZero(d->above_contexts, 9 * (u64)d->mb_columns);
  alignas(16) i16 coefficients[25 * 16];
  u8 ends[25];
  MemoryZero(coefficients, sizeof(coefficients));
  for (u32 r = 0; r < d->mb_rows; r++) {
    MemoryZero(d->left_contexts, sizeof(d->left_contexts));
    VP8_BoolDecoder *br = &d->partitions[r & (d->partition_count - 1)];
    for (u32 c = 0; c < d->mb_columns; c++) {
      const VP8_MacroblockInfo *mb = &d->macroblocks[(u64)r * d->mb_columns + c];
      VP8_ParseResiduals(d, br, mb, c, &factors[mb->segment & 3], coefficients, ends);
      VP8_ReconstructMacroblock(d, mb, r, c, coefficients, ends);
      // Back to zeros for the next macroblock: the blocks that were read, and the Y DC values
      // the second-order block wrote.
      for (u32 i = 0; i < 25; i++) {
        if (ends[i]) MemoryZero(coefficients + 16 * i, 16 * sizeof(i16));
      }
      if (!mb->uses_subblocks) {
        for (u32 i = 0; i < 16; i++) coefficients[16 * i] = 0;
      }
    }
    VP8_YuvToRgba(d, r);
    // The row's last lines become the row above the next one; the column left of them is 129.
    memcpy(d->y - d->y_stride - 1, d->y + 15 * d->y_stride - 1, d->y_stride);
    memcpy(d->u - d->uv_stride - 1, d->u + 7 * d->uv_stride - 1, d->uv_stride);
    memcpy(d->v - d->uv_stride - 1, d->v + 7 * d->uv_stride - 1, d->uv_stride);
  }
}

////////////////////////////////
// Entry point

void WebP_DecodeVP8(RasterImage *out, Arena *arena, Str8 payload) {
  MemoryZeroStruct(out);
  if (!arena || !payload.str || payload.size < 10) return;
  const u8 *bytes = payload.str;
  if (bytes[3] != 0x9d || bytes[4] != 0x01 || bytes[5] != 0x2a) return;
  u32 tag = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16);
  u32 first_size = tag >> 5;
  if ((tag & 1) || ((tag >> 1) & 7) > 3 || !((tag >> 4) & 1) || first_size == 0 || first_size > payload.size - 10) {
    return;
  }
  // The top two bits of each size are an upscaling hint, not part of the size.
  u32 width = LoadU16LE(bytes + 6) & 0x3fff;
  u32 height = LoadU16LE(bytes + 8) & 0x3fff;
  if (width == 0 || height == 0 || !Raster_DimensionsOk(width, height, 4)) return;

  // Row planes, modes and contexts are working memory; only the RGBA pixels go on the caller's
  // arena.
  TempArena scratch = ScratchBegin(&arena, 1);
  Arena *work = scratch.arena;
  VP8_Decoder d = {};
  d.width = width;
  d.height = height;
  d.mb_columns = (width + 15) / 16;
  d.mb_rows = (height + 15) / 16;
  d.y_stride = 16 * d.mb_columns + 1;
  d.uv_stride = 8 * d.mb_columns + 1;
  u64 y_lines = 17, uv_lines = 9;
  u8 *planes = PushArrayNoZero(work, u8, d.y_stride * y_lines + 2 * d.uv_stride * uv_lines);
  u8 *plane_starts[3] = {planes, planes + d.y_stride * y_lines, planes + d.y_stride * y_lines + d.uv_stride * uv_lines};
  u32 strides[3] = {d.y_stride, d.uv_stride, d.uv_stride};
  u64 lines[3] = {y_lines, uv_lines, uv_lines};
  for (u32 i = 0; i < 3; i++) {
    // The row above the frame reads 127 (its corner too), the column to its left 129.
    memset(plane_starts[i], 127, strides[i]);
    for (u64 line = 1; line < lines[i]; line++) plane_starts[i][line * strides[i]] = 129;
  }
  d.y = plane_starts[0] + d.y_stride + 1;
  d.u = plane_starts[1] + d.uv_stride + 1;
  d.v = plane_starts[2] + d.uv_stride + 1;
  d.macroblocks = PushArray(work, VP8_MacroblockInfo, (u64)d.mb_columns * d.mb_rows);
  d.above_contexts = PushArray(work, u8, 9 * (u64)d.mb_columns);
  MemoryCopy(d.coefficient_probs, VP8_DefaultCoefficientProbs, sizeof(d.coefficient_probs));

  b32 ok = VP8_BoolInit(&d.first, bytes + 10, first_size) && VP8_ParseFrameHeader(&d, work);
  if (ok) {
    // Sizes of every partition but the last, 24 bits each, right after the first partition. A
    // declared size running past the data fails the frame; the last partition takes the rest,
    // and a cut-short last partition reads as zero bits.
    u64 table = 10 + (u64)first_size;
    u64 table_size = 3 * (u64)(d.partition_count - 1);
    ok = Bytes_RangeOk(payload.size, table, table_size);
    u64 at = table + table_size;
    for (u32 p = 0; ok && p < d.partition_count; p++) {
      u64 size = payload.size - at;
      if (p + 1 < d.partition_count) {
        const u8 *entry = bytes + table + 3 * p;
        u64 declared = entry[0] | (entry[1] << 8) | ((u32)entry[2] << 16);
        if (declared > size) ok = 0;
        size = declared;
      }
      ok = ok && VP8_BoolInit(&d.partitions[p], bytes + at, size);
      at += size;
    }
  }
  if (ok) {
    u64 size = (u64)width * height * 4;
    d.pixels = (u8 *)ArenaPush(arena, size, 16, 0);
    VP8_DecodeMacroblocks(&d);
    // A lossy picture is colour alone; an alpha chunk adds its channel.
    Raster_SetStillImage(out, d.pixels, size, width, height, Raster_SourceChannels(1, 0), RasterFormat_WebP);
  }
  ScratchEnd(scratch);
}
