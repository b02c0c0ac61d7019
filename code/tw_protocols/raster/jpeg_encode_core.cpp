// JPEG encoder kernels: YCbCr conversion, 4:2:0 chroma averaging, the AAN floating-point forward
// DCT with quantisation, Huffman block coding and the stuffing bit writer.
#include "tw_protocols/raster/jpeg_encoder.h"

#include <immintrin.h>

#include "tw_base/avx2_transpose.h"
#include "tw_protocols/raster/jpeg_bits.h"

static inline i32 JpegEnc_Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; }

////////////////////////////////
// Tables built once per process

u8 jpeg_bit_counts[65536];
u16 jpeg_quality95_quant[2][64];
f32 jpeg_quality95_divisors[2][64];
static u32 jpeg_bit_counts_ready;
static u32 jpeg_quality95_ready;

// Concurrent first calls write identical values; the flag is published after the table.
void JPEG_InitBitCountTables(void) {
  if (__atomic_load_n(&jpeg_bit_counts_ready, __ATOMIC_ACQUIRE)) return;
  for (i32 v = -32768; v < 32768; v++) {
    u32 m = v < 0 ? (u32)~v : (u32)v;
    jpeg_bit_counts[v + 32768] = (u8)(m ? 32 - __builtin_clz(m) : 0);
  }
  __atomic_store_n(&jpeg_bit_counts_ready, 1, __ATOMIC_RELEASE);
}

void JPEG_ScaleQuantTable(const u8 *base, u32 quality, u16 *out) {
  if (quality == 0) quality = 95;
  if (quality > 100) quality = 100;
  u32 scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  for (u32 k = 0; k < 64; k++) {
    u32 q = ((u32)base[k] * scale + 50) / 100;
    out[k] = (u16)JpegEnc_Clamp((i32)q, 1, 255);
  }
}

void JPEG_InitQuality95Tables(void) {
  if (__atomic_load_n(&jpeg_quality95_ready, __ATOMIC_ACQUIRE)) return;
  JPEG_ScaleQuantTable(jpeg_base_quant_luma, 95, jpeg_quality95_quant[0]);
  JPEG_ScaleQuantTable(jpeg_base_quant_chroma, 95, jpeg_quality95_quant[1]);
  JPEG_BuildFdctDivisors(jpeg_quality95_quant[0], jpeg_quality95_divisors[0]);
  JPEG_BuildFdctDivisors(jpeg_quality95_quant[1], jpeg_quality95_divisors[1]);
  __atomic_store_n(&jpeg_quality95_ready, 1, __ATOMIC_RELEASE);
}

// sqrt(2) cos(k pi / 16), 1 for k = 0 and 4: the scale factors the AAN transform leaves out.
static const f32 jpeg_aan_scale[8] = {1.0f, 1.3870399f, 1.306563f, 1.1758755f, 1.0f, 0.78569496f, 0.5411961f, 0.27589938f};

void JPEG_BuildFdctDivisors(const u16 *quant, f32 *out_divisors) {
  for (u32 row = 0; row < 8; row++) {
    for (u32 col = 0; col < 8; col++) {
      u32 k = 8 * row + col;
      out_divisors[k] = 1.0f / ((f32)quant[k] * jpeg_aan_scale[row] * jpeg_aan_scale[col] * 8.0f);
    }
  }
}

////////////////////////////////
// Colour conversion

static inline i8 JpegEnc_Sample(i32 v) { return (i8)JpegEnc_Clamp(v, -128, 127); }

// Y, Cb and Cr of eight RGBA pixels as 32-bit lanes.
static inline void JpegEnc_Ycc8(__m256i px, __m256i *y, __m256i *cb, __m256i *cr) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  __m256i r = _mm256_and_si256(px, byte);
  __m256i g = _mm256_and_si256(_mm256_srli_epi32(px, 8), byte);
  __m256i b = _mm256_and_si256(_mm256_srli_epi32(px, 16), byte);
  auto sum = [&](i32 kr, i32 kg, i32 kb) {
    __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(kr)), _mm256_mullo_epi32(g, _mm256_set1_epi32(kg)));
    return _mm256_srai_epi32(_mm256_add_epi32(t, _mm256_mullo_epi32(b, _mm256_set1_epi32(kb))), 16);
  };
  *y = _mm256_sub_epi32(sum(19595, 38470, 7471), _mm256_set1_epi32(128));
  *cb = sum(-11059, -21709, 32768);
  *cr = sum(32768, -27439, -5329);
}

// Sixteen 32-bit lanes (two vectors, in order) into sixteen signed bytes, saturating.
static inline void JpegEnc_Store16(i8 *out, __m256i a, __m256i b) {
  __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
  __m128i bytes = _mm_packs_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
  _mm_storeu_si128((__m128i *)out, bytes);
}

