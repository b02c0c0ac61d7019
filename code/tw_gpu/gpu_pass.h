// Pass lists: what the draw layer records for the GPU layer to execute. The pass kinds, their
// payload records, the batches and the 2-D instance records are shared by the recording side
// (tw_draw) and the pass encoders, which read them byte for byte.
#pragma once

#include "tw_gpu/gpu.h"

struct OS_Window;

// Row-major; a point maps as x' = x m00 + y m10 + m20, y' = x m01 + y m11 + m21.
struct Mat3x3F32 {
  f32 v[3][3];
};

// All four coordinates at this value mean "no clip".
#define GPU_NO_CLIP_VALUE (-1e30f)

inline Rect2F32 GPU_NoClipRect(void) { return Rect2F32{GPU_NO_CLIP_VALUE, GPU_NO_CLIP_VALUE, GPU_NO_CLIP_VALUE, GPU_NO_CLIP_VALUE}; }
inline b32 GPU_RectIsNoClip(Rect2F32 r) {
  return r.x0 == GPU_NO_CLIP_VALUE && r.y0 == GPU_NO_CLIP_VALUE && r.x1 == GPU_NO_CLIP_VALUE && r.y1 == GPU_NO_CLIP_VALUE;
}

enum GPU_PassKind : u32 {
  GPU_PassKind_Rect = 0,
  GPU_PassKind_Tri2D = 1,
  GPU_PassKind_Shape = 2,
  GPU_PassKind_Stroke2D = 3,
  GPU_PassKind_Scene3D = 4,
  GPU_PassKind_Blur = 5,
  GPU_PassKind_Reserved6 = 6,
  GPU_PassKind_Slug2D = 7,
  GPU_PassKind_Dispatch = 8,
  GPU_PassKind_Reserved9 = 9,
  GPU_PassKind_ShadowDepth = 10,
  GPU_PassKind_Invert = 11,
  GPU_PassKind_COUNT = 12,
};

struct GPU_Pass {
  Arena *arena;
  GPU_Pass *next;
  u32 kind;
  void *payload;
};

struct GPU_PassList {
  GPU_Pass *first;
  GPU_Pass *last;
};

////////////////////////////////
// Instance records (little-endian; the shaders read these offsets)

// Rectangles and images, pass kind 0.
struct DR_RectInstance {
  Rect2F32 dst;             // pixels
  Rect2F32 src;             // texture coordinates 0..1; zero for plain rectangles
  Vec4F32 colors[4];        // top-left, bottom-left, top-right, bottom-right
  f32 corner_radii[4];      // same order
  f32 border_thickness;     // 0 = filled
  f32 edge_softness;        // -1 marks a plain textured quad
  f32 color_only;           // 1: the texture is not sampled; 0: images
  f32 unused0;
  u32 texture_index;        // descriptor index of the sampled texture
  u32 unused1[3];
  f32 opacity;              // 1 - transparency
  f32 unused2[3];
  Rect2F32 clip;
};
static_assert(sizeof(DR_RectInstance) == 176, "rectangle instances are 176 bytes");
static_assert(offsetof(DR_RectInstance, texture_index) == 128 && offsetof(DR_RectInstance, clip) == 160, "rect layout");

// Triangle vertices, pass kind 1.
struct DR_TriVertex {
  f32 x, y, z;
  Vec4F32 color;
  f32 unused0;
};
static_assert(sizeof(DR_TriVertex) == 32, "triangle vertices are 32 bytes");

// Thick line segments, pass kind 3.
struct DR_LineInstance {
  Vec2F32 p0;
  Vec2F32 p1;
  Vec4F32 color;
  f32 thickness;
  f32 unused0[3];
  f32 opacity;
  f32 unused1[3];
  Rect2F32 clip;
};
static_assert(sizeof(DR_LineInstance) == 80 && offsetof(DR_LineInstance, clip) == 64, "line layout");

