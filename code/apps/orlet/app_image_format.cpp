// MIME types of image formats, with the name-ending fallback for formats that have none.
#include "apps/orlet/app_image_format.h"

#include "tw_protocols/raster/raster_image.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace {

// Turns a file name into a raster format number, and a format number into a MIME type. The name
// lookup asks the raster core first and falls back to the table below; the MIME lookup starts from
// the given number and turns to the name only when that number has no media type.
struct ImageFormatEnding {
  const char *ending;
  u32 format;
};

// The registered endings of the formats the raster core recognises by content alone.
const ImageFormatEnding image_format_content_endings[] = {
    {".png", RasterFormat_Png},  {".apng", RasterFormat_Apng}, {".jpg", RasterFormat_Jpeg},
    {".jpeg", RasterFormat_Jpeg}, {".jpe", RasterFormat_Jpeg},  {".jfif", RasterFormat_Jpeg},
    {".bmp", RasterFormat_Bmp},  {".dib", RasterFormat_Bmp},   {".tga", RasterFormat_Tga},
    {".targa", RasterFormat_Tga}, {".psd", RasterFormat_Psd},   {".gif", RasterFormat_Gif},
    {".hdr", RasterFormat_Hdr},  {".pic", RasterFormat_Pic},   {".pbm", RasterFormat_Pnm},
    {".pgm", RasterFormat_Pnm},  {".ppm", RasterFormat_Pnm},   {".pnm", RasterFormat_Pnm},
    {".pam", RasterFormat_Pnm},  {".webp", RasterFormat_WebP}, {".tif", RasterFormat_Tiff},
    {".tiff", RasterFormat_Tiff}, {".avif", RasterFormat_Avif}, {".heic", RasterFormat_Heic},
    {".heif", RasterFormat_Heic},
};

// The size check comes first because the subtraction below is unsigned and would wrap for a short
// name. "a.JPG" with ".jpg" compares from offset 1 and matches.
b32 ImageFormat_HasEnding(Str8 name, Str8 ending) {
  if (name.size < ending.size) return 0;
  return Str8Match(Str8Skip(name, name.size - ending.size), ending, StringMatchFlag_CaseInsensitive);
}

}  // namespace

u32 ImageFormat_FromExtension(Str8 name) {
  if (name.size == 0) return 0;
  u32 format = Raster_FormatFromExtension(name);
  if (format != 0) return format;
  // Each ending carries its dot, so "x.apng" cannot match ".png" and the table's order decides
  // nothing.
  for (u64 i = 0; i < ArrayCount(image_format_content_endings); i += 1) {
    if (ImageFormat_HasEnding(name, Str8C(image_format_content_endings[i].ending))) {
      return image_format_content_endings[i].format;
    }
  }
  return 0;
}

Str8 ImageFormat_MimeType(Arena *arena, u32 id, Str8 name) {
  Str8 type = Raster_FormatMediaType(id);
  if (type.size == 0) {
    u32 named = ImageFormat_FromExtension(name);
    // When the name leads back to the same number, the lookup would only repeat the empty answer.
    if (named != id) type = Raster_FormatMediaType(named);
  }
  if (type.size == 0) type = Str8Lit(APP_MIME_UNKNOWN);
  return PushStr8Copy(arena, type);
}
