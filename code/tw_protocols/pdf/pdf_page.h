// The page tree: finding a page by index with its inherited attributes, and the small
// geometry readers (rectangles, matrices, inversion) that the renderer shares.
#pragma once

#include "tw_protocols/pdf/pdf_object.h"
#include "tw_protocols/pdf/pdf_path.h"

struct PdfPageInfo {
  PdfObject *page;
  PdfObject *resources;  // in force for the page (its own or inherited); may be null
  f64 media_box[4];      // x0 y0 x1 y1; [0 0 612 792] when none is found
  f64 crop_box[4];       // the media box when none is found
  u32 rotate;            // 0..359
};

// Nodes entered by one walk; a node is never entered twice, so cycles and shared Kids end.
struct PdfNodeSet {
  Arena *arena;
  PdfObject **slots;
  u64 capacity;  // a power of two, or 0
  u64 count;
};

struct PdfPageWalk {
  u64 target_index;
  u64 pages_seen;
  PdfObject *found_page;
  PdfObject *resources;
  f64 media_box[4];
  f64 crop_box[4];
  u8 has_media_box;
  u8 has_crop_box;
  i64 rotate;
  PdfNodeSet visited;
};

// 1 when the node was not yet in the set (it is now).
b32 PDF_NodeSetInsert(PdfNodeSet *set, PdfObject *node);

b32 PDF_PageFromIndex(PdfDocument *doc, u64 index, PdfPageInfo *out);
b32 PDF_WalkPageTree(PdfDocument *doc, PdfObject *node, u32 depth, PdfPageWalk *walk);

// From an array of at least four numbers (non-numbers read 0), ordered so x0 <= x1, y0 <= y1;
// all zeros otherwise.
void PDF_ReadRect(f64 out[4], PdfDocument *doc, PdfObject *object);
// Identity unless the object is an array whose first six elements are direct numbers.
b32 PDF_ReadMatrix(PdfDocument *doc, PdfObject *object, f64 out[6]);
// 0 (output untouched) when |det| < 1e-12 or det is not finite.
b32 PDF_InvertMatrix(const f64 m[6], f64 out[6]);
// (x, y) through the matrix.
inline PdfPoint PDF_TransformPoint(const f64 m[6], f64 x, f64 y) {
  return PdfPoint{m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}
