// XObject painting: image items, forms run inline and transparency groups rendered to bitmaps.
#include "tw_protocols/pdf/pdf_xobject.h"

#include "tw_protocols/pdf/pdf_canvas.h"

b32 PDF_TransparencyGroupInfo(PdfDocument *doc, PdfObject *form, u32 *isolated, u32 *knockout) {
  if (isolated) *isolated = 0;
  if (knockout) *knockout = 0;
  PdfObject *f = PDF_ResolveObject(doc, form);
  PdfObject *group = PDF_ResolveObject(doc, PDF_DictGet(doc, f, Str8Lit("Group")));
  if (!group || group->type != PdfObj_Dict) return 0;
  PdfObject *s = PDF_DictGet(doc, group, Str8Lit("S"));
  if (!PDF_IsName(s, Str8Lit("Transparency"))) return 0;
  PdfObject *i = PDF_DictGet(doc, group, Str8Lit("I"));
  PdfObject *k = PDF_DictGet(doc, group, Str8Lit("K"));
  if (isolated && i && i->type == PdfObj_Boolean) *isolated = i->boolean;
  if (knockout && k && k->type == PdfObj_Boolean) *knockout = k->boolean;
  return 1;
}

static void PDF_RunFormInline(PdfInterp *interp, PdfObject *form) {
  if (interp->depth + 1 >= PDF_GSTATE_STACK || interp->budget->operators == 0 || interp->form_budget == 0) return;
  // A form that draws itself, directly or through others, is not entered again.
  if (!PDF_BudgetEnterForm(interp->budget, form)) return;
  interp->form_budget -= 1;
  interp->stack[interp->depth + 1] = interp->stack[interp->depth];
  interp->depth += 1;
  PdfGState *g = PDF_CurrentGState(interp);
  f64 saved_tm[6], saved_tlm[6];
  memcpy(saved_tm, interp->tm, sizeof(saved_tm));
  memcpy(saved_tlm, interp->tlm, sizeof(saved_tlm));
  PdfObject *saved_resources = interp->resources;
  PdfPathElem *saved_path = interp->path;
  u64 saved_count = interp->path_count, saved_capacity = interp->path_capacity;
  PdfFontCacheEntry *saved_fonts = interp->font_cache;
  f64 matrix[6], ctm[6];
  PDF_ReadMatrix(interp->doc, PDF_DictGet(interp->doc, form, Str8Lit("Matrix")), matrix);
  PDF_MatrixConcat(ctm, matrix, g->ctm);
  memcpy(g->ctm, ctm, sizeof(ctm));
  PdfObject *resources = PDF_DictGet(interp->doc, form, Str8Lit("Resources"));
  if (resources) interp->resources = resources;
  const f64 identity[6] = {1, 0, 0, 1, 0, 0};
  memcpy(interp->tm, identity, sizeof(identity));
  memcpy(interp->tlm, identity, sizeof(identity));
  Str8 content = PDF_PageDecodedStream(interp->doc, interp->budget, form);
  if (content.size) {
    interp->path = 0;
    interp->path_count = 0;
    interp->path_capacity = 0;
    interp->font_cache = 0;
    PDF_RunContentStream(interp, content);
  }
  interp->path = saved_path;
  interp->path_count = saved_count;
  interp->path_capacity = saved_capacity;
  interp->font_cache = saved_fonts;
  interp->depth -= 1;
  PDF_BudgetLeaveForm(interp->budget);
  interp->resources = saved_resources;
  memcpy(interp->tm, saved_tm, sizeof(saved_tm));
  memcpy(interp->tlm, saved_tlm, sizeof(saved_tlm));
}

static void PDF_PushGroupBitmap(PdfInterp *interp, PdfObject *form, u32 isolated, u32 knockout) {
  PdfBitmap bitmap = {};
  if (!PDF_RenderFormToBitmap(interp->output, interp->doc, interp->budget, form, PDF_CurrentGState(interp)->ctm,
                              isolated, knockout, interp->items, interp->item_count, &bitmap)) {
    return;
  }
  PdfDisplayItem item = {};
  item.kind = PdfItem_Bitmap;
  item.bitmap = bitmap;
  PDF_DisplayListPush(interp, &item);
}

void PDF_DoXObject(PdfInterp *interp, Str8 name) {
  PdfDocument *doc = interp->doc;
  PdfObject *r = PDF_ResolveObject(doc, interp->resources);
  PdfObject *xobjects = PDF_DictGet(doc, r, Str8Lit("XObject"));
  if (!PDF_IsDictLike(xobjects)) return;
  PdfObject *x = PDF_DictGet(doc, xobjects, name);
  if (!x || x->type != PdfObj_Stream) return;
  PdfObject *subtype = PDF_DictGet(doc, x, Str8Lit("Subtype"));
  PdfGState *g = PDF_CurrentGState(interp);
  if (PDF_IsName(subtype, Str8Lit("Image"))) {
    PdfDisplayItem item = {};
    item.kind = PdfItem_Image;
    item.image = x;
    item.image_name = PushArrayNoZero(interp->output, u8, name.size + 1);
    memcpy(item.image_name, name.str, name.size);
    item.image_name[name.size] = 0;
    item.image_name_length = name.size;
    memcpy(item.image_matrix, g->ctm, sizeof(item.image_matrix));
    PDF_DisplayListPush(interp, &item);
    return;
  }
  if (!PDF_IsName(subtype, Str8Lit("Form"))) return;
  u32 isolated = 0, knockout = 0;
  if (PDF_TransparencyGroupInfo(doc, x, &isolated, &knockout)) {
    PDF_PushGroupBitmap(interp, x, isolated, knockout);
    return;
  }
  PDF_RunFormInline(interp, x);
}

void PDF_InlineImageOperator(PdfInterp *interp, PdfLexer *lexer) {
  (void)interp;
  PDF_SkipInlineImage(lexer);
}

void PDF_PaintShadingOperator(PdfInterp *interp, Str8 name) { (void)interp, (void)name; }
