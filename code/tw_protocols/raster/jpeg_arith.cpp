// Sequential DCT frames with arithmetic coding (T.81 Annex D and F.2.4): the binary decoder, the
// DC and AC decoding procedures with their conditioning, and the single-scan frame decode. The
// coefficients are reconstructed and converted by the same path as progressive frames.
#include "tw_protocols/raster/jpeg_decoder.h"

// Statistics of one scan, all zero at its start.
struct JpegArithStats {
  u8 dc[4][64];
  u8 ac[4][256];
  u8 fixed;  // the sign bin, fixed at the probability of one half
  u32 dc_context[4];
  i32 dc_predictor[4];
};

// The next byte of entropy-coded data: 0 past the end and once a marker was met; a stuffed FF 00
// is the byte FF.
static u32 JpegArith_Fetch(const JpegDecoder *d, JpegArithDecoder *s) {
  if (s->marker || s->pos >= d->size) return 0;
  u32 byte = d->data[s->pos++];
  if (byte != 0xFF) return byte;
  while (s->pos < d->size && d->data[s->pos] == 0xFF) s->pos++;
  if (s->pos >= d->size) return 0;
  u8 next = d->data[s->pos++];
  if (next == 0x00) return 0xFF;
  s->marker = next;
  return 0;
}

u32 JPEG_ArithDecodeBit(const JpegDecoder *decoder, JpegArithDecoder *state, u8 *bin) {
  JpegArithDecoder *s = state;
  while (s->a < 0x8000) {
    if (--s->ct < 0) {
      s->c = (s->c << 8) | JpegArith_Fetch(decoder, s);
      s->ct += 8;
      // The first two bytes are in once the counter climbs back to 0.
      if (s->ct < 0 && ++s->ct == 0) s->a = 0x8000;
    }
    s->a <<= 1;
  }
  u32 sv = *bin;
  u32 entry = jpeg_arith_states[sv & 0x7F];
  u32 nl = entry & 0xFF;  // NLPS with the SWITCH flag in bit 7
  u32 nm = (entry >> 8) & 0xFF;
  u32 qe = entry >> 16;
  s->a -= qe;
  u32 temp = s->a << s->ct;
  if (s->c >= temp) {
    s->c -= temp;
    // Conditional exchange: the smaller interval is the LPS.
    if (s->a < qe) {
      *bin = (u8)((sv & 0x80) ^ nm);
    } else {
      *bin = (u8)((sv & 0x80) ^ nl);
      sv ^= 0x80;
    }
    s->a = qe;
  } else if (s->a < 0x8000) {
    if (s->a < qe) {
      *bin = (u8)((sv & 0x80) ^ nl);
      sv ^= 0x80;
    } else {
      *bin = (u8)((sv & 0x80) ^ nm);
    }
  }
  return sv >> 7;
}

// The magnitude category (doubling from m while the bins from `st` say 1) and the magnitude
// bits 14 bins above the last one used; 0 on a category overflow.
static b32 JpegArith_Magnitude(const JpegDecoder *d, JpegArithDecoder *s, u8 *st, u32 m, u32 *out_v, u8 **out_st) {
  while (JPEG_ArithDecodeBit(d, s, st)) {
    m <<= 1;
    if (m == 0x8000) return 0;
    st++;
  }
  *out_st = st;
  *out_v = m;
  return 1;
}

static u32 JpegArith_Bits(const JpegDecoder *d, JpegArithDecoder *s, u8 *st, u32 m) {
  u32 v = m;
  while (m >>= 1) {
    if (JPEG_ArithDecodeBit(d, s, st)) v |= m;
  }
  return v;
}

