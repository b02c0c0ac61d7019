// JPEG XL frames: the frame header, the table of contents and its section schedule, the LF-group
// table, the section drivers of modular frames, rendering to RGBA8 and the decode entry.
#pragma once

#include "tw_protocols/jxl/jxl_container.h"
#include "tw_protocols/jxl/jxl_modular.h"

struct JxlBlending {
  u8 mode;
  u8 alpha_channel;
  u8 clamp;
  u8 source;
};

struct JxlPatchDictionary;  // jxl_patches.h
struct JxlVarDct;

struct JxlFrameHeader {
  u32 is_last;
  i32 frame_type;
  i32 encoding;  // 0 VarDCT, 1 modular
  u32 noise, patches, splines, use_lf_frame, skip_adaptive_lf_smoothing;
  u32 do_YCbCr;
  i32 jpeg_upsampling;
  i32 upsampling;
  i32 log_group_dim;
  i32 x_qm_scale, b_qm_scale;
  i32 num_passes;
  u8 shift[11];
  i32 lf_level;
  i32 x0, y0, width, height;
  i32 group_rows, groups_per_row, lf_group_rows, lf_groups_per_row;
  i64 num_groups, num_lf_groups;
  JxlBlending blending;
  JxlBlending *ec_blending;
  u64 duration;
  u64 timecode;
  i32 save_as_reference;
  u32 save_before_colour_transform;
  i32 name_length;
  u8 *name;
  u32 gab;
  i32 epf_iters;
  // Working state of the frame's sections.
  JxlMaTreeNode *global_tree;
  i32 global_tree_count;
  JxlEntropyCode global_code;
  JxlModularImage global;
  i32 first_group_channel;  // channels before it are decoded in LfGlobal
  JxlPatchDictionary *patch_dictionary;
  f32 m_x_lf, m_y_lf, m_b_lf;  // LF dequantisation factors
  JxlVarDct *vardct;        // VarDCT frames: their sections' working state
};

struct JxlSectionEntry {
  i64 id;
  i64 offset;
  i32 size;
  i32 pass;  // -1 for an LF-group section
};

struct JxlToc {
  i64 single_size;
  i64 lf_global_offset, hf_global_offset;
  i32 lf_global_size, hf_global_size;
  i64 count;
  i64 next;
  JxlSectionEntry *schedule;
  i64 frame_end;
};

struct JxlLfGroup {
  i64 index;
  i32 x, y, width, height;
  i32 width_blocks, height_blocks;  // 8 x 8 blocks, rounded up
  i32 width_tiles, height_tiles;    // 64 x 64 tiles, rounded up
  i64 first_group;                  // the frame's index of the LF group's first group
  i64 group_rows;
  i32 group_columns;
  i32 groups_per_row;               // of the frame
  u32 decoded;
};

u32 FrameHeader_Read(JxlState *s, JxlFrameHeader *fh);
void JxlFrameHeader_Free(JxlFrameHeader *fh);
// The Lehmer code of a permutation of size entries (skip fixed), ended by -1; null when empty.
u32 Permutation_Read(JxlState *s, JxlEntropyReader *reader, i64 size, i64 skip, i32 **lehmer_out);
// Applies a Lehmer code (ending in -1, as Permutation_Read gives it) to the n elements of `part`
// in O(n log n); nonzero with the error code when memory runs out.
u32 Lehmer_Apply(JxlState *s, u32 *part, i64 n, const i32 *code);
u32 Toc_Read(JxlState *s, const JxlFrameHeader *fh, JxlToc *toc);
void JxlToc_Free(JxlToc *toc);
// Refuses ("!mem") a frame whose planes and output cannot fit the decoder's remaining budget.
u32 Frame_CheckBudget(JxlState *s, const JxlFrameHeader *fh);
u32 LfGlobal_Read(JxlState *s, JxlFrameHeader *fh);
u32 LfGroup_Read(JxlState *s, JxlFrameHeader *fh, i64 lf_group);
u32 PassGroup_Read(JxlState *s, JxlFrameHeader *fh, i32 pass, i64 group);
// Ends a section reader: zero padding to the byte boundary, nothing left over ("pad0", "excs").
u32 Section_Finish(JxlState **current, JxlSection *section, i64 end);
u32 Groups_DecodeNext(JxlState **current, JxlFrameHeader *fh, JxlToc *toc);

// Decodes the codestream's frames and renders the composited last one, in one call (the frames'
// memory is released before it returns). cancel, when not null, is polled between sections and
// frames; a set word ends the decode with "cncl".
u32 JxlDecoder_DecodeRgba8(JxlDecoder *decoder, const volatile u32 *cancel, JxlPlane *out);
