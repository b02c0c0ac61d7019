// Content probes of formats whose own source files are not in this folder yet, so that the
// sniffer classes every format correctly from the start. Each block compiles only while its
// format's file (named in the #ifndef) is absent; a format that lands under another file name
// deletes its block here.
#include "tw_protocols/raster/raster_formats.h"

#include "tw_base/intrinsics.h"
#include "tw_base/byte_reader.h"

namespace {

[[maybe_unused]] const u8 png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

[[maybe_unused]] b32 IsBlankTabOrLine(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
[[maybe_unused]] b32 IsCSpace(u8 c) { return c == ' ' || (c >= 9 && c <= 13); }
[[maybe_unused]] b32 IsLetter(u8 c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
[[maybe_unused]] b32 IsDigit(u8 c) { return c >= '0' && c <= '9'; }
[[maybe_unused]] u64 SkipUtf8Bom(Str8 bytes) { return Bytes_MatchLit(bytes, 0, "\xEF\xBB\xBF") ? 3 : 0; }

}  // namespace

#ifndef RASTER_FILE_APNG
b32 APNG_Probe(Str8 bytes) {
  if (bytes.size < 20 || !Bytes_MatchAt(bytes, 0, png_signature, 8)) return 0;
  for (u64 pos = 8; Bytes_Has(bytes, pos, 12);) {
    u64 length = LoadU32BE(bytes.str + pos);
    if (!Bytes_Has(bytes, pos + 12, length)) return 0;
    if (Bytes_MatchLit(bytes, pos + 4, "acTL")) return 1;
    if (Bytes_MatchLit(bytes, pos + 4, "IEND")) return 0;
    pos += 12 + length;
  }
  return 0;
}
#endif


#ifndef RASTER_FILE_FARBFELD
b32 Farbfeld_Probe(Str8 bytes) { return bytes.size >= 16 && Bytes_MatchLit(bytes, 0, "farbfeld"); }
#endif



