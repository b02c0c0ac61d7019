// JPS, PNS and MPO decoding: JPS_Decode, PNS_Decode and MPO_Decode, which every lane of the
// calling group enters (only lane 0 receives pixels from the inner decoders), and the
// side-by-side split they share.
#include "tw_protocols/raster/stereo.h"

#include "tw_base/async.h"
#include "tw_protocols/raster/jpeg_decoder.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

enum : u32 {
  JpsLayout_Unspecified = 0,
  JpsLayout_SideBySide = 2,
  JpsFlag_LeftFieldFirst = 1u << 18,
};

void Stereo_SplitSideBySide(RasterImage *out, Arena *arena, const RasterImage *source, i32 take_left_half,
                            u32 format) {
  MemoryZeroStruct(out);
  if (!source || !source->pixels || (i32)source->width < 2 || (i32)source->height < 1) return;
  u64 width = source->width, height = source->height;
  if (source->size < width * height * 4) return;
  u64 half = width / 2;
  u64 x0 = take_left_half ? 0 : half;
  u64 size;
  u8 *pixels = Raster_AllocPixels(arena, half, height, 4, &size);
  if (!pixels) return;
  for (u64 y = 0; y < height; y++) MemoryCopy(pixels + y * half * 4, source->pixels + (y * width + x0) * 4, half * 4);
  Raster_SetStillImage(out, pixels, size, (u32)half, (u32)height, source->channels, format);
  out->dpi_x = source->dpi_x;
  out->dpi_y = source->dpi_y;
  out->frame_count = source->frame_count ? source->frame_count : 1;
}

void JPS_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  u32 descriptor = 0;
  b32 found = JPS_HasStereoMarker(bytes, &descriptor);
  RasterImage decoded;
  JPEG_DecodeParallel(&decoded, arena, bytes);
  if (!decoded.pixels) return;
  u32 layout = (descriptor >> 8) & 0xFF;
  if (found && layout != JpsLayout_Unspecified && layout != JpsLayout_SideBySide) {
    *out = decoded;
    out->format = RasterFormat_Jps;
    return;
  }
  // Without the field-order flag (or the segment) the right half is the left eye's view.
  b32 left = found && (descriptor & JpsFlag_LeftFieldFirst);
  Stereo_SplitSideBySide(out, arena, &decoded, left, RasterFormat_Jps);
}

void PNS_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  RasterImage decoded;
  PNG_Decode(&decoded, arena, bytes);
  // The other lanes get the same pixels from the PNG decoder; lane 0 alone splits them, so the
  // arena is touched from one lane only.
  if (!decoded.pixels || LaneIdx() != 0) return;
  Stereo_SplitSideBySide(out, arena, &decoded, 0, RasterFormat_Pns);
}

void MPO_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  MpoIndex index;
  MPO_ParseIndex(&index, bytes);
  if (!index.found) return;
  JPEG_DecodeParallel(out, arena, Str8Prefix(bytes, index.first_image_size));
  if (out->pixels) out->format = RasterFormat_Mpo;
}
