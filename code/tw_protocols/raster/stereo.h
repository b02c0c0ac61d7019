// Stereo and multi-picture files shown as one view: the left or right half of a side-by-side
// JPS (JPEG) or PNS (PNG) picture, and the first picture of an MPO file.
#pragma once

#include "tw_base/arena.h"
#include "tw_protocols/raster/raster_image.h"

// One half of a side-by-side image: floor(width / 2) columns from the left edge or from the
// middle, on the arena; zeroed when the source has no pixels, is narrower than 2 pixels or the
// allocation fails. No metadata is carried over.
void Stereo_SplitSideBySide(RasterImage *out, Arena *arena, const RasterImage *source, i32 take_left_half,
                            u32 format);
