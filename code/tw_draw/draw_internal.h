// Helpers the draw layer's files share: the current bucket, and finding the pass and batch
// that the next instance of an instanced draw goes into.
#pragma once

#include "tw_draw/draw.h"

// Instances per chunk of each instanced kind.
#define DR_RECT_CHUNK_CAP 256
#define DR_LINE_CHUNK_CAP 256
#define DR_SHAPE_CHUNK_CAP 64
#define DR_TRI_CHUNK_CAP 768

// Squared length below which a line is not drawn: 0.35 x 0.35 in single precision.
#define DR_LINE_MIN_LENGTH_SQUARED (0.35f * 0.35f)

extern thread_local DR_Context *dr_context;

// The thread's current bucket; a draw without one is a broken invariant.
DR_Bucket *DR_CurrentBucket(void);
// The bucket's last pass when it has the kind and the break flag was clear, else a new pass;
// reads and clears the break flag.
GPU_Pass *DR_PassForInstancedDraw(DR_Bucket *bucket, u32 kind);
// Appends a batch with the bucket's current parameters and variant 0.
DR_Batch *DR_BatchPush(GPU_BatchedPassParams *params, DR_Bucket *bucket, u32 element_size);
