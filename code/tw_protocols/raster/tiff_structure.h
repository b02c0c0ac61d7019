// TIFF and BigTIFF structure reading: headers (whole files or embedded at a base), directory
// entries and typed values in the file's byte order, the directory chain and tree walks, the
// directory record the TIFF decoders work from, row and chunk sizes and the decodability test.
// Nothing here decodes pixels, and every read is checked against the buffer.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/base_core.h"
#include "tw_base/str8.h"

struct TiffHeaderInfo {
  u32 valid;
  u32 little_endian;  // 1 for "II"
  u32 big;            // 1 for BigTIFF
  u64 base;           // position of the header in the buffer; every offset is relative to it
  u64 first_ifd;
};

// One directory entry as stored: the value field read as one number in the file's byte order
// (u32 classic, u64 BigTIFF).
struct TiffEntry {
  u16 tag;
  u16 type;
  u64 count;
  u64 value;
};

struct TiffIfd {
  u32 width;
  u32 height;
  u16 compression;
  u16 photometric;
  u16 samples_per_pixel;
  u16 bits_per_sample[4];
  u16 sample_format[4];
  u16 predictor;
  u16 planar_configuration;
  u32 rows_per_strip;
  u32 tiled;
  u32 tile_width;
  u32 tile_length;
  u32 chunk_count;
  u64 *chunk_offsets;  // absolute positions in the buffer
  u64 *chunk_byte_counts;
  u16 *color_map;
  u32 color_map_count;
  u8 *jpeg_tables;
  u32 jpeg_tables_length;
  u16 fill_order;
  u32 t4_options;
  u32 t6_options;
  u16 ycbcr_subsampling_h;
  u16 ycbcr_subsampling_v;
  u64 ojpeg_q_tables[3];
  u64 ojpeg_dc_tables[3];
  u64 ojpeg_ac_tables[3];
  u32 ojpeg_table_count;
  // The bits of one pixel over every sample (also those past the first four), which the size
  // formulas use so that images with more than four samples are sized right.
  u32 bits_per_pixel;
};

#define TIFF_PAGE_MAX_STRIPS 16

struct TiffPageInfo {
  u32 width;
  u32 height;
  u16 compression;
  u16 photometric;
  u16 samples_per_pixel;
  u16 bits_per_sample;
  u32 rows_per_strip;
  u32 strip_count;
  u64 strip_offsets[TIFF_PAGE_MAX_STRIPS];
  u64 strip_byte_counts[TIFF_PAGE_MAX_STRIPS];
};

// Walks never follow more directories than this.
#define TIFF_MAX_WALK 64

////////////////////////////////
// Headers and walks

b32 TIFF_HasMagic(Str8 bytes);
// The classic or the BigTIFF signature at the start.
b32 TIFF_HasSignature(Str8 bytes);
b32 TIFF_IsBigTiffAt(Str8 bytes, u64 position);
b32 TIFF_ReadHeaderAt(Str8 bytes, u64 position, TiffHeaderInfo *out);
// A header at position 0, else the first one found in the first `limit` bytes.
b32 TIFF_FindHeader(Str8 bytes, u64 limit, TiffHeaderInfo *out);
// The first-IFD chain: its offsets (at most max and 64); a repeated offset sets the cycle flag.
u32 TIFF_WalkChain(Str8 bytes, const TiffHeaderInfo *header, u64 *out_offsets, u32 max, b32 *out_cycle);
// The directory tree depth first: a directory, its SubIFDs and Exif IFD, then the next one.
void TIFF_WalkIFDs(Str8 bytes, const TiffHeaderInfo *header, u64 offset, u64 *out_offsets, u32 *io_count, u32 max,
                   u64 *visited, u32 *io_visited_count);
// The same walk, keeping a page record for every directory with strips.
void TIFF_WalkPages(Str8 bytes, const TiffHeaderInfo *header, u64 offset, TiffPageInfo *out_pages, u32 *io_count,
                    u32 max, u64 *visited, u32 *io_visited_count);

////////////////////////////////
// Entries and values

u16 TIFF_ReadU16(const u8 *p, b32 little_endian);
u32 TIFF_ReadU32(const u8 *p, b32 little_endian);
u64 TIFF_ReadU64(const u8 *p, b32 little_endian);
u64 TIFF_TypeSize(u16 type);
// The directory's entry count, or -1 when the count or its entries leave the buffer or it
// exceeds 65535.
i64 TIFF_EntryCount(Str8 bytes, const TiffHeaderInfo *header, u64 offset);
// The caller has checked that the entry lies in the buffer (TIFF_EntryCount).
void TIFF_ReadEntry(Str8 bytes, const TiffHeaderInfo *header, u64 entry_position, TiffEntry *out);
// Value `index` of an entry whose values fit inside its value field, as stored in file order.
u64 TIFF_InlineValue(const TiffHeaderInfo *header, const TiffEntry *entry, u64 index);
b32 TIFF_ReadShortArray(Arena *arena, Str8 bytes, const TiffHeaderInfo *header, const TiffEntry *entry, u16 **out,
                        u32 *out_count);
b32 TIFF_ReadOffsetArray(Arena *arena, Str8 bytes, const TiffHeaderInfo *header, const TiffEntry *entry, u64 **out,
                         u32 *out_count);
b32 TIFF_ReadOffsetList(Str8 bytes, const TiffHeaderInfo *header, const TiffEntry *entry, u64 *out, u32 max,
                        u32 *out_count);
// Relative offset of the next directory; 0 when out of range. The position is absolute.
u64 TIFF_NextIFDOffset(Str8 bytes, const TiffHeaderInfo *header, u64 directory_position, u64 entry_count);

////////////////////////////////
// Directories

b32 TIFF_ParseIFD(Arena *arena, Str8 bytes, const TiffHeaderInfo *header, u64 offset, TiffIfd *out);
b32 TIFF_ParsePage(Str8 bytes, const TiffHeaderInfo *header, u64 offset, TiffPageInfo *out);
b32 TIFF_IsDecodable(Str8 bytes, const TiffIfd *ifd);
b32 TIFF_CompressionSupported(const TiffIfd *ifd);
b32 TIFF_PhotometricSupported(const TiffIfd *ifd);

////////////////////////////////
// Sizes (0 when a size does not fit 64 bits)

u64 TIFF_RowBytes(const TiffIfd *ifd);
u64 TIFF_YCbCrRowBytes(const TiffIfd *ifd);
u32 TIFF_StripCount(const TiffIfd *ifd);
u64 TIFF_ChunkByteSize(const TiffIfd *ifd, u32 chunk_index);
