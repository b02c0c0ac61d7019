// Page-tree walk with a visited set, and the geometry readers.
#include "tw_protocols/pdf/pdf_page.h"

#include <math.h>

// Open addressing with linear probing; null marks a free slot, so node must not be null and the
// probes rely on PushArray returning zeroed memory. The table grows before the search, once it is
// half full: 64 slots double when the 33rd node comes in. A free slot therefore always exists and
// the probe loops end. The caller sets arena beforehand; a zeroed set is otherwise ready for use.
b32 PDF_NodeSetInsert(PdfNodeSet *set, PdfObject *node) {
  if (set->count * 2 >= set->capacity) {
    u64 capacity = set->capacity ? set->capacity * 2 : 64;
    PdfObject **slots = PushArray(set->arena, PdfObject *, capacity);
    // Slots depend on the capacity mask, so the old nodes are placed anew instead of being copied
    // across.
    for (u64 i = 0; i < set->capacity; i += 1) {
      PdfObject *o = set->slots[i];
      if (!o) continue;
      u64 h = ((u64)(uintptr_t)o >> 4) * 0x9E3779B97F4A7C15ull;
      u64 at = h & (capacity - 1);
      while (slots[at]) at = (at + 1) & (capacity - 1);
      slots[at] = o;
    }
    set->slots = slots;
    set->capacity = capacity;
  }
  u64 h = ((u64)(uintptr_t)node >> 4) * 0x9E3779B97F4A7C15ull;
  u64 at = h & (set->capacity - 1);
  while (set->slots[at]) {
    if (set->slots[at] == node) return 0;
    at = (at + 1) & (set->capacity - 1);
  }
  set->slots[at] = node;
  set->count += 1;
  return 1;
}

void PDF_ReadRect(f64 out[4], PdfDocument *doc, PdfObject *object) {
  out[0] = out[1] = out[2] = out[3] = 0;
  PdfObject *a = PDF_ResolveObject(doc, object);
  if (!a || a->type != PdfObj_Array || a->array.count < 4) return;
  f64 v[4];
  for (u32 i = 0; i < 4; i += 1) {
    PdfObject *e = PDF_ResolveObject(doc, a->array.items[i]);
    v[i] = PDF_IsNumber(e) ? PDF_NumberF64(e) : 0;
  }
  // Corners may come in either order: [612 792 0 0] gives 0 0 612 792.
  out[0] = v[0] < v[2] ? v[0] : v[2];
  out[2] = v[0] < v[2] ? v[2] : v[0];
  out[1] = v[1] < v[3] ? v[1] : v[3];
  out[3] = v[1] < v[3] ? v[3] : v[1];
}

b32 PDF_ReadMatrix(PdfDocument *doc, PdfObject *object, f64 out[6]) {
  static const f64 identity[6] = {1, 0, 0, 1, 0, 0};
  memcpy(out, identity, sizeof(identity));
  PdfObject *a = PDF_ResolveObject(doc, object);
  if (!a || a->type != PdfObj_Array || a->array.count < 6) return 0;
  // All six are checked before one is written, so a bad last element leaves the identity and not a
  // mixture.
  for (u32 i = 0; i < 6; i += 1) {
    if (!PDF_IsNumber(a->array.items[i])) return 0;
  }
  for (u32 i = 0; i < 6; i += 1) out[i] = PDF_NumberF64(a->array.items[i]);
  return 1;
}

b32 PDF_InvertMatrix(const f64 m[6], f64 out[6]) {
  f64 det = m[0] * m[3] - m[1] * m[2];
  if (!isfinite(det) || fabs(det) < 1e-12) return 0;
  // Built in a local array, so out may be the same array as m. For example [2 0 0 4 10 20] has det
  // 8 and gives [0.5 0 0 0.25 -5 -5].
  f64 r[6] = {m[3] / det, -m[1] / det, -m[2] / det, m[0] / det, (m[2] * m[5] - m[3] * m[4]) / det,
              (m[1] * m[4] - m[0] * m[5]) / det};
  memcpy(out, r, sizeof(r));
  return 1;
}

