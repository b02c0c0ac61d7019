// The draw layer: per-thread recording of 2-D drawing into buckets of pass lists, under mode,
// transform, clip and transparency stacks, and the primitives that append instances to them.
// Nothing here talks to the device; the GPU layer executes a bucket's passes when submitted.
#pragma once

#include "tw_gpu/gpu_pass.h"

struct FNT_Key;

////////////////////////////////
// Context, buckets and stacks

struct DR_ModeNode {
  DR_ModeNode *next;
  u32 value;
};

struct DR_TransformNode {
  DR_TransformNode *next;
  Mat3x3F32 value;
};

struct DR_ClipNode {
  DR_ClipNode *next;
  Rect2F32 value;
};

struct DR_TransparencyNode {
  DR_TransparencyNode *next;
  f32 value;
};

// One frame's drawing (or any drawing that is later submitted or replayed).
struct DR_Bucket {
  GPU_PassList pass_list;
  u64 change_counter;  // bumped by every push and pop of the four stacks
  b32 break_flag;      // the next instanced draw starts a new pass
  DR_ModeNode *top_mode;
  DR_TransformNode *top_transform;
  DR_ClipNode *top_clip;
  DR_TransparencyNode *top_transparency;
};

struct DR_BucketStackNode {
  DR_BucketStackNode *next;
  DR_Bucket *bucket;
};

// A one-pixel line that follows the mouse: patched with the latest mouse position just before
// the GPU draws. Axis 0 is a vertical line at the mouse x spanning the extent's y range; axis 1
// a horizontal line at the mouse y spanning its x range.
struct DR_CursorLine {
  DR_CursorLine *next;
  Rect2F32 *target_rect;
  DR_InvertRecord *target_invert;
  Rect2F32 extent;
  u32 axis;
};

// Set by the UI draw pass for the box being drawn; glyph and image drawing tint by them.
struct DR_HighlightRegion {
  f32 x0, y0, x1, y1;
  f32 corner_radius;
  f32 r, g, b;
  f32 strength;
};

struct DR_Context {
  Arena *arena;
  u64 reset_pos;
  DR_BucketStackNode *bucket_stack;
  DR_BucketStackNode *free_bucket_nodes;
  DR_HighlightRegion *highlight_regions;
  u64 highlight_region_count;
  DR_CursorLine *first_cursor_line;
  DR_CursorLine *last_cursor_line;
};

// Starts the thread's draw frame: makes the context on first use, pops its arena back to the
// reset position, installs the cursor-line hook and keeps the icon font's key.
void DR_BeginFrame(const FNT_Key *icon_font);
// The thread's context; none before its first DR_BeginFrame.
DR_Context *DR_ThreadContext(void);
// The 16 key bytes stored by the last DR_BeginFrame of the thread.
U128 DR_IconFontKeyBytes(void);

DR_Bucket *DR_BucketMake(void);
void DR_PushBucket(DR_Bucket *bucket);

u32 DR_PushMode(u32 mode);
void DR_PopMode(void);
Mat3x3F32 DR_PushTransform(Mat3x3F32 transform);
void DR_PopTransform(void);
Rect2F32 DR_PushClip(Rect2F32 clip);
void DR_PopClip(void);
// The current bucket's clip; GPU_NoClipRect() when none is set.
Rect2F32 DR_TopClip(void);
void DR_PushTransparency(f32 transparency);
void DR_PopTransparency(void);
f32 DR_TopTransparency(void);

// True when the batch can take the next instance of the bucket: same mode, a transform equal
// bit for bit, and variant 0. Clip and transparency travel in the instances.
b32 DR_BatchParamsMatch(DR_Batch *batch, DR_Bucket *bucket);

// Records the bucket's pass list into the window's frame, then empties the cursor lines.
void DR_SubmitBucket(OS_Window *os_window, GPU_Window gpu_window, DR_Bucket *bucket);

