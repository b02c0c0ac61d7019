// The WebP codec: the RIFF container with its chunk index and metadata blobs, alpha planes,
// animation compositing, the lossless (VP8L) decoder with its predictors, and the lossless
// encoder. Lossy ("VP8 ") pictures go to WebP_DecodeVP8.
#pragma once

#include "tw_protocols/raster/raster_formats.h"

////////////////////////////////
// Container

// One top-level chunk: the tag as its four bytes read little-endian, the payload's offset in
// the file and the size field of its header.
struct WebPChunkRef {
  u32 tag;
  u64 offset;
  u64 size;
};

// One "ANMF" chunk and the fields of its 16-byte frame header.
struct WebPFrameRecord {
  u64 payload_offset;
  u64 payload_size;
  u32 x;
  u32 y;
  u32 width;
  u32 height;
  u32 duration;  // milliseconds
  u32 blend;     // 1 alpha-blend, 0 overwrite
  u32 dispose;   // 1 clear the frame's rectangle after showing it
};

struct WebPChunkIndex {
  Str8 file;
  WebPChunkRef vp8x;
  WebPChunkRef vp8;
  WebPChunkRef vp8l;
  WebPChunkRef alph;
  WebPChunkRef anim;
  WebPChunkRef iccp;  // the first of each metadata tag with a nonzero size
  WebPChunkRef exif;
  WebPChunkRef xmp;
  WebPFrameRecord *frames;
  u32 frame_count;
  u32 has_vp8x;
  u32 has_vp8;
  u32 has_vp8l;
  u32 animated;
};

#define WEBP_MAX_FRAMES 4096u

// 1 when the file holds a picture chunk or at least one usable frame record. Frame records are
// pushed on the arena; a null arena makes none.
b32 WebP_ParseChunks(Arena *arena, Str8 file, WebPChunkIndex *index);
// Copies of the ICC, EXIF and XMP payloads; null when none of them has bytes.
WebPMetadata *WebP_ReadMetadataChunks(Arena *arena, const WebPChunkIndex *index, Str8 file);
// Replaces the image's alpha with the plane of an "ALPH" payload (header byte included).
b32 WebP_ApplyAlphaChunk(Arena *arena, Str8 payload, RasterImage *image);
// The picture inside one "ANMF" payload, with its alpha plane.
void WebP_DecodeFrame(RasterImage *out, Arena *arena, Str8 file, const WebPFrameRecord *record);

// The "VP8 " payload (a VP8 key frame) to an RGBA8 image, without loop filter and with nearest
// chroma (webp_vp8.cpp).
void WebP_DecodeVP8(RasterImage *out, Arena *arena, Str8 payload);

////////////////////////////////
// Animation

void WebP_DecodeAnimation(RasterImage *out, Arena *arena, Str8 file, const WebPChunkIndex *index);
// Draws a decoded frame at (x, y), clipped to the canvas; blend 1 composites with straight alpha.
void WebP_CompositeFrame(u8 *canvas, u32 canvas_width, u32 canvas_height, const RasterImage *frame, u32 x, u32 y,
                         u32 blend);
// Milliseconds to centiseconds, rounded, at least 1.
u32 WebP_DurationCentiseconds(u32 milliseconds);

////////////////////////////////
// Lossless bitstream (decoding)

// The "VP8L" payload to an RGBA8 image.
void WebP_DecodeVP8L(RasterImage *out, Arena *arena, Str8 payload);
// The headerless lossless image of an "ALPH" chunk; its green channel fills the plane.
b32 WebP_DecodeVP8LAlpha(Arena *arena, Str8 payload, u32 width, u32 height, u8 *plane);

