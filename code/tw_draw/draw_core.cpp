// The per-thread draw context, buckets, the four parameter stacks, pass and batch finding,
// submission.
#include "tw_draw/draw_internal.h"

thread_local DR_Context *dr_context = 0;
static thread_local U128 dr_icon_font_key;

// Shared bottoms of the parameter stacks; never written.
static DR_ModeNode dr_mode_bottom = {0, 0};
static DR_TransformNode dr_transform_bottom = {0, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}};
static DR_ClipNode dr_clip_bottom = {0, {GPU_NO_CLIP_VALUE, GPU_NO_CLIP_VALUE, GPU_NO_CLIP_VALUE, GPU_NO_CLIP_VALUE}};
static DR_TransparencyNode dr_transparency_bottom = {0, 0};

void DR_BeginFrame(const FNT_Key *icon_font) {
  if (!dr_context) {
    Arena *arena = ArenaAlloc(ArenaParams{0, 0x1000000000ull, 0x100000ull, 0, ARENA_SITE});
    dr_context = PushStruct(arena, DR_Context);
    dr_context->arena = arena;
    dr_context->reset_pos = ArenaPos(arena);
  }
  DR_Context *ctx = dr_context;
  // A steady frame keeps the pages the last one used (up to 64 MiB) rather than faulting
  // them in again every frame.
  ArenaKeepCycleCommit(ctx->arena, MB(64));
  ArenaPopTo(ctx->arena, ctx->reset_pos);
  ctx->bucket_stack = 0;
  ctx->free_bucket_nodes = 0;
  ctx->first_cursor_line = ctx->last_cursor_line = 0;
  GPU_DrawHook = DR_CursorLineHook;
  // Font keys are 16 raw bytes; the font cache's record is not needed to keep one.
  if (icon_font) MemoryCopy(&dr_icon_font_key, icon_font, sizeof(dr_icon_font_key));
  else MemoryZeroStruct(&dr_icon_font_key);
}

DR_Context *DR_ThreadContext(void) { return dr_context; }

U128 DR_IconFontKeyBytes(void) { return dr_icon_font_key; }

DR_Bucket *DR_BucketMake(void) {
  Assert(dr_context != 0);
  DR_Bucket *bucket = PushStruct(dr_context->arena, DR_Bucket);
  bucket->top_mode = &dr_mode_bottom;
  bucket->top_transform = &dr_transform_bottom;
  bucket->top_clip = &dr_clip_bottom;
  bucket->top_transparency = &dr_transparency_bottom;
  return bucket;
}

void DR_PushBucket(DR_Bucket *bucket) {
  DR_Context *ctx = dr_context;
  Assert(ctx != 0);
  DR_BucketStackNode *node = ctx->free_bucket_nodes;
  if (node) ctx->free_bucket_nodes = node->next;
  else node = PushStruct(ctx->arena, DR_BucketStackNode);
  node->bucket = bucket;
  node->next = ctx->bucket_stack;
  ctx->bucket_stack = node;
}

DR_Bucket *DR_CurrentBucket(void) {
  Assert(dr_context != 0 && dr_context->bucket_stack != 0);
  return dr_context->bucket_stack->bucket;
}

////////////////////////////////
// Parameter stacks

// Every stack is a list of nodes {next, value} over a shared bottom node; a change of any of
// them counts as a parameter change of the bucket.
template <class Node>
static decltype(Node::value) DR_StackPush(Node *DR_Bucket::*top, decltype(Node::value) value) {
  DR_Bucket *bucket = DR_CurrentBucket();
  Node *node = PushStruct(dr_context->arena, Node);
  node->value = value;
  node->next = bucket->*top;
  bucket->*top = node;
  bucket->change_counter += 1;
  return node->next->value;
}

template <class Node>
static void DR_StackPop(Node *DR_Bucket::*top, Node *bottom) {
  DR_Bucket *bucket = DR_CurrentBucket();
  Assert(bucket->*top != bottom);
  bucket->*top = (bucket->*top)->next;
  bucket->change_counter += 1;
}

u32 DR_PushMode(u32 mode) { return DR_StackPush(&DR_Bucket::top_mode, mode); }
void DR_PopMode(void) { DR_StackPop(&DR_Bucket::top_mode, &dr_mode_bottom); }

Mat3x3F32 DR_PushTransform(Mat3x3F32 transform) {
  return DR_StackPush(&DR_Bucket::top_transform, transform);
}
void DR_PopTransform(void) { DR_StackPop(&DR_Bucket::top_transform, &dr_transform_bottom); }

Rect2F32 DR_PushClip(Rect2F32 clip) { return DR_StackPush(&DR_Bucket::top_clip, clip); }
void DR_PopClip(void) { DR_StackPop(&DR_Bucket::top_clip, &dr_clip_bottom); }

Rect2F32 DR_TopClip(void) {
  DR_Bucket *bucket = DR_CurrentBucket();
  return bucket && bucket->top_clip ? bucket->top_clip->value : GPU_NoClipRect();
}

void DR_PushTransparency(f32 transparency) { DR_StackPush(&DR_Bucket::top_transparency, transparency); }
void DR_PopTransparency(void) { DR_StackPop(&DR_Bucket::top_transparency, &dr_transparency_bottom); }

f32 DR_TopTransparency(void) {
  if (!dr_context || !dr_context->bucket_stack) return 0;
  return dr_context->bucket_stack->bucket->top_transparency->value;
}

////////////////////////////////
// Passes and batches

b32 DR_BatchParamsMatch(DR_Batch *batch, DR_Bucket *bucket) {
  if (!batch) return 0;
  if (batch->mode != bucket->top_mode->value) return 0;
  // Bit for bit: -0.0 and 0.0 differ here, as do two NaNs of the same value.
  if (memcmp(&batch->transform, &bucket->top_transform->value, sizeof(Mat3x3F32)) != 0) return 0;
  return batch->pipeline_variant == 0;
}

GPU_Pass *DR_PassForInstancedDraw(DR_Bucket *bucket, u32 kind) {
  b32 break_flag = bucket->break_flag;
  bucket->break_flag = 0;
  return GPU_PassListPush(dr_context->arena, &bucket->pass_list, kind, break_flag);
}

DR_Batch *DR_BatchPush(GPU_BatchedPassParams *params, DR_Bucket *bucket, u32 element_size) {
  DR_Batch *batch = PushStruct(dr_context->arena, DR_Batch);
  batch->instances.element_size = element_size;
  batch->mode = bucket->top_mode->value;
  batch->transform = bucket->top_transform->value;
  batch->clip = bucket->top_clip->value;
  batch->transparency = bucket->top_transparency->value;
  if (params->last_batch) params->last_batch->next = batch;
  else params->first_batch = batch;
  params->last_batch = batch;
  params->batch_count += 1;
  return batch;
}

////////////////////////////////
// Submission

void DR_SubmitBucket(OS_Window *os_window, GPU_Window gpu_window, DR_Bucket *bucket) {
  GPU_WindowSubmitPasses(os_window, gpu_window, bucket ? &bucket->pass_list : 0);
  if (dr_context) dr_context->first_cursor_line = dr_context->last_cursor_line = 0;
}
