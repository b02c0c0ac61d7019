// Text showing: text runs recorded with their rendering matrix, Type3 glyph procedures
// rendered through the form canvas, and the text matrix moved by each string's width.
#include "tw_protocols/pdf/pdf_text_ops.h"

#include <string.h>

#include "tw_protocols/pdf/pdf_blend.h"
#include "tw_protocols/pdf/pdf_canvas.h"
#include "tw_protocols/pdf/pdf_font.h"
#include "tw_protocols/pdf/pdf_lexer.h"

// A record per font dictionary for the page. What a load allocates and decodes (font file,
// CMap, ToUnicode) is charged to the stream budget; a font past it is remembered as refused and
// marks the page spent.
static PdfFont *PDF_PageFont(PdfDocument *doc, PdfPageBudget *budget, PdfObject *node) {
  PdfObject *dict = PDF_ResolveObject(doc, node);
  if (!PDF_IsDictLike(dict) || !budget->arena) return 0;
  PdfFont **slot = (PdfFont **)PDF_NodeMapGet(&budget->fonts, dict);
  if (slot) return *slot;
  slot = PushStruct(budget->arena, PdfFont *);
  u64 pos = ArenaPos(budget->arena);
  u64 decoded = doc->decoded_bytes;
  PdfFont *font = PDF_LoadFontSharing(budget->arena, doc, dict, &budget->font_cmaps);
  u64 cost = ArenaPos(budget->arena) - pos + (doc->decoded_bytes - decoded);
  if (cost > budget->stream_bytes) {
    budget->stream_bytes = 0;
    PDF_BudgetRefuse(budget);
    font = 0;
  } else {
    budget->stream_bytes -= cost;
  }
  *slot = font;
  PDF_NodeMapPut(&budget->fonts, dict, slot);
  return font;
}

static PdfFont *PDF_CurrentFont(PdfInterp *interp) {
  PdfGState *g = PDF_CurrentGState(interp);
  if (!g->font) return 0;
  return PDF_PageFont(interp->doc, interp->budget, g->font);
}

// Tm becomes [1 0 0 1 tx 0] × Tm.
static void PDF_TextMatrixAdvance(PdfInterp *interp, f64 tx) {
  interp->tm[4] += tx * interp->tm[0];
  interp->tm[5] += tx * interp->tm[1];
}

f64 PDF_TextAdvance(PdfInterp *interp, Str8 bytes) {
  PdfGState *g = PDF_CurrentGState(interp);
  return PDF_FontTextAdvance(PDF_CurrentFont(interp), bytes, g->font_size, g->char_spacing, g->word_spacing,
                             g->horizontal_scale);
}

// The glyph form of a Type3 code, made once per font record on the interpreter's scratch arena
// (where the record lives). A procedure whose first operator is d1 describes a shape only: its
// pixels take the text's fill colour.
static PdfObject *PDF_GlyphFormOfCode(PdfInterp *interp, PdfFont *font, u8 c) {
  PdfType3Glyphs *glyphs = font->glyphs;
  if (!glyphs) return 0;
  if (glyphs->form_state[c]) return glyphs->form_of_code[c];
  glyphs->form_state[c] = 1;
  PdfObject *proc = PDF_Type3CharProc(interp->doc, font, c);
  if (!proc) return 0;
  PdfObject *form = PDF_Type3GlyphForm(interp->scratch, interp->doc, proc, font->font_bbox, font->resources);
  glyphs->form_of_code[c] = form;
  if (!form) return 0;
  Str8 content = PDF_PageDecodedStream(interp->doc, interp->budget, form);
  Arena *tokens = interp->operand_arena ? interp->operand_arena : interp->scratch;
  u64 start = ArenaPos(tokens);
  PdfLexer lexer = PDF_LexerMake(content);
  for (u32 i = 0; i < 16; i += 1) {
    PdfToken t = PDF_NextToken(tokens, &lexer);
    if (t.kind == PdfToken_End) break;
    if (t.kind == PdfToken_Keyword) {
      glyphs->form_shape_only[c] = PDF_TokenIsKeyword(&t, Str8Lit("d1"));
      break;
    }
  }
  ArenaPopTo(tokens, start);
  return form;
}

