// Shared helpers of the draw-layer tests: a fresh frame with one pushed bucket, and walking a
// bucket's passes, batches and instances.
#pragma once

#include <gtest/gtest.h>

#include "tw_draw/draw.h"

namespace draw_test {

inline DR_Bucket *BeginFrameWithBucket(void) {
  DR_BeginFrame(0);
  DR_Bucket *bucket = DR_BucketMake();
  DR_PushBucket(bucket);
  return bucket;
}

inline u32 PassCount(DR_Bucket *bucket) {
  u32 count = 0;
  for (GPU_Pass *p = bucket->pass_list.first; p; p = p->next) count += 1;
  return count;
}

inline GPU_Pass *PassAt(DR_Bucket *bucket, u32 index) {
  GPU_Pass *p = bucket->pass_list.first;
  for (u32 i = 0; p && i < index; i += 1) p = p->next;
  return p;
}

inline GPU_BatchedPassParams *Batched(GPU_Pass *pass) {
  return pass->kind == GPU_PassKind_Shape ? &((GPU_ShapePassParams *)pass->payload)->batched : (GPU_BatchedPassParams *)pass->payload;
}

inline DR_Batch *BatchAt(GPU_Pass *pass, u32 index) {
  DR_Batch *b = Batched(pass)->first_batch;
  for (u32 i = 0; b && i < index; i += 1) b = b->next;
  return b;
}

inline u32 InstanceCount(DR_Batch *batch) { return batch->instances.total_bytes / batch->instances.element_size; }

// The index-th instance of a batch, across its chunks.
template <typename T>
inline T *InstanceAt(DR_Batch *batch, u32 index) {
  for (ChunkListChunk *c = batch->instances.first; c; c = c->next) {
    u32 count = c->bytes_used / (u32)sizeof(T);
    if (index < count) return (T *)c->data + index;
    index -= count;
  }
  return 0;
}

inline Rect2F32 R(f32 x0, f32 y0, f32 x1, f32 y1) { return Rect2F32{x0, y0, x1, y1}; }
inline Vec2F32 V(f32 x, f32 y) { return Vec2F32{x, y}; }

inline void ExpectRectEq(Rect2F32 a, Rect2F32 b) {
  EXPECT_FLOAT_EQ(a.x0, b.x0);
  EXPECT_FLOAT_EQ(a.y0, b.y0);
  EXPECT_FLOAT_EQ(a.x1, b.x1);
  EXPECT_FLOAT_EQ(a.y1, b.y1);
}

inline Mat3x3F32 Translation(f32 x, f32 y) {
  Mat3x3F32 m = DR_Mat3x3Identity();
  m.v[2][0] = x;
  m.v[2][1] = y;
  return m;
}

}  // namespace draw_test
