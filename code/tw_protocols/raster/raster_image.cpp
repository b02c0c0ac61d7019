// Format names and media types, the pixel limits with the allocator and check that enforce them,
// the vector size fit and the deep copies of a decoded image.
#include "tw_protocols/raster/raster_image.h"

#include "tw_base/fmt.h"
#include "tw_protocols/raster/raster_formats.h"

// Holds the facts about formats and the shared size rules that decoders, encoders and callers of
// the raster core rely on. Lookups by identifier read constant tables, one of which is regrouped
// once at startup into runs of endings per format. The size checks go through a single
// overflow-checked routine that reads the global limits below, where a limit of 0 switches that
// test off; the refusal texts are worded from the same limits. The copy functions rebuild an image
// on another arena, and the work budget lets long loops stop on cancellation or on too much work.
RasterPixelLimits Raster_PixelLimits = {16384, 268435456ull, 2147483648ull};

////////////////////////////////
// Names, media types and endings

namespace {

// One row of format_infos, found by using the identifier as the index.
struct RasterFormatInfo {
  const char *display_name;
  const char *media_type;  // null: the format has none of its own
  b32 named_by_ending;     // its endings alone name it
};

// Rows stand in identifier order, 0 to 49. A row inserted or moved out of step with the
// RasterFormat values would give every format after it the wrong name and media type.
const RasterFormatInfo format_infos[RasterFormat_COUNT] = {
    {"Unknown", 0, 0},
    {"PNG", "image/png", 0},
    {"JPEG", "image/jpeg", 0},
    {"BMP", "image/bmp", 0},
    {"TGA", "image/x-tga", 0},
    {"PSD", "image/vnd.adobe.photoshop", 0},
    {"GIF", "image/gif", 0},
    {"HDR", "image/vnd.radiance", 0},
    {"PIC", "image/x-pict", 0},
    {"PNM", "image/x-portable-anymap", 0},
    {"WebP", "image/webp", 0},
    {"ORA", "image/openraster", 1},
    {"KRA", 0, 1},
    {"TIFF", "image/tiff", 0},
    {"RAW", 0, 0},
    {"APNG", "image/png", 0},
    {"AVIF", "image/avif", 0},
    {"HEIC", "image/heic", 0},
    {"UltraHDR", "image/jpeg", 0},
    {"Aseprite", "image/x-aseprite", 1},
    {"Farbfeld", "image/x-farbfeld", 1},
    {"QOI", "image/qoi", 1},
    {"XBM", 0, 1},
    {"XPM", 0, 1},
    {"EXR", "image/x-exr", 1},
    {"ICO", "image/x-icon", 1},
    {"JXL", 0, 1},
    {"JPX", "image/jp2", 1},
    {"PCX", "image/x-pcx", 1},
    {"DDS", "image/vnd.ms-dds", 1},
    {"SGI", "image/x-sgi", 1},
    {"SVG", "image/svg+xml", 1},
    {"HP-GL", "application/vnd.hp-hpgl", 1},
    {"CGM", "image/cgm", 1},
    {"TinyVG", "image/x-tinyvg", 1},
    {"XCF", "image/x-xcf", 1},
    {"PSP", "image/x-psp", 1},
    {"PICT", "image/x-pict", 1},
    {"EPS", "application/postscript", 1},
    {"MPO", "image/mpo", 1},
    {"JPS", "image/x-jps", 1},
    {"PNS", "image/x-pns", 1},
    {"VICAR", "application/x-vicar", 1},
    {"EMF", 0, 1},
    {"WMF", 0, 1},
    {"ILBM", "image/x-ilbm", 1},
    {"SunRAS", "image/x-sun-raster", 1},
    {"MNG", "video/x-mng", 1},
    {"FITS", "image/fits", 1},
    {"ODG", "application/vnd.oasis.opendocument.graphics", 1},
};

const RasterFormatInfo *FormatInfo(RasterFormat format) {
  // An identifier past the table falls back to the Unknown row, so callers get a valid pointer for
  // it.
  return &format_infos[format < RasterFormat_COUNT ? format : RasterFormat_Unknown];
}

// A row's media type is the name the shared MIME database gives the ending where the format has
// none of its own or the database names it otherwise (camera raw files, comic-book archives, PDF
// among them); the desktop associations list both.
const RasterEnding ending_rows[] = {
    {".png", RasterFormat_Png, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".apng", RasterFormat_Apng, "image/apng", RasterEndingFlag_Registers},
    {".jpg", RasterFormat_Jpeg, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".jpeg", RasterFormat_Jpeg, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".jpe", RasterFormat_Jpeg, 0, RasterEndingFlag_Registers},
    {".jfif", RasterFormat_Jpeg, 0, RasterEndingFlag_Registers},
    {".bmp", RasterFormat_Bmp, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".dib", RasterFormat_Bmp, 0, RasterEndingFlag_Registers},
    {".tga", RasterFormat_Tga, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".targa", RasterFormat_Tga, 0, RasterEndingFlag_Registers},
    {".gif", RasterFormat_Gif, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".psd", RasterFormat_Psd, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".hdr", RasterFormat_Hdr, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".exr", RasterFormat_Exr, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".pic", RasterFormat_Pic, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".pbm", RasterFormat_Pnm, 0, RasterEndingFlag_Registers},
    {".pgm", RasterFormat_Pnm, 0, RasterEndingFlag_Registers},
    {".ppm", RasterFormat_Pnm, 0, RasterEndingFlag_Registers},
    {".pnm", RasterFormat_Pnm, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".pam", RasterFormat_Pnm, 0, RasterEndingFlag_Registers},
    {".webp", RasterFormat_WebP, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".heic", RasterFormat_Heic, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".heif", RasterFormat_Heic, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".avif", RasterFormat_Avif, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".jxl", RasterFormat_Jxl, "image/jxl", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".tif", RasterFormat_Tiff, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".tiff", RasterFormat_Tiff, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".xbm", RasterFormat_Xbm, "image/x-xbitmap", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".xpm", RasterFormat_Xpm, "image/x-xpixmap", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".mng", RasterFormat_Mng, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".fits", RasterFormat_Fits, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".fit", RasterFormat_Fits, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".fts", RasterFormat_Fits, 0, RasterEndingFlag_Registers},
    {".odg", RasterFormat_Odg, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".emf", RasterFormat_Emf, "image/emf", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".wmf", RasterFormat_Wmf, "image/wmf", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".ora", RasterFormat_Ora, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".kra", RasterFormat_Kra, "application/x-krita", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".krz", RasterFormat_Kra, "application/x-krita", RasterEndingFlag_Registers},
    {".raw", RasterFormat_Raw, "image/x-panasonic-raw", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".dng", RasterFormat_Raw, "image/x-adobe-dng", RasterEndingFlag_Registers},
    {".cr2", RasterFormat_Raw, "image/x-canon-cr2", RasterEndingFlag_Registers},
    {".cr3", RasterFormat_Raw, "image/x-canon-cr3", RasterEndingFlag_Registers},
    {".nef", RasterFormat_Raw, "image/x-nikon-nef", RasterEndingFlag_Registers},
    {".arw", RasterFormat_Raw, "image/x-sony-arw", RasterEndingFlag_Registers},
    {".orf", RasterFormat_Raw, "image/x-olympus-orf", RasterEndingFlag_Registers},
    {".rw2", RasterFormat_Raw, "image/x-panasonic-rw2", RasterEndingFlag_Registers},
    {".raf", RasterFormat_Raw, "image/x-fuji-raf", RasterEndingFlag_Registers},
    {".ff", RasterFormat_Farbfeld, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".farbfeld", RasterFormat_Farbfeld, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".qoi", RasterFormat_Qoi, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".ico", RasterFormat_Ico, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".cur", RasterFormat_Ico, "image/x-win-bitmap", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".jp2", RasterFormat_Jp2, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".j2c", RasterFormat_Jp2, "image/x-jp2-codestream", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".j2k", RasterFormat_Jp2, "image/x-jp2-codestream", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".jpx", RasterFormat_Jp2, "image/jpx", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".pcx", RasterFormat_Pcx, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".ilbm", RasterFormat_Ilbm, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".lbm", RasterFormat_Ilbm, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".iff", 0, 0, RasterEndingFlag_Steps},  // IFF files hold other kinds than ILBM too
    {".ras", RasterFormat_SunRaster, "image/x-cmu-raster", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".sun", RasterFormat_SunRaster, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".dds", RasterFormat_Dds, "image/x-dds", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".sgi", RasterFormat_Sgi, "image/x-sgi", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".rgb", RasterFormat_Sgi, "image/x-rgb", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".rgba", RasterFormat_Sgi, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".bw", RasterFormat_Sgi, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".svg", RasterFormat_Svg, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".plt", RasterFormat_Hpgl, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".hpgl", RasterFormat_Hpgl, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".hpg", RasterFormat_Hpgl, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".cgm", RasterFormat_Cgm, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".tvg", RasterFormat_TinyVg, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".xcf", RasterFormat_Xcf, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".psp", RasterFormat_Psp, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".pspimage", RasterFormat_Psp, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".pict", RasterFormat_Pict, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".pct", RasterFormat_Pict, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".eps", RasterFormat_Eps, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".epsf", RasterFormat_Eps, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".mpo", RasterFormat_Mpo, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".jps", RasterFormat_Jps, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".pns", RasterFormat_Pns, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".vic", RasterFormat_Vicar, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".vicar", RasterFormat_Vicar, 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".ase", RasterFormat_Aseprite, 0, RasterEndingFlag_Registers},
    {".aseprite", RasterFormat_Aseprite, 0, RasterEndingFlag_Registers},
    {".pdf", 0, "application/pdf", RasterEndingFlag_Steps | RasterEndingFlag_Registers},
    {".cbz", 0, "application/vnd.comicbook+zip", RasterEndingFlag_Registers},
};

// Each format's endings as one run of texts, for Raster_FormatEndings; built before main from
// the constant rows above.
struct EndingRuns {
  // Parallel to ending_rows: slot i holds the text of row i, including rows that belong to no run.
  const char *texts[ArrayCount(ending_rows)];
  // Index in texts where the format's run begins; meaningful only when its count is not 0.
  u32 first[RasterFormat_COUNT];
  // Length of the format's run; stays 0 for a format that has no endings or is not named by its
  // ending.
  u32 count[RasterFormat_COUNT];
  // Zeroes all three arrays first, since the loop relies on counts starting at 0 to recognise a
  // format's first row.
  EndingRuns() : texts{}, first{}, count{} {
    for (u32 i = 0; i < ArrayCount(ending_rows); i += 1) {
      texts[i] = ending_rows[i].text;
      RasterFormat format = ending_rows[i].format;
      // Rows without a format (.iff, .pdf, .cbz) and formats with named_by_ending 0, such as PNG,
      // get no run.
      if (format == 0 || !format_infos[format].named_by_ending) continue;
      // The first row seen for a format fixes the start of its run. For FITS, .fits is row 30, so
      // first becomes 30, and .fit and .fts raise the count to 3.
      if (count[format] == 0) first[format] = i;
      // A format's endings stand side by side in the rows.
      Assert(first[format] + count[format] == i);
      count[format] += 1;
    }
  }
};
// Constant once built, so the pointers that Raster_FormatEndings hands out into it stay valid
// while the program runs.
const EndingRuns ending_runs;

}  // namespace

