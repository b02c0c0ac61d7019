// The CCITTFaxDecode filter over the fax row decoders of the TIFF reader.
#include "tw_protocols/raster/ccitt.h"

#include "tw_protocols/raster/raster_image.h"
#include "tw_protocols/raster/tiff_fax.h"

b32 CCITT_Decode(Arena *arena, Str8 data, const CcittParams *params, Str8 *out) {
  *out = Str8Zero();
  if (!arena || !data.str || data.size == 0 || params->columns == 0 || params->rows == 0) return 0;
  if (!Raster_DimensionsOk(params->columns, params->rows, 1)) return 0;
  u64 stride = ((u64)params->columns + 7) / 8;
  u64 size = stride * params->rows;
  u64 mark = ArenaPos(arena);
  u8 *bitmap = PushArray(arena, u8, size);
  b32 ok = 0;
  if (params->k < 0) {
    ok = TIFF_FaxDecode(data.str, data.size, bitmap, size, params->columns, params->rows, 1, 0, 0);
  } else if (params->k == 0) {
    // With EOL codes the fill bits of byte-aligned data stand before each EOL, which the EOL
    // search passes over; aligning after each row as well would cut into the next EOL.
    ok = TIFF_FaxDecode1D(data.str, data.size, bitmap, size, params->columns, params->rows, params->end_of_line,
                          params->encoded_byte_align && !params->end_of_line, 1);
    if (!ok && params->end_of_line) {
      // Writers set EndOfLine for data without EOL codes often enough to retry without them.
      MemoryZero(bitmap, size);
      ok = TIFF_FaxDecode1D(data.str, data.size, bitmap, size, params->columns, params->rows, 0,
                            params->encoded_byte_align, 1);
    }
  } else {
    ok = TIFF_FaxDecode(data.str, data.size, bitmap, size, params->columns, params->rows, 1, 1, 1);
  }
  if (!ok) {
    ArenaPopTo(arena, mark);
    return 0;
  }
  // The fax decoders write black as 1; the filter's default is black as 0.
  if (!params->black_is_1) {
    for (u64 i = 0; i < size; i += 1) bitmap[i] = (u8)~bitmap[i];
  }
  *out = Str8Make(bitmap, size);
  return 1;
}
