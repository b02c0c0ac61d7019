// The drawing state shared by the EMF and WMF players: a white RGBA canvas, the window and
// viewport mapping, the object slots of brushes, and the stretch blit of decoded bitmaps.
#pragma once

#include "tw_protocols/raster/raster_formats.h"

#define METAFILE_OBJECT_SLOTS 64

enum : u32 {
  MetafileObject_Brush = 1,
};

struct MetafileObject {
  b32 used;
  u32 kind;
  u8 colour[4];  // red, green, blue, alpha; alpha 0 for the null brush
};

struct MetafilePlayer {
  Arena *arena;
  u8 *canvas;  // 0 until something draws (Metafile_Canvas)
  u32 width;
  u32 height;
  i64 window_org_x, window_org_y, window_ext_x, window_ext_y;
  i64 viewport_org_x, viewport_org_y, viewport_ext_x, viewport_ext_y;
  b32 fit;  // the canvas was shrunk to the largest bitmap, which then fills it
  MetafileObject objects[METAFILE_OBJECT_SLOTS];
  u8 brush[4];
  b32 brush_null;
  // Every fill and blit spends the canvas pixels it covers. A player first plays the records
  // dry (sizes only: no canvas, no bitmap decoded), so that a file whose records would repaint
  // the canvas past the budget is refused before the canvas is pushed; the real pass then
  // polls the cancel word through the same spends.
  b32 dry_run;
  RasterWorkBudget budget;
};

// The work budget: this many repaints of the whole canvas, plus a floor for small canvases.
#define METAFILE_REPAINTS_PER_PIXEL 16
#define METAFILE_WORK_FLOOR MB(64)

// A canvas of width x height filled with opaque white, the mapping the identity, the brush
// opaque white; 0 when the size fails the pixel limits. The canvas is allocated on first use,
// so a bitmap that covers it exactly can be decoded in its place.
b32 Metafile_Begin(MetafilePlayer *player, Arena *arena, u64 width, u64 height);
// 1 while the player may go on: neither cancelled nor past its work budget.
b32 Metafile_Going(const MetafilePlayer *player);
// The canvas, allocated on the player's arena and filled with opaque white on first use.
u8 *Metafile_Canvas(MetafilePlayer *player);
i64 Metafile_MapX(const MetafilePlayer *player, i64 x);
i64 Metafile_MapY(const MetafilePlayer *player, i64 y);
// Nearest-neighbour stretch of an RGBA bitmap onto the destination corners (x0, y0), (x1, y1)
// in canvas pixels from the source rectangle; negative sizes and swapped corners mirror.
void Metafile_BlitDib(MetafilePlayer *player, const u8 *pixels, u32 bitmap_width, u32 bitmap_height, i64 x0, i64 y0,
                      i64 x1, i64 y1, i64 source_x, i64 source_y, i64 source_width, i64 source_height);
// DIB_Decode of a record's bitmap; a 32-bit bitmap without bit fields whose alpha bytes are all
// 0 comes out opaque, as BMP files do.
b32 Metafile_DecodeDib(Arena *arena, const u8 *info, u64 info_size, const u8 *bits, u64 bits_size, u8 **out_pixels,
                       u32 *out_width, u32 *out_height);
// Metafile_DecodeDib then Metafile_BlitDib; a source size of 0 means the bitmap's own size when
// zero_source_is_whole is set (WMF). 0 when the bitmap does not decode.
b32 Metafile_DrawDib(MetafilePlayer *player, const u8 *info, u64 info_size, const u8 *bits, u64 bits_size, i64 x0,
                     i64 y0, i64 x1, i64 y1, i64 source_x, i64 source_y, i64 source_width, i64 source_height,
                     b32 zero_source_is_whole);
// Fills the box with the current brush (a no-op for the null brush): a rectangle, or the
// ellipse inscribed in it.
void Metafile_FillBox(MetafilePlayer *player, i64 x0, i64 y0, i64 x1, i64 y1, b32 ellipse);
