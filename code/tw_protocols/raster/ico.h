// Windows icons and cursors: a directory of PNG streams or bitmaps with AND masks; the largest
// image is shown, and icons are written with PNG images only.
#pragma once

#include "tw_protocols/raster/raster_formats.h"

// ICO_Probe, ICO_Decode and ICO_Encode are declared with the other format entry points.

// 1 when the bytes of one directory image are a PNG stream or a plausible bitmap.
b32 ICO_ProbeEntry(Str8 image);
// A bitmap image (info header, palette, colour rows, optional AND mask) whose directory gives
// dir_width x dir_height (0 already turned into 256).
void ICO_DecodeDib(RasterImage *out, Arena *arena, Str8 image, u32 dir_width, u32 dir_height);
