// Textures, storage buffers, uniform blocks and vertex or index buffers; the staging queue
// that carries texture pixels to the GPU and the readbacks that carry bytes back.
#include <atomic>

#include "tw_gpu/device/vulkan/gpu_vk.h"
#include "tw_os/os_memory.h"

////////////////////////////////
// Buffers and images

// A software adapter's device memory is host memory that the driver takes from the C heap in
// small pages, each faulted in by whoever writes it first: inside a frame, the queue's thread
// copying an upload into an image or a frame into its capture. On a virtual machine each fault
// costs microseconds, so the first frame's few MiB of them cost milliseconds on its path. Large
// copy buffers and images there are made over host memory of our own, advised for 2 MiB pages,
// and imported; the driver's allocation stays the fallback. A block is a whole number of huge
// pages, so only sizes it rounds up by at most a quarter take one.
#define GPU_VK_HOST_BLOCK_MIN MB(1)
#define GPU_VK_HOST_BLOCK_STEP MB(2)

// The minimum size is not enough by itself; the waste from rounding decides. 5 MiB rounds to 6
// MiB, wasting 1 MiB against an allowance of 1.25 MiB, and takes a block. 3 MiB rounds to 4 MiB,
// wasting 1 MiB against 0.75 MiB, and is refused.
static b32 GPU_VK_HostBlockFits(u64 size) {
  GPU_VK_State *s = gpu_vk_state;
  // textures_over_pixels is tested before the modulo, so the import alignment serves as a divisor
  // only on a device where host import was enabled.
  return gpu_adapter_is_software && s->textures_over_pixels && GPU_VK_HOST_BLOCK_STEP % s->host_pointer_alignment == 0 &&
         size >= GPU_VK_HOST_BLOCK_MIN && AlignPow2(size, GPU_VK_HOST_BLOCK_STEP) - size <= size / 4;
}

// Device memory over a fresh host block; 0 (nothing kept) when the block or the import is
// refused.
static VkDeviceMemory GPU_VK_ImportHostBlock(GPU_VK_HostBlock *out, const VkMemoryRequirements *req, VkMemoryPropertyFlags required,
                                             VkMemoryPropertyFlags preferred, u32 *type_out) {
  // The import does not hand the pages over to the driver: they stay ours and must outlive the
  // returned memory. That is why the block is reported through out and later freed together with
  // the memory by GPU_VK_FreeMemory.
  GPU_VK_State *s = gpu_vk_state;
  u64 block_size = AlignPow2(req->size, GPU_VK_HOST_BLOCK_STEP);
  u8 *block = (u8 *)OS_ReserveLargeMemory(block_size);
  if (!block) return 0;
  VkMemoryHostPointerPropertiesEXT host = GPU_VK_Struct<VkMemoryHostPointerPropertiesEXT>(VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT);
  // U32Max means that no memory type was found. It also covers a misaligned block or a refused
  // pointer query, so those cases skip the allocation and end in the shared cleanup below.
  u32 type = U32Max;
  if ((u64)(uintptr_t)block % Max(req->alignment, s->host_pointer_alignment) == 0 &&
      s->get_host_pointer_properties(s->device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, block, &host) == VK_SUCCESS) {
    // The type must suit both sides: the resource's own mask and the mask the driver reports for
    // this pointer. A type from just one of them would make the import or the later bind invalid.
    type = GPU_VK_MemoryTypeIndex(req->memoryTypeBits & host.memoryTypeBits, required, preferred);
  }
  VkDeviceMemory memory = 0;
  if (type != U32Max) {
    VkImportMemoryHostPointerInfoEXT import = GPU_VK_Struct<VkImportMemoryHostPointerInfoEXT>(VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT);
    import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    import.pHostPointer = block;
    VkMemoryAllocateInfo alloc = GPU_VK_Struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.pNext = &import;
    // The whole rounded block is imported, not req->size, because an imported size has to be a
    // multiple of the host pointer alignment. GPU_VK_HostBlockFits has checked that this alignment
    // divides the block step.
    alloc.allocationSize = block_size;
    alloc.memoryTypeIndex = type;
    if (vkAllocateMemory(s->device, &alloc, 0, &memory) != VK_SUCCESS) memory = 0;
  }
  if (!memory) {
    OS_ReleaseMemory(block, block_size);
    return 0;
  }
  // out and type_out are written on success alone. A caller that gets 0 therefore still holds the
  // memory type it chose before and can go on with an ordinary allocation.
  out->base = block;
  out->size = block_size;
  *type_out = type;
  return memory;
}

// The device memory goes first because an import still refers to the pages until it is freed. A
// block with base 0 marks ordinary driver memory, or an import over a caller's pixels, and then no
// host pages are released here.
static void GPU_VK_FreeMemory(VkDeviceMemory memory, GPU_VK_HostBlock *block) {
  if (memory) vkFreeMemory(gpu_vk_state->device, memory, 0);
  if (block->base) OS_ReleaseMemory(block->base, block->size);
  *block = GPU_VK_HostBlock{};
}