// Filled shapes, pass kind 2; their outlines sit in the pass's segment array.
struct DR_ShapeInstance {
  Rect2F32 bounds;  // the path's bounds grown by the edge softness
  Vec4F32 color;
  f32 edge_softness;
  u32 first_segment;
  u32 segment_count;
  f32 opacity;
  f32 unused0[3];
  Rect2F32 clip;
  f32 unused1;
};
static_assert(sizeof(DR_ShapeInstance) == 80 && offsetof(DR_ShapeInstance, clip) == 60, "shape layout");

enum DR_PathSegmentKind : u32 {
  DR_PathSegmentKind_Line = 0,
  DR_PathSegmentKind_Arc = 1,
};

// A line has a = its end and b = its start; an arc has a = its start point and b = its centre.
struct DR_PathSegment {
  u32 kind;
  u32 unused0;
  f32 radius;
  f32 start_angle;
  Vec2F32 a;
  Vec2F32 b;
  f32 end_angle;
  u32 unused1;
};
static_assert(sizeof(DR_PathSegment) == 40, "path segments are 40 bytes");

////////////////////////////////
// Payloads

// A run of instances that share their drawing parameters; one draw call each.
struct DR_Batch {
  DR_Batch *next;
  ChunkList instances;
  u32 mode;
  Mat3x3F32 transform;
  Rect2F32 clip;
  f32 transparency;
  u32 pipeline_variant;  // rect blend variant 0..4
};

// Kinds 0, 1 and 3. An all-zero viewport rect means the whole client area.
struct GPU_BatchedPassParams {
  Rect2F32 viewport_rect;
  DR_Batch *first_batch;
  DR_Batch *last_batch;
  u32 batch_count;
};

// Kind 2: the batched fields, then the segments of every shape of the pass.
struct GPU_ShapePassParams {
  GPU_BatchedPassParams batched;
  DR_PathSegment *segments;
  u32 segment_count;
  u32 segment_capacity;
};

// Kind 5. Radii above 63 act as 63.
struct GPU_BlurParams {
  Rect2F32 rect;
  Rect2F32 clip;
  f32 radius;
  f32 corner_radii[4];
};

// Kind 7: glyph quads of one font.
struct GPU_SlugPassParams {
  Rect2F32 viewport_rect;
  Rect2F32 clip;
  GPU_Texture curve_texture;
  GPU_Texture band_texture;
  ChunkList vertices;  // 80 bytes each, four per quad
  f32 scale;           // 0 or less passes 1
};

// Kind 8: one compute dispatch or one graphics draw of a registered pipeline.
struct GPU_DispatchParams {
  GPU_Pipeline pipeline;
  u32 groups_x, groups_y, groups_z;
  GPU_Texture textures[8];
  GPU_StorageBuffer buffers[8];
  GPU_UniformBuffer uniforms[8];
  GPU_Texture rw_textures[8];
  GPU_StorageBuffer rw_buffers[8];
  u32 texture_count, buffer_count, uniform_count, rw_texture_count, rw_buffer_count;
  GPU_StorageBuffer vertex_buffer;
  GPU_StorageBuffer index_buffer;
  u32 index_count;
  u32 instance_count;
};

// Kinds 4 and 10: a mesh of 80-byte vertices and u32 indices (their count is the index buffer's
// byte size / 4). Matrices are row-major 4 x 4; the shaders get them transposed.
struct GPU_Mesh3D {
  GPU_Mesh3D *next;
  GPU_StorageBuffer vertex_buffer;
  GPU_StorageBuffer index_buffer;
  GPU_Texture base_color_texture;
  f32 model[16];
  Vec4F32 color;
  u32 pbr;
  GPU_Texture material_textures[2];
  Vec4F32 material;  // (1, 1, 1, 1) when its length is 0
  f32 material_scalars[4];
  u32 wireframe;
};

// Camera-facing sprites: instances of the sprite shader's records.
struct GPU_Sprite3D {
  GPU_Sprite3D *next;
  ChunkList instances;
  GPU_Texture texture;  // none: the default texture
};

