// JPEG XL patches: rectangles copied from frames kept in the reference slots onto the current
// frame (screen content: repeated glyphs and shapes).
#pragma once

#include "tw_protocols/jxl/jxl_frame.h"

struct JxlPatchRef {
  i32 slot;
  i32 x0, y0, width, height;
};

struct JxlPatchPosition {
  i32 x, y;
  i32 ref;
};

struct JxlPatchBlending {
  u8 mode;  // 0 none, 1 replace, 2 add, 3 multiply, 4-7 blends (refused when applied)
  u8 alpha_channel;
  u8 clamp;
};

struct JxlPatchDictionary {
  i32 blendings_per_position;  // 1 + the extra channels
  JxlPatchRef *refs;
  i64 ref_count;
  JxlPatchPosition *positions;
  JxlPatchBlending *blendings;  // blendings_per_position per position
  i64 position_count;
  i64 position_capacity;
};

// Reads the dictionary of the frame's LfGlobal section into fh->patch_dictionary.
u32 Patches_Read(JxlState *s, JxlFrameHeader *fh);
// Applies every position, in order, to `planes` (the frame's colour then extra channels), all of
// the frame's size. Source and target planes must be of one domain: both 16-bit, or both float.
u32 Patches_Apply(JxlState *s, const JxlFrameHeader *fh, JxlPlane *planes, i32 count);
void Patches_Free(JxlFrameHeader *fh);
