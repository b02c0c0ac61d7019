// The decoded-image record every decoder fills, the format identifiers with their names, media
// types and endings, the process-wide pixel limits with the allocator and check that enforce
// them, the vector size fit and the deep copies of an image and its metadata.
#pragma once

#include "tw_base/base_core.h"
#include "tw_base/arena.h"
#include "tw_base/str8.h"

////////////////////////////////
// Format identifiers: 0 is "not recognised", 1 to 49 name one format each.

typedef u32 RasterFormat;
enum : u32 {
  RasterFormat_Unknown = 0,
  RasterFormat_Png = 1,
  RasterFormat_Jpeg = 2,
  RasterFormat_Bmp = 3,
  RasterFormat_Tga = 4,
  RasterFormat_Psd = 5,
  RasterFormat_Gif = 6,
  RasterFormat_Hdr = 7,
  RasterFormat_Pic = 8,
  RasterFormat_Pnm = 9,
  RasterFormat_WebP = 10,
  RasterFormat_Ora = 11,
  RasterFormat_Kra = 12,
  RasterFormat_Tiff = 13,
  RasterFormat_Raw = 14,
  RasterFormat_Apng = 15,
  RasterFormat_Avif = 16,
  RasterFormat_Heic = 17,
  RasterFormat_UltraHdr = 18,
  RasterFormat_Aseprite = 19,
  RasterFormat_Farbfeld = 20,
  RasterFormat_Qoi = 21,
  RasterFormat_Xbm = 22,
  RasterFormat_Xpm = 23,
  RasterFormat_Exr = 24,
  RasterFormat_Ico = 25,
  RasterFormat_Jxl = 26,
  RasterFormat_Jp2 = 27,
  RasterFormat_Pcx = 28,
  RasterFormat_Dds = 29,
  RasterFormat_Sgi = 30,
  RasterFormat_Svg = 31,
  RasterFormat_Hpgl = 32,
  RasterFormat_Cgm = 33,
  RasterFormat_TinyVg = 34,
  RasterFormat_Xcf = 35,
  RasterFormat_Psp = 36,
  RasterFormat_Pict = 37,
  RasterFormat_Eps = 38,
  RasterFormat_Mpo = 39,
  RasterFormat_Jps = 40,
  RasterFormat_Pns = 41,
  RasterFormat_Vicar = 42,
  RasterFormat_Emf = 43,
  RasterFormat_Wmf = 44,
  RasterFormat_Ilbm = 45,
  RasterFormat_SunRaster = 46,
  RasterFormat_Mng = 47,
  RasterFormat_Fits = 48,
  RasterFormat_Odg = 49,
  RasterFormat_COUNT = 50,  // one past the last identifier
};

// Display name of an identifier, "Unknown" for any value outside 1 to 49.
Str8 Raster_FormatDisplayName(RasterFormat format);
// Media type of an identifier; empty where the format has none of its own (12, 14, 22, 23, 26,
// 43, 44) and outside 1 to 49.
Str8 Raster_FormatMediaType(RasterFormat format);
// The file-name endings (with their dot) that the extension table maps to the identifier; an
// empty list for the identifiers known by content only.
struct RasterFormatEndings {
  const char *const *endings;
  u32 count;
};
RasterFormatEndings Raster_FormatEndings(RasterFormat format);

// Every file-name ending the product knows, in the order the desktop associations list them, a
// format's endings side by side. The endings of identifiers 11, 12 and 19 to 49 name their format
// (Raster_FormatEndings, Raster_FormatFromExtension); the others' only say which format a file of
// that name usually holds, its content decides.
enum : u32 {
  RasterEndingFlag_Steps = 1,       // stepping through a folder shows files with this ending
  RasterEndingFlag_Registers = 2,  // the desktop associations register it
};
struct RasterEnding {
  const char *text;        // with its dot
  RasterFormat format;     // 0: no one format (a container of many kinds, an archive, a document)
  const char *media_type;  // the shared MIME database's name where it differs; null: the format's own
  u32 flags;
};
struct RasterEndingTable {
  const RasterEnding *rows;
  u32 count;
};
RasterEndingTable Raster_EndingTable(void);

////////////////////////////////
// Records hung on a decoded image

// The EXIF fields of an image; strings are zero-terminated copies (the terminator not counted),
// size 0 when absent.
struct ImageMetadata {
  u32 valid;
  Str8 make;
  Str8 model;
  Str8 date_time;
  Str8 date_time_original;
  u32 orientation;
  u32 iso_present;
  u32 iso;
  u32 exposure_present;
  f32 exposure_time;
  u32 f_number_present;
  f32 f_number;
  u32 focal_length_present;
  f32 focal_length;
  u32 gps_present;
  f64 latitude;
  f64 longitude;
};

// format_extra of a WebP image (format 10): the ICC profile, EXIF block and XMP packet of the
// file, each (null, 0) when missing.
struct WebPMetadata {
  Str8 icc;
  Str8 exif;
  Str8 xmp;
};

// format_extra of an Aseprite sprite (format 19): its animation tags.
struct AsepriteTag {
  Str8 name;
  u32 from_frame;
  u32 to_frame;
  u8 direction;  // 0 forward, 1 reverse, 2 ping-pong, 3 ping-pong reverse
  u16 repeat_count;
};
struct AsepriteTagList {
  AsepriteTag *tags;
  u32 count;
};

////////////////////////////////
// The decoded image

enum : u32 {
  RasterImageFlag_UltraHdr = 1u << 0,
};

