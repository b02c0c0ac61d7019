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
// zigzag index); its zigzag position in a zeroed i16 block of a band, the DC value beside it
// (the reconstructing lane does the reordering, off the serial path); or nowhere, when a lane
// only walks the data to find where the MCU rows start; or a compact record of a chunk's stream
// (the DC value as an i32, the count of AC coefficients, then a zigzag index and an i16 value
// for each).
enum JpegEntMode { JpegEnt_Dense = 0, JpegEnt_Band = 1, JpegEnt_Skip = 2, JpegEnt_Stream = 3 };

template <int kMode>
struct JpegEntSink {
  i32 *coef;
  i16 *zigzag;
  i32 *dc;
  u32 last;
  u8 *record;
  u8 *out;
};

template <int kMode>
static inline void JpegEnt_Emit(JpegEntSink<kMode> *sink, u32 k, i32 value) {
  if constexpr (kMode == JpegEnt_Band) {
    sink->zigzag[k] = (i16)value;
  } else if constexpr (kMode == JpegEnt_Stream) {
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

// Decodes one block into the sink (zeroed coefficients, a zeroed band block, or nothing), with the component's DC prediction in *dc_predictor.
// Out of line: inlined into the scan driver its loop state no longer fits the registers.
template <int kMode>
__attribute__((noinline)) static i32 JpegEnt_DecodeSequentialT(JpegDecoder *d, JpegBitReader *r, JpegComponent *c, i32 *dc_predictor,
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
  if constexpr (kMode == JpegEnt_Band) {
    *sink->dc = (i32)predictor;
  } else if constexpr (kMode == JpegEnt_Stream) {
    i32 dc_value = (i32)predictor;
    memcpy(sink->record, &dc_value, 4);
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
  if constexpr (kMode == JpegEnt_Stream) sink->record[4] = (u8)((sink->out - (sink->record + 5)) / 3);
  return ok;
}

static i32 JpegEnt_DecodeSequential(JpegDecoder *d, JpegBitReader *r, JpegComponent *c, i32 *coef, u32 *out_last) {
  JpegEntSink<JpegEnt_Dense> sink = {coef, 0, 0, 0, 0, 0};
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

// What a progressive block decoder stores: i32 as decoded (JPEG_DecodeBlockProgressive clamps a
// block past the limit afterwards), or i16 clamped to the limit at once, which is what the i32
// block holds after that clamp, so both give the same values.
template <typename T>
static inline T JpegEnt_Coef(i32 value, i32 limit) {
  if constexpr (sizeof(T) == 4) {
    return value;
  } else {
    return (T)Max(Min(value, limit), -limit);
  }
}

// DC scans. *out_over: set when coefficient 0 was written beyond the limit.
template <typename T>
static i32 JpegEnt_DecodeProgressiveDc(JpegDecoder *d, JpegBitReader *r, JpegComponent *c, const JpegScanHeader *scan,
                                       T *coef, i32 limit, u32 *out_over) {
  if (c->td >= 4 || c->ta >= 4) return 0;
  const u32 al = scan->al;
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
    // Kept within i32 so the limit check sees a value of the same sign and size class.
    i32 kept = (i32)Max(Min(value, (i64)0x7FFFFFFF), -(i64)0x7FFFFFFF);
    *out_over = (u32)(kept > limit || kept < -limit);
    coef[0] = JpegEnt_Coef<T>(kept, limit);
  } else {
    u32 bit;
    if (!JpegBits_Take(r, 1, &bit)) return 0;
    if (bit) {
      i64 v = (i64)coef[0] + ((i64)1 << al);
      if (v > 0x7FFFFFFF) return 0;
      *out_over = (u32)(v > limit || v < -limit);
      coef[0] = JpegEnt_Coef<T>((i32)v, limit);
    }
  }
  return 1;
}

////////////////////////////////
// Progressive AC blocks

// The reader's bit buffer, count and position held in registers for one block: loaded on entry,
// stored back before anything that takes the reader and on the way out.
struct JpegEntRegs {
  u64 bits;
  u64 pos;
  u32 count;
};

static inline JpegEntRegs JpegEnt_Load(const JpegBitReader *r) { return JpegEntRegs{r->bits, r->pos, r->bit_count}; }
static inline void JpegEnt_Store(JpegBitReader *r, const JpegEntRegs &g) {
  r->bits = g.bits;
  r->pos = g.pos;
  r->bit_count = g.count;
}

// JpegBits_Fill on the registers (called with at most 56 bits buffered): eight plain bytes take
// the same bytes the reader's own fill takes, so the read position, which the damaged-scan rule
// looks at, stays exactly what the byte-wise reader would have.
static inline void JpegEnt_Fill(JpegBitReader *r, JpegEntRegs &g) {
  u64 w;
  if (__builtin_expect(!r->marker && g.pos + 8 <= r->size && !JpegBits_FFBytes(w = LoadU64BE(r->data + g.pos)), 1)) {
    u32 take = (64 - g.count) >> 3;
    g.bits |= (w & (~0ull << (64 - 8 * take))) >> g.count;
    g.count += 8 * take;
    g.pos += take;
    return;
  }
  JpegEnt_Store(r, g);
  JpegBits_Fill(r);
  g = JpegEnt_Load(r);
}

// JpegBits_Symbol on the registers: the same fill, then codes of up to 10 bits by one lookup;
// longer codes and short buffers through the reader.
static inline i32 JpegEnt_Symbol(JpegBitReader *r, JpegEntRegs &g, const JpegHuffTable *table) {
  if (g.count < 16) JpegEnt_Fill(r, g);
  if (__builtin_expect(g.count >= 16, 1)) {
    u32 entry = table->lookup_packed[g.bits >> 54];
    if (__builtin_expect(entry != 0, 1)) {
      u32 l = (entry >> 8) & 0xFF;
      g.bits <<= l;
      g.count -= l;
      return (i32)(entry & 0xFF);
    }
  }
  JpegEnt_Store(r, g);
  i32 symbol = JpegBits_Symbol(r, table);
  g = JpegEnt_Load(r);
  return symbol;
}

// JpegBits_Take on the registers.
static inline b32 JpegEnt_Take(JpegBitReader *r, JpegEntRegs &g, u32 n, u32 *out) {
  if (n == 0) {
    *out = 0;
    return 1;
  }
  if (g.count < n) {
    JpegEnt_Store(r, g);
    b32 ok = JpegBits_Take(r, n, out);
    g = JpegEnt_Load(r);
    return ok;
  }
  *out = (u32)(g.bits >> (64 - n));
  g.bits <<= n;
  g.count -= n;
  return 1;
}

// Zigzag position of each natural position (the inverse of jpeg_zigzag_to_natural).
static const u8 jpeg_natural_to_zigzag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

// Bit k set when the coefficient at zigzag position k is nonzero.
template <typename T>
static inline u64 JpegEnt_NonzeroZigzag(const T *coef) {
  u64 natural = 0;
  __m256i zero = _mm256_setzero_si256();
  if constexpr (sizeof(T) == 4) {
    for (u32 i = 0; i < 8; i++) {
      __m256i v = _mm256_loadu_si256((const __m256i *)(coef + 8 * i));
      u32 is_zero = (u32)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, zero)));
      natural |= (u64)(~is_zero & 0xFF) << (8 * i);
    }
  } else {
    for (u32 i = 0; i < 2; i++) {
      __m256i a = _mm256_cmpeq_epi16(_mm256_loadu_si256((const __m256i *)(coef + 32 * i)), zero);
      __m256i b = _mm256_cmpeq_epi16(_mm256_loadu_si256((const __m256i *)(coef + 32 * i + 16)), zero);
      // The pack interleaves the 128-bit halves; the permute puts the 32 bytes back in order.
      __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
      natural |= (u64)(u32)~_mm256_movemask_epi8(packed) << (32 * i);
    }
  }
  u64 zigzag = 0;
  for (; natural; natural &= natural - 1) zigzag |= 1ull << jpeg_natural_to_zigzag[__builtin_ctzll(natural)];
  return zigzag;
}

