// The path element record: paths reach the fill already in page space.
#pragma once

#include "tw_base/base_core.h"

enum PdfPathKind : u32 {
  PdfPath_Move = 0,
  PdfPath_Line = 1,
  PdfPath_Curve = 2,  // control point 1, control point 2, end point
  PdfPath_Close = 3,
};

struct PdfPoint {
  f64 x;
  f64 y;
};

// A move or a line uses pts[0]; a close has all three points 0.
struct PdfPathElem {
  u32 kind;
  PdfPoint pts[3];
};
