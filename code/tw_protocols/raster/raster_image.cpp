// Format names and media types, the pixel limits with the allocator and check that enforce them,
// the vector size fit and the deep copies of a decoded image.
#include "tw_protocols/raster/raster_image.h"

#include "tw_protocols/raster/raster_formats.h"

RasterPixelLimits Raster_PixelLimits = {16384, 268435456ull, 2147483648ull};

////////////////////////////////
// Names, media types and endings

namespace {

struct RasterFormatInfo {
  const char *display_name;
  const char *media_type;  // null: the format has none of its own
  const char *const *endings;
  u32 ending_count;
};

#define ENDINGS(name, ...) const char *const name[] = {__VA_ARGS__};
ENDINGS(endings_ora, ".ora")
ENDINGS(endings_kra, ".kra", ".krz")
ENDINGS(endings_aseprite, ".ase", ".aseprite")
ENDINGS(endings_farbfeld, ".ff", ".farbfeld")
ENDINGS(endings_qoi, ".qoi")
ENDINGS(endings_xbm, ".xbm")
ENDINGS(endings_xpm, ".xpm")
ENDINGS(endings_exr, ".exr")
ENDINGS(endings_ico, ".ico", ".cur")
ENDINGS(endings_jxl, ".jxl")
ENDINGS(endings_jp2, ".jp2", ".j2c", ".j2k", ".jpx")
ENDINGS(endings_pcx, ".pcx")
ENDINGS(endings_dds, ".dds")
ENDINGS(endings_sgi, ".sgi", ".rgb", ".rgba", ".bw")
ENDINGS(endings_svg, ".svg")
ENDINGS(endings_hpgl, ".plt", ".hpgl", ".hpg")
ENDINGS(endings_cgm, ".cgm")
ENDINGS(endings_tvg, ".tvg")
ENDINGS(endings_xcf, ".xcf")
ENDINGS(endings_psp, ".psp", ".pspimage")
ENDINGS(endings_pict, ".pict", ".pct")
ENDINGS(endings_eps, ".eps", ".epsf")
ENDINGS(endings_mpo, ".mpo")
ENDINGS(endings_jps, ".jps")
ENDINGS(endings_pns, ".pns")
ENDINGS(endings_vicar, ".vic", ".vicar")
ENDINGS(endings_emf, ".emf")
ENDINGS(endings_wmf, ".wmf")
ENDINGS(endings_ilbm, ".ilbm", ".lbm")
ENDINGS(endings_sun, ".ras", ".sun")
ENDINGS(endings_mng, ".mng")
ENDINGS(endings_fits, ".fits", ".fit", ".fts")
ENDINGS(endings_odg, ".odg")
#undef ENDINGS

#define NO_ENDINGS 0, 0
#define WITH(e) e, (u32)ArrayCount(e)
const RasterFormatInfo format_infos[RasterFormat_COUNT] = {
    {"Unknown", 0, NO_ENDINGS},
    {"PNG", "image/png", NO_ENDINGS},
    {"JPEG", "image/jpeg", NO_ENDINGS},
    {"BMP", "image/bmp", NO_ENDINGS},
    {"TGA", "image/x-tga", NO_ENDINGS},
    {"PSD", "image/vnd.adobe.photoshop", NO_ENDINGS},
    {"GIF", "image/gif", NO_ENDINGS},
    {"HDR", "image/vnd.radiance", NO_ENDINGS},
    {"PIC", "image/x-pict", NO_ENDINGS},
    {"PNM", "image/x-portable-anymap", NO_ENDINGS},
    {"WebP", "image/webp", NO_ENDINGS},
    {"ORA", "image/openraster", WITH(endings_ora)},
    {"KRA", 0, WITH(endings_kra)},
    {"TIFF", "image/tiff", NO_ENDINGS},
    {"RAW", 0, NO_ENDINGS},
    {"APNG", "image/png", NO_ENDINGS},
    {"AVIF", "image/avif", NO_ENDINGS},
    {"HEIC", "image/heic", NO_ENDINGS},
    {"UltraHDR", "image/jpeg", NO_ENDINGS},
    {"Aseprite", "application/x-aseprite", WITH(endings_aseprite)},
    {"Farbfeld", "image/x-farbfeld", WITH(endings_farbfeld)},
    {"QOI", "image/qoi", WITH(endings_qoi)},
    {"XBM", 0, WITH(endings_xbm)},
    {"XPM", 0, WITH(endings_xpm)},
    {"EXR", "image/x-exr", WITH(endings_exr)},
    {"ICO", "image/x-icon", WITH(endings_ico)},
    {"JXL", 0, WITH(endings_jxl)},
    {"JPX", "image/jp2", WITH(endings_jp2)},
    {"PCX", "image/x-pcx", WITH(endings_pcx)},
    {"DDS", "image/vnd-ms.dds", WITH(endings_dds)},
    {"SGI", "image/x-sgi-rgb", WITH(endings_sgi)},
    {"SVG", "image/svg+xml", WITH(endings_svg)},
    {"HP-GL", "application/vnd.hp-hpgl", WITH(endings_hpgl)},
    {"CGM", "image/cgm", WITH(endings_cgm)},
    {"TinyVG", "image/x-tinyvg", WITH(endings_tvg)},
    {"XCF", "image/x-xcf", WITH(endings_xcf)},
    {"PSP", "image/x-psp", WITH(endings_psp)},
    {"PICT", "image/x-pict", WITH(endings_pict)},
    {"EPS", "application/postscript", WITH(endings_eps)},
    {"MPO", "image/mpo", WITH(endings_mpo)},
    {"JPS", "image/x-jps", WITH(endings_jps)},
    {"PNS", "image/x-pns", WITH(endings_pns)},
    {"VICAR", "application/x-vicar", WITH(endings_vicar)},
    {"EMF", 0, WITH(endings_emf)},
    {"WMF", 0, WITH(endings_wmf)},
    {"ILBM", "image/x-ilbm", WITH(endings_ilbm)},
    {"SunRAS", "image/x-sun-raster", WITH(endings_sun)},
    {"MNG", "video/x-mng", WITH(endings_mng)},
    {"FITS", "image/fits", WITH(endings_fits)},
    {"ODG", "application/vnd.oasis.opendocument.graphics", WITH(endings_odg)},
};
#undef NO_ENDINGS
#undef WITH

const RasterFormatInfo *FormatInfo(RasterFormat format) {
  return &format_infos[format < RasterFormat_COUNT ? format : RasterFormat_Unknown];
}

}  // namespace

