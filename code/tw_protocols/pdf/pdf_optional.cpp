// The hidden-group set of the default configuration and the tests against it.
#include "tw_protocols/pdf/pdf_optional.h"

// A group listed by reference is keyed by its object number, odd so that it never equals a
// node's address: the lists are read without parsing each group they name. The reader takes an
// object by its number alone, so equal numbers are the same group.
static const void *PDF_OptionalRefKey(PdfObject *ref) {
  return (const void *)(uintptr_t)(((u64)ref->ref.number << 1) | 1);
}

// The key of a list entry: its number when by_reference and it is a reference, else its node
// (null when it does not resolve).
static const void *PDF_OptionalKey(PdfDocument *doc, PdfObject *item, b32 by_reference) {
  if (by_reference && item && item->type == PdfObj_Ref) return PDF_OptionalRefKey(item);
  return PDF_ResolveObject(doc, item);
}

// The default configuration's hidden groups into map, one pass over each list.
static void PDF_CollectHiddenGroups(PdfDocument *doc, PdfNodeMap *map, b32 by_reference) {
  PdfObject *props = PDF_DictGet(doc, doc->catalog, Str8Lit("OCProperties"));
  if (!props || props->type != PdfObj_Dict) return;
  PdfObject *d = PDF_DictGet(doc, props, Str8Lit("D"));
  if (!d || d->type != PdfObj_Dict) return;
  PdfObject *on = PDF_DictGet(doc, d, Str8Lit("ON"));
  PdfObject *off = PDF_DictGet(doc, d, Str8Lit("OFF"));
  PdfObject *groups = PDF_DictGet(doc, props, Str8Lit("OCGs"));
  if (!doc->oc_base_state_on && groups && groups->type == PdfObj_Array) {
    TempArena scratch = ScratchBegin(&doc->arena, 1);
    PdfNodeMap shown = {};
    shown.arena = scratch.arena;
    if (on && on->type == PdfObj_Array) {
      for (u64 i = 0; i < on->array.count; i += 1) {
        const void *g = PDF_OptionalKey(doc, on->array.items[i], by_reference);
        if (g) PDF_NodeMapPut(&shown, g, (void *)g);
      }
    }
    for (u64 i = 0; i < groups->array.count; i += 1) {
      const void *g = PDF_OptionalKey(doc, groups->array.items[i], by_reference);
      if (g && !PDF_NodeMapGet(&shown, g)) PDF_NodeMapPut(map, g, (void *)g);
    }
    ScratchEnd(scratch);
  } else if (off && off->type == PdfObj_Array) {
    for (u64 i = 0; i < off->array.count; i += 1) {
      const void *g = PDF_OptionalKey(doc, off->array.items[i], by_reference);
      if (g) PDF_NodeMapPut(map, g, (void *)g);
    }
  }
}

void PDF_LoadOptionalContent(PdfDocument *doc) {
  if (doc->oc_loaded) return;
  doc->oc_loaded = 1;
  doc->oc_base_state_on = 1;
  doc->oc_hidden = PdfNodeMap{};
  doc->oc_hidden.arena = doc->arena;
  doc->oc_hidden_nodes_loaded = 0;
  doc->oc_hidden_nodes = PdfNodeMap{};
  doc->oc_hidden_nodes.arena = doc->arena;
  PdfObject *props = PDF_DictGet(doc, doc->catalog, Str8Lit("OCProperties"));
  PdfObject *d = props && props->type == PdfObj_Dict ? PDF_DictGet(doc, props, Str8Lit("D")) : 0;
  if (d && d->type == PdfObj_Dict && PDF_IsName(PDF_DictGet(doc, d, Str8Lit("BaseState")), Str8Lit("OFF"))) {
    doc->oc_base_state_on = 0;
  }
  PDF_CollectHiddenGroups(doc, &doc->oc_hidden, 1);
}

// node is the group as written where it was named (a reference, or the group itself), o the
// group it resolves to.
static b32 PDF_GroupHidden(PdfDocument *doc, PdfObject *node, PdfObject *o) {
  if (node->type == PdfObj_Ref) return PDF_NodeMapGet(&doc->oc_hidden, PDF_OptionalRefKey(node)) != 0;
  if (PDF_NodeMapGet(&doc->oc_hidden, o)) return 1;
  // A group given as a node, whose reference is unknown: compared with every listed group
  // resolved, which is read once.
  if (!doc->oc_hidden_nodes_loaded) {
    doc->oc_hidden_nodes_loaded = 1;
    PDF_CollectHiddenGroups(doc, &doc->oc_hidden_nodes, 0);
  }
  return PDF_NodeMapGet(&doc->oc_hidden_nodes, o) != 0;
}

// Membership dictionaries are entered once per question (a loop or a shared member counts as
// visible the second time) and at most PDF_OCMD_MAX_DEPTH deep.
static b32 PDF_OptionalHiddenAt(PdfDocument *doc, PdfObject *node, PdfNodeSet *seen, u32 depth) {
  PdfObject *o = PDF_ResolveObject(doc, node);
  if (!o) return 0;
  if (!PDF_IsName(PDF_DictGet(doc, o, Str8Lit("Type")), Str8Lit("OCMD"))) return PDF_GroupHidden(doc, node, o);
  if (depth >= PDF_OCMD_MAX_DEPTH || !PDF_NodeSetInsert(seen, o)) return 0;
  PdfObject *listed = PDF_DictGetRaw(o, Str8Lit("OCGs"));
  PdfObject *groups = listed ? PDF_ResolveObject(doc, listed) : 0;
  if (groups && groups->type == PdfObj_Array) {
    for (u64 i = 0; i < groups->array.count; i += 1) {
      if (PDF_OptionalHiddenAt(doc, groups->array.items[i], seen, depth + 1)) return 1;
    }
    return 0;
  }
  if (PDF_IsDictLike(groups)) return PDF_OptionalHiddenAt(doc, listed, seen, depth + 1);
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
    // Kept as written: a group named by reference is found by its number, unparsed lists and all.
    PdfObject *listed = PDF_PageResourceGetRaw(interp->budget, props, PDF_Bytes(p));
    PdfObject *entry = PDF_ResolveObject(doc, listed);
    if (!entry) return 0;
    PdfObject *oc = PDF_DictGetRaw(entry, Str8Lit("OC"));
    return PDF_OptionalContentHidden(doc, oc ? oc : listed);
  }
  if (p->type == PdfObj_Dict) {
    PdfObject *oc = PDF_DictGetRaw(p, Str8Lit("OC"));
    if (oc) return PDF_OptionalContentHidden(doc, oc);
  }
  return 0;
}
