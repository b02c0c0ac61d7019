// The PDF paint core on arbitrary bytes: every object of the opened file parsed as a colour
// space and as a function and evaluated at a few points, and the input's bytes read as path
// elements and filled under both rules into a small bitmap.
#include <string.h>

#include "fuzz_driver.h"
#include "tw_protocols/pdf/pdf_colorspace.h"
#include "tw_protocols/pdf/pdf_raster.h"
#include "tw_protocols/pdf/pdf_xref.h"
#include "tw_protocols/raster/raster_image.h"

static void Fuzz_Objects(Arena *arena, Str8 bytes) {
  PdfDocument *doc = PDF_DocumentFromBytes(arena, bytes, Str8Zero());
  if (!PDF_OpenDocument(doc)) return;
  PdfFunctionCache cache = PDF_FunctionCacheMake(arena);
  const f64 points[4][8] = {{0}, {1, 1, 1, 1, 1, 1, 1, 1}, {0.5, 0.25, 0.75, 0.1, 0.9, 0.3, 0.6, 0.2}, {-1e300, 1e300}};
  for (u64 n = 0; n < doc->xref_capacity && n < 1024; n += 1) {
    PdfObject *o = PDF_GetObject(doc, (u32)n, 0);
    if (!o) continue;
    PdfColorSpace cs;
    if (PDF_ParseColorSpace(arena, doc, o, &cs)) {
      for (u32 p = 0; p < 4; p += 1) {
        f32 rgb[3];
        PDF_ColorToRgb(rgb, &cache, doc, &cs, points[p], cs.component_count);
      }
    }
    for (u32 inputs = 1; inputs <= 4; inputs += 1) {
      for (u32 p = 0; p < 4; p += 1) {
        f64 out[8];
        PDF_EvalFunction(&cache, doc, o, points[p], inputs, out, 1 + (p + inputs) % 8);
      }
    }
  }
  PDF_WipeSecrets(doc);
}

static void Fuzz_Fill(Str8 bytes) {
  // A matrix of six doubles, then elements of one kind byte and six doubles each.
  const u64 element_bytes = 1 + 6 * sizeof(f64);
  if (bytes.size < 6 * sizeof(f64)) return;
  f64 matrix[6];
  memcpy(matrix, bytes.str, sizeof(matrix));
  u64 count = (bytes.size - sizeof(matrix)) / element_bytes;
  if (count > 4096) count = 4096;
  static PdfPathElem elements[4096];
  for (u64 i = 0; i < count; i += 1) {
    const u8 *at = bytes.str + sizeof(matrix) + i * element_bytes;
    elements[i].kind = at[0] % 5;
    memcpy(&elements[i].pts, at + 1, 6 * sizeof(f64));
  }
  static u8 pixels[4 * 32 * 24];
  const f32 color[3] = {0.2f, 0.5f, 0.7f};
  PDF_FillPath(pixels, 32, 24, elements, count, matrix, color, 0.5f, count % 16, PdfFill_NonZero);
  PDF_FillPath(pixels, 32, 24, elements, count, matrix, color, 1.0f, 0, PdfFill_EvenOdd);
  RasterImage image = {};
  image.pixels = pixels;
  image.width = 32;
  image.height = 24;
  static u8 target[4 * 20 * 20];
  PDF_DrawImage(target, 20, 20, &image, matrix, matrix, 0.75f, count % 16);
  PDF_MultiplyAlphaByMask(target, 20, 20, pixels, 32, 24, count & 1);
}

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  Fuzz_Objects(arena, bytes);
  Fuzz_Fill(bytes);
}
