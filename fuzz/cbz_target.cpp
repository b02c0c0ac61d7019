// A comic book archive opened as the application opens one: CBZ_Open under the application's
// limits, then every page extracted, each either whole or refused.
#include "fuzz_driver.h"

#include "tw_protocols/raster/cbz.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  CbzArchive *archive = CBZ_Open(arena, bytes, CbzLimits{536870912ull, 8192});
  if (!archive->ok) {
    Assert(!archive->reader.open);
    return;
  }
  for (u64 i = 0; i < archive->page_count; i += 1) {
    Assert(i == 0 || CBZ_NaturalCompare(archive->pages[i - 1].name, archive->pages[i].name) <= 0);
    Str8 page = Zip_ExtractEntry(arena, &archive->reader, archive->pages[i].entry_index);
    Assert(page.size == 0 || page.size == archive->pages[i].uncompressed_size);
    if (page.size) {
      volatile u8 last = page.str[page.size - 1];
      (void)last;
    }
  }
  Zip_CloseReader(&archive->reader);
}