// Cuts a glyph bitmap down to the rows and columns that hold painted pixels (a glyph box is
// often far larger than its ink: a 2048-point FontBBox gives a page-sized bitmap), copying them
// into the output arena; the placement follows the kept part. 0 when nothing is painted.
static b32 PDF_TrimGlyphBitmap(Arena *output, PdfBitmap *bitmap) {
  u32 w = bitmap->width, h = bitmap->height;
  u32 x0 = w, x1 = 0, y0 = h, y1 = 0;
  for (u32 y = 0; y < h; y += 1) {
    const u8 *row = bitmap->pixels + (u64)y * w * 4;
    for (u32 x = 0; x < w; x += 1) {
      if (!row[4 * x + 3]) continue;
      if (x < x0) x0 = x;
      if (x + 1 > x1) x1 = x + 1;
      if (y < y0) y0 = y;
      y1 = y + 1;
    }
  }
  if (x1 <= x0 || y1 <= y0) return 0;
  if (x0 == 0 && y0 == 0 && x1 == w && y1 == h) return 1;
  u32 tw = x1 - x0, th = y1 - y0;
  u8 *pixels = PushArrayNoZero(output, u8, (u64)tw * th * 4);
  for (u32 y = 0; y < th; y += 1) {
    memcpy(pixels + (u64)y * tw * 4, bitmap->pixels + ((u64)(y0 + y) * w + x0) * 4, (u64)tw * 4);
  }
  // Row 0 is the top: the kept part is the unit square's [x0/w, x1/w] × [1 − y1/h, 1 − y0/h].
  const f64 part[6] = {(f64)tw / w, 0, 0, (f64)th / h, (f64)x0 / w, 1.0 - (f64)y1 / h};
  f64 placement[6];
  PDF_MatrixConcat(placement, part, bitmap->placement);
  memcpy(bitmap->placement, placement, sizeof(placement));
  bitmap->pixels = pixels;
  bitmap->width = tw;
  bitmap->height = th;
  return 1;
}

// Renders one glyph through G into a bitmap item, or reuses the code's last pixels when only
// the translation changed (the pixel grid follows the glyph box, so the pixels are the same);
// a reuse is charged to the bitmap budget as a new bitmap of its size.
static void PDF_DrawType3Glyph(PdfInterp *interp, PdfFont *font, u8 c, PdfObject *form) {
  PdfGState *g = PDF_CurrentGState(interp);
  f64 trm[6], glyph[6];
  PDF_TextRenderingMatrix(trm, g->font_size, g->horizontal_scale, g->rise, interp->tm, g->ctm);
  PDF_Type3GlyphMatrix(glyph, font, trm);
  b32 shape_only = font->glyphs && font->glyphs->form_shape_only[c];
  if (!font->glyph_bitmaps) font->glyph_bitmaps = PushArray(interp->scratch, PdfType3GlyphBitmap, 256);
  PdfType3GlyphBitmap *last = &font->glyph_bitmaps[c];
  PdfBitmap bitmap = {};
  if (last->rendered && memcmp(last->glyph_matrix, glyph, 4 * sizeof(f64)) == 0 &&
      (!shape_only || memcmp(last->rgb, g->fill_rgb, sizeof(last->rgb)) == 0)) {
    if (!last->pixels) return;
    if (!PDF_BudgetChargeBitmap(interp->budget, (u64)last->width * last->height * 4)) return;
    bitmap.pixels = last->pixels;
    bitmap.width = last->width;
    bitmap.height = last->height;
    memcpy(bitmap.placement, last->placement, sizeof(bitmap.placement));
    bitmap.placement[4] += glyph[4] - last->glyph_matrix[4];
    bitmap.placement[5] += glyph[5] - last->glyph_matrix[5];
  } else {
    // Rendered straight into the output arena, charged to the page's bitmap budget there.
    if (!PDF_RenderFormToBitmap(interp->output, interp->doc, interp->budget, form, glyph, 1, 0, 0, 0, &bitmap) ||
        !bitmap.pixels || !bitmap.width || !bitmap.height) {
      return;
    }
    // A glyph without ink (a space) is remembered as empty and draws nothing.
    if (!PDF_TrimGlyphBitmap(interp->output, &bitmap)) bitmap = PdfBitmap{};
    if (shape_only) {
      u8 rgb[3];
      for (u32 k = 0; k < 3; k += 1) rgb[k] = PDF_UnitToByte(g->fill_rgb[k]);
      u64 count = (u64)bitmap.width * bitmap.height;
      for (u64 p = 0; p < count; p += 1) memcpy(bitmap.pixels + 4 * p, rgb, 3);
    }
    last->rendered = 1;
    last->pixels = bitmap.pixels;
    last->width = bitmap.width;
    last->height = bitmap.height;
    memcpy(last->placement, bitmap.placement, sizeof(last->placement));
    memcpy(last->glyph_matrix, glyph, sizeof(last->glyph_matrix));
    memcpy(last->rgb, g->fill_rgb, sizeof(last->rgb));
    if (!bitmap.pixels) return;
  }
  PdfDisplayItem item = {};
  item.kind = PdfItem_Bitmap;
  item.bitmap = bitmap;
  PDF_DisplayListPush(interp, &item);
}

