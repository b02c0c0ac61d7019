// Decode and encode dispatch: one decoder per identifier 1 to 49, encoders for the identifiers up
// to 25 that have one, and the Softimage PIC writer, which has no format file of its own.
#include "tw_protocols/raster/raster_dispatch.h"

#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace {

// Maps a format identifier to that format's code through two constant tables indexed by the
// identifier, so the order of the rows is the mapping. Decoding and encoding both check the range
// first, take a null slot as "not supported", and run the chosen function on a local result that
// is then copied to the caller. Encoders with a signature of their own sit behind small adapters
// so that the table holds one function type. A caller whose decode came back empty can pass the
// same identifier and bytes to Raster_RefusalReason for a text to show.
RasterDecodeFn *const decoders[RasterFormat_COUNT] = {
    0,
    PNG_Decode,        // 1
    JPEG_Decode,       // 2
    BMP_Decode,        // 3
    TGA_Decode,        // 4
    PSD_Decode,        // 5
    GIF_Decode,        // 6
    HDR_Decode,        // 7
    PIC_Decode,        // 8
    PNM_Decode,        // 9
    WebP_Decode,       // 10
    ORA_Decode,        // 11
    KRA_Decode,        // 12
    TIFF_Decode,       // 13
    Raw_DecodePreview, // 14
    APNG_Decode,       // 15
    AVIF_Decode,       // 16
    HEIC_Decode,       // 17
    UltraHdr_Decode,   // 18
    Aseprite_Decode,   // 19
    Farbfeld_Decode,   // 20
    QOI_Decode,        // 21
    XBM_Decode,        // 22
    XPM_Decode,        // 23
    EXR_Decode,        // 24
    ICO_Decode,        // 25
    JXL_Decode,        // 26
    JP2_Decode,        // 27
    PCX_Decode,        // 28
    DDS_Decode,        // 29
    SGI_Decode,        // 30
    SVG_Decode,        // 31
    HPGL_Decode,       // 32
    CGM_Decode,        // 33
    TVG_Decode,        // 34
    XCF_Decode,        // 35
    PSP_Decode,        // 36
    PICT_Decode,       // 37
    EPS_Decode,        // 38
    MPO_Decode,        // 39
    JPS_Decode,        // 40
    PNS_Decode,        // 41
    VICAR_Decode,      // 42
    EMF_Decode,        // 43
    WMF_Decode,        // 44
    ILBM_Decode,       // 45
    SunRaster_Decode,  // 46
    MNG_Decode,        // 47
    FITS_Decode,       // 48
    ODG_Decode,        // 49
};

// Softimage PIC: a 104-byte header, one channel packet (uncompressed 8-bit R, G, B, A), then the
// first frame's pixels as they stand.
void PicEncode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *) {
  MemoryZeroStruct(out);
  if (!arena || !Raster_ImageIsValid(source)) return;
  u64 width = source->width, height = source->height;
  // The header holds each side in 16 bits.
  if (width > 0xFFFF || height > 0xFFFF || !Raster_DimensionsOk(width, height, 4)) return;
  // Cannot wrap, since Raster_DimensionsOk has just formed the same product with overflow checks.
  // A 640 x 480 image gives 1,228,800 bytes.
  u64 pixel_bytes = width * height * 4;
  // The copy below reads pixel_bytes from the source, so a shorter pixel buffer is refused before
  // anything is pushed.
  if (source->size < pixel_bytes) return;
  // 104 header bytes plus the 4-byte packet: 640 x 480 makes a file of 1,228,908 bytes.
  u64 size = 108 + pixel_bytes;
  u8 *file = (u8 *)ArenaPush(arena, size, 8, 1);
  static const u8 magic[4] = {0x53, 0x80, 0xF6, 0x34};
  static const u8 packet[4] = {0x00, 0x08, 0x00, 0xF0};
  MemoryCopy(file, magic, 4);
  MemoryCopy(file + 88, "PICT", 4);
  // Both sides are stored high byte first: a width of 640 (0x0280) becomes 0x02, 0x80.
  file[92] = (u8)(width >> 8);
  file[93] = (u8)width;
  file[94] = (u8)(height >> 8);
  file[95] = (u8)height;
  MemoryCopy(file + 104, packet, 4);
  MemoryCopy(file + 108, source->pixels, pixel_bytes);
  out->data = file;
  out->size = size;
  out->format = RasterFormat_Pic;
}