void JPEG_RgbaToYcc(const u8 *rgba, i32 width, i32 height, i32 padded_width, i32 padded_height, i8 *y_plane,
                    i8 *cb_plane, i8 *cr_plane) {
  i32 columns = Min(width, padded_width);
  for (i32 r = 0; r < padded_height; r++) {
    const u8 *src = rgba + (u64)Min(r, height - 1) * (u64)width * 4;
    u64 row = (u64)r * (u64)padded_width;
    i8 *yr = y_plane + row, *cbr = cb_plane + row, *crr = cr_plane + row;
    i32 x = 0;
    for (; x + 16 <= columns; x += 16) {
      __m256i y0, cb0, cr0, y1, cb1, cr1;
      JpegEnc_Ycc8(_mm256_loadu_si256((const __m256i *)(src + 4 * x)), &y0, &cb0, &cr0);
      JpegEnc_Ycc8(_mm256_loadu_si256((const __m256i *)(src + 4 * x + 32)), &y1, &cb1, &cr1);
      JpegEnc_Store16(yr + x, y0, y1);
      JpegEnc_Store16(cbr + x, cb0, cb1);
      JpegEnc_Store16(crr + x, cr0, cr1);
    }
    for (; x < columns; x++) {
      i32 R = src[4 * x], G = src[4 * x + 1], B = src[4 * x + 2];
      yr[x] = JpegEnc_Sample(((19595 * R + 38470 * G + 7471 * B) >> 16) - 128);
      cbr[x] = JpegEnc_Sample((-11059 * R - 21709 * G + 32768 * B) >> 16);
      crr[x] = JpegEnc_Sample((32768 * R - 27439 * G - 5329 * B) >> 16);
    }
    for (x = columns; x < padded_width; x++) {
      yr[x] = yr[columns - 1];
      cbr[x] = cbr[columns - 1];
      crr[x] = crr[columns - 1];
    }
  }
}

void JPEG_LoadBlock(const i8 *plane, i32 plane_width, i32 x, i32 y, f32 *out_block) {
  for (i32 r = 0; r < 8; r++) {
    const i8 *src = plane + (u64)(y + r) * (u64)plane_width + (u64)x;
    __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64((const __m128i *)src)));
    _mm256_storeu_ps(out_block + 8 * r, v);
  }
}

////////////////////////////////
// Forward DCT and quantisation

// The AAN flow graph on eight independent lanes: d[0..7] are the eight inputs of each lane's
// 1-D transform; the outputs replace them, unscaled.
static inline void JpegEnc_Aan8(__m256 *d) {
  const __m256 c0_707 = _mm256_set1_ps(0.70710677f), c0_382 = _mm256_set1_ps(0.38268343f);
  const __m256 c0_541 = _mm256_set1_ps(0.5411961f), c1_306 = _mm256_set1_ps(1.306563f);
  __m256 tmp0 = _mm256_add_ps(d[0], d[7]), tmp7 = _mm256_sub_ps(d[0], d[7]);
  __m256 tmp1 = _mm256_add_ps(d[1], d[6]), tmp6 = _mm256_sub_ps(d[1], d[6]);
  __m256 tmp2 = _mm256_add_ps(d[2], d[5]), tmp5 = _mm256_sub_ps(d[2], d[5]);
  __m256 tmp3 = _mm256_add_ps(d[3], d[4]), tmp4 = _mm256_sub_ps(d[3], d[4]);
  // Even part.
  __m256 tmp10 = _mm256_add_ps(tmp0, tmp3), tmp13 = _mm256_sub_ps(tmp0, tmp3);
  __m256 tmp11 = _mm256_add_ps(tmp1, tmp2), tmp12 = _mm256_sub_ps(tmp1, tmp2);
  d[0] = _mm256_add_ps(tmp10, tmp11);
  d[4] = _mm256_sub_ps(tmp10, tmp11);
  __m256 z1 = _mm256_mul_ps(_mm256_add_ps(tmp12, tmp13), c0_707);
  d[2] = _mm256_add_ps(tmp13, z1);
  d[6] = _mm256_sub_ps(tmp13, z1);
  // Odd part.
  tmp10 = _mm256_add_ps(tmp4, tmp5);
  tmp11 = _mm256_add_ps(tmp5, tmp6);
  tmp12 = _mm256_add_ps(tmp6, tmp7);
  __m256 z5 = _mm256_mul_ps(_mm256_sub_ps(tmp10, tmp12), c0_382);
  __m256 z2 = _mm256_add_ps(_mm256_mul_ps(c0_541, tmp10), z5);
  __m256 z4 = _mm256_add_ps(_mm256_mul_ps(c1_306, tmp12), z5);
  __m256 z3 = _mm256_mul_ps(tmp11, c0_707);
  __m256 z11 = _mm256_add_ps(tmp7, z3), z13 = _mm256_sub_ps(tmp7, z3);
  d[5] = _mm256_add_ps(z13, z2);
  d[3] = _mm256_sub_ps(z13, z2);
  d[1] = _mm256_add_ps(z11, z4);
  d[7] = _mm256_sub_ps(z11, z4);
}

