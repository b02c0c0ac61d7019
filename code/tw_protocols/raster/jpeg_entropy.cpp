// Huffman entropy decoding of JPEG scans: sequential and progressive block decoders, the scan
// driver (MCU walk, restart markers, stopping and resuming after MCU rows, the end-of-scan and
// damaged-scan rules) and the driver that runs every scan of a frame.
#include "tw_protocols/raster/jpeg_bits.h"

#include <immintrin.h>

i32 JPEG_CoefLimit(u8 precision) {
  if (precision <= 8) return 1024;
  return 1 << (Min((i32)precision, 12) + 2);
}

static u32 JpegEnt_DcLimit(const JpegDecoder *d) { return d->precision == 12 ? 12 : 11; }
static u32 JpegEnt_AcLimit(const JpegDecoder *d) { return d->precision == 12 ? 12 : 10; }

////////////////////////////////
// Sequential blocks

// Where a decoded coefficient goes: the natural position of a zeroed block (last = highest
// zigzag index); the pairs of a band-stream record (out = where the next pair goes; the pair
// holds the zigzag index, which the reconstructing lane maps to its natural position); or
// nowhere, when a lane only walks the data to find where the MCU rows start.
enum JpegEntMode { JpegEnt_Dense = 0, JpegEnt_Stream = 1, JpegEnt_Skip = 2 };

template <int kMode>
struct JpegEntSink {
  i32 *coef;
  u8 *stream;
  u8 *out;
  u32 last;
};

template <int kMode>
static inline void JpegEnt_Emit(JpegEntSink<kMode> *sink, u32 k, i32 value) {
  if constexpr (kMode == JpegEnt_Stream) {
    i16 narrow = (i16)value;
    sink->out[0] = (u8)k;
    memcpy(sink->out + 1, &narrow, 2);
    sink->out += 3;
  } else if constexpr (kMode == JpegEnt_Dense) {
    sink->coef[jpeg_zigzag_to_natural[k]] = value;
    sink->last = k;
  }
}

// The AC coefficients of a block from index k on, exactly and bit by bit where it must: the
// continuation of the fast loop once a code longer than 10 bits or the end of the buffered
// data comes up. 1 when the block ends well.
template <int kMode>
__attribute__((noinline)) static b32 JpegEnt_AcCareful(JpegBitReader *r, const JpegHuffTable *ac, u32 ac_limit, u32 k,
                                                       JpegEntSink<kMode> *sink) {
  while (k < 64) {
    i32 symbol = JpegBits_Symbol(r, ac);
    if (symbol < 0) return 0;
    u32 rs = (u32)symbol, z = rs & 15;
    if (z == 0) {
      if (rs == 0) return 1;
      if (rs != 0xF0) return 0;
      k += 16;
      continue;
    }
    // A coefficient whose code and value fit the 12-bit fast table is taken without the size
    // check, as the fast table takes it.
    if (z > ac_limit && ac->length[rs] + z > 12) return 0;
    k += rs >> 4;
    if (k >= 64) return 0;
    u32 v;
    if (!JpegBits_Take(r, z, &v)) return 0;
    JpegEnt_Emit(sink, k, JpegBits_Extend(v, z));
    k++;
  }
  return 1;
}

// 1 - 2^z: what EXTEND adds to a z-bit value whose first bit is 0.
static const i32 jpeg_extend_offset[16] = {0,     -1,    -3,     -7,     -15,    -31,    -63,    -127,
                                           -255,  -511,  -1023,  -2047,  -4095,  -8191,  -16383, -32767};

