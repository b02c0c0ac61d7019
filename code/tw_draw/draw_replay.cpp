// Replay of a recorded pass list into the current bucket under the current transform and
// clip: instanced passes are copied with their clips re-mapped, the others shared.
#include "tw_draw/draw_internal.h"

struct DR_ReplayFrame {
  Mat3x3F32 transform;
  Rect2F32 clip;
  b32 has_clip;
};

// Transforms a recorded clip's two corners (no re-sorting), then limits it to the current clip.
static Rect2F32 DR_ReplayClip(const DR_ReplayFrame *frame, Rect2F32 clip) {
  b32 no_clip = GPU_RectIsNoClip(clip);
  if (!no_clip) {
    Vec2F32 a = DR_TransformPoint(&frame->transform, Vec2F32{clip.x0, clip.y0});
    Vec2F32 b = DR_TransformPoint(&frame->transform, Vec2F32{clip.x1, clip.y1});
    clip = Rect2F32{a.x, a.y, b.x, b.y};
  }
  if (frame->has_clip) {
    if (no_clip) {
      clip = frame->clip;
    } else {
      clip.x0 = Max(clip.x0, frame->clip.x0);
      clip.y0 = Max(clip.y0, frame->clip.y0);
      clip.x1 = Min(clip.x1, frame->clip.x1);
      clip.y1 = Min(clip.y1, frame->clip.y1);
    }
  }
  return clip;
}

static DR_Batch *DR_ReplayBatch(GPU_BatchedPassParams *params, DR_Batch *recorded, const DR_ReplayFrame *frame, const Mat3x3F32 *transform) {
  DR_Batch *batch = PushStruct(dr_context->arena, DR_Batch);
  batch->instances.element_size = recorded->instances.element_size;
  batch->mode = recorded->mode;
  batch->transform = *transform;
  batch->clip = DR_ReplayClip(frame, recorded->clip);
  batch->transparency = recorded->transparency;
  batch->pipeline_variant = recorded->pipeline_variant;
  if (params->last_batch) params->last_batch->next = batch;
  else params->first_batch = batch;
  params->last_batch = batch;
  params->batch_count += 1;
  return batch;
}

// Copies every instance of the recorded batch, one chunk per recorded chunk, re-mapping the
// clip of each copy; shapes also move their bounds.
static void DR_ReplayInstances(u32 kind, DR_Batch *batch, DR_Batch *recorded, const DR_ReplayFrame *frame) {
  u32 element_size = recorded->instances.element_size;
  if (element_size == 0) return;
  for (ChunkListChunk *chunk = recorded->instances.first; chunk; chunk = chunk->next) {
    u32 count = chunk->bytes_used / element_size;
    for (u32 i = 0; i < count; i += 1) {
      void *copy = ChunkListPush(dr_context->arena, &batch->instances, count);
      MemoryCopy(copy, chunk->data + (u64)i * element_size, element_size);
      if (kind == GPU_PassKind_Rect) {
        DR_RectInstance *inst = (DR_RectInstance *)copy;
        inst->clip = DR_ReplayClip(frame, inst->clip);
      } else if (kind == GPU_PassKind_Stroke2D) {
        DR_LineInstance *inst = (DR_LineInstance *)copy;
        inst->clip = DR_ReplayClip(frame, inst->clip);
      } else {
        DR_ShapeInstance *inst = (DR_ShapeInstance *)copy;
        Vec2F32 a = DR_TransformPoint(&frame->transform, Vec2F32{inst->bounds.x0, inst->bounds.y0});
        Vec2F32 b = DR_TransformPoint(&frame->transform, Vec2F32{inst->bounds.x1, inst->bounds.y1});
        inst->bounds = Rect2F32{a.x, a.y, b.x, b.y};
        inst->clip = DR_ReplayClip(frame, inst->clip);
      }
    }
  }
}

void DR_ReplayList(GPU_PassList *list) {
  if (!list || !dr_context || !dr_context->bucket_stack) return;
  DR_Bucket *bucket = DR_CurrentBucket();
  DR_ReplayFrame frame = {};
  frame.transform = bucket->top_transform->value;
  frame.clip = bucket->top_clip->value;
  frame.has_clip = !GPU_RectIsNoClip(frame.clip);
  Mat3x3F32 identity = DR_Mat3x3Identity();
  Arena *arena = dr_context->arena;

  // A list replayed into its own bucket grows while it is walked; stop at its old end.
  GPU_Pass *end = list->last;
  for (GPU_Pass *recorded = list->first; recorded; recorded = recorded == end ? 0 : recorded->next) {
    u32 kind = recorded->kind;
    if ((kind == GPU_PassKind_Rect || kind == GPU_PassKind_Stroke2D) && recorded->payload) {
      GPU_Pass *pass = GPU_PassListPush(arena, &bucket->pass_list, kind, 1);
      GPU_BatchedPassParams *src = (GPU_BatchedPassParams *)recorded->payload;
      GPU_BatchedPassParams *dst = (GPU_BatchedPassParams *)pass->payload;
      if (kind == GPU_PassKind_Stroke2D) dst->viewport_rect = src->viewport_rect;
      for (DR_Batch *b = src->first_batch; b; b = b->next) {
        DR_Batch *batch = DR_ReplayBatch(dst, b, &frame, &frame.transform);
        DR_ReplayInstances(kind, batch, b, &frame);
      }
    } else if (kind == GPU_PassKind_Shape && recorded->payload) {
      GPU_Pass *pass = GPU_PassListPush(arena, &bucket->pass_list, kind, 1);
      GPU_ShapePassParams *src = (GPU_ShapePassParams *)recorded->payload;
      GPU_ShapePassParams *dst = (GPU_ShapePassParams *)pass->payload;
      dst->batched.viewport_rect = src->batched.viewport_rect;
      // Segments move into window space here, so the batches draw with the identity. The pass
      // is new, so the instances' first segment indices stay as recorded.
      if (src->segment_count) {
        dst->segments = PushArrayNoZero(arena, DR_PathSegment, src->segment_count);
        for (u32 i = 0; i < src->segment_count; i += 1) {
          DR_PathSegment segment = src->segments[i];
          segment.a = DR_TransformPoint(&frame.transform, segment.a);
          segment.b = DR_TransformPoint(&frame.transform, segment.b);
          dst->segments[i] = segment;
        }
        dst->segment_count = dst->segment_capacity = src->segment_count;
      }
      for (DR_Batch *b = src->batched.first_batch; b; b = b->next) {
        DR_Batch *batch = DR_ReplayBatch(&dst->batched, b, &frame, &identity);
        DR_ReplayInstances(kind, batch, b, &frame);
      }
    } else {
      GPU_Pass *pass = GPU_PassListPush(arena, &bucket->pass_list, kind, 1);
      pass->payload = recorded->payload;
    }
  }
}
