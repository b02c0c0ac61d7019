// Text drawn on the GPU from glyph outlines: each glyph becomes one quad of four 80-byte
// vertices whose pixel shader evaluates the glyph's quadratic curves, found through the
// horizontal and vertical bands of the face's band texture. The curve and band textures come
// ready-made in every FNTO face; they are uploaded once per face and thread.
#pragma once

#include "tw_draw/draw.h"
#include "tw_font_cache/font_cache.h"

// Fifteen values of a face's glyph record, in the order the quads use them. Em units, y
// growing down (negative above the baseline).
struct DR_SlugGlyphData {
  f32 advance;
  f32 x0, y0, x1, y1;
  u32 band_column;
  u32 band_row;
  u32 first_band_count;   // horizontal bands
  u32 second_band_count;  // vertical bands
  f32 band_transform[4];
  u32 outline_size;  // 0: nothing to draw
  u32 flag;          // 1: even-odd fill
};

struct DR_SlugGlyphEntry {
  DR_SlugGlyphEntry *next;
  FNT_FaceHandle face;
  u32 glyph_index;
  DR_SlugGlyphData data;
};

struct DR_SlugFaceEntry {
  DR_SlugFaceEntry *next;
  FNT_FaceHandle face;
  GPU_Texture curve_texture;
  GPU_Texture band_texture;
};

// Curve and band data of faces that carry none of their own. Every face of the system carries
// prebuilt data, so nothing fills these and such a face draws nothing.
struct DR_SlugGlyphBuilder {
  FNT_CurveTexel *curve_texels;
  FNT_BandTexel *band_texels;
  u32 *glyph_table;
  GPU_Texture curve_texture;
  GPU_Texture band_texture;
  u64 curve_uploaded_size;
  u64 band_uploaded_size;
};

#define DR_SLUG_GLYPH_SLOT_COUNT 256

struct DR_SlugContext {
  Arena *arena;
  DR_SlugGlyphBuilder builder;
  // The glyph cache, hashed by glyph index so a lookup walks a short list.
  DR_SlugGlyphEntry *glyph_slots[DR_SLUG_GLYPH_SLOT_COUNT];
  DR_SlugFaceEntry *first_face;
  f32 glyph_scale;  // each glyph pass's scale; 1.0 unless set
};

// One corner of a glyph quad, as the glyph shader reads it.
struct DR_SlugVertex {
  Vec2F32 position;   // pixels
  Vec2F32 dilation;   // each -1 or +1
  Vec2F32 em;         // the corner in em
  u32 location;       // band column | (band row | 0x8000) << 16
  u32 band_word;      // second count - 1 | (first count - 1 + 0x200 [+ 0x100 even-odd]) << 16
  Vec4F32 inverse_size;  // (1/size, 0, 0, 1/size)
  Vec4F32 band_transform;
  Vec4F32 color;
};
static_assert(sizeof(DR_SlugVertex) == 80, "glyph vertices are 80 bytes");

// Room left around a glyph's box for its anti-aliased edge, in em.
#define DR_SLUG_QUAD_MARGIN_EM 0.06f
#define DR_SLUG_VERTEX_CHUNK_CAP 64

void DR_SlugEnsureContext(void);
// The thread's context; none before the first DR_SlugEnsureContext.
DR_SlugContext *DR_SlugThreadContext(void);
// All zero for a face that is not an FNTO face or an index beyond its glyphs.
DR_SlugGlyphData *DR_SlugGlyph(FNT_FaceHandle face, u32 glyph_index);
// The face's textures, made on first use; none for a face without curve and band data or
// when they cannot be made.
DR_SlugFaceEntry *DR_SlugFaceTextures(FNT_FaceHandle face);
// The glyph pass of the current bucket to append quads to; none without a bucket, without
// textures or under an empty clip.
GPU_SlugPassParams *DR_SlugPassFor(GPU_Texture curve_texture, GPU_Texture band_texture);
void DR_SlugPackGlyphQuad(const DR_SlugGlyphData *glyph, Vec2F32 pen, f32 size, const Vec4F32 *color, DR_SlugVertex out[4]);
// Draws text (UTF-8) on one baseline from pen.x, without line breaks.
void DR_SlugRun(FNT_Key font, f32 size, Vec2F32 pen, const Vec4F32 *color, Str8 text);
// Releases the thread's face textures (deferred) and cached glyphs; the glyph scale stays.
// Called before a GPU switch drops the device.
void DR_SlugResetContext(void);

// Half-float bits of x, truncating the mantissa (no rounding).
u32 F16FromF32(f32 x);
