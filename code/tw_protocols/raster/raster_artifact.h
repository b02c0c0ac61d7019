// The artifact wrappers that run each format's decoder as a create function of the artifact
// cache (the wrapper's address is the artifact kind, the file's bytes the key), the wrapper of
// each identifier, and the view the application shows while a decode runs.
#pragma once

#include "tw_artifact_cache/artifact_cache.h"
#include "tw_protocols/raster/raster_view.h"

// Every wrapper: builds a RasterArtifact on an arena of its own and returns {record, 0, 0, 0},
// or four zero words when it made nothing (cancelled before it began). A failed decode still
// gives an artifact, finished and not valid. Only the incremental wrappers (PNG, JPEG, GIF,
// TIFF) write the status word.
typedef AC_CreateFunc Raster_ArtifactComputeFn;

// Incremental: one step per call on every lane of the group, lane 0 stepping alone.
Raster_ArtifactComputeFn Raster_ArtifactCompute_Png;   // 1
Raster_ArtifactComputeFn Raster_ArtifactCompute_Jpeg;  // 2
Raster_ArtifactComputeFn Raster_ArtifactCompute_Gif;   // 6
Raster_ArtifactComputeFn Raster_ArtifactCompute_Tiff;  // 13
// Lane-parallel: every lane of the group decodes together in one call.
Raster_ArtifactComputeFn Raster_ArtifactCompute_Apng;  // 15
// Plain: the decoder runs once on the calling thread.
Raster_ArtifactComputeFn Raster_ArtifactCompute_Bmp;        // 3
Raster_ArtifactComputeFn Raster_ArtifactCompute_Tga;        // 4
Raster_ArtifactComputeFn Raster_ArtifactCompute_Psd;        // 5
Raster_ArtifactComputeFn Raster_ArtifactCompute_Hdr;        // 7
Raster_ArtifactComputeFn Raster_ArtifactCompute_Pic;        // 8
Raster_ArtifactComputeFn Raster_ArtifactCompute_Pnm;        // 9
Raster_ArtifactComputeFn Raster_ArtifactCompute_WebP;       // 10
Raster_ArtifactComputeFn Raster_ArtifactCompute_Ora;        // 11
Raster_ArtifactComputeFn Raster_ArtifactCompute_Kra;        // 12
Raster_ArtifactComputeFn Raster_ArtifactCompute_Raw;        // 14
Raster_ArtifactComputeFn Raster_ArtifactCompute_Avif;       // 16
Raster_ArtifactComputeFn Raster_ArtifactCompute_Heic;       // 17
Raster_ArtifactComputeFn Raster_ArtifactCompute_UltraHdr;   // 18
Raster_ArtifactComputeFn Raster_ArtifactCompute_Aseprite;   // 19
Raster_ArtifactComputeFn Raster_ArtifactCompute_Farbfeld;   // 20
Raster_ArtifactComputeFn Raster_ArtifactCompute_Qoi;        // 21
Raster_ArtifactComputeFn Raster_ArtifactCompute_Xbm;        // 22
Raster_ArtifactComputeFn Raster_ArtifactCompute_Xpm;        // 23
Raster_ArtifactComputeFn Raster_ArtifactCompute_Exr;        // 24
Raster_ArtifactComputeFn Raster_ArtifactCompute_Ico;        // 25
Raster_ArtifactComputeFn Raster_ArtifactCompute_Jxl;        // 26
Raster_ArtifactComputeFn Raster_ArtifactCompute_Jp2;        // 27
Raster_ArtifactComputeFn Raster_ArtifactCompute_Pcx;        // 28
Raster_ArtifactComputeFn Raster_ArtifactCompute_Dds;        // 29
Raster_ArtifactComputeFn Raster_ArtifactCompute_Sgi;        // 30
Raster_ArtifactComputeFn Raster_ArtifactCompute_Svg;        // 31
Raster_ArtifactComputeFn Raster_ArtifactCompute_Hpgl;       // 32
Raster_ArtifactComputeFn Raster_ArtifactCompute_Cgm;        // 33
Raster_ArtifactComputeFn Raster_ArtifactCompute_TinyVg;     // 34
Raster_ArtifactComputeFn Raster_ArtifactCompute_Xcf;        // 35
Raster_ArtifactComputeFn Raster_ArtifactCompute_Psp;        // 36
Raster_ArtifactComputeFn Raster_ArtifactCompute_Pict;       // 37
Raster_ArtifactComputeFn Raster_ArtifactCompute_Eps;        // 38
Raster_ArtifactComputeFn Raster_ArtifactCompute_Mpo;        // 39, decodes with MPO_Decode
Raster_ArtifactComputeFn Raster_ArtifactCompute_Jps;        // 40
Raster_ArtifactComputeFn Raster_ArtifactCompute_Pns;        // 41, decodes with PNS_Decode
Raster_ArtifactComputeFn Raster_ArtifactCompute_Vicar;      // 42
Raster_ArtifactComputeFn Raster_ArtifactCompute_Emf;        // 43
Raster_ArtifactComputeFn Raster_ArtifactCompute_Wmf;        // 44
Raster_ArtifactComputeFn Raster_ArtifactCompute_Ilbm;       // 45
Raster_ArtifactComputeFn Raster_ArtifactCompute_SunRaster;  // 46
Raster_ArtifactComputeFn Raster_ArtifactCompute_Mng;        // 47
Raster_ArtifactComputeFn Raster_ArtifactCompute_Fits;       // 48
Raster_ArtifactComputeFn Raster_ArtifactCompute_Odg;        // 49

// A whole-image decoder that watches the cache's cancel word and says whether it stopped for it.
typedef RasterImage *RasterCancellableDecodeFn(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel,
                                               b32 *cancelled);
// The plain wrapper with the cancel word handed to the decoder: a decode that sees it set ends
// with status "cancelled", so the entry is never cached as a failed decode.
AC_Artifact Raster_CancellableWrapper(RasterCancellableDecodeFn *decode, Str8 key, u32 *cancel_word, u32 *status);
// The same for a decoder that shares its work with the lanes of the calling group (every lane
// enters with the same arguments; lane 0 alone allocates on the arena): lane 0 makes the
// record, every lane decodes, and lane 0 publishes the image once the group has met.
AC_Artifact Raster_CancellableLanesWrapper(RasterCancellableDecodeFn *decode, Str8 key, u32 *cancel_word,
                                           u32 *status);

// The wrapper of an identifier (also its artifact kind); null outside 1..49.
Raster_ArtifactComputeFn *Raster_ArtifactMakerFromFormat(RasterFormat format);
// The destroy function of every raster kind: releases the artifact's arena, and so the record
// and everything the decoder allocated.
void Raster_ArtifactDestroy(AC_Artifact *value);

// What the application holds for the current image: the decoded image (from a finished
// artifact, or zeroed) and a word that is nonzero while it holds the file's bytes.
struct RasterImageSummary {
  RasterImage image;
  u64 source;
};

// The view to show now: zero without a source; else the view of a creation in progress for
// these bytes; else the finished view of the summary's image when it is valid; else zero.
// Never requests a creation.
void Raster_PeekImageView(RasterImageView *out, const RasterImageSummary *summary, Str8 bytes);
