// The main window as the application opens it: undecorated, titled "Image Viewer", at the
// asked position and size. A screenshot of it (PNG) goes to the test's screenshots folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "wm_display.h"

namespace wm_screenshot_test {

using namespace wm_display;

// Opens the application's main window on an X display, checks its properties and placement, then
// photographs the screen around it and saves the result as a PNG. The test works over two
// connections: the window layer creates the window on its own, while the driver connection reads
// properties, paints and takes the picture. The window must be mapped before anything is painted,
// because X discards drawing to an unmapped window. The PNG helpers build the whole file in
// memory, where each number is written high byte first, so a width of 528 becomes 00 00 02 10.
void PutU32(std::vector<u8> *out, u32 v) {
  for (i32 shift = 24; shift >= 0; shift -= 8) out->push_back((u8)(v >> shift));
}

// The length counts the data alone, while the CRC covers the type and the data, so both are joined
// in one buffer first. Empty data is valid: IEND gets length 0 and a CRC over its four letters.
void PutChunk(std::vector<u8> *out, const char *type, const std::vector<u8> &data) {
  PutU32(out, (u32)data.size());
  std::vector<u8> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out->insert(out->end(), body.begin(), body.end());
  PutU32(out, (u32)crc32(0, body.data(), (uInt)body.size()));
}

// An 8-bit RGB PNG of the pixels (0xRRGGBB each).
b32 WritePng(const std::string &path, const std::vector<u32> &pixels, u32 width, u32 height) {
  std::vector<u8> raw;
  for (u32 y = 0; y < height; y += 1) {
    raw.push_back(0);  // no filter
    for (u32 x = 0; x < width; x += 1) {
      u32 p = pixels[y * width + x];
      raw.push_back((u8)(p >> 16)), raw.push_back((u8)(p >> 8)), raw.push_back((u8)p);
    }
  }
  // compress2 reads this as the room available and overwrites it with the bytes used. The buffer
  // therefore starts at the worst-case size and is cut down afterwards; otherwise IDAT would carry
  // trailing zeros.
  uLongf packed_size = compressBound((uLong)raw.size());
  std::vector<u8> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), (uLong)raw.size(), 9) != Z_OK) return 0;
  packed.resize(packed_size);
  std::vector<u8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<u8> header;
  PutU32(&header, width);
  PutU32(&header, height);
  // Bit depth 8, colour type 2 (RGB without alpha), then the standard compression and filter
  // methods and no interlacing. The rows built above depend on this: three bytes a pixel behind
  // one filter byte.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  PutChunk(&png, "IHDR", header);
  PutChunk(&png, "IDAT", packed);
  PutChunk(&png, "IEND", {});
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) return 0;
  b32 ok = fwrite(png.data(), 1, png.size(), file) == png.size();
  // fclose comes first so that the file is closed even after a short write, and a failure while
  // flushing also counts as failure.
  return fclose(file) == 0 && ok;
}

// Gives the raw bytes of a property of any type, up to 1024 four-byte units (4096 bytes). The
// string is built from an explicit length, so embedded zero bytes survive; a property that is not
// set gives an empty string.
std::string Property(xcb_connection_t *c, xcb_window_t window, const char *name) {
  xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (u16)strlen(name), name), 0);
  xcb_get_property_reply_t *reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), 0);
  free(atom);
  std::string value((const char *)xcb_get_property_value(reply), (size_t)xcb_get_property_value_length(reply));
  free(reply);
  return value;
}

