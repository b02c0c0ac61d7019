// Ultra HDR decoding: the probe the sniffer runs, the hdrgm XMP parameters, and the decode that
// shows the HDR rendition of a gain-map JPEG scaled back into 8 bits, or the primary picture when
// anything about the gain map is missing or unusable.
#include "tw_protocols/raster/ultrahdr.h"

#include <math.h>

#include "tw_base/async.h"
#include "tw_base/cmdline.h"
#include "tw_base/intrinsics.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/jpeg_decoder.h"
#include "tw_protocols/raster/raster_formats.h"

b32 UltraHdr_Probe(Str8 bytes) {
  if (bytes.size < 4 || !Bytes_MatchLit(bytes, 0, "\xFF\xD8\xFF")) return 0;
  u64 window = Min(bytes.size, (u64)262144);
  static const char *const markers[] = {"hdrgm", "GContainer", "gainmap"};
  for (u64 i = 0; i < ArrayCount(markers); i++) {
    u64 length = strlen(markers[i]);
    if (length <= window && FindSubstring(bytes.str, window, (const u8 *)markers[i], length) < window) return 1;
  }
  return 0;
}

////////////////////////////////
// XMP parameters

// The value of hdrgm:<name>="...", empty when absent or unterminated.
static Str8 UltraHdr_Attribute(Str8 xmp, const char *name) {
  u64 name_length = strlen(name);
  if (name_length > 87 || xmp.size == 0) return Str8{};
  char pattern[6 + 87 + 2];
  MemoryCopy(pattern, "hdrgm:", 6);
  MemoryCopy(pattern + 6, name, name_length);
  MemoryCopy(pattern + 6 + name_length, "=\"", 2);
  u64 pattern_length = 6 + name_length + 2;
  if (pattern_length > xmp.size) return Str8{};
  u64 at = FindSubstring(xmp.str, xmp.size, (const u8 *)pattern, pattern_length);
  if (at >= xmp.size) return Str8{};
  u64 start = at + pattern_length, end = start;
  while (end < xmp.size && xmp.str[end] != '"') end++;
  if (end >= xmp.size) return Str8{};
  return Str8Make(xmp.str + start, end - start);
}

i32 Xmp_ReadHdrgmFloat(Str8 xmp, const char *name, f32 *out_value) {
  Str8 value = UltraHdr_Attribute(xmp, name);
  if (value.size == 0) return 0;
  *out_value = (f32)F64FromStr8(value);
  return 1;
}

i32 Xmp_ReadHdrgmBool(Str8 xmp, const char *name, u32 *out_value) {
  *out_value = 0;
  Str8 value = UltraHdr_Attribute(xmp, name);
  if (value.size == 0) return 0;
  *out_value = (value.size == 4 && MemoryCompareCaseInsensitive(value.str, "True", 4) == 0) ||
               (value.size == 1 && value.str[0] == '1');
  return 1;
}

i32 JPEG_ParseGainMapXmp(Str8 xmp, GainMapParams *out) {
  MemoryZeroStruct(out);
  for (u32 c = 0; c < 3; c++) out->gamma[c] = 1.0f;
  if (xmp.size == 0) return 0;
  f32 v;
  auto all = [](f32 *channels, f32 value) { channels[0] = channels[1] = channels[2] = value; };
  if (Xmp_ReadHdrgmFloat(xmp, "GainMapMin", &v)) all(out->gain_map_min, v);
  if (Xmp_ReadHdrgmFloat(xmp, "GainMapMax", &v)) {
    all(out->gain_map_max, v);
    out->has_gain_map_max = 1;
  }
  if (Xmp_ReadHdrgmFloat(xmp, "Gamma", &v) && v > 0) all(out->gamma, v);
  if (Xmp_ReadHdrgmFloat(xmp, "OffsetSDR", &v)) all(out->offset_sdr, v);
  if (Xmp_ReadHdrgmFloat(xmp, "OffsetHDR", &v)) all(out->offset_hdr, v);
  if (Xmp_ReadHdrgmFloat(xmp, "HDRCapacityMin", &v)) out->hdr_capacity_min = v;
  if (Xmp_ReadHdrgmFloat(xmp, "HDRCapacityMax", &v)) {
    out->hdr_capacity_max = v;
    out->has_capacity_max = 1;
  }
  Xmp_ReadHdrgmBool(xmp, "BaseRenditionIsHDR", &out->base_rendition_is_hdr);
  return out->has_gain_map_max && out->has_capacity_max && out->hdr_capacity_max > out->hdr_capacity_min;
}

////////////////////////////////
// Applying the gain map

static f32 UltraHdr_Clamp(f32 v, f32 lo, f32 hi) { return v < lo ? lo : v > hi ? hi : v; }

void GainMap_SampleBilinear(const RasterImage *gain_map, f32 x, f32 y, f32 *out_rgb) {
  out_rgb[0] = out_rgb[1] = out_rgb[2] = 0;
  if (!gain_map || !gain_map->pixels || (i32)gain_map->width < 1 || (i32)gain_map->height < 1) return;
  u32 w = gain_map->width, h = gain_map->height;
  x = UltraHdr_Clamp(x, 0, (f32)(w - 1));
  y = UltraHdr_Clamp(y, 0, (f32)(h - 1));
  u32 x0 = (u32)x, y0 = (u32)y;
  f32 fx = x - (f32)x0, fy = y - (f32)y0;
  u32 x1 = Min(x0 + 1, w - 1), y1 = Min(y0 + 1, h - 1);
  const u8 *p = gain_map->pixels;
  for (u32 c = 0; c < 3; c++) {
    f32 a = p[((u64)y0 * w + x0) * 4 + c] / 255.0f, b = p[((u64)y0 * w + x1) * 4 + c] / 255.0f;
    f32 d = p[((u64)y1 * w + x0) * 4 + c] / 255.0f, e = p[((u64)y1 * w + x1) * 4 + c] / 255.0f;
    f32 top = a + (b - a) * fx, bottom = d + (e - d) * fx;
    out_rgb[c] = top + (bottom - top) * fy;
  }
}