// Decodes one block into the sink (zeroed coefficients, the stream record at sink->stream, or
// nothing), with the component's DC prediction in *dc_predictor.
template <int kMode>
static i32 JpegEnt_DecodeSequentialT(JpegDecoder *d, JpegBitReader *r, JpegComponent *c, i32 *dc_predictor,
                                     JpegEntSink<kMode> *sink) {
  if (c->td >= 4 || c->ta >= 4) return 0;
  const JpegHuffTable *dc = &d->dc_tables[c->td];
  const JpegHuffTable *ac = &d->ac_tables[c->ta];
  if (!dc->defined || !ac->defined) return 0;
  const u32 dc_limit = JpegEnt_DcLimit(d);
  const u32 ac_limit = JpegEnt_AcLimit(d);

  // DC difference: the same packed lookup when the code is short and 26 bits are buffered (the
  // value takes at most 12 more), else the careful reader.
  i32 diff = 0;
  {
    if (r->bit_count < 26) JpegBits_Fill(r);
    u32 entry = r->bit_count >= 26 ? dc->lookup_packed[r->bits >> 54] : 0;
    u32 s;
    if (entry) {
      s = entry & 0xFF;
      if (s > dc_limit) return 0;
      u32 total = entry >> 16;
      if (s) {
        u32 v = (u32)(r->bits >> (63 - total) >> 1) & ((1u << s) - 1);
        diff = (i32)v + (jpeg_extend_offset[s] & ((i32)(v >> (s - 1)) - 1));
      }
      r->bits <<= total;
      r->bit_count -= total;
    } else {
      i32 symbol = JpegBits_Symbol(r, dc);
      if (symbol < 0 || (u32)symbol > dc_limit) return 0;
      s = (u32)symbol;
      u32 v;
      if (!JpegBits_Take(r, s, &v)) return 0;
      if (s) diff = JpegBits_Extend(v, s);
    }
  }
  i64 predictor = (i64)*dc_predictor + diff;
  if (predictor > 0x7FFFFFFF || predictor < -(i64)0x80000000) return 0;
  *dc_predictor = (i32)predictor;
  if constexpr (kMode == JpegEnt_Stream) {
    i32 dc_value = (i32)predictor;
    memcpy(sink->stream, &dc_value, 4);
  } else if constexpr (kMode == JpegEnt_Dense) {
    sink->coef[0] = (i32)predictor;
  }

  // AC coefficients. The common case stays in this loop: a code of at most 10 bits found by one
  // lookup that also gives the value's size, code and value taken with one shift, EXTEND without
  // a branch. With 26 bits buffered no further check is needed for the symbol (code and value
  // of a 10-bit lookup take at most 25). Anything else continues in JpegEnt_AcCareful.
  const u32 *lookup = ac->lookup_packed;
  // The sink's fields in registers: the careful continuation takes the sink by address.
  JpegEntSink<kMode> local = *sink;
  const u8 *data = r->data;
  // Eight-byte reads stop short of the end and after a marker; the careful fill takes over there.
  const u64 fast_end = r->marker || r->size < 8 ? 0 : r->size - 8;
  u64 bits = r->bits, pos = r->pos;
  u32 count = r->bit_count;
  __asm__("" : "+r"(bits), "+r"(pos));
  u32 k = 1;
  b32 ok = 1;
  for (;;) {
    if (count < 26) {
      u64 w;
      if (__builtin_expect(pos <= fast_end && !JpegBits_FFBytes(w = LoadU64BE(data + pos)), 1)) {
        u32 take = (63 - count) >> 3;
        u32 filled = count + 8 * take;
        bits = (bits | (w >> count)) & ~(~0ull >> filled);
        count = filled;
        pos += take;
      } else {
        r->bits = bits;
        r->bit_count = count;
        r->pos = pos;
        JpegBits_Fill(r);
        bits = r->bits;
        count = r->bit_count;
        pos = r->pos;
        __asm__("" : "+r"(bits), "+r"(pos));
      }
    }
    u32 entry = lookup[bits >> 54];
    if (__builtin_expect(entry == 0 || count < 26, 0)) {
      r->bits = bits;
      r->bit_count = count;
      r->pos = pos;
      *sink = local;
      ok = JpegEnt_AcCareful(r, ac, ac_limit, k, sink);
      local = *sink;
      break;
    }
    u32 total = entry >> 16;
    u32 rs = entry & 0xFF;
    u32 z = rs & 15;
    u64 taken = bits >> (63 - total) >> 1;
    bits <<= total;
    count -= total;
    if (__builtin_expect(z == 0, 0)) {
      if (rs == 0) goto store;
      if (rs != 0xF0) {
        ok = 0;
        goto store;
      }
      k += 16;
      if (k >= 64) goto store;
      continue;
    }
    if (z > ac_limit && total > 12) {
      ok = 0;
      goto store;
    }
    k += rs >> 4;
    if (__builtin_expect(k >= 64, 0)) {
      ok = 0;
      goto store;
    }
    {
      u32 v = (u32)taken & ((1u << z) - 1);
      // The value's first bit sits at position z - 1 of v.
      i32 value = (i32)v + (jpeg_extend_offset[z] & ((i32)(v >> (z - 1)) - 1));
      JpegEnt_Emit(&local, k, value);
    }
    if (++k >= 64) goto store;
    continue;
  store:
    r->bits = bits;
    r->bit_count = count;
    r->pos = pos;
    break;
  }
  *sink = local;
  if constexpr (kMode == JpegEnt_Stream) {
    sink->last = (u32)(sink->out - (sink->stream + 5)) / 3;
    sink->stream[4] = (u8)sink->last;
  }
  return ok;
}

