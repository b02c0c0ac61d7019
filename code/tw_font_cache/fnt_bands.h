// The band layout of glyph outlines in FNTO curve and band textures, shared by the font tool
// that writes it, the reader that checks it and the glyph shader that reads it. Plain defines
// only, so GLSL can include this file too.
//
// Curve texture: four f32 per texel, em units with y growing down. A quadratic curve takes two
// neighbouring texels of one row, (p0.x, p0.y, p1.x, p1.y) and (p2.x, p2.y, 0, 0); consecutive
// curves of a contour share a texel (p2 of one is p0 of the next), and a chain breaks at a row
// end so that no curve starts in the last column.
//
// Band texture: four u32 per texel. A glyph's entry starts at (band column, band row) and does
// not wrap to the next row: first-band-count header texels (horizontal slabs of the glyph's y
// extent, top to bottom), then second-band-count header texels (vertical slabs of its x extent,
// left to right), each (curve count, offset of the band's first reference from the entry
// start, 0, 0); then the references, each (curve column, curve row, 0, 0). References of a
// horizontal band are sorted by descending maximum x, of a vertical band by descending
// maximum y.
//
// Band transform (sx, ox, sy, oy): vertical band = floor(x * sx + ox), horizontal band =
// floor(y * sy + oy), both clamped to the band count.
#ifndef FNT_BANDS_H
#define FNT_BANDS_H

#define FNT_CURVE_TEXTURE_WIDTH 4096
#define FNT_BAND_TEXTURE_WIDTH 4096
// Lavapipe's largest 2-D image side; textures never grow beyond it.
#define FNT_TEXTURE_MAX_HEIGHT 16384
#define FNT_BAND_COUNT_MAX 16
// A curve is listed in every band its extent, grown by this margin, overlaps, so rounding of
// the band transform at a band edge cannot leave a crossing curve out.
#define FNT_BAND_MARGIN_EM 0.001

// Glyph location word: band column in bits 0-15, band row in bits 16-30.
#define FNT_LOCATION_COLUMN_MASK 0xFFFFu
#define FNT_LOCATION_ROW_SHIFT 16
#define FNT_LOCATION_ROW_MASK 0x7FFFu
// Band word: second band count - 1 in bits 0-15; in the high half, first band count - 1 in
// bits 0-7, even-odd fill in bit 8 and a constant marker in bit 9.
#define FNT_BANDWORD_SECOND_MASK 0xFFFFu
#define FNT_BANDWORD_FIRST_MASK 0xFFu
#define FNT_BANDWORD_EVEN_ODD 0x100u
#define FNT_BANDWORD_MARKER 0x200u

#endif
