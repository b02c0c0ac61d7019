// DOS EPS files: a 30-byte binary header locating the PostScript program and an embedded TIFF or
// Windows metafile preview. Only the preview is shown; the TIFF one wins when both are present.
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"

#define EPS_HEADER_SIZE 30

namespace {

// The section [offset, offset + length) when it lies inside the file after the header.
b32 EpsSection(Str8 bytes, u32 offset, u32 length, Str8 *out) {
  if (offset < EPS_HEADER_SIZE || !Bytes_Has(bytes, offset, length)) return 0;
  *out = Str8Make(bytes.str + offset, length);
  return 1;
}

}  // namespace

void EPS_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (bytes.size < EPS_HEADER_SIZE || !Bytes_MatchLit(bytes, 0, "\xC5\xD0\xD3\xC6")) return;
  u32 wmf_offset = LoadU32LE(bytes.str + 12), wmf_length = LoadU32LE(bytes.str + 16);
  u32 tiff_offset = LoadU32LE(bytes.str + 20), tiff_length = LoadU32LE(bytes.str + 24);
  Str8 section = {};
  // A broken TIFF section refuses the file rather than falling back to the metafile.
  if (tiff_length != 0) {
    if (!EpsSection(bytes, tiff_offset, tiff_length, &section)) return;
    TIFF_Decode(out, arena, section);
  } else if (wmf_length != 0) {
    if (!EpsSection(bytes, wmf_offset, wmf_length, &section)) return;
    WMF_Decode(out, arena, section);
  } else {
    return;
  }
  if (out->pixels) out->format = RasterFormat_Eps;
}
