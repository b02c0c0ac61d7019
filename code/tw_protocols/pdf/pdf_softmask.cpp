// Soft masks: the mask group rendered to a bitmap, the masked content painted on a transparent
// bitmap of the same box, and the alpha multiplied.
#include "tw_protocols/pdf/pdf_softmask.h"

#include "tw_protocols/pdf/pdf_canvas.h"
#include "tw_protocols/pdf/pdf_image.h"
#include "tw_protocols/raster/raster_image.h"

// The result is cleared first, so every 0 return leaves a null group, which the renderers below
// refuse.
b32 PDF_ParseSoftMask(PdfDocument *doc, PdfObject *value, PdfSoftMask *out) {
  *out = PdfSoftMask{};
  PdfObject *v = PDF_ResolveObject(doc, value);
  if (!v || v->type != PdfObj_Dict) return 0;
  PdfObject *g = PDF_DictGet(doc, v, Str8Lit("G"));
  if (!g || g->type != PdfObj_Stream || !PDF_IsName(PDF_DictGet(doc, g, Str8Lit("Subtype")), Str8Lit("Form"))) return 0;
  out->group = g;
  // A missing S, or one with another value, counts as luminosity; only the name Alpha selects the
  // alpha channel.
  out->luminosity = !PDF_IsName(PDF_DictGet(doc, v, Str8Lit("S")), Str8Lit("Alpha"));
  return 1;
}

// The mask group's bitmap and a transparent canvas of its size on output, with the matrix from
// page space to the canvas's pixels.
static b32 PDF_MaskCanvas(Arena *output, PdfDocument *doc, PdfPageBudget *budget, const PdfSoftMask *mask,
                          const f64 ctm[6], PdfBitmap *group, u8 **canvas, f64 page_to_pixel[6]) {
  if (!mask || !mask->group) return 0;
  if (!PDF_RenderFormToBitmap(output, doc, budget, mask->group, ctm, 1, 0, 0, 0, group)) return 0;
  u64 w = group->width, h = group->height;
  if (!w || !h || !Raster_DimensionsOk(w, h, 4)) return 0;
  // The placement takes the unit square to page space, so its inverse brings page points into that
  // square, and scale turns them into pixels with row 0 at the top. With a 200 by 100 group, the
  // unit point (0.5, 0.25) lands on pixel (100, 75).
  f64 inverse[6];
  if (!PDF_InvertMatrix(group->placement, inverse)) return 0;
  const f64 scale[6] = {(f64)w, 0, 0, -(f64)h, 0, (f64)h};
  PDF_MatrixConcat(page_to_pixel, inverse, scale);
  if (!PDF_BudgetChargeBitmap(budget, w * h * 4)) return 0;
  *canvas = PushArray(output, u8, w * h * 4);
  return 1;
}

// The elements are already in page space: ctm places the mask group alone, and m takes the path to
// pixels.
b32 PDF_FillPathWithSoftMask(Arena *output, PdfDocument *doc, PdfPageBudget *budget, const PdfSoftMask *mask,
                             const f64 ctm[6], const PdfPathElem *elements, u64 count, const f32 rgb[3], f64 alpha,
                             u32 blend_mode, u32 fill_rule, PdfBitmap *out) {
  *out = PdfBitmap{};
  // Checked before the mask group is rendered, so an empty path costs none of the bitmap budget.
  if (count == 0) return 0;
  PdfBitmap group;
  u8 *canvas = 0;
  f64 m[6];
  if (!PDF_MaskCanvas(output, doc, budget, mask, ctm, &group, &canvas, m)) return 0;
  i32 w = (i32)group.width, h = (i32)group.height;
  // Multiply over transparent black would paint black; the colour is painted as it is.
  u32 mode = blend_mode == PdfBlend_Multiply ? PdfBlend_Normal : blend_mode;
  PDF_FillPath(canvas, w, h, elements, count, m, rgb, (f32)alpha, mode, fill_rule);
  // The canvas was made in the group's size, so the two match pixel for pixel. The mask comes
  // after the fill because it scales the alpha the fill has written.
  PDF_MultiplyAlphaByMask(canvas, w, h, group.pixels, w, h, mask->luminosity);
  *out = PdfBitmap{canvas, group.width, group.height, {}, 0, {}};
  memcpy(out->placement, group.placement, sizeof(out->placement));
  return 1;
}

b32 PDF_RenderImageWithSoftMask(Arena *output, PdfDocument *doc, PdfPageBudget *budget, const PdfSoftMask *mask,
                                const f64 ctm[6], PdfObject *image, f64 alpha, PdfBitmap *out) {
  *out = PdfBitmap{};
  if (!image) return 0;
  PdfBitmap group;
  u8 *canvas = 0;
  f64 m[6];
  if (!PDF_MaskCanvas(output, doc, budget, mask, ctm, &group, &canvas, m)) return 0;
  i32 w = (i32)group.width, h = (i32)group.height;
  const RasterImage *decoded = PDF_PageImage(doc, budget, image);
  // Without a decode the canvas stays transparent and the call still returns 1 with that bitmap.
  if (decoded) PDF_DrawImage(canvas, w, h, decoded, ctm, m, (f32)alpha, PdfBlend_Normal);
  PDF_MultiplyAlphaByMask(canvas, w, h, group.pixels, w, h, mask->luminosity);
  *out = PdfBitmap{canvas, group.width, group.height, {}, 0, {}};
  memcpy(out->placement, group.placement, sizeof(out->placement));
  return 1;
}

// The form's own bitmap becomes the result, so no canvas is made. Out is set at the end and stays
// empty when either render fails.
b32 PDF_RenderFormWithSoftMask(Arena *output, PdfDocument *doc, PdfPageBudget *budget, PdfObject *form,
                               const PdfSoftMask *mask, const f64 ctm[6], f64 alpha, PdfBitmap *out) {
  *out = PdfBitmap{};
  if (!form || !mask || !mask->group) return 0;
  PdfBitmap content, group;
  if (!PDF_RenderFormToBitmap(output, doc, budget, form, ctm, 1, 0, 0, 0, &content)) return 0;
  if (!PDF_RenderFormToBitmap(output, doc, budget, mask->group, ctm, 1, 0, 0, 0, &group)) return 0;
  PDF_MultiplyAlphaByMask(content.pixels, (i32)content.width, (i32)content.height, group.pixels, (i32)group.width,
                          (i32)group.height, mask->luminosity);
  if (alpha < 1) {
    u64 n = (u64)content.width * content.height;
    for (u64 i = 0; i < n; i += 1) {
      // Only the fourth byte of a pixel is scaled, rounded to nearest: 255 at alpha 0.5 gives
      // 127.5 + 0.5, stored as 128. A negative alpha counts as 0.
      u8 *a = content.pixels + 4 * i + 3;
      *a = (u8)(*a * (alpha > 0 ? alpha : 0) + 0.5);
    }
  }
  *out = content;
  return 1;
}
