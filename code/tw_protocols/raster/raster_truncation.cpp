// Whether a file ends before its structure does: the chunks of a PNG, the segments and entropy
// data of a JPEG and the blocks of a GIF walked to their closing marker, nothing decoded.
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_sniff.h"

// PNG and APNG: every chunk whole up to IEND. A length above 2^31 - 1 is damage, not a cut.
static b32 Raster_PngEndsEarly(Str8 bytes) {
  u64 at = 8;
  while (Bytes_Has(bytes, at, 8)) {
    u64 length = Bytes_U32BE(bytes, at);
    if (length > 0x7FFFFFFFull) return 0;
    if (!Bytes_Has(bytes, at, 12 + length)) return 1;
    if (Bytes_MatchAt(bytes, at + 4, "IEND", 4)) return 0;
    at += 12 + length;
  }
  return 1;
}

// JPEG: segments by their lengths, entropy-coded data to the next marker that is no restart or
// stuffed byte, up to EOI. A byte where a marker belongs is damage, not a cut.
static b32 Raster_JpegEndsEarly(Str8 bytes) {
  u64 at = 2;
  for (;;) {
    if (!Bytes_Has(bytes, at, 1)) return 1;
    if (Bytes_U8(bytes, at) != 0xFF) return 0;
    while (Bytes_Has(bytes, at, 1) && Bytes_U8(bytes, at) == 0xFF) at += 1;
    if (!Bytes_Has(bytes, at, 1)) return 1;
    u8 marker = Bytes_U8(bytes, at);
    at += 1;
    if (marker == 0xD9) return 0;
    if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) continue;
    if (!Bytes_Has(bytes, at, 2)) return 1;
    u64 length = Bytes_U16BE(bytes, at);
    if (length < 2) return 0;
    if (!Bytes_Has(bytes, at, length)) return 1;
    at += length;
    if (marker != 0xDA) continue;
    // Entropy-coded data: 0xFF 0x00 is a stuffed byte and 0xFF 0xD0..D7 a restart marker.
    for (;;) {
      if (!Bytes_Has(bytes, at, 2)) return 1;
      if (Bytes_U8(bytes, at) == 0xFF) {
        u8 next = Bytes_U8(bytes, at + 1);
        if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) break;
        at += next == 0xFF ? 1 : 2;
      } else {
        at += 1;
      }
    }
  }
}

// GIF: the header and colour tables, then image descriptors and extensions with their
// sub-blocks, up to the trailer.
static b32 Raster_GifEndsEarly(Str8 bytes) {
  if (!Bytes_Has(bytes, 0, 13)) return 1;
  u64 at = 13;
  u8 flags = Bytes_U8(bytes, 10);
  if (flags & 0x80) at += 3ull << ((flags & 7) + 1);
  for (;;) {
    if (!Bytes_Has(bytes, at, 1)) return 1;
    u8 introducer = Bytes_U8(bytes, at);
    at += 1;
    if (introducer == 0x3B) return 0;
    if (introducer == 0x2C) {
      if (!Bytes_Has(bytes, at, 9)) return 1;
      u8 local = Bytes_U8(bytes, at + 8);
      at += 9;
      if (local & 0x80) at += 3ull << ((local & 7) + 1);
      at += 1;  // the LZW minimum code size
    } else if (introducer == 0x21) {
      at += 1;  // the extension's label
    } else {
      return 0;
    }
    for (;;) {
      if (!Bytes_Has(bytes, at, 1)) return 1;
      u8 size = Bytes_U8(bytes, at);
      at += 1 + size;
      if (size == 0) break;
    }
  }
}

b32 Raster_EndsEarly(RasterFormat format, Str8 bytes) {
  if (!bytes.str || bytes.size == 0) return 0;
  switch (format) {
    case RasterFormat_Png:
    case RasterFormat_Apng:
      return bytes.size >= 8 && Raster_PngEndsEarly(bytes);
    case RasterFormat_Jpeg:
      return Bytes_MatchAt(bytes, 0, "\xFF\xD8", 2) && Raster_JpegEndsEarly(bytes);
    case RasterFormat_Gif:
      return Bytes_MatchAt(bytes, 0, "GIF", 3) && Raster_GifEndsEarly(bytes);
    default:
      return 0;
  }
}
