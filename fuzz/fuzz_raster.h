// Pixel limits of the raster targets: 4 Mi pixels and 64 MiB per image instead of 2^28 and
// 2 GiB. At the full limits a few hundred bytes that declare a 16384 x 16384 JPEG legitimately
// make the decoder fill 1 GiB of pixels plus its planes, which under the sanitizers takes 10 s
// and 2 GiB or more: every such input would be reported, and the short pass would fail at
// random. With the lower limits the checks still run on every size, and a decoder that still
// needs 2 GiB or 10 s is one that allocates or loops past what its limits allow.
// The PNG band buffer is set to its least, so that the window moves between its buffers on inputs of a
// few KB too.
#pragma once

#include "tw_protocols/raster/png.h"
#include "tw_protocols/raster/raster_image.h"

inline void Fuzz_SetPixelLimits(u64 max_pixels = 1ull << 22) {
  Raster_PixelLimits = RasterPixelLimits{16384, max_pixels, max_pixels * 16};
  png_band_room = 0;
}
