// Compute: the registered compute pipelines, submissions outside any window frame, the dispatch
// encoder's group counts and its graphics path, and the palette lookup kernel against a CPU
// nearest-colour reference.
#include <math.h>
#include <unistd.h>

#include <vector>

#include "gpu_test_helpers.h"
#include "tw_gpu/device/vulkan/gpu_vk_passes.h"
#include "tw_gpu/gpu_compute.h"

namespace gpu_compute_test {

using gpu_test::CountLogLines;
using gpu_test::GpuTest;

// The reference conversion: 8-bit sRGB to OKLab as the palette module defines it.
static void Oklab(const u8 *p, f32 out[3]) {
  // Only the three colour bytes are read, so alpha plays no part in the distance. The two branches
  // below meet at the threshold, which keeps the curve continuous.
  f32 lin[3];
  for (int i = 0; i < 3; i += 1) {
    f32 v = p[i] / 255.0f;
    lin[i] = v < 0.040448237f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f);
  }
  // Each row of weights sums to 1, so white (255, 255, 255) gives l = m = s = 1 and comes out as
  // lightness 1 with both colour axes at about 0.
  f32 l = cbrtf(0.41222146f * lin[0] + 0.53633255f * lin[1] + 0.051445995f * lin[2]);
  f32 m = cbrtf(0.2119035f * lin[0] + 0.6806995f * lin[1] + 0.10739696f * lin[2]);
  f32 s = cbrtf(0.08830246f * lin[0] + 0.28171885f * lin[1] + 0.6299787f * lin[2]);
  out[0] = 0.21045426f * l + 0.7936178f * m - 0.004072047f * s;
  out[1] = 1.9779985f * l - 2.4285922f * m + 0.4505937f * s;
  out[2] = 0.025904037f * l + 0.78277177f * m - 0.80867577f * s;
}

// One palette in two forms: `records` is uploaded for the kernel to search, `rgba` holds the exact
// bytes a recoloured pixel must equal. Both keep the colours in the order given, so one index
// serves for either.
struct Palette {
  std::vector<f32> records;  // n OKLab records of four f32, then n RGBA of four f32
  std::vector<u8> rgba;      // the colours as bytes
  u32 count;
};

// Each colour is a packed u32 with red in the low byte and alpha in the high one: 0xFF0000FF
// splits into FF, 00, 00, FF, which is opaque red.
static Palette MakePalette(const std::vector<u32> &colours) {
  Palette p = {};
  p.count = (u32)colours.size();
  // Eight floats per colour, four for the OKLab record and four for the RGBA. Zeroing them matters
  // because Oklab() fills only three of a record's four.
  p.records.assign(p.count * 8, 0.0f);
  for (u32 i = 0; i < p.count; i += 1) {
    u8 c[4] = {(u8)colours[i], (u8)(colours[i] >> 8), (u8)(colours[i] >> 16), (u8)(colours[i] >> 24)};
    Oklab(c, &p.records[i * 4]);
    // The RGBA half starts after all the OKLab records. With 5 colours, colour 2 has its OKLab at
    // floats 8 to 10 and its RGBA at (5 + 2) * 4 = 28 to 31.
    for (int k = 0; k < 4; k += 1) p.records[(p.count + i) * 4 + k] = c[k] / 255.0f;
    p.rgba.insert(p.rgba.end(), c, c + 4);
  }
  return p;
}

// Fields not set here stay zero, among them mode, pair_count, first_row and row_count. RunLookup
// relies on a row_count of 0 covering the whole image; the band test sets the rows itself.
static GPU_ColorLookupParams LookupParams(u32 w, u32 h, u32 count) {
  GPU_ColorLookupParams params = {};
  params.width = w;
  params.height = h;
  params.color_count = count;
  params.unused0 = 1;
  params.lookup_size = 128;
  return params;
}