// T.81 F.2.4.1 and F.2.4.2: one block's coefficients in natural order (cleared first).
static b32 JpegArith_DecodeBlock(JpegDecoder *d, JpegArithDecoder *s, JpegArithStats *stats, u32 ci,
                                 const JpegComponent *c, i32 *coef) {
  MemoryZero(coef, 64 * sizeof(i32));
  u32 tdc = c->td, tac = c->ta;
  u32 dc_l = (d->dac_defined >> tdc) & 1 ? d->dac_dc_l[tdc] : 0;
  u32 dc_u = (d->dac_defined >> tdc) & 1 ? d->dac_dc_u[tdc] : 1;
  u32 kx = (d->dac_defined >> (4 + tac)) & 1 ? d->dac_ac_kx[tac] : 5;

  // DC difference.
  u8 *dc = stats->dc[tdc];
  u8 *st = dc + stats->dc_context[ci];
  if (JPEG_ArithDecodeBit(d, s, st) == 0) {
    stats->dc_context[ci] = 0;
  } else {
    u32 sign = JPEG_ArithDecodeBit(d, s, st + 1);
    st += 2 + sign;
    u32 m = JPEG_ArithDecodeBit(d, s, st);
    if (m && !JpegArith_Magnitude(d, s, dc + 20, m, &m, &st)) return 0;
    if (m < ((1u << dc_l) >> 1)) {
      stats->dc_context[ci] = 0;
    } else if (m <= ((1u << dc_u) >> 1)) {
      stats->dc_context[ci] = 4 + 4 * sign;
    } else {
      stats->dc_context[ci] = 12 + 4 * sign;
    }
    i32 v = (i32)JpegArith_Bits(d, s, st + 14, m) + 1;
    if (sign) v = -v;
    stats->dc_predictor[ci] = (i32)(i16)(u16)(stats->dc_predictor[ci] + v);
  }
  coef[0] = stats->dc_predictor[ci];

  // AC coefficients.
  u8 *ac = stats->ac[tac];
  for (u32 k = 1; k <= 63; k++) {
    st = ac + 3 * (k - 1);
    if (JPEG_ArithDecodeBit(d, s, st)) break;  // end of block
    while (JPEG_ArithDecodeBit(d, s, st + 1) == 0) {
      st += 3;
      if (++k > 63) return 0;
    }
    u32 sign = JPEG_ArithDecodeBit(d, s, &stats->fixed);
    st += 2;
    u32 m = JPEG_ArithDecodeBit(d, s, st);
    if (m && JPEG_ArithDecodeBit(d, s, st)) {
      if (!JpegArith_Magnitude(d, s, ac + (k <= kx ? 189 : 217), 2, &m, &st)) return 0;
    }
    i32 v = (i32)JpegArith_Bits(d, s, st + 14, m) + 1;
    coef[jpeg_zigzag_to_natural[k]] = sign ? -v : v;
  }
  return 1;
}

i32 JPEG_DecodeArithmetic(JpegDecoder *decoder, RasterImage *out) {
  JpegDecoder *d = decoder;
  const JpegScanHeader *scan = &d->scan;
  if (d->progressive || d->lossless || d->hierarchical) return 0;
  if (scan->ss != 0 || scan->se != 63 || scan->ah != 0 || scan->al != 0) return 0;
  if (!JPEG_AllocComponentPlanes(d)) return 0;
  for (u32 i = 0; i < scan->component_count; i++) {
    const JpegComponent *c = &d->components[scan->component_index[i]];
    if (c->td >= 4 || c->ta >= 4 || !c->coefficients) return 0;
  }
  TempArena scratch = ScratchBegin(&d->arena, 1);
  JpegArithStats *stats = PushStruct(scratch.arena, JpegArithStats);
  stats->fixed = 113;
  JpegArithDecoder state = {};
  state.ct = -16;
  state.pos = d->scan_data_pos;
  i64 mcus_across = ((i64)d->width + 8 * d->hmax - 1) / (8 * d->hmax);
  i64 mcu_rows = ((i64)d->height + 8 * d->vmax - 1) / (8 * d->vmax);
  b32 ok = 1;
  // Walked as an interleaved scan whatever the component count.
  for (i64 my = 0; my < mcu_rows && ok; my++) {
    for (i64 mx = 0; mx < mcus_across && ok; mx++) {
      for (u32 i = 0; i < scan->component_count && ok; i++) {
        u32 ci = scan->component_index[i];
        JpegComponent *c = &d->components[ci];
        for (i64 v = 0; v < c->v && ok; v++) {
          for (i64 h = 0; h < c->h && ok; h++) {
            i64 bx = mx * c->h + h, by = my * c->v + v;
            if (bx >= c->blocks_per_row || by >= c->block_rows) {
              ok = 0;
              break;
            }
            i32 *coef = c->coefficients + 64 * (u64)(by * c->blocks_per_row + bx);
            ok = JpegArith_DecodeBlock(d, &state, stats, ci, c, coef);
          }
        }
      }
    }
  }
  ScratchEnd(scratch);
  if (!ok) return 0;
  // Restart intervals and further scans are not decoded: the scan must end the image.
  if (state.marker) {
    if (state.marker != JpegMarker_EOI) return 0;
  } else {
    u64 p = state.pos;
    if (p >= d->size || d->data[p] != 0xFF) return 0;
    while (p < d->size && d->data[p] == 0xFF) p++;
    if (p >= d->size || d->data[p] != JpegMarker_EOI) return 0;
  }
  return JPEG_DecodeImage(d, out);
}
