// vk_floor: the least a Vulkan image viewer does from exec to its picture on screen, written
// plainly with xcb, libjpeg-turbo and Vulkan (nothing of the viewer's layers), as a contender in
// open_to_image_bench: what the adapter itself costs. Usage: vk_floor <file.jpg>. It decodes the
// picture and maps a 1200 x 800 window (the viewer's first window size) while the instance comes
// up, builds the one pipeline while the swap chain comes up and the picture uploads, draws the
// picture scaled to fit, presents, prints the split of its start on stderr, and presents again
// on every Expose until killed.
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/mman.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <xcb/xcb.h>
#define VK_USE_PLATFORM_XCB_KHR
#include <vulkan/vulkan.h>

// Shows one JPEG in an X11 window through Vulkan and reports how long each stage of the start
// took. main starts the decoder and window threads, creates the instance, then joins the window
// thread because the surface needs its window. Once the device exists, the pipeline thread runs
// while main builds the swap chain, joins the decoder and submits the upload. With the pipeline
// joined, main records one draw per swap chain image, and Present submits the one that fits the
// acquired image. Each thread hands its results over in a struct on main's stack, read after the
// join.
static const uint32_t vertex_spirv[] = {
#include "vk_floor_vert.inc"
};
static const uint32_t fragment_spirv[] = {
#include "vk_floor_frag.inc"
};

#define WINDOW_WIDTH 1200
#define WINDOW_HEIGHT 800
// Room in every per-image array, in Presenter as well as in main; vkGetSwapchainImagesKHR is given
// this as its limit.
#define SWAPCHAIN_IMAGE_CAP 8

// Reads the monotonic clock, so differences are not disturbed when the wall clock is set. For
// example, 2 s and 500000 ns give 2000.5.
static double NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// A create-info record zeroed but for its type.
template <typename T>
static T VkInfo(VkStructureType type) {
  // The zeroing matters: Vulkan follows pNext and reads every field, so callers set just what
  // differs from zero or null.
  T info = {};
  info.sType = type;
  return info;
}

// Ends the process on anything but VK_SUCCESS, from whichever thread calls it, so the code after a
// call can use the new handle without a test. Positive codes such as VK_SUBOPTIMAL_KHR count as
// failures here too, which is why Present sorts that one out before calling.
static void Check(VkResult result, const char *what) {
  if (result != VK_SUCCESS) {
    fprintf(stderr, "vk_floor: %s failed (%d)\n", what, (int)result);
    exit(1);
  }
}

////////////////////////////////
// The picture, decoded on a thread of its own

struct Decode {
  // The input, set by main before the thread starts. The fields below are the output and stay zero
  // when decoding fails.
  const char *path;
  unsigned char *rgba;  // whole pages, so the device can take them as they are
  // The length of the mapping, rounded up to whole pages; the pixels themselves may end earlier.
  size_t rgba_size;
  int width, height;
};

// Reads the whole file into memory, decodes it to RGBA and fills in the output fields only after
// every step has succeeded. A file that cannot be opened, read in full or decoded, or that is over
// 16384 pixels on a side, leaves rgba null, which main tests after the join.
static void *DecodeThread(void *param) {
  Decode *decode = (Decode *)param;
  FILE *file = fopen(decode->path, "rb");
  if (!file) return 0;
  fseek(file, 0, SEEK_END);
  long size = ftell(file);
  fseek(file, 0, SEEK_SET);
  // An empty file gives 0 and a failed ftell gives -1; both leave bytes null, so read is false and
  // the header is never parsed.
  unsigned char *bytes = size > 0 ? (unsigned char *)malloc((size_t)size) : 0;
  bool read = bytes && fread(bytes, 1, (size_t)size, file) == (size_t)size;
  fclose(file);
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // read is tested first, so the decoder sees complete data only. The limit on both sides caps the
  // pixels at 16384 x 16384 x 4 bytes, which is 1 GiB.
  if (read && tjDecompressHeader3(decoder, bytes, (unsigned long)size, &width, &height, &subsampling, &colorspace) == 0 && width > 0 &&
      height > 0 && width <= 16384 && height <= 16384) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    // Rounds up to a multiple of the page size: with 4096-byte pages, 100 x 100 pixels need 40000
    // bytes, which become 10 pages or 40960 bytes. The cast comes first so that the product is
    // computed in size_t.
    size_t rgba_size = ((size_t)width * height * 4 + page - 1) / page * page;
    // mmap returns memory that starts on a page boundary, which the host memory import in main
    // relies on; malloc promises no such alignment.
    void *rgba = mmap(0, rgba_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The pitch of 0 asks for rows packed without padding, width * 4 bytes apart. The copy region
    // in main assumes the same packing.
    if (rgba != MAP_FAILED &&
        tjDecompress2(decoder, bytes, (unsigned long)size, (unsigned char *)rgba, width, 0, height, TJPF_RGBA, 0) == 0) {
      decode->rgba = (unsigned char *)rgba;
      decode->rgba_size = rgba_size;
      decode->width = width;
      decode->height = height;
    }
  }
  tjDestroy(decoder);
  free(bytes);
  return 0;
}

