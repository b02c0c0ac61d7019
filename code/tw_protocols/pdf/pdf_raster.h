// The rasteriser: path fills, affine image draws and alpha masks into plain RGBA8 bitmaps
// (rows top to bottom, 4 bytes per pixel, no gaps, not premultiplied). Every pixel write goes
// through PDF_BlendPixel. No anti-aliasing and no clipping besides the bitmap's bounds.
#pragma once

#include "tw_protocols/pdf/pdf_blend.h"
#include "tw_protocols/pdf/pdf_path.h"

struct RasterImage;

enum PdfFillRule : u32 {
  PdfFill_NonZero = 0,  // f, F, B, b
  PdfFill_EvenOdd = 1,  // f*, B*, b*
};

// Fills the path (open subpaths closed, curves flattened to 8 chords) through the matrix from
// path space to pixel space. Each row is sampled at its centre; a span paints every pixel it
// touches. A matrix or point that is not finite, or a singular matrix, draws nothing.
void PDF_FillPath(u8 *pixels, i32 width, i32 height, const PdfPathElem *elements, u64 count, const f64 matrix[6],
                  const f32 color[3], f32 alpha, u32 blend_mode, u32 fill_rule);

// A fill inside a knockout group: each pixel the fill paints inside box (left, top, right,
// bottom; right and bottom exclusive) is composited over the same pixel of backdrop, a bitmap
// of the same size, and written to pixels only where the result differs from the backdrop.
// backdrop_uniform says every backdrop pixel is alike, so each span is one colour, found once.
void PDF_FillPathKnockout(u8 *pixels, const u8 *backdrop, b32 backdrop_uniform, i32 width, i32 height,
                          const i32 box[4],
                          const PdfPathElem *elements, u64 count, const f64 matrix[6], const f32 color[3], f32 alpha,
                          u32 blend_mode, u32 fill_rule);

// The pixels of a width x height bitmap inside the box of the points that draw a path (through
// the matrix) or an image's unit square (through image_matrix then device_matrix): what painting
// it may visit, for the budget. 0 when nothing lies inside or a value is not finite.
u64 PDF_PathPixelArea(const PdfPathElem *elements, u64 count, const f64 matrix[6], i32 width, i32 height);
// The path's box itself, (left, top, right, bottom) with right and bottom exclusive; 0 when empty.
b32 PDF_PathPixelBox(const PdfPathElem *elements, u64 count, const f64 matrix[6], i32 width, i32 height, i32 box[4]);
u64 PDF_ImagePixelArea(const f64 image_matrix[6], const f64 device_matrix[6], i32 width, i32 height);

// Draws the image's unit square, mapped by image_matrix then device_matrix, with nearest
// sampling; image row 0 lies at the top of the unit square. Only the footprint is visited.
// paint_rgb, when given, replaces the image's colours: an image mask's coverage (its alpha)
// painted in the fill colour.
void PDF_DrawImage(u8 *pixels, i32 width, i32 height, const RasterImage *image, const f64 image_matrix[6],
                   const f64 device_matrix[6], f32 alpha, u32 blend_mode, const u8 *paint_rgb = 0);

// Multiplies each destination alpha by the nearest mask sample: its luminosity when the flag
// is set, else its alpha. Colour channels are untouched.
void PDF_MultiplyAlphaByMask(u8 *pixels, i32 width, i32 height, const u8 *mask, i32 mask_width, i32 mask_height,
                             u32 luminosity);

// M then N: the product M × N in the row-vector convention.
void PDF_MatrixConcat(f64 out[6], const f64 m[6], const f64 n[6]);
