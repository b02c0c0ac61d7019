// GPU presentation on the X display (Xvfb in the test script): the window manager's window and
// a raw xcb window get swap chains, present cleared and drawn frames that a screenshot of the
// window shows, follow resizes and skip frames while minimised or empty or once another program
// destroyed the window; a frame that differs
// from the last only by rewritten textures and moved rectangles redraws only there.
#include <vector>

#include "gpu_test_helpers.h"
#include "tw_wm/wm_display.h"

namespace gpu_present_test {

using gpu_test::DrawFullTriangle;
using gpu_test::GpuTest;
using wm_display::DisplayLock;
using wm_display::DriverConnect;
using wm_display::PumpUntil;
using wm_display::Sync;

// One pixel of the window as 0xRRGGBB (24-bit TrueColor) through GetImage.
static u32 WindowPixel(xcb_connection_t *connection, xcb_window_t window, i16 x, i16 y) {
  xcb_get_image_cookie_t cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, 1, 1, U32Max);
  xcb_get_image_reply_t *reply = xcb_get_image_reply(connection, cookie, 0);
  if (!reply) return U32Max;
  u32 pixel = 0;
  if (xcb_get_image_data_length(reply) >= 4) MemoryCopy(&pixel, xcb_get_image_data(reply), 4);
  free(reply);
  return pixel & 0xFFFFFF;
}

static b32 PixelNear(u32 a, u32 b) {
  for (u32 shift = 0; shift < 24; shift += 8) {
    i32 d = (i32)((a >> shift) & 0xFF) - (i32)((b >> shift) & 0xFF);
    if (d < -1 || d > 1) return 0;
  }
  return 1;
}

// The server may show a presented image a little after the queue finished, later on a loaded
// machine: polls until it shows (the limit only ends a hang). Channels may differ by one (sRGB
// encoders round 187.5 either way).
static b32 WaitForPixel(xcb_connection_t *connection, xcb_window_t window, i16 x, i16 y, u32 expected, u32 *seen) {
  u64 end = OS_NowMicroseconds() + 30000000;
  for (;;) {
    *seen = WindowPixel(connection, window, x, y);
    if (*seen != U32Max && PixelNear(*seen, expected)) return 1;
    if (OS_NowMicroseconds() > end) return 0;
    usleep(10000);
  }
}

