// The CCITTFaxDecode filter under fuzzed parameters: the first 6 bytes give K (-1, 0 or 1),
// columns (1 to 4096), rows (1 to 256) and the three flags; the rest is the coded data. A
// success always carries the whole bitmap.
#include "fuzz_driver.h"

#include "tw_protocols/raster/ccitt.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  if (bytes.size < 6) return;
  const u8 *p = bytes.str;
  CcittParams params = {};
  params.k = (i32)(p[0] % 3) - 1;
  params.columns = 1 + (((u32)p[1] << 8 | p[2]) & 4095);
  params.rows = 1 + p[3];
  params.black_is_1 = p[4] & 1;
  params.encoded_byte_align = (p[4] >> 1) & 1;
  params.end_of_line = (p[4] >> 2) & 1;
  (void)p[5];
  Str8 out;
  if (CCITT_Decode(arena, Str8Make(bytes.str + 6, bytes.size - 6), &params, &out)) {
    Assert(out.size == ((u64)params.columns + 7) / 8 * params.rows);
    volatile u8 last = out.str[out.size - 1];
    (void)last;
  }
}