Str8 Raster_FormatDisplayName(RasterFormat format) { return Str8C(FormatInfo(format)->display_name); }
Str8 Raster_FormatMediaType(RasterFormat format) { return Str8C(FormatInfo(format)->media_type); }
// Returns a view into ending_runs without copying; the caller must neither change nor free the
// texts. For Kra it is the two texts .kra and .krz.
RasterFormatEndings Raster_FormatEndings(RasterFormat format) {
  // The range test comes first because count has no slot for an identifier past the table. A count
  // of 0 gives a null pointer with length 0.
  if (format >= RasterFormat_COUNT || ending_runs.count[format] == 0) return RasterFormatEndings{0, 0};
  return RasterFormatEndings{ending_runs.texts + ending_runs.first[format], ending_runs.count[format]};
}

// Hands out the constant rows themselves with their number, so a new row in ending_rows reaches
// callers of this table without further change.
RasterEndingTable Raster_EndingTable(void) { return RasterEndingTable{ending_rows, (u32)ArrayCount(ending_rows)}; }

////////////////////////////////
// Pixel limits

namespace {

// Computes width * height * bytes_per_pixel and tests every stage against the limits. *out_bytes
// is written only on success, so callers must look at the result before using it. With the initial
// limits, 16384 x 16384 is exactly 268,435,456 pixels and passes; at 8 bytes per pixel it is
// exactly 2,147,483,648 bytes and still passes, while at 16 it is refused.
b32 PixelBytesWithinLimits(u64 width, u64 height, u64 bytes_per_pixel, u64 *out_bytes) {
  // Copied once, so that the tests below work on one set of values.
  const RasterPixelLimits limits = Raster_PixelLimits;
  // An empty image is refused here, so a success means at least one byte.
  if (width == 0 || height == 0 || bytes_per_pixel == 0) return 0;
  // Each limit is tested only when it is not 0. The comparisons are strict, so a side equal to the
  // limit is allowed.
  if (limits.max_side && (width > limits.max_side || height > limits.max_side)) return 0;
  u64 pixels = 0;
  // Needed even with the side limit in place, because a max_side of 0 lets sides of any length
  // through to this product.
  if (MulU64Overflow(width, height, &pixels)) return 0;
  if (limits.max_pixels && pixels > limits.max_pixels) return 0;
  u64 bytes = 0;
  if (MulU64Overflow(pixels, bytes_per_pixel, &bytes)) return 0;
  if (bytes == 0 || (limits.max_bytes && bytes > limits.max_bytes)) return 0;
  *out_bytes = bytes;
  return 1;
}

}  // namespace

