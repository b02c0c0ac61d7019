// GPU windows: a swap chain on the X window's surface with the frame target drawn into and
// copied to it (or offscreen targets), the frame slots with their command pools and fences,
// frame begin (wait, resize, clear) and frame end (capture, copy, submit, present), the
// backdrop copy, depth buffers and the scissor helpers.
#include "tw_gpu/device/vulkan/gpu_vk.h"

#include <math.h>

#include "tw_os/os_time.h"
#include "tw_os/os_window.h"

// A zero handle becomes a null pointer, which the public functions below test for before touching
// the window.
GPU_VK_Window *GPU_VK_WindowFromHandle(GPU_Window window) { return (GPU_VK_Window *)window; }

// Asking for the buffer outside a submit counts as drawing directly: it sets frame_direct, which
// stops GPU_VK_WindowEndFrameNative from keeping the target for the next frame, and has the target
// prepared first so the caller's commands land after that. Call it only when commands will really
// be recorded.
VkCommandBuffer GPU_VK_WindowCommandBuffer(GPU_VK_Window *window) {
  if (!window->in_submit && window->frame_open) {
    window->frame_direct = 1;
    GPU_VK_WindowPrepareTarget(window, 0, 0);
  }
  return window->frame_cmds[window->frame_slot].cmd;
}

b32 GPU_WindowFrameSkipped(GPU_Window window) {
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(window);
  // A null window reports its frame as skipped, so a caller can test this alone.
  return w ? w->skip_frame : 1;
}

////////////////////////////////
// Swap chain

static void GPU_VK_DestroySwapchainImages(GPU_VK_Window *w) {
  GPU_VK_State *s = gpu_vk_state;
  for (u32 i = 0; i < w->image_count; i += 1) {
    if (w->image_views[i]) vkDestroyImageView(s->device, w->image_views[i], 0);
    if (w->present_semaphores[i]) vkDestroySemaphore(s->device, w->present_semaphores[i], 0);
    w->image_views[i] = 0;
    w->present_semaphores[i] = 0;
    // The images belong to the swap chain and go with it, so only the handle is forgotten, while
    // the views and semaphores made here are destroyed.
    w->images[i] = 0;
  }
  w->image_count = 0;
}

static void GPU_VK_DestroySwapchain(GPU_VK_Window *w) {
  GPU_VK_DestroySwapchainImages(w);
  GPU_VK_ImageDestroy(&w->frame_target);
  // The pixels a kept target would carry into the next frame went with the image.
  w->target_kept = 0;
  if (w->swapchain) vkDestroySwapchainKHR(gpu_vk_state->device, w->swapchain, 0);
  w->swapchain = 0;
}

static VkPresentModeKHR GPU_VK_ChoosePresentMode(GPU_VK_Window *w, u32 vsync) {
  GPU_VK_State *s = gpu_vk_state;
  // FIFO is the one mode Vulkan requires every surface to support, so it needs no query and is
  // also the fallback below.
  if (vsync) return VK_PRESENT_MODE_FIFO_KHR;
  VkPresentModeKHR modes[16];
  // The count goes in as the array's capacity and comes back as the number written, so at most 16
  // modes are looked at.
  u32 count = ArrayCount(modes);
  vkGetPhysicalDeviceSurfacePresentModesKHR(s->physical_device, w->surface, &count, modes);
  VkPresentModeKHR chosen = VK_PRESENT_MODE_FIFO_KHR;
  for (u32 i = 0; i < count; i += 1) {
    // Immediate wins wherever it stands in the list, while mailbox is only remembered in case
    // immediate follows. The list {MAILBOX, FIFO, IMMEDIATE} gives IMMEDIATE, and {FIFO, MAILBOX}
    // gives MAILBOX.
    if (modes[i] == VK_PRESENT_MODE_IMMEDIATE_KHR) return modes[i];
    if (modes[i] == VK_PRESENT_MODE_MAILBOX_KHR) chosen = modes[i];
  }
  return chosen;
}

