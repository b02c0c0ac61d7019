// Draw primitives that append instances to the current bucket: rectangles, images, white
// clipped rectangles, triangles, lines and curve lines, shapes, blur and invert regions.
#include "tw_draw/draw_internal.h"

#include <cmath>

// Appends drawing to the current bucket as passes that hold batches of instances or vertices. An
// instanced primitive asks for a pass of its kind, reuses that pass's last batch if the bucket's
// parameters still match, and otherwise pushes a new one, so draw order is kept while similar
// neighbours share a batch. Blur and invert skip batching and write records straight into their
// pass's payload. Everything recorded lives in the thread context's arena, so returned pointers
// last no longer than the next DR_BeginFrame.
static DR_RectInstance *DR_RectInstancePush(DR_Bucket *bucket) {
  GPU_Pass *pass = DR_PassForInstancedDraw(bucket, GPU_PassKind_Rect);
  GPU_BatchedPassParams *params = (GPU_BatchedPassParams *)pass->payload;
  DR_Batch *batch = params->last_batch;
  if (!DR_BatchParamsMatch(batch, bucket)) batch = DR_BatchPush(params, bucket, sizeof(DR_RectInstance));
  return (DR_RectInstance *)ChunkListPush(dr_context->arena, &batch->instances, DR_RECT_CHUNK_CAP);
}

// Fills what rectangles and images share; the source rectangle, texture and color_only are left to
// the caller. Clip and opacity are copied into the instance, so changing either between two
// rectangles does not need a new batch.
static void DR_RectInstanceFill(DR_RectInstance *inst, DR_Bucket *bucket, const Rect2F32 *rect, const Vec4F32 *color,
                                f32 corner_radius, f32 border_thickness, f32 edge_softness) {
  inst->dst = *rect;
  for (u32 i = 0; i < 4; i += 1) {
    inst->colors[i] = *color;
    inst->corner_radii[i] = corner_radius;
  }
  inst->border_thickness = border_thickness;
  inst->edge_softness = edge_softness;
  // The stack holds transparency, not opacity: 0.25 on top gives 0.75, and the bottom value 0
  // gives fully opaque.
  inst->opacity = 1.0f - bucket->top_transparency->value;
  inst->clip = bucket->top_clip->value;
}

DR_RectInstance *DR_Rect(const Rect2F32 *rect, const Vec4F32 *color, f32 corner_radius, f32 border_thickness, f32 edge_softness) {
  DR_Bucket *bucket = DR_CurrentBucket();
  DR_RectInstance *inst = DR_RectInstancePush(bucket);
  DR_RectInstanceFill(inst, bucket, rect, color, corner_radius, border_thickness, edge_softness);
  inst->color_only = 1;
  inst->texture_index = GPU_TextureDescriptorIndex(0);
  return inst;
}

u32 DR_RectRing(const Rect2F32 *rect, const Vec4F32 *color) {
  Rect2F32 r = *rect;
  b32 whole = r.x0 == floorf(r.x0) && r.y0 == floorf(r.y0) && r.x1 == floorf(r.x1) && r.y1 == floorf(r.y1);
  Mat3x3F32 identity = DR_Mat3x3Identity();
  // Compares bytes, so a pushed identity counts as plain, while one containing -0.0 merely falls
  // back to DR_Rect.
  b32 plain = memcmp(&DR_CurrentBucket()->top_transform->value, &identity, sizeof(identity)) == 0;
  // On whole-pixel edges without a transform the bordered rectangle's coverage is exactly 1 on
  // the outermost pixels and exactly 0 inside, as hard-edged strips' is; elsewhere it is drawn
  // itself. At least three pixels leave the side edges a row of their own.
  if (!whole || !plain || r.x1 - r.x0 < 3 || r.y1 - r.y0 < 3) {
    DR_Rect(rect, color, 0, 1, 0.5f);
    return 1;
  }
  // Top and bottom span the width; the sides fit between them, so no corner is blended twice.
  Rect2F32 edges[4] = {
      {r.x0, r.y0, r.x1, r.y0 + 1},
      {r.x0, r.y1 - 1, r.x1, r.y1},
      {r.x0, r.y0 + 1, r.x0 + 1, r.y1 - 1},
      {r.x1 - 1, r.y0 + 1, r.x1, r.y1 - 1},
  };
  // For {0, 0, 10, 5} the strips cover 10 + 10 + 3 + 3 = 26 pixels, which is the 50 of the whole
  // less the 8 x 3 inside.
  for (Rect2F32 &edge : edges) DR_Rect(&edge, color, 0, 0, 0);
  return 4;
}