// Gives the same verdict as Raster_AllocPixels would reach, without allocating, so a caller can
// refuse a size before doing any work.
b32 Raster_DimensionsOk(u64 width, u64 height, u64 bytes_per_pixel) {
  u64 bytes = 0;
  return PixelBytesWithinLimits(width, height, bytes_per_pixel, &bytes);
}

// Compares an already summed total with the byte limit only; sides and pixel count are not looked
// at. A total equal to the limit passes. The sum should come from Raster_AddBytes, since a wrapped
// total would look small here.
b32 Raster_WorkingSetOk(u64 bytes) {
  return !Raster_PixelLimits.max_bytes || bytes <= Raster_PixelLimits.max_bytes;
}

// Adds count * size to a running total and returns 0 on overflow. Adding 2,073,600 items of 4
// bytes raises the total by 8,294,400. After a 0 the total no longer stands for the whole sum, so
// the caller has to give up rather than continue adding.
b32 Raster_AddBytes(u64 *total, u64 count, u64 size) {
  u64 product = 0;
  // When the product overflows, the function returns before *total is touched.
  if (MulU64Overflow(count, size, &product)) return 0;
  return !AddU64Overflow(*total, product, total);
}

// Checks the limits before pushing, so an oversized header takes no memory. Null means a null
// arena or a refused size, and *out_size is then left as it was; the caller may pass null for
// out_size.
u8 *Raster_AllocPixels(Arena *arena, u64 width, u64 height, u64 bytes_per_pixel, u64 *out_size) {
  u64 bytes = 0;
  if (!arena || !PixelBytesWithinLimits(width, height, bytes_per_pixel, &bytes)) return 0;
  u8 *pixels = (u8 *)ArenaPush(arena, bytes, 8, 1);
  if (out_size) *out_size = bytes;
  return pixels;
}