// Recolours the pixels on the GPU and reads the destination back.
static std::vector<u8> RunLookup(const std::vector<u8> &pixels, u32 w, u32 h, const Palette &palette) {
  // The size argument packs the width into the low 32 bits and the height into the high 32, so
  // both are widened to u64 before the shift.
  GPU_Texture source = GPU_TextureAlloc((u64)w | ((u64)h << 32), pixels.data(), 0, 0, GPU_Format_R8G8B8A8_UNORM);
  // The texture the kernel writes starts without pixels and passes 1 as the third argument, where
  // the source passes 0.
  GPU_Texture destination = GPU_TextureAlloc((u64)w | ((u64)h << 32), 0, 1, 0, GPU_Format_R8G8B8A8_UNORM);
  GPU_StorageBuffer lookup = GPU_StorageBufferAlloc(palette.records.data(), palette.records.size() * 4, GPU_HeapKind_Default, 0);
  std::vector<u8> out((size_t)w * h * 4, 0);
  GPU_ColorLookupParams params = LookupParams(w, h, palette.count);
  // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot be used in a
  // function that returns the pixels.
  EXPECT_TRUE(GPU_ColorLookupApply(source, &params, lookup, destination));
  // The lookup is only submitted at this point. The wait lets it finish before the destination is
  // read and before the resources it uses are released.
  GPU_ComputeWait();
  EXPECT_TRUE(GPU_VK_TextureReadback(destination, GPU_Rect{0, 0, (i32)w, (i32)h}, out.data()));
  GPU_StorageBufferRelease(lookup);
  GPU_TextureRelease(source);
  GPU_TextureRelease(destination);
  return out;
}

// Every pixel whose nearest colour is clear (the two nearest squared distances differ by more
// than 1e-5) gets that colour; the rest get one of the two.
static void ExpectNearestColours(const std::vector<u8> &pixels, const std::vector<u8> &out, const Palette &palette) {
  u64 decided = 0;
  for (size_t i = 0; i * 4 < pixels.size(); i += 1) {
    f32 lab[3];
    Oklab(&pixels[i * 4], lab);
    u32 best = 0, second = 0;
    // With a one-colour palette d2 never leaves 1e30, so the gap is huge and every pixel counts as
    // clear.
    f32 d1 = 1e30f, d2 = 1e30f;
    for (u32 k = 0; k < palette.count; k += 1) {
      const f32 *r = &palette.records[k * 4];
      f32 d = (lab[0] - r[0]) * (lab[0] - r[0]) + (lab[1] - r[1]) * (lab[1] - r[1]) + (lab[2] - r[2]) * (lab[2] - r[2]);
      if (d < d1) {
        // The old best must move to second place before it is overwritten. Distances 0.3, 0.1, 0.2
        // end with best = 1 and second = 2. A duplicate of the best colour fails the strict test
        // and lands in second, leaving a gap of 0, so either index is accepted.
        d2 = d1, second = best;
        d1 = d, best = k;
      } else if (d < d2) {
        d2 = d, second = k;
      }
    }
    const u8 *got = &out[i * 4];
    // The GPU's float results may differ slightly from the CPU's, so a near tie may fall either
    // way without being an error.
    if (d2 - d1 > 1e-5f) {
      decided += 1;
      // A failed ASSERT leaves only this helper; the calling test carries on with its next image.
      ASSERT_EQ(memcmp(got, &palette.rgba[best * 4], 4), 0) << "pixel " << i;
    } else {
      ASSERT_TRUE(memcmp(got, &palette.rgba[best * 4], 4) == 0 || memcmp(got, &palette.rgba[second * 4], 4) == 0) << i;
    }
  }
  // Guards against a check that passes because nearly everything was a near tie. The size is in
  // bytes, four per pixel, so an eighth of it is half the pixels: 67 × 45 has 12060 bytes and
  // needs more than 1507 clear pixels. For a single pixel the bound is 4 / 8 = 0, so that pixel
  // must itself be clear.
  EXPECT_GT(decided, pixels.size() / 8);
}