// (Re)creates the swap chain at the surface's extent. VK_SUCCESS with no swap chain means the
// surface is empty (a minimised window): the frame is skipped and creation retried.
static VkResult GPU_VK_CreateSwapchain(GPU_VK_Window *w, i32 width_hint, i32 height_hint) {
  GPU_VK_State *s = gpu_vk_state;
  // A missing surface is reported as lost, which GPU_VK_RecreateSwapchain turns into surface_lost
  // so that the next frame makes the surface again.
  if (!w->surface) return VK_ERROR_SURFACE_LOST_KHR;
  VkSurfaceCapabilitiesKHR caps;
  VkResult result = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s->physical_device, w->surface, &caps);
  if (result != VK_SUCCESS) return result;
  VkExtent2D extent = caps.currentExtent;
  // An extent of U32Max means the surface takes whatever size the swap chain has, so the window's
  // client size is used, kept within the surface's limits. A hint of 0 becomes 1 and is then
  // raised to the minimum extent.
  if (extent.width == U32Max) {
    extent.width = (u32)Max(width_hint, 1);
    extent.height = (u32)Max(height_hint, 1);
    extent.width = Min(Max(extent.width, caps.minImageExtent.width), caps.maxImageExtent.width);
    extent.height = Min(Max(extent.height, caps.minImageExtent.height), caps.maxImageExtent.height);
  }
  // The old chain stays alive to be handed over as oldSwapchain, but its views and semaphores go
  // at once. The caller must therefore have finished all rendering and presentation that used
  // them.
  VkSwapchainKHR old = w->swapchain;
  GPU_VK_DestroySwapchainImages(w);
  // A swap chain cannot have a zero extent. The window keeps its surface and its last width and
  // height, and callers set resize_needed when they find no swap chain.
  if (extent.width == 0 || extent.height == 0) {
    if (old) vkDestroySwapchainKHR(s->device, old, 0);
    w->swapchain = 0;
    return VK_SUCCESS;
  }
  // Three images are asked for where the surface allows it, and a maxImageCount of 0 means no
  // upper limit. A minimum of 2 with no limit gives 3, a minimum of 2 with a maximum of 2 gives 2,
  // and a minimum of 4 gives 4.
  u32 image_count = Max(3u, caps.minImageCount);
  if (caps.maxImageCount) image_count = Min(image_count, caps.maxImageCount);
  // Frames are drawn into frame_target and copied into the swap chain image at the end, hence the
  // transfer destination usage.
  VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  w->capture_supported = (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
  if (w->capture_supported) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  if (!(caps.supportedCompositeAlpha & alpha)) {
    // Without opaque support the lowest supported bit is taken, trying the values 1, 2, 4 and 8 in
    // turn. Creation fails validation with a mode the surface does not list.
    for (u32 bit = 1; bit <= VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR; bit <<= 1) {
      if (caps.supportedCompositeAlpha & bit) {
        alpha = (VkCompositeAlphaFlagBitsKHR)bit;
        break;
      }
    }
  }
  // Remembered so that frame begin can tell when the global vsync setting has moved away from what
  // this chain was built with.
  w->present_vsync = s->vsync;
  w->present_mode = GPU_VK_ChoosePresentMode(w, s->vsync);
  VkSwapchainCreateInfoKHR info = GPU_VK_Struct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
  info.surface = w->surface;
  info.minImageCount = image_count;
  info.imageFormat = w->swapchain_format;
  info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = usage;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = alpha;
  info.presentMode = w->present_mode;
  info.clipped = VK_TRUE;
  info.oldSwapchain = old;
  VkSwapchainKHR swapchain = 0;
  result = vkCreateSwapchainKHR(s->device, &info, 0, &swapchain);
  // Passing a chain as oldSwapchain retires it even when creation fails, so it is destroyed before
  // the result is looked at and never put back in the window.
  if (old) vkDestroySwapchainKHR(s->device, old, 0);
  w->swapchain = 0;
  if (result != VK_SUCCESS) return result;
  w->swapchain = swapchain;
  u32 count = 0;
  // The driver may make more images than the minimum asked for. The first call only fetches the
  // count, which is checked against the fixed arrays before the second call fills them.
  GPU_VK_CHECK(vkGetSwapchainImagesKHR(s->device, swapchain, &count, 0));
  AssertText(count <= GPU_VK_SWAPCHAIN_IMAGE_CAP, "count <= GPU_VK_SWAPCHAIN_IMAGE_CAP");
  GPU_VK_CHECK(vkGetSwapchainImagesKHR(s->device, swapchain, &count, w->images));
  w->image_count = count;
  for (u32 i = 0; i < count; i += 1) {
    VkImageViewCreateInfo view = GPU_VK_Struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view.image = w->images[i];
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = w->swapchain_format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    GPU_VK_CHECK(vkCreateImageView(s->device, &view, 0, &w->image_views[i]));
    VkSemaphoreCreateInfo semaphore = GPU_VK_Struct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    // One semaphore per image rather than per frame slot: a present may still be waiting on it
    // after the slot's fence has passed, and getting the same image from an acquire again is what
    // shows that present is done with it.
    GPU_VK_CHECK(vkCreateSemaphore(s->device, &semaphore, 0, &w->present_semaphores[i]));
  }
  // Frame begin compares these with the surface's current extent to notice a resize, and the
  // copies at frame end use them as their size.
  w->width = (i32)extent.width;
  w->height = (i32)extent.height;
  // Rebuilt with every swap chain; nothing is kept across one.
  GPU_VK_ImageDestroy(&w->frame_target);
  w->target_kept = 0;
  VkImageUsageFlags target_usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (!GPU_VK_ImageCreate(&w->frame_target, extent.width, extent.height, w->swapchain_format, target_usage, VK_IMAGE_ASPECT_COLOR_BIT)) {
    // A chain without a frame target cannot be drawn to, so both go and the window is left with a
    // null swapchain, the state that callers test for.
    GPU_VK_DestroySwapchain(w);
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  return VK_SUCCESS;
}

static b32 GPU_VK_CreateSurface(GPU_VK_Window *w) {
  GPU_VK_State *s = gpu_vk_state;
  VkXcbSurfaceCreateInfoKHR info = GPU_VK_Struct<VkXcbSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR);
  info.connection = w->xcb_connection;
  info.window = w->xcb_window;
  if (vkCreateXcbSurfaceKHR(s->instance, &info, 0, &w->surface) != VK_SUCCESS) {
    // The rest of the code takes a nonzero surface as a usable one, so it is cleared on each
    // failing path here.
    w->surface = 0;
    return 0;
  }
  VkBool32 present = VK_FALSE;
  // Being able to create a surface does not mean this queue family can present to it, so that is
  // asked separately.
  vkGetPhysicalDeviceSurfaceSupportKHR(s->physical_device, s->queue_family, w->surface, &present);
  VkSurfaceFormatKHR formats[32];
  u32 count = ArrayCount(formats);
  vkGetPhysicalDeviceSurfaceFormatsKHR(s->physical_device, w->surface, &count, formats);
  b32 has_target_format = 0;
  for (u32 i = 0; i < count; i += 1) {
    // Format and colour space must match in the same entry; the format paired with another colour
    // space does not count.
    if (formats[i].format == s->target_format && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) has_target_format = 1;
  }
  // The 2-D pipelines are built for one sRGB target format; a surface without it renders
  // offscreen instead.
  if (!present || !has_target_format) {
    vkDestroySurfaceKHR(s->instance, w->surface, 0);
    w->surface = 0;
    return 0;
  }
  w->swapchain_format = s->target_format;
  return 1;
}

