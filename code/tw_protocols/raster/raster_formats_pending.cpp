// Stand-ins for the decoders and encoders of formats not built yet: they refuse every input (a
// zeroed result), so the dispatch links and every identifier is routed. A block compiles only
// while its format's file is absent from this folder (the build defines RASTER_FILE_<NAME> for
// each file); a format that lands under another name or in another layer deletes its lines here.
#include "tw_protocols/raster/raster_formats.h"

#define PENDING_DECODER(name) \
  void name(RasterImage *out, Arena *, Str8) { MemoryZeroStruct(out); }
#define PENDING_ENCODER(name) \
  void name(RasterEncoded *out, Arena *, const RasterImage *, const RasterEncodeOptions *) { MemoryZeroStruct(out); }
// A stepwise decoder that ends at its first step with a finished, not valid view.
#define PENDING_STEP(prefix) \
  b32 prefix##_ProgressiveStep(void *, Arena *, Str8, RasterImageView *view, RasterImage *image, u32 *) { \
    MemoryZeroStruct(image); \
    RasterImageView ended = Raster_ViewComplete(image); \
    Raster_ViewPublish(view, &ended); \
    return 1; \
  } \
  u64 prefix##_ProgressiveStateSize(void) { return 8; }

#ifndef RASTER_FILE_PNG
PENDING_DECODER(PNG_Decode)
PENDING_STEP(PNG)
PENDING_ENCODER(PNG_Encode)
#endif
#ifndef RASTER_FILE_JPEG_DECODE
PENDING_DECODER(JPEG_Decode)
PENDING_STEP(JPEG)
#endif
#ifndef RASTER_FILE_BMP
PENDING_DECODER(BMP_Decode)
PENDING_ENCODER(BMP_Encode)
#endif
#ifndef RASTER_FILE_TGA
PENDING_DECODER(TGA_Decode)
PENDING_ENCODER(TGA_Encode)
#endif
#ifndef RASTER_FILE_PSD
PENDING_DECODER(PSD_Decode)
RasterEncoded PSD_Encode(Arena *, const RasterImage *) { return RasterEncoded{}; }
#endif
#ifndef RASTER_FILE_HDR
PENDING_DECODER(HDR_Decode)
PENDING_ENCODER(HDR_Encode)
#endif
#ifndef RASTER_FILE_PIC
PENDING_DECODER(PIC_Decode)
#endif
#ifndef RASTER_FILE_PNM
PENDING_DECODER(PNM_Decode)
PENDING_ENCODER(PNM_Encode)
#endif
// Lossy WebP pictures (the container's "VP8 " chunks and frames) until their decoder lands.
#ifndef RASTER_FILE_WEBP_VP8
PENDING_DECODER(WebP_DecodeVP8)
#endif
#ifndef RASTER_FILE_TIFF
PENDING_DECODER(TIFF_Decode)
PENDING_STEP(TIFF)
#endif
#ifndef RASTER_FILE_TIFF_ENCODE
PENDING_ENCODER(TIFF_Encode)
#endif
#ifndef RASTER_FILE_APNG
PENDING_DECODER(APNG_Decode)
PENDING_ENCODER(APNG_Encode)
#endif
#ifndef RASTER_FILE_FARBFELD
PENDING_DECODER(Farbfeld_Decode)
PENDING_ENCODER(Farbfeld_Encode)
#endif
#ifndef RASTER_FILE_QOI
PENDING_DECODER(QOI_Decode)
PENDING_ENCODER(QOI_Encode)
#endif
#ifndef RASTER_FILE_EXR
PENDING_DECODER(EXR_Decode)
#endif
#ifndef RASTER_FILE_DDS
PENDING_DECODER(DDS_Decode)
#endif
#ifndef RASTER_FILE_XCF
PENDING_DECODER(XCF_Decode)
#endif
#ifndef RASTER_FILE_PSP
PENDING_DECODER(PSP_Decode)
#endif
#ifndef RASTER_FILE_VICAR
PENDING_DECODER(VICAR_Decode)
#endif
#ifndef RASTER_FILE_ILBM
PENDING_DECODER(ILBM_Decode)
#endif
#ifndef RASTER_FILE_MNG
PENDING_DECODER(MNG_Decode)
#endif
#ifndef RASTER_FILE_FITS
PENDING_DECODER(FITS_Decode)
#endif