TEST_F(GpuTest, RawXcbWindowPresentsResizesAndSkips) {
  xcb_connection_t *connection = DriverConnect();
  if (!connection) GTEST_SKIP() << "no X display: DISPLAY is unset or cannot be reached (scripts/test.sh starts Xvfb)";
  DisplayLock lock;
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_window_t id = xcb_generate_id(connection);
  u32 values[1] = {screen->white_pixel};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 64, 48, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL, values);
  xcb_map_window(connection, id);
  Sync(connection);

  GPU_VK_NativeWindow native = {connection, id, 64, 48, 0};
  GPU_Window window = GPU_VK_WindowEquipNative(native);
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(window);
  ASSERT_FALSE(w->offscreen);
  ASSERT_NE(w->swapchain, (VkSwapchainKHR)0);
  EXPECT_EQ(w->width, 64);
  EXPECT_EQ(w->height, 48);
  EXPECT_GE(w->image_count, 3u);

  // A cleared frame replaces the white window background with black.
  GPU_VK_WindowBeginFrameNative(native, window);
  ASSERT_FALSE(GPU_WindowFrameSkipped(window));
  GPU_VK_WindowEndFrameNative(window);
  GPU_WaitIdle();
  u32 seen = 0;
  EXPECT_TRUE(WaitForPixel(connection, id, 32, 24, 0x000000, &seen)) << std::hex << seen;

  // Linear (0.5, 0, 1) shows as sRGB (188, 0, 255).
  for (int frame = 0; frame < 3; frame += 1) {
    GPU_VK_WindowBeginFrameNative(native, window);
    DrawFullTriangle(w, 0.5f, 0.0f, 1.0f, 1.0f);
    GPU_VK_WindowEndFrameNative(window);
  }
  GPU_WaitIdle();
  EXPECT_TRUE(WaitForPixel(connection, id, 32, 24, 0xBC00FF, &seen)) << std::hex << seen;

  u32 size[2] = {100, 30};
  xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  Sync(connection);
  native.client_width = 100;
  native.client_height = 30;
  for (int frame = 0; frame < 3; frame += 1) {
    GPU_VK_WindowBeginFrameNative(native, window);
    ASSERT_FALSE(GPU_WindowFrameSkipped(window));
    DrawFullTriangle(w, 0.0f, 1.0f, 0.0f, 1.0f);
    GPU_VK_WindowEndFrameNative(window);
  }
  EXPECT_EQ(w->width, 100);
  EXPECT_EQ(w->height, 30);
  GPU_WaitIdle();
  EXPECT_TRUE(WaitForPixel(connection, id, 90, 25, 0x00FF00, &seen)) << std::hex << seen;

  // The captures of swap-chain frames carry the frame size of their time.
  Arena *arena = ArenaAllocDefault();
  Str8List captures = GPU_CrashCaptureAttachments(arena);
  ASSERT_EQ(captures.node_count, 4u);
  u32 header[4];
  MemoryCopy(header, captures.last->string.str + 8, 16);
  EXPECT_EQ(header[0], 100u);
  EXPECT_EQ(header[1], 30u);
  ArenaRelease(arena);

  // Minimised or empty: frames are skipped and nothing is submitted.
  u64 fence_before = gpu_vk_state->fence_value;
  native.minimised = 1;
  GPU_VK_WindowBeginFrameNative(native, window);
  EXPECT_TRUE(GPU_WindowFrameSkipped(window));
  GPU_VK_WindowEndFrameNative(window);
  native.minimised = 0;
  native.client_width = 0;
  GPU_VK_WindowBeginFrameNative(native, window);
  EXPECT_TRUE(GPU_WindowFrameSkipped(window));
  GPU_VK_WindowEndFrameNative(window);
  EXPECT_EQ(gpu_vk_state->fence_value, fence_before);
  native.client_width = 100;

  // Vsync off rebuilds the swap chain with a present mode that does not wait.
  GPU_VsyncDisable();
  GPU_VK_WindowBeginFrameNative(native, window);
  EXPECT_NE(w->present_mode, VK_PRESENT_MODE_FIFO_KHR);
  GPU_VK_WindowEndFrameNative(window);
  GPU_WindowUnequip(0, window);
  xcb_destroy_window(connection, id);
  Sync(connection);
}

// Another program destroys the window under its swap chain: the surface is lost and cannot be
// made again, and every frame after is skipped with no Vulkan call on a null or destroyed surface
// (the loader dereferences what it is given), until the window is released.
TEST_F(GpuTest, AWindowDestroyedUnderItsSwapChainSkipsItsFrames) {
  xcb_connection_t *connection = DriverConnect();
  if (!connection) GTEST_SKIP() << "no X display: DISPLAY is unset or cannot be reached (scripts/test.sh starts Xvfb)";
  DisplayLock lock;
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_window_t id = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 64, 48, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    0, 0);
  xcb_map_window(connection, id);
  Sync(connection);
  GPU_VK_NativeWindow native = {connection, id, 64, 48, 0};
  GPU_Window window = GPU_VK_WindowEquipNative(native);
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(window);
  ASSERT_FALSE(w->offscreen);
  GPU_VK_WindowBeginFrameNative(native, window);
  ASSERT_FALSE(GPU_WindowFrameSkipped(window));
  GPU_VK_WindowEndFrameNative(window);
  GPU_WaitIdle();

  xcb_destroy_window(connection, id);
  Sync(connection);
  // The first frame after finds the surface lost and fails to make it again; the ones after it
  // find none and try again. The bound only ends a test that would otherwise run on.
  u32 frames_without_surface = 0;
  for (u32 frame = 0; frame < 50 && frames_without_surface < 3; frame += 1) {
    GPU_VK_WindowBeginFrameNative(native, window);
    b32 skipped = GPU_WindowFrameSkipped(window);
    GPU_VK_WindowEndFrameNative(window);
    if (w->surface) continue;
    EXPECT_TRUE(skipped);
    EXPECT_EQ(w->swapchain, (VkSwapchainKHR)0);
    frames_without_surface += 1;
  }
  EXPECT_EQ(frames_without_surface, 3u) << "the destroyed window's surface was never given up";
  EXPECT_FALSE(w->offscreen);
  GPU_WindowUnequip(0, window);
}