// A photo-like image: smooth colour fields, a hard edge and pseudo-random noise.
static std::vector<u8> PhotoPixels(u32 w, u32 h, u32 seed) {
  std::vector<u8> px((size_t)w * h * 4);
  // The noise depends only on the seed, so the same arguments give the same image on each run.
  u32 s = seed;
  for (u32 y = 0; y < h; y += 1) {
    for (u32 x = 0; x < w; x += 1) {
      s = s * 1664525u + 1013904223u;
      // The top four bits give 0 to 15, shifted to -8 to 7. The high bits are used because the low
      // bits of such a generator repeat after short periods.
      i32 noise = (i32)(s >> 28) - 8;
      u8 *p = &px[((size_t)y * w + x) * 4];
      // Multiplying before the integer division keeps the gradient: at w = 67 the last column
      // gives 255 * 66 / 67 = 251, where dividing first would give 0. Blue makes the hard edge,
      // jumping from 40 to 220 after column w / 2.
      i32 r = (i32)(255 * x / w) + noise, g = (i32)(200 * y / h) + noise, b = x > w / 2 ? 220 : 40;
      // Without the clamp, a value of 0 with noise of -8 would wrap to 248 as a byte. Alpha is
      // fixed at 255.
      p[0] = (u8)Min(Max(r, 0), 255), p[1] = (u8)Min(Max(g, 0), 255), p[2] = (u8)Min(Max(b + noise, 0), 255), p[3] = 255;
    }
  }
  return px;
}

// The name already resolves before the explicit init call, so that call is a repeat: it must add
// no registry entry and must leave the handles as they were.
TEST_F(GpuTest, ComputePipelinesRegisterOnceAndOnlyTheDispatchedKernels) {
  u32 before = GPU_VK_RegistryCount();
  GPU_Pipeline lookup = GPU_PipelineFromName(Str8C("ColorLookup"));
  ASSERT_NE(lookup, 0u);
  EXPECT_EQ(gpu_compute_pipeline_ids.color_lookup, lookup);
  GPU_VK_InitComputePipelines();
  EXPECT_EQ(GPU_VK_RegistryCount(), before);
  EXPECT_EQ(GPU_PipelineFromName(Str8C("ColorLookup")), lookup);
  EXPECT_EQ(gpu_compute_pipeline_ids.color_lookup, lookup);
  // A name that is not registered resolves to handle 0, which is what these kernels must give.
  for (const char *name : {"InferCoopmat2Probe", "InferCoopmatProbe", "InferCoopmat2Q4KMulMm", "JPEGColorConvert",
                           "ColorDab", "StorageBufferFill", "PathTrace"}) {
    EXPECT_EQ(GPU_PipelineFromName(Str8C(name)), 0u) << name;
  }
  GPU_Pipeline hist = GPU_PipelineFromName(Str8C("ColorHist"));
  GPU_Pipeline soft = GPU_PipelineFromName(Str8C("ColorSoftChroma"));
  EXPECT_EQ(gpu_compute_pipeline_ids.color_hist, hist);
  EXPECT_EQ(gpu_compute_pipeline_ids.color_soft_chroma, soft);
  // The non-zero check is needed for hist and soft: two zero handles would have passed the
  // equality checks above.
  for (GPU_Pipeline handle : {lookup, hist, soft}) {
    ASSERT_NE(handle, 0u);
    GPU_VK_BuiltPipeline *built = GPU_VK_PipelineFromHandle(handle);
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(built->compute);
  }
}

// Rect and blur passes hold no dispatch, yet the submission must still be counted and must signal
// its fence, or a caller waiting on it would never get on.
TEST_F(GpuTest, ASubmissionWithoutDispatchesStillSignals) {
  GPU_VK_State *s = gpu_vk_state;
  TempArena scratch = ScratchBegin(0, 0);
  GPU_PassList list = {};
  GPU_PassListPush(scratch.arena, &list, GPU_PassKind_Rect, 1);
  GPU_PassListPush(scratch.arena, &list, GPU_PassKind_Blur, 1);
  u64 submissions = GPU_VK_ComputeSubmissionCount();
  // Read before submitting: this is the value the coming submission is to signal. The submit
  // records it as outstanding, and the wait clears that record to 0.
  u64 next = s->fence_value;
  GPU_ComputeSubmit(&list);
  EXPECT_EQ(GPU_VK_ComputeSubmissionCount(), submissions + 1);
  EXPECT_EQ(s->last_compute_fence_value, next);
  GPU_ComputeWait();
  EXPECT_EQ(s->last_compute_fence_value, 0u);
  EXPECT_GE(GPU_VK_CompletedFenceValue(), next);
  // A second wait has nothing outstanding; an empty list also submits.
  GPU_ComputeWait();
  GPU_PassList empty = {};
  GPU_ComputeSubmit(&empty);
  EXPECT_EQ(GPU_VK_ComputeSubmissionCount(), submissions + 2);
  GPU_ComputeWait();
  ScratchEnd(scratch);
}

