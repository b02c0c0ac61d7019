// The JPEG XL entries of the raster tables: the decode of a file in memory into a RasterImage
// (RGBA8, format 26) and the artifact wrapper that hands the decoder its cancel word.
#pragma once

#include "tw_artifact_cache/artifact_cache.h"
#include "tw_protocols/raster/raster_image.h"

// JXL_Decode with a cancel word polled between frames and sections; *cancelled tells a cancel
// apart from a failure. Any failure leaves the zeroed record.
RasterImage *JXL_DecodeCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled);
void JXL_Decode(RasterImage *out, Arena *arena, Str8 bytes);
// JXL_DecodeCancellable entered by every lane of the calling group: lane 0 decodes and the
// lanes share each frame's sections; the image goes to lane 0's `out`, the others' are zeroed.
// The pixels do not depend on the lane count.
RasterImage *JXL_DecodeLanes(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled);
AC_Artifact Raster_ArtifactCompute_Jxl(Str8 key, u32 *cancel_word, u32 *status, u64 *);
