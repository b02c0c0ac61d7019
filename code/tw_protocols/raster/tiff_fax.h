// CCITT fax decoders (ITU-T T.4 and T.6): modified Huffman rows, T.4 two-dimensional rows with
// EOL codes and tag bits, and T.6 (Group 4) rows. Output rows are (width + 7) / 8 bytes, most
// significant bit leftmost, a black pixel a 1 bit; every row starts white.
#pragma once

#include "tw_base/base_core.h"

// Bytes are appended above the bits held and bits are taken from the bottom. With `reverse`
// (fill order 1) every byte is bit-reversed first, so its most significant bit is read first.
struct TIFF_FaxReader {
  const u8 *source;
  u64 source_length;
  u64 position;
  u32 bit_buffer;
  u32 bit_count;
  u32 reverse;
};

// A run list holds at most this many runs; reference lists have room for two more.
#define TIFF_FAX_MAX_RUNS 4094
#define TIFF_FAX_REFERENCE_RUNS 4096

TIFF_FaxReader TIFF_FaxReaderMake(const u8 *source, u64 source_length, u32 fill_order);

b32 TIFF_FaxDecode1D(const u8 *source, u64 source_length, u8 *destination, u64 destination_size, u32 width, u32 rows,
                     b32 eol_mode, b32 byte_align, u32 fill_order);
// T.4 two-dimensional rows (t4_mode 1) or T.6 rows (t4_mode 0). Succeeds when a row decoded;
// a bad row is cleared to white and decoding goes on.
b32 TIFF_FaxDecode(const u8 *source, u64 source_length, u8 *destination, u64 destination_size, u32 width, u32 rows,
                   u32 fill_order, b32 t4_mode, b32 eol_flag);

b32 TIFF_FaxDecodeRow1D(TIFF_FaxReader *reader, u8 *row, u32 width, b32 eol_mode);
b32 TIFF_FaxDecodeRow2D(TIFF_FaxReader *reader, u8 *row, const u32 *reference_runs, u32 reference_count, u32 width);

void TIFF_FaxSkipEol(TIFF_FaxReader *reader);
// 1 when at least n bits are held after refilling.
b32 TIFF_FaxFillBits(TIFF_FaxReader *reader, u32 n);
u32 TIFF_FaxRowRuns(const u8 *row, u32 width, u32 *out_runs, u32 capacity);
void TIFF_FaxPaintRun(u8 *row, u32 width, u32 start, u32 length, b32 white);
void TIFF_FaxPaintRuns(u8 *row, u32 width, const u32 *runs, u32 count);
// The reference list of a run list: (width, 0) for none, an even count, then one 0 more.
u32 TIFF_FaxNormaliseRuns(u32 *runs, u32 count, u32 width);
