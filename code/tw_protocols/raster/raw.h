// Camera raw files: the probe that tells them from plain TIFF, and the preview search over their
// TIFF directories (embedded JPEG pictures, colour-filter-array images developed by a bilinear
// demosaic, any other image the TIFF decoder reads), then over ISO base media boxes or the
// start of the file for an embedded JPEG. Raw_Probe, Raw_HasSignature and Raw_DecodePreview
// are declared with the other formats (raster_formats.h).
#pragma once

#include "tw_protocols/raster/raster_image.h"
#include "tw_protocols/raster/tiff_structure.h"

// A directory of the walk with the page record the ranking reads.
struct RawCandidate {
  u64 offset;  // relative to the header's base
  TiffPageInfo page;
};

#define RAW_MAX_CANDIDATES 64

b32 Raw_IsTiffRaw(Str8 bytes, const TiffHeaderInfo *header);

void Raw_DecodeTiffImage(RasterImage *out, Arena *arena, Str8 bytes);
b32 Raw_WantsJpegScan(Str8 bytes, b32 header_found);
void Raw_DecodeEmbeddedJpeg(RasterImage *out, Arena *arena, Str8 bytes);

u32 Raw_CollectCandidateIfds(Str8 bytes, const TiffHeaderInfo *header, RawCandidate *out, u32 max);
void Raw_SortCandidates(Str8 bytes, RawCandidate *candidates, u32 count);
i64 Raw_ScoreCandidate(Str8 bytes, const RawCandidate *candidate);
u64 Raw_EstimatePixels(Str8 bytes, const RawCandidate *candidate);
void Raw_DecodeCandidate(RasterImage *out, Arena *arena, Str8 bytes, const TiffHeaderInfo *header,
                         const RawCandidate *candidate);

// Width x height planes of u16 CFA samples.
b32 Raw_UnpackCfaStrips(Arena *arena, Str8 bytes, const TiffHeaderInfo *header, const RawCandidate *candidate,
                        u16 **out_samples, u32 *out_width, u32 *out_height);
b32 Raw_UnpackSonyArw2(Arena *arena, Str8 bytes, const RawCandidate *candidate, u16 **out_samples, u32 *out_width,
                       u32 *out_height);
// Colour 0 red, 1 green, 2 blue; the pattern's bits 0 and 8 give red's column and row parity.
u32 Raw_BayerSample(const u16 *samples, u32 width, u32 height, u32 x, u32 y, u32 colour, u32 pattern);
void Raw_Develop(RasterImage *out, Arena *arena, const u16 *samples, u32 width, u32 height);
void Raw_BuildSonyCurve(u16 *table);

b32 Raw_IsJpegBoxType(const u8 *type);
b32 Raw_FindBoxJpeg(Str8 bytes, u64 start, u64 end, u64 *out_offset, u64 *out_length, u32 depth);
