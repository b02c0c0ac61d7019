// JPEG XL prefix codes (the RFC 7932 code layout): reading a code into a two-level lookup table
// and decoding symbols with it.
#pragma once

#include "tw_protocols/jxl/jxl_decoder.h"

// alphabet_size 1 to 32768. On success *table_out is a Jxl_Alloc block the caller frees.
u32 PrefixCode_Read(JxlState *s, u32 alphabet_size, u16 *fast_bits_out, u16 *max_length_out, u32 **table_out);
u32 PrefixCode_DecodeSymbol(JxlState *s, u32 fast_bits, u32 max_length, const u32 *table);