void JPEG_ForwardDctQuantize(const f32 *block, const f32 *divisors, i16 *out_zigzag) {
  __m256 v[8];
  for (u32 r = 0; r < 8; r++) v[r] = _mm256_loadu_ps(block + 8 * r);
  // Lanes are rows: after the transpose v[k] holds sample k of every row.
  Avx2_Transpose8x8F32(v);
  JpegEnc_Aan8(v);
  // v[k] holds row coefficient k of every row; transposed, v[r] is row r's coefficients.
  Avx2_Transpose8x8F32(v);
  JpegEnc_Aan8(v);
  alignas(32) i32 natural[64];
  const __m256i ac_max = _mm256_set1_epi32(1023), ac_min = _mm256_set1_epi32(-1023);
  for (u32 r = 0; r < 8; r++) {
    // Round to nearest, ties to even (the default rounding mode of the conversion).
    __m256i q = _mm256_cvtps_epi32(_mm256_mul_ps(v[r], _mm256_loadu_ps(divisors + 8 * r)));
    _mm256_store_si256((__m256i *)(natural + 8 * r), _mm256_max_epi32(_mm256_min_epi32(q, ac_max), ac_min));
  }
  // The DC value is limited only to 16 bits.
  i32 dc = _mm_cvtss_si32(_mm_set_ss(_mm256_cvtss_f32(v[0]) * divisors[0]));
  natural[0] = JpegEnc_Clamp(dc, -32768, 32767);
  for (u32 k = 0; k < 64; k++) out_zigzag[k] = (i16)natural[jpeg_zigzag_to_natural[k]];
}

void JPEG_EncodeChroma420(const i8 *cb_plane, const i8 *cr_plane, i32 plane_width, i32 column, i32 row,
                          const f32 *divisors, i16 *out_cb, i16 *out_cr) {
  const i8 *planes[2] = {cb_plane, cr_plane};
  i16 *outs[2] = {out_cb, out_cr};
  const __m256i ones = _mm256_set1_epi16(1), two = _mm256_set1_epi32(2);
  for (u32 p = 0; p < 2; p++) {
    alignas(32) f32 block[64];
    for (i32 y = 0; y < 8; y++) {
      const i8 *a = planes[p] + (u64)(row + 2 * y) * (u64)plane_width + (u64)column;
      // Column sums of the two rows, then the sums of neighbouring columns: a + b + c + d.
      __m256i columns = _mm256_add_epi16(_mm256_cvtepi8_epi16(_mm_loadu_si128((const __m128i *)a)),
                                         _mm256_cvtepi8_epi16(_mm_loadu_si128((const __m128i *)(a + plane_width))));
      __m256i sums = _mm256_madd_epi16(columns, ones);
      __m256i averages = _mm256_srai_epi32(_mm256_add_epi32(sums, two), 2);
      _mm256_store_ps(block + 8 * y, _mm256_cvtepi32_ps(averages));
    }
    JPEG_ForwardDctQuantize(block, divisors, outs[p]);
  }
}

////////////////////////////////
// Bit writer

void JPEG_EncodeBitsInit(JpegEncodeBits *writer, u8 *buffer, u64 capacity, Arena *grow_arena) {
  MemoryZeroStruct(writer);
  writer->out = buffer;
  writer->start = buffer;
  writer->end = buffer + capacity;
  writer->free_bits = 64;
  writer->enabled = 1;
  writer->arena = grow_arena;
}

// Makes room for `count` bytes: a buffer twice the size (or more) on the arena, the written
// bytes copied over. Without an arena the writer fails and stops.
static b32 JpegEnc_Reserve(JpegEncodeBits *w, u64 count) {
  if (w->failed) return 0;
  if ((u64)(w->end - w->out) >= count) return 1;
  if (!w->arena) {
    w->failed = 1;
    w->enabled = 0;
    return 0;
  }
  u64 used = (u64)(w->out - w->start);
  u64 capacity = Max(2 * (u64)(w->end - w->start), used + count + 1024);
  u8 *bigger = (u8 *)ArenaPush(w->arena, capacity, 8, 0);
  MemoryCopy(bigger, w->start, used);
  w->start = bigger;
  w->out = bigger + used;
  w->end = bigger + capacity;
  return 1;
}