// Predictors of the lossless format on ARGB pixels: left points at the pixel to the left of the
// current one, top at the pixel above it (top[-1] above-left, top[1] above-right).
typedef u32 WebP_PredictFn(const u32 *left, const u32 *top);
// output[x] = residuals[x] + prediction, where the prediction of x reads output[x - 1] (the
// caller provides output[-1]) and upper[x - 1 .. x + 1].
typedef void WebP_PredictAddFn(const u32 *residuals, const u32 *upper, u32 count, u32 *output);
extern WebP_PredictFn *const WebP_PredictTable[14];
extern WebP_PredictAddFn *const WebP_PredictAddTable[16];
u32 WebP_Predict0(const u32 *left, const u32 *top);
u32 WebP_Predict1(const u32 *left, const u32 *top);
u32 WebP_Predict2(const u32 *left, const u32 *top);
u32 WebP_Predict3(const u32 *left, const u32 *top);
u32 WebP_Predict4(const u32 *left, const u32 *top);
u32 WebP_Predict5(const u32 *left, const u32 *top);
u32 WebP_Predict6(const u32 *left, const u32 *top);
u32 WebP_Predict7(const u32 *left, const u32 *top);
u32 WebP_Predict8(const u32 *left, const u32 *top);
u32 WebP_Predict9(const u32 *left, const u32 *top);
u32 WebP_Predict10(const u32 *left, const u32 *top);
u32 WebP_Predict11(const u32 *left, const u32 *top);
u32 WebP_Predict12(const u32 *left, const u32 *top);
u32 WebP_Predict13(const u32 *left, const u32 *top);
void WebP_PredictAdd0(const u32 *residuals, const u32 *upper, u32 count, u32 *output);
void WebP_PredictAdd1(const u32 *residuals, const u32 *upper, u32 count, u32 *output);
// Modes 2 to 13: the generic add loop with that mode's predictor inlined.
void WebP_PredictAdd2(const u32 *residuals, const u32 *upper, u32 count, u32 *output);
void WebP_PredictAdd3(const u32 *residuals, const u32 *upper, u32 count, u32 *output);
void WebP_PredictAdd4(const u32 *residuals, const u32 *upper, u32 count, u32 *output);
void WebP_PredictAdd5(const u32 *residuals, const u32 *upper, u32 count, u32 *output);
void WebP_PredictAdd6(const u32 *residuals, const u32 *upper, u32 count, u32 *output);
void WebP_PredictAdd7(const u32 *residuals, const u32 *upper, u32 count, u32 *output);
void WebP_PredictAdd8(const u32 *residuals, const u32 *upper, u32 count, u32 *output);
void WebP_PredictAdd9(const u32 *residuals, const u32 *upper, u32 count, u32 *output);
void WebP_PredictAdd10(const u32 *residuals, const u32 *upper, u32 count, u32 *output);
void WebP_PredictAdd11(const u32 *residuals, const u32 *upper, u32 count, u32 *output);
void WebP_PredictAdd12(const u32 *residuals, const u32 *upper, u32 count, u32 *output);
void WebP_PredictAdd13(const u32 *residuals, const u32 *upper, u32 count, u32 *output);
// Channel-wise sum modulo 256.
inline u32 WebP_AddPixels(u32 a, u32 b) {
  u32 alpha_green = (a & 0xFF00FF00u) + (b & 0xFF00FF00u);
  u32 red_blue = (a & 0x00FF00FFu) + (b & 0x00FF00FFu);
  return (alpha_green & 0xFF00FF00u) | (red_blue & 0x00FF00FFu);
}

////////////////////////////////
// Lossless bitstream (encoding)

struct VP8L_BitWriter {
  u8 *buffer;
  u64 capacity;
  u64 position;
  u32 accumulator;
  u32 bit_count;
  u32 overflow;
};
void VP8L_WriteBits(VP8L_BitWriter *writer, u32 value, u32 count);
void VP8L_FixedCodeLengths(u32 alphabet_size, u8 *lengths);
void VP8L_CanonicalCodes(u32 alphabet_size, const u8 *lengths, u16 *codes);
void WebP_WriteHuffmanCode(VP8L_BitWriter *writer, const u8 *lengths, u32 alphabet_size);
// One frame's VP8L bitstream on the working arena, which keeps nothing else of the call (the
// working buffers are popped); 0 on failure, the arena back where it was.
b32 WebP_EncodeVP8LFrame(Arena *arena, const u8 *pixels, u32 width, u32 height, u8 **out_data, u64 *out_size);
