// The JPEG XL entries of the raster tables: the decode of a file in memory into a RasterImage
// (RGBA8, format 26) and the artifact wrapper that hands the decoder its cancel word.
#pragma once

#include "tw_artifact_cache/artifact_cache.h"
#include "tw_protocols/raster/raster_image.h"

// JXL_Decode with a cancel word polled between frames and sections; *cancelled tells a cancel
// apart from a failure. Any failure leaves the zeroed record.
RasterImage *JXL_DecodeCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled);
void JXL_Decode(RasterImage *out, Arena *arena, Str8 bytes);
AC_Artifact Raster_ArtifactCompute_Jxl(Str8 key, u32 *cancel_word, u32 *status, u64 *);
