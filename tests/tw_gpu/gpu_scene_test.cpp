// 3-D scene and shadow passes: the lights the shaders get, pipeline switches between plain and
// PBR meshes, one depth clear per scene pass, shadow views too small to draw, and a scene drawn
// into its own colour and depth targets. The product registers no 3-D pipelines; these tests
// register test pipelines under the names the encoders look up (the tri2d shaders, whose output
// nobody reads here) to observe binds and draws.
#include <math.h>

#include "gpu_test_helpers.h"
#include "tw_gpu/device/vulkan/gpu_vk_passes.h"

namespace gpu_scene_test {

using gpu_test::BeginFrame;
using gpu_test::EndFrame;
using gpu_test::GpuTest;
using gpu_test::OpenFrame;

static void RegisterTestScenePipelines(void) {
  // The first name stands for all four, since they are registered together. This makes repeated
  // calls harmless, so the tests can call it again after the environment has.
  if (GPU_PipelineFromName(Str8C("Mesh3D"))) return;
  struct Row {
    const char *name;
    u32 textures, blocks, target_format;
    b32 depth_only;
  } rows[] = {
      {"Mesh3D", 1, 1, GPU_VK_TargetFormat_2D, 0},          {"PBRMesh", 3, 2, GPU_VK_TargetFormat_2D, 0},
      {"Mesh3D_HDR", 1, 1, GPU_VK_TargetFormat_RGBA16F, 0}, {"ShadowDepth", 0, 1, GPU_VK_TargetFormat_2D, 1},
  };
  GPU_VK_PipelineDesc descs[4] = {};
  for (u32 i = 0; i < 4; i += 1) {
    descs[i].name = Str8C(rows[i].name);
    descs[i].vertex_shader_name = Str8C("gpu_d3d12_tri2d_shader_vs");
    descs[i].pixel_shader_name = Str8C("gpu_d3d12_tri2d_shader_ps");
    descs[i].input_layout = 3;  // 80-byte vertices
    descs[i].texture_count = rows[i].textures;
    descs[i].constant_buffer_count = rows[i].blocks;
    descs[i].target_format = rows[i].target_format;
    // The three mesh pipelines test depth alongside a colour target, while the shadow pipeline
    // sets depth_only instead; no row sets both flags.
    descs[i].depth = !rows[i].depth_only;
    descs[i].depth_only = rows[i].depth_only;
    // With culling off, the winding of the test triangle does not matter.
    descs[i].no_cull = 1;
  }
  GPU_VK_ShaderModule module = {0, 0, descs, 4};
  GPU_VK_RegisterShaderBlobs(&module);
}

// The registry is the process's and never shrinks: registered before any test runs, so a test
// that fills it earlier in the same process cannot crowd these out.
struct ScenePipelinesEnvironment : ::testing::Environment {
  void SetUp() override { RegisterTestScenePipelines(); }
};
// The initialiser runs before main, which puts the environment in place before googletest starts
// any test. Googletest owns the object and deletes it, so nothing here may free it.
static ::testing::Environment *const scene_pipelines_environment =
    ::testing::AddGlobalTestEnvironment(new ScenePipelinesEnvironment);

// The test that makes a mesh owns both buffers and releases them once the GPU is idle.
struct TestMesh {
  GPU_StorageBuffer vertices;
  GPU_StorageBuffer indices;
};

static TestMesh MakeMesh(void) {
  // Twenty floats make the 80-byte vertex that the registered input layout expects. Only positions
  // are filled in, giving a right triangle with corners (0,0), (8,0) and (0,8).
  f32 vertices[3][20] = {};
  vertices[1][0] = 8, vertices[2][1] = 8;
  u32 indices[3] = {0, 1, 2};
  return TestMesh{GPU_StorageBufferAlloc(vertices, sizeof(vertices), GPU_HeapKind_Default, 0),
                  GPU_StorageBufferAlloc(indices, sizeof(indices), GPU_HeapKind_Default, 0)};
}

static void Identity(f32 m[16]) {
  // In a 4x4 matrix stored as 16 floats the diagonal sits at indices 0, 5, 10 and 15, the
  // multiples of five.
  for (u32 i = 0; i < 16; i += 1) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// A scene record with identity cameras and the meshes chained in order.
static GPU_Scene3DParams *SceneOf(Arena *arena, GPU_Mesh3D *meshes, u32 count) {
  GPU_Scene3DParams *p = PushStruct(arena, GPU_Scene3DParams);
  Identity(p->camera_a);
  Identity(p->camera_b);
  p->clip = GPU_NoClipRect();
  // Writing i + 1 < count rather than i < count - 1 keeps a count of zero from wrapping around.
  // The last mesh is not touched, so its next must already be null, as MeshRecord leaves it.
  for (u32 i = 0; i + 1 < count; i += 1) meshes[i].next = &meshes[i + 1];
  // The scene points into the caller's array, so the meshes must outlive the encoding of the pass.
  p->first_mesh = count ? meshes : 0;
  return p;
}

static GPU_Mesh3D MeshRecord(const TestMesh &m, b32 pbr) {
  GPU_Mesh3D mesh = {};
  mesh.vertex_buffer = m.vertices;
  mesh.index_buffer = m.indices;
  mesh.pbr = pbr;
  mesh.color = Vec4F32{1, 0, 0, 1};
  Identity(mesh.model);
  return mesh;
}

// Uses plain TEST because choosing the lights needs no device. The default direction has a length
// of about 1: the squares of 0.352, 0.553 and 0.755 add up to roughly 1.
TEST(SceneLights, NoLightsGiveOneWhiteLightAndAtMostEightAreUsed) {
  GPU_Scene3DParams p = {};
  GPU_Light3D out[8] = {};
  EXPECT_EQ(GPU_VK_SceneLights(&p, out), 1u);
  EXPECT_EQ(out[0].color.x, 1.0f);
  EXPECT_EQ(out[0].color.w, 1.0f);
  EXPECT_NEAR(out[0].direction.x, 0.352f, 1e-3);
  EXPECT_NEAR(out[0].direction.y, 0.553f, 1e-3);
  EXPECT_NEAR(out[0].direction.z, 0.755f, 1e-3);
  EXPECT_EQ(out[0].direction.w, 0.0f);
  // The count claims more lights than out can hold, so the result must be cut to eight to stay
  // inside the array.
  p.light_count = 12;
  for (u32 i = 0; i < 8; i += 1) p.lights[i].color = Vec4F32{(f32)i, 0, 0, 1};
  EXPECT_EQ(GPU_VK_SceneLights(&p, out), 8u);
  EXPECT_EQ(out[7].color.x, 7.0f);
  p.light_count = 3;
  EXPECT_EQ(GPU_VK_SceneLights(&p, out), 3u);
}

TEST_F(GpuTest, PlainAndPbrMeshesSwitchPipelinesOnlyWhenTheKindChanges) {
  RegisterTestScenePipelines();
  TestMesh m = MakeMesh();
  TempArena scratch = ScratchBegin(0, 0);
  struct Case {
    b32 pbr[3];
    u32 count;
    u32 binds;
  } cases[] = {{{1, 0, 1}, 3, 3}, {{1, 1, 0}, 2, 1}, {{0, 0, 0}, 3, 1}};
  for (const Case &c : cases) {
    OpenFrame f = BeginFrame(32, 24);
    GPU_Mesh3D meshes[3];
    for (u32 i = 0; i < c.count; i += 1) meshes[i] = MeshRecord(m, c.pbr[i]);
    GPU_VK_EncodeScenePass(&f.ctx, SceneOf(scratch.arena, meshes, c.count));
    EXPECT_EQ(f.ctx.pipeline_binds, c.binds) << c.count << " meshes";
    EXPECT_EQ(f.ctx.draws, c.count);
    EndFrame(&f);
  }
  // A mesh without an index buffer is skipped.
  OpenFrame f = BeginFrame(32, 24);
  GPU_Mesh3D meshes[2] = {MeshRecord(m, 0), MeshRecord(m, 0)};
  meshes[0].index_buffer = 0;
  GPU_VK_EncodeScenePass(&f.ctx, SceneOf(scratch.arena, meshes, 2));
  EXPECT_EQ(f.ctx.draws, 1u);
  EndFrame(&f);
  ScratchEnd(scratch);
  // EndFrame has already waited for the GPU, so no recorded draw still reads these buffers.
  GPU_StorageBufferRelease(m.vertices);
  GPU_StorageBufferRelease(m.indices);
}

TEST_F(GpuTest, EachScenePassClearsTheWindowDepthOnce) {
  RegisterTestScenePipelines();
  TestMesh m = MakeMesh();
  TempArena scratch = ScratchBegin(0, 0);
  GPU_VK_NativeWindow native = {0, 0, 32, 24, 0};
  GPU_Window window = GPU_VK_WindowEquipNative(native);
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(window);
  GPU_VK_WindowBeginFrameNative(native, window);
  GPU_PassList list = {};
  // One plain and one PBR mesh make each pass switch pipelines, so a clear made per mesh or per
  // switch would count four instead of two.
  GPU_Mesh3D meshes[2] = {MeshRecord(m, 0), MeshRecord(m, 1)};
  for (int i = 0; i < 2; i += 1) {
    // The record is copied into the pass's payload, and both copies share the same mesh chain.
    // Linking the chain a second time sets the same pointers.
    GPU_Pass *pass = GPU_PassListPush(scratch.arena, &list, GPU_PassKind_Scene3D, 1);
    *(GPU_Scene3DParams *)pass->payload = *SceneOf(scratch.arena, meshes, 2);
  }
  u32 before = w->depth_clears;
  GPU_WindowSubmitPasses(0, window, &list);
  EXPECT_EQ(w->depth_clears, before + 2);
  EXPECT_EQ(w->pass_3d_counter, 1u);
  EXPECT_EQ(w->depth_width, 32);
  GPU_VK_WindowEndFrameNative(window);
  GPU_WaitIdle();
  GPU_WindowUnequip(0, window);
  ScratchEnd(scratch);
  GPU_StorageBufferRelease(m.vertices);
  GPU_StorageBufferRelease(m.indices);
}

TEST_F(GpuTest, ShadowViewsBelowOnePixelAreSkipped) {
  RegisterTestScenePipelines();
  TestMesh m = MakeMesh();
  GPU_Texture map = GPU_VK_DepthTextureAlloc(16, 16, 1);
  ASSERT_NE(map, 0u);
  GPU_ShadowView views[3] = {};
  // The rectangles are two corners, not a corner and a size. The first is half a pixel wide and
  // the last is 4 wide but only 0.5 high, since it runs from y 4 to 4.5, so only the middle view
  // draws.
  f32 rects[3][4] = {{0, 0, 0.5f, 16}, {0, 0, 16, 16}, {4, 4, 8, 4.5f}};
  for (u32 i = 0; i < 3; i += 1) {
    MemoryCopy(views[i].rect, rects[i], sizeof(rects[i]));
    Identity(views[i].light_matrix);
  }
  GPU_Mesh3D mesh = MeshRecord(m, 0);
  GPU_ShadowParams params = {map, &mesh, views, 3};
  OpenFrame f = BeginFrame(16, 16);
  GPU_VK_EncodeShadowPass(&f.ctx, &params);
  EXPECT_EQ(f.ctx.draws, 1u);
  EXPECT_TRUE(GPU_VK_TextureFromHandle(map)->depth_in_shader_state);
  // Nothing without views.
  params.view_count = 0;
  GPU_VK_EncodeShadowPass(&f.ctx, &params);
  EXPECT_EQ(f.ctx.draws, 1u);
  EndFrame(&f);
  GPU_TextureRelease(map);
  GPU_StorageBufferRelease(m.vertices);
  GPU_StorageBufferRelease(m.indices);
}

TEST_F(GpuTest, ASceneIntoAColourTargetLeavesBothTargetsShaderReadable) {
  RegisterTestScenePipelines();
  TestMesh m = MakeMesh();
  // The size packs the width into the low 32 bits and the height into the high 32 bits, here 24 by
  // 16. That differs from the 32 by 24 window, and the format is the one the Mesh3D_HDR row was
  // registered for.
  GPU_Texture color = GPU_TextureAlloc(24 | (16ull << 32), 0, 0, 1, GPU_Format_R16G16B16A16_FLOAT);
  GPU_Texture depth = GPU_VK_DepthTextureAlloc(24, 16, 1);
  ASSERT_NE(color, 0u);
  ASSERT_NE(depth, 0u);
  TempArena scratch = ScratchBegin(0, 0);
  GPU_Mesh3D mesh = MeshRecord(m, 0);
  GPU_Scene3DParams *p = SceneOf(scratch.arena, &mesh, 1);
  p->color_target = color;
  p->depth_target = depth;
  OpenFrame f = BeginFrame(32, 24);
  // Taken after the frame has begun, so that only clears made by the scene pass would show in the
  // comparison.
  u32 clears = f.w->depth_clears;
  GPU_VK_EncodeScenePass(&f.ctx, p);
  EXPECT_EQ(f.ctx.draws, 1u);
  EXPECT_EQ(f.w->depth_clears, clears);  // the window's depth is not touched
  EXPECT_TRUE(GPU_VK_TextureFromHandle(depth)->depth_in_shader_state);
  // A second scene reuses both; a missing depth target skips the pass.
  GPU_VK_EncodeScenePass(&f.ctx, p);
  p->depth_target = 0;
  GPU_VK_EncodeScenePass(&f.ctx, p);
  // The first two passes draw one mesh each and the third draws nothing, although its colour
  // target is still set.
  EXPECT_EQ(f.ctx.draws, 2u);
  EndFrame(&f);
  ScratchEnd(scratch);
  GPU_TextureRelease(color);
  GPU_TextureRelease(depth);
  GPU_StorageBufferRelease(m.vertices);
  GPU_StorageBufferRelease(m.indices);
}

}  // namespace gpu_scene_test