// Differs from a plain failure of Raster_DimensionsOk in that a zero side does not count as too
// large: it answers 0 there, so no "too large" text is made for an empty image. The test assumes 4
// bytes per pixel. With the initial limits, 20000 x 100 is past them because of its width alone.
b32 Raster_SizePastLimits(u64 width, u64 height) {
  return width != 0 && height != 0 && !Raster_DimensionsOk(width, height, 4);
}

namespace {

// A count with its thousands set off by commas: 268,435,456.
Str8 RasterGroupedCount(Arena *arena, u64 value) {
  Str8 digits = PushStr8F(arena, "%llu", (unsigned long long)value);
  // Even the value 0 prints one digit, so the subtraction cannot wrap. Nine digits need (9 - 1) /
  // 3 = 2 commas, three digits need none.
  u64 commas = (digits.size - 1) / 3;
  // Sized exactly for the digits and commas, with no terminating zero, so the text must be used
  // with its length.
  u8 *text = PushArrayNoZero(arena, u8, digits.size + commas);
  u64 at = 0;
  for (u64 i = 0; i < digits.size; i += 1) {
    // A comma goes in where the digits still to be written are a multiple of three, except at the
    // very start. For 16384 that is at i = 2, with three digits left, giving 16,384.
    if (i > 0 && (digits.size - i) % 3 == 0) text[at++] = ',';
    text[at++] = digits.str[i];
  }
  return Str8Make(text, at);
}

}  // namespace

