// The first-page renderer on arbitrary bytes: open, page tree, content interpreter, forms,
// images, masks, patterns and widget appearances, drawn onto the page.
#include "fuzz_driver.h"

#include "tw_protocols/pdf/pdf_render.h"
#include "tw_protocols/raster/raster_image.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  RasterImage image;
  PDF_DecodeFirstPage(&image, arena, bytes, 0);
}