// One correction bit for each nonzero coefficient of `mask` (zigzag positions, in order), as
// T.81 G.1.2.3 applies it: the bit adds p away from zero when the magnitude lacks it. *over
// collects magnitudes beyond the limit. 0 when the bits run out.
template <typename T>
static inline b32 JpegEnt_CorrectionBits(JpegBitReader *r, JpegEntRegs &g, T *coef, u64 mask, i32 p, i32 limit,
                                         u32 *over) {
  while (mask) {
    // The bits buffered now serve as many coefficients at once; an empty buffer is refilled when
    // the next bit is needed, as a one-bit take does.
    if (g.count == 0) {
      JpegEnt_Fill(r, g);
      if (g.count == 0) {
        u32 bit;
        JpegEnt_Store(r, g);
        b32 ok = JpegBits_Take(r, 1, &bit);
        g = JpegEnt_Load(r);
        if (!ok) return 0;
        // The bit goes back on top for the loop below to take.
        g.bits = (g.bits >> 1) | ((u64)bit << 63);
        g.count++;
      }
    }
    u32 n = (u32)__builtin_popcountll(mask);
    u32 take = Min(n, g.count);
    u64 word = g.bits;
    g.bits = take == 64 ? 0 : g.bits << take;
    g.count -= take;
    for (u32 j = 0; j < take; j++) {
      T *cp = &coef[jpeg_zigzag_to_natural[__builtin_ctzll(mask)]];
      mask &= mask - 1;
      i32 c = *cp;
      u32 bit = (u32)(word >> 63);
      word <<= 1;
      i32 magnitude = c < 0 ? -c : c;
      u32 apply = bit & (u32)((magnitude & p) == 0);
      i32 sign = c >> 31;
      c += ((p ^ sign) - sign) & -(i32)apply;
      *over |= (u32)(magnitude + (p & -(i32)apply) > limit);
      *cp = JpegEnt_Coef<T>(c, limit);
    }
  }
  return 1;
}