static i32 JpegEnt_DecodeSequential(JpegDecoder *d, JpegBitReader *r, JpegComponent *c, i32 *coef, u32 *out_last) {
  JpegEntSink<JpegEnt_Dense> sink = {coef, 0, 0, 0};
  i32 ok = JpegEnt_DecodeSequentialT<JpegEnt_Dense>(d, r, c, &c->dc_predictor, &sink);
  *out_last = sink.last;
  return ok;
}

i32 JPEG_DecodeBlockSequential(JpegDecoder *decoder, JpegBitReader *reader, JpegComponent *component,
                               i32 *out_coefficients) {
  u32 last;
  return JpegEnt_DecodeSequential(decoder, reader, component, out_coefficients, &last);
}

////////////////////////////////
// Progressive blocks

// 1 when the coefficients before natural index `end` (a multiple of 8) lie within the limit.
static b32 JpegEnt_WithinLimit(const i32 *coef, i32 limit, u32 end) {
  __m256i bound = _mm256_set1_epi32(limit);
  __m256i over = _mm256_setzero_si256();
  for (u32 i = 0; i < end; i += 8) {
    __m256i v = _mm256_abs_epi32(_mm256_loadu_si256((const __m256i *)(coef + i)));
    // abs(INT32_MIN) stays negative: compare as unsigned by flipping the sign bit.
    over = _mm256_or_si256(over, _mm256_cmpgt_epi32(_mm256_xor_si256(v, _mm256_set1_epi32((i32)0x80000000)),
                                                    _mm256_xor_si256(bound, _mm256_set1_epi32((i32)0x80000000))));
  }
  return _mm256_testz_si256(over, over);
}

