// 3-D scene and shadow passes. No pipelines of these names are registered and no shaders are
// embedded for them, so in this program the encoders record their target transitions, clears
// and bindings and skip every draw; a caller that registers "Mesh3D", "PBRMesh", "Sprite3D",
// "ShadowDepth" and their variants gets them drawn.
#include <math.h>

#include "tw_gpu/device/vulkan/gpu_vk_passes.h"

// Swaps rows and columns, so m[1] lands in out[4]. The two arrays must not overlap, since out is
// written while m is still being read.
static void GPU_VK_Transpose(f32 out[16], const f32 m[16]) {
  for (u32 r = 0; r < 4; r += 1) {
    for (u32 c = 0; c < 4; c += 1) out[c * 4 + r] = m[r * 4 + c];
  }
}

// Copies at most 8 lights and returns a count from 1 to 8; further lights are dropped. Entries
// past the count are not written, so the caller clears the array beforehand.
u32 GPU_VK_SceneLights(const GPU_Scene3DParams *params, GPU_Light3D out[8]) {
  u32 count = Min(params->light_count, 8u);
  for (u32 i = 0; i < count; i += 1) out[i] = params->lights[i];
  if (count == 0) {
    // A scene without lights gets one white light. Its direction is scaled to unit length: the
    // vector is about 0.994 long, so k is about 1.006 and the result is roughly (0.352, 0.553,
    // 0.755).
    f32 x = 0.35f, y = 0.55f, z = 0.75f, k = 1.0f / sqrtf(x * x + y * y + z * z);
    out[0] = {};
    out[0].color = Vec4F32{1, 1, 1, 1};
    out[0].direction = Vec4F32{x * k, y * k, z * k, 0};
    count = 1;
  }
  return count;
}

// The two pointers are either both set or both null, so testing built is enough before using desc.
struct GPU_VK_ScenePipeline {
  GPU_VK_PipelineDesc *desc;
  GPU_VK_BuiltPipeline *built;
};

static GPU_VK_ScenePipeline GPU_VK_ScenePipelineByName(Str8 name) {
  GPU_VK_ScenePipeline out = {};
  GPU_Pipeline handle = GPU_PipelineFromName(name);
  out.desc = GPU_VK_PipelineDescFromHandle(handle);
  out.built = out.desc ? GPU_VK_PipelineFromHandle(handle) : 0;
  // A pipeline whose Vulkan object does not exist counts as missing, and clearing both fields
  // keeps the pair consistent.
  if (!out.built || !out.built->pipeline) out = {};
  return out;
}

static b32 GPU_VK_MeshDrawable(GPU_Mesh3D *mesh, GPU_VK_Resource **vertices, GPU_VK_Resource **indices) {
  *vertices = GPU_VK_StorageBufferFromHandle(mesh->vertex_buffer);
  *indices = GPU_VK_StorageBufferFromHandle(mesh->index_buffer);
  // Both buffers must exist on the GPU, and the index buffer must hold at least one 32-bit index.
  // Callers skip a mesh that fails this and go on with the next.
  return *vertices && (*vertices)->valid && (*vertices)->buffer.buffer && *indices && (*indices)->valid &&
         (*indices)->buffer.buffer && (*indices)->byte_size >= 4;
}

static void GPU_VK_DrawMesh(GPU_VK_PassContext *ctx, GPU_VK_Resource *vertices, GPU_VK_Resource *indices) {
  VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(ctx->cmd, 0, 1, &vertices->buffer.buffer, &offset);
  vkCmdBindIndexBuffer(ctx->cmd, indices->buffer.buffer, 0, VK_INDEX_TYPE_UINT32);
  // The index count comes from the buffer's size, so the whole buffer is drawn: 36 bytes give 9
  // indices, and bytes beyond a multiple of 4 are ignored.
  vkCmdDrawIndexed(ctx->cmd, indices->byte_size / 4, 1, 0, 0, 0);
  ctx->draws += 1;
}