TEST_F(GpuTest, WindowManagerWindowPresentsAndSkipsWhileMinimised) {
  xcb_connection_t *driver = DriverConnect();
  if (!driver) GTEST_SKIP() << "no X display: DISPLAY is unset or cannot be reached (scripts/test.sh starts Xvfb)";
  DisplayLock lock;
  OS_WM_Init();
  ASSERT_TRUE(OS_WM_Available());
  Arena *arena = ArenaAllocDefault();
  OS_Window *window = OS_WindowOpen(Vec2F32{72, 40}, Vec2F32{10, 10}, 0, Str8C("GPU test"));
  OS_WindowShow(window);
  PumpUntil(arena, [&](const wm_display::Collected &) { return window->native->mapped != 0; }, 30000);
  xcb_window_t id = (xcb_window_t)window->native_window;

  GPU_Window gpu_window = GPU_WindowEquip(window);
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(gpu_window);
  ASSERT_FALSE(w->offscreen);
  EXPECT_EQ(w->width, 72);
  EXPECT_EQ(w->height, 40);
  for (int frame = 0; frame < 2; frame += 1) {
    GPU_WindowBeginFrame(window, gpu_window);
    ASSERT_FALSE(GPU_WindowFrameSkipped(gpu_window));
    DrawFullTriangle(w, 1.0f, 1.0f, 0.0f, 1.0f);
    GPU_WindowEndFrame(window, gpu_window);
  }
  GPU_WaitIdle();
  u32 seen = 0;
  EXPECT_TRUE(WaitForPixel(driver, id, 36, 20, 0xFFFF00, &seen)) << std::hex << seen;

  OS_WindowMinimize(window);
  PumpUntil(arena, [&](const wm_display::Collected &) { return window->minimized != 0; }, 30000);
  ASSERT_TRUE(window->minimized);
  GPU_WindowBeginFrame(window, gpu_window);
  EXPECT_TRUE(GPU_WindowFrameSkipped(gpu_window));
  GPU_WindowEndFrame(window, gpu_window);

  GPU_WindowUnequip(window, gpu_window);
  OS_WindowClose(window);
  OS_WM_Shutdown();
  ArenaRelease(arena);
}

}  // namespace gpu_present_test