// Straight RGBA8 pixels, rows top to bottom of exactly width * 4 bytes, frame_count whole frames
// one after another. Everything it points to lives in the arena the decoder was given. A failed
// decode leaves every field 0; success is pixels set and width and height at least 1.
struct RasterImage {
  u8 *pixels;
  u64 size;  // byte size of all frames
  u32 width;
  u32 height;
  u8 channels;  // channel count of the source, descriptive only
  u32 format;   // RasterFormat
  f32 dpi_x;    // 0 when the source gives none
  f32 dpi_y;
  u32 frame_count;
  u32 *frame_durations;  // frame_count durations in centiseconds; null for a still image
  void *format_extra;    // WebPMetadata for 10, AsepriteTagList for 19, else null
  ImageMetadata *metadata;
  u32 flags;  // RasterImageFlag_*
};

// The channel count every decoder records: the colour channels the source stores (1 for grey, 3
// for colour; an indexed image counts its palette's colours), and one more when the source
// stores transparency (an alpha channel, a mask, transparent palette entries or a transparent
// colour).
inline u8 Raster_SourceChannels(b32 colour, b32 alpha) { return (u8)((colour ? 3 : 1) + (alpha ? 1 : 0)); }

// Fills the fields every decoder of a one-frame image sets; the others stay as they are.
inline void Raster_SetStillImage(RasterImage *image, u8 *pixels, u64 size, u32 width, u32 height, u8 channels,
                                 u32 format) {
  image->pixels = pixels;
  image->size = size;
  image->width = width;
  image->height = height;
  image->channels = channels;
  image->format = format;
  image->frame_count = 1;
}

// Callers test a decode this way; width and height count only as signed values of at least 1.
inline b32 Raster_ImageIsValid(const RasterImage *image) {
  return image->pixels != 0 && (i32)image->width >= 1 && (i32)image->height >= 1;
}

////////////////////////////////
// Pixel limits

// Set once at start-up and never changed while the system runs; a limit of 0 switches its
// check off.
struct RasterPixelLimits {
  u64 max_side;
  u64 max_pixels;
  u64 max_bytes;
};
extern RasterPixelLimits Raster_PixelLimits;  // 16384, 2^28, 2 GiB

// 1 when width x height x bytes_per_pixel passes every limit (all nonzero, no product
// overflows); allocates nothing.
b32 Raster_DimensionsOk(u64 width, u64 height, u64 bytes_per_pixel);
// 1 when a decode's whole working set of `bytes` (every buffer it holds at once) passes the byte
// limit; pair it with Raster_AddBytes, which sums count x size and returns 0 on overflow.
b32 Raster_WorkingSetOk(u64 bytes);
b32 Raster_AddBytes(u64 *total, u64 count, u64 size);
// A zeroed, 8-byte-aligned block of width x height x bytes_per_pixel bytes on the arena, or
// null when a check of Raster_DimensionsOk fails; stores the byte count through out_size.
u8 *Raster_AllocPixels(Arena *arena, u64 width, u64 height, u64 bytes_per_pixel, u64 *out_size);
// 1 when a picture of width x height (both nonzero) passes the side or pixel limit, as every
// decoder's check of four bytes a pixel refuses it.
b32 Raster_SizePastLimits(u64 width, u64 height);
// "the image is too large (W × H pixels; NAME images may have at most P pixels and S a side)",
// the limits as they are set, on the arena.
Str8 Raster_TooLargeReason(Arena *arena, Str8 format_name, u64 width, u64 height);
// The same for a decoder's own limits, the subject named whole ("HEIC pictures"); a limit of 0 is
// left unsaid.
Str8 Raster_TooLargeReasonWithin(Arena *arena, Str8 subject, u64 width, u64 height, u64 max_pixels, u64 max_side);

////////////////////////////////
// Cancel word and work budget

// 1 when the cache's cancel word (null: never) is set; the evictor may set it at any moment, so
// it is read with a compare-exchange of 0 with 0.
b32 Raster_CancelRequested(u32 *cancel_word);

// What a decode may still spend, in pixels touched, for loops whose work can grow past the
// input's size (records repainting the canvas, layers and frames composited, slices decoded).
// Each loop spends what it is about to touch and stops when Raster_WorkSpend returns 0: the
// cancel word was set (cancelled) or the budget, proportional to the output, ran out (exhausted).
struct RasterWorkBudget {
  u64 left;
  u32 *cancel_word;
  b32 cancelled;
  b32 exhausted;
};
// A budget of `per_output_pixel` touches of each of the output's pixels plus `floor` touches.
RasterWorkBudget Raster_WorkBudget(u64 output_pixels, u64 per_output_pixel, u64 floor, u32 *cancel_word);
b32 Raster_WorkSpend(RasterWorkBudget *budget, u64 pixels);

////////////////////////////////
// Vector size fit

struct RasterVectorOptions {
  i32 longest_side;  // below 1 means 2048
};
struct RasterSize {
  u32 width;
  u32 height;
};
// The size at which a vector image of (width, height) is rasterised: unchanged when its longer
// side fits the longest-side option, else scaled down with rounding, no side below 1; (0, 0)
// for a side below 1.
RasterSize Raster_FitVectorSize(i32 width, i32 height, const RasterVectorOptions *options);

////////////////////////////////
// Deep copies

// out = source with every pointer moved onto the arena (format_extra of formats other than 10
// and 19 keeps the source's pointer).
void Raster_CopyImage(RasterImage *out, Arena *arena, const RasterImage *source);
// Null when the arena or the source is null or a push fails.
ImageMetadata *ImageMetadata_Copy(Arena *arena, const ImageMetadata *source);
