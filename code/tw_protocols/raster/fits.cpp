// FITS images: the primary array, else the first IMAGE extension, with two axes (grey) or three
// axes of three planes (colour), stretched linearly from the samples' minimum to their maximum.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"

// A header is a run of 80-byte cards, 36 to a block of 2880 bytes; header and data are each padded
// to whole blocks.
#define FITS_CARD 80
#define FITS_BLOCK 2880

// What FITS_ParseHeader learned of one header and FITS_ToRgba needs to find and scale its samples.
struct FitsHeader {
  // Set as the last step of a successful parse; while it is 0 the other fields may be only partly
  // filled.
  u32 ok;
  u32 valid;
  i32 bitpix;
  i32 naxis;
  i32 naxis1, naxis2, naxis3;
  f32 bscale, bzero;
  // Counted from the start of this header, not of the file, so FITS_Decode adds the unit's offset
  // to reach the data.
  u64 header_bytes;
  u64 padded_data_bytes;
  u64 data_bytes;
};

b32 FITS_CardInt(const u8 *card, i64 *out);
b32 FITS_CardValue(const u8 *card, f32 *out);
i32 FITS_CardIsTrue(const u8 *card);
f32 FITS_SampleValue(const u8 *data, u64 index, i32 bitpix, f32 bscale, f32 bzero);
void FITS_ParseHeader(FitsHeader *out, Str8 bytes, u64 offset, b32 primary);
b32 FITS_HduEnd(Str8 bytes, u64 offset, u64 *out_next);
void FITS_ToRgba(RasterImage *out, Arena *arena, Str8 bytes, u64 data_offset, const FitsHeader *header);

namespace {

// The keyword field (columns 1 to 8) holds the keyword padded with spaces, so "NAXIS" does not
// match "NAXIS1" and the eight-letter "XTENSION" is followed directly by "=".
b32 FitsKeyword(const u8 *card, const char *keyword) {
  u64 n = strlen(keyword);
  if (memcmp(card, keyword, n) != 0) return 0;
  for (u64 i = n; i < 8; i += 1) {
    if (card[i] != ' ') return 0;
  }
  return 1;
}

// The space after END is part of the test, so a longer keyword that begins with those letters does
// not end the header.
b32 FitsIsEnd(const u8 *card) { return memcmp(card, "END ", 4) == 0; }

// The first value character at or after column 11, or FITS_CARD when the value is blank.
u64 FitsValueStart(const u8 *card) {
  // Index 10 is column 11: the keyword takes columns 1 to 8 and the value indicator columns 9 and
  // 10.
  u64 at = 10;
  while (at < FITS_CARD && card[at] == ' ') at += 1;
  return at;
}

b32 FitsIsDigit(u8 c) { return c >= '0' && c <= '9'; }

// The string between the quotes, trailing spaces dropped; 0 when the value is not a string.
b32 FitsCardString(const u8 *card, Str8 *out) {
  u64 at = FitsValueStart(card);
  if (at >= FITS_CARD || card[at] != '\'') return 0;
  u64 start = at + 1, end = start;
  while (end < FITS_CARD && card[end] != '\'') end += 1;
  if (end >= FITS_CARD) return 0;
  while (end > start && card[end - 1] == ' ') end -= 1;
  *out = Str8Make(card + start, end - start);
  return 1;
}

// 2881 gives 5760, while 0 and exact multiples stay as they are. The addition wraps for v within
// 2879 of the u64 maximum, so callers with unbounded sizes must check first.
u64 FitsRoundUp(u64 v) { return (v + FITS_BLOCK - 1) / FITS_BLOCK * FITS_BLOCK; }

}  // namespace

b32 FITS_Probe(Str8 bytes) {
  // The size test comes first because FITS_CardIsTrue may read the whole 80-byte card.
  if (bytes.size < FITS_CARD || !Bytes_MatchLit(bytes, 0, "SIMPLE ")) return 0;
  return FITS_CardIsTrue(bytes.str);
}

i32 FITS_CardIsTrue(const u8 *card) {
  u64 at = FitsValueStart(card);
  return at < FITS_CARD && card[at] == 'T';
}