// Words the refusal for limits given by the caller, so a format with tighter limits of its own can
// use it too. A limit of 0 is left out of the sentence. All pieces, including the intermediate
// ones, are pushed on the given arena and stay there with the result.
Str8 Raster_TooLargeReasonWithin(Arena *arena, Str8 subject, u64 width, u64 height, u64 max_pixels, u64 max_side) {
  // The escaped bytes are the multiplication sign in UTF-8.
  Str8 size = PushStr8F(arena, "%llu \xC3\x97 %llu pixels", (unsigned long long)width, (unsigned long long)height);
  Str8 pixels = max_pixels ? PushStr8F(arena, "%S pixels", RasterGroupedCount(arena, max_pixels)) : Str8{};
  Str8 side = max_side ? PushStr8F(arena, "%S a side", RasterGroupedCount(arena, max_side)) : Str8{};
  // Joins the two limits with "and" when both exist, otherwise takes whichever is there; with
  // neither, the result is empty and the shorter sentence below is used.
  Str8 both = pixels.size && side.size ? PushStr8F(arena, "%S and %S", pixels, side) : pixels.size ? pixels : side;
  if (!both.size) return PushStr8F(arena, "the image is too large (%S)", size);
  // For a PNG of 20000 by 100 with the initial limits, the part after the semicolon reads: PNG
  // images may have at most 268,435,456 pixels and 16,384 a side.
  return PushStr8F(arena, "the image is too large (%S; %S may have at most %S)", size, subject, both);
}

Str8 Raster_TooLargeReason(Arena *arena, Str8 format_name, u64 width, u64 height) {
  const RasterPixelLimits limits = Raster_PixelLimits;
  // The caller's arena is named as a conflict so that the scratch arena is a different one;
  // otherwise ScratchEnd would also drop the reason pushed on it.
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 subject = PushStr8F(scratch.arena, "%S images", format_name);
  Str8 reason = Raster_TooLargeReasonWithin(arena, subject, width, height, limits.max_pixels, limits.max_side);
  // The subject may go now, because its characters have already been formatted into the reason.
  ScratchEnd(scratch);
  return reason;
}

////////////////////////////////
// Vector size fit

RasterSize Raster_FitVectorSize(i32 width, i32 height, const RasterVectorOptions *options) {
  if (width < 1 || height < 1) return RasterSize{0, 0};
  // Missing options, or a longest_side below 1, select 2048.
  u64 longest = (options && options->longest_side >= 1) ? (u64)options->longest_side : 2048;
  // Widened to 64 bits before multiplying: a side of 4,000,000 times 2048 is 8,192,000,000, which
  // would not fit in 32 bits.
  u64 w = (u64)width, h = (u64)height;
  u64 m = Max(w, h);
  if (m <= longest) return RasterSize{(u32)w, (u32)h};
  // Adding half the divisor rounds to the nearest whole pixel. For 4000 x 3000 and a longest side
  // of 2048, the width is 8,194,000 / 4000 = 2048 and the height 6,146,000 / 4000 = 1536.
  u64 fit_w = (w * longest + m / 2) / m;
  u64 fit_h = (h * longest + m / 2) / m;
  // A very thin drawing can round to 0: 10000 x 1 gives a height of 7048 / 10000 = 0, which is
  // raised to 1 so that the result has pixels.
  return RasterSize{(u32)Max(fit_w, 1ull), (u32)Max(fit_h, 1ull)};
}

////////////////////////////////
// Deep copies

