// OpenEXR: single-part scanline files whose blocks are stored plain or ZIP-compressed (one or
// sixteen lines a block), their half, float or unsigned-integer channels tone-mapped to RGBA8 with
// a gamma of 1/2.2. EXR_Decode is declared with the other format entry points.
#pragma once

#include "tw_protocols/raster/raster_formats.h"

#define EXR_MAGIC 0x01312F76u
#define EXR_FLAG_TILED 0x200u
#define EXR_FLAG_LONG_NAMES 0x400u
#define EXR_FLAG_DEEP 0x800u
#define EXR_FLAG_MULTI_PART 0x1000u
#define EXR_MAX_CHANNELS 32
#define EXR_MAX_NAME 255

enum ExrPixelType : u32 {
  ExrPixelType_Uint = 0,
  ExrPixelType_Half = 1,
  ExrPixelType_Float = 2,
};

enum ExrCompression : u8 {
  ExrCompression_None = 0,
  ExrCompression_Rle = 1,
  ExrCompression_Zips = 2,  // ZIP, one line a block
  ExrCompression_Zip = 3,   // ZIP, sixteen lines a block
};

enum ExrRole : i32 {
  ExrRole_Ignored = -1,
  ExrRole_Red = 0,
  ExrRole_Green = 1,
  ExrRole_Blue = 2,
  ExrRole_Alpha = 3,
  ExrRole_Luminance = 4,
};

struct ExrChannel {
  u8 name[EXR_MAX_NAME + 1];  // zero-terminated
  u32 name_length;
  u32 pixel_type;        // ExrPixelType
  u32 bytes_per_sample;  // 2 for half, 4 otherwise
  i32 role;              // ExrRole
};

struct ExrHeader {
  i32 x_min, y_min, x_max, y_max;  // the data window, inclusive
  u8 compression;                  // ExrCompression
  u32 data_window_seen;
  u32 tiled;
  u32 channel_count;
  ExrChannel channels[EXR_MAX_CHANNELS];
  u64 bytes_per_line;  // the sum over channels of bytes per sample x width
  u32 width, height;
};

// The tone map of every half value by its bits, for colour and for alpha: the same bytes as
// EXR_ColourByte and EXR_AlphaByte give, without a power per sample.
struct ExrToneTables {
  u8 colour[65536];
  u8 alpha[65536];
};

// Reads the attributes from *position (8 for a file) through the empty name that ends them and
// leaves *position after it. 0 on a truncated or malformed attribute, a missing data window, an
// empty channel list, a "tiles" attribute, a compression other than 0, 2 or 3, or an inverted
// window or one wider or taller than 2^32 - 1.
b32 EXR_ReadHeader(Str8 bytes, u64 *position, ExrHeader *out);
// Reads a "chlist" value of attribute_size bytes at *position into the header's channels.
b32 EXR_ReadChannelList(Str8 bytes, u64 *position, u64 attribute_size, ExrHeader *header);
// The role of a channel by its exact name ("R" or "r" red, ... "Y" or "y" luminance).
i32 EXR_ChannelRole(const u8 *name, u32 name_length);

// One block at file offset block_offset: unpacked onto the scratch arena (the caller pops it after
// the block) and converted into its rows of pixels (width x height RGBA8). tables may be null.
b32 EXR_DecodeBlock(Arena *scratch, Str8 bytes, const ExrHeader *header, u64 block_offset, u8 *pixels,
                    const ExrToneTables *tables);
// Converts one unpacked line (each channel's samples for the whole width, channel after channel)
// into a row of width RGBA8 pixels. tables (may be null) speeds up half channels.
void EXR_ConvertLine(const ExrHeader *header, const u8 *line, u8 *row, const ExrToneTables *tables);

f32 EXR_HalfToFloat(u16 half);
// Tone map of one colour value (NaN 0) and one alpha value (NaN 255).
u8 EXR_ColourByte(f32 value);
u8 EXR_AlphaByte(f32 value);
void EXR_BuildToneTables(ExrToneTables *tables);