// Reads an optional sign and then digits, stopping at the first other character, so "16 / bits"
// gives 16. Fails on a blank value, a lone sign or too many digits, and leaves *out untouched
// then, which lets callers keep their defaults.
b32 FITS_CardInt(const u8 *card, i64 *out) {
  u64 at = FitsValueStart(card);
  b32 negative = 0;
  if (at < FITS_CARD && (card[at] == '+' || card[at] == '-')) {
    negative = card[at] == '-';
    at += 1;
  }
  if (at >= FITS_CARD || !FitsIsDigit(card[at])) return 0;
  i64 value = 0;
  while (at < FITS_CARD && FitsIsDigit(card[at])) {
    // Checked before the multiplication: up to this bound, value x 10 + 9 still fits an i64. The
    // magnitude therefore never exceeds INT64_MAX, and negating it cannot overflow.
    if (value > (INT64_MAX - 9) / 10) return 0;
    value = value * 10 + (card[at] - '0');
    at += 1;
  }
  *out = negative ? -value : value;
  return 1;
}

// Accepts forms such as "-3", ".5" and "1.5D3" (1500). The copy is needed because strtod wants a
// terminated string and does not know D as an exponent letter.
b32 FITS_CardValue(const u8 *card, f32 *out) {
  // Checked against the grammar, then converted from a copy with 'E' for the exponent letter.
  char text[FITS_CARD + 1];
  u64 n = 0;
  u64 at = FitsValueStart(card);
  if (at < FITS_CARD && (card[at] == '+' || card[at] == '-')) text[n++] = (char)card[at++];
  u64 digits = 0;
  while (at < FITS_CARD && FitsIsDigit(card[at])) text[n++] = (char)card[at++], digits += 1;
  if (at < FITS_CARD && card[at] == '.') {
    text[n++] = (char)card[at++];
    while (at < FITS_CARD && FitsIsDigit(card[at])) text[n++] = (char)card[at++], digits += 1;
  }
  if (digits == 0) return 0;
  if (at < FITS_CARD && (card[at] == 'D' || card[at] == 'E' || card[at] == 'd' || card[at] == 'e')) {
    u64 mark = n;
    text[n++] = 'E';
    at += 1;
    if (at < FITS_CARD && (card[at] == '+' || card[at] == '-')) text[n++] = (char)card[at++];
    u64 exponent_digits = 0;
    while (at < FITS_CARD && FitsIsDigit(card[at])) text[n++] = (char)card[at++], exponent_digits += 1;
    // An exponent mark without digits is cut off again, so "2E+" reads as 2.
    if (exponent_digits == 0) n = mark;
  }
  text[n] = 0;
  *out = (f32)strtod(text, 0);
  return 1;
}

// The index counts samples, not bytes. Samples are big-endian; 8-bit ones are unsigned, 16- and
// 32-bit ones signed. With bscale 1 and bzero 32768, a stored 16-bit -32768 becomes 0, which is
// how unsigned data is carried.
f32 FITS_SampleValue(const u8 *data, u64 index, i32 bitpix, f32 bscale, f32 bzero) {
  f32 stored = 0;
  switch (bitpix) {
    case 8: stored = (f32)data[index]; break;
    case 16: stored = (f32)(i16)LoadU16BE(data + index * 2); break;
    case 32: stored = (f32)(i32)LoadU32BE(data + index * 4); break;
    case -32: {
      u32 bits = LoadU32BE(data + index * 4);
      memcpy(&stored, &bits, 4);
    } break;
    default: Assert(!"BITPIX checked by the header");
  }
  return stored * bscale + bzero;
}

