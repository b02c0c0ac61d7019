// MIME types of image formats, with the name-ending fallback for formats that have none.
#include "apps/orlet/document/image_format.h"

#include "tw_protocols/raster/raster_image.h"

u32 ImageFormat_FromExtension(Str8 name) {
  RasterEndingTable table = Raster_EndingTable();
  for (u32 i = 0; i < table.count && name.size; i += 1) {
    const RasterEnding *row = &table.rows[i];
    // A matching row whose format is 0 does not end the search, so a later row can still answer;
    // among rows with a format, the first match in table order wins.
    if (row->format && Str8EndsWith(name, Str8C(row->text), StringMatchFlag_CaseInsensitive)) return row->format;
  }
  return 0;
}

Str8 ImageFormat_MimeType(Arena *arena, u32 id, Str8 name) {
  Str8 type = Raster_FormatMediaType(id);
  if (type.size == 0) {
    u32 named = ImageFormat_FromExtension(name);
    // The same id would only repeat the lookup that just came back empty.
    if (named != id) type = Raster_FormatMediaType(named);
  }
  if (type.size == 0) type = Str8Lit(APP_MIME_UNKNOWN);
  return PushStr8Copy(arena, type);
}