TEST_F(GpuTest, LookupArgumentChecks) {
  Palette palette = MakePalette({0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu, 0xFF000000u});
  std::vector<u8> px = PhotoPixels(16, 16, 3);
  GPU_Texture source = GPU_TextureAlloc(16 | (16ull << 32), px.data(), 0, 0, GPU_Format_R8G8B8A8_UNORM);
  GPU_Texture destination = GPU_TextureAlloc(16 | (16ull << 32), 0, 1, 0, GPU_Format_R8G8B8A8_UNORM);
  GPU_StorageBuffer lookup = GPU_StorageBufferAlloc(palette.records.data(), palette.records.size() * 4, GPU_HeapKind_Default, 0);
  u64 submissions = GPU_VK_ComputeSubmissionCount();
  // Each row breaks one rule and leaves the other arguments valid, so a refusal can be put down to
  // that rule.
  struct Case {
    const char *what;
    u32 mode, count, pair_count;
    b32 same_texture;
  } refused[] = {
      {"same source and destination", 0, 5, 0, 1},
      {"mode 2 with a count of 1", 2, 5, 1, 0},
      {"no colours", 0, 0, 0, 0},
  };
  for (const Case &c : refused) {
    GPU_ColorLookupParams params = LookupParams(16, 16, c.count);
    params.mode = c.mode;
    params.pair_count = c.pair_count;
    EXPECT_FALSE(GPU_ColorLookupApply(source, &params, lookup, c.same_texture ? source : destination)) << c.what;
  }
  GPU_ColorLookupParams params = LookupParams(16, 16, 5);
  params.width = 0;
  EXPECT_FALSE(GPU_ColorLookupApply(source, &params, lookup, destination));
  EXPECT_FALSE(GPU_ColorLookupApply(source, &params, 0, destination));
  EXPECT_EQ(GPU_VK_ComputeSubmissionCount(), submissions);  // nothing refused reached the GPU

  // Rebuilt because the width was zeroed above. This call is accepted although lookup_size is 0.
  params = LookupParams(16, 16, 5);
  params.lookup_size = 0;
  EXPECT_TRUE(GPU_ColorLookupApply(source, &params, lookup, destination));
  EXPECT_EQ(GPU_VK_ComputeSubmissionCount(), submissions + 1);
  // Reads back the parameters as they were sent, which shows that 0 was replaced by 128 while the
  // colour count went through unchanged.
  GPU_ColorLookupParams sent = {};
  GPU_VK_LastColorLookupParams(&sent);
  EXPECT_EQ(sent.lookup_size, 128u);
  EXPECT_EQ(sent.color_count, 5u);
  GPU_ComputeWait();
  GPU_StorageBufferRelease(lookup);
  GPU_TextureRelease(source);
  GPU_TextureRelease(destination);
}

TEST_F(GpuTest, LookupEqualsTheNearestColourOnPhotosAndOnePixel) {
  Palette palette = MakePalette({0xFF2040C0u, 0xFF30A050u, 0xFFE0E0E0u, 0xFF101010u, 0xFF1080F0u, 0xFFC03020u, 0xFF80C0C0u});
  for (u32 seed : {1u, 2u}) {
    std::vector<u8> px = PhotoPixels(67, 45, seed);
    std::vector<u8> out = RunLookup(px, 67, 45, palette);
    ExpectNearestColours(px, out, palette);
  }
  std::vector<u8> one = {200, 60, 40, 255};
  std::vector<u8> out = RunLookup(one, 1, 1, palette);
  ExpectNearestColours(one, out, palette);
  // A 9 × 1 image needs a second group for its last pixel.
  std::vector<u8> row = PhotoPixels(9, 1, 5);
  std::vector<u8> out_row = RunLookup(row, 9, 1, palette);
  ExpectNearestColours(row, out_row, palette);
  // Index 35 is the alpha of the ninth pixel. Every palette colour has alpha 255, so the value
  // shows that the second group wrote it.
  EXPECT_EQ(out_row[8 * 4 + 3], 255);
}

