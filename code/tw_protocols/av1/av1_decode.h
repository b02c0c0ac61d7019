// The AV1 decoder's entry: one shown key frame (an AVIF item's payload) into three 8-bit
// planes. This file holds the OBU layer (split, choice of the sequence header, frame header and
// every tile group), the size checks, the allocation of the planes and the decoding record, and
// the tile loop that starts the symbol decoder and the default CDFs for each tile. The tiles of a
// frame are independent: a lane group shares them out, each lane decoding whole tiles with a
// record of its own.
#pragma once

#include "tw_base/arena.h"
#include "tw_protocols/av1/av1_cdf.h"
#include "tw_protocols/av1/av1_headers.h"
#include "tw_protocols/av1/av1_symbol.h"

struct Av1RgbaTarget;
struct RasterImage;

#define AV1_MAX_OBUS 32
// Coded pictures above this many pixels are refused before anything is allocated.
#define AV1_MAX_PIXELS 8000000ull
#define AV1_MAX_FRAME_SIDE 16384u

enum Av1Failure : u32 {
  Av1Failure_None = 0,
  Av1Failure_Arguments,          // null data or record, empty data
  Av1Failure_NoObu,
  Av1Failure_NoSequenceHeader,
  Av1Failure_NoFrame,            // no frame OBU and no frame header OBU
  Av1Failure_HighBitDepth,       // 10- and 12-bit streams are not decoded
  Av1Failure_FrameHeader,        // refused by the frame header (see Av1HeaderRefusal)
  Av1Failure_NoTileData,
  Av1Failure_TileGroups,         // tile groups missing, repeated, out of order or past the tiles
  Av1Failure_TileSize,           // a tile-size field past the data, or a tile of 0 bytes
  Av1Failure_FrameSize,          // a side outside 1..16384
  Av1Failure_PixelLimit,         // more than 8,000,000 coded pixels, or too much working memory
  Av1Failure_DeclaredSizeLarger, // the container's size exceeds the coded size
  Av1Failure_Cancelled,          // the caller's cancel flag was set during the decode
};

const char *AV1_FailureText(Av1Failure failure, Av1HeaderRefusal refusal);

struct Av1ObuRef {
  u8 obu_type;
  u8 temporal_id, spatial_id;
  const u8 *payload;
  u64 payload_size;
};

struct Av1Span {
  const u8 *data;
  u64 size;
};

// What the OBU layer finds for the frame to decode.
struct Av1Frame {
  Av1SequenceHeader seq;
  Av1FrameHeader fh;
  Av1Span tile_groups[AV1_MAX_OBUS];  // each tile group's bytes, header included, in order
  u32 tile_group_count;
  Av1Failure failure;
  Av1HeaderRefusal refusal;
};

// The decoded picture. Planes are padded to the superblock grid (strides and row counts are
// multiples of the superblock size, halved for subsampled chroma); width and height are the
// coded size, display_width and display_height the container's size (the coded size without
// one), which the conversion crops to. Zeroed at entry; failure and refusal say why a decode
// failed.
struct Av1Planes {
  u8 *y, *u, *v;
  u32 width, height;
  u32 display_width, display_height;
  u32 luma_stride, chroma_stride;
  u32 luma_rows, chroma_rows;
  u8 BitDepth;
  u32 mono_chrome, color_range, subsampling_x, subsampling_y;
  u8 color_primaries, transfer_characteristics, matrix_coefficients;
  Av1Failure failure;
  Av1HeaderRefusal refusal;
};

