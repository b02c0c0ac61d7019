// What the application says about an image format beyond the raster core's table: the MIME type
// it copies and stores an image under, with a fallback by the file name's ending.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"

#define APP_MIME_UNKNOWN "application/octet-stream"

// The format a file name's ending names in the raster core's table of endings, also for the
// formats it knows by content (".png", ".jpg", ".tif", ...); 0 when no row names one.
u32 ImageFormat_FromExtension(Str8 name);
// The MIME type of a format id, zero-terminated on the arena. An id without a type of its own
// takes the type of the format the name's ending names, when that is another id with a type;
// else "application/octet-stream".
Str8 ImageFormat_MimeType(Arena *arena, u32 id, Str8 name);