static void GPU_VK_DestroySurface(GPU_VK_Window *w) {
  // Vulkan requires a surface's swap chain to be destroyed before the surface itself.
  GPU_VK_DestroySwapchain(w);
  if (w->surface) vkDestroySurfaceKHR(gpu_vk_state->instance, w->surface, 0);
  w->surface = 0;
}

////////////////////////////////
// Offscreen targets, backdrop and depth

void GPU_VK_EquipOffscreenFrameBuffers(GPU_VK_Window *w, i32 width, i32 height) {
  GPU_VK_State *s = gpu_vk_state;
  VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  for (u32 i = 0; i < GPU_VK_FRAME_SLOTS; i += 1) {
    // Each frame slot has its own target, so a frame can be recorded while the GPU still works on
    // the previous slot's image. The old targets are destroyed at once, so the GPU must have
    // finished with them before this is called.
    GPU_VK_ImageDestroy(&w->offscreen_targets[i]);
    AssertText(GPU_VK_ImageCreate(&w->offscreen_targets[i], (u32)width, (u32)height, s->target_format, usage, VK_IMAGE_ASPECT_COLOR_BIT),
               "GPU_VK_ImageCreate(&gpu_window->offscreen_targets[i], width, height, target_format, usage, VK_IMAGE_ASPECT_COLOR_BIT)");
  }
  w->width = width;
  w->height = height;
  // These targets are created with transfer source usage just above, so capture needs no surface
  // query.
  w->capture_supported = 1;
  // Frames start over at the first slot.
  w->frame_slot = 0;
}

void GPU_VK_EnsureBackdropTexture(GPU_VK_Window *w, i32 width, i32 height) {
  if (width < 1 || height < 1) return;
  // Marks the effect as in use, even when the texture already fits, so that
  // GPU_VK_ReleaseIdleEffectTargets starts counting from zero again.
  w->effect_idle_frames = 0;
  GPU_VK_Resource *backdrop = GPU_VK_TextureFromHandle(w->backdrop_texture);
  // The size must match exactly; a smaller window also gets a new texture.
  if (backdrop && (i32)backdrop->width == width && (i32)backdrop->height == height) return;
  GPU_TextureRelease(w->backdrop_texture);
  // The frame's own texel layout, so copies move raw bytes; sampled through an sRGB view to
  // give linear values.
  w->backdrop_texture = GPU_VK_TextureAllocInternal((u32)width, (u32)height, 0, 0, 0, GPU_Format_B8G8R8A8_UNORM, 1);
}

// Called as a window frame begins. The backdrop (and the blur's scratch target) is needed only
// while a frame draws an inversion or a blur, and on a software adapter it is resident host
// memory the size of the window: after a few frames without one it goes (deferred, as frames in
// flight may still sample it), and the next such pass makes it again. No pass reads what an
// earlier frame copied into it.
void GPU_VK_ReleaseIdleEffectTargets(GPU_VK_Window *w) {
  if (!w->backdrop_texture && !w->scratch_target) return;
  w->effect_idle_frames += 1;
  // The count goes up at each frame begin and is zeroed when a frame asks for the backdrop. A
  // window that uses it every frame swings between 0 and 1, and release comes one frame begin
  // after the count has reached the limit.
  if (w->effect_idle_frames <= GPU_VK_EFFECT_IDLE_FRAMES) return;
  GPU_TextureRelease(w->backdrop_texture);
  GPU_TextureRelease(w->scratch_target);
  w->backdrop_texture = 0;
  w->scratch_target = 0;
  w->effect_idle_frames = 0;
}

void GPU_VK_EnsureDepthBuffer(GPU_VK_Window *w, i32 width, i32 height) {
  if (width < 1 || height < 1) return;
  // The usual case: the size has not changed, and nothing waits.
  if (w->depth_buffer.image && w->depth_width == width && w->depth_height == height) return;
  // The depth image is destroyed directly rather than through a deferred release, so the window's
  // submitted frames must be done with it first. A change of size therefore stalls until they are.
  GPU_VK_WaitWindowFences(w);
  GPU_VK_ImageDestroy(&w->depth_buffer);
  AssertText(GPU_VK_ImageCreate(&w->depth_buffer, (u32)width, (u32)height, VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                VK_IMAGE_ASPECT_DEPTH_BIT),
             "GPU_VK_ImageCreate(&gpu_window->depth_buffer, width, height, VK_FORMAT_D32_SFLOAT, usage, VK_IMAGE_ASPECT_DEPTH_BIT)");
  w->depth_width = width;
  w->depth_height = height;
}

