// Pass execution: a window's pass list recorded into its open frame in the fixed kind order,
// rendering scopes, the viewport rule, descriptor binding, and the texture descriptor indices
// that rectangle instances name their textures by.
#include "tw_gpu/device/vulkan/gpu_vk_passes.h"

#include <math.h>

#include <atomic>

// Records a window's pass list into its open command buffer. GPU_WindowSubmitPasses prepares the
// target, opens the frame ring and walks the list once per damage rectangle; GPU_VK_ExecutePass
// hands each pass to the encoder for its kind. The helpers between them open and close rendering
// scopes, set dynamic state and push descriptors. They share the pass context, which remembers the
// open scope, whether it has depth, and the bound pipeline, so an encoder that bypasses them
// leaves that record wrong.
u32 GPU_TextureDescriptorIndex(GPU_Texture texture) {
  GPU_VK_State *s = gpu_vk_state;
  if (!s) return 0;
  // The default texture changes only at start-up and shutdown, so plain rectangles need no lock.
  if (texture == 0) return s->default_texture ? s->default_texture->index : 0;
  GPU_VK_LOCKED;
  GPU_VK_Resource *record = GPU_VK_TextureFromHandle(texture);
  // A handle that no longer resolves gets the default texture's index, so the instance still names
  // a record.
  if (!record) record = s->default_texture;
  return record ? record->index : 0;
}

////////////////////////////////
// Rendering scopes and dynamic state

void GPU_VK_PassBeginRendering(GPU_VK_PassContext *ctx) {
  // A 3-D scope (with depth) is closed for the 2-D pipelines, which have no depth attachment.
  if (ctx->rendering && ctx->rendering_depth) GPU_VK_PassEndRendering(ctx);
  // An open colour scope is reused, so consecutive 2-D passes share one and encoders can call this
  // without checking.
  if (ctx->rendering) return;
  GPU_VK_Window *w = ctx->window;
  VkRenderingAttachmentInfo color = GPU_VK_Struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  color.imageView = w->current_view;
  color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  // Loading also matters when a scope is reopened mid-frame, as after the blur's backdrop copy: a
  // clear would lose what earlier passes drew.
  color.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;  // the frame begin cleared it
  color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo rendering = GPU_VK_Struct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  rendering.renderArea = {{0, 0}, {(u32)w->width, (u32)w->height}};
  rendering.layerCount = 1;
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachments = &color;
  vkCmdBeginRendering(ctx->cmd, &rendering);
  ctx->rendering = 1;
}

void GPU_VK_PassEndRendering(GPU_VK_PassContext *ctx) {
  // Callers may close without knowing whether a scope is open, as the effects do before their
  // copies.
  if (!ctx->rendering) return;
  vkCmdEndRendering(ctx->cmd);
  ctx->rendering = 0;
  // Cleared together with the rendering flag, so a set depth flag always implies an open scope.
  ctx->rendering_depth = 0;
}