// Viewport from the rect (sizes of 0 or less take the frame's), scissor from the rect cut by a
// non-empty clip, the whole frame when that is empty.
static void GPU_VK_SceneViewport(GPU_VK_PassContext *ctx, GPU_Scene3DParams *p, i32 target_w, i32 target_h) {
  Rect2F32 r = p->viewport_rect;
  f32 w = r.x1 - r.x0, h = r.y1 - r.y0;
  if (w <= 0) w = (f32)target_w;
  if (h <= 0) h = (f32)target_h;
  GPU_VK_PassSetViewport(ctx, r.x0, r.y0, w, h);
  Rect2F32 s = r;
  b32 clip_set = !GPU_RectIsNoClip(p->clip) && p->clip.x1 > p->clip.x0 && p->clip.y1 > p->clip.y0;
  // The scissor is the overlap of both rectangles. A viewport of x 100 to 300 and y 50 to 200 with
  // a clip of x 150 to 400 and y 0 to 120 leaves x 150 to 300 and y 50 to 120. The viewport itself
  // stays uncut, so clipping does not squeeze the picture.
  if (clip_set) {
    s.x0 = Max(s.x0, p->clip.x0), s.y0 = Max(s.y0, p->clip.y0);
    s.x1 = Min(s.x1, p->clip.x1), s.y1 = Min(s.y1, p->clip.y1);
  }
  i32 x0 = (i32)s.x0, y0 = (i32)s.y0, x1 = (i32)s.x1, y1 = (i32)s.y1;
  if (x1 <= x0 || y1 <= y0) x0 = 0, y0 = 0, x1 = target_w, y1 = target_h;
  GPU_VK_PassSetScissor(ctx, x0, y0, x1, y1);
}

// Colour and depth targets of a scene that draws off the frame: both ready, or 0.
static b32 GPU_VK_SceneTargets(GPU_Scene3DParams *p, GPU_VK_Resource **color, GPU_VK_Resource **depth) {
  *color = GPU_VK_TextureFromHandle(p->color_target);
  *depth = GPU_VK_TextureFromHandle(p->depth_target);
  // Usage flags are checked along with the views, because an image can be rendered to only if it
  // was created for that.
  return *color && (*color)->allow_render_target && (*color)->view && *depth && (*depth)->depth_capable && (*depth)->view;
}