// Frame damage on a swap-chain window: a frame whose pass list matches the last one's but for a
// rewritten texture and a few moved rectangles redraws only there, and presents the bytes a full
// redraw gives; any other change draws the frame in full.
namespace gpu_damage_test {

using gpu_test::GpuTest;
using wm_display::DisplayLock;
using wm_display::DriverConnect;
using wm_display::Sync;

static const i32 kWidth = 96, kHeight = 64, kTexture = 16;

struct Scene {
  GPU_Texture image;
  u32 frame;       // picks the texture's content and the marker's place
  f32 marker_x;    // a small rectangle that moves
  f32 clip_x1;     // the batch clip's right edge
  b32 extra_pass;  // one more rectangle pass at the end
  f32 line_x;      // with line_x > 0 an invert pass with a one-pixel cursor line there, which
                   // the draw hook moves to line_at_draw when that is set
};

static f32 line_at_draw;
static DR_InvertRecord *line_record;

static DR_RectInstance *PushRect(Arena *arena, DR_Batch *batch, Rect2F32 dst, Vec4F32 color, f32 softness, f32 radius) {
  DR_RectInstance *r = (DR_RectInstance *)ChunkListPush(arena, &batch->instances, 8);
  r->dst = dst;
  for (u32 c = 0; c < 4; c += 1) r->colors[c] = color;
  for (u32 c = 0; c < 4; c += 1) r->corner_radii[c] = radius;
  r->edge_softness = softness;
  r->color_only = 1;
  r->texture_index = GPU_TextureDescriptorIndex(0);
  r->opacity = 1;
  r->clip = GPU_NoClipRect();
  return r;
}

static GPU_Pass *RectPass(Arena *arena, DR_Batch *batch) {
  GPU_BatchedPassParams *params = PushStruct(arena, GPU_BatchedPassParams);
  params->first_batch = params->last_batch = batch;
  params->batch_count = 1;
  GPU_Pass *pass = PushStruct(arena, GPU_Pass);
  pass->arena = arena;
  pass->kind = GPU_PassKind_Rect;
  pass->payload = params;
  return pass;
}

static DR_Batch *Batch(Arena *arena, f32 clip_x1) {
  DR_Batch *batch = PushStruct(arena, DR_Batch);
  batch->instances.element_size = sizeof(DR_RectInstance);
  batch->transform = Mat3x3F32{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  batch->clip = clip_x1 > 0 ? Rect2F32{0, 0, clip_x1, (f32)kHeight} : GPU_NoClipRect();
  return batch;
}

// A background over part of the window (the clear shows past it, so pixels drawn twice would
// blend twice), the image in a soft frame, a translucent band across the image's edge and a
// marker; with extra_pass a last pass draws one more rectangle.
static GPU_PassList SceneList(Arena *arena, const Scene &scene) {
  DR_Batch *batch = Batch(arena, scene.clip_x1);
  PushRect(arena, batch, Rect2F32{0, 0, 72, (f32)kHeight}, Vec4F32{0.1f, 0.2f, 0.3f, 1}, 0, 0);
  PushRect(arena, batch, Rect2F32{18.5f, 10.25f, 51.5f, 43.75f}, Vec4F32{0.9f, 0.9f, 0.2f, 1}, 2, 4);
  DR_RectInstance *image = PushRect(arena, batch, Rect2F32{20.5f, 12.25f, 49.5f, 41.75f}, Vec4F32{1, 1, 1, 1}, -2, 0);
  image->src = Rect2F32{0, 0, 1, 1};
  image->color_only = 0;
  image->texture_index = GPU_TextureDescriptorIndex(scene.image);
  PushRect(arena, batch, Rect2F32{40, 30, 80, 36}, Vec4F32{0.8f, 0.1f, 0.1f, 0.5f}, 1, 2);
  PushRect(arena, batch, Rect2F32{scene.marker_x, 50, scene.marker_x + 6.5f, 57}, Vec4F32{0.2f, 0.9f, 0.4f, 1}, 1, 1);
  GPU_PassList list = {};
  list.first = list.last = RectPass(arena, batch);
  if (scene.line_x > 0) {
    DR_InvertRecord *line = PushStruct(arena, DR_InvertRecord);
    line->effect = 2;
    line->rect = Rect2F32{scene.line_x, 0, scene.line_x + 1, (f32)kHeight};
    line->clip = GPU_NoClipRect();
    line->edge_softness = 1;
    line->strength = 1;
    line_record = line;
    GPU_Pass *pass = PushStruct(arena, GPU_Pass);
    pass->arena = arena;
    pass->kind = GPU_PassKind_Invert;
    pass->payload = line;
    list.last->next = pass;
    list.last = pass;
  }
  if (scene.extra_pass) {
    DR_Batch *extra = Batch(arena, 0);
    PushRect(arena, extra, Rect2F32{70, 5, 90, 20}, Vec4F32{0.5f, 0.5f, 0.9f, 1}, 1, 3);
    list.last->next = RectPass(arena, extra);
    list.last = list.last->next;
  }
  return list;
}

// Pixels the texture holds at a frame: a pattern that changes with it.
static void WriteImage(GPU_Texture image, u32 frame) {
  u32 pixels[kTexture * kTexture];
  for (u32 y = 0; y < (u32)kTexture; y += 1) {
    for (u32 x = 0; x < (u32)kTexture; x += 1) {
      u32 v = (x * 13 + y * 7 + frame * 29) & 0xFF;
      pixels[y * kTexture + x] = 0xFF000000u | (v << 16) | ((255 - v) << 8) | ((v * 3) & 0xFF);
    }
  }
  GPU_TextureUpdateRegion(image, GPU_Rect{0, 0, kTexture, kTexture}, pixels);
}

struct Window {
  xcb_connection_t *connection;
  xcb_window_t id;
  GPU_VK_NativeWindow native;
  GPU_Window window;
  GPU_VK_Window *w;
};

static b32 OpenWindow(Window *out) {
  xcb_connection_t *connection = DriverConnect();
  if (!connection) return 0;
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_window_t id = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, kWidth, kHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, 0);
  xcb_map_window(connection, id);
  Sync(connection);
  out->connection = connection;
  out->id = id;
  out->native = GPU_VK_NativeWindow{connection, id, kWidth, kHeight, 0};
  out->window = GPU_VK_WindowEquipNative(out->native);
  out->w = GPU_VK_WindowFromHandle(out->window);
  return 1;
}

static void CloseWindow(Window *win) {
  GPU_WindowUnequip(0, win->window);
  xcb_destroy_window(win->connection, win->id);
  Sync(win->connection);
}

// Draws one frame of the scene and gives the presented bytes (the frame's capture); with
// second_list a list of its own draws one more rectangle after the scene's.
static std::vector<u8> DrawFrame(Window *win, const Scene &scene, b32 full, b32 second_list = 0) {
  Arena *arena = ArenaAllocDefault();
  GPU_VK_WindowBeginFrameNative(win->native, win->window);
  EXPECT_FALSE(GPU_WindowFrameSkipped(win->window));
  // Forgetting the kept frame is what a full redraw is.
  if (full) win->w->target_kept = 0;
  GPU_PassList list = SceneList(arena, scene);
  GPU_WindowSubmitPasses(0, win->window, &list);
  if (second_list) {
    DR_Batch *batch = Batch(arena, 0);
    PushRect(arena, batch, Rect2F32{4, 48, 90, 60}, Vec4F32{0.6f, 0.3f, 0.9f, 0.5f}, 1, 3);
    GPU_PassList after = {};
    after.first = after.last = RectPass(arena, batch);
    GPU_WindowSubmitPasses(0, win->window, &after);
  }
  GPU_VK_WindowEndFrameNative(win->window);
  GPU_WaitIdle();
  ArenaRelease(arena);
  std::vector<u8> pixels(kWidth * kHeight * 4 + 4096);
  GPU_VK_Bitmap bitmap = {pixels.data(), 0};
  u32 slot = (win->w->capture_cursor + GPU_VK_CAPTURE_SLOTS - 1) % GPU_VK_CAPTURE_SLOTS;
  u64 size = GPU_VK_TryFillBitmapFromCaptureSlot(pixels.size(), &bitmap, win->w, slot);
  EXPECT_EQ(size, (u64)kWidth | ((u64)kHeight << 32));
  pixels.resize(kWidth * kHeight * 4);
  return pixels;
}

TEST_F(GpuTest, DamagedFramesPresentTheBytesOfFullFrames) {
  Window win = {};
  DisplayLock lock;
  if (!OpenWindow(&win)) GTEST_SKIP() << "no X display: DISPLAY is unset or cannot be reached (scripts/test.sh starts Xvfb)";
  ASSERT_FALSE(win.w->offscreen);
  u32 pixels[kTexture * kTexture] = {};
  GPU_Texture image = GPU_TextureAlloc((u64)kTexture | ((u64)kTexture << 32), pixels, 0, 0, GPU_Format_R8G8B8A8_UNORM);
  ASSERT_NE(image, 0u);
  GPU_WindowSetClearColor(win.window, Vec4F32{0.05f, 0.0f, 0.1f, 1});
  // Frames that rewrite the image, move the marker (near the image, so that the two damages
  // merge, or far from it, so that they are drawn apart) or hold still; the same sequence drawn
  // with damage and in full.
  const f32 markers[] = {4, 4, 4, 9.25f, 9.25f, 84, 80, 60};
  const b32 writes[] = {1, 1, 0, 1, 0, 0, 1, 1};
  std::vector<std::vector<u8>> frames[2];
  u32 partial[2] = {};
  u32 max_rects = 0;
  for (u32 way = 0; way < 2; way += 1) {
    WriteImage(image, 0);
    u32 partial_before = win.w->partial_frames;
    for (u32 f = 0; f < ArrayCount(markers); f += 1) {
      if (writes[f]) WriteImage(image, f + 1);
      Scene scene = {image, f, markers[f], 0, 0};
      frames[way].push_back(DrawFrame(&win, scene, way == 1));
      if (way == 0) max_rects = Max(max_rects, win.w->damage_rect_count);
    }
    partial[way] = win.w->partial_frames - partial_before;
  }
  // Every frame but the first of the damaged run kept the last frame; the full run never did.
  EXPECT_EQ(partial[0], (u32)ArrayCount(markers) - 1);
  EXPECT_EQ(partial[1], 0u);
  EXPECT_GE(max_rects, 2u);
  for (u32 f = 0; f < ArrayCount(markers); f += 1) {
    EXPECT_TRUE(frames[0][f] == frames[1][f]) << "frame " << f;
  }
  // The frames do change: the damaged run is not simply repeating its first frame.
  EXPECT_FALSE(frames[0][0] == frames[0][1]);
  EXPECT_FALSE(frames[0][2] == frames[0][3]);
  GPU_TextureRelease(image);
  CloseWindow(&win);
}

TEST_F(GpuTest, ChangesOutsideTexturesAndInstancesDrawInFull) {
  Window win = {};
  DisplayLock lock;
  if (!OpenWindow(&win)) GTEST_SKIP() << "no X display: DISPLAY is unset or cannot be reached (scripts/test.sh starts Xvfb)";
  GPU_Texture image = GPU_TextureAlloc((u64)kTexture | ((u64)kTexture << 32), 0, 0, 0, GPU_Format_R8G8B8A8_UNORM);
  ASSERT_NE(image, 0u);
  struct Case {
    const char *name;
    void (*change)(Window *win, Scene *scene);
  } cases[] = {
      {"batch clip", [](Window *, Scene *scene) { scene->clip_x1 = 80; }},
      {"one more pass", [](Window *, Scene *scene) { scene->extra_pass = 1; }},
      {"clear colour", [](Window *win, Scene *) { GPU_WindowSetClearColor(win->window, Vec4F32{0.3f, 0, 0, 1}); }},
      {"a texture made", [](Window *, Scene *) { GPU_TextureRelease(GPU_TextureAlloc(4 | (4ull << 32), 0, 0, 0, GPU_Format_R8G8B8A8_UNORM)); }},
      {"the image replaced",
       [](Window *, Scene *scene) {
         GPU_TextureRelease(scene->image);
         scene->image = GPU_TextureAlloc((u64)kTexture | ((u64)kTexture << 32), 0, 0, 0, GPU_Format_R8G8B8A8_UNORM);
       }},
  };
  Scene scene = {image, 0, 4, 0, 0};
  for (const Case &c : cases) {
    GPU_WindowSetClearColor(win.window, Vec4F32{0, 0, 0, 1});
    scene.clip_x1 = 0;
    scene.extra_pass = 0;
    // Two equal frames: the second keeps the first.
    DrawFrame(&win, scene, 0);
    u32 before = win.w->partial_frames;
    WriteImage(scene.image, 1);
    DrawFrame(&win, scene, 0);
    EXPECT_EQ(win.w->partial_frames, before + 1) << c.name;
    c.change(&win, &scene);
    WriteImage(scene.image, 2);
    DrawFrame(&win, scene, 0);
    EXPECT_EQ(win.w->partial_frames, before + 1) << c.name << ": drawn with damage";
  }
  GPU_TextureRelease(scene.image);
  CloseWindow(&win);
}

// A cursor line over a changing image: the draw hook moves it before the damage is taken, so a
// frame redraws only the image and the line's old and new places, and presents the bytes of the
// same frame drawn in full; a line that stays puts nothing of its own in the damage.
TEST_F(GpuTest, CursorLinesAndInvertsAreDrawnWithDamage) {
  Window win = {};
  DisplayLock lock;
  if (!OpenWindow(&win)) GTEST_SKIP() << "no X display: DISPLAY is unset or cannot be reached (scripts/test.sh starts Xvfb)";
  GPU_VK_AwaitBuiltinPipelines();
  u32 pixels[kTexture * kTexture] = {};
  GPU_Texture image = GPU_TextureAlloc((u64)kTexture | ((u64)kTexture << 32), pixels, 0, 0, GPU_Format_R8G8B8A8_UNORM);
  ASSERT_NE(image, 0u);
  GPU_WindowSetClearColor(win.window, Vec4F32{0.05f, 0.0f, 0.1f, 1});
  GPU_DrawHook = [](OS_Window *) {
    if (line_record && line_at_draw > 0) line_record->rect = Rect2F32{line_at_draw, 0, line_at_draw + 1, (f32)kHeight};
  };
  // Where the frame's list puts the line, and where the pointer is when the list is submitted.
  const f32 built[] = {30, 30, 30, 30, 30, 30, 30};
  const f32 drawn[] = {30, 30, 30, 34, 34, 62, 62};
  std::vector<std::vector<u8>> frames[2];
  u32 partial[2] = {};
  Rect2F32 still_damage = {};
  for (u32 way = 0; way < 2; way += 1) {
    WriteImage(image, 0);
    u32 partial_before = win.w->partial_frames;
    for (u32 f = 0; f < ArrayCount(built); f += 1) {
      WriteImage(image, f + 1);
      line_at_draw = drawn[f];
      Scene scene = {image, f, 4, 0, 0, built[f]};
      frames[way].push_back(DrawFrame(&win, scene, way == 1));
      if (way == 0 && f == 2 && win.w->damage_rect_count == 1) {
        GPU_Rect r = win.w->damage_rects[0];
        still_damage = Rect2F32{(f32)r.x0, (f32)r.y0, (f32)r.x1, (f32)r.y1};
      }
    }
    partial[way] = win.w->partial_frames - partial_before;
  }
  GPU_DrawHook = 0;
  line_record = 0;
  line_at_draw = 0;
  // Every frame but the first two of the damaged run kept the last frame: the first invert makes
  // the window's backdrop texture, a change the frame after it draws in full.
  EXPECT_EQ(partial[0], (u32)ArrayCount(built) - 2);
  EXPECT_EQ(partial[1], 0u);
  // The line crosses the image but stays: only the image's pixels (with their fringe) redraw.
  EXPECT_LE(still_damage.y1 - still_damage.y0, 44 - 10 + 4);
  EXPECT_GT(still_damage.y1, still_damage.y0);
  for (u32 f = 0; f < ArrayCount(built); f += 1) {
    EXPECT_TRUE(frames[0][f] == frames[1][f]) << "frame " << f;
  }
  GPU_TextureRelease(image);
  CloseWindow(&win);
}

// A second pass list in a frame draws over all of the frame, whatever the first list's damage:
// a frame of two lists presents the bytes of the same frame drawn in full.
TEST_F(GpuTest, ASecondPassListInAFrameDrawsInFull) {
  Window win = {};
  DisplayLock lock;
  if (!OpenWindow(&win)) GTEST_SKIP() << "no X display: DISPLAY is unset or cannot be reached (scripts/test.sh starts Xvfb)";
  u32 pixels[kTexture * kTexture] = {};
  GPU_Texture image = GPU_TextureAlloc((u64)kTexture | ((u64)kTexture << 32), pixels, 0, 0, GPU_Format_R8G8B8A8_UNORM);
  ASSERT_NE(image, 0u);
  GPU_WindowSetClearColor(win.window, Vec4F32{0.05f, 0.0f, 0.1f, 1});
  std::vector<u8> frames[2];
  for (u32 way = 0; way < 2; way += 1) {
    WriteImage(image, 0);
    DrawFrame(&win, Scene{image, 0, 4, 0, 0}, 1);
    DrawFrame(&win, Scene{image, 1, 4, 0, 0}, 0);
    // The scene's list alone changes the image: its damage is the image's rectangle.
    WriteImage(image, 2);
    u32 partial_before = win.w->partial_frames;
    frames[way] = DrawFrame(&win, Scene{image, 2, 4, 0, 0}, way == 1, 1);
    EXPECT_EQ(win.w->partial_frames - partial_before, way == 0 ? 1u : 0u) << way;
  }
  EXPECT_TRUE(frames[0] == frames[1]);
  GPU_TextureRelease(image);
  CloseWindow(&win);
}

}  // namespace gpu_damage_test