// The decoding record of one frame, on the caller's arena.
struct Av1DecodeCtx {
  const Av1FrameHeader *fh;
  const Av1SequenceHeader *seq;
  Av1SymbolDecoder *sd;
  u8 *planes[3];
  u32 luma_stride, chroma_stride;
  u32 MiCols, MiRows;
  u32 mi_cols_padded, mi_rows_padded;  // the superblock grid in 4x4 units
  // The current tile in 4x4 units, ends exclusive.
  u32 tile_mi_col_start, tile_mi_col_end, tile_mi_row_start, tile_mi_row_end;
  i32 filter_intra_mode;  // -1: none
  u8 *above_level_ctx[3], *left_level_ctx[3];  // the standard's culLevel, 0 at a reset
  u8 *above_dc_ctx[3], *left_dc_ctx[3];
  u8 *above_txfm_ctx, *left_txfm_ctx;          // 5 at a reset
  u8 *cdef_idx;                                 // one byte per 16x16 luma area, 255 = unset
  u32 cdef_cols, cdef_rows;
  Av1Cdfs cdfs;
  // Per-4x4 maps over the superblock grid (mi_cols_padded x mi_rows_padded), row-major: what
  // later blocks read as context.
  // is_inters: 1 for intra block copy, 0 for intra, 2 before the 4x4 is decoded. tx_sizes are
  // the standard's InterTxSizes, tx_types its TxTypes of luma.
  u8 *mi_sizes, *y_modes, *uv_modes, *skips, *is_inters, *tx_sizes, *tx_types;
  u8 *palette_sizes[2];
  u8 *palette_colors[2];  // 8 per 4x4: luma, then U
  i32 *mvs;               // intra block copy vectors, row and column per 4x4
  // BlockDecoded of the current superblock, per plane, offset by one for the -1 row/column.
  u8 block_decoded[3][34][34];
  u32 read_deltas;
  u32 current_q_index;
  // Restoration references of the tile (values dropped; kept so subexp decoding stays in step).
  i32 ref_lr_wiener[3][2][3];
  i32 ref_sgr_xqd[3][2];
  i32 *coeffs;  // AV1_MAX_COEFFS, zeros between transform blocks (AV1_ReadCoefficientsOnZeros)
  u8 *coeff_level_map;  // AV1_LEVEL_MAP_BYTES, zeros between transform blocks (Av1CoeffContext)
  u8 color_map_y[64 * 64];
  u8 color_map_uv[64 * 64];
  // Set by a block no conforming stream has: the rest of the tile is left as it is.
  u32 stop;
  const u32 *cancel;  // polled between superblock rows; null when not cancellable
  // RGBA written as each superblock row of the tile completes, while its samples are still in
  // the cache; null for planes only.
  const Av1RgbaTarget *rgba;
};

// Reads an unsigned LEB128 of at most 8 bytes at *position (the 8th byte's top bit ignored);
// stops at the end of the data with what it has.
u64 AV1_ReadLeb128(const u8 *data, u64 size, u64 *position);
// Splits data into at most `capacity` OBUs (later ones are ignored); the count.
u32 AV1_SplitObus(const u8 *data, u64 size, Av1ObuRef *obus, u32 capacity);
// Finds and parses the sequence header and the last frame's header, and gathers that frame's
// tile groups. 1 on success; otherwise 0 with out->failure set.
i32 AV1_ReadFrame(const u8 *data, u64 size, Av1Frame *out);
// The tiles of a frame in raster order from its tile groups (tg_start/tg_end honoured, checked
// to cover every tile once in order); tiles has TileCols x TileRows entries.
i32 AV1_LocateTiles(const Av1Frame *frame, Av1Span *tiles, Av1Failure *failure);

// Decodes one picture into planes on arena. width and height are the container's declared
// size, 0 when unknown: used for the pixel limit and the output crop only. 1 on success; on
// failure 0, nothing left on the arena, and planes->failure says why.
i32 AV1_DecodeFrame(Arena *arena, const u8 *data, u64 size, u32 width, u32 height, Av1Planes *planes);
// The same with a cancel flag (read atomically between superblock rows; may be null): a set
// flag ends the decode with Av1Failure_Cancelled.
i32 AV1_DecodeFrameCancellable(Arena *arena, const u8 *data, u64 size, u32 width, u32 height,
                               const u32 *cancel, Av1Planes *planes);

// One decode for AV1_Decode: the item payload, the container's size (0 x 0 when unknown), a
// cancel flag (may be null) and, when rgba_arena is set, the RGBA picture to make beside the
// planes.
struct Av1DecodeRequest {
  Arena *arena;  // the planes and the working memory; lane 0's alone is used
  const u8 *data;
  u64 size;
  u32 width, height;
  const u32 *cancel;
  Arena *rgba_arena;         // null: planes only
  i32 matrix_coefficients;  // the matrix to convert with; -1 for the sequence header's
  u32 format_id;             // of the RGBA image
};

// The decode on every lane of the calling group, each lane called with the same request: lane 0
// reads the headers and allocates, the lanes take whole tiles as they come, and the RGBA
// conversion (when asked for) runs in each tile as its superblock rows complete. Lane 0's
// planes (and rgba, when asked for) hold the result; the return is the same on every lane. On
// failure nothing is left on the arenas. With a group of one lane this is the plain decode.
i32 AV1_Decode(const Av1DecodeRequest *request, Av1Planes *planes, RasterImage *rgba);

// Decodes the current tile of ctx: superblocks in raster order, partitions, blocks. 0 when the
// cancel flag was seen.
i32 AV1_DecodeTileSuperblocks(Av1DecodeCtx *ctx);