// A first AC scan of one block (Ah = 0). Codes of up to 10 bits come with their values from one
// lookup once 26 bits are buffered; the buffer is filled exactly when JpegBits_Symbol would fill
// it, so the read position stays the byte-wise reader's.
template <typename T>
static i32 JpegEnt_FirstAcBlock(JpegBitReader *r, const JpegHuffTable *ac, const JpegScanHeader *scan, u32 ac_limit,
                                i32 limit, T *coef, u32 *eob_run, u64 *nonzero_ac, u32 *over) {
  if (*eob_run > 0) {
    (*eob_run)--;
    return 1;
  }
  const u8 *zigzag = jpeg_zigzag_to_natural;
  const u32 se = scan->se, al = scan->al;
  const u32 *packed = ac->lookup_packed;
  JpegEntRegs g = JpegEnt_Load(r);
  u64 placed = 0;
  i32 ok = 1;
  for (u32 k = scan->ss; k <= se;) {
    if (g.count < 16) JpegEnt_Fill(r, g);
    u32 entry = g.count >= 26 ? packed[g.bits >> 54] : 0;
    if (__builtin_expect(entry && (entry & 15) && (entry & 15) <= ac_limit, 1)) {
      u32 total = entry >> 16, z = entry & 15;
      k += (entry >> 4) & 15;
      if (k > se) {
        ok = 0;
        break;
      }
      u32 v = (u32)(g.bits >> (63 - total) >> 1) & ((1u << z) - 1);
      g.bits <<= total;
      g.count -= total;
      i32 value = ((i32)v + (jpeg_extend_offset[z] & ((i32)(v >> (z - 1)) - 1))) * (1 << al);
      coef[zigzag[k]] = JpegEnt_Coef<T>(value, limit);
      *over |= (u32)((value < 0 ? -value : value) > limit);
      placed |= 1ull << k;
      k++;
      continue;
    }
    i32 rs = JpegEnt_Symbol(r, g, ac);
    if (rs < 0) {
      ok = 0;
      break;
    }
    u32 z = (u32)rs & 15, run = (u32)rs >> 4;
    if (z > ac_limit) {
      ok = 0;
      break;
    }
    if (z) {
      k += run;
      u32 v;
      if (k > se || !JpegEnt_Take(r, g, z, &v)) {
        ok = 0;
        break;
      }
      i32 value = JpegBits_Extend(v, z) * (1 << al);
      coef[zigzag[k]] = JpegEnt_Coef<T>(value, limit);
      *over |= (u32)((value < 0 ? -value : value) > limit);
      placed |= 1ull << k;
      k++;
    } else if (run == 15) {
      k += 16;
    } else {
      u32 extra;
      if (!JpegEnt_Take(r, g, run, &extra)) {
        ok = 0;
        break;
      }
      *eob_run = (1u << run) + extra;
      break;
    }
  }
  JpegEnt_Store(r, g);
  *nonzero_ac |= placed;
  if (ok && *eob_run > 0) (*eob_run)--;
  return ok;
}

