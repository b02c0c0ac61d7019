// The HEIC decode entry: the primary item's HEVC picture through the intra decoder to RGBA, with
// its Exif metadata, and the HEIC artifact wrapper (HEIC_Decode and Raster_ArtifactCompute_Heic
// are declared with the raster layer's tables).
#pragma once

#include "tw_base/arena.h"
#include "tw_base/base_core.h"
#include "tw_protocols/heif/heif_meta.h"

struct RasterImage;

// One HEIC primary item's picture to RGBA (format id 17): the configuration's SPS and PPS, every
// slice segment of data (length-prefixed, the configuration's NAL length size, 4 when 0), the
// container's colour description for pictures whose VUI gives none, and the displayed rectangle
// (display size at crop offset, inside the SPS conformance window). coded_width/coded_height
// stand in for a zero SPS size. cancel (may be null) is polled between CTB rows; a cancelled
// decode sets *cancelled and returns out zeroed. out zeroed on every failure.
// Every lane of a group calls it with the same arguments (lane 0 alone allocates on arena):
// wavefront rows go on the lanes, and the image (and *cancelled) is lane 0's.
RasterImage *HEVC_DecodeImage(RasterImage *out, Arena *arena, const HevcDecoderConfig *config, Str8 *data,
                              u32 coded_width, u32 coded_height, u32 display_width, u32 display_height, u32 crop_x,
                              u32 crop_y, const HeifNclx *nclx, u32 *cancel, b32 *cancelled);

// HEIC_Decode with a cancel word polled during the decode; on a lane group as above.
RasterImage *HEIC_DecodeCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled);
