// The conversion of OpenJPEG's decoded components (i32 samples of 1 to 31 bits, signed or not)
// to RGBA8, with the checks that every sample it reads exists.
#include <math.h>

#include "tw_protocols/raster/jpeg2000.h"

namespace {

// How one component's samples become 8 bits.
struct Jp2Channel {
  const OPJ_INT32 *samples;
  u32 precision;
  i64 lo;  // the precision's range: lo .. hi
  i64 hi;
  u32 shift;      // precision 8 or more: the right shift to 8 bits
  u8 scale[128];  // below 8 bits: v * 255 / (2^p - 1), rounded
};

void Jp2ChannelSetup(Jp2Channel *channel, const opj_image_comp_t *component) {
  u32 precision = component->prec;
  i64 range = (i64)1 << precision;
  channel->samples = component->data;
  channel->precision = precision;
  channel->lo = component->sgnd ? -(range / 2) : 0;
  channel->hi = channel->lo + range - 1;
  channel->shift = precision >= 8 ? precision - 8 : 0;
  if (precision < 8) {
    // 255 / (2^p - 1) with an odd divisor never lands on a half, so this rounding is exact.
    i64 top = range - 1;
    for (i64 v = 0; v < range; v++) channel->scale[v] = (u8)((v * 255 + top / 2) / top);
  }
}

// The sample clamped to its range and moved to start at 0.
inline u64 Jp2Unsigned(const Jp2Channel *channel, i64 sample) {
  if (sample < channel->lo) sample = channel->lo;
  if (sample > channel->hi) sample = channel->hi;
  return (u64)(sample - channel->lo);
}

inline u8 Jp2To8(const Jp2Channel *channel, u64 value) {
  return channel->precision >= 8 ? (u8)(value >> channel->shift) : channel->scale[value];
}

void Jp2WriteChannel(const Jp2Channel *channel, u8 *pixels, u64 pixel_count, u32 offset) {
  const OPJ_INT32 *samples = channel->samples;
  u8 *dst = pixels + offset;
  for (u64 i = 0; i < pixel_count; i++) dst[i * 4] = Jp2To8(channel, Jp2Unsigned(channel, samples[i]));
}

inline u64 Jp2RoundClamp(f64 value, u64 top) {
  if (value <= 0) return 0;
  f64 rounded = floor(value + 0.5);
  return rounded >= (f64)top ? top : (u64)rounded;
}

// sYCC and e-sYCC (both full range, chroma centred on half the range) to RGB by the inverse of
// the BT.601 matrix they share; the three components have one precision.
void Jp2WriteRgbFromYcc(const Jp2Channel *channels, u8 *pixels, u64 pixel_count) {
  u64 top = ((u64)1 << channels[0].precision) - 1;
  f64 half = (f64)((u64)1 << (channels[0].precision - 1));
  for (u64 i = 0; i < pixel_count; i++) {
    f64 y = (f64)Jp2Unsigned(&channels[0], channels[0].samples[i]);
    f64 cb = (f64)Jp2Unsigned(&channels[1], channels[1].samples[i]) - half;
    f64 cr = (f64)Jp2Unsigned(&channels[2], channels[2].samples[i]) - half;
    u8 *px = pixels + i * 4;
    px[0] = Jp2To8(&channels[0], Jp2RoundClamp(y + 1.402 * cr, top));
    px[1] = Jp2To8(&channels[0], Jp2RoundClamp(y - 0.344136 * cb - 0.714136 * cr, top));
    px[2] = Jp2To8(&channels[0], Jp2RoundClamp(y + 1.772 * cb, top));
  }
}

}  // namespace

b32 JP2_ComponentsCoverGrid(const opj_image_t *image) {
  if (!image || image->numcomps == 0 || !image->comps) return 0;
  u32 used = Min(image->numcomps, 4u);
  for (u32 c = 0; c < used; c++) {
    const opj_image_comp_t *component = &image->comps[c];
    if (component->dx != 1 || component->dy != 1 || component->x0 != image->x0 || component->y0 != image->y0) {
      return 0;
    }
    if (component->prec < 1 || component->prec > 31) return 0;
  }
  return 1;
}

b32 JP2_ImageToRgba(Arena *arena, const opj_image_t *image, RasterImage *out) {
  if (!arena || !image || !out || image->x1 <= image->x0 || image->y1 <= image->y0) return 0;
  u32 width = image->x1 - image->x0;
  u32 height = image->y1 - image->y0;
  if (!Raster_DimensionsOk(width, height, 4) || !JP2_ComponentsCoverGrid(image)) return 0;
  u32 used = Min(image->numcomps, 4u);
  Jp2Channel channels[4];
  for (u32 c = 0; c < used; c++) {
    const opj_image_comp_t *component = &image->comps[c];
    if (component->w != width || component->h != height || !component->data) return 0;
    Jp2ChannelSetup(&channels[c], component);
  }

  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return 0;
  u64 pixel_count = (u64)width * height;
  b32 ycc = (image->color_space == OPJ_CLRSPC_SYCC || image->color_space == OPJ_CLRSPC_EYCC) && used >= 3 &&
            channels[1].precision == channels[0].precision && channels[2].precision == channels[0].precision;
  if (used <= 2) {
    Jp2WriteChannel(&channels[0], pixels, pixel_count, 0);
    for (u64 i = 0; i < pixel_count; i++) pixels[i * 4 + 1] = pixels[i * 4 + 2] = pixels[i * 4];
  } else if (ycc) {
    Jp2WriteRgbFromYcc(channels, pixels, pixel_count);
  } else {
    for (u32 c = 0; c < 3; c++) Jp2WriteChannel(&channels[c], pixels, pixel_count, c);
  }
  if (used == 2 || used == 4) {
    Jp2WriteChannel(&channels[used - 1], pixels, pixel_count, 3);
  } else {
    for (u64 i = 0; i < pixel_count; i++) pixels[i * 4 + 3] = 255;
  }
  Raster_SetStillImage(out, pixels, size, width, height, (u8)used, RasterFormat_Jp2);
  return 1;
}
