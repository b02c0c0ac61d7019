// A window's pixels read back from the X server, for tests that compare another process's
// window with a reference picture.
#pragma once

#include <stdlib.h>
#include <xcb/xcb.h>

#include "tests/app/app_reference_shot.h"
#include "tests/tw_wm/wm_display.h"

namespace app_test {

// The window's pixels as RGB rows; empty when the server gives none. Tests in other processes
// may map windows over it: it is raised first, and callers look again until the pixels agree.
inline RgbShot GrabWindow(xcb_connection_t *c, xcb_window_t window) {
  RgbShot shot;
  const u32 above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  wm_display::Sync(c);
  xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), 0);
  if (!geometry) return shot;
  u16 w = geometry->width, h = geometry->height;
  free(geometry);
  xcb_get_image_reply_t *image =
      xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, w, h, ~0u), 0);
  if (!image) return shot;
  // Depth 24 in 32-bit pixels, blue first (Xvfb's only layout at 24 bits).
  if ((u64)xcb_get_image_data_length(image) >= (u64)w * h * 4) {
    const u8 *p = xcb_get_image_data(image);
    shot.width = w;
    shot.height = h;
    shot.rgb.resize((size_t)w * h * 3);
    for (size_t i = 0; i < (size_t)w * h; i += 1) {
      shot.rgb[3 * i + 0] = p[4 * i + 2];
      shot.rgb[3 * i + 1] = p[4 * i + 1];
      shot.rgb[3 * i + 2] = p[4 * i + 0];
    }
  }
  free(image);
  return shot;
}

}  // namespace app_test
