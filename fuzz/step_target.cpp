// A stepwise decoder of the incremental wrappers, stepped to its end the way the wrapper does:
// only on bytes that sniff as its format, on a zeroed state of the format's size. FUZZ_STEP
// names the format's prefix (PNG, JPEG, GIF, TIFF) and FUZZ_FORMAT its identifier.
#include "fuzz_driver.h"
#include "fuzz_raster.h"

#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

#define FUZZ_GLUE_(a, b) a##b
#define FUZZ_GLUE(a, b) FUZZ_GLUE_(a, b)

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  Fuzz_SetPixelLimits();
  if (Raster_SniffFormat(bytes) != (FUZZ_FORMAT)) return;
  void *state = ArenaPush(arena, FUZZ_GLUE(FUZZ_STEP, _ProgressiveStateSize)(), 16, 1);
  RasterImageView view = {};
  RasterImage image = {};
  u32 cancel_word = 0;
  // A step that never ends shows as the fuzzer's time-out.
  while (!FUZZ_GLUE(FUZZ_STEP, _ProgressiveStep)(state, arena, bytes, &view, &image, &cancel_word)) {
    RasterImageView now = Raster_ViewSnapshot(&view);
    Assert(!now.finished && now.rows_ready <= now.height);
  }
  RasterImageView done = Raster_ViewSnapshot(&view);
  Assert(done.finished);
  if (done.valid) {
    Assert(Raster_ImageIsValid(&image) && done.pixels == image.pixels && done.rows_ready == image.height);
    u64 frame_bytes = (u64)image.width * image.height * 4;
    Assert(image.frame_count >= 1 && image.size == frame_bytes * image.frame_count);
    volatile u8 last = image.pixels[image.size - 1];
    (void)last;
  }
}