Str8 Raster_FormatDisplayName(RasterFormat format) { return Str8C(FormatInfo(format)->display_name); }
Str8 Raster_FormatMediaType(RasterFormat format) { return Str8C(FormatInfo(format)->media_type); }
RasterFormatEndings Raster_FormatEndings(RasterFormat format) {
  const RasterFormatInfo *info = FormatInfo(format);
  return RasterFormatEndings{info->endings, info->ending_count};
}

////////////////////////////////
// Pixel limits

namespace {

b32 PixelBytesWithinLimits(u64 width, u64 height, u64 bytes_per_pixel, u64 *out_bytes) {
  const RasterPixelLimits limits = Raster_PixelLimits;
  if (width == 0 || height == 0 || bytes_per_pixel == 0) return 0;
  if (limits.max_side && (width > limits.max_side || height > limits.max_side)) return 0;
  u64 pixels = 0;
  if (MulU64Overflow(width, height, &pixels)) return 0;
  if (limits.max_pixels && pixels > limits.max_pixels) return 0;
  u64 bytes = 0;
  if (MulU64Overflow(pixels, bytes_per_pixel, &bytes)) return 0;
  if (bytes == 0 || (limits.max_bytes && bytes > limits.max_bytes)) return 0;
  *out_bytes = bytes;
  return 1;
}

}  // namespace

b32 Raster_DimensionsOk(u64 width, u64 height, u64 bytes_per_pixel) {
  u64 bytes = 0;
  return PixelBytesWithinLimits(width, height, bytes_per_pixel, &bytes);
}

b32 Raster_WorkingSetOk(u64 bytes) {
  return !Raster_PixelLimits.max_bytes || bytes <= Raster_PixelLimits.max_bytes;
}

b32 Raster_AddBytes(u64 *total, u64 count, u64 size) {
  u64 product = 0;
  if (MulU64Overflow(count, size, &product)) return 0;
  return !AddU64Overflow(*total, product, total);
}

u8 *Raster_AllocPixels(Arena *arena, u64 width, u64 height, u64 bytes_per_pixel, u64 *out_size) {
  u64 bytes = 0;
  if (!arena || !PixelBytesWithinLimits(width, height, bytes_per_pixel, &bytes)) return 0;
  u8 *pixels = (u8 *)ArenaPush(arena, bytes, 8, 1);
  if (out_size) *out_size = bytes;
  return pixels;
}

////////////////////////////////
// Vector size fit

