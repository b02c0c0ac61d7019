// CCITT fax data as PDF's CCITTFaxDecode filter hands it over: Group 3 (one- or mixed
// two-dimensional) or Group 4 coding into a packed one-bit bitmap, rows of (columns + 7) / 8
// bytes, the leftmost pixel in the most significant bit. Not reachable through the format table.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"

struct CcittParams {
  i32 k;  // < 0 Group 4, 0 Group 3 one-dimensional, > 0 Group 3 with two-dimensional rows
  u32 columns;
  u32 rows;
  u32 black_is_1;
  u32 encoded_byte_align;
  u32 end_of_line;
};

// 1 with the bitmap pushed on the arena in *out (black a 1 bit only with black_is_1, else 0),
// 0 with *out empty when the parameters or the data do not decode.
b32 CCITT_Decode(Arena *arena, Str8 data, const CcittParams *params, Str8 *out);