// Makes a buffer with its own memory bound at offset 0. Upload and readback kinds are mapped here
// and stay mapped until the buffer is destroyed; device buffers keep mapped at 0. Whenever 0 is
// returned, out is left zeroed, so passing it to GPU_VK_BufferDestroy is harmless.
b32 GPU_VK_BufferCreate(GPU_VK_Buffer *out, u64 size, VkBufferUsageFlags usage, GPU_VK_MemKind kind) {
  GPU_VK_State *s = gpu_vk_state;
  MemoryZeroStruct(out);
  // Only copy buffers: staging and readbacks are written whole by one copy, while the frame
  // ring and the uniform pool touch a little of each slot, and huge pages would make all of
  // every slot they touch resident.
  VkBufferUsageFlags copy_only = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  b32 host_block = kind != GPU_VK_MemKind_Device && (usage & ~copy_only) == 0 && GPU_VK_HostBlockFits(size);
  VkExternalMemoryBufferCreateInfo external = GPU_VK_Struct<VkExternalMemoryBufferCreateInfo>(VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO);
  external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  VkBufferCreateInfo info = GPU_VK_Struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  // Vulkan wants the external handle type declared when the buffer is created; imported memory may
  // not be bound to a buffer made without it.
  if (host_block) info.pNext = &external;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(s->device, &info, 0, &out->buffer) != VK_SUCCESS) {
    out->buffer = 0;
    return 0;
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(s->device, out->buffer, &req);
  VkMemoryPropertyFlags required = 0, preferred = 0;
  switch (kind) {
    // Device-local memory is a preference and not a demand, so an adapter without a matching type
    // still gets a buffer from another one.
    case GPU_VK_MemKind_Device: preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
    // Coherence is required here, which is why code that fills upload memory can submit without a
    // flush.
    case GPU_VK_MemKind_Upload: required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT; break;
    case GPU_VK_MemKind_Readback:
      required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
      // Cached memory makes reading by the processor fast but may not be coherent. Readers must
      // call GPU_VK_BufferInvalidate between the end of the copy and their first read.
      preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
      break;
  }
  u32 type = GPU_VK_MemoryTypeIndex(req.memoryTypeBits, required, preferred);
  // A refused import leaves type as it was for the allocation below. A successful one replaces it,
  // so that the coherent flag further down describes the memory really in use.
  if (host_block && type != U32Max) out->memory = GPU_VK_ImportHostBlock(&out->host_block, &req, required, preferred, &type);
  VkMemoryAllocateInfo alloc = GPU_VK_Struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = type;
  // Skipped when the import has already supplied the memory. A missing type is tested first, so
  // U32Max does not reach vkAllocateMemory as a type index.
  if (!out->memory && (type == U32Max || vkAllocateMemory(s->device, &alloc, 0, &out->memory) != VK_SUCCESS)) {
    vkDestroyBuffer(s->device, out->buffer, 0);
    MemoryZeroStruct(out);
    return 0;
  }
  GPU_VK_CHECK(vkBindBufferMemory(s->device, out->buffer, out->memory, 0));
  out->size = size;
  out->coherent = (s->memory_properties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  if (kind != GPU_VK_MemKind_Device) {
    void *mapped = 0;
    if (vkMapMemory(s->device, out->memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
      // Buffer and memory both exist by now, and possibly a host block too; the common destroy
      // path releases all of them and zeroes out.
      GPU_VK_BufferDestroy(out);
      return 0;
    }
    out->mapped = (u8 *)mapped;
  }
  return 1;
}

// Each part is tested, so a zeroed or already destroyed buffer passes through without effect. The
// device must have finished with the buffer. Freeing the memory also ends its mapping, so there is
// no separate unmap.
void GPU_VK_BufferDestroy(GPU_VK_Buffer *buffer) {
  GPU_VK_State *s = gpu_vk_state;
  if (buffer->buffer) vkDestroyBuffer(s->device, buffer->buffer, 0);
  GPU_VK_FreeMemory(buffer->memory, &buffer->host_block);
  MemoryZeroStruct(buffer);
}

// Needed after writing through mapped and before submitting work that reads it, when the memory is
// not coherent. The whole size is flushed because a partial range would have to be rounded to the
// device's non-coherent atom size.
void GPU_VK_BufferFlush(GPU_VK_Buffer *buffer) {
  if (!buffer->mapped || buffer->coherent) return;
  VkMappedMemoryRange range = GPU_VK_Struct<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
  range.memory = buffer->memory;
  range.size = VK_WHOLE_SIZE;
  GPU_VK_CHECK(vkFlushMappedMemoryRanges(gpu_vk_state->device, 1, &range));
}

// The counterpart for reading: called after the fence wait of the copy and before mapped is read,
// since the processor cache may otherwise still hold older bytes.
void GPU_VK_BufferInvalidate(GPU_VK_Buffer *buffer) {
  if (!buffer->mapped || buffer->coherent) return;
  VkMappedMemoryRange range = GPU_VK_Struct<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
  range.memory = buffer->memory;
  range.size = VK_WHOLE_SIZE;
  GPU_VK_CHECK(vkInvalidateMappedMemoryRanges(gpu_vk_state->device, 1, &range));
}

// Covers the single mip level and single layer that the images here are made with. The aspect must
// match the format: depth for D32 images, color for the others.
static VkImageView GPU_VK_CreateView(VkImage image, VkFormat format, VkImageAspectFlags aspect) {
  VkImageViewCreateInfo info = GPU_VK_Struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  info.image = image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = format;
  info.subresourceRange.aspectMask = aspect;
  info.subresourceRange.levelCount = 1;
  info.subresourceRange.layerCount = 1;
  VkImageView view = 0;
  GPU_VK_CHECK(vkCreateImageView(gpu_vk_state->device, &info, 0, &view));
  return view;
}

// Support for importing depends on the exact combination of format, tiling, usage and flags, so
// the values must be the same ones the image is then created with. A combination the device does
// not support at all also counts as not importable.
b32 GPU_VK_ImageImportable(VkPhysicalDevice physical_device, VkFormat format, VkImageTiling tiling, VkImageUsageFlags usage,
                           VkImageCreateFlags flags) {
  VkPhysicalDeviceExternalImageFormatInfo external_info =
      GPU_VK_Struct<VkPhysicalDeviceExternalImageFormatInfo>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO);
  external_info.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  VkPhysicalDeviceImageFormatInfo2 info = GPU_VK_Struct<VkPhysicalDeviceImageFormatInfo2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2);
  info.pNext = &external_info;
  info.format = format;
  info.type = VK_IMAGE_TYPE_2D;
  info.tiling = tiling;
  info.usage = usage;
  info.flags = flags;
  VkExternalImageFormatProperties external_props = GPU_VK_Struct<VkExternalImageFormatProperties>(VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES);
  VkImageFormatProperties2 props = GPU_VK_Struct<VkImageFormatProperties2>(VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2);
  props.pNext = &external_props;
  return vkGetPhysicalDeviceImageFormatProperties2(physical_device, &info, &props) == VK_SUCCESS &&
         (external_props.externalMemoryProperties.externalMemoryFeatures & VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT);
}

