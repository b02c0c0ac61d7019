// JBIG2 streams in the embedded organisation (segments without a file header) as PDF's
// JBIG2Decode filter hands them over, for the case that reduces to fax coding: a page of
// immediate generic regions coded with MMR. Not reachable through the format table.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"

struct Jbig2Page {
  u32 width;
  u32 height;
  u32 stride;  // bytes per row
  u8 default_pixel;
  u8 *pixels;  // stride x height bytes, 1 bits black, leftmost pixel in the top bit
  u32 present;
};

struct Jbig2SegmentHeader {
  u32 number;
  u32 type;
  u32 page;
  u32 data_length;
  u64 header_length;
};

// 1 with a page when the stream holds page information and at least one MMR region.
b32 JBIG2_Decode(Arena *arena, Str8 data, Jbig2Page *page);
b32 JBIG2_ReadSegmentHeader(Str8 data, u64 position, Jbig2SegmentHeader *out);
b32 JBIG2_DecodeMmrRegion(Arena *arena, Jbig2Page *page, const u8 *segment, u64 length);
