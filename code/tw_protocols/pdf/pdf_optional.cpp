// The hidden-group set of the default configuration and the tests against it.
#include "tw_protocols/pdf/pdf_optional.h"

void PDF_LoadOptionalContent(PdfDocument *doc) {
  if (doc->oc_loaded) return;
  doc->oc_loaded = 1;
  doc->oc_base_state_on = 1;
  doc->oc_hidden = PdfNodeMap{};
  doc->oc_hidden.arena = doc->arena;
  PdfObject *props = PDF_DictGet(doc, doc->catalog, Str8Lit("OCProperties"));
  if (!props || props->type != PdfObj_Dict) return;
  PdfObject *d = PDF_DictGet(doc, props, Str8Lit("D"));
  if (!d || d->type != PdfObj_Dict) return;
  if (PDF_IsName(PDF_DictGet(doc, d, Str8Lit("BaseState")), Str8Lit("OFF"))) doc->oc_base_state_on = 0;
  PdfObject *on = PDF_DictGet(doc, d, Str8Lit("ON"));
  PdfObject *off = PDF_DictGet(doc, d, Str8Lit("OFF"));
  PdfObject *groups = PDF_DictGet(doc, props, Str8Lit("OCGs"));
  // Sets by node address, so a document of many groups is read in one pass over each list.
  if (!doc->oc_base_state_on && groups && groups->type == PdfObj_Array) {
    TempArena scratch = ScratchBegin(&doc->arena, 1);
    PdfNodeMap shown = {};
    shown.arena = scratch.arena;
    if (on && on->type == PdfObj_Array) {
      for (u64 i = 0; i < on->array.count; i += 1) {
        PdfObject *g = PDF_ResolveObject(doc, on->array.items[i]);
        if (g) PDF_NodeMapPut(&shown, g, g);
      }
    }
    for (u64 i = 0; i < groups->array.count; i += 1) {
      PdfObject *g = PDF_ResolveObject(doc, groups->array.items[i]);
      if (g && !PDF_NodeMapGet(&shown, g)) PDF_NodeMapPut(&doc->oc_hidden, g, g);
    }
    ScratchEnd(scratch);
  } else if (off && off->type == PdfObj_Array) {
    for (u64 i = 0; i < off->array.count; i += 1) {
      PdfObject *g = PDF_ResolveObject(doc, off->array.items[i]);
      if (g) PDF_NodeMapPut(&doc->oc_hidden, g, g);
    }
  }
}

static b32 PDF_GroupHidden(PdfDocument *doc, PdfObject *group) { return PDF_NodeMapGet(&doc->oc_hidden, group) != 0; }

// Membership dictionaries are entered once per question (a loop or a shared member counts as
// visible the second time) and at most PDF_OCMD_MAX_DEPTH deep.
static b32 PDF_OptionalHiddenAt(PdfDocument *doc, PdfObject *node, PdfNodeSet *seen, u32 depth) {
  PdfObject *o = PDF_ResolveObject(doc, node);
  if (!o) return 0;
  if (!PDF_IsName(PDF_DictGet(doc, o, Str8Lit("Type")), Str8Lit("OCMD"))) return PDF_GroupHidden(doc, o);
  if (depth >= PDF_OCMD_MAX_DEPTH || !PDF_NodeSetInsert(seen, o)) return 0;
  PdfObject *groups = PDF_DictGet(doc, o, Str8Lit("OCGs"));
  if (groups && groups->type == PdfObj_Array) {
    for (u64 i = 0; i < groups->array.count; i += 1) {
      if (PDF_OptionalHiddenAt(doc, groups->array.items[i], seen, depth + 1)) return 1;
    }
    return 0;
  }
  if (PDF_IsDictLike(groups)) return PDF_OptionalHiddenAt(doc, groups, seen, depth + 1);
  return 0;
}

b32 PDF_OptionalContentHidden(PdfDocument *doc, PdfObject *node) {
  if (!doc || !node) return 0;
  PDF_LoadOptionalContent(doc);
  TempArena scratch = ScratchBegin(&doc->arena, 1);
  PdfNodeSet seen = {};
  seen.arena = scratch.arena;
  b32 hidden = PDF_OptionalHiddenAt(doc, node, &seen, 0);
  ScratchEnd(scratch);
  return hidden;
}

b32 PDF_MarkedContentHidden(PdfInterp *interp, u32 operand_count) {
  if (operand_count == 0 || operand_count > interp->operand_count) return 0;
  PdfDocument *doc = interp->doc;
  PdfObject *p = PDF_ResolveObject(doc, interp->operands[interp->operand_count - 1]);
  if (!p) return 0;
  if (p->type == PdfObj_Name) {
    PdfObject *r = PDF_ResolveObject(doc, interp->resources);
    PdfObject *props = PDF_DictGet(doc, r, Str8Lit("Properties"));
    if (!PDF_IsDictLike(props)) return 0;
    PdfObject *entry = PDF_DictGet(doc, props, PDF_Bytes(p));
    if (!entry) return 0;
    PdfObject *oc = PDF_DictGet(doc, entry, Str8Lit("OC"));
    return PDF_OptionalContentHidden(doc, oc ? oc : entry);
  }
  if (p->type == PdfObj_Dict) {
    PdfObject *oc = PDF_DictGetRaw(p, Str8Lit("OC"));
    if (oc) return PDF_OptionalContentHidden(doc, oc);
  }
  return 0;
}