// A lookup made band by band, each a submission of its own waited for by looking, not by a
// blocking wait, equals the whole image's: each band writes its rows and leaves the others.
TEST_F(GpuTest, LookupInBandsWritesOnlyEachBandsRows) {
  Palette palette = MakePalette({0xFF2040C0u, 0xFF30A050u, 0xFFE0E0E0u, 0xFF101010u, 0xFFC03020u});
  const u32 w = 37, h = 45;
  std::vector<u8> px = PhotoPixels(w, h, 3);
  GPU_Texture source = GPU_TextureAlloc((u64)w | ((u64)h << 32), px.data(), 0, 0, GPU_Format_R8G8B8A8_UNORM);
  GPU_Texture destination = GPU_TextureAlloc((u64)w | ((u64)h << 32), 0, 1, 0, GPU_Format_R8G8B8A8_UNORM);
  GPU_StorageBuffer lookup = GPU_StorageBufferAlloc(palette.records.data(), palette.records.size() * 4, GPU_HeapKind_Default, 0);
  std::vector<u8> out((size_t)w * h * 4, 0);
  // Rows 0..15 first: the rest stay transparent black.
  GPU_ColorLookupParams params = LookupParams(w, h, palette.count);
  params.row_count = 16;
  ASSERT_TRUE(GPU_ColorLookupApply(source, &params, lookup, destination));
  while (!GPU_ComputeFinished()) usleep(100);
  ASSERT_TRUE(GPU_VK_TextureReadback(destination, GPU_Rect{0, 0, (i32)w, (i32)h}, out.data()));
  // Alpha tells written rows from untouched ones, since every colour in this palette has alpha
  // 255.
  for (u32 y = 16; y < h; y += 1) {
    for (u32 x = 0; x < w; x += 1) ASSERT_EQ(out[((size_t)y * w + x) * 4 + 3], 0) << x << "," << y;
  }
  // Then 16..31 and the rest (a count past the end is cut to it).
  for (u32 first : {16u, 32u}) {
    // With 45 rows the last band asks for rows 32 to 47 and gets 32 to 44.
    params.first_row = first;
    params.row_count = 16;
    ASSERT_TRUE(GPU_ColorLookupApply(source, &params, lookup, destination));
    while (!GPU_ComputeFinished()) usleep(100);
  }
  // Checking the whole image also shows that the later bands left rows 0 to 15 as the first band
  // wrote them.
  ASSERT_TRUE(GPU_VK_TextureReadback(destination, GPU_Rect{0, 0, (i32)w, (i32)h}, out.data()));
  ExpectNearestColours(px, out, palette);
  // A band that starts past the last row is refused.
  params.first_row = h;
  EXPECT_FALSE(GPU_ColorLookupApply(source, &params, lookup, destination));
  GPU_StorageBufferRelease(lookup);
  GPU_TextureRelease(source);
  GPU_TextureRelease(destination);
}