// Creates the image and binds device memory; 0 (nothing left behind) when either fails.
static b32 GPU_VK_CreateImageWithMemory(u32 width, u32 height, VkFormat format, VkImageUsageFlags usage, VkImageCreateFlags flags, VkImage *image_out,
                                        VkDeviceMemory *memory_out, GPU_VK_HostBlock *block_out) {
  // An ordinary image is made first to learn its memory size. If that size suits a host block, a
  // second image declared for external memory is tried, and the ordinary one is kept until the
  // import has succeeded, so a refusal at any step falls back without remaking anything.
  GPU_VK_State *s = gpu_vk_state;
  VkImageFormatProperties format_props;
  // The limits depend on usage and flags as well as format, so a size that suits a sampled texture
  // may be too large for a storage one. Asking first avoids an invalid vkCreateImage call.
  if (vkGetPhysicalDeviceImageFormatProperties(s->physical_device, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, flags, &format_props) !=
          VK_SUCCESS ||
      width > format_props.maxExtent.width || height > format_props.maxExtent.height) {
    return 0;
  }
  VkImageCreateInfo info = GPU_VK_Struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.flags = flags;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImage image = 0;
  if (vkCreateImage(s->device, &info, 0, &image) != VK_SUCCESS) return 0;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(s->device, image, &req);
  VkDeviceMemory memory = 0;
  // Nothing is required of the type, and device-local is preferred. U32Max can come back here; it
  // rules out the host block as well and leads to the failure exit below.
  u32 type = GPU_VK_MemoryTypeIndex(req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  *block_out = GPU_VK_HostBlock{};
  if (type != U32Max && GPU_VK_HostBlockFits(req.size) && GPU_VK_ImageImportable(s->physical_device, format, VK_IMAGE_TILING_OPTIMAL, usage, flags)) {
    // Only an image made for external memory may be bound to it: made again, so.
    VkExternalMemoryImageCreateInfo external = GPU_VK_Struct<VkExternalMemoryImageCreateInfo>(VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO);
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    info.pNext = &external;
    VkImage external_image = 0;
    if (vkCreateImage(s->device, &info, 0, &external_image) == VK_SUCCESS) {
      VkMemoryRequirements external_req;
      // Asked again because an image declared for external memory may need another size, alignment
      // or set of types than the ordinary one.
      vkGetImageMemoryRequirements(s->device, external_image, &external_req);
      u32 external_type = U32Max;
      // The chosen type is dropped afterwards: images are not mapped here, so there is no
      // coherence to look up.
      memory = GPU_VK_ImportHostBlock(block_out, &external_req, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &external_type);
      if (memory) {
        // From here on a single image is left, whichever way the import went. The code below binds
        // whatever image and memory hold without knowing where the memory came from.
        vkDestroyImage(s->device, image, 0);
        image = external_image;
      } else {
        vkDestroyImage(s->device, external_image, 0);
      }
    }
  }
  VkMemoryAllocateInfo alloc = GPU_VK_Struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = type;
  if (!memory && (type == U32Max || vkAllocateMemory(s->device, &alloc, 0, &memory) != VK_SUCCESS)) {
    vkDestroyImage(s->device, image, 0);
    return 0;
  }
  GPU_VK_CHECK(vkBindImageMemory(s->device, image, memory, 0));
  *image_out = image;
  *memory_out = memory;
  return 1;
}

// Image, memory and one view together. On failure the helper has written none of its handles, so
// out stays zeroed. The view is made last because an image needs its memory bound before it can be
// viewed.
b32 GPU_VK_ImageCreate(GPU_VK_Image *out, u32 width, u32 height, VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect) {
  MemoryZeroStruct(out);
  if (!GPU_VK_CreateImageWithMemory(width, height, format, usage, 0, &out->image, &out->memory, &out->host_block)) return 0;
  out->view = GPU_VK_CreateView(out->image, format, aspect);
  return 1;
}

// The view goes before its image, and the image before the memory it is bound to. Zeroing the
// struct at the end makes a second call harmless.
void GPU_VK_ImageDestroy(GPU_VK_Image *image) {
  GPU_VK_State *s = gpu_vk_state;
  if (image->view) vkDestroyImageView(s->device, image->view, 0);
  if (image->image) vkDestroyImage(s->device, image->image, 0);
  GPU_VK_FreeMemory(image->memory, &image->host_block);
  MemoryZeroStruct(image);
}

////////////////////////////////
// Textures

static VkFormat GPU_VK_SrgbFormat(VkFormat format) {
  // A format other than BGRA8 gets the RGBA8 counterpart. A view must be compatible with its
  // image's format, so an sRGB view makes sense for four-channel, 8-bit images alone.
  if (format == VK_FORMAT_B8G8R8A8_UNORM) return VK_FORMAT_B8G8R8A8_SRGB;
  return VK_FORMAT_R8G8B8A8_SRGB;
}

// The low half holds index + 1, so that 0 can stand for no texture; the high half holds the
// generation. Index 4 in generation 2 gives 0x0000000200000005.
GPU_Texture GPU_VK_HandleFromTexture(GPU_VK_Resource *texture) {
  if (!texture) return 0;
  return (u64)(texture->index + 1) | ((u64)texture->generation << 32);
}

// Undoes GPU_VK_HandleFromTexture and rejects stale handles in two ways: a freed record has no
// image, and a reused one has a higher generation. A low half of 0 wraps to U32Max and fails the
// index test.
GPU_VK_Resource *GPU_VK_TextureFromHandle(GPU_Texture texture) {
  GPU_VK_State *s = gpu_vk_state;
  if (!s || texture == 0) return 0;
  u32 index = (u32)texture - 1;
  if (index >= s->texture_count) return 0;
  GPU_VK_Resource *record = s->textures[index];
  if (record->generation != (u32)(texture >> 32) || !record->image) return 0;
  return record;
}

// An unknown or stale handle draws with the default texture instead of failing. When srgb is asked
// of a texture without such a view, the plain view is used. The result is 0 only if the default
// texture is missing too.
VkImageView GPU_VK_TextureViewOrDefault(GPU_Texture texture, b32 srgb) {
  GPU_VK_Resource *record = GPU_VK_TextureFromHandle(texture);
  if (!record) record = gpu_vk_state->default_texture;
  if (!record) return 0;
  return srgb && record->view_srgb ? record->view_srgb : record->view;
}

// Width sits in the low 32 bits and height in the high 32 bits, the packing that the allocation
// calls take as their size. 640 by 480 comes back as 640 | (480 << 32).
u64 GPU_TextureSize(GPU_Texture texture) {
  if (!gpu_vk_state) return 0;
  GPU_VK_LOCKED;
  GPU_VK_Resource *record = GPU_VK_TextureFromHandle(texture);
  return record ? ((u64)record->width | ((u64)record->height << 32)) : 0;
}

static void GPU_VK_QueueUpload(GPU_VK_Resource *texture, GPU_Rect rect, const void *pixels);

// A zeroed texture record of the next generation, from the free list or the table; 0 when full.
static GPU_VK_Resource *GPU_VK_TakeTextureRecord(void) {
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Resource *record = s->texture_free;
  if (record) {
    s->texture_free = record->link;
    // The zeroing would wipe both values. The index ties the record to its slot in the table, and
    // losing the generation would let handles to the former texture match again.
    u32 generation = record->generation, index = record->index;
    MemoryZeroStruct(record);
    record->generation = generation;
    record->index = index;
  } else if (s->texture_count < GPU_VK_TEXTURE_CAP) {
    // Records come from the state's arena and keep their address and slot. Freed ones return
    // through the free list, so the table grows only while that list is empty.
    record = PushStruct(s->arena, GPU_VK_Resource);
    record->index = s->texture_count;
    s->textures[s->texture_count] = record;
    s->texture_count += 1;
  } else {
    return 0;
  }
  // Raised on each take, not on free. Between the two, the missing image is what makes old handles
  // fail.
  record->generation += 1;
  GPU_VK_NoteForeignChange();
  return record;
}

// Makes a D32 target, optionally readable by shaders, and waits for its first layout change, so
// the handle comes back ready for use. Returns 0 for a bad size, a full table or a failed image.
GPU_Texture GPU_VK_DepthTextureAlloc(u32 width, u32 height, b32 sampled) {
  if (!gpu_vk_state || width < 1 || height < 1 || width > GPU_VK_MAX_TEXTURE_DIM || height > GPU_VK_MAX_TEXTURE_DIM) return 0;
  GPU_VK_LOCKED;
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Resource *record = GPU_VK_TakeTextureRecord();
  if (!record) return 0;
  record->kind = GPU_VK_ResourceKind_Texture;
  record->width = width;
  record->height = height;
  record->depth_capable = 1;
  record->depth_sampled = sampled;
  VkImageUsageFlags usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | (sampled ? VK_IMAGE_USAGE_SAMPLED_BIT : 0);
  if (!GPU_VK_CreateImageWithMemory(width, height, VK_FORMAT_D32_SFLOAT, usage, 0, &record->image, &record->memory, &record->host_block)) {
    // With image at 0 a lookup rejects the record, and the record goes back on the free list for
    // the next allocation.
    record->image = 0;
    record->link = s->texture_free;
    s->texture_free = record;
    return 0;
  }
  record->view = GPU_VK_CreateView(record->image, VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT);
  // Resting state: sampled depth textures are shader-readable between uses, others depth targets.
  VkCommandBuffer cmd = GPU_VK_CmdBegin(&s->upload_cmds);
  GPU_VK_ImageBarrier(cmd, record->image, VK_IMAGE_LAYOUT_UNDEFINED,
                      sampled ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                      VK_IMAGE_ASPECT_DEPTH_BIT);
  GPU_VK_CmdSubmit(&s->upload_cmds, 1);
  // Mirrors the layout just chosen in the barrier; the two must agree, or a later transition would
  // name the wrong old layout.
  record->depth_in_shader_state = sampled;
  return GPU_VK_HandleFromTexture(record);
}

// Creates a color texture that is either filled from pixels or cleared. The size is not checked
// against the dimension cap here, which GPU_VK_TextureAllocExFormat does before calling. pixels
// must hold tightly packed rows for the full width and height.
GPU_Texture GPU_VK_TextureAllocInternal(u32 width, u32 height, const void *pixels, u32 allow_uav, b32 allow_render_target, u32 format, b32 srgb_view) {
  GPU_VK_LOCKED;
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Resource *record = GPU_VK_TakeTextureRecord();
  if (!record) return 0;
  record->kind = GPU_VK_ResourceKind_Texture;
  record->format = format;
  record->width = width;
  record->height = height;
  record->allow_uav = allow_uav;
  record->allow_render_target = allow_render_target;
  record->srgb_view = srgb_view;

  VkFormat vk_format = GPU_VK_VkFormat(format);
  // Transfer destination serves the uploads and the clear, transfer source the readback; both are
  // given to all textures made here because any of them may be updated or read back.
  VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (allow_uav) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (allow_render_target) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  VkImageCreateFlags flags = srgb_view ? VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT : 0;
  if (!GPU_VK_CreateImageWithMemory(width, height, vk_format, usage, flags, &record->image, &record->memory, &record->host_block)) {
    LogMsgF(LogLevel_UserError, "GPU_VK_TextureAllocExFormat image creation failed: size=%i,%i allow_uav=%u allow_render_target=%u usage=0x%x",
            (i32)width, (i32)height, allow_uav, (u32)allow_render_target, (u32)usage);
    record->image = 0;
    record->link = s->texture_free;
    s->texture_free = record;
    return 0;
  }
  record->view = GPU_VK_CreateView(record->image, vk_format, VK_IMAGE_ASPECT_COLOR_BIT);
  // The second view reads the same texels through another format, which Vulkan allows only because
  // the image was created with the mutable-format flag above.
  if (srgb_view) record->view_srgb = GPU_VK_CreateView(record->image, GPU_VK_SrgbFormat(vk_format), VK_IMAGE_ASPECT_COLOR_BIT);
  GPU_Texture handle = GPU_VK_HandleFromTexture(record);
  if (pixels) {
    // The first upload covers the whole image, so its earlier contents do not matter. The
    // pixels are in staging once queued; the copy goes with the next submission that could
    // read the texture (a frame, a compute list, a readback, an idle wait all flush the queue
    // first), so a frame making several textures does not wait for the queue after each.
    record->contents_undefined = 1;
    GPU_VK_QueueUpload(record, GPU_Rect{0, 0, (i32)width, (i32)height}, pixels);
  } else {
    // Fresh device memory has no defined contents; the clear gives the texture known texels and
    // moves it to the layout in which shaders read it.
    GPU_VK_ClearTextureToTransparentBlack(record);
  }
  return handle;
}

// A linear image over [pixels, pixels + byte_count), imported at the page boundaries around it.
// Its rows must be the caller's: a pitch of exactly four bytes a texel and no room needed past
// the bytes given.
static b32 GPU_VK_CreateImageOverPixels(u32 width, u32 height, u8 *pixels, u64 byte_count, VkImage *image_out, VkDeviceMemory *memory_out) {
  GPU_VK_State *s = gpu_vk_state;
  VkExternalMemoryImageCreateInfo external = GPU_VK_Struct<VkExternalMemoryImageCreateInfo>(VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO);
  external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  VkImageCreateInfo info = GPU_VK_Struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.pNext = &external;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_LINEAR;
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // Preinitialized: the move to the sampled layout keeps the texels already in memory.
  info.initialLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
  VkImage image = 0;
  if (vkCreateImage(s->device, &info, 0, &image) != VK_SUCCESS) return 0;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(s->device, image, &req);
  VkImageSubresource subresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
  VkSubresourceLayout layout;
  // A linear image's row layout is the driver's choice, so it is asked for and then compared with
  // the caller's rows; it cannot be dictated.
  vkGetImageSubresourceLayout(s->device, image, &subresource, &layout);
  u64 page = s->host_pointer_alignment;
  u64 at = (u64)(uintptr_t)pixels;
  // Imports start on an alignment boundary, so the address is split into base and offset. With an
  // alignment of 4096, pixels at 0x10010 give base 0x10000 and offset 0x10. The mask needs the
  // alignment to be a power of two.
  u64 base = at & ~(page - 1);
  u64 offset = at - base;
  u64 end = 0;
  // The first texel must lie at the bind offset, rows must be packed as the caller's are, and the
  // image must not need more bytes than were given. The offset within the import must also meet
  // the image's alignment, and the end address must not wrap.
  b32 fits = layout.offset == 0 && layout.rowPitch == (u64)width * 4 && req.size <= byte_count && req.alignment &&
             offset % req.alignment == 0 && !AddU64Overflow(at, req.size, &end);
  VkMemoryHostPointerPropertiesEXT host = GPU_VK_Struct<VkMemoryHostPointerPropertiesEXT>(VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT);
  fits = fits && s->get_host_pointer_properties(s->device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, (void *)(uintptr_t)base, &host) ==
                     VK_SUCCESS;
  u32 type = fits ? GPU_VK_MemoryTypeIndex(req.memoryTypeBits & host.memoryTypeBits, 0, 0) : U32Max;
  VkDeviceMemory memory = 0;
  if (type != U32Max) {
    VkImportMemoryHostPointerInfoEXT import = GPU_VK_Struct<VkImportMemoryHostPointerInfoEXT>(VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT);
    import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    import.pHostPointer = (void *)(uintptr_t)base;
    VkMemoryAllocateInfo alloc = GPU_VK_Struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.pNext = &import;
    // The end is rounded up, so the import covers whole alignment units. Continuing the example,
    // an image of 0x4000 bytes ends at 0x14010, which rounds to 0x15000, and 0x5000 bytes are
    // imported from 0x10000.
    alloc.allocationSize = AlignPow2(end, page) - base;
    alloc.memoryTypeIndex = type;
    if (vkAllocateMemory(s->device, &alloc, 0, &memory) != VK_SUCCESS) memory = 0;
  }
  // Binding at offset puts the first texel exactly on pixels. On failure just the driver's objects
  // are destroyed; the memory belongs to the caller and is left alone.
  if (!memory || vkBindImageMemory(s->device, image, memory, offset) != VK_SUCCESS) {
    if (memory) vkFreeMemory(s->device, memory, 0);
    vkDestroyImage(s->device, image, 0);
    return 0;
  }
  *image_out = image;
  *memory_out = memory;
  return 1;
}

// The texture samples the caller's memory in place, so pixels must stay valid until released is
// called with context, which happens when the record is freed. If 0 is returned, the callback is
// not called and the caller keeps the pixels, free to upload them the ordinary way.
GPU_Texture GPU_TextureAllocOverPixels(u64 size, u8 *pixels, u64 byte_count, GPU_PixelsReleasedFn *released, void *context) {
  i32 width = (i32)(u32)size, height = (i32)(u32)(size >> 32);
  if (!gpu_vk_state || !gpu_vk_state->textures_over_pixels || !pixels || width < 1 || height < 1 || width > GPU_VK_MAX_TEXTURE_DIM ||
      height > GPU_VK_MAX_TEXTURE_DIM) {
    return 0;
  }
  GPU_VK_LOCKED;
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Resource *record = GPU_VK_TakeTextureRecord();
  if (!record) return 0;
  record->kind = GPU_VK_ResourceKind_Texture;
  record->format = GPU_Format_R8G8B8A8_UNORM;
  record->width = (u32)width;
  record->height = (u32)height;
  // The callback has not been stored in the record yet, so giving the record back here cannot
  // trigger it.
  if (!GPU_VK_CreateImageOverPixels((u32)width, (u32)height, pixels, byte_count, &record->image, &record->memory)) {
    record->image = 0;
    record->memory = 0;
    record->link = s->texture_free;
    s->texture_free = record;
    return 0;
  }
  record->view = GPU_VK_CreateView(record->image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
  // A set host_pixels switches GPU_VK_QueueUpload to writing rows straight into the caller's
  // memory without staging.
  record->host_pixels = pixels;
  record->host_bytes = (u64)width * (u64)height * 4;
  s->change_epoch += 1;
  record->written_epoch = s->change_epoch;
  record->host_released = released;
  record->host_context = context;
  VkCommandBuffer cmd = GPU_VK_CmdBegin(&s->upload_cmds);
  GPU_VK_ImageBarrier(cmd, record->image, VK_IMAGE_LAYOUT_PREINITIALIZED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  // Waits, so the image has left the preinitialized layout before anyone can use the handle.
  GPU_VK_CmdSubmit(&s->upload_cmds, 1);
  return GPU_VK_HandleFromTexture(record);
}

GPU_Texture GPU_TextureAlloc(u64 size, const void *pixels, u32 allow_uav, i32 allow_render_target, GPU_Format format) {
  return GPU_VK_TextureAllocExFormat(size, pixels, allow_uav, allow_render_target, format);
}

GPU_Texture GPU_VK_TextureAllocExFormat(u64 size, const void *pixels, u32 allow_uav, i32 allow_render_target, GPU_Format format) {
  // Both halves are read as signed numbers, so a dimension of 0x80000000 or more turns negative
  // and is refused by the same test as 0.
  i32 width = (i32)(u32)size, height = (i32)(u32)(size >> 32);
  if (width < 1 || height < 1 || width > GPU_VK_MAX_TEXTURE_DIM || height > GPU_VK_MAX_TEXTURE_DIM) {
    LogMsgF(LogLevel_UserError, "GPU_VK_TextureAllocExFormat rejected size=%i,%i allow_uav=%u allow_render_target=%u", width, height, allow_uav,
            (u32)allow_render_target);
    return 0;
  }
  if (!gpu_vk_state) return 0;
  return GPU_VK_TextureAllocInternal((u32)width, (u32)height, pixels, allow_uav, allow_render_target != 0, format, 0);
}

// For color textures made with transfer destination usage. Starting from the undefined layout
// discards the old texels, which are all overwritten anyway, and the texture ends in the
// shader-read layout that uploads and readbacks expect to find it in.
void GPU_VK_ClearTextureToTransparentBlack(GPU_VK_Resource *texture) {
  if (!texture || !texture->image || !gpu_vk_state) return;
  GPU_VK_State *s = gpu_vk_state;
  VkCommandBuffer cmd = GPU_VK_CmdBegin(&s->upload_cmds);
  GPU_VK_ImageBarrier(cmd, texture->image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  VkClearColorValue zero = {};
  VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(cmd, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
  GPU_VK_ImageBarrier(cmd, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  // Not waited for: whatever uses the texture is submitted after the clear on the one queue, and
  // its release is deferred past the frames submitted meanwhile.
  texture->clear_fence_value = GPU_VK_CmdSubmit(&s->upload_cmds, 0);
  texture->contents_undefined = 0;
}

void GPU_VK_FreeTextureRecord(GPU_VK_Resource *texture) {
  GPU_VK_State *s = gpu_vk_state;
  // Its index now samples the default texture.
  GPU_VK_NoteForeignChange();
  // A flush still copying into the image must finish first; queued copies into it are dropped.
  if (s->uploads_in_flight) GPU_VK_WaitForFenceValue(s->upload_fence_value);
  // So must its clear: frames that never submitted do not prove the queue passed it.
  if (texture->clear_fence_value && GPU_VK_CompletedFenceValue() < texture->clear_fence_value) {
    GPU_VK_WaitForFenceValue(texture->clear_fence_value);
  }
  // Entries are emptied, not unlinked; the flush skips those without a texture. A pointer left in
  // place would send old pixels into whatever texture takes this record next.
  for (GPU_VK_PendingUpload *p = s->pending_first; p; p = p->next) {
    if (p->texture == texture) p->texture = 0;
  }
  if (texture->view) vkDestroyImageView(s->device, texture->view, 0);
  if (texture->view_srgb) vkDestroyImageView(s->device, texture->view_srgb, 0);
  if (texture->image) vkDestroyImage(s->device, texture->image, 0);
  // For a texture over caller pixels this frees the import, and it must come before the callback
  // below, after which the caller may free or reuse that memory.
  GPU_VK_FreeMemory(texture->memory, &texture->host_block);
  texture->view = 0;
  texture->view_srgb = 0;
  texture->image = 0;
  texture->memory = 0;
  // The device no longer reads the caller's pixels.
  GPU_PixelsReleasedFn *released = texture->host_released;
  // The callback and its context are moved to locals and the fields cleared before the call. The
  // record joins the free list after it, so the record is not up for reuse while the callback
  // runs.
  void *context = texture->host_context;
  texture->host_pixels = 0;
  texture->host_released = 0;
  texture->host_context = 0;
  if (released) released(context);
  texture->link = s->texture_free;
  s->texture_free = texture;
}

////////////////////////////////
// Texture uploads

b32 GPU_VK_EnsureTexUploadStagingBuffer(u64 needed) {
  // Capacity doubles from the minimum, so a request of five times the minimum gets eight times.
  // The device must not be reading the old buffer when it is replaced; GPU_VK_QueueUpload waits
  // for the flush in flight before it calls.
  GPU_VK_State *s = gpu_vk_state;
  if (needed == 0) return 0;
  if (s->staging.buffer && s->staging.size >= needed) return 1;
  u64 capacity = GPU_VK_STAGING_MIN;
  while (capacity < needed) capacity *= 2;
  // The new buffer is made before the old one goes, so the bytes queued so far survive a
  // failed growth as well as a successful one.
  GPU_VK_Buffer grown;
  if (!GPU_VK_BufferCreate(&grown, capacity, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, GPU_VK_MemKind_Upload)) {
    LogMsgF(LogLevel_UserError, "GPU_VK_EnsureTexUploadStagingBuffer could not create a staging buffer of size=%llu", (unsigned long long)capacity);
    return 0;
  }
  if (s->staging.buffer) {
    // The queued uploads refer to their bytes by offset from the start of the buffer, so copying
    // the used part to the same place keeps them valid.
    MemoryCopy(grown.mapped, s->staging.mapped, s->staging_used);
    GPU_VK_BufferDestroy(&s->staging);
  }
  s->staging = grown;
  return 1;
}

// Either writes straight into the caller's memory or copies the pixels into staging and appends an
// entry for GPU_VK_FlushPendingTex2DUploads to record later. In both cases pixels may be reused on
// return. Source rows are packed with no gaps, also when rect is narrower than the texture.
static void GPU_VK_QueueUpload(GPU_VK_Resource *texture, GPU_Rect rect, const void *pixels) {
  GPU_VK_State *s = gpu_vk_state;
  if (!texture || !texture->image || !pixels || rect.x1 <= rect.x0 || rect.y1 <= rect.y0) return;
  // A copy outside the image would be invalid device use, not just a wrong picture.
  if (rect.x0 < 0 || rect.y0 < 0 || (u32)rect.x1 > texture->width || (u32)rect.y1 > texture->height) {
    LogMsgF(LogLevel_UserError, "GPU_TextureUpdateRegion rectangle %i,%i,%i,%i outside the %ux%u texture", rect.x0, rect.y0, rect.x1, rect.y1,
            texture->width, texture->height);
    return;
  }
  // The epoch moves on before the two paths split, so updates made in the caller's memory are
  // noticed as well as staged ones.
  s->change_epoch += 1;
  texture->written_epoch = s->change_epoch;
  if (texture->host_pixels) {
    // The texels are the caller's rows: rows given from there are in place already, others are
    // copied in (memmove: the two may overlap).
    u64 pitch = (u64)texture->width * 4, row_bytes = (u64)(rect.x1 - rect.x0) * 4;
    const u8 *src = (const u8 *)pixels;
    u8 *dst = texture->host_pixels + (u64)rect.y0 * pitch + (u64)rect.x0 * 4;
    if (src == dst) return;
    // The source advances by the rectangle's row and the target by the texture's. For a rectangle
    // 10 texels wide in a texture 100 wide that is 40 bytes against 400.
    for (i32 y = rect.y0; y < rect.y1; y += 1) memmove(dst + (u64)(y - rect.y0) * pitch, src + (u64)(y - rect.y0) * row_bytes, row_bytes);
    return;
  }
  // A flush that was not waited for has already reset staging_used to 0 while the device may still
  // be reading those bytes. New pixels would overwrite them, so the copy has to finish first.
  if (s->uploads_in_flight || s->upload_fence_value) {
    GPU_VK_WaitForFenceValue(s->upload_fence_value);
    s->upload_fence_value = 0;
    s->uploads_in_flight = 0;
  }
  if (!s->pending_arena) s->pending_arena = ArenaAllocDefault();
  s->staging_touched = 1;
  u64 texel = GPU_VK_TexelBytes(texture->format);
  u64 row_bytes = (u64)(rect.x1 - rect.x0) * texel;
  // Rows in staging are padded to the pitch step. If that step were 256, a row of 100 four-byte
  // texels would take 400 bytes and be spaced 512 apart.
  u64 pitch = AlignPow2(row_bytes, GPU_VK_STAGING_PITCH);
  u64 rows = (u64)(rect.y1 - rect.y0);
  u64 bytes = pitch * rows;
  u64 offset = AlignPow2(s->staging_used, GPU_VK_STAGING_PLACEMENT);
  if (!GPU_VK_EnsureTexUploadStagingBuffer(offset + bytes)) {
    // No room to grow: run what is queued and try again in the emptied buffer.
    GPU_VK_FlushPendingTex2DUploads(1);
    // The flush waited for the device and reset the queue, so the whole buffer is free again and
    // this upload can start at its front, provided it fits the present size.
    offset = 0;
    if (!s->staging.buffer || bytes > s->staging.size) return;
  }
  u8 *dst = s->staging.mapped + offset;
  const u8 *src = (const u8 *)pixels;
  // Without padding, source and staging have the same layout and one copy does. Otherwise rows go
  // one by one, and the padding between them is left unwritten, as the device copy skips it.
  if (pitch == row_bytes) {
    MemoryCopy(dst, src, bytes);
  } else {
    for (u64 y = 0; y < rows; y += 1) MemoryCopy(dst + y * pitch, src + y * row_bytes, row_bytes);
  }
  s->staging_used = offset + bytes;
  GPU_VK_PendingUpload *upload = PushStruct(s->pending_arena, GPU_VK_PendingUpload);
  upload->texture = texture;
  upload->rect = rect;
  upload->row_pitch = (u32)pitch;
  upload->staging_offset = (u32)offset;
  if (s->pending_last) s->pending_last->next = upload;
  else s->pending_first = upload;
  s->pending_last = upload;
}

// A stale handle becomes a null record here, which GPU_VK_QueueUpload ignores, so updating a freed
// texture does nothing.
void GPU_TextureUpdateRegion(GPU_Texture texture, GPU_Rect rect, const void *pixels) {
  if (!gpu_vk_state) return;
  GPU_VK_LOCKED;
  GPU_VK_QueueUpload(GPU_VK_TextureFromHandle(texture), rect, pixels);
}

// Records all queued copies into one command buffer and empties the queue. With wait, the device
// is done on return. Without it, the fence value is kept, so the next upload, the release of a
// texture or the idle check can tell when the staging bytes are free.
void GPU_VK_FlushPendingTex2DUploads(b32 wait) {
  GPU_VK_State *s = gpu_vk_state;
  if (!s->pending_first) return;
  if (s->staging.buffer && s->staging_used) {
    AssertText(s->staging.buffer != 0 && s->staging.mapped != 0, "staging_buffer != 0 && GPU_VK_STATE->tex_upload_staging_mapped != 0");
    GPU_VK_BufferFlush(&s->staging);
    VkCommandBuffer cmd = GPU_VK_CmdBegin(&s->texture_cmds);
    GPU_VK_Resource *previous = 0;
    for (GPU_VK_PendingUpload *p = s->pending_first; p; p = p->next) {
      GPU_VK_Resource *texture = p->texture;
      if (!texture) continue;
      // Neighboring uploads to one texture share a pair of layout changes. The order A, A, B costs
      // four barriers: A in, A out, B in, B out.
      if (texture != previous) {
        if (previous) {
          GPU_VK_ImageBarrier(cmd, previous->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                              VK_IMAGE_ASPECT_COLOR_BIT);
        }
        // Undefined as the old layout lets the driver discard the texels. That is right for a
        // first upload covering the image, but would lose the rest of the picture on a partial
        // update, so the flag is cleared after one use.
        VkImageLayout from = texture->contents_undefined ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        GPU_VK_ImageBarrier(cmd, texture->image, from, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
        texture->contents_undefined = 0;
        previous = texture;
      }
      VkBufferImageCopy region = {};
      region.bufferOffset = p->staging_offset;
      // Vulkan counts the row length in texels, not bytes: a pitch of 512 with four-byte texels
      // becomes 128.
      region.bufferRowLength = p->row_pitch / GPU_VK_TexelBytes(texture->format);
      region.bufferImageHeight = (u32)(p->rect.y1 - p->rect.y0);
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.imageOffset = {p->rect.x0, p->rect.y0, 0};
      region.imageExtent = {(u32)(p->rect.x1 - p->rect.x0), (u32)(p->rect.y1 - p->rect.y0), 1};
      vkCmdCopyBufferToImage(cmd, s->staging.buffer, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    }
    // The loop closes a texture when it meets the next one, so the last is still in the transfer
    // layout and is returned to the shader-read layout here.
    if (previous) {
      GPU_VK_ImageBarrier(cmd, previous->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                          VK_IMAGE_ASPECT_COLOR_BIT);
    }
    s->upload_fence_value = GPU_VK_CmdSubmit(&s->texture_cmds, wait);
    if (wait) {
      s->upload_fence_value = 0;
      s->uploads_in_flight = 0;
    } else {
      s->uploads_in_flight = 1;
    }
  }
  // The queue is emptied even if the copies are still running; the wait in GPU_VK_QueueUpload is
  // what protects the bytes from being overwritten.
  s->staging_used = 0;
  s->pending_first = 0;
  s->pending_last = 0;
  ArenaPopTo(s->pending_arena, 0);
}

// Called as a window frame begins. The staging buffer keeps the size of the largest batch of
// uploads and, on a software adapter, that much resident host memory, while most frames upload
// nothing: once no upload has come for a few frames and its copies are done, it goes, and the
// next upload makes a new one.
void GPU_VK_ReleaseIdleStaging(void) {
  GPU_VK_State *s = gpu_vk_state;
  // Any sign of use restarts the count. staging_touched also catches an upload that was queued and
  // flushed between two calls, which would leave no trace in the other fields.
  if (!s->staging.buffer || s->staging_touched || s->pending_first || s->staging_used) {
    s->staging_touched = 0;
    s->staging_idle_frames = 0;
    return;
  }
  // The fence is polled, not waited for, so a frame does not stall here. Until the copies are done
  // the frame is not counted either.
  if (s->uploads_in_flight && GPU_VK_CompletedFenceValue() < s->upload_fence_value) return;
  s->staging_idle_frames += 1;
  if (s->staging_idle_frames < GPU_VK_STAGING_IDLE_FRAMES) return;
  s->uploads_in_flight = 0;
  // With the copies finished, the old fence value is dropped, so the next upload does not wait on
  // it.
  s->upload_fence_value = 0;
  s->staging_idle_frames = 0;
  GPU_VK_BufferDestroy(&s->staging);
}

void GPU_FlushTextureUploads(void) {
  if (!gpu_vk_state) return;
  GPU_VK_LOCKED;
  GPU_VK_FlushPendingTex2DUploads(1);
}

// Blocks until the texels are in dst, which receives packed rows whatever the texture's width: a
// 10 by 4 rectangle of four-byte texels needs 160 bytes. Returns 0 without touching dst for a
// stale handle or a rectangle that is empty or leaves the texture.
b32 GPU_VK_TextureReadback(GPU_Texture texture, GPU_Rect rect, void *dst) {
  if (!gpu_vk_state || !dst) return 0;
  GPU_VK_LOCKED;
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Resource *record = GPU_VK_TextureFromHandle(texture);
  if (!record || rect.x1 <= rect.x0 || rect.y1 <= rect.y0 || rect.x0 < 0 || rect.y0 < 0 || (u32)rect.x1 > record->width ||
      (u32)rect.y1 > record->height) {
    return 0;
  }
  // No wait is needed for the uploads: the readback goes to the same queue after them, and its own
  // wait covers both.
  GPU_VK_FlushPendingTex2DUploads(0);
  u64 texel = GPU_VK_TexelBytes(record->format);
  u64 row_bytes = (u64)(rect.x1 - rect.x0) * texel;
  u64 rows = (u64)(rect.y1 - rect.y0);
  GPU_VK_Buffer readback;
  // The buffer is created inside the assertion's argument, so AssertText has to evaluate that
  // argument in every build.
  AssertText(GPU_VK_ReadbackBufferFromSize(row_bytes * rows, &readback), "GPU_VK_ReadbackBufferFromSize(row_bytes * rows, &readback)");
  VkCommandBuffer cmd = GPU_VK_CmdBegin(&s->upload_cmds);
  GPU_VK_ImageBarrier(cmd, record->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  // The row length and image height stay 0, which in Vulkan means tightly packed rows; hence the
  // single copy of row_bytes * rows at the end.
  VkBufferImageCopy region = {};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageOffset = {rect.x0, rect.y0, 0};
  region.imageExtent = {(u32)(rect.x1 - rect.x0), (u32)rows, 1};
  vkCmdCopyImageToBuffer(cmd, record->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
  GPU_VK_ImageBarrier(cmd, record->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  GPU_VK_MemoryBarrier(cmd);
  GPU_VK_CmdSubmit(&s->upload_cmds, 1);
  GPU_VK_BufferInvalidate(&readback);
  MemoryCopy(dst, readback.mapped, row_bytes * rows);
  GPU_VK_BufferDestroy(&readback);
  return 1;
}

////////////////////////////////
// Storage, vertex and index buffers

static GPU_VK_Resource *GPU_VK_PushBufferRecord(void) {
  // The record is linked into the list that GPU_VK_ReleaseAllResources walks and stays there after
  // its buffer is released. The handles are plain pointers to these records, so a record must
  // remain readable for a late handle to be recognized and refused.
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Resource *record = PushStruct(s->arena, GPU_VK_Resource);
  record->kind = GPU_VK_ResourceKind_Buffer;
  record->all_next = s->buffer_first;
  s->buffer_first = record;
  return record;
}

// Copies bytes into a device-local buffer through a temporary upload buffer and waits.
static b32 GPU_VK_FillDeviceBuffer(GPU_VK_Buffer *target, const void *bytes, u64 count, u64 zero_size) {
  // count may be smaller than zero_size, the full size of the target; the remainder is filled with
  // zeros. The target needs transfer destination usage. Waiting for the submission is what allows
  // the temporary buffer to be destroyed right after it.
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Buffer upload;
  if (!GPU_VK_BufferCreate(&upload, zero_size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, GPU_VK_MemKind_Upload)) return 0;
  MemoryZero(upload.mapped, zero_size);
  MemoryCopy(upload.mapped, bytes, count);
  VkCommandBuffer cmd = GPU_VK_CmdBegin(&s->upload_cmds);
  VkBufferCopy region = {0, 0, zero_size};
  vkCmdCopyBuffer(cmd, upload.buffer, target->buffer, 1, &region);
  GPU_VK_MemoryBarrier(cmd);
  GPU_VK_CmdSubmit(&s->upload_cmds, 1);
  GPU_VK_BufferDestroy(&upload);
  return 1;
}

// allow_uav overrides the heap kind: a buffer that shaders write is placed in device memory
// whatever was asked. Given bytes, the contents are copied and the rest zeroed; without bytes the
// buffer is not cleared.
GPU_VK_Resource *GPU_VK_StorageBufferResource(u64 size, u32 heap_kind, b32 allow_uav, const void *bytes, u64 byte_count) {
  // Sizes become multiples of four with a minimum of four: 10 gives 12 and 0 gives 4. The result
  // must fit 32 bits because byte_size is stored as u32.
  u64 rounded = Max(AlignPow2(size, 4), (u64)4);
  if (rounded > U32Max) return 0;
  GPU_VK_MemKind kind = GPU_VK_MemKind_Device;
  if (!allow_uav && heap_kind == GPU_HeapKind_Upload) kind = GPU_VK_MemKind_Upload;
  if (!allow_uav && heap_kind == GPU_HeapKind_Readback) kind = GPU_VK_MemKind_Readback;
  GPU_VK_Resource *record = GPU_VK_PushBufferRecord();
  record->allow_uav = allow_uav;
  record->byte_size = (u32)rounded;
  // Also vertex and index data: a dispatch pass with a graphics pipeline draws from storage buffers.
  VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                             VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (!GPU_VK_BufferCreate(&record->buffer, rounded, usage, kind)) {
    record->byte_size = 0;
    return 0;
  }
  record->valid = 1;
  if (bytes && byte_count) {
    u64 n = Min(rounded, byte_count);
    // Upload and readback kinds can be written directly. Device memory has no mapping and goes
    // through a temporary upload buffer.
    if (record->buffer.mapped) {
      MemoryZero(record->buffer.mapped, rounded);
      MemoryCopy(record->buffer.mapped, bytes, n);
      GPU_VK_BufferFlush(&record->buffer);
    } else if (!GPU_VK_FillDeviceBuffer(&record->buffer, bytes, n, rounded)) {
      GPU_VK_ReleaseBufferResource(record);
      return 0;
    }
  }
  return record;
}

// Destroys the device buffer but keeps the record, marked invalid. Repeating the call is harmless
// because the buffer is zeroed the first time.
void GPU_VK_ReleaseBufferResource(GPU_VK_Resource *buffer) {
  GPU_VK_BufferDestroy(&buffer->buffer);
  buffer->valid = 0;
}

// The handle is the record's address, so it must come from an allocation here; it is read before
// it can be judged. The kind test refuses a uniform block passed by mistake, and valid refuses a
// released buffer.
GPU_VK_Resource *GPU_VK_StorageBufferFromHandle(GPU_StorageBuffer buffer) {
  GPU_VK_Resource *record = (GPU_VK_Resource *)buffer;
  if (!record || record->kind != GPU_VK_ResourceKind_Buffer || !record->valid || !record->buffer.buffer) return 0;
  return record;
}

GPU_StorageBuffer GPU_StorageBufferAlloc(const void *bytes, u64 size, GPU_HeapKind heap_kind, b32 allow_uav) {
  if (size == 0 || !gpu_vk_state) return 0;
  GPU_VK_LOCKED;
  return (GPU_StorageBuffer)GPU_VK_StorageBufferResource(size, heap_kind, allow_uav, bytes, size);
}

// Gives the rounded size, so a buffer requested with 10 bytes reports 12.
u64 GPU_StorageBufferSize(GPU_StorageBuffer buffer) {
  GPU_VK_Resource *record = (GPU_VK_Resource *)buffer;
  return record ? record->byte_size : 0;
}

// Atomic because it is raised before the lock is taken and read without it. Relaxed order is
// enough, as no other data depends on the count.
static std::atomic<u64> gpu_vk_storage_readbacks;

u64 GPU_VK_StorageReadbackCount(void) { return gpu_vk_storage_readbacks.load(std::memory_order_relaxed); }

b32 GPU_StorageBufferReadbackTo(void *dst, GPU_StorageBuffer buffer, u64 offset, u64 count) {
  if (!gpu_vk_state || !dst || count == 0) return 0;
  gpu_vk_storage_readbacks.fetch_add(1, std::memory_order_relaxed);
  GPU_VK_LOCKED;
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Resource *record = GPU_VK_StorageBufferFromHandle(buffer);
  if (!record || offset >= record->byte_size) return 0;
  // The count is cut at the buffer's end and the call still succeeds: with 12 bytes, offset 8 and
  // count 100, 4 bytes are copied. The offset test above keeps the subtraction from wrapping.
  count = Min(count, record->byte_size - offset);
  GPU_VK_WaitForCompute();
  GPU_VK_Buffer readback;
  AssertText(GPU_VK_ReadbackBufferFromSize(Max(AlignPow2(count, 4), (u64)4), &readback), "GPU_VK_ReadbackBufferFromSize(rounded, &readback)");
  VkCommandBuffer cmd = GPU_VK_CmdBegin(&s->compute_cmds);
  GPU_VK_MemoryBarrier(cmd);
  VkBufferCopy region = {offset, 0, count};
  vkCmdCopyBuffer(cmd, record->buffer.buffer, readback.buffer, 1, &region);
  GPU_VK_MemoryBarrier(cmd);
  GPU_VK_CmdSubmit(&s->compute_cmds, 1);
  GPU_VK_BufferInvalidate(&readback);
  MemoryCopy(dst, readback.mapped, count);
  GPU_VK_BufferDestroy(&readback);
  return 1;
}

// A bad handle is refused before the costly idle wait. The lookup is repeated under the lock
// because another thread may have released the buffer during the wait.
void GPU_StorageBufferRelease(GPU_StorageBuffer buffer) {
  if (!gpu_vk_state || !GPU_VK_StorageBufferFromHandle(buffer)) return;
  GPU_WaitIdle();
  GPU_VK_LOCKED;
  GPU_VK_Resource *record = GPU_VK_StorageBufferFromHandle(buffer);
  if (record) GPU_VK_ReleaseBufferResource(record);
}

// Does not wait here; the record is handed to GPU_VK_DeferRelease.
void GPU_StorageBufferReleaseDeferred(GPU_StorageBuffer buffer) {
  if (!gpu_vk_state) return;
  GPU_VK_LOCKED;
  GPU_VK_Resource *record = GPU_VK_StorageBufferFromHandle(buffer);
  if (record) GPU_VK_DeferRelease(record);
}

// Makes a vertex or index buffer in device memory from exactly size bytes, with no rounding.
// Failure is an assertion, not a return value, and valid is set last, once the contents are in
// place.
GPU_VK_Resource *GPU_VK_BufferResourceFromData(const void *bytes, u64 size, b32 index_buffer, u32 stride) {
  GPU_VK_Resource *record = GPU_VK_PushBufferRecord();
  record->byte_size = SafeCastU32(size);
  record->stride = stride;
  record->index_buffer = index_buffer;
  VkBufferUsageFlags usage = (index_buffer ? VK_BUFFER_USAGE_INDEX_BUFFER_BIT : VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  AssertText(GPU_VK_BufferCreate(&record->buffer, size, usage, GPU_VK_MemKind_Device),
             "GPU_VK_BufferCreate(&record->buffer, size, usage, GPU_VK_MemKind_Device)");
  AssertText(GPU_VK_FillDeviceBuffer(&record->buffer, bytes, size, size), "GPU_VK_FillDeviceBuffer(&record->buffer, bytes, size, size)");
  record->valid = 1;
  return record;
}

// Transfer destination is the only usage given, which keeps large readbacks eligible for a host
// block in GPU_VK_BufferCreate.
b32 GPU_VK_ReadbackBufferFromSize(u64 size, GPU_VK_Buffer *out) {
  return GPU_VK_BufferCreate(out, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, GPU_VK_MemKind_Readback);
}

////////////////////////////////
// Uniform blocks

GPU_VK_Resource *GPU_VK_NextUniform(void) {
  // Takes a recycled block if there is one, otherwise the next unused slice of the shared pool,
  // and puts it on the in-use list. The contents are whatever the last user left;
  // GPU_UniformBufferFromData clears them.
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Resource *uniform = s->uniform_free;
  if (uniform) {
    s->uniform_free = uniform->link;
  } else {
    if (s->uniform_count >= GPU_VK_UNIFORM_CAP) {
      LogMsgF(LogLevel_UserError, "GPU uniform buffer pool exhausted: all %u blocks are in use", (u32)GPU_VK_UNIFORM_CAP);
      return 0;
    }
    // The pool is made whole with the first block and does not grow, so its mapped address and the
    // offsets into it stay fixed.
    if (!s->uniform_pool.buffer) {
      AssertText(GPU_VK_BufferCreate(&s->uniform_pool, GPU_VK_UNIFORM_CAP * GPU_VK_UNIFORM_SIZE, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                     GPU_VK_MemKind_Upload),
                 "GPU_VK_BufferCreate(&GPU_VK_STATE->uniform_pool, size, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, GPU_VK_MemKind_Upload)");
    }
    uniform = PushStruct(s->arena, GPU_VK_Resource);
    uniform->kind = GPU_VK_ResourceKind_UniformBuffer;
    uniform->index = s->uniform_count;
    uniform->uniform_offset = (u64)uniform->index * GPU_VK_UNIFORM_SIZE;
    s->uniform_count += 1;
  }
  uniform->generation += 1;
  uniform->width = GPU_VK_UNIFORM_SIZE;
  uniform->height = 1;
  uniform->byte_size = GPU_VK_UNIFORM_SIZE;
  // The same link field serves the free list and the in-use list, so a block can be on just one of
  // them. Its free-list successor was saved above before being overwritten here.
  uniform->link = s->uniform_in_use;
  s->uniform_in_use = uniform;
  return uniform;
}

GPU_UniformBuffer GPU_UniformBufferFromData(const void *bytes, u64 count) {
  if (count == 0 || !gpu_vk_state) return 0;
  GPU_VK_LOCKED;
  GPU_VK_State *s = gpu_vk_state;
  GPU_VK_Resource *uniform = GPU_VK_NextUniform();
  if (!uniform) return 0;
  u8 *block = s->uniform_pool.mapped + uniform->uniform_offset;
  // Blocks are reused, so the whole block is cleared and a shorter upload does not show the former
  // user's bytes. Data beyond the block size is cut off, and null bytes give a block of zeros. No
  // flush follows because upload memory is coherent.
  MemoryZero(block, GPU_VK_UNIFORM_SIZE);
  if (bytes) MemoryCopy(block, bytes, Min(count, (u64)GPU_VK_UNIFORM_SIZE));
  return (GPU_UniformBuffer)uniform;
}

// The kind is the sole test, so a handle to a block that has since been recycled is still
// accepted.
GPU_VK_Resource *GPU_VK_UniformFromHandle(GPU_UniformBuffer buffer) {
  GPU_VK_Resource *record = (GPU_VK_Resource *)buffer;
  if (!record || record->kind != GPU_VK_ResourceKind_UniformBuffer) return 0;
  return record;
}

////////////////////////////////
// Shutdown

void GPU_VK_ReleaseAllResources(void) {
  // Textures go first, because freeing one may wait for copies that still read the staging buffer,
  // which is destroyed last. The device must be done with the buffers by then.
  GPU_VK_State *s = gpu_vk_state;
  for (u32 i = 0; i < s->texture_count; i += 1) {
    GPU_VK_Resource *texture = s->textures[i];
    // Records without an image are on the free list already; freeing them again would link them
    // twice.
    if (texture->image) GPU_VK_FreeTextureRecord(texture);
  }
  s->default_texture = 0;
  for (GPU_VK_Resource *b = s->buffer_first; b; b = b->all_next) GPU_VK_ReleaseBufferResource(b);
  GPU_VK_BufferDestroy(&s->uniform_pool);
  GPU_VK_BufferDestroy(&s->staging);
}

// A snapshot taken under the lock; without a device all values are zero.
GPU_StagingStats GPU_StagingStatsGet(void) {
  if (!gpu_vk_state) return GPU_StagingStats{};
  GPU_VK_LOCKED;
  GPU_VK_State *s = gpu_vk_state;
  return GPU_StagingStats{s->staging.size, s->staging_used, s->uploads_in_flight, s->capture_enabled};
}
