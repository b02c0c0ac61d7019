// The AV1 decoder on an item payload, at the coded size and with the first four bytes taken as
// a declared size, so the declared-size checks run as well.
#include "fuzz_driver.h"

#include "tw_protocols/av1/av1_decode.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  Av1Planes planes;
  u64 start = ArenaPos(arena);
  if (AV1_DecodeFrame(arena, bytes.str, bytes.size, 0, 0, &planes)) {
    Assert(planes.y && planes.width >= 1 && (u64)planes.width * planes.height <= AV1_MAX_PIXELS);
    // Every sample of the padded planes lies in what was allocated (the sanitizer checks the
    // reads).
    volatile u8 last_y = planes.y[(u64)planes.luma_stride * planes.luma_rows - 1];
    volatile u8 last_v = planes.v[(u64)planes.chroma_stride * planes.chroma_rows - 1];
    (void)last_y;
    (void)last_v;
  } else {
    Assert(ArenaPos(arena) == start);
  }
  ArenaPopTo(arena, start);
  if (bytes.size > 4) {
    u32 width = bytes.str[0] | (bytes.str[1] << 8), height = bytes.str[2] | (bytes.str[3] << 8);
    if (AV1_DecodeFrame(arena, bytes.str + 4, bytes.size - 4, width, height, &planes)) {
      Assert(planes.display_width <= planes.width && planes.display_height <= planes.height);
    }
  }
}