b32 PDF_ShowType3Text(PdfInterp *interp, Str8 bytes) {
  if (!interp) return 0;
  PdfFont *font = PDF_CurrentFont(interp);
  if (!font || !font->type3 || !font->char_procs) return 0;
  PdfGState *g = PDF_CurrentGState(interp);
  for (u64 i = 0; i < bytes.size; i += 1) {
    u8 c = bytes.str[i];
    PdfObject *form = interp->stopped ? 0 : PDF_GlyphFormOfCode(interp, font, c);
    if (form && interp->budget->operators) PDF_DrawType3Glyph(interp, font, c, form);
    Str8 one = Str8Make(bytes.str + i, 1);
    PDF_TextMatrixAdvance(interp, PDF_FontTextAdvance(font, one, g->font_size, g->char_spacing, g->word_spacing,
                                                      g->horizontal_scale));
  }
  return 1;
}

void PDF_ShowText(PdfInterp *interp, Str8 bytes) {
  if (!interp || !bytes.size) return;
  if (PDF_ShowType3Text(interp, bytes)) return;
  PdfGState *g = PDF_CurrentGState(interp);
  PdfDisplayItem item = {};
  item.kind = PdfItem_Text;
  u8 *text = PushArrayNoZero(interp->output, u8, bytes.size + 1);
  memcpy(text, bytes.str, bytes.size);
  text[bytes.size] = 0;
  item.text = text;
  item.text_length = bytes.size;
  item.font = g->font;
  if (g->font_name.size) {
    u8 *name = PushArrayNoZero(interp->output, u8, g->font_name.size + 1);
    memcpy(name, g->font_name.str, g->font_name.size);
    name[g->font_name.size] = 0;
    item.font_name = Str8Make(name, g->font_name.size);
  }
  item.font_size = g->font_size;
  item.char_spacing = g->char_spacing;
  item.word_spacing = g->word_spacing;
  PDF_TextRenderingMatrix(item.text_matrix, g->font_size, g->horizontal_scale, g->rise, interp->tm, g->ctm);
  memcpy(item.text_rgb, g->fill_rgb, sizeof(item.text_rgb));
  PDF_DisplayListPush(interp, &item);
  PDF_TextMatrixAdvance(interp, PDF_TextAdvance(interp, bytes));
}