// 64 bytes: colour, then the direction (x, y, z, 0) at byte 32.
struct GPU_Light3D {
  Vec4F32 color;
  f32 unused0[4];
  Vec4F32 direction;
  f32 unused1[4];
};
static_assert(sizeof(GPU_Light3D) == 64 && offsetof(GPU_Light3D, direction) == 32, "light records are 64 bytes");

// Kind 4: lit meshes and sprites, into the frame with the window's depth buffer or into a colour
// and a depth target given here.
struct GPU_Scene3DParams {
  Rect2F32 viewport_rect;
  Rect2F32 clip;
  f32 camera_a[16];  // the shaders get camera_a x camera_b
  f32 camera_b[16];
  GPU_Mesh3D *first_mesh;
  GPU_Sprite3D *first_sprite;
  u32 sprite_flag;
  GPU_Texture color_target;
  GPU_Texture depth_target;
  f32 ambient;  // 0 or less: 0.15
  f32 scene_values[3];
  u32 light_count;
  GPU_Light3D lights[8];
  GPU_Texture shadow_map;
  u8 shadow_constants[1280];
  u32 shadow_enable;
  GPU_Texture scene_textures[3];
  f32 scene_value_a;
  f32 scene_value_b;
  u32 option;
};

// One light view of a shadow pass: target rectangle (x0, y0, x1, y1), then the light matrix.
struct GPU_ShadowView {
  f32 rect[4];
  f32 light_matrix[16];
};
static_assert(sizeof(GPU_ShadowView) == 80, "shadow views are 80 bytes");

// Kind 10: meshes into a depth texture from one or more light views.
struct GPU_ShadowParams {
  GPU_Texture shadow_map;
  GPU_Mesh3D *first_mesh;
  GPU_ShadowView *views;
  u32 view_count;
};

// Kind 11: one record per inverted area, chained; the pass's payload is the first record.
struct DR_InvertRecord {
  DR_InvertRecord *next;
  u32 effect;
  Rect2F32 rect;
  Rect2F32 clip;
  f32 corner_radii[4];
  f32 edge_softness;
  f32 strength;  // 0 or less means 1; above 1 acts as 1
};

// Kind 9: nothing reads it.
struct GPU_Reserved9Params {
  u64 unused[4];
};

// Summary of a list for the status meters.
struct GPU_PassStats {
  u32 pass_count;
  u32 rect_instance_count;
  u32 image_instance_count;  // colour-only factor 0
  u32 blur_pass_count;
  u32 invert_pass_count;  // kinds 6 and 11
  u32 rect_batch_count;
  u32 rect_instance_bytes;
  u32 rect_chunk_count;
  u32 largest_rect_batch;
  u32 distinct_texture_count;  // at most 512
};

// Called with the OS window once per submitted pass list, before its damage is taken and anything
// is recorded; the draw layer installs its cursor-line patcher here.
typedef void GPU_DrawHookFn(OS_Window *window);
extern GPU_DrawHookFn *GPU_DrawHook;

// Seven values of the invert shader: the UI's surface colour (r, g, b), then the four
// constants of the contrast lift. The application writes them between frames.
struct GPU_InvertParams {
  f32 surface[3];
  f32 lift[4];
};
extern GPU_InvertParams gpu_invert_params;

// Appends a pass of the kind, or gives the last pass back when it has the kind, force_new is
// 0 and the kind may be extended (all but 5, 8, 9 and 10). The payload is zero-filled.
GPU_Pass *GPU_PassListPush(Arena *arena, GPU_PassList *list, u32 kind, b32 force_new);
void GPU_PassListStats(GPU_PassList *list, GPU_PassStats *stats);

// Records the list into the window's open frame: 2-D passes before the first 3-D scene, the
// scenes, the remaining 2-D passes, then every invert pass.
void GPU_WindowSubmitPasses(OS_Window *os_window, GPU_Window window, GPU_PassList *list);

// The descriptor index a rectangle instance names the texture by: the default texture's for
// none or a stale handle, 0 while the layer is down.
u32 GPU_TextureDescriptorIndex(GPU_Texture texture);
