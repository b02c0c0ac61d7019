// Content probes of formats whose own source files are not in this folder yet, so that the
// sniffer classes every format correctly from the start. Each block compiles only while its
// format's file (named in the #ifndef) is absent; a format that lands under another file name
// deletes its block here.
#include "tw_protocols/raster/raster_formats.h"

#include "tw_base/intrinsics.h"
#include "tw_protocols/raster/byte_reader.h"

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

#ifndef RASTER_FILE_SVG
b32 SVG_Probe(Str8 bytes) {
  if (bytes.size < 4) return 0;
  u64 end = Min(bytes.size, (u64)4096);
  const u8 *s = bytes.str;
  u64 pos = SkipUtf8Bom(bytes);
  // The first tag in the window, past comments, processing instructions and declarations.
  for (;;) {
    while (pos < end && s[pos] != '<') pos++;
    if (pos >= end) return 0;
    Str8 window = Str8Make(s, end);
    const char *close = 0;
    u64 skip = 0;
    if (Bytes_MatchLit(window, pos, "<!--")) {
      close = "-->";
      skip = 4;
    } else if (Bytes_MatchLit(window, pos, "<?")) {
      close = "?>";
      skip = 2;
    } else if (Bytes_MatchLit(window, pos, "<!")) {
      close = ">";
      skip = 2;
    }
    if (!close) break;
    u64 close_length = strlen(close);
    u64 p = pos + skip;
    while (p < end && !Bytes_MatchAt(window, p, close, close_length)) p++;
    if (p >= end) return 0;
    pos = p + close_length;
  }
  pos++;
  if (pos < end && s[pos] == '/') return 0;  // a closing tag first
  while (pos < end && IsBlankTabOrLine(s[pos])) pos++;
  u64 name_start = pos;
  while (pos < end && !IsBlankTabOrLine(s[pos]) && s[pos] != '/' && s[pos] != '>') pos++;
  u64 name_length = pos - name_start;
  while (pos < end && s[pos] != '>') pos++;
  if (pos >= end) return 0;  // the tag never ends inside the window
  return name_length == 3 && memcmp(s + name_start, "svg", 3) == 0;
}
#endif

#ifndef RASTER_FILE_HPGL
b32 HPGL_Probe(Str8 bytes) {
  if (bytes.size < 4 || bytes.str[0] == '<') return 0;
  u64 window = Min(bytes.size, (u64)64);
  const u8 *s = bytes.str;
  u64 pos = 0;
  while (pos < window && (IsBlankTabOrLine(s[pos]) || s[pos] == 0x1B)) pos++;
  if (pos + 4 > window || !IsLetter(s[pos]) || !IsLetter(s[pos + 1])) return 0;
  static const char commands[][3] = {"IN", "IP", "IW", "DF", "PA", "PD", "PG", "PR", "PS", "PU", "SP", "SC", "CI", "BP"};
  char command[2] = {(char)(s[pos] & ~0x20), (char)(s[pos + 1] & ~0x20)};
  b32 known = 0;
  for (u64 i = 0; i < ArrayCount(commands); i++) known |= commands[i][0] == command[0] && commands[i][1] == command[1];
  if (!known) return 0;
  // A ';' among the 46 bytes after the two letters, inside the window.
  u64 end = Min(pos + 48, window);
  for (u64 p = pos + 2; p < end; p++) {
    if (s[p] == ';') return 1;
  }
  return 0;
}
#endif

#ifndef RASTER_FILE_CGM
b32 CGM_Probe(Str8 bytes) {
  if (bytes.size < 4) return 0;
  u64 pos = SkipUtf8Bom(bytes);
  while (pos < bytes.size && IsBlankTabOrLine(bytes.str[pos])) pos++;
  if (Bytes_Has(bytes, pos, 5) && MemoryCompareCaseInsensitive(bytes.str + pos, "BEGMF", 5) == 0 &&
      !(Bytes_Has(bytes, pos + 5, 1) && IsLetter(bytes.str[pos + 5]))) {
    return 1;
  }
  // Binary encoding: class 0, element 1 (BEGIN METAFILE).
  u16 word = LoadU16BE(bytes.str);
  if (word >= 4096 || ((word >> 5) & 0x7F) != 1) return 0;
  u64 length = word & 31;
  return length == 31 || (length >= 2 && length + 2 <= bytes.size);
}
#endif


#ifndef RASTER_FILE_FARBFELD
b32 Farbfeld_Probe(Str8 bytes) { return bytes.size >= 16 && Bytes_MatchLit(bytes, 0, "farbfeld"); }
#endif



