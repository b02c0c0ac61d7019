// The resumable stage driver of a JPEG XL decode: it walks the codestream from its signature to
// the end of its last frame, keeps the four reference slots, composites each displayed frame
// onto an image-sized canvas, and renders the canvas of the last frame to RGBA8.
#pragma once

#include "tw_protocols/jxl/jxl_frame.h"

// A saved frame: its channel planes (colour channels, then extra channels) and its size.
struct JxlRefSlot {
  i32 nb_channels;
  JxlPlane *channels;
  i32 width, height;
  u32 saved;
  u32 save_before_colour_transform;
};
void JxlRefSlot_Free(JxlRefSlot *slot);

struct JxlLfGroupTable {
  JxlLfGroup *groups;
  i64 count;
};

struct JxlStages {
  JxlFrameHeader frame;
  JxlToc toc;
  JxlLfGroupTable lf;
  JxlRefSlot slots[4];
  // The image-sized composite of the frames shown so far (colour channels, then extra
  // channels). When the frame itself covers the image and replaces it, the canvas borrows the
  // frame's planes (borrowed = 1) instead of copying them.
  JxlRefSlot canvas;
  u32 canvas_borrowed;
  u32 reference_saved;  // the frame was saved before its colour transform
  i32 frames_decoded;
  // Canvas bytes the decoded frames composited or saved as a reference (see
  // Frame_CheckCanvasWork), and what the frame being decoded adds once it ends.
  u64 canvas_work;
  u64 frame_canvas_work;
  i64 sections_decoded;  // LF-group and pass-group sections of multi-section frames
  i64 patch_positions_applied;  // over all frames: shows that a file carries patches
  // The last frame rendered straight to RGBA8 when nothing is drawn over it or blended under it
  // (see Frame_RendersDirect); its colour planes then hold no pixels.
  JxlPlane output;
};
void JxlStages_Free(JxlDecoder *decoder);

// Allocates the frame's LF-group table: position, size, blocks, tiles and groups of each.
u32 Jxl_BuildLfGroups(JxlState *s, const JxlFrameHeader *fh, JxlLfGroupTable *out);
void Jxl_FreeLfGroups(JxlLfGroupTable *table);

// Moves the main reader to the frame's end offset: "excs" when the frame was read past it.
u32 JxlFrame_SkipToEnd(JxlState *s, const JxlToc *toc);

// Renders `count` 16-bit planes (1 or 3 colour planes, then the extra channels) of width x height
// to an RGBA8 plane: into *out when it arrives as a borrowed plane of that size, else a new one.
// The rows are shared by the lanes of a sharing group.
u32 Jxl_RenderPlanesRgba8(JxlState *s, const JxlPlane *planes, i32 count, i32 width, i32 height, JxlPlane *out);

// The resumable driver: 0 once the codestream has been read to the end of its last frame, else
// the code. A stage that ends in short input (not fatal) is run again by the next call, from
// the bit position saved after the stage before it. The origin is stored with any error.
u32 Jxl_RunStages(JxlDecoder *decoder, u32 origin);
// Runs the stages to the end and renders the composited last frame into decoder->output;
// 1 when it rendered (once per decoder), else 0.
i32 Jxl_DecodeAndRender(JxlHandle handle);