////////////////////////////////
// The window, made and mapped on a thread of its own while the instance comes up; its pixels
// come with the first present.

struct Window {
  // Stays null when the display cannot be reached; main takes that as the failure sign.
  xcb_connection_t *connection;
  xcb_window_t window;
  // Taken after the map request was flushed to the server, not when the window became visible.
  double mapped_ms;
};

// Opens its own connection to the default display, creates and maps a centred window, and stores
// the connection and window at the very end. If the connection fails, it returns with the struct
// still zeroed. The connection stays open, since main uses it for the surface and for the event
// loop.
static void *WindowThread(void *param) {
  Window *w = (Window *)param;
  xcb_connection_t *c = xcb_connect(0, 0);
  // xcb_connect returns an object even on failure, so the error has to be asked for; a null test
  // would miss it.
  if (xcb_connection_has_error(c)) return 0;
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  // No background: Vulkan paints every pixel and the server must not clear first.
  uint32_t values[2] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  // Centres the window: a screen 1920 wide gives (1920 - 1200) / 2 = 360, and one 1080 high gives
  // 140 for y. A screen no larger than the window gives 0 instead of a negative position.
  int16_t x = (int16_t)(screen->width_in_pixels > WINDOW_WIDTH ? (screen->width_in_pixels - WINDOW_WIDTH) / 2 : 0);
  int16_t y = (int16_t)(screen->height_in_pixels > WINDOW_HEIGHT ? (screen->height_in_pixels - WINDOW_HEIGHT) / 2 : 0);
  // The server matches values to the mask's bits from the lowest up, so the entries must stay in
  // this order: back pixmap, then event mask.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, x, y, WINDOW_WIDTH, WINDOW_HEIGHT, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
  // The first 8 is the element size in bits, the second the number of characters in the title,
  // without its terminator.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 8, "vk floor");
  // The process id lets the benchmark tell this window from others on the display.
  xcb_intern_atom_reply_t *pid_atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), 0);
  // With no reply the window still goes up, just without the property. The reply belongs to the
  // caller and is freed here.
  if (pid_atom) {
    uint32_t pid = (uint32_t)getpid();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, pid_atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    free(pid_atom);
  }
  xcb_map_window(c, window);
  // xcb buffers requests, so without the flush the map request could sit unsent while main goes on
  // with Vulkan.
  xcb_flush(c);
  w->connection = c;
  w->window = window;
  w->mapped_ms = NowMs();
  return 0;
}

////////////////////////////////
// The pipeline, built on a thread of its own

struct PipelineBuild {
  // device, format and layout are filled in by main before the thread starts; the fields after
  // them are the thread's results.
  VkDevice device;
  VkFormat format;
  VkPipelineLayout layout;
  VkPipeline pipeline;
  // Both are taken inside the thread, so their difference is the build itself without the time the
  // thread took to start.
  double begun_ms, built_ms;
};

// size counts bytes although the code is an array of 32-bit words; the callers pass sizeof of the
// whole array. The caller owns the module and destroys it.
static VkShaderModule ShaderModule(VkDevice device, const uint32_t *words, size_t size) {
  VkShaderModuleCreateInfo info = VkInfo<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  info.codeSize = size;
  info.pCode = words;
  VkShaderModule module;
  Check(vkCreateShaderModule(device, &info, 0, &module), "vkCreateShaderModule");
  return module;
}