// Copies parts of the frame drawn so far into the same positions of the backdrop, so that a later
// pass can sample what lies beneath it. It must be called outside a render pass, because image
// copies are not allowed inside one. Without an open frame it does nothing.
void GPU_VK_CopyBackBufferRegions(GPU_VK_Window *w, GPU_Rect *rects, u32 count) {
  if (w->frame_open) GPU_VK_EnsureBackdropTexture(w, w->width, w->height);
  GPU_VK_Resource *backdrop = GPU_VK_TextureFromHandle(w->backdrop_texture);
  if (!backdrop || !w->current_image || !w->frame_open) return;
  TempArena scratch = ScratchBegin(0, 0);
  // Room for at least one region keeps the allocation from being empty when count is 0.
  VkImageCopy *regions = PushArray(scratch.arena, VkImageCopy, Max(count, 1u));
  u32 region_count = 0;
  for (u32 i = 0; i < count; i += 1) {
    GPU_Rect r = rects[i];
    r.x0 = Max(r.x0, 0);
    r.y0 = Max(r.y0, 0);
    // Rectangles are cut to both the window and the backdrop, since a copy may not reach outside
    // either image. In an 800 by 600 window, (-10, 590, 50, 620) becomes (0, 590, 50, 600), a copy
    // of 50 by 10 pixels. One that ends up empty is dropped, as a zero extent is not valid.
    r.x1 = Min(r.x1, Min(w->width, (i32)backdrop->width));
    r.y1 = Min(r.y1, Min(w->height, (i32)backdrop->height));
    if (r.x1 <= r.x0 || r.y1 <= r.y0) continue;
    VkImageCopy *c = &regions[region_count++];
    *c = {};
    c->srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c->dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c->srcOffset = {r.x0, r.y0, 0};
    c->dstOffset = {r.x0, r.y0, 0};
    c->extent = {(u32)(r.x1 - r.x0), (u32)(r.y1 - r.y0), 1};
  }
  if (region_count) {
    // Fetched only once there is something to copy, because outside a submit the call marks the
    // frame as drawn directly.
    VkCommandBuffer cmd = GPU_VK_WindowCommandBuffer(w);
    // The frame image must be in the colour attachment layout and the backdrop in the shader read
    // layout on entry. Both are put back afterwards, so the passes around the copy need not know
    // of it.
    GPU_VK_ImageBarrier(cmd, w->current_image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    GPU_VK_ImageBarrier(cmd, backdrop->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    vkCmdCopyImage(cmd, w->current_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, backdrop->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, region_count,
                   regions);
    GPU_VK_ImageBarrier(cmd, backdrop->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    GPU_VK_ImageBarrier(cmd, w->current_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  }
  ScratchEnd(scratch);
}

////////////////////////////////
// Pass regions and scissors

Rect2F32 GPU_VK_PassRegion(Rect2F32 rect, Rect2F32 clip, f32 margin, f32 target_w, f32 target_h) {
  // The margin widens the rectangle before the clip is applied, so it never reaches past the clip.
  // With a target of 200 by 100, rect (10, 10, 50, 50), margin 5 and clip (20, 0, 40, 100), the
  // region grows to (5, 5, 55, 55) and is then cut to (20, 5, 40, 55).
  Rect2F32 r = {Max(0.0f, rect.x0 - margin), Max(0.0f, rect.y0 - margin), Min(target_w, rect.x1 + margin), Min(target_h, rect.y1 + margin)};
  // Four values of -1e30 stand for no clip. An empty or inverted clip is likewise ignored by the
  // test below rather than hiding everything.
  b32 no_clip = clip.x0 == -1e30f && clip.y0 == -1e30f && clip.x1 == -1e30f && clip.y1 == -1e30f;
  if (!no_clip && clip.x1 > clip.x0 && clip.y1 > clip.y0) {
    r.x0 = Max(r.x0, clip.x0);
    r.y0 = Max(r.y0, clip.y0);
    r.x1 = Min(r.x1, clip.x1);
    r.y1 = Min(r.y1, clip.y1);
  }
  // An empty result turns into the whole target, not into nothing. A caller that wants to skip a
  // pass lying outside its clip has to decide that itself.
  if (r.x0 >= r.x1 || r.y0 >= r.y1) r = Rect2F32{0, 0, target_w, target_h};
  return r;
}

// Rounds outwards so that partly covered pixels stay in, then clamps to the target: x from 10.2 to
// 20.1 gives 10 to 21. A rectangle wholly to the right of a 200 pixel target gives 200 to 200,
// which is empty but valid.
GPU_Rect GPU_VK_ScissorFromRect(Rect2F32 rect, i32 target_w, i32 target_h) {
  GPU_Rect r;
  r.x0 = Min(Max((i32)floorf(rect.x0), 0), target_w);
  r.y0 = Min(Max((i32)floorf(rect.y0), 0), target_h);
  r.x1 = Min(Max((i32)ceilf(rect.x1), 0), target_w);
  r.y1 = Min(Max((i32)ceilf(rect.y1), 0), target_h);
  // Keeps an inverted rectangle from giving a negative size: 30 to 20 becomes 30 to 30.
  r.x1 = Max(r.x1, r.x0);
  r.y1 = Max(r.y1, r.y0);
  return r;
}

// An empty clip leaves a zero-sized scissor here, where GPU_VK_PassRegion would fall back to the
// whole target. The result is then limited by the frame's damage before it is recorded.
void GPU_VK_SetScissorFromClip(GPU_VK_Window *w, Rect2F32 clip) {
  VkRect2D scissor = {};
  if (clip.x1 > clip.x0 && clip.y1 > clip.y0) {
    // Vulkan scissors cannot start left of or above the target.
    i32 x0 = Max((i32)floorf(clip.x0), 0), y0 = Max((i32)floorf(clip.y0), 0);
    // The end is held at or after the start because the extent is unsigned. A clip from -20 to -5
    // gives x0 = 0 and x1 = 0, so width 0; without the Max, -5 would wrap to a huge width.
    i32 x1 = Max((i32)ceilf(clip.x1), x0), y1 = Max((i32)ceilf(clip.y1), y0);
    scissor.offset = {x0, y0};
    scissor.extent = {(u32)(x1 - x0), (u32)(y1 - y0)};
  }
  GPU_VK_ClampScissorToDamage(w, &scissor);
  vkCmdSetScissor(GPU_VK_WindowCommandBuffer(w), 0, 1, &scissor);
}

////////////////////////////////
// Equip and unequip

static void GPU_VK_CreateWindowCmds(GPU_VK_Window *w) {
  GPU_VK_State *s = gpu_vk_state;
  for (u32 i = 0; i < GPU_VK_FRAME_SLOTS; i += 1) {
    // Each slot needs two contexts because the clear is submitted at frame begin, while the
    // frame's own buffer is still being recorded.
    GPU_VK_CreateCmdContext(s, &w->frame_cmds[i]);
    GPU_VK_CreateCmdContext(s, &w->clear_cmds[i]);
    VkSemaphoreCreateInfo semaphore = GPU_VK_Struct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    GPU_VK_CHECK(vkCreateSemaphore(s->device, &semaphore, 0, &w->acquire_semaphores[i]));
    // Nothing has been submitted from this slot yet.
    w->slot_fence_values[i] = 0;
  }
}

GPU_Window GPU_VK_WindowEquipNative(GPU_VK_NativeWindow native) {
  if (!gpu_vk_state) return 0;
  GPU_VK_LOCKED;
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Window *w = s->window_free;
  // A recycled window is zeroed except for two things: the generation, which must keep counting
  // across uses, and the damage arrays, which live in the arena and would otherwise be allocated
  // anew at each reuse.
  if (w) {
    s->window_free = w->free_link;
    u32 generation = w->generation;
    GPU_VK_DamageItem *items[2] = {w->damage_items[0], w->damage_items[1]};
    MemoryZeroStruct(w);
    w->generation = generation;
    w->damage_items[0] = items[0];
    w->damage_items[1] = items[1];
  } else {
    w = PushStruct(s->arena, GPU_VK_Window);
  }
  // Raised here and again on unequip, so a generation noted for an earlier use of this memory no
  // longer matches.
  w->generation += 1;
  if (!w->damage_items[0]) {
    for (u32 i = 0; i < 2; i += 1) w->damage_items[i] = PushArrayNoZero(s->arena, GPU_VK_DamageItem, GPU_VK_DAMAGE_ITEM_CAP);
  }
  w->xcb_connection = (xcb_connection_t *)native.xcb_connection;
  w->xcb_window = native.xcb_window;
  GPU_VK_CreateWindowCmds(w);

  // This is the value logged when no surface could be made and creating a swap chain was never
  // tried.
  VkResult result = VK_ERROR_INITIALIZATION_FAILED;
  // There are three outcomes. A working chain is used as it is; success without a chain means an
  // empty surface, which is kept and retried through resize_needed; any failure destroys the
  // surface, and the null surface selects offscreen targets below.
  if (w->xcb_connection && s->has_swapchain_extension && GPU_VK_CreateSurface(w)) {
    result = GPU_VK_CreateSwapchain(w, native.client_width, native.client_height);
    if (result != VK_SUCCESS) GPU_VK_DestroySurface(w);
    else if (!w->swapchain) w->resize_needed = 1;
  }
  if (!w->surface) {
    if (w->xcb_connection) LogMsgF(LogLevel_Info, "Vulkan: window swapchain unsupported (result=%d); using offscreen framebuffers", (i32)result);
    w->offscreen = 1;
    i32 width = native.client_width, height = native.client_height;
    // A window that is still empty gets a default size, as images cannot have a zero extent.
    if (width < 1 || height < 1) {
      width = GPU_VK_OFFSCREEN_DEFAULT_W;
      height = GPU_VK_OFFSCREEN_DEFAULT_H;
    }
    GPU_VK_EquipOffscreenFrameBuffers(w, width, height);
  }
  w->ring_consumer = GPU_VK_AcquireConsumer();
  w->next = s->window_first;
  s->window_first = w;
  return (GPU_Window)w;
}

// Destroys the window's Vulkan objects at once, so the caller must have waited for the GPU and for
// presentation. Handles are zeroed as they go; the generation, damage arrays and list links are
// left to the caller.
void GPU_VK_ReleaseWindowObjects(GPU_VK_Window *w) {
  GPU_VK_State *s = gpu_vk_state;
  for (u32 i = 0; i < GPU_VK_FRAME_SLOTS; i += 1) {
    if (w->frame_cmds[i].pool) vkDestroyCommandPool(s->device, w->frame_cmds[i].pool, 0);
    if (w->clear_cmds[i].pool) vkDestroyCommandPool(s->device, w->clear_cmds[i].pool, 0);
    MemoryZeroStruct(&w->frame_cmds[i]);
    MemoryZeroStruct(&w->clear_cmds[i]);
    w->slot_fence_values[i] = 0;
    if (w->acquire_semaphores[i]) vkDestroySemaphore(s->device, w->acquire_semaphores[i], 0);
    w->acquire_semaphores[i] = 0;
    GPU_VK_ImageDestroy(&w->offscreen_targets[i]);
  }
  GPU_VK_ImageDestroy(&w->frame_target);
  GPU_VK_ImageDestroy(&w->depth_buffer);
  for (u32 i = 0; i < GPU_VK_CAPTURE_SLOTS; i += 1) {
    GPU_VK_BufferDestroy(&w->capture_slots[i].readback);
    MemoryZeroStruct(&w->capture_slots[i]);
  }
  // The last capture lived in a readback buffer destroyed just above, so the global reference to
  // it must not outlive this window.
  if (s->last_capture_window == w) s->last_capture_window = 0;
  GPU_TextureRelease(w->backdrop_texture);
  GPU_TextureRelease(w->scratch_target);
  w->backdrop_texture = 0;
  w->scratch_target = 0;
  GPU_VK_DestroySurface(w);
  w->current_image = 0;
  w->current_view = 0;
}

void GPU_WindowUnequip(OS_Window *window, GPU_Window gpu_window) {
  (void)window;
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(gpu_window);
  if (!gpu_vk_state || !w) return;
  GPU_VK_LOCKED;
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_WaitForGpuIdle();
  // Fence values cover submitted work but not presentation, which may still hold the window's
  // semaphores and images.
  GPU_VK_CHECK(vkDeviceWaitIdle(s->device));
  // Resources parked on the window's slots are given back while the window still holds them; the
  // struct is zeroed on its next use and would lose them.
  GPU_VK_WindowRecycleAllSlots(w);
  // Walks the links rather than the windows, so removing the first one needs no special case.
  for (GPU_VK_Window **link = &s->window_first; *link; link = &(*link)->next) {
    if (*link == w) {
      *link = w->next;
      break;
    }
  }
  GPU_VK_WaitAllWindowFences();
  GPU_VK_RebuildConsumers();
  GPU_VK_ReleaseWindowObjects(w);
  w->generation += 1;
  // The struct came from an arena and is not freed. It waits on this list for the next
  // GPU_VK_WindowEquipNative.
  w->free_link = s->window_free;
  s->window_free = w;
}

////////////////////////////////
// Frames

// Rebuilds the swap chain after the surface changed size, reported out-of-date or
// suboptimal, was lost, or vsync changed; every frame of the window is finished first. A lost
// surface is made again; while it cannot be, the window has none and its frames are skipped.
static void GPU_VK_RecreateSwapchain(GPU_VK_Window *w, GPU_VK_NativeWindow native) {
  GPU_VK_WaitWindowFences(w);
  GPU_VK_WaitForGpuIdle();
  // Presentation is queue work too: the old swap chain's images are free only once it ends.
  GPU_VK_CHECK(vkDeviceWaitIdle(gpu_vk_state->device));
  GPU_VK_WindowRecycleAllSlots(w);
  // Cleared before the attempt, so that each failure below can set it again and the next frame
  // begin retries.
  w->resize_needed = 0;
  if (w->surface_lost || !w->surface) {
    GPU_VK_DestroySurface(w);
    w->surface_lost = 0;
    if (!GPU_VK_CreateSurface(w)) {
      w->resize_needed = 1;
      return;
    }
  }
  VkResult result = GPU_VK_CreateSwapchain(w, native.client_width, native.client_height);
  // A surface lost during creation is marked, so the next attempt destroys it and makes a new one
  // instead of failing on it again.
  if (result == VK_ERROR_SURFACE_LOST_KHR) w->surface_lost = 1;
  if (result != VK_SUCCESS || !w->swapchain) w->resize_needed = 1;
}

// Opens a frame: waits until the slot's previous use is over, recycles what it held, brings the
// swap chain up to date, acquires an image, submits the clear work and starts the frame's command
// buffer. An early return sets skip_frame and leaves frame_open unset, which
// GPU_VK_WindowEndFrameNative relies on.
void GPU_VK_WindowBeginFrameNative(GPU_VK_NativeWindow native, GPU_Window window) {
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(window);
  if (!gpu_vk_state || !w) return;
  GPU_VK_LOCKED;
  GPU_VK_State *s = gpu_vk_state;
  w->skip_frame = 0;
  w->target_pending = 0;
  w->damage_active = 0;
  w->frame_submits = 0;
  w->frame_direct = 0;
  // A window the window system no longer has (destroyed, or its display lost) gets no surface.
  b32 window_gone = !w->offscreen && !native.xcb_window;
  if (!w->offscreen && (window_gone || native.minimised || native.client_width < 1 || native.client_height < 1)) {
    w->skip_frame = 1;
    // A skipped frame draws nothing into the target, so the next one may not build on its old
    // contents.
    w->target_kept = 0;
    return;
  }
  u32 slot = w->frame_slot;
  u64 wait_start = OS_NowMicroseconds();
  // The slot's command pools, acquire semaphore and offscreen target are about to be reused, so
  // its previous submission must be finished. Recycling the slot below depends on this wait too.
  GPU_VK_WaitForFenceValue(w->slot_fence_values[slot]);
  gpu_frame_stats.fence_wait_us += OS_NowMicroseconds() - wait_start;
  GPU_VK_ApplyPendingRingResize();
  GPU_VK_WindowRecycleSlot(w, slot);
  GPU_VK_AdvanceDeferredReleases();
  GPU_VK_ReleaseIdleStaging();
  GPU_VK_ReleaseIdleEffectTargets(w);

  if (!w->offscreen) {
    // No surface: the last attempt to make it again failed; this frame tries once more.
    VkSurfaceCapabilitiesKHR caps = {};
    VkResult caps_result = VK_ERROR_SURFACE_LOST_KHR;
    if (w->surface) caps_result = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s->physical_device, w->surface, &caps);
    if (caps_result == VK_ERROR_SURFACE_LOST_KHR) w->surface_lost = 1;
    // An extent of U32Max says nothing about the window's size, so it is not compared.
    b32 size_changed = caps_result == VK_SUCCESS && caps.currentExtent.width != U32Max &&
                       ((i32)caps.currentExtent.width != w->width || (i32)caps.currentExtent.height != w->height);
    if (!w->swapchain || size_changed || w->resize_needed || w->surface_lost || w->present_vsync != s->vsync) GPU_VK_RecreateSwapchain(w, native);
    if (!w->swapchain) {
      w->skip_frame = 1;
      w->target_kept = 0;
      return;
    }
    VkResult acquired = VK_ERROR_OUT_OF_DATE_KHR;
    // One retry on a rebuilt chain. A second failure rebuilds once more and then skips this frame,
    // leaving the next begin a fresh chain to start with.
    for (u32 attempt = 0; attempt < 2; attempt += 1) {
      acquired = vkAcquireNextImageKHR(s->device, w->swapchain, U64Max, w->acquire_semaphores[slot], VK_NULL_HANDLE, &w->image_index);
      if (acquired == VK_SUCCESS || acquired == VK_SUBOPTIMAL_KHR) break;
      if (acquired == VK_ERROR_SURFACE_LOST_KHR) w->surface_lost = 1;
      if (acquired == VK_ERROR_DEVICE_LOST) LogMsgF(LogLevel_UserError, "Vulkan acquire: device lost");
      GPU_VK_RecreateSwapchain(w, native);
      if (!w->swapchain) break;
    }
    if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) {
      w->skip_frame = 1;
      w->target_kept = 0;
      return;
    }
    // A suboptimal image is still presented; the swap chain is rebuilt at the next frame.
    if (acquired == VK_SUBOPTIMAL_KHR) w->resize_needed = 1;
    // Drawing goes to the window's own target, not to the acquired image, which only receives the
    // finished copy.
    w->current_image = w->frame_target.image;
    w->current_view = w->frame_target.view;
  } else {
    w->current_image = w->offscreen_targets[slot].image;
    w->current_view = w->offscreen_targets[slot].view;
  }
  // Submitted now rather than with the frame, waiting for the acquire: the acquired image made
  // ready for the frame's copy, or the offscreen target cleared while this thread builds the
  // frame. The frame's commands follow in submission order, which their barriers cover. The
  // frame target is cleared or kept once the frame's first draws are known.
  VkCommandBuffer clear_cmd = GPU_VK_CmdBegin(&w->clear_cmds[slot]);
  if (!w->offscreen) {
    // Starting from the undefined layout discards the image's old contents, which is fine because
    // the copy at frame end overwrites all of it.
    GPU_VK_ImageBarrier(clear_cmd, w->images[w->image_index], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                        VK_IMAGE_ASPECT_COLOR_BIT);
    // Tells GPU_VK_WindowPrepareTarget that the frame target still has to be cleared or kept.
    w->target_pending = 1;
  } else {
    GPU_VK_ImageBarrier(clear_cmd, w->current_image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    VkClearColorValue clear = {};
    for (u32 i = 0; i < 4; i += 1) clear.float32[i] = w->clear_color[i];
    VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(clear_cmd, w->current_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1, &range);
    GPU_VK_ImageBarrier(clear_cmd, w->current_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                        VK_IMAGE_ASPECT_COLOR_BIT);
  }
  GPU_VK_CHECK(vkEndCommandBuffer(clear_cmd));
  // The acquire semaphore is used up by this submission, so the frame's own submission at the end
  // waits on none. Offscreen windows acquire nothing and pass a null one.
  w->clear_cmds[slot].last_value = GPU_VK_QueueSubmit(clear_cmd, w->offscreen ? VK_NULL_HANDLE : w->acquire_semaphores[slot], VK_NULL_HANDLE);
  GPU_VK_CmdBegin(&w->frame_cmds[slot]);
  w->pass_3d_counter = 0;
  // Set last, once there is a command buffer to record into.
  w->frame_open = 1;
}

// Copies the frame into the capture slot at the cursor so a crash report can show it.
static void GPU_VK_CaptureFrame(GPU_VK_Window *w, VkCommandBuffer cmd, VkImageLayout final_layout) {
  GPU_VK_CaptureSlot *slot = &w->capture_slots[w->capture_cursor];
  i32 width = w->width, height = w->height;
  // Rows hold 4 bytes a pixel, padded to a multiple of 256. A width of 1000 gives 4000 bytes,
  // padded to 4096, and the copy below states that as a row length of 1024 pixels.
  u64 pitch = AlignPow2((u64)width * 4, 256);
  u64 bytes = pitch * (u64)height;
  // Even when nothing is captured, the image must be moved to final_layout, as the caller copies
  // from it next without a barrier of its own. The size limit is there because the slot stores its
  // byte size in 32 bits.
  if (width < 1 || height < 1 || !w->capture_supported || bytes > U32Max) {
    GPU_VK_ImageBarrier(cmd, w->current_image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, final_layout, VK_IMAGE_ASPECT_COLOR_BIT);
    return;
  }
  // The buffer is kept between captures and remade only when the frame's byte size changes.
  if (slot->readback.buffer && slot->byte_size != bytes) {
    GPU_VK_BufferDestroy(&slot->readback);
    MemoryZeroStruct(slot);
  }
  if (!slot->readback.buffer) {
    AssertText(GPU_VK_ReadbackBufferFromSize(bytes, &slot->readback), "GPU_VK_ReadbackBufferFromSize(bytes, &slot->readback)");
  }
  slot->width = width;
  slot->height = height;
  slot->byte_size = (u32)bytes;
  GPU_VK_ImageBarrier(cmd, w->current_image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  VkBufferImageCopy region = {};
  region.bufferRowLength = (u32)(pitch / 4);
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {(u32)width, (u32)height, 1};
  vkCmdCopyImageToBuffer(cmd, w->current_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, slot->readback.buffer, 1, &region);
  GPU_VK_ImageBarrier(cmd, w->current_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, final_layout, VK_IMAGE_ASPECT_COLOR_BIT);
  GPU_VK_MemoryBarrier(cmd);
}

// Closes the frame: records the copies, submits, presents and moves to the next slot. The
// before_present callback, if given, runs on every path, including a null window or a skipped
// frame, so a window waiting to be shown is not left hidden.
void GPU_VK_WindowEndFrameNative(GPU_Window window, void (*before_present)(void)) {
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(window);
  if (!gpu_vk_state || !w) {
    if (before_present) before_present();
    return;
  }
  GPU_VK_LOCKED;
  GPU_VK_State *s = gpu_vk_state;
  if (w->skip_frame || !w->frame_open) {
    w->skip_frame = 0;
    if (before_present) before_present();
    return;
  }
  u32 slot = w->frame_slot;
  GPU_VK_CmdContext *ctx = &w->frame_cmds[slot];
  // A frame that drew nothing is its clear.
  GPU_VK_WindowPrepareTarget(w, 0, 0);
  // Chosen for the copy into the swap chain image. An offscreen target simply stays in this
  // layout, since the next frame begin starts it from undefined again.
  VkImageLayout final_layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  if (s->capture_enabled) {
    GPU_VK_CaptureFrame(w, ctx->cmd, final_layout);
  } else {
    GPU_VK_ImageBarrier(ctx->cmd, w->current_image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, final_layout, VK_IMAGE_ASPECT_COLOR_BIT);
  }
  if (!w->offscreen) {
    VkImage presented = w->images[w->image_index];
    VkImageCopy copy = {};
    copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.extent = {(u32)w->width, (u32)w->height, 1};
    vkCmdCopyImage(ctx->cmd, w->current_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, presented, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    GPU_VK_ImageBarrier(ctx->cmd, presented, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_ASPECT_COLOR_BIT);
    // Kept for the next frame only when one pass list drew all of it.
    w->target_kept = w->frame_submits == 1 && !w->frame_direct;
  }
  GPU_VK_CHECK(vkEndCommandBuffer(ctx->cmd));
  // The acquire was waited for by the frame's clear, submitted as it began.
  VkSemaphore signal = w->offscreen ? VK_NULL_HANDLE : w->present_semaphores[w->image_index];
  // On a window this signals the acquired image's semaphore, which the present below waits on so
  // that it does not show an unfinished copy.
  u64 value = GPU_VK_QueueSubmit(ctx->cmd, VK_NULL_HANDLE, signal);
  ctx->last_value = value;
  // The next frame to use this slot waits for this value before it reuses anything.
  w->slot_fence_values[slot] = value;
  w->frame_open = 0;

  // The slot can be published only now, as its fence value did not exist before the submission. A
  // reader must wait for that value before the pixels are complete.
  if (s->capture_enabled && w->capture_slots[w->capture_cursor].readback.buffer && w->capture_supported) {
    GPU_VK_CaptureSlot *capture = &w->capture_slots[w->capture_cursor];
    capture->fence_value = value;
    capture->serial = w->capture_serial;
    w->capture_serial += 1;
    s->last_capture_window = w;
    s->last_capture_slot = w->capture_cursor;
    s->last_capture_fence_value = value;
    w->capture_cursor = (w->capture_cursor + 1) % GPU_VK_CAPTURE_SLOTS;
  }

  if (before_present) {
    // The frame is finished before its window is mapped: a present waits for it anyway.
    GPU_VK_WaitForFenceValue(value);
    before_present();
  }
  if (!w->offscreen) {
    VkPresentInfoKHR present = GPU_VK_Struct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &w->present_semaphores[w->image_index];
    present.swapchainCount = 1;
    present.pSwapchains = &w->swapchain;
    present.pImageIndices = &w->image_index;
    // A failure here does not undo the frame: it has been submitted, so the slot still advances
    // and the problem is left to the next frame begin.
    VkResult result = vkQueuePresentKHR(s->queue, &present);
    // Surface changes are recoverable: the swap chain is rebuilt at the next frame begin.
    if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) {
      w->resize_needed = 1;
    } else if (result == VK_ERROR_SURFACE_LOST_KHR) {
      w->surface_lost = 1;
      w->resize_needed = 1;
    } else if (result == VK_ERROR_DEVICE_LOST) {
      // Rebuilding the swap chain cannot bring back a lost device, so this is only logged.
      LogMsgF(LogLevel_UserError, "Vulkan present: device lost (result=%d)", (i32)result);
    } else if (result != VK_SUCCESS) {
      LogMsgF(LogLevel_UserError, "Vulkan present failed: result=%d", (i32)result);
      w->resize_needed = 1;
    }
  }
  // Only a submitted frame moves to the next slot; a skipped one begins again on the same slot.
  w->frame_slot = (slot + 1) % GPU_VK_FRAME_SLOTS;

  // Uniform blocks taken since the last submission ride with this frame's slot.
  GPU_VK_Resource *next = 0;
  for (GPU_VK_Resource *u = s->uniform_in_use; u; u = next) {
    // Read before the link is overwritten, since each block is moved from one list to the other
    // through that same field.
    next = u->link;
    u->link = w->slot_uniforms[slot];
    w->slot_uniforms[slot] = u;
  }
  s->uniform_in_use = 0;
}

////////////////////////////////
// OS windows

GPU_VK_NativeWindow GPU_VK_NativeFromOSWindow(OS_Window *window) {
  // All fields start at zero, and the xcb pair is filled in only when both the window and the
  // connection exist. Without a connection GPU_VK_WindowEquipNative goes offscreen, and a zero
  // xcb_window makes frame begin skip a window that is not offscreen.
  GPU_VK_NativeWindow native = {};
  if (!window) return native;
  Rect2F32 client = OS_WindowClientRect(window);
  native.client_width = (i32)(client.x1 - client.x0);
  native.client_height = (i32)(client.y1 - client.y0);
  native.minimised = window->minimized;
  void *connection = OS_WindowSystemConnection();
  if (window->native_window && connection) {
    native.xcb_connection = connection;
    native.xcb_window = (u32)window->native_window;
  }
  return native;
}

GPU_Window GPU_WindowEquip(OS_Window *window) { return GPU_VK_WindowEquipNative(GPU_VK_NativeFromOSWindow(window)); }

void GPU_WindowBeginFrame(OS_Window *window, GPU_Window gpu_window) {
  GPU_VK_WindowBeginFrameNative(GPU_VK_NativeFromOSWindow(window), gpu_window);
}

// An offscreen target is cleared as its frame begins, so a colour set after that shows from the
// next frame on.
void GPU_WindowSetClearColor(GPU_Window gpu_window, Vec4F32 color) {
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(gpu_window);
  if (!w) return;
  w->clear_color[0] = color.x;
  w->clear_color[1] = color.y;
  w->clear_color[2] = color.z;
  w->clear_color[3] = color.w;
}

void GPU_WindowEndFrame(OS_Window *window, GPU_Window gpu_window) {
  (void)window;
  GPU_VK_WindowEndFrameNative(gpu_window);
}

// Lets a new window appear with its first frame already drawn: the callback runs after the GPU has
// finished the frame and just before it is presented.
void GPU_WindowEndFrameShowing(OS_Window *window, GPU_Window gpu_window, void (*show_window)(void)) {
  (void)window;
  GPU_VK_WindowEndFrameNative(gpu_window, show_window);
}
