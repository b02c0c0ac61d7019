// Embedded JBIG2 streams as the JBIG2Decode filter passes them: a success always carries a page
// of stride x height bytes.
#include "fuzz_driver.h"

#include "tw_protocols/raster/jbig2.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  Jbig2Page page;
  if (JBIG2_Decode(arena, bytes, &page)) {
    Assert(page.present && page.stride == (page.width + 7) / 8);
    volatile u8 last = page.pixels[(u64)page.stride * page.height - 1];
    (void)last;
  }
}