// Returns 1 with a colour and depth scope open, or 0 when there is no target or no depth image to
// draw into.
b32 GPU_VK_PassBeginRenderingWithDepth(GPU_VK_PassContext *ctx) {
  GPU_VK_Window *w = ctx->window;
  if (!w->current_view || w->width < 1 || w->height < 1) return 0;
  GPU_VK_EnsureDepthBuffer(w, w->width, w->height);
  GPU_VK_Image *depth = &w->depth_buffer;
  // The call above returns nothing, so a failed allocation shows up as a missing image.
  if (!depth->image) return 0;
  // Submit zeroes the counter before each scene pass and it is set to 1 below. The first call in a
  // scene therefore clears, and later ones load.
  b32 clear = w->pass_3d_counter == 0;
  // A scope of the same scene stays open. When a clear is due it must be reopened, because load
  // operations take effect only where a scope begins.
  if (ctx->rendering_depth && !clear) return 1;
  // The layout barrier that follows has to be recorded outside a rendering scope.
  GPU_VK_PassEndRendering(ctx);
  VkCommandBuffer cmd = ctx->cmd;
  // Cleared once per scene: earlier contents are dropped then, kept otherwise.
  GPU_VK_ImageBarrier(cmd, depth->image, clear ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                      VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
  if (clear) w->depth_clears += 1;
  w->pass_3d_counter = 1;
  VkRenderingAttachmentInfo color = GPU_VK_Struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  color.imageView = w->current_view;
  color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  color.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingAttachmentInfo depth_info = GPU_VK_Struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  depth_info.imageView = depth->view;
  depth_info.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
  depth_info.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  // Stored so that a scope reopened later in the same scene can load it.
  depth_info.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  // The upper end of the 0 to 1 depth range set with the viewport; ignored unless the load
  // operation is a clear.
  depth_info.clearValue.depthStencil = {1.0f, 0};
  VkRenderingInfo rendering = GPU_VK_Struct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  rendering.renderArea = {{0, 0}, {(u32)w->width, (u32)w->height}};
  rendering.layerCount = 1;
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachments = &color;
  rendering.pDepthAttachment = &depth_info;
  vkCmdBeginRendering(cmd, &rendering);
  ctx->rendering = 1;
  ctx->rendering_depth = 1;
  return 1;
}

void GPU_VK_PassBindPipeline(GPU_VK_PassContext *ctx, VkPipeline pipeline) {
  // The binding survives the end of a rendering scope, so the cached value holds for the whole
  // context. A graphics bind made elsewhere would make it stale.
  if (ctx->bound_pipeline == pipeline) return;
  vkCmdBindPipeline(ctx->cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  ctx->bound_pipeline = pipeline;
  ctx->pipeline_binds += 1;
}

void GPU_VK_PassSetViewport(GPU_VK_PassContext *ctx, f32 x, f32 y, f32 w, f32 h) {
  // Vulkan requires a viewport width above zero, hence the floor of one pixel.
  VkViewport viewport = {x, y, Max(w, 1.0f), Max(h, 1.0f), 0.0f, 1.0f};
  vkCmdSetViewport(ctx->cmd, 0, 1, &viewport);
}

void GPU_VK_PassSetScissor(GPU_VK_PassContext *ctx, i32 x0, i32 y0, i32 x1, i32 y1) {
  // Vulkan scissors cannot start left of or above the target.
  x0 = Max(x0, 0);
  y0 = Max(y0, 0);
  // Sizes are taken after the origin is clamped: x from -5 to 20 gives offset 0 and width 20, not
  // 25. An inverted range such as 30 to 20 gives width 0 instead of wrapping to a huge unsigned
  // number.
  VkRect2D scissor = {{x0, y0}, {(u32)Max(x1 - x0, 0), (u32)Max(y1 - y0, 0)}};
  GPU_VK_ClampScissorToDamage(ctx->window, &scissor);
  vkCmdSetScissor(ctx->cmd, 0, 1, &scissor);
}

// Sets a viewport of the client area's size at the rectangle's origin, but returns the rectangle's
// own size for the shader constants. An 800 x 600 rectangle in a 1000 x 700 window sets 1000 x 700
// and returns 800 x 600.
Vec2F32 GPU_VK_PassViewportRule(GPU_VK_PassContext *ctx, Rect2F32 viewport_rect) {
  f32 pw = Max(viewport_rect.x1 - viewport_rect.x0, 0.0f), ph = Max(viewport_rect.y1 - viewport_rect.y0, 0.0f);
  // The frame's target always has the client area's size: a swap chain must match its surface.
  f32 cw = (f32)ctx->window->width, ch = (f32)ctx->window->height;
  if (cw < 1 || ch < 1) {
    cw = pw;
    ch = ph;
  }
  // One side under a pixel replaces both, so a 0 x 600 rectangle returns the client size rather
  // than a mix.
  if (pw < 1 || ph < 1) {
    pw = cw;
    ph = ch;
  }
  GPU_VK_PassSetViewport(ctx, viewport_rect.x0, viewport_rect.y0, cw, ch);
  return Vec2F32{pw, ph};
}

////////////////////////////////
// Descriptors and constants

b32 GPU_VK_BindPassDescriptors(GPU_VK_PassContext *ctx, GPU_VK_BuiltPipeline *pipeline, u32 srv_count, u32 cbv_count, GPU_Texture *textures,
                               u32 texture_count, GPU_UniformSlot *uniforms, u32 uniform_count, GPU_VK_Resource **buffers, u32 buffer_count,
                               VkSampler sampler) {
  GPU_VK_State *s = gpu_vk_state;
  if (!s || !pipeline || !pipeline->layout) return 0;
  VkWriteDescriptorSet writes[17];
  VkDescriptorImageInfo images[8];
  VkDescriptorBufferInfo infos[16];
  u32 write_count = 0, image_count = 0, info_count = 0;
  // The caps keep the loops inside the fixed arrays: 8 views, 8 uniforms and 1 sampler make 17
  // writes, and 8 storage buffers with 8 uniforms make 16 buffer infos.
  srv_count = Min(srv_count, 8u);
  cbv_count = Min(cbv_count, 8u);

  // Constants first: a slot whose bytes do not fit binds nothing at all.
  u64 uniform_offsets[8] = {};
  for (u32 i = 0; i < cbv_count && i < uniform_count; i += 1) {
    GPU_UniformSlot *slot = &uniforms[i];
    if (slot->bytes && slot->byte_count) {
      if (!GPU_VK_FrameRingPushTailConstants(slot->bytes, slot->byte_count, &uniform_offsets[i])) return 0;
    }
  }
  for (u32 i = 0; i < srv_count; i += 1) {
    VkWriteDescriptorSet *write = &writes[write_count++];
    *write = GPU_VK_Struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write->dstBinding = GPU_VK_BINDING_T + i;
    write->descriptorCount = 1;
    // Buffers take the slots after the textures. With 2 textures, slot 2 gives j = 0, while slot 0
    // wraps to a huge value, so the test below must compare i with texture_count before it indexes
    // buffers.
    u32 j = i - texture_count;
    if (i >= texture_count && j < buffer_count && buffers[j] && buffers[j]->valid && buffers[j]->buffer.buffer) {
      VkDescriptorBufferInfo *info = &infos[info_count++];
      *info = {buffers[j]->buffer.buffer, 0, buffers[j]->byte_size};
      write->descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      write->pBufferInfo = info;
    } else {
      GPU_Texture texture = i < texture_count ? textures[i] : 0;
      VkDescriptorImageInfo *image = &images[image_count++];
      *image = {VK_NULL_HANDLE, GPU_VK_TextureViewOrDefault(texture, 1), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      write->descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
      write->pImageInfo = image;
    }
  }
  for (u32 i = 0; i < cbv_count && i < uniform_count; i += 1) {
    GPU_UniformSlot *slot = &uniforms[i];
    // The entry is claimed only when the count advances below, so a slot skipped by the continue
    // leaves it for the next one.
    VkDescriptorBufferInfo *info = &infos[info_count];
    // Inline bytes win over a buffer handle. Their bound range is rounded up to 256, so 100 bytes
    // bind 256.
    if (slot->bytes && slot->byte_count) {
      *info = {s->frame_upload.buffer, uniform_offsets[i], AlignPow2(slot->byte_count, 256)};
    } else {
      GPU_VK_Resource *uniform = GPU_VK_UniformFromHandle(slot->buffer);
      if (!uniform) continue;
      *info = {s->uniform_pool.buffer, uniform->uniform_offset, GPU_VK_UNIFORM_SIZE};
    }
    info_count += 1;
    VkWriteDescriptorSet *write = &writes[write_count++];
    *write = GPU_VK_Struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    // Numbered by slot, not by write, so a skipped slot does not shift those after it.
    write->dstBinding = GPU_VK_BINDING_B + i;
    write->descriptorCount = 1;
    write->descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    write->pBufferInfo = info;
  }
  // Declared outside the if because the write keeps a pointer to it until the push.
  VkDescriptorImageInfo sampler_info = {sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  if (sampler) {
    VkWriteDescriptorSet *write = &writes[write_count++];
    *write = GPU_VK_Struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write->dstBinding = GPU_VK_BINDING_S;
    write->descriptorCount = 1;
    write->descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    write->pImageInfo = &sampler_info;
  }
  // Vulkan does not accept a push of zero descriptors.
  if (write_count == 0) return 0;
  s->cmd_push_descriptor_set(ctx->cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->layout, 0, write_count, writes);
  return 1;
}

// Fills 64 floats in one of two layouts. For rectangles the identity is at index 4, the transform
// at 20 and the scales at 32; otherwise the transform is at 4, the scales at 16 and the optional
// clip at 20.
void GPU_VK_FillBatchConstants(f32 out[64], DR_Batch *batch, Vec2F32 viewport_size, b32 rect_layout, b32 with_clip) {
  // Callers pass uninitialised arrays, and the padding floats are not written below.
  MemoryZero(out, 256);
  const f32(*m)[3] = batch->transform.v;
  out[0] = viewport_size.x;
  out[1] = viewport_size.y;
  out[2] = 1.0f;
  u32 transform_at = 4;
  if (rect_layout) {
    out[3] = (f32)batch->pipeline_variant;
    out[4] = out[9] = out[14] = out[19] = 1.0f;  // identity 4 x 4 at 16
    transform_at = 20;
  } else {
    // Index 3 is opacity here, so a transparency of 0.25 gives 0.75; rectangles keep their variant
    // there.
    out[3] = 1.0f - batch->transparency;
  }
  f32 *t = out + transform_at;
  // Transposes the matrix: each group of four floats holds one column of m and a zero, so m[0][2]
  // lands in t[8].
  t[0] = m[0][0], t[1] = m[1][0], t[2] = m[2][0];
  t[4] = m[0][1], t[5] = m[1][1], t[6] = m[2][1];
  t[8] = m[0][2], t[9] = m[1][2], t[10] = m[2][2];
  f32 *scales = t + 12;
  // Lengths of the first two rows' 2 x 2 part: (2, 0) and (0, 3) give 2 and 3, and a pure rotation
  // gives 1 and 1.
  scales[0] = sqrtf(m[0][0] * m[0][0] + m[0][1] * m[0][1]);
  scales[1] = sqrtf(m[1][0] * m[1][0] + m[1][1] * m[1][1]);
  if (rect_layout) {
    scales[2] = batch->mode == 1 ? 1.0f : 0.0f;
  } else if (with_clip) {
    // Index 20 is where the rectangle layout puts its transform, so the clip exists only in the
    // other layout.
    out[20] = batch->clip.x0;
    out[21] = batch->clip.y0;
    out[22] = batch->clip.x1;
    out[23] = batch->clip.y1;
  }
}

////////////////////////////////
// Execution

b32 GPU_VK_NotePassKindWithoutEncoder(u32 kind) {
  static std::atomic<u32> reported_kinds;
  // Kinds past 30 are garbage and share the last bit.
  u32 bit = 1u << Min(kind, 31u);
  // fetch_or returns the earlier mask, so one caller alone sees the bit unset and logs, even when
  // threads race.
  if (reported_kinds.fetch_or(bit) & bit) return 0;
  LogMsgF(LogLevel_Error, "gpu: no encoder for pass kind %u; its passes draw nothing", kind);
  return 1;
}

void GPU_VK_ExecutePass(GPU_VK_PassContext *ctx, GPU_Pass *pass) {
  // The reserved kinds record nothing by design.
  if (pass->kind == GPU_PassKind_Reserved6 || pass->kind == GPU_PassKind_Reserved9) return;
  // The kind is checked before the payload, so an unknown kind is reported even when its payload
  // is null.
  switch (pass->kind) {
    case GPU_PassKind_Rect:
    case GPU_PassKind_Tri2D:
    case GPU_PassKind_Shape:
    case GPU_PassKind_Stroke2D:
    case GPU_PassKind_Slug2D:
    case GPU_PassKind_Blur:
    case GPU_PassKind_Dispatch:
    case GPU_PassKind_Scene3D:
    case GPU_PassKind_ShadowDepth:
    case GPU_PassKind_Invert: break;
    default: {
      // A kind without an encoder
      // or no kind at all: said once per kind, and fatal where assertions are cheap, so
      // that a missing encoder shows at once instead of as an empty frame.
      GPU_VK_NotePassKindWithoutEncoder(pass->kind);
#ifndef NDEBUG
      AssertText(0, "pass kind without an encoder");
#endif
      return;
    }
  }
  if (!pass->payload) return;
  // The payload is untyped, so the kind alone decides the cast. A new kind needs a case in both
  // switches: missing from the first it is reported, missing here it silently draws nothing.
  switch (pass->kind) {
    case GPU_PassKind_Rect: GPU_VK_EncodeRectPass(ctx, (GPU_BatchedPassParams *)pass->payload); break;
    case GPU_PassKind_Tri2D: GPU_VK_EncodeTri2DPass(ctx, (GPU_BatchedPassParams *)pass->payload); break;
    case GPU_PassKind_Shape: GPU_VK_EncodeShapePass(ctx, (GPU_ShapePassParams *)pass->payload); break;
    case GPU_PassKind_Stroke2D: GPU_VK_EncodeStroke2DPass(ctx, (GPU_BatchedPassParams *)pass->payload); break;
    case GPU_PassKind_Slug2D: GPU_VK_EncodeSlugPass(ctx, (GPU_SlugPassParams *)pass->payload); break;
    case GPU_PassKind_Blur: GPU_VK_EncodeBlurPass(ctx, (GPU_BlurParams *)pass->payload); break;
    case GPU_PassKind_Dispatch: GPU_VK_EncodeDispatchPass(ctx, (GPU_DispatchParams *)pass->payload); break;
    case GPU_PassKind_Scene3D: GPU_VK_EncodeScenePass(ctx, (GPU_Scene3DParams *)pass->payload); break;
    case GPU_PassKind_ShadowDepth: GPU_VK_EncodeShadowPass(ctx, (GPU_ShadowParams *)pass->payload); break;
    // This payload is the first record of a linked chain, not a parameter block.
    case GPU_PassKind_Invert: GPU_VK_EncodeInvertPass(ctx, (DR_InvertRecord *)pass->payload); break;
    default: break;
  }
}

void GPU_WindowSubmitPasses(OS_Window *os_window, GPU_Window window, GPU_PassList *list) {
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(window);
  if (!gpu_vk_state || !w) return;
  GPU_VK_LOCKED;
  // A skipped frame has no open command buffer and touches no ring.
  if (w->skip_frame || !w->frame_open) return;
  GPU_VK_FlushPendingTex2DUploads(0);
  // Cursor lines go to the pointer once, before the damage is taken: the damage then holds them
  // where they are drawn.
  if (GPU_DrawHook) GPU_DrawHook(os_window);
  GPU_Rect damage[GPU_VK_DAMAGE_RECT_CAP];
  u32 damage_count = 0;
  b32 partial = GPU_VK_PassListDamage(w, list, damage, &damage_count);
  // Only the frame's first list can keep the last frame; a later one draws over all of it.
  if (w->target_pending) {
    // A null rectangle pointer asks for the whole target.
    GPU_VK_WindowPrepareTarget(w, partial ? damage : 0, damage_count);
    if (partial) w->partial_frames += 1;
  }
  // Read before the increment: the frame's first list sees 0, the second sees 1.
  b32 later_list = w->frame_submits > 0;
  w->frame_submits += 1;
  w->last_change_epoch = gpu_vk_state->change_epoch;
  w->in_submit = 1;
  GPU_VK_FrameRingBegin(w->ring_consumer, w->frame_slot);
  // Resumes where the previous list stopped, since the same command buffer still refers to the
  // constants and instances that list pushed.
  if (later_list) GPU_VK_FrameRingContinue(w->ring_cursors);
  // Zeroed, so no scope counts as open and the first pipeline bind is recorded.
  GPU_VK_PassContext ctx = {};
  ctx.os_window = os_window;
  ctx.window = w;
  ctx.cmd = GPU_VK_WindowCommandBuffer(w);
  // With damage the list is drawn once into each of its rectangles.
  u32 rounds = w->damage_active ? w->damage_rect_count : 1;
  for (u32 rect_index = 0; rect_index < rounds && list; rect_index += 1) {
    if (w->damage_active) w->damage = w->damage_rects[rect_index];
    GPU_Pass *first_scene = 0;
    // The first scene splits the list. Rect A, Scene 1, Rect B, Scene 2, Invert, Rect C is
    // recorded as A, Scene 1, Scene 2, B, C, Invert. Without a scene the loop below covers the
    // list and the next two do nothing.
    for (GPU_Pass *p = list->first; p && !first_scene; p = p->next) {
      if (p->kind == GPU_PassKind_Scene3D) first_scene = p;
    }
    // 2-D passes before the first scene, the scenes, the 2-D passes after it, then the inverts.
    for (GPU_Pass *p = list->first; p && p != first_scene; p = p->next) {
      if (p->kind != GPU_PassKind_Invert) GPU_VK_ExecutePass(&ctx, p);
    }
    for (GPU_Pass *p = first_scene; p; p = p->next) {
      if (p->kind != GPU_PassKind_Scene3D) continue;
      // Gives each scene, in each round, a fresh depth clear, so an earlier scene's depth cannot
      // hide it.
      w->pass_3d_counter = 0;
      GPU_VK_ExecutePass(&ctx, p);
    }
    for (GPU_Pass *p = first_scene ? first_scene->next : 0; p; p = p->next) {
      if (p->kind != GPU_PassKind_Scene3D && p->kind != GPU_PassKind_Invert) GPU_VK_ExecutePass(&ctx, p);
    }
    // Inverts read back the frame beneath them, so they wait until everything else is drawn,
    // wherever they stand in the list.
    for (GPU_Pass *p = list->first; p; p = p->next) {
      if (p->kind == GPU_PassKind_Invert) GPU_VK_ExecutePass(&ctx, p);
    }
  }
  // The next list starts with a zeroed context that assumes no scope is open.
  GPU_VK_PassEndRendering(&ctx);
  w->ring_cursors = GPU_VK_FrameRingCursors();
  GPU_VK_FrameRingEnd();
  w->in_submit = 0;
  // Left set, it would make a later list repeat for these rectangles.
  w->damage_active = 0;
}
