// The JPEG XL image header (SizeHeader, ImageMetadata with colour encoding, tone mapping and the
// custom transform data) and the entropy-coded ICC stream.
#pragma once

#include "tw_protocols/jxl/jxl_decoder.h"

u32 SizeHeader_Read(JxlState *s, i32 *out_width, i32 *out_height);
u32 BitDepth_Read(JxlState *s, i32 *out_bits, i32 *out_exp_bits);
u32 CustomXy_Read(JxlState *s, f32 xy[2]);
// A zero-terminated Jxl_Alloc block of well-formed UTF-8 (null when the length is 0).
u32 Name_Read(JxlState *s, i32 *out_length, u8 **out_bytes);
u32 ImageHeader_Read(JxlState *s);
// Decodes the encoded ICC stream for validation. Nothing renders with it, but its bytes stay in
// the header (icc, icc_size) with the profile size it states (icc_output_size) for inspection.
u32 Icc_Skip(JxlState *s);
// The codestream signature, the image header and, when asked for, the ICC stream.
u32 JxlDecoder_ReadHeaders(JxlDecoder *decoder);