// A refinement scan of one block (T.81 G.1.2.3). The nonzero coefficients of the band are known
// from the start as a mask in zigzag order: a run of zeros ends at a position found by one bit
// deposit, and the correction bits of the nonzero coefficients it passes are taken together.
template <typename T>
static i32 JpegEnt_RefineAcBlock(JpegBitReader *r, const JpegHuffTable *ac, const JpegScanHeader *scan, i32 limit,
                                 T *coef, u32 *eob_run, u64 *nonzero_ac, u32 *over) {
  const u8 *zigzag = jpeg_zigzag_to_natural;
  const u32 se = scan->se;
  const i32 p = 1 << scan->al;
  const u64 band = (~0ull >> (63 - se)) & (~0ull << scan->ss);
  const u64 nonzero = JpegEnt_NonzeroZigzag(coef) & band;
  JpegEntRegs g = JpegEnt_Load(r);
  u64 placed = 0;
  i32 ok = 1;
  u32 k = scan->ss;
  if (*eob_run == 0) {
    while (k <= se) {
      i32 rs = JpegEnt_Symbol(r, g, ac);
      if (rs < 0) {
        ok = 0;
        goto done;
      }
      u32 z = (u32)rs & 15, run = (u32)rs >> 4;
      i32 value = 0;
      if (z == 0) {
        if (run < 15) {
          u32 extra;
          if (!JpegEnt_Take(r, g, run, &extra)) {
            ok = 0;
            goto done;
          }
          *eob_run = (1u << run) + extra;
          break;
        }
      } else {
        u32 bit;
        if (z != 1 || !JpegEnt_Take(r, g, 1, &bit)) {
          ok = 0;
          goto done;
        }
        value = bit ? p : -p;
      }
      // The new coefficient goes to the zero position `run` zeros on; the nonzero ones before it
      // take their correction bits first.
      u64 ahead = band & (~0ull << k);
      u64 target = _pdep_u64(1ull << run, ahead & ~nonzero);
      u64 passed = nonzero & ahead & (target ? target - 1 : ~0ull);
      if (!JpegEnt_CorrectionBits(r, g, coef, passed, p, limit, over)) {
        ok = 0;
        goto done;
      }
      if (!target) {
        // No zero left for it: a coefficient that cannot be placed is an error, a ZRL just ends.
        if (value) {
          ok = 0;
          goto done;
        }
        k = se + 1;
        break;
      }
      u32 at = (u32)__builtin_ctzll(target);
      if (value) {
        coef[zigzag[at]] = JpegEnt_Coef<T>(value, limit);
        *over |= (u32)(p > limit);
        placed |= target;
      }
      k = at + 1;
    }
  }
  if (*eob_run > 0) {
    u64 ahead = k <= 63 ? band & (~0ull << k) : 0;
    if (!JpegEnt_CorrectionBits(r, g, coef, nonzero & ahead, p, limit, over)) {
      ok = 0;
      goto done;
    }
    (*eob_run)--;
  }
done:
  JpegEnt_Store(r, g);
  *nonzero_ac |= placed;
  return ok;
}

template <typename T>
static i32 JpegEnt_DecodeBlockProgressiveT(JpegDecoder *d, JpegBitReader *reader, JpegComponent *c,
                                           const JpegScanHeader *scan, T *coefficients, u32 *eob_run) {
  i32 limit = JPEG_CoefLimit(d->precision);
  // Every coefficient is within the limit before the call (they start at zero and a failed
  // check clamps them all): only the values the call writes are checked.
  u32 over = 0;
  i32 ok;
  if (scan->ss > 0) {
    if (c->td >= 4 || c->ta >= 4) return 0;
    const JpegHuffTable *ac = &d->ac_tables[c->ta];
    if (!ac->defined) return 0;
    ok = scan->ah == 0 ? JpegEnt_FirstAcBlock<T>(reader, ac, scan, JpegEnt_AcLimit(d), limit, coefficients, eob_run,
                                                 &c->nonzero_ac, &over)
                       : JpegEnt_RefineAcBlock<T>(reader, ac, scan, limit, coefficients, eob_run, &c->nonzero_ac, &over);
  } else {
    // Only coefficient 0 may have changed.
    ok = JpegEnt_DecodeProgressiveDc<T>(d, reader, c, scan, coefficients, limit, &over);
  }
  if (!over) return ok;
  // A block that fails the magnitude check keeps its coefficients within the limit, so the
  // scans decoded before it still reconstruct (the dequantised values stay inside i32). Narrow
  // blocks were stored so.
  if constexpr (sizeof(T) == 4) {
    for (u32 i = 0; i < 64; i++) coefficients[i] = Max(Min(coefficients[i], limit), -limit);
  }
  return 0;
}