// Accepts just the images FITS_ToRgba can draw. Every early return leaves ok at 0, which
// FITS_Decode takes as a sign to look at the next unit.
void FITS_ParseHeader(FitsHeader *out, Str8 bytes, u64 offset, b32 primary) {
  MemoryZeroStruct(out);
  out->bscale = 1;
  out->naxis3 = 1;
  // The defaults make absent cards fail below: BITPIX 0, NAXIS -1 and axis lengths of 0 are all
  // refused. If a keyword is repeated, the last card wins.
  i64 values[5] = {0, -1, 0, 0, 1};  // BITPIX, NAXIS, NAXIS1, NAXIS2, NAXIS3
  const char *keys[5] = {"BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "NAXIS3"};
  u64 cards = 0;
  b32 kind_ok = 0;
  for (u64 at = offset;; at += FITS_CARD) {
    if (!Bytes_Has(bytes, at, FITS_CARD)) return;
    const u8 *card = bytes.str + at;
    cards += 1;
    if (cards == 1) {
      if (primary) {
        kind_ok = FitsKeyword(card, "SIMPLE") && FITS_CardIsTrue(card);
      } else {
        Str8 kind;
        kind_ok = FitsKeyword(card, "XTENSION") && FitsCardString(card, &kind) && Str8Match(kind, Str8Lit("IMAGE"), 0);
      }
      if (!kind_ok) return;
      continue;
    }
    if (FitsIsEnd(card)) break;
    for (u32 k = 0; k < 5; k += 1) {
      if (FitsKeyword(card, keys[k]) && !FITS_CardInt(card, &values[k])) return;
    }
    if (FitsKeyword(card, "BSCALE") && !FITS_CardValue(card, &out->bscale)) return;
    if (FitsKeyword(card, "BZERO") && !FITS_CardValue(card, &out->bzero)) return;
  }
  // The END card is counted too: 36 cards fill one block exactly, and 37 (2960 bytes) take two,
  // 5760.
  out->header_bytes = FitsRoundUp(cards * FITS_CARD);
  i64 bitpix = values[0], naxis = values[1];
  if (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != -32) return;
  if (naxis != 2 && naxis != 3) return;
  if (values[2] < 1 || values[2] > 65535 || values[3] < 1 || values[3] > 65535) return;
  // With two axes a stray NAXIS3 card is ignored; with three, the third must be exactly 3.
  i64 planes = naxis == 3 ? values[4] : 1;
  if (planes != 3 && naxis == 3) return;
  out->bitpix = (i32)bitpix;
  out->naxis = (i32)naxis;
  out->naxis1 = (i32)values[2];
  out->naxis2 = (i32)values[3];
  out->naxis3 = (i32)planes;
  // At most 3 x 65535 x 65535 x 4 bytes: no overflow.
  out->data_bytes = (u64)planes * (u64)out->naxis2 * (u64)out->naxis1 * (u64)(bitpix < 0 ? -bitpix : bitpix) / 8;
  out->padded_data_bytes = FitsRoundUp(out->data_bytes);
  out->ok = 1;
  out->valid = 1;
}

// Finds where the unit after this one starts, for units that cannot be drawn. It takes any
// non-zero BITPIX and up to seven axes, since it only has to measure the data, not read it. The
// result may lie past the end of the file; the caller checks that.
b32 FITS_HduEnd(Str8 bytes, u64 offset, u64 *out_next) {
  i64 bitpix = 0, naxis = 0, pcount = 0, gcount = 1;
  i64 axes[8] = {0};
  u64 cards = 0;
  for (u64 at = offset;; at += FITS_CARD) {
    if (!Bytes_Has(bytes, at, FITS_CARD)) return 0;
    const u8 *card = bytes.str + at;
    cards += 1;
    if (FitsIsEnd(card)) break;
    b32 ok = 1;
    if (FitsKeyword(card, "BITPIX")) ok = FITS_CardInt(card, &bitpix);
    else if (FitsKeyword(card, "NAXIS")) ok = FITS_CardInt(card, &naxis);
    else if (FitsKeyword(card, "PCOUNT")) ok = FITS_CardInt(card, &pcount);
    else if (FitsKeyword(card, "GCOUNT")) ok = FITS_CardInt(card, &gcount);
    else if (memcmp(card, "NAXIS", 5) == 0 && card[5] >= '1' && card[5] <= '7' && card[6] == ' ' && card[7] == ' ') {
      // The digit was limited to 1 to 7 above, so it indexes axes directly and slot 0 stays
      // unused.
      ok = FITS_CardInt(card, &axes[card[5] - '0']);
    }
    if (!ok) return 0;
  }
  u64 data = 0;
  // Without axes there is no data, and the next unit follows the padded header at once.
  if (naxis > 0) {
    // The limit on naxis also keeps the loop below inside axes.
    if (bitpix == 0 || naxis > 7 || pcount < 0 || gcount < 0) return 0;
    u64 product = (u64)(bitpix < 0 ? -bitpix : bitpix) / 8;
    for (i64 n = 1; n <= naxis; n += 1) {
      if (axes[n] < 1 || MulU64Overflow(product, (u64)axes[n], &product)) return 0;
    }
    // The size is (samples + PCOUNT) x GCOUNT: 2 bytes x 100 x 10 with PCOUNT 16 and GCOUNT 3
    // gives 6048 bytes, padded to 8640.
    if (AddU64Overflow(product, (u64)pcount, &data)) return 0;
    if (gcount > 1 && MulU64Overflow(data, (u64)gcount, &data)) return 0;
  }
  u64 next = 0;
  // The first test must precede FitsRoundUp(data), whose addition could otherwise wrap to a small
  // size.
  if (data > U64Max - FITS_BLOCK || AddU64Overflow(offset, FitsRoundUp(cards * FITS_CARD), &next) ||
      AddU64Overflow(next, FitsRoundUp(data), &next)) {
    return 0;
  }
  *out_next = next;
  return 1;
}

// Two passes over the samples: the first finds the range, the second maps it to bytes. One range
// serves all three planes, so their relative brightness is kept.
void FITS_ToRgba(RasterImage *out, Arena *arena, Str8 bytes, u64 data_offset, const FitsHeader *header) {
  MemoryZeroStruct(out);
  if (!header->ok || !header->valid || !arena || !Bytes_Has(bytes, data_offset, header->data_bytes)) return;
  u32 width = (u32)header->naxis1, height = (u32)header->naxis2, planes = (u32)header->naxis3;
  if (!Raster_DimensionsOk(width, height, 4)) return;
  const u8 *data = bytes.str + data_offset;
  u64 plane_size = (u64)width * height;
  u64 count = plane_size * planes;

  // The range is seeded by the first sample that is not NaN (blank borders are often NaN); an
  // image without one is black.
  f32 minimum = 0, maximum = 0;
  // Starting from 0 instead would stretch samples of 1000 to 1200 over 0 to 1200 and lose nearly
  // all contrast.
  b32 seeded = 0;
  for (u64 i = 0; i < count; i += 1) {
    f32 v = FITS_SampleValue(data, i, header->bitpix, header->bscale, header->bzero);
    if (isnan(v)) continue;
    if (!seeded) {
      minimum = maximum = v;
      seeded = 1;
    }
    if (v < minimum) minimum = v;
    if (v > maximum) maximum = v;
  }
  // Plain unscaled bytes are not stretched: with the range fixed at 0 to 255 each sample comes out
  // as itself, and an image of a single grey keeps that grey instead of turning black as a flat
  // one.
  if (header->bitpix == 8 && header->bscale == 1.0f && header->bzero == 0.0f && minimum >= 0 && maximum <= 255) {
    minimum = 0;
    maximum = 255;
  }

  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return;
  // Infinite samples can make the span infinite; such a range stretches as a flat one.
  f32 span = maximum - minimum;
  // Written as !(span > 0) so that a NaN span, from infinity minus infinity, counts as flat too.
  b32 flat = !seeded || !(span > 0) || isinf(span);
  // The first stored row is the bottom one (the convention astronomy tools and ImageMagick
  // follow), so sample p lands on row height - 1 - p / width.
  for (u64 p = 0; p < plane_size; p += 1) {
    u64 row = p / width, column = p % width;
    u8 *dst = pixels + ((u64)(height - 1 - row) * width + column) * 4;
    for (u32 c = 0; c < 3; c += 1) {
      u8 level = 0;
      if (!flat) {
        // Colour planes are stored whole, one after another, so plane c starts c x plane_size
        // samples in; a grey image reads the same sample three times.
        f32 v = FITS_SampleValue(data, p + (planes == 3 ? c * plane_size : 0), header->bitpix, header->bscale,
                                 header->bzero);
        if (!isnan(v)) {
          f32 t = (v - minimum) / span;
          t = t < 0 ? 0 : t > 1 ? 1 : t;
          // Adding 0.5 rounds to the nearest level: t = 0.5 gives 128.
          level = (u8)(t * 255.0f + 0.5f);
        }
      }
      dst[c] = level;
    }
    dst[3] = 255;
  }
  Raster_SetStillImage(out, pixels, size, width, height, Raster_SourceChannels(planes == 3, 0), RasterFormat_Fits);
}

void FITS_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || !FITS_Probe(bytes)) return;
  FitsHeader header;
  FITS_ParseHeader(&header, bytes, 0, 1);
  // Once a header is accepted its image is final: if FITS_ToRgba then fails, out stays empty and
  // no later unit is tried.
  if (header.ok) {
    FITS_ToRgba(out, arena, bytes, header.header_bytes, &header);
    return;
  }
  u64 unit = 0;
  // A primary without a drawable image, such as one with NAXIS 0, is stepped over to reach the
  // extensions.
  if (!FITS_HduEnd(bytes, 0, &unit)) return;
  while (Bytes_Has(bytes, unit, FITS_CARD)) {
    FITS_ParseHeader(&header, bytes, unit, 0);
    if (header.ok) {
      FITS_ToRgba(out, arena, bytes, unit + header.header_bytes, &header);
      return;
    }
    u64 next = 0;
    // Requiring next to lie beyond unit guarantees that the loop advances and ends.
    if (!FITS_HduEnd(bytes, unit, &next) || next <= unit) return;
    unit = next;
  }
}