namespace {

// Copies a text and adds a zero byte that is not counted in the size, so the copy can also be read
// as a C string. An empty text comes back as given, with nothing pushed and no terminator added.
Str8 CopyTerminated(Arena *arena, Str8 s) {
  if (s.size == 0) return s;
  u8 *copy = (u8 *)ArenaPush(arena, s.size + 1, 1, 0);
  MemoryCopy(copy, s.str, s.size);
  copy[s.size] = 0;
  return Str8Make(copy, s.size);
}

// For binary data: unlike CopyTerminated it adds no zero byte, and it turns a null or empty blob
// into the zero Str8.
Str8 CopyBlob(Arena *arena, Str8 s) {
  if (!s.str || s.size == 0) return Str8Zero();
  u8 *copy = (u8 *)ArenaPush(arena, s.size, 8, 0);
  MemoryCopy(copy, s.str, s.size);
  return Str8Make(copy, s.size);
}

}  // namespace

// The struct assignment carries over the plain fields, then each text is replaced by a copy on the
// arena. A new text field has to be added to the list below, or the copy would go on pointing into
// the source's memory. A null arena or source gives null.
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
  // *out already holds the source's pointers from the assignment above, so they have to be cleared
  // before leaving.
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
  // The array holds one u32 per frame, so frame_count alone gives its length.
  if (source->frame_durations && source->frame_count) {
    out->frame_durations = PushArrayNoZero(arena, u32, source->frame_count);
    MemoryCopy(out->frame_durations, source->frame_durations, (u64)source->frame_count * sizeof(u32));
  }
  if (source->format_extra) {
    // What format_extra points to depends on the format, so the identifier must be tested before
    // the cast; a wrong pairing would read one struct as another.
    if (source->format == RasterFormat_Aseprite) {
      out->format_extra = Aseprite_TagListCopy(arena, (const AsepriteTagList *)source->format_extra);
    } else if (source->format == RasterFormat_WebP) {
      // The blobs are copied one by one into a new struct, as a copy of the struct alone would
      // still point at the source's profile and metadata bytes.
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

// Reads the cancel word atomically by exchanging 0 for 0, which leaves its value unchanged. The
// exchange fails exactly when the word is not 0, and that failure is the answer. It must stay the
// strong form (fourth argument 0): a weak one may fail without cause and would report a
// cancellation nobody asked for. Null means the work cannot be cancelled.
b32 Raster_CancelRequested(u32 *cancel_word) {
  if (!cancel_word) return 0;
  u32 expected = 0;
  return !__atomic_compare_exchange_n(cancel_word, &expected, 0, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Allows output_pixels * per_output_pixel + floor units of work; floor keeps small outputs from
// getting too little. One million pixels at 8 each with a floor of 65,536 gives 8,065,536.
RasterWorkBudget Raster_WorkBudget(u64 output_pixels, u64 per_output_pixel, u64 floor, u32 *cancel_word) {
  RasterWorkBudget budget = {};
  u64 scaled = 0;
  if (MulU64Overflow(output_pixels, per_output_pixel, &scaled) || AddU64Overflow(scaled, floor, &budget.left)) {
    // On overflow the allowance becomes the largest value instead of a small wrapped one that
    // would stop valid work early.
    budget.left = U64Max;
  }
  budget.cancel_word = cancel_word;
  return budget;
}

// Meant to be called before each piece of work, which goes ahead only on 1. With 100 left,
// spending 60 leaves 40; asking for 50 then fails and marks the budget exhausted. The flags tell
// the caller afterwards which of the two causes ended the work.
b32 Raster_WorkSpend(RasterWorkBudget *budget, u64 pixels) {
  // Both flags stick: after one refusal, even a smaller request that would still fit is turned
  // down, so nested loops all unwind.
  if (budget->cancelled || budget->exhausted) return 0;
  // Asked before the allowance is compared, so cancellation wins when both apply, and a request
  // for 0 pixels still notices it.
  if (Raster_CancelRequested(budget->cancel_word)) {
    budget->cancelled = 1;
    return 0;
  }
  // A request equal to what is left is granted. A larger one is refused without being deducted,
  // which also keeps the subtraction below from wrapping.
  if (pixels > budget->left) {
    budget->exhausted = 1;
    return 0;
  }
  budget->left -= pixels;
  return 1;
}
