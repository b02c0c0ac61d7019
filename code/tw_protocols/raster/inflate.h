// The system's own zlib (RFC 1950) / DEFLATE (RFC 1951) decoder: it writes into one flat
// buffer of known size that doubles as the window, takes its input in pieces, keeps all of its
// state in one caller-owned record and never allocates.
#pragma once

#include "tw_base/base_core.h"

// Bits looked up at once by the fast loop's entries.
#define INFLATE_FAST_BITS 11
#define INFLATE_FAST_MASK ((1u << INFLATE_FAST_BITS) - 1)
// Bits looked up at once by the symbol-at-a-time decoding outside the fast loop; the 7-bit
// code-length codes all fit, and a table this small is quick to fill for every block.
#define INFLATE_DECODE_BITS 9
#define INFLATE_FAST_NONE 0xFFFF

// One canonical Huffman table: a 9-bit direct lookup for the short codes and the canonical
// counts for the longer ones.
struct InflateHuffman {
  u16 count[16];        // codes of each length (index 0 counts unused symbols)
  u16 first_code[16];   // canonical value of the first code of each length
  u16 first_index[16];  // position in `symbols` of the first symbol of each length
  // Indexed by the next 9 input bits as they sit in the bit buffer: (length << 12) | symbol,
  // or 0xFFFF when no code of at most 9 bits matches.
  u16 fast[1 << INFLATE_DECODE_BITS];
  u16 symbols[288];  // symbols with a code, by length and then by value
};

enum InflateStage : u32 {
  InflateStage_ZlibHeader = 0,
  InflateStage_BlockHeader = 1,
  InflateStage_StoredLength = 2,
  InflateStage_StoredCopy = 3,
  InflateStage_DynamicHeader = 4,
  InflateStage_CodeLengthLengths = 5,
  InflateStage_CodeLengths = 6,
  InflateStage_BlockData = 7,
  InflateStage_Trailer = 8,
  InflateStage_Done = 9,
  InflateStage_Failed = 10,
};

// The whole decoder. The caller zeroes it up to clen_lengths (the code lengths and tables after
// it are always written before they are read), then sets output_base, output_capacity,
// check_trailer 1 and adler_a 1 (Inflate_Begin does exactly that) before the first call.
struct InflateState {
  u8 *output_base;
  u64 output_capacity;
  u64 output_pos;
  // 1: the buffer is a sliding window over a longer output. Running out of room stops the
  // decode with INFLATE_OUTPUT_FULL instead of failing it; Inflate_MoveWindow makes room.
  u32 output_moves;
  const u8 *input_cursor;
  const u8 *input_end;
  u32 more_input;
  u64 bit_buffer;  // taken from the least significant end
  u32 bit_count;
  u32 stage;  // InflateStage
  // 1: the stream ends with an Adler-32 trailer that is checked against the output. With 0 it
  // ends after its final block and no checksum is computed.
  u32 check_trailer;
  u32 final_block;
  u32 adler_a;
  u32 adler_b;
  u64 adler_pos;  // output position up to which the sums are accumulated
  u64 stored_left;
  u32 lit_count;   // HLIT + 257
  u32 dist_count;  // HDIST + 1
  u32 clen_count;  // HCLEN + 4
  u32 lengths_read;
  u8 clen_lengths[19];
  u8 code_lengths[320];  // literal/length lengths, then distance lengths
  InflateHuffman lit_table;
  InflateHuffman dist_table;
  InflateHuffman clen_table;
  // The literal/length and distance tables again, indexed by the next 11 bits, with everything
  // the fast loop needs in one entry (INFLATE_ENTRY_* below).
  u32 lit_entries[1 << INFLATE_FAST_BITS];
  u32 dist_entries[1 << INFLATE_FAST_BITS];
};

// Every kind keeps the code bits it uses in bits 0-5 (at most 24), so they shift the bit
// buffer directly; 0 sends the fast loop to the general decoding.
// One to three literals whose codes fit in 11 bits together: bits 6-7 the count (never 0 in
// other kinds), 8-31 the bytes.
#define INFLATE_ENTRY_LITERALS (3u << 6)
// An optional literal, then a length code with its extra bits and the distance code after it:
// bits 8-15 the literal, 16 the literal count (0 or 1), 17-21 the distance symbol, 22-30 the
// length. The code bits count all of it and the distance's extra bits too.
#define INFLATE_ENTRY_MATCH (1u << 31)
// A length code: bits 8-16 the base length, 24-27 the extra bit count, 6-7 and 31 clear.
// The end-of-block code: an entry with its code bits only.
// In dist_entries: bits 8-22 the base distance, 24-27 the extra bit count.
#define INFLATE_ENTRY_DISTANCE (1u << 31)
#define INFLATE_ENTRY_CODE_BITS(e) ((e) & 63)
#define INFLATE_ENTRY_COUNT(e) (((e) >> 6) & 3)
#define INFLATE_ENTRY_EXTRA(e) (((e) >> 24) & 15)

// Zeroes the state up to the code lengths and prepares it for a stream with an Adler-32 trailer
// into the buffer.
void Inflate_Begin(InflateState *state, u8 *output, u64 output_capacity);

// Feeds the next piece. 1: the stream is complete; 0: the piece is used up and the decoder
// waits for the next one (never when more_input is 0); -1: the stream is invalid;
// INFLATE_OUTPUT_FULL (only with output_moves): the buffer is full and the piece is used up to
// input_cursor, to be fed again from there once Inflate_MoveWindow has made room. Stages 9 and 10 are
// sticky and return at once without touching the input.
#define INFLATE_OUTPUT_FULL 2
i32 Inflate_Decode(InflateState *state, const u8 *input, u64 input_size, b32 more_input);

// Goes on writing at the start of `output` (the same buffer or another of `capacity` bytes),
// the last `keep` bytes of the output carried over first: at least the 32 KB that matches may
// reach back, or all of it. Returns how far the stream offset of the buffer's first byte moved.
u64 Inflate_MoveWindow(InflateState *state, u8 *output, u64 capacity, u64 keep);

// One-shot decode of a whole zlib stream into a buffer of exactly the expected size; true only
// when the stream is valid and fills the buffer exactly. Bytes after the trailer are ignored.
b32 Inflate_ToBuffer(u8 *output, u64 output_size, const u8 *input, u64 input_size);

// Builds a table from `count` code lengths (each 0..15); false for an over-subscribed set.
// Incomplete sets are accepted.
b32 Inflate_BuildTable(InflateHuffman *table, const u8 *lengths, u32 count);
// The fixed literal/length and distance tables of block type 1, into the state's tables.
b32 Inflate_FixedTables(InflateState *state);
// Block data: 1 at the end-of-block symbol, 0 when waiting for more input, -1 on an error,
// INFLATE_OUTPUT_FULL when a sliding buffer has no room for the next symbol.
i32 Inflate_Blocks(InflateState *state);
// Brings the Adler sums up to the output position (does nothing when check_trailer is 0).
void Adler32_Update(InflateState *state);

// Continues the Adler-32 sums (a starts at 1, b at 0) over the bytes.
void Adler32_Accumulate(u32 *a, u32 *b, const u8 *bytes, u64 size);