// Draws the scene either into its own colour and depth textures or into the window's frame,
// depending on whether color_target is set. Meshes come first in both cases; sprites follow only
// on the frame. Missing or unready targets end the pass before anything is recorded for them.
void GPU_VK_EncodeScenePass(GPU_VK_PassContext *ctx, GPU_Scene3DParams *p) {
  GPU_VK_Window *w = ctx->window;
  if (!p || !w) return;
  VkCommandBuffer cmd = ctx->cmd;
  b32 offscreen = p->color_target != 0;
  GPU_VK_Resource *color = 0, *depth = 0;
  i32 target_w = w->width, target_h = w->height;

  // 1. Target.
  if (offscreen) {
    if (!GPU_VK_SceneTargets(p, &color, &depth)) return;
    // Rendering scopes cannot be nested, and layout changes of attachments belong outside them, so
    // the open scope ends before the barriers.
    GPU_VK_PassEndRendering(ctx);
    GPU_VK_ImageBarrier(cmd, color->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                        VK_IMAGE_ASPECT_COLOR_BIT);
    // depth_in_shader_state remembers which layout the last pass left the depth image in, and the
    // barrier must name that layout. Depth that is not sampled stays in the attachment layout, so
    // its barrier only orders the accesses.
    b32 from_shader = depth->depth_sampled && depth->depth_in_shader_state;
    GPU_VK_ImageBarrier(cmd, depth->image, from_shader ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                        VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
    depth->depth_in_shader_state = 0;
    VkRenderingAttachmentInfo color_info = GPU_VK_Struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    color_info.imageView = color->view;
    color_info.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    color_info.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    color_info.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingAttachmentInfo depth_info = GPU_VK_Struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    depth_info.imageView = depth->view;
    depth_info.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    depth_info.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    depth_info.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // Depth is cleared to 1, the far end of Vulkan's depth range.
    depth_info.clearValue.depthStencil = {1.0f, 0};
    // The render area must fit inside both attachments, so the smaller size counts in each
    // direction: colour of 800 x 600 with depth of 1024 x 512 renders 800 x 512.
    target_w = (i32)Min(color->width, depth->width), target_h = (i32)Min(color->height, depth->height);
    VkRenderingInfo rendering = GPU_VK_Struct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    rendering.renderArea = {{0, 0}, {(u32)target_w, (u32)target_h}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &color_info;
    rendering.pDepthAttachment = &depth_info;
    vkCmdBeginRendering(cmd, &rendering);
  } else if (!GPU_VK_PassBeginRenderingWithDepth(ctx)) {
    return;
  }

  // 2. Camera, viewport and scissor; 3. lights.
  f32 camera[16], camera_t[16];
  Mat4x4F32Mul(camera, p->camera_a, p->camera_b);
  // The shaders receive transposed matrices, so the camera product is transposed once here and the
  // copy is shared by all meshes and sprites.
  GPU_VK_Transpose(camera_t, camera);
  GPU_VK_SceneViewport(ctx, p, target_w, target_h);
  GPU_Light3D lights[8] = {};
  u32 light_count = GPU_VK_SceneLights(p, lights);
  // An ambient value of 0 or less counts as unset and becomes 0.15, so a scene cannot ask for no
  // ambient light at all.
  f32 ambient = p->ambient > 0 ? p->ambient : 0.15f;

  // 4-5. Meshes; the pipeline changes only when the (PBR, wireframe) pair does.
  GPU_VK_ScenePipeline pipeline = {};
  // No mesh yields -1, so the first drawable one looks up its pipeline.
  i32 last_pair = -1;
  for (GPU_Mesh3D *mesh = p->first_mesh; mesh; mesh = mesh->next) {
    GPU_VK_Resource *vertices = 0, *indices = 0;
    if (!GPU_VK_MeshDrawable(mesh, &vertices, &indices)) continue;
    i32 pair = (mesh->pbr ? 1 : 0) | (mesh->wireframe ? 2 : 0);
    if (pair != last_pair) {
      static const char *names[2][3] = {{"Mesh3D", "PBRMesh", "Mesh3D_Wireframe"},
                                         {"Mesh3D_HDR", "PBRMesh_HDR", "Mesh3D_Wireframe_HDR"}};
      // Wireframe wins over PBR when choosing the name, so pairs 2 and 3 both use the wireframe
      // pipeline. The second row of names serves scenes drawn into their own targets. A failed
      // lookup is remembered as well, so following meshes with the same pair are skipped without
      // another search.
      pipeline = GPU_VK_ScenePipelineByName(Str8C(names[offscreen ? 1 : 0][mesh->wireframe ? 2 : (mesh->pbr ? 1 : 0)]));
      last_pair = pair;
      if (pipeline.built) GPU_VK_PassBindPipeline(ctx, pipeline.built->pipeline);
    }
    if (!pipeline.built) continue;
    // The block is 64 floats, 256 bytes. Camera and model matrices fill 0 to 31 and the material
    // or plain colour 32 to 35; PBR meshes also use 36 to 47. These positions must match what the
    // shaders read.
    f32 constants[64] = {};
    f32 model_t[16];
    GPU_VK_Transpose(model_t, mesh->model);
    MemoryCopy(constants, camera_t, sizeof(camera_t));
    MemoryCopy(constants + 16, model_t, sizeof(model_t));
    GPU_Texture textures[7] = {mesh->base_color_texture};
    u32 texture_count = 1, block_count = 1;
    GPU_UniformSlot blocks[3] = {};
    if (mesh->pbr) {
      Vec4F32 material = mesh->material;
      // The sum of squares is 0 for a material left at zero, which is taken as unset and replaced
      // by ones.
      if (material.x * material.x + material.y * material.y + material.z * material.z + material.w * material.w == 0) {
        material = Vec4F32{1, 1, 1, 1};
      }
      // Each bit tells the shader which optional input is really there, since an absent texture is
      // still bound as a default. A mesh with only a base colour texture in a scene with shadows
      // gets 4 + 8 = 12.
      u32 flags = (mesh->material_textures[0] ? 1u : 0u) | (mesh->material_textures[1] ? 2u : 0u) |
                  (mesh->base_color_texture ? 4u : 0u) | (p->shadow_enable && p->shadow_map ? 8u : 0u) | (p->option ? 16u : 0u);
      MemoryCopy(constants + 32, &material, 16);
      MemoryCopy(constants + 36, mesh->material_scalars, 16);
      constants[40] = ambient, constants[41] = p->scene_values[0], constants[42] = p->scene_values[1];
      constants[43] = p->scene_values[2], constants[44] = p->scene_value_a, constants[45] = p->scene_value_b;
      constants[46] = (f32)light_count;
      // The flags are copied as raw bits, not converted to a float, so the shader must read this
      // position as an integer.
      MemoryCopy(constants + 47, &flags, 4);
      textures[1] = mesh->material_textures[0], textures[2] = mesh->material_textures[1], textures[3] = p->shadow_map;
      textures[4] = p->scene_textures[0], textures[5] = p->scene_textures[1], textures[6] = p->scene_textures[2];
      u32 declared = pipeline.desc->texture_count;
      // Rounds the number of textures declared by the pipeline to one of three supported sets: 3
      // for the mesh's own textures, 4 with the shadow map, 7 with the scene textures. A pipeline
      // declaring 5 gets 4.
      texture_count = declared < 4 ? 3 : (declared < 7 ? 4 : 7);
      // The camera and light blocks go to each PBR pipeline; the shadow constants are added only
      // for one that declares at least three blocks.
      block_count = pipeline.desc->constant_buffer_count < 3 ? 2 : 3;
      blocks[1] = {0, lights, sizeof(lights)};
      blocks[2] = {0, p->shadow_constants, sizeof(p->shadow_constants)};
    } else {
      MemoryCopy(constants + 32, &mesh->color, 16);
    }
    blocks[0] = {0, constants, sizeof(constants)};
    // Missing textures bind the default texture.
    if (!GPU_VK_BindPassDescriptors(ctx, pipeline.built, texture_count, block_count, textures, texture_count, blocks, block_count, 0, 0,
                                    gpu_vk_state->point_border_sampler)) {
      // A failed binding costs only this mesh; the rest of the scene is still drawn.
      continue;
    }
    GPU_VK_DrawMesh(ctx, vertices, indices);
  }

  // 6. Targets back to rest, or the sprites on the frame.
  if (offscreen) {
    vkCmdEndRendering(cmd);
    GPU_VK_ImageBarrier(cmd, color->image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                        VK_IMAGE_ASPECT_COLOR_BIT);
    // Depth that can be sampled moves to the shader layout, and the flag records it so that the
    // next pass starts its barrier from the right layout. Changing one without the other would
    // break that barrier.
    if (depth->depth_sampled) {
      GPU_VK_ImageBarrier(cmd, depth->image, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                          VK_IMAGE_ASPECT_DEPTH_BIT);
      depth->depth_in_shader_state = 1;
    }
    // The next 2-D pass opens the frame's own scope again.
    ctx->rendering = 0;
    ctx->rendering_depth = 0;
    return;
  }
  if (!p->sprite_flag || !p->first_sprite) return;
  GPU_VK_ScenePipeline sprites = GPU_VK_ScenePipelineByName(Str8C("Sprite3D"));
  if (!sprites.built) return;
  GPU_VK_PassBindPipeline(ctx, sprites.built->pipeline);
  for (GPU_Sprite3D *sprite = p->first_sprite; sprite; sprite = sprite->next) {
    GPU_VK_Resource *texture = GPU_VK_TextureFromHandle(sprite->texture);
    if (!texture) texture = gpu_vk_state->default_texture;
    // An element size of 0 would divide by zero in the draw below, and an empty instance list has
    // nothing to show.
    if (!texture || !sprite->instances.element_size || !sprite->instances.total_bytes) continue;
    f32 constants[64] = {};
    MemoryCopy(constants, camera_t, sizeof(camera_t));
    constants[16] = constants[21] = constants[26] = constants[31] = 1.0f;  // identity model matrix
    constants[32] = (f32)texture->width, constants[33] = (f32)texture->height, constants[34] = 0.5f;
    GPU_Texture handle = GPU_VK_HandleFromTexture(texture);
    GPU_UniformSlot block = {0, constants, sizeof(constants)};
    if (!GPU_VK_BindPassDescriptors(ctx, sprites.built, 1, 1, &handle, 1, &block, 1, 0, 0, gpu_vk_state->point_border_sampler)) continue;
    u64 offset = 0;
    // The instance data lives only in this frame's ring slot. If the slot is full, this sprite is
    // skipped and the next one is tried.
    if (!GPU_VK_FrameRingPushChunks(&sprite->instances, &offset)) continue;
    VkDeviceSize vk_offset = offset;
    vkCmdBindVertexBuffers(cmd, 0, 1, &gpu_vk_state->frame_upload.buffer, &vk_offset);
    // Each instance is drawn with 4 vertices, and the instance count follows from the data: 320
    // bytes of 64-byte elements make 5 instances.
    vkCmdDraw(cmd, 4, sprite->instances.total_bytes / sprite->instances.element_size, 0, 0);
    ctx->draws += 1;
  }
}

// Renders the meshes into one depth texture, once for each view, with every view confined to its
// own rectangle of that texture. Bad input returns before any command is recorded.
void GPU_VK_EncodeShadowPass(GPU_VK_PassContext *ctx, GPU_ShadowParams *p) {
  if (!p || !p->views || p->view_count == 0) return;
  GPU_VK_Resource *map = GPU_VK_TextureFromHandle(p->shadow_map);
  if (!map || !map->depth_capable || !map->view) return;
  VkCommandBuffer cmd = ctx->cmd;
  GPU_VK_PassEndRendering(ctx);
  b32 from_shader = map->depth_sampled && map->depth_in_shader_state;
  GPU_VK_ImageBarrier(cmd, map->image, from_shader ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                      VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
  map->depth_in_shader_state = 0;
  VkRenderingAttachmentInfo depth_info = GPU_VK_Struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  depth_info.imageView = map->view;
  depth_info.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
  // The clear runs once for the whole map, before the views. Clearing for each view separately
  // would need its own rectangle so as not to erase the others.
  depth_info.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  depth_info.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  depth_info.clearValue.depthStencil = {1.0f, 0};
  VkRenderingInfo rendering = GPU_VK_Struct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  rendering.renderArea = {{0, 0}, {map->width, map->height}};
  rendering.layerCount = 1;
  rendering.pDepthAttachment = &depth_info;
  vkCmdBeginRendering(cmd, &rendering);
  GPU_VK_ScenePipeline pipeline = GPU_VK_ScenePipelineByName(Str8C("ShadowDepth"));
  // Without the pipeline the map is still cleared and handed back for sampling, so readers find
  // far depth everywhere and not old contents.
  if (pipeline.built) {
    GPU_VK_PassBindPipeline(ctx, pipeline.built->pipeline);
    for (u32 v = 0; v < p->view_count; v += 1) {
      const GPU_ShadowView *view = p->views + v;
      f32 w = view->rect[2] - view->rect[0], h = view->rect[3] - view->rect[1];
      // The rectangle holds left, top, right and bottom. Views under one pixel in either direction
      // are skipped; writing the test as a negated >= also rejects NaN sizes.
      if (!(w >= 1) || !(h >= 1)) continue;
      GPU_VK_PassSetViewport(ctx, view->rect[0], view->rect[1], w, h);
      GPU_VK_PassSetScissor(ctx, (i32)view->rect[0], (i32)view->rect[1], (i32)view->rect[2], (i32)view->rect[3]);
      f32 constants[32];
      // The light matrix fills the first 16 floats once for each view, while the second half is
      // rewritten with the model matrix of each mesh.
      GPU_VK_Transpose(constants, view->light_matrix);
      for (GPU_Mesh3D *mesh = p->first_mesh; mesh; mesh = mesh->next) {
        GPU_VK_Resource *vertices = 0, *indices = 0;
        if (!GPU_VK_MeshDrawable(mesh, &vertices, &indices)) continue;
        GPU_VK_Transpose(constants + 16, mesh->model);
        GPU_UniformSlot block = {0, constants, sizeof(constants)};
        if (!GPU_VK_BindPassDescriptors(ctx, pipeline.built, pipeline.desc->texture_count + pipeline.desc->buffer_count, 1, 0, 0, &block, 1,
                                        0, 0, VK_NULL_HANDLE)) {
          continue;
        }
        GPU_VK_DrawMesh(ctx, vertices, indices);
      }
    }
  }
  vkCmdEndRendering(cmd);
  // Mirrors the choice made at the start of the pass: only a map that can be sampled leaves the
  // attachment layout, and the flag follows the layout.
  if (map->depth_sampled) {
    GPU_VK_ImageBarrier(cmd, map->image, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                        VK_IMAGE_ASPECT_DEPTH_BIT);
    map->depth_in_shader_state = 1;
  }
}