// Builds the dispatch by hand, since the group counts have to be set directly. An 8 × 8 image is
// covered by one group, so a count of 0 taken as 1 fills it completely.
TEST_F(GpuTest, GroupCountsOfZeroDispatchOneGroup) {
  Palette palette = MakePalette({0xFF0000FFu});
  std::vector<u8> px = PhotoPixels(8, 8, 7);
  GPU_Texture source = GPU_TextureAlloc(8 | (8ull << 32), px.data(), 0, 0, GPU_Format_R8G8B8A8_UNORM);
  GPU_Texture destination = GPU_TextureAlloc(8 | (8ull << 32), 0, 1, 0, GPU_Format_R8G8B8A8_UNORM);
  GPU_StorageBuffer lookup = GPU_StorageBufferAlloc(palette.records.data(), palette.records.size() * 4, GPU_HeapKind_Default, 0);
  GPU_ColorLookupParams params = LookupParams(8, 8, 1);
  TempArena scratch = ScratchBegin(0, 0);
  GPU_PassList list = {};
  // The pass and its payload come from the scratch arena, which is therefore kept until after the
  // submit and the wait.
  GPU_DispatchParams *p = (GPU_DispatchParams *)GPU_PassListPush(scratch.arena, &list, GPU_PassKind_Dispatch, 1)->payload;
  p->pipeline = gpu_compute_pipeline_ids.color_lookup;
  p->groups_x = p->groups_y = p->groups_z = 0;
  p->textures[0] = source, p->texture_count = 1;
  p->buffers[0] = lookup, p->buffer_count = 1;
  p->uniforms[0] = GPU_UniformBufferFromData(&params, sizeof(params)), p->uniform_count = 1;
  p->rw_textures[0] = destination, p->rw_texture_count = 1;
  GPU_ComputeSubmit(&list);
  GPU_ComputeWait();
  std::vector<u8> out(8 * 8 * 4);
  ASSERT_TRUE(GPU_VK_TextureReadback(destination, GPU_Rect{0, 0, 8, 8}, out.data()));
  // With a single colour in the palette the result does not depend on the source: each of the 64
  // pixels must be that red.
  for (u32 i = 0; i < 64; i += 1) ASSERT_EQ(memcmp(&out[i * 4], palette.rgba.data(), 4), 0) << i;
  ScratchEnd(scratch);
  GPU_StorageBufferRelease(lookup);
  GPU_TextureRelease(source);
  GPU_TextureRelease(destination);
}

// Registering a description succeeds even though its shader does not exist, so the handle is valid
// and the failure only shows when a dispatch needs the pipeline. The submission must still
// complete, or the wait would hang.
TEST_F(GpuTest, ADispatchWhosePipelineCannotBeBuiltRecordsNothing) {
  GPU_VK_PipelineDesc desc = {};
  desc.name = Str8C("TestComputeWithoutShader");
  desc.compute = 1;
  desc.compute_shader_name = Str8C("test_no_such_compute_shader");
  GPU_VK_ShaderModule module = {0, 0, &desc, 1};
  GPU_VK_RegisterShaderBlobs(&module);
  GPU_Pipeline handle = GPU_PipelineFromName(desc.name);
  ASSERT_NE(handle, 0u);
  TempArena scratch = ScratchBegin(0, 0);
  // The second round shows that the failure is remembered: two dispatches leave one log line.
  for (int round = 0; round < 2; round += 1) {
    GPU_PassList list = {};
    GPU_DispatchParams *p = (GPU_DispatchParams *)GPU_PassListPush(scratch.arena, &list, GPU_PassKind_Dispatch, 1)->payload;
    p->pipeline = handle;
    GPU_ComputeSubmit(&list);
    GPU_ComputeWait();
  }
  EXPECT_EQ(CountLogLines("cannot be built; it records nothing"), 1u);
  ScratchEnd(scratch);
}

