// Glyph quads from curve data: the per-thread glyph and face-texture caches, glyph passes,
// quad packing and the run walk.
#include "tw_draw/draw_slug.h"

#include <math.h>

#include "tw_draw/draw_internal.h"
#include "tw_draw/draw_text.h"

static thread_local DR_SlugContext *dr_slug_context = 0;

static DR_SlugContext *DR_SlugContextMake(f32 glyph_scale) {
  Arena *arena = ArenaAllocDefault();
  DR_SlugContext *ctx = PushStruct(arena, DR_SlugContext);
  ctx->arena = arena;
  ctx->glyph_scale = glyph_scale > 0 ? glyph_scale : 1.0f;
  return ctx;
}

void DR_SlugEnsureContext(void) {
  if (!dr_slug_context) dr_slug_context = DR_SlugContextMake(1.0f);
}

DR_SlugContext *DR_SlugThreadContext(void) { return dr_slug_context; }

////////////////////////////////
// Half floats

u32 F16FromF32(f32 x) {
  u32 bits;
  memcpy(&bits, &x, sizeof(bits));
  u32 sign = (bits >> 16) & 0x8000u;
  u32 exponent = (bits >> 23) & 0xFFu;
  u32 mantissa = bits & 0x7FFFFFu;
  if (exponent == 0xFF) return sign | (mantissa ? 0x7E00u : 0x7C00u);
  if (exponent == 0) return sign;  // zero and f32 denormals
  if (exponent >= 143) return sign | 0x7C00u;  // |x| >= 65536
  if (exponent > 112) return sign | ((exponent - 112) << 10) | (mantissa >> 13);
  if (exponent >= 102) return sign | (((mantissa | 0x800000u) >> (113 - exponent)) >> 13);
  return sign;
}

////////////////////////////////
// Glyph data and face textures

static b32 DR_SlugFaceMatch(FNT_FaceHandle a, FNT_FaceHandle b) { return a.face == b.face && a.tag == b.tag; }

DR_SlugGlyphData *DR_SlugGlyph(FNT_FaceHandle face, u32 glyph_index) {
  DR_SlugEnsureContext();
  DR_SlugContext *ctx = dr_slug_context;
  DR_SlugGlyphEntry **slot = &ctx->glyph_slots[glyph_index % DR_SLUG_GLYPH_SLOT_COUNT];
  for (DR_SlugGlyphEntry *entry = *slot; entry; entry = entry->next) {
    if (entry->glyph_index == glyph_index && DR_SlugFaceMatch(entry->face, face)) return &entry->data;
  }
  DR_SlugGlyphEntry *entry = PushStruct(ctx->arena, DR_SlugGlyphEntry);
  entry->face = face;
  entry->glyph_index = glyph_index;
  FNT_OutlineFace *outline = FNT_OutlineFaceFromHandle(face);
  if (outline && glyph_index < outline->glyph_count) {
    const FNT_OutlineGlyph *g = &outline->glyphs[glyph_index];
    DR_SlugGlyphData *d = &entry->data;
    d->advance = g->advance;
    d->x0 = g->box_left;
    d->y0 = g->box_top;
    d->x1 = g->box_right;
    d->y1 = g->box_bottom;
    d->band_column = g->band_column;
    d->band_row = g->band_row;
    d->first_band_count = g->first_band_count;
    d->second_band_count = g->second_band_count;
    for (u32 i = 0; i < 4; i += 1) d->band_transform[i] = g->band_transform[i];
    d->outline_size = g->outline_size;
    d->flag = g->flag;
  }
  entry->next = *slot;
  *slot = entry;
  return &entry->data;
}

