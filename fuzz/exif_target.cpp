// The Exif reader on a block as a JPEG APP1 segment or a PNG eXIf chunk hands it over.
#include "fuzz_driver.h"

#include "tw_protocols/raster/exif.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  ImageMetadata *metadata = EXIF_ParseBlock(arena, bytes);
  if (!metadata) return;
  // Strings are zero-terminated copies; reading the terminators shows a short one.
  Str8 strings[] = {metadata->make, metadata->model, metadata->date_time, metadata->date_time_original};
  for (Str8 s : strings) {
    if (s.size) Assert(s.str[s.size] == 0);
  }
}