// Appends a line that follows the mouse to the thread's context until the next submission.
void DR_CursorLineAppend(Rect2F32 *target_rect, DR_InvertRecord *target_invert, Rect2F32 extent, u32 axis);
// Moves the cursor lines to the mouse; installed as GPU_DrawHook.
void DR_CursorLineHook(OS_Window *window);

////////////////////////////////
// Primitives

struct DR_Path {
  Arena *arena;
  DR_PathSegment *segments;
  u32 segment_count;
  u32 capacity;
  Vec2F32 current;
  Vec2F32 subpath_start;
  b32 started;
  Rect2F32 bounds;
  b32 has_points;
};

typedef void DR_FlattenCallback(void *user, Vec2F32 p0, Vec2F32 p1);

DR_RectInstance *DR_Rect(const Rect2F32 *rect, const Vec4F32 *color, f32 corner_radius, f32 border_thickness, f32 edge_softness);
// A one-pixel ring along the inside of a rectangle, drawn as its four edges so that only the
// ring is shaded: the same pixels as DR_Rect(rect, color, 0, 1, 0.5) on whole-pixel edges
// under an untransformed bucket, and that call itself otherwise. Returns the instances drawn.
u32 DR_RectRing(const Rect2F32 *rect, const Vec4F32 *color);
DR_RectInstance *DR_Image(const Rect2F32 *dst, const Rect2F32 *src, GPU_Texture texture, const Vec4F32 *color, f32 corner_radius,
                          f32 border_thickness, f32 edge_softness);
DR_RectInstance *DR_RectWhiteClipped(const Rect2F32 *rect, const Rect2F32 *clip, f32 corner_radius, f32 edge_softness);
void DR_Tri(Vec2F32 p0, Vec2F32 p1, Vec2F32 p2, const Vec4F32 *c0, const Vec4F32 *c1, const Vec4F32 *c2);
// None when the line is thinner than 0 or shorter than 0.35 pixels.
DR_LineInstance *DR_Line(Vec2F32 p0, Vec2F32 p1, const Vec4F32 *color, f32 thickness);
void DR_CubicBezierLine(Vec2F32 p0, Vec2F32 p1, Vec2F32 p2, Vec2F32 p3, const Vec4F32 *color, f32 thickness, f32 tolerance);
DR_ShapeInstance *DR_Shape(DR_Path *path, const Vec4F32 *color, f32 edge_softness);

void DR_PathLineTo(DR_Path *path, Vec2F32 p);
void DR_PathCubicTo(DR_Path *path, Vec2F32 p1, Vec2F32 p2, Vec2F32 p3, f32 tolerance);
void DR_PathArc(DR_Path *path, Vec2F32 centre, f32 radius, f32 start_angle, f32 end_angle);
void DR_BoundsAddPoint(Rect2F32 *bounds, b32 *has_points, Vec2F32 p);
void DR_FlattenBezier(Vec2F32 p0, Vec2F32 p1, Vec2F32 p2, Vec2F32 p3, f32 tolerance_squared, u32 depth, DR_FlattenCallback *callback,
                      void *user);

// A backdrop blur of what is drawn behind the rectangle; the next instanced draw starts a new
// pass so that it lands above the blurred backdrop.
GPU_BlurParams *DR_Blur(const Rect2F32 *rect, f32 blur_radius, f32 corner_radius);
// All inverts of a bucket share one pass, executed after every other pass.
DR_InvertRecord *DR_Invert(const Rect2F32 *rect, u32 effect, f32 strength, f32 corner_radius, f32 edge_softness);
// Appends a copy of another bucket's passes under the current transform and clip.
void DR_ReplayList(GPU_PassList *list);

////////////////////////////////
// Small helpers

inline Mat3x3F32 DR_Mat3x3Identity(void) {
  Mat3x3F32 m = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  return m;
}
inline Vec2F32 DR_TransformPoint(const Mat3x3F32 *m, Vec2F32 p) {
  return Vec2F32{p.x * m->v[0][0] + p.y * m->v[1][0] + m->v[2][0], p.x * m->v[0][1] + p.y * m->v[1][1] + m->v[2][1]};
}