i32 JPEG_ApplyGainMap(Arena *arena, const RasterImage *primary, const RasterImage *gain_map,
                      const GainMapParams *params, RasterImage *out) {
  if (!primary || !primary->pixels || !gain_map || !gain_map->pixels || !params) return 0;
  if ((i32)primary->width < 1 || (i32)primary->height < 1) return 0;
  u64 width = primary->width, height = primary->height;
  if (!Raster_DimensionsOk(width, height, 4) || primary->size < width * height * 4) return 0;
  if (gain_map->size < (u64)gain_map->width * gain_map->height * 4) return 0;
  u64 size;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return 0;

  f32 boost = fmaxf(1.0f, exp2f(params->hdr_capacity_max));
  f32 weight = 0;
  if (params->hdr_capacity_max > params->hdr_capacity_min) {
    weight = UltraHdr_Clamp((log2f(boost) - params->hdr_capacity_min) /
                                (params->hdr_capacity_max - params->hdr_capacity_min),
                            0, 1);
  }
  if (params->base_rendition_is_hdr) weight = 1 - weight;
  f32 inverse_gamma[3];
  for (u32 c = 0; c < 3; c++) inverse_gamma[c] = 1.0f / (params->gamma[c] > 0 ? params->gamma[c] : 1.0f);
  f32 scale_x = (f32)gain_map->width / (f32)width, scale_y = (f32)gain_map->height / (f32)height;
  for (u64 y = 0; y < height; y++) {
    f32 gy = ((f32)y + 0.5f) * scale_y - 0.5f;
    for (u64 x = 0; x < width; x++) {
      const u8 *in = primary->pixels + (y * width + x) * 4;
      u8 *o = pixels + (y * width + x) * 4;
      f32 gain[3];
      GainMap_SampleBilinear(gain_map, ((f32)x + 0.5f) * scale_x - 0.5f, gy, gain);
      for (u32 c = 0; c < 3; c++) {
        f32 linear = powf(UltraHdr_Clamp(in[c] / 255.0f, 0, 1), 2.2f);
        f32 g = powf(UltraHdr_Clamp(gain[c], 0, 1), inverse_gamma[c]);
        f32 log_boost = (1 - g) * params->gain_map_min[c] + g * params->gain_map_max[c];
        f32 hdr = exp2f(log_boost * weight) * (linear + params->offset_sdr[c]);
        f32 value = (hdr - params->offset_hdr[c]) / boost;
        // A large GainMapMax overflows the gain to infinity, and a black pixel's 0 x infinity is
        // NaN, which no comparison catches: the test is written so NaN lands with the values below
        // the range instead of reaching the conversion to a byte.
        o[c] = !(value > 0) ? 0 : (u8)(UltraHdr_Clamp(powf(value, 1 / 2.2f) * 255.0f, 0, 255) + 0.5f);
      }
      o[3] = in[3];
    }
  }
  MemoryZeroStruct(out);
  Raster_SetStillImage(out, pixels, size, (u32)width, (u32)height, primary->channels, RasterFormat_UltraHdr);
  out->dpi_x = primary->dpi_x;
  out->dpi_y = primary->dpi_y;
  return 1;
}

////////////////////////////////
// Decoding

void UltraHdr_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!UltraHdr_Probe(bytes)) return;
  b32 lane0 = LaneIdx() == 0;
  JpegMpfResult mpf;
  JPEG_ParseMPF(&mpf, bytes);
  Str8 primary_bytes = mpf.found && mpf.primary_length ? Str8Prefix(bytes, mpf.primary_length) : bytes;
  RasterImage primary;
  JPEG_DecodeParallel(&primary, arena, primary_bytes);
  if (lane0 && primary.pixels) {
    primary.flags |= RasterImageFlag_UltraHdr;
    primary.format = RasterFormat_UltraHdr;
  }
  // Lane 0 decides whether the gain map is decoded; every lane takes part in that decode.
  b32 with_gain_map = (b32)LaneBroadcastU64(lane0 && mpf.found && primary.pixels);
  if (!with_gain_map) {
    if (lane0) *out = primary;
    return;
  }
  Str8 gain_bytes = Str8Make(bytes.str + mpf.gain_map_offset, mpf.gain_map_length);
  RasterImage gain_map;
  JPEG_DecodeParallel(&gain_map, arena, gain_bytes);
  if (!lane0) return;
  *out = primary;
  if (!Raster_ImageIsValid(&gain_map)) return;
  Str8 xmp = JPEG_ReadXmpPacket(arena, gain_bytes);
  if (xmp.size == 0) xmp = JPEG_ReadXmpPacket(arena, primary_bytes);
  GainMapParams params;
  if (!JPEG_ParseGainMapXmp(xmp, &params)) return;
  RasterImage rendition = {};
  if (JPEG_ApplyGainMap(arena, &primary, &gain_map, &params, &rendition)) *out = rendition;
}
