// The entry points each format offers the raster core: its decoder (RasterDecodeFn), its encoder
// where it has one, and the content probe the sniffer runs. Each format defines its own in its
// source file; raster_formats_pending.cpp stands in for the formats not built yet.
//
// Every decoder holds to three rules against hostile files, so a few bytes never take gigabytes
// or seconds: (1) its whole working set (coefficients, planes, canvases, saved canvases, frame
// buffers and the output) is counted against the pixel limits' byte limit with overflow-checked
// arithmetic (Raster_WorkingSetOk) before the first push; (2) where the format has a lower bound
// on bytes per pixel, the data is checked against it before memory is pushed; (3) the work per
// input byte is bounded (no unlimited rescans of the same pixels, no per-pixel loops for data
// that is absent).
#pragma once

#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_view.h"

// Decoders, by identifier.
RasterDecodeFn PNG_Decode;        // 1
RasterDecodeFn JPEG_Decode;       // 2
RasterDecodeFn BMP_Decode;        // 3
RasterDecodeFn TGA_Decode;        // 4
RasterDecodeFn PSD_Decode;        // 5
RasterDecodeFn GIF_Decode;        // 6
RasterDecodeFn HDR_Decode;        // 7
RasterDecodeFn PIC_Decode;        // 8
RasterDecodeFn PNM_Decode;        // 9
RasterDecodeFn WebP_Decode;       // 10
RasterDecodeFn ORA_Decode;        // 11
RasterDecodeFn KRA_Decode;        // 12
RasterDecodeFn TIFF_Decode;       // 13
RasterDecodeFn Raw_DecodePreview; // 14
RasterDecodeFn APNG_Decode;       // 15
RasterDecodeFn AVIF_Decode;       // 16
RasterDecodeFn HEIC_Decode;       // 17
RasterDecodeFn UltraHdr_Decode;   // 18
RasterDecodeFn Aseprite_Decode;   // 19
RasterDecodeFn Farbfeld_Decode;   // 20
RasterDecodeFn QOI_Decode;        // 21
RasterDecodeFn XBM_Decode;        // 22
RasterDecodeFn XPM_Decode;        // 23
RasterDecodeFn EXR_Decode;        // 24
RasterDecodeFn ICO_Decode;        // 25
RasterDecodeFn JXL_Decode;        // 26
RasterDecodeFn JP2_Decode;        // 27
RasterDecodeFn PCX_Decode;        // 28
RasterDecodeFn DDS_Decode;        // 29
RasterDecodeFn SGI_Decode;        // 30
RasterDecodeFn SVG_Decode;        // 31
RasterDecodeFn HPGL_Decode;       // 32
RasterDecodeFn CGM_Decode;        // 33
RasterDecodeFn TVG_Decode;        // 34
RasterDecodeFn XCF_Decode;        // 35
RasterDecodeFn PSP_Decode;        // 36
RasterDecodeFn PICT_Decode;       // 37
RasterDecodeFn EPS_Decode;        // 38
RasterDecodeFn MPO_Decode;        // 39
RasterDecodeFn JPS_Decode;        // 40
RasterDecodeFn PNS_Decode;        // 41
RasterDecodeFn VICAR_Decode;      // 42
RasterDecodeFn EMF_Decode;        // 43
RasterDecodeFn WMF_Decode;        // 44
RasterDecodeFn ILBM_Decode;       // 45
RasterDecodeFn SunRaster_Decode;  // 46
RasterDecodeFn MNG_Decode;        // 47
RasterDecodeFn FITS_Decode;       // 48
RasterDecodeFn ODG_Decode;        // 49

// Encoders with the RasterEncodeFn signature, by identifier. TGA_Encode, PNM_Encode (binary
// PPM) and Farbfeld_Encode are the writers their format files provide; ORA_Encode and
// KRA_Encode write one-layer documents around the PNG encoding. The Softimage PIC writer (8) belongs to
// the encode dispatch itself.
RasterEncodeFn PNG_Encode;       // 1
RasterEncodeFn JPEG_Encode;      // 2
RasterEncodeFn BMP_Encode;       // 3
RasterEncodeFn TGA_Encode;       // 4
RasterEncodeFn GIF_Encode;       // 6
RasterEncodeFn HDR_Encode;       // 7
RasterEncodeFn PNM_Encode;       // 9
RasterEncodeFn WebP_Encode;      // 10
RasterEncodeFn ORA_Encode;       // 11
RasterEncodeFn KRA_Encode;       // 12
RasterEncodeFn TIFF_Encode;      // 13
RasterEncodeFn APNG_Encode;      // 15
RasterEncodeFn Farbfeld_Encode;  // 20
RasterEncodeFn QOI_Encode;       // 21
// Encoders of their own shape.
RasterEncoded PSD_Encode(Arena *arena, const RasterImage *source);       // 5
// Undoes the white matte of a document's merged image where alpha is 1..254 (clamped to 0..255).
void PSD_UnmatteWhite(u8 *pixels, u64 pixel_count);
RasterEncoded Aseprite_Encode(Arena *arena, const RasterImage *source);  // 19
void ICO_Encode(RasterEncoded *out, Arena *arena, const RasterImage *images, u32 image_count);  // 25