DR_RectInstance *DR_Image(const Rect2F32 *dst, const Rect2F32 *src, GPU_Texture texture, const Vec4F32 *color, f32 corner_radius,
                          f32 border_thickness, f32 edge_softness) {
  DR_Bucket *bucket = DR_CurrentBucket();
  DR_RectInstance *inst = DR_RectInstancePush(bucket);
  DR_RectInstanceFill(inst, bucket, dst, color, corner_radius, border_thickness, edge_softness);

  // The size packs the width into the low 32 bits and the height into the high 32. A size of 0
  // counts as no texture: the source then stays in texels, and its edges are all treated as
  // interior.
  u64 size = texture ? GPU_TextureSize(texture) : 0;
  b32 exists = size != 0;
  f32 w = (f32)(u32)size, h = (f32)(u32)(size >> 32);
  // Interior edges move in by half a texel so that neighbouring texels of an atlas do not bleed
  // in; edges on the texture's border keep the full texel.
  Rect2F32 s = *src;
  // In a texture 64 wide, 10..20 becomes 10.5..19.5 and then about 0.164..0.305, while 0..64 stays
  // whole and becomes 0..1. A span of one texel is left alone, since moving both edges of 5..6
  // would collapse it to 5.5..5.5.
  if (src->x1 - src->x0 > 1) {
    if (!(exists && src->x0 <= 0)) s.x0 += 0.5f;
    if (!(exists && src->x1 >= w)) s.x1 -= 0.5f;
  }
  if (src->y1 - src->y0 > 1) {
    if (!(exists && src->y0 <= 0)) s.y0 += 0.5f;
    if (!(exists && src->y1 >= h)) s.y1 -= 0.5f;
  }
  if (exists && w > 0 && h > 0) {
    s.x0 /= w;
    s.x1 /= w;
    s.y0 /= h;
    s.y1 /= h;
  }
  inst->src = s;
  inst->color_only = 0;
  // Overrides the softness stored by the fill, so a plain image carries -1 while a rectangle drawn
  // with softness 0 keeps 0.
  if (corner_radius == 0 && border_thickness == 0 && edge_softness == 0) inst->edge_softness = -1;
  inst->texture_index = GPU_TextureDescriptorIndex(texture);
  return inst;
}

DR_RectInstance *DR_RectWhiteClipped(const Rect2F32 *rect, const Rect2F32 *clip, f32 corner_radius, f32 edge_softness) {
  DR_Bucket *bucket = DR_CurrentBucket();
  GPU_Pass *pass = DR_PassForInstancedDraw(bucket, GPU_PassKind_Rect);
  GPU_BatchedPassParams *params = (GPU_BatchedPassParams *)pass->payload;
  DR_Batch *batch = params->last_batch;
  // DR_BatchParamsMatch accepts only variant 0, so the mode and transform tests are repeated here
  // for variant 1. The variant also keeps DR_Rect from adding to this batch, so alternating the
  // two calls starts a new batch each time.
  if (!batch || batch->pipeline_variant != 1 || batch->mode != bucket->top_mode->value ||
      memcmp(&batch->transform, &bucket->top_transform->value, sizeof(Mat3x3F32)) != 0) {
    batch = DR_BatchPush(params, bucket, sizeof(DR_RectInstance));
    batch->pipeline_variant = 1;
  }
  DR_RectInstance *inst = (DR_RectInstance *)ChunkListPush(dr_context->arena, &batch->instances, DR_RECT_CHUNK_CAP);
  Vec4F32 white = {1, 1, 1, 1};
  DR_RectInstanceFill(inst, bucket, rect, &white, corner_radius, 0, edge_softness);
  inst->color_only = 1;
  inst->texture_index = GPU_TextureDescriptorIndex(0);
  // Must follow the fill, which stored the bucket's clip. The given clip replaces that one and is
  // not intersected with it.
  inst->clip = *clip;
  return inst;
}

