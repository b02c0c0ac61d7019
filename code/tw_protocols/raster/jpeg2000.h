// JPEG 2000 through OpenJPEG: the memory stream the library reads a file from, the decoder that
// drives the library, and the conversion of its decoded components to RGBA8.
#pragma once

#include <openjpeg.h>

#include "tw_protocols/raster/raster_formats.h"

////////////////////////////////
// Memory stream

// The user data of the library's input stream; position stays within [0, length].
struct Jp2MemoryStream {
  const u8 *data;
  u64 length;
  u64 position;
};

// Copies min(byte_count, length - position) bytes and advances; (OPJ_SIZE_T)-1 when nothing can
// be read (no stream or data, at the end, or a count of 0).
OPJ_SIZE_T JP2_StreamRead(void *buffer, OPJ_SIZE_T byte_count, void *stream);
// Advances by min(byte_count, length - position) and returns that; a negative count skips
// nothing (0); -1 at the end.
OPJ_OFF_T JP2_StreamSkip(OPJ_OFF_T byte_count, void *stream);
// Sets the position; fails, leaving it unchanged, for an offset outside [0, length].
OPJ_BOOL JP2_StreamSeek(OPJ_OFF_T offset, void *stream);
// The library's info, warning and error messages are dropped.
void JP2_MessageHandler(const char *message, void *user_data);

////////////////////////////////
// Conversion

// The components JP2_ImageToRgba reads (the first four) each cover the image grid sample for
// sample: dx = dy = 1 and the image's origin. Tested after the header, before decoding.
b32 JP2_ComponentsCoverGrid(const opj_image_t *image);
// RGBA8 of (x1 - x0) x (y1 - y0) from a decoded image: each sample clamped to its precision's
// range (signed ones shifted to start at 0), then to 8 bits (right shift for 8 bits or more,
// else scaled by 255 / (2^p - 1) rounded); sYCC and e-sYCC go to RGB first. 1 component: grey;
// 2: grey and alpha; 3: RGB; 4 or more: RGBA from the first four. 0 (out untouched) for an image
// outside the pixel limits or a component of another size, subsampled, without samples or of a
// precision outside 1 to 31.
b32 JP2_ImageToRgba(Arena *arena, const opj_image_t *image, RasterImage *out);

////////////////////////////////
// Decoder

// Where JP2_DecodeWithStatus stopped.
typedef u32 Jp2Status;
enum : u32 {
  Jp2Status_Ok = 0,
  Jp2Status_NotJpeg2000,  // neither the JP2 signature box nor a codestream's SOC marker
  Jp2Status_Codec,        // the library's decompressor or stream could not be made
  Jp2Status_Header,
  Jp2Status_Limits,      // refused after the header, before decoding
  Jp2Status_Components,  // subsampled or offset components, refused before decoding
  Jp2Status_Decode,
  Jp2Status_Convert,
};

// JP2_Decode with the step it ended at; out is zeroed unless Jp2Status_Ok.
Jp2Status JP2_DecodeWithStatus(RasterImage *out, Arena *arena, Str8 bytes);
