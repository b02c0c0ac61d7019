// Ultra HDR gain-map JPEGs: the probe, the MPF and XMP readers, the gain-map parameters and the
// rendition of the primary image brought up by its gain map and back into 8 bits.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"
#include "tw_protocols/raster/raster_image.h"

// hdrgm parameters: per-channel values as red, green, blue (one XMP value fills all three).
struct GainMapParams {
  f32 gain_map_min[3];  // log2
  f32 gain_map_max[3];  // log2
  f32 gamma[3];
  f32 offset_sdr[3];
  f32 offset_hdr[3];
  f32 hdr_capacity_min;  // log2
  f32 hdr_capacity_max;  // log2
  u32 base_rendition_is_hdr;
  u32 has_gain_map_max;
  u32 has_capacity_max;
};

// Where the pictures of an MPF-indexed file lie; zeroed when no usable index was found.
struct JpegMpfResult {
  u64 primary_length;
  u64 gain_map_offset;  // from the start of the file
  u64 gain_map_length;
  u32 found;
};

void JPEG_ParseMPF(JpegMpfResult *out, Str8 bytes);
// The XMP packet of the first APP1 segment that carries one, copied to the arena with a
// terminating zero; empty when there is none.
Str8 JPEG_ReadXmpPacket(Arena *arena, Str8 bytes);
// Reads the attribute form hdrgm:<name>="value" only. 1 when found and readable.
i32 Xmp_ReadHdrgmFloat(Str8 xmp, const char *name, f32 *out_value);
// "True" in any letter case or "1" is 1, anything else 0; returns 0 when the attribute is
// absent.
i32 Xmp_ReadHdrgmBool(Str8 xmp, const char *name, u32 *out_value);
// Defaults, then the attributes; 1 when GainMapMax and HDRCapacityMax were both read and the
// capacity range is not empty.
i32 JPEG_ParseGainMapXmp(Str8 xmp, GainMapParams *out);
// Red, green and blue of the gain map at (x, y), bilinear between the clamped neighbours, 0..1.
void GainMap_SampleBilinear(const RasterImage *gain_map, f32 x, f32 y, f32 *out_rgb);
// The HDR rendition of the primary scaled back into 8 bits, at the primary's size. 1 on success.
i32 JPEG_ApplyGainMap(Arena *arena, const RasterImage *primary, const RasterImage *gain_map,
                      const GainMapParams *params, RasterImage *out);