DR_SlugFaceEntry *DR_SlugFaceTextures(FNT_FaceHandle face) {
  DR_SlugEnsureContext();
  DR_SlugContext *ctx = dr_slug_context;
  for (DR_SlugFaceEntry *entry = ctx->first_face; entry; entry = entry->next) {
    if (DR_SlugFaceMatch(entry->face, face)) return entry;
  }
  FNT_OutlineFace *outline = FNT_OutlineFaceFromHandle(face);
  if (!outline || !outline->curve_texels || !outline->band_texels) return 0;
  if (outline->curve_width < 1 || outline->curve_height < 1 || outline->band_width < 1 || outline->band_height < 1) return 0;
  u64 curve_count = (u64)outline->curve_width * (u64)outline->curve_height;
  TempArena scratch = ScratchBegin(0, 0);
  u16 *halves = PushArrayNoZero(scratch.arena, u16, 4 * curve_count);
  for (u64 i = 0; i < curve_count; i += 1) {
    for (u32 c = 0; c < 4; c += 1) halves[4 * i + c] = (u16)F16FromF32(outline->curve_texels[i].v[c]);
  }
  u64 curve_size = (u64)(u32)outline->curve_width | ((u64)(u32)outline->curve_height << 32);
  u64 band_size = (u64)(u32)outline->band_width | ((u64)(u32)outline->band_height << 32);
  GPU_Texture curve = GPU_TextureAlloc(curve_size, halves, 0, 0, GPU_Format_R16G16B16A16_FLOAT);
  ScratchEnd(scratch);
  if (!curve) return 0;
  GPU_Texture band = GPU_TextureAlloc(band_size, outline->band_texels, 0, 0, GPU_Format_R32G32B32A32_UINT);
  if (!band) {
    GPU_TextureRelease(curve);
    return 0;
  }
  DR_SlugFaceEntry *entry = PushStruct(ctx->arena, DR_SlugFaceEntry);
  entry->face = face;
  entry->curve_texture = curve;
  entry->band_texture = band;
  entry->next = ctx->first_face;
  ctx->first_face = entry;
  return entry;
}

////////////////////////////////
// Passes and quads

static b32 DR_RectEqual(Rect2F32 a, Rect2F32 b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1; }

GPU_SlugPassParams *DR_SlugPassFor(GPU_Texture curve_texture, GPU_Texture band_texture) {
  if (!dr_context || !dr_context->bucket_stack || !curve_texture || !band_texture) return 0;
  DR_Bucket *bucket = dr_context->bucket_stack->bucket;
  Rect2F32 clip = bucket->top_clip->value;
  if (!GPU_RectIsNoClip(clip) && (clip.x1 <= clip.x0 || clip.y1 <= clip.y0)) return 0;
  DR_SlugEnsureContext();
  GPU_Pass *pass = DR_PassForInstancedDraw(bucket, GPU_PassKind_Slug2D);
  GPU_SlugPassParams *params = (GPU_SlugPassParams *)pass->payload;
  if (params->vertices.element_size == 0) {
    params->clip = GPU_NoClipRect();
    params->vertices.element_size = sizeof(DR_SlugVertex);
  }
  f32 scale = dr_slug_context->glyph_scale > 0 ? dr_slug_context->glyph_scale : 1.0f;
  if (params->curve_texture &&
      (params->curve_texture != curve_texture || params->band_texture != band_texture || params->scale != scale || !DR_RectEqual(params->clip, clip))) {
    pass = GPU_PassListPush(dr_context->arena, &bucket->pass_list, GPU_PassKind_Slug2D, 1);
    params = (GPU_SlugPassParams *)pass->payload;
    params->vertices.element_size = sizeof(DR_SlugVertex);
  }
  params->scale = scale;
  params->clip = clip;
  params->curve_texture = curve_texture;
  params->band_texture = band_texture;
  return params;
}