RasterSize Raster_FitVectorSize(i32 width, i32 height, const RasterVectorOptions *options) {
  if (width < 1 || height < 1) return RasterSize{0, 0};
  u64 longest = (options && options->longest_side >= 1) ? (u64)options->longest_side : 2048;
  u64 w = (u64)width, h = (u64)height;
  u64 m = Max(w, h);
  if (m <= longest) return RasterSize{(u32)w, (u32)h};
  u64 fit_w = (w * longest + m / 2) / m;
  u64 fit_h = (h * longest + m / 2) / m;
  return RasterSize{(u32)Max(fit_w, 1ull), (u32)Max(fit_h, 1ull)};
}

////////////////////////////////
// Deep copies

namespace {

Str8 CopyTerminated(Arena *arena, Str8 s) {
  if (s.size == 0) return s;
  u8 *copy = (u8 *)ArenaPush(arena, s.size + 1, 1, 0);
  MemoryCopy(copy, s.str, s.size);
  copy[s.size] = 0;
  return Str8Make(copy, s.size);
}

Str8 CopyBlob(Arena *arena, Str8 s) {
  if (!s.str || s.size == 0) return Str8Zero();
  u8 *copy = (u8 *)ArenaPush(arena, s.size, 8, 0);
  MemoryCopy(copy, s.str, s.size);
  return Str8Make(copy, s.size);
}

}  // namespace

ImageMetadata *ImageMetadata_Copy(Arena *arena, const ImageMetadata *source) {
  if (!arena || !source) return 0;
  ImageMetadata *copy = PushStruct(arena, ImageMetadata);
  *copy = *source;
  copy->make = CopyTerminated(arena, source->make);
  copy->model = CopyTerminated(arena, source->model);
  copy->date_time = CopyTerminated(arena, source->date_time);
  copy->date_time_original = CopyTerminated(arena, source->date_time_original);
  return copy;
}

void Raster_CopyImage(RasterImage *out, Arena *arena, const RasterImage *source) {
  *out = *source;
  if (!arena) {
    // Nothing can be moved; leave no pointer shared with the source.
    out->pixels = 0;
    out->frame_durations = 0;
    out->format_extra = 0;
    out->metadata = 0;
    return;
  }
  if (source->pixels && source->size) {
    out->pixels = (u8 *)ArenaPush(arena, source->size, 8, 1);
    MemoryCopy(out->pixels, source->pixels, source->size);
  }
  if (source->frame_durations && source->frame_count) {
    out->frame_durations = PushArrayNoZero(arena, u32, source->frame_count);
    MemoryCopy(out->frame_durations, source->frame_durations, (u64)source->frame_count * sizeof(u32));
  }
  if (source->format_extra) {
    if (source->format == RasterFormat_Aseprite) {
      out->format_extra = Aseprite_TagListCopy(arena, (const AsepriteTagList *)source->format_extra);
    } else if (source->format == RasterFormat_WebP) {
      const WebPMetadata *from = (const WebPMetadata *)source->format_extra;
      WebPMetadata *to = PushStruct(arena, WebPMetadata);
      to->icc = CopyBlob(arena, from->icc);
      to->exif = CopyBlob(arena, from->exif);
      to->xmp = CopyBlob(arena, from->xmp);
      out->format_extra = to;
    }
  }
  if (source->metadata) out->metadata = ImageMetadata_Copy(arena, source->metadata);
}

b32 Raster_CancelRequested(u32 *cancel_word) {
  if (!cancel_word) return 0;
  u32 expected = 0;
  return !__atomic_compare_exchange_n(cancel_word, &expected, 0, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

RasterWorkBudget Raster_WorkBudget(u64 output_pixels, u64 per_output_pixel, u64 floor, u32 *cancel_word) {
  RasterWorkBudget budget = {};
  u64 scaled = 0;
  if (MulU64Overflow(output_pixels, per_output_pixel, &scaled) || AddU64Overflow(scaled, floor, &budget.left)) {
    budget.left = U64Max;
  }
  budget.cancel_word = cancel_word;
  return budget;
}

b32 Raster_WorkSpend(RasterWorkBudget *budget, u64 pixels) {
  if (budget->cancelled || budget->exhausted) return 0;
  if (Raster_CancelRequested(budget->cancel_word)) {
    budget->cancelled = 1;
    return 0;
  }
  if (pixels > budget->left) {
    budget->exhausted = 1;
    return 0;
  }
  budget->left -= pixels;
  return 1;
}
