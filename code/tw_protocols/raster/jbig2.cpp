// Embedded JBIG2 streams: page information, immediate generic regions coded with MMR (Group 4
// data decoded by the fax filter) combined into the page, end of page or file. Other segment
// types, arithmetic-coded regions included, are skipped.
#include "tw_protocols/raster/jbig2.h"

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/ccitt.h"
#include "tw_protocols/raster/raster_image.h"

// The regions' work budget: passes over the page, plus a floor for small pages.
#define JBIG2_PAGE_PASSES 4
#define JBIG2_WORK_FLOOR MB(16)

namespace {

enum : u32 {
  Jbig2_ImmediateGeneric = 38,
  Jbig2_ImmediateLosslessGeneric = 39,
  Jbig2_PageInformation = 48,
  Jbig2_EndOfPage = 49,
  Jbig2_EndOfFile = 51,
};

u8 Combine(u32 op, u8 region, u8 page) {
  switch (op) {
    case 1: return region & page;
    case 2: return region ^ page;
    case 3: return (u8)!(region ^ page);
    case 4: return region;
    default: return region | page;
  }
}

}  // namespace

b32 JBIG2_ReadSegmentHeader(Str8 data, u64 position, Jbig2SegmentHeader *out) {
  MemoryZeroStruct(out);
  if (!Bytes_Has(data, position, 11)) return 0;
  ByteReader r = ByteReader_Make(data);
  ByteReader_Seek(&r, position);
  u32 number = ByteReader_U32BE(&r);
  u8 flags = ByteReader_U8(&r);
  u8 referred = ByteReader_U8(&r);
  u64 count = referred >> 5;
  if (count == 7) {
    const u8 *rest = ByteReader_Take(&r, 3);
    if (!rest) return 0;
    count = ((u64)(referred & 0x1F) << 24) | ((u64)rest[0] << 16) | ((u64)rest[1] << 8) | rest[2];
    ByteReader_Skip(&r, (count + 1 + 7) / 8);
  } else if (count > 4) {
    return 0;
  }
  u64 number_size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
  if (count > ByteReader_Remaining(&r) / number_size) return 0;
  ByteReader_Skip(&r, count * number_size);
  u32 page = (flags & 0x40) ? ByteReader_U32BE(&r) : ByteReader_U8(&r);
  u32 data_length = ByteReader_U32BE(&r);
  if (r.failed) return 0;
  out->number = number;
  out->type = flags & 0x3F;
  out->page = page;
  out->data_length = data_length;
  out->header_length = r.pos - position;
  return 1;
}

b32 JBIG2_DecodeMmrRegion(Arena *arena, Jbig2Page *page, const u8 *segment, u64 length) {
  if (!page->present || !page->pixels || length < 19) return 0;
  Str8 s = Str8Make(segment, length);
  u32 width = Bytes_U32BE(s, 0), height = Bytes_U32BE(s, 4), x = Bytes_U32BE(s, 8), y = Bytes_U32BE(s, 12);
  u32 op = Bytes_U8(s, 16) & 7;
  if (width == 0 || height == 0 || !(Bytes_U8(s, 17) & 1)) return 0;
  TempArena scratch = ScratchBegin(&arena, 1);
  CcittParams params = {-1, width, height, 1, 0, 0};
  Str8 region = {};
  b32 ok = CCITT_Decode(scratch.arena, Str8Make(segment + 18, length - 18), &params, &region);
  if (ok) {
    u64 region_stride = ((u64)width + 7) / 8;
    // Only the part of the region inside the page is visited.
    u64 rows = y < page->height ? Min((u64)height, (u64)page->height - y) : 0;
    u64 columns = x < page->width ? Min((u64)width, (u64)page->width - x) : 0;
    for (u64 row = 0; row < rows; row += 1) {
      const u8 *src = region.str + row * region_stride;
      u8 *dst = page->pixels + (y + row) * page->stride;
      for (u64 c = 0; c < columns; c += 1) {
        u64 px = x + c;
        u8 b = (src[c >> 3] >> (7 - (c & 7))) & 1;
        u8 p = (dst[px >> 3] >> (7 - (px & 7))) & 1;
        u8 v = Combine(op, b, p) & 1;
        dst[px >> 3] = (u8)((dst[px >> 3] & ~(0x80 >> (px & 7))) | (v << (7 - (px & 7))));
      }
    }
  }
  ScratchEnd(scratch);
  return ok;
}

b32 JBIG2_Decode(Arena *arena, Str8 data, Jbig2Page *page) {
  MemoryZeroStruct(page);
  if (!arena || data.size < 11) return 0;
  u64 pos = 0;
  b32 region_decoded = 0;
  // Regions are combined into the page under a budget of a few passes over it, so that many
  // small segments of MMR data that each cover the page cannot repaint it without end.
  RasterWorkBudget budget = {};
  while (data.size - pos >= 11) {
    Jbig2SegmentHeader h;
    if (!JBIG2_ReadSegmentHeader(data, pos, &h)) break;
    u64 start = pos + h.header_length;
    if (h.data_length == 0xFFFFFFFFu || h.data_length > data.size - start) return 0;
    const u8 *d = data.str + start;
    Str8 seg = Str8Make(d, h.data_length);
    switch (h.type) {
      case Jbig2_PageInformation: {
        // A PDF image holds one page: a second page's information is refused, not given a
        // fresh page of its own.
        if (h.data_length < 19 || page->present) return 0;
        u32 width = Bytes_U32BE(seg, 0), height = Bytes_U32BE(seg, 4);
        if (width == 0 || height == 0 || height == 0xFFFFFFFFu) return 0;
        if (!Raster_DimensionsOk(width, height, 1)) return 0;
        page->width = width, page->height = height, page->stride = (u32)(((u64)width + 7) / 8);
        page->default_pixel = (Bytes_U8(seg, 16) >> 2) & 1;
        page->present = 1;
        budget = Raster_WorkBudget((u64)width * height, JBIG2_PAGE_PASSES, JBIG2_WORK_FLOOR, 0);
      } break;
      case Jbig2_ImmediateGeneric:
      case Jbig2_ImmediateLosslessGeneric:
        if (h.data_length >= 18 && (d[17] & 1)) {
          if (!page->present) return 0;
          // The page is pushed when its first region arrives: page information alone is data
          // for no pixel.
          if (!page->pixels) {
            u64 size = (u64)page->stride * page->height;
            page->pixels = PushArrayNoZero(arena, u8, size);
            memset(page->pixels, page->default_pixel ? 0xFF : 0, size);
          }
          u64 x = Bytes_U32BE(seg, 8), y = Bytes_U32BE(seg, 12);
          u64 rows = y < page->height ? Min((u64)Bytes_U32BE(seg, 4), page->height - y) : 0;
          u64 columns = x < page->width ? Min((u64)Bytes_U32BE(seg, 0), page->width - x) : 0;
          if (!Raster_WorkSpend(&budget, rows * columns)) return 0;
          if (!JBIG2_DecodeMmrRegion(arena, page, d, h.data_length)) return 0;
          region_decoded = 1;
        }
        break;
      case Jbig2_EndOfPage:
      case Jbig2_EndOfFile:
        if (page->present && region_decoded) return 1;
        break;
      default: break;
    }
    pos = start + h.data_length;
  }
  return page->present && region_decoded;
}