// Adapts an encoder that returns its result by value; the assignment overwrites all of *out, so no
// separate zeroing is needed.
void PsdEncode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *) {
  *out = PSD_Encode(arena, source);
}
void AsepriteEncode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *) {
  *out = Aseprite_Encode(arena, source);
}
void IcoEncode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *) {
  // ICO_Encode takes an array of images; the single source is passed as an array of one.
  ICO_Encode(out, arena, source, 1);
}

// Identifiers 1 to 25; null where the format cannot be written.
RasterEncodeFn *const encoders[26] = {
    0,
    PNG_Encode,       // 1
    JPEG_Encode,      // 2
    BMP_Encode,       // 3
    TGA_Encode,       // 4
    PsdEncode,        // 5
    GIF_Encode,       // 6
    HDR_Encode,       // 7
    PicEncode,        // 8
    PNM_Encode,       // 9
    WebP_Encode,      // 10
    ORA_Encode,       // 11
    KRA_Encode,       // 12
    TIFF_Encode,      // 13
    0,                // 14 camera raw
    APNG_Encode,      // 15
    0,                // 16 AVIF
    0,                // 17 HEIC
    0,                // 18 Ultra HDR
    AsepriteEncode,   // 19
    Farbfeld_Encode,  // 20
    QOI_Encode,       // 21
    0,                // 22 XBM
    0,                // 23 XPM
    0,                // 24 OpenEXR
    IcoEncode,        // 25
};

}  // namespace

RasterDecodeFn *Raster_DecoderFromFormat(RasterFormat format) {
  // The range test must come before the lookup, as the table has no slot past the last identifier.
  return (format >= 1 && format < RasterFormat_COUNT) ? decoders[format] : 0;
}

// TGA can still reach the size check below when its own test finds nothing, while AVIF and HEIC
// return at once because they apply limits of their own.
Str8 Raster_RefusalReason(Arena *arena, RasterFormat format, Str8 bytes) {
  if (!arena) return Str8{};
  Str8 reason = {};
  switch (format) {
    case RasterFormat_Tga: reason = TGA_RefusalReason(arena, bytes); break;
    case RasterFormat_Avif: return AVIF_RefusalReason(arena, bytes);
    case RasterFormat_Heic: return HEIC_RefusalReason(arena, bytes);
    default: break;
  }
  u64 width = 0, height = 0;
  // The order matters: a reason already found is kept, and width and height are looked at only
  // after Raster_DeclaredSize reports that it read them.
  if (!reason.size && Raster_DeclaredSize(format, bytes, &width, &height) && Raster_SizePastLimits(width, height))
    reason = Raster_TooLargeReason(arena, Raster_FormatDisplayName(format), width, height);
  return reason;
}

void Raster_Decode(RasterImage *out, Arena *arena, RasterFormat format, Str8 bytes) {
  MemoryZeroStruct(out);
  RasterDecodeFn *decode = Raster_DecoderFromFormat(format);
  if (!decode) return;
  // Left uninitialised because every decoder zeroes its output first; a decoder that breaks that
  // rule would hand garbage to the caller.
  RasterImage image;
  decode(&image, arena, bytes);
  *out = image;
  // Reached after a refused decode too, but not when the identifier has no decoder.
  ScratchKeepPeakCommit(RASTER_SCRATCH_KEEP_CAP);
}

void Raster_Encode(RasterEncoded *out, Arena *arena, RasterFormat format, const RasterImage *source,
                   const RasterEncodeOptions *options) {
  MemoryZeroStruct(out);
  // The encoder table is shorter than the decoder table, so identifiers from 26 up stop here
  // before the lookup; 14 passes the range test but finds a null slot.
  if (format < 1 || format >= ArrayCount(encoders) || !encoders[format] || !source) return;
  // Stands in for null options, so encoders can read the fields without a null test; zero words
  // select the defaults, such as JPEG quality 95.
  RasterEncodeOptions no_options = {};
  RasterEncoded encoded;
  encoders[format](&encoded, arena, source, options ? options : &no_options);
  *out = encoded;
}