i32 JPEG_DecodeBlockProgressive(JpegDecoder *decoder, JpegBitReader *reader, JpegComponent *component,
                                const JpegScanHeader *scan, i32 *coefficients, u32 *eob_run) {
  return JpegEnt_DecodeBlockProgressiveT<i32>(decoder, reader, component, scan, coefficients, eob_run);
}

i32 JpegDecodeBlockProgressiveNarrow(JpegDecoder *decoder, JpegBitReader *reader, JpegComponent *component,
                                     const JpegScanHeader *scan, i16 *coefficients, u32 *eob_run) {
  return JpegEnt_DecodeBlockProgressiveT<i16>(decoder, reader, component, scan, coefficients, eob_run);
}

////////////////////////////////
// Scan driver

// Finds the first marker at or after pos: FF, fill FFs, then a byte other than 00. Returns the
// position of its code byte, or size when there is none.
u64 JpegFindMarker(const u8 *data, u64 size, u64 pos) {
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
  u64 m = JpegFindMarker(data, size, pos);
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
    u64 next = JpegFindMarker(data, size, m + 1);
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

// After the last MCU: the bits left in the last byte must be its fill bits (all 1), then the
// end-of-scan rules.
static i32 JpegEnt_FinishScan(JpegDecoder *d, JpegBitReader *r, u64 *out_end, u8 *out_marker) {
  JpegBits_FillPlain(r);
  if (r->bit_count > 0) {
    u64 left = r->bits >> (64 - r->bit_count);
    u64 ones = r->bit_count == 64 ? ~0ull : ((1ull << r->bit_count) - 1);
    if (left != ones) return 0;
  }
  return JpegEnt_ScanEnd(d, r, out_end, out_marker);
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

#define JPEG_PREFETCH_BLOCKS 6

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
  const b32 banded = !progressive && (d->band_coef || d->band_row_starts);
  const b32 row_hook = !progressive && !banded && ns >= 2;
  // End-of-band runs take no per-block work in a first AC scan, and in a refinement of a band
  // no block has a nonzero coefficient in yet: only blocks decoded earlier in this same scan can
  // gain one, and a run never goes back to them.
  u64 band_mask = scan->ss > 0 ? (~0ull >> (63 - scan->se)) & (~0ull << scan->ss) : 0;
  // A scan of a lane group's pipeline does not know what the scans before it have set.
  const b32 skip_runs = progressive && scan->ss > 0 && mcu_row_limit <= 0 &&
                        (scan->ah == 0 || (!d->scan_gate && (comps[0]->nonzero_ac & band_mask) == 0));
  alignas(32) i32 block[64];

  i64 mcu_col = mcu % mcus_across;
  i64 mcu_row = mcu / mcus_across;
  i64 gated_row = -1;
  for (; mcu < total; mcu++) {
    if (d->scan_gate && mcu_row != gated_row) {
      if (!JpegScanGatePass(d->scan_gate, mcu_row)) return 0;
      gated_row = mcu_row;
    }
    if (d->band_row_starts && mcu_col == 0) {
      i64 row = mcu_row - d->band_first_mcu_row;
      d->band_row_blocks[row] = 0;
      JpegRowStart *start = &d->band_row_starts[row];
      start->reader = r;
      start->restart_count = restart_count;
      for (u32 i = 0; i < d->component_count; i++) start->dc_predictors[i] = d->components[i].dc_predictor;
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
            // The blocks lie 128 or 256 bytes apart and a scan touches one or a few lines of each:
            // the lines of a block some way ahead are fetched now, so the scan rarely waits on
            // memory.
            u64 ahead = block_index + JPEG_PREFETCH_BLOCKS;
            b32 fetch = ahead < (u64)c->blocks_per_row * (u64)c->block_rows;
            if (c->narrow_coefficients) {
              if (fetch) {
                const i16 *next = c->narrow_coefficients + 64 * ahead;
                __builtin_prefetch(next, 1);
                if (scan->ss > 0) __builtin_prefetch(next + 32, 1);
              }
              ok = JpegDecodeBlockProgressiveNarrow(d, &r, c, scan, c->narrow_coefficients + 64 * block_index, &eob_run);
            } else {
              if (!c->coefficients) return 0;
              if (fetch) {
                const i32 *next = c->coefficients + 64 * ahead;
                __builtin_prefetch(next, 1);
                if (scan->ss > 0) {
                  __builtin_prefetch(next + 16, 1);
                  __builtin_prefetch(next + 32, 1);
                  __builtin_prefetch(next + 48, 1);
                }
              }
              ok = JPEG_DecodeBlockProgressive(d, &r, c, scan, c->coefficients + 64 * block_index, &eob_run);
            }
          } else if (d->band_coef) {
            u64 j = d->band_blocks_used;
            if (j >= d->band_blocks_cap) return 0;
            JpegEntSink<JpegEnt_Band> sink = {0, d->band_coef + 64 * j, d->band_dc + j, 0, 0, 0};
            ok = JpegEnt_DecodeSequentialT<JpegEnt_Band>(d, &r, c, &c->dc_predictor, &sink);
            d->band_blocks_used = j + (u64)(ok != 0);
          } else if (d->band_row_starts) {
            JpegEntSink<JpegEnt_Skip> sink = {0, 0, 0, 0, 0, 0};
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

  return JpegEnt_FinishScan(d, &r, out_end_position, out_marker);
}

////////////////////////////////
// Chunks of a sequential scan decoded side by side

// The bit position of the reader's next bit (see JpegChunkMcu): back from the read position over
// the buffered bytes, a stuffed FF 00 counting as its FF. ~0 once a marker was met.
static u64 JpegChunk_Key(const JpegBitReader *r) {
  if (r->marker) return ~0ull;
  u64 q = r->pos;
  u32 n = r->bit_count;
  if (n == 0) return q * 8;
  for (;;) {
    q--;
    if (q > 0 && r->data[q] == 0x00 && r->data[q - 1] == 0xFF) q--;
    if (n <= 8) return q * 8 + (8 - n);
    n -= 8;
  }
}

// The component of each block of an MCU of the scan, in order; 0 when there are more than 10.
static u32 JpegChunk_McuBlocks(const JpegDecoder *d, u8 out[10]) {
  const JpegScanHeader *scan = &d->scan;
  b32 single = scan->component_count == 1;
  u32 n = 0;
  for (u32 ci = 0; ci < scan->component_count; ci++) {
    const JpegComponent *c = &d->components[scan->component_index[ci]];
    u32 blocks = single ? 1 : (u32)c->h * c->v;
    for (u32 b = 0; b < blocks; b++) {
      if (n == 10) return 0;
      out[n++] = scan->component_index[ci];
    }
  }
  return n;
}

// Appends the record of the MCU starting at `key`; 0 when the chunk has no room for it.
static b32 JpegChunk_Record(JpegChunk *c, u64 key, u32 chain, u32 blocks) {
  if (c->mcu_count >= c->mcu_cap || c->stream_used + (u64)blocks * (5 + 63 * 3) > c->stream_cap) return 0;
  JpegChunkMcu *m = &c->mcus[c->mcu_count++];
  m->key = key;
  m->offset = (u32)c->stream_used;
  m->chain = chain;
  memcpy(m->dc, c->dc, sizeof(m->dc));
  return 1;
}

// Decodes the MCU just recorded into the stream; on a failed block its record is dropped.
static b32 JpegChunk_DecodeMcu(JpegDecoder *d, JpegChunk *c, const u8 *blocks, u32 n) {
  for (u32 b = 0; b < n; b++) {
    u8 *record = c->stream + c->stream_used;
    JpegEntSink<JpegEnt_Stream> sink = {0, 0, 0, 0, record, record + 5};
    if (!JpegEnt_DecodeSequentialT<JpegEnt_Stream>(d, &c->reader, &d->components[blocks[b]], &c->dc[blocks[b]], &sink)) {
      c->mcu_count--;
      c->stream_used = c->mcus[c->mcu_count].offset;
      return 0;
    }
    c->stream_used += 5 + 3 * (u64)record[4];
  }
  return 1;
}

void JpegChunkDecodeOwn(JpegDecoder *decoder, JpegChunk *chunk) {
  JpegDecoder *d = decoder;
  JpegChunk *c = chunk;
  u8 blocks[10];
  u32 n = JpegChunk_McuBlocks(d, blocks);
  c->reader = JpegBitReader{d->data, d->size, c->start, 0, 0, 0};
  MemoryZero(c->dc, sizeof(c->dc));
  c->mcu_count = 0;
  c->stream_used = 0;
  c->chain_start = 0;
  c->dead = n == 0 || c->room_missing;
  c->own_mcus = 0;
  u32 chain = 0;
  while (!c->dead) {
    u64 key = JpegChunk_Key(&c->reader);
    if (key >= c->end * 8) break;  // also once a marker was met
    if (!JpegChunk_Record(c, key, chain, n)) {
      c->dead = 1;
      break;
    }
    chain = 0;
    if (JpegChunk_DecodeMcu(d, c, blocks, n)) continue;
    // Out of step (or damaged data): the decode starts again at the byte after the failure, a
    // stuffed zero skipped.
    // Failed with no room left to start again: the decode cannot be carried on into the next
    // chunk (the last chunk's decode ends so past the scan's last MCU).
    u64 failed = JpegChunk_Key(&c->reader);
    u64 next = failed == ~0ull ? ~0ull : failed / 8 + 1;
    if (next < c->end && d->data[next - 1] == 0xFF) next++;
    if (next >= c->end) {
      c->dead = 1;
      break;
    }
    c->reader = JpegBitReader{d->data, d->size, next, 0, 0, 0};
    MemoryZero(c->dc, sizeof(c->dc));
    chain = 1;
    c->chain_start = c->mcu_count;
  }
  c->own_mcus = c->mcu_count;
}

void JpegChunkLink(JpegDecoder *decoder, JpegChunk *chunk, JpegChunk *next) {
  JpegDecoder *d = decoder;
  JpegChunk *c = chunk;
  next->link = ~0ull;
  u8 blocks[10];
  u32 n = JpegChunk_McuBlocks(d, blocks);
  // Only next's own MCUs: its lane appends its carried-on decode's meanwhile.
  u64 i = 0;
  while (!c->dead) {
    u64 key = JpegChunk_Key(&c->reader);
    while (i < next->own_mcus && next->mcus[i].key < key) i++;
    if (key == ~0ull || i == next->own_mcus) break;
    if (next->mcus[i].key == key) {
      next->link = i;
      memcpy(next->link_dc, c->dc, sizeof(c->dc));
      return;
    }
    if (!JpegChunk_Record(c, key, 0, n) || !JpegChunk_DecodeMcu(d, c, blocks, n)) break;
  }
  c->dead = 1;
}

b32 JpegChunkFinish(JpegDecoder *decoder, u64 key, const i32 dc[4], u64 mcu_count, u64 *out_end, u8 *out_marker) {
  JpegDecoder *d = decoder;
  u8 blocks[10];
  u32 n = JpegChunk_McuBlocks(d, blocks);
  if (n == 0 || key / 8 >= d->size) return 0;
  JpegBitReader r = {d->data, d->size, key / 8, 0, 0, 0};
  u32 skip = (u32)(key % 8);
  if (skip) {
    JpegBits_Fill(&r);
    if (r.bit_count < skip) return 0;
    r.bits <<= skip;
    r.bit_count -= skip;
  }
  i32 predictors[4];
  memcpy(predictors, dc, sizeof(predictors));
  for (u64 m = 0; m < mcu_count; m++) {
    for (u32 b = 0; b < n; b++) {
      JpegEntSink<JpegEnt_Skip> sink = {0, 0, 0, 0, 0, 0};
      if (!JpegEnt_DecodeSequentialT<JpegEnt_Skip>(d, &r, &d->components[blocks[b]], &predictors[blocks[b]], &sink)) {
        return 0;
      }
    }
  }
  // As JPEG_DecodeScan ends a scan.
  return JpegEnt_FinishScan(d, &r, out_end, out_marker);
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
