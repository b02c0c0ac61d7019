// XObject painting: image items, forms run inline and transparency groups rendered to bitmaps.
#include "tw_protocols/pdf/pdf_xobject.h"

#include "tw_protocols/pdf/pdf_canvas.h"
#include "tw_protocols/pdf/pdf_image.h"
#include "tw_protocols/pdf/pdf_pattern.h"
#include "tw_protocols/pdf/pdf_softmask.h"
#include "tw_protocols/raster/raster_image.h"

// Both flags are cleared before any test, so a form that is no group reports 0 for each. Either
// pointer may be null when the caller needs only the answer.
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
  // A value that is not a boolean is ignored and leaves the flag at 0.
  if (isolated && i && i->type == PdfObj_Boolean) *isolated = i->boolean;
  if (knockout && k && k->type == PdfObj_Boolean) *knockout = k->boolean;
  return 1;
}

// Runs the form's content in the same interpreter, so its items join the display list in painting
// order. Whatever the form may change (graphics state, text matrices, resources, path) is saved
// before and put back after.
static void PDF_RunFormInline(PdfInterp *interp, PdfObject *form) {
  // The next stack slot is written below, so depth + 1 has to stay under PDF_GSTATE_STACK.
  if (interp->depth + 1 >= PDF_GSTATE_STACK || interp->budget->operators == 0 || interp->form_budget == 0) return;
  // A form that draws itself, directly or through others, is not entered again.
  if (!PDF_BudgetEnterForm(interp->budget, form)) return;
  // Taken after the form was entered, so a refused one costs nothing. It is not given back at the
  // end, which makes it a limit on how many forms run and not on how deep they nest.
  interp->form_budget -= 1;
  // The form works on a copy of the current entry, so its colours, font and CTM vanish when depth
  // drops again. That drop is by one, so it counts on the content stream returning at the depth it
  // was given.
  interp->stack[interp->depth + 1] = interp->stack[interp->depth];
  interp->depth += 1;
  PdfGState *g = PDF_CurrentGState(interp);
  f64 saved_tm[6], saved_tlm[6];
  memcpy(saved_tm, interp->tm, sizeof(saved_tm));
  memcpy(saved_tlm, interp->tlm, sizeof(saved_tlm));
  PdfObject *saved_resources = interp->resources;
  // Font records stay cached through the form: they depend only on the font dictionary, and
  // Type3 glyph forms made once per page keep many small forms from re-making them each time.
  PdfPathElem *saved_path = interp->path;
  u64 saved_count = interp->path_count, saved_capacity = interp->path_capacity;
  f64 matrix[6], ctm[6];
  PDF_ReadMatrix(interp->doc, PDF_DictGet(interp->doc, form, Str8Lit("Matrix")), matrix);
  // The form's Matrix applies first, then the CTM: with Matrix [2 0 0 2 0 0] and CTM [1 0 0 1 10
  // 20], the form point (1, 1) becomes (2, 2) and lands at (12, 22).
  PDF_MatrixConcat(ctm, matrix, g->ctm);
  memcpy(g->ctm, ctm, sizeof(ctm));
  PdfObject *resources = PDF_DictGet(interp->doc, form, Str8Lit("Resources"));
  // A form without Resources goes on using those of the content that draws it.
  if (resources) interp->resources = resources;
  const f64 identity[6] = {1, 0, 0, 1, 0, 0};
  memcpy(interp->tm, identity, sizeof(identity));
  memcpy(interp->tlm, identity, sizeof(identity));
  Str8 content = PDF_PageDecodedStream(interp->doc, interp->budget, form);
  if (content.size) {
    // With no buffer and no capacity the form starts a path array of its own, and the caller's
    // unfinished path keeps its elements.
    interp->path = 0;
    interp->path_count = 0;
    interp->path_capacity = 0;
    PDF_RunContentStream(interp, content);
  }
  interp->path = saved_path;
  interp->path_count = saved_count;
  interp->path_capacity = saved_capacity;
  interp->depth -= 1;
  // Pairs with the enter above. No return lies between the two; an early exit added there must
  // also leave the form, or it would still count as running.
  PDF_BudgetLeaveForm(interp->budget);
  interp->resources = saved_resources;
  memcpy(interp->tm, saved_tm, sizeof(saved_tm));
  memcpy(interp->tlm, saved_tlm, sizeof(saved_tlm));
}