// Stepwise decoders of the incremental artifact wrappers (PNG, JPEG, GIF, TIFF). One step on the
// format's state (a zeroed block of the format's state size on the first call): decodes the
// next band, strip, scan or frame, keeps the view current through Raster_ViewPublish and returns
// nonzero once it has ended, the view then finished (valid or not) and the image filled.
typedef b32 RasterProgressiveStepFn(void *state, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image,
                                    u32 *cancel_word);
RasterProgressiveStepFn PNG_ProgressiveStep;
RasterProgressiveStepFn JPEG_ProgressiveStep;
// The JPEG step entered by every lane of a group: lane 0 steps as JPEG_ProgressiveStep does, the
// group shares the decode of a sequential frame and the render of each progressive pass (the
// same pixels as the one-lane step).
RasterProgressiveStepFn JPEG_ProgressiveLaneStep;
// The PNG step entered by every lane of a group: a non-interlaced image decodes in its first
// step, lane 0 inflating while lane 1 unfilters the rows and raises the view's row count (the
// same pixels and outcome as PNG_Decode); otherwise lane 0 steps as PNG_ProgressiveStep does.
RasterProgressiveStepFn PNG_ProgressiveLaneStep;
RasterProgressiveStepFn GIF_ProgressiveStep;
RasterProgressiveStepFn TIFF_ProgressiveStep;
u64 PNG_ProgressiveStateSize(void);
// Releases a PNG step state's working memory (its pixels stay), as the JPEG one below.
void PNG_ProgressiveStateRelease(void *state);
u64 JPEG_ProgressiveStateSize(void);
// Releases a JPEG step state's working memory (its pixels stay). The steps do it when they end;
// a caller that stops stepping before the end (a cancelled entry) does it itself. Null is ignored.
void JPEG_ProgressiveStateRelease(void *state);
u64 GIF_ProgressiveStateSize(void);
u64 TIFF_ProgressiveStateSize(void);

// One embedded PNG of a Krita document (PNG, else animated PNG), shown with identifier 12.
void KRA_DecodeMergedPng(RasterImage *out, Arena *arena, Str8 member);

// Deep copy of a sprite's tags (names zero-terminated); null for a missing or empty list.
AsepriteTagList *Aseprite_TagListCopy(Arena *arena, const AsepriteTagList *list);

// Why a file the decoder refused was refused, when its headers show a kind the decoder leaves out
// or a size past its limits ("12-bit AVIF is not supported"); empty for damaged or decodable
// bytes. Reads headers only.
Str8 TGA_RefusalReason(Arena *arena, Str8 bytes);
Str8 AVIF_RefusalReason(Arena *arena, Str8 bytes);
Str8 HEIC_RefusalReason(Arena *arena, Str8 bytes);

// Content probes the sniffer runs; each is a pure test of a fixed prefix of the bytes and never
// reads past bytes.size. 1 when the bytes are the format's.
b32 APNG_Probe(Str8 bytes);      // PNG signature and an "acTL" chunk before "IEND"
b32 AVIF_Probe(Str8 bytes);
b32 JXL_Probe(Str8 bytes);
b32 PCX_Probe(Str8 bytes);
b32 DDS_HasMagic(Str8 bytes);
b32 SGI_Probe(Str8 bytes);
b32 SVG_Probe(Str8 bytes);
b32 HPGL_Probe(Str8 bytes);
b32 CGM_Probe(Str8 bytes);
b32 XCF_Probe(Str8 bytes);
b32 PSP_Probe(Str8 bytes);
b32 PICT_Probe(Str8 bytes);
b32 VICAR_Probe(Str8 bytes);     // the label test of VICAR_ParseLabel
b32 ILBM_Probe(Str8 bytes);
b32 FITS_Probe(Str8 bytes);
b32 UltraHdr_Probe(Str8 bytes);
b32 XPM_Probe(Str8 bytes);
b32 XBM_Probe(Str8 bytes);
b32 TIFF_HasMagic(Str8 bytes);
b32 TIFF_HasSignature(Str8 bytes);  // classic or BigTIFF
b32 Raw_HasSignature(Str8 bytes);
b32 Raw_Probe(Str8 bytes);
b32 Aseprite_Probe(Str8 bytes);
b32 Farbfeld_Probe(Str8 bytes);
b32 EMF_Probe(Str8 bytes);
b32 WMF_Probe(Str8 bytes);
b32 ICO_Probe(Str8 bytes);