TEST(WmScreenshot, MainWindowOpensUndecoratedAtItsSize) {
  xcb_connection_t *driver = DriverConnect();
  if (!driver) GTEST_SKIP() << "no X display: DISPLAY is unset or cannot be reached (scripts/test.sh starts Xvfb)";
  DisplayLock lock;
  OS_WM_Init();
  ASSERT_TRUE(OS_WM_Available());
  Arena *arena = ArenaAllocDefault();

  const i32 x = 100, y = 80, width = 480, height = 320, margin = 24;
  OS_Window *window = OS_WindowOpen(Vec2F32{(f32)width, (f32)height}, Vec2F32{(f32)x, (f32)y},
                                    OS_WindowFlag_CustomFrame, Str8Lit("Image Viewer"));
  OS_WindowShow(window);
  PumpUntil(arena, [&](const Collected &) { return window->native->mapped != 0; }, 30000);
  xcb_window_t id = (xcb_window_t)window->native_window;

  // The window carries its title and asks for no decorations: the application draws its frame.
  EXPECT_EQ(Property(driver, id, "_NET_WM_NAME"), "Image Viewer");
  EXPECT_EQ(Property(driver, id, "WM_WINDOW_ROLE"), "graphical-window");
  // WM_CLASS holds two zero-terminated names. The length 12 (6 + 6) keeps both zeros, where a
  // plain literal would end at the first.
  EXPECT_EQ(Property(driver, id, "WM_CLASS"), std::string("orlet\0Orlet\0", 12));
  std::string motif = Property(driver, id, "_MOTIF_WM_HINTS");
  // Five 32-bit fields. This has to stop the test on a mismatch, since the fields are read
  // straight from these bytes below.
  ASSERT_EQ(motif.size(), 20u);
  const u32 *hints = (const u32 *)motif.data();
  EXPECT_EQ(hints[0], 2u);  // decorations given
  EXPECT_EQ(hints[2], 0u);  // none

  Rect2F32 rect = OS_WindowRect(window);
  EXPECT_EQ(rect.x0, (f32)x);
  EXPECT_EQ(rect.y0, (f32)y);
  Rect2F32 client = OS_WindowClientRect(window);
  EXPECT_EQ(client.x1, (f32)width);
  EXPECT_EQ(client.y1, (f32)height);

  // Stand in for the application's drawing: a body and a 32-pixel title bar.
  const u32 body = 0x1E2630, bar = 0x3A5A7C;
  xcb_gcontext_t gc = xcb_generate_id(driver);
  xcb_create_gc(driver, gc, id, XCB_GC_FOREGROUND, &body);
  xcb_rectangle_t all = {0, 0, (u16)width, (u16)height};
  xcb_poly_fill_rectangle(driver, id, gc, 1, &all);
  xcb_change_gc(driver, gc, XCB_GC_FOREGROUND, &bar);
  // Painted after the body, so it replaces the top 32 rows.
  xcb_rectangle_t title = {0, 0, (u16)width, 32};
  xcb_poly_fill_rectangle(driver, id, gc, 1, &title);
  xcb_free_gc(driver, gc);
  Sync(driver);

  // The screen around the window: every pixel of the window is the application's, and the
  // first pixels outside it on every side are not, so nothing frames it.
  const i32 shot_w = width + 2 * margin, shot_h = height + 2 * margin;
  xcb_window_t root = os_lnx_wm->root;
  xcb_get_image_reply_t *image = xcb_get_image_reply(
      driver, xcb_get_image(driver, XCB_IMAGE_FORMAT_Z_PIXMAP, root, (i16)(x - margin), (i16)(y - margin), (u16)shot_w,
                            (u16)shot_h, 0xFFFFFFFF),
      0);
  ASSERT_NE(image, nullptr);
  // Guards the copy below, which reads 528 * 368 pixels as 32-bit values.
  ASSERT_EQ(xcb_get_image_data_length(image), shot_w * shot_h * 4) << "a 24-bit display with 32-bit pixels";
  const u32 *data = (const u32 *)xcb_get_image_data(image);
  std::vector<u32> pixels(data, data + shot_w * shot_h);
  free(image);
  // At depth 24 the top byte of a pixel is padding, so it is cleared before comparing with
  // 0xRRGGBB colours.
  for (u32 &p : pixels) p &= 0xFFFFFF;
  // Takes window coordinates, and negative ones reach into the margin: (0, 0) is index 24 * 528 +
  // 24 = 12696.
  auto at = [&](i32 sx, i32 sy) { return pixels[(u64)((sy + margin) * shot_w + (sx + margin))]; };
  u32 wrong = 0;
  for (i32 sy = 0; sy < height; sy += 1) {
    for (i32 sx = 0; sx < width; sx += 1) wrong += at(sx, sy) != (sy < 32 ? bar : body);
  }
  EXPECT_EQ(wrong, 0u);
  u32 framed = 0;
  // The rows just above and below the window, corners included; the next loop takes the columns
  // beside it. A pixel in either of the painted colours counts as a failure.
  for (i32 sx = -1; sx <= width; sx += 1) {
    for (i32 sy : {-1, height}) framed += at(sx, sy) == bar || at(sx, sy) == body;
  }
  for (i32 sy = 0; sy < height; sy += 1) {
    for (i32 sx : {-1, width}) framed += at(sx, sy) == bar || at(sx, sy) == body;
  }
  EXPECT_EQ(framed, 0u);

  const char *dir = getenv("ORLET_SCREENSHOT_DIR");
  std::string folder = dir ? dir : "screenshots";
  // The result is not checked, because the folder may already exist. If it could not be made,
  // opening the PNG fails and the expectation below reports it.
  mkdir(folder.c_str(), 0755);
  EXPECT_TRUE(WritePng(folder + "/main_window.png", pixels, (u32)shot_w, (u32)shot_h));

  OS_WM_Shutdown();
  ArenaRelease(arena);
}

}  // namespace wm_screenshot_test