// Compiles the two embedded shaders into the one graphics pipeline. It needs just the device, the
// colour format and the layout, so it can run beside the swap chain and the upload without sharing
// anything main changes meanwhile. main must join the thread before using the pipeline; a failure
// exits the process through Check.
static void *PipelineThread(void *param) {
  PipelineBuild *build = (PipelineBuild *)param;
  build->begun_ms = NowMs();
  VkShaderModule vertex = ShaderModule(build->device, vertex_spirv, sizeof(vertex_spirv));
  VkShaderModule fragment = ShaderModule(build->device, fragment_spirv, sizeof(fragment_spirv));
  VkPipelineShaderStageCreateInfo stages[2] = {
      VkInfo<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
      VkInfo<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertex;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fragment;
  stages[1].pName = "main";
  // Left empty: the draw binds no vertex buffer, so the vertex shader receives no attributes.
  VkPipelineVertexInputStateCreateInfo vertex_input =
      VkInfo<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  VkPipelineInputAssemblyStateCreateInfo assembly =
      VkInfo<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  // With a strip, the four vertices of the draw form two triangles that share an edge.
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  VkPipelineViewportStateCreateInfo viewport =
      VkInfo<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  // Only the counts are given here; the rectangles are dynamic state and are set while recording
  // each draw, when the window's extent and the picture's size are known.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster =
      VkInfo<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Nothing is culled, so the winding of the strip's triangles does not matter.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample =
      VkInfo<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState attachment = {};
  // The zeroed record already means no blending, but a zero write mask would let no channel reach
  // the image.
  attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blend =
      VkInfo<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  blend.attachmentCount = 1;
  blend.pAttachments = &attachment;
  VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic = VkInfo<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  // Takes the place of a render pass object, as the draws use dynamic rendering. The format must
  // equal that of the swap chain views, so both are taken from the one format main chose.
  VkPipelineRenderingCreateInfo rendering = VkInfo<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &build->format;
  VkGraphicsPipelineCreateInfo info = VkInfo<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.pNext = &rendering;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = build->layout;
  Check(vkCreateGraphicsPipelines(build->device, VK_NULL_HANDLE, 1, &info, 0, &build->pipeline), "vkCreateGraphicsPipelines");
  // The finished pipeline no longer needs its modules.
  vkDestroyShaderModule(build->device, vertex, 0);
  vkDestroyShaderModule(build->device, fragment, 0);
  build->built_ms = NowMs();
  return 0;
}

////////////////////////////////
// Vulkan's objects

static uint32_t MemoryType(VkPhysicalDevice gpu, uint32_t allowed, VkMemoryPropertyFlags wanted) {
  VkPhysicalDeviceMemoryProperties memory;
  vkGetPhysicalDeviceMemoryProperties(gpu, &memory);
  // Bit i of allowed says whether the resource can live in type i. With allowed = 0b1010, types 0
  // and 2 are passed over, and type 1 is taken if it has all the wanted flags, otherwise type 3 is
  // tried. Extra flags do no harm. When nothing fits, the process ends.
  for (uint32_t i = 0; i < memory.memoryTypeCount; i += 1) {
    if ((allowed & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  }
  fprintf(stderr, "vk_floor: no memory type fits\n");
  exit(1);
}

// Makes one allocation of exactly the size a single resource asks for, so its caller binds at
// offset 0. Nothing is shared between resources.
static VkDeviceMemory Allocate(VkDevice device, VkPhysicalDevice gpu, VkMemoryRequirements needs, VkMemoryPropertyFlags wanted) {
  VkMemoryAllocateInfo info = VkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  info.allocationSize = needs.size;
  info.memoryTypeIndex = MemoryType(gpu, needs.memoryTypeBits, wanted);
  VkDeviceMemory memory;
  Check(vkAllocateMemory(device, &info, 0, &memory), "vkAllocateMemory");
  return memory;
}

// Records a layout change for the single mip level and layer that each image here has. Work in
// src_stage finishes before the change, and dst_stage waits for it. Passing
// VK_IMAGE_LAYOUT_UNDEFINED as the old layout lets the contents be dropped, which suits an image
// about to be filled or cleared whole.
static void ImageBarrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to, VkPipelineStageFlags src_stage,
                         VkAccessFlags src_access, VkPipelineStageFlags dst_stage, VkAccessFlags dst_access) {
  VkImageMemoryBarrier barrier = VkInfo<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  barrier.srcAccessMask = src_access;
  barrier.dstAccessMask = dst_access;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(commands, src_stage, dst_stage, 0, 0, 0, 0, 0, 1, &barrier);
}

// Holds what Present needs to show the picture again at any time. main fills it in once, and the
// draws are then reused as recorded. draws and rendered are indexed by swap chain image, while one
// acquired semaphore and one fence are enough because Present keeps a single submission in flight.
struct Presenter {
  VkDevice device;
  VkQueue queue;
  VkSwapchainKHR swapchain;
  VkCommandBuffer draws[SWAPCHAIN_IMAGE_CAP];  // one recorded draw of the picture into each image
  VkSemaphore acquired;
  // One for each image, because the fence covers the submission but not the present that waits on
  // this semaphore; getting the same image back from an acquire shows that its earlier present is
  // done with it.
  VkSemaphore rendered[SWAPCHAIN_IMAGE_CAP];
  VkFence done;
};

// One frame in flight: the fence says the last submission, and so its wait on `acquired`, is over.
static void Present(Presenter *p) {
  Check(vkWaitForFences(p->device, 1, &p->done, VK_TRUE, UINT64_MAX), "vkWaitForFences");
  uint32_t index;
  VkResult acquired = vkAcquireNextImageKHR(p->device, p->swapchain, UINT64_MAX, p->acquired, VK_NULL_HANDLE, &index);
  // A suboptimal swap chain still hands out a usable image, so the frame goes on; other codes end
  // the process.
  if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) Check(acquired, "vkAcquireNextImageKHR");
  // A submission needs an unsignalled fence. The one below signals it again, which the next call's
  // wait depends on.
  Check(vkResetFences(p->device, 1, &p->done), "vkResetFences");
  // Equals the source stage of the first barrier in each recorded draw, so the layout change too
  // waits until the image has been acquired.
  VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo submit = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &p->acquired;
  submit.pWaitDstStageMask = &wait_stage;
  submit.commandBufferCount = 1;
  // The acquire picks the image, in no promised order, so the draw and the semaphore must both be
  // chosen by index.
  submit.pCommandBuffers = &p->draws[index];
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &p->rendered[index];
  Check(vkQueueSubmit(p->queue, 1, &submit, p->done), "vkQueueSubmit");
  VkPresentInfoKHR present = VkInfo<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
  present.waitSemaphoreCount = 1;
  present.pWaitSemaphores = &p->rendered[index];
  present.swapchainCount = 1;
  present.pSwapchains = &p->swapchain;
  present.pImageIndices = &index;
  VkResult presented = vkQueuePresentKHR(p->queue, &present);
  if (presented != VK_SUCCESS && presented != VK_SUBOPTIMAL_KHR) Check(presented, "vkQueuePresentKHR");
}

int main(int argc, char **argv) {
  // Every reported time counts from here, so loading the program itself is not included.
  double start = NowMs();
  if (argc < 2) {
    fprintf(stderr, "usage: vk_floor <file.jpg>\n");
    return 2;
  }
  // Only lavapipe's driver is loaded, as the viewer does once it remembers which driver gave its
  // adapter; set before any thread starts, since setenv may move the environment.
  setenv("VK_LOADER_DRIVERS_SELECT", "lvp_icd*", 0);

  // Zeroed before the thread starts, so a null rgba after the join reliably means failure.
  Decode decode = {};
  decode.path = argv[1];
  pthread_t decode_thread;
  pthread_create(&decode_thread, 0, DecodeThread, &decode);
  Window window = {};
  pthread_t window_thread;
  pthread_create(&window_thread, 0, WindowThread, &window);

  const char *instance_extensions[2] = {VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_XCB_SURFACE_EXTENSION_NAME};
  VkApplicationInfo app = VkInfo<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "vk_floor";
  // Version 1.3 makes dynamic rendering part of the core API, so it needs no extension, just the
  // feature enabled on the device below.
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo instance_info = VkInfo<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  instance_info.pApplicationInfo = &app;
  instance_info.enabledExtensionCount = 2;
  instance_info.ppEnabledExtensionNames = instance_extensions;
  VkInstance instance;
  Check(vkCreateInstance(&instance_info, 0, &instance), "vkCreateInstance");
  double instance_ms = NowMs();

  // The surface needs the connection and the window, so main cannot go on without them; the
  // decoder keeps running.
  pthread_join(window_thread, 0);
  if (!window.connection) {
    fprintf(stderr, "vk_floor: cannot connect to the display\n");
    return 1;
  }
  double window_ms = NowMs();

  VkXcbSurfaceCreateInfoKHR surface_info = VkInfo<VkXcbSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR);
  surface_info.connection = window.connection;
  surface_info.window = window.window;
  VkSurfaceKHR surface;
  Check(vkCreateXcbSurfaceKHR(instance, &surface_info, 0, &surface), "vkCreateXcbSurfaceKHR");

  // The first adapter with a queue that draws and presents to the window.
  VkPhysicalDevice gpus[8];
  // Goes in as the room in the array and comes back as the number filled in; adapters beyond the
  // eighth are not considered. The family, extension and format queries below use their counts in
  // the same way.
  uint32_t gpu_count = 8;
  vkEnumeratePhysicalDevices(instance, &gpu_count, gpus);
  VkPhysicalDevice gpu = VK_NULL_HANDLE;
  uint32_t family = 0;
  // Both loops also test gpu, so the first match ends the search and later adapters cannot replace
  // it.
  for (uint32_t i = 0; i < gpu_count && !gpu; i += 1) {
    VkQueueFamilyProperties families[16];
    uint32_t family_count = 16;
    vkGetPhysicalDeviceQueueFamilyProperties(gpus[i], &family_count, families);
    for (uint32_t f = 0; f < family_count && !gpu; f += 1) {
      VkBool32 presents = VK_FALSE;
      vkGetPhysicalDeviceSurfaceSupportKHR(gpus[i], f, surface, &presents);
      if ((families[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) && presents) {
        gpu = gpus[i];
        family = f;
      }
    }
  }
  if (!gpu) {
    fprintf(stderr, "vk_floor: no adapter presents to the window\n");
    return 1;
  }
  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info = VkInfo<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue_info.queueFamilyIndex = family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkPhysicalDeviceVulkan13Features features13 =
      VkInfo<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
  // Needed for the pipeline, which is built without a render pass, and for vkCmdBeginRendering.
  features13.dynamicRendering = VK_TRUE;
  // The device reads the decoded pages in place where it can take host memory: a copy into a
  // fresh staging buffer costs a page fault for every 4 KiB, tens of milliseconds for 8 MiB here.
  bool host_import = false;
  VkExtensionProperties available[256];
  uint32_t available_count = 256;
  vkEnumerateDeviceExtensionProperties(gpu, 0, &available_count, available);
  for (uint32_t i = 0; i < available_count; i += 1) {
    if (strcmp(available[i].extensionName, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME) == 0) host_import = true;
  }
  if (host_import) {
    VkPhysicalDeviceExternalMemoryHostPropertiesEXT host_props =
        VkInfo<VkPhysicalDeviceExternalMemoryHostPropertiesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT);
    VkPhysicalDeviceProperties2 props = VkInfo<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    props.pNext = &host_props;
    vkGetPhysicalDeviceProperties2(gpu, &props);
    // An imported pointer and its size must both be multiples of this alignment. The decoder
    // provides whole pages, so with 4096-byte pages an alignment of 4096 passes, while 65536 falls
    // back to the copy.
    host_import = host_props.minImportedHostPointerAlignment <= (VkDeviceSize)sysconf(_SC_PAGESIZE);
  }
  const char *device_extensions[2] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME};
  VkDeviceCreateInfo device_info = VkInfo<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  device_info.pNext = &features13;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  // The swap chain extension stands first in the array, so a count of 1 leaves out just the host
  // memory one.
  device_info.enabledExtensionCount = host_import ? 2 : 1;
  device_info.ppEnabledExtensionNames = device_extensions;
  VkDevice device;
  Check(vkCreateDevice(gpu, &device_info, 0, &device), "vkCreateDevice");
  VkQueue queue;
  vkGetDeviceQueue(device, family, 0, &queue);

  // A UNORM target, so the picture's bytes reach the window unchanged.
  VkSurfaceFormatKHR formats[32];
  uint32_t format_count = 32;
  vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, &format_count, formats);
  // Ends the process with an error code chosen here, since formats[0] would hold nothing to fall
  // back on.
  if (format_count == 0) Check(VK_ERROR_FORMAT_NOT_SUPPORTED, "vkGetPhysicalDeviceSurfaceFormatsKHR");
  // The first listed format is the fallback. If the preferred one is listed with several colour
  // spaces, the last of them wins.
  VkSurfaceFormatKHR format = formats[0];
  for (uint32_t i = 0; i < format_count; i += 1) {
    if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM) format = formats[i];
  }

  // Binding 0 holds the picture and its sampler together for the fragment stage; the descriptor
  // write further down fills this same binding.
  VkDescriptorSetLayoutBinding binding = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, 0};
  VkDescriptorSetLayoutCreateInfo set_layout_info =
      VkInfo<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  set_layout_info.bindingCount = 1;
  set_layout_info.pBindings = &binding;
  VkDescriptorSetLayout set_layout;
  Check(vkCreateDescriptorSetLayout(device, &set_layout_info, 0, &set_layout), "vkCreateDescriptorSetLayout");
  VkPipelineLayoutCreateInfo layout_info = VkInfo<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &set_layout;
  PipelineBuild build = {};
  build.device = device;
  // The format has to be settled before the thread starts, because the pipeline is built for it
  // and the swap chain is then created with the same one.
  build.format = format.format;
  Check(vkCreatePipelineLayout(device, &layout_info, 0, &build.layout), "vkCreatePipelineLayout");
  double device_ms = NowMs();
  pthread_t pipeline_thread;
  pthread_create(&pipeline_thread, 0, PipelineThread, &build);

  VkSurfaceCapabilitiesKHR caps;
  Check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, surface, &caps), "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
  VkExtent2D extent = caps.currentExtent;
  // This special value means that the surface takes its size from the swap chain, so the window's
  // intended size is used. Otherwise the reported extent is kept, which also covers a window
  // manager that gave the window another size.
  if (extent.width == UINT32_MAX) extent = VkExtent2D{WINDOW_WIDTH, WINDOW_HEIGHT};
  VkSwapchainCreateInfoKHR swapchain_info = VkInfo<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
  swapchain_info.surface = surface;
  // One image more than the minimum, within the limit: a minimum of 3 with maximum 0, meaning no
  // limit, gives 4, while a minimum and maximum of 2 give 2.
  swapchain_info.minImageCount = caps.minImageCount + 1;
  if (caps.maxImageCount && swapchain_info.minImageCount > caps.maxImageCount) swapchain_info.minImageCount = caps.maxImageCount;
  swapchain_info.imageFormat = format.format;
  swapchain_info.imageColorSpace = format.colorSpace;
  swapchain_info.imageExtent = extent;
  swapchain_info.imageArrayLayers = 1;
  swapchain_info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  swapchain_info.preTransform = caps.currentTransform;
  swapchain_info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  // The one present mode that Vulkan requires every surface to support, so there is no need to
  // query the modes.
  swapchain_info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  swapchain_info.clipped = VK_TRUE;
  Presenter presenter = {};
  presenter.device = device;
  presenter.queue = queue;
  Check(vkCreateSwapchainKHR(device, &swapchain_info, 0, &presenter.swapchain), "vkCreateSwapchainKHR");
  VkImage swapchain_images[SWAPCHAIN_IMAGE_CAP];
  uint32_t image_count = SWAPCHAIN_IMAGE_CAP;
  // The driver may create more images than the minimum asked for, so the views, draws and
  // semaphores all go by the count returned here.
  vkGetSwapchainImagesKHR(device, presenter.swapchain, &image_count, swapchain_images);
  VkImageView swapchain_views[SWAPCHAIN_IMAGE_CAP];
  for (uint32_t i = 0; i < image_count; i += 1) {
    VkImageViewCreateInfo view_info = VkInfo<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view_info.image = swapchain_images[i];
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = format.format;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    Check(vkCreateImageView(device, &view_info, 0, &swapchain_views[i]), "vkCreateImageView");
  }
  double swapchain_ms = NowMs();

  // From here on main needs the picture's dimensions and pixels. Time spent blocked here is
  // reported as the wait for the decoder.
  pthread_join(decode_thread, 0);
  if (!decode.rgba) {
    fprintf(stderr, "vk_floor: cannot decode %s\n", argv[1]);
    return 1;
  }
  double decoded_ms = NowMs();
  // The pixels alone, without the padding to whole pages in rgba_size. The cast widens the product
  // before it can overflow an int.
  VkDeviceSize picture_size = (VkDeviceSize)decode.width * decode.height * 4;

  // The picture: a staging buffer and its copy into a sampled image.
  VkExternalMemoryBufferCreateInfo external_info =
      VkInfo<VkExternalMemoryBufferCreateInfo>(VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO);
  external_info.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  VkBufferCreateInfo staging_info = VkInfo<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  // A buffer that will be bound to imported memory must name the handle type when it is created,
  // so the choice is made here and not at the allocation.
  if (host_import) staging_info.pNext = &external_info;
  staging_info.size = picture_size;
  staging_info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VkBuffer staging;
  Check(vkCreateBuffer(device, &staging_info, 0, &staging), "vkCreateBuffer");
  VkMemoryRequirements staging_needs;
  vkGetBufferMemoryRequirements(device, staging, &staging_needs);
  VkDeviceMemory staging_memory;
  // Either the decoder's own pages become the buffer's memory, or new memory is allocated and the
  // pixels are copied into it. The upload below is the same for both.
  if (host_import) {
    VkMemoryHostPointerPropertiesEXT pointer_props =
        VkInfo<VkMemoryHostPointerPropertiesEXT>(VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT);
    // An extension function has to be looked up at run time; linking to the Vulkan loader does not
    // provide it.
    auto host_pointer_props = (PFN_vkGetMemoryHostPointerPropertiesEXT)vkGetDeviceProcAddr(device, "vkGetMemoryHostPointerPropertiesEXT");
    Check(host_pointer_props(device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, decode.rgba, &pointer_props),
          "vkGetMemoryHostPointerPropertiesEXT");
    VkImportMemoryHostPointerInfoEXT import_info =
        VkInfo<VkImportMemoryHostPointerInfoEXT>(VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT);
    import_info.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    // The import refers to these pages and does not copy them, so they must stay mapped and
    // unchanged until the device has read them. Nothing in the program unmaps them.
    import_info.pHostPointer = decode.rgba;
    VkMemoryAllocateInfo allocate_info = VkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate_info.pNext = &import_info;
    // The size must be a multiple of the import alignment, hence the rounded rgba_size and not
    // picture_size.
    allocate_info.allocationSize = decode.rgba_size;
    // The type must suit both the buffer and the pointer: masks of 0b0110 and 0b0011 leave 0b0010,
    // so only type 1 remains a candidate.
    allocate_info.memoryTypeIndex =
        MemoryType(gpu, staging_needs.memoryTypeBits & pointer_props.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    Check(vkAllocateMemory(device, &allocate_info, 0, &staging_memory), "vkAllocateMemory");
  } else {
    // Coherent memory makes the memcpy visible to the device without an explicit flush before the
    // unmap.
    staging_memory = Allocate(device, gpu, staging_needs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    void *mapped;
    Check(vkMapMemory(device, staging_memory, 0, picture_size, 0, &mapped), "vkMapMemory");
    memcpy(mapped, decode.rgba, picture_size);
    vkUnmapMemory(device, staging_memory);
  }
  Check(vkBindBufferMemory(device, staging, staging_memory, 0), "vkBindBufferMemory");

  VkImageCreateInfo image_info = VkInfo<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  image_info.imageType = VK_IMAGE_TYPE_2D;
  // Matches the byte order the decoder wrote with TJPF_RGBA. Being UNORM, it applies no sRGB
  // conversion when sampled.
  image_info.format = VK_FORMAT_R8G8B8A8_UNORM;
  image_info.extent = {(uint32_t)decode.width, (uint32_t)decode.height, 1};
  image_info.mipLevels = 1;
  image_info.arrayLayers = 1;
  image_info.samples = VK_SAMPLE_COUNT_1_BIT;
  image_info.tiling = VK_IMAGE_TILING_OPTIMAL;
  image_info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  VkImage picture;
  Check(vkCreateImage(device, &image_info, 0, &picture), "vkCreateImage");
  VkMemoryRequirements picture_needs;
  vkGetImageMemoryRequirements(device, picture, &picture_needs);
  VkDeviceMemory picture_memory = Allocate(device, gpu, picture_needs, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  Check(vkBindImageMemory(device, picture, picture_memory, 0), "vkBindImageMemory");

  VkCommandPoolCreateInfo pool_info = VkInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  pool_info.queueFamilyIndex = family;
  VkCommandPool pool;
  Check(vkCreateCommandPool(device, &pool_info, 0, &pool), "vkCreateCommandPool");
  // Slot 0 is the upload, and slot 1 + i is the draw into swap chain image i.
  VkCommandBuffer commands[1 + SWAPCHAIN_IMAGE_CAP];
  VkCommandBufferAllocateInfo commands_info = VkInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  commands_info.commandPool = pool;
  commands_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  commands_info.commandBufferCount = 1 + image_count;
  Check(vkAllocateCommandBuffers(device, &commands_info, commands), "vkAllocateCommandBuffers");

  // The upload goes to the queue now and runs while the pipeline is still being built; the
  // barrier orders it before the draws submitted later on the same queue.
  VkCommandBuffer upload = commands[0];
  VkCommandBufferBeginInfo begin = VkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  Check(vkBeginCommandBuffer(upload, &begin), "vkBeginCommandBuffer");
  // A new image has no contents to keep and no earlier access to wait for, hence the undefined
  // layout, the top of the pipe and an access mask of 0.
  ImageBarrier(upload, picture, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
               VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
  // The row length and image height stay 0, which tells Vulkan that rows are tightly packed, just
  // as the decoder wrote them.
  VkBufferImageCopy region = {};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = image_info.extent;
  vkCmdCopyBufferToImage(upload, staging, picture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  // Makes the copied pixels visible to the fragment shader and leaves the picture in the layout
  // that the descriptor names below.
  ImageBarrier(upload, picture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
               VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
               VK_ACCESS_SHADER_READ_BIT);
  Check(vkEndCommandBuffer(upload), "vkEndCommandBuffer");
  VkSubmitInfo upload_submit = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  upload_submit.commandBufferCount = 1;
  upload_submit.pCommandBuffers = &upload;
  // No fence is passed, because the CPU never needs to know when the copy ends: the staging buffer
  // and its memory are kept until the process exits.
  Check(vkQueueSubmit(queue, 1, &upload_submit, VK_NULL_HANDLE), "vkQueueSubmit");

  VkImageViewCreateInfo picture_view_info = VkInfo<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  picture_view_info.image = picture;
  picture_view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  picture_view_info.format = VK_FORMAT_R8G8B8A8_UNORM;
  picture_view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView picture_view;
  Check(vkCreateImageView(device, &picture_view_info, 0, &picture_view), "vkCreateImageView");
  VkSamplerCreateInfo sampler_info = VkInfo<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  sampler_info.magFilter = VK_FILTER_LINEAR;
  sampler_info.minFilter = VK_FILTER_LINEAR;
  // Clamping keeps linear filtering at the picture's border from mixing in pixels of the opposite
  // edge.
  sampler_info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler_info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  VkSampler sampler;
  Check(vkCreateSampler(device, &sampler_info, 0, &sampler), "vkCreateSampler");
  VkDescriptorPoolSize pool_size = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
  VkDescriptorPoolCreateInfo descriptor_pool_info = VkInfo<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  // The pool has room for exactly the one set allocated below; every draw shares it.
  descriptor_pool_info.maxSets = 1;
  descriptor_pool_info.poolSizeCount = 1;
  descriptor_pool_info.pPoolSizes = &pool_size;
  VkDescriptorPool descriptor_pool;
  Check(vkCreateDescriptorPool(device, &descriptor_pool_info, 0, &descriptor_pool), "vkCreateDescriptorPool");
  VkDescriptorSetAllocateInfo set_info = VkInfo<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  set_info.descriptorPool = descriptor_pool;
  set_info.descriptorSetCount = 1;
  set_info.pSetLayouts = &set_layout;
  VkDescriptorSet set;
  Check(vkAllocateDescriptorSets(device, &set_info, &set), "vkAllocateDescriptorSets");
  VkDescriptorImageInfo descriptor_image = {sampler, picture_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write = VkInfo<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  write.dstSet = set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &descriptor_image;
  // The set is written before any draw is recorded with it. Changing it afterwards would
  // invalidate the command buffers that bind it.
  vkUpdateDescriptorSets(device, 1, &write, 0, 0);
  // Marks the upload as recorded and submitted; the copy itself may still be running.
  double uploaded_ms = NowMs();

  // The draws bind the finished pipeline, so recording cannot start before this join.
  pthread_join(pipeline_thread, 0);
  double pipeline_ms = NowMs();

  // The picture fits the window whole, centred, its aspect kept.
  float scale = (float)extent.width / decode.width;
  // The smaller of the two ratios makes both sides fit. A 4000 x 3000 picture in 1200 x 800 has
  // ratios 0.3 and 0.267, so it is drawn about 1067 x 800 with x near 67 and y at 0. A 600 x 400
  // picture is enlarged by 2.
  if ((float)extent.height / decode.height < scale) scale = (float)extent.height / decode.height;
  VkViewport fit = {};
  fit.width = decode.width * scale;
  fit.height = decode.height * scale;
  fit.x = (extent.width - fit.width) / 2;
  fit.y = (extent.height - fit.height) / 2;
  fit.maxDepth = 1.0f;
  // The scissor and the render area cover the whole window, not just the picture's rectangle, so
  // the clear also fills the margins.
  VkRect2D whole = {{0, 0}, extent};
  for (uint32_t i = 0; i < image_count; i += 1) {
    VkCommandBuffer draw = commands[1 + i];
    presenter.draws[i] = draw;
    // begin has no one-time flag, so each buffer can be submitted again on every Expose. It has no
    // simultaneous-use flag either, so a buffer must not be resubmitted while pending, which the
    // fence in Present ensures.
    Check(vkBeginCommandBuffer(draw, &begin), "vkBeginCommandBuffer");
    // The old contents may be dropped on every pass because the clear overwrites them. The source
    // stage has to stay equal to wait_stage in Present, which ties this change to the acquire.
    ImageBarrier(draw, swapchain_images[i], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                 VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    VkRenderingAttachmentInfo target = VkInfo<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    target.imageView = swapchain_views[i];
    target.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    target.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    target.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // The dark grey that shows beside or above and below a picture whose aspect differs from the
    // window's.
    target.clearValue.color = {{0.1f, 0.1f, 0.1f, 1.0f}};
    VkRenderingInfo rendering = VkInfo<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    rendering.renderArea = whole;
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &target;
    vkCmdBeginRendering(draw, &rendering);
    vkCmdBindPipeline(draw, VK_PIPELINE_BIND_POINT_GRAPHICS, build.pipeline);
    vkCmdBindDescriptorSets(draw, VK_PIPELINE_BIND_POINT_GRAPHICS, build.layout, 0, 1, &set, 0, 0);
    vkCmdSetViewport(draw, 0, 1, &fit);
    vkCmdSetScissor(draw, 0, 1, &whole);
    // Four vertices, one instance: the strip that the viewport places as the picture's rectangle.
    vkCmdDraw(draw, 4, 1, 0, 0);
    vkCmdEndRendering(draw);
    // An image must be in this layout when it is presented. No destination access is named,
    // because the rendered semaphore orders the present after the draw.
    ImageBarrier(draw, swapchain_images[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                 0);
    Check(vkEndCommandBuffer(draw), "vkEndCommandBuffer");
  }
  VkSemaphoreCreateInfo semaphore_info = VkInfo<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
  Check(vkCreateSemaphore(device, &semaphore_info, 0, &presenter.acquired), "vkCreateSemaphore");
  for (uint32_t i = 0; i < image_count; i += 1) {
    Check(vkCreateSemaphore(device, &semaphore_info, 0, &presenter.rendered[i]), "vkCreateSemaphore");
  }
  VkFenceCreateInfo fence_info = VkInfo<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  // Created signalled because Present begins by waiting on it; otherwise the first call would wait
  // forever, with no submission to signal it.
  fence_info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  Check(vkCreateFence(device, &fence_info, 0, &presenter.done), "vkCreateFence");

  Present(&presenter);
  // On lavapipe the present returns once the image is on the window.
  double presented_ms = NowMs();
  // The times for instance, window wait, device, swap chain, decode wait, upload, pipeline wait
  // and present are gaps between successive marks in main, so they add up to the total. The two
  // marked as beside come from other threads, overlap these and are not part of the sum.
  fprintf(stderr,
          "vk_floor (ms): window mapped at %.1f (beside); instance %.1f, waited for the window %.1f, device %.1f, swap chain %.1f, decode "
          "waited for %.1f, upload "
          "recorded %.1f; pipeline %.1f (beside, done at %.1f); waited for it %.1f, upload and first draw to present %.1f; "
          "total %.1f\n",
          window.mapped_ms - start, instance_ms - start, window_ms - instance_ms, device_ms - window_ms, swapchain_ms - device_ms,
          decoded_ms - swapchain_ms, uploaded_ms - decoded_ms, build.built_ms - build.begun_ms, build.built_ms - start,
          pipeline_ms - uploaded_ms, presented_ms - pipeline_ms, presented_ms - start);

  for (;;) {
    xcb_generic_event_t *event = xcb_wait_for_event(window.connection);
    // A null event means the connection to the server is gone, so the loop ends and the program
    // exits normally.
    if (!event) break;
    // The top bit of the type marks events sent by another client, so it is masked off: 0x8C
    // becomes 0x0C, which is Expose. count tells how many more Expose events follow, so waiting
    // for 0 redraws once for a series of uncovered rectangles.
    if ((event->response_type & 0x7F) == XCB_EXPOSE && ((xcb_expose_event_t *)event)->count == 0) Present(&presenter);
    // xcb allocates each event and leaves it to the caller to free, including the ones ignored
    // here.
    free(event);
  }
  return 0;
}
