// HEIF container reading (HEIC and AVIF): the box walker over the meta hierarchy, the item list
// with each item's own properties resolved through ipma, the primary item with its HEVC
// decoder configuration and clean aperture, and the Exif item.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/base_core.h"
#include "tw_base/str8.h"

struct ImageMetadata;

#define ISOBMFF_MAX_DEPTH 64

struct IsobmffBox {
  u8 type[4];
  u64 header_size;
  u64 payload_offset;
  u64 payload_size;
  u64 end;
};

typedef void IsobmffBoxCallback(void *user, Str8 data, IsobmffBox box, u32 depth);

// Walks the boxes in [start, end) of data, calling back for each before descending into the
// meta hierarchy's containers (meta, iinf, iprp, ipco). 0 when refused without walking.
i32 ISOBMFF_WalkBoxes(Str8 *data, u64 start, u64 end, u32 depth, IsobmffBoxCallback *callback, void *user);

struct HeifExtent {
  u64 offset;
  u64 length;
};

// nclx colour description of a colr property; present is 0 without one.
struct HeifNclx {
  u32 present;
  u16 colour_primaries;
  u16 transfer_characteristics;
  u16 matrix_coefficients;
  u8 full_range;
};

struct HeifItem {
  u16 item_id;
  u8 item_type[4];
  u32 width, height;  // the item's own ispe, zero without one
  HeifExtent *extents;
  u32 extent_count;
  HeifNclx nclx;
  Str8 hvcc;  // payload of the item's own hvcC, empty without one
  Str8 clap;  // payload of the item's own clap, empty without one
};

struct HeifMeta {
  u16 primary_item_id;
  HeifItem *items;
  u32 item_count;
  // Items iloc lists that are not file ranges (stored in idat, or built from other items), left
  // out of `items`: a primary item among them cannot be shown.
  u16 *unreadable_ids;
  u32 unreadable_count;
};

// The item list of a HEIF file on arena. 1 on success.
i32 HEIF_ParseMeta(Str8 *data, Arena *arena, HeifMeta *out);
// The item's coded bytes: in place for one extent, an arena copy for several. 1 on success.
i32 HEIF_ItemData(Str8 *data, HeifItem *item, Arena *arena, const u8 **out, u64 *out_size);
HeifItem *HEIF_FindItem(HeifMeta *meta, u16 item_id);
b32 HEIF_IsHevcType(const u8 *type);
b32 HEIF_IsAv1Type(const u8 *type);

struct HevcDecoderConfig {
  u8 nal_length_size;  // 0 means 4
  Str8 vps, sps, pps;
};

struct HeifPrimaryItem {
  u16 item_id;
  u32 display_width, display_height;
  u32 coded_width, coded_height;
  u32 crop_x, crop_y;
  HevcDecoderConfig config;
  HeifNclx nclx;  // the item's own nclx colr, for pictures whose VUI gives no colour description
  Str8 data;
  u32 valid;
};

// The primary item of wanted type ("hvc1" accepts any HEVC item type) with its own hvcC, ispe
// and clap, and its coded bytes in the arena. 1 and a valid record, or 0.
i32 HEIF_PrimaryItem(Arena *arena, Str8 *data, const char *wanted_type, HeifPrimaryItem *out);
// The bytes (arena copy) of the first item of the given type.
i32 HEIF_ItemDataByType(Arena *arena, Str8 *data, const char *type, Str8 *out);
// An Exif item (exif_tiff_header_offset then the payload, or a bare TIFF / "Exif\0\0" block).
ImageMetadata *HEIF_ReadExifItem(Arena *arena, Str8 *bytes);
// The metadata of the file's first Exif item, or null.
ImageMetadata *HEIF_ExifOfFile(Arena *arena, Str8 *data);

// Readers of single properties, exposed for tests. Each returns 1 when the payload is usable.
struct HeifClap {
  u32 clean_width, clean_height;
  u32 crop_x, crop_y;
};
i32 HEIF_ReadClap(Str8 payload, u32 ispe_width, u32 ispe_height, HeifClap *out);
i32 HEIF_ReadHvcC(Str8 payload, HevcDecoderConfig *out);