void DR_Tri(Vec2F32 p0, Vec2F32 p1, Vec2F32 p2, const Vec4F32 *c0, const Vec4F32 *c1, const Vec4F32 *c2) {
  DR_Bucket *bucket = DR_CurrentBucket();
  GPU_Pass *pass = DR_PassForInstancedDraw(bucket, GPU_PassKind_Tri2D);
  GPU_BatchedPassParams *params = (GPU_BatchedPassParams *)pass->payload;
  DR_Batch *batch = params->last_batch;
  // Vertices carry neither clip nor opacity, so both must match the batch's too.
  Rect2F32 clip = bucket->top_clip->value;
  // A null batch fails the first test, so its clip is never read.
  if (!DR_BatchParamsMatch(batch, bucket) || batch->clip.x0 != clip.x0 || batch->clip.y0 != clip.y0 || batch->clip.x1 != clip.x1 ||
      batch->clip.y1 != clip.y1 || batch->transparency != bucket->top_transparency->value) {
    batch = DR_BatchPush(params, bucket, sizeof(DR_TriVertex));
  }
  Vec2F32 points[3] = {p0, p1, p2};
  const Vec4F32 *colors[3] = {c0, c1, c2};
  // A triangle is three consecutive vertices without indices. The chunk size of 768 is a multiple
  // of 3, so a chunk holds 256 whole triangles.
  for (u32 i = 0; i < 3; i += 1) {
    DR_TriVertex *v = (DR_TriVertex *)ChunkListPush(dr_context->arena, &batch->instances, DR_TRI_CHUNK_CAP);
    v->x = points[i].x;
    v->y = points[i].y;
    v->color = *colors[i];
  }
}

DR_LineInstance *DR_Line(Vec2F32 p0, Vec2F32 p1, const Vec4F32 *color, f32 thickness) {
  f32 dx = p1.x - p0.x, dy = p1.y - p0.y;
  f32 length_squared = dx * dx + dy * dy;
  // Returns before a pass is requested, so a skipped line neither creates an empty pass nor uses
  // up the break flag. A step of (0.3, 0.1) has squared length 0.10, below 0.1225, and is skipped.
  if (thickness <= 0 || length_squared < DR_LINE_MIN_LENGTH_SQUARED) return 0;
  DR_Bucket *bucket = DR_CurrentBucket();
  GPU_Pass *pass = DR_PassForInstancedDraw(bucket, GPU_PassKind_Stroke2D);
  GPU_BatchedPassParams *params = (GPU_BatchedPassParams *)pass->payload;
  DR_Batch *batch = params->last_batch;
  if (!DR_BatchParamsMatch(batch, bucket)) batch = DR_BatchPush(params, bucket, sizeof(DR_LineInstance));
  DR_LineInstance *inst = (DR_LineInstance *)ChunkListPush(dr_context->arena, &batch->instances, DR_LINE_CHUNK_CAP);
  inst->p0 = p0;
  inst->p1 = p1;
  inst->color = *color;
  inst->thickness = thickness;
  inst->opacity = 1.0f - bucket->top_transparency->value;
  inst->clip = bucket->top_clip->value;
  return inst;
}

// Carries the curve's style and the end of the last recorded line from one flattening callback to
// the next.
struct DR_CurveLineState {
  Vec2F32 last_drawn;
  b32 started;
  const Vec4F32 *color;
  f32 thickness;
};

static f32 DR_DistanceSquared(Vec2F32 a, Vec2F32 b) {
  f32 dx = b.x - a.x, dy = b.y - a.y;
  return dx * dx + dy * dy;
}

// Merges consecutive short steps so that every recorded line is at least 0.35 pixels long.
static void DR_CurveLineSegment(void *user, Vec2F32 p0, Vec2F32 p1) {
  DR_CurveLineState *state = (DR_CurveLineState *)user;
  if (!state->started) {
    state->started = 1;
    state->last_drawn = p0;
  }
  // A step that is too short leaves last_drawn in place, so the next one is measured from the same
  // point: steps of 0.2 along a straight line give one line of 0.4 for every two.
  if (DR_DistanceSquared(state->last_drawn, p1) >= DR_LINE_MIN_LENGTH_SQUARED) {
    DR_Line(state->last_drawn, p1, state->color, state->thickness);
    state->last_drawn = p1;
  }
}

void DR_CubicBezierLine(Vec2F32 p0, Vec2F32 p1, Vec2F32 p2, Vec2F32 p3, const Vec4F32 *color, f32 thickness, f32 tolerance) {
  if (thickness <= 0) return;
  if (tolerance <= 0) tolerance = 0.5f;
  DR_CurveLineState state = {};
  state.color = color;
  state.thickness = thickness;
  // The flattener compares squared distances, so the default tolerance of 0.5 pixels is passed as
  // 0.25.
  DR_FlattenBezier(p0, p1, p2, p3, tolerance * tolerance, 12, DR_CurveLineSegment, &state);
  if (state.started && DR_DistanceSquared(state.last_drawn, p3) >= 1e-12f) DR_Line(state.last_drawn, p3, color, thickness);
}

