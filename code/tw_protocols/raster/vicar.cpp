// VICAR images: 8-bit, band-sequential files of one band (grey) or three (colour) without
// binary prefixes or header records. The label parser is also the sniffer's content test.
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"

// Turns the text label at the head of a file into a VicarLabel and copies the bands behind it into
// RGBA8 pixels. VICAR_ParseLabel walks KEY=value pairs and sets ok just for layouts the decoder
// can copy. VICAR_Probe returns that flag; VICAR_Decode parses again, checks the sizes and
// interleaves the bands. No state is kept between calls.
#define VICAR_SCAN_LIMIT 65536

// Fields read before a failure stay filled in, so test ok before using the sizes.
struct VicarLabel {
  u32 ok;
  i64 label_size, record_size, lines, samples, bands, binary_prefix, binary_header;
  u32 format_byte;
  u32 org_bsq;
  u32 low_first;
};

VicarLabel VICAR_ParseLabel(Str8 bytes);

namespace {

b32 VicarIsBlank(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Setting bit 0x20 folds the case: 'N' (0x4E) becomes 'n' (0x6E), so one range covers both.
b32 VicarIsLetter(u8 c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
b32 VicarIsDigit(u8 c) { return c >= '0' && c <= '9'; }

}  // namespace

VicarLabel VICAR_ParseLabel(Str8 bytes) {
  VicarLabel label = {};
  label.low_first = 1;
  if (!bytes.str || bytes.size < 16 || !Bytes_MatchLit(bytes, 0, "LBLSIZE=")) return label;
  u64 end = Min(bytes.size, (u64)VICAR_SCAN_LIMIT);
  const u8 *s = bytes.str;
  u64 pos = 0;
  for (;;) {
    while (pos < end && VicarIsBlank(s[pos])) pos++;
    if (pos >= end || s[pos] == 0) break;
    u64 key_start = pos;
    while (pos < end && s[pos] != '=' && !VicarIsBlank(s[pos])) pos++;
    // The '=' must touch its key: "NL =5" ends the scan, and the fields read so far are judged
    // below.
    if (pos >= end || s[pos] != '=') break;
    Str8 key = Str8Make(s + key_start, pos - key_start);
    pos++;
    Str8 text = {};
    b32 is_number = 0;
    i64 number = 0;
    if (pos < end && s[pos] == '\'') {
      u64 start = ++pos;
      while (pos < end && s[pos] != '\'') pos++;
      if (pos >= end) break;
      text = Str8Make(s + start, pos - start);
      pos++;
    } else if (pos < end && VicarIsLetter(s[pos])) {
      u64 start = pos;
      while (pos < end && !VicarIsBlank(s[pos]) && s[pos] != '=') pos++;
      text = Str8Make(s + start, pos - start);
    } else {
      b32 negative = pos < end && s[pos] == '-';
      if (negative) pos++;
      // Values that are neither quoted, a bare word nor an integer end the scan too.
      if (pos >= end || !VicarIsDigit(s[pos])) break;
      while (pos < end && VicarIsDigit(s[pos])) {
        // From 2^40 on, further digits are consumed but not added, so number cannot overflow.
        if (number < ((i64)1 << 40)) number = number * 10 + (s[pos] - '0');  // saturates far above any file
        pos++;
      }
      if (negative) number = -number;
      is_number = 1;
    }
    auto key_is = [&](const char *name) { return Str8Match(key, Str8C(name), 0); };
    // A key counts only with the expected kind of value, so NL='5' is ignored. When a key repeats,
    // the later value wins.
    if (is_number) {
      if (key_is("LBLSIZE")) label.label_size = number;
      else if (key_is("RECSIZE")) label.record_size = number;
      else if (key_is("NL")) label.lines = number;
      else if (key_is("NS")) label.samples = number;
      else if (key_is("NB")) label.bands = number;
      else if (key_is("NBB")) label.binary_prefix = number;
      else if (key_is("NLB")) label.binary_header = number;
    } else {
      if (key_is("FORMAT")) label.format_byte = Str8Match(text, Str8Lit("BYTE"), 0);
      else if (key_is("ORG")) label.org_bsq = Str8Match(text, Str8Lit("BSQ"), 0);
      else if (key_is("INTFMT")) label.low_first = !Str8Match(text, Str8Lit("HIGH"), 0);
    }
  }
  // A required key that was missing is still 0 and fails here.
  if (label.label_size < 1 || label.record_size < 1 || label.lines < 1 || label.samples < 1) return label;
  if (label.bands < 1) label.bands = 1;
  if (label.bands != 1 && label.bands != 3) return label;
  // Equal record and sample counts mean one byte per sample and no row padding, which the copy
  // loop relies on.
  label.ok = label.format_byte && label.org_bsq && label.binary_prefix == 0 && label.binary_header == 0 &&
             label.record_size == label.samples && (u64)label.label_size <= bytes.size;
  return label;
}

b32 VICAR_Probe(Str8 bytes) { return VICAR_ParseLabel(bytes).ok; }

void VICAR_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  VicarLabel label = VICAR_ParseLabel(bytes);
  if (!label.ok || !arena) return;
  // Sizes saturate at 2^40, so these products stay far below 2^64.
  u64 width = (u64)label.samples, height = (u64)label.lines, record = (u64)label.record_size;
  u64 band_size = height * record;
  u64 data_start = (u64)label.label_size;
  if (!Bytes_Has(bytes, data_start, band_size * (u64)label.bands)) return;
  if (!Raster_DimensionsOk(width, height, 4)) return;
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return;
  const u8 *data = bytes.str + data_start;
  // With a step of 0 a grey byte is read three times. For three bands of 4 x 2, band_size is 8 and
  // pixel (1, 1) reads data[5], data[13] and data[21].
  u64 band_step = label.bands == 3 ? band_size : 0;
  for (u64 y = 0; y < height; y += 1) {
    for (u64 x = 0; x < width; x += 1) {
      u64 at = y * record + x;
      u8 *dst = pixels + (y * width + x) * 4;
      dst[0] = data[at];
      dst[1] = data[at + band_step];
      dst[2] = data[at + 2 * band_step];
      dst[3] = 255;
    }
  }
  Raster_SetStillImage(out, pixels, size, (u32)width, (u32)height, Raster_SourceChannels(label.bands == 3, 0),
                       RasterFormat_Vicar);
}
