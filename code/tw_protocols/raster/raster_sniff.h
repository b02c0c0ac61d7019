// Format recognition: by content (a fixed series of magic and structure tests, TGA last) and by
// the file name's ending.
#pragma once

#include "tw_protocols/raster/raster_image.h"

// The format the bytes are, 0 when no test matches. Reads at most the first 4 MiB.
RasterFormat Raster_SniffFormat(Str8 bytes);
// The format of the name's ending (ASCII case-insensitive), 0 when the ending is not in the table;
// only identifiers 11, 12 and 19 to 49 have endings.
RasterFormat Raster_FormatFromExtension(Str8 name);

// Whether the bytes end before the format's structure does: a PNG or APNG chunk, a JPEG segment or
// its entropy-coded data, or a GIF block that runs past the end, or no closing marker (IEND, EOI,
// the trailer) before it. 0 for whole or otherwise damaged bytes, and for other formats.
b32 Raster_EndsEarly(RasterFormat format, Str8 bytes);
// The picture size the headers declare, for the formats whose decoders refuse a size past the
// pixel limits on reading it (PNG, APNG, JPEG, GIF, BMP, TGA, PSD, animated WebP, TIFF's first
// picture, QOI, PCX, DDS, SGI, XCF, Sun raster); 0 with zeroes for others or unreadable headers.
b32 Raster_DeclaredSize(RasterFormat format, Str8 bytes, u64 *width, u64 *height);

// JPS and MPO segment readers (the sniffer tells MPO and JPS files from plain JPEGs with them).

// The multi-picture index of an MPO file; zeroed when nothing usable was found.
struct MpoIndex {
  u32 found;
  u64 first_image_size;  // at most the file size
  u64 second_image_offset;  // from the start of the file
  u64 second_image_size;
};

// 1 when the file has a "_JPSJPS_" APP3 segment; *out_descriptor (when given) is set to 0 and
// then to the stereoscopic descriptor, read big-endian, when the segment carries one.
b32 JPS_HasStereoMarker(Str8 bytes, u32 *out_descriptor);
void MPO_ParseIndex(MpoIndex *out, Str8 bytes);
u32 MPO_ReadU32(const u8 *bytes, b32 big_endian);