void DR_SlugPackGlyphQuad(const DR_SlugGlyphData *glyph, Vec2F32 pen, f32 size, const Vec4F32 *color, DR_SlugVertex out[4]) {
  if (size == 0) return;
  const f32 m = DR_SLUG_QUAD_MARGIN_EM;
  Vec2F32 corners[4] = {{glyph->x0 - m, glyph->y0 - m}, {glyph->x1 + m, glyph->y0 - m}, {glyph->x1 + m, glyph->y1 + m}, {glyph->x0 - m, glyph->y1 + m}};
  Vec2F32 directions[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  u32 location = (glyph->band_column & 0xFFFFu) | (((glyph->band_row & 0x7FFFu) | 0x8000u) << 16);
  u32 high = ((glyph->first_band_count - 1) & 0xFFu) + 0x200u + (glyph->flag ? 0x100u : 0u);
  u32 band_word = ((glyph->second_band_count - 1) & 0xFFFFu) | (high << 16);
  for (u32 i = 0; i < 4; i += 1) {
    DR_SlugVertex *v = &out[i];
    v->position = Vec2F32{pen.x + corners[i].x * size, pen.y + corners[i].y * size};
    v->dilation = directions[i];
    v->em = corners[i];
    v->location = location;
    v->band_word = band_word;
    v->inverse_size = Vec4F32{1.0f / size, 0, 0, 1.0f / size};
    v->band_transform = Vec4F32{glyph->band_transform[0], glyph->band_transform[1], glyph->band_transform[2], glyph->band_transform[3]};
    v->color = *color;
  }
}

////////////////////////////////
// Runs

// The advance of a space in em: the face's space glyph, else its "n", else half an em.
static f32 DR_SlugSpaceAdvance(FNT_FaceHandle face) {
  u32 glyph = 0;
  if (fnt_face_backend && fnt_face_backend->glyph_from_codepoint) {
    glyph = fnt_face_backend->glyph_from_codepoint(face, ' ');
    if (glyph == 0) glyph = fnt_face_backend->glyph_from_codepoint(face, 'n');
  }
  f32 advance = glyph ? DR_SlugGlyph(face, glyph)->advance : 0;
  return advance > 0 ? advance : 0.5f;
}

void DR_SlugRun(FNT_Key font, f32 size, Vec2F32 pen, const Vec4F32 *color_in, Str8 text) {
  if (!(size > 0) || text.size == 0 || !text.str || !color_in) return;
  Vec4F32 color = *color_in;
  f32 transparency = DR_TopTransparency();
  if (transparency > 0) color.w *= 1.0f - transparency;
  DR_SlugEnsureContext();
  DR_SlugContext *ctx = dr_slug_context;
  FNT_FaceHandle face = FNT_FaceFromKey(font);
  if (!face.face && !face.tag) return;
  GPU_Texture curve_texture = ctx->builder.curve_texture, band_texture = ctx->builder.band_texture;
  if (face.tag == FNT_FACE_TAG_FNTO) {
    DR_SlugFaceEntry *textures = DR_SlugFaceTextures(face);
    curve_texture = textures ? textures->curve_texture : 0;
    band_texture = textures ? textures->band_texture : 0;
  }
  GPU_SlugPassParams *pass = DR_SlugPassFor(curve_texture, band_texture);
  if (!pass) return;
  FNT_GlyphFromCodepointFn *glyph_from_codepoint = fnt_face_backend ? fnt_face_backend->glyph_from_codepoint : 0;
  FNT_KerningPairFn *kerning_pair = fnt_face_backend ? fnt_face_backend->kerning_pair : 0;
  if (!glyph_from_codepoint) return;
  b32 tinted = dr_context->highlight_region_count > 0;
  f32 space_advance = -1;
  f32 x = 0;
  u32 previous = 0;
  for (u64 i = 0; i < text.size;) {
    UnicodeDecode decode = UTF8Decode(text.str + i, text.size - i, 0);
    i += decode.inc ? decode.inc : 1;
    u32 cp = decode.codepoint;
    if (cp == 0 || cp == 0xFFFD) {
      previous = 0;
      continue;
    }
    if (cp == ' ' || cp == '\t') {
      if (space_advance < 0) space_advance = DR_SlugSpaceAdvance(face);
      x += space_advance * size * (cp == '\t' ? 4.0f : 1.0f);
      previous = 0;
      continue;
    }
    u32 glyph = glyph_from_codepoint(face, cp);
    if (glyph == 0) {
      previous = 0;
      continue;
    }
    if (previous && kerning_pair) x += kerning_pair(face, previous, glyph) * size;
    DR_SlugGlyphData *data = DR_SlugGlyph(face, glyph);
    if (data->outline_size != 0) {
      DR_SlugVertex quad[4];
      DR_SlugPackGlyphQuad(data, Vec2F32{pen.x + x, pen.y}, size, &color, quad);
      f32 middle_y = (quad[0].position.y + quad[2].position.y) * 0.5f;
      for (u32 k = 0; k < 4; k += 1) {
        if (tinted) quad[k].color = DR_HighlightColorAt(Vec2F32{quad[k].position.x, middle_y}, quad[k].color);
        DR_SlugVertex *v = (DR_SlugVertex *)ChunkListPush(dr_context->arena, &pass->vertices, DR_SLUG_VERTEX_CHUNK_CAP);
        *v = quad[k];
      }
    }
    x += data->advance * size;
    previous = glyph;
  }
}

void DR_SlugResetContext(void) {
  DR_SlugContext *ctx = dr_slug_context;
  if (!ctx) {
    DR_SlugEnsureContext();
    return;
  }
  f32 scale = ctx->glyph_scale;
  if (ctx->builder.curve_texture) GPU_TextureRelease(ctx->builder.curve_texture);
  if (ctx->builder.band_texture) GPU_TextureRelease(ctx->builder.band_texture);
  for (DR_SlugFaceEntry *entry = ctx->first_face; entry; entry = entry->next) {
    GPU_TextureRelease(entry->curve_texture);
    GPU_TextureRelease(entry->band_texture);
  }
  dr_slug_context = 0;
  ArenaRelease(ctx->arena);
  dr_slug_context = DR_SlugContextMake(scale);
}