void JPEG_EncodeBitsFlushWord(JpegEncodeBits *w) {
  if (!JpegEnc_Reserve(w, JPEG_ENCODE_WORD_ROOM)) return;
  u64 word = w->accumulator;
  if (!JpegBits_FFBytes(word)) {
    u64 big = __builtin_bswap64(word);
    MemoryCopy(w->out, &big, 8);
    w->out += 8;
    return;
  }
  for (i32 shift = 56; shift >= 0; shift -= 8) {
    u8 byte = (u8)(word >> shift);
    *w->out++ = byte;
    if (byte == 0xFF) *w->out++ = 0;
  }
}

void JPEG_EncodeBitsFinish(JpegEncodeBits *w) {
  i32 used = 64 - w->free_bits;
  if (used == 0 || !JpegEnc_Reserve(w, JPEG_ENCODE_WORD_ROOM)) return;
  i32 bytes = (used + 7) / 8;
  u64 word = w->accumulator | (~0ull >> used);  // 1 bits after the last code
  for (i32 i = 0; i < bytes; i++) {
    u8 byte = (u8)(word >> (56 - 8 * i));
    *w->out++ = byte;
    if (byte == 0xFF) *w->out++ = 0;
  }
  w->accumulator = 0;
  w->free_bits = 64;
}

void JPEG_EncodeBitsRaw(JpegEncodeBits *w, const u8 *bytes, u64 count) {
  if (!JpegEnc_Reserve(w, count)) return;
  MemoryCopy(w->out, bytes, count);
  w->out += count;
}

////////////////////////////////
// Block coding

// Bits of a value already in the coded form (negative values less one): the bit count of v, or
// of ~v when v is negative. Equal to the bit-count table's entry.
static inline u32 JpegEnc_Size(i32 v) {
  u32 m = (u32)(v ^ (v >> 31));
  return m ? 32 - (u32)__builtin_clz(m) : 0;
}

void JPEG_EncodeBlocks(JpegEncodeBits *writer, const JpegHuffTable *dc_table, const JpegHuffTable *ac_table,
                       i32 *dc_predictor, i16 *block) {
  JpegEncodeBits *w = writer;
  if (!w->enabled) return;
  i32 diff = (i32)block[0] - *dc_predictor;
  *dc_predictor = block[0];
  // Within 16 bits: both values are, and the DC coefficient of 8-bit samples stays far inside.
  diff = JpegEnc_Clamp(diff, -32767, 32767);
  i32 v = diff < 0 ? diff - 1 : diff;
  u32 s = jpeg_bit_counts[v + 32768];
  u32 dc_length = dc_table->length[s];
  if (dc_length) {
    u64 value = (u64)(u32)v & ((1u << s) - 1);
    JPEG_EncodeBitsPut(w, ((u64)dc_table->code[s] << s) | value, dc_length + s);
  }
  // Sixteen coefficients at a time: the nonzero mask, and negative values less one.
  u64 mask = 0;
  for (u32 i = 0; i < 4; i++) {
    __m256i c = _mm256_loadu_si256((const __m256i *)(block + 16 * i));
    u32 zero_bytes = (u32)_mm256_movemask_epi8(_mm256_cmpeq_epi16(c, _mm256_setzero_si256()));
    mask |= (u64)(~_pext_u32(zero_bytes, 0x55555555u) & 0xFFFFu) << (16 * i);
    _mm256_storeu_si256((__m256i *)(block + 16 * i), _mm256_add_epi16(c, _mm256_srai_epi16(c, 15)));
  }
  mask &= ~1ull;  // the DC position
  const u64 *codes = ac_table->code_length;  // length << 32 | code
  u32 previous = 0;
  while (mask) {
    u32 k = (u32)__builtin_ctzll(mask);
    mask &= mask - 1;
    u32 run = k - previous - 1;
    previous = k;
    while (run >= 16) {
      u64 zrl = codes[0xF0];
      if (zrl >> 32) JPEG_EncodeBitsPut(w, (u32)zrl, (u32)(zrl >> 32));
      run -= 16;
    }
    i32 c = block[k];
    u32 size = JpegEnc_Size(c);
    u64 entry = codes[(run << 4) | size];
    u32 length = (u32)(entry >> 32);
    if (length) {
      u64 value = (u64)(u32)c & ((1u << size) - 1);
      JPEG_EncodeBitsPut(w, ((u64)(u32)entry << size) | value, length + size);
    }
  }
  if (previous < 63 && codes[0x00] >> 32) JPEG_EncodeBitsPut(w, (u32)codes[0x00], (u32)(codes[0x00] >> 32));
}
