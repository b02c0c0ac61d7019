// Pipelines and the shader registry: blob checks and replacement, the 128-slot registry and
// its generations, lazy builds (once per device) and the built-in pipelines.
#include "gpu_test_helpers.h"

namespace gpu_pipeline_test {

using gpu_test::CountLogLines;
using gpu_test::GpuTest;

// Looks up a vertex-stage blob and hands back its bytecode as 32-bit words, with the size in bytes
// through size. An unknown name gives null and a size of 0. The pointer is the registry entry's
// own, not a copy made here.
static const u32 *BlobWords(const char *name, u64 *size) {
  GPU_VK_BlobEntry *entry = GPU_VK_FindBlob(GPU_VK_ShaderStage_Vertex, Str8C(name));
  *size = entry ? entry->byte_size : 0;
  return entry ? (const u32 *)entry->bytecode : 0;
}

TEST_F(GpuTest, BuiltinAndRegisteredPipelinesBuild) {
  GPU_VK_State *s = gpu_vk_state;
  EXPECT_NE(s->builtin[1].pipeline, (VkPipeline)0);  // tri2d
  EXPECT_EQ(s->builtin[1].variant_count, 1u);
  GPU_Pipeline lookup = GPU_PipelineFromName(Str8C("ColorLookup"));
  ASSERT_NE(lookup, 0u);
  GPU_VK_PipelineDesc *desc = GPU_VK_PipelineDescFromHandle(lookup);
  ASSERT_NE(desc, nullptr);
  EXPECT_TRUE(desc->compute);
  EXPECT_EQ(desc->texture_count, 1u);
  EXPECT_EQ(desc->buffer_count, 1u);
  EXPECT_EQ(desc->uav_count, 1u);
  GPU_VK_BuiltPipeline *built = GPU_VK_PipelineFromHandle(lookup);
  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(built->compute);
  // A second lookup must give the same object: the first one built the pipeline, later ones only
  // find it.
  EXPECT_EQ(GPU_VK_PipelineFromHandle(lookup), built);
  EXPECT_EQ(GPU_PipelineFromName(Str8C("NoSuchPipeline")), 0u);
  // After a restart the registry keeps its descriptions and the pipeline is built anew.
  GPU_Shutdown();
  // Asked between shutdown and init on purpose: names and handles must resolve with no device up,
  // and the handle must keep its value across the restart.
  EXPECT_EQ(GPU_PipelineFromName(Str8C("ColorLookup")), lookup);
  GPU_Init();
  // Has to be read before the next lookup, which would build the pipeline again and set the flag.
  // The old pointer is still read here, so the built entry's storage must outlive the device.
  EXPECT_FALSE(built->built);
  EXPECT_NE(GPU_VK_PipelineFromHandle(lookup), nullptr);
}

TEST_F(GpuTest, InvalidBlobsAreLoggedAndLaterRegistrationsWin) {
  u64 size = 0;
  const u32 *words = BlobWords("gpu_d3d12_tri2d_shader_vs", &size);
  ASSERT_NE(words, nullptr);
  u8 three[3] = {0x03, 0x02, 0x23};
  // Sixteen bytes are a whole number of words, so this blob has to be refused for its content,
  // while the three-byte one already has a length that is no multiple of four.
  u32 not_spirv[4] = {0x43425844u, 0, 0, 0};
  GPU_VK_ShaderBlob bad[] = {
      {GPU_VK_ShaderStage_Vertex, Str8C("test_three_bytes"), three, 3},
      {GPU_VK_ShaderStage_Vertex, Str8C("test_not_spirv"), not_spirv, sizeof(not_spirv)},
      {GPU_VK_ShaderStage_Vertex, Str8C("test_empty"), not_spirv, 0},
  };
  GPU_VK_ShaderModule module = {bad, ArrayCount(bad), 0, 0};
  GPU_VK_RegisterShaderBlobs(&module);
  EXPECT_EQ(CountLogLines("has missing/invalid embedded bytecode"), 2u);
  EXPECT_EQ(CountLogLines("shader test_three_bytes"), 1u);
  EXPECT_EQ(GPU_VK_FindBlob(GPU_VK_ShaderStage_Vertex, Str8C("test_three_bytes")), nullptr);
  EXPECT_EQ(GPU_VK_FindBlob(GPU_VK_ShaderStage_Vertex, Str8C("test_not_spirv")), nullptr);

  // Real bytecode under a name that was refused above: a failed registration must not block a
  // later valid one. The name given twice in one module tests which entry wins.
  GPU_VK_ShaderBlob good[] = {
      {GPU_VK_ShaderStage_Vertex, Str8C("test_three_bytes"), words, size},
      {GPU_VK_ShaderStage_Vertex, Str8C("test_twice"), words, size},
      {GPU_VK_ShaderStage_Vertex, Str8C("test_twice"), words, size},
  };
  GPU_VK_ShaderModule good_module = {good, ArrayCount(good), 0, 0};
  GPU_VK_RegisterShaderBlobs(&good_module);
  EXPECT_NE(GPU_VK_FindBlob(GPU_VK_ShaderStage_Vertex, Str8C("test_three_bytes")), nullptr);
  GPU_VK_BlobEntry *twice = GPU_VK_FindBlob(GPU_VK_ShaderStage_Vertex, Str8C("test_twice"));
  ASSERT_NE(twice, nullptr);
  // Holds only while nothing is linked behind the second entry, so test_twice should stay last in
  // the array.
  EXPECT_EQ(twice->next, nullptr);  // the later of the two entries
  // Stage and name together form the key; a vertex blob is not found as a pixel shader.
  EXPECT_EQ(GPU_VK_FindBlob(GPU_VK_ShaderStage_Pixel, Str8C("test_twice")), nullptr);
}

TEST_F(GpuTest, MissingShaderLogsOnceAndTheHandleGivesNone) {
  GPU_VK_PipelineDesc desc = {};
  desc.name = Str8C("TestMissingPixelShader");
  // This shader exists, so the pixel shader alone makes the build fail.
  desc.vertex_shader_name = Str8C("gpu_d3d12_tri2d_shader_vs");
  desc.pixel_shader_name = Str8C("test_no_such_pixel_shader");
  desc.input_layout = 2;
  desc.constant_buffer_count = 1;
  GPU_VK_ShaderModule module = {0, 0, &desc, 1};
  GPU_VK_RegisterShaderBlobs(&module);
  GPU_Pipeline handle = GPU_PipelineFromName(desc.name);
  // Registration does not check the shaders: the handle and description are valid, and the failure
  // shows only when the pipeline is asked for.
  ASSERT_NE(handle, 0u);
  EXPECT_NE(GPU_VK_PipelineDescFromHandle(handle), nullptr);
  EXPECT_EQ(GPU_VK_PipelineFromHandle(handle), nullptr);
  // Asked twice so that the single log line expected below proves the failure is remembered and
  // not reported again.
  EXPECT_EQ(GPU_VK_PipelineFromHandle(handle), nullptr);
  EXPECT_EQ(CountLogLines("pipeline 'TestMissingPixelShader' missing shader (vs gpu_d3d12_tri2d_shader_vs ps test_no_such_pixel_shader)"), 1u);
}

TEST_F(GpuTest, RegistryHolds128AndStaleGenerationsGiveNone) {
  GPU_Pipeline first = GPU_PipelineFromName(Str8C("ColorLookup"));
  ASSERT_NE(first, 0u);
  // Counted at run time because pipelines are already registered. With 5 taken, 123 slots are free
  // and 124 descriptions are pushed: TestFill122 gets the last slot and TestFill123 none.
  u32 free_slots = GPU_VK_REGISTRY_CAP - GPU_VK_RegistryCount();
  TempArena scratch = ScratchBegin(0, 0);
  GPU_VK_PipelineDesc *descs = PushArray(scratch.arena, GPU_VK_PipelineDesc, free_slots + 1);
  for (u32 i = 0; i <= free_slots; i += 1) {
    descs[i].name = PushStr8F(scratch.arena, "TestFill%u", i);
    descs[i].compute = 1;
    descs[i].compute_shader_name = Str8C("gpu_d3d12_color_lookup_shader_cs");
  }
  GPU_VK_ShaderModule module = {0, 0, descs, free_slots + 1};
  GPU_VK_RegisterShaderBlobs(&module);
  EXPECT_EQ(GPU_VK_RegistryCount(), (u32)GPU_VK_REGISTRY_CAP);
  EXPECT_NE(GPU_PipelineFromName(descs[free_slots - 1].name), 0u);
  EXPECT_EQ(GPU_PipelineFromName(descs[free_slots].name), 0u);  // the 129th was dropped
  ScratchEnd(scratch);

  // The low 32 bits hold the slot and the high 32 the generation. A handle 0x0000000100000003
  // becomes 0x0000000200000003: same slot, but a generation it does not have.
  GPU_Pipeline stale = (first & 0xFFFFFFFFull) | (((first >> 32) + 1) << 32);
  EXPECT_EQ(GPU_VK_PipelineDescFromHandle(stale), nullptr);
  EXPECT_EQ(GPU_VK_PipelineFromHandle(stale), nullptr);
  EXPECT_EQ(GPU_VK_PipelineFromHandle(0), nullptr);
  // Slots count from 1, so 129 is the first one past the capacity; its generation bits are 0.
  EXPECT_EQ(GPU_VK_PipelineFromHandle(129), nullptr);
  EXPECT_EQ(GPU_VK_PipelineDescFromHandle((u64)1 << 32), nullptr);  // slot 0 does not exist
}

}  // namespace gpu_pipeline_test
