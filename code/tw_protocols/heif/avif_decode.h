// The AVIF decode entry: the primary item's AV1 frame through the AV1 decoder to RGBA, with the
// file's Exif metadata, and the AVIF artifact wrapper (AVIF_Decode and
// Raster_ArtifactCompute_Avif are declared with the raster layer's tables).
#pragma once

#include "tw_base/arena.h"
#include "tw_base/base_core.h"
#include "tw_base/str8.h"

struct RasterImage;

// AVIF_Decode with a cancel word (may be null) polled between superblock rows; a decode that
// sees it set sets *cancelled and returns out zeroed.
RasterImage *AVIF_DecodeCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled);
// The same decode on every lane of the calling group, each lane called with the same arguments
// (only lane 0 uses the arena): the lanes share the frame's tiles. Lane 0's out and *cancelled
// hold the result.
RasterImage *AVIF_DecodeOnLanes(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled);