DR_ShapeInstance *DR_Shape(DR_Path *path, const Vec4F32 *color, f32 edge_softness) {
  DR_Bucket *bucket = DR_CurrentBucket();
  GPU_Pass *pass = DR_PassForInstancedDraw(bucket, GPU_PassKind_Shape);
  GPU_ShapePassParams *params = (GPU_ShapePassParams *)pass->payload;
  u32 n = path->segment_count;
  // One segment array serves the whole pass. The sum is taken in 64 bits so that it cannot wrap
  // and hide a needed growth.
  if ((u64)params->segment_count + n > params->segment_capacity) {
    // Adding n to the old capacity is always enough, as the count never exceeds that capacity. A
    // first shape of 10 segments gets 64; with 60 of those used, 10 more give 10 + 32 + 64 = 106.
    u32 capacity = Max(64u, SafeCastU32((u64)n + 32 + params->segment_capacity));
    DR_PathSegment *segments = PushArrayNoZero(dr_context->arena, DR_PathSegment, capacity);
    MemoryCopy(segments, params->segments, sizeof(DR_PathSegment) * params->segment_count);
    params->segments = segments;
    params->segment_capacity = capacity;
  }
  u32 first = params->segment_count;
  // The segments are copied, so the path can change afterwards without affecting this shape.
  // Instances refer to them by index, which stays valid when the array moves.
  MemoryCopy(params->segments + first, path->segments, sizeof(DR_PathSegment) * n);
  params->segment_count += n;

  GPU_BatchedPassParams *batched = &params->batched;
  DR_Batch *batch = batched->last_batch;
  if (!DR_BatchParamsMatch(batch, bucket)) batch = DR_BatchPush(batched, bucket, sizeof(DR_ShapeInstance));
  DR_ShapeInstance *inst = (DR_ShapeInstance *)ChunkListPush(dr_context->arena, &batch->instances, DR_SHAPE_CHUNK_CAP);
  // Widens the bounds by the softness to leave room for the soft edge outside the outline. A
  // negative softness does not shrink them.
  f32 grow = Max(0.0f, edge_softness);
  Rect2F32 bounds = path->has_points ? path->bounds : Rect2F32{0, 0, 0, 0};
  inst->bounds = Rect2F32{bounds.x0 - grow, bounds.y0 - grow, bounds.x1 + grow, bounds.y1 + grow};
  inst->color = *color;
  inst->edge_softness = edge_softness;
  inst->first_segment = first;
  inst->segment_count = n;
  inst->opacity = 1.0f - bucket->top_transparency->value;
  inst->clip = bucket->top_clip->value;
  return inst;
}

GPU_BlurParams *DR_Blur(const Rect2F32 *rect, f32 blur_radius, f32 corner_radius) {
  DR_Bucket *bucket = DR_CurrentBucket();
  bucket->break_flag = 1;
  // The last argument forces a new pass, so two blurs in a row do not share one payload.
  GPU_Pass *pass = GPU_PassListPush(dr_context->arena, &bucket->pass_list, GPU_PassKind_Blur, 1);
  GPU_BlurParams *params = (GPU_BlurParams *)pass->payload;
  params->rect = *rect;
  params->clip = bucket->top_clip->value;
  params->radius = blur_radius;
  for (u32 i = 0; i < 4; i += 1) params->corner_radii[i] = corner_radius;
  return params;
}

DR_InvertRecord *DR_Invert(const Rect2F32 *rect, u32 effect, f32 strength, f32 corner_radius, f32 edge_softness) {
  DR_Bucket *bucket = DR_CurrentBucket();
  GPU_Pass *pass = 0;
  // Searches the whole list rather than just its last pass, because other draws may have been
  // recorded since the first invert.
  for (GPU_Pass *p = bucket->pass_list.first; p && !pass; p = p->next) {
    if (p->kind == GPU_PassKind_Invert) pass = p;
  }
  DR_InvertRecord *record = 0;
  if (!pass) {
    pass = GPU_PassListPush(dr_context->arena, &bucket->pass_list, GPU_PassKind_Invert, 1);
    record = (DR_InvertRecord *)pass->payload;
  } else {
    DR_InvertRecord *first = (DR_InvertRecord *)pass->payload;
    if (!first) {
      record = PushStruct(dr_context->arena, DR_InvertRecord);
      pass->payload = record;
    } else if (!first->next && first->rect.x0 >= first->rect.x1 && first->rect.y0 >= first->rect.y1) {
      record = first;
    } else {
      DR_InvertRecord *last = first;
      while (last->next) last = last->next;
      // Further records go at the tail, which keeps them in call order and leaves the payload
      // pointing at the first.
      record = PushStruct(dr_context->arena, DR_InvertRecord);
      last->next = record;
    }
  }
  record->effect = effect;
  record->rect = *rect;
  record->clip = bucket->top_clip->value;
  for (u32 i = 0; i < 4; i += 1) record->corner_radii[i] = corner_radius;
  record->edge_softness = edge_softness;
  record->strength = strength;
  return record;
}