// The last natural row (index / 8) of any of zigzag positions 0..k.
static const u8 jpeg_band_last_row[64] = {
    0, 0, 1, 2, 2, 2, 2, 2, 2, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

// Applies a correction bit to an already nonzero coefficient (T.81 G.1.2.3).
static b32 JpegEnt_Refine(JpegBitReader *r, i32 *c, i32 p) {
  u32 bit;
  if (!JpegBits_Take(r, 1, &bit)) return 0;
  i64 magnitude = *c < 0 ? -(i64)*c : (i64)*c;
  if (bit && (magnitude & p) == 0) {
    i64 v = (i64)*c + (*c > 0 ? p : -p);
    if (v > 0x7FFFFFFF || v < -(i64)0x80000000) return 0;
    *c = (i32)v;
  }
  return 1;
}

// *out_wrote: set when a coefficient may have changed (left alone otherwise).
static i32 JpegEnt_DecodeProgressive(JpegDecoder *d, JpegBitReader *r, JpegComponent *c, const JpegScanHeader *scan,
                                     i32 *coef, u32 *eob_run, b32 *out_wrote) {
  if (c->td >= 4 || c->ta >= 4) return 0;
  const u8 *zigzag = jpeg_zigzag_to_natural;
  const u32 al = scan->al;
  if (scan->ss == 0) {
    if (scan->ah == 0) {
      const JpegHuffTable *dc = &d->dc_tables[c->td];
      if (!dc->defined) return 0;
      i32 s = JpegBits_Symbol(r, dc);
      if (s < 0 || (u32)s > JpegEnt_DcLimit(d)) return 0;
      u32 v;
      if (!JpegBits_Take(r, (u32)s, &v)) return 0;
      i32 diff = s ? JpegBits_Extend(v, (u32)s) : 0;
      i64 predictor = (i64)c->dc_predictor + diff;
      if (predictor > 0x7FFFFFFF || predictor < -(i64)0x80000000) return 0;
      c->dc_predictor = (i32)predictor;
      i64 value = predictor * ((i64)1 << al);
      // Kept within i32 so the limit check below sees a value of the same sign and size class.
      *out_wrote = 1;
      coef[0] = (i32)Max(Min(value, (i64)0x7FFFFFFF), -(i64)0x7FFFFFFF);
    } else {
      u32 bit;
      if (!JpegBits_Take(r, 1, &bit)) return 0;
      if (bit) {
        i64 v = (i64)coef[0] + ((i64)1 << al);
        if (v > 0x7FFFFFFF) return 0;
        *out_wrote = 1;
        coef[0] = (i32)v;
      }
    }
    return 1;
  }

  const JpegHuffTable *ac = &d->ac_tables[c->ta];
  if (!ac->defined) return 0;
  const u32 se = scan->se;
  if (scan->ah == 0) {
    if (*eob_run > 0) {
      (*eob_run)--;
      return 1;
    }
    const u32 ac_limit = JpegEnt_AcLimit(d);
    const u32 *packed = ac->lookup_packed;
    for (u32 k = scan->ss; k <= se;) {
      // A code of at most 10 bits with its value, when 26 bits are buffered: one lookup and one
      // shift for both. The buffer is filled exactly when JpegBits_Symbol would fill it, so the
      // read position (which the damaged-scan rule looks at) stays the same.
      if (r->bit_count < 16) JpegBits_Fill(r);
      u32 entry = r->bit_count >= 26 ? packed[r->bits >> 54] : 0;
      if (entry && (entry & 15) && (entry & 15) <= ac_limit) {
        u32 total = entry >> 16, z = entry & 15;
        k += (entry >> 4) & 15;
        if (k > se) return 0;
        u32 v = (u32)(r->bits >> (63 - total) >> 1) & ((1u << z) - 1);
        r->bits <<= total;
        r->bit_count -= total;
        i32 value = (i32)v + (jpeg_extend_offset[z] & ((i32)(v >> (z - 1)) - 1));
        *out_wrote = 1;
        coef[zigzag[k]] = value * (1 << al);
        c->nonzero_ac |= 1ull << k;
        k++;
        continue;
      }
      i32 rs = JpegBits_Symbol(r, ac);
      if (rs < 0) return 0;
      u32 z = (u32)rs & 15, run = (u32)rs >> 4;
      if (z > ac_limit) return 0;
      if (z) {
        k += run;
        if (k > se) return 0;
        u32 v;
        if (!JpegBits_Take(r, z, &v)) return 0;
        *out_wrote = 1;
        coef[zigzag[k]] = JpegBits_Extend(v, z) * (1 << al);
        c->nonzero_ac |= 1ull << k;
        k++;
      } else if (run == 15) {
        k += 16;
      } else {
        u32 extra;
        if (!JpegBits_Take(r, run, &extra)) return 0;
        *eob_run = (1u << run) + extra;
        break;
      }
    }
    if (*eob_run > 0) (*eob_run)--;
    return 1;
  }

  // Refinement of an AC band.
  *out_wrote = 1;
  const i32 p = 1 << al;
  u32 k = scan->ss;
  if (*eob_run == 0) {
    while (k <= se) {
      i32 rs = JpegBits_Symbol(r, ac);
      if (rs < 0) return 0;
      u32 z = (u32)rs & 15, run = (u32)rs >> 4;
      i32 value = 0;
      if (z == 0) {
        if (run < 15) {
          u32 extra;
          if (!JpegBits_Take(r, run, &extra)) return 0;
          *eob_run = (1u << run) + extra;
          break;
        }
      } else {
        if (z != 1) return 0;
        u32 bit;
        if (!JpegBits_Take(r, 1, &bit)) return 0;
        value = bit ? p : -p;
      }
      b32 placed = 0;
      while (k <= se) {
        i32 *cp = &coef[zigzag[k]];
        if (*cp != 0) {
          if (!JpegEnt_Refine(r, cp, p)) return 0;
        } else {
          if (run == 0) {
            if (value) {
              *cp = value;
              c->nonzero_ac |= 1ull << k;
            }
            placed = 1;
            k++;
            break;
          }
          run--;
        }
        k++;
      }
      if (!placed && value) return 0;
    }
  }
  if (*eob_run > 0) {
    for (; k <= se; k++) {
      i32 *cp = &coef[zigzag[k]];
      if (*cp != 0 && !JpegEnt_Refine(r, cp, p)) return 0;
    }
    (*eob_run)--;
  }
  return 1;
}

i32 JPEG_DecodeBlockProgressive(JpegDecoder *decoder, JpegBitReader *reader, JpegComponent *component,
                                const JpegScanHeader *scan, i32 *coefficients, u32 *eob_run) {
  b32 wrote = 0;
  i32 ok = JpegEnt_DecodeProgressive(decoder, reader, component, scan, coefficients, eob_run, &wrote);
  i32 limit = JPEG_CoefLimit(decoder->precision);
  // Every coefficient is within the limit before the call (they start at zero and a failed
  // check clamps them all), and the call changes at most the scan's band: a block left alone
  // needs no check, and the rows of 8 that hold the band stand for all 64, without reading the
  // cache lines of the rest.
  if (!wrote) return ok;
  u32 end = 8 * (jpeg_band_last_row[Min((u32)scan->se, 63u)] + 1u);
  if (JpegEnt_WithinLimit(coefficients, limit, end)) return ok;
  // A block that fails the magnitude check keeps its coefficients within the limit, so the
  // scans decoded before it still reconstruct (the dequantised values stay inside i32).
  for (u32 i = 0; i < 64; i++) coefficients[i] = Max(Min(coefficients[i], limit), -limit);
  return 0;
}

////////////////////////////////
// Scan driver

// Finds the first marker at or after pos: FF, fill FFs, then a byte other than 00. Returns the
// position of its code byte, or size when there is none.
static u64 JpegEnt_FindMarker(const u8 *data, u64 size, u64 pos) {
  while (pos < size) {
    const u8 *ff = (const u8 *)memchr(data + pos, 0xFF, size - pos);
    if (!ff) return size;
    u64 q = (u64)(ff - data) + 1;
    while (q < size && data[q] == 0xFF) q++;
    if (q >= size) return size;
    if (data[q] != 0x00) return q;
    pos = q + 1;
  }
  return size;
}

// The end-of-scan rules once the last MCU is decoded: the marker that ends the scan and the
// position after it.
static i32 JpegEnt_ScanEnd(JpegDecoder *d, JpegBitReader *r, u64 *out_end, u8 *out_marker) {
  if (r->marker) {
    *out_marker = (u8)r->marker;
    *out_end = r->pos;
    return 1;
  }
  const u8 *data = r->data;
  u64 size = r->size;
  u64 pos = r->pos;
  if (pos < size && data[pos] == 0xFF) {
    u64 q = pos;
    while (q < size && data[q] == 0xFF) q++;
    if (q < size && data[q] != 0x00) {
      *out_marker = data[q];
      *out_end = q + 1;
      return 1;
    }
  }
  u64 m = JpegEnt_FindMarker(data, size, pos);
  b32 small = d->width <= 32 && d->height <= 32;
  if (m < size && (d->progressive || small)) {
    u8 marker = data[m];
    if ((marker == JpegMarker_EOI || marker == JpegMarker_SOS) && m + 1 - pos <= 4096) {
      *out_marker = marker;
      *out_end = m + 1;
      return 1;
    }
  }
  if (m < size && !d->progressive) {
    u64 next = JpegEnt_FindMarker(data, size, m + 1);
    if (next < size && data[next] == JpegMarker_EOI) {
      *out_marker = JpegMarker_EOI;
      *out_end = next + 1;
      return 1;
    }
  }
  if (d->uses_default_huffman) {
    *out_marker = JpegMarker_EOI;
    *out_end = pos;
    return 1;
  }
  return 0;
}

// What a block decoding failure means for the scan: 1 when the scan ends there successfully
// (with EOI at the reader's position), 0 when it fails.
static i32 JpegEnt_BlockFailure(JpegDecoder *d, JpegBitReader *r, u64 *out_end, u8 *out_marker) {
  b32 at_end = r->marker == JpegMarker_EOI || r->pos >= r->size;
  b32 tolerant = d->progressive || d->uses_default_huffman;
  if (!(tolerant && at_end)) {
    if (r->marker != 0 && r->marker != JpegMarker_EOI) return 0;
    if (!at_end) return 0;
    if (!d->progressive && d->component_count != 1) return 0;
  }
  *out_marker = JpegMarker_EOI;
  *out_end = r->pos;
  return 1;
}

// At a restart boundary: the buffered bits are dropped and an RST marker must follow.
static b32 JpegEnt_RestartReader(JpegBitReader *r) {
  r->bits = 0;
  r->bit_count = 0;
  if (r->marker >= JpegMarker_RST0 && r->marker <= JpegMarker_RST7) {
    r->marker = 0;
    return 1;
  }
  u64 pos = r->pos;
  if (pos >= r->size || r->data[pos] != 0xFF) return 0;
  while (pos < r->size && r->data[pos] == 0xFF) pos++;
  if (pos >= r->size || r->data[pos] < JpegMarker_RST0 || r->data[pos] > JpegMarker_RST7) return 0;
  r->pos = pos + 1;
  return 1;
}

static b32 JpegEnt_Restart(JpegDecoder *d, JpegBitReader *r) {
  if (!JpegEnt_RestartReader(r)) return 0;
  for (u32 i = 0; i < d->component_count; i++) d->components[i].dc_predictor = 0;
  return 1;
}

i32 JPEG_DecodeScan(JpegDecoder *decoder, const JpegScanHeader *scan, u64 start_position, u64 *out_end_position,
                    u8 *out_marker, JpegScanResume *resume, i32 mcu_row_limit, u32 *out_more) {
  JpegDecoder *d = decoder;
  if (out_more) *out_more = 0;
  u32 ns = scan->component_count;
  if (ns < 1 || ns > 4) return 0;
  JpegComponent *comps[4];
  for (u32 i = 0; i < ns; i++) {
    if (scan->component_index[i] >= d->component_count) return 0;
    comps[i] = &d->components[scan->component_index[i]];
  }

  // MCU grid.
  i64 mcus_across, mcu_rows;
  if (ns == 1) {
    const JpegComponent *c = comps[0];
    i64 comp_width = ((i64)d->width * c->h + d->hmax - 1) / d->hmax;
    i64 comp_height = ((i64)d->height * c->v + d->vmax - 1) / d->vmax;
    mcus_across = Min((comp_width + 7) / 8, (i64)c->blocks_per_row);
    mcu_rows = Min((comp_height + 7) / 8, (i64)c->block_rows);
  } else {
    mcus_across = ((i64)d->width + 8 * d->hmax - 1) / (8 * d->hmax);
    mcu_rows = ((i64)d->height + 8 * d->vmax - 1) / (8 * d->vmax);
  }
  i64 total = mcus_across * mcu_rows;
  if (total <= 0) return 0;

  JpegBitReader r;
  u32 eob_run, restart_count;
  i64 mcu;
  if (resume && resume->valid) {
    r = resume->reader;
    eob_run = resume->eob_run;
    restart_count = resume->restart_count;
    mcu = resume->next_mcu;
    resume->valid = 0;
  } else {
    r = JpegBitReader{d->data, d->size, start_position, 0, 0, 0};
    eob_run = 0;
    restart_count = 0;
    mcu = 0;
    // T.81: every scan starts with zero DC predictions.
    for (u32 i = 0; i < d->component_count; i++) d->components[i].dc_predictor = 0;
  }
  if (mcu < 0 || mcu > total || start_position > d->size) return 0;
  i64 stop_row = mcu_rows;
  if (mcu_row_limit > 0) stop_row = Min(mcu / mcus_across + mcu_row_limit, mcu_rows);

  const b32 progressive = d->progressive;
  const b32 banded = !progressive && (d->band_stream || d->band_row_starts);
  const b32 row_hook = !progressive && !banded && ns >= 2;
  // End-of-band runs take no per-block work in a first AC scan, and in a refinement of a band
  // no block has a nonzero coefficient in yet: only blocks decoded earlier in this same scan can
  // gain one, and a run never goes back to them.
  u64 band_mask = scan->ss > 0 ? (~0ull >> (63 - scan->se)) & (~0ull << scan->ss) : 0;
  const b32 skip_runs = progressive && scan->ss > 0 && mcu_row_limit <= 0 &&
                        (scan->ah == 0 || (comps[0]->nonzero_ac & band_mask) == 0);
  alignas(32) i32 block[64];

  i64 mcu_col = mcu % mcus_across;
  i64 mcu_row = mcu / mcus_across;
  for (; mcu < total; mcu++) {
    if (banded && mcu_col == 0) {
      i64 row = mcu_row - d->band_first_mcu_row;
      d->band_row_blocks[row] = 0;
      if (d->band_stream) {
        d->band_row_offset[row] = d->band_stream_used;
      } else {
        JpegRowStart *start = &d->band_row_starts[row];
        start->reader = r;
        start->restart_count = restart_count;
        for (u32 i = 0; i < d->component_count; i++) start->dc_predictors[i] = d->components[i].dc_predictor;
      }
    }
    if (d->restart_interval && restart_count == d->restart_interval) {
      if (!JpegEnt_Restart(d, &r)) return 0;
      restart_count = 0;
      eob_run = 0;
    }
    if (skip_runs && eob_run > 0) {
      // Blocks inside such a run take no bits and change nothing: the run is skipped whole, up
      // to the next restart, so a long run costs no per-block work.
      i64 skip = Min((i64)eob_run, total - mcu);
      if (d->restart_interval) skip = Min(skip, (i64)(d->restart_interval - restart_count));
      eob_run -= (u32)skip;
      restart_count += (u32)skip;
      mcu += skip - 1;  // the loop adds the last one
      mcu_col = (mcu + 1) % mcus_across;
      mcu_row = (mcu + 1) / mcus_across;
      continue;
    }
    b32 ok = 1;
    for (u32 ci = 0; ci < ns && ok; ci++) {
      JpegComponent *c = comps[ci];
      i32 bh = ns == 1 ? 1 : c->h;
      i32 bv = ns == 1 ? 1 : c->v;
      i64 bx0 = mcu_col * bh, by0 = mcu_row * bv;
      for (i32 y = 0; y < bv && ok; y++) {
        for (i32 x = 0; x < bh && ok; x++) {
          i64 bx = bx0 + x, by = by0 + y;
          if (bx >= c->blocks_per_row || by >= c->block_rows) return 0;
          u64 block_index = (u64)by * (u64)c->blocks_per_row + (u64)bx;
          if (progressive) {
            if (!c->coefficients) return 0;
            ok = JPEG_DecodeBlockProgressive(d, &r, c, scan, c->coefficients + 64 * block_index, &eob_run);
          } else if (d->band_stream) {
            u8 *record = d->band_stream + d->band_stream_used;
            JpegEntSink<JpegEnt_Stream> sink = {0, record, record + 5, 0};
            ok = JpegEnt_DecodeSequentialT<JpegEnt_Stream>(d, &r, c, &c->dc_predictor, &sink);
            if (ok) {
              d->band_stream_used += 5 + 3 * (u64)sink.last;
              d->band_row_blocks[mcu_row - d->band_first_mcu_row]++;
            }
          } else if (d->band_row_starts) {
            JpegEntSink<JpegEnt_Skip> sink = {0, 0, 0, 0};
            ok = JpegEnt_DecodeSequentialT<JpegEnt_Skip>(d, &r, c, &c->dc_predictor, &sink);
            if (ok) d->band_row_blocks[mcu_row - d->band_first_mcu_row]++;
          } else {
            for (u32 i = 0; i < 64; i += 8) _mm256_store_si256((__m256i *)(block + i), _mm256_setzero_si256());
            u32 last;
            ok = JpegEnt_DecodeSequential(d, &r, c, block, &last);
            if (ok && !JpegReconstructDecodedBlock(d, c, (i32)bx, (i32)by, block, last)) return 0;
            d->blocks_reconstructed = 1;
          }
        }
      }
    }
    if (!ok) {
      if (out_more) *out_more = 0;
      // A sequential scan that ends before its first complete MCU row has shown nothing.
      if (!progressive && mcu < mcus_across) return 0;
      return JpegEnt_BlockFailure(d, &r, out_end_position, out_marker);
    }
    restart_count++;
    if (++mcu_col == mcus_across) {
      if (row_hook) JPEG_ConvertMcuRow(d, (i32)mcu_row);
      mcu_col = 0;
      mcu_row++;
      if (mcu_row_limit > 0 && mcu_row == stop_row && mcu + 1 < total) {
        if (resume) {
          resume->valid = 1;
          resume->reader = r;
          resume->next_mcu = (i32)(mcu + 1);
          resume->eob_run = eob_run;
          resume->restart_count = restart_count;
        }
        if (out_more) *out_more = 1;
        *out_end_position = r.pos;
        *out_marker = (u8)r.marker;
        return 1;
      }
    }
  }

  // The bits after the last MCU are the fill bits of the last byte: all 1.
  JpegBits_FillPlain(&r);
  if (r.bit_count > 0) {
    u64 left = r.bits >> (64 - r.bit_count);
    u64 ones = r.bit_count == 64 ? ~0ull : ((1ull << r.bit_count) - 1);
    if (left != ones) return 0;
  }
  return JpegEnt_ScanEnd(d, &r, out_end_position, out_marker);
}

b32 JpegDecodeMcuRow(JpegDecoder *decoder, const JpegRowStart *start, i32 mcu_row, u32 block_count) {
  JpegDecoder *d = decoder;
  const JpegScanHeader *scan = &d->scan;
  u32 ns = scan->component_count;
  b32 single = ns == 1;
  i64 mcus_across = single ? (i64)d->components[scan->component_index[0]].blocks_per_row
                           : ((i64)d->width + 8 * d->hmax - 1) / (8 * d->hmax);
  if (single) {
    const JpegComponent *c = &d->components[scan->component_index[0]];
    mcus_across = Min(mcus_across, (JpegComponentTrueSize(d->width, c->h, d->hmax) + 7) / 8);
  }
  JpegBitReader r = start->reader;
  i32 predictors[4];
  memcpy(predictors, start->dc_predictors, sizeof(predictors));
  u32 restart_count = start->restart_count;
  alignas(32) i32 block[64];
  for (i64 mcu_col = 0; mcu_col < mcus_across && block_count; mcu_col++) {
    if (d->restart_interval && restart_count == d->restart_interval) {
      if (!JpegEnt_RestartReader(&r)) return 0;
      memset(predictors, 0, sizeof(predictors));
      restart_count = 0;
    }
    for (u32 ci = 0; ci < ns && block_count; ci++) {
      u32 slot = scan->component_index[ci];
      JpegComponent *c = &d->components[slot];
      i32 bh = single ? 1 : c->h, bv = single ? 1 : c->v;
      for (i32 y = 0; y < bv && block_count; y++) {
        for (i32 x = 0; x < bh && block_count; x++) {
          for (u32 i = 0; i < 64; i += 8) _mm256_store_si256((__m256i *)(block + i), _mm256_setzero_si256());
          JpegEntSink<JpegEnt_Dense> sink = {block, 0, 0, 0};
          if (!JpegEnt_DecodeSequentialT<JpegEnt_Dense>(d, &r, c, &predictors[slot], &sink)) return 0;
          i32 bx = (i32)(mcu_col * bh + x), by = mcu_row * bv + y;
          if (!JpegReconstructDecodedBlock(d, c, bx, by, block, sink.last)) return 0;
          block_count--;
        }
      }
    }
    restart_count++;
  }
  return 1;
}

i32 JPEG_DecodeScans(JpegDecoder *decoder) {
  JpegDecoder *d = decoder;
  u64 end;
  u8 marker;
  if (!JPEG_DecodeScan(d, &d->scan, d->scan_data_pos, &end, &marker, 0, 0, 0)) return 0;
  return JpegDecodeScansAfter(d, marker, end);
}

i32 JpegDecodeScansAfter(JpegDecoder *decoder, u8 marker, u64 end) {
  JpegDecoder *d = decoder;
  for (;;) {
    u64 next;
    i32 found = JPEG_NextScanHeader(d, marker, end, &next);
    if (found == 0) return 1;
    if (found < 0) return d->progressive && !d->scans_refused ? 1 : 0;
    d->scan_data_pos = next;
    if (d->rgba_early) {
      d->rgba_complete = 0;
      d->rows_converted = d->height;  // no conversion while the later scans run
    }
    if (!JPEG_DecodeScan(d, &d->scan, next, &end, &marker, 0, 0, 0)) return d->progressive ? 1 : 0;
  }
}