// Depth-first search that returns 1 once the target page is reached, leaving walk with the
// attributes in force there. On a miss, the node's own attributes are undone so that its siblings
// don't inherit them.
b32 PDF_WalkPageTree(PdfDocument *doc, PdfObject *node, u32 depth, PdfPageWalk *walk) {
  if (!node || depth > doc->limits.max_nesting_depth) return 0;
  // A node seen before (a cycle, or Kids shared by two parents) is not entered again.
  if (!PDF_NodeSetInsert(&walk->visited, node)) return 0;
  PdfObject *resources = PDF_DictGet(doc, node, Str8Lit("Resources"));
  PdfObject *media = PDF_DictGet(doc, node, Str8Lit("MediaBox"));
  PdfObject *crop = PDF_DictGet(doc, node, Str8Lit("CropBox"));
  PdfObject *rotate = PDF_DictGet(doc, node, Str8Lit("Rotate"));
  // Taken before the node's values go in, so it holds what the parent passed down.
  PdfPageWalk saved = *walk;
  if (resources) walk->resources = resources;
  if (media) {
    PDF_ReadRect(walk->media_box, doc, media);
    walk->has_media_box = 1;
  }
  if (crop) {
    PDF_ReadRect(walk->crop_box, doc, crop);
    walk->has_crop_box = 1;
  }
  if (PDF_IsNumber(rotate)) walk->rotate = PDF_NumberI64(rotate);
  PdfObject *type = PDF_DictGet(doc, node, Str8Lit("Type"));
  if (PDF_IsName(type, Str8Lit("Page"))) {
    // The index counts from zero, in the order of the Kids arrays.
    if (walk->pages_seen == walk->target_index) {
      walk->found_page = node;
      return 1;
    }
    // The page count and visited set must outlive the restore: the count would otherwise fall
    // back, and the set may have moved to larger slots.
    u64 seen = walk->pages_seen + 1;
    PdfNodeSet visited = walk->visited;
    *walk = saved;
    walk->pages_seen = seen;
    walk->visited = visited;
    return 0;
  }
  PdfObject *kids = PDF_DictGet(doc, node, Str8Lit("Kids"));
  if (kids && kids->type == PdfObj_Array) {
    for (u64 i = 0; i < kids->array.count; i += 1) {
      PdfObject *kid = PDF_ResolveObject(doc, kids->array.items[i]);
      if (PDF_IsDictLike(kid) && PDF_WalkPageTree(doc, kid, depth + 1, walk)) return 1;
    }
  }
  // Same restore as for a page, now keeping what the whole subtree added to the count and the set.
  u64 seen = walk->pages_seen;
  PdfNodeSet visited = walk->visited;
  *walk = saved;
  walk->pages_seen = seen;
  walk->visited = visited;
  return 0;
}

b32 PDF_PageFromIndex(PdfDocument *doc, u64 index, PdfPageInfo *out) {
  *out = PdfPageInfo{};
  if (!doc || !doc->ok || !doc->catalog) return 0;
  PdfObject *pages = PDF_DictGet(doc, doc->catalog, Str8Lit("Pages"));
  if (!PDF_IsDictLike(pages)) return 0;
  TempArena scratch = ScratchBegin(&doc->arena, 1);
  PdfPageWalk walk = {};
  walk.target_index = index;
  walk.visited.arena = scratch.arena;
  b32 found = PDF_WalkPageTree(doc, pages, 0, &walk) && walk.found_page;
  ScratchEnd(scratch);
  if (!found) return 0;
  out->page = walk.found_page;
  out->resources = walk.resources;
  if (walk.has_media_box) memcpy(out->media_box, walk.media_box, sizeof(walk.media_box));
  else {
    out->media_box[2] = 612;
    out->media_box[3] = 792;
  }
  if (walk.has_crop_box) memcpy(out->crop_box, walk.crop_box, sizeof(walk.crop_box));
  else memcpy(out->crop_box, out->media_box, sizeof(out->media_box));
  // The remainder keeps the sign of the dividend: -90 stays -90 and becomes 270, while 450 becomes
  // 90.
  i64 r = walk.rotate % 360;
  out->rotate = (u32)(r < 0 ? r + 360 : r);
  return 1;
}
