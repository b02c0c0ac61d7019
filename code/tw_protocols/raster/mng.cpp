// MNG: the first embedded PNG image (IHDR to IEND) of the stream, rebuilt as a PNG file and
// decoded by the PNG decoder. JNG and delta streams are refused.
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/png.h"

void MNG_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || bytes.size < 20 || !Bytes_MatchLit(bytes, 0, MNG_SIGNATURE)) return;
  u64 ihdr_at = 0, iend_end = 0;
  b32 seen_ihdr = 0;
  for (u64 at = 8; Bytes_Has(bytes, at, 12);) {
    u64 length = LoadU32BE(bytes.str + at);
    if (!Bytes_Has(bytes, at + 12, length)) return;
    const u8 *type = bytes.str + at + 4;
    u64 next = at + 12 + length;
    if (!seen_ihdr) {
      if (memcmp(type, "JHDR", 4) == 0 || memcmp(type, "DHDR", 4) == 0 || memcmp(type, "MEND", 4) == 0) return;
      if (memcmp(type, "IHDR", 4) == 0) {
        seen_ihdr = 1;
        ihdr_at = at;
      }
    } else if (memcmp(type, "IEND", 4) == 0) {
      iend_end = next;
      break;
    }
    at = next;
  }
  if (!seen_ihdr || iend_end == 0) return;
  u64 body = iend_end - ihdr_at;
  // The rebuilt file is needed only while it decodes.
  TempArena scratch = ScratchBegin(&arena, 1);
  u8 *png = (u8 *)ArenaPush(scratch.arena, 8 + body, 8, 0);
  memcpy(png, PNG_SIGNATURE, 8);
  MemoryCopy(png + 8, bytes.str + ihdr_at, body);
  PNG_Decode(out, arena, Str8Make(png, 8 + body));
  ScratchEnd(scratch);
  if (out->pixels) out->format = RasterFormat_Mng;
}
