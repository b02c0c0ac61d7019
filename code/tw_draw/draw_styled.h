// Styled strings and styled runs: a text as pieces of one font, size, colour and decoration
// each, and those pieces laid out by the run cache. Plain records shared by the UI, which
// builds and measures them, and the draw layer, which draws them.
#pragma once

#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu_pass.h"

struct DR_StyledString {
  DR_StyledString *next;
  Str8 text;
  FNT_Key font;
  u32 raster_flags;
  Vec4F32 color;
  f32 size;                     // pixels
  f32 underline_thickness;      // pixels; 0 = none
  f32 strikethrough_thickness;  // pixels; 0 = none
};

struct DR_StyledStringList {
  DR_StyledString *first;
  DR_StyledString *last;
  u64 count;
  u64 total_size;  // text bytes of every piece
};

struct DR_StyledRun {
  DR_StyledRun *next;
  FNT_Run run;
  Vec4F32 color;
  f32 underline_thickness;
  f32 strikethrough_thickness;
  u32 is_icon;  // the piece's font is the icon font
};

struct DR_StyledRunList {
  DR_StyledRun *first;
  DR_StyledRun *last;
  u64 count;
  f32 width;   // sum of the pieces' widths
  f32 height;  // the tallest piece
};