// The items recorded so far are handed over with the two flags, and the group's own bitmap is
// pushed after them, so the group is given just what was painted before it.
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

// Looks the name up in the resources in force, which inside a form may be the form's own. An
// unknown name, an object that is no stream or another subtype draws nothing.
void PDF_DoXObject(PdfInterp *interp, Str8 name) {
  PdfDocument *doc = interp->doc;
  PdfObject *r = PDF_ResolveObject(doc, interp->resources);
  PdfObject *xobjects = PDF_DictGet(doc, r, Str8Lit("XObject"));
  if (!PDF_IsDictLike(xobjects)) return;
  PdfObject *x = PDF_PageResourceGet(doc, interp->budget, xobjects, name);
  if (!x || x->type != PdfObj_Stream) return;
  PdfObject *subtype = PDF_DictGet(doc, x, Str8Lit("Subtype"));
  PdfGState *g = PDF_CurrentGState(interp);
  if (g->soft_mask_active && (PDF_IsName(subtype, Str8Lit("Image")) || PDF_IsName(subtype, Str8Lit("Form")))) {
    PdfBitmap bitmap;
    b32 ok = PDF_IsName(subtype, Str8Lit("Image"))
                 ? PDF_RenderImageWithSoftMask(interp->output, doc, interp->budget, &g->soft_mask, g->ctm, x,
                                               g->fill_alpha, &bitmap)
                 : PDF_RenderFormWithSoftMask(interp->output, doc, interp->budget, x, &g->soft_mask, g->ctm,
                                              g->fill_alpha, &bitmap);
    if (ok) {
      PdfDisplayItem item = {};
      item.kind = PdfItem_Bitmap;
      item.bitmap = bitmap;
      PDF_DisplayListPush(interp, &item);
    }
    // Returns even when the masked render failed, so the object is not painted without its mask.
    return;
  }
  if (PDF_IsName(subtype, Str8Lit("Image"))) {
    // A mask has no colour of its own and depends on the fill colour at this moment, so it is
    // recorded as a bitmap with that colour. Any other image is recorded by reference, with no
    // decode here.
    if (PDF_IsImageMask(doc, x)) {
      PDF_PushImageBitmap(interp, x, g->ctm, g->fill_rgb);
      return;
    }
    PdfDisplayItem item = {};
    item.kind = PdfItem_Image;
    item.image = x;
    // The name is copied because items live on the output arena; the extra byte holds a closing
    // zero that the length leaves out.
    item.image_name = PushArrayNoZero(interp->output, u8, name.size + 1);
    memcpy(item.image_name, name.str, name.size);
    item.image_name[name.size] = 0;
    item.image_name_length = name.size;
    // An image fills the unit square, so the CTM alone places it: [200 0 0 100 50 60] covers x
    // from 50 to 250 and y from 60 to 160.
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

// Zero bytes are not separators here, so they are kept when the end of image data is trimmed.
static b32 PDF_IsSeparator(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads the key and value pairs up to ID and wraps them with the data in a stream object, so the
// decoder of image XObjects can take it. Malformed pairs give 0 and leave the lexer where reading
// stopped.
PdfObject *PDF_ReadInlineImage(Arena *arena, PdfDocument *doc, PdfObject *resources, PdfLexer *lexer) {
  static const char *abbreviations[][2] = {
      {"BPC", "BitsPerComponent"}, {"CS", "ColorSpace"}, {"DP", "DecodeParms"}, {"IM", "ImageMask"}, {"D", "Decode"},
      {"F", "Filter"},             {"H", "Height"},      {"I", "Interpolate"},  {"W", "Width"},
  };
  static const char *space_names[][2] = {
      {"G", "DeviceGray"}, {"RGB", "DeviceRGB"}, {"CMYK", "DeviceCMYK"}, {"I", "Indexed"}};
  PdfObject *image = PDF_NewObject(arena, PdfObj_Stream);
  for (;;) {
    PdfToken t = PDF_NextToken(arena, lexer);
    if (t.kind == PdfToken_Keyword) {
      if (!PDF_TokenIsKeyword(&t, Str8Lit("ID"))) return 0;
      break;
    }
    if (t.kind != PdfToken_Name) return 0;
    Str8 key = t.text;
    // Full names match no row and pass unchanged. The loop needs no break, since no full name is
    // itself an abbreviation.
    for (auto &a : abbreviations) {
      if (Str8Match(key, Str8C(a[0]), 0)) key = Str8C(a[1]);
    }
    PdfToken first = PDF_NextToken(arena, lexer);
    u32 ok = 1;
    PdfObject *value = PDF_ParseObject(arena, lexer, &doc->limits, 1, first, &ok);
    if (!ok || !value) return 0;
    // The short device names are tried first, then the resources: RGB becomes DeviceRGB, while a
    // name outside the table is replaced by its resource entry, or kept if there is none.
    if (Str8Match(key, Str8Lit("ColorSpace"), 0)) {
      PdfObject *resolved = PDF_ResolveObject(doc, value);
      if (!resolved) {
        value = PDF_NewObject(arena, PdfObj_Null);
      } else if (resolved->type == PdfObj_Name) {
        b32 replaced = 0;
        for (auto &n : space_names) {
          if (PDF_IsName(resolved, Str8C(n[0]))) {
            value = PDF_NewObject(arena, PdfObj_Name);
            // Points at a string literal, so these bytes must not be written through the object.
            value->str.bytes = (u8 *)n[1];
            value->str.length = strlen(n[1]);
            replaced = 1;
          }
        }
        PdfObject *resource = replaced ? 0 : PDF_LookupColorSpaceResource(doc, resources, PDF_Bytes(resolved));
        if (resource) value = resource;
      }
    }
    PDF_DictAppend(arena, image, key, value);
  }
  PdfObject *subtype = PDF_NewObject(arena, PdfObj_Name);
  subtype->str.bytes = (u8 *)"Image";
  subtype->str.length = 5;
  PDF_DictAppend(arena, image, Str8Lit("Subtype"), subtype);
  const u8 *d = lexer->data;
  u64 size = lexer->size;
  u64 start = lexer->position;
  // Skips one byte at most, since a second one may already belong to the image data.
  if (start < size && PDF_IsSeparator(d[start])) start += 1;
  u64 end = size >= 2 ? size - 2 : 0;
  b32 found = 0;
  // The letters EI can occur inside binary data, so they count only after a separator (or at the
  // very start) and before white space or a delimiter. In "ab EI Q" read from 0, p stops at 3, the
  // data is trimmed to 2 bytes and the lexer goes on at 5.
  for (u64 p = start; p + 2 < size; p += 1) {
    if (d[p] != 'E' || d[p + 1] != 'I') continue;
    if (p > start && !PDF_IsSeparator(d[p - 1])) continue;
    u8 after = d[p + 2];
    if (!PDF_IsWhite(after) && !PDF_IsDelimiter(after)) continue;
    end = p;
    found = 1;
    break;
  }
  // "EI" as the last two bytes of the content.
  if (!found && size >= start + 2 && d[size - 2] == 'E' && d[size - 1] == 'I' &&
      (size - 2 == start || PDF_IsSeparator(d[size - 3]))) {
    end = size - 2;
  }
  // The end can fall before the start in short content: size 5 and start 5 give end 3. Raising it
  // to the start gives length 0 where the unsigned subtraction would wrap.
  u64 data_end = end < start ? start : end;
  if (size < start + 3 && !found) data_end = start;
  while (data_end > start && PDF_IsSeparator(d[data_end - 1])) data_end -= 1;
  // The data is a view into the content bytes, not a copy, so the content has to outlive the
  // image.
  image->dict.data = (u8 *)d + start;
  image->dict.data_length = data_end - start;
  lexer->position = end + 2 < size ? end + 2 : size;
  return image;
}

// Decodes the image at once (not cached: an inline image is drawn where it stands) and records
// it as a bitmap placed by the CTM.
void PDF_InlineImageOperator(PdfInterp *interp, PdfLexer *lexer) {
  // Parsed before the hidden test, because the lexer must get past the image bytes even in hidden
  // content; otherwise they would be read as operators.
  PdfObject *image = PDF_ReadInlineImage(interp->scratch, interp->doc, interp->resources, lexer);
  if (!image || interp->hidden_depth) return;
  PdfGState *g = PDF_CurrentGState(interp);
  RasterImage decoded;
  PDF_DecodeImageXObject(&decoded, interp->scratch, interp->doc, image, g->fill_rgb, 0, interp->budget,
                         interp->functions);
  if (!Raster_ImageIsValid(&decoded)) return;
  PdfDisplayItem item = {};
  item.kind = PdfItem_Bitmap;
  // The item shares the decoded pixels on the scratch arena, which therefore has to last until the
  // items are drawn.
  item.bitmap.pixels = decoded.pixels;
  item.bitmap.width = decoded.width;
  item.bitmap.height = decoded.height;
  memcpy(item.bitmap.placement, g->ctm, sizeof(item.bitmap.placement));
  PDF_DisplayListPush(interp, &item);
}

// An image mask painted in the fill colour, from the page's one decode of it.
b32 PDF_PushImageBitmap(PdfInterp *interp, PdfObject *image, const f64 ctm[6], const f32 fill[3]) {
  // Several draws can share this decode, so the colour goes into the item and the pixels stay
  // untouched.
  const RasterImage *decoded = PDF_PageImage(interp->doc, interp->budget, image);
  if (!decoded) return 0;
  PdfDisplayItem item = {};
  item.kind = PdfItem_Bitmap;
  item.bitmap.pixels = decoded->pixels;
  item.bitmap.width = decoded->width;
  item.bitmap.height = decoded->height;
  item.bitmap.is_mask = 1;
  for (u32 c = 0; c < 3; c += 1) item.bitmap.mask_rgb[c] = PDF_UnitToByte(fill[c]);
  memcpy(item.bitmap.placement, ctm, sizeof(item.bitmap.placement));
  PDF_DisplayListPush(interp, &item);
  return 1;
}

void PDF_PaintShadingOperator(PdfInterp *interp, Str8 name) {
  PdfDocument *doc = interp->doc;
  PdfObject *r = PDF_ResolveObject(doc, interp->resources);
  PdfObject *shadings = PDF_DictGet(doc, r, Str8Lit("Shading"));
  // A missing Shading dictionary ends like an unknown name: nothing is drawn.
  PdfObject *shading = PDF_IsDictLike(shadings) ? PDF_PageResourceGet(doc, interp->budget, shadings, name) : 0;
  if (!shading) return;
  PdfBitmap bitmap;
  // The shading is turned into a bitmap under the CTM of this moment, so later matrix changes do
  // not move it.
  if (!PDF_ParseShading(interp->output, doc, interp->budget, shading, PDF_CurrentGState(interp)->ctm, &bitmap)) return;
  PdfDisplayItem item = {};
  item.kind = PdfItem_Bitmap;
  item.bitmap = bitmap;
  PDF_DisplayListPush(interp, &item);
}