TEST_F(GpuTest, AGraphicsPipelineInADispatchPassDrawsOneStripPerInstance) {
  // The tri2d shaders under test names with strip topology, one of them with depth: four
  // vertices cover the frame, so a 3-vertex draw would leave a corner empty, and half-transparent
  // red drawn once or twice shows the instance count.
  GPU_VK_PipelineDesc descs[2] = {};
  for (u32 i = 0; i < 2; i += 1) {
    descs[i].name = Str8C(i ? "TestDispatchStripDepth" : "TestDispatchStrip");
    descs[i].vertex_shader_name = Str8C("gpu_d3d12_tri2d_shader_vs");
    descs[i].pixel_shader_name = Str8C("gpu_d3d12_tri2d_shader_ps");
    descs[i].input_layout = 2;
    descs[i].constant_buffer_count = 1;
    descs[i].topology = GPU_VK_Topology_TriangleStrip;
    // Without culling, the winding of the corners cannot hide a triangle.
    descs[i].no_cull = 1;
    // The index doubles as the flag: 0 for the plain strip, 1 for the one with depth.
    descs[i].depth = i;
  }
  GPU_VK_ShaderModule module = {0, 0, descs, 2};
  GPU_VK_RegisterShaderBlobs(&module);
  GPU_Pipeline strip = GPU_PipelineFromName(descs[0].name), strip_depth = GPU_PipelineFromName(descs[1].name);
  ASSERT_NE(strip, 0u);
  ASSERT_NE(strip_depth, 0u);

  const i32 w = 40, h = 30;
  // Corners in strip order: top left, top right, bottom left, bottom right. The triangles are
  // 0-1-2 and 1-2-3, so only the fourth vertex brings in the bottom right corner.
  gpu_test::Tri2DVertex vertices[4] = {
      {{0, 0, 0}, {1, 0, 0, 0.5f}, 0}, {{(f32)w, 0, 0}, {1, 0, 0, 0.5f}, 0},
      {{0, (f32)h, 0}, {1, 0, 0, 0.5f}, 0}, {{(f32)w, (f32)h, 0}, {1, 0, 0, 0.5f}, 0}};
  GPU_StorageBuffer vertex_buffer = GPU_StorageBufferAlloc(vertices, sizeof(vertices), GPU_HeapKind_Default, 0);
  f32 constants[24] = {(f32)w, (f32)h, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, -1e30f, -1e30f, -1e30f, -1e30f};
  GPU_VK_NativeWindow native = {0, 0, w, h, 0};
  GPU_Window window = GPU_VK_WindowEquipNative(native);
  GPU_VK_Window *vw = GPU_VK_WindowFromHandle(window);
  ASSERT_NE(vw, nullptr);
  // One draw at alpha 0.5 leaves linear red 0.5. A second gives 0.5 + 0.5 * 0.5 = 0.75, and alpha
  // adds up to 0.5 + 0.5 = 1. The depth pipeline must give the same picture as the plain one.
  struct Case {
    GPU_Pipeline pipeline;
    u32 instances;
    u8 red, alpha;  // sRGB of linear 0.5 and 0.75; alpha 0.5 and 1
  } cases[] = {{strip, 1, 188, 128}, {strip, 2, 225, 255}, {strip_depth, 1, 188, 128}};
  for (const Case &c : cases) {
    TempArena scratch = ScratchBegin(0, 0);
    // Unlike the compute tests, this dispatch pass is submitted inside a window frame, because a
    // graphics pipeline needs a target to draw into.
    GPU_VK_WindowBeginFrameNative(native, window);
    GPU_PassList list = {};
    GPU_DispatchParams *p = (GPU_DispatchParams *)GPU_PassListPush(scratch.arena, &list, GPU_PassKind_Dispatch, 1)->payload;
    p->pipeline = c.pipeline;
    p->vertex_buffer = vertex_buffer;
    p->instance_count = c.instances;
    p->uniforms[0] = GPU_UniformBufferFromData(constants, sizeof(constants));
    p->uniform_count = 1;
    GPU_WindowSubmitPasses(0, window, &list);
    // The depth pipeline has to go through a 3D pass with a depth buffer as wide as the window.
    // This is checked while the frame is still open.
    if (c.pipeline == strip_depth) {
      EXPECT_EQ(vw->pass_3d_counter, 1u);
      EXPECT_NE(vw->depth_buffer.image, (VkImage)0);
      EXPECT_EQ(vw->depth_width, w);
    }
    GPU_VK_WindowEndFrameNative(window);
    GPU_Pixels pixels = GPU_WindowReadLastFrame(scratch.arena, window);
    ASSERT_NE(pixels.rgba, nullptr);
    // Probes the top left pixel, the bottom right one (29 * 40 + 39 = 1199), which a 3-vertex draw
    // would miss, and one near the left edge at half height (15 * 40 + 3 = 603).
    for (i32 at : {0, (h - 1) * w + (w - 1), (h / 2) * w + 3}) {
      const u8 *px = pixels.rgba + (u64)at * 4;
      EXPECT_NEAR(px[0], c.red, 2) << c.instances << " " << at;
      EXPECT_EQ(px[1], 0) << at;
      // Alpha 0.5 is 127.5 as a byte and may round to 127 or 128, hence the tolerance of 1.
      EXPECT_NEAR(px[3], c.alpha, 1) << c.instances << " " << at;
    }
    // The pixels read back were allocated from this arena, so it ends only after they have been
    // checked.
    ScratchEnd(scratch);
  }
  GPU_WindowUnequip(0, window);
  GPU_StorageBufferRelease(vertex_buffer);
}

}  // namespace gpu_compute_test
