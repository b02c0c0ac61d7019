// Aseprite sprites: the parsed document (header, palette, layers, frames of cels, tags), the cel
// conversion, linked-cel resolution and frame composition behind Aseprite_Decode, and the tag
// playback that picks the next frame of a decoded sprite. The decoder, encoder, probe and tag
// copy themselves are declared with the other formats in raster_formats.h.
#pragma once

#include "tw_protocols/raster/raster_image.h"

#define ASEPRITE_HEADER_SIZE 128
#define ASEPRITE_MAGIC 0xA5E0
#define ASEPRITE_FRAME_MAGIC 0xF1FA
#define ASEPRITE_MAX_LINKS 256
#define ASEPRITE_MAX_CEL_BYTES 268435456ull  // 256 MiB of unconverted cel data

struct AsepriteLayer {
  u16 flags;  // bit 0 visible
  u16 layer_type;  // 0 image, 1 group, 2 tilemap
  u16 blend_mode;
  u8 opacity;
};

struct AsepriteCel {
  u16 layer_index;
  i16 x;
  i16 y;
  u8 opacity;
  u32 linked;
  u16 linked_frame;
  u32 width;
  u32 height;
  u32 *pixels;  // RGBA words (bytes R, G, B, A in memory), or null
};

struct AsepriteFrame {
  u16 duration_ms;
  AsepriteCel *cels;
  u32 cel_count;
  u32 cel_capacity;
};

struct AsepriteDocument {
  u8 header[ASEPRITE_HEADER_SIZE];
  u32 width;
  u32 height;
  u32 depth;
  u32 bytes_per_pixel;
  u32 transparent_index;
  u16 default_duration_ms;
  u32 palette[256];  // RGBA words
  AsepriteLayer *layers;
  u32 layer_count;
  u32 layer_capacity;
  AsepriteFrame *frames;  // the header's frame count (at least 1); frames the file never reaches have no cels
  u32 frame_count;
  AsepriteTag *tags;
  u32 tag_count;
  u64 cel_bytes;  // converted cel buffers so far, held with the frames to the pixel limits' byte limit
};

// 1 on success. Refuses what the probe refuses, depths below 8 or above 39, and sprites whose
// sides or frames x width x height x 4 bytes break the pixel limits (checked before any frame).
b32 Aseprite_Parse(Arena *arena, Str8 bytes, AsepriteDocument *out);
// One cel's pixels as RGBA words in a fresh zeroed array; *out is left alone when the data is
// shorter than width x height x bytes per pixel or the pixel size has no conversion.
void Aseprite_CelToRgba(Arena *arena, const u8 *data, u64 byte_count, u32 bytes_per_pixel, u32 width, u32 height,
                        const u32 *palette, u32 transparent_index, u32 **out);
// The cel a linked cel stands for (a cel that is not linked is its own answer); null for a
// broken, looping or over-long chain or a result without pixels.
const AsepriteCel *Aseprite_ResolveLinkedCel(const AsepriteFrame *frames, u32 frame_count, const AsepriteCel *cel,
                                             u32 depth);
void Aseprite_DrawCel(u8 *canvas, u32 canvas_width, u32 canvas_height, const AsepriteCel *cel,
                      const AsepriteLayer *layer);
void Aseprite_BlendOver(u8 *destination, u32 source);

////////////////////////////////
// Tag playback

enum : u32 {
  AsepritePlay_All = 0,          // the whole animation, honouring each tag while inside it
  AsepritePlay_SelectedTag = 1,  // the selected tag, looped
};

// Kept by the application; the time accumulator is the caller's.
struct AsepritePlayback {
  u32 mode;
  u32 current_frame;
  f32 time_accumulator;
  u32 selected_tag;
  i32 step;        // +1 or -1
  i32 active_tag;  // -1 none
  u32 repeats_done;
  u32 turned;  // 1 once a ping-pong pass has turned round
  u32 finished;
};

void Aseprite_TagPlaybackInit(AsepritePlayback *state, const RasterImage *image, u32 mode, u32 tag_index);
// The frames after `current_frame`; `tags` is the image's list for a sprite, else null.
u32 Aseprite_NextFrame(AsepritePlayback *state, const AsepriteTagList *tags, u32 frame_count, u32 current_frame);
u32 Aseprite_NextFrameInSelectedTag(AsepritePlayback *state, const AsepriteTagList *tags, u32 frame_count,
                                    u32 current_frame);
