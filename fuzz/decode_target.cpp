// The path every opened file takes: Raster_SniffFormat picks the format and Raster_Decode runs
// its decoder. Built with FUZZ_FORMAT set to an identifier, only inputs that sniff as that format
// are decoded, which keeps a target on one decoder.
#include "fuzz_driver.h"
#include "fuzz_raster.h"

#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_sniff.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  Fuzz_SetPixelLimits();
  RasterFormat format = Raster_SniffFormat(bytes);
#ifdef FUZZ_FORMAT
  if (format != (FUZZ_FORMAT)) return;
#endif
  RasterImage image;
  Raster_Decode(&image, arena, format, bytes);
  if (Raster_ImageIsValid(&image)) {
    // Every frame is width x height RGBA8; the last byte is read so a short buffer shows.
    u64 frame_bytes = (u64)image.width * image.height * 4;
    Assert(image.frame_count >= 1 && image.size == frame_bytes * image.frame_count);
    volatile u8 last = image.pixels[image.size - 1];
    (void)last;
  } else {
    static const RasterImage zero = {};
    Assert(memcmp(&image, &zero, sizeof(image)) == 0);
  }
}
