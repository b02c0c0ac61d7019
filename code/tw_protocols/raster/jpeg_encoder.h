// The JPEG encoder core: colour conversion into level-shifted YCbCr planes, 4:2:0 chroma
// averaging, the floating-point AAN forward DCT with quantisation folded into its scale factors,
// and Huffman coding of blocks into a byte-stuffing bit writer. JPEG_Encode (jpeg_encode.cpp)
// writes the markers and drives these kernels.
#pragma once

#include "tw_base/base_core.h"
#include "tw_base/arena.h"
#include "tw_protocols/raster/jpeg_decoder.h"

// T.81 Tables K.1 and K.2 in natural order (jpeg_encode_tables.cpp).
extern const u8 jpeg_base_quant_luma[64];
extern const u8 jpeg_base_quant_chroma[64];

// MSB-first bit writer. Bits collect in a 64-bit accumulator from the top; whole words go out
// with a 00 after every FF byte. Before each word the writer checks that 16 bytes of room remain
// and, when an arena is set, moves the output to a buffer twice the size; without room and
// without an arena it stops writing and sets `failed`.
struct JpegEncodeBits {
  u8 *out;     // next byte to write
  u64 accumulator;
  i32 free_bits;  // 64 when empty
  u32 enabled;    // 0: block coding writes nothing
  u8 *start;
  u8 *end;
  Arena *arena;  // grows the buffer when set
  u32 failed;
};

// Bytes of room the writer needs before storing a word: 8 bytes and up to 8 stuffed zeros.
#define JPEG_ENCODE_WORD_ROOM 16

void JPEG_EncodeBitsInit(JpegEncodeBits *writer, u8 *buffer, u64 capacity, Arena *grow_arena);
// Stores the accumulator as one word (slow path of the emitter).
void JPEG_EncodeBitsFlushWord(JpegEncodeBits *writer);
// Pads the last byte with 1 bits and writes what remains, stuffed.
void JPEG_EncodeBitsFinish(JpegEncodeBits *writer);
// Appends raw bytes (marker segments) through the same room check.
void JPEG_EncodeBitsRaw(JpegEncodeBits *writer, const u8 *bytes, u64 count);

inline void JPEG_EncodeBitsPut(JpegEncodeBits *w, u64 bits, u32 n) {
  if ((i32)n < w->free_bits) {
    w->free_bits -= (i32)n;
    w->accumulator |= bits << w->free_bits;
    return;
  }
  u32 rest = n - (u32)w->free_bits;
  w->accumulator |= bits >> rest;
  JPEG_EncodeBitsFlushWord(w);
  w->free_bits = 64 - (i32)rest;
  w->accumulator = rest ? bits << w->free_bits : 0;
}

// Bit count of v (v >= 0) or of ~v (v < 0), for v in -32768..32767 at index v + 32768.
extern u8 jpeg_bit_counts[65536];
// Quality-95 quantisation tables (luminance, chrominance) and their divisors.
extern u16 jpeg_quality95_quant[2][64];
extern f32 jpeg_quality95_divisors[2][64];
void JPEG_InitBitCountTables(void);
void JPEG_InitQuality95Tables(void);

// Quantisation table for a quality of 1..100 (0 counts as 95, above 100 as 100) from a base
// table, natural order: scale 5000 / q below 50, else 200 - 2q; entries (B x scale + 50) / 100
// limited to 1..255.
void JPEG_ScaleQuantTable(const u8 *base, u32 quality, u16 *out);
void JPEG_BuildFdctDivisors(const u16 *quant, f32 *out_divisors);

// RGBA8 rows into level-shifted Y, Cb, Cr planes of padded_width x padded_height; padding
// repeats the last column and row.
void JPEG_RgbaToYcc(const u8 *rgba, i32 width, i32 height, i32 padded_width, i32 padded_height, i8 *y_plane,
                    i8 *cb_plane, i8 *cr_plane);
// Forward DCT of an 8 x 8 block (rows of 8 floats), quantised with the divisors into zigzag order.
void JPEG_ForwardDctQuantize(const f32 *block, const f32 *divisors, i16 *out_zigzag);
// Cb and Cr blocks of the 16 x 16 chroma area at block position (column, row), 2 x 2 averaged.
void JPEG_EncodeChroma420(const i8 *cb_plane, const i8 *cr_plane, i32 plane_width, i32 column, i32 row,
                          const f32 *divisors, i16 *out_cb, i16 *out_cr);
// The 8 x 8 block at (x, y) of a plane, as floats.
void JPEG_LoadBlock(const i8 *plane, i32 plane_width, i32 x, i32 y, f32 *out_block);
// Huffman codes of one quantised block (zigzag order, modified in place) after the component's
// DC prediction.
void JPEG_EncodeBlocks(JpegEncodeBits *writer, const JpegHuffTable *dc_table, const JpegHuffTable *ac_table,
                       i32 *dc_predictor, i16 *block);
